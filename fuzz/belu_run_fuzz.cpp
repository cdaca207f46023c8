// The engine's reading of a whole library: the input is a one-hotel library as typed CSV, each
// table imported into a table file, then `BELU` runs on it in this process as zr runs it. The
// first line chooses the run: three characters, WORKFLOW ('3' for 3, else 1), OPEMODE and
// DQMODE ('1' for 1, else 0). Each table follows as a line "@name" and the CSV of the table,
// with its typed header, that `zr import` reads; "instances" is the instance table of the
// library, every other name a table of the data path "hotel".
//
// Every run must stay well under the fuzzer's timeout, and the engine's time grows with the
// hotel's size: with the nights of its horizon, its capacity (the time-based programme is
// capacity by days before arrival), its booking windows and lengths of stay, and its rows. An
// input beyond a small hotel is not run (see cheap_table); the engine's reading of each value
// is fuzzed all the same within those bounds.
#include <fcntl.h>
#include <unistd.h>
#include <zr/host.h>
#include <zr/zrhostproc.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "../host/ext/zredcm/csv.h"
#include "../host/ext/zredcm/table_store.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

bool write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A table's name is a plain word, so that nothing of the input becomes a path outside the
// library.
bool plain_name(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// The day the runs are made on, and the bounds of a small hotel.
constexpr double kCurrentPeriod = 24472;
constexpr size_t kMaxRows = 64;
constexpr size_t kMaxInstances = 2;
constexpr double kMaxCount = 30;      // capacity, sold, days of windows and horizons, lengths
constexpr double kMaxNightsAway = 7;  // nights of service from the current period
constexpr double kMaxSeasonDays = 500;  // either side: a season calendar costs little

// One line of the CSV that export_csv writes, split at its commas (quoted fields kept whole).
std::vector<std::string> csv_fields(std::string_view line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

bool contains_any(const std::string& text, std::initializer_list<const char*> words) {
  for (const char* word : words) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Whether a value of the named quantity (a column, or the parameter an instance_parameter row
// names) keeps the run small: counts (capacity, days of windows and horizons, lengths,
// iterations, scenarios) and days lie within bounds; a cell there that holds digits but no
// such number (a date, a huge or non-finite value) is refused. Other quantities, and cells
// without digits (missing values, text), are free.
bool cheap_cell(const std::string& quantity, const std::string& cell) {
  const std::string column = lower(quantity);
  const bool count = contains_any(column, {"capacity", "sold", "window", "time_to_service",
                                           "length", "horizon", "iter", "scenario", "limit"});
  const bool day = contains_any(column, {"period", "start", "end", "date"});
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

// Whether an imported table keeps the run small: read back as zr export writes it, so that the
// check sees the values the engine will read.
bool cheap_table(const std::string& table_file, const std::string& table) {
  std::string csv;
  std::string error;
  if (!zr::zredcm::export_csv(table_file, &csv, &error)) return true;
  std::vector<std::string> header;
  size_t rows = 0;
  size_t start = 0;
  while (start < csv.size()) {
    size_t eol = csv.find('\n', start);
    if (eol == std::string::npos) eol = csv.size();
    std::string_view line(csv.data() + start, eol - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = eol + 1;
    std::vector<std::string> fields = csv_fields(line);
    if (header.empty()) {
      for (std::string& field : fields) header.push_back(lower(field.substr(0, field.find(':'))));
      continue;
    }
    rows += 1;
    if (rows > (table == "instances" ? kMaxInstances : kMaxRows)) return false;
    std::string parameter;
    for (size_t i = 0; i < fields.size() && i < header.size(); ++i) {
      if (header[i] == "parameter_name") parameter = fields[i];
    }
    for (size_t i = 0; i < fields.size() && i < header.size(); ++i) {
      const bool value = table == "instance_parameter" && header[i] == "parameter_value";
      if (!cheap_cell(value ? parameter : header[i], fields[i])) return false;
    }
  }
  return true;
}

// Imports every "@name" section into the library; false when the input is not one to run: no
// table, a name that is no plain word, a data path the engine would look for beyond the
// scratch folder (the instance table's paths are relative names without a '/'), or a table
// beyond a small hotel.
bool write_library(std::string_view text, const std::string& library) {
  const std::string hotel = library + "/hotel";
  fs::create_directories(hotel);
  int tables = 0;
  size_t at = text.find('@');
  while (at != std::string_view::npos && (at == 0 || text[at - 1] == '\n')) {
    const size_t eol = text.find('\n', at);
    if (eol == std::string_view::npos) break;
    const std::string_view name = text.substr(at + 1, eol - at - 1);
    size_t next = text.find("\n@", eol);
    const std::string_view csv =
        text.substr(eol + 1, next == std::string_view::npos ? std::string_view::npos : next - eol);
    at = next == std::string_view::npos ? next : next + 1;
    if (!plain_name(name)) return false;
    const bool instances = name == "instances";
    if (instances && csv.find('/') != std::string_view::npos) return false;
    const std::string csv_file = library + "/in.csv";
    if (!write_file(csv_file, csv)) std::abort();
    std::string error;
    const std::string table =
        zr::zredcm::table_path(instances ? library : hotel, std::string(name));
    // A CSV that zr import refuses leaves the table out: the run meets it as missing.
    const bool imported = zr::zredcm::import_csv(csv_file, table, &error);
    fs::remove(csv_file);
    if (imported) {
      if (!cheap_table(table, std::string(name))) return false;
      tables += 1;
    }
  }
  return tables > 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The journal of every run would bury the fuzzer's own lines.
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  zr::zredcm::configure_sqlite();
  zr::host::set_module_path(BELU_FUZZ_MODULE_DIR);
  zr::host::set_setting_int("ZRNLS.JOV_SESSION_CEI", 20);
  zr::host::adopt_current_thread("fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t eol = input.find('\n');
  if (eol == std::string_view::npos || eol < 3) return 0;
  const int workflow = input[0] == '3' ? 3 : 1;
  const int opemode = input[1] == '1' ? 1 : 0;
  const int dqmode = input[2] == '1' ? 1 : 0;

  fuzz::clear_scratch();
  const std::string library = fuzz::scratch() + "/lib";
  if (write_library(input.substr(eol + 1), library)) {
    // Data paths are relative to the folder the run is started in.
    std::error_code ec;
    const fs::path before = fs::current_path(ec);
    fs::current_path(library);
    zr::host::set_library("lib", library);
    const std::string statement =
        "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 MAX_CPU_THREADS=1 WORKFLOW=" +
        std::to_string(workflow) + " OPEMODE=" + std::to_string(opemode) +
        " DQMODE=" + std::to_string(dqmode);
    std::string procedure;
    zr::host::run_statement(statement, &procedure);
    std::fflush(stdout);
    fs::current_path(before, ec);
  }
  fuzz::clear_scratch();
  return 0;
}
