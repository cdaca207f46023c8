// The generator state: the choice of method, seeding, automatic seeds, and the two uniform
// sources on which every sampler draws, the Mersenne Twister MT19937 and the processor's
// hardware generator.
#include "numeric/rng.h"

#include <zr/zr.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cmath>
#include <limits>

#include "base/host_glue.h"
#include "base/settings.h"
#include "numeric/rng_samplers.h"

namespace {

constexpr uint32_t kMatrixRow = 0x9908b0dfu;
// The recurrence joins the top bit of one word to the low 31 bits of the next, so this mask and
// kLowerMask must stay exact complements.
constexpr uint32_t kUpperMask = 0x80000000u;
constexpr uint32_t kLowerMask = 0x7fffffffu;
constexpr int32_t kShift = 397;
constexpr int32_t kHybridMask = 8191;  // a seed with these bits all 0 is a multiple of 8192
constexpr int32_t kClockReadings = 10000000;

constexpr const char16_t* kMethodSetting = u"OSENV.QDX_RNG_METHOD";
constexpr const char16_t* kSeedSetting = u"OSENV.QDX_RNG_SEED";

#if defined(__x86_64__)
// The target attribute lets this one function use RDRAND while the rest of the file keeps the
// baseline instruction set. It must therefore run only after rng_rdrand_supported() has said yes,
// as rng_init and rng_auto_seed arrange.
__attribute__((target("rdrnd"))) bool rdrand64_step(uint64_t* value) {
  // The intrinsic takes a pointer to unsigned long long, which can be a different type from
  // uint64_t, hence the local copy.
  unsigned long long v = 0;
  const bool ok = _rdrand64_step(&v) != 0;
  *value = v;
  return ok;
}

__attribute__((target("rdrnd"))) bool rdrand32_step(uint32_t* value) {
  unsigned int v = 0;
  const bool ok = _rdrand32_step(&v) != 0;
  *value = v;
  return ok;
}
#else
// Without x86-64 each step reports failure, so callers take the same path as for a generator that
// keeps failing.
bool rdrand64_step(uint64_t* value) {
  *value = 0;
  return false;
}

bool rdrand32_step(uint32_t* value) {
  *value = 0;
  return false;
}
#endif

// Regenerates the whole vector in one pass.
void mt_regenerate(Rng_State* s) {
  uint32_t* mt = s->mt;
  int32_t k = 0;
  // For k below 227 the source word mt[k + 397] still belongs to the old generation.
  for (; k < RNG_MT_WORDS - kShift; ++k) {
    const uint32_t y = (mt[k] & kUpperMask) | (mt[k + 1] & kLowerMask);
    mt[k] = mt[k + kShift] ^ (y >> 1) ^ s->mag01[y & 1u];
  }
  // From k = 227 on the source index is k - 227, a word already renewed in this pass. The words
  // must therefore be renewed in ascending order.
  for (; k < RNG_MT_WORDS - 1; ++k) {
    const uint32_t y = (mt[k] & kUpperMask) | (mt[k + 1] & kLowerMask);
    mt[k] = mt[k + (kShift - RNG_MT_WORDS)] ^ (y >> 1) ^ s->mag01[y & 1u];
  }
  // The last word wraps around: its low bits come from mt[0], which is already new, and its source
  // is mt[396].
  const uint32_t y = (mt[RNG_MT_WORDS - 1] & kUpperMask) | (mt[0] & kLowerMask);
  mt[RNG_MT_WORDS - 1] = mt[kShift - 1] ^ (y >> 1) ^ s->mag01[y & 1u];
  s->mti = 0;
}

// Seeds the Mersenne Twister by the method (2 to 13; 3 becomes 2, or 4 for a seed that is a
// multiple of 8192), making an automatic seed first when the owner asked for one.
void seed_mersenne_twister(Rng_State* s, int32_t method) {
  if (s->seed <= 0) {
    int32_t seed = rng_auto_seed();
    // An automatic seed must not trigger the hybrid fallback: 8192 becomes 8193, and 0 becomes 1.
    // The increment cannot overflow, since the largest multiple of 8192 in range lies well below
    // 2^31 - 1.
    if ((seed & kHybridMask) == 0) ++seed;
    // Written back to the state, so seeding the same state again repeats this seed unless the
    // owner resets it.
    s->seed = seed;
  }
  s->seed_used = s->seed;
  bool hybrid_fallback = false;
  if (method == RNG_METHOD_HYBRID) {
    // The 1998 seeding only multiplies by an odd number, which preserves trailing zero bits: with
    // a multiple of 8192 the low 13 bits of every seeded word would be 0.
    hybrid_fallback = (s->seed & kHybridMask) == 0;
    method = hybrid_fallback ? RNG_METHOD_MT2002 : RNG_METHOD_MT1998;
  }
  s->mt[0] = static_cast<uint32_t>(s->seed);
  s->mag01[0] = 0;
  // Indexed by the low bit of y, the pair applies the matrix row for an odd y and nothing for an
  // even one, without a branch.
  s->mag01[1] = kMatrixRow;
  if (method == RNG_METHOD_MT1998) {
    for (int32_t i = 1; i < RNG_MT_WORDS; ++i) s->mt[i] = 69069u * s->mt[i - 1];
  } else {
    // Methods 5 and above have no generator here: the message is issued and the 2002 seeding is
    // used all the same.
    if (method != RNG_METHOD_MT2002) rng_message(4, RNG_MSG_NOT_PROVIDED);
    if (hybrid_fallback) rng_message(1, RNG_MSG_HYBRID_FALLBACK, s->seed);
    for (int32_t i = 1; i < RNG_MT_WORDS; ++i) {
      const uint32_t prev = s->mt[i - 1];
      // Adding the index keeps a zero word from producing another zero word. The arithmetic is
      // meant to wrap modulo 2^32.
      s->mt[i] = 1812433253u * (prev ^ (prev >> 30)) + static_cast<uint32_t>(i);
    }
  }
  // Marks the vector as used up: the seeded words are not delivered themselves, the first draw
  // regenerates them.
  s->mti = RNG_MT_WORDS;
}

// The store's result is ignored: zrnrlset reports its own failures.
void record_seed(int32_t seed) {
  zrnrlset(kSeedSetting, 0, seed);
}

template <typename F>
Rng_Sampler entry(F* f) {
  return reinterpret_cast<Rng_Sampler>(f);
}

void fill_sampler_tables(Rng_State* s) {
  // The position in both lists is the slot number, so the order must match the RNG_SLOT_
  // constants, for example rng_beta at 1 and rng_weibull at 19.
  const Rng_Sampler scalar[RNG_NUM_SAMPLERS] = {entry(rng_bernoulli),
                                                entry(rng_beta),
                                                entry(rng_binomial),
                                                entry(rng_cauchy),
                                                entry(rng_chi_square),
                                                entry(rng_erlang),
                                                entry(rng_exponential),
                                                entry(rng_f),
                                                entry(rng_gamma),
                                                entry(rng_geometric),
                                                entry(rng_hypergeometric),
                                                entry(rng_lognormal),
                                                entry(rng_negative_binomial),
                                                entry(rng_normal),
                                                entry(rng_poisson),
                                                entry(rng_table),
                                                entry(rng_t),
                                                entry(rng_triangular),
                                                entry(rng_uniform),
                                                entry(rng_weibull)};
  const Rng_Sampler array[RNG_NUM_SAMPLERS] = {entry(rng_bernoulli_array),
                                               entry(rng_beta_array),
                                               entry(rng_binomial_array),
                                               entry(rng_cauchy_array),
                                               entry(rng_chi_square_array),
                                               entry(rng_erlang_array),
                                               entry(rng_exponential_array),
                                               entry(rng_f_array),
                                               entry(rng_gamma_array),
                                               entry(rng_geometric_array),
                                               entry(rng_hypergeometric_array),
                                               entry(rng_lognormal_array),
                                               entry(rng_negative_binomial_array),
                                               entry(rng_normal_array),
                                               entry(rng_poisson_array),
                                               entry(rng_table_array),
                                               entry(rng_t_array),
                                               entry(rng_triangular_array),
                                               entry(rng_uniform_array),
                                               entry(rng_weibull_array)};
  for (int32_t i = 0; i < RNG_NUM_SAMPLERS; ++i) {
    s->sampler[i] = scalar[i];
    s->sampler_array[i] = array[i];
  }
}

}  // namespace

bool (*rng_hardware_step64)(uint64_t* value) = rdrand64_step;
bool (*rng_hardware_step32)(uint32_t* value) = rdrand32_step;

extern "C" {

int32_t rng_get_method(void) {
  const char16_t* const end = nullptr;
  // Several keywords share a number, and the pairs end with a null pointer of the keywords' own
  // type. The numbers 6 to 13 are accepted here but end in the 2002 seeding with a message.
  return zrnrlook(kMethodSetting, 0, RNG_METHOD_HYBRID, u"TRNG", 1, u"RDRAND", 1, u"HARDWARE", 1,
                  u"HARD", 1, u"MT1998", 2, u"MTHYBRID", 3, u"MT2002", 4, u"MT32", 4, u"MT64", 6,
                  u"MH3", 7, u"XOR64", 8, u"XOR128", 9, u"XOR1024", 10, u"XOR4096", 11, u"XORGENS",
                  12, u"R123", 13, end);
}

int32_t rng_init(Rng_State* s) {
  int32_t method = rng_get_method();
  // The Mersenne Twister is the default, and only a supported hardware generator replaces it. The
  // pointer then decides below whether seeding is needed; with the hardware source the vector
  // stays unseeded and the owner's seed untouched.
  s->uniform = rng_mt19937_uniform;
  if (method == RNG_METHOD_HARDWARE) {
    if (rng_rdrand_supported()) {
      s->uniform = rng_rdrand_uniform;
      rng_message(1, RNG_MSG_HARDWARE_USED);
      s->seed_used = 0;
    } else {
      rng_message(2, RNG_MSG_HARDWARE_MISSING);
      // Method 4 passes through the seeding without a second message.
      method = RNG_METHOD_MT2002;
    }
  }
  if (s->uniform == rng_mt19937_uniform) seed_mersenne_twister(s, method);
  record_seed(s->seed_used);
  fill_sampler_tables(s);
  // Keys that match no parameters, so the first draw of each group computes its constants.
  const double none = std::numeric_limits<double>::quiet_NaN();
  s->beta_a = none;
  s->beta_b = none;
  // binom_n needs no reset, because the NaN here already makes the comparison of p fail.
  s->binom_p = none;
  s->gamma_shape = none;
  s->poisson_mean = none;
  s->initialised = 1;
  s->normal_cached = 0;
  s->normal_cache = 0.0;
  return 0;
}

bool rng_rdrand_supported(void) {
  ZRSystemInfo info{};
  // A failed query, an absent processor record or a nonzero status all count as no support.
  if (get_system_info(&info) != ZR_OK || info.processor == nullptr) return false;
  if (info.processor->status != 0) return false;
  // The answer is one bit at a fixed byte offset, so it depends on the binary layout of the
  // processor record.
  const auto* record = reinterpret_cast<const uint8_t*>(info.processor);
  return (record[119] & 0x40) != 0;
}

uint32_t rng_rdrand32(void) {
  // The result 0 may be a delivered 0 or ten failures; rng_auto_seed treats both as no value and
  // turns to the clock.
  for (int32_t i = 0; i < RNG_HARDWARE_ATTEMPTS; ++i) {
    uint32_t value = 0;
    if (rng_hardware_step32(&value)) return value;
  }
  return 0;
}

double rng_clock(void) {
  double pair[2] = {0.0, 0.0};
  ZRHandle* h = zrGetHandle();
  if (h->zrSystemControl(ZR_SC_SYSINFO, reinterpret_cast<intptr_t>(pair), ZR_SC_CLOCKPAIR_FLAGS) !=
      ZR_OK)
    return 0.0;
  // The reading is the difference of the two values. A failed call gives 0.0 instead, which leads
  // rng_auto_seed to the seed 1 if the clock keeps failing.
  return pair[0] - pair[1];
}

int32_t rng_auto_seed(void) {
  uint32_t s = rng_rdrand_supported() ? rng_rdrand32() : 0u;
  if (s == 0) {
    // The reading divided by the clock's step: the digits that change fastest.
    const double t0 = rng_clock();
    double t = rng_clock();
    // Waits for the clock to advance, and the bound ends the wait when it stands still.
    for (int32_t i = 1; i < kClockReadings && t == t0; ++i) t = rng_clock();
    const double d = t - t0;
    // With t = 1000.5 and a step of 2^-10 the quotient is 1024512, which becomes the seed. The
    // factor just above 1 can lift a quotient that rounding left slightly below a whole number,
    // before truncation would lose a unit.
    const double v = d != 0.0 ? 1.0000000000000009 * t / d : t;
    // The remainder fits the 64-bit conversion below and keeps the sign of v, so a clock that
    // stepped back gives a negative value, which wraps modulo 2^32.
    const double w = std::fmod(v, 4294967296.0);
    // What the processor's truncation gives for a value without an integer: no low bits.
    s = std::isfinite(w) ? static_cast<uint32_t>(static_cast<int64_t>(w)) : 0u;
    if (s == 0) s = 1;
  }
  // Clearing the top bit can bring back 0, for example from 0x80000000; seed_mersenne_twister
  // raises that to 1.
  s &= 0x7fffffffu;
  if (s == 0x7fffffffu) s = 1;
  const int32_t seed = static_cast<int32_t>(s);
  rng_message(0, RNG_MSG_AUTO_SEED, seed, seed);
  return seed;
}

double rng_mt19937_uniform(Rng_State* s) {
  uint32_t y = 0;
  // A tempered 0 would make a uniform 0, whose logarithm the samplers take.
  while (y == 0) {
    if (s->mti >= RNG_MT_WORDS) mt_regenerate(s);
    y = s->mt[s->mti++];
    // The tempering steps map words one to one, so y ends as 0 only for a stored word of 0, and
    // the loop then takes the next word.
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
  }
  const int32_t signed_y = static_cast<int32_t>(y);
  // The smallest integer has no positive counterpart and is kept as it is, since negating it would
  // overflow. A word of 0xffffffff is -1 here and is stored as 1.
  s->last_draw = signed_y == std::numeric_limits<int32_t>::min() ? signed_y
                 : signed_y < 0                                  ? -signed_y
                                                                 : signed_y;
  // The factor is 2^-32, so results run from 2^-32 to 1 - 2^-32, and both ends are exact doubles.
  return y * 2.3283064365386963e-10;
}

double rng_rdrand_uniform(Rng_State* s) {
  // A value that rounds to 0 or 1 is drawn again like a failed step: the samplers take
  // logarithms of U and of 1 - U.
  for (int32_t i = 0; i < RNG_HARDWARE_ATTEMPTS; ++i) {
    uint64_t bits = 0;
    if (!rng_hardware_step64(&bits)) continue;
    // The conversion rounds 64 bits to 53, so the largest values, such as 2^64 - 1, become 2^64
    // and give exactly 1.
    const double u = static_cast<double>(bits) * 0x1p-64;
    if (u > 0.0 && u < 1.0) return u;
  }
  // The generator keeps failing: the state goes over to the Mersenne Twister for good.
  rng_message(2, RNG_MSG_HARDWARE_MISSING);
  // Later draws through s->uniform go straight to the Mersenne Twister; this call delivers the
  // first of its values itself.
  s->uniform = rng_mt19937_uniform;
  // A positive seed from the owner, unused until now, takes effect here; otherwise an automatic
  // one is made.
  seed_mersenne_twister(s, RNG_METHOD_MT2002);
  // Replaces the 0 that rng_init recorded for the hardware source.
  record_seed(s->seed_used);
  return rng_mt19937_uniform(s);
}

}  // extern "C"
