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

struct Directive {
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
void put_field(std::u16string& out, const Directive& directive, std::u16string_view text) {
  size_t width = directive.width > 0 ? static_cast<size_t>(directive.width) : 0;
  size_t fill = width > text.size() ? width - text.size() : 0;
  if (!directive.left()) pad(out, fill);
  out.append(text);
  if (directive.left()) pad(out, fill);
}

// Builds a narrow format for one conversion, with width and precision as numbers.
std::string narrow_directive(const Directive& directive, const char* length) {
  char f[64];
  int n = std::snprintf(f, sizeof f, "%%%s", directive.flags.c_str());
  if (directive.width >= 0) n += std::snprintf(f + n, sizeof f - n, "%d", directive.width);
  if (directive.precision >= 0) n += std::snprintf(f + n, sizeof f - n, ".%d", directive.precision);
  std::snprintf(f + n, sizeof f - n, "%s%c", length, static_cast<char>(directive.conversion));
  return f;
}

template <typename T>
void put_number(std::u16string& out, const Directive& directive, const char* length, T value) {
  std::string f = narrow_directive(directive, length);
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

void put_signed(std::u16string& out, const Directive& directive, va_list& args) {
  switch (directive.length) {
    case Length::hh:
      put_number(out, directive, "hh", static_cast<signed char>(va_arg(args, int)));
      break;
    case Length::h:
      put_number(out, directive, "h", static_cast<short>(va_arg(args, int)));
      break;
    case Length::l:
      put_number(out, directive, "l", va_arg(args, long));
      break;
    case Length::ll:
      put_number(out, directive, "ll", va_arg(args, long long));
      break;
    case Length::j:
      put_number(out, directive, "j", va_arg(args, intmax_t));
      break;
    case Length::z:
      put_number(out, directive, "z", va_arg(args, ptrdiff_t));
      break;
    case Length::t:
      put_number(out, directive, "t", va_arg(args, ptrdiff_t));
      break;
    default:
      put_number(out, directive, "", va_arg(args, int));
      break;
  }
}

void put_unsigned(std::u16string& out, const Directive& directive, va_list& args) {
  switch (directive.length) {
    case Length::hh:
      put_number(out, directive, "hh", static_cast<unsigned char>(va_arg(args, unsigned)));
      break;
    case Length::h:
      put_number(out, directive, "h", static_cast<unsigned short>(va_arg(args, unsigned)));
      break;
    case Length::l:
      put_number(out, directive, "l", va_arg(args, unsigned long));
      break;
    case Length::ll:
      put_number(out, directive, "ll", va_arg(args, unsigned long long));
      break;
    case Length::j:
      put_number(out, directive, "j", va_arg(args, uintmax_t));
      break;
    case Length::z:
      put_number(out, directive, "z", va_arg(args, size_t));
      break;
    case Length::t:
      put_number(out, directive, "t", va_arg(args, size_t));
      break;
    default:
      put_number(out, directive, "", va_arg(args, unsigned));
      break;
  }
}

void put_text8(std::u16string& out, const Directive& directive, const char* text) {
  if (text == nullptr) text = "(null)";
  size_t n = directive.precision >= 0 ? strnlen(text, static_cast<size_t>(directive.precision))
                                      : std::strlen(text);
  std::u16string wide;
  append_8bit(wide, text, n);
  put_field(out, directive, wide);
}

void put_text16(std::u16string& out, const Directive& directive, const char16_t* text) {
  if (text == nullptr) text = u"(null)";
  size_t n = 0;
  size_t limit = directive.precision >= 0 ? static_cast<size_t>(directive.precision) : SIZE_MAX;
  while (n < limit && text[n] != u'\0') ++n;
  put_field(out, directive, std::u16string_view(text, n));
}

void put_char(std::u16string& out, const Directive& directive, uint32_t c) {
  char16_t units[2] = {static_cast<char16_t>(c), 0};
  const size_t count = c >= 0x10000 && c <= 0x10FFFF ? utf16_encode(c, units) : 1;
  put_field(out, directive, std::u16string_view(units, count));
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
    Directive directive;
    while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') {
      char flag = static_cast<char>(*p++);
      if (directive.flags.find(flag) == std::string::npos) directive.flags += flag;
    }
    if (*p == u'*') {
      directive.width = va_arg(args, int);
      if (directive.width < 0) {
        if (directive.flags.find('-') == std::string::npos) directive.flags += '-';
        directive.width = directive.width == INT_MIN ? kMaxField : -directive.width;
      }
      ++p;
    } else {
      while (*p >= u'0' && *p <= u'9') {
        int w = (directive.width < 0 ? 0 : directive.width) * 10 + (*p++ - u'0');
        directive.width = w < kMaxField ? w : kMaxField;
      }
    }
    if (*p == u'.') {
      ++p;
      directive.precision = 0;
      if (*p == u'*') {
        directive.precision = va_arg(args, int);  // negative: as if none
        ++p;
      } else {
        while (*p >= u'0' && *p <= u'9') {
          int q = directive.precision * 10 + (*p++ - u'0');
          directive.precision = q < kMaxField ? q : kMaxField;
        }
      }
    }
    switch (*p) {
      case u'h':
        ++p;
        if (*p == u'h')
          ++p, directive.length = Length::hh;
        else
          directive.length = Length::h;
        break;
      case u'l':
        ++p;
        if (*p == u'l')
          ++p, directive.length = Length::ll;
        else
          directive.length = Length::l;
        break;
      case u'j':
        ++p, directive.length = Length::j;
        break;
      case u'z':
        ++p, directive.length = Length::z;
        break;
      case u't':
        ++p, directive.length = Length::t;
        break;
      case u'L':
        ++p, directive.length = Length::L;
        break;
      case u'q':
        ++p, directive.length = Length::ll;
        break;
      default:
        break;
    }
    // Fields wider than any journal line are not kept apart from a bad format.
    if (directive.width > kMaxField) directive.width = kMaxField;
    if (directive.precision > kMaxField) directive.precision = kMaxField;
    directive.conversion = *p;
    switch (*p) {
      case u'd':
      case u'i':
        put_signed(out, directive, args);
        break;
      case u'u':
      case u'o':
      case u'x':
      case u'X':
        put_unsigned(out, directive, args);
        break;
      case u'f':
      case u'F':
      case u'e':
      case u'E':
      case u'g':
      case u'G':
      case u'a':
      case u'A':
        if (directive.length == Length::L) {
          put_number(out, directive, "L", va_arg(args, long double));
        } else {
          put_number(out, directive, "", va_arg(args, double));
        }
        break;
      case u'c':
        put_char(out, directive, static_cast<uint32_t>(va_arg(args, int)));
        break;
      case u'C':
        put_char(out, directive, static_cast<uint32_t>(va_arg(args, int)));
        break;
      case u's':
        if (directive.length == Length::l) {
          put_text16(out, directive, va_arg(args, const char16_t*));
        } else {
          put_text8(out, directive, va_arg(args, const char*));
        }
        break;
      case u'S':
        if (directive.length == Length::h) {
          put_text8(out, directive, va_arg(args, const char*));
        } else {
          put_text16(out, directive, va_arg(args, const char16_t*));
        }
        break;
      case u'p':
        directive.length = Length::none;
        put_number(out, directive, "", va_arg(args, void*));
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
