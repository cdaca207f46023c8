// Array lists kept in ascending order of a key, and lookups by key: the last element whose key is
// not above a given one, and the element whose half-open day period holds a day.
#include "testext/period_array.h"

#include "base/array_list.h"
#include "base/exception.h"

namespace {

// Both searches bisect over keys taken from the elements through key_fn, then settle the index
// with a short linear scan. They depend on the list already being ascending under compare_fn,
// which gets the list's key first and the sought key second. The day lookup builds on the floor
// search and then tests the period's end.
void* key_at(void* data, int32_t index, uint64_t type_size, int32_t by_value,
             Ordered_Key_Fn key_fn) {
  return key_fn(get_element_array_list(data, index, type_size, by_value));
}

}  // namespace

extern "C" {

void insert_ordered_array(void** data, int32_t* size, int32_t* capacity, void* element,
                          uint64_t type_size, int32_t by_value, Sort_Elem_Fn compare_fn,
                          Ordered_Key_Fn key_fn, ZRPool* pool, const char* file, int line) {
  // The bisection leaves lo at the first key not below the new one, so a duplicate goes in front
  // of its equals: 20 into 10, 20, 20, 30 lands at index 1.
  void* key = key_fn(element);
  int32_t lo = 0;
  int32_t hi = *size - 1;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    if (compare_fn(key_at(*data, mid, type_size, by_value, key_fn), key) >= 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  // Stays -1, which appends, when every key is smaller or the list is empty.
  int32_t position = -1;
  for (int32_t i = lo - 1 > 0 ? lo - 1 : 0; i < *size; ++i) {
    if (compare_fn(key_at(*data, i, type_size, by_value, key_fn), key) >= 0) {
      position = i;
      break;
    }
  }
  insert_array_list(data, size, capacity, element, position, type_size, by_value, pool, file, line);
}

void* find_floor_ordered_array(void** data, int32_t* size, uint64_t type_size, int32_t by_value,
                               Sort_Elem_Fn compare_fn, Ordered_Key_Fn key_fn, void* key) {
  int32_t lo = 0;
  int32_t hi = *size - 1;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    if (compare_fn(key_at(*data, mid, type_size, by_value, key_fn), key) <= 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  // Starts one past the floor, capped at the last index, and steps back: for 25 in 10, 20, 20, 30
  // it goes from 3 to 2, the later duplicate. An empty list gives -1.
  int32_t i = *size - 1 < hi + 1 ? *size - 1 : hi + 1;
  while (i >= 0 && compare_fn(key_at(*data, i, type_size, by_value, key_fn), key) > 0) --i;
  if (i < 0) return nullptr;
  return get_element_array_list(*data, i, type_size, by_value);
}

void* find_period_array(void** data, int32_t* size, uint64_t type_size, int32_t by_value,
                        Sort_Elem_Fn compare_fn, Ordered_Key_Fn key_fn, int32_t day) {
  auto* e = static_cast<Period_Element*>(
      find_floor_ordered_array(data, size, type_size, by_value, compare_fn, key_fn, &day));
  if (e == nullptr) return nullptr;
  // Fails only for a list out of the callbacks' order.
  base_assert(e->start_dt <= day ? 1 : 0, "e->start_dt <= dt", __FILE__, __LINE__, nullptr);
  // The end day is excluded, and only the floor element is tested, so an earlier, longer period
  // overlapping it is not found.
  return day < e->end_dt ? e : nullptr;
}
}
