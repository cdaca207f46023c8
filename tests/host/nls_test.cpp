// The national-language service: Latin-1 and UTF-8 converters and case folding.
#include <gtest/gtest.h>
#include <zr/host.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const ZRNLSService* N() {
  return zr::host::handle()->zrNLSService;
}

// Encodes 16-bit text into at most room bytes; the rest of the buffer keeps its '#'.
std::string encode(int32_t encoding, std::u16string_view text, int64_t room,
                   int64_t* written_out = nullptr) {
  ZRConverter* c = N()->zrnlsOpenEncoder(encoding, 0, nullptr);
  EXPECT_NE(c, nullptr);
  std::string buffer(static_cast<size_t>(room) + 8, '#');
  int64_t written = -1;
  EXPECT_EQ(N()->zrnlsTranscode(c, text.data(), static_cast<int64_t>(text.size() * 2),
                                buffer.data(), room, &written, 0),
            ZR_OK);
  for (size_t i = static_cast<size_t>(written); i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], '#') << "byte " << i << " written past the output";
  }
  if (written_out != nullptr) *written_out = written;
  return buffer.substr(0, static_cast<size_t>(written));
}

std::u16string decode(int32_t encoding, std::string_view bytes, int64_t room_bytes) {
  ZRConverter* c = N()->zrnlsOpenDecoder(encoding, 0, nullptr);
  EXPECT_NE(c, nullptr);
  std::u16string buffer(static_cast<size_t>(room_bytes / 2) + 4, u'#');
  int64_t written = -1;
  EXPECT_EQ(N()->zrnlsTranscode(c, bytes.data(), static_cast<int64_t>(bytes.size()), buffer.data(),
                                room_bytes, &written, 0),
            ZR_OK);
  EXPECT_EQ(written % 2, 0);
  EXPECT_LE(written, room_bytes);
  for (size_t i = static_cast<size_t>(written / 2); i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], u'#');
  }
  return buffer.substr(0, static_cast<size_t>(written / 2));
}

TEST(NlsTest, Latin1RoundTripOfAllBytes) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::u16string wide = decode(ZR_ENCODING_LATIN1, all, 2 * 255);
  ASSERT_EQ(wide.size(), 255u);
  for (int b = 1; b < 256; ++b) EXPECT_EQ(wide[b - 1], b);
  EXPECT_EQ(encode(ZR_ENCODING_LATIN1, wide, 255), all);
}

TEST(NlsTest, Latin1StopsAtACharacterItCannotHold) {
  int64_t written = 0;
  EXPECT_EQ(encode(ZR_ENCODING_LATIN1, u"ab\u0100cd", 10, &written), "ab");
  EXPECT_EQ(written, 2);
  EXPECT_EQ(encode(ZR_ENCODING_LATIN1, u"abcdef", 4), "abcd");
}

TEST(NlsTest, EncodingZeroIsLatin1) {
  EXPECT_EQ(encode(0, u"caf\u00e9", 4), "caf\xe9");
  EXPECT_EQ(decode(0, "\xe9t\xe9", 6), u"\u00e9t\u00e9");
  EXPECT_EQ(N()->zrnlsOpenEncoder(0, 0, nullptr), N()->zrnlsOpenEncoder(29, 0, nullptr));
}

TEST(NlsTest, Utf8RoundTrip) {
  std::u16string text = u"a\u00e9\u20ac\U0001F600z";
  std::string bytes = encode(ZR_ENCODING_UTF8, text, 64);
  EXPECT_EQ(bytes, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z");
  EXPECT_EQ(decode(ZR_ENCODING_UTF8, bytes, 64), text);
}

TEST(NlsTest, Utf8EncoderStopsBeforeACharacterThatDoesNotFit) {
  // base_from_wide: n characters into n bytes.
  EXPECT_EQ(encode(ZR_ENCODING_UTF8, u"a\u00e9", 2), "a");
  EXPECT_EQ(encode(ZR_ENCODING_UTF8, u"ab\u20ac", 4), "ab");
  EXPECT_EQ(encode(ZR_ENCODING_UTF8, u"\U0001F600", 3), "");
  EXPECT_EQ(encode(ZR_ENCODING_UTF8, u"x\U0001F600", 5), "x\xf0\x9f\x98\x80");
}

TEST(NlsTest, DecoderNeverWritesPastTheTarget) {
  EXPECT_EQ(decode(ZR_ENCODING_UTF8, "abcdef", 6), u"abc");
  EXPECT_EQ(decode(ZR_ENCODING_UTF8, "abcdef", 7), u"abc");           // half a unit is not written
  EXPECT_EQ(decode(ZR_ENCODING_UTF8, "a\xf0\x9f\x98\x80", 4), u"a");  // the pair needs 2
  EXPECT_EQ(decode(ZR_ENCODING_LATIN1, "abcdef", 5), u"ab");
}

TEST(NlsTest, InvalidUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(decode(ZR_ENCODING_UTF8,
                   "a\xff"
                   "b\xc3",
                   64),
            u"a\uFFFDb\uFFFD");
  EXPECT_EQ(decode(ZR_ENCODING_UTF8, "\xc0\xaf", 64), u"\uFFFD\uFFFD");  // overlong
}

TEST(NlsTest, IncludesTheNulWhenAsked) {
  // base_to_wide converts strlen + 1 bytes.
  std::u16string wide = decode(ZR_ENCODING_LATIN1, std::string_view("ab", 3), 6);
  EXPECT_EQ(wide, std::u16string(u"ab\0", 3));
}

TEST(NlsTest, ConvertersAreCachedAndUnknownEncodingsRefused) {
  EXPECT_EQ(N()->zrnlsOpenDecoder(20, 0, nullptr), N()->zrnlsOpenDecoder(20, 0, nullptr));
  EXPECT_NE(N()->zrnlsOpenDecoder(20, 0, nullptr), N()->zrnlsOpenEncoder(20, 0, nullptr));
  EXPECT_EQ(N()->zrnlsOpenDecoder(12345, 0, nullptr), nullptr);
}

TEST(NlsTest, FoldToUpper) {
  EXPECT_EQ(N()->zrnlsFoldChar(0xE9, 1), 0xC9u);    // é
  EXPECT_EQ(N()->zrnlsFoldChar(0xFF, 1), 0x178u);   // ÿ
  EXPECT_EQ(N()->zrnlsFoldChar(0xF7, 1), 0xF7u);    // ÷
  EXPECT_EQ(N()->zrnlsFoldChar(0x101, 1), 0x100u);  // ā
  EXPECT_EQ(N()->zrnlsFoldChar(0x3B1, 1), 0x391u);  // α
  EXPECT_EQ(N()->zrnlsFoldChar(0x44F, 1), 0x42Fu);  // я
  EXPECT_EQ(N()->zrnlsFoldChar(0xC9, 1), 0xC9u);    // already upper
  EXPECT_EQ(N()->zrnlsFoldChar(0xC9, 0), 0xE9u);    // to lower
}

TEST(TextTest, Utf8AndUtf16Helpers) {
  EXPECT_EQ(zr::host::utf8_to_utf16("h\xc3\xa9\xf0\x9f\x98\x80"), u"h\u00e9\U0001F600");
  EXPECT_EQ(zr::host::utf16_to_utf8(u"h\u00e9\U0001F600"), "h\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(zr::host::utf16_to_utf8(std::u16string(1, u'\xD800')), "\xef\xbf\xbd");
  // Surrogates written in UTF-8 and overlong forms are not characters.
  EXPECT_EQ(zr::host::utf8_to_utf16("\xed\xa0\x80"), u"\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(zr::host::utf8_to_utf16("\xc0\xaf"), u"\uFFFD\uFFFD");
}

TEST(TextTest, CheckedUtf16RefusesALoneSurrogate) {
  std::string out = "stale";
  EXPECT_TRUE(zr::host::utf16_to_utf8_checked(u"\u00e9\U0001F600", &out));
  EXPECT_EQ(out, "\xc3\xa9\xf0\x9f\x98\x80");
  for (std::u16string text : {std::u16string(u"a\xD800"), std::u16string{u'\xDC00', u'b'},
                              std::u16string(u"\xD800\xD800\xDC00")}) {
    EXPECT_FALSE(zr::host::utf16_to_utf8_checked(text, &out)) << zr::host::utf16_to_utf8(text);
  }
}

TEST(TextTest, IdentifiersAndUpperCase) {
  for (const char* name : {"a", "_", "Table_1", "x9"}) EXPECT_TRUE(zr::host::is_identifier(name));
  for (const char* name : {"", "1a", "a-b", "a b", "caf\xc3\xa9", "a.b", "a\"b"})
    EXPECT_FALSE(zr::host::is_identifier(name)) << name;
  EXPECT_TRUE(zr::host::is_identifier(std::string(128, 'a')));
  EXPECT_FALSE(zr::host::is_identifier(std::string(129, 'a')));
  // Only ASCII letters change: the bytes of other characters stay, so UTF-8 stays valid.
  EXPECT_EQ(zr::host::to_upper_ascii("b\xc3\xa9lu_9 x"), "B\xc3\xa9LU_9 X");
  char text[] = "abc";
  zr::host::to_upper_ascii(text, 2);
  EXPECT_STREQ(text, "ABc");
}

// The locale's encoding, by the locale variables in their order of precedence.
TEST(TextTest, LocaleEncoding) {
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    int32_t encoding;
    const char* codeset;
  };
  const Case cases[] = {
      {"C.UTF-8", nullptr, nullptr, ZR_ENCODING_UTF8, "UTF-8"},
      {"C", nullptr, nullptr, ZR_ENCODING_UTF8, "ANSI_X3.4-1968"},  // ASCII is UTF-8
      {nullptr, nullptr, nullptr, ZR_ENCODING_UTF8, "ANSI_X3.4-1968"},
      {nullptr, "C.UTF-8", "C", ZR_ENCODING_UTF8, "UTF-8"},
      {"", nullptr, "C.UTF-8", ZR_ENCODING_UTF8, "UTF-8"},  // an empty variable does not count
      {"C", nullptr, "C.UTF-8", ZR_ENCODING_UTF8, "ANSI_X3.4-1968"},
      // Locales this system may not have: the codeset comes from the name.
      {"xx_XX.ISO-8859-1", nullptr, nullptr, ZR_ENCODING_LATIN1, "ISO-8859-1"},
      {"xx_XX.utf8@euro", nullptr, nullptr, ZR_ENCODING_UTF8, "utf8"},
      {"xx_XX.KOI8-R", nullptr, nullptr, -1, "KOI8-R"},
  };
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::string saved[3];
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    const char* v = std::getenv(names[i]);
    had[i] = v != nullptr;
    if (had[i]) saved[i] = v;
  }
  for (const Case& c : cases) {
    const char* values[] = {c.lc_all, c.lc_ctype, c.lang};
    for (int i = 0; i < 3; ++i) {
      if (values[i] != nullptr) {
        setenv(names[i], values[i], 1);
      } else {
        unsetenv(names[i]);
      }
    }
    std::string codeset;
    EXPECT_EQ(zr::host::locale_encoding(&codeset), c.encoding) << c.lc_all << " " << c.lang;
    EXPECT_EQ(codeset, c.codeset);
  }
  for (int i = 0; i < 3; ++i) {
    if (had[i]) {
      setenv(names[i], saved[i].c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
}

}  // namespace
