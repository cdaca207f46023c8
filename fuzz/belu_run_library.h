// The input of the belu_run target as a structure, and its custom mutations. An input is a
// line of run options, then tables, each a line "@name", its typed header and its rows. A
// byte-wise mutation nearly always breaks a header, a name or a row's count of fields, so that
// the table goes missing and the run stops at loading; the mutations here change cells, rows
// and options and keep every header and table name, so that a mutated input still loads and
// its changed values reach the checks and the optimisation.
#ifndef BELU_FUZZ_BELU_RUN_LIBRARY_H
#define BELU_FUZZ_BELU_RUN_LIBRARY_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// libFuzzer's own mutation of a byte buffer, which uses its dictionary and the values it saw
// compared; absent where the target only replays inputs (nothing mutates there).
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size)
    __attribute__((weak));

namespace fuzz::belu_run {

// The run options of the first line, one character each; anything else is the default.
struct Run_Options {
  int workflow = 1;   // '2', '3'; else 1
  int opemode = 0;    // '1'
  int dqmode = 0;     // '1'
  int threads = 1;    // MAX_CPU_THREADS, '1' to '4'
  int chunk = 1;      // MAX_NUM_INSTANCES, '1' to '3'
  int opt_write = 0;  // '1'
};

inline Run_Options parse_options(std::string_view line) {
  auto at = [&](size_t i) { return i < line.size() ? line[i] : '\0'; };
  auto digit = [&](size_t i, int low, int high, int otherwise) {
    const int d = at(i) - '0';
    return d >= low && d <= high ? d : otherwise;
  };
  Run_Options o;
  o.workflow = digit(0, 2, 3, 1);
  o.opemode = at(1) == '1' ? 1 : 0;
  o.dqmode = at(2) == '1' ? 1 : 0;
  o.threads = digit(3, 1, 4, 1);
  o.chunk = digit(4, 1, 3, 1);
  o.opt_write = at(5) == '1' ? 1 : 0;
  return o;
}

inline std::string format_options(const Run_Options& o) {
  std::string line(6, '0');
  line[0] = static_cast<char>('0' + o.workflow);
  line[1] = static_cast<char>('0' + o.opemode);
  line[2] = static_cast<char>('0' + o.dqmode);
  line[3] = static_cast<char>('0' + o.threads);
  line[4] = static_cast<char>('0' + o.chunk);
  line[5] = static_cast<char>('0' + o.opt_write);
  return line;
}

struct Column {
  std::string name;  // lower case
  bool number;       // double, date or datetime; else a text
};

struct Table {
  std::string name;
  std::string header;  // the header line as written
  std::vector<Column> columns;
  std::vector<std::vector<std::string>> rows;
};

struct Library {
  std::string options;
  std::vector<Table> tables;
};

// The records of CSV text: fields split at commas and records at line ends outside quotes,
// quotes taken off. A line end inside quotes stays in its field.
inline std::vector<std::vector<std::string>> csv_records(std::string_view text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record(1);
  bool quoted = false, any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        record.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        record.back() += c;
      }
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ',') {
      record.emplace_back();
      any = true;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      if (any || !record.back().empty()) records.push_back(record);
      record.assign(1, std::string());
      any = false;
    } else {
      record.back() += c;
      any = true;
    }
  }
  if (any || !record.back().empty()) records.push_back(record);
  return records;
}

inline std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The day the runs are made on, and the bounds of a small hotel: an input beyond them is not
// run (the target's cheap_table), and the mutations keep within them.
inline constexpr double kCurrentPeriod = 24472;
inline constexpr size_t kMaxRows = 64;
inline constexpr size_t kMaxInstances = 3;
inline constexpr double kMaxCount = 30;  // capacity, sold, days of windows and horizons, lengths
inline constexpr double kMaxNightsAway = 7;    // nights of service from the current period
inline constexpr double kMaxSeasonDays = 500;  // either side: a season calendar costs little

inline bool contains_any(const std::string& text, std::initializer_list<const char*> words) {
  for (const char* word : words) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

// Whether a value of the named quantity (a column, or the parameter an instance_parameter row
// names) keeps the run small: counts (capacity, days of windows and horizons, lengths,
// iterations, scenarios) and days lie within bounds; a cell there that holds digits but no
// such number (a date, a huge or non-finite value) is refused. Other quantities, and cells
// without digits (missing values, text), are free.
inline bool cheap_cell(const std::string& quantity, const std::string& cell) {
  const std::string column = lower(quantity);
  const bool count = contains_any(column, {"capacity", "sold", "window", "time_to_service",
                                           "length", "horizon", "iter", "scenario", "limit"});
  // (The time a demand override was last updated, a datetime, sizes nothing.)
  const bool day = contains_any(column, {"period", "start", "end"});
  if (!count && !day) return true;
  if (cell.find_first_of("0123456789") == std::string::npos) return true;
  char* end = nullptr;
  const double value = std::strtod(cell.c_str(), &end);
  if (end == cell.c_str() || *end != '\0' || !std::isfinite(value)) return false;
  if (std::fabs(value) <= kMaxCount) return true;
  if (count) return false;
  const double away = column.find("season") != std::string::npos ? kMaxSeasonDays : kMaxNightsAway;
  return std::fabs(value - kCurrentPeriod) <= away;
}

// Splits an input as the target reads it: the first line, then a table at each "@" that
// begins a line. False when there is no table.
inline bool parse_library(std::string_view text, Library* library) {
  const size_t eol = text.find('\n');
  if (eol == std::string_view::npos) return false;
  library->options = std::string(text.substr(0, eol));
  library->tables.clear();
  text.remove_prefix(eol + 1);
  size_t at = text.find('@');
  while (at != std::string_view::npos && (at == 0 || text[at - 1] == '\n')) {
    const size_t name_end = text.find('\n', at);
    if (name_end == std::string_view::npos) break;
    const size_t next = text.find("\n@", name_end);
    std::string_view body = text.substr(
        name_end + 1, next == std::string_view::npos ? std::string_view::npos : next - name_end);
    Table table;
    table.name = std::string(text.substr(at + 1, name_end - at - 1));
    const size_t header_end = body.find('\n');
    table.header = std::string(body.substr(0, header_end));
    if (!table.header.empty() && table.header.back() == '\r') table.header.pop_back();
    const auto header = csv_records(table.header);
    for (const std::string& field : header.empty() ? std::vector<std::string>{} : header.front()) {
      const size_t colon = field.find(':');
      const std::string type = lower(colon == std::string::npos ? "" : field.substr(colon + 1));
      const bool text_type =
          type.rfind("char", 0) == 0 || type.rfind("varchar", 0) == 0 || type.rfind("text", 0) == 0;
      table.columns.push_back({lower(field.substr(0, colon)), !text_type});
    }
    if (header_end != std::string_view::npos) table.rows = csv_records(body.substr(header_end + 1));
    library->tables.push_back(std::move(table));
    at = next == std::string_view::npos ? next : next + 1;
  }
  return !library->tables.empty();
}

// A cell as CSV: quoted where a comma, a quote or a leading "@" (which would begin a table)
// asks for it. Line ends never stand in a cell the mutations make.
inline void append_cell(std::string* out, const std::string& cell, bool first, bool alone) {
  const bool quote = cell.find_first_of(",\"") != std::string::npos ||
                     (first && !cell.empty() && cell[0] == '@') || (alone && cell.empty());
  if (!quote) {
    *out += cell;
    return;
  }
  *out += '"';
  for (const char c : cell) {
    if (c == '"') *out += '"';
    *out += c;
  }
  *out += '"';
}

inline std::string format_library(const Library& library) {
  std::string out = library.options + "\n";
  for (const Table& table : library.tables) {
    out += "@" + table.name + "\n" + table.header + "\n";
    for (const auto& row : table.rows) {
      for (size_t i = 0; i < row.size(); ++i) {
        if (i > 0) out += ',';
        append_cell(&out, row[i], i == 0, row.size() == 1);
      }
      out += '\n';
    }
  }
  return out;
}

// ---- mutations ----------------------------------------------------------------------------

// Values at the edges of what the engine's checks take: ids, day numbers around the current
// period (24472), counts at their ceilings and just past them, missing values, infinities.
inline constexpr const char* kNumbers[] = {
    "0",          "1",          "-1",          "2",       "3",         "4",         "7",
    "10",         "0.5",        "-0.5",        "1.5",     "0.999",     "-0",        "24471",
    "24472",      "24473",      "24474",       "24478",   "24479",     "24502",     "100",
    "101",        "102",        "1000",        "1001",    "2001",      "3660",      "3661",
    "100000",     "100001",     "1000000",     "1000001", "100000000", "100000001", "1e9",
    "1000000001", "1e14",       "1e300",       "-1e300",  "1e-300",    "inf",       "-inf",
    "2147483647", "2147483648", "-2147483648", "2936549", "2936550",   "",          "._",
    ".A",         ".Z"};

// Texts the engine reads by name, by the column they stand in: parameters and their words,
// control types, the forecast outputs' lists and their items. A text column of another name
// takes any of them.
inline constexpr const char* kParameterNames[] = {"opt_start_period",
                                                  "opt_end_period",
                                                  "num_rlp_scenarios",
                                                  "num_overbooking_scenarios",
                                                  "max_iter",
                                                  "resource_opt_method",
                                                  "demand_distribution",
                                                  "max_overbooking_limit",
                                                  "bid_price_delta_on",
                                                  "bid_price_threshold",
                                                  "dynamic_price",
                                                  "linked_dmd_open_with_anchor",
                                                  "decision_by_iteration",
                                                  "upgrade_by_service_length",
                                                  "discretize_method",
                                                  "overbooking_multiplier",
                                                  "discretize_threshold",
                                                  "max_partitions",
                                                  "write_time_dp_revenue",
                                                  "decision_by_period",
                                                  "SERVICE_LENGTH",
                                                  "BOOKING_HORIZON",
                                                  "READING_PERIOD",
                                                  "SEASON",
                                                  "DOW",
                                                  "MONTH",
                                                  "YEAR"};
inline constexpr const char* kParameterWords[] = {"emsrb", "dp",    "normal",
                                                  "gamma", "EMSRB", "Gamma"};
inline constexpr const char* kControlTypes[] = {"AY", "AN", "LY", "LN", "AS", "LS", "A", "L", "X"};
inline constexpr const char* kByVarItems[] = {"CS_PROD_ATTR_META", "LOS_EST_BY_VAR",
                                              "BKCRV_EST_BY_VAR", "NOSHOW_EST_BY_VAR",
                                              "ELASTICITY_EST_BY_VAR"};
inline constexpr const char* kByVarLists[] = {
    "CUSTOMER_SEGMENT_ID,PRODUCT_ID",
    "CUSTOMER_SEGMENT_ID,PRODUCT_ID,DOW",
    "CUSTOMER_SEGMENT_ID,PRODUCT_ID,SERVICE_LENGTH_ID",
    "CUSTOMER_SEGMENT_ID,PRODUCT_ID,SEASON",
    "CUSTOMER_SEGMENT_ID,PRODUCT_ID,BOOKING_WINDOW_ID",
    "FORECAST_INSTANCE_ID,PRODUCT_ID,CUSTOMER_SEGMENT_ID,PRICEABLE",
    "PRODUCT_ID,CUSTOMER_SEGMENT_ID,MONTH,YEAR",
    "CUSTOMER_SEGMENT_ID"};

struct Word_List {
  const char* const* words;
  size_t size;
};

template <size_t N>
constexpr Word_List word_list(const char* const (&words)[N]) {
  return {words, N};
}

// The words for a text column; the instance table's paths keep to the one data path.
inline Word_List words_for(const std::string& column) {
  static constexpr const char* kPath[] = {"hotel"};
  if (column == "parameter_name") return word_list(kParameterNames);
  if (column == "parameter_value") return word_list(kParameterWords);
  if (column == "control_type") return word_list(kControlTypes);
  if (column == "item_name") return word_list(kByVarItems);
  if (column == "value") return word_list(kByVarLists);
  if (column == "instance_path") return word_list(kPath);
  return word_list(kParameterNames);
}

class Mutator {
 public:
  Mutator(Library* library, unsigned seed) : lib_(*library), rng_(seed) {}

  // One or two changes. An input of DQMODE=1 optimises again now and then, so that a line of
  // inputs that found new findings does not keep every descendant from the optimisation.
  void mutate() {
    const int changes = 1 + static_cast<int>(pick(3)) / 2;
    for (int i = 0; i < changes; ++i) mutate_once();
    Run_Options o = parse_options(lib_.options);
    if (o.dqmode != 0 && pick(8) == 0) {
      o.dqmode = 0;
      lib_.options = format_options(o);
    }
  }

  // Drops rows until the input fits, the largest tables first.
  void shrink_to(size_t max_size) {
    while (format_library(lib_).size() > max_size) {
      Table* largest = nullptr;
      for (Table& t : lib_.tables) {
        if (!t.rows.empty() && (largest == nullptr || t.rows.size() > largest->rows.size())) {
          largest = &t;
        }
      }
      if (largest == nullptr) return;
      largest->rows.erase(largest->rows.begin() +
                          static_cast<std::ptrdiff_t>(pick(largest->rows.size())));
    }
  }

  // Each table of the result from one parent or the other, a table both hold sometimes with
  // the rows of both. False for parents of other kinds of tables (workflow 3 against 1 and 2,
  // OPEMODE 1 against 0), whose child would mostly not load.
  bool cross_with(const Library& other) {
    const Run_Options mine = parse_options(lib_.options);
    const Run_Options theirs = parse_options(other.options);
    if ((mine.workflow == 3) != (theirs.workflow == 3) || mine.opemode != theirs.opemode) {
      return false;
    }
    for (const Table& their_table : other.tables) {
      Table* t = find(their_table.name);
      if (t == nullptr) {
        // A table one parent lacks: mostly one a change took away, which the other brings back.
        lib_.tables.push_back(their_table);
        continue;
      }
      if (t->header != their_table.header) continue;
      switch (pick(3)) {
        case 0:
          t->rows = their_table.rows;
          break;
        case 1:
          // Their rows that key something mine do not: more products, nights or prices.
          for (const auto& row : their_table.rows) {
            if (pick(2) == 0 && t->rows.size() < row_limit(*t) && !keyed(*t, row)) {
              insert_row(*t, pick(t->rows.size() + 1), row);
            }
          }
          break;
        default:
          break;
      }
    }
    if (pick(2) == 0) lib_.options = other.options;
    return true;
  }

 private:
  size_t pick(size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng_() % n); }

  static size_t row_limit(const Table& t) {
    return t.name == "instances" ? kMaxInstances : kMaxRows;
  }

  static void insert_row(Table& t, size_t at, std::vector<std::string> row) {
    t.rows.insert(t.rows.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
  }

  // The quantity a cell holds, as the bounds of a small hotel name it: its column, or for a
  // parameter's value the parameter.
  static std::string quantity(const Table& t, const std::vector<std::string>& row, size_t c) {
    if (t.name == "instance_parameter" && t.columns[c].name == "parameter_value") {
      for (size_t i = 0; i < t.columns.size() && i < row.size(); ++i) {
        if (t.columns[i].name == "parameter_name") return row[i];
      }
    }
    return t.columns[c].name;
  }

  static bool within_bounds(const Table& t, const std::vector<std::string>& row) {
    for (size_t c = 0; c < row.size() && c < t.columns.size(); ++c) {
      if (!cheap_cell(quantity(t, row, c), row[c])) return false;
    }
    return true;
  }

  Table* find(const std::string& name) {
    for (Table& t : lib_.tables) {
      if (t.name == name) return &t;
    }
    return nullptr;
  }

  // A table that has rows: mostly by its share of the rows, as a cell of the library taken at
  // random falls (prices, demand and stays are most of a hotel and change its results without
  // stopping it; the few rows of the instances and their configuration stop it at loading when
  // most of their changes are made), else any of them alike.
  Table* table_with_rows() {
    std::vector<Table*> tables;
    size_t rows = 0;
    for (Table& t : lib_.tables) {
      if (t.rows.empty() || t.columns.empty()) continue;
      tables.push_back(&t);
      rows += t.rows.size();
    }
    if (tables.empty()) return nullptr;
    if (pick(4) == 0) return tables[pick(tables.size())];
    size_t at = pick(rows);
    for (Table* t : tables) {
      if (at < t->rows.size()) return t;
      at -= t->rows.size();
    }
    return tables.back();
  }

  // The columns that key a row: its ids and nights.
  static std::vector<size_t> key_columns(const Table& t) {
    std::vector<size_t> keys;
    for (size_t c = 0; c < t.columns.size(); ++c) {
      const std::string& name = t.columns[c].name;
      const bool id = name.size() > 3 && name.compare(name.size() - 3, 3, "_id") == 0;
      if (id || contains_any(name, {"start", "period", "time_to_service", "dow"})) {
        keys.push_back(c);
      }
    }
    return keys;
  }

  // Whether a row of the table has the same key as this one (a second record of it).
  static bool keyed(const Table& t, const std::vector<std::string>& row) {
    const std::vector<size_t> keys = key_columns(t);
    for (const auto& mine : t.rows) {
      bool same = mine.size() == row.size();
      for (size_t i = 0; same && i < keys.size() && keys[i] < row.size(); ++i) {
        same = mine[keys[i]] == row[keys[i]];
      }
      if (same) return true;
    }
    return false;
  }

  // A key column mostly: what a copy of a row changes, so that the copy is another product,
  // stay, price point or night rather than a second record of the same.
  size_t key_column(const Table& t) {
    const std::vector<size_t> keys = key_columns(t);
    return keys.empty() || pick(4) == 0 ? pick(t.columns.size()) : keys[pick(keys.size())];
  }

  // A table's last row goes, or a whole table, now and then only: most tables hold a row that
  // each instance needs, and a library without it stops every instance at loading.
  void mutate_once() {
    const size_t what = pick(100);
    Table* t = what < 12 ? nullptr : table_with_rows();
    if (t == nullptr) {
      mutate_options();
      return;
    }
    auto& rows = t->rows;
    const size_t r = pick(rows.size());
    if (what < 62) {
      set_cell(*t, r, pick(t->columns.size()));
    } else if (what < 72) {
      // A copy of a row under another key: a second product, stay, price point or night.
      if (rows.size() >= row_limit(*t)) return;
      insert_row(*t, r + 1, rows[r]);
      const size_t c = key_column(*t);
      for (int tries = 0; tries < 4 && rows[r + 1][c] == rows[r][c]; ++tries)
        set_cell(*t, r + 1, c);
    } else if (what < 84) {
      if (rows.size() > 1 || pick(8) == 0)
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(r));
    } else if (what < 91) {
      // Order matters where a later row wins or a first row covers a day.
      std::vector<std::string> row = std::move(rows[r]);
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(r));
      insert_row(*t, pick(rows.size() + 1), std::move(row));
    } else if (what < 97) {
      // One value in a column of every row: all missing, all zero, all one id.
      const size_t c = pick(t->columns.size());
      set_cell(*t, r, c);
      if (c >= rows[r].size()) return;
      const std::string value = rows[r][c];
      for (auto& row : rows) {
        if (c >= row.size()) continue;
        std::string before = std::move(row[c]);
        row[c] = value;
        if (!within_bounds(*t, row)) row[c] = std::move(before);
      }
    } else if (what < 99) {
      if (pick(4) == 0) rows.clear();
    } else if (t->name != "instances" && pick(2) == 0) {
      // A table gone: an optional one is absent, a required one missing.
      lib_.tables.erase(lib_.tables.begin() + (t - lib_.tables.data()));
    }
  }

  void mutate_options() {
    Run_Options o = parse_options(lib_.options);
    switch (pick(6)) {
      case 0:
        // The tables of workflows 1 and 2 are alike; workflow 3 reads others. A change
        // between those kinds is rare, as its tables would mostly not load.
        if (pick(16) == 0) {
          o.workflow = 1 + static_cast<int>(pick(3));
        } else if (o.workflow != 3) {
          o.workflow = o.workflow == 1 ? 2 : 1;
        }
        break;
      case 1:
        // OPEMODE=1 reads other demand tables: rare for the same reason.
        if (pick(16) == 0) o.opemode ^= 1;
        break;
      case 2:
        o.dqmode = pick(4) == 0 ? 1 : 0;
        break;
      case 3:
        o.threads = 1 + static_cast<int>(pick(4));
        break;
      case 4:
        o.chunk = 1 + static_cast<int>(pick(3));
        break;
      default:
        o.opt_write ^= 1;
        break;
    }
    lib_.options = format_options(o);
  }

  // Another value for a cell, within the bounds of a small hotel (a value beyond would keep the
  // input from running): a few tries, else the cell stays.
  void set_cell(Table& t, size_t r, size_t c) {
    auto& row = t.rows[r];
    if (c >= row.size() || c >= t.columns.size()) return;
    std::string before = row[c];
    for (int tries = 0; tries < 8; ++tries) {
      row[c] = new_value(t, r, c);
      if (within_bounds(t, row)) return;
    }
    row[c] = std::move(before);
  }

  // From the cell's own column, a column of the same name in another table (ids that link
  // tables), the edge values, a nearby number, or libFuzzer's mutation of its bytes.
  std::string new_value(const Table& t, size_t r, size_t c) {
    const bool number = t.columns[c].number;
    std::string value = t.rows[r][c];
    switch (pick(10)) {
      case 0:
      case 1:
      case 2:
        if (number) {
          value = nearby(value);
        } else {
          const Word_List words = words_for(t.columns[c].name);
          value = words.words[pick(words.size)];
        }
        break;
      case 3:
      case 4: {
        const auto& other = t.rows[pick(t.rows.size())];
        if (c < other.size()) value = other[c];
        break;
      }
      case 5:
        value = same_column_elsewhere(t.columns[c].name, value);
        break;
      case 6:
      case 7:
        value = kNumbers[pick(std::size(kNumbers))];
        break;
      default:
        value = mutated_bytes(value, number ? 24 : 48);
        // zr import refuses a text in a number column, and the table would be missing: only
        // the CSV reader would see it, which a target of its own fuzzes.
        if (number && !importable_number(value)) value = nearby(t.rows[r][c]);
        break;
    }
    // A line end in a cell would end its row, or begin a table.
    for (char& ch : value) {
      if (ch == '\n' || ch == '\r') ch = ' ';
    }
    return value;
  }

  // A number cell that zr import takes: a number in the plain notation, an infinity or a
  // missing value.
  static bool importable_number(const std::string& text) {
    if (text.empty() || text == "._" ||
        (text.size() == 2 && text[0] == '.' && text[1] >= 'A' && text[1] <= 'Z')) {
      return true;
    }
    if (lower(text) == "inf" || lower(text) == "-inf") return true;
    if (text.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && std::isfinite(v);
  }

  std::string nearby(const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end == text.c_str() || *end != '\0' || !std::isfinite(v)) {
      return kNumbers[pick(std::size(kNumbers))];
    }
    static constexpr double kSteps[] = {1, -1, 2, -2, 7, -7, 0.5, -0.5, 30, -30};
    double next = v;
    switch (pick(5)) {
      case 0:
        next = -v;
        break;
      case 1:
        next = v * 2;
        break;
      case 2:
        next = std::floor(v / 2);
        break;
      default:
        next = v + kSteps[pick(std::size(kSteps))];
        break;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.15g", next);
    return buffer;
  }

  std::string same_column_elsewhere(const std::string& name, const std::string& fallback) {
    std::vector<const std::string*> values;
    for (const Table& t : lib_.tables) {
      for (size_t c = 0; c < t.columns.size(); ++c) {
        if (t.columns[c].name != name) continue;
        for (const auto& row : t.rows) {
          if (c < row.size()) values.push_back(&row[c]);
        }
      }
    }
    return values.empty() ? fallback : *values[pick(values.size())];
  }

  static std::string mutated_bytes(const std::string& text, size_t max_size) {
    if (LLVMFuzzerMutate == nullptr) return text;
    // libFuzzer's byte mutations need a byte to start from.
    std::string bytes = text.empty() ? std::string("0") : text;
    const size_t size_before = bytes.size();
    bytes.resize(std::max(max_size, size_before));
    const size_t size =
        LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(bytes.data()), size_before, bytes.size());
    bytes.resize(size);
    return bytes;
  }

  Library& lib_;
  std::minstd_rand rng_;
};

}  // namespace fuzz::belu_run

#endif
