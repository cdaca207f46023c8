// Publication of a data path's result set: the staged tables go into the path's table files in
// one transaction of the table services, so every program that has a table file open keeps it
// and reads the new rows at its next read, and a failure, a kill or a power cut leaves the path
// with all its earlier tables or all the new ones.
#include "service/io/publication.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zr/zrlocks.h>
#include <zr/zrts.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "service/io/adapter_params.h"
#include "service/io/output_adapter.h"
#include "service/io/result_set_internal.h"
#include "service/io/test_points.h"

using namespace result_set_detail;

namespace {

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

// The file of the folder a staged table goes into: the one a reader of the table finds, its
// own name first, else another spelling of it (the first in name order), as the table services
// find table files without regard to case; or its own name where none stands. A link there is
// not written through, and what is not a file is no table's; nor can SQLite write a table beside
// a journal, log or log index of its names that is not a file. False with the cause.
bool target_of(int folder_fd, const std::vector<std::string>& entries, const std::string& path,
               const std::string& file, std::string* target, char* error, size_t size) {
  *target = file;
  if (std::find(entries.begin(), entries.end(), file) == entries.end()) {
    const auto other = std::find_if(entries.begin(), entries.end(),
                                    [&](const std::string& e) { return same_name(e, file); });
    if (other != entries.end()) *target = *other;
  }
  struct stat st {};
  if (::fstatat(folder_fd, target->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) {
      say(error, size,
          "its result table '%s/%s' is a symbolic link, which the engine does not write "
          "through: put the table file in its place or remove the link",
          path.c_str(), shown(*target).c_str());
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      say(error, size, "its result table '%s/%s' is not a file", path.c_str(),
          shown(*target).c_str());
      return false;
    }
  }
  for (const char* suffix : kBeside) {
    const std::string name = *target + suffix;
    if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(st.st_mode)) {
      continue;
    }
    const char* what = std::strcmp(suffix, kJournal) == 0 ? "journal"
                       : std::strcmp(suffix, kWal) == 0   ? "write-ahead log"
                                                          : "write-ahead log index";
    say(error, size,
        "'%s/%s', named like the %s of its result table '%s', is not a file: SQLite writes the "
        "table beside none; rename or remove it",
        path.c_str(), shown(name).c_str(), what, shown(*target).c_str());
    return false;
  }
  return true;
}

// The tables of a list, as a message names them: "'a.qdxdat', 'b.qdxdat'".
std::string named(const std::vector<std::string>& files) {
  std::string text;
  for (const std::string& f : files) text += (text.empty() ? "'" : ", '") + shown(f) + "'";
  return text.empty() ? "(none)" : text;
}

// What each table of a commit that failed part way holds (committed: per table, 1 new, 0
// earlier, -1 not known), and why some committed apart from the others.
std::string holdings(const std::vector<std::string>& targets, const std::vector<int32_t>& committed,
                     int32_t apart) {
  std::vector<std::string> now, before, unread;
  for (size_t i = 0; i < targets.size(); ++i) {
    (committed[i] > 0 ? now : committed[i] < 0 ? unread : before).push_back(targets[i]);
  }
  const auto tables = [](const std::vector<std::string>& files) {
    return std::string(files.size() == 1 ? "its table " : "its tables ") + named(files);
  };
  std::string text =
      now.empty() ? "no table took this run's rows" : tables(now) + " took this run's rows";
  if (!before.empty()) {
    text += (unread.empty() ? " and " : ", ") + named(before) +
            (before.size() == 1 ? " keeps" : " keep") + " the earlier run's";
  }
  if (!unread.empty()) {
    text += " and what " + named(unread) + (unread.size() == 1 ? " holds" : " hold") +
            " could not be told after the failure (it could not be read, or another program "
            "wrote it meanwhile)";
  }
  switch (apart) {
    case ZRTS_APART_LOG_TABLE:
      return text + " (a table file in write-ahead log mode commits on its own)";
    case ZRTS_APART_ONE_BY_ONE:
      return text +
             " (the full name of its folder is too long for SQLite to commit its files "
             "together, so each table commits on its own)";
    case ZRTS_APART_NOT_TABLE:
      return text +
             " (a file under a table's name that is no table file is replaced once the "
             "others are committed)";
    default:
      return text;
  }
}

// A publication that holds though a step after SQLite's commit point failed (the sync of the
// folder): told as a warning, in a line that needs no memory, since the path is published
// whatever follows.
void warn_committed(const std::string& path, const char* failed) {
  char line[RESULT_SET_ERROR_SIZE + 512];
  std::snprintf(line, sizeof line,
                "WARNING: data path '%s' took this run's results, but %s. Every table holds "
                "this run's rows; until the system has written the folder out, a crash may yet "
                "return the path whole to its earlier tables.\n",
                path.c_str(), failed);
  Guarded_Block block;
  if (block.run_quiet([&] { base_print("%s", line); })) return;
  // The abort that running out asked of the thread was for the warning alone.
  if (block.frame().code == ZR_EXC_OUT_OF_MEMORY) set_thread_status(0);
  std::fputs(line, stdout);
  std::fflush(stdout);
}

// The publication, once its staged files are known to be the run's: one call of the table
// services. False with the cause.
bool commit(Result_Set* set, const std::vector<std::string>& tables,
            const std::vector<std::string>& targets, const std::vector<bool>& appended,
            const std::string& path, char* error, size_t size, bool* mixed) {
  const std::string staging = "/proc/self/fd/" + std::to_string(set->staging_fd);
  std::vector<std::string> staged;
  for (const std::string& t : tables) staged.push_back(staging + "/" + t + kTableExtension);
  std::vector<ZRTSPublishTable> list;
  for (size_t i = 0; i < tables.size(); ++i) {
    list.push_back({tables[i].c_str(), staged[i].c_str(), targets[i].c_str(), appended[i] ? 1 : 0});
  }
  std::vector<int32_t> committed(tables.size(), 0);
  std::vector<char> text(RESULT_SET_ERROR_SIZE, '\0');
  ZRTSPublication publication{};
  publication.folder = set->folder_fd;
  publication.shown = path.c_str();
  publication.staging = staging.c_str();
  publication.tables = list.data();
  publication.count = static_cast<int32_t>(list.size());
  publication.wait_ms = ZR_TABLE_HOLD_WAIT_SECONDS * 1000;
  publication.committed = committed.data();
  publication.error = text.data();
  publication.error_size = static_cast<int32_t>(text.size());
  const ZRTS* ts = adapter_table_services();
  if (!ZRTS_HAS_(ts, ZRTSPublish)) {
    say(error, size, "the table services cannot put tables in place");
    return false;
  }
  // A stop that comes now waits until the commit is made or rolled back (the publisher holds
  // the stopping signals), then ends the run.
  result_set_signal_point();
  const ZRStatus status = ts->ZRTSPublish(ts, &publication);
  if (status == ZRTS_SUCCESS) return true;
  if (status == ZRTS_SUCCESS_WITH_INFO) {
    warn_committed(path, text.data());
    return true;
  }
  // Some tables took this run's rows: the words name what each holds, whatever failed.
  bool some = false;
  for (const int32_t c : committed) some = some || c != 0;
  if (some) *mixed = true;
  if (publication.held >= 0 && static_cast<size_t>(publication.held) < targets.size()) {
    say(error, size,
        "its result table '%s/%s' is held by another program: %s; it still held it after %d "
        "seconds. Close that program or let it finish, and run again; %s",
        path.c_str(), shown(targets[static_cast<size_t>(publication.held)]).c_str(), text.data(),
        ZR_TABLE_HOLD_WAIT_SECONDS,
        some ? holdings(targets, committed, publication.apart).c_str()
             : "the path keeps its earlier tables");
    return false;
  }
  if (some || publication.partly != 0) {
    say(error, size, "%s; %s", text.data(),
        holdings(targets, committed, publication.apart).c_str());
    return false;
  }
  if (publication.out_of_memory != 0 || status == ZR_E_NOMEM) {
    say(error, size, "memory ran out while its tables went in place");
    return false;
  }
  say(error, size, "%s", text.data());
  return false;
}

}  // namespace

extern "C" {

bool result_set_publish(Result_Set* set, const Output_Adapter_Params* const* empty_tables,
                        int32_t count, char* error, size_t error_size, bool* mixed) {
  *mixed = false;
  if (!set->staged) return true;
  try {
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
    std::vector<std::string> tables;
    std::vector<bool> appended;
    {
      std::lock_guard<std::mutex> hold(g_mutex);
      tables = set->tables;
      for (const std::string& t : tables) appended.push_back(listed(set->appended, t));
    }
    std::vector<std::string> targets(tables.size());
    for (size_t i = 0; i < tables.size(); ++i) {
      // Only the file the run wrote is taken: a staged table gone, or replaced by another file,
      // a link or a pipe, fails the path before anything changes.
      if (!Staged_File(set, tables[i], error, error_size).ok()) return false;
      if (!target_of(set->folder_fd, entries, path, tables[i] + kTableExtension, &targets[i],
                     error, error_size)) {
        return false;
      }
    }
    Guarded_Block guard;
    // The test build's write point before the commit; a product build has none.
    if (!guard.run_quiet([] { result_set_write_point(); })) {
      say(error, error_size, "a write failed");
      return false;
    }
    if (!commit(set, tables, targets, appended, path, error, error_size, mixed)) return false;
  } catch (const std::bad_alloc&) {
    say(error, error_size, "memory ran out while its tables were made ready to go in place");
    return false;
  }
  // The staged files have gone into the table files: what is left of them is the run's own.
  std::lock_guard<std::mutex> hold(g_mutex);
  discard_staged(set);
  return true;
}

}  // extern "C"
