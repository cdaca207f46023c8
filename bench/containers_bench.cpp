// The engine's containers against the standard library, measured in the same run: hash map
// insert and look-up (integer and "%d_%d" text keys), the quicksort, and array-list append.
#include <benchmark/benchmark.h>
#include <zr/host.h>
#include <zr/zr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/array_list.h"
#include "base/hash_map.h"
#include "base/host_glue.h"
#include "base/ordered_array.h"
#include "base/thread_context.h"

namespace {

// Shared by all the benchmarks below, so each engine figure and its standard library counterpart
// cover the same number of elements.
constexpr int kCount = 1000000;

// Map and the array list below have no clean-up of their own, so destroying the pool they were
// given is the only release a benchmark performs. Each call must be paired with destroy_pool.
ZRPool* new_pool() {
  ZRHandle* h = zr::host::handle();
  unsigned char attributes[24] = {};
  return h->zrPoolCreate(h, attributes, nullptr, "bench");
}
void destroy_pool(ZRPool* pool) {
  zr::host::handle()->zrPoolDestroy(pool);
}

// Distinct integer keys in a scattered order, and the order they are looked up in.
const std::vector<uint64_t>& int_keys() {
  // Built on the first call and kept for the whole process. The benchmarks call this before their
  // timing loop, so generating the keys is not measured.
  static const std::vector<uint64_t> keys = [] {
    std::vector<uint64_t> k(kCount);
    // The modulus is prime and larger than kCount, so no two indices give the same key. Index 0
    // gives 0, 1 gives 2654435761, and 2 gives 5308871522 - 4294967291 = 1013904231. The product
    // is taken in 64 bits, where the largest index still fits.
    for (int i = 0; i < kCount; ++i) k[i] = static_cast<uint64_t>(i) * 2654435761u % 4294967291u;
    return k;
  }();
  return keys;
}
const std::vector<uint64_t>& int_lookups() {
  static const std::vector<uint64_t> keys = [] {
    std::vector<uint64_t> k = int_keys();
    // A shuffled copy of the inserted keys, so each look-up is a hit but does not follow insertion
    // order. The fixed seed repeats the same order on every run with the same library.
    std::shuffle(k.begin(), k.end(), std::mt19937(7));
    return k;
  }();
  return keys;
}

// "%d_%d" keys as the loaders build them, and separate copies to look up with.
const std::vector<std::string>& text_keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    k.reserve(kCount);
    char buffer[32];
    for (int i = 0; i < kCount; ++i) {
      // Quotient and remainder together identify i, so the texts are distinct: i = 123 gives
      // "100002_23". The longest has 9 characters, well inside the buffer.
      std::snprintf(buffer, sizeof(buffer), "%d_%d", 100000 + i / 50, i % 50);
      k.emplace_back(buffer);
    }
    return k;
  }();
  return keys;
}
const std::vector<std::string>& text_lookups() {
  static const std::vector<std::string> keys = [] {
    // The copied strings have their own character storage, so a look-up passes a different address
    // from the one inserted and can match only by comparing the text.
    std::vector<std::string> k = text_keys();
    std::shuffle(k.begin(), k.end(), std::mt19937(11));
    return k;
  }();
  return keys;
}

// The key is the address of the characters, not the text itself. The string must therefore stay
// alive and unmodified while a map holds the key; the static vectors above see to that.
Hash_Map_Key text_key(const std::string& s) {
  return static_cast<Hash_Map_Key>(reinterpret_cast<uintptr_t>(s.c_str()));
}

// Keeps the table's state in one place, because the hash_map functions take buckets, count and
// bucket count as separate addresses. The hash and equality functions must suit the kind of key,
// and the pool must outlive the map.
struct Map {
  Hash_Map m{};
  explicit Map(ZRPool* pool, Hash_Map_Hash_Fn hash_fn, Hash_Map_Equal_Fn equal_fn) {
    m.bucket_count = 0;
    m.hash_fn = hash_fn;
    m.equal_fn = equal_fn;
    m.pool = pool;
    hash_map_init(&m.buckets, &m.count, &m.bucket_count, pool, __FILE__, __LINE__);
  }
  void put(Hash_Map_Key key, void* value) {
    hash_map_put(&m.buckets, &m.count, &m.bucket_count, key, value, m.hash_fn, m.equal_fn, m.pool,
                 nullptr, __FILE__, __LINE__);
  }
  void* get(Hash_Map_Key key) {
    return hash_map_get(&m.buckets, &m.count, &m.bucket_count, key, m.hash_fn, m.equal_fn);
  }
};

// Adding 1 keeps index 0 from becoming a null pointer, which would look like a missing key. The
// values are plain numbers and are never dereferenced. Over a full set of hits they add up to 1 +
// 2 + ... + 1000000 = 500000500000.
void* value_of(size_t i) {
  return reinterpret_cast<void*>(i + 1);
}

// ---- integer keys ---------------------------------------------------------------------

void BM_HashMap_IntInsert(benchmark::State& state) {
  const auto& keys = int_keys();
  for (auto _ : state) {
    // A new pool and an empty map for each iteration, so the measured time includes the table's
    // growth from nothing.
    ZRPool* pool = new_pool();
    Map map(pool, hash_map_int_hash, hash_map_int_equal);
    for (size_t i = 0; i < keys.size(); ++i) map.put(keys[i], value_of(i));
    benchmark::DoNotOptimize(map.m.count);
    // Tear-down is kept out of the measured time, here and in the other insert benchmarks.
    state.PauseTiming();
    destroy_pool(pool);
    state.ResumeTiming();
  }
}

void BM_Std_IntInsert(benchmark::State& state) {
  const auto& keys = int_keys();
  for (auto _ : state) {
    // Allocated with new so that the delete can fall inside the paused section; a local map would
    // be destroyed at the end of the loop body, after timing has resumed. Nothing is reserved, so
    // rehashing is measured.
    auto* map = new std::unordered_map<uint64_t, void*>();
    for (size_t i = 0; i < keys.size(); ++i) (*map)[keys[i]] = value_of(i);
    benchmark::DoNotOptimize(map->size());
    state.PauseTiming();
    delete map;
    state.ResumeTiming();
  }
}

void BM_HashMap_IntLookup(benchmark::State& state) {
  ZRPool* pool = new_pool();
  Map map(pool, hash_map_int_hash, hash_map_int_equal);
  const auto& keys = int_keys();
  // Filled once, before the timing loop, so only look-ups are measured.
  for (size_t i = 0; i < keys.size(); ++i) map.put(keys[i], value_of(i));
  const auto& lookups = int_lookups();
  for (auto _ : state) {
    uintptr_t sum = 0;
    // Adding up the returned pointers makes each result needed, so the compiler cannot drop the
    // look-ups.
    for (uint64_t k : lookups) sum += reinterpret_cast<uintptr_t>(map.get(k));
    benchmark::DoNotOptimize(sum);
  }
  destroy_pool(pool);
}

void BM_Std_IntLookup(benchmark::State& state) {
  std::unordered_map<uint64_t, void*> map;
  const auto& keys = int_keys();
  for (size_t i = 0; i < keys.size(); ++i) map[keys[i]] = value_of(i);
  const auto& lookups = int_lookups();
  for (auto _ : state) {
    uintptr_t sum = 0;
    for (uint64_t k : lookups) {
      auto it = map.find(k);
      // The lookups are a permutation of the inserted keys, so the end() branch is not expected to
      // be taken; it makes a miss count as 0.
      sum += reinterpret_cast<uintptr_t>(it == map.end() ? nullptr : it->second);
    }
    benchmark::DoNotOptimize(sum);
  }
}

// ---- text keys --------------------------------------------------------------------------

void BM_HashMap_TextInsert(benchmark::State& state) {
  const auto& keys = text_keys();
  for (auto _ : state) {
    ZRPool* pool = new_pool();
    Map map(pool, hash_map_string_hash, hash_map_string_equal);
    for (size_t i = 0; i < keys.size(); ++i) map.put(text_key(keys[i]), value_of(i));
    benchmark::DoNotOptimize(map.m.count);
    state.PauseTiming();
    destroy_pool(pool);
    state.ResumeTiming();
  }
}

void BM_Std_TextInsert(benchmark::State& state) {
  const auto& keys = text_keys();
  for (auto _ : state) {
    // The engine's map stores the key's address; the fair counterpart keys on a view.
    auto* map = new std::unordered_map<std::string_view, void*>();
    // Each std::string converts to a view of its own characters, so no text is copied, and the
    // views stay valid because text_keys() lives until the process exits.
    for (size_t i = 0; i < keys.size(); ++i) (*map)[keys[i]] = value_of(i);
    benchmark::DoNotOptimize(map->size());
    state.PauseTiming();
    delete map;
    state.ResumeTiming();
  }
}

void BM_HashMap_TextLookup(benchmark::State& state) {
  ZRPool* pool = new_pool();
  Map map(pool, hash_map_string_hash, hash_map_string_equal);
  const auto& keys = text_keys();
  for (size_t i = 0; i < keys.size(); ++i) map.put(text_key(keys[i]), value_of(i));
  const auto& lookups = text_lookups();
  for (auto _ : state) {
    uintptr_t sum = 0;
    // The address of k is not the one stored at insertion, so a hit depends on the string equality
    // function.
    for (const std::string& k : lookups) sum += reinterpret_cast<uintptr_t>(map.get(text_key(k)));
    benchmark::DoNotOptimize(sum);
  }
  destroy_pool(pool);
}

void BM_Std_TextLookup(benchmark::State& state) {
  std::unordered_map<std::string_view, void*> map;
  const auto& keys = text_keys();
  for (size_t i = 0; i < keys.size(); ++i) map[keys[i]] = value_of(i);
  const auto& lookups = text_lookups();
  for (auto _ : state) {
    uintptr_t sum = 0;
    for (const std::string& k : lookups) {
      auto it = map.find(std::string_view(k));
      sum += reinterpret_cast<uintptr_t>(it == map.end() ? nullptr : it->second);
    }
    benchmark::DoNotOptimize(sum);
  }
}

// ---- sort -------------------------------------------------------------------------------

struct Record {
  // The only field the comparisons read; payload and weight give the sort more bytes to move per
  // element.
  int32_t key;
  int32_t payload;
  double weight;
};

const std::vector<Record>& unsorted_records() {
  static const std::vector<Record> records = [] {
    std::vector<Record> r(kCount);
    std::mt19937 random(3);
    // A million draws from ten million values make repeated keys practically certain, so the sorts
    // also meet equal elements. The payload records the original position.
    for (int i = 0; i < kCount; ++i) r[i] = {static_cast<int32_t>(random() % 10000000), i, 0.5};
    return r;
  }();
  return records;
}

// Three-way result: keys 5 and 9 give -1, 9 and 5 give 1, equal keys give 0. Both arguments must
// point directly at a Record.
int32_t compare_records(void* a, void* b) {
  int32_t x = static_cast<Record*>(a)->key;
  int32_t y = static_cast<Record*>(b)->key;
  return x > y ? 1 : (x < y ? -1 : 0);
}

void BM_OrderedArray_Sort(benchmark::State& state) {
  std::vector<Record> records;
  for (auto _ : state) {
    state.PauseTiming();
    // The sort works in place, so without a fresh copy every iteration after the first would be
    // given sorted input. The copy is made while timing is paused.
    records = unsorted_records();
    state.ResumeTiming();
    void* data = records.data();
    int32_t size = static_cast<int32_t>(records.size());
    sort_ordered_array(&data, &size, sizeof(Record), 1, compare_records);
    benchmark::DoNotOptimize(records.data());
  }
}

void BM_Std_Sort(benchmark::State& state) {
  std::vector<Record> records;
  for (auto _ : state) {
    state.PauseTiming();
    records = unsorted_records();
    state.ResumeTiming();
    // The lambda's type is known at compile time, so its comparison can be inlined, whereas the
    // engine's sort receives a function pointer.
    std::sort(records.begin(), records.end(),
              [](const Record& a, const Record& b) { return a.key < b.key; });
    benchmark::DoNotOptimize(records.data());
  }
}

// ---- array list append -------------------------------------------------------------------

void BM_ArrayList_Append(benchmark::State& state) {
  for (auto _ : state) {
    ZRPool* pool = new_pool();
    Array_List_Struct list{};
    // The list starts with no capacity, like the empty vector it is compared with, so growing the
    // storage is part of the measured time.
    list.capacity = 0;
    list.by_value = 1;
    list.type_size = sizeof(int32_t);
    list.pool = pool;
    init_array_list(&list.data, &list.size, &list.capacity, list.type_size, 1, pool, __FILE__,
                    __LINE__);
    for (int32_t i = 0; i < kCount; ++i) {
      insert_array_list(&list.data, &list.size, &list.capacity, &i, -1, list.type_size, 1, pool,
                        __FILE__, __LINE__);
    }
    benchmark::DoNotOptimize(list.data);
    state.PauseTiming();
    destroy_pool(pool);
    state.ResumeTiming();
  }
}

void BM_Std_VectorAppend(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<int32_t> v;
    // No reserve, so the vector's repeated reallocations are measured too.
    for (int32_t i = 0; i < kCount; ++i) v.push_back(i);
    benchmark::DoNotOptimize(v.data());
  }
}

}  // namespace

// Each engine benchmark is registered just before its standard library counterpart, which puts the
// two figures next to each other in the output.
BENCHMARK(BM_HashMap_IntInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Std_IntInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashMap_IntLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Std_IntLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashMap_TextInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Std_TextInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashMap_TextLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Std_TextLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderedArray_Sort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Std_Sort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayList_Append)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Std_VectorAppend)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // The engine code runs on a host thread with a base context, as in the engine.
  ZRHandle* h = zr::host::handle();
  base_bind_host(h);
  zr::host::adopt_current_thread("main");
  if (base_init_io() != 0) return 1;
  // This pool belongs to the base context and lasts for the whole run; the benchmarks create their
  // own.
  ZRPool* pool = new_pool();
  if (base_init(pool, nullptr, -1, nullptr) == nullptr) return 1;

  // Initialize removes the flags it recognises from argv, so the check after it sees only the rest
  // and a mistyped flag ends the program.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Shut down in reverse order of start-up: the base context ends before the pool it was given is
  // destroyed, and the thread is released last.
  base_term();
  destroy_pool(pool);
  base_term_io();
  zr::host::release_current_thread();
  return 0;
}
