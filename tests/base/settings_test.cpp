// Tests of base/settings.h: integer and keyword settings of the host's name-value store, reported
// and traced on the host's default journal.
#include "base/settings.h"

#include <gtest/gtest.h>
#include <zr/host.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "support/base_fixture.h"

namespace {

// The host's default journal stands in for this one during each test: it keeps writes and
// issued messages in order, with the arguments of the three setting messages spelled out.
class Default_Journal {
 public:
  // The operations are static functions that receive only the host's journal pointer, so they find
  // this object through current_. One instance can therefore be active at a time.
  Default_Journal() {
    journal_.ops = &kOps;
    current_ = this;
  }
  // An operation called after this point would dereference null, so the host must have its own
  // journal back first.
  ~Default_Journal() { current_ = nullptr; }
  ZRJournal* journal() { return &journal_; }
  const std::vector<std::string>& events() const { return events_; }
  void clear() { events_.clear(); }

 private:
  // Expands a format with the host's own formatter, borrowed from its stdout journal, so the
  // recorded text follows the host's format rules.
  static std::u16string format(const char16_t* format, va_list args) {
    char16_t buffer[4096];
    int32_t length = 0;
    ZRJournal* host = zr::host::stdout_journal();
    host->ops->zrJournalFormat(host, format, 0, buffer, 4096, &length, args);
    return std::u16string(buffer, length);
  }
  // Takes an explicit length, since message texts arrive as a length and a pointer.
  static std::string text(const char16_t* s, int n) {
    return zr::host::utf16_to_utf8(std::u16string_view(s, n));
  }
  static ZRStatus destroy(ZRJournal*) { return ZR_OK; }
  static ZRStatus flush(ZRJournal*) { return ZR_OK; }
  static ZRStatus fmt(ZRJournal*, const char16_t* f, int32_t, char16_t* buffer, int32_t capacity,
                      int32_t* length, va_list args) {
    ZRJournal* host = zr::host::stdout_journal();
    return host->ops->zrJournalFormat(host, f, 0, buffer, capacity, length, args);
  }
  // A positive count means t is finished text of that many units and args is not touched;
  // otherwise t is a format to be expanded with args.
  static ZRStatus write(ZRJournal*, int32_t type, const char16_t* t, int32_t count, va_list args) {
    std::u16string line = count > 0 ? std::u16string(t, count) : format(t, args);
    current_->events_.push_back("write " + std::to_string(type) + " " +
                                zr::host::utf16_to_utf8(line));
    return ZR_OK;
  }
  static ZRStatus get_message(ZRJournal*, uint32_t, char16_t*, int32_t, int32_t*, va_list) {
    return ZR_E_NOTFOUND;
  }
  // Records severity and id, plus the arguments of the ids it knows. Other ids, such as 803FC009,
  // are recorded without arguments.
  static ZRStatus issue(ZRJournal*, int32_t severity, uint32_t id, va_list args) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", id);
    std::string event = "issue " + std::to_string(severity) + " " + hex;
    if (id == 0x8C7FE864u || id == 0x8C7FE865u) {
      // Arguments can only be taken in the order and with the types they were passed: value
      // length, value, name length, name, and for 8C7FE864 the two bounds after them.
      int n = va_arg(args, int);
      const char16_t* value = va_arg(args, const char16_t*);
      int name_length = va_arg(args, int);
      const char16_t* name = va_arg(args, const char16_t*);
      event += " '" + text(value, n) + "' " + text(name, name_length);
      if (id == 0x8C7FE864u) {
        int low = va_arg(args, int);
        int high = va_arg(args, int);
        event += " " + std::to_string(low) + " " + std::to_string(high);
      }
    } else if (id == 0x8C7FE866u) {
      int name_length = va_arg(args, int);
      const char16_t* name = va_arg(args, const char16_t*);
      event += " " + text(name, name_length);
    }
    current_->events_.push_back(event);
    return ZR_OK;
  }
  // The entries are matched to the structure's members by position, so their order must stay that
  // of ZRJournalOps.
  static constexpr ZRJournalOps kOps = {destroy, flush, fmt, write, get_message, issue};
  static inline Default_Journal* current_ = nullptr;
  ZRJournal journal_;
  std::vector<std::string> events_;
};

// Each name exists twice: the host's test helpers take 8-bit names, the functions under test
// 16-bit ones. The lengths passed with them are 14 for the limit and 12 for the key.
constexpr const char* kLimit = "QDX_TEST_LIMIT";
constexpr const char16_t* kLimitW = u"QDX_TEST_LIMIT";
constexpr const char* kKey = "QDX_TEST_KEY";
constexpr const char16_t* kKeyW = u"QDX_TEST_KEY";

class Settings_Test : public belu_test::Base_Test {
 protected:
  // Clears the tracing variable and all settings the tests touch, then swaps the journal. The old
  // pointer must be saved before it is overwritten.
  void SetUp() override {
    Base_Test::SetUp();
    unsetenv("QDX_ZRNR_DEBUG");
    reset();
    saved_ = zr::host::handle()->zrDefaultJournal;
    zr::host::handle()->zrDefaultJournal = default_journal_.journal();
  }
  // Undoes SetUp in reverse. The host's journal goes back first, while default_journal_ still
  // exists, so the handle is not left pointing at a destroyed member.
  void TearDown() override {
    zr::host::handle()->zrDefaultJournal = saved_;
    reset();
    Base_Test::TearDown();
  }
  // Also used between table rows, because the functions under test write to the store and one
  // row's result would become the next row's input. It switches tracing off as well.
  static void reset() {
    zr::host::clear_setting(kLimit);
    zr::host::clear_setting(kKey);
    zr::host::clear_setting("OSENV.QDX_ZRNR_DEBUG");
  }
  void trace(bool on) {
    if (on)
      zr::host::set_setting_int("OSENV.QDX_ZRNR_DEBUG", 1);
    else
      zr::host::clear_setting("OSENV.QDX_ZRNR_DEBUG");
  }
  // What the store holds: "int N", "text 'T'" or "absent".
  static std::string stored(const char16_t* name) {
    // Tries the integer type first and text second; the first type the store answers for decides
    // the form of the result.
    ZRHandle* h = zr::host::handle();
    int64_t value = 0;
    int64_t bytes = 8;
    if (h->zrNameValueGet(h, name, -1, ZR_NV_INT64, &value, &bytes) == ZR_OK)
      return "int " + std::to_string(value);
    char16_t text[256] = {};
    // The count goes in as the buffer's size and comes out as the bytes used, so it must be set
    // again before the second read. Halving it gives the number of 16-bit units.
    bytes = sizeof text;
    ZRStatus status = h->zrNameValueGet(h, name, -1, ZR_NV_TEXT16, text, &bytes);
    if (status == ZR_OK)
      return "text '" + zr::host::utf16_to_utf8(std::u16string_view(text, bytes / 2)) + "'";
    return "absent";
  }

  // Being a member, it is built before SetUp installs it and destroyed after TearDown has removed
  // it.
  Default_Journal default_journal_;
  ZRJournal* saved_ = nullptr;
};

using Events = std::vector<std::string>;

// One row of the limit table. The kind decides whether integer or text is put in the store, and
// none leaves the setting absent. After the call, expected is the returned value, stored the
// setting in the form stored() gives, and events the exact journal content.
struct Limit_Case {
  const char* what;
  enum Kind { none, as_integer, as_text } kind;
  int64_t integer;
  const char16_t* text;
  int64_t expected;
  std::string stored;
  Events events;
};

TEST_F(Settings_Test, LimitCountsDownParsesAndStores) {
  // The tail shared by all rejected texts: the setting's name and the accepted range, whose lower
  // end is -2147483647, one above the smallest int32_t.
  const std::string invalid = " QDX_TEST_LIMIT -2147483647 2147483647";
  // A present value is lowered by one, stored and returned: 5 gives 4. An absent one yields the
  // default 7 unchanged. Reaching 0 issues 8C7FE866, and 0 or less gives -1, so even INT64_MIN
  // does not wrap. Text may have outer blanks, a sign and a fraction of zeros; too large a number
  // is clamped to 2147483647 before the count, giving 2147483646. Rejected text gives 99, which is
  // also stored, and so does the integer -666, though without a message.
  const Limit_Case cases[] = {
      {"absent", Limit_Case::none, 0, nullptr, 7, "int 7", {}},
      {"integer", Limit_Case::as_integer, 5, nullptr, 4, "int 4", {}},
      {"one", Limit_Case::as_integer, 1, nullptr, 0, "int 0", {"issue 2 8C7FE866 QDX_TEST_LIMIT"}},
      {"zero", Limit_Case::as_integer, 0, nullptr, -1, "int -1", {}},
      {"negative", Limit_Case::as_integer, -5, nullptr, -1, "int -1", {}},
      {"smallest", Limit_Case::as_integer, INT64_MIN, nullptr, -1, "int -1", {}},
      {"the unread mark", Limit_Case::as_integer, -666, nullptr, 99, "int 99", {}},
      {"text with zeros", Limit_Case::as_text, 0, u" 5.00 ", 4, "int 4", {}},
      {"text point", Limit_Case::as_text, 0, u"5.", 4, "int 4", {}},
      {"text plus", Limit_Case::as_text, 0, u"+12", 11, "int 11", {}},
      {"text minus", Limit_Case::as_text, 0, u"  -3 ", -1, "int -1", {}},
      {"text one", Limit_Case::as_text, 0, u"1", 0, "int 0", {"issue 2 8C7FE866 QDX_TEST_LIMIT"}},
      {"text too large", Limit_Case::as_text, 0, u"99999999999", 2147483646, "int 2147483646", {}},
      {"text too small, clamped at once",
       Limit_Case::as_text,
       0,
       u"-99999999999x",
       -1,
       "int -1",
       {}},
      {"text fraction",
       Limit_Case::as_text,
       0,
       u"5.5",
       99,
       "int 99",
       {"issue 4 8C7FE864 '5.5'" + invalid}},
      {"text trailing letters",
       Limit_Case::as_text,
       0,
       u"12abc",
       99,
       "int 99",
       {"issue 4 8C7FE864 '12abc'" + invalid}},
      {"text inner blank",
       Limit_Case::as_text,
       0,
       u"1 2",
       99,
       "int 99",
       {"issue 4 8C7FE864 '1 2'" + invalid}},
      {"text point only",
       Limit_Case::as_text,
       0,
       u".",
       99,
       "int 99",
       {"issue 4 8C7FE864 '.'" + invalid}},
      {"empty text", Limit_Case::as_text, 0, u"", 99, "int 99", {"issue 4 8C7FE864 ''" + invalid}},
  };
  for (const Limit_Case& c : cases) {
    // Order matters: empty the store, then the record, then put in this row's value, so that just
    // the one call below shapes the results.
    reset();
    default_journal_.clear();
    if (c.kind == Limit_Case::as_integer) zr::host::set_setting_int(kLimit, c.integer);
    if (c.kind == Limit_Case::as_text) zr::host::set_setting_text(kLimit, c.text);
    EXPECT_EQ(zrnrlimit(kLimitW, 14, 7), c.expected) << c.what;
    EXPECT_EQ(stored(kLimitW), c.stored) << c.what;
    EXPECT_EQ(default_journal_.events(), c.events) << c.what;
  }
}

TEST_F(Settings_Test, LimitCountsDownToMinusOneAndStaysThere) {
  zr::host::set_setting_int(kLimit, 3);
  std::vector<int64_t> results;
  // A name length of 0 works as well as the true one. Each call reads what the last one stored, so
  // 3 runs 2, 1, 0, -1 and then stays; the message comes once, on reaching 0.
  for (int i = 0; i < 5; ++i) results.push_back(zrnrlimit(kLimitW, 0, 100));
  EXPECT_EQ(results, (std::vector<int64_t>{2, 1, 0, -1, -1}));
  EXPECT_EQ(default_journal_.events(), Events{"issue 2 8C7FE866 QDX_TEST_LIMIT"});
  // Without a name there is nothing to read or store, and the default comes straight back.
  EXPECT_EQ(zrnrlimit(nullptr, 0, 42), 42);
}

TEST_F(Settings_Test, LimitTracesEveryStep) {
  trace(true);
  zr::host::set_setting_int(kLimit, 5);
  EXPECT_EQ(zrnrlimit(kLimitW, 14, 7), 4);
  // Read, store, result, in that order. The integer read succeeded, so no zrnrtget line for a text
  // read appears.
  EXPECT_EQ(default_journal_.events(), (Events{
                                           "write 1 zrnrlget(QDX_TEST_LIMIT)=5",
                                           "write 1 zrnrlset(QDX_TEST_LIMIT)=4",
                                           "write 1 zrnrlimit(QDX_TEST_LIMIT)=4",
                                       }));
  default_journal_.clear();
  zr::host::set_setting_text(kLimit, u"5.5");
  EXPECT_EQ(zrnrlimit(kLimitW, 14, 7), 99);
  // The text is read and rejected, and both reports come before the fallback 99 is stored, so the
  // journal shows the cause ahead of its effect.
  EXPECT_EQ(default_journal_.events(),
            (Events{
                "write 1 zrnrtget(QDX_TEST_LIMIT)='5.5'",
                "issue 4 8C7FE864 '5.5' QDX_TEST_LIMIT -2147483647 2147483647",
                "write 4 zrNameValueGet failed for QDX_TEST_LIMIT in zrnrlimit. The existing "
                "value may not be a ZRChar string or QDXLONG.",
                "write 1 zrnrlset(QDX_TEST_LIMIT)=99",
                "write 1 zrnrlimit(QDX_TEST_LIMIT)=99",
            }));
  default_journal_.clear();
  EXPECT_EQ(zrnrlimit(nullptr, 0, 3), 3);
  // The name is empty in the trace, and no get or set line appears.
  EXPECT_EQ(default_journal_.events(), Events{"write 1 zrnrlimit()=3"});
}

// A store that keeps the setting as text gets the number as text.
TEST_F(Settings_Test, SetFallsBackToTextWhenTheStoreRefusesIntegers) {
  // The store now rejects integers for this name, so the number can only be kept as text.
  zr::host::refuse_setting_type(kLimit, ZR_NV_INT64);
  EXPECT_EQ(zrnrlset(kLimitW, 14, -42), ZR_OK);
  EXPECT_EQ(stored(kLimitW), "text '-42'");
  // A fallback that succeeds is silent; the refused integer write shows up only when tracing is
  // on, as below.
  EXPECT_TRUE(default_journal_.events().empty());

  trace(true);
  // More than 32 bits, to show that setting a value does not clamp it; the clamp belongs to the
  // limit's reading of text.
  EXPECT_EQ(zrnrlset(kLimitW, 14, 1234567890123), ZR_OK);
  EXPECT_EQ(stored(kLimitW), "text '1234567890123'");
  EXPECT_EQ(default_journal_.events(), (Events{
                                           "write 1 zrnrlset(QDX_TEST_LIMIT)=1234567890123",
                                           "issue 4 803FC009",
                                           "write 1 zrnrtset(QDX_TEST_LIMIT)='1234567890123'",
                                       }));
  default_journal_.clear();
  // The limit reads the text (clamped to 32 bits), counts down and writes the text back.
  EXPECT_EQ(zrnrlimit(kLimitW, 14, 7), 2147483646);
  EXPECT_EQ(stored(kLimitW), "text '2147483646'");

  EXPECT_EQ(zrnrlset(nullptr, 0, 5), ZR_OK);
}

TEST_F(Settings_Test, SetFailureIsReportedAndReturned) {
  // With both types refused the text fallback fails too, and the error has to reach the caller.
  zr::host::refuse_setting_type(kLimit, ZR_NV_INT64);
  zr::host::refuse_setting_type(kLimit, ZR_NV_TEXT16);
  // The status has its top bit set, so it is compared as unsigned to match the hexadecimal
  // constant.
  EXPECT_EQ(static_cast<uint32_t>(zrnrlset(kLimitW, 14, 3)), 0x803FC009u);
  EXPECT_EQ(
      default_journal_.events(),
      (Events{"write 4 zrNameValueSet failed for QDX_TEST_LIMIT in zrnrlset", "issue 4 803FC009"}));
  default_journal_.clear();
  // The limit still answers; its failed store is issued once more.
  EXPECT_EQ(zrnrlimit(kLimitW, 14, 7), 7);
  // The first two events come from zrnrlset; the last is zrnrlimit issuing the status it got back.
  EXPECT_EQ(default_journal_.events(),
            (Events{"write 4 zrNameValueSet failed for QDX_TEST_LIMIT in zrnrlset",
                    "issue 4 803FC009", "issue 4 803FC009"}));
}

TEST_F(Settings_Test, WithoutDefaultJournalNothingIsWritten) {
  // Tracing, a rejected text and a failed store would each write to the journal. With a null one
  // they must skip it and still return the usual results. TearDown puts the saved journal back.
  zr::host::handle()->zrDefaultJournal = nullptr;
  trace(true);
  zr::host::set_setting_text(kLimit, u"x");
  EXPECT_EQ(zrnrlimit(kLimitW, 14, 7), 99);
  zr::host::refuse_setting_type(kKey, ZR_NV_INT64);
  zr::host::refuse_setting_type(kKey, ZR_NV_TEXT16);
  EXPECT_EQ(static_cast<uint32_t>(zrnrlset(kKeyW, 12, 3)), 0x803FC009u);
  EXPECT_TRUE(default_journal_.events().empty());
}

// One row of the keyword table: the text put in the store, the number returned, and the store and
// journal afterwards.
struct Look_Case {
  const char* what;
  const char16_t* text;  // NULL: absent
  int expected;
  std::string stored;
  Events events;
};

TEST_F(Settings_Test, LookMapsKeywordsAndEmptiesUnknownOnes) {
  // For the comparison the text loses its outer blanks and is upper-cased, so " mt " matches MT,
  // yet a match leaves the stored text as it was. The whole word must agree: neither M nor MTX
  // matches. An unknown word returns the default, is reported in its upper-case form and is
  // replaced by an empty text. Absent or blank settings return the default silently.
  const Look_Case cases[] = {
      {"keyword with blanks", u" mt ", 1, "text ' mt '", {}},
      {"second keyword", u"St", 2, "text 'St'", {}},
      {"absent", nullptr, 0, "absent", {}},
      {"blanks only", u"   ", 0, "text '   '", {}},
      {"unknown", u"xx", 0, "text ''", {"issue 4 8C7FE865 'XX' QDX_TEST_KEY"}},
      {"prefix of a keyword", u"m", 0, "text ''", {"issue 4 8C7FE865 'M' QDX_TEST_KEY"}},
      {"longer than a keyword", u"mtx ", 0, "text ''", {"issue 4 8C7FE865 'MTX' QDX_TEST_KEY"}},
      {"leading blanks only", u"  mt", 1, "text '  mt'", {}},
  };
  for (const Look_Case& c : cases) {
    reset();
    default_journal_.clear();
    if (c.text != nullptr) zr::host::set_setting_text(kKey, c.text);
    // The arguments after the default 0 are pairs of keyword and result, ended by a null pointer;
    // without it the function could not tell where the list stops.
    EXPECT_EQ(zrnrlook(kKeyW, 12, 0, u"MT", 1, u"ST", 2, nullptr), c.expected) << c.what;
    EXPECT_EQ(stored(kKeyW), c.stored) << c.what;
    EXPECT_EQ(default_journal_.events(), c.events) << c.what;
  }
  EXPECT_EQ(zrnrlook(nullptr, 0, 9, u"MT", 1, nullptr), 9);
}

TEST_F(Settings_Test, LookTracesEachComparison) {
  trace(true);
  zr::host::set_setting_text(kKey, u" st ");
  EXPECT_EQ(zrnrlook(kKeyW, 0, 0, u"MT", 1, u"ST", 2, nullptr), 2);
  // Keywords are tried in the order given. The first match ends the search, and its number is the
  // result.
  EXPECT_EQ(default_journal_.events(), (Events{
                                           "write 1 zrnrtget(QDX_TEST_KEY)=' st '",
                                           "write 1 zrnrlook(QDX_TEST_KEY) 'ST' != 'MT' 1",
                                           "write 1 zrnrlook(QDX_TEST_KEY) 'ST' == 'ST' 2",
                                           "write 1 zrnrlook(QDX_TEST_KEY)=2 'ST'",
                                       }));
  default_journal_.clear();
  zr::host::set_setting_text(kKey, u"zz");
  EXPECT_EQ(zrnrlook(kKeyW, 0, 5, u"MT", 1, nullptr), 5);
  // The unknown word is reported before the setting is emptied; the closing line still shows the
  // word as it was compared.
  EXPECT_EQ(default_journal_.events(), (Events{
                                           "write 1 zrnrtget(QDX_TEST_KEY)='zz'",
                                           "write 1 zrnrlook(QDX_TEST_KEY) 'ZZ' != 'MT' 1",
                                           "issue 4 8C7FE865 'ZZ' QDX_TEST_KEY",
                                           "write 1 zrnrtset(QDX_TEST_KEY)=''",
                                           "write 1 zrnrlook(QDX_TEST_KEY)=5 'ZZ'",
                                       }));
}

TEST_F(Settings_Test, LookOfAnIntegerSettingReportsTheRead) {
  // An integer cannot be read as text, so the read itself fails. That is reported with the host's
  // status, not as an unknown keyword, and the default 4 is returned.
  zr::host::set_setting_int(kKey, 3);
  EXPECT_EQ(zrnrlook(kKeyW, 12, 4, u"MT", 1, nullptr), 4);
  EXPECT_EQ(
      default_journal_.events(),
      (Events{"write 4 zrNameValueGet failed for QDX_TEST_KEY in zrnrtget", "issue 4 803FC264"}));
}

TEST(Wide_String, TrimmedLengthDropsOnlyTrailingBlanks) {
  EXPECT_EQ(wide_string_trimmed_length(u"    ", 4), 0);
  EXPECT_EQ(wide_string_trimmed_length(u"ab  ", 4), 2);
  // Leading and inner blanks count; only those after the last other character are dropped.
  EXPECT_EQ(wide_string_trimmed_length(u" a b", 4), 4);
  // The length given, not a terminator, ends the text: of "ab " the last blank goes and 2 remain.
  // A tab, in the next check, is not a blank.
  EXPECT_EQ(wide_string_trimmed_length(u"ab  ", 3), 2);
  EXPECT_EQ(wide_string_trimmed_length(u"a\t", 2), 2);
  EXPECT_EQ(wide_string_trimmed_length(u"", 0), 0);
}

}  // namespace
