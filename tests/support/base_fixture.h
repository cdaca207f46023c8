// Test support for engine code: a host thread with a base context per test, and a journal
// that records every write with its type.
#ifndef BELU_TESTS_BASE_FIXTURE_H
#define BELU_TESTS_BASE_FIXTURE_H

#include <gtest/gtest.h>
#include <zr/zr.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/thread_context.h"

namespace belu_test {

// A journal that keeps each write (type and 8-bit text of the characters written).
class Recording_Journal {
 public:
  struct Write {
    int32_t type;
    std::string text;
  };
  Recording_Journal();
  ZRJournal* journal() { return &journal_; }
  std::vector<Write> writes() const;
  // All written texts joined, each write followed by a newline.
  std::string text() const;
  int flushes() const;
  void clear();

 private:
  struct Impl_Journal : ZRJournal {
    Recording_Journal* owner;
  };
  Impl_Journal journal_;
  mutable std::mutex mutex_;
  std::vector<Write> writes_;
  int flushes_ = 0;
  friend struct Recording_Journal_Ops;
};

// Binds the host to the engine code once per process and adopts the test's thread as the
// host thread "main". With_Journal decides whether the context gets the recording journal.
class Base_Test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes the context (called by SetUp unless a test wants other arguments first).
  void make_context(bool with_journal = true, const char* debug_flags = nullptr,
                    int32_t encoding = -1);

  // Runs fn in a guarded block; true when it ended normally.
  bool guarded(const std::function<void()>& fn);

  ZRPool* pool() { return pool_; }
  Recording_Journal& journal() { return journal_; }
  Base_Thread_Local* context() { return context_; }

  bool auto_context_ = true;

 private:
  ZRPool* pool_ = nullptr;
  Base_Thread_Local* context_ = nullptr;
  Recording_Journal journal_;
};

// Captures standard output written while it lives.
class Stdout_Capture {
 public:
  Stdout_Capture();
  ~Stdout_Capture();
  std::string take();

 private:
  bool active_;
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

// While it lives, the engine is bound to a copy of the host's table whose thread pools (zrepdl)
// start no worker: a pool is answered NULL, as the host answers when a thread cannot start (no
// room for its stack under a limit of address space).
class Pools_Without_Workers {
 public:
  Pools_Without_Workers();
  ~Pools_Without_Workers();
  Pools_Without_Workers(const Pools_Without_Workers&) = delete;
  Pools_Without_Workers& operator=(const Pools_Without_Workers&) = delete;

 private:
  ZRHandle* host_;
  ZRHandleS table_;
};

}  // namespace belu_test

#endif
