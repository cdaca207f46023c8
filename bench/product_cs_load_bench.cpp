// The load of a mid-size hotel's library against a raw SQLite scan of the same table files, in
// one run.
//
// The library: 5 resources, 5 products and 3 segments (15 pairs, 12 priceable with 5 price
// points, 3 not priceable), 365 nights, 7 stay lengths and 6 booking windows; demand for every
// window that has not passed (about 0.86 million rows), the price grid, overrides, decision
// controls, cancellation and refund rows, revenue adjustments for every night and length, stays
// on the books and remaining-demand overrides. The load is the chunk's load graph up to the
// remaining-demand overrides (every table read, checked and put into the pairs); the baseline
// steps a SELECT of the same columns over every table file the load reads and takes every
// value. The run ends with the throughput ratio and, beside the size of the table files, the
// peak resident memory of the load.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zr/host.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/command.h"
#include "base/host_glue.h"
#include "base/thread_context.h"
#include "bench_support.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/load_tasks.h"
#include "model/product_cs_loading.h"
#include "model/sold_information.h"
#include "one_instance_run.h"
#include "service/io/adapter_params.h"
#include "service/runtime/chunk.h"
#include "service/runtime/main_instance.h"
#include "service/runtime/task_manager.h"

namespace {

namespace fs = std::filesystem;
using belu_bench::doubles;
using belu_bench::Table_Layout;
using belu_bench::Table_Writer;

// Nights are numbered from 1 to this count, which load_library also uses as the end of the
// optimization horizon. write_parameters spells the same end out as the text '365', so a change
// here has to be made there too.
constexpr int kNights = 365;
constexpr int kLengths[] = {1, 2, 3, 4, 5, 6, 7};
// Each window ends where the next one starts: 7 pairs with 14, and the last start, 120, pairs with
// kWindowEnd. The list therefore has to stay ascending. The one-based position in it is the
// booking_window_id written to the tables.
constexpr int kWindowStarts[] = {0, 7, 14, 30, 60, 120};
constexpr int kWindowEnd = 400;
constexpr int kProducts = 5;
constexpr int kSegments = 3;
constexpr int kPricePoints = 5;

// Demand rows the library holds; the load must put every one into its pair.
int64_t g_demand_rows = 0;

// Products 1 to 4 get price ids 1 to 5, while product 5 gets the single price id -1.
bool priceable(int product) {
  return product <= 4;
}

// The table files are created from this list, Setup adds up file sizes by its names, and
// scan_tables builds its SELECTs from it. The rows in write_library are positional, so a column
// moved here must move in the matching row call as well. Some tables put customer_segment_id
// before product_id and others the reverse.
const std::vector<Table_Layout>& layouts() {
  static const std::vector<Table_Layout> s = {
      {"instance_map",
       doubles({"optimization_instance_id", "forecast_instance_id", "service_start"})},
      {"instance_parameter",
       {{"instance_id", "double"},
        {"instance_type", "double"},
        {"parameter_name", "char(32)"},
        {"parameter_value", "char(32)"}}},
      {"service_length_config", doubles({"service_length_config_id", "service_length"})},
      {"booking_window_config", doubles({"booking_window_config_id", "booking_window_id",
                                         "booking_window_start", "booking_window_end"})},
      {"customer_segment_product_attr",
       doubles({"forecast_instance_id", "product_id", "customer_segment_id", "priceable"})},
      {"product_definition", doubles({"optimization_instance_id", "product_id", "resource_id",
                                      "quantity", "revenue_pct"})},
      {"resource_capacity", doubles({"optimization_instance_id", "resource_id", "service_period",
                                     "effective_capacity"})},
      {"sold_information",
       doubles({"forecast_instance_id", "product_id", "customer_segment_id", "service_start",
                "service_length", "sold", "revenue", "cancel_rate", "noshow_rate"})},
      {"demand_forecast",
       doubles({"optimization_instance_id", "customer_segment_id", "product_id", "service_start",
                "service_length", "booking_window_id", "price_id", "demand", "demand_std"})},
      {"decision_control_config",
       {{"optimization_instance_id", "double"},
        {"customer_segment_id", "double"},
        {"product_id", "double"},
        {"control_group_id", "double"},
        {"control_type", "char(8)"}}},
      {"price_override", doubles({"optimization_instance_id", "customer_segment_id", "product_id",
                                  "service_start", "service_length", "price_id"})},
      {"price_grid_forecast",
       doubles({"optimization_instance_id", "customer_segment_id", "product_id", "service_start",
                "service_length", "price_id", "price"})},
      {"cancel_noshow_forecast",
       doubles({"optimization_instance_id", "product_id", "customer_segment_id", "service_start",
                "service_length", "cancel_rate", "noshow_rate", "booking_window_id"})},
      {"cancel_noshow_refund_config",
       doubles({"optimization_instance_id", "product_id", "customer_segment_id", "service_start",
                "service_length", "cancel_refund_pct", "noshow_refund_pct", "booking_window_id"})},
      {"revenue_adjustment",
       doubles({"optimization_instance_id", "product_id", "customer_segment_id", "service_start",
                "service_length", "price_id", "avg_revenue_adjustment",
                "revenue_adjustment_type"})},
      {"customer_segment_rank_config",
       doubles({"optimization_instance_id", "customer_segment_id", "resource_id", "rank"})},
      {"remaining_demand_override",
       doubles({"forecast_instance_id", "product_id", "customer_segment_id", "service_start",
                "service_length", "scale"})},
  };
  return s;
}

// The returned reference points into the static list, so it stays valid after the call. A name
// that is not listed ends the process, so a misspelled table stops the run while the library is
// being written.
const Table_Layout& layout(const char* name) {
  for (const Table_Layout& s : layouts()) {
    if (std::strcmp(s.name, name) == 0) return s;
  }
  std::abort();
}

// The instance's parameters: texts in the last two columns.
void write_parameters(const fs::path& folder) {
  { Table_Writer created(folder, layout("instance_parameter")); }
  // The writer above lived only inside its own braces, so it is gone before SQLite opens the same
  // file here. The rows go in as SQL because this table has two text columns, while the row calls
  // in write_library pass at most one text beside the numbers.
  const std::string file = (folder / "instance_parameter.qdxdat").string();
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db,
               "INSERT INTO instance_parameter VALUES (10, 1, 'SERVICE_LENGTH', '1');"
               "INSERT INTO instance_parameter VALUES (10, 1, 'BOOKING_HORIZON', '1');"
               "INSERT INTO instance_parameter VALUES (1, 2, 'opt_start_period', '1');"
               "INSERT INTO instance_parameter VALUES (1, 2, 'opt_end_period', '365');",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Run this once per process: g_demand_rows is added to and not reset, and load_library compares it
// with the records of a single load. The ids follow the instance_map row: tables keyed by
// optimization_instance_id carry 1, and those keyed by forecast_instance_id carry 10.
void write_library(const fs::path& folder) {
  fs::create_directories(folder);
  const int windows = static_cast<int>(std::size(kWindowStarts));
  const auto window_end = [&](int w) {
    return w + 1 < windows ? kWindowStarts[w + 1] : kWindowEnd;
  };
  {
    Table_Writer t(folder, layout("instance_map"));
    t.row({1, 10, -1});
  }
  write_parameters(folder);
  {
    Table_Writer t(folder, layout("service_length_config"));
    for (int length : kLengths) t.row({1, double(length)});
  }
  {
    Table_Writer t(folder, layout("booking_window_config"));
    for (int w = 0; w < windows; ++w)
      t.row({1, double(w + 1), double(kWindowStarts[w]), double(window_end(w))});
  }
  {
    Table_Writer attrs(folder, layout("customer_segment_product_attr"));
    Table_Writer products(folder, layout("product_definition"));
    Table_Writer controls(folder, layout("decision_control_config"));
    Table_Writer ranks(folder, layout("customer_segment_rank_config"));
    for (int p = 1; p <= kProducts; ++p) {
      // Product p uses resource p, which is why kProducts also serves as the number of resources
      // in the capacity table.
      products.row({1, double(p), double(p), 1, 100});
      for (int c = 1; c <= kSegments; ++c) {
        attrs.row({10, double(p), double(c), priceable(p) ? 1.0 : 0.0});
        ranks.row({1, double(c), double(p), double(c)});
        // The control group takes the product's number, so one group holds the three segments of
        // one product. Segment 1 alone gets "AY", and it is also the only segment given price
        // overrides below. The product that is not priceable gets no control row.
        if (priceable(p)) controls.row({1, double(c), double(p), double(p)}, c == 1 ? "AY" : "LY");
      }
    }
  }
  {
    Table_Writer t(folder, layout("resource_capacity"));
    for (int r = 1; r <= kProducts; ++r) {
      for (int s = 1; s <= kNights; ++s) t.row({1, double(r), double(s), 40});
    }
  }
  // These writers stay open side by side because the nested loops below feed them in turn. They
  // end when the function returns, before Setup reads the file sizes.
  Table_Writer demand(folder, layout("demand_forecast"));
  Table_Writer prices(folder, layout("price_grid_forecast"));
  Table_Writer overrides(folder, layout("price_override"));
  Table_Writer noshow(folder, layout("cancel_noshow_forecast"));
  Table_Writer refunds(folder, layout("cancel_noshow_refund_config"));
  Table_Writer sold(folder, layout("sold_information"));
  Table_Writer demand_overrides(folder, layout("remaining_demand_override"));
  Table_Writer adjustments(folder, layout("revenue_adjustment"));
  // The demand count follows from these loops. The six windows admit 365, 358, 351, 335, 305 and
  // 245 nights, 1,959 in all; times 7 lengths and 63 price ids over the pairs (12 x 5 + 3 x 1),
  // that makes 863,919 rows.
  for (int p = 1; p <= kProducts; ++p) {
    for (int c = 1; c <= kSegments; ++c) {
      const int first_price = priceable(p) ? 1 : -1;
      const int last_price = priceable(p) ? kPricePoints : -1;
      // One row serves the whole pair: -1 takes the place of a particular night, length and price
      // point.
      adjustments.row({1, double(p), double(c), -1, -1, -1, 2, 2});
      for (int s = 1; s <= kNights; ++s) {
        sold.row({10, double(p), double(c), double(s), 2, 1, 180, 0.05, 0.02});
        if (s <= 30) demand_overrides.row({10, double(p), double(c), double(s), 1, 0.9});
        for (int length : kLengths) {
          // A pair that is not priceable runs once, with price -1: the step of 2 leads to 1, which
          // is past the end. A priceable pair runs through 1, 2, 3, 4 and 5.
          for (int price = first_price; price <= last_price; price += price == -1 ? 2 : 1) {
            // Product 2 with length 3 at price point 4 costs 80 + 40 + 2 + 3 = 125. Price id -1
            // takes 10 off instead, so product 5 with length 1 still has a positive price, 76.
            prices.row({1, double(c), double(p), double(s), double(length), double(price),
                        80.0 + 10 * price + p + length});
            // Anchors name their whole grid for the first month.
            if (c == 1 && priceable(p) && s <= 30 && length == 1) {
              overrides.row({1, double(c), double(p), double(s), double(length), double(price)});
            }
          }
          for (int w = 0; w < windows; ++w) {
            // This row is written ahead of the window check below, so cancellation rates exist for
            // all six windows of a night, including those without demand.
            noshow.row(
                {1, double(p), double(c), double(s), double(length), 0.1, 0.05, double(w + 1)});
            if (s <= 30) {
              refunds.row(
                  {1, double(p), double(c), double(s), double(length), 50, 20, double(w + 1)});
            }
            // Today is period 1: a window that lies wholly before it has no demand.
            if (s - 1 < kWindowStarts[w]) continue;
            for (int price = first_price; price <= last_price; price += price == -1 ? 2 : 1) {
              // Night 10 at price 2 in the second window (w = 1) gives 0.5 + 3 + 0.5 + 1 = 5, with
              // a deviation of 1.25. The 0.5 keeps demand above zero at price -1, where the
              // smallest value is 0.25.
              const double d = 0.5 + (s % 7) + price * 0.25 + w;
              demand.row({1, double(c), double(p), double(s), double(length), double(w + 1),
                          double(price), d, d / 4});
              g_demand_rows += 1;
            }
          }
        }
      }
    }
  }
}

// Owns what both benchmarks share: the table files, and the engine thread's pool that outlives the
// pools of the single loads. The files are written and measured first, then the engine is started.
struct Setup {
  ZRHandle* h = nullptr;
  ZRPool* pool = nullptr;
  fs::path folder;
  // Rows of all tables together, as counted by a scan. 0 means not counted yet, and BM_LoadLibrary
  // then does the count itself.
  int64_t rows = 0;
  double file_mb = 0;

  Setup() {
    folder = fs::temp_directory_path() / ("product_cs_load_bench_" + std::to_string(::getpid()));
    // The folder name is unique only among running processes, so files left under a reused process
    // id are cleared before the tables are written.
    fs::remove_all(folder);
    write_library(folder);
    for (const Table_Layout& s : layouts()) {
      const fs::path file = folder / (std::string(s.name) + ".qdxdat");
      file_mb += static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);
    }
    h = zr::host::handle();
    pool = belu_bench::start_engine_thread();
    // The thread's data-access state outlives every load's pool: made here, in the thread's own.
    adapter_init(folder.string().c_str(), 1);
    adapter_term();
  }
  ~Setup() {
    // The base layer is ended while the thread's pool still exists, and the pool is destroyed
    // after it. If KEEP is set in the environment, to whatever value, the table files stay on
    // disk.
    base_term();
    h->zrPoolDestroy(pool);
    if (!std::getenv("KEEP")) fs::remove_all(folder);
  }
};

// The library is built at the first call. main makes that call before it runs the benchmarks, so
// the writing is not timed.
Setup& setup() {
  static Setup s;
  return s;
}

// The raw scan: every column of every table the load reads, each value taken once.
int64_t scan_tables(const fs::path& folder, double* sum) {
  int64_t rows = 0;
  for (const Table_Layout& s : layouts()) {
    const std::string file = (folder / (std::string(s.name) + ".qdxdat")).string();
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    // For service_length_config the text becomes "SELECT service_length_config_id, service_length
    // FROM service_length_config". Opening the file and preparing the statement happen inside the
    // scan, so they count towards the baseline's time.
    std::string sql = "SELECT ";
    for (size_t c = 0; c < s.columns.size(); ++c) {
      sql += (c ? ", " : "") + s.columns[c].first;
    }
    sql += std::string(" FROM ") + s.name;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    const int n = static_cast<int>(s.columns.size());
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < n; ++c) {
        // A text column adds its byte length, so it is read like the numeric ones. The total mixes
        // unrelated values and means nothing in itself; it gives the reads a result that
        // BM_RawSqliteScan keeps alive. It is added to *sum, which the caller has to set first.
        if (s.columns[c].second == "double") {
          *sum += sqlite3_column_double(st, c);
        } else {
          *sum += sqlite3_column_bytes(st, c);
        }
      }
      rows += 1;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  return rows;
}

// One chunk of one instance: the forecast-instance tables, then the load graph, in a pool of
// its own that goes with everything loaded. Returns whether the instance loaded without an
// error and with every demand row.
bool load_library(const fs::path& folder) {
  ZRHandle* h = setup().h;
  Base_Thread_Local* ctx = base_get_thread_local();
  // The thread context points at the chunk's pool during the load. It has to get its own pool back
  // before the chunk's pool is destroyed, or it would be left with a dead pointer.
  ZRPool* saved = ctx->pool;
  unsigned char attributes[24] = {};
  ZRPool* chunk_pool = h->zrPoolCreate(h, attributes, nullptr, "belu_chunk_pool");
  ctx->pool = chunk_pool;

  Command cmd;
  std::memset(&cmd, 0, sizeof cmd);
  // This has to agree with write_library, which treats period 1 as today when it leaves out the
  // demand of passed windows.
  cmd.current_period = 1;
  cmd.opt_start_period = 1;
  cmd.opt_end_period = kNights;
  Meta_Instance entry{};
  std::vector<Multi_Instance*> groups =
      belu_bench::start_one_instance_run(&cmd, &entry, folder.string());
  // The last field lists the earlier steps a step depends on, each as 10000 plus its number: step
  // 5 names steps 3 and 4, and step 9 names 6 and 3. If a step is renumbered, the lists that name
  // it have to follow.
  const belu_bench::Load_Step steps[] = {
      {1, belu_instances_opt_load_instance_info, "belu_instances_opt_load_instance_info", nullptr},
      {2, belu_instances_opt_load_product_sold, "belu_instances_opt_load_product_sold", "10001"},
      {3, belu_instances_opt_load_product_resource_info,
       "belu_instances_opt_load_product_resource_info", "10002"},
      {4, belu_instance_initialize_prod_cs, "belu_instance_initialize_prod_cs", "10002"},
      {5, belu_instance_initialize_res_cs, "belu_instance_initialize_res_cs", "10003,10004"},
      {6, belu_instances_opt_load_product_cs_info, "belu_instances_opt_load_product_cs_info",
       "10004"},
      {7, belu_instance_initialize_idx, "belu_instance_initialize_idx", "10004,10005"},
      {8, belu_instances_opt_load_res_cs_info, "belu_instances_opt_load_res_cs_info", "10005"},
      {9, belu_load_demand_overrides, "belu_load_demand_overrides", "10006,10003"},
  };
  belu_bench::run_load_steps(&cmd, chunk_pool, groups, steps, std::size(steps));
  // The result is taken here, before the teardown and the end of the pool remove the instance. The
  // status alone would not show demand rows that went missing without an error, so the count is
  // compared as well.
  const auto* in = static_cast<Belu_Instance**>(groups[0]->instances.data)[0];
  const bool loaded = in->status == 0 && belu_bench::demand_records(in) == g_demand_rows;

  belu_main_instance_teardown(&cmd);
  // The data path's maps live in the chunk's pool.
  adapter_term();
  // cmd lives in this function's stack frame, so the thread context must not keep its address
  // after the return.
  ctx->command = nullptr;
  ctx->pool = saved;
  h->zrPoolDestroy(chunk_pool);
  return loaded;
}

// The peak resident memory (VmHWM) in MB; reset_peak_memory starts a new peak where the system
// allows it.
double peak_resident_mb() {
  // The kernel gives the figure in kB, so a line with 524288 yields 512 MB. The offset 6 skips
  // "VmHWM:", and strtod passes over the blanks and stops at the unit. Where the file or the line
  // does not exist, the result is -1.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return -1;
}

bool reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  // The text sits in the stream's buffer until the flush, so a refused write shows in the stream's
  // state only after it. A file that could not be opened gives false too.
  clear.flush();
  return static_cast<bool>(clear);
}

// Stays -1 if BM_LoadLibrary does not run. Each repetition overwrites it, so the printed peak is
// that of the last one.
double g_load_peak_mb = -1;
bool g_peak_reset = false;

void BM_RawSqliteScan(benchmark::State& state) {
  const fs::path folder = setup().folder;
  int64_t rows = 0;
  for (auto _ : state) {
    double sum = 0;
    rows = scan_tables(folder, &sum);
    benchmark::DoNotOptimize(sum);
  }
  // Kept for BM_LoadLibrary, so that both benchmarks divide the same number of rows by their time.
  setup().rows = rows;
  state.counters["rows"] = static_cast<double>(rows);
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_LoadLibrary(benchmark::State& state) {
  const fs::path folder = setup().folder;
  // This happens when the scan benchmark was filtered out of the run. The count is taken outside
  // the timed loop and before the peak is reset.
  if (setup().rows == 0) {
    double sum = 0;
    setup().rows = scan_tables(folder, &sum);
  }
  g_peak_reset = reset_peak_memory();
  for (auto _ : state) {
    if (!load_library(folder)) {
      // SkipWithError only marks the run as failed; the loop has to be left explicitly.
      state.SkipWithError("the instance failed to load, or lost demand rows");
      break;
    }
  }
  g_load_peak_mb = peak_resident_mb();
  state.counters["rows"] = static_cast<double>(setup().rows);
  state.SetItemsProcessed(state.iterations() * setup().rows);
}

// The machine may be busy with other work: each side runs five times, and their medians and
// their fastest runs are set against each other.
double fastest(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

// With one iteration, each repetition is one whole scan. Only the aggregates are reported, among
// them the "_median" and "_min" entries that main looks up.
BENCHMARK(BM_RawSqliteScan)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LoadLibrary)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  setup();
  belu_bench::Ratio_Reporter reporter;
  reporter.on_finish([](const std::map<std::string, double>& times) {
    // A reported name carries the run's settings between the benchmark's name and the statistic,
    // so the lookup matches the two ends. The size check comes first because the subtraction would
    // wrap around on a shorter name. A benchmark that did not run gives -1, and the comparison is
    // then left out.
    const auto statistic = [&](const char* name, const std::string& which) {
      for (const auto& [run, time] : times) {
        if (run.rfind(name, 0) == 0 && run.size() > which.size() &&
            run.compare(run.size() - which.size(), which.size(), which) == 0)
          return time;
      }
      return -1.0;
    };
    for (const char* which : {"_median", "_min"}) {
      const double load = statistic("BM_LoadLibrary/", which);
      const double scan = statistic("BM_RawSqliteScan/", which);
      if (load <= 0 || scan <= 0) continue;
      // Both sides process the same rows, so the throughput ratio is the time ratio turned over: a
      // load of 3,000 ms against a scan of 1,000 ms prints 0.333 and 3.00. The + 1 drops the
      // underscore from the printed statistic.
      std::printf(
          "load a mid-size hotel's library (rows read, checked and put into the pairs), %s of 5 "
          "runs: load / raw SQLite scan throughput = %.3f; load time / raw scan time = %.2f "
          "(goal: at most 4)\n",
          which + 1, scan / load, load / scan);
    }
    std::printf("rows: %lld; table files: %.1f MB; peak resident memory of the load: %.1f MB%s\n",
                static_cast<long long>(setup().rows), setup().file_mb, g_load_peak_mb,
                g_peak_reset ? "" : " (process peak: the system kept the earlier peak)");
  });
  return belu_bench::run_benchmarks(argc, argv, reporter);
}
