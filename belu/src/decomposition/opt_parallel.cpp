// Nights of one instance worked on at once, on a task manager of the caller's own.
#include "decomposition/opt_parallel.h"

#include "base/exception.h"
#include "base/memory.h"
#include "base/thread_context.h"
#include "service/runtime/task_manager.h"

namespace {

// Blocks per worker: nights differ in their work, so a worker that ends early takes another.
constexpr int32_t kBlocksPerWorker = 4;
// Ids of the blocks' tasks stay below the service's ids (the journal's timings tell them
// apart by id).
constexpr int32_t kMaxBlocks = 96;

struct Range_Task {
  Opt_Range_Function fn;
  void* argument;
  int32_t first;
  int32_t end;
};

void run_range(void* argument, Command*) {
  const auto* t = static_cast<const Range_Task*>(argument);
  t->fn(t->argument, t->first, t->end);
}

// The manager is torn down also when a block failed (its threads are host objects).
class Range_Graph {
 public:
  Range_Graph(Command* cmd, int32_t workers)
      : tm_(task_manager_create_workers(cmd, base_get_pool(), 1, 1, 1, workers)) {}
  ~Range_Graph() {
    if (tm_ == nullptr) return;
    Guarded_Block block;
    (void)block.run_quiet([&] { task_manager_destroy(tm_); });
  }
  Range_Graph(const Range_Graph&) = delete;
  Range_Graph& operator=(const Range_Graph&) = delete;

  Task_Manager* manager() { return tm_; }
  void destroy() {
    Task_Manager* tm = tm_;
    tm_ = nullptr;
    task_manager_destroy(tm);
  }

 private:
  Task_Manager* tm_;
};

}  // namespace

extern "C" {

void opt_parallel_ranges(int32_t count, int32_t workers, Opt_Range_Function fn, void* argument) {
  if (count <= 0) return;
  Base_Thread_Local* ctx = base_get_thread_local();
  Command* cmd = ctx != nullptr ? ctx->command : nullptr;
  if (workers < 2 || count < 2 || cmd == nullptr) {
    fn(argument, 0, count);
    return;
  }
  int32_t blocks = workers * kBlocksPerWorker;
  if (blocks > kMaxBlocks) blocks = kMaxBlocks;
  if (blocks > count) blocks = count;
  const uint64_t bytes = sizeof(Range_Task) * static_cast<uint64_t>(blocks);
  auto* tasks = static_cast<Range_Task*>(
      base_malloc(bytes, __FILE__, __LINE__, "sizeof(Range_Task) * blocks"));
  try {
    Range_Graph graph(cmd, workers < blocks ? workers : blocks);
    for (int32_t b = 0; b < blocks; ++b) {
      Range_Task& t = tasks[b];
      t.fn = fn;
      t.argument = argument;
      t.first = static_cast<int32_t>(static_cast<int64_t>(count) * b / blocks);
      t.end = static_cast<int32_t>(static_cast<int64_t>(count) * (b + 1) / blocks);
      task_manager_add_task(b + 1, run_range, "opt_parallel_range", nullptr, nullptr, &t,
                            graph.manager());
    }
    task_manager_run(graph.manager());
    graph.destroy();
  } catch (...) {
    base_free(tasks, bytes, __FILE__, __LINE__);
    throw;
  }
  base_free(tasks, bytes, __FILE__, __LINE__);
}

}  // extern "C"
