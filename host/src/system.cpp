// zrSystemControl: system information, a clock reading and the calling thread's pending status.
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>

#include "host_internal.h"

namespace zr::host {

namespace {

std::mutex g_name_mutex;
bool g_name_set = false;
std::u16string g_host_name;

std::u16string host_name() {
  {
    std::lock_guard lock(g_name_mutex);
    if (g_name_set) return g_host_name;
  }
  char buffer[256] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return u"localhost";
  return utf8_to_utf16(buffer);
}

bool has_rdrand() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  return (c & bit_RDRND) != 0;
#else
  return false;
#endif
}

// -1: the processor's own answer; 0 or 1: what a test makes the processor record say.
std::atomic<int> g_fake_rdrand{-1};

ZRProcessorInfo make_processor_info(bool rdrand) {
  ZRProcessorInfo p{};
  p.status = 0;
  if (rdrand) p.bytes[119 - sizeof(int32_t)] |= 0x40;
  return p;
}

// Byte 119 of the record (bytes[] starts after the 4-byte status), bit 6: RDRAND.
const ZRProcessorInfo* processor_info() {
  static const ZRProcessorInfo real = make_processor_info(has_rdrand());
  static const ZRProcessorInfo with = make_processor_info(true);
  static const ZRProcessorInfo without = make_processor_info(false);
  switch (g_fake_rdrand.load()) {
    case 0:
      return &without;
    case 1:
      return &with;
    default:
      return &real;
  }
}

// Seconds on the steady clock: now, and when the host first read it. Their difference is the
// reading.
ZRStatus clock_pair(double* pair) {
  if (pair == nullptr) return ZR_E_INVALID;
  using Seconds = std::chrono::duration<double>;
  static const auto origin = std::chrono::steady_clock::now();
  pair[0] = Seconds(std::chrono::steady_clock::now().time_since_epoch()).count();
  pair[1] = Seconds(origin.time_since_epoch()).count();
  return ZR_OK;
}

ZRStatus system_info(ZRSystemInfo* info) {
  if (info == nullptr) return ZR_E_INVALID;
  std::u16string name = host_name();
  constexpr size_t kMax = sizeof info->host_name / sizeof info->host_name[0] - 1;
  if (name.size() > kMax) name.resize(kMax);
  std::memset(info->host_name, 0, sizeof info->host_name);
  name.copy(info->host_name, name.size());
  info->host_name_length = static_cast<int32_t>(name.size());
  unsigned n = std::thread::hardware_concurrency();
  info->cpu_count = static_cast<int32_t>(n != 0 ? n : 1);
  info->cpu_core_count = info->cpu_count;
  info->processor = processor_info();
  return ZR_OK;
}

}  // namespace

void set_fake_hardware_random(int flag) {
  g_fake_rdrand.store(flag == 0 || flag == 1 ? flag : -1);
}

void set_host_name(std::u16string_view name) {
  std::lock_guard lock(g_name_mutex);
  g_name_set = true;
  g_host_name = name;
}

namespace detail {

// (16, ZRSystemInfo*, 0x10200000) fills system information; (16, double[2], 0x10800000) a
// clock pair whose difference is a reading in seconds; (17, status, 0x10000000) sets the
// calling thread's pending status (1 = abort, acted on by zrThreadPoll); (33, int32_t*,
// 0x10000000) reads it. A thread the host does not know uses the default thread's status.
ZRStatus system_control(int32_t operation, intptr_t argument, uint32_t flags) {
  switch (operation) {
    case ZR_SC_SYSINFO:
      if (flags == ZR_SC_CLOCKPAIR_FLAGS) return clock_pair(reinterpret_cast<double*>(argument));
      if (flags != ZR_SC_SYSINFO_FLAGS) return ZR_E_INVALID;
      return system_info(reinterpret_cast<ZRSystemInfo*>(argument));
    case ZR_SC_SET_STATUS:
      status_thread()->status.store(static_cast<int32_t>(argument));
      return ZR_OK;
    case ZR_SC_GET_STATUS: {
      auto* out = reinterpret_cast<int32_t*>(argument);
      if (out == nullptr) return ZR_E_INVALID;
      *out = status_thread()->status.load();
      return ZR_OK;
    }
    default:
      return ZR_E_INVALID;
  }
}

}  // namespace detail
}  // namespace zr::host
