// The output table writer: every table the engine writes goes through it. A caller copies a
// static template, may change the table name and write mode, creates an adapter on the copy,
// sets the values of one row at a time, adds each row, then closes and destroys the adapter.
// Rows go to the table services in blocks of BLOCK_SIZE rows, one bulk add per block.
#ifndef BELU_SERVICE_IO_OUTPUT_ADAPTER_H
#define BELU_SERVICE_IO_OUTPUT_ADAPTER_H

#include <zr/zrioe.h>
#include <zr/zrts.h>

#include <cstdint>
#include <functional>
#include <string>

#include "service/io/connection_pool.h"
#include "service/io/input_adapter.h"  // the IO_COLUMN_TYPE_CD_* kinds

constexpr int32_t BLOCK_SIZE = 2048;
constexpr int32_t SQL_LEN = 16384;
constexpr int32_t OUTPUT_MAX_COLUMNS = 139;
// Native table names are cut to this many characters.
constexpr int32_t OUTPUT_MAX_NATIVE_NAME = 32;
// Room for a table name in the caller's copy of a template.
constexpr int32_t OUTPUT_TABLE_NAME_SIZE = 256;

// Connection types.
constexpr int32_t OUTPUT_CONNECTION_NATIVE = 1;
constexpr int32_t OUTPUT_CONNECTION_CSV = 2;
constexpr int32_t OUTPUT_CONNECTION_DATABASE = 4;

// Write modes.
constexpr int32_t OUTPUT_MODE_APPEND = 1;
constexpr int32_t OUTPUT_MODE_REPLACE = 2;

struct Output_Adapter_Params {
  const char* schema_table;
  // A buffer of the caller's copy, so the writer can cut a long name in place and callers can
  // format names into it.
  char table_name[OUTPUT_TABLE_NAME_SIZE];
  int32_t write_mode;
  int32_t connection_type;
  int32_t keep_connection;
  int32_t num_columns;  // read as a 16-bit value
  const char* column_names[OUTPUT_MAX_COLUMNS];
  const char* column_types[OUTPUT_MAX_COLUMNS];  // "int", "double", "char", "date", "datetime"
  int16_t column_sizes[OUTPUT_MAX_COLUMNS];      // widths of "char" columns in bytes
};

struct Output_Adapter {
  char* schema_table;
  char* table_name;
  int32_t write_mode;
  int32_t connection_type;
  int32_t requested_connection_type;
  int32_t keep_connection;
  Column_Info_List schema_columns;
  int16_t num_columns;
  const char** column_names;
  const char** column_types;
  int16_t* column_sizes;
  char out_path[1024];
  int32_t create_table;
  int32_t owns_columns;
  ZRTSHandle* statement;
  ConnectionHandle* connection;
  ZRTS_BIND_ARRAY_STRUCT* bindings;
  ZRTSRETURN* column_returns;
  uint16_t* row_status;
  int16_t* column_types_cd;
  int16_t* column_kinds;
  // 32-bit: wide text columns can put a value beyond 32,767 bytes into the record.
  int32_t* column_offsets;
  char* block;
  int32_t block_row;
  int32_t total_rows;
  int32_t data_size;
  int32_t record_size;
  ZRIOEFile* csvfileh;
  char* csvfile;
  int32_t csv_first_flush;
  // A table replaced while it exists is written into the folder staging_path first and moves
  // to out_path only at close, so a failure before that leaves the old table as it was.
  char* replaced_table;  // the existing table's name as found, or NULL
  char staging_path[1024];
  int32_t staging_fd;  // the staging folder's descriptor while this writer holds it, or -1
  // The run's data path the table belongs to (the one whose instance writes it, wherever its
  // folder leads), or NULL for a table of no data path of the run; decided once, when the
  // writer is made.
  struct Result_Set* path_set;
  // The subfolder of the data path the table is written in (its debug folder), opened when the
  // writer is made and written through; -1 for a table in the data path's own folder.
  int32_t folder_fd;
  // The table is one of a data path's result tables, staged in staging_path until the path's
  // result set is published (service/io/result_set.h).
  int32_t staged;
  // A write into the staging folder failed (the data path's own file system is full, the
  // folder is gone, no descriptor was left): the path fails, and this writer takes nothing more.
  int32_t dropped;
  int32_t sizes_owned;  // column_sizes is the writer's own copy
  uint8_t* cut_warned;  // per column: the warning about cut texts was given
  int32_t created;      // this adapter's CREATE TABLE succeeded
  int32_t closed;
};

extern "C" {

// Opens the writer on the caller's copy of a template, in the thread's data path or its
// subfolder (which must exist, or for a data path of the run is made then: see
// output_adapter_make_subfolder). The copy must outlive the adapter.
Output_Adapter* output_adapter_create(Output_Adapter_Params* params, const char* subfolder);
// Makes the subfolder of the thread's data path when it is missing, for writers of tables there
// (a user who asks for debug tables expects them). For a data path of the run nothing is done
// here: its writer makes it through the folder the run opened, so that what the name leads to
// now is never made or followed (result_set_open_debug_folder).
void output_adapter_make_subfolder(const char* subfolder);
void io_set_int(Output_Adapter* self, int i, int value);
void io_set_double(Output_Adapter* self, int i, double value);
// A text longer than its column is cut to the column's width, with one warning per column.
void io_set_char(Output_Adapter* self, int i, const char* value);
void output_adapter_add_row(Output_Adapter* self);
// Writes the rows still held and puts the table in place: the only step that writes them. A
// failure fails the table's data path, or is raised for a table of no data path of the run.
void output_adapter_close(Output_Adapter* self);
// Frees the adapter; never raises. One that was never closed (its unit of work failed) is
// abandoned: what it wrote is discarded and its connection goes back to the pool.
void output_adapter_destroy(Output_Adapter* self);
// Opens the writer on a copy of params with write_mode and closes it without a row: a replace
// leaves a table without rows, an append leaves the table as it was (staged when its data path
// stages). The adapter is freed also when this fails.
void output_adapter_write_no_rows(const Output_Adapter_Params* params, int32_t write_mode);

void output_adapter_create_table(Output_Adapter* self);
void output_adapter_bind_columns(Output_Adapter* self);
void output_adapter_flush_block(Output_Adapter* self);

// The engine's templates.
extern const Output_Adapter_Params output_template_bid_price;
extern const Output_Adapter_Params output_template_price_decision;
extern const Output_Adapter_Params output_template_time_dp_price_decision;
extern const Output_Adapter_Params output_template_time_dp_bid_price;
extern const Output_Adapter_Params output_template_time_dp_bw_partition;
extern const Output_Adapter_Params output_template_overbooking;
extern const Output_Adapter_Params output_template_protection_level;
extern const Output_Adapter_Params output_template_bid_price_vector;
extern const Output_Adapter_Params output_template_occupancy_revenue_forecast;
extern const Output_Adapter_Params output_template_optimization_status;
extern const Output_Adapter_Params output_template_dq_messages_append;
extern const Output_Adapter_Params output_template_dq_messages_replace;
extern const Output_Adapter_Params output_template_arrival_demand_fcst;
}

// Runs body, a write of tables that belong to one data path, with errors held: false when it
// failed as table work fails (an error the engine logged, a failed check), with what failed on
// one line in *cause, as messages name it. Any other failure (memory, a stop) goes on as it came.
bool output_adapter_contain(const std::function<void()>& body, std::string* cause);

#endif
