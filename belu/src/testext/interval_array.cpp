// Ordered array lists whose elements begin with a pointer to their Interval, looked up by day (the
// lists are kept with insert_ordered_array and interval_array_key).
#include "testext/interval_array.h"

#include "base/exception.h"

extern "C" {

void* interval_array_key(void* element) {
  return static_cast<Interval_Element*>(element)->interval;
}

void* find_interval_array(void** data, int32_t* size, uint64_t type_size, int32_t by_value,
                          Sort_Elem_Fn compare_fn, Ordered_Key_Fn key_fn, int32_t day) {
  auto* e = static_cast<Interval_Element*>(
      find_floor_ordered_array(data, size, type_size, by_value, compare_fn, key_fn, &day));
  if (e == nullptr) return nullptr;
  // Fails only for a list out of the callbacks' order.
  base_assert(e->interval->start_dt <= day ? 1 : 0, "e->interval->start_dt <= dt", __FILE__,
              __LINE__, nullptr);
  return day < e->interval->end_dt ? e : nullptr;
}
}
