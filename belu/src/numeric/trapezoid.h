// Trapezoidal rule on an exponentially substituted variable, with automatic truncation of
// infinite ranges and step halving until two estimates agree. In scaled mode the sums are held
// relative to base^S with an integer exponent S that the integrand raises as it meets larger
// values, so integrands far outside the range of a double stay usable.
#ifndef BELU_NUMERIC_TRAPEZOID_H
#define BELU_NUMERIC_TRAPEZOID_H

#include <cstdint>

// The integrand: f(x) into *value; 0 for success.
typedef int32_t (*Trapezoid_Integrand)(double x, void* data, double* value);

// Substitutions of the scan variable t > 0.
constexpr int32_t TRAPEZOID_PLAIN = 1;          // x = t, scanned additively
constexpr int32_t TRAPEZOID_SEMI_INFINITE = 2;  // x = a + t on [a, infinity)
constexpr int32_t TRAPEZOID_FINITE = 3;         // x = (t b + a) / (t + 1) on [a, b]

// The tolerance code that selects tau^0.75 instead of sqrt(tau) as convergence tolerance.
constexpr int32_t TRAPEZOID_TIGHT_TOLERANCE_CODE = 1234567;

// Request, work state and diagnostics of one integration. The caller zeroes it and fills the
// inputs.
struct Trapezoid_Record {
  double sum;                   // running sum of weighted values of the current scan
  double tolerance;             // input: relative tolerance tau
  double truncation_tolerance;  // tau / 3
  double last_term;             // the most recent weighted value
  double magnitude_reference;   // what a term at an interval end is compared with
  double lower_limit;           // input: a
  double upper_limit;           // input: b (finite interval)
  double width;                 // b - a (finite interval)
  double estimate;              // the start point's weighted value, then the estimate T
  int32_t down_count;           // truncation counts, then running totals of points
  int32_t up_count;
  int32_t overflow;       // set when a sum exceeds 2^512
  int32_t strict_end;     // input: a significant term at an interval end fails
  double start_point;     // input: where both scans start
  double initial_step;    // input: h0
  double step;            // h
  double half_step;       // h / 2
  int32_t halving_limit;  // input
  int32_t halvings;
  int32_t substitution;           // input: TRAPEZOID_PLAIN, _SEMI_INFINITE or _FINITE
  int32_t convergence_rule;       // input: 0 or 1
  double last_relative_change;    // |T_previous - T| / |T|, or 2^512 when T is 0
  double scale_base;              // input: base of the exponent scale
  double inverse_log_base;        // 1 / log(base)
  int32_t applied_scale;          // S in which the sums are held
  int32_t current_scale;          // S most recently set by the integrand
  int32_t scaled;                 // input: 1 holds all sums relative to base^S
  void* integrand_data;           // input: handed to the integrand
  Trapezoid_Integrand integrand;  // input
  double log_base;                // log(base)
  int32_t point_limit;            // input: running totals are limited to max(32767, this)
  int32_t accept_near_one;        // input: rule 1 in scaled mode also accepts |log T| < tau
  int32_t tolerance_code;         // input: TRAPEZOID_TIGHT_TOLERANCE_CODE or 0
  int32_t end_hit;                // set when a point coincided with an interval end
  double end_abscissa;
  double end_term;
};

extern "C" {

// 0 with *result = the final estimate (in scaled mode the integral is *result * base^S with S
// the record's current scale); 1 on any failure, *result untouched.
int32_t prob_trapezoid_integrate(Trapezoid_Record* record, double* result);
}

#endif
