// Named jobs over the host thread pool, held as process-wide singletons by kind of work: at
// most max_active_jobs run at once, the rest wait in pending_jobs, and when a job ends the
// best pending one starts (lowest priority number, then the oldest ancestors).
#ifndef BELU_TESTEXT_JOB_MANAGER_H
#define BELU_TESTEXT_JOB_MANAGER_H

#include <zr/zr.h>
#include <zr/zrepdl.h>

#include <cstdint>

#include "base/array_list.h"
#include "base/thread_context.h"

constexpr int32_t JOB_MANAGER_CPU = 1;
constexpr int32_t JOB_MANAGER_IO = 2;
constexpr int32_t JOB_MANAGER_IO_ALT = 4;

constexpr int32_t JOB_STATE_RUNNING = 4;
constexpr int32_t JOB_STATE_ENDED = 16;

struct Job_Manager {
  int32_t max_active_jobs;
  int32_t active_job_cnt;
  int32_t alive_cnt;
  ZRExtension* tpdl;
  ZREPDLPool* puddle;
  int32_t manager_type;
  ZRTLSKey job_key;  // the running Job on each pool thread
  ZRTLSKey spare_key;
  ZRLock* lock;  // guards the counters and both lists
  Array_List_Struct pending_jobs;
  Array_List_Struct secondary_jobs;
};

struct Job {
  char* name;
  void (*run_fn)(void* argument);
  void* run_arg;
  ZRPool* job_pool;
  int32_t owns_pool;
  ZREvent* event;  // posted once the job is no longer used by the manager
  int32_t failed;
  int32_t state;
  int32_t job_type;
  int32_t priority;
  Base_Thread_Local context;  // the submitting thread's context: parent of the worker's
  Job* parent_job;
  int32_t sequence;
  int32_t depth;
};

extern "C" {

void job_manager_create_singleton(int32_t max_active_jobs);
// How many worker threads the last job_manager_create_singleton could not start, for want of
// memory for their stacks (0 when they all started); it then raised running out of memory.
int32_t job_manager_workers_not_started(void);
// max_active_jobs 0: one less than the CPU count, at least 1.
Job_Manager* job_manager_create(int32_t type, int32_t max_active_jobs);
void job_manager_delete_singleton(void);
Job_Manager* job_manager_get_singleton(int32_t type);
void job_manager_adjust_active_jobs(int32_t type, int32_t adjustment, int32_t ended);
Job* job_manager_find_ancestor_at_depth(Job* job, int32_t depth);

// The thread pool's callbacks and the steps of a job on its pool thread.
int job_manager_run_job(Job_Manager* manager, Job* job, ZRThread* pool_thread);
void job_manager_job_start(Job_Manager* manager, Job* job, ZRThread* pool_thread);
int job_manager_job_end(Job_Manager* manager, Job* job, ZRThread* pool_thread);
void job_manager_exception_handler(void* context, void* job, void* reserved, int32_t code,
                                   int32_t flag);
}

#endif
