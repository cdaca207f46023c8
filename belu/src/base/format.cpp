// printf-style formatting into texts allocated in the calling thread's pool, and into a caller's
// buffer with visible shortening.
#include "base/format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/exception.h"
#include "base/memory.h"
#include "base/vformat.h"

namespace {

constexpr size_t kLargeScratch = 65536;
constexpr size_t kShortScratch = 32;

// Formats through a scratch block of buf_len bytes, then returns an exact copy. The scratch
// bounds the text: one that would not fit fails the check instead of being passed on cut.
char* format_allocated(size_t buf_len, const char* fmt, va_list args) {
  char* buf = static_cast<char*>(BASE_MALLOC(buf_len));
  BASE_ASSERT(strlen(fmt) < buf_len);
  int n = base_vsnprintf(buf, buf_len, fmt, args);
  // vsnprintf stops at the scratch's end; the check is on the full length it reports.
  base_assert(n >= 0 && static_cast<size_t>(n) < buf_len ? 1 : 0, "strlen(buf) < buf_len", __FILE__,
              __LINE__, nullptr);
  size_t length = static_cast<size_t>(n);
  char* text = static_cast<char*>(BASE_MALLOC(length + 1));
  std::memcpy(text, buf, length + 1);
  BASE_FREE(buf, buf_len);
  return text;
}

}  // namespace

extern "C" {

char* base_asprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = format_allocated(kLargeScratch, format, args);
  va_end(args);
  return text;
}

char* base_asprintf_short(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = format_allocated(kShortScratch, format, args);
  va_end(args);
  return text;
}

char* base_vasprintf(const char* format, va_list args) {
  return format_allocated(kLargeScratch, format, args);
}

char* base_snprintf(char* buffer, int32_t len, const char* format, ...) {
  if (len <= 0) return buffer;
  va_list args;
  va_start(args, format);
  char* text = base_vasprintf(format, args);
  va_end(args);
  size_t n = std::strlen(text);
  size_t room = static_cast<size_t>(len);
  if (n < room) {
    std::memcpy(buffer, text, n + 1);
  } else if (room >= 4) {
    std::memcpy(buffer, text, room - 4);
    std::memcpy(buffer + room - 4, "...", 4);
  } else {
    std::memcpy(buffer, text, room - 1);
    buffer[room - 1] = '\0';
  }
  BASE_FREE(text, n + 1);
  return buffer;
}

char* base_format_exact(char* buffer, int32_t len, double value) {
  BASE_ASSERT(len >= 32);
  std::snprintf(buffer, static_cast<size_t>(len), "%g", value);
  // Infinities and NaN read back as what they are; 17 digits make any double exact.
  if (!std::isfinite(value)) return buffer;
  for (int digits = 7; std::strtod(buffer, nullptr) != value && digits <= 17; ++digits) {
    std::snprintf(buffer, static_cast<size_t>(len), "%.*g", digits, value);
  }
  return buffer;
}
}
