// Integer and keyword settings of the host's name-value store, reported and traced on the host's
// default journal.
#include "base/settings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/host_glue.h"
#include "base/log.h"
#include "base/text_case.h"

namespace {

constexpr int64_t kUnread = -666;        // an integer read that gave nothing usable
constexpr int64_t kDefaultLimit = 100;   // what such a setting counts down from
constexpr int32_t kTextCharacters = 99;  // 98 characters and the NUL
constexpr uint32_t kMessageInvalidInteger = 0x8C7FE864u;
constexpr uint32_t kMessageNoKeyword = 0x8C7FE865u;
constexpr uint32_t kMessageLimitReached = 0x8C7FE866u;

// These are the two statuses on which callers drop the integer form of a setting and go on with
// its text form.
bool other_type(ZRStatus status) {
  return status == ZR_E_NOTSET || status == ZR_E_WRONGTYPE;
}

// One call's view of a setting: the store, the journal that hears about it, and whether
// every step is traced.
struct Setting {
  ZRHandle* h;
  ZRJournal* journal;  // the host's default journal; without it nothing is written
  const char16_t* name;
  int32_t length;
  bool tracing;
};

// A null name becomes an empty text of length 0, so the trace calls can still print it. Tracing is
// on only when there is a journal, which is why code guarded by tracing does not test the journal
// again.
Setting open_setting(const char16_t* name, int32_t length) {
  Setting s{};
  s.h = zrGetHandle();
  s.journal = s.h->zrDefaultJournal;
  s.name = name != nullptr ? name : u"";
  s.length = name == nullptr ? 0
             : length < 1    ? static_cast<int32_t>(wide_string_length(name))
                             : length;
  s.tracing = s.journal != nullptr && s.h->zrNameValueExists(s.h, u"OSENV.QDX_ZRNR_DEBUG", 20) != 0;
  return s;
}

void trace_integer(const Setting& s, const char* step, int64_t value) {
  if (s.tracing)
    journal_printf(s.journal, ZR_JOURNAL_TRACE, u"%hs(%.*S)=%lli", 0, step, s.length, s.name,
                   static_cast<long long>(value));
}

void trace_text(const Setting& s, const char* step, const char16_t* text, int32_t n) {
  if (s.tracing)
    journal_printf(s.journal, ZR_JOURNAL_TRACE, u"%hs(%.*S)='%.*S'", 0, step, s.length, s.name, n,
                   text);
}

// A store call that failed: what failed where, then the store's status, then the status of
// that write when it failed too.
void report_failure(const Setting& s, const char* call, const char* step, ZRStatus status) {
  // Without a journal the failure is dropped here; the caller still holds the status.
  if (s.journal == nullptr) return;
  const ZRStatus written = journal_printf(s.journal, ZR_JOURNAL_ERROR, u"%s failed for %.*S in %hs",
                                          0, call, s.length, s.name, step);
  // This second message carries the store's own status, which the text above does not show.
  journal_issue_message(s.journal, 4, static_cast<uint32_t>(status));
  if (written != ZR_OK) journal_issue_message(s.journal, 4, static_cast<uint32_t>(written));
}

// Characters of a text the store delivered in bytes, up to a NUL.
int32_t delivered_length(const char16_t* text, int64_t bytes) {
  // The store counts bytes and a character takes two. The cap at 98 leaves the last slot of the
  // caller's array for the NUL: 198 delivered bytes are 99 characters and count as 98.
  int64_t n = bytes / 2;
  if (n > kTextCharacters - 1) n = kTextCharacters - 1;
  if (n < 0) n = 0;
  int32_t length = 0;
  while (length < n && text[length] != u'\0') ++length;
  return length;
}

// Tries the integer form first and falls back to text only when the store answers with one of the
// two type statuses. One failure report at the end covers both attempts.
ZRStatus store_integer(const Setting& s, int64_t value) {
  trace_integer(s, "zrnrlset", value);
  ZRStatus zrs = s.h->zrNameValueSet(s.h, s.name, s.length, 1, ZR_NV_INT64, &value, 8, 0, 0);
  if (other_type(zrs)) {
    // The store keeps this setting as text: write the number as text instead.
    char digits[24];
    // The longest value, -9223372036854775808, takes 20 characters, so 24 are enough with the NUL.
    const int n = std::snprintf(digits, sizeof digits, "%lli", static_cast<long long>(value));
    char16_t text[24];
    // The text holds only digits and a minus sign, so widening each byte gives the same character
    // in 16 bits. No NUL is copied, because the calls below take n.
    for (int i = 0; i < n; ++i) text[i] = static_cast<char16_t>(digits[i]);
    if (s.tracing) {
      journal_issue_message(s.journal, 4, static_cast<uint32_t>(zrs));
      trace_text(s, "zrnrtset", text, n);
    }
    // The length is in bytes: 42 has two characters and is stored as 4 bytes.
    zrs = s.h->zrNameValueSet(s.h, s.name, s.length, 1, ZR_NV_TEXT16, text, int64_t{n} * 2, 0, 0);
  }
  // An absent setting counts as done, so callers see an error only for other statuses.
  if (zrs == ZR_OK || zrs == ZR_E_ABSENT) return ZR_OK;
  report_failure(s, "zrNameValueSet", "zrnrlset", zrs);
  return zrs;
}

// An integer written as text: blanks, a sign, digits (at most 2147483647 in size), a point
// followed only by zeros, blanks.
bool parse_integer(const char16_t* text, int32_t n, int64_t* out) {
  auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  int32_t i = 0;
  while (i < n && text[i] == u' ') ++i;
  bool negative = false;
  // Either sign is stepped over, but only a minus sets negative.
  if (i < n && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  // At least one digit must follow, so a lone sign or ".0" is refused.
  if (i >= n || !digit(text[i])) return false;
  // A double holds each value reached here exactly, since the loop ends once the size passes
  // 2147483647, and it cannot overflow as a 32-bit integer would.
  double value = 0.0;
  for (; i < n && digit(text[i]); ++i) {
    value = value * 10.0 + (text[i] - u'0');
    // A larger number is cut to the limit with its sign kept, and reading ends there: "3000000000"
    // gives 2147483647.
    if (value > 2147483647.0) {
      *out = negative ? -2147483647 : 2147483647;
      return true;
    }
  }
  // "12.00" gives 12. In "12.5" the scan stops at the 5, so the end test below refuses the text.
  if (i < n && text[i] == u'.') {
    ++i;
    while (i < n && text[i] == u'0') ++i;
  }
  while (i < n && text[i] == u' ') ++i;
  if (i != n) return false;
  *out = static_cast<int64_t>(negative ? -value : value);
  return true;
}

}  // namespace

extern "C" {

int32_t wide_string_trimmed_length(const char16_t* text, int32_t n) {
  while (n > 0 && text[n - 1] == u' ') --n;
  return n;
}

ZRStatus zrnrlset(const char16_t* name, int32_t length, int64_t value) {
  if (name == nullptr) return ZR_OK;
  return store_integer(open_setting(name, length), value);
}

// Reads the setting, takes one off and stores the result in the form the store keeps. A stored 3
// gives 2, a stored 0 gives -1, and -1 stays -1. The default of an absent setting is stored
// without being counted down.
int64_t zrnrlimit(const char16_t* name, int32_t length, int64_t default_value) {
  const Setting s = open_setting(name, length);
  if (name == nullptr) {
    trace_integer(s, "zrnrlimit", default_value);
    return default_value;
  }
  int64_t result = default_value;
  if (s.h->zrNameValueExists(s.h, s.name, s.length) != 0) {
    int64_t value = kUnread;
    int64_t bytes = 8;
    ZRStatus zrs = s.h->zrNameValueGet(s.h, s.name, s.length, ZR_NV_INT64, &value, &bytes);
    if (zrs == ZR_OK) {
      trace_integer(s, "zrnrlget", value);
    } else if (other_type(zrs)) {
      char16_t text[kTextCharacters] = {};
      // On the way in bytes is the room in text, on return the size delivered, which
      // delivered_length turns into characters.
      bytes = sizeof text;
      zrs = s.h->zrNameValueGet(s.h, s.name, s.length, ZR_NV_TEXT16, text, &bytes);
      if (zrs == ZR_OK) {
        const int32_t n = delivered_length(text, bytes);
        trace_text(s, "zrnrtget", text, n);
        if (!parse_integer(text, n, &value)) {
          // A refused text leaves value as the failed integer read left it, so the marker is set
          // again for the test below.
          value = kUnread;
          if (s.journal != nullptr)
            journal_issue_message(s.journal, 4, kMessageInvalidInteger, n, text, s.length, s.name,
                                  -2147483647, 2147483647);
        }
      } else if (zrs != ZR_E_ABSENT) {
        report_failure(s, "zrNameValueGet", "zrnrtget", zrs);
      }
    } else if (zrs != ZR_E_ABSENT) {
      report_failure(s, "zrNameValueGet", "zrnrlget", zrs);
    }
    // The marker remains after a failed read or an unreadable number. The count then starts from
    // 100, so this call returns and stores 99.
    if (value == kUnread) {
      if (s.tracing)
        journal_printf(s.journal, ZR_JOURNAL_ERROR,
                       u"zrNameValueGet failed for %.*S in %hs. The existing value may not be "
                       u"a ZRChar string or QDXLONG.",
                       0, s.length, s.name, "zrnrlimit");
      value = kDefaultLimit;
    }
    // The count never goes below -1, which also keeps the subtraction in range.
    result = value > INT64_MIN ? value - 1 : -1;
    // The message comes only on the step from 1 to 0; later calls go to -1 without it.
    if (value == 1 && s.journal != nullptr)
      journal_issue_message(s.journal, 2, kMessageLimitReached, s.length, s.name);
    if (result < -1) result = -1;
  }
  // A failed store does not change the count the caller gets.
  const ZRStatus zrs = store_integer(s, result);
  if (zrs != ZR_OK && s.journal != nullptr)
    journal_issue_message(s.journal, 4, static_cast<uint32_t>(zrs));
  trace_integer(s, "zrnrlimit", result);
  return result;
}

// Only the stored text is folded to upper case, so a keyword passed in lower case cannot match. An
// absent, blank or unreadable setting leaves n at 0, which skips the search and gives the default
// without touching the store.
int zrnrlook(const char16_t* name, int32_t length, int default_value, ...) {
  const Setting s = open_setting(name, length);
  int result = default_value;
  char16_t text[kTextCharacters] = {};
  int32_t n = 0;
  if (name != nullptr) {
    int64_t bytes = sizeof text;
    ZRStatus zrs = s.h->zrNameValueGet(s.h, s.name, s.length, ZR_NV_TEXT16, text, &bytes);
    if (zrs == ZR_OK) {
      n = delivered_length(text, bytes);
      trace_text(s, "zrnrtget", text, n);
    } else if (zrs != ZR_E_ABSENT) {
      report_failure(s, "zrNameValueGet", "zrnrtget", zrs);
    }
    n = wide_string_trimmed_length(text, n);
    // Blanks before the keyword do not count either (" mt " names MT).
    int32_t skip = 0;
    while (skip < n && text[skip] == u' ') ++skip;
    if (skip > 0) {
      // The comparison and the messages read from the start of text, so the keyword is moved
      // there. The two ranges can overlap, hence memmove.
      std::memmove(text, text + skip, static_cast<size_t>(n - skip) * sizeof(char16_t));
      n -= skip;
    }
  }
  if (n > 0) {
    fold_case_wide(text, static_cast<size_t>(n));
    bool matched = false;
    va_list keywords;
    va_start(keywords, default_value);
    for (;;) {
      // The keyword is read before its value, so the closing NULL needs no int after it.
      const char16_t* keyword = va_arg(keywords, const char16_t*);
      if (keyword == nullptr) break;
      const int value = va_arg(keywords, int);
      const int32_t keyword_length = static_cast<int32_t>(wide_string_length(keyword));
      // Equal lengths are required first, so "M" does not match "MT" and the comparison stays
      // inside both texts.
      const bool same =
          keyword_length == n && std::memcmp(keyword, text, static_cast<size_t>(n) * 2) == 0;
      if (s.tracing)
        journal_printf(s.journal, ZR_JOURNAL_TRACE,
                       same ? u"%hs(%.*S) '%.*S' == '%.*S' %i" : u"%hs(%.*S) '%.*S' != '%.*S' %i",
                       0, "zrnrlook", s.length, s.name, n, text, keyword_length, keyword, value);
      if (same) {
        result = value;
        matched = true;
        // The first matching pair wins, so a repeated keyword keeps its earlier value.
        break;
      }
    }
    va_end(keywords);
    if (!matched) {
      if (s.journal != nullptr)
        journal_issue_message(s.journal, 4, kMessageNoKeyword, n, text, s.length, s.name);
      // Written with length 0, so that a later call finds no keyword here and does not repeat the
      // message.
      const ZRStatus zrs =
          s.h->zrNameValueSet(s.h, s.name, s.length, 1, ZR_NV_TEXT16, u"", 0, 0, 0);
      if (s.tracing)
        journal_printf(s.journal, ZR_JOURNAL_TRACE, u"%hs(%.*S)='%s'", 0, "zrnrtset", s.length,
                       s.name, "");
      if (zrs != ZR_OK && zrs != ZR_E_ABSENT) report_failure(s, "zrNameValueSet", "zrnrtset", zrs);
    }
  }
  if (s.tracing)
    journal_printf(s.journal, ZR_JOURNAL_TRACE, u"%hs(%.*S)=%i '%.*S'", 0, "zrnrlook", s.length,
                   s.name, result, n, text);
  return result;
}

}  // extern "C"
