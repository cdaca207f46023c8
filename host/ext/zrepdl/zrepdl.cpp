// The thread-pool extension "zrepdl": a fixed set of host worker threads over one FIFO queue.
// Each job runs as its own host call, so an exception that no handler resumed ends the job
// and not the worker; the pool then hands the code to the error callback.
#include <zr/host.h>
#include <zr/zrepdl.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

struct Pool : ZREPDLPoolS {
  ZREPDLJobFunction job = nullptr;
  ZREPDLErrorFunction error = nullptr;
  void* context = nullptr;
  size_t queue_limit = 0;  // 0: none
  std::string name;

  std::mutex mutex;
  std::condition_variable work_ready;  // a job was queued, or the pool stops
  std::condition_variable room;        // a queued job was taken
  std::condition_variable all_ended;   // the last outstanding job ended
  std::deque<void*> queue;
  int64_t submitted = 0;
  int64_t ended = 0;  // every job that ended, for the waits
  int64_t completed = 0;
  int64_t failed = 0;
  int64_t active = 0;
  bool stopping = false;
  std::vector<ZRThread*> workers;
};

// Runs one job as a host call; a non-zero result is the code of the exception that ended it.
int32_t run_job(Pool* pool, void* argument) {
  try {
    return zr::host::call([pool, argument] { pool->job(pool->context, argument); });
  } catch (...) {
    // A C++ exception of the job's own making: the job failed all the same.
    return ZR_EXC_ABORT;
  }
}

struct Failure {
  Pool* pool;
  void* argument;
  int32_t code;
};

// Hands a failed job to the error callback. The job may have ended by running out of memory,
// so nothing here allocates: the function handed to the host call captures one pointer, small
// enough for std::function to keep inline. A callback that fails in turn (an exception of its own,
// or the same shortage) is a failure too: it is told on standard error, and the job still counts as
// ended and failed, so the waits return.
void report_failure(Pool* pool, void* argument, int32_t code) {
  if (pool->error == nullptr) return;
  const Failure failure{pool, argument, code};
  int32_t status = 0;
  try {
    status = zr::host::call(
        [f = &failure] { f->pool->error(f->pool->context, f->argument, nullptr, f->code, 0); });
  } catch (...) {
    status = ZR_EXC_ABORT;
  }
  if (status != 0)
    std::fprintf(stderr,
                 "zrepdl: the error callback of pool %s failed with code %d for a job that "
                 "ended with code %d\n",
                 pool->name.c_str(), static_cast<int>(status), static_cast<int>(code));
}

void worker_main(void* argument) {
  auto* pool = static_cast<Pool*>(argument);
  for (;;) {
    void* job_argument = nullptr;
    {
      std::unique_lock lock(pool->mutex);
      pool->work_ready.wait(lock, [pool] { return pool->stopping || !pool->queue.empty(); });
      if (pool->queue.empty()) return;  // stopping, and nothing left to run
      job_argument = pool->queue.front();
      pool->queue.pop_front();
      pool->active += 1;
    }
    pool->room.notify_one();
    const int32_t code = run_job(pool, job_argument);
    // The failure is reported before the job counts as ended, so a waiter that returns sees
    // what the error callback recorded.
    if (code != 0) report_failure(pool, job_argument, code);
    bool last = false;
    {
      std::lock_guard lock(pool->mutex);
      pool->active -= 1;
      pool->ended += 1;
      pool->completed += 1;
      if (code != 0) pool->failed += 1;
      last = pool->ended == pool->submitted;
    }
    if (last) pool->all_ended.notify_all();
  }
}

void wait_all_ended(Pool* pool) {
  std::unique_lock lock(pool->mutex);
  pool->all_ended.wait(lock, [pool] { return pool->ended == pool->submitted; });
}

void stop_workers(Pool* pool) {
  {
    std::lock_guard lock(pool->mutex);
    pool->stopping = true;
  }
  pool->work_ready.notify_all();
  pool->room.notify_all();
  ZRHandle* h = zr::host::handle();
  for (ZRThread* worker : pool->workers) h->zrThreadDestroy(worker);
  pool->workers.clear();
}

ZRStatus destroy_pool(ZREPDLPool* handle) {
  if (handle == nullptr) return ZR_E_INVALID;
  auto* pool = static_cast<Pool*>(handle);
  wait_all_ended(pool);
  stop_workers(pool);
  delete pool;
  return ZR_OK;
}

ZRStatus submit(ZREPDLPool* handle, void* argument, int64_t, int64_t, ZRJournal*) {
  if (handle == nullptr) return ZR_E_INVALID;
  auto* pool = static_cast<Pool*>(handle);
  {
    std::unique_lock lock(pool->mutex);
    if (pool->queue_limit != 0) {
      pool->room.wait(lock,
                      [pool] { return pool->stopping || pool->queue.size() < pool->queue_limit; });
    }
    if (pool->stopping) return ZREPDL_E_STOPPED;
    pool->queue.push_back(argument);
    pool->submitted += 1;
  }
  pool->work_ready.notify_one();
  return ZR_OK;
}

ZRStatus wait_jobs(ZREPDLPool* handle, int64_t, int64_t, ZRJournal*) {
  if (handle == nullptr) return ZR_E_INVALID;
  wait_all_ended(static_cast<Pool*>(handle));
  return ZR_OK;
}

ZRStatus clear_counts(ZREPDLPool* handle) {
  if (handle == nullptr) return ZR_E_INVALID;
  auto* pool = static_cast<Pool*>(handle);
  std::lock_guard lock(pool->mutex);
  pool->completed = 0;
  pool->failed = 0;
  return ZR_OK;
}

ZRStatus statistics(ZREPDLPool* handle, ZREPDLStatistics* out) {
  if (handle == nullptr || out == nullptr) return ZR_E_INVALID;
  auto* pool = static_cast<Pool*>(handle);
  std::lock_guard lock(pool->mutex);
  out->workers = static_cast<int64_t>(pool->workers.size());
  out->submitted = pool->submitted;
  out->completed = pool->completed;
  out->failed = pool->failed;
  out->queued = static_cast<int64_t>(pool->queue.size());
  out->active = pool->active;
  out->idle = out->workers - pool->active;
  return ZR_OK;
}

ZRStatus wait_threads(ZREPDLPool* handle, int64_t) {
  if (handle == nullptr) return ZR_E_INVALID;
  wait_all_ended(static_cast<Pool*>(handle));
  return ZR_OK;
}

const ZREPDLPoolOps kPoolOps = {destroy_pool, submit,     wait_jobs,
                                clear_counts, statistics, wait_threads};

ZREPDLPool* create_pool(ZRExtension*, const ZREPDLAttributes* attributes, int32_t,
                        const char* name) {
  if (attributes == nullptr || attributes->job == nullptr) return nullptr;
  auto* pool = new (std::nothrow) Pool;
  if (pool == nullptr) return nullptr;
  pool->ops = &kPoolOps;
  pool->job = attributes->job;
  pool->error = attributes->error;
  pool->context = attributes->context;
  pool->queue_limit =
      attributes->queue_limit > 0 ? static_cast<size_t>(attributes->queue_limit) : 0;
  pool->name = name != nullptr ? name : "zrepdl";
  const int64_t count = attributes->workers > 0 ? attributes->workers : 1;
  ZRHandle* h = zr::host::handle();
  for (int64_t i = 0; i < count; ++i) {
    ZRThreadAttributes thread{};
    thread.function = worker_main;
    thread.argument = pool;
    const std::string worker_name = pool->name + " " + std::to_string(i + 1);
    ZRThread* worker = h->zrThreadCreate(h, &thread, nullptr, worker_name.c_str());
    if (worker == nullptr) {
      stop_workers(pool);
      delete pool;
      return nullptr;
    }
    std::lock_guard lock(pool->mutex);
    pool->workers.push_back(worker);
  }
  return pool;
}

const ZREPDLInterface kInterface = {sizeof(ZREPDLInterface), create_pool};

const void* open_extension() {
  return &kInterface;
}

struct Registration {
  Registration() { zr::host::register_extension({"zrepdl", open_extension, nullptr}); }
} g_registration;

}  // namespace
