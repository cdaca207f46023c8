// Every allocation of the engine goes through these, from the calling thread's pool or a given one,
// naming the caller's source position and a type label.
#include "base/memory.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/exception.h"
#include "base/hash_map.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "base/thread_context.h"

namespace {

// Statistics only: every allocation adds to them. Each thread adds to a slot chosen by its
// identity (a few threads may share one), each slot on a cache line of its own, so that workers
// allocating at the same time do not all update one line; the totals are the sums of the
// slots. The counts are whole numbers, so the sums come out the same in any order. (No C++
// thread_local here: a module's own thread-local storage upsets the leak checker at exit.)
struct alignas(64) Usage_Slot {
  std::atomic<double> bytes{0.0};
  std::atomic<double> calls{0.0};
};
constexpr int kUsageSlots = 16;
Usage_Slot g_usage[kUsageSlots];

Usage_Slot& usage_slot() {
  const auto id = static_cast<uint64_t>(pthread_self());
  return g_usage[(id * 0x9E3779B97F4A7C15ull) >> 60];
}

double usage_sum(std::atomic<double> Usage_Slot::*counter) {
  double sum = 0.0;
  for (const Usage_Slot& slot : g_usage) sum += (slot.*counter).load();
  return sum;
}

ZRThread* current_thread(ZRHandle* h) {
  ZRThread* t = h->zrGetThreadHandle(h);
  return t ? t : h->zrDefaultThread;
}

void assert_thread_alive() {
  ZRHandle* h = zrGetHandle();
  const bool done = (h->zrThreadGetState(current_thread(h)) & ZRT_STATE_DONE) != 0;
  base_assert(!done, "! ZRT_ISDONE(zrGetThreadHandle(zrGetHandle()))", __FILE__, __LINE__, nullptr);
}

// Address space kept back while a run does its work, before its first chunk and in each. The
// first block that finds no memory gives it back, so that what follows the failure (the
// owner's report, the instance's status row, the path's error) still finds memory while what
// the failed work took stays in the chunk's pool until the chunk ends; it is taken again once
// that pool is gone, or what a path's failed forecast reading took. It is reserved, never
// touched: it costs no memory, only the address space that a limit such as `ulimit -v` counts.
constexpr size_t kReserveBytes = size_t{32} << 20;
std::atomic<void*> g_reserve{nullptr};
// What a chunk's end leaves with the C library before it is given back: the most that the C
// library keeps free at the top of its heap, by its own rule.
constexpr uint64_t kGiveBackBytes = uint64_t{64} << 20;

// The process's anonymous resident memory (its heap, its pools, its stacks), 0 when unknown.
// Read without a block of memory: it is asked after a chunk that may have run out.
uint64_t resident_anonymous_bytes() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  // Pages: the size, those resident, those resident and backed by a file.
  char* at = text;
  unsigned long long pages[3] = {};
  for (unsigned long long& value : pages) {
    char* end = nullptr;
    value = std::strtoull(at, &end, 10);
    if (end == at) return 0;
    at = end;
  }
  if (pages[2] > pages[1]) return 0;
  return (pages[1] - pages[2]) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// How many times memory ran out, for the chunk to tell a shortage from other failures.
std::atomic<uint64_t> g_shortages{0};

void give_back_reserve() {
  void* block = g_reserve.exchange(nullptr);
  if (block != nullptr) munmap(block, kReserveBytes);
}

#ifdef BELU_FAULT_INJECTION
// The engine's blocks held (taken less given back, by the block or by the end of its pool), for
// the test build's budget: the usage statistics start again after every task, so they cannot
// say it.
std::atomic<double> g_budget_held{0.0};
// What was held when a block first found no memory (0 before, and again once the reserve is
// taken: what the failure left has been given back then, or is still held and counted).
std::atomic<double> g_budget_full{0.0};

// Per pool the engine created: the bytes of its blocks not given back one by one, which its end
// gives back all at once. Open addressing on the pool's address; a pool gone leaves a marker
// that a new pool may take, and the table is the test build's alone, so it takes no memory of
// the engine's that a test counts or fails.
struct Pool_Held {
  std::atomic<ZRPool*> pool{nullptr};
  std::atomic<double> bytes{0.0};
};
constexpr size_t kPoolSlots = 4096;
Pool_Held g_pool_held[kPoolSlots];
ZRPool* const kPoolGone = reinterpret_cast<ZRPool*>(uintptr_t{1});
std::mutex g_pool_held_mutex;

size_t pool_slot_start(const ZRPool* pool) {
  return static_cast<size_t>((reinterpret_cast<uintptr_t>(pool) >> 4) * 0x9E3779B97F4A7C15ull) %
         kPoolSlots;
}
Pool_Held* pool_held(const ZRPool* pool) {
  if (pool == nullptr) return nullptr;
  for (size_t i = 0, at = pool_slot_start(pool); i < kPoolSlots; ++i, at = (at + 1) % kPoolSlots) {
    ZRPool* here = g_pool_held[at].pool.load(std::memory_order_acquire);
    if (here == pool) return &g_pool_held[at];
    if (here == nullptr) return nullptr;
  }
  return nullptr;
}
void pool_created(ZRPool* pool) {
  std::lock_guard<std::mutex> guard(g_pool_held_mutex);
  for (size_t i = 0, at = pool_slot_start(pool); i < kPoolSlots; ++i, at = (at + 1) % kPoolSlots) {
    ZRPool* here = g_pool_held[at].pool.load(std::memory_order_relaxed);
    if (here != nullptr && here != kPoolGone) continue;
    g_pool_held[at].bytes.store(0.0);
    g_pool_held[at].pool.store(pool, std::memory_order_release);
    return;
  }
}
// The pool's blocks are given back with it.
void pool_destroyed(ZRPool* pool) {
  std::lock_guard<std::mutex> guard(g_pool_held_mutex);
  Pool_Held* held = pool_held(pool);
  if (held == nullptr) return;
  g_budget_held.fetch_sub(held->bytes.exchange(0.0));
  held->pool.store(kPoolGone, std::memory_order_release);
}
#endif

// Callers write into the block at once and most never test for NULL, so running out of
// memory ends the unit of work here instead of handing NULL back.
[[noreturn]] void out_of_memory() {
  give_back_reserve();
  g_shortages.fetch_add(1, std::memory_order_relaxed);
  std::fputs("ERROR: Out of memory during malloc\n", stdout);
  std::fflush(stdout);
  set_thread_status(ZR_THREAD_STATUS_ABORT);
  base_raise(ZR_EXC_OUT_OF_MEMORY, "Out of memory during malloc");
}

// Whether the test build refuses a block of this size: BELU_ALLOCATION_LIMIT=N fails every block
// of more than N bytes as memory that runs out does, the same on every machine, so that a test
// can make one hotel's large block fail without a limit of address space (which the address
// sanitizer's shadow memory does not fit under).
//
// BELU_ALLOCATION_BUDGET=N stands for a machine whose memory runs out: a block fails when the
// engine's blocks held (a pool's until it ends), the block and the reserve while it is held come
// to more than N bytes. So what a run keeps from one chunk to the next (a data path's forecast
// instances) takes room from every later chunk, as on a real machine. From a refused block on
// the machine is full: what the failed work took stays held until it is given back and the
// reserve taken again, and a later block finds room only where something was given back.
bool refused_by_test(uint64_t size) {
#ifdef BELU_FAULT_INJECTION
  static const auto setting = [](const char* name) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::strtoull(text, nullptr, 10) : 0ull;
  };
  static const uint64_t limit = setting("BELU_ALLOCATION_LIMIT");
  static const uint64_t budget = setting("BELU_ALLOCATION_BUDGET");
  if (limit > 0 && size > limit) return true;
  if (budget == 0) return false;
  const double reserve = g_reserve.load() != nullptr ? static_cast<double>(kReserveBytes) : 0.0;
  const double held = g_budget_held.load() + reserve;
  const double full = g_budget_full.load();
  if (held + static_cast<double>(size) <= (full > 0.0 ? full : static_cast<double>(budget))) {
    return false;
  }
  double none = 0.0;
  g_budget_full.compare_exchange_strong(none, held);
  return true;
#else
  (void)size;
  return false;
#endif
}

// A block of the pool taken (bytes above 0) or given back.
void count_held(ZRPool* pool, double bytes) {
#ifdef BELU_FAULT_INJECTION
  g_budget_held.fetch_add(bytes, std::memory_order_relaxed);
  if (Pool_Held* held = pool_held(pool)) held->bytes.fetch_add(bytes, std::memory_order_relaxed);
#else
  (void)pool;
  (void)bytes;
#endif
}

// ctx is the calling thread's context (NULL without one): its switch decides the trace.
// or_null: NULL back when the pool has no such block, else the unit of work ends.
void* pool_alloc(Base_Thread_Local* ctx, ZRPool* pool, uint64_t size, const char* file, int line,
                 bool or_null = false) {
  assert_thread_alive();
  ZRHandle* h = zrGetHandle();
  void* block = pool && !refused_by_test(size) ? h->zrPoolAlloc(pool, size, ZR_POOL_ZERO) : nullptr;
  if (block == nullptr && or_null) return nullptr;
  if (block == nullptr) out_of_memory();
  if (ctx != nullptr && ctx->alloc_trace) {
    std::atomic_ref<uint64_t>(ctx->alloc_bytes).fetch_add(size);
    std::printf("MALLOC: %s %d %X %d\n", file, line,
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(block)), static_cast<int>(size));
  }
  return block;
}

void pool_free(Base_Thread_Local* ctx, ZRPool* pool, void* block, uint64_t size, const char* file,
               int line) {
  zrGetHandle()->zrPoolFree(pool, block);
  if (ctx != nullptr && ctx->alloc_trace) {
    std::atomic_ref<uint64_t>(ctx->free_bytes).fetch_add(size);
    std::printf("MFREE: %s %d %X -%d\n", file, line,
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(block)), static_cast<int>(size));
  }
}

Base_Thread_Local* required_context() {
  Base_Thread_Local* ctx = base_get_thread_local();
  base_assert(ctx != nullptr, "base_get_thread_local() != NULL", __FILE__, __LINE__,
              "memory is allocated on a thread without a base context");
  return ctx;
}

}  // namespace

void* base_malloc(uint64_t size, const char* file, int line, const char* /*label*/) {
  Base_Thread_Local* ctx = required_context();
  void* block = pool_alloc(ctx, ctx->pool, size, file, line);
  count_held(ctx->pool, static_cast<double>(size));
  Usage_Slot& usage = usage_slot();
  usage.calls.fetch_add(1.0, std::memory_order_relaxed);
  usage.bytes.fetch_add(static_cast<double>(size), std::memory_order_relaxed);
  return block;
}

void* base_malloc_or_null(uint64_t size, const char* file, int line, const char* /*label*/) {
  Base_Thread_Local* ctx = required_context();
  void* block = pool_alloc(ctx, ctx->pool, size, file, line, true);
  if (block == nullptr) return nullptr;
  count_held(ctx->pool, static_cast<double>(size));
  Usage_Slot& usage = usage_slot();
  usage.calls.fetch_add(1.0, std::memory_order_relaxed);
  usage.bytes.fetch_add(static_cast<double>(size), std::memory_order_relaxed);
  return block;
}

void base_free(void* block, uint64_t size, const char* file, int line) {
  usage_slot().bytes.fetch_sub(static_cast<double>(size), std::memory_order_relaxed);
  if (block == nullptr) return;
  Base_Thread_Local* ctx = required_context();
  count_held(ctx->pool, -static_cast<double>(size));
  pool_free(ctx, ctx->pool, block, size, file, line);
}

void* base_pool_malloc(ZRPool* pool, uint64_t size, const char* file, int line,
                       const char* /*label*/) {
  void* block = pool_alloc(base_get_thread_local(), pool, size, file, line);
  count_held(pool, static_cast<double>(size));
  return block;
}

void base_pool_free(ZRPool* pool, void* block, uint64_t size, const char* file, int line) {
  if (block == nullptr) return;
  count_held(pool, -static_cast<double>(size));
  pool_free(base_get_thread_local(), pool, block, size, file, line);
}

ZRPool* base_create_memory_pool(void* /*unused1*/, void* /*unused2*/, const char* name) {
  ZRHandle* h = zrGetHandle();
  unsigned char attributes[24] = {};
  if (name == nullptr) name = h->zrThreadGetName(current_thread(h));
  ZRPool* pool = h->zrPoolCreate(h, attributes, nullptr, name);
  if (pool == nullptr) {
    std::fputs("ERROR: failed to create a memory pool\n", stdout);
    std::fflush(stdout);
  }
#ifdef BELU_FAULT_INJECTION
  if (pool != nullptr) pool_created(pool);
#endif
  return pool;
}

void base_destroy_memory_pool(ZRPool* pool) {
  if (pool == nullptr) return;
#ifdef BELU_FAULT_INJECTION
  pool_destroyed(pool);
#endif
  zrGetHandle()->zrPoolDestroy(pool);
}

void base_print_memory_usage(void) {
  const double bytes = usage_sum(&Usage_Slot::bytes);
  const double calls = usage_sum(&Usage_Slot::calls);
  base_log("PERF", "Total memory consumed is %f  and total calls to malloc is %f \n", bytes, calls);
  for (Usage_Slot& slot : g_usage) {
    slot.bytes.store(0.0);
    slot.calls.store(0.0);
  }
}

double base_memory_total_bytes(void) {
  return usage_sum(&Usage_Slot::bytes);
}
void base_out_of_memory(void) {
  out_of_memory();
}

void base_memory_take_reserve(void) {
#ifdef BELU_FAULT_INJECTION
  g_budget_full.store(0.0);
#endif
  if (g_reserve.load() != nullptr) return;
  void* block = mmap(nullptr, kReserveBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                     -1, 0);
  if (block == MAP_FAILED) return;
  void* none = nullptr;
  if (!g_reserve.compare_exchange_strong(none, block)) munmap(block, kReserveBytes);
}

uint64_t base_memory_shortages(void) {
  return g_shortages.load(std::memory_order_relaxed);
}

double base_memory_total_calls(void) {
  return usage_sum(&Usage_Slot::calls);
}

void* base_memory_pool_lookup_thread(Base_Memory_Pool_Record* record) {
  if (record->kind[0] != 0 || record->kind[1] != 1 || record->kind[2] != 0 ||
      record->kind[3] != 1) {
    std::fputs("ERROR: base_memory_pool_assert_isa failed\n", stdout);
    std::fflush(stdout);
    set_thread_status(ZR_THREAD_STATUS_ABORT);
  }
  Hash_Map* map = record->thread_map;
  if (map == nullptr) return nullptr;
  ZRHandle* h = zrGetHandle();
  const auto key = static_cast<Hash_Map_Key>(reinterpret_cast<uintptr_t>(current_thread(h)));
  return hash_map_get(&map->buckets, &map->count, &map->bucket_count, key, map->hash_fn,
                      map->equal_fn);
}

void base_memory_chunk_ended(void) {
  // A chunk's workers free what the LP solver and the containers took, but the C library keeps
  // the freed pages for reuse, resident and counted by a batch system's limit of memory. They
  // go back to the system when a chunk left much more resident than the last give-back did:
  // given back after every chunk, a run of chunks of one size refaults its heap each time, a
  // sixth of its processor time. Below that bound the next chunk, of much the same size mostly,
  // reuses them. (The address space is not at stake: zr gives all threads one arena, and
  // trimming moves only its top.)
  static std::atomic<uint64_t> resident_after_give_back{0};
#ifdef BELU_FAULT_INJECTION
  // The test build can keep everything, as a baseline of what giving back costs.
  static const bool keep = std::getenv("BELU_KEEP_FREED_MEMORY") != nullptr;
  if (keep) return;
#endif
  const uint64_t resident = resident_anonymous_bytes();
  if (resident != 0 && resident <= resident_after_give_back.load() + kGiveBackBytes) return;
  malloc_trim(0);
  resident_after_give_back.store(resident_anonymous_bytes());
}
