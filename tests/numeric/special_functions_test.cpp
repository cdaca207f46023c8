// Expected values were computed with mpmath 1.3.0 at 60 significant digits from the same double
// inputs (loggamma, beta, binomial, log1p, expm1), unless a comment says otherwise.
#include "numeric/special_functions.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>

#include "base/checked_math.h"
#include "base/exception.h"
#include "numeric/near.h"
#include "support/base_fixture.h"

namespace {

class Special_Functions_Test : public belu_test::Base_Test {};

struct Value_Case {
  double x, expected;
};

using belu_test::near;

TEST_F(Special_Functions_Test, LgammaMatchesReferenceAcrossBranches) {
  // Reduction into [1, 2] (both rational forms and the half-integer shortcut), and the
  // Stirling series from 15 on.
  const Value_Case cases[] = {
      {2.3e-308, 708.363299519231},    {1e-10, 23.025850929882736},  {0.001, 6.907178885383853},
      {0.1, 2.252712651734206},        {0.5, 0.5723649429247001},    {0.75, 0.20328095143129538},
      {0.999, 0.0005780385328913797},  {1.25, -0.09827183642181316}, {1.5, -0.12078223763524522},
      {1.75, -0.08440112102048555},    {2.5, 0.2846828704729192},    {3.7, 1.4280723266653879},
      {7.5, 7.534364236758733},        {10.2, 13.25426674423555},    {14.99, 25.164481163825506},
      {15, 25.19122118273868},         {15.5, 26.536914491115613},   {30, 71.25703896716801},
      {100, 359.1342053695754},        {1e4, 82099.71749644238},     {1e10, 220258509288.81058},
      {1e300, 6.897755278982137e+302},
  };
  for (const Value_Case& c : cases) {
    EXPECT_TRUE(near(prob_lgamma(c.x), c.expected, 1.2e-15, 0.2)) << "lgamma(" << c.x << ")";
  }
}

TEST_F(Special_Functions_Test, LgammaAgreesWithTheStandardLibrary) {
  // A dense log-spaced sweep; both sides are a few units in the last place from the truth.
  for (double x = 1e-6; x < 1e7; x *= 1.0137) {
    EXPECT_TRUE(near(prob_lgamma(x), std::lgamma(x), 4e-15, 0.1)) << "lgamma(" << x << ")";
  }
}

TEST_F(Special_Functions_Test, LgammaSentinelsAndExactZeros) {
  for (double x : {0.0, -0.0, -3.2, -1.0, 1e-310, 2.2250738585072e-308, -HUGE_VAL}) {
    EXPECT_EQ(prob_lgamma(x), -99.0) << x;
  }
  EXPECT_EQ(prob_lgamma(1.0), 0.0);
  EXPECT_EQ(prob_lgamma(2.0), 0.0);
}

TEST_F(Special_Functions_Test, StirlingCorrectionMatchesReference) {
  // Reference: lgamma(x) - ((x - 1/2) log x - x + log sqrt(2 pi)) in mpmath. Six terms leave
  // out about 6.4e-16 at x = 10 (the seventh term), far less beyond.
  const Value_Case cases[] = {{10, 0.00833056343336287},
                              {15, 0.005554733551962801},
                              {100, 0.0008333305556349147},
                              {1e4, 8.333333330555555e-06}};
  for (const Value_Case& c : cases) {
    EXPECT_TRUE(near(prob_stirling_correction(c.x), c.expected, 1e-15, 1.0)) << c.x;
  }
}

TEST_F(Special_Functions_Test, LogBetaMatchesReference) {
  struct Case {
    double a, b, expected;
  };
  // Below 15 through three log-gammas, from 15 on through the Stirling difference.
  const Case cases[] = {
      {2, 3, -2.4849066497880004},    {3, 2, -2.4849066497880004},
      {0.5, 0.5, 1.1447298858494002}, {20, 30, -33.968820791977386},
      {1e-3, 1e5, 6.895665964913892}, {1e6, 1e6, -1386300.003362921},
      {15, 0.1, 1.9849340834802234},  {0.3, 14.9, 0.2924670082697759},
      {7, 1e8, -122.36551420565645},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(near(prob_log_beta(c.a, c.b), c.expected, 1e-13, 1.0)) << c.a << ", " << c.b;
  }
  EXPECT_DOUBLE_EQ(prob_log_beta(2, 3), std::log(1.0 / 12.0));
  for (const auto& [a, b] : {std::pair{0.0, 1.0}, {1.0, 0.0}, {-1.0, 2.0}, {3.0, -0.5}}) {
    EXPECT_EQ(prob_log_beta(a, b), 99.0) << a << ", " << b;
  }
}

TEST_F(Special_Functions_Test, LogBinomialCoefficient) {
  struct Case {
    int32_t n, k;
    double expected;
  };
  const Case cases[] = {
      {6, 3, 2.995732273553991},
      {100, 50, 66.78384165201743},
      {1000000, 3, 39.654769204662266},
      {7, 6, 1.9459101490553132},
      {30, 29, 3.4011973816621555},
      {2, 1, 0.6931471805599453},
      {1, 1, 0.0},
      {0, 0, 0.0},
      {7, 7, 0.0},
      {7, 0, 0.0},
  };
  for (const Case& c : cases) {
    double out = -1.0;
    ASSERT_EQ(prob_log_binomial_coef(c.n, c.k, &out), 0) << c.n << " over " << c.k;
    EXPECT_TRUE(near(out, c.expected, 1e-13)) << c.n << " over " << c.k;
  }
  // Invalid arguments leave out alone; INT32 extremes must not overflow on the way.
  const std::pair<int32_t, int32_t> invalid[] = {{10, 12},        {10, -1},        {-3, 0},
                                                 {-5, INT32_MAX}, {-5, INT32_MIN}, {INT32_MIN, 1},
                                                 {3, INT32_MIN}};
  for (const auto& [n, k] : invalid) {
    double out = 42.0;
    EXPECT_EQ(prob_log_binomial_coef(n, k, &out), 1) << n << " over " << k;
    EXPECT_EQ(out, 42.0);
  }
}

TEST_F(Special_Functions_Test, Log1pAndExpm1MatchReferenceOnBothSidesOfTheirSwitch) {
  struct Case {
    double x, log1p, expm1;
  };
  const Case cases[] = {
      {1e-300, 1e-300, 1e-300},
      {-1e-10, -1.00000000005e-10, -9.9999999995e-11},
      {0.001, 0.0009995003330835331, 0.0010005001667083417},
      {-0.01, -0.010050335853501442, -0.009950166250831947},
      {0.01, 0.009950330853168083, 0.010050167084168057},
      {0.010000001, 0.009950331843267093, 0.010050168094218225},
      {-0.010000001, -0.010050336863602452, -0.00995016724088178},
      {0.03125, 0.030771658666753687, 0.03174340749910267},
      {-0.03125, -0.0317486983145803, -0.03076676552365592},
      {0.0312500001, 0.030771658763723387, 0.031743407602277014},
      {-0.0312500001, -0.03174869841780611, -0.030766765620579242},
      {-0.5, -0.6931471805599453, -0.3934693402873666},
      {1, 0.6931471805599453, 1.7182818284590453},
      {-0.999, -6.907755278982137, -0.631752495386337},
      {0.3, 0.26236426446749106, 0.34985880757600313},
  };
  for (const Case& c : cases) {
    // Within their switch points both are accurate to a few units in the last place; beyond
    // it, the rounding of 1 + x and of e^x - 1 costs about 1.1e-16 / |x|.
    const double log1p_tol = std::fabs(c.x) <= 0.03125 ? 1e-15 : 1e-15 + 1.2e-16 / std::fabs(c.x);
    const double expm1_tol = std::fabs(c.x) <= 0.01 ? 1e-15 : 1e-15 + 2.4e-16 / std::fabs(c.x);
    EXPECT_TRUE(near(prob_log1p(c.x), c.log1p, log1p_tol)) << "log1p(" << c.x << ")";
    EXPECT_TRUE(near(prob_expm1(c.x), c.expm1, expm1_tol)) << "expm1(" << c.x << ")";
  }
  for (double x = -0.03125; x <= 0.03125; x += 1.0 / 4096) {
    EXPECT_TRUE(near(prob_log1p(x), std::log1p(x), 1e-15)) << x;
    if (std::fabs(x) <= 0.01) {
      EXPECT_TRUE(near(prob_expm1(x), std::expm1(x), 1e-15)) << x;
    }
  }
  EXPECT_EQ(prob_log1p(0.0), 0.0);
  EXPECT_EQ(prob_expm1(0.0), 0.0);
  EXPECT_EQ(prob_log1p(-1.0), -HUGE_VAL);
}

TEST_F(Special_Functions_Test, Expm1OfAHugeArgumentRaisesOverflow) {
  Guarded_Block block;
  EXPECT_FALSE(block.run_quiet([] { prob_expm1(710.0); }));
  EXPECT_EQ(static_cast<uint32_t>(block.frame().code), BASE_EXC_FLOAT_OVERFLOW);
}

TEST_F(Special_Functions_Test, BinomialProbability) {
  struct Case {
    double k, p, n, expected;
    double tol = 1e-13;
  };
  const Case cases[] = {
      // Values of the definition.
      {3, 0.5, 6, 0.3125},
      {0, 0.15, 2, 0.7225},
      {7, 0.3, 20, 0.1642619852172365},
      // Three terms of about 350 to 690 cancel in the exponent.
      {500, 0.5, 1000, 0.0252250181783608, 5e-13},
      {2, 1e-6, 5, 9.99997000003e-12},
      {5, 0.999999, 5, 0.99999500001},
      {0, 0.25, 40, 1.0056585161637497e-05},
      // Certain outcomes at p close to 0 and 1, impossible and non-integral k.
      {5, 1.0, 6, 0.0},
      {6, 1.0, 6, 1.0},
      {5, 0.0, 6, 0.0},
      {0, 0.0, 2, 1.0},
      {0, 0.9999999, 2, 0.0},
      {6, 0.1, 2, 0.0},
      {2.5, 0.5, 6, 0.0},
  };
  for (const Case& c : cases) {
    double out = -1.0;
    ASSERT_EQ(Binomial_PDF(c.k, c.p, c.n, &out), 0) << c.k << ", " << c.p << ", " << c.n;
    EXPECT_TRUE(near(out, c.expected, c.tol)) << c.k << ", " << c.p << ", " << c.n;
  }
  // A negative integral k reaches the failing log binomial coefficient; out is left alone.
  double out = 42.0;
  EXPECT_EQ(Binomial_PDF(-1, 0.3, 5, &out), 1);
  EXPECT_EQ(out, 42.0);
}

TEST_F(Special_Functions_Test, TruncationFollowsTheProcessor) {
  EXPECT_EQ(prob_trunc_int32(2.9), 2);
  EXPECT_EQ(prob_trunc_int32(-2.9), -2);
  EXPECT_EQ(prob_trunc_int32(2147483647.5), 2147483647);
  EXPECT_EQ(prob_trunc_int32(-2147483648.9), INT32_MIN);
  EXPECT_EQ(prob_trunc_int32(2147483648.0), INT32_MIN);
  EXPECT_EQ(prob_trunc_int32(1e300), INT32_MIN);
  EXPECT_EQ(prob_trunc_int32(NAN), INT32_MIN);
}

}  // namespace
