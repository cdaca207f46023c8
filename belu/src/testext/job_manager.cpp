// Named jobs over the host thread pool, held as process-wide singletons by kind of work: at most
// max_active_jobs run at once, the rest wait in pending_jobs, and when a job ends the best ...
#include "testext/job_manager.h"

#include <cstdarg>
#include <cstdio>

#include "base/atomics.h"
#include "base/exception.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "base/memory.h"
#include "service/io/adapter_params.h"
#include "testext/base_additions.h"

namespace {

Job_Manager* g_cpu_manager = nullptr;
Job_Manager* g_io_manager = nullptr;
// The worker threads that the last manager made could not start (0: they all started).
int32_t g_workers_not_started = 0;

constexpr int32_t kDeleteChecks = 3;
constexpr int32_t kDeleteWaitMilliseconds = 1000;
constexpr int32_t kCandidateCapacity = 100;
constexpr size_t kCandidateLine = 1024;

void check(bool condition, const char* expression, int line, const char* message) {
  base_assert(condition ? 1 : 0, expression, __FILE__, line, message);
}

void make_job_list(Array_List_Struct& list, int32_t capacity, ZRPool* pool) {
  list.capacity = capacity;
  list.by_value = 0;
  list.type_size = sizeof(Job*);
  list.pool = pool;
  init_array_list(&list.data, &list.size, &list.capacity, list.type_size, 0, pool, __FILE__,
                  __LINE__);
}

void free_job_list(Array_List_Struct& list) {
  free_array_list(&list.data, &list.size, &list.capacity, list.type_size, list.pool);
}

void append_job(Array_List_Struct& list, Job* job) {
  insert_array_list(&list.data, &list.size, &list.capacity, job, -1, list.type_size, 0, list.pool,
                    __FILE__, __LINE__);
}

Job** jobs_of(const Array_List_Struct& list) {
  return static_cast<Job**>(list.data);
}

ZREPDLStatistics pool_info(Job_Manager* m) {
  ZREPDLStatistics info{};
  m->puddle->ops->zrepdlStatistics(m->puddle, &info);
  return info;
}

void log_job_stats(Job_Manager* m, int32_t alive, int32_t active, int32_t pending) {
  const ZREPDLStatistics info = pool_info(m);
  base_log("job_stats",
           "job stats: alive_cnt=%d, active_job_cnt=%d, pending_job_cnt=%d, pdl_active=%d, "
           "pdl_idle=%d, pdl_queued=%d\n",
           alive, active, pending, static_cast<int>(info.active), static_cast<int>(info.idle),
           static_cast<int>(info.queued));
}

unsigned address_of(const Job* job) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(job));
}

// Appends to a fixed line; what does not fit is cut at the line's end.
void append_cut(char* line, size_t* used, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void append_cut(char* line, size_t* used, const char* format, ...) {
  if (*used + 1 >= kCandidateLine) return;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line + *used, kCandidateLine - *used, format, args);
  va_end(args);
  if (n > 0) *used = std::min(kCandidateLine - 1, *used + static_cast<size_t>(n));
}

void log_candidates(const Array_List_Struct& candidates, int32_t type) {
  base_log("job_scheduling", "Candidates for next job to be scheduled: type=%d\n", type);
  for (int32_t i = 0; i < candidates.size; ++i) {
    Job* job = jobs_of(candidates)[i];
    char line[kCandidateLine] = {};
    size_t used = 0;
    append_cut(line, &used, "%d/%x/%s: ", job->priority, address_of(job), job->name);
    for (int32_t depth = 0;; ++depth) {
      Job* ancestor = job_manager_find_ancestor_at_depth(job, depth);
      if (ancestor == nullptr) break;
      append_cut(line, &used, "%s%d/%d/%x/%s", depth > 0 ? "->" : "", ancestor->sequence,
                 ancestor->priority, address_of(ancestor), ancestor->name);
    }
    base_log("job_scheduling", "%s\n", line);
  }
}

// The pending job to start next: the lowest priority number; among those, depth by depth,
// the jobs whose ancestor at that depth was submitted first.
Job* choose_next_job(Job_Manager* m, int32_t type) {
  ZRPool* pool = base_get_pool();
  Array_List_Struct candidates{};
  make_job_list(candidates, kCandidateCapacity, pool);
  for (int32_t i = 0; i < m->pending_jobs.size; ++i) {
    Job* job = jobs_of(m->pending_jobs)[i];
    const bool first = candidates.size == 0;
    if (first || job->priority < jobs_of(candidates)[0]->priority) {
      candidates.size = 0;
      append_job(candidates, job);
    } else if (job->priority == jobs_of(candidates)[0]->priority) {
      append_job(candidates, job);
    }
  }
  const int32_t candidates_size = candidates.size;
  check(candidates_size > 0, "candidates_size > 0", __LINE__, nullptr);
  if (base_debug_flag_enabled("job_scheduling")) log_candidates(candidates, type);

  for (int32_t depth = 0; candidates.size > 1; ++depth) {
    Array_List_Struct oldest{};
    make_job_list(oldest, kCandidateCapacity, pool);
    int32_t best = 0;
    for (int32_t i = 0; i < candidates.size; ++i) {
      Job* job = jobs_of(candidates)[i];
      Job* ancestor = job_manager_find_ancestor_at_depth(job, depth);
      if (ancestor == nullptr) continue;
      if (oldest.size == 0 || ancestor->sequence < best) {
        oldest.size = 0;
        best = ancestor->sequence;
        append_job(oldest, job);
      } else if (ancestor->sequence == best) {
        append_job(oldest, job);
      }
    }
    const int32_t candidates2_size = oldest.size;
    if (candidates2_size == 0) free_job_list(oldest);
    check(candidates2_size > 0, "candidates2_size > 0", __LINE__, nullptr);
    free_job_list(candidates);
    candidates = oldest;
  }
  Job* job = jobs_of(candidates)[0];
  free_job_list(candidates);
  check(job != nullptr, "job != NULL", __LINE__, nullptr);
  base_log("job_scheduling", "=> Selected: %x/%s\n", address_of(job), job->name);
  return job;
}

// Runs under the manager's lock.
void start_next_job(Job_Manager* m, int32_t type) {
  Job* job = choose_next_job(m, type);
  remove_array_list(&m->pending_jobs.data, &m->pending_jobs.size, job, m->pending_jobs.type_size,
                    0);
  m->active_job_cnt += 1;
  m->alive_cnt += 1;
  const ZRStatus zrs = m->puddle->ops->zrepdlSubmit(m->puddle, job, 0, 0, nullptr);
  check(zrs == ZR_OK, "zrs == ZR_OK", __LINE__, "Error adding job to thread pool\n");
}

int run_job_callback(void* manager, void* job) {
  ZRHandle* h = zrGetHandle();
  return job_manager_run_job(static_cast<Job_Manager*>(manager), static_cast<Job*>(job),
                             h->zrGetThreadHandle(h));
}

void destroy_key(ZRHandle* h, ZRTLSKey key) {
  const ZRStatus zrs = h->zrTLSDestroy(h, key);
  check(zrs == ZR_OK, "zrs == ZR_OK", __LINE__, "Error destroying TLS key\n");
}

}  // namespace

extern "C" {

Job_Manager* job_manager_create(int32_t type, int32_t max_active_jobs) {
  ZRHandle* h = zrGetHandle();
  ZRPool* pool = base_get_pool();
  auto* m = static_cast<Job_Manager*>(
      base_pool_malloc(pool, sizeof(Job_Manager), __FILE__, __LINE__, "sizeof(Job_Manager)"));
  if (max_active_jobs == 0) {
    max_active_jobs = base_get_cpu_count() >= 2 ? base_get_cpu_count() - 1 : 1;
  }
  base_print("Initializing Job_Manager: max_cpu_threads=%d\n", max_active_jobs);
  m->max_active_jobs = max_active_jobs;
  m->active_job_cnt = 0;
  m->alive_cnt = 0;
  m->manager_type = type;

  ZRStatus zrs = h->zrTLSCreate(h, &m->job_key, 0, 0);
  check(zrs == ZR_OK, "zrs == ZR_OK", __LINE__,
        "Error: zrTLSCreate did not successfully allocate a key\n");
  zrs = h->zrTLSCreate(h, &m->spare_key, 0, 0);
  check(zrs == ZR_OK, "zrs == ZR_OK", __LINE__,
        "Error: zrTLSCreate did not successfully allocate a key\n");

  const unsigned char lock_attributes[24] = {};
  m->lock = h->zrLockCreate(h, lock_attributes, 0, nullptr);
  // A lock is a host object: without memory for it, the work that needs it fails as memory
  // that runs out does.
  if (m->lock == nullptr) base_out_of_memory();
  check(m->lock != nullptr, "this->lock != NULL", __LINE__, "Error allocating lock\n");

  m->tpdl = h->zrLoadExtension(h, u"zrepdl", 6, 0);
  check(m->tpdl != nullptr, "this->tpdl != NULL", __LINE__, "Error loading zrepdl extension\n");
  const auto* api = static_cast<const ZREPDLInterface*>(h->zrExtensionInterface(m->tpdl));
  ZREPDLAttributes attributes{};
  attributes.version = 1;
  attributes.workers = max_active_jobs / 2 >= 1 ? max_active_jobs / 2 : 1;
  attributes.start_workers = 1;
  attributes.job = run_job_callback;
  attributes.error = job_manager_exception_handler;
  attributes.context = m;
  attributes.options = 0xC8000000u;
  attributes.queue_limit = 10000;
  check(api != nullptr, "api != NULL", __LINE__, "Error loading zrepdl extension\n");
  m->puddle = api->zrepdlCreatePool(m->tpdl, &attributes, 0, "zrux job manager");
  if (m->puddle == nullptr) {
    // The pool starts its workers at once; one that cannot start lacks memory for its stack
    // (under a limit of address space), which is running out of memory. What the manager holds
    // so far goes first: its extension, lock and keys are host objects no pool frees.
    const int32_t workers = attributes.workers;
    h->zrExtensionRelease(m->tpdl);
    h->zrLockDestroy(m->lock);
    (void)h->zrTLSDestroy(h, m->job_key);
    (void)h->zrTLSDestroy(h, m->spare_key);
    base_pool_free(pool, m, sizeof(Job_Manager), __FILE__, __LINE__);
    // Said by the test runner, after the header of the test it costs.
    g_workers_not_started = workers;
    set_thread_status(ZR_THREAD_STATUS_ABORT);
    base_raise(ZR_EXC_OUT_OF_MEMORY, "Out of memory starting worker threads");
  }

  make_job_list(m->pending_jobs, 32, pool);
  make_job_list(m->secondary_jobs, 8, pool);
  return m;
}

int32_t job_manager_workers_not_started(void) {
  return g_workers_not_started;
}

void job_manager_create_singleton(int32_t max_active_jobs) {
  g_workers_not_started = 0;
  if (g_cpu_manager != nullptr && g_cpu_manager->max_active_jobs == max_active_jobs) {
    g_cpu_manager->secondary_jobs.size = 0;
    return;
  }
  if (g_cpu_manager != nullptr) {
    job_manager_delete_singleton();
    // A manager whose pool is still busy stays in place: nothing may replace it under jobs
    // that still report to it.
    if (g_cpu_manager != nullptr) return;
  }
  base_log("job_manager", "Creating the CPU Job_Manager singleton with max_active_jobs = %d\n",
           max_active_jobs);
  g_cpu_manager = job_manager_create(JOB_MANAGER_CPU, max_active_jobs);
}

void job_manager_delete_singleton(void) {
  Job_Manager* m = g_cpu_manager;
  if (m == nullptr) return;
  ZRHandle* h = zrGetHandle();
  bool destroyed = false;
  for (int32_t check_number = 1; check_number <= kDeleteChecks; ++check_number) {
    const ZREPDLStatistics info = pool_info(m);
    log_job_stats(m, m->alive_cnt, m->active_job_cnt, m->pending_jobs.size);
    if (info.active == 0) {
      m->puddle->ops->zrepdlWaitJobs(m->puddle, 0, 0xC0000000, nullptr);
      const ZRStatus zrs = m->puddle->ops->zrepdlDestroyPool(m->puddle);
      check(zrs == ZR_OK, "zrs == ZR_OK", __LINE__, "Error destroying thread pool\n");
      m->puddle = nullptr;
      destroyed = true;
      break;
    }
    const int left = kDeleteChecks - check_number;
    if (left > 0) {
      base_print(
          "Warning: info.active = %d when calling job_manager_delete_singleton, will wait one "
          "second and try %d more time%s\n",
          static_cast<int>(info.active), left, left >= 2 ? "s" : "");
      wait_for_events(nullptr, 0, nullptr, nullptr, 0, kDeleteWaitMilliseconds);
    } else {
      base_print(
          "Warning: info.active = %d when calling job_manager_delete_singleton, therefore not "
          "calling puddleQuiesce and puddleDestroy (which has been known to cause the system to "
          "hang on Linux)\n",
          static_cast<int>(info.active));
    }
  }
  // Jobs still running call back into the manager, its lock, its keys and the pool's code:
  // all of it stays until a later delete finds the pool idle.
  if (!destroyed) return;

  const ZRStatus zrs = h->zrExtensionRelease(m->tpdl);
  check(zrs == ZR_OK, "zrs == ZR_OK", __LINE__, "Error destroying zrepdl extension\n");
  free_job_list(m->pending_jobs);
  free_job_list(m->secondary_jobs);
  destroy_key(h, m->job_key);
  destroy_key(h, m->spare_key);
  const ZRStatus lock_status = h->zrLockDestroy(m->lock);
  check(lock_status == ZR_OK, "zrs == ZR_OK", __LINE__, "Error destroying lock\n");
  // The manager lives in the pool it was made in, which its lists name: one that a failed
  // clean-up left standing is deleted under a later test, or a later statement, whose pool
  // is another.
  base_pool_free(m->pending_jobs.pool, m, sizeof(Job_Manager), __FILE__, __LINE__);
  g_cpu_manager = nullptr;
}

Job_Manager* job_manager_get_singleton(int32_t type) {
  if (type == JOB_MANAGER_CPU) return g_cpu_manager;
  if (type == JOB_MANAGER_IO || type == JOB_MANAGER_IO_ALT) return g_io_manager;
  return nullptr;
}

void job_manager_adjust_active_jobs(int32_t type, int32_t adjustment, int32_t ended) {
  Job_Manager* job_mgr_instance = job_manager_get_singleton(type);
  check(job_mgr_instance != nullptr, "job_mgr_instance != NULL", __LINE__,
        "Error: NULL job manager singleton\n");
  check(adjustment == -1 || adjustment == 1, "adjustment == -1 || adjustment == 1", __LINE__,
        "Error: adjustment must be 1 or -1\n");
  Job_Manager* m = job_mgr_instance;
  int32_t active = 0;
  int32_t alive = 0;
  int32_t pending = 0;
  adapter_exclusive_block(m->lock, [&] {
    m->active_job_cnt += adjustment;
    if (ended != 0) m->alive_cnt -= 1;
    if (adjustment == -1 && m->pending_jobs.size > 0 && m->active_job_cnt < m->max_active_jobs) {
      start_next_job(m, type);
    }
    active = m->active_job_cnt;
    alive = m->alive_cnt;
    pending = m->pending_jobs.size;
  });
  if (active > m->max_active_jobs) {
    base_log("job_manager", "WARNING: active job count (%d) greater than maximum (%d)\n", active,
             m->max_active_jobs);
  }
  log_job_stats(m, alive, active, pending);
}

Job* job_manager_find_ancestor_at_depth(Job* job, int32_t depth) {
  for (Job* j = job; j != nullptr; j = j->parent_job) {
    if (j->depth == depth) return j;
  }
  return nullptr;
}

int job_manager_run_job(Job_Manager* manager, Job* job, ZRThread* pool_thread) {
  job_manager_job_start(manager, job, pool_thread);
  {
    Guarded_Block block;
    if (!block.run_quiet([&] { job->run_fn(job->run_arg); })) {
      (void)get_thread_status();
      base_print("Error: job '%s' encountered a fatal error\n", job->name);
      job->failed = 1;
      block.report();
    }
  }
  return job_manager_job_end(manager, job, pool_thread);
}

void job_manager_job_start(Job_Manager* manager, Job* job, ZRThread* pool_thread) {
  job->state = JOB_STATE_RUNNING;
  if (job->job_pool == nullptr) {
    const int trace = base_debug_flag_in_list("malloc", job->context.debug_flags);
    job->job_pool = base_create_pool(nullptr, nullptr, job->name, trace);
    job->owns_pool = 1;
  }
  base_init_thread(job->name, job->job_pool, &job->context);
  const ZRStatus zrs = zrGetHandle()->zrThreadSetLocal(pool_thread, manager->job_key, job);
  check(zrs == ZR_OK, "zrs == ZR_OK", __LINE__, "Error setting TLS\n");
}

int job_manager_job_end(Job_Manager* manager, Job* job, ZRThread* pool_thread) {
  ZRHandle* h = zrGetHandle();
  job->state = JOB_STATE_ENDED;
  ZRStatus zrs = h->zrThreadSetLocal(pool_thread, manager->job_key, nullptr);
  check(zrs == ZR_OK, "zrs == ZR_OK", __LINE__, "Error setting TLS\n");
  const int32_t type = job->job_type;
  // The journal is the submitting thread's: tearing the worker down must leave it alone.
  Base_Thread_Local* ctx = base_get_thread_local();
  if (ctx != nullptr) ctx->journal = nullptr;
  job_manager_adjust_active_jobs(type, -1, 1);
  base_term();
  if (job->owns_pool != 0) {
    base_destroy_memory_pool(job->job_pool);
    job->job_pool = nullptr;
    job->owns_pool = 0;
  }
  // Last: a waiter may free the job as soon as the event is posted.
  zrs = h->zrEventPost(job->event);
  check(zrs == ZR_OK, "zrs == ZR_OK", __LINE__, "Error posting job completion event\n");
  return 0;
}

void job_manager_exception_handler(void* /*context*/, void* job, void* /*reserved*/, int32_t code,
                                   int32_t flag) {
  if (flag != 0) return;
  auto* failed_job = static_cast<Job*>(job);
  base_print(
      "Error: job manager has encountered an internal error (ZRTException code %d) while "
      "processing job '%s'\n",
      code, failed_job->name);
  failed_job->failed = 1;
}

}  // extern "C"
