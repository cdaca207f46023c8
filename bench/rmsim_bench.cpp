// The booking simulator at hotel scale: a year of a million time-ordered requests over 365
// nights, 10 room types and 50 products under bid prices, delta-LRV and FPLOS rates; the
// same with a refresh every simulated hour; under explicit controls; and the heuristic
// refresh alone at 365 nights, 14 lengths of stay, 20 room types and 200 products.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "testext/rmsim/rmsim.h"

namespace {

constexpr int32_t kNights = 365;
constexpr int32_t kMaxLos = 14;
constexpr int32_t kArrivals = 1000000;

// A small deterministic generator, so every run replays the same requests.
struct Lcg {
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
  int32_t below(int32_t n) { return static_cast<int32_t>(next() % static_cast<uint32_t>(n)); }
};

struct Request {
  double time;
  int32_t product;
  int32_t first;
  int32_t length;
  double fare;
};

// Requests spread evenly over the year, each for a stay that fits the horizon.
const std::vector<Request>& requests(int32_t products) {
  static std::vector<Request> cache;
  static int32_t cached_for = -1;
  if (cached_for != products) {
    cache.clear();
    Lcg g{42};
    for (int32_t i = 0; i < kArrivals; ++i) {
      const int32_t length = 1 + g.below(kMaxLos);
      const int32_t first = g.below(kNights - length + 1);
      cache.push_back({365.0 * i / kArrivals, g.below(products), first, length,
                       100.0 + g.below(400) * static_cast<double>(length)});
    }
    cached_for = products;
  }
  return cache;
}

// Products over room types: product p uses room type p % types, every third one half a room
// of a type five further on too, so that no product's second type is an upgrade target of its
// first (the availability test counts each type's room once per product item).
Rmsim* hotel(int32_t products, int32_t types) {
  Rmsim* sim = rmsim_create(products, types, kNights, 0);
  for (int32_t p = 0; p < products; ++p) {
    rmsim_add_product_resource(sim, p, p % types, 1);
    if (p % 3 == 0) rmsim_add_product_resource(sim, p, (p + 5) % types, 0.5);
  }
  for (int32_t r = 0; r + 1 < types; ++r) rmsim_add_upgrade(sim, r, r + 1);
  for (int32_t t = 0; t < kNights; ++t) {
    for (int32_t r = 0; r < types; ++r) {
      sim->capacity[t][r] = 800;
      sim->total_capacity[t][r] = 800;
      sim->upgrade_limit[t][r] = 5;
    }
  }
  return sim;
}

// Bid prices with delta-LRV and FPLOS rates for every stay.
void revenue_policies(Rmsim* sim) {
  rmsim_toggle_acceptance_policy(sim, RMSIM_ACCEPT_DELTA_LRV);
  sim->fplos_max_los = kMaxLos;
  rmsim_set_pricing_policy(sim, RMSIM_PRICE_FPLOS);
  for (int32_t t = 0; t < kNights; ++t) {
    for (int32_t r = 0; r < sim->num_resources; ++r) {
      sim->bid_price[t][r] = 60 + (t % 7) * 5;
      sim->lrv_delta[t][r] = 0.05;
      sim->lrv_count[t][r] = 400;
    }
    for (int32_t l = 0; l < kMaxLos; ++l) {
      for (int32_t p = 0; p < sim->num_products; ++p) {
        // Every fifth length has no rate, so some prices are interpolated.
        sim->bar_price[t][l][p] = l % 5 == 4 ? -1.0 : (120.0 + p) * (l + 1) * 0.9;
      }
    }
  }
}

void queue_requests(Rmsim* sim) {
  for (const Request& q : requests(sim->num_products)) {
    Rmsim_Demand_Arrival* a = static_cast<Rmsim_Demand_Arrival*>(
        rmsim_add_demand_arrival(sim, q.time, WTP, q.product, q.first, q.length, q.fare, 1)->data);
    a->demand_can_be_divided = 1;
  }
}

int64_t g_refreshes = 0;
// A light refresh: what it costs is the queue's re-queueing, not the refresh's own work.
void light_refresh(Rmsim* sim) {
  g_refreshes += 1;
  sim->bid_price[g_refreshes % kNights][0] += 0.01;
}

void run_year(benchmark::State& state, int32_t refresh_kind) {
  int64_t accepted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Rmsim* sim = hotel(50, 10);
    revenue_policies(sim);
    state.ResumeTiming();
    if (refresh_kind == 1) rmsim_add_refresh_policy(sim, 0, light_refresh, 1.0 / 24, -1.0);
    queue_requests(sim);
    rmsim_run_until(sim, 366);
    state.PauseTiming();
    accepted = sim->accepted_demands.size;
    rmsim_destroy(sim);
    state.ResumeTiming();
  }
  state.counters["arrivals/s"] =
      benchmark::Counter(static_cast<double>(kArrivals) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["accepted"] = static_cast<double>(accepted);
}

void BM_RmsimYear(benchmark::State& state) {
  run_year(state, 0);
}
void BM_RmsimYearHourlyRefresh(benchmark::State& state) {
  run_year(state, 1);
}

void BM_RmsimYearExplicitControls(benchmark::State& state) {
  int64_t accepted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Rmsim* sim = hotel(50, 10);
    rmsim_toggle_acceptance_policy(sim, RMSIM_ACCEPT_EXPLICIT);
    rmsim_set_pricing_policy(sim, RMSIM_PRICE_EXPLICIT);
    // A control for every product, first night and length: most accept, some close.
    for (int32_t p = 0; p < 50; ++p) {
      for (int32_t t = 0; t < kNights; ++t) {
        for (int32_t l = 1; l <= kMaxLos && t + l <= kNights; ++l) {
          rmsim_set_explicit_control(sim, p, t, l, (p + t + l) % 9 == 0 ? 0 : 1, 90.0 * l + p);
        }
      }
    }
    state.ResumeTiming();
    queue_requests(sim);
    rmsim_run_until(sim, 366);
    state.PauseTiming();
    accepted = sim->accepted_demands.size;
    rmsim_destroy(sim);
    state.ResumeTiming();
  }
  state.counters["arrivals/s"] =
      benchmark::Counter(static_cast<double>(kArrivals) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["accepted"] = static_cast<double>(accepted);
}

// The refresh's data at 365 nights, 14 lengths and 200 products: five points per grid,
// shared by all grids (the refresh only reads them).
struct Refresh_Fixture {
  static constexpr int32_t kProducts = 200;
  static constexpr int32_t kTypes = 20;
  Rmsim* sim = nullptr;
  BM_Sim_Heuristic_Refresh_Data data{};
  std::vector<Price_Grid> grids;
  std::vector<Price_Grid*> rows;
  std::vector<Price_Grid**> products;
  Price_Info points[5];
  Price_Info* point_list[5];
  double steps[5] = {0.2, 0.2, 0.2, 0.2, 0.2};

  Refresh_Fixture() {
    sim = hotel(kProducts, kTypes);
    sim->fplos_max_los = kMaxLos;
    rmsim_set_pricing_policy(sim, RMSIM_PRICE_FPLOS);
    rmsim_toggle_acceptance_policy(sim, RMSIM_ACCEPT_BID_PRICE);
    for (int32_t r = 0; r < kTypes; ++r) sim->resource_bar_product[r] = r;
    Lcg g{7};
    for (int32_t t = 0; t < kNights; ++t) {
      for (int32_t r = 0; r < kTypes; ++r) sim->capacity[t][r] = g.below(801);
    }
    for (int k = 0; k < 5; ++k) {
      points[k] = {k + 1, 100.0 + 25 * k};
      point_list[k] = &points[k];
    }
    const size_t n = static_cast<size_t>(kProducts) * kNights * kMaxLos;
    grids.assign(n, Price_Grid{point_list, 5, 5, 0, sizeof(Price_Info*), nullptr});
    rows.resize(static_cast<size_t>(kProducts) * kNights);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = &grids[i * kMaxLos];
    products.resize(kProducts);
    for (int32_t p = 0; p < kProducts; ++p) products[p] = &rows[static_cast<size_t>(p) * kNights];
    data.price_grids = products.data();
    data.bid_price_factor = 0.8;
    data.occupancy_steps = steps;
    data.num_price_points = 5;
    sim->heuristic_refresh_data = &data;
  }
  ~Refresh_Fixture() { rmsim_destroy(sim); }
};

void BM_HeuristicRefresh(benchmark::State& state) {
  Refresh_Fixture f;
  for (auto _ : state) {
    rmsim_heuristic_refresh(f.sim);
    benchmark::DoNotOptimize(f.sim->bar_price[0][0][0]);
  }
  state.counters["refreshes/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Baseline: writing the same BAR, bid-price and upgrade cells with a constant.
void BM_BarTableFill(benchmark::State& state) {
  Refresh_Fixture f;
  Rmsim* sim = f.sim;
  for (auto _ : state) {
    for (int32_t t = 0; t < kNights; ++t) {
      for (int32_t l = 0; l < kMaxLos; ++l) {
        for (int32_t p = 0; p < sim->num_products; ++p) sim->bar_price[t][l][p] = 1.0 + l;
      }
      for (int32_t r = 0; r < sim->num_resources; ++r) {
        sim->bid_price[t][r] = 0.8;
        sim->upgrade_limit[t][r] = 0;
      }
    }
    benchmark::DoNotOptimize(sim->bar_price[0][0][0]);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_RmsimYear)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RmsimYearHourlyRefresh)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RmsimYearExplicitControls)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HeuristicRefresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarTableFill)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  belu_bench::start_engine_thread();
  belu_bench::Ratio_Reporter reporter;
  reporter.add("hourly refresh", "BM_RmsimYearHourlyRefresh", "BM_RmsimYear",
               "a year with 8,760 hourly refreshes vs without (goal >= 0.5)");
  reporter.add("explicit controls", "BM_RmsimYearExplicitControls", "BM_RmsimYear",
               "explicit-control policy vs bid price, delta-LRV and FPLOS");
  reporter.add("heuristic refresh", "BM_HeuristicRefresh", "BM_BarTableFill",
               "one refresh vs writing the same cells with a constant");
  return belu_bench::run_benchmarks(argc, argv, reporter);
}
