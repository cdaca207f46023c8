// The output table writer: every table the engine writes goes through it.
#include "service/io/output_adapter.h"

#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zr/zr.h>
#include <zr/zrlocks.h>
#include <zr/zrmissing.h>
#include <zr/zrts.h>

#include <cctype>
#include <cerrno>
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
#include "service/io/adapter_params.h"
#include "service/io/csv_writer.h"
#include "service/io/result_set.h"
#include "service/io/test_points.h"

namespace {

// A table being replaced is written here, below the output folder, until the writer closes.
constexpr const char* kStagingFolder = ".replace";
constexpr const char* kTableExtension = "qdxdat";

constexpr int16_t kMissingNumber = -88;
constexpr int16_t kMissingText = -1;
constexpr int32_t kStatementKind = 3;

char* copy_text(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text) + 1;
  auto* copy =
      static_cast<char*>(base_malloc(n, __FILE__, __LINE__, "sizeof(char) * (strlen(text) + 1)"));
  std::memcpy(copy, text, n);
  return copy;
}

void free_text(char* text) {
  if (text != nullptr) base_free(text, std::strlen(text) + 1, __FILE__, __LINE__);
}

void delete_if_present(const char* folder, const char* table) {
  if (adapter_table_exists(folder, table)) adapter_delete_table(folder, table);
}

// Appends to a fixed SQL buffer; running out of room is a failed check.
struct Sql_Text {
  char text[SQL_LEN];
  int len = 0;
  void add(const char* piece) {
    const size_t n = std::strlen(piece);
    base_assert(len + n < static_cast<size_t>(SQL_LEN), "len < SQL_LEN", __FILE__, __LINE__,
                nullptr);
    std::memcpy(text + len, piece, n + 1);
    len += static_cast<int>(n);
  }
};

void write_point() {
  result_set_write_point();
}

ZRStatus exec_direct(ZRTSHandle* statement, const char* sql) {
  const size_t n = std::strlen(sql);
  auto* wide = static_cast<char16_t*>(
      base_malloc(sizeof(char16_t) * (n + 1), __FILE__, __LINE__, "sizeof(ZRChar) * (sqllen + 1)"));
  base_to_wide(sql, wide);
  ZRStatus zrs = ZRTSExecDirect(statement, wide, ZRTS_NTS);
  base_free(wide, sizeof(char16_t) * (n + 1), __FILE__, __LINE__);
  return zrs;
}

void set_statement_attribute(ZRTSHandle* statement, int32_t attribute, intptr_t value,
                             int32_t kind) {
  adapter_print_diagnostics(ZRTSSetStmtAttr(statement, attribute, value, kind), statement,
                            kStatementKind);
}

bool is_native(const Output_Adapter* self) {
  return self->connection != nullptr && self->connection->db_type == QDX;
}

// Indicators follow the values, so an odd text width leaves them unaligned.
void set_indicator(const Output_Adapter* self, char* record, int i, int16_t value) {
  std::memcpy(record + self->data_size + 2 * i, &value, sizeof value);
}

void clear_block(Output_Adapter* self) {
  if (self->block == nullptr) return;  // a writer dropped before it was made
  std::memset(self->block, 0, static_cast<size_t>(self->record_size) * BLOCK_SIZE);
  for (int32_t r = 0; r < BLOCK_SIZE; ++r) {
    char* record = self->block + static_cast<size_t>(r) * self->record_size;
    for (int i = 0; i < self->num_columns; ++i) {
      set_indicator(
          self, record, i,
          self->column_types_cd[i] == IO_COLUMN_TYPE_CD_CHAR ? kMissingText : kMissingNumber);
    }
  }
}

char* current_record(Output_Adapter* self) {
  return self->block + static_cast<size_t>(self->block_row) * self->record_size;
}

void check_column(Output_Adapter* self, int i, int16_t type_cd) {
  base_assert(i >= 0 && i < self->num_columns, "i >= 0 && i < this->num_columns", __FILE__,
              __LINE__, nullptr);
  if (type_cd == IO_COLUMN_TYPE_CD_DOUBLE) {
    base_assert(self->column_types_cd[i] == IO_COLUMN_TYPE_CD_DOUBLE,
                "this->column_types_cd[i] == IO_COLUMN_TYPE_CD_DOUBLE", __FILE__, __LINE__,
                nullptr);
  } else {
    base_assert(self->column_types_cd[i] == IO_COLUMN_TYPE_CD_CHAR,
                "this->column_types_cd[i] == IO_COLUMN_TYPE_CD_CHAR", __FILE__, __LINE__, nullptr);
  }
}

void store_number(Output_Adapter* self, int i, double value) {
  char* record = current_record(self);
  std::memcpy(record + self->column_offsets[i], &value, sizeof value);
  set_indicator(self, record, i, 8);
}

// Column arrays built from column descriptions (a schema table or a database table).
void columns_from_descriptions(Output_Adapter* self) {
  Array_List_Struct& list = self->schema_columns.list;
  const int32_t n = list.size;
  base_assert(n > 0 && n <= OUTPUT_MAX_COLUMNS, "num_columns <= OUTPUT_MAX_COLUMNS", __FILE__,
              __LINE__, nullptr);
  self->owns_columns = 1;
  self->num_columns = static_cast<int16_t>(n);
  self->column_names = static_cast<const char**>(
      base_malloc(sizeof(char*) * n, __FILE__, __LINE__, "sizeof(char*) * this->num_columns"));
  self->column_types = static_cast<const char**>(
      base_malloc(sizeof(char*) * n, __FILE__, __LINE__, "sizeof(char*) * this->num_columns"));
  self->column_sizes = static_cast<int16_t*>(
      base_malloc(sizeof(int16_t) * n, __FILE__, __LINE__, "sizeof(short) * this->num_columns"));
  self->sizes_owned = 1;
  for (int32_t i = 0; i < n; ++i) {
    auto* info = static_cast<Column_Info*>(
        get_element_array_list(list.data, i, list.type_size, list.by_value));
    self->column_names[i] = copy_text(info->name);
    if (!info->is_numeric) {
      self->column_types[i] = "char";
      self->column_sizes[i] = static_cast<int16_t>(info->column_size);
      continue;
    }
    self->column_sizes[i] = 8;
    if (info->sql_type == ZRTS_SQL_DATE) {
      self->column_types[i] = "date";
      const size_t len = std::strlen(info->name);
      const bool dttm_name = (len > 5 && strcasecmp(info->name + len - 5, "_DTTM") == 0) ||
                             (len > 9 && (strcasecmp(info->name + len - 9, "_DTTM_MIN") == 0 ||
                                          strcasecmp(info->name + len - 9, "_DTTM_MAX") == 0));
      if (self->schema_columns.is_oracle && dttm_name) self->column_types[i] = "datetime";
    } else if (info->sql_type == ZRTS_SQL_DATETIME) {
      self->column_types[i] = "datetime";
    } else {
      self->column_types[i] = info->is_integer ? "int" : "double";
    }
  }
}

void free_descriptions(Output_Adapter* self) {
  if (self->schema_columns.list.data != nullptr) column_info_list_free(&self->schema_columns);
  self->schema_columns.list.data = nullptr;
}

// Kinds, sizes and value types of the columns, from their type texts.
void type_columns(Output_Adapter* self) {
  const int n = self->num_columns;
  self->column_types_cd = static_cast<int16_t*>(
      base_malloc(sizeof(int16_t) * n, __FILE__, __LINE__, "sizeof(short) * this->num_columns"));
  self->column_kinds = static_cast<int16_t*>(
      base_malloc(sizeof(int16_t) * n, __FILE__, __LINE__, "sizeof(short) * this->num_columns"));
  self->column_offsets = static_cast<int32_t*>(
      base_malloc(sizeof(int32_t) * n, __FILE__, __LINE__, "sizeof(int) * this->num_columns"));
  struct Kind {
    const char* text;
    int16_t kind;
  };
  static const Kind kNumeric[] = {{"int", IO_COLUMN_TYPE_CD_INT},
                                  {"double", IO_COLUMN_TYPE_CD_DOUBLE},
                                  {"date", IO_COLUMN_TYPE_CD_DATE},
                                  {"datetime", IO_COLUMN_TYPE_CD_DTTM}};
  // The params' sizes are only read; numeric widths live in a private array when the params
  // own the columns.
  if (!self->owns_columns) {
    int16_t* sizes = static_cast<int16_t*>(
        base_malloc(sizeof(int16_t) * n, __FILE__, __LINE__, "sizeof(short) * this->num_columns"));
    std::memcpy(sizes, self->column_sizes, sizeof(int16_t) * n);
    self->column_sizes = sizes;
    self->sizes_owned = 1;
  }
  int32_t offset = 0;
  for (int i = 0; i < n; ++i) {
    const char* type = self->column_types[i] != nullptr ? self->column_types[i] : "(null)";
    base_assert(base_is_identifier(self->column_names[i]), "base_is_identifier(column_name)",
                __FILE__, __LINE__, "Error: invalid column name for output adapter\n");
    int16_t kind = 0;
    for (const Kind& k : kNumeric) {
      if (std::strcmp(type, k.text) == 0) kind = k.kind;
    }
    if (kind != 0) {
      self->column_sizes[i] = 8;
      self->column_types_cd[i] = IO_COLUMN_TYPE_CD_DOUBLE;
    } else if (std::strcmp(type, "char") == 0) {
      kind = IO_COLUMN_TYPE_CD_CHAR;
      self->column_types_cd[i] = IO_COLUMN_TYPE_CD_CHAR;
      base_assert(self->column_sizes[i] > 0, "this->column_sizes[i] > 0", __FILE__, __LINE__,
                  "Error: a char column needs a width above 0\n");
    } else {
      adapter_fail("valid column type", __FILE__, __LINE__, "Error: invalid column type '%s'\n",
                   type);
    }
    self->column_kinds[i] = kind;
    self->column_offsets[i] = offset;
    offset += self->column_sizes[i];
  }
  self->data_size = offset;
  self->record_size = offset + 2 * n;
}

// The table file being written, as a message names it: a staged table is in the staging
// folder of the data path.
struct Written_File {
  explicit Written_File(const Output_Adapter* self) {
    const bool staging = self->staged != 0 || self->staging_fd >= 0;
    std::snprintf(text, sizeof text, "%s%s%s/%s.qdxdat", self->out_path, staging ? "/" : "",
                  staging ? kStagingFolder : "", self->table_name);
  }
  char text[1100];
};

// A step of the writer. The failure of a step on a table of a data path of the run (staged, or
// one the debug flags ask for) is that path's: its own file system is full, its staging folder
// is gone or out of reach, no descriptor is left. It is told once, as the cause of the path's
// failure (the set of the path records it), and the writer takes nothing more. What belongs to
// no path (memory, a stop) goes on as it came, and so does any failure of another table.
template <typename F>
void path_table_step(Output_Adapter* self, F&& step) {
  if (self->dropped) return;
  if (self->path_set == nullptr) {
    step();
    return;
  }
  std::string cause;
  if (output_adapter_contain(step, &cause)) return;
  // A table of a data path that the run does not stage is a debug table.
  if (!self->staged) cause = "its debug tables could not be written: " + cause;
  result_set_fail(self->path_set, cause.c_str());
  self->dropped = 1;
}

void write_block(Output_Adapter* self) {
  path_table_step(self, [&] {
    write_point();
    if (self->connection_type == OUTPUT_CONNECTION_CSV) {
      output_adapter_flush_block(self);
      return;
    }
    set_statement_attribute(self->statement, ZRTS_ATTR_ROW_ARRAY_SIZE, self->block_row,
                            ZRTS_IS_INTEGER);
    adapter_check_table_write(ZRTSBulkOperations(self->statement, ZRTS_BULK_ADD), self->statement,
                              kStatementKind, Written_File(self).text);
  });
}

// The replacement is complete in the staging folder: the table services put its rows into the
// old table's file in one transaction, so readers find the old table or the new one, never none
// and never part of one, and a program that has the file open reads the new rows.
void publish_replacement(Output_Adapter* self) {
  char* file = base_asprintf("%s.%s", self->replaced_table, kTableExtension);
  char* staged = base_asprintf("%s/%s.%s", self->staging_path, self->table_name, kTableExtension);
  struct Texts {
    char* file;
    char* staged;
    ~Texts() {
      base_free(staged, std::strlen(staged) + 1, __FILE__, __LINE__);
      base_free(file, std::strlen(file) + 1, __FILE__, __LINE__);
    }
  } texts{file, staged};
  const int folder = ::open(self->out_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    adapter_fail("folder >= 0", __FILE__, __LINE__, "Error: cannot open directory '%s': %s\n",
                 self->out_path, std::strerror(errno));
  }
  const ZRTSPublishTable table = {self->table_name, staged, file, 0};
  char error[RESULT_SET_ERROR_SIZE] = "";
  ZRTSPublication publication{};
  publication.folder = folder;
  publication.shown = self->out_path;
  publication.tables = &table;
  publication.count = 1;
  publication.wait_ms = ZR_TABLE_HOLD_WAIT_SECONDS * 1000;
  publication.error = error;
  publication.error_size = static_cast<int32_t>(sizeof error);
  const ZRTS* ts = adapter_table_services();
  const ZRStatus status =
      ZRTS_HAS_(ts, ZRTSPublish) ? ts->ZRTSPublish(ts, &publication) : ZRTS_NOT_IMPLEMENTED;
  ::close(folder);
  if (status == ZR_E_NOMEM) base_out_of_memory();
  // Committed, though a step after SQLite's commit point failed (the sync of the folder).
  if (status == ZRTS_SUCCESS_WITH_INFO) {
    base_print("WARNING: table '%s' in directory '%s' took its new rows, but %s.\n",
               self->table_name, self->out_path, error);
  } else if (status != ZRTS_SUCCESS) {
    adapter_fail("rc == TRUE", __FILE__, __LINE__,
                 "Error: could not put the new table '%s' in place in directory '%s': %s%s\n",
                 self->table_name, self->out_path,
                 publication.held >= 0 ? "it is held by another program: " : "", error);
  }
  // The staged file has gone into the table's: it is the writer's own, and goes.
  (void)::unlinkat(self->staging_fd, texts.staged + std::strlen(self->staging_path) + 1, 0);
}

// The staging folder below the output folder, made when missing and opened without following
// a link: the replacement is written and renamed through the descriptor.
void make_staging_folder(Output_Adapter* self) {
  char error[RESULT_SET_ERROR_SIZE] = "";
  const int fd = result_set_open_staging_folder(self->out_path, error, sizeof error);
  if (fd < 0) {
    adapter_fail("staging_fd >= 0", __FILE__, __LINE__,
                 "Error: cannot write table file '%s/%s.%s': %s\n", self->out_path,
                 self->table_name, kTableExtension, error);
  }
  self->staging_fd = fd;
  result_set_descriptor_folder(fd, self->staging_path, sizeof self->staging_path);
}

// A table of a data path written in a subfolder (a debug table) is written through the folder
// opened here, once: never a folder where a data path of the run keeps its tables, and never
// another one that a link swapped in later leads to.
void open_debug_folder(Output_Adapter* self, const char* subfolder) {
  char error[RESULT_SET_ERROR_SIZE] = "";
  const int fd = result_set_open_debug_folder(self->path_set, subfolder, error, sizeof error);
  if (fd < 0) adapter_fail("folder_fd >= 0", __FILE__, __LINE__, "Error: %s\n", error);
  self->folder_fd = fd;
  result_set_descriptor_folder(fd, self->out_path, sizeof self->out_path);
}

// Whether a native table of a data path whose tables are staged, which is written in the
// staging folder; *first tells whether this is the run's first write of it. A path whose
// staging folder failed a write takes no more: the writer is dropped from the start.
bool stage_table(Output_Adapter* self, bool in_data_folder, bool* first) {
  if (!in_data_folder || self->connection_type != OUTPUT_CONNECTION_NATIVE ||
      self->requested_connection_type == OUTPUT_CONNECTION_DATABASE) {
    return false;
  }
  if (!result_set_staging_folder(self->path_set, self->table_name,
                                 self->write_mode == OUTPUT_MODE_APPEND, self->staging_path,
                                 sizeof self->staging_path, first)) {
    return false;
  }
  self->staged = 1;
  if (result_set_failure(self->path_set) != nullptr) self->dropped = 1;
  return true;
}

// A table's columns, as the table services list them.
struct Table_Columns {
  Column_Info_List list;
  Table_Columns(const char* folder, const char* table) {
    std::memset(&list, 0, sizeof list);
    adapter_get_column_info(&list, QDX, 0, folder, table);
  }
  ~Table_Columns() {
    if (list.list.data != nullptr) column_info_list_free(&list);
  }
  Table_Columns(const Table_Columns&) = delete;
  Table_Columns& operator=(const Table_Columns&) = delete;
};

bool has_column(const Column_Info_List& list, const char* name) {
  for (int32_t k = 0; k < list.list.size; ++k) {
    const auto* info = static_cast<Column_Info*>(
        get_element_array_list(list.list.data, k, list.list.type_size, list.list.by_value));
    if (strcasecmp(info->name, name) == 0) return true;
  }
  return false;
}

// The earlier table in the data folder that a run's rows are added to as the path's tables go
// in place must take them: a file that cannot be read, or a table without a column of the rows,
// fails the path now, before any of its work.
void check_earlier_columns(Output_Adapter* self, const char* folder, const char* found) {
  const Table_Columns earlier(folder, found);
  std::string lacking;
  for (int i = 0; i < self->num_columns; ++i) {
    if (!has_column(earlier.list, self->column_names[i])) {
      lacking += (lacking.empty() ? "" : ", ") + std::string(self->column_names[i]);
    }
  }
  if (!lacking.empty()) {
    adapter_fail("earlier table has the columns", __FILE__, __LINE__,
                 "Error: table '%s' of '%s', to which the run adds its rows, lacks the columns "
                 "%s\n",
                 found, self->out_path, lacking.c_str());
  }
}

// The run's first write of a staged table starts from nothing, also where it appends: its rows
// are added to the earlier table's as the path's tables go in place, which is checked now to
// take them. Later writes replace or append to the staged table, which must still be the file
// the run wrote: one gone or replaced fails the path, and is never started anew. The earlier
// table is read in the folder the run opened, wherever its name leads by now.
void start_staged_table(Output_Adapter* self, bool first) {
  const bool append = self->write_mode == OUTPUT_MODE_APPEND;
  char found[OUTPUT_TABLE_NAME_SIZE] = "";
  char earlier[64] = "";
  result_set_folder_name(self->path_set, earlier, sizeof earlier);
  if (!first) {
    char cause[RESULT_SET_ERROR_SIZE] = "";
    if (!result_set_staged_intact(self->path_set, self->table_name, cause, sizeof cause)) {
      adapter_fail("staged table intact", __FILE__, __LINE__, "Error: %s\n", cause);
    }
    self->create_table = !append;
  } else {
    if (append && adapter_find_table(earlier, self->table_name, found, sizeof found)) {
      check_earlier_columns(self, earlier, found);
    }
    self->create_table = 1;
  }
  if (self->create_table) delete_if_present(self->staging_path, self->table_name);
}

// The column text of a CREATE or ALTER TABLE: name, type and a text column's width.
void add_column_text(Sql_Text* sql, const Output_Adapter* self, int i) {
  sql->add(self->column_names[i]);
  sql->add(" ");
  sql->add(self->column_types[i]);
  if (self->column_kinds[i] == IO_COLUMN_TYPE_CD_CHAR) {
    char width[16];
    std::snprintf(width, sizeof width, "(%d)", self->column_sizes[i]);
    sql->add(width);
  }
}

// The instances of a data path may write one staged table with different columns (a result
// column only some of them ask for): a later write that brings a column the run's table lacks
// adds it first, and the earlier rows hold nothing in it.
void add_lacking_columns(Output_Adapter* self) {
  const Table_Columns staged(self->staging_path, self->table_name);
  for (int i = 0; i < self->num_columns; ++i) {
    if (has_column(staged.list, self->column_names[i])) continue;
    Sql_Text sql;
    sql.add("ALTER TABLE ");
    sql.add(self->table_name);
    sql.add(" ADD COLUMN ");
    add_column_text(&sql, self, i);
    base_log("io", "executing statement (%s)\n", sql.text);
    adapter_check_table_write(exec_direct(self->statement, sql.text), self->statement,
                              kStatementKind, Written_File(self).text);
  }
}

// Opens the table for its rows: created or found, its columns bound, its statement ready; or
// the CSV file named.
void open_table(Output_Adapter* self) {
  const int n = self->num_columns;
  if (self->connection_type != OUTPUT_CONNECTION_CSV) {
    output_adapter_create_table(self);
    if (self->staged && !self->create_table && is_native(self)) add_lacking_columns(self);
    output_adapter_bind_columns(self);
    Sql_Text sql;
    sql.add("SELECT ");
    for (int i = 0; i < n; ++i) {
      if (i > 0) sql.add(", ");
      sql.add(self->column_names[i]);
    }
    if (is_native(self)) {
      sql.add(" FROM ");
      sql.add(self->table_name);
      sql.add(" {options LOCKTABLE=SHARE}");
    } else if (self->connection != nullptr && self->connection->db_type == RDBMS) {
      sql.add(" FROM ");
      sql.add(adapter_get_rdbms_schema_prefix());
      sql.add(self->table_name);
    } else {
      base_assert(0, "0", __FILE__, __LINE__,
                  "Error: invalid connection type detected in output adapter\n");
    }
    adapter_check_table_write(exec_direct(self->statement, sql.text), self->statement,
                              kStatementKind, Written_File(self).text);
  } else {
    csv_writer_start(self);
  }
}

// Makes the writer on params: its folder, columns, record block and table. in_data_folder: the
// table is written in its data path's own folder, not a subfolder.
void make_writer(Output_Adapter* self, Output_Adapter_Params* params, bool in_data_folder) {
  if (self->connection_type == OUTPUT_CONNECTION_CSV && !adapter_get_rdbms_output()) {
    self->connection_type = OUTPUT_CONNECTION_NATIVE;
  }
  if (self->connection_type == OUTPUT_CONNECTION_DATABASE) {
    const char* vendor = adapter_get_rdbms_vendor();
    if (vendor == nullptr || vendor[0] == '\0' || strcasecmp(vendor, "QDX") == 0) {
      self->connection_type = OUTPUT_CONNECTION_NATIVE;
    }
  }

  // A data folder the run opened is written through its descriptor, so only another folder's
  // name is looked up here: the data path's name may lead elsewhere by now.
  if (!(in_data_folder && self->path_set != nullptr) && !base_file_exists(self->out_path)) {
    adapter_fail("base_file_exists(this->out_path)", __FILE__, __LINE__,
                 "Error: directory '%s' must exist before calling output adapter", self->out_path);
  }

  // Columns: of a database table, of a schema table, or the params' own.
  if (self->requested_connection_type == OUTPUT_CONNECTION_DATABASE) {
    adapter_get_column_info(&self->schema_columns, RDBMS, 0, nullptr, self->table_name);
  } else if (self->schema_table != nullptr) {
    const size_t used = std::strlen(self->out_path);
    std::snprintf(self->out_path + used, sizeof self->out_path - used, "/%s", self->schema_table);
    if (!base_file_exists(self->out_path)) base_make_dirs(self->out_path, nullptr);
    if (!base_file_exists(self->out_path)) {
      adapter_fail("base_file_exists(this->out_path)", __FILE__, __LINE__,
                   "Error: could not create output directory '%s'\n", self->out_path);
    }
    if (adapter_table_exists(nullptr, self->schema_table)) {
      const bool keep_existing = self->write_mode == OUTPUT_MODE_APPEND &&
                                 adapter_table_exists(self->out_path, self->table_name);
      if (self->requested_connection_type != OUTPUT_CONNECTION_CSV && !keep_existing &&
          !adapter_copy_table(nullptr, self->schema_table, self->out_path, self->table_name)) {
        adapter_fail("rc == TRUE", __FILE__, __LINE__,
                     "Error: could not copy schema table '%s' to output directory '%s'\n",
                     self->schema_table, self->out_path);
      }
      adapter_get_column_info(&self->schema_columns, QDX, 0, nullptr, self->schema_table);
      if (self->schema_columns.list.size == 0) {
        adapter_fail("cinfo_list.size > 0", __FILE__, __LINE__,
                     "Error: could not retrieve metadata for schema table '%s'\n",
                     self->schema_table);
      }
    } else if (adapter_get_rdbms_vendor() != nullptr && adapter_get_rdbms_vendor()[0] != '\0') {
      adapter_get_column_info(&self->schema_columns, RDBMS, 0, nullptr, self->schema_table);
    } else if (self->requested_connection_type == OUTPUT_CONNECTION_CSV) {
      adapter_get_column_info(&self->schema_columns, QDX, 0, adapter_get_trans_path(),
                              self->schema_table);
    }
  }
  if (self->schema_columns.list.data != nullptr && self->schema_columns.list.size > 0) {
    columns_from_descriptions(self);
  } else {
    if (params->num_columns <= 0) {
      adapter_fail("params->num_columns > 0", __FILE__, __LINE__,
                   "Error: no explicit column data specified in params and could not retrieve "
                   "column info from schema table '%s' for output table '%s'\n",
                   self->schema_table != nullptr ? self->schema_table : "(null)", self->table_name);
    }
    base_assert(params->num_columns <= OUTPUT_MAX_COLUMNS,
                "params->num_columns <= OUTPUT_MAX_COLUMNS", __FILE__, __LINE__, nullptr);
    self->num_columns = static_cast<int16_t>(params->num_columns);
    self->column_names = params->column_names;
    self->column_types = params->column_types;
    self->column_sizes = params->column_sizes;
  }
  type_columns(self);

  const int n = self->num_columns;
  self->bindings = static_cast<ZRTS_BIND_ARRAY_STRUCT*>(base_malloc(
      sizeof(ZRTS_BIND_ARRAY_STRUCT) * n, __FILE__, __LINE__, "sizeof(ZRTS_BIND_ARRAY_STRUCT)"));
  self->column_returns = static_cast<ZRTSRETURN*>(
      base_malloc(sizeof(ZRTSRETURN) * n, __FILE__, __LINE__, "sizeof(ZRTSRETURN)"));
  self->row_status = static_cast<uint16_t*>(
      base_malloc(sizeof(uint16_t) * BLOCK_SIZE, __FILE__, __LINE__, "sizeof(ZRUSHORT)"));
  self->block =
      static_cast<char*>(base_malloc(static_cast<uint64_t>(self->record_size) * BLOCK_SIZE,
                                     __FILE__, __LINE__, "this->record_size * BLOCK_SIZE"));
  self->cut_warned =
      static_cast<uint8_t*>(base_malloc(n, __FILE__, __LINE__, "sizeof(char) * num_columns"));

  bool first = false;
  if (self->requested_connection_type == OUTPUT_CONNECTION_DATABASE) {
    self->create_table = 0;
  } else if (!stage_table(self, in_data_folder && self->schema_table == nullptr, &first)) {
    self->create_table = self->write_mode != OUTPUT_MODE_APPEND ||
                         !adapter_table_exists(self->out_path, self->table_name);
  }
  clear_block(self);
  // A path whose writes failed takes nothing more: the writer is dropped from the start.
  if (self->dropped) return;
  if (self->staged) start_staged_table(self, first);
  open_table(self);
}

}  // namespace

extern "C" {

Output_Adapter* output_adapter_create(Output_Adapter_Params* params, const char* subfolder) {
  // A table error still marked on this thread is from a failure already over.
  adapter_clear_table_error();
  base_assert(params != nullptr, "params != NULL", __FILE__, __LINE__, nullptr);
  base_assert(params->table_name[0] != '\0', "params->table_name != NULL", __FILE__, __LINE__,
              "Error: NULL table name provided to output adapter\n");
  params->table_name[OUTPUT_TABLE_NAME_SIZE - 1] = '\0';
  if (params->connection_type == OUTPUT_CONNECTION_NATIVE &&
      std::strlen(params->table_name) > static_cast<size_t>(OUTPUT_MAX_NATIVE_NAME)) {
    base_log("WARNING", "Table name to be truncated is %s \n", params->table_name);
    params->table_name[OUTPUT_MAX_NATIVE_NAME] = '\0';
    base_log("WARNING", "Table name is truncated to %s \n", params->table_name);
  }
  base_assert(base_is_identifier(params->table_name), "base_is_identifier(params->table_name)",
              __FILE__, __LINE__, "Error: invalid table name provided to output adapter\n");

  write_point();
  auto* self = static_cast<Output_Adapter*>(
      base_malloc(sizeof(Output_Adapter), __FILE__, __LINE__, "sizeof(Output_Adapter)"));
  std::memset(self, 0, sizeof *self);
  self->staging_fd = -1;
  self->folder_fd = -1;
  // A writer whose making fails is freed with what it took (its connection, a table it made);
  // one of a data path's tables is dropped instead, its failure the path's.
  struct Abandon {
    Output_Adapter* self;
    bool armed = true;
    ~Abandon() {
      if (armed) output_adapter_destroy(self);
    }
  } abandon{self};
  self->schema_table = copy_text(params->schema_table);
  self->table_name = copy_text(params->table_name);
  self->write_mode = params->write_mode;
  self->connection_type = params->connection_type;
  self->requested_connection_type = params->connection_type;
  self->keep_connection = params->keep_connection;
  const char* data_path = adapter_get_data_path();
  // The table's data path, once: the path whose instance writes it, so its failures are that
  // path's from here on, whatever its names or its subfolder lead to.
  self->path_set = result_set_of_data_path(data_path);
  if (subfolder == nullptr) {
    std::snprintf(self->out_path, sizeof self->out_path, "%s", data_path);
  } else {
    std::snprintf(self->out_path, sizeof self->out_path, "%s/%s", data_path, subfolder);
  }
  // A path that failed takes no more writes, of any table: its failure said so.
  if (self->path_set != nullptr && result_set_failure(self->path_set) != nullptr) self->dropped = 1;
  path_table_step(self, [&] {
    if (subfolder != nullptr && self->path_set != nullptr) open_debug_folder(self, subfolder);
    make_writer(self, params, subfolder == nullptr);
  });
  abandon.armed = false;
  return self;
}

void output_adapter_make_subfolder(const char* subfolder) {
  // A run's data path makes it through the folder the run opened, when its writer opens it.
  const char* data_path = adapter_get_data_path();
  if (result_set_of_data_path(data_path) != nullptr) return;
  char folder[1024];
  std::snprintf(folder, sizeof folder, "%s/%s", data_path, subfolder);
  if (!base_file_exists(folder)) base_make_dir(0, folder);
}

void output_adapter_create_table(Output_Adapter* self) {
  const bool database = self->requested_connection_type == OUTPUT_CONNECTION_DATABASE;
  char found[OUTPUT_TABLE_NAME_SIZE] = "";
  const bool exists = self->create_table && !self->staged &&
                      adapter_find_table(self->out_path, self->table_name, found, sizeof found);
  if (self->connection == nullptr) {
    if (self->staged) {
      self->connection = adapter_get_output_connection(self->staging_path, CONNECTION_MODE_SHARE);
    } else if (database) {
      self->connection = adapter_get_connection(RDBMS, 0, CONNECTION_MODE_SHARE);
    } else if (exists) {
      // The new table is written beside the old one and takes its place at close.
      make_staging_folder(self);
      // A replacement left by an earlier failure is no one's table.
      char stale[OUTPUT_TABLE_NAME_SIZE];
      while (adapter_find_table(self->staging_path, self->table_name, stale, sizeof stale)) {
        if (!adapter_delete_table(self->staging_path, stale)) {
          adapter_fail("rc == TRUE", __FILE__, __LINE__,
                       "Error: could not drop or delete table '%s' in directory '%s/%s'\n", stale,
                       self->out_path, kStagingFolder);
        }
      }
      self->replaced_table = copy_text(found);
      self->connection = adapter_get_output_connection(self->staging_path, CONNECTION_MODE_SHARE);
    } else {
      self->connection = adapter_get_output_connection(self->out_path, CONNECTION_MODE_SHARE);
    }
    ZRTSHandle* statement = nullptr;
    adapter_print_diagnostics(ZRTSAllocStmt(self->connection->handle, &statement, 0),
                              self->connection->handle, 2);
    self->statement = statement;
    set_statement_attribute(statement, ZRTS_ATTR_HOST_20023, 0, ZRTS_IS_INTEGER);
    set_statement_attribute(statement, ZRTS_ATTR_HOST_20301, 1, ZRTS_IS_INTEGER);
    set_statement_attribute(statement, ZRTS_ATTR_CONCURRENCY, 4, ZRTS_IS_INTEGER);
    if (!is_native(self))
      set_statement_attribute(statement, ZRTS_ATTR_CURSOR_TYPE, 2, ZRTS_IS_INTEGER);
  }
  if (!self->create_table) return;

  // Only a database table is dropped here; a native one waits in its folder until the
  // replacement is whole.
  if (exists && !is_native(self)) {
    char drop[OUTPUT_TABLE_NAME_SIZE + 16];
    std::snprintf(drop, sizeof drop, "DROP TABLE %s", found);
    base_log("io", "executing statement (%s)\n", drop);
    adapter_print_diagnostics(exec_direct(self->statement, drop), self->statement, kStatementKind);
  }

  Sql_Text sql;
  sql.add("CREATE TABLE ");
  sql.add(self->table_name);
  sql.add(" ");
  if (is_native(self)) sql.add("{options bufsize=64k} ");
  sql.add("(");
  for (int i = 0; i < self->num_columns; ++i) {
    if (i > 0) sql.add(",");
    add_column_text(&sql, self, i);
  }
  sql.add(")");
  base_log("io", "executing CREATE TABLE sql statement for %s table '%s' (%d columns)\n",
           is_native(self) ? "QDX" : "RDBMS", self->table_name, self->num_columns);
  if (sql.len < 2032) base_log("io", "%s\n", sql.text);
  adapter_check_table_write(exec_direct(self->statement, sql.text), self->statement, kStatementKind,
                            Written_File(self).text);
  self->created = 1;
}

void output_adapter_bind_columns(Output_Adapter* self) {
  base_log("io", "populating column bindings for table %s\n", self->table_name);
  std::memset(self->bindings, 0, sizeof(ZRTS_BIND_ARRAY_STRUCT) * self->num_columns);
  for (int i = 0; i < self->num_columns; ++i) {
    ZRTS_BIND_ARRAY_STRUCT& b = self->bindings[i];
    const bool text = self->column_types_cd[i] == IO_COLUMN_TYPE_CD_CHAR;
    b.column = i + 1;
    b.value_type = text ? ZRTS_ARRAY_TEXT : ZRTS_ARRAY_DOUBLE;
    b.flags = 12;
    b.value = self->block + self->column_offsets[i];
    b.value_size = text ? self->column_sizes[i] : 8;
    b.indicator = reinterpret_cast<int16_t*>(self->block + self->data_size) + i;
    b.mode = 2;
  }
  // The block is row-wise: the services step from row to row by the record size.
  set_statement_attribute(self->statement, ZRTS_ATTR_ROW_STRIDE, self->record_size, ZRTS_IS_LENGTH);
  const ZRStatus zrs =
      ZRTSBindArray(self->statement, self->num_columns, self->bindings, self->column_returns, 0);
  if (!ZRTS_SUCCEEDED(zrs)) adapter_print_diagnostics(zrs, self->statement, kStatementKind);
}

void io_set_int(Output_Adapter* self, int i, int value) {
  if (self->dropped) return;  // its data path failed: nothing more is written
  check_column(self, i, IO_COLUMN_TYPE_CD_DOUBLE);
  store_number(self, i, static_cast<double>(value));
}

void io_set_double(Output_Adapter* self, int i, double value) {
  if (self->dropped) return;  // its data path failed: nothing more is written
  check_column(self, i, IO_COLUMN_TYPE_CD_DOUBLE);
  if (zr_is_missing(value)) return;  // the host's missing values stay missing
  store_number(self, i, value);
}

void io_set_char(Output_Adapter* self, int i, const char* value) {
  if (self->dropped) return;  // its data path failed: nothing more is written
  check_column(self, i, IO_COLUMN_TYPE_CD_CHAR);
  if (value == nullptr) return;
  size_t len = std::strlen(value);
  const size_t width = static_cast<size_t>(self->column_sizes[i]);
  if (len > width) {
    // A long finding must not cost the run its other rows: keep what fits, on a character
    // boundary, and say so once per column.
    const size_t cut = base_text_fit(value, width);
    if (!self->cut_warned[i]) {
      self->cut_warned[i] = 1;
      base_log("WARNING", " text of %d bytes cut to the %d bytes of column '%s' of table '%s'\n",
               static_cast<int>(len), static_cast<int>(width), self->column_names[i],
               self->table_name);
    }
    len = cut;
  }
  char* record = current_record(self);
  std::memcpy(record + self->column_offsets[i], value, len);
  set_indicator(self, record, i, static_cast<int16_t>(len));
}

void output_adapter_add_row(Output_Adapter* self) {
  self->total_rows += 1;
  if (self->dropped) return;
  self->block_row += 1;
  if (self->block_row % BLOCK_SIZE != 0) return;
  write_block(self);
  self->block_row = 0;
  clear_block(self);
}

void output_adapter_close(Output_Adapter* self) {
  if (self->block_row > 0 && !self->dropped) {
    write_block(self);
    self->block_row = 0;
    clear_block(self);
  }
  base_log("io", "Total rows written to table '%s': %d\n", self->table_name, self->total_rows);
  if (self->connection_type == OUTPUT_CONNECTION_CSV) {
    path_table_step(self, [&] { csv_writer_close(self); });
    self->closed = 1;
    return;
  }
  path_table_step(self, [&] {
    write_point();
    result_set_pause_point("close");
    // Freeing the statement commits its rows and puts a new table in place. The statement is
    // gone afterwards either way; a failure is told on its connection, which the writer still
    // holds.
    const ZRStatus zrs = ZRTSFreeStmt(self->statement);
    self->statement = nullptr;
    adapter_check_table_write(zrs, self->connection->handle, ZRTS_HANDLE_CONNECT,
                              Written_File(self).text);
    // The staged file is the run's from here on; an appended one must still be the file the
    // run wrote before.
    char cause[RESULT_SET_ERROR_SIZE] = "";
    if (self->staged && !result_set_staged_written(self->path_set, self->table_name,
                                                   self->create_table == 0, cause, sizeof cause)) {
      adapter_fail("staged table written", __FILE__, __LINE__, "Error: %s\n", cause);
    }
  });
  if (self->dropped && self->statement != nullptr) {
    // What it holds goes with the path's staging folder.
    (void)ZRTSFreeStmt(self->statement);
    self->statement = nullptr;
  }
  if (self->keep_connection == 0 && self->connection != nullptr) {
    adapter_release_connection(self->connection);
    self->connection = nullptr;
  }
  self->closed = 1;
  if (self->replaced_table != nullptr) path_table_step(self, [&] { publish_replacement(self); });
}

void output_adapter_write_no_rows(const Output_Adapter_Params* params, int32_t write_mode) {
  Output_Adapter_Params copy = *params;
  copy.write_mode = write_mode;
  Output_Adapter* out = output_adapter_create(&copy, nullptr);
  struct Destroy {
    Output_Adapter* out;
    ~Destroy() { output_adapter_destroy(out); }
  } destroy{out};
  output_adapter_close(out);
}

void output_adapter_destroy(Output_Adapter* self) {
  if (self == nullptr) return;
  // Called from destructors, also while a failure unwinds: nothing here raises. A table the
  // adapter created and never closed (its unit of work failed) is dropped again, a replaced
  // table was never touched, rows added to an existing table stay; what cannot be dropped goes
  // with its staging folder.
  if (!self->closed && self->statement != nullptr) {
    if (self->created) {
      Guarded_Block block;
      (void)block.run_quiet([&] {
        char drop[OUTPUT_TABLE_NAME_SIZE + 16];
        std::snprintf(drop, sizeof drop, "DROP TABLE %s", self->table_name);
        exec_direct(self->statement, drop);
      });
      adapter_clear_table_error();
    }
    ZRTSFreeStmt(self->statement);
    self->statement = nullptr;
  }
  if (self->connection != nullptr && self->keep_connection == 0) {
    Guarded_Block block;
    (void)block.run_quiet([&] { adapter_release_connection(self->connection); });
  }
  csv_writer_release(self);
  if (self->staging_fd >= 0) result_set_close_staging_folder(self->staging_fd);
  if (self->folder_fd >= 0) result_set_close_debug_folder(self->folder_fd);
  const int n = self->num_columns;
  // What a writer dropped half-made holds is what it got before it failed.
  const auto release = [](void* block, uint64_t bytes) {
    if (block != nullptr) base_free(block, bytes, __FILE__, __LINE__);
  };
  if (self->owns_columns) {
    for (int i = 0; self->column_names != nullptr && i < n; ++i) {
      free_text(const_cast<char*>(self->column_names[i]));
    }
    release(self->column_names, sizeof(char*) * n);
    release(self->column_types, sizeof(char*) * n);
  }
  free_descriptions(self);
  if (self->sizes_owned) release(self->column_sizes, sizeof(int16_t) * n);
  release(self->column_types_cd, sizeof(int16_t) * n);
  release(self->column_kinds, sizeof(int16_t) * n);
  release(self->column_offsets, sizeof(int32_t) * n);
  release(self->bindings, sizeof(ZRTS_BIND_ARRAY_STRUCT) * n);
  release(self->column_returns, sizeof(ZRTSRETURN) * n);
  release(self->row_status, sizeof(uint16_t) * BLOCK_SIZE);
  release(self->block, static_cast<uint64_t>(self->record_size) * BLOCK_SIZE);
  release(self->cut_warned, n);
  free_text(self->schema_table);
  free_text(self->table_name);
  free_text(self->replaced_table);
  free_text(self->csvfile);
  base_free(self, sizeof(Output_Adapter), __FILE__, __LINE__);
}

// ---- templates -------------------------------------------------------------------------------

const Output_Adapter_Params output_template_bid_price = {
    nullptr,
    "bid_price",
    2,
    1,
    0,
    8,
    {"optimization_instance_id", "service_period", "resource_id", "bid_Price",
     "authorized_capacity", "bid_price_delta", "ceiling", "capacity_shift"},
    {"int", "int", "int", "double", "double", "double", "double", "double"},
    {}};

const Output_Adapter_Params output_template_price_decision = {
    nullptr,
    "price_decision",
    2,
    1,
    0,
    9,
    {"optimization_instance_id", "product_id", "customer_segment_id", "service_start",
     "service_length", "booking_window_id", "price_id", "price", "demand"},
    {"int", "int", "int", "int", "int", "int", "double", "double", "double"},
    {}};

const Output_Adapter_Params output_template_time_dp_price_decision = {
    nullptr,
    "time_dp_price_decision",
    2,
    1,
    0,
    7,
    {"optimization_instance_id", "product_id", "customer_segment_id", "partition_id", "num_onbooks",
     "price_id", "price"},
    {"int", "int", "int", "int", "int", "double", "double"},
    {}};

const Output_Adapter_Params output_template_time_dp_bid_price = {
    nullptr,
    "time_dp_bid_price",
    2,
    1,
    0,
    6,
    {"optimization_instance_id", "resource_id", "partition_id", "num_onbooks", "bid_price",
     "future_revenue"},
    {"int", "int", "int", "int", "double", "double"},
    {}};

const Output_Adapter_Params output_template_time_dp_bw_partition = {
    nullptr,
    "time_dp_bw_partition",
    2,
    1,
    0,
    4,
    {"optimization_instance_id", "resource_id", "booking_window_id", "num_partitions"},
    {"int", "int", "int", "int"},
    {}};

const Output_Adapter_Params output_template_overbooking = {
    nullptr,
    "overbooking",
    2,
    1,
    0,
    5,
    {"optimization_instance_id", "service_period", "resource_id", "capacity_shift_in",
     "overbooking_limit"},
    {"int", "int", "int", "double", "int"},
    {}};

const Output_Adapter_Params output_template_protection_level = {
    nullptr,
    "protection_level",
    2,
    1,
    0,
    9,
    {"optimization_instance_id", "product_id", "customer_segment_id", "service_start",
     "service_length", "service_period", "resource_id", "price_id", "protection_level"},
    {"int", "int", "int", "int", "int", "int", "int", "int", "double"},
    {}};

const Output_Adapter_Params output_template_bid_price_vector = {
    nullptr,
    "bid_price_vector",
    2,
    1,
    0,
    5,
    {"optimization_instance_id", "service_period", "resource_id", "authorized_capacity",
     "bid_price"},
    {"int", "int", "int", "int", "double"},
    {}};

const Output_Adapter_Params output_template_occupancy_revenue_forecast = {
    nullptr,
    "occupancy_revenue_forecast",
    2,
    1,
    0,
    7,
    {"optimization_instance_id", "resource_id", "customer_segment_id", "service_period",
     "occupancy_fcst", "revenue_fcst", "adjusted_revenue_fcst"},
    {"int", "int", "double", "int", "double", "double", "double"},
    {}};

const Output_Adapter_Params output_template_optimization_status = {
    nullptr,
    "optimization_status",
    2,
    1,
    0,
    2,
    {"optimization_instance_id", "status_code"},
    {"int", "int"},
    {}};

const Output_Adapter_Params output_template_dq_messages_append = {
    nullptr,
    "dq_messages",
    1,
    1,
    0,
    5,
    {"instance_id", "instance_type", "table_name", "error_lvl", "message"},
    {"int", "int", "char", "char", "char"},
    {0, 0, 40, 10, 1000}};

const Output_Adapter_Params output_template_dq_messages_replace = {
    nullptr,
    "dq_messages",
    2,
    1,
    0,
    5,
    {"instance_id", "instance_type", "table_name", "error_lvl", "message"},
    {"int", "int", "char", "char", "char"},
    {0, 0, 40, 10, 1000}};

const Output_Adapter_Params output_template_arrival_demand_fcst = {
    nullptr,
    "_arrival_demand_fcst",
    2,
    1,
    0,
    7,
    {"base_demand", "base_demand_std", "forecast_instance_id", "customer_segment_id", "product_id",
     "service_length", "service_start"},
    {"double", "double", "int", "int", "int", "int", "int"},
    {}};

}  // extern "C"

bool output_adapter_contain(const std::function<void()>& body, std::string* cause) {
  int32_t code = 0;
  {
    Base_Errors_Held held;
    Guarded_Block block;
    if (block.run_quiet(body)) return true;
    code = block.frame().code;
    *cause = code == ZR_EXC_ERROR_LOGGED || code == ZR_EXC_ASSERTION
                 ? block.failure_message()
                 : std::string(block.frame().exception_text);
  }
  if (code != ZR_EXC_ERROR_LOGGED && code != ZR_EXC_ASSERTION) base_raise(code, cause->c_str());
  adapter_clear_table_error();
  if (cause->compare(0, 7, "Error: ") == 0) cause->erase(0, 7);
  std::string shown(cause->size() + 1024, '\0');
  result_set_shown_text(cause->c_str(), shown.data(), shown.size());
  *cause = shown.c_str();
  return false;
}
