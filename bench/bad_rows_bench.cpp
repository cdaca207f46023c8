// A revenue analyst's bad extract: rows of customer_segment_product_attr that name products
// the hotel does not define. The library is the generator's --nights 30 --instances 2 --paths 2;
// then 50,000 or 200,000 more rows go into hotel1's customer_segment_product_attr, for its own
// forecast instance (10) and the products 1000 + i. Each library runs `BELU WORKFLOW=1` in a
// child zr, as a user runs it, reported with its wall time and peak resident memory; against
// the library without the extra rows, measured first in the same run: the peak memory and the
// time each extra row adds (bytes_per_row, us_per_row). hotel1 fails for its undefined
// products, hotel2 publishes, zr ends with 0. The same libraries run again with DQMODE=1,
// against the DQMODE=1 run of the library without the extra rows: the run checks on past the
// bad products (their control groups) and writes each finding to dq_messages.
//
// The libraries are made once into the build folder and kept while the generator is the same.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_run.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExtraRows[] = {0, 50000, 200000};

[[noreturn]] void die(const std::string& why) {
  belu_bench::die("bad_rows_bench", why);
}

const fs::path& work_dir() {
  static const fs::path dir = BELU_BENCH_WORK_DIR;
  return dir;
}

fs::path library(int rows) {
  return work_dir() / ("lib" + std::to_string(rows));
}

// The generated hotels, and a library of them for every number of extra rows.
void make_libraries() {
  const fs::path generator = fs::path(BELU_SOURCE_DIR) / "scripts" / "gen_hotel.py";
  const std::string stamp = belu_bench::read_file(generator) + BELU_ZR_PATH;
  const fs::path stamp_file = work_dir() / "stamp";
  if (belu_bench::made_from(work_dir(), stamp)) return;
  std::fprintf(stderr, "bad_rows_bench: generating the libraries\n");
  for (const int rows : kExtraRows) {
    const fs::path csv = work_dir() / ("csv" + std::to_string(rows));
    const fs::path log = work_dir() / "make.log";
    if (belu_bench::run_child({"/usr/bin/env", "python3", generator.string(), "--out", csv.string(),
                               "--nights", "30", "--instances", "2", "--paths", "2"},
                              log, 0)
            .status != 0) {
      die("the generator failed: see " + log.string());
    }
    std::ofstream attr(csv / "hotel1" / "customer_segment_product_attr.csv", std::ios::app);
    for (int i = 0; i < rows; ++i) attr << "10," << 1000 + i << ",1,1\n";
    if (!attr) die("cannot add the rows");
    attr.close();
    const fs::path make = fs::path(BELU_SOURCE_DIR) / "scripts" / "make_library.sh";
    if (belu_bench::run_child(
            {"/bin/bash", make.string(), csv.string(), library(rows).string(), BELU_ZR_PATH}, log,
            0)
            .status != 0) {
      die("make_library.sh failed: see " + log.string());
    }
    fs::remove_all(csv);
  }
  std::ofstream(stamp_file) << stamp;
}

belu_bench::Child_Result g_baseline[2];  // without and with DQMODE=1

void BM_Run(benchmark::State& state, int rows, int dqmode) {
  const fs::path lib = library(rows);
  const fs::path log =
      work_dir() / ("run" + std::to_string(rows) + "-dq" + std::to_string(dqmode) + ".log");
  const std::vector<std::string> argv = {
      BELU_ZR_PATH, "--lib", "lib=" + lib.string(), "-e",
      std::string("BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=1") +
          (dqmode != 0 ? " DQMODE=1;" : ";")};
  belu_bench::Child_Result& baseline = g_baseline[dqmode];
  for (auto _ : state) {
    const belu_bench::Child_Result r = belu_bench::run_child(argv, log, 0, lib);
    if (r.status != 0) die("zr ended with " + std::to_string(r.status) + ": see " + log.string());
    state.SetIterationTime(r.seconds);
    state.counters["peak_rss_MB"] = static_cast<double>(r.max_rss_kib) / 1024.0;
    if (rows == 0) {
      baseline = r;
      continue;
    }
    state.counters["bytes_per_row"] =
        static_cast<double>(r.max_rss_kib - baseline.max_rss_kib) * 1024.0 / rows;
    state.counters["us_per_row"] = (r.seconds - baseline.seconds) * 1e6 / rows;
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  make_libraries();
  // The baseline of each mode first: each run with extra rows is reported against it.
  for (const int dqmode : {0, 1}) {
    for (const int rows : kExtraRows) {
      const std::string name =
          std::string(dqmode != 0 ? "belu_workflow1_dqmode" : "belu_workflow1") +
          "/extra_rows:" + std::to_string(rows);
      benchmark::RegisterBenchmark(name.c_str(), BM_Run, rows, dqmode)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
