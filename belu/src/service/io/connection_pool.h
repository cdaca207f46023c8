// Table-services connections of a thread, pooled per connection mode and partition and
// reused first in, first out; the column descriptions of tables and queries; and the printers
// of the services' diagnostic records.
#ifndef BELU_SERVICE_IO_CONNECTION_POOL_H
#define BELU_SERVICE_IO_CONNECTION_POOL_H

#include <zr/zr.h>
#include <zr/zrts.h>

#include <cstdint>

#include "base/array_list.h"
#include "service/io/adapter_params.h"

struct ConnectionHandle {
  ZRTSHandle* handle;
  int32_t db_type;
  int32_t is_oracle;
  int32_t is_odbc;
  char path[1024];  // folder of a native connection; empty for a database
  int32_t partition_id;
  int32_t mode;
};

// Field for field an Array_List_Struct of ConnectionHandle pointers.
struct ConnectionPool {
  ConnectionHandle** fifo;
  int32_t size;
  int32_t capacity;
  int32_t by_value;
  uint64_t type_size;
  ZRPool* pool;
};

struct Column_Info {
  char name[129];
  int32_t column_size;
  int32_t is_numeric;
  int32_t is_integer;
  int32_t is_nullable;
  int32_t sql_type;
  int32_t decimal_digits;
};

struct Column_Info_List {
  int32_t db_type;
  int32_t is_oracle;
  Array_List_Struct list;  // Column_Info by value
};

extern "C" {

ConnectionHandle* adapter_get_connection(int db_type, int partition, int mode);
ConnectionHandle* adapter_get_output_connection(const char* folder, int mode);
ConnectionHandle* adapter_acquire_connection(int db_type, int mode, int partition,
                                             const char* folder, int retry);
void adapter_release_connection(ConnectionHandle* hconn);
void adapter_free_connection(ConnectionHandle* hconn);
void adapter_flush_connections(ConnectionHandle* hconn);
int adapter_validate_connection(ConnectionHandle* hconn);

// Frees every pooled connection of the thread's record (maps of modes 1, 3, 2), counting the
// database and oracle ones when asked; keep_maps 0 also frees the pools and their maps. The
// caller holds shared_access_lck.
void adapter_free_all_pools(int* rdbms_count, int* oracle_count, int keep_maps);

// The lists are made in the thread's pool; free them with column_info_list_free.
void adapter_get_column_info(Column_Info_List* out, int db_type, int partition, const char* folder,
                             const char* table);
// The same for a table read as an input: a native folder holding under its name something
// that is no file raises the failure of a table file that cannot be read, naming it.
void adapter_get_input_column_info(Column_Info_List* out, int db_type, int partition,
                                   const char* folder, const char* table);
void adapter_describe_sql(Column_Info_List* out, int db_type, int partition, const char* folder,
                          const char* sql);
void column_info_list_free(Column_Info_List* list);

// Nothing on success; otherwise prints the handle's records and fails the unit of work.
void adapter_print_diagnostics(ZRStatus zrs, ZRTSHandle* handle, int handle_kind);
void adapter_print_statement_diag_recs(ZRTSHandle* statement);
void adapter_print_connection_diag_recs(ZRTSHandle* connection);

// What a table-services status means, with the handle's diagnostic texts.
void base_print_diagnostics(ZRTSHandle* handle, int handle_kind, ZRStatus status);
}

#endif
