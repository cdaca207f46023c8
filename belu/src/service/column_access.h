// Typed access to the current row of an input reader: by column index, in the order of the
// reader's columns, telling missing values from present ones.
#ifndef BELU_SERVICE_COLUMN_ACCESS_H
#define BELU_SERVICE_COLUMN_ACCESS_H

#include <zr/zr.h>

#include "service/input_adapter.h"

// Called by io_get_int_checked for a value that is not a whole int.
typedef void (*Io_Report_Fn)(Input_Adapter* adapter, int i, void* argument);

extern "C" {

int io_is_missing(Input_Adapter* adapter, int i);
int io_get_int(Input_Adapter* adapter, int i);
// 0 with the value in *value; 1 after reporting a value that is not a whole int (the report
// function, or io_report_exception when NULL), with -2147483648 in *value.
int io_get_int_checked(Input_Adapter* adapter, int i, Io_Report_Fn report, void* argument,
                       int* value);
double io_get_double(Input_Adapter* adapter, int i);
double io_get_double_default(Input_Adapter* adapter, int i, double default_value);
// NULL for a missing text. Without a buffer the text is new, from pool or the thread's pool,
// and the caller owns it (strlen + 1 bytes at most the column width + 1).
char* io_get_char(Input_Adapter* adapter, int i, char* buffer, ZRPool* pool);
void io_report_exception(Input_Adapter* adapter, int i, void* argument);
}

#endif
