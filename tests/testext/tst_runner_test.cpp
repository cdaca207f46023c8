// The test runner over a registry of its own: selection by the run text, the environment each
// test gets and gives back, failures and fatal errors, times and the closing summary.
#include "testext/tst_runner.h"

#include <gtest/gtest.h>
#include <zr/host.h>

#include <array>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "base/exception.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "base/thread_context.h"
#include "service/io/adapter_params.h"
#include "support/base_fixture.h"
#include "testext/job_manager.h"
#include "testext/rdbms_params.h"

namespace {

using belu_test::Base_Test;

constexpr const char* kNames[] = {"tst_array_list",
                                  "tst_bit_array",
                                  "tst_hash_map",
                                  "tst_linked_list",
                                  "tst_reverse_map",
                                  "tst_belu_opt_decmps",
                                  "tst_belu_opt_leg",
                                  "tst_belu_opt_auto_onbook_wash_los",
                                  "tst_belu_opt_auto_init_ovbk",
                                  "tst_belu_opt_auto_update_ovbk",
                                  "tst_belu_opt_auto_ocpn_rev_fcst2",
                                  "tst_belu_opt_auto_decmps",
                                  "tst_belu_opt_auto_leg",
                                  "tst_rmsim",
                                  "tst_chunks",
                                  "tst_belu_opt_mr",
                                  "tst_belu_opt_rlp",
                                  "tst_belu_opt_auto_bar_decision",
                                  "tst_belu_opt_cdf_pdf",
                                  "tst_belu_opt_func_ovbk",
                                  "tst_belu_rate_forecast",
                                  "tst_belu_opextract",
                                  "tst_data_type"};
constexpr size_t kCount = std::size(kNames);

// What each registered stand-in does when it runs: pass, fail, or anything else.
std::array<std::function<int32_t()>, kCount> g_body;
std::set<size_t> g_ran;

template <size_t I>
int32_t stand_in() {
  g_ran.insert(I);
  return g_body[I] ? g_body[I]() : 1;
}

template <size_t... I>
std::array<Test_Registry_Entry, kCount + 1> make_table(std::index_sequence<I...>) {
  return {{{kNames[I], "qa", stand_in<I>, 0}..., {nullptr, nullptr, nullptr, 0}}};
}
const std::array<Test_Registry_Entry, kCount + 1> kTable =
    make_table(std::make_index_sequence<kCount>{});

constexpr char kRule[] =
    "--------------------------------------------------------------------------------\n";

size_t index_of(const char* name) {
  for (size_t i = 0; i < kCount; ++i) {
    if (std::string(kNames[i]) == name) return i;
  }
  return kCount;
}

class Runner_Test : public Base_Test {
 protected:
  void SetUp() override {
    Base_Test::SetUp();
    for (auto& body : g_body) body = nullptr;
    g_ran.clear();
    clock_ = {12, 0, 0, 0, 1000, 0, 10000000};
    zr::host::set_fake_clock(&clock_);
  }
  void TearDown() override {
    zr::host::set_fake_clock(nullptr);
    tst_run_name = nullptr;
    Base_Test::TearDown();
  }
  int32_t run(const char* run_text) {
    tst_run_name = run_text;
    tst_registry_build(kTable.data());
    const int32_t failed = tst_run_tests();
    tst_registry_free();
    return failed;
  }
  // The closing list with every test succeeded except those named.
  static std::string closing_list(const std::set<std::string>& failed) {
    std::string text;
    for (const char* name : kNames) {
      text += std::string("  ") + name + (failed.count(name) ? " failed" : " succeeded") +
              ", owned by qa\n";
    }
    return text;
  }

  zr::host::FakeClock clock_{};
};

TEST_F(Runner_Test, SelectionBySubstringBothWays) {
  struct Case {
    const char* run_text;
    std::set<size_t> expected;
  };
  std::set<size_t> all;
  for (size_t i = 0; i < kCount; ++i) all.insert(i);
  const Case cases[] = {
      // The six stored-data tests and the best-available-rate test share the group's name.
      {"tst_belu_opt_auto", {7, 8, 9, 10, 11, 12, 17}},
      {"tst_hash_map tst_rmsim", {2, 13}},  // each name occurs in the run text
      {"tst_belu_opt_decmps", {5}},
      {"tst_belu_opt_leg", {6}},
      {"array_list", {0}},  // the run text occurs in the name
      {"TST_ARRAY_LIST", {}},
      {"", all},
      {nullptr, all},
  };
  for (const Case& c : cases) {
    g_ran.clear();
    journal().clear();
    EXPECT_EQ(run(c.run_text), 0);
    EXPECT_EQ(g_ran, c.expected) << (c.run_text ? c.run_text : "NULL");
    const std::string n = std::to_string(c.expected.size());
    // Tests not selected are listed as succeeded; the totals count the tests that ran.
    EXPECT_NE(
        journal().text().find(kRule + ("Total Tests: " + n + ",  Passed: " + n + ",  Failed: 0\n") +
                              closing_list({})),
        std::string::npos)
        << journal().text();
  }
}

TEST_F(Runner_Test, FailuresAndFatalErrorsAreCountedAndTheRestStillRuns) {
  g_body[index_of("tst_bit_array")] = [] { return 0; };
  g_body[index_of("tst_hash_map")] = [] {
    base_log("ERROR", "the map is broken");
    return 1;
  };
  g_body[index_of("tst_linked_list")] = [this] {
    clock_.counter_low += 25000000;  // 2.5 seconds at ten million ticks a second
    zr::host::set_fake_clock(&clock_);
    return 1;
  };
  EXPECT_EQ(run("tst_array_list tst_bit_array tst_hash_map tst_linked_list"), 2);

  std::string code_text;
  ASSERT_TRUE(zr::host::message_text(ZR_EXCEPTION_MESSAGE_BASE + ZR_EXC_ERROR_LOGGED, &code_text));
  const std::string manager = "Initializing Job_Manager: max_cpu_threads=2\n";
  const std::string expected = manager + kRule + "  time: 0.0 sec\n" +    // passed
                               manager + kRule + "  time: 0.0 sec\n" +    // returned 0
                               manager + kRule + "the map is broken\n" +  // the error line
                               "Error: test 'tst_hash_map' encountered a fatal error\n" +  //
                               "\nERROR: ZRTException code = 11 (" + code_text +
                               ")\nthe map is broken\n\n" + "  time: 0.0 sec\n" +  //
                               manager + kRule + "  time: 2.5 sec\n" +             // passed, slowly
                               kRule + "Total Tests: 4,  Passed: 2,  Failed: 2\n" +
                               closing_list({"tst_bit_array", "tst_hash_map"});
  EXPECT_EQ(journal().text(), expected);
  EXPECT_EQ(g_ran, (std::set<size_t>{0, 1, 2, 3}));
}

TEST_F(Runner_Test, EachTestGetsAFreshEnvironmentAndGivesItBack) {
  Base_Thread_Local* ctx = context();
  ZRPool* runner_pool = ctx->pool;
  Command* runner_command = ctx->command;
  ctx->error_count = 5;
  ctx->warning_count = 3;
  base_add_error_text("before the run");
  ctx->error_count = 5;

  struct Seen {
    ZRPool* pool = nullptr;
    int32_t errors = -1, warnings = -1;
    bool messages = true;
    bool adapter_without_path = false;
    int32_t manager_max = 0;
    std::string vendor = "unset";
    std::string debug_flags = "unset";
  } first, second;
  auto look = [&](Seen& seen) {
    Base_Thread_Local* c = base_get_thread_local();
    seen.pool = c->pool;
    seen.errors = c->error_count;
    seen.warnings = c->warning_count;
    seen.messages = c->error_messages_head != nullptr || c->dq_messages_head != nullptr;
    seen.adapter_without_path =
        c->adapter_params != nullptr && c->adapter_params->qdx_data_path_set == 0;
    Job_Manager* m = job_manager_get_singleton(JOB_MANAGER_CPU);
    seen.manager_max = m != nullptr ? m->max_active_jobs : 0;
    seen.vendor = adapter_get_rdbms_vendor();
    seen.debug_flags = c->debug_flags != nullptr ? c->debug_flags : "none";
  };
  // The statement's TRACE=.
  base_set_debug_flags("opt_debug qdx_out");
  g_body[0] = [&] {
    look(first);
    // Left behind on purpose: none of it may reach the next test or the runner.
    adapter_set_rdbms_params("oracle", "db", nullptr, nullptr, nullptr, "s", "u", "p");
    base_add_error_text("inside the test");
    base_log("WARNING", "careful");
    base_get_thread_local()->command = reinterpret_cast<Command*>(&first);
    // A test that sets debug flags of its own (the RLP test does), or clears them.
    base_set_debug_flags(nullptr);
    return 1;
  };
  g_body[1] = [&] {
    look(second);
    return 1;
  };
  EXPECT_EQ(run("tst_array_list tst_bit_array"), 0);

  for (const Seen* seen : {&first, &second}) {
    EXPECT_NE(seen->pool, runner_pool);
    EXPECT_NE(seen->pool, nullptr);
    EXPECT_EQ(seen->errors, 0);
    EXPECT_EQ(seen->warnings, 0);
    EXPECT_FALSE(seen->messages);
    EXPECT_TRUE(seen->adapter_without_path);
    EXPECT_EQ(seen->manager_max, 2);
    EXPECT_EQ(seen->vendor, "");
    EXPECT_EQ(seen->debug_flags, "opt_debug qdx_out");
  }
  EXPECT_STREQ(ctx->debug_flags, "opt_debug qdx_out");
  EXPECT_EQ(ctx->pool, runner_pool);
  EXPECT_EQ(ctx->command, runner_command);
  EXPECT_EQ(ctx->adapter_params, nullptr);
  EXPECT_EQ(job_manager_get_singleton(JOB_MANAGER_CPU), nullptr);
  // The messages lived in the tests' pools, which are gone.
  EXPECT_EQ(ctx->error_messages_head, nullptr);
  EXPECT_EQ(ctx->error_count, 0);
  base_add_error_text("after the run");
  EXPECT_STREQ(ctx->error_messages_head->text, "after the run");
}

// A test whose worker thread cannot start (no room for its stack under a limit of address
// space) never begins: the runner gives its header, then the shortage, under its separator, so
// that the line is read under the test it cost; the next test gets the same.
TEST_F(Runner_Test, AWorkerThatCannotStartIsSaidUnderTheTestItCosts) {
  int32_t failed = 0;
  {
    belu_test::Pools_Without_Workers no_workers;
    failed = run("tst_array_list tst_reverse_map");
  }
  (void)get_thread_status();
  EXPECT_EQ(failed, 2);
  EXPECT_TRUE(g_ran.empty());
  std::string code_text;
  ASSERT_TRUE(zr::host::message_text(ZR_EXCEPTION_MESSAGE_BASE + ZR_EXC_OUT_OF_MEMORY, &code_text));
  std::string expected;
  for (const char* name : {"tst_array_list", "tst_reverse_map"}) {
    expected += std::string("Initializing Job_Manager: max_cpu_threads=2\n") + kRule + name +
                ":\nERROR: Out of memory starting 1 worker thread for the test\n" +
                "Error: test '" + name + "' encountered a fatal error\n" +
                "\nERROR: ZRTException code = 12 (" + code_text +
                ")\nOut of memory starting worker threads\n\n" + "  time: 0.0 sec\n";
  }
  expected += kRule + std::string("Total Tests: 2,  Passed: 0,  Failed: 2\n") +
              closing_list({"tst_array_list", "tst_reverse_map"});
  EXPECT_EQ(journal().text(), expected);
}

}  // namespace
