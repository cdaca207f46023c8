// The engine's associative container: a chained hash table with a power-of-two number of
// buckets, integer or text keys and caller-owned values.
//
// Iteration runs bucket by bucket, each chain from its head (newest entries first), and
// that order reaches output tables; the mixing, growth and front insertion below fix it.
// Like the array list, the functions take the map's fields one by one.
#ifndef BELU_BASE_HASH_MAP_H
#define BELU_BASE_HASH_MAP_H

#include <zr/zr.h>

#include <cstdint>

extern "C" {

// An integer key, or the address of a NUL-terminated key text owned by the caller.
typedef uint64_t Hash_Map_Key;
typedef uint32_t (*Hash_Map_Hash_Fn)(Hash_Map_Key key);
typedef int32_t (*Hash_Map_Equal_Fn)(Hash_Map_Key a, Hash_Map_Key b);
// Lets an owner release a key that the map gives up.
typedef void (*Hash_Map_Key_Fn)(ZRPool* pool, Hash_Map_Key key);

struct Hash_Map_Entry {
  Hash_Map_Key key;
  void* value;
  uint32_t hash;  // mixed; kept so that growth never hashes again
  Hash_Map_Entry* next;
};

struct Hash_Map {
  Hash_Map_Entry** buckets;
  int32_t count;
  int32_t bucket_count;
  Hash_Map_Hash_Fn hash_fn;
  Hash_Map_Equal_Fn equal_fn;
  ZRPool* pool;
};

struct Hash_Map_Iterator {
  int32_t has_next;
  Hash_Map_Entry* (*next)(Hash_Map_Iterator* iter);
  Hash_Map_Entry** buckets;
  int32_t bucket_count;
  int32_t index;  // the bucket to examine once the current chain is used up
  Hash_Map_Entry* e;
};

// Spreads the caller's hash over the low bits that the bucket mask keeps; entries store it.
uint32_t hash_map_mix(uint32_t h);
uint32_t hash_map_int_hash(Hash_Map_Key key);
int32_t hash_map_int_equal(Hash_Map_Key a, Hash_Map_Key b);
uint32_t hash_map_string_hash(Hash_Map_Key key);
int32_t hash_map_string_equal(Hash_Map_Key a, Hash_Map_Key b);
// Letters a-z and A-Z fold together; other bytes compare as they are.
uint32_t hash_map_string_hash_nocase(Hash_Map_Key key);
int32_t hash_map_string_equal_nocase(Hash_Map_Key a, Hash_Map_Key b);

// *bucket_count holds the wanted number of buckets; it is raised to a power of two.
void hash_map_init(Hash_Map_Entry*** buckets, int32_t* count, int32_t* bucket_count, ZRPool* pool,
                   const char* file, int line);
// An equal key keeps its entry: key and value are replaced (old_key_fn, when given, gets the
// replaced key). Otherwise a new entry goes to the front of its chain.
void hash_map_put(Hash_Map_Entry*** buckets, int32_t* count, int32_t* bucket_count,
                  Hash_Map_Key key, void* value, Hash_Map_Hash_Fn hash_fn,
                  Hash_Map_Equal_Fn equal_fn, ZRPool* pool, Hash_Map_Key_Fn old_key_fn,
                  const char* file, int line);
// The value of an equal key, or NULL.
void* hash_map_get(Hash_Map_Entry*** buckets, int32_t* count, int32_t* bucket_count,
                   Hash_Map_Key key, Hash_Map_Hash_Fn hash_fn, Hash_Map_Equal_Fn equal_fn);
// key_fn, when given, is called once per entry; values are never touched.
void hash_map_free(Hash_Map_Entry*** buckets, int32_t* count, int32_t* bucket_count, ZRPool* pool,
                   Hash_Map_Key_Fn key_fn);

// The operations above on a whole Hash_Map record, with the record's own callbacks and pool.
void hash_map_record_init(Hash_Map* map, int32_t wanted_buckets, Hash_Map_Hash_Fn hash_fn,
                          Hash_Map_Equal_Fn equal_fn, ZRPool* pool);
void* hash_map_record_get(Hash_Map* map, Hash_Map_Key key);
void hash_map_record_put(Hash_Map* map, Hash_Map_Key key, void* value);

// Must not be used across a put that may grow the map.
Hash_Map_Iterator hash_map_iterator(Hash_Map_Entry** buckets, int32_t bucket_count);
Hash_Map_Entry* hash_map_iterator_next(Hash_Map_Iterator* iter);
}

#endif
