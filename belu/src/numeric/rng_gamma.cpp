// The gamma family (gamma, Erlang, chi-square, t, negative binomial) and the Poisson sampler.
// The gamma and Poisson set-up constants are kept in the state for the last shape and mean,
// so a stream of draws with unchanged parameters costs only the draws.
#include <cmath>

#include "base/checked_math.h"
#include "base/text_case.h"
#include "numeric/rng_samplers.h"
#include "numeric/special_functions.h"

namespace {

constexpr double kLog4 = 1.3862943611198906;
constexpr double kExpMinusHalf = 0.606530659712633;
constexpr double kLargestInt = 2147483647.0;
constexpr double kCumLimit = 0.9999999999999999;         // the largest double below 1
constexpr double kSmallestTerm = 1.110223024625157e-16;  // 2^-53
constexpr double kPoissonNormalFrom = 85.0;
constexpr double kTwoPi = 6.283185307179586;

enum : int32_t { kPoissonFromZero = 0, kPoissonFromMode = 1, kPoissonNormal = 2 };

double draw(Rng_State* s) {
  return s->uniform(s);
}

void gamma_setup(Rng_State* s, double a) {
  const double n = a < kLargestInt ? std::floor(a) : kLargestInt;
  s->gamma_int = prob_trunc_int32(n);
  s->gamma_frac = a - n;
  s->gamma_shape = a;
  if (a > 1.0) {
    s->gamma_c = 1.0 / std::sqrt(2.0 * a - 1.0);
    s->gamma_b = a - kLog4;
    s->gamma_d = a + 1.0 / s->gamma_c;
  } else {
    const double f = s->gamma_frac;
    if (f != 0.0) s->gamma_frac_inv = 1.0 / f;
    s->gamma_frac_m1 = f - 1.0;
    s->gamma_t = 0.5 / (0.5 + f * kExpMinusHalf);
  }
}

// Cheng's rejection algorithm GB for shapes above 1.
double gamma_cheng(Rng_State* s, double a) {
  for (;;) {
    const double u1 = draw(s);
    const double u2 = draw(s);
    const double v = s->gamma_c * std::log(u1 / (1.0 - u1));
    const double x = a * checked_exp(v);
    if (s->gamma_b + s->gamma_d * v - x >= std::log(u1 * u1 * u2)) return x;
  }
}

// Shapes of 1 or less: the fractional part f by rejection from a mixture of x^(f-1) on
// [0, 1/2] and e^-x beyond, then the integer part (0, or 1 for shape 1) as a product of
// uniforms.
double gamma_small(Rng_State* s) {
  double x = 0.0;
  if (s->gamma_frac != 0.0) {
    for (;;) {
      const double u1 = draw(s);
      const double u2 = draw(s);
      if (u1 > s->gamma_t) {
        const double u3 = draw(s);
        x = 0.5 - std::log(u2);
        if (checked_pow(2.0 * x, s->gamma_frac_m1) >= u3) break;
      } else {
        const double u3 = draw(s);
        x = 0.5 * checked_pow(u2, s->gamma_frac_inv);
        if (checked_exp(-x) >= u3) break;
      }
    }
  }
  double product = 1.0;
  for (int32_t i = 0; i < s->gamma_int; ++i) product *= draw(s);
  return x - std::log(product);
}

void poisson_setup(Rng_State* s, double mean) {
  s->poisson_mean = mean;
  if (mean >= kPoissonNormalFrom) {
    s->poisson_method = kPoissonNormal;
    return;
  }
  s->poisson_cum_limit = kCumLimit;
  const double m = std::floor(mean);
  s->poisson_m = m;
  s->poisson_p0_frac = checked_exp(m - mean);
  s->poisson_p0 = checked_exp(-mean);
  s->poisson_method = mean >= 8.0 || m == mean ? kPoissonFromMode : kPoissonFromZero;
  const int32_t mi = prob_trunc_int32(m);
  double p = checked_exp(-m);
  double c = p;
  for (int32_t j = 1; j <= mi; ++j) {
    p = p * m / j;
    c += p;
  }
  s->poisson_cdf_m = c;
  s->poisson_p_m = p;
}

// Inversion of the distribution function from 0, with start probability q = P(X = 0).
double poisson_from_zero(Rng_State* s, double mean, double q) {
  const double u = draw(s);
  double k = 0.0;
  double p = q;
  double c = q;
  while (c < u && c <= s->poisson_cum_limit && p >= kSmallestTerm) {
    k += 1.0;
    p = p * mean / k;
    c += p;
  }
  return k;
}

// Search from the mode m = floor(mean) with the distribution of Poisson(m), then the rest of
// the mean by inversion.
double poisson_from_mode(Rng_State* s, double mean) {
  const double u = draw(s);
  const double m = s->poisson_m;
  double x = m;
  double c = s->poisson_cdf_m;
  double p = s->poisson_p_m;
  if (c >= u) {
    for (;;) {
      c -= p;
      if (u > c) break;
      p = p * x / m;
      x -= 1.0;
      if (x <= 0.0) {
        x = 0.0;
        break;
      }
    }
  } else {
    do {
      x += 1.0;
      p = p * m / x;
      c += p;
    } while (c < u && c < s->poisson_cum_limit && p > kSmallestTerm);
  }
  if (m == mean) return x;
  return x + poisson_from_zero(s, mean - m, s->poisson_p0_frac);
}

}  // namespace

extern "C" {

double rng_gamma(Rng_State* s, double a) {
  if (a != s->gamma_shape) gamma_setup(s, a);
  return a > 1.0 ? gamma_cheng(s, a) : gamma_small(s);
}

double rng_erlang(Rng_State* s, int32_t k) {
  if (k <= 0) return 0.0;
  return rng_gamma(s, k);
}

double rng_chi_square(Rng_State* s, double nu) {
  if (nu <= 0.0) return base_missing_value();
  return 2.0 * rng_gamma(s, nu / 2.0);
}

double rng_t(Rng_State* s, double nu) {
  if (nu < 0.1) return base_missing_value();
  const double z = rng_normal(s);
  const double g = rng_gamma(s, nu / 2.0);
  return z / std::sqrt(2.0 * g / nu);
}

double rng_poisson(Rng_State* s, double mean) {
  if (mean != s->poisson_mean) poisson_setup(s, mean);
  switch (s->poisson_method) {
    case kPoissonNormal: {
      const double u1 = draw(s);
      const double u2 = draw(s);
      const double x =
          std::floor(0.5 + mean + std::cos(kTwoPi * u2) * std::sqrt(-2.0 * mean * std::log(u1)));
      return x > 0.0 ? x : 0.0;
    }
    case kPoissonFromZero:
      return poisson_from_zero(s, mean, s->poisson_p0);
    default:
      return poisson_from_mode(s, mean);
  }
}

double rng_negative_binomial(Rng_State* s, double p, double r) {
  if (p <= 0.0 || p > 1.0 || r <= 0.0) return base_missing_value();
  if (p == 1.0) return 0.0;
  const double g = rng_gamma(s, r);
  return rng_poisson(s, (1.0 - p) * g / p);
}

int32_t rng_gamma_array(Rng_State* s, double a) {
  return rng_fill_array(s, [s, a] { return rng_gamma(s, a); });
}

int32_t rng_erlang_array(Rng_State* s, int32_t k) {
  return rng_fill_array(s, [s, k] { return rng_erlang(s, k); });
}

int32_t rng_chi_square_array(Rng_State* s, double nu) {
  return rng_fill_array(s, [s, nu] { return rng_chi_square(s, nu); });
}

int32_t rng_t_array(Rng_State* s, double nu) {
  return rng_fill_array(s, [s, nu] { return rng_t(s, nu); });
}

int32_t rng_poisson_array(Rng_State* s, double mean) {
  return rng_fill_array(s, [s, mean] { return rng_poisson(s, mean); });
}

int32_t rng_negative_binomial_array(Rng_State* s, double p, double r) {
  return rng_fill_array(s, [s, p, r] { return rng_negative_binomial(s, p, r); });
}

}  // extern "C"
