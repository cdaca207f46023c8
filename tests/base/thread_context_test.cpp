// Tests of base/thread_context.h: the per-thread base context: every thread that runs engine code
// owns one, bound to the host thread under one process-wide key.
#include "base/thread_context.h"

#include <gtest/gtest.h>
#include <zr/host.h>

#include <string>
#include <thread>

#include "base/exception.h"
#include "base/host_glue.h"
#include "base/memory.h"
#include "support/base_fixture.h"

namespace {

using belu_test::Base_Test;
using belu_test::Stdout_Capture;

class Thread_Context_Test : public Base_Test {
 protected:
  // Turns off the fixture's automatic context, so each test starts on a thread with none bound and
  // makes its own where it needs one.
  Thread_Context_Test() { auto_context_ = false; }
};

TEST_F(Thread_Context_Test, WithoutContextFetchGivesNullAndHostThreadName) {
  EXPECT_EQ(base_get_thread_local(), nullptr);
  // With nothing bound, the name comes from the host thread instead of a context, so it can be
  // read before any set-up.
  EXPECT_STREQ(base_get_thread_name(), "main");
}

TEST_F(Thread_Context_Test, InitFillsMainContext) {
  make_context(true, "opt", 29);
  Base_Thread_Local* ctx = base_get_thread_local();
  ASSERT_EQ(ctx, context());
  EXPECT_STREQ(ctx->name, "main");
  EXPECT_EQ(ctx->pool, pool());
  EXPECT_EQ(ctx->journal, journal().journal());
  EXPECT_STREQ(ctx->debug_flags, "opt");
  EXPECT_EQ(ctx->encoding_id, 29);
  EXPECT_EQ(ctx->parent, nullptr);
  // The pool was handed in, so the context does not count it as its own; a worker started with a
  // null pool shows 1 here.
  EXPECT_EQ(ctx->own_pool, 0);
  EXPECT_EQ(ctx->alloc_bytes_tag, 3157u);
  EXPECT_EQ(ctx->free_bytes_tag, 3157u);
  // A context with a journal reports through it and pushes no handler of its own.
  EXPECT_EQ(ctx->handler_token, nullptr);
  EXPECT_EQ(base_get_pool(), pool());
  EXPECT_EQ(base_get_journal(), journal().journal());
}

TEST_F(Thread_Context_Test, ContextWithoutJournalPushesBaseHandler) {
  make_context(false);
  EXPECT_NE(context()->handler_token, nullptr);
  // Ending the context also unbinds it from the thread, so the next fetch gives null again.
  base_term();
  EXPECT_EQ(base_get_thread_local(), nullptr);
}

TEST_F(Thread_Context_Test, InitWithoutPoolIsRefused) {
  Stdout_Capture out;
  EXPECT_EQ(base_init(nullptr, nullptr, -1, nullptr), nullptr);
  EXPECT_EQ(out.take(), "ERROR: a non-null memory pool must be provided\n");
}

// Worker contexts on other host threads: inheritance, the "main" rule and name length.
struct Worker_Result {
  // The caller fills parent, name and own_pool_given; the worker writes the rest, which the test
  // thread checks afterwards.
  Base_Thread_Local* parent;
  const char* name;
  bool own_pool_given;
  // A string and not a pointer, because the context that holds the name is ended before the test
  // compares it.
  std::string seen_name;
  Base_Thread_Local* seen_parent = nullptr;
  ZRJournal* seen_journal = nullptr;
  const char* seen_flags = nullptr;
  // Neither 0 nor 1, so a worker that never ran cannot match an expected value.
  int32_t own_pool = -1;
  bool zero_block = false;
};

void worker_body(void* arg) {
  auto* r = static_cast<Worker_Result*>(arg);
  ZRHandle* h = zrGetHandle();
  unsigned char attributes[24] = {};
  // A null pool makes base_init_thread provide one itself, which the context then reports as
  // own_pool 1.
  ZRPool* pool = r->own_pool_given ? h->zrPoolCreate(h, attributes, nullptr, "given") : nullptr;
  Base_Thread_Local* ctx = base_init_thread(r->name, pool, r->parent);
  r->seen_name = ctx->name;
  r->seen_parent = ctx->parent;
  r->seen_journal = ctx->journal;
  r->seen_flags = ctx->debug_flags;
  r->own_pool = ctx->own_pool;
  auto* block = static_cast<unsigned char*>(BASE_MALLOC(64));
  r->zero_block = true;
  // The flag stays true only if all 64 bytes are zero, which shows that BASE_MALLOC hands out
  // cleared memory on a worker too.
  for (int i = 0; i < 64; ++i) r->zero_block = r->zero_block && block[i] == 0;
  BASE_FREE(block, 64);
  base_term();
  // A given pool stays the caller's to destroy, and only after base_term, since the context refers
  // to it until then.
  if (pool) h->zrPoolDestroy(pool);
}

void run_on_host_thread(Worker_Result* r, const char* thread_name) {
  ZRHandle* h = zrGetHandle();
  ZRThreadAttributes attributes{};
  attributes.function = worker_body;
  attributes.argument = r;
  ZRThread* t = h->zrThreadCreate(h, &attributes, nullptr, thread_name);
  // A failed assertion leaves only this helper; the caller goes on and its checks then fail on the
  // untouched defaults.
  ASSERT_NE(t, nullptr);
  // Nothing else waits for the worker, and the caller reads r straight after, so the results rely
  // on this call returning only once worker_body has finished.
  EXPECT_EQ(h->zrThreadDestroy(t), ZR_OK);
}

TEST_F(Thread_Context_Test, WorkerContextsInheritFromParent) {
  make_context(true, "opt_perf", -1);
  const std::string long_name(70, 'w');
  struct Case {
    const char* name;
    bool own_pool_given;
    std::string expected_name;
    bool has_parent;
    int32_t own_pool;
  };
  // The 70-character name is cut to 63, and "main" ends up without a parent although one is
  // passed.
  const Case cases[] = {
      {"task_1", true, "task_1", true, 0},
      {"main", false, "main", false, 1},
      {long_name.c_str(), false, std::string(63, 'w'), true, 1},
      {nullptr, false, "host-worker", true, 1},  // no name: the host thread's
  };
  for (const Case& c : cases) {
    Worker_Result r{};
    r.parent = context();
    r.name = c.name;
    r.own_pool_given = c.own_pool_given;
    run_on_host_thread(&r, "host-worker");
    EXPECT_EQ(r.seen_name, c.expected_name);
    EXPECT_EQ(r.seen_parent, c.has_parent ? context() : nullptr) << c.expected_name;
    // Holds for the "main" case as well: its parent link is null, yet journal and flags are still
    // taken from the context passed in.
    EXPECT_EQ(r.seen_journal, journal().journal());
    EXPECT_STREQ(r.seen_flags, "opt_perf");
    EXPECT_EQ(r.own_pool, c.own_pool);
    EXPECT_TRUE(r.zero_block);
  }
}

TEST_F(Thread_Context_Test, InitIoTwiceMakesANewKeyEachTime) {
  make_context(true);
  ASSERT_NE(base_get_thread_local(), nullptr);
  // A second set-up makes a new key: the context bound under the old one is out of reach.
  ASSERT_EQ(base_init_io(), 0);
  EXPECT_EQ(base_get_thread_local(), nullptr);
}

TEST_F(Thread_Context_Test, TermIoReleasesFileExtensionAndLoadsItAgain) {
  ASSERT_NE(base_file_extension(), nullptr);
  // Releasing clears the stored extension, so the later base_init_io has to load it afresh rather
  // than find it in place.
  EXPECT_EQ(base_term_io(), ZR_OK);
  EXPECT_EQ(base_file_extension(), nullptr);
  ASSERT_EQ(base_init_io(), 0);
  EXPECT_NE(base_file_extension(), nullptr);
}

}  // namespace
