// The samplers' distributions: a Kolmogorov-Smirnov distance to the distribution function and
// the first two moments, on a fixed seed per case. A sampler with a wrong constant, branch
// weight or acceptance test moves its sample well past these bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "numeric/gamma_dist.h"
#include "numeric/normal_dist.h"
#include "numeric/rng_samplers.h"
#include "numeric/rng_support.h"
#include "numeric/special_functions.h"

namespace {

using belu_test::Test_Rng;

// Each row of a table pairs one sampler with a distribution function computed here by other means
// and, where they exist, an expected mean and variance. The table is turned into one parameterised
// test per row, which seeds a generator from the row's name, draws and sorts the sample, then
// compares distance, mean and variance in that order. A NaN moment in the row switches off the
// matching check. Because the name decides the seed, renaming a row also changes the sample it is
// judged on.
constexpr int kSamples = 10000;
// sqrt(n) times the distance; 1.95 is exceeded by chance with probability 0.001.
constexpr double kKsBound = 1.95;
// Moments within this many standard errors.
constexpr double kMomentBound = 5.0;

// A nonzero status is recorded with EXPECT because ASSERT cannot be used in a function that
// returns a value, so the caller goes on with whatever p holds.
double gamma_cdf(double x, double shape) {
  double p = 0.0;
  EXPECT_EQ(Gamma_CDF(x, shape, &p), 0) << x << " " << shape;
  return p;
}

// The regularised incomplete beta function by its power series (x at most 1/2, otherwise
// through the reflection), independent of the engine's code.
double beta_cdf(double x, double a, double b) {
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  // The recursion is at most one level deep, since 1 - x is then below 1/2. For x = 0.8, a = 2, b
  // = 3 it returns 1 - beta_cdf(0.2, 3, 2).
  if (x > 0.5) return 1.0 - beta_cdf(1.0 - x, b, a);
  double coefficient = 1.0;  // (1 - b)_n / n!
  double sum = 1.0 / a;
  for (int n = 1; n < 5000; ++n) {
    // For a whole b the factor n - b reaches zero and the series ends by itself: b = 2 gives
    // coefficients -1, then 0, and the zero term triggers the break.
    coefficient *= (n - b) / n;
    const double term = coefficient * std::pow(x, n) / (a + n);
    sum += term;
    if (std::fabs(term) < 1e-17 * std::fabs(sum)) break;
  }
  const double log_beta = std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b);
  return std::exp(a * std::log(x) - log_beta) * sum;
}

double binomial_cdf(double k, int n, double p) {
  double c = 0.0;
  // The sum restarts at 0 on each call. A k of -1 leaves it empty and yields 0, and j stops at n
  // however large k is.
  for (int j = 0; j <= k && j <= n; ++j) {
    double pdf = 0.0;
    EXPECT_EQ(Binomial_PDF(j, p, n, &pdf), 0);
    c += pdf;
  }
  return c;
}

// P(X <= k) = Q(k + 1, mean) for X Poisson.
double poisson_cdf(double k, double mean) {
  // The test also asks for the point one below the smallest draw, which is -1 when a 0 was drawn;
  // the gamma shape k + 1 would not be positive there.
  if (k < 0.0) return 0.0;
  return 1.0 - gamma_cdf(mean, k + 1.0);
}

std::string num(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", x);
  return text;
}

// Logarithm of the binomial coefficient; working in logs keeps the factorials from overflowing. It
// needs 0 <= k <= n.
double log_choose(double n, double k) {
  return std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0);
}

struct Dist_Case {
  std::string name;
  std::function<double(Rng_State*)> draw;
  std::function<double(double)> cdf;
  bool discrete;
  double mean;      // NaN: none
  double variance;  // NaN: none, or not tested (no fourth moment)
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Dist_Case.
void PrintTo(const Dist_Case& c, std::ostream* os) {
  *os << c.name;
}

std::vector<Dist_Case> cases() {
  const double pi = std::numbers::pi;
  const double e = std::numbers::e;
  std::vector<Dist_Case> c;
  auto add = [&c](std::string name, std::function<double(Rng_State*)> draw,
                  std::function<double(double)> cdf, bool discrete, double mean, double variance) {
    c.push_back({std::move(name), std::move(draw), std::move(cdf), discrete, mean, variance});
  };
  const double none = std::nan("");
  add(
      "uniform", [](Rng_State* s) { return rng_uniform(s); }, [](double x) { return x; }, false,
      0.5, 1.0 / 12);
  add(
      "exponential", [](Rng_State* s) { return rng_exponential(s); },
      [](double x) { return -std::expm1(-x); }, false, 1.0, 1.0);
  add(
      "normal", [](Rng_State* s) { return rng_normal(s); },
      [](double x) { return prob_normal_cdf(x); }, false, 0.0, 1.0);
  add(
      "lognormal", [](Rng_State* s) { return rng_lognormal(s); },
      [](double x) { return prob_normal_cdf(std::log(x)); }, false, std::sqrt(e), (e - 1) * e);
  add(
      "cauchy", [](Rng_State* s) { return rng_cauchy(s); },
      [pi](double x) { return 0.5 + std::atan(x) / pi; }, false, none, none);
  // Mode 0.3 on [0, 1]. Both pieces of the distribution function give 0.3 at the mode: 0.09 / 0.3
  // and 1 - 0.49 / 0.7.
  add(
      "triangular 0.3", [](Rng_State* s) { return rng_triangular(s, 0.3); },
      [](double x) { return x <= 0.3 ? x * x / 0.3 : 1.0 - (1.0 - x) * (1.0 - x) / 0.7; }, false,
      1.3 / 3, (1.0 + 0.09 - 0.3) / 18);
  {
    const double a = 1.5, b = 2.0;
    // The k-th moment is b^k * Gamma(1 + k / a), so g1 and g2 give the mean and, as g2 - g1^2, the
    // variance.
    const double g1 = std::tgamma(1 + 1 / a), g2 = std::tgamma(1 + 2 / a);
    add(
        "weibull 1.5 2", [=](Rng_State* s) { return rng_weibull(s, a, b); },
        [=](double x) { return -std::expm1(-std::pow(x / b, a)); }, false, b * g1,
        b * b * (g2 - g1 * g1));
  }
  for (double a : {0.3, 0.5, 0.999, 1.0, 1.7, 2.5, 30.0}) {
    add(
        "gamma " + num(a), [a](Rng_State* s) { return rng_gamma(s, a); },
        [a](double x) { return gamma_cdf(x, a); }, false, a, a);
  }
  add(
      "erlang 3", [](Rng_State* s) { return rng_erlang(s, 3); },
      [](double x) { return gamma_cdf(x, 3.0); }, false, 3.0, 3.0);
  // A chi-square variable with v degrees of freedom is twice a gamma variable of shape v / 2,
  // hence x / 2 and 2.5.
  add(
      "chi-square 5", [](Rng_State* s) { return rng_chi_square(s, 5.0); },
      [](double x) { return gamma_cdf(x / 2, 2.5); }, false, 5.0, 10.0);
  add(
      "chi-square 0.6", [](Rng_State* s) { return rng_chi_square(s, 0.6); },
      [](double x) { return gamma_cdf(x / 2, 0.3); }, false, 0.6, 1.2);
  // The variance exists (it is 3), but the fourth moment that its standard error needs does not,
  // so only the mean is checked.
  add(
      "t 3", [](Rng_State* s) { return rng_t(s, 3.0); },
      [pi](double x) {
        const double y = x / std::sqrt(3.0);
        return 0.5 + (y / (1 + y * y) + std::atan(y)) / pi;
      },
      false, 0.0, none);
  // t with 1 degree of freedom is Cauchy.
  add(
      "t 1", [](Rng_State* s) { return rng_t(s, 1.0); },
      [pi](double x) { return 0.5 + std::atan(x) / pi; }, false, none, none);
  // Only the first element names its type: the list's type is deduced from it, and the bare braces
  // after it are converted.
  for (auto [a, b] : {std::pair{0.5, 0.5},
                      {0.2, 0.7},
                      {0.8, 0.3},
                      {2.0, 3.0},
                      {5.0, 1.5},
                      {0.5, 3.0},
                      {3.0, 0.5},
                      {0.3, 12.0},
                      {2.0, 1.0},
                      {1.0, 2.0},
                      {1.0, 1.0}}) {
    add(
        "beta " + num(a) + " " + num(b), [a, b](Rng_State* s) { return rng_beta(s, a, b); },
        [a, b](double x) { return beta_cdf(x, a, b); }, false, a / (a + b),
        a * b / ((a + b) * (a + b) * (a + b + 1)));
  }
  for (auto [d1, d2] : {std::pair{4.0, 6.0}, {1.0, 5.0}, {10.0, 12.0}}) {
    // X = d2 B / (d1 (1 - B)) with B beta (d1 / 2, d2 / 2).
    const double mean = d2 / (d2 - 2);
    // The variance is finite from d2 > 4, but its check needs a fourth moment and so d2 > 8. Only
    // the pair 10, 12 qualifies, with 2 * 144 * 20 / (10 * 100 * 8) = 0.72.
    add(
        "f " + num(d1) + " " + num(d2), [d1, d2](Rng_State* s) { return rng_f(s, d1, d2); },
        [d1, d2](double x) { return beta_cdf(d1 * x / (d1 * x + d2), d1 / 2, d2 / 2); }, false,
        mean, d2 > 8 ? 2 * d2 * d2 * (d1 + d2 - 2) / (d1 * (d2 - 2) * (d2 - 2) * (d2 - 4)) : none);
  }
  for (double mean : {0.7, 3.5, 3.0, 8.3, 20.0, 20.5, 60.0, 400.0}) {
    add(
        "poisson " + num(mean), [mean](Rng_State* s) { return rng_poisson(s, mean); },
        [mean](double k) { return poisson_cdf(k, mean); }, true, mean, mean);
  }
  for (auto [n, p] : {std::pair{10, 0.7},
                      {20, 0.3},
                      {301, 0.01},
                      {60, 0.5},
                      {1000, 0.5},
                      {400, 0.2},
                      {500, 0.995}}) {
    add(
        "binomial " + std::to_string(n) + " " + num(p),
        [n, p](Rng_State* s) { return rng_binomial(s, n, p); },
        [n, p](double k) { return binomial_cdf(k, n, p); }, true, n * p, n * p * (1 - p));
  }
  for (double p : {0.3, 0.02, 0.0005}) {
    // Counts trials up to and including the first success, so the support starts at 1: for p =
    // 0.3, P(X <= 2) = 1 - 0.49 = 0.51. log1p and expm1 keep the digits when p is small.
    add(
        "geometric " + num(p), [p](Rng_State* s) { return rng_geometric(s, p); },
        [p](double k) { return k < 1 ? 0.0 : -std::expm1(k * std::log1p(-p)); }, true, 1 / p,
        (1 - p) / (p * p));
  }
  {
    const int N = 20, K = 7, n = 5;
    // The leading double(n) keeps the whole chain in floating point; in integers 5 * 7 / 20 would
    // be 1 instead of 1.75.
    add(
        "hypergeometric 20 7 5", [](Rng_State* s) { return rng_hypergeometric(s, N, K, n); },
        [](double k) {
          double c = 0.0;
          for (int j = 0; j <= k && j <= n; ++j)
            c += std::exp(log_choose(K, j) + log_choose(N - K, n - j) - log_choose(N, n));
          return c;
        },
        true, double(n) * K / N, double(n) * K / N * (N - K) / N * (N - n) / (N - 1));
  }
  for (auto [p, r] : {std::pair{0.5, 3.0}, {0.3, 2.5}}) {
    // Counts the failures before the r-th success. r may be fractional, as 2.5 is, so the terms
    // use lgamma instead of factorials.
    add(
        "negative binomial " + num(p) + " " + num(r),
        [p, r](Rng_State* s) { return rng_negative_binomial(s, p, r); },
        [p, r](double k) {
          double c = 0.0;
          for (int j = 0; j <= k; ++j)
            c += std::exp(std::lgamma(j + r) - std::lgamma(j + 1.0) - std::lgamma(r) +
                          r * std::log(p) + j * std::log1p(-p));
          return c;
        },
        true, r * (1 - p) / p, r * (1 - p) / (p * p));
  }
  add(
      "bernoulli 0.3", [](Rng_State* s) { return rng_bernoulli(s, 0.3); },
      [](double k) { return k < 0   ? 0.0
                            : k < 1 ? 0.7
                                    : 1.0; }, true, 0.3, 0.21);
  {
    // The probability left over, 0.5, belongs to a third outcome, so the mean is 0.2 + 0.6 + 1.5 =
    // 2.3 and the variance 5.9 - 5.29 = 0.61. The array is static because the lambda runs after
    // cases() has returned.
    static const double kTable[] = {0.2, 0.3};
    add(
        "table 0.2 0.3", [](Rng_State* s) { return rng_table(s, 2, kTable); },
        [](double k) { return k < 1   ? 0.0
                              : k < 2 ? 0.2
                              : k < 3 ? 0.5
                                      : 1.0; }, true, 2.3, 0.61);
  }
  return c;
}

class Rng_Distribution_Test : public belu_test::Rng_Test,
                              public ::testing::WithParamInterface<Dist_Case> {};

TEST_P(Rng_Distribution_Test, SampleMatchesTheDistribution) {
  const Dist_Case& c = GetParam();
  Test_Rng t;
  // A fixed seed per case, from its name.
  int32_t seed = 7;
  // The remainder keeps seed * 31 + ch near 31 million at most, well inside int32_t, and the + 1
  // below keeps the seed from being 0.
  for (char ch : c.name) seed = (seed * 31 + ch) % 1000003;
  make_rng(&t, seed + 1);
  std::vector<double> x(kSamples);
  for (double& v : x) {
    v = c.draw(&t.state);
    // Must come before the sort: NaN breaks the ordering std::sort relies on.
    ASSERT_FALSE(std::isnan(v));
  }
  std::sort(x.begin(), x.end());
  const double n = kSamples;
  double distance = 0.0;
  if (c.discrete) {
    // Both distribution functions step at the integers.
    size_t i = 0;
    // Starts one below the smallest draw, where the sample's share is 0, so probability the
    // sampler fails to reach below that draw still counts. The draws must be whole numbers.
    for (double k = x.front() - 1; k <= x.back(); k += 1.0) {
      while (i < x.size() && x[i] <= k) ++i;
      distance = std::max(distance, std::fabs(i / n - c.cdf(k)));
    }
  } else {
    for (size_t i = 0; i < x.size(); ++i) {
      const double f = c.cdf(x[i]);
      // The sample's function jumps from i / n to (i + 1) / n at x[i], so the largest gap lies on
      // one side of a jump and both are tried.
      distance = std::max({distance, (i + 1) / n - f, f - i / n});
    }
  }
  // With 10000 draws the square root is 100, so the distance itself has to stay below 0.0195.
  EXPECT_LT(distance * std::sqrt(n), kKsBound) << "distance " << distance;

  double mean = 0.0;
  for (double v : x) mean += v;
  mean /= n;
  double m2 = 0.0, m4 = 0.0;
  for (double v : x) {
    const double d = (v - mean) * (v - mean);
    m2 += d;
    m4 += d * d;
  }
  m2 /= n;
  m4 /= n;
  if (!std::isnan(c.mean)) {
    // Without a usable variance the sample's own spread sets the standard error, as for "t 3".
    const double spread = std::isnan(c.variance) ? m2 : c.variance;
    EXPECT_LT(std::fabs(mean - c.mean), kMomentBound * std::sqrt(spread / n))
        << "mean " << mean << ", expected " << c.mean;
  }
  if (!std::isnan(c.variance)) {
    const double variance = m2 * n / (n - 1);
    // The standard error of a sample variance comes from the second and fourth central moments.
    // For the normal, about sqrt((3 - 1) / 10000) = 0.014, so the bound is near 0.07.
    EXPECT_LT(std::fabs(variance - c.variance), kMomentBound * std::sqrt((m4 - m2 * m2) / n))
        << "variance " << variance << ", expected " << c.variance;
  }
}

INSTANTIATE_TEST_SUITE_P(Samplers, Rng_Distribution_Test, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Dist_Case>& info) {
                           // GoogleTest accepts only letters, digits and underscores here and
                           // needs distinct names: "gamma 0.3" becomes "gamma_0_3". Rows must
                           // still differ after this replacement.
                           std::string name;
                           for (char ch : info.param.name)
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

}  // namespace
