// The growable array of the engine, holding its elements by value or by pointer.
//
// The functions take a list's fields one by one (the addresses of data, size and capacity,
// the values of the rest), so that the same code serves lists embedded in any record.
// An element reference is the address of the element's bytes for a by-value list and the
// stored pointer itself for a by-pointer list.
#ifndef BELU_BASE_ARRAY_LIST_H
#define BELU_BASE_ARRAY_LIST_H

#include <zr/zr.h>

#include <cstdint>

struct Array_List_Struct {
  void* data;
  int32_t size;
  int32_t capacity;
  int32_t by_value;
  uint64_t type_size;
  ZRPool* pool;
};

// A snapshot of a list for one pass over it; it does not see later insertions and must not
// outlive a growth of the list.
struct Array_List_Iterator {
  int32_t has_next;
  void* (*next)(Array_List_Iterator* iterator);
  void* data;
  int32_t size;
  int32_t capacity;
  int32_t type_size;
  int32_t by_value;
  ZRPool* pool;
  int32_t index;
};

extern "C" {

// *capacity holds the wanted capacity (0 becomes 1, written back).
void init_array_list(void** data, int32_t* size, int32_t* capacity, uint64_t type_size,
                     int32_t by_value, ZRPool* pool, const char* file, int line);
void free_array_list(void** data, int32_t* size, int32_t* capacity, uint64_t type_size,
                     ZRPool* pool);
// Inserts before position; a position below 0 or at or beyond size appends.
void insert_array_list(void** data, int32_t* size, int32_t* capacity, void* element,
                       int32_t position, uint64_t type_size, int32_t by_value, ZRPool* pool,
                       const char* file, int line);
// Removes the last element equal to element (bytes, or pointer value); none: no change.
void remove_array_list(void** data, int32_t* size, void* element, uint64_t type_size,
                       int32_t by_value);
void remove_at_array_list(void** data, int32_t* size, int32_t pos, uint64_t type_size,
                          int32_t by_value);
void trim_array_list(void** data, int32_t* size, int32_t* capacity, uint64_t type_size,
                     int32_t by_value, ZRPool* pool, const char* file, int line);
// No bounds checks below: callers keep indexes under size.
void swap_array_list(void* data, int32_t i, int32_t j, uint64_t type_size, int32_t by_value);
void* get_element_array_list(void* data, int32_t index, uint64_t type_size, int32_t by_value);
void set_element_array_list(void* data, void* element, int32_t index, uint64_t type_size,
                            int32_t by_value);
Array_List_Iterator iterator_array_list(void* data, int32_t size, int32_t capacity,
                                        uint64_t type_size, int32_t by_value, ZRPool* pool);
void* next_iterator_array_list(Array_List_Iterator* iterator);
}

#endif
