// Small text helpers of the procedure front ends, over blank-padded fixed-width fields.
#include "procs/text_helpers.h"

#include <cstring>

void belu_justify(char* text, int32_t length, const char* mode, int32_t* trimmed_length,
                  int32_t* start) {
  int32_t first = 0;
  while (first < length && text[first] == ' ') ++first;
  int32_t last = length;
  while (last > first && text[last - 1] == ' ') --last;
  const int32_t n = last - first;
  int32_t at = first;
  // For an all-blank field first has run up to length, so the start is put back to 0.
  if (n == 0) {
    at = 0;
  } else if (mode != nullptr) {
    const char m = mode[0];
    if (m == 'L' || m == 'l') {
      at = 0;
    } else if (m == 'R' || m == 'r') {
      at = length - n;
    } else if (m == 'C' || m == 'c') {
      // An odd spare blank goes to the right: length 10 with 3 characters gives 10 - 14 / 2 = 3,
      // leaving 3 blanks before and 4 after.
      at = length - (length + n + 1) / 2;
    }
    if (at != first) {
      // Old and new places may overlap, hence memmove; blanking comes afterwards, since it could
      // otherwise wipe text not yet moved.
      std::memmove(text + at, text + first, static_cast<size_t>(n));
      std::memset(text, ' ', static_cast<size_t>(at));
      std::memset(text + at + n, ' ', static_cast<size_t>(length - at - n));
    }
  }
  if (trimmed_length != nullptr) *trimmed_length = n;
  if (start != nullptr) *start = at;
}

int belu_all_chars(char c, const char* text, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    if (text[i] != c) return 0;
  }
  return 1;
}

int32_t belu_find_text(const char* text, int32_t length, const char* pattern,
                       int32_t pattern_length) {
  if (pattern == nullptr) return 0;
  if (pattern_length < 0) pattern_length = static_cast<int32_t>(std::strlen(pattern));
  // Tested before the text, so an empty pattern gives 0 even in an empty text.
  if (pattern_length == 0) return 0;
  if (text == nullptr || length <= 0 || pattern_length > length) return -1;
  // With length 5 and a pattern of 3, starts 0 to 2 are tried, so no comparison reads past the
  // text.
  for (int32_t i = 0; i + pattern_length <= length; ++i) {
    if (std::memcmp(text + i, pattern, static_cast<size_t>(pattern_length)) == 0) return i;
  }
  return -1;
}
