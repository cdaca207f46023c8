// Expected sales of a bucket, E[min(D, a)], and their variance under normal and gamma demand,
// against Simpson integration of the densities done here; the certain-demand cases and a
// failing gamma function.
#include "decomposition/bucket_sales.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "support/base_fixture.h"

namespace {

// Simpson's rule with n (even) intervals.
long double simpson(const std::function<long double(long double)>& f, long double lo,
                    long double hi, int n = 6000) {
  if (hi <= lo) return 0.0L;
  const long double h = (hi - lo) / n;
  long double sum = f(lo) + f(hi);
  for (int i = 1; i < n; ++i) sum += (i % 2 ? 4.0L : 2.0L) * f(lo + i * h);
  return sum * h / 3.0L;
}

struct Moments {
  double mean;
  double variance;
};

// First two moments of min(D, a) from a density on [lo, hi], split at a; for the gamma the
// variable is x = u^2 so that shapes down to 0.5 leave no singularity.
Moments normal_moments(double mu, double var, double a) {
  const long double sd = std::sqrt(static_cast<long double>(var));
  auto pdf = [=](long double x) {
    const long double z = (x - mu) / sd;
    return std::exp(-0.5L * z * z) / (sd * std::sqrt(2.0L * 3.14159265358979323846L));
  };
  const long double lo = mu - 14 * sd;
  const long double hi = mu + 14 * sd;
  const long double split = std::max(lo, std::min(hi, static_cast<long double>(a)));
  const long double m1 =
      simpson([&](long double x) { return x * pdf(x); }, lo, split) + a * simpson(pdf, split, hi);
  const long double m2 = simpson([&](long double x) { return x * x * pdf(x); }, lo, split) +
                         static_cast<long double>(a) * a * simpson(pdf, split, hi);
  return {static_cast<double>(m1), static_cast<double>(m2 - m1 * m1)};
}

Moments gamma_moments(double mu, double var, double a) {
  const long double theta = var / mu;
  const long double k = static_cast<long double>(mu) * mu / var;
  const long double log_norm = std::lgamma(k) + k * std::log(theta);
  // Density of x = u^2 times dx/du = 2u.
  auto g = [=](long double u) {
    if (u <= 0) return 2.0L * k == 1.0L ? 2.0L * std::exp(-log_norm) : 0.0L;
    return 2.0L * std::exp((2.0L * k - 1.0L) * std::log(u) - u * u / theta - log_norm);
  };
  const long double hi = std::sqrt(mu + 60.0L * std::sqrt(static_cast<long double>(var)));
  const long double split = a > 0 ? std::min(hi, std::sqrt(static_cast<long double>(a))) : 0.0L;
  const long double m1 =
      simpson([&](long double u) { return u * u * g(u); }, 0, split) + a * simpson(g, split, hi);
  const long double m2 = simpson([&](long double u) { return u * u * u * u * g(u); }, 0, split) +
                         static_cast<long double>(a) * a * simpson(g, split, hi);
  return {static_cast<double>(m1), static_cast<double>(m2 - m1 * m1)};
}

class Bucket_Sales : public belu_test::Base_Test {};

TEST_F(Bucket_Sales, NormalDemandAgainstIntegration) {
  struct Case {
    double mean, variance, limit;
  };
  const Case cases[] = {{10, 4, 8}, {10, 4, 12},     {10, 4, 10}, {50, 100, 20},
                        {5, 25, 3}, {200, 900, 260}, {1, 100, -5}};
  for (const Case& c : cases) {
    double sales = -1, variance = -1;
    ASSERT_EQ(belu_opt_bucket_sales(c.mean, c.variance, c.limit, 1, OPT_SALES_CERTAIN_RATIO_OVBK,
                                    &sales, &variance),
              OPT_SALES_OK);
    const Moments m = normal_moments(c.mean, c.variance, c.limit);
    // Sales are never negative, even where E[min(D, a)] over the whole normal is.
    EXPECT_NEAR(sales, std::max(0.0, m.mean), 1e-9 * (c.mean + c.variance)) << c.limit;
    EXPECT_NEAR(variance, m.variance, 1e-9 * c.variance) << c.limit;
  }
  // Far below the mean every unit sells: the variance is taken as 0.
  double sales = -1, variance = -1;
  ASSERT_EQ(belu_opt_bucket_sales(30, 9, 10, 1, OPT_SALES_CERTAIN_RATIO_FCST, &sales, &variance),
            OPT_SALES_OK);
  EXPECT_NEAR(sales, normal_moments(30, 9, 10).mean, 1e-9);
  EXPECT_EQ(variance, 0.0);
}

TEST_F(Bucket_Sales, GammaDemandAgainstIntegration) {
  struct Case {
    double mean, variance, limit;
  };
  const Case cases[] = {{10, 4, 8},     {10, 20, 12},    {2, 8, 1},  {2, 8, 6},
                        {100, 400, 90}, {100, 400, 140}, {3, 3.6, 0}};
  for (const Case& c : cases) {
    double sales = -1, variance = -1;
    ASSERT_EQ(belu_opt_bucket_sales(c.mean, c.variance, c.limit, 2, OPT_SALES_CERTAIN_RATIO_OVBK,
                                    &sales, &variance),
              OPT_SALES_OK);
    const Moments m = gamma_moments(c.mean, c.variance, c.limit);
    const double scale = c.mean * c.mean + c.variance;
    EXPECT_NEAR(sales, m.mean, 1e-9 * c.mean) << c.mean << " " << c.limit;
    EXPECT_NEAR(variance, m.variance, 1e-9 * scale) << c.mean << " " << c.limit;
  }
}

TEST_F(Bucket_Sales, CertainDemandSellsTheSmallerOfMeanAndLimit) {
  struct Case {
    int32_t distribution;
    double mean, variance, limit, ratio, sales;
  };
  const Case cases[] = {
      {1, 5, 1e-7, 8, OPT_SALES_CERTAIN_RATIO_OVBK, 5},
      {2, 5, 1e-7, 3, OPT_SALES_CERTAIN_RATIO_OVBK, 3},
      {2, 300, 2e-6, 299, OPT_SALES_CERTAIN_RATIO_OVBK, 299},     // ratio 1.5e8
      {1, 1000, 5e-4, 2000, OPT_SALES_CERTAIN_RATIO_FCST, 1000},  // ratio 2e6
  };
  for (const Case& c : cases) {
    double sales = -1, variance = -1;
    ASSERT_EQ(belu_opt_bucket_sales(c.mean, c.variance, c.limit, c.distribution, c.ratio, &sales,
                                    &variance),
              OPT_SALES_OK);
    EXPECT_EQ(sales, c.sales);
    EXPECT_EQ(variance, c.variance);
  }
  // Below the forecast's ratio but above none: the distribution decides.
  double sales = -1;
  ASSERT_EQ(
      belu_opt_bucket_sales(1000, 5e-4, 1000, 1, OPT_SALES_CERTAIN_RATIO_OVBK, &sales, nullptr),
      OPT_SALES_OK);
  EXPECT_LT(sales, 1000);
}

TEST_F(Bucket_Sales, AFailingGammaFunctionLeavesTheOutputs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double sales = -1, variance = -1;
  EXPECT_EQ(belu_opt_bucket_sales(5, 2, nan, 2, OPT_SALES_CERTAIN_RATIO_OVBK, &sales, &variance),
            OPT_SALES_GAMMA_CDF_FAILED);
  EXPECT_EQ(sales, -1);
  EXPECT_EQ(variance, -1);
}

}  // namespace
