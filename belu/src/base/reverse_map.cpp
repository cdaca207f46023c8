// Joins external integer ids to dense indexes 0, 1, 2, ...
#include "base/reverse_map.h"

#include "base/memory.h"
#include "base/thread_context.h"

namespace {

// Wider spreads, and ids below 1, go to the hash form (bounds the array at ~400 kB).
constexpr int64_t kMaxArraySpread = 100001;
// Ids all below this are indexed directly, without an offset.
constexpr int32_t kPlainArrayLimit = 1000;

REVERSE_MAP* allocate_record() {
  auto* self = static_cast<REVERSE_MAP*>(
      base_malloc(sizeof(REVERSE_MAP), __FILE__, __LINE__, "sizeof(REVERSE_MAP)"));
  *self = REVERSE_MAP{};
  return self;
}

void init_hash_form(REVERSE_MAP* self, int32_t wanted_buckets) {
  self->is_array = 0;
  self->map.hash_fn = hash_map_int_hash;
  self->map.equal_fn = hash_map_int_equal;
  self->map.pool = base_get_pool();
  self->map.bucket_count = wanted_buckets;
  hash_map_init(&self->map.buckets, &self->map.count, &self->map.bucket_count, self->map.pool,
                __FILE__, __LINE__);
}

void put_index(REVERSE_MAP* self, int32_t id, int32_t index) {
  auto* elem = static_cast<REVERSE_MAP_ELEM*>(
      base_malloc(sizeof(REVERSE_MAP_ELEM), __FILE__, __LINE__, "sizeof(REVERSE_MAP_ELEM)"));
  elem->index = index;
  hash_map_put(&self->map.buckets, &self->map.count, &self->map.bucket_count,
               static_cast<Hash_Map_Key>(static_cast<int64_t>(id)), elem, self->map.hash_fn,
               self->map.equal_fn, self->map.pool, nullptr, __FILE__, __LINE__);
}

}  // namespace

extern "C" {

void reverse_map_quicksort(int32_t* ids, int32_t first, int32_t last) {
  while (first < last) {
    int32_t pivot = ids[(first + last) / 2];
    int32_t i = first;
    int32_t j = last;
    while (i <= j) {
      while (ids[i] < pivot) ++i;
      while (ids[j] > pivot) --j;
      if (i > j) break;
      int32_t held = ids[i];
      ids[i] = ids[j];
      ids[j] = held;
      ++i;
      --j;
    }
    if (first < j) reverse_map_quicksort(ids, first, j);
    first = i;
  }
}

REVERSE_MAP* reverse_map_create_from_array(int32_t* ids, int32_t n) {
  if (ids == nullptr) return nullptr;
  if (n <= 0) {
    // No ids: an empty map that answers -1 for every id (there is no smallest or largest id
    // to choose a form from).
    REVERSE_MAP* self = allocate_record();
    init_hash_form(self, 0);
    return self;
  }
  reverse_map_quicksort(ids, 0, n - 1);

  REVERSE_MAP* self = allocate_record();
  self->max_keys = n;
  self->is_array = 1;
  self->max_value = ids[n - 1];
  self->min_value = ids[0];
  self->offset = 0;
  self->keys = static_cast<int32_t*>(base_malloc(sizeof(int32_t) * static_cast<uint64_t>(n),
                                                 __FILE__, __LINE__, "sizeof(int)*this->max_keys"));

  int64_t spread = static_cast<int64_t>(ids[n - 1]) - ids[0];
  if (spread >= kMaxArraySpread || ids[0] < 1) {
    init_hash_form(self, n);
  } else {
    if (ids[n - 1] >= kPlainArrayLimit) {
      self->offset = ids[0] - 1;
      self->max_value = ids[n - 1] - self->offset;
      self->min_value = 1;
    }
    self->index_array =
        static_cast<int32_t*>(base_malloc(sizeof(int32_t) * static_cast<uint64_t>(self->max_value),
                                          __FILE__, __LINE__, "sizeof(int)*this->max_value"));
    for (int32_t s = 0; s < self->max_value; ++s) self->index_array[s] = -1;
  }

  for (int32_t i = 0; i < n; ++i) {
    if (self->is_array) {
      self->keys[i] = ids[i] - self->offset;
      self->index_array[ids[i] - self->offset - 1] = i;
    } else {
      self->keys[i] = ids[i];
      put_index(self, ids[i], i);
    }
  }
  return self;
}

REVERSE_MAP* reverse_map_create(int32_t max_size) {
  REVERSE_MAP* self = allocate_record();
  self->is_array = 0;
  self->offset = 0;
  self->max_keys = 0;
  self->num_keys = 0;
  self->key_alloc_size = max_size;
  self->keys = static_cast<int32_t*>(base_malloc(sizeof(int32_t) * static_cast<uint64_t>(max_size),
                                                 __FILE__, __LINE__, "sizeof(int)* max_size"));
  init_hash_form(self, max_size);
  return self;
}

int32_t reverse_map_add(REVERSE_MAP* map, int32_t id) {
  REVERSE_MAP* self = map;
  if (self->num_keys == self->key_alloc_size) {
    int32_t old_size = self->key_alloc_size;
    // A map made with room for no ids must still grow.
    self->key_alloc_size = old_size > 0 ? old_size * 2 : 1;
    auto* keys = static_cast<int32_t*>(
        base_malloc(sizeof(int32_t) * static_cast<uint64_t>(self->key_alloc_size), __FILE__,
                    __LINE__, "sizeof(int) * this->key_alloc_size"));
    for (int32_t k = 0; k < self->num_keys; ++k) keys[k] = self->keys[k];
    if (self->keys != nullptr) {
      base_free(self->keys, sizeof(int32_t) * static_cast<uint64_t>(old_size), __FILE__, __LINE__);
    }
    self->keys = keys;
  }
  if (self->num_keys == 0) {
    self->max_value = id;
    self->min_value = id;
  } else {
    if (id > self->max_value) self->max_value = id;
    if (id < self->min_value) self->min_value = id;
  }
  self->keys[self->num_keys] = id;
  put_index(self, id, self->num_keys);
  self->num_keys += 1;
  self->max_keys = self->num_keys;
  return self->num_keys;
}

int32_t reverse_map_get_index(int32_t id, REVERSE_MAP* map) {
  if (!map->is_array) {
    auto* elem = static_cast<REVERSE_MAP_ELEM*>(hash_map_get(
        &map->map.buckets, &map->map.count, &map->map.bucket_count,
        static_cast<Hash_Map_Key>(static_cast<int64_t>(id)), map->map.hash_fn, map->map.equal_fn));
    return elem == nullptr ? -1 : elem->index;
  }
  int64_t slot = static_cast<int64_t>(id) - map->offset;
  if (slot > map->max_value || slot < 1) return -1;
  return map->index_array[slot - 1];
}

int32_t reverse_map_get_key(int32_t index, REVERSE_MAP* map) {
  return map->offset + map->keys[index];
}
}
