// The time-based programme of one resource: the value of each number of bookings on hand,
// stage by stage from the arrival outwards, and the bid price of one more booking.
#include <cmath>

#include "base/host_glue.h"
#include "base/log.h"
#include "base/memory.h"
#include "decomposition/opt_manager.h"
#include "lp/timedp/time_dp.h"
#include "lp/timedp/time_dp_internal.h"
#include "model/belu_instance.h"
#include "numeric/special_functions.h"

namespace {

constexpr int32_t kFatal = 4;
constexpr double kMinKept = 1e-6;
constexpr double kMinSurvival = 1e-6;
constexpr double kFullSurvival = 0.999999;

// Survival of one booking through one partition of window b.
double survival(const Time_DP* td, int32_t r, int32_t b) {
  const double kept = 1.0 - td->res_cancel[r][b].cancel_rate;
  return std::exp(std::log(kept) / td->partition[r][b].num_partition);
}

// Binomial probability, or false (the instance made fatal) when it cannot be had.
bool binomial(Belu_Instance* in, int32_t k, double p, int32_t n, double* out) {
  if (Binomial_PDF(static_cast<double>(k), p, static_cast<double>(n), out) == 0) return true;
  base_log("FATAL", "Error in Binomial_PDF calculation\n");
  belu_instance_set_status(in, kFatal);
  return false;
}

// The binomial rows of one survival rate, when the run has room for them: filled when the
// rate changes, read otherwise. Without room each probability is computed where it is used;
// the values are the same either way.
class Binomial_Rows {
 public:
  Binomial_Rows(double* cells, int32_t vc) : cells_(cells), vc_(vc) {}

  // Bin(j; x, s) into *out; false (the instance made fatal) when it cannot be had.
  bool get(Belu_Instance* in, int32_t j, int32_t x, double s, double* out) {
    if (cells_ == nullptr) return binomial(in, j, s, x, out);
    if (s != rate_) {
      for (int32_t n = 0; n <= vc_; ++n) {
        for (int32_t k = 0; k <= n; ++k) {
          if (!binomial(in, k, s, n, &cells_[row(n) + k])) return false;
        }
      }
      rate_ = s;
    }
    *out = cells_[row(x) + j];
    return true;
  }

 private:
  static int64_t row(int32_t x) { return static_cast<int64_t>(x) * (x + 1) / 2; }
  double* cells_;
  int32_t vc_;
  double rate_ = -1.0;
};

// W(x) for x = from..V from the values V(j), j = from..x, each booking surviving with
// probability s: V(0) when none survive, V itself when all do.
bool after_cancel(Belu_Instance* in, Binomial_Rows& rows, const double* v, double* w, int32_t from,
                  int32_t vc, double s) {
  for (int32_t x = from; x <= vc; ++x) {
    if (s < kMinSurvival) {
      w[x] = v[0];
    } else if (s <= kFullSurvival) {
      double sum = 0.0;
      for (int32_t j = from; j <= x; ++j) {
        double prob = 0.0;
        if (!rows.get(in, j, x, s, &prob)) return false;
        sum += prob * v[j];
      }
      w[x] = sum;
    } else {
      w[x] = v[x];
    }
  }
  return true;
}

// The rows a resource's recursion works in, from the thread's pool: the stage's values, the
// values after cancellation of the stage before and of this one, and the stage's bid prices.
// Each stage reads only the stage before it, so the programme holds these four rows, not a
// table over its stages.
class Stage_Rows {
 public:
  explicit Stage_Rows(int32_t vc)
      : n_(static_cast<uint64_t>(vc) + 2),
        block_(static_cast<double*>(BASE_MALLOC(4 * n_ * sizeof(double)))) {}
  ~Stage_Rows() { BASE_FREE(block_, 4 * n_ * sizeof(double)); }
  Stage_Rows(const Stage_Rows&) = delete;
  Stage_Rows& operator=(const Stage_Rows&) = delete;

  double* value() { return block_; }
  double* bid() { return block_ + n_; }
  double* after(int32_t stage) { return block_ + (2 + stage % 2) * n_; }

  // The stage's rows into the recording tables that are given.
  void record(const Time_DP* td, int32_t r, int32_t stage, int32_t vc, const double* bid) {
    const auto copy = [r, vc](double*** table, int32_t row, const double* from, int32_t extra) {
      if (table == nullptr) return;
      for (int32_t x = 0; x <= vc + extra; ++x) table[r][row][x] = from[x];
    };
    copy(td->value, stage, value(), 0);
    copy(td->value_after_cancel, stage, after(stage), 1);
    if (stage > 0) copy(td->dp_bid_price, stage - 1, bid, 0);
  }

 private:
  uint64_t n_;
  double* block_;
};

// With decision_by_period the bid price of a final partition is the lowest of the stages it
// covers. The stages come in order, and so do the spans of the finals (a stage split between
// two days belongs to both): each stage updates the finals whose spans hold it.
class Final_Lowest {
 public:
  Final_Lowest(const Time_DP_Partition_Start_End* spans, int32_t finals, double** lowest,
               int32_t vc)
      : spans_(spans), finals_(finals), lowest_(lowest), vc_(vc) {}

  void take(int32_t stage, const double* bid) {
    while (first_ < finals_ && spans_[first_].end < stage) ++first_;
    for (int32_t f = first_; f < finals_ && spans_[f].start <= stage; ++f) {
      double* row = lowest_[f];
      for (int32_t x = 0; x <= vc_; ++x) {
        if (stage == spans_[f].start || bid[x] < row[x]) row[x] = bid[x];
      }
    }
  }

 private:
  const Time_DP_Partition_Start_End* spans_;
  int32_t finals_;
  double** lowest_;
  int32_t vc_;
  int32_t first_ = 0;
};

}  // namespace

extern "C" {

void belu_opt_time_dp_run_resource(Res_Time_DP_Context* context) {
  Timer_Stamp start;
  timer_read(&start);
  Time_DP* td = context->time_dp;
  const int32_t r = context->res_idx;
  Belu_Opt_Manager* m = td->opt_mgr;
  Belu_Instance* in = m->instance;
  if (belu_instance_is_failed(in)) {
    // A shortage has been told where it happened, once for the instance.
    if (!belu_instance_memory_ran_out(in))
      base_log("FATAL", "Fatal error before running time-dp for resource idx %d\n", r);
    return;
  }
  base_log("opt_debug_time_dp", "Entering time-dp for resource idx %d\n", r);

  const Time_DP_Res_Info& info = td->res_info[r];
  const int32_t cap = info.capacity;
  const int32_t V = info.vc;
  const int32_t T = info.tot_partition;
  const double w = info.walk_penalty;
  const double shows = 1.0 - td->res_noshow[r].noshow_rate;
  Stage_Rows stage(V);
  double* value = stage.value();
  double* bid = stage.bid();
  Binomial_Rows rows(td->binomial != nullptr ? td->binomial[r] : nullptr, V);
  const bool by_period = in->decision_by_period != 0;
  Final_Lowest finals(by_period ? td->partition_start_end[r] : nullptr,
                      by_period ? td->final_partitions[r] : 0, m->time_dp_res_bid_price[r], V);

  // The arrival: holders beyond the capacity who show are walked.
  for (int32_t x = cap + 1; x <= V; ++x) {
    double cost = 0.0;
    for (int32_t k = cap + 1; k <= x; ++k) {
      double prob = 0.0;
      if (!binomial(in, k, shows, x, &prob)) return;
      cost += (k - cap) * prob;
    }
    value[x] = -w * cost;
  }
  const double kept0 = 1.0 - td->res_cancel[r][0].cancel_rate;
  double* first = stage.after(0);
  if (cap + 1 <= V) {
    if (kept0 < kMinKept) {
      for (int32_t x = cap + 1; x <= V; ++x) first[x] = value[0];
    } else if (!after_cancel(in, rows, value, first, cap + 1, V, survival(td, r, 0))) {
      return;
    }
  }
  first[V + 1] = first[V] - w;
  stage.record(td, r, 0, V, nullptr);

  for (int32_t t = 1; t <= T; ++t) {
    const double* before = stage.after(t - 1);
    double* after = stage.after(t);
    const int32_t b = td->part_bw_idx[r][t - 1];
    const int32_t n = td->partition[r][b].num_partition;
    const int32_t K = td->num_mr_dmd[r][b];
    const Time_DP_Mr_Dmd* demands = td->mr_dmd[r][b];
    // Survival through partition t + 1, before the stage below it.
    double s = 1.0;
    if (t < T && td->part_bw_idx[r][t] >= 0) {
      const int32_t next = td->part_bw_idx[r][t];
      const double kept = 1.0 - td->res_cancel[r][next].cancel_rate;
      s = kept > kMinKept ? survival(td, r, next) : kept;
    }
    // Without decision_by_period the stage's bid prices are the results themselves.
    double* prices = by_period ? bid : m->time_dp_res_bid_price[r][t - 1];
    for (int32_t x = 0; x <= V; ++x) {
      const double price = before[x] - before[x + 1];
      prices[x] = price > 0.0 ? price : 0.0;
      double gain = 0.0;
      for (int32_t k = 0; k < K; ++k) {
        const Time_DP_Mr_Dmd& d = demands[k];
        const double q = d.demand / n;
        const double* refund = td->refund_frac[d.prod_idx][d.cs_idx];
        const double* show = td->show_prob[d.prod_idx][d.cs_idx];
        const double g = (1.0 - refund[t]) * d.net_price + show[t] * d.rev_adj - prices[x];
        if (g > 0.0) gain += q * std::exp(-q) * g;
      }
      value[x] = before[x] + gain;
    }
    if (by_period) finals.take(t - 1, bid);
    if (m->time_dp_res_revenue != nullptr) {
      for (int32_t x = 0; x <= V; ++x) m->time_dp_res_revenue[r][t - 1][x] = value[x];
    }
    if (!after_cancel(in, rows, value, after, 0, V, s)) return;
    after[V + 1] = after[V] - w;
    stage.record(td, r, t, V, prices);
  }

  Timer_Stamp end;
  timer_read(&end);
  base_log("opt_perf", "belu_opt_time_dp_run_resource for resource idx %d took %f seconds.\n", r,
           timer_elapsed_seconds(&start, &end));
  base_log("opt_debug_time_dp", "Exiting time-dp for resource idx %d\n", r);
}

}  // extern "C"
