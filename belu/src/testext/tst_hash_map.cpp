// Registered test tst_hash_map: an int-keyed map of records: put, get, remove, replace,
// iterate, clear, and an iterator over a large empty map.
#include "base/hash_map.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/thread_context.h"
#include "testext/base_additions.h"
#include "testext/container_additions.h"
#include "testext/tst_tests.h"

namespace {

// Takes one map through its life in a single scenario, comparing the count or the contents after
// each step. The records come from base_malloc and the scenario frees them itself, while Test_Map
// looks after the buckets. The entry point measures the pool before and after, so a record or
// bucket array left behind fails the test even when every map check passed.
struct S1_Elem {
  int32_t x;
};

S1_Elem* new_elem(int32_t x) {
  auto* e =
      static_cast<S1_Elem*>(base_malloc(sizeof(S1_Elem), __FILE__, __LINE__, "sizeof(S1_Elem)"));
  e->x = x;
  return e;
}

// Binds one Hash_Map to the thread's pool and to the int hash and equality functions, so that put,
// get and remove agree on where a key lives. It is not copyable, because two copies would free the
// same buckets.
class Test_Map {
 public:
  explicit Test_Map(int32_t buckets) { init(buckets); }
  ~Test_Map() { hash_map_free(&map_.buckets, &map_.count, &map_.bucket_count, map_.pool, nullptr); }
  Test_Map(const Test_Map&) = delete;
  Test_Map& operator=(const Test_Map&) = delete;

  // Sets up new buckets without freeing old ones, so a map already in use must go through reinit.
  // The bucket count is set first because hash_map_init works from it.
  void init(int32_t buckets) {
    map_.pool = base_get_pool();
    map_.bucket_count = buckets;
    hash_map_init(&map_.buckets, &map_.count, &map_.bucket_count, map_.pool, __FILE__, __LINE__);
  }
  void reinit(int32_t buckets) {
    hash_map_free(&map_.buckets, &map_.count, &map_.bucket_count, map_.pool, nullptr);
    init(buckets);
  }
  void put(int32_t key, S1_Elem* value) {
    hash_map_put(&map_.buckets, &map_.count, &map_.bucket_count, static_cast<Hash_Map_Key>(key),
                 value, hash_map_int_hash, hash_map_int_equal, map_.pool, nullptr, __FILE__,
                 __LINE__);
  }
  S1_Elem* get(int32_t key) {
    return static_cast<S1_Elem*>(hash_map_get(&map_.buckets, &map_.count, &map_.bucket_count,
                                              static_cast<Hash_Map_Key>(key), hash_map_int_hash,
                                              hash_map_int_equal));
  }
  int32_t remove(int32_t key) {
    return hash_map_remove_custom(&map_.buckets, &map_.count, &map_.bucket_count,
                                  static_cast<Hash_Map_Key>(key), hash_map_int_hash,
                                  hash_map_int_equal, map_.pool, nullptr);
  }
  void clear() {
    hash_map_clear_custom(&map_.buckets, &map_.count, &map_.bucket_count, map_.pool, nullptr);
  }
  Hash_Map_Iterator iterator() { return hash_map_iterator(map_.buckets, map_.bucket_count); }
  int32_t count() const { return map_.count; }

 private:
  Hash_Map map_{};
};

bool scenario() {
  base_print("  Scenario: Hash_Map int->void*:\n");
  // Starting from a single bucket makes the keys collide for as long as the map does not grow.
  Test_Map map(1);
  for (int32_t k = 0; k < 3; ++k) map.put(k, new_elem(k));
  if (map.count() != 3) {
    base_print("  ... failed: add: size=%d != 3\n", map.count());
    return false;
  }
  for (int32_t k = 0; k < 3; ++k) {
    if (map.get(k)->x != k) {
      base_print("  ... failed: get: test[%d]->x=%d != %d\n", k, map.get(k)->x, k);
      return false;
    }
  }

  // The pointer is fetched before the removal, since afterwards the map no longer leads to the
  // record and it could not be freed.
  S1_Elem* removed = map.get(1);
  map.remove(1);
  base_free(removed, sizeof(S1_Elem), __FILE__, __LINE__);
  if (map.count() != 2) {
    base_print("  ... failed: remove: size=%d != 2\n", map.count());
    return false;
  }
  if (map.get(1) != nullptr) {
    base_print("  ... failed: remove: test[1] != null\n");
    return false;
  }

  // Same order as for the removal: the put overwrites the only stored pointer to the old record.
  // Key 2 already exists, so the count must stay at 2.
  S1_Elem* replaced = map.get(2);
  map.put(2, new_elem(20));
  base_free(replaced, sizeof(S1_Elem), __FILE__, __LINE__);
  if (map.count() != 2) {
    base_print("  ... failed: replace: size=%d != 2\n", map.count());
    return false;
  }
  if (map.get(2)->x != 20) return false;

  int32_t seen = 0;
  for (Hash_Map_Iterator it = map.iterator(); it.has_next; ++seen) {
    // Frees the records of keys 0 and 2 but leaves their entries in place, so seen ends at 2 like
    // the count. From here until clear the stored values dangle and must not be read.
    base_free(it.next(&it)->value, sizeof(S1_Elem), __FILE__, __LINE__);
  }
  if (seen != map.count()) {
    base_print("  ... failed: iter: size=%d != %d\n", seen, map.count());
    return false;
  }
  map.clear();
  if (map.count() != 0) {
    base_print("  ... failed: clear: size=%d != 0\n", map.count());
    return false;
  }

  // With a million buckets and no entries, has_next must be false as soon as the iterator is made,
  // before any call to next.
  map.reinit(1000000);
  if (map.iterator().has_next) {
    base_print("  ... failed: large iterator");
    return false;
  }
  return true;
}

}  // namespace

extern "C" int32_t tst_hash_map(void) {
  base_print("tst_hash_map:\n");
  const int before = base_print_pool_size(nullptr);
  // The map is local to scenario, so its buckets are already released when the pool is measured
  // again. A scenario that stops early leaves its records allocated, so the leak message can
  // follow the message of the failed step.
  const bool ok = scenario();
  if (ok) base_print("  ... passed\n");
  const int after = base_print_pool_size(nullptr);
  if (before != after) {
    base_print("  ... failed: memory leaking. before %d, after %d\n", before, after);
    return 0;
  }
  return ok ? 1 : 0;
}
