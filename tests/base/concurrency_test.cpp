// Atomics, the LIFO, host events and the producer-consumer runner under several threads.
// These tests are also run under ThreadSanitizer.
#include <gtest/gtest.h>
#include <zr/host.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/atomics.h"
#include "support/base_fixture.h"

namespace {

using belu_test::Base_Test;

// The tests own the nodes, and a list links them through link, whose byte offset is handed over as
// kLink. A node must therefore stay at its address for as long as it is on a list.
struct alignas(16) Node {
  int64_t payload;
  int64_t link;
  int id;
};
constexpr size_t kLink = offsetof(Node, link);

TEST(Atomics, SingleThreadResults) {
  int64_t word = 5;
  // A compare-and-swap that finds another value returns 0 and leaves the word alone; one that
  // matches stores the new value and returns 1.
  EXPECT_EQ(atomic_cas(&word, 4, 9), 0);
  EXPECT_EQ(word, 5);
  EXPECT_EQ(atomic_cas(&word, 5, 9), 1);
  EXPECT_EQ(word, 9);
  // atomic_add returns the value after the addition: 9 + 3 gives 12, then 12 - 20 gives -8.
  EXPECT_EQ(atomic_add(&word, 3), 12);
  EXPECT_EQ(atomic_add(&word, -20), -8);
  word = 0b1100;
  atomic_and(&word, 0b0110);
  EXPECT_EQ(word, 0b0100);
  atomic_or(&word, 0b0011);
  EXPECT_EQ(word, 0b0111);

  char dst[8] = "xxxxxxx";
  // Three bytes are copied without a terminator, so the x's after them stay and dst still ends at
  // its own zero byte.
  EXPECT_EQ(copy_memory(dst, "abc", 3), dst);
  EXPECT_EQ(std::string(dst), "abcxxxx");
  EXPECT_EQ(set_memory(dst + 1, 'z', 2), dst + 1);
  EXPECT_EQ(std::string(dst), "azzxxxx");
}

TEST(Atomics, LifoIsLastInFirstOut) {
  int64_t head = 0;
  Node a{}, b{};
  EXPECT_EQ(atomic_lifo_pop(&head, kLink), nullptr);
  // A push returns the node that was on top before it, so null tells the caller that the list was
  // empty.
  EXPECT_EQ(atomic_lifo_push(&head, &a, kLink), nullptr);
  EXPECT_EQ(atomic_lifo_push(&head, &b, kLink), &a);
  EXPECT_EQ(atomic_lifo_pop(&head, kLink), &b);
  EXPECT_EQ(atomic_lifo_pop(&head, kLink), &a);
  EXPECT_EQ(atomic_lifo_pop(&head, kLink), nullptr);
  EXPECT_EQ(head, 0);
}

TEST(Atomics, ReadModifyWriteHoldsUnderThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  int64_t sum = 0;
  int64_t cas_sum = 0;
  int64_t bits = 0;
  int64_t mask = -1;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        atomic_add(&sum, 1);
        int64_t seen;
        // A failed swap means another thread changed cas_sum after the load, so the value is read
        // again before the next try. Each round thus adds exactly 2, and the total is 2 * 4 *
        // 20000 = 160000.
        do {
          seen = __atomic_load_n(&cas_sum, __ATOMIC_SEQ_CST);
        } while (atomic_cas(&cas_sum, seen, seen + 2) == 0);
      }
      // Each thread sets and clears one bit in a byte of its own: bits 0, 8, 16 and 24, together
      // 0x01010101. An update lost between threads would leave one of them wrong.
      atomic_or(&bits, int64_t{1} << (t * 8));
      atomic_and(&mask, ~(int64_t{1} << (t * 8)));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(sum, kThreads * kRounds);
  EXPECT_EQ(cas_sum, 2 * kThreads * kRounds);
  EXPECT_EQ(bits, 0x01010101);
  EXPECT_EQ(mask, ~int64_t{0x01010101});
}

// Pushers and poppers at once: every node comes out exactly once.
TEST(Atomics, LifoLosesAndRepeatsNothingUnderThreads) {
  constexpr int kPushers = 4;
  constexpr int kPoppers = 2;
  constexpr int kPerPusher = 5000;
  constexpr int kTotal = kPushers * kPerPusher;
  // Sized once before any thread starts, because the list holds the addresses of the elements and
  // the vector must not reallocate.
  std::vector<Node> nodes(kTotal);
  for (int i = 0; i < kTotal; ++i) nodes[i].id = i;
  int64_t head = 0;
  std::vector<std::atomic<int>> seen(kTotal);
  std::atomic<int> popped{0};

  std::vector<std::thread> threads;
  for (int p = 0; p < kPushers; ++p) {
    // The pushers take disjoint ranges, for example ids 5000 to 9999 for p = 1, so no node is
    // pushed twice.
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerPusher; ++i)
        atomic_lifo_push(&head, &nodes[p * kPerPusher + i], kLink);
    });
  }
  for (int c = 0; c < kPoppers; ++c) {
    threads.emplace_back([&] {
      // The poppers stop on the count, not on an empty list, which may only mean that the pushers
      // are behind. A lost node would keep this loop from ending, as popped would never reach
      // kTotal.
      while (popped.load() < kTotal) {
        auto* node = static_cast<Node*>(atomic_lifo_pop(&head, kLink));
        if (node == nullptr) {
          std::this_thread::yield();
          continue;
        }
        seen[node->id].fetch_add(1);
        popped.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(popped.load(), kTotal);
  int wrong = 0;
  // Counting the ids not seen exactly once catches a repeated node even when it makes up for a
  // missing one in popped.
  for (auto& s : seen) wrong += s.load() != 1;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(head, 0);
}

class Events_Test : public Base_Test {};

TEST_F(Events_Test, WaitForEventsTakesTheCurrentThreadForNullOrTheTable) {
  ZRHandle* h = zr::host::handle();
  unsigned char attributes[32] = {};
  ZREvent* event = h->zrEventCreate(h, attributes, 0, "e");
  ASSERT_NE(event, nullptr);
  ASSERT_EQ(h->zrEventPost(event), ZR_OK);
  // The event is posted once but waited on twice, so the first wait must not use up the post.
  // Resetting posted to -1 shows that the 1 comes from this call.
  for (void* thread : {static_cast<void*>(nullptr), static_cast<void*>(h)}) {
    int32_t posted = -1;
    EXPECT_EQ(wait_for_events(thread, 1, &event, &posted, 1, 1000), ZR_OK);
    EXPECT_EQ(posted, 1);
  }
  EXPECT_EQ(h->zrEventDestroy(event), ZR_OK);
}

TEST_F(Events_Test, WaitForEventsWithoutAnyThreadReturnsAtOnce) {
  ZRHandle* h = zr::host::handle();
  ZRThread* saved = h->zrDefaultThread;
  // Without a default thread, a thread unknown to the host has nothing to fall back on. The old
  // value is put back after the join, since the handle is shared.
  h->zrDefaultThread = nullptr;
  ZRStatus status = 0;
  int32_t posted = -1;
  // A thread the host does not know, and no default thread: nothing to wait on.
  std::thread([&] { status = wait_for_events(nullptr, 0, nullptr, &posted, 1, -1); }).join();
  h->zrDefaultThread = saved;
  EXPECT_EQ(static_cast<uint32_t>(status), 0x803FC009u);
  EXPECT_EQ(posted, -1);
}

// The producer hands numbers to the consumer through a LIFO; each records which host thread
// it ran on.
struct Exchange {
  static constexpr int kItems = 2000;
  std::vector<Node> nodes = std::vector<Node>(kItems);
  int64_t head = 0;
  std::atomic<bool> done{false};
  // The sum and the count are plain fields because only the consumer writes them, and the test
  // reads them after the runner has returned.
  int64_t consumed_sum = 0;
  int consumed = 0;
  std::string producer_thread;
  std::string consumer_thread;
};

std::string host_thread_name() {
  ZRHandle* h = zr::host::handle();
  ZRThread* t = h->zrGetThreadHandle(h);
  return t != nullptr ? h->zrThreadGetName(t) : "";
}

void produce(void* argument) {
  auto* x = static_cast<Exchange*>(argument);
  x->producer_thread = host_thread_name();
  for (int i = 0; i < Exchange::kItems; ++i) {
    // The id is written before the push, because the consumer may read the node as soon as it is
    // on the list.
    x->nodes[i].id = i + 1;
    atomic_lifo_push(&x->head, &x->nodes[i], kLink);
  }
  x->done.store(true);
}

void consume(void* argument) {
  auto* x = static_cast<Exchange*>(argument);
  x->consumer_thread = host_thread_name();
  for (;;) {
    // done is read before the pop, and the order matters. If it were read after an empty pop, the
    // producer could push its last node and set done in between, and the consumer would leave with
    // that node still on the list.
    const bool finished = x->done.load();
    auto* node = static_cast<Node*>(atomic_lifo_pop(&x->head, kLink));
    if (node == nullptr) {
      if (finished) break;
      std::this_thread::yield();
      continue;
    }
    x->consumed_sum += node->id;
    ++x->consumed;
  }
}

TEST_F(Events_Test, ProducerConsumerRunsBothThreadsToTheirEnd) {
  Exchange x;
  ASSERT_TRUE(
      guarded([&] { base_run_producer_consumer("prod", &x, produce, "cons", &x, consume); }));
  // The runner returned only after both ended, so their results are complete here.
  EXPECT_EQ(x.consumed, Exchange::kItems);
  // The ids run from 1 to 2000, so the sum is 2000 * 2001 / 2 = 2001000.
  EXPECT_EQ(x.consumed_sum, int64_t{Exchange::kItems} * (Exchange::kItems + 1) / 2);
  EXPECT_EQ(x.producer_thread, "prod");
  EXPECT_EQ(x.consumer_thread, "cons");
}

TEST_F(Events_Test, ProducerThatCannotStartFailsTheRunner) {
  Exchange x;
  // The host refuses a thread without a function.
  EXPECT_FALSE(
      guarded([&] { base_run_producer_consumer("prod", &x, nullptr, "cons", &x, consume); }));
  const std::string out = journal().text();
  EXPECT_NE(out.find("ERROR: Assertion failed: pthread != NULL"), std::string::npos) << out;
  EXPECT_NE(out.find("Error: unable to create producer thread\n"), std::string::npos) << out;
}

// When the consumer cannot start, the producer does not run on: the runner's caller frees
// what the two would share as soon as the runner fails.
TEST_F(Events_Test, ProducerDoesNotRunWhenTheConsumerCannotStart) {
  struct Shared {
    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
  };
  static Shared shared;  // outlives a producer that would run on
  auto slow_producer = [](void* argument) {
    auto* s = static_cast<Shared*>(argument);
    s->started = true;
    // The pause widens the window in which a runner that fails without waiting for the producer is
    // caught with started set and ended not set.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    s->ended = true;
  };
  EXPECT_FALSE(guarded([&] {
    base_run_producer_consumer("prod", &shared, slow_producer, "cons", &shared, nullptr);
  }));
  // At the runner's failure the producer is either not started or done.
  EXPECT_TRUE(!shared.started.load() || shared.ended.load());
  const std::string out = journal().text();
  EXPECT_NE(out.find("Error: unable to create consumer thread\n"), std::string::npos) << out;
  // Whatever ran has ended before the next test.
  while (shared.started.load() && !shared.ended.load()) std::this_thread::yield();
}

}  // namespace
