// Table files: one SQLite database "<folder>/<table>.qdxdat" per table, holding one table of
// that name. Numbers are DOUBLE, texts CHAR(n), dates DATE, datetimes DATETIME; NULL is the
// missing value and the host's other missing values are kept as the texts "._" and ".A" to ".Z".
#ifndef ZR_ZREDCM_TABLE_STORE_H
#define ZR_ZREDCM_TABLE_STORE_H

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_replace.h"
#include "sql_text.h"

namespace zr::zredcm {

constexpr const char* kTableExtension = ".qdxdat";
constexpr const char* kIndexExtension = ".qdxndx";

// The widest text column, in bytes: a text's length travels in the 2-byte indicator of a
// fetched row. A column declared without a width is read as this wide, and a longer value in
// it is refused rather than cut, as no width of the table's own says where to cut it.
constexpr int kMaxTextWidth = 32767;

// ---- missing values ------------------------------------------------------------------------
// Codes as in zr/zrmissing.h: 0 the ordinary missing value, 1 "_", 2 to 27 the letters A to Z.
int missing_indicator(int code);               // -88, -89, -87 .. -62
int missing_code_of_indicator(int indicator);  // -1 when it is not a missing indicator
// "._", ".A" .. ".Z" (the stored and CSV texts); empty for the ordinary missing value.
std::string missing_text(int code);
int missing_code_of_text(std::string_view text);  // -1 when it is not one of them

// ---- files -----------------------------------------------------------------------------------
std::string table_path(const std::string& folder, std::string_view table);
// The file of a table in a folder: the exact name first, then any name that differs only in
// case (the first in name order). Empty when there is none, and empty with the cause in *error
// when the folder cannot be listed (the file may be there).
std::string find_table_file(const std::string& folder, std::string_view table, std::string* error);
// The SQLite VFS table files are opened with (NULL: SQLite's default): the unix VFS, keeping
// names that reach a folder by a descriptor of this process ("/proc/self/fd/N/...") as given
// and opening nothing under a table's own names that SQLite would not have made there.
const char* table_file_vfs();
// What every connection to table files is denied, whatever its file says: loading extensions,
// writing the schema by hand, running what a schema declares as untrusted, and double-quoted
// texts taken for strings where a column is meant.
void restrict_connection(sqlite3* db);
// SQLite's message for the last failure on db, with the system's words when a file could not be
// opened for want of a descriptor.
std::string sqlite_error(sqlite3* db);

struct Statement_Finalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
// A prepared statement, finalized before its connection closes however the function ends: one
// left behind by a throw (memory that ran out) would keep its connection, and the lock of a
// read it had begun, for the rest of the process.
using Sqlite_Statement = std::unique_ptr<sqlite3_stmt, Statement_Finalizer>;

// An open SQLite handle, closed on destruction. Engine SQL cannot attach, pragma or load.
class Database {
 public:
  Database() = default;
  ~Database() { close(); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  Database(Database&& other) noexcept
      : db_(other.db_),
        folder_fd_(other.folder_fd_),
        journal_(std::move(other.journal_)),
        journal_shown_(std::move(other.journal_shown_)),
        shown_(std::move(other.shown_)) {
    other.db_ = nullptr;
    other.folder_fd_ = -1;
  }
  Database& operator=(Database&& other) noexcept;

  // Opens an existing file read-only or read-write. Messages name the file as shown (a table
  // written under a temporary name is told by its own name), else by its path. A file whose
  // full name is too long for SQLite is opened by a short name through its folder's
  // descriptor, held while the file is open. A table whose journal's name holds what is not a
  // file (a FIFO, a folder, a link) is refused, naming it.
  bool open(const std::string& path, bool writable, std::string* error,
            const std::string& shown = std::string());
  void close();
  sqlite3* get() const { return db_; }
  const std::string& path() const { return shown_; }
  // Its journal's name, as messages give it.
  const std::string& journal_name() const { return journal_shown_; }
  // The error of the last call, with the file it came from.
  std::string error_text(std::string_view what) const;
  // The message for a journal's name that holds what is not a file, else empty: SQLite's own
  // error for it says nothing of the name.
  std::string journal_fault() const;
  int error_code() const { return db_ ? sqlite3_errcode(db_) : SQLITE_ERROR; }
  // Why the last open failed: SQLITE_NOMEM when SQLite found no memory, else SQLITE_CANTOPEN.
  int open_code() const { return open_code_; }
  bool exec(const char* sql, std::string* error);

 private:
  void roll_back_hot_journal(const std::string& name);

  sqlite3* db_ = nullptr;
  int folder_fd_ = -1;  // the folder of a file reached by a short name
  int open_code_ = SQLITE_CANTOPEN;
  std::string journal_;        // the name SQLite gives the journal
  std::string journal_shown_;  // and the name messages give it
  std::string shown_;
};

// Prepares engine SQL under an authorizer that lets it read one table and call the functions
// of the accepted forms only; a text with a tail after the statement is refused.
int prepare_engine_sql(sqlite3* db, const std::string& sql, sqlite3_stmt** statement,
                       std::string* error);

struct TableColumn {
  std::string name;
  ColumnType type = ColumnType::Double;
  int width = 8;
  bool width_declared = true;  // false for a text column declared without a width
  std::string declared;        // as the file declares it
};

// The table in an open file: its name as the file spells it (matched without regard to case)
// and its columns. False with a message naming the file when the file is not a table file or
// declares a text column of a width from outside 1 to kMaxTextWidth. Nothing is read of the
// rows: a text column declared without a width is kMaxTextWidth wide.
bool read_table(Database& db, std::string_view table, std::string* actual_name,
                std::vector<TableColumn>* columns, std::string* error, int* code);

// The type a column's declared type gives; *width is 8 for the others, and for a text column
// the width it declares, 0 when it declares none and -1 when what is between its parentheses
// is no whole number from 1 to kMaxTextWidth.
ColumnType column_type_of_declared(std::string_view declared, int* width);

// A table being written under a temporary name beside its file; publish() puts it in place in
// one rename where no table file stands, so readers see no table or the whole new one.
class PendingTable {
 public:
  PendingTable() = default;
  ~PendingTable() { discard(); }
  PendingTable(const PendingTable&) = delete;
  PendingTable& operator=(const PendingTable&) = delete;

  bool create(const std::string& folder, std::string_view table,
              const std::vector<ColumnDef>& columns, std::string* error);
  bool active() const { return db_.get() != nullptr; }
  Database& db() { return db_; }
  const std::string& table() const { return table_; }
  const std::string& final_path() const { return file_.final_path(); }
  bool publish(std::string* error);
  // publish() for a program that replaces a table other programs may have open (zr import): a
  // name where nothing stands takes the new file; an earlier table file takes the new rows in
  // one SQLite transaction, in place, so that every program that has it open reads them, and a
  // failure, a stop or a kill leaves what SQLite leaves (the earlier table, once the next reader
  // has rolled back the journal). Other programs' locks are waited for up to 2 seconds in all;
  // one that holds the table past that is named in *error. A regular file
  // that is no table file is replaced by the new one. The ending signals are held while the
  // table goes in place (Ending_Signals_Held): a stop that came before is taken, and nothing
  // changes.
  bool put_in_place(std::string* error);
  void discard();

 private:
  Database db_;
  Replacement_File file_;
  std::string table_;
};

// Removes a table's data file, its journal and its index file; refused, removing nothing, when
// the journal's name holds what is not a file.
bool remove_table_files(const std::string& data_path, std::string* error);

// Turns off SQLite's allocation statistics, whose one global mutex every allocation of every
// connection takes: workers writing separate table files then queue on it. Under
// AddressSanitizer also each connection's own memory pools. Call once, before any other SQLite
// use and before threads start.
void configure_sqlite();

}  // namespace zr::zredcm

#endif
