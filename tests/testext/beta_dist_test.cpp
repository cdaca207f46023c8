// The beta distribution and the binomial distribution function. Reference values from mpmath
// (betainc and exact binomial sums at 50 digits).
#include "testext/beta_dist.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "support/base_fixture.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

class Beta_Dist_Test : public belu_test::Base_Test {
 protected:
  static bool near(double got, double expected, double relative) {
    return std::fabs(got - expected) <= relative * std::fabs(expected);
  }
};

TEST_F(Beta_Dist_Test, BinomialCdfAtTheEnds) {
  struct Case {
    double x, p, n, expected;
  };
  const Case exact[] = {
      {5, 1.0, 6, 0.0},                             // p at 1: nothing at or below 5
      {5, 0.0, 6, 1.0},                             // p at 0
      {6, 0.1, 2, 1.0},                             // x not below n
      {2 - 5e-7, 0.3, 2, 1.0},                      // within 1e-6 of n
      {0, 0.0, 2, 1.0},         {1, 5e-9, 4, 1.0},  // p below 1e-8
      {1, 0.999999995, 4, 0.0},                     // p from 0.99999999 on
      {-0.5, 0.3, 4, 0.0},                          // no outcome lies below 0
      {-3, 0.3, 4, 0.0},
  };
  for (const Case& c : exact) {
    double out = -1.0;
    EXPECT_EQ(Binomial_CDF(c.x, c.p, c.n, &out), 0);
    EXPECT_EQ(out, c.expected) << c.x << " " << c.p << " " << c.n;
  }
}

TEST_F(Beta_Dist_Test, BinomialCdfMatchesExactSums) {
  struct Case {
    double x, p, n, expected;
  };
  const Case cases[] = {
      {3, 0.5, 6, 0.65625},
      {0, 0.15, 5, 0.4437053125},
      {0, 0.9999999, 2, 1e-14},
      {2, 0.3, 10, 0.3827827864},
      {7, 0.3, 10, 0.9984096136},
      {4, 0.2, 5, 0.99968},
      {0, 0.5, 1, 0.5},
      {50, 0.5, 100, 0.53979461869358938},
      {10, 0.01, 1000, 0.58304080330109818},
      {990, 0.99, 1000, 0.54269940782511029},
      {500, 0.005, 100000, 0.51189115904849969},
      {4980, 0.5, 10000, 0.34826929248839441},
      {2.5, 0.4, 7, 0.57090978272530396},  // between outcomes: the beta function's value
  };
  for (const Case& c : cases) {
    double out = -1.0;
    EXPECT_EQ(Binomial_CDF(c.x, c.p, c.n, &out), 0);
    // The fraction runs to a relative 2^-26.5.
    EXPECT_TRUE(near(out, c.expected, 1e-7)) << c.x << " " << c.p << " " << c.n << ": " << out;
  }
}

TEST_F(Beta_Dist_Test, DistributionFunctionOnBothTails) {
  struct Case {
    double x, a, b, cdf, sf, log_density;
  };
  const Case cases[] = {
      {0.5, 4, 4, 0.5, 0.5, 0.78275933924963244},
      {0.3, 2.5, 7, 0.64122246297172117, 0.35877753702827883, 0.87939046819295011},
      {0.9, 3, 2, 0.94770000000000002, 0.052299999999999978, -0.028399474521698149},
      {0.01, 0.5, 0.5, 0.063768560858519849, 0.93623143914148015, 1.1628803750713962},
      {0.7, 30, 10, 0.22412974918083643, 0.77587025081916357, 1.3935652002373171},
      {0.2, 200, 900, 0.93841526297558678, 0.061584737024413221, 2.2984984587642571},
      {1e-5, 0.2, 3000, 0.53744210756490097, 0.46255789243509903, 9.2575332455689719},
      {0.999, 5, 0.3, 0.77764770838149291, 0.22235229161850709, 4.1972109378538256},
      {0.45, 1000, 1200, 0.33466234267154132, 0.66533765732845868, 3.5363285266215274},
  };
  for (const Case& c : cases) {
    Beta_Dist_Params params{};
    params.x = c.x;
    params.a = c.a;
    params.b = c.b;
    ASSERT_EQ(prob_beta_dist(&params), 0);
    EXPECT_EQ(params.request, BETA_DIST_CDF);  // 0 stands for the distribution function
    EXPECT_TRUE(near(std::exp(params.log_cdf), c.cdf, 1e-12)) << c.x << " " << c.a << " " << c.b;
    EXPECT_TRUE(near(std::exp(params.log_sf), c.sf, 1e-12)) << c.x << " " << c.a << " " << c.b;
    EXPECT_TRUE(near(params.log_density, c.log_density, 1e-12)) << c.x;
    EXPECT_EQ(params.tolerance, 5.551115123125785e-16);
    EXPECT_EQ(params.x, c.x);  // the inputs come back as given
    EXPECT_EQ(params.a, c.a);
    EXPECT_EQ(params.b, c.b);
  }

  // I_0.5(4, 4) = 0.5 on both sides, to the fraction's accuracy.
  Beta_Dist_Params half{};
  half.request = BETA_DIST_CDF;
  half.x = 0.5;
  half.a = half.b = 4;
  ASSERT_EQ(prob_beta_dist_cdf(&half), 0);
  EXPECT_NEAR(half.log_cdf, std::log(0.5), 1e-14);
  EXPECT_NEAR(half.log_sf, std::log(0.5), 1e-14);
}

TEST_F(Beta_Dist_Test, DistributionFunctionAtZeroAndOne) {
  Beta_Dist_Params at_zero{};
  at_zero.a = 1;
  at_zero.b = 3;
  ASSERT_EQ(prob_beta_dist(&at_zero), 0);
  EXPECT_EQ(at_zero.log_cdf, -kInf);
  EXPECT_EQ(at_zero.log_sf, 0.0);
  EXPECT_DOUBLE_EQ(at_zero.log_density, std::log(3.0));

  Beta_Dist_Params at_one{};
  at_one.x = 1;
  at_one.a = 2;
  at_one.b = 1;
  ASSERT_EQ(prob_beta_dist(&at_one), 0);
  EXPECT_EQ(at_one.log_cdf, 0.0);
  EXPECT_EQ(at_one.log_sf, -kInf);
  EXPECT_DOUBLE_EQ(at_one.log_density, std::log(2.0));
}

TEST_F(Beta_Dist_Test, InvalidArgumentsLeaveTheResults) {
  struct Case {
    const char* what;
    double x, a, b;
  };
  const Case cases[] = {
      {"a at 0", 0.5, 0, 2},
      {"b negative", 0.5, 2, -1},
      {"x above 1", 1.5, 2, 2},
      {"x below 0", -0.1, 2, 2},
      {"x at 0 with a not 1", 0, 2, 2},
      {"x at 1 with b not 1", 1, 2, 2},
      {"a beyond int", 0.5, 3e9, 2},
      {"x not a number", std::nan(""), 2, 2},
  };
  for (const Case& c : cases) {
    Beta_Dist_Params params{};
    params.x = c.x;
    params.a = c.a;
    params.b = c.b;
    EXPECT_EQ(prob_beta_dist(&params), 1) << c.what;
    EXPECT_EQ(params.log_cdf, 0.0) << c.what;
    EXPECT_EQ(params.log_sf, 0.0) << c.what;
  }
  // Binomial_CDF with x at -1 or below makes an invalid request; it still answers.
  double out = -1.0;
  EXPECT_EQ(Binomial_CDF(-1, 0.5, 3, &out), 0);
  EXPECT_EQ(out, 0.0);
}

TEST_F(Beta_Dist_Test, LogDensity) {
  auto density = [](double x, double a, double b, double* out) {
    Beta_Dist_Params params{};
    params.request = BETA_DIST_DENSITY;
    params.x = x;
    params.a = a;
    params.b = b;
    const int32_t rc = prob_beta_dist(&params);
    *out = params.log_density;
    return rc;
  };
  double out = 0.0;
  ASSERT_EQ(density(0.3, 2.5, 7, &out), 0);
  EXPECT_NEAR(out, 0.87939046819295011, 1e-13);
  ASSERT_EQ(density(0, 1, 4, &out), 0);
  EXPECT_DOUBLE_EQ(out, std::log(4.0));
  ASSERT_EQ(density(1, 5, 1, &out), 0);
  EXPECT_DOUBLE_EQ(out, std::log(5.0));
  // Where the density has no finite logarithm: the host's missing value.
  for (double x : {0.0, 1.0}) {
    ASSERT_EQ(density(x, 2, 2, &out), 0);
    EXPECT_EQ(std::bit_cast<uint64_t>(out), 0xFFFFD10000000000ull) << x;
  }
  EXPECT_EQ(density(1.5, 2, 2, &out), 1);
  EXPECT_EQ(density(-0.5, 2, 2, &out), 1);
}

TEST_F(Beta_Dist_Test, QuantileEndsNeedNoSearch) {
  struct Case {
    int32_t request;
    double lower_p, upper_q, expected;
  };
  for (const Case& c : {Case{BETA_DIST_QUANTILE_P, 0, 0, 0}, Case{BETA_DIST_QUANTILE_P, 1, 0, 1},
                        Case{BETA_DIST_QUANTILE_Q, 0, 0, 1}, Case{BETA_DIST_QUANTILE_Q, 0, 1, 0}}) {
    Beta_Dist_Params params{};
    params.request = c.request;
    params.a = 2;
    params.b = 3;
    params.lower_p = c.lower_p;
    params.upper_q = c.upper_q;
    params.x = 0.5;
    ASSERT_EQ(prob_beta_dist(&params), 0);
    EXPECT_EQ(params.x, c.expected);
    EXPECT_EQ(params.initial_guess, 0.0);  // nothing was searched
  }
  Beta_Dist_Params outside{};
  outside.request = BETA_DIST_QUANTILE_P;
  outside.a = outside.b = 2;
  outside.lower_p = 1.5;
  EXPECT_EQ(prob_beta_dist(&outside), 1);
}

struct Quantile_Case {
  double a, b, p, expected;
};
// x with I_x(a, b) = p.
constexpr Quantile_Case kQuantiles[] = {
    {0.5, 0.5, 0.3, 0.20610737385376342},
    {2, 3, 0.1, 0.14255931671003072},
    {20, 30, 0.5, 0.39865634626322432},
    {20, 30, 0.95, 0.51523338999735752},
    {1, 1, 0.25, 0.25},
    {0.2, 5, 0.001, 1.4159249372753101e-16},
    {300, 50, 0.2, 0.84162783191828623},
    {2.5, 0.8, 0.9999, 0.99999619729069951},
};

TEST_F(Beta_Dist_Test, QuantilesFromEitherTail) {
  for (const Quantile_Case& c : kQuantiles) {
    Beta_Dist_Params lower{};
    lower.request = BETA_DIST_QUANTILE_P;
    lower.a = c.a;
    lower.b = c.b;
    lower.lower_p = c.p;
    ASSERT_EQ(prob_beta_dist(&lower), 0) << c.a << " " << c.b << " " << c.p;
    EXPECT_TRUE(near(lower.x, c.expected, 1e-6))
        << c.a << " " << c.b << " " << c.p << ": " << lower.x;

    Beta_Dist_Params upper{};
    upper.request = BETA_DIST_QUANTILE_Q;
    upper.a = c.a;
    upper.b = c.b;
    upper.upper_q = 1.0 - c.p;
    ASSERT_EQ(prob_beta_dist(&upper), 0) << c.a << " " << c.b << " " << c.p;
    EXPECT_TRUE(near(upper.x, c.expected, 1e-6))
        << c.a << " " << c.b << " " << c.p << ": " << upper.x;
  }
}

TEST_F(Beta_Dist_Test, SearchFindsTheQuantileFromAPoorStart) {
  for (const Quantile_Case& c : kQuantiles) {
    if (c.expected < 1e-10 || c.expected > 0.9999) continue;  // beyond a start at 0.5
    Beta_Dist_Params params{};
    params.request = BETA_DIST_QUANTILE_P;
    params.a = c.a;
    params.b = c.b;
    params.lower_p = c.p;
    params.log_target = std::log(c.p);
    params.lower_bracket = 2.225073858507202e-293;
    params.upper_bracket = 0.999999999999889;
    params.initial_guess = 0.5;
    ASSERT_EQ(prob_beta_dist_quantile(&params), 0) << c.a << " " << c.b << " " << c.p;
    EXPECT_TRUE(near(params.x, c.expected, 1e-6)) << c.a << " " << c.b << ": " << params.x;
  }
}

TEST_F(Beta_Dist_Test, SearchRefusesWhatItCannotReach) {
  auto search = [](double a, double b, double p) {
    Beta_Dist_Params params{};
    params.request = BETA_DIST_QUANTILE_P;
    params.a = a;
    params.b = b;
    params.lower_p = p;
    params.log_target = std::log(p);
    params.lower_bracket = 2.225073858507202e-293;
    params.upper_bracket = 0.999999999999889;
    params.initial_guess = 0.5;
    return prob_beta_dist_quantile(&params);
  };
  EXPECT_EQ(search(1e-13, 2, 0.5), 1);             // a below 1e-12
  EXPECT_EQ(search(2, 0.0005, 0.5), 1);            // b below 0.001
  EXPECT_EQ(search(2, 2, 0.99999999), 1);          // above 1 - 2^-26.5
  EXPECT_EQ(search(2, 2, 0.9999999894632878), 0);  // the largest searched

  // A target below what the lower bracket gives: I_x(1, 1) = x.
  Beta_Dist_Params tiny{};
  tiny.request = BETA_DIST_QUANTILE_P;
  tiny.a = tiny.b = 1;
  tiny.lower_p = 1e-300;
  EXPECT_EQ(prob_beta_dist(&tiny), 1);
}

}  // namespace
