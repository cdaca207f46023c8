// Typed access to the current row: missing values, conversions and wrong-type columns, on
// hand-made rows and on a fixture table read through the reader.
#include "service/io/column_access.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/memory.h"
#include "fixtures/data_access/data_access_fixture.h"
#include "service/io/input_adapter.h"

namespace {

using belu_test::Base_Test;
using belu_test::Data_Access_Test;

// A block of eight rows of one column, laid out as the reader lays out its block; the setters
// write the current row.
class One_Column_Row {
 public:
  // The adapter points into this object's own members (names_, type_, width_, offset_, block_), so
  // a copy of the object would carry an adapter that still points at the source. The members are
  // initialised before the body runs, block_ included, and zeroing a_ first leaves current_row at
  // 0. A row is the value followed by a two-byte indicator: width 8 gives a record_size of 10 and
  // a block of 80 bytes.
  One_Column_Row(int32_t type, int32_t width) : type_(type), width_(width) {
    std::memset(&a_, 0, sizeof a_);
    block_.assign(8 * (static_cast<size_t>(width) + 2), 0);
    a_.table_name = "typed";
    a_.num_columns = 1;
    a_.column_names = names_;
    a_.column_types_cd = &type_;
    a_.column_widths = &width_;
    a_.column_offsets = &offset_;
    a_.data_size = width;
    a_.record_size = width + 2;
    a_.current_buffer = block_.data();
  }
  // The indicator follows the value directly. It is copied bytewise because its place need not be
  // aligned.
  void set_indicator(int16_t ind) { std::memcpy(row() + width_, &ind, sizeof ind); }
  // Writes eight bytes whatever the column's width, so the width must be at least 8, or the value
  // would run over the indicator. The default indicator is the length of a double. A negative one
  // can mark the same bytes as missing.
  void set_double(double d, int16_t ind = 8) {
    std::memcpy(row(), &d, sizeof d);
    set_indicator(ind);
  }
  void set_int64(int64_t v) {
    std::memcpy(row(), &v, sizeof v);
    set_indicator(8);
  }
  // Fills the column with blanks before copying, so nothing of an earlier, longer text stays
  // behind, and cuts bytes to the width. The indicator is taken as given and may disagree with the
  // number of bytes, as in "abcdef" with 2 or 30.
  void set_text(const std::string& bytes, int16_t ind) {
    std::memset(row(), ' ', static_cast<size_t>(width_));
    std::memcpy(row(), bytes.data(), std::min<size_t>(bytes.size(), width_));
    set_indicator(ind);
  }
  Input_Adapter* adapter() { return &a_; }

 private:
  // Looks up a_.current_row on each call, so a change of the adapter's row moves later writes too.
  // The row must lie in 0 to 7: row 6 of a column of width 8 starts at byte 60 of the 80.
  char* row() { return block_.data() + a_.current_row * (width_ + 2); }
  int32_t type_;
  int32_t width_;
  int32_t offset_ = 0;
  const char* names_[1] = {"n"};
  std::vector<char> block_;
  Input_Adapter a_;
};

class ColumnAccess : public Base_Test {};

TEST_F(ColumnAccess, MissingNumbersByIndicator) {
  // Missing are -1 and the range from -89 to -62. The neighbours -61 and -90 pin both ends of that
  // range. An indicator of 0 leaves a number present, while for a text it means missing.
  const struct {
    int16_t indicator;
    int missing;
  } cases[] = {{-1, 1}, {-62, 1}, {-88, 1}, {-89, 1}, {-61, 0}, {-90, 0}, {8, 0}, {0, 0}};
  for (int32_t type : {IO_COLUMN_TYPE_CD_INT, IO_COLUMN_TYPE_CD_DOUBLE, IO_COLUMN_TYPE_CD_DATE,
                       IO_COLUMN_TYPE_CD_DTTM}) {
    One_Column_Row row(type, 8);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(c.indicator));
      // The value stays 1.5 throughout, so the indicator alone decides the outcome.
      row.set_double(1.5, c.indicator);
      EXPECT_EQ(io_is_missing(row.adapter(), 0), c.missing);
    }
  }
}

TEST_F(ColumnAccess, TextsMissingAndPresent) {
  // Trailing blanks are dropped and leading ones kept. A text ends at its first NUL, and one that
  // has nothing left after that is missing, not empty. The strings with embedded NULs are built
  // with an explicit length, since a plain literal would stop at the first NUL.
  const struct {
    std::string bytes;
    int16_t indicator;
    const char* expected;  // NULL: missing
  } cases[] = {
      {"ab  ", 4, "ab"},
      {"    ", 4, nullptr},
      {std::string("\0\0 ", 3), 3, nullptr},
      {"abc", 0, nullptr},
      {"abc", -1, nullptr},
      {"abc", -70, nullptr},
      {std::string("a\0b", 3), 3, "a"},
      {" ab", 3, " ab"},
      {"abcdef", 30, "abcdef"},  // an indicator beyond the width is cut to it
      {"abcdef", 2, "ab"},
  };
  One_Column_Row row(IO_COLUMN_TYPE_CD_CHAR, 6);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes + "/" + std::to_string(c.indicator));
    row.set_text(c.bytes, c.indicator);
    // io_is_missing and io_get_char have to agree on what counts as missing, so both are asked
    // about the same row.
    EXPECT_EQ(io_is_missing(row.adapter(), 0), c.expected == nullptr ? 1 : 0);
    char* text = io_get_char(row.adapter(), 0, nullptr, pool());
    if (c.expected == nullptr) {
      EXPECT_EQ(text, nullptr);
    } else {
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, c.expected);
      // The size handed back is that of the trimmed text with its terminator, not the column's
      // width.
      base_pool_free(pool(), text, std::strlen(text) + 1, __FILE__, __LINE__);
    }
  }
  // Into the caller's buffer, and from the thread's pool.
  row.set_text("xy ", 3);
  // A text of this column needs at most 7 bytes, its width of 6 and the terminator.
  char buffer[8];
  // With a caller's buffer the result is that buffer itself, so there is nothing to free.
  EXPECT_EQ(io_get_char(row.adapter(), 0, buffer, nullptr), buffer);
  EXPECT_STREQ(buffer, "xy");
  char* own = io_get_char(row.adapter(), 0, nullptr, nullptr);
  EXPECT_STREQ(own, "xy");
  base_free(own, 4, __FILE__, __LINE__);
}

// A value longer than its column comes from the table services cut to the column's width;
// in UTF-8 a character cut short there (2-byte "é" C3 A9, 3-byte "€" E2 82 AC) is left out,
// while in Latin-1 every byte is a character and the width is kept.
TEST_F(ColumnAccess, TextsCutToTheWidthEndOnACharacterBoundary) {
  const struct {
    int32_t encoding;
    std::string bytes;  // the first 6 bytes of the stored value
    const char* expected;
  } cases[] = {
      {ZR_ENCODING_UTF8, "abcde\xC3", "abcde"},                  // 1 byte of "é"
      {ZR_ENCODING_UTF8, "abcd\xE2\x82", "abcd"},                // 2 bytes of "€"
      {ZR_ENCODING_UTF8, "abcde\xE2", "abcde"},                  // 1 byte of "€"
      {ZR_ENCODING_UTF8, "abc\xE2\x82\xAC", "abc\xE2\x82\xAC"},  // ends on a boundary
      {ZR_ENCODING_UTF8, "ab\xC3\xA9\xC3\xA9", "ab\xC3\xA9\xC3\xA9"},
      {ZR_ENCODING_LATIN1, "abcde\xC3", "abcde\xC3"},
      {ZR_ENCODING_LATIN1, "abcd\xE2\x82", "abcd\xE2\x82"},
  };
  One_Column_Row row(IO_COLUMN_TYPE_CD_CHAR, 6);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.encoding) + "/" + c.bytes);
    // io_get_char has no argument for the encoding, so it is set on the thread's context before
    // each call.
    context()->encoding_id = c.encoding;
    // The indicator equals the full width, the state in which the last character may have been cut
    // short.
    row.set_text(c.bytes, 6);
    char buffer[8];
    EXPECT_STREQ(io_get_char(row.adapter(), 0, buffer, nullptr), c.expected);
  }
}

TEST_F(ColumnAccess, IntsFromEachType) {
  One_Column_Row i(IO_COLUMN_TYPE_CD_INT, 8);
  i.set_int64((int64_t{1} << 32) + 5);  // the int is the low four bytes
  EXPECT_EQ(io_get_int(i.adapter(), 0), 5);
  // As 64 bits, -7 has an upper half of ones, and the low four bytes alone read as -7 again.
  i.set_int64(-7);
  EXPECT_EQ(io_get_int(i.adapter(), 0), -7);

  // Conversion cuts toward zero, so -2.9 gives -2 and -0.5 gives 0. A value outside the range of
  // int, such as 3e10, gives INT_MIN, where a plain C++ cast would be undefined.
  const struct {
    int32_t type;
    double value;
    int expected;
  } cases[] = {{IO_COLUMN_TYPE_CD_DOUBLE, 2.9, 2},
               {IO_COLUMN_TYPE_CD_DOUBLE, -2.9, -2},
               {IO_COLUMN_TYPE_CD_DATE, 21919.0, 21919},
               {IO_COLUMN_TYPE_CD_DTTM, -0.5, 0},
               {IO_COLUMN_TYPE_CD_DOUBLE, 3e10, INT_MIN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    One_Column_Row row(c.type, 8);
    row.set_double(c.value);
    EXPECT_EQ(io_get_int(row.adapter(), 0), c.expected);
  }
}

// The column starts at -1, which is no valid index, so a report that never came cannot pass for
// one about column 0.
struct Report_Log {
  int calls = 0;
  int column = -1;
};
// The argument is the pointer that was given to io_get_int_checked along with this function.
void record_report(Input_Adapter*, int i, void* argument) {
  auto* log = static_cast<Report_Log*>(argument);
  log->calls += 1;
  log->column = i;
}

TEST_F(ColumnAccess, CheckedIntsReportWhatIsNotWhole) {
  // A result of 1 means the value was reported and INT_MIN stored. INT_MIN alone does not tell
  // this: -2147483648.0 is whole and in range, so it is stored as INT_MIN with result 0, while
  // 2147483648.0 is one past the largest int and is reported.
  const struct {
    int32_t type;
    double value;
    int result;
    int stored;
  } cases[] = {
      {IO_COLUMN_TYPE_CD_DOUBLE, 2.9, 1, INT_MIN},
      {IO_COLUMN_TYPE_CD_DOUBLE, 3.0, 0, 3},
      {IO_COLUMN_TYPE_CD_DOUBLE, -4.0, 0, -4},
      {IO_COLUMN_TYPE_CD_DOUBLE, 3e10, 1, INT_MIN},
      {IO_COLUMN_TYPE_CD_DOUBLE, -2147483648.0, 0, INT_MIN},
      {IO_COLUMN_TYPE_CD_DOUBLE, 2147483648.0, 1, INT_MIN},
      {IO_COLUMN_TYPE_CD_DOUBLE, std::numeric_limits<double>::quiet_NaN(), 1, INT_MIN},
      {IO_COLUMN_TYPE_CD_DTTM, 60.5, 1, INT_MIN},
      {IO_COLUMN_TYPE_CD_DTTM, 60.0, 0, 60},
      {IO_COLUMN_TYPE_CD_DATE, 2.5, 0, 2},  // dates are truncated, never reported
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    One_Column_Row row(c.type, 8);
    row.set_double(c.value);
    Report_Log log;
    // No case expects 12345, so a call that left the value unwritten would show.
    int value = 12345;
    EXPECT_EQ(io_get_int_checked(row.adapter(), 0, record_report, &log, &value), c.result);
    EXPECT_EQ(value, c.stored);
    // The result doubles as the expected number of reports: one when it is 1, none when it is 0.
    EXPECT_EQ(log.calls, c.result);
    if (c.result == 1) {
      EXPECT_EQ(log.column, 0);
    }
  }
  // Without a report function the default one ends the unit of work.
  One_Column_Row row(IO_COLUMN_TYPE_CD_DOUBLE, 8);
  // The row must be moved before set_double, which writes to the current row. The message counts
  // rows from 1, so index 6 is told as Row 7.
  row.adapter()->current_row = 6;
  row.set_double(2.9);
  int value = 0;
  EXPECT_FALSE(guarded([&] { io_get_int_checked(row.adapter(), 0, nullptr, nullptr, &value); }));
  EXPECT_NE(journal().text().find(
                "An unknown exception occurred when loading Table TYPED, Row 7, Column N."),
            std::string::npos)
      << journal().text();
  // The message shows the names in capitals, but the adapter's own table name has to keep its
  // case.
  EXPECT_STREQ(row.adapter()->table_name, "typed");
}

TEST_F(ColumnAccess, DoublesAndDefaults) {
  One_Column_Row d(IO_COLUMN_TYPE_CD_DATE, 8);
  // A negative date is a real value, here the day before 1960-01-01. Missing is told by the
  // indicator, never by the number.
  d.set_double(-1.0);
  EXPECT_EQ(io_get_double(d.adapter(), 0), -1.0);
  EXPECT_EQ(io_get_double_default(d.adapter(), 0, 7.5), -1.0);
  d.set_double(0.0, -1);
  EXPECT_EQ(io_get_double_default(d.adapter(), 0, 7.5), 7.5);
}

TEST_F(ColumnAccess, WrongTypesMissingValuesAndIndexesFail) {
  // The lambdas in the table below refer to these rows and to value, so they are declared ahead of
  // it and outlive the calls.
  One_Column_Row i(IO_COLUMN_TYPE_CD_INT, 8);
  i.set_int64(3);
  One_Column_Row t(IO_COLUMN_TYPE_CD_CHAR, 4);
  t.set_text("ab", 2);
  One_Column_Row m(IO_COLUMN_TYPE_CD_DOUBLE, 8);
  m.set_double(0, -88);
  One_Column_Row bad(3, 8);
  bad.set_double(1);
  int value = 0;
  const struct {
    const char* name;
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"double of an int column", [&] { io_get_double(i.adapter(), 0); },
       "this->column_types_cd[i] == IO_COLUMN_TYPE_CD_DOUBLE"},
      {"default of an int column", [&] { io_get_double_default(i.adapter(), 0, 1); },
       "this->column_types_cd[i] == IO_COLUMN_TYPE_CD_DOUBLE"},
      {"int of a text", [&] { io_get_int(t.adapter(), 0); }, "Error: invalid column type"},
      {"checked int of a text",
       [&] { io_get_int_checked(t.adapter(), 0, nullptr, nullptr, &value); },
       "Error: invalid column type"},
      {"text of an int column", [&] { io_get_char(i.adapter(), 0, nullptr, nullptr); },
       "this->column_types_cd[i] == IO_COLUMN_TYPE_CD_CHAR"},
      {"missing int", [&] { io_get_int(m.adapter(), 0); },
       "Unexpected missing value for table typed column n"},
      {"missing double", [&] { io_get_double(m.adapter(), 0); },
       "Unexpected missing value for table typed column n"},
      {"index past the columns", [&] { io_get_int(i.adapter(), 1); },
       "i >= 0 && i < this->num_columns"},
      {"negative index", [&] { io_is_missing(i.adapter(), -1); },
       "i >= 0 && i < this->num_columns"},
      {"no out value", [&] { io_get_int_checked(m.adapter(), 0, nullptr, nullptr, nullptr); },
       "i >= 0 && i < this->num_columns && value"},
      {"unknown type", [&] { io_is_missing(bad.adapter(), 0); }, "FALSE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases expect the same message, so without clearing, a line left by an earlier case
    // could satisfy a later one.
    journal().clear();
    EXPECT_FALSE(guarded(c.call));
    EXPECT_NE(journal().text().find(c.message), std::string::npos) << journal().text();
  }
}

// The fixture table "typed" read through the reader, every column through the getters.
struct Typed_Row {
  // An empty optional stands for a missing value. n_checked_result starts at -1, neither of the
  // two results of the checked getter, and stays so in a row whose n is missing.
  std::optional<double> n, d, t;
  int n_int = 0;
  int n_checked = 0, n_checked_result = -1;
  std::optional<std::string> s, w;
};

// Passing no function would select the default report, which ends the unit of work at the first
// row, whose n is 2.9.
void ignore_report(Input_Adapter*, int, void*) {}

// Called by the reader for a row, with p.context as its first argument. What it keeps is copied
// into a Typed_Row, so nothing in rows refers to the adapter.
int read_typed(void* context, Input_Adapter* a, Command*) {
  auto* rows = static_cast<std::vector<Typed_Row>*>(context);
  Typed_Row r;
  auto number = [&](int i) -> std::optional<double> {
    // Asked first because io_get_double fails on a missing value.
    if (io_is_missing(a, i)) return std::nullopt;
    return io_get_double(a, i);
  };
  r.n = number(0);
  r.d = number(1);
  r.t = number(2);
  if (r.n) {
    r.n_int = io_get_int(a, 0);
    r.n_checked_result = io_get_int_checked(a, 0, ignore_report, nullptr, &r.n_checked);
  }
  // Texts need no separate check, since io_get_char returns null for a missing one. Otherwise the
  // text is copied into value before it is freed.
  for (int i : {3, 4}) {
    char* text = io_get_char(a, i, nullptr, nullptr);
    std::optional<std::string> value;
    if (text != nullptr) {
      value = text;
      base_free(text, std::strlen(text) + 1, __FILE__, __LINE__);
    }
    (i == 3 ? r.s : r.w) = value;
  }
  rows->push_back(r);
  return 0;
}

class ColumnAccessOnTable : public Data_Access_Test {};

TEST_F(ColumnAccessOnTable, FixtureRowsThroughTheGetters) {
  const std::string path = install("path_a");
  ASSERT_TRUE(init(path));
  std::vector<Typed_Row> rows;
  Input_Adapter_Params p;
  std::memset(&p, 0, sizeof p);
  p.db_type = QDX;
  p.table_name = "typed";
  p.num_columns = 5;
  const char* names[] = {"n", "d", "t", "s", "w"};
  for (int i = 0; i < 5; ++i) p.column_names[i] = names[i];
  p.row_callback = read_typed;
  p.context = &rows;
  std::vector<int32_t> types;
  ASSERT_TRUE(guarded([&] {
    Input_Adapter* a = input_adapter_create(&p);
    // The column types are already known after creation. They are copied here because the array is
    // reached through the adapter, which is destroyed inside this block.
    types.assign(a->column_types_cd, a->column_types_cd + 5);
    input_adapter_read(a);
    input_adapter_destroy(a);
  }));
  EXPECT_EQ(types, (std::vector<int32_t>{IO_COLUMN_TYPE_CD_DOUBLE, IO_COLUMN_TYPE_CD_DATE,
                                         IO_COLUMN_TYPE_CD_DTTM, IO_COLUMN_TYPE_CD_CHAR,
                                         IO_COLUMN_TYPE_CD_CHAR}));
  ASSERT_EQ(rows.size(), 4u);
  // Days and seconds since 1960-01-01: 2020-01-05 is 60 * 365 + 15 leap days + 4.
  EXPECT_EQ(rows[0].n, 2.9);
  EXPECT_EQ(rows[0].n_int, 2);
  EXPECT_EQ(rows[0].n_checked_result, 1);
  EXPECT_EQ(rows[0].n_checked, INT_MIN);
  EXPECT_EQ(rows[0].d, 2.0);
  EXPECT_EQ(rows[0].t, 60.0);
  EXPECT_EQ(rows[0].s, "ab");
  EXPECT_EQ(rows[0].w, "xyz");

  EXPECT_EQ(rows[1].n_int, -2);
  // One day before the epoch, 1959-12-31, read from the table as a present value.
  EXPECT_EQ(rows[1].d, -1.0);
  EXPECT_EQ(rows[1].t, 30.0);
  EXPECT_EQ(rows[1].s, std::nullopt);
  EXPECT_EQ(rows[1].w, "q");

  EXPECT_EQ(rows[2].n_checked_result, 0);
  EXPECT_EQ(rows[2].n_checked, 3);
  EXPECT_EQ(rows[2].d, 21919.0);
  EXPECT_EQ(rows[2].t, std::nullopt);
  EXPECT_EQ(rows[2].s, std::nullopt);
  EXPECT_EQ(rows[2].w, std::nullopt);

  // The host's special missing values .A, .Z and ._ are missing too.
  EXPECT_EQ(rows[3].n, std::nullopt);
  EXPECT_EQ(rows[3].d, std::nullopt);
  EXPECT_EQ(rows[3].t, std::nullopt);
  EXPECT_EQ(rows[3].s, "abcdef");
  EXPECT_EQ(rows[3].w, "zz");
}

}  // namespace
