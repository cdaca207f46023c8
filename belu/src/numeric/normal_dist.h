// The standard normal distribution: density, distribution function, quantile, the logarithms
// of both tails and Mills' ratio. Pure functions in double precision that print nothing.
#ifndef BELU_NUMERIC_NORMAL_DIST_H
#define BELU_NUMERIC_NORMAL_DIST_H

#include <cstdint>

extern "C" {

// out = phi(x); always 0. Densities below e^-708.3964185 are exactly 0.
int32_t Normal_PDF(double x, double* out);
// Phi(x).
double prob_normal_cdf(double x);
// z with Phi(z) = p, for p in [0, 1]. p = 0 gives -37.64030867301702 and p = 1 gives
// 7.941345326170997; a failed Newton iteration below p = 1e-16 gives -37.51776241585513.
double prob_normal_quantile(double p);
// lower = log Phi(x), upper = log(1 - Phi(x)), density = log phi(x) (always written).
// 1 (lower and upper untouched) when the tail's continued fraction does not converge.
int32_t prob_log_normal_cdf(double x, double* lower, double* upper, double* density);
// out = (1 - Phi(x)) / phi(x); 1 when the continued fraction for x >= 5 needs more than 100
// steps (out still holds its last value).
int32_t prob_normal_mills_ratio(double x, double* out);
}

// The quantile's answers for p = 0, p = 1 and a failed Newton iteration.
constexpr double PROB_NORMAL_QUANTILE_OF_0 = -37.64030867301702;
constexpr double PROB_NORMAL_QUANTILE_OF_1 = 7.941345326170997;
constexpr double PROB_NORMAL_QUANTILE_FAILED = -37.51776241585513;

#endif
