// Journals: the 16-bit formatter, writes to standard output with their prefixes, and the
// host's message texts.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zr/host.h>
#include <zr/zrconio.h>

#include <climits>
#include <cstdio>
#include <string>

namespace {

// Checks the journal operations from formatting up to the console extension. The variadic helpers
// pack their arguments into a va_list and call the journal's function table, since those entries
// take a va_list. Formatting tests compare the returned buffer, message tests look ids up in the
// host's catalog, and write tests redirect file descriptor 1 to a temporary file and compare the
// bytes that arrive. The default journal, the message catalog and standard output are shared by
// the process, so a test that changes one of them has to put it back.
ZRHandle* H() {
  return zr::host::handle();
}

// Captures what is written to standard output (file descriptor 1) while it lives.
class Capture {
 public:
  // Flushing first sends text already buffered in stdout to the real output; otherwise it would
  // land in the temporary file and spoil the comparison. The duplicate descriptor keeps the real
  // output reachable for take.
  Capture() {
    std::fflush(stdout);
    saved_ = dup(1);
    file_ = std::tmpfile();
    dup2(fileno(file_), 1);
  }
  ~Capture() { take(); }
  // Ends the capture and returns the text. The flush has to come before descriptor 1 is restored,
  // or buffered output would miss the file. A null file_ marks a finished capture, so a second
  // call, such as the destructor's, returns the stored text without closing anything twice.
  std::string take() {
    if (file_ == nullptr) return text_;
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    std::rewind(file_);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text_.append(buffer, n);
    std::fclose(file_);
    file_ = nullptr;
    return text_;
  }

 private:
  int saved_ = -1;
  FILE* file_ = nullptr;
  std::string text_;
};

// Formats through the default journal into a buffer of the given capacity, counted in 16-bit units
// including the terminator. The buffer is prefilled with '#', so the check for a zero at the
// returned length proves that the formatter wrote the terminator itself.
std::string format(int32_t capacity, const char16_t* fmt, ...) {
  ZRJournal* j = H()->zrDefaultJournal;
  std::u16string buffer(static_cast<size_t>(capacity > 0 ? capacity : 1), u'#');
  int32_t length = -1;
  va_list args;
  va_start(args, fmt);
  ZRStatus s = j->ops->zrJournalFormat(j, fmt, 0, buffer.data(), capacity, &length, args);
  va_end(args);
  EXPECT_EQ(s, ZR_OK);
  EXPECT_EQ(buffer[static_cast<size_t>(length)], u'\0');
  return zr::host::utf16_to_utf8(buffer.substr(0, static_cast<size_t>(length)));
}
#define F(...) format(256, __VA_ARGS__)

// A count of zero makes the text a format for the variable arguments; a positive count writes that
// many units literally.
ZRStatus write(ZRJournal* j, int32_t type, const char16_t* text, int32_t count, ...) {
  va_list args;
  va_start(args, count);
  ZRStatus s = j->ops->zrJournalWrite(j, type, text, count, args);
  va_end(args);
  return s;
}

// Sets the text when the lookup succeeds; on failure the caller's string keeps its former value.
ZRStatus get_message(ZRJournal* j, uint32_t id, std::string* text, ...) {
  char16_t buffer[512];
  int32_t length = -1;
  va_list args;
  va_start(args, text);
  ZRStatus s = j->ops->zrJournalGetMessage(j, id, buffer, 512, &length, args);
  va_end(args);
  if (s == ZR_OK) *text = zr::host::utf16_to_utf8(std::u16string_view(buffer, length));
  return s;
}

// Looks the message up by id, formats it and writes it with the prefix its severity calls for.
ZRStatus issue(ZRJournal* j, int32_t severity, uint32_t id, ...) {
  va_list args;
  va_start(args, id);
  ZRStatus s = j->ops->zrJournalIssue(j, severity, id, args);
  va_end(args);
  return s;
}

TEST(JournalFormatTest, Integers) {
  EXPECT_EQ(F(u"%d|%i", -42, 7), "-42|7");
  EXPECT_EQ(F(u"[%5d][%-5d][%05d][%+d][% d]", 42, 42, 42, 42, 42),
            "[   42][42   ][00042][+42][ 42]");
  EXPECT_EQ(F(u"%u", 4000000000u), "4000000000");
  EXPECT_EQ(F(u"%x %X %#x %08x", 0xbeefu, 0xbeefu, 255u, 0xabu), "beef BEEF 0xff 000000ab");
  // The magnitude of LLONG_MIN does not fit in a long long, so a formatter that simply negated the
  // value would overflow here.
  EXPECT_EQ(F(u"%lld", LLONG_MIN), "-9223372036854775808");
  EXPECT_EQ(F(u"%lli", 1234567890123LL), "1234567890123");
  EXPECT_EQ(F(u"%llu", ULLONG_MAX), "18446744073709551615");
  EXPECT_EQ(F(u"%ld %lu", -5L, 6UL), "-5 6");
  // Each star takes an int before the value: width 4 with value 1 gives three blanks and 1, and
  // width 3 with value 2, left-aligned, gives 2 and two blanks. Precision 3 pads 5 to 005.
  EXPECT_EQ(F(u"%*d|%-*d|%.3d", 4, 1, 3, 2, 5), "   1|2  |005");
}

TEST(JournalFormatTest, Floating) {
  EXPECT_EQ(F(u"%f", 3.25), "3.250000");
  EXPECT_EQ(F(u"%.2f|%8.3f|%-8.1f|", 2.346, 1.5, 2.26), "2.35|   1.500|2.3     |");
  EXPECT_EQ(F(u"%g %g %g", 0.0001, 1e20, 100.0), "0.0001 1e+20 100");
  EXPECT_EQ(F(u"%e", 12345.678), "1.234568e+04");
  EXPECT_EQ(F(u"%E %G", 1.5, 1e-10), "1.500000E+00 1E-10");
  // Rounding 9.96 to one decimal carries into a new leading digit.
  EXPECT_EQ(F(u"%.*f", 1, 9.96), "10.0");
}

TEST(JournalFormatTest, CharactersAndPercent) {
  // The argument is taken as a 16-bit character code, so 0x20AC becomes the euro sign rather than
  // being cut to one byte.
  EXPECT_EQ(F(u"%c%c%c", 'a', 0xE9, 0x20AC), "a\u00e9\u20ac");
  EXPECT_EQ(F(u"[%3c]", 'x'), "[  x]");
  EXPECT_EQ(F(u"100%%"), "100%");
}

TEST(JournalFormatTest, EightBitTexts) {
  EXPECT_EQ(F(u"%s and %hs", "one", "two"), "one and two");
  // Width pads short texts, on the left unless a minus is given, while precision cuts long ones.
  EXPECT_EQ(F(u"[%6s][%-6s][%.2s]", "ab", "ab", "abcdef"), "[    ab][ab    ][ab]");
  EXPECT_EQ(F(u"%.*s|", 3, "abcdef"), "abc|");
  const char counted[3] = {'x', 'y', 'z'};  // no NUL: the count bounds the read
  EXPECT_EQ(F(u"%.*s|", 3, counted), "xyz|");
  EXPECT_EQ(F(u"%s", "caf\xc3\xa9"), "caf\u00e9");  // UTF-8
  // A lone byte E9 at the end is not valid UTF-8, so the text is read as Latin-1 instead.
  EXPECT_EQ(F(u"%s", "caf\xe9"), "caf\u00e9");      // Latin-1
  EXPECT_EQ(F(u"%s", static_cast<const char*>(nullptr)), "(null)");
}

TEST(JournalFormatTest, SixteenBitTexts) {
  EXPECT_EQ(F(u"%S|%ls", u"wide", u"\u00e9t\u00e9"), "wide|\u00e9t\u00e9");
  const char16_t counted[4] = {u'n', u'a', u'm', u'e'};
  EXPECT_EQ(F(u"%.*S|", 4, counted), "name|");
  EXPECT_EQ(F(u"%.*S|", 2, u"name"), "na|");
  EXPECT_EQ(F(u"[%6S]", u"ab"), "[    ab]");
}

TEST(JournalFormatTest, OutputIsCutAtCapacity) {
  // Capacity 5 leaves room for four characters and the terminator; capacity 1 leaves room for the
  // terminator alone. The cut still returns ZR_OK, which the helper checks.
  EXPECT_EQ(format(5, u"abcdefgh"), "abcd");
  EXPECT_EQ(format(1, u"abc"), "");
  EXPECT_EQ(format(6, u"%d-%s", 12345, "tail"), "12345");
  EXPECT_EQ(format(64, u""), "");
}

TEST(JournalFormatTest, UnknownConversionStaysAsWritten) {
  // Neither an unknown letter nor a percent sign at the very end consumes an argument or is
  // dropped.
  EXPECT_EQ(F(u"%w and %"), "%w and %");
}

TEST(JournalWriteTest, TypesAndPrefixes) {
  ZRJournal* j = zr::host::stdout_journal();
  EXPECT_EQ(j, H()->zrDefaultJournal);
  Capture capture;
  write(j, ZR_JOURNAL_PLAIN, u"plain", 0);
  write(j, ZR_JOURNAL_TRACE, u"trace", 0);
  write(j, ZR_JOURNAL_WARNING, u"careful", 0);
  write(j, ZR_JOURNAL_ERROR, u"broken", 0);
  j->ops->zrJournalFlush(j);
  EXPECT_EQ(capture.take(), "plain\ntrace\nWARNING: careful\nERROR: broken\n");
}

TEST(JournalWriteTest, CountIsLiteralAndZeroIsAFormat) {
  ZRJournal* j = H()->zrJournalCreate(H(), nullptr, 0, "test");
  ASSERT_NE(j, nullptr);
  Capture capture;
  // The first nine units are "50% done%", so the cut falls right after the second percent sign and
  // neither sign is treated as a conversion.
  write(j, 0, u"50% done%d, rest ignored", 9);
  write(j, 0, u"%d%% of %hs", 0, 50, "work");
  // An empty text still ends its line, which gives the blank line in the expected output.
  write(j, 0, u"", 0);  // base_print("\n")
  write(j, 0, u"\u00e9\u20ac", 2);
  j->ops->zrJournalFlush(j);
  EXPECT_EQ(capture.take(), "50% done%\n50% of work\n\n\u00e9\u20ac\n");
  EXPECT_EQ(j->ops->zrJournalDestroy(j), ZR_OK);
}

TEST(JournalMessageTest, HostExceptionTexts) {
  ZRJournalAttributes none{};
  ZRJournal* j = H()->zrJournalCreate(H(), &none, 0, "zrux_exception_handler");
  ASSERT_NE(j, nullptr);
  const std::pair<int32_t, const char*> texts[] = {
      {ZR_EXC_CONTROL_BREAK, "Control break"},          {ZR_EXC_ABORT, "Abort requested"},
      {ZR_EXC_ASSERTION, "Assertion failed"},           {ZR_EXC_ERROR_LOGGED, "Error logged"},
      {ZR_EXC_OUT_OF_MEMORY, "Out of memory"},          {int32_t(0xE0000001u), "Math domain error"},
      {int32_t(0xC0000091u), "Floating-point overflow"}};
  for (auto [code, text] : texts) {
    // The sum is taken in unsigned arithmetic, where wrapping past 32 bits is defined; codes such
    // as 0xC0000091 rely on that.
    uint32_t id = static_cast<uint32_t>(code) + ZR_EXCEPTION_MESSAGE_BASE;
    std::string got;
    EXPECT_EQ(get_message(j, id, &got), ZR_OK) << code;
    EXPECT_EQ(got, text);
  }
  // Code 8 is message 0x803FC21A, as the engine computes it: code - 2143305198.
  std::string got;
  EXPECT_EQ(get_message(j, static_cast<uint32_t>(8 - 2143305198), &got), ZR_OK);
  EXPECT_EQ(got, "Control break");
  EXPECT_EQ(get_message(j, 0x12345678u, &got), ZR_E_NOTFOUND);
  j->ops->zrJournalDestroy(j);
}

TEST(JournalMessageTest, SettingsMessagesNameTheSettingAndItsValue) {
  ZRJournal* j = H()->zrJournalCreate(H(), nullptr, 0, nullptr);
  std::string got;
  // Texts are passed as a length and a pointer, so 3 goes with "1x7" and 10 with "RNG_LIMITS"; a
  // wrong length would cut the text or read past it.
  EXPECT_EQ(
      get_message(j, 0x8C7FE864u, &got, 3, u"1x7", 10, u"RNG_LIMITS", -2147483647, 2147483647),
      ZR_OK);
  EXPECT_EQ(got,
            "The value '1x7' of setting RNG_LIMITS is not a whole number from -2147483647 to "
            "2147483647.");
  EXPECT_EQ(get_message(j, 0x8C7FE865u, &got, 4, u"fast", 6, u"METHOD"), ZR_OK);
  EXPECT_EQ(got, "The value 'fast' of setting METHOD is not one of its keywords.");
  EXPECT_EQ(get_message(j, 0x8C7FE866u, &got, 5, u"NOTES"), ZR_OK);
  EXPECT_EQ(got, "The limit set by NOTES has been reached.");
  EXPECT_EQ(get_message(j, static_cast<uint32_t>(ZR_E_ABSENT), &got), ZR_OK);
  EXPECT_EQ(got, "The setting is not set.");
  j->ops->zrJournalDestroy(j);
}

TEST(JournalMessageTest, RandomNumberMessagesFormatTheirSeeds) {
  ZRJournal* j = H()->zrJournalCreate(H(), nullptr, 0, nullptr);
  std::string got;
  // The seed is passed twice because the message prints it in decimal and again in hexadecimal.
  EXPECT_EQ(get_message(j, 0x8C7FE81Eu, &got, 1234567, 1234567), ZR_OK);
  EXPECT_EQ(got, "The random-number seed 1234567 (hexadecimal 12d687) was chosen automatically.");
  EXPECT_EQ(get_message(j, 0x8C7FE80Au, &got, 16384), ZR_OK);
  EXPECT_EQ(got,
            "The seed 16384 is a multiple of 8192; the Mersenne Twister is seeded by the 2002 "
            "method.");
  for (uint32_t id : {0x8C7FE814u, 0x8C7FE815u, 0x8C7FE816u}) {
    EXPECT_EQ(get_message(j, id, &got), ZR_OK) << std::hex << id;
    EXPECT_NE(got.find("random-number"), std::string::npos) << got;
  }
  j->ops->zrJournalDestroy(j);
}

TEST(JournalMessageTest, RegisteredMessageIsAFormat) {
  // The catalog is the process's: the text this case replaces is put back for the others.
  std::string before;
  // Stops the test before the catalog is changed if there is no earlier text to put back.
  ASSERT_TRUE(zr::host::message_text(0x8C7FE866u, &before));
  zr::host::register_message(0x8C7FE866u, "Limit reached for %.*S.");
  ZRJournal* j = H()->zrJournalCreate(H(), nullptr, 0, nullptr);
  std::string got;
  // Length 4 takes "RNG." from the argument, and the format adds its own full stop, hence the two
  // dots.
  EXPECT_EQ(get_message(j, 0x8C7FE866u, &got, 4, u"RNG.LIMIT"), ZR_OK);
  EXPECT_EQ(got, "Limit reached for RNG..");
  Capture capture;
  // Severity 4 prints with the ERROR prefix, 3 with WARNING and 2 with none. The unknown id
  // further down returns ZR_E_NOTFOUND and adds no line to the output.
  EXPECT_EQ(issue(j, 4, 0x8C7FE866u, 3, u"RNG"), ZR_OK);
  EXPECT_EQ(issue(j, 3, 0x8C7FE866u, 3, u"RNG"), ZR_OK);
  EXPECT_EQ(issue(j, 2, 0x8C7FE866u, 3, u"RNG"), ZR_OK);
  EXPECT_EQ(issue(j, 4, 0x01020304u), ZR_E_NOTFOUND);
  j->ops->zrJournalFlush(j);
  EXPECT_EQ(capture.take(),
            "ERROR: Limit reached for RNG.\nWARNING: Limit reached for RNG.\n"
            "Limit reached for RNG.\n");
  j->ops->zrJournalDestroy(j);
  zr::host::register_message(0x8C7FE866u, before);
}

TEST(JournalMessageTest, MessageTextLookup) {
  std::string text;
  EXPECT_TRUE(zr::host::message_text(ZR_EXC_ABORT + ZR_EXCEPTION_MESSAGE_BASE, &text));
  EXPECT_EQ(text, "Abort requested");
  EXPECT_FALSE(zr::host::message_text(1, &text));
}

TEST(JournalDefaultTest, DestroyOfTheDefaultJournalKeepsIt) {
  ZRJournal* j = H()->zrDefaultJournal;
  // Destroying the default journal reports success but must leave it usable, because the whole
  // process shares it.
  EXPECT_EQ(j->ops->zrJournalDestroy(j), ZR_OK);
  Capture capture;
  write(j, 0, u"still here", 0);
  EXPECT_EQ(capture.take(), "still here\n");
}

// The console extension: a journal made on it prints through it, in order with the default
// journal, and looks message ids of the engine's group up in its catalog.
TEST(JournalConsoleTest, JournalOnTheConsoleExtensionPrintsCatalogTexts) {
  ZRExtension* console = H()->zrLoadExtension(H(), u"zrconio", 7, 0);
  ASSERT_NE(console, nullptr);
  const auto* api = static_cast<const ZRCONIOInterface*>(H()->zrExtensionInterface(console));
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->size, sizeof(ZRCONIOInterface));
  ZRJournalAttributes attributes{};
  // Naming the console extension as the output is what ties this journal to the console.
  attributes.output = console;
  attributes.line_size = 1024;
  ZRJournal* j = H()->zrJournalCreate(H(), &attributes, 0, nullptr);
  ASSERT_NE(j, nullptr);

  // Message 13 of the engine's catalog, with its one "i" argument.
  std::string got;
  // The argument is passed as a 64-bit value because variable arguments are not converted to the
  // width the message's conversion reads.
  EXPECT_EQ(get_message(j, 0x88ffc80du, &got, int64_t{7}), ZR_OK);
  EXPECT_EQ(got,
            "OPT_START_PERIOD or OPT_END_PERIOD is not equal to SERVICE_START value specified in "
            "INSTANCE_MAP table for the following optimization instance: "
            "OPTIMIZATION_INSTANCE_ID=7.");
  // A 16-bit buffer shorter than the text keeps what fits.
  char16_t small[16];
  int32_t length = 0;
  va_list none{};
  // The message takes no arguments, so an empty list will do. Of the 16 units one is kept for the
  // terminator, which leaves 15 characters, and the cut text still counts as success.
  EXPECT_EQ(j->ops->zrJournalGetMessage(j, 0x88ffc84fu, small, 16, &length, none), ZR_OK);
  EXPECT_EQ(length, 15);
  EXPECT_EQ(std::u16string(small, 15), u"PROCEDURE BELU ");

  Capture capture;
  // Writes alternate between the console journal, the default journal and the extension's own
  // function; the expected text holds them in call order, so the paths must not buffer separately.
  write(j, ZR_JOURNAL_ERROR, u"first", 0);
  write(H()->zrDefaultJournal, ZR_JOURNAL_PLAIN, u"second", 0);
  EXPECT_EQ(issue(j, 3, 0x88ffc84fu), ZR_OK);
  // The count limits the line to its first six units, "direct", and the function adds the line
  // end.
  EXPECT_EQ(api->zrconioWriteLine(u"direct, cut here", 6), ZR_OK);
  EXPECT_EQ(j->ops->zrJournalFlush(j), ZR_OK);
  EXPECT_EQ(capture.take(),
            "ERROR: first\nsecond\n"
            "WARNING: PROCEDURE BELU detected a directed cycle in UPGRADE_PATH_CONFIG table.\n"
            "direct\n");
  EXPECT_EQ(j->ops->zrJournalDestroy(j), ZR_OK);
  // The extension is released after the journal that prints through it has been destroyed.
  EXPECT_EQ(H()->zrExtensionRelease(console), ZR_OK);
}

// An output that is not the console (a procedure's I/O handle, say) is never read: such a
// journal writes to standard output.
TEST(JournalConsoleTest, OtherOutputsWriteToStandardOutput) {
  int not_an_extension = 0;
  ZRJournalAttributes attributes{};
  // The pointer refers to a plain int, so the host has to tell it from the console by its address,
  // without looking at what it points to.
  attributes.output = reinterpret_cast<ZRExtension*>(&not_an_extension);
  ZRJournal* j = H()->zrJournalCreate(H(), &attributes, 0, "procedure");
  ASSERT_NE(j, nullptr);
  Capture capture;
  write(j, ZR_JOURNAL_WARNING, u"plain", 0);
  EXPECT_EQ(capture.take(), "WARNING: plain\n");
  EXPECT_EQ(j->ops->zrJournalDestroy(j), ZR_OK);
}

}  // namespace
