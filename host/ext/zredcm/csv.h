// CSV to and from table files, for `zr import` and `zr export`.
//
// The header names the columns and may type them: name:double, name:char(40), name:date,
// name:datetime. An untyped column is a double when every value is a number, else text as wide
// as its longest value. Dates are YYYY-MM-DD, datetimes YYYY-MM-DD HH:MM:SS; an empty field is
// missing, and .A to .Z and ._ are the host's other missing values. Fields are quoted in the
// standard way (commas, quotes and line breaks inside quotes).
#ifndef ZR_ZREDCM_CSV_H
#define ZR_ZREDCM_CSV_H

#include <iosfwd>
#include <string>
#include <vector>

namespace zr::zredcm {

// Writes the table file "<folder>/<table>.qdxdat" from a CSV file, replacing an older table
// whole; on any error nothing is written and *error names the file, line, column and value.
bool import_csv(const std::string& csv_path, const std::string& table_file, std::string* error);

// The table of a table file as CSV with a typed header.
bool export_csv(const std::string& table_file, std::string* csv, std::string* error);

// The subcommands: arguments after the subcommand's name; the result is the exit code.
int run_import_command(const std::vector<std::string>& args, std::ostream& err);
int run_export_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace zr::zredcm

#endif
