// A data path's staging folder, ".replace" below its folder: where the run's tables wait until
// they go in place. It is opened without following a link, and proved the folder's own before
// anything in it is removed, so a link put there (or swapped in while the run goes on) never
// makes a removal or a rename reach another folder.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "service/io/result_set.h"
#include "service/io/result_set_internal.h"
#include "service/io/test_points.h"

namespace {

using namespace result_set_detail;

// Whether two names of a folder are one file, as the file system resolves them (a folder that
// ignores case resolves "BID_PRICE.QDXDAT-WAL" and "bid_price.qdxdat-wal" to one).
bool same_file(int fd, const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::fstatat(fd, a.c_str(), &sa, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstatat(fd, b.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Whether a file of the staging folder fd is one the run stages for the tables of the given
// names: only a name the engine makes, or one the file system takes for such a name. Those are
// the table file under the table's own name and SQLite's names beside it (its journal, and the
// write-ahead log and its index, which SQLite would play into the staged table: what a program
// left there is no one's); and the temporary file (".<table>.qdxdat.zr-XXXXXX") a table is
// written to before it takes the table's name, or that the publication gathers staged tables
// in, with its journal. Anything else, whatever it looks like, is someone else's.
bool run_file(int fd, const std::string& file, const std::vector<std::string>& tables) {
  static const std::string kTableNames[] = {"", kJournal, kWal, kShm};
  const auto ends_with = [&](const std::string& suffix) {
    return file.size() > suffix.size() &&
           file.compare(file.size() - suffix.size(), std::string::npos, suffix) == 0;
  };
  for (const std::string& table : tables) {
    const std::string own = table + kTableExtension;
    // The temporary file and its journal, named by the engine in the table's own spelling.
    const std::string temporary = "." + own + ".zr-";
    constexpr size_t kRandom = 6;  // "XXXXXX"
    std::string name = file;
    if (ends_with(kJournal)) name.resize(name.size() - std::strlen(kJournal));
    if (name.size() == temporary.size() + kRandom &&
        name.compare(0, temporary.size(), temporary) == 0 &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(temporary.size()), name.end(),
                    [](unsigned char c) { return std::isalnum(c) != 0; })) {
      return true;
    }
    for (const std::string& suffix : kTableNames) {
      const std::string made = own + suffix;
      if (file == made || (same_name(file, made) && same_file(fd, file, made))) return true;
    }
  }
  return false;
}

// Whether the open folder fd is the folder of (device, inode) or lies below it: that folder is
// met walking up from fd.
bool at_or_below(int fd, dev_t device, ino_t inode) {
  return walk_up(fd, [&](const struct stat& here) {
    return here.st_dev == device && here.st_ino == inode;
  });
}

// Why the staging folder fd is not its data folder's own, or NULL when it is. Only in a folder
// of its own are the staged-table names the engine's alone: one on another mount (a bind mount
// of another folder, a file system mounted there) or that is the data folder itself or a folder
// above it holds files of the same names that are someone else's.
const char* not_own_staging_folder(int folder_fd, int fd) {
  struct stat folder {
  }, stage{};
  if (::fstat(folder_fd, &folder) != 0 || ::fstat(fd, &stage) != 0) {
    return "it cannot be looked at";
  }
  struct statx folder_x {
  }, stage_x{};
  const bool seen = ::statx(folder_fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &folder_x) == 0 &&
                    ::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &stage_x) == 0;
  if (seen && (stage_x.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
      (stage_x.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
    return "it is a mount point";
  }
  if (stage.st_dev != folder.st_dev ||
      (seen && (folder_x.stx_mask & stage_x.stx_mask & STATX_MNT_ID) != 0 &&
       folder_x.stx_mnt_id != stage_x.stx_mnt_id)) {
    return "it is on another mount than its data folder";
  }
  if (at_or_below(folder_fd, stage.st_dev, stage.st_ino)) {
    return "it is its data folder itself or a folder above it";
  }
  return nullptr;
}

}  // namespace

namespace result_set_detail {

bool walk_up(int fd, const std::function<bool(const struct stat&)>& met) {
  int child = ::dup(fd);
  bool found = false;
  for (int depth = 0; child >= 0 && depth < 4096 && !found; ++depth) {
    struct stat here {};
    if (::fstat(child, &here) != 0) break;
    found = met(here);
    if (found) break;
    const int parent = ::openat(child, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat up {};
    const bool root = parent < 0 || ::fstat(parent, &up) != 0 ||
                      (up.st_dev == here.st_dev && up.st_ino == here.st_ino);
    ::close(child);
    child = parent;
    if (root) break;
  }
  if (child >= 0) ::close(child);
  return found;
}

// Gives the staging folder below an open folder mode 0700 without opening it for reading, when
// it is the folder's own; false (errno set) when it cannot. The descriptor it takes is given
// back before the caller opens the folder again.
bool make_private(int folder_fd) {
  const int fd = ::openat(folder_fd, kStagingFolder, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool done = false;
  if (not_own_staging_folder(folder_fd, fd) == nullptr) {
    // A descriptor of O_PATH takes no fchmod; its name under /proc is the folder it holds.
    char name[40];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    done = ::chmod(name, kStagingMode) == 0;
  }
  const int code = errno;
  ::close(fd);
  errno = done ? 0 : (code != 0 ? code : EACCES);
  return done;
}

// The staging folder below an open folder, made when missing, opened without following a
// link, and proved the folder's own before anything in it is removed. held: for the whole run,
// one of the two descriptors its path was admitted with, so that none left is the limit's fault.
int open_staging(int folder_fd, const std::string& path, bool held, char* error, size_t size) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const std::string stage = shown_path(path) + "/" + kStagingFolder;
  int fd = ::openat(folder_fd, kStagingFolder, flags);
  if (fd < 0 && errno == ENOENT) {
    // Staged tables are private until they are in place, whatever the umask.
    if (::mkdirat(folder_fd, kStagingFolder, kStagingMode) != 0 && errno != EEXIST) {
      say(error, size, "cannot make its staging folder '%s': %s", stage.c_str(),
          std::strerror(errno));
      return -1;
    }
    fd = ::openat(folder_fd, kStagingFolder, flags);
  }
  // A folder a umask made closed to its own user (or that an earlier run left so) cannot be
  // opened to be mended: its mode is set through a descriptor that needs no permission on it.
  if (fd < 0 && errno == EACCES) {
    if (make_private(folder_fd)) {
      fd = ::openat(folder_fd, kStagingFolder, flags);
    } else {
      errno = EACCES;  // the open's own cause is told, not why the mode could not be mended
    }
  }
  if (held &&
      out_of_descriptors(&fd, ("its staging folder '" + stage + "'").c_str(), error, size)) {
    return -1;
  }
  if (fd >= 0) {
    if (const char* why = not_own_staging_folder(folder_fd, fd)) {
      ::close(fd);
      say(error, size,
          "its staging folder '%s' is not the data folder's own: %s; the engine removes and "
          "writes nothing there: unmount or remove it, and the engine makes the folder",
          stage.c_str(), why);
      return -1;
    }
    // Staged tables are the run's alone; a mode the engine's own folder got under another
    // umask is mended. Another user's folder is left as it is: what the run cannot do there
    // is told when it writes.
    struct stat st {};
    if (::fstat(fd, &st) != 0 ||
        (st.st_uid == ::geteuid() && (st.st_mode & 07777) != kStagingMode &&
         ::fchmod(fd, kStagingMode) != 0)) {
      const int code = errno;
      ::close(fd);
      say(error, size,
          "its staging folder '%s' has mode %04o, not %04o, and the engine cannot make it so: "
          "%s; make it %04o or remove it, and the engine makes the folder",
          stage.c_str(), static_cast<unsigned>(st.st_mode & 07777), kStagingMode,
          std::strerror(code), kStagingMode);
      return -1;
    }
    std::lock_guard<std::mutex> hold(g_mutex);
    g_descriptor_names[fd] = stage;
    return fd;
  }
  const int code = errno;
  // What stands there decides the message: one look, without following a link.
  struct stat st {};
  const bool seen = ::fstatat(folder_fd, kStagingFolder, &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (seen && S_ISLNK(st.st_mode)) {
    say(error, size,
        "its staging folder '%s/%s' is a symbolic link, which the engine does not follow: remove "
        "the link and the engine makes the folder",
        shown(path).c_str(), kStagingFolder);
  } else if (code == ENOTDIR || (seen && !S_ISDIR(st.st_mode))) {
    say(error, size,
        "its staging folder '%s/%s' is not a folder: remove it and the engine makes the folder",
        shown(path).c_str(), kStagingFolder);
  } else if (code == EACCES && seen && S_ISDIR(st.st_mode) &&
             (st.st_mode & 07777) != kStagingMode) {
    say(error, size,
        "cannot open its staging folder '%s/%s': %s; it has mode %04o and the engine cannot make "
        "it %04o: make it %04o or remove it, and the engine makes the folder",
        shown(path).c_str(), kStagingFolder, std::strerror(code),
        static_cast<unsigned>(st.st_mode & 07777), kStagingMode, kStagingMode);
  } else {
    say(error, size, "cannot open its staging folder '%s/%s': %s", shown(path).c_str(),
        kStagingFolder, std::strerror(code));
  }
  return -1;
}

// Forgets what a staging descriptor is called and closes it; the caller holds g_mutex.
void close_staging_locked(int fd) {
  if (fd < 0) return;
  g_descriptor_names.erase(fd);
  ::close(fd);
}

void close_staging(int fd) {
  std::lock_guard<std::mutex> hold(g_mutex);
  close_staging_locked(fd);
}

// Removes what the set staged. A path that failed is discarded here, memory or not, so the
// names are made in fixed buffers.
void discard_staged(Result_Set* set) {
  if (set->staging_fd >= 0) {
    for (const std::string& table : set->tables) {
      const char* file = table.c_str();
      const int fd = set->staging_fd;
      (void)::unlinkat(fd, File_Name("%s%s", file, kTableExtension).text, 0);
      (void)::unlinkat(fd, File_Name("%s%s%s", file, kTableExtension, kJournal).text, 0);
    }
  }
  set->tables.clear();
  set->appended.clear();
  set->written.clear();
  set->staged = false;
}

// Whether the open folder fd (of stat st) is a staging folder or lies below one: the folder, or
// a folder above it, is what its parent's ".replace" names. Decided by the folders, so a link
// to a staging folder is one too. The folders above are opened for the walk only (O_PATH): one
// the user may not list is still looked in. A look that cannot finish sets *failed to its
// errno, and the folder is not taken. *owner (when given) receives the status of the folder
// whose staging folder it is.
bool below_staging_folder(int fd, struct stat st, int* failed, struct stat* owner) {
  *failed = 0;
  int child = ::dup(fd);
  bool below = false;
  if (child < 0) *failed = errno;
  for (int depth = 0; child >= 0 && depth < 4096 && !below; ++depth) {
    const int parent = ::openat(child, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(child);
    child = parent;
    struct stat up {};
    if (parent < 0 || ::fstat(parent, &up) != 0) {
      *failed = errno;
      break;
    }
    if (up.st_dev == st.st_dev && up.st_ino == st.st_ino) break;  // the root
    struct stat stage {};
    if (::fstatat(parent, kStagingFolder, &stage, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        *failed = errno;
        break;
      }
    } else {
      below = stage.st_dev == st.st_dev && stage.st_ino == st.st_ino;
      if (below && owner != nullptr) *owner = up;
    }
    st = up;
  }
  if (child >= 0) ::close(child);
  return below;
}

}  // namespace result_set_detail

using namespace result_set_detail;

extern "C" {

bool result_set_stage(Result_Set* set, const char* const* tables, int32_t count, char* error,
                      size_t error_size) {
  result_set_pause_point("stage");
  if (!set->locked) {
    say(error, error_size, "%s",
        set->error.empty() ? "its folder is not locked" : set->error.c_str());
    return false;
  }
  if (::faccessat(set->folder_fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    say(error, error_size, "cannot write in its folder: %s", std::strerror(errno));
    return false;
  }
  const int fd = open_staging(set->folder_fd, set->path, true, error, error_size);
  if (fd < 0) return false;
  struct Fail {
    int fd;
    bool armed = true;
    ~Fail() {
      if (armed) close_staging(fd);
    }
  } fail{fd};
  const std::string stage = shown(set->path) + "/" + kStagingFolder;
  if (::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    say(error, error_size, "cannot write in its staging folder '%s': %s", stage.c_str(),
        std::strerror(errno));
    return false;
  }
  std::vector<std::string> names(tables, tables + count);
  std::vector<std::string> files, foreign;
  if (!list_folder(fd, &files)) {
    const std::string doing = "list its staging folder '" + stage + "'";
    if (!no_descriptor_left(errno, doing.c_str(), error, error_size)) {
      say(error, error_size, "cannot %s: %s", doing.c_str(), std::strerror(errno));
    }
    return false;
  }
  std::sort(files.begin(), files.end());
  // What a killed run left staged is no one's: the run holds the folder's lock. A journal goes
  // too, or it would be played back into the next table of its name, and so do a log and its
  // index. What stands in the way of staging fails the path before anything is removed.
  std::vector<std::string> ours;
  for (const std::string& file : files) {
    struct stat st {};
    if (!run_file(fd, file, names)) {
      // Table files are found without regard to case: a file under another spelling of a staged
      // table's name would be taken for that table. It is someone else's, and stays.
      const auto table = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
        return same_name(name + kTableExtension, file);
      });
      if (table != names.end() && ::fstatat(fd, file.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) {
        say(error, error_size,
            "'%s/%s' would be taken for the table '%s' the engine stages there (table files are "
            "found without regard to case); the engine does not remove what it did not make: "
            "rename or remove it",
            stage.c_str(), shown(file).c_str(), table->c_str());
        return false;
      }
      foreign.push_back("'" + shown(file) + "'");
      continue;
    }
    if (::fstatat(fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      say(error, error_size, "'%s/%s' is a folder where the engine stages a table file: remove it",
          stage.c_str(), shown(file).c_str());
      return false;
    }
    ours.push_back(file);
  }
  for (const std::string& file : ours) {
    if (::unlinkat(fd, file.c_str(), 0) != 0 && errno != ENOENT) {
      say(error, error_size, "cannot remove '%s/%s', left staged by an earlier run: %s",
          stage.c_str(), shown(file).c_str(), std::strerror(errno));
      return false;
    }
  }
  if (!foreign.empty()) {
    std::string text;
    for (const std::string& name : foreign) text += (text.empty() ? "" : ", ") + name;
    base_log("WARNING",
             " the staging folder '%s' holds %s, which the engine does not put there; left as "
             "it is\n",
             stage.c_str(), text.c_str());
  }
  fail.armed = false;
  std::lock_guard<std::mutex> hold(g_mutex);
  close_staging_locked(set->staging_fd);
  set->staging_fd = fd;
  set->names = std::move(names);
  set->tables.clear();
  set->appended.clear();
  set->staged = true;
  return true;
}

bool result_set_staging_folder(Result_Set* set, const char* table, bool append, char* staging,
                               size_t staging_size, bool* first) {
  std::lock_guard<std::mutex> hold(g_mutex);
  if (set == nullptr || !listed(set->names, table)) return false;
  // A path that failed takes no more writes, staged or in place: its writer is dropped.
  if (set->failed) {
    *first = false;
    result_set_descriptor_folder(set->staging_fd, staging, staging_size);
    return true;
  }
  if (!set->staged) return false;
  *first = !listed(set->tables, table);
  // Listed before it is written, so that a failure half-way discards it too.
  if (*first) set->tables.emplace_back(table);
  if (*first && append) set->appended.emplace_back(table);
  result_set_descriptor_folder(set->staging_fd, staging, staging_size);
  return true;
}

int result_set_open_staging_folder(const char* folder, char* error, size_t error_size) {
  const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    say(error, error_size, "cannot open folder '%s': %s", shown(folder).c_str(),
        std::strerror(errno));
    return -1;
  }
  const int fd = open_staging(dir, folder, false, error, error_size);
  ::close(dir);
  return fd;
}

void result_set_close_staging_folder(int fd) {
  close_staging(fd);
}

}  // extern "C"
