// Allocation failures on request, for the test build: each allocation of the run is counted
// where it is made (pools, step memory, SQLite's memory, operator new in zr), and the one a
// test names fails as memory that runs out does, so that a test can prove every allocation's
// failure ends in the owner's error rather than an abort.
#include <zr/host.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zr::host {

#ifdef BELU_FAULT_INJECTION
namespace {

std::atomic<bool> g_armed{false};
std::atomic<uint64_t> g_count{0};
std::atomic<uint64_t> g_failed{0};
uint64_t g_fail_at = 0;
bool g_persistent = false;

void print_count() {
  std::fprintf(stderr, "zr: %llu allocations counted, %llu failed\n",
               static_cast<unsigned long long>(g_count.load()),
               static_cast<unsigned long long>(g_failed.load()));
}

}  // namespace

void arm_allocation_faults() {
  if (g_armed.load()) return;
  const char* at = std::getenv("BELU_FAIL_ALLOCATION");
  g_fail_at = at != nullptr ? std::strtoull(at, nullptr, 10) : 0;
  const char* mode = std::getenv("BELU_FAIL_ALLOCATION_MODE");
  g_persistent = mode != nullptr && std::strcmp(mode, "persistent") == 0;
  const char* count = std::getenv("BELU_COUNT_ALLOCATIONS");
  if (count != nullptr && *count != '\0' && std::strcmp(count, "0") != 0) std::atexit(print_count);
  g_armed.store(true);
}

bool allocation_fails() {
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  const uint64_t n = g_count.fetch_add(1, std::memory_order_relaxed) + 1;
  if (g_fail_at == 0 || n < g_fail_at || (n > g_fail_at && !g_persistent)) return false;
  g_failed.fetch_add(1, std::memory_order_relaxed);
  return true;
}

uint64_t allocations_counted() {
  return g_count.load();
}
#else
void arm_allocation_faults() {}
bool allocation_fails() {
  return false;
}
uint64_t allocations_counted() {
  return 0;
}
#endif

}  // namespace zr::host

// The same count for a module, found by name in the test build (a module links nothing of the
// host).
extern "C" __attribute__((visibility("default"))) uint64_t zr_allocations_counted(void) {
  return zr::host::allocations_counted();
}
