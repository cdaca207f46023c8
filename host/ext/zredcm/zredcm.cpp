// The table services extension "zredcm": environments, connections on folders of table files
// and statements, each statement opening the one table file its SQL names.
#include <zr/host.h>
#include <zr/zrmissing.h>
#include <zr/zrts.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "connect_text.h"
#include "sql_text.h"
#include "table_commit.h"
#include "table_store.h"
#include "text_util.h"

static_assert(sizeof(ZRTS_BIND_ARRAY_STRUCT) == 80);
static_assert(offsetof(ZRTS_BIND_ARRAY_STRUCT, value) == 16);
static_assert(offsetof(ZRTS_BIND_ARRAY_STRUCT, value_size) == 24);
static_assert(offsetof(ZRTS_BIND_ARRAY_STRUCT, indicator) == 32);
static_assert(offsetof(ZRTS_BIND_ARRAY_STRUCT, mode) == 76);

namespace zr::zredcm {
namespace {

// ---- text ----------------------------------------------------------------------------------

// A 16-bit text of the interface (length characters, or up to its NUL for ZRTS_NTS) as UTF-8;
// false for a bad length or a lone surrogate.
bool utf16_to_utf8(const char16_t* text, int32_t length, std::string* out) {
  out->clear();
  if (text == nullptr) return length == 0;
  if (length < 0 && length != ZRTS_NTS) return false;
  const size_t n =
      length == ZRTS_NTS ? std::char_traits<char16_t>::length(text) : static_cast<size_t>(length);
  return zr::host::utf16_to_utf8_checked(std::u16string_view(text, n), out);
}

// Invalid bytes become U+FFFD, so any message can be shown.
using zr::host::utf8_to_utf16;

// Copies into a buffer of capacity characters (terminator included); true when it all fit.
bool copy_out(std::u16string_view text, char16_t* buffer, int32_t capacity) {
  if (buffer == nullptr || capacity <= 0) return text.empty();
  const size_t n = std::min(text.size(), static_cast<size_t>(capacity - 1));
  std::copy_n(text.data(), n, buffer);
  buffer[n] = 0;
  return n == text.size();
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// ---- handles ---------------------------------------------------------------------------------

struct DiagRecord {
  std::string state;
  int native;
  std::string text;
};

constexpr uint32_t kMagic = 0x7A726473;
extern const ZRTS kTable;  // defined after the operations

struct Handle : ZRTSHandle {
  // Not polymorphic: the ZRTSHandle part stays at the start, where callers read it.
  explicit Handle(int32_t k) : ZRTSHandle{k, &kTable, nullptr} {}
  uint32_t magic = kMagic;
  std::vector<DiagRecord> diags;

  ZRStatus fail(const char* state, int native, std::string text) {
    diags.push_back({state, native, std::move(text)});
    return ZRTS_ERROR;
  }
  ZRStatus warn(const char* state, std::string text) {
    diags.push_back({state, 0, std::move(text)});
    return ZRTS_SUCCESS_WITH_INFO;
  }
};

struct Connection;
struct Statement;

struct Environment : Handle {
  Environment() : Handle(ZRTS_HANDLE_ENV) {}
  // The engine's threads share one environment and make and free connections on it at once.
  std::mutex mutex;
  std::vector<Connection*> connections;
};

struct Connection : Handle {
  explicit Connection(Environment* e) : Handle(ZRTS_HANDLE_CONNECT), env(e) {}
  Environment* env;
  bool connected = false;
  NativeConnection target;
  std::vector<Statement*> statements;
};

struct ArrayBinding {
  int32_t column;
  int32_t type;
  char* value;
  int64_t size;
  char* indicator;
};

struct ColBinding {
  int32_t column;
  int32_t type;
  void* buffer;
  int64_t length;
  int64_t* indicator;
};

using CatalogueValue = std::variant<std::monostate, int64_t, double, std::string>;

enum class Cursor { None, Select, Catalogue };

struct Statement : Handle {
  explicit Statement(Connection* c) : Handle(ZRTS_HANDLE_STMT), connection(c) {}
  ~Statement() { close_cursor(); }

  Connection* connection;
  // attributes
  int64_t stride = 0;
  int64_t rows_per_block = 1;
  int32_t* rows_fetched = nullptr;
  // bindings
  std::vector<ArrayBinding> array;
  ZRTSRETURN* returns = nullptr;
  std::vector<ColBinding> cols;
  int32_t* parameter = nullptr;
  int64_t* parameter_indicator = nullptr;
  // the prepared text and what it opened
  bool prepared = false;
  std::string text;
  SqlStatement sql;
  Database db;
  std::string file;
  std::string actual_table;
  std::vector<TableColumn> table_columns;
  // Per column of the SELECT: a text column of the table declared without a width.
  std::vector<bool> unsized_text;
  sqlite3_stmt* select = nullptr;
  // Whether the select's last column is the row's rowid, which the caller does not see.
  bool row_ids = false;
  bool on_pending = false;
  Cursor cursor = Cursor::None;
  bool done = false;
  int64_t rows_read = 0;
  std::vector<std::vector<CatalogueValue>> catalogue;
  size_t catalogue_next = 0;
  // a table created by this statement and not yet published
  PendingTable pending;
  bool pending_failed = false;
  // bulk add
  Database write_db;
  sqlite3_stmt* insert = nullptr;
  std::vector<TableColumn> insert_columns;  // per array binding
  // The adds of one statement form one transaction, committed when the statement moves on
  // or is freed: a writer's rows appear together, and a failure leaves none of them.
  sqlite3* adding_db = nullptr;

  void close_cursor() {
    sqlite3_finalize(select);
    select = nullptr;
    sqlite3_finalize(insert);
    insert = nullptr;
    insert_columns.clear();
    adding_db = nullptr;  // closing the file rolls back adds that were never committed
    write_db.close();
    db.close();
    cursor = Cursor::None;
    prepared = false;
    on_pending = false;
    catalogue.clear();
    catalogue_next = 0;
  }
};

std::mutex g_mutex;
std::unordered_set<const ZRTSHandle*> g_live;

void track(Handle* h) {
  std::lock_guard lock(g_mutex);
  g_live.insert(h);
}

void untrack(Handle* h) {
  std::lock_guard lock(g_mutex);
  g_live.erase(h);
}

template <typename T>
T* as(ZRTSHandle* handle, int32_t kind) {
  if (handle == nullptr) return nullptr;
  {
    std::lock_guard lock(g_mutex);
    if (!g_live.count(handle)) return nullptr;
  }
  auto* h = static_cast<Handle*>(handle);
  if (h->magic != kMagic || (h->kind != kind && h->kind != kind + 30)) return nullptr;
  h->diags.clear();
  return static_cast<T*>(h);
}

// ---- publishing tables written by a statement -------------------------------------------------

ZRStatus commit_adds(Statement* s, Handle* report) {
  sqlite3* db = s->adding_db;
  if (db == nullptr) return ZRTS_SUCCESS;
  s->adding_db = nullptr;
  const int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return ZRTS_SUCCESS;
  const std::string message = sqlite_error(db);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  if (s->on_pending) s->pending_failed = true;
  return report->fail(
      "HY000", rc,
      "the rows added to table '" + s->actual_table + "' could not be kept: " + message);
}

ZRStatus finish_pending(Statement* s, Handle* report) {
  const ZRStatus committed = commit_adds(s, report);
  if (!s->pending.active()) return committed;
  if (s->select && s->on_pending) {
    sqlite3_finalize(s->select);
    s->select = nullptr;
  }
  sqlite3_finalize(s->insert);
  s->insert = nullptr;
  if (s->pending_failed) {
    const std::string table = s->pending.table();
    s->pending.discard();
    s->pending_failed = false;
    if (committed != ZRTS_SUCCESS) return committed;
    return report->fail("HY000", 0,
                        "table '" + table + "' was not written: adding rows to it failed");
  }
  std::string error;
  if (!s->pending.publish(&error)) return report->fail("HY000", 0, error);
  return ZRTS_SUCCESS;
}

// Freeing is also the clean-up of a writer whose work failed, called from destructors: it
// never throws. Memory that runs out while the statement's table is finished leaves that table
// unpublished and is told by the status alone, which needs none.
ZRStatus free_statement(Statement* s, Handle* report) {
  ZRStatus status = ZRTS_SUCCESS;
  try {
    status = finish_pending(s, report);
  } catch (const std::bad_alloc&) {
    s->pending.discard();
    status = ZR_E_NOMEM;
  }
  auto& list = s->connection->statements;
  list.erase(std::remove(list.begin(), list.end(), s), list.end());
  untrack(s);
  delete s;
  return status;
}

ZRStatus disconnect(Connection* c) {
  ZRStatus status = ZRTS_SUCCESS;
  while (!c->statements.empty()) {
    if (free_statement(c->statements.back(), c) != ZRTS_SUCCESS) status = ZRTS_ERROR;
  }
  c->connected = false;
  return status;
}

// ---- operations -------------------------------------------------------------------------------

ZRStatus alloc_env(const ZRTS*, ZRTSHandle** environment, int32_t) {
  if (environment == nullptr) return ZRTS_ERROR;
  auto* e = new (std::nothrow) Environment();
  if (e == nullptr) return ZR_E_NOMEM;
  track(e);
  *environment = e;
  return ZRTS_SUCCESS;
}

ZRStatus free_connection(Connection* c);

ZRStatus free_env(const ZRTS*, ZRTSHandle* handle) {
  auto* e = as<Environment>(handle, ZRTS_HANDLE_ENV);
  if (e == nullptr) return ZRTS_INVALID_HANDLE;
  ZRStatus status = ZRTS_SUCCESS;
  for (;;) {
    Connection* c = nullptr;
    {
      std::lock_guard lock(e->mutex);
      if (e->connections.empty()) break;
      c = e->connections.back();
    }
    if (free_connection(c) != ZRTS_SUCCESS) status = ZRTS_ERROR;
  }
  untrack(e);
  delete e;
  return status;
}

ZRStatus alloc_connect(const ZRTS*, ZRTSHandle* handle, ZRTSHandle** connection, int32_t) {
  auto* e = as<Environment>(handle, ZRTS_HANDLE_ENV);
  if (e == nullptr) return ZRTS_INVALID_HANDLE;
  if (connection == nullptr) return e->fail("HY009", 0, "no place for the connection handle");
  auto* c = new Connection(e);
  {
    std::lock_guard lock(e->mutex);
    e->connections.push_back(c);
  }
  track(c);
  *connection = c;
  return ZRTS_SUCCESS;
}

ZRStatus set_connect_attr(const ZRTS*, ZRTSHandle* handle, int32_t attribute, intptr_t, int32_t) {
  auto* c = as<Connection>(handle, ZRTS_HANDLE_CONNECT);
  if (c == nullptr) return ZRTS_INVALID_HANDLE;
  // Autocommit and isolation matter to database connections only; every native write is a
  // transaction of its own.
  if (attribute == ZRTS_ATTR_AUTOCOMMIT || attribute == ZRTS_ATTR_TXN_ISOLATION) {
    return ZRTS_SUCCESS;
  }
  return c->fail("HY092", 0, "connection attribute " + std::to_string(attribute) + " is not known");
}

ZRStatus connect_driver(const ZRTS*, ZRTSHandle* handle, void*, const char16_t* text,
                        int32_t length, char16_t* out, int32_t capacity, int32_t* out_length,
                        int32_t) {
  auto* c = as<Connection>(handle, ZRTS_HANDLE_CONNECT);
  if (c == nullptr) return ZRTS_INVALID_HANDLE;
  if (c->connected) return c->fail("08002", 0, "the connection is already open");
  std::string utf8, reason;
  if (!utf16_to_utf8(text, length, &utf8)) {
    return c->fail("HY090", 0, "the connection text is not valid 16-bit text");
  }
  NativeConnection target;
  switch (parse_connect_text(utf8, &target, &reason)) {
    case ConnectTextResult::Database:
      return c->fail("HYC00", 0, reason);
    case ConnectTextResult::Invalid:
      return c->fail("08001", 0, "cannot connect: " + reason);
    case ConnectTextResult::Native:
      break;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(target.folder, ec)) {
    return c->fail("08001", 0, "cannot connect: folder '" + target.folder + "' does not exist");
  }
  c->target = target;
  c->connected = true;
  std::u16string echo(text, length == ZRTS_NTS ? std::char_traits<char16_t>::length(text)
                                               : static_cast<size_t>(length));
  if (out_length) *out_length = static_cast<int32_t>(echo.size());
  if (out && !copy_out(echo, out, capacity)) {
    return c->warn("01004", "the connection text was cut to the output buffer");
  }
  return ZRTS_SUCCESS;
}

ZRStatus disconnect_op(const ZRTS*, ZRTSHandle* handle) {
  auto* c = as<Connection>(handle, ZRTS_HANDLE_CONNECT);
  if (c == nullptr) return ZRTS_INVALID_HANDLE;
  return disconnect(c);
}

ZRStatus free_connection(Connection* c) {
  ZRStatus status = disconnect(c);
  {
    std::lock_guard lock(c->env->mutex);
    auto& list = c->env->connections;
    list.erase(std::remove(list.begin(), list.end(), c), list.end());
  }
  untrack(c);
  delete c;
  return status;
}

ZRStatus free_connect(const ZRTS*, ZRTSHandle* handle) {
  auto* c = as<Connection>(handle, ZRTS_HANDLE_CONNECT);
  if (c == nullptr) return ZRTS_INVALID_HANDLE;
  return free_connection(c);
}

ZRStatus alloc_stmt(const ZRTS*, ZRTSHandle* handle, ZRTSHandle** statement, int32_t) {
  auto* c = as<Connection>(handle, ZRTS_HANDLE_CONNECT);
  if (c == nullptr) return ZRTS_INVALID_HANDLE;
  if (statement == nullptr) return c->fail("HY009", 0, "no place for the statement handle");
  if (!c->connected) return c->fail("08003", 0, "the connection is not open");
  auto* s = new Statement(c);
  c->statements.push_back(s);
  track(s);
  *statement = s;
  return ZRTS_SUCCESS;
}

ZRStatus set_stmt_attr(const ZRTS*, ZRTSHandle* handle, int32_t attribute, intptr_t value,
                       int32_t) {
  auto* s = as<Statement>(handle, ZRTS_HANDLE_STMT);
  if (s == nullptr) return ZRTS_INVALID_HANDLE;
  switch (attribute) {
    case ZRTS_ATTR_ROW_STRIDE:
      if (value < 0) return s->fail("HY024", 0, "a row stride cannot be negative");
      s->stride = value;
      return ZRTS_SUCCESS;
    case ZRTS_ATTR_ROW_ARRAY_SIZE:
      if (value < 1) return s->fail("HY024", 0, "a block needs at least one row");
      s->rows_per_block = value;
      return ZRTS_SUCCESS;
    case ZRTS_ATTR_ROWS_FETCHED_PTR:
      s->rows_fetched = reinterpret_cast<int32_t*>(value);
      return ZRTS_SUCCESS;
    case ZRTS_ATTR_ROW_STATUS_PTR:
    case ZRTS_ATTR_CURSOR_TYPE:
    case ZRTS_ATTR_CONCURRENCY:
    case ZRTS_ATTR_HOST_20018:
    case ZRTS_ATTR_HOST_20023:
    case ZRTS_ATTR_HOST_20301:
      return ZRTS_SUCCESS;
    default:
      return s->fail("HY092", 0,
                     "statement attribute " + std::to_string(attribute) + " is not known");
  }
}

const TableColumn* find_column(const std::vector<TableColumn>& columns, std::string_view name) {
  for (const TableColumn& c : columns) {
    if (same_name(c.name, name)) return &c;
  }
  return nullptr;
}

// The text as it appears in messages.
std::string quoted_text(const std::string& text) {
  return "SQL text '" + text + "'";
}

ZRStatus prepare(Statement* s, const char16_t* sql16, int32_t length) {
  std::string text;
  if (sql16 == nullptr || !utf16_to_utf8(sql16, length, &text)) {
    return s->fail("HY090", 0, "the SQL text is missing or not valid 16-bit text");
  }
  if (commit_adds(s, s) != ZRTS_SUCCESS) return ZRTS_ERROR;
  s->close_cursor();
  s->text = text;
  std::string error;
  if (!parse_sql(text, &s->sql, &error)) {
    return s->fail("42000", 0, error + " in " + quoted_text(text));
  }
  // A statement that moves on to another table publishes the table it wrote.
  if (s->pending.active() && !same_name(s->pending.table(), s->sql.table)) {
    if (finish_pending(s, s) != ZRTS_SUCCESS) return ZRTS_ERROR;
  }
  if (s->sql.kind != SqlKind::Select) {
    s->prepared = true;
    return ZRTS_SUCCESS;
  }
  int code = SQLITE_OK;
  Database* db = &s->db;
  if (s->pending.active()) {
    db = &s->pending.db();
    s->on_pending = true;
  } else {
    s->file = find_table_file(s->connection->target.folder, s->sql.table, &error);
    if (!error.empty()) return s->fail("HY000", SQLITE_CANTOPEN, error);
    if (s->file.empty()) {
      return s->fail("42S02", 0,
                     "table '" + s->sql.table + "' not found in folder '" +
                         s->connection->target.folder + "' (" + quoted_text(text) + ")");
    }
    if (!s->db.open(s->file, false, &error)) return s->fail("HY000", s->db.open_code(), error);
  }
  if (!read_table(*db, s->sql.table, &s->actual_table, &s->table_columns, &error, &code)) {
    s->close_cursor();
    return s->fail("HY000", code, error);
  }
  s->unsized_text.assign(s->sql.item_columns.size(), false);
  for (size_t i = 0; i < s->sql.item_columns.size(); ++i) {
    const std::string& source = s->sql.item_columns[i];
    const TableColumn* c = source.empty() ? nullptr : find_column(s->table_columns, source);
    s->unsized_text[i] = c != nullptr && c->type == ColumnType::Char && !c->width_declared;
  }
  // With each row's rowid where the table has one under that name (not a table without
  // rowids, nor one with a column of that name): a message then names the table's row.
  s->row_ids =
      !s->sql.sqlite_rowid_text.empty() && find_column(s->table_columns, "_rowid_") == nullptr &&
      prepare_engine_sql(db->get(), s->sql.sqlite_rowid_text, &s->select, &error) == SQLITE_OK;
  if (!s->row_ids) code = prepare_engine_sql(db->get(), s->sql.sqlite_text, &s->select, &error);
  if (code != SQLITE_OK) {
    s->close_cursor();
    return s->fail(
        "42000", code,
        "cannot run " + quoted_text(text) + " on table file '" + db->path() + "': " + error);
  }
  s->prepared = true;
  return ZRTS_SUCCESS;
}

ZRStatus execute(Statement* s) {
  if (!s->prepared) return s->fail("HY010", 0, "no SQL text has been prepared");
  const NativeConnection& target = s->connection->target;
  std::string error;
  switch (s->sql.kind) {
    case SqlKind::Select: {
      sqlite3_reset(s->select);
      if (s->sql.has_parameter) {
        if (s->parameter == nullptr) {
          return s->fail("07002", 0, "the parameter of " + quoted_text(s->text) + " has no value");
        }
        if (s->parameter_indicator && *s->parameter_indicator == ZRTS_NULL_DATA) {
          sqlite3_bind_null(s->select, 1);
        } else {
          sqlite3_bind_int(s->select, 1, *s->parameter);
        }
      }
      s->cursor = Cursor::Select;
      s->done = false;
      s->rows_read = 0;
      return ZRTS_SUCCESS;
    }
    case SqlKind::Create: {
      if (!target.writable) {
        return s->fail("HY000", 0,
                       "cannot create table '" + s->sql.table +
                           "': the connection only reads (LOCKTABLE=SHRREAD)");
      }
      const bool there =
          s->pending.active() || !find_table_file(target.folder, s->sql.table, &error).empty();
      if (!error.empty()) return s->fail("HY000", SQLITE_CANTOPEN, error);
      if (there) {
        return s->fail(
            "42S01", 0,
            "table '" + s->sql.table + "' already exists in folder '" + target.folder + "'");
      }
      if (!s->pending.create(target.folder, s->sql.table, s->sql.columns, &error)) {
        return s->fail("HY000", 0, error);
      }
      s->pending_failed = false;
      return ZRTS_SUCCESS;
    }
    case SqlKind::AddColumn: {
      if (!target.writable) {
        return s->fail("HY000", 0,
                       "cannot add a column to table '" + s->sql.table +
                           "': the connection only reads (LOCKTABLE=SHRREAD)");
      }
      if (s->pending.active()) {
        if (!s->pending.db().exec(s->sql.sqlite_text.c_str(), &error)) {
          return s->fail("HY000", 0, error);
        }
        return ZRTS_SUCCESS;
      }
      const std::string file = find_table_file(target.folder, s->sql.table, &error);
      if (!error.empty()) return s->fail("HY000", SQLITE_CANTOPEN, error);
      if (file.empty()) {
        return s->fail("42S02", 0,
                       "table '" + s->sql.table + "' not found in folder '" + target.folder + "'");
      }
      Database db;
      if (!db.open(file, true, &error)) return s->fail("HY000", db.open_code(), error);
      if (!db.exec(s->sql.sqlite_text.c_str(), &error)) return s->fail("HY000", 0, error);
      return ZRTS_SUCCESS;
    }
    case SqlKind::Drop: {
      if (!target.writable) {
        return s->fail("HY000", 0,
                       "cannot drop table '" + s->sql.table +
                           "': the connection only reads (LOCKTABLE=SHRREAD)");
      }
      if (s->pending.active()) {
        s->pending.discard();
        return ZRTS_SUCCESS;
      }
      std::string file = find_table_file(target.folder, s->sql.table, &error);
      if (!error.empty()) return s->fail("HY000", SQLITE_CANTOPEN, error);
      if (file.empty()) {
        return s->fail("42S02", 0,
                       "table '" + s->sql.table + "' not found in folder '" + target.folder + "'");
      }
      if (!remove_table_files(file, &error)) return s->fail("HY000", 0, error);
      return ZRTS_SUCCESS;
    }
  }
  return ZRTS_ERROR;
}

ZRStatus prepare_op(const ZRTS*, ZRTSHandle* handle, const char16_t* sql, int32_t length) {
  auto* s = as<Statement>(handle, ZRTS_HANDLE_STMT);
  if (s == nullptr) return ZRTS_INVALID_HANDLE;
  return prepare(s, sql, length);
}

ZRStatus exec_direct(const ZRTS*, ZRTSHandle* handle, const char16_t* sql, int32_t length) {
  auto* s = as<Statement>(handle, ZRTS_HANDLE_STMT);
  if (s == nullptr) return ZRTS_INVALID_HANDLE;
  ZRStatus status = prepare(s, sql, length);
  return status == ZRTS_SUCCESS ? execute(s) : status;
}

ZRStatus execute_op(const ZRTS*, ZRTSHandle* handle) {
  auto* s = as<Statement>(handle, ZRTS_HANDLE_STMT);
  if (s == nullptr) return ZRTS_INVALID_HANDLE;
  return execute(s);
}

ZRStatus bind_parameter(const ZRTS*, ZRTSHandle* handle, int32_t number, int32_t,
                        int32_t value_type, int32_t, uint64_t, int32_t, void* value, int64_t,
                        int64_t* indicator) {
  auto* s = as<Statement>(handle, ZRTS_HANDLE_STMT);
  if (s == nullptr) return ZRTS_INVALID_HANDLE;
  if (number != 1) return s->fail("07009", 0, "only parameter 1 exists");
  if (value_type != ZRTS_C_INT) return s->fail("HY003", 0, "the parameter must be an int");
  if (value == nullptr) return s->fail("HY009", 0, "the parameter has no value address");
  s->parameter = static_cast<int32_t*>(value);
  s->parameter_indicator = indicator;
  return ZRTS_SUCCESS;
}

struct TypeInfo {
  int32_t sql_type;
  const char* name;
  int64_t size;
  int32_t digits;
};

TypeInfo type_info(ColumnType type, int width) {
  switch (type) {
    case ColumnType::Char:
      return {ZRTS_SQL_CHAR, "CHAR", width, 0};
    case ColumnType::Date:
      return {ZRTS_SQL_DATE, "DATE", 8, 0};
    case ColumnType::Datetime:
      return {ZRTS_SQL_DATETIME, "DATETIME", 8, 0};
    case ColumnType::Double:
      break;
  }
  // Decimal digits of a double: 15, so a number column never reads as an integer column.
  return {ZRTS_SQL_DOUBLE, "DOUBLE", 8, 15};
}

// The columns of the select its caller sees: the rowid of row_ids is not one.
int result_columns(const Statement* s) {
  return sqlite3_column_count(s->select) - (s->row_ids ? 1 : 0);
}

// The row the select is on, for a message: its position in the table, in the order of rowids
// (the order a whole table is read in, whatever rows this select reads), or, for a select
// whose rows are no rows of the table, its position among the rows read (read_row).
std::string row_named(Statement* s, int64_t read_row) {
  if (s->row_ids) {
    const sqlite3_int64 rowid = sqlite3_column_int64(s->select, result_columns(s));
    sqlite3_stmt* count = nullptr;
    std::string error;
    int64_t position = 0;
    if (prepare_engine_sql(
            sqlite3_db_handle(s->select),
            "SELECT count(*) FROM " + quote_identifier(s->actual_table) + " WHERE _rowid_ <= ?1",
            &count, &error) == SQLITE_OK &&
        sqlite3_bind_int64(count, 1, rowid) == SQLITE_OK && sqlite3_step(count) == SQLITE_ROW) {
      position = sqlite3_column_int64(count, 0);
    }
    sqlite3_finalize(count);
    if (position > 0) return "row " + std::to_string(position);
  }
  return "row " + std::to_string(read_row) + " of those read";
}

ZRStatus describe_col(const ZRTS*, ZRTSHandle* handle, int32_t column, char16_t* name,
                      int32_t capacity, int32_t* name_length, int32_t* sql_type, uint64_t* size,
                      int32_t* digits, int32_t* nullable) {
  auto* s = as<Statement>(handle, ZRTS_HANDLE_STMT);
  if (s == nullptr) return ZRTS_INVALID_HANDLE;
  if (!s->prepared || s->sql.kind != SqlKind::Select) {
    return s->fail("HY010", 0, "no SELECT has been prepared");
  }
  if (column < 1) return s->fail("07009", 0, "columns are numbered from 1");
  if (column > result_columns(s)) return ZRTS_NO_DATA;
  ColumnType type = ColumnType::Double;
  int width = 8;
  const std::string& source = s->sql.item_columns[column - 1];
  if (const TableColumn* c = source.empty() ? nullptr : find_column(s->table_columns, source)) {
    type = c->type;
    width = c->width;
  }
  const TypeInfo info = type_info(type, width);
  const char* column_name = sqlite3_column_name(s->select, column - 1);
  std::u16string name16 = utf8_to_utf16(column_name ? column_name : "");
  if (name_length) *name_length = static_cast<int32_t>(name16.size());
  if (sql_type) *sql_type = info.sql_type;
  if (size) *size = static_cast<uint64_t>(info.size);
  if (digits) *digits = info.digits;
  if (nullable) *nullable = 1;
  if (name && !copy_out(name16, name, capacity)) {
    return s->warn("01004", "the column name was cut to the buffer");
  }
  return ZRTS_SUCCESS;
}

ZRStatus columns_op(const ZRTS*, ZRTSHandle* handle, const char16_t*, int32_t, const char16_t*,
                    int32_t, const char16_t* table16, int32_t table_length, const char16_t*,
                    int32_t) {
  auto* s = as<Statement>(handle, ZRTS_HANDLE_STMT);
  if (s == nullptr) return ZRTS_INVALID_HANDLE;
  std::string table;
  if (table16 == nullptr || !utf16_to_utf8(table16, table_length, &table)) {
    return s->fail("HY090", 0, "the table name is missing or not valid 16-bit text");
  }
  if (!is_identifier(table)) return s->fail("HY090", 0, "'" + table + "' is not a table name");
  if (commit_adds(s, s) != ZRTS_SUCCESS) return ZRTS_ERROR;
  s->close_cursor();
  s->cursor = Cursor::Catalogue;
  std::string error, actual;
  std::string file = find_table_file(s->connection->target.folder, table, &error);
  if (!error.empty()) return s->fail("HY000", SQLITE_CANTOPEN, error);
  if (file.empty()) return ZRTS_SUCCESS;  // a missing table has no columns
  std::vector<TableColumn> columns;
  int code = SQLITE_OK;
  if (!s->db.open(file, false, &error)) return s->fail("HY000", s->db.open_code(), error);
  const bool ok = read_table(s->db, table, &actual, &columns, &error, &code);
  s->db.close();
  if (!ok) return s->fail("HY000", code, error);
  int64_t position = 0;
  for (const TableColumn& c : columns) {
    const TypeInfo info = type_info(c.type, c.width);
    std::vector<CatalogueValue> row(19);
    row[3] = actual;
    row[4] = c.name;
    row[5] = int64_t{info.sql_type};
    row[6] = std::string(info.name);
    row[7] = info.size;
    row[8] = info.size;
    row[9] = int64_t{info.digits};
    row[10] = int64_t{10};
    row[11] = int64_t{1};
    row[14] = int64_t{info.sql_type};
    if (c.type == ColumnType::Char) row[16] = info.size;
    row[17] = ++position;
    row[18] = std::string("YES");
    s->catalogue.push_back(std::move(row));
  }
  return ZRTS_SUCCESS;
}

ZRStatus bind_col(const ZRTS*, ZRTSHandle* handle, int32_t column, int32_t value_type, void* buffer,
                  int64_t length, int64_t* indicator) {
  auto* s = as<Statement>(handle, ZRTS_HANDLE_STMT);
  if (s == nullptr) return ZRTS_INVALID_HANDLE;
  if (column < 1) return s->fail("07009", 0, "columns are numbered from 1");
  std::erase_if(s->cols, [&](const ColBinding& b) { return b.column == column; });
  if (buffer == nullptr) return ZRTS_SUCCESS;  // unbinds
  if (value_type != ZRTS_C_TEXT && value_type != ZRTS_C_INT && value_type != ZRTS_C_DOUBLE) {
    return s->fail("HY003", 0, "value type " + std::to_string(value_type) + " is not known");
  }
  if (value_type == ZRTS_C_TEXT && length < 1) {
    return s->fail("HY090", 0, "a text buffer needs room for its terminator");
  }
  s->cols.push_back({column, value_type, buffer, length, indicator});
  return ZRTS_SUCCESS;
}

ZRStatus bind_array(const ZRTS*, ZRTSHandle* handle, int32_t count,
                    ZRTS_BIND_ARRAY_STRUCT* bindings, ZRTSRETURN* returns, int32_t) {
  auto* s = as<Statement>(handle, ZRTS_HANDLE_STMT);
  if (s == nullptr) return ZRTS_INVALID_HANDLE;
  if (count < 0 || (count > 0 && bindings == nullptr)) {
    return s->fail("HY009", 0, "the bindings are missing");
  }
  std::vector<ArrayBinding> array;
  for (int32_t i = 0; i < count; ++i) {
    const ZRTS_BIND_ARRAY_STRUCT& b = bindings[i];
    const std::string which = "binding " + std::to_string(i + 1) + ": ";
    if (b.column < 1) return s->fail("07009", 0, which + "columns are numbered from 1");
    if (b.value == nullptr || b.indicator == nullptr) {
      return s->fail("HY009", 0, which + "a value and an indicator address are needed");
    }
    if (b.value_type == ZRTS_ARRAY_TEXT) {
      if (b.value_size < 1) return s->fail("HY090", 0, which + "a text needs a width");
      // Its length is told in 2 bytes.
      if (b.value_size > kMaxTextWidth) {
        return s->fail(
            "HY090", 0,
            which + "a text is at most " + std::to_string(kMaxTextWidth) + " bytes wide");
      }
    } else if (b.value_type == ZRTS_ARRAY_DOUBLE || b.value_type == ZRTS_ARRAY_INT64) {
      if (b.value_size != 8) return s->fail("HY090", 0, which + "a number takes 8 bytes");
    } else {
      return s->fail("HY003", 0,
                     which + "value type " + std::to_string(b.value_type) + " is not known");
    }
    array.push_back({b.column, b.value_type, static_cast<char*>(b.value), b.value_size,
                     reinterpret_cast<char*>(b.indicator)});
  }
  s->array = std::move(array);
  s->returns = count > 0 ? returns : nullptr;
  // New bindings need a new insert.
  sqlite3_finalize(s->insert);
  s->insert = nullptr;
  return ZRTS_SUCCESS;
}

// Bytes from one bound row to the next: the attribute, else the span of the bound fields, which
// is the record size of a row-wise block.
int64_t row_stride(const Statement* s) {
  if (s->stride > 0) return s->stride;
  uintptr_t low = UINTPTR_MAX, high = 0;
  for (const ArrayBinding& b : s->array) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(b.value);
    const uintptr_t i = reinterpret_cast<uintptr_t>(b.indicator);
    low = std::min({low, v, i});
    high = std::max({high, v + static_cast<uintptr_t>(b.size), i + sizeof(int16_t)});
  }
  return static_cast<int64_t>(high - low);
}

void put_indicator(char* at, int value) {
  const int16_t v = static_cast<int16_t>(value);
  std::memcpy(at, &v, sizeof v);
}

void put_double(char* at, double value) {
  std::memcpy(at, &value, sizeof value);
}

void put_int64(char* at, int64_t value) {
  std::memcpy(at, &value, sizeof value);
}

// ---- values of a row ---------------------------------------------------------------------------
// Both fetches, the block and the row at a time, deliver a value by the same rules: NULL and the
// missing-value texts ("._", ".A" to ".Z") of a number column are missing values, numbers are
// numbers, and anything else in a number binding is refused with a reason.

struct Cell {
  enum class Kind { Missing, Number, Integer, Text, Blob } kind = Kind::Missing;
  int missing = 0;  // the code of a missing value (zr/zrmissing.h)
  double number = 0;
  int64_t integer = 0;
  std::string_view text;
};

Cell cell_of_column(sqlite3_stmt* select, int c) {
  Cell cell;
  switch (sqlite3_column_type(select, c)) {
    case SQLITE_NULL:
      break;
    case SQLITE_INTEGER:
      cell.kind = Cell::Kind::Integer;
      cell.integer = sqlite3_column_int64(select, c);
      break;
    case SQLITE_FLOAT:
      cell.kind = Cell::Kind::Number;
      cell.number = sqlite3_column_double(select, c);
      break;
    case SQLITE_TEXT: {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(select, c));
      cell.text =
          std::string_view(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(select, c)));
      const int code = missing_code_of_text(cell.text);
      if (code > 0) {
        cell.missing = code;
      } else {
        cell.kind = Cell::Kind::Text;
      }
      break;
    }
    default: {
      // Binary data is text to a text binding, as the block fetch and zr export read it: its
      // bytes, never an empty text.
      cell.kind = Cell::Kind::Blob;
      const void* bytes = sqlite3_column_blob(select, c);
      cell.text = std::string_view(bytes != nullptr ? static_cast<const char*>(bytes) : "",
                                   static_cast<size_t>(sqlite3_column_bytes(select, c)));
    }
  }
  return cell;
}

// The indicator of a missing value: NULL for the ordinary one.
int16_t missing_value_indicator(int code) {
  return static_cast<int16_t>(code == 0 ? ZRTS_NULL_DATA : missing_indicator(code));
}

std::string number_shown(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// A number cell as a double; false with *error for a text or binary value.
bool cell_double(const Cell& cell, double* value, std::string* error) {
  switch (cell.kind) {
    case Cell::Kind::Number:
      *value = cell.number;
      return true;
    case Cell::Kind::Integer:
      *value = static_cast<double>(cell.integer);
      return true;
    case Cell::Kind::Text:
      *error =
          "holds the text " + shown_value(cell.text) + ", which is not a number or a missing value";
      return false;
    case Cell::Kind::Blob:
      *error = "holds binary data";
      return false;
    case Cell::Kind::Missing:
      break;
  }
  *value = zr_missing_value(cell.missing);
  return true;
}

// A number cell as a whole number from low to high; a fraction is never cut off.
bool cell_integer(const Cell& cell, int64_t low, int64_t high, const char* kind, int64_t* value,
                  std::string* error) {
  if (cell.kind == Cell::Kind::Integer) {
    if (cell.integer < low || cell.integer > high) {
      *error = "holds " + std::to_string(cell.integer) + ", which does not fit " + kind;
      return false;
    }
    *value = cell.integer;
    return true;
  }
  double d = 0;
  if (!cell_double(cell, &d, error)) return false;
  // A double converts to a 64-bit integer only below 2^63, and the nearest double of a high
  // bound (INT64_MAX) may round up to it; the bounds are checked again on the integer.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  const bool in_range = d >= static_cast<double>(low) && d <= static_cast<double>(high) &&
                        d >= -kTwoTo63 && d < kTwoTo63;
  if (!in_range || static_cast<int64_t>(d) < low || static_cast<int64_t>(d) > high) {
    *error = "holds " + number_shown(d) + ", which does not fit " + kind;
    return false;
  }
  if (d != std::trunc(d)) {
    *error = "holds " + number_shown(d) + ", which is not a whole number";
    return false;
  }
  *value = static_cast<int64_t>(d);
  return true;
}

// A text column declared without a width has none to cut a longer value to: a value past the
// widest text column is refused. False with *error then.
bool text_fits(const Statement* s, int column, int64_t bytes, std::string* error) {
  if (bytes <= kMaxTextWidth || static_cast<size_t>(column) >= s->unsized_text.size() ||
      !s->unsized_text[static_cast<size_t>(column)]) {
    return true;
  }
  *error = "holds a text of " + std::to_string(bytes) +
           " bytes, and a text column declared without a width holds at most " +
           std::to_string(kMaxTextWidth) + " bytes";
  return false;
}

// The engine takes a text as far as its first NUL byte, as C does: a text holding one would be
// read cut there without a word (a path 'hotel1\0/../hotel2' as 'hotel1'), so it is refused.
// False with *error then.
bool text_without_nul(std::string_view text, std::string* error) {
  if (text.find('\0') == std::string_view::npos) return true;
  *error = "holds the text " + shown_value(text) + ", which has a NUL byte";
  return false;
}

// One value of the current row into row `row` of the block. False with *error for a value the
// binding cannot take. A text is copied as long as it is, never padded to the binding's width:
// its indicator tells its length. *native is SQLite's code when memory ran out (0 otherwise).
bool store_value(Statement* s, const ArrayBinding& b, size_t binding_index, int64_t offset,
                 bool* cut, std::string* error, int* native) {
  const int c = b.column - 1;
  char* value = b.value + offset;
  char* indicator = b.indicator + offset;
  if (b.type == ZRTS_ARRAY_TEXT) {
    if (sqlite3_column_type(s->select, c) == SQLITE_NULL) {
      put_indicator(indicator, ZRTS_NULL_DATA);
      return true;
    }
    const unsigned char* text = sqlite3_column_text(s->select, c);
    const int64_t n = sqlite3_column_bytes(s->select, c);
    // Without memory for the text SQLite gives none: the read fails, and its native code says
    // why, so that the reader takes it for memory that ran out and not for the table's fault.
    if (text == nullptr && sqlite3_errcode(sqlite3_db_handle(s->select)) == SQLITE_NOMEM) {
      *error = "holds a text that could not be read: " + std::string(sqlite3_errstr(SQLITE_NOMEM));
      *native = SQLITE_NOMEM;
      return false;
    }
    if (!text_fits(s, c, n, error) ||
        !text_without_nul(
            std::string_view(reinterpret_cast<const char*>(text), text != nullptr ? n : 0),
            error)) {
      return false;
    }
    const int64_t kept = text != nullptr ? std::min(n, b.size) : 0;
    if (kept > 0) std::memcpy(value, text, static_cast<size_t>(kept));
    put_indicator(indicator, static_cast<int>(kept));
    if (kept < n) {
      *cut = true;
      if (s->returns) s->returns[binding_index].status = ZRTS_SUCCESS_WITH_INFO;
    }
    return true;
  }
  const Cell cell = cell_of_column(s->select, c);
  if (b.type == ZRTS_ARRAY_DOUBLE) {
    double d = 0;
    if (!cell_double(cell, &d, error)) return false;
    put_double(value, d);
  } else {
    int64_t i = 0;
    if (cell.kind != Cell::Kind::Missing &&
        !cell_integer(cell, INT64_MIN, INT64_MAX, "an 8-byte integer", &i, error)) {
      return false;
    }
    put_int64(value, i);
  }
  put_indicator(indicator,
                cell.kind == Cell::Kind::Missing ? missing_value_indicator(cell.missing) : 8);
  return true;
}

ZRStatus fetch_block(Statement* s) {
  const int count = result_columns(s);
  for (const ArrayBinding& b : s->array) {
    if (b.column > count) {
      return s->fail("07009", 0,
                     "bound column " + std::to_string(b.column) + " is past the " +
                         std::to_string(count) + " columns of " + quoted_text(s->text));
    }
  }
  if (s->returns) {
    for (size_t i = 0; i < s->array.size(); ++i) s->returns[i].status = ZRTS_SUCCESS;
  }
  const int64_t stride = row_stride(s);
  int64_t n = 0;
  bool cut = false;
  auto report = [&](int64_t rows) {
    if (s->rows_fetched) *s->rows_fetched = static_cast<int32_t>(rows);
  };
  while (!s->done && n < s->rows_per_block) {
    const int rc = sqlite3_step(s->select);
    if (rc == SQLITE_DONE) {
      s->done = true;
      break;
    }
    if (rc != SQLITE_ROW) {
      report(n);
      return s->fail("HY000", rc, s->db.error_text("reading " + quoted_text(s->text) + " failed"));
    }
    for (size_t i = 0; i < s->array.size(); ++i) {
      std::string error;
      int native = 0;
      if (!store_value(s, s->array[i], i, n * stride, &cut, &error, &native)) {
        report(n);
        const char* name = sqlite3_column_name(s->select, s->array[i].column - 1);
        return s->fail("22018", native,
                       "column '" + std::string(name ? name : "") + "' of table '" +
                           s->actual_table + "' in " + row_named(s, s->rows_read + n + 1) + " " +
                           error);
      }
    }
    ++n;
  }
  report(n);
  s->rows_read += n;
  if (n == 0) return ZRTS_NO_DATA;
  return cut ? s->warn("01004", "a text was cut to the width of its binding") : ZRTS_SUCCESS;
}

// One value into a column binding, by the rules of the block fetch. False with *error for a
// value the binding cannot take.
bool store_col(const ColBinding& b, const Cell& cell, std::string* error) {
  if (b.type == ZRTS_C_TEXT) {
    if (cell.kind == Cell::Kind::Missing && cell.missing == 0) {
      if (b.indicator) *b.indicator = ZRTS_NULL_DATA;
      return true;
    }
    std::string text;
    if (cell.kind == Cell::Kind::Number) {
      text = number_shown(cell.number);
    } else if (cell.kind == Cell::Kind::Integer) {
      text = std::to_string(cell.integer);
    } else if (cell.kind == Cell::Kind::Missing) {
      text = missing_text(cell.missing);
    } else {
      text = cell.text;
    }
    const size_t n = std::min(text.size(), static_cast<size_t>(b.length - 1));
    std::memcpy(b.buffer, text.data(), n);
    static_cast<char*>(b.buffer)[n] = 0;
    if (b.indicator) *b.indicator = static_cast<int64_t>(text.size());
    return true;
  }
  const int64_t indicator =
      cell.kind == Cell::Kind::Missing ? missing_value_indicator(cell.missing) : 0;
  if (b.type == ZRTS_C_INT) {
    int64_t value = 0;
    if (cell.kind != Cell::Kind::Missing &&
        !cell_integer(cell, INT32_MIN, INT32_MAX, "an int", &value, error)) {
      return false;
    }
    const int32_t i = static_cast<int32_t>(value);
    std::memcpy(b.buffer, &i, sizeof i);
    if (b.indicator) *b.indicator = indicator != 0 ? indicator : static_cast<int64_t>(sizeof i);
    return true;
  }
  double number = 0;
  if (!cell_double(cell, &number, error)) return false;
  std::memcpy(b.buffer, &number, sizeof number);
  if (b.indicator) *b.indicator = indicator != 0 ? indicator : static_cast<int64_t>(sizeof number);
  return true;
}

Cell cell_of_catalogue(const CatalogueValue& v) {
  Cell cell;
  if (const auto* i = std::get_if<int64_t>(&v)) {
    cell.kind = Cell::Kind::Integer;
    cell.integer = *i;
  } else if (const auto* d = std::get_if<double>(&v)) {
    cell.kind = Cell::Kind::Number;
    cell.number = *d;
  } else if (const auto* t = std::get_if<std::string>(&v)) {
    cell.kind = Cell::Kind::Text;
    cell.text = *t;
  }
  return cell;
}

ZRStatus fetch_row(Statement* s) {
  const std::vector<CatalogueValue>* catalogue_row = nullptr;
  if (s->cursor == Cursor::Catalogue) {
    if (s->catalogue_next >= s->catalogue.size()) return ZRTS_NO_DATA;
    catalogue_row = &s->catalogue[s->catalogue_next++];
  } else {
    if (s->done) return ZRTS_NO_DATA;
    const int rc = sqlite3_step(s->select);
    if (rc == SQLITE_DONE) {
      s->done = true;
      return ZRTS_NO_DATA;
    }
    if (rc != SQLITE_ROW) {
      return s->fail("HY000", rc, s->db.error_text("reading " + quoted_text(s->text) + " failed"));
    }
    ++s->rows_read;
  }
  for (const ColBinding& b : s->cols) {
    Cell cell;
    if (catalogue_row != nullptr) {
      if (static_cast<size_t>(b.column) < catalogue_row->size()) {
        cell = cell_of_catalogue((*catalogue_row)[b.column]);
      }
    } else if (b.column <= result_columns(s)) {
      cell = cell_of_column(s->select, b.column - 1);
    }
    std::string error;
    const bool fits = catalogue_row != nullptr ||
                      (text_fits(s, b.column - 1, static_cast<int64_t>(cell.text.size()), &error) &&
                       (b.type != ZRTS_C_TEXT || text_without_nul(cell.text, &error)));
    if (!fits || !store_col(b, cell, &error)) {
      const char* name =
          catalogue_row == nullptr ? sqlite3_column_name(s->select, b.column - 1) : nullptr;
      return s->fail("22018", 0,
                     "column '" + std::string(name ? name : std::to_string(b.column)) +
                         "' of table '" + s->actual_table + "' in " +
                         (catalogue_row == nullptr ? row_named(s, s->rows_read)
                                                   : "row " + std::to_string(s->catalogue_next)) +
                         " " + error);
    }
  }
  if (s->rows_fetched) *s->rows_fetched = 1;
  return ZRTS_SUCCESS;
}

ZRStatus fetch(const ZRTS*, ZRTSHandle* handle) {
  auto* s = as<Statement>(handle, ZRTS_HANDLE_STMT);
  if (s == nullptr) return ZRTS_INVALID_HANDLE;
  if (s->cursor == Cursor::None) return s->fail("HY010", 0, "no result set: run a SELECT first");
  if (s->cursor == Cursor::Select && !s->array.empty()) return fetch_block(s);
  return fetch_row(s);
}

// Sets up the insert of the bound columns into the table of the executed SELECT.
ZRStatus prepare_insert(Statement* s) {
  Database* db = nullptr;
  std::string error;
  if (s->on_pending) {
    db = &s->pending.db();
  } else {
    if (!s->write_db.get() && !s->write_db.open(s->file, true, &error)) {
      return s->fail("HY000", SQLITE_CANTOPEN, error);
    }
    db = &s->write_db;
  }
  std::string names, values;
  s->insert_columns.clear();
  for (size_t i = 0; i < s->array.size(); ++i) {
    const ArrayBinding& b = s->array[i];
    if (static_cast<size_t>(b.column) > s->sql.item_columns.size()) {
      return s->fail("07009", 0,
                     "bound column " + std::to_string(b.column) + " is past the " + "columns of " +
                         quoted_text(s->text));
    }
    const std::string& source = s->sql.item_columns[b.column - 1];
    const TableColumn* column = source.empty() ? nullptr : find_column(s->table_columns, source);
    if (column == nullptr) {
      return s->fail("07009", 0,
                     "column " + std::to_string(b.column) + " of " + quoted_text(s->text) +
                         " is not a column of the table");
    }
    if ((column->type == ColumnType::Char) != (b.type == ZRTS_ARRAY_TEXT)) {
      return s->fail("07006", 0,
                     "column '" + column->name + "' of table '" + s->actual_table + "' is " +
                         column->declared + " and cannot take " +
                         (b.type == ZRTS_ARRAY_TEXT ? "text" : "numbers"));
    }
    s->insert_columns.push_back(*column);
    if (i) {
      names += ", ";
      values += ", ";
    }
    names += quote_identifier(column->name);
    values += '?';
    values += std::to_string(i + 1);
  }
  const std::string sql = "INSERT INTO " + quote_identifier(s->actual_table) + " (" + names +
                          ") VALUES (" + values + ")";
  const int rc = sqlite3_prepare_v2(db->get(), sql.c_str(), -1, &s->insert, nullptr);
  if (rc != SQLITE_OK) return s->fail("HY000", rc, db->error_text("cannot add rows"));
  return ZRTS_SUCCESS;
}

const char* marker_text(int code) {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t;
    for (int c = 0; c < 28; ++c) t.push_back(missing_text(c));
    return t;
  }();
  return texts[static_cast<size_t>(code)].c_str();
}

// Binds one value of a bound row; false with *error when the table cannot take it.
bool bind_value(Statement* s, size_t i, int64_t offset, std::string* error) {
  const ArrayBinding& b = s->array[i];
  const int p = static_cast<int>(i) + 1;
  int16_t indicator = 0;
  std::memcpy(&indicator, b.indicator + offset, sizeof indicator);
  const char* value = b.value + offset;
  if (indicator == ZRTS_NULL_DATA) return sqlite3_bind_null(s->insert, p) == SQLITE_OK;
  int code = missing_code_of_indicator(indicator);
  if (b.type == ZRTS_ARRAY_TEXT) {
    if (code >= 0) return sqlite3_bind_null(s->insert, p) == SQLITE_OK;
    if (indicator < 0 || indicator > b.size) {
      *error = "has the length " + std::to_string(indicator) + " for a binding of width " +
               std::to_string(b.size);
      return false;
    }
    if (indicator > s->insert_columns[i].width) {
      *error = "is " + std::to_string(indicator) + " bytes long, wider than the column (" +
               std::to_string(s->insert_columns[i].width) + ")";
      return false;
    }
    return sqlite3_bind_text(s->insert, p, value, indicator, SQLITE_STATIC) == SQLITE_OK;
  }
  if (code < 0) {
    if (b.type == ZRTS_ARRAY_INT64) {
      int64_t v = 0;
      std::memcpy(&v, value, sizeof v);
      return sqlite3_bind_int64(s->insert, p, v) == SQLITE_OK;
    }
    double v = 0;
    std::memcpy(&v, value, sizeof v);
    code = zr_missing_code(v);
    if (code < 0) return sqlite3_bind_double(s->insert, p, v) == SQLITE_OK;
  }
  if (code == 0) return sqlite3_bind_null(s->insert, p) == SQLITE_OK;
  return sqlite3_bind_text(s->insert, p, marker_text(code), 2, SQLITE_STATIC) == SQLITE_OK;
}

ZRStatus bulk_operations(const ZRTS*, ZRTSHandle* handle, int32_t operation) {
  auto* s = as<Statement>(handle, ZRTS_HANDLE_STMT);
  if (s == nullptr) return ZRTS_INVALID_HANDLE;
  if (operation != ZRTS_BULK_ADD) {
    return s->fail("HY092", 0, "bulk operation " + std::to_string(operation) + " is not known");
  }
  if (s->cursor != Cursor::Select) {
    return s->fail("HY010", 0, "adding rows needs the executed SELECT of the table");
  }
  if (!s->connection->target.writable) {
    return s->fail("HY000", 0,
                   "cannot add rows to table '" + s->actual_table +
                       "': the connection only reads (LOCKTABLE=SHRREAD)");
  }
  if (s->array.empty()) return s->fail("HY010", 0, "adding rows needs bound columns");
  if (s->insert == nullptr && prepare_insert(s) != ZRTS_SUCCESS) {
    // A failed add drops every row the statement added before it, too.
    if (s->adding_db != nullptr) sqlite3_exec(s->adding_db, "ROLLBACK", nullptr, nullptr, nullptr);
    s->adding_db = nullptr;
    if (s->on_pending) s->pending_failed = true;
    return ZRTS_ERROR;
  }
  sqlite3* db = sqlite3_db_handle(s->insert);
  const std::string& path = s->on_pending ? s->pending.final_path() : s->file;
  auto failed = [&](int rc, std::string message) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    s->adding_db = nullptr;
    sqlite3_reset(s->insert);
    if (s->on_pending) s->pending_failed = true;
    return s->fail("HY000", rc, "adding rows to table file '" + path + "' failed: " + message);
  };
  int rc = SQLITE_OK;
  if (s->adding_db == nullptr) {
    rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return failed(rc, sqlite_error(db));
    s->adding_db = db;
  }
  const int64_t stride = row_stride(s);
  for (int64_t row = 0; row < s->rows_per_block; ++row) {
    for (size_t i = 0; i < s->array.size(); ++i) {
      std::string error;
      if (!bind_value(s, i, row * stride, &error)) {
        if (error.empty()) error = sqlite_error(db);
        return failed(SQLITE_ERROR, "row " + std::to_string(row + 1) + ", column '" +
                                        s->insert_columns[i].name + "': the value " + error);
      }
    }
    rc = sqlite3_step(s->insert);
    sqlite3_reset(s->insert);
    if (rc != SQLITE_DONE) return failed(rc, sqlite_error(db));
  }
  sqlite3_clear_bindings(s->insert);
  return ZRTS_SUCCESS;
}

ZRStatus free_stmt(const ZRTS*, ZRTSHandle* handle) {
  auto* s = as<Statement>(handle, ZRTS_HANDLE_STMT);
  if (s == nullptr) return ZRTS_INVALID_HANDLE;
  // The statement is gone either way; a failure to publish its table is told on its
  // connection.
  Connection* c = s->connection;
  c->diags.clear();
  return free_statement(s, c);
}

ZRStatus get_diag_rec(const ZRTS*, ZRTSHandle* handle, int32_t record, char16_t* state,
                      int32_t* native, char16_t* text, int32_t capacity, int32_t* length) {
  Handle* h = nullptr;
  {
    std::lock_guard lock(g_mutex);
    if (handle == nullptr || !g_live.count(handle)) {
      return ZRTS_INVALID_HANDLE;
    }
    h = static_cast<Handle*>(handle);
  }
  if (record < 1) return ZRTS_ERROR;
  if (static_cast<size_t>(record) > h->diags.size()) return ZRTS_NO_DATA;
  const DiagRecord& d = h->diags[static_cast<size_t>(record) - 1];
  if (state) copy_out(utf8_to_utf16(d.state), state, 6);
  if (native) *native = d.native;
  std::u16string message = utf8_to_utf16(d.text);
  if (length) *length = static_cast<int32_t>(message.size());
  if (text && !copy_out(message, text, capacity)) return ZRTS_SUCCESS_WITH_INFO;
  return ZRTS_SUCCESS;
}

ZRStatus publish(const ZRTS*, ZRTSPublication* p) {
  if (p == nullptr || (p->count > 0 && p->tables == nullptr) || p->count < 0) return ZRTS_ERROR;
  p->held = -1;
  p->out_of_memory = 0;
  p->partly = 0;
  p->apart = ZRTS_APART_UNKNOWN;
  const auto say = [&](const std::string& text) {
    if (p->error != nullptr && p->error_size > 0) {
      std::snprintf(p->error, static_cast<size_t>(p->error_size), "%s", text.c_str());
    }
  };
  say("");
  try {
    Commit_Request request;
    request.folder_fd = p->folder;
    request.shown = p->shown != nullptr ? p->shown : ".";
    if (p->staging != nullptr) request.staging = p->staging;
    if (p->wait_ms >= 0) request.wait = std::chrono::milliseconds(p->wait_ms);
    for (int32_t i = 0; i < p->count; ++i) {
      const ZRTSPublishTable& t = p->tables[i];
      if (t.table == nullptr || t.staged == nullptr || t.file == nullptr) return ZRTS_ERROR;
      request.tables.push_back({t.table, t.staged, t.file, t.append != 0});
    }
    Commit_Result result;
    std::string error;
    const bool committed = commit_tables(request, &result, &error);
    if (p->committed != nullptr) {
      for (int32_t i = 0; i < p->count; ++i) p->committed[i] = committed ? 1 : 0;
      for (size_t i : result.committed) p->committed[i] = 1;
      for (size_t i : result.unknown) p->committed[i] = -1;
    }
    if (committed && !result.warning.empty()) {
      say(result.warning);
      return ZRTS_SUCCESS_WITH_INFO;
    }
    if (committed) return ZRTS_SUCCESS;
    p->held = result.held ? static_cast<int32_t>(result.held_table) : -1;
    p->out_of_memory = result.out_of_memory ? 1 : 0;
    p->partly = result.partly ? 1 : 0;
    using Apart = Commit_Result::Apart;
    p->apart = result.apart == Apart::Log_Table    ? ZRTS_APART_LOG_TABLE
               : result.apart == Apart::One_By_One ? ZRTS_APART_ONE_BY_ONE
               : result.apart == Apart::Not_Table  ? ZRTS_APART_NOT_TABLE
                                                   : ZRTS_APART_UNKNOWN;
    say(result.held ? result.holder : error);
    return result.out_of_memory && !result.partly ? ZR_E_NOMEM : ZRTS_ERROR;
  } catch (const std::bad_alloc&) {
    p->out_of_memory = 1;
    say("out of memory");
    return ZR_E_NOMEM;
  }
}

const ZRTS kTable = {
    sizeof(ZRTS),    1,
    alloc_env,       free_env,
    alloc_connect,   set_connect_attr,
    connect_driver,  disconnect_op,
    free_connect,    alloc_stmt,
    set_stmt_attr,   prepare_op,
    exec_direct,     bind_parameter,
    execute_op,      describe_col,
    columns_op,      bind_col,
    bind_array,      fetch,
    bulk_operations, free_stmt,
    get_diag_rec,    publish,
};

const void* open_extension() {
  return &kTable;
}

// Registered when the host library loads, so zrLoadExtension finds "zredcm" by name.
const bool registered = [] {
  zr::host::register_extension({"zredcm", open_extension, nullptr});
  return true;
}();

}  // namespace
}  // namespace zr::zredcm
