// The engine's associative container: a chained hash table with a power-of-two number of buckets,
// integer or text keys and caller-owned values.
#include "base/hash_map.h"

#include <cstring>

#include "base/exception.h"
#include "base/memory.h"

namespace {

constexpr const char* kLabel = "Hash_Map";

inline const char* key_text(Hash_Map_Key key) {
  return reinterpret_cast<const char*>(static_cast<uintptr_t>(key));
}

inline unsigned char fold(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

uint64_t bucket_bytes(int32_t bucket_count) {
  return static_cast<uint64_t>(bucket_count) * sizeof(Hash_Map_Entry*);
}

Hash_Map_Entry** allocate_buckets(ZRPool* pool, int32_t bucket_count, const char* file, int line) {
  // Pool blocks come zero-filled; the explicit clear keeps the empty chains independent of it.
  auto** buckets = static_cast<Hash_Map_Entry**>(
      base_pool_malloc(pool, bucket_bytes(bucket_count), file, line, kLabel));
  std::memset(buckets, 0, bucket_bytes(bucket_count));
  return buckets;
}

}  // namespace

extern "C" {

uint32_t hash_map_mix(uint32_t h) {
  h += ~(h << 9);
  h ^= h >> 14;
  h += h << 4;
  h ^= h >> 10;
  return h;
}

uint32_t hash_map_int_hash(Hash_Map_Key key) {
  return static_cast<uint32_t>(key);
}

int32_t hash_map_int_equal(Hash_Map_Key a, Hash_Map_Key b) {
  return a == b ? 1 : 0;
}

uint32_t hash_map_string_hash(Hash_Map_Key key) {
  const char* k = key_text(key);
  BASE_ASSERT(k != 0);
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(k); *p; ++p) {
    h = h * 31u + *p;
  }
  return h;
}

int32_t hash_map_string_equal(Hash_Map_Key a, Hash_Map_Key b) {
  return std::strcmp(key_text(a), key_text(b)) == 0 ? 1 : 0;
}

uint32_t hash_map_string_hash_nocase(Hash_Map_Key key) {
  const char* k = key_text(key);
  BASE_ASSERT(k != 0);
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(k); *p; ++p) {
    h = h * 31u + fold(*p);
  }
  return h;
}

int32_t hash_map_string_equal_nocase(Hash_Map_Key a, Hash_Map_Key b) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(key_text(a));
  const unsigned char* q = reinterpret_cast<const unsigned char*>(key_text(b));
  for (; *p && *q; ++p, ++q) {
    if (fold(*p) != fold(*q)) return 0;
  }
  return *p == *q ? 1 : 0;
}

void hash_map_init(Hash_Map_Entry*** buckets, int32_t* count, int32_t* bucket_count, ZRPool* pool,
                   const char* file, int line) {
  int64_t wanted = *bucket_count;
  BASE_ASSERT_MSG(wanted <= (int64_t{1} << 30), "hash map bucket count above 2^30");
  int32_t n = 1;
  while (n < wanted) n *= 2;
  // The count is set once the buckets exist: a map whose buckets found no memory stays empty,
  // so that what releases it afterwards walks nothing.
  *bucket_count = 0;
  *count = 0;
  *buckets = allocate_buckets(pool, n, file, line);
  *bucket_count = n;
}

void hash_map_put(Hash_Map_Entry*** buckets, int32_t* count, int32_t* bucket_count,
                  Hash_Map_Key key, void* value, Hash_Map_Hash_Fn hash_fn,
                  Hash_Map_Equal_Fn equal_fn, ZRPool* pool, Hash_Map_Key_Fn old_key_fn,
                  const char* file, int line) {
  uint32_t h = hash_map_mix(hash_fn(key));
  Hash_Map_Entry** head = &(*buckets)[h & static_cast<uint32_t>(*bucket_count - 1)];
  for (Hash_Map_Entry* e = *head; e != nullptr; e = e->next) {
    if (e->hash == h && equal_fn(key, e->key)) {
      if (old_key_fn != nullptr) old_key_fn(pool, e->key);
      e->key = key;
      e->value = value;
      return;
    }
  }

  auto* entry = static_cast<Hash_Map_Entry*>(
      base_pool_malloc(pool, sizeof(Hash_Map_Entry), file, line, kLabel));
  entry->key = key;
  entry->value = value;
  entry->hash = h;
  entry->next = *head;
  *head = entry;
  *count += 1;

  if (static_cast<float>(*count) >= static_cast<float>(*bucket_count) * 0.75f) {
    int32_t old_count = *bucket_count;
    int32_t new_count = old_count * 2;
    Hash_Map_Entry** old_buckets = *buckets;
    Hash_Map_Entry** grown = allocate_buckets(pool, new_count, file, line);
    uint32_t mask = static_cast<uint32_t>(new_count - 1);
    for (int32_t b = 0; b < old_count; ++b) {
      Hash_Map_Entry* e = old_buckets[b];
      while (e != nullptr) {
        Hash_Map_Entry* next = e->next;
        Hash_Map_Entry** target = &grown[e->hash & mask];
        e->next = *target;
        *target = e;
        e = next;
      }
    }
    base_pool_free(pool, old_buckets, bucket_bytes(old_count), file, line);
    *buckets = grown;
    *bucket_count = new_count;
  }
}

void* hash_map_get(Hash_Map_Entry*** buckets, int32_t* count, int32_t* bucket_count,
                   Hash_Map_Key key, Hash_Map_Hash_Fn hash_fn, Hash_Map_Equal_Fn equal_fn) {
  (void)count;
  if (*buckets == nullptr) return nullptr;  // a map whose buckets were never made is empty
  uint32_t h = hash_map_mix(hash_fn(key));
  for (Hash_Map_Entry* e = (*buckets)[h & static_cast<uint32_t>(*bucket_count - 1)]; e != nullptr;
       e = e->next) {
    if (e->hash == h && equal_fn(key, e->key)) return e->value;
  }
  return nullptr;
}

void hash_map_free(Hash_Map_Entry*** buckets, int32_t* count, int32_t* bucket_count, ZRPool* pool,
                   Hash_Map_Key_Fn key_fn) {
  if (*buckets != nullptr) {
    for (int32_t b = 0; b < *bucket_count; ++b) {
      Hash_Map_Entry* e = (*buckets)[b];
      while (e != nullptr) {
        Hash_Map_Entry* next = e->next;
        if (key_fn != nullptr) key_fn(pool, e->key);
        base_pool_free(pool, e, sizeof(Hash_Map_Entry), __FILE__, __LINE__);
        e = next;
      }
    }
    base_pool_free(pool, *buckets, bucket_bytes(*bucket_count), __FILE__, __LINE__);
  }
  *buckets = nullptr;
  *count = 0;
  *bucket_count = 0;
}

void hash_map_record_init(Hash_Map* map, int32_t wanted_buckets, Hash_Map_Hash_Fn hash_fn,
                          Hash_Map_Equal_Fn equal_fn, ZRPool* pool) {
  map->bucket_count = wanted_buckets;
  map->hash_fn = hash_fn;
  map->equal_fn = equal_fn;
  map->pool = pool;
  hash_map_init(&map->buckets, &map->count, &map->bucket_count, pool, __FILE__, __LINE__);
}

void* hash_map_record_get(Hash_Map* map, Hash_Map_Key key) {
  return hash_map_get(&map->buckets, &map->count, &map->bucket_count, key, map->hash_fn,
                      map->equal_fn);
}

void hash_map_record_put(Hash_Map* map, Hash_Map_Key key, void* value) {
  hash_map_put(&map->buckets, &map->count, &map->bucket_count, key, value, map->hash_fn,
               map->equal_fn, map->pool, nullptr, __FILE__, __LINE__);
}

Hash_Map_Iterator hash_map_iterator(Hash_Map_Entry** buckets, int32_t bucket_count) {
  Hash_Map_Iterator it{};
  Hash_Map_Iterator* iter = &it;
  iter->next = hash_map_iterator_next;
  iter->buckets = buckets;
  iter->bucket_count = bucket_count;
  iter->index = 0;
  iter->e = nullptr;
  iter->has_next = 0;
  if (bucket_count >= 1) {
    iter->has_next = 1;
    while (iter->index < bucket_count && buckets[iter->index] == nullptr) ++iter->index;
    if (iter->index < bucket_count) {
      iter->e = buckets[iter->index];
      ++iter->index;
    } else {
      iter->has_next = 0;
    }
  }
  BASE_ASSERT(!iter->has_next || iter->e);
  return it;
}

Hash_Map_Entry* hash_map_iterator_next(Hash_Map_Iterator* iter) {
  Hash_Map_Entry* current = iter->e;
  if (current != nullptr && current->next != nullptr) {
    iter->e = current->next;
  } else {
    iter->e = nullptr;
    while (iter->index < iter->bucket_count && iter->buckets[iter->index] == nullptr) {
      ++iter->index;
    }
    if (iter->index < iter->bucket_count) {
      iter->e = iter->buckets[iter->index];
      ++iter->index;
    } else {
      iter->has_next = 0;
    }
  }
  BASE_ASSERT(!iter->has_next || iter->e);
  return current;
}
}
