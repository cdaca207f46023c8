// Every allocation of the engine goes through these, from the calling thread's pool or a given one,
// naming the caller's source position and a type label.
#include "base/memory.h"

#include <pthread.h>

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

// Callers write into the block at once and most never test for NULL, so running out of
// memory ends the unit of work here instead of handing NULL back.
[[noreturn]] void out_of_memory() {
  std::fputs("ERROR: Out of memory during malloc\n", stdout);
  std::fflush(stdout);
  set_thread_status(ZR_THREAD_STATUS_ABORT);
  base_raise(ZR_EXC_OUT_OF_MEMORY, "Out of memory during malloc");
}

// Whether the test build refuses a block of this size: BELU_ALLOCATION_LIMIT=N fails every block
// of more than N bytes as memory that runs out does, the same on every machine, so that a test
// can make one hotel's large block fail without a limit of address space (which the address
// sanitizer's shadow memory does not fit under).
bool refused_by_test(uint64_t size) {
#ifdef BELU_FAULT_INJECTION
  static const uint64_t limit = [] {
    const char* text = std::getenv("BELU_ALLOCATION_LIMIT");
    return text != nullptr ? std::strtoull(text, nullptr, 10) : 0ull;
  }();
  return limit > 0 && size > limit;
#else
  (void)size;
  return false;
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
  Usage_Slot& usage = usage_slot();
  usage.calls.fetch_add(1.0, std::memory_order_relaxed);
  usage.bytes.fetch_add(static_cast<double>(size), std::memory_order_relaxed);
  Base_Thread_Local* ctx = required_context();
  return pool_alloc(ctx, ctx->pool, size, file, line);
}

void* base_malloc_or_null(uint64_t size, const char* file, int line, const char* /*label*/) {
  Base_Thread_Local* ctx = required_context();
  void* block = pool_alloc(ctx, ctx->pool, size, file, line, true);
  if (block == nullptr) return nullptr;
  Usage_Slot& usage = usage_slot();
  usage.calls.fetch_add(1.0, std::memory_order_relaxed);
  usage.bytes.fetch_add(static_cast<double>(size), std::memory_order_relaxed);
  return block;
}

void base_free(void* block, uint64_t size, const char* file, int line) {
  usage_slot().bytes.fetch_sub(static_cast<double>(size), std::memory_order_relaxed);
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
