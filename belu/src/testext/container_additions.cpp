// What the test extension adds to the engine's containers: clearing, searching and de-duplicating
// array lists, removing one key from a hash map and clearing one, three linked list operations ...
#include "testext/container_additions.h"

#include <cstring>

#include "base/exception.h"
#include "base/linked_list.h"
#include "base/memory.h"
#include "base/thread_context.h"

namespace {

// The value every key of the temporary map of distinct_array_list carries.
const char kDistinctValue[] = "val";

// Releases the keys through key_fn when one is given, then the entries; the values are left alone.
void free_entry_chain(Hash_Map_Entry* e, ZRPool* pool, Hash_Map_Key_Fn key_fn) {
  while (e != nullptr) {
    // Read before the entry is freed, as the link lives inside it.
    Hash_Map_Entry* next = e->next;
    if (key_fn != nullptr) key_fn(pool, e->key);
    base_pool_free(pool, e, sizeof(Hash_Map_Entry), __FILE__, __LINE__);
    e = next;
  }
}

}  // namespace

extern "C" {

void clear_array_list(void* data, int32_t* size, int32_t capacity, uint64_t type_size) {
  // Clears the whole capacity, not just the used part. Elements held by pointer are forgotten, not
  // freed. The product is formed in 64 bits so that large lists do not overflow.
  std::memset(data, 0, static_cast<uint64_t>(capacity) * type_size);
  *size = 0;
}

int32_t find_array_list(void** data, int32_t* size, void* element, uint64_t type_size,
                        int32_t by_value) {
  // Runs from the end, so the last match wins: searching {7, 3, 7} for 7 gives 2. An empty list
  // gives -1.
  for (int32_t i = *size - 1; i >= 0; --i) {
    void* e = get_element_array_list(*data, i, type_size, by_value);
    // Values are compared byte by byte, padding included; pointers match by address, not by what
    // they point to.
    if (by_value ? std::memcmp(e, element, type_size) == 0 : e == element) return i;
  }
  return -1;
}

void distinct_array_list(void** data, int32_t* size, int32_t* capacity, uint64_t type_size,
                         int32_t by_value) {
  (void)capacity;  // the storage stays as it is
  // The elements become keys of a temporary map, which drops repeats, and the keys are then
  // written back over the front of the list.
  Hash_Map map{};
  map.pool = base_get_pool();
  map.bucket_count = *size;
  hash_map_init(&map.buckets, &map.count, &map.bucket_count, map.pool, __FILE__, __LINE__);
  for (int32_t i = 0; i < *size; ++i) {
    void* e = get_element_array_list(*data, i, type_size, by_value);
    Hash_Map_Key key = 0;
    if (by_value) {
      base_assert(type_size == sizeof(int32_t) ? 1 : 0, "sizeof(int) == type_size", __FILE__,
                  __LINE__, "Only supported value types for distinct: int");
      int32_t value = 0;
      std::memcpy(&value, e, sizeof value);
      // Widened with its sign, so that -1 is still -1 when the key is narrowed again below.
      key = static_cast<Hash_Map_Key>(static_cast<int64_t>(value));
    } else {
      key = static_cast<Hash_Map_Key>(reinterpret_cast<uintptr_t>(e));
    }
    hash_map_put(&map.buckets, &map.count, &map.bucket_count, key,
                 const_cast<char*>(kDistinctValue), hash_map_int_hash, hash_map_int_equal, map.pool,
                 nullptr, __FILE__, __LINE__);
  }
  // Without repeats the list keeps its order. Otherwise the order becomes that of the map: {5, 2,
  // 5} ends with size 2, holding 5 and 2 in either order, and the third slot keeps its old
  // content.
  if (map.count < *size) {
    int32_t i = 0;
    Hash_Map_Iterator it = hash_map_iterator(map.buckets, map.bucket_count);
    while (it.has_next) {
      Hash_Map_Entry* entry = it.next(&it);
      if (by_value) {
        auto value = static_cast<int32_t>(static_cast<int64_t>(entry->key));
        set_element_array_list(*data, &value, i, type_size, by_value);
      } else {
        set_element_array_list(*data, reinterpret_cast<void*>(static_cast<uintptr_t>(entry->key)),
                               i, type_size, by_value);
      }
      ++i;
    }
    base_assert(i < *size ? 1 : 0, "i < *size", __FILE__, __LINE__, nullptr);
    *size = i;
  }
  // No key function is passed, because the keys are plain numbers or addresses that the map does
  // not own.
  hash_map_free(&map.buckets, &map.count, &map.bucket_count, map.pool, nullptr);
}

// Unlinks the entry and frees it, with its key if key_fn is given. The value is not freed, so a
// caller that owns it must fetch it first.
int32_t hash_map_remove_custom(Hash_Map_Entry*** buckets, int32_t* count, int32_t* bucket_count,
                               Hash_Map_Key key, Hash_Map_Hash_Fn hash_fn,
                               Hash_Map_Equal_Fn equal_fn, ZRPool* pool, Hash_Map_Key_Fn key_fn) {
  const uint32_t h = hash_map_mix(hash_fn(key));
  // The mask picks a bucket correctly when the bucket count is a power of two: with 16 buckets,
  // hash 37 lands in 37 & 15 = 5. link points at the pointer leading to e, so the first entry
  // needs no special case.
  Hash_Map_Entry** link = &(*buckets)[h & static_cast<uint32_t>(*bucket_count - 1)];
  for (Hash_Map_Entry* e = *link; e != nullptr; link = &e->next, e = e->next) {
    // Comparing the stored hashes first spares most calls of equal_fn.
    if (e->hash == h && equal_fn(key, e->key)) {
      *link = e->next;
      if (key_fn != nullptr) key_fn(pool, e->key);
      base_pool_free(pool, e, sizeof(Hash_Map_Entry), __FILE__, __LINE__);
      *count -= 1;
      return 1;
    }
  }
  return 0;
}

void hash_map_clear_custom(Hash_Map_Entry*** buckets, int32_t* count, int32_t* bucket_count,
                           ZRPool* pool, Hash_Map_Key_Fn key_fn) {
  // The bucket array itself stays allocated, ready for new entries.
  for (int32_t b = 0; b < *bucket_count; ++b) {
    free_entry_chain((*buckets)[b], pool, key_fn);
    (*buckets)[b] = nullptr;
  }
  *count = 0;
}

void* linked_list_get(void* head, int32_t n) {
  auto* node = static_cast<Linked_List_Node*>(head);
  // Counts from 0 and stops at the end, so an n past the last node gives null; n of 0 or less
  // gives the head.
  for (int32_t i = 0; i < n && node != nullptr; ++i) node = node->next;
  return node;
}

void linked_list_prepend(void** head, void** tail, void* node) {
  if (*head == nullptr) {
    BASE_ASSERT(*tail == NULL);
    linked_list_append(head, tail, node);  // a list of one node either way
    return;
  }
  auto* n = static_cast<Linked_List_Node*>(node);
  auto* first = static_cast<Linked_List_Node*>(*head);
  // The old first node is linked back before head moves. The tail stays valid, since the list was
  // not empty.
  first->prev = n;
  n->next = first;
  n->prev = nullptr;
  *head = n;
}

int32_t linked_list_length(void* head) {
  int32_t n = 0;
  for (auto* node = static_cast<Linked_List_Node*>(head); node != nullptr; node = node->next) ++n;
  return n;
}

REVERSE_MAP* reverse_map_create_from_list(Array_List_Struct* list) {
  if (list == nullptr) return nullptr;
  BASE_ASSERT(list->by_value && list->type_size == sizeof(int32_t));
  if (list->size <= 0) {
    int32_t none = 0;
    // The address of a local keeps the array argument non-null for an empty list.
    return reverse_map_create_from_array(&none, 0);
  }
  const uint64_t bytes = sizeof(int32_t) * static_cast<uint64_t>(list->size);
  auto* ids = static_cast<int32_t*>(base_malloc(bytes, __FILE__, __LINE__, "sizeof(int) * size"));
  // The map is built from a copy that is freed right afterwards, so it must not hold on to ids.
  std::memcpy(ids, list->data, bytes);
  REVERSE_MAP* map = reverse_map_create_from_array(ids, list->size);
  base_free(ids, bytes, __FILE__, __LINE__);
  return map;
}

void reverse_map_destroy(REVERSE_MAP* map) {
  if (map == nullptr) return;
  if (map->is_array) {
    base_free(map->index_array, sizeof(int32_t) * static_cast<uint64_t>(map->max_value), __FILE__,
              __LINE__);
  } else if (map->map.buckets != nullptr) {
    // Each entry's value is the REVERSE_MAP_ELEM that holds an index.
    Hash_Map_Iterator it = hash_map_iterator(map->map.buckets, map->map.bucket_count);
    // The values are freed while the entries still exist, because the iterator walks through them;
    // hash_map_free then releases the entries.
    while (it.has_next) {
      base_free(it.next(&it)->value, sizeof(REVERSE_MAP_ELEM), __FILE__, __LINE__);
    }
    hash_map_free(&map->map.buckets, &map->map.count, &map->map.bucket_count, map->map.pool,
                  nullptr);
  }
  if (map->keys != nullptr) {
    // A map grown by reverse_map_add allocated key_alloc_size keys, one built whole max_keys.
    const int32_t allocated = map->key_alloc_size > 0 ? map->key_alloc_size : map->max_keys;
    // The size passed has to match the allocation, hence the choice above.
    base_free(map->keys, sizeof(int32_t) * static_cast<uint64_t>(allocated), __FILE__, __LINE__);
  }
  // Comes last, since the sizes and pointers used above are read from the record.
  base_free(map, sizeof(REVERSE_MAP), __FILE__, __LINE__);
}
}
