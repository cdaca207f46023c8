// Small text helpers shared by the table services' parsers.
#include "text_util.h"

#include <algorithm>
#include <cctype>
#include <ostream>

namespace zr::zredcm {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool read_quoted(std::string_view text, size_t* i, std::string* value) {
  size_t at = *i + 1;
  for (;;) {
    if (at >= text.size()) return false;
    if (text[at] == '\'') {
      if (at + 1 < text.size() && text[at + 1] == '\'') {
        *value += '\'';
        at += 2;
        continue;
      }
      *i = at + 1;
      return true;
    }
    *value += text[at++];
  }
}

namespace {

// The length of the UTF-8 character at text[i], or 0 when the bytes there are none: a stray
// continuation byte, a cut or overlong sequence, a surrogate or a code point beyond U+10FFFF.
size_t utf8_length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) {
    return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
  };
  const unsigned b = byte(i);
  if (b < 0x80) return 1;
  size_t n = 0;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + n > text.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return n;
}

// Hands text to put piece by piece: its UTF-8 as it is, each other byte as \xHH.
template <typename Put>
void for_each_escaped(std::string_view text, Put put) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8_length(text, i);
    if (n == 0) {
      const unsigned char u = static_cast<unsigned char>(text[i++]);
      const char escaped[4] = {'\\', 'x', kHex[u >> 4], kHex[u & 15]};
      put(std::string_view(escaped, 4));
    } else {
      put(text.substr(i, n));
      i += n;
    }
  }
}

}  // namespace

std::string shown_value(std::string_view value) {
  constexpr size_t kShown = 80;
  constexpr size_t kCut = 77;  // room for "..."
  const size_t room = value.size() > kShown ? kCut : value.size();
  std::string out = "'";
  size_t i = 0;
  while (i < value.size()) {
    const size_t n = utf8_length(value, i);
    if (i + std::max<size_t>(n, 1) > room) break;  // never half a character
    const unsigned char u = static_cast<unsigned char>(value[i]);
    if (u < 32 || u == 127) {
      out += '?';
    } else {
      out.append(value.substr(i, std::max<size_t>(n, 1)));
    }
    i += std::max<size_t>(n, 1);
  }
  if (i == value.size()) return out + "'";
  return out + "...' (" + std::to_string(value.size()) + " bytes)";
}

std::string escape_non_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_escaped(text, [&](std::string_view piece) { out += piece; });
  return out;
}

void write_escaped_non_utf8(std::ostream& out, std::string_view text) {
  for_each_escaped(text, [&](std::string_view piece) { out << piece; });
}

}  // namespace zr::zredcm
