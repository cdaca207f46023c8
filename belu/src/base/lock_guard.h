// Holds a host lock for its scope, so a unit of work that ends inside (an ERROR line, a failed
// assertion) releases it on the way out and nobody waits on it forever.
#ifndef BELU_BASE_LOCK_GUARD_H
#define BELU_BASE_LOCK_GUARD_H

#include <zr/zr.h>

class Lock_Guard {
 public:
  explicit Lock_Guard(ZRLock* lock) : lock_(lock) { zrGetHandle()->zrLockAcquire(lock_, 1, 1); }
  ~Lock_Guard() { zrGetHandle()->zrLockRelease(lock_); }
  Lock_Guard(const Lock_Guard&) = delete;
  Lock_Guard& operator=(const Lock_Guard&) = delete;

 private:
  ZRLock* lock_;
};

#endif
