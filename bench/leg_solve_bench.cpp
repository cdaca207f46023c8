// The single-leg optimiser (belu_opt_leg_solve) for 2 to 20 buckets and capacities of 100 to
// 2,000 units: EMSR-b and the dynamic programme under normal and gamma demand, against a plain
// textbook EMSR-b written here (Littlewood's rule nested over the buckets, with the bid-price
// vector read off the same cumulative normal distributions, on the standard library's erfc) in
// the same run. After the table: EMSR-b's time over the textbook's per leg, and the dynamic
// programme's time per leg as the capacity grows, with what one run of a 365-night hotel would
// spend in it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/memory.h"
#include "bench_support.h"
#include "decomposition/leg_solver.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_tables.h"
#include "std_normal.h"

namespace {

// Paired ratios of the engine's EMSR-b over the textbook's, by buckets and capacity.
std::map<std::pair<int, int>, double> g_paired_ratio;

const std::vector<int64_t> kBuckets = {2, 5, 10, 20};
const std::vector<int64_t> kCapacities = {100, 250, 500, 1000, 2000};
// One run of workflow 1 solves every leg once per iteration: 365 nights x 10 room types x 7
// iterations (6 and the final pass).
constexpr double kLegsPerRun = 365.0 * 10.0 * 7.0;

struct Bucket_Data {
  double fare;
  double demand;
  double variance;
};

// m buckets sharing half the capacity's worth of demand, fares falling from 300 to 60,
// demand a little over-dispersed.
std::vector<Bucket_Data> leg_data(int m, int capacity) {
  std::vector<Bucket_Data> data;
  const double demand = 0.5 * capacity / m;
  for (int j = 0; j < m; ++j) {
    const double fare = 300.0 * std::pow(0.2, m > 1 ? static_cast<double>(j) / (m - 1) : 0.0);
    data.push_back({fare, demand, 1.5 * demand});
  }
  return data;
}

// A leg's buckets in the engine's list, released with it.
class Engine_Leg {
 public:
  explicit Engine_Leg(const std::vector<Bucket_Data>& data) {
    opt_ref_list_init(&buckets_, 1);
    for (const Bucket_Data& d : data) {
      auto* b = static_cast<Belu_Opt_Bucket*>(BASE_MALLOC(sizeof(Belu_Opt_Bucket)));
      b->fare = d.fare;
      b->lowest_fare = d.fare;
      b->demand = d.demand;
      b->variance = d.variance;
      opt_ref_list_append(&buckets_, b);
    }
  }
  ~Engine_Leg() {
    belu_opt_release_buckets(&buckets_);
    opt_ref_list_free(&buckets_);
    belu_opt_release_bid_prices(&cell_);
  }
  void solve(int32_t method, int32_t distribution, int32_t capacity) {
    belu_opt_leg_solve(&buckets_, &cell_, 10.0, 0.0, method, distribution, capacity, nullptr);
  }
  double value(int32_t k) const { return cell_.bid_prices[k]; }

 private:
  OD_RC_Bucket buckets_{};
  Belu_Opt_Bid_Price_Matrix cell_{};
};

// The textbook EMSR-b: protection levels by Littlewood's rule on the nested classes and the
// value of the k-th unit as the average fare of its class times P(class demand >= k).
void textbook_emsrb(const std::vector<Bucket_Data>& b, int capacity, double* protection,
                    double* vector) {
  const int m = static_cast<int>(b.size());
  double demand = 0.0;
  double variance = 0.0;
  double revenue = 0.0;
  int k = 1;
  for (int j = 0; j < m; ++j) {
    demand += b[j].demand;
    variance += b[j].variance;
    revenue += b[j].fare * b[j].demand;
    const double average = revenue / demand;
    const double sd = std::sqrt(variance);
    double limit = capacity;
    if (j < m - 1) {
      double y = demand + sd * belu_bench::std_normal_quantile(1.0 - b[j + 1].fare / average);
      y = std::min(std::max(y, 0.0), static_cast<double>(capacity));
      protection[j] = y;
      limit = y;
    }
    for (; k <= limit; ++k)
      vector[k] = average * (1.0 - belu_bench::std_normal_cdf((k - demand) / sd));
  }
  vector[0] = 10.0 + b[0].fare;
}

void BM_TextbookEmsrb(benchmark::State& state) {
  const int m = static_cast<int>(state.range(0));
  const int capacity = static_cast<int>(state.range(1));
  const std::vector<Bucket_Data> data = leg_data(m, capacity);
  std::vector<double> protection(m);
  std::vector<double> vector(capacity + 1);
  for (auto _ : state) {
    textbook_emsrb(data, capacity, protection.data(), vector.data());
    benchmark::DoNotOptimize(vector.data());
  }
}

template <int32_t Method, int32_t Distribution>
void BM_Solve(benchmark::State& state) {
  const int m = static_cast<int>(state.range(0));
  const int capacity = static_cast<int>(state.range(1));
  Engine_Leg leg(leg_data(m, capacity));
  for (auto _ : state) {
    leg.solve(Method, Distribution, capacity);
    benchmark::DoNotOptimize(leg.value(capacity));
  }
}

// Both EMSR-b versions in one loop, alternating in batches, so that a busy machine slows both
// alike: the counter "ratio" is the engine's time over the textbook's.
void BM_EmsrbPaired(benchmark::State& state) {
  const int m = static_cast<int>(state.range(0));
  const int capacity = static_cast<int>(state.range(1));
  const std::vector<Bucket_Data> data = leg_data(m, capacity);
  std::vector<double> protection(m);
  std::vector<double> vector(capacity + 1);
  Engine_Leg leg(data);
  constexpr int kBatch = 8;
  double ours = 0.0;
  double textbook = 0.0;
  bool ours_first = false;
  for (auto _ : state) {
    ours_first = !ours_first;
    for (int pass = 0; pass < 2; ++pass) {
      const bool run_ours = (pass == 0) == ours_first;
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kBatch; ++i) {
        if (run_ours) {
          leg.solve(OPT_METHOD_EMSRB, OPT_DEMAND_NORMAL, capacity);
          benchmark::DoNotOptimize(leg.value(capacity));
        } else {
          textbook_emsrb(data, capacity, protection.data(), vector.data());
          benchmark::DoNotOptimize(vector.data());
        }
      }
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      (run_ours ? ours : textbook) += elapsed;
    }
  }
  state.counters["ratio"] = textbook > 0 ? ours / textbook : 0.0;
  g_paired_ratio[{m, capacity}] = state.counters["ratio"];
}

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({kBuckets, kCapacities})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_TextbookEmsrb)->Apply(sizes);
BENCHMARK(BM_EmsrbPaired)->Apply(sizes);
BENCHMARK(BM_Solve<OPT_METHOD_EMSRB, OPT_DEMAND_NORMAL>)->Name("BM_EmsrbNormal")->Apply(sizes);
BENCHMARK(BM_Solve<OPT_METHOD_EMSRB, OPT_DEMAND_GAMMA>)->Name("BM_EmsrbGamma")->Apply(sizes);
BENCHMARK(BM_Solve<OPT_METHOD_DP, OPT_DEMAND_NORMAL>)->Name("BM_DpNormal")->Apply(sizes);
BENCHMARK(BM_Solve<OPT_METHOD_DP, OPT_DEMAND_GAMMA>)->Name("BM_DpGamma")->Apply(sizes);

std::string key(const char* name, int64_t m, int64_t capacity) {
  return std::string(name) + "/" + std::to_string(m) + "/" + std::to_string(capacity);
}

void report(const std::map<std::string, double>& times) {
  auto at = [&](const char* name, int64_t m, int64_t c) {
    const auto it = times.find(key(name, m, c));
    return it == times.end() ? -1.0 : it->second;
  };
  std::printf(
      "\nEMSR-b time / textbook EMSR-b time per leg (goal under normal demand: <= 1.5);"
      " paired: both timed in one alternating loop\n");
  std::printf("%8s %8s %10s %10s %10s\n", "buckets", "capacity", "paired", "normal", "gamma");
  double worst = 0.0;
  for (int64_t m : kBuckets) {
    for (int64_t c : kCapacities) {
      const double base = at("BM_TextbookEmsrb", m, c);
      const double normal = at("BM_EmsrbNormal", m, c);
      const double gamma = at("BM_EmsrbGamma", m, c);
      const auto paired = g_paired_ratio.find({static_cast<int>(m), static_cast<int>(c)});
      if (base <= 0 || normal <= 0 || paired == g_paired_ratio.end()) continue;
      worst = std::max(worst, paired->second);
      std::printf("%8lld %8lld %10.3f %10.3f %10.3f\n", static_cast<long long>(m),
                  static_cast<long long>(c), paired->second, normal / base,
                  gamma > 0 ? gamma / base : -1.0);
    }
  }
  std::printf("largest paired EMSR-b normal / textbook ratio: %.3f\n", worst);

  std::printf(
      "\nDynamic programme per leg (microseconds), its time / EMSR-b's, and one run of a "
      "365-night, 10-room-type hotel (%.0f legs)\n",
      kLegsPerRun);
  std::printf("%8s %8s %12s %10s %12s %12s\n", "buckets", "capacity", "normal us", "/EMSR-b",
              "run normal", "run gamma");
  for (int64_t m : kBuckets) {
    for (int64_t c : kCapacities) {
      const double dp = at("BM_DpNormal", m, c);
      const double dp_gamma = at("BM_DpGamma", m, c);
      const double emsrb = at("BM_EmsrbNormal", m, c);
      if (dp <= 0 || emsrb <= 0) continue;
      std::printf("%8lld %8lld %12.1f %10.1f %11.1fs %11.1fs\n", static_cast<long long>(m),
                  static_cast<long long>(c), dp, dp / emsrb, dp * kLegsPerRun * 1e-6,
                  dp_gamma * kLegsPerRun * 1e-6);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  belu_bench::start_engine_thread();
  belu_bench::Ratio_Reporter reporter;
  reporter.on_finish(report);
  return belu_bench::run_benchmarks(argc, argv, reporter);
}
