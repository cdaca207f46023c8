// The thread-pool extension: jobs on host worker threads, failures to the error callback,
// waits that see every job ended.
#include <gtest/gtest.h>
#include <zr/host.h>
#include <zr/zrepdl.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

struct Job_Log {
  std::atomic<int> ran{0};
  std::atomic<int> failures{0};
  std::atomic<int> last_code{0};
  std::mutex mutex;
  std::set<std::string> thread_names;
  std::set<void*> failed_arguments;
};

int record_job(void* context, void* argument) {
  auto* log = static_cast<Job_Log*>(context);
  ZRHandle* h = zr::host::handle();
  ZRThread* thread = h->zrGetThreadHandle(h);
  {
    std::lock_guard lock(log->mutex);
    log->thread_names.insert(thread != nullptr ? h->zrThreadGetName(thread)
                                               : "(not a host thread)");
  }
  const auto kind = reinterpret_cast<intptr_t>(argument);
  if (kind == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (kind == 2) h->zrExceptionRaise(h, ZR_EXC_ASSERTION, "job failed");
  // Shared memory pools serve every worker.
  log->ran.fetch_add(1);
  return 0;
}

void record_error(void* context, void* argument, void*, int32_t code, int32_t flag) {
  auto* log = static_cast<Job_Log*>(context);
  EXPECT_EQ(flag, 0);
  // The worker is still busy reporting: the waits must not return before this.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  log->last_code = code;
  {
    std::lock_guard lock(log->mutex);
    log->failed_arguments.insert(argument);
  }
  log->failures.fetch_add(1);
}

// An error callback that fails in turn, as one that runs out of memory while it reports.
void failing_error(void* context, void* argument, void* reserved, int32_t code, int32_t flag) {
  record_error(context, argument, reserved, code, flag);
  ZRHandle* h = zr::host::handle();
  h->zrExceptionRaise(h, ZR_EXC_OUT_OF_MEMORY, "out of memory in the error callback");
}

class Zrepdl : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = zr::host::handle();
    zr::host::adopt_current_thread("main");
    extension_ = h_->zrLoadExtension(h_, u"zrepdl", 6, 0);
    ASSERT_NE(extension_, nullptr);
    api_ = static_cast<const ZREPDLInterface*>(h_->zrExtensionInterface(extension_));
    ASSERT_NE(api_, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(h_->zrExtensionRelease(extension_), ZR_OK);
    zr::host::release_current_thread();
  }
  ZREPDLPool* make(int workers, int queue_limit = 10000, ZREPDLErrorFunction error = record_error) {
    ZREPDLAttributes a{};
    a.version = 1;
    a.workers = workers;
    a.start_workers = 1;
    a.job = record_job;
    a.error = error;
    a.context = &log_;
    a.options = 0xC8000000u;
    a.queue_limit = queue_limit;
    return api_->zrepdlCreatePool(extension_, &a, 0, "test pool");
  }
  ZRHandle* h_ = nullptr;
  ZRExtension* extension_ = nullptr;
  const ZREPDLInterface* api_ = nullptr;
  Job_Log log_;
};

TEST_F(Zrepdl, RefusesAttributesWithoutJob) {
  ZREPDLAttributes a{};
  a.workers = 2;
  EXPECT_EQ(api_->zrepdlCreatePool(extension_, &a, 0, "none"), nullptr);
}

struct Pool_Case {
  int workers;
  int queue_limit;
};
class Zrepdl_Threads : public Zrepdl, public ::testing::WithParamInterface<Pool_Case> {};

// Every submitted job runs on a named host worker; the wait sees them all ended.
TEST_P(Zrepdl_Threads, RunsEveryJobOnHostWorkers) {
  ZREPDLPool* pool = make(GetParam().workers, GetParam().queue_limit);
  ASSERT_NE(pool, nullptr);
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(
        pool->ops->zrepdlSubmit(pool, reinterpret_cast<void*>(intptr_t{i % 4 == 0}), 0, 0, nullptr),
        ZR_OK);
  EXPECT_EQ(pool->ops->zrepdlWaitJobs(pool, 0, 0, nullptr), ZR_OK);
  EXPECT_EQ(log_.ran.load(), 200);
  ZREPDLStatistics stats{};
  EXPECT_EQ(pool->ops->zrepdlStatistics(pool, &stats), ZR_OK);
  EXPECT_EQ(stats.workers, GetParam().workers);
  EXPECT_EQ(stats.queued, 0);
  EXPECT_EQ(stats.active, 0);
  EXPECT_EQ(stats.idle, GetParam().workers);
  EXPECT_EQ(stats.submitted, 200);
  EXPECT_EQ(stats.completed, 200);
  {
    std::lock_guard lock(log_.mutex);
    EXPECT_EQ(log_.thread_names.count("(not a host thread)"), 0u);
    EXPECT_LE(log_.thread_names.size(), static_cast<size_t>(GetParam().workers));
    for (const auto& name : log_.thread_names) EXPECT_EQ(name.rfind("test pool ", 0), 0u) << name;
  }
  EXPECT_EQ(pool->ops->zrepdlClearCounts(pool), ZR_OK);
  EXPECT_EQ(pool->ops->zrepdlStatistics(pool, &stats), ZR_OK);
  EXPECT_EQ(stats.completed, 0);
  EXPECT_EQ(pool->ops->zrepdlDestroyPool(pool), ZR_OK);
}

// A job ending by an exception reaches the error callback with its code; the worker lives on
// and the waits return only after the callback has.
TEST_P(Zrepdl_Threads, FailedJobReachesErrorCallbackAndWorkerLivesOn) {
  ZREPDLPool* pool = make(GetParam().workers, GetParam().queue_limit);
  ASSERT_NE(pool, nullptr);
  void* failing = reinterpret_cast<void*>(intptr_t{2});
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(pool->ops->zrepdlSubmit(pool, failing, 0, 0, nullptr), ZR_OK);
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(pool->ops->zrepdlSubmit(pool, nullptr, 0, 0, nullptr), ZR_OK);
  EXPECT_EQ(pool->ops->zrepdlWaitThreads(pool, 0), ZR_OK);
  EXPECT_EQ(log_.failures.load(), 3);
  EXPECT_EQ(log_.last_code.load(), ZR_EXC_ASSERTION);
  EXPECT_EQ(log_.ran.load(), 20);
  ZREPDLStatistics stats{};
  pool->ops->zrepdlStatistics(pool, &stats);
  EXPECT_EQ(stats.failed, 3);
  EXPECT_EQ(pool->ops->zrepdlDestroyPool(pool), ZR_OK);
}

// An error callback that fails is told on standard error, once per job; the jobs still count
// as ended and failed, the waits return and the workers take the next jobs.
TEST_P(Zrepdl_Threads, FailingErrorCallbackIsToldAndTheJobStillEnds) {
  ZREPDLPool* pool = make(GetParam().workers, GetParam().queue_limit, failing_error);
  ASSERT_NE(pool, nullptr);
  ::testing::internal::CaptureStderr();
  void* failing = reinterpret_cast<void*>(intptr_t{2});
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(pool->ops->zrepdlSubmit(pool, failing, 0, 0, nullptr), ZR_OK);
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(pool->ops->zrepdlSubmit(pool, nullptr, 0, 0, nullptr), ZR_OK);
  EXPECT_EQ(pool->ops->zrepdlWaitJobs(pool, 0, 0, nullptr), ZR_OK);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log_.failures.load(), 3);
  EXPECT_EQ(log_.ran.load(), 20);
  ZREPDLStatistics stats{};
  pool->ops->zrepdlStatistics(pool, &stats);
  EXPECT_EQ(stats.completed, 23);
  EXPECT_EQ(stats.failed, 3);
  EXPECT_EQ(stats.active, 0);
  const std::string line = "zrepdl: the error callback of pool test pool failed with code " +
                           std::to_string(ZR_EXC_OUT_OF_MEMORY) +
                           " for a job that ended with code " + std::to_string(ZR_EXC_ASSERTION) +
                           "\n";
  size_t told = 0;
  for (size_t at = errors.find(line); at != std::string::npos; at = errors.find(line, at + 1))
    told += 1;
  EXPECT_EQ(told, 3u) << errors;
  EXPECT_EQ(pool->ops->zrepdlDestroyPool(pool), ZR_OK);
}

// Destroying a pool with jobs still queued runs them first.
TEST_P(Zrepdl_Threads, DestroyWaitsForQueuedJobs) {
  ZREPDLPool* pool = make(GetParam().workers, GetParam().queue_limit);
  ASSERT_NE(pool, nullptr);
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(pool->ops->zrepdlSubmit(pool, reinterpret_cast<void*>(intptr_t{1}), 0, 0, nullptr),
              ZR_OK);
  EXPECT_EQ(pool->ops->zrepdlDestroyPool(pool), ZR_OK);
  EXPECT_EQ(log_.ran.load(), 10);
}

INSTANTIATE_TEST_SUITE_P(Workers, Zrepdl_Threads,
                         ::testing::Values(Pool_Case{1, 10000}, Pool_Case{2, 10000},
                                           Pool_Case{8, 10000}, Pool_Case{2, 1}));

}  // namespace
