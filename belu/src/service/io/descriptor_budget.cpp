// The descriptors of a run: each data path holds two for the whole run (its folder and its
// staging folder), and the run's own table work takes the others as it goes. Paths are
// admitted by counting what is open, never by the numbers their descriptors get: a run may be
// started with descriptors left open anywhere below its limit.
#include "service/io/descriptor_budget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/log.h"
#include "service/io/result_set_internal.h"

namespace {

// What the run's table work holds open at once, counted from what it opens (strace, workflows
// 1-3 with OPEMODE, DQMODE, OPT_WRITE and TRACE). A worker thread holds at most one table at a
// time: appending rows, the table read, the same table written, its journal and, for a moment,
// its folder to sync it; making a staged table, the file made and SQLite's handle of it, its
// journal and its folder. A table written in a data path's debug folder (OPEMODE's
// `_remdmd_debug`, written while a hotel is loaded) holds that folder too.
constexpr int64_t kPerThread = RESULT_SET_DESCRIPTORS_PER_THREAD;
// The command thread beside them, at the most while a path's tables go in place: SQLite's
// commit of a path's eight tables holds each table file and its journal, three staged files (two
// attached, the rest gathered in one), the super-journal and, for a moment, the folder synced.
// Writing a path's debug tables takes fewer: up to four tables made at once (two each), their
// folder and the instance table; and a worker thread starting holds a pipe pair for a moment.
constexpr int64_t kCommandThread = RESULT_SET_DESCRIPTORS_COMMAND;
// What a data path holds for the whole run: its folder, which holds the lock, and its staging
// folder.
constexpr int64_t kPerPath = 2;

// The run's count of its descriptors, kept from when it fits itself to the limit: those open
// then (standard input, output and error, the host's own, and any left open by whatever
// started the run), those kept for the table work, and those the admitted paths hold.
std::mutex g_budget_mutex;
int64_t g_open_before = 0;
int64_t g_kept = 0;
int64_t g_held_by_paths = 0;

// The limit of open files a run's data paths may take from.
long descriptor_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long>(limit.rlim_cur);
}

// Descriptors open now that take room under limit (-1: none), wherever their numbers lie below
// it: counted once, as the run fits itself to the limit; from then on the run counts what its
// paths take. A descriptor numbered at or above the limit (left open by whatever started the
// run before it lowered the limit) takes none: the limit bounds the numbers a new one gets.
int64_t descriptors_open(long limit) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 3;
  const int own = ::dirfd(dir);
  int64_t count = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const long fd = std::strtol(entry->d_name, nullptr, 10);
    if (fd != own && (limit < 0 || fd < limit)) ++count;
  }
  ::closedir(dir);
  return count;
}

// Why a run of this many paths is short of descriptors, naming the limit; the caller holds
// g_budget_mutex.
std::string budget_locked(long limit) {
  char text[512];
  std::snprintf(text, sizeof text,
                "the run takes two descriptors for each data path and keeps %lld for its table "
                "work, %lld were open already (standard input, output and error, and any the run "
                "was started with), and its limit of open files is %ld; raise the limit (ulimit "
                "-n) for a run of this many data paths",
                static_cast<long long>(g_kept), static_cast<long long>(g_open_before), limit);
  return text;
}

}  // namespace

namespace result_set_detail {

bool admit_path(char* error, size_t size) {
  const long limit = descriptor_limit();
  std::lock_guard<std::mutex> hold(g_budget_mutex);
  if (limit >= 0 && g_open_before + g_held_by_paths + kPerPath + g_kept > limit) {
    say(error, size, "cannot hold its folder open: %s", budget_locked(limit).c_str());
    return false;
  }
  g_held_by_paths += kPerPath;
  return true;
}

void release_path() {
  std::lock_guard<std::mutex> hold(g_budget_mutex);
  g_held_by_paths = std::max<int64_t>(g_held_by_paths - kPerPath, 0);
}

bool no_descriptor_left(int code, const char* doing, char* error, size_t size) {
  if (code == ENFILE) {
    say(error, size, "cannot %s: the system's table of open files is full", doing);
  } else if (code == EMFILE) {
    const long limit = descriptor_limit();
    std::lock_guard<std::mutex> hold(g_budget_mutex);
    say(error, size, "cannot %s: no descriptor was left: %s", doing, budget_locked(limit).c_str());
  }
  errno = code;  // for the caller's message of any other failure
  return code == ENFILE || code == EMFILE;
}

bool out_of_descriptors(const int* fd, const char* what, char* error, size_t size) {
  if (*fd >= 0) return false;
  const int code = errno;
  return no_descriptor_left(code, ("hold " + std::string(what) + " open").c_str(), error, size);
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
  std::lock_guard<std::mutex> hold(g_budget_mutex);
  const long most = descriptor_limit();
  // What paths still open hold is theirs, not what the run was started with.
  const int64_t open = std::max<int64_t>(descriptors_open(most) - g_held_by_paths, 0);
  const int64_t asked = std::clamp<int64_t>(threads, 1, 1 << 20);
  int64_t workers = asked;
  if (most > 0) {
    // Threads before paths: a path refused costs its hotel's results, a thread less only time.
    const int64_t room =
        most - open - kPerPath * static_cast<int64_t>(std::max(paths, 0)) - kCommandThread;
    workers = std::clamp<int64_t>(room / kPerThread, 1, asked);
    if (workers < asked) {
      base_print(
          "NOTE: the run uses %d of its %d threads: its limit of open files is %ld, %d "
          "descriptors were open already, its %d data paths hold two each and each thread's "
          "table work up to %d; raise the limit (ulimit -n) to use them all.\n",
          static_cast<int>(workers), static_cast<int>(asked), most, static_cast<int>(open),
          static_cast<int>(paths), static_cast<int>(kPerThread));
    }
  }
  int64_t kept = kCommandThread + kPerThread * workers;
#ifdef BELU_FAULT_INJECTION
  // Test builds: BELU_DESCRIPTORS_KEPT=N keeps N, so that a test can let the table work run
  // short of descriptors.
  if (const char* text = std::getenv("BELU_DESCRIPTORS_KEPT")) kept = std::atoi(text);
#endif
  g_open_before = open;
  g_kept = std::max<int64_t>(kept, 0);
  return static_cast<int32_t>(workers);
}

void result_set_name_descriptor_limit(char* text, size_t size) {
  const size_t used = std::strlen(text);
  if (used + 1 >= size) return;
  // The system's words for the two, as the table services and the file extension pass them
  // on; the one for the system's table holds the other's.
  if (std::strstr(text, std::strerror(ENFILE)) != nullptr) {
    std::snprintf(text + used, size - used, " (the system's table of open files is full)");
  } else if (std::strstr(text, std::strerror(EMFILE)) != nullptr) {
    const long limit = descriptor_limit();
    if (limit > 0) {
      std::snprintf(text + used, size - used,
                    " (no descriptor was left: the run's limit of open files is %ld; raise it "
                    "with ulimit -n)",
                    limit);
    } else {
      std::snprintf(text + used, size - used, " (no descriptor was left)");
    }
  }
}

}  // extern "C"
