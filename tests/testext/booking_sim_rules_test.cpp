// The booking simulator's upgrade rules at the limit of 0: the availability test reads a limit of
// 0 as a closed upgrade and a negative one as unbounded, while the allocation reads both 0 and a
// negative limit as "not bounded" and spends the targets in declared order. Expected capacities
// are worked out by hand in the table.
#include <gtest/gtest.h>

#include <string>

#include "base/memory.h"
#include "support/base_fixture.h"
#include "testext/rmsim/rmsim.h"

namespace {

class Booking_Sim_Rules_Test : public belu_test::Base_Test {};

// One night, resource 0 (the product's own) with upgrade targets 1 then 2; one request for
// resource 0 at fare 10.
TEST_F(Booking_Sim_Rules_Test, UpgradeTargetWithLimitZero) {
  const struct Case {
    const char* name;
    double own;
    double cap1, lim1, cap2, lim2;
    double demand;
    int accepted;
    const char* capacity;  // the report after the run
    double lim1_after, lim2_after;
  } cases[] = {
      // Room 0 + 0 (target 1 closed) + 5 (target 2 unbounded) = 5: accepted. The allocation then
      // does not bound target 1 by its limit of 0 and takes the unit there: 5 - 1 = 4; the limit
      // stays max(0, 0 - 1) = 0 and target 2 is untouched.
      {"limit 0 first, then -1", 0, 5, 0, 5, -1, 1, 1,
       "Remaining Capacity:\n0.000000 4.000000 5.000000\n", 0, -1},
      // Target 1 holds the only free units, but its limit of 0 closes it: room 0, rejected.
      {"only the closed target has room", 0, 5, 0, 0, -1, 1, 0,
       "Remaining Capacity:\n0.000000 5.000000 0.000000\n", 0, -1},
      // A positive limit bounds both: room 0 + min(5, 2) + 5 = 7; the allocation takes 2 from
      // target 1 (limit 2 - 2 = 0) and the third unit from target 2 (limit max(0, -1 - 1) = 0).
      {"positive limit, then -1", 0, 5, 2, 5, -1, 3, 1,
       "Remaining Capacity:\n0.000000 3.000000 4.000000\n", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rmsim* sim = rmsim_create(1, 3, 1, 0);
    sim->default_acceptance = 1;
    rmsim_add_product_resource(sim, 0, 0, 1);
    rmsim_add_upgrade(sim, 0, 1);
    rmsim_add_upgrade(sim, 0, 2);
    sim->capacity[0][0] = c.own;
    sim->capacity[0][1] = c.cap1;
    sim->upgrade_limit[0][1] = c.lim1;
    sim->capacity[0][2] = c.cap2;
    sim->upgrade_limit[0][2] = c.lim2;
    rmsim_add_demand_arrival(sim, 1, FIXED_PRICE, 0, 0, 1, 10, c.demand);
    EXPECT_TRUE(guarded([&] { rmsim_run_until(sim, 2); }));
    EXPECT_EQ(static_cast<int>(sim->accepted_demands.size), c.accepted);
    char* text = rmsim_print_remaining_capacity(sim);
    const std::string report(text);
    base_free(text, report.size() + 1, __FILE__, __LINE__);
    EXPECT_EQ(report, c.capacity);
    EXPECT_EQ(sim->upgrade_limit[0][1], c.lim1_after);
    EXPECT_EQ(sim->upgrade_limit[0][2], c.lim2_after);
    rmsim_destroy(sim);
  }
}

}  // namespace
