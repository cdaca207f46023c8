// The catalog module belucat and the host's catalog message service: every message of group
// zrbelua with its signature, the lookups by number, and the statuses of the catalog.
#include <gtest/gtest.h>
#include <zr/host.h>
#include <zr/zrcat.h>
#include <zr/zrhostproc.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

// Tests the message catalog along two routes: directly through the function pointers of the
// catalog object that the module's entry returns, and through the host service, which takes a
// group-based id and the arguments. One table of cases drives both: the direct route compares raw
// text and signature, while the service route picks a call by signature and compares the formatted
// result. The remaining tests pin the statuses for unknown numbers and null catalogs, the walk
// over numbers, ownership, and the text a journal prints.
struct Message_Case {
  int number;
  const char* signature;
  const char16_t* text;
  const char16_t* formatted;
};

// Each included row fills the four fields in order: number, signature, raw text, and the text
// after formatting with the sentinel arguments.
constexpr Message_Case kMessages[] = {
#include "catalog_cases.inc"
};

// An id is this base plus the message number. It has to be a sum, not a bitwise or: bit 11 is
// already set here, so number 2048 carries and gives 0x88FFD000.
constexpr uint32_t kGroupBase = 0x88FFC800u;

// A catalog made for one test and destroyed after it.
class Owned_Catalog {
 public:
  // GoogleTest's fatal assertions cannot be used in a constructor, so a failed step is only
  // recorded and catalog_ may stay null. A test must therefore check get() before using it.
  Owned_Catalog() {
    std::string why;
    zr::host::Module* module = zr::host::load_module("belucat", &why);
    EXPECT_NE(module, nullptr) << why;
    auto entry = reinterpret_cast<ZRCatalogEntry>(zr::host::module_symbol(module, "belucat"));
    EXPECT_NE(entry, nullptr);
    catalog_ = entry != nullptr ? entry(nullptr, nullptr) : nullptr;
  }
  ~Owned_Catalog() {
    if (catalog_ != nullptr) catalog_->destroy(catalog_);
  }
  // The pointer stays owned by this object, so it must not be destroyed by the caller or used
  // after the owner goes out of scope.
  Message_Catalog* get() const { return catalog_; }

 private:
  Message_Catalog* catalog_ = nullptr;
};

// The sentinel arguments of catalog_cases.inc.
int64_t I(int n) {
  // The position shows in the value, I(2) being 102, so swapped or skipped arguments change the
  // formatted text.
  return 100 + n;
}
const char16_t* S(int n) {
  // Static storage keeps the returned pointer valid after the call. The index must be 0 to 4.
  static const char16_t* const texts[] = {u"T0", u"T1", u"T2", u"T3", u"T4"};
  return texts[n];
}
double D(int n) {
  // A quarter is exact in binary, so D(4) is exactly 4.25 and no rounding noise enters the
  // expected text.
  return n + 0.25;
}
// This is a macro because it must expand to two arguments, a count and a text. The text is longer
// than the count of 3, so a formatter that ignored the count would be noticed.
#define F() int64_t{3}, u"ABCDEFG"

// Arguments are taken by value, so a string literal arrives as a pointer. Integers must be passed
// as int64_t, as the callers here do.
template <typename... Args>
ZRStatus format(uint32_t id, std::u16string* out, Args... args) {
  return zr::host::catalog_format_v(id, out, args...);
}

// Formats message id with the sentinel arguments of its signature.
ZRStatus format_with_sentinels(uint32_t id, const std::string& signature, std::u16string& out) {
  // The argument list is fixed at compile time, so each signature needs its own call. In a
  // signature i is an int64_t, d a double, s a UTF-16 text and fs* a count with its text. For
  // example, "sisd" passes T1, 102, T3 and 4.25.
  if (signature == "") return format(id, &out);
  if (signature == "fs*") return format(id, &out, F());
  if (signature == "i") return format(id, &out, I(1));
  if (signature == "ii") return format(id, &out, I(1), I(2));
  if (signature == "iii") return format(id, &out, I(1), I(2), I(3));
  if (signature == "iiid") return format(id, &out, I(1), I(2), I(3), D(4));
  if (signature == "iiifs*") return format(id, &out, I(1), I(2), I(3), F());
  if (signature == "iiii") return format(id, &out, I(1), I(2), I(3), I(4));
  if (signature == "iiiid") return format(id, &out, I(1), I(2), I(3), I(4), D(5));
  if (signature == "iiiii") return format(id, &out, I(1), I(2), I(3), I(4), I(5));
  if (signature == "iiiiid") return format(id, &out, I(1), I(2), I(3), I(4), I(5), D(6));
  if (signature == "iiiiidd") return format(id, &out, I(1), I(2), I(3), I(4), I(5), D(6), D(7));
  if (signature == "iiiiii") return format(id, &out, I(1), I(2), I(3), I(4), I(5), I(6));
  if (signature == "s") return format(id, &out, S(1));
  if (signature == "si") return format(id, &out, S(1), I(2));
  if (signature == "sii") return format(id, &out, S(1), I(2), I(3));
  if (signature == "siii") return format(id, &out, S(1), I(2), I(3), I(4));
  if (signature == "siiii") return format(id, &out, S(1), I(2), I(3), I(4), I(5));
  if (signature == "siiiii") return format(id, &out, S(1), I(2), I(3), I(4), I(5), I(6));
  if (signature == "sisd") return format(id, &out, S(1), I(2), S(3), D(4));
  if (signature == "sisi") return format(id, &out, S(1), I(2), S(3), I(4));
  if (signature == "siss") return format(id, &out, S(1), I(2), S(3), S(4));
  if (signature == "ss") return format(id, &out, S(1), S(2));
  if (signature == "ssi") return format(id, &out, S(1), S(2), I(3));
  // A signature new to the case table needs its own line above. Until then this names it, and the
  // returned status also stops the calling test.
  ADD_FAILURE() << "no call for signature " << signature;
  return ZR_E_INVALID;
}

std::string narrow(std::u16string_view text) {
  return zr::host::utf16_to_utf8(text);
}

TEST(Catalog_Test, EveryMessageHasItsTextAndSignature) {
  Owned_Catalog owned;
  Message_Catalog* c = owned.get();
  ASSERT_NE(c, nullptr);
  // Without this count, a row dropped from the table would only make the loop shorter and go
  // unnoticed.
  ASSERT_EQ(std::size(kMessages), 81u);
  for (const Message_Case& m : kMessages) {
    const char16_t* text = nullptr;
    const char* signature = nullptr;
    ASSERT_EQ(c->get_message(c, m.number, &text, &signature), ZR_OK) << m.number;
    EXPECT_EQ(narrow(text), narrow(m.text)) << m.number;
    EXPECT_STREQ(signature, m.signature) << m.number;
  }
}

TEST(Catalog_Test, ServiceFormatsEveryMessageByItsSignature) {
  for (const Message_Case& m : kMessages) {
    std::u16string out;
    ASSERT_EQ(format_with_sentinels(kGroupBase + m.number, m.signature, out), ZR_OK) << m.number;
    EXPECT_EQ(narrow(out), narrow(m.formatted)) << m.number;
  }
}

TEST(Catalog_Test, ServiceFormatsTheMessagesTheEngineIssues) {
  std::u16string out;
  ASSERT_EQ(format(kGroupBase + 80, &out, int64_t{7}, int64_t{10}, int64_t{3}), ZR_OK);
  EXPECT_EQ(narrow(out), "RLP completed 7 out of 10 simulations for Instance 3.");
  out.clear();
  ASSERT_EQ(format(kGroupBase + 8, &out, u"DEMAND_FORECAST", int64_t{12}, u"DEMAND", 1.5), ZR_OK);
  EXPECT_EQ(narrow(out),
            "Unexpected fractional value in Table DEMAND_FORECAST, Row 12: DEMAND = 1.5.");
  out.clear();
  // The count comes before the text and limits it: 5 characters of PRICE_GRID_FORECAST print as
  // PRICE.
  ASSERT_EQ(format(kGroupBase + 5, &out, int64_t{5}, u"PRICE_GRID_FORECAST"), ZR_OK);
  EXPECT_EQ(narrow(out),
            "Loading Data Error - run out of memory while trying to load data table of \"PRICE\"");
  out.clear();
  ASSERT_EQ(format(kGroupBase + 1, &out), ZR_OK);
  EXPECT_EQ(narrow(out), " PROCEDURE BELU encountered a generic error.");
}

TEST(Catalog_Test, UnknownNumbersGetTheCatalogStatus) {
  Owned_Catalog owned;
  Message_Catalog* c = owned.get();
  ASSERT_NE(c, nullptr);
  // 81 is the first number after the last message, 2048 the highest number an id of this group can
  // carry, and -1 and 2049 lie outside that range. The direct lookup gives the same status for all
  // four.
  for (int n : {81, 2049, -1, 2048}) {
    // Starting from a non-null pointer proves that the failing lookup itself clears it.
    const char16_t* text = u"not touched";
    EXPECT_EQ(c->get_message(c, n, &text, nullptr), ZRCAT_E_NO_MESSAGE) << n;
    EXPECT_EQ(text, nullptr) << n;
  }
  std::u16string out;
  EXPECT_EQ(format(kGroupBase + 81, &out), ZRCAT_E_NO_MESSAGE);
  EXPECT_EQ(format(kGroupBase + 2048, &out), ZRCAT_E_NO_MESSAGE);
  // Ids outside every catalog group are not the catalog's to answer.
  EXPECT_EQ(format(kGroupBase - 1, &out), ZR_E_NOTFOUND);
  EXPECT_EQ(format(kGroupBase + 2049, &out), ZR_E_NOTFOUND);
  EXPECT_TRUE(out.empty());
}

TEST(Catalog_Test, NextNumberWalksTheRanges) {
  Owned_Catalog owned;
  Message_Catalog* c = owned.get();
  ASSERT_NE(c, nullptr);
  // Zero marks the end of the walk, and it is also the answer for a start outside the range.
  EXPECT_EQ(c->next_message(c, 0), 1);
  EXPECT_EQ(c->next_message(c, 79), 80);
  EXPECT_EQ(c->next_message(c, 80), 0);
  EXPECT_EQ(c->next_message(c, -1), 0);
  EXPECT_EQ(c->next_message(c, 2049), 0);
}

TEST(Catalog_Test, ObjectOperationsAndNullCatalog) {
  Owned_Catalog owned;
  Message_Catalog* c = owned.get();
  ASSERT_NE(c, nullptr);
  // The tag is compared as exactly four bytes, so no terminator is relied on.
  EXPECT_EQ(std::string(c->tag, 4), "nevo");
  int64_t a = 0, b = 0, v = 0;
  ASSERT_EQ(c->interface_version(c, &a, &b, &v), ZR_OK);
  EXPECT_EQ((std::vector<int64_t>{a, b, v}), (std::vector<int64_t>{5, 1, 1}));
  ASSERT_EQ(c->catalog_version(c, &a, &b, &v), ZR_OK);
  EXPECT_EQ((std::vector<int64_t>{a, b, v}), (std::vector<int64_t>{1, 1, 1}));
  intptr_t out = 99;
  EXPECT_EQ(c->unsupported(c, 1, &out), ZRCAT_E_UNSUPPORTED);
  EXPECT_EQ(out, 0);

  const char16_t* text = nullptr;
  EXPECT_EQ(c->get_message(nullptr, 1, &text, nullptr), ZRCAT_E_NULL);
  // This function returns a number, not a status, so the error comes back as a sign-extended
  // 32-bit code. Its top bit is set, which makes the result negative and distinct from any message
  // number.
  EXPECT_EQ(c->next_message(nullptr, 1), static_cast<int64_t>(static_cast<int32_t>(0x803FC009)));
  EXPECT_EQ(c->interface_version(nullptr, &a, &b, &v), ZRCAT_E_NULL);
  EXPECT_EQ(c->catalog_version(nullptr, &a, &b, &v), ZRCAT_E_NULL);
  EXPECT_EQ(c->unsupported(nullptr, 1, &out), ZRCAT_E_NULL);
  EXPECT_EQ(c->destroy(nullptr), ZRCAT_E_NULL);
}

TEST(Catalog_Test, CreatedCatalogIsDestroyedWithItsPool) {
  zr::host::Module* module = zr::host::load_module("belucat", nullptr);
  ASSERT_NE(module, nullptr);
  auto entry = reinterpret_cast<ZRCatalogEntry>(zr::host::module_symbol(module, "belucat"));
  ASSERT_NE(entry, nullptr);
  // Only the address matters: the catalog keeps the pointer, so the variable has to outlive it.
  int context = 0;
  Message_Catalog* c = entry(&context, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->context, &context);
  EXPECT_NE(c->pool, nullptr);
  // Destroyed by hand rather than through Owned_Catalog so that the status can be checked; c is
  // invalid afterwards.
  EXPECT_EQ(c->destroy(c), ZR_OK);
}

}  // namespace

namespace {

// A journal finds the engine's numbered messages in the catalog, as the engine's data-quality
// reporting relies on: the text comes out formatted, with the severity's prefix.
void issue(ZRJournal* journal, int32_t severity, uint32_t id, ...) {
  va_list args;
  va_start(args, id);
  // A non-fatal check is needed here, since a fatal one would return before va_end.
  EXPECT_EQ(journal->ops->zrJournalIssue(journal, severity, id, args), ZR_OK);
  va_end(args);
}

TEST(Catalog_Test, JournalIssuesEngineMessagesWithTheirCatalogText) {
  ZRJournal* journal = zr::host::stdout_journal();
  testing::internal::CaptureStdout();
  issue(journal, 4, kGroupBase + 2, int64_t{7});
  issue(journal, 3, kGroupBase + 20, u"PRICE", u"PRICE_GRID_FORECAST", int64_t{4});
  // Flushing moves text still held in the stdio buffer into the capture before it is read.
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "ERROR: The following optimization instance is set to a fatal error state: "
            "OPTIMIZATION_INSTANCE_ID=7. Processing will be stopped for this optimization "
            "instance.\n"
            "WARNING: Unexpected missing value for PRICE in Table PRICE_GRID_FORECAST, Row 4.\n");
}

}  // namespace
