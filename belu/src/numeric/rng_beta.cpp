// The beta sampler (four exact methods chosen by the size of the parameters), the F sampler
// as a transform of it, and the binomial sampler (inversion, or a normal approximation for
// large counts). Set-up constants are kept in the state for the last parameters.
#include <cfloat>
#include <cmath>
#include <utility>

#include "base/checked_math.h"
#include "base/text_case.h"
#include "numeric/rng_samplers.h"
#include "numeric/special_functions.h"

namespace {

// Cheng's constants ln 4 and 1 + ln 5, to the eight decimals his algorithms use.
constexpr double kLog4 = 1.38629436;
constexpr double kOnePlusLog5 = 2.60943791;
constexpr double kLogLargest = 709.782712893384;
// Ends the inversion when the summed probabilities have reached 1 as closely as doubles allow.
constexpr double kCumLimit = 0.9999999999999999;
constexpr double kSmallestTerm = 2.2250738585072018e-307;
constexpr double kTwoPi = 6.283185307179586;

enum class Beta_Method { switching, cheng_bb, cheng_bc, closed };

Beta_Method beta_method(double a, double b) {
  // Testing for 1 first leaves the later tests only parameters that differ from 1: (1, 0.5) is
  // closed, (0.5, 0.5) switching, (2, 3) BB and (0.5, 2) BC.
  if (a == 1.0 || b == 1.0) return Beta_Method::closed;
  if (a < 1.0 && b < 1.0) return Beta_Method::switching;
  if (a > 1.0 && b > 1.0) return Beta_Method::cheng_bb;
  return Beta_Method::cheng_bc;
}

double draw(Rng_State* s) {
  return s->uniform(s);
}

// The meaning of each beta_const entry depends on the method. The method follows from a and b
// alone, so a matching key also guarantees the matching layout.
void beta_setup(Rng_State* s, double a, double b, Beta_Method method) {
  double* k = s->beta_const;
  const double big = a > b ? a : b;
  const double small = a > b ? b : a;
  switch (method) {
    case Beta_Method::switching: {
      // For a = b = 0.5 the root is 1, so the split t is 0.5 and the probability of the lower part
      // is 0.5 as well.
      const double t = 1.0 / (1.0 + std::sqrt(b * (1.0 - b) / (a * (1.0 - a))));
      k[0] = t;
      k[1] = b * t / (b * t + a * (1.0 - t));
      break;
    }
    case Beta_Method::cheng_bb: {
      const double alpha = big + small;
      // With both parameters above 1 the numerator and denominator are positive. For 2 and 3,
      // alpha is 5, beta is sqrt(3/7) = 0.6547 and k[4] is 2 + 1.5275 = 3.5275.
      const double beta = std::sqrt((alpha - 2.0) / (2.0 * big * small - alpha));
      k[0] = small;
      k[1] = big;
      k[2] = alpha;
      k[3] = beta;
      k[4] = small + 1.0 / beta;
      break;
    }
    case Beta_Method::cheng_bc: {
      const double beta = 1.0 / small;
      const double delta = 1.0 + big - small;
      k[0] = big;
      k[1] = small;
      k[2] = big + small;
      k[3] = beta;
      k[4] = delta;
      // Here big exceeds small, so big * beta is above 1 and the divisor stays positive.
      k[5] = delta * (0.0138888889 + 0.0416666667 * small) / (big * beta - 0.777777778);
      k[6] = 0.25 + (0.5 + 0.25 / delta) * small;
      // big * e^v passes the largest double once v exceeds this limit, so the sampler can test v
      // before it computes the power.
      k[7] = kLogLargest - std::log(big);
      break;
    }
    case Beta_Method::closed:
      // For a = b = 1 neither exponent is stored, because rng_beta then returns the uniform
      // itself.
      if (b == 1.0 && a != 1.0) k[0] = 1.0 / a;
      if (a == 1.0 && b != 1.0) k[1] = 1.0 / b;
      break;
  }
  s->beta_a = a;
  s->beta_b = b;
}

// Both parameters below 1: the density is split at t into a power part below t (chosen with
// probability p) and a power part above it.
double beta_switching(Rng_State* s, double a, double b) {
  const double t = s->beta_const[0];
  const double p = s->beta_const[1];
  for (;;) {
    const double u1 = draw(s);
    const double u2 = draw(s);
    // An exponential variate, so the acceptance tests compare logarithms instead of u2 with a
    // ratio of densities.
    const double e = -std::log(u2);
    if (u1 <= p) {
      // Given this branch, u1 / p is uniform, and the power inverts x^a on the part below t. With
      // a = b = 0.5 and u1 = 0.125 this gives 0.5 * 0.25^2 = 0.03125.
      const double x = t * checked_pow(u1 / p, 1.0 / a);
      // The linear bound of the logarithm accepts most draws without computing it.
      if (e >= (1.0 - b) * (t - x) / (1.0 - t)) return x;
      if (e >= (1.0 - b) * std::log((1.0 - x) / (1.0 - t))) return x;
    } else {
      // The mirror image: the same inversion measured down from 1, with b in place of a.
      const double x = 1.0 - (1.0 - t) * checked_pow((1.0 - u1) / (1.0 - p), 1.0 / b);
      if (e >= (1.0 - a) * (x / t - 1.0)) return x;
      if (e >= (1.0 - a) * std::log(x / t)) return x;
    }
  }
}

// Cheng's algorithm BB: both parameters above 1.
double beta_cheng_bb(Rng_State* s, double a) {
  const double* k = s->beta_const;
  const double small = k[0], big = k[1], alpha = k[2], beta = k[3], gamma = k[4];
  double w = 0.0;
  for (;;) {
    const double u1 = draw(s);
    const double u2 = draw(s);
    // Needs u1 strictly between 0 and 1, which both uniform sources ensure.
    const double v = beta * std::log(u1 / (1.0 - u1));
    w = small * checked_exp(v);
    const double z = u1 * u1 * u2;
    const double r = gamma * v - kLog4;
    const double q = small + r - w;
    // Since log(z) is at most 5z - 1 - ln 5, passing this test implies the next one, and the draw
    // is accepted without a logarithm of z.
    if (q + kOnePlusLog5 > 5.0 * z) break;
    const double t = std::log(z);
    if (q >= t) break;
    if (r + alpha * std::log(alpha / (big + w)) >= t) break;
  }
  // The set-up ordered the parameters by size, so the variate belongs to the smaller one; when a
  // is the larger, the complement is returned.
  return a == small ? w / (big + w) : big / (big + w);
}

// Cheng's algorithm BC: one parameter below 1 and the other above.
double beta_cheng_bc(Rng_State* s, double a) {
  const double* k = s->beta_const;
  const double big = k[0], small = k[1], alpha = k[2], beta = k[3];
  const double k1 = k[5], k2 = k[6], limit = k[7];
  // A power e^V beyond the doubles becomes the largest double, which delivers 1 or 0.
  auto power = [&](double u1) {
    const double v = beta * std::log(u1 / (1.0 - u1));
    return std::pair<double, double>{v, v > limit ? DBL_MAX : big * checked_exp(v)};
  };
  double w = 0.0;
  for (;;) {
    const double u1 = draw(s);
    const double u2 = draw(s);
    double z = 0.0;
    if (u1 < 0.5) {
      const double y = u1 * u2;
      z = u1 * y;
      // Rejects early, before any logarithm or power is computed.
      if (0.25 * u2 + z - y >= k1) continue;
    } else {
      z = u1 * u1 * u2;
      // Accepts at once, needing only the power. With u1 = 0.5, z is 0.25 * u2, so such a pair
      // passes whatever u2 is.
      if (z <= 0.25) {
        w = power(u1).second;
        break;
      }
      if (z >= k2) continue;
    }
    const auto [v, wv] = power(u1);
    w = wv;
    if (alpha * (std::log(alpha / (small + w)) + v) - kLog4 >= std::log(z)) break;
  }
  if (a == big) return w == DBL_MAX ? 1.0 : w / (small + w);
  return w == DBL_MAX ? 0.0 : small / (small + w);
}

void binomial_setup(Rng_State* s, int32_t n, double p, bool normal) {
  if (normal) {
    s->binom_np = n * p;
    s->binom_sd = std::sqrt(n * p * (1.0 - p));
  } else {
    // The inversion counts the rarer outcome. For n = 10 and p = 0.8, small is 0.2, binom_q0 is
    // 0.8^10 = 0.1074, binom_r is 0.25 and binom_r_n1 is 2.75.
    const double small = p <= 0.5 ? p : 1.0 - p;
    s->binom_q0 = checked_exp(n * std::log(p <= 0.5 ? 1.0 - p : p));
    s->binom_r = small / (1.0 - small);
    s->binom_r_n1 = (n + 1.0) * s->binom_r;
  }
  s->binom_p = p;
  s->binom_n = n;
}

}  // namespace

extern "C" {

double rng_beta(Rng_State* s, double a, double b) {
  if (a <= 0.0 || b <= 0.0) return base_missing_value();
  const Beta_Method method = beta_method(a, b);
  // Must precede the samplers, which read their constants from the state and not from a and b.
  if (a != s->beta_a || b != s->beta_b) beta_setup(s, a, b, method);
  switch (method) {
    case Beta_Method::switching:
      return beta_switching(s, a, b);
    case Beta_Method::cheng_bb:
      return beta_cheng_bb(s, a);
    case Beta_Method::cheng_bc:
      return beta_cheng_bc(s, a);
    case Beta_Method::closed:
      break;
  }
  const double u = draw(s);
  if (a == 1.0 && b == 1.0) return u;
  // Inverts the distribution function x^a: a = 2 and u = 0.25 give 0.5. The case a = 1 below does
  // the same for 1 - x.
  if (b == 1.0) return checked_pow(u, s->beta_const[0]);
  return 1.0 - checked_pow(u, s->beta_const[1]);
}

double rng_f(Rng_State* s, double d1, double d2) {
  if (d1 <= 0.0 || d2 <= 0.0) return base_missing_value();
  const double x = rng_beta(s, d1 / 2.0, d2 / 2.0);
  if (x == 1.0) return 0.0;
  // Turns a beta variate into an F ratio; x = 0.5 gives d2 / d1.
  return d2 * x / (d1 * (1.0 - x));
}

double rng_binomial(Rng_State* s, int32_t n, double p) {
  // All three conditions must hold: n = 1000 with p = 0.004 has a mean of 4 and is still inverted.
  const bool normal = n > 300 && n * p > 5.0 && n * (1.0 - p) > 5.0;
  if (p != s->binom_p || n != s->binom_n) binomial_setup(s, n, p, normal);
  if (normal) {
    for (;;) {
      const double u1 = draw(s);
      const double u2 = draw(s);
      // Box-Muller, using the cosine value only, so each candidate costs two uniforms.
      const double g = std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2);
      const int32_t x = prob_trunc_int32(0.5 + s->binom_np + g * s->binom_sd);
      if (x >= 0 && x <= n) return x;
    }
  }
  const double u = draw(s);
  double x = 0.0;
  double f = s->binom_q0;
  double c = f;
  // Rounding can leave the sum just below u, so the loop also stops when the sum nears 1 or the
  // terms become negligible.
  while (c < u && c <= kCumLimit && f >= kSmallestTerm) {
    x += 1.0;
    // The ratio of neighbouring terms is (n + 1 - x) / x * r. In the example of n = 10 and p = 0.8
    // the first factor is 2.75 - 0.25 = 2.5.
    f *= s->binom_r_n1 / x - s->binom_r;
    c += f;
  }
  // For p above 0.5, x counted the failures: with n = 10, x = 1 means 9 successes.
  return p > 0.5 ? n - x : x;
}

int32_t rng_beta_array(Rng_State* s, double a, double b) {
  // The parameters stay fixed during the fill, so the set-up runs at most once and the remaining
  // values reuse its constants.
  return rng_fill_array(s, [s, a, b] { return rng_beta(s, a, b); });
}

int32_t rng_f_array(Rng_State* s, double d1, double d2) {
  return rng_fill_array(s, [s, d1, d2] { return rng_f(s, d1, d2); });
}

int32_t rng_binomial_array(Rng_State* s, int32_t n, double p) {
  return rng_fill_array(s, [s, n, p] { return rng_binomial(s, n, p); });
}

}  // extern "C"
