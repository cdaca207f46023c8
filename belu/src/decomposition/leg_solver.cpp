// The single-leg optimiser: the nested protection level of every fare bucket of a leg and the leg's
// bid-price vector (the value of one more unit for every number of units left), by EMSR-b or ...
#include "decomposition/leg_solver.h"

#include <cmath>

#include "base/exception.h"
#include "base/log.h"
#include "base/memory.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_tables.h"
#include "model/belu_instance.h"
#include "numeric/gamma_dist.h"
#include "numeric/normal_dist.h"

namespace {

constexpr double kEpsilon = 1.110223024625157e-13;
// EMSR-b reads the bid price of unit k just below k, so that a protection level of exactly k
// counts the k-th unit as protected.
constexpr double kUnitOffset = 1e-6;
constexpr double kMaxZ = 3.0;
// The dynamic programme's demand of d units is the mass of (d - 0.5, d + 0.5].
constexpr double kHalfUnit = 0.500001;
// A fare must beat the next unit's value by more than this to stop protecting it.
constexpr double kFareMargin = 0.01;

constexpr int32_t kFatal = 4;

void gamma_failed(Belu_Instance* instance) {
  base_log("FATAL", "Bad data in gamma distribution for leg optimization.\n");
  if (instance != nullptr) belu_instance_set_status(instance, kFatal);
}

// The distribution function of a bucket's cumulative demand with the given mean and variance.
class Demand_Cdf {
 public:
  Demand_Cdf(int32_t distribution, double mean, double variance, Belu_Instance* instance)
      : gamma_(distribution == OPT_DEMAND_GAMMA),
        mean_(mean),
        sd_(std::sqrt(variance)),
        rate_(mean / variance),
        shape_(mean * mean / variance),
        instance_(instance) {}

  // P(D <= x); when the gamma function fails, `fallback`.
  double operator()(double x, double fallback) const {
    if (!gamma_) return prob_normal_cdf((x - mean_) / sd_);
    double out = fallback;
    if (Gamma_CDF(x * rate_, shape_, &out) != 0) gamma_failed(instance_);
    return out;
  }

 private:
  bool gamma_;
  double mean_;
  double sd_;
  double rate_;
  double shape_;
  Belu_Instance* instance_;
};

Belu_Opt_Bucket* bucket_at(const OD_RC_Bucket* list, int32_t i) {
  return opt_ref_list_at<Belu_Opt_Bucket>(*list, i);
}

double min_of(double a, double b) {
  return b < a ? b : a;
}

// Nested EMSR-b over the buckets in fare order: bucket j and those above it are one virtual
// class with their summed demand and average fare, protected against the fare of bucket j + 1
// by Littlewood's rule.
void emsrb(const OD_RC_Bucket* buckets, double* vector, int32_t distribution, int32_t max_cap,
           Belu_Instance* instance) {
  const int32_t m = buckets->size;
  const double cap = static_cast<double>(max_cap);
  double demand = 0.0;
  double variance = 0.0;
  double revenue = 0.0;
  double previous = 0.0;
  int32_t k = 1;
  for (int32_t j = 0; j < m; ++j) {
    Belu_Opt_Bucket* b = bucket_at(buckets, j);
    demand += b->demand;
    variance += b->variance;
    revenue += b->fare * b->demand;
    const double average = revenue / demand;

    double limit = cap;
    if (j < m - 1) {
      double ratio = bucket_at(buckets, j + 1)->fare / average;
      if (ratio < kEpsilon) ratio = kEpsilon;
      const double p = 1.0 - ratio;
      double y;
      if (distribution == OPT_DEMAND_NORMAL) {
        double z = prob_normal_quantile(p);
        if (z < -kMaxZ) z = -kMaxZ;
        if (z > kMaxZ) z = kMaxZ;
        y = demand + z * std::sqrt(variance);
      } else {
        const double shape = demand * demand / variance;
        double g = shape;  // a failed quantile leaves the mean
        if (Gamma_INV(p, shape, &g) != 0) gamma_failed(instance);
        y = g * variance / demand;
      }
      if (y < previous) y = previous;
      if (y > cap) y = cap;
      b->protection = y;
      previous = y;
      limit = y + kEpsilon;
    } else {
      b->protection = cap;
    }

    // A distribution function that has reached 1 stays there: the far tail, where the
    // functions cost most, needs no evaluation.
    const Demand_Cdf cdf(distribution, demand, variance, instance);
    double below = 0.0;
    for (; k <= max_cap && k <= limit; ++k) {
      if (below != 1.0) below = cdf(k - kUnitOffset, 0.0);
      vector[k] = min_of(b->lowest_fare, average * (1.0 - below));
    }
  }
}

// Fills vector[k] for k = *next .. last from the marginal values of v.
void fill_marginal(double* vector, int32_t* next, int32_t last, const double* v,
                   double lowest_fare) {
  for (int32_t k = *next; k <= last; ++k) vector[k] = min_of(lowest_fare, v[k] - v[k - 1]);
  if (last + 1 > *next) *next = last + 1;
}

// A row of doubles over the capacity indexes 0..max_cap, from the thread's pool.
class Row {
 public:
  explicit Row(uint64_t n) : n_(n), data_(static_cast<double*>(BASE_MALLOC(n * sizeof(double)))) {}
  ~Row() { BASE_FREE(data_, n_ * sizeof(double)); }
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;
  double* data() { return data_; }

 private:
  uint64_t n_;
  double* data_;
};

// The static dynamic programme: buckets book from the last to the first, bucket j taking at
// most the units beyond the protection of the buckets above it; V_j(x) is the expected revenue
// of buckets 0..j from x units. V_j needs only bucket j's distribution and V_(j-1), so one row
// of each is kept rather than a table over the buckets.
void dynamic_programme(const OD_RC_Bucket* buckets, double* vector, int32_t distribution,
                       int32_t max_cap, Belu_Instance* instance) {
  const int32_t m = buckets->size;
  const uint64_t n = static_cast<uint64_t>(max_cap) + 1;
  Row cdf_row(n);
  Row mass_row(n);
  Row value_rows[2] = {Row(n), Row(n)};
  double* F = cdf_row.data();
  double* P = mass_row.data();

  int32_t next = 1;
  for (int32_t j = 0; j < m; ++j) {
    Belu_Opt_Bucket* b = bucket_at(buckets, j);
    const double f = b->fare;

    // Distribution of the bucket's demand in whole units, F(x) = P(D <= x + 0.5). last_mass is
    // the largest demand whose probability is not 0: the terms beyond it add exactly nothing
    // to the sums below, so they are left out.
    const Demand_Cdf cdf(distribution, b->demand, b->variance, instance);
    int32_t last_mass = 0;
    for (int32_t x = 0; x <= max_cap; ++x) {
      const double previous = x > 0 ? F[x - 1] : 0.0;
      F[x] = previous == 1.0 ? 1.0 : cdf(x + kHalfUnit, previous);
      P[x] = x > 0 ? F[x] - F[x - 1] : F[0];
      if (P[x] != 0.0) last_mass = x;
    }

    double* V = value_rows[j % 2].data();
    V[0] = 0.0;
    if (j == 0) {
      double sold = 0.0;  // sum over d <= x of d f P(d), the same sum for every x
      for (int32_t x = 1; x <= max_cap; ++x) {
        sold += x * f * P[x];
        V[x] = (1.0 - F[x]) * x * f + sold;
      }
    } else {
      const double* below = value_rows[(j - 1) % 2].data();
      const int32_t protect = static_cast<int32_t>(bucket_at(buckets, j - 1)->protection);
      for (int32_t x = 1; x <= max_cap; ++x) {
        const int32_t t = x > protect ? x - protect : 0;
        const int32_t last = t < last_mass ? t : last_mass;
        double sum = 0.0;
        for (int32_t d = 0; d <= last; ++d) sum += (d * f + below[x - d]) * P[d];
        V[x] = (1.0 - F[t]) * (t * f + below[x - t]) + sum;
      }
    }

    int32_t stop = -1;
    if (j < m - 1) {
      const double next_fare = bucket_at(buckets, j + 1)->fare;
      for (int32_t x = 1; x <= max_cap; ++x) {
        if (next_fare > V[x] + kFareMargin - V[x - 1]) {
          stop = x;
          break;
        }
      }
    }
    if (stop > 0) {
      b->protection = stop - 1;
      fill_marginal(vector, &next, stop - 1, V, b->lowest_fare);
    } else {
      b->protection = max_cap;
      fill_marginal(vector, &next, max_cap, V, b->lowest_fare);
    }
  }
}

}  // namespace

extern "C" {

void belu_opt_leg_solve(OD_RC_Bucket* buckets, Belu_Opt_Bid_Price_Matrix* matrix,
                        double cost_of_walk, double top_leg_rate, int32_t method,
                        int32_t distribution, int32_t max_cap, Belu_Instance* instance) {
  base_assert(method == OPT_METHOD_EMSRB || method == OPT_METHOD_DP,
              "opt_algo == EMSRB || opt_algo == DP", __FILE__, __LINE__,
              "Optimization algorithm not recognized\n");
  base_assert(distribution == OPT_DEMAND_NORMAL || distribution == OPT_DEMAND_GAMMA,
              "opt_distribution == NNN || opt_distribution == GGG", __FILE__, __LINE__,
              "Optimization distribution not recognized\n");
  BASE_ASSERT_MSG(buckets != nullptr && buckets->size > 0, "A leg to solve without buckets\n");
  BASE_ASSERT_MSG(max_cap >= 0, "A leg to solve with a negative capacity\n");

  belu_opt_release_bid_prices(matrix);
  const uint64_t entries = static_cast<uint64_t>(max_cap) + 1;
  matrix->max_vc = max_cap;
  matrix->bid_prices = static_cast<double*>(
      base_malloc(entries * sizeof(double), __FILE__, __LINE__, "(max_cap + 1) * sizeof(double)"));

  if (method == OPT_METHOD_EMSRB) {
    emsrb(buckets, matrix->bid_prices, distribution, max_cap, instance);
  } else {
    dynamic_programme(buckets, matrix->bid_prices, distribution, max_cap, instance);
  }

  const double top_fare = bucket_at(buckets, 0)->fare;
  matrix->bid_prices[0] = cost_of_walk + (top_fare > top_leg_rate ? top_fare : top_leg_rate);
}

}  // extern "C"
