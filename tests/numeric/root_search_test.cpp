// Tests of numeric/root_search.h: finds where a monotone probability given by a callback reaches a
// target: brackets the target by geometric steps from a start point, then closes in with ...
#include "numeric/root_search.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "base/text_case.h"
#include "support/base_fixture.h"

namespace {

class Root_Search_Test : public belu_test::Base_Test {};

// A value function from a C++ callable, keeping every point it was asked for.
struct Probe {
  explicit Probe(std::function<double(double)> fn, bool failing = false)
      : value(std::move(fn)), fail(failing) {}
  std::function<double(double)> value;
  std::vector<double> points;
  bool fail;
};

int32_t probe_value(Root_Search_Record* s) {
  auto& probe = *static_cast<Probe*>(s->data);
  if (probe.fail) return 1;
  probe.points.push_back(s->current_point);
  *s->value_slot = probe.value(s->current_point);
  return 0;
}

// The exponential distribution: P = 1 - e^-x, log P, log Q = -x.
double exp_p(double x) {
  return -std::expm1(-x);
}
double exp_log_p(double x) {
  return std::log(exp_p(x));
}
double exp_log_q(double x) {
  return -x;
}

Root_Search_Record search(Probe& probe, int32_t kind, double* slot, double target) {
  Root_Search_Record s{};
  s.value_kind = kind;
  s.interpolation = ROOT_SEARCH_GEOMETRIC;
  s.tolerance = 1e-12;
  s.closeness_tolerance = 1e-13;
  *slot = target;
  s.value_slot = slot;
  s.start_point = 1.0;
  s.step_up = 1.5;
  s.step_down = 1.0 / 1.5;
  s.data = &probe;
  s.value = probe_value;
  return s;
}

TEST_F(Root_Search_Test, FindsTheSamePointForEachKindOfValue) {
  // P(x) = 0.3 at x = -log(0.7).
  const double root = -std::log(0.7);
  struct Case {
    int32_t kind;
    double (*f)(double);
    double target;
  };
  const Case cases[] = {{ROOT_SEARCH_PROBABILITY, exp_p, 0.3},
                        {ROOT_SEARCH_LOG_LOWER, exp_log_p, std::log(0.3)},
                        {ROOT_SEARCH_LOG_UPPER, exp_log_q, std::log(0.7)}};
  for (const Case& c : cases) {
    for (uint8_t bisection : {0, 1}) {
      for (double start : {0.01, 20.0}) {
        Probe probe{c.f};
        double slot = 0.0;
        Root_Search_Record s = search(probe, c.kind, &slot, c.target);
        s.bisection = bisection;
        s.start_point = start;
        ASSERT_EQ(prob_root_search(&s), 0) << c.kind << ", " << start;
        EXPECT_EQ(s.status, 0);
        // The tolerance is raised to 1.05e-8 whatever the caller asks.
        EXPECT_NEAR(s.current_point, root, root * 3e-8) << c.kind << ", " << start;
      }
    }
  }
}

TEST_F(Root_Search_Test, TargetMetAtTheStartEndsAfterOneEvaluation) {
  Probe probe{exp_log_q};
  double slot = 0.0;
  Root_Search_Record s = search(probe, ROOT_SEARCH_LOG_UPPER, &slot, -2.0);
  s.start_point = 2.0;
  ASSERT_EQ(prob_root_search(&s), 0);
  EXPECT_EQ(probe.points, std::vector<double>{2.0});
  EXPECT_EQ(s.current_point, 2.0);
  EXPECT_EQ(s.converged, 1);
}

TEST_F(Root_Search_Test, DecreasingLogUpperTailBracketsDownward) {
  // At 5, log Q = -5 is below the target -2: the root lies below, so the step-down factor.
  Probe probe{exp_log_q};
  double slot = 0.0;
  Root_Search_Record s = search(probe, ROOT_SEARCH_LOG_UPPER, &slot, -2.0);
  s.start_point = 5.0;
  ASSERT_EQ(prob_root_search(&s), 0);
  ASSERT_GE(probe.points.size(), 2u);
  EXPECT_EQ(probe.points[0], 5.0);
  EXPECT_EQ(probe.points[1], 5.0 * s.step_down);
  EXPECT_NEAR(s.current_point, 2.0, 2.0 * 3e-8);
}

TEST_F(Root_Search_Test, InvalidStartsAndRequests) {
  Probe probe{exp_p};
  double slot = 0.0;
  // A start point below the lower bound: no evaluation at all.
  Root_Search_Record s = search(probe, ROOT_SEARCH_PROBABILITY, &slot, 0.3);
  s.lower_bound = 2.0;
  EXPECT_EQ(prob_root_search(&s), 1);
  EXPECT_EQ(s.status, ROOT_SEARCH_INVALID_START);
  EXPECT_TRUE(probe.points.empty());
  // A missing target.
  s = search(probe, ROOT_SEARCH_LOG_UPPER, &slot, base_missing_value());
  EXPECT_EQ(prob_root_search(&s), 1);
  EXPECT_EQ(s.status, ROOT_SEARCH_INVALID_START);
  // No value slot, or a kind of value the search does not know.
  s = search(probe, ROOT_SEARCH_PROBABILITY, &slot, 0.3);
  s.value_slot = nullptr;
  EXPECT_EQ(prob_root_search(&s), 1);
  s = search(probe, 3, &slot, 0.3);
  EXPECT_EQ(prob_root_search(&s), 1);
  EXPECT_EQ(s.status, 1);
  // A failing value callback ends the search without touching the status.
  Probe failing{exp_p, true};
  s = search(failing, ROOT_SEARCH_PROBABILITY, &slot, 0.3);
  s.status = 7;
  EXPECT_EQ(prob_root_search(&s), 1);
  EXPECT_EQ(s.status, 7);
  // A target the values cannot reach: the bracket gives up after 69 steps.
  Probe flat{[](double) { return 0.1; }};
  s = search(flat, ROOT_SEARCH_PROBABILITY, &slot, 0.3);
  EXPECT_EQ(prob_root_search(&s), 1);
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(flat.points.size(), 70u);
}

TEST_F(Root_Search_Test, GeometricStepIsCappedAtEToTheFifth) {
  // Resuming from the bracket [1, 2] of a function whose log-odds barely move there: the
  // secant would jump far beyond, but one step multiplies x by e^5 at most.
  Probe probe{[](double x) { return x < 3 ? 0.5 + 1e-6 * x : 0.9; }};
  double slot = 0.0;
  Root_Search_Record s = search(probe, ROOT_SEARCH_PROBABILITY, &slot, 0.0);
  s.resume = 1;
  s.below_point = 1.0;
  s.above_point = 2.0;
  s.current_value = 0.8;  // the target of a resumed search
  prob_root_search(&s);
  ASSERT_GE(probe.points.size(), 3u);
  EXPECT_EQ(probe.points[0], 1.0);
  EXPECT_EQ(probe.points[1], 2.0);
  EXPECT_NEAR(probe.points[2], std::exp(5.0), 1e-12 * std::exp(5.0));
}

TEST_F(Root_Search_Test, LinearInterpolationFindsANegativeRoot) {
  // The logistic P = 1 / (1 + e^-x) is 0.2 at x = -log 4. Its value at 0 (0.5) lies above
  // the target, so the start point turns negative and the step factors swap.
  Probe probe{[](double x) { return 1.0 / (1.0 + std::exp(-x)); }};
  double slot = 0.0;
  Root_Search_Record s = search(probe, ROOT_SEARCH_PROBABILITY, &slot, 0.2);
  s.interpolation = ROOT_SEARCH_LINEAR;
  s.step_up = 2.0;
  s.step_down = 0.5;
  s.lower_bound = -100.0;  // a negative start must still be admissible
  ASSERT_EQ(prob_root_search(&s), 0);
  EXPECT_EQ(probe.points[0], 0.0);
  EXPECT_EQ(probe.points[1], -1.0);
  EXPECT_EQ(s.step_up, 0.5);
  EXPECT_NEAR(s.current_point, -std::log(4.0), 1e-9);
}

}  // namespace
