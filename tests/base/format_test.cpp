// Tests of base/format.h: printf-style formatting into texts allocated in the calling thread's
// pool, and into a caller's buffer with visible shortening.
#include "base/format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "base/memory.h"
#include "support/base_fixture.h"

namespace {

using ::testing::HasSubstr;

class FormatTest : public belu_test::Base_Test {
 protected:
  // Runs fn, expecting it to fail the check whose expression text is given.
  void expect_assertion(const std::function<void()>& fn, const std::string& expression) {
    journal().clear();
    EXPECT_FALSE(guarded(fn));
    EXPECT_THAT(journal().text(), HasSubstr("Assertion failed: " + expression));
  }
};

TEST_F(FormatTest, AsprintfReturnsAnExactlySizedText) {
  double before = base_memory_total_bytes();
  char* text = base_asprintf("%s_%d", "ab", 7);
  EXPECT_STREQ(text, "ab_7");
  // The scratch block is gone; what remains is the 5-byte result.
  EXPECT_EQ(base_memory_total_bytes() - before, 5.0);
  base_free(text, std::strlen(text) + 1, __FILE__, __LINE__);
  EXPECT_EQ(base_memory_total_bytes(), before);
}

TEST_F(FormatTest, AsprintfShortHoldsTextsBelow32Characters) {
  char* key = base_asprintf_short("%d_%d", -2147483647, -1234567890);
  EXPECT_STREQ(key, "-2147483647_-1234567890");  // 23 characters
  base_free(key, std::strlen(key) + 1, __FILE__, __LINE__);

  std::string thirty_one(31, 'k');
  char* fits = base_asprintf_short("%s", thirty_one.c_str());
  EXPECT_EQ(std::string(fits), thirty_one);
  base_free(fits, 32, __FILE__, __LINE__);

  std::string thirty_two(32, 'k');
  expect_assertion([&] { base_asprintf_short("%s", thirty_two.c_str()); }, "strlen(buf) < buf_len");
}

TEST_F(FormatTest, AsprintfLimitIs65535Characters) {
  std::string longest(65535, 'x');
  char* text = base_asprintf("%s", longest.c_str());
  EXPECT_EQ(std::strlen(text), 65535u);
  EXPECT_EQ(text[0], 'x');
  base_free(text, 65536, __FILE__, __LINE__);

  // The check uses the full length, not what fitted in the scratch block.
  expect_assertion([&] { base_asprintf("%s%s", longest.c_str(), "y"); }, "strlen(buf) < buf_len");
}

TEST_F(FormatTest, FormatItselfMustBeShorterThanTheScratch) {
  std::string format(65536, 'f');
  expect_assertion([&] { base_asprintf(format.c_str(), 0); }, "strlen(fmt) < buf_len");
  std::string short_format(32, 'f');
  expect_assertion([&] { base_asprintf_short(short_format.c_str(), 0); }, "strlen(fmt) < buf_len");
}

char* call_vasprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = base_vasprintf(format, args);
  va_end(args);
  return text;
}

TEST_F(FormatTest, VasprintfTakesTheCallersArguments) {
  char* text = call_vasprintf("%s/%s.qdxdat", "/data/lib", "demand");
  EXPECT_STREQ(text, "/data/lib/demand.qdxdat");
  base_free(text, std::strlen(text) + 1, __FILE__, __LINE__);
}

TEST_F(FormatTest, SnprintfShortensVisibly) {
  struct Case {
    int32_t len;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {10, "123456789", "123456789"},   // 9 characters fit whole
      {10, "1234567890", "123456..."},  // 10 do not: 6 characters and "..."
      {4, "abcdef", "..."},             // len 4: no characters, only "..."
      {3, "abcdef", "ab"},              // too small for "...": cut
      {1, "abcdef", ""},
  };
  for (const Case& c : cases) {
    char buffer[16];
    std::memset(buffer, '#', sizeof(buffer));
    char* result = base_snprintf(buffer, c.len, "%s", c.text);
    EXPECT_EQ(result, buffer);
    EXPECT_STREQ(buffer, c.expected) << c.len << " " << c.text;
    // Nothing beyond len bytes is touched.
    EXPECT_EQ(buffer[c.len], '#') << c.len << " " << c.text;
  }
}

TEST_F(FormatTest, SnprintfIntoNoRoomWritesNothing) {
  char buffer[4] = {'a', 'b', 'c', '\0'};
  EXPECT_EQ(base_snprintf(buffer, 0, "%d", 12345), buffer);
  EXPECT_EQ(base_snprintf(buffer, -5, "%d", 12345), buffer);
  EXPECT_STREQ(buffer, "abc");
}

TEST_F(FormatTest, SnprintfFreesItsTemporaryText) {
  double before = base_memory_total_bytes();
  char buffer[8];
  base_snprintf(buffer, sizeof(buffer), "%s", "a long text that is cut");
  EXPECT_STREQ(buffer, "a lo...");
  EXPECT_EQ(base_memory_total_bytes(), before);
}

// A number a message shows reads back as itself: "%g" where its six digits are exact, else
// the fewest digits that are (the texts are Python's shortest round trip, or "%g" itself).
TEST_F(FormatTest, ExactNumberReadsBackAsItself) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {100000001.0, "100000001"},       // "%g" gave 1e+08, the bound it broke
      {1.0000001e14, "1.0000001e+14"},  // "%g" gave 1e+14
      {100000000.5, "100000000.5"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},  // seventeen digits
      {1e8, "1e+08"},                                       // exact in six: as "%g"
      {1e9, "1e+09"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {5e-324, "4.94066e-324"},  // the least double: "%g" reads back as it
      {HUGE_VAL, "inf"},
      {-HUGE_VAL, "-inf"},
  };
  for (const auto& c : cases) {
    char text[32];
    EXPECT_STREQ(base_format_exact(text, sizeof text, c.value), c.text) << c.text;
  }
  char text[32];
  EXPECT_STREQ(base_format_exact(text, sizeof text, std::nan("")), "nan");
}

}  // namespace
