// The exports through which the host binds the module, and small wrappers over host services that
// the rest of the engine uses.
#include "base/host_glue.h"

#include <cstring>
#include <ctime>

#include "base/thread_context.h"

namespace {

// The host table of this module; NULL until the host binds it.
ZRHandle* g_handle = nullptr;

// Words of the version record the host copies out of the module.
constexpr const char* kRelease = "belu 0.1";
constexpr const char* kBuildSource = "belu/src";
constexpr const char* kProductName = "belu engine";
constexpr const char* kIdentifier = "zrbelu";
constexpr const char* kProjectWord = "belu";
constexpr const char* kPlatform = "LINUX_X64";
constexpr const char* kBuildTimeText = __DATE__ " " __TIME__;

// 65-character key fields, blank-padded.
char g_hotfix_field[66];
char g_description_field[66];

void fill_field(char* field, const char* key) {
  std::memset(field, ' ', 65);
  std::memcpy(field, key, std::strlen(key));
  field[65] = '\0';
}

}  // namespace

extern "C" ZRHandle* zrGetHandle(void) {
  return g_handle;
}

void base_bind_host(ZRHandle* handle) {
  g_handle = handle;
}

ZRStatus zrextent(ZRHandle* handle) {
  g_handle = handle;
  return ZR_OK;
}

ZRStatus zrextver(ZRHandle* handle, int64_t* major, int64_t* minor) {
  if (major) *major = 5;
  if (minor) *minor = 1;
  g_handle = handle;
  return ZR_OK;
}

void zrvercn1(void** record) {
  if (record == nullptr) return;
  fill_field(g_hotfix_field, "QDX_VERSION_HOTFIX_NUMBER=");
  fill_field(g_description_field, "QDX_IMAGE_DESCRIPTION_00=");
  static const char empty[] = "";
  void* words[26] = {};
  words[0] = const_cast<char*>(kRelease);
  words[1] = const_cast<char*>(kBuildSource);
  words[2] = const_cast<char*>(empty);
  // The build time as seconds since 1970; the compile date is all a build knows of it.
  words[3] = reinterpret_cast<void*>(static_cast<intptr_t>(0));
  words[4] = const_cast<char*>(kProductName);
  words[5] = const_cast<char*>(kIdentifier);
  words[6] = const_cast<char*>(kProjectWord);
  words[7] = const_cast<char*>(kIdentifier);
  words[8] = const_cast<char*>(empty);
  words[9] = const_cast<char*>("version");
  words[10] = const_cast<char*>("::");
  words[11] = const_cast<char*>(empty);
  words[12] = g_hotfix_field;
  words[13] = const_cast<char*>(empty);
  words[14] = g_description_field;
  words[15] = const_cast<char*>(kPlatform);
  words[16] = const_cast<char*>(kBuildTimeText);
  std::memcpy(record, words, sizeof(words));
}

size_t string_length(const char* text) {
  return text ? std::strlen(text) : 0;
}

size_t wide_string_length(const char16_t* text) {
  if (text == nullptr) return 0;
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

ZRStatus get_system_info(ZRSystemInfo* buffer) {
  ZRHandle* h = zrGetHandle();
  if (h == nullptr) return ZR_E_NOTSET;
  return h->zrSystemControl(ZR_SC_SYSINFO, reinterpret_cast<intptr_t>(buffer), ZR_SC_SYSINFO_FLAGS);
}

int get_thread_status(void) {
  ZRHandle* h = zrGetHandle();
  int32_t value = 0;
  if (h != nullptr)
    h->zrSystemControl(ZR_SC_GET_STATUS, reinterpret_cast<intptr_t>(&value), ZR_SC_STATUS_FLAGS);
  return value;
}

void set_thread_status(int status) {
  ZRHandle* h = zrGetHandle();
  if (h != nullptr)
    h->zrSystemControl(ZR_SC_SET_STATUS, static_cast<intptr_t>(static_cast<int64_t>(status)),
                       ZR_SC_STATUS_FLAGS);
}

ZRStatus get_time_of_day(int* hour, int* minute, double* second) {
  ZRHandle* h = zrGetHandle();
  if (h == nullptr || h->zrClockService == nullptr) return ZR_E_NOTSET;
  uint16_t hh = 0, mm = 0, ss = 0, ms = 0;
  h->zrClockService->local_time(&hh, &mm, &ss, &ms);
  *hour = hh;
  *minute = mm;
  *second = ss + ms / 1000.0;
  return ZR_OK;
}

void timer_read(Timer_Stamp* stamp) {
  ZRHandle* h = zrGetHandle();
  stamp->low = stamp->high = 0;
  if (h != nullptr && h->zrClockService != nullptr)
    h->zrClockService->read_counter(&stamp->low, &stamp->high);
}

double timer_elapsed_seconds(const Timer_Stamp* start, const Timer_Stamp* end) {
  ZRHandle* h = zrGetHandle();
  uint32_t f = 10000000u;
  if (h != nullptr && h->zrClockService != nullptr) f = h->zrClockService->ticks_per_second();
  const uint32_t dl = end->low - start->low;  // modulo 2^32
  if (end->high == start->high) return static_cast<double>(dl) / f;
  int64_t dh = static_cast<int64_t>(end->high) - static_cast<int64_t>(start->high);
  if (end->low < start->low) dh -= 1;
  // Whole seconds of the high part only: its fraction is dropped, as the counter's users
  // have always seen it.
  const double high_seconds = static_cast<double>(dh) * 4294967296.0 / f;
  const uint32_t w =
      static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(high_seconds)));
  return static_cast<double>(dl) / f + w;
}
