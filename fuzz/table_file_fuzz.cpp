// Reading a table file that another tool wrote, with any SQLite content: the input describes
// the file, line by line (tab-separated, with \t \n \\ and \0 escapes):
//   the table's name inside the file
//   its columns, each NAME or NAME:DECLARED-TYPE
//   rows of values: ~ NULL, #N an integer, %X a real, xHEX a blob, anything else a text
// The file is then read as the engine reads it (described, fetched in blocks and a row at a
// time, its columns listed) and exported as CSV.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../host/ext/zredcm/csv.h"
#include "../host/ext/zredcm/sql_text.h"
#include "fuzz_support.h"

namespace {

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out(1);
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\t') {
      out.emplace_back();
      continue;
    }
    if (c == '\\' && i + 1 < line.size()) {
      const char e = line[++i];
      c = e == 't' ? '\t' : e == 'n' ? '\n' : e == '0' ? '\0' : e;
    }
    out.back() += c;
  }
  return out;
}

void bind_value(sqlite3_stmt* st, int p, const std::string& v) {
  if (v == "~") {
    sqlite3_bind_null(st, p);
  } else if (!v.empty() && v[0] == '#') {
    sqlite3_bind_int64(st, p, std::strtoll(v.c_str() + 1, nullptr, 10));
  } else if (!v.empty() && v[0] == '%') {
    sqlite3_bind_double(st, p, std::strtod(v.c_str() + 1, nullptr));
  } else if (!v.empty() && v[0] == 'x') {
    std::string blob;
    for (size_t i = 1; i + 1 < v.size(); i += 2) {
      blob += static_cast<char>(std::strtol(v.substr(i, 2).c_str(), nullptr, 16));
    }
    sqlite3_bind_blob(st, p, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_text(st, p, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
}

// Writes the file the input describes; false when SQLite refuses it (no such file to read).
bool write_table(const std::string& path, const std::string& input) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= input.size() && lines.size() < 200) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    lines.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() < 2) return false;
  const std::string table = split(lines[0])[0];
  std::vector<std::string> columns = split(lines[1]);
  if (columns.size() > 40) return false;
  std::string sql = "CREATE TABLE " + zr::zredcm::quote_identifier(table) + " (";
  for (size_t c = 0; c < columns.size(); ++c) {
    const size_t colon = columns[c].find(':');
    std::string type = colon == std::string::npos ? "" : columns[c].substr(colon + 1);
    // The declared type goes in as written; keep it to what a type can hold.
    if (type.find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ()+-,._") !=
        std::string::npos) {
      return false;
    }
    sql += (c ? ", " : "") + zr::zredcm::quote_identifier(columns[c].substr(0, colon)) + " " + type;
  }
  sql += ")";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  bool ok = sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN", nullptr,
                         nullptr, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  std::string insert = "INSERT INTO " + zr::zredcm::quote_identifier(table) + " VALUES (";
  for (size_t c = 0; c < columns.size(); ++c) insert += c ? ", ?" : "?";
  insert += ")";
  sqlite3_stmt* st = nullptr;
  ok = ok && sqlite3_prepare_v2(db, insert.c_str(), -1, &st, nullptr) == SQLITE_OK;
  for (size_t l = 2; ok && l < lines.size(); ++l) {
    const std::vector<std::string> values = split(lines[l]);
    for (size_t c = 0; c < columns.size(); ++c) {
      bind_value(st, static_cast<int>(c) + 1, c < values.size() ? values[c] : "~");
    }
    sqlite3_step(st);  // a refused row (a constraint) is simply not there
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

void read_with_services(const std::string& table) {
  static ZRTSHandle* connection = fuzz::connect_scratch(false);
  const std::u16string name(table.begin(), table.end());

  // The catalogue: one row per column.
  ZRTSHandle* s = nullptr;
  if (ZRTSAllocStmt(connection, &s, 0) != ZRTS_SUCCESS) std::abort();
  std::vector<std::string> names;
  if (ZRTS_SUCCEEDED(ZRTSColumns(s, nullptr, 0, nullptr, 0, name.data(),
                                 static_cast<int32_t>(name.size()), nullptr, 0))) {
    char column[300] = {};
    int64_t indicator = 0;
    if (ZRTS_SUCCEEDED(ZRTSBindCol(s, 4, ZRTS_C_TEXT, column, sizeof column, &indicator))) {
      for (int i = 0; i < 64 && ZRTS_SUCCEEDED(ZRTSFetch(s)); ++i) names.push_back(column);
    }
  }
  fuzz::drain_diagnostics(s);
  ZRTSFreeStmt(s);

  // Every column, as the engine reads it: by name in double quotes.
  std::string sql = "SELECT ";
  for (size_t c = 0; c < names.size(); ++c) {
    sql += (c ? ", " : "") + zr::zredcm::quote_identifier(names[c]);
  }
  sql += " FROM " + table;
  const std::u16string sql16 = zr::host::utf8_to_utf16(sql);
  for (int pass = 0; pass < 2; ++pass) {
    if (ZRTSAllocStmt(connection, &s, 0) != ZRTS_SUCCESS) std::abort();
    if (!ZRTS_SUCCEEDED(ZRTSExecDirect(s, sql16.data(), static_cast<int32_t>(sql16.size())))) {
      fuzz::drain_diagnostics(s);
      ZRTSFreeStmt(s);
      return;
    }
    // Pass 0 fetches blocks of one record per row (the values, then the indicators), as the
    // engine's reader does; pass 1 fetches a row at a time into column bindings.
    std::vector<ZRTS_BIND_ARRAY_STRUCT> bindings;
    std::vector<int64_t> offsets;
    std::vector<std::vector<char>> cells;
    std::vector<int64_t> indicators(64);
    int64_t record = 0;
    for (int32_t column = 1; column <= 64; ++column) {
      char16_t shown[130];
      int32_t shown_length = 0, sql_type = 0, digits = 0, nullable = 0;
      uint64_t width = 0;
      ZRStatus st = ZRTSDescribeCol(s, column, shown, 130, &shown_length, &sql_type, &width,
                                    &digits, &nullable);
      if (!ZRTS_SUCCEEDED(st)) break;
      if (width < 1 || width > 32767) width = 8;
      const bool text = sql_type == ZRTS_SQL_CHAR;
      if (pass == 0) {
        ZRTS_BIND_ARRAY_STRUCT b = {};
        b.column = column;
        b.value_type =
            text ? ZRTS_ARRAY_TEXT : (column % 3 == 0 ? ZRTS_ARRAY_INT64 : ZRTS_ARRAY_DOUBLE);
        b.value_size = static_cast<int64_t>(width);
        offsets.push_back(record);
        record += (static_cast<int64_t>(width) + 7) / 8 * 8;
        bindings.push_back(b);
      } else {
        cells.emplace_back(static_cast<size_t>(width) + 1);
        if (!ZRTS_SUCCEEDED(ZRTSBindCol(
                s, column, text ? ZRTS_C_TEXT : (column % 3 == 0 ? ZRTS_C_INT : ZRTS_C_DOUBLE),
                cells.back().data(), static_cast<int64_t>(width) + 1,
                &indicators[static_cast<size_t>(column - 1)]))) {
          fuzz::drain_diagnostics(s);
        }
      }
    }
    constexpr int kRows = 2;
    std::vector<char> block;
    std::vector<ZRTSRETURN> returns(bindings.size());
    if (!bindings.empty()) {
      const int64_t values = record;
      record += static_cast<int64_t>(bindings.size()) * 2;
      block.resize(static_cast<size_t>(record) * kRows);
      for (size_t i = 0; i < bindings.size(); ++i) {
        bindings[i].value = block.data() + offsets[i];
        bindings[i].indicator = reinterpret_cast<int16_t*>(block.data() + values + 2 * i);
      }
      if (ZRTSBindArray(s, static_cast<int32_t>(bindings.size()), bindings.data(), returns.data(),
                        0) != ZRTS_SUCCESS ||
          ZRTSSetStmtAttr(s, ZRTS_ATTR_ROW_STRIDE, static_cast<intptr_t>(record), ZRTS_IS_LENGTH) !=
              ZRTS_SUCCESS ||
          ZRTSSetStmtAttr(s, ZRTS_ATTR_ROW_ARRAY_SIZE, kRows, ZRTS_IS_INTEGER) != ZRTS_SUCCESS) {
        std::abort();
      }
    }
    for (int fetches = 0; fetches < 100; ++fetches) {
      const ZRStatus st = ZRTSFetch(s);
      if (st == ZRTS_NO_DATA) break;
      if (!ZRTS_SUCCEEDED(st)) {
        fuzz::drain_diagnostics(s);
        break;
      }
    }
    ZRTSFreeStmt(s);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  fuzz::clear_scratch();
  // The file has the table's name where that is a table name; else a name of its own, so
  // that a file whose table is named otherwise is read too.
  const std::string inside = split(input.substr(0, input.find('\n')))[0];
  const std::string table = zr::zredcm::is_identifier(inside) ? inside : "t";
  const std::string path = fuzz::scratch() + "/" + table + ".qdxdat";
  if (!write_table(path, input)) return 0;
  std::string csv, error;
  if (!zr::zredcm::export_csv(path, &csv, &error) && error.empty()) {
    std::fprintf(stderr, "a failed export has no message\n");
    std::abort();
  }
  read_with_services(table);
  return 0;
}
