// The LP solver extension against CLP called directly, in one run, on a generated hotel-shaped
// programme: 10 room types x 365 nights of capacity rows and 365 house rows (4,015 rows), stays
// of 1 to 7 nights at 4 price points per room type and arrival, overbooked rooms and upgrades
// (109,135 columns), maximising revenue.
//
// Both sides do the same work per iteration: load the row-wise programme (row senses turned
// into row bounds), solve it with the dual simplex, read the status, the objective, every dual
// and every column value. The extension goes through the engine's calls: create the problem,
// load, solve, status, objective, duals, values by an explicit index list, free.
//
// Reported: "extension overhead" = extension time / CLP time - 1 (the goal is at most 5%) over
// pairs of solves run back to back, and the absolute milliseconds of loading alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <coin/ClpSimplex.hpp>
#include <coin/CoinPackedMatrix.hpp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "bench_support.h"
#include "lp/hotel_lp.h"
#include "lp/lp_solver.h"

namespace {

using belu_lp_test::Row_Lp;

const Row_Lp& programme() {
  static const Row_Lp lp = belu_lp_test::hotel_lp({10, 365, 7, 4, 2024});
  return lp;
}

ZRExtension* extension() {
  static ZRExtension* e = [] {
    belu_bench::start_engine_thread();
    return lp_solver_load_extension();
  }();
  return e;
}

// What a caller keeps of a solve.
struct Readout {
  int status = -1;
  double objective = 0;
  std::vector<double> duals, values;
};

// CLP as a caller with row-wise data would use it.
std::unique_ptr<ClpSimplex> clp_load(const Row_Lp& lp) {
  std::vector<double> row_lower(lp.rows), row_upper(lp.rows);
  for (int i = 0; i < lp.rows; ++i) {
    const char s = lp.row_senses[i];
    row_lower[i] = s == 'L' ? -COIN_DBL_MAX : lp.rhs[i];
    row_upper[i] = s == 'G' ? COIN_DBL_MAX : lp.rhs[i];
  }
  const CoinPackedMatrix matrix(false, lp.columns, lp.rows, lp.nonzeros(), lp.values.data(),
                                lp.column_indexes.data(), lp.row_starts.data(), nullptr);
  auto model = std::make_unique<ClpSimplex>();
  model->setLogLevel(0);
  model->loadProblem(matrix, lp.lower.data(), lp.upper.data(), lp.objective.data(),
                     row_lower.data(), row_upper.data());
  model->setOptimizationDirection(lp.sense);
  return model;
}

Readout clp_solve(const Row_Lp& lp) {
  std::unique_ptr<ClpSimplex> model = clp_load(lp);
  model->dual();
  Readout r;
  r.status = model->status();
  r.objective = model->objectiveValue();
  r.duals.assign(model->getRowPrice(), model->getRowPrice() + lp.rows);
  r.values.assign(model->getColSolution(), model->getColSolution() + lp.columns);
  return r;
}

ZRLNQSProblem* extension_load(const Row_Lp& lp) {
  int32_t code = 0;
  ZRLNQSProblem* p = zrlnqsCreateProblem(extension(), &code, "DLP", 1, 3, 0, 0);
  if (p == nullptr ||
      zrlnqsLoadProblem(p, lp.columns, lp.rows, lp.nonzeros(), lp.sense, lp.objective.data(),
                        lp.lower.data(), lp.upper.data(), lp.row_senses.data(), lp.rhs.data(),
                        nullptr, lp.row_starts.data(), nullptr, lp.column_indexes.data(),
                        lp.values.data(), nullptr, nullptr, 0, 3) != ZR_OK) {
    std::fprintf(stderr, "the extension refused the programme\n");
    std::exit(1);
  }
  return p;
}

Readout extension_solve(const Row_Lp& lp, const std::vector<int32_t>& all_columns) {
  ZRLNQSProblem* p = extension_load(lp);
  Readout r;
  zrlnqsSolve(p);
  zrlnqsGetIntAttr(p, ZRLNQS_ATTR_STATUS, &r.status);
  zrlnqsGetDoubleAttr(p, ZRLNQS_ATTR_OBJECTIVE, &r.objective);
  r.duals.resize(lp.rows);
  r.values.resize(lp.columns);
  zrlnqsGetVector(p, ZRLNQS_VEC_DUALS, lp.rows, r.duals.data(), nullptr);
  zrlnqsGetVector(p, ZRLNQS_VEC_VALUES, lp.columns, r.values.data(), all_columns.data());
  zrlnqsFreeProblem(p);
  return r;
}

// Totals of the paired solves, for the summary after the table.
struct Pair_Times {
  double clp = 0, extension = 0;  // seconds, summed
  double clp_best = 1e300, extension_best = 1e300;
  int pairs = 0;
} g_pairs;

double seconds_of(const std::function<void()>& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration solves through CLP and through the extension back to back, the order turning
// every iteration, so that a change of load on the machine meets both sides alike.
void BM_SolvePair(benchmark::State& state) {
  const Row_Lp& lp = programme();
  std::vector<int32_t> all_columns(lp.columns);
  std::iota(all_columns.begin(), all_columns.end(), 0);
  Readout clp, ext;
  for (auto _ : state) {
    const auto run_clp = [&] { g_pairs.clp += seconds_of([&] { clp = clp_solve(lp); }); };
    const auto run_ext = [&] {
      g_pairs.extension += seconds_of([&] { ext = extension_solve(lp, all_columns); });
    };
    const double clp_before = g_pairs.clp, ext_before = g_pairs.extension;
    if (g_pairs.pairs % 2 == 0) {
      run_ext();
      run_clp();
    } else {
      run_clp();
      run_ext();
    }
    g_pairs.clp_best = std::min(g_pairs.clp_best, g_pairs.clp - clp_before);
    g_pairs.extension_best = std::min(g_pairs.extension_best, g_pairs.extension - ext_before);
    ++g_pairs.pairs;
    if (ext.status != ZRLNQS_STATUS_OPTIMAL || clp.status != 0 || ext.objective != clp.objective) {
      state.SkipWithError("the two solves differ");
      break;
    }
  }
  state.counters["objective"] = ext.objective;
}

void BM_ClpLoad(benchmark::State& state) {
  const Row_Lp& lp = programme();
  for (auto _ : state) benchmark::DoNotOptimize(clp_load(lp));
}

void BM_ZrelnqsLoad(benchmark::State& state) {
  const Row_Lp& lp = programme();
  for (auto _ : state) zrlnqsFreeProblem(extension_load(lp));
}

BENCHMARK(BM_SolvePair)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClpLoad)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZrelnqsLoad)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::printf("programme: %d rows, %d columns, %d non-zeros\n", programme().rows,
              programme().columns, programme().nonzeros());
  belu_bench::Ratio_Reporter reporter;
  reporter.on_finish([](const std::map<std::string, double>& times) {
    if (g_pairs.pairs > 0 && g_pairs.clp > 0) {
      std::printf(
          "LP solve, %d pairs: zrelnqs %.1f ms, CLP %.1f ms on average; "
          "extension overhead = %+.1f%% (best of each: %+.1f%%; goal: at most +5%%)\n",
          g_pairs.pairs, 1000 * g_pairs.extension / g_pairs.pairs,
          1000 * g_pairs.clp / g_pairs.pairs, 100 * (g_pairs.extension / g_pairs.clp - 1),
          100 * (g_pairs.extension_best / g_pairs.clp_best - 1));
    }
    double clp_load = 0, ext_load = 0;
    for (const auto& [name, t] : times) {
      if (name.rfind("BM_ClpLoad", 0) == 0) clp_load = t;
      if (name.rfind("BM_ZrelnqsLoad", 0) == 0) ext_load = t;
    }
    if (clp_load > 0 && ext_load > 0) {
      std::printf("LP load alone: zrelnqs %.1f ms, CLP %.1f ms (%+.1f ms)\n", ext_load, clp_load,
                  ext_load - clp_load);
    }
  });
  return belu_bench::run_benchmarks(argc, argv, reporter);
}
