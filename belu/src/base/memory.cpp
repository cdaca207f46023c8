// Every allocation of the engine goes through these, from the calling thread's pool or a given one,
// naming the caller's source position and a type label.
#include "base/memory.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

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
// How many times memory ran out, for the chunk to tell a shortage from other failures.
std::atomic<uint64_t> g_shortages{0};

void give_back_reserve() {
  void* block = g_reserve.exchange(nullptr);
  if (block != nullptr) munmap(block, kReserveBytes);
}

#ifdef BELU_FAULT_INJECTION
// The engine's blocks held (taken by base_malloc less given back by base_free), for the test
// build's budget: the usage statistics start again after every task, so they cannot say it.
std::atomic<double> g_budget_held{0.0};
// The test build's budget starts again whenever the reserve is taken (a run, each chunk, after
// a failed forecast reading gave its memory back): the bytes held then.
std::atomic<double> g_budget_base{0.0};
// What was held when a block first found no memory in the chunk (0 before).
std::atomic<double> g_budget_full{0.0};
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
// engine's blocks taken since the reserve was last taken (at the chunk's start, mostly), the
// block and the reserve while it is held come to more than N bytes. From then on the machine is
// full, as one is when a block finds no memory: what the failed work took stays held until it
// is given back and the reserve taken again, and a later block finds room only where something
// was given back.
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
  const double held = g_budget_held.load() - g_budget_base.load() + reserve;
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

void count_held(double bytes) {
#ifdef BELU_FAULT_INJECTION
  g_budget_held.fetch_add(bytes, std::memory_order_relaxed);
#else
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
  count_held(static_cast<double>(size));
  Usage_Slot& usage = usage_slot();
  usage.calls.fetch_add(1.0, std::memory_order_relaxed);
  usage.bytes.fetch_add(static_cast<double>(size), std::memory_order_relaxed);
  return block;
}

void* base_malloc_or_null(uint64_t size, const char* file, int line, const char* /*label*/) {
  Base_Thread_Local* ctx = required_context();
  void* block = pool_alloc(ctx, ctx->pool, size, file, line, true);
  if (block == nullptr) return nullptr;
  count_held(static_cast<double>(size));
  Usage_Slot& usage = usage_slot();
  usage.calls.fetch_add(1.0, std::memory_order_relaxed);
  usage.bytes.fetch_add(static_cast<double>(size), std::memory_order_relaxed);
  return block;
}

void base_free(void* block, uint64_t size, const char* file, int line) {
  usage_slot().bytes.fetch_sub(static_cast<double>(size), std::memory_order_relaxed);
  count_held(-static_cast<double>(size));
  if (block == nullptr) return;
  Base_Thread_Local* ctx = required_context();
  pool_free(ctx, ctx->pool, block, size, file, line);
}

void* base_pool_malloc(ZRPool* pool, uint64_t size, const char* file, int line,
                       const char* /*label*/) {
  return pool_alloc(base_get_thread_local(), pool, size, file, line);
}

void base_pool_free(ZRPool* pool, void* block, uint64_t size, const char* file, int line) {
  if (block == nullptr) return;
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
  return pool;
}

void base_destroy_memory_pool(ZRPool* pool) {
  if (pool != nullptr) zrGetHandle()->zrPoolDestroy(pool);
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
  g_budget_base.store(g_budget_held.load());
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
  // the freed pages for reuse, resident and counted by a batch system's limit of memory, and
  // the top of its heap mapped. The next chunk, perhaps another hotel's, starts with them given
  // back. (zr gives all threads one arena, so the heap's address space stays that of one.)
  malloc_trim(0);
}
