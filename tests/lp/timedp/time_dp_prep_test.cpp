// The preparation of the time-based programme: partition counts by both methods and their
// limit, the current booking window, rates of cancellation and no-show from the changes of
// demand between windows, the walk penalty, virtual capacity and the spread of its shortfall,
// days mapped to DP partitions, and pairs without demand by booking window left out. Every
// expected value is worked out by hand in the comments.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/hash_map.h"
#include "base/memory.h"
#include "decomposition/demand_fixture.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_tables.h"
#include "lp/timedp/time_dp.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_resource.h"
#include "model/forecast_instance.h"
#include "support/base_fixture.h"
#include "support/opt_instance_builder.h"

namespace {

using belu_test::make_demand_manager;
using belu_test::Point;
using belu_test::set_cell;

constexpr double kTight = 1e-9;

// lambda = 0 gives one partition; method 1 rounds the lower end of its bisection (a window
// needing 5.2997 partitions gets 5, not 6: 0.7873 requests, threshold 0.01); method 2 rounds
// lambda; beyond max_partitions both give max_partitions and say so.
TEST(Time_DP_Partition_Count, BothMethodsAndTheLimit) {
  struct Case {
    double lambda;
    int32_t method;
    double threshold;
    int32_t max;
    int32_t expected;
    int32_t capped;
  };
  const Case cases[] = {
      {0.0, 1, 0.001, 10, 1, 0},   {0.0, 2, 0.001, 10, 1, 0},   {0.7873, 1, 0.01, 100, 5, 0},
      {0.04, 1, 0.01, 100, 1, 0},  {1.49, 2, 0.01, 100, 1, 0},  {2.5, 2, 0.01, 100, 3, 0},
      {50.0, 1, 0.001, 10, 10, 1}, {50.0, 2, 0.001, 10, 10, 1}, {1e300, 1, 1e-6, 100000, 100000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lambda) + " method " + std::to_string(c.method));
    int32_t capped = -1;
    EXPECT_EQ(belu_opt_time_dp_partition_count(c.lambda, c.method, c.threshold, c.max, &capped),
              c.expected);
    EXPECT_EQ(capped, c.capped);
  }
}

class Time_DP_Prep_Test : public belu_test::Base_Test {
 protected:
  void SetUp() override {
    Base_Test::SetUp();
    SetUp_instance();
  }
  // Instance 8, the night 200, current period 190: 10 days before arrival.
  void SetUp_instance() {
    b_ = std::make_unique<belu_test::Opt_Instance_Builder>(8, 200, 200, 190, 3);
    res_ = b_->add_resource(11);
    cs_ = b_->add_segment(1);
    b_->set_service_lengths({1});
  }
  void TearDown() override {
    if (contexts_ != nullptr && !belu_instance_is_failed(instance_)) {
      belu_opt_time_dp_delete(contexts_);
    }
    belu_opt_manager_delete(m_);
    Base_Test::TearDown();
  }

  Belu_Prod_Cs* pair(int32_t product_id, int32_t group) {
    Belu_Prod_Cs* p = b_->add_prod_cs(b_->add_product(product_id, {{res_, 1}}), cs_, "AY");
    p->priceable = 1;
    p->has_price_grid = 1;
    b_->add_group(group, 1, p, {});
    return p;
  }

  // Windows (id, start, end) in index order; capacity and cost of walk of the night.
  // A window whose id is `unconfigured` is in the instance's map but has no configuration.
  void build(const std::vector<Booking_Window>& windows, int32_t capacity, double walk,
             int32_t unconfigured = 0) {
    std::vector<int32_t> ids;
    for (const Booking_Window& w : windows) ids.push_back(w.booking_window_id);
    b_->set_booking_windows(ids);
    instance_ = b_->build();
    auto* f = static_cast<Forecast_Instance*>(
        base_malloc(sizeof(Forecast_Instance), __FILE__, __LINE__, "Forecast_Instance"));
    hash_map_record_init(&f->booking_windows, 5, hash_map_int_hash, hash_map_int_equal, pool());
    for (const Booking_Window& w : windows) {
      if (w.booking_window_id == unconfigured) continue;
      auto* copy = static_cast<Booking_Window*>(
          base_malloc(sizeof(Booking_Window), __FILE__, __LINE__, "Booking_Window"));
      *copy = w;
      hash_map_record_put(&f->booking_windows, static_cast<Hash_Map_Key>(w.booking_window_id),
                          copy);
    }
    instance_->forecast_instance = f;
    belu_resource_set_capacity(res_, 200, capacity);
    belu_resource_set_cost_of_walk(res_, 200, walk);
    instance_->overbooking_multiplier = 1.25;
    instance_->discretize_method = 2;
    instance_->discretize_threshold = 0.001;
    instance_->max_partitions = 10000;
  }

  // A stay of one night on the books of the pair's night.
  void add_sold(Belu_Prod_Cs* pair, int32_t sold, double revenue, double cancel, double noshow) {
    pair->sold_lists =
        static_cast<Sold_List**>(base_malloc(sizeof(Sold_List*), __FILE__, __LINE__, "Sold_List*"));
    pair->sold_lists[0] =
        static_cast<Sold_List*>(base_malloc(sizeof(Sold_List), __FILE__, __LINE__, "Sold_List"));
    opt_ref_list_init(pair->sold_lists[0], 1);
    auto* info = static_cast<Sold_Info*>(base_malloc(sizeof(Sold_Info), __FILE__, __LINE__, "S"));
    *info = {sold, revenue, 0.0, cancel, noshow, 1, 200, 0, nullptr, nullptr};
    opt_ref_list_append(pair->sold_lists[0], info);
  }

  Time_DP* prepare() {
    m_ = make_demand_manager(instance_);
    contexts_ = belu_opt_time_dp_create(m_);
    belu_opt_time_dp_prep(contexts_[0].time_dp);
    return contexts_[0].time_dp;
  }

  // Ends the prepared instance and starts a new one as SetUp does, for a table of cases.
  void restart() {
    if (contexts_ != nullptr && !belu_instance_is_failed(instance_)) {
      belu_opt_time_dp_delete(contexts_);
    }
    belu_opt_manager_delete(m_);
    contexts_ = nullptr;
    m_ = nullptr;
    instance_ = nullptr;
    SetUp_instance();
  }

  // The decision over bid prices bid(f, x) in every final partition f and on-hand count x.
  template <typename F>
  void decide_at(F bid) {
    for (int32_t r = 0; r < m_->num_res; ++r) {
      const Time_DP_Final_Res_Info& info = m_->time_dp_res_info[r];
      for (int32_t f = 0; f < info.tot_partition; ++f) {
        for (int32_t x = 0; x <= info.vc; ++x) m_->time_dp_res_bid_price[r][f][x] = bid(f, x);
      }
    }
    belu_opt_time_dp_decision(m_);
    ASSERT_FALSE(belu_instance_is_failed(instance_)) << journal().text();
  }

  std::unique_ptr<belu_test::Opt_Instance_Builder> b_;
  Belu_Resource* res_ = nullptr;
  Belu_Customer_Segment* cs_ = nullptr;
  Belu_Instance* instance_ = nullptr;
  Belu_Opt_Manager* m_ = nullptr;
  Res_Time_DP_Context* contexts_ = nullptr;
};

const std::vector<Booking_Window> kWindows = {{1, 0, 7}, {2, 7, 30}, {3, 30, 90}};

// Cumulative demand 6, 4, 1.5 in windows 0, 1, 2: bookings 2 and 2.5 in the two windows still
// open (10 days before arrival lies in window 1). Method 2 cuts them into 2 and 3 partitions;
// capacity 10 x 1.25 = 12.5 gives 13 (half away from zero), so the shortfall 13 - 5 = 8 is
// spread 4, 4 and the windows hold 6 and 7 partitions.
TEST_F(Time_DP_Prep_Test, CurrentWindowPartitionsAndVirtualCapacity) {
  Belu_Prod_Cs* p = pair(101, 1);
  build(kWindows, 10, 40.0);
  set_cell(instance_, p, 0, 0, 0, {{100, 0, 6.0, 0}});
  set_cell(instance_, p, 0, 0, 1, {{100, 0, 4.0, 0}});
  set_cell(instance_, p, 0, 0, 2, {{100, 0, 1.5, 0}});
  Time_DP* td = prepare();
  ASSERT_FALSE(belu_instance_is_failed(instance_)) << journal().text();
  EXPECT_EQ(m_->current_bw_idx, 1);
  ASSERT_EQ(td->num_mr_dmd[0][0], 1);
  ASSERT_EQ(td->num_mr_dmd[0][1], 1);
  EXPECT_NEAR(td->mr_dmd[0][0][0].demand, 2.0, kTight);
  EXPECT_NEAR(td->mr_dmd[0][1][0].demand, 2.5, kTight);
  EXPECT_NEAR(td->mr_dmd[0][1][0].net_price, 100.0, kTight);
  EXPECT_EQ(td->res_info[0].vc, 13);
  EXPECT_EQ(m_->time_dp_res_info[0].vc, 13);
  EXPECT_EQ(td->partition[0][0].num_partition, 6);
  EXPECT_EQ(td->partition[0][1].num_partition, 7);
  EXPECT_EQ(td->res_info[0].tot_partition, 13);
  EXPECT_EQ(m_->time_dp_res_info[0].tot_partition, 13);
  EXPECT_EQ(m_->time_dp_bw_num_partitions[0][0], 6);
  EXPECT_EQ(m_->time_dp_bw_num_partitions[0][1], 7);
  for (int32_t t = 0; t < 13; ++t) {
    EXPECT_EQ(td->part_bw_idx[0][t], t < 6 ? 0 : 1) << t;
    EXPECT_EQ(m_->time_dp_part_bw_idx[0][t], t < 6 ? 0 : 1) << t;
  }
  // No bookings on hand and no cancellations: the walk penalty is the cost of walk plus the
  // average rate of the current window's bookings, 100.
  EXPECT_NEAR(td->res_info[0].walk_penalty, 140.0, kTight);
  EXPECT_EQ(td->res_cancel[0][0].cancel_rate, 0.0);
}

// Two price points, cumulative demand (6, 4, 1.5) and (2, 3, 1), windows 0 and 1 open.
// Window 1: bookings 2.5 + 2 = 4.5, on hand 1.5 + 1 = 2.5, no cancellation. Window 0: point 0
// books 2 (on hand 4), point 1 loses 1 (on hand 3): cancel rate 1 / (2 + 7) = 1/9.
// No-shows 0.2 (refund 20 %) in window 1, 0.1 (refund 50 %) in window 0: booked 6.5, rate
// (0.2 x 4.5 + 0.1 x 2) / 6.5 = 1.1 / 6.5, refund (20 x 4.5 + 50 x 2) / 6.5 = 190 / 6.5.
// Walk penalty: cost of walk 40 plus the average shown rate of the 2 rooms on hand (revenue
// 300, kept 0.9 x 0.95) and the current window's bookings (2.5 at 100, 2 at 150):
// (256.5 + 250 + 300) / (1.71 + 4.5).
TEST_F(Time_DP_Prep_Test, CancellationNoShowAndWalkPenaltyFromTheDemandChanges) {
  Belu_Prod_Cs* p = pair(101, 1);
  build(kWindows, 10, 40.0);
  const NoShowFcst w0 = {0.0, 0.1, 50.0, 30.0};
  const NoShowFcst w1 = {0.0, 0.2, 20.0, 10.0};
  set_cell(instance_, p, 0, 0, 0, {{100, 0, 6.0, 0}, {150, 0, 2.0, 0}}, &w0);
  set_cell(instance_, p, 0, 0, 1, {{100, 0, 4.0, 0}, {150, 0, 3.0, 0}}, &w1);
  set_cell(instance_, p, 0, 0, 2, {{100, 0, 1.5, 0}, {150, 0, 1.0, 0}});
  add_sold(p, 2, 300.0, 0.1, 0.05);
  Time_DP* td = prepare();
  ASSERT_FALSE(belu_instance_is_failed(instance_)) << journal().text();
  const Time_DP_Cancel& c0 = td->res_cancel[0][0];
  EXPECT_NEAR(c0.booked, 2.0, kTight);
  EXPECT_NEAR(c0.cancelled, 1.0, kTight);
  EXPECT_NEAR(c0.on_hand, 7.0, kTight);
  EXPECT_NEAR(c0.cancel_rate, 1.0 / 9.0, kTight);
  EXPECT_NEAR(td->res_cancel[0][1].booked, 4.5, kTight);
  EXPECT_NEAR(td->res_cancel[0][1].on_hand, 2.5, kTight);
  EXPECT_EQ(td->res_cancel[0][1].cancel_rate, 0.0);
  EXPECT_NEAR(td->prod_cs_cancel[0][0][0].cancel_rate, 1.0 / 9.0, kTight);
  const Time_DP_Noshow& n = td->prod_cs_noshow[0][0];
  EXPECT_NEAR(n.noshow_rate, 1.1 / 6.5, kTight);
  EXPECT_NEAR(n.noshow_refund_pct, 190.0 / 6.5, kTight);
  EXPECT_NEAR(td->res_noshow[0].noshow_rate, 1.1 / 6.5, kTight);
  EXPECT_NEAR(td->res_info[0].walk_penalty, 40.0 + 806.5 / 6.21, kTight);
  // Refund and show of a booking taken at the arrival, and one partition out (window 0's
  // survival s = (8/9)^(1/n), its cancel refund 30 %).
  const double* refund = td->refund_frac[0][0];
  const double* show = td->show_prob[0][0];
  ASSERT_NE(refund, nullptr);
  EXPECT_NEAR(refund[0], (1.1 / 6.5) * (190.0 / 6.5) / 100.0, kTight);
  EXPECT_NEAR(show[0], 1.0 - 1.1 / 6.5, kTight);
  const double s = std::pow(8.0 / 9.0, 1.0 / td->partition[0][0].num_partition);
  EXPECT_NEAR(refund[1], refund[0] * s + (1.0 - s) * 0.3, kTight);
  EXPECT_NEAR(show[1], show[0] * s, kTight);
}

// A pair without demand by booking window has no refund or show table, adds nothing to the
// sums and gives the programme no demand (its records carry no window).
TEST_F(Time_DP_Prep_Test, PairWithoutWindowDemandIsLeftOut) {
  Belu_Prod_Cs* p = pair(101, 1);
  Belu_Prod_Cs* flat = pair(102, 2);
  build(kWindows, 10, 40.0);
  set_cell(instance_, p, 0, 0, 0, {{100, 0, 6.0, 0}});
  set_cell(instance_, p, 0, 0, 1, {{100, 0, 4.0, 0}});
  set_cell(instance_, p, 0, 0, 2, {{100, 0, 1.5, 0}});
  set_cell(instance_, flat, 0, 0, -1, {{90, 0, 30.0, 0}});
  Time_DP* td = prepare();
  ASSERT_FALSE(belu_instance_is_failed(instance_)) << journal().text();
  EXPECT_EQ(td->refund_frac[1][0], nullptr);
  EXPECT_EQ(td->show_prob[1][0], nullptr);
  EXPECT_EQ(td->prod_cs_cancel[1][0][0].booked, 0.0);
  EXPECT_EQ(td->prod_cs_noshow[1][0].booked, 0.0);
  EXPECT_EQ(td->num_mr_dmd[0][0] + td->num_mr_dmd[0][1], 2);
  EXPECT_NEAR(td->partition[0][0].demand + td->partition[0][1].demand, 4.5, kTight);
}

// Every window starts after the days left: all are in the past, the instance is fatal.
TEST_F(Time_DP_Prep_Test, AllWindowsInThePastIsFatal) {
  Belu_Prod_Cs* p = pair(101, 1);
  build({{1, 12, 20}, {2, 20, 40}}, 10, 40.0);
  set_cell(instance_, p, 0, 0, 0, {{100, 0, 6.0, 0}});
  set_cell(instance_, p, 0, 0, 1, {{100, 0, 4.0, 0}});
  prepare();
  EXPECT_TRUE(belu_instance_is_failed(instance_));
  EXPECT_NE(journal().text().find("All booking windows are in the past"), std::string::npos);
}

// A window id of the instance without its configuration is a finding, not a read of nothing.
TEST_F(Time_DP_Prep_Test, WindowWithoutConfigurationIsFatal) {
  Belu_Prod_Cs* p = pair(101, 1);
  build(kWindows, 10, 40.0, 2);
  set_cell(instance_, p, 0, 0, 0, {{100, 0, 6.0, 0}});
  set_cell(instance_, p, 0, 0, 1, {{100, 0, 4.0, 0}});
  set_cell(instance_, p, 0, 0, 2, {{100, 0, 1.5, 0}});
  prepare();
  EXPECT_TRUE(belu_instance_is_failed(instance_));
  EXPECT_NE(journal().text().find("booking window id 2 (booking-window index 1) has no "
                                  "configuration"),
            std::string::npos);
}

// By period: window 0 has 7 days over 6 DP partitions, window 1 (current, 10 days out) is
// cut to 11 - 7 = 4 days over 7 partitions. Days of window 0 cover a/L = 6a/7 partitions:
// [0,0] [0,1] [1,2] [2,3] [3,4] [4,5] [5,5]; of window 1 (from 6) 7a/4: [6,7] [7,9] [9,11]
// [11,12].
TEST_F(Time_DP_Prep_Test, DaysMapToRunsOfPartitions) {
  Belu_Prod_Cs* p = pair(101, 1);
  build(kWindows, 10, 40.0);
  instance_->decision_by_period = 1;
  set_cell(instance_, p, 0, 0, 0, {{100, 0, 6.0, 0}});
  set_cell(instance_, p, 0, 0, 1, {{100, 0, 4.0, 0}});
  set_cell(instance_, p, 0, 0, 2, {{100, 0, 1.5, 0}});
  Time_DP* td = prepare();
  ASSERT_FALSE(belu_instance_is_failed(instance_)) << journal().text();
  EXPECT_EQ(m_->time_dp_bw_num_partitions[0][0], 7);
  EXPECT_EQ(m_->time_dp_bw_num_partitions[0][1], 4);
  ASSERT_EQ(m_->time_dp_res_info[0].tot_partition, 11);
  const int32_t spans[11][2] = {{0, 0}, {0, 1}, {1, 2}, {2, 3},  {3, 4},  {4, 5},
                                {5, 5}, {6, 7}, {7, 9}, {9, 11}, {11, 12}};
  for (int32_t f = 0; f < 11; ++f) {
    EXPECT_EQ(td->partition_start_end[0][f].start, spans[f][0]) << f;
    EXPECT_EQ(td->partition_start_end[0][f].end, spans[f][1]) << f;
    EXPECT_EQ(m_->time_dp_part_bw_idx[0][f], f < 7 ? 0 : 1) << f;
  }
}

}  // namespace

namespace {

// The decision over the programme's bid prices. Anchor A ("AY") sells 100 and 150 with window
// demands (2, 0.5) in window 0 and (2.5, 0.5) in window 1; member M ("LY") has the same prices
// with demands (1, 1) in window 1 only and adds its gains where they are positive. With bid
// price b, window 0 offers 100 while 2(100 - b) >= 0.5(150 - b), that is b <= 83.33, and 150
// up to b = 150; window 1 offers 100 while 3.5(100 - b) >= 1.5(150 - b), b <= 62.5. Above
// 150 every price loses: the 'Y' anchor is closed with code -10 and M follows it. M is
// undecided (-1) in window 0, where it has no price points. With the house full the bid price
// is the walk penalty 40 + 575 / 5 = 155.
TEST_F(Time_DP_Prep_Test, DecisionValuesEachStateAgainstItsBidPrice) {
  Belu_Prod_Cs* a = b_->add_prod_cs(b_->add_product(101, {{res_, 1}}), cs_, "AY");
  Belu_Prod_Cs* member = b_->add_prod_cs(b_->add_product(102, {{res_, 1}}), cs_, "LY");
  for (Belu_Prod_Cs* p : {a, member}) {
    p->priceable = 1;
    p->has_price_grid = 1;
  }
  b_->add_group(1, 1, a, {member});
  build(kWindows, 10, 40.0);
  set_cell(instance_, a, 0, 0, 0, {{100, 0, 6.0, 0}, {150, 0, 2.0, 0}});
  set_cell(instance_, a, 0, 0, 1, {{100, 0, 4.0, 0}, {150, 0, 1.5, 0}});
  set_cell(instance_, a, 0, 0, 2, {{100, 0, 1.5, 0}, {150, 0, 1.0, 0}});
  set_cell(instance_, member, 0, 0, 1, {{100, 0, 1.0, 0}, {150, 0, 1.0, 0}});
  set_cell(instance_, member, 0, 0, 2, {{100, 0, 0.0, 0}, {150, 0, 0.0, 0}});
  Time_DP* td = prepare();
  ASSERT_FALSE(belu_instance_is_failed(instance_)) << journal().text();
  belu_opt_time_dp_run_resource(&contexts_[0]);
  belu_opt_time_dp_decision(m_);
  ASSERT_FALSE(belu_instance_is_failed(instance_)) << journal().text();
  ASSERT_EQ(m_->num_prod_cs_id, 2);
  const Time_DP_Final_Res_Info& info = m_->time_dp_res_info[0];
  EXPECT_NEAR(td->res_info[0].walk_penalty, 155.0, kTight);
  EXPECT_NEAR(m_->time_dp_res_bid_price[0][0][info.vc], 155.0, kTight);
  int32_t offers[2] = {0, 0};
  for (int32_t f = 0; f < info.tot_partition; ++f) {
    const int32_t window = m_->time_dp_part_bw_idx[0][f];
    for (int32_t x = 0; x <= info.vc; ++x) {
      const double bid = m_->time_dp_res_bid_price[0][f][x];
      const double limit = window == 0 ? 125.0 / 1.5 : 62.5;
      const int32_t expected = bid > 150.0 ? -10 : (bid <= limit ? 0 : 1);
      if (expected >= 0) ++offers[expected];
      EXPECT_EQ(m_->time_dp_decision[a->time_dp_id][f][x], expected) << f << " " << x;
      EXPECT_EQ(m_->time_dp_decision[member->time_dp_id][f][x], window == 0 ? -1 : expected)
          << f << " " << x;
    }
  }
  // Both prices are offered somewhere, so the states do differ.
  EXPECT_GT(offers[0], 0);
  EXPECT_GT(offers[1], 0);
}

}  // namespace

namespace {

// A group over two room types: anchor A on resource 11 (capacity 10, vc 13), member M ("LS")
// on resource 12 (capacity 4, vc 5), one price point each. Loading fails such an instance;
// were one to reach the programme, the marginal-revenue step passes such cells through without
// a frontier point and reports so, and the decision keeps each product within its own room
// type's states: M's table has resource 12's partitions and 6 on-hand counts (the sanitizer
// build sees any access outside them); a state where A takes no part leaves M undecided.
TEST_F(Time_DP_Prep_Test, GroupOverTwoRoomTypesRunsEachOnItsOwnStates) {
  Belu_Resource* other = b_->add_resource(12);
  Belu_Prod_Cs* a = b_->add_prod_cs(b_->add_product(101, {{res_, 1}}), cs_, "AY");
  Belu_Prod_Cs* member = b_->add_prod_cs(b_->add_product(102, {{other, 1}}), cs_, "LS");
  for (Belu_Prod_Cs* p : {a, member}) {
    p->priceable = 1;
    p->has_price_grid = 1;
  }
  b_->add_group(1, 1, a, {member});
  build(kWindows, 10, 40.0);
  belu_resource_set_capacity(other, 200, 4);
  belu_resource_set_cost_of_walk(other, 200, 30.0);
  for (Belu_Prod_Cs* p : {a, member}) {
    set_cell(instance_, p, 0, 0, 0, {{100, 0, 6.0, 0}});
    set_cell(instance_, p, 0, 0, 1, {{100, 0, 4.0, 0}});
    set_cell(instance_, p, 0, 0, 2, {{100, 0, 1.5, 0}});
  }
  Time_DP* td = prepare();
  ASSERT_FALSE(belu_instance_is_failed(instance_)) << journal().text();
  EXPECT_EQ(td->num_mr_dmd[1][0] + td->num_mr_dmd[1][1], 2);
  EXPECT_EQ(td->res_info[1].vc, 5);
  for (int32_t r = 0; r < 2; ++r) belu_opt_time_dp_run_resource(&contexts_[r]);
  belu_opt_time_dp_decision(m_);
  ASSERT_FALSE(belu_instance_is_failed(instance_)) << journal().text();
  const Time_DP_Final_Res_Info& own = m_->time_dp_res_info[1];
  EXPECT_EQ(own.vc, 5);
  EXPECT_LT(own.tot_partition, m_->time_dp_res_info[0].tot_partition);
  for (int32_t f = 0; f < own.tot_partition; ++f) {
    for (int32_t x = 0; x <= own.vc; ++x) {
      const int32_t d = m_->time_dp_decision[member->time_dp_id][f][x];
      EXPECT_TRUE(d == 0 || d == -1 || d == -10) << f << " " << x << " " << d;
    }
  }
}

}  // namespace

namespace {

// Two windows whose method-2 counts are 2^30 each: their sum, 2^31, is past 32 bits. It is
// refused as too large, not wrapped to a negative count that passes the size check.
TEST_F(Time_DP_Prep_Test, PartitionCountsPastThirtyTwoBitsAreTooLarge) {
  Belu_Prod_Cs* p = pair(101, 1);
  build(kWindows, 10, 40.0);
  instance_->max_partitions = 1 << 30;
  const double half = 1073741824.0;  // 2^30
  set_cell(instance_, p, 0, 0, 0, {{100, 0, 2.0 * half + 1.0, 0}});
  set_cell(instance_, p, 0, 0, 1, {{100, 0, half + 1.0, 0}});
  set_cell(instance_, p, 0, 0, 2, {{100, 0, 1.0, 0}});
  prepare();
  EXPECT_TRUE(belu_instance_is_failed(instance_));
  EXPECT_NE(journal().text().find("time-dp tables of resource id 11 are too large"),
            std::string::npos)
      << journal().text();
}

// Every resource's tables are made before any of them runs, so what an instance's resources
// hold together is bounded (1,024 MiB), not only each resource's own. Capacity 4,800 x 1.25 gives
// a virtual capacity of 6,000, and the demand's few partitions are spread to 6,000 final ones:
// a resource holds its bid prices (8 bytes) and its one pair's decisions (4 bytes) over 6,000 x
// 6,001 cells, 432 MB, and binomial rows of 8 x 6,001 x 6,002 / 2 bytes, 144 MB: some 550 MiB
// alone, which fits, and twice that for two resources, which does not. The check only sizes
// the tables (as a data-quality run does): nothing is made for them.
TEST_F(Time_DP_Prep_Test, ResourcesThatFitAloneButNotTogetherFailTheInstance) {
  for (const int32_t resources : {1, 2}) {
    SCOPED_TRACE(resources);
    restart();
    journal().clear();
    Belu_Prod_Cs* first = pair(101, 1);
    Belu_Resource* second = resources == 2 ? b_->add_resource(12) : nullptr;
    Belu_Prod_Cs* other = nullptr;
    if (second != nullptr) {
      other = b_->add_prod_cs(b_->add_product(102, {{second, 1}}), cs_, "AY");
      other->priceable = 1;
      other->has_price_grid = 1;
      b_->add_group(2, 1, other, {});
    }
    build(kWindows, 4800, 40.0);
    if (second != nullptr) {
      belu_resource_set_capacity(second, 200, 4800);
      belu_resource_set_cost_of_walk(second, 200, 40.0);
    }
    for (Belu_Prod_Cs* p : {first, other}) {
      if (p == nullptr) continue;
      set_cell(instance_, p, 0, 0, 0, {{100, 0, 6.0, 0}});
      set_cell(instance_, p, 0, 0, 1, {{100, 0, 4.0, 0}});
      set_cell(instance_, p, 0, 0, 2, {{100, 0, 1.5, 0}});
    }
    m_ = make_demand_manager(instance_);
    contexts_ = belu_opt_time_dp_create(m_);
    Time_DP* td = contexts_[0].time_dp;
    td->sizing_only = 1;
    belu_opt_time_dp_prep(td);
    const std::string text = journal().text();
    ASSERT_EQ(td->res_info[0].vc, 6000);
    if (resources == 1) {
      EXPECT_FALSE(belu_instance_is_failed(instance_)) << text;
      EXPECT_EQ(m_->time_dp_res_info[0].tot_partition, 6000);
      continue;
    }
    EXPECT_TRUE(belu_instance_is_failed(instance_));
    EXPECT_NE(text.find("the time-dp tables of its 2 resources would take "), std::string::npos)
        << text;
    EXPECT_NE(text.find("more than the 1024 MB an instance may take"), std::string::npos) << text;
  }
}

// The shortfall up to the virtual capacity goes to the windows nearest the arrival first:
// s = vc - partitions, q = s div W, and the first s - qW windows take one more. Three open
// windows (10 days out); window demands by method 2 give the counts before the spread.
TEST_F(Time_DP_Prep_Test, ShortfallIsSpreadFromTheArrivalOutwards) {
  struct Case {
    double demand[3];  // per window
    int32_t capacity;
    int32_t vc;
    int32_t expected[3];
  };
  const Case cases[] = {
      // 1, 1, 1 and vc 13 (12.5 rounded up): 10 more, 4, 3, 3.
      {{0.2, 0.2, 0.2}, 10, 13, {5, 4, 4}},
      // 2, 2, 1 and vc 13: 8 more, 3, 3, 2.
      {{2.0, 2.0, 0.2}, 10, 13, {5, 5, 3}},
      // 1, 1, 1 and vc 10: 7 more, 3, 2, 2.
      {{0.2, 0.2, 0.2}, 8, 10, {4, 3, 3}},
      // 3, 1, 1 and vc 5: 0 more.
      {{3.0, 0.2, 0.2}, 4, 5, {3, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.demand[0]) + " " + std::to_string(c.capacity));
    restart();
    Belu_Prod_Cs* p = pair(101, 1);
    build({{1, 0, 3}, {2, 3, 6}, {3, 6, 40}}, c.capacity, 40.0);
    const double cumulative[3] = {c.demand[0] + c.demand[1] + c.demand[2],
                                  c.demand[1] + c.demand[2], c.demand[2]};
    for (int32_t b = 0; b < 3; ++b) set_cell(instance_, p, 0, 0, b, {{100, 0, cumulative[b], 0}});
    Time_DP* td = prepare();
    ASSERT_FALSE(belu_instance_is_failed(instance_)) << journal().text();
    ASSERT_EQ(m_->current_bw_idx, 2);
    EXPECT_EQ(td->res_info[0].vc, c.vc);
    for (int32_t b = 0; b < 3; ++b) {
      EXPECT_EQ(td->partition[0][b].num_partition, c.expected[b]) << b;
      EXPECT_EQ(m_->time_dp_bw_num_partitions[0][b], c.expected[b]) << b;
    }
    EXPECT_EQ(td->res_info[0].tot_partition, c.expected[0] + c.expected[1] + c.expected[2]);
  }
}

// The decision against bid prices set by hand: bid price 10x with x on hand in every partition.
// An anchor ("AY") selling 100 and 150 with window demands 2 and 1 offers 100 while
// 2(100 - c) >= 150 - c, that is while its displacement cost c <= 50 (a tie goes to the lower
// price), 150 while c < 150, and closes (-10) above. A product using 2 rooms costs
// c = 2 x 10x: 100 up to x = 2, 150 up to x = 7, closed from x = 8; one room's product offers
// 100 up to x = 5 and 150 up to vc = 13.
TEST_F(Time_DP_Prep_Test, DisplacementCostIsTheBidPriceTimesTheRoomsUsed) {
  Belu_Prod_Cs* one = b_->add_prod_cs(b_->add_product(101, {{res_, 1}}), cs_, "AY");
  Belu_Prod_Cs* two = b_->add_prod_cs(b_->add_product(102, {{res_, 2}}), cs_, "AY");
  for (Belu_Prod_Cs* p : {one, two}) {
    p->priceable = 1;
    p->has_price_grid = 1;
  }
  b_->add_group(1, 1, one, {});
  b_->add_group(2, 1, two, {});
  build(kWindows, 10, 40.0);
  for (Belu_Prod_Cs* p : {one, two}) {
    set_cell(instance_, p, 0, 0, 0, {{100, 0, 5.0, 0}, {150, 0, 3.0, 0}});
    set_cell(instance_, p, 0, 0, 1, {{100, 0, 3.0, 0}, {150, 0, 2.0, 0}});
    set_cell(instance_, p, 0, 0, 2, {{100, 0, 1.0, 0}, {150, 0, 1.0, 0}});
  }
  prepare();
  ASSERT_FALSE(belu_instance_is_failed(instance_)) << journal().text();
  decide_at([](int32_t, int32_t x) { return 10.0 * x; });
  const Time_DP_Final_Res_Info& info = m_->time_dp_res_info[0];
  ASSERT_GT(info.tot_partition, 0);
  ASSERT_EQ(info.vc, 13);
  for (int32_t f = 0; f < info.tot_partition; ++f) {
    for (int32_t x = 0; x <= info.vc; ++x) {
      EXPECT_EQ(m_->time_dp_decision[one->time_dp_id][f][x], x <= 5 ? 0 : 1) << f << " " << x;
      EXPECT_EQ(m_->time_dp_decision[two->time_dp_id][f][x], x <= 2 ? 0 : (x <= 7 ? 1 : -10))
          << f << " " << x;
    }
  }
}

// A group with products in windows 0 and 1, the current window being 1: each partition is
// decided by the products of its own window. Anchor A ("AY", 100 and 150) has window demands
// (2, 1) in window 0 and (1, 2) in window 1; member M ("LS", same prices) (1, 1) in window 1
// only. With bid price 10x: window 0 offers 100 while 2(100 - c) >= 150 - c, c <= 50;
// window 1 values 100 at 2(100 - c) and 150 at 3(150 - c) and offers 150 below c = 250, so
// always here. M follows A in window 1 and has no product, so no decision, in window 0.
TEST_F(Time_DP_Prep_Test, EachPartitionIsDecidedByTheProductsOfItsWindow) {
  Belu_Prod_Cs* a = b_->add_prod_cs(b_->add_product(101, {{res_, 1}}), cs_, "AY");
  Belu_Prod_Cs* member = b_->add_prod_cs(b_->add_product(102, {{res_, 1}}), cs_, "LS");
  for (Belu_Prod_Cs* p : {a, member}) {
    p->priceable = 1;
    p->has_price_grid = 1;
  }
  b_->add_group(1, 1, a, {member});
  build(kWindows, 10, 40.0);
  set_cell(instance_, a, 0, 0, 0, {{100, 0, 4.0, 0}, {150, 0, 4.0, 0}});
  set_cell(instance_, a, 0, 0, 1, {{100, 0, 2.0, 0}, {150, 0, 3.0, 0}});
  set_cell(instance_, a, 0, 0, 2, {{100, 0, 1.0, 0}, {150, 0, 1.0, 0}});
  set_cell(instance_, member, 0, 0, 1, {{100, 0, 1.0, 0}, {150, 0, 1.0, 0}});
  set_cell(instance_, member, 0, 0, 2, {{100, 0, 0.0, 0}, {150, 0, 0.0, 0}});
  prepare();
  ASSERT_FALSE(belu_instance_is_failed(instance_)) << journal().text();
  ASSERT_EQ(m_->current_bw_idx, 1);
  decide_at([](int32_t, int32_t x) { return 10.0 * x; });
  const Time_DP_Final_Res_Info& info = m_->time_dp_res_info[0];
  int32_t seen[2] = {0, 0};
  for (int32_t f = 0; f < info.tot_partition; ++f) {
    const int32_t window = m_->time_dp_part_bw_idx[0][f];
    ++seen[window];
    for (int32_t x = 0; x <= info.vc; ++x) {
      const int32_t expected = window == 1 || x > 5 ? 1 : 0;
      EXPECT_EQ(m_->time_dp_decision[a->time_dp_id][f][x], expected) << f << " " << x;
      EXPECT_EQ(m_->time_dp_decision[member->time_dp_id][f][x], window == 1 ? expected : -1)
          << f << " " << x;
    }
  }
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
}

}  // namespace
