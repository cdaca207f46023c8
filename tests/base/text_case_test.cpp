// Tests of base/text_case.h: case and blanks of texts, and the host's special missing values.
#include "base/text_case.h"

#include <gtest/gtest.h>
#include <zr/host.h>

#include <bit>
#include <cstring>
#include <string>

#include "support/base_fixture.h"

namespace {

using belu_test::Base_Test;

// Checks in-place changes to 8-bit and 16-bit texts and the bit patterns of missing values. The
// 8-bit functions treat only ASCII letters and return the pointer they were given. The 16-bit
// folding has two sources for characters above 127: the host's national-language service, or a
// built-in table when that service is absent, and a test of each fixes which one answers. Missing
// values are NaNs, which never compare equal, so this helper exposes their bits for comparison.
uint64_t bits(double value) {
  return std::bit_cast<uint64_t>(value);
}

TEST(Text_Case, TrimRightRemovesOnlyTrailingBlanks) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"abc  ", "abc"}, {"  abc", "  abc"}, {"a b ", "a b"},     {"    ", ""},
      {"", ""},         {"abc\t", "abc\t"}, {"abc\t ", "abc\t"},
  };
  for (const Case& c : cases) {
    // Trimming writes into its argument, so each literal is copied to a writable buffer first.
    char buffer[16];
    std::strcpy(buffer, c.text);
    EXPECT_EQ(base_trim_right(buffer), buffer);
    EXPECT_STREQ(buffer, c.expected) << "'" << c.text << "'";
  }
}

TEST(Text_Case, UpperAndLowerChangeOnlyAsciiLetters) {
  // The two bytes above 127 are letters in Latin-1; they must survive both calls, whatever the
  // locale.
  char text[] = "Ab1_z\xE9\xC9-";
  EXPECT_EQ(base_to_upper(text), text);
  EXPECT_STREQ(text, "AB1_Z\xE9\xC9-");
  EXPECT_EQ(base_to_lower(text), text);
  EXPECT_STREQ(text, "ab1_z\xE9\xC9-");
}

TEST(Text_Case, MissingValuesHaveTheirBitPatterns) {
  // Letters count down from BE for A: B is BD, and Z, 25 further, is A5, in either case. The
  // underscore and the minus share D2. Any other character gets the pattern of the point, D1.
  struct Case {
    char16_t letter;
    uint64_t expected;
  } cases[] = {
      {u'.', 0xFFFFD10000000000ull}, {u'_', 0xFFFFD20000000000ull},
      {u'-', 0xFFFFD20000000000ull}, {u'A', 0xFFFFBE0000000000ull},
      {u'a', 0xFFFFBE0000000000ull}, {u'B', 0xFFFFBD0000000000ull},
      {u'b', 0xFFFFBD0000000000ull}, {u'Z', 0xFFFFA50000000000ull},
      {u'z', 0xFFFFA50000000000ull}, {u'7', 0xFFFFD10000000000ull},
      {u' ', 0xFFFFD10000000000ull}, {u'\u00C4', 0xFFFFD10000000000ull},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bits(missing_value_for_letter(c.letter)), c.expected) << int(c.letter);
  EXPECT_EQ(bits(base_missing_value()), 0xFFFFD10000000000ull);
}

class Fold_Case_Test : public Base_Test {
 protected:
  // The text is taken by value, so folding changes a copy and literals can be passed.
  std::u16string fold(std::u16string text) {
    fold_case_wide(text.data(), text.size());
    return text;
  }
};

TEST_F(Fold_Case_Test, AsciiLettersAreUpperCasedAndTheRestKept) {
  EXPECT_EQ(fold(u"hello, World 42!{}~`@[]"), u"HELLO, WORLD 42!{}~`@[]");
}

TEST_F(Fold_Case_Test, FoldsOnlyTheGivenCount) {
  std::u16string text = u"abcd";
  fold_case_wide(text.data(), 2);
  EXPECT_EQ(text, u"ABcd");
}

// Without the host's national-language service the built-in table answers for every
// character.
TEST_F(Fold_Case_Test, BuiltInTableCoversLatin1AndTheListedBlocks) {
  ZRHandle* h = zr::host::handle();
  const ZRNLSService* saved = h->zrNLSService;
  // The handle is shared with other tests, so the service is put back after the loop. The loop
  // uses EXPECT, which does not leave the function early and skip that.
  h->zrNLSService = nullptr;
  // Several rows defeat a plain shift by 0x20: the division sign U+00F7 lies among the small
  // letters but has no capital, U+00FF maps out of Latin-1 to U+0178, and the long s U+017F maps
  // down to the ASCII S.
  struct Case {
    char16_t in, out;
  } cases[] = {
      {u'a', u'A'},           {u'z', u'Z'},           {u'A', u'A'},
      {u'\u00E0', u'\u00C0'}, {u'\u00FE', u'\u00DE'}, {u'\u00E9', u'\u00C9'},
      {u'\u00F7', u'\u00F7'}, {u'\u00FF', u'\u0178'}, {u'\u00DF', u'\u00DF'},
      {u'\u00B5', u'\u00B5'}, {u'\u0131', u'\u0131'}, {u'\u017F', u'\u0053'},
      {u'\u0253', u'\u0181'}, {u'\u1F78', u'\u1FF8'}, {u'\u0101', u'\u0100'},
      {u'\u03B1', u'\u0391'}, {u'\u0430', u'\u0410'}, {u'\u0561', u'\u0531'},
      {u'\u1E01', u'\u1E00'}, {u'\u2170', u'\u2160'}, {u'\u24D0', u'\u24B6'},
      {u'\uFF41', u'\uFF21'}, {u'\u0100', u'\u0100'}, {u'\u4E00', u'\u4E00'},
      {u'\u2C30', u'\u2C30'},  // outside the listed blocks
  };
  for (const Case& c : cases) {
    char16_t text[1] = {c.in};
    fold_case_wide(text, 1);
    EXPECT_EQ(int(text[0]), int(c.out)) << std::hex << int(c.in);
  }
  h->zrNLSService = saved;
}

TEST_F(Fold_Case_Test, HostServiceAnswersAbove127) {
  const ZRNLSService* nls = zr::host::handle()->zrNLSService;
  ASSERT_NE(nls, nullptr);
  std::u16string text = u"a\u00E9\u03B1";
  fold_case_wide(text.data(), text.size());
  EXPECT_EQ(text[0], u'A');
  // The expected value is asked of the service itself, so the test holds whatever folding the host
  // provides.
  EXPECT_EQ(uint32_t(text[1]), nls->zrnlsFoldChar(0xE9, 1));
  EXPECT_EQ(uint32_t(text[2]), nls->zrnlsFoldChar(0x3B1, 1));
}

}  // namespace
