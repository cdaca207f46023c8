// Integer getters over the reader's current row.
#include "testext/column_getters.h"

#include <climits>
#include <cstring>

#include "base/exception.h"
#include "service/io/row_cells.h"

namespace {

using namespace row_cells;

// Null, or one of the 28 missing-value codes of the native tables.
inline bool is_missing(const Input_Adapter* a, int i) {
  return missing_indicator(indicator_of(a, i));
}

// Callers have no return after this call, so base_assert must not come back when given 0; if it
// did, behaviour would be undefined.
[[noreturn]] void fail_type() {
  base_assert(0, "FALSE", __FILE__, __LINE__, "Error: invalid column type\n");
  __builtin_unreachable();
}

}  // namespace

extern "C" {

int io_get_int_default(Input_Adapter* a, int i, int default_value) {
  if (!(i >= 0 && i < a->num_columns)) {
    base_assert(0, "i >= 0 && i < this->num_columns", __FILE__, __LINE__, nullptr);
  }
  const int type = a->column_types_cd[i];
  // The type is tested before the cell, so a text column is refused even where its cell is
  // missing.
  if (type != IO_COLUMN_TYPE_CD_INT && type != IO_COLUMN_TYPE_CD_DOUBLE &&
      type != IO_COLUMN_TYPE_CD_DATE && type != IO_COLUMN_TYPE_CD_DTTM) {
    fail_type();
  }
  // Must come before the conversion, or a missing-value code would be truncated like ordinary
  // data.
  if (is_missing(a, i)) return default_value;
  if (type == IO_COLUMN_TYPE_CD_INT) return int_of(a, i);
  return truncate_to_int(double_of(a, i));
}

int io_get_int_exact(Input_Adapter* a, int i, int default_value, Io_Report_Fn report,
                     void* argument, int* value) {
  if (!(i >= 0 && i < a->num_columns && value != nullptr)) {
    base_assert(0, "i >= 0 && i < this->num_columns && value", __FILE__, __LINE__, nullptr);
  }
  switch (a->column_types_cd[i]) {
    case IO_COLUMN_TYPE_CD_INT:
      *value = is_missing(a, i) ? default_value : int_of(a, i);
      return 0;
    // A missing date does not yield default_value here, unlike in io_get_int_default.
    case IO_COLUMN_TYPE_CD_DATE:
      // A date is a whole day count by construction; a missing one truncates to INT_MIN.
      *value = truncate_to_int(double_of(a, i));
      return 0;
    case IO_COLUMN_TYPE_CD_DOUBLE:
    case IO_COLUMN_TYPE_CD_DTTM: {
      if (is_missing(a, i)) {
        *value = default_value;
        return 0;
      }
      const double d = double_of(a, i);
      // The range test comes first because converting an out-of-range double to int is undefined.
      // 3.0 survives the round trip and is stored; 3.5 comes back as 3.0 and is reported.
      if (fits_int(d) && static_cast<double>(static_cast<int>(d)) == d) {
        *value = static_cast<int>(d);
        return 0;
      }
      (report != nullptr ? report : io_report_exception)(a, i, argument);
      *value = default_value;
      return 1;
    }
    default:
      fail_type();
  }
}

// Returns string literals, which the caller must not free. Codes outside the five listed share the
// undefined name.
const char* io_column_type_name(int32_t type_code) {
  switch (type_code) {
    case IO_COLUMN_TYPE_CD_INT:
      return "IO_COLUMN_TYPE_CD_INT";
    case IO_COLUMN_TYPE_CD_DOUBLE:
      return "IO_COLUMN_TYPE_CD_DOUBLE";
    case IO_COLUMN_TYPE_CD_DATE:
      return "IO_COLUMN_TYPE_CD_DATE";
    case IO_COLUMN_TYPE_CD_DTTM:
      return "IO_COLUMN_TYPE_CD_DTTM";
    case IO_COLUMN_TYPE_CD_CHAR:
      return "IO_COLUMN_TYPE_CD_CHAR";
    default:
      return "IO_COLUMN_TYPE_CD_UNDEFINED_TYPE";
  }
}

}  // extern "C"
