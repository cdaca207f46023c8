// Rows, bounds and objective of the deterministic LP on two room types with an upgrade and a
// linked pair, checked entry by entry against what the model says they are:
//
// Room types 10 (index 0, 10 rooms) and 20 (index 1, 5 rooms), nights 100 and 101, an upgrade
// path 10 -> 20 (edge 0). Pair A (product 1 on room type 10, "AS") and pair L (product 2 on
// room type 20, "LS", linked to A). RLP products: j0 of A and j1 of L, night 100 for 1 night,
// price points (100, demand 5; 90, demand 0.0005) and (150, demand 3; 140, demand 0.0005);
// j2 of A arrives on the last night for 2 nights at 180.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "lp/rlp/rlp_test_support.h"
#include "support/base_fixture.h"
#include "support/opt_instance_builder.h"

namespace {

using belu_test::Opt_Instance_Builder;

using Point = belu_test::Rlp_Point;

using Entries = std::vector<std::pair<int32_t, double>>;

class Dlp_Model_Test : public belu_test::Rlp_Fixture<belu_test::Base_Test> {
 protected:
  // member: the control type of pair L, linked to A.
  void build(int32_t workflow = 2, const char* member = "LS") {
    Opt_Instance_Builder b(4, 100, 101, 99, workflow);
    r10_ = b.add_resource(10);
    r20_ = b.add_resource(20);
    belu_resource_add_upgrade_path(r20_, r10_, nullptr);
    belu_resource_add_upgrade_path(r10_, nullptr, r20_);
    for (Belu_Resource* r : {r10_, r20_}) {
      for (int32_t period : {100, 101}) {
        belu_resource_set_capacity(r, period, r == r10_ ? 10 : 5);
        belu_resource_set_cost_of_walk(r, period, 50.0);
      }
    }
    Belu_Customer_Segment* cs = b.add_segment(1);
    a_ = b.add_prod_cs(b.add_product(1, {{r10_, 1}}), cs, "AS");
    l_ = b.add_prod_cs(b.add_product(2, {{r20_, 1}}), cs, member);
    b.set_service_lengths({1, 2});
    instance_ = b.build();
    instance_->upgrade_by_service_length = 0;
    instance_->num_overbooking_scenarios = 1;
    instance_->num_rlp_scenarios = 1;
    create_manager();
    add(a_, 1, 0, 100, 1, {{100, 5}, {90, 0.0005}});
    add(l_, 0, 0, 100, 1, {{150, 3}, {140, 0.0005}});
    add(a_, 1, 2, 101, 2, {{180, 4}});
    ASSERT_TRUE(init_master()) << journal().text();
    ASSERT_TRUE(guarded([&] { belu_opt_dlp_setup(lp_); })) << journal().text();
  }

  void add(Belu_Prod_Cs* pair, int32_t type, int32_t anchor, int32_t arrival, int32_t los,
           const std::vector<Point>& points) {
    Rlp_Product* p = belu_test::add_rlp_product(m_, pair, arrival, los, points);
    p->type = type;
    p->anchor_idx = anchor;
  }

  bool build_model() {
    int32_t r = -1;
    const bool ok = guarded([&] { r = belu_opt_dlp_build(lp_); });
    return ok && r == 0;
  }

  Entries row(int32_t i) {
    Entries e;
    for (int32_t k = lp_->matBeg[i]; k < lp_->matBeg[i + 1]; ++k) {
      e.emplace_back(lp_->matInd[k], lp_->matVal[k]);
    }
    return e;
  }

  Belu_Resource* r10_ = nullptr;
  Belu_Resource* r20_ = nullptr;
  Belu_Prod_Cs* a_ = nullptr;
  Belu_Prod_Cs* l_ = nullptr;
};

TEST_F(Dlp_Model_Test, UpgradeCapacityAndLinkageRows) {
  build();
  // Grid values: j0 -> 0, 1; j1 -> 2, 3; j2 -> 4.
  ASSERT_EQ(lp_->numProdAndGridValues, 5);
  ASSERT_EQ(lp_->numOfEdges, 1);
  const int32_t y0 = getIdxForVar_y(lp_, 0, 0);
  ASSERT_TRUE(build_model()) << journal().text();
  // Capacity, night 100: room type 10 holds x(j0) and gives up the upgrade; 20 receives it.
  EXPECT_EQ(row(lp_->constrResCapacity.begin + 0),
            (Entries{{getIdxForVar_x(lp_, 0), 1}, {y0, -1}, {getIdxForVar_v(lp_, 0, 0), -1}}));
  EXPECT_EQ(row(lp_->constrResCapacity.begin + 2),
            (Entries{{getIdxForVar_x(lp_, 1), 1}, {y0, 1}, {getIdxForVar_v(lp_, 1, 0), -1}}));
  // Walk rows count the upgrade the other way round.
  EXPECT_EQ(row(lp_->constrWalk.begin + 2),
            (Entries{{getIdxForVar_w(lp_, 1, 0, 0), 1}, {getIdxForVar_x(lp_, 1), -1}, {y0, -1}}));
  EXPECT_EQ(lp_->rhs[lp_->constrWalk.begin + 2], -5.0);
  // Upgrade bound of room type 20: the upgrade in, bounded by min(capacity, 0 configured).
  EXPECT_EQ(row(lp_->constrResLevelUpgradeBound.begin + 2), (Entries{{y0, 1}}));
  EXPECT_EQ(lp_->rhs[lp_->constrResLevelUpgradeBound.begin + 2], 0.0);
  // LS: per price point a t-row and an s-row; a point without demand (0.0005 counts as 0)
  // gets 0 coefficients, sense L and right-hand side 1.
  const LP_Block& link = lp_->constrSemiyieldableAndPriceLinkage;
  ASSERT_EQ(link.end - link.begin + 1, 4);
  EXPECT_EQ(row(link.begin), (Entries{{getIdxForVar_t(lp_, 0), 1}, {getIdxForVar_t(lp_, 2), -1}}));
  EXPECT_EQ(row(link.begin + 1),
            (Entries{{getIdxForVar_s(lp_, 2), -1.0 / 3}, {getIdxForVar_s(lp_, 0), 1.0 / 5}}));
  EXPECT_EQ(lp_->rowSense[link.begin + 1], 'E');
  EXPECT_EQ(row(link.begin + 3),
            (Entries{{getIdxForVar_s(lp_, 3), 0}, {getIdxForVar_s(lp_, 1), 0}}));
  EXPECT_EQ(lp_->rowSense[link.begin + 3], 'L');
  EXPECT_EQ(lp_->rhs[link.begin + 3], 1.0);
  // The s-t row of a point without demand has t coefficient 0, loaded as 1e-14.
  const int32_t st = lp_->constrRelate_s_and_t.begin + 1;
  EXPECT_EQ(row(st)[1].second, 0.0);
  // Objective: a 2-night stay arriving on the last night earns half its price; walks cost the
  // walk cost and the night's average rate; an upgrade costs at least 0.001.
  EXPECT_DOUBLE_EQ(lp_->obj[getIdxForVar_s(lp_, 0)], 100.0);
  EXPECT_DOUBLE_EQ(lp_->obj[getIdxForVar_s(lp_, 4)], 90.0);
  EXPECT_DOUBLE_EQ(lp_->obj[y0], -0.001);
  EXPECT_DOUBLE_EQ(lp_->obj[getIdxForVar_w(lp_, 1, 0, 0)], -(50.0 + r20_->lp_period_values[0]));
  int32_t rc = -1;
  ASSERT_TRUE(guarded([&] { rc = belu_opt_dlp(lp_); })) << journal().text();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(row(st)[1].second, 1e-14);
}

// Drawn demand D placed into a simulation's copy: the linkage s-rows take 1/D, and their sense
// and right-hand side follow the rule the build applies to a member's demand, now to the drawn
// one. D = (5, 1 | 0, 2 | 4) by grid value: member point 0 drawn 0 relaxes its row to L and 1
// (kept at E and 0 it would hold the anchor's point 0 at no sale); member point 1 drawn 2 (0.0005
// expected) is tied to the anchor again, E and 0. The master keeps its own rows. Solved by hand,
// with a = t(j0, 0) = t(j1, 0): s0 <= 5a at 100; s1 <= 1 - a at 90 and s3 <= 2(1 - a) at 140
// with s1 = s3 / 2, so 500a + 370(1 - a), best at a = 1; j2 sells its 4 at 90: 860. (With the
// anchor's point 0 held at 0: 370 + 360 = 730.)
TEST_F(Dlp_Model_Test, DrawnDemandDecidesTheLinkageRowsOfACopy) {
  build();
  ASSERT_TRUE(build_model()) << journal().text();
  const LP_Block link = lp_->constrSemiyieldableAndPriceLinkage;
  auto s = [&](int32_t k) { return getIdxForVar_s(lp_, k); };
  struct Case {
    int32_t row;
    char master_sense;
    double master_rhs;
    char sense;
    double rhs;
    Entries entries;
  };
  const Case cases[] = {
      {link.begin + 1, 'E', 0.0, 'L', 1.0, {{s(2), 0.0}, {s(0), 1.0 / 5}}},
      {link.begin + 3, 'L', 1.0, 'E', 0.0, {{s(3), -1.0 / 2}, {s(1), 1.0}}},
  };
  LP* copy = belu_opt_dlp_copy(lp_);
  const double D[5] = {5, 1, 0, 2, 4};
  ASSERT_TRUE(guarded([&] { belu_opt_dlp_place_demand(copy, D); })) << journal().text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    Entries entries;
    for (int32_t k = copy->matBeg[c.row]; k < copy->matBeg[c.row + 1]; ++k) {
      entries.emplace_back(copy->matInd[k], copy->matVal[k]);
    }
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(copy->rowSense[c.row], c.sense);
    EXPECT_EQ(copy->rhs[c.row], c.rhs);
    EXPECT_EQ(lp_->rowSense[c.row], c.master_sense);
    EXPECT_EQ(lp_->rhs[c.row], c.master_rhs);
  }
  int32_t rc = -1;
  ASSERT_TRUE(guarded([&] { rc = belu_opt_dlp(copy); })) << journal().text();
  EXPECT_EQ(rc, 0);
  EXPECT_NEAR(copy->objValue, 860.0, 1e-6);
  belu_opt_dlp_copy_free(copy);
}

// The same for an NS member, whose one linkage row ties the shares of all its points to the
// anchor's: expected demand (3, 0.0005) makes it E and 0 in the master; drawn demand (0, 0)
// relaxes it in the copy to L and 1, with the member's coefficients 0 (1/D of no demand) and
// the anchor's 1/5 and 1/1. Solved by hand, with a = t(j0, 0): s0 <= 5a at 100 and s1 <= 1 - a
// at 90, the row 0.2 s0 + s1 <= 1 holds for every a, so a = 1 gives 500, the member sells
// nothing (its drawn demand is 0) and j2 sells its 4 at 90: 860. Kept at E and 0, the row
// would hold s0 = s1 = 0, leaving j2's 360.
TEST_F(Dlp_Model_Test, DrawnDemandOfNoneRelaxesTheNsLinkageRowOfACopy) {
  build(2, "NS");
  ASSERT_TRUE(build_model()) << journal().text();
  const LP_Block link = lp_->constrSemiyieldableAndPriceLinkage;
  ASSERT_EQ(link.end - link.begin + 1, 1);
  const int32_t row = link.begin;
  auto s = [&](int32_t k) { return getIdxForVar_s(lp_, k); };
  EXPECT_EQ(lp_->rowSense[row], 'E');
  EXPECT_EQ(lp_->rhs[row], 0.0);
  LP* copy = belu_opt_dlp_copy(lp_);
  const double D[5] = {5, 1, 0, 0, 4};
  ASSERT_TRUE(guarded([&] { belu_opt_dlp_place_demand(copy, D); })) << journal().text();
  Entries entries;
  for (int32_t k = copy->matBeg[row]; k < copy->matBeg[row + 1]; ++k) {
    entries.emplace_back(copy->matInd[k], copy->matVal[k]);
  }
  EXPECT_EQ(entries, (Entries{{s(2), 0.0}, {s(3), 0.0}, {s(0), 1.0 / 5}, {s(1), 1.0}}));
  EXPECT_EQ(copy->rowSense[row], 'L');
  EXPECT_EQ(copy->rhs[row], 1.0);
  EXPECT_EQ(lp_->rowSense[row], 'E');
  EXPECT_EQ(lp_->rhs[row], 0.0);
  int32_t rc = -1;
  ASSERT_TRUE(guarded([&] { rc = belu_opt_dlp(copy); })) << journal().text();
  EXPECT_EQ(rc, 0);
  EXPECT_NEAR(copy->objValue, 860.0, 1e-6);
  belu_opt_dlp_copy_free(copy);
}

// Average rate of room type 20 on night 100: only j1 (two points, u = demand / 2) uses it:
// (150 x 3/2 + 140 x 0) / (3/2) = 150, and the show factor is 1 without a solution. Night 101
// has no demand and nothing on the books: rate 0, show factor 1.
TEST_F(Dlp_Model_Test, NightStatisticsFromExpectedDemand) {
  build();
  EXPECT_DOUBLE_EQ(m_->ovbk_stats[0][1].rate, 150.0);
  EXPECT_DOUBLE_EQ(r20_->lp_period_values[0], 150.0);
  EXPECT_DOUBLE_EQ(r20_->lp_period_values_2[0], 1.0);
  EXPECT_DOUBLE_EQ(m_->ovbk_stats[1][1].rate, 0.0);
  EXPECT_DOUBLE_EQ(r20_->lp_period_values_2[1], 1.0);
}

// Upgrade costs: the difference of the average revenue adjustments, at least 0.001.
TEST_F(Dlp_Model_Test, UpgradeObjective) {
  struct Case {
    double from_adj, to_adj, expected;
  };
  for (const Case& c : {Case{0, 5, -0.001}, Case{5, 2, -3}, Case{1, 1, -0.001}}) {
    build();
    m_->ovbk_stats[0][0].rev_adj_rate = c.from_adj;
    m_->ovbk_stats[0][1].rev_adj_rate = c.to_adj;
    belu_opt_dlp_set_objective(lp_);
    EXPECT_DOUBLE_EQ(lp_->obj[getIdxForVar_y(lp_, 0, 0)], c.expected) << c.from_adj << c.to_adj;
    TearDown();
    lp_ = nullptr;
    m_ = nullptr;
    SetUp();
  }
}

// Overbooking bounds: B = max(limit, oversold rooms, 0); the house limit is raised to the
// rooms already oversold; workflow 1 reads every bound as 100000000.
TEST_F(Dlp_Model_Test, OverbookingAndHouseBounds) {
  build();
  r10_->remaining_capacity[0] = -3;
  r10_->ovbk_upper_bound[0] = 2;
  r20_->ovbk_upper_bound[0] = 0;
  if (instance_->ovbk_upper_bound == nullptr) {
    instance_->ovbk_upper_bound = static_cast<int32_t*>(BASE_MALLOC(2 * sizeof(int32_t)));
  }
  instance_->ovbk_upper_bound[0] = 1;
  instance_->ovbk_upper_bound[1] = -1;
  instance_->max_overbooking_limit = 7;
  ASSERT_TRUE(build_model()) << journal().text();
  EXPECT_EQ(lp_->rhs[lp_->constrResLevelOvbkBound.begin + 0], 10.0 + 3);
  EXPECT_EQ(lp_->rhs[lp_->constrResLevelOvbkBound.begin + 2], 5.0);
  EXPECT_EQ(lp_->rhs[lp_->constrPropOvbkBound.begin + 0], 15.0 + 3);
  EXPECT_EQ(lp_->rhs[lp_->constrPropOvbkBound.begin + 1], 15.0 + 7);
  EXPECT_EQ(lp_->lb[getIdxForVar_v(lp_, 0, 0)], 10.0);
  TearDown();
  lp_ = nullptr;
  m_ = nullptr;
  SetUp();
  build(1);
  ASSERT_TRUE(build_model()) << journal().text();
  EXPECT_EQ(lp_->rhs[lp_->constrResLevelOvbkBound.begin + 0], 10.0 + 1e8);
  EXPECT_EQ(lp_->rhs[lp_->constrResLevelUpgradeBound.begin + 2], 1e8);
  EXPECT_EQ(lp_->rhs[lp_->constrPropOvbkBound.begin + 0], 15.0 + 1e8);
  EXPECT_EQ(lp_->numSemiyieldableAndPriceLinkageConstrs, 4);
}

}  // namespace
