// The SQL texts the engine sends to the table services, recognised and rewritten for SQLite.
// Only these forms pass; everything else is refused with a reason:
//   SELECT [DISTINCT] items FROM table [{options ...}] [alias] [where / order by ...]
//   CREATE TABLE table [{options ...}] (name type, ...)   types int double char(n) date datetime
//   DROP TABLE table [{options ...}]
//   ALTER TABLE table [{options ...}] ADD [COLUMN] name type
// Items are columns (optionally alias-qualified; a column of a SELECT may be a name in double
// quotes), numbers, or f(column) / count(*) for a few functions. Identifiers are quoted in the
// output, DATE/TIMESTAMP literals become numbers, options groups are dropped, and "?" is the one
// int parameter.
#ifndef ZR_ZREDCM_SQL_TEXT_H
#define ZR_ZREDCM_SQL_TEXT_H

#include <zr/host.h>

#include <string>
#include <string_view>
#include <vector>

namespace zr::zredcm {

enum class ColumnType { Double, Char, Date, Datetime };

struct ColumnDef {
  std::string name;
  ColumnType type = ColumnType::Double;
  int width = 8;  // bytes; 8 for numbers
};

enum class SqlKind { Select, Create, Drop, AddColumn };

struct SqlStatement {
  SqlKind kind = SqlKind::Select;
  std::string table;        // as written
  std::string sqlite_text;  // Select, Create and AddColumn
  // A Select whose rows are rows of the table (no DISTINCT, no function): the same with the
  // row's rowid after its items, so that a message can name the table's row; else empty.
  std::string sqlite_rowid_text;
  std::vector<ColumnDef> columns;  // Create; AddColumn: the one added
  // Select: per item, the column it reads when it is a plain column, else empty.
  std::vector<std::string> item_columns;
  bool has_parameter = false;
};

// Identifiers are [A-Za-z_][A-Za-z0-9_]*, at most 128 characters: the host's one rule.
using zr::host::is_identifier;
std::string quote_identifier(std::string_view name);
const char* declared_type(ColumnType type);  // "DOUBLE", "CHAR", "DATE", "DATETIME"

// False with the reason in *error when the text is not one of the accepted forms.
bool parse_sql(std::string_view text, SqlStatement* out, std::string* error);

}  // namespace zr::zredcm

#endif
