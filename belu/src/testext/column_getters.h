// Integer column getters of the input reader that only the tests use: a default for missing
// values, and a check for whole numbers. (Which input tables a run needs is the engine's own
// input_table_requirement, model/import_table.h.)
#ifndef BELU_TESTEXT_COLUMN_GETTERS_H
#define BELU_TESTEXT_COLUMN_GETTERS_H

#include <cstdint>

#include "service/io/column_access.h"
#include "service/io/input_adapter.h"

extern "C" {

// The value of the current row's column as an int (doubles, dates and datetimes truncated
// toward zero), or default_value when it is missing. Text columns are refused.
int io_get_int_default(Input_Adapter* adapter, int i, int default_value);
// 0 with the value (or default_value for a missing one) in *value; 1 when a double or
// datetime is not a whole number: report (io_report_exception when NULL) is called and
// default_value stored. Dates are truncated without either test.
int io_get_int_exact(Input_Adapter* adapter, int i, int default_value, Io_Report_Fn report,
                     void* argument, int* value);
// The name under which the tests print a reader column type.
const char* io_column_type_name(int32_t type_code);
}

#endif
