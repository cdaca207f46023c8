// The marginal-revenue step on hand-built control groups: the all-LOS list with its products
// and cells (member order, members without price points, "NS", negative demand, booking
// windows summed or sliced, the time-based differences), and the frontier records of
// consistent groups (yield members by price, incremental chains, same-demand points),
// inconsistent groups (shared steps, zero bid prices, yield members alone) and pass-through.
// Every expected value is worked out by hand in the comments.
#include "decomposition/marginal_revenue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/log.h"
#include "decomposition/demand_fixture.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "fixtures/data_access/data_access_fixture.h"
#include "support/opt_instance_builder.h"

namespace {

using belu_test::make_demand_manager;
using belu_test::Opt_Instance_Builder;
using belu_test::Point;
using belu_test::set_cell;

constexpr double kTight = 1e-9;

// What a record must hold, field by field; NaN leaves a field unchecked.
struct Expect {
  Belu_Prod_Cs* pair;
  int32_t price_point;
  double demand;
  double price;
  double los_price;
  double demand_var = NAN;
  int32_t opt_flag = 0;
  int32_t hb_id = -1;
};

void expect_record(const Belu_Opt_Los_Prod_Demand* d, const Expect& e, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(d->prod_cs, e.pair);
  EXPECT_EQ(d->price_point_id, e.price_point);
  EXPECT_NEAR(d->demand, e.demand, kTight);
  EXPECT_NEAR(d->price, e.price, kTight);
  EXPECT_NEAR(d->los_price, e.los_price, kTight);
  if (!std::isnan(e.demand_var)) {
    EXPECT_NEAR(d->demand_var, e.demand_var, kTight);
  }
  EXPECT_EQ(d->opt_flag, e.opt_flag);
  EXPECT_EQ(d->hb_id, e.hb_id);
}

Belu_Opt_Los_Prod_Demand* all_los(Belu_Opt_Manager* m, int32_t i) {
  return opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(m->all_los_demand_list, i);
}

Rlp_Product* product(Belu_Opt_Manager* m, int32_t i) {
  return opt_ref_list_at<Rlp_Product>(m->rlp_product_list, i);
}

void expect_mr_list(Belu_Opt_Manager* m, const std::vector<Expect>& expected) {
  ASSERT_EQ(m->mr_los_demand_list_size, static_cast<int32_t>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    const Belu_Opt_Los_Prod_Demand* d = m->mr_los_demand_list[i];
    expect_record(d, expected[i], "marginal-revenue record " + std::to_string(i));
    EXPECT_EQ(d->mr_record, 1);
    EXPECT_EQ(d->cpl_id, expected[i].pair->control_grp_id);
  }
}

class Marginal_Revenue_Test : public belu_test::Base_Test {
 protected:
  void SetUp() override {
    Base_Test::SetUp();
    new_instance(1);
  }
  void TearDown() override {
    belu_opt_manager_delete(m_);
    Base_Test::TearDown();
  }

  // Starts a new instance 9 (the manager of the last one goes): nights 100..102, resources 10
  // and 20, segment 1, stays of 1 and 2 nights.
  void new_instance(int32_t workflow) {
    belu_opt_manager_delete(m_);
    m_ = nullptr;
    b_ = std::make_unique<Opt_Instance_Builder>(9, 100, 102, 99, workflow);
    r0_ = b_->add_resource(10);
    r1_ = b_->add_resource(20);
    cs_ = b_->add_segment(1);
    b_->set_service_lengths({1, 2});
  }

  Belu_Prod_Cs* pair(int32_t product_id, std::vector<std::pair<Belu_Resource*, int32_t>> uses,
                     const char* type) {
    Belu_Prod_Cs* p = b_->add_prod_cs(b_->add_product(product_id, uses), cs_, type);
    p->priceable = 1;
    p->has_price_grid = 1;
    return p;
  }
  Belu_Opt_Manager* build(double bid_price = 0.0) {
    instance_ = b_->build();
    m_ = make_demand_manager(instance_);
    EXPECT_FALSE(belu_instance_is_failed(instance_));
    for (int32_t t = 0; t < m_->num_od; ++t) {
      for (int32_t r = 0; r < m_->num_rc; ++r) m_->bid_price[t][r] = bid_price;
    }
    return m_;
  }
  Anchored_Prod_Cs* group(int32_t i) {
    return opt_ref_list_at<Anchored_Prod_Cs>(m_->anchored_prod_cs_list, i);
  }

  std::unique_ptr<Opt_Instance_Builder> b_;
  Belu_Resource* r0_ = nullptr;
  Belu_Resource* r1_ = nullptr;
  Belu_Customer_Segment* cs_ = nullptr;
  Belu_Instance* instance_ = nullptr;
  Belu_Opt_Manager* m_ = nullptr;
};

// Members follow "LS", "LY", "LI" whatever order they were loaded in; a member without price
// points in a cell is counted out of it and gets no product; each record carries its price
// point as loaded, a negative remaining demand counts as none.
TEST_F(Marginal_Revenue_Test, AllLosListFollowsTheMemberOrderAndSkipsMembersWithoutPrices) {
  Belu_Prod_Cs* anchor = pair(101, {{r0_, 1}}, "AY");
  Belu_Prod_Cs* li = pair(102, {{r0_, 1}}, "LI");
  Belu_Prod_Cs* ly = pair(103, {{r0_, 1}}, "LY");
  Belu_Prod_Cs* ls = pair(104, {{r0_, 1}}, "LS");
  Control_Grp* grp = b_->add_group(1, 1, anchor, {li, ly, ls});
  build();
  const NoShowFcst fcst = {0.1, 0.05, 40.0, 25.0};
  // Night 0, one night: the anchor, "LS" and "LI" have two price points, "LY" none.
  set_cell(instance_, anchor, 0, 0, -1, {{190, 10, 3, 2}, {180, -5, 4, 1.5}}, &fcst);
  set_cell(instance_, ls, 0, 0, -1, {{150, 0, 1, 1}, {140, 0, 2, 1}});
  set_cell(instance_, li, 0, 0, -1, {{90, 0, -3, 1}, {0, 0, 5, 2}});

  ASSERT_EQ(belu_opt_mr(m_), 0);
  ASSERT_EQ(m_->all_los_demand_list.size, 6);
  const std::vector<Expect> expected = {{anchor, 0, 3, 200, 200, 4}, {anchor, 1, 4, 175, 175, 2.25},
                                        {ls, 0, 1, 150, 150, 1},     {ls, 1, 2, 140, 140, 1},
                                        {li, 0, 0, 90, 90, 1},       {li, 1, 5, 0.001, 0, 4}};
  const int32_t product_of_record[] = {0, 0, 1, 1, 2, 2};
  for (int32_t i = 0; i < 6; ++i) {
    const Belu_Opt_Los_Prod_Demand* d = all_los(m_, i);
    expect_record(d, expected[i], "all-LOS record " + std::to_string(i));
    EXPECT_EQ(d->arrival_dt, 100);
    EXPECT_EQ(d->los, 1);
    EXPECT_EQ(d->cpl_id, 1);
    EXPECT_EQ(d->mr_record, 0);
    EXPECT_EQ(d->rlp_product_idx, product_of_record[i]);
  }
  const Belu_Opt_Los_Prod_Demand* a1 = all_los(m_, 1);
  EXPECT_EQ(a1->rev_adj, -5);
  EXPECT_EQ(a1->rev_adj_rate, -5);
  EXPECT_EQ(a1->cancel_rate, 0.1);
  EXPECT_EQ(a1->noshow_rate, 0.05);
  EXPECT_EQ(a1->noshow_refund_pct, 40.0);
  EXPECT_EQ(a1->cancel_refund_pct, 25.0);
  EXPECT_EQ(all_los(m_, 2)->cancel_rate, 0.0);  // a cell without forecast

  ASSERT_EQ(m_->rlp_product_list.size, 3);
  EXPECT_EQ(product(m_, 0)->type, 1);
  EXPECT_EQ(product(m_, 0)->anchor_idx, 0);
  EXPECT_EQ(product(m_, 0)->num_linked, 2);
  for (int32_t i = 1; i < 3; ++i) {
    EXPECT_EQ(product(m_, i)->type, 0);
    EXPECT_EQ(product(m_, i)->anchor_idx, 0);
    ASSERT_EQ(product(m_, i)->price_grid_list.size, 2);
    EXPECT_EQ(opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(product(m_, i)->price_grid_list, 1),
              all_los(m_, 2 * i + 1));
  }

  const BAR_Demand_Price_By_AD_LOS& cell = group(0)->ad_los[0][0];
  EXPECT_EQ(cell.num_rates, 2);
  EXPECT_EQ(cell.num_linked, 3);
  EXPECT_EQ(cell.num_slices, 1);
  EXPECT_EQ(cell.first_los_demand_idx, 0);
  EXPECT_EQ(group(0)->ad_los[1][1].num_rates, 0);
  EXPECT_EQ(m_->max_num_rates, 2);
  EXPECT_EQ(m_->max_num_linked, 4);
  // The marginal-revenue list is ready over its own block; the group keeps its load order.
  ASSERT_NE(m_->mr_los_demand_list, nullptr);
  EXPECT_EQ(m_->mr_los_demand_list[5], &m_->mr_los_demand_block[5]);
  EXPECT_EQ(opt_ref_list_at<Belu_Prod_Cs>(grp->linked, 0), li);
}

// Booking windows: without dynamic prices one record per price point sums the windows, with
// rates and refunds weighted by each window's cancellations and no-shows, and a default
// group's anchor product is of type 2. "NS" sells at its single price at every point.
TEST_F(Marginal_Revenue_Test, BookingWindowsSumIntoOneRecordPerPricePoint) {
  b_->set_booking_windows({5, 9});
  Belu_Prod_Cs* anchor = pair(101, {{r0_, 1}}, "AY");
  Belu_Prod_Cs* ns = pair(105, {{r0_, 1}}, "NS");
  b_->add_group(7, 0, anchor, {ns});
  build();
  const NoShowFcst w0 = {0.2, 0.1, 50.0, 30.0};
  const NoShowFcst w1 = {0.5, 0.0, 10.0, 20.0};
  set_cell(instance_, anchor, 0, 0, 0, {{100, 0, 6, 3}, {80, 0, 10, 4}}, &w0);
  set_cell(instance_, anchor, 0, 0, 1, {{100, 0, 2, 1}, {80, 0, -1, 2}}, &w1);
  set_cell(instance_, ns, 0, 0, 0, {{60, 0, 3, 1}});
  set_cell(instance_, ns, 0, 0, 1, {{60, 0, 1, 1}});

  ASSERT_EQ(belu_opt_mr(m_), 0);
  ASSERT_EQ(m_->all_los_demand_list.size, 4);
  // Point 0: demands 6 and 2; kept 0.8*6 + 0.5*2 = 5.8, shows 0.9*4.8 + 1 = 5.32,
  // cancelled 1.2 (refund 30) and 1.0 (refund 20), no-shows 0.48 (refund 50) and 0.
  const Belu_Opt_Los_Prod_Demand* a0 = all_los(m_, 0);
  expect_record(a0, {anchor, 0, 8, 100, 100, 9 + 1}, "anchor point 0");
  EXPECT_NEAR(a0->cancel_rate, 1 - 5.8 / 8, kTight);
  EXPECT_NEAR(a0->noshow_rate, 1 - 5.32 / 5.8, kTight);
  EXPECT_NEAR(a0->cancel_refund_pct, (1.2 * 30 + 1.0 * 20) / 2.2, kTight);
  EXPECT_NEAR(a0->noshow_refund_pct, 50.0, kTight);
  // Point 1: the window with -1 adds nothing.
  expect_record(all_los(m_, 1), {anchor, 1, 10, 80, 80, 16 + 4}, "anchor point 1");
  expect_record(all_los(m_, 2), {ns, 0, 4, 60, 60, 2}, "NS at point 0");
  expect_record(all_los(m_, 3), {ns, 1, 4, 60, 60, 2}, "NS at point 1 sells point 0");
  ASSERT_EQ(m_->rlp_product_list.size, 2);
  EXPECT_EQ(product(m_, 0)->type, 2);
  EXPECT_EQ(product(m_, 0)->num_linked, 1);
  EXPECT_EQ(group(0)->ad_los[0][0].num_slices, 1);
}

// With dynamic prices each booking window is a slice of its own: records carry the window,
// products are made per slice, and the frontier is built slice by slice.
TEST_F(Marginal_Revenue_Test, DynamicPricesKeepOneSlicePerBookingWindow) {
  b_->set_booking_windows({5, 9});
  Belu_Prod_Cs* anchor = pair(101, {{r0_, 1}}, "AY");
  Belu_Prod_Cs* ns = pair(105, {{r0_, 1}}, "NS");
  b_->add_group(7, 0, anchor, {ns});
  build();
  instance_->dynamic_price = 1;
  set_cell(instance_, anchor, 0, 0, 0, {{100, 0, 6, 3}, {80, 0, 10, 4}});
  set_cell(instance_, anchor, 0, 0, 1, {{100, 0, 2, 1}, {80, 0, -1, 2}});
  set_cell(instance_, ns, 0, 0, 0, {{60, 0, 3, 1}});
  set_cell(instance_, ns, 0, 0, 1, {{60, 0, 1, 1}});

  ASSERT_EQ(belu_opt_mr(m_), 0);
  const BAR_Demand_Price_By_AD_LOS& cell = group(0)->ad_los[0][0];
  EXPECT_EQ(cell.num_slices, 2);
  EXPECT_EQ(cell.num_linked, 2);
  ASSERT_EQ(m_->all_los_demand_list.size, 8);
  expect_record(all_los(m_, 0), {anchor, 0, 6, 100, 100, 9, 0, 0}, "slice 0 anchor");
  expect_record(all_los(m_, 5), {anchor, 1, 0, 80, 80, 4, 0, 1}, "slice 1 anchor");
  expect_record(all_los(m_, 7), {ns, 1, 1, 60, 60, 1, 0, 1}, "slice 1 NS");
  ASSERT_EQ(m_->rlp_product_list.size, 4);
  EXPECT_EQ(product(m_, 2)->type, 1);
  EXPECT_EQ(product(m_, 3)->anchor_idx, 2);

  // No bid prices: 0.01 per night and unit, so x is a hundredth of the demand. Slice 0:
  // offers (9, 600 + 180) and (13, 800 + 180) are both on the frontier. Slice 1: (1, 60) at
  // point 1 lies below the line from the origin to (3, 200 + 60) at point 0 and goes.
  ASSERT_EQ(belu_opt_mr_process_linked(m_), 0);
  expect_mr_list(m_, {{anchor, 0, 9, 780.0 / 9, 780.0 / 9, NAN, 0, 0},
                      {anchor, 1, 4, 200.0 / 4, 980.0 / 13, NAN, 0, 0},
                      {anchor, 0, 3, 260.0 / 3, 260.0 / 3, NAN, 0, 1}});
}

// The time-based programme takes the change of remaining demand from one window to the next
// as a window's bookings; the last window keeps its own, and nothing is clamped.
TEST_F(Marginal_Revenue_Test, TimeBasedWorkflowTakesTheChangeBetweenWindows) {
  new_instance(3);
  b_->set_booking_windows({5, 9});
  Belu_Prod_Cs* anchor = pair(101, {{r0_, 1}}, "AY");
  b_->add_group(7, 1, anchor, {});
  build();
  set_cell(instance_, anchor, 0, 0, 0, {{100, 0, 6, 3}, {80, 0, 10, 4}});
  set_cell(instance_, anchor, 0, 0, 1, {{100, 0, 2, 1}, {80, 0, -1, 2}});

  ASSERT_EQ(belu_opt_mr(m_), 0);
  ASSERT_EQ(m_->all_los_demand_list.size, 4);
  const double expected[] = {6 - 2, 10 - (-1), 2, -1};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(all_los(m_, i)->demand, expected[i]) << i;
  EXPECT_EQ(all_los(m_, 2)->hb_id, 1);
  EXPECT_NE(m_->mr_los_demand_block, nullptr);
}

// A lone anchor over four price points, bid price 50: points (x, y) = (50 d, revenue) are
// (100, 600), (250, 750), (450, 1080), (500, 800). The second lies below the line from the
// first to the third and goes; the fourth earns less than the third and never enters.
TEST_F(Marginal_Revenue_Test, ConcaveFrontierOfALoneAnchor) {
  for (const char* type : {"AY", "AN"}) {
    SCOPED_TRACE(type);
    new_instance(1);
    Belu_Prod_Cs* anchor = pair(101, {{r0_, 1}}, type);
    b_->add_group(1, 1, anchor, {});
    build(50.0);
    const NoShowFcst fcst = {0.1, 0.2, 40.0, 30.0};
    set_cell(instance_, anchor, 0, 0, -1,
             {{290, 10, 2, 1}, {150, 0, 5, 1}, {116, 4, 9, 2}, {80, 0, 10, 1}}, &fcst);
    ASSERT_EQ(belu_opt_mr(m_), 0);
    ASSERT_EQ(belu_opt_mr_process_linked(m_), 0);
    const int32_t flag = type[1] == 'N' ? 1 : 0;
    expect_mr_list(m_,
                   {{anchor, 0, 2, 300, 300, 1, flag}, {anchor, 2, 7, 480.0 / 7, 120, 3, flag}});
    const Belu_Opt_Los_Prod_Demand* step = m_->mr_los_demand_list[1];
    // Adjustment amounts 2 * 10 and 9 * 4.
    EXPECT_NEAR(step->rev_adj, (36.0 - 20.0) / 7, kTight);
    EXPECT_NEAR(step->rev_adj_rate, 4.0, kTight);
    EXPECT_NEAR(step->cancel_rate, 0.1, kTight);
    EXPECT_NEAR(step->noshow_rate, 0.2, kTight);
    EXPECT_NEAR(step->cancel_refund_pct, 30.0, kTight);
    EXPECT_NEAR(step->noshow_refund_pct, 40.0, kTight);
  }
}

// Two price points with the same demand: only the one with the larger revenue can enter.
TEST_F(Marginal_Revenue_Test, OfSameDemandOnlyTheLargerRevenueEnters) {
  Belu_Prod_Cs* anchor = pair(101, {{r0_, 1}}, "AY");
  b_->add_group(1, 1, anchor, {});
  build(10.0);
  set_cell(instance_, anchor, 0, 0, -1, {{180, 0, 5, 1}, {200, 0, 5, 1}});
  ASSERT_EQ(belu_opt_mr(m_), 0);
  ASSERT_EQ(belu_opt_mr_process_linked(m_), 0);
  expect_mr_list(m_, {{anchor, 1, 5, 200, 200}});
}

// A consistent group with two "LY" members: at each price point they are added in descending
// price. Bid price 10 for all. Point 0: anchor (200, 3), LYa (120, 2), LYb (150, 1); point 1:
// anchor (160, 4), LYa (140, 3), LYb (100, 2). Cumulative offers (demand, revenue): point 0
// (3, 600), (4, 750) with LYb, (6, 990); point 1 (4, 640), (7, 1060) with LYa, (9, 1260).
// On the frontier: (3, 600), (4, 750), (6, 990) and (9, 1260); (7, 1060) lies below the line
// from (6, 990) to (9, 1260) and (4, 640) earns less than (4, 750).
TEST_F(Marginal_Revenue_Test, YieldMembersJoinTheOfferByDescendingPrice) {
  Belu_Prod_Cs* anchor = pair(101, {{r0_, 1}}, "AY");
  Belu_Prod_Cs* lya = pair(103, {{r0_, 1}}, "LY");
  Belu_Prod_Cs* lyb = pair(106, {{r0_, 1}}, "LY");
  b_->add_group(1, 1, anchor, {lya, lyb});
  build(10.0);
  ASSERT_EQ(group(0)->same_resources, 1);
  set_cell(instance_, anchor, 0, 0, -1, {{200, 0, 3, 1}, {160, 0, 4, 2}});
  set_cell(instance_, lya, 0, 0, -1, {{120, 0, 2, 2}, {140, 0, 3, 1}});
  set_cell(instance_, lyb, 0, 0, -1, {{150, 0, 1, 1}, {100, 0, 2, 1}});
  ASSERT_EQ(belu_opt_mr(m_), 0);
  ASSERT_EQ(belu_opt_mr_process_linked(m_), 0);
  // Cumulative variances 1, 2, 6 and 4 + 1 + 1.
  expect_mr_list(m_, {{anchor, 0, 3, 200, 200, 1},
                      {anchor, 0, 1, 150, 750.0 / 4, 1},
                      {anchor, 0, 2, 120, 990.0 / 6, 4},
                      {anchor, 1, 3, 270.0 / 3, 1260.0 / 9, 0}});
}

// An "LI" member starts a chain of its own: the anchor's frontier leaves it out, and it is
// offered on its own frontier of demand and revenue. Bid prices 20 (resource 10) and 30.
// Anchor (200, 2), (150, 5): x 40 and 100, both on the frontier. "LI" (90, 4), (60, 6): the
// same revenue at more demand does not enter.
TEST_F(Marginal_Revenue_Test, IncrementalMembersStartTheirOwnChain) {
  Belu_Prod_Cs* anchor = pair(101, {{r0_, 1}}, "AY");
  Belu_Prod_Cs* li = pair(102, {{r1_, 1}}, "LI");
  b_->add_group(1, 1, anchor, {li});
  build(20.0);
  for (int32_t t = 0; t < m_->num_od; ++t) m_->bid_price[t][1] = 30.0;
  ASSERT_EQ(group(0)->same_resources, 1);
  const NoShowFcst fcst = {0.25, 0.0, 0.0, 0.0};
  set_cell(instance_, anchor, 0, 0, -1, {{200, 0, 2, 1}, {150, 0, 5, 1}});
  set_cell(instance_, li, 0, 0, -1, {{90, 0, 4, 1}, {60, 0, 6, 1}}, &fcst);
  ASSERT_EQ(belu_opt_mr(m_), 0);
  ASSERT_EQ(belu_opt_mr_process_linked(m_), 0);
  expect_mr_list(m_,
                 {{anchor, 0, 2, 200, 200}, {anchor, 1, 3, 350.0 / 3, 150}, {li, 0, 4, 90, 90}});
  EXPECT_NEAR(m_->mr_los_demand_list[2]->cancel_rate, 0.25, kTight);
}

// An inconsistent group (an "LS" member on two resources) over a two-night stay with no bid
// prices: unit displacement costs 0.01 per resource-night, 0.02 for the anchor and 0.04 for
// "LS". Anchor (200, 3), (150, 6); "LS" (300, 1), (250, 2): the shared offers are x 0.10,
// y 900 and x 0.20, y 1400, both on the frontier. Each step's revenue is shared by
// displacement cost: 540 and 360 of the first 900, 300 and 200 of the next 500 (for the
// demand added, 3 and 1). The "LY" member (120, 2), (100, 5) goes on its own frontier.
TEST_F(Marginal_Revenue_Test, InconsistentGroupsShareEachStepByDisplacementCost) {
  for (const char* type : {"AY", "AN"}) {
    SCOPED_TRACE(type);
    new_instance(1);
    Belu_Prod_Cs* anchor = pair(101, {{r0_, 1}}, type);
    Belu_Prod_Cs* ls = pair(107, {{r0_, 1}, {r1_, 1}}, "LS");
    Belu_Prod_Cs* ly = pair(108, {{r0_, 1}}, "LY");
    b_->add_group(1, 1, anchor, {ly, ls});
    build(0.0);
    ASSERT_EQ(group(0)->same_resources, 0);
    set_cell(instance_, anchor, 0, 1, -1, {{200, 0, 3, 1}, {150, 0, 6, 2}});
    set_cell(instance_, ls, 0, 1, -1, {{300, 0, 1, 1}, {250, 0, 2, 1}});
    set_cell(instance_, ly, 0, 1, -1, {{120, 0, 2, 1}, {100, 0, 5, 2}});
    ASSERT_EQ(belu_opt_mr(m_), 0);
    ASSERT_EQ(belu_opt_mr_process_linked(m_), 0);
    const int32_t flag = type[1] == 'N' ? 1 : 0;
    expect_mr_list(m_, {{anchor, 0, 3, 540.0 / 3, 200, 1, flag},
                        {ls, 0, 1, 360, 300, 1},
                        {anchor, 1, 3, 300.0 / 3, 150, 4 - 1},
                        {ls, 1, 1, 200, 250, 0},
                        {ly, 0, 2, 120, 120, 1},
                        {ly, 1, 3, 260.0 / 3, 100, 3}});
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(m_->mr_los_demand_list[i]->los, 2);
  }
}

// An inconsistent group at a single price point, or with an anchor that is not priceable,
// passes through unchanged; "AN" and "LN" records are forced open. No frontier: result 1.
TEST_F(Marginal_Revenue_Test, InconsistentSinglePriceGroupsPassThrough) {
  Belu_Prod_Cs* anchor = pair(101, {{r0_, 1}}, "AN");
  Belu_Prod_Cs* ls = pair(107, {{r0_, 1}, {r1_, 1}}, "LS");
  Belu_Prod_Cs* ln = pair(109, {{r0_, 1}}, "LN");
  b_->add_group(1, 1, anchor, {ln, ls});
  build(30.0);
  set_cell(instance_, anchor, 0, 0, -1, {{200, 0, 3, 1}});
  set_cell(instance_, ls, 0, 0, -1, {{300, 0, 1, 1}});
  set_cell(instance_, ln, 0, 0, -1, {{90, 0, 2, 1}});
  // Night 1: two price points, but the anchor is not priceable.
  set_cell(instance_, anchor, 1, 0, -1, {{200, 0, 3, 1}, {150, 0, 6, 1}});
  set_cell(instance_, ls, 1, 0, -1, {{300, 0, 1, 1}, {250, 0, 2, 1}});
  set_cell(instance_, ln, 1, 0, -1, {{90, 0, 2, 1}, {80, 0, 4, 1}});
  anchor->has_price_grid = 0;
  ASSERT_EQ(belu_opt_mr(m_), 0);
  ASSERT_EQ(m_->all_los_demand_list.size, 3 + 6);
  EXPECT_EQ(belu_opt_mr_process_linked(m_), 1);
  ASSERT_EQ(m_->mr_los_demand_list_size, 9);
  for (int32_t i = 0; i < 9; ++i) {
    const Belu_Opt_Los_Prod_Demand* d = m_->mr_los_demand_list[i];
    const Belu_Opt_Los_Prod_Demand* source = all_los(m_, i);
    EXPECT_EQ(d->prod_cs, source->prod_cs) << i;
    EXPECT_EQ(d->price_point_id, source->price_point_id) << i;
    EXPECT_EQ(d->demand, source->demand) << i;
    EXPECT_EQ(d->price, source->price) << i;
    EXPECT_EQ(d->mr_record, 0) << i;
    EXPECT_EQ(d->opt_flag, d->prod_cs == ls ? 0 : 1) << i;
  }
  // "LS" goes before the code outside the member order.
  EXPECT_EQ(all_los(m_, 1)->prod_cs, ls);
}

// A frontier step of negative demand is a broken invariant; a tiny one becomes 1e-6.
TEST_F(Marginal_Revenue_Test, NegativeFrontierDemandStopsTheTask) {
  Temp_Los_Demand cell{};
  Belu_Opt_Los_Prod_Demand out{};
  cell.ld.demand = -5e-7;
  cell.avg_rate = 120;
  EXPECT_EQ(belu_opt_mr_make_los_demand(&cell, &out), 1);
  EXPECT_EQ(out.demand, 1e-6);
  EXPECT_EQ(out.los_price, 120);
  EXPECT_EQ(out.mr_record, 1);
  cell.ld.demand = -1.0;
  EXPECT_FALSE(guarded([&] { belu_opt_mr_make_los_demand(&cell, &out); }));
}

// The debug tables of both lists, written under "opt_validate" and read back.
class Marginal_Revenue_Table_Test : public belu_test::Data_Access_Test {};

TEST_F(Marginal_Revenue_Table_Test, DebugTablesAreWrittenAndReadBack) {
  const std::string data = (root() / "data").string();
  std::filesystem::create_directories(data);
  ASSERT_TRUE(init(data));
  static const char kFlags[] = "opt_validate";
  base_set_debug_flags(kFlags);

  Opt_Instance_Builder b(9, 100, 101, 99, 1);
  Belu_Resource* r0 = b.add_resource(10);
  Belu_Customer_Segment* cs = b.add_segment(4);
  b.set_service_lengths({1});
  Belu_Prod_Cs* anchor = b.add_prod_cs(b.add_product(101, {{r0, 1}}), cs, "AY");
  anchor->has_price_grid = 1;
  b.add_group(3, 1, anchor, {});
  Belu_Instance* instance = b.build();
  Belu_Opt_Manager* m = make_demand_manager(instance);
  m->bid_price[0][0] = 50.0;
  const NoShowFcst fcst = {0.1, 0.2, 40.0, 30.0};
  set_cell(instance, anchor, 0, 0, -1, {{290, 10, 2, 1}, {150, 0, 5, 1}, {116, 4, 9, 2}}, &fcst);
  ASSERT_TRUE(guarded([&] {
    belu_opt_mr(m);
    belu_opt_mr_process_linked(m);
  }));

  const auto all = belu_test::table_rows(data + "/all_los_demand_9.qdxdat");
  ASSERT_EQ(all.size(), 3u);
  const std::vector<double> row2 = {4, 101, 100, 3,   -1,  1, 2,  120, 120,
                                    4, 9,   4,   0.1, 0.2, 0, 40, 30};
  ASSERT_EQ(all[2].size(), row2.size());
  for (size_t c = 0; c < row2.size(); ++c) {
    EXPECT_NEAR(belu_test::number(all[2][c]), row2[c], kTight) << "column " << c;
  }
  const auto mr = belu_test::table_rows(data + "/mr_los_demand_9_0.qdxdat");
  ASSERT_EQ(mr.size(), 2u);
  EXPECT_NEAR(belu_test::number(mr[1][8]), 480.0 / 7, 1e-9);  // price
  EXPECT_NEAR(belu_test::number(mr[1][10]), 7, 1e-9);         // demand
  belu_opt_manager_delete(m);
}

}  // namespace
