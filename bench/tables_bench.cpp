// Table services against raw SQLite on the same file in the same run:
//   read:  block fetch of 2,048-row blocks into a row-wise buffer vs a plain sqlite3_step loop
//          reading the same columns;
//   write: the writer's replace (CREATE, SELECT, bulk adds of 2,048 rows, publish) vs prepared
//          INSERTs in one transaction into a file of its own, synced once and renamed into
//          place, as the services write a new table;
//   append: the same rows added to an existing table of as many rows, by bulk adds vs prepared
//          INSERTs in one transaction with SQLite's own journal and syncs, as the services
//          append.
// The table has 1,000,000 rows of 8 columns: 4 numbers, 2 dates, 2 texts. Writes and appends
// are repeated and compared by their medians. The run ends with the throughput ratios
// (services / raw SQLite).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zr/host.h>
#include <zr/zrts.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 1000000;
constexpr int kBlock = 2048;
constexpr int kColumns = 8;
// Record: 4 numbers, 2 dates (8 bytes each), name char(16), code char(8), then 8 indicators.
constexpr int kOffsets[kColumns] = {0, 8, 16, 24, 32, 40, 48, 64};
constexpr int kWidths[kColumns] = {8, 8, 8, 8, 8, 8, 16, 8};
constexpr int kData = 72;
constexpr int kRecord = kData + 2 * kColumns;
const char* const kColumnList = "id, price, demand, revenue, start_day, end_day, name, code";

struct Setup {
  fs::path folder;
  ZRExtension* ext = nullptr;
  const ZRTS* ts = nullptr;
  ZRTSHandle* env = nullptr;
  ZRTSHandle* write = nullptr;
  ZRTSHandle* read = nullptr;

  Setup() {
    folder = fs::temp_directory_path() / ("tables_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    ZRHandle* h = zr::host::handle();
    ext = h->zrLoadExtension(h, u"zredcm", 6, 0);
    ts = static_cast<const ZRTS*>(h->zrExtensionInterface(ext));
    ZRTSAllocEnv(ts, &env, 0);
    write = connect("SHARE");
    read = connect("SHRREAD");
  }
  ~Setup() {
    ZRTSFreeEnv(env);
    zr::host::handle()->zrExtensionRelease(ext);
    fs::remove_all(folder);
  }
  ZRTSHandle* connect(const char* lock) {
    ZRTSHandle* c = nullptr;
    ZRTSAllocConnect(env, &c, 0);
    std::string text = std::string("(DRIVER=BASE;LOCKTABLE=") + lock +
                       ";CATALOG=y;schema=(name=zrux_data;primarypath='" + folder.string() + "'))";
    std::u16string t = zr::host::utf8_to_utf16(text);
    ZRTSConnectDriver(c, nullptr, t.c_str(), ZRTS_NTS, nullptr, 0, nullptr, 0);
    return c;
  }
  std::string file(const char* table) const {
    return (folder / (std::string(table) + ".qdxdat")).string();
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

ZRStatus exec(ZRTSHandle* s, const std::string& sql) {
  std::u16string t = zr::host::utf8_to_utf16(sql);
  return ZRTSExecDirect(s, t.c_str(), ZRTS_NTS);
}

void bind_block(ZRTS_BIND_ARRAY_STRUCT* b, std::vector<char>& block, int flags) {
  for (int c = 0; c < kColumns; ++c) {
    b[c] = {};
    b[c].column = c + 1;
    b[c].value_type = c >= 6 ? ZRTS_ARRAY_TEXT : ZRTS_ARRAY_DOUBLE;
    b[c].flags = flags;
    b[c].value = block.data() + kOffsets[c];
    b[c].value_size = kWidths[c];
    b[c].indicator = reinterpret_cast<int16_t*>(block.data() + kData + 2 * c);
    b[c].mode = 2;
  }
}

// The values of row i, as the writer and the raw insert both produce them.
struct RowValues {
  double numbers[6];
  char name[16];
  int name_length;
  char code[8];
};

void row_values(int i, RowValues* v) {
  v->numbers[0] = i;
  v->numbers[1] = 10.0 + (i % 97) * 0.25;
  v->numbers[2] = (i % 13) * 1.5;
  v->numbers[3] = v->numbers[1] * v->numbers[2];
  v->numbers[4] = 21919 + i % 365;
  v->numbers[5] = 21919 + i % 365 + 7;
  v->name_length = std::snprintf(v->name, sizeof v->name, "product%d", i % 5000);
  std::memcpy(v->code, "CODE", 4);
}

// The engine's writer on one table: rows in blocks of 2,048, one bulk add per block.
void services_write(const char* table, bool replace) {
  Setup& s = setup();
  ZRTSHandle* st = nullptr;
  ZRTSAllocStmt(s.write, &st, 0);
  if (replace) {
    if (fs::exists(s.file(table))) exec(st, std::string("DROP TABLE ") + table);
    exec(st, std::string("CREATE TABLE ") + table +
                 " {options bufsize=64k} (id int,price double,demand double,revenue double,"
                 "start_day date,end_day date,name char(16),code char(8))");
  }
  std::vector<char> block(static_cast<size_t>(kRecord) * kBlock);
  ZRTS_BIND_ARRAY_STRUCT b[kColumns];
  ZRTSRETURN returns[kColumns];
  bind_block(b, block, 12);
  ZRTSBindArray(st, kColumns, b, returns, 0);
  ZRTSSetStmtAttr(st, ZRTS_ATTR_ROW_STRIDE, kRecord, ZRTS_IS_LENGTH);
  if (exec(st, std::string("SELECT ") + kColumnList + " FROM " + table +
                   " {options LOCKTABLE=SHARE}") != ZRTS_SUCCESS) {
    std::abort();
  }
  int in_block = 0;
  RowValues v;
  for (int i = 0; i < kRows; ++i) {
    char* r = block.data() + static_cast<size_t>(in_block) * kRecord;
    row_values(i, &v);
    std::memcpy(r, v.numbers, sizeof v.numbers);
    std::memcpy(r + 48, v.name, static_cast<size_t>(v.name_length));
    std::memcpy(r + 64, v.code, 4);
    const int16_t ind[kColumns] = {8, 8, 8, 8, 8, 8, static_cast<int16_t>(v.name_length), 4};
    std::memcpy(r + kData, ind, sizeof ind);
    if (++in_block == kBlock || i + 1 == kRows) {
      ZRTSSetStmtAttr(st, ZRTS_ATTR_ROW_ARRAY_SIZE, in_block, ZRTS_IS_INTEGER);
      if (ZRTSBulkOperations(st, ZRTS_BULK_ADD) != ZRTS_SUCCESS) std::abort();
      in_block = 0;
    }
  }
  if (ZRTSFreeStmt(st) != ZRTS_SUCCESS) std::abort();
}

const char* const kRawCreate =
    "CREATE TABLE raw (id DOUBLE, price DOUBLE, demand DOUBLE, revenue DOUBLE, "
    "start_day DATE, end_day DATE, name CHAR(16), code CHAR(8))";
const char* const kRawInsert = "INSERT INTO raw VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

// The texts stay where they are until the row is stepped, so SQLite need not copy them.
void bind_raw_row(sqlite3_stmt* insert, int i) {
  static RowValues v;
  row_values(i, &v);
  for (int c = 0; c < 6; ++c) sqlite3_bind_double(insert, c + 1, v.numbers[c]);
  sqlite3_bind_text(insert, 7, v.name, v.name_length, SQLITE_STATIC);
  sqlite3_bind_text(insert, 8, v.code, 4, SQLITE_STATIC);
}

void raw_write(const std::string& path) {
  belu_bench::raw_sqlite_replace(path, kRawCreate, kRawInsert, kRows, bind_raw_row);
}

void BM_WriteRawSqlite(benchmark::State& state) {
  for (auto _ : state) raw_write(setup().file("raw"));
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_WriteServicesReplace(benchmark::State& state) {
  for (auto _ : state) services_write("bench_write", true);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_AppendRawSqlite(benchmark::State& state) {
  const std::string path = setup().file("raw_append");
  for (auto _ : state) {
    state.PauseTiming();
    raw_write(path);  // a table of its own to add to
    state.ResumeTiming();
    belu_bench::raw_sqlite_append(path, kRawInsert, kRows, bind_raw_row);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_AppendServices(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    services_write("bench_append", true);  // a table of its own to add to
    state.ResumeTiming();
    services_write("bench_append", false);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The table both reads scan: written once by the services.
const std::string& read_table_file() {
  static const std::string path = [] {
    services_write("bench_read", true);
    return setup().file("bench_read");
  }();
  return path;
}

void BM_ReadRawSqlite(benchmark::State& state) {
  const std::string& path = read_table_file();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, (std::string("SELECT ") + kColumnList + " FROM bench_read").c_str(), -1,
                       &st, nullptr);
    double sum = 0;
    int64_t bytes = 0, rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < 6; ++c) sum += sqlite3_column_double(st, c);
      for (int c = 6; c < 8; ++c) {
        benchmark::DoNotOptimize(sqlite3_column_text(st, c));
        bytes += sqlite3_column_bytes(st, c);
      }
      ++rows;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (rows != kRows) std::abort();
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ReadServicesBlockFetch(benchmark::State& state) {
  read_table_file();
  Setup& s = setup();
  std::vector<char> block(static_cast<size_t>(kRecord) * kBlock);
  ZRTS_BIND_ARRAY_STRUCT b[kColumns];
  bind_block(b, block, 13);
  int32_t fetched = 0;
  for (auto _ : state) {
    ZRTSHandle* st = nullptr;
    ZRTSAllocStmt(s.read, &st, 0);
    ZRTSBindArray(st, kColumns, b, nullptr, 0);
    ZRTSSetStmtAttr(st, ZRTS_ATTR_ROW_STRIDE, kRecord, ZRTS_IS_LENGTH);
    ZRTSSetStmtAttr(st, ZRTS_ATTR_ROW_ARRAY_SIZE, kBlock, ZRTS_IS_INTEGER);
    ZRTSSetStmtAttr(st, ZRTS_ATTR_ROWS_FETCHED_PTR, reinterpret_cast<intptr_t>(&fetched),
                    ZRTS_IS_POINTER);
    std::string sql =
        "SELECT a.id, a.price, a.demand, a.revenue, a.start_day, a.end_day, a.name, "
        "a.code FROM bench_read {options LOCKTABLE=SHRREAD} a";
    if (exec(st, sql) != ZRTS_SUCCESS) std::abort();
    int64_t rows = 0;
    double sum = 0;
    while (ZRTSFetch(st) == ZRTS_SUCCESS) {
      rows += fetched;
      double first;
      std::memcpy(&first, block.data(), sizeof first);
      sum += first;
    }
    ZRTSFreeStmt(st);
    if (rows != kRows) std::abort();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_ReadRawSqlite)->Apply(belu_bench::repeated<3>);
BENCHMARK(BM_ReadServicesBlockFetch)->Apply(belu_bench::repeated<3>);
BENCHMARK(BM_WriteRawSqlite)->Apply(belu_bench::repeated<1>);
BENCHMARK(BM_WriteServicesReplace)->Apply(belu_bench::repeated<1>);
BENCHMARK(BM_AppendRawSqlite)->Apply(belu_bench::repeated<1>);
BENCHMARK(BM_AppendServices)->Apply(belu_bench::repeated<1>);

}  // namespace

int main(int argc, char** argv) {
  belu_bench::Ratio_Reporter reporter;
  const char* label = "services / raw SQLite";
  reporter.add("read 1M rows, block fetch", "BM_ReadServicesBlockFetch", "BM_ReadRawSqlite", label);
  reporter.add("write 1M rows, replace with bulk adds", "BM_WriteServicesReplace",
               "BM_WriteRawSqlite", label);
  reporter.add("append 1M rows to a table of 1M rows, bulk adds of 2,048 rows", "BM_AppendServices",
               "BM_AppendRawSqlite", label);
  return belu_bench::run_benchmarks(argc, argv, reporter);
}
