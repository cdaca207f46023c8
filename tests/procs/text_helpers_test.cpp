// The front ends' text helpers over blank-padded fields.
#include "procs/text_helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks three helpers that work on text with explicit lengths: justifying a field in place,
// testing for a single repeated character, and searching for a substring.
struct Justify_Case {
  const char* field;
  const char* mode;
  const char* result;
  int32_t trimmed;
  int32_t start;
};

TEST(Text_Helpers_Test, JustifyPlacesTheTrimmedText) {
  // An unknown mode such as X leaves the field alone but still reports the trimmed length and
  // start. Right justification of 2 characters in 10 starts at 8.
  const Justify_Case cases[] = {
      {" ab       ", "L", "ab        ", 2, 0},
      {" ab       ", "l", "ab        ", 2, 0},
      {" ab       ", "R", "        ab", 2, 8},
      // 10 - floor((10 + 2 + 1) / 2) = 4
      {" ab       ", "C", "    ab    ", 2, 4},
      {" abc      ", "c", "   abc    ", 3, 3},
      {" ab       ", "X", " ab       ", 2, 1},
      {"          ", "L", "          ", 0, 0},
      {"abcdefghij", "R", "abcdefghij", 10, 0},
  };
  for (const auto& c : cases) {
    std::string field = c.field;
    // Starting at -1 shows that a reported 0 was really written.
    int32_t trimmed = -1, start = -1;
    belu_justify(field.data(), static_cast<int32_t>(field.size()), c.mode, &trimmed, &start);
    EXPECT_EQ(field, c.result) << "'" << c.field << "' " << c.mode;
    EXPECT_EQ(trimmed, c.trimmed) << "'" << c.field << "' " << c.mode;
    EXPECT_EQ(start, c.start) << "'" << c.field << "' " << c.mode;
  }
}

TEST(Text_Helpers_Test, AllChars) {
  EXPECT_EQ(belu_all_chars(' ', "   ", 3), 1);
  EXPECT_EQ(belu_all_chars(' ', " x ", 3), 0);
  // With length 0 no character can differ, so the answer is 1.
  EXPECT_EQ(belu_all_chars(' ', "x", 0), 1);
}

TEST(Text_Helpers_Test, FindText) {
  EXPECT_EQ(belu_find_text("ABSYN", 5, "SYN", 3), 2);
  EXPECT_EQ(belu_find_text("SYN", 3, "SYNX", 4), -1);
  // An empty or null search text matches at 0. A length of -1 below stands for a terminated search
  // text, and the first match wins.
  EXPECT_EQ(belu_find_text("ABC", 3, "SYN", 0), 0);
  EXPECT_EQ(belu_find_text("ABC", 3, nullptr, 3), 0);
  EXPECT_EQ(belu_find_text("", 0, "SYN", 3), -1);
  EXPECT_EQ(belu_find_text("XSEMSEM", 7, "SEM", -1), 1);
  // Only length bytes of the text count.
  EXPECT_EQ(belu_find_text("ABSYN", 4, "SYN", 3), -1);
}

}  // namespace
