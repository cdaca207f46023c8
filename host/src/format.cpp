// The journal's printf into 16-bit text.
//
// Conversions: %d %i %u %o %x %X %c %p %% with the length modifiers hh h l ll j z t, the
// floating %f %F %e %E %g %G %a %A (L for long double), and texts: %s and %hs take 8-bit
// text, %S and %ls 16-bit text; a precision (also %.*s, %.*S) bounds the characters read,
// so a counted text needs no NUL. Flags - + space # 0, a width and a precision (digits or
// *) work as in C. Numbers are printed by the C library's snprintf.
#include <climits>
#include <cstdio>
#include <cstring>

#include "host_internal.h"

namespace zr::host::detail {

namespace {

constexpr int kMaxField = 1 << 20;

enum class Length { none, hh, h, l, ll, j, z, t, L };

struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
  Length length = Length::none;
  char16_t conversion = 0;
  bool left() const { return flags.find('-') != std::string::npos; }
};

void pad(std::u16string& out, size_t n) {
  out.append(n, u' ');
}

// Places text in its field: width pads with blanks, on the left unless '-'.
void put_field(std::u16string& out, const Spec& spec, std::u16string_view text) {
  size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
  size_t fill = width > text.size() ? width - text.size() : 0;
  if (!spec.left()) pad(out, fill);
  out.append(text);
  if (spec.left()) pad(out, fill);
}

// Builds a narrow format for one conversion, with width and precision as numbers.
std::string narrow_spec(const Spec& spec, const char* length) {
  char f[64];
  int n = std::snprintf(f, sizeof f, "%%%s", spec.flags.c_str());
  if (spec.width >= 0) n += std::snprintf(f + n, sizeof f - n, "%d", spec.width);
  if (spec.precision >= 0) n += std::snprintf(f + n, sizeof f - n, ".%d", spec.precision);
  std::snprintf(f + n, sizeof f - n, "%s%c", length, static_cast<char>(spec.conversion));
  return f;
}

template <typename T>
void put_number(std::u16string& out, const Spec& spec, const char* length, T value) {
  std::string f = narrow_spec(spec, length);
  char small[128];
  int n = std::snprintf(small, sizeof small, f.c_str(), value);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, small + n);  // ASCII only
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), f.c_str(), value);
  out.append(big.begin(), big.begin() + n);
}

void put_signed(std::u16string& out, const Spec& spec, va_list& args) {
  switch (spec.length) {
    case Length::hh:
      put_number(out, spec, "hh", static_cast<signed char>(va_arg(args, int)));
      break;
    case Length::h:
      put_number(out, spec, "h", static_cast<short>(va_arg(args, int)));
      break;
    case Length::l:
      put_number(out, spec, "l", va_arg(args, long));
      break;
    case Length::ll:
      put_number(out, spec, "ll", va_arg(args, long long));
      break;
    case Length::j:
      put_number(out, spec, "j", va_arg(args, intmax_t));
      break;
    case Length::z:
      put_number(out, spec, "z", va_arg(args, ptrdiff_t));
      break;
    case Length::t:
      put_number(out, spec, "t", va_arg(args, ptrdiff_t));
      break;
    default:
      put_number(out, spec, "", va_arg(args, int));
      break;
  }
}

void put_unsigned(std::u16string& out, const Spec& spec, va_list& args) {
  switch (spec.length) {
    case Length::hh:
      put_number(out, spec, "hh", static_cast<unsigned char>(va_arg(args, unsigned)));
      break;
    case Length::h:
      put_number(out, spec, "h", static_cast<unsigned short>(va_arg(args, unsigned)));
      break;
    case Length::l:
      put_number(out, spec, "l", va_arg(args, unsigned long));
      break;
    case Length::ll:
      put_number(out, spec, "ll", va_arg(args, unsigned long long));
      break;
    case Length::j:
      put_number(out, spec, "j", va_arg(args, uintmax_t));
      break;
    case Length::z:
      put_number(out, spec, "z", va_arg(args, size_t));
      break;
    case Length::t:
      put_number(out, spec, "t", va_arg(args, size_t));
      break;
    default:
      put_number(out, spec, "", va_arg(args, unsigned));
      break;
  }
}

void put_text8(std::u16string& out, const Spec& spec, const char* text) {
  if (text == nullptr) text = "(null)";
  size_t n =
      spec.precision >= 0 ? strnlen(text, static_cast<size_t>(spec.precision)) : std::strlen(text);
  std::u16string wide;
  append_8bit(wide, text, n);
  put_field(out, spec, wide);
}

void put_text16(std::u16string& out, const Spec& spec, const char16_t* text) {
  if (text == nullptr) text = u"(null)";
  size_t n = 0;
  size_t limit = spec.precision >= 0 ? static_cast<size_t>(spec.precision) : SIZE_MAX;
  while (n < limit && text[n] != u'\0') ++n;
  put_field(out, spec, std::u16string_view(text, n));
}

void put_char(std::u16string& out, const Spec& spec, uint32_t c) {
  std::u16string one;
  if (c >= 0x10000 && c <= 0x10FFFF) {
    c -= 0x10000;
    one.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    one.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    one.push_back(static_cast<char16_t>(c));
  }
  put_field(out, spec, one);
}

void format_list(std::u16string& out, const char16_t* format, va_list& args);

}  // namespace

void format16(std::u16string& out, const char16_t* format, va_list incoming) {
  if (format == nullptr) return;
  // A local copy: a va_list parameter cannot be passed on by reference on every ABI.
  va_list args;
  va_copy(args, incoming);
  format_list(out, format, args);
  va_end(args);
}

namespace {

void format_list(std::u16string& out, const char16_t* format, va_list& args) {
  const char16_t* p = format;
  while (*p != u'\0') {
    if (*p != u'%') {
      const char16_t* start = p;
      while (*p != u'\0' && *p != u'%') ++p;
      out.append(start, static_cast<size_t>(p - start));
      continue;
    }
    const char16_t* start = p++;
    Spec spec;
    while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') {
      char flag = static_cast<char>(*p++);
      if (spec.flags.find(flag) == std::string::npos) spec.flags += flag;
    }
    if (*p == u'*') {
      spec.width = va_arg(args, int);
      if (spec.width < 0) {
        if (spec.flags.find('-') == std::string::npos) spec.flags += '-';
        spec.width = spec.width == INT_MIN ? kMaxField : -spec.width;
      }
      ++p;
    } else {
      while (*p >= u'0' && *p <= u'9') {
        int w = (spec.width < 0 ? 0 : spec.width) * 10 + (*p++ - u'0');
        spec.width = w < kMaxField ? w : kMaxField;
      }
    }
    if (*p == u'.') {
      ++p;
      spec.precision = 0;
      if (*p == u'*') {
        spec.precision = va_arg(args, int);  // negative: as if none
        ++p;
      } else {
        while (*p >= u'0' && *p <= u'9') {
          int q = spec.precision * 10 + (*p++ - u'0');
          spec.precision = q < kMaxField ? q : kMaxField;
        }
      }
    }
    switch (*p) {
      case u'h':
        ++p;
        if (*p == u'h')
          ++p, spec.length = Length::hh;
        else
          spec.length = Length::h;
        break;
      case u'l':
        ++p;
        if (*p == u'l')
          ++p, spec.length = Length::ll;
        else
          spec.length = Length::l;
        break;
      case u'j':
        ++p, spec.length = Length::j;
        break;
      case u'z':
        ++p, spec.length = Length::z;
        break;
      case u't':
        ++p, spec.length = Length::t;
        break;
      case u'L':
        ++p, spec.length = Length::L;
        break;
      case u'q':
        ++p, spec.length = Length::ll;
        break;
      default:
        break;
    }
    // Fields wider than any journal line are not kept apart from a bad format.
    if (spec.width > kMaxField) spec.width = kMaxField;
    if (spec.precision > kMaxField) spec.precision = kMaxField;
    spec.conversion = *p;
    switch (*p) {
      case u'd':
      case u'i':
        put_signed(out, spec, args);
        break;
      case u'u':
      case u'o':
      case u'x':
      case u'X':
        put_unsigned(out, spec, args);
        break;
      case u'f':
      case u'F':
      case u'e':
      case u'E':
      case u'g':
      case u'G':
      case u'a':
      case u'A':
        if (spec.length == Length::L) {
          put_number(out, spec, "L", va_arg(args, long double));
        } else {
          put_number(out, spec, "", va_arg(args, double));
        }
        break;
      case u'c':
        put_char(out, spec, static_cast<uint32_t>(va_arg(args, int)));
        break;
      case u'C':
        put_char(out, spec, static_cast<uint32_t>(va_arg(args, int)));
        break;
      case u's':
        if (spec.length == Length::l) {
          put_text16(out, spec, va_arg(args, const char16_t*));
        } else {
          put_text8(out, spec, va_arg(args, const char*));
        }
        break;
      case u'S':
        if (spec.length == Length::h) {
          put_text8(out, spec, va_arg(args, const char*));
        } else {
          put_text16(out, spec, va_arg(args, const char16_t*));
        }
        break;
      case u'p':
        spec.length = Length::none;
        put_number(out, spec, "", va_arg(args, void*));
        break;
      case u'n':
        (void)va_arg(args, void*);  // counts are not stored
        break;
      case u'%':
        out.push_back(u'%');
        break;
      case u'\0':
        // A lone '%' at the end stays as it is.
        out.append(start, static_cast<size_t>(p - start));
        continue;
      default:
        // Unknown conversion: the text as it stands.
        out.append(start, static_cast<size_t>(p - start + 1));
        break;
    }
    ++p;
  }
}

}  // namespace
}  // namespace zr::host::detail
