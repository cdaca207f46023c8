// The random-number generator state that every optimisation manager holds by value: the
// uniform source (a Mersenne Twister or the processor's hardware generator), the tables of
// samplers, and the set-up caches of the samplers that need one. The samplers themselves are
// declared in rng_samplers.h.
#ifndef BELU_NUMERIC_RNG_H
#define BELU_NUMERIC_RNG_H

#include <cstdint>

struct Rng_State;

// Samplers differ in their parameters, so the tables hold them in one pointer type and each
// caller converts to the sampler's own type before calling, for example
// reinterpret_cast<decltype(&rng_gamma)>(state->sampler[RNG_SLOT_GAMMA])(state, shape).
typedef void (*Rng_Sampler)(void);
typedef double (*Rng_Uniform)(Rng_State* state);

constexpr int32_t RNG_NUM_SAMPLERS = 20;
constexpr int32_t RNG_MT_WORDS = 624;

// Slots of the sampler tables.
constexpr int32_t RNG_SLOT_BERNOULLI = 0;
constexpr int32_t RNG_SLOT_BETA = 1;
constexpr int32_t RNG_SLOT_BINOMIAL = 2;
constexpr int32_t RNG_SLOT_CAUCHY = 3;
constexpr int32_t RNG_SLOT_CHI_SQUARE = 4;
constexpr int32_t RNG_SLOT_ERLANG = 5;
constexpr int32_t RNG_SLOT_EXPONENTIAL = 6;
constexpr int32_t RNG_SLOT_F = 7;
constexpr int32_t RNG_SLOT_GAMMA = 8;
constexpr int32_t RNG_SLOT_GEOMETRIC = 9;
constexpr int32_t RNG_SLOT_HYPERGEOMETRIC = 10;
constexpr int32_t RNG_SLOT_LOGNORMAL = 11;
constexpr int32_t RNG_SLOT_NEGATIVE_BINOMIAL = 12;
constexpr int32_t RNG_SLOT_NORMAL = 13;
constexpr int32_t RNG_SLOT_POISSON = 14;
constexpr int32_t RNG_SLOT_TABLE = 15;
constexpr int32_t RNG_SLOT_T = 16;
constexpr int32_t RNG_SLOT_TRIANGULAR = 17;
constexpr int32_t RNG_SLOT_UNIFORM = 18;
constexpr int32_t RNG_SLOT_WEIBULL = 19;

// Generator methods of the setting "OSENV.QDX_RNG_METHOD".
constexpr int32_t RNG_METHOD_HARDWARE = 1;
constexpr int32_t RNG_METHOD_MT1998 = 2;
constexpr int32_t RNG_METHOD_HYBRID = 3;
constexpr int32_t RNG_METHOD_MT2002 = 4;

// Codes of the generator's messages (their texts are the host's).
constexpr int32_t RNG_MSG_HYBRID_FALLBACK = static_cast<int32_t>(0x8c7fe80au);  // the seed
constexpr int32_t RNG_MSG_NOT_PROVIDED = static_cast<int32_t>(0x8c7fe814u);
constexpr int32_t RNG_MSG_HARDWARE_MISSING = static_cast<int32_t>(0x8c7fe815u);
constexpr int32_t RNG_MSG_HARDWARE_USED = static_cast<int32_t>(0x8c7fe816u);
constexpr int32_t RNG_MSG_AUTO_SEED = static_cast<int32_t>(0x8c7fe81eu);  // the seed, twice

// Attempts of the hardware generator for one value before it is given up: a processor whose
// generator keeps failing must not hang the caller.
constexpr int32_t RNG_HARDWARE_ATTEMPTS = 10;

struct Rng_State {
  int32_t seed;       // asked for by the owner; 0 or less asks for an automatic seed
  int32_t seed_used;  // seed of the Mersenne Twister; 0 with the hardware source
  int32_t last_draw;  // |last tempered word| as a signed integer; nothing reads it
  Rng_Sampler sampler[RNG_NUM_SAMPLERS];
  Rng_Sampler sampler_array[RNG_NUM_SAMPLERS];
  uint32_t count;  // values an array fill writes
  double* out;     // the caller's array of an array fill
  uint32_t mt[RNG_MT_WORDS];
  uint32_t mag01[2];
  int32_t mti;  // RNG_MT_WORDS: regenerate before the next draw
  int32_t initialised;
  // Set-up caches, each group keyed by the parameters it was computed for (rng_init makes
  // the keys NaN, so a first draw never takes constants that were not computed).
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

// The single steps of the hardware generator (one RDRAND each; true when it delivered).
// Tests replace them to play a failing or a fixed generator.
extern bool (*rng_hardware_step64)(uint64_t* value);
extern bool (*rng_hardware_step32)(uint32_t* value);

extern "C" {

// Initialises the state in place; the caller has set seed. The method comes from
// "OSENV.QDX_RNG_METHOD", the seed used goes to "OSENV.QDX_RNG_SEED". Returns 0.
int32_t rng_init(Rng_State* state);
// The method keyword of "OSENV.QDX_RNG_METHOD"; 3 when absent, blank or unknown.
int32_t rng_get_method(void);
// An automatic seed from 0 to 2^31 - 2: from the hardware generator, else from the clock.
int32_t rng_auto_seed(void);
// One clock reading in seconds.
double rng_clock(void);
// Whether the processor offers the hardware generator.
bool rng_rdrand_supported(void);
// A 32-bit value of the hardware generator; 0 when it failed every attempt.
uint32_t rng_rdrand32(void);
// Uniform sources, strictly between 0 and 1. The hardware source turns the state over to the
// Mersenne Twister (with message 0x8c7fe815) when its generator fails every attempt.
double rng_rdrand_uniform(Rng_State* state);
double rng_mt19937_uniform(Rng_State* state);

// Issues a message of the generator on the host's default journal, through the user's
// severity, visibility and budget settings ("OSENV.QDX_RNG_SEVERITY", "OSENV.QDX_RNG_MESSAGES",
// "OSENV.QDX_RNG_NOTE_LIMIT", "OSENV.QDX_RNG_ERROR_LIMIT"). Severity 0 zero, 1 change, 2 note,
// 3 warning, 4 error. 0 when issued or dropped, else the failure of the message operation.
int32_t rng_message(int32_t severity, int32_t code, ...);
}

#endif
