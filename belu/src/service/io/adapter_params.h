// Per-thread data access: the data path of the instances being processed, its partition
// folders, the table-services environment and the connection pools, plus the table-file
// operations and the process-wide queue extension.
#ifndef BELU_SERVICE_IO_ADAPTER_PARAMS_H
#define BELU_SERVICE_IO_ADAPTER_PARAMS_H

#include <zr/zr.h>
#include <zr/zrts.h>

#include <cstddef>
#include <cstdint>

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
// spells it (found may be NULL).
int adapter_find_table(const char* folder, const char* table, char* found, size_t capacity);
int adapter_table_exists(const char* folder, const char* table);
int adapter_delete_table(const char* folder, const char* table);
int adapter_copy_table(const char* src_folder, const char* src_table, const char* dst_folder,
                       const char* dst_table);

// The calling thread's record (asserted present).
Adapter_Params* adapter_params(void);
// The table-services interface of the loaded extension.
const ZRTS* adapter_table_services(void);

// A folder name goes into a connection text between quotes: refuse the characters that could
// end the quote or the option list. Fails the unit of work naming the folder.
void adapter_check_path_text(const char* path, const char* what);

// A failed check whose message is formatted first (the arguments are data, never a format).
[[noreturn]] void adapter_fail(const char* expression, const char* module, int line,
                               const char* format, ...) __attribute__((format(printf, 4, 5)));
}

// Runs body with lock held inside a guarded block; the lock is given back before a failure
// inside is raised again.
template <typename F>
void adapter_exclusive_block(ZRLock* lock, F&& body) {
  ZRHandle* h = zrGetHandle();
  ZRStatus zrs = h->zrLockAcquire(lock, 1, 1);
  base_assert(zrs == ZR_OK, "zrs == ZR_OK", __FILE__, __LINE__, "Error acquiring lock\n");
  bool ok;
  {
    Guarded_Block block;
    ok = block.run(body);
  }
  zrs = h->zrLockRelease(lock);
  base_assert(zrs == ZR_OK, "zrs == ZR_OK", __FILE__, __LINE__, "Error releasing lock\n");
  base_assert(ok, "! error", __FILE__, __LINE__,
              "Error in exclusive block (see previous error message(s))\n");
}

#endif
