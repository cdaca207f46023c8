// Host events and locks.
//
// Events are few and coarse (a thread's end, a producer's batch), so all of them share one
// mutex and condition variable: a wait on several events at once then needs no bookkeeping
// of waiters per event.
#include <chrono>
#include <condition_variable>
#include <shared_mutex>

#include "host_internal.h"

struct ZREventS {
  std::string name;
  bool posted = false;  // stays posted until reset
};

struct ZRLockS {
  std::string name;
  std::shared_mutex mutex;
  std::atomic<bool> exclusive{false};  // held exclusively (so release knows which unlock)
};

namespace zr::host::detail {

namespace {

struct Event_Hub {
  std::mutex mutex;
  std::condition_variable changed;
};
Event_Hub& hub() {
  static Event_Hub* h = new Event_Hub;  // never destroyed: threads may post during exit
  return *h;
}

int32_t count_posted(int32_t count, ZREvent** events) {
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (events[i] != nullptr && events[i]->posted) ++n;
  }
  return n;
}

}  // namespace

ZREvent* event_create(ZRHandle*, const void*, int32_t, const char* name) {
  auto* e = new (std::nothrow) ZREventS;
  if (e != nullptr && name != nullptr) e->name = name;
  return e;
}

ZRStatus event_post(ZREvent* event) {
  if (event == nullptr) return ZR_E_INVALID;
  auto& h = hub();
  {
    std::lock_guard lock(h.mutex);
    event->posted = true;
  }
  h.changed.notify_all();
  return ZR_OK;
}

ZRStatus event_reset(ZREvent* event) {
  if (event == nullptr) return ZR_E_INVALID;
  auto& h = hub();
  std::lock_guard lock(h.mutex);
  event->posted = false;
  return ZR_OK;
}

ZRStatus event_destroy(ZREvent* event) {
  if (event == nullptr) return ZR_E_INVALID;
  {
    // A poster may still be inside event_post: take the mutex once so it has left.
    std::lock_guard lock(hub().mutex);
  }
  delete event;
  return ZR_OK;
}

int32_t events_wait(int32_t count, ZREvent** events, bool wait_all, int32_t milliseconds) {
  int32_t live = 0;
  for (int32_t i = 0; i < count; ++i) live += events[i] != nullptr ? 1 : 0;
  auto& h = hub();
  std::unique_lock lock(h.mutex);
  auto done = [&] {
    int32_t n = count_posted(count, events);
    return wait_all ? n == live : n > 0;
  };
  if (milliseconds < 0) {
    h.changed.wait(lock, done);
  } else {
    h.changed.wait_for(lock, std::chrono::milliseconds(milliseconds), done);
  }
  return count_posted(count, events);
}

ZRLock* lock_create(ZRHandle*, const void*, int32_t, const char* name) {
  auto* l = new (std::nothrow) ZRLockS;
  if (l != nullptr && name != nullptr) l->name = name;
  return l;
}

// exclusive 1 takes the lock alone, 0 shares it with other readers; wait 0 does not block and
// answers ZR_E_NOTSET when the lock is taken.
ZRStatus lock_acquire(ZRLock* lock, int32_t exclusive, int32_t wait) {
  if (lock == nullptr) return ZR_E_INVALID;
  if (exclusive != 0) {
    if (wait != 0) {
      lock->mutex.lock();
    } else if (!lock->mutex.try_lock()) {
      return ZR_E_NOTSET;
    }
    lock->exclusive.store(true, std::memory_order_relaxed);
  } else {
    if (wait != 0) {
      lock->mutex.lock_shared();
    } else if (!lock->mutex.try_lock_shared()) {
      return ZR_E_NOTSET;
    }
  }
  return ZR_OK;
}

ZRStatus lock_release(ZRLock* lock) {
  if (lock == nullptr) return ZR_E_INVALID;
  // While it is held exclusively nobody else holds it, so the caller is the exclusive owner.
  if (lock->exclusive.load(std::memory_order_relaxed)) {
    lock->exclusive.store(false, std::memory_order_relaxed);
    lock->mutex.unlock();
  } else {
    lock->mutex.unlock_shared();
  }
  return ZR_OK;
}

ZRStatus lock_destroy(ZRLock* lock) {
  if (lock == nullptr) return ZR_E_INVALID;
  delete lock;
  return ZR_OK;
}

}  // namespace zr::host::detail
