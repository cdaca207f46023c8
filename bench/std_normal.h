// The standard normal distribution built on the standard library, the baseline the engine's
// own functions are measured against: the distribution function as 0.5 erfc(-x / sqrt 2) and
// the quantile as two Halley steps on it from a rational start.
#ifndef BELU_BENCH_STD_NORMAL_H
#define BELU_BENCH_STD_NORMAL_H

#include <cmath>

namespace belu_bench {

constexpr double kSqrtHalf = 0.70710678118654752;
constexpr double kSqrt2Pi = 2.5066282746310002;

inline double std_normal_cdf(double x) {
  return 0.5 * std::erfc(-x * kSqrtHalf);
}

inline double std_normal_quantile(double p) {
  // Abramowitz and Stegun 26.2.23 (error below 4.5e-4), then two Halley steps.
  const double r = p < 0.5 ? p : 1.0 - p;
  const double t = std::sqrt(-2.0 * std::log(r));
  double z = t - (2.515517 + t * (0.802853 + t * 0.010328)) /
                     (1.0 + t * (1.432788 + t * (0.189269 + t * 0.001308)));
  if (p < 0.5) z = -z;
  for (int i = 0; i < 2; ++i) {
    const double u = (std_normal_cdf(z) - p) * kSqrt2Pi * std::exp(0.5 * z * z);
    z -= u / (1.0 + 0.5 * z * u);
  }
  return z;
}

}  // namespace belu_bench

#endif
