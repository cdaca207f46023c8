// Files replaced whole: written under a temporary name beside the file they replace and put in its
// place by one rename, so readers see the old file or the whole new one and a failure leaves ...
#include "file_replace.h"

#include <zr/zrioe.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <tuple>
#include <vector>

namespace zr::zredcm {
namespace {

namespace fs = std::filesystem;

// The temporary files being written, where an interrupt finds them: fixed slots claimed and
// read without locks, since a signal handler may use nothing else. 0 free, 1 being filled,
// 2 holding a folder's descriptor and a name in it.
constexpr int kSlots = 16;
constexpr size_t kSlotName = 256;
struct Slot {
  std::atomic<int> state{0};
  int folder = -1;
  char name[kSlotName];
};
Slot g_slots[kSlots];

// The signals that end a program and that a terminal, a shell or a pipe sends.
constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM};

int claim_slot(int folder, const std::string& name) {
  if (name.size() >= kSlotName) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (g_slots[i].state.compare_exchange_strong(expected, 1)) {
      g_slots[i].folder = folder;
      std::memcpy(g_slots[i].name, name.c_str(), name.size() + 1);
      g_slots[i].state.store(2);
      return i;
    }
  }
  return -1;  // a leftover is removed by the next replacement all the same
}

void release_slot(int* slot) {
  if (*slot >= 0) g_slots[*slot].state.store(0);
  *slot = -1;
}

extern "C" void remove_on_signal(int signal) {
  for (Slot& slot : g_slots) {
    if (slot.state.load() == 2) ::unlinkat(slot.folder, slot.name, 0);
  }
  // The program ends as the signal would have ended it.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

#ifdef BELU_FAULT_INJECTION
// The test build: BELU_FAIL_SYNC=1 makes the sync of a replacement fail as a disk that cannot
// write does; BELU_PAUSE_FILE and BELU_PAUSE_AT make a replacement wait at the point named
// ("replace:made": the temporary file is made; "replace:synced", "replace:aside",
// "replace:published"; "replace:said": the command has said what it did and ends) until the
// test removes the file it makes there.
bool sync_fails() {
  const char* text = std::getenv("BELU_FAIL_SYNC");
  if (text == nullptr || std::strcmp(text, "1") != 0) return false;
  errno = EIO;
  return true;
}

void pause_point(const char* point) {
  const char* file = std::getenv("BELU_PAUSE_FILE");
  const char* at = std::getenv("BELU_PAUSE_AT");
  if (file == nullptr || *file == '\0' || at == nullptr || std::strcmp(at, point) != 0) return;
  const int fd = ::open(file, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::close(fd);
  // A test that never answers ends the wait after two minutes.
  for (int i = 0; i < 12000 && ::access(file, F_OK) == 0; ++i) ::usleep(10000);
}
#else
bool sync_fails() {
  return false;
}
void pause_point(const char*) {}
#endif

// The folder a temporary file is made in, held until the file is gone, so that it is removed
// wherever the folder goes. A folder named by a descriptor this process holds
// ("/proc/self/fd/N", as the engine names its staging folders) is reached through that one,
// which outlives the file; another is opened, for listing and syncing where the user may, else
// only to reach names in it. -1 with errno when it cannot be.
int open_folder(const std::string& folder, bool* own) {
  constexpr std::string_view kDescriptors = "/proc/self/fd/";
  const std::string_view number = std::string_view(folder).substr(
      folder.starts_with(kDescriptors) ? kDescriptors.size() : folder.size());
  if (!number.empty() && number.size() < 10 &&
      std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const int fd = std::atoi(std::string(number).c_str());
    if (::fcntl(fd, F_GETFD) >= 0) {
      *own = false;
      return fd;
    }
  }
  *own = true;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

// The file a path names: a symbolic link is followed to the file it leads to, which need not
// exist yet.
std::string resolve_links(const std::string& target) {
  fs::path path(target);
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) break;
    const fs::path next = fs::read_symlink(path, ec);
    if (ec) break;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path.string();
}

bool is_suffix(std::string_view text) {
  if (text.size() != 6) return false;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The temporary file of a replacement of base is named "." + base + kMark + six letters or
// digits; the mark tells it from a user's file of the same shape (".report.csv.backup").
constexpr char kMark[] = ".zr-";

// Temporary files of earlier replacements of the same file whose writers are gone: nothing
// holds their lock any more. Only names of the form this program gives them. A writer killed
// after it moved what stood beside the earlier file aside (".zr-XXXXXX-journal", with its
// temporary file's letters) and before its rename left the earlier file without it: that is
// put back first, where nothing stands under its name and the earlier file was not written
// since it was moved (a journal played into a file changed since would undo that change), so
// the earlier file reads as before.
void remove_leftovers(int folder_fd, const fs::path& folder, const std::string& base) {
  const std::string prefix = "." + base + kMark;
  std::vector<std::string> members;
  std::error_code ec;
  zr::host::list_folder(folder.string(), [&](const char* member) { members.emplace_back(member); },
                        &ec);
  for (const std::string& name : members) {
    if (name.compare(0, prefix.size(), prefix) != 0 || !is_suffix(name.substr(prefix.size()))) {
      continue;
    }
    const int fd = ::openat(folder_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      const std::string aside = kMark + name.substr(prefix.size()) + "-";
      struct stat earlier {};
      const bool has_earlier =
          ::fstatat(folder_fd, base.c_str(), &earlier, AT_SYMLINK_NOFOLLOW) == 0;
      for (const std::string& member : members) {
        struct stat kept {};
        if (!has_earlier || member.size() == aside.size() ||
            member.compare(0, aside.size(), aside) != 0 ||
            ::fstatat(folder_fd, member.c_str(), &kept, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(kept.st_mode) ||
            std::tie(earlier.st_mtim.tv_sec, earlier.st_mtim.tv_nsec) >
                std::tie(kept.st_ctim.tv_sec, kept.st_ctim.tv_nsec)) {
          continue;
        }
        const std::string back = base + member.substr(aside.size() - 1);
        ::renameat2(folder_fd, member.c_str(), folder_fd, back.c_str(), RENAME_NOREPLACE);
      }
      ::unlinkat(folder_fd, name.c_str(), 0);
    }
    ::close(fd);
  }
}

std::string suffix() {
  static std::atomic<uint64_t> serial{0};
  uint64_t x = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
               static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (serial.fetch_add(1) * 0xBF58476D1CE4E5B9ull);
  x ^= x >> 31;
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  for (int i = 0; i < 6; ++i) {
    out += kDigits[x % 36];
    x /= 36;
  }
  return out;
}

}  // namespace

std::string kind_of_file(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a file";
}

std::string not_a_regular_file(const std::string& target) {
  struct stat st {};
  // Nothing there, or a name that cannot be looked at: the write then says why.
  if (::lstat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::string();
  if (!S_ISLNK(st.st_mode)) return kind_of_file(st.st_mode);
  const std::string final = resolve_links(target);
  if (::lstat(final.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::string();
  return "a symbolic link to '" + final + "', " +
         (S_ISLNK(st.st_mode) ? std::string("a link that goes round in a loop")
                              : kind_of_file(st.st_mode));
}

bool may_replace(const std::string& target, const std::string& shown, const char* what,
                 std::string* error) {
  const std::string kind = not_a_regular_file(target);
  if (kind.empty()) return true;
  *error = std::string("cannot write ") + what + " '" + shown + "': it is " + kind +
           ", not a regular file, and nothing is written over it; give another name";
  return false;
}

bool Replacement_File::create(const std::string& target, const char* what, std::string* error) {
  discard();
  what_ = what;
  shown_ = target;
  final_ = resolve_links(target);
  const fs::path final_path(final_);
  const fs::path folder = final_path.has_parent_path() ? final_path.parent_path() : fs::path(".");
  const std::string base = final_path.filename().string();
  // Renaming over what is not a regular file would destroy it (a device, a FIFO another
  // program reads, a socket), and is never what the user asked for.
  if (!may_replace(target, shown_, what, error)) return false;
  folder_fd_ = open_folder(folder.string(), &own_folder_);
  if (folder_fd_ < 0) return fail("cannot write", errno, error);
  remove_leftovers(folder_fd_, folder, base);
  // A replaced file keeps its mode; a new one gets what the umask leaves of 0666, which open
  // applies.
  struct stat old {};
  const bool replacing = ::stat(final_.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // A stop between the file's making and its claim would leave it to no one: held until it
  // is claimed, the stop then removes it.
  const Ending_Signals_Held claimed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Named before the file is made: from then on nothing allocates until the members hold
    // the names, so memory that runs out never leaves a file that discard() cannot find.
    std::string name = "." + base + kMark + suffix();
    std::string path = (folder / name).string();
    const int fd = ::openat(folder_fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      const int code = errno;
      close_folder();
      return fail("cannot write", code, error);
    }
    pause_point("replace:made");
    // Locked while it is written, so that no other replacement takes it for a leftover. One
    // that did so between the open and the lock has removed it: then take another name.
    struct stat mine {
    }, named{};
    if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &mine) != 0 ||
        ::fstatat(folder_fd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        mine.st_ino != named.st_ino || mine.st_dev != named.st_dev) {
      ::close(fd);
      continue;
    }
    if (replacing && ::fchmod(fd, old.st_mode & 07777) != 0) {
      const int code = errno;
      ::unlinkat(folder_fd_, name.c_str(), 0);
      ::close(fd);
      close_folder();
      return fail("cannot write", code, error);
    }
    fd_ = fd;
    temp_name_ = std::move(name);
    temp_ = std::move(path);
    slot_ = claim_slot(folder_fd_, temp_name_);
    return true;
  }
  close_folder();
  return fail("cannot write", EEXIST, error);
}

bool Replacement_File::write(const char* text, size_t size, std::string* error) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot write", errno, error);
    text += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool Replacement_File::place_where_none(std::string* error, bool* placed) {
  *placed = false;
  if (fd_ < 0) return true;
  struct stat st {};
  if (::lstat(final_.c_str(), &st) == 0) return true;
  if (!publish(error, {}, nullptr, false)) {
    // Taken meanwhile: the file stays for the caller.
    if (fd_ >= 0) {
      error->clear();
      return true;
    }
    return false;
  }
  *placed = true;
  return true;
}

bool Replacement_File::publish(std::string* error, std::span<const std::string_view> beside,
                               Refused_Beside refused, bool over) {
  if (fd_ < 0) return true;
  // What stands under the name now: something put there while the file was written is not
  // renamed over either.
  if (!may_replace(final_, shown_, what_.c_str(), error)) {
    discard();
    return false;
  }
  // Synced before anything under or beside the name changes: a sync that fails, or a stop that
  // comes while it runs, leaves all of that as it was.
  if (sync_fails() || ::fsync(fd_) != 0) {
    const int code = errno;
    discard();
    return fail("cannot write", code, error);
  }
  pause_point("replace:synced");
  // What goes aside and where, named before anything moves: from the first move to the last
  // put back nothing allocates, so memory that runs out leaves nothing moved. The aside names
  // are short, so a long table name still has room for them.
  struct Aside {
    std::string name, aside;
    bool moved = false;
  };
  const std::string base = fs::path(final_).filename().string();
  const std::string tag = temp_name_.substr(temp_name_.size() - 6);
  std::vector<Aside> asides;
  asides.reserve(beside.size());
  for (std::string_view suffix : beside) {
    asides.push_back({base + std::string(suffix), kMark + tag + std::string(suffix)});
  }
  {
    // A stop that comes before the first move gives the replacement up, and the earlier file
    // stays; from that move on, only a failed rename gives it up, and what moved is put back.
    Ending_Signals_Held held;
    if (Ending_Signals_Held::came()) {
      discard();
      *error = "stopped by a signal before " + what_ + " '" + shown_ +
               "' was put in place; nothing under that name changed";
      return false;
    }
    if (!may_replace(final_, shown_, what_.c_str(), error) ||
        (refused != nullptr && refused(final_, error))) {
      discard();
      return false;
    }
    int code = 0;
    const Aside* not_moved = nullptr;
    for (Aside& a : asides) {
      // Looked at first: where nothing stands, nothing is renamed.
      struct stat st {};
      if (::fstatat(folder_fd_, a.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (::renameat(folder_fd_, a.name.c_str(), folder_fd_, a.aside.c_str()) == 0) {
        a.moved = true;
      } else if (errno != ENOENT) {
        code = errno;
        not_moved = &a;
        break;
      }
    }
    pause_point("replace:aside");
    if (code == 0 && !over) {
      // Only where nothing stands: a file there now is another program's to have open.
      if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, final_.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST && asides.empty()) return false;  // the temporary file stays
        code = errno;
      }
    } else if (code == 0 && ::rename(temp_.c_str(), final_.c_str()) != 0) {
      code = errno;
    }
    if (code != 0) {
      const Aside* not_back = nullptr;
      for (auto a = asides.rbegin(); a != asides.rend(); ++a) {
        if (a->moved &&
            ::renameat(folder_fd_, a->aside.c_str(), folder_fd_, a->name.c_str()) != 0) {
          not_back = &*a;
        }
      }
      const fs::path folder = fs::path(final_).parent_path();
      if (not_moved != nullptr) {
        *error = "cannot write " + what_ + " '" + shown_ + "': '" +
                 (folder / not_moved->name).string() + "', beside it, cannot be moved aside: " +
                 std::strerror(code);
      } else {
        fail("cannot write", code, error);
      }
      if (not_back != nullptr) {
        // Kept under the aside name rather than lost; the user can put it back.
        *error += "; '" + (folder / not_back->name).string() + "' could not be put back and is '" +
                  (folder / not_back->aside).string() + "'";
      }
      discard();
      return false;
    }
    Ending_Signals_Held::done();
    release_slot(&slot_);
    ::close(fd_);
    fd_ = -1;
    temp_.clear();
    for (const Aside& a : asides) {
      if (a.moved) ::unlinkat(folder_fd_, a.aside.c_str(), 0);
    }
    ::fsync(folder_fd_);
  }
  pause_point("replace:published");
  close_folder();
  return true;
}

void Replacement_File::discard() {
  if (fd_ >= 0) {
    if (!temp_name_.empty()) ::unlinkat(folder_fd_, temp_name_.c_str(), 0);
    release_slot(&slot_);
    ::close(fd_);
    fd_ = -1;
    temp_.clear();
  }
  close_folder();
}

void Replacement_File::close_folder() {
  if (folder_fd_ >= 0 && own_folder_) ::close(folder_fd_);
  folder_fd_ = -1;
  own_folder_ = false;
}

bool Replacement_File::fail(const char* doing, int code, std::string* error) const {
  *error = std::string(doing) + " " + what_ + " '" + shown_ + "': " + std::strerror(code);
  return false;
}

void remove_temporary_files_on_interrupt() {
  for (int signal : kEndingSignals) {
    struct sigaction current {};
    // A signal the program was started to ignore (a job in the background) stays ignored.
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_on_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

namespace {
// The holds of this thread: how deep, the signals held back before the outermost, and whether
// the step they hold is done.
thread_local int t_depth = 0;
thread_local sigset_t t_unheld;
thread_local bool t_done = false;
// Ending_Signals_Held_Once_Done: how deep, and, once a step is done, the mask to go back to
// and the signals held back before that step.
thread_local int t_once_done_depth = 0;
thread_local bool t_kept = false;
thread_local sigset_t t_kept_saved;
thread_local sigset_t t_kept_unheld;
// Set by a program whose command is all it does: once the command's step is done, the signals
// stay held until the process ends.
std::atomic<bool> g_held_to_exit{false};

// Drops those signals that wait, except the ones held back before (unheld names the others),
// while they are still held, so that none ends the program now that its work is done.
void drop_waiting(const sigset_t& unheld) {
  static const timespec kNoWait{0, 0};
  for (int signal : kEndingSignals) {
    if (sigismember(&unheld, signal)) continue;
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    while (::sigtimedwait(&one, nullptr, &kNoWait) == signal) {
    }
  }
}
}  // namespace

Ending_Signals_Held::Ending_Signals_Held() {
  sigset_t held;
  sigemptyset(&held);
  for (int signal : kEndingSignals) sigaddset(&held, signal);
  pthread_sigmask(SIG_BLOCK, &held, &saved_);
  outermost_ = t_depth++ == 0;
  if (outermost_) {
    t_unheld = saved_;
    t_done = false;
  }
}

Ending_Signals_Held::~Ending_Signals_Held() {
  --t_depth;
  if (outermost_ && t_done && t_once_done_depth > 0 && !t_kept) {
    // Still held until the command has said what it did.
    t_kept = true;
    t_kept_saved = saved_;
    t_kept_unheld = t_unheld;
    t_done = false;
    return;
  }
  // Only a command drops what came while its step was held, its work being done; in the
  // engine a signal takes effect once the hold ends, as it would have without it.
  if (outermost_ && t_done && t_once_done_depth > 0) drop_waiting(t_unheld);
  if (outermost_) t_done = false;
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

bool Ending_Signals_Held::came() {
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  for (int signal : kEndingSignals) {
    if (sigismember(&pending, signal) && !sigismember(&t_unheld, signal)) return true;
  }
  return false;
}

void Ending_Signals_Held::done() {
  t_done = true;
}

Ending_Signals_Held_Once_Done::Ending_Signals_Held_Once_Done() {
  ++t_once_done_depth;
}

Ending_Signals_Held_Once_Done::~Ending_Signals_Held_Once_Done() {
  if (--t_once_done_depth > 0 || !t_kept) return;
  t_kept = false;
  drop_waiting(t_kept_unheld);
  // Between here and the process's end (its return, the flush of what it said) a stop would
  // end with the status of a command stopped before its rename.
  if (!g_held_to_exit.load()) pthread_sigmask(SIG_SETMASK, &t_kept_saved, nullptr);
  pause_point("replace:said");
}

void hold_ending_signals_to_exit() {
  g_held_to_exit.store(true);
}

}  // namespace zr::zredcm
