// The registry of a run's data paths: one result set per folder the run opened, by device and
// inode, found by the texts the run opened it by or by the descriptor of its folder. The rule
// the result set keeps: after a run a data path's folder holds all of the earlier run's result
// tables or all of this run's, and nothing outside the folder is touched; the last copy of an
// earlier table is never removed.
#include "service/io/result_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "service/io/descriptor_budget.h"
#include "service/io/result_set_internal.h"

namespace result_set_detail {

std::mutex g_mutex;
std::map<int, std::string> g_descriptor_names;

void say(char* error, size_t size, const char* format, ...) {
  if (error == nullptr || size == 0) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(error, size, format, args);
  va_end(args);
}

File_Name::File_Name(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int made = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (made < 0 || static_cast<size_t>(made) >= sizeof text) text[0] = '\0';
}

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
  // Closed however the listing ends: memory that runs out while it is taken leaves neither the
  // listing nor its descriptor behind.
  const struct Closer {
    DIR* dir;
    ~Closer() { ::closedir(dir); }
  } closer{dir};
  ::rewinddir(dir);
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  return true;
}

std::string shown_path(const std::string& path) {
  std::vector<char> text(path.size() + 4096);
  result_set_shown_text(path.c_str(), text.data(), text.size());
  return shown(text.data());
}

void remove_quietly(int fd, const std::string& name) {
  (void)::unlinkat(fd, name.c_str(), 0);
}

}  // namespace result_set_detail

using namespace result_set_detail;

namespace {

std::vector<std::unique_ptr<Result_Set>> g_sets;

Result_Set* find_locked(dev_t device, ino_t inode) {
  for (const auto& set : g_sets) {
    if (set->device == device && set->inode == inode) return set.get();
  }
  return nullptr;
}

// Every folder the run took for a data path, open, published, closed or refused: a debug table
// is never written where a data path of the run keeps its tables, whatever became of that path.
struct Data_Folder {
  dev_t device;
  ino_t inode;
  std::string path;
};
std::vector<Data_Folder> g_data_folders;

void remember_folder_locked(const struct stat& st, const char* path) {
  for (const Data_Folder& known : g_data_folders) {
    if (known.device == st.st_dev && known.inode == st.st_ino) return;
  }
  g_data_folders.push_back({st.st_dev, st.st_ino, path});
}

const Data_Folder* data_folder_locked(dev_t device, ino_t inode) {
  for (const Data_Folder& known : g_data_folders) {
    if (known.device == device && known.inode == inode) return &known;
  }
  return nullptr;
}

// A data path's debug folder, open while a writer of its tables there needs it: the writers
// of a path's debug tables at once share one descriptor.
struct Debug_Folder {
  const Result_Set* set;
  std::string subfolder;
  int fd;
  int users;
};
std::vector<Debug_Folder> g_debug_folders;

Debug_Folder* find_debug_folder_locked(const Result_Set* set, const char* subfolder) {
  for (Debug_Folder& open : g_debug_folders) {
    if (open.set == set && open.subfolder == subfolder) return &open;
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

}  // namespace

extern "C" {

Result_Set* result_set_open(const char* path, char* error, size_t error_size) {
  {
    // A text is looked up once: a later look could find another folder by it.
    std::lock_guard<std::mutex> hold(g_mutex);
    if (Result_Set* set = find_called_locked(path)) return set;
  }
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    const int code = errno;
    if (fd >= 0) ::close(fd);
    // Known all the same: a folder that cannot take results takes no other path's debug table.
    struct stat named {};
    if (::stat(path, &named) == 0 && S_ISDIR(named.st_mode)) {
      std::lock_guard<std::mutex> hold(g_mutex);
      remember_folder_locked(named, path);
    }
    if (!no_descriptor_left(code, "hold its folder open", error, error_size)) {
      say(error, error_size, "cannot open its folder: %s", std::strerror(code));
    }
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> hold(g_mutex);
    remember_folder_locked(st, path);
  }
  int look_failed = 0;
  const bool below = below_staging_folder(fd, st, &look_failed);
  if (look_failed != 0) {
    if (!no_descriptor_left(look_failed, "tell whether its folder lies in a staging folder", error,
                            error_size)) {
      say(error, error_size,
          "cannot tell whether its folder lies in a staging folder ('%s'): a folder above it "
          "cannot be looked in: %s",
          kStagingFolder, std::strerror(look_failed));
    }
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
    // The folder and, once staged, its staging folder are held for the whole run: only while
    // the limit of open files holds them beside everything else.
    if (!admit_path(error, error_size)) {
      ::close(fd);
      return nullptr;
    }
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

void result_set_fail(Result_Set* set, const char* cause) {
  if (set == nullptr) return;
  std::lock_guard<std::mutex> hold(g_mutex);
  if (set->failed) return;
  set->failed = true;
  try {
    set->failure = cause;
  } catch (const std::bad_alloc&) {
    // Failed all the same; result_set_failure says memory ran out.
  }
}

Result_Set* result_set_of_data_path(const char* data_path) {
  if (data_path == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(g_mutex);
  if (Result_Set* set = find_called_locked(data_path)) return set;
  // The folder the run opened, reached by its descriptor: only that exact name, as a text with
  // more after the number names another folder.
  static constexpr char kPrefix[] = "/proc/self/fd/";
  const size_t prefix = std::strlen(kPrefix);
  if (std::strncmp(data_path, kPrefix, prefix) != 0) return nullptr;
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(data_path + prefix, &end, 10);
  if (errno != 0 || end == data_path + prefix || *end != '\0' ||
      std::isdigit(static_cast<unsigned char>(data_path[prefix])) == 0) {
    return nullptr;
  }
  for (const auto& set : g_sets) {
    if (set->folder_fd >= 0 && set->folder_fd == fd) return set.get();
  }
  return nullptr;
}

int result_set_open_debug_folder(const Result_Set* set, const char* subfolder, char* error,
                                 size_t error_size) {
  {
    std::lock_guard<std::mutex> hold(g_mutex);
    if (Debug_Folder* open = find_debug_folder_locked(set, subfolder)) {
      open->users += 1;
      return open->fd;
    }
  }
  const std::string folder = shown(set->path) + "/" + shown(subfolder);
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  int fd = ::openat(set->folder_fd, subfolder, flags);
  // A user who asks for the debug tables expects them: the folder is made when missing.
  if (fd < 0 && errno == ENOENT &&
      (::mkdirat(set->folder_fd, subfolder, 0777) == 0 || errno == EEXIST)) {
    fd = ::openat(set->folder_fd, subfolder, flags);
  }
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    const int code = errno;
    if (fd >= 0) ::close(fd);
    const std::string doing = "open its debug folder '" + folder + "'";
    if (no_descriptor_left(code, doing.c_str(), error, error_size)) return -1;
    struct stat link {};
    const bool dangling = code == ENOENT &&
                          ::fstatat(set->folder_fd, subfolder, &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISLNK(link.st_mode);
    say(error, error_size, "cannot %s: %s", doing.c_str(),
        dangling ? "it is a symbolic link that leads nowhere" : std::strerror(code));
    return -1;
  }
  // A staging folder holds what the engine stages there and nothing else, whichever path's it
  // is, and whatever name or link leads there.
  int look_failed = 0;
  struct stat above {};
  const bool staging = below_staging_folder(fd, st, &look_failed, &above);
  if (look_failed != 0 || staging) {
    ::close(fd);
    if (look_failed != 0) {
      const std::string doing =
          "tell whether its debug folder '" + folder + "' lies in a staging folder";
      if (!no_descriptor_left(look_failed, doing.c_str(), error, error_size)) {
        say(error, error_size, "cannot %s: a folder above it cannot be looked in: %s",
            doing.c_str(), std::strerror(look_failed));
      }
      return -1;
    }
    std::lock_guard<std::mutex> hold(g_mutex);
    const Data_Folder* owner = data_folder_locked(above.st_dev, above.st_ino);
    const std::string whose = owner != nullptr
                                  ? "the staging folder of data path '" + shown(owner->path) + "'"
                                  : std::string("a staging folder ('") + kStagingFolder + "')";
    say(error, error_size,
        "its debug folder '%s' is %s or lies in it, where the engine writes no debug table: "
        "make '%s' a folder of its own",
        folder.c_str(), whose.c_str(), folder.c_str());
    return -1;
  }
  std::lock_guard<std::mutex> hold(g_mutex);
  // By device and inode: whatever names or links lead there, the table files of a data path's
  // folder are that path's inputs and results, which a debug table of the same name would be
  // written into; so are those of a path already published, closed or refused.
  if (const Data_Folder* owner = data_folder_locked(st.st_dev, st.st_ino)) {
    ::close(fd);
    say(error, error_size,
        "its debug folder '%s' is the folder of data path '%s', where the engine writes no "
        "debug table: make '%s' a folder of its own",
        folder.c_str(), shown(owner->path).c_str(), folder.c_str());
    return -1;
  }
  // Another writer of the path opened it meanwhile: the first one opened is the one written.
  if (Debug_Folder* open = find_debug_folder_locked(set, subfolder)) {
    ::close(fd);
    open->users += 1;
    return open->fd;
  }
  g_descriptor_names[fd] = folder;
  g_debug_folders.push_back({set, subfolder, fd, 1});
  return fd;
}

void result_set_close_debug_folder(int fd) {
  std::lock_guard<std::mutex> hold(g_mutex);
  const auto open = std::find_if(g_debug_folders.begin(), g_debug_folders.end(),
                                 [&](const Debug_Folder& f) { return f.fd == fd; });
  if (open == g_debug_folders.end() || --open->users > 0) return;
  g_debug_folders.erase(open);
  close_staging_locked(fd);
}

const char* result_set_failure(const Result_Set* set) {
  std::lock_guard<std::mutex> hold(g_mutex);
  if (!set->failed) return nullptr;
  return set->failure.empty() ? "memory ran out while its result tables were written"
                              : set->failure.c_str();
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
  // A debug folder still open is its writers' until they close it, but no later writer's.
  for (Debug_Folder& open : g_debug_folders) {
    if (open.set == set) open.set = nullptr;
  }
  const auto at =
      std::find_if(g_sets.begin(), g_sets.end(),
                   [&](const std::unique_ptr<Result_Set>& s) { return s.get() == set; });
  if (at != g_sets.end()) {
    release_path();
    g_sets.erase(at);
  }
}

void result_set_close_all(void) {
  // It runs however the run ended, memory that ran out too, and what the paths staged must go:
  // each set is taken from the registry in turn, with no list made of them.
  for (;;) {
    Result_Set* set = nullptr;
    {
      std::lock_guard<std::mutex> hold(g_mutex);
      if (g_sets.empty()) break;
      set = g_sets.back().get();
    }
    result_set_close(set);
  }
  // The run is over: its folders are no data paths of the next one.
  std::lock_guard<std::mutex> hold(g_mutex);
  g_data_folders.clear();
}

void result_set_descriptor_folder(int fd, char* name, size_t size) {
  std::snprintf(name, size, "/proc/self/fd/%d", fd);
}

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
