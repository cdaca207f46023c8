// Nights split over an instance's own threads: every night is worked on exactly once whatever
// the number of workers and nights, the workers share the caller's memory pool, and a failed
// block ends the caller's unit of work.
#include "decomposition/opt_parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "base/command.h"
#include "base/exception.h"
#include "base/memory.h"
#include "support/base_fixture.h"

namespace {

class Opt_Parallel_Test : public belu_test::Base_Test {
 protected:
  void SetUp() override {
    Base_Test::SetUp();
    context()->command = &cmd_;
  }
  Command cmd_{};
};

TEST_F(Opt_Parallel_Test, EveryNightOnceOnAnyNumberOfThreads) {
  struct Case {
    int32_t count, workers;
  };
  const Case cases[] = {{0, 4}, {1, 8}, {2, 8}, {7, 4}, {100, 3}, {365, 8}, {1000, 2}, {50, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " nights on " << c.workers);
    std::vector<std::atomic<int>> seen(static_cast<size_t>(c.count > 0 ? c.count : 1));
    std::atomic<int> calls{0};
    ASSERT_TRUE(guarded([&] {
      opt_parallel_for(c.count, c.workers, [&](int32_t first, int32_t end) {
        calls.fetch_add(1);
        // Each block takes memory from the shared pool and gives it back, as the leg
        // optimisation does.
        auto* scratch = static_cast<int32_t*>(BASE_MALLOC(sizeof(int32_t) * 64));
        for (int32_t d = first; d < end; ++d) {
          scratch[d % 64] = d;
          seen[static_cast<size_t>(d)].fetch_add(1);
        }
        BASE_FREE(scratch, sizeof(int32_t) * 64);
      });
    })) << journal().text();
    for (int32_t d = 0; d < c.count; ++d) EXPECT_EQ(seen[static_cast<size_t>(d)].load(), 1) << d;
    if (c.count == 0) {
      EXPECT_EQ(calls.load(), 0);
    } else if (c.count == 1 || c.workers < 2) {
      EXPECT_EQ(calls.load(), 1);
    } else {
      EXPECT_GT(calls.load(), 1);
    }
  }
}

TEST_F(Opt_Parallel_Test, AFailedBlockEndsTheCallerOnSeveralThreads) {
  std::atomic<int> ended{0};
  const bool ok = guarded([&] {
    opt_parallel_for(64, 4, [&](int32_t first, int32_t end) {
      if (first <= 20 && 20 < end) base_assert(0, "night != 20", __FILE__, __LINE__, nullptr);
      ended.fetch_add(end - first);
    });
  });
  EXPECT_FALSE(ok);
  // No block is started after the failure; those started ran to their end before it ended
  // the call (the pool they allocate from is the caller's).
  EXPECT_LE(ended.load(), 64 - 4);
}

}  // namespace
