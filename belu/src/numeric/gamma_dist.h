// The gamma distribution with shape a and scale 1: the regularised incomplete gamma function
// in logarithmic form, log P(a, x) and log Q(a, x), the log density, and quantiles. All in
// logarithms, so tails far below the smallest double stay usable.
#ifndef BELU_NUMERIC_GAMMA_DIST_H
#define BELU_NUMERIC_GAMMA_DIST_H

#include <cstdint>

struct Trapezoid_Record;

// Request bits of Gamma_Dist_Record.mode.
constexpr uint32_t GAMMA_DIST_CDF = 1;         // log P and log Q at x
constexpr uint32_t GAMMA_DIST_DENSITY = 2;     // log density at x
constexpr uint32_t GAMMA_DIST_QUANTILE_P = 4;  // x with P(a, x) = p
constexpr uint32_t GAMMA_DIST_QUANTILE_Q = 8;  // x with Q(a, x) = q

// Request and result of one call of prob_gamma_dist; callers start from an all-zero record.
struct Gamma_Dist_Record {
  uint32_t mode;         // GAMMA_DIST_* bits; 0 and values of 16 or more are invalid
  double p;              // lower-tail probability (quantile for p)
  double x;              // abscissa: input of the CDF and density, result of the quantiles
  double shape;          // a; holds the value given on every exit
  double log_lower;      // log P(a, x)
  double log_upper;      // log Q(a, x); the value slot of the quantile for q
  double log_density;    // log(x^(a-1) e^-x / Gamma(a))
  double tolerance;      // relative; raised to at least 8.881784197001256e-16
  double q;              // upper-tail probability (quantile for q)
  double reduced_shape;  // work: a - 1, or a while a shape below 1 is evaluated at a + 1
  double step_up;        // work: bracketing factors of the quantiles
  double step_down;
  Trapezoid_Record* integrator;  // work: the running fallback integration
  double x_scale;                // absolute floor of the quantile's convergence test
};

extern "C" {

// out = P(shape, x); 0 for x <= 0, 1 for shape < 1e-8. 1 on failure, out untouched.
int32_t Gamma_CDF(double x, double shape, double* out);
// out = x with P(shape, x) = p; 0 for p or shape below 1e-8, for shape < 0.1 with p < 0.2 and
// where the quantile lies below the smallest double; 100 * shape for p above
// 0.9999999894632878. 1 on failure, out untouched.
int32_t Gamma_INV(double p, double shape, double* out);
// 0 on success, 1 on failure (the quantile for q passes on the root search's return).
int32_t prob_gamma_dist(Gamma_Dist_Record* record);

// The pieces, for tests and for the quantile search: series and continued fractions, the
// fallback integral of the upper tail and its integrand, and the two callbacks of the root
// search (their record is a Root_Search_Record).
int32_t prob_gamma_series_cf(Gamma_Dist_Record* record);
int32_t prob_gamma_tail_integral(Gamma_Dist_Record* record);
int32_t prob_gamma_integrand(double t, void* gamma_record, double* out);
struct Root_Search_Record;
int32_t prob_gamma_root_start(Root_Search_Record* search);
int32_t prob_gamma_root_value(Root_Search_Record* search);
}

#endif
