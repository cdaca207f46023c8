// What the engine's benchmarks share: the console table of a run followed by the ratios of
// chosen runs against their baselines measured in the same run, and an engine thread to run on.
#ifndef BELU_BENCH_BENCH_SUPPORT_H
#define BELU_BENCH_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>
#include <zr/host.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/host_glue.h"
#include "base/thread_context.h"

namespace belu_bench {

class Ratio_Reporter : public benchmark::ConsoleReporter {
 public:
  // Prints "<what>: <label> throughput = baseline time / our time" after the table.
  // Runs are named by their benchmark name up to the first '/'.
  void add(std::string what, std::string ours, std::string baseline, std::string label) {
    ratios_.push_back({std::move(what), std::move(ours), std::move(baseline), std::move(label)});
  }
  // Called after the table with every run's real time, by its full name.
  void on_finish(std::function<void(const std::map<std::string, double>&)> fn) {
    finish_ = std::move(fn);
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      full_times_[name] = run.GetAdjustedRealTime();
      times_[name.substr(0, name.find('/'))] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const Ratio& r : ratios_) {
      const auto ours = times_.find(r.ours);
      const auto base = times_.find(r.baseline);
      if (ours == times_.end() || base == times_.end() || ours->second <= 0) continue;
      std::printf("%s: %s throughput = %.3f\n", r.what.c_str(), r.label.c_str(),
                  base->second / ours->second);
    }
    if (finish_) finish_(full_times_);
  }

 private:
  struct Ratio {
    std::string what, ours, baseline, label;
  };
  std::vector<Ratio> ratios_;
  std::map<std::string, double> times_;
  std::map<std::string, double> full_times_;
  std::function<void(const std::map<std::string, double>&)> finish_;
};

// The calling thread as an engine thread: bound to the host, with a base context on a pool of
// its own, as a command's thread has it.
inline ZRPool* start_engine_thread() {
  ZRHandle* h = zr::host::handle();
  base_bind_host(h);
  zr::host::adopt_current_thread("main");
  base_init_io();
  unsigned char attributes[24] = {};
  ZRPool* pool = h->zrPoolCreate(h, attributes, nullptr, "bench pool");
  base_init(pool, nullptr, 29, nullptr);
  return pool;
}

inline int run_benchmarks(int argc, char** argv, Ratio_Reporter& reporter) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace belu_bench

#endif
