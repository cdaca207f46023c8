// Task manager against bare submission to the same thread pool, in one run.
//
// Overhead: 10,000 no-op tasks in a fan-out and fan-in graph (a root, 9,998 tasks after it,
// a sink after all of them) through the task manager, and 10,000 no-op jobs submitted
// straight to a zrepdl pool of the same size with the same barriers (the root, a wait, the
// 9,998, a wait, the sink, a wait). The reported ratio is the per-task time of the first over
// the second, each the median of repeated runs.
//
// Speed-up: 64 CPU-bound tasks without predecessors on 1, 2, 4 and 8 workers; the ratio is
// the 1-worker time over the n-worker time.
#include <benchmark/benchmark.h>
#include <zr/host.h>
#include <zr/zrepdl.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/command.h"
#include "base/exception.h"
#include "base/host_glue.h"
#include "base/thread_context.h"
#include "bench_support.h"
#include "service/runtime/task_manager.h"

namespace {

constexpr int kGraphTasks = 10000;
constexpr int kCpuTasks = 256;

void no_op_task(void*, Command*) {
  benchmark::ClobberMemory();
}

volatile double g_sink = 0;

void cpu_task(void*, Command*) {
  double x = 0;
  for (int i = 1; i < 400000; ++i) x += std::sqrt(static_cast<double>(i)) / i;
  g_sink = g_sink + x;
}

int no_op_job(void*, void*) {
  benchmark::ClobberMemory();
  return 0;
}

// One host thread with a base context, as a command's thread has.
struct Engine {
  ZRHandle* h;
  ZRPool* pool;
  Engine() {
    h = zr::host::handle();
    pool = belu_bench::start_engine_thread();
  }
};
Engine& engine() {
  static Engine e;
  return e;
}

std::vector<std::string> fan_lists() {
  std::vector<std::string> lists;
  std::string all;
  for (int id = 2; id < kGraphTasks; ++id) {
    if (!all.empty()) all += ",";
    all += std::to_string(id);
  }
  lists.push_back(all);
  return lists;
}

void run_graph(int workers, bool fan, Task_Function fn, int tasks) {
  Engine& e = engine();
  Command cmd{};
  cmd.max_cpu_threads = workers;
  static const std::vector<std::string> sink = fan_lists();
  Guarded_Block block;
  block.run([&] {
    Task_Manager* tm = task_manager_create(&cmd, e.pool, 1, 1, 0);
    if (fan) {
      task_manager_add_task(1, fn, "root", nullptr, nullptr, nullptr, tm);
      for (int id = 2; id < tasks; ++id)
        task_manager_add_task(id, fn, "leaf", "1", nullptr, nullptr, tm);
      task_manager_add_task(tasks, fn, "sink", sink[0].c_str(), nullptr, nullptr, tm);
    } else {
      for (int id = 1; id <= tasks; ++id)
        task_manager_add_task(id, fn, "work", nullptr, nullptr, nullptr, tm);
    }
    task_manager_run(tm);
    task_manager_destroy(tm);
  });
}

void BM_TaskManagerFanOutFanIn(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  for (auto _ : state) run_graph(workers, true, no_op_task, kGraphTasks);
  state.SetItemsProcessed(state.iterations() * kGraphTasks);
}

void BM_BareSubmission(benchmark::State& state) {
  Engine& e = engine();
  ZRExtension* ext = e.h->zrLoadExtension(e.h, u"zrepdl", 6, 0);
  const auto* api = static_cast<const ZREPDLInterface*>(e.h->zrExtensionInterface(ext));
  for (auto _ : state) {
    ZREPDLAttributes a{};
    a.version = 1;
    a.workers = state.range(0);
    a.start_workers = 1;
    a.job = no_op_job;
    a.queue_limit = 10000;
    ZREPDLPool* pool = api->zrepdlCreatePool(ext, &a, 0, "bare");
    // The graph's barriers: the leaves wait for the root, the sink for every leaf.
    for (const int jobs : {1, kGraphTasks - 2, 1}) {
      for (int i = 0; i < jobs; ++i) pool->ops->zrepdlSubmit(pool, nullptr, 0, 0, nullptr);
      pool->ops->zrepdlWaitJobs(pool, 0, 0, nullptr);
    }
    pool->ops->zrepdlDestroyPool(pool);
  }
  e.h->zrExtensionRelease(ext);
  state.SetItemsProcessed(state.iterations() * kGraphTasks);
}

void BM_CpuBoundTasks(benchmark::State& state) {
  for (auto _ : state) run_graph(static_cast<int>(state.range(0)), false, cpu_task, kCpuTasks);
  state.SetItemsProcessed(state.iterations() * kCpuTasks);
}

BENCHMARK(BM_TaskManagerFanOutFanIn)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5)
    ->Repetitions(9);
BENCHMARK(BM_BareSubmission)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5)
    ->Repetitions(9);
BENCHMARK(BM_CpuBoundTasks)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  belu_bench::Ratio_Reporter reporter;
  reporter.on_finish([](const std::map<std::string, double>& times) {
    auto time_of = [&](const std::string& name) {
      const auto it = times.find(name);
      return it == times.end() ? 0.0 : it->second;
    };
    const double tm = time_of("BM_TaskManagerFanOutFanIn/8/min_time:0.500/real_time");
    const double bare = time_of("BM_BareSubmission/8/min_time:0.500/real_time");
    if (tm > 0 && bare > 0)
      std::printf("overhead per task: task manager / bare submission = %.2f (goal <= 2)\n",
                  tm / bare);
    const double one = time_of("BM_CpuBoundTasks/1/real_time");
    const unsigned cores = std::thread::hardware_concurrency();
    for (int n : {1, 2, 4, 8}) {
      const double t = time_of("BM_CpuBoundTasks/" + std::to_string(n) + "/real_time");
      if (one > 0 && t > 0) {
        const unsigned usable = std::min<unsigned>(static_cast<unsigned>(n), cores);
        std::printf("speed-up on %d workers: %.2f (goal >= %.2f with %u cores)\n", n, one / t,
                    0.8 * usable, cores);
      }
    }
  });
  return belu_bench::run_benchmarks(argc, argv, reporter);
}
