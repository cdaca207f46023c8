// The registry of named tests and the runner that runs those selected by the RUN= text, one by one,
// each in a fresh pool and data-access environment under its own guard.
#include "testext/tst_runner.h"

#include <cstdio>
#include <cstring>

#include "base/array_list.h"
#include "base/exception.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/thread_context.h"
#include "service/io/adapter_params.h"
#include "service/io/test_points.h"
#include "testext/job_manager.h"
#include "testext/rdbms_params.h"

namespace {

constexpr int32_t kRegistryCapacity = 100;
constexpr int32_t kJobManagerMaxActiveJobs = 2;
constexpr char kRule[] =
    "--------------------------------------------------------------------------------";
static_assert(sizeof(kRule) == 81, "the rule is 80 dashes");

Array_List_Struct g_registry{};

Test_Registry_Entry* entries() {
  return static_cast<Test_Registry_Entry*>(g_registry.data);
}

// Plain, case-sensitive substring tests both ways, so one run text can name several tests
// or a group by a common part of their names.
bool selected(const char* name) {
  if (tst_run_name == nullptr) return true;
  return std::strstr(tst_run_name, name) != nullptr || std::strstr(name, tst_run_name) != nullptr;
}

// The collected messages of a test live in its pool; the lists start empty for every test and
// are emptied again before that pool goes.
void reset_messages(Base_Thread_Local* ctx) {
  ctx->error_count = 0;
  ctx->warning_count = 0;
  ctx->error_messages_head = nullptr;
  ctx->error_messages_tail = nullptr;
  ctx->dq_messages_head = nullptr;
  ctx->dq_messages_tail = nullptr;
}

// A line of the runner's own report. One that finds no memory to be formatted through the
// journal is formatted on the stack and written straight out: the summary is how the tests
// went, and the statement's return code does not tell it.
template <typename... Args>
void report_line(const char* format, Args... args) {
  Guarded_Block block;
  if (block.run_quiet([&] { base_print(format, args...); })) return;
  char line[256];
  std::snprintf(line, sizeof line, format, args...);
  std::fflush(stdout);
  std::fputs(line, stdout);
  std::fflush(stdout);
}

// A failure's report, as a line of the runner's own.
void report_failure(const Guarded_Block& failed) {
  Guarded_Block block;
  (void)block.run_quiet([&] { failed.report(); });
}

// What a test's environment replaces in the runner's context, given back after the test
// (the debug flags too: a test that sets its own leaves TRACE= to the tests after it).
struct Saved_Context {
  ZRPool* pool;
  Adapter_Params* adapter_params;
  Command* command;
  const char* debug_flags;
};

void release_environment(Base_Thread_Local* ctx) {
  if (ctx->adapter_params != nullptr) {
    adapter_set_rdbms_params(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr);
  }
  adapter_term();
  if (ctx->adapter_params != nullptr) {
    base_free(ctx->adapter_params, sizeof(Adapter_Params), __FILE__, __LINE__);
    ctx->adapter_params = nullptr;
  }
  job_manager_delete_singleton();
}

// Runs one selected test; returns its status (0 failed).
int32_t run_one(Test_Registry_Entry* entry, int32_t* tests_run) {
  Base_Thread_Local* ctx = base_get_thread_local();
  const Saved_Context saved{ctx->pool, ctx->adapter_params, ctx->command, ctx->debug_flags};
  ZRPool* test_pool = base_create_memory_pool(nullptr, nullptr, entry->name);
  if (test_pool != nullptr) ctx->pool = test_pool;
  reset_messages(ctx);
  ctx->adapter_params = nullptr;

  // A failure while the environment is made fails the test like one inside it.
  Guarded_Block environment;
  const bool ready = test_pool != nullptr && environment.run_quiet([] {
    adapter_init(nullptr, 0);
    job_manager_create_singleton(kJobManagerMaxActiveJobs);
  });

  *tests_run += 1;
  report_line("%s\n", kRule);
  Timer_Stamp start{};
  timer_read(&start);
  int32_t status = 0;
  if (ready) {
    Guarded_Block block;
    if (!block.run_quiet([&] { status = entry->function(); })) {
      (void)get_thread_status();
      status = 0;
      report_line("Error: test '%s' encountered a fatal error\n", entry->name);
      report_failure(block);
    }
  } else {
    // The test never began: its header is given here, so that what failed it is read under
    // the test it cost.
    report_line("%s:\n", entry->name);
    const int32_t workers = job_manager_workers_not_started();
    if (workers > 0) {
      report_line("ERROR: Out of memory starting %d worker thread%s for the test\n", workers,
                  workers == 1 ? "" : "s");
    }
    report_line("Error: test '%s' encountered a fatal error\n", entry->name);
    if (test_pool != nullptr) report_failure(environment);
  }
  entry->status = status;
  Timer_Stamp end{};
  timer_read(&end);
  report_line("  time: %.1f sec\n", timer_elapsed_seconds(&start, &end));

  {
    Guarded_Block cleanup;
    if (!cleanup.run_quiet([&] { release_environment(ctx); })) {
      status = entry->status = 0;
      if (!base_errors_held()) report_failure(cleanup);
    }
  }
  reset_messages(ctx);
  ctx->adapter_params = saved.adapter_params;
  ctx->command = saved.command;
  ctx->debug_flags = saved.debug_flags;
  ctx->pool = saved.pool;
  // A job manager whose pool could not be stopped still lives in the test's pool: that pool
  // stays rather than be freed under it.
  if (job_manager_get_singleton(JOB_MANAGER_CPU) == nullptr) base_destroy_memory_pool(test_pool);
  return status;
}

}  // namespace

extern "C" {

void tst_registry_build(const Test_Registry_Entry* table) {
  ZRPool* pool = base_get_pool();
  g_registry = Array_List_Struct{};
  g_registry.capacity = kRegistryCapacity;
  g_registry.by_value = 1;
  g_registry.type_size = sizeof(Test_Registry_Entry);
  g_registry.pool = pool;
  init_array_list(&g_registry.data, &g_registry.size, &g_registry.capacity, g_registry.type_size, 1,
                  pool, __FILE__, __LINE__);
  for (; table != nullptr && table->name != nullptr; ++table) {
    Test_Registry_Entry entry = *table;
    entry.status = 1;
    insert_array_list(&g_registry.data, &g_registry.size, &g_registry.capacity, &entry, -1,
                      g_registry.type_size, 1, pool, __FILE__, __LINE__);
  }
}

void tst_registry_free(void) {
  if (g_registry.data == nullptr) return;
  free_array_list(&g_registry.data, &g_registry.size, &g_registry.capacity, g_registry.type_size,
                  g_registry.pool);
}

int32_t tst_run_tests(void) {
  int32_t tests_run = 0;
  int32_t tests_failed = 0;
  for (int32_t i = 0; i < g_registry.size; ++i) {
    Test_Registry_Entry* entry = &entries()[i];
    if (!selected(entry->name)) continue;
    if (run_one(entry, &tests_run) == 0) tests_failed += 1;
  }
  result_set_phase_point("report of the tests");
  report_line("%s\n", kRule);
  report_line("Total Tests: %d,  Passed: %d,  Failed: %d\n", tests_run, tests_run - tests_failed,
              tests_failed);
  for (int32_t i = 0; i < g_registry.size; ++i) {
    const Test_Registry_Entry& entry = entries()[i];
    report_line(entry.status != 0 ? "  %s succeeded, owned by %s\n" : "  %s failed, owned by %s\n",
                entry.name, entry.owner);
  }
  return tests_failed;
}

}  // extern "C"
