// Host pools against the C library: one alloc and one free per iteration, sizes from 16 B to
// 64 KiB in a fixed random mix, with 64 blocks kept alive per thread so that an allocation is
// not simply the block just freed. The pool zero-fills every block, so calloc/free is the
// like-for-like comparison; malloc/free (no zeroing at all) is the floor.
//
// Size mixes: /0 log-uniform (as many 16-32 B blocks as 32-64 KiB ones, like the engine's
// texts and nodes), /1 uniform (the mean block is 32 KiB, so zeroing dominates).
//
// The 4-thread runs share one pool (like a chunk's workers) and report wall-clock
// throughput: items_per_second of Threads(4) against Threads(1) is the scaling.
#include <benchmark/benchmark.h>
#include <zr/host.h>
#include <zr/zr.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr size_t kSizes = 1 << 14;
constexpr size_t kLive = 64;

const std::vector<uint32_t>& sizes(int mix) {
  static const std::vector<uint32_t> by_mix[2] = {
      [] {
        std::mt19937 rng(42);
        std::uniform_real_distribution<double> exponent(4.0, 16.0);  // 2^4 .. 2^16
        std::vector<uint32_t> s(kSizes);
        for (auto& v : s) v = static_cast<uint32_t>(std::exp2(exponent(rng)));
        return s;
      }(),
      [] {
        std::mt19937 rng(42);
        std::uniform_int_distribution<uint32_t> size(16, 65536);
        std::vector<uint32_t> s(kSizes);
        for (auto& v : s) v = size(rng);
        return s;
      }()};
  return by_mix[mix];
}

ZRPool* shared_pool() {
  static ZRPool* pool = [] {
    ZRHandle* h = zr::host::handle();
    return h->zrPoolCreate(h, nullptr, nullptr, "pool_bench");
  }();
  return pool;
}

struct Pool_Alloc {
  ZRHandle* h = zr::host::handle();
  ZRPool* pool = shared_pool();
  void* alloc(size_t n) { return h->zrPoolAlloc(pool, n, ZR_POOL_ZERO); }
  void free(void* p) { h->zrPoolFree(pool, p); }
};
struct Malloc_Alloc {
  void* alloc(size_t n) { return std::malloc(n); }
  void free(void* p) { std::free(p); }
};
struct Calloc_Alloc {
  void* alloc(size_t n) { return std::calloc(1, n); }
  void free(void* p) { std::free(p); }
};

// Each thread walks the size list from its own offset and replaces its live blocks in turn.
template <typename A>
void BM_AllocFree(benchmark::State& state) {
  A a;
  const std::vector<uint32_t>& s = sizes(static_cast<int>(state.range(0)));
  size_t k = static_cast<size_t>(state.thread_index()) * 4099 % kSizes;
  void* live[kLive] = {};
  size_t slot = 0;
  for (auto _ : state) {
    a.free(live[slot]);
    void* p = a.alloc(s[k]);
    static_cast<char*>(p)[0] = 1;  // the block is used, as a real caller would
    live[slot] = p;
    benchmark::DoNotOptimize(p);
    slot = (slot + 1) % kLive;
    k = (k + 1) % kSizes;
  }
  for (void* p : live) a.free(p);
  state.SetItemsProcessed(state.iterations());
}

#define POOL_BENCH(A)                                                             \
  BENCHMARK_TEMPLATE(BM_AllocFree, A)->Arg(0)->Arg(1)->Threads(1)->UseRealTime(); \
  BENCHMARK_TEMPLATE(BM_AllocFree, A)->Arg(0)->Arg(1)->Threads(4)->UseRealTime()

POOL_BENCH(Pool_Alloc);
POOL_BENCH(Malloc_Alloc);
POOL_BENCH(Calloc_Alloc);

// The engine's most frequent pattern: base_asprintf takes a 64 KB scratch block and frees it.
template <typename A>
void BM_Scratch64K(benchmark::State& state) {
  A a;
  for (auto _ : state) {
    void* p = a.alloc(65536);
    static_cast<char*>(p)[0] = 1;
    benchmark::DoNotOptimize(p);
    a.free(p);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_Scratch64K, Pool_Alloc);
BENCHMARK_TEMPLATE(BM_Scratch64K, Calloc_Alloc);

}  // namespace

BENCHMARK_MAIN();
