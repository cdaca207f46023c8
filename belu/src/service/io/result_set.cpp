// The result set of a data path. The rule it keeps: after a run a data path's folder holds all
// of the earlier run's result tables or all of this run's, and nothing outside the folder is
// touched; the last copy of an earlier table is never removed. Removals, links and renames
// below the folder go through descriptors opened once: the staging folder is opened without
// following a link, so a link put there (or swapped in while the run goes on) never makes a
// removal or a rename reach another folder.
#include "service/io/result_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/log.h"
#include "base/text.h"
#include "service/io/output_adapter.h"

// A file the run wrote: its device and inode, and when it last changed, as a file made in the
// place of a removed one may get the removed one's inode.
struct Staged_Identity {
  dev_t device = 0;
  ino_t inode = 0;
  timespec changed{};

  explicit Staged_Identity(const struct stat& st = {})
      : device(st.st_dev), inode(st.st_ino), changed(st.st_ctim) {}
  bool same_file(const struct stat& st) const {
    return S_ISREG(st.st_mode) && st.st_dev == device && st.st_ino == inode;
  }
  bool unchanged(const struct stat& st) const {
    return same_file(st) && st.st_ctim.tv_sec == changed.tv_sec &&
           st.st_ctim.tv_nsec == changed.tv_nsec;
  }
};

struct Result_Set {
  std::string path;                 // as first named, for messages
  std::vector<std::string> called;  // every text the run named the folder by
  dev_t device = 0;
  ino_t inode = 0;
  int folder_fd = -1;
  int staging_fd = -1;
  bool locked = false;
  bool staged = false;
  std::string error;                // why the folder cannot be locked
  std::string failure;              // why a write into its staging folder failed
  std::vector<std::string> names;   // the tables the run may stage
  std::vector<std::string> tables;  // staged so far, as first written
  // The file each staged table is, once a write of it is over: a later write and publishing
  // take only that file, never whatever has its name by then.
  std::map<std::string, Staged_Identity> written;
};

namespace {

constexpr const char* kStagingFolder = ".replace";
constexpr const char* kTableExtension = ".qdxdat";
constexpr const char* kIndexExtension = ".qdxndx";
constexpr const char* kJournal = "-journal";
// An earlier table kept aside in the staging folder until every new one is in place.
constexpr const char* kAside = "-old";
// An earlier table that could not be put back, kept in the staging folder; no run removes it.
constexpr const char* kKept = "-earlier";

std::mutex g_mutex;
std::vector<std::unique_ptr<Result_Set>> g_sets;
// The folder each open descriptor of a data path or a staging folder holds, as messages name
// it.
std::map<int, std::string> g_descriptor_names;
// Descriptors kept free of the data paths' for the run's own table work.
std::atomic<int> g_descriptors_kept{0};

void say(char* error, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void say(char* error, size_t size, const char* format, ...) {
  if (error == nullptr || size == 0) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(error, size, format, args);
  va_end(args);
}

// The limit of open files a run's data paths may take from.
long descriptor_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long>(limit.rlim_cur);
}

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

// A name from the file system as a message shows it: control characters as '?', so that the
// message stays one journal line.
std::string shown(const std::string& name) {
  std::string out(name.size() + 1, '\0');
  base_text_shown(name.data(), name.size(), out.data(), out.size());
  out.resize(std::strlen(out.c_str()));
  return out;
}

bool same_name(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool listed(const std::vector<std::string>& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& n) { return same_name(n, name); });
}

// The names in a folder, but "." and "..".
bool list_folder(int fd, std::vector<std::string>* names) {
  const int copy = ::dup(fd);
  if (copy < 0) return false;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return false;
  }
  ::rewinddir(dir);
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  ::closedir(dir);
  return true;
}

// Whether a file of the staging folder is one the run stages: a table of the given names, its
// journal, either kept aside, or the temporary file (".<table>.qdxdat.XXXXXX") a table is
// written to before it takes the table's name, and that temporary file's journal.
bool run_file(std::string file, const std::vector<std::string>& tables) {
  if (file.size() > 1 && file[0] == '.') {
    if (file.size() > std::strlen(kJournal) &&
        file.compare(file.size() - std::strlen(kJournal), std::string::npos, kJournal) == 0) {
      file.resize(file.size() - std::strlen(kJournal));
    }
    constexpr size_t kSuffix = 7;  // ".XXXXXX"
    if (file.size() <= kSuffix + 1 || file[file.size() - kSuffix] != '.') return false;
    for (size_t i = file.size() - kSuffix + 1; i < file.size(); ++i) {
      if (std::isalnum(static_cast<unsigned char>(file[i])) == 0) return false;
    }
    file = file.substr(1, file.size() - kSuffix - 1);
    return file.size() > std::strlen(kTableExtension) &&
           strcasecmp(file.c_str() + file.size() - std::strlen(kTableExtension), kTableExtension) ==
               0 &&
           listed(tables, file.substr(0, file.size() - std::strlen(kTableExtension)));
  }
  static const std::string kSuffixes[] = {
      std::string(kTableExtension), std::string(kTableExtension) + kJournal,
      std::string(kTableExtension) + kAside, std::string(kTableExtension) + kJournal + kAside};
  for (const std::string& suffix : kSuffixes) {
    if (file.size() <= suffix.size()) continue;
    const size_t stem = file.size() - suffix.size();
    if (strcasecmp(file.c_str() + stem, suffix.c_str()) == 0 &&
        listed(tables, file.substr(0, stem)))
      return true;
  }
  return false;
}

// Whether name, in the staging folder, is an earlier table kept aside whose place in the data
// folder a new table has taken: its only copy (a run ended between the renames and the
// putting back). A kept-aside table still in place has a second link.
bool last_copy(int staging_fd, const std::string& name) {
  struct stat st {};
  const size_t suffix = std::strlen(kTableExtension) + std::strlen(kAside);
  return name.size() > suffix &&
         strcasecmp(name.c_str() + name.size() - suffix,
                    (std::string(kTableExtension) + kAside).c_str()) == 0 &&
         ::fstatat(staging_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// Keeps the earlier table aside as name (its only copy) under a name no run removes,
// "<table>.qdxdat-earlier" (or "-earlier.N" when that is taken), with its journal beside it
// under that name's journal name. The name it is kept as, or empty when it stays as name.
std::string keep_earlier(int staging_fd, const std::string& name) {
  const std::string table = name.substr(0, name.size() - std::strlen(kAside));
  for (int n = 0; n < 100; ++n) {
    const std::string kept = table + kKept + (n == 0 ? std::string() : "." + std::to_string(n));
    if (::linkat(staging_fd, name.c_str(), staging_fd, kept.c_str(), 0) != 0) {
      if (errno == EEXIST) continue;
      return std::string();
    }
    (void)::unlinkat(staging_fd, name.c_str(), 0);
    const std::string journal = table + kJournal + kAside;
    if (::linkat(staging_fd, journal.c_str(), staging_fd, (kept + kJournal).c_str(), 0) == 0) {
      (void)::unlinkat(staging_fd, journal.c_str(), 0);
    }
    return kept;
  }
  return std::string();
}

// path as messages show it, a descriptor's name in it as the folder it was opened as.
std::string shown_path(const std::string& path) {
  std::vector<char> text(path.size() + 4096);
  result_set_shown_text(path.c_str(), text.data(), text.size());
  return shown(text.data());
}

// Whether the open folder fd is the folder of (device, inode) or lies below it: that folder is
// met walking up from fd. Folders are opened for the walk only (O_PATH), so a folder above
// that the user may not list does not end the look.
bool at_or_below(int fd, dev_t device, ino_t inode) {
  int child = ::dup(fd);
  bool found = false;
  for (int depth = 0; child >= 0 && depth < 4096 && !found; ++depth) {
    struct stat here {};
    if (::fstat(child, &here) != 0) break;
    found = here.st_dev == device && here.st_ino == inode;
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

// The staging folder below an open folder, made when missing, opened without following a
// link, and proved the folder's own before anything in it is removed. held: for the whole run,
// within what the run can spare of its open files.
int open_staging(int folder_fd, const std::string& path, bool held, char* error, size_t size) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const std::string stage = shown_path(path) + "/" + kStagingFolder;
  int fd = ::openat(folder_fd, kStagingFolder, flags);
  if (fd < 0 && errno == ENOENT) {
    // Staged tables are private until they are in place, whatever the umask.
    if (::mkdirat(folder_fd, kStagingFolder, 0700) != 0 && errno != EEXIST) {
      say(error, size, "cannot make its staging folder '%s': %s", stage.c_str(),
          std::strerror(errno));
      return -1;
    }
    fd = ::openat(folder_fd, kStagingFolder, flags);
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
  } else {
    say(error, size, "cannot open its staging folder '%s/%s': %s", shown(path).c_str(),
        kStagingFolder, std::strerror(code));
  }
  return -1;
}

// The signals that end a process and that a terminal, a shell or a pipe sends wait while a
// path's tables are renamed into place, so that a stop leaves the path with the one set or the
// other; they take effect right after.
std::atomic<int> g_deferred_signal{0};
std::atomic<int> g_publishing{0};
// How many Signals_Deferred scopes are open (publishing runs on one thread).
int g_deferring = 0;

extern "C" void defer_signal(int signal) {
  if (g_publishing.load() != 0) {
    g_deferred_signal.store(signal);
    return;
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

// Scopes nest: the signal takes effect when the outermost ends, after what its caller tells of
// the publication is printed.
Signals_Deferred::Signals_Deferred() {
  if (g_deferring++ > 0) return;
  g_deferred_signal.store(0);
  g_publishing.store(1);
  struct sigaction action {};
  action.sa_handler = defer_signal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], nullptr, &saved_[i]);
    // A signal the program was started to ignore stays ignored.
    if (saved_[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
  }
}

Signals_Deferred::~Signals_Deferred() {
  if (--g_deferring > 0) return;
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  g_publishing.store(0);
  const int signal = g_deferred_signal.exchange(0);
  if (signal == 0) return;
  // The signal's default action ends the process without flushing what was printed.
  base_flush_output();
  ::raise(signal);
}

namespace {

// One rename of a publication, and how to undo it.
struct Rename {
  int from_fd;
  std::string from;
  int to_fd;
  std::string to;
  // Undone by putting the earlier table back from its aside link, not by moving the new back.
  std::string aside;
};

bool undo(const Rename& r) {
  if (!r.aside.empty()) return ::renameat(r.from_fd, r.aside.c_str(), r.to_fd, r.to.c_str()) == 0;
  return ::renameat(r.to_fd, r.to.c_str(), r.from_fd, r.from.c_str()) == 0;
}

// A table of the staging folder and what it replaces.
struct Publication {
  std::string file;                   // "<table>.qdxdat"
  Staged_Identity written;            // the staged file the run wrote
  bool replaces = false;              // the folder has a file of that name (in any spelling
                                      // the file system takes for it)
  std::vector<std::string> journals;  // of the earlier table, under any spelling
  std::vector<std::string> others;    // the earlier table under another spelling of its name
};

void remove_quietly(int fd, const std::string& name) {
  (void)::unlinkat(fd, name.c_str(), 0);
}

// A staged table opened for publishing, when it is the file the run wrote: opened without
// following a link and without waiting on a pipe, so that its mode is set on that very file.
class Staged_File {
 public:
  Staged_File(const Result_Set* set, const std::string& table, char* error, size_t size);
  ~Staged_File() {
    if (fd_ >= 0) ::close(fd_);
  }
  Staged_File(const Staged_File&) = delete;
  Staged_File& operator=(const Staged_File&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  Staged_Identity written() const { return Staged_Identity(st_); }

 private:
  int fd_ = -1;
  struct stat st_ {};
};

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

// Removes what the set staged. An earlier table kept aside whose place a new table has taken
// stays: it is the table's last copy.
void discard_staged(Result_Set* set) {
  if (set->staging_fd >= 0) {
    for (const std::string& table : set->tables) {
      const std::string file = table + kTableExtension;
      remove_quietly(set->staging_fd, file);
      remove_quietly(set->staging_fd, file + kJournal);
      if (last_copy(set->staging_fd, file + kAside)) continue;
      remove_quietly(set->staging_fd, file + kAside);
      remove_quietly(set->staging_fd, file + kJournal + kAside);
    }
  }
  set->tables.clear();
  set->written.clear();
  set->staged = false;
}

Result_Set* find_locked(dev_t device, ino_t inode) {
  for (const auto& set : g_sets) {
    if (set->device == device && set->inode == inode) return set.get();
  }
  return nullptr;
}

Result_Set* find_called_locked(const char* path) {
  if (path == nullptr) return nullptr;
  for (const auto& set : g_sets) {
    for (const std::string& name : set->called) {
      if (name == path) return set.get();
    }
  }
  return nullptr;
}

// The set a table folder belongs to: the data folder by a name the run opened it by, or by the
// descriptor name of the folder the run opened ("/proc/self/fd/N"), or a subfolder of either
// (the debug tables' "opt_write").
Result_Set* find_owner_locked(const char* folder) {
  if (folder == nullptr) return nullptr;
  const std::string text = folder;
  const auto under = [&](const std::string& name) {
    return !name.empty() && text.compare(0, name.size(), name) == 0 &&
           (text.size() == name.size() || text[name.size()] == '/');
  };
  for (const auto& set : g_sets) {
    char descriptor[64];
    result_set_descriptor_folder(set->folder_fd, descriptor, sizeof descriptor);
    if (set->folder_fd >= 0 && under(descriptor)) return set.get();
    for (const std::string& name : set->called) {
      if (under(name)) return set.get();
    }
  }
  return nullptr;
}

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

bool write_empty_tables(const Output_Adapter_Params* const* templates, int32_t count,
                        Result_Set* set, char* error, size_t size) {
  for (int32_t i = 0; i < count; ++i) {
    const Output_Adapter_Params& params = *templates[i];
    {
      std::lock_guard<std::mutex> hold(g_mutex);
      if (listed(set->tables, params.table_name)) continue;
    }
    Guarded_Block block;
    if (!block.run_quiet([&] { output_adapter_write_no_rows(&params, OUTPUT_MODE_REPLACE); })) {
      say(error, size, "its empty table '%s' could not be written: %s", params.table_name,
          block.failure_line().c_str());
      return false;
    }
  }
  return true;
}

// What a new table replaces and what is left of the earlier one, as the file system says: the
// folder's file of the table's name is whatever a look-up of that name finds (a folder that
// ignores case finds "BID_PRICE.qdxdat" for "bid_price.qdxdat"), and a listed name is another
// file only when it is not that same file. False with the cause for a link or a non-file.
bool plan_publication(const Result_Set_Look_Up& look_up, const std::vector<std::string>& entries,
                      const std::string& path, Publication* p, struct stat* earlier,
                      bool* has_earlier, char* error, size_t size) {
  struct stat named {};
  p->replaces = look_up(p->file, &named);
  *has_earlier = false;
  for (const std::string& entry : entries) {
    const bool table = same_name(entry, p->file);
    if (!table && same_name(entry, p->file + kJournal)) {
      // A journal is moved aside with its table; anything else of that name is the user's and
      // stays where it is, and so does the path's earlier table.
      struct stat journal {};
      if (look_up(entry, &journal) && !S_ISREG(journal.st_mode)) {
        say(error, size,
            "'%s/%s', named like the journal of its result table '%s', is not a file: the "
            "engine does not move it; rename or remove it",
            path.c_str(), shown(entry).c_str(), p->file.c_str());
        return false;
      }
      p->journals.push_back(entry);
    }
    if (!table) continue;
    struct stat old {};
    if (!look_up(entry, &old)) continue;
    if (S_ISLNK(old.st_mode)) {
      say(error, size,
          "its result table '%s/%s' is a symbolic link, which the engine does not write "
          "through: put the table file in its place or remove the link",
          path.c_str(), shown(entry).c_str());
      return false;
    }
    if (!S_ISREG(old.st_mode)) {
      say(error, size, "its result table '%s/%s' is not a file", path.c_str(),
          shown(entry).c_str());
      return false;
    }
    const bool same_file = p->replaces && old.st_dev == named.st_dev && old.st_ino == named.st_ino;
    if (!same_file) p->others.push_back(entry);
    if (same_file || !*has_earlier) {
      *earlier = old;
      *has_earlier = true;
    }
  }
  if (p->replaces && !*has_earlier) {
    // Not listed under any spelling, yet found: what was found decides.
    if (S_ISLNK(named.st_mode) || !S_ISREG(named.st_mode)) {
      say(error, size, "its result table '%s/%s' is not a file", path.c_str(), p->file.c_str());
      return false;
    }
    *earlier = named;
    *has_earlier = true;
  }
  return true;
}

// What is left of the earlier tables once every new one is in place: the kept links and
// journals, a file under another spelling of the name, an index. A name is removed only when
// the file system says it is not the table just put in place.
void remove_earlier(const Result_Set* set, const std::vector<Publication>& publications,
                    const std::string& path) {
  for (const Publication& p : publications) {
    remove_quietly(set->staging_fd, p.file + kAside);
    for (const std::string& journal : p.journals) remove_quietly(set->staging_fd, journal + kAside);
    struct stat placed {};
    const bool in_place =
        ::fstatat(set->folder_fd, p.file.c_str(), &placed, AT_SYMLINK_NOFOLLOW) == 0;
    std::vector<std::string> stems{p.file.substr(0, p.file.size() - std::strlen(kTableExtension))};
    for (const std::string& other : p.others) {
      struct stat st {};
      if (::fstatat(set->folder_fd, other.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!in_place || (st.st_dev == placed.st_dev && st.st_ino == placed.st_ino)) continue;
      stems.push_back(other.substr(0, other.size() - std::strlen(kTableExtension)));
      if (::unlinkat(set->folder_fd, other.c_str(), 0) != 0 && errno != ENOENT) {
        base_log("WARNING", " could not delete the earlier table file '%s/%s': %s\n", path.c_str(),
                 shown(other).c_str(), std::strerror(errno));
      }
    }
    for (const std::string& stem : stems) {
      const std::string index = stem + kIndexExtension;
      if (::unlinkat(set->folder_fd, index.c_str(), 0) != 0 && errno != ENOENT) {
        base_log("WARNING", " could not delete the earlier index '%s/%s': %s\n", path.c_str(),
                 shown(index).c_str(), std::strerror(errno));
      }
    }
  }
}

// Whether the open folder fd (of stat st) is a staging folder or lies below one: the folder, or
// a folder above it, is what its parent's ".replace" names. Decided by the folders, so a link
// to a staging folder is one too. The folders above are opened for the walk only (O_PATH): one
// the user may not list is still looked in. A look that cannot finish sets *failed to its
// errno, and the folder is not taken.
bool below_staging_folder(int fd, struct stat st, int* failed) {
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
    }
    st = up;
  }
  if (child >= 0) ::close(child);
  return below;
}

}  // namespace

extern "C" {

Result_Set* result_set_open(const char* path, char* error, size_t error_size) {
  {
    // A text is looked up once: a later look could find another folder by it.
    std::lock_guard<std::mutex> hold(g_mutex);
    if (Result_Set* set = find_called_locked(path)) return set;
  }
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (out_of_descriptors(&fd, "its folder", error, error_size)) return nullptr;
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    say(error, error_size, "cannot open its folder: %s", std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  int look_failed = 0;
  const bool below = below_staging_folder(fd, st, &look_failed);
  if (look_failed != 0) {
    say(error, error_size,
        "cannot tell whether its folder lies in a staging folder ('%s'): a folder above it "
        "cannot be looked in: %s",
        kStagingFolder, std::strerror(look_failed));
    ::close(fd);
    return nullptr;
  }
  if (below) {
    say(error, error_size,
        "its folder is a staging folder ('%s', where a run keeps the results of the folder "
        "above it until they go in place) or lies below one; a data path cannot be there",
        kStagingFolder);
    ::close(fd);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(g_mutex);
  Result_Set* set = find_locked(st.st_dev, st.st_ino);
  if (set != nullptr) {
    ::close(fd);
  } else {
    auto made = std::make_unique<Result_Set>();
    made->path = path;
    made->device = st.st_dev;
    made->inode = st.st_ino;
    made->folder_fd = fd;
    g_descriptor_names[fd] = shown(path);
    g_sets.push_back(std::move(made));
    set = g_sets.back().get();
  }
  set->called.emplace_back(path);
  return set;
}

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

void result_set_fail_writes(const char* folder, const char* cause) {
  std::lock_guard<std::mutex> hold(g_mutex);
  Result_Set* set = find_owner_locked(folder);
  if (set != nullptr && set->failure.empty()) set->failure = cause;
}

bool result_set_writes_failed(const char* folder) {
  std::lock_guard<std::mutex> hold(g_mutex);
  const Result_Set* set = find_owner_locked(folder);
  return set != nullptr && !set->failure.empty();
}

Result_Set* result_set_owner(const char* folder) {
  std::lock_guard<std::mutex> hold(g_mutex);
  return find_owner_locked(folder);
}

bool result_set_staged_intact(const char* folder, const char* table, char* error,
                              size_t error_size) {
  std::lock_guard<std::mutex> hold(g_mutex);
  const Result_Set* set = find_called_locked(folder);
  if (set == nullptr || set->staging_fd < 0) return true;
  return staged_intact_locked(set, table, error, error_size);
}

bool result_set_staged_written(const char* folder, const char* table, bool appended, char* error,
                               size_t error_size) {
  std::lock_guard<std::mutex> hold(g_mutex);
  Result_Set* set = find_called_locked(folder);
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

const char* result_set_failure(const Result_Set* set) {
  std::lock_guard<std::mutex> hold(g_mutex);
  return set->failure.empty() ? nullptr : set->failure.c_str();
}

void result_set_folder_name(const Result_Set* set, char* name, size_t size) {
  result_set_descriptor_folder(set->folder_fd, name, size);
}

Result_Set* result_set_find(const char* path) {
  std::lock_guard<std::mutex> hold(g_mutex);
  return find_called_locked(path);
}

const char* result_set_path(const Result_Set* set) {
  return set->path.c_str();
}

void result_set_identity(const Result_Set* set, uint64_t* device, uint64_t* inode) {
  *device = static_cast<uint64_t>(set->device);
  *inode = static_cast<uint64_t>(set->inode);
}

bool result_set_check_name(const Result_Set* set, const char* path, char* error,
                           size_t error_size) {
  struct stat st {};
  if (::stat(path, &st) != 0) {
    say(error, error_size, "its folder is no longer there under that name (%s)",
        std::strerror(errno));
    return false;
  }
  if (st.st_dev != set->device || st.st_ino != set->inode) {
    say(error, error_size,
        "the name now leads to another folder than the one the run opened; nothing is read "
        "from or written to that one");
    return false;
  }
  return true;
}

const char* result_set_error(const Result_Set* set) {
  return set->error.empty() ? nullptr : set->error.c_str();
}

void result_set_lock_all(void) {
  std::vector<Result_Set*> sets;
  {
    std::lock_guard<std::mutex> hold(g_mutex);
    for (const auto& set : g_sets) sets.push_back(set.get());
  }
  std::sort(sets.begin(), sets.end(), [](const Result_Set* a, const Result_Set* b) {
    return a->device != b->device ? a->device < b->device : a->inode < b->inode;
  });
  for (Result_Set* set : sets) {
    if (set->locked || !set->error.empty()) continue;
    int rc = ::flock(set->folder_fd, LOCK_EX | LOCK_NB);
    if (rc != 0 && errno == EWOULDBLOCK) {
      base_print("NOTE: another run writes data path '%s'; waiting for it to finish.\n",
                 shown(set->path).c_str());
      do {
        rc = ::flock(set->folder_fd, LOCK_EX);
      } while (rc != 0 && errno == EINTR);
    }
    if (rc == 0) {
      set->locked = true;
    } else {
      set->error =
          std::string("cannot lock its folder against other runs: ") + std::strerror(errno);
    }
  }
}

bool result_set_stage(Result_Set* set, const char* const* tables, int32_t count, char* error,
                      size_t error_size) {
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
  std::vector<std::string> files, foreign, kept;
  if (!list_folder(fd, &files)) {
    say(error, error_size, "cannot list its staging folder '%s': %s", stage.c_str(),
        std::strerror(errno));
    return false;
  }
  // Earlier tables kept aside first, so that one a run could not put back keeps its journal.
  const std::string table_aside = std::string(kTableExtension) + kAside;
  auto aside_table = [&](const std::string& name) {
    return name.size() > table_aside.size() &&
           name.compare(name.size() - table_aside.size(), std::string::npos, table_aside) == 0;
  };
  std::sort(files.begin(), files.end(), [&](const std::string& a, const std::string& b) {
    return aside_table(a) != aside_table(b) ? aside_table(a) : a < b;
  });
  // What a killed run left staged is no one's: the run holds the folder's lock. A journal goes
  // too, or it would be played back into the next table of its name. An earlier table that a
  // run could not put back is its last copy, and is kept.
  for (const std::string& file : files) {
    if (file.size() > std::strlen(kKept) &&
        file.find(std::string(kTableExtension) + kKept) != std::string::npos) {
      // Only a file can be an earlier table the engine kept; a folder, a link or a pipe of
      // that name is someone else's.
      struct stat st {};
      const bool table =
          ::fstatat(fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
      (table ? kept : foreign).push_back("'" + shown(file) + "'");
      continue;
    }
    if (!run_file(file, names)) {
      foreign.push_back("'" + shown(file) + "'");
      continue;
    }
    struct stat st {};
    if (::fstatat(fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      say(error, error_size, "'%s/%s' is a folder where the engine stages a table file: remove it",
          stage.c_str(), shown(file).c_str());
      return false;
    }
    if (last_copy(fd, file)) {
      const std::string as = keep_earlier(fd, file);
      if (as.empty()) {
        say(error, error_size,
            "'%s/%s' is the only copy of an earlier table that a run could not put back, and it "
            "cannot be kept under another name: %s",
            stage.c_str(), shown(file).c_str(), std::strerror(errno));
        return false;
      }
      kept.push_back("'" + shown(as) + "'");
      continue;
    }
    if (::unlinkat(fd, file.c_str(), 0) != 0 && errno != ENOENT) {
      say(error, error_size, "cannot remove '%s/%s', left staged by an earlier run: %s",
          stage.c_str(), shown(file).c_str(), std::strerror(errno));
      return false;
    }
  }
  auto joined = [](std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    std::string text;
    for (const std::string& name : list) text += (text.empty() ? "" : ", ") + name;
    return text;
  };
  if (!kept.empty()) {
    base_log("WARNING",
             " the staging folder '%s' keeps %s, the earlier table of a run that could not put "
             "it back; the engine never removes it\n",
             stage.c_str(), joined(kept).c_str());
  }
  if (!foreign.empty()) {
    base_log("WARNING",
             " the staging folder '%s' holds %s, which the engine does not put there; left as "
             "it is\n",
             stage.c_str(), joined(foreign).c_str());
  }
  fail.armed = false;
  std::lock_guard<std::mutex> hold(g_mutex);
  close_staging_locked(set->staging_fd);
  set->staging_fd = fd;
  set->names = std::move(names);
  set->tables.clear();
  set->staged = true;
  return true;
}

bool result_set_staging_folder(const char* folder, const char* table, char* staging,
                               size_t staging_size, bool* first) {
  std::lock_guard<std::mutex> hold(g_mutex);
  Result_Set* set = find_called_locked(folder);
  if (set == nullptr || !listed(set->names, table)) return false;
  // A path that failed takes no more writes, staged or in place: its writer is dropped.
  if (!set->failure.empty()) {
    *first = false;
    result_set_descriptor_folder(set->staging_fd, staging, staging_size);
    return true;
  }
  if (!set->staged) return false;
  *first = !listed(set->tables, table);
  // Listed before it is written, so that a failure half-way discards it too.
  if (*first) set->tables.emplace_back(table);
  result_set_descriptor_folder(set->staging_fd, staging, staging_size);
  return true;
}

bool result_set_publish(Result_Set* set, const Output_Adapter_Params* const* empty_tables,
                        int32_t count, char* error, size_t error_size, bool* mixed) {
  *mixed = false;
  if (!set->staged) return true;
  if (!write_empty_tables(empty_tables, count, set, error, error_size)) return false;
  if (const char* failure = result_set_failure(set)) {
    say(error, error_size, "%s", failure);
    return false;
  }
  const std::string path = shown(set->path);
  std::vector<std::string> entries;
  if (!list_folder(set->folder_fd, &entries)) {
    say(error, error_size, "cannot list its folder: %s", std::strerror(errno));
    return false;
  }
  std::sort(entries.begin(), entries.end());
  // Everything that can fail comes before the first rename: what each new table replaces, its
  // mode, and a link that keeps the earlier table until every new one is in place.
  std::vector<Publication> publications;
  std::vector<std::string> tables;
  {
    std::lock_guard<std::mutex> hold(g_mutex);
    tables = set->tables;
  }
  for (const std::string& table : tables) {
    Publication p;
    p.file = table + kTableExtension;
    // Only the file the run wrote goes in place: a staged table gone, or replaced by another
    // file, a link or a pipe, fails the path before anything of it moves.
    const Staged_File staged(set, table, error, error_size);
    if (!staged.ok()) return false;
    p.written = staged.written();
    struct stat earlier {};
    bool has_earlier = false;
    const auto look_up = [&](const std::string& name, struct stat* st) {
      return ::fstatat(set->folder_fd, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
    };
    if (!plan_publication(look_up, entries, path, &p, &earlier, &has_earlier, error, error_size)) {
      return false;
    }
    // A replaced table keeps its owner's mode and group; a new one takes the umask.
    if (has_earlier) {
      if (::fchmod(staged.fd(), earlier.st_mode & 07777) != 0) {
        say(error, error_size, "cannot give the new table '%s' the mode of '%s/%s': %s",
            p.file.c_str(), path.c_str(), p.file.c_str(), std::strerror(errno));
        return false;
      }
      (void)::fchown(staged.fd(), static_cast<uid_t>(-1), earlier.st_gid);
    }
    if (p.replaces) {
      // Staging kept any earlier table's last copy under another name: this one is stale.
      const std::string aside = p.file + kAside;
      remove_quietly(set->staging_fd, aside);
      if (::linkat(set->folder_fd, p.file.c_str(), set->staging_fd, aside.c_str(), 0) != 0) {
        say(error, error_size,
            "cannot keep the earlier table '%s/%s' aside until the new ones are in place: %s",
            path.c_str(), p.file.c_str(), std::strerror(errno));
        return false;
      }
    }
    publications.push_back(std::move(p));
  }

  std::vector<Rename> done;
  std::string failure;
  // A stop waits until the path holds the one set or the other, and what is left of the
  // earlier tables is gone.
  Signals_Deferred deferred;
  for (const Publication& p : publications) {
    Guarded_Block block;
    if (!block.run_quiet([] { result_set_write_point(); })) {
      failure = "a write failed";
      break;
    }
    // The earlier table's journal must not be played back into the new file.
    for (const std::string& journal : p.journals) {
      const std::string aside = journal + kAside;
      if (::renameat(set->folder_fd, journal.c_str(), set->staging_fd, aside.c_str()) != 0) {
        failure = "cannot move the journal '" + path + "/" + shown(journal) +
                  "' of the earlier table aside: " + std::strerror(errno);
        break;
      }
      done.push_back({set->folder_fd, journal, set->staging_fd, aside, ""});
    }
    if (!failure.empty()) break;
    if (::renameat(set->staging_fd, p.file.c_str(), set->folder_fd, p.file.c_str()) != 0) {
      failure = "the new table '" + path + "/" + p.file +
                "' could not be put in place: " + std::strerror(errno);
      break;
    }
    done.push_back(
        {set->staging_fd, p.file, set->folder_fd, p.file, p.replaces ? p.file + kAside : ""});
    struct stat placed {};
    if (::fstatat(set->folder_fd, p.file.c_str(), &placed, AT_SYMLINK_NOFOLLOW) != 0 ||
        !p.written.same_file(placed)) {
      failure = "the new table '" + path + "/" + p.file +
                "' was not the file the run wrote when it went in place";
      break;
    }
    result_set_signal_point();
  }
  if (!failure.empty()) {
    std::string still_new, kept;
    for (auto r = done.rbegin(); r != done.rend(); ++r) {
      if (undo(*r)) continue;
      *mixed = true;
      if (!same_name(r->to, r->from)) continue;  // a journal moved aside
      still_new += (still_new.empty() ? "'" : ", '") + r->to + "'";
      if (r->aside.empty()) continue;
      // The earlier table's only copy is the aside link: kept where no run removes it.
      std::string as = keep_earlier(set->staging_fd, r->aside);
      if (as.empty()) as = r->aside;
      kept += (kept.empty() ? "'" : ", '") + path + "/" + kStagingFolder + "/" + as + "'";
    }
    if (*mixed) {
      say(error, error_size,
          "%s; putting back the earlier tables failed too, so its tables %s are this run's and "
          "the others the earlier run's%s%s",
          failure.c_str(), still_new.empty() ? "(none)" : still_new.c_str(),
          kept.empty() ? "" : "; the earlier tables they replaced are kept as ", kept.c_str());
    } else {
      say(error, error_size, "%s", failure.c_str());
    }
    return false;
  }
  remove_earlier(set, publications, path);
  std::lock_guard<std::mutex> hold(g_mutex);
  set->tables.clear();
  set->written.clear();
  set->staged = false;
  return true;
}

void result_set_discard(Result_Set* set) {
  std::lock_guard<std::mutex> hold(g_mutex);
  discard_staged(set);
}

void result_set_close(Result_Set* set) {
  std::lock_guard<std::mutex> hold(g_mutex);
  discard_staged(set);
  close_staging_locked(set->staging_fd);
  // Closing the folder's descriptor gives up the lock.
  if (set->folder_fd >= 0) {
    g_descriptor_names.erase(set->folder_fd);
    ::close(set->folder_fd);
  }
  g_sets.erase(std::remove_if(g_sets.begin(), g_sets.end(),
                              [&](const std::unique_ptr<Result_Set>& s) { return s.get() == set; }),
               g_sets.end());
}

void result_set_close_all(void) {
  std::vector<Result_Set*> sets;
  {
    std::lock_guard<std::mutex> hold(g_mutex);
    for (const auto& set : g_sets) sets.push_back(set.get());
  }
  for (Result_Set* set : sets) result_set_close(set);
}

#ifdef BELU_FAULT_INJECTION
// Test builds only: BELU_FAIL_AT_WRITE=N fails the N-th write point of the process (counted
// across threads), so a test can end a run at each of them in turn.
void result_set_write_point(void) {
  static const long fail_at = [] {
    const char* text = std::getenv("BELU_FAIL_AT_WRITE");
    return text != nullptr ? std::atol(text) : 0L;
  }();
  static std::atomic<long> reached{0};
  if (fail_at > 0 && reached.fetch_add(1) + 1 == fail_at) {
    base_log("ERROR", "failure injected at write point %ld\n", fail_at);
  }
}

void result_set_pause_point(const char* point) {
  const char* file = std::getenv("BELU_PAUSE_FILE");
  if (file == nullptr || *file == '\0') return;
  const char* at = std::getenv("BELU_PAUSE_AT");
  if (std::strcmp(at != nullptr && *at != '\0' ? at : "chunk", point) != 0) return;
  const int fd = ::open(file, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::close(fd);
  // A test that never answers ends the wait after two minutes.
  for (int i = 0; i < 12000 && ::access(file, F_OK) == 0; ++i) ::usleep(10000);
}

void result_set_chunk_point(int32_t chunk) {
  const char* text = std::getenv("BELU_FAIL_CHUNK");
  if (text != nullptr && std::atol(text) == chunk) {
    base_assert(0, "chunk != BELU_FAIL_CHUNK", __FILE__, __LINE__, "chunk failure injected");
  }
}

void result_set_signal_point(void) {
  const char* name = std::getenv("BELU_SIGNAL_IN_PUBLISH");
  if (name == nullptr) return;
  const int signal = std::strcmp(name, "INT") == 0    ? SIGINT
                     : std::strcmp(name, "TERM") == 0 ? SIGTERM
                                                      : 0;
  if (signal != 0) ::raise(signal);
}
#else
void result_set_write_point(void) {}
void result_set_pause_point(const char*) {}
void result_set_chunk_point(int32_t) {}
void result_set_signal_point(void) {}
#endif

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

void result_set_descriptor_folder(int fd, char* name, size_t size) {
  std::snprintf(name, size, "/proc/self/fd/%d", fd);
}

}  // extern "C"

std::vector<std::string> result_set_other_spellings(const std::string& file,
                                                    const std::vector<std::string>& entries,
                                                    const Result_Set_Look_Up& look_up,
                                                    bool* replaces) {
  Publication p;
  p.file = file;
  struct stat earlier {};
  bool has_earlier = false;
  char error[RESULT_SET_ERROR_SIZE];
  (void)plan_publication(look_up, entries, ".", &p, &earlier, &has_earlier, error, sizeof error);
  *replaces = p.replaces;
  return p.others;
}

extern "C" {

void result_set_shown_text(const char* text, char* shown_text, size_t size) {
  if (size == 0) return;
  std::string out = text != nullptr ? text : "";
  static constexpr char kPrefix[] = "/proc/self/fd/";
  {
    std::lock_guard<std::mutex> hold(g_mutex);
    for (size_t at = out.find(kPrefix); at != std::string::npos; at = out.find(kPrefix, at)) {
      size_t end = at + std::strlen(kPrefix);
      int fd = 0;
      while (end < out.size() && std::isdigit(static_cast<unsigned char>(out[end])) != 0 &&
             fd < 1000000) {
        fd = fd * 10 + (out[end++] - '0');
      }
      const auto named = g_descriptor_names.find(fd);
      if (end == at + std::strlen(kPrefix) || named == g_descriptor_names.end()) {
        at = end;
        continue;
      }
      out.replace(at, end - at, named->second);
      at += named->second.size();
    }
  }
  std::snprintf(shown_text, size, "%s", out.c_str());
}

}  // extern "C"
