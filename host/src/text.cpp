// Text helpers of the whole host: UTF-8 and UTF-16 conversion (the host's names, settings,
// journal output, table services and converters all go through these), ASCII upper case and
// the identifier rule for names that reach SQL or a path.
#include <cstring>

#include "host_internal.h"

namespace zr::host {

namespace detail {

size_t utf8_decode_at(const unsigned char* s, size_t n, size_t i, uint32_t* cp) {
  const unsigned char c = s[i];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t len;
  uint32_t value, min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, value = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, value = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, value = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > n) return 0;
  for (size_t k = 1; k < len; ++k) {
    const unsigned char d = s[i + k];
    if ((d & 0xC0) != 0x80) return 0;
    value = (value << 6) | (d & 0x3F);
  }
  // Overlong forms, surrogates and values beyond Unicode are not valid.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return len;
}

size_t utf8_encode(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

size_t utf16_decode_at(const char16_t* s, size_t n, size_t i, uint32_t* cp) {
  const uint32_t c = s[i];
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
    *cp = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
    return 2;
  }
  *cp = c;
  return 1;
}

size_t utf16_encode(uint32_t cp, char16_t* out) {
  if (cp < 0x10000) {
    out[0] = static_cast<char16_t>(cp);
    return 1;
  }
  cp -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  return 2;
}

}  // namespace detail

namespace {

bool is_surrogate(uint32_t cp) {
  return cp >= 0xD800 && cp <= 0xDFFF;
}

void append_code_point(std::u16string& out, uint32_t cp) {
  char16_t units[2];
  out.append(units, detail::utf16_encode(cp, units));
}

void append_utf8(std::string& out, uint32_t cp) {
  char bytes[4];
  out.append(bytes, detail::utf8_encode(cp, bytes));
}

// Valid UTF-8 sequences as their characters; each other byte through `other`.
template <typename Other>
void decode_8bit(std::u16string& out, const char* text, size_t bytes, Other other) {
  auto s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < bytes) {
    uint32_t cp;
    const size_t len = detail::utf8_decode_at(s, bytes, i, &cp);
    if (len == 0) {
      out.push_back(other(s[i]));
      ++i;
    } else {
      append_code_point(out, cp);
      i += len;
    }
  }
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  decode_8bit(out, text.data(), text.size(), [](unsigned char) { return u'\xFFFD'; });
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp;
    i += detail::utf16_decode_at(text.data(), text.size(), i, &cp);
    append_utf8(out, is_surrogate(cp) ? 0xFFFD : cp);  // a lone surrogate
  }
  return out;
}

bool utf16_to_utf8_checked(std::u16string_view text, std::string* out) {
  out->clear();
  out->reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp;
    i += detail::utf16_decode_at(text.data(), text.size(), i, &cp);
    if (is_surrogate(cp)) return false;
    append_utf8(*out, cp);
  }
  return true;
}

bool is_identifier_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_identifier_char(char c) {
  return is_identifier_start(c) || (c >= '0' && c <= '9');
}

bool is_identifier(std::string_view name) {
  if (name.empty() || name.size() > kMaxIdentifierLength || !is_identifier_start(name[0])) {
    return false;
  }
  for (char c : name) {
    if (!is_identifier_char(c)) return false;
  }
  return true;
}

void to_upper_ascii(char* text, size_t length) {
  for (size_t i = 0; text != nullptr && i < length; ++i) {
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
  }
}

std::string to_upper_ascii(std::string_view text) {
  std::string out(text);
  to_upper_ascii(out.data(), out.size());
  return out;
}

namespace detail {

// The engine keeps its 8-bit texts in the thread's encoding while host code and tests write
// UTF-8; reading valid UTF-8 as UTF-8 and anything else byte by byte as Latin-1 shows both
// correctly (plain ASCII is the same either way).
void append_8bit(std::u16string& out, const char* text, size_t bytes) {
  decode_8bit(out, text, bytes, [](unsigned char c) { return static_cast<char16_t>(c); });
}

std::u16string_view name_view(const char16_t* name, int32_t length) {
  if (name == nullptr) return {};
  if (length < 0) return std::u16string_view(name);
  return std::u16string_view(name, static_cast<size_t>(length));
}

std::u16string fold_name(std::u16string_view name) {
  std::u16string out(name);
  for (auto& c : out) {
    if (c >= u'a' && c <= u'z') {
      c = static_cast<char16_t>(c - 32);
    } else if (c > 127) {
      c = static_cast<char16_t>(fold_char(c, 1));
    }
  }
  return out;
}

}  // namespace detail
}  // namespace zr::host
