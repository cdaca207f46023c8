// Conversion between the engine's 8-bit texts (in the thread's encoding) and the host's 16-bit
// texts.
#include "base/text.h"

#include <cstring>

#include "base/host_glue.h"
#include "base/memory.h"
#include "base/thread_context.h"

namespace {

// Gives null when the thread has no context; the converters are then opened without a journal.
ZRJournal* context_journal() {
  Base_Thread_Local* ctx = base_get_thread_local();
  return ctx ? ctx->journal : nullptr;
}

// The UTF-8 bytes of code point cp (at most U+10FFFF) in u; gives their count.
size_t utf8_of(uint32_t cp, unsigned char* u) {
  if (cp < 0x80) {
    u[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  // For example, U+00E9 becomes C3 A9: the top bits 3 go into the lead byte and the low six, 29
  // hex, into the second.
  if (cp < 0x800) {
    u[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    u[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  // Three bytes, as for U+20AC, which becomes E2 82 AC.
  if (cp < 0x10000) {
    u[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    u[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    u[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  u[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
  u[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
  u[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
  u[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace

int32_t base_thread_encoding(void) {
  Base_Thread_Local* ctx = base_get_thread_local();
  if (ctx == nullptr) return 0;
  return ctx->encoding_id == -1 ? ZR_ENCODING_LATIN1 : ctx->encoding_id;
}

void base_text_shown(const char* text, size_t length, char* out, size_t size) {
  if (size == 0) return;
  size_t k = 0;
  // The test on k + 1 keeps one byte of out for the NUL, so a size of 1 gives an empty text.
  for (; k < length && k + 1 < size && text[k] != '\0'; ++k) {
    // The unsigned view keeps bytes from 128 up, such as accented letters, out of the control
    // test; as negative chars they would turn into '?'.
    const auto c = static_cast<unsigned char>(text[k]);
    out[k] = c < 32 || c == 127 ? '?' : text[k];
  }
  out[k] = '\0';
}

// Converts the path to 16 bits, encodes each character as UTF-8 and compares it with the path's
// bytes at the same place, stopping at the first difference.
int base_path_carried(const char* path) {
  const size_t n = std::strlen(path);
  const uint64_t bytes = sizeof(char16_t) * (n + 1);
  auto* wide = static_cast<char16_t*>(
      base_malloc(bytes, __FILE__, __LINE__, "sizeof(ZRChar) * (strlen(path) + 1)"));
  base_to_wide(path, wide);
  const auto* want = reinterpret_cast<const unsigned char*>(path);
  size_t at = 0;
  bool same = true;
  for (size_t k = 0; same && wide[k] != 0; ++k) {
    uint32_t cp = wide[k];
    // Looking one ahead stays inside the text, since wide[k] is not the NUL. The pair D83D DE00
    // gives 1F600 hex, and the extra step of k passes its second half.
    if (cp >= 0xD800 && cp <= 0xDBFF && wide[k + 1] >= 0xDC00 && wide[k + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[k + 1] - 0xDC00u);
      ++k;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      same = false;  // a lone surrogate has no UTF-8 form
      continue;
    }
    unsigned char u[4];
    const size_t length = utf8_of(cp, u);
    // The length test comes first, so the comparison cannot run past the path's end.
    same = at + length <= n && std::memcmp(want + at, u, length) == 0;
    at += length;
  }
  base_free(wide, bytes, __FILE__, __LINE__);
  // All n bytes must have been matched, so a conversion that ended early gives 0.
  return same && at == n ? 1 : 0;
}

size_t base_text_fit(const char* text, size_t width) {
  if (base_thread_encoding() != ZR_ENCODING_UTF8 || width == 0) return width;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  // The start of the last character: back over at most three continuation bytes.
  size_t start = width - 1;
  while (start > 0 && width - start < 4 && (bytes[start] & 0xC0) == 0x80) --start;
  const unsigned char lead = bytes[start];
  // The lead byte tells how long the character should be. With width 3 and bytes 41 E2 82, start
  // is 1 and the character needs three bytes, so 1 + 3 exceeds 3 and only the first byte is kept.
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return start + length > width ? start : width;
}

char16_t* base_to_wide(const char* text, char16_t* buffer) {
  const ZRNLSService* nls = zrGetHandle()->zrNLSService;
  const size_t n = std::strlen(text);
  ZRConverter* decoder = nls->zrnlsOpenDecoder(base_thread_encoding(), 0, context_journal());
  int64_t written = 0;
  // The n + 1 input bytes include the NUL, so it is converted along with the text. The caller's
  // buffer must have room for n + 1 characters.
  nls->zrnlsTranscode(decoder, text, static_cast<int64_t>(n + 1), buffer,
                      static_cast<int64_t>(2 * n + 2), &written, 0);
  return buffer;
}

// The buffer must hold n + 1 bytes: the conversion may fill n, and the NUL goes after them.
char* base_from_wide(const char16_t* text, size_t n, char* buffer) {
  const ZRNLSService* nls = zrGetHandle()->zrNLSService;
  ZRConverter* encoder = nls->zrnlsOpenEncoder(base_thread_encoding(), 0, context_journal());
  int64_t written = 0;
  nls->zrnlsTranscode(encoder, text, static_cast<int64_t>(2 * n), buffer, static_cast<int64_t>(n),
                      &written, 0);
  // A character that does not fit stops the conversion early; the rest of the buffer must
  // not keep whatever bytes it held before.
  if (written < 0) written = 0;
  if (static_cast<size_t>(written) < n) std::memset(buffer + written, 0, n - written);
  buffer[n] = '\0';
  return buffer;
}
