// Tests of base/string_buffer.h: a growable text built on the array list (one-byte elements by
// value), so it grows by the array list's rule.
#include "base/string_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/memory.h"
#include "support/base_fixture.h"

namespace {

class StringBufferTest : public belu_test::Base_Test {};

TEST_F(StringBufferTest, NewBufferIsEmpty) {
  String_Buffer* sb = string_buffer_create();
  EXPECT_EQ(sb->buffer_size, 0);
  EXPECT_EQ(sb->capacity, 1024);
  EXPECT_EQ(sb->by_value, 1);
  EXPECT_EQ(sb->type_size, 1u);
  EXPECT_EQ(sb->pool, pool());
  double before = base_memory_total_bytes();
  char* text = string_buffer_to_string(sb);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(base_memory_total_bytes() - before, 1.0);
  base_free(text, 1, __FILE__, __LINE__);
  string_buffer_free(sb);
}

TEST_F(StringBufferTest, AppendsPiecesInOrder) {
  String_Buffer* sb = string_buffer_create();
  string_buffer_append(sb, "a");
  string_buffer_append(sb, "bc");
  string_buffer_append(sb, "");
  EXPECT_EQ(sb->buffer_size, 3);
  char* text = string_buffer_to_string(sb);
  EXPECT_STREQ(text, "abc");
  // Each call makes a new copy and leaves the buffer as it was.
  char* again = string_buffer_to_string(sb);
  EXPECT_NE(again, text);
  EXPECT_STREQ(again, "abc");
  EXPECT_EQ(sb->buffer_size, 3);
  base_free(text, 4, __FILE__, __LINE__);
  base_free(again, 4, __FILE__, __LINE__);
  string_buffer_free(sb);
}

TEST_F(StringBufferTest, GrowsLikeTheArrayList) {
  String_Buffer* sb = string_buffer_create();
  std::string expected;
  std::string chunk(1024, 'x');
  string_buffer_append(sb, chunk.c_str());
  expected += chunk;
  EXPECT_EQ(sb->capacity, 1024);
  string_buffer_append(sb, "y");  // the 1,025th character
  expected += "y";
  EXPECT_EQ(sb->capacity, 1537);
  std::string more(1537 - 1025, 'z');
  string_buffer_append(sb, more.c_str());
  expected += more;
  EXPECT_EQ(sb->capacity, 1537);
  string_buffer_append(sb, "!");
  expected += "!";
  EXPECT_EQ(sb->capacity, 2306);
  char* text = string_buffer_to_string(sb);
  EXPECT_EQ(std::string(text), expected);
  base_free(text, expected.size() + 1, __FILE__, __LINE__);
  string_buffer_free(sb);
}

}  // namespace
