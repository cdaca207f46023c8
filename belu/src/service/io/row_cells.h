// Raw cells of an input reader's current row: values at their column offsets and the 2-byte
// null indicators after the data, for the typed getters of the engine and of the tests.
#ifndef BELU_SERVICE_IO_ROW_CELLS_H
#define BELU_SERVICE_IO_ROW_CELLS_H

#include <climits>
#include <cstdint>
#include <cstring>

#include "service/io/input_adapter.h"

namespace row_cells {

inline const char* row_of(const Input_Adapter* a) {
  return a->current_buffer + static_cast<int64_t>(a->current_row) * a->record_size;
}

inline int16_t indicator_of(const Input_Adapter* a, int i) {
  int16_t v;
  std::memcpy(&v, row_of(a) + a->data_size + 2 * i, sizeof v);
  return v;
}

inline double double_of(const Input_Adapter* a, int i) {
  double v;
  std::memcpy(&v, row_of(a) + a->column_offsets[i], sizeof v);
  return v;
}

inline int int_of(const Input_Adapter* a, int i) {
  int32_t v;  // the low four bytes of the stored 8-byte integer
  std::memcpy(&v, row_of(a) + a->column_offsets[i], sizeof v);
  return v;
}

// Null, or one of the 28 missing-value codes of the native tables.
inline bool missing_indicator(int16_t ind) {
  return ind == -1 || (ind >= -89 && ind <= -62);
}

inline bool fits_int(double d) {
  return d > -2147483649.0 && d < 2147483648.0;
}

// Truncation toward zero; a value beyond the int range (or not a number) gives INT_MIN, as
// the processor's own conversion does.
inline int truncate_to_int(double d) {
  return fits_int(d) ? static_cast<int>(d) : INT_MIN;
}

}  // namespace row_cells

#endif
