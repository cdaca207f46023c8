// The beta distribution driven by a request record: the regularised incomplete beta function
// I_x(a, b) in logarithms (both tails), the log density and quantiles; and the binomial
// distribution function built on it.
#ifndef BELU_TESTEXT_BETA_DIST_H
#define BELU_TESTEXT_BETA_DIST_H

#include <cstdint>

// Request bits of Beta_Dist_Params.request.
constexpr int32_t BETA_DIST_CDF = 1;         // log_cdf and log_sf at x (also request 0)
constexpr int32_t BETA_DIST_DENSITY = 2;     // log_density at x
constexpr int32_t BETA_DIST_QUANTILE_P = 4;  // x with I_x(a, b) = lower_p
constexpr int32_t BETA_DIST_QUANTILE_Q = 8;  // x with 1 - I_x(a, b) = upper_q

// Request and results of one call; callers start from an all-zero record.
struct Beta_Dist_Params {
  int32_t request;
  double x;  // the point; the result of a quantile
  double a;  // shape parameters, both above 0
  double b;
  double log_cdf;      // log I_x(a, b)
  double log_sf;       // log(1 - I_x(a, b))
  double log_density;  // log of the density at x
  double tolerance;    // relative, of the continued fraction; raised to 5.551115123125785e-16
  double log_cf;       // the logarithm the continued fraction gave on its working side
  double lower_p;      // lower-tail probability of a quantile (set from upper_q by request 8)
  double upper_q;      // upper-tail probability of request 8
  // Work of the quantile.
  double initial_guess;
  double lower_bracket;
  double upper_bracket;
  double log_target;
  double step_tolerance;
  // Work of the distribution function.
  int32_t swapped;      // the fraction ran on (b, a, 1 - x)
  int32_t shifted;      // ... with its first parameter raised by 1
  int32_t complement;   // the quantile's working side is (b, a)
  int32_t clamped;      // the search point was held at a bracket
  int32_t large_shape;  // the quantile started from the large-parameter approximation
  double saved_x;
  double saved_a;
  double saved_b;
  double unshifted_p;
  double shape_sum;
};

extern "C" {

// 0 on success, 1 for invalid arguments or a failed search.
int32_t prob_beta_dist(Beta_Dist_Params* params);
// The distribution function at x: log_cdf, log_sf, log_density and log_cf; 1 for invalid
// arguments, which leave the results as they were.
int32_t prob_beta_dist_cdf(Beta_Dist_Params* params);
// The quantile's search on t = -log(-log x), for a record prepared by prob_beta_dist.
int32_t prob_beta_dist_quantile(Beta_Dist_Params* params);

// out = P(X <= x) for X binomial with n trials of probability p; always returns 0.
int32_t Binomial_CDF(double x, double p, double n, double* out);
}

#endif
