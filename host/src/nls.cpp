// The national-language service: converters between 8-bit encodings and 16-bit text, and
// upper/lower-case folding.
//
// Encodings: 29 Latin-1 (the engine's default), 0 (taken as Latin-1) and 20 UTF-8. A
// converter never writes more than the target bytes; an encoder stops before a character that
// does not fit, or that Latin-1 cannot hold, and the caller ends the text where it stopped.
// Invalid UTF-8 decodes to U+FFFD. Converters exist once per id and are never released.
#include <langinfo.h>
#include <locale.h>
#include <wctype.h>

#include <cstdlib>
#include <cstring>

#include "host_internal.h"

struct ZRConverterS {
  int32_t encoding;  // 29 or 20
  bool encoder;      // 16-bit to 8-bit
};

namespace zr::host::detail {

namespace {

int32_t canonical(int32_t encoding) {
  switch (encoding) {
    case 0:
    case ZR_ENCODING_LATIN1:
      return ZR_ENCODING_LATIN1;
    case ZR_ENCODING_UTF8:
      return ZR_ENCODING_UTF8;
    default:
      return -1;
  }
}

// One converter per encoding and direction, made with the program: open never allocates.
ZRConverterS g_converters[] = {{ZR_ENCODING_LATIN1, false},
                               {ZR_ENCODING_LATIN1, true},
                               {ZR_ENCODING_UTF8, false},
                               {ZR_ENCODING_UTF8, true}};

ZRConverter* open_converter(int32_t encoding, bool encoder) {
  int32_t id = canonical(encoding);
  if (id < 0) return nullptr;
  return &g_converters[(id == ZR_ENCODING_UTF8 ? 2 : 0) + (encoder ? 1 : 0)];
}

ZRConverter* open_decoder(int32_t encoding, int32_t, ZRJournal*) {
  return open_converter(encoding, false);
}
ZRConverter* open_encoder(int32_t encoding, int32_t, ZRJournal*) {
  return open_converter(encoding, true);
}

int64_t decode_latin1(const uint8_t* s, int64_t n, char16_t* t, int64_t room) {
  int64_t k = n < room ? n : room;
  for (int64_t i = 0; i < k; ++i) t[i] = s[i];
  return k;
}

int64_t encode_latin1(const char16_t* s, int64_t n, uint8_t* t, int64_t room) {
  int64_t k = 0;
  while (k < n && k < room && s[k] <= 0xFF) {
    t[k] = static_cast<uint8_t>(s[k]);
    ++k;
  }
  return k;
}

// Returns 16-bit units written; stops before a character whose units do not fit.
int64_t decode_utf8(const uint8_t* s, int64_t n, char16_t* t, int64_t room) {
  int64_t i = 0, k = 0;
  while (i < n) {
    uint32_t cp;
    size_t len = utf8_decode_at(s, static_cast<size_t>(n), static_cast<size_t>(i), &cp);
    if (len == 0) cp = 0xFFFD, len = 1;
    char16_t units[2];
    const size_t count = utf16_encode(cp, units);
    if (k + static_cast<int64_t>(count) > room) break;
    for (size_t u = 0; u < count; ++u) t[k++] = units[u];
    i += static_cast<int64_t>(len);
  }
  return k;
}

// Returns bytes written; stops before a character whose bytes do not fit.
int64_t encode_utf8(const char16_t* s, int64_t n, uint8_t* t, int64_t room) {
  int64_t i = 0, k = 0;
  while (i < n) {
    uint32_t cp;
    const size_t units = utf16_decode_at(s, static_cast<size_t>(n), static_cast<size_t>(i), &cp);
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate
    char bytes[4];
    const size_t len = utf8_encode(cp, bytes);
    if (k + static_cast<int64_t>(len) > room) break;
    std::memcpy(t + k, bytes, len);
    k += static_cast<int64_t>(len);
    i += static_cast<int64_t>(units);
  }
  return k;
}

ZRStatus transcode(ZRConverter* converter, const void* source, int64_t source_bytes, void* target,
                   int64_t target_bytes, int64_t* written, int32_t) {
  if (written != nullptr) *written = 0;
  if (converter == nullptr || (source == nullptr && source_bytes > 0) ||
      (target == nullptr && target_bytes > 0)) {
    return ZR_E_INVALID;
  }
  if (source_bytes <= 0 || target_bytes <= 0) return ZR_OK;
  int64_t bytes;
  if (converter->encoder) {
    auto* s = static_cast<const char16_t*>(source);
    auto* t = static_cast<uint8_t*>(target);
    int64_t n = source_bytes / 2;
    bytes = converter->encoding == ZR_ENCODING_UTF8 ? encode_utf8(s, n, t, target_bytes)
                                                    : encode_latin1(s, n, t, target_bytes);
  } else {
    auto* s = static_cast<const uint8_t*>(source);
    auto* t = static_cast<char16_t*>(target);
    int64_t room = target_bytes / 2;
    int64_t units = converter->encoding == ZR_ENCODING_UTF8
                        ? decode_utf8(s, source_bytes, t, room)
                        : decode_latin1(s, source_bytes, t, room);
    bytes = units * 2;
  }
  if (written != nullptr) *written = bytes;
  return ZR_OK;
}

locale_t c_utf8_locale() {
  static locale_t l = [] {
    locale_t r = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return r;
  }();
  return l;
}

// Simple case mappings of Latin-1 and Latin Extended-A, for a C library without C.UTF-8.
uint32_t fold_fallback(uint32_t c, bool to_upper) {
  if (to_upper) {
    if (c >= 'a' && c <= 'z') return c - 32;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
        c != 0x17F) {
      bool odd_is_lower = (c >= 0x100 && c < 0x138) || (c >= 0x14A && c < 0x178);
      if (odd_is_lower ? (c & 1) : !(c & 1) && c != 0x178) return c - 1;
    }
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;
    if (c >= 0x430 && c <= 0x44F) return c - 32;
    if (c >= 0x450 && c <= 0x45F) return c - 80;
  } else {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c == 0x178) return 0xFF;
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
        c != 0x17F && c != 0x178) {
      bool even_is_upper = (c >= 0x100 && c < 0x138) || (c >= 0x14A && c < 0x178);
      if (even_is_upper ? !(c & 1) : (c & 1)) return c + 1;
    }
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
  }
  return c;
}

const ZRNLSService kService = {open_decoder, open_encoder, transcode, fold_char};

}  // namespace

uint32_t fold_char(uint32_t code_point, int32_t to_upper) {
  locale_t l = c_utf8_locale();
  if (l == static_cast<locale_t>(0)) return fold_fallback(code_point, to_upper != 0);
  wint_t r = to_upper != 0 ? towupper_l(static_cast<wint_t>(code_point), l)
                           : towlower_l(static_cast<wint_t>(code_point), l);
  // Keep a character of the basic plane there, so 16-bit text keeps its length.
  if (code_point < 0x10000 && r >= 0x10000) return code_point;
  return static_cast<uint32_t>(r);
}

const ZRNLSService* nls_service() {
  return &kService;
}

}  // namespace zr::host::detail

namespace zr::host {

namespace {

// The locale name the C library would take for LC_CTYPE, by the usual precedence.
std::string ctype_locale_name() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "C";
}

// "UTF-8", "utf8", "ISO-8859-1", "ISO8859-1", "latin1": lower case without '-' and '_'.
std::string plain_codeset(std::string_view codeset) {
  std::string out;
  for (char c : codeset) {
    if (c == '-' || c == '_') continue;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

}  // namespace

int32_t locale_encoding(std::string* codeset) {
  const std::string name = ctype_locale_name();
  std::string set;
  // The locale's own codeset when the system has the locale; otherwise the name's suffix
  // ("de_DE.UTF-8@euro" -> "UTF-8"), so a missing locale still says what its texts are.
  locale_t l = newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(0));
  if (l != static_cast<locale_t>(0)) {
    set = nl_langinfo_l(CODESET, l);
    freelocale(l);
  } else if (const size_t dot = name.find('.'); dot != std::string::npos) {
    set = name.substr(dot + 1, name.find('@', dot) - dot - 1);
  }
  if (codeset != nullptr) *codeset = set;
  const std::string plain = plain_codeset(set);
  if (plain == "utf8") return ZR_ENCODING_UTF8;
  if (plain == "iso88591" || plain == "latin1") return ZR_ENCODING_LATIN1;
  // The C and POSIX locales are ASCII, which UTF-8 holds unchanged.
  if (plain.empty() || plain == "ansix3.41968" || plain == "ascii" || plain == "usascii") {
    return ZR_ENCODING_UTF8;
  }
  return -1;
}

}  // namespace zr::host
