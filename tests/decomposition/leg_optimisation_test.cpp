// The leg optimisation: the order of leg demands, the protection levels and their cut, the
// resource data of a night, the bid-price delta, and whole runs of belu_opt_leg on small
// nights (no leg demand, an overbooking override, a sold-out resource priced by what could be
// upgraded into it, the spare capacity of upgrades in the second protection levels).
//
// Leg demands with a tiny variance make a one-bucket vector a step: with demand D and fare f,
// entries k < D are f (the normal distribution is 0 there) and entries k > D are 0. Statistics
// without revenue let the overbooking formula allow no overbooking (total = capacity to sell).
// Expected values are worked out by hand in the comments.
#include "decomposition/leg_optimisation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "decomposition/leg_fixture.h"
#include "decomposition/leg_frame.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_steps.h"
#include "support/base_fixture.h"
#include "support/opt_instance_builder.h"

namespace {

using belu_test::Leg;
using belu_test::Leg_Entry;
using belu_test::Leg_Frame;

constexpr double kTight = 1e-9;
// The standard normal quantile of 0.75.
constexpr double kZ75 = 0.6744897501960817;

class Leg_Optimisation_Test : public belu_test::Base_Test {};

// Ranked before unranked and by ascending rank, force-open first, then leg rate and demand
// descending, each beyond 1.1e-13.
TEST_F(Leg_Optimisation_Test, LegDemandsAreOrderedForTheBuckets) {
  struct Case {
    const char* name;
    Leg_Entry a;
    Leg_Entry b;
    int32_t sign;
  };
  const std::vector<Case> cases = {
      {"ranked before unranked", {10, 1, 1, 0, 2}, {90, 1, 1, 0, 0}, -1},
      {"unranked after ranked", {90, 1, 1, 0, 0}, {10, 1, 1, 0, 2}, 1},
      {"smaller rank first", {10, 1, 1, 0, 1}, {90, 1, 1, 0, 2}, -1},
      {"force-open first", {10, 1, 1, 1, 1}, {90, 1, 1, 0, 1}, -1},
      {"higher rate first", {90, 1, 1, 0, 1}, {10, 1, 1, 0, 1}, -1},
      {"lower rate after", {10, 1, 1, 0, 1}, {90, 1, 1, 0, 1}, 1},
      {"rates within the tolerance, more demand first", {50, 3}, {50 + 1e-14, 2}, -1},
      {"less demand after", {50, 2}, {50, 3}, 1},
      {"equal", {50, 2}, {50, 2 + 1e-14}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Leg leg;
    Belu_Opt_Leg_Res_Demand* a = leg.add(c.a);
    Belu_Opt_Leg_Res_Demand* b = leg.add(c.b);
    const int32_t result = belu_opt_leg_compare_demand(a, b);
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
  }
}

// Buckets with nested protections 1.5, 4 and 10 holding leg demands 0-1, 2 and 3-4. Every leg
// demand but a bucket's last takes the protection of the buckets above it; the last takes its
// bucket's. At capacity 3 the second bucket (4) is cut to 3 and the third leaves with its leg
// demands; at a negative capacity the first is cut to 0; at 20 nothing is cut.
TEST_F(Leg_Optimisation_Test, ProtectionLevelsAreCutAtTheCapacity) {
  struct Case {
    int32_t capacity;
    std::vector<double> pl;
    std::vector<int32_t> bucket;
    std::vector<double> protection;
  };
  const std::vector<Case> cases = {
      {20, {0, 1.5, 4, 4, 10}, {0, 0, 1, 2, 2}, {1.5, 4, 10}},
      {3, {0, 1.5, 3}, {0, 0, 1}, {1.5, 3}},
      {-2, {0, 0}, {0, 0}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    Leg leg;
    leg.add_all({{100}, {99}, {80}, {60}, {59}});
    leg.add_bucket({100, 2, 2}, 0)->protection = 1.5;
    leg.add_bucket({80, 1, 1}, 2)->protection = 4;
    leg.add_bucket({60, 2, 2}, 3)->protection = 10;
    belu_opt_leg_set_protection_levels(c.capacity, &leg.demands, &leg.buckets);
    ASSERT_EQ(leg.demands.size, static_cast<int32_t>(c.pl.size()));
    for (size_t i = 0; i < c.pl.size(); ++i) {
      const auto* d =
          opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(leg.demands, static_cast<int32_t>(i));
      EXPECT_EQ(d->pl, c.pl[i]) << i;
      EXPECT_EQ(d->bucket_index, c.bucket[i]) << i;
    }
    EXPECT_EQ(leg.protections(), c.protection);
  }
}

// One night, resources with capacities 5, 0 and 2 (max_cap 2 x 7 = 14), the instance's
// overbooking limit 30, bookings on hand 2.7 on the first (2 counted):
// - the first: bound 0 (its upper bound), booking limit 3 + 0, vc = capacity to sell 3;
//   no upgrade bound given (-1): the instance's limit;
// - the second: nothing left and nothing on hand: booking limit 0 whatever its override 4
//   (which is its bound); upgrade bound 2;
// - the third: bound 20, booking limit 22; with revenue but no cost of walk the formula sets
//   no limit, so vc would be 22 but is lowered to max_cap.
TEST_F(Leg_Optimisation_Test, ResourceDataOfANight) {
  Leg_Frame f(1, 3);
  f.capacity(0, 0, 5, 1.0);
  f.capacity(1, 0, 0, 1.0);
  f.capacity(2, 0, 2, 0.0);
  f.resource(0)->remaining_capacity[0] = 3;
  f.resource(0)->upgrade_upper_bound[0] = -1;
  f.resource(1)->ovbk_override[0] = 4;
  f.resource(1)->upgrade_upper_bound[0] = 2;
  f.resource(2)->ovbk_upper_bound[0] = 20;
  f.instance()->max_overbooking_limit = 30;
  Belu_Opt_Manager* m = f.m();
  m->ovbk_stats[0][0].sum_s = 2.7;
  m->ovbk_stats[0][2].rate = 100;
  EXPECT_EQ(belu_opt_leg_init_rc_data(m, 0, m->rc_data[0]), 14);
  struct Expected {
    int32_t remaining, onbooks, bound, booking_limit, vc, upgrade_limit;
  };
  const Expected expected[] = {{3, 2, 0, 3, 3, 30}, {0, 0, 4, 0, 0, 2}, {2, 0, 20, 22, 14, 0}};
  for (int32_t r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    const Belu_Opt_RC_Data& rc = f.rc(0, r);
    EXPECT_EQ(rc.remaining_capacity, expected[r].remaining);
    EXPECT_EQ(rc.onbooks, expected[r].onbooks);
    EXPECT_EQ(rc.overbooking_bound, expected[r].bound);
    EXPECT_EQ(rc.booking_limit, expected[r].booking_limit);
    EXPECT_EQ(rc.vc, expected[r].vc);
    EXPECT_EQ(rc.upgrade_limit, expected[r].upgrade_limit);
    EXPECT_EQ(rc.shift_in + rc.shift_out, 0);
  }
  EXPECT_EQ(f.rc(0, 0).avg_cow, 1.0);
}

// The delta of a leg at vc_index a with bid price p: u = (delta_on / 100 + 1) p, i = the first
// index below u + 1e-6 (a when none is below a), e = min(a - 1, i), ceiling a - e, delta
// (bid_prices[e] - p) / ceiling.
TEST_F(Leg_Optimisation_Test, BidPriceDeltaAndCeiling) {
  struct Case {
    const char* name;
    std::vector<double> prices;
    int32_t vc_index;
    double delta_on;
    int32_t ceiling;
    double delta;
  };
  const std::vector<Case> cases = {
      // u = 22: 50, 40 and 30 are not below it: i = 3, e = 2, ceiling 1, (30 - 20) / 1.
      {"the published example", {50, 40, 30, 20}, 3, 10, 1, 10},
      // u = 22: 21 is below: i = 1, e = 1, ceiling 2, (21 - 20) / 2.
      {"a price below the bound", {100, 21, 20.5, 20}, 3, 10, 2, 0.5},
      {"no unit left", {50, 40, 30, 20}, 0, 10, 0, 0},
      {"deltas off", {50, 40, 30, 20}, 3, 0, -1, -1},
      {"deltas off at the tolerance", {50, 40, 30, 20}, 3, 1.110223024625157e-13, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> prices = c.prices;
    Belu_Opt_Bid_Price_Matrix matrix{};
    matrix.max_vc = static_cast<int32_t>(prices.size()) - 1;
    matrix.bid_prices = prices.data();
    matrix.vc_index = c.vc_index;
    belu_opt_leg_set_bid_price_delta(&matrix, prices[c.vc_index], c.delta_on, 0, 0);
    EXPECT_EQ(matrix.ceiling, c.ceiling);
    EXPECT_DOUBLE_EQ(matrix.bid_price_delta, c.delta);
  }
}

// Night 0 with capacities 3 and 2 (max_cap 10), night 1 with none: no leg demand anywhere.
// Every vector is the cost of walk with no unit left and 0 after it, made over max_cap + 1
// entries and kept, once the night is done, up to its first 0 (entries 0 and 1); with capacity
// left the entry with no unit left becomes the next unit's price (0). Bid prices 0, no change,
// house limit 0.
TEST_F(Leg_Optimisation_Test, NightsWithoutLegDemand) {
  Leg_Frame f(2, 2);
  f.capacity(0, 0, 3, 50.0);
  f.capacity(1, 0, 2, 60.0);
  Belu_Opt_Manager* m = f.m();
  m->bid_price[0][0] = 7.5;  // the last iteration's
  ASSERT_EQ(belu_opt_leg(m), 0);
  for (int32_t d = 0; d < 2; ++d) {
    for (int32_t r = 0; r < 2; ++r) {
      SCOPED_TRACE(testing::Message() << d << " " << r);
      const Belu_Opt_Bid_Price_Matrix& matrix = f.matrix(d, r);
      ASSERT_EQ(matrix.max_vc, 1);
      for (int32_t k = 0; k <= matrix.max_vc; ++k) EXPECT_EQ(matrix.bid_prices[k], 0.0) << k;
      EXPECT_EQ(matrix.ceiling, -1);
      EXPECT_EQ(matrix.bid_price_delta, -1.0);
      EXPECT_EQ(m->bid_price[d][r], 0.0);
      EXPECT_EQ(f.rc(d, r).vc, d == 0 ? 3 - r : 0);
    }
    EXPECT_EQ(m->house_overbooking_limit[d], 0);
  }
  EXPECT_EQ(f.matrix(0, 0).vc_index, 3);
  EXPECT_EQ(m->convergence_gap, 7.5);
}

// An overbooking override of 0 fixes vc = booking limit = remaining capacity and an
// overbooking limit of 0, whatever the statistics say: the same resource without the override
// (upper bound 10) is allowed to overbook.
TEST_F(Leg_Optimisation_Test, OverbookingOverrideZero) {
  Leg_Frame f(1, 2);
  for (int32_t r = 0; r < 2; ++r) {
    f.capacity(r, 0, 10, 200.0);
    f.resource(r)->ovbk_upper_bound[0] = 10;
  }
  f.resource(0)->ovbk_override[0] = 0;
  Belu_Opt_Manager* m = f.m();
  for (int32_t r = 0; r < 2; ++r) {
    Belu_Opt_Ovbk_Stats& s = m->ovbk_stats[0][r];
    s.rate = 100;
    s.cancel_rate = 0.2;
    s.noshow_rate = 0.1;
    s.sum_s = 8;
    s.sum_sq = 5.76;
    s.sum_spq = 1.6;
  }
  ASSERT_EQ(belu_opt_leg(m), 0);
  const Belu_Opt_RC_Data& fixed = f.rc(0, 0);
  EXPECT_EQ(fixed.overbooking_bound, 0);
  EXPECT_EQ(fixed.booking_limit, 10);
  EXPECT_EQ(fixed.vc, 10);
  EXPECT_EQ(fixed.overbooking_limit, 0);
  EXPECT_GT(f.rc(0, 1).overbooking_limit, 0);
}

// A (capacity 3, upper bound 2: booking limit 5) upgrades into B (no capacity, upgrade bound
// 3). A's leg demand (fare 100, demand 2.5) gives the vector 105, 100, 100, 0, ... (max_cap 6,
// kept up to its first 0 once the night is done);
// A sells its 3 units, so its bid price is 0, and with deltas of 10 % its delta runs back to
// the 100 of index 2: ceiling 1, delta 100. B has no unit left and may still take upgrades: its
// price with no unit left is the best of what could be upgraded into it, A's price at vc 3
// (0, above nothing), so A is its upgrade source, and B's bid price rises by (1 - 0) x A's delta
// = 100. At B's upgrade bound 0 its own next unit counts (0) and nothing is inherited.
TEST_F(Leg_Optimisation_Test, SoldOutResourceTakesItsPriceFromWhatCouldBeUpgradedIntoIt) {
  for (int32_t bound : {3, 0}) {
    SCOPED_TRACE(bound);
    Leg_Frame f(1, 2);
    f.capacity(0, 0, 3, 5.0);
    f.capacity(1, 0, 0, 500.0);
    f.resource(0)->ovbk_upper_bound[0] = 2;
    f.resource(1)->upgrade_upper_bound[0] = bound;
    f.path(0, 1);
    f.instance()->bid_price_delta_on = 10.0;
    f.legs({{0, 0, {100, 2.5, 0.0}}});
    Belu_Opt_Manager* m = f.m();
    ASSERT_EQ(belu_opt_leg(m), 0);
    const Belu_Opt_Bid_Price_Matrix& a = f.matrix(0, 0);
    ASSERT_EQ(a.max_vc, 3);
    const std::vector<double> vector(a.bid_prices, a.bid_prices + 4);
    EXPECT_EQ(vector, (std::vector<double>{100, 100, 100, 0}));
    EXPECT_EQ(f.rc(0, 0).vc, 3);
    EXPECT_EQ(m->bid_price[0][0], 0.0);
    EXPECT_EQ(a.ceiling, 1);
    EXPECT_DOUBLE_EQ(a.bid_price_delta, 100.0);
    const Belu_Opt_Bid_Price_Matrix& b = f.matrix(0, 1);
    EXPECT_EQ(f.rc(0, 1).vc, 0);
    EXPECT_EQ(b.vc_index, 0);
    EXPECT_EQ(b.bid_prices[0], 0.0);
    EXPECT_EQ(b.ceiling, 0);
    EXPECT_EQ(b.upgrade_source, bound > 0 ? 0 : 1);
    EXPECT_DOUBLE_EQ(b.bid_price_delta, bound > 0 ? 100.0 : 0.0);
    EXPECT_DOUBLE_EQ(m->bid_price[0][1], bound > 0 ? 100.0 : 0.0);
    EXPECT_EQ(m->convergence_gap, 0.0);
    // A's protection is cut at its 3 units.
    EXPECT_EQ(f.leg(0, 0, 0)->pl, 3.0);
    EXPECT_EQ(f.leg(0, 0, 0, true)->pl, 3.0);
  }
}

// A (capacity 2, upper bound 3: booking limit 5; fare 300, demand 5.5) upgrades into B
// (capacity 4; fares 400 with demand 0.5 and 100 with demand 10: two buckets, protections
// 0.5 + z(0.75) x 0.001 and 12; vector 401, 100 x 10, 0, 0). Three units shift from B to A
// (A at 300 against B at 100, until A reaches its booking limit 5; B ends at vc 1); A's
// overbooking limit from its gained capacity is 3, B's 0.
// First protection levels, cut at the virtual capacity: B's 400 bucket keeps its level, the
// 100 bucket is cut to 1. Second ones: B has 4 + 0 - 1 = 3 units spare; A's top fare 300 could
// be upgraded into B, so the buckets from the last one paying at least 300 (the first) on get
// 3 more and are cut at B's authorised 4: 3.5007 and 4.
TEST_F(Leg_Optimisation_Test, SpareCapacityOfUpgradesProtectsTheBucketsThatPayMore) {
  Leg_Frame f(1, 2);
  f.capacity(0, 0, 2, 1.0);
  f.capacity(1, 0, 4, 1.0);
  f.resource(0)->ovbk_upper_bound[0] = 3;
  f.resource(1)->upgrade_upper_bound[0] = 10;
  f.path(0, 1);
  f.legs({{0, 0, {300, 5.5, 0.0}}, {0, 1, {100, 10, 0.0}}, {0, 1, {400, 0.5, 0.0}}});
  Belu_Opt_Manager* m = f.m();
  ASSERT_EQ(belu_opt_leg(m), 0);

  EXPECT_EQ(f.rc(0, 0).shift_in, 3);
  EXPECT_EQ(f.rc(0, 0).vc, 5);
  EXPECT_EQ(f.rc(0, 0).overbooking_limit, 3);
  EXPECT_EQ(f.rc(0, 1).shift_out, 3);
  EXPECT_EQ(f.rc(0, 1).vc, 1);
  EXPECT_EQ(f.rc(0, 1).overbooking_limit, 0);
  EXPECT_EQ(m->bid_price[0][0], 300.0);
  EXPECT_EQ(m->bid_price[0][1], 100.0);
  EXPECT_EQ(m->house_overbooking_limit[0], 0);

  const double top = 0.5 + kZ75 * 0.001;
  // B's leg demands, sorted: 400 then 100.
  EXPECT_EQ(f.leg(0, 1, 0)->leg_rate, 400.0);
  EXPECT_NEAR(f.leg(0, 1, 0)->pl, top, kTight);
  EXPECT_EQ(f.leg(0, 1, 1)->pl, 1.0);
  EXPECT_EQ(f.leg(0, 1, 1)->bucket_index, 1);
  EXPECT_NEAR(f.bucket(0, 1, 0)->protection, top, kTight);
  EXPECT_EQ(f.bucket(0, 1, 1)->protection, 1.0);
  // The copies: the same leg demands in the block's second half.
  ASSERT_EQ(m->leg_demand_2[0][1].size, 2);
  for (int32_t i = 0; i < 2; ++i) {
    const Belu_Opt_Leg_Res_Demand* copy = f.leg(0, 1, i, true);
    EXPECT_EQ(copy, m->leg_res_demand_mem_block_2 + (f.leg(0, 1, i) - m->leg_res_demand_mem_block));
    EXPECT_EQ(copy->leg_rate, f.leg(0, 1, i)->leg_rate);
  }
  EXPECT_NEAR(f.leg(0, 1, 0, true)->pl, top + 3, kTight);
  EXPECT_EQ(f.leg(0, 1, 1, true)->pl, 4.0);
  EXPECT_NEAR(f.bucket(0, 1, 0, true)->protection, top + 3, kTight);
  EXPECT_EQ(f.bucket(0, 1, 1, true)->protection, 4.0);
  // A has no spare (2 + 3 - 5): both sets cut at its 5 units.
  EXPECT_EQ(f.leg(0, 0, 0)->pl, 5.0);
  EXPECT_EQ(f.leg(0, 0, 0, true)->pl, 5.0);
}

// A night's leg optimisation holds a vector for each room type and 4 rows of the leg being
// solved, each over 0 to twice the night's summed effective capacity: (R + 4) x (2C + 1)
// values, at most 2^24 = 16,777,216 a night. One room type: C = 1,677,721 gives 5 x 3,355,443 =
// 16,777,215 and fits; C = 1,677,722 gives 5 x 3,355,445 = 16,777,225 and does not. Three room
// types: C = 1,198,372 gives 7 x 2,396,745 = 16,777,215, C = 1,198,373 gives 7 x 2,396,747 =
// 16,777,229. The night past the bound is named and the instance fails before anything is made.
TEST_F(Leg_Optimisation_Test, ANightPastTheBoundOfItsVectorsFailsTheInstance) {
  struct Case {
    const char* name;
    std::vector<int32_t> second_night;  // each room type's capacity of night 201 (200 has 1)
    const char* said;                   // the finding's start, or nullptr when it fits
  };
  const Case cases[] = {
      {"one room type at the bound", {1677721}, nullptr},
      {"one room type past it",
       {1677722},
       "the leg optimisation of night 201 would hold 16777225 bid-price values at once"},
      {"three room types at the bound", {400000, 400000, 398372}, nullptr},
      {"three room types past it",
       {400000, 400000, 398373},
       "the leg optimisation of night 201 would hold 16777229 bid-price values at once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal().clear();
    belu_test::Opt_Instance_Builder b(7, 200, 201, 190, 1);
    std::vector<Belu_Resource*> resources;
    for (size_t r = 0; r < c.second_night.size(); ++r) {
      resources.push_back(b.add_resource(11 + static_cast<int32_t>(r)));
    }
    Belu_Instance* in = b.build();
    for (size_t r = 0; r < resources.size(); ++r) {
      belu_resource_set_capacity(resources[r], 200, 1);
      belu_resource_set_capacity(resources[r], 201, c.second_night[r]);
    }
    EXPECT_EQ(belu_opt_leg_check_size(in), c.said == nullptr ? 1 : 0);
    EXPECT_EQ(belu_instance_is_failed(in), c.said != nullptr);
    const std::string text = journal().text();
    if (c.said == nullptr) {
      EXPECT_EQ(text.find("would hold"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find(c.said), std::string::npos) << text;
    }
  }
}

// A manager without a manager object stops the task.
TEST_F(Leg_Optimisation_Test, MissingManagerStopsTheTask) {
  EXPECT_FALSE(guarded([] { belu_opt_leg(nullptr); }));
}

}  // namespace

namespace {

// Remaining capacity plus overbooking limit: an override may be any int32 a table column
// holds, so the sum is taken in 64 bits and held to the int32 range (wrapped in 32 bits,
// 4 + 2147483647 read as a negative number and the night was written with no room to sell).
TEST(Opt_Authorized_Units_Test, TheSumIsHeldToTheInt32Range) {
  struct Case {
    int32_t remaining, overbooking, expected;
  };
  const Case cases[] = {
      {120, 6, 126},
      {4, 2147483647, 2147483647},
      {2147483647, 2147483647, 2147483647},
      {-3, 1, -2},
      {-2147483647 - 1, -1, -2147483647 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.remaining << " + " << c.overbooking);
    Belu_Opt_RC_Data rc{};
    rc.remaining_capacity = c.remaining;
    rc.overbooking_limit = c.overbooking;
    EXPECT_EQ(opt_authorized_units(rc), c.expected);
  }
}

}  // namespace
