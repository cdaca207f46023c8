// The staged set is the files the run wrote: each staged table, once a write of it is over, is
// recorded as the file it is (device, inode, last change), and a later write and publishing take
// only that file, never whatever has its name by then.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "service/io/result_set.h"
#include "service/io/result_set_internal.h"

namespace result_set_detail {

std::string staged_name(const Result_Set* set, const std::string& file) {
  return shown(set->path) + "/" + kStagingFolder + "/" + file;
}

// Whether the staged table is still the file the run wrote; false with the cause. The caller
// holds g_mutex.
bool staged_intact_locked(const Result_Set* set, const std::string& table, char* error,
                          size_t size) {
  const std::string file = table + kTableExtension;
  const auto written = set->written.find(table);
  struct stat st {};
  if (written == set->written.end() ||
      ::fstatat(set->staging_fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    say(error, size, "its staged table '%s' is gone", staged_name(set, file).c_str());
    return false;
  }
  if (!written->second.unchanged(st)) {
    say(error, size, "its staged table '%s' is no longer the file the run wrote there",
        staged_name(set, file).c_str());
    return false;
  }
  return true;
}

}  // namespace result_set_detail

using namespace result_set_detail;

Staged_File::Staged_File(const Result_Set* set, const std::string& table, char* error,
                         size_t size) {
  std::lock_guard<std::mutex> hold(g_mutex);
  if (!staged_intact_locked(set, table, error, size)) return;
  const std::string file = table + kTableExtension;
  const int fd =
      ::openat(set->staging_fd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    say(error, size, "cannot open its staged table '%s': %s", staged_name(set, file).c_str(),
        std::strerror(errno));
    return;
  }
  const auto written = set->written.find(table);
  if (::fstat(fd, &st_) != 0 || !written->second.unchanged(st_)) {
    ::close(fd);
    say(error, size, "its staged table '%s' is no longer the file the run wrote there",
        staged_name(set, file).c_str());
    return;
  }
  fd_ = fd;
}

extern "C" {

bool result_set_staged_intact(const Result_Set* set, const char* table, char* error,
                              size_t error_size) {
  std::lock_guard<std::mutex> hold(g_mutex);
  if (set == nullptr || set->staging_fd < 0) return true;
  return staged_intact_locked(set, table, error, error_size);
}

bool result_set_staged_written(Result_Set* set, const char* table, bool appended, char* error,
                               size_t error_size) {
  std::lock_guard<std::mutex> hold(g_mutex);
  if (set == nullptr || set->staging_fd < 0) return true;
  const std::string file = std::string(table) + kTableExtension;
  struct stat st {};
  if (::fstatat(set->staging_fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode)) {
    say(error, error_size, "its staged table '%s' is gone", staged_name(set, file).c_str());
    return false;
  }
  // An appended table is the file it was; one written anew is the file the writer has just
  // made. Either way the file as it is now is the run's.
  const auto written = set->written.find(table);
  if (appended && written != set->written.end() && !written->second.same_file(st)) {
    say(error, error_size, "its staged table '%s' is no longer the file the run wrote there",
        staged_name(set, file).c_str());
    return false;
  }
  set->written.insert_or_assign(table, Staged_Identity(st));
  return true;
}

}  // extern "C"
