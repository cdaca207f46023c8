// Registered test tst_data_type: how the input reader types the columns of stored tables and
// reads integers, dates and datetimes from them, and the input-table requirement matrix.
#include "testext/tst_data_type.h"

#include "base/dates.h"
#include "base/format.h"
#include "base/log.h"
#include "model/import_table.h"
#include "service/io/adapter_params.h"
#include "service/io/column_access.h"
#include "service/io/connection_pool.h"
#include "service/io/input_adapter.h"
#include "testext/column_getters.h"
#include "testext/tst.h"
#include "testext/tst_runner.h"
#include "testext/tst_tests.h"

namespace {

// Reads small tables from the input folder through an input adapter and prints what it finds: the
// stored column descriptions, the types the reader chose, and the values seen by a row callback.
// read_table runs these steps for one table, with integer_row or date_row as the callback. The
// result depends on whether the descriptions could be read; the printed values and the requirement
// matrix are not compared with anything here.
constexpr int32_t kNativeTable = 1;

bool has_input() {
  return tst_input_path != nullptr && tst_input_path[0] != '\0';
}

// Passed to both integer reads of integer_row. It prints current_row plus one, so row 0 is
// reported as 1.
void report_not_integer(Input_Adapter* a, int, void*) {
  base_print("Not an integer! Table %s, _N_ = %d.", a->table_name, a->current_row + 1);
}

// Reads the same cell through both integer readers, so each gets the chance to report it. The
// value itself is dropped.
int integer_row(void*, Input_Adapter* a, Command*) {
  int value = 0;
  io_get_int_checked(a, 0, report_not_integer, nullptr, &value);
  io_get_int_exact(a, 0, 8, report_not_integer, nullptr, &value);
  return 0;
}

int date_row(void*, Input_Adapter* a, Command*) {
  // The reader's column type picks the path: numeric and date columns are read as a whole number
  // and formatted as a date, while datetime columns are read as a double and also printed split
  // into date and time parts. Other types print nothing.
  const int32_t type = a->column_types_cd[0];
  char literal[64];
  if (type == IO_COLUMN_TYPE_CD_DOUBLE || type == IO_COLUMN_TYPE_CD_DATE) {
    int value = 0;
    io_get_int_checked(a, 0, nullptr, nullptr, &value);
    dates_sql_date(value, literal);
    base_print("date = %10s", literal);
  } else if (type == IO_COLUMN_TYPE_CD_DTTM) {
    const double datetime = io_get_double(a, 0);
    base_print("qdxdttm, qdxdt, qdxtm = %f, %g, %g", datetime, zrfmtzdatprt(datetime),
               zrfmtztimprt(datetime));
    dates_sql_datetime(datetime, literal);
    base_print("date time = %s", literal);
  }
  return 0;
}

// Prints the column descriptions of a table; false when there are none.
bool print_column_info(const char* table) {
  Column_Info_List info{};
  adapter_get_column_info(&info, kNativeTable, 0, tst_input_path, table);
  const Array_List_Struct& list = info.list;
  // A missing array and an empty one both count as no descriptions.
  const bool found = list.data != nullptr && list.size > 0;
  if (found) {
    base_print("Column Metadata:\n");
    base_print("Name \t Type(Code) \t isNumeric \t isInteger\n");
    const auto* columns = static_cast<const Column_Info*>(list.data);
    for (int32_t k = 0; k < list.size; ++k) {
      const Column_Info& c = columns[k];
      base_print("%s\t%s(%d)\t%d\t%d\n", c.name, tst_data_type_sql_type_name(c.sql_type),
                 c.sql_type, c.is_numeric, c.is_integer);
    }
  } else {
    base_print("unable to retrieve column metadata.\n");
  }
  // Runs on both paths, and only after the loop, because columns points into the list's own
  // storage.
  column_info_list_free(&info);
  return found;
}

void print_reader_types(const Input_Adapter* a) {
  for (int32_t k = 0; k < a->num_columns; ++k) {
    base_print("column_types_cd[%d]: %s", k, io_column_type_name(a->column_types_cd[k]));
  }
}

// Reads every row of the table with the callback after printing its descriptions and the
// reader's column types; false when the descriptions could not be read.
bool read_table(Input_Adapter_Params params) {
  // A failed description does not stop the read: the rows are still read and printed, and the
  // failure is only carried to the return value. The column types are taken from the reader, so
  // they can be printed only once it has been created.
  const bool described = print_column_info(params.table_name);
  Input_Adapter* reader = input_adapter_create(&params);
  print_reader_types(reader);
  input_adapter_read(reader);
  input_adapter_destroy(reader);
  return described;
}

// Everything not named here starts at zero, so the caller must still fill in num_columns and the
// column names.
Input_Adapter_Params description(const char* table, Input_Row_Callback callback) {
  Input_Adapter_Params params{};
  params.db_type = kNativeTable;
  params.table_name = table;
  params.row_callback = callback;
  return params;
}

}  // namespace

// Each line is the table name right-aligned to 32 characters, a colon and three spaces, then a
// four-character cell for each of methods 1 to 3, as in "R   O   -   ". The widths match the
// heading that tst_data_type prints above it, so a change to one needs the same change in the
// other.
std::string tst_data_type_requirement_matrix(int32_t compact_mode) {
  std::string text;
  char line[128];
  for (const Known_Input_Table& table : known_input_tables) {
    const char* name = table.name;
    base_snprintf(line, sizeof line, "%32s:   ", name);
    text += line;
    for (int32_t method = 1; method <= 3; ++method) {
      switch (input_table_requirement(name, method, compact_mode)) {
        case INPUT_TABLE_REQUIRED:
          text += "R   ";
          break;
        case INPUT_TABLE_OPTIONAL:
          text += "O   ";
          break;
        default:
          text += "-   ";
          break;
      }
    }
    text += "\n";
  }
  return text;
}

extern "C" {

// Unlisted codes get a name too, so the result can go straight to a %s. The strings are literals
// and must not be freed.
const char* tst_data_type_sql_type_name(int32_t code) {
  switch (code) {
    case -10:
      return "ZRTS_WLONGVARCHAR";
    case -9:
      return "ZRTS_WVARCHAR";
    case -8:
      return "ZRTS_WCHAR";
    case -6:
      return "ZRTS_TINYINT";
    case -5:
      return "ZRTS_BIGINT";
    case -1:
      return "ZRTS_LONGVARCHAR";
    case 1:
      return "ZRTS_CHAR";
    case 4:
      return "ZRTS_INTEGER";
    case 5:
      return "ZRTS_SMALLINT";
    case 8:
      return "ZRTS_DOUBLE";
    case 12:
      return "ZRTS_VARCHAR";
    case 91:
      return "ZRTS_TYPE_DATE";
    case 93:
      return "ZRTS_TYPE_TIMESTAMP";
    default:
      return "ZRTS_OTHER_TYPE";
  }
}

int32_t tst_data_type_check_dataset(const char* table_name) {
  Input_Adapter_Params params = description(table_name, date_row);
  params.num_columns = 1;
  // date_row reads column 0, which is this name.
  params.column_names[0] = "d";
  base_print("---------------------------------------");
  base_print("Testing dataset %s.", table_name);
  return read_table(params) ? 1 : 0;
}

int32_t tst_data_type(void) {
  // Without an input folder the test passes with nothing read; a folder that was given but cannot
  // be used fails it.
  if (!has_input()) return 1;
  if (tst_folder_usable("tst_data_type", "INPUT=", tst_input_path) == 0) return 0;
  base_print("Getting QDX dataset meta data with input adapter:\n");
  // The adapter parameters built here name no folder, so the path is set before the first reader
  // is created.
  adapter_set_data_path(tst_input_path);

  Input_Adapter_Params params = description("testData", integer_row);
  params.num_columns = 2;
  // The order matters: integer_row reads index 0, which has to be the numeric column.
  params.column_names[0] = "num";
  params.column_names[1] = "char";
  int32_t passed = read_table(params) ? 1 : 0;

  for (int32_t mode = 0; mode <= 1; ++mode) {
    base_print("================ Compact Mode = %d ================", mode);
    base_print("%32s:   %s", "   METHOD", "1   2   3   ");
    base_print("--------------------------------------------------");
    const std::string matrix = tst_data_type_requirement_matrix(mode);
    size_t at = 0;
    while (at < matrix.size()) {
      // Relies on every matrix line ending in a newline. If the last one did not, find would
      // return npos, end + 1 would wrap to 0 and the loop would start over without end.
      const size_t end = matrix.find('\n', at);
      base_print("%s", matrix.substr(at, end - at).c_str());
      at = end + 1;
    }
  }

  for (const char* table : {"date9fmt", "date9input", "dt21fmt"}) {
    // A failing table only clears the result, so the remaining tables are still checked.
    if (tst_data_type_check_dataset(table) == 0) passed = 0;
  }
  return passed;
}

}  // extern "C"
