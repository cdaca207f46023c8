// Task graphs run inline and on the host thread pool: predecessors first, failures end the
// graph only after every started task has ended.
#include "service/runtime/task_manager.h"

#include <gtest/gtest.h>
#include <zr/zrepdl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/command.h"
#include "base/exception.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/thread_context.h"
#include "support/base_fixture.h"

namespace {

// Tasks open their data path: an existing folder.
const char* const kDataPath = "/tmp";

// What the tasks did, in the order they did it.
struct Recorder {
  std::mutex mutex;
  std::vector<std::pair<int, bool>> events;  // (task id, true at start / false at end)
  std::map<int, std::string> context_names;
  std::map<int, ZRPool*> context_pools;
  void note(int id, bool start) {
    std::lock_guard lock(mutex);
    events.push_back({id, start});
  }
  int index(int id, bool start) {
    std::lock_guard lock(mutex);
    for (size_t i = 0; i < events.size(); ++i)
      if (events[i] == std::pair<int, bool>{id, start}) return static_cast<int>(i);
    return -1;
  }
  std::vector<int> started() {
    std::lock_guard lock(mutex);
    std::vector<int> ids;
    for (auto& e : events)
      if (e.second) ids.push_back(e.first);
    return ids;
  }
};

struct Probe {
  Recorder* recorder;
  int id;
  int sleep_ms;
  bool fails;
  Command* seen_command;
};

void probe_task(void* argument, Command* cmd) {
  auto* probe = static_cast<Probe*>(argument);
  probe->seen_command = cmd;
  probe->recorder->note(probe->id, true);
  Base_Thread_Local* ctx = base_get_thread_local();
  {
    std::lock_guard lock(probe->recorder->mutex);
    probe->recorder->context_names[probe->id] = ctx != nullptr ? ctx->name : "";
    probe->recorder->context_pools[probe->id] = ctx != nullptr ? ctx->pool : nullptr;
  }
  // Workers allocate from the shared pool at the same time.
  void* block = BASE_MALLOC(4096);
  std::memset(block, probe->id & 0xff, 4096);
  if (probe->sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(probe->sleep_ms));
  BASE_FREE(block, 4096);
  if (probe->fails) base_log("ERROR", "task %d cannot go on", probe->id);
  probe->recorder->note(probe->id, false);
}

struct Node {
  int id;
  const char* name;
  const char* predecessors;
  int sleep_ms = 0;
  bool fails = false;
};

// The load graph of one instance group (ids B+1 to B+10 with B = 10000).
const std::vector<Node> kLoadGraph = {
    {10001, "load_instance_info", nullptr, 3},
    {10002, "load_product_sold", "10001", 1},
    {10003, "load_product_resource_info", "10002", 5},
    {10004, "initialize_prod_cs", "10002", 0},
    {10005, "initialize_res_cs", "10003,10004", 2},
    {10006, "load_product_cs_info", "10004", 4},
    {10007, "initialize_idx", "10004,10005", 0},
    {10008, "load_res_cs_info", "10005", 1},
    {10009, "load_demand_overrides", "10006,10003", 2},
    {10010, "process_control_grp_and_rem_capacity", "10009", 0},
};

class Task_Graph : public belu_test::Base_Test {
 protected:
  Task_Manager* make(int threads, int run_inline = 1) {
    cmd_.max_cpu_threads = threads;
    return task_manager_create(&cmd_, pool(), 1, 0, run_inline);
  }

  void add(Task_Manager* tm, const std::vector<Node>& nodes) {
    for (const Node& n : nodes) {
      probes_[n.id] = Probe{&recorder_, n.id, n.sleep_ms, n.fails, nullptr};
      task_manager_add_task(n.id, probe_task, n.name, n.predecessors, kDataPath, &probes_[n.id],
                            tm);
    }
  }

  // Every task that started did so after each of its predecessors had ended.
  void expect_predecessors_first(const std::vector<Node>& nodes) {
    for (const Node& n : nodes) {
      const int start = recorder_.index(n.id, true);
      if (start < 0 || n.predecessors == nullptr) continue;
      std::string list = n.predecessors;
      size_t at = 0;
      while (at <= list.size()) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        const int p = std::stoi(list.substr(at, comma - at));
        const int end = recorder_.index(p, false);
        EXPECT_GE(end, 0) << "task " << n.id << " ran although " << p << " did not finish";
        EXPECT_LT(end, start) << "task " << n.id << " started before " << p << " ended";
        at = comma + 1;
      }
    }
  }

  bool journal_has(const std::string& text) {
    for (const auto& w : journal().writes())
      if (w.text.find(text) != std::string::npos) return true;
    return false;
  }

  Command cmd_{};
  Recorder recorder_;
  std::map<int, Probe> probes_;
};

using Task_Manager_Inline = Task_Graph;

TEST_F(Task_Manager_Inline, RunsInListOrderOnTheCallingThread) {
  Task_Manager* tm = make(1);
  EXPECT_EQ(tm->puddle, nullptr);
  EXPECT_EQ(tm->tpdl, nullptr);
  add(tm, kLoadGraph);
  ASSERT_TRUE(guarded([&] { task_manager_run(tm); })) << journal().text();
  std::vector<int> expected;
  for (const Node& n : kLoadGraph) expected.push_back(n.id);
  EXPECT_EQ(recorder_.started(), expected);
  for (const Node& n : kLoadGraph) {
    EXPECT_EQ(task_manager_find_task(tm, n.id)->status, TASK_FINISHED);
    EXPECT_EQ(probes_[n.id].seen_command, &cmd_);
    // Inline tasks run in the caller's own context.
    EXPECT_EQ(recorder_.context_names[n.id], "main");
  }
  task_manager_destroy(tm);
}

TEST_F(Task_Manager_Inline, EmptySetReturnsAtOnce) {
  Task_Manager* tm = make(0);
  ASSERT_TRUE(guarded([&] { task_manager_run(tm); })) << journal().text();
  EXPECT_EQ(tm->num_tasks, 0);
  task_manager_destroy(tm);
}

TEST_F(Task_Manager_Inline, FailingTaskEndsTheSetThroughTheCaller) {
  Task_Manager* tm = make(1);
  std::vector<Node> nodes = {
      {1, "a", nullptr}, {2, "b", "1", 0, true}, {3, "c", "1"}, {4, "d", "2"}};
  add(tm, nodes);
  EXPECT_FALSE(guarded([&] { task_manager_run(tm); }));
  EXPECT_EQ(recorder_.started(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(journal_has("task 2 cannot go on"));
  task_manager_destroy(tm);
}

TEST_F(Task_Manager_Inline, RepeatedIdIsRefusedAndTheFirstStays) {
  Task_Manager* tm = make(1);
  add(tm, {{7, "first", nullptr}});
  EXPECT_FALSE(guarded([&] { add(tm, {{7, "second", nullptr}}); }));
  EXPECT_TRUE(journal_has("TASK_ID has already been added"));
  EXPECT_EQ(tm->num_tasks, 1);
  EXPECT_STREQ(task_manager_find_task(tm, 7)->name, "first");
  task_manager_destroy(tm);
}

TEST_F(Task_Manager_Inline, PredecessorMustBeAddedFirst) {
  Task_Manager* tm = make(1);
  add(tm, {{1, "a", nullptr}});
  EXPECT_FALSE(guarded([&] { add(tm, {{3, "c", "1,2"}}); }));
  EXPECT_TRUE(journal_has("Dependent tasks needs to be loaded first"));
  EXPECT_EQ(tm->num_tasks, 1);
  EXPECT_EQ(task_manager_find_task(tm, 3), nullptr);
  task_manager_destroy(tm);
}

class Task_Manager_Threads : public Task_Graph, public ::testing::WithParamInterface<int> {};

TEST_P(Task_Manager_Threads, LoadGraphRunsPredecessorsFirst) {
  Task_Manager* tm = make(GetParam(), 0);
  ASSERT_NE(tm->puddle, nullptr);
  add(tm, kLoadGraph);
  ASSERT_TRUE(guarded([&] { task_manager_run(tm); })) << journal().text();
  EXPECT_EQ(recorder_.started().size(), kLoadGraph.size());
  expect_predecessors_first(kLoadGraph);
  for (const Node& n : kLoadGraph) {
    EXPECT_EQ(task_manager_find_task(tm, n.id)->status, TASK_FINISHED);
    EXPECT_EQ(recorder_.context_names[n.id], n.name);  // the worker's context is the task's
    EXPECT_EQ(recorder_.context_pools[n.id], pool());  // and shares the caller's pool
    EXPECT_EQ(probes_[n.id].seen_command, &cmd_);
  }
  task_manager_destroy(tm);
}

// A random graph of 300 tasks, each after up to three earlier ones.
TEST_P(Task_Manager_Threads, RandomGraphRunsEveryTaskAfterItsPredecessors) {
  std::mt19937 random(20240 + GetParam());
  std::vector<std::string> lists(300);
  std::vector<Node> nodes;
  for (int i = 0; i < 300; ++i) {
    const int n = i == 0 ? 0 : static_cast<int>(random() % 4);
    for (int k = 0; k < n; ++k) {
      if (!lists[i].empty()) lists[i] += ",";
      lists[i] += std::to_string(1 + static_cast<int>(random() % i));
    }
    nodes.push_back({i + 1, "t", lists[i].empty() ? nullptr : lists[i].c_str(),
                     static_cast<int>(random() % 2)});
  }
  Task_Manager* tm = make(GetParam(), 0);
  add(tm, nodes);
  ASSERT_TRUE(guarded([&] { task_manager_run(tm); })) << journal().text();
  EXPECT_EQ(recorder_.started().size(), nodes.size());
  expect_predecessors_first(nodes);
  task_manager_destroy(tm);
}

TEST_P(Task_Manager_Threads, EmptySetReturnsAtOnce) {
  Task_Manager* tm = make(GetParam(), 0);
  ASSERT_TRUE(guarded([&] { task_manager_run(tm); })) << journal().text();
  task_manager_destroy(tm);
}

// A task failing while its siblings still run: nothing more starts, the siblings end before
// the run does, the failure ends the caller's block.
TEST_P(Task_Manager_Threads, FailureWaitsForStartedTasksThenEndsTheRun) {
  std::vector<Node> nodes = {{1, "root", nullptr},          {2, "slow_a", "1", 150},
                             {3, "failing", "1", 10, true}, {4, "slow_b", "1", 150},
                             {5, "after_failing", "3"},     {6, "after_all", "2,3,4"}};
  Task_Manager* tm = make(GetParam(), 0);
  add(tm, nodes);
  EXPECT_FALSE(guarded([&] { task_manager_run(tm); }));
  for (int id : recorder_.started()) {
    if (id == 3) continue;
    EXPECT_GE(recorder_.index(id, false), 0) << "task " << id << " still running";
    EXPECT_EQ(task_manager_find_task(tm, id)->status, TASK_FINISHED);
  }
  EXPECT_EQ(recorder_.index(5, true), -1);
  EXPECT_EQ(recorder_.index(6, true), -1);
  EXPECT_EQ(task_manager_find_task(tm, 3)->status, TASK_FAILED);
  EXPECT_TRUE(journal_has("Error: task 'failing' encountered a fatal error"));
  EXPECT_TRUE(journal_has("while processing job 'failing'"));
  EXPECT_TRUE(journal_has("ABORTING AS ONE THREAD HAS FAILED with task_id 3"));
  task_manager_destroy(tm);
}

// The last task failing leaves no dependent to show it; the run must still fail.
TEST_P(Task_Manager_Threads, FailureOfTheLastTaskIsNotLost) {
  Task_Manager* tm = make(GetParam(), 0);
  add(tm, {{1, "a", nullptr}, {2, "b", "1", 0, true}});
  EXPECT_FALSE(guarded([&] { task_manager_run(tm); }));
  EXPECT_TRUE(journal_has("ABORTING AS ONE THREAD HAS FAILED with task_id 2"));
  task_manager_destroy(tm);
}

// Out of memory on the workers: once reached, every allocation of a thread other than the
// test's own fails, as when the process has reached its address-space limit. The engine is
// bound to a copy of the host's table whose pool allocation says so, for the scope only
// (while no worker exists).
std::atomic<bool> g_memory_limit_reached{false};
std::thread::id g_unlimited_thread;
ZRHandle* g_host = nullptr;

void* limited_pool_alloc(ZRPool* pool, uint64_t size, uint32_t flags) {
  if (g_memory_limit_reached.load() && std::this_thread::get_id() != g_unlimited_thread)
    return nullptr;
  return g_host->zrPoolAlloc(pool, size, flags);
}

class Workers_Memory_Limit {
 public:
  Workers_Memory_Limit() : table_(*zrGetHandle()) {
    g_host = zrGetHandle();
    g_unlimited_thread = std::this_thread::get_id();
    g_memory_limit_reached = false;
    table_.zrPoolAlloc = limited_pool_alloc;
    base_bind_host(&table_);
  }
  ~Workers_Memory_Limit() {
    g_memory_limit_reached = false;
    base_bind_host(g_host);
  }
  Workers_Memory_Limit(const Workers_Memory_Limit&) = delete;
  Workers_Memory_Limit& operator=(const Workers_Memory_Limit&) = delete;

 private:
  ZRHandleS table_;
};

void out_of_memory_task(void*, Command*) {
  g_memory_limit_reached = true;
  (void)BASE_MALLOC(64);
}

// Ends the process when its scope is not left within the limit, so a hang fails the test
// instead of holding up the whole run.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::string what)
      : what_(std::move(what)), thread_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!left_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "watchdog: %s: still running after %d s\n", what_.c_str(),
                         static_cast<int>(limit.count()));
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    left_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::string what_;
  std::mutex mutex_;
  std::condition_variable left_;
  bool done_ = false;
  std::thread thread_;
};

// A task runs out of memory and every later allocation of the workers fails too (the
// failure's own messages included). The run still ends, with failure, within the bound: when
// a dependent waits for the task, when it is the last task, and when siblings run beside it.
TEST_P(Task_Manager_Threads, OutOfMemoryInATaskEndsTheRunWithFailure) {
  struct Case {
    const char* what;
    std::vector<Node> nodes;
    int out_of_memory_id;
    std::vector<int> never_start;
  };
  const std::vector<Case> cases = {
      {"a dependent waits for it",
       {{1, "root", nullptr}, {2, "oom", "1"}, {3, "after", "2"}},
       2,
       {3}},
      {"it is the last task", {{1, "root", nullptr}, {2, "oom", "1"}}, 2, {}},
      {"siblings run beside it",
       {{1, "root", nullptr},
        {2, "a", "1", 50},
        {3, "b", "1", 50},
        {4, "oom", "1"},
        {5, "c", "1", 50},
        {6, "d", "1", 50},
        {7, "after_all", "2,3,4,5,6"}},
       4,
       {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    journal().clear();
    Workers_Memory_Limit limit;
    Task_Manager* tm = make(GetParam(), 0);
    for (const Node& n : c.nodes) {
      if (n.id == c.out_of_memory_id) {
        task_manager_add_task(n.id, out_of_memory_task, n.name, n.predecessors, kDataPath, nullptr,
                              tm);
        continue;
      }
      probes_[n.id] = Probe{&recorder_, n.id, n.sleep_ms, false, nullptr};
      task_manager_add_task(n.id, probe_task, n.name, n.predecessors, kDataPath, &probes_[n.id],
                            tm);
    }
    bool ended_normally = true;
    {
      Watchdog watchdog(std::chrono::seconds(30), c.what);
      ended_normally = guarded([&] { task_manager_run(tm); });
    }
    EXPECT_FALSE(ended_normally);
    EXPECT_EQ(task_manager_find_task(tm, c.out_of_memory_id)->status, TASK_FAILED);
    for (const Node& n : c.nodes) {
      const int32_t status = task_manager_find_task(tm, n.id)->status;
      EXPECT_TRUE(status == TASK_ADDED || status == TASK_FINISHED || status == TASK_FAILED)
          << "task " << n.id << " left with status " << status;
    }
    for (int id : c.never_start) EXPECT_EQ(task_manager_find_task(tm, id)->status, TASK_ADDED);
    EXPECT_TRUE(journal_has("ABORTING AS ONE THREAD HAS FAILED")) << journal().text();
    task_manager_destroy(tm);
  }
}

// Owners of tasks: a hotel's instances, whose failures for want of memory are theirs alone.
struct Owner_Record {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> failures;  // (owner, task)
};
Owner_Record g_owner_record;

void record_owner_failure(void* object, const char* task) {
  std::lock_guard lock(g_owner_record.mutex);
  g_owner_record.failures.push_back({static_cast<const char*>(object), task});
}

// A block no pool gives (more than 2^46 bytes): the allocation fails on every machine.
void no_memory_task(void*, Command*) {
  (void)BASE_MALLOC(uint64_t{1} << 47);
}

// A C++ allocation that finds no memory (a container's, a text's, the LP solver's).
void bad_alloc_task(void*, Command*) {
  throw std::bad_alloc();
}

void nothing_task(void*, Command*) {}

// A graph run inside the task (as a night's work runs in parallel), whose second task finds
// no memory.
struct Inner_Graph {
  Command* cmd;
  ZRPool* pool;
  int32_t workers;
};

void nested_task(void* argument, Command*) {
  const auto* inner = static_cast<const Inner_Graph*>(argument);
  Task_Manager* tm = task_manager_create_workers(inner->cmd, inner->pool, 1, 1, 1, inner->workers);
  try {
    task_manager_add_task(1, nothing_task, "inner_a", nullptr, nullptr, nullptr, tm);
    task_manager_add_task(2, no_memory_task, "inner_b", "1", nullptr, nullptr, tm);
    task_manager_run(tm);
  } catch (...) {
    task_manager_destroy(tm);
    throw;
  }
  task_manager_destroy(tm);
}

// Memory that runs out in a task with an owner fails the owner, not the graph: the run ends
// normally, the owner is told once with the task's name, the owner's tasks not yet started are
// skipped when it asks for that (a group being loaded) and run otherwise (an instance being
// optimised, whose tasks release what it holds), and another owner's tasks run. The abort
// that running out of memory asks of the thread is taken back. The same when the memory runs
// out in a graph run inside the task, inline or on workers of its own. Inline and on 2 and 8
// workers.
TEST_F(Task_Graph, OutOfMemoryFailsTheTasksOwnerInlineAndOnWorkerThreads) {
  struct Case {
    const char* what;
    int32_t skip_after_failure;
    Task_Function failing;
    int32_t inner_workers;
    std::vector<int> started;  // of the probes 1, 3, 4, 5, 6 (2 is the failing task)
  };
  const std::vector<Case> cases = {
      {"loading: the owner's later tasks are skipped", 1, no_memory_task, 0, {1, 5, 6}},
      {"optimising: the owner's later tasks run", 0, no_memory_task, 0, {1, 3, 4, 5, 6}},
      {"in a graph inside the task, inline", 1, nested_task, 1, {1, 5, 6}},
      {"in a graph inside the task, on workers", 1, nested_task, 3, {1, 5, 6}},
      {"a C++ allocation of the task", 1, bad_alloc_task, 0, {1, 5, 6}},
  };
  for (const auto& [threads, run_inline] : {std::pair{1, 1}, {2, 0}, {8, 0}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads");
      journal().clear();
      g_owner_record.failures.clear();
      recorder_.events.clear();
      char hotel1[] = "hotel1";
      char hotel2[] = "hotel2";
      Task_Owner first{record_owner_failure, nullptr, hotel1, c.skip_after_failure, 0};
      Task_Owner second{record_owner_failure, nullptr, hotel2, c.skip_after_failure, 0};
      Inner_Graph inner{&cmd_, pool(), c.inner_workers};
      Task_Manager* tm = make(threads, run_inline);
      const auto probe = [&](int id, const char* name, const char* after) {
        probes_[id] = Probe{&recorder_, id, 5, false, nullptr};
        task_manager_add_task(id, probe_task, name, after, kDataPath, &probes_[id], tm);
      };
      task_manager_set_owner(tm, &first);
      probe(1, "first_a", nullptr);
      task_manager_add_task(2, c.failing, "first_b", "1", kDataPath, &inner, tm);
      probe(3, "first_c", "2");
      probe(4, "first_d", "3");
      task_manager_set_owner(tm, &second);
      probe(5, "second_a", nullptr);
      task_manager_set_owner(tm, nullptr);
      probe(6, "after_all", "4,5");
      bool ended_normally = false;
      {
        Watchdog watchdog(std::chrono::seconds(30), c.what);
        ended_normally = guarded([&] { task_manager_run(tm); });
      }
      EXPECT_TRUE(ended_normally) << journal().text();
      EXPECT_EQ(get_thread_status(), 0);
      ASSERT_EQ(g_owner_record.failures.size(), 1u);
      EXPECT_EQ(g_owner_record.failures[0],
                (std::pair<std::string, std::string>{"hotel1", "first_b"}));
      EXPECT_EQ(first.failed, 1);
      EXPECT_EQ(second.failed, 0);
      std::vector<int> started = recorder_.started();
      std::sort(started.begin(), started.end());
      EXPECT_EQ(started, c.started);
      for (int id = 1; id <= 6; ++id) {
        EXPECT_EQ(task_manager_find_task(tm, id)->status, TASK_FINISHED) << id;
      }
      task_manager_destroy(tm);
    }
  }
}

// The same on the calling thread for work that is no task: the owner fails and false comes
// back; work without an owner, or failing otherwise, goes on failing as it came; an owner that
// failed and skips has its later work not run.
TEST_F(Task_Graph, WorkOfAnOwnerOnTheCallingThread) {
  g_owner_record.failures.clear();
  char hotel[] = "hotel";
  Task_Owner owner{record_owner_failure, nullptr, hotel, 1, 0};
  bool result = true;
  ASSERT_TRUE(guarded([&] {
    result = task_owner_run(&owner, "reading", [] { (void)BASE_MALLOC(uint64_t{1} << 47); });
  }));
  EXPECT_FALSE(result);
  EXPECT_EQ(get_thread_status(), 0);
  ASSERT_EQ(g_owner_record.failures.size(), 1u);
  EXPECT_EQ(g_owner_record.failures[0].second, "reading");
  bool ran = false;
  EXPECT_TRUE(guarded([&] { result = task_owner_run(&owner, "later", [&] { ran = true; }); }));
  EXPECT_FALSE(result);
  EXPECT_FALSE(ran);
  Task_Owner other{record_owner_failure, nullptr, hotel, 1, 0};
  EXPECT_FALSE(guarded([&] {
    task_owner_run(&other, "checking", [] { base_log("ERROR", "a check of the engine"); });
  }));
  EXPECT_TRUE(journal_has("a check of the engine"));
  EXPECT_FALSE(guarded(
      [&] { task_owner_run(nullptr, "engine", [] { (void)BASE_MALLOC(uint64_t{1} << 47); }); }));
  (void)get_thread_status();
  set_thread_status(0);
  EXPECT_EQ(g_owner_record.failures.size(), 1u);
  EXPECT_EQ(other.failed, 0);
  // A C++ allocation that finds no memory is the owner's as a pool's block is.
  Task_Owner staging{record_owner_failure, nullptr, hotel, 1, 0};
  EXPECT_TRUE(guarded([&] {
    result = task_owner_run(&staging, "staging", [] { throw std::bad_alloc(); });
  }));
  EXPECT_FALSE(result);
  EXPECT_EQ(get_thread_status(), 0);
  ASSERT_EQ(g_owner_record.failures.size(), 2u);
  EXPECT_EQ(g_owner_record.failures[1].second, "staging");
  EXPECT_EQ(staging.failed, 1);
}

// An owner's words, made without memory.
void hotel_words(const void* object, const char* task, char* line, size_t size) {
  std::snprintf(line, size, "ERROR: Out of memory while %s was optimised (task %s).",
                static_cast<const char*>(object), task);
}

// Pools that give nothing, as under a limit of address space that left no room for the reserve:
// the host's table with an allocation that finds no memory, bound while the task's work and its
// owner's report run. The owner's failure finds memory again (what the work took given back).
ZRHandle* g_memory_host = nullptr;
ZRHandleS g_no_memory_host{};

void* no_block(ZRPool*, uint64_t, uint32_t) {
  return nullptr;
}

void memory_gone_task(void*, Command*) {
  base_bind_host(&g_no_memory_host);
  (void)BASE_MALLOC(64);
}

void fail_once_memory_is_back(void* object, const char* task) {
  base_bind_host(g_memory_host);
  record_owner_failure(object, task);
}

// What an owner's failure says is said once, whatever memory is left: through the journal when
// the print finds memory, straight to stdout when it finds none; its fail() runs either way, and
// no line says the report failed. Inline and on 2 workers.
TEST_F(Task_Graph, AnOwnersWordsAreSaidWhenItsReportFindsNoMemory) {
  g_memory_host = zrGetHandle();
  g_no_memory_host = *g_memory_host;
  g_no_memory_host.zrPoolAlloc = no_block;
  const std::string words = "ERROR: Out of memory while hotel1 was optimised (task decomp).";
  struct Case {
    const char* what;
    Task_Function work;
    bool to_stdout;  // else through the journal
  };
  const Case cases[] = {
      {"the report finds memory", no_memory_task, false},
      {"the report finds none", memory_gone_task, true},
  };
  for (const auto& [threads, run_inline] : {std::pair{1, 1}, {2, 0}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads");
      journal().clear();
      g_owner_record.failures.clear();
      char hotel1[] = "hotel1";
      Task_Owner owner{fail_once_memory_is_back, hotel_words, hotel1, 0, 0};
      Task_Manager* tm = make(threads, run_inline);
      task_manager_set_owner(tm, &owner);
      task_manager_add_task(1, c.work, "decomp", nullptr, kDataPath, nullptr, tm);
      bool ended_normally = false;
      std::string out;
      {
        belu_test::Stdout_Capture capture;
        Watchdog watchdog(std::chrono::seconds(30), c.what);
        ended_normally = guarded([&] { task_manager_run(tm); });
        base_bind_host(g_memory_host);
        out = capture.take();
      }
      EXPECT_TRUE(ended_normally) << journal().text() << out;
      EXPECT_EQ(get_thread_status(), 0);
      ASSERT_EQ(g_owner_record.failures.size(), 1u);
      EXPECT_EQ(g_owner_record.failures[0],
                (std::pair<std::string, std::string>{"hotel1", "decomp"}));
      EXPECT_EQ(owner.failed, 1);
      size_t in_journal = 0;
      for (const auto& w : journal().writes())
        if (w.text.find(words) != std::string::npos) in_journal += 1;
      const size_t on_stdout = out.find(words + "\n") != std::string::npos ? 1 : 0;
      EXPECT_EQ(in_journal, c.to_stdout ? 0u : 1u) << journal().text();
      EXPECT_EQ(on_stdout, c.to_stdout ? 1u : 0u) << out;
      EXPECT_EQ(out.find(words, out.find(words) + 1), std::string::npos) << out;
      EXPECT_EQ(out.find("again"), std::string::npos) << out;
      EXPECT_FALSE(journal_has("again")) << journal().text();
      task_manager_destroy(tm);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, Task_Manager_Threads, ::testing::Values(1, 2, 8));

// Starting more workers than memory allows is running out of memory, as a failed allocation
// is, not a failed internal check.
// Workers that cannot start (more threads than the address space holds, MAX_CPU_THREADS=100000
// under ulimit -v) leave the pool without workers.
TEST_F(Task_Graph, WorkersThatCannotStartAreOutOfMemory) {
  journal().clear();
  Task_Manager* tm = nullptr;
  Guarded_Block block;
  bool ended_normally = false;
  {
    belu_test::Pools_Without_Workers no_workers;
    ended_normally = block.run_quiet([&] { tm = make(100000, 0); });
  }
  (void)get_thread_status();
  EXPECT_FALSE(ended_normally);
  EXPECT_EQ(tm, nullptr);
  EXPECT_EQ(block.frame().code, ZR_EXC_OUT_OF_MEMORY);
  EXPECT_TRUE(journal_has("ERROR: Out of memory starting 100000 worker threads"))
      << journal().text();
  EXPECT_FALSE(journal_has("Assertion failed")) << journal().text();
}

// Two independent tasks that can only end when both run at once.
void rendezvous_task(void* argument, Command*) {
  auto* state = static_cast<std::pair<std::mutex, std::condition_variable>*>(argument);
  static int arrived = 0;
  std::unique_lock lock(state->first);
  arrived += 1;
  state->second.notify_all();
  const bool met =
      state->second.wait_for(lock, std::chrono::seconds(20), [] { return arrived >= 2; });
  if (!met) base_log("ERROR", "tasks did not run concurrently");
}

TEST_F(Task_Graph, ConcurrentIndependentTasksRunAtOnce) {
  cmd_.max_cpu_threads = 2;
  Task_Manager* tm = task_manager_create(&cmd_, pool(), 1, 0, 1);
  std::pair<std::mutex, std::condition_variable> state;
  task_manager_add_task(1, rendezvous_task, "left", nullptr, kDataPath, &state, tm);
  task_manager_add_task(2, rendezvous_task, "right", nullptr, kDataPath, &state, tm);
  EXPECT_TRUE(guarded([&] { task_manager_run(tm); }));
  task_manager_destroy(tm);
}

}  // namespace
