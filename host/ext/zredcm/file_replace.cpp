// Files replaced whole: written under a temporary name beside the file they replace and put in its
// place by one rename, so readers see the old file or the whole new one and a failure leaves ...
#include "file_replace.h"

#include <zr/zrioe.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zr/zrioe.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>

namespace zr::zredcm {
namespace {

namespace fs = std::filesystem;

// The temporary files being written, where an interrupt finds them: fixed slots claimed and
// read without locks, since a signal handler may use nothing else. 0 free, 1 being filled,
// 2 holding a path.
constexpr int kSlots = 16;
constexpr size_t kSlotPath = 4096;
struct Slot {
  std::atomic<int> state{0};
  char path[kSlotPath];
};
Slot g_slots[kSlots];

// The signals that end a program and that a terminal, a shell or a pipe sends.
constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM};

int claim_slot(const std::string& path) {
  if (path.size() >= kSlotPath) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (g_slots[i].state.compare_exchange_strong(expected, 1)) {
      std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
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
    if (slot.state.load() == 2) ::unlink(slot.path);
  }
  // The program ends as the signal would have ended it.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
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
// holds their lock any more. Only names of the form this program gives them.
void remove_leftovers(const fs::path& folder, const std::string& base) {
  const std::string prefix = "." + base + kMark;
  std::error_code ec;
  zr::host::list_folder(folder.string(), [&](const char* member) {
    const std::string name = member;
    if (name.compare(0, prefix.size(), prefix) != 0 || !is_suffix(name.substr(prefix.size()))) {
      return;
    }
    const std::string path = (folder / name).string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }, &ec);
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
  remove_leftovers(folder, base);
  // A replaced file keeps its mode; a new one gets what the umask leaves of 0666, which open
  // applies.
  struct stat old {};
  const bool replacing = ::stat(final_.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = (folder / ("." + base + kMark + suffix())).string();
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return fail("cannot write", errno, error);
    // Locked while it is written, so that no other replacement takes it for a leftover. One
    // that did so between the open and the lock has removed it: then take another name.
    struct stat mine {
    }, named{};
    if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &mine) != 0 || ::stat(temp.c_str(), &named) != 0 ||
        mine.st_ino != named.st_ino || mine.st_dev != named.st_dev) {
      ::close(fd);
      continue;
    }
    if (replacing && ::fchmod(fd, old.st_mode & 07777) != 0) {
      const int code = errno;
      ::unlink(temp.c_str());
      ::close(fd);
      return fail("cannot write", code, error);
    }
    fd_ = fd;
    temp_ = temp;
    slot_ = claim_slot(temp_);
    return true;
  }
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

bool Replacement_File::publish(std::string* error) {
  if (fd_ < 0) return true;
  // What stands under the name now: something put there while the file was written is not
  // renamed over either.
  if (!may_replace(final_, shown_, what_.c_str(), error)) {
    discard();
    return false;
  }
  // A stop that comes before the rename gives the replacement up, and the earlier file stays;
  // one that comes during or after it finds the work done.
  Ending_Signals_Held held;
  if (::fsync(fd_) != 0) {
    const int code = errno;
    discard();
    return fail("cannot write", code, error);
  }
  if (Ending_Signals_Held::came()) {
    discard();
    *error = "stopped by a signal before " + what_ + " '" + shown_ +
             "' was put in place; nothing under that name changed";
    return false;
  }
  if (::rename(temp_.c_str(), final_.c_str()) != 0) {
    const int code = errno;
    discard();
    return fail("cannot write", code, error);
  }
  Ending_Signals_Held::done();
  release_slot(&slot_);
  ::close(fd_);
  fd_ = -1;
  temp_.clear();
  const fs::path folder =
      fs::path(final_).has_parent_path() ? fs::path(final_).parent_path() : fs::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

void Replacement_File::discard() {
  if (fd_ < 0) return;
  ::unlink(temp_.c_str());
  release_slot(&slot_);
  ::close(fd_);
  fd_ = -1;
  temp_.clear();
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
  if (outermost_ && t_done) {
    // Dropped while still held, so that none ends the program now that its work is done.
    static const timespec kNoWait{0, 0};
    for (int signal : kEndingSignals) {
      if (sigismember(&t_unheld, signal)) continue;
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, signal);
      while (::sigtimedwait(&one, nullptr, &kNoWait) == signal) {
      }
    }
  }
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

}  // namespace zr::zredcm
