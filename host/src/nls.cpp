// The national-language service: converters between 8-bit encodings and 16-bit text, and
// upper/lower-case folding.
//
// Encodings: 29 Latin-1 (the engine's default), 0 (taken as Latin-1) and 20 UTF-8. A
// converter never writes more than the target bytes; an encoder stops before a character that
// does not fit, or that Latin-1 cannot hold, and the caller ends the text where it stopped.
// Invalid UTF-8 decodes to U+FFFD. Converters exist once per id and are never released.
#include <locale.h>
#include <wctype.h>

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

// Length of the valid UTF-8 sequence at s[i] and its code point; 0 when not valid.
int utf8_sequence(const uint8_t* s, int64_t n, int64_t i, uint32_t* cp) {
  uint8_t c = s[i];
  if (c < 0x80) return *cp = c, 1;
  int len;
  uint32_t v, min;
  if ((c & 0xE0) == 0xC0)
    len = 2, v = c & 0x1F, min = 0x80;
  else if ((c & 0xF0) == 0xE0)
    len = 3, v = c & 0x0F, min = 0x800;
  else if ((c & 0xF8) == 0xF0)
    len = 4, v = c & 0x07, min = 0x10000;
  else
    return 0;
  if (i + len > n) return 0;
  for (int k = 1; k < len; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (s[i + k] & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

// Returns 16-bit units written; stops before a character whose units do not fit.
int64_t decode_utf8(const uint8_t* s, int64_t n, char16_t* t, int64_t room) {
  int64_t i = 0, k = 0;
  while (i < n) {
    uint32_t cp;
    int len = utf8_sequence(s, n, i, &cp);
    if (len == 0) cp = 0xFFFD, len = 1;
    if (cp >= 0x10000) {
      if (k + 2 > room) break;
      cp -= 0x10000;
      t[k++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      t[k++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      if (k + 1 > room) break;
      t[k++] = static_cast<char16_t>(cp);
    }
    i += len;
  }
  return k;
}

// Returns bytes written; stops before a character whose bytes do not fit.
int64_t encode_utf8(const char16_t* s, int64_t n, uint8_t* t, int64_t room) {
  int64_t i = 0, k = 0;
  while (i < n) {
    uint32_t cp = s[i];
    int units = 1;
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      units = 2;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate
    }
    int len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (k + len > room) break;
    switch (len) {
      case 1:
        t[k] = static_cast<uint8_t>(cp);
        break;
      case 2:
        t[k] = static_cast<uint8_t>(0xC0 | (cp >> 6));
        t[k + 1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        break;
      case 3:
        t[k] = static_cast<uint8_t>(0xE0 | (cp >> 12));
        t[k + 1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        t[k + 2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        break;
      default:
        t[k] = static_cast<uint8_t>(0xF0 | (cp >> 18));
        t[k + 1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
        t[k + 2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        t[k + 3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        break;
    }
    k += len;
    i += units;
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
