// The descriptors of a run: each data path holds two for the whole run (its folder and its
// staging folder), and the run's own table work takes the others as it goes.
#include "service/io/descriptor_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "service/io/result_set_internal.h"

namespace {

// Descriptors kept free of the data paths' for the run's own table work.
std::atomic<int> g_descriptors_kept{0};

// The limit of open files a run's data paths may take from.
long descriptor_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long>(limit.rlim_cur);
}

}  // namespace

namespace result_set_detail {

// Whether *fd, a descriptor a data path holds for the whole run (or -1 with errno from its
// open), is one the run cannot spare: none was left, or it takes one of those the run keeps
// for its table work. Then it is closed and set to -1, and the cause names the limit.
// Descriptors are given lowest first, so *fd counts those taken below it.
bool out_of_descriptors(int* fd, const char* what, char* error, size_t size) {
  const int open_error = *fd < 0 ? errno : 0;
  const long limit = descriptor_limit();
  errno = open_error;  // for the caller's message of any other failure
  if (*fd >= 0 && (limit < 0 || *fd < limit - g_descriptors_kept.load())) return false;
  if (*fd < 0 && open_error != EMFILE && open_error != ENFILE) return false;
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
  if (open_error == ENFILE) {
    say(error, size, "cannot hold %s open: the system's table of open files is full", what);
  } else {
    say(error, size,
        "cannot hold %s open: the run takes two descriptors for each data path and keeps %d "
        "for its table work, and its limit of open files is %ld; raise the limit (ulimit -n) "
        "for a run of this many data paths",
        what, g_descriptors_kept.load(), limit);
  }
  return true;
}

}  // namespace result_set_detail

extern "C" {

void result_set_plan_descriptors(int32_t threads) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    // A chain of hotels holds two descriptors a hotel for the whole run: as much as the
    // system allows, as long-running servers take. An unlimited hard limit is no number the
    // kernel takes for open files.
    constexpr rlim_t kMost = 1 << 20;
    limit.rlim_cur =
        limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kMost ? kMost : limit.rlim_max;
    while (::setrlimit(RLIMIT_NOFILE, &limit) != 0 && limit.rlim_cur > 1024) limit.rlim_cur /= 2;
  }
  // A few table files open on each thread at once, and some for the run itself; never more
  // than a quarter of the limit, so that a run of a few paths is never refused for threads it
  // does not keep files open on.
  const int64_t workers = std::clamp<int64_t>(threads, 1, 1 << 20);
  int64_t kept = 32 + 4 * workers;
  const long most = descriptor_limit();
  if (most > 0) kept = std::min<int64_t>(kept, most / 4);
#ifdef BELU_FAULT_INJECTION
  // Test builds: BELU_DESCRIPTORS_KEPT=N keeps N, so that a test can let the table work run
  // short of descriptors.
  if (const char* text = std::getenv("BELU_DESCRIPTORS_KEPT")) kept = std::atoi(text);
#endif
  g_descriptors_kept.store(static_cast<int>(std::max<int64_t>(kept, 0)));
}

}  // extern "C"
