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

TEST_F(Text_Test, ThreadWithoutContextConvertsAsEncodingZero) {
  EXPECT_EQ(base_thread_encoding(), 0);
}

}  // namespace
