// Demand under OPEMODE=1 through the load tasks: the extraction task runs once per forecast
// instance, get_demand_fcst splits each night's arrivals over the booking
// windows of its curve, the free-up task releases the result. Expected cells are worked out by
// hand below from the library's rows.
#include <gtest/gtest.h>
#include <zr/zrmissing.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/reverse_map.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/dq_table.h"
#include "model/forecast_instance.h"
#include "model/load_fixture.h"
#include "model/load_tasks.h"
#include "model/opextract_run.h"
#include "model/product_cs_loading.h"
#include "model/sold_information.h"

namespace {

using belu_test::Table_Row;

// Nights 19000 (Sunday) to 19002 (Tuesday).
constexpr int32_t kFirst = 19000;
constexpr int32_t kLast = 19002;

struct Cell {
  int32_t window;
  double demand;
  double demand_std;
  double beta;
  double ref_price;
  int32_t priceable;
  double share;
  double noshow;
  double lookup;
};

// The host's ordinary missing value ".".
bool missing(double v) {
  return zr_missing_code(v) == 0;
}

class Opemode_Demand : public belu_test::Load_Test {
 protected:
  void write_library(const std::string& path) {
    using namespace belu_test;
    table(path, "instance_map", kInstanceMapHeader, "1,10,-1\n");
    table(path, "instance_parameter", kParameterHeader,
          "10,1,SERVICE_LENGTH,1\n10,1,BOOKING_HORIZON,1\n10,1,READING_PERIOD,7\n"
          "1,2,opt_start_period,19000\n1,2,opt_end_period,19002\n");
    table(path, "product_definition", kProductHeader, "1,101,1,1,100\n1,102,1,1,100\n");
    std::string capacity;
    for (int32_t d = kFirst; d <= kLast; ++d) capacity += "1,1," + std::to_string(d) + ",20\n";
    table(path, "resource_capacity", kCapacityHeader, capacity);
    write_table(path, "service_length_config",
                "service_length_config_id:double,service_length_id:double,service_length:double\n"
                "1,11,1\n1,12,2\n");
    table(path, "booking_window_config", kBookingWindowHeader, "1,1,0,4\n1,2,4,30\n");
    write_table(path, "customer_segment_product_attr",
                "forecast_instance_id:double,product_id:double,customer_segment_id:double,"
                "priceable:double,room_type:double\n"
                "10,101,1,1,100\n10,102,2,0,100\n");
    write_table(path, "by_var_list",
                "item_name:char(40),value:char(400)\n"
                "CS_PROD_ATTR_META,\"forecast_instance_id,product_id,customer_segment_id,"
                "priceable,room_type\"\n"
                "LOS_EST_BY_VAR,room_type\n"
                "BKCRV_EST_BY_VAR,\"room_type,SERVICE_LENGTH_ID\"\n"
                "NOSHOW_EST_BY_VAR,\"priceable,DOW\"\n"
                "ELASTICITY_EST_BY_VAR,\"priceable,BOOKING_WINDOW_ID\"\n");
    write_table(path, "model_parameter",
                "forecast_instance_id:double,customer_segment_id:double,product_id:double,"
                "parameter_name:char(32),parameter_value:char(32)\n"
                "10,1,101,SEASON,1\n10,1,101,DOW,1\n10,2,102,SEASON,1\n10,2,102,DOW,1\n");
    write_table(path, "dow_config",
                "dow_config_id:double,dow:double,dow_id:double\n"
                "1,1,1\n1,2,1\n1,3,1\n1,4,1\n1,5,1\n1,6,2\n1,7,2\n");
    write_table(path, "season_config",
                "season_config_id:double,season_start:double,season_end:double,season_id:double\n"
                "1,18990,19010,1\n");
    write_table(
        path, "service_length_forecast",
        "ROOM_TYPE:double,service_length:double,value:double\n100,1,0.6\n100,2,0.4\n" + los_extra_);
    // Rate 0.01 x weekday + 0.1 for priceable pairs.
    std::string noshow = "PRICEABLE:double,DOW:double,noshow_rate:double\n";
    for (int32_t q = 0; q <= 1; ++q) {
      for (int32_t dow = 1; dow <= 7; ++dow) {
        noshow += std::to_string(q) + "," + std::to_string(dow) + "," +
                  std::to_string(0.01 * dow + 0.1 * q) + "\n";
      }
    }
    write_table(path, "noshow_forecast", noshow + noshow_extra_);
    write_table(path, "elasticity_forecast",
                "PRICEABLE:double,BOOKING_WINDOW_ID:double,beta:double\n1,1,-1.5\n1,2,-0.5\n");
    // Length 1 (id 11): 1.0 at day 0 down to 0.7 at day 3 (window 1), 0.5 at day 4 down to
    // 0.2 at day 10 (window 2). Length 2 (id 12): 0.8, a peak of 1.0 at day 2, 0.6 at day 4.
    // Room type 300 has no pair; its fractional day is reported once per extraction.
    write_table(path, "booking_curve_forecast",
                "ROOM_TYPE:double,SERVICE_LENGTH_ID:double,booking_window_id:double,"
                "time_to_service:double,value:double\n"
                "100,11,2,10,0.2\n100,11,1,0,1.0\n100,11,1,3,0.7\n100,11,2,4,0.5\n"
                "100,12,1,0,0.8\n100,12,1,2,1.0\n100,12,2,4,0.6\n"
                "300,11,1,0.5,1\n");
    write_table(path, "base_occupancy_forecast",
                "forecast_instance_id:double,customer_segment_id:double,product_id:double,"
                "service_period:double,base_demand:double,base_demand_std:double\n"
                "10,1,101,19000,10,2\n10,1,101,19001,10,1\n10,1,101,19002,5,1\n"
                "10,2,102,19000,4,0\n10,2,102,19001,1,0\n10,2,102,19002,2,0\n");
    write_table(path, "ref_price_forecast",
                "forecast_instance_id:double,customer_segment_id:double,product_id:double,"
                "service_start:double,service_length:double,booking_window_id:double,"
                "reference_price:double\n"
                "10,1,101,19000,1,1,120\n10,1,101,19000,1,2,110\n10,1,101,19000,2,1,230\n");
    std::string prices;
    for (int32_t d = kFirst; d <= kLast; ++d) {
      for (int32_t length = 1; length <= 2; ++length) {
        for (int32_t id = 1; id <= 2; ++id) {
          if (id == 2) continue;
          prices += std::to_string(id) + ",1,101," + std::to_string(d) + "," +
                    std::to_string(length) + ",1," + std::to_string(100 * length) + "\n";
          prices += std::to_string(id) + ",2,102," + std::to_string(d) + "," +
                    std::to_string(length) + ",-1," + std::to_string(90 * length) + "\n";
        }
      }
    }
    write_table(path, "price_grid_forecast",
                "optimization_instance_id:double,customer_segment_id:double,product_id:double,"
                "service_start:double,service_length:double,price_id:double,price:double\n" +
                    prices);
  }

  // Rows added to noshow_forecast and service_length_forecast; a later row of the same
  // variables replaces the earlier.
  std::string noshow_extra_;
  std::string los_extra_;

  static std::vector<Step> graph() {
    return {{1, belu_instances_opt_load_instance_info, "instance_info", {}},
            {2, belu_instances_opt_load_product_sold, "product_sold", {1}},
            {4, belu_instance_initialize_prod_cs, "initialize_prod_cs", {2}},
            {5, belu_instances_opt_load_opextract_info, "opextract_info", {4}},
            {6, belu_instances_opt_load_product_cs_info, "product_cs_info", {5}}};
  }

  // The records of instance id's pair at night d for a length of stay, by booking window.
  std::vector<Cell> cells(int32_t id, int32_t product, int32_t segment, int32_t d, int32_t length) {
    Belu_Instance* in = instance(id);
    Belu_Prod_Cs* pair = belu_instance_get_prod_cs(product, segment, in);
    std::vector<Cell> out;
    if (pair == nullptr) return out;
    const int32_t key = reverse_map_get_index(length, in->service_key_map);
    // A night or cell without entries has no list.
    const int32_t slot = d - in->opt_start_period;
    if (pair->demand_lists == nullptr || pair->demand_lists[slot] == nullptr) return out;
    const Demand_List* list = pair->demand_lists[slot][key];
    for (int32_t i = 0; list != nullptr && i < list->size; ++i) {
      const auto* e = static_cast<const Demand_Fcst* const*>(list->data)[i];
      EXPECT_EQ(e->price_id, -1);
      out.push_back({e->booking_window_id, e->demand, e->demand_std, e->beta, e->ref_price,
                     e->priceable, e->remdmd_multiplier, e->noshow_rate, e->lookup_multiplier});
    }
    std::sort(out.begin(), out.end(),
              [](const Cell& a, const Cell& b) { return a.window < b.window; });
    return out;
  }

  static void expect_cell(const Cell& got, const Cell& want) {
    SCOPED_TRACE("window " + std::to_string(want.window));
    EXPECT_EQ(got.window, want.window);
    EXPECT_NEAR(got.demand, want.demand, 1e-12);
    EXPECT_NEAR(got.demand_std, want.demand_std, 1e-12);
    EXPECT_NEAR(got.share, want.share, 1e-12);
    EXPECT_NEAR(got.noshow, want.noshow, 1e-12);
    EXPECT_NEAR(got.lookup, want.lookup, 1e-12);
    EXPECT_EQ(got.priceable, want.priceable);
    if (std::isnan(want.beta)) {
      EXPECT_TRUE(missing(got.beta));
      EXPECT_TRUE(missing(got.ref_price));
    } else {
      EXPECT_DOUBLE_EQ(got.beta, want.beta);
      if (std::isnan(want.ref_price)) {
        EXPECT_TRUE(missing(got.ref_price));
      } else {
        EXPECT_DOUBLE_EQ(got.ref_price, want.ref_price);
      }
    }
  }

  void expect_cells(const std::vector<Cell>& got, const std::vector<Cell>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) expect_cell(got[k], want[k]);
  }
};

constexpr double kNaN = NAN;

TEST_F(Opemode_Demand, ArrivalsSplitOverTheCurveWindows) {
  const std::string path = data_path("hotel");
  write_library(path);
  start_run({{1, path}});
  cmd_.opemode = 1;
  cmd_.dqmode = 1;
  dq_mode = 1;
  instance(1)->current_period = 18995;  // days to arrival 6, 7, 8
  ASSERT_TRUE(preload()) << journal().text();
  std::vector<Multi_Instance*> groups = begin_chunk();
  ASSERT_TRUE(run_graph(groups, graph())) << journal().text();
  ASSERT_FALSE(fatal(1)) << journal().text();

  Forecast_Instance* f = instance(1)->forecast_instance;
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->opextract_done, 1);
  Belu_OPExtract_Helper* result = f->opextract_result;
  ASSERT_NE(result, nullptr);
  auto curve_findings = [&] {
    int32_t n = 0;
    for (const Table_Row& r : belu_test::dq_rows(path))
      n += r.table_name == "booking_curve_forecast";
    return n;
  };
  EXPECT_EQ(curve_findings(), 1);

  // Arrivals of 101 (shares 0.6 / 0.4 of the night's new occupancy): night 19000 6 and 4
  // (std 1.2, 0.8); 19002: 5 - 2.4 still in house = 2.6 -> 1.56 and 1.04 (std 0.312).
  // Curve of length 1: never above V(0), multiplier 0; window totals 1.0 - 0.5 and 0.5 - 0.2,
  // sum 0.8. At day 6 window 1 has 0.5 still to come (share 0.625), window 2 0.5 - 0.4 = 0.1
  // (0.125); at day 8 window 2 has 0.5 - 0.3 = 0.2 (0.25).
  // Curve of length 2: expanded 0.8, 0.9, 1.0, 0.8, 0.6; beyond day 4 the last point holds:
  // multiplier 1 - 0.8 / 1.0 = 0.2, window 1 (0.8 - 0.6) / 0.8 over the total 0.2 = 1.25,
  // window 2 nothing.
  // No-show 0.01 x weekday + 0.1 (Sunday 1, Monday 2, Tuesday 3).
  expect_cells(cells(1, 101, 1, 19000, 1),
               {{1, 6 * 0.625, 1.2 * 0.625, -1.5, 120, 1, 0.625, 0.11, 0},
                {2, 6 * 0.125, 1.2 * 0.125, -0.5, 110, 1, 0.125, 0.11, 0}});
  expect_cells(cells(1, 101, 1, 19000, 2),
               {{1, 4 * 1.25, 0.8 * 1.25, -1.5, 230, 1, 1.25, 0.11, 0.2},
                {2, 0, 0, -0.5, kNaN, 1, 0, 0.11, 0.2}});
  expect_cells(cells(1, 101, 1, 19002, 1),
               {{1, 1.56 * 0.625, 0.312 * 0.625, -1.5, kNaN, 1, 0.625, 0.13, 0},
                {2, 1.56 * 0.25, 0.312 * 0.25, -0.5, kNaN, 1, 0.25, 0.13, 0}});
  // 102 is not priceable. Night 19001 holds 1 while 1.6 of 19000's two-night stays are in
  // house: those are scaled to 1.0 and the 0.6 goes to 19000's one-night stays (2.4 + 0.6).
  expect_cells(cells(1, 102, 2, 19000, 1), {{1, 3 * 0.625, 0, kNaN, kNaN, 0, 0.625, 0.01, 0},
                                            {2, 3 * 0.125, 0, kNaN, kNaN, 0, 0.125, 0.01, 0}});
  expect_cells(cells(1, 102, 2, 19001, 2),
               {{1, 0, 0, kNaN, kNaN, 0, 1.25, 0.02, 0.2}, {2, 0, 0, kNaN, kNaN, 0, 0, 0.02, 0.2}});

  // A second extraction task for the same forecast instance takes the stored result.
  ASSERT_TRUE(run_graph(groups, {{8, belu_instances_opt_load_opextract_info, "again", {}}}));
  EXPECT_EQ(f->opextract_result, result);
  EXPECT_EQ(curve_findings(), 1);

  // Nights before the current period get no demand: with today at 19002, night 19000 is one
  // day past (a finding per pair and length) and 19001 is day 0. At day 1 of the length-1
  // curve window 1 has 1.0 - 0.9 to come (share 0.125), window 2 has not begun.
  instance(1)->current_period = 19002;
  ASSERT_TRUE(guarded([&] { get_demand_fcst(groups[0], &cmd_); }));
  int32_t dta_findings = 0;
  for (const belu_test::Finding& x : belu_test::take_findings()) {
    if (x.message.rfind("DTA can not be negative", 0) != 0) continue;
    dta_findings += 1;
    EXPECT_EQ(x.message,
              "DTA can not be negative for opt_inst_id=1 and service_dt=19000 and "
              "current_period=19002 in get_demand_fcst");
    EXPECT_EQ(x.table, "get_demand_forecast");
  }
  EXPECT_EQ(dta_findings, 4);                        // two pairs, two lengths
  EXPECT_EQ(cells(1, 101, 1, 19000, 1).size(), 2u);  // nothing added
  const std::vector<Cell> again = cells(1, 101, 1, 19002, 1);
  ASSERT_EQ(again.size(), 4u);
  expect_cell(again[1], {1, 1.56 * 0.125, 0.312 * 0.125, -1.5, kNaN, 1, 0.125, 0.13, 0});
  expect_cell(again[3], {2, 0, 0, -0.5, kNaN, 1, 0, 0.13, 0});
  EXPECT_FALSE(fatal(1));

  // The free-up task releases the result; without it the demand step fails the instance.
  ASSERT_TRUE(run_graph(groups, {{9, belu_instances_freeup_opextract_result, "freeup", {}}}));
  EXPECT_EQ(f->opextract_done, 0);
  EXPECT_EQ(f->opextract_result, nullptr);
  // Outside data-quality mode, so that the instance can fail.
  dq_mode = 0;
  cmd_.dqmode = 0;
  journal().clear();
  ASSERT_TRUE(guarded([&] { get_demand_fcst(groups[0], &cmd_); }));
  EXPECT_TRUE(fatal(1));
  EXPECT_TRUE(journal_has("Instance id of 1 has invalid OPE_Helper on forecast instance id of 10"))
      << journal().text();
  end_chunk(groups);
}

// A no-show rate or a length-of-stay share outside 0 to 1 fails the instance with a finding
// naming the table, the row (by the key it is stored under: priceable 1 and Monday 2 for the
// rate, room type 100 and length 1 for the share), the column and the value, as in
// cancel_noshow_forecast; 0 and 1 themselves are taken. Before, both were taken as they were,
// and a rate of 2^31 or 1e18 reached the occupancy forecast's LP, which then failed on an
// assertion.
TEST_F(Opemode_Demand, ARateOrShareOutsideZeroToOneFailsItsInstance) {
  const std::string noshow =
      " in table noshow_forecast, column noshow_rate, the row of by-variable values 1_2_ "
      "(forecast instance 10, service date 19001): a no-show rate must be from 0 to 1";
  const std::string share =
      " in table service_length_forecast, column value, the row of by-variable values 100_ and "
      "service_length 1 (forecast instance 10, service date 19000): a length-of-stay share must "
      "be from 0 to 1";
  const struct {
    const char* noshow_row;  // added to noshow_forecast
    const char* los_row;     // added to service_length_forecast
    std::string finding;     // empty: the values are taken
  } cases[] = {
      {"1,2,-0.01", "", "Invalid value -0.01" + noshow},
      {"1,2,1.5", "", "Invalid value 1.5" + noshow},
      {"1,2,2147483648", "", "Invalid value 2147483648" + noshow},
      {"1,2,1e18", "", "Invalid value 1e+18" + noshow},
      {"1,2,0", "", ""},
      {"1,2,1", "", ""},
      {"", "100,1,-0.5", "Invalid value -0.5" + share},
      {"", "100,1,1e18", "Invalid value 1e+18" + share},
      {"", "100,1,0", ""},
      {"", "100,1,1", ""},
  };
  int32_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.noshow_row) + c.los_row);
    noshow_extra_ = *c.noshow_row != '\0' ? std::string(c.noshow_row) + "\n" : "";
    los_extra_ = *c.los_row != '\0' ? std::string(c.los_row) + "\n" : "";
    const std::string path = data_path("hotel" + std::to_string(++n));
    write_library(path);
    start_run({{1, path}});
    cmd_.opemode = 1;
    instance(1)->current_period = 18995;
    ASSERT_TRUE(preload()) << journal().text();
    std::vector<Multi_Instance*> groups = begin_chunk();
    journal().clear();
    ASSERT_TRUE(run_graph(groups, graph())) << journal().text();
    if (!c.finding.empty()) {
      EXPECT_TRUE(fatal(1));
      EXPECT_TRUE(journal_has(c.finding)) << journal().text();
    } else {
      EXPECT_FALSE(fatal(1)) << journal().text();
      EXPECT_FALSE(journal_has("must be from 0 to 1")) << journal().text();
    }
    end_chunk(groups);
    end_run();
  }
}

}  // namespace
