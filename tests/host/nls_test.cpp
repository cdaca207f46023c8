// The national-language service: Latin-1 and UTF-8 converters and case folding.
#include <gtest/gtest.h>
#include <zr/host.h>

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
}

}  // namespace
