// The output table writer against raw SQLite in the same run: 1,000,000 rows of the 8-column
// bid_price table (3 int and 5 double columns), written
//   - by the writer in replace mode where no table exists yet,
//   - by the writer in replace mode over an existing table (written aside, then moved in),
//   - by prepared INSERTs in one transaction into a file of its own, synced once and renamed
//     into place, as the table services write a new table (the baseline).
// Each is repeated and compared by its median. The run ends with the throughput ratios
// (writer / raw SQLite).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zr/host.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/host_glue.h"
#include "base/thread_context.h"
#include "bench_support.h"
#include "service/io/adapter_params.h"
#include "service/io/output_adapter.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 1000000;

// Row i, the same for the writer and the baseline.
struct Row_Values {
  int ints[3];
  double doubles[5];
};
inline void row_values(int i, Row_Values* v) {
  v->ints[0] = 1000 + i / 7300;
  v->ints[1] = i % 365;
  v->ints[2] = i % 20;
  for (int c = 0; c < 5; ++c) v->doubles[c] = i * 0.25 + c;
}

// One host thread with a base context and a data path, as a writer task has.
struct Engine {
  ZRHandle* h;
  ZRPool* pool;
  fs::path folder;
  Engine() {
    h = zr::host::handle();
    pool = belu_bench::start_engine_thread();
    folder = fs::temp_directory_path() / ("output_writer_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    Guarded_Block block;
    if (!block.run([&] { adapter_init(folder.c_str(), 1); })) std::abort();
  }
  ~Engine() { fs::remove_all(folder); }
};
Engine& engine() {
  static Engine e;
  return e;
}

void writer_write() {
  Guarded_Block block;
  const bool ok = block.run([] {
    Output_Adapter_Params params = output_template_bid_price;
    Output_Adapter* a = output_adapter_create(&params, nullptr);
    Row_Values v;
    for (int i = 0; i < kRows; ++i) {
      row_values(i, &v);
      for (int c = 0; c < 3; ++c) io_set_int(a, c, v.ints[c]);
      for (int c = 0; c < 5; ++c) io_set_double(a, 3 + c, v.doubles[c]);
      output_adapter_add_row(a);
    }
    output_adapter_close(a);
    output_adapter_destroy(a);
  });
  if (!ok) std::abort();
}

void raw_write(const std::string& path) {
  belu_bench::raw_sqlite_replace(
      path,
      "CREATE TABLE raw (optimization_instance_id DOUBLE, service_period DOUBLE, "
      "resource_id DOUBLE, bid_Price DOUBLE, authorized_capacity DOUBLE, "
      "bid_price_delta DOUBLE, ceiling DOUBLE, capacity_shift DOUBLE)",
      "INSERT INTO raw VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)", kRows,
      [](sqlite3_stmt* insert, int i) {
        Row_Values v;
        row_values(i, &v);
        for (int c = 0; c < 3; ++c) sqlite3_bind_double(insert, c + 1, v.ints[c]);
        for (int c = 0; c < 5; ++c) sqlite3_bind_double(insert, 4 + c, v.doubles[c]);
      });
}

void BM_RawSqliteInserts(benchmark::State& state) {
  const std::string path = (engine().folder / "raw.sqlite").string();
  for (auto _ : state) raw_write(path);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_WriterReplaceNewTable(benchmark::State& state) {
  const fs::path table = engine().folder / "bid_price.qdxdat";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(table);
    state.ResumeTiming();
    writer_write();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_WriterReplaceExistingTable(benchmark::State& state) {
  writer_write();
  for (auto _ : state) writer_write();
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_RawSqliteInserts)->Apply(belu_bench::repeated<1>);
BENCHMARK(BM_WriterReplaceNewTable)->Apply(belu_bench::repeated<1>);
BENCHMARK(BM_WriterReplaceExistingTable)->Apply(belu_bench::repeated<1>);

}  // namespace

int main(int argc, char** argv) {
  engine();
  belu_bench::Ratio_Reporter reporter;
  reporter.add("write 1M rows x 8 columns, replace (no table yet)", "BM_WriterReplaceNewTable",
               "BM_RawSqliteInserts", "writer / raw SQLite");
  reporter.add("write 1M rows x 8 columns, replace an existing table",
               "BM_WriterReplaceExistingTable", "BM_RawSqliteInserts", "writer / raw SQLite");
  return belu_bench::run_benchmarks(argc, argv, reporter);
}
