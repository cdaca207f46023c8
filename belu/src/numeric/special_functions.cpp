// The bottom layer of the probability code: log-gamma and its Stirling correction, log-beta, the
// log binomial coefficient, log(1 + x) and e^x - 1 for small x, and the binomial probability.
#include "numeric/special_functions.h"

#include <cmath>
#include <cstdint>

#include "base/checked_math.h"

namespace {

constexpr double kSmallestNormal = 2.225073858507202e-308;
constexpr double kUnitRoundoff = 1.110223024625157e-16;
// log Gamma(1.5), the whole answer for half-integers once reduced into [1, 2].
constexpr double kLogGammaOneAndHalf = -0.12078223763524522;

// Rational approximations of log Gamma(1 + t) / t on [0, 0.5) and log Gamma(2 + t) / t on
// [-0.5, 0], coefficients from t^0 up.
constexpr double kN1[] = {-0.5772156649015329, -0.8017986934675778, 0.2079812846119617,
                          0.7494577256954738,  0.36252537533106266, 0.05692342633165193,
                          0.002126546376940967};
constexpr double kD1[] = {1.0,
                          2.8139668163177345,
                          2.9550965510668346,
                          1.4276752135116328,
                          0.31469269123782706,
                          0.026724016735058816,
                          0.0005124543681927987};
constexpr double kN2[] = {0.42278433509846713,  0.9712118746069075,  0.8058203645027399,
                          0.3098673634213962,   0.05678875296955259, 0.004410493669232917,
                          9.627912858833401e-05};
constexpr double kD2[] = {1.0,
                          1.5344580849517535,
                          0.8949255863507323,
                          0.24611091348667924,
                          0.03194668377437606,
                          0.0016767266689027731,
                          2.1326962979603636e-05};

}  // namespace

int32_t prob_trunc_int32(double x) {
  // Anything outside (-2^31 - 1, 2^31) is the processor's "integer indefinite".
  if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(x);
}

extern "C" {

double prob_stirling_correction(double x) {
  const double r = 1.0 / x;
  const double r2 = r * r;
  return r * (0.08333333333333333 +
              r2 * (-0.002777777777777778 +
                    r2 * (0.0007936507936507937 +
                          r2 * (-0.0005952380952380953 +
                                r2 * (0.0008417508417508417 + r2 * -0.0019175269175269176)))));
}

double prob_lgamma(double x) {
  if (x <= kSmallestNormal) return -99.0;
  if (std::fabs(x - 1.0) < kUnitRoundoff || std::fabs(x - 2.0) < kUnitRoundoff) return 0.0;
  if (x >= 15.0) {
    return PROB_LOG_SQRT_2PI - x + (x - 0.5) * std::log(x) + prob_stirling_correction(x);
  }
  // Gamma(x) = f * Gamma(y) with y in [1, 2].
  double f = 1.0;
  double y = x;
  while (y < 1.0) {
    f /= y;
    y += 1.0;
  }
  while (y > 2.0) {
    y -= 1.0;
    f *= y;
  }
  if (std::fabs(x - 0.5 - prob_trunc_int32(x)) < kUnitRoundoff) {
    return std::log(f) + kLogGammaOneAndHalf;
  }
  if (y < 1.5) {
    const double t = y - 1.0;
    return std::log(f) + t * prob_polynomial(kN1, t) / prob_polynomial(kD1, t);
  }
  const double t = y - 2.0;
  return std::log(f) + t * prob_polynomial(kN2, t) / prob_polynomial(kD2, t);
}

double prob_log_beta(double a, double b) {
  if (a <= 0.0 || b <= 0.0) return 99.0;
  const double hi = a >= b ? a : b;
  const double lo = a >= b ? b : a;
  if (hi < 15.0) return prob_lgamma(hi) + prob_lgamma(lo) - prob_lgamma(lo + hi);
  // The two Stirling expansions subtracted analytically, so no large terms cancel.
  return (hi - 0.5 + lo) * prob_log1p(-lo / (hi + lo)) + lo - lo * std::log(hi) + prob_lgamma(lo) +
         prob_stirling_correction(hi) - prob_stirling_correction(hi + lo);
}

int32_t prob_log_binomial_coef(int32_t n, int32_t k, double* out) {
  // A negative n fails whatever k is; testing it first keeps n - k inside the 32-bit range.
  if (n < 0) return 1;
  if (k > n / 2) k = n - k;
  if (k < 0) return 1;
  if (n >= 2 && k != 0) {
    // n over k = 1 / (k B(k, n - k + 1))
    *out = -(std::log(static_cast<double>(k)) +
             prob_log_beta(static_cast<double>(k), static_cast<double>(n - k) + 1.0));
  } else {
    *out = 0.0;
  }
  return 0;
}

double prob_log1p(double x) {
  if (std::fabs(x) <= 0.03125) {
    const double t = x / (1.0 + 0.5 * x);
    const double t2 = t * t;
    return t + t2 * t * (0.08333333333333427 - 0.0023812878804825234 * t2) /
                   (1.0 - 0.178575454351365 * t2);
  }
  return std::log(1.0 + x);
}

double prob_expm1(double x) {
  if (std::fabs(x) <= 0.01) {
    return x *
           (1.0 + (x / 2.0) *
                      (1.0 + (x / 3.0) * (1.0 + (x / 4.0) * (1.0 + (x / 5.0) * (1.0 + x / 6.0)))));
  }
  return checked_exp(x) - 1.0;
}

int32_t Binomial_PDF(double k, double p, double n, double* out) {
  if (k > n || prob_trunc_int32(k) != prob_trunc_int32(std::ceil(k))) {
    *out = 0.0;
    return 0;
  }
  if (p < 1e-6) {
    *out = k < 1e-6 ? 1.0 : 0.0;
    return 0;
  }
  if (p > 0.999999) {
    *out = k > n - 1e-6 ? 1.0 : 0.0;
    return 0;
  }
  double lc = 0.0;
  if (prob_log_binomial_coef(prob_trunc_int32(n), prob_trunc_int32(k), &lc) != 0) return 1;
  *out = checked_exp(k * std::log(p) + lc + (n - k) * prob_log1p(-p));
  return 0;
}

}  // extern "C"
