// Host threads, thread-local keys and values, events, waits and locks.
#include <gtest/gtest.h>
#include <zr/host.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

// ZRT_ISDONE goes through the module's zrGetHandle; this test program is its own module.
extern "C" ZRHandle* zrGetHandle(void) {
  return zr::host::handle();
}

namespace {

ZRHandle* H() {
  return zr::host::handle();
}

// Filled in by the worker thread and read by the test. The name and known fields need no atomics
// because the test reads them only after its wait on the exit event has returned.
struct Seen {
  std::string name;
  bool known = false;
  std::atomic<int> runs{0};
};

// Runs on the created thread and finds its own handle through the host, so it checks that the host
// registered the thread before calling its function. The name is copied into a string the test
// owns.
void record_self(void* argument) {
  auto* seen = static_cast<Seen*>(argument);
  ZRThread* self = H()->zrGetThreadHandle(H());
  seen->known = self != nullptr;
  if (self != nullptr) seen->name = H()->zrThreadGetName(self);
  ++seen->runs;
}

TEST(ThreadTest, CreatedThreadRunsNamedAndPostsExitEvent) {
  ZREvent* done = H()->zrEventCreate(H(), nullptr, 0, "done");
  ASSERT_NE(done, nullptr);
  Seen seen;
  ZRThreadAttributes attributes{};
  attributes.function = record_self;
  attributes.argument = &seen;
  attributes.exit_event = done;
  ZRThread* t = H()->zrThreadCreate(H(), &attributes, nullptr, "worker-1");
  ASSERT_NE(t, nullptr);
  // Starts at -1 so that the expected 1 can only come from the wait.
  int32_t posted = -1;
  // The arguments after the thread are the event count, the events, the count of posted ones, 1
  // for all or 0 for any, and the timeout in milliseconds. A timeout of -1 sets no limit, and 0
  // only looks.
  ASSERT_EQ(H()->zrThreadWait(nullptr, 1, &done, &posted, 1, -1), ZR_OK);
  EXPECT_EQ(posted, 1);
  EXPECT_TRUE(ZRT_ISDONE(t));
  EXPECT_EQ(seen.runs.load(), 1);
  EXPECT_TRUE(seen.known);
  EXPECT_EQ(seen.name, "worker-1");
  EXPECT_STREQ(H()->zrThreadGetName(t), "worker-1");
  EXPECT_EQ(H()->zrThreadDestroy(t), ZR_OK);
  EXPECT_EQ(H()->zrEventDestroy(done), ZR_OK);
}

// The sleep makes an early return visible: a destroy that did not wait would find the flag still
// 0.
void slow(void* argument) {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  static_cast<std::atomic<int>*>(argument)->store(1);
}

TEST(ThreadTest, DestroyWaitsForTheEnd) {
  std::atomic<int> finished{0};
  ZRThreadAttributes attributes{};
  attributes.function = slow;
  attributes.argument = &finished;
  ZRThread* t = H()->zrThreadCreate(H(), &attributes, nullptr, "slow");
  ASSERT_NE(t, nullptr);
  // No exit event is given, so the destroy alone must wait for the function. The flag is a local
  // of this test, and a thread that outlived the call would write to a dead variable.
  EXPECT_EQ(H()->zrThreadDestroy(t), ZR_OK);
  EXPECT_EQ(finished.load(), 1);
}

void raise_unhandled(void* argument) {
  H()->zrExceptionRaise(H(), ZR_EXC_ASSERTION, "nobody catches this");
  static_cast<std::atomic<int>*>(argument)->store(1);  // never reached
}

TEST(ThreadTest, ExceptionWithoutHandlerEndsOnlyTheThreadFunction) {
  std::atomic<int> after{0};
  ZREvent* done = H()->zrEventCreate(H(), nullptr, 0, "done");
  ZRThreadAttributes attributes{};
  attributes.function = raise_unhandled;
  attributes.argument = &after;
  attributes.exit_event = done;
  ZRThread* t = H()->zrThreadCreate(H(), &attributes, nullptr, "raiser");
  int32_t posted = 0;
  // The exit event must be posted even though the function ended by an exception; with no time
  // limit, this wait would otherwise hang.
  H()->zrThreadWait(nullptr, 1, &done, &posted, 1, -1);
  EXPECT_EQ(posted, 1);
  EXPECT_TRUE(ZRT_ISDONE(t));
  EXPECT_EQ(after.load(), 0);
  H()->zrThreadDestroy(t);
  H()->zrEventDestroy(done);
}

TEST(ThreadTest, CreateWithoutFunctionFails) {
  ZRThreadAttributes attributes{};
  // Both forms of a missing function are refused with a null handle: attributes whose function is
  // null, and no attributes.
  EXPECT_EQ(H()->zrThreadCreate(H(), &attributes, nullptr, "none"), nullptr);
  EXPECT_EQ(H()->zrThreadCreate(H(), nullptr, nullptr, "none"), nullptr);
}

TEST(ThreadTest, UnknownThreadHasNoHandleAndDefaultThreadExists) {
  // A non-null start value, never dereferenced, so that the null checked below must have come from
  // the lookup.
  ZRThread* seen = reinterpret_cast<ZRThread*>(1);
  std::thread([&] { seen = H()->zrGetThreadHandle(H()); }).join();
  EXPECT_EQ(seen, nullptr);
  ASSERT_NE(H()->zrDefaultThread, nullptr);
  EXPECT_NE(H()->zrThreadGetName(H()->zrDefaultThread), nullptr);
  EXPECT_EQ(H()->zrThreadGetState(nullptr), 0u);
}

TEST(ThreadTest, AdoptAndRelease) {
  // A fresh std::thread is unknown to the host, so adopting and releasing it leaves the
  // registration of the test's main thread alone.
  std::thread([] {
    EXPECT_EQ(H()->zrGetThreadHandle(H()), nullptr);
    ZRThread* t = zr::host::adopt_current_thread("adopted");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(H()->zrGetThreadHandle(H()), t);
    EXPECT_STREQ(H()->zrThreadGetName(t), "adopted");
    EXPECT_EQ(zr::host::adopt_current_thread("again"), t);  // already a host thread
    EXPECT_FALSE(ZRT_ISDONE(t));
    zr::host::release_current_thread();
    EXPECT_EQ(H()->zrGetThreadHandle(H()), nullptr);
  }).join();
}

TEST(ThreadTest, WaitWithoutEventsSleeps) {
  auto start = std::chrono::steady_clock::now();
  int32_t posted = -1;
  // With no events the wait is a plain sleep of 30 ms. It still writes the count, turning -1 into
  // 0.
  EXPECT_EQ(H()->zrThreadWait(nullptr, 0, nullptr, &posted, 0, 30), ZR_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_EQ(posted, 0);
}

TEST(ThreadTest, EventStaysPostedUntilReset) {
  ZREvent* e = H()->zrEventCreate(H(), nullptr, 0, "sticky");
  int32_t posted = 0;
  // A wait that runs out of time also returns ZR_OK; only the posted count tells a timeout from a
  // post.
  EXPECT_EQ(H()->zrThreadWait(nullptr, 1, &e, &posted, 1, 0), ZR_OK);
  EXPECT_EQ(posted, 0);
  H()->zrEventPost(e);
  // Looks twice because a wait that consumed the post would count 1 and then 0.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(H()->zrThreadWait(nullptr, 1, &e, &posted, 1, 0), ZR_OK);
    EXPECT_EQ(posted, 1);
  }
  H()->zrEventReset(e);
  EXPECT_EQ(H()->zrThreadWait(nullptr, 1, &e, &posted, 1, 10), ZR_OK);
  EXPECT_EQ(posted, 0);
  H()->zrEventDestroy(e);
}

TEST(ThreadTest, WaitAnyAndWaitAll) {
  ZREvent* events[2] = {H()->zrEventCreate(H(), nullptr, 0, "a"),
                        H()->zrEventCreate(H(), nullptr, 0, "b")};
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    H()->zrEventPost(events[1]);
  });
  int32_t posted = 0;
  // Any: wakes on the post from the other thread.
  EXPECT_EQ(H()->zrThreadWait(nullptr, 2, events, &posted, 0, -1), ZR_OK);
  EXPECT_EQ(posted, 1);
  // Joined before the events are used again and destroyed, since the thread reads the array by
  // reference.
  poster.join();
  // All: times out with one of two posted.
  EXPECT_EQ(H()->zrThreadWait(nullptr, 2, events, &posted, 1, 20), ZR_OK);
  EXPECT_EQ(posted, 1);
  H()->zrEventPost(events[0]);
  // Both events are posted by now, so a wait for all with no limit returns.
  EXPECT_EQ(H()->zrThreadWait(nullptr, 2, events, &posted, 1, -1), ZR_OK);
  EXPECT_EQ(posted, 2);
  for (ZREvent* e : events) H()->zrEventDestroy(e);
}

TEST(ThreadTest, LockMakesIncrementsExclusive) {
  ZRLock* lock = H()->zrLockCreate(H(), nullptr, 0, nullptr);
  ASSERT_NE(lock, nullptr);
  long counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 20000; ++k) {
        ASSERT_EQ(H()->zrLockAcquire(lock, 1, 1), ZR_OK);
        // Read and write are separate steps on a plain long, so two threads inside the lock
        // together could both read 5 and both write 6, losing an increment. The total of 4 * 20000
        // = 80000 shows that none was lost.
        long v = counter;
        counter = v + 1;
        ASSERT_EQ(H()->zrLockRelease(lock), ZR_OK);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  EXPECT_EQ(H()->zrLockDestroy(lock), ZR_OK);
}

TEST(ThreadTest, LockWithoutWaitAnswersWhenTaken) {
  ZRLock* lock = H()->zrLockCreate(H(), nullptr, 0, "try");
  ASSERT_EQ(H()->zrLockAcquire(lock, 1, 1), ZR_OK);
  ZRStatus other = ZR_OK;
  // The last argument 0 asks for the lock without waiting. This thread still holds it, so the
  // other one must get an error at once; a waiting call would block the join forever.
  std::thread([&] { other = H()->zrLockAcquire(lock, 1, 0); }).join();
  EXPECT_NE(other, ZR_OK);
  H()->zrLockRelease(lock);
  std::thread([&] {
    other = H()->zrLockAcquire(lock, 1, 0);
    // Released by the thread that took it, before the lock is destroyed below.
    if (other == ZR_OK) H()->zrLockRelease(lock);
  }).join();
  EXPECT_EQ(other, ZR_OK);
  H()->zrLockDestroy(lock);
}

// ---- thread-local keys and values

TEST(TlsTest, EachCreateGivesANewKey) {
  // A set drops duplicates, so five entries mean five different keys. All are created before one
  // is destroyed.
  std::set<ZRTLSKey> keys;
  for (int i = 0; i < 5; ++i) {
    ZRTLSKey k = 0;
    ASSERT_EQ(H()->zrTLSCreate(H(), &k, 0, 0), ZR_OK);
    keys.insert(k);
  }
  EXPECT_EQ(keys.size(), 5u);
  for (ZRTLSKey k : keys) EXPECT_EQ(H()->zrTLSDestroy(H(), k), ZR_OK);
}

TEST(TlsTest, ValuesArePerThreadAndPerKey) {
  ZRTLSKey a = 0, b = 0;
  H()->zrTLSCreate(H(), &a, 0, 0);
  H()->zrTLSCreate(H(), &b, 0, 0);
  int x = 1, y = 2, z = 3;
  auto body = [&](int* mine_a, int* mine_b, const char* name) {
    ZRThread* t = zr::host::adopt_current_thread(name);
    // Starts non-null, so the get of a value never set must itself write null.
    void* v = &x;
    EXPECT_EQ(H()->zrThreadGetLocal(t, a, &v), ZR_OK);  // never set
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(H()->zrThreadSetLocal(t, a, mine_a), ZR_OK);
    EXPECT_EQ(H()->zrThreadSetLocal(t, b, mine_b), ZR_OK);
    // Gives the other thread time to store its own values under the same keys. If threads shared a
    // slot, the gets below could return the other's pointer.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(H()->zrThreadGetLocal(t, a, &v), ZR_OK);
    EXPECT_EQ(v, mine_a);
    EXPECT_EQ(H()->zrThreadGetLocal(t, b, &v), ZR_OK);
    EXPECT_EQ(v, mine_b);
    zr::host::release_current_thread();
  };
  std::thread t1(body, &x, &y, "one");
  std::thread t2(body, &z, &x, "two");
  t1.join();
  t2.join();
  H()->zrTLSDestroy(H(), a);
  H()->zrTLSDestroy(H(), b);
}

TEST(TlsTest, DestroyedKeyIsRefused) {
  ZRTLSKey k = 0;
  H()->zrTLSCreate(H(), &k, 0, 0);
  ZRThread* t = H()->zrDefaultThread;
  int x = 0;
  EXPECT_EQ(H()->zrThreadSetLocal(t, k, &x), ZR_OK);
  EXPECT_EQ(H()->zrTLSDestroy(H(), k), ZR_OK);
  EXPECT_NE(H()->zrThreadSetLocal(t, k, &x), ZR_OK);
  // Non-null beforehand: a refused get must still clear the output.
  void* v = &x;
  EXPECT_NE(H()->zrThreadGetLocal(t, k, &v), ZR_OK);
  EXPECT_EQ(v, nullptr);
  EXPECT_NE(H()->zrTLSDestroy(H(), k), ZR_OK);
}

}  // namespace
