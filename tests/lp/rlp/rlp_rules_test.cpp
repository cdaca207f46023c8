// Decision rules of workflow 2 on the smallest networks that show them: room types 10 and 20 on
// nights 100 and 101, one product per room type, one price point per stay. Every expected value
// is worked out by hand in the comment of its test; each LP optimum there is unique.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/log.h"
#include "lp/rlp/rlp_test_support.h"
#include "numeric/rng_samplers.h"
#include "support/base_fixture.h"
#include "support/opt_instance_builder.h"

namespace {

using belu_test::Opt_Instance_Builder;

struct Room {
  int32_t capacity;
  double cost_of_walk;
  int32_t ovbk_bound;  // the room type's overbooking upper bound on both nights
};

struct Stay {
  int32_t room;  // index of the room type, and of the product that uses it
  int32_t arrival;
  double price;
  double demand;
  double cancel = 0.0;
  double noshow = 0.0;
};

class Rlp_Rules : public belu_test::Rlp_Fixture<belu_test::Base_Test> {
 protected:
  // The room types, products using quantity rooms of their own room type, and one-night stays.
  void build(const std::vector<Room>& rooms, const std::vector<Stay>& stays, int32_t quantity = 1) {
    Opt_Instance_Builder b(3, 100, 101, 99, 2);
    Belu_Customer_Segment* cs = b.add_segment(1);
    for (size_t i = 0; i < rooms.size(); ++i) {
      res_[i] = b.add_resource(10 * static_cast<int32_t>(i + 1));
      for (int32_t period : {100, 101}) {
        belu_resource_set_capacity(res_[i], period, rooms[i].capacity);
        belu_resource_set_cost_of_walk(res_[i], period, rooms[i].cost_of_walk);
      }
    }
    for (size_t i = 0; i < rooms.size(); ++i) {
      pair_[i] = b.add_prod_cs(b.add_product(static_cast<int32_t>(i + 1), {{res_[i], quantity}}),
                               cs, "AS");
      b.add_group(static_cast<int32_t>(i + 1), 1, pair_[i], {});
    }
    b.set_service_lengths({1});
    instance_ = b.build();
    for (size_t i = 0; i < rooms.size(); ++i) {
      for (int32_t n = 0; n < 2; ++n) res_[i]->ovbk_upper_bound[n] = rooms[i].ovbk_bound;
    }
    instance_->upgrade_by_service_length = 0;
    instance_->num_overbooking_scenarios = 1;
    instance_->num_rlp_scenarios = 1;
    create_manager();
    for (const Stay& s : stays) {
      Rlp_Product* p =
          belu_test::add_rlp_product(m_, pair_[s.room], s.arrival, 1, {{s.price, s.demand}});
      belu_test::price_point(p, 0)->cancel_rate = s.cancel;
      belu_test::price_point(p, 0)->noshow_rate = s.noshow;
    }
    ASSERT_TRUE(init_master(0.05)) << journal().text();
  }

  // What the preparation task does: solve the master, compute the overbooking values from the
  // solution (fixing the LP's overbooking columns), rebuild the rows that depend on them and
  // release the solver problem.
  void prepare() {
    ASSERT_EQ(solve(), 0) << journal().text();
    ASSERT_TRUE(guarded([&] { belu_test::fix_overbooking_and_release(lp_); })) << journal().text();
  }

  void reset() {
    TearDown();
    SetUp();
  }

  Belu_Resource* res_[2] = {};
  Belu_Prod_Cs* pair_[2] = {};
};

// The walk row holds the guests expected to show, so its right-hand side counts the washed
// on-the-books: w >= x - (EC - WOB). One room type of 10 rooms, overbooking bound 5, demand 10
// at 100 on night 100, walking costs 150 (more than a stay earns, whatever the night's average
// rate adds). The capacity row counts every booking on hand: x <= v - OB <= 15 - OB. So the LP
// sells min(10, 15 - OB, 10 - WOB) without walking anybody:
//   4 on the books of which 2 show (cancel rate 0.5): min(10, 11, 8) = 8, objective 800;
//   4 on the books that all show: min(10, 11, 6) = 6, objective 600;
//   nothing on the books: the demand, 10.
TEST_F(Rlp_Rules, WalkRowCountsTheWashedOnTheBooks) {
  struct Case {
    double on_books, washed, objective;
  };
  for (const Case& c : {Case{4, 2, 800}, Case{4, 4, 600}, Case{0, 0, 1000}}) {
    SCOPED_TRACE(testing::Message() << c.on_books << " on the books, " << c.washed << " show");
    build({{10, 150.0, 5}}, {{0, 100, 100.0, 10.0}});
    m_->ovbk_stats[0][0].sum_s = c.on_books;
    m_->ovbk_stats[0][0].sum_sq = c.washed;
    res_[0]->remaining_capacity[0] = 10 - static_cast<int32_t>(c.on_books);
    ASSERT_EQ(solve(), 0) << journal().text();
    EXPECT_NEAR(lp_->objValue, c.objective, 1e-6);
    reset();
  }
}

// A binding house limit: its dual is part of every room type's bid price. Room type 10 sells at
// 100 and 20 at 80 on night 100, demand 30 each, half the bookings cancel (so 15 bookings bring
// 7.5 guests into 10 rooms: overbooking pays and nobody is walked); each may overbook 5, the
// house 4. The optimum overbooks room type 10 by the house's 4: x = v = 14 and 10, objective
// 1400 + 800 = 2200, the house row's dual 100. One more room of type 10 sells one more stay at
// 100, one of type 20 one at 80: the bid prices are 100 and 80, while the reduced cost of v and
// the other rows give 0 and -20 without the house dual. Night 101 sells nothing: 0 and 0.
TEST_F(Rlp_Rules, HouseDualIsInEveryRoomTypesBidPrice) {
  build({{10, 50.0, 5}, {10, 50.0, 5}}, {{0, 100, 100.0, 30.0, 0.5}, {1, 100, 80.0, 30.0, 0.5}});
  instance_->max_overbooking_limit = 4;
  ASSERT_EQ(solve(), 0) << journal().text();
  EXPECT_NEAR(lp_->objValue, 2200.0, 1e-6);
  std::vector<double> B(4, -1.0);
  int32_t rc = -1;
  ASSERT_TRUE(guarded([&] { rc = belu_opt_dlp_get_duals(lp_, B.data()); })) << journal().text();
  EXPECT_EQ(rc, 0);
  const double expected[4] = {100.0, 0.0, 80.0, 0.0};  // resource-major: (10, 100), (10, 101), ...
  for (int32_t i = 0; i < 4; ++i) EXPECT_NEAR(B[static_cast<size_t>(i)], expected[i], 1e-6) << i;
}

// After the simulations the overbooking formula gets the remaining capacity R plus the rooms
// that upgrades empty, max(0, out - in): rooms upgraded into a room type do not shrink what it
// may sell. One room type of 10 rooms, demand on both nights, no cancellations and nothing on
// the books: the formula then overbooks nothing and its total is the capacity given, so the
// overbooking limit, total - R, is max(0, out - in) (its own bound 50 is not reached).
TEST_F(Rlp_Rules, UpgradesInDoNotLowerTheOverbookingAfterSimulations) {
  struct Case {
    double out, in;
    int32_t limit;
  };
  build({{10, 50.0, 50}}, {{0, 100, 100.0, 12.0}, {0, 101, 120.0, 8.0}});
  prepare();
  for (const Case& c : {Case{0, 3, 0}, Case{3, 0, 3}, Case{2, 7, 0}, Case{7, 2, 5}}) {
    SCOPED_TRACE(testing::Message() << "out " << c.out << ", in " << c.in);
    for (int32_t n = 0; n < 2; ++n) {
      m_->ovbk_stats[n][0].upgrades_out = c.out;
      m_->ovbk_stats[n][0].upgrades_in = c.in;
    }
    ASSERT_TRUE(guarded([&] { belu_opt_rlp_ovbk_values(lp_, 1); })) << journal().text();
    for (int32_t n = 0; n < 2; ++n) EXPECT_EQ(m_->rc_data[n][0].overbooking_limit, c.limit) << n;
  }
}

// Above the house limit, the room types' overbooking is scaled down and truncated toward zero.
// Two room types of 10 rooms sell on night 100 and walking costs nothing, so each overbooks up
// to its own bound, 7 and 8 (total 15):
//   house 10: 7 x 10 / 15 = 4.67 -> 4 and 8 x 10 / 15 = 5.33 -> 5;
//   house 14: 98 / 15 = 6.53 -> 6 and 112 / 15 = 7.47 -> 7;
//   house 15: not exceeded, 7 and 8 stay.
TEST_F(Rlp_Rules, HouseLimitTruncatesTheScaledOverbooking) {
  struct Case {
    int32_t house, vc10, vc20;
  };
  for (const Case& c : {Case{10, 4, 5}, Case{14, 6, 7}, Case{15, 7, 8}}) {
    SCOPED_TRACE(testing::Message() << "house " << c.house);
    build({{10, 0.0, 7}, {10, 0.0, 8}}, {{0, 100, 100.0, 12.0}, {1, 100, 90.0, 12.0}});
    instance_->max_overbooking_limit = c.house;
    prepare();
    EXPECT_EQ(m_->rc_data[0][0].overbooking_limit, 7);
    EXPECT_EQ(m_->rc_data[0][1].overbooking_limit, 8);
    EXPECT_EQ(m_->rc_data[0][0].vc, c.vc10);
    EXPECT_EQ(m_->rc_data[0][1].vc, c.vc20);
    reset();
  }
}

// The forecast counts the guests expected to stay: accepted demand x times the rooms per stay
// q times the show factor (1 - cancel)(1 - no-show). A product of 2 rooms of a 30-room type,
// demand 10 at 100 on night 100, all of it accepted (20 rooms), nothing refunded:
//   cancel 0.2, no-show 0.1: 10 x 2 x 0.72 = 14.4 rooms;
//   cancel 0.1, no-show 0.5: 10 x 2 x 0.45 = 9 rooms;
// the revenue is the 10 stays' 1000 in both.
TEST_F(Rlp_Rules, ForecastCountsTheShowsOfAcceptedDemand) {
  struct Case {
    double cancel, noshow, occupancy;
  };
  for (const Case& c : {Case{0.2, 0.1, 14.4}, Case{0.1, 0.5, 9.0}}) {
    SCOPED_TRACE(testing::Message() << "cancel " << c.cancel << ", no-show " << c.noshow);
    build({{30, 50.0, 0}}, {{0, 100, 100.0, 10.0, c.cancel, c.noshow}}, 2);
    prepare();
    product(0)->chosen_pp = 0;
    int32_t rc = -1;
    ASSERT_TRUE(guarded([&] { rc = belu_opt_rlp_ocpn_rev_fcst(lp_); })) << journal().text();
    EXPECT_EQ(rc, 0) << journal().text();
    EXPECT_NEAR(m_->ocpn_rev_fcst[0][0][0].occupancy, c.occupancy, 1e-9);
    EXPECT_NEAR(m_->ocpn_rev_fcst[0][0][0].revenue, 1000.0, 1e-9);
    reset();
  }
}

// A positive random variable with M/S below the normal's range is a gamma of shape k = (M/S)^2
// above 0.04 and a lognormal at or below it; each is replayed on a twin of the manager's
// generator. Closest to the threshold: M = 1, S = 5 gives k = 0.04000000000000001 (gamma) and
// M/S = 0.19999999999999998 gives k = 0.039999999999999994 (lognormal).
TEST_F(Rlp_Rules, ShapeAboveFourHundredthsDrawsGammaElseLognormal) {
  build({{10, 50.0, 0}}, {{0, 100, 100.0, 10.0}});
  struct Case {
    int32_t distribution;
    double M, S;
    bool gamma;
  };
  const Case cases[] = {{1, 1.0, 5.0, true},  {1, 0.19999999999999998, 1.0, false},
                        {2, 0.21, 1.0, true}, {2, 0.19, 1.0, false},
                        {2, 2.1, 10.0, true}, {1, 1.9, 10.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.distribution << " " << c.M << " " << c.S);
    instance_->demand_distribution = c.distribution;
    Rng_State twin = m_->rng;
    const double k = (c.M / c.S) * (c.M / c.S);
    double expected = 0.0;
    if (c.gamma) {
      expected = (c.M / k) * rng_gamma(&twin, k);
    } else {
      const double s2 = std::log(1.0 + 1.0 / k);
      expected = std::exp(std::log(c.M) - s2 / 2.0 + std::sqrt(s2) * rng_normal(&twin));
    }
    double drawn = -1.0;
    ASSERT_TRUE(guarded([&] { drawn = belu_opt_rlp_positive_random(lp_, c.M, c.S); }));
    EXPECT_NEAR(drawn, expected, 1e-12 * std::fabs(expected));
    EXPECT_EQ(rng_uniform(&m_->rng), rng_uniform(&twin));
  }
}

}  // namespace
