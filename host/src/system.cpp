// zrSystemControl: system information and the calling thread's pending status.
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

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

// Byte 119 of the record (bytes[] starts after the 4-byte status), bit 6: RDRAND.
const ZRProcessorInfo* processor_info() {
  static const ZRProcessorInfo info = [] {
    ZRProcessorInfo p{};
    p.status = 0;
    if (has_rdrand()) p.bytes[119 - sizeof(int32_t)] |= 0x40;
    return p;
  }();
  return &info;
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

void set_host_name(std::u16string_view name) {
  std::lock_guard lock(g_name_mutex);
  g_name_set = true;
  g_host_name = name;
}

namespace detail {

// (16, ZRSystemInfo*, 0x10200000) fills system information; (17, status, 0x10000000) sets the
// calling thread's pending status (1 = abort, acted on by zrThreadPoll); (33, int32_t*,
// 0x10000000) reads it. A thread the host does not know uses the default thread's status.
// The clock pair (16, .., 0x10800000) is not provided.
ZRStatus system_control(int32_t operation, intptr_t argument, uint32_t flags) {
  switch (operation) {
    case ZR_SC_SYSINFO:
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
