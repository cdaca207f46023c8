// The standard normal distribution: density, distribution function, quantile, the logarithms of
// both tails and Mills' ratio.
#include "numeric/normal_dist.h"

#include <cmath>

#include "base/checked_math.h"
#include "numeric/special_functions.h"

namespace {

// Everything here rests on two pieces of the error function, erf_small up to w = 0.46875 and
// erfc_large beyond it, reached with w = |x| / sqrt(2). The distribution function uses them
// directly, and the log tails use them only while |x| < 5. Further out the log tails switch to
// Mills' ratio, whose continued fraction does not underflow. The quantile inverts through rational
// forms, and for p under 1e-16 through Newton steps that call the log tails again. No state is
// kept between calls.
constexpr double kSqrtHalf = 0.7071067811865476;
constexpr double kOneOverSqrtPi = 0.5641895835477563;
constexpr double kExpUnderflow = -708.3964185;
// Relative change at which the continued fraction of Mills' ratio counts as settled.
constexpr double kTailEpsilon = 5.551115123125785e-16;

// W. J. Cody's rational Chebyshev approximations of the error function (Math. Comp. 23,
// 1969), in the order his evaluation loops use them.
// erf(w) = w P(w^2) / Q(w^2) for w <= 0.46875.
constexpr double kErfNum[] = {3.16112374387056560e00, 1.13864154151050156e02,
                              3.77485237685302021e02, 3.20937758913846947e03,
                              1.85777706184603153e-1};
// The error function denominators omit their leading coefficient 1; the loops supply it by
// starting den at the bare variable.
constexpr double kErfDen[] = {2.36012909523441209e01, 2.44024637934444173e02,
                              1.28261652607737228e03, 2.84423683343917062e03};
// erfc(w) = e^(-w^2) P(w) / Q(w) for 0.46875 < w <= 4.
constexpr double kErfcMidNum[] = {
    5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
    2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
    2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8};
constexpr double kErfcMidDen[] = {
    1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02, 1.62138957456669019e03,
    3.29079923573345963e03, 4.36261909014324716e03, 3.43936767414372164e03, 1.23033935480374942e03};
// erfc(w) = e^(-w^2) (1/sqrt(pi) - r P(r) / Q(r)) / w with r = 1/w^2, for w > 4.
constexpr double kErfcTailNum[] = {3.05326634961232344e-1, 3.60344899949804439e-1,
                                   1.25781726111229246e-1, 1.60837851487422766e-2,
                                   6.58749161529837803e-4, 1.63153871373020978e-2};
constexpr double kErfcTailDen[] = {2.56852019228982242e00, 1.87295284992346725e00,
                                   5.27905102951428412e-1, 6.05183413124413191e-2,
                                   2.33520497626869185e-3};

// erf(w) for 0 <= w <= 0.46875.
double erf_small(double w) {
  // For tiny w the square no longer matters: the result becomes w * 3209.38 / 2844.24 = 1.12838 w,
  // which is 2w / sqrt(pi).
  const double ysq = w > 4.2e-16 ? w * w : 0.0;
  double num = kErfNum[4] * ysq;
  double den = ysq;
  for (int i = 0; i < 3; ++i) {
    num = (num + kErfNum[i]) * ysq;
    den = (den + kErfDen[i]) * ysq;
  }
  return w * (num + kErfNum[3]) / (den + kErfDen[3]);
}

// erfc(w) for w > 0.46875. e^(-w^2) is taken in one piece.
double erfc_large(double w) {
  // From w of about 26.6 on, e^(-w^2) is below the smallest normal double and the result is a
  // plain 0, so a caller must not take its logarithm there.
  if (w > 1003.7843389117924 || -w * w < kExpUnderflow) return 0.0;
  if (w <= 4.0) {
    double num = kErfcMidNum[8] * w;
    double den = w;
    for (int i = 0; i < 7; ++i) {
      num = (num + kErfcMidNum[i]) * w;
      den = (den + kErfcMidDen[i]) * w;
    }
    return checked_exp(-w * w) * ((num + kErfcMidNum[7]) / (den + kErfcMidDen[7]));
  }
  const double r = 1.0 / (w * w);
  double num = kErfcTailNum[5] * r;
  double den = r;
  for (int i = 0; i < 4; ++i) {
    num = (num + kErfcTailNum[i]) * r;
    den = (den + kErfcTailDen[i]) * r;
  }
  const double ratio = r * (num + kErfcTailNum[4]) / (den + kErfcTailDen[4]);
  return (kOneOverSqrtPi - ratio) * checked_exp(-w * w) / w;
}

// erfc(w) for w >= 0.
double erfc_nonnegative(double w) {
  // The subtraction loses nothing: erf_small stays below 0.5 on its range.
  return w <= 0.46875 ? 1.0 - erf_small(w) : erfc_large(w);
}

// Rational approximations of the quantile in s = sqrt(-2 log r) - sqrt(2 log 2), coefficients
// from the constant term up.
constexpr double kQuantN1[] = {1.4756646266356057,   3.827787912267809,     3.926527220876258,
                               2.0524292014826053,   0.5906175347671243,    0.09433047102597236,
                               0.007748014532123519, 0.00023850990628812184};
constexpr double kQuantD1[] = {1.0,
                               2.757985744718407,
                               3.0193046324086072,
                               1.6853868285749263,
                               0.5155497927835685,
                               0.08675117268832777,
                               0.007472090148248392,
                               0.00023846672191006805};
constexpr double kQuantN2[] = {
    1.3896718225467155e-05, 0.0009933095513250212, 0.021322238814693088,
    0.1971184884114817,     0.9208235553699621,    2.302486886454419,
    2.9349133839409465,     1.4756630668977935,    2.2366406817573622e-07};
constexpr double kQuantD2[] = {
    1.389640654034189e-05, 0.000977052221781334, 0.020255719894916695, 0.1775558927085442,
    0.7785719242838022,    1.8195065884540687,   2.152916059924272,    1.0};

// Below 1e-16 the rational forms run out; Newton's method on log Phi reaches the far tail.
double quantile_far_tail(double p) {
  const double lp = std::log(p);
  const double tolerance = std::fabs(lp) * 1e-12;
  // Start from log Phi(z) ~ -z^2 / 2. For p = 1e-20, lp is -46.05 and z starts at -9.60; the first
  // step brings it to about -9.27, near the root -9.26.
  double z = -std::sqrt(-2.0 * lp);
  for (int step = 1;; ++step) {
    double lower = 0.0;
    double upper = 0.0;
    double density = 0.0;
    if (prob_log_normal_cdf(z, &lower, &upper, &density) != 0) return PROB_NORMAL_QUANTILE_FAILED;
    // The slope of log Phi is phi / Phi, so the Newton step multiplies by Phi / phi, formed from
    // logarithms because both may underflow.
    z -= checked_exp(lower - density) * (lower - lp);
    if (step == 30) return PROB_NORMAL_QUANTILE_FAILED;
    // The test judges the z before this step, so the value returned is one step better. A negative
    // or NaN p makes lp NaN, never passes, and ends in the failure value.
    if (std::fabs(lower - lp) < tolerance) return z;
  }
}

}  // namespace

extern "C" {

int32_t Normal_PDF(double x, double* out) {
  *out = checked_exp(-0.5 * x * x - PROB_LOG_SQRT_2PI);
  return 0;
}

double prob_normal_cdf(double x) {
  const double t = x * kSqrtHalf;
  const double w = std::fabs(t);
  // The lower tail comes straight from erfc, not as 1 minus something, and so keeps its relative
  // accuracy: x = -1 gives 0.5 * 0.3173 = 0.1587.
  if (x <= 0.0) return 0.5 * erfc_nonnegative(w);
  const double erf_t = t > 0.46875 ? 1.0 - erfc_large(t) : erf_small(t);
  return 0.5 * (1.0 + erf_t);
}

double prob_normal_quantile(double p) {
  if (p == 0.0) return PROB_NORMAL_QUANTILE_OF_0;
  if (p == 1.0) return PROB_NORMAL_QUANTILE_OF_1;
  // Written as a negation so that NaN also takes this way out.
  if (!(p >= 1e-16)) return quantile_far_tail(p);
  // Work on the smaller tail. The largest double below 1 leaves r = 1.1e-16, so the upper side
  // never needs the far-tail search.
  const double r = p > 0.5 ? 1.0 - p : p;
  // s is 0 at the median. For p = 0.025 it is 2.7162 - 1.1774 = 1.5388, and the first form gives
  // magnitude 1.960.
  const double s = std::sqrt(-2.0 * std::log(r)) - 1.1774100225154747;
  double magnitude;
  if (r > 0.01) {
    magnitude = s * prob_polynomial(kQuantN1, s) / prob_polynomial(kQuantD1, s);
  } else {
    // Here s is at least 1.857, so u stays below 0.54 however small r gets.
    const double u = 1.0 / s;
    magnitude = prob_polynomial(kQuantN2, u) * s / prob_polynomial(kQuantD2, u);
  }
  // 0 - |z| rather than -|z|, so that p = 0.5 gives +0.
  return p > 0.5 ? magnitude : 0.0 - magnitude;
}

// All three results are logarithms, the density included. On failure only *density has been
// written.
int32_t prob_log_normal_cdf(double x, double* lower, double* upper, double* density) {
  *density = -0.5 * x * x - PROB_LOG_SQRT_2PI;
  const double ax = std::fabs(x);
  // The log of the smaller tail, 1 - Phi(|x|).
  double tail;
  if (ax >= 5.0) {
    double ratio = 0.0;
    if (prob_normal_mills_ratio(ax, &ratio) != 0) return 1;
    // 1 - Phi = ratio * phi, added as logarithms: at |x| = 40 the tail is about -804.6, although
    // its exponential is below the smallest double.
    tail = std::log(ratio) + *density;
  } else {
    tail = std::log(0.5 * erfc_nonnegative(ax * kSqrtHalf));
  }
  // The smaller tail is at most 0.5, so the argument stays well away from -1.
  const double other = prob_log1p(-checked_exp(tail));
  if (x > 0.0) {
    *upper = tail;
    *lower = other;
  } else {
    *lower = tail;
    *upper = other;
  }
  return 0;
}

// The ratio is (1 - Phi(x)) / phi(x).
int32_t prob_normal_mills_ratio(double x, double* out) {
  if (x >= 5.0) {
    // Laplace's continued fraction 1/(x + 1/(x + 2/(x + 3/(x + ...)))), evaluated forward.
    const double x2 = x * x;
    // For x = 5 the convergents a / b run 0.2, 0.2 / 1.04 = 0.1923, 0.216 / 1.12 = 0.19286,
    // towards 0.19281.
    double a_prev = 0.0;
    double a = 1.0 / x;
    double b_prev = 1.0;
    double b = 1.0;
    double f = 1.0 / x;
    for (int n = 1; n <= 101; ++n) {
      const double c = n / x2;
      const double a_next = a + c * a_prev;
      const double b_next = b + c * b_prev;
      a_prev = a;
      a = a_next;
      b_prev = b;
      b = b_next;
      const double f_prev = f;
      f = a / b;
      if (n <= 100 && std::fabs(f - f_prev) <= kTailEpsilon * f) {
        *out = f;
        return 0;
      }
    }
    *out = f;
    // Step 101 is computed but not tested for settling; its value is still stored alongside the
    // failure return.
    return 1;
  }
  double ratio = checked_exp(0.5 * x * x + PROB_LOG_SQRT_2PI);
  // Below -10, Phi(-x) equals 1 to double precision, so the factor is left out.
  if (x >= -10.0) ratio *= prob_normal_cdf(-x);
  *out = ratio;
  return 0;
}

}  // extern "C"
