// Named tasks with predecessor lists, run on the host thread pool or inline.
#ifndef BELU_SERVICE_RUNTIME_TASK_MANAGER_H
#define BELU_SERVICE_RUNTIME_TASK_MANAGER_H

#include <zr/zr.h>
#include <zr/zrepdl.h>

#include <cstdint>

#include "base/array_list.h"
#include "base/hash_map.h"

struct Command;
struct Base_Thread_Local;

typedef void (*Task_Function)(void* argument, Command* cmd);

enum Task_Status : int32_t {
  TASK_ADDED = 0,
  TASK_RUNNING = 1,
  TASK_FINISHED = 2,
  TASK_FAILED = 3,
  TASK_CHOSEN = 5,
};

struct Task {
  int32_t id;
  char* name;
  int* dependencies;
  int32_t num_dependencies;
  int32_t status;  // written by workers: read and written atomically only
  Task_Function fn;
  void* arg;
  Command* command;
  const char* path;
  // Predecessors before this index have finished, so a scan resumes its check there.
  int32_t next_dependency;
};

struct Task_Manager {
  Command* command;
  ZRPool* pool;
  Base_Thread_Local* parent;
  ZRExtension* tpdl;
  ZREPDLPool* puddle;
  int32_t num_tasks;
  Hash_Map tasks_by_id;
  Array_List_Struct task_list;
  int32_t run_inline;
  int32_t share_pool;
  int32_t inherit_adapter;
  int32_t workers;  // threads of the pool; below 2 with run_inline, the tasks run inline
  // Scheduling state of the run.
  int32_t first_unstarted;  // tasks before this index have all been started
  int32_t num_finished;     // atomic
  int32_t failed;           // atomic: set once a task failed
  ZREvent* task_ended;      // posted by a worker after each task's status changed
};

extern "C" {

Task_Manager* task_manager_create(Command* cmd, ZRPool* pool, int32_t share_pool,
                                  int32_t inherit_adapter, int32_t run_inline);
// The same with its own number of workers in place of the command's MAX_CPU_THREADS=.
Task_Manager* task_manager_create_workers(Command* cmd, ZRPool* pool, int32_t share_pool,
                                          int32_t inherit_adapter, int32_t run_inline,
                                          int32_t workers);
// predecessors: decimal ids separated by commas, or NULL.
void task_manager_add_task(int32_t id, Task_Function fn, const char* name, const char* predecessors,
                           const char* path, void* arg, Task_Manager* tm);
// Runs every task. Returns when every task has finished; when a task failed, waits for every
// started task to end and then ends the caller's unit of work.
void task_manager_run(Task_Manager* tm);
void task_manager_submit_task(Task_Manager* tm, int32_t id);
int task_manager_execute_job(void* manager, void* task);
void task_manager_job_error(void* manager, void* task, void* reserved, int32_t code, int32_t flag);
Task* task_manager_find_task(Task_Manager* tm, int32_t id);
void task_manager_destroy(Task_Manager* tm);
}

#endif
