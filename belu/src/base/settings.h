// Integer and keyword settings of the host's name-value store, reported and traced on the
// host's default journal. Names are 16-bit texts; a length below 1 means up to the NUL.
#ifndef BELU_BASE_SETTINGS_H
#define BELU_BASE_SETTINGS_H

#include <zr/zr.h>

#include <cstdint>

extern "C" {

// Stores value (as text when the store holds the setting as text). 0 when done.
ZRStatus zrnrlset(const char16_t* name, int32_t length, int64_t value);
// Counts the setting down by one and returns the new count, never below -1; an absent
// setting gives and stores default_value.
int64_t zrnrlimit(const char16_t* name, int32_t length, int64_t default_value);
// Maps the setting's keyword to its value: (keyword, int value) pairs in upper case, ending
// with NULL. No match gives default_value and empties the setting.
int zrnrlook(const char16_t* name, int32_t length, int default_value, ...);
// n less the trailing blanks of text.
int32_t wide_string_trimmed_length(const char16_t* text, int32_t n);
}

#endif
