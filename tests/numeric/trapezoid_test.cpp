// Tests of numeric/trapezoid.h: trapezoidal rule on an exponentially substituted variable, with
// automatic truncation of infinite ranges and step halving until two estimates agree.
#include "numeric/trapezoid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "support/base_fixture.h"

namespace {

class Trapezoid_Test : public belu_test::Base_Test {};

// An integrand from a C++ callable, keeping every abscissa it was asked for.
struct Function_Integrand {
  explicit Function_Integrand(std::function<double(double)> fn, int32_t fail_at = -1)
      : f(std::move(fn)), fail_after(fail_at) {}
  std::function<double(double)> f;
  std::vector<double> abscissas;
  int32_t fail_after;  // fail on this evaluation (0-based), or never
};

int32_t call_function(double x, void* data, double* out) {
  auto& fi = *static_cast<Function_Integrand*>(data);
  if (fi.fail_after >= 0 && static_cast<int32_t>(fi.abscissas.size()) == fi.fail_after) return 1;
  fi.abscissas.push_back(x);
  *out = fi.f(x);
  return 0;
}

Trapezoid_Record semi_infinite(Function_Integrand& fi, double a, double start, double h0,
                               double tau) {
  Trapezoid_Record r{};
  r.tolerance = tau;
  r.lower_limit = a;
  r.substitution = TRAPEZOID_SEMI_INFINITE;
  r.start_point = start;
  r.initial_step = h0;
  r.convergence_rule = 1;
  r.halving_limit = 30;
  r.integrand = call_function;
  r.integrand_data = &fi;
  return r;
}

TEST_F(Trapezoid_Test, ExponentialTailsConvergeInAFewHalvings) {
  Function_Integrand exp_minus{[](double t) { return std::exp(-t); }};
  Trapezoid_Record r = semi_infinite(exp_minus, 0.0, 1.0, 1.0, 1e-12);
  double result = -1.0;
  ASSERT_EQ(prob_trapezoid_integrate(&r, &result), 0);
  EXPECT_NEAR(result, 1.0, 1e-14);
  EXPECT_EQ(r.halvings, 2);

  // The integral of t^2 e^-t from 1 to infinity is 5/e.
  Function_Integrand square{[](double t) { return t * t * std::exp(-t); }};
  r = semi_infinite(square, 1.0, 4.0 / 3.0, 1.0 / std::log(3.0), 5.551115123125785e-16);
  ASSERT_EQ(prob_trapezoid_integrate(&r, &result), 0);
  EXPECT_NEAR(result, 1.83939720585721, 5e-15);
  EXPECT_NEAR(result, 5.0 / std::exp(1.0), 5e-15);
  EXPECT_EQ(r.halvings, 3);
}

TEST_F(Trapezoid_Test, PlainAndFiniteSubstitutions) {
  // Plain: the whole real line of e^(-x^2), sqrt(pi).
  Function_Integrand gauss{[](double x) { return std::exp(-x * x); }};
  Trapezoid_Record r{};
  r.tolerance = 1e-12;
  r.substitution = TRAPEZOID_PLAIN;
  r.start_point = 0.3;
  r.initial_step = 0.5;
  r.halving_limit = 30;
  r.integrand = call_function;
  r.integrand_data = &gauss;
  double result = -1.0;
  ASSERT_EQ(prob_trapezoid_integrate(&r, &result), 0);
  EXPECT_NEAR(result, std::sqrt(M_PI), 1e-12);

  // Finite: sin on [0, pi] is 2, under both convergence rules.
  for (int32_t rule : {0, 1}) {
    Function_Integrand sine{[](double x) { return std::sin(x); }};
    r = {};
    r.tolerance = 1e-12;
    r.substitution = TRAPEZOID_FINITE;
    r.lower_limit = 0.0;
    r.upper_limit = M_PI;
    r.start_point = M_PI / 2;
    r.initial_step = 0.5;
    r.convergence_rule = rule;
    r.halving_limit = 30;
    r.integrand = call_function;
    r.integrand_data = &sine;
    ASSERT_EQ(prob_trapezoid_integrate(&r, &result), 0) << rule;
    EXPECT_NEAR(result, 2.0, 1e-11) << rule;
    EXPECT_EQ(r.width, M_PI);
  }
}

TEST_F(Trapezoid_Test, StartAtOrBelowTheLowerLimitStartsOneStepAbove) {
  Function_Integrand exp_minus{[](double t) { return std::exp(-t); }};
  Trapezoid_Record r = semi_infinite(exp_minus, 2.0, 1.5, 0.25, 1e-12);
  double result = -1.0;
  ASSERT_EQ(prob_trapezoid_integrate(&r, &result), 0);
  ASSERT_FALSE(exp_minus.abscissas.empty());
  EXPECT_EQ(exp_minus.abscissas.front(), 2.25);
  EXPECT_NEAR(result, std::exp(-2.0), 1e-12);
}

TEST_F(Trapezoid_Test, Failures) {
  double result = 42.0;
  // Nothing at the start point.
  Function_Integrand zero{[](double) { return 0.0; }};
  Trapezoid_Record r = semi_infinite(zero, 0.0, 1.0, 1.0, 1e-12);
  EXPECT_EQ(prob_trapezoid_integrate(&r, &result), 1);
  // The integrand reports a failure on its fifth call.
  Function_Integrand failing{[](double t) { return std::exp(-t); }, 4};
  r = semi_infinite(failing, 0.0, 1.0, 1.0, 1e-12);
  EXPECT_EQ(prob_trapezoid_integrate(&r, &result), 1);
  // More halvings than allowed: a tolerance no estimate can meet.
  Function_Integrand exp_minus{[](double t) { return std::exp(-t); }};
  r = semi_infinite(exp_minus, 0.0, 1.0, 1.0, 1e-40);
  r.halving_limit = 3;
  EXPECT_EQ(prob_trapezoid_integrate(&r, &result), 1);
  EXPECT_EQ(r.halvings, 4);
  // A sum beyond 2^512.
  Function_Integrand huge{[](double t) { return 1e300 * std::exp(-t); }};
  r = semi_infinite(huge, 0.0, 1.0, 1.0, 1e-12);
  EXPECT_EQ(prob_trapezoid_integrate(&r, &result), 1);
  EXPECT_EQ(r.overflow, 1);
  // No such substitution.
  r = semi_infinite(exp_minus, 0.0, 1.0, 1.0, 1e-12);
  r.substitution = 4;
  EXPECT_EQ(prob_trapezoid_integrate(&r, &result), 1);
  EXPECT_EQ(result, 42.0);
}

TEST_F(Trapezoid_Test, SignificantTermAtTheIntervalEndFailsOnlyWhenStrict) {
  // Near a = 1e20 the abscissa a + t rounds to a for t below 8192, while the integrand is
  // still about 1 there: the downward scan meets the end with significant terms.
  const double a = 1e20;
  for (int32_t strict : {0, 1}) {
    Function_Integrand slow{[a](double x) { return std::exp(-(x - a) / 1e6); }};
    Trapezoid_Record r = semi_infinite(slow, a, a + 1e6, 1.0, 1e-10);
    r.strict_end = strict;
    double result = -1.0;
    EXPECT_EQ(prob_trapezoid_integrate(&r, &result), strict) << strict;
    EXPECT_EQ(r.end_hit, 1);
    EXPECT_EQ(r.end_abscissa, a);
    if (!strict) {
      // The points that fell on a contribute nothing: about 8,192 of the 1e6 are missing.
      EXPECT_GT(result, 1e6 - 1e4);
      EXPECT_LT(result, 1e6 - 4e3);
    }
  }
}

// The gamma-like integrand t^k e^-t of the scaled mode: it keeps its values relative to e^S
// and raises S to the integer part of its log when that grows past S.
struct Scaled_Integrand {
  double k;
  Trapezoid_Record* record;
  double largest_raise = 0.0;
};

int32_t scaled_power(double t, void* data, double* out) {
  auto& s = *static_cast<Scaled_Integrand*>(data);
  const double v = s.k * std::log(t) - t;
  if (v > s.record->current_scale) {
    const int32_t raised = static_cast<int32_t>(v);
    if (s.record->current_scale > -2147483647) {
      s.largest_raise = std::fmax(s.largest_raise, raised - s.record->current_scale);
    }
    s.record->current_scale = raised;
  }
  *out = std::exp(v - s.record->current_scale);
  return 0;
}

Trapezoid_Record scaled(Scaled_Integrand& s, double start, double h0) {
  Trapezoid_Record r{};
  r.tolerance = 1e-14;
  r.substitution = TRAPEZOID_SEMI_INFINITE;
  r.start_point = start;
  r.initial_step = h0;
  r.convergence_rule = 1;
  r.halving_limit = 30;
  r.scaled = 1;
  r.scale_base = 2.718281828459045;
  r.applied_scale = -2147483647;
  r.current_scale = -2147483647;
  r.integrand = scaled_power;
  r.integrand_data = &s;
  return r;
}

TEST_F(Trapezoid_Test, ScaledModeIntegratesBeyondTheDoubles) {
  // The integral of t^200 e^-t over [0, infinity) is 200!, about 7.9e374. Reference: mpmath
  // loggamma(201) = 863.2319871924054.
  Scaled_Integrand s{200.0, nullptr};
  Trapezoid_Record r = scaled(s, 200.0, 1.0 / std::log(201.0));
  s.record = &r;
  double result = -1.0;
  ASSERT_EQ(prob_trapezoid_integrate(&r, &result), 0);
  EXPECT_NEAR(r.current_scale + std::log(result), 863.2319871924054, 863.0 * 1e-10);
  EXPECT_EQ(r.applied_scale, r.current_scale);
}

TEST_F(Trapezoid_Test, ScaleRaisedBeyondTheExponentRangeZeroesEarlierSums) {
  // From t = 1 in steps of e the log of t^800 e^-t jumps by about 800 at once: what was
  // summed before becomes 0 in the new scale, and the integration goes on to 800!.
  // Reference: mpmath loggamma(801) = 4551.950730698042.
  Scaled_Integrand s{800.0, nullptr};
  Trapezoid_Record r = scaled(s, 1.0, 1.0);
  s.record = &r;
  double result = -1.0;
  ASSERT_EQ(prob_trapezoid_integrate(&r, &result), 0);
  EXPECT_GT(s.largest_raise, 708.3964185);
  EXPECT_NEAR(r.current_scale + std::log(result), 4551.950730698042, 4552.0 * 1e-10);
}

}  // namespace
