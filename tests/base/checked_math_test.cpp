// Expected values of checked_exp were computed separately (the same polynomial evaluated in
// Python's IEEE doubles), so the engine's arithmetic is pinned to the last bit.
#include "base/checked_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>

#include "base/exception.h"
#include "support/base_fixture.h"

namespace {

class Checked_Math_Test : public belu_test::Base_Test {
 protected:
  // Runs fn in a guarded block; the code that ended it, or 0 when it ran to its end.
  int32_t raised_code(const std::function<void()>& fn) {
    Guarded_Block block;
    if (block.run_quiet(fn)) return 0;
    return block.frame().code;
  }
};

struct Pow_Case {
  double x, y, expected;
};

TEST_F(Checked_Math_Test, PowGivesExactValuesWithoutRaising) {
  const Pow_Case cases[] = {
      {0.0, 0.0, 1.0},
      {0.0, -2.0, 0.0},
      {0.0, 2.5, 0.0},
      {2.0, -3.0, 0.125},
      {-2.0, 3.0, -8.0},
      {-2.0, 4.0, 16.0},
      {3.0, 0.0, 1.0},
      {10.0, 15.0, 1e15},
      {-0.5, -2.0, 4.0},
      {4.0, 0.5, 2.0},
      {2.0, 1e-300, 1.0},
      {0.5, 3e9, 0.0},
      {1.0, 3e9, 1.0},
      {10.0, -400.0, 0.0},
      {2.0, -1074.0, 0x1p-1074},
      // |y| beyond the 32-bit range goes through checked_exp(ln x * y).
      {1.0000000001, 3e9, 0x1.5990595894041p+0},
      {0.9999999999, 2.5e9, 0x1.8ebef9605168cp-1},
  };
  for (const Pow_Case& c : cases) {
    double result = -1.0;
    EXPECT_EQ(raised_code([&] { result = checked_pow(c.x, c.y); }), 0) << c.x << "^" << c.y;
    EXPECT_EQ(std::bit_cast<uint64_t>(result), std::bit_cast<uint64_t>(c.expected))
        << c.x << "^" << c.y << " gave " << result;
  }
}

TEST_F(Checked_Math_Test, PowOfPositiveBaseMatchesRuntimePower) {
  const double xs[] = {0.3, 1.7, 2.0, 1e-5, 123.456};
  const double ys[] = {0.5, -1.25, 3.3, 7.0 / 3.0};
  for (double x : xs)
    for (double y : ys) {
      double result = 0.0;
      EXPECT_EQ(raised_code([&] { result = checked_pow(x, y); }), 0);
      EXPECT_EQ(result, std::pow(x, y)) << x << "^" << y;
    }
}

struct Raise_Case {
  double x, y;
  uint32_t code;
};

TEST_F(Checked_Math_Test, PowRaisesDomainAndOverflowIntoGuardedBlock) {
  const Raise_Case cases[] = {
      {-8.0, 1.0 / 3.0, 0xE0000001u},  // negative base, fractional exponent
      {-2.0, 3e9, 0xE0000001u},        // negative base, exponent beyond 32 bits
      {-2.0, -3e9, 0xE0000001u},
      {2.0, 3e9, 0xC0000091u},     // through the exponential
      {10.0, 400.0, 0xC0000091u},  // integer exponent: overflow is raised too
      {-10.0, 401.0, 0xC0000091u},
      {1e-310, -2.0, 0xC0000091u},  // the reciprocal of a tiny base overflows
      {10.0, 400.5, 0xC0000091u},   // positive base: overflow, not a missing value
  };
  for (const Raise_Case& c : cases) {
    bool returned = false;
    EXPECT_EQ(raised_code([&] {
                checked_pow(c.x, c.y);
                returned = true;
              }),
              static_cast<int32_t>(c.code))
        << c.x << "^" << c.y;
    EXPECT_FALSE(returned);
  }
}

TEST_F(Checked_Math_Test, PowWithNanExponentIsNotAnInteger) {
  double result = 0.0;
  EXPECT_EQ(raised_code([&] { result = checked_pow(2.0, std::nan("")); }), 0);
  EXPECT_TRUE(std::isnan(result));
  EXPECT_EQ(raised_code([&] { checked_pow(-2.0, std::nan("")); }),
            static_cast<int32_t>(0xE0000001u));
}

struct Exp_Case {
  double x, expected;
};

TEST_F(Checked_Math_Test, ExpGivesThePolynomialsValues) {
  const Exp_Case cases[] = {
      {1.0, 0x1.5bf0a8b14576ap+1},
      {-1.0, 0x1.78b56362cef38p-2},
      {0.5, 0x1.a61298e1e069cp+0},
      {2.5, 0x1.85d6fd931e0bcp+3},
      {10.0, 0x1.5829dcf950563p+14},
      {-10.0, 0x1.7cd79b5647c96p-15},
      {100.0, 0x1.3494a9b171bfdp+144},
      {700.0, 0x1.d945df4f8ee2dp+1009},
      {-700.0, 0x1.14f2b0fb92f8cp-1010},
      {709.78, 0x1.fe9ce5c4c538ap+1023},
      {-708.39, 0x1.01a5ff6ed48efp-1022},
      {1e-10, 0x1.000000006df38p+0},
      {1e-21, 1.0},
      {-1e-21, 1.0},
      {0.0, 1.0},
      {-709.0, 0.0},
      {-1e300, 0.0},
  };
  for (const Exp_Case& c : cases) {
    double result = -1.0;
    EXPECT_EQ(raised_code([&] { result = checked_exp(c.x); }), 0) << c.x;
    EXPECT_EQ(std::bit_cast<uint64_t>(result), std::bit_cast<uint64_t>(c.expected))
        << "exp(" << c.x << ") gave " << result;
  }
  // e itself, within a unit in the last place.
  EXPECT_NEAR(checked_exp(1.0), 2.718281828459045, 4.5e-16);
}

TEST_F(Checked_Math_Test, ExpRaisesOverflowAboveTheLimit) {
  for (double x : {709.79, 1000.0, std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(raised_code([&] { checked_exp(x); }), static_cast<int32_t>(0xC0000091u)) << x;
  }
  EXPECT_EQ(raised_code([&] { checked_exp(709.7827128933); }), 0);
}

}  // namespace
