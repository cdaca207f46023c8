// The time-based programme of one room type (belu_opt_time_dp_run_resource) by number of
// partitions and capacity, against the classic single-resource recursion written here (no
// cancellations, so no binomial sums) over the same partitions, capacity and demands in the
// same run. After the table: how the time grows with partitions and with capacity, and what one
// year of a 10-room-type hotel (365 one-night instances) would spend in the programme.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "decomposition/opt_manager.h"
#include "lp/timedp/time_dp.h"
#include "model/belu_instance.h"

namespace {

const std::vector<int64_t> kPartitions = {250, 500, 1000, 2000};
const std::vector<int64_t> kCapacities = {25, 50, 100, 200};
constexpr int32_t kWindows = 4;
constexpr int32_t kDemandsPerWindow = 6;
constexpr double kMultiplier = 1.5;

// One room type's inputs, as the preparation leaves them: four windows of equal partitions
// with cancel rates 5 % to 20 %, six demands per window sharing about the capacity's worth of
// requests, a no-show rate of 5 %.
class Resource_Problem {
 public:
  Resource_Problem(int32_t partitions, int32_t capacity)
      : T_(partitions), V_(static_cast<int32_t>(std::round(capacity * kMultiplier))) {
    instance_ = belu_instance_create(1, 100, 100, 90, 3);
    m_.instance = instance_;
    m_.num_res = 1;
    td_.opt_mgr = &m_;
    td_.num_res = 1;
    info_ = {capacity, V_, T_, 0.0, 0.0, 400.0};
    td_.res_info = &info_;
    noshow_.noshow_rate = 0.05;
    td_.res_noshow = &noshow_;
    for (int32_t b = 0; b < kWindows; ++b) {
      cancel_[b].cancel_rate = 0.05 * (b + 1);
      partition_[b].num_partition = T_ / kWindows + (b < T_ % kWindows ? 1 : 0);
      counts_[b] = kDemandsPerWindow;
      for (int32_t k = 0; k < kDemandsPerWindow; ++k) {
        demands_[b][k] = {capacity / (1.0 * kWindows * kDemandsPerWindow), 0, 0, 80.0 + 20.0 * k,
                          0.0};
      }
      demand_rows_[b] = demands_[b];
      for (int32_t i = 0; i < partition_[b].num_partition; ++i) part_bw_.push_back(b);
    }
    cancel_row_ = cancel_;
    partition_row_ = partition_;
    counts_row_ = counts_;
    td_.res_cancel = &cancel_row_;
    td_.partition = &partition_row_;
    td_.num_mr_dmd = &counts_row_;
    demand_table_ = demand_rows_;
    td_.mr_dmd = &demand_table_;
    refund_.assign(T_ + 1, 0.02);
    show_.assign(T_ + 1, 0.9);
    refund_ptr_ = refund_.data();
    show_ptr_ = show_.data();
    refund_row_ = &refund_ptr_;
    show_row_ = &show_ptr_;
    td_.refund_frac = &refund_row_;
    td_.show_prob = &show_row_;
    part_bw_ptr_ = part_bw_.data();
    td_.part_bw_idx = &part_bw_ptr_;
    value_ = table(T_ + 1, V_ + 1);
    after_ = table(T_ + 1, V_ + 2);
    bid_ = table(T_, V_ + 1);
    result_ = table(T_, V_ + 1);
    value_rows_ = value_.rows.data();
    after_rows_ = after_.rows.data();
    bid_rows_ = bid_.rows.data();
    result_rows_ = result_.rows.data();
    td_.value = &value_rows_;
    td_.value_after_cancel = &after_rows_;
    td_.dp_bid_price = &bid_rows_;
    m_.time_dp_res_bid_price = &result_rows_;
    // The binomial rows the preparation makes room for.
    binomial_.assign(static_cast<size_t>(V_ + 1) * (V_ + 2) / 2, 0.0);
    binomial_ptr_ = binomial_.data();
    td_.binomial = &binomial_ptr_;
    context_ = {&td_, 0};
  }

  void run() { belu_opt_time_dp_run_resource(&context_); }
  double bid() const { return bid_.rows[T_ - 1][0]; }

  // The classic recursion over the same partitions and demands: rooms sold x, at most one
  // request of each demand per partition, nothing cancelled.
  double classic() {
    std::vector<double> prev(V_ + 2, 0.0);
    std::vector<double> cur(V_ + 2, 0.0);
    for (int32_t t = 1; t <= T_; ++t) {
      const int32_t b = part_bw_[t - 1];
      const int32_t n = partition_[b].num_partition;
      for (int32_t x = 0; x <= V_; ++x) {
        const double delta = x < V_ ? prev[x] - prev[x + 1] : info_.walk_penalty;
        double gain = 0.0;
        for (int32_t k = 0; k < kDemandsPerWindow; ++k) {
          const double q = demands_[b][k].demand / n;
          const double g = 0.98 * demands_[b][k].net_price - delta;
          if (g > 0.0) gain += q * std::exp(-q) * g;
        }
        cur[x] = prev[x] + gain;
      }
      prev.swap(cur);
    }
    return prev[0];
  }

 private:
  struct Table {
    std::vector<double> cells;
    std::vector<double*> rows;
  };
  static Table table(int32_t rows, int32_t cols) {
    Table t;
    t.cells.assign(static_cast<size_t>(rows) * cols, 0.0);
    for (int32_t i = 0; i < rows; ++i)
      t.rows.push_back(t.cells.data() + static_cast<size_t>(i) * cols);
    return t;
  }

  int32_t T_;
  int32_t V_;
  Belu_Instance* instance_ = nullptr;
  Belu_Opt_Manager m_{};
  Time_DP td_{};
  Res_Time_DP_Context context_{};
  Time_DP_Res_Info info_{};
  Time_DP_Noshow noshow_{};
  Time_DP_Cancel cancel_[kWindows]{};
  Time_DP_Partition partition_[kWindows]{};
  int32_t counts_[kWindows]{};
  Time_DP_Mr_Dmd demands_[kWindows][kDemandsPerWindow]{};
  Time_DP_Mr_Dmd* demand_rows_[kWindows]{};
  Time_DP_Cancel* cancel_row_ = nullptr;
  Time_DP_Partition* partition_row_ = nullptr;
  int32_t* counts_row_ = nullptr;
  Time_DP_Mr_Dmd** demand_table_ = nullptr;
  std::vector<double> refund_;
  std::vector<double> show_;
  double* refund_ptr_ = nullptr;
  double* show_ptr_ = nullptr;
  double** refund_row_ = nullptr;
  double** show_row_ = nullptr;
  std::vector<int32_t> part_bw_;
  int32_t* part_bw_ptr_ = nullptr;
  Table value_;
  Table after_;
  Table bid_;
  Table result_;
  double** value_rows_ = nullptr;
  double** after_rows_ = nullptr;
  double** bid_rows_ = nullptr;
  double** result_rows_ = nullptr;
  std::vector<double> binomial_;
  double* binomial_ptr_ = nullptr;
};

void BM_Classic(benchmark::State& state) {
  Resource_Problem p(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(p.classic());
}

void BM_TimeDp(benchmark::State& state) {
  Resource_Problem p(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  for (auto _ : state) {
    p.run();
    benchmark::DoNotOptimize(p.bid());
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({kPartitions, kCapacities})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Classic)->Apply(sizes);
BENCHMARK(BM_TimeDp)->Apply(sizes);

std::string key(const char* name, int64_t t, int64_t c) {
  return std::string(name) + "/" + std::to_string(t) + "/" + std::to_string(c);
}

void report(const std::map<std::string, double>& times) {
  auto at = [&](const char* name, int64_t t, int64_t c) {
    const auto it = times.find(key(name, t, c));
    return it == times.end() ? -1.0 : it->second;
  };
  std::printf("\nTime-DP per room type (ms) and its time / the classic recursion's\n");
  std::printf("%10s %8s %6s %12s %10s\n", "partitions", "capacity", "vc", "time-dp ms", "/classic");
  for (int64_t t : kPartitions) {
    for (int64_t c : kCapacities) {
      const double ours = at("BM_TimeDp", t, c);
      const double base = at("BM_Classic", t, c);
      if (ours <= 0 || base <= 0) continue;
      std::printf("%10lld %8lld %6.0f %12.2f %10.1f\n", static_cast<long long>(t),
                  static_cast<long long>(c), std::round(c * kMultiplier), ours, ours / base);
    }
  }
  // Growth: doubling the partitions, and doubling the capacity (exponents of the power law).
  std::printf(
      "\ngrowth exponent by partitions (capacity fixed) and by capacity (partitions fixed)\n");
  for (int64_t c : kCapacities) {
    const double a = at("BM_TimeDp", kPartitions.front(), c);
    const double b = at("BM_TimeDp", kPartitions.back(), c);
    if (a > 0 && b > 0) {
      std::printf("  capacity %4lld: time ~ partitions^%.2f\n", static_cast<long long>(c),
                  std::log(b / a) /
                      std::log(static_cast<double>(kPartitions.back()) / kPartitions.front()));
    }
  }
  for (int64_t t : kPartitions) {
    const double a = at("BM_TimeDp", t, kCapacities.front());
    const double b = at("BM_TimeDp", t, kCapacities.back());
    if (a > 0 && b > 0) {
      std::printf("  partitions %5lld: time ~ capacity^%.2f\n", static_cast<long long>(t),
                  std::log(b / a) /
                      std::log(static_cast<double>(kCapacities.back()) / kCapacities.front()));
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
