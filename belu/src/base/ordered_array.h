// In-place quicksort of an array list with a caller's comparison. The sort is not stable;
// equal elements may change their relative order, and callers' outputs follow this exact
// order, so it is not interchangeable with another sort.
#ifndef BELU_BASE_ORDERED_ARRAY_H
#define BELU_BASE_ORDERED_ARRAY_H

#include <cstdint>

extern "C" {

// Greater than 0 when a sorts after b, 0 or less otherwise (element references).
typedef int32_t (*Sort_Elem_Fn)(void* a, void* b);

// Sorts slots 0 to size-1 ascending, then checks every adjacent pair.
void sort_ordered_array(void** array, int32_t* size, uint64_t type_size, int32_t by_val,
                        Sort_Elem_Fn sort_elem_fn);
// Sorts slots first to last inclusive.
void sort_range_ordered_array(void* array, int32_t first, int32_t last, uint64_t type_size,
                              int32_t by_val, Sort_Elem_Fn sort_elem_fn);
}

#endif
