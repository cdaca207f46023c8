// The OPEMODE=1 variant of the example hotel, as the library generator writes it (two weeks of
// nights), loaded as the optimisation service loads a chunk, to its remaining demand. A few cells
// are checked against values this test works out from the generated rows on its own: arrivals from
// the base occupancy (each night's new arrivals are its occupancy less the stays of earlier
// nights still in house, split by the length-of-stay shares of its weekday), booking-curve
// window shares from the curve points, and the remaining demand of each price point through
// the price elasticity around the reference price.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/reverse_map.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/dq_table.h"
#include "model/forecast_instance.h"
#include "model/load_fixture.h"
#include "service/opt_service.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kStart = 24472;  // 2027-01-01, the first night and the current period
constexpr int32_t kNights = 14;

using Rows = std::vector<std::vector<double>>;

// The numeric rows of a generated table (typed CSV, no texts in the tables read here).
Rows read_rows(const fs::path& csv) {
  Rows rows;
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);  // typed header
  while (std::getline(in, line)) {
    std::vector<double> row;
    std::stringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ',')) row.push_back(std::strtod(field.c_str(), nullptr));
    rows.push_back(row);
  }
  return rows;
}

// Weekday of a day number, 1 = Sunday (day 0, 1960-01-01, was a Friday).
int32_t weekday(int32_t day) {
  return (day + 5) % 7 + 1;
}

// A booking curve worked out day by day from its points: days between two points lie on the
// line between them and belong to the window of the point nearer to arrival.
struct Curve {
  std::vector<double> value;
  std::vector<int32_t> window;
  std::map<int32_t, std::pair<int32_t, int32_t>> span;  // window -> first and last day

  explicit Curve(std::vector<std::vector<double>> points) {  // (window, dta, value)
    std::sort(points.begin(), points.end(),
              [](const auto& a, const auto& b) { return a[1] < b[1]; });
    for (size_t i = 0; i < points.size(); ++i) {
      const auto day = static_cast<int32_t>(points[i][1]);
      value.push_back(points[i][2]);
      window.push_back(static_cast<int32_t>(points[i][0]));
      if (i + 1 == points.size()) break;
      const double next_day = points[i + 1][1];
      for (int32_t d = day + 1; d < next_day; ++d) {
        value.push_back(points[i][2] +
                        (points[i + 1][2] - points[i][2]) / (next_day - day) * (d - day));
        window.push_back(static_cast<int32_t>(points[i][0]));
      }
    }
    for (int32_t d = 0; d < static_cast<int32_t>(window.size()); ++d) {
      auto [it, fresh] = span.try_emplace(window[d], d, d);
      if (!fresh) it->second.second = d;
    }
  }

  int32_t last() const { return static_cast<int32_t>(value.size()) - 1; }
  // The day after a window, or its last day when it is the curve's last.
  int32_t after(int32_t last_day) const { return last_day == last() ? last_day : last_day + 1; }

  double multiplier(int32_t k) const {
    const double top = *std::max_element(value.begin(), value.begin() + k + 1);
    return top == 0 ? 1.0 : 1.0 - value[0] / top;
  }

  // The share of the remaining demand window w still receives at day k.
  double share(int32_t w, int32_t k) const {
    double total = 0;
    for (const auto& [id, s] : span)
      total += std::max(0.0, value[s.first] - value[after(s.second)]);
    const auto [first, last_day] = span.at(w);
    if (!(first < k) || total == 0) return 0.0;
    const double top = *std::max_element(value.begin(), value.begin() + k + 1);
    if (top == 0) return 0.0;
    const double m = multiplier(k);
    const double r = std::max(0.0, value[first] - value[std::min(after(last_day), k)]);
    return (m == 1 ? 90.0 * r : r / (1 - m)) / total;
  }
};

class Opemode_Example : public belu_test::Load_Test {
 protected:
  // The generator's OPEMODE=1 example, its tables as table files in the data path.
  std::string generate() {
    const fs::path csv = root() / "generated";
    const std::string command = "python3 '" + std::string(BELU_TEST_SOURCE_DIR) +
                                "/../scripts/gen_hotel.py' --opemode 1 --nights " +
                                std::to_string(kNights) + " --out '" + csv.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    csv_ = csv;
    const std::string path = data_path("hotel");
    for (const auto& entry : fs::directory_iterator(csv)) {
      const std::string name = entry.path().stem().string();
      if (entry.path().extension() != ".csv" || name == "instances") continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      write_table(path, name.c_str(), text.str());
    }
    return path;
  }

  Rows rows(const char* table) { return read_rows(csv_ / (std::string(table) + ".csv")); }

  // New arrivals of pair (product, segment) by night index and length of stay.
  std::vector<std::map<int32_t, double>> arrivals(int32_t product, int32_t segment) {
    std::map<std::pair<int32_t, int32_t>, double> shares;  // (weekday, length) -> share
    for (const auto& r : rows("service_length_forecast")) {
      if (r[0] == segment && r[1] == product) shares[{int32_t(r[2]), int32_t(r[3])}] = r[4];
    }
    std::vector<std::map<int32_t, double>> out;
    for (const auto& r : rows("base_occupancy_forecast")) {
      if (r[1] != segment || r[2] != product) continue;
      const int32_t i = static_cast<int32_t>(out.size());
      double in_house = 0;
      for (int32_t j = 0; j < i; ++j) {
        for (const auto& [length, demand] : out[j]) {
          if (length >= 2 && j + length > i) in_house += demand;
        }
      }
      const double fresh = r[4] - in_house;
      EXPECT_GE(fresh, -1e-6) << "night " << r[3];
      std::map<int32_t, double> night;
      for (const auto& [key, share] : shares) {
        if (key.first == weekday(static_cast<int32_t>(r[3]))) night[key.second] = fresh * share;
      }
      out.push_back(night);
      occupancy_.push_back({r[4], r[5]});
    }
    return out;
  }

  Curve curve(int32_t product, int32_t segment, int32_t length_id) {
    std::vector<std::vector<double>> points;
    for (const auto& r : rows("booking_curve_forecast")) {
      if (r[0] == segment && r[1] == product && r[2] == length_id)
        points.push_back({r[3], r[4], r[5]});
    }
    return Curve(points);
  }

  double lookup(const char* table, std::initializer_list<double> key, size_t value_column) {
    for (const auto& r : rows(table)) {
      if (std::equal(key.begin(), key.end(), r.begin())) return r[value_column];
    }
    ADD_FAILURE() << "no row in " << table;
    return NAN;
  }

  fs::path csv_;
  std::vector<std::pair<double, double>> occupancy_;  // base demand and its std by night index
};

TEST_F(Opemode_Example, LoadsAndProducesRemainingDemand) {
  const std::string path = generate();
  start_run({{1, path}});
  cmd_.opemode = 1;
  instance(1)->current_period = kStart;
  // As the service loads a chunk: the forecast instances, the load graph with the extraction,
  // then the free-up.
  ASSERT_TRUE(guarded([&] {
    adapter_term();
    belu_opt_service_load_forecast_instances(&cmd_);
    belu_opt_service_load_chunk(&cmd_, 0);
  })) << journal().text();
  Belu_Instance* in = instance(1);
  ASSERT_FALSE(fatal(1)) << journal().text();
  EXPECT_EQ(in->forecast_instance->opextract_result, nullptr);  // freed after the load

  // Retail (segment 1, priceable, elasticity 1.8) on room only (product 101), night 10.
  const int32_t product = 101, segment = 1, slot = 10;
  const int32_t night = kStart + slot;
  const int32_t days = night + 1 - kStart;  // 11 days to arrival
  const std::vector<std::map<int32_t, double>> new_arrivals = arrivals(product, segment);
  ASSERT_EQ(static_cast<int32_t>(new_arrivals.size()), kNights);
  Belu_Prod_Cs* pair = belu_instance_get_prod_cs(product, segment, in);
  ASSERT_NE(pair, nullptr);
  ASSERT_EQ(pair->has_booking_windows, 1);
  int32_t checked_points = 0;
  for (int32_t length = 1; length <= 3; ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    const Curve c = curve(product, segment, length);  // service_length_id = length
    const double arrived = new_arrivals[slot].at(length);
    const auto [base, base_std] = occupancy_[slot];
    const int32_t key = reverse_map_get_index(length, in->service_key_map);
    const Demand_List* list = pair->demand_lists[slot][key];
    ASSERT_EQ(list->size, 4);  // one entry per booking window
    for (int32_t i = 0; i < list->size; ++i) {
      const auto* e = static_cast<const Demand_Fcst* const*>(list->data)[i];
      const int32_t w = e->booking_window_id;
      SCOPED_TRACE("window " + std::to_string(w));
      const double share = c.share(w, days);
      EXPECT_NEAR(e->remdmd_multiplier, share, 1e-12);
      EXPECT_NEAR(e->demand, arrived * share, 1e-9 * (1 + arrived));
      EXPECT_NEAR(e->demand_std, share * arrived / base * base_std, 1e-9 * (1 + arrived));
      EXPECT_NEAR(e->lookup_multiplier, c.multiplier(days), 1e-12);
      EXPECT_DOUBLE_EQ(e->noshow_rate,
                       lookup("noshow_forecast", {double(segment), double(product)}, 2));
      const double beta =
          lookup("elasticity_forecast", {double(segment), double(product), double(w)}, 3);
      EXPECT_DOUBLE_EQ(e->beta, beta);
      // The cell's price points: the remaining demand at each is the entry's demand times
      // exp((price / r - 1) x beta), r the reference price raised to the cell's lowest price.
      const int32_t b = reverse_map_get_index(w, in->booking_window_map);
      ASSERT_GE(b, 0);
      const Price_Point_Demand* cell = pair->ppd_bw[slot][key][b];
      ASSERT_GT(cell->prices.size, 0);
      double lowest = 1e8;
      for (const auto& r : rows("price_grid_forecast")) {
        if (r[1] == segment && r[2] == product && r[3] == night && r[4] == length)
          lowest = std::min(lowest, r[6]);
      }
      const double ref = std::max(lowest, lookup("ref_price_forecast",
                                                 {10, double(segment), double(product),
                                                  double(night), double(length), double(w)},
                                                 6));
      EXPECT_DOUBLE_EQ(e->ref_price, ref);
      for (int32_t q = 0; q < cell->prices.size; ++q) {
        const auto* p = static_cast<const Price_Demand* const*>(cell->prices.data)[q];
        const double f = std::exp((p->price / ref - 1) * beta);
        EXPECT_NEAR(p->demand, f * arrived * share, 1e-9 * (1 + arrived)) << "price " << p->price;
        checked_points += 1;
      }
    }
  }
  EXPECT_EQ(checked_points, 3 * 4 * 4);  // lengths x windows x price points
}

}  // namespace
