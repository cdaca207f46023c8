// Case and blanks of texts, and the host's special missing values.
#ifndef BELU_BASE_TEXT_CASE_H
#define BELU_BASE_TEXT_CASE_H

#include <zr/zrmissing.h>

#include <cstddef>
#include <cstdint>

// The host's missing values (zr/zrmissing.h holds their bits): "." is the ordinary one; "_"
// and .A (highest) to .Z follow. The engine's names for them:
constexpr uint64_t BASE_MISSING_BITS = ZR_MISSING_BITS;
constexpr uint64_t BASE_MISSING_UNDERSCORE_BITS = ZR_MISSING_UNDERSCORE_BITS;
constexpr uint64_t BASE_MISSING_A_BITS = ZR_MISSING_A_BITS;

inline double base_missing_value() {
  return zr_missing_value(0);
}

extern "C" {

// Removes trailing blanks (code 32 only) in place.
char* base_trim_right(char* text);
// Each byte through the C runtime's case mapping.
char* base_to_upper(char* text);
char* base_to_lower(char* text);
// Upper-cases n 16-bit characters in place.
void fold_case_wide(char16_t* text, size_t n);
// The missing value a letter stands for: ".", "_" or "-", A to Z in either case.
double missing_value_for_letter(char16_t letter);
}

// Whether c may stand in a plain name: an ASCII letter, digit or '_'.
bool base_is_name_char(char c);
// Whether the n bytes of text are a plain name: a letter or '_', then letters, digits and '_'
// (ASCII only). Table and column names must be, before they go into SQL or a file name.
bool base_is_identifier(const char* text, size_t n);
// The same for a NUL-terminated text; NULL is not a name.
bool base_is_identifier(const char* text);

#endif
