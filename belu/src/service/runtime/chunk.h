// Chunks of a command's instance list, and the token lists of the task manager.
#ifndef BELU_SERVICE_RUNTIME_CHUNK_H
#define BELU_SERVICE_RUNTIME_CHUNK_H

#include <cstdint>

#include "base/array_list.h"
#include "base/hash_map.h"

struct Command;
struct Instance_Write_Locks;

// At most max_num_instances consecutive entries of the instance list, loaded and optimised in
// a pool of their own.
struct Chunk {
  int32_t id;  // 1 for the first chunk of the command
  // Multi_Instance by the position in the instance list of the entry that opened it; walk them
  // with chunk_for_each_group, in list order, not in the map's own.
  Hash_Map multi_instances;
};

// Consecutive entries of one chunk that share a data path: one table read serves them all.
struct Multi_Instance {
  Array_List_Struct instances;  // Belu_Instance pointers, in instance-list order
  char* path;
  Instance_Write_Locks* write_locks;  // set by the load graph before any task runs
};

extern "C" {

// Fills the command's chunk_list from its instance list; instances_by_id must be filled.
void utility_build_chunks(Command* cmd);

// Tokens of text split at delimiter outside single quotes (a delimiter as the last character
// is ignored; blanks are trimmed; empty tokens count). 0 for NULL or empty text.
int utility_count_tokens(const char* text, char delimiter);
// The tokens as integers, in a new array of count elements from the thread's pool; NULL for
// NULL text or a count below 1.
int* utility_split_int_tokens(const char* text, char delimiter, int count);
}

// Calls fn for each Multi_Instance of the chunk in the order of the instance list, so that what
// the groups load and write (a shared path's rows, its status rows) follows that order. The
// map's own order is its buckets'; its keys are list positions, so the walk counts up from the
// smallest until it has met every group, at most the chunk's entries.
template <typename F>
void chunk_for_each_group(Chunk* chunk, F&& fn) {
  Hash_Map& map = chunk->multi_instances;
  Hash_Map_Key first = UINT64_MAX;
  for (Hash_Map_Iterator it = hash_map_iterator(map.buckets, map.bucket_count); it.has_next;) {
    const Hash_Map_Entry* entry = it.next(&it);
    if (entry == nullptr) break;
    if (entry->key < first) first = entry->key;
  }
  int32_t met = 0;
  for (Hash_Map_Key position = first; met < map.count; ++position) {
    void* group = hash_map_record_get(&map, position);
    if (group == nullptr) continue;
    met += 1;
    fn(static_cast<Multi_Instance*>(group));
  }
}

#endif
