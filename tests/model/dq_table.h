// Test support: the rows of a data path's dq_messages table and other table files, read with
// SQLite directly so that what the engine wrote is checked apart from the engine's reader.
#ifndef BELU_TESTS_MODEL_DQ_TABLE_H
#define BELU_TESTS_MODEL_DQ_TABLE_H

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ostream>
#include <string>
#include <vector>

namespace belu_test {

// Reads a table file through its own read-only SQLite connection and returns each result row as
// strings, from which dq_rows builds typed records of dq_messages in rowid order. Tests can
// compare whole vectors of these records with ==, and the stream operator prints a mismatch with
// the message cut to 80 characters. A failed open or query is recorded as a test failure.
struct Table_Row {
  int instance_id;
  int instance_type;
  std::string table_name;
  std::string error_lvl;
  std::string message;
  bool operator==(const Table_Row&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Table_Row& r) {
  return os << "{" << r.instance_id << ", " << r.instance_type << ", " << r.table_name << ", "
            << r.error_lvl << ", \"" << r.message.substr(0, 80) << "\"}";
}

inline std::vector<std::vector<std::string>> sqlite_query(const std::string& file,
                                                          const char* sql) {
  sqlite3* db = nullptr;
  std::vector<std::vector<std::string>> rows;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  // A failed prepare leaves st null, so the loop is skipped and the result is empty;
  // sqlite3_finalize accepts the null statement as well.
  while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      const unsigned char* t = sqlite3_column_text(st, c);
      row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

inline std::vector<Table_Row> dq_rows(const std::string& folder) {
  std::vector<Table_Row> rows;
  for (const auto& r : sqlite_query(folder + "/dq_messages.qdxdat",
                                    "SELECT CAST(instance_id AS INTEGER), "
                                    "CAST(instance_type AS INTEGER), table_name, error_lvl, "
                                    "message FROM dq_messages ORDER BY rowid")) {
    // Both ids must be present: a NULL one arrives as the text "NULL", on which std::stoi throws.
    rows.push_back({std::stoi(r[0]), std::stoi(r[1]), r[2], r[3], r[4]});
  }
  return rows;
}

}  // namespace belu_test

#endif
