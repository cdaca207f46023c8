// printf-style formatting into texts allocated in the calling thread's pool, and into a
// caller's buffer with visible shortening.
#ifndef BELU_BASE_FORMAT_H
#define BELU_BASE_FORMAT_H

#include <cstdarg>
#include <cstdint>

extern "C" {

// A new text, exactly sized; the caller frees strlen + 1 bytes with base_free. The text must
// stay below 65,536 characters: a longer one aborts the unit of work, it is never shortened.
char* base_asprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// As base_asprintf for short keys ("%d_%d"): the text must stay below 32 characters.
char* base_asprintf_short(const char* format, ...) __attribute__((format(printf, 1, 2)));
char* base_vasprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Formats into buffer (len bytes); a text that does not fit ends in "..." (len >= 4) or is
// cut (len <= 3). len <= 0 leaves buffer untouched. Returns buffer.
char* base_snprintf(char* buffer, int32_t len, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// A number as a message shows it: "%g" where that reads back as the value itself, otherwise
// the fewest significant digits that do (100000001, not 1e+08, which would read as the bound
// the value broke). buffer has at least 32 bytes. Returns buffer.
char* base_format_exact(char* buffer, int32_t len, double value);
}

#endif
