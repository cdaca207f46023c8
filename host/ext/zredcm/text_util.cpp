// Small text helpers shared by the table services' parsers.
#include "text_util.h"

#include <cctype>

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

std::string shown_value(std::string_view value) {
  constexpr size_t kShown = 80;
  constexpr size_t kCut = 77;  // room for "..."
  std::string_view body = value;
  if (value.size() > kShown) {
    size_t cut = kCut;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
    body = value.substr(0, cut);
  }
  std::string out = "'";
  for (char c : body) {
    const unsigned char u = static_cast<unsigned char>(c);
    out += u < 32 || u == 127 ? '?' : c;
  }
  if (body.size() == value.size()) return out + "'";
  return out + "...' (" + std::to_string(value.size()) + " bytes)";
}

}  // namespace zr::zredcm
