// The random-number generator state that every optimisation manager holds by value: the
// uniform source (a Mersenne Twister or the processor's hardware generator), the tables of
// samplers, and the set-up caches of the samplers that need one.
#ifndef BELU_NUMERIC_RNG_H
#define BELU_NUMERIC_RNG_H

#include <cstdint>

struct Rng_State;

// Samplers differ in their parameters, so the tables hold them in one pointer type and each
// caller converts to the sampler's own type before calling.
typedef void (*Rng_Sampler)(void);
typedef double (*Rng_Uniform)(Rng_State* state);

constexpr int32_t RNG_NUM_SAMPLERS = 20;
constexpr int32_t RNG_MT_WORDS = 624;

struct Rng_State {
  int32_t seed;       // asked for by the owner; 0 or less asks for an automatic seed
  int32_t seed_used;  // seed of the Mersenne Twister; 0 with the hardware source
  int32_t last_draw;
  Rng_Sampler sampler[RNG_NUM_SAMPLERS];
  Rng_Sampler sampler_array[RNG_NUM_SAMPLERS];
  uint32_t count;  // values an array fill writes
  double* out;     // the caller's array of an array fill
  uint32_t mt[RNG_MT_WORDS];
  uint32_t mag01[2];
  int32_t mti;  // RNG_MT_WORDS: regenerate before the next draw
  int32_t initialised;
  // Set-up caches, each group keyed by the parameters it was computed for.
  double beta_a;
  double beta_b;
  double beta_const[8];
  double binom_p;
  double binom_np;
  double binom_sd;
  double binom_q0;
  double binom_r;
  double binom_r_n1;
  int32_t binom_n;
  double gamma_shape;
  double gamma_c;
  double gamma_b;
  double gamma_d;
  double gamma_frac;
  double gamma_frac_m1;
  double gamma_frac_inv;
  double gamma_t;
  int32_t gamma_int;
  double poisson_mean;
  double poisson_cum_limit;
  double poisson_p0;
  double poisson_p0_frac;
  double poisson_cdf_m;
  double poisson_p_m;
  double poisson_m;
  int32_t poisson_method;
  uint8_t normal_cached;
  double normal_cache;
  Rng_Uniform uniform;
};

extern "C" {

// Initialises the state in place; the caller has set seed. Returns 0.
int32_t rng_init(Rng_State* state);
}

#endif
