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

}  // namespace zr::zredcm
