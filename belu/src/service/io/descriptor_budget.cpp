// The descriptors of a run: each data path holds two for the whole run (its folder and its
// staging folder), and the run's own table work takes the others as it goes.
#include "service/io/descriptor_budget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "base/log.h"
#include "service/io/result_set_internal.h"

namespace {

// What the run's table work holds open at once, counted from what it opens. A worker thread
// holds at most one table at a time: appending rows, the table read, the same table written
// and its journal; making a staged table, the file made and SQLite's handle of it (and, for a
// moment, its folder to sync it).
constexpr int64_t kPerThread = 3;
// The command thread beside them: writing a path's debug tables it holds three tables made at
// once (two each), their folder (one descriptor for them all) and the instance table; and a
// worker thread starting holds a pipe pair for a moment.
constexpr int64_t kCommandThread = 12;

// Descriptors kept free of the data paths' for the run's own table work.
std::atomic<int> g_descriptors_kept{0};

// The limit of open files a run's data paths may take from.
long descriptor_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long>(limit.rlim_cur);
}

// Descriptors open now: a path's descriptors are given the lowest numbers free, above these.
int64_t descriptors_open() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 3;
  int64_t count = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count > 0 ? count - 1 : 0;  // the listing's own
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

int32_t result_set_plan_descriptors(int32_t threads, int32_t paths) {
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
  const int64_t asked = std::clamp<int64_t>(threads, 1, 1 << 20);
  int64_t workers = asked;
  const long most = descriptor_limit();
  if (most > 0) {
    // Threads before paths: a path refused costs its hotel's results, a thread less only time.
    const int64_t room =
        most - descriptors_open() - 2 * static_cast<int64_t>(std::max(paths, 0)) - kCommandThread;
    workers = std::clamp<int64_t>(room / kPerThread, 1, asked);
    if (workers < asked) {
      base_print(
          "NOTE: the run uses %d of its %d threads: its limit of open files is %ld, its %d "
          "data paths hold two each and each thread's table work up to %d; raise the limit "
          "(ulimit -n) to use them all.\n",
          static_cast<int>(workers), static_cast<int>(asked), most, static_cast<int>(paths),
          static_cast<int>(kPerThread));
    }
  }
  int64_t kept = kCommandThread + kPerThread * workers;
#ifdef BELU_FAULT_INJECTION
  // Test builds: BELU_DESCRIPTORS_KEPT=N keeps N, so that a test can let the table work run
  // short of descriptors.
  if (const char* text = std::getenv("BELU_DESCRIPTORS_KEPT")) kept = std::atoi(text);
#endif
  g_descriptors_kept.store(static_cast<int>(std::max<int64_t>(kept, 0)));
  return static_cast<int32_t>(workers);
}

int result_set_descriptors_exhausted(long* limit) {
  *limit = descriptor_limit();
  const int probe = ::open("/", O_PATH | O_CLOEXEC);
  if (probe >= 0) {
    ::close(probe);
    return 0;
  }
  return errno == EMFILE ? 1 : 0;
}

}  // extern "C"
