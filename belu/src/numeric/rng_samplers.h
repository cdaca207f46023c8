// The twenty random-variate samplers of a generator state, in the slot order of its tables.
//
// Each draws its uniform numbers from the state's source, so the seed fixes every variate and
// the order of the draws is part of each sampler. The scalar form returns one variate; the
// array form writes state->count variates into state->out, exactly those that as many scalar
// calls would return, and gives 0, or 1 (nothing drawn or written) when out is null or count
// is 0. Integer distributions return their value as a double. Where a sampler checks its
// parameters, invalid ones give the engine's missing value without a draw; elsewhere the
// caller keeps to the distribution's domain. Calls on one state must be serialised.
#ifndef BELU_NUMERIC_RNG_SAMPLERS_H
#define BELU_NUMERIC_RNG_SAMPLERS_H

#include <cstdint>

#include "numeric/rng.h"

extern "C" {

// 0: 1 with probability p, else 0; p outside [0, 1] is missing.
double rng_bernoulli(Rng_State* state, double p);
int32_t rng_bernoulli_array(Rng_State* state, double p);
// 1: beta(a, b) on [0, 1]; a or b of 0 or less is missing.
double rng_beta(Rng_State* state, double a, double b);
int32_t rng_beta_array(Rng_State* state, double a, double b);
// 2: successes in n trials of probability p (n >= 0, p in [0, 1]).
double rng_binomial(Rng_State* state, int32_t n, double p);
int32_t rng_binomial_array(Rng_State* state, int32_t n, double p);
// 3: standard Cauchy.
double rng_cauchy(Rng_State* state);
int32_t rng_cauchy_array(Rng_State* state);
// 4: chi-square with nu degrees of freedom; nu of 0 or less is missing.
double rng_chi_square(Rng_State* state, double nu);
int32_t rng_chi_square_array(Rng_State* state, double nu);
// 5: Erlang of integer shape k, scale 1; k of 0 or less gives 0 without a draw.
double rng_erlang(Rng_State* state, int32_t k);
int32_t rng_erlang_array(Rng_State* state, int32_t k);
// 6: exponential with mean 1.
double rng_exponential(Rng_State* state);
int32_t rng_exponential_array(Rng_State* state);
// 7: F with d1 and d2 degrees of freedom; either of 0 or less is missing.
double rng_f(Rng_State* state, double d1, double d2);
int32_t rng_f_array(Rng_State* state, double d1, double d2);
// 8: gamma of shape a > 0, scale 1.
double rng_gamma(Rng_State* state, double a);
int32_t rng_gamma_array(Rng_State* state, double a);
// 9: trials up to and including the first success of probability p in (0, 1].
double rng_geometric(Rng_State* state, double p);
int32_t rng_geometric_array(Rng_State* state, double p);
// 10: successes among n items drawn without replacement from N items holding K successes;
// N of 0 or less, K > N or n > N is missing.
double rng_hypergeometric(Rng_State* state, int32_t N, int32_t K, int32_t n);
int32_t rng_hypergeometric_array(Rng_State* state, int32_t N, int32_t K, int32_t n);
// 11: e^Z for Z standard normal.
double rng_lognormal(Rng_State* state);
int32_t rng_lognormal_array(Rng_State* state);
// 12: failures before the r-th success of probability p; p outside (0, 1] or r of 0 or less
// is missing.
double rng_negative_binomial(Rng_State* state, double p, double r);
int32_t rng_negative_binomial_array(Rng_State* state, double p, double r);
// 13: standard normal (the second deviate of each pair is kept for the next call of the
// normal, lognormal or t sampler).
double rng_normal(Rng_State* state);
int32_t rng_normal_array(Rng_State* state);
// 14: Poisson with the mean (0 or more).
double rng_poisson(Rng_State* state, double mean);
int32_t rng_poisson_array(Rng_State* state, double mean);
// 15: category i (1 to k) with probability p[i - 1], k + 1 with the rest.
double rng_table(Rng_State* state, int32_t k, const double* p);
int32_t rng_table_array(Rng_State* state, int32_t k, const double* p);
// 16: Student's t with nu degrees of freedom; nu below 0.1 is missing.
double rng_t(Rng_State* state, double nu);
int32_t rng_t_array(Rng_State* state, double nu);
// 17: triangular on [0, 1] with mode c; c outside [0, 1] is missing.
double rng_triangular(Rng_State* state, double c);
int32_t rng_triangular_array(Rng_State* state, double c);
// 18: uniform, strictly between 0 and 1.
double rng_uniform(Rng_State* state);
int32_t rng_uniform_array(Rng_State* state);
// 19: Weibull of shape a and scale b; a or b of 0 or less is missing.
double rng_weibull(Rng_State* state, double a, double b);
int32_t rng_weibull_array(Rng_State* state, double a, double b);
}

// For the samplers' own files: fills the caller's array with successive scalar draws.
template <typename Draw>
int32_t rng_fill_array(Rng_State* state, Draw draw) {
  if (state->out == nullptr || state->count == 0) return 1;
  for (uint32_t i = 0; i < state->count; ++i) state->out[i] = draw();
  return 0;
}

#endif
