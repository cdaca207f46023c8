// Table files: one SQLite database "<folder>/<table>.qdxdat" per table, holding one table of that
// name.
#include "table_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zr/host.h>
#include <zr/zrioe.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "table_commit.h"
#include "text_util.h"

namespace zr::zredcm {
namespace {

// Engine SQL reads one table and calls the functions of the accepted forms; nothing else.
int engine_authorizer(void*, int action, const char*, const char* name, const char*, const char*) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
      return SQLITE_OK;
    case SQLITE_FUNCTION: {
      static constexpr std::string_view kAllowed[] = {"count", "sum", "min",  "max",
                                                      "avg",   "abs", "round"};
      std::string n = lower(name ? name : "");
      return std::find(std::begin(kAllowed), std::end(kAllowed), n) != std::end(kAllowed)
                 ? SQLITE_OK
                 : SQLITE_DENY;
    }
    default:
      return SQLITE_DENY;
  }
}

std::string errno_text() {
  return std::strerror(errno);
}

// ---- the table files' VFS ----------------------------------------------------------------------
// The unix VFS, with two differences. Names "/proc/self/fd/N/..." are kept as given: the engine
// reaches a data path's staging folder by its descriptor's name, and the unix VFS would resolve
// that link to the folder's own name, which may be far longer, and lose the descriptor's hold on
// the folder. And SQLite never opens what stands under a table's own names and is not what it
// would make there: opening a FIFO waits for a writer, and SQLite looks under its journal's name
// whenever it starts to read a table.
//
// mxPathname stays the unix VFS's 512: SQLite's pager reads the super-journal name of a hot
// journal, up to mxPathname + 1 bytes, into a buffer of one page, and the smallest page is 512
// bytes; the unix VFS's own buffers for names are as long. A table whose full name is longer is
// reached through its folder's descriptor (Database::open).

constexpr const char* kTableVfsName = "zredcm";
constexpr std::string_view kDescriptorFolders = "/proc/self/fd/";
constexpr int kNameRoom = 512;
constexpr std::string_view kJournalSuffix = "-journal";

sqlite3_vfs* g_unix_vfs = nullptr;
sqlite3_vfs g_table_vfs;

bool is_descriptor_name(std::string_view name) {
  return name.substr(0, kDescriptorFolders.size()) == kDescriptorFolders;
}

// True when something stands under a journal's name that SQLite did not make there: anything but
// a file, links included. SQLite writes a journal through a link, into whatever file it names
// (or creates one where a dangling link points), and then removes the link.
bool is_not_a_journal_file(const char* name) {
  struct stat st {};
  return ::lstat(name, &st) == 0 && !S_ISREG(st.st_mode);
}

// Why an open of the table files' VFS failed, for SQLite to tell with its own words. SQLite asks
// the VFS for the system's error only once a failure has come up to the handle, after other
// calls (an unlock, a look for a journal) have set errno anew; and the unix VFS answers a file
// it cannot open for writing by opening it read-only, whatever the cause, so that a writer is
// told "attempt to write a readonly database" for an input/output error. The unix VFS's own
// opens are seen through its table of system calls.
using Open_Call = int (*)(const char*, int, int);
Open_Call g_unix_open = nullptr;
thread_local int t_open_errno = 0;     // the first open that failed in this xOpen
thread_local int t_failure_errno = 0;  // why the last xOpen on this thread failed, until told

int recording_open(const char* name, int flags, int mode) {
  const int fd = g_unix_open(name, flags, mode);
  // An interrupted open is tried again by the unix VFS: it is no cause.
  if (fd < 0 && errno != EINTR && t_open_errno == 0) t_open_errno = errno;
  return fd;
}

// The failed open's cause, once; else the unix VFS's answer (errno as it is now).
int table_vfs_last_error(sqlite3_vfs*, int size, char* text) {
  if (const int failure = std::exchange(t_failure_errno, 0); failure != 0) return failure;
  return g_unix_vfs->xGetLastError(g_unix_vfs, size, text);
}

int table_vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  if (is_descriptor_name(name)) {
    const size_t length = std::strlen(name);
    if (length >= static_cast<size_t>(size)) return SQLITE_CANTOPEN;
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
  }
  return g_unix_vfs->xFullPathname(g_unix_vfs, name, size, out);
}

// What SQLite is given, empty and read-only, for a super-journal (or a journal one lists) that
// the table files' VFS does not read: another program's (an analyst's "analyst.db" with result
// tables attached, killed in its commit, leaves "/home/ann/analyst.db-mj1A2B3C9D4" named in the
// journals beside them), or what is not a file. SQLite opens a super-journal only once it has
// rolled the table back and removed its journal, to learn whether the journals it lists still
// name it and to remove it when none does: found empty, it lists none, and its removal is told
// done and not made. So a table is rolled back as every SQLite program rolls it back, a journal
// some program made cannot have another file read or removed, and the other program's
// super-journal is left to it, whose own rollback removes it.
thread_local char t_stood_in[kNameRoom + 1] = "";

int empty_close(sqlite3_file*) {
  return SQLITE_OK;
}
int empty_read(sqlite3_file*, void* out, int amount, sqlite3_int64) {
  std::memset(out, 0, static_cast<size_t>(amount));
  return amount > 0 ? SQLITE_IOERR_SHORT_READ : SQLITE_OK;
}
int empty_write(sqlite3_file*, const void*, int, sqlite3_int64) {
  return SQLITE_READONLY;
}
int empty_truncate(sqlite3_file*, sqlite3_int64) {
  return SQLITE_READONLY;
}
int empty_sync(sqlite3_file*, int) {
  return SQLITE_OK;
}
int empty_size(sqlite3_file*, sqlite3_int64* size) {
  *size = 0;
  return SQLITE_OK;
}
int empty_lock(sqlite3_file*, int) {
  return SQLITE_OK;
}
int empty_reserved(sqlite3_file*, int* reserved) {
  *reserved = 0;
  return SQLITE_OK;
}
int empty_control(sqlite3_file*, int, void*) {
  return SQLITE_NOTFOUND;
}
int empty_sector(sqlite3_file*) {
  return 512;
}
int empty_device(sqlite3_file*) {
  return 0;
}
const sqlite3_io_methods kEmptyFile = {
    .iVersion = 1,
    .xClose = empty_close,
    .xRead = empty_read,
    .xWrite = empty_write,
    .xTruncate = empty_truncate,
    .xSync = empty_sync,
    .xFileSize = empty_size,
    .xLock = empty_lock,
    .xUnlock = empty_lock,
    .xCheckReservedLock = empty_reserved,
    .xFileControl = empty_control,
    .xSectorSize = empty_sector,
    .xDeviceCharacteristics = empty_device,
    // Version 1: SQLite calls none of these.
    .xShmMap = nullptr,
    .xShmLock = nullptr,
    .xShmBarrier = nullptr,
    .xShmUnmap = nullptr,
    .xFetch = nullptr,
    .xUnfetch = nullptr,
};

// The checks open nothing, so cannot wait; the unix VFS then opens by name. Database::open has
// told the user of such a journal already; this covers one that appears while the table is
// open, and a table file replaced after it was found (a table file may be a link, as it may be
// elsewhere in the engine).
int table_vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                   int* out_flags) {
  // A hot journal names the super-journal of a commit across table files by its full name,
  // which SQLite reads and, once every journal it lists is rolled back, removes: only a file
  // named as SQLite names one beside a table file is taken for one, so a journal a program
  // made cannot have another file read or removed. The refusals below are no system call's:
  // no system error goes with them.
  // Once it has rolled back a journal that names a super-journal, SQLite opens the journals the
  // super-journal lists, read-only under the same flag, to see whether any still names it: those
  // are taken right after a super-journal of SQLite's name, and never as one. The opening of the
  // next journal to roll back ends that.
  thread_local bool listed_by_super_journal = false;
  t_failure_errno = 0;
  if ((flags & SQLITE_OPEN_MAIN_JOURNAL) != 0) listed_by_super_journal = false;
  const auto listed_journal = [&] {
    const std::string_view text(name != nullptr ? name : "");
    return listed_by_super_journal && (flags & SQLITE_OPEN_READONLY) != 0 &&
           text.size() > kJournalSuffix.size() &&
           text.substr(text.size() - kJournalSuffix.size()) == kJournalSuffix;
  };
  t_stood_in[0] = '\0';
  const bool super_journal = (flags & SQLITE_OPEN_SUPER_JOURNAL) != 0;
  const bool a_file = name != nullptr && !is_not_a_journal_file(name);
  if (super_journal && is_table_super_journal(name) && a_file) {
    listed_by_super_journal = true;
  } else if (super_journal && listed_journal() && a_file) {
    // read as it is
  } else if (super_journal && (flags & SQLITE_OPEN_READONLY) != 0) {
    if (!listed_journal()) {
      listed_by_super_journal = false;
      if (name != nullptr && std::strlen(name) < sizeof t_stood_in) std::strcpy(t_stood_in, name);
    }
    file->pMethods = &kEmptyFile;
    if (out_flags != nullptr) *out_flags = SQLITE_OPEN_READONLY;
    return SQLITE_OK;
  } else if (super_journal) {
    file->pMethods = nullptr;
    errno = 0;
    return SQLITE_CANTOPEN;
  }
  constexpr int kJournals = SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL;
  struct stat st {};
  if (name != nullptr &&
      (((flags & kJournals) != 0 && is_not_a_journal_file(name)) ||
       ((flags & SQLITE_OPEN_MAIN_DB) != 0 && ::stat(name, &st) == 0 && !S_ISREG(st.st_mode)))) {
    file->pMethods = nullptr;
    errno = 0;
    return SQLITE_CANTOPEN;
  }
  t_open_errno = 0;
  int opened = 0;
  const int rc = g_unix_vfs->xOpen(g_unix_vfs, name, file, flags, &opened);
  const int failure = t_open_errno;
  // Read-only where writing was asked and the system refused writing for another reason than
  // a permission or a read-only file system (an input/output error): the open fails with it.
  if (rc == SQLITE_OK && (flags & SQLITE_OPEN_READWRITE) != 0 &&
      (opened & SQLITE_OPEN_READONLY) != 0 && failure != 0 && failure != EACCES &&
      failure != EPERM && failure != EROFS) {
    file->pMethods->xClose(file);
    file->pMethods = nullptr;
    t_failure_errno = failure;
    errno = failure;
    return SQLITE_CANTOPEN;
  }
  if (rc != SQLITE_OK) t_failure_errno = failure;
  if (out_flags != nullptr) *out_flags = opened;
  return rc;
}

// SQLite removes a journal's name it finds beside an empty table file, and a super-journal once
// its commit is over or rolled back; what is not a file there is not its own and stays.
int table_vfs_delete(sqlite3_vfs*, const char* name, int sync_folder) {
  const std::string_view text(name != nullptr ? name : "");
  const auto ends_with = [&](std::string_view suffix) {
    return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
  };
  // A super-journal SQLite was given empty stays, its removal told done: once, right after (a
  // journal of that name that SQLite later rolls back is removed as any other).
  if (name != nullptr && t_stood_in[0] != '\0' && std::strcmp(name, t_stood_in) == 0) {
    t_stood_in[0] = '\0';
    return SQLITE_OK;
  }
  if (!ends_with(kJournalSuffix) && !ends_with("-wal") && !is_table_super_journal(name)) {
    return SQLITE_IOERR_DELETE;
  }
  if (is_not_a_journal_file(name)) return SQLITE_IOERR_DELETE;
  return g_unix_vfs->xDelete(g_unix_vfs, name, sync_folder);
}

// The VFS table files are opened with: registered on first use, NULL (SQLite's default) where
// there is no unix VFS to build it on.
const char* table_vfs() {
  static std::once_flag once;
  static const char* registered = nullptr;
  std::call_once(once, [] {
    sqlite3_vfs* unix_vfs = sqlite3_vfs_find("unix");
    if (unix_vfs == nullptr) return;
    g_unix_vfs = unix_vfs;
    g_table_vfs = *unix_vfs;
    g_table_vfs.pNext = nullptr;
    g_table_vfs.zName = kTableVfsName;
    g_table_vfs.mxPathname = std::min(unix_vfs->mxPathname, kNameRoom);
    g_table_vfs.xOpen = table_vfs_open;
    g_table_vfs.xDelete = table_vfs_delete;
    g_table_vfs.xFullPathname = table_vfs_full_pathname;
    g_table_vfs.xGetLastError = table_vfs_last_error;
    // The unix VFS's open, seen for why it fails (the system call itself, unchanged).
    if (unix_vfs->iVersion >= 3 && unix_vfs->xGetSystemCall != nullptr &&
        (g_unix_open = reinterpret_cast<Open_Call>(unix_vfs->xGetSystemCall(unix_vfs, "open"))) !=
            nullptr &&
        unix_vfs->xSetSystemCall(
            unix_vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(recording_open)) != SQLITE_OK) {
      g_unix_open = nullptr;
    }
    if (sqlite3_vfs_register(&g_table_vfs, 0) == SQLITE_OK) registered = kTableVfsName;
  });
  return registered;
}

// The full name SQLite makes of name, or empty when it would refuse it: the pager takes a table
// only when its journal's full name fits mxPathname.
std::string full_name(const std::string& name) {
  std::string full(static_cast<size_t>(kNameRoom) + 1, '\0');
  const int rc = table_vfs_full_pathname(nullptr, name.c_str(), kNameRoom + 1, full.data());
  full.resize(std::strlen(full.c_str()));
  if ((rc != SQLITE_OK && rc != SQLITE_OK_SYMLINK) ||
      full.size() + kJournalSuffix.size() > static_cast<size_t>(kNameRoom)) {
    return std::string();
  }
  return full;
}

std::string journal_text(const std::string& journal, const std::string& table_file) {
  return "'" + journal + "', named like the journal of table file '" + table_file +
         "', is not a file; rename or remove it";
}

// The same for a table file by its name, when SQLite's journal of it is beside it.
bool refuse_beside_journal(const std::string& table_file, std::string* error) {
  const std::string journal = table_file + std::string(kJournalSuffix);
  if (!is_not_a_journal_file(journal.c_str())) return false;
  *error = journal_text(journal, table_file);
  return true;
}

// What SQLite keeps beside a table file: its journal, and its write-ahead log and the log's
// index. The log goes before its index, as SQLite removes them.
constexpr std::string_view kBesideSuffixes[] = {kJournalSuffix, "-wal", "-shm"};

// A name beside a table file where SQLite would find a journal, a log or an index that is not
// a regular file (a folder, a FIFO, a link): it is not SQLite's, the table cannot go beside it,
// and it is the user's to move.
bool refuse_beside_logs(const std::string& table_file, std::string* error) {
  for (std::string_view suffix : kBesideSuffixes) {
    const std::string name = table_file + std::string(suffix);
    if (!is_not_a_journal_file(name.c_str())) continue;
    const char* what = suffix == kJournalSuffix ? "journal"
                       : suffix == "-wal"       ? "write-ahead log"
                                                : "write-ahead log index";
    *error = "'" + name + "', named like the " + what + " of table file '" + table_file +
             "', is not a file; rename or remove it";
    return true;
  }
  return false;
}

// How long a table file's reader or writer waits for another program's lock (SQLite's busy
// timeout).
constexpr auto kReadWait = std::chrono::seconds(10);

}  // namespace

const char* table_file_vfs() {
  return table_vfs();
}

void restrict_connection(sqlite3* db) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // Quoted names are always identifiers: an unknown column must fail, not compare as text.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
}

int missing_indicator(int code) {
  return code == 0 ? -88 : code == 1 ? -89 : -87 + (code - 2);
}

int missing_code_of_indicator(int indicator) {
  if (indicator == -88) return 0;
  if (indicator == -89) return 1;
  if (indicator >= -87 && indicator <= -62) return indicator + 87 + 2;
  return -1;
}

std::string missing_text(int code) {
  if (code == 1) return "._";
  if (code >= 2 && code <= 27) return std::string(".") + static_cast<char>('A' + code - 2);
  return std::string();
}

int missing_code_of_text(std::string_view text) {
  if (text.size() != 2 || text[0] != '.') return -1;
  if (text[1] == '_') return 1;
  if (text[1] >= 'A' && text[1] <= 'Z') return 2 + (text[1] - 'A');
  return -1;
}

std::string table_path(const std::string& folder, std::string_view table) {
  return folder + "/" + std::string(table) + kTableExtension;
}

std::string find_table_file(const std::string& folder, std::string_view table, std::string* error) {
  // The one lookup of the host's file extension, which the engine's reader and writer use too.
  const std::string file = std::string(table) + kTableExtension;
  std::error_code ec;
  const std::string name = zr::host::find_file_ignoring_case(folder, file, &ec);
  if (ec) {
    *error = "cannot look for table file '" + table_path(folder, table) +
             "': its folder cannot be listed: " + std::strerror(ec.value());
    return std::string();
  }
  error->clear();
  return name.empty() ? std::string() : folder + "/" + name;
}

std::string sqlite_error(sqlite3* db) {
  std::string message = sqlite3_errmsg(db);
  // SQLite's own words for a file it cannot open or read say nothing of why: the system's words
  // go with them ("Permission denied"), and for want of a descriptor they let the engine name
  // the limit.
  const int code = sqlite3_errcode(db) & 0xff;
  const int system = sqlite3_system_errno(db);
  if ((code == SQLITE_CANTOPEN || code == SQLITE_IOERR) && system != 0) {
    message += std::string(": ") + std::strerror(system);
  }
  return message;
}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    folder_fd_ = other.folder_fd_;
    journal_ = std::move(other.journal_);
    journal_shown_ = std::move(other.journal_shown_);
    shown_ = std::move(other.shown_);
    other.db_ = nullptr;
    other.folder_fd_ = -1;
  }
  return *this;
}

#ifdef BELU_FAULT_INJECTION
namespace {

// SQLite's memory in the test build: its own allocator's calls, each counted as one allocation
// of the run, so that a test can fail any of them. A block keeps its size in 8 bytes before it,
// as SQLite's own allocator does where the C library cannot tell a block's size.
void* counted_malloc(int bytes) {
  if (bytes <= 0 || zr::host::allocation_fails()) return nullptr;
  auto* block = static_cast<sqlite3_int64*>(std::malloc(static_cast<size_t>(bytes) + 8));
  if (block == nullptr) return nullptr;
  block[0] = bytes;
  return block + 1;
}

void counted_free(void* block) {
  if (block != nullptr) std::free(static_cast<sqlite3_int64*>(block) - 1);
}

int counted_size(void* block) {
  return block != nullptr ? static_cast<int>(static_cast<sqlite3_int64*>(block)[-1]) : 0;
}

void* counted_realloc(void* block, int bytes) {
  if (bytes <= 0 || zr::host::allocation_fails()) return nullptr;
  auto* start = static_cast<sqlite3_int64*>(block) - 1;
  auto* moved = static_cast<sqlite3_int64*>(std::realloc(start, static_cast<size_t>(bytes) + 8));
  if (moved == nullptr) return nullptr;
  moved[0] = bytes;
  return moved + 1;
}

int counted_roundup(int bytes) {
  return (bytes + 7) & ~7;
}

int counted_init(void*) {
  return SQLITE_OK;
}

void counted_shutdown(void*) {}

}  // namespace
#endif

void configure_sqlite() {
  // Each call is SQLITE_MISUSE when SQLite was already initialised; what it turns off then
  // stays on, which only costs speed.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
#ifdef BELU_FAULT_INJECTION
  static const sqlite3_mem_methods counted = {counted_malloc,   counted_free,    counted_realloc,
                                              counted_size,     counted_roundup, counted_init,
                                              counted_shutdown, nullptr};
  sqlite3_config(SQLITE_CONFIG_MALLOC, &counted);
#endif
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer a freed block waits in quarantine, so every table file opened takes
  // its memory fresh: the lookaside slots and first page-cache block of each connection were a
  // quarter of the pages a run of a small hotel faulted in. Without them SQLite allocates only
  // what it uses, and reads and writes the same.
  sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 0, 0);
  sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
#endif
}

bool Database::open(const std::string& path, bool writable, std::string* error,
                    const std::string& shown) {
  close();
  shown_ = shown.empty() ? path : shown;
  open_code_ = SQLITE_CANTOPEN;
  auto refuse = [&](const std::string& why) {
    *error = "cannot open table file '" + shown_ + "': " + why;
    close();
    return false;
  };
  std::string name = path;
  std::string full = table_vfs() != nullptr ? full_name(path) : path;
  if (full.empty() && is_descriptor_name(path)) {
    return refuse("its name passes the " + std::to_string(kNameRoom) + " bytes SQLite takes");
  }
  if (full.empty()) {
    // Too long a full name for SQLite: the table is reached through its folder's descriptor,
    // and its journal, named by appending to the name, lands beside it through the same one.
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    folder_fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd_ < 0) {
      return refuse("its full name passes the " + std::to_string(kNameRoom) +
                    " bytes SQLite takes, and its folder cannot be opened to reach it by a "
                    "shorter name: " +
                    errno_text());
    }
    name = std::string(kDescriptorFolders) + std::to_string(folder_fd_) + "/" +
           path.substr(slash == std::string::npos ? 0 : slash + 1);
    full = full_name(name);
    if (full.empty()) {
      return refuse("its name passes the " + std::to_string(kNameRoom) + " bytes SQLite takes");
    }
  }
  // SQLite's journal is beside the file the full name names, links resolved; it is told by the
  // name given unless the table file itself is a link, and never by a descriptor.
  journal_ = full + std::string(kJournalSuffix);
  struct stat st {};
  const bool linked = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  journal_shown_ = (linked && folder_fd_ < 0 ? full : path) + std::string(kJournalSuffix);
  if (std::string fault = journal_fault(); !fault.empty()) {
    *error = std::move(fault);
    close();
    return false;
  }
  // The system's SQLite takes a name that begins "file:" for a URI, even unasked: a relative name
  // that does (a folder named so) is given from "./", so that it names the file.
  if (name.starts_with("file:")) name = "./" + name;
  sqlite3* db = nullptr;
  const int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, table_vfs());
  if (rc != SQLITE_OK) {
    const std::string why = db ? sqlite_error(db) : "out of memory";
    if (db == nullptr || (rc & 0xff) == SQLITE_NOMEM) open_code_ = SQLITE_NOMEM;
    sqlite3_close(db);
    return refuse(why);
  }
  db_ = db;
  sqlite3_busy_timeout(
      db_,
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kReadWait).count()));
  sqlite3_extended_result_codes(db_, 0);
  restrict_connection(db_);
  sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
  if (!writable) roll_back_hot_journal(name);
  return true;
}

void Database::roll_back_hot_journal(const std::string& name) {
  // A reader that may not write cannot play back the journal a writer killed in the middle of
  // its commit left (a program's, or this system's own commit of a table); every SQLite program
  // that may write the file would. Where this process may write it, a connection that may is
  // opened for a moment to do so, and the reader reads on.
  if (sqlite3_exec(db_, "PRAGMA schema_version", nullptr, nullptr, nullptr) == SQLITE_OK ||
      sqlite3_extended_errcode(db_) != SQLITE_READONLY_ROLLBACK || ::access(name.c_str(), W_OK) != 0) {
    return;
  }
  sqlite3* writer = nullptr;
  if (sqlite3_open_v2(name.c_str(), &writer, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      table_vfs()) == SQLITE_OK) {
    sqlite3_busy_timeout(
        writer,
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kReadWait).count()));
    sqlite3_exec(writer, "PRAGMA schema_version", nullptr, nullptr, nullptr);
  }
  sqlite3_close(writer);
}

void Database::close() {
  // A connection left with statements lives on until they are finalized and may still roll
  // back through its journal's name: the folder's descriptor must outlive it, as a number
  // closed here could name another folder by then. The callers finalize first.
  const bool lingers = db_ != nullptr && sqlite3_next_stmt(db_, nullptr) != nullptr;
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  if (folder_fd_ >= 0 && !lingers) ::close(folder_fd_);
  folder_fd_ = -1;
}

std::string Database::journal_fault() const {
  if (journal_.empty() || !is_not_a_journal_file(journal_.c_str())) return std::string();
  return journal_text(journal_shown_, shown_);
}

std::string Database::error_text(std::string_view what) const {
  if (const std::string fault = journal_fault(); !fault.empty()) {
    return std::string(what) + ": " + fault;
  }
  return std::string(what) + " on table file '" + shown_ +
         "': " + (db_ ? sqlite_error(db_) : "not open");
}

bool Database::exec(const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  const std::string fault = journal_fault();
  *error = !fault.empty()
               ? fault
               : "table file '" + shown_ + "': " + (message ? message : sqlite_error(db_));
  sqlite3_free(message);
  return false;
}

int prepare_engine_sql(sqlite3* db, const std::string& sql, sqlite3_stmt** statement,
                       std::string* error) {
  const char* tail = nullptr;
  sqlite3_set_authorizer(db, engine_authorizer, nullptr);
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), statement, &tail);
  sqlite3_set_authorizer(db, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    *error = sqlite_error(db);
    return rc;
  }
  while (tail && *tail && std::isspace(static_cast<unsigned char>(*tail))) ++tail;
  if (tail && *tail) {
    sqlite3_finalize(*statement);
    *statement = nullptr;
    *error = "a second statement is not accepted";
    return SQLITE_ERROR;
  }
  return SQLITE_OK;
}

namespace {

// The width between the parentheses of a declared text type ("CHAR( 40 )", "VARCHAR(+40)", a
// second number after a comma ignored): 1 to kMaxTextWidth, else -1. Read as text, never
// through an int: a file may declare any number there.
int declared_width(std::string_view text) {
  size_t i = 0;
  const auto skip_spaces = [&] {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  };
  skip_spaces();
  if (i < text.size() && text[i] == '+') ++i;
  const size_t digits = i;
  int64_t width = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    width = std::min<int64_t>(width * 10 + (text[i] - '0'), int64_t{kMaxTextWidth} + 1);
    ++i;
  }
  if (i == digits) return -1;
  skip_spaces();
  if (i == text.size() || (text[i] != ')' && text[i] != ',')) return -1;
  return width >= 1 && width <= kMaxTextWidth ? static_cast<int>(width) : -1;
}

}  // namespace

ColumnType column_type_of_declared(std::string_view declared, int* width) {
  const std::string d = zr::host::to_upper_ascii(declared);
  *width = 8;
  if (d.find("CHAR") != std::string::npos || d.find("TEXT") != std::string::npos ||
      d.find("CLOB") != std::string::npos) {
    const size_t open = d.find('(');
    *width = open == std::string::npos ? 0 : declared_width(std::string_view(d).substr(open + 1));
    return ColumnType::Char;
  }
  if (d.find("DATETIME") != std::string::npos || d.find("TIMESTAMP") != std::string::npos) {
    return ColumnType::Datetime;
  }
  if (d.find("DATE") != std::string::npos) return ColumnType::Date;
  return ColumnType::Double;
}

bool read_table(Database& db, std::string_view table, std::string* actual_name,
                std::vector<TableColumn>* columns, std::string* error, int* code) {
  // Finalized however the function ends: the strings and the columns below take memory while
  // a read of the file is under way.
  Sqlite_Statement st;
  sqlite3_stmt* prepared = nullptr;
  *code = SQLITE_OK;
  auto failed = [&](std::string_view what) {
    *code = sqlite3_errcode(db.get());
    if (std::string fault = db.journal_fault(); !fault.empty()) {
      *error = std::move(fault);
    } else if (*code == SQLITE_NOMEM) {
      // Memory that ran out says nothing about the file.
      *error = "out of memory while table file '" + db.path() + "' was read: " + std::string(what);
    } else if (*code == SQLITE_BUSY || *code == SQLITE_LOCKED) {
      // Another program's lock, held past the wait, says nothing about the file either.
      *error = "table file '" + db.path() + "' is locked by another program, which held it " +
               "past the " + std::to_string(kReadWait.count()) +
               " seconds a read waits: " + std::string(what) + " (" + sqlite_error(db.get()) + ")";
    } else if (sqlite3_extended_errcode(db.get()) == SQLITE_READONLY_ROLLBACK) {
      *error = "table file '" + db.path() + "' cannot be read: its journal '" + db.journal_name() +
               "' holds a transaction that a program did not finish, and the table is read only "
               "once that is rolled back, which takes a program that may write it (" +
               sqlite_error(db.get()) + ")";
    } else if (*code != SQLITE_NOTADB && *code != SQLITE_CORRUPT && *code != SQLITE_ERROR) {
      // A fault of the system (a file that cannot be opened or read, a disk that is full).
      *error = "cannot read table file '" + db.path() + "': " + std::string(what) + " (" +
               sqlite_error(db.get()) + ")";
    } else {
      *error = "'" + db.path() + "' is not a table file: " + std::string(what) + " (" +
               sqlite_error(db.get()) + ")";
    }
    return false;
  };
  if (sqlite3_prepare_v2(db.get(),
                         "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1 "
                         "COLLATE NOCASE",
                         -1, &prepared, nullptr) != SQLITE_OK) {
    return failed("cannot read its schema");
  }
  st.reset(prepared);
  // A name that could not be copied for lack of memory would be bound as NULL, and the table
  // would read as missing.
  if (sqlite3_bind_text(st.get(), 1, table.data(), static_cast<int>(table.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    return failed("cannot read its schema");
  }
  int rc = sqlite3_step(st.get());
  if (rc == SQLITE_DONE) {
    st.reset();
    *code = SQLITE_ERROR;
    *error = "table file '" + db.path() + "' holds no table named '" + std::string(table) + "'";
    return false;
  }
  if (rc != SQLITE_ROW) return failed("cannot read its schema");
  *actual_name = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
  st.reset();

  // table_info leaves out the generated columns a table's author may declare; they read as
  // any other column. The hidden columns of a virtual table stay out.
  const std::string info = "PRAGMA table_xinfo(" + quote_identifier(*actual_name) + ")";
  if (sqlite3_prepare_v2(db.get(), info.c_str(), -1, &prepared, nullptr) != SQLITE_OK) {
    return failed("cannot read its columns");
  }
  st.reset(prepared);
  columns->clear();
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    if (sqlite3_column_int(st.get(), 6) == 1) continue;
    TableColumn column;
    column.name = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 1));
    const unsigned char* declared = sqlite3_column_text(st.get(), 2);
    column.declared = declared ? reinterpret_cast<const char*>(declared) : "";
    column.type = column_type_of_declared(column.declared, &column.width);
    columns->push_back(column);
  }
  if (rc != SQLITE_DONE) return failed("cannot read its columns");
  st.reset();

  // A text column declared without a width (a table made by another tool) is read as wide as
  // a text column can be, so that no scan of the whole table has to measure it first.
  for (TableColumn& column : *columns) {
    if (column.type != ColumnType::Char) continue;
    if (column.width < 0) {
      *code = SQLITE_ERROR;
      *error = "table file '" + db.path() + "': column '" + column.name + "' is declared " +
               shown_value(column.declared) + ", and a text column is from 1 to " +
               std::to_string(kMaxTextWidth) + " bytes wide";
      return false;
    }
    if (column.width == 0) {
      column.width = kMaxTextWidth;
      column.width_declared = false;
    }
  }
  return true;
}

bool PendingTable::create(const std::string& folder, std::string_view table,
                          const std::vector<ColumnDef>& columns, std::string* error) {
  discard();
  if (!file_.create(table_path(folder, table), "table file", error)) return false;
  // Refused before any row is written: publish() could not put the table beside it.
  if (refuse_beside_journal(final_path(), error)) {
    discard();
    return false;
  }
  table_ = table;
  if (!db_.open(file_.temp_path(), true, error, file_.final_path())) {
    discard();
    return false;
  }
  std::string sql = "CREATE TABLE " + quote_identifier(table) + " (";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) sql += ", ";
    sql += quote_identifier(columns[i].name) + " " + declared_type(columns[i].type);
    if (columns[i].type == ColumnType::Char) {
      sql += '(';
      sql += std::to_string(columns[i].width);
      sql += ')';
    }
  }
  sql += ")";
  // The file is private until publish() renames it, so its writes need no journal on disk
  // and no syncs; publish() syncs the file once before the rename.
  if (!db_.exec("PRAGMA journal_mode=MEMORY", error) ||
      !db_.exec("PRAGMA synchronous=OFF", error) || !db_.exec(sql.c_str(), error)) {
    discard();
    return false;
  }
  return true;
}

bool PendingTable::publish(std::string* error) {
  if (!active()) return true;
  db_.close();
  // A journal left by a writer of a table of that name, now gone, must not be played into the
  // new file: it goes. What is not a file under that name is the user's, and the table cannot
  // go beside it.
  if (refuse_beside_journal(final_path(), error)) {
    discard();
    return false;
  }
  static constexpr std::string_view kJournal[] = {kJournalSuffix};
  if (file_.publish(error, kJournal, refuse_beside_journal, false)) return true;
  if (error->empty()) {
    *error = "table file '" + final_path() +
             "' was made by another program as the table was written; nothing is written over it";
  }
  discard();
  return false;
}

bool PendingTable::put_in_place(std::string* error) {
  if (!active()) return true;
  db_.close();
  const std::string& file = final_path();
  if (refuse_beside_logs(file, error)) {
    discard();
    return false;
  }
  bool placed = false;
  if (!file_.place_where_none(error, &placed)) return false;
  if (placed) return true;
  const std::filesystem::path final(file);
  Commit_Request request;
  request.folder_fd = file_.folder_fd();
  // Named in messages as the user named it: "t.qdxdat", "lib/t.qdxdat".
  request.shown = final.has_parent_path() ? final.parent_path().string() : std::string();
  request.tables.push_back(
      {table_, file_.temp_path(), final.filename().string(), false});
  Commit_Result result;
  bool committed = false;
  {
    // A stop that came before gives the import up; one that comes while the table goes in place
    // waits for the commit or its rollback.
    Ending_Signals_Held signals;
    if (Ending_Signals_Held::came()) {
      discard();
      *error = "stopped by a signal before table file '" + file +
               "' was put in place; nothing under that name changed";
      return false;
    }
    committed = commit_tables(request, &result, error);
    if (committed) Ending_Signals_Held::done();
  }
  discard();
  if (committed) return true;
  if (result.out_of_memory) throw std::bad_alloc();
  if (result.held) {
    *error = "table file '" + file + "' is held by another program: " + result.holder +
             "; it still held it after " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(request.wait).count()) +
             " seconds. Close that program or let it finish, and import again; the earlier table "
             "is as it was";
  }
  return false;
}

void PendingTable::discard() {
  db_.close();
  file_.discard();
}

bool remove_table_files(const std::string& data_path, std::string* error) {
  // The table stays with what stands under its journal's name, which is not the table's.
  if (refuse_beside_journal(data_path, error)) return false;
  if (::unlink(data_path.c_str()) != 0) {
    *error = "cannot remove table file '" + data_path + "': " + errno_text();
    return false;
  }
  ::unlink((data_path + std::string(kJournalSuffix)).c_str());
  std::string stem = data_path.substr(0, data_path.size() - std::strlen(kTableExtension));
  ::unlink((stem + kIndexExtension).c_str());
  return true;
}

}  // namespace zr::zredcm
