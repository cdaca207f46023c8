// Named tasks with predecessor lists, run on the host thread pool or inline.
#ifndef BELU_SERVICE_RUNTIME_TASK_MANAGER_H
#define BELU_SERVICE_RUNTIME_TASK_MANAGER_H

#include <zr/zr.h>
#include <zr/zrepdl.h>

#include <cstddef>
#include <cstdint>
#include <functional>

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

// What a task's work belongs to: a data path's group of instances, an instance, a path's result
// tables. Memory that runs out in the task is its owner's: words() says what failed, fail() fails
// what the owner stands for, and the graph goes on. words() writes its line (no line break) into
// the buffer it is given and takes no memory: the line is printed even when the print finds none,
// so that what failed is named where no memory was left to tell it with (a limit of address space
// too tight for the reserve). fail() comes after and may take memory. An owner without words says
// what failed in fail(). With skip_after_failure, the owner's tasks that have not started by then
// are not run (what they would read is half built); without it they run, and each does nothing for
// what failed.
struct Task_Owner {
  void (*fail)(void* object, const char* task_name);
  void (*words)(const void* object, const char* task_name, char* line, size_t size);
  void* object;
  int32_t skip_after_failure;
  int32_t failed;  // atomic: set once memory ran out in a task of the owner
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
  Task_Owner* owner;     // NULL: a failure of the task ends the graph
  int32_t failure_code;  // atomic: the exception code that ended the task, once it failed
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
  Task_Owner* owner;        // the owner of the tasks added from now on
};

extern "C" {

Task_Manager* task_manager_create(Command* cmd, ZRPool* pool, int32_t share_pool,
                                  int32_t inherit_adapter, int32_t run_inline);
// The same with its own number of workers in place of the command's MAX_CPU_THREADS=.
Task_Manager* task_manager_create_workers(Command* cmd, ZRPool* pool, int32_t share_pool,
                                          int32_t inherit_adapter, int32_t run_inline,
                                          int32_t workers);
// The tasks added from now on belong to owner (NULL: to none).
void task_manager_set_owner(Task_Manager* tm, Task_Owner* owner);
// predecessors: decimal ids separated by commas, or NULL.
void task_manager_add_task(int32_t id, Task_Function fn, const char* name, const char* predecessors,
                           const char* path, void* arg, Task_Manager* tm);
// Runs every task. Returns when every task has finished; when a task failed, waits for every
// started task to end and then ends the caller's unit of work (as running out of memory when
// that is what ended the first failed task, so that a graph run inside a task hands its
// failure on to that task's owner). A task whose owner took its failure has finished.
void task_manager_run(Task_Manager* tm);
void task_manager_submit_task(Task_Manager* tm, int32_t id);
int task_manager_execute_job(void* manager, void* task);
void task_manager_job_error(void* manager, void* task, void* reserved, int32_t code, int32_t flag);
Task* task_manager_find_task(Task_Manager* tm, int32_t id);
void task_manager_destroy(Task_Manager* tm);
}

// Runs work for owner on the calling thread, as a task of the owner runs: nothing when the owner
// failed and skips after failure; when memory runs out in it, the owner fails (name says what
// ran) and false is returned. Any other failure goes on to the caller.
bool task_owner_run(Task_Owner* owner, const char* name, const std::function<void()>& work);

#endif
