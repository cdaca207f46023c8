// Table-services connections of a thread, pooled per connection mode and partition and reused first
// in, first out; the column descriptions of tables and queries; and the printers of the services'
// diagnostic records.
#include "service/io/connection_pool.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/exception.h"
#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/text.h"
#include "base/text_case.h"
#include "base/thread_context.h"
#include "service/io/descriptor_budget.h"
#include "service/io/result_set.h"

namespace {

constexpr int kSqlLimit = 16384;
constexpr int kDiagText = 1024;

Hash_Map* pool_map(Adapter_Params* p, int db_type, int mode) {
  if (db_type == RDBMS) {
    return mode == CONNECTION_MODE_SHARE_NOAUTO ? &p->share_noauto_pools : &p->share_pools;
  }
  switch (mode) {
    case CONNECTION_MODE_SHARE:
      return &p->share_pools;
    case CONNECTION_MODE_SHRREAD:
      return &p->shrread_pools;
    default:
      return &p->share_noauto_pools;
  }
}

ConnectionPool* find_pool(Hash_Map* m, int partition, bool create) {
  const auto key = static_cast<Hash_Map_Key>(static_cast<uint32_t>(partition));
  auto* pool = static_cast<ConnectionPool*>(
      hash_map_get(&m->buckets, &m->count, &m->bucket_count, key, m->hash_fn, m->equal_fn));
  if (pool != nullptr || !create) return pool;
  pool = static_cast<ConnectionPool*>(BASE_POOL_MALLOC(m->pool, sizeof(ConnectionPool)));
  pool->capacity = 8;
  pool->by_value = 0;
  pool->type_size = sizeof(ConnectionHandle*);
  pool->pool = m->pool;
  init_array_list(reinterpret_cast<void**>(&pool->fifo), &pool->size, &pool->capacity,
                  sizeof(ConnectionHandle*), 0, m->pool, __FILE__, __LINE__);
  hash_map_put(&m->buckets, &m->count, &m->bucket_count, key, pool, m->hash_fn, m->equal_fn,
               m->pool, nullptr, __FILE__, __LINE__);
  return pool;
}

const char* shown_path(const ConnectionHandle* c) {
  return c->path[0] != '\0' ? c->path : "RDBMS";
}

// Converts text to a new 16-bit text from the thread's pool; the caller frees *bytes.
char16_t* to_wide(const char* text, uint64_t* bytes) {
  *bytes = sizeof(char16_t) * (std::strlen(text) + 1);
  auto* wide = static_cast<char16_t*>(
      base_malloc(*bytes, __FILE__, __LINE__, "sizeof(ZRChar) * (sqllen + 1)"));
  base_to_wide(text, wide);
  return wide;
}

bool is_text_sql_type(int t) {
  return t == 1 || t == 12 || t == -1 || t == -8 || t == -9 || t == -10;
}

void classify(Column_Info* c, int digits) {
  if (is_text_sql_type(c->sql_type)) {
    c->is_numeric = 0;
    c->is_integer = 0;
    c->decimal_digits = 0;
  } else {
    c->is_numeric = 1;
    c->decimal_digits = digits;
    c->is_integer = digits == 0 ? 1 : 0;
  }
}

void init_list(Column_Info_List* out, const ConnectionHandle* c) {
  std::memset(out, 0, sizeof *out);
  out->db_type = c->db_type;
  out->is_oracle = c->is_oracle;
  Array_List_Struct& l = out->list;
  l.capacity = 16;
  l.by_value = 1;
  l.type_size = sizeof(Column_Info);
  l.pool = base_get_pool();
  init_array_list(&l.data, &l.size, &l.capacity, sizeof(Column_Info), 1, l.pool, __FILE__,
                  __LINE__);
}

void append_column(Column_Info_List* out, Column_Info* c) {
  Array_List_Struct& l = out->list;
  insert_array_list(&l.data, &l.size, &l.capacity, c, -1, sizeof(Column_Info), 1, l.pool, __FILE__,
                    __LINE__);
}

void free_statement(ZRTSHandle* stmt) {
  if (stmt == nullptr) return;
  const ZRStatus zrs = ZRTSFreeStmt(stmt);
  base_assert(ZRTS_SUCCEEDED(zrs), "ZRTS_SUCCEEDED(zrs)", __FILE__, __LINE__,
              "Error freeing statement handle\n");
}

// Reads diagnostic record `record` of handle into state and text (8-bit, NUL-terminated), and
// its native code into *native when asked; a handle of another kind than expected gives
// ZRTS_INVALID_HANDLE without a call.
ZRStatus read_diag_record(ZRTSHandle* handle, int kind, int record, char* state, char* text,
                          size_t text_size, int32_t* native_code = nullptr) {
  state[0] = '\0';
  text[0] = '\0';
  if (handle == nullptr || !ZRTS_KIND_IS_(handle, kind)) return ZRTS_INVALID_HANDLE;
  char16_t state16[6] = {};
  char16_t text16[kDiagText] = {};
  int32_t native = 0;
  int32_t length = 0;
  const ZRStatus rc = ZRTSGetDiagRec(handle, record, state16, &native, text16, kDiagText, &length);
  if (native_code != nullptr) *native_code = native;
  if (rc == ZRTS_SUCCESS || rc == ZRTS_SUCCESS_WITH_INFO) {
    base_from_wide(state16, 5, state);
    if (length < 0) length = 0;
    size_t n = static_cast<size_t>(length);
    if (n > kDiagText - 1) n = kDiagText - 1;
    if (n > text_size - 1) n = text_size - 1;
    base_from_wide(text16, n, text);
  }
  return rc;
}

// The failure of a table file on its way from the table service to the reader or writer that
// reports it; one per thread, as a failure is.
struct Table_Error {
  enum State { none, raised, reported } state = none;
  char text[1024] = {};
};
thread_local Table_Error t_table_error;
Adapter_Table_Error_Hook g_table_error_hook = nullptr;

// The record loop of the diagnostic printers.
// The first diagnostic of a failure met while errors are held: the failure's cause, told by
// whoever holds them, instead of the records printed.
thread_local std::string t_held_diagnostic;

// Whether the diagnostic text is held rather than printed.
bool held_diagnostic(const char* text) {
  if (!base_errors_held()) return false;
  if (t_held_diagnostic.empty()) t_held_diagnostic = text;
  return true;
}

void print_diag_records(ZRTSHandle* handle, int kind) {
  char state[8];
  char text[2 * kDiagText];
  for (int record = 1;; ++record) {
    const ZRStatus rc = read_diag_record(handle, kind, record, state, text, sizeof text);
    if ((rc == ZRTS_SUCCESS || rc == ZRTS_SUCCESS_WITH_INFO) && held_diagnostic(text)) return;
    if (rc == ZRTS_SUCCESS || rc == ZRTS_SUCCESS_WITH_INFO) {
      base_print("Diagnostic Record %d: SQL State %s, %s\n", record, state, text);
      continue;
    }
    if (rc == ZRTS_NO_DATA) {
      if (record == 1) {
        base_log("INFO", "No recs returned from ZRTSGetDiagRec.\n");
        base_print("Diagnostic Record %d: SQL State %s, %s\n", record, state, text);
      }
    } else if (rc == ZRTS_ERROR) {
      base_log("INFO", "The ZRTSGetDiagRec call failed.\n");
      base_print("Diagnostic Record %d: SQL State %s, %s\n", record, state, text);
    } else {
      base_log("WARNING", "Unknown or invalid return code from Get Diag Rec\n");
    }
    return;
  }
}

// The connection text of a database connection. The settings are pasted between quotes and
// separators, so each is refused when it holds a character that could end them.
void database_connect_text(const Adapter_Params* p, const ConnectionHandle* c, char* text,
                           size_t size) {
  const struct {
    const char* text;
    const char* what;
  } settings[] = {{p->rdbms_vendor, "database vendor"},     {p->rdbms_server, "database server"},
                  {p->rdbms_instance, "database instance"}, {p->rdbms_port, "database port"},
                  {p->rdbms_db, "database name"},           {p->rdbms_user, "database user"},
                  {p->rdbms_pass, "database password"}};
  for (const auto& s : settings) {
    adapter_check_setting_text(s.text, s.what, s.text != p->rdbms_pass);
  }
  if (c->is_odbc) {
    if (p->rdbms_instance[0] != '\0') {
      std::snprintf(text, size,
                    "(driver=odbc;uid=%s;pwd='%s';conopts=(driver=SQL Server Native Client "
                    "10.0;SERVER={%s\\%s};database=%s;))",
                    p->rdbms_user, p->rdbms_pass, p->rdbms_server, p->rdbms_instance, p->rdbms_db);
    } else if (p->rdbms_port[0] != '\0') {
      std::snprintf(text, size,
                    "(driver=odbc;uid=%s;pwd='%s';conopts=(driver=SQL Server Native Client "
                    "10.0;address={%s,%s};database=%s;))",
                    p->rdbms_user, p->rdbms_pass, p->rdbms_server, p->rdbms_port, p->rdbms_db);
    } else {
      std::snprintf(text, size,
                    "(driver=odbc;uid=%s;pwd='%s';conopts=(driver=SQL Server Native Client "
                    "10.0;address=%s;database=%s;))",
                    p->rdbms_user, p->rdbms_pass, p->rdbms_server, p->rdbms_db);
    }
  } else {
    std::snprintf(text, size, "(driver=sql;conopts=(driver=%s;catalog=x;path=%s;uid=%s;pwd='%s'))",
                  p->rdbms_vendor, p->rdbms_db, p->rdbms_user, p->rdbms_pass);
  }
}

// A folder's name as the value of primarypath='...': a quote inside is written twice, and
// parentheses and semicolons between the quotes are the name's own. out holds twice the
// name's bytes and a NUL.
void quote_folder(const char* folder, char* out) {
  for (; *folder != '\0'; ++folder) {
    if (*folder == '\'') *out++ = '\'';
    *out++ = *folder;
  }
  *out = '\0';
}

// Allocates and connects a new connection; the caller holds shared_access_lck.
void open_connection(Adapter_Params* p, ConnectionHandle* hconn, const char* folder) {
  ZRStatus zrs = ZRTSAllocConnect(p->henv, &hconn->handle, 0);
  adapter_print_diagnostics(zrs, p->henv, ZRTS_HANDLE_ENV);
  base_log("io", "adapter_base: allocated connection handle for partition %d%s\n",
           hconn->partition_id,
           hconn->partition_id >= RESERVED_PARTITION_ID_MIN &&
                   hconn->partition_id <= RESERVED_PARTITION_ID_START
               ? " (output directory)"
               : "");
  char text[2 * sizeof hconn->path + 128];
  if (hconn->db_type == RDBMS) {
    database_connect_text(p, hconn, text, sizeof text);
    p->rdbms_connection_count += 1;
    if (hconn->mode == CONNECTION_MODE_SHARE_NOAUTO) {
      zrs = ZRTSSetConnectAttr(hconn->handle, ZRTS_ATTR_AUTOCOMMIT, 0, ZRTS_IS_INTEGER);
      adapter_print_diagnostics(zrs, hconn->handle, ZRTS_HANDLE_CONNECT);
      base_log("io", "adapter_base: turn off AUTOCOMMIT\n");
    }
    zrs = ZRTSSetConnectAttr(hconn->handle, ZRTS_ATTR_TXN_ISOLATION, ZRTS_TXN_READ_UNCOMMITTED,
                             ZRTS_IS_INTEGER);
    adapter_print_diagnostics(zrs, hconn->handle, ZRTS_HANDLE_CONNECT);
    base_log("io", "adapter_base: set ZRTS_ATTR_TXN_ISOLATION to ZRTS_TXN_READ_UNCOMMITTED\n");
  } else if (hconn->db_type == QDX) {
    if (folder != nullptr) {
      if (std::strlen(folder) >= sizeof hconn->path) {
        adapter_fail("strlen(path) < sizeof(hconn->path)", __FILE__, __LINE__,
                     "Path is too long: %s\n", folder);
      }
      std::snprintf(hconn->path, sizeof hconn->path, "%s", folder);
    } else if (hconn->partition_id == 0) {
      std::snprintf(hconn->path, sizeof hconn->path, "%s", p->data_path);
    } else {
      const int id = hconn->partition_id;
      char folder_text[1100];
      std::snprintf(folder_text, sizeof folder_text, "%s/%d/%s%d", p->data_path, p->hier_assoc_cd,
                    id < 0 ? "n" : "", id < 0 ? -id : id);
      if (std::strlen(folder_text) >= sizeof hconn->path) {
        adapter_fail("strlen(path) < sizeof(hconn->path)", __FILE__, __LINE__,
                     "Path is too long: %s\n", folder_text);
      }
      std::memcpy(hconn->path, folder_text, std::strlen(folder_text) + 1);
      if (!base_file_exists(hconn->path)) {
        adapter_fail("base_file_exists(hconn->path)", __FILE__, __LINE__, "Path does not exist: %s",
                     hconn->path);
      }
    }
    adapter_check_path_text(hconn->path, "Table folder");
    char quoted[2 * sizeof hconn->path];
    quote_folder(hconn->path, quoted);
    std::snprintf(text, sizeof text,
                  "(DRIVER=BASE;LOCKTABLE=%s;CATALOG=y;schema=(name=zrux_data;primarypath='%s'))",
                  hconn->mode == CONNECTION_MODE_SHRREAD ? "SHRREAD" : "SHARE", quoted);
  } else {
    adapter_fail("FALSE", __FILE__, __LINE__, "invalid DB_TYPE '%d'\n", hconn->db_type);
  }
  uint64_t bytes = 0;
  char16_t* wide = to_wide(text, &bytes);
  base_log("io", "adapter_base: connecting to '%s'\n", hconn->path);
  // Room for the whole text echoed back, so a long folder name brings no warning.
  char16_t out[sizeof text];
  int32_t out_length = 0;
  zrs = ZRTSConnectDriver(hconn->handle, nullptr, wide, ZRTS_NTS, out, sizeof text, &out_length, 0);
  std::memset(wide, 0, bytes);  // a database text holds the password
  base_free(wide, bytes, __FILE__, __LINE__);
  base_print_diagnostics(hconn->handle, ZRTS_HANDLE_CONNECT, zrs);
  adapter_print_diagnostics(zrs, hconn->handle, ZRTS_HANDLE_CONNECT);
  base_log("io", "adapter_base: established connection\n");
  base_log("cpool", "creating connection handle (%s)\n", shown_path(hconn));
}

const char* env_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "(null)";
}

void release_connection_record(ConnectionHandle* hconn) {
  if (hconn->handle != nullptr) {
    ZRTSDisconnect(hconn->handle);
    ZRTSFreeConnect(hconn->handle);
  }
  base_free(hconn, sizeof(ConnectionHandle), __FILE__, __LINE__);
}

void empty_pool(ConnectionPool* pool, int* rdbms, int* oracle) {
  while (pool->size > 0) {
    ConnectionHandle* c = pool->fifo[pool->size - 1];
    pool->size -= 1;
    if (c->db_type == RDBMS) {
      if (rdbms != nullptr) *rdbms += 1;
      if (c->is_oracle && oracle != nullptr) *oracle += 1;
    }
    adapter_free_connection(c);
  }
}

// Column information is read on an output folder's connection when one is named, else on the
// pooled connection of the partition, through a statement of its own. The statement and the
// connection go back before a failure is raised.
template <typename Body>
void read_columns(Column_Info_List* out, int db_type, int partition, const char* folder,
                  Body&& body) {
  ConnectionHandle* conn =
      folder != nullptr ? adapter_get_output_connection(folder, CONNECTION_MODE_SHRREAD)
                        : adapter_get_connection(db_type, partition, CONNECTION_MODE_SHRREAD);
  init_list(out, conn);
  ZRTSHandle* stmt = nullptr;
  bool ok;
  int32_t code = 0;
  {
    Guarded_Block block;
    ok = block.run_quiet([&] {
      adapter_print_diagnostics(ZRTSAllocStmt(conn->handle, &stmt, 0), conn->handle,
                                ZRTS_HANDLE_CONNECT);
      body(conn, stmt);
    });
    if (!ok) code = block.frame().code;
    if (!ok && !adapter_table_error_pending() && code != ZR_EXC_OUT_OF_MEMORY) block.report();
  }
  if (stmt != nullptr) free_statement(stmt);
  adapter_release_connection(conn);
  if (!ok && adapter_table_error_pending()) adapter_raise_table_error();
  // Memory that ran out (said already) goes on as it came, for the owner of the work to take.
  if (code == ZR_EXC_OUT_OF_MEMORY) base_raise(code, "Out of memory during malloc");
  base_assert(ok, "! error", __FILE__, __LINE__, nullptr);
}

}  // namespace

extern "C" {

ConnectionHandle* adapter_get_connection(int db_type, int partition, int mode) {
  Adapter_Params* p = adapter_params();
  if (db_type == RDBMS) {
    // No option fills the database settings: such requests read and write the _trans folder.
    if (p->rdbms_vendor[0] == '\0' || std::strcmp(p->rdbms_vendor, "QDX") == 0) {
      return adapter_get_output_connection(adapter_get_trans_path(), mode);
    }
    partition = RDBMS_PARTITION_ID;
  }
  return adapter_acquire_connection(db_type, mode, partition, nullptr, 1);
}

ConnectionHandle* adapter_get_output_connection(const char* folder, int mode) {
  Adapter_Params* p = adapter_params();
  base_assert(p->qdx_data_path_set == 1, "adapter_params->qdx_data_path_set == 1", __FILE__,
              __LINE__, nullptr);
  if (folder == nullptr) folder = p->data_path;
  int id = 0;
  if (std::strcmp(folder, p->data_path) != 0) {
    adapter_exclusive_block(p->out_path_to_part_id_lck, [&] {
      Hash_Map& m = p->out_path_to_part_id;
      const auto key = reinterpret_cast<Hash_Map_Key>(folder);
      auto* found = static_cast<int*>(
          hash_map_get(&m.buckets, &m.count, &m.bucket_count, key, m.hash_fn, m.equal_fn));
      if (found != nullptr) {
        id = *found;
        return;
      }
      base_assert(p->reserved_partition_id_mrk - 1 >= RESERVED_PARTITION_ID_MIN,
                  "(reserved_partition_id_mrk -1) >= RESERVED_PARTITION_ID_MIN", __FILE__, __LINE__,
                  "Error: reserved partition id pool depleted\n");
      const size_t n = std::strlen(folder) + 1;
      auto* copy = static_cast<char*>(BASE_POOL_MALLOC(m.pool, n));
      std::memcpy(copy, folder, n);
      auto* value = static_cast<int*>(BASE_POOL_MALLOC(m.pool, sizeof(int)));
      *value = p->reserved_partition_id_mrk - 1;
      hash_map_put(&m.buckets, &m.count, &m.bucket_count, reinterpret_cast<Hash_Map_Key>(copy),
                   value, m.hash_fn, m.equal_fn, m.pool, nullptr, __FILE__, __LINE__);
      p->reserved_partition_id_mrk = *value;
      id = *value;
    });
  }
  return adapter_acquire_connection(QDX, mode, id, folder, 1);
}

ConnectionHandle* adapter_acquire_connection(int db_type, int mode, int partition,
                                             const char* folder, int retry) {
  Adapter_Params* p = adapter_params();
  if (db_type == QDX) {
    base_assert(p->qdx_data_path_set == 1, "adapter_params->qdx_data_path_set == 1", __FILE__,
                __LINE__, nullptr);
  }
  base_assert(p->zrets != nullptr, "adapter_params->zrets != NULL", __FILE__, __LINE__, nullptr);
  base_assert(p->henv != nullptr, "adapter_params->henv != NULL", __FILE__, __LINE__, nullptr);
  base_assert(p->shared_access_lck != nullptr, "adapter_params->shared_access_lck != NULL",
              __FILE__, __LINE__, nullptr);
  // A database connection asked for reading is a mode-1 connection.
  if (db_type == RDBMS && mode == CONNECTION_MODE_SHRREAD) mode = CONNECTION_MODE_SHARE;

  ZRHandle* h = zrGetHandle();
  ZRStatus zrs = h->zrLockAcquire(p->shared_access_lck, 1, 1);
  base_assert(zrs == ZR_OK, "zrs == ZR_OK", __FILE__, __LINE__, "Error acquiring lock\n");
  ConnectionHandle* hconn = nullptr;
  bool is_new = false;
  bool ok;
  std::string failure;
  int32_t code = 0;
  {
    Guarded_Block block;
    ok = block.run_quiet([&] {
      ConnectionPool* pool = find_pool(pool_map(p, db_type, mode), partition, true);
      if (pool->size > 0) {
        hconn = pool->fifo[0];
        remove_at_array_list(reinterpret_cast<void**>(&pool->fifo), &pool->size, 0,
                             sizeof(ConnectionHandle*), 0);
        base_log("cpool", "reusing connection handle (%s)\n", shown_path(hconn));
        return;
      }
      hconn = static_cast<ConnectionHandle*>(
          base_malloc(sizeof(ConnectionHandle), __FILE__, __LINE__, "sizeof(ConnectionHandle)"));
      std::memset(hconn, 0, sizeof *hconn);
      is_new = true;
      hconn->mode = mode;
      hconn->db_type = db_type;
      hconn->partition_id = partition;
      if (db_type == RDBMS) {
        hconn->is_oracle = std::strcmp(p->rdbms_vendor, "oracle") == 0 ? 1 : 0;
        hconn->is_odbc = std::strcmp(p->rdbms_vendor, "odbc") == 0 ? 1 : 0;
      }
      open_connection(p, hconn, folder);
    });
    if (!ok) code = block.frame().code;
    // Memory that ran out was said already; the owner of the work names it.
    if (!ok && code != ZR_EXC_OUT_OF_MEMORY) {
      if (!base_errors_held()) block.report();
      failure = block.failure_message();
    }
  }
  // A connection that failed half-way is neither pooled nor kept. It goes while the lock is
  // held, as every change of the shared environment's connections is made.
  if (!ok && is_new && hconn != nullptr) release_connection_record(hconn);
  zrs = h->zrLockRelease(p->shared_access_lck);
  base_assert(zrs == ZR_OK, "zrs == ZR_OK", __FILE__, __LINE__, "Error releasing lock\n");
  // Memory that ran out goes on as it came, for the owner of the work to take, not as a failed
  // check that would end the run.
  if (code == ZR_EXC_OUT_OF_MEMORY) base_raise(code, "Out of memory during malloc");
  if (!ok) {
    base_log("INFO", "LD_LIBRARY_PATH: %s\n", env_text("LD_LIBRARY_PATH"));
    base_log("INFO", "ORACLE_BASE:     %s\n", env_text("ORACLE_BASE"));
    base_log("INFO", "ORACLE_HOME:     %s\n", env_text("ORACLE_HOME"));
  }
  // Held errors were not printed: the failure's own text is the message.
  base_assert(ok, "! error", __FILE__, __LINE__,
              base_errors_held() ? failure.c_str()
                                 : "Error in exclusive block (see previous error message(s))\n");
  if (is_new && db_type == RDBMS) {
    base_log("INFO", "Connection pool adding an RDBMS connection (total = %d)\n",
             p->rdbms_connection_count);
  }
  if (!adapter_validate_connection(hconn)) {
    adapter_flush_connections(hconn);
    if (db_type == RDBMS) p->rdbms_connection_count = 0;
    const int kept_mode = hconn->mode;
    adapter_free_connection(hconn);
    base_assert(retry != 0, "FALSE", __FILE__, __LINE__,
                "ERROR: Detected invalid data connection (see previous error message(s)).  Flush "
                "and reconnection attempt failed.\n");
    base_log("WARNING",
             " Detected invalid data connection (see previous error message(s)).  Flushing all "
             "like connections and attempting to acquire a new connection.\n");
    return adapter_acquire_connection(db_type, kept_mode, partition, folder, 0);
  }
  return hconn;
}

void adapter_release_connection(ConnectionHandle* hconn) {
  base_assert(hconn != nullptr, "hconn != NULL", __FILE__, __LINE__, nullptr);
  Adapter_Params* p = adapter_params();
  base_assert(p->shared_access_lck != nullptr, "adapter_params->shared_access_lck != NULL",
              __FILE__, __LINE__, nullptr);
  base_log("cpool", "returning connection handle (%s)\n", shown_path(hconn));
  adapter_exclusive_block(p->shared_access_lck, [&] {
    ConnectionPool* pool =
        find_pool(pool_map(p, hconn->db_type, hconn->mode), hconn->partition_id, true);
    base_assert(pool != nullptr, "pool != NULL", __FILE__, __LINE__, nullptr);
    base_assert(pool->fifo != nullptr, "pool->fifo != NULL", __FILE__, __LINE__, nullptr);
    insert_array_list(reinterpret_cast<void**>(&pool->fifo), &pool->size, &pool->capacity, hconn,
                      -1, sizeof(ConnectionHandle*), 0, pool->pool, __FILE__, __LINE__);
  });
}

void adapter_free_connection(ConnectionHandle* hconn) {
  base_assert(hconn != nullptr, "hconn != NULL", __FILE__, __LINE__, nullptr);
  base_log("cpool", "freeing connection handle (%s)\n", shown_path(hconn));
  ZRStatus zrs = ZRTSDisconnect(hconn->handle);
  base_assert(ZRTS_SUCCEEDED(zrs), "ZRTS_SUCCEEDED(zrs)", __FILE__, __LINE__,
              "Error disconnecting from ZRTS connection\n");
  if (hconn->handle != nullptr && ZRTS_KIND_IS_(hconn->handle, ZRTS_HANDLE_CONNECT)) {
    zrs = ZRTSFreeConnect(hconn->handle);
    base_assert(ZRTS_SUCCEEDED(zrs), "ZRTS_SUCCEEDED(zrs)", __FILE__, __LINE__,
                "Error destroying connection handle\n");
  }
  base_free(hconn, sizeof(ConnectionHandle), __FILE__, __LINE__);
}

void adapter_flush_connections(ConnectionHandle* hconn) {
  Adapter_Params* p = adapter_params();
  adapter_exclusive_block(p->shared_access_lck, [&] {
    Hash_Map* maps[] = {&p->share_pools, &p->share_noauto_pools, &p->shrread_pools};
    for (Hash_Map* m : maps) {
      ConnectionPool* pool = find_pool(m, hconn->partition_id, false);
      if (pool != nullptr) empty_pool(pool, nullptr, nullptr);
    }
  });
}

void adapter_free_all_pools(int* rdbms_count, int* oracle_count, int keep_maps) {
  Adapter_Params* p = adapter_params();
  Hash_Map* maps[] = {&p->share_pools, &p->share_noauto_pools, &p->shrread_pools};
  for (Hash_Map* m : maps) {
    if (m->buckets == nullptr) continue;
    Hash_Map_Iterator it = hash_map_iterator(m->buckets, m->bucket_count);
    while (it.has_next) {
      auto* pool = static_cast<ConnectionPool*>(it.next(&it)->value);
      empty_pool(pool, rdbms_count, oracle_count);
      if (!keep_maps) {
        free_array_list(reinterpret_cast<void**>(&pool->fifo), &pool->size, &pool->capacity,
                        sizeof(ConnectionHandle*), pool->pool);
        BASE_POOL_FREE(m->pool, pool, sizeof(ConnectionPool));
      }
    }
    if (!keep_maps) hash_map_free(&m->buckets, &m->count, &m->bucket_count, m->pool, nullptr);
  }
}

int adapter_validate_connection(ConnectionHandle* hconn) {
  if (hconn->db_type == QDX) return 1;
  ZRTSHandle* stmt = nullptr;
  ZRStatus zrs = ZRTSAllocStmt(hconn->handle, &stmt, 0);
  if (!ZRTS_SUCCEEDED(zrs)) {
    base_log("INFO", "ZRStatus = 0x%x\n", static_cast<unsigned>(zrs));
    adapter_print_connection_diag_recs(hconn->handle);
    return 0;
  }
  uint64_t bytes = 0;
  char16_t* sql = to_wide("select count(1) from sysusers", &bytes);
  zrs = ZRTSExecDirect(stmt, sql, ZRTS_NTS);
  base_free(sql, bytes, __FILE__, __LINE__);
  if (!ZRTS_SUCCEEDED(zrs)) {
    base_log("INFO", "ZRStatus = 0x%x\n", static_cast<unsigned>(zrs));
    adapter_print_statement_diag_recs(stmt);
  }
  ZRTSFreeStmt(stmt);
  return ZRTS_SUCCEEDED(zrs) ? 1 : 0;
}

void column_info_list_free(Column_Info_List* list) {
  Array_List_Struct& l = list->list;
  if (l.data != nullptr) {
    free_array_list(&l.data, &l.size, &l.capacity, sizeof(Column_Info), l.pool);
  }
}

namespace {

// The columns of a table; of_input: it is read as an input table, whose name in a folder has
// to be a file or nothing at all (the table services see only files).
void column_info(Column_Info_List* out, int db_type, int partition, const char* folder,
                 const char* table, bool of_input) {
  read_columns(out, db_type, partition, folder, [&](ConnectionHandle* conn, ZRTSHandle* stmt) {
    if (of_input && conn->db_type == QDX) adapter_input_table_exists(conn->path, table);
    ZRStatus zrs;
    Column_Info row;
    int32_t sql_type = 0, size = 0, digits = 0;
    char nullable[129];
    int64_t ind[5] = {};
    zrs = ZRTSBindCol(stmt, 4, ZRTS_C_TEXT, row.name, sizeof row.name, &ind[0]);
    adapter_print_diagnostics(zrs, stmt, ZRTS_HANDLE_STMT);
    zrs = ZRTSBindCol(stmt, 5, ZRTS_C_INT, &sql_type, sizeof sql_type, &ind[1]);
    adapter_print_diagnostics(zrs, stmt, ZRTS_HANDLE_STMT);
    zrs = ZRTSBindCol(stmt, 7, ZRTS_C_INT, &size, sizeof size, &ind[2]);
    adapter_print_diagnostics(zrs, stmt, ZRTS_HANDLE_STMT);
    zrs = ZRTSBindCol(stmt, 9, ZRTS_C_INT, &digits, sizeof digits, &ind[3]);
    adapter_print_diagnostics(zrs, stmt, ZRTS_HANDLE_STMT);
    zrs = ZRTSBindCol(stmt, 18, ZRTS_C_TEXT, nullable, sizeof nullable, &ind[4]);
    adapter_print_diagnostics(zrs, stmt, ZRTS_HANDLE_STMT);
    char name[129];
    std::snprintf(name, sizeof name, "%s", table);
    // The catalogue of native files and of the generic driver is upper case.
    if (!conn->is_odbc) base_to_upper(name);
    uint64_t bytes = 0;
    char16_t* wide = to_wide(name, &bytes);
    zrs = ZRTSColumns(stmt, nullptr, 0, nullptr, 0, wide, ZRTS_NTS, nullptr, 0);
    base_free(wide, bytes, __FILE__, __LINE__);
    // The table's file is opened here: one that is not a readable table file fails as data.
    // Room for the longest folder and table name, so the message never cuts the file's name.
    char file[sizeof conn->path + sizeof name + sizeof ".qdxdat"];
    std::snprintf(file, sizeof file, "%s/%.128s.qdxdat", shown_path(conn), table);
    adapter_check_table_status(zrs, stmt, ZRTS_HANDLE_STMT, file);
    for (;;) {
      std::memset(&row, 0, sizeof row);
      nullable[0] = '\0';
      zrs = ZRTSFetch(stmt);
      if (zrs == ZRTS_NO_DATA) break;
      adapter_check_table_status(zrs, stmt, ZRTS_HANDLE_STMT, file);
      row.sql_type = sql_type;
      row.column_size = size;
      row.is_nullable = std::strcmp(nullable, "YES") == 0 ? 1 : 0;
      classify(&row, digits);
      append_column(out, &row);
    }
  });
}

}  // namespace

void adapter_get_column_info(Column_Info_List* out, int db_type, int partition, const char* folder,
                             const char* table) {
  column_info(out, db_type, partition, folder, table, false);
}

void adapter_get_input_column_info(Column_Info_List* out, int db_type, int partition,
                                   const char* folder, const char* table) {
  column_info(out, db_type, partition, folder, table, true);
}

void adapter_describe_sql(Column_Info_List* out, int db_type, int partition, const char* folder,
                          const char* sql) {
  const int sqllen = static_cast<int>(std::strlen(sql));
  if (sqllen > kSqlLimit) {
    std::memset(out, 0, sizeof *out);
    base_log("WARNING", " sql string length (%d) is greater than limit of %d\n", sqllen, kSqlLimit);
    return;
  }
  read_columns(out, db_type, partition, folder, [&](ConnectionHandle*, ZRTSHandle* stmt) {
    uint64_t bytes = 0;
    char16_t* wide = to_wide(sql, &bytes);
    ZRStatus zrs = ZRTSPrepare(stmt, wide, ZRTS_NTS);
    base_free(wide, bytes, __FILE__, __LINE__);
    adapter_print_diagnostics(zrs, stmt, ZRTS_HANDLE_STMT);
    for (int column = 1;; ++column) {
      char16_t name16[129] = {};
      int32_t name_length = 0, sql_type = 0, digits = 0, nullable = 0;
      uint64_t size = 0;
      zrs = ZRTSDescribeCol(stmt, column, name16, 129, &name_length, &sql_type, &size, &digits,
                            &nullable);
      if (zrs != ZRTS_SUCCESS && zrs != ZRTS_SUCCESS_WITH_INFO) break;
      Column_Info row;
      std::memset(&row, 0, sizeof row);
      if (name_length > 128) name_length = 128;
      if (name_length < 0) name_length = 0;
      base_from_wide(name16, static_cast<size_t>(name_length), row.name);
      row.sql_type = sql_type;
      row.column_size = static_cast<int32_t>(size);
      row.is_nullable = nullable == 1 ? 1 : 0;
      classify(&row, digits);
      append_column(out, &row);
    }
  });
}

namespace {

// Whether a record of the failure is SQLite's "out of memory" (its native code, whatever
// extended code goes with it).
bool failed_for_memory(ZRTSHandle* handle, int kind) {
  constexpr int32_t kSqliteNoMemory = 7;
  char state[8];
  char text[kDiagText];
  for (int record = 1;; ++record) {
    int32_t native = 0;
    const ZRStatus rc = read_diag_record(handle, kind, record, state, text, sizeof text, &native);
    if (rc != ZRTS_SUCCESS && rc != ZRTS_SUCCESS_WITH_INFO) return false;
    if ((native & 0xff) == kSqliteNoMemory) return true;
  }
}

// The table services' code of a table file that cannot be opened.
constexpr int32_t kCannotOpen = 14;

// The text of a failed table-services status: its first diagnostic record, prefixed by the file
// when it names none.
void table_error_text(ZRStatus zrs, ZRTSHandle* handle, int kind, const char* file) {
  char state[8];
  char diag[2 * kDiagText];
  const ZRStatus rc = read_diag_record(handle, kind, 1, state, diag, sizeof diag);
  if (rc != ZRTS_SUCCESS && rc != ZRTS_SUCCESS_WITH_INFO) {
    std::snprintf(diag, sizeof diag, "the table service failed with status 0x%x",
                  static_cast<unsigned>(zrs));
  }
  Table_Error& e = t_table_error;
  char text[sizeof e.text];
  if (file != nullptr && std::strstr(diag, ".qdxdat") == nullptr) {
    base_snprintf(text, sizeof text, "table file '%s': %s", file, diag);
  } else {
    base_snprintf(text, sizeof text, "%s", diag);
  }
  result_set_name_descriptor_limit(text, sizeof text);
  // A staged table is reached through its staging folder's descriptor; the user knows the
  // folder by the data path.
  result_set_shown_text(text, e.text, sizeof e.text);
}

// A statement whose table file could not be opened fails as that table, which costs its data
// path: a file the services cannot open (no descriptor left, no permission) is the path's, as
// one they cannot read.
void raise_unopened_table(ZRTSHandle* handle) {
  char state[8];
  char text[2 * kDiagText];
  int32_t native = 0;
  const ZRStatus rc =
      read_diag_record(handle, ZRTS_HANDLE_STMT, 1, state, text, sizeof text, &native);
  if ((rc != ZRTS_SUCCESS && rc != ZRTS_SUCCESS_WITH_INFO) || native != kCannotOpen) return;
  result_set_name_descriptor_limit(text, sizeof text);
  adapter_raise_table_file_error(text);
}

}  // namespace

void adapter_check_table_status(ZRStatus zrs, ZRTSHandle* handle, int kind, const char* file) {
  if (ZRTS_SUCCEEDED(zrs)) return;
  // Memory that ran out while the file was opened or read says nothing about the table: it is
  // not the table's failure (which data-quality mode would record as a finding and read on
  // without the table) but the owner's of the work that reads.
  if (failed_for_memory(handle, kind)) base_out_of_memory();
  table_error_text(zrs, handle, kind, file);
  t_table_error.state = Table_Error::raised;
  base_raise(ZR_EXC_ERROR_LOGGED, t_table_error.text);
}

void adapter_raise_table_file_error(const char* text) {
  Table_Error& e = t_table_error;
  result_set_shown_text(text, e.text, sizeof e.text);
  e.state = Table_Error::raised;
  base_raise(ZR_EXC_ERROR_LOGGED, e.text);
}

void adapter_check_table_write(ZRStatus zrs, ZRTSHandle* handle, int kind, const char* file) {
  if (ZRTS_SUCCEEDED(zrs)) return;
  // A statement freed without the memory to finish its table says so by its status alone;
  // that memory is the work's owner's, as memory the engine cannot get is.
  if (zrs == ZR_E_NOMEM) base_out_of_memory();
  table_error_text(zrs, handle, kind, file);
  // Nothing goes on without a result table: the error is told here and ends the work.
  t_table_error.state = Table_Error::reported;
  base_log("ERROR", "%s\n", t_table_error.text);
}

int adapter_table_error_pending(void) {
  return t_table_error.state != Table_Error::none ? 1 : 0;
}

void adapter_raise_table_error(void) {
  base_raise(ZR_EXC_ERROR_LOGGED, t_table_error.text);
}

void adapter_clear_table_error(void) {
  t_table_error.state = Table_Error::none;
}

int adapter_take_table_error(const char* table) {
  Table_Error& e = t_table_error;
  // Told already by an inner reader: it goes on as it is.
  if (e.state == Table_Error::reported) adapter_raise_table_error();
  if (g_table_error_hook != nullptr && g_table_error_hook(table, e.text) != 0) {
    e.state = Table_Error::none;
    return 1;
  }
  e.state = Table_Error::reported;
  base_log("ERROR", "%s\n", e.text);
  return 0;
}

void adapter_set_table_error_hook(Adapter_Table_Error_Hook hook) {
  g_table_error_hook = hook;
}

void adapter_print_diagnostics(ZRStatus zrs, ZRTSHandle* handle, int handle_kind) {
  if (ZRTS_SUCCEEDED(zrs)) return;
  // Memory that ran out is not the table's fault: it goes to the owner of the work, as memory
  // the engine cannot get does.
  if (failed_for_memory(handle, handle_kind)) base_out_of_memory();
  if (handle_kind == ZRTS_HANDLE_STMT && handle != nullptr &&
      ZRTS_KIND_IS_(handle, ZRTS_HANDLE_STMT)) {
    raise_unopened_table(handle);
  }
  base_log("INFO", "ZRStatus = 0x%x\n", static_cast<unsigned>(zrs));
  print_diag_records(handle, handle_kind);
  const std::string held = std::move(t_held_diagnostic);
  t_held_diagnostic.clear();
  base_assert(0, "ZRTS_SUCCEEDED(zrs)", __FILE__, __LINE__, held.empty() ? nullptr : held.c_str());
}

void adapter_print_statement_diag_recs(ZRTSHandle* statement) {
  print_diag_records(statement, ZRTS_HANDLE_STMT);
}

void adapter_print_connection_diag_recs(ZRTSHandle* connection) {
  print_diag_records(connection, ZRTS_HANDLE_CONNECT);
}

void base_print_diagnostics(ZRTSHandle* handle, int handle_kind, ZRStatus status) {
  const uint32_t code = static_cast<uint32_t>(status);
  auto each_record = [&](bool info) {
    char state[8];
    char text[2 * kDiagText];
    for (int record = 1;; ++record) {
      const ZRStatus rc = read_diag_record(handle, handle_kind, record, state, text, sizeof text);
      if (rc != ZRTS_SUCCESS) return;
      if (info) {
        base_log("INFO", "INFO - %s.\n", text);
      } else if (!held_diagnostic(text)) {
        base_print("Error - %s.\n", text);
      }
    }
  };
  switch (code) {
    case 0x80FFF801u:
      each_record(true);
      break;
    case 0x80FFF802u:
      each_record(false);
      break;
    case 0x80FFF803u:
      base_print("Invalid handle.\n");
      break;
    case 0x80FFF804u:
      base_print("No data.\n");
      break;
    case 0x80FFF805u:
      base_log("INFO", "Need data.\n");
      break;
    case 0x80FFF806u:
      base_print("Still executing...\n");
      break;
    default:
      break;
  }
}

}  // extern "C"
