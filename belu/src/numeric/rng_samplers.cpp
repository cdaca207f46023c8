// The samplers that need no set-up, and the normal family with its kept-back deviate.
#include "numeric/rng_samplers.h"

#include <cmath>

#include "base/checked_math.h"
#include "base/text_case.h"
#include "numeric/special_functions.h"

namespace {

// Every uniform number used here comes through this call to the state's source, so adding,
// dropping or reordering a draw changes all later variates of a given seed.
double draw(Rng_State* s) {
  return s->uniform(s);
}

}  // namespace

extern "C" {

double rng_uniform(Rng_State* s) {
  return draw(s);
}

double rng_exponential(Rng_State* s) {
  // Inverts the distribution; the uniform lies strictly between 0 and 1, so the logarithm is
  // finite and the result positive.
  return -std::log(draw(s));
}

double rng_bernoulli(Rng_State* s, double p) {
  if (p < 0.0 || p > 1.0) return base_missing_value();
  return draw(s) <= p ? 1.0 : 0.0;
}

double rng_cauchy(Rng_State* s) {
  for (;;) {
    const double x = draw(s) - 0.5;
    const double y = draw(s) - 0.5;
    // Keeps points inside the circle of radius 1/2, where the direction is uniform and the ratio
    // is therefore Cauchy; a rejected pair costs two more draws.
    if (x * x + y * y <= 0.25) return x / y;
  }
}

double rng_triangular(Rng_State* s, double c) {
  if (c < 0.0 || c > 1.0) return base_missing_value();
  const double u = draw(s);
  // The distribution function equals c at the mode c, so u picks the side to invert: c = 0.5 and u
  // = 0.125 give sqrt(0.0625) = 0.25.
  if (u > c) return 1.0 - std::sqrt((1.0 - c) * (1.0 - u));
  return std::sqrt(c * u);
}

double rng_weibull(Rng_State* s, double a, double b) {
  if (a <= 0.0 || b <= 0.0) return base_missing_value();
  return b * checked_pow(-std::log(draw(s)), 1.0 / a);
}

double rng_table(Rng_State* s, int32_t k, const double* p) {
  const double u = draw(s);
  double sum = 0.0;
  for (int32_t i = 1; i <= k; ++i) {
    sum += p[i - 1];
    if (sum >= u) return i;
  }
  // With p = {0.2, 0.3} the sums are 0.2 and 0.5, so u = 0.4 gives 2 and u = 0.7 falls through to
  // 3.
  return k > 0 ? k + 1.0 : 1.0;
}

double rng_geometric(Rng_State* s, double p) {
  if (p == 1.0) return 1.0;
  // For small p counting would take about 1/p draws; one draw inverts the distribution.
  if (p < 0.001) return std::ceil(std::log(draw(s)) / prob_log1p(-p));
  double trials = 1.0;
  while (draw(s) > p) trials += 1.0;
  return trials;
}

double rng_hypergeometric(Rng_State* s, int32_t N, int32_t K, int32_t n) {
  if (N <= 0 || K > N || n > N) return base_missing_value();
  double x = 0.0;
  double k = K;
  double m = N;
  for (int32_t i = 1; i <= n; ++i) {
    if (K < x) break;
    // k successes remain among m items; once k is 0 no draw can succeed, yet the loop still uses
    // up its n draws.
    if (k / m >= draw(s)) {
      x += 1.0;
      k -= 1.0;
    }
    m -= 1.0;
  }
  return x;
}

// The polar method: each accepted pair gives two deviates, and the second waits in the state.
double rng_normal(Rng_State* s) {
  // This path draws nothing, so restarting the stream must also clear the flag, or the first
  // normal still belongs to the old stream.
  if (s->normal_cached != 0) {
    s->normal_cached = 0;
    return s->normal_cache;
  }
  double w1 = 0.0;
  double w2 = 0.0;
  double r = 0.0;
  // r = 0 (both uniforms exactly 1/2) would give 0 times infinity.
  do {
    const double u1 = draw(s);
    const double u2 = draw(s);
    // Maps (0, 1) to (-1, 1): 0.75 becomes 0.5.
    w1 = (u1 - 1.0) + u1;
    w2 = (u2 - 1.0) + u2;
    r = w1 * w1 + w2 * w2;
  } while (r >= 1.0 || r == 0.0);
  const double f = std::sqrt(-2.0 * std::log(r) / r);
  s->normal_cache = w2 * f;
  s->normal_cached = 1;
  return w1 * f;
}

double rng_lognormal(Rng_State* s) {
  return checked_exp(rng_normal(s));
}

int32_t rng_uniform_array(Rng_State* s) {
  return rng_fill_array(s, [s] { return rng_uniform(s); });
}

int32_t rng_exponential_array(Rng_State* s) {
  return rng_fill_array(s, [s] { return rng_exponential(s); });
}

// An invalid p fills the array with missing values and still returns 0.
int32_t rng_bernoulli_array(Rng_State* s, double p) {
  return rng_fill_array(s, [s, p] { return rng_bernoulli(s, p); });
}

int32_t rng_cauchy_array(Rng_State* s) {
  return rng_fill_array(s, [s] { return rng_cauchy(s); });
}

int32_t rng_triangular_array(Rng_State* s, double c) {
  return rng_fill_array(s, [s, c] { return rng_triangular(s, c); });
}

int32_t rng_weibull_array(Rng_State* s, double a, double b) {
  return rng_fill_array(s, [s, a, b] { return rng_weibull(s, a, b); });
}

int32_t rng_table_array(Rng_State* s, int32_t k, const double* p) {
  return rng_fill_array(s, [s, k, p] { return rng_table(s, k, p); });
}

int32_t rng_geometric_array(Rng_State* s, double p) {
  return rng_fill_array(s, [s, p] { return rng_geometric(s, p); });
}

int32_t rng_hypergeometric_array(Rng_State* s, int32_t N, int32_t K, int32_t n) {
  return rng_fill_array(s, [s, N, K, n] { return rng_hypergeometric(s, N, K, n); });
}

// An odd count can leave a deviate in the state, which the next normal or lognormal call returns
// first.
int32_t rng_normal_array(Rng_State* s) {
  return rng_fill_array(s, [s] { return rng_normal(s); });
}

int32_t rng_lognormal_array(Rng_State* s) {
  return rng_fill_array(s, [s] { return rng_lognormal(s); });
}

}  // extern "C"
