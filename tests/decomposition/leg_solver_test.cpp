// The single-leg optimiser. EMSR-b: the published protection levels, Littlewood's rule for two
// buckets under normal and gamma demand, the clamps of the quantile and of the levels, and the
// bid-price vector read off the nested distributions. The dynamic programme: the published
// levels, a brute-force search over protection levels that must find the same ones, and the
// closed form of the vector for one bucket. Then the guards. The references are computed here
// from erfc and a series for the incomplete gamma function, not by the engine's functions.
#include "decomposition/leg_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/memory.h"
#include "decomposition/leg_fixture.h"
#include "model/belu_instance.h"
#include "numeric/gamma_dist.h"
#include "numeric/normal_dist.h"
#include "support/base_fixture.h"
#include "support/opt_instance_builder.h"

namespace {

using belu_test::Bucket_Entry;
using belu_test::Leg;

// ---- references --------------------------------------------------------------------------

double normal_cdf(double x) {
  return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

// P(a, x), the regularised lower incomplete gamma function, by its power series.
double gamma_p(double a, double x) {
  if (x <= 0) return 0.0;
  long double term = 1.0L / a;
  long double sum = term;
  for (int n = 1; n < 100000; ++n) {
    term *= static_cast<long double>(x) / (a + n);
    sum += term;
    if (term < sum * 1e-19L) break;
  }
  return static_cast<double>(
      sum * std::exp(static_cast<long double>(a) * std::log(static_cast<long double>(x)) - x -
                     std::lgamma(static_cast<long double>(a))));
}

// x with cdf(x) = p by bisection.
double invert(const std::function<double(double)>& cdf, double p, double lo, double hi) {
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (cdf(mid) < p ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// Distribution function of demand with the mean and variance.
std::function<double(double)> demand_cdf(int32_t distribution, double mean, double variance) {
  if (distribution == OPT_DEMAND_NORMAL) {
    return [=](double x) { return normal_cdf((x - mean) / std::sqrt(variance)); };
  }
  return [=](double x) { return gamma_p(mean * mean / variance, x * mean / variance); };
}

// Littlewood's rule: protect y units for the high class where P(D_high > y) = low / high.
double littlewood(int32_t distribution, double high, double mean, double variance, double low) {
  const auto cdf = demand_cdf(distribution, mean, variance);
  return invert(cdf, 1.0 - low / high, 0.0, mean + 50.0 * std::sqrt(variance));
}

class Leg_Solver_Test : public belu_test::Base_Test {
 protected:
  void solve(Leg& leg, int32_t method, int32_t distribution, int32_t max_cap,
             double cost_of_walk = 0.0, double top_leg_rate = 0.0,
             Belu_Instance* instance = nullptr) {
    belu_opt_leg_solve(&leg.buckets, &leg.cell, cost_of_walk, top_leg_rate, method, distribution,
                       max_cap, instance);
    EXPECT_EQ(leg.cell.max_vc, max_cap);
    ASSERT_NE(leg.cell.bid_prices, nullptr);
  }
};

// ---- EMSR-b ------------------------------------------------------------------------------

TEST_F(Leg_Solver_Test, EmsrbPublishedProtectionLevels) {
  struct Case {
    std::vector<Bucket_Entry> buckets;
    std::vector<double> protections;
  };
  const Case cases[] = {
      // 2 - 1.2816 sqrt(5) is negative and raised to 0.
      {{{100, 2, 5}, {90, 2, 5}, {80, 2, 5}}, {0, 0.827768, 5}},
      // The fare ratio 0.5 gives z = 0; a level below the one before is raised to it.
      {{{200, 0.0001, 5}, {100, 2, 5}, {90, 2, 5}, {80, 2, 5}}, {0.0001, 0.0001, 0.115298, 5}},
  };
  for (const Case& c : cases) {
    Leg leg;
    leg.add_buckets(c.buckets);
    solve(leg, OPT_METHOD_EMSRB, OPT_DEMAND_NORMAL, 5);
    const std::vector<double> got = leg.protections();
    ASSERT_EQ(got.size(), c.protections.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.protections[i], 5e-7) << i;
  }
}

TEST_F(Leg_Solver_Test, EmsrbWithTwoBucketsIsLittlewoodsRule) {
  struct Case {
    int32_t distribution;
    Bucket_Entry high;
    Bucket_Entry low;
  };
  const Case cases[] = {
      {OPT_DEMAND_NORMAL, {100, 10, 9}, {60, 20, 16}},  // 9.23996
      {OPT_DEMAND_NORMAL, {250, 40, 100}, {120, 30, 60}},
      {OPT_DEMAND_NORMAL, {300, 25, 30}, {280, 10, 10}},
      {OPT_DEMAND_GAMMA, {100, 10, 9}, {60, 20, 16}},
      {OPT_DEMAND_GAMMA, {250, 40, 100}, {120, 30, 60}},
      {OPT_DEMAND_GAMMA, {180, 6, 12}, {90, 3, 9}},
  };
  for (const Case& c : cases) {
    Leg leg;
    leg.add_buckets({c.high, c.low});
    solve(leg, OPT_METHOD_EMSRB, c.distribution, 500);
    const double expected =
        littlewood(c.distribution, c.high.fare, c.high.demand, c.high.variance, c.low.fare);
    EXPECT_NEAR(leg.bucket(0)->protection, expected, 1e-7 * expected)
        << c.distribution << " " << c.high.fare;
    EXPECT_EQ(leg.bucket(1)->protection, 500);
  }
  Leg leg;
  leg.add_buckets({{100, 10, 9}, {60, 20, 16}});
  solve(leg, OPT_METHOD_EMSRB, OPT_DEMAND_NORMAL, 500);
  EXPECT_NEAR(leg.bucket(0)->protection, 9.23996, 5e-6);
}

TEST_F(Leg_Solver_Test, EmsrbClampsTheQuantileToThreeDeviationsAndTheLevelsToTheCapacity) {
  struct Case {
    std::vector<Bucket_Entry> buckets;
    int32_t max_cap;
    double protection;
  };
  const Case cases[] = {
      {{{1000, 10, 4}, {1, 10, 4}}, 100, 16},    // z = 3.09 -> 3
      {{{100, 10, 4}, {99.99, 10, 4}}, 100, 4},  // z = -3.72 -> -3
      {{{1000, 10, 4}, {1, 10, 4}}, 12, 12},     // above the capacity
      {{{1000, 10, 4}, {1, 10, 4}}, 0, 0},       // no capacity at all
  };
  for (const Case& c : cases) {
    Leg leg;
    leg.add_buckets(c.buckets);
    solve(leg, OPT_METHOD_EMSRB, OPT_DEMAND_NORMAL, c.max_cap);
    EXPECT_NEAR(leg.bucket(0)->protection, c.protection, 1e-12) << c.max_cap;
    EXPECT_EQ(leg.bucket(1)->protection, c.max_cap);
  }
}

TEST_F(Leg_Solver_Test, EmsrbVectorFollowsTheNestedClassOfEachUnit) {
  // Ratio 100 / 200 gives z = 0: the first class protects exactly its mean, 10 units. Units
  // 1..10 are valued by the first class alone, units 11..30 by both classes together (mean 20,
  // variance 8, average fare 150), each capped by its class's lowest fare.
  Leg leg;
  leg.add_buckets({{200, 10, 4, 190}, {100, 10, 4}});
  solve(leg, OPT_METHOD_EMSRB, OPT_DEMAND_NORMAL, 30, 25.0, 210.0);
  EXPECT_NEAR(leg.bucket(0)->protection, 10, 1e-12);
  const double* v = leg.cell.bid_prices;
  EXPECT_DOUBLE_EQ(v[0], 25.0 + 210.0);  // cost of walk + the top leg rate above the fare
  for (int k = 1; k <= 30; ++k) {
    const double expected =
        k <= 10 ? std::min(190.0, 200.0 * (1.0 - normal_cdf((k - 1e-6 - 10.0) / 2.0)))
                : std::min(100.0, 150.0 * (1.0 - normal_cdf((k - 1e-6 - 20.0) / std::sqrt(8.0))));
    EXPECT_NEAR(v[k], expected, 1e-12 * 200) << k;
  }

  Leg below;
  below.add_buckets({{200, 10, 4}});
  solve(below, OPT_METHOD_EMSRB, OPT_DEMAND_NORMAL, 3, 25.0, 150.0);
  EXPECT_DOUBLE_EQ(below.cell.bid_prices[0], 25.0 + 200.0);  // the fare above the top rate
}

TEST_F(Leg_Solver_Test, OneBucketVectorInClosedForm) {
  // EMSR-b: f (1 - G(k - 1e-6)); the programme: the value of the k-th unit is f P(D > k - 1)
  // on its discretised demand, F(x) = G(x + 0.500001). Both capped at the lowest fare.
  struct Case {
    int32_t method;
    int32_t distribution;
    Bucket_Entry bucket;
  };
  const Case cases[] = {
      {OPT_METHOD_EMSRB, OPT_DEMAND_NORMAL, {120, 15, 20, 110}},
      {OPT_METHOD_EMSRB, OPT_DEMAND_GAMMA, {120, 15, 20, 110}},
      {OPT_METHOD_DP, OPT_DEMAND_NORMAL, {120, 15, 20, 110}},
      {OPT_METHOD_DP, OPT_DEMAND_GAMMA, {120, 15, 20, 110}},
      {OPT_METHOD_DP, OPT_DEMAND_GAMMA, {80, 4, 16, 80}},
  };
  const int32_t max_cap = 40;
  for (const Case& c : cases) {
    Leg leg;
    leg.add_buckets({c.bucket});
    solve(leg, c.method, c.distribution, max_cap, 7.0, 10.0);
    EXPECT_EQ(leg.bucket(0)->protection, max_cap);
    const auto G = demand_cdf(c.distribution, c.bucket.demand, c.bucket.variance);
    const double* v = leg.cell.bid_prices;
    EXPECT_DOUBLE_EQ(v[0], 7.0 + c.bucket.fare);
    for (int k = 1; k <= max_cap; ++k) {
      const double tail =
          c.method == OPT_METHOD_EMSRB ? 1.0 - G(k - 1e-6) : 1.0 - G(k - 1 + 0.500001);
      EXPECT_NEAR(v[k], std::min(c.bucket.lowest_fare, c.bucket.fare * tail), 1e-9)
          << c.method << "/" << c.distribution << " k=" << k;
    }
  }
}

TEST_F(Leg_Solver_Test, EmsrbVectorInTheFarTailIsExactlyTheDistributionsValue) {
  // Units far beyond the demand are valued without evaluating the distribution once it has
  // reached 1; the vector must be the same as evaluating it for every unit.
  for (int32_t distribution : {OPT_DEMAND_NORMAL, OPT_DEMAND_GAMMA}) {
    Leg leg;
    leg.add_buckets({{200, 6, 8}, {120, 10, 15}});
    solve(leg, OPT_METHOD_EMSRB, distribution, 300);
    const double y = leg.bucket(0)->protection;
    for (int k = 1; k <= 300; ++k) {
      const bool first = k <= y + 1.110223024625157e-13;
      const double mean = first ? 6 : 16;
      const double variance = first ? 8 : 23;
      const double fare = first ? 200 : (200 * 6 + 120 * 10) / 16.0;
      double G = 0.0;
      if (distribution == OPT_DEMAND_NORMAL) {
        G = prob_normal_cdf((k - 1e-6 - mean) / std::sqrt(variance));
      } else {
        ASSERT_EQ(Gamma_CDF((k - 1e-6) * (mean / variance), mean * mean / variance, &G), 0);
      }
      EXPECT_EQ(leg.cell.bid_prices[k], std::min(first ? 200.0 : 120.0, fare * (1.0 - G)))
          << distribution << " k=" << k;
    }
    EXPECT_EQ(leg.cell.bid_prices[300], 0.0);
  }
}

// ---- the dynamic programme -----------------------------------------------------------------

TEST_F(Leg_Solver_Test, DynamicProgrammePublishedProtectionLevels) {
  struct Case {
    std::vector<Bucket_Entry> buckets;
    std::vector<double> protections;
  };
  const Case cases[] = {
      {{{200, 20, 20}, {180, 50, 50}}, {14, 50}},
      {{{175, 50, 50}, {100, 10, 10}}, {49, 50}},
  };
  for (const Case& c : cases) {
    Leg leg;
    leg.add_buckets(c.buckets);
    solve(leg, OPT_METHOD_DP, OPT_DEMAND_NORMAL, 50);
    EXPECT_EQ(leg.protections(), c.protections);
  }
}

// Expected revenue of booking limits nested under the protection levels y, classes booking
// from the lowest fare to the highest, on the programme's discretised demand.
class Brute_Force {
 public:
  Brute_Force(const std::vector<Bucket_Entry>& buckets, int32_t distribution, int32_t capacity)
      : buckets_(buckets), capacity_(capacity) {
    for (const Bucket_Entry& b : buckets) {
      const auto G = demand_cdf(distribution, b.demand, b.variance);
      std::vector<double> mass;
      double before = 0.0;
      for (int d = 0; d <= capacity; ++d) {
        const double F = G(d + 0.500001);
        mass.push_back(F - before);
        before = F;
      }
      mass_.push_back(mass);
    }
  }

  double revenue(const std::vector<int>& y) const { return values(y)[capacity_]; }

  // Revenue of all classes from x = 0 .. capacity units.
  std::vector<double> values(const std::vector<int>& y) const {
    std::vector<double> below(capacity_ + 1, 0.0);
    std::vector<double> here(capacity_ + 1, 0.0);
    for (size_t j = 0; j < buckets_.size(); ++j) {
      const double fare = buckets_[j].fare;
      for (int x = 0; x <= capacity_; ++x) {
        const int limit = j == 0 ? x : std::max(0, x - y[j - 1]);
        double total = 0.0;
        double mass = 0.0;
        for (int d = 0; d < limit; ++d) {
          total += mass_[j][d] * (d * fare + below[x - d]);
          mass += mass_[j][d];
        }
        here[x] = total + (1.0 - mass) * (limit * fare + below[x - limit]);
      }
      below.swap(here);
    }
    return below;
  }

  // The protection levels (non-decreasing, at most the capacity) of the largest revenue.
  std::vector<int> best(double* best_revenue) const {
    std::vector<int> y(buckets_.size() - 1, 0);
    std::vector<int> arg;
    *best_revenue = -1.0;
    search(0, 0, &y, &arg, best_revenue);
    return arg;
  }

 private:
  void search(size_t i, int from, std::vector<int>* y, std::vector<int>* arg, double* best) const {
    if (i == y->size()) {
      const double r = revenue(*y);
      if (r > *best + 1e-9) {
        *best = r;
        *arg = *y;
      }
      return;
    }
    for (int v = from; v <= capacity_; ++v) {
      (*y)[i] = v;
      search(i + 1, v, y, arg, best);
    }
  }

  std::vector<Bucket_Entry> buckets_;
  int32_t capacity_;
  std::vector<std::vector<double>> mass_;
};

TEST_F(Leg_Solver_Test, DynamicProgrammeMatchesABruteForceSearchOverProtectionLevels) {
  struct Case {
    int32_t distribution;
    int32_t capacity;
    std::vector<Bucket_Entry> buckets;
    bool unique = true;  // one set of levels has the largest revenue
  };
  const Case cases[] = {
      {OPT_DEMAND_NORMAL, 8, {{200, 4, 4}, {120, 6, 9}}},
      {OPT_DEMAND_NORMAL, 12, {{300, 3, 2}, {200, 5, 6}, {90, 8, 10}}},
      {OPT_DEMAND_NORMAL, 10, {{150, 2, 3}, {140, 3, 3}, {60, 9, 9}}},
      {OPT_DEMAND_NORMAL, 14, {{400, 5, 9}, {250, 4, 4}, {180, 6, 8}, {70, 10, 12}}},
      {OPT_DEMAND_GAMMA, 9, {{200, 4, 6}, {110, 7, 14}}},
      {OPT_DEMAND_GAMMA, 12, {{320, 2, 3}, {190, 5, 10}, {95, 8, 8}}},
      {OPT_DEMAND_NORMAL, 40, {{120, 20, 30}, {100, 25, 40}}},
      {OPT_DEMAND_NORMAL, 30, {{200, 12, 16}, {150, 20, 25}}},
      {OPT_DEMAND_NORMAL, 25, {{260, 6, 9}, {210, 8, 12}, {160, 15, 20}}},
      {OPT_DEMAND_GAMMA, 30, {{180, 10, 20}, {140, 15, 30}}},
      {OPT_DEMAND_GAMMA, 24, {{240, 5, 10}, {200, 7, 9}, {170, 12, 30}}},
      // Capacity far beyond the demand: the distributions reach 1 well inside it, and the
      // upper levels hardly change the revenue, so several levels reach the largest.
      {OPT_DEMAND_NORMAL, 40, {{300, 3, 2}, {200, 5, 6}, {90, 8, 10}}, false},
      {OPT_DEMAND_GAMMA, 40, {{300, 3, 2}, {200, 5, 6}, {90, 4, 10}}, false},
  };
  for (const Case& c : cases) {
    // No lowest fare caps the vector here.
    std::vector<Bucket_Entry> uncapped = c.buckets;
    for (Bucket_Entry& b : uncapped) b.lowest_fare = 1e9;
    Leg leg;
    leg.add_buckets(uncapped);
    solve(leg, OPT_METHOD_DP, c.distribution, c.capacity);
    const Brute_Force brute(c.buckets, c.distribution, c.capacity);
    double best = 0.0;
    const std::vector<int> expected = brute.best(&best);
    std::vector<int> got;
    for (size_t j = 0; j + 1 < c.buckets.size(); ++j) {
      got.push_back(static_cast<int>(leg.bucket(static_cast<int32_t>(j))->protection));
    }
    if (c.unique) {
      EXPECT_EQ(got, expected) << c.distribution << " capacity " << c.capacity;
    }
    EXPECT_NEAR(brute.revenue(got), best, 1e-9 * best) << c.distribution << " " << c.capacity;
    EXPECT_EQ(leg.bucket(static_cast<int32_t>(c.buckets.size()) - 1)->protection, c.capacity);
    // The vector holds the value of each unit under these levels.
    const std::vector<double> values = brute.values(got);
    for (int k = 1; k <= c.capacity; ++k) {
      EXPECT_NEAR(leg.cell.bid_prices[k], values[k] - values[k - 1], 1e-9 * best) << k;
    }
  }
}

// ---- guards --------------------------------------------------------------------------------

TEST_F(Leg_Solver_Test, RefusesAnUnknownMethodOrDistribution) {
  struct Case {
    int32_t method;
    int32_t distribution;
    const char* message;
  };
  const Case cases[] = {
      {3, OPT_DEMAND_NORMAL, "Optimization algorithm not recognized"},
      {0, OPT_DEMAND_GAMMA, "Optimization algorithm not recognized"},
      {OPT_METHOD_EMSRB, 0, "Optimization distribution not recognized"},
      {OPT_METHOD_DP, 3, "Optimization distribution not recognized"},
  };
  for (const Case& c : cases) {
    Leg leg;
    leg.add_buckets({{100, 5, 5}});
    journal().clear();
    EXPECT_FALSE(guarded([&] {
      belu_opt_leg_solve(&leg.buckets, &leg.cell, 0, 0, c.method, c.distribution, 10, nullptr);
    }));
    EXPECT_NE(journal().text().find(c.message), std::string::npos) << journal().text();
  }
}

TEST_F(Leg_Solver_Test, ReplacesAVectorTheCellStillHolds) {
  const double bytes_before = base_memory_total_bytes();
  {
    Leg leg;
    leg.add_buckets({{100, 5, 5}, {50, 5, 5}});
    solve(leg, OPT_METHOD_EMSRB, OPT_DEMAND_NORMAL, 30);
    solve(leg, OPT_METHOD_DP, OPT_DEMAND_NORMAL, 7);
    EXPECT_EQ(leg.cell.max_vc, 7);
  }
  EXPECT_EQ(base_memory_total_bytes(), bytes_before);
}

TEST_F(Leg_Solver_Test, BadGammaDataMakesTheInstanceFatalAndStillFillsTheVector) {
  belu_test::Opt_Instance_Builder builder(3, 10, 12, 9, 1);
  Belu_Instance* instance = builder.build();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int32_t method : {OPT_METHOD_EMSRB, OPT_METHOD_DP}) {
    Leg leg;
    leg.add_buckets({{100, 5, nan}, {50, 5, 5}});
    journal().clear();
    solve(leg, method, OPT_DEMAND_GAMMA, 6, 3.0, 0.0, instance);
    EXPECT_TRUE(belu_instance_is_failed(instance));
    EXPECT_NE(journal().text().find("Bad data in gamma distribution for leg optimization."),
              std::string::npos);
    EXPECT_EQ(leg.bucket(1)->protection, 6);
    EXPECT_DOUBLE_EQ(leg.cell.bid_prices[0], 103.0);
  }
}

}  // namespace
