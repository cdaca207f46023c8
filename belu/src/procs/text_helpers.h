// Small text helpers of the procedure front ends, over blank-padded fixed-width fields.
#ifndef BELU_PROCS_TEXT_HELPERS_H
#define BELU_PROCS_TEXT_HELPERS_H

#include <cstdint>

// Skips leading blanks and drops trailing ones; mode "L"/"l" moves the text to the start of
// the field and blanks the rest, "R"/"r" to its end, "C"/"c" to its middle; any other mode
// moves nothing. Gives the trimmed length and the text's start offset (0 and 0 for blanks).
void belu_justify(char* text, int32_t length, const char* mode, int32_t* trimmed_length,
                  int32_t* start);

// 1 when each of the length bytes equals c (also for length 0), else 0.
int belu_all_chars(char c, const char* text, int32_t length);

// 0-based position of the first occurrence of pattern in text, -1 when there is none or the
// text is empty. A pattern length of 0 or a NULL pattern gives 0; a negative pattern length
// stands for the pattern's own length.
int32_t belu_find_text(const char* text, int32_t length, const char* pattern,
                       int32_t pattern_length);

#endif
