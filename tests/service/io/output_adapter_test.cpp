// The output table writer: every column type written in replace and append modes across block
// boundaries and read back through the input reader and the CSV export; missing values, cut
// texts, refused names and types, the CSV form, and replacements that fail half-way.
#include "service/io/output_adapter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <zr/zrioe.h>

#include <atomic>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../host/ext/zredcm/csv.h"
#include "base/exception.h"
#include "base/log.h"
#include "fixtures/data_access/data_access_fixture.h"
#include "service/io/adapter_params.h"
#include "service/io/column_access.h"
#include "service/io/descriptor_budget.h"
#include "service/io/input_adapter.h"
#include "service/io/result_set.h"
#include "support/descriptors_taken.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// ---- expected values, computed without the writer ----------------------------------------------

int day_number(int y, unsigned m, unsigned d) {
  return (sys_days{year{y} / month{m} / day{d}} - sys_days{year{1960} / January / 1}).count();
}

std::string date_text(int day_no) {
  const year_month_day ymd{sys_days{year{1960} / January / 1} + days{day_no}};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

std::string number_text(double v) {
  char text[64];
  auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

// Row i of the test table; some cells are left missing.
struct Row {
  int id;
  bool has_amount;
  double amount;
  const char* label;  // NULL: missing
  std::string label_text;
  int day;
  double stamp;
};

Row row(int i) {
  Row r;
  r.id = i;
  r.has_amount = i % 7 != 3;
  r.amount = i * 0.25 - 100;
  r.label_text = std::string("r").append(std::to_string(i % 100000));
  r.label = i % 11 == 5 ? nullptr : r.label_text.c_str();
  r.day = day_number(2020, 1, 1) + i % 400;
  r.stamp = (day_number(2021, 3, 14) + i % 10) * 86400.0 + i % 86400;
  return r;
}

std::string export_line(int i) {
  const Row r = row(i);
  const int secs = static_cast<int>(r.stamp) % 86400;
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", secs / 3600, secs / 60 % 60, secs % 60);
  return std::to_string(r.id) + "," + (r.has_amount ? number_text(r.amount) : "") + "," +
         (r.label ? r.label_text : "") + "," + date_text(r.day) + "," +
         date_text(static_cast<int>(r.stamp) / 86400) + " " + time;
}

Output_Adapter_Params all_types(const char* name, int mode) {
  Output_Adapter_Params p{};
  std::snprintf(p.table_name, sizeof p.table_name, "%s", name);
  p.write_mode = mode;
  p.connection_type = 1;
  p.num_columns = 5;
  const char* names[] = {"id", "amount", "label", "day", "stamp"};
  const char* types[] = {"int", "double", "char", "date", "datetime"};
  for (int i = 0; i < 5; ++i) {
    p.column_names[i] = names[i];
    p.column_types[i] = types[i];
  }
  p.column_sizes[2] = 6;
  return p;
}

void fill(Output_Adapter* a, int i) {
  const Row r = row(i);
  io_set_int(a, 0, r.id);
  if (r.has_amount) io_set_double(a, 1, r.amount);
  io_set_char(a, 2, r.label);
  io_set_double(a, 3, r.day);
  io_set_double(a, 4, r.stamp);
}

class OutputAdapter : public belu_test::Data_Access_Test {
 protected:
  void SetUp() override {
    Data_Access_Test::SetUp();
    data_ = (root() / "data").string();
    fs::create_directories(data_);
    ASSERT_TRUE(init(data_));
  }

  // Writes rows [first, first + count) of the test table; true when the unit of work ended well.
  bool write(Output_Adapter_Params params, int first, int count, const char* sub = nullptr) {
    return guarded([&] {
      Output_Adapter* a = output_adapter_create(&params, sub);
      for (int i = first; i < first + count; ++i) {
        fill(a, i);
        output_adapter_add_row(a);
      }
      output_adapter_close(a);
      output_adapter_destroy(a);
    });
  }

  // The table's data lines as the CSV export gives them (header left out).
  std::vector<std::string> exported(const std::string& table, const std::string& folder = "") {
    const std::string file = (folder.empty() ? data_ : folder) + "/" + table + ".qdxdat";
    std::string csv, error;
    EXPECT_TRUE(zr::zredcm::export_csv(file, &csv, &error)) << error;
    std::vector<std::string> lines;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }

  std::string journal_text() { return journal().text(); }

  // The data path opened, locked and staged as a run's, with the one table "staged"; NULL
  // (with a failure of the test) when it is not.
  Result_Set* staged_data_path() {
    char error[RESULT_SET_ERROR_SIZE] = "";
    Result_Set* set = result_set_open(data_.c_str(), error, sizeof error);
    EXPECT_NE(set, nullptr) << error;
    if (set == nullptr) return nullptr;
    result_set_lock_all();
    const char* const staged[] = {"staged"};
    const bool ok = result_set_stage(set, staged, 1, error, sizeof error);
    EXPECT_TRUE(ok) << error;
    return ok ? set : nullptr;
  }

  std::string data_;
};

// ---- the writing modes ------------------------------------------------------------------------

TEST_F(OutputAdapter, EveryTypeInReplaceThenAppendAcrossBlocks) {
  // 2,049 rows: one full block and one row; then 2,048 appended: exactly one full block.
  ASSERT_TRUE(write(all_types("all_types", 2), 0, 2049));
  std::vector<std::string> lines = exported("all_types");
  ASSERT_EQ(lines.size(), 2049u);
  for (int i : {0, 3, 5, 2047, 2048}) EXPECT_EQ(lines[i], export_line(i)) << "row " << i;

  ASSERT_TRUE(write(all_types("all_types", 1), 2049, 2048));
  lines = exported("all_types");
  ASSERT_EQ(lines.size(), 4097u);
  for (int i = 0; i < 4097; ++i) ASSERT_EQ(lines[i], export_line(i)) << "row " << i;

  // Replace again: only the new rows remain.
  ASSERT_TRUE(write(all_types("all_types", 2), 9000, 3));
  EXPECT_EQ(exported("all_types"),
            (std::vector<std::string>{export_line(9000), export_line(9001), export_line(9002)}));
}

TEST_F(OutputAdapter, AppendCreatesAMissingTableAndZeroRowsStillCreateIt) {
  ASSERT_TRUE(write(all_types("fresh", 1), 0, 2));
  EXPECT_EQ(exported("fresh"), (std::vector<std::string>{export_line(0), export_line(1)}));
  ASSERT_TRUE(write(all_types("empty", 2), 0, 0));
  EXPECT_TRUE(fs::exists(data_ + "/empty.qdxdat"));
  EXPECT_TRUE(exported("empty").empty());
}

TEST_F(OutputAdapter, SubfolderOfTheDataPath) {
  fs::create_directories(data_ + "/opt_write");
  ASSERT_TRUE(write(all_types("sub", 2), 10, 1, "opt_write"));
  EXPECT_EQ(exported("sub", data_ + "/opt_write"), std::vector<std::string>{export_line(10)});
  EXPECT_FALSE(fs::exists(data_ + "/sub.qdxdat"));
}

// What the run keeps for each thread's table work holds a worker's heaviest table work: rows
// appended to a data path's debug table in its debug folder, as the forecast extraction's
// `_remdmd_debug` is while a hotel loads (the folder, the table read and written, its journal
// and the folder synced). With only that many descriptors free it is written whole.
TEST_F(OutputAdapter, AWorkersTableWorkFitsTheDescriptorsKeptForAThread) {
  Result_Set* set = staged_data_path();
  ASSERT_NE(set, nullptr);
  ASSERT_TRUE(write(all_types("debug", OUTPUT_MODE_REPLACE), 0, 3, "opt_write"));
  belu_test::Descriptors_Taken taken(RESULT_SET_DESCRIPTORS_PER_THREAD);
  ASSERT_TRUE(taken.ok());
  const bool written = write(all_types("debug", OUTPUT_MODE_APPEND), 3, 3, "opt_write");
  taken.give_back();
  EXPECT_TRUE(written);
  EXPECT_EQ(result_set_failure(set), nullptr) << result_set_failure(set);
  EXPECT_EQ(exported("debug", data_ + "/opt_write").size(), 6U);
  result_set_close_all();
}

struct Read_Back {
  std::vector<std::string> lines;
};

int collect_row(void* context, Input_Adapter* a, Command*) {
  auto* out = static_cast<Read_Back*>(context);
  std::string line = number_text(io_get_double(a, 0)) + ",";
  line += io_is_missing(a, 1) ? "" : number_text(io_get_double(a, 1));
  line += ",";
  char buffer[16];
  const char* label = io_get_char(a, 2, buffer, nullptr);
  line += label ? label : "";
  line.append(",").append(number_text(io_get_double(a, 3)));
  line.append(",").append(number_text(io_get_double(a, 4)));
  out->lines.push_back(line);
  return 0;
}

TEST_F(OutputAdapter, TheInputReaderReadsWhatWasWritten) {
  ASSERT_TRUE(write(all_types("read_back", 2), 0, 2500));
  Read_Back got;
  ASSERT_TRUE(guarded([&] {
    Input_Adapter_Params p{};
    p.db_type = QDX;
    p.table_name = "read_back";
    p.num_columns = 5;
    const char* names[] = {"id", "amount", "label", "day", "stamp"};
    for (int i = 0; i < 5; ++i) p.column_names[i] = names[i];
    p.row_callback = collect_row;
    p.context = &got;
    Input_Adapter* in = input_adapter_create(&p);
    input_adapter_read(in);
    input_adapter_destroy(in);
  }));
  ASSERT_EQ(got.lines.size(), 2500u);
  for (int i = 0; i < 2500; ++i) {
    const Row r = row(i);
    const std::string expected =
        std::to_string(i) + "," + (r.has_amount ? number_text(r.amount) : "") + "," +
        (r.label ? r.label_text : "") + "," + std::to_string(r.day) + "," + number_text(r.stamp);
    ASSERT_EQ(got.lines[i], expected) << "row " << i;
  }
}

TEST_F(OutputAdapter, TemplateTablesAreCreatedAndOpenedWithTheHostSqlTexts) {
  base_set_debug_flags("io");
  ASSERT_TRUE(guarded([&] {
    Output_Adapter_Params p = output_template_bid_price;
    Output_Adapter* a = output_adapter_create(&p, nullptr);
    output_adapter_close(a);
    output_adapter_destroy(a);
  }));
  base_set_debug_flags(nullptr);
  const std::string text = journal_text();
  for (const char* expected :
       {"CREATE TABLE bid_price {options bufsize=64k} (optimization_instance_id int,"
        "service_period int,resource_id int,bid_Price double,authorized_capacity double,"
        "bid_price_delta double,ceiling double,capacity_shift double)",
        "executing CREATE TABLE sql statement for QDX table 'bid_price' (8 columns)",
        "Total rows written to table 'bid_price': 0"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  EXPECT_TRUE(fs::exists(data_ + "/bid_price.qdxdat"));
}

// ---- values -----------------------------------------------------------------------------------

TEST_F(OutputAdapter, MissingValuesStayMissingAndNoCellCarriesIntoTheNextBlock) {
  const double host_missing = std::bit_cast<double>(0xFFFFD10000000000ull);
  const double lettered_missing = std::bit_cast<double>(0xFFFFC20000000000ull);  // ".A"
  ASSERT_TRUE(guarded([&] {
    Output_Adapter_Params p = all_types("gaps", 2);
    Output_Adapter* a = output_adapter_create(&p, nullptr);
    for (int i = 0; i < 2048; ++i) {  // a full block of full rows
      fill(a, i);
      output_adapter_add_row(a);
    }
    io_set_double(a, 1, host_missing);  // first row of the next block: set nothing else
    io_set_double(a, 3, lettered_missing);
    io_set_char(a, 2, nullptr);
    output_adapter_add_row(a);
    output_adapter_close(a);
    output_adapter_destroy(a);
  }));
  const std::vector<std::string> lines = exported("gaps");
  ASSERT_EQ(lines.size(), 2049u);
  EXPECT_EQ(lines[2047], export_line(2047));
  EXPECT_EQ(lines[2048], ",,,,");
}

TEST_F(OutputAdapter, LongTextIsCutToTheColumnWithOneWarningPerColumn) {
  ASSERT_TRUE(guarded([&] {
    Output_Adapter_Params p{};
    std::snprintf(p.table_name, sizeof p.table_name, "dq_like");
    p.write_mode = 2;
    p.connection_type = 1;
    p.num_columns = 2;
    p.column_names[0] = "a";
    p.column_names[1] = "b";
    p.column_types[0] = "char";
    p.column_types[1] = "char";
    p.column_sizes[0] = 4;
    p.column_sizes[1] = 3;
    Output_Adapter* a = output_adapter_create(&p, nullptr);
    const char* rows[][2] = {{"abcd", "xyz"}, {"abcdef", "x"}, {"0123456789", "long"}};
    for (auto& r : rows) {
      io_set_char(a, 0, r[0]);
      io_set_char(a, 1, r[1]);
      output_adapter_add_row(a);
    }
    output_adapter_close(a);
    output_adapter_destroy(a);
  }));
  EXPECT_EQ(exported("dq_like"), (std::vector<std::string>{"abcd,xyz", "abcd,x", "0123,lon"}));
  const std::string text = journal_text();
  size_t warnings = 0;
  for (size_t at = text.find("cut to the"); at != std::string::npos;
       at = text.find("cut to the", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 2u) << text;
  EXPECT_NE(text.find("column 'a' of table 'dq_like'"), std::string::npos) << text;
  EXPECT_NE(text.find("column 'b' of table 'dq_like'"), std::string::npos) << text;
}

TEST_F(OutputAdapter, Utf8TextIsCutOnACharacterBoundary) {
  context()->encoding_id = ZR_ENCODING_UTF8;
  ASSERT_TRUE(guarded([&] {
    Output_Adapter_Params p{};
    std::snprintf(p.table_name, sizeof p.table_name, "utf8");
    p.write_mode = 2;
    p.connection_type = 1;
    p.num_columns = 1;
    p.column_names[0] = "t";
    p.column_types[0] = "char";
    p.column_sizes[0] = 6;
    Output_Adapter* a = output_adapter_create(&p, nullptr);
    io_set_char(a, 0, "abcde\xC3\xA9");  // "abcdé": 7 bytes, the 6th begins "é"
    output_adapter_add_row(a);
    io_set_char(a, 0, "ab\xC3\xA9\xC3\xA9");  // exactly 6 bytes: kept whole
    output_adapter_add_row(a);
    io_set_char(a, 0, "abcd\xE2\x82\xAC");  // "abcd€": the cut falls 2 bytes into "€"
    output_adapter_add_row(a);
    output_adapter_close(a);
    output_adapter_destroy(a);
  }));
  EXPECT_EQ(exported("utf8"), (std::vector<std::string>{"abcde", "ab\xC3\xA9\xC3\xA9", "abcd"}));
}

// ---- names, types and refused calls -----------------------------------------------------------

TEST_F(OutputAdapter, NativeNamesAreCutTo32CharactersWithTwoWarnings) {
  const std::string name32 = "a234567890123456789012345678901b";
  ASSERT_EQ(name32.size(), 32u);
  ASSERT_TRUE(write(all_types(name32.c_str(), 2), 0, 1));
  EXPECT_EQ(journal_text().find("truncated"), std::string::npos) << journal_text();

  Output_Adapter_Params p = all_types((name32 + "X").c_str(), 2);
  ASSERT_TRUE(guarded([&] {
    Output_Adapter* a = output_adapter_create(&p, nullptr);
    output_adapter_close(a);
    output_adapter_destroy(a);
  }));
  EXPECT_EQ(std::string(p.table_name), name32);  // cut in the caller's copy
  const std::string text = journal_text();
  EXPECT_NE(text.find("Table name to be truncated is " + name32 + "X"), std::string::npos) << text;
  EXPECT_NE(text.find("Table name is truncated to " + name32 + " "), std::string::npos) << text;
}

TEST_F(OutputAdapter, RefusedCreationsEndTheUnitOfWork) {
  struct Case {
    const char* what;
    Output_Adapter_Params params;
    const char* sub;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"type text is case-sensitive", all_types("t1", 2), nullptr,
                   "Error: invalid column type 'Int'"});
  cases.back().params.column_types[0] = "Int";
  cases.push_back({"no columns", all_types("t2", 2), nullptr, "no explicit column data"});
  cases.back().params.num_columns = 0;
  cases.push_back({"missing subfolder", all_types("t3", 2), "nowhere",
                   "Error: directory '" + data_ + "/nowhere' must exist"});
  cases.push_back({"name that would change the SQL", all_types("t4 {options x}", 2), nullptr,
                   "invalid table name"});
  cases.push_back({"column name that would change the SQL", all_types("t5", 2), nullptr,
                   "invalid column name"});
  cases.back().params.column_names[1] = "a) FROM other --";
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    journal().clear();
    EXPECT_FALSE(guarded([&] { output_adapter_create(&c.params, c.sub); }));
    EXPECT_NE(journal_text().find(c.message), std::string::npos) << journal_text();
  }
  EXPECT_TRUE(fs::is_empty(data_));
}

TEST_F(OutputAdapter, SettersRefuseWrongColumnsAndNumbersInTextColumns) {
  Output_Adapter* a = nullptr;
  Output_Adapter_Params p = all_types("setters", 2);
  ASSERT_TRUE(guarded([&] { a = output_adapter_create(&p, nullptr); }));
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* expression;
  };
  const std::vector<Case> cases = {
      {"index -1", [&] { io_set_int(a, -1, 1); }, "i >= 0 && i < this->num_columns"},
      {"index past the last", [&] { io_set_double(a, 5, 1); }, "i >= 0 && i < this->num_columns"},
      {"int into text", [&] { io_set_int(a, 2, 1); }, "IO_COLUMN_TYPE_CD_DOUBLE"},
      {"text into number", [&] { io_set_char(a, 0, "x"); }, "IO_COLUMN_TYPE_CD_CHAR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    journal().clear();
    EXPECT_FALSE(guarded(c.call));
    EXPECT_NE(journal_text().find(c.expression), std::string::npos) << journal_text();
  }
  ASSERT_TRUE(guarded([&] {
    fill(a, 1);
    output_adapter_add_row(a);
    output_adapter_close(a);
    output_adapter_destroy(a);
  }));
  EXPECT_EQ(exported("setters"), std::vector<std::string>{export_line(1)});
}

// ---- failures while replacing -------------------------------------------------------------------

TEST_F(OutputAdapter, AReplaceThatFailsHalfWayLeavesTheOldTable) {
  ASSERT_TRUE(write(all_types("kept", 2), 0, 3));
  const std::vector<std::string> old = exported("kept");
  ASSERT_EQ(old.size(), 3u);

  // The unit of work fails after two blocks and a half, and again on a refused value.
  for (int failure = 0; failure < 2; ++failure) {
    SCOPED_TRACE(failure);
    Output_Adapter* a = nullptr;
    Output_Adapter_Params p = all_types("kept", 2);
    EXPECT_FALSE(guarded([&] {
      a = output_adapter_create(&p, nullptr);
      for (int i = 100; i < 100 + 5000; ++i) {
        fill(a, i);
        output_adapter_add_row(a);
      }
      if (failure == 0) base_assert(0, "the caller's work failed", __FILE__, __LINE__, nullptr);
      io_set_int(a, 2, 7);
    }));
    EXPECT_EQ(exported("kept"), old);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(guarded([&] { output_adapter_destroy(a); }));
    EXPECT_EQ(exported("kept"), old);
  }

  // A replacement after the failures is whole, and leaves nothing beside the table.
  ASSERT_TRUE(write(all_types("kept", 2), 50, 2));
  EXPECT_EQ(exported("kept"), (std::vector<std::string>{export_line(50), export_line(51)}));
  for (const auto& entry : fs::recursive_directory_iterator(data_)) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(entry.path().filename(), "kept.qdxdat");
    }
  }
}

TEST_F(OutputAdapter, ReadersSeeTheOldTableOrTheNewOneWhileItIsReplaced) {
  ASSERT_TRUE(write(all_types("swap", 2), 0, 3));
  const std::vector<std::string> old = exported("swap");
  ASSERT_EQ(old.size(), 3u);
  std::vector<std::string> fresh;
  for (int i = 100; i < 100 + 5000; ++i) fresh.push_back(export_line(i));

  // A reader opens the table again and again while the replacement is written and put in place.
  std::atomic<bool> done{false};
  int reads = 0, olds = 0;
  std::vector<std::string> wrong;  // what a read saw that was neither table
  std::thread reader([&] {
    const std::string file = data_ + "/swap.qdxdat";
    do {
      std::string csv, error;
      if (!zr::zredcm::export_csv(file, &csv, &error)) {
        wrong.push_back(error);
        continue;
      }
      std::vector<std::string> lines;
      std::istringstream in(csv);
      std::string line;
      std::getline(in, line);
      while (std::getline(in, line)) lines.push_back(line);
      ++reads;
      if (lines == old) {
        ++olds;
      } else if (lines != fresh) {
        wrong.push_back(std::to_string(lines.size()) + " rows");
      }
    } while (!done.load());
  });
  const bool written = write(all_types("swap", 2), 100, 5000);
  done = true;
  reader.join();
  ASSERT_TRUE(written) << journal_text();
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " reads saw neither table, first: " << wrong[0];
  EXPECT_GT(olds, 0);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(exported("swap"), fresh);

  // A journal left beside the old table is not kept for the new one.
  std::ofstream(data_ + "/swap.qdxdat-journal") << "left by an interrupted writer";
  ASSERT_TRUE(write(all_types("swap", 2), 7, 2));
  EXPECT_FALSE(fs::exists(data_ + "/swap.qdxdat-journal"));
  EXPECT_EQ(exported("swap"), (std::vector<std::string>{export_line(7), export_line(8)}));

  // An old table under another spelling of the name takes the new rows in its file.
  ASSERT_TRUE(write(all_types("CASED", 2), 0, 1));
  ASSERT_TRUE(write(all_types("cased", 2), 1, 1));
  EXPECT_EQ(exported("CASED"), std::vector<std::string>{export_line(1)});
  EXPECT_FALSE(fs::exists(data_ + "/cased.qdxdat"));
}

// A program that holds the old table (here a connection of this process in a write
// transaction) keeps it: the new table is not put in place, the unit of work fails naming the
// holder, and the old table is as it was; once it lets go the next replacement goes through.
namespace {
// A write transaction on a table file, held while it lives.
struct Held_Table {
  explicit Held_Table(const std::string& file) {
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~Held_Table() {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  sqlite3* db = nullptr;
};
}  // namespace

TEST_F(OutputAdapter, AHeldTableIsNotReplacedAndFailsTheUnitOfWork) {
  ASSERT_TRUE(write(all_types("kept", 2), 0, 3));
  const std::vector<std::string> old = exported("kept");
  ASSERT_EQ(old.size(), 3u);

  journal().clear();
  Output_Adapter* a = nullptr;
  Output_Adapter_Params p = all_types("kept", 2);
  {
    const Held_Table held(data_ + "/kept.qdxdat");
    EXPECT_FALSE(guarded([&] {
      a = output_adapter_create(&p, nullptr);
      for (int i = 100; i < 100 + 2500; ++i) {
        fill(a, i);
        output_adapter_add_row(a);
      }
      output_adapter_close(a);
    }));
  }
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(guarded([&] { output_adapter_destroy(a); }));
  EXPECT_NE(journal_text().find("Error: could not put the new table 'kept' in place in directory '" +
                                data_ + "': it is held by another program: process " +
                                std::to_string(::getpid()) + " holds a write transaction on it"),
            std::string::npos)
      << journal_text();
  EXPECT_EQ(exported("kept"), old);

  // The next replacement does not trip over what the failed one left in the staging folder.
  ASSERT_TRUE(write(all_types("kept", 2), 50, 2));
  EXPECT_EQ(exported("kept"), (std::vector<std::string>{export_line(50), export_line(51)}));
  for (const auto& entry : fs::recursive_directory_iterator(data_)) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(entry.path().filename(), "kept.qdxdat");
    }
  }
}

// In a run, a table of a data path that cannot be written is that path's failure: the unit of
// work goes on, the path's set records the cause, and no later write of the path takes place.
TEST_F(OutputAdapter, AFailedWriteOfADataPathsTableFailsThePathAlone) {
  ASSERT_TRUE(write(all_types("kept", 2), 0, 3));
  const std::vector<std::string> old = exported("kept");
  Result_Set* set = staged_data_path();
  ASSERT_NE(set, nullptr);

  // A table the run does not stage, written in place: another program holds it.
  journal().clear();
  {
    const Held_Table held(data_ + "/kept.qdxdat");
    EXPECT_TRUE(write(all_types("kept", 2), 100, 2500));
  }
  EXPECT_EQ(exported("kept"), old);
  ASSERT_NE(result_set_failure(set), nullptr);
  EXPECT_NE(std::string(result_set_failure(set))
                .find("could not put the new table 'kept' in place in directory '" + data_ +
                      "': it is held by another program"),
            std::string::npos)
      << result_set_failure(set);
  // Told by the run as the path's failure, not here.
  EXPECT_EQ(journal_text().find("ERROR"), std::string::npos) << journal_text();

  // A staged table of the failed path is not written, in its staging folder or in place.
  EXPECT_TRUE(write(all_types("staged", 2), 0, 3));
  EXPECT_FALSE(fs::exists(fs::path(data_) / ".replace" / "staged.qdxdat"));
  EXPECT_FALSE(fs::exists(fs::path(data_) / "staged.qdxdat"));
  result_set_close_all();
}

TEST_F(OutputAdapter, ANewTableAbandonedHalfWayIsNotLeftBehind) {
  Output_Adapter* a = nullptr;
  Output_Adapter_Params p = all_types("never", 2);
  EXPECT_FALSE(guarded([&] {
    a = output_adapter_create(&p, nullptr);
    for (int i = 0; i < 3000; ++i) {
      fill(a, i);
      output_adapter_add_row(a);
    }
    base_assert(0, "the caller's work failed", __FILE__, __LINE__, nullptr);
  }));
  ASSERT_TRUE(guarded([&] { output_adapter_destroy(a); }));
  EXPECT_FALSE(fs::exists(data_ + "/never.qdxdat"));
}

// A table file whose name differs from the table's only in case is that table: a replace puts
// the new table in its place and an append adds to it.
TEST_F(OutputAdapter, TableFileSpelledInAnotherCaseIsReplacedAndAppendedTo) {
  ASSERT_TRUE(write(all_types("Mixed", 2), 0, 2));
  ASSERT_TRUE(fs::exists(data_ + "/Mixed.qdxdat"));
  ASSERT_TRUE(write(all_types("mixed", 2), 5, 1)) << journal_text();
  EXPECT_FALSE(fs::exists(data_ + "/mixed.qdxdat"));
  EXPECT_EQ(exported("Mixed"), std::vector<std::string>{export_line(5)});
  ASSERT_TRUE(write(all_types("MIXED", 1), 6, 1)) << journal_text();
  EXPECT_EQ(exported("Mixed"), (std::vector<std::string>{export_line(5), export_line(6)}));
  EXPECT_FALSE(fs::exists(data_ + "/MIXED.qdxdat"));
}

// The table services tell why a table could not be put in place on the writer's connection; the
// writer reads the reason there, not through the statement it has just freed.
TEST_F(OutputAdapter, AWriterWhoseTableCannotBePutInPlaceTellsWhy) {
  Output_Adapter* a = nullptr;
  Output_Adapter_Params p = all_types("late", 2);
  EXPECT_FALSE(guarded([&] {
    a = output_adapter_create(&p, nullptr);
    for (int i = 0; i < 10; ++i) {
      fill(a, i);
      output_adapter_add_row(a);
    }
    // Something else takes the table's name while the table is written.
    fs::create_directories(data_ + "/late.qdxdat/inner");
    output_adapter_close(a);
  }));
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(guarded([&] { output_adapter_destroy(a); }));
  const std::string text = journal_text();
  EXPECT_NE(text.find("cannot write table file '" + data_ +
                      "/late.qdxdat': it is a folder, not a regular file, and nothing is "
                      "written over it"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Unknown or invalid return code"), std::string::npos) << text;
  EXPECT_TRUE(fs::is_directory(data_ + "/late.qdxdat/inner"));
}

// ---- the CSV form -------------------------------------------------------------------------------

TEST_F(OutputAdapter, CsvFormForADatabaseLoader) {
  adapter_params()->rdbms_output = 1;
  std::ofstream(data_ + "/loader.csv") << "old\n";
  ASSERT_TRUE(guarded([&] {
    Output_Adapter_Params p = all_types("loader", 2);
    p.connection_type = 2;
    Output_Adapter* a = output_adapter_create(&p, nullptr);
    io_set_int(a, 0, -42);
    io_set_double(a, 1, 2.5);
    io_set_char(a, 2, "a,\"b\"");
    io_set_double(a, 3, day_number(2020, 1, 5));
    io_set_double(a, 4, day_number(1999, 12, 31) * 86400.0 + 3600 + 2 * 60 + 3);
    output_adapter_add_row(a);
    output_adapter_add_row(a);  // nothing set
    output_adapter_close(a);
    output_adapter_destroy(a);
  }));
  adapter_params()->rdbms_output = 0;
  std::ifstream in(data_ + "/loader.csv");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "-42,2.500000,\"a,\"\"b\"\"\",05JAN2020,31DEC1999 01:02:03\n,,,,\n");
  EXPECT_FALSE(fs::exists(data_ + "/loader.qdxdat"));
}

// A CSV file whose last rows cannot be written (a full disk: /dev/full under its name) fails its
// writer's close, naming the file, or its data path in a run; a writer freed after that, or
// freed without a close as a failed unit of work leaves it, lets go of the file without raising.
TEST_F(OutputAdapter, ACsvFileThatCannotBeFinishedFailsTheCloseAndNeverTheFree) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "skipped: no /dev/full here";
  const std::string csv = data_ + "/full.csv";
  fs::create_symlink("/dev/full", csv);
  adapter_params()->rdbms_output = 1;
  // One block of short lines: it fits the file's buffer, so only the close writes to the disk.
  Output_Adapter_Params p{};
  std::snprintf(p.table_name, sizeof p.table_name, "full");
  p.write_mode = OUTPUT_MODE_APPEND;  // a replace would remove the link first
  p.connection_type = OUTPUT_CONNECTION_CSV;
  p.num_columns = 1;
  p.column_names[0] = "id";
  p.column_types[0] = "int";
  const std::string told = "could not write the last rows of CSV file '" + csv + "'";
  struct Case {
    const char* what;
    bool close;
    bool in_run;  // the data path's set is open, as in a run
  };
  for (const Case& c : {Case{"closed", true, false}, Case{"closed in a run", true, true},
                        Case{"freed without a close", false, false}}) {
    SCOPED_TRACE(c.what);
    journal().clear();
    Result_Set* set = nullptr;
    if (c.in_run) {
      set = open_in_run(data_);
      ASSERT_NE(set, nullptr);
    }
    Output_Adapter* a = nullptr;
    const bool ended_well = guarded([&] {
      a = output_adapter_create(&p, nullptr);
      for (int i = 0; i < BLOCK_SIZE; ++i) {
        io_set_int(a, 0, i);
        output_adapter_add_row(a);
      }
      if (c.close) output_adapter_close(a);
    });
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(guarded([&] { output_adapter_destroy(a); })) << journal_text();
    if (!c.close) {
      EXPECT_TRUE(ended_well) << journal_text();
    } else if (c.in_run) {
      // The path's failure, told by the run; the unit of work goes on.
      EXPECT_TRUE(ended_well) << journal_text();
      ASSERT_NE(result_set_failure(set), nullptr);
      EXPECT_NE(std::string(result_set_failure(set)).find(told), std::string::npos)
          << result_set_failure(set);
    } else {
      EXPECT_FALSE(ended_well);
      EXPECT_NE(journal_text().find(told), std::string::npos) << journal_text();
    }
    if (set != nullptr) result_set_close_all();
  }
  adapter_params()->rdbms_output = 0;
}

}  // namespace
