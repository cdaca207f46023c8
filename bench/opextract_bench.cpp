// The demand of OPEMODE=1 against plain hash look-ups, in one run: the forecast extraction of
// one forecast instance and get_demand_fcst for its instance, set against as many look-ups in
// an engine hash map with text keys built beforehand as the two make.
//
// The library: 10 priceable pairs (one room type each), 365 nights, 7 lengths of stay, 6
// booking windows; 1,001 booking curves of 365 days (143 room types x 7 lengths of stay), each
// day in one of the 6 windows; base occupancy for every pair and night, a reference price for
// every pair, night, length and window, no-show rates by weekday and betas by window.
//
// Measured: the whole extraction (its table reads included), the reads alone (the rest is the
// conversion, the output map and the curve passes), and get_demand_fcst (the pairs' cells made
// beforehand, as after its first run). The baseline makes the look-ups that get_demand_fcst and
// the extraction's own work make: per pair 4, per pair and night 5 (no-show key and row), per
// pair, night and length 6 (demand, curve key and curve) and 6 per window (beta key and row,
// reference price); one put per output item and one per expanded curve day.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zr/host.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/command.h"
#include "base/hash_map.h"
#include "base/host_glue.h"
#include "base/memory.h"
#include "base/thread_context.h"
#include "bench_support.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/forecast_instance.h"
#include "model/load_tasks.h"
#include "model/opextract_run.h"
#include "model/opextract_tables.h"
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

constexpr int kForecast = 10;
constexpr int kFirstNight = 19000;
constexpr int kNights = 365;
constexpr int kLengths = 7;
constexpr int kPairs = 10;
constexpr int kRoomTypes = 143;  // x 7 lengths: 1,001 curves
constexpr int kCurveDays = 365;
constexpr int kWindowStarts[] = {0, 7, 14, 30, 60, 120};
constexpr int kWindows = 6;

int window_of_day(int dta) {
  int w = 1;
  for (int k = 0; k < kWindows; ++k) {
    if (dta >= kWindowStarts[k]) w = k + 1;
  }
  return w;
}

Table_Layout texts(const char* name, std::initializer_list<const char*> numbers,
                   std::initializer_list<std::pair<const char*, const char*>> text_columns) {
  Table_Layout t{name, doubles(numbers)};
  for (const auto& [n, type] : text_columns) t.columns.push_back({n, type});
  return t;
}

void write_library(const fs::path& folder) {
  fs::create_directories(folder);
  {
    Table_Writer t(folder, {"instance_map", doubles({"optimization_instance_id",
                                                     "forecast_instance_id", "service_start"})});
    t.row({1, kForecast, -1});
  }
  {
    Table_Writer t(folder,
                   texts("instance_parameter", {"instance_id", "instance_type"},
                         {{"parameter_name", "char(32)"}, {"parameter_value", "char(32)"}}));
    t.row_texts({kForecast, 1}, {"SERVICE_LENGTH", "1"});
    t.row_texts({kForecast, 1}, {"BOOKING_HORIZON", "1"});
    t.row_texts({kForecast, 1}, {"READING_PERIOD", "7"});
  }
  {
    Table_Writer t(folder,
                   {"service_length_config",
                    doubles({"service_length_config_id", "service_length_id", "service_length"})});
    for (int l = 1; l <= kLengths; ++l) t.row({1, double(l), double(l)});
  }
  {
    Table_Writer t(
        folder, {"booking_window_config", doubles({"booking_window_config_id", "booking_window_id",
                                                   "booking_window_start", "booking_window_end"})});
    for (int k = 0; k < kWindows; ++k) {
      t.row({1, double(k + 1), double(kWindowStarts[k]),
             k + 1 < kWindows ? double(kWindowStarts[k + 1]) : 400.0});
    }
  }
  {
    Table_Writer attrs(folder, {"customer_segment_product_attr",
                                doubles({"forecast_instance_id", "product_id",
                                         "customer_segment_id", "priceable", "room_type"})});
    Table_Writer products(
        folder, {"product_definition", doubles({"optimization_instance_id", "product_id",
                                                "resource_id", "quantity", "revenue_pct"})});
    Table_Writer model(
        folder,
        texts("model_parameter", {"forecast_instance_id", "customer_segment_id", "product_id"},
              {{"parameter_name", "char(32)"}, {"parameter_value", "char(32)"}}));
    for (int p = 1; p <= kPairs; ++p) {
      attrs.row({kForecast, 100.0 + p, 1, 1, double(p)});
      products.row({1, 100.0 + p, 1, 1, 100});
      model.row_texts({kForecast, 1, 100.0 + p}, {"SEASON", "1"});
      model.row_texts({kForecast, 1, 100.0 + p}, {"DOW", "1"});
    }
  }
  {
    Table_Writer t(folder,
                   {"resource_capacity", doubles({"optimization_instance_id", "resource_id",
                                                  "service_period", "effective_capacity"})});
    for (int d = 0; d < kNights; ++d) t.row({1, 1, double(kFirstNight + d), 200});
  }
  {
    Table_Writer t(folder,
                   texts("by_var_list", {}, {{"item_name", "char(40)"}, {"value", "char(400)"}}));
    t.row_texts({}, {"CS_PROD_ATTR_META",
                     "forecast_instance_id,product_id,customer_segment_id,priceable,room_type"});
    t.row_texts({}, {"LOS_EST_BY_VAR", "room_type"});
    t.row_texts({}, {"BKCRV_EST_BY_VAR", "room_type,SERVICE_LENGTH_ID"});
    t.row_texts({}, {"NOSHOW_EST_BY_VAR", "priceable,DOW"});
    t.row_texts({}, {"ELASTICITY_EST_BY_VAR", "priceable,BOOKING_WINDOW_ID"});
  }
  {
    Table_Writer t(folder, {"dow_config", doubles({"dow_config_id", "dow", "dow_id"})});
    for (int dow = 1; dow <= 7; ++dow) t.row({1, double(dow), double(dow)});
  }
  {
    Table_Writer t(folder, {"season_config", doubles({"season_config_id", "season_start",
                                                      "season_end", "season_id"})});
    t.row({1, kFirstNight - 10, kFirstNight + kNights + 10, 1});
  }
  {
    Table_Writer t(folder,
                   {"service_length_forecast", doubles({"ROOM_TYPE", "service_length", "value"})});
    for (int r = 1; r <= kPairs; ++r) {
      for (int l = 1; l <= kLengths; ++l) t.row({double(r), double(l), (8.0 - l) / 28.0});
    }
  }
  {
    Table_Writer t(folder, {"noshow_forecast", doubles({"PRICEABLE", "DOW", "noshow_rate"})});
    for (int dow = 1; dow <= 7; ++dow) t.row({1, double(dow), 0.01 * dow});
  }
  {
    Table_Writer t(folder,
                   {"elasticity_forecast", doubles({"PRICEABLE", "BOOKING_WINDOW_ID", "beta"})});
    for (int w = 1; w <= kWindows; ++w) t.row({1, double(w), -0.5 - 0.1 * w});
  }
  {
    // Cumulative bookings falling with the days before arrival, each room type and length a
    // little apart.
    Table_Writer t(folder, {"booking_curve_forecast",
                            doubles({"ROOM_TYPE", "SERVICE_LENGTH_ID", "booking_window_id",
                                     "time_to_service", "value"})});
    for (int r = 1; r <= kRoomTypes; ++r) {
      for (int l = 1; l <= kLengths; ++l) {
        const double top = 1.0 + 0.001 * r + 0.01 * l;
        for (int dta = 0; dta < kCurveDays; ++dta) {
          t.row({double(r), double(l), double(window_of_day(dta)), double(dta),
                 top * (1.0 - double(dta) / (kCurveDays + 30.0))});
        }
      }
    }
  }
  {
    Table_Writer t(folder, {"base_occupancy_forecast",
                            doubles({"forecast_instance_id", "customer_segment_id", "product_id",
                                     "service_period", "base_demand", "base_demand_std"})});
    for (int p = 1; p <= kPairs; ++p) {
      for (int d = 0; d < kNights; ++d) {
        const double base = 20.0 + (d * 7 + p) % 13;
        t.row({kForecast, 1, 100.0 + p, double(kFirstNight + d), base, 0.3 * base});
      }
    }
  }
  {
    Table_Writer t(folder,
                   {"ref_price_forecast", doubles({"forecast_instance_id", "customer_segment_id",
                                                   "product_id", "service_start", "service_length",
                                                   "booking_window_id", "reference_price"})});
    for (int p = 1; p <= kPairs; ++p) {
      for (int d = 0; d < kNights; ++d) {
        for (int l = 1; l <= kLengths; ++l) {
          for (int w = 1; w <= kWindows; ++w) {
            t.row({kForecast, 1, 100.0 + p, double(kFirstNight + d), double(l), double(w),
                   100.0 * l + 5.0 * w + p});
          }
        }
      }
    }
  }
}

// The instance loaded up to its pairs, in a pool of its own, with the extraction's result for
// get_demand_fcst.
struct Setup {
  ZRHandle* h = nullptr;
  ZRPool* pool = nullptr;
  ZRPool* chunk_pool = nullptr;
  fs::path folder;
  Command cmd{};
  Meta_Instance entry{};
  Multi_Instance* group = nullptr;
  Belu_OPExtract_Helper* result = nullptr;
  bool ok = false;

  Setup() {
    folder = fs::temp_directory_path() / ("opextract_bench_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    write_library(folder);
    h = zr::host::handle();
    pool = belu_bench::start_engine_thread();
    adapter_init(folder.string().c_str(), 1);
    adapter_term();
    load_instance();
  }
  ~Setup() {
    if (result != nullptr) belu_opextract_destroy(result);
    belu_main_instance_teardown(&cmd);
    adapter_term();
    Base_Thread_Local* ctx = base_get_thread_local();
    ctx->command = nullptr;
    ctx->pool = pool;
    h->zrPoolDestroy(chunk_pool);
    base_term();
    h->zrPoolDestroy(pool);
    if (!std::getenv("KEEP")) fs::remove_all(folder);
  }

  void load_instance() {
    Base_Thread_Local* ctx = base_get_thread_local();
    unsigned char attributes[24] = {};
    chunk_pool = h->zrPoolCreate(h, attributes, nullptr, "belu_chunk_pool");
    ctx->pool = chunk_pool;
    cmd.opemode = 1;
    cmd.current_period = kFirstNight;
    cmd.opt_start_period = kFirstNight;
    cmd.opt_end_period = kFirstNight + kNights - 1;
    group = belu_bench::start_one_instance_run(&cmd, &entry, folder.string())[0];
    const belu_bench::Load_Step steps[] = {
        {1, belu_instances_opt_load_instance_info, "belu_instances_opt_load_instance_info",
         nullptr},
        {2, belu_instances_opt_load_product_sold, "belu_instances_opt_load_product_sold", "10001"},
        {4, belu_instance_initialize_prod_cs, "belu_instance_initialize_prod_cs", "10002"},
    };
    belu_bench::run_load_steps(&cmd, chunk_pool, {group}, steps, std::size(steps));
    adapter_init(entry.instance_path, 1);
    result = belu_opextract_run(kForecast);
    Belu_Instance* in = instance();
    ok = in->status == 0 && in->prod_cs_map.count == kPairs;
    in->forecast_instance->opextract_result = result;
    in->forecast_instance->opextract_done = 1;
    // The first run makes the pairs' price-point cells; the measured runs find them made.
    get_demand_fcst(group, &cmd);
    ok = ok && demand_records() == int64_t{kPairs} * kNights * kLengths * kWindows;
    clear_demand();
  }

  Belu_Instance* instance() const { return static_cast<Belu_Instance**>(group->instances.data)[0]; }

  int64_t demand_records() const { return belu_bench::demand_records(instance()); }
  // The records stay in the pool; the lists start again.
  void clear_demand() {
    belu_bench::for_each_demand_list(instance(), [](Demand_List* list) { list->size = 0; });
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// Look-ups the measured work makes (see the top of the file).
int64_t lookups() {
  const int64_t per_stay = 6 + 6 * kWindows;
  const int64_t per_night = 5 + kLengths * per_stay;
  const int64_t demand = int64_t{kPairs} * (4 + kNights * per_night);
  const int64_t outputs = int64_t{kPairs} * kNights * kLengths;
  const int64_t curve_days = int64_t{kRoomTypes} * kLengths * kCurveDays;
  return demand + outputs + curve_days;
}

void BM_Extraction(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("the instance did not load");
    return;
  }
  for (auto _ : state) {
    Belu_OPExtract_Helper* h = belu_opextract_run(kForecast);
    state.PauseTiming();
    belu_opextract_destroy(h);
    state.ResumeTiming();
  }
}

void BM_ExtractionReads(benchmark::State& state) {
  for (auto _ : state) {
    Belu_OPExtract_Helper* h = belu_opextract_helper_create(kForecast);
    ope_load_forecast_outputs(h);
    state.PauseTiming();
    belu_opextract_destroy(h);
    state.ResumeTiming();
  }
}

void BM_GetDemandFcst(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("the instance did not load");
    return;
  }
  for (auto _ : state) {
    get_demand_fcst(s.group, &s.cmd);
    state.PauseTiming();
    s.clear_demand();
    state.ResumeTiming();
  }
  state.counters["records"] = double(kPairs) * kNights * kLengths * kWindows;
}

// The baseline: as many look-ups, in a text-keyed map of the engine (case-insensitive, as the
// extraction's) holding the output's demand keys (one per pair, night and length), with the
// keys made beforehand and taken in the order get_demand_fcst asks for them. The map is the
// size of the extraction's output map; most of get_demand_fcst's look-ups go to smaller ones.
void BM_HashLookups(benchmark::State& state) {
  std::vector<std::string> keys;
  for (int p = 1; p <= kPairs; ++p) {
    for (int d = 0; d < kNights; ++d) {
      for (int l = 1; l <= kLengths; ++l) {
        char key[64];
        std::snprintf(key, sizeof key, "%d_1_%d_%d_%d_", kForecast, 100 + p, kFirstNight + d, l);
        keys.emplace_back(key);
      }
    }
  }
  Hash_Map map{};
  hash_map_record_init(&map, 200, hash_map_string_hash_nocase, hash_map_string_equal_nocase,
                       base_get_pool());
  for (size_t i = 0; i < keys.size(); ++i) {
    hash_map_record_put(&map, reinterpret_cast<Hash_Map_Key>(keys[i].c_str()),
                        reinterpret_cast<void*>(i + 1));
  }
  const int64_t n = lookups();
  for (auto _ : state) {
    uintptr_t sum = 0;
    size_t k = 0;
    for (int64_t i = 0; i < n; ++i) {
      sum += reinterpret_cast<uintptr_t>(
          hash_map_record_get(&map, reinterpret_cast<Hash_Map_Key>(keys[k].c_str())));
      k = k + 1 < keys.size() ? k + 1 : 0;
    }
    benchmark::DoNotOptimize(sum);
  }
  hash_map_free(&map.buckets, &map.count, &map.bucket_count, map.pool, nullptr);
  state.counters["lookups"] = static_cast<double>(n);
}

BENCHMARK(BM_Extraction)->Apply(belu_bench::repeated<1>);
BENCHMARK(BM_ExtractionReads)->Apply(belu_bench::repeated<1>);
BENCHMARK(BM_GetDemandFcst)->Apply(belu_bench::repeated<1>);
BENCHMARK(BM_HashLookups)->Apply(belu_bench::repeated<1>);

}  // namespace

int main(int argc, char** argv) {
  setup();
  belu_bench::Ratio_Reporter reporter;
  reporter.on_finish([](const std::map<std::string, double>& times) {
    // A repeated run is represented by its median, under its name without the repeats.
    auto median = [&](const char* name) {
      const auto it = times.find(std::string(name) + "/iterations:1");
      return it != times.end() ? it->second : -1.0;
    };
    const double run = median("BM_Extraction");
    const double reads = median("BM_ExtractionReads");
    const double demand = median("BM_GetDemandFcst");
    const double base = median("BM_HashLookups");
    if (run <= 0 || reads <= 0 || demand <= 0 || base <= 0) return;
    std::printf("baseline: %lld hash look-ups with keys made beforehand\n",
                static_cast<long long>(lookups()));
    std::printf("extraction and get_demand_fcst: %.2f x the baseline (goal at most 5)\n",
                (run + demand) / base);
    std::printf("  without the extraction's table reads: %.2f x\n", (run - reads + demand) / base);
    std::printf(
        "  where the time goes: table reads %.0f%%, conversion, output map and curves "
        "%.0f%%, get_demand_fcst %.0f%%\n",
        100 * reads / (run + demand), 100 * (run - reads) / (run + demand),
        100 * demand / (run + demand));
  });
  return belu_bench::run_benchmarks(argc, argv, reporter);
}
