// The engine's reading and optimisation of a whole library: the input is a one-hotel library as
// typed CSV, each table imported into a table file, then `BELU` runs on it in this process as zr
// runs it. The first line chooses the run, a character each: WORKFLOW ('2' or '3', else 1),
// OPEMODE and DQMODE ('1' for 1, else 0), MAX_CPU_THREADS ('1' to '4', else 1),
// MAX_NUM_INSTANCES ('1' to '3', else 1) and OPT_WRITE ('1' for 1, else 0). Each table follows
// as a line "@name" and the CSV of the table, with its typed header, that `zr import` reads;
// "instances" is the instance table of the library, every other name a table of the data path
// "hotel". The custom mutator (belu_run_library.h) changes cells, rows and options and keeps
// headers and table names, so that most inputs load and are optimised.
//
// Beyond "no crash", each run that optimises must keep what the README promises of its
// statuses: an instance with status 3 has no row in any result table; one below 3 has every
// result table of its workflow in its data path; a run whose journal has no ERROR or WARNING
// line gives every instance status 0; and the other way, an instance that a WARNING line names
// has status 1 or more, one an ERROR line names 2 or more, and one the journal sets to a fatal
// error state 3. A broken promise aborts with the journal.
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

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "../host/ext/zredcm/csv.h"
#include "../host/ext/zredcm/table_store.h"
#include "belu_run_library.h"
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

using fuzz::belu_run::cheap_cell;
using fuzz::belu_run::kMaxInstances;
using fuzz::belu_run::kMaxRows;
using fuzz::belu_run::lower;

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

// The tables a run writes into a data path. An input never holds one, so that every row of
// them a check reads is the run's.
constexpr const char* kWorkflow1Tables[] = {
    "bid_price",   "price_decision",   "occupancy_revenue_forecast",
    "overbooking", "bid_price_vector", "protection_level"};
constexpr const char* kWorkflow2Tables[] = {"bid_price", "price_decision",
                                            "occupancy_revenue_forecast", "overbooking"};
constexpr const char* kWorkflow3Tables[] = {"time_dp_bid_price", "time_dp_bw_partition",
                                            "time_dp_price_decision"};
constexpr const char* kOtherResultTables[] = {"optimization_status", "dq_messages"};

bool result_table(std::string_view name) {
  auto in = [&](const auto& tables) {
    return std::any_of(std::begin(tables), std::end(tables),
                       [&](const char* table) { return name == table; });
  };
  return in(kWorkflow1Tables) || in(kWorkflow3Tables) || in(kOtherResultTables);
}

// Imports every "@name" section into the library; false when the input is not one to run: no
// table, a name that is no plain word or names a result table, a data path the engine would
// look for beyond the scratch folder (the instance table's paths are relative names without a
// '/'), or a table beyond a small hotel.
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
    if (!plain_name(name) || result_table(name)) return false;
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

// ---- what a run that optimises promises ------------------------------------------------------

// A read-only look at a table file through SQLite, as any other program reads results.
class Table_Reader {
 public:
  // False when the folder holds no file of the table, or the file is no table of that name.
  bool open(const std::string& folder, const std::string& table) {
    std::string error;
    const std::string file = zr::zredcm::find_table_file(folder, table, &error);
    if (file.empty()) return false;
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      return false;
    }
    return count("SELECT count(*) FROM \"" + table + "\"") >= 0;
  }
  ~Table_Reader() { sqlite3_close(db_); }

  // The rows of a query of two columns: the first as an integer, the second as a text (empty
  // for a missing value). No rows for a query that fails.
  std::vector<std::pair<int64_t, std::string>> rows(const std::string& sql) {
    std::vector<std::pair<int64_t, std::string>> out;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return out;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 1);
      out.emplace_back(sqlite3_column_int64(statement, 0),
                       text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(statement);
    return out;
  }

  int64_t count(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      n = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return n;
  }

 private:
  sqlite3* db_ = nullptr;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the journal says an ERROR or a WARNING: a line that begins with either.
bool journal_warns(const std::string& journal) {
  size_t start = 0;
  while (start < journal.size()) {
    const std::string_view line(journal.data() + start, journal.size() - start);
    if (line.rfind("ERROR", 0) == 0 || line.rfind("WARNING", 0) == 0) return true;
    const size_t eol = journal.find('\n', start);
    if (eol == std::string::npos) break;
    start = eol + 1;
  }
  return false;
}

// The instance a journal line names by its id, in either case: "OPTIMIZATION_INSTANCE_ID=N" or
// "optimization_instance_id in (N)" (the query of a read of that instance alone); -1 when it
// names none, or more than one.
int64_t instance_named(std::string_view text) {
  static constexpr std::string_view kName = "optimization_instance_id";
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const std::string lowered = lower(std::string(text));
  const std::string_view line(lowered);
  int64_t named = -1;
  for (size_t at = line.find(kName); at != std::string_view::npos; at = line.find(kName, at + 1)) {
    std::string_view rest = line.substr(at + kName.size());
    bool list = false;
    if (rest.starts_with("=")) {
      rest.remove_prefix(1);
    } else if (rest.starts_with(" in (")) {
      rest.remove_prefix(5);
      list = true;
    } else {
      continue;
    }
    size_t digits = 0;
    while (digits < rest.size() && digit(rest[digits])) digits += 1;
    if (digits == 0 || digits > 12) continue;
    const std::string_view after = rest.substr(digits);
    // A list names no instance alone, and "=2.5" is no instance's id.
    if (list ? !after.starts_with(")") : after.size() > 1 && after[0] == '.' && digit(after[1])) {
      return -1;
    }
    const int64_t id = std::strtoll(std::string(rest.substr(0, digits)).c_str(), nullptr, 10);
    if (named >= 0 && named != id) return -1;
    named = id;
  }
  return named;
}

// The least status code each instance named in the journal must have: every ERROR and WARNING
// line about an instance shows in its status (an ERROR 2, a WARNING 1), and one that stops the
// instance ("set to a fatal error state") 3.
std::map<int64_t, int64_t> least_statuses(const std::string& journal) {
  std::map<int64_t, int64_t> least;
  size_t start = 0;
  while (start < journal.size()) {
    size_t eol = journal.find('\n', start);
    if (eol == std::string::npos) eol = journal.size();
    const std::string_view line(journal.data() + start, eol - start);
    start = eol + 1;
    int64_t code = 0;
    if (line.starts_with("WARNING")) code = 1;
    if (line.starts_with("ERROR")) {
      code = line.find("is set to a fatal error state") != std::string_view::npos ? 3 : 2;
    }
    if (code == 0) continue;
    const int64_t id = instance_named(line);
    if (id < 0) continue;
    int64_t& at_least = least[id];
    at_least = std::max(at_least, code);
  }
  return least;
}

[[noreturn]] void broken(const std::string& what, const std::string& journal) {
  std::fprintf(stderr, "belu_run: %s\n---- the run's journal:\n%s----\n", what.c_str(),
               journal.c_str());
  std::abort();
}

// What became of the inputs: not run (beyond a small hotel, or no table), checked only
// (DQMODE=1), or optimised by workflow, and how many of those reached the optimisation (an
// instance of status 0 to 2). Told at exit, since an input that stops at loading tests little.
struct Reach {
  unsigned long long inputs = 0, not_run = 0, checked = 0;
  unsigned long long runs[4] = {}, optimised[4] = {};  // [0] all workflows, then each
};
Reach g_reach;

void tell_reach() {
  const Reach& r = g_reach;
  std::fprintf(stderr,
               "belu_run: %llu inputs: %llu not run, %llu DQMODE=1, %llu optimising runs, of which "
               "%llu reached the optimisation (workflow 1: %llu of %llu, 2: %llu of %llu, 3: %llu "
               "of %llu)\n",
               r.inputs, r.not_run, r.checked, r.runs[0], r.optimised[0], r.optimised[1], r.runs[1],
               r.optimised[2], r.runs[2], r.optimised[3], r.runs[3]);
}

// Checks the statuses of a run that optimised against its result tables and its journal;
// whether an instance reached the optimisation.
bool check_run(const std::string& library, int workflow, const std::string& journal) {
  std::vector<std::string_view> tables;
  if (workflow == 1) tables.assign(std::begin(kWorkflow1Tables), std::end(kWorkflow1Tables));
  if (workflow == 2) tables.assign(std::begin(kWorkflow2Tables), std::end(kWorkflow2Tables));
  if (workflow == 3) tables.assign(std::begin(kWorkflow3Tables), std::end(kWorkflow3Tables));

  // The instances by data path, as the instance table gives them (blanks after a path are
  // not part of it).
  std::map<std::string, std::vector<int64_t>> paths;
  bool instances_read = false;
  {
    Table_Reader reader;
    if (reader.open(library, "instances")) {
      instances_read = true;
      for (auto& [id, path] : reader.rows("SELECT instance_id, instance_path FROM instances")) {
        while (!path.empty() && path.back() == ' ') path.pop_back();
        paths[path].push_back(id);
      }
    }
  }
  const bool quiet = !journal_warns(journal);
  const std::map<int64_t, int64_t> least = least_statuses(journal);
  bool reached = false;
  for (const auto& [path, ids] : paths) {
    const std::string folder = library + "/" + path;
    std::error_code ec;
    if (path.empty() || !fs::is_directory(folder, ec)) continue;
    std::map<int64_t, int64_t> status;
    {
      Table_Reader reader;
      if (reader.open(folder, "optimization_status")) {
        for (const auto& [id, code] : reader.rows(
                 "SELECT optimization_instance_id, coalesce(CAST(status_code AS TEXT), 'missing') "
                 "FROM optimization_status")) {
          char* end = nullptr;
          const double value = std::strtod(code.c_str(), &end);
          if (*end != '\0' || !(value == 0 || value == 1 || value == 2 || value == 3)) {
            broken("instance " + std::to_string(id) + " of data path '" + path +
                       "' has the status code '" + code + "'",
                   journal);
          }
          status[id] = static_cast<int64_t>(value);
        }
      }
    }
    for (const auto& [id, code] : status) {
      const std::string instance = "instance " + std::to_string(id) + " of data path '" + path +
                                   "' has status " + std::to_string(code);
      // Its row never says less than the journal says of it.
      const auto said = least.find(id);
      if (said != least.end() && code < said->second) {
        broken(instance + ", yet the journal says " +
                   (said->second == 3   ? std::string("it is set to a fatal error state")
                    : said->second == 2 ? std::string("an ERROR about it")
                                        : std::string("a WARNING about it")),
               journal);
      }
      if (code == 3) {
        // A failed instance wrote nothing: no table of any workflow holds a row of it.
        for (const auto& list : {std::vector<std::string_view>(std::begin(kWorkflow1Tables),
                                                               std::end(kWorkflow1Tables)),
                                 std::vector<std::string_view>(std::begin(kWorkflow3Tables),
                                                               std::end(kWorkflow3Tables))}) {
          for (const std::string_view table : list) {
            Table_Reader reader;
            if (!reader.open(folder, std::string(table))) continue;
            const int64_t rows =
                reader.count("SELECT count(*) FROM \"" + std::string(table) +
                             "\" WHERE optimization_instance_id = " + std::to_string(id));
            if (rows < 0) {
              broken("result table '" + std::string(table) + "' of data path '" + path +
                         "' has no column optimization_instance_id",
                     journal);
            }
            if (rows > 0) {
              broken(instance + ", yet " + std::to_string(rows) + " rows of it are in '" +
                         std::string(table) + "'",
                     journal);
            }
          }
        }
        continue;
      }
      reached = true;
      for (const std::string_view table : tables) {
        Table_Reader reader;
        if (!reader.open(folder, std::string(table))) {
          broken(instance + ", yet its result table '" + std::string(table) + "' is not there",
                 journal);
        }
      }
    }
    if (quiet) {
      for (const int64_t id : ids) {
        const auto it = status.find(id);
        if (it == status.end() || it->second != 0) {
          broken("the journal has no ERROR or WARNING, yet instance " + std::to_string(id) +
                     " of data path '" + path + "' has " +
                     (it == status.end() ? std::string("no status")
                                         : "status " + std::to_string(it->second)),
                 journal);
        }
      }
    }
  }
  if (quiet && !instances_read) {
    broken("the journal has no ERROR or WARNING, yet the instance table cannot be read", journal);
  }
  return reached;
}

// Which inputs to mutate. libFuzzer keeps an input that found new code, and one whose changes
// stopped every instance at loading finds the loading's error paths, so its descendants, which
// mostly keep the error, came to be most of a long run's inputs: in 10 minutes 8% of them
// reached the optimisation. The mutator therefore takes, three times in four, an input that
// reached it in place of one known to have stopped (53% then): the loading's errors are still
// found, each a change or two from a library that optimises.
//
// libFuzzer runs an input a second time, straight away, when its run left more blocks allocated
// than it freed (the start of its leak check): what a run notes here allocates nothing, else
// most inputs that optimised ran twice. A run notes its input in blocks reserved beforehand; the
// mutator, which runs outside that count, files the notes.
class Steering {
 public:
  Steering() {
    for (std::string& slot : pending_reached_) slot.reserve(kSlotBytes);
  }

  // Whether this run is of the input run just before (libFuzzer's second run of it); such a
  // run is not counted or noted again.
  bool again(std::string_view input) {
    const uint64_t h = hash(input);
    const bool same = have_last_ && h == last_;
    last_ = h;
    have_last_ = true;
    return same;
  }

  // A larger input than a slot holds moves it to a larger block: one allocation and one free.
  void reached(std::string_view input) {
    if (reached_count_ < kSlots) pending_reached_[reached_count_++].assign(input);
  }
  void stopped(std::string_view input) {
    if (stopped_count_ < kSlots) pending_stopped_[stopped_count_++] = hash(input);
  }

  // The input to mutate in place of this one, or none; the runs' notes are filed first.
  const std::string* instead_of(std::string_view input, unsigned seed) {
    file_notes();
    if (kept_.empty() || seed % 4 == 0 || stopped_.count(hash(input)) == 0) return nullptr;
    return &kept_[(seed / 4) % kept_.size()];
  }

 private:
  static constexpr size_t kKept = 128;
  // Notes beyond these before the next mutation (a large corpus run at the start) are dropped.
  static constexpr size_t kSlots = 32;
  static constexpr size_t kSlotBytes = 8192;

  void file_notes() {
    for (size_t i = 0; i < reached_count_; ++i) {
      if (kept_.size() < kKept) {
        kept_.push_back(pending_reached_[i]);
      } else {
        kept_[next_++ % kKept] = pending_reached_[i];
      }
    }
    reached_count_ = 0;
    for (size_t i = 0; i < stopped_count_; ++i) stopped_.insert(pending_stopped_[i]);
    stopped_count_ = 0;
  }

  static uint64_t hash(std::string_view bytes) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
  }
  std::string pending_reached_[kSlots];
  size_t reached_count_ = 0;
  uint64_t pending_stopped_[kSlots] = {};
  size_t stopped_count_ = 0;
  uint64_t last_ = 0;
  bool have_last_ = false;
  std::vector<std::string> kept_;
  size_t next_ = 0;
  std::unordered_set<uint64_t> stopped_;
};
Steering g_steering;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The journal of every run would bury the fuzzer's own lines; each run's goes to a file.
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  zr::zredcm::configure_sqlite();
  zr::host::set_module_path(BELU_FUZZ_MODULE_DIR);
  zr::host::set_setting_int("ZRNLS.JOV_SESSION_CEI", 20);
  zr::host::adopt_current_thread("fuzz");
  std::atexit(tell_reach);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t eol = input.find('\n');
  if (eol == std::string_view::npos || eol < 3) return 0;
  const fuzz::belu_run::Run_Options o = fuzz::belu_run::parse_options(input.substr(0, eol));
  // A second run of the input run just before is neither counted nor noted again.
  const bool again = g_steering.again(input);
  Reach uncounted;
  Reach& reach = again ? uncounted : g_reach;
  reach.inputs += 1;

  fuzz::clear_scratch();
  const std::string library = fuzz::scratch() + "/lib";
  if (write_library(input.substr(eol + 1), library)) {
    // Data paths are relative to the folder the run is started in.
    std::error_code ec;
    const fs::path before = fs::current_path(ec);
    fs::current_path(library);
    zr::host::set_library("lib", library);
    const std::string statement =
        "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=" +
        std::to_string(o.workflow) + " OPEMODE=" + std::to_string(o.opemode) +
        " DQMODE=" + std::to_string(o.dqmode) + " MAX_CPU_THREADS=" + std::to_string(o.threads) +
        " MAX_NUM_INSTANCES=" + std::to_string(o.chunk) +
        " OPT_WRITE=" + std::to_string(o.opt_write);
    // The journal is the run's standard output.
    const std::string journal_file = fuzz::scratch() + "/journal";
    const int journal_fd = ::open(journal_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (journal_fd < 0) std::abort();
    std::fflush(stdout);
    const int kept = ::dup(STDOUT_FILENO);
    ::dup2(journal_fd, STDOUT_FILENO);
    ::close(journal_fd);
    std::string procedure;
    zr::host::run_statement(statement, &procedure);
    std::fflush(stdout);
    ::dup2(kept, STDOUT_FILENO);
    ::close(kept);
    fs::current_path(before, ec);
    if (o.dqmode != 0) {
      reach.checked += 1;
    } else {
      reach.runs[0] += 1;
      reach.runs[o.workflow] += 1;
      if (check_run(library, o.workflow, read_file(journal_file))) {
        reach.optimised[0] += 1;
        reach.optimised[o.workflow] += 1;
        if (!again) g_steering.reached(input);
      } else if (!again) {
        g_steering.stopped(input);
      }
    }
  } else {
    reach.not_run += 1;
  }
  fuzz::clear_scratch();
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  using namespace fuzz::belu_run;
  std::string_view base(reinterpret_cast<const char*>(data), size);
  if (const std::string* instead = g_steering.instead_of(base, seed)) base = *instead;
  Library library;
  if (!parse_library(base, &library)) {
    return LLVMFuzzerMutate != nullptr ? LLVMFuzzerMutate(data, size, max_size) : size;
  }
  // A change can leave the input as it was (an option set to its value, a cell whose every
  // new value passed the bounds): another try then, as a run of the same input tests nothing.
  Mutator mutator(&library, seed);
  std::string out;
  for (int tries = 0; tries < 4 && (out.empty() || out == base); ++tries) {
    mutator.mutate();
    mutator.shrink_to(max_size);
    out = format_library(library);
  }
  if (out.size() > max_size) return size;
  std::memcpy(data, out.data(), out.size());
  return out.size();
}

extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data1, size_t size1,
                                            const uint8_t* data2, size_t size2, uint8_t* out,
                                            size_t max_out_size, unsigned int seed) {
  using namespace fuzz::belu_run;
  Library first, second;
  if (!parse_library(std::string_view(reinterpret_cast<const char*>(data1), size1), &first) ||
      !parse_library(std::string_view(reinterpret_cast<const char*>(data2), size2), &second)) {
    return 0;
  }
  Mutator mutator(&first, seed);
  if (!mutator.cross_with(second)) return 0;
  mutator.shrink_to(max_out_size);
  const std::string bytes = format_library(first);
  if (bytes.size() > max_out_size) return 0;
  std::memcpy(out, bytes.data(), bytes.size());
  return bytes.size();
}
