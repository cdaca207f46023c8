// The printf of the engine's own texts.
#include "base/vformat.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

// Digits a fixed-point double can need: 309 before the point, or "0." and 1,074 after it.
constexpr int kMaxExactChars = 1100;
constexpr int kSignificantDigits = 17;
constexpr int kDefaultPrecision = 6;

// What has been written so far; counts on past the end of the caller's buffer, as vsnprintf.
class Sink {
 public:
  Sink(char* buffer, size_t size) : buffer_(buffer), size_(size) {}

  void put(char c) {
    if (length_ + 1 < size_) buffer_[length_] = c;
    ++length_;
  }
  void put(const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i) put(text[i]);
  }
  void pad(char c, long n) {
    for (long i = 0; i < n; ++i) put(c);
  }
  // Room left for a C library call that writes in place, terminator included.
  char* tail() { return length_ < size_ ? buffer_ + length_ : nullptr; }
  size_t tail_room() const { return length_ < size_ ? size_ - length_ : 0; }
  void advance(size_t n) { length_ += n; }
  void finish() {
    if (size_ > 0) buffer_[length_ < size_ ? length_ : size_ - 1] = '\0';
  }
  size_t length() const { return length_; }

 private:
  char* buffer_;
  size_t size_;
  size_t length_ = 0;
};

// One conversion of the format: "%" flags width precision length conversion.
struct Conversion {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  bool library_flag = false;  // "'" or "I": the C library's grouping and digits
  long width = 0;
  long precision = -1;  // -1: none given
  char length[3] = {};  // "", "hh", "h", "l", "ll", "q", "L", "j", "z", "t"
  char conversion = 0;
};

// Decimal digits with the position of the point: digits[0 .. point) before it, the rest after.
struct Decimal {
  char digits[kMaxExactChars + 2];
  int count = 0;
  int point = 0;

  // Adds one unit at index at, carrying left; a carry out of the first digit prepends a 1.
  void increment(int at) {
    for (int i = at; i >= 0; --i) {
      if (digits[i] != '9') {
        ++digits[i];
        return;
      }
      digits[i] = '0';
    }
    std::memmove(digits + 1, digits, static_cast<size_t>(count));
    digits[0] = '1';
    ++count;
    ++point;
  }

  // Keeps the digits before index keep, rounding the exact remainder half away from zero;
  // the dropped places read 0.
  void round_at(int keep) {
    if (keep >= count) return;
    const bool up = digits[keep] >= '5';
    for (int i = keep; i < count; ++i) digits[i] = '0';
    if (up) increment(keep - 1);
  }
};

// The exact decimal value of a finite, non-negative double. The value is m * 2^e with m odd,
// so it has exactly max(0, -e) decimals and a fixed rendering with that many is exact.
void exact_decimal(double magnitude, Decimal* d) {
  int precision = 0;
  if (magnitude != 0.0) {
    int exponent = 0;
    const double fraction = std::frexp(magnitude, &exponent);  // magnitude = fraction * 2^exponent
    auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
    const int e = exponent - 53 + std::countr_zero(mantissa);
    precision = e < 0 ? -e : 0;
  }
  char text[kMaxExactChars];
  const auto result =
      std::to_chars(text, text + sizeof text, magnitude, std::chars_format::fixed, precision);
  d->count = 0;
  d->point = -1;
  for (const char* p = text; p < result.ptr; ++p) {
    if (*p == '.') {
      d->point = d->count;
    } else {
      d->digits[d->count++] = *p;
    }
  }
  if (d->point < 0) d->point = d->count;
}

void render_fixed(Sink* out, const Conversion& conv, double value) {
  const long precision = conv.precision < 0 ? kDefaultPrecision : conv.precision;
  Decimal d;
  exact_decimal(std::fabs(value), &d);

  int first = 0;
  while (first < d.count && d.digits[first] == '0') ++first;
  if (first < d.count) d.round_at(first + kSignificantDigits);
  if (precision < d.count - d.point) d.round_at(d.point + static_cast<int>(precision));

  char sign = 0;
  if (std::signbit(value)) {
    sign = '-';
  } else if (conv.plus) {
    sign = '+';
  } else if (conv.space) {
    sign = ' ';
  }
  const long decimals_present = d.count - d.point;
  const bool show_point = precision > 0 || conv.alternate;
  const long length =
      (sign != 0 ? 1 : 0) + d.point + (show_point ? 1 : 0) + static_cast<long>(precision);
  const long fill = conv.width > length ? conv.width - length : 0;

  if (!conv.left && !conv.zero) out->pad(' ', fill);
  if (sign != 0) out->put(sign);
  if (!conv.left && conv.zero) out->pad('0', fill);
  out->put(d.digits, static_cast<size_t>(d.point));
  if (show_point) out->put('.');
  const long shown = decimals_present < precision ? decimals_present : precision;
  out->put(d.digits + d.point, static_cast<size_t>(shown));
  out->pad('0', precision - shown);
  if (conv.left) out->pad(' ', fill);
}

// The text of one conversion for the C library, with starred widths made literal.
void library_format(const Conversion& conv, char* text) {
  char* p = text;
  *p++ = '%';
  if (conv.left) *p++ = '-';
  if (conv.plus) *p++ = '+';
  if (conv.space) *p++ = ' ';
  if (conv.alternate) *p++ = '#';
  if (conv.zero) *p++ = '0';
  if (conv.library_flag) *p++ = '\'';
  if (conv.width > 0) p += std::sprintf(p, "%ld", conv.width);
  if (conv.precision >= 0) p += std::sprintf(p, ".%ld", conv.precision);
  for (const char* l = conv.length; *l != '\0'; ++l) *p++ = *l;
  *p++ = conv.conversion;
  *p = '\0';
}

template <typename T>
bool library_convert(Sink* out, const Conversion& conv, T value) {
  char text[64];
  library_format(conv, text);
  const int n = std::snprintf(out->tail(), out->tail_room(), text, value);
  if (n < 0) return false;
  out->advance(static_cast<size_t>(n));
  return true;
}

bool is_length(const Conversion& conv, const char* l) {
  return std::strcmp(conv.length, l) == 0;
}

bool convert_signed(Sink* out, const Conversion& conv, va_list* args) {
  if (is_length(conv, "l")) return library_convert(out, conv, va_arg(*args, long));
  if (is_length(conv, "ll") || is_length(conv, "q")) {
    return library_convert(out, conv, va_arg(*args, long long));
  }
  if (is_length(conv, "j")) return library_convert(out, conv, va_arg(*args, intmax_t));
  if (is_length(conv, "z")) return library_convert(out, conv, va_arg(*args, ssize_t));
  if (is_length(conv, "t")) return library_convert(out, conv, va_arg(*args, ptrdiff_t));
  return library_convert(out, conv, va_arg(*args, int));  // "hh" and "h" arrive as int
}

bool convert_unsigned(Sink* out, const Conversion& conv, va_list* args) {
  if (is_length(conv, "l")) return library_convert(out, conv, va_arg(*args, unsigned long));
  if (is_length(conv, "ll") || is_length(conv, "q")) {
    return library_convert(out, conv, va_arg(*args, unsigned long long));
  }
  if (is_length(conv, "j")) return library_convert(out, conv, va_arg(*args, uintmax_t));
  if (is_length(conv, "z")) return library_convert(out, conv, va_arg(*args, size_t));
  if (is_length(conv, "t")) return library_convert(out, conv, va_arg(*args, ptrdiff_t));
  return library_convert(out, conv, va_arg(*args, unsigned int));
}

bool convert_floating(Sink* out, const Conversion& conv, va_list* args) {
  if (is_length(conv, "L")) return library_convert(out, conv, va_arg(*args, long double));
  const double value = va_arg(*args, double);
  const bool fixed = conv.conversion == 'f' || conv.conversion == 'F';
  if (fixed && std::isfinite(value) && !conv.library_flag) {
    render_fixed(out, conv, value);
    return true;
  }
  return library_convert(out, conv, value);
}

void store_count(const Conversion& conv, va_list* args, size_t count) {
  if (is_length(conv, "hh")) {
    *va_arg(*args, signed char*) = static_cast<signed char>(count);
  } else if (is_length(conv, "h")) {
    *va_arg(*args, short*) = static_cast<short>(count);
  } else if (is_length(conv, "l")) {
    *va_arg(*args, long*) = static_cast<long>(count);
  } else if (is_length(conv, "ll") || is_length(conv, "q")) {
    *va_arg(*args, long long*) = static_cast<long long>(count);
  } else if (is_length(conv, "j")) {
    *va_arg(*args, intmax_t*) = static_cast<intmax_t>(count);
  } else if (is_length(conv, "z")) {
    *va_arg(*args, size_t*) = count;
  } else if (is_length(conv, "t")) {
    *va_arg(*args, ptrdiff_t*) = static_cast<ptrdiff_t>(count);
  } else {
    *va_arg(*args, int*) = static_cast<int>(count);
  }
}

// Reads flags, width, precision and length at p (just after the "%"); returns the position of
// the conversion character.
const char* parse_conversion(const char* p, Conversion* conv, va_list* args) {
  for (;; ++p) {
    if (*p == '-') {
      conv->left = true;
    } else if (*p == '+') {
      conv->plus = true;
    } else if (*p == ' ') {
      conv->space = true;
    } else if (*p == '#') {
      conv->alternate = true;
    } else if (*p == '0') {
      conv->zero = true;
    } else if (*p == '\'' || *p == 'I') {
      conv->library_flag = true;
    } else {
      break;
    }
  }
  if (*p == '*') {
    const int w = va_arg(*args, int);
    if (w < 0) {
      conv->left = true;
      conv->width = -static_cast<long>(w);
    } else {
      conv->width = w;
    }
    ++p;
  } else {
    while (*p >= '0' && *p <= '9') conv->width = conv->width * 10 + (*p++ - '0');
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      const int given = va_arg(*args, int);
      conv->precision = given < 0 ? -1 : given;  // a negative precision counts as none
      ++p;
    } else {
      conv->precision = 0;
      while (*p >= '0' && *p <= '9') conv->precision = conv->precision * 10 + (*p++ - '0');
    }
  }
  int n = 0;
  while (n < 2 && std::strchr("hlLqjzt", *p) != nullptr && *p != '\0') {
    conv->length[n++] = *p++;
  }
  conv->conversion = *p;
  return p;
}

// Numbered arguments ("%2$d") cannot be mixed with walking the list in order.
bool uses_numbered_arguments(const char* format) {
  for (const char* p = std::strchr(format, '%'); p != nullptr; p = std::strchr(p + 1, '%')) {
    const char* q = p + 1;
    if (*q == '%') {
      p = q;
      continue;
    }
    while (*q >= '0' && *q <= '9') ++q;
    if (q > p + 1 && *q == '$') return true;
  }
  return false;
}

int format_in_order(Sink* out, const char* format, va_list* args) {
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out->put(*p);
      continue;
    }
    Conversion conv;
    p = parse_conversion(p + 1, &conv, args);
    bool ok = true;
    switch (conv.conversion) {
      case '%':
        out->put('%');
        break;
      case 'd':
      case 'i':
        ok = convert_signed(out, conv, args);
        break;
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        ok = convert_unsigned(out, conv, args);
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        ok = convert_floating(out, conv, args);
        break;
      case 'c':
        ok = is_length(conv, "l") ? library_convert(out, conv, va_arg(*args, wint_t))
                                  : library_convert(out, conv, va_arg(*args, int));
        break;
      case 's':
        ok = is_length(conv, "l") ? library_convert(out, conv, va_arg(*args, const wchar_t*))
                                  : library_convert(out, conv, va_arg(*args, const char*));
        break;
      case 'p':
        ok = library_convert(out, conv, va_arg(*args, void*));
        break;
      case 'n':
        store_count(conv, args, out->length());
        break;
      case 'm':
        ok = library_convert(out, conv, 0);
        break;
      default:
        return -1;  // an unknown conversion, or the format ends inside one
    }
    if (!ok) return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

int base_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  if (uses_numbered_arguments(format)) {
    return std::vsnprintf(buffer, size, format, args);
  }
  Sink out(buffer, size);
  va_list walk;
  va_copy(walk, args);
  const int status = format_in_order(&out, format, &walk);
  va_end(walk);
  out.finish();
  if (status < 0) return -1;
  return static_cast<int>(out.length());
}
}
