// What the engine's benchmarks share: the console table of a run followed by the ratios of
// chosen runs against their baselines measured in the same run, an engine thread to run on,
// and raw SQLite writers with the durability of the table services.
#ifndef BELU_BENCH_BENCH_SUPPORT_H
#define BELU_BENCH_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zr/host.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../host/ext/zredcm/csv.h"
#include "base/host_glue.h"
#include "base/thread_context.h"

namespace belu_bench {

class Ratio_Reporter : public benchmark::ConsoleReporter {
 public:
  // Prints "<what>: <label> throughput = baseline time / our time" after the table.
  // Runs are named by their benchmark name up to the first '/'.
  void add(std::string what, std::string ours, std::string baseline, std::string label) {
    ratios_.push_back({std::move(what), std::move(ours), std::move(baseline), std::move(label)});
  }
  // Called after the table with every run's real time (the median of repeated runs), by its
  // full name without "/repeats:N".
  void on_finish(std::function<void(const std::map<std::string, double>&)> fn) {
    finish_ = std::move(fn);
  }

  // A benchmark with repetitions is represented by its median; one without, by its run.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      // Full names leave out "/repeats:N", so that a run is found by its arguments alone.
      std::string name = run.run_name.str();
      if (const size_t at = name.find("/repeats:"); at != std::string::npos) {
        const size_t next = name.find('/', at + 1);
        name.erase(at, next == std::string::npos ? std::string::npos : next - at);
      }
      const std::string base = name.substr(0, name.find('/'));
      if (!median && medians_.count(base) != 0) continue;
      if (median) medians_.insert(base);
      full_times_[name] = run.GetAdjustedRealTime();
      times_[base] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const Ratio& r : ratios_) {
      const auto ours = times_.find(r.ours);
      const auto base = times_.find(r.baseline);
      if (ours == times_.end() || base == times_.end() || ours->second <= 0) continue;
      std::printf("%s: %s throughput = %.3f\n", r.what.c_str(), r.label.c_str(),
                  base->second / ours->second);
    }
    if (finish_) finish_(full_times_);
  }

 private:
  struct Ratio {
    std::string what, ours, baseline, label;
  };
  std::vector<Ratio> ratios_;
  std::map<std::string, double> times_;
  std::map<std::string, double> full_times_;
  std::set<std::string> medians_;
  std::function<void(const std::map<std::string, double>&)> finish_;
};

// The calling thread as an engine thread: bound to the host, with a base context on a pool of
// its own, as a command's thread has it.
inline ZRPool* start_engine_thread() {
  ZRHandle* h = zr::host::handle();
  base_bind_host(h);
  zr::host::adopt_current_thread("main");
  base_init_io();
  unsigned char attributes[24] = {};
  ZRPool* pool = h->zrPoolCreate(h, attributes, nullptr, "bench pool");
  base_init(pool, nullptr, 29, nullptr);
  return pool;
}

// Raw SQLite writes of rows with the durability the table services give them, as baselines.
// A new or replaced table is written into a file of its own with the journal in memory and no
// syncs, then synced once and renamed into place, the folder synced after; an append goes into
// the existing file with SQLite's own settings (rollback journal on disk, full syncs), as the
// services open it, in one transaction. Connections are opened without SQLite's own mutex, as
// the services open theirs. bind(statement, row) binds one row's values.
inline void raw_sqlite_exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
    std::abort();
  }
}

template <typename Bind>
void raw_sqlite_insert_rows(sqlite3* db, const std::string& insert, int rows, Bind&& bind) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, insert.c_str(), -1, &statement, nullptr) != SQLITE_OK) std::abort();
  raw_sqlite_exec(db, "BEGIN IMMEDIATE");
  for (int i = 0; i < rows; ++i) {
    bind(statement, i);
    if (sqlite3_step(statement) != SQLITE_DONE) std::abort();
    sqlite3_reset(statement);
  }
  raw_sqlite_exec(db, "COMMIT");
  sqlite3_finalize(statement);
}

inline void raw_sqlite_sync(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0 || ::fsync(fd) != 0) std::abort();
  ::close(fd);
}

template <typename Bind>
void raw_sqlite_replace(const std::string& path, const std::string& create,
                        const std::string& insert, int rows, Bind&& bind) {
  const std::string temp = path + ".new";
  std::filesystem::remove(temp);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(temp.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    std::abort();
  }
  raw_sqlite_exec(db, "PRAGMA journal_mode=MEMORY");
  raw_sqlite_exec(db, "PRAGMA synchronous=OFF");
  raw_sqlite_exec(db, create.c_str());
  raw_sqlite_insert_rows(db, insert, rows, bind);
  sqlite3_close(db);
  raw_sqlite_sync(temp, O_RDONLY);
  if (std::rename(temp.c_str(), path.c_str()) != 0) std::abort();
  raw_sqlite_sync(std::filesystem::path(path).parent_path().string(), O_RDONLY | O_DIRECTORY);
}

template <typename Bind>
void raw_sqlite_append(const std::string& path, const std::string& insert, int rows, Bind&& bind) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    std::abort();
  }
  raw_sqlite_insert_rows(db, insert, rows, bind);
  sqlite3_close(db);
}

// One table of a library that a benchmark writes: its name and typed columns.
struct Table_Layout {
  const char* name;
  std::vector<std::pair<std::string, std::string>> columns;  // name, type
};

// Writes a table file: the host's import makes the table from its typed header, the rows go in
// through SQLite in one transaction.
class Table_Writer {
 public:
  Table_Writer(const std::filesystem::path& folder, const Table_Layout& layout) {
    const std::filesystem::path csv = folder / (std::string(layout.name) + ".csv");
    {
      std::ofstream out(csv);
      for (size_t c = 0; c < layout.columns.size(); ++c) {
        out << (c ? "," : "") << layout.columns[c].first << ":" << layout.columns[c].second;
      }
      out << "\n";
    }
    file_ = (folder / (std::string(layout.name) + ".qdxdat")).string();
    std::string error;
    if (!zr::zredcm::import_csv(csv.string(), file_, &error)) fail(error);
    std::filesystem::remove(csv);
    if (sqlite3_open(file_.c_str(), &db_) != SQLITE_OK) fail("open " + file_);
    sqlite3_exec(db_, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    std::string sql = std::string("INSERT INTO \"") + layout.name + "\" VALUES (";
    for (size_t c = 0; c < layout.columns.size(); ++c) sql += c ? ",?" : "?";
    sql += ")";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &insert_, nullptr) != SQLITE_OK) fail(sql);
  }
  ~Table_Writer() {
    sqlite3_finalize(insert_);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }
  void row(std::initializer_list<double> values, const char* text = nullptr) {
    int c = 1;
    for (double v : values) sqlite3_bind_double(insert_, c++, v);
    if (text != nullptr) sqlite3_bind_text(insert_, c, text, -1, SQLITE_STATIC);
    if (sqlite3_step(insert_) != SQLITE_DONE) fail("insert into " + file_);
    sqlite3_reset(insert_);
  }
  // A row whose last columns are texts.
  void row_texts(std::initializer_list<double> values, std::initializer_list<const char*> texts) {
    int c = 1;
    for (double v : values) sqlite3_bind_double(insert_, c++, v);
    for (const char* text : texts) sqlite3_bind_text(insert_, c++, text, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert_) != SQLITE_DONE) fail("insert into " + file_);
    sqlite3_reset(insert_);
  }

 private:
  static void fail(const std::string& what) {
    std::fprintf(stderr, "cannot write the library: %s\n", what.c_str());
    std::abort();
  }
  std::string file_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

inline std::vector<std::pair<std::string, std::string>> doubles(
    std::initializer_list<const char*> names) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const char* n : names) out.push_back({n, "double"});
  return out;
}

// A benchmark whose run takes about a second or more: millisecond units, the given
// iterations per run, nine runs compared by their median.
template <int Iterations>
void repeated(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Iterations(Iterations)->Repetitions(9);
}

// Repetitions of all benchmarks run in a random interleaved order unless the command line says
// otherwise, so that a change in the machine's load falls on subject and baseline alike.
inline int run_benchmarks(int argc, char** argv, Ratio_Reporter& reporter) {
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  bool given = false;
  for (char* arg : args) given = given || std::string(arg).starts_with("--benchmark_enable_random");
  if (!given) args.insert(args.begin() + 1, interleave);
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace belu_bench

#endif
