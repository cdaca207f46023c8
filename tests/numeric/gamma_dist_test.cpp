// Expected values were computed with mpmath 1.3.0 at 80 significant digits: P through
// x^a e^-x / Gamma(a + 1) * 1F1(1; a + 1; x) below the shape and Q through the upper incomplete
// gamma function above it, quantiles by root finding on those, from the same double inputs.
#include "numeric/gamma_dist.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "base/format.h"
#include "base/text_case.h"
#include "numeric/near.h"
#include "numeric/root_search.h"
#include "numeric/trapezoid.h"
#include "support/base_fixture.h"

namespace {

class Gamma_Dist_Test : public belu_test::Base_Test {};

using belu_test::near;

std::string six_decimals(double v) {
  char text[64];
  base_snprintf(text, sizeof text, "%f", v);
  return text;
}

// Both logs of a mode-1 result. The smaller tail's log is compared with tol relative to
// max(1, |log|); the larger tail is log(1 - e^T) of the smaller one's T, so T's absolute error
// becomes its relative error.
::testing::AssertionResult tails_near(const Gamma_Dist_Record& r, double lower, double upper,
                                      double tol) {
  const bool lower_small = lower < upper;
  const double small_ref = lower_small ? lower : upper;
  const double large_ref = lower_small ? upper : lower;
  const double small_got = lower_small ? r.log_lower : r.log_upper;
  const double large_got = lower_small ? r.log_upper : r.log_lower;
  auto result = near(small_got, small_ref, tol, 1.0);
  if (!result) return result << " (smaller tail)";
  result = near(large_got, large_ref, tol + std::fabs(small_ref) * tol, 1e-300);
  if (!result) return result << " (larger tail)";
  return ::testing::AssertionSuccess();
}

TEST_F(Gamma_Dist_Test, DistributionFunctionGoldenValues) {
  struct Case {
    double x, shape;
    const char* six;
  };
  const Case cases[] = {{1, 3, "0.080301"},     {0.01, 0.01, "0.960347"}, {1e20, 3, "1.000000"},
                        {0, 3, "0.000000"},     {-100, 3, "0.000000"},    {10, 1e20, "0.000000"},
                        {10, 1e-20, "1.000000"}};
  for (const Case& c : cases) {
    double out = -1.0;
    ASSERT_EQ(Gamma_CDF(c.x, c.shape, &out), 0) << c.x << ", " << c.shape;
    EXPECT_EQ(six_decimals(out), c.six) << c.x << ", " << c.shape;
  }
  double out = -1.0;
  ASSERT_EQ(Gamma_CDF(1, 3, &out), 0);
  EXPECT_TRUE(near(out, 0.0803013970713942, 1e-13));
  ASSERT_EQ(Gamma_CDF(0.01, 0.01, &out), 0);
  EXPECT_TRUE(near(out, 0.9603474235215092, 1e-13));
}

TEST_F(Gamma_Dist_Test, DistributionFunctionEdgeShapes) {
  // Shapes below 1e-8 (zero and negative ones too) put all mass at 0.
  for (double shape : {1e-20, 0.0, -2.0, 9.99e-9}) {
    double out = -1.0;
    ASSERT_EQ(Gamma_CDF(1.0, shape, &out), 0) << shape;
    EXPECT_EQ(out, 1.0) << shape;
  }
  double out = -1.0;
  ASSERT_EQ(Gamma_CDF(1e20, 1e20, &out), 0);
  EXPECT_TRUE(near(out, 0.5, 1e-9));
  ASSERT_EQ(Gamma_CDF(1e-300, 1e-3, &out), 0);
  EXPECT_TRUE(near(out, std::exp(-0.690775527898214 - std::lgamma(1.001)), 1e-12));
}

TEST_F(Gamma_Dist_Test, BothTailsMatchReferenceOnEveryPath) {
  struct Case {
    double shape, x, log_lower, log_upper, tol;
  };
  const Case cases[] = {
      // Power series and Legendre's continued fraction, shapes of 1 and more.
      {3.0, 1.0, -2.5219682600313997, -0.08370926812584494, 1e-13},
      {1.0, 0.3, -1.3502256128148467, -0.3, 1e-13},
      {1.0, 30.0, -9.357622968840613e-14, -30.0, 1e-13},
      {7.3, 2.0, -5.809614509400881, -0.003003090542049397, 1e-13},
      {7.3, 20.0, -0.00036190819475209003, -7.924300932599044, 1e-13},
      {33.0, 30.0, -1.1537273494856726, -0.37900637352421185, 1e-13},
      {33.0, 50.0, -0.004402609510514182, -5.427758340414981, 1e-13},
      {50.0, 49.99, -0.6573071576902897, -0.7303196121441673, 1e-13},
      {100.0, 70.0, -7.750859224517794, -0.00043046523184501117, 1e-13},
      {1e4, 9900.0, -1.8410472463668295, -0.17274895136141594, 1e-13},
      {1e4, 10100.0, -0.17274901953677574, -1.84104688482372, 1e-13},
      {1e6, 9e5, -5366.039856607687, -0.0, 1e-13},
      {2.0, 1e-300, -1382.2442029769873, -0.0, 1e-13},
      // The series runs out at 2000 terms: the lower continued fraction.
      {1e5, 1e5, -0.6923064898187249, -0.6939885786567972, 1e-13},
      // Neither converges within 999 steps: the trapezoidal integral of the upper tail.
      {1e6, 1e6, -0.692881254399696, -0.6934131774557283, 1e-9},
      // The asymptotic expansion, x of 100 shapes and more.
      {2.5, 250.0, -7.984661110562802e-106, -241.99649751735856, 1e-13},
      {0.5, 60.0, -6.326068263677261e-28, -62.62770368803788, 1e-13},
      {100.0, 300.0, -1.4110215102111522e-41, -94.06167489534431, 1e-13},
      {1.5, 1e4, -0.0, -9995.273997580127, 1e-13},
      // Shapes below 1, evaluated at a + 1 and converted; their cancellation costs about
      // 1e-16 / a.
      {0.01, 0.01, -0.040460160488512475, -3.227599352470411, 1e-13},
      {0.3, 0.2, -0.41930028795632035, -1.071503254376882, 1e-13},
      {0.3, 5.0, -0.0006515309509209536, -7.336511403146536, 1e-13},
      {0.1, 1e-05, -1.1014210143261245, -0.4040636981027982, 1e-13},
      {0.7, 3.0, -0.02588475049520601, -3.66701572553751, 1e-13},
      {0.2, 30.0, -1.3076505945693062e-15, -34.2705443070953, 1e-13},
      {0.001, 1.0, -0.00021963247503191025, -8.42366479083107, 3e-13},
      {0.001, 0.001, -0.006332360432376985, -5.065246725658306, 3e-13},
      // Wilson-Hilferty near the centre of shapes of 1e9 and more: approximate by design.
      {1e9, 1e9, -0.6931387701535727, -0.6931555910370534, 1e-9},
      {1e9, 1.00002e9, -0.30590383519117903, -1.3335403959220906, 1e-9},
      {1e12, 1e12 + 1e6, -0.17275377902340194, -1.8410216450095176, 1e-9},
  };
  for (const Case& c : cases) {
    Gamma_Dist_Record r{};
    r.mode = GAMMA_DIST_CDF;
    r.x = c.x;
    r.shape = c.shape;
    ASSERT_EQ(prob_gamma_dist(&r), 0) << c.shape << ", " << c.x;
    EXPECT_TRUE(tails_near(r, c.log_lower, c.log_upper, c.tol)) << c.shape << ", " << c.x;
    EXPECT_EQ(r.shape, c.shape);
  }
}

TEST_F(Gamma_Dist_Test, UpperTailGoldenValuesOnBothSidesOfTheAsymptoticSwitch) {
  Gamma_Dist_Record r{};
  r.mode = GAMMA_DIST_CDF;
  r.shape = 2.5;
  r.x = 250;  // x / a = 100: asymptotic expansion
  ASSERT_EQ(prob_gamma_dist(&r), 0);
  EXPECT_TRUE(near(r.log_upper, -241.99649751735856, 1e-14));
  r.x = 249.99;  // just below: upper continued fraction
  ASSERT_EQ(prob_gamma_dist(&r), 0);
  EXPECT_TRUE(near(r.log_upper, -241.98655727903187, 1e-14));
}

TEST_F(Gamma_Dist_Test, EvaluationAtZeroAndInvalidRequests) {
  struct Case {
    double shape, log_density;
  };
  for (const Case& c : {Case{2.0, -DBL_MAX}, Case{0.5, DBL_MAX}, Case{1.0, 0.0}}) {
    Gamma_Dist_Record r{};
    r.mode = GAMMA_DIST_CDF;
    r.shape = c.shape;
    ASSERT_EQ(prob_gamma_dist(&r), 0);
    EXPECT_EQ(r.log_lower, -DBL_MAX);
    EXPECT_EQ(r.log_upper, 0.0);
    EXPECT_EQ(r.log_density, c.log_density);
  }
  struct Bad {
    uint32_t mode;
    double x, shape;
  };
  const Bad bad[] = {
      {0, 1, 1},
      {16, 1, 1},
      {17, 1, 1},
      {GAMMA_DIST_CDF, -1, 1},
      {GAMMA_DIST_CDF, 1, 1e-9},
      {GAMMA_DIST_CDF, 1, 0},
      {GAMMA_DIST_CDF, 1, -3},
      {GAMMA_DIST_CDF, NAN, 2},
      {GAMMA_DIST_DENSITY, -1, 2},
      {GAMMA_DIST_DENSITY, 1, 0},
  };
  for (const Bad& b : bad) {
    Gamma_Dist_Record r{};
    r.mode = b.mode;
    r.x = b.x;
    r.shape = b.shape;
    EXPECT_EQ(prob_gamma_dist(&r), 1) << b.mode << ", " << b.x << ", " << b.shape;
  }
}

TEST_F(Gamma_Dist_Test, LogDensity) {
  struct Case {
    double shape, x, expected;
  };
  // Shapes of 10 and more within 30% of the centre go through the Stirling correction.
  const Case cases[] = {{3, 1, -1.6931471805599454},      {0.5, 2, -2.9189385332046727},
                        {12, 10, -2.1738718229393834},    {12, 30, -10.089136647590177},
                        {1e6, 1.1e6, -4697.742199750464}, {1, 5, -5.0}};
  for (const Case& c : cases) {
    Gamma_Dist_Record r{};
    r.mode = GAMMA_DIST_DENSITY;
    r.x = c.x;
    r.shape = c.shape;
    ASSERT_EQ(prob_gamma_dist(&r), 0);
    EXPECT_TRUE(near(r.log_density, c.expected, 1e-13, 1.0)) << c.shape << ", " << c.x;
    // Together with the distribution function the density is the same.
    r = {};
    r.mode = GAMMA_DIST_CDF | GAMMA_DIST_DENSITY;
    r.x = c.x;
    r.shape = c.shape;
    ASSERT_EQ(prob_gamma_dist(&r), 0);
    EXPECT_TRUE(near(r.log_density, c.expected, 1e-13, 1.0)) << c.shape << ", " << c.x;
  }
  Gamma_Dist_Record r{};
  r.mode = GAMMA_DIST_DENSITY;
  r.shape = 1.0;
  ASSERT_EQ(prob_gamma_dist(&r), 0);
  EXPECT_EQ(r.log_density, 0.0);
  r.shape = 2.0;
  ASSERT_EQ(prob_gamma_dist(&r), 0);
  EXPECT_EQ(std::bit_cast<uint64_t>(r.log_density), BASE_MISSING_BITS);
}

TEST_F(Gamma_Dist_Test, ShapeBelowOneIsRestoredAfterSuccessAndFailure) {
  // Evaluated at a + 1; at x = 1e18 the upper side's value cannot exceed 1 and the
  // conversion fails, as does the integral of a tail below the smallest double.
  for (const double x : {0.5, 1e18}) {
    Gamma_Dist_Record r{};
    r.x = x;
    r.shape = 0.3;
    r.tolerance = 8.881784197001256e-16;
    const int32_t status = prob_gamma_series_cf(&r);
    EXPECT_EQ(status, x < 1 ? 0 : 1);
    EXPECT_EQ(r.shape, 0.3);
    EXPECT_EQ(prob_gamma_tail_integral(&r), x < 1 ? 0 : 1);
    EXPECT_EQ(r.shape, 0.3);
    EXPECT_EQ(r.integrator, nullptr);
    r.mode = GAMMA_DIST_CDF;
    EXPECT_EQ(prob_gamma_dist(&r), x < 1 ? 0 : 1);
    EXPECT_EQ(r.shape, 0.3);
  }
}

TEST_F(Gamma_Dist_Test, TailIntegralAgreesWithTheSeriesAndFractions) {
  struct Case {
    double shape, x, log_upper;
  };
  const Case cases[] = {{2.5, 250.0, -241.99649751735856},
                        {0.3, 5.0, -7.336511403146536},
                        {33.0, 50.0, -5.427758340414981},
                        {7.3, 2.0, -0.003003090542049397}};
  for (const Case& c : cases) {
    Gamma_Dist_Record r{};
    r.x = c.x;
    r.shape = c.shape;
    r.tolerance = 8.881784197001256e-16;
    ASSERT_EQ(prob_gamma_tail_integral(&r), 0) << c.shape << ", " << c.x;
    EXPECT_TRUE(near(r.log_upper, c.log_upper, 1e-9, 1.0)) << c.shape << ", " << c.x;
  }
  double out = 0.0;
  Gamma_Dist_Record unlinked{};
  EXPECT_EQ(prob_gamma_integrand(1.0, &unlinked, &out), 1);
}

TEST_F(Gamma_Dist_Test, InverseGoldenValuesAndEarlyAnswers) {
  struct Case {
    double p, shape, expected;
  };
  const Case cases[] = {
      {1e-20, 3, 0.0},
      {0, 3, 0.0},
      {0.1, 1e-20, 0.0},
      {0.9999999999, 10, 1000.0},
      {1.0, 10, 1000.0},
      {0.002622515927086988, 0.06472525166574095, 0.0},
      {0.5, 0.0, 0.0},
      {0.5, -1.0, 0.0},
      {9.99e-9, 2, 0.0},
      // Above 0.9999999894632878 the search cannot resolve p: 100 shapes, also just below
      // 1 - 1e-8.
      {0.99999999, 10, 1000.0},
      {0.9999999895, 2, 200.0},
  };
  for (const Case& c : cases) {
    double out = -1.0;
    ASSERT_EQ(Gamma_INV(c.p, c.shape, &out), 0) << c.p << ", " << c.shape;
    EXPECT_EQ(out, c.expected) << c.p << ", " << c.shape;
  }
  double out = -1.0;
  ASSERT_EQ(Gamma_INV(0.5, 3, &out), 0);
  EXPECT_EQ(six_decimals(out), "2.674060");
  EXPECT_TRUE(near(out, 2.6740603137235603, 1e-7));
  // Through the Wilson-Hilferty branch.
  ASSERT_EQ(Gamma_INV(0.1, 1e20, &out), 0);
  EXPECT_TRUE(near(out, 9.999999998718448e19, 1e-15));
  // The largest p still searched.
  ASSERT_EQ(Gamma_INV(0.9999999894632878, 10, &out), 0);
  EXPECT_TRUE(near(out, 38.73155203383878, 1e-7));
}

TEST_F(Gamma_Dist_Test, InverseMatchesReference) {
  struct Case {
    double shape, p, expected;
  };
  const Case cases[] = {
      {0.1, 0.2, 6.21880187468291e-08},    {0.1, 0.5, 0.0005933911044602261},
      {0.1, 0.9, 0.26615455373883784},     {0.1, 0.999999, 9.45702706045744},
      {0.5, 1e-06, 7.853981633978594e-13}, {0.5, 0.01, 7.854392895485099e-05},
      {0.5, 0.2, 0.03209237733365079},     {0.5, 0.5, 0.2274682115597864},
      {0.5, 0.9, 1.3527717270477075},      {0.5, 0.999999, 11.964063488439734},
      {1, 1e-06, 1.0000005000003334e-06},  {1, 0.01, 0.010050335853501442},
      {1, 0.2, 0.22314355131420976},       {1, 0.5, 0.6931471805599453},
      {1, 0.9, 2.302585092994046},         {1, 0.999999, 13.815510557935518},
      {2.5, 1e-06, 0.006448080103248548},  {2.5, 0.01, 0.27714903836413857},
      {2.5, 0.2, 1.1712671529205605},      {2.5, 0.5, 2.1757300955477636},
      {2.5, 0.9, 4.61817844989056},        {2.5, 0.999999, 17.94409343980521},
      {10, 1e-06, 1.276818787864408},      {10, 0.01, 4.130199166273199},
      {10, 0.2, 7.289219608535261},        {10, 0.5, 9.668714614714132},
      {10, 0.9, 14.205990292152817},       {10, 0.999999, 32.71034051748481},
      {100, 1e-06, 59.43632069812289},     {100, 0.01, 78.21598305379582},
      {100, 0.2, 91.50139540313432},       {100, 0.5, 99.66686491931549},
      {100, 0.9, 113.01052385984448},      {100, 0.999999, 154.91904599496158},
      {1e4, 1e-06, 9531.835117189807},     {1e4, 0.01, 9768.836856696591},
      {1e4, 0.2, 9915.742124149649},       {1e4, 0.5, 9999.666668642047},
      {1e4, 0.9, 10128.367373674177},      {1e4, 0.999999, 10482.561164638257},
      {1e5, 1e-06, 98504.02706509772},     {1e5, 0.01, 99265.81516346135},
      {1e5, 0.2, 99733.75923816286},       {1e5, 0.5, 99999.6666668642},
      {1e5, 0.9, 100405.47571024523},      {1e5, 0.999999, 101510.36958867917},
  };
  for (const Case& c : cases) {
    double out = -1.0;
    ASSERT_EQ(Gamma_INV(c.p, c.shape, &out), 0) << c.shape << ", " << c.p;
    // The secant stops once x moves by less than 1.05e-8 of itself.
    EXPECT_TRUE(near(out, c.expected, 1e-7)) << c.shape << ", " << c.p;
  }
}

TEST_F(Gamma_Dist_Test, InverseIsZeroWhereTheQuantileIsBelowTheSmallestDouble) {
  // P(0.001, x) = 0.3 at x = 0.3^1000 / ..., far below 2.2e-308: the answer is 0, not a
  // failure. Just above, the quantile of 0.5 is about 5e-302, which stays below the search's
  // absolute floor of 2.5e-290.
  double out = -1.0;
  ASSERT_EQ(Gamma_INV(0.3, 0.001, &out), 0);
  EXPECT_EQ(out, 0.0);
  ASSERT_EQ(Gamma_INV(0.999, 1e-8, &out), 0);
  EXPECT_EQ(out, 0.0);
  ASSERT_EQ(Gamma_INV(0.5, 0.001, &out), 0);
  EXPECT_GT(out, 0.0);
  EXPECT_LT(out, 2.5e-290);
  // The search itself still refuses them.
  Gamma_Dist_Record r{};
  r.mode = GAMMA_DIST_QUANTILE_P;
  r.p = 0.3;
  r.shape = 0.001;
  EXPECT_EQ(prob_gamma_dist(&r), 1);
}

TEST_F(Gamma_Dist_Test, QuantileSearchRefusesProbabilitiesItCannotResolve) {
  for (const double p : {0.0, -0.1, 0.99999999, 1.0}) {
    Gamma_Dist_Record r{};
    r.mode = GAMMA_DIST_QUANTILE_P;
    r.p = p;
    r.shape = 3.0;
    EXPECT_EQ(prob_gamma_dist(&r), 1) << p;
  }
}

TEST_F(Gamma_Dist_Test, UpperQuantileMatchesReference) {
  struct Case {
    double shape, q, expected;
  };
  const Case cases[] = {
      {0.3, 1e-10, 19.806636847229793}, {0.3, 0.01, 2.6394091570705336},
      {0.3, 0.5, 0.0731311358669519},   {0.3, 0.9, 0.00032372462182343243},
      {1, 1e-10, 23.025850929940457},   {1, 0.01, 4.605170185988091},
      {1, 0.5, 0.6931471805599453},     {1, 0.9, 0.10536051565782628},
      {2.5, 1e-10, 27.78119925911925},  {2.5, 0.01, 7.5431362346944955},
      {2.5, 0.5, 2.1757300955477636},   {2.5, 0.9, 0.8051539934811615},
      {100, 1e-10, 177.3005047056322},  {100, 0.01, 124.7225614907208},
      {100, 0.5, 99.66686491931549},    {100, 0.9, 87.41763649959366},
      {1e4, 1e-10, 10649.348144383395}, {1e4, 0.01, 10234.104379158054},
      {1e4, 0.5, 9999.666668642047},    {1e4, 0.9, 9872.060875049736},
  };
  for (const Case& c : cases) {
    Gamma_Dist_Record r{};
    r.mode = GAMMA_DIST_QUANTILE_Q;
    r.q = c.q;
    r.shape = c.shape;
    ASSERT_EQ(prob_gamma_dist(&r), 0) << c.shape << ", " << c.q;
    // The search stops within 1.05e-8 of the log-odds of the target.
    EXPECT_TRUE(near(r.x, c.expected, 1e-7)) << c.shape << ", " << c.q;
  }
  // A search that cannot evaluate leaves the missing value.
  Gamma_Dist_Record r{};
  r.mode = GAMMA_DIST_QUANTILE_Q;
  r.q = 0.5;
  r.shape = 1e-10;
  EXPECT_EQ(prob_gamma_dist(&r), 1);
  EXPECT_EQ(std::bit_cast<uint64_t>(r.x), BASE_MISSING_BITS);
}

}  // namespace
