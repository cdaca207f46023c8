// The clock service: local time of day, a high-resolution counter in 100 ns ticks, and the
// text of an exception. Tests can fix the time and the counter (set_fake_clock).
#include <chrono>
#include <ctime>

#include "host_internal.h"

namespace zr::host {

namespace {

// Guards both g_fake_on and g_fake, so a reader never sees a half-written clock.
std::mutex g_fake_mutex;
bool g_fake_on = false;
FakeClock g_fake{};

// Copies the fixed clock under the lock, so callers work on a snapshot; when it returns false,
// *out is left unwritten.
bool fake(FakeClock* out) {
  std::lock_guard lock(g_fake_mutex);
  if (g_fake_on) *out = g_fake;
  return g_fake_on;
}

void local_time(uint16_t* hour, uint16_t* minute, uint16_t* second, uint16_t* millisecond) {
  uint16_t h, m, s, ms;
  FakeClock f;
  if (fake(&f)) {
    h = f.hour, m = f.minute, s = f.second, ms = f.millisecond;
  } else {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    auto since = now.time_since_epoch();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
    h = static_cast<uint16_t>(tm.tm_hour);
    m = static_cast<uint16_t>(tm.tm_min);
    s = static_cast<uint16_t>(tm.tm_sec);
    // The remainder takes the sign of the count, so a time before 1970 is shifted into range: -250
    // becomes 750.
    ms = static_cast<uint16_t>(millis < 0 ? millis + 1000 : millis);
  }
  if (hour != nullptr) *hour = h;
  if (minute != nullptr) *minute = m;
  if (second != nullptr) *second = s;
  if (millisecond != nullptr) *millisecond = ms;
}

void read_counter(uint32_t* low, uint32_t* high) {
  uint64_t ticks;
  FakeClock f;
  if (fake(&f)) {
    ticks = (static_cast<uint64_t>(f.counter_high) << 32) | f.counter_low;
  } else {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    // Whole ticks only: 1234 ns gives 12.
    ticks = static_cast<uint64_t>(ns) / 100;
  }
  // The low half wraps about every 429 seconds (2^32 ticks of 100 ns), so longer spans need the
  // high half too.
  if (low != nullptr) *low = static_cast<uint32_t>(ticks);
  if (high != nullptr) *high = static_cast<uint32_t>(ticks >> 32);
}

uint32_t ticks_per_second() {
  FakeClock f;
  // A fixed clock with a rate of 0 falls through to the real rate, 10,000,000, which matches the
  // 100 ns ticks of read_counter.
  if (fake(&f) && f.ticks_per_second != 0) return f.ticks_per_second;
  return 10000000;
}

const ZRClockService kClock = {local_time, read_counter, ticks_per_second, detail::exception_text};

}  // namespace

void set_fake_clock(const FakeClock* clock) {
  std::lock_guard lock(g_fake_mutex);
  // Null returns to the real clocks; the old g_fake stays but is not read while the flag is off.
  g_fake_on = clock != nullptr;
  if (clock != nullptr) g_fake = *clock;
}

namespace detail {
const ZRClockService* clock_service() {
  return &kClock;
}
}  // namespace detail

}  // namespace zr::host
