// The input table reader: reads one table of the data path (every partition folder, a given
// partition or a sub-folder) in blocks of up to READ_BLOCK_SIZE rows and READ_BLOCK_BYTES into
// one row-wise buffer and calls the loader's row callback once per row.
#ifndef BELU_SERVICE_IO_INPUT_ADAPTER_H
#define BELU_SERVICE_IO_INPUT_ADAPTER_H

#include <zr/zrts.h>

#include <cstddef>
#include <cstdint>

#include "service/io/connection_pool.h"

struct Command;
struct Input_Adapter;

constexpr int32_t READ_BLOCK_SIZE = 2048;
// A block holds as many rows as fit these bytes, at least one: a wide row costs rows per
// block, never memory beyond what one table's read may take.
constexpr int64_t READ_BLOCK_BYTES = 4 << 20;
// The widest text column read, in bytes: a fetched text's length is told in 2 bytes.
constexpr int32_t INPUT_MAX_TEXT_WIDTH = 32767;

// Column types of the bound values.
constexpr int32_t IO_COLUMN_TYPE_CD_INT = 1;
constexpr int32_t IO_COLUMN_TYPE_CD_DOUBLE = 2;
constexpr int32_t IO_COLUMN_TYPE_CD_DATE = 4;
constexpr int32_t IO_COLUMN_TYPE_CD_DTTM = 8;
constexpr int32_t IO_COLUMN_TYPE_CD_CHAR = 16;

// The most columns one read asks for.
constexpr int INPUT_MAX_COLUMNS = 139;

// How a caller reads a column: as a number, as text, or either.
constexpr int32_t IO_COLUMN_KIND_ANY = 0;
constexpr int32_t IO_COLUMN_KIND_NUMBER = 1;
constexpr int32_t IO_COLUMN_KIND_TEXT = 2;

// What input_adapter_check_columns found.
constexpr int INPUT_COLUMNS_AS_ASKED = 0;
constexpr int INPUT_COLUMNS_WRONG = 1;
constexpr int INPUT_COLUMNS_UNREADABLE = 2;

// Called once per row; the result is not used.
typedef int (*Input_Row_Callback)(void* context, Input_Adapter* adapter, Command* cmd);

// A read as a loader describes it. Texts and arrays stay the caller's and must outlive the
// adapter made from it.
struct Input_Adapter_Params {
  int32_t db_type;
  const char* table_name;
  int32_t num_columns;
  // Column names; "f(column)" or "count(*)" reads an expression over a column. Expressions come
  // from the engine's own descriptors only.
  const char* column_names[INPUT_MAX_COLUMNS];
  const char* where_clause;
  Input_Row_Callback row_callback;
  void* context;
  int32_t required;
  const char* sk_filter_column;
  int32_t* sk_filter_values;  // sorted and de-duplicated in place
  int32_t sk_filter_count;
  const char* sk_filter2_column;
  int32_t* sk_filter2_values;
  int32_t sk_filter2_count;
  int32_t partition;
  const char* input_subdir;
  int32_t distinct;
  int32_t bind_parameter;
  int32_t parameter_value;
  const char* sql_text;
  int32_t fatal_if_missing;
};

struct Input_Adapter {
  int32_t db_type;
  int32_t requested_db_type;
  const char* table_name;
  int32_t num_columns;
  const char** column_names;
  int32_t* column_widths;
  const char* where_clause;
  Input_Row_Callback row_callback;
  void* context;
  const char* sk_filter_column;
  int32_t sk_filter_found;
  int32_t* sk_filter_values;
  int32_t sk_filter_count;
  const char* sk_filter2_column;
  int32_t sk_filter2_found;
  int32_t* sk_filter2_values;
  int32_t sk_filter2_count;
  int32_t current_partition;
  int32_t partition;
  char* input_dir;
  int32_t distinct;
  int32_t bind_parameter;
  int32_t parameter_value;
  const char* sql_text;
  int32_t fatal_if_missing;
  ZRTSHandle* hstmt;
  ConnectionHandle* hconn;
  ZRTS_BIND_ARRAY_STRUCT* bindings;
  ZRTSRETURN* column_returns;
  int32_t* column_types_cd;
  int32_t* column_offsets;
  char* block;
  char** buffers;
  char* current_buffer;
  int32_t current_row;
  int32_t total_rows;
  int32_t partition_rows;
  double total_mb;
  double total_seconds;
  double callback_seconds;
  int32_t rows_fetched;  // written by the table services
  int32_t data_size;
  int32_t record_size;
  int32_t missing;
  int32_t pc_error;
  int32_t num_buffers;
  void* empty_buffers;
  void* full_buffers;
  int32_t required;
  int32_t sql_described;
  int32_t block_rows;  // rows of a block (and of each buffer of the threaded mode)
};

extern "C" {

Input_Adapter* input_adapter_create(Input_Adapter_Params* params);
// Number of partition folders read; 0 when the table is missing or its file cannot be read
// (missing is then set: the failure was reported). A read without rows is its caller's to
// judge, required or not.
int input_adapter_read(Input_Adapter* adapter);
void input_adapter_destroy(Input_Adapter* adapter);

// How a caller reads a column of a table (IO_COLUMN_KIND_*).
typedef int32_t (*Input_Column_Kind_Of)(const char* table, const char* column);

// Every column a read names, before the read, against the table's own where the read would
// look: the columns it selects, those of its clause and those of its query text (names that
// are no SQL word, function or the table read). INPUT_COLUMNS_WRONG when the table lacks some
// or has some of another kind than kind_of gives (NULL: any kind), with problem holding e.g.
// "lacks the columns quantity, revenue_pct; has text in column resource_id, where a number is
// read" (cut to size). A table that is not there or a database read is INPUT_COLUMNS_AS_ASKED
// (the read itself tells a missing table); a table file that cannot be read is
// INPUT_COLUMNS_UNREADABLE after its report (adapter_take_table_error).
int input_adapter_check_columns(const Input_Adapter_Params* params, Input_Column_Kind_Of kind_of,
                                char* problem, size_t size);

// Calls fn once for each column a read names, as input_adapter_check_columns checks them.
void input_adapter_named_columns(const Input_Adapter_Params* params,
                                 void (*fn)(const char* name, void* argument), void* argument);

int input_adapter_read_partition(Input_Adapter* adapter, int partition, const char* folder);
int input_adapter_open_partition(Input_Adapter* adapter, int partition, const char* folder);
// The key-filter pieces: *count texts in an array sized for the first filter's value count
// (free the texts with input_adapter_free_in_clause, the array with base_free).
char** input_adapter_build_in_clause(Input_Adapter* adapter, int* count);
void input_adapter_free_in_clause(char** pieces, int count);
// The SELECT text for a piece (or NULL); the caller frees strlen + 1 bytes with base_free.
char* input_adapter_select_text(Input_Adapter* adapter, const char* piece);
void input_adapter_execute_select(Input_Adapter* adapter, const char* piece);
void input_adapter_bind_columns(Input_Adapter* adapter);
void input_adapter_free_statement(Input_Adapter* adapter);
int input_adapter_compare_int(const void* a, const void* b);
// Whether name is a word of SQL (in any case), which a query cannot take as a plain column name:
// a column name that comes from a table cell is refused when it is one.
int input_adapter_is_sql_word(const char* name);
// Calls the row callback on the current row and adds its time to callback_seconds when timed
// (only the "io" trace line shows that time; two clock reads a row are a measurable part of a
// large read).
void input_adapter_call_row_callback(Input_Adapter* adapter, Command* cmd, int timed);
}

#endif
