// The queue extension: first in first out, room limits, and the end of the putting side waking
// a waiting get once the queue is empty.
#include <gtest/gtest.h>
#include <zr/host.h>
#include <zr/zrequ.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

class zrequQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = zr::host::handle();
    ext_ = h_->zrLoadExtension(h_, u"zrequ", 5, 0);
    ASSERT_NE(ext_, nullptr);
    table_ = static_cast<const ZREQUInterface*>(h_->zrExtensionInterface(ext_));
    ASSERT_NE(table_, nullptr);
    ASSERT_GE(table_->size, sizeof(ZREQUInterface));
  }
  void TearDown() override {
    for (ZREQUQueue* q : queues_) {
      EXPECT_EQ(zrequRelease(q), ZR_OK);
    }
    if (ext_ != nullptr) {
      EXPECT_EQ(h_->zrExtensionRelease(ext_), ZR_OK);
    }
  }
  // A queue as the input reader makes it: {1, capacity, 0, 0, 19}.
  ZREQUQueue* make(int32_t capacity) {
    ZREQUAttributes attributes = {1, capacity, 0, 0, 19};
    ZREQUQueue* q = table_->zrequCreate(ext_, &attributes, 0, "main");
    EXPECT_NE(q, nullptr);
    if (q != nullptr) queues_.push_back(q);
    return q;
  }

  ZRHandle* h_ = nullptr;
  ZRExtension* ext_ = nullptr;
  const ZREQUInterface* table_ = nullptr;
  std::vector<ZREQUQueue*> queues_;
};

TEST_F(zrequQueue, ItemsComeOutInTheOrderTheyWentInWithTheirValues) {
  ZREQUQueue* q = make(0);
  int a = 0, b = 0, c = 0;
  EXPECT_EQ(zrequPut(q, 7, &a, 1), ZR_OK);
  EXPECT_EQ(zrequPut(q, 0, &b, 1), ZR_OK);
  EXPECT_EQ(zrequPut(q, -3, &c, 1), ZR_OK);
  EXPECT_EQ(zrequCount(q), 3);
  int32_t value = 99;
  EXPECT_EQ(zrequGet(q, &value, 1), &a);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(zrequGet(q, nullptr, 0), &b);  // the value may be left out
  EXPECT_EQ(zrequGet(q, &value, 0), &c);
  EXPECT_EQ(value, -3);
  EXPECT_EQ(zrequCount(q), 0);
  EXPECT_EQ(zrequGet(q, &value, 0), nullptr);  // empty, not waiting
}

TEST_F(zrequQueue, RefusesWhatItCannotHold) {
  ZREQUQueue* q = make(2);
  int a = 0, b = 0, c = 0;
  EXPECT_EQ(zrequPut(q, 1, nullptr, 1), ZREQU_E_INVALID);  // NULL is "no item" to a get
  EXPECT_EQ(zrequPut(q, 1, &a, 0), ZR_OK);
  EXPECT_EQ(zrequPut(q, 2, &b, 0), ZR_OK);
  EXPECT_EQ(zrequPut(q, 3, &c, 0), ZREQU_E_FULL);
  EXPECT_EQ(zrequCount(q), 2);
  EXPECT_EQ(zrequReset(q, 0), ZREQU_E_INVALID);
  EXPECT_EQ(zrequReset(q, 2), ZREQU_E_INVALID);
  EXPECT_EQ(zrequCount(q), 2);

  ZREQUAttributes wrong_version = {2, 1, 0, 0, 19};
  EXPECT_EQ(table_->zrequCreate(ext_, &wrong_version, 0, "x"), nullptr);
  EXPECT_EQ(table_->zrequCreate(ext_, nullptr, 0, "x"), nullptr);
  EXPECT_EQ(zrequCount(nullptr), -1);
  EXPECT_EQ(zrequGet(nullptr, nullptr, 1), nullptr);
}

TEST_F(zrequQueue, ResetEmptyDropsItemsAndForgetsAnEnd) {
  ZREQUQueue* q = make(4);
  int a = 0, b = 0;
  ASSERT_EQ(zrequPut(q, 1, &a, 1), ZR_OK);
  ASSERT_EQ(zrequReset(q, ZREQU_RESET_ENDED), ZR_OK);
  // Items put before the end are still delivered; after them a waiting get returns at once.
  EXPECT_EQ(zrequGet(q, nullptr, 1), &a);
  EXPECT_EQ(zrequGet(q, nullptr, 1), nullptr);
  ASSERT_EQ(zrequPut(q, 2, &b, 1), ZR_OK);
  ASSERT_EQ(zrequReset(q, ZREQU_RESET_EMPTY), ZR_OK);
  EXPECT_EQ(zrequCount(q), 0);
  EXPECT_EQ(zrequGet(q, nullptr, 0), nullptr);
  // The end is forgotten: the next round's waiting get waits for the next item.
  ASSERT_EQ(zrequPut(q, 3, &b, 1), ZR_OK);
  int32_t value = 0;
  EXPECT_EQ(zrequGet(q, &value, 1), &b);
  EXPECT_EQ(value, 3);
}

// ---- two threads ------------------------------------------------------------------------------

using zrequQueueThreads = zrequQueue;

TEST_F(zrequQueueThreads, AWaitingGetWakesWhenThePuttingSideEnds) {
  ZREQUQueue* q = make(1);
  std::atomic<bool> returned{false};
  void* got = &returned;
  std::thread taker([&] {
    got = zrequGet(q, nullptr, 1);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());  // nothing put and no end: still waiting
  ASSERT_EQ(zrequReset(q, ZREQU_RESET_ENDED), ZR_OK);
  taker.join();
  EXPECT_EQ(got, nullptr);
}

TEST_F(zrequQueueThreads, AWaitingPutWaitsForRoom) {
  ZREQUQueue* q = make(1);
  int a = 0, b = 0;
  ASSERT_EQ(zrequPut(q, 1, &a, 1), ZR_OK);
  std::atomic<bool> put_done{false};
  std::thread putter([&] {
    EXPECT_EQ(zrequPut(q, 2, &b, 1), ZR_OK);
    put_done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(put_done.load());
  int32_t value = 0;
  EXPECT_EQ(zrequGet(q, &value, 1), &a);
  putter.join();
  EXPECT_EQ(zrequGet(q, &value, 1), &b);
  EXPECT_EQ(value, 2);
}

// The reader's round: buffers go from an empty queue to a full queue and back; the consumer
// sees every block in the producer's order, and both sides end without waiting on each other.
TEST_F(zrequQueueThreads, BuffersCirculateBetweenProducerAndConsumerInOrder) {
  for (int buffers : {1, 3}) {
    ZREQUQueue* empty = make(buffers);
    ZREQUQueue* full = make(buffers);
    std::vector<int> storage(buffers);
    for (int& slot : storage) ASSERT_EQ(zrequPut(empty, 0, &slot, 1), ZR_OK);
    const int blocks = 5000;
    std::vector<int> seen;
    std::thread producer([&] {
      for (int i = 0; i < blocks; ++i) {
        auto* slot = static_cast<int*>(zrequGet(empty, nullptr, 1));
        ASSERT_NE(slot, nullptr);
        *slot = i;
        ASSERT_EQ(zrequPut(full, i % 2048 + 1, slot, 1), ZR_OK);
      }
      zrequReset(full, ZREQU_RESET_ENDED);
    });
    std::thread consumer([&] {
      int32_t rows = 0;
      while (auto* slot = static_cast<int*>(zrequGet(full, &rows, 1))) {
        EXPECT_EQ(rows, *slot % 2048 + 1);
        seen.push_back(*slot);
        ASSERT_EQ(zrequPut(empty, 0, slot, 1), ZR_OK);
      }
      zrequReset(empty, ZREQU_RESET_ENDED);
    });
    producer.join();
    consumer.join();
    ASSERT_EQ(seen.size(), static_cast<size_t>(blocks)) << buffers << " buffers";
    for (int i = 0; i < blocks; ++i) ASSERT_EQ(seen[i], i);
    EXPECT_EQ(zrequCount(empty), buffers);
    EXPECT_EQ(zrequCount(full), 0);
  }
}

}  // namespace
