// A data path's folder in a temporary folder of the test's own, and its result set locked and
// staged with the tables a, b and c, written as the output writer writes them: table files of
// one text column, v, whose rows the tests read back.
#ifndef BELU_TESTS_SERVICE_IO_RESULT_SET_FIXTURE_H
#define BELU_TESTS_SERVICE_IO_RESULT_SET_FIXTURE_H

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "service/io/adapter_params.h"
#include "service/io/result_set.h"
#include "support/base_fixture.h"

namespace {

namespace fs = std::filesystem;

const char* const kTables[] = {"a", "b", "c"};

class ResultSet : public belu_test::Base_Test {
 protected:
  void SetUp() override {
    Base_Test::SetUp();
    root_ = fs::temp_directory_path() /
            ("belu_rs_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    folder_ = root_ / "hotel";
    fs::create_directories(folder_);
    // Publishing goes through the table services.
    ASSERT_TRUE(guarded([] { adapter_init(nullptr, 1); }));
  }
  void TearDown() override {
    result_set_close_all();
    guarded([] { adapter_term(); });
    fs::remove_all(root_);
    Base_Test::TearDown();
  }

  static void put(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
  static std::string text_of(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // A table file holding the table of the given name, its rows the texts given, as another
  // program would write it.
  static void put_table(const fs::path& file, const std::string& table,
                        const std::vector<std::string>& rows) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Not synced: the fixture needs no file to outlast a crash.
    std::string sql = "PRAGMA synchronous=OFF; BEGIN; DROP TABLE IF EXISTS \"" + table + "\"; CREATE TABLE \"" + table +
                      "\" (v CHAR(40));";
    for (const std::string& row : rows) sql += "INSERT INTO \"" + table + "\" VALUES ('" + row + "');";
    sql += "COMMIT;";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  // The rows of the table a table file holds, joined by '+', as any program reads them; what
  // SQLite says when it cannot read them.
  static std::string rows_of(const fs::path& file, const std::string& table) {
    sqlite3* db = nullptr;
    std::string rows;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, ("SELECT v FROM \"" + table + "\" ORDER BY rowid").c_str(), -1,
                             &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
          if (!rows.empty()) rows += '+';
          rows += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        }
      } else {
        rows = sqlite3_errmsg(db);
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
  }
  std::vector<std::string> names(const fs::path& folder) const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
      out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The folder's result set, locked and staged; NULL (with the cause in error_) when staging
  // is refused.
  Result_Set* staged(const fs::path& folder) {
    Result_Set* set = result_set_open(folder.c_str(), error_, sizeof error_);
    if (set == nullptr) return nullptr;
    result_set_lock_all();
    if (!result_set_stage(set, kTables, 3, error_, sizeof error_)) return nullptr;
    return set;
  }
  // Writes a staged table as the output writer would, where the result set says: a table of
  // the table's name holding the row text (a folder in its place, for directory).
  void stage(const char* table, const std::string& text, bool directory = false,
             bool append = false) {
    char staging[256];
    bool first = false;
    ASSERT_TRUE(result_set_staging_folder(result_set_find(folder_.c_str()), table, append, staging,
                                          sizeof staging, &first));
    EXPECT_TRUE(first);
    const fs::path file = fs::path(staging) / (std::string(table) + ".qdxdat");
    if (directory) {
      fs::create_directories(file);
    } else {
      put_table(file, table, {text});
    }
    // The writer takes the file it wrote as the run's.
    char cause[RESULT_SET_ERROR_SIZE] = "";
    EXPECT_EQ(result_set_staged_written(result_set_find(folder_.c_str()), table, false, cause,
                                        sizeof cause),
              !directory)
        << cause;
  }

  fs::path root_, folder_;
  char error_[RESULT_SET_ERROR_SIZE] = "";
};

}  // namespace

#endif
