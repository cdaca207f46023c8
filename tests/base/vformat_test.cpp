// Tests of base/vformat.h: the printf of the engine's own texts.
#include "base/vformat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "base/format.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/string_buffer.h"
#include "support/base_fixture.h"

namespace {

std::string vformat(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  const int n = base_vsnprintf(text, sizeof text, format, args);
  va_end(args);
  EXPECT_EQ(n, static_cast<int>(std::strlen(text)));
  return text;
}

// The C library's rendering, for the conversions that are meant to stay the C library's.
std::string library(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string library(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// base_vsnprintf into a caller's buffer of size bytes; its result.
int into(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = base_vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}

struct Fixed_Case {
  double value;
  int precision;
  const char* expected;
};

// Exact binary values that lie exactly halfway at the requested precision: they round away
// from zero. Expected texts from Python's decimal module on the exact binary value.
constexpr Fixed_Case kExactHalves[] = {
    {0.5, 0, "1"},
    {1.5, 0, "2"},
    {2.5, 0, "3"},
    {-0.5, 0, "-1"},
    {-2.5, 0, "-3"},
    {0.125, 2, "0.13"},
    {0.375, 2, "0.38"},
    {-0.625, 2, "-0.63"},
    {1.875, 2, "1.88"},
    {96.0078125, 6, "96.007813"},
    {0.0078125, 6, "0.007813"},
    {0.0009765625, 9, "0.000976563"},                    // 2^-10
    {1023.9990234375, 9, "1023.999023438"},              // 1024 - 2^-10
    {9.5367431640625e-07, 19, "0.0000009536743164063"},  // 2^-20
    {4503599627370494.5, 0, "4503599627370495"},         // 2^52 - 1.5: the C library gives ...494
    {4503599627370495.5, 0, "4503599627370496"},
    {999.5, 0, "1000"},  // the carry runs through every digit
    {-9.96875, 4, "-9.9688"},
};

// At most 17 significant digits, then zeros (exact values from Python's decimal module).
constexpr Fixed_Case kSeventeenDigits[] = {
    // 2^70 = 1180591620717411303424
    {1180591620717411303424.0, 6, "1180591620717411300000.000000"},
    // 2^66 = 73786976294838206464
    {73786976294838206464.0, 6, "73786976294838206000.000000"},
    // 2^64 = 18446744073709551616: the 17th digit rounds up
    {18446744073709551616.0, 6, "18446744073709552000.000000"},
    // 99999999987184484352 exactly: the value of row 22 of the distribution test
    {99999999987184484352.0, 6, "99999999987184484000.000000"},
    {1e20, 6, "100000000000000000000.000000"},
    // exactly ...456.75: the 18th digit is a half, so the 17th rounds up; the rest prints 0
    {1234567890123456.75, 2, "1234567890123456.80"},
};

// Not halves: the 17-digit rendering is what gets rounded at the precision, so a value within
// a part in 10^17 below a half rounds as that half (exact values from Python's decimal).
constexpr Fixed_Case kRoundedFromSeventeenDigits[] = {
    {0.1234565, 6, "0.123457"},  // 0.12345649999999999679...
    {1.0000015, 6, "1.000002"},  // 1.00000149999999998762...
    {0.5000005, 6, "0.500000"},  // 0.50000049999999995886...: 17 digits keep the 4
    {1.0000005, 6, "1.000001"},  // 1.00000050000000006988...
};

TEST(VformatTest, ExactHalvesRoundAwayFromZero) {
  for (const auto& c : kExactHalves) {
    EXPECT_EQ(vformat("%.*f", c.precision, c.value), c.expected) << c.value;
  }
}

TEST(VformatTest, LargeValuesKeepSeventeenSignificantDigits) {
  for (const auto& c : kSeventeenDigits) {
    EXPECT_EQ(vformat("%.*f", c.precision, c.value), c.expected) << c.expected;
  }
}

TEST(VformatTest, PrecisionRoundsTheSeventeenDigitRendering) {
  for (const auto& c : kRoundedFromSeventeenDigits) {
    EXPECT_EQ(vformat("%.*f", c.precision, c.value), c.expected) << c.expected;
  }
}

TEST(VformatTest, ExtremeMagnitudes) {
  const double largest = std::numeric_limits<double>::max();
  const std::string big = vformat("%.0f", largest);
  // 1.7976931348623157e308: 309 digits, the first 17 kept.
  EXPECT_EQ(big.size(), 309u);
  EXPECT_EQ(big.substr(0, 17), "17976931348623157");
  EXPECT_EQ(big.find_first_not_of('0', 17), std::string::npos);

  const double smallest = std::numeric_limits<double>::denorm_min();
  EXPECT_EQ(vformat("%f", smallest), "0.000000");
  EXPECT_EQ(vformat("%f", -smallest), "-0.000000");
  // 4.9406564584124654e-324 at 324 decimals: rounds up to 5 in the last place.
  const std::string tiny = vformat("%.324f", smallest);
  EXPECT_EQ(tiny, "0." + std::string(323, '0') + "5");
  EXPECT_EQ(vformat("%.330f", smallest), "0." + std::string(323, '0') + "4940656");
}

TEST(VformatTest, FlagsWidthAndSignOfFixed) {
  EXPECT_EQ(vformat("%f", 0.0), "0.000000");
  EXPECT_EQ(vformat("%f", -0.0), "-0.000000");
  EXPECT_EQ(vformat("%f", -1e-9), "-0.000000");  // the sign of the value, as the C library
  EXPECT_EQ(vformat("%+08.2f", 0.125), "+0000.13");
  EXPECT_EQ(vformat("%-8.1f|", 0.25), "0.3     |");
  EXPECT_EQ(vformat("% .0f", 2.5), " 3");
  EXPECT_EQ(vformat("%#.0f", 2.5), "3.");
  EXPECT_EQ(vformat("%10f", -0.5), " -0.500000");
  EXPECT_EQ(vformat("%010.3f", -1.0625), "-00001.063");
  EXPECT_EQ(vformat("%*.*f|", -7, 1, 0.75), "0.8    |");
  EXPECT_EQ(vformat("%.*f", -1, 0.5), "0.500000");  // a negative precision counts as none
  EXPECT_EQ(vformat("%4.3F", 1.0005), "1.000");     // 1.00049999999999994493...
  EXPECT_EQ(vformat("%0.2f", 218.5489375), "218.55");
}

TEST(VformatTest, OtherConversionsAreTheLibrarys) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(vformat("%f %F %8.2f", inf, -inf, nan), library("%f %F %8.2f", inf, -inf, nan));
  EXPECT_EQ(vformat("%e %.3E %g %G %a", 0.125, 96.0078125, 2.5, 1e-20, 1.5),
            library("%e %.3E %g %G %a", 0.125, 96.0078125, 2.5, 1e-20, 1.5));
  EXPECT_EQ(vformat("%Lf", 2.5L), library("%Lf", 2.5L));
  EXPECT_EQ(vformat("[%5d|%-5i|%05d|%+d|% d]", 42, -7, 3, 9, 8),
            library("[%5d|%-5i|%05d|%+d|% d]", 42, -7, 3, 9, 8));
  EXPECT_EQ(vformat("%hhd %hd %ld %lld %jd %zd %td", 300, 70000, -5L, 1LL << 40, INTMAX_MIN,
                    static_cast<ssize_t>(-3), static_cast<ptrdiff_t>(4)),
            library("%hhd %hd %ld %lld %jd %zd %td", 300, 70000, -5L, 1LL << 40, INTMAX_MIN,
                    static_cast<ssize_t>(-3), static_cast<ptrdiff_t>(4)));
  EXPECT_EQ(vformat("%u %o %x %#X %lu %llx %zu", 4000000000u, 8u, 255u, 255u, 1UL << 40, ~0ULL,
                    sizeof(int)),
            library("%u %o %x %#X %lu %llx %zu", 4000000000u, 8u, 255u, 255u, 1UL << 40, ~0ULL,
                    sizeof(int)));
  EXPECT_EQ(vformat("%c%s|%.2s|%-4s|%5s|%%", 'a', "bc", "xyz", "p", "q"), "abc|xy|p   |    q|%");
  int dummy = 0;
  EXPECT_EQ(vformat("%p", static_cast<void*>(&dummy)), library("%p", static_cast<void*>(&dummy)));
  // Numbered arguments are left to the C library whole.
  EXPECT_EQ(vformat("%2$s %1$d", 5, "x"), "x 5");
}

TEST(VformatTest, CountsPastTheEndAndCutsLikeVsnprintf) {
  char small[8];
  std::memset(small, 'z', sizeof small);
  EXPECT_EQ(into(small, sizeof small, "%f|%d", 96.0078125, 12345), 15);
  EXPECT_STREQ(small, "96.0078");
  std::memset(small, 'z', sizeof small);
  EXPECT_EQ(into(small, sizeof small, "ab%dcdefghij", 7), 11);
  EXPECT_STREQ(small, "ab7cdef");
  std::memset(small, 'z', sizeof small);
  EXPECT_EQ(into(small, 0, "%f", 1.0), 8);
  EXPECT_EQ(small[0], 'z');
}

TEST(VformatTest, StoresTheCountForPercentN) {
  int count = -1;
  long wide = -1;
  EXPECT_EQ(vformat("%.2f%n|%s%ln", 0.125, &count, "xyz", &wide), "0.13|xyz");
  EXPECT_EQ(count, 4);
  EXPECT_EQ(wide, 8);
}

TEST(VformatTest, RejectsAnUnknownConversion) {
  char text[16];
  EXPECT_EQ(into(text, sizeof text, "ab%"), -1);
  EXPECT_EQ(into(text, sizeof text, "%k", 1), -1);
}

class VformatEngineTest : public belu_test::Base_Test {};

TEST_F(VformatEngineTest, EngineFormattersUseTheFixedRendering) {
  char line[64];
  base_snprintf(line, sizeof line, "Gamma_INV %f\n", 99999999987184484352.0);
  EXPECT_STREQ(line, "Gamma_INV 99999999987184484000.000000\n");

  char* text = base_asprintf("%f/%.2f", 96.0078125, 0.125);
  EXPECT_STREQ(text, "96.007813/0.13");
  base_free(text, std::strlen(text) + 1, __FILE__, __LINE__);

  String_Buffer* buffer = string_buffer_create();
  base_snprintf(line, sizeof line, "%f\n", 0.0078125);
  string_buffer_append(buffer, line);
  char* whole = string_buffer_to_string(buffer);
  EXPECT_STREQ(whole, "0.007813\n");
  base_free(whole, std::strlen(whole) + 1, __FILE__, __LINE__);
  string_buffer_free(buffer);

  journal().clear();
  base_log("WARNING", "rate=%f\n", 96.0078125);
  EXPECT_NE(journal().text().find("rate=96.007813"), std::string::npos) << journal().text();
}

}  // namespace
