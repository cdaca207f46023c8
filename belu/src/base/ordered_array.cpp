// In-place quicksort of an array list with a caller's comparison.
#include "base/ordered_array.h"

#include <cstring>

#include "base/array_list.h"
#include "base/exception.h"

namespace {

// The element reference of slot i, as get_element_array_list gives it; kept here so that the
// partition loop does not pay a call per element.
inline void* element(void* array, int32_t i, uint64_t type_size, int32_t by_val) {
  if (by_val) return static_cast<char*>(array) + static_cast<uint64_t>(i) * type_size;
  return static_cast<void**>(array)[i];
}

}  // namespace

extern "C" {

void sort_range_ordered_array(void* array, int32_t first, int32_t last, uint64_t type_size,
                              int32_t by_val, Sort_Elem_Fn sort_elem_fn) {
  if (by_val) BASE_ASSERT(type_size <= 1024);
  char pivot_buffer[1024];
  while (first < last) {
    int32_t pivot_pos = (first + last) / 2;
    void* pivot;
    if (by_val) {
      std::memcpy(pivot_buffer, get_element_array_list(array, pivot_pos, type_size, by_val),
                  type_size);
      pivot = pivot_buffer;
    } else {
      pivot = get_element_array_list(array, pivot_pos, type_size, by_val);
    }

    int32_t i = first;
    int32_t j = last;
    while (i <= j) {
      while (i <= j && sort_elem_fn(element(array, i, type_size, by_val), pivot) <= 0) {
        ++i;
      }
      if (i > j) break;
      while (j >= i && sort_elem_fn(element(array, j, type_size, by_val), pivot) > 0) {
        --j;
      }
      if (j < i) break;
      swap_array_list(array, i, j, type_size, by_val);
      if (pivot_pos == j) pivot_pos = i;
      ++i;
      --j;
    }
    // Only a comparison that puts the pivot after itself can leave j below the range; the
    // pivot store below would then write outside the list.
    BASE_ASSERT_MSG(j >= first, "sort_elem_fn puts an element after itself");

    // The pivot goes to its final slot j.
    if (pivot_pos != j) {
      set_element_array_list(array, get_element_array_list(array, j, type_size, by_val), pivot_pos,
                             type_size, by_val);
    }
    set_element_array_list(array, pivot, j, type_size, by_val);

    // Recurse on the smaller side so the stack stays logarithmic.
    if (last - i > j - 1 - first) {
      sort_range_ordered_array(array, first, j - 1, type_size, by_val, sort_elem_fn);
      first = i;
    } else {
      sort_range_ordered_array(array, i, last, type_size, by_val, sort_elem_fn);
      last = j - 1;
    }
  }
}

void sort_ordered_array(void** array, int32_t* size, uint64_t type_size, int32_t by_val,
                        Sort_Elem_Fn sort_elem_fn) {
  if (*size < 2) return;
  if (by_val) BASE_ASSERT(type_size <= 1024);
  sort_range_ordered_array(*array, 0, *size - 1, type_size, by_val, sort_elem_fn);
  for (int32_t i = 1; i < *size; ++i) {
    int ordered = sort_elem_fn(get_element_array_list((char*)*array, i - 1, type_size, by_val),
                               get_element_array_list((char*)*array, i, type_size, by_val)) <= 0;
    base_assert(ordered,
                "sort_elem_fn( get_element_array_list((char*)*array, i-1, type_size, by_val), "
                "get_element_array_list((char*)*array, i, type_size, by_val) ) <= 0",
                __FILE__, __LINE__, nullptr);
  }
}
}
