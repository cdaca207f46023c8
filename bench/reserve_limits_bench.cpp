// The LP solver's reserve under a limit of address space. A workflow-2 hotel of 45 nights and 10
// room types (gen_hotel.py --nights 45 --room-types 10 --lengths 7 --segments 4 --windows 4
// --prices 4, one simulation: its LPs have 66,960 rows, 82,575 columns and 283,039 nonzeros)
// runs in a child zr as a user runs it, under `ulimit -v` limits from 350,000 to 550,000 KB
// (BELU_RESERVE_LIMITS: other limits, comma-separated); each limit reports solved 1 when the run
// ended with 0 and its instance has status 0, else 0. The same limits run with the zr that
// BELU_BASELINE_ZR names (another build, of an earlier commit for example), the baseline
// measured in the same run: a limit under which the baseline solves and this zr does not is a
// solve lost to the reserve. Then each one's smallest limit that solves, to 2,000 KB (the limit
// is taken as one bound: a run fails below it and solves above it), and this zr's against the
// baseline's; and the peak resident memory of a run without a limit, against the baseline's.
// Without BELU_BASELINE_ZR only this zr runs.
//
// The library is made once into the build folder and kept while the generator is the same.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_run.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void die(const std::string& why) {
  belu_bench::die("reserve_limits_bench", why);
}

const fs::path& work_dir() {
  static const fs::path dir = BELU_BENCH_WORK_DIR;
  return dir;
}

fs::path library() {
  return work_dir() / "lib";
}

void make_library() {
  const fs::path generator = fs::path(BELU_SOURCE_DIR) / "scripts" / "gen_hotel.py";
  const std::string stamp = belu_bench::read_file(generator) + BELU_ZR_PATH;
  const fs::path stamp_file = work_dir() / "stamp";
  if (belu_bench::made_from(work_dir(), stamp)) return;
  const fs::path csv = work_dir() / "csv";
  const fs::path log = work_dir() / "make.log";
  if (belu_bench::run_child({"/usr/bin/env", "python3", generator.string(), "--out", csv.string(),
                             "--nights", "45", "--room-types", "10", "--lengths", "7", "--segments",
                             "4", "--windows", "4", "--prices", "4"},
                            log, 0)
          .status != 0) {
    die("the generator failed: see " + log.string());
  }
  std::ofstream parameters(csv / "instance_parameter.csv", std::ios::app);
  parameters << "1,2,num_rlp_scenarios,1\n";
  if (!parameters) die("cannot add the parameter row");
  parameters.close();
  const fs::path make = fs::path(BELU_SOURCE_DIR) / "scripts" / "make_library.sh";
  if (belu_bench::run_child(
          {"/bin/bash", make.string(), csv.string(), library().string(), BELU_ZR_PATH}, log, 0)
          .status != 0) {
    die("make_library.sh failed: see " + log.string());
  }
  fs::remove_all(csv);
  std::ofstream(stamp_file) << stamp;
}

// The status of instance 1 in a run's copy of the library, -1 when there is none.
int instance_status(const fs::path& lib) {
  const fs::path table = lib / "hotel" / "optimization_status.qdxdat";
  sqlite3* db = nullptr;
  int status = -1;
  if (sqlite3_open_v2(table.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db,
                           "select status_code from optimization_status "
                           "where optimization_instance_id = 1",
                           -1, &select, nullptr) == SQLITE_OK &&
        sqlite3_step(select) == SQLITE_ROW) {
      status = sqlite3_column_int(select, 0);
    }
    sqlite3_finalize(select);
  }
  sqlite3_close(db);
  return status;
}

struct Outcome {
  bool solved = false;
  long max_rss_kib = 0;
};

// One run of zr on a fresh copy of the library under limit_kib (0: none).
Outcome run(const std::string& zr, const std::string& who, long limit_kib) {
  const fs::path lib = work_dir() / ("run-" + who);
  fs::remove_all(lib);
  fs::copy(library(), lib, fs::copy_options::recursive);
  const fs::path log = work_dir() / ("run-" + who + "-" + std::to_string(limit_kib) + ".log");
  const belu_bench::Child_Result r =
      belu_bench::run_child({zr, "--lib", "lib=" + lib.string(), "-e",
                             "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=2;"},
                            log, limit_kib, lib);
  Outcome o;
  o.solved = r.status == 0 && instance_status(lib) == 0;
  o.max_rss_kib = r.max_rss_kib;
  fs::remove_all(lib);
  return o;
}

struct Runner {
  std::string who;
  std::string zr;
  std::map<long, bool> solved;  // by limit
  long smallest = 0;            // the smallest limit that solves
  long unlimited_rss_kib = 0;
};

Runner g_this{"this", BELU_ZR_PATH, {}, 0, 0};
Runner g_baseline{"baseline", "", {}, 0, 0};

std::vector<long> limits() {
  std::vector<long> out;
  const char* given = std::getenv("BELU_RESERVE_LIMITS");
  if (given == nullptr || *given == '\0') {
    for (long l = 350000; l <= 550000; l += 25000) out.push_back(l);
    return out;
  }
  std::stringstream in(given);
  std::string item;
  while (std::getline(in, item, ',')) {
    char* end = nullptr;
    const long l = std::strtol(item.c_str(), &end, 10);
    if (end == item.c_str() || *end != '\0' || l <= 0) die("not a limit in KB: '" + item + "'");
    out.push_back(l);
  }
  return out;
}

void BM_Limit(benchmark::State& state, Runner* runner, long limit_kib) {
  for (auto _ : state) {
    const Outcome o = run(runner->zr, runner->who, limit_kib);
    runner->solved[limit_kib] = o.solved;
    state.counters["solved"] = o.solved ? 1 : 0;
  }
  if (runner == &g_this && g_baseline.solved.count(limit_kib) != 0) {
    state.counters["baseline_solved"] = g_baseline.solved[limit_kib] ? 1 : 0;
  }
}

// The smallest limit that solves, between the largest scanned limit that fails and the
// smallest that solves (or the scan's ends).
void BM_Smallest(benchmark::State& state, Runner* runner) {
  for (auto _ : state) {
    long fails = 100000;
    long solves = 2000000;
    for (const auto& [limit, solved] : runner->solved) {
      if (solved && limit < solves) solves = limit;
    }
    for (const auto& [limit, solved] : runner->solved) {
      if (!solved && limit < solves && limit > fails) fails = limit;
    }
    while (solves - fails > 2000) {
      const long middle = (fails + solves) / 2;
      (run(runner->zr, runner->who, middle).solved ? solves : fails) = middle;
    }
    runner->smallest = solves;
    state.counters["smallest_limit_KB"] = static_cast<double>(solves);
  }
  if (runner == &g_this && g_baseline.smallest > 0) {
    state.counters["vs_baseline"] =
        static_cast<double>(g_this.smallest) / static_cast<double>(g_baseline.smallest);
  }
}

void BM_Unlimited(benchmark::State& state, Runner* runner) {
  for (auto _ : state) {
    const Outcome o = run(runner->zr, runner->who, 0);
    if (!o.solved) die(runner->who + " did not solve the hotel without a limit");
    runner->unlimited_rss_kib = o.max_rss_kib;
    state.counters["peak_rss_MB"] = static_cast<double>(o.max_rss_kib) / 1024.0;
  }
  if (runner == &g_this && g_baseline.unlimited_rss_kib > 0) {
    state.counters["vs_baseline"] = static_cast<double>(g_this.unlimited_rss_kib) /
                                    static_cast<double>(g_baseline.unlimited_rss_kib);
  }
}

void add(const std::string& name, void (*fn)(benchmark::State&, Runner*), Runner* runner) {
  benchmark::RegisterBenchmark(name.c_str(), fn, runner)->Iterations(1)->Unit(benchmark::kSecond);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  make_library();
  const char* baseline = std::getenv("BELU_BASELINE_ZR");
  if (baseline != nullptr && *baseline != '\0') {
    if (!fs::exists(baseline)) die(std::string("BELU_BASELINE_ZR names no file: ") + baseline);
    g_baseline.zr = baseline;
  }
  // The baseline first: each of this zr's figures is reported against it.
  std::vector<Runner*> runners;
  if (!g_baseline.zr.empty()) runners.push_back(&g_baseline);
  runners.push_back(&g_this);
  for (Runner* r : runners) {
    add("reserve_unlimited/" + r->who, BM_Unlimited, r);
    for (const long limit : limits()) {
      benchmark::RegisterBenchmark(
          ("reserve_limit/" + r->who + "/ulimit_v_KB:" + std::to_string(limit)).c_str(), BM_Limit,
          r, limit)
          ->Iterations(1)
          ->Unit(benchmark::kSecond);
    }
    add("reserve_smallest_limit/" + r->who, BM_Smallest, r);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The table of limits and outcomes, both zrs side by side.
  std::printf("\nulimit -v (KB)  this  baseline\n");
  for (const auto& [limit, solved] : g_this.solved) {
    const auto b = g_baseline.solved.find(limit);
    std::printf("%14ld  %-5s %s\n", limit, solved ? "yes" : "no",
                b == g_baseline.solved.end() ? "-"
                : b->second                  ? "yes"
                                             : "no");
  }
  return 0;
}
