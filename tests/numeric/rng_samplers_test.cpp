// The samplers' draw counts, closed forms on chosen uniform numbers, parameter checks, array
// forms and set-up caches. Their distributions are tested in rng_distribution_test.cpp.
#include "numeric/rng_samplers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "numeric/rng_support.h"

namespace {

using belu_test::Test_Rng;
using Draw = std::function<double(Rng_State*)>;

// The missing value is a NaN with one fixed bit pattern. A comparison with == would be false for
// it, and isnan would accept other NaNs too, so the 64 bits are compared instead.
bool is_missing(double x) {
  return std::bit_cast<uint64_t>(x) == 0xFFFFD10000000000ull;
}

class Rng_Sampler_Test : public belu_test::Rng_Test {};

constexpr int kEven = -2;  // a positive even number of draws

struct Count_Case {
  const char* what;
  Draw draw;
  int draws;        // or kEven
  double expected;  // NaN: any value; the missing value: missing
};

const double kAny = std::nan("");
const double kMissing = std::bit_cast<double>(0xFFFFD10000000000ull);

// Each row runs on a fresh state for three seeds, through the counting source that make_rng
// installs. A rejected parameter must give the missing value without using up a uniform number, so
// that the stream stays where it was for the next sampler.
TEST_F(Rng_Sampler_Test, DrawCountsAndParameterChecks) {
  static const double kTable[] = {0.2, 0.3};
  // Some counts are worth knowing before a sampler is changed. Bernoulli with p 0 or 1, Poisson
  // with mean 0 and binomial with n 0 have a certain result and still draw once. Hypergeometric
  // draws 10 times when all 10 items are taken, and finds all 3 marked ones. Poisson with mean
  // 20.5 draws twice, once for 20 and once for 0.5. Chi-square with nu 2 is twice a gamma of shape
  // 1 and so needs just the one draw of an exponential.
  const Count_Case cases[] = {
      {"uniform", [](Rng_State* s) { return rng_uniform(s); }, 1, kAny},
      {"exponential", [](Rng_State* s) { return rng_exponential(s); }, 1, kAny},
      {"bernoulli p 1.5", [](Rng_State* s) { return rng_bernoulli(s, 1.5); }, 0, kMissing},
      {"bernoulli p -0.1", [](Rng_State* s) { return rng_bernoulli(s, -0.1); }, 0, kMissing},
      {"bernoulli p 1", [](Rng_State* s) { return rng_bernoulli(s, 1.0); }, 1, 1.0},
      {"bernoulli p 0", [](Rng_State* s) { return rng_bernoulli(s, 0.0); }, 1, 0.0},
      {"cauchy", [](Rng_State* s) { return rng_cauchy(s); }, kEven, kAny},
      {"triangular c 1.5", [](Rng_State* s) { return rng_triangular(s, 1.5); }, 0, kMissing},
      {"triangular c 0.3", [](Rng_State* s) { return rng_triangular(s, 0.3); }, 1, kAny},
      {"weibull a 0", [](Rng_State* s) { return rng_weibull(s, 0.0, 1.0); }, 0, kMissing},
      {"weibull b -1", [](Rng_State* s) { return rng_weibull(s, 1.0, -1.0); }, 0, kMissing},
      {"weibull", [](Rng_State* s) { return rng_weibull(s, 2.0, 1.0); }, 1, kAny},
      {"table k 0", [](Rng_State* s) { return rng_table(s, 0, nullptr); }, 1, 1.0},
      {"table k -3", [](Rng_State* s) { return rng_table(s, -3, nullptr); }, 1, 1.0},
      {"table", [](Rng_State* s) { return rng_table(s, 2, kTable); }, 1, kAny},
      {"geometric p 1", [](Rng_State* s) { return rng_geometric(s, 1.0); }, 0, 1.0},
      {"geometric p 0.0005", [](Rng_State* s) { return rng_geometric(s, 0.0005); }, 1, kAny},
      {"hypergeometric all drawn", [](Rng_State* s) { return rng_hypergeometric(s, 10, 3, 10); },
       10, 3.0},
      {"hypergeometric none drawn", [](Rng_State* s) { return rng_hypergeometric(s, 10, 3, 0); }, 0,
       0.0},
      {"hypergeometric K > N", [](Rng_State* s) { return rng_hypergeometric(s, 10, 11, 5); }, 0,
       kMissing},
      {"hypergeometric n > N", [](Rng_State* s) { return rng_hypergeometric(s, 10, 3, 11); }, 0,
       kMissing},
      {"hypergeometric N 0", [](Rng_State* s) { return rng_hypergeometric(s, 0, 0, 0); }, 0,
       kMissing},
      {"normal", [](Rng_State* s) { return rng_normal(s); }, kEven, kAny},
      {"lognormal", [](Rng_State* s) { return rng_lognormal(s); }, kEven, kAny},
      {"gamma a 1", [](Rng_State* s) { return rng_gamma(s, 1.0); }, 1, kAny},
      {"erlang k 1", [](Rng_State* s) { return rng_erlang(s, 1); }, 1, kAny},
      {"erlang k 0", [](Rng_State* s) { return rng_erlang(s, 0); }, 0, 0.0},
      {"erlang k -2", [](Rng_State* s) { return rng_erlang(s, -2); }, 0, 0.0},
      {"chi-square nu 2", [](Rng_State* s) { return rng_chi_square(s, 2.0); }, 1, kAny},
      {"chi-square nu 0", [](Rng_State* s) { return rng_chi_square(s, 0.0); }, 0, kMissing},
      {"t nu 0.05", [](Rng_State* s) { return rng_t(s, 0.05); }, 0, kMissing},
      {"poisson mean 0", [](Rng_State* s) { return rng_poisson(s, 0.0); }, 1, 0.0},
      {"poisson mean 3.5", [](Rng_State* s) { return rng_poisson(s, 3.5); }, 1, kAny},
      {"poisson mean 3", [](Rng_State* s) { return rng_poisson(s, 3.0); }, 1, kAny},
      {"poisson mean 20", [](Rng_State* s) { return rng_poisson(s, 20.0); }, 1, kAny},
      {"poisson mean 20.5", [](Rng_State* s) { return rng_poisson(s, 20.5); }, 2, kAny},
      {"poisson mean 85", [](Rng_State* s) { return rng_poisson(s, 85.0); }, 2, kAny},
      {"negative binomial p 1", [](Rng_State* s) { return rng_negative_binomial(s, 1.0, 3.0); }, 0,
       0.0},
      {"negative binomial p 0", [](Rng_State* s) { return rng_negative_binomial(s, 0.0, 3.0); }, 0,
       kMissing},
      {"negative binomial p 1.1", [](Rng_State* s) { return rng_negative_binomial(s, 1.1, 3.0); },
       0, kMissing},
      {"negative binomial r 0", [](Rng_State* s) { return rng_negative_binomial(s, 0.5, 0.0); }, 0,
       kMissing},
      {"beta 1 1", [](Rng_State* s) { return rng_beta(s, 1.0, 1.0); }, 1, kAny},
      {"beta 2 1", [](Rng_State* s) { return rng_beta(s, 2.0, 1.0); }, 1, kAny},
      {"beta 1 2", [](Rng_State* s) { return rng_beta(s, 1.0, 2.0); }, 1, kAny},
      {"beta a 0", [](Rng_State* s) { return rng_beta(s, 0.0, 1.0); }, 0, kMissing},
      {"beta b -1", [](Rng_State* s) { return rng_beta(s, 1.0, -1.0); }, 0, kMissing},
      {"f d1 0", [](Rng_State* s) { return rng_f(s, 0.0, 3.0); }, 0, kMissing},
      {"f d2 -1", [](Rng_State* s) { return rng_f(s, 3.0, -1.0); }, 0, kMissing},
      {"binomial n 0", [](Rng_State* s) { return rng_binomial(s, 0, 0.4); }, 1, 0.0},
      {"binomial 10 0.7", [](Rng_State* s) { return rng_binomial(s, 10, 0.7); }, 1, kAny},
      {"binomial 301 0.01", [](Rng_State* s) { return rng_binomial(s, 301, 0.01); }, 1, kAny},
      {"binomial 1000 0.5", [](Rng_State* s) { return rng_binomial(s, 1000, 0.5); }, kEven, kAny},
  };
  for (const Count_Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int32_t seed : {123, 98765, 5}) {
      Test_Rng t;
      make_rng(&t, seed);
      const double x = c.draw(&t.state);
      if (c.draws == kEven) {
        // The polar method, for one, uses uniform numbers in pairs and follows a rejected pair
        // with another. So 2, 4 or 6 draws are all accepted, while 0 or an odd number is not.
        EXPECT_GE(t.draws, 2);
        EXPECT_EQ(t.draws % 2, 0);
      } else {
        EXPECT_EQ(t.draws, c.draws);
      }
      // The missing value is a NaN as well, so this check has to come before isnan. In the other
      // order a row that expects missing would pass with any result.
      if (is_missing(c.expected)) {
        EXPECT_TRUE(is_missing(x)) << x;
      } else if (!std::isnan(c.expected)) {
        EXPECT_EQ(x, c.expected);
      }
    }
  }
}

// The normal, lognormal and t samplers share the deviate the polar method keeps back.
TEST_F(Rng_Sampler_Test, SecondNormalDeviateIsKeptForTheNextNormalDraw) {
  Test_Rng t;
  // The first pair lies outside the unit circle and is rejected.
  const std::vector<double> script = {0.99, 0.99, 0.8, 0.6};
  make_rng(&t, 123, &script);
  // The polar method maps a uniform u to 2u - 1. The pair 0.99, 0.99 gives 0.98 twice, and 2 *
  // 0.98 * 0.98 = 1.92 is above 1, so it is rejected. The pair 0.8, 0.6 gives 0.6 and 0.2, with s
  // = 0.36 + 0.04 = 0.4. The factor f is then about 2.14, and the two deviates are about 1.284 and
  // 0.428.
  const double f = std::sqrt(-2.0 * std::log(0.4) / 0.4);  // w = (0.6, 0.2), s = 0.4
  EXPECT_NEAR(rng_normal(&t.state), 0.6 * f, 1e-15);
  EXPECT_EQ(t.draws, 4);
  EXPECT_NEAR(rng_normal(&t.state), 0.2 * f, 1e-15);
  EXPECT_EQ(t.draws, 4);

  // After an odd array the kept deviate goes to the next lognormal or t draw.
  Test_Rng a, b;
  make_rng(&a, 31);
  make_rng(&b, 31);
  double out[3];
  a.state.out = out;
  a.state.count = 3;
  ASSERT_EQ(rng_normal_array(&a.state), 0);
  // Four scalar draws match the three array values and then the deviate that the array call left
  // in a. z[3] is therefore what a still holds.
  double z[4];
  for (double& v : z) v = rng_normal(&b.state);
  EXPECT_EQ(std::memcmp(out, z, sizeof out), 0);
  EXPECT_EQ(a.draws, b.draws);
  // b has already taken its fourth deviate, so a reaches the same point only if its lognormal draw
  // uses the kept one. The equal counts below show that no new uniform number was drawn for it.
  EXPECT_NEAR(rng_lognormal(&a.state), std::exp(z[3]), 1e-14 * std::exp(z[3]));
  EXPECT_EQ(a.draws, b.draws);
  // t takes the kept deviate first, then a gamma draw with shape nu / 2.
  rng_normal_array(&a.state);
  // Neither state holds a deviate at this point, so three array values again take two accepted
  // pairs and leave one deviate behind in a. b steps over the same three values and then reads the
  // fourth into kept.
  for (int i = 0; i < 3; ++i) rng_normal(&b.state);
  const double kept = rng_normal(&b.state);
  // The counts are taken here so that the differences cover just the t draw in a and the gamma
  // draw in b. Equal differences mean that t drew nothing for its normal part.
  const int64_t a_before = a.draws;
  const int64_t b_before = b.draws;
  const double t5 = rng_t(&a.state, 5.0);
  const double g = rng_gamma(&b.state, 2.5);
  EXPECT_EQ(a.draws - a_before, b.draws - b_before);
  // t is z / sqrt(chi2 / nu), and a chi-square value with nu degrees is twice a gamma value of
  // shape nu / 2. With nu = 5 that is shape 2.5 and the divisor sqrt(2g / 5).
  EXPECT_NEAR(t5, kept / std::sqrt(2.0 * g / 5.0), 1e-12 * std::fabs(t5));
}

// Values that the closed forms give for chosen uniform numbers.
TEST_F(Rng_Sampler_Test, ClosedFormsOnChosenUniforms) {
  // Two probabilities describe three outcomes. Their running sums are 0.2 and 0.5, so 0.2 still
  // gives 1, 0.49 gives 2, and 0.51 lies past the table and gives 3.
  static const double kTable[] = {0.2, 0.3};
  struct Case {
    const char* what;
    std::vector<double> uniforms;
    Draw draw;
    double expected;
  };
  // How some of the values come about. Weibull: 3 * sqrt(-ln u) with u = exp(-4) is 3 * 2 = 6.
  // Triangular with c 0: 1 - sqrt(1 - 0.36) = 0.2; above c = 0.5: 1 - sqrt(0.25 * 0.5). Geometric
  // with p 0.5 takes 0.7 and 0.6 as failures and 0.4 as the success on trial 3, while a small p
  // needs one draw and the closed form, here 1386. Poisson 20.5 adds 25 for 0.85 and 1 for 0.7,
  // which lies above 0.6065.
  const Case cases[] = {
      {"exponential", {0.25}, [](Rng_State* s) { return rng_exponential(s); }, std::log(4.0)},
      {"gamma a 1", {0.25}, [](Rng_State* s) { return rng_gamma(s, 1.0); }, std::log(4.0)},
      {"erlang k 1", {0.25}, [](Rng_State* s) { return rng_erlang(s, 1); }, std::log(4.0)},
      {"chi-square nu 2",
       {0.25},
       [](Rng_State* s) { return rng_chi_square(s, 2.0); },
       2.0 * std::log(4.0)},
      {"weibull", {std::exp(-4.0)}, [](Rng_State* s) { return rng_weibull(s, 2.0, 3.0); }, 6.0},
      {"triangular c 0", {0.36}, [](Rng_State* s) { return rng_triangular(s, 0.0); }, 0.2},
      {"triangular c 1", {0.36}, [](Rng_State* s) { return rng_triangular(s, 1.0); }, 0.6},
      {"triangular above c",
       {0.75},
       [](Rng_State* s) { return rng_triangular(s, 0.5); },
       1.0 - std::sqrt(0.125)},
      {"bernoulli at p", {0.3}, [](Rng_State* s) { return rng_bernoulli(s, 0.3); }, 1.0},
      {"bernoulli above p", {0.31}, [](Rng_State* s) { return rng_bernoulli(s, 0.3); }, 0.0},
      {"table first", {0.2}, [](Rng_State* s) { return rng_table(s, 2, kTable); }, 1.0},
      {"table second", {0.49}, [](Rng_State* s) { return rng_table(s, 2, kTable); }, 2.0},
      {"table rest", {0.51}, [](Rng_State* s) { return rng_table(s, 2, kTable); }, 3.0},
      {"geometric counts trials",
       {0.7, 0.6, 0.4},
       [](Rng_State* s) { return rng_geometric(s, 0.5); },
       3.0},
      {"geometric small p",
       {0.5},
       [](Rng_State* s) { return rng_geometric(s, 0.0005); },
       std::ceil(std::log(0.5) / std::log1p(-0.0005))},
      {"beta 1 1", {0.3}, [](Rng_State* s) { return rng_beta(s, 1.0, 1.0); }, 0.3},
      {"beta 2 1", {0.3}, [](Rng_State* s) { return rng_beta(s, 2.0, 1.0); }, std::sqrt(0.3)},
      {"beta 1 2", {0.3}, [](Rng_State* s) { return rng_beta(s, 1.0, 2.0); }, 1.0 - std::sqrt(0.3)},
      // F(2, 2) is the odds of a uniform number.
      {"f 2 2", {0.2}, [](Rng_State* s) { return rng_f(s, 2.0, 2.0); }, 0.25},
      // Poisson quantiles: P(X <= 2) = 0.3208 and P(X <= 3) = 0.5366 for mean 3.5.
      {"poisson 3.5", {0.5}, [](Rng_State* s) { return rng_poisson(s, 3.5); }, 3.0},
      {"poisson 3.5 low", {0.03}, [](Rng_State* s) { return rng_poisson(s, 3.5); }, 0.0},
      // Mean 20 searches from 20: P(X <= 19) = 0.4703, P(X <= 20) = 0.5591, P(X <= 16) =
      // 0.2211, P(X <= 17) = 0.2970, P(X <= 25) = 0.8878, P(X <= 24) = 0.8432.
      {"poisson 20 at the mode", {0.5}, [](Rng_State* s) { return rng_poisson(s, 20.0); }, 20.0},
      {"poisson 20 downwards", {0.25}, [](Rng_State* s) { return rng_poisson(s, 20.0); }, 17.0},
      {"poisson 20 upwards", {0.85}, [](Rng_State* s) { return rng_poisson(s, 20.0); }, 25.0},
      {"poisson 20 at 0", {1e-12}, [](Rng_State* s) { return rng_poisson(s, 20.0); }, 0.0},
      // Mean 20.5 is 20 plus an inversion for mean 0.5 (P(X = 0) = 0.6065).
      {"poisson 20.5", {0.85, 0.7}, [](Rng_State* s) { return rng_poisson(s, 20.5); }, 26.0},
      // Binomial quantiles: (10, 0.7) inverts on 0.3 and returns 10 less the count;
      // P(Y <= 2) = 0.3828 and P(Y <= 3) = 0.6496 for Y binomial (10, 0.3).
      {"binomial 10 0.7", {0.5}, [](Rng_State* s) { return rng_binomial(s, 10, 0.7); }, 7.0},
      {"binomial 10 0.3", {0.5}, [](Rng_State* s) { return rng_binomial(s, 10, 0.3); }, 3.0},
      {"binomial 10 1", {0.5}, [](Rng_State* s) { return rng_binomial(s, 10, 1.0); }, 10.0},
      {"binomial 10 0", {0.999}, [](Rng_State* s) { return rng_binomial(s, 10, 0.0); }, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Test_Rng t;
    make_rng(&t, 1, &c.uniforms);
    // With no source behind the script, a sampler that draws once too often fails the test instead
    // of going on with generated numbers. The count below catches numbers left over.
    t.inner = nullptr;
    // The tolerance is 1e-14 up to an expected value of 1 and relative above it, so the geometric
    // value of 1386 is allowed about 1.4e-11.
    EXPECT_NEAR(c.draw(&t.state), c.expected, 1e-14 * std::fmax(1.0, std::fabs(c.expected)));
    EXPECT_EQ(t.draws, static_cast<int64_t>(c.uniforms.size()));
  }
}

// Poisson with a mean of 85 or more: the floor of a shifted normal value, never negative.
TEST_F(Rng_Sampler_Test, LargePoissonMeanTakesTheNormalApproximation) {
  Test_Rng t;
  // U2 = 0.5 turns the normal value to -sqrt(-2 mean ln U1).
  const std::vector<double> script = {std::exp(-100.0), 0.5, std::exp(-0.5), 0.0};
  make_rng(&t, 1, &script);
  t.inner = nullptr;
  // ln U1 is -100, so the normal term has the size sqrt(2 * 100 * 100) = 141.4, and U2 = 0.5 makes
  // it negative. The sum is about -40.9, whose floor would be -41; a count cannot be negative, so
  // the result is 0.
  EXPECT_EQ(rng_poisson(&t.state, 100.0), 0.0);                // 100.5 - 141.4
  // ln U1 = -0.5 gives sqrt(2 * 100 * 0.5) = 10, and U2 = 0 leaves it positive. 110.5 is half-way
  // between two integers, so small rounding errors on the way cannot move the floor from 110.
  EXPECT_EQ(rng_poisson(&t.state, 100.0), std::floor(110.5));  // 100.5 + 10
}

// The array forms give what as many scalar calls give, for every slot of the tables.
TEST_F(Rng_Sampler_Test, ArrayFormsRepeatTheScalarForms) {
  static const double kTable[] = {0.1, 0.25, 0.3};
  struct Slot_Case {
    int slot;
    std::function<double(Rng_State*)> scalar;
    std::function<int32_t(Rng_State*, Rng_Sampler)> array;  // through the table's entry
  };
  // The tables hold their functions under the one pointer type Rng_Sampler. Calling through a
  // pointer of the wrong type is undefined behaviour, so the helpers cast back to the array
  // function's own signature before the call.
  auto none = [](Rng_State* s, Rng_Sampler f) {
    return reinterpret_cast<int32_t (*)(Rng_State*)>(f)(s);
  };
  // a is captured by value because the returned lambda runs in the loop below, when this call's
  // parameter is long gone.
  auto one = [](double a) {
    return [a](Rng_State* s, Rng_Sampler f) {
      return reinterpret_cast<int32_t (*)(Rng_State*, double)>(f)(s, a);
    };
  };
  auto two = [](double a, double b) {
    return [a, b](Rng_State* s, Rng_Sampler f) {
      return reinterpret_cast<int32_t (*)(Rng_State*, double, double)>(f)(s, a, b);
    };
  };
  const Slot_Case cases[] = {
      {RNG_SLOT_BERNOULLI, [](Rng_State* s) { return rng_bernoulli(s, 0.4); }, one(0.4)},
      {RNG_SLOT_BETA, [](Rng_State* s) { return rng_beta(s, 0.5, 3.0); }, two(0.5, 3.0)},
      {RNG_SLOT_BINOMIAL, [](Rng_State* s) { return rng_binomial(s, 40, 0.3); },
       [](Rng_State* s, Rng_Sampler f) {
         return reinterpret_cast<int32_t (*)(Rng_State*, int32_t, double)>(f)(s, 40, 0.3);
       }},
      {RNG_SLOT_CAUCHY, [](Rng_State* s) { return rng_cauchy(s); }, none},
      {RNG_SLOT_CHI_SQUARE, [](Rng_State* s) { return rng_chi_square(s, 3.0); }, one(3.0)},
      {RNG_SLOT_ERLANG, [](Rng_State* s) { return rng_erlang(s, 4); },
       [](Rng_State* s, Rng_Sampler f) {
         return reinterpret_cast<int32_t (*)(Rng_State*, int32_t)>(f)(s, 4);
       }},
      {RNG_SLOT_EXPONENTIAL, [](Rng_State* s) { return rng_exponential(s); }, none},
      {RNG_SLOT_F, [](Rng_State* s) { return rng_f(s, 3.0, 7.0); }, two(3.0, 7.0)},
      {RNG_SLOT_GAMMA, [](Rng_State* s) { return rng_gamma(s, 0.7); }, one(0.7)},
      {RNG_SLOT_GEOMETRIC, [](Rng_State* s) { return rng_geometric(s, 0.2); }, one(0.2)},
      {RNG_SLOT_HYPERGEOMETRIC, [](Rng_State* s) { return rng_hypergeometric(s, 30, 12, 9); },
       [](Rng_State* s, Rng_Sampler f) {
         return reinterpret_cast<int32_t (*)(Rng_State*, int32_t, int32_t, int32_t)>(f)(s, 30, 12,
                                                                                        9);
       }},
      {RNG_SLOT_LOGNORMAL, [](Rng_State* s) { return rng_lognormal(s); }, none},
      {RNG_SLOT_NEGATIVE_BINOMIAL, [](Rng_State* s) { return rng_negative_binomial(s, 0.4, 2.5); },
       two(0.4, 2.5)},
      {RNG_SLOT_NORMAL, [](Rng_State* s) { return rng_normal(s); }, none},
      {RNG_SLOT_POISSON, [](Rng_State* s) { return rng_poisson(s, 12.5); }, one(12.5)},
      {RNG_SLOT_TABLE, [](Rng_State* s) { return rng_table(s, 3, kTable); },
       [](Rng_State* s, Rng_Sampler f) {
         return reinterpret_cast<int32_t (*)(Rng_State*, int32_t, const double*)>(f)(s, 3, kTable);
       }},
      {RNG_SLOT_T, [](Rng_State* s) { return rng_t(s, 4.0); }, one(4.0)},
      {RNG_SLOT_TRIANGULAR, [](Rng_State* s) { return rng_triangular(s, 0.3); }, one(0.3)},
      {RNG_SLOT_UNIFORM, [](Rng_State* s) { return rng_uniform(s); }, none},
      {RNG_SLOT_WEIBULL, [](Rng_State* s) { return rng_weibull(s, 1.5, 2.0); }, two(1.5, 2.0)},
  };
  for (const Slot_Case& c : cases) {
    SCOPED_TRACE(c.slot);
    Test_Rng a, b;
    make_rng(&a, 4242);
    make_rng(&b, 4242);
    double out[7];
    a.state.out = out;
    a.state.count = 7;
    EXPECT_EQ(c.array(&a.state, a.state.sampler_array[c.slot]), 0);
    double expected[7];
    for (double& v : expected) v = c.scalar(&b.state);
    EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
    EXPECT_EQ(a.draws, b.draws);
    // Nothing to write: nothing drawn.
    const int64_t drawn = a.draws;
    // The count of 0 is tried with a valid pointer, and then the null pointer with a valid count,
    // so each condition is seen to stop the call by itself.
    a.state.count = 0;
    EXPECT_EQ(c.array(&a.state, a.state.sampler_array[c.slot]), 1);
    a.state.count = 7;
    a.state.out = nullptr;
    EXPECT_EQ(c.array(&a.state, a.state.sampler_array[c.slot]), 1);
    EXPECT_EQ(a.draws, drawn);
  }
  // Invalid parameters fill the array with missing values.
  Test_Rng t;
  make_rng(&t, 1);
  // The array starts as zeros, so a missing value found in it afterwards was written by the call.
  double out[5] = {};
  t.state.out = out;
  t.state.count = 5;
  // The call still returns 0: bad parameters are reported through the values, not through the
  // return code.
  EXPECT_EQ(rng_weibull_array(&t.state, 0.0, 1.0), 0);
  for (double v : out) EXPECT_TRUE(is_missing(v));
  EXPECT_EQ(t.draws, 0);
}

// A variate depends only on its parameters and the uniform numbers it draws, never on what a
// set-up cache held before: each draw of an alternating stream is replayed on a fresh state.
TEST_F(Rng_Sampler_Test, CachesNeverLeakBetweenParameters) {
  struct Case {
    const char* what;
    std::vector<Draw> draws;  // taken in turn
  };
  // The rows put side by side parameters that a cache keyed too loosely would confuse. Beta (2, 3)
  // and (3, 2) hold the same numbers in another order, and binomial (10, 0.7) inverts on 0.3 just
  // as (10, 0.3) does but returns 10 less the count. Chi-square with nu 5 is twice a gamma of
  // shape 2.5, a shape that also occurs on its own in that row.
  const Case cases[] = {
      {"gamma shapes",
       {[](Rng_State* s) { return rng_gamma(s, 0.5); },
        [](Rng_State* s) { return rng_gamma(s, 2.5); },
        [](Rng_State* s) { return rng_erlang(s, 3); },
        [](Rng_State* s) { return rng_chi_square(s, 5.0); }}},
      {"beta orders",
       {[](Rng_State* s) { return rng_beta(s, 2.0, 3.0); },
        [](Rng_State* s) { return rng_beta(s, 3.0, 2.0); },
        [](Rng_State* s) { return rng_f(s, 4.0, 6.0); },
        [](Rng_State* s) { return rng_beta(s, 0.5, 3.0); },
        [](Rng_State* s) { return rng_beta(s, 3.0, 0.5); },
        [](Rng_State* s) { return rng_beta(s, 0.4, 0.6); },
        [](Rng_State* s) { return rng_beta(s, 0.6, 0.4); },
        [](Rng_State* s) { return rng_beta(s, 2.0, 1.0); },
        [](Rng_State* s) { return rng_beta(s, 1.0, 2.0); }}},
      {"poisson means",
       {[](Rng_State* s) { return rng_poisson(s, 20.5); },
        [](Rng_State* s) { return rng_poisson(s, 3.5); },
        [](Rng_State* s) { return rng_poisson(s, 90.0); },
        [](Rng_State* s) { return rng_negative_binomial(s, 0.5, 3.0); }}},
      {"binomial pairs",
       {[](Rng_State* s) { return rng_binomial(s, 10, 0.7); },
        [](Rng_State* s) { return rng_binomial(s, 10, 0.3); },
        [](Rng_State* s) { return rng_binomial(s, 1000, 0.5); },
        [](Rng_State* s) { return rng_binomial(s, 301, 0.01); }}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Test_Rng a;
    make_rng(&a, 777);
    std::vector<double> log;
    // Set after make_rng, which would clear it. From here on the numbers handed out to a are
    // recorded, so the part that one draw used can be cut out afterwards.
    a.log = &log;
    for (int round = 0; round < 60; ++round) {
      const Draw& draw = c.draws[round % c.draws.size()];
      const size_t first = log.size();
      const double x = draw(&a.state);
      // fresh reads its script through a pointer, so the numbers are copied into a vector that
      // lives until the end of the round and does not move when log grows.
      const std::vector<double> used(log.begin() + static_cast<std::ptrdiff_t>(first), log.end());
      Test_Rng fresh;
      make_rng(&fresh, 1, &used);
      fresh.inner = nullptr;
      const double y = draw(&fresh.state);
      // x comes from a state with used caches, y from a newly initialised one. Equal bits are
      // asked for, since the same arithmetic on the same numbers leaves no room for rounding. A
      // normal deviate kept in a from an earlier round would show up here as well, because fresh
      // has none.
      ASSERT_EQ(std::bit_cast<uint64_t>(x), std::bit_cast<uint64_t>(y))
          << round << ": " << x << " vs " << y;
      ASSERT_EQ(fresh.draws, static_cast<int64_t>(used.size())) << round;
    }
  }
}

// The engine's slots are reached through the tables with the functions' own types.
TEST_F(Rng_Sampler_Test, TablesReachTheSamplersBySlot) {
  Test_Rng a, b;
  make_rng(&a, 9);
  make_rng(&b, 9);
  // decltype takes the signature from the declaration, so this cast follows the function if its
  // parameters change.
  auto gamma = reinterpret_cast<decltype(&rng_gamma)>(a.state.sampler[RNG_SLOT_GAMMA]);
  auto normal = reinterpret_cast<decltype(&rng_normal)>(a.state.sampler[RNG_SLOT_NORMAL]);
  auto uniform = reinterpret_cast<decltype(&rng_uniform)>(a.state.sampler[RNG_SLOT_UNIFORM]);
  EXPECT_EQ(gamma(&a.state, 3.5), rng_gamma(&b.state, 3.5));
  EXPECT_EQ(normal(&a.state), rng_normal(&b.state));
  EXPECT_EQ(uniform(&a.state), rng_uniform(&b.state));
}

}  // namespace
