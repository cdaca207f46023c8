// Array lists kept in ascending order of a key, and lookups by key: the last element whose
// key is not above a given one, and the element whose half-open day period holds a day.
//
// The key callback receives an element reference as get_element_array_list gives it (the
// element's address in a by-value list, the stored pointer in a by-pointer list) and returns
// its key; the compare callback orders two keys (negative, 0 or positive).
#ifndef BELU_TESTEXT_PERIOD_ARRAY_H
#define BELU_TESTEXT_PERIOD_ARRAY_H

#include <zr/zr.h>

#include <cstdint>

#include "base/ordered_array.h"

typedef void* (*Ordered_Key_Fn)(void* element);

// The leading fields of a period element: the days [start_dt, end_dt).
struct Period_Element {
  int32_t start_dt;
  int32_t end_dt;
};

extern "C" {

// Inserts element before every element whose key equals or exceeds its own (among equal keys
// the newest comes first).
void insert_ordered_array(void** data, int32_t* size, int32_t* capacity, void* element,
                          uint64_t type_size, int32_t by_value, Sort_Elem_Fn compare_fn,
                          Ordered_Key_Fn key_fn, ZRPool* pool, const char* file, int line);
// The last element whose key is not greater than key, or NULL.
void* find_floor_ordered_array(void** data, int32_t* size, uint64_t type_size, int32_t by_value,
                               Sort_Elem_Fn compare_fn, Ordered_Key_Fn key_fn, void* key);
// The period element whose period holds day, or NULL. The key handed to the callbacks is the
// address of day.
void* find_period_array(void** data, int32_t* size, uint64_t type_size, int32_t by_value,
                        Sort_Elem_Fn compare_fn, Ordered_Key_Fn key_fn, int32_t day);
}

#endif
