// The generator state: method selection, seeding, automatic seeds, the two uniform sources,
// and the message gate.
#include "numeric/rng.h"

#include <gtest/gtest.h>
#include <zr/host.h>

#include <array>
#include <climits>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/rng_samplers.h"
#include "numeric/rng_support.h"

namespace {

using belu_test::Test_Rng;
using Messages = std::vector<std::string>;

const std::string kHybridText =
    "2: The seed 8192 is a multiple of 8192; the Mersenne Twister is seeded by the 2002 method.";
const std::string kNotProvidedText =
    "4: The random-number method is not provided; the Mersenne Twister is seeded by the 2002 "
    "method.";
const std::string kMissingText =
    "2: The processor's hardware random-number generator is not available; the Mersenne Twister "
    "is seeded by the 2002 method.";
const std::string kUsedText = "2: The processor's hardware random-number generator is used.";

std::string auto_seed_text(int32_t seed) {
  char text[128];
  std::snprintf(text, sizeof text,
                "2: The random-number seed %d (hexadecimal %x) was chosen automatically.", seed,
                static_cast<unsigned>(seed));
  return text;
}

// The 1998 seeding, straight from its rule.
std::array<uint32_t, 624> seeding_1998(uint32_t seed) {
  std::array<uint32_t, 624> words{};
  words[0] = seed;
  // The product wraps modulo 2^32, which is part of the rule. 69069 is odd, so a word keeps the
  // trailing zero bits of the one before: from a seed that is a multiple of 8192, each of the 624
  // words ends in at least 13 zero bits. That is the case the hybrid method leaves to the 2002
  // seeding.
  for (int i = 1; i < 624; ++i) words[i] = 69069u * words[i - 1];
  return words;
}

// The standard library's generator with its state words loaded and the position p.
std::mt19937 loaded_mt19937(const uint32_t* words, int p) {
  // The text form with the position after the 624 words is the one libstdc++ reads. A position of
  // 624 means that all words are used up, so that the next draw regenerates the vector first.
  std::stringstream text;
  for (int i = 0; i < 624; ++i) text << words[i] << ' ';
  text << p;
  std::mt19937 g;
  text >> g;
  return g;
}

// The state's next draws are those of the reference generator (a 0 word is skipped), scaled
// by 2^-32, with last_draw the absolute value of each word read as a signed integer.
::testing::AssertionResult draws_follow(Rng_State* s, std::mt19937 reference, int count) {
  for (int i = 0; i < count; ++i) {
    uint32_t y = reference();
    while (y == 0) y = reference();
    const double u = rng_mt19937_uniform(s);
    const int32_t signed_y = static_cast<int32_t>(y);
    // Negating INT32_MIN would overflow an int32_t, so that one word keeps its negative value. The
    // generator is held to the same rule.
    const int32_t abs_y = signed_y == INT32_MIN ? signed_y : signed_y < 0 ? -signed_y : signed_y;
    if (u != y * 0x1p-32 || s->last_draw != abs_y)
      return ::testing::AssertionFailure()
             << "draw " << i << ": " << u << " (last_draw " << s->last_draw << "), expected "
             << y * 0x1p-32 << " (" << abs_y << ")";
  }
  return ::testing::AssertionSuccess();
}

// The tempering of MT19937 undone, for placing a chosen output into the state.
uint32_t untemper(uint32_t y) {
  // The steps of the tempering are undone in reverse order. A shift by 18 is more than half the
  // word, so applying it again cancels it. The next line cancels itself too, because its mask has
  // no bits below bit 17.
  y ^= y >> 18;
  y ^= (y << 15) & 0xefc60000u;
  uint32_t x = y;
  // The low 7 bits of y are already right, since the shift leaves them alone. Each pass makes the
  // next 7 bits right, so five passes more than cover the word. The shift by 11 below works the
  // same way from the top bits down.
  for (int i = 0; i < 5; ++i) x = y ^ ((x << 7) & 0x9d2c5680u);
  y = x;
  x = y;
  for (int i = 0; i < 3; ++i) x = y ^ (x >> 11);
  return x;
}

int64_t stored_integer(const char16_t* name) {
  ZRHandle* h = zr::host::handle();
  int64_t value = -999;
  int64_t bytes = 8;
  if (h->zrNameValueGet(h, name, -1, ZR_NV_INT64, &value, &bytes) != ZR_OK) return -999;
  return value;
}

bool setting_exists(const char16_t* name) {
  ZRHandle* h = zr::host::handle();
  return h->zrNameValueExists(h, name, -1) != 0;
}

class Rng_Init_Test : public belu_test::Rng_Test {};

enum class Seeding { mt1998, mt2002 };

struct Method_Case {
  const char* what;
  const char16_t* method;  // the setting's text; null: not set
  int32_t seed;
  Seeding seeding;
  Messages messages;
};

// Each row sets the method, initialises a zeroed state and compares its draws with a separate
// generator seeded by the expected method. The hardware is faked as absent, so the rows that ask
// for it fall back in the same way whatever the processor.
TEST_F(Rng_Init_Test, MethodSettingChoosesTheSeeding) {
  const std::string fast_text =
      "4: The value 'FAST' of setting OSENV.QDX_RNG_METHOD is not one of its keywords.";
  std::vector<Method_Case> cases = {
      {"no setting", nullptr, 123, Seeding::mt1998, {}},
      {"blank", u"   ", 123, Seeding::mt1998, {}},
      {"hybrid, seed not a multiple of 8192", u"mthybrid", 8193, Seeding::mt1998, {}},
      {"hybrid, seed 8192", u"MTHYBRID", 8192, Seeding::mt2002, {kHybridText}},
      {"no setting, seed 8192", nullptr, 8192, Seeding::mt2002, {kHybridText}},
      {"MT1998 keeps its seeding for 8192", u"MT1998", 8192, Seeding::mt1998, {}},
      {"lower case and trailing blanks", u"mt2002   ", 5489, Seeding::mt2002, {}},
      // Blanks before a keyword do not count for the settings access either.
      {"leading blank", u" mt2002", 5489, Seeding::mt2002, {}},
      {"MT32", u"MT32", 42, Seeding::mt2002, {}},
      {"unknown keyword", u"fast", 123, Seeding::mt1998, {fast_text}},
      {"hardware on a processor without it", u"RDRAND", 777, Seeding::mt2002, {kMissingText}},
      {"hardware by another keyword", u"hard", 777, Seeding::mt2002, {kMissingText}},
  };
  for (const char16_t* keyword :
       {u"MT64", u"MH3", u"XOR64", u"XOR128", u"XOR1024", u"XOR4096", u"XORGENS", u"R123"})
    cases.push_back({"not provided", keyword, 31, Seeding::mt2002, {kNotProvidedText}});

  zr::host::set_fake_hardware_random(0);
  for (const Method_Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " '" +
                 (c.method != nullptr ? zr::host::utf16_to_utf8(c.method) : "") + "'");
    if (c.method != nullptr)
      zr::host::set_setting_text("OSENV.QDX_RNG_METHOD", c.method);
    else
      zr::host::clear_setting("OSENV.QDX_RNG_METHOD");
    // This presets a value that no row expects, so that the check further down cannot pass on a
    // seed left by the row before.
    zr::host::set_setting_int("OSENV.QDX_RNG_SEED", -1);
    default_journal_.clear();

    Rng_State s{};
    s.seed = c.seed;
    ASSERT_EQ(rng_init(&s), 0);
    EXPECT_EQ(messages(), c.messages);
    EXPECT_EQ(s.seed, c.seed);
    EXPECT_EQ(s.seed_used, c.seed);
    EXPECT_EQ(stored_integer(u"OSENV.QDX_RNG_SEED"), c.seed);
    EXPECT_EQ(s.uniform, &rng_mt19937_uniform);
    EXPECT_EQ(s.initialised, 1);
    // 624 marks the vector as spent: seeding writes the words, and the first draw regenerates
    // them.
    EXPECT_EQ(s.mti, 624);
    EXPECT_EQ(s.mag01[0], 0u);
    EXPECT_EQ(s.mag01[1], 0x9908b0dfu);
    // std::mt19937 seeds itself by the 2002 rule, so its constructor serves as the reference
    // there. The 1998 words have to be loaded, and the temporary array lives until the end of this
    // full expression.
    const std::mt19937 reference = c.seeding == Seeding::mt2002
                                       ? std::mt19937(static_cast<uint32_t>(c.seed))
                                       : loaded_mt19937(seeding_1998(c.seed).data(), 624);
    // 1500 draws go through the 624-word vector twice and into a third, so regeneration is checked
    // as well as seeding.
    EXPECT_TRUE(draws_follow(&s, reference, 1500));
  }
  // An unknown keyword is reported once and the setting emptied.
  zr::host::set_setting_text("OSENV.QDX_RNG_METHOD", u"fast");
  default_journal_.clear();
  // The first call reads the unknown keyword, reports it and empties the setting. The second finds
  // it empty and gives the same default without a message.
  EXPECT_EQ(rng_get_method(), 3);
  EXPECT_EQ(rng_get_method(), 3);
  EXPECT_EQ(messages(), Messages{fast_text});
}

// The settings come from the process environment unless set in the host's store.
TEST_F(Rng_Init_Test, SettingsReadTheEnvironment) {
  // reset() unsets these variables before and after a test, so the values do not reach other
  // tests. The store wins over the environment: 4 stands for mt2002 from the environment, 2 for
  // MT1998 from the store.
  setenv("QDX_RNG_METHOD", "mt2002", 1);
  EXPECT_EQ(rng_get_method(), 4);
  zr::host::set_setting_text("OSENV.QDX_RNG_METHOD", u"MT1998");
  EXPECT_EQ(rng_get_method(), 2);
  setenv("QDX_RNG_MESSAGES", "ALL", 1);
  EXPECT_EQ(rng_message(0, RNG_MSG_AUTO_SEED, 9, 9), 0);
  EXPECT_EQ(messages(), Messages{auto_seed_text(9)});
}

TEST_F(Rng_Init_Test, Method2002WithSeed5489GivesThePublishedOutputs) {
  zr::host::set_setting_text("OSENV.QDX_RNG_METHOD", u"MT2002");
  Rng_State s{};
  s.seed = 5489;
  rng_init(&s);
  // The C++ standard fixes the first and the 10000th output of this generator and seed.
  EXPECT_EQ(rng_mt19937_uniform(&s), 3499211612u * 0x1p-32);
  // The loop discards outputs 2 to 9999, so the next call gives the 10000th.
  for (int i = 2; i < 10000; ++i) rng_mt19937_uniform(&s);
  EXPECT_EQ(rng_mt19937_uniform(&s), 4123659995u * 0x1p-32);
}

TEST_F(Rng_Init_Test, InitFillsTheTablesAndClearsTheNormalCache) {
  Rng_State s{};
  s.seed = 123;
  // The state looks as if an earlier use had left a normal deviate in it. Were it kept, the first
  // normal value after a new seeding would still come from the old stream.
  s.normal_cached = 1;
  s.normal_cache = 2.5;
  rng_init(&s);
  EXPECT_EQ(s.normal_cached, 0);
  EXPECT_EQ(s.normal_cache, 0.0);
  for (int slot = 0; slot < RNG_NUM_SAMPLERS; ++slot) {
    EXPECT_NE(s.sampler[slot], nullptr) << slot;
    EXPECT_NE(s.sampler_array[slot], nullptr) << slot;
  }
  EXPECT_EQ(s.sampler[RNG_SLOT_GAMMA], reinterpret_cast<Rng_Sampler>(&rng_gamma));
  EXPECT_EQ(s.sampler[RNG_SLOT_NORMAL], reinterpret_cast<Rng_Sampler>(&rng_normal));
  EXPECT_EQ(s.sampler[RNG_SLOT_UNIFORM], reinterpret_cast<Rng_Sampler>(&rng_uniform));
}

// A tempered 0 is passed over; an output of 0x80000000 keeps the most negative integer.
TEST_F(Rng_Init_Test, MersenneTwisterSkipsZeroAndNeverReturnsZeroOrOne) {
  Rng_State s{};
  s.seed = 4357;
  rng_init(&s);
  // The words are placed after a few draws because the first draw regenerates the vector and would
  // overwrite them. p is the next word to be read.
  for (int i = 0; i < 3; ++i) rng_mt19937_uniform(&s);
  const int p = s.mti;
  s.mt[p] = untemper(0);
  s.mt[p + 1] = untemper(0x80000000u);
  s.mt[p + 2] = untemper(0xffffffffu);
  s.mt[623] = untemper(0);
  // The 0 at p is passed over, and 0x80000000 * 2^-32 = 0.5. Read as a signed integer that word is
  // INT32_MIN, which has no positive counterpart. The next word, 0xffffffff, reads as -1, so
  // last_draw becomes 1.
  EXPECT_EQ(rng_mt19937_uniform(&s), 0.5);
  EXPECT_EQ(s.last_draw, INT32_MIN);
  EXPECT_EQ(rng_mt19937_uniform(&s), 0xffffffffu * 0x1p-32);
  EXPECT_LT(0xffffffffu * 0x1p-32, 1.0);
  EXPECT_EQ(s.last_draw, 1);
  // The 0 at the end of the vector is passed over into the regenerated vector.
  uint32_t words[624];
  std::copy(std::begin(s.mt), std::end(s.mt), words);
  std::mt19937 reference = loaded_mt19937(words, s.mti);
  EXPECT_TRUE(draws_follow(&s, reference, 1300));
}

TEST_F(Rng_Init_Test, HardwareMethodDrawsFromTheProcessor) {
  // Only a lambda without captures converts to the function pointer, so this one reaches its data
  // through statics. They are set again below because they keep their values if the test is
  // repeated in one process.
  static std::vector<uint64_t> values;
  static size_t calls = 0;
  values = {0, 0xffffffffffffffffull, 0x8000000000000000ull, 0x4000000000000000ull};
  calls = 0;
  zr::host::set_fake_hardware_random(1);
  rng_hardware_step64 = [](uint64_t* v) {
    *v = values[calls % values.size()];
    ++calls;
    return true;
  };
  zr::host::set_setting_text("OSENV.QDX_RNG_METHOD", u"TRNG");
  Rng_State s{};
  s.seed = 77;
  rng_init(&s);
  EXPECT_EQ(messages(), Messages{kUsedText});
  EXPECT_EQ(s.uniform, &rng_rdrand_uniform);
  EXPECT_EQ(s.seed, 77);
  EXPECT_EQ(s.seed_used, 0);
  EXPECT_EQ(stored_integer(u"OSENV.QDX_RNG_SEED"), 0);
  EXPECT_EQ(s.mt[0], 0u);  // the Mersenne Twister is not seeded
  // 0 and a value that rounds to 1 are drawn again.
  EXPECT_EQ(rng_uniform(&s), 0.5);
  // 0 is rejected; 2^64 - 1 scaled by 2^-64 rounds to 1 in a double and is rejected too; 2^63
  // gives 0.5 on the third call. The fourth value, 2^62, gives 0.25.
  EXPECT_EQ(calls, 3u);
  EXPECT_EQ(rng_uniform(&s), 0.25);
  EXPECT_EQ(calls, 4u);
}

// A generator that keeps failing is given up after a bounded number of attempts: the state
// goes over to the Mersenne Twister, seeded by the 2002 method with the owner's seed.
TEST_F(Rng_Init_Test, FailingHardwareFallsBackToTheMersenneTwister) {
  static int calls = 0;
  calls = 0;
  zr::host::set_fake_hardware_random(1);
  rng_hardware_step64 = [](uint64_t* v) {
    *v = 0;
    ++calls;
    return false;
  };
  zr::host::set_setting_text("OSENV.QDX_RNG_METHOD", u"RDRAND");
  Rng_State s{};
  s.seed = 2024;
  rng_init(&s);
  default_journal_.clear();
  std::mt19937 reference(2024);
  // The failed draw still yields a number, the first one of the fallback generator. Taking it from
  // reference as well keeps both in step for the 100 draws below.
  EXPECT_EQ(rng_uniform(&s), reference() * 0x1p-32);
  EXPECT_EQ(calls, RNG_HARDWARE_ATTEMPTS);
  EXPECT_EQ(messages(), Messages{kMissingText});
  EXPECT_EQ(s.uniform, &rng_mt19937_uniform);
  EXPECT_EQ(s.seed_used, 2024);
  EXPECT_EQ(stored_integer(u"OSENV.QDX_RNG_SEED"), 2024);
  EXPECT_TRUE(draws_follow(&s, reference, 100));
  EXPECT_EQ(calls, RNG_HARDWARE_ATTEMPTS);
}

TEST_F(Rng_Init_Test, RealHardwareGivesOpenUnitInterval) {
  if (!rng_rdrand_supported()) GTEST_SKIP() << "the processor has no hardware generator";
  zr::host::set_setting_text("OSENV.QDX_RNG_METHOD", u"HARDWARE");
  Rng_State s{};
  s.seed = 1;
  rng_init(&s);
  ASSERT_EQ(s.uniform, &rng_rdrand_uniform);
  double sum = 0.0;
  for (int i = 0; i < 4000; ++i) {
    const double u = rng_uniform(&s);
    ASSERT_GT(u, 0.0);
    ASSERT_LT(u, 1.0);
    sum += u;
  }
  // The mean of 4000 uniform numbers has a standard deviation of sqrt(1 / 12 / 4000), about
  // 0.0046. The bound of 0.03 is more than six of them, so chance alone will hardly fail the test.
  EXPECT_NEAR(sum / 4000, 0.5, 0.03);
}

// Seeds of 0 or less ask for an automatic seed, which is written back and is never a
// multiple of 8192, so the default method always takes the 1998 seeding.
TEST_F(Rng_Init_Test, AutomaticSeedsFromTheHardware) {
  static uint32_t value = 0;
  zr::host::set_fake_hardware_random(1);
  rng_hardware_step32 = [](uint32_t* v) {
    *v = value;
    return true;
  };
  zr::host::set_setting_text("OSENV.QDX_RNG_MESSAGES", u"all");
  struct Case {
    uint32_t hardware;
    int32_t auto_seed;  // what rng_auto_seed gives
    int32_t seed;       // what rng_init makes of it
  };
  // The top bit of the hardware word is dropped: 0x80001234 gives 0x1234, and 0xffffffff becomes
  // 0x7fffffff, for which 1 is used. rng_init then adds 1 to a multiple of 8192: 8192 turns into
  // 8193 and 0 into 1. The largest possible seed is thus 2147483646.
  const Case cases[] = {
      {0x80001234u, 0x1234, 0x1234}, {0x7fffffffu, 1, 1},
      {0xffffffffu, 1, 1},           {0x80000000u, 0, 1},
      {0x00002000u, 8192, 8193},     {0x7ffffffeu, 0x7ffffffe, 0x7ffffffe},
  };
  for (const Case& c : cases) {
    for (int32_t requested : {0, -5}) {
      SCOPED_TRACE(std::to_string(c.hardware) + " requested " + std::to_string(requested));
      value = c.hardware;
      default_journal_.clear();
      Rng_State s{};
      s.seed = requested;
      rng_init(&s);
      // The message names the seed before that last step, so for the 8192 row it says 8192
      // although 8193 is used.
      EXPECT_EQ(messages(), Messages{auto_seed_text(c.auto_seed)});
      EXPECT_EQ(s.seed, c.seed);
      EXPECT_EQ(s.seed_used, c.seed);
      EXPECT_EQ(stored_integer(u"OSENV.QDX_RNG_SEED"), c.seed);
      EXPECT_TRUE(draws_follow(&s, loaded_mt19937(seeding_1998(c.seed).data(), 624), 700));
    }
  }
}

// Without the hardware generator, or when it fails, the seed comes from the clock.
TEST_F(Rng_Init_Test, AutomaticSeedsFromTheClock) {
  const double t0 = rng_clock();
  const double t1 = rng_clock();
  EXPECT_GE(t1, t0);
  for (int hardware : {0, 1}) {
    SCOPED_TRACE(hardware);
    zr::host::set_fake_hardware_random(hardware);
    rng_hardware_step32 = [](uint32_t* v) {
      *v = 12345;
      return false;
    };
    for (int i = 0; i < 5; ++i) {
      Rng_State s{};
      s.seed = 0;
      rng_init(&s);
      // A seed from the clock cannot be predicted, so just its rules are checked: the range from 1
      // to 2^31 - 2 and no multiple of 8192.
      EXPECT_GE(s.seed, 1);
      EXPECT_LE(s.seed, 2147483646);
      EXPECT_NE(s.seed % 8192, 0);
      EXPECT_EQ(s.seed_used, s.seed);
      EXPECT_TRUE(draws_follow(&s, loaded_mt19937(seeding_1998(s.seed).data(), 624), 10));
    }
  }
  // The automatic seed's message is a zero-severity one: hidden unless asked for.
  EXPECT_EQ(messages(), Messages{});
}

// ---- the message gate -------------------------------------------------------------------

class Rng_Message_Test : public belu_test::Rng_Test {};

struct Gate_Case {
  const char* what;
  const char16_t* severity_setting;
  const char16_t* messages_setting;
  int32_t severity;
  int32_t code;
  Messages issued;
  int64_t note_budget;   // left afterwards (the first use creates it with 100); -999 absent
  int64_t error_budget;  // likewise
};

TEST_F(Rng_Message_Test, SettingsRemapHideAndCountMessages) {
  const std::string used_as_error = "4: The processor's hardware random-number generator is used.";
  const std::string seed_note = auto_seed_text(5);
  // Read together, the rows give the gate's steps. The severity setting remaps severities 0 and 1,
  // while a 2 stays as it is. The messages setting then decides whether 0 and 1 are shown, and
  // what is shown of them goes out as 2. Last comes the budget: issued notes count against one
  // limit, warnings and errors against the other, and a hidden message creates neither.
  const Gate_Case cases[] = {
      {"zero severity is hidden", nullptr, nullptr, 0, RNG_MSG_AUTO_SEED, {}, -999, -999},
      {"change is issued as a note",
       nullptr,
       nullptr,
       1,
       RNG_MSG_HARDWARE_USED,
       {kUsedText},
       100,
       -999},
      {"note", nullptr, nullptr, 2, RNG_MSG_HARDWARE_MISSING, {kMissingText}, 100, -999},
      {"error", nullptr, nullptr, 4, RNG_MSG_NOT_PROVIDED, {kNotProvidedText}, -999, 100},
      {"all shows zero severity", nullptr, u"ALL", 0, RNG_MSG_AUTO_SEED, {seed_note}, 100, -999},
      {"notes shows zero severity",
       nullptr,
       u"notes ",
       0,
       RNG_MSG_AUTO_SEED,
       {seed_note},
       100,
       -999},
      {"none hides changes", nullptr, u"None", 1, RNG_MSG_HARDWARE_USED, {}, -999, -999},
      {"none keeps notes",
       nullptr,
       u"NONE",
       2,
       RNG_MSG_HARDWARE_MISSING,
       {kMissingText},
       100,
       -999},
      {"none keeps errors", nullptr, u"no", 4, RNG_MSG_NOT_PROVIDED, {kNotProvidedText}, -999, 100},
      {"errors hides changes", nullptr, u"ERRORS", 1, RNG_MSG_HARDWARE_USED, {}, -999, -999},
      {"raised to error", u"ERROR", nullptr, 1, RNG_MSG_HARDWARE_USED, {used_as_error}, -999, 100},
      {"raised to warning",
       u"warn",
       nullptr,
       0,
       RNG_MSG_AUTO_SEED,
       {"3: The random-number seed 5 (hexadecimal 5) was chosen automatically."},
       -999,
       100},
      {"lowered to zero", u"ZERO", nullptr, 1, RNG_MSG_HARDWARE_USED, {}, -999, -999},
      {"lowered to zero, all shown",
       u"ZERO",
       u"YES",
       1,
       RNG_MSG_HARDWARE_USED,
       {kUsedText},
       100,
       -999},
      {"severity setting leaves notes alone",
       u"ERROR",
       nullptr,
       2,
       RNG_MSG_HARDWARE_MISSING,
       {kMissingText},
       100,
       -999},
  };
  for (const Gate_Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Budgets live in settings and outlast a row, so they are cleared here. Otherwise the expected
    // 100 would hold for the first use only.
    reset();
    if (c.severity_setting != nullptr)
      zr::host::set_setting_text("OSENV.QDX_RNG_SEVERITY", c.severity_setting);
    if (c.messages_setting != nullptr)
      zr::host::set_setting_text("OSENV.QDX_RNG_MESSAGES", c.messages_setting);
    default_journal_.clear();
    EXPECT_EQ(rng_message(c.severity, c.code, 5, 5), 0);
    EXPECT_EQ(messages(), c.issued);
    EXPECT_EQ(stored_integer(u"OSENV.QDX_RNG_NOTE_LIMIT"), c.note_budget);
    EXPECT_EQ(stored_integer(u"OSENV.QDX_RNG_ERROR_LIMIT"), c.error_budget);
  }
}

// The first message creates the budget with 100 and is not subtracted, so 101 get through: the
// 101st leaves 0, and the 102nd leaves -1 and is not issued. Counting by text ignores any other
// message, such as one about the limit.
TEST_F(Rng_Message_Test, BudgetsCapNotesAndErrorsPerProcess) {
  int notes = 0;
  for (int i = 0; i < 102; ++i) rng_message(2, RNG_MSG_HARDWARE_MISSING);
  for (const std::string& m : messages()) notes += m == kMissingText;
  EXPECT_EQ(notes, 101);
  EXPECT_EQ(stored_integer(u"OSENV.QDX_RNG_NOTE_LIMIT"), -1);
  // Changes count against the same budget; errors have their own.
  default_journal_.clear();
  rng_message(1, RNG_MSG_HARDWARE_USED);
  rng_message(4, RNG_MSG_NOT_PROVIDED);
  EXPECT_EQ(messages(), Messages{kNotProvidedText});

  reset();
  zr::host::set_setting_int("OSENV.QDX_RNG_NOTE_LIMIT", 0);
  // A limit set beforehand counts from the first message: 2 lets two warnings through, where the
  // created budget of 100 let 101 pass. The value is given as text, which works like an integer.
  zr::host::set_setting_text("OSENV.QDX_RNG_ERROR_LIMIT", u"2");
  default_journal_.clear();
  for (int i = 0; i < 3; ++i) {
    rng_message(2, RNG_MSG_HARDWARE_MISSING);
    rng_message(1, RNG_MSG_HARDWARE_USED);
    rng_message(3, RNG_MSG_NOT_PROVIDED);
  }
  // Two warnings, then the settings access's note that the limit was reached.
  const std::string warning =
      "3: The random-number method is not provided; the Mersenne Twister is seeded by the 2002 "
      "method.";
  // The limit's note stands between the warnings because it is written when the budget reaches 0,
  // before the warning that used it up is issued. The note limit of 0 does not hold it back.
  EXPECT_EQ(messages(),
            (Messages{warning, "2: The limit set by OSENV.QDX_RNG_ERROR_LIMIT has been reached.",
                      warning}));
}

TEST_F(Rng_Message_Test, WithoutDefaultJournalNothingIsReadOrIssued) {
  zr::host::handle()->zrDefaultJournal = nullptr;
  zr::host::set_setting_text("OSENV.QDX_RNG_SEVERITY", u"bogus");
  EXPECT_EQ(rng_message(1, RNG_MSG_HARDWARE_USED), 0);
  EXPECT_EQ(rng_message(4, RNG_MSG_NOT_PROVIDED), 0);
  zr::host::handle()->zrDefaultJournal = default_journal_.journal();
  // An issued message would have created its budget, as the first use does in the table above, so
  // absent budgets show that the gate stopped before that step.
  EXPECT_FALSE(setting_exists(u"OSENV.QDX_RNG_NOTE_LIMIT"));
  EXPECT_FALSE(setting_exists(u"OSENV.QDX_RNG_ERROR_LIMIT"));
  EXPECT_EQ(messages(), Messages{});
}

// A message operation that fails is reported once, as an error whose code is the failure.
TEST_F(Rng_Message_Test, FailedMessageOperationIsReportedWithItsCode) {
  struct Failing {
    static ZRStatus issue(ZRJournal*, int32_t severity, uint32_t id, va_list) {
      issued().push_back(std::to_string(severity) + " " + std::to_string(id));
      // Only the one message fails. The report that follows has the failure as its id, so it
      // succeeds and is not reported in turn.
      return id == static_cast<uint32_t>(RNG_MSG_NOT_PROVIDED) ? ZR_E_NOTFOUND : ZR_OK;
    }
    // A local class may not have static data members, so the record lives in a static variable
    // inside a function.
    static std::vector<std::string>& issued() {
      static std::vector<std::string> v;
      return v;
    }
  };
  // Only issue is filled in; the other operations are null, so the gate must get by with this one
  // call.
  static const ZRJournalOps ops = {nullptr, nullptr, nullptr, nullptr, nullptr, Failing::issue};
  ZRJournal journal{&ops};
  Failing::issued().clear();
  zr::host::handle()->zrDefaultJournal = &journal;
  const int32_t rc = rng_message(4, RNG_MSG_NOT_PROVIDED);
  zr::host::handle()->zrDefaultJournal = default_journal_.journal();
  EXPECT_EQ(rc, ZR_E_NOTFOUND);
  EXPECT_EQ(Failing::issued(),
            (Messages{"4 " + std::to_string(static_cast<uint32_t>(RNG_MSG_NOT_PROVIDED)),
                      "4 " + std::to_string(static_cast<uint32_t>(ZR_E_NOTFOUND))}));
}

}  // namespace
