// The bottom layer of the probability code: log-gamma and its Stirling correction, log-beta,
// the log binomial coefficient, log(1 + x) and e^x - 1 for small x, and the binomial
// probability. Pure functions in double precision; they keep no state and print nothing.
#ifndef BELU_NUMERIC_SPECIAL_FUNCTIONS_H
#define BELU_NUMERIC_SPECIAL_FUNCTIONS_H

#include <cstdint>

// log sqrt(2 pi), used throughout the probability code.
constexpr double PROB_LOG_SQRT_2PI = 0.9189385332046728;

// c[0] + c[1] t + ... + c[N-1] t^(N-1) by Horner's rule from the highest coefficient.
template <int N>
double prob_polynomial(const double (&c)[N], double t) {
  double v = c[N - 1];
  for (int i = N - 2; i >= 0; --i) v = v * t + c[i];
  return v;
}

// Truncation of a double toward zero to a 32-bit integer as the processor does it: NaN and
// values outside the 32-bit range give INT32_MIN.
int32_t prob_trunc_int32(double x);

extern "C" {

// log Gamma(x); -99.0 for x at or below the smallest normal double (zero and negatives).
double prob_lgamma(double x);
// log Gamma(x) - ((x - 0.5) log x - x + log sqrt(2 pi)) by six terms of the Stirling series;
// accurate for x of 10 and more.
double prob_stirling_correction(double x);
// log B(a, b); 99.0 when a or b is not positive.
double prob_log_beta(double a, double b);
// log of n over k into out; 1 (out untouched) for n < 0 or k outside [0, n].
int32_t prob_log_binomial_coef(int32_t n, int32_t k, double* out);
// log(1 + x), accurate for small x; x above -1.
double prob_log1p(double x);
// e^x - 1, accurate for small x.
double prob_expm1(double x);
// P(X = k) for X binomial with n trials and success probability p; 0 for k above n or k not
// integral. 1 (out untouched) when the log binomial coefficient fails (negative k).
int32_t Binomial_PDF(double k, double p, double n, double* out);
}

#endif
