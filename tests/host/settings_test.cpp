// The name-value settings store: types, absent names, the other type, refused types, OSENV.
// names and the machine's counts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zr/host.h>

#include <string>
#include <thread>

namespace {

ZRHandle* H() {
  return zr::host::handle();
}

int32_t len(const char16_t* s) {
  return static_cast<int32_t>(std::u16string_view(s).size());
}

ZRStatus get_int(const char16_t* name, int64_t* value) {
  int64_t bytes = 8;
  return H()->zrNameValueGet(H(), name, len(name), ZR_NV_INT64, value, &bytes);
}
ZRStatus get_text(const char16_t* name, std::u16string* value, int64_t room_chars = 64) {
  std::u16string buffer(static_cast<size_t>(room_chars), u'#');
  int64_t bytes = room_chars * 2;
  ZRStatus s = H()->zrNameValueGet(H(), name, len(name), ZR_NV_TEXT16, buffer.data(), &bytes);
  if (s == ZR_OK) *value = buffer.substr(0, static_cast<size_t>(bytes / 2));
  return s;
}
ZRStatus set_int(const char16_t* name, int64_t value) {
  return H()->zrNameValueSet(H(), name, len(name), 1, ZR_NV_INT64, &value, 8, 0, 0);
}
ZRStatus set_text(const char16_t* name, std::u16string_view value) {
  return H()->zrNameValueSet(H(), name, len(name), 1, ZR_NV_TEXT16, value.data(),
                             static_cast<int64_t>(value.size() * 2), 0, 0);
}

TEST(SettingsTest, IntegerAndTextValues) {
  EXPECT_EQ(set_int(u"test.limit", 42), ZR_OK);
  int64_t v = 0;
  EXPECT_EQ(get_int(u"test.limit", &v), ZR_OK);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(set_text(u"test.word", u"h\u00e9llo"), ZR_OK);
  std::u16string text;
  EXPECT_EQ(get_text(u"test.word", &text), ZR_OK);
  EXPECT_EQ(text, u"h\u00e9llo");
  EXPECT_NE(H()->zrNameValueExists(H(), u"test.word", 9), 0);
  zr::host::clear_setting("test.limit");
  zr::host::clear_setting("test.word");
}

TEST(SettingsTest, NamesAreCaseInsensitive) {
  zr::host::set_setting_int("ZR_NAME_YEARCUTOFF", 1920);
  int64_t v = 0;
  EXPECT_EQ(get_int(u"zr_name_yearcutoff", &v), ZR_OK);
  EXPECT_EQ(v, 1920);
  EXPECT_NE(H()->zrNameValueExists(H(), u"Zr_Name_YearCutoff", 18), 0);
  zr::host::clear_setting("zr_name_YEARCUTOFF");
  EXPECT_EQ(H()->zrNameValueExists(H(), u"ZR_NAME_YEARCUTOFF", 18), 0);
}

TEST(SettingsTest, AbsentName) {
  int64_t v = 1950;  // a preset stays when the name is absent
  EXPECT_EQ(get_int(u"test.nothing", &v), ZR_E_ABSENT);
  EXPECT_EQ(v, 1950);
  std::u16string text;
  EXPECT_EQ(get_text(u"test.nothing", &text), ZR_E_ABSENT);
  EXPECT_EQ(H()->zrNameValueExists(H(), u"test.nothing", 12), 0);
}

TEST(SettingsTest, OtherTypeIsWrongType) {
  zr::host::set_setting_text("test.mixed", u"17");
  int64_t v = -666;
  EXPECT_EQ(get_int(u"test.mixed", &v), ZR_E_WRONGTYPE);
  EXPECT_EQ(v, -666);
  zr::host::set_setting_int("test.mixed", 17);
  std::u16string text;
  EXPECT_EQ(get_text(u"test.mixed", &text), ZR_E_WRONGTYPE);
  // A set replaces the value whatever its type was.
  EXPECT_EQ(set_text(u"test.mixed", u"18"), ZR_OK);
  EXPECT_EQ(get_text(u"test.mixed", &text), ZR_OK);
  EXPECT_EQ(text, u"18");
  zr::host::clear_setting("test.mixed");
}

TEST(SettingsTest, RefusedTypeAnswersNotSet) {
  zr::host::refuse_setting_type("test.refused", ZR_NV_INT64);
  EXPECT_EQ(set_int(u"TEST.REFUSED", 5), ZR_E_NOTSET);
  int64_t v = 0;
  EXPECT_EQ(get_int(u"test.refused", &v), ZR_E_NOTSET);
  // The text fallback still works.
  EXPECT_EQ(set_text(u"test.refused", u"5"), ZR_OK);
  std::u16string text;
  EXPECT_EQ(get_text(u"test.refused", &text), ZR_OK);
  EXPECT_EQ(text, u"5");
  EXPECT_EQ(get_int(u"test.refused", &v), ZR_E_NOTSET);
  zr::host::clear_setting("test.refused");  // also lifts the refusal
  EXPECT_EQ(set_int(u"test.refused", 5), ZR_OK);
  zr::host::clear_setting("test.refused");
}

TEST(SettingsTest, LongTextIsCutToTheBuffer) {
  zr::host::set_setting_text("test.long", u"abcdefgh");
  std::u16string text;
  EXPECT_EQ(get_text(u"test.long", &text, 3), ZR_OK);
  EXPECT_EQ(text, u"abc");
  // The buffer is never written past its bytes.
  char16_t buffer[4] = {u'#', u'#', u'#', u'#'};
  int64_t bytes = 4;
  EXPECT_EQ(H()->zrNameValueGet(H(), u"test.long", 9, ZR_NV_TEXT16, buffer, &bytes), ZR_OK);
  EXPECT_EQ(bytes, 4);
  EXPECT_EQ(buffer[2], u'#');
  zr::host::clear_setting("test.long");
}

TEST(SettingsTest, OsenvReadsTheEnvironment) {
  setenv("BELU_TEST_SEED", "12345", 1);
  setenv("BELU_TEST_WORD", "hello", 1);
  unsetenv("BELU_TEST_NONE");
  int64_t v = 0;
  EXPECT_EQ(get_int(u"OSENV.BELU_TEST_SEED", &v), ZR_OK);
  EXPECT_EQ(v, 12345);
  std::u16string text;
  EXPECT_EQ(get_text(u"osenv.BELU_TEST_SEED", &text), ZR_OK);
  EXPECT_EQ(text, u"12345");
  EXPECT_EQ(get_text(u"OSENV.BELU_TEST_WORD", &text), ZR_OK);
  EXPECT_EQ(text, u"hello");
  EXPECT_EQ(get_int(u"OSENV.BELU_TEST_WORD", &v), ZR_E_WRONGTYPE);
  EXPECT_EQ(get_int(u"OSENV.BELU_TEST_NONE", &v), ZR_E_ABSENT);
  EXPECT_NE(H()->zrNameValueExists(H(), u"OSENV.BELU_TEST_SEED", 20), 0);
  EXPECT_EQ(H()->zrNameValueExists(H(), u"OSENV.BELU_TEST_NONE", 20), 0);
  // A value set in the store comes first.
  zr::host::set_setting_int("OSENV.BELU_TEST_SEED", 7);
  EXPECT_EQ(get_int(u"OSENV.BELU_TEST_SEED", &v), ZR_OK);
  EXPECT_EQ(v, 7);
  zr::host::clear_setting("OSENV.BELU_TEST_SEED");
}

TEST(SettingsTest, CpuCountsComeFromTheMachine) {
  int64_t expected = std::thread::hardware_concurrency();
  int64_t v = 0;
  EXPECT_NE(H()->zrNameValueExists(H(), u"host.cpucount", 13), 0);
  EXPECT_EQ(get_int(u"host.cpucount", &v), ZR_OK);
  EXPECT_EQ(v, expected);
  EXPECT_EQ(get_int(u"HOST.CPUCORECOUNT", &v), ZR_OK);
  EXPECT_EQ(v, expected);
}

TEST(SettingsTest, NameLengthIsHonoured) {
  zr::host::set_setting_int("test.abc", 3);
  int64_t v = 0;
  int64_t bytes = 8;
  // Only the first 8 characters are the name.
  EXPECT_EQ(H()->zrNameValueGet(H(), u"test.abcdef", 8, ZR_NV_INT64, &v, &bytes), ZR_OK);
  EXPECT_EQ(v, 3);
  zr::host::clear_setting("test.abc");
}

}  // namespace
