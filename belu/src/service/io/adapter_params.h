// Per-thread data access: the data path of the instances being processed, its partition
// folders, the table-services environment and the connection pools, plus the table-file
// operations and the process-wide queue extension.
#ifndef BELU_SERVICE_IO_ADAPTER_PARAMS_H
#define BELU_SERVICE_IO_ADAPTER_PARAMS_H

#include <zr/zr.h>
#include <zr/zrts.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/array_list.h"
#include "base/exception.h"
#include "base/hash_map.h"

// Database kinds and connection modes.
constexpr int32_t QDX = 1;
constexpr int32_t RDBMS = 2;
constexpr int32_t CONNECTION_MODE_SHARE = 1;
constexpr int32_t CONNECTION_MODE_SHRREAD = 2;
constexpr int32_t CONNECTION_MODE_SHARE_NOAUTO = 3;

// Partition ids beyond the partition folders.
constexpr int32_t RDBMS_PARTITION_ID = 2147483647;
constexpr int32_t RESERVED_PARTITION_ID_START = 2147483646;
constexpr int32_t RESERVED_PARTITION_ID_MIN = 2147482623;

struct Adapter_Params {
  int32_t qdx_data_path_set;
  char data_path[1024];
  char trans_path[1024];
  int32_t hier_assoc_cd;
  Array_List_Struct partitions;  // int by value; partition 0 first
  char rdbms_vendor[32];
  char rdbms_server[256];
  char rdbms_instance[256];
  char rdbms_port[32];
  char rdbms_db[256];
  char rdbms_schema[32];
  char rdbms_schema_prefix[33];
  char rdbms_user[32];
  char rdbms_pass[256];
  ZRExtension* zrets;
  ZRTSHandle* henv;
  int32_t rdbms_connection_count;
  ZRLock* shared_access_lck;
  Hash_Map share_pools;         // partition -> ConnectionPool*, mode 1
  Hash_Map shrread_pools;       // mode 2
  Hash_Map share_noauto_pools;  // mode 3
  ZRLock* out_path_to_part_id_lck;
  Hash_Map out_path_to_part_id;  // folder text -> int* reserved partition id
  int32_t rdbms_output;
  int32_t reserved_partition_id_mrk;
};

extern "C" {

// Sets up the calling thread's record for a data path (or none) and loads the table services.
int adapter_init(const char* data_path, int hier_assoc_cd);
// Empties the record: pools, environment, locks and the extension are released.
void adapter_term(void);
void adapter_set_data_path(const char* data_path);
const char* adapter_get_data_path(void);
const char* adapter_get_trans_path(void);
Array_List_Iterator adapter_partition_iterator(void);
// The SQL literal of a date or datetime in the dialect of the thread's database (native table
// files have none), into buffer or a new 64-byte block as dates_sql_date_for_vendor.
char* dates_sql_date(int32_t date, char* buffer);
char* dates_sql_datetime(double datetime, char* buffer);
const char* adapter_get_rdbms_vendor(void);
const char* adapter_get_rdbms_schema(void);
const char* adapter_get_rdbms_schema_prefix(void);
int adapter_get_rdbms_output(void);
void adapter_set_read_buffer_count(int count);
int adapter_get_read_buffer_count(void);
void adapter_load_queue_extension(void);
ZRExtension* adapter_get_queue_extension(void);

// Native table files "<folder>/<table>.qdxdat" with the index "<folder>/<table>.qdxndx". A
// table's file is found as the table services find it: its name may differ from the table's
// in case (the exact spelling first). adapter_find_table gives the table's name as its file
// spells it (found may be NULL). A folder that cannot be listed (no descriptor left, no
// permission) is no folder without the table: that table's failure is raised
// (adapter_raise_table_file_error), naming the folder and the cause.
int adapter_find_table(const char* folder, const char* table, char* found, size_t capacity);
int adapter_table_exists(const char* folder, const char* table);

// What a reader of input tables finds under a table's name. The table services open only a
// file (or a link to one); anything else under the name (a folder, a FIFO, a symbolic link
// that leads nowhere) is there all the same, and reading it as no table would take a broken
// input for an absent one.
constexpr int32_t ADAPTER_NO_TABLE = 0;          // nothing, in any spelling the look-up takes
constexpr int32_t ADAPTER_TABLE_FILE = 1;        // the file adapter_find_table finds
constexpr int32_t ADAPTER_NOT_A_TABLE_FILE = 2;  // something that is no file
// One of the three for the table's name in folder (NULL: the data path). Unless NO_TABLE, file
// (when not NULL) receives "<folder>/<name as spelt there>.qdxdat", and for NOT_A_TABLE_FILE
// *what (when not NULL) says what is there, e.g. "a folder". A folder that cannot be listed
// raises as for adapter_find_table.
int32_t adapter_look_up_table(const char* folder, const char* table, char* file, size_t capacity,
                              const char** what);
// 1 when the table's file is there, 0 when nothing is under its name. Anything else under it
// is a table file that cannot be read: its failure is raised (adapter_raise_table_file_error).
int adapter_input_table_exists(const char* folder, const char* table);
// That failure for file, what adapter_look_up_table said is there.
[[noreturn]] void adapter_raise_not_a_table_file(const char* file, const char* what);
int adapter_delete_table(const char* folder, const char* table);
int adapter_copy_table(const char* src_folder, const char* src_table, const char* dst_folder,
                       const char* dst_table);

// The calling thread's record (asserted present).
Adapter_Params* adapter_params(void);
// The table-services interface of the loaded extension.
const ZRTS* adapter_table_services(void);

// Why a folder cannot be connected to, or NULL when it can: its name goes to the table
// services in a connection text, quoted, and as 16-bit text. A control character cannot be
// carried in that text; a name the session encoding does not turn back into the same bytes
// names another folder there.
const char* adapter_path_fault(const char* path);
// An error (which ends the unit of work) naming the folder as `what` when it has a fault.
void adapter_check_path_text(const char* path, const char* what);
// A database setting is pasted into its connection text between quotes and separators, so a
// character that could end them is refused; fails the unit of work naming the setting, and
// its value only when shown (a password never is).
void adapter_check_setting_text(const char* text, const char* what, bool shown);

// ---- Table files that cannot be read or written --------------------------------------------
// A table file that is truncated, not a table file, empty, holds text in a number column, or
// cannot be written is outside input, not a fault of the engine: its table-services status
// raises a failure carrying one text that names the file and what is wrong. The blocks it
// passes on its way re-raise it as it is (no assertion text), and the reader or writer that
// meets it reports it once (adapter_take_table_error).

// Nothing when zrs succeeded; otherwise the first diagnostic record of handle (of kind) gives
// the text, prefixed by the file when it does not name one, and the failure is raised.
void adapter_check_table_status(ZRStatus zrs, ZRTSHandle* handle, int kind, const char* file);
// The same for a write: the error is logged at once and ends the unit of work.
void adapter_check_table_write(ZRStatus zrs, ZRTSHandle* handle, int kind, const char* file);
// The same for a fault found before the table services open the file: text names it.
[[noreturn]] void adapter_raise_table_file_error(const char* text);
// 1 while such a failure travels on this thread.
int adapter_table_error_pending(void);
// Raises the travelling failure again, as it is.
[[noreturn]] void adapter_raise_table_error(void);
// Forgets a travelling failure (a new command starts).
void adapter_clear_table_error(void);
// Reports the travelling failure once: when the hook takes it (a data-quality finding) the
// reader goes on with the next table and 1 is returned; otherwise it is logged as an error,
// which ends the unit of work.
int adapter_take_table_error(const char* table);
// hook(table, text): 1 when the failure was recorded and the run goes on without the table.
typedef int (*Adapter_Table_Error_Hook)(const char* table, const char* text);
void adapter_set_table_error_hook(Adapter_Table_Error_Hook hook);

// A failed check whose message is formatted first (the arguments are data, never a format).
[[noreturn]] void adapter_fail(const char* expression, const char* module, int line,
                               const char* format, ...) __attribute__((format(printf, 4, 5)));
}

// Runs body with lock held inside a guarded block; the lock is given back before a failure
// inside is raised again.
// Runs body, the reading or writing of the table file of table, in a guarded block. A table
// file that cannot be read or written is reported once: in data-quality mode as a finding,
// and false is returned (the caller goes on as if the table were missing); otherwise the unit
// of work ends. Any other failure goes on as it came.
template <typename F>
bool adapter_table_file_block(const char* table, F&& body) {
  bool ok;
  int32_t code = 0;
  char text[sizeof(Exception_Frame::exception_text)];
  // Nothing travels while code runs: what is left is from a failure already over.
  adapter_clear_table_error();
  {
    Guarded_Block block;
    ok = block.run_quiet(body);
    if (!ok && !adapter_table_error_pending()) {
      code = block.frame().code;
      std::memcpy(text, block.frame().exception_text, sizeof text);
      text[sizeof text - 1] = '\0';
    }
  }
  if (ok) return true;
  if (adapter_table_error_pending()) {
    adapter_take_table_error(table);
    return false;
  }
  base_raise(code, text);
}

template <typename F>
void adapter_exclusive_block(ZRLock* lock, F&& body) {
  ZRHandle* h = zrGetHandle();
  ZRStatus zrs = h->zrLockAcquire(lock, 1, 1);
  base_assert(zrs == ZR_OK, "zrs == ZR_OK", __FILE__, __LINE__, "Error acquiring lock\n");
  bool ok;
  int32_t code = 0;
  try {
    Guarded_Block block;
    ok = block.run_quiet(body);
    if (!ok) code = block.frame().code;
    if (!ok && !adapter_table_error_pending() && code != ZR_EXC_OUT_OF_MEMORY) block.report();
  } catch (...) {
    // The block found no memory for its handler (or its report none for the text): the lock
    // goes back before the failure goes on, or the thread's next acquisition would deadlock.
    (void)h->zrLockRelease(lock);
    throw;
  }
  zrs = h->zrLockRelease(lock);
  base_assert(zrs == ZR_OK, "zrs == ZR_OK", __FILE__, __LINE__, "Error releasing lock\n");
  if (!ok && adapter_table_error_pending()) adapter_raise_table_error();
  // Memory that ran out (said already) goes on as it came, for the owner of the work to take.
  if (code == ZR_EXC_OUT_OF_MEMORY) base_raise(code, "Out of memory during malloc");
  base_assert(ok, "! error", __FILE__, __LINE__,
              "Error in exclusive block (see previous error message(s))\n");
}

#endif
