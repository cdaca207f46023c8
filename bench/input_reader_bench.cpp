// The input reader against a raw SQLite loop over the same table file, in one run.
//
// The table has 1,000,000 rows of 8 columns: 4 numbers, 2 dates and 2 texts. The reader reads
// it in 2,048-row blocks and calls a row callback that takes every column through the typed
// getters; the raw loop steps a prepared SELECT and takes every column with sqlite3_column_*.
// The run ends with the throughput ratio (reader / raw SQLite).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zr/host.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "../host/ext/zredcm/csv.h"
#include "base/host_glue.h"
#include "base/thread_context.h"
#include "bench_support.h"
#include "service/io/adapter_params.h"
#include "service/io/column_access.h"
#include "service/io/input_adapter.h"

namespace {

namespace fs = std::filesystem;

// Also the expected result: both benchmarks abort if they count a different number of rows.
constexpr int kRows = 1000000;
// Names the table file, the table in the raw SELECT and the table the adapter is asked for, so all
// three change together.
constexpr const char* kTable = "reader_bench";
// The order matters: it matches the CSV header in write_table, and both readers take columns 0 to
// 5 as numbers and 6 and 7 as text.
const char* const kColumns[] = {"id",        "price",   "demand", "revenue",
                                "start_day", "end_day", "name",   "code"};

// One host thread with a base context and a data path holding the table.
struct Setup {
  ZRHandle* h = nullptr;
  ZRPool* pool = nullptr;
  fs::path folder;

  Setup() {
    // The process id keeps runs going on at the same time out of each other's folders.
    folder = fs::temp_directory_path() / ("input_reader_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    write_table();
    h = zr::host::handle();
    pool = belu_bench::start_engine_thread();
    adapter_init(folder.string().c_str(), 1);
  }
  // Runs after main returns, because setup() holds the object in a static. The adapter and the
  // base context end before their pool is destroyed, and the folder goes last.
  ~Setup() {
    adapter_term();
    base_term();
    h->zrPoolDestroy(pool);
    fs::remove_all(folder);
  }
  std::string file() const { return (folder / (std::string(kTable) + ".qdxdat")).string(); }

  void write_table() {
    const fs::path csv = folder / "reader_bench.csv";
    {
      // The enclosing block closes the stream, so the whole CSV is on disk before import_csv reads
      // it.
      std::ofstream out(csv);
      out << "id:double,price:double,demand:double,revenue:double,start_day:date,end_day:date,"
             "name:char(16),code:char(8)\n";
      char line[200];
      for (int i = 0; i < kRows; ++i) {
        // Stays within 1 to 28, so the same day is valid in both January and February.
        const int day = i % 28 + 1;
        // Row 1234 becomes 1234,23.40,13,154.250,2020-01-03,2020-02-03,product_1234,C34.
        std::snprintf(line, sizeof line,
                      "%d,%.2f,%d,%.3f,2020-01-%02d,2020-02-%02d,product_%d,C%d\n", i,
                      (i % 1000) / 10.0, i % 37, i * 0.125, day, day, i % 5000, i % 100);
        out << line;
      }
    }
    std::string error;
    if (!zr::zredcm::import_csv(csv.string(), file(), &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    fs::remove(csv);
  }
};

// The first caller builds the table and starts the engine thread; later calls reuse them. Both
// benchmarks call it before their loop, so this is not timed and either can run alone.
Setup& setup() {
  static Setup s;
  return s;
}

// The row count proves that a pass was complete, while sum and bytes give the column reads a
// visible result.
struct Totals {
  double sum = 0;
  int64_t bytes = 0;
  int64_t rows = 0;
};

int read_row(void* context, Input_Adapter* a, Command*) {
  auto* t = static_cast<Totals*>(context);
  for (int c = 0; c < 6; ++c) t->sum += io_get_double_default(a, c, 0.0);
  // Room for the 16 characters of the widest text column and the terminator that strlen needs.
  char text[17];
  for (int c = 6; c < 8; ++c) {
    if (io_get_char(a, c, text, nullptr) != nullptr) t->bytes += std::strlen(text);
  }
  t->rows += 1;
  return 0;
}

void BM_ReadRawSqlite(benchmark::State& state) {
  const std::string path = setup().file();
  std::string sql = "SELECT ";
  for (int c = 0; c < 8; ++c) sql += std::string(c ? ", " : "") + kColumns[c];
  sql += std::string(" FROM ") + kTable;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    // NOMUTEX drops SQLite's locking on the connection, which is possible because only this thread
    // uses it. Opening and preparing are timed, as creating the adapter is in the other benchmark.
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    Totals t;
    char text[17];
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < 6; ++c) t.sum += sqlite3_column_double(st, c);
      for (int c = 6; c < 8; ++c) {
        const unsigned char* s = sqlite3_column_text(st, c);
        // Asked for after sqlite3_column_text, so that the length is that of the text form.
        const int n = sqlite3_column_bytes(st, c);
        std::memcpy(text, s, n < 16 ? n : 16);
        t.bytes += n;
      }
      t.rows += 1;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    // A failure in any SQLite call above ends the loop early, so the count stops the run instead
    // of letting a partial read be timed.
    if (t.rows != kRows) std::abort();
    benchmark::DoNotOptimize(t.sum);
    benchmark::DoNotOptimize(t.bytes);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_InputReader(benchmark::State& state) {
  setup();
  Input_Adapter_Params p;
  // Fields not set below are passed as zero.
  std::memset(&p, 0, sizeof p);
  p.db_type = QDX;
  p.table_name = kTable;
  p.num_columns = 8;
  for (int c = 0; c < 8; ++c) p.column_names[c] = kColumns[c];
  p.row_callback = read_row;
  for (auto _ : state) {
    Totals t;
    // Each pass gets fresh totals, and read_row reaches them through this pointer, so it must be
    // set before the adapter is created.
    p.context = &t;
    Input_Adapter* a = input_adapter_create(&p);
    input_adapter_read(a);
    input_adapter_destroy(a);
    if (t.rows != kRows) std::abort();
    benchmark::DoNotOptimize(t.sum);
    benchmark::DoNotOptimize(t.bytes);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_ReadRawSqlite)->Apply(belu_bench::repeated<2>);
BENCHMARK(BM_InputReader)->Apply(belu_bench::repeated<2>);

}  // namespace

int main(int argc, char** argv) {
  belu_bench::Ratio_Reporter reporter;
  // These must be the names of the functions registered above, since BENCHMARK registers each
  // under its function name.
  reporter.add("read 1M rows x 8 columns with typed getters", "BM_InputReader", "BM_ReadRawSqlite",
               "reader / raw SQLite");
  return belu_bench::run_benchmarks(argc, argv, reporter);
}
