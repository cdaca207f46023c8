// CSV to and from table files, for `zr import` and `zr export`.
//
// The header names the columns and types each one: name:double, name:char(40), name:date,
// name:datetime. Dates are YYYY-MM-DD, datetimes YYYY-MM-DD HH:MM:SS; an empty field is
// missing, and .A to .Z and ._ are the host's other missing values. Fields are quoted in the
// standard way (commas, quotes and line breaks inside quotes). A blank line is never a row,
// wherever it stands: the missing value of a one-column row is written "".
#ifndef ZR_ZREDCM_CSV_H
#define ZR_ZREDCM_CSV_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace zr::zredcm {

struct Import_Result {
  int64_t rows = 0;
  size_t columns = 0;
};

// Writes the table file "<folder>/<table>.qdxdat" from a CSV file, replacing an older table
// whole; on any error nothing is written and *error names the file, line, column and value.
// The rows stream from the file into the table: memory holds one row and a bounded
// transaction, whatever the number of rows.
bool import_csv(const std::string& csv_path, const std::string& table_file, std::string* error,
                Import_Result* result = nullptr);

// Receives the CSV a block at a time; false (with *error set) stops the export.
using Csv_Sink = std::function<bool(std::string_view bytes, std::string* error)>;
// The table of a table file as CSV with a typed header, a bounded block at a time. A failure
// after the first block leaves what the sink has received incomplete.
bool export_csv(const std::string& table_file, const Csv_Sink& sink, std::string* error);
// The same CSV whole, in *csv (untouched on failure).
bool export_csv(const std::string& table_file, std::string* csv, std::string* error);

// Writes that CSV to csv_path, which is looked at by lstat and stat before anything opens or
// reads it. A regular file, or a name where nothing stands, is replaced whole: a failure leaves
// an older file as it was, and a target that is a table file, or the table file itself, is
// refused. A pipe, a FIFO or a terminal, and a descriptor of this process named as
// /dev/stdout, /dev/fd/N or /proc/self/fd/N, take the CSV as a stream: written into as it
// comes, with no temporary file and no rename. Anything else (a device, a socket, a folder, or
// a link to one) is refused, naming it.
bool export_csv_to_file(const std::string& table_file, const std::string& csv_path,
                        std::string* error);

// The subcommands: arguments after the subcommand's name; the result is the exit code.
int run_import_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int run_export_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// The same from the program's own arguments after the subcommand's name: memory that runs out
// from the first allocation on (the arguments' copies) is said naming the files, exit 1.
int run_import_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
int run_export_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace zr::zredcm

#endif
