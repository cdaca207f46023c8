// Allocation failures on request, for the test build: each allocation of the run is counted
// where it is made (pools, step memory, SQLite's memory, operator new in zr), and the one a
// test names fails as memory that runs out does, so that a test can prove every allocation's
// failure ends in the owner's error rather than an abort.
//
// The LP solver's calls run on a reserve that the solver extension gives back when memory runs
// out inside one (clp_call.h). The test build models it: a failed allocation inside a solver
// call is served from the reserve's bytes once given back, as the freed pages would serve it,
// and a block freed in the call adds to them; so a test proves that the solver never sees an
// allocation fail, in either mode. BELU_FAIL_ALLOCATION_SCOPE=solver counts and fails only the
// solver's own allocations (persistent: to the end of that call), so that a test can reach
// each of them without shifting with the rest of the run; the first of each call is its
// reserve, whose failure keeps the call from starting.
#include <malloc.h>
#include <zr/host.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zr::host {

#ifdef BELU_FAULT_INJECTION
namespace {

std::atomic<bool> g_armed{false};
std::atomic<uint64_t> g_count{0};
std::atomic<uint64_t> g_failed{0};
uint64_t g_fail_at = 0;
bool g_persistent = false;
bool g_solver_scope = false;  // only the solver's allocations count towards g_fail_at
bool g_print = false;         // BELU_COUNT_ALLOCATIONS: each solver call is printed too
std::atomic<uint64_t> g_solver_calls{0};
std::atomic<uint64_t> g_solver_count{0};
// The largest share of its reserve that a solver call's blocks held at once, in millionths.
std::atomic<uint64_t> g_solver_peak_share{0};

// The calling thread's solver call, if it is in one.
struct Solver_Call {
  const char* what = nullptr;
  uint64_t first = 0;      // the solver's allocations before the call
  uint64_t first_run = 0;  // the run's
  bool in = false;
  bool failing = false;  // solver scope, persistent: the rest of this call fails
  bool given_back = false;
  uint64_t reserve = 0;
  int64_t live = 0;  // bytes of the blocks made less those freed since the call began
  int64_t peak = 0;
  int64_t budget = 0;  // what the given-back reserve and the freed blocks still serve
  uint64_t held = 0;   // the reserve given back, as it was then
  int64_t drawn = 0;   // the most the call took of the given-back reserve at once
};
thread_local Solver_Call t_call;

void print_count() {
  std::fprintf(stderr, "zr: %llu allocations counted, %llu failed\n",
               static_cast<unsigned long long>(g_count.load()),
               static_cast<unsigned long long>(g_failed.load()));
  std::fprintf(stderr, "zr: LP solver calls %llu, their allocations %llu, peak %.4f of a reserve\n",
               static_cast<unsigned long long>(g_solver_calls.load()),
               static_cast<unsigned long long>(g_solver_count.load()),
               static_cast<double>(g_solver_peak_share.load()) / 1e6);
}

// Counts one allocation made outside the solver's calls (or anywhere when the scope is the run).
bool counted_fails() {
  const uint64_t n = g_count.fetch_add(1, std::memory_order_relaxed) + 1;
  if (g_solver_scope || g_fail_at == 0 || n < g_fail_at || (n > g_fail_at && !g_persistent)) {
    return false;
  }
  g_failed.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// Counts one C++ allocation; true when the hook fails it.
bool new_fails() {
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  const bool run_fails = counted_fails();
  if (!t_call.in) return run_fails;
  const uint64_t n = g_solver_count.fetch_add(1, std::memory_order_relaxed) + 1;
  if (!g_solver_scope) return run_fails;
  if (!t_call.failing && n != g_fail_at) return false;
  t_call.failing = g_persistent;
  g_failed.fetch_add(1, std::memory_order_relaxed);
  return true;
}

int64_t block_bytes(void* block) {
  return static_cast<int64_t>(malloc_usable_size(block));
}

}  // namespace

void arm_allocation_faults() {
  if (g_armed.load()) return;
  const char* at = std::getenv("BELU_FAIL_ALLOCATION");
  g_fail_at = at != nullptr ? std::strtoull(at, nullptr, 10) : 0;
  const char* mode = std::getenv("BELU_FAIL_ALLOCATION_MODE");
  g_persistent = mode != nullptr && std::strcmp(mode, "persistent") == 0;
  const char* scope = std::getenv("BELU_FAIL_ALLOCATION_SCOPE");
  g_solver_scope = scope != nullptr && std::strcmp(scope, "solver") == 0;
  const char* count = std::getenv("BELU_COUNT_ALLOCATIONS");
  g_print = count != nullptr && *count != '\0' && std::strcmp(count, "0") != 0;
  if (g_print) std::atexit(print_count);
  g_armed.store(true);
}

bool allocation_fails() {
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  return counted_fails();
}

void* counted_malloc(std::size_t bytes, std::size_t alignment) {
  if (new_fails()) {
    // Memory has run out. Inside a solver call whose reserve was given back, what it gave
    // back serves the block; otherwise the caller's new_handler is asked (and gives it back).
    if (!t_call.given_back || t_call.budget < static_cast<int64_t>(bytes)) return nullptr;
  }
  void* block = nullptr;
  if (alignment <= alignof(std::max_align_t)) {
    block = std::malloc(bytes != 0 ? bytes : 1);
  } else if (posix_memalign(&block, alignment, bytes != 0 ? bytes : 1) != 0) {
    block = nullptr;
  }
  if (block != nullptr && t_call.in) {
    const int64_t size = block_bytes(block);
    t_call.live += size;
    t_call.peak = std::max(t_call.peak, t_call.live);
    if (t_call.given_back) {
      t_call.budget -= size;
      t_call.drawn = std::max(t_call.drawn, static_cast<int64_t>(t_call.held) - t_call.budget);
    }
  }
  return block;
}

void counted_free(void* block) {
  if (block != nullptr && t_call.in) {
    const int64_t size = block_bytes(block);
    t_call.live -= size;
    if (t_call.given_back) t_call.budget += size;
  }
  std::free(block);
}

bool solver_call_begins(const char* what, uint64_t reserve_bytes) {
  t_call = Solver_Call{};
  t_call.what = what;
  t_call.first = g_solver_count.load();
  t_call.first_run = g_count.load();
  t_call.in = true;
  t_call.reserve = reserve_bytes;
  // The reserve is the call's first solver allocation: failed, the call never enters CLP.
  if (!g_armed.load(std::memory_order_relaxed)) return true;
  const uint64_t n = g_solver_count.fetch_add(1, std::memory_order_relaxed) + 1;
  if (!g_solver_scope || n != g_fail_at) return true;
  g_failed.fetch_add(1, std::memory_order_relaxed);
  return false;
}

void solver_reserve_given_back(uint64_t reserve_bytes) {
  t_call.given_back = true;
  t_call.budget = static_cast<int64_t>(reserve_bytes);
  t_call.held = reserve_bytes;
}

void solver_call_ends() {
  if (t_call.reserve > 0) {
    const auto share = static_cast<uint64_t>(static_cast<double>(t_call.peak) * 1e6 /
                                             static_cast<double>(t_call.reserve));
    uint64_t seen = g_solver_peak_share.load();
    while (share > seen && !g_solver_peak_share.compare_exchange_weak(seen, share)) {
    }
  }
  const uint64_t call = g_solver_calls.fetch_add(1, std::memory_order_relaxed) + 1;
  if (g_print) {
    std::fprintf(
        stderr,
        "zr: LP solver call %llu (%s): solver allocations %llu-%llu, allocations "
        "%llu-%llu, peak %lld bytes of %llu reserved, %lld drawn of %llu after running short\n",
        static_cast<unsigned long long>(call), t_call.what,
        static_cast<unsigned long long>(t_call.first + 1),
        static_cast<unsigned long long>(g_solver_count.load()),
        static_cast<unsigned long long>(t_call.first_run + 1),
        static_cast<unsigned long long>(g_count.load()), static_cast<long long>(t_call.peak),
        static_cast<unsigned long long>(t_call.reserve),
        static_cast<long long>(t_call.given_back ? t_call.drawn : -1),
        static_cast<unsigned long long>(t_call.held));
  }
  t_call = Solver_Call{};
}

uint64_t allocations_counted() {
  return g_count.load();
}
#else
void arm_allocation_faults() {}
bool allocation_fails() {
  return false;
}
bool solver_call_begins(const char*, uint64_t) {
  return true;
}
void solver_reserve_given_back(uint64_t) {}
void solver_call_ends() {}
uint64_t allocations_counted() {
  return 0;
}
#endif

}  // namespace zr::host

// The same count for a module, found by name in the test build (a module links nothing of the
// host).
extern "C" __attribute__((visibility("default"))) uint64_t zr_allocations_counted(void) {
  return zr::host::allocations_counted();
}
