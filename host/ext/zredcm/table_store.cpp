// Table files: one SQLite database "<folder>/<table>.qdxdat" per table, holding one table of that
// name.
#include "table_store.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>
#include <zr/zrioe.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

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
// SQLite's unix VFS turns every name into its full name, links followed, and refuses one whose
// journal's name would pass 512 bytes, or a link to a longer name. The engine reaches a data
// path's staging folder by its descriptor's name, "/proc/self/fd/N/...", a link to the folder's
// own name, which may be far longer; resolving it would also lose the descriptor's hold on the
// folder. This VFS is the unix VFS with room for names up to PATH_MAX, and keeps such names as
// given: a journal is named by appending to its table's name, so it lands beside the table.

constexpr const char* kTableVfsName = "zredcm";
constexpr std::string_view kDescriptorFolders = "/proc/self/fd/";

sqlite3_vfs* g_unix_vfs = nullptr;
sqlite3_vfs g_table_vfs;

int table_vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  if (std::string_view(name).substr(0, kDescriptorFolders.size()) == kDescriptorFolders) {
    const size_t length = std::strlen(name);
    if (length >= static_cast<size_t>(size)) return SQLITE_CANTOPEN;
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
  }
  return g_unix_vfs->xFullPathname(g_unix_vfs, name, size, out);
}

// Files are opened by the unix VFS as its own: it names a temporary file into a buffer of 512
// bytes, as long as the mxPathname of the VFS it is given allows. It also copies a journal's
// name, less its suffix, into such a buffer; the room SQLite leaves a journal's name is ours
// now, so one longer than the unix VFS takes is refused here. An append to a table under such a
// name fails whole, as it failed to open before; new tables keep their journal in memory.
int table_vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                   int* out_flags) {
  if (name != nullptr && (flags & SQLITE_OPEN_MAIN_DB) == 0 &&
      std::strlen(name) > static_cast<size_t>(g_unix_vfs->mxPathname)) {
    file->pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
  return g_unix_vfs->xOpen(g_unix_vfs, name, file, flags, out_flags);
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
    g_table_vfs.mxPathname = PATH_MAX;
    g_table_vfs.xOpen = table_vfs_open;
    g_table_vfs.xFullPathname = table_vfs_full_pathname;
    if (sqlite3_vfs_register(&g_table_vfs, 0) == SQLITE_OK) registered = kTableVfsName;
  });
  return registered;
}

}  // namespace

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

std::string find_table_file(const std::string& folder, std::string_view table) {
  // The one lookup of the host's file extension, which the engine's reader and writer use too.
  const std::string name =
      zr::host::find_file_ignoring_case(folder, std::string(table) + kTableExtension);
  return name.empty() ? std::string() : folder + "/" + name;
}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    shown_ = std::move(other.shown_);
    other.db_ = nullptr;
  }
  return *this;
}

void configure_sqlite() {
  // Each call is SQLITE_MISUSE when SQLite was already initialised; what it turns off then
  // stays on, which only costs speed.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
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
  sqlite3* db = nullptr;
  const int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, table_vfs());
  shown_ = shown.empty() ? path : shown;
  if (rc != SQLITE_OK) {
    *error = "cannot open table file '" + shown_ + "': " + (db ? sqlite3_errmsg(db) : "no memory");
    sqlite3_close(db);
    return false;
  }
  db_ = db;
  sqlite3_busy_timeout(db_, 10000);
  sqlite3_extended_result_codes(db_, 0);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // Quoted names are always identifiers: an unknown column must fail, not compare as text.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
  return true;
}

void Database::close() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

std::string Database::error_text(std::string_view what) const {
  return std::string(what) + " on table file '" + shown_ +
         "': " + (db_ ? sqlite3_errmsg(db_) : "not open");
}

bool Database::exec(const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = "table file '" + shown_ + "': " + (message ? message : sqlite3_errmsg(db_));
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
    *error = sqlite3_errmsg(db);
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

ColumnType column_type_of_declared(std::string_view declared, int* width) {
  const std::string d = zr::host::to_upper_ascii(declared);
  *width = 8;
  if (d.find("CHAR") != std::string::npos || d.find("TEXT") != std::string::npos ||
      d.find("CLOB") != std::string::npos) {
    *width = 0;
    size_t open = d.find('(');
    if (open != std::string::npos) *width = std::atoi(d.c_str() + open + 1);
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
  sqlite3_stmt* st = nullptr;
  *code = SQLITE_OK;
  auto failed = [&](std::string_view what) {
    *code = sqlite3_errcode(db.get());
    *error = "'" + db.path() + "' is not a table file: " + std::string(what) + " (" +
             sqlite3_errmsg(db.get()) + ")";
    sqlite3_finalize(st);
    return false;
  };
  if (sqlite3_prepare_v2(db.get(),
                         "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1 "
                         "COLLATE NOCASE",
                         -1, &st, nullptr) != SQLITE_OK) {
    return failed("cannot read its schema");
  }
  sqlite3_bind_text(st, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(st);
  if (rc == SQLITE_DONE) {
    sqlite3_finalize(st);
    *code = SQLITE_ERROR;
    *error = "table file '" + db.path() + "' holds no table named '" + std::string(table) + "'";
    return false;
  }
  if (rc != SQLITE_ROW) return failed("cannot read its schema");
  *actual_name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  st = nullptr;

  const std::string info = "PRAGMA table_info(" + quote_identifier(*actual_name) + ")";
  if (sqlite3_prepare_v2(db.get(), info.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    return failed("cannot read its columns");
  }
  columns->clear();
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    TableColumn column;
    column.name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    const unsigned char* declared = sqlite3_column_text(st, 2);
    column.declared = declared ? reinterpret_cast<const char*>(declared) : "";
    column.type = column_type_of_declared(column.declared, &column.width);
    columns->push_back(column);
  }
  if (rc != SQLITE_DONE) return failed("cannot read its columns");
  sqlite3_finalize(st);
  st = nullptr;

  // A text column declared without a width (a table made by another tool) is as wide as its
  // longest value.
  for (TableColumn& column : *columns) {
    if (column.type != ColumnType::Char || column.width > 0) continue;
    const std::string q = "SELECT max(length(CAST(" + quote_identifier(column.name) +
                          " AS BLOB))) FROM " + quote_identifier(*actual_name);
    if (sqlite3_prepare_v2(db.get(), q.c_str(), -1, &st, nullptr) != SQLITE_OK ||
        sqlite3_step(st) != SQLITE_ROW) {
      return failed("cannot measure a text column");
    }
    column.width = std::max(1, sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
    st = nullptr;
  }
  return true;
}

bool PendingTable::create(const std::string& folder, std::string_view table,
                          const std::vector<ColumnDef>& columns, std::string* error) {
  discard();
  if (!file_.create(table_path(folder, table), "table file", error)) return false;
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
  // A journal left by a writer of the table being replaced must not be played into the new
  // file.
  ::unlink((final_path() + "-journal").c_str());
  return file_.publish(error);
}

void PendingTable::discard() {
  db_.close();
  file_.discard();
}

bool remove_table_files(const std::string& data_path, std::string* error) {
  if (::unlink(data_path.c_str()) != 0) {
    *error = "cannot remove table file '" + data_path + "': " + errno_text();
    return false;
  }
  ::unlink((data_path + "-journal").c_str());
  std::string stem = data_path.substr(0, data_path.size() - std::strlen(kTableExtension));
  ::unlink((stem + kIndexExtension).c_str());
  return true;
}

}  // namespace zr::zredcm
