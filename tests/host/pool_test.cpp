// Host pools: zero-filled, 16-byte aligned blocks of any size, reuse of freed blocks, destroy
// of everything, and one pool shared by several threads.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zr/host.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = zr::host::handle();
    pool_ = h_->zrPoolCreate(h_, nullptr, nullptr, "pool_test");
    ASSERT_NE(pool_, nullptr);
  }
  void TearDown() override { h_->zrPoolDestroy(pool_); }

  void* alloc(uint64_t size) { return h_->zrPoolAlloc(pool_, size, ZR_POOL_ZERO); }
  void free(void* p) { h_->zrPoolFree(pool_, p); }

  static bool all_zero(const void* p, size_t n) {
    auto* b = static_cast<const unsigned char*>(p);
    return std::all_of(b, b + n, [](unsigned char c) { return c == 0; });
  }

  ZRHandle* h_ = nullptr;
  ZRPool* pool_ = nullptr;
};

TEST_F(PoolTest, BlocksOfEverySizeAreZeroAndAligned) {
  const uint64_t sizes[] = {0,   1,    2,    15,    16,    17,    100,        128,
                            129, 1000, 4096, 65535, 65536, 65537, 200 * 1024, 3 << 20};
  for (uint64_t size : sizes) {
    void* p = alloc(size);
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
    EXPECT_TRUE(all_zero(p, size)) << size;
    std::memset(p, 0xAB, size);  // the whole block is writable
  }
}

TEST_F(PoolTest, FreedBlockIsReusedAndZeroedAgain) {
  void* p = alloc(300);
  std::memset(p, 0xFF, 300);
  free(p);
  void* q = alloc(300);
  EXPECT_EQ(q, p);  // same size class, same thread: the block just freed
  EXPECT_TRUE(all_zero(q, 300));
  free(q);
}

TEST_F(PoolTest, ReuseForSmallerThenLargerSizeStaysZero) {
  // 100 and 110 share a size class: the second use writes less than the first, the third
  // must still see zeros where the first one wrote.
  auto* p = static_cast<unsigned char*>(alloc(110));
  std::memset(p, 0xFF, 110);
  free(p);
  auto* q = static_cast<unsigned char*>(alloc(100));
  ASSERT_EQ(q, p);
  EXPECT_TRUE(all_zero(q, 100));
  free(q);
  auto* r = static_cast<unsigned char*>(alloc(112));
  ASSERT_EQ(r, p);
  EXPECT_TRUE(all_zero(r, 112));
  free(r);
}

TEST_F(PoolTest, LargeBlocksAreZeroAfterReuse) {
  // Below a huge page from the C library, from a huge page on in mappings of their own that a
  // later block of about the same size reuses: smaller first, then larger than the first use,
  // so a reuse must clear as far as any earlier use wrote.
  const uint64_t mib = uint64_t{1} << 20;
  const uint64_t sizes[] = {mib, mib, 4 * mib, 3 * mib, 4 * mib + 8, 4 * mib + 8, 9 * mib};
  for (const uint64_t size : sizes) {
    void* p = alloc(size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
    EXPECT_TRUE(all_zero(p, size)) << size;
    std::memset(p, 0x5A, size);
    free(p);
  }
}

TEST_F(PoolTest, KeptLargeBlocksGoBackWhenOutgrownOrDestroyed) {
  const uint64_t before = zr::host::pool_bytes_held();
  ZRPool* pool = h_->zrPoolCreate(h_, nullptr, nullptr, "spares");
  const uint64_t mib = uint64_t{1} << 20;
  // Twelve live blocks freed: the pool keeps a few of them, not all.
  std::vector<void*> live;
  for (int i = 0; i < 12; ++i) live.push_back(h_->zrPoolAlloc(pool, 3 * mib, ZR_POOL_ZERO));
  for (void* p : live) h_->zrPoolFree(pool, p);
  const uint64_t kept = zr::host::pool_bytes_held() - before;
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 12 * 3 * mib);
  // A larger block gives the outgrown ones back.
  void* big = h_->zrPoolAlloc(pool, 7 * mib, ZR_POOL_ZERO);
  ASSERT_NE(big, nullptr);
  EXPECT_LT(zr::host::pool_bytes_held() - before, 8 * mib);
  h_->zrPoolFree(pool, big);
  h_->zrPoolDestroy(pool);
  EXPECT_EQ(zr::host::pool_bytes_held(), before);
}

// When the system refuses memory, the blocks a pool keeps for reuse go back to it and the pool
// tries once more: a block of its own mapping and a new mapping for small blocks both come
// from what the spares gave back. The system is made to refuse by a limit of address space a
// little above what the process holds, filled by another pool up to its last 2 MiB block
// (that pool keeps nothing, so its last block is refused); the pool under test keeps eight
// freed 16 MiB blocks, each more than twice as big as what it is then asked for, so none of
// them is taken for it. The limit is not lifted, so each case runs in a child process, which
// says what it saw and ends with 0 only when the pool gave every block asked for.
TEST_F(PoolTest, WhenTheSystemRefusesMemoryTheKeptBlocksGoBackAndThePoolTriesAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const uint64_t mib = uint64_t{1} << 20;
  struct Case {
    const char* name;
    uint64_t size;  // each block asked for once the limit is full
    int blocks;
  };
  // 64 blocks of 64 KiB need more than the pool's first four small-block mappings (256 KiB to
  // 2 MiB, 3.75 MiB in all): at least one new mapping larger than the room left.
  const Case cases[] = {{"a block of its own mapping", 4 * mib, 1},
                        {"a new mapping for small blocks", 64 * 1024, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto child = [this, &c, mib] {
      std::vector<void*> kept;
      for (int i = 0; i < 8; ++i) kept.push_back(alloc(16 * mib));
      for (void* p : kept) free(p);
      ZRPool* filler = h_->zrPoolCreate(h_, nullptr, nullptr, "filler");
      std::vector<void*> filled;
      filled.reserve(1024);
      unsigned long held_kib = 0;
      if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
          if (std::sscanf(line, "VmSize: %lu kB", &held_kib) == 1) break;
        }
        std::fclose(status);
      }
      const rlim_t limit = static_cast<rlim_t>(held_kib) * 1024 + 64 * mib;
      struct rlimit as {};
      ::getrlimit(RLIMIT_AS, &as);
      as.rlim_cur = limit;
      if (held_kib == 0 || ::setrlimit(RLIMIT_AS, &as) != 0) {
        std::fputs("cannot limit the address space\n", stderr);
        std::_Exit(2);
      }
      while (filled.size() < filled.capacity()) {
        void* p = h_->zrPoolAlloc(filler, 2 * mib, ZR_POOL_ZERO);
        if (p == nullptr) break;
        filled.push_back(p);
      }
      if (filled.size() == filled.capacity()) {
        std::fputs("the limit of address space refused nothing\n", stderr);
        std::_Exit(2);
      }
      int given = 0;
      for (int i = 0; i < c.blocks; ++i) given += alloc(c.size) != nullptr ? 1 : 0;
      std::fprintf(stderr, "%d of %d blocks given once the limit was full\n", given, c.blocks);
      std::_Exit(given == c.blocks ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define POOL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOL_TEST_ASAN 1
#endif
#endif
#ifdef POOL_TEST_ASAN
#include <sanitizer/lsan_interface.h>

// A heap object whose only pointer is kept in a pool block lives as long as the pool: the leak
// sanitizer, which scans no anonymous mapping of its own accord, took the message catalog's
// pool (whose record only a block of the catalog points to) for a leak. Both kinds of mapping
// hold one such pointer: a small block's chunk and a large block of its own. The objects are
// made on another thread, so that no stack or register of this one holds their address.
TEST_F(PoolTest, AHeapObjectKeptOnlyInAPoolBlockIsNoLeak) {
  auto** small = static_cast<void**>(alloc(sizeof(void*)));
  auto** large = static_cast<void**>(alloc(uint64_t{3} << 20));
  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr);
  std::thread([small, large] {
    *small = std::malloc(48);
    large[100000] = std::malloc(48);
  }).join();
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
  std::free(*small);
  std::free(large[100000]);
}

// A freed block the pool keeps for reuse stays mapped; the address sanitizer must still see a
// late write into it.
TEST_F(PoolTest, WriteIntoAKeptLargeBlockIsCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto* p = static_cast<volatile char*>(alloc(uint64_t{3} << 20));
  ASSERT_NE(p, nullptr);
  free(const_cast<char*>(p));
  EXPECT_DEATH(p[12345] = 1, "use-after-poison");
}
#endif

TEST_F(PoolTest, ManyLiveBlocksDoNotOverlap) {
  std::vector<std::pair<unsigned char*, size_t>> blocks;
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    size_t size = 1 + rng() % 5000;
    auto* p = static_cast<unsigned char*>(alloc(size));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(all_zero(p, size));
    std::memset(p, i & 0xFF, size);
    blocks.emplace_back(p, size);
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    auto [p, size] = blocks[i];
    for (size_t k = 0; k < size; ++k) ASSERT_EQ(p[k], i & 0xFF) << i;
  }
}

TEST_F(PoolTest, DestroyFreesBlocksNeverFreed) {
  const uint64_t before = zr::host::pool_bytes_held();
  ZRPool* pool = h_->zrPoolCreate(h_, nullptr, nullptr, "leaky");
  uint64_t asked = 0;
  for (int i = 0; i < 1000; ++i) {
    const uint64_t size = 1 + i * 97 % 70000;  // small blocks and a few large ones
    ASSERT_NE(h_->zrPoolAlloc(pool, size, ZR_POOL_ZERO), nullptr);
    asked += size;
  }
  ASSERT_NE(h_->zrPoolAlloc(pool, 5 << 20, ZR_POOL_ZERO), nullptr);
  asked += 5 << 20;
  EXPECT_GE(zr::host::pool_bytes_held() - before, asked);
  h_->zrPoolDestroy(pool);
  // Everything the pool took from the system went back: its mappings and its large blocks.
  // (The sanitizer build would also report a large block left behind as a leak.)
  EXPECT_EQ(zr::host::pool_bytes_held(), before);
}

TEST_F(PoolTest, FreeOfNullIsHarmless) {
  free(nullptr);
}

TEST_F(PoolTest, FreeOfForeignBlockAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ZRPool* other = h_->zrPoolCreate(h_, nullptr, nullptr, "other");
  void* p = h_->zrPoolAlloc(other, 64, 0);
  EXPECT_DEATH(free(p), "not a block in use");
  h_->zrPoolDestroy(other);
}

TEST_F(PoolTest, DoubleFreeAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  void* p = alloc(64);
  free(p);
  EXPECT_DEATH(free(p), "not a block in use");
}

// Threads share the pool: each keeps a set of live blocks stamped with its own byte, frees
// at random and checks that no other thread ever wrote into its blocks. With 16 threads
// several share a shard.
void share_pool(ZRHandle* h, ZRPool* pool, int thread_count, int rounds) {
  std::atomic<int> failures{0};
  auto alloc = [&](uint64_t size) { return h->zrPoolAlloc(pool, size, ZR_POOL_ZERO); };
  auto free = [&](void* p) { h->zrPoolFree(pool, p); };
  auto all_zero = [](const unsigned char* p, size_t n) {
    return std::all_of(p, p + n, [](unsigned char c) { return c == 0; });
  };
  auto worker = [&](int id) {
    std::mt19937 rng(100 + id);
    std::vector<std::pair<unsigned char*, size_t>> live;
    for (int i = 0; i < rounds; ++i) {
      if (live.size() < 64 && (live.empty() || rng() % 3 != 0)) {
        size_t size = rng() % 2 == 0 ? 1 + rng() % 256 : 1 + rng() % 70000;
        auto* p = static_cast<unsigned char*>(alloc(size));
        if (p == nullptr || !all_zero(p, size)) ++failures;
        if (p == nullptr) continue;
        std::memset(p, id + 1, size);
        live.emplace_back(p, size);
      } else {
        size_t k = rng() % live.size();
        auto [p, size] = live[k];
        for (size_t b = 0; b < size; b += 61) {
          if (p[b] != id + 1) {
            ++failures;
            break;
          }
        }
        free(p);
        live[k] = live.back();
        live.pop_back();
      }
    }
    for (auto [p, size] : live) free(p);
  };
  std::vector<std::thread> threads;
  for (int id = 0; id < thread_count; ++id) threads.emplace_back(worker, id);
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(PoolTest, FourThreadsShareOnePool) {
  share_pool(h_, pool_, 4, 20000);
}
TEST_F(PoolTest, SixteenThreadsShareOnePool) {
  share_pool(h_, pool_, 16, 5000);
}

// Blocks allocated on one thread and freed on another go back where they came from.
TEST_F(PoolTest, BlocksFreedOnAnotherThread) {
  std::vector<void*> blocks;
  std::thread producer([&] {
    for (int i = 0; i < 1000; ++i) blocks.push_back(alloc(48 + i % 500));
  });
  producer.join();
  std::thread consumer([&] {
    for (void* p : blocks) free(p);
  });
  consumer.join();
  std::thread again([&] {
    for (int i = 0; i < 1000; ++i) {
      void* p = alloc(48 + i % 500);
      ASSERT_TRUE(all_zero(p, 48 + i % 500));
    }
  });
  again.join();
}

}  // namespace
