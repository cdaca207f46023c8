// The result table writers, from a manager filled by hand and read back from the table files.
//
// Instance 7 over nights 100 and 101 with resources 10, 20 and 30, segments 1 and 2, products
// 500 and 501, service lengths 1 and 2 and booking windows 11 and 12. Pairs:
// - A = 500 x 1 without booking windows: night 100 / length 1 points 901-903 (prices 100, 90,
//   80; demand 1.5, 2.5, 3.5); night 101 / length 2 points 911-912 (210, 190; 0.4, 0.8);
// - B = 501 x 2 by booking window: night 100 / length 1 points 921-922 (60, 55) with demand
//   1.25, 2.0 in window 11 and 0.5, 4.0 in window 12; night 100 / length 2 / window 12 points
//   931-933 (120, 110, 100; 0.1, 0.2, 0.3); night 101 / length 1 / window 11 points 941-942;
// - C = 500 x 2 without any price table.
// Per night and resource (remaining, overbooking limit, shift in/out, vc, cost of walk, bid
// price, delta, ceiling, vector [0..n], first leg rate):
//   100/10: 5, 2, 1/0, 4, -, 120.5, 3.25, 4, [200 150 80 0.01 0], -
//   100/20: 0, 0, 0/2, 0, 15, 55, -1, -1, [130 60], 90
//   100/30: 3, -5, 0/0, 0, 25, 44, -1, 2, [50 0.005 3], 40
//   101/10: 0, 0, 3/1, 0, -, 77.25, 0, 0, none, -
//   101/20: 4, 1, 0/0, 5, -, 33.5, 1.5, 1, [9 8 7 6], 70
//   101/30: 0, 0, 0/0, 0, 5, 9, -1, -1, [12], 10
// House overbooking limits 6 and 4. Every expected row below is worked out by hand from these.
#include "service/opt_data_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/memory.h"
#include "decomposition/demand_fixture.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_tables.h"
#include "fixtures/data_access/data_access_fixture.h"
#include "lp/timedp/time_dp.h"
#include "model/belu_instance.h"
#include "service/runtime/chunk.h"
#include "support/opt_instance_builder.h"

namespace {

namespace fs = std::filesystem;
using belu_test::Point;

constexpr double kMissing = NAN;
constexpr double kTight = 1e-12;

struct Cell_Setup {
  int32_t remaining;
  int32_t overbooking_limit;
  int32_t shift_in;
  int32_t shift_out;
  int32_t vc;
  double avg_cow;
  double bid_price;
  double delta;
  int32_t ceiling;
  std::vector<double> vector;  // values 0 .. n; empty for none
  double leg_rate;             // first leg demand's rate; NAN for no leg demand
};

const Cell_Setup kCells[2][3] = {
    {{5, 2, 1, 0, 4, 0.0, 120.5, 3.25, 4, {200, 150, 80, 0.01, 0}, NAN},
     {0, 0, 0, 2, 0, 15.0, 55.0, -1.0, -1, {130, 60}, 90.0},
     {3, -5, 0, 0, 0, 25.0, 44.0, -1.0, 2, {50, 0.005, 3}, 40.0}},
    {{0, 0, 3, 1, 0, 0.0, 77.25, 0.0, 0, {}, NAN},
     {4, 1, 0, 0, 5, 0.0, 33.5, 1.5, 1, {9, 8, 7, 6}, 70.0},
     {0, 0, 0, 0, 0, 5.0, 9.0, -1.0, -1, {12}, 10.0}},
};

class Opt_Data_Writer_Test : public belu_test::Data_Access_Test {
 protected:
  void SetUp() override {
    Data_Access_Test::SetUp();
    data_ = init_data_folder();
    ASSERT_FALSE(data_.empty());
  }
  void TearDown() override {
    belu_opt_manager_delete(m_);
    m_ = nullptr;
    Data_Access_Test::TearDown();
  }

  // The instance and its manager, filled as the header describes.
  void build(int32_t workflow) {
    builder_ = std::make_unique<belu_test::Opt_Instance_Builder>(7, 100, 101, 99, workflow);
    for (int32_t id : {10, 20, 30}) builder_->add_resource(id);
    Belu_Customer_Segment* s1 = builder_->add_segment(1);
    Belu_Customer_Segment* s2 = builder_->add_segment(2);
    Belu_Product* p500 = builder_->add_product(500, {});
    Belu_Product* p501 = builder_->add_product(501, {});
    a_ = builder_->add_prod_cs(p500, s1, "AN");
    b_ = builder_->add_prod_cs(p501, s2, "AN");
    c_ = builder_->add_prod_cs(p500, s2, "AN");
    builder_->set_service_lengths({1, 2});
    builder_->set_booking_windows({11, 12});
    instance_ = builder_->build();

    cell(a_, 0, 0, -1, 901, {{100, 0, 1.5, 0}, {90, 0, 2.5, 0}, {80, 0, 3.5, 0}});
    cell(a_, 1, 1, -1, 911, {{210, 0, 0.4, 0}, {190, 0, 0.8, 0}});
    cell(b_, 0, 0, 0, 921, {{60, 0, 1.25, 0}, {55, 0, 2.0, 0}});
    cell(b_, 0, 0, 1, 921, {{60, 0, 0.5, 0}, {55, 0, 4.0, 0}});
    cell(b_, 0, 1, 1, 931, {{120, 0, 0.1, 0}, {110, 0, 0.2, 0}, {100, 0, 0.3, 0}});
    cell(b_, 1, 0, 0, 941, {{70, 0, 1, 0}, {65, 0, 1, 0}});

    m_ = belu_test::make_demand_manager(instance_);
    ASSERT_EQ(instance_->status & BELU_STATUS_FATAL, 0u);
    m_->house_overbooking_limit[0] = 6;
    m_->house_overbooking_limit[1] = 4;
    for (int32_t d = 0; d < 2; ++d) {
      for (int32_t r = 0; r < 3; ++r) {
        const Cell_Setup& s = kCells[d][r];
        Belu_Opt_RC_Data& rc = m_->rc_data[d][r];
        rc.remaining_capacity = s.remaining;
        rc.overbooking_limit = s.overbooking_limit;
        rc.shift_in = s.shift_in;
        rc.shift_out = s.shift_out;
        rc.vc = s.vc;
        rc.avg_cow = s.avg_cow;
        m_->bid_price[d][r] = s.bid_price;
        if (workflow != 1) continue;
        Belu_Opt_Bid_Price_Matrix& matrix = m_->bid_price_matrix[d][r];
        matrix.bid_price_delta = s.delta;
        matrix.ceiling = s.ceiling;
        if (!s.vector.empty()) {
          matrix.max_vc = static_cast<int32_t>(s.vector.size()) - 1;
          matrix.bid_prices = static_cast<double*>(BASE_MALLOC(s.vector.size() * sizeof(double)));
          for (size_t k = 0; k < s.vector.size(); ++k) matrix.bid_prices[k] = s.vector[k];
        }
        if (!std::isnan(s.leg_rate)) {
          Belu_Opt_Leg_Res_Demand& leg = legs_.emplace_back();
          leg.leg_rate = s.leg_rate;
          opt_ref_list_append(&m_->leg_demand[d][r], &leg);
        }
      }
    }
  }

  // A price-point cell whose points get the ids first_id, first_id + 1, ...
  void cell(Belu_Prod_Cs* pair, int32_t night, int32_t key, int32_t window, int32_t first_id,
            const std::vector<Point>& points) {
    belu_test::set_cell(instance_, pair, night, key, window, points);
    const Price_Point_Demand* c =
        window < 0 ? pair->ppd[night][key] : pair->ppd_bw[night][key][window];
    for (int32_t i = 0; i < c->prices.size; ++i) {
      opt_ref_list_at<Price_Demand>(c->prices, i)->price_id = first_id + i;
    }
  }

  Belu_Opt_Los_Prod_Demand* stay(Belu_Prod_Cs* pair, int32_t arrival, int32_t los, int32_t hb,
                                 int32_t price_point) {
    Belu_Opt_Los_Prod_Demand& s = stays_.emplace_back();
    s.prod_cs = pair;
    s.arrival_dt = arrival;
    s.los = los;
    s.hb_id = hb;
    s.price_point_id = price_point;
    return &s;
  }

  // A product of the price decision whose first price point is the stay.
  void decision(Belu_Opt_Los_Prod_Demand* first, int32_t chosen_pp) {
    auto* p = static_cast<Rlp_Product*>(BASE_MALLOC(sizeof(Rlp_Product)));
    opt_ref_list_init(&p->price_grid_list, 1);
    opt_ref_list_append(&p->price_grid_list, first);
    opt_ref_list_append(&p->price_grid_list, stay(first->prod_cs, 0, 0, 0, 1));
    p->chosen_pp = chosen_pp;
    opt_ref_list_append(&m_->rlp_product_list, p);
  }

  void protection(int32_t d, int32_t r, Belu_Opt_Los_Prod_Demand* s, double pl) {
    Belu_Opt_Leg_Res_Demand& leg = legs_.emplace_back();
    leg.los_demand = s;
    leg.pl = pl;
    opt_ref_list_append(&m_->leg_demand_2[d][r], &leg);
  }

  void expect_table(const std::string& table, const std::vector<std::vector<double>>& rows,
                    const std::string& folder = "") {
    belu_test::expect_table_rows((folder.empty() ? data_ : folder) + "/" + table + ".qdxdat", rows,
                                 kTight);
  }
  bool exists(const std::string& table) { return fs::exists(data_ + "/" + table + ".qdxdat"); }

  std::string data_;
  std::unique_ptr<belu_test::Opt_Instance_Builder> builder_;
  Belu_Instance* instance_ = nullptr;
  Belu_Opt_Manager* m_ = nullptr;
  Belu_Prod_Cs* a_ = nullptr;
  Belu_Prod_Cs* b_ = nullptr;
  Belu_Prod_Cs* c_ = nullptr;
  std::deque<Belu_Opt_Leg_Res_Demand> legs_;
  std::deque<Belu_Opt_Los_Prod_Demand> stays_;
};

// ---- workflow 1 --------------------------------------------------------------------------------

// instance, period, resource, bid price, authorized capacity, delta, ceiling, capacity shift.
const std::vector<std::vector<double>> kBidPriceRows = {
    {7, 100, 10, 120.5, 7, 3.25, 4, 1},
    // Sold out with demand: max(vector[0] 130, cost of walk 15 + leg rate 90).
    {7, 100, 20, 130, 0, kMissing, kMissing, -2},
    // 3 - 5 units authorised is none: max(50, 25 + 40).
    {7, 100, 30, 65, 0, kMissing, 2, 0},
    // Sold out without demand keeps its bid price; delta and ceiling 0 are values.
    {7, 101, 10, 77.25, 0, 0, 0, 2},
    {7, 101, 20, 33.5, 5, 1.5, 1, 0},
    // Sold out with demand: max(12, 5 + 10).
    {7, 101, 30, 15, 0, kMissing, kMissing, 0},
};

TEST_F(Opt_Data_Writer_Test, BidPricesOfTwoNightsAndThreeResources) {
  build(1);
  ASSERT_TRUE(guarded([&] { belu_opt_data_writer_write_bid_price(m_, 2, 0); }));
  expect_table("bid_price", kBidPriceRows);
}

TEST_F(Opt_Data_Writer_Test, ReplaceThenAppendThenReplace) {
  build(1);
  ASSERT_TRUE(guarded([&] { belu_opt_data_writer_write_bid_price(m_, 2, 0); }));
  ASSERT_TRUE(guarded([&] { belu_opt_data_writer_write_bid_price(m_, 1, 0); }));
  std::vector<std::vector<double>> twice = kBidPriceRows;
  twice.insert(twice.end(), kBidPriceRows.begin(), kBidPriceRows.end());
  expect_table("bid_price", twice);
  ASSERT_TRUE(guarded([&] { belu_opt_data_writer_write_bid_price(m_, 2, 0); }));
  expect_table("bid_price", kBidPriceRows);
}

TEST_F(Opt_Data_Writer_Test, OverbookingHasAHouseRowBeforeEachNightsResources) {
  build(1);
  ASSERT_TRUE(guarded([&] { belu_opt_data_writer_write_overbooking(m_, 2, 0); }));
  // instance, period, resource, capacity shift in, overbooking limit.
  expect_table("overbooking", {{7, 100, -1, 0, 6},
                               {7, 100, 10, 1, 2},
                               {7, 100, 20, 0, 0},
                               {7, 100, 30, 0, -5},
                               {7, 101, -1, 0, 4},
                               {7, 101, 10, 3, 0},
                               {7, 101, 20, 0, 1},
                               {7, 101, 30, 0, 0}});
}

TEST_F(Opt_Data_Writer_Test, VectorRowsEndAfterTheFirstValueAtMostOneCent) {
  build(1);
  ASSERT_TRUE(guarded([&] { belu_opt_data_writer_write_bid_price_vector(m_, 2, 0); }));
  // 100/10 ends at 0.01 (k = 3 of 4); 100/30 starts at 0.005: one row; 101/10 has no vector,
  // 101/30 one of n = 0; 101/20 runs to k = n.
  expect_table("bid_price_vector", {{7, 100, 10, 1, 150},
                                    {7, 100, 10, 2, 80},
                                    {7, 100, 10, 3, 0.01},
                                    {7, 100, 20, 1, 60},
                                    {7, 100, 30, 1, 0.005},
                                    {7, 101, 20, 1, 8},
                                    {7, 101, 20, 2, 7},
                                    {7, 101, 20, 3, 6}});
}

TEST_F(Opt_Data_Writer_Test, ProtectionLevelsWithPriceIdsAndTheAuthorizedCapacityCap) {
  build(1);
  // 100/10 has vc 4 and authorizes 7 units.
  protection(0, 0, stay(a_, 100, 1, -1, 2), 2.5);  // vc above the level: 2.5; id 903
  protection(0, 0, stay(b_, 100, 2, 1, 0), 6.0);   // vc below: 7; window 12, id 931
  protection(0, 0, stay(c_, 100, 1, -1, 1), 4.0);  // vc equal: 7; no price table: index 1
  // 101/20 has vc 5; window -1 is read as the first window: id 942.
  protection(1, 1, stay(b_, 101, 1, -1, 1), 0.75);
  ASSERT_TRUE(guarded([&] { belu_opt_data_writer_write_protection_level(m_, 2, 0); }));
  // instance, product, segment, start, length, period, resource, price id, level.
  expect_table("protection_level", {{7, 500, 1, 100, 1, 100, 10, 903, 2.5},
                                    {7, 501, 2, 100, 2, 100, 10, 931, 7},
                                    {7, 500, 2, 100, 1, 100, 10, 1, 7},
                                    {7, 501, 2, 101, 1, 101, 20, 942, 0.75}});
}

TEST_F(Opt_Data_Writer_Test, PriceDecisionsOnePerProductInListOrder) {
  build(1);
  decision(stay(a_, 101, 2, -1, 0), 1);   // 912 at 190; one demand without windows
  decision(stay(b_, 100, 1, -1, 0), 0);   // 921 at 60; demand of both windows 1.25 + 0.5
  decision(stay(b_, 100, 2, 1, 0), 2);    // window 12: 933 at 100, demand 0.3
  decision(stay(a_, 100, 1, -1, 0), -1);  // closed
  decision(stay(c_, 100, 1, -1, 0), 0);   // no price table: nothing to report
  decision(stay(b_, 100, 1, 0, 0), -12);  // a closed anchor's code, window 11
  ASSERT_TRUE(guarded([&] { belu_opt_data_writer_write_price_decision(m_, 2, 0); }));
  // instance, product, segment, start, length, window, price id, price, demand.
  expect_table("price_decision", {{7, 500, 1, 101, 2, -1, 912, 190, 0.8},
                                  {7, 501, 2, 100, 1, -1, 921, 60, 1.75},
                                  {7, 501, 2, 100, 2, 12, 933, 100, 0.3},
                                  {7, 500, 1, 100, 1, -1, kMissing, kMissing, 0},
                                  {7, 500, 2, 100, 1, -1, kMissing, kMissing, 0},
                                  {7, 501, 2, 100, 1, 11, kMissing, kMissing, 0}});
}

TEST_F(Opt_Data_Writer_Test, NumberedPriceDecisionsGoToTheirOwnTable) {
  build(1);
  decision(stay(a_, 100, 1, -1, 0), 0);
  ASSERT_TRUE(guarded([&] { belu_opt_data_writer_write_price_decision(m_, 2, 1); }));
  expect_table("price_decision_7", {{7, 500, 1, 100, 1, -1, 901, 100, 1.5}});
  EXPECT_FALSE(exists("price_decision"));
}

TEST_F(Opt_Data_Writer_Test, ForecastPerNightResourceAndSegmentOnTheManagersPath) {
  build(1);
  for (int32_t d = 0; d < 2; ++d) {
    for (int32_t r = 0; r < 3; ++r) {
      for (int32_t s = 0; s < 2; ++s) {
        m_->ocpn_rev_fcst[d][r][s] = {d + 0.25 * r + 0.125 * s, 100.0 * (r + 1) + s, -1.5 * d};
      }
    }
  }
  // The manager's own data path and subfolder win over the thread's.
  const std::string other = (root() / "other").string();
  fs::create_directories(other + "/results");
  m_->table_data_path = const_cast<char*>(other.c_str());
  m_->table_subdirectory = const_cast<char*>("results");
  ASSERT_TRUE(guarded([&] { belu_opt_data_writer_write_ocpn_rev_fcst(m_, 2, 0); }));
  m_->table_data_path = nullptr;
  m_->table_subdirectory = nullptr;
  // instance, resource, segment, period, occupancy, revenue, adjusted revenue.
  std::vector<std::vector<double>> rows;
  for (int d = 0; d < 2; ++d) {
    for (int r = 0; r < 3; ++r) {
      for (int s = 0; s < 2; ++s) {
        rows.push_back({7, 10.0 * (r + 1), s + 1.0, 100.0 + d, d + 0.25 * r + 0.125 * s,
                        100.0 * (r + 1) + s, -1.5 * d});
      }
    }
  }
  expect_table("occupancy_revenue_forecast", rows, other + "/results");
  EXPECT_FALSE(exists("occupancy_revenue_forecast"));
}

// ---- workflows 2 and 3 -------------------------------------------------------------------------

TEST_F(Opt_Data_Writer_Test, Workflow2ReadsTheResourcesCapacityAndTheUpgradeStatistics) {
  build(2);
  // The manager's own remaining capacity is not the one workflow 2 authorizes from.
  for (int32_t d = 0; d < 2; ++d) {
    for (int32_t r = 0; r < 3; ++r) {
      m_->rc_data[d][r].remaining_capacity = 99;
      instance_->resource_list[r]->remaining_capacity[d] = kCells[d][r].remaining;
    }
  }
  m_->ovbk_stats[0][0].upgrades_out = 2.5;
  m_->ovbk_stats[0][0].upgrades_in = 0.5;
  m_->ovbk_stats[0][1].upgrades_in = 1.5;
  // Flows an LP balanced to within its tolerance: no shift, not 3e-9 or -4e-9.
  m_->ovbk_stats[1][0].upgrades_out = 2.0 + 3e-9;
  m_->ovbk_stats[1][0].upgrades_in = 2.0;
  m_->ovbk_stats[1][1].upgrades_in = 4e-9;
  ASSERT_TRUE(guarded([&] {
    belu_opt_data_writer_write_bid_price(m_, 2, 0);
    belu_opt_data_writer_write_overbooking(m_, 2, 0);
    belu_opt_data_writer_write_protection_level(m_, 2, 0);
    belu_opt_data_writer_write_bid_price_vector(m_, 2, 0);
  }));
  // No sold-out rule, no delta or ceiling; shift = upgrades out - upgrades in.
  expect_table("bid_price", {{7, 100, 10, 120.5, 7, kMissing, kMissing, 2},
                             {7, 100, 20, 55, 0, kMissing, kMissing, -1.5},
                             {7, 100, 30, 44, 0, kMissing, kMissing, 0},
                             {7, 101, 10, 77.25, 0, kMissing, kMissing, 0},
                             {7, 101, 20, 33.5, 5, kMissing, kMissing, 0},
                             {7, 101, 30, 9, 0, kMissing, kMissing, 0}});
  // A net shift out (-1.5) shifts nothing in.
  expect_table("overbooking", {{7, 100, -1, 0, 6},
                               {7, 100, 10, 2, 2},
                               {7, 100, 20, 0, 0},
                               {7, 100, 30, 0, -5},
                               {7, 101, -1, 0, 4},
                               {7, 101, 10, 0, 0},
                               {7, 101, 20, 0, 1},
                               {7, 101, 30, 0, 0}});
  expect_table("protection_level", {});
  expect_table("bid_price_vector", {});
}

// Workflow 3: the time-DP tables from the manager's fields (made as the time-DP units make
// them, so that the manager's deletion releases them). Resources 10, 20, 30 have (vc,
// final partitions) (1, 2), (2, 1), (0, 1) and current window index 1; product 500 uses
// resource 20, product 501 resource 10. A (no booking windows) decides 0, 2, undecided; B
// decides 1, closed in partition 1 (window 11) and 0, -12 in partition 2 (window 12).
TEST_F(Opt_Data_Writer_Test, Workflow3WritesTheTimeDpTables) {
  build(3);
  const int32_t vc[3] = {1, 2, 0};
  const int32_t finals[3] = {2, 1, 1};
  const std::vector<std::vector<double>> bids[3] = {{{5.5, 80}, {2.25, 80}}, {{0, 10, 60}}, {{70}}};
  const std::vector<int32_t> windows[3] = {{0, 1}, {1}, {0}};
  const int32_t per_window[3][2] = {{1, 1}, {0, 1}, {1, 0}};
  m_->current_bw_idx = 1;
  m_->time_dp_res_info =
      static_cast<Time_DP_Final_Res_Info*>(BASE_MALLOC(3 * sizeof(Time_DP_Final_Res_Info)));
  m_->time_dp_res_bid_price = static_cast<double***>(BASE_MALLOC(3 * sizeof(double**)));
  m_->time_dp_part_bw_idx = static_cast<int32_t**>(BASE_MALLOC(3 * sizeof(int32_t*)));
  m_->time_dp_bw_num_partitions = OPT_TABLE_2D(int32_t, 3, 2);
  for (int32_t r = 0; r < 3; ++r) {
    m_->time_dp_res_info[r] = {vc[r], finals[r]};
    m_->time_dp_res_bid_price[r] = OPT_TABLE_2D(double, finals[r], vc[r] + 1);
    m_->time_dp_part_bw_idx[r] = static_cast<int32_t*>(BASE_MALLOC(finals[r] * sizeof(int32_t)));
    for (int32_t f = 0; f < finals[r]; ++f) {
      m_->time_dp_part_bw_idx[r][f] = windows[r][f];
      for (int32_t x = 0; x <= vc[r]; ++x) m_->time_dp_res_bid_price[r][f][x] = bids[r][f][x];
    }
    for (int32_t b = 0; b < 2; ++b) m_->time_dp_bw_num_partitions[r][b] = per_window[r][b];
  }
  m_->time_dp_prod_res_idx = static_cast<int32_t*>(BASE_MALLOC(2 * sizeof(int32_t)));
  m_->time_dp_prod_res_qty = static_cast<double*>(BASE_MALLOC(2 * sizeof(double)));
  m_->time_dp_prod_res_idx[0] = 1;
  m_->time_dp_prod_res_idx[1] = 0;
  const int32_t room = m_->num_prod * m_->num_cs;
  m_->time_dp_prod_cs = static_cast<Belu_Prod_Cs**>(BASE_MALLOC(room * sizeof(Belu_Prod_Cs*)));
  m_->time_dp_prod_cs[0] = a_;
  m_->time_dp_prod_cs[1] = b_;
  m_->num_prod_cs_id = 2;
  m_->time_dp_decision = static_cast<int32_t***>(BASE_MALLOC(2 * sizeof(int32_t**)));
  m_->time_dp_decision[0] = OPT_TABLE_2D(int32_t, 1, 3);
  m_->time_dp_decision[1] = OPT_TABLE_2D(int32_t, 2, 2);
  const int32_t a_decisions[3] = {0, 2, -1};
  for (int32_t x = 0; x < 3; ++x) m_->time_dp_decision[0][0][x] = a_decisions[x];
  m_->time_dp_decision[1][0][0] = 1;
  m_->time_dp_decision[1][0][1] = -1;
  m_->time_dp_decision[1][1][0] = 0;
  m_->time_dp_decision[1][1][1] = -12;
  ASSERT_TRUE(guarded([&] {
    belu_opt_data_writer_write_bid_price(m_, 2, 0);
    belu_opt_data_writer_write_price_decision(m_, 2, 0);
  }));
  EXPECT_FALSE(exists("bid_price"));
  EXPECT_FALSE(exists("price_decision"));
  expect_table("time_dp_bid_price", {{7, 10, 1, 0, 5.5},
                                     {7, 10, 1, 1, 80},
                                     {7, 10, 2, 0, 2.25},
                                     {7, 10, 2, 1, 80},
                                     {7, 20, 1, 0, 0},
                                     {7, 20, 1, 1, 10},
                                     {7, 20, 1, 2, 60},
                                     {7, 30, 1, 0, 70}});
  expect_table("time_dp_bw_partition", {{7, 10, 11, 1},
                                        {7, 10, 12, 1},
                                        {7, 20, 11, 0},
                                        {7, 20, 12, 1},
                                        {7, 30, 11, 1},
                                        {7, 30, 12, 0}});
  expect_table("time_dp_price_decision", {{7, 500, 1, 1, 0, 901, 100},
                                          {7, 500, 1, 1, 1, 903, 80},
                                          {7, 500, 1, 1, 2, kMissing, kMissing},
                                          {7, 501, 2, 1, 0, 922, 55},
                                          {7, 501, 2, 1, 1, kMissing, kMissing},
                                          {7, 501, 2, 2, 0, 921, 60},
                                          {7, 501, 2, 2, 1, kMissing, kMissing}});

  // With the expected revenue kept, the bid-price table has its sixth column; numbered, the
  // two tables are named after the instance ("time_dp_bw_partition" without a separator).
  m_->time_dp_res_revenue = static_cast<double***>(BASE_MALLOC(3 * sizeof(double**)));
  for (int32_t r = 0; r < 3; ++r) {
    m_->time_dp_res_revenue[r] = OPT_TABLE_2D(double, finals[r], vc[r] + 1);
    for (int32_t f = 0; f < finals[r]; ++f) {
      for (int32_t x = 0; x <= vc[r]; ++x) m_->time_dp_res_revenue[r][f][x] = 1000 * r + 10 * f + x;
    }
  }
  ASSERT_TRUE(guarded([&] {
    belu_opt_time_dp_write_bid_price(m_, 2, 1);
    belu_opt_time_dp_write_bw_partition(m_, 2, m_->time_dp_bw_num_partitions, 0, 1);
  }));
  expect_table("time_dp_bid_price_7", {{7, 10, 1, 0, 5.5, 0},
                                       {7, 10, 1, 1, 80, 1},
                                       {7, 10, 2, 0, 2.25, 10},
                                       {7, 10, 2, 1, 80, 11},
                                       {7, 20, 1, 0, 0, 1000},
                                       {7, 20, 1, 1, 10, 1001},
                                       {7, 20, 1, 2, 60, 1002},
                                       {7, 30, 1, 0, 70, 2000}});
  expect_table("time_dp_bw_partition7", {{7, 10, 11, 1}, {7, 20, 11, 0}, {7, 30, 11, 1}});
}

// ---- status ------------------------------------------------------------------------------------

TEST_F(Opt_Data_Writer_Test, StatusCodeOfTheWorstBitPerInstanceInListOrder) {
  struct Case {
    int32_t id;
    uint64_t bits;
    int32_t code;
  };
  const Case cases[] = {
      {41, BELU_STATUS_FATAL | BELU_STATUS_WARNING, 3},
      {42, BELU_STATUS_ERROR | BELU_STATUS_WARNING, 2},
      {40, BELU_STATUS_WARNING, 1},
      {43, 0, 0},
      {44, BELU_STATUS_FATAL | BELU_STATUS_ERROR, 3},
  };
  std::deque<Belu_Instance> instances;
  Multi_Instance group{};
  opt_ref_list_init(&group.instances, 1);
  for (const Case& c : cases) {
    Belu_Instance& in = instances.emplace_back();
    in.id = c.id;
    in.status = c.bits;
    opt_ref_list_append(&group.instances, &in);
  }
  group.path = data_.data();
  ASSERT_TRUE(guarded([&] { belu_opt_data_writer_write_status(&group, 2, 0); }));
  std::vector<std::vector<double>> rows;
  for (const Case& c : cases) rows.push_back({static_cast<double>(c.id), 1.0 * c.code});
  expect_table("optimization_status", rows);

  // A second group of the path appends.
  Multi_Instance second{};
  opt_ref_list_init(&second.instances, 1);
  Belu_Instance& last = instances.emplace_back();
  last.id = 50;
  opt_ref_list_append(&second.instances, &last);
  second.path = data_.data();
  ASSERT_TRUE(guarded([&] { belu_opt_data_writer_write_status(&second, 1, 0); }));
  rows.push_back({50, 0});
  expect_table("optimization_status", rows);
  opt_ref_list_free(&group.instances);
  opt_ref_list_free(&second.instances);
}

}  // namespace
