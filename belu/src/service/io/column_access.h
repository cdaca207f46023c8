// Typed access to the current row of an input reader: by column index, in the order of the
// reader's columns, telling missing values from present ones.
#ifndef BELU_SERVICE_IO_COLUMN_ACCESS_H
#define BELU_SERVICE_IO_COLUMN_ACCESS_H

#include <zr/zr.h>

#include <cstdint>

#include "service/io/input_adapter.h"

// Called by io_get_int_checked for a value that is not a whole int.
typedef void (*Io_Report_Fn)(Input_Adapter* adapter, int i, void* argument);

extern "C" {

int io_is_missing(Input_Adapter* adapter, int i);
// Which missing value a column holds (the codes of zr/zrmissing.h: 0 ".", 1 "._", 2 to 27 .A
// to .Z), or -1 when it holds a value. Texts and integers are only ever ".".
int io_missing_code(Input_Adapter* adapter, int i);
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

// A text column of the current row in a buffer as long as its value; NULL when missing.
class Column_Text {
 public:
  Column_Text(Input_Adapter* a, int column);
  ~Column_Text();
  Column_Text(const Column_Text&) = delete;
  Column_Text& operator=(const Column_Text&) = delete;
  char* text() { return text_; }
  // A missing value converts like a text without a number.
  const char* value() const { return text_ != nullptr ? text_ : ""; }

 private:
  uint64_t size_;
  char* buffer_;
  char* text_;
};

#endif
