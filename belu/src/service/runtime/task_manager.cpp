// Named tasks with predecessor lists, run on the host thread pool or inline.
#include "service/runtime/task_manager.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/command.h"
#include "base/exception.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/thread_context.h"
#include "service/runtime/chunk.h"

// The data-access layer opens a task's data path around its work. A module built without
// that layer runs tasks without it.
extern "C" __attribute__((weak)) int adapter_init(const char* data_path, int hier_assoc_cd);
extern "C" __attribute__((weak)) void adapter_term(void);
extern "C" __attribute__((weak)) void adapter_set_read_buffer_count(int count);

namespace {

constexpr int32_t kScanNothingToStart = -1;
constexpr int32_t kScanWaiting = -2;
constexpr int32_t kScanAllFinished = -3;
constexpr int32_t kScanFailed = -4;  // a task failed: the run must end

// Fields that workers write and the scanning thread reads. (std::atomic_ref until the base
// offers 32-bit atomics.)
int32_t load(int32_t& field) {
  return std::atomic_ref<int32_t>(field).load(std::memory_order_acquire);
}
void store(int32_t& field, int32_t value) {
  std::atomic_ref<int32_t>(field).store(value, std::memory_order_release);
}
void increment(int32_t& field) {
  std::atomic_ref<int32_t>(field).fetch_add(1, std::memory_order_acq_rel);
}

bool pool_mode(const Task_Manager* tm) {
  return tm->puddle != nullptr;
}

Task** tasks_of(Task_Manager* tm) {
  return static_cast<Task**>(tm->task_list.data);
}

void open_data_path(const char* path) {
  if (adapter_init != nullptr) adapter_init(path, 1);
  if (adapter_set_read_buffer_count != nullptr) adapter_set_read_buffer_count(0);
}

void close_data_path() {
  if (adapter_term != nullptr) adapter_term();
}

void announce_change(Task_Manager* tm) {
  if (tm->task_ended != nullptr) zrGetHandle()->zrEventPost(tm->task_ended);
}

void finish(Task_Manager* tm, Task* task) {
  store(task->status, TASK_FINISHED);
  increment(tm->num_finished);
  announce_change(tm);
}

void fail(Task_Manager* tm, Task* task) {
  if (task != nullptr) store(task->status, TASK_FAILED);
  store(tm->failed, 1);
  announce_change(tm);
}

// Whether the owner's tasks are no longer run: it failed, and its later work would read what
// the failed task left half built.
bool owner_skips(Task_Owner* owner) {
  return owner != nullptr && owner->skip_after_failure != 0 && load(owner->failed) != 0;
}

// Prints a line that must reach the user even where memory has run out: through the journal as
// every line, or, when that finds no memory, straight to stdout, whose buffer is there already.
void say_without_memory(const char* line) {
  bool said = false;
  {
    Guarded_Block block;
    said = block.run_quiet([&] { base_print("%s\n", line); });
  }
  set_thread_status(0);
  if (said) return;
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The longest line an owner's words make: a data path of 1,024 characters, the task's name and
// the text around them, on the stack of the thread that ran out of memory.
constexpr size_t kOwnerLine = 1536;

// Memory ran out in work of owner: the owner fails, not the unit of work around it. The abort
// that running out of memory asked of the thread was for that work alone. The owner's words are
// made without memory and said first; when an owner without words finds no memory to report its
// failure, a fixed line still says what failed.
void fail_owner(Task_Owner* owner, const char* name) {
  set_thread_status(0);
  store(owner->failed, 1);
  char line[kOwnerLine];
  line[0] = '\0';
  if (owner->words != nullptr) owner->words(owner->object, name, line, sizeof line);
  const bool worded = line[0] != '\0';
  if (worded) say_without_memory(line);
  bool reported = false;
  {
    Guarded_Block block;
    reported = block.run_quiet([&] { owner->fail(owner->object, name); });
  }
  set_thread_status(0);
  if (!reported && !worded) {
    std::fputs("ERROR: Out of memory again while the failure of task '", stdout);
    std::fputs(name, stdout);
    std::fputs("' was reported: what it worked for has failed.\n", stdout);
    std::fflush(stdout);
  }
  // Findings that the work collected and did not write go with it: none reaches another path.
  Base_Thread_Local* ctx = base_get_thread_local();
  if (ctx != nullptr) {
    ctx->dq_messages_head = nullptr;
    ctx->dq_messages_tail = nullptr;
  }
}

void log_statistics(Task_Manager* tm, const char* format) {
  // Reading the statistics does nothing else, so it is skipped when nobody sees the line.
  if (!base_debug_flag_enabled("PERF")) return;
  ZREPDLStatistics stats{};
  tm->puddle->ops->zrepdlStatistics(tm->puddle, &stats);
  base_log("PERF", format, static_cast<int>(stats.active), static_cast<int>(stats.idle),
           static_cast<int>(stats.queued));
}

void wait_for_jobs(Task_Manager* tm) {
  if (pool_mode(tm))
    tm->puddle->ops->zrepdlWaitJobs(tm->puddle, 0, 0, tm->parent ? tm->parent->journal : nullptr);
}

// Chooses the first task in list order whose predecessors have all finished. Tasks before
// first_unstarted have all been started and predecessors before a task's next_dependency
// have all finished, so a scan looks at each only once more than it must.
int32_t scan(Task_Manager* tm) {
  if (load(tm->failed) != 0) return kScanFailed;
  Task** tasks = tasks_of(tm);
  bool waiting = false;
  for (int32_t i = tm->first_unstarted; i < tm->task_list.size; ++i) {
    Task* task = tasks[i];
    if (load(task->status) != TASK_ADDED) {
      if (i == tm->first_unstarted) tm->first_unstarted = i + 1;
      continue;
    }
    bool ready = true;
    while (task->next_dependency < task->num_dependencies) {
      Task* predecessor = task_manager_find_task(tm, task->dependencies[task->next_dependency]);
      const int32_t status = load(predecessor->status);
      if (status == TASK_FINISHED) {
        task->next_dependency += 1;
        continue;
      }
      if (status == TASK_FAILED) return kScanFailed;
      ready = false;
      break;
    }
    if (ready) {
      store(task->status, TASK_CHOSEN);
      return task->id;
    }
    waiting = true;
  }
  if (waiting) return kScanWaiting;
  if (load(tm->num_finished) == tm->num_tasks) return kScanAllFinished;
  return kScanNothingToStart;
}

// A task failed. Nothing more is started; the tasks already running use the caller's pool,
// so they end before the run does. Then the first failed task in list order, or a task it
// blocks, ends the caller's unit of work.
[[noreturn]] void end_with_failure(Task_Manager* tm) {
  wait_for_jobs(tm);
  Task** tasks = tasks_of(tm);
  // A graph run inside a task (its nights in parallel) ends as its failed task did, so that
  // memory that ran out there is the outer task's owner's.
  for (int32_t i = 0; i < tm->task_list.size; ++i) {
    if (load(tasks[i]->status) != TASK_FAILED) continue;
    if (load(tasks[i]->failure_code) != ZR_EXC_OUT_OF_MEMORY) break;
    base_log("FATAL", "ABORTING AS ONE THREAD HAS FAILED with task_id %d", tasks[i]->id);
    base_raise(ZR_EXC_OUT_OF_MEMORY, "Out of memory during malloc");
  }
  for (int32_t i = 0; i < tm->task_list.size; ++i) {
    Task* task = tasks[i];
    const int32_t status = load(task->status);
    if (status == TASK_FAILED)
      base_log("ERROR", "ABORTING AS ONE THREAD HAS FAILED with task_id %d", task->id);
    if (status != TASK_ADDED) continue;
    for (int32_t k = 0; k < task->num_dependencies; ++k) {
      Task* predecessor = task_manager_find_task(tm, task->dependencies[k]);
      if (load(predecessor->status) == TASK_FAILED)
        base_log("ERROR", "ABORTING AS ONE THREAD HAS FAILED task_id %d", predecessor->id);
    }
  }
  // Only a failed submission leaves no failed task behind.
  base_assert(0, "!error", __FILE__, __LINE__, "Error running task\n");
  __builtin_unreachable();
}

// Waits until a task ends and scans again, until the scan no longer reports waiting.
int32_t scan_after_changes(Task_Manager* tm) {
  ZRHandle* h = zrGetHandle();
  ZRThread* thread = h->zrGetThreadHandle(h);
  for (;;) {
    // Reset before the scan: a task that ends after the scan posts again and ends the wait.
    h->zrEventReset(tm->task_ended);
    const int32_t id = scan(tm);
    if (id != kScanWaiting) return id;
    int32_t posted = 0;
    h->zrThreadWait(thread, 1, &tm->task_ended, &posted, 1, -1);
  }
}

void free_task(Task* task) {
  if (task->name != nullptr) BASE_FREE(task->name, std::strlen(task->name) + 1);
  if (task->dependencies != nullptr)
    BASE_FREE(task->dependencies, sizeof(int) * static_cast<uint64_t>(task->num_dependencies));
  BASE_FREE(task, sizeof(Task));
}

void free_context_after_failure(Task_Manager* tm) {
  if (base_get_thread_local() == nullptr) return;
  if (tm->inherit_adapter != 1) close_data_path();
  base_term();
}

}  // namespace

extern "C" {

Task_Manager* task_manager_create(Command* cmd, ZRPool* pool, int32_t share_pool,
                                  int32_t inherit_adapter, int32_t run_inline) {
  return task_manager_create_workers(cmd, pool, share_pool, inherit_adapter, run_inline,
                                     cmd->max_cpu_threads);
}

Task_Manager* task_manager_create_workers(Command* cmd, ZRPool* pool, int32_t share_pool,
                                          int32_t inherit_adapter, int32_t run_inline,
                                          int32_t workers) {
  auto* tm = static_cast<Task_Manager*>(
      base_malloc(sizeof(Task_Manager), __FILE__, __LINE__, "sizeof(Task_Manager)"));
  ZRPool* current = base_get_pool();
  tm->num_tasks = 0;
  tm->command = cmd;
  tm->pool = pool;
  tm->parent = base_get_thread_local();
  Hash_Map& map = tm->tasks_by_id;
  map.bucket_count = 30;
  map.hash_fn = hash_map_int_hash;
  map.equal_fn = hash_map_int_equal;
  map.pool = current;
  hash_map_init(&map.buckets, &map.count, &map.bucket_count, current, __FILE__, __LINE__);
  Array_List_Struct& list = tm->task_list;
  list.capacity = 30;
  list.by_value = 0;
  list.type_size = sizeof(void*);
  list.pool = current;
  init_array_list(&list.data, &list.size, &list.capacity, list.type_size, 0, current, __FILE__,
                  __LINE__);
  tm->run_inline = run_inline;
  tm->share_pool = share_pool;
  tm->inherit_adapter = inherit_adapter;
  tm->workers = workers < 1 ? 1 : workers;
  if (tm->workers < 2 && run_inline == 1) return tm;

  ZRHandle* h = zrGetHandle();
  tm->tpdl = h->zrLoadExtension(h, u"zrepdl", 6, 0);
  base_assert(tm->tpdl != nullptr, "this->tpdl != NULL", __FILE__, __LINE__,
              "Error loading zrepdl extension\n");
  const auto* api = static_cast<const ZREPDLInterface*>(h->zrExtensionInterface(tm->tpdl));
  ZREPDLAttributes attributes{};
  attributes.version = 1;
  attributes.workers = tm->workers;
  attributes.start_workers = 1;
  attributes.job = task_manager_execute_job;
  attributes.error = task_manager_job_error;
  attributes.context = tm;
  attributes.options = 0xC8000000u;
  attributes.queue_limit = 10000;
  base_assert(api != nullptr, "api != NULL", __FILE__, __LINE__,
              "Error loading zrepdl extension\n");
  tm->puddle = api->zrepdlCreatePool(tm->tpdl, &attributes, 0, "zrux job manager");
  if (tm->puddle == nullptr) {
    // The pool starts its workers at once; one that cannot start lacks memory for its stack
    // (more threads than the address space holds), which is running out of memory.
    const int32_t workers = tm->workers;
    task_manager_destroy(tm);
    base_print(
        "ERROR: Out of memory starting %d worker threads: MAX_CPU_THREADS= asks for more "
        "than memory allows\n",
        workers);
    set_thread_status(ZR_THREAD_STATUS_ABORT);
    base_raise(ZR_EXC_OUT_OF_MEMORY, "Out of memory starting worker threads");
  }
  tm->task_ended = h->zrEventCreate(h, nullptr, 0, "zrux task ended");
  base_assert(tm->task_ended != nullptr, "this->task_ended != NULL", __FILE__, __LINE__,
              "Error: unable to acquire event handle\n");
  return tm;
}

void task_manager_add_task(int32_t id, Task_Function fn, const char* name, const char* predecessors,
                           const char* path, void* arg, Task_Manager* tm) {
  auto* task = static_cast<Task*>(base_malloc(sizeof(Task), __FILE__, __LINE__, "sizeof(Task)*1"));
  task->id = id;
  task->fn = fn;
  task->arg = arg;
  task->path = path;
  task->command = tm->command;
  const char* text = name != nullptr ? name : "";
  const size_t length = std::strlen(text);
  task->name = static_cast<char*>(
      base_malloc(length + 1, __FILE__, __LINE__, "sizeof(char) * (strlen(name)+1)"));
  std::memcpy(task->name, text, length + 1);
  task->status = TASK_ADDED;
  task->owner = tm->owner;
  task->failure_code = 0;
  task->num_dependencies = utility_count_tokens(predecessors, ',');
  task->dependencies = utility_split_int_tokens(predecessors, ',', task->num_dependencies);

  if (task_manager_find_task(tm, id) != nullptr) {
    free_task(task);
    base_log("ERROR", "TASK_ID has already been added");
  }
  for (int32_t k = 0; k < task->num_dependencies; ++k) {
    if (task_manager_find_task(tm, task->dependencies[k]) == nullptr) {
      free_task(task);
      base_log("ERROR", "Dependent tasks needs to be loaded first");
    }
  }
  Hash_Map& map = tm->tasks_by_id;
  hash_map_put(&map.buckets, &map.count, &map.bucket_count, static_cast<Hash_Map_Key>(id), task,
               map.hash_fn, map.equal_fn, map.pool, nullptr, __FILE__, __LINE__);
  Array_List_Struct& list = tm->task_list;
  insert_array_list(&list.data, &list.size, &list.capacity, task, -1, list.type_size, list.by_value,
                    list.pool, __FILE__, __LINE__);
  tm->num_tasks += 1;
  // The graph as built, for whoever needs to see which task waits for which.
  base_log("TASKGRAPH", "task %d %s after %s\n", id, task->name,
           predecessors != nullptr ? predecessors : "none");
}

void task_manager_set_owner(Task_Manager* tm, Task_Owner* owner) {
  tm->owner = owner;
}

void task_manager_run(Task_Manager* tm) {
  int32_t id = scan(tm);
  base_log("PERF", "job stats: active task id is %d \n", id);
  const bool show_statistics = pool_mode(tm) && tm->workers > 1;
  for (;;) {
    if (id == kScanFailed) end_with_failure(tm);
    if (show_statistics)
      log_statistics(tm, "job stats: pdl_active=%d, pdl_idle=%d, pdl_queued=%d\n");
    if (id >= 0) {
      base_log("PERF", "job stats: active task id is %d \n", id);
      task_manager_submit_task(tm, id);
      id = scan(tm);
      continue;
    }
    if (id == kScanAllFinished) {
      // Every task has finished; the workers may still be leaving the last of them, and a
      // job whose tear-down failed counts as failed.
      wait_for_jobs(tm);
      if (load(tm->failed) != 0) end_with_failure(tm);
      return;
    }
    if (id == kScanNothingToStart || !pool_mode(tm)) {
      wait_for_jobs(tm);
      // A task may have failed without a dependent to show it.
      if (load(tm->failed) != 0) end_with_failure(tm);
      return;
    }
    id = scan_after_changes(tm);
    if (id == kScanFailed) continue;
    if (id >= 0) {
      base_log("PERF", "job stats: active task id is %d  after waiting for dep tasks to complete\n",
               id);
      task_manager_submit_task(tm, id);
      id = scan(tm);
      continue;
    }
    if (id == kScanAllFinished) {
      wait_for_jobs(tm);
      if (load(tm->failed) != 0) end_with_failure(tm);
      return;
    }
    const ZRStatus status = tm->puddle->ops->zrepdlWaitThreads(tm->puddle, 0);
    base_assert(status == ZR_OK, "status == ZR_OK", __FILE__, __LINE__,
                "Error waiting for all threads to complete\n");
    tm->puddle->ops->zrepdlClearCounts(tm->puddle);
    if (load(tm->failed) != 0) end_with_failure(tm);
    return;
  }
}

void task_manager_submit_task(Task_Manager* tm, int32_t id) {
  if (!pool_mode(tm)) {
    Task* task = task_manager_find_task(tm, id);
    if (task == nullptr) base_log("ERROR", "Unable to find the task_id %d", id);
    Timer_Stamp start{};
    timer_read(&start);
    const bool skipped = owner_skips(task->owner);
    if (!skipped) {
      open_data_path(task->path);
      try {
        task_owner_run(task->owner, task->name, [&] { task->fn(task->arg, task->command); });
      } catch (...) {
        // The failure goes on to the caller's guarded block; the task's data path (its
        // connections and locks) is closed first so nothing of it outlives the task.
        close_data_path();
        throw;
      }
    }
    finish(tm, task);
    Timer_Stamp end{};
    timer_read(&end);
    base_log("PERF", "time taken to complete task %d IS %.3f seconds \n", id,
             timer_elapsed_seconds(&start, &end));
    if (!skipped) close_data_path();
    base_print_memory_usage();
    return;
  }
  Task* task = nullptr;
  bool error = false;
  {
    Guarded_Block block;
    error = !block.run_quiet([&] {
      task = task_manager_find_task(tm, id);
      if (task == nullptr) base_log("ERROR", "Unable to find the task_id %d", id);
      const ZRStatus zrs = tm->puddle->ops->zrepdlSubmit(
          tm->puddle, task, 0, 0, tm->parent ? tm->parent->journal : nullptr);
      base_assert(zrs == ZR_OK, "zrs == ZR_OK", __FILE__, __LINE__,
                  "Error adding job to thread pool\n");
    });
    if (error) {
      fail(tm, task);
      block.report();
    }
  }
  if (error) {
    // The tasks already running use the caller's pool: they end before the failure does.
    wait_for_jobs(tm);
    base_assert(!error, "!error", __FILE__, __LINE__, "Error running task\n");
  }
}

int task_manager_execute_job(void* manager, void* argument) {
  auto* tm = static_cast<Task_Manager*>(manager);
  auto* task = static_cast<Task*>(argument);
  if (owner_skips(task->owner)) {
    finish(tm, task);
    return 0;
  }
  ZRPool* pool = tm->share_pool == 1 ? tm->pool : nullptr;
  Base_Thread_Local* ctx = tm->inherit_adapter == 1 ? base_init_thread(task->name, pool, tm->parent)
                                                    : base_init_thread_with_path(
                                                          task->name, pool, tm->parent, task->path);
  base_assert(ctx != nullptr, "ctx != NULL", __FILE__, __LINE__, nullptr);
  store(task->status, TASK_RUNNING);
  Timer_Stamp start{};
  timer_read(&start);
  bool error = false;
  bool owner_takes = false;
  {
    Guarded_Block block;
    error = !block.run_quiet([&] { task->fn(task->arg, task->command); });
    const int32_t code = error ? block.frame().code : 0;
    owner_takes = code == ZR_EXC_OUT_OF_MEMORY && task->owner != nullptr;
    if (code == ZR_EXC_OUT_OF_MEMORY && !owner_takes) {
      // Said already ("Out of memory during malloc"): the graph ends as running out of memory,
      // for the owner of the task that runs it, if any, to take. Nothing more is printed here,
      // where memory is short.
      store(task->failure_code, code);
      fail(tm, task);
      if (tm->inherit_adapter != 1) close_data_path();
      base_term();
      return 0;
    }
    if (error && !owner_takes) {
      // Marked before the prints: they allocate, and a job that ran out of memory may raise
      // again there, which must not leave the run waiting for this task.
      store(task->failure_code, code);
      fail(tm, task);
      base_print("Error: task '%s' encountered a fatal error\n", task->name);
      block.report();
    }
  }
  if (owner_takes) {
    fail_owner(task->owner, task->name);
    error = false;
  }
  // Ends the job through the pool's error path, which also releases the worker's context.
  if (error) base_assert(!error, "!error", __FILE__, __LINE__, "Error running task\n");
  finish(tm, task);
  Timer_Stamp end{};
  timer_read(&end);
  base_log("PERF", "time taken to execute task %d IS %.3f seconds \n", task->id,
           timer_elapsed_seconds(&start, &end));
  if (tm->inherit_adapter != 1) close_data_path();
  base_term();
  return 0;
}

void task_manager_job_error(void* manager, void* argument, void*, int32_t code, int32_t flag) {
  if (flag != 0) return;
  auto* tm = static_cast<Task_Manager*>(manager);
  auto* task = static_cast<Task*>(argument);
  const int32_t status = load(task->status);
  if (code == ZR_EXC_OUT_OF_MEMORY && task->owner != nullptr && status != TASK_FINISHED &&
      status != TASK_FAILED) {
    // Memory ran out around the task's work (its worker's context): that is the owner's, as
    // memory that runs out in the work is. The owner's later tasks are passed over and the run
    // stops waiting for this one first, before anything that allocates and may raise again.
    store(task->owner->failed, 1);
    finish(tm, task);
    try {
      fail_owner(task->owner, task->name);
      free_context_after_failure(tm);
    } catch (...) {
      // What fail_owner could not report it has said in its fixed line; the job is over.
    }
    return;
  }
  // First, before anything that allocates: the job may have run out of memory, and the print
  // may raise again.
  if (load(task->failure_code) == 0) store(task->failure_code, code);
  fail(tm, task);
  try {
    base_print(
        "Error: job manager has encountered an internal error (ZRTException code %d) while "
        "processing job '%s'\n",
        code, task->name);
  } catch (...) {
    free_context_after_failure(tm);
    throw;
  }
  // A job that ended by an exception left its context (and data access) behind.
  free_context_after_failure(tm);
}

Task* task_manager_find_task(Task_Manager* tm, int32_t id) {
  Hash_Map& map = tm->tasks_by_id;
  return static_cast<Task*>(hash_map_get(&map.buckets, &map.count, &map.bucket_count,
                                         static_cast<Hash_Map_Key>(id), map.hash_fn, map.equal_fn));
}

void task_manager_destroy(Task_Manager* tm) {
  ZRHandle* h = zrGetHandle();
  if (pool_mode(tm)) {
    log_statistics(tm, "task stats: pdl_active=%d, pdl_idle=%d, pdl_queued=%d\n");
    tm->puddle->ops->zrepdlDestroyPool(tm->puddle);
    tm->puddle = nullptr;
  }
  if (tm->tpdl != nullptr) {
    const ZRStatus zrs = h->zrExtensionRelease(tm->tpdl);
    tm->tpdl = nullptr;
    base_assert(zrs == ZR_OK, "zrs == ZR_OK", __FILE__, __LINE__,
                "Error destroying zrepdl extension\n");
  }
  if (tm->task_ended != nullptr) h->zrEventDestroy(tm->task_ended);
  Task** tasks = tasks_of(tm);
  for (int32_t i = 0; i < tm->task_list.size; ++i) free_task(tasks[i]);
  Array_List_Struct& list = tm->task_list;
  free_array_list(&list.data, &list.size, &list.capacity, list.type_size, list.pool);
  Hash_Map& map = tm->tasks_by_id;
  hash_map_free(&map.buckets, &map.count, &map.bucket_count, map.pool, nullptr);
  BASE_FREE(tm, sizeof(Task_Manager));
}

}  // extern "C"

bool task_owner_run(Task_Owner* owner, const char* name, const std::function<void()>& work) {
  if (owner == nullptr) {
    work();
    return true;
  }
  if (owner_skips(owner)) return false;
  int32_t code = 0;
  std::string text;
  {
    Guarded_Block block;
    if (block.run_quiet(work)) return true;
    code = block.frame().code;
    if (code != ZR_EXC_OUT_OF_MEMORY) text = block.frame().exception_text;
  }
  if (code != ZR_EXC_OUT_OF_MEMORY) base_raise(code, text.c_str());
  fail_owner(owner, name);
  return false;
}
