// The best-available-rate decision on hand-built products: the anchor's choice (closing margin,
// ties to the lower price, the penalty of a point below its cost, the 'Y' anchor's code), the
// members' contributions and how they follow, the displacement cost of workflow 1 with its
// whole-number scaling, the group records, the group average price, and the retained price,
// product bid price and cancel-rebook loss of workflow 2. Expected values are worked out by
// hand in the comments.
#include "decomposition/bar_decision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/memory.h"
#include "decomposition/demand_fixture.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "support/base_fixture.h"
#include "support/opt_instance_builder.h"

namespace {

using belu_test::Opt_Instance_Builder;

constexpr double kTight = 1e-9;

// A price point as the tests give it.
struct Pt {
  double los_price;
  double demand;
  double rev_adj_rate = 0.0;
  int32_t opt_flag = 0;
};

class Bar_Decision_Test : public belu_test::Base_Test {
 protected:
  void TearDown() override {
    belu_opt_manager_delete(m_);
    Base_Test::TearDown();
  }

  // Instance 7: nights 100..104, resources 10 and 20, segment 1, stays of 1, 3 and 5 nights.
  void start(int32_t workflow) {
    b_ = std::make_unique<Opt_Instance_Builder>(7, 100, 104, 99, workflow);
    r0_ = b_->add_resource(10);
    r1_ = b_->add_resource(20);
    cs_ = b_->add_segment(1);
    b_->set_service_lengths({1, 3, 5});
  }

  // A pair of its own product on resource 10 (one unit), unless other uses are given.
  Belu_Prod_Cs* pair(const char* type, std::vector<std::pair<Belu_Resource*, int32_t>> uses = {}) {
    if (uses.empty()) uses = {{r0_, 1}};
    return b_->add_prod_cs(b_->add_product(next_product_id_++, uses), cs_, type);
  }

  // The manager, every bid price of resource 10 set to bid (of resource 20 to 0).
  void build(double bid) {
    instance_ = b_->build();
    m_ = belu_test::make_demand_manager(instance_);
    ASSERT_FALSE(belu_instance_is_failed(instance_));
    for (int32_t t = 0; t < m_->num_od; ++t) m_->bid_price[t][0] = bid;
  }

  // A product of the decision: an anchor (anchor < 0) or a member of the anchor product given,
  // for a stay arriving on period arrival; returns its index.
  int32_t product(Belu_Prod_Cs* pc, int32_t anchor, const std::vector<Pt>& points,
                  int32_t arrival = 100, int32_t los = 1, int32_t hb_id = -1) {
    auto* p = static_cast<Rlp_Product*>(BASE_MALLOC(sizeof(Rlp_Product)));
    const int32_t index = m_->rlp_product_list.size;
    p->type = anchor < 0 ? 1 : 0;
    p->anchor_idx = anchor < 0 ? index : anchor;
    opt_ref_list_init(&p->price_grid_list, 1);
    for (size_t k = 0; k < points.size(); ++k) {
      auto* d =
          static_cast<Belu_Opt_Los_Prod_Demand*>(BASE_MALLOC(sizeof(Belu_Opt_Los_Prod_Demand)));
      d->prod_cs = pc;
      d->arrival_dt = arrival;
      d->los = los;
      d->hb_id = hb_id;
      d->price_point_id = static_cast<int32_t>(k);
      d->rlp_product_idx = index;
      d->los_price = points[k].los_price;
      d->price = points[k].los_price;
      d->demand = points[k].demand;
      d->rev_adj_rate = points[k].rev_adj_rate;
      d->opt_flag = points[k].opt_flag;
      opt_ref_list_append(&m_->all_los_demand_list, d);
      opt_ref_list_append(&p->price_grid_list, d);
    }
    opt_ref_list_append(&m_->rlp_product_list, p);
    return index;
  }

  Rlp_Product* at(int32_t i) { return opt_ref_list_at<Rlp_Product>(m_->rlp_product_list, i); }
  Belu_Opt_Los_Prod_Demand* pt(int32_t i, int32_t k) {
    return opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(at(i)->price_grid_list, k);
  }
  int32_t chosen(int32_t i) { return at(i)->chosen_pp; }
  const BAR_Decision& decision(Belu_Prod_Cs* anchor, int32_t night, int32_t los_idx, int32_t w) {
    const auto* g =
        opt_ref_list_at<Anchored_Prod_Cs>(m_->anchored_prod_cs_list, anchor->anchored_prod_cs_idx);
    return g->ad_los[night][los_idx].decisions[w];
  }

  std::unique_ptr<Opt_Instance_Builder> b_;
  Belu_Resource* r0_ = nullptr;
  Belu_Resource* r1_ = nullptr;
  Belu_Customer_Segment* cs_ = nullptr;
  Belu_Instance* instance_ = nullptr;
  Belu_Opt_Manager* m_ = nullptr;
  int32_t next_product_id_ = 1;
};

// Standard anchors, one stay of one night on resource 10 with bid price 10 (the displacement
// cost of each product is 10):
// - every value below -0.0001: 0.1 x (5 - 10) = -0.5, -4, -3; the best (index 0) is below the
//   margin, so the highest price (index 2) is offered, not the best;
// - equal values: 1.000000000000001 x (110 - 10) and 2 x (60 - 10) differ by 1e-13, within the
//   relative tolerance: the lower price (index 1) wins although its value is the smaller;
// - no demand: both values 0, but 5 is more than 0.01 below the cost 10 and loses 0.0002, so
//   20 (index 1) wins the tie it would otherwise lose;
// - a best value of -0.00005 is not below the margin: the best point (index 0) stays, not the
//   higher price 9.99996 (value -0.00008).
TEST_F(Bar_Decision_Test, StandardAnchorChoosesByValueWithItsMarginAndTies) {
  start(1);
  Belu_Prod_Cs* a[4] = {pair("AS"), pair("AS"), pair("AS"), pair("AS")};
  for (int32_t g = 0; g < 4; ++g) b_->add_group(g + 1, 1, a[g], {});
  build(10.0);
  const int32_t below = product(a[0], -1, {{5, 0.1}, {6, 1}, {7, 1}});
  const int32_t tie = product(a[1], -1, {{110, 1.000000000000001}, {60, 2}});
  const int32_t no_demand = product(a[2], -1, {{5, 0}, {20, 0}});
  const int32_t margin = product(a[3], -1, {{9.99995, 1}, {9.99996, 2}});
  ASSERT_EQ(belu_opt_rlp_bar_decision(m_), 0);
  EXPECT_EQ(chosen(below), 2);
  EXPECT_EQ(chosen(tie), 1);
  EXPECT_EQ(chosen(no_demand), 1);
  EXPECT_EQ(chosen(margin), 0);
  EXPECT_NEAR(at(below)->displacement_cost, 10.0, kTight);
  // Values past slot 0 (which the group average reuses) stay readable.
  EXPECT_NEAR(at(below)->pp_value[2], -3.0, kTight);
  EXPECT_NEAR(at(no_demand)->pp_value[1], 0.0, kTight);
  EXPECT_NEAR(at(margin)->pp_value[1], -0.00008, 1e-12);
}

// A 'Y' anchor whose best value is -0.5 (index 2) while its incremental member reaches 0.3 at
// index 2: code -12. Values (bid price 10): the anchor's own points 9, 9, 9.2 give -1, -1,
// -0.8; the "LI" member's 5, 5, 10.3 give max(0, -5) = 0, 0 and 0.3, added to both sums, so
// the totals are -1, -1, -0.5 and the incremental values 0, 0, 0.3.
// The "LI" member is offered index 2 (its own net 0.3 is no loss); the "LS" member follows the
// code as it stands; the "NS" member is closed with the anchor.
TEST_F(Bar_Decision_Test, YieldAnchorClosesWhileItsIncrementalMembersAreOffered) {
  start(1);
  Belu_Prod_Cs* anchor = pair("AY");
  Belu_Prod_Cs* li = pair("LI");
  Belu_Prod_Cs* ls = pair("LS");
  Belu_Prod_Cs* ns = pair("NS");
  b_->add_group(1, 1, anchor, {li, ls, ns});
  build(10.0);
  const int32_t a = product(anchor, -1, {{9, 1}, {9, 1}, {9.2, 1}});
  const int32_t i = product(li, a, {{5, 1}, {5, 1}, {10.3, 1}});
  const int32_t s = product(ls, a, {{10, 0}, {10, 0}, {10, 0}});
  const int32_t n = product(ns, a, {{10, 0}, {10, 0}, {10, 0}});
  belu_opt_rlp_bar_decision(m_);
  EXPECT_EQ(chosen(a), -12);
  EXPECT_EQ(chosen(i), 2);
  EXPECT_EQ(chosen(s), -12);
  EXPECT_EQ(chosen(n), -1);
  // The closed anchor's record: no prices, closed, the product's displacement cost.
  const BAR_Decision& d = decision(anchor, 0, 0, 0);
  EXPECT_EQ(d.decision, -12);
  EXPECT_EQ(d.is_open, 0);
  EXPECT_TRUE(std::isnan(d.bar_price));
  EXPECT_TRUE(std::isnan(d.bar_price_copy));
  EXPECT_NEAR(d.displacement_cost, 10.0, kTight);

  // Without incremental value (the member's 10.3 becomes 9) the totals are -1, -1, -0.8 and
  // every incremental value 0, which is not negative: the anchor closes offering index 0 to
  // its incremental member (-10), whose own offer there loses 5 and is closed.
  pt(i, 2)->los_price = 9.0;
  belu_opt_rlp_bar_decision(m_);
  EXPECT_EQ(chosen(a), -10);
  EXPECT_EQ(chosen(i), -1);
  EXPECT_EQ(chosen(s), -10);
}

// Members of a standard anchor (bid price 10). Anchor 30, 40 (values 20, 30); "LS" 1, 2 at
// demand 0.1 adds -0.9, -0.8; "NS" at its single price 12 with demand 2 adds 4 to both;
// "LI" 5, 9 adds max(0, net) = 0; "LY" 5, 9.5 and 5, 10.005 without demand add 0. Totals
// 23.1, 33.2: index 1. "LS" follows although its own net is negative; "NS" is offered its
// single price point 0; "LI" at 9 loses 1 x -1 < -0.01 and is closed; the first "LY" has no
// demand and a net of -0.5: closed; the second a net of 0.005: offered.
TEST_F(Bar_Decision_Test, MembersAddToTheAnchorAndFollowItUnlessTheirOwnOfferLoses) {
  start(1);
  Belu_Prod_Cs* anchor = pair("AS");
  Belu_Prod_Cs* ls = pair("LS");
  Belu_Prod_Cs* ns = pair("NS");
  Belu_Prod_Cs* li = pair("LI");
  Belu_Prod_Cs* ly1 = pair("LY");
  Belu_Prod_Cs* ly2 = pair("LY");
  b_->add_group(1, 1, anchor, {ls, ns, li, ly1, ly2});
  build(10.0);
  const int32_t a = product(anchor, -1, {{30, 1, 4.0, 1}, {40, 1, 5.0, 1}});
  const int32_t s = product(ls, a, {{1, 0.1}, {2, 0.1}});
  const int32_t n = product(ns, a, {{12, 2}, {99, 5}});
  const int32_t i = product(li, a, {{5, 1}, {9, 1}});
  const int32_t y1 = product(ly1, a, {{5, 0}, {9.5, 0}});
  const int32_t y2 = product(ly2, a, {{5, 0}, {10.005, 0}});
  belu_opt_rlp_bar_decision(m_);
  EXPECT_EQ(chosen(a), 1);
  EXPECT_EQ(chosen(s), 1);
  EXPECT_EQ(chosen(n), 0);
  EXPECT_EQ(chosen(i), -1);
  EXPECT_EQ(chosen(y1), -1);
  EXPECT_EQ(chosen(y2), 1);
  EXPECT_NEAR(at(a)->pp_value[1], 33.2, kTight);
  // The open anchor's record: the chosen point's price less its revenue adjustment.
  const BAR_Decision& d = decision(anchor, 0, 0, 0);
  EXPECT_EQ(d.decision, 1);
  EXPECT_EQ(d.is_open, 1);
  EXPECT_EQ(d.opt_flag, 1);
  EXPECT_NEAR(d.bar_price, 35.0, kTight);
  EXPECT_NEAR(d.bar_price_copy, 35.0, kTight);
}

// A member at a single price must count as a standard one: any other second letter stops the
// task and names the type.
TEST_F(Bar_Decision_Test, SinglePriceMemberOtherThanStandardStopsTheTask) {
  start(1);
  Belu_Prod_Cs* anchor = pair("AS");
  Belu_Prod_Cs* ny = pair("NY");
  b_->add_group(1, 1, anchor, {ny});
  build(10.0);
  const int32_t a = product(anchor, -1, {{30, 1}});
  product(ny, a, {{30, 1}});
  journal().clear();
  EXPECT_FALSE(guarded([&] { belu_opt_rlp_bar_decision(m_); }));
  EXPECT_NE(journal().text().find("Unknow control type NY."), std::string::npos)
      << journal().text();
}

// Workflow 1's displacement cost: the bid prices of the nights inside the horizon on every
// resource of the product, times the whole number los div nights inside. The product uses 2
// units of resource 10 and 1 of resource 20; nights 3 and 4 have bid prices 10, 4 and 20, 8:
// 2 x 30 + 1 x 12 = 72. A 3-night stay arriving on night 3 has 2 nights inside: x 1 = 72; a
// 5-night stay: x 2 = 144. Deciding again (as with decision_by_iteration) starts from 0.
TEST_F(Bar_Decision_Test, DisplacementCostScalesByWholeStaysAndStartsAfreshEachCall) {
  start(1);
  Belu_Prod_Cs* p3 = pair("AS", {{r0_, 2}, {r1_, 1}});
  Belu_Prod_Cs* p5 = pair("AS", {{r0_, 2}, {r1_, 1}});
  b_->set_booking_windows({1, 2, 3});
  b_->add_group(1, 1, p3, {});
  b_->add_group(2, 1, p5, {});
  build(0.0);
  m_->bid_price[3][0] = 10;
  m_->bid_price[3][1] = 4;
  m_->bid_price[4][0] = 20;
  m_->bid_price[4][1] = 8;
  m_->bid_price[2][0] = 1000;  // before the stays: never counted
  const int32_t a3 = product(p3, -1, {{500, 1}}, 103, 3);
  const int32_t a5 = product(p5, -1, {{500, 1}}, 103, 5, 2);
  for (int call = 0; call < 2; ++call) {
    belu_opt_rlp_bar_decision(m_);
    EXPECT_NEAR(at(a3)->displacement_cost, 72.0, kTight);
    EXPECT_NEAR(at(a5)->displacement_cost, 144.0, kTight);
  }
  // Each group's record of night 3, its length of stay and (booking window 2) its window.
  EXPECT_NEAR(decision(p3, 3, 1, 0).displacement_cost, 72.0, kTight);
  EXPECT_NEAR(decision(p5, 3, 2, 2).displacement_cost, 144.0, kTight);
  EXPECT_EQ(decision(p5, 3, 2, 2).is_open, 1);
}

// Workflow 1's group average (bid price 10). Chosen index 0 everywhere: totals 180 + 70 + 85 +
// 80 = 415 against 55 + 16 + 89 + 81 = 241. The anchor (100, demand 2) and the "LS" member
// (80, 1) average (200 + 80) / 3 = 93.33; the "LY" member at 95 is not below it and joins:
// (280 + 95) / 4 = 93.75, which becomes the chosen price of all three; the "LY" member at 90 is
// below 93.33 and keeps its price. Points not chosen are marked.
TEST_F(Bar_Decision_Test, GroupAveragePriceJoinsStandardMembersAndYieldMembersAboveIt) {
  start(1);
  Belu_Prod_Cs* anchor = pair("AS");
  Belu_Prod_Cs* ls = pair("LS");
  Belu_Prod_Cs* ly95 = pair("LY");
  Belu_Prod_Cs* ly90 = pair("LY");
  b_->add_group(1, 1, anchor, {ls, ly95, ly90});
  build(10.0);
  const int32_t a = product(anchor, -1, {{100, 2}, {120, 0.5}});
  const int32_t s = product(ls, a, {{80, 1}, {90, 0.2}});
  const int32_t y95 = product(ly95, a, {{95, 1}, {99, 1}});
  const int32_t y90 = product(ly90, a, {{90, 1}, {91, 1}});
  belu_opt_rlp_bar_decision(m_);
  for (int32_t p : {a, s, y95, y90}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(chosen(p), 0);
    EXPECT_EQ(pt(p, 0)->not_chosen, 0);
    EXPECT_EQ(pt(p, 1)->not_chosen, 1);
  }
  EXPECT_EQ(at(a)->in_group_avg, 1);
  EXPECT_EQ(at(s)->in_group_avg, 1);
  EXPECT_EQ(at(y95)->in_group_avg, 1);
  EXPECT_EQ(at(y90)->in_group_avg, 0);
  EXPECT_NEAR(pt(a, 0)->price, 93.75, kTight);
  EXPECT_NEAR(pt(s, 0)->price, 93.75, kTight);
  EXPECT_NEAR(pt(y95, 0)->price, 93.75, kTight);
  EXPECT_NEAR(pt(y90, 0)->price, 90.0, kTight);
  EXPECT_NEAR(pt(a, 1)->price, 120.0, kTight);  // not chosen: untouched
}

// Workflow 2 values a point by its retained price and the product bid price of the stay. Point
// 0: 100 x (1 - 50 x 0.2 / 100 - 0.1 x 100 x 0.8 / 100) = 82, less 30: 52; point 1: 0.5 x
// (120 - 30) = 45. A booking on hand (2 rooms, revenue 300: 150 a room) may cancel and rebook
// into this product at a penalty of 25 (an amount): it keeps 125, so point 0 expects 2 x 0.2 x
// 25 = 10 and point 1 2 x 0.2 x 5 = 2: values 42 and 43, and point 1 is chosen. Without the
// booking point 0 would be.
TEST_F(Bar_Decision_Test, RandomizedLpValuesRetainedPricesProductBidPricesAndRebookLosses) {
  start(2);
  Belu_Prod_Cs* anchor = pair("AS");
  Belu_Prod_Cs* holder = pair("AS");
  b_->add_group(1, 1, anchor, {});
  b_->add_group(2, 1, holder, {});
  build(0.0);
  const int32_t a = product(anchor, -1, {{100, 1}, {120, 0.5}});
  for (int32_t k = 0; k < 2; ++k) pt(a, k)->prodBidPrice = 30.0;
  pt(a, 0)->cancel_rate = 0.2;
  pt(a, 0)->cancel_refund_pct = 50.0;
  pt(a, 0)->noshow_rate = 0.1;
  pt(a, 0)->noshow_refund_pct = 100.0;

  belu_opt_rlp_bar_decision(m_);
  EXPECT_EQ(chosen(a), 0);
  EXPECT_NEAR(at(a)->pp_value[1], 45.0, kTight);
  EXPECT_NEAR(decision(anchor, 0, 0, 0).displacement_cost, 30.0, kTight);

  auto* info = static_cast<Cancel_Rebook_Info*>(BASE_MALLOC(sizeof(Cancel_Rebook_Info)));
  *info = {anchor, 0.2, 25.0, 2};
  auto* s = static_cast<Sold_Info*>(BASE_MALLOC(sizeof(Sold_Info)));
  s->sold = 2;
  s->revenue = 300;
  s->service_length = 1;
  s->service_start = 101;
  s->rebook_count = 1;
  s->rebook_products = static_cast<int32_t*>(BASE_MALLOC(sizeof(int32_t)));
  s->rebook_products[0] = a;
  s->rebook_infos = static_cast<Cancel_Rebook_Info**>(BASE_MALLOC(sizeof(Cancel_Rebook_Info*)));
  s->rebook_infos[0] = info;
  holder->sold_lists = static_cast<Sold_List**>(BASE_MALLOC(5 * sizeof(Sold_List*)));
  holder->sold_lists[1] = static_cast<Sold_List*>(BASE_MALLOC(sizeof(Sold_List)));
  opt_ref_list_init(holder->sold_lists[1], 1);
  opt_ref_list_append(holder->sold_lists[1], s);

  belu_opt_rlp_bar_decision(m_);
  EXPECT_NEAR(pt(a, 0)->cancel_rebook_cost, 10.0, kTight);
  EXPECT_NEAR(pt(a, 1)->cancel_rebook_cost, 2.0, kTight);
  EXPECT_NEAR(at(a)->pp_value[0], 42.0, kTight);
  EXPECT_NEAR(at(a)->pp_value[1], 43.0, kTight);
  EXPECT_EQ(chosen(a), 1);
  // Workflow 2 keeps the chosen prices: no group average.
  EXPECT_NEAR(pt(a, 1)->price, 120.0, kTight);
}

}  // namespace
