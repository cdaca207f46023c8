// The job manager: its singletons, its pool of max/2 workers, the choice of the next pending
// job (priority, then the oldest ancestors depth by depth), jobs run on pool threads in
// contexts of their own, and a tear-down that never pulls the pool from under a running job.
#include "testext/job_manager.h"

#include <gtest/gtest.h>
#include <zr/host.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "support/base_fixture.h"

namespace {

using belu_test::Base_Test;

class Job_Manager_Test : public Base_Test {
 protected:
  void TearDown() override {
    job_manager_delete_singleton();
    zr::host::clear_setting("host.cpucorecount");
    Base_Test::TearDown();
  }
  static Job_Manager* cpu() { return job_manager_get_singleton(JOB_MANAGER_CPU); }
  static int64_t workers(Job_Manager* m) {
    ZREPDLStatistics info{};
    m->puddle->ops->zrepdlStatistics(m->puddle, &info);
    return info.workers;
  }
};

TEST_F(Job_Manager_Test, SingletonKeptForTheSameMaximumAndRebuiltForAnother) {
  EXPECT_EQ(cpu(), nullptr);
  job_manager_delete_singleton();  // nothing to delete: nothing happens
  EXPECT_EQ(journal().text(), "");

  job_manager_create_singleton(2);
  Job_Manager* first = cpu();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->max_active_jobs, 2);
  EXPECT_EQ(first->manager_type, JOB_MANAGER_CPU);
  EXPECT_EQ(first->pending_jobs.size, 0);
  EXPECT_EQ(first->pending_jobs.capacity, 32);
  EXPECT_EQ(first->secondary_jobs.capacity, 8);
  Job placeholder{};
  insert_array_list(&first->secondary_jobs.data, &first->secondary_jobs.size,
                    &first->secondary_jobs.capacity, &placeholder, -1, sizeof(Job*), 0,
                    first->secondary_jobs.pool, __FILE__, __LINE__);

  job_manager_create_singleton(2);
  EXPECT_EQ(cpu(), first);
  EXPECT_EQ(first->secondary_jobs.size, 0);

  job_manager_create_singleton(3);
  ASSERT_NE(cpu(), nullptr);
  EXPECT_EQ(cpu()->max_active_jobs, 3);
  EXPECT_EQ(journal().text(),
            "Initializing Job_Manager: max_cpu_threads=2\n"
            "Initializing Job_Manager: max_cpu_threads=3\n");

  job_manager_delete_singleton();
  EXPECT_EQ(cpu(), nullptr);
}

TEST_F(Job_Manager_Test, SingletonsByType) {
  job_manager_create_singleton(2);
  EXPECT_NE(job_manager_get_singleton(1), nullptr);
  // The I/O manager is never made; other types have none.
  for (int32_t type : {0, 2, 3, 4, 5}) EXPECT_EQ(job_manager_get_singleton(type), nullptr) << type;
}

TEST_F(Job_Manager_Test, WorkersAreHalfTheMaximumAndAutomaticMaximumFollowsTheCpus) {
  struct Case {
    int64_t cpus;
    int32_t max;
    int32_t expected_max;
    int64_t expected_workers;
  };
  const Case cases[] = {
      {4, 2, 2, 1}, {4, 1, 1, 1}, {4, 7, 7, 3}, {8, 0, 7, 3}, {1, 0, 1, 1}, {2, 0, 1, 1},
  };
  for (const Case& c : cases) {
    zr::host::set_setting_int("host.cpucorecount", c.cpus);
    job_manager_create_singleton(c.max);
    ASSERT_NE(cpu(), nullptr);
    EXPECT_EQ(cpu()->max_active_jobs, c.expected_max) << c.cpus << " cpus, max " << c.max;
    EXPECT_EQ(workers(cpu()), c.expected_workers) << c.cpus << " cpus, max " << c.max;
    job_manager_delete_singleton();
  }
}

TEST_F(Job_Manager_Test, StatisticsAndCreationLinesUnderTheirComponents) {
  context()->debug_flags = "job_manager job_stats";
  job_manager_create_singleton(2);
  job_manager_delete_singleton();
  EXPECT_EQ(journal().text(),
            "job_manager: Creating the CPU Job_Manager singleton with max_active_jobs = 2\n"
            "Initializing Job_Manager: max_cpu_threads=2\n"
            "job_stats: job stats: alive_cnt=0, active_job_cnt=0, pending_job_cnt=0, "
            "pdl_active=0, pdl_idle=1, pdl_queued=0\n");
}

TEST_F(Job_Manager_Test, AdjustmentChecks) {
  belu_test::Stdout_Capture quiet;
  EXPECT_FALSE(guarded([] { job_manager_adjust_active_jobs(JOB_MANAGER_CPU, -1, 0); }));
  EXPECT_NE(journal().text().find("Error: NULL job manager singleton"), std::string::npos);
  job_manager_create_singleton(2);
  journal().clear();
  EXPECT_FALSE(guarded([] { job_manager_adjust_active_jobs(JOB_MANAGER_CPU, 2, 0); }));
  EXPECT_NE(journal().text().find("Error: adjustment must be 1 or -1"), std::string::npos);
  EXPECT_EQ(cpu()->active_job_cnt, 0);
}

// A manager whose worker cannot start is memory that runs out, not a failed internal check: it
// says how many workers did not start for the runner to tell under the test's header; what it
// made so far goes with it (its lock is a host object the leak checker sees), and the next
// manager is made once workers start again.
TEST_F(Job_Manager_Test, AWorkerThatCannotStartIsOutOfMemory) {
  Guarded_Block block;
  bool made = true;
  {
    belu_test::Pools_Without_Workers no_workers;
    made = block.run_quiet([] { job_manager_create_singleton(2); });
  }
  (void)get_thread_status();
  EXPECT_FALSE(made);
  EXPECT_EQ(block.frame().code, ZR_EXC_OUT_OF_MEMORY);
  EXPECT_EQ(cpu(), nullptr);
  EXPECT_EQ(job_manager_workers_not_started(), 1);
  EXPECT_EQ(journal().text().find("Out of memory starting"), std::string::npos) << journal().text();
  EXPECT_EQ(journal().text().find("Assertion failed"), std::string::npos) << journal().text();
  job_manager_create_singleton(2);
  ASSERT_NE(cpu(), nullptr);
  EXPECT_EQ(workers(cpu()), 1);
  EXPECT_EQ(job_manager_workers_not_started(), 0);
}

TEST(Job_Manager_Ancestors, AncestorAtDepth) {
  Job top{}, middle{}, leaf{};
  top.depth = 0;
  middle.depth = 1;
  middle.parent_job = &top;
  leaf.depth = 2;
  leaf.parent_job = &middle;
  EXPECT_EQ(job_manager_find_ancestor_at_depth(&leaf, 0), &top);
  EXPECT_EQ(job_manager_find_ancestor_at_depth(&leaf, 1), &middle);
  EXPECT_EQ(job_manager_find_ancestor_at_depth(&leaf, 2), &leaf);
  EXPECT_EQ(job_manager_find_ancestor_at_depth(&leaf, 3), nullptr);
  EXPECT_EQ(job_manager_find_ancestor_at_depth(&middle, 2), nullptr);
  EXPECT_EQ(job_manager_find_ancestor_at_depth(nullptr, 0), nullptr);
}

// ---- jobs on the pool's threads

struct Run_Log {
  std::mutex mutex;
  std::vector<std::string> order;
  std::vector<std::string> context_names;
};

struct Probe {
  Run_Log* log;
  std::string name;
  bool fails = false;
  ZREvent* started = nullptr;  // posted when the job begins
  ZREvent* release = nullptr;  // the job waits for it
};

void probe_job(void* argument) {
  auto* probe = static_cast<Probe*>(argument);
  ZRHandle* h = zrGetHandle();
  if (probe->started != nullptr) h->zrEventPost(probe->started);
  if (probe->release != nullptr) {
    int32_t posted = 0;
    h->zrThreadWait(h->zrGetThreadHandle(h), 1, &probe->release, &posted, 1, -1);
  }
  {
    std::lock_guard lock(probe->log->mutex);
    probe->log->order.push_back(probe->name);
    Base_Thread_Local* ctx = base_get_thread_local();
    probe->log->context_names.push_back(ctx != nullptr ? ctx->name : "");
  }
  if (probe->fails) base_assert(0, "job_works", __FILE__, __LINE__, "the job cannot go on");
}

class Job_Threads_Test : public Job_Manager_Test {
 protected:
  void TearDown() override {
    job_manager_delete_singleton();  // before the events that running jobs would post
    ZRHandle* h = zr::host::handle();
    for (ZREvent* e : events_) h->zrEventDestroy(e);
    Job_Manager_Test::TearDown();
  }
  ZREvent* event(const char* name) {
    ZRHandle* h = zr::host::handle();
    ZREvent* e = h->zrEventCreate(h, nullptr, 0, name);
    events_.push_back(e);
    return e;
  }
  // A job with its probe; the ancestors are plain records, not pending themselves.
  Job& job(const char* name, int32_t priority, int32_t sequence, int32_t depth, Job* parent,
           Probe* probe = nullptr) {
    Job& j = jobs_.emplace_back();
    j.name = const_cast<char*>(name);
    j.priority = priority;
    j.sequence = sequence;
    j.depth = depth;
    j.parent_job = parent;
    j.job_type = JOB_MANAGER_CPU;
    j.context = *context();
    if (probe != nullptr) {
      probe->log = &log_;
      probe->name = name;
      j.run_fn = probe_job;
      j.run_arg = probe;
      j.event = event(name);
    }
    return j;
  }
  void make_pending(Job& j) {
    Array_List_Struct& l = cpu()->pending_jobs;
    insert_array_list(&l.data, &l.size, &l.capacity, &j, -1, l.type_size, 0, l.pool, __FILE__,
                      __LINE__);
  }
  // As if a running job ended: the next pending job starts.
  void kick() {
    cpu()->active_job_cnt = 1;
    job_manager_adjust_active_jobs(JOB_MANAGER_CPU, -1, 0);
  }
  void wait_for(std::vector<ZREvent*> events) {
    ZRHandle* h = zr::host::handle();
    int32_t posted = 0;
    ASSERT_EQ(h->zrThreadWait(h->zrGetThreadHandle(h), static_cast<int32_t>(events.size()),
                              events.data(), &posted, 1, 20000),
              ZR_OK);
    ASSERT_EQ(posted, static_cast<int32_t>(events.size()));
  }
  // The pool counts a worker active until it is back from the job.
  void wait_until_idle() {
    for (int i = 0; i < 2000; ++i) {
      ZREPDLStatistics info{};
      cpu()->puddle->ops->zrepdlStatistics(cpu()->puddle, &info);
      if (info.active == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  Run_Log log_;
  std::deque<Job> jobs_;
  std::vector<ZREvent*> events_;
};

std::string hex(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

TEST_F(Job_Threads_Test, PendingJobsRunByPriorityThenOldestAncestors) {
  job_manager_create_singleton(2);  // one worker: the jobs run one after another
  Job& a = job("A", 0, 4, 0, nullptr);
  Job& b = job("B", 0, 5, 0, nullptr);
  Probe px, py, pz, pw, pv;
  Job& x = job("X", 3, 10, 0, nullptr, &px);
  Job& y = job("Y", 1, 12, 1, &b, &py);
  Job& z = job("Z", 1, 14, 1, &a, &pz);
  Job& w = job("W", 1, 11, 1, &a, &pw);
  pv.fails = true;
  Job& v = job("V", 2, 13, 0, nullptr, &pv);
  for (Job* j : {&x, &y, &z, &w, &v}) make_pending(*j);
  context()->debug_flags = "job_scheduling";
  journal().clear();

  kick();
  wait_for({x.event, y.event, z.event, w.event, v.event});

  // Priority 1 first: W and Z share the oldest top-level ancestor A, and W is older at depth 1.
  EXPECT_EQ(log_.order, (std::vector<std::string>{"W", "Z", "Y", "V", "X"}));
  // Each job ran in a context of its own name, a child of the submitting thread's.
  EXPECT_EQ(log_.context_names, log_.order);
  for (Job* j : {&x, &y, &z, &w, &v}) {
    EXPECT_EQ(j->state, JOB_STATE_ENDED) << j->name;
    EXPECT_EQ(j->owns_pool, 0) << j->name;  // its own pool is gone with it
    EXPECT_EQ(j->job_pool, nullptr) << j->name;
  }
  // A job that fails is reported and ends like the others; the next one still runs.
  EXPECT_EQ(v.failed, 1);
  EXPECT_EQ(x.failed + y.failed + z.failed + w.failed, 0);
  wait_until_idle();
  EXPECT_EQ(cpu()->active_job_cnt, 0);
  EXPECT_EQ(cpu()->alive_cnt, 0);
  EXPECT_EQ(cpu()->pending_jobs.size, 0);

  const std::string text = journal().text();
  EXPECT_NE(text.find("Error: job 'V' encountered a fatal error\n"), std::string::npos) << text;
  EXPECT_NE(text.find("the job cannot go on"), std::string::npos);
  // The first choice as the scheduling trace shows it.
  const std::string first =
      "job_scheduling: Candidates for next job to be scheduled: type=1\n"
      "job_scheduling: 1/" +
      hex(&y) + "/Y: 5/0/" + hex(&b) + "/B->12/1/" + hex(&y) + "/Y\n" + "job_scheduling: 1/" +
      hex(&z) + "/Z: 4/0/" + hex(&a) + "/A->14/1/" + hex(&z) + "/Z\n" + "job_scheduling: 1/" +
      hex(&w) + "/W: 4/0/" + hex(&a) + "/A->11/1/" + hex(&w) + "/W\n" +
      "job_scheduling: => Selected: " + hex(&w) + "/W\n";
  EXPECT_EQ(text.substr(0, first.size()), first) << text;
}

TEST_F(Job_Threads_Test, DeleteLeavesAPoolWithARunningJobAlone) {
  job_manager_create_singleton(2);
  Probe probe;
  probe.started = event("started");
  probe.release = event("release");
  Job& j = job("J", 1, 1, 0, nullptr, &probe);
  make_pending(j);
  kick();
  wait_for({probe.started});
  journal().clear();

  job_manager_delete_singleton();  // three checks, a second apart
  Job_Manager* kept = cpu();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(journal().text(),
            "Warning: info.active = 1 when calling job_manager_delete_singleton, will wait one "
            "second and try 2 more times\n"
            "Warning: info.active = 1 when calling job_manager_delete_singleton, will wait one "
            "second and try 1 more time\n"
            "Warning: info.active = 1 when calling job_manager_delete_singleton, therefore not "
            "calling puddleQuiesce and puddleDestroy (which has been known to cause the system "
            "to hang on Linux)\n");

  // The job ends normally against the manager that was kept; then the delete goes through.
  zr::host::handle()->zrEventPost(probe.release);
  wait_for({j.event});
  EXPECT_EQ(log_.order, std::vector<std::string>{"J"});
  EXPECT_EQ(j.failed, 0);
  wait_until_idle();
  journal().clear();
  job_manager_delete_singleton();
  EXPECT_EQ(cpu(), nullptr);
  EXPECT_EQ(journal().text(), "");
}

}  // namespace
