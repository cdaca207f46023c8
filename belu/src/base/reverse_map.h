// Joins external integer ids to dense indexes 0, 1, 2, ... in both directions. A map built
// from a known set of ids picks the cheapest form for their spread: an array indexed by the
// id, an array indexed by the id less an offset, or a hash map. A map filled one id at a
// time is always a hash map. There is no free: the blocks go with the thread's pool.
#ifndef BELU_BASE_REVERSE_MAP_H
#define BELU_BASE_REVERSE_MAP_H

#include <cstdint>

#include "base/hash_map.h"

struct REVERSE_MAP_ELEM {
  int32_t index;
};

struct REVERSE_MAP {
  int32_t is_array;
  int32_t max_value;  // array forms: also the number of slots of index_array
  int32_t min_value;
  int32_t offset;
  int32_t* index_array;  // slot id - offset - 1: the id's index, or -1
  int32_t max_keys;
  Hash_Map map;  // hash form: id -> REVERSE_MAP_ELEM
  int32_t num_keys;
  int32_t key_alloc_size;
  int32_t* keys;  // the id of each index (less offset in the array forms)
};

extern "C" {

// Sorts ids in place and maps each id to its position in ascending order (a repeated id to
// its later position). NULL ids give NULL; no ids give an empty map.
REVERSE_MAP* reverse_map_create_from_array(int32_t* ids, int32_t n);
// An empty hash-form map with room for max_size ids before its key array grows.
REVERSE_MAP* reverse_map_create(int32_t max_size);
// Gives id the next index; returns the new number of ids.
int32_t reverse_map_add(REVERSE_MAP* map, int32_t id);
// The id's index, or -1 when the id is not in the map.
int32_t reverse_map_get_index(int32_t id, REVERSE_MAP* map);
// The id of index (no bounds check: index < max_keys).
int32_t reverse_map_get_key(int32_t index, REVERSE_MAP* map);
void reverse_map_quicksort(int32_t* ids, int32_t first, int32_t last);
}

#endif
