// Upgrades inside one night of the leg optimisation, on hand-set resource data and bid-price
// vectors: units shifted one at a time until the prices meet or a limit stops them, exhausted
// targets replaced by their own targets, the overbooking formula's virtual capacities, the
// house limit's proportional cut and its cover of negative virtual capacities, and the two
// look-ups along the upgrade-from chains. Expected values are worked out by hand in the comments.
#include "decomposition/leg_upgrade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/memory.h"
#include "decomposition/demand_fixture.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_tables.h"
#include "support/base_fixture.h"
#include "support/opt_instance_builder.h"

namespace {

using belu_test::Opt_Instance_Builder;

// A resource's data on night 0 as a test sets it.
struct Leg_State {
  int32_t vc;
  int32_t booking_limit;
  std::vector<double> prices;  // the bid-price vector
  int32_t onbooks = 0;
  int32_t upgrade_limit = 1000;
  int32_t remaining = 0;
  double cow = 0.0;
  int32_t overbooking_limit = 0;
};

// k -> a - b k for k = 0 .. n.
std::vector<double> line(double a, double b, int32_t n = 10) {
  std::vector<double> v;
  for (int32_t k = 0; k <= n; ++k) v.push_back(a - b * k);
  return v;
}

class Leg_Upgrade_Test : public belu_test::Base_Test {
 protected:
  void TearDown() override {
    belu_opt_manager_delete(m_);
    Base_Test::TearDown();
  }

  // Instance 3 over nights 100 and 101 with resources 10, 20, ... (n of them).
  void build(int32_t n) {
    b_ = std::make_unique<Opt_Instance_Builder>(3, 100, 101, 99, 1);
    for (int32_t r = 0; r < n; ++r) res_.push_back(b_->add_resource(10 * (r + 1)));
    b_->add_segment(1);
    b_->set_service_lengths({1});
    instance_ = b_->build();
    instance_->ovbk_upper_bound = static_cast<int32_t*>(BASE_MALLOC(2 * sizeof(int32_t)));
    instance_->ovbk_upper_bound[0] = instance_->ovbk_upper_bound[1] = -1;
    m_ = belu_test::make_demand_manager(instance_);
    ASSERT_FALSE(belu_instance_is_failed(instance_));
  }

  // Bookings of resource `from` may be upgraded into resource `to`.
  void path(int32_t from, int32_t to) {
    belu_resource_add_upgrade_path(res_[to], res_[from], nullptr);
    belu_resource_add_upgrade_path(res_[from], nullptr, res_[to]);
  }

  void set(int32_t r, const Leg_State& s) {
    Belu_Opt_RC_Data& rc = m_->rc_data[0][r];
    rc.vc = s.vc;
    rc.booking_limit = s.booking_limit;
    rc.onbooks = s.onbooks;
    rc.upgrade_limit = s.upgrade_limit;
    rc.remaining_capacity = s.remaining;
    rc.avg_cow = s.cow;
    rc.overbooking_limit = s.overbooking_limit;
    Belu_Opt_Bid_Price_Matrix& matrix = m_->bid_price_matrix[0][r];
    belu_opt_release_bid_prices(&matrix);
    matrix.max_vc = static_cast<int32_t>(s.prices.size()) - 1;
    matrix.bid_prices = static_cast<double*>(BASE_MALLOC(s.prices.size() * sizeof(double)));
    for (size_t k = 0; k < s.prices.size(); ++k) matrix.bid_prices[k] = s.prices[k];
  }

  void add_bucket(int32_t r, double fare) {
    auto* b = static_cast<Belu_Opt_Bucket*>(BASE_MALLOC(sizeof(Belu_Opt_Bucket)));
    b->fare = fare;
    opt_ref_list_append(&m_->buckets[0][r], b);
  }

  void shift(bool with_stats = false) {
    belu_opt_leg_shift_capacity(m_, m_->bid_price_matrix[0], m_->rc_data[0],
                                with_stats ? m_->ovbk_stats[0] : nullptr);
  }
  int32_t house() {
    return belu_opt_leg_apply_house_limit(m_, m_->rc_data[0], 0, m_->bid_price_matrix[0]);
  }
  Belu_Opt_RC_Data& rc(int32_t r) { return m_->rc_data[0][r]; }

  std::unique_ptr<Opt_Instance_Builder> b_;
  std::vector<Belu_Resource*> res_;
  Belu_Instance* instance_ = nullptr;
  Belu_Opt_Manager* m_ = nullptr;
};

// A (upgrade-to list: B) at vc 2 with prices 100 - 10k; B at vc 5 with prices 60 - 5k. Each
// unit moves A one step down its vector and B one step up, until:
// - the prices meet: A 80/B 35, A 70/B 40, A 60/B 45, A 50/B 50: three units;
// - A reaches its booking limit 4: two units;
// - B's net shift out reaches its upgrade limit 1: one unit;
// - B (prices all 10, vc 1) reaches -onbooks: one unit with no bookings on hand, three with 2.
TEST_F(Leg_Upgrade_Test, UnitsMoveUntilPricesMeetOrALimitStopsThem) {
  struct Case {
    const char* name;
    int32_t a_booking_limit;
    int32_t b_vc;
    std::vector<double> b_prices;
    int32_t b_upgrade_limit;
    int32_t b_onbooks;
    int32_t units;
  };
  const std::vector<Case> cases = {
      {"prices meet", 10, 5, line(60, 5), 1000, 0, 3},
      {"booking limit", 4, 5, line(60, 5), 1000, 0, 2},
      {"upgrade limit", 10, 5, line(60, 5), 1, 0, 1},
      {"no capacity left", 10, 1, line(10, 0), 1000, 0, 1},
      {"bookings on hand", 10, 1, line(10, 0), 1000, 2, 3},
  };
  build(3);
  path(0, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set(0, {2, c.a_booking_limit, line(100, 10)});
    set(1, {c.b_vc, 20, c.b_prices, c.b_onbooks, c.b_upgrade_limit});
    set(2, {3, 20, line(500, 1)});  // no upgrade path: never changed
    shift();
    EXPECT_EQ(rc(0).shift_in, c.units);
    EXPECT_EQ(rc(0).shift_out, 0);
    EXPECT_EQ(rc(0).vc, 2 + c.units);
    EXPECT_EQ(rc(1).shift_out, c.units);
    EXPECT_EQ(rc(1).shift_in, 0);
    EXPECT_EQ(rc(1).vc, c.b_vc - c.units);
    EXPECT_EQ(rc(2).vc, 3);
    EXPECT_EQ(rc(2).shift_in + rc(2).shift_out, 0);
    for (int32_t r = 0; r < 3; ++r) rc(r).shift_in = rc(r).shift_out = 0;
  }
}

// A -> B -> C with B exhausted (vc 0, at its booking limit 0, its price 1000 above A's): B is
// blocked and retired, and A's path continues to C (two steps). A (100 - 10k) and C (20 - k)
// then trade A 80/C 14, ... A 30/C 19: six units, leaving C at vc 0, whose price 20 meets A's.
TEST_F(Leg_Upgrade_Test, ExhaustedTargetGivesWayToItsOwnTargets) {
  build(3);
  path(0, 1);
  path(1, 2);
  set(0, {2, 20, line(100, 10)});
  set(1, {0, 0, line(1000, 0)});
  set(2, {6, 20, line(20, 1)});
  shift();
  EXPECT_EQ(rc(0).shift_in, 6);
  EXPECT_EQ(rc(0).vc, 8);
  EXPECT_EQ(rc(1).shift_in + rc(1).shift_out, 0);
  EXPECT_EQ(rc(1).vc, 0);
  EXPECT_EQ(rc(2).shift_out, 6);
  EXPECT_EQ(rc(2).vc, 0);
}

// With the night's statistics both virtual capacities come from the overbooking formula after
// every unit: with no revenue the formula allows no overbooking, so vc = min(booking limit,
// remaining + shift in - shift out). A (remaining 3, vc 2) jumps to 4 after the first unit;
// B (remaining 5) goes 4, 3, 2: A 60/B 40, A 50/B 45, A 40/B 50: three units, A at 6.
TEST_F(Leg_Upgrade_Test, StatisticsRecomputeBothVirtualCapacities) {
  build(2);
  path(0, 1);
  set(0, {2, 10, line(100, 10), 0, 1000, 3, 1.0});
  set(1, {5, 5, line(60, 5), 0, 1000, 5, 1.0});
  shift(true);
  EXPECT_EQ(rc(0).shift_in, 3);
  EXPECT_EQ(rc(0).vc, 6);
  EXPECT_EQ(rc(1).shift_out, 3);
  EXPECT_EQ(rc(1).vc, 2);
}

// The house limit, remaining capacities 10 each, booking limits 20:
// - bound 2: H = 32 against vc 14 + 13 + 12 = 39: the excess -7 is spread by overbooking limits
//   4, 3, 0: weights 4/7, 3/3, 0: -4 (floor(-4.0000002 + 0.5)), then -3, then 0: 10, 10, 12;
// - no bound (-1): the instance's limit 3 gives H = 33, excess -6: -3 and -3: 11, 10, 12.
TEST_F(Leg_Upgrade_Test, HouseLimitCutsInProportionToOverbookingLimits) {
  struct Case {
    const char* name;
    int32_t bound;
    std::vector<int32_t> vc;
  };
  const std::vector<Case> cases = {{"house bound", 2, {10, 10, 12}},
                                   {"instance limit", -1, {11, 10, 12}}};
  build(3);
  instance_->max_overbooking_limit = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    instance_->ovbk_upper_bound[0] = c.bound;
    set(0, {14, 20, line(50, 1), 0, 1000, 10, 0.0, 4});
    set(1, {13, 20, line(50, 1), 0, 1000, 10, 0.0, 3});
    set(2, {12, 20, line(50, 1), 0, 1000, 10, 0.0, 0});
    EXPECT_EQ(house(), 0);
    for (int32_t r = 0; r < 3; ++r) EXPECT_EQ(rc(r).vc, c.vc[r]) << r;
  }
}

// A negative virtual capacity (-2) is covered unit by unit from the resource whose bid price
// at its virtual capacity is lowest: C (30 - 10k at 1: 20) before B (40 - 5k at 3: 25), then B:
// two units taken, the negative one itself unchanged. With no positive virtual capacity left
// the step ends at once and takes nothing.
TEST_F(Leg_Upgrade_Test, NegativeVirtualCapacityIsCoveredByTheCheapestResources) {
  build(3);
  set(0, {-2, 5, line(100, 1)});
  set(1, {3, 5, line(40, 5)});
  set(2, {1, 5, line(30, 10)});
  EXPECT_EQ(house(), 2);
  EXPECT_EQ(rc(0).vc, -2);
  EXPECT_EQ(rc(1).vc, 2);
  EXPECT_EQ(rc(2).vc, 0);

  set(0, {-1, 5, line(100, 1)});
  set(1, {0, 5, line(40, 5)});
  set(2, {0, 5, line(30, 10)});
  EXPECT_EQ(house(), 0);
  EXPECT_EQ(rc(0).vc, -1);
  EXPECT_EQ(rc(1).vc, 0);
}

// Virtual capacities far above the vectors' ends, as a wrapped count of rooms sold left them:
// a unit at a time they took a step each, a billion a night. C holds 2,000,000,000 units over a
// vector of four entries (price 7 above its end); A needs 1,500,000,000 of them: all come from
// C, leaving 500,000,000. With A at -2^31 and C at 2^31 - 1, every unit of C goes: the count
// stops at the 32-bit end, 2147483647.
TEST_F(Leg_Upgrade_Test, UnitsAboveTheVectorsEndGoAtOnce) {
  struct Case {
    const char* name;
    int32_t a_vc;
    int32_t c_vc;
    int32_t taken;
    int32_t c_after;
  };
  const std::vector<Case> cases = {
      {"a billion and a half", -1500000000, 2000000000, 1500000000, 500000000},
      {"the 32-bit ends", INT32_MIN, INT32_MAX, INT32_MAX, 0},
  };
  build(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set(0, {c.a_vc, 5, line(100, 1)});
    set(1, {0, 5, line(40, 5)});
    set(2, {c.c_vc, INT32_MAX, line(10, 1, 3)});
    EXPECT_EQ(house(), c.taken);
    EXPECT_EQ(rc(0).vc, c.a_vc);
    EXPECT_EQ(rc(1).vc, 0);
    EXPECT_EQ(rc(2).vc, c.c_after);
  }
}

// The cover of negative virtual capacities as it was written first, a unit at a time: the
// reference the bounded loop must match wherever this one ended.
int32_t cover_unit_by_unit(int32_t n, Belu_Opt_RC_Data* rc,
                           const Belu_Opt_Bid_Price_Matrix* matrices) {
  int32_t taken = 0;
  for (int32_t r = 0; r < n; ++r) {
    if (rc[r].vc >= 0) continue;
    const int32_t units = -rc[r].vc;
    for (int32_t u = 0; u < units; ++u) {
      int32_t cheapest = -1;
      double lowest = 0.0;
      for (int32_t s = 0; s < n; ++s) {
        if (rc[s].vc <= 0) continue;
        const int32_t index = rc[s].vc < matrices[s].max_vc ? rc[s].vc : matrices[s].max_vc;
        const double price = matrices[s].bid_prices[index];
        if (cheapest < 0 || price < lowest) {
          cheapest = s;
          lowest = price;
        }
      }
      if (cheapest < 0) return taken;
      rc[cheapest].vc -= 1;
      taken += 1;
    }
  }
  return taken;
}

// 3000 random nights of four resources without upgrade paths, under a house bound that takes
// nothing (so that only the cover changes them): virtual capacities from -12 to 20 around
// vectors of 1 to 7 entries with few distinct prices (ties). The house limit gives exactly what
// the unit-by-unit reference gives: the count and every resource's virtual capacity.
TEST_F(Leg_Upgrade_Test, CoverMatchesTheUnitByUnitReference) {
  build(4);
  instance_->ovbk_upper_bound[0] = -1;
  std::mt19937 random(20240607);
  auto draw = [&](int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(random);
  };
  int32_t covered = 0;
  for (int32_t i = 0; i < 3000; ++i) {
    std::vector<Leg_State> night;
    for (int32_t r = 0; r < 4; ++r) {
      std::vector<double> prices(static_cast<size_t>(draw(1, 7)));
      for (double& p : prices) p = 10.0 * draw(0, 4);
      night.push_back({draw(-12, 20), 30, prices});
    }
    for (int32_t r = 0; r < 4; ++r) set(r, night[r]);
    std::vector<int32_t> want = {cover_unit_by_unit(4, m_->rc_data[0], m_->bid_price_matrix[0])};
    for (int32_t r = 0; r < 4; ++r) want.push_back(rc(r).vc);
    for (int32_t r = 0; r < 4; ++r) set(r, night[r]);
    std::vector<int32_t> got = {house()};
    for (int32_t r = 0; r < 4; ++r) got.push_back(rc(r).vc);
    ASSERT_EQ(got, want) << "night " << i;
    if (want[0] > 0) ++covered;
  }
  // The draws reach the cover often.
  EXPECT_GT(covered, 500);
}

// The shift without statistics as it was written first, a pass at a time and a unit at a
// time: the reference the batched passes must match. False when it has not ended within
// max_passes passes.
bool shift_unit_by_unit(const Belu_Instance* in, int32_t n, Belu_Opt_RC_Data* rc,
                        const Belu_Opt_Bid_Price_Matrix* matrices, int64_t max_passes) {
  struct Step {
    int32_t index;
    int32_t length;
  };
  auto targets = [&](int32_t r) {
    std::vector<int32_t> out;
    const Array_List_Struct& to = in->resource_list[r]->upgrade_to;
    for (int32_t i = 0; i < to.size; ++i) {
      const auto* t = opt_ref_list_at<Belu_Resource>(to, i);
      if (t != nullptr && t->index >= 0 && t->index < n) out.push_back(t->index);
    }
    return out;
  };
  std::vector<std::vector<Step>> paths(n);
  for (int32_t r = 0; r < n; ++r) {
    for (int32_t t : targets(r)) paths[r].push_back({t, 1});
  }
  auto price = [&](int32_t s, int32_t vc) {
    return matrices[s].bid_prices[std::clamp(vc, 0, matrices[s].max_vc)];
  };
  std::vector<int32_t> done(n, 0);
  for (int64_t pass = 0; pass < max_passes; ++pass) {
    std::vector<int32_t> blocked(n, 0);
    bool found = false;
    bool shifted = false;
    for (int32_t r = n - 1; r >= 0; --r) {
      if (done[r] != 0 || paths[r].empty()) continue;
      int32_t t = -1;
      double best = -1.0;
      size_t i = 0;
      while (i < paths[r].size()) {
        const Step step = paths[r][i];
        if (done[step.index] != 0) {
          for (int32_t next : targets(step.index)) {
            const bool held = std::any_of(paths[r].begin(), paths[r].end(),
                                          [&](const Step& s) { return s.index == next; });
            if (!held) paths[r].push_back({next, step.length + 1});
          }
          paths[r].erase(paths[r].begin() + static_cast<std::ptrdiff_t>(i));
          continue;
        }
        const double p = price(step.index, rc[step.index].vc);
        if (best < 0.0 || p < best) {
          best = p;
          t = step.index;
        }
        ++i;
      }
      if (t < 0) continue;
      const double own =
          rc[r].vc < 1 ? matrices[r].bid_prices[0] - rc[r].avg_cow : price(r, rc[r].vc);
      const double theirs = price(t, rc[t].vc);
      if (!(own - theirs > 0.01) || rc[t].vc <= -rc[t].onbooks) continue;
      found = true;
      if (rc[t].upgrade_limit <= rc[t].shift_out - rc[t].shift_in) {
        blocked[t] = 1;
        continue;
      }
      if (rc[r].vc >= rc[r].booking_limit) {
        blocked[r] = 1;
        continue;
      }
      rc[r].shift_in += 1;
      rc[t].shift_out += 1;
      rc[t].vc -= 1;
      rc[r].vc += 1;
      shifted = true;
    }
    if (found) {
      if (!shifted) {
        for (int32_t r = 0; r < n; ++r) {
          if (blocked[r] != 0) done[r] = 1;
        }
      }
      continue;
    }
    bool retired = false;
    for (int32_t r = 0; r < n; ++r) {
      if (done[r] == 0 && rc[r].vc <= 0) {
        done[r] = 1;
        retired = true;
      }
    }
    if (!retired) return true;
  }
  return false;
}

// 3000 random nights of five resources on the upgrade graph E -> A, A -> B, A -> C, A -> D,
// B -> C, D -> C (indirect targets past exhausted ones too): virtual capacities near and far
// above vectors of 1 to 6 entries with few distinct prices (ties), booking limits near them or
// far above, upgrade limits small or large, some bookings on hand. The shift without statistics
// gives exactly what the pass-by-pass, unit-by-unit reference gives: every resource's virtual
// capacity and shifts in and out.
TEST_F(Leg_Upgrade_Test, ShiftMatchesTheUnitByUnitReference) {
  build(5);
  path(4, 0);
  path(0, 1);
  path(0, 2);
  path(0, 3);
  path(1, 2);
  path(3, 2);
  std::mt19937 random(78);
  auto draw = [&](int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(random);
  };
  int32_t long_runs = 0;
  for (int32_t i = 0; i < 3000; ++i) {
    std::vector<Leg_State> night;
    for (int32_t r = 0; r < 5; ++r) {
      std::vector<double> prices(static_cast<size_t>(draw(1, 6)));
      for (double& p : prices) p = 10.0 * draw(0, 5);
      const int32_t vc = draw(0, 2) == 0 ? draw(20, 400) : draw(-3, 8);
      const int32_t limit = vc + (draw(0, 1) == 0 ? draw(-2, 10) : draw(0, 600));
      night.push_back({vc, limit, prices, draw(0, 3),
                       draw(0, 1) == 0 ? draw(0, 10) : draw(100, 1000), 0, 10.0 * draw(0, 3)});
    }
    for (int32_t r = 0; r < 5; ++r) set(r, night[r]);
    ASSERT_TRUE(shift_unit_by_unit(instance_, 5, m_->rc_data[0], m_->bid_price_matrix[0], 100000));
    std::vector<int32_t> want;
    for (int32_t r = 0; r < 5; ++r)
      want.insert(want.end(), {rc(r).vc, rc(r).shift_in, rc(r).shift_out});
    for (int32_t r = 0; r < 5; ++r) set(r, night[r]);
    for (int32_t r = 0; r < 5; ++r) rc(r).shift_in = rc(r).shift_out = 0;
    shift();
    std::vector<int32_t> got;
    for (int32_t r = 0; r < 5; ++r)
      got.insert(got.end(), {rc(r).vc, rc(r).shift_in, rc(r).shift_out});
    ASSERT_EQ(got, want) << "night " << i;
    if (want[1] + want[4] + want[7] + want[10] + want[13] > 100) ++long_runs;
    for (int32_t r = 0; r < 5; ++r) rc(r).shift_in = rc(r).shift_out = 0;
  }
  // The draws reach long runs above the vectors' ends often.
  EXPECT_GT(long_runs, 300);
}

// Above the vectors' ends a unit changes no price: A (vc 2, price 100 at every entry of its
// vector of four) takes units from B (price 10 at every entry) until a limit stops it, a unit a
// pass, up to two billion passes. They go at once:
// - B has 2,000,000,000 units and nothing on hand: all go, A ends at 2,000,000,002;
// - A's booking limit 1,500,000,000 stops it after 1,499,999,998 units;
// - B's upgrade limit 1,000,000,000 stops it after that many.
TEST_F(Leg_Upgrade_Test, UnitsAboveTheVectorsEndsShiftAtOnce) {
  struct Case {
    const char* name;
    int32_t a_limit;
    int32_t b_upgrade_limit;
    int32_t units;
  };
  const std::vector<Case> cases = {
      {"walk-out floor", INT32_MAX, INT32_MAX, 2000000000},
      {"booking limit", 1500000000, INT32_MAX, 1499999998},
      {"upgrade limit", INT32_MAX, 1000000000, 1000000000},
  };
  build(2);
  path(0, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set(0, {2, c.a_limit, line(100, 0, 3)});
    set(1, {2000000000, INT32_MAX, line(10, 0, 3), 0, c.b_upgrade_limit});
    rc(0).shift_in = rc(0).shift_out = rc(1).shift_in = rc(1).shift_out = 0;
    shift();
    EXPECT_EQ(rc(0).vc, 2 + c.units);
    EXPECT_EQ(rc(0).shift_in, c.units);
    EXPECT_EQ(rc(1).vc, 2000000000 - c.units);
    EXPECT_EQ(rc(1).shift_out, c.units);
  }
}

// The chain A -> B -> C. C's own price at vc 2 is 40; B is at its booking limit (-1); A (vc 0,
// below its limit) is read at index 1: 90, the highest, found through B. With A at its limit
// too, C's own 40 stands. The best fare upgraded into C: B has no capacity left, so its top
// fare 200 does not count, but A's 150 does, through B; A itself has nothing below it.
TEST_F(Leg_Upgrade_Test, LookUpsFollowTheUpgradeFromChains) {
  build(3);
  path(0, 1);
  path(1, 2);
  set(0, {0, 2, line(100, 10)});
  set(1, {3, 3, line(70, 1)});
  set(2, {2, 5, line(50, 5)});
  int32_t source = -1;
  EXPECT_DOUBLE_EQ(
      belu_opt_leg_max_upgrade_bid_price(2, &source, m_, m_->rc_data[0], m_->bid_price_matrix[0]),
      90.0);
  EXPECT_EQ(source, 0);
  rc(0).booking_limit = 0;
  EXPECT_DOUBLE_EQ(
      belu_opt_leg_max_upgrade_bid_price(2, &source, m_, m_->rc_data[0], m_->bid_price_matrix[0]),
      40.0);
  EXPECT_EQ(source, 2);

  add_bucket(0, 150);
  add_bucket(1, 200);
  add_bucket(2, 300);
  rc(0).vc = 1;
  rc(1).vc = 0;
  EXPECT_DOUBLE_EQ(belu_opt_leg_max_upgrade_fare(0, 2, m_), 150.0);
  EXPECT_DOUBLE_EQ(belu_opt_leg_max_upgrade_fare(0, 0, m_), -1.0);
  rc(0).vc = 0;
  EXPECT_DOUBLE_EQ(belu_opt_leg_max_upgrade_fare(0, 2, m_), -1.0);
  rc(1).vc = 1;
  EXPECT_DOUBLE_EQ(belu_opt_leg_max_upgrade_fare(0, 2, m_), 200.0);
}

}  // namespace
