// zrSystemControl and the clock service.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zr/host.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <chrono>
#include <cstring>
#include <thread>

namespace {

ZRHandle* H() {
  return zr::host::handle();
}

ZRStatus sysinfo(ZRSystemInfo* info) {
  return H()->zrSystemControl(ZR_SC_SYSINFO, reinterpret_cast<intptr_t>(info), ZR_SC_SYSINFO_FLAGS);
}

// Runs first in this file (gtest keeps the order within a file): the real host name.
TEST(SystemTest, HostNameFromTheMachine) {
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  ZRSystemInfo info;
  std::memset(&info, 0xCC, sizeof info);
  ASSERT_EQ(sysinfo(&info), ZR_OK);
  EXPECT_EQ(zr::host::utf16_to_utf8(
                std::u16string_view(info.host_name, static_cast<size_t>(info.host_name_length))),
            name);
  EXPECT_EQ(info.host_name[info.host_name_length], u'\0');
}

TEST(SystemTest, HostNameOverrideAndCounts) {
  zr::host::set_host_name(u"belu-test-h\u00f6st");
  ZRSystemInfo info{};
  ASSERT_EQ(sysinfo(&info), ZR_OK);
  EXPECT_EQ(info.host_name_length, 14);
  EXPECT_EQ(std::u16string_view(info.host_name, 14), u"belu-test-h\u00f6st");
  EXPECT_EQ(info.cpu_count, static_cast<int32_t>(std::thread::hardware_concurrency()));
  EXPECT_GE(info.cpu_core_count, 1);
  // The name is the process's: the machine's own is put back for the other cases.
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  zr::host::set_host_name(zr::host::utf8_to_utf16(name));
}

TEST(SystemTest, ProcessorRecordTellsHardwareRandomNumbers) {
  ZRSystemInfo info{};
  ASSERT_EQ(sysinfo(&info), ZR_OK);
  ASSERT_NE(info.processor, nullptr);
  EXPECT_EQ(info.processor->status, 0);
  auto* record = reinterpret_cast<const uint8_t*>(info.processor);
  bool flag = (record[119] & 0x40) != 0;
  bool expected = false;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  expected = __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & (1u << 30)) != 0;
#endif
  EXPECT_EQ(flag, expected);
}

TEST(SystemTest, HardwareRandomFlagCanBeFaked) {
  auto flag = [] {
    ZRSystemInfo info{};
    EXPECT_EQ(sysinfo(&info), ZR_OK);
    return (reinterpret_cast<const uint8_t*>(info.processor)[119] & 0x40) != 0;
  };
  const bool real = flag();
  zr::host::set_fake_hardware_random(0);
  EXPECT_FALSE(flag());
  zr::host::set_fake_hardware_random(1);
  EXPECT_TRUE(flag());
  zr::host::set_fake_hardware_random(-1);
  EXPECT_EQ(flag(), real);
}

// The pair's difference is a reading in seconds that follows the steady clock.
TEST(SystemTest, ClockPairDifferenceRunsInSeconds) {
  auto reading = [] {
    double pair[2] = {-1.0, -1.0};
    EXPECT_EQ(H()->zrSystemControl(ZR_SC_SYSINFO, reinterpret_cast<intptr_t>(pair),
                                   ZR_SC_CLOCKPAIR_FLAGS),
              ZR_OK);
    return pair[0] - pair[1];
  };
  const double first = reading();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double second = reading();
  EXPECT_GE(first, 0.0);
  EXPECT_GE(second - first, 0.019);
  EXPECT_LT(second - first, 5.0);
}

TEST(SystemTest, ThreadStatusIsPerThread) {
  int32_t status = -1;
  auto get = [&] {
    H()->zrSystemControl(ZR_SC_GET_STATUS, reinterpret_cast<intptr_t>(&status), ZR_SC_STATUS_FLAGS);
    return status;
  };
  std::thread([&] {
    zr::host::adopt_current_thread("a");
    EXPECT_EQ(get(), 0);
    EXPECT_EQ(H()->zrSystemControl(ZR_SC_SET_STATUS, 1, ZR_SC_STATUS_FLAGS), ZR_OK);
    EXPECT_EQ(get(), 1);
    std::thread([&] {
      zr::host::adopt_current_thread("b");
      int32_t other = -1;
      H()->zrSystemControl(ZR_SC_GET_STATUS, reinterpret_cast<intptr_t>(&other),
                           ZR_SC_STATUS_FLAGS);
      EXPECT_EQ(other, 0);
      zr::host::release_current_thread();
    }).join();
    H()->zrSystemControl(ZR_SC_SET_STATUS, 0, ZR_SC_STATUS_FLAGS);
    EXPECT_EQ(get(), 0);
    zr::host::release_current_thread();
  }).join();
}

TEST(SystemTest, UnknownOperationsAreInvalid) {
  ZRSystemInfo info{};
  EXPECT_EQ(H()->zrSystemControl(ZR_SC_SYSINFO, reinterpret_cast<intptr_t>(&info), 0x10400000u),
            ZR_E_INVALID);
  EXPECT_EQ(H()->zrSystemControl(ZR_SC_SYSINFO, 0, ZR_SC_CLOCKPAIR_FLAGS), ZR_E_INVALID);
  EXPECT_EQ(H()->zrSystemControl(99, 0, 0), ZR_E_INVALID);
  EXPECT_EQ(H()->zrSystemControl(ZR_SC_GET_STATUS, 0, ZR_SC_STATUS_FLAGS), ZR_E_INVALID);
}

TEST(ClockTest, CounterRunsInTenMillionTicksPerSecond) {
  const ZRClockService* clock = H()->zrClockService;
  EXPECT_EQ(clock->ticks_per_second(), 10000000u);
  uint32_t lo1, hi1, lo2, hi2;
  clock->read_counter(&lo1, &hi1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  clock->read_counter(&lo2, &hi2);
  uint64_t t1 = (uint64_t{hi1} << 32) | lo1, t2 = (uint64_t{hi2} << 32) | lo2;
  EXPECT_GE(t2 - t1, 200000u);  // at least 20 ms
  EXPECT_LT(t2 - t1, 50000000u);
}

TEST(ClockTest, LocalTimeIsPlausible) {
  uint16_t h = 99, m = 99, s = 99, ms = 9999;
  H()->zrClockService->local_time(&h, &m, &s, &ms);
  EXPECT_LT(h, 24);
  EXPECT_LT(m, 60);
  EXPECT_LT(s, 61);
  EXPECT_LT(ms, 1000);
}

TEST(ClockTest, FakeClockOverridesAndRestores) {
  zr::host::FakeClock fake{13, 5, 9, 250, 0x89ABCDEFu, 0x1u, 1000};
  zr::host::set_fake_clock(&fake);
  const ZRClockService* clock = H()->zrClockService;
  uint16_t h, m, s, ms;
  clock->local_time(&h, &m, &s, &ms);
  EXPECT_EQ(h, 13);
  EXPECT_EQ(m, 5);
  EXPECT_EQ(s, 9);
  EXPECT_EQ(ms, 250);
  uint32_t lo, hi;
  clock->read_counter(&lo, &hi);
  EXPECT_EQ(lo, 0x89ABCDEFu);
  EXPECT_EQ(hi, 1u);
  EXPECT_EQ(clock->ticks_per_second(), 1000u);
  zr::host::set_fake_clock(nullptr);
  EXPECT_EQ(clock->ticks_per_second(), 10000000u);
}

}  // namespace
