// Tests of base/host_glue.h: the exports through which the host binds the module, and small
// wrappers over host services that the rest of the engine uses.
#include "base/host_glue.h"

#include <gtest/gtest.h>
#include <zr/host.h>

#include <string>

#include "support/base_fixture.h"

namespace {

using belu_test::Base_Test;

class Host_Glue_Test : public Base_Test {
 protected:
  void TearDown() override {
    zr::host::set_fake_clock(nullptr);
    Base_Test::TearDown();
  }
};

TEST_F(Host_Glue_Test, TextLengths) {
  EXPECT_EQ(string_length(nullptr), 0u);
  EXPECT_EQ(string_length(""), 0u);
  EXPECT_EQ(string_length("abc"), 3u);
  EXPECT_EQ(wide_string_length(nullptr), 0u);
  EXPECT_EQ(wide_string_length(u""), 0u);
  EXPECT_EQ(wide_string_length(u"h\u00e9llo"), 5u);
}

TEST_F(Host_Glue_Test, TimerElapsedSeconds) {
  zr::host::FakeClock clock{9, 5, 3, 250, 0, 0, 10000000};
  zr::host::set_fake_clock(&clock);
  struct Case {
    Timer_Stamp start, end;
    double seconds;
  };
  const Case cases[] = {
      {{5, 7}, {5, 7}, 0.0},
      // Exactly 2^32 ticks apart at 10 MHz: 429.4967296 s, of which the high part's
      // fraction is dropped.
      {{0, 1}, {0, 2}, 429.0},
      {{0, 0}, {25000000, 0}, 2.5},
      // Low half wraps: 2^32 - 10 + 20 ticks = 2^32 + 10; dh = 0 after the borrow.
      {{0xFFFFFFF6u, 0}, {20, 1}, 30 / 10000000.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(timer_elapsed_seconds(&c.start, &c.end), c.seconds);
}

TEST_F(Host_Glue_Test, TimeOfDayFromClock) {
  zr::host::FakeClock clock{9, 5, 3, 250, 0, 0, 10000000};
  zr::host::set_fake_clock(&clock);
  int hour = -1, minute = -1;
  double second = -1;
  ASSERT_EQ(get_time_of_day(&hour, &minute, &second), ZR_OK);
  EXPECT_EQ(hour, 9);
  EXPECT_EQ(minute, 5);
  EXPECT_DOUBLE_EQ(second, 3.25);
}

TEST_F(Host_Glue_Test, ThreadStatusRoundTrip) {
  EXPECT_EQ(get_thread_status(), 0);
  set_thread_status(1);
  EXPECT_EQ(get_thread_status(), 1);
  set_thread_status(0);
  EXPECT_EQ(get_thread_status(), 0);
}

TEST_F(Host_Glue_Test, SystemInfoCarriesHostName) {
  zr::host::set_host_name(u"rm-node-7");
  ZRSystemInfo info{};
  ASSERT_EQ(get_system_info(&info), ZR_OK);
  EXPECT_EQ(std::u16string(info.host_name, info.host_name_length), u"rm-node-7");
}

TEST_F(Host_Glue_Test, VersionExportsAndRecord) {
  int64_t major = 0, minor = 0;
  ASSERT_EQ(zrextver(zr::host::handle(), &major, &minor), ZR_OK);
  EXPECT_EQ(major, 5);
  EXPECT_EQ(minor, 1);
  void* words[26];
  for (auto& w : words) w = reinterpret_cast<void*>(1);
  zrvercn1(words);
  EXPECT_STREQ(static_cast<const char*>(words[9]), "version");
  EXPECT_STREQ(static_cast<const char*>(words[10]), "::");
  const std::string hotfix(static_cast<const char*>(words[12]));
  EXPECT_EQ(hotfix.size(), 65u);
  EXPECT_EQ(hotfix.rfind("QDX_VERSION_HOTFIX_NUMBER=", 0), 0u);
  EXPECT_EQ(hotfix.find_first_not_of(' ', 26), std::string::npos);
  for (int i = 17; i < 26; ++i) EXPECT_EQ(words[i], nullptr) << i;
}

// The engine module is found by name, binds the host table through its export and answers
// through the table it was given.
TEST(Module_Binding, EngineModuleLoadsByNameAndBindsTable) {
  std::string error;
  zr::host::Module* module = zr::host::load_module("zrbelu", &error);
  ASSERT_NE(module, nullptr) << error;
  using Get_Handle = ZRHandle* (*)();
  auto get = reinterpret_cast<Get_Handle>(zr::host::module_symbol(module, "zrGetHandle"));
  ASSERT_NE(get, nullptr);
  EXPECT_EQ(get(), zr::host::handle());
  using Length = size_t (*)(const char*);
  auto length = reinterpret_cast<Length>(zr::host::module_symbol(module, "string_length"));
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("belu"), 4u);
  // The module loaded by name is the engine this test runs: one image, one set of globals.
  EXPECT_EQ(reinterpret_cast<void*>(get), reinterpret_cast<void*>(&zrGetHandle));
  EXPECT_EQ(reinterpret_cast<void*>(length), reinterpret_cast<void*>(&string_length));
}

TEST(Module_Binding, UnknownModuleNamesTheFile) {
  std::string error;
  EXPECT_EQ(zr::host::load_module("no_such_module", &error), nullptr);
  EXPECT_NE(error.find("no_such_module"), std::string::npos) << error;
}

}  // namespace
