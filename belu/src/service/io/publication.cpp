// Publication of a data path's result set: every staged table goes in place, or none does. A
// refused rename puts back the ones before it, and the earlier tables are kept aside until every
// new one is in place.
#include "service/io/publication.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/log.h"
#include "service/io/output_adapter.h"
#include "service/io/result_set_internal.h"
#include "service/io/signals_deferred.h"
#include "service/io/test_points.h"

using namespace result_set_detail;

namespace {

// One rename of a publication, and how to undo it.
struct Rename {
  int from_fd;
  std::string from;
  int to_fd;
  std::string to;
  // Undone by putting the earlier table back from its aside link, not by moving the new back.
  std::string aside;
  // For what stood beside an earlier table (its journal, its log): that table's file. It is
  // not put back beside a new table that could not be moved away again.
  std::string of;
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
  std::vector<std::string> beside;    // the earlier table's journal, log and log index,
                                      // under any spelling
  std::vector<std::string> others;    // the earlier table under another spelling of its name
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
      say(error, size, "its empty table '%s' could not be written: %s", params.table_name,
          block.failure_line().c_str());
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

// What is left of the earlier tables once every new one is in place: the kept links and
// journals, a file under another spelling of the name, an index. A name is removed only when
// the file system says it is not the table just put in place.
void remove_earlier(const Result_Set* set, const std::vector<Publication>& publications,
                    const std::string& path) {
  for (const Publication& p : publications) {
    remove_quietly(set->staging_fd, p.file + kAside);
    for (const std::string& name : p.beside) remove_quietly(set->staging_fd, name + kAside);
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

// The byte of a write-ahead log's index on which every SQLite connection that has the table
// open holds a read lock (the unix VFS's "dead man switch"), so a look finds a live one.
constexpr off_t kShmDeadManSwitch = 128;

// Whether a program has the earlier table open in write-ahead log mode, as its log index shows;
// false with the cause when the index cannot be looked at. Such a program goes on writing its
// log wherever the log is moved, where no reader looks, and SQLite removes the log's name when
// it closes the table, whatever then stands beside the new one. The index is opened to read a
// lock only: never through a link, never waiting on a pipe.
bool held_by_a_program(int folder_fd, const std::string& shm, bool* held, char* error, size_t size,
                       const std::string& path) {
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
    lock.l_start = kShmDeadManSwitch;
    lock.l_len = 1;
    *held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  }
  ::close(fd);
  return true;
}

}  // namespace

extern "C" {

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
    for (const std::string& name : p.beside) {
      if (!same_name(name, p.file + kShm)) continue;
      bool held = false;
      if (!held_by_a_program(set->folder_fd, name, &held, error, error_size, path)) return false;
      if (held) {
        say(error, error_size,
            "a program has its result table '%s/%s' open in write-ahead log mode, as "
            "'%s/%s' shows: close the program that holds it, and run again",
            path.c_str(), p.file.c_str(), path.c_str(), shown(name).c_str());
        return false;
      }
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
  // Every rename is recorded without allocating once it is made, and each record is made
  // before its rename: memory that runs out while the tables go in place leaves nothing moved
  // that the records miss, so that all of it is put back.
  size_t renames = 0;
  for (const Publication& p : publications) renames += p.beside.size() + 1;
  done.reserve(renames);
  // A stop waits until the path holds the one set or the other, and what is left of the
  // earlier tables is gone.
  Signals_Deferred deferred;
  try {
    for (const Publication& p : publications) {
      Guarded_Block block;
      if (!block.run_quiet([] { result_set_write_point(); })) {
        failure = "a write failed";
        break;
      }
      // The earlier table's journal and log must not be played back into the new file. Each is
      // moved by its name: a link is not followed, a file with other links is not written.
      for (const std::string& name : p.beside) {
        const std::string aside = name + kAside;
        Rename moved{set->folder_fd, name, set->staging_fd, aside, "", p.file};
        if (::renameat(set->folder_fd, name.c_str(), set->staging_fd, aside.c_str()) != 0) {
          const char* what = same_name(name, p.file + kJournal) ? "journal"
                             : same_name(name, p.file + kWal)   ? "write-ahead log"
                                                                : "write-ahead log index";
          failure = std::string("cannot move the ") + what + " '" + path + "/" + shown(name) +
                    "' of the earlier table aside: " + std::strerror(errno);
          break;
        }
        done.push_back(std::move(moved));
      }
      if (!failure.empty()) break;
      Rename placed_new{
          set->staging_fd, p.file, set->folder_fd, p.file, p.replaces ? p.file + kAside : "", ""};
      if (::renameat(set->staging_fd, p.file.c_str(), set->folder_fd, p.file.c_str()) != 0) {
        failure = "the new table '" + path + "/" + p.file +
                  "' could not be put in place: " + std::strerror(errno);
        break;
      }
      done.push_back(std::move(placed_new));
      struct stat placed {};
      if (::fstatat(set->folder_fd, p.file.c_str(), &placed, AT_SYMLINK_NOFOLLOW) != 0 ||
          !p.written.same_file(placed)) {
        failure = "the new table '" + path + "/" + p.file +
                  "' was not the file the run wrote when it went in place";
        break;
      }
      result_set_signal_point();
      result_set_pause_point("renamed");
    }
  } catch (const std::bad_alloc&) {
    failure = "memory ran out while its tables went in place";
  }
  if (!failure.empty()) {
    std::string still_new, kept;
    // The tables that stayed new: what stood beside their earlier files stays aside with them.
    std::vector<std::string> stayed;
    for (auto r = done.rbegin(); r != done.rend(); ++r) {
      if (!r->of.empty() && listed(stayed, r->of)) continue;
      if (undo(*r)) continue;
      *mixed = true;
      if (!same_name(r->to, r->from)) continue;  // a journal or log moved aside
      stayed.push_back(r->to);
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
