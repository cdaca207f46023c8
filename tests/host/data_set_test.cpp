// Data sets as procedures read them: a table file opened by its path, its columns bound by
// number and read a row at a time into the procedure's buffers.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../../host/src/procedure/procedure_internal.h"

namespace {

namespace fs = std::filesystem;
using zr::host::procedure::close_data_sets;
using zr::host::procedure::fill_data_set_services;
using zr::host::procedure::open_data_set;

class DataSet : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        fs::temp_directory_path() / ("data_set_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fill_data_set_services(&services_);
  }
  void TearDown() override {
    close_data_sets();
    fs::remove_all(folder_);
  }

  // A table file made by another tool.
  std::string make_table(const std::string& table, const std::string& sql) {
    const std::string file = (folder_ / (table + ".qdxdat")).string();
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    return file;
  }

  // Reads every row of the numbered variables into 8-byte buffers (numbers as their bits,
  // texts as their bound bytes).
  std::vector<std::vector<std::string>> read_rows(const std::string& file,
                                                  const std::vector<int32_t>& numbers,
                                                  int32_t text_width = 8) {
    std::string error;
    MCN_Data_Set* ds = open_data_set(MCN_TOKEN_QS, file, &error);
    EXPECT_NE(ds, nullptr) << error;
    std::vector<std::vector<std::string>> rows;
    if (ds == nullptr) return rows;
    MCN_DS_Reader* reader = nullptr;
    EXPECT_EQ(services_.ds_reader_create(ds, 0, &reader), 0);
    std::vector<std::vector<char>> buffers;
    std::vector<bool> numeric;
    for (int32_t n : numbers) {
      MCN_Var_Info info{};
      EXPECT_EQ(services_.ds_var_info(ds, n, &info), 0);
      numeric.push_back(info.type == MCN_VAR_NUMERIC);
      buffers.emplace_back(static_cast<size_t>(numeric.back() ? 8 : text_width));
    }
    for (size_t i = 0; i < numbers.size(); ++i) {
      EXPECT_EQ(services_.ds_bind_variable(reader, numbers[i], 0, buffers[i].data(),
                                           static_cast<int32_t>(buffers[i].size()), 8, 0, 0),
                0);
    }
    EXPECT_EQ(services_.ds_reader_start(reader), 0);
    MCN_DS_Request request{};
    request.code = MCN_DS_READ_NEXT;
    request.reader = reader;
    while (services_.ds_read(&request) == 0) {
      EXPECT_EQ(services_.ds_transfer_row(reader, 0), 0);
      std::vector<std::string> row;
      for (size_t i = 0; i < buffers.size(); ++i) {
        if (numeric[i]) {
          uint64_t bits;
          std::memcpy(&bits, buffers[i].data(), 8);
          char text[32];
          std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
          row.push_back(text);
        } else {
          row.emplace_back(buffers[i].data(), buffers[i].size());
        }
      }
      rows.push_back(row);
    }
    return rows;
  }

  static std::string hex(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(std::bit_cast<uint64_t>(value)));
    return text;
  }

  fs::path folder_;
  MCN_Host_Vector services_{};
};

// Numbers come whole, and each missing value as the host's missing value of its kind.
TEST_F(DataSet, NumbersAndEveryKindOfMissingValueComeThroughTheRowFetch) {
  const std::string file =
      make_table("vals",
                 "CREATE TABLE vals (x DOUBLE); INSERT INTO vals VALUES (2.5), ('.A'), "
                 "('._'), (NULL), ('.Z'), (-7)");
  const auto rows = read_rows(file, {1});
  const std::vector<std::vector<std::string>> expected = {
      {hex(2.5)},           {"ffffbe0000000000"}, {"ffffd20000000000"},
      {"ffffd10000000000"}, {"ffffa50000000000"}, {hex(-7)}};
  EXPECT_EQ(rows, expected);
}

// Column names of a file made by another tool reach the statement quoted: a keyword or a name
// with a blank is a column like any other.
TEST_F(DataSet, ColumnNamesFromTheFileAreQuotedInTheSelect) {
  const std::string file = make_table(
      "foreign",
      "CREATE TABLE \"foreign\" (\"from\" DOUBLE, \"unit price\" DOUBLE, \"order\" CHAR(4)); "
      "INSERT INTO \"foreign\" VALUES (1, 9.5, 'ab'), (2, NULL, NULL)");
  const auto rows = read_rows(file, {1, 2, 3}, 4);
  const std::vector<std::vector<std::string>> expected = {{hex(1), hex(9.5), "ab  "},
                                                          {hex(2), "ffffd10000000000", "    "}};
  EXPECT_EQ(rows, expected);
}

}  // namespace
