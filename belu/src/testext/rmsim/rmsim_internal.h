// What the simulator's sources share: checks, control keys, and the two- and three-dimensional
// tables (one row-major element block plus row pointers, so a whole table can be cleared or
// copied through its first row).
#ifndef BELU_TESTEXT_RMSIM_RMSIM_INTERNAL_H
#define BELU_TESTEXT_RMSIM_RMSIM_INTERNAL_H

#include <cstdint>

#include "base/memory.h"
#include "testext/rmsim/rmsim.h"

namespace rmsim_internal {

// Fails the unit of work unless a x b x c cells (each >= 0) stay below 2^31.
void check_table_size(int64_t a, int64_t b, int64_t c);
// The explicit-control key of a product, night and length of stay (caller frees it).
char* control_key(int32_t product, int32_t service_period, int32_t service_length);
// Fails the unit of work unless the arrival's product and stay lie in the simulator.
void check_arrival(const Rmsim* sim, const Rmsim_Demand_Arrival* e);
Rmsim_Explicit_Control* find_control(Rmsim* sim, int32_t product, int32_t service_period,
                                     int32_t service_length);

}  // namespace rmsim_internal

// Zero-filled [rows][cols]; the caller has checked the size. The pointer arrays have at
// least one slot, so the element block is found through them even for an empty table.
template <typename T>
T** rmsim_table2(int32_t rows, int32_t cols) {
  const uint64_t n = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols);
  const uint64_t slots = rows > 0 ? static_cast<uint64_t>(rows) : 1;
  T* cells = static_cast<T*>(base_malloc(sizeof(T) * n, __FILE__, __LINE__, "table cells"));
  T** row = static_cast<T**>(base_malloc(sizeof(T*) * slots, __FILE__, __LINE__, "table rows"));
  row[0] = cells;
  for (int32_t i = 1; i < rows; ++i) row[i] = cells + static_cast<uint64_t>(i) * cols;
  return row;
}

template <typename T>
void rmsim_free_table2(T** table, int32_t rows, int32_t cols) {
  if (table == nullptr) return;
  const uint64_t n = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols);
  const uint64_t slots = rows > 0 ? static_cast<uint64_t>(rows) : 1;
  base_free(table[0], sizeof(T) * n, __FILE__, __LINE__);
  base_free(table, sizeof(T*) * slots, __FILE__, __LINE__);
}

// [a][b][c], every cell set to fill.
template <typename T>
T*** rmsim_table3(int32_t a, int32_t b, int32_t c, T fill) {
  const uint64_t ab = static_cast<uint64_t>(a) * static_cast<uint64_t>(b);
  const uint64_t n = ab * static_cast<uint64_t>(c);
  const uint64_t second_slots = ab > 0 ? ab : 1;
  const uint64_t first_slots = a > 0 ? static_cast<uint64_t>(a) : 1;
  T* cells = static_cast<T*>(base_malloc(sizeof(T) * n, __FILE__, __LINE__, "table cells"));
  for (uint64_t i = 0; i < n; ++i) cells[i] = fill;
  T** second =
      static_cast<T**>(base_malloc(sizeof(T*) * second_slots, __FILE__, __LINE__, "table rows"));
  second[0] = cells;
  for (uint64_t i = 1; i < ab; ++i) second[i] = cells + i * static_cast<uint64_t>(c);
  T*** first =
      static_cast<T***>(base_malloc(sizeof(T**) * first_slots, __FILE__, __LINE__, "table planes"));
  first[0] = second;
  for (int32_t i = 1; i < a; ++i) first[i] = second + static_cast<uint64_t>(i) * b;
  return first;
}

template <typename T>
void rmsim_free_table3(T*** table, int32_t a, int32_t b, int32_t c) {
  if (table == nullptr) return;
  const uint64_t ab = static_cast<uint64_t>(a) * static_cast<uint64_t>(b);
  const uint64_t n = ab * static_cast<uint64_t>(c);
  const uint64_t second_slots = ab > 0 ? ab : 1;
  const uint64_t first_slots = a > 0 ? static_cast<uint64_t>(a) : 1;
  base_free(table[0][0], sizeof(T) * n, __FILE__, __LINE__);
  base_free(table[0], sizeof(T*) * second_slots, __FILE__, __LINE__);
  base_free(table, sizeof(T**) * first_slots, __FILE__, __LINE__);
}

#endif
