// Tests of base/memory.h: every allocation of the engine goes through these, from the calling
// thread's pool or a given one, naming the caller's source position and a type label.
#include "base/memory.h"

#include <gtest/gtest.h>
#include <zr/host.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "base/hash_map.h"
#include "base/host_glue.h"
#include "base/thread_context.h"
#include "support/base_fixture.h"

namespace {

using belu_test::Base_Test;
using belu_test::Stdout_Capture;

class Memory_Test : public Base_Test {};

TEST_F(Memory_Test, BlocksAreZeroFilledAndCounted) {
  const double calls = base_memory_total_calls();
  const double bytes = base_memory_total_bytes();
  auto* block = static_cast<unsigned char*>(BASE_MALLOC(4096));
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
  std::memset(block, 0x5A, 4096);
  BASE_FREE(block, 4096);
  // A reused block comes back zero-filled too.
  auto* again = static_cast<unsigned char*>(BASE_MALLOC(4096));
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(again[i], 0) << i;
  EXPECT_EQ(base_memory_total_calls(), calls + 2);
  EXPECT_EQ(base_memory_total_bytes(), bytes + 4096);
  BASE_FREE(again, 4096);
  // Freeing NULL still lowers the byte total by the size given.
  base_free(nullptr, 100, __FILE__, __LINE__);
  EXPECT_EQ(base_memory_total_bytes(), bytes - 100);
}

TEST_F(Memory_Test, PoolFunctionsDoNotCountInTheTotals) {
  const double calls = base_memory_total_calls();
  const double bytes = base_memory_total_bytes();
  void* block = BASE_POOL_MALLOC(pool(), 64);
  BASE_POOL_FREE(pool(), block, 64);
  EXPECT_EQ(base_memory_total_calls(), calls);
  EXPECT_EQ(base_memory_total_bytes(), bytes);
}

TEST_F(Memory_Test, NamedPoolsAreMadeAndDestroyed) {
  ZRPool* made = base_create_memory_pool(nullptr, nullptr, "chunk");
  ASSERT_NE(made, nullptr);
  void* block = BASE_POOL_MALLOC(made, 100000);
  EXPECT_NE(block, nullptr);
  base_destroy_memory_pool(made);  // frees the block with the pool
  base_destroy_memory_pool(nullptr);
}

TEST_F(Memory_Test, ThreadLookupChecksTheRecordKind) {
  ZRHandle* h = zrGetHandle();
  Hash_Map map{};
  map.pool = pool();
  map.hash_fn = hash_map_int_hash;
  map.equal_fn = hash_map_int_equal;
  map.bucket_count = 4;
  hash_map_init(&map.buckets, &map.count, &map.bucket_count, pool(), __FILE__, __LINE__);
  int entry = 7;
  const auto key = static_cast<Hash_Map_Key>(reinterpret_cast<uintptr_t>(h->zrGetThreadHandle(h)));
  hash_map_put(&map.buckets, &map.count, &map.bucket_count, key, &entry, map.hash_fn, map.equal_fn,
               pool(), nullptr, __FILE__, __LINE__);

  Base_Memory_Pool_Record good{{0, 1, 0, 1}, &map};
  EXPECT_EQ(base_memory_pool_lookup_thread(&good), &entry);
  EXPECT_EQ(get_thread_status(), 0);

  // A wrong kind is reported and asks for an abort, and the lookup still happens.
  Base_Memory_Pool_Record odd{{0, 1, 0, 2}, &map};
  Stdout_Capture out;
  EXPECT_EQ(base_memory_pool_lookup_thread(&odd), &entry);
  EXPECT_EQ(out.take(), "ERROR: base_memory_pool_assert_isa failed\n");
  EXPECT_EQ(get_thread_status(), ZR_THREAD_STATUS_ABORT);
  set_thread_status(0);
}

// Several host threads allocate from one shared pool through their own contexts, as the
// tasks of a chunk do.
struct Shared_Pool_Work {
  Base_Thread_Local* parent;
  ZRPool* pool;
  std::atomic<int> bad_blocks{0};
  std::atomic<int> done{0};
};

void allocate_on_worker(void* arg) {
  auto* work = static_cast<Shared_Pool_Work*>(arg);
  base_init_thread(nullptr, work->pool, work->parent);
  std::vector<std::pair<unsigned char*, size_t>> live;
  for (int i = 0; i < 2000; ++i) {
    const size_t size = 16u << (i % 12);  // 16 B to 32 KiB
    auto* block = static_cast<unsigned char*>(BASE_MALLOC(size));
    for (size_t j = 0; j < size; j += 61)
      if (block[j] != 0) work->bad_blocks++;
    std::memset(block, 0xEE, size);
    live.emplace_back(block, size);
    if (live.size() > 16) {
      BASE_FREE(live.front().first, live.front().second);
      live.erase(live.begin());
    }
  }
  for (auto& [block, size] : live) BASE_FREE(block, size);
  base_term();
  work->done++;
}

TEST_F(Memory_Test, Threads_SharePoolWithZeroFilledBlocks) {
  ZRHandle* h = zrGetHandle();
  Shared_Pool_Work work;
  work.parent = context();
  work.pool = pool();
  std::vector<ZRThread*> threads;
  for (int i = 0; i < 4; ++i) {
    ZRThreadAttributes attributes{};
    attributes.function = allocate_on_worker;
    attributes.argument = &work;
    const std::string name = "worker_" + std::to_string(i);
    threads.push_back(h->zrThreadCreate(h, &attributes, nullptr, name.c_str()));
    ASSERT_NE(threads.back(), nullptr);
  }
  for (ZRThread* t : threads) EXPECT_EQ(h->zrThreadDestroy(t), ZR_OK);
  EXPECT_EQ(work.done.load(), 4);
  EXPECT_EQ(work.bad_blocks.load(), 0);
}

}  // namespace

namespace {

// Running out of memory ends the unit of work instead of handing NULL to the caller.
TEST_F(Memory_Test, OutOfMemoryEndsTheUnitOfWork) {
  Stdout_Capture out;
  void* block = reinterpret_cast<void*>(1);
  const bool ok = guarded([&] { block = BASE_MALLOC(uint64_t{1} << 62); });
  const std::string text = out.take();
  EXPECT_FALSE(ok);
  EXPECT_EQ(block, reinterpret_cast<void*>(1));
  EXPECT_EQ(text.rfind("ERROR: Out of memory during malloc\n", 0), 0u) << text;
  EXPECT_EQ(get_thread_status(), ZR_THREAD_STATUS_ABORT);
  set_thread_status(0);
  const std::string journal_text = journal().text();
  EXPECT_NE(journal_text.find("ZRTException code = 12 (Out of memory)"), std::string::npos)
      << journal_text;
}

}  // namespace
