// The overbooking limit of one resource and night: the published table of fifteen cases, the
// guards (no capacity, no revenue, no cost of walk, values that are not numbers) and totals
// beyond 32 bits.
#include "decomposition/ovbk_formula.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Checks belu_opt_func_ovbk by changing a few inputs of one base case and comparing both outputs.
// Args carries that base case in its default values, run passes the fields to the function and
// returns what it wrote, and each test sets just the fields it is about. Where the limit is
// finite, the total is the rounded capacity K plus the overbooking: w = 200 gives 113 = 50 + 63.
struct Args {
  double R = 150, A = 0, c = 0.2929, n = 0.2929, K = 50, S = 20, Q = 15, W = 5, w = 0;
  double fc = 0.5, fn = 0.5;
};

struct Result {
  int32_t total;
  int32_t over;
};

Result run(const Args& a) {
  // Values that no test expects, so an output the function fails to write shows up as a mismatch.
  Result r{-12345, -12345};
  EXPECT_EQ(belu_opt_func_ovbk(a.R, a.A, a.c, a.n, a.K, a.S, a.Q, a.W, a.w, a.fc, a.fn, &r.total,
                               &r.over),
            0);
  return r;
}

TEST(Ovbk_Formula, TheFifteenCases) {
  struct Case {
    const char* change;
    Args args;
    int32_t total;
    int32_t over;
  };
  // Applies one change to a fresh copy of the base case, so no case inherits anything from the one
  // before.
  auto with = [](auto&& change) {
    Args a;
    change(a);
    return a;
  };
  // With w = 0 alone both outputs are the largest 32-bit integer, but R = 0 with w = 0 gives 50
  // and 0: the check for revenue comes before the one for a free walk. A = -150 cancels R = 150
  // and ends the same way.
  const Case cases[] = {
      {"w=200", with([](Args& a) { a.w = 200; }), 113, 63},
      {"w=300", with([](Args& a) { a.w = 300; }), 109, 59},
      {"w=300 c=n=0.134", with([](Args& a) { a.w = 300, a.c = a.n = 0.134; }), 72, 22},
      {"w=300 c=n=0.134 fc=fn=1",
       with([](Args& a) { a.w = 300, a.c = a.n = 0.134, a.fc = a.fn = 1; }), 71, 21},
      {"w=300 c=n=0 fc=fn=1", with([](Args& a) { a.w = 300, a.c = a.n = 0, a.fc = a.fn = 1; }), 54,
       4},
      {"w=300 c=n=0 Q=20 W=0 fc=fn=1",
       with([](Args& a) { a.w = 300, a.c = a.n = 0, a.Q = 20, a.W = 0, a.fc = a.fn = 1; }), 50, 0},
      {"w=150 S=40 Q=20 W=10 fc=fn=1",
       with([](Args& a) { a.w = 150, a.S = 40, a.Q = 20, a.W = 10, a.fc = a.fn = 1; }), 140, 90},
      {"K=0 S=0 w=200", with([](Args& a) { a.K = 0, a.S = 0, a.w = 200; }), 0, 0},
      {"R=0 w=0", with([](Args& a) { a.R = 0, a.w = 0; }), 50, 0},
      {"w=0", with([](Args& a) { a.w = 0; }), 2147483647, 2147483647},
      {"c=n=0 K=49.999999999 S=10 Q=8 W=1 w=1e6 fc=fn=1", with([](Args& a) {
         // A capacity a hair below 50 must give a total of 50; cutting off the fraction would give
         // 49.
         a.c = a.n = 0, a.K = 49.999999999, a.S = 10, a.Q = 8, a.W = 1, a.w = 1000000,
         a.fc = a.fn = 1;
       }),
       50, 0},
      {"A=150 w=200", with([](Args& a) { a.A = 150, a.w = 200; }), 116, 66},
      {"A=-150 w=200", with([](Args& a) { a.A = -150, a.w = 200; }), 50, 0},
      {"c=n=0.5 w=200 fc=1 fn=0",
       with([](Args& a) { a.c = a.n = 0.5, a.w = 200, a.fc = 1, a.fn = 0; }), 238, 188},
      {"c=n=0.5 w=200 fc=0 fn=1",
       with([](Args& a) { a.c = a.n = 0.5, a.w = 200, a.fc = 0, a.fn = 1; }), 388, 338},
  };
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.total, c.total) << c.change;
    EXPECT_EQ(r.over, c.over) << c.change;
  }
}

TEST(Ovbk_Formula, NoCapacityOrNoRevenueAllowsNoOverbookingWhateverTheCostOfWalk) {
  // The total is the capacity to sell taken to the nearest integer, halves upward.
  for (double w : {-10.0, 0.0, 200.0}) {
    Args a;
    a.w = w;
    // R and A add up to zero, so there is no revenue to gain. The costs -10 and 0 would mean no
    // limit if this were not checked first.
    a.R = 100;
    a.A = -100;
    a.K = 49.5;
    Result r = run(a);
    EXPECT_EQ(r.over, 0) << w;
    EXPECT_EQ(r.total, 50) << w;

    // Back to the base case, so that the capacity alone is what stops the overbooking here.
    a = Args{};
    a.w = w;
    a.K = -20;  // oversold: nothing left to show up into
    r = run(a);
    EXPECT_EQ(r.over, 0) << w;
    EXPECT_EQ(r.total, -20) << w;
  }
}

TEST(Ovbk_Formula, AFreeWalkMeansNoLimitAndAWalkCostThatIsNotANumberNone) {
  Args a;
  // A negative cost counts as free, just like zero.
  a.w = -0.5;
  Result r = run(a);
  EXPECT_EQ(r.over, OPT_OVBK_UNLIMITED);
  EXPECT_EQ(r.total, OPT_OVBK_UNLIMITED);

  a.w = std::numeric_limits<double>::quiet_NaN();
  r = run(a);
  EXPECT_EQ(r.over, 0);
  EXPECT_EQ(r.total, 50);
}

TEST(Ovbk_Formula, StatisticsThatAreNotNumbersKeepTheCapacity) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    // Both special values come in as parameters, since a lambda that captured them could not be
    // converted to a plain function pointer.
    void (*change)(Args&, double, double);
  };
  const Case cases[] = {
      {"Q", [](Args& a, double v, double) { a.Q = v; }},
      {"W", [](Args& a, double v, double) { a.W = v; }},
      {"c", [](Args& a, double v, double) { a.c = v; }},
      {"R", [](Args& a, double v, double) { a.R = v; }},
      {"R infinite", [](Args& a, double, double i) { a.R = i; }},
      {"fc", [](Args& a, double v, double) { a.fc = v; }},
  };
  for (const Case& c : cases) {
    Args a;
    // With this cost the unchanged base case gives 113 and 63, so results of 50 and 0 must come
    // from the value that was replaced.
    a.w = 200;
    c.change(a, nan, inf);
    const Result r = run(a);
    EXPECT_EQ(r.over, 0) << c.name;
    EXPECT_EQ(r.total, 50) << c.name;
  }
}

TEST(Ovbk_Formula, TotalsBeyondThirtyTwoBitsStopAtTheLargestInteger) {
  // Every booking cancels: the show rate is the floor 1e-6 and the break-even point lies far
  // beyond the 32-bit range.
  Args a;
  a.c = 1;
  a.n = 0;
  a.K = 5000;
  a.S = 0;
  a.Q = 0;
  a.W = 0;
  a.w = 100;
  const Result r = run(a);
  EXPECT_EQ(r.total, 2147483647);
  // Given as a lower bound, while the total must be exactly the largest integer; taking the
  // capacity of 5000 from that total would leave 2147478647.
  EXPECT_GT(r.over, 2000000000);
}

}  // namespace
