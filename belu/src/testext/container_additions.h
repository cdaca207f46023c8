// What the test extension adds to the engine's containers: clearing, searching and
// de-duplicating array lists, removing one key from a hash map and clearing one, three linked
// list operations, and building a reverse map from a list and destroying one. Like the
// containers themselves they take an embedded container as the addresses of its fields.
#ifndef BELU_TESTEXT_CONTAINER_ADDITIONS_H
#define BELU_TESTEXT_CONTAINER_ADDITIONS_H

#include <zr/zr.h>

#include <cstdint>

#include "base/array_list.h"
#include "base/hash_map.h"
#include "base/reverse_map.h"

extern "C" {

// Zeroes the whole storage (capacity elements) and empties the list; the storage stays.
void clear_array_list(void* data, int32_t* size, int32_t capacity, uint64_t type_size);
// Index of the last element equal to element (its bytes in a by-value list, the pointer value
// in a by-pointer list), or -1.
int32_t find_array_list(void** data, int32_t* size, void* element, uint64_t type_size,
                        int32_t by_value);
// Keeps one copy of each value (pointers, or ints: by-value lists of other element sizes fail
// a check). A list without repeats keeps its order; otherwise the distinct values come in the
// iteration order of a hash map of them.
void distinct_array_list(void** data, int32_t* size, int32_t* capacity, uint64_t type_size,
                         int32_t by_value);

// Removes key's entry (key_fn, when given, gets its key; the value stays the caller's):
// 1 when removed, 0 when absent.
int32_t hash_map_remove_custom(Hash_Map_Entry*** buckets, int32_t* count, int32_t* bucket_count,
                               Hash_Map_Key key, Hash_Map_Hash_Fn hash_fn,
                               Hash_Map_Equal_Fn equal_fn, ZRPool* pool, Hash_Map_Key_Fn key_fn);
// Frees every entry (key_fn, when given, gets each key); the buckets stay and the map is
// usable, empty.
void hash_map_clear_custom(Hash_Map_Entry*** buckets, int32_t* count, int32_t* bucket_count,
                           ZRPool* pool, Hash_Map_Key_Fn key_fn);

// The n-th node from the head (n <= 0: the head), or NULL when the list is shorter.
void* linked_list_get(void* head, int32_t n);
void linked_list_prepend(void** head, void** tail, void* node);
int32_t linked_list_length(void* head);

// A map of the ids of a by-value int list (which stays as it is): index i is the i-th
// smallest id. NULL for a NULL list; an empty list gives an empty map.
REVERSE_MAP* reverse_map_create_from_list(Array_List_Struct* list);
// Frees the map and everything it allocated; NULL does nothing.
void reverse_map_destroy(REVERSE_MAP* map);
}

#endif
