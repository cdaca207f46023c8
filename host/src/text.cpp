// UTF-8 and UTF-16 conversion for the host's own use (journal output, names, settings).
#include <cstring>

#include "host_internal.h"

namespace zr::host {

namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 when it is not valid.
size_t decode_utf8(const unsigned char* s, size_t n, size_t i, uint32_t* cp) {
  unsigned char c = s[i];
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
    unsigned char d = s[i + k];
    if ((d & 0xC0) != 0x80) return 0;
    value = (value << 6) | (d & 0x3F);
  }
  // Overlong forms, surrogates and values beyond Unicode are not valid.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return len;
}

void append_code_point(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  auto s = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp;
    size_t len = decode_utf8(s, text.size(), i, &cp);
    if (len == 0) {
      out.push_back(u'\xFFFD');
      ++i;
    } else {
      append_code_point(out, cp);
      i += len;
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

namespace detail {

// The engine keeps its 8-bit texts in the thread's encoding (Latin-1 by default) while host
// code and tests write UTF-8; reading valid UTF-8 as UTF-8 and anything else byte by byte as
// Latin-1 shows both correctly (plain ASCII is the same either way).
void append_8bit(std::u16string& out, const char* text, size_t bytes) {
  auto s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < bytes) {
    uint32_t cp;
    size_t len = decode_utf8(s, bytes, i, &cp);
    if (len == 0) {
      out.push_back(static_cast<char16_t>(s[i]));
      ++i;
    } else {
      append_code_point(out, cp);
      i += len;
    }
  }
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
