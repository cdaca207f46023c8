// The test extension's entry, header and test instance, driven as the statement TSTBELU
// drives them.
#include "testext/zrtstbelu.h"

#include <gtest/gtest.h>
#include <zr/host.h>

#include <cstring>

#include "base/log.h"
#include "base/memory.h"
#include "base/thread_context.h"
#include "support/base_fixture.h"
#include "testext/tst_runner.h"

namespace {

using belu_test::Base_Test;

// Turns the fixture's automatic context off before the base set-up runs, so that the context each
// instance test finds on the thread is the one tst_main_instance_create() put there, and a null
// context after destroy proves the teardown.
class Zrtstbelu_Test : public Base_Test {
 protected:
  void SetUp() override {
    auto_context_ = false;  // the instance makes the thread's context
    Base_Test::SetUp();
  }
};

TEST_F(Zrtstbelu_Test, EntryMakesTheHeader) {
  Tst_Interface_Header* header = zrtstbelu(zr::host::handle(), journal().journal());
  ASSERT_NE(header, nullptr);
  // Eight bytes for seven letters: the comparison takes in the terminating NUL, so a longer tag
  // with the same start fails.
  EXPECT_EQ(std::memcmp(header->tag, "TSTBELU", 8), 0);
  EXPECT_NE(header->pool, nullptr);
  int64_t major = 0, minor = 0, revision = 0;
  header->get_interface_version(nullptr, &major, &minor, &revision);
  EXPECT_EQ((std::array<int64_t, 3>{major, minor, revision}), (std::array<int64_t, 3>{5, 1, 1}));
  header->get_version(nullptr, &major, &minor, &revision);
  EXPECT_EQ((std::array<int64_t, 3>{major, minor, revision}), (std::array<int64_t, 3>{1, 0, 0}));
  EXPECT_EQ(header->initialize(), 0);
  // Compares the journal's whole text, so a line printed by the entry or the version calls would
  // fail here too.
  EXPECT_EQ(journal().text(), "hello1\nhello2\n");
  EXPECT_EQ(header->destroy(header), 0);
  // Without a journal the entry writes nowhere.
  header = zrtstbelu(zr::host::handle(), nullptr);
  ASSERT_NE(header, nullptr);
  header->destroy(header);
}

TEST_F(Zrtstbelu_Test, InstanceRunsWithTheStatementsTexts) {
  Tst_Main_Instance* instance = tst_main_instance_create(journal().journal());
  ASSERT_NE(instance, nullptr);
  Base_Thread_Local* ctx = base_get_thread_local();
  ASSERT_NE(ctx, nullptr);
  // Context and instance share one pool, which therefore must outlive both uses.
  EXPECT_EQ(ctx->pool, instance->pool);
  EXPECT_EQ(ctx->journal, journal().journal());
  EXPECT_EQ(ctx->encoding_id, 0);
  EXPECT_EQ(instance->destroy, tst_main_instance_destroy);
  EXPECT_EQ(instance->run_operation, tst_main_instance_run);

  // Matches no registered test name, so the run goes through its full path with nothing selected:
  // result 0 and totals of zero.
  instance->run = "nothing_by_this_name";
  instance->input = "/data/in";
  instance->output = "/data/out";
  instance->trace = "my_component";
  EXPECT_EQ(instance->run_operation(instance), 0);
  EXPECT_STREQ(tst_run_name, "nothing_by_this_name");
  EXPECT_STREQ(tst_input_path, "/data/in");
  EXPECT_STREQ(tst_output_path, "/data/out");
  // The trace text is the debug list of the run (every test runs in this context).
  EXPECT_EQ(base_debug_flag_enabled("my_component"), 1);
  EXPECT_EQ(base_debug_flag_enabled("other"), 0);
  EXPECT_NE(journal().text().find("Total Tests: 0,  Passed: 0,  Failed: 0\n"), std::string::npos)
      << journal().text();

  instance->destroy(instance);
  EXPECT_EQ(base_get_thread_local(), nullptr);
  // These pointers are set outside the instance and are cleared by hand, so that a later test does
  // not inherit this run's selection or paths.
  tst_run_name = tst_input_path = tst_output_path = nullptr;
}

TEST_F(Zrtstbelu_Test, DestroyWithoutInstanceTearsDownTheContext) {
  Tst_Main_Instance* instance = tst_main_instance_create(nullptr);
  ASSERT_NE(instance, nullptr);
  // With null, destroy still removes the thread's context but is given no instance whose pool it
  // could release; the pool stays valid and the test frees it itself below.
  tst_main_instance_destroy(nullptr);
  EXPECT_EQ(base_get_thread_local(), nullptr);
  base_destroy_memory_pool(instance->pool);
}

}  // namespace
