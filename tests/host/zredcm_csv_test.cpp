// zr import / zr export: CSV to table files and back.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../host/ext/zredcm/csv.h"

namespace {

namespace fs = std::filesystem;
using zr::zredcm::export_csv;
using zr::zredcm::import_csv;

class zredcmCsv : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zredcm_csv_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string table(const std::string& name) { return (dir_ / (name + ".qdxdat")).string(); }

  // A value of the stored table, read with SQLite itself.
  std::vector<std::string> stored(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* t = sqlite3_column_text(st, c);
        row += (c ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
      rows.push_back(row);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
  }

  fs::path dir_;
};

TEST_F(zredcmCsv, ImportThenExportGivesBackTheSameCsv) {
  const std::string csv =
      "id:double,name:char(16),day:date,stamp:datetime,price:double\n"
      "1,plain,2020-01-05,2020-01-05 12:30:05,0.1\n"
      "2,\"comma, inside\",1959-12-31,1959-12-31 23:59:59.5,-2.5e-07\n"
      "3,\"say \"\"hi\"\"\",9999-99-99,,.A\n"
      "4,\"two\nlines\",,1960-01-01 00:00:00,._\n"
      ",,1582-01-01,2099-12-31 00:00:01,.Z\n"
      "1e+21,x,2000-02-29,2000-02-29 00:00:00,123456789012345680\n";
  const std::string in = write("in.csv", csv);
  std::string error, out;
  ASSERT_TRUE(import_csv(in, table("mixed"), &error)) << error;
  ASSERT_TRUE(export_csv(table("mixed"), &out, &error)) << error;
  EXPECT_EQ(out, csv);
  // Stored as numbers, NULL and the missing-value texts; 2020-01-05 is day 21919 and
  // 2020-01-05 12:30:05 is 21919 * 86400 + 45005 seconds.
  EXPECT_EQ(stored(table("mixed"),
                   "SELECT quote(day), quote(stamp), quote(price) FROM mixed "
                   "LIMIT 4"),
            (std::vector<std::string>{"21919|1893846605|0.1", "-1|-0.5|-2.5e-07",
                                      "2147483647|NULL|'.A'", "NULL|0|'._'"}));
}

TEST_F(zredcmCsv, UntypedColumnsAreNumbersWhenEveryValueIsOne) {
  const std::string in = write("in.csv",
                               "a,b,c,d\r\n"
                               "1,x,,.B\r\n"
                               "2.5,longest text,,3\r\n"
                               "-3,,,\r\n");
  std::string error, out;
  ASSERT_TRUE(import_csv(in, table("untyped"), &error)) << error;
  ASSERT_TRUE(export_csv(table("untyped"), &out, &error)) << error;
  EXPECT_EQ(out,
            "a:double,b:char(12),c:double,d:double\n"
            "1,x,,.B\n"
            "2.5,longest text,,3\n"
            "-3,,,\n");
}

TEST_F(zredcmCsv, BadInputNamesFileLineColumnAndValueAndWritesNothing) {
  struct Case {
    std::string csv;
    std::vector<std::string> parts;
  };
  const std::vector<Case> cases = {
      {"a:double,b:date\n1,2020-01-05\n2\n", {":3:", "1 fields", "header has 2"}},
      {"a:double,b:date\n1,2020-01-05\n1,2,3\n", {":3:", "3 fields"}},
      {"a:double,b:date\n1,2020-01-05\nabc,2020-01-05\n", {":3:", "column 'a'", "'abc'"}},
      {"a:double,b:date\n1,2021-02-29\n", {":2:", "column 'b'", "'2021-02-29'"}},
      {"a:double,b:datetime\n1,2021-02-01 25:00:00\n", {":2:", "column 'b'", "25:00:00"}},
      {"a:double,b:char(3)\n1,\"x\ny\"\n2,abcd\n", {":4:", "column 'b'", "'abcd'", "char(3)"}},
      {"a:double,b:double\n1,inf\n", {":2:", "column 'b'", "'inf'"}},
      {"a:double,b:double\n1,.a\n", {":2:", "column 'b'", "'.a'"}},
      {"a:int\n1\n", {":1:", "type 'int'"}},
      {"a b\n1\n", {":1:", "'a b' is not a column name"}},
      {"a,A\n1,2\n", {":1:", "repeated"}},
      {"a\n\"open\n", {":2:", "not closed"}},
      {"a\nx\"y\n", {":2:", "quote"}},
      {"", {"no header"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.csv);
    const std::string in = write("bad.csv", c.csv);
    std::string error;
    EXPECT_FALSE(import_csv(in, table("bad"), &error));
    EXPECT_NE(error.find(in), std::string::npos) << error;
    for (const std::string& part : c.parts) {
      EXPECT_NE(error.find(part), std::string::npos) << error;
    }
    EXPECT_FALSE(fs::exists(table("bad")));
  }
  // Nothing else was left in the folder either.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string(), "bad.csv");
  }
}

TEST_F(zredcmCsv, AFailedImportKeepsTheOldTable) {
  std::string error, out;
  ASSERT_TRUE(import_csv(write("good.csv", "a:double\n1\n"), table("keep"), &error)) << error;
  EXPECT_FALSE(import_csv(write("bad.csv", "a:double\n2\nx\n"), table("keep"), &error));
  ASSERT_TRUE(export_csv(table("keep"), &out, &error)) << error;
  EXPECT_EQ(out, "a:double\n1\n");
  EXPECT_FALSE(import_csv(write("c.csv", "a\n1\n"), (dir_ / "keep.csv").string(), &error));
  EXPECT_NE(error.find(".qdxdat"), std::string::npos) << error;
  EXPECT_FALSE(export_csv(table("absent"), &out, &error));
  EXPECT_NE(error.find(table("absent")), std::string::npos) << error;
  const std::string junk = write("junk.qdxdat", "not a database at all, just some text here...\n");
  EXPECT_FALSE(export_csv(junk, &out, &error));
  EXPECT_NE(error.find("not a table file"), std::string::npos) << error;
}

TEST_F(zredcmCsv, TheSqliteProgramReadsAnImportedTable) {
  if (std::system("command -v sqlite3 > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "the sqlite3 program is not installed";
  }
  std::string error;
  ASSERT_TRUE(import_csv(write("in.csv", "id:double,name:char(8),day:date\n1,ab,2020-01-05\n2,,\n"),
                         table("cli"), &error))
      << error;
  const std::string command =
      "sqlite3 -separator '|' '" + table("cli") + "' 'SELECT id, name, day FROM cli ORDER BY id'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(output, "1.0|ab|21919\n2.0||\n");
}

}  // namespace
