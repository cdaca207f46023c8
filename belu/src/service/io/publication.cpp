// Publication of a data path's result set: every staged table goes in place, or none does. A
// refused rename puts back the ones before it, and the earlier tables are kept aside until every
// new one is in place.
#include "service/io/publication.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zr/zrlocks.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "service/io/output_adapter.h"
#include "service/io/result_set_internal.h"
#include "service/io/signals_deferred.h"
#include "service/io/test_points.h"

using namespace result_set_detail;

namespace {

// One rename of a publication, made ready before the first rename is made, and how it is
// undone.
struct Rename {
  int from_fd;
  std::string from;
  int to_fd;
  std::string to;
  // Undone by putting the earlier table back from its aside link, not by moving the new back.
  std::string aside;
  // The publication (table) it is part of.
  size_t table;
  // For what stood beside an earlier table: what it is ("journal", ...), and its name as a
  // message shows it; NULL for a new table going in place.
  const char* beside;
  std::string shown;
};

// A table of the staging folder and what it replaces.
struct Publication {
  std::string file;                   // "<table>.qdxdat"
  Staged_Identity written;            // the staged file the run wrote
  bool replaces = false;              // the folder has a file of that name (in any spelling
                                      // the file system takes for it)
  std::vector<std::string> beside;    // the earlier table's journal, log and log index,
                                      // under any spelling
  std::vector<std::string> others;    // the earlier table under another spelling of its name
  // Made ready before the first rename for what follows the last: the earlier table's link in
  // the staging folder, and the index of each spelling of the table's name.
  std::string aside;
  std::string index;
  std::vector<std::string> other_indexes;
  // The earlier table's write-ahead log index, when one is beside it.
  std::string shm;
  // The earlier table, opened to take it from other programs by their locks (Publishing::take),
  // held until the path is published or has failed.
  int lock_fd = -1;
  bool lock_writable = false;
  // Which of its locks are taken, in the order SQLite's writers take them.
  int locks_taken = 0;
  // This process holds a lock of its own on it (a connection of the table services): the file
  // stays open, as closing any descriptor of a file lets go of every lock the process has on it.
  bool own_lock = false;
  // While putting back: the new table stays, and what stood beside its earlier file stays
  // aside with it.
  bool stays_new = false;
};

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
      if (block.frame().code == ZR_EXC_OUT_OF_MEMORY) {
        // The abort that running out asked of the thread was for this path's table alone.
        set_thread_status(0);
        say(error, size, "memory ran out while its empty table '%s' was written",
            params.table_name);
      } else {
        say(error, size, "its empty table '%s' could not be written: %s", params.table_name,
            block.failure_line().c_str());
      }
      return false;
    }
  }
  return true;
}

// What SQLite keeps beside the table file name, by SQLite's own names for it: the journal, the
// write-ahead log and its index. Anything else, in whatever spelling, is no file of SQLite's.
void beside_names(const std::string& name, std::vector<std::string>* names) {
  for (const char* suffix : kBeside) names->push_back(name + suffix);
}

// What a new table replaces and what is left of the earlier one, as the file system says: the
// folder's file of the table's name is whatever a look-up of that name finds (a folder that
// ignores case finds "BID_PRICE.qdxdat" for "bid_price.qdxdat"), and a listed name is another
// file only when it is not that same file. What goes with the earlier table is what a look-up
// of SQLite's names beside a file of the table finds (the file the run writes, and each
// spelling the folder holds): a folder that ignores case finds "bid_price.qdxdat-WAL" for
// "bid_price.qdxdat-wal", and SQLite does too; one that keeps case finds it for no such name,
// and it is the user's. False with the cause for a link or a non-file.
bool plan_publication(const Result_Set_Look_Up& look_up, const std::vector<std::string>& entries,
                      const std::string& path, Publication* p, struct stat* earlier,
                      bool* has_earlier, char* error, size_t size) {
  struct stat named {};
  p->replaces = look_up(p->file, &named);
  *has_earlier = false;
  std::vector<std::string> beside;
  beside_names(p->file, &beside);
  for (const std::string& entry : entries) {
    if (!same_name(entry, p->file)) continue;
    if (entry != p->file) beside_names(entry, &beside);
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
  std::vector<struct stat> taken;
  for (const std::string& name : beside) {
    struct stat st {};
    if (!look_up(name, &st)) continue;
    // One file found by two spellings (a folder that ignores case) moves once.
    if (std::any_of(taken.begin(), taken.end(), [&](const struct stat& t) {
          return t.st_dev == st.st_dev && t.st_ino == st.st_ino;
        })) {
      continue;
    }
    taken.push_back(st);
    // A journal is moved aside with its table. A log and its index go too, or every reader of
    // the new table would play the earlier table's log into it: a link as the name it is,
    // never followed, and a file with other links only renamed, never written. Anything else
    // of those names (a folder, a pipe) is no file SQLite made, and stays, with the path's
    // earlier table.
    const bool journal = same_name(name, p->file + kJournal);
    if (journal ? !S_ISREG(st.st_mode) : !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      if (journal) {
        say(error, size,
            "'%s/%s', named like the journal of its result table '%s', is not a file: the "
            "engine does not move it; rename or remove it",
            path.c_str(), shown(name).c_str(), p->file.c_str());
      } else {
        say(error, size,
            "'%s/%s', named like the write-ahead log%s of its result table '%s', is not a "
            "file: the engine does not move it; rename or remove it",
            path.c_str(), shown(name).c_str(), same_name(name, p->file + kShm) ? " index" : "",
            p->file.c_str());
      }
      return false;
    }
    p->beside.push_back(name);
  }
  return true;
}

// Whether a program has the earlier table open in write-ahead log mode, as its log index shows
// (every SQLite connection that has the table open holds a read lock on one byte of it), with
// its process in *pid; false with the cause when the index cannot be looked at. Such a program
// goes on writing its log wherever the log is moved, where no reader looks, and SQLite removes
// the log's name when it closes the table, whatever then stands beside the new one. The index is
// opened to read a lock only: never through a link, never waiting on a pipe.
bool held_by_a_program(int folder_fd, const std::string& shm, bool* held, pid_t* pid, char* error,
                       size_t size, const std::string& path) {
  *held = false;
  int fd = ::openat(folder_fd, shm.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A link or nothing: no connection of SQLite opens its index through a link.
    if (errno == ELOOP || errno == ENOENT) return true;
    const std::string what = "'" + path + "/" + shown(shm) + "'";
    if (!out_of_descriptors(&fd, what.c_str(), error, size)) {
      say(error, size, "cannot look at '%s/%s': %s", path.c_str(), shown(shm).c_str(),
          std::strerror(errno));
    }
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = ZR_SHM_DEAD_MAN_SWITCH;
    lock.l_len = 1;
    *held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    *pid = *held ? lock.l_pid : 0;
  }
  ::close(fd);
  return true;
}

// A path's publication in one place: what it sets aside before its first rename, the renames,
// and what follows them. Before the first rename anything may fail, and nothing is moved then.
// What follows a rename (putting back what moved, last first, and the report of why; or, once
// the last rename is made, removing what is left of the earlier tables) uses only what was set
// aside: the renames' records, names made ready, the caller's fixed buffer for the report. It
// needs no memory and throws nothing, so memory that runs out cannot leave a path mixed
// without its report, nor have a published path reported failed.
class Publishing {
 public:
  explicit Publishing(Result_Set* set) : set_(set) {}
  ~Publishing() { let_go(); }
  Publishing(const Publishing&) = delete;
  Publishing& operator=(const Publishing&) = delete;

  // Everything that can fail comes before the first rename: the empty tables, what each new
  // table replaces, its mode, a link that keeps the earlier table until every new one is in
  // place, and the records and names of what follows. False with the cause, nothing moved.
  bool set_aside(const Output_Adapter_Params* const* empty_tables, int32_t count, char* error,
                 size_t size);
  // The renames, in order: each table's journal and log aside, then the table in place. False
  // with the cause when one is refused; what was made is counted in done_. guard: a block made
  // before the first rename (making one may take memory), for the test build's write points.
  bool go_in_place(Guarded_Block& guard, char* failure, size_t size) noexcept;
  // Undoes the renames made, the last first. The report (failure, and when something could not
  // be put back, which tables are new and where each earlier one is kept) goes to error.
  void put_back(const char* failure, char* error, size_t size, bool* mixed) noexcept;
  // Once every new table is in place the path is published, whatever follows: what is left of
  // the earlier tables (their aside links, journals and logs, a file under another spelling of
  // the name, an index) goes as far as it can. A name is removed from the folder only when the
  // file system says it is not the table just put in place. What cannot be removed is told when
  // there is memory to tell it, and stays: an aside link whose table was replaced is then the
  // earlier table's only copy, which the next run keeps as "<table>.qdxdat-earlier".
  void remove_earlier() const noexcept;

 private:
  bool plan(const std::vector<std::string>& entries, const std::string& table, char* error,
            size_t size);
  // The earlier tables, taken from the programs of SQLite's that may be using them as those
  // take a table from each other: by the locks a writer takes as it commits, held until the
  // path is published or has failed, so that no program is in a transaction on a table when
  // it is replaced, and none begins one until the new table is in place (a journal beside it
  // is then no live program's). Waits for a program that holds one to let go, up to the wait
  // zr import gives; false with the cause, naming the table and what holds it, when one does
  // not.
  bool take(char* error, size_t size);
  // One try at p's locks; *hold says what holds it when one is not taken, else is left empty.
  bool try_take(Publication& p, std::string* hold, char* error, size_t size);
  // Lets go of the earlier tables. Needs no memory.
  void let_go() noexcept;
  // Lets go of the locks taken so far, keeping the files open. Needs no memory.
  void unlock() noexcept;
  bool replaced_meanwhile(const Publication& p, char* error, size_t size) const {
    say(error, size,
        "its result table '%s/%s' was replaced by another program while the run made it ready "
        "to go in place; run again",
        path_.c_str(), p.file.c_str());
    return false;
  }
  // A look-up of a name in the data folder, without following a link.
  Result_Set_Look_Up look_up() const {
    return [fd = set_->folder_fd](const std::string& name, struct stat* st) {
      return ::fstatat(fd, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
    };
  }
  // Told after the path is published, when there is memory to tell it; never thrown.
  void warn(const char* what, const std::string& name) const noexcept;

  Result_Set* set_;
  std::string path_;  // as messages show it
  std::vector<Publication> publications_;
  std::vector<Rename> renames_;
  size_t done_ = 0;
};

bool Publishing::set_aside(const Output_Adapter_Params* const* empty_tables, int32_t count,
                           char* error, size_t size) {
  if (!write_empty_tables(empty_tables, count, set_, error, size)) return false;
  if (const char* failure = result_set_failure(set_)) {
    say(error, size, "%s", failure);
    return false;
  }
  path_ = shown(set_->path);
  std::vector<std::string> entries;
  if (!list_folder(set_->folder_fd, &entries)) {
    say(error, size, "cannot list its folder: %s", std::strerror(errno));
    return false;
  }
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> tables;
  {
    std::lock_guard<std::mutex> hold(g_mutex);
    tables = set_->tables;
  }
  publications_.reserve(tables.size());
  for (const std::string& table : tables) {
    if (!plan(entries, table, error, size)) return false;
  }
  if (!take(error, size)) return false;
  // A program that let go while the run waited may have removed its journal, and one that
  // ended may have left one: what stands beside each earlier table is looked at anew, under
  // the locks, which keep it as it is now.
  entries.clear();
  if (!list_folder(set_->folder_fd, &entries)) {
    say(error, size, "cannot list its folder: %s", std::strerror(errno));
    return false;
  }
  std::sort(entries.begin(), entries.end());
  for (Publication& p : publications_) {
    Publication now;
    now.file = p.file;
    struct stat earlier {};
    bool has_earlier = false;
    if (!plan_publication(look_up(), entries, path_, &now, &earlier, &has_earlier, error, size)) {
      return false;
    }
    struct stat locked {};
    if (now.replaces != p.replaces ||
        (p.lock_fd >= 0 && (::fstat(p.lock_fd, &locked) != 0 || locked.st_dev != earlier.st_dev ||
                            locked.st_ino != earlier.st_ino))) {
      return replaced_meanwhile(p, error, size);
    }
    p.beside = std::move(now.beside);
  }
  for (size_t t = 0; t < publications_.size(); ++t) {
    const Publication& p = publications_[t];
    for (const std::string& name : p.beside) {
      const char* what = same_name(name, p.file + kJournal) ? "journal"
                         : same_name(name, p.file + kWal)   ? "write-ahead log"
                                                            : "write-ahead log index";
      renames_.push_back(
          {set_->folder_fd, name, set_->staging_fd, name + kAside, "", t, what, shown(name)});
    }
    renames_.push_back({set_->staging_fd, p.file, set_->folder_fd, p.file,
                        p.replaces ? p.aside : "", t, nullptr, p.file});
  }
  return true;
}

bool Publishing::plan(const std::vector<std::string>& entries, const std::string& table,
                      char* error, size_t size) {
  Publication p;
  p.file = table + kTableExtension;
  // Only the file the run wrote goes in place: a staged table gone, or replaced by another
  // file, a link or a pipe, fails the path before anything of it moves.
  const Staged_File staged(set_, table, error, size);
  if (!staged.ok()) return false;
  p.written = staged.written();
  struct stat earlier {};
  bool has_earlier = false;
  if (!plan_publication(look_up(), entries, path_, &p, &earlier, &has_earlier, error, size)) {
    return false;
  }
  for (const std::string& name : p.beside) {
    if (same_name(name, p.file + kShm)) p.shm = name;
  }
  // A replaced table keeps its owner's mode and group; a new one takes the umask.
  if (has_earlier) {
    if (::fchmod(staged.fd(), earlier.st_mode & 07777) != 0) {
      say(error, size, "cannot give the new table '%s' the mode of '%s/%s': %s", p.file.c_str(),
          path_.c_str(), p.file.c_str(), std::strerror(errno));
      return false;
    }
    (void)::fchown(staged.fd(), static_cast<uid_t>(-1), earlier.st_gid);
  }
  p.aside = p.file + kAside;
  const auto index_of = [](const std::string& file) {
    return file.substr(0, file.size() - std::strlen(kTableExtension)) + kIndexExtension;
  };
  p.index = index_of(p.file);
  for (const std::string& other : p.others) p.other_indexes.push_back(index_of(other));
  if (p.replaces) {
    // Staging kept any earlier table's last copy under another name: this one is stale.
    remove_quietly(set_->staging_fd, p.aside);
    if (::linkat(set_->folder_fd, p.file.c_str(), set_->staging_fd, p.aside.c_str(), 0) != 0) {
      say(error, size,
          "cannot keep the earlier table '%s/%s' aside until the new ones are in place: %s",
          path_.c_str(), p.file.c_str(), std::strerror(errno));
      return false;
    }
  }
  publications_.push_back(std::move(p));
  return true;
}

bool Publishing::take(char* error, size_t size) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(ZR_TABLE_HOLD_WAIT_SECONDS);
  // All the path's tables at once or none: while one is held, the others are not kept from
  // their readers, nor from a program that holds that one and goes on to read another of them.
  for (;;) {
    std::string hold;
    const Publication* held = nullptr;
    for (Publication& p : publications_) {
      if (!p.replaces) continue;
      if (!try_take(p, &hold, error, size)) return false;
      if (!hold.empty()) {
        held = &p;
        break;
      }
    }
    if (held == nullptr) return true;
    if (std::chrono::steady_clock::now() >= deadline) {
      say(error, size,
          "its result table '%s/%s' is held by another program: %s; it still held it after %d "
          "seconds. Close that program or let it finish, and run again; the path keeps its "
          "earlier tables",
          path_.c_str(), held->file.c_str(), hold.c_str(), ZR_TABLE_HOLD_WAIT_SECONDS);
      return false;
    }
    unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Publishing::unlock() noexcept {
  for (Publication& p : publications_) {
    if (p.lock_fd < 0 || p.locks_taken == 0) continue;
    // This descriptor's own locks only: those of the process's connections are not its.
    struct flock lock {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = ZR_TABLE_PENDING_BYTE;
    lock.l_len = ZR_TABLE_LOCK_BYTES;
    ::fcntl(p.lock_fd, F_OFD_SETLK, &lock);
    p.locks_taken = 0;
  }
}

bool Publishing::try_take(Publication& p, std::string* hold, char* error, size_t size) {
  const auto holder_name = [&](pid_t pid) {
    // A lock of this process's own (a connection of the table services) keeps the file open.
    if (pid == ::getpid()) p.own_lock = true;
    return pid > 0 ? "process " + std::to_string(pid) : std::string("a program");
  };
  if (!p.shm.empty()) {
    bool held = false;
    pid_t pid = 0;
    if (!held_by_a_program(set_->folder_fd, p.shm, &held, &pid, error, size, path_)) {
      return false;
    }
    if (held) {
      *hold = holder_name(pid) + " has it open in write-ahead log mode, as '" + path_ + "/" +
              shown(p.shm) + "' shows";
      return true;
    }
  }
  if (p.lock_fd < 0) {
    // For writing where the run may, to take the locks; else only to look at them.
    p.lock_writable = true;
    p.lock_fd =
        ::openat(set_->folder_fd, p.file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (p.lock_fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
      p.lock_writable = false;
      p.lock_fd =
          ::openat(set_->folder_fd, p.file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    const std::string what = "its result table '" + path_ + "/" + p.file + "'";
    if (out_of_descriptors(&p.lock_fd, what.c_str(), error, size)) return false;
    if (p.lock_fd < 0) {
      say(error, size, "cannot look at its result table '%s/%s' for a program that holds it: %s",
          path_.c_str(), p.file.c_str(), std::strerror(errno));
      return false;
    }
    // The file locked must be the earlier table kept aside, under the table's name still.
    struct stat locked {
    }, named{}, aside{};
    if (::fstat(p.lock_fd, &locked) != 0 ||
        ::fstatat(set_->folder_fd, p.file.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstatat(set_->staging_fd, p.aside.c_str(), &aside, AT_SYMLINK_NOFOLLOW) != 0 ||
        locked.st_dev != named.st_dev || locked.st_ino != named.st_ino ||
        locked.st_dev != aside.st_dev || locked.st_ino != aside.st_ino) {
      return replaced_meanwhile(p, error, size);
    }
  }
  // Open file description locks: they meet the locks of SQLite's programs, those of this
  // process's own connections included, and are this descriptor's alone.
  struct Step {
    off_t start, length;
  };
  static constexpr Step kSteps[] = {{ZR_TABLE_RESERVED_BYTE, 1},
                                    {ZR_TABLE_PENDING_BYTE, 1},
                                    {ZR_TABLE_SHARED_FIRST, ZR_TABLE_SHARED_SIZE}};
  bool taken = true;
  for (; p.lock_writable && p.locks_taken < 3; ++p.locks_taken) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kSteps[p.locks_taken].start;
    lock.l_len = kSteps[p.locks_taken].length;
    if (::fcntl(p.lock_fd, F_OFD_SETLK, &lock) == 0) continue;
    if (errno != EAGAIN && errno != EACCES) {
      say(error, size, "cannot lock its result table '%s/%s' to replace it: %s", path_.c_str(),
          p.file.c_str(), std::strerror(errno));
      return false;
    }
    taken = false;
    break;
  }
  // Who holds it, as the locks show; where the run may not write the file, that is all it does.
  struct flock holder {};
  holder.l_type = F_WRLCK;
  holder.l_whence = SEEK_SET;
  holder.l_start = ZR_TABLE_PENDING_BYTE;
  holder.l_len = ZR_TABLE_LOCK_BYTES;
  if (::fcntl(p.lock_fd, F_OFD_GETLK, &holder) != 0) {
    if (taken) return true;
    holder.l_pid = 0;
  } else if (holder.l_type == F_UNLCK) {
    if (taken) return true;
    holder.l_pid = 0;  // let go between the two: tried again
  }
  if (zr_table_writer(p.lock_fd, F_OFD_GETLK, &holder)) {
    struct stat st {};
    const std::string journal = p.file + kJournal;
    *hold = holder_name(holder.l_pid) + " holds a write transaction on it" +
            (::fstatat(set_->folder_fd, journal.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                 ? ", with its journal '" + path_ + "/" + journal + "'"
                 : std::string());
  } else {
    *hold = holder_name(holder.l_pid) + " is reading it";
  }
  return true;
}

void Publishing::let_go() noexcept {
  for (Publication& p : publications_) {
    // Taken whole, the file held no lock of this process's own connections (they meet these),
    // and closing it lets go of none of theirs. A file one of them holds stays open.
    if (p.lock_fd >= 0 && !p.own_lock) ::close(p.lock_fd);
    p.lock_fd = -1;
  }
}

bool Publishing::go_in_place(Guarded_Block& guard, char* failure, size_t size) noexcept {
  for (const Rename& r : renames_) {
    // The test build's write point before each table's renames; a product build has none.
    if ((&r == &renames_.front() || (&r - 1)->table != r.table) &&
        !guard.run_quiet([] { result_set_write_point(); })) {
      say(failure, size, "a write failed");
      return false;
    }
    // The earlier table's journal and log must not be played back into the new file. Each is
    // moved by its name: a link is not followed, a file with other links is not written.
    if (::renameat(r.from_fd, r.from.c_str(), r.to_fd, r.to.c_str()) != 0) {
      if (r.beside != nullptr) {
        say(failure, size, "cannot move the %s '%s/%s' of the earlier table aside: %s", r.beside,
            path_.c_str(), r.shown.c_str(), std::strerror(errno));
      } else {
        say(failure, size, "the new table '%s/%s' could not be put in place: %s", path_.c_str(),
            r.shown.c_str(), std::strerror(errno));
      }
      return false;
    }
    done_ += 1;
    if (r.beside != nullptr) continue;
    struct stat placed {};
    if (::fstatat(set_->folder_fd, r.to.c_str(), &placed, AT_SYMLINK_NOFOLLOW) != 0 ||
        !publications_[r.table].written.same_file(placed)) {
      say(failure, size,
          "the new table '%s/%s' was not the file the run wrote when it went in place",
          path_.c_str(), r.shown.c_str());
      return false;
    }
    result_set_signal_point();
    result_set_pause_point("renamed");
  }
  return true;
}

void Publishing::put_back(const char* failure, char* error, size_t size, bool* mixed) noexcept {
  // The lists of the report, in fixed buffers: the tables that stayed new, and where the
  // earlier tables they replaced are kept.
  char still_new[RESULT_SET_ERROR_SIZE] = "";
  char kept[RESULT_SET_ERROR_SIZE] = "";
  const auto add = [](char* list, std::initializer_list<const char*> pieces) {
    const auto append = [&](const char* piece) {
      const size_t used = std::strlen(list);
      std::snprintf(list + used, RESULT_SET_ERROR_SIZE - used, "%s", piece);
    };
    append(*list == '\0' ? "'" : ", '");
    for (const char* piece : pieces) append(piece);
    append("'");
  };
  *mixed = false;
  for (size_t i = done_; i-- > 0;) {
    const Rename& r = renames_[i];
    Publication& p = publications_[r.table];
    if (r.beside != nullptr && p.stays_new) continue;
    const bool undone = !r.aside.empty()
                            ? ::renameat(r.from_fd, r.aside.c_str(), r.to_fd, r.to.c_str()) == 0
                            : ::renameat(r.to_fd, r.to.c_str(), r.from_fd, r.from.c_str()) == 0;
    if (undone) continue;
    *mixed = true;
    if (r.beside != nullptr) continue;  // a journal or log stays aside
    p.stays_new = true;
    add(still_new, {r.to.c_str()});
    if (r.aside.empty()) continue;
    // The earlier table's only copy is the aside link: kept where no run removes it.
    char as[NAME_MAX + 1];
    if (!keep_earlier(set_->staging_fd, r.aside.c_str(), as, sizeof as)) {
      std::snprintf(as, sizeof as, "%s", r.aside.c_str());
    }
    add(kept, {path_.c_str(), "/", kStagingFolder, "/", as});
  }
  if (*mixed) {
    say(error, size,
        "%s; putting back the earlier tables failed too, so its tables %s are this run's and "
        "the others the earlier run's%s%s",
        failure, *still_new == '\0' ? "(none)" : still_new,
        *kept == '\0' ? "" : "; the earlier tables they replaced are kept as ", kept);
  } else {
    say(error, size, "%s", failure);
  }
}

void Publishing::remove_earlier() const noexcept {
  const int staging = set_->staging_fd;
  const int folder = set_->folder_fd;
  for (const Rename& r : renames_) {
    if (r.beside != nullptr) remove_quietly(staging, r.to);
  }
  for (const Publication& p : publications_) {
    if (p.replaces) remove_quietly(staging, p.aside);
    struct stat placed {};
    const bool in_place = ::fstatat(folder, p.file.c_str(), &placed, AT_SYMLINK_NOFOLLOW) == 0;
    for (size_t k = 0; k < p.others.size(); ++k) {
      struct stat st {};
      if (::fstatat(folder, p.others[k].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!in_place || (st.st_dev == placed.st_dev && st.st_ino == placed.st_ino)) continue;
      if (::unlinkat(folder, p.others[k].c_str(), 0) != 0 && errno != ENOENT) {
        warn("the earlier table file", p.others[k]);
      }
      if (::unlinkat(folder, p.other_indexes[k].c_str(), 0) != 0 && errno != ENOENT) {
        warn("the earlier index", p.other_indexes[k]);
      }
    }
    if (::unlinkat(folder, p.index.c_str(), 0) != 0 && errno != ENOENT) {
      warn("the earlier index", p.index);
    }
  }
}

void Publishing::warn(const char* what, const std::string& name) const noexcept {
  const int code = errno;
  try {
    Guarded_Block block;
    if (!block.run_quiet([&] {
          base_log("WARNING", " could not delete %s '%s/%s': %s\n", what, path_.c_str(),
                   shown(name).c_str(), std::strerror(code));
        }) &&
        block.frame().code == ZR_EXC_OUT_OF_MEMORY) {
      set_thread_status(0);
    }
  } catch (...) {
  }
}

}  // namespace

extern "C" {

bool result_set_publish(Result_Set* set, const Output_Adapter_Params* const* empty_tables,
                        int32_t count, char* error, size_t error_size, bool* mixed) {
  *mixed = false;
  if (!set->staged) return true;
  Publishing publishing(set);
  std::optional<Guarded_Block> guard;
  try {
    if (!publishing.set_aside(empty_tables, count, error, error_size)) return false;
    guard.emplace();
  } catch (const std::bad_alloc&) {
    // Nothing has moved: the earlier tables are in place, and what was staged is discarded.
    say(error, error_size, "memory ran out while its tables were made ready to go in place");
    return false;
  }
  char failure[RESULT_SET_ERROR_SIZE] = "";
  {
    // A stop waits until the path holds the one set or the other, and what is left of the
    // earlier tables is gone.
    Signals_Deferred deferred;
    if (!publishing.go_in_place(*guard, failure, sizeof failure)) {
      publishing.put_back(failure, error, error_size, mixed);
      return false;
    }
    publishing.remove_earlier();
  }
  std::lock_guard<std::mutex> hold(g_mutex);
  set->tables.clear();
  set->written.clear();
  set->staged = false;
  return true;
}

}  // extern "C"

std::vector<std::string> result_set_other_spellings(const std::string& file,
                                                    const std::vector<std::string>& entries,
                                                    const Result_Set_Look_Up& look_up,
                                                    bool* replaces,
                                                    std::vector<std::string>* beside) {
  Publication p;
  p.file = file;
  struct stat earlier {};
  bool has_earlier = false;
  char error[RESULT_SET_ERROR_SIZE];
  (void)plan_publication(look_up, entries, ".", &p, &earlier, &has_earlier, error, sizeof error);
  *replaces = p.replaces;
  if (beside != nullptr) *beside = p.beside;
  return p.others;
}
