// Tests of base/text.h: conversion between the engine's 8-bit texts (in the thread's encoding) and
// the host's 16-bit texts.
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/base_fixture.h"

namespace {

using belu_test::Base_Test;

class Text_Test : public Base_Test {
 protected:
  Text_Test() { auto_context_ = false; }
};

TEST_F(Text_Test, Latin1RoundTrip) {
  make_context(true, nullptr, -1);  // -1 stands for Latin-1
  EXPECT_EQ(base_thread_encoding(), 29);
  const char text[] = "Caf\xe9 \xfc";
  char16_t wide[16];
  std::memset(wide, 0xAB, sizeof wide);
  base_to_wide(text, wide);
  EXPECT_EQ(std::u16string(wide), u"Caf\u00e9 \u00fc");
  char back[16];
  base_from_wide(wide, 6, back);
  EXPECT_STREQ(back, text);
}

TEST_F(Text_Test, FromWideKeepsOnlyNBytesOfMultibyteText) {
  make_context(true, nullptr, ZR_ENCODING_UTF8);
  char out[8];
  std::memset(out, 'Z', sizeof out);
  // Two characters of two bytes each: room for n = 2 bytes holds only the first.
  base_from_wide(u"\u00e9\u00e8", 2, out);
  EXPECT_STREQ(out, "\xc3\xa9");
  // A character that does not fit stops the conversion; no stale bytes remain.
  std::memset(out, 'Z', sizeof out);
  base_from_wide(u"a\u00e9", 2, out);
  EXPECT_STREQ(out, "a");
}

// The bytes kept of a text cut to a width: in UTF-8 no character is split (2-byte "é" C3 A9,
// 3-byte "€" E2 82 AC, 4-byte U+1F600 F0 9F 98 80); in Latin-1 every byte is a character.
TEST_F(Text_Test, TextFitKeepsWholeCharactersOfTheEncoding) {
  const struct {
    int32_t encoding;
    const char* text;
    size_t width;
    size_t kept;
  } cases[] = {
      {ZR_ENCODING_UTF8, "ab\xC3\xA9x", 3, 2},        // inside "é"
      {ZR_ENCODING_UTF8, "ab\xC3\xA9x", 4, 4},        // after "é"
      {ZR_ENCODING_UTF8, "ab\xE2\x82\xACx", 3, 2},    // 1 byte into "€"
      {ZR_ENCODING_UTF8, "ab\xE2\x82\xACx", 4, 2},    // 2 bytes into "€"
      {ZR_ENCODING_UTF8, "ab\xE2\x82\xACx", 5, 5},    // after "€"
      {ZR_ENCODING_UTF8, "\xE2\x82\xAC", 2, 0},       // nothing whole fits
      {ZR_ENCODING_UTF8, "a\xF0\x9F\x98\x80", 4, 1},  // 3 bytes into a 4-byte character
      {ZR_ENCODING_UTF8, "abc", 3, 3},
      {ZR_ENCODING_UTF8, "abc", 0, 0},
      {ZR_ENCODING_UTF8, "a\x80\x80\x80\x80", 5, 5},  // no lead byte near the end: kept
      {ZR_ENCODING_LATIN1, "ab\xC3\xA9x", 3, 3},
      {ZR_ENCODING_LATIN1, "ab\xE2\x82\xACx", 4, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.encoding) + "/" + c.text + "/" + std::to_string(c.width));
    make_context(true, nullptr, c.encoding);
    EXPECT_EQ(base_text_fit(c.text, c.width), c.kept);
  }
}

// The host's services name files in UTF-8: a path is carried when the thread's encoding turns
// it into 16-bit text that is the same bytes again in UTF-8.
TEST_F(Text_Test, PathCarriedWhenItsUtf8FormIsTheSameBytes) {
  const struct {
    int32_t encoding;
    const char* path;
    int carried;
  } cases[] = {
      {ZR_ENCODING_UTF8, "data/o'hare (1);x", 1},
      {ZR_ENCODING_UTF8, "h\xC3\xB4tel", 1},                   // "hôtel"
      {ZR_ENCODING_UTF8, "\xF0\x9F\x98\x80/\xE2\x82\xAC", 1},  // a surrogate pair and "€"
      {ZR_ENCODING_UTF8, "\xEF\xBF\xBD", 1},                   // U+FFFD written out
      {ZR_ENCODING_UTF8, "h\xF4tel", 0},                       // a Latin-1 byte is no UTF-8
      {ZR_ENCODING_UTF8, "ab\xC3", 0},                         // a cut character
      {ZR_ENCODING_LATIN1, "data/o'hare (1);x", 1},
      {ZR_ENCODING_LATIN1, "h\xF4tel", 0},  // U+00F4 is two bytes in UTF-8
      {ZR_ENCODING_LATIN1, "h\xC3\xB4tel", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.encoding) + "/" + c.path);
    make_context(true, nullptr, c.encoding);
    EXPECT_EQ(base_path_carried(c.path), c.carried);
  }
}

TEST_F(Text_Test, ThreadWithoutContextConvertsAsEncodingZero) {
  EXPECT_EQ(base_thread_encoding(), 0);
}

}  // namespace
