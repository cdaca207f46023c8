// Expected values were computed with mpmath 1.3.0 at 60 significant digits (npdf, ncdf, erfinv,
// findroot on ncdf) from the same double inputs. The error function behind the distribution
// function uses W. J. Cody's coefficient sets; evaluated exactly they approximate erf and erfc
// to 3e-19, 1.2e-18 and 5.9e-18 relative on the three intervals (checked the same way).
#include "numeric/normal_dist.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "base/format.h"
#include "numeric/near.h"
#include "support/base_fixture.h"

namespace {

class Normal_Dist_Test : public belu_test::Base_Test {};

struct Value_Case {
  double x, expected;
};

using belu_test::near;

// e^(-w^2) is taken in one piece, so the rounding of w^2 costs about w^2 * 2.2e-16 in the
// tails; within |x| <= 5 that stays below 3e-15.
double cdf_tolerance(double x) {
  return std::fabs(x) <= 5.0 ? 5e-15 : 1e-12;
}

TEST_F(Normal_Dist_Test, DensityMatchesReference) {
  const Value_Case cases[] = {{0, 0.3989422804014327},      {1, 0.24197072451914334},
                              {-1, 0.24197072451914334},    {3.5, 0.00087268269504576},
                              {-8, 5.052271083536892e-15},  {20, 5.520948362159764e-88},
                              {37, 2.1200065515246056e-298}};
  for (const Value_Case& c : cases) {
    double out = -1.0;
    EXPECT_EQ(Normal_PDF(c.x, &out), 0);
    EXPECT_TRUE(near(out, c.expected, 2e-15 + 2.2e-16 * c.x * c.x / 2)) << c.x;
  }
  double out = -1.0;
  Normal_PDF(3.5, &out);
  char text[32];
  base_snprintf(text, sizeof text, "%f", out);
  EXPECT_STREQ(text, "0.000873");
  // Exponents below -708.3964185 give exactly 0.
  for (double x : {1e20, -1e20, -38.5, 38.5}) {
    out = -1.0;
    EXPECT_EQ(Normal_PDF(x, &out), 0);
    EXPECT_EQ(out, 0.0) << x;
  }
}

TEST_F(Normal_Dist_Test, DistributionFunctionMatchesReferenceOnAllThreeIntervals) {
  // |x| / sqrt(2) against 0.46875 and 4 picks erf, the middle erfc or the tail erfc.
  const Value_Case cases[] = {
      {-37.5, 4.605353009581955e-308},
      {-30, 4.906713927148187e-198},
      {-20, 2.7536241186062337e-89},
      {-10, 7.619853024160525e-24},
      {-8, 6.220960574271784e-16},
      {-6, 9.86587645037698e-10},
      {-5.6568542494923806, 7.708628950139992e-09},
      {-5.6568542494923797, 7.708628950140032e-09},
      {-5, 2.866515718791939e-07},
      {-3, 0.0013498980316300946},
      {-2, 0.02275013194817921},
      {-1.5, 0.06680720126885807},
      {-1, 0.15865525393145705},
      {-0.66291260736238864, 0.2536932633910309},
      {-0.66291260736238853, 0.25369326339103093},
      {-0.5, 0.3085375387259869},
      {-0.1, 0.460172162722971},
      {-1e-5, 0.49999601057719606},
      {1e-10, 0.5000000000398942},
      {0.3, 0.6179114221889527},
      {0.66291260736238853, 0.7463067366089691},
      {0.66291260736238864, 0.7463067366089691},
      {1, 0.8413447460685429},
      {2, 0.9772498680518208},
      {3, 0.9986501019683699},
      {5, 0.9999997133484281},
      {5.6568542494923797, 0.999999992291371},
      {5.6568542494923806, 0.999999992291371},
      {6, 0.9999999990134123},
      {8, 0.9999999999999993},
      {8.3, 1.0},
      {9, 1.0},
  };
  for (const Value_Case& c : cases) {
    EXPECT_TRUE(near(prob_normal_cdf(c.x), c.expected, cdf_tolerance(c.x))) << c.x;
  }
  EXPECT_EQ(prob_normal_cdf(0.0), 0.5);
  EXPECT_EQ(prob_normal_cdf(-40.0), 0.0);
  EXPECT_EQ(prob_normal_cdf(40.0), 1.0);
  EXPECT_EQ(prob_normal_cdf(-1e300), 0.0);
}

TEST_F(Normal_Dist_Test, DistributionFunctionAgreesWithStandardErfc) {
  for (double x = -37.0; x <= 9.0; x += 0.0173) {
    const double reference = 0.5 * std::erfc(-x / std::sqrt(2.0));
    EXPECT_TRUE(near(prob_normal_cdf(x), reference, 2 * cdf_tolerance(x))) << x;
  }
}

TEST_F(Normal_Dist_Test, DistributionFunctionIsContinuousWhereTheApproximationsMeet) {
  for (double w : {0.46875, 4.0}) {
    for (double sign : {-1.0, 1.0}) {
      // The last x on the inner side of the switch and the first beyond it.
      double x = sign * w / 0.7071067811865476;
      while (std::fabs(x) * 0.7071067811865476 > w) x = std::nextafter(x, 0.0);
      while (std::fabs(x) * 0.7071067811865476 <= w) x = std::nextafter(x, sign * 10);
      const double beyond = prob_normal_cdf(x);
      const double inside = prob_normal_cdf(std::nextafter(x, 0.0));
      EXPECT_TRUE(near(beyond, inside, 2 * cdf_tolerance(x))) << "at " << x;
    }
  }
  EXPECT_TRUE(near(prob_normal_cdf(-0.0), prob_normal_cdf(4.9e-324), 1e-16));
}

TEST_F(Normal_Dist_Test, QuantileSentinelsAndGoldenValues) {
  EXPECT_EQ(prob_normal_quantile(0.0), -37.64030867301702);
  EXPECT_EQ(prob_normal_quantile(1.0), 7.941345326170997);
  const double median = prob_normal_quantile(0.5);
  EXPECT_EQ(median, 0.0);
  EXPECT_FALSE(std::signbit(median));
  EXPECT_TRUE(near(prob_normal_quantile(0.025), -1.9599639845400543, 1e-15));
  EXPECT_TRUE(near(prob_normal_quantile(1e-6), -4.753424308822899, 1e-15));
  EXPECT_TRUE(near(prob_normal_quantile(1e-15), -7.941345326170998, 1e-15));
  // Below 1e-16 the Newton iteration on log Phi takes over.
  EXPECT_TRUE(near(prob_normal_quantile(1e-20), -9.26234008979840, 1e-12));
}

TEST_F(Normal_Dist_Test, QuantileMatchesReference) {
  const Value_Case cases[] = {
      {1e-300, -37.0470962993612},
      {1e-100, -21.273453560965326},
      {1e-17, -8.493793224109599},
      {9.99e-17, -8.222202174339422},
      {1e-16, -8.222082216130435},
      {1e-10, -6.361340902404057},
      {0.001, -3.0902323061678136},
      {0.01, -2.326347874040841},
      {0.0100001, -2.3263441220136003},
      {0.1, -1.2815515655446004},
      {0.3, -0.5244005127080408},
      {0.49, -0.025068908258711057},
      {0.500000001, 2.5066282037387115e-09},
      {0.7, 0.5244005127080407},
      {0.99, 2.3263478740408408},
      {0.999999, 4.753424308817087},
      {0.999999999999, 7.0344869100478356},
  };
  for (const Value_Case& c : cases) {
    // Near p = 0.5, s = sqrt(-2 log r) - sqrt(2 log 2) cancels: about 2e-16 absolute there.
    const double tol = c.x < 1e-16 ? 1e-12 : 1e-14;
    EXPECT_TRUE(near(prob_normal_quantile(c.x), c.expected, tol, 0.05)) << c.x;
  }
}

TEST_F(Normal_Dist_Test, QuantileInvertsTheDistributionFunction) {
  // Relative to p in the lower half, where Phi is steep in relative terms.
  for (double p = 1e-300; p < 0.5; p *= 1.7) {
    const double z = prob_normal_quantile(p);
    EXPECT_TRUE(near(prob_normal_cdf(z), p, 1e-12 + 4e-15 * z * z)) << p;
  }
  for (double p : {0.125, 0.25, 0.375}) {
    EXPECT_EQ(prob_normal_quantile(p), -prob_normal_quantile(1.0 - p)) << p;
  }
}

TEST_F(Normal_Dist_Test, LogTailsMatchReference) {
  struct Case {
    double x, lower, upper;
  };
  // |x| >= 5 takes the smaller tail from Mills' ratio, below 5 from erfc.
  const Case cases[] = {
      {-40, -804.6084420137538, 0.0},
      {-37, -689.0305855768906, -5.725571222524577e-300},
      {-20, -203.91715537109727, -2.7536241186062337e-89},
      {-5, -15.064998393988725, -2.866516129637636e-07},
      {-4.999, -15.059812373671576, -2.881420556593318e-07},
      {-1, -1.8410216450092636, -0.17275377902344988},
      {0.5, -0.3689464152886564, -1.1759117615936185},
      {1, -0.17275377902344988, -1.8410216450092636},
      {4.999, -2.881420556593318e-07, -15.059812373671576},
      {5, -2.866516129637636e-07, -15.064998393988725},
      {10, -7.619853024160525e-24, -53.23128515051247},
      {30, -4.906713927148187e-198, -454.3212439563432},
  };
  for (const Case& c : cases) {
    double lower = 1.0, upper = 1.0, density = 1.0;
    ASSERT_EQ(prob_log_normal_cdf(c.x, &lower, &upper, &density), 0) << c.x;
    // The larger tail is log(1 - e^T) of the smaller one's log T, whose absolute error
    // becomes its relative error.
    const double tail = std::fabs(c.x > 0 ? c.upper : c.lower);
    const double lower_tol = c.x > 0 ? 1e-14 + tail * 4e-16 : 1e-14;
    const double upper_tol = c.x > 0 ? 1e-14 : 1e-14 + tail * 4e-16;
    EXPECT_TRUE(near(lower, c.lower, lower_tol)) << "lower at " << c.x;
    EXPECT_TRUE(near(upper, c.upper, upper_tol)) << "upper at " << c.x;
    EXPECT_DOUBLE_EQ(density, -0.5 * c.x * c.x - 0.9189385332046728) << c.x;
  }
  double lower = 1.0, upper = 1.0, density = 1.0;
  ASSERT_EQ(prob_log_normal_cdf(0.0, &lower, &upper, &density), 0);
  EXPECT_DOUBLE_EQ(lower, std::log(0.5));
  EXPECT_DOUBLE_EQ(upper, std::log(0.5));
  EXPECT_EQ(density, -0.9189385332046728);
  ASSERT_EQ(prob_log_normal_cdf(-40.0, &lower, &upper, &density), 0);
  EXPECT_EQ(upper, 0.0);
}

TEST_F(Normal_Dist_Test, MillsRatioMatchesReference) {
  const Value_Case cases[] = {
      {-10.5, 2.1856129190175886e+24}, {-10, 1.2996129473592023e+22}, {-3, 225.33489622034912},
      {0, 1.2533141373155003},         {2, 0.4213692292880545},       {4.999, 0.1928440706982449},
      {5, 0.19280810471531576},        {7, 0.14010418345305023},      {10, 0.09902859647173193},
      {50, 0.019992009580853568},      {1000, 0.0009999990000029999}, {1e8, 9.999999999999999e-09},
  };
  for (const Value_Case& c : cases) {
    double out = -1.0;
    EXPECT_EQ(prob_normal_mills_ratio(c.x, &out), 0) << c.x;
    EXPECT_TRUE(near(out, c.expected, 1e-14)) << c.x;
  }
}

}  // namespace
