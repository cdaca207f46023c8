// Staged tables put into the table files of a folder through one SQLite transaction.
#include "table_commit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zr/zrlocks.h>

#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <thread>

#include "sql_text.h"
#include "table_store.h"
#include "text_util.h"

namespace zr::zredcm {
namespace {

// SQLite's longest file name (the unix VFS's mxPathname), and the super-journal's name beside
// its main file: "-mj", six hex digits, "9" and two more.
constexpr size_t kNameRoom = 512;
constexpr std::string_view kSuperJournal = "-mjXXXXXX9XX";
constexpr std::string_view kJournal = "-journal";
constexpr std::string_view kShm = "-shm";
// The write lock of a write-ahead log's index (WAL_WRITE_LOCK), which a writer in that mode
// holds for its transaction.
constexpr off_t kShmWriteLock = 120;

std::string system_text(int code) {
  return std::strerror(code);
}

enum class Kind { Missing, Table, Log_Table, Not_Table };

// What stands under a table file's name, looked at without opening it: closing a descriptor of a
// file lets go of every lock this process holds on it, those of its SQLite connections too, so
// only SQLite opens a table file. False with the cause for a link or what is not a file.
bool look_at(int folder_fd, const std::string& file, const std::string& shown, Kind* kind,
             struct stat* st, std::string* error) {
  if (::fstatat(folder_fd, file.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      *kind = Kind::Missing;
      return true;
    }
    *error = "cannot look at table file '" + shown + "': " + system_text(errno);
    return false;
  }
  if (!S_ISREG(st->st_mode)) {
    *error = "table file '" + shown + "' is not a regular file, and nothing is written over it";
    return false;
  }
  // A file of two names is written through both, and a reader of the other name finds no
  // journal of a commit that was cut short: SQLite's files have one name each.
  const auto second_name = [&](const std::string& name, const std::string& named) {
    *error = "'" + named + "' has a second name (a hard link), which SQLite's " + name +
             " would change too: remove the other name, or copy the file, and write again";
    return false;
  };
  if (st->st_nlink > 1) return second_name("commit of the table", shown);
  for (std::string_view suffix : {kJournal, std::string_view("-wal"), kShm}) {
    struct stat beside {};
    const std::string name = file + std::string(suffix);
    if (::fstatat(folder_fd, name.c_str(), &beside, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(beside.st_mode) && beside.st_nlink > 1) {
      return second_name(suffix == kJournal ? "rollback of the table" : "log of the table",
                         shown + std::string(suffix));
    }
  }
  *kind = Kind::Table;
  return true;
}

// The full name of the open folder fd, as every process of this system reaches it, when SQLite
// can record a commit across files by it: the super-journal beside a table file names the
// journals by it, and each journal names the super-journal so. Empty when it cannot (a folder
// removed, or a name too long for SQLite's names).
std::string full_folder_name(int folder_fd, size_t longest_file) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder_fd);
  std::string name(kNameRoom + 1, '\0');
  const ssize_t n = ::readlink(link, name.data(), name.size());
  if (n <= 0 || static_cast<size_t>(n) >= name.size()) return std::string();
  name.resize(static_cast<size_t>(n));
  struct stat named {
  }, held{};
  if (name[0] != '/' || ::stat(name.c_str(), &named) != 0 || ::fstat(folder_fd, &held) != 0 ||
      named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
    return std::string();
  }
  if (name.size() + 1 + longest_file + std::max(kSuperJournal.size(), kJournal.size()) >=
      kNameRoom) {
    return std::string();
  }
  return name;
}

// SQLite's handle of the commit, closed (rolling back what was not committed) however the
// commit ends. Its statements are finalized first, or the handle would outlive its close with
// the locks it holds.
struct Handle_Closer {
  void operator()(sqlite3* db) const {
    while (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr)) sqlite3_finalize(st);
    sqlite3_close_v2(db);
  }
};
using Connection = std::unique_ptr<sqlite3, Handle_Closer>;

// What the commit may spend waiting for other programs' locks, in all and in its current try:
// SQLite's busy handler sleeps while it retries, holding the pending lock of a file it waits to
// write, so that readers that come one after another cannot keep it out. It holds the files it
// has already taken too, so a program that holds a table the commit waits for and then reaches
// for one the commit holds (a report reading several tables in one transaction) waits for the
// commit as the commit waits for it, which no busy handler can end: each try waits a short
// while, and a try that cannot get a lock lets go of all it holds and the commit begins again
// (Commit::commit_set), until the whole wait is spent.
struct Wait_Budget {
  std::chrono::milliseconds left;
  std::chrono::milliseconds try_left{0};
};

int wait_for_lock(void* argument, int count) {
  auto* budget = static_cast<Wait_Budget*>(argument);
  if (budget->left.count() <= 0 || budget->try_left.count() <= 0) return 0;
  static constexpr int kSteps[] = {1, 2, 5, 10, 15, 20, 25};
  const auto step =
      std::min({budget->left, budget->try_left,
                std::chrono::milliseconds(kSteps[std::min<size_t>(count, std::size(kSteps) - 1)])});
  std::this_thread::sleep_for(step);
  budget->left -= step;
  budget->try_left -= step;
  return 1;
}

// Opens the commit's handle on a table file: read-write, never made by SQLite (the commit makes
// what is missing), attaching as many files as SQLite takes. Names given to ATTACH may be URIs
// (read_only_uri); the table files' names are full names or descriptor names, which begin with
// '/' and so are never taken for one.
bool open_connection(const std::string& name, Wait_Budget* budget, Connection* db, int* rc,
                     std::string* error) {
  sqlite3* opened = nullptr;
  *rc = sqlite3_open_v2(name.c_str(), &opened,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI,
                        table_file_vfs());
  db->reset(opened);
  if (*rc != SQLITE_OK) {
    *error = opened != nullptr ? sqlite_error(opened) : std::string("out of memory");
    if (opened == nullptr) *rc = SQLITE_NOMEM;
    return false;
  }
  sqlite3_busy_handler(opened, wait_for_lock, budget);
  sqlite3_extended_result_codes(opened, 0);
  restrict_connection(opened);
  return true;
}

// The name by which a file the commit only reads (a staged file, the gathered one) is attached:
// read-only, so that it takes no part in the transaction. A file in a write transaction is one
// of the files of the commit, which SQLite then records across files in a super-journal, named
// after the handle's main file and written into that file's journal: a main file reached
// through this process's descriptors ("/proc/self/fd/N/t.qdxdat") gives the super-journal a name
// that no other process finds, and a program that meets the hot journal a kill left takes it
// for the journal of a commit that was made, removes it unplayed, and reads a table half
// written. The characters a URI gives a meaning to are escaped.
std::string read_only_uri(const std::string& path) {
  std::string uri = path.starts_with('/') ? "file://" : "file:";
  for (const char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      uri += escaped;
    } else {
      uri += c;
    }
  }
  return uri + "?mode=ro";
}

// Runs one statement to its end, binding text parameters; the rows of a query go to row.
template <typename Row>
int run(sqlite3* db, const std::string& sql, std::initializer_list<std::string_view> texts,
        Row&& row) {
  sqlite3_stmt* prepared = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &prepared, nullptr);
  const Sqlite_Statement st(prepared);
  if (rc != SQLITE_OK) return rc;
  int index = 0;
  for (std::string_view text : texts) {
    rc = sqlite3_bind_text(st.get(), ++index, text.data(), static_cast<int>(text.size()),
                           SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return rc;
  }
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) row(st.get());
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int run(sqlite3* db, const std::string& sql, std::initializer_list<std::string_view> texts = {}) {
  return run(db, sql, texts, [](sqlite3_stmt*) {});
}

std::string text_of(sqlite3_stmt* st, int column) {
  const unsigned char* text = sqlite3_column_text(st, column);
  return text != nullptr ? reinterpret_cast<const char*>(text) : std::string();
}

// The name a schema's file spells a table by (its names are matched without regard to case),
// or empty when it holds none.
int table_named(sqlite3* db, const std::string& schema, const std::string& table,
                std::string* found) {
  found->clear();
  return run(db,
             "SELECT name FROM " + quote_identifier(schema) +
                 ".sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE",
             {table}, [&](sqlite3_stmt* st) {
               if (found->empty()) *found = text_of(st, 0);
             });
}

// The columns of a table, each with its declared type; generated columns are left out, as a
// copy of the rows takes none.
struct Column {
  std::string name, declared;
};

int columns_of(sqlite3* db, const std::string& schema, const std::string& table,
               std::vector<Column>* columns) {
  columns->clear();
  return run(db, "PRAGMA " + quote_identifier(schema) + ".table_xinfo(" + quote_identifier(table) + ")",
             {}, [&](sqlite3_stmt* st) {
               if (sqlite3_column_int(st, 6) != 0) return;
               columns->push_back({text_of(st, 1), text_of(st, 2)});
             });
}

std::string create_sql(const std::string& schema, const std::string& table,
                       const std::vector<Column>& columns) {
  std::string sql = "CREATE TABLE " + quote_identifier(schema) + "." + quote_identifier(table) + " (";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += quote_identifier(columns[i].name);
    if (!columns[i].declared.empty()) sql += " " + columns[i].declared;
  }
  return sql + ")";
}

std::string column_list(const std::vector<Column>& columns) {
  std::string list;
  for (const Column& c : columns) list += (list.empty() ? "" : ", ") + quote_identifier(c.name);
  return list;
}

// One table file of the commit and where its rows come from.
// A file the commit only reads, once and in order, needs few pages cached (SQLite's default is
// 2 MB a file, which a path's staged files would take beside the run's own peak).
std::string source_cache(const std::string& schema) {
  return "PRAGMA " + quote_identifier(schema) + ".cache_size = -64";
}

// What keeps the commit from the rows staged for it: SQLite's words name the file by the
// commit's own name for it.
std::string staged_failure(sqlite3* db) {
  const int system = sqlite3_system_errno(db);
  return std::string("cannot open the rows staged for it: ") +
         (system != 0 ? std::strerror(system) : sqlite3_errstr(sqlite3_errcode(db)));
}

// SQLite attaches to one handle only files of the main file's text encoding, and a table file
// another SQLite tool made in UTF-16 keeps its text so for good: it takes part in no commit with
// the files the engine writes, which are UTF-8. Empty for a UTF-8 file (or one whose encoding
// cannot be read, which the commit then fails on in SQLite's words); else what to say of it.
std::string encoding_failure(const std::string& encoding) {
  if (encoding.empty() || lower(encoding) == "utf-8") return std::string();
  return "it is a database in " + encoding +
         " text encoding, and SQLite writes files together only in one encoding, the UTF-8 of "
         "the table files this system writes: convert it to UTF-8 or remove it, and write again";
}

std::string encoding_of(sqlite3* db, const std::string& schema) {
  std::string encoding;
  run(db, "PRAGMA " + quote_identifier(schema) + ".encoding", {},
      [&](sqlite3_stmt* st) { encoding = text_of(st, 0); });
  return encoding;
}

// The encoding of a file SQLite would not attach, asked of a handle of its own (the unix VFS
// keeps the locks of this process's other handles on it when this one closes).
std::string encoding_of_file(const std::string& name) {
  sqlite3* opened = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &opened, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                                 table_file_vfs());
  const Connection db(opened);
  if (rc != SQLITE_OK) return std::string();
  restrict_connection(opened);
  return encoding_of(opened, "main");
}

// The file change counter of the handle's main file (bytes 24-27 of its header), which every
// commit of a file in rollback mode moves and its rollback puts back; read under a lock the
// handle holds. Allocates nothing.
bool change_counter(sqlite3* db, uint32_t* counter) {
  sqlite3_file* file = nullptr;
  unsigned char bytes[4] = {};
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr ||
      file->pMethods->xRead(file, bytes, sizeof bytes, 24) != SQLITE_OK) {
    return false;
  }
  *counter = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
             uint32_t{bytes[3]};
  return true;
}

// How many tables, indexes and other schema entries the handle's main file holds, under the
// lock of the transaction the handle is in; -1 where it cannot be read. Allocates nothing.
int schema_entries(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  int count = -1;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM main.sqlite_master", -1, &st, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    count = sqlite3_column_int(st, 0);
  }
  sqlite3_finalize(st);
  return count;
}

// Writes the first page of a table file just made, so that it is a database of no table. An
// empty file would do for SQLite, but a journal beside an empty file is removed unread: a commit
// across files killed after it wrote the journals would leave its super-journal, which only the
// rollback of every journal it lists removes, in the folder for good. *counter: its change
// counter then, by which its removal knows that no commit has written it since.
bool start_database(int folder_fd, const std::string& file, const std::string& shown,
                    uint32_t* counter, std::string* error) {
  sqlite3* opened = nullptr;
  const std::string name = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + file;
  int rc = sqlite3_open_v2(name.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                           table_file_vfs());
  Connection db(opened);
  // The file is new and no other program's yet: it needs no journal.
  if (rc == SQLITE_OK && (rc = run(opened, "PRAGMA journal_mode = OFF")) == SQLITE_OK &&
      (rc = run(opened, "PRAGMA user_version = 0")) == SQLITE_OK &&
      (rc = run(opened, "BEGIN")) == SQLITE_OK) {
    if (schema_entries(opened) != 0 || !change_counter(opened, counter)) rc = SQLITE_IOERR;
    if (const int ended = run(opened, "COMMIT"); rc == SQLITE_OK) rc = ended;
  }
  if (rc == SQLITE_OK) return true;
  *error = "cannot make table file '" + shown +
           "': " + (opened != nullptr ? sqlite_error(opened) : std::string("out of memory"));
  return false;
}

// A super-journal beside one of the table files whose journals are all gone: SQLite removes one
// with the rollback of the last journal that names it, so one is left only where a commit across
// files was killed before any journal named it, or a journal was removed unplayed. It is no
// commit's any more (a commit in progress has its journals beside its files before it writes its
// super-journal), and would stay in the folder for good. One still being written, which lists no
// journal yet, is left.
bool is_stale_super_journal(int folder_fd, const char* name) {
  const int fd = ::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // The journals' full names, each ended by a zero.
  char block[4096];
  char journal[PATH_MAX];
  size_t length = 0;
  bool any = false, gone = true;
  ssize_t got = 0;
  while (gone && (got = ::read(fd, block, sizeof block)) > 0) {
    for (ssize_t i = 0; i < got && gone; ++i) {
      if (block[i] != '\0') {
        if (length + 1 >= sizeof journal) gone = false;  // no name SQLite writes
        journal[length++] = block[i];
        continue;
      }
      if (length == 0) continue;
      journal[length] = '\0';
      length = 0;
      any = true;
      struct stat st {};
      if (::lstat(journal, &st) == 0 || errno != ENOENT) gone = false;
    }
  }
  ::close(fd);
  // A name not yet ended is one still being written.
  return got == 0 && length == 0 && any && gone;
}

// Allocates nothing: it runs after the commit, which nothing may fail then.
void remove_stale_super_journals(int folder_fd, const std::vector<Commit_Table>& tables) {
  const int fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  alignas(dirent64) char entries[4096];
  ssize_t got = 0;
  while ((got = ::getdents64(fd, entries, sizeof entries)) > 0) {
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      const std::string_view name(entry->d_name);
      const bool of_a_table = std::any_of(tables.begin(), tables.end(), [&](const Commit_Table& t) {
        return name.size() == t.file.size() + 12 && name.substr(0, t.file.size()) == t.file;
      });
      if (of_a_table && is_table_super_journal(entry->d_name) &&
          is_stale_super_journal(folder_fd, entry->d_name)) {
        ::unlinkat(folder_fd, entry->d_name, 0);
      }
    }
  }
  ::close(fd);
}

struct Target {
  const Commit_Table* table = nullptr;
  size_t index = 0;
  Kind kind = Kind::Missing;
  struct stat seen {};
  bool made = false;
  uint32_t made_counter = 0;  // the change counter of the file made, as it was made
  std::string shown;   // as messages name it
  std::string schema;  // in the commit's handle
  std::string source;  // the schema its staged rows are read from
  int64_t staged_size = 0;
  // What the file showed in the transaction before its rows went in and after: a commit that
  // fails at its end is told by what the file shows afterwards.
  struct Mark {
    int version = -1;  // its schema's version (a replaced table is dropped and made anew)
    int64_t rows = -1;  // for rows added: the last row's id (or the count of rows)
    bool operator==(const Mark&) const = default;
  } before, after;
};

// A failed step of the commit: which SQLite code, and the words for it.
struct Failure {
  int rc = SQLITE_OK;
  std::string text;
  // The COMMIT itself failed, with SQLite's extended code: it may have failed past its commit
  // point, where the files hold the new rows.
  bool at_commit = false;
  int extended = SQLITE_OK;
};

// Replaces or adds to one table's rows inside the commit's transaction.
int put_rows(sqlite3* db, const Target& t, std::string* why) {
  const Commit_Table& table = *t.table;
  std::string staged_name;
  int rc = table_named(db, t.source, table.table, &staged_name);
  if (rc != SQLITE_OK) return rc;
  if (staged_name.empty()) {
    *why = "its staged file holds no table '" + table.table + "'";
    return SQLITE_ERROR;
  }
  std::vector<Column> columns;
  if ((rc = columns_of(db, t.source, staged_name, &columns)) != SQLITE_OK) return rc;
  std::string earlier;
  if ((rc = table_named(db, t.schema, table.table, &earlier)) != SQLITE_OK) return rc;
  const std::string from = quote_identifier(t.source) + "." + quote_identifier(staged_name);
  if (table.append && !earlier.empty()) {
    // Added to the earlier rows by column name: the earlier table's own columns and order stay.
    std::vector<Column> earlier_columns;
    if ((rc = columns_of(db, t.schema, earlier, &earlier_columns)) != SQLITE_OK) return rc;
    std::string lacking;
    for (const Column& c : columns) {
      const bool has = std::any_of(earlier_columns.begin(), earlier_columns.end(),
                                   [&](const Column& e) { return lower(e.name) == lower(c.name); });
      if (!has) lacking += (lacking.empty() ? "" : ", ") + c.name;
    }
    if (!lacking.empty()) {
      *why = "its table '" + earlier + "', to which the rows are added, lacks the columns " + lacking;
      return SQLITE_ERROR;
    }
    const std::string list = column_list(columns);
    return run(db, "INSERT INTO " + quote_identifier(t.schema) + "." + quote_identifier(earlier) +
                       " (" + list + ") SELECT " + list + " FROM " + from);
  }
  if (!earlier.empty() &&
      (rc = run(db, "DROP TABLE " + quote_identifier(t.schema) + "." + quote_identifier(earlier))) !=
          SQLITE_OK) {
    return rc;
  }
  if ((rc = run(db, create_sql(t.schema, table.table, columns))) != SQLITE_OK) return rc;
  // Between tables of one declaration SQLite copies the rows as they are stored.
  return run(db, "INSERT INTO " + quote_identifier(t.schema) + "." + quote_identifier(table.table) +
                     " SELECT * FROM " + from);
}

// Gathers the staged rows of several tables into one file of the staging folder, so that the
// commit attaches one file for them: SQLite attaches only so many to a connection. The file is
// the caller's own until it is gone (a name the caller's clean-up knows: that of a temporary
// file of the first of them).
bool gather(const std::string& staging, const std::vector<Target*>& members, std::string* file,
            Failure* failure) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::string stem =
      staging + "/." + members.front()->table->table + ".qdxdat.zr-";
  for (int attempt = 0; attempt < 100 && file->empty(); ++attempt) {
    std::string name = stem;
    uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 (static_cast<uint64_t>(::getpid()) << 20) ^ static_cast<uint64_t>(attempt);
    for (int i = 0; i < 6; ++i, x /= 36) name += kLetters[x % 36];
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      failure->rc = SQLITE_CANTOPEN;
      failure->text = "cannot make a file in its staging folder: " + system_text(errno);
      return false;
    }
    ::close(fd);
    *file = std::move(name);
  }
  if (file->empty()) {
    failure->rc = SQLITE_CANTOPEN;
    failure->text = "cannot make a file in its staging folder: " + system_text(EEXIST);
    return false;
  }
  sqlite3* opened = nullptr;
  int rc = sqlite3_open_v2(file->c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                           table_file_vfs());
  const Connection db(opened);
  const auto failed = [&](int code) {
    failure->rc = code;
    failure->text = opened != nullptr ? sqlite_error(opened) : std::string("out of memory");
    return false;
  };
  if (rc != SQLITE_OK) return failed(opened == nullptr ? SQLITE_NOMEM : rc);
  sqlite3_extended_result_codes(opened, 0);
  sqlite3_db_config(opened, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(opened, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // The file is private and goes if anything fails: it needs no journal and no syncs.
  if ((rc = run(opened, "PRAGMA journal_mode = OFF")) != SQLITE_OK ||
      (rc = run(opened, "PRAGMA synchronous = OFF")) != SQLITE_OK) {
    return failed(rc);
  }
  for (Target* t : members) {
    std::string staged;
    std::vector<Column> columns;
    if ((rc = run(opened, "ATTACH ?1 AS \"staged\"", {t->table->staged})) != SQLITE_OK ||
        (rc = table_named(opened, "staged", t->table->table, &staged)) != SQLITE_OK) {
      return failed(rc);
    }
    if (staged.empty()) {
      failure->rc = SQLITE_ERROR;
      failure->text = "its staged file holds no table '" + t->table->table + "'";
      return false;
    }
    if ((rc = columns_of(opened, "staged", staged, &columns)) != SQLITE_OK ||
        (rc = run(opened, create_sql("main", t->table->table, columns))) != SQLITE_OK ||
        (rc = run(opened, "INSERT INTO main." + quote_identifier(t->table->table) +
                              " SELECT * FROM \"staged\"." + quote_identifier(staged))) !=
            SQLITE_OK ||
        (rc = run(opened, "DETACH \"staged\"")) != SQLITE_OK) {
      return failed(rc);
    }
    t->source = "gathered";
  }
  return true;
}

// A lock the system's table of locks lists on a file: who holds it (0 for a lock of an open
// file description, which names no process), whether it is a write lock, and its bytes.
struct Lock {
  long pid = 0;
  bool write = false;
  off_t first = 0, last = 0;
};

bool operator==(const Lock& a, const Lock& b) {
  return a.pid == b.pid && a.write == b.write && a.first == b.first && a.last == b.last;
}

// One reading of the locks on the file st is from /proc/locks; false when it cannot be read.
bool read_locks_on(const struct stat& st, std::vector<Lock>* locks) {
  FILE* table = std::fopen("/proc/locks", "re");
  if (table == nullptr) return false;
  char line[256];
  while (std::fgets(line, sizeof line, table) != nullptr) {
    char kind[16], mode[16], access[16], end[32];
    long pid = 0;
    unsigned major_number = 0, minor_number = 0;
    unsigned long inode = 0;
    long long first = 0;
    // "1: POSIX  ADVISORY  WRITE 4242 fe:00:10953081 1073741825 1073741825"; a waiter's line
    // ("1: -> POSIX ...") holds nothing.
    if (std::strstr(line, "->") != nullptr ||
        std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%lu %lld %31s", kind, mode, access, &pid,
                    &major_number, &minor_number, &inode, &first, end) != 9) {
      continue;
    }
    if (major(st.st_dev) != major_number || minor(st.st_dev) != minor_number || st.st_ino != inode) {
      continue;
    }
    Lock lock;
    lock.pid = std::strcmp(kind, "OFDLCK") == 0 ? 0 : pid;
    lock.write = std::strcmp(access, "WRITE") == 0;
    lock.first = static_cast<off_t>(first);
    lock.last = std::strcmp(end, "EOF") == 0 ? std::numeric_limits<off_t>::max()
                                             : static_cast<off_t>(std::atoll(end));
    locks->push_back(lock);
  }
  std::fclose(table);
  return true;
}

// The locks on the file st is, from /proc/locks: read there, not asked of a descriptor, as
// closing a descriptor of a table file would let go of the locks this process's connections hold
// on it. The system gives that table a page at a time, and a line moves when another program
// takes or lets go of a lock in between: a lock held throughout may be missed in one reading. It
// is read until two readings agree, a few times at most.
std::vector<Lock> locks_on(const struct stat& st) {
  std::vector<Lock> last;
  if (!read_locks_on(st, &last)) return last;
  for (int reading = 1; reading < 8; ++reading) {
    std::vector<Lock> now;
    if (!read_locks_on(st, &now) || now == last) break;
    last = std::move(now);
  }
  return last;
}

// The locks other processes hold on the file st is, as a descriptor this process has on it tells
// them: the system answers each question whole and at once, where /proc/locks may miss a line.
// Only a descriptor already open here can be asked (a connection's, while the connection is),
// as closing one opened for it would let go of every lock this process's connections hold on the
// file; this process's own locks are not told. *writer: a write lock on the pending or reserved
// byte, if any; else *reader: any lock on the pending or shared bytes. False when no descriptor
// here could tell.
bool asked_locks(const struct stat& st, bool* has_exclusive, Lock* exclusive, bool* has_writer,
                 Lock* writer, bool* has_reader, Lock* reader) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return false;
  const int own = ::dirfd(fds);
  bool told = false;
  while (const dirent* entry = ::readdir(fds)) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || number == own || number < 0 || number > INT_MAX) {
      continue;
    }
    const int fd = static_cast<int>(number);
    struct stat at {};
    if (::fstat(fd, &at) != 0 || at.st_dev != st.st_dev || at.st_ino != st.st_ino) continue;
    // Which lock conflicts with one of type on len bytes from first: found, and in *lock.
    const auto ask = [fd](short type, off_t first, off_t len, bool* found, Lock* lock) {
      struct flock probe {};
      probe.l_type = type;
      probe.l_whence = SEEK_SET;
      probe.l_start = first;
      probe.l_len = len;
      if (::fcntl(fd, F_GETLK, &probe) != 0) return false;
      *found = probe.l_type != F_UNLCK;
      if (*found) {
        // A lock of an open file description names no process (-1).
        lock->pid = probe.l_pid > 0 ? static_cast<long>(probe.l_pid) : 0;
        lock->write = probe.l_type == F_WRLCK;
        lock->first = probe.l_start;
        lock->last =
            probe.l_len == 0 ? std::numeric_limits<off_t>::max() : probe.l_start + probe.l_len - 1;
      }
      return true;
    };
    *has_writer = *has_reader = false;
    // A read lock conflicts with write locks only.
    if (!ask(F_RDLCK, ZR_TABLE_SHARED_FIRST, ZR_TABLE_SHARED_SIZE, has_exclusive, exclusive) ||
        (!*has_exclusive && !ask(F_RDLCK, ZR_TABLE_PENDING_BYTE, 2, has_writer, writer)) ||
        (!*has_writer &&
         !ask(F_WRLCK, ZR_TABLE_PENDING_BYTE, ZR_TABLE_LOCK_BYTES, has_reader, reader))) {
      continue;
    }
    // The descriptor was still the file's when it was asked: another thread may close its own
    // and open another file under its number meanwhile.
    if (::fstat(fd, &at) == 0 && at.st_dev == st.st_dev && at.st_ino == st.st_ino) {
      told = true;
      break;
    }
  }
  ::closedir(fds);
  return told;
}

// The first lock of locks on any of the bytes from first to last that write (or any, when
// write is false) selects, or NULL; a lock of process skip (0: none) is passed over.
const Lock* lock_on(const std::vector<Lock>& locks, off_t first, off_t last, bool write,
                    long skip) {
  for (const Lock& lock : locks) {
    if (skip != 0 && lock.pid == skip) continue;
    if (lock.first <= last && lock.last >= first && (lock.write || !write)) return &lock;
  }
  return nullptr;
}

std::string who(const Lock& lock) {
  return lock.pid > 0 ? "process " + std::to_string(lock.pid) : std::string("a program");
}

// Who keeps a table file from the commit, as the locks on it (and on its write-ahead log's
// index) show; empty when no program holds one now. The locks of process skip (0: none) are
// passed over: the commit's own, while its handle still holds them.
std::string holder_of(int folder_fd, const Target& t, long skip) {
  const std::string file = t.table->file;
  struct stat st {};
  const std::string shm = file + std::string(kShm);
  if (::fstatat(folder_fd, shm.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
    const std::vector<Lock> locks = locks_on(st);
    if (const Lock* writer = lock_on(locks, kShmWriteLock, kShmWriteLock, true, skip)) {
      return who(*writer) + " holds a write transaction on it in write-ahead log mode, as '" +
             t.shown + std::string(kShm) + "' shows";
    }
    if (const Lock* open =
            lock_on(locks, ZR_SHM_DEAD_MAN_SWITCH, ZR_SHM_DEAD_MAN_SWITCH, false, skip);
        open != nullptr && t.kind == Kind::Log_Table) {
      return who(*open) + " has it open in write-ahead log mode, as '" + t.shown +
             std::string(kShm) + "' shows";
    }
  }
  if (::fstatat(folder_fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::string();
  // A writer holds the reserved byte (after the pending byte), then the pending byte; a reader
  // the shared bytes, and the pending byte for a moment as it begins. Where this process's locks
  // are passed over and a descriptor here has the file open (the commit's handle), that
  // descriptor is asked; else /proc/locks is read.
  Lock asked_exclusive, asked_writer, asked_reader;
  bool has_exclusive = false, has_writer = false, has_reader = false;
  const Lock* exclusive = nullptr;
  const Lock* writer = nullptr;
  const Lock* reader = nullptr;
  std::vector<Lock> locks;
  if (skip == static_cast<long>(::getpid()) &&
      asked_locks(st, &has_exclusive, &asked_exclusive, &has_writer, &asked_writer, &has_reader,
                  &asked_reader)) {
    if (has_exclusive) exclusive = &asked_exclusive;
    if (has_writer) writer = &asked_writer;
    if (has_reader) reader = &asked_reader;
  } else {
    locks = locks_on(st);
    exclusive = lock_on(locks, ZR_TABLE_SHARED_FIRST,
                        ZR_TABLE_SHARED_FIRST + ZR_TABLE_SHARED_SIZE - 1, true, skip);
    writer = lock_on(locks, ZR_TABLE_PENDING_BYTE, ZR_TABLE_RESERVED_BYTE, true, skip);
    if (writer == nullptr) {
      reader = lock_on(locks, ZR_TABLE_PENDING_BYTE,
                       ZR_TABLE_PENDING_BYTE + ZR_TABLE_LOCK_BYTES - 1, false, skip);
    }
  }
  // SQLite's exclusive lock (a write lock on the shared bytes): a writer's as it commits, and
  // kept after its commit by a program in locking_mode=EXCLUSIVE, with no transaction open.
  if (exclusive != nullptr) {
    return who(*exclusive) +
           " holds it exclusively (SQLite's exclusive lock, which a program in "
           "locking_mode=EXCLUSIVE keeps after its commits)";
  }
  if (writer != nullptr) {
    std::string hold = who(*writer) + " holds a write transaction on it";
    if (::fstatat(folder_fd, (file + std::string(kJournal)).c_str(), &st, AT_SYMLINK_NOFOLLOW) ==
        0) {
      hold += ", with its journal '" + t.shown + std::string(kJournal) + "'";
    }
    return hold;
  }
  if (reader != nullptr) return who(*reader) + " is reading it";
  return std::string();
}

// The schema version of a table file in the commit's handle, -1 when it cannot be read.
int schema_version(sqlite3* db, const std::string& schema) {
  int version = -1;
  run(db, "PRAGMA " + quote_identifier(schema) + ".schema_version", {},
      [&](sqlite3_stmt* st) { version = sqlite3_column_int(st, 0); });
  return version;
}

// What shows in a table file whether it took a commit's rows (Target::Mark), read through db's
// schema; a version of -1 when the file cannot be read.
Target::Mark mark_of(sqlite3* db, const std::string& schema, const Commit_Table& table) {
  Target::Mark mark;
  mark.version = schema_version(db, schema);
  std::string name;
  if (!table.append || mark.version < 0 ||
      table_named(db, schema, table.table, &name) != SQLITE_OK || name.empty()) {
    return mark;
  }
  // Rows are added after the last one; a table without row ids is counted.
  const std::string from = " FROM " + quote_identifier(schema) + "." + quote_identifier(name);
  const auto read = [&](sqlite3_stmt* st) { mark.rows = sqlite3_column_int64(st, 0); };
  if (run(db, "SELECT coalesce(max(rowid), 0)" + from, {}, read) != SQLITE_OK &&
      run(db, "SELECT count(*)" + from, {}, read) != SQLITE_OK) {
    mark.version = -1;
  }
  return mark;
}

// Whether the table of t's file, read through db's main schema, shows the rows staged for it as
// its new rows: the whole table, or for rows added those after the mark the commit read before
// adding them. Compared as sets of rows, and the counts. False where it cannot be read (a table
// without row ids, to which rows are added, is taken by its mark).
bool holds_staged_rows(sqlite3* db, const Target& t) {
  const Commit_Table& table = *t.table;
  if (zredcm::run(db, "ATTACH ?1 AS \"staged\"", {read_only_uri(table.staged)}) != SQLITE_OK) {
    return false;
  }
  std::string staged, found;
  std::vector<Column> columns;
  bool same = false;
  if (table_named(db, "staged", table.table, &staged) == SQLITE_OK && !staged.empty() &&
      table_named(db, "main", table.table, &found) == SQLITE_OK && !found.empty() &&
      columns_of(db, "staged", staged, &columns) == SQLITE_OK && !columns.empty()) {
    const std::string list = column_list(columns);
    const std::string now = "SELECT " + list + " FROM main." + quote_identifier(found) +
                            (table.append ? " WHERE rowid > " + std::to_string(t.before.rows) : "");
    const std::string rows = "SELECT " + list + " FROM \"staged\"." + quote_identifier(staged);
    const int rc =
        zredcm::run(db,
                    "SELECT (SELECT count(*) FROM (" + now + ")) = (SELECT count(*) FROM (" + rows +
                        ")) AND NOT EXISTS (" + now + " EXCEPT " + rows + ") AND NOT EXISTS (" +
                        rows + " EXCEPT " + now + ")",
                    {}, [&](sqlite3_stmt* st) { same = sqlite3_column_int(st, 0) == 1; });
    // A table without row ids, to which rows are added, is told by its count of rows alone.
    if (rc != SQLITE_OK && table.append && (rc & 0xff) != SQLITE_NOMEM) same = true;
  }
  zredcm::run(db, "DETACH \"staged\"");
  return same;
}

// Whether a journal with content stands beside t's table file: a rollback left for the next
// program that may write it.
bool journal_left(int folder_fd, const Target& t) {
  struct stat st {};
  const std::string journal = t.table->file + std::string(kJournal);
  return ::fstatat(folder_fd, journal.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode) && st.st_size > 0;
}

class Commit {
 public:
  Commit(const Commit_Request& request, Commit_Result* result)
      : request_(request), result_(result), budget_{request.wait} {}
  ~Commit() {
    // Whatever the outcome, the handle goes before the files made for the commit do.
    db_.reset();
    if (!gathered_.empty()) ::unlink(gathered_.c_str());
    remove_made();
  }

  bool run(std::string* error);

 private:
  bool plan(std::string* error);
  // One transaction for the targets of set, or the failure told: tried again while a try cannot
  // get a lock and the wait is not spent.
  bool commit_set(std::vector<Target*> set, std::string* error);
  // One try of it; false with again_ set when it let go of everything to be tried again.
  bool try_set(std::vector<Target*> set, std::string* error);
  bool let_go_to_try_again(int rc, const std::vector<Target*>& set);
  void count_holders(const std::vector<Target*>& set);
  // Opens the handle on set's first file, attaches the others, and tells each file's kind.
  int open_set(const std::vector<Target*>& set, const Target** failed, std::string* text);
  std::string name_of(const Target& t, bool together) const;
  bool replace_not_tables(std::string* error);
  // The commit failed at t (or at its end): rolled back, and told. considered: the files it may
  // have changed, looked at for what took the commit and for a holder. True when the COMMIT
  // failed past SQLite's commit point, every file holding the new rows (told as a warning).
  bool fail(const Failure& failure, const Target* t, const std::vector<Target*>& considered,
            std::string* error);
  void remove_made();

  const Commit_Request& request_;
  Commit_Result* result_;
  Wait_Budget budget_;
  std::vector<Target> targets_;
  std::string folder_name_;
  std::string gathered_;
  Connection db_;
  bool again_ = false;
  bool lock_first_ = false;
  // How many other processes held each target (by its index) as a try let go.
  std::vector<size_t> holders_;
};

bool Commit::plan(std::string* error) {
  targets_.reserve(request_.tables.size());
  // Told once committed without taking memory: what follows a commit cannot fail it.
  result_->committed.reserve(request_.tables.size());
  size_t longest = 0;
  for (size_t i = 0; i < request_.tables.size(); ++i) {
    const Commit_Table& table = request_.tables[i];
    Target t;
    t.table = &table;
    t.index = i;
    t.shown = request_.shown.empty() ? table.file : request_.shown + "/" + table.file;
    if (!look_at(request_.folder_fd, table.file, t.shown, &t.kind, &t.seen, error)) return false;
    if (t.kind == Kind::Missing) {
      // Made a database without tables, and filled by the commit: until then it reads as a
      // table file that holds no table. One made meanwhile by another program is taken as it is
      // found.
      const int fd = ::openat(request_.folder_fd, table.file.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) {
        *error = "cannot make table file '" + t.shown + "': " + system_text(errno);
        return false;
      }
      if (fd >= 0) {
        ::close(fd);
        // Gone again however its start fails, memory too.
        struct Unmake {
          int folder_fd;
          const char* file;
          bool armed = true;
          ~Unmake() {
            if (armed) ::unlinkat(folder_fd, file, 0);
          }
        } unmake{request_.folder_fd, table.file.c_str()};
        if (!start_database(request_.folder_fd, table.file, t.shown, &t.made_counter, error)) {
          return false;
        }
        unmake.armed = false;
        t.made = ::fstatat(request_.folder_fd, table.file.c_str(), &t.seen, AT_SYMLINK_NOFOLLOW) == 0;
        t.kind = Kind::Table;
      } else if (!look_at(request_.folder_fd, table.file, t.shown, &t.kind, &t.seen, error)) {
        return false;
      } else if (t.kind == Kind::Missing) {
        *error = "table file '" + t.shown + "' came and went as it was made";
        return false;
      }
    }
    struct stat staged {};
    if (::stat(table.staged.c_str(), &staged) == 0) t.staged_size = staged.st_size;
    longest = std::max(longest, table.file.size());
    targets_.push_back(std::move(t));
  }
  folder_name_ = full_folder_name(request_.folder_fd, longest);
  return true;
}

// A file in a commit of several is named by the folder's full name, by which SQLite records the
// commit across them; one on its own through the folder's descriptor.
std::string Commit::name_of(const Target& t, bool together) const {
  return together ? folder_name_ + "/" + t.table->file
                  : "/proc/self/fd/" + std::to_string(request_.folder_fd) + "/" + t.table->file;
}

int Commit::open_set(const std::vector<Target*>& set, const Target** failed, std::string* text) {
  const bool together = set.size() > 1;
  int rc = SQLITE_OK;
  *failed = set.front();
  if (!open_connection(name_of(*set.front(), together), &budget_, &db_, &rc, text)) return rc;
  sqlite3* db = db_.get();
  // Every table file is attached to the handle, and one staged file at least beside them: the
  // most files SQLite attaches to one handle beside its main one (the library's own limit)
  // bounds the tables of one commit.
  if (const int most = sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, -1);
      most < 0 || set.size() > static_cast<size_t>(most)) {
    *failed = nullptr;
    *text = std::to_string(set.size()) +
            " tables are more than SQLite writes in one transaction: it attaches " +
            std::to_string(most) + " files to one connection beside the first";
    return SQLITE_ERROR;
  }
  // Freed pages are not overwritten with zeros where that costs a write of its own: the rows
  // that take their place are written anyway.
  if ((rc = zredcm::run(db, "PRAGMA secure_delete = FAST")) != SQLITE_OK) return rc;
  for (size_t i = 0; i < set.size(); ++i) {
    Target& t = *set[i];
    *failed = &t;
    t.schema = i == 0 ? "main" : "t" + std::to_string(i);
    // Read once (attaching reads it too), which rolls back a journal a writer that is gone
    // left, and tells its kind.
    rc = i == 0 ? zredcm::run(db, "SELECT count(*) FROM main.sqlite_master")
                : zredcm::run(db, "ATTACH ?1 AS " + quote_identifier(t.schema),
                              {name_of(t, together)});
    if ((rc & 0xff) == SQLITE_NOTADB) {
      t.schema.clear();
      t.kind = Kind::Not_Table;
      continue;
    }
    // The main file is asked its encoding; a file of another one is not attached to it.
    std::string encoding;
    if (i == 0 && rc == SQLITE_OK) encoding = encoding_of(db, "main");
    if (i > 0 && (rc & 0xff) == SQLITE_ERROR) encoding = encoding_of_file(name_of(t, together));
    if (std::string why = encoding_failure(encoding); !why.empty()) {
      *text = std::move(why);
      return SQLITE_ERROR;
    }
    // SQLite's words for a file it could not attach (a damaged first page) name it by the name
    // given to ATTACH, the folder's full name: the commit names it as the user does.
    if (rc != SQLITE_OK && i > 0 &&
        std::string(sqlite3_errmsg(db)).find(name_of(t, together)) != std::string::npos) {
      *text = sqlite3_errstr(rc);
      const int system = sqlite3_system_errno(db);
      if (((rc & 0xff) == SQLITE_CANTOPEN || (rc & 0xff) == SQLITE_IOERR) && system != 0) {
        *text += ": " + system_text(system);
      }
    }
    if (rc != SQLITE_OK) return rc;
    std::string mode;
    rc = zredcm::run(db, "PRAGMA " + quote_identifier(t.schema) + ".journal_mode", {},
                     [&](sqlite3_stmt* st) { mode = text_of(st, 0); });
    if (rc != SQLITE_OK) return rc;
    // Synced at each step of the commit, whatever the library's default: a power cut leaves the
    // files as SQLite's journals say.
    rc = zredcm::run(db, "PRAGMA " + quote_identifier(t.schema) + ".synchronous = FULL");
    if (rc != SQLITE_OK) return rc;
    t.kind = lower(mode) == "wal" ? Kind::Log_Table : Kind::Table;
  }
  *failed = nullptr;
  return SQLITE_OK;
}

// The first try's wait; each try after waits half as long again (a reader that keeps a table a
// while is waited for by a later one), and the last takes what is left of the whole wait. Between
// tries the commit pauses a little, a little differently each time, so that a program it let go
// takes the table first, and two commits that keep each other out do not meet again in step.
constexpr std::chrono::milliseconds kFirstTry{100};
constexpr std::chrono::milliseconds kPause{10};

bool Commit::commit_set(std::vector<Target*> set, std::string* error) {
  auto length = kFirstTry;
  lock_first_ = false;
  for (unsigned tries = 0;; ++tries) {
    budget_.try_left = budget_.left - length < kFirstTry ? budget_.left : length;
    // Read anew in each try's transaction: a file that moved from its mark took the rows.
    for (Target* t : set) t->before = t->after = Target::Mark{};
    again_ = false;
    if (try_set(set, error)) return true;
    if (!again_) return false;
    lock_first_ = true;
    // The table files other programs held go first in the next try, the most held first.
    std::stable_sort(set.begin(), set.end(), [&](const Target* a, const Target* b) {
      return holders_[a->index] > holders_[b->index];
    });
    const auto jitter = std::chrono::milliseconds(
        (static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
         (static_cast<uint64_t>(::getpid()) << 7) ^ tries) %
        21);
    const auto pause = std::min(budget_.left, kPause + jitter);
    std::this_thread::sleep_for(pause);
    budget_.left -= pause;
    length = length * 3 / 2;
  }
}

// SQLite locks a commit's files in the order they are attached. A report that reads several
// tables holds those it has read while it reaches for the next; locking first what such reports
// hold (what most hold first: they took it first), the commit waits for them to read the rest
// and end (its pending lock keeps out the reports that begin meanwhile), instead of holding a
// table that one will reach for. Counted while the try still holds what it took, so that a report
// that waits for it is still where it waits.
void Commit::count_holders(const std::vector<Target*>& set) {
  holders_.assign(targets_.size(), 0);
  const long self = static_cast<long>(::getpid());
  for (const Target* t : set) {
    struct stat st {};
    if (::fstatat(request_.folder_fd, t->table->file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    // Each process once: the system's table may list a lock twice as it changes.
    std::vector<long> seen;
    for (const Lock& lock : locks_on(st)) {
      if (lock.pid != self && lock.first <= ZR_TABLE_PENDING_BYTE + ZR_TABLE_LOCK_BYTES - 1 &&
          lock.last >= ZR_TABLE_PENDING_BYTE &&
          (lock.pid == 0 || std::find(seen.begin(), seen.end(), lock.pid) == seen.end())) {
        seen.push_back(lock.pid);
      }
    }
    holders_[t->index] = seen.size();
  }
}

bool Commit::let_go_to_try_again(int rc, const std::vector<Target*>& set) {
  rc &= 0xff;
  if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || budget_.left.count() <= 0 || db_ == nullptr) {
    return false;
  }
  count_holders(set);
  sqlite3* db = db_.get();
  if (sqlite3_get_autocommit(db) == 0 &&
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return false;
  }
  // A file in write-ahead log mode commits on its own: once one has taken the rows, the try is
  // told as it ended (fail), never made again.
  for (const Target* x : set) {
    if (x->kind != Kind::Log_Table || x->before.version < 0 || x->schema.empty()) continue;
    const Target::Mark now = mark_of(db, x->schema, *x->table);
    if (now.version < 0 || !(now == x->before)) return false;
  }
  // Closing the handle lets go of every lock it holds; what was gathered for this try goes with
  // it, as the next try gathers what its files need.
  db_.reset();
  if (!gathered_.empty()) {
    ::unlink(gathered_.c_str());
    gathered_.clear();
  }
  again_ = true;
  return true;
}

bool Commit::try_set(std::vector<Target*> set, std::string* error) {
  Failure failure;
  const Target* at = nullptr;
  const auto sqlite_failed = [&](int rc, const Target* t, std::string text = {}) {
    if (let_go_to_try_again(rc, set)) return false;
    failure.rc = rc;
    if (!text.empty()) failure.text = std::move(text);
    if (failure.text.empty()) {
      failure.text = db_ != nullptr ? sqlite_error(db_.get()) : std::string("out of memory");
    }
    return fail(failure, t, set, error);
  };
  int rc = open_set(set, &at, &failure.text);
  if (rc != SQLITE_OK) return sqlite_failed(rc, at);
  // The handle's main file is a table file in rollback mode where there is one: SQLite records a
  // commit across files beside it. Files in write-ahead log mode come last, as SQLite commits
  // them one by one: one that fails then finds the others not yet committed. A file that is no
  // table takes no part.
  std::vector<Target*> ordered;
  for (Kind kind : {Kind::Table, Kind::Log_Table}) {
    for (Target* t : set) {
      if (t->kind == kind) ordered.push_back(t);
    }
  }
  if (ordered.empty()) {
    db_.reset();
    return true;
  }
  if (ordered != set) {
    db_.reset();
    set = ordered;
    if ((rc = open_set(set, &at, &failure.text)) != SQLITE_OK) return sqlite_failed(rc, at);
  }
  sqlite3* db = db_.get();
  // Staged files beyond what SQLite attaches are gathered into one, the smallest: the table
  // files but the main one, the staged files attached directly and the gathered one fill the
  // library's limit (open_set has made sure it takes every table file and one more).
  const size_t targets = set.size();
  std::vector<Target*> by_size(set);
  std::stable_sort(by_size.begin(), by_size.end(), [](const Target* a, const Target* b) {
    return a->staged_size > b->staged_size;
  });
  const size_t most = static_cast<size_t>(sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, -1));
  size_t direct = targets;
  if ((targets - 1) + targets > most) direct = most - targets;
  if (direct < targets) {
    const std::vector<Target*> members(by_size.begin() + static_cast<std::ptrdiff_t>(direct),
                                       by_size.end());
    if (request_.staging.empty()) {
      failure.rc = SQLITE_ERROR;
      failure.text = "too many tables for one commit";
      return fail(failure, nullptr, set, error);
    }
    if (!gather(request_.staging, members, &gathered_, &failure)) {
      return fail(failure, nullptr, set, error);
    }
    if ((rc = zredcm::run(db, "ATTACH ?1 AS \"gathered\"", {read_only_uri(gathered_)})) !=
            SQLITE_OK ||
        (rc = zredcm::run(db, source_cache("gathered"))) != SQLITE_OK) {
      return sqlite_failed(rc, nullptr, staged_failure(db));
    }
  }
  for (size_t i = 0; i < direct; ++i) {
    Target& t = *by_size[i];
    t.source = "s" + std::to_string(i);
    if ((rc = zredcm::run(db, "ATTACH ?1 AS " + quote_identifier(t.source),
                          {read_only_uri(t.table->staged)})) != SQLITE_OK ||
        (rc = zredcm::run(db, source_cache(t.source))) != SQLITE_OK) {
      return sqlite_failed(rc, &t, staged_failure(db));
    }
  }
  // Each file attached is the one looked at: the folder the caller opened, under the names
  // looked at. A folder moved or a file put in a table's place meanwhile fails the commit.
  for (Target* t : set) {
    struct stat named {}, now{};
    if (::fstatat(request_.folder_fd, t->table->file.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::stat(name_of(*t, targets > 1).c_str(), &named) != 0 || now.st_dev != t->seen.st_dev ||
        now.st_ino != t->seen.st_ino || named.st_dev != now.st_dev || named.st_ino != now.st_ino) {
      failure.rc = SQLITE_ERROR;
      failure.text = "another file took its place as the commit began";
      return fail(failure, t, set, error);
    }
  }
  // A try after one that could not get its locks takes them all as it begins, in the order of
  // set; else a table whose rows overflow SQLite's page cache as they are copied is locked whole
  // then, ahead of the tables before it.
  if ((rc = zredcm::run(db, lock_first_ ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE")) != SQLITE_OK) {
    return sqlite_failed(rc, nullptr);
  }
  for (Target* t : set) {
    t->before = mark_of(db, t->schema, *t->table);
    std::string why;
    if ((rc = put_rows(db, *t, &why)) != SQLITE_OK) {
      failure.text = why;
      return sqlite_failed(rc, t);
    }
    t->after = mark_of(db, t->schema, *t->table);
  }
  if ((rc = zredcm::run(db, "COMMIT")) != SQLITE_OK) {
    // Past SQLite's commit point (the super-journal gone) a failed step leaves every file
    // committed: fail() reads what the files hold.
    failure.at_commit = true;
    failure.extended = sqlite3_extended_errcode(db);
    if (!sqlite_failed(rc, nullptr)) return false;
  } else {
    for (const Target* t : set) result_->committed.push_back(t->index);
  }
  db_.reset();
  if (!gathered_.empty()) {
    ::unlink(gathered_.c_str());
    gathered_.clear();
  }
  return true;
}

bool Commit::fail(const Failure& failure, const Target* t, const std::vector<Target*>& considered,
                  std::string* error) {
  const int rc = failure.rc & 0xff;
  const bool busy = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
  if (busy && db_ != nullptr) {
    // Looked at while the handle still holds what it took: a holder that waits in turn for a
    // table the commit holds (a report reading one table of the path, then another) lets go as
    // soon as the commit does. The handle's own locks are this process's, passed over here.
    for (const Target* x : considered) {
      std::string hold = holder_of(request_.folder_fd, *x, static_cast<long>(::getpid()));
      if (hold.empty()) continue;
      result_->held_table = x->index;
      result_->holder = std::move(hold);
      break;
    }
  }
  if (db_ != nullptr) {
    sqlite3* db = db_.get();
    if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    // The handle goes before anything else is looked at: its locks are let go with it.
    db_.reset();
  }
  // A COMMIT that failed may have committed every file (a step after SQLite's commit point
  // failed) or some (a file in write-ahead log mode commits on its own): what each file holds,
  // read afresh as the next program that may write it reads it (rolling back a journal its
  // commit left), decides.
  if (failure.at_commit) {
    // A table the commit left as it found it (rows added: none) reads the same either way: it
    // goes as the others go.
    std::vector<size_t> took, same, unknown;
    bool kept = false, log_took = false;
    // Within a wait of its own, as one try: a program that locks a file for a moment (a writer's
    // commit, a reader as it begins) is waited for.
    Wait_Budget wait{request_.wait, request_.wait};
    for (const Target* x : considered) {
      if (x->schema.empty()) continue;
      Connection fresh;
      int code = SQLITE_OK;
      std::string text;
      Target::Mark now;
      if (x->before.version >= 0 && x->after.version >= 0 &&
          open_connection(name_of(*x, false), &wait, &fresh, &code, &text)) {
        now = mark_of(fresh.get(), "main", *x->table);
        // A mark moved as this commit moved it may be another program's, which wrote the file
        // once the commit had let go of it (another run's commit of the same path, waiting for
        // it): the rows it shows are this commit's only where they are the staged rows.
        if (now.version >= 0 && now == x->after && !(x->after == x->before) &&
            !holds_staged_rows(fresh.get(), *x)) {
          now = Target::Mark{-2, -2};
        }
      }
      fresh.reset();
      if (now.version >= 0 && now == x->after && x->after == x->before) {
        same.push_back(x->index);
      } else if (now.version >= 0 && now == x->after) {
        took.push_back(x->index);
        log_took = log_took || x->kind == Kind::Log_Table;
      } else if (now.version >= 0 && now == x->before) {
        kept = true;
      } else if (now.version < 0 && journal_left(request_.folder_fd, *x)) {
        // A journal the rollback could not play (a file size limit): the next program that
        // may write the file plays it, and reads the earlier table.
        kept = true;
      } else {
        unknown.push_back(x->index);
      }
    }
    if ((!took.empty() || !same.empty()) && !kept && unknown.empty()) {
      took.insert(took.end(), same.begin(), same.end());
      std::sort(took.begin(), took.end());
      for (size_t i : took) result_->committed.push_back(i);
      const Target* one = t != nullptr ? t : considered.front();
      const std::string what = t == nullptr && considered.size() > 1
                                   ? "the table files of '" + request_.shown + "'"
                                   : "table file '" + one->shown + "'";
      result_->warning =
          failure.extended == SQLITE_IOERR_DIR_FSYNC
              ? "the sync of the folder after SQLite's commit of " + what +
                    " failed: " + failure.text
              : "SQLite's commit of " + what + " failed after its commit point: " + failure.text;
      return true;
    }
    for (size_t i : took) result_->committed.push_back(i);
    result_->unknown = std::move(unknown);
    if (log_took && result_->apart == Commit_Result::Apart::None) {
      result_->apart = Commit_Result::Apart::Log_Table;
    }
  }
  if (!result_->committed.empty() || !result_->unknown.empty()) result_->partly = true;
  if (rc == SQLITE_NOMEM) {
    result_->out_of_memory = true;
    *error = "out of memory";
    return false;
  }
  if (busy) {
    result_->held = true;
    // Else a connection of this process, whose locks are only told from the commit's own once
    // the handle is closed.
    for (const Target* x : considered) {
      if (!result_->holder.empty()) break;
      std::string hold = holder_of(request_.folder_fd, *x, 0);
      if (hold.empty()) continue;
      result_->held_table = x->index;
      result_->holder = std::move(hold);
    }
    if (result_->holder.empty()) {
      result_->held_table = t != nullptr ? t->index : considered.front()->index;
      result_->holder = "a program locked it";
    }
    *error = "table file '" + targets_[result_->held_table].shown +
             "' is held by another program: " + result_->holder;
    return false;
  }
  // A commit of one file is that file's.
  if (t == nullptr && considered.size() == 1) t = considered.front();
  *error = t != nullptr ? "cannot write table file '" + t->shown + "': " + failure.text
                        : "cannot commit the table files of '" + request_.shown + "': " +
                              failure.text;
  return false;
}

// A regular file under a table's name that is no table file is no program's database: the
// staged file takes its name, with its mode and group, as any replaced file would.
bool Commit::replace_not_tables(std::string* error) {
  for (const Target& t : targets_) {
    if (t.kind != Kind::Not_Table) continue;
    // The staged file is the caller's own: no other connection of this process has it open.
    const int fd = ::open(t.table->staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = fd >= 0 && ::fchmod(fd, t.seen.st_mode & 07777) == 0;
    if (ok) {
      (void)::fchown(fd, static_cast<uid_t>(-1), t.seen.st_gid);
      ok = ::fsync(fd) == 0;
    }
    const int code = errno;
    if (fd >= 0) ::close(fd);
    if (!ok || ::renameat(AT_FDCWD, t.table->staged.c_str(), request_.folder_fd,
                          t.table->file.c_str()) != 0) {
      *error = "cannot put table file '" + t.shown + "' in the place of the file of that name, " +
               "which is no table file: " + system_text(ok ? errno : code);
      result_->partly = !result_->committed.empty();
      if (result_->partly) result_->apart = Commit_Result::Apart::Not_Table;
      return false;
    }
    result_->committed.push_back(t.index);
  }
  return true;
}

void Commit::remove_made() {
  for (const Target& t : targets_) {
    if (!t.made || std::find(result_->committed.begin(), result_->committed.end(), t.index) !=
                       result_->committed.end()) {
      continue;
    }
    // Only the file this commit made, as it made it: the same file, holding no table, its change
    // counter where its making left it, so that no commit has written it since (the commit's own
    // rollback puts back what it wrote, though not the time of the file's last change). Looked
    // at in a write transaction, which rolls back first what a rollback that could not finish
    // left, and keeps every other writer out until the name is gone; a file another program
    // holds is its own. Nothing here throws: it runs as the commit ends, however it ends.
    const auto same_file = [&] {
      struct stat now {};
      return ::fstatat(request_.folder_fd, t.table->file.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
             now.st_dev == t.seen.st_dev && now.st_ino == t.seen.st_ino;
    };
    char name[64 + NAME_MAX];
    if (!same_file() || std::snprintf(name, sizeof name, "/proc/self/fd/%d/%s", request_.folder_fd,
                                      t.table->file.c_str()) >= static_cast<int>(sizeof name)) {
      continue;
    }
    sqlite3* opened = nullptr;
    const int rc = sqlite3_open_v2(name, &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                   table_file_vfs());
    const Connection db(opened);
    if (rc != SQLITE_OK) continue;
    restrict_connection(opened);
    uint32_t counter = 0;
    if (sqlite3_exec(opened, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
        schema_entries(opened) == 0 && change_counter(opened, &counter) &&
        counter == t.made_counter && same_file()) {
      ::unlinkat(request_.folder_fd, t.table->file.c_str(), 0);
    }
  }
}

bool Commit::run(std::string* error) {
  if (!plan(error)) return false;
  std::vector<Target*> all;
  for (Target& t : targets_) all.push_back(&t);
  if (!folder_name_.empty() || all.size() == 1) {
    if (!commit_set(all, error)) return false;
  } else {
    // No full name SQLite can record a commit across files by: each file commits on its own.
    result_->apart = Commit_Result::Apart::One_By_One;
    for (Target* t : all) {
      const bool some = !result_->committed.empty();
      if (!commit_set({t}, error)) {
        if (some) result_->partly = true;
        return false;
      }
    }
  }
  if (!replace_not_tables(error)) return false;
  // What was made is named in the folder for good.
  ::fsync(request_.folder_fd);
  return true;
}

}  // namespace

bool commit_tables(const Commit_Request& request, Commit_Result* result, std::string* error) {
  *result = Commit_Result{};
  error->clear();
  if (request.tables.empty()) return true;
  try {
    bool committed = false;
    {
      Commit commit(request, result);
      committed = commit.run(error);
    }
    // Once the commit's own journals are gone, and the ones a kill left rolled back with its
    // beginning.
    remove_stale_super_journals(request.folder_fd, request.tables);
    return committed;
  } catch (const std::bad_alloc&) {
    // The handle and what was made for the commit are gone with it, its transaction rolled
    // back; tables committed before (one by one) stay committed.
    result->out_of_memory = true;
    result->partly = !result->committed.empty();
    try {
      *error = "out of memory";
    } catch (const std::bad_alloc&) {
    }
    return false;
  }
}

bool is_table_super_journal(const char* name) {
  if (name == nullptr) return false;
  const std::string_view text(name);
  const size_t slash = text.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? text : text.substr(slash + 1);
  constexpr std::string_view kTable = ".qdxdat-mj";
  if (base.size() <= kTable.size() + 9) return false;
  const std::string_view tail = base.substr(base.size() - 9);
  const std::string_view stem = base.substr(0, base.size() - 9);
  if (lower(stem.substr(stem.size() - kTable.size())) != kTable) return false;
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  return std::all_of(tail.begin(), tail.begin() + 6, hex) && tail[6] == '9' && hex(tail[7]) &&
         hex(tail[8]);
}

}  // namespace zr::zredcm
