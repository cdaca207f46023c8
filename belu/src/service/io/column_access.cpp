// Typed access to the current row of an input reader: by column index, in the order of the reader's
// columns, telling missing values from present ones.
#include "service/io/column_access.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/exception.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/text.h"
#include "base/text_case.h"
#include "service/io/adapter_params.h"
#include "service/io/row_cells.h"

namespace {

using namespace row_cells;

// Accepts 0 to num_columns - 1, so a reader with 3 columns takes 0, 1 and 2. The accessors call it
// before they index the per-column arrays, which have no bounds check of their own.
inline void check_index(const Input_Adapter* a, int i) {
  if (!(i >= 0 && i < a->num_columns)) {
    base_assert(0, "i >= 0 && i < this->num_columns", __FILE__, __LINE__, nullptr);
  }
}

[[noreturn]] void fail_missing(Input_Adapter* a, int i) {
  adapter_fail("! io_is_missing(this, i)", __FILE__, __LINE__,
               "Unexpected missing value for table %s column %s", a->table_name,
               a->column_names[i]);
}

// Callers end their switch with this and return nothing after it, so it relies on base_assert(0)
// not coming back: reaching the line after it would be undefined behaviour.
[[noreturn]] void fail_type() {
  base_assert(0, "FALSE", __FILE__, __LINE__, "Error: invalid column type\n");
  __builtin_unreachable();
}

// Dates and datetimes are stored as doubles and pass. An INT column is refused, not widened.
inline void check_double_type(const Input_Adapter* a, int i) {
  const int t = a->column_types_cd[i];
  if (!(t == IO_COLUMN_TYPE_CD_DOUBLE || t == IO_COLUMN_TYPE_CD_DATE ||
        t == IO_COLUMN_TYPE_CD_DTTM)) {
    base_assert(0,
                "this->column_types_cd[i] == IO_COLUMN_TYPE_CD_DOUBLE || "
                "this->column_types_cd[i] == IO_COLUMN_TYPE_CD_DATE || "
                "this->column_types_cd[i] == IO_COLUMN_TYPE_CD_DTTM",
                __FILE__, __LINE__, nullptr);
  }
}

}  // namespace

extern "C" {

int io_is_missing(Input_Adapter* a, int i) {
  check_index(a, i);
  const int16_t ind = indicator_of(a, i);
  switch (a->column_types_cd[i]) {
    case IO_COLUMN_TYPE_CD_INT:
    case IO_COLUMN_TYPE_CD_DOUBLE:
    case IO_COLUMN_TYPE_CD_DATE:
    case IO_COLUMN_TYPE_CD_DTTM:
      return missing_indicator(ind) ? 1 : 0;
    case IO_COLUMN_TYPE_CD_CHAR: {
      // A text of length zero counts as missing, whatever missing_indicator says of it.
      if (missing_indicator(ind) || ind < 1) return 1;
      const int n = ind < a->column_widths[i] ? ind : a->column_widths[i];
      const char* text = row_of(a) + a->column_offsets[i];
      // Blanks and NULs alone also make a text missing: "   " with indicator 3 gives 1, " a "
      // gives 0. The scan stops at the column's width even when the indicator is larger.
      for (int k = 0; k < n; ++k) {
        if (text[k] != ' ' && text[k] != '\0') return 0;
      }
      return 1;
    }
    default:
      base_assert(0, "FALSE", __FILE__, __LINE__, nullptr);
      return 1;
  }
}

int io_get_int(Input_Adapter* a, int i) {
  check_index(a, i);
  // Missing is tested before the type, so a missing text fails as a missing value and a present
  // one as an invalid type.
  if (io_is_missing(a, i)) fail_missing(a, i);
  switch (a->column_types_cd[i]) {
    case IO_COLUMN_TYPE_CD_INT:
      return int_of(a, i);
    case IO_COLUMN_TYPE_CD_DOUBLE:
    case IO_COLUMN_TYPE_CD_DATE:
    case IO_COLUMN_TYPE_CD_DTTM:
      return truncate_to_int(double_of(a, i));
    default:
      fail_type();
  }
}

int io_get_int_checked(Input_Adapter* a, int i, Io_Report_Fn report, void* argument, int* value) {
  if (!(i >= 0 && i < a->num_columns && value != nullptr)) {
    base_assert(0, "i >= 0 && i < this->num_columns && value", __FILE__, __LINE__, nullptr);
  }
  if (io_is_missing(a, i)) fail_missing(a, i);
  switch (a->column_types_cd[i]) {
    case IO_COLUMN_TYPE_CD_INT:
      *value = int_of(a, i);
      return 0;
    // A date loses its fraction without a report; only DOUBLE and DTTM columns go through the
    // whole-number test below.
    case IO_COLUMN_TYPE_CD_DATE:
      *value = truncate_to_int(double_of(a, i));
      return 0;
    case IO_COLUMN_TYPE_CD_DOUBLE:
    case IO_COLUMN_TYPE_CD_DTTM: {
      const double d = double_of(a, i);
      const int t = truncate_to_int(d);
      // The negated range also catches NaN, which fails both comparisons. The comparison with t
      // then finds fractions: 3.5 truncates to 3 and is reported, while -2147483648.0 passes and
      // returns 0. INT_MIN in *value is therefore no proof of failure; the return value is.
      if (!(d > -2147483649.0 && d < 2147483648.0) || static_cast<double>(t) != d) {
        (report != nullptr ? report : io_report_exception)(a, i, argument);
        *value = INT_MIN;
        return 1;
      }
      *value = t;
      return 0;
    }
    default:
      fail_type();
  }
}

double io_get_double(Input_Adapter* a, int i) {
  check_index(a, i);
  if (io_is_missing(a, i)) fail_missing(a, i);
  check_double_type(a, i);
  return double_of(a, i);
}

int io_missing_code(Input_Adapter* a, int i) {
  // The index is checked inside io_is_missing, before the type is read here.
  if (!io_is_missing(a, i)) return -1;
  const int t = a->column_types_cd[i];
  if (t == IO_COLUMN_TYPE_CD_INT || t == IO_COLUMN_TYPE_CD_CHAR) return 0;
  // The table services leave the missing value itself in a number's place.
  const int code = zr_missing_code(double_of(a, i));
  // A cell that the indicator calls missing but that holds no missing code counts as the plain "."
  // (0).
  return code < 0 ? 0 : code;
}

double io_get_double_default(Input_Adapter* a, int i, double default_value) {
  check_index(a, i);
  // The type is checked before the missing test, so a text or INT column fails even where the
  // default would have been returned.
  check_double_type(a, i);
  if (io_is_missing(a, i)) return default_value;
  return double_of(a, i);
}

// No buffer size is passed: a caller's buffer needs room for the smaller of indicator and column
// width, plus the NUL. text_room computes that bound.
char* io_get_char(Input_Adapter* a, int i, char* buffer, ZRPool* pool) {
  check_index(a, i);
  if (a->column_types_cd[i] != IO_COLUMN_TYPE_CD_CHAR) {
    base_assert(0, "this->column_types_cd[i] == IO_COLUMN_TYPE_CD_CHAR", __FILE__, __LINE__,
                nullptr);
  }
  if (io_is_missing(a, i)) return nullptr;
  // At least 1 here, since io_is_missing has already turned away smaller indicators.
  int len = indicator_of(a, i);
  if (len > a->column_widths[i]) len = a->column_widths[i];
  // A value longer than its column comes cut to the width: a character cut short there is left
  // out.
  const char* cell = row_of(a) + a->column_offsets[i];
  len = static_cast<int>(base_text_fit(cell, static_cast<size_t>(len)));
  if (buffer == nullptr) {
    const uint64_t size = static_cast<uint64_t>(len) + 1;
    buffer = static_cast<char*>(pool != nullptr
                                    ? base_pool_malloc(pool, size, __FILE__, __LINE__, "len+1")
                                    : base_malloc(size, __FILE__, __LINE__, "len+1"));
  }
  int n = 0;
  // An embedded NUL ends the text early, even when the indicator counts bytes after it.
  while (n < len && cell[n] != '\0') {
    buffer[n] = cell[n];
    ++n;
  }
  buffer[n] = '\0';
  // Trimming works in place on the copy and needs the NUL written first; the row's own cell keeps
  // its trailing blanks.
  base_trim_right(buffer);
  return buffer;
}

// The names are copied, cut to 255 bytes, because upper-casing changes them in place. A bad index
// or a null name prints as empty text, and current_row 0 is shown as Row 1.
void io_report_exception(Input_Adapter* a, int i, void*) {
  char table[256];
  char column[256];
  std::snprintf(table, sizeof table, "%s", a->table_name != nullptr ? a->table_name : "");
  std::snprintf(
      column, sizeof column, "%s",
      i >= 0 && i < a->num_columns && a->column_names[i] != nullptr ? a->column_names[i] : "");
  base_to_upper(table);
  base_to_upper(column);
  base_log("ERROR", "An unknown exception occurred when loading Table %s, Row %d, Column %s.",
           table, a->current_row + 1, column);
}

}  // extern "C"

namespace {

// The bytes io_get_char writes of the current row's value: its length as its indicator tells,
// never more than the column's width, and the terminator. A column declared without a width
// is as wide as the widest text, which most values are far from.
uint64_t text_room(const Input_Adapter* a, int column) {
  check_index(a, column);
  // Indicator 5 in a column of width 32767 gives 6 bytes. An indicator of 0 or less gives 1 byte,
  // which io_get_char leaves untouched as it returns null.
  const int16_t ind = indicator_of(a, column);
  const int32_t width = a->column_widths[column];
  return static_cast<uint64_t>(ind > 0 ? (ind < width ? ind : width) : 0) + 1;
}

}  // namespace

// Members are initialised in the order the class declares them, and each uses the one before:
// size_, then buffer_, then text_. Reordering the declarations would read unset values.
Column_Text::Column_Text(Input_Adapter* a, int column)
    : size_(text_room(a, column)),
      buffer_(static_cast<char*>(base_malloc(size_, __FILE__, __LINE__, "len+1"))),
      text_(io_get_char(a, column, buffer_, nullptr)) {}

Column_Text::~Column_Text() {
  // Frees buffer_ and not text_, which is null for a missing value although the buffer was
  // allocated. size_ is kept to hand back the size that was allocated.
  base_free(buffer_, size_, __FILE__, __LINE__);
}
