// The booking simulator: set-up tables, the event queue and its clock, availability with
// upgrades, acceptance rules, allocation, prices and the heuristic refresh. Expected values
// are worked out by hand in the comments.
#include "testext/rmsim/rmsim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/memory.h"
#include "support/base_fixture.h"

namespace {

using ::testing::HasSubstr;

// Holds at most one simulator, in sim_, and the helpers below read that one. make stores the new
// pointer without looking at an earlier one, so a test calls it once and creates and destroys any
// further simulator itself.
class Rmsim_Test : public belu_test::Base_Test {
 protected:
  // The simulator goes first, while what Base_Test set up is still in place. The null test covers
  // a test that never called make.
  void TearDown() override {
    if (sim_ != nullptr) rmsim_destroy(sim_);
    sim_ = nullptr;
    Base_Test::TearDown();
  }

  Rmsim* make(int32_t products, int32_t resources, int32_t nights) {
    sim_ = rmsim_create(products, resources, nights, 0);
    return sim_;
  }

  // The list keeps its elements behind an untyped pointer, so they are cast back to arrivals here.
  // The result is a copy: it does not follow later runs, and a test calls this again after each
  // run to see new records.
  std::vector<Rmsim_Demand_Arrival> accepted() const {
    const auto* d = static_cast<const Rmsim_Demand_Arrival*>(sim_->accepted_demands.data);
    return std::vector<Rmsim_Demand_Arrival>(d, d + sim_->accepted_demands.size);
  }

  // Runs fn, expecting a failed check of expression (and message when given).
  void expect_failed_check(const std::function<void()>& fn, const std::string& expression,
                           const std::string& message = "") {
    // Without the clear, text left by an earlier check in the same test could satisfy the searches
    // below.
    journal().clear();
    EXPECT_FALSE(guarded(fn)) << expression;
    const std::string text = journal().text();
    EXPECT_THAT(text, HasSubstr(expression));
    if (!message.empty()) {
      EXPECT_THAT(text, HasSubstr(message));
    }
  }

  // An event's data is the arrival record itself, not a copy. Tests use this to set fields that
  // rmsim_add_demand_arrival takes no argument for, such as linked_product, between queueing the
  // arrival and running the clock.
  Rmsim_Demand_Arrival* payload(Rmsim_Event* e) {
    return static_cast<Rmsim_Demand_Arrival*>(e->data);
  }

  // The report's text belongs to the caller. It is copied before it is freed, and the copy's
  // length plus one for the terminator gives the size that base_free is told.
  std::string print_accepted() {
    char* text = rmsim_print_accepted_demands(sim_);
    std::string s(text);
    base_free(text, s.size() + 1, __FILE__, __LINE__);
    return s;
  }
  std::string print_capacity() {
    char* text = rmsim_print_remaining_capacity(sim_);
    std::string s(text);
    base_free(text, s.size() + 1, __FILE__, __LINE__);
    return s;
  }

  Rmsim* sim_ = nullptr;
};

// ---- set-up and reports

TEST_F(Rmsim_Test, PolicyTablesAppearOnFirstUseWithTheirStartValues) {
  Rmsim* sim = make(2, 2, 3);
  EXPECT_EQ(sim->default_acceptance, -1);
  EXPECT_EQ(sim->bid_price_all_types, 1);
  EXPECT_EQ(sim->fplos_max_los, -1);
  EXPECT_EQ(sim->last_period, 2);
  EXPECT_EQ(sim->bid_price, nullptr);

  // Delta-LRV brings the bid-price flag and its table along; toggling it off keeps 8.
  rmsim_toggle_acceptance_policy(sim, RMSIM_ACCEPT_DELTA_LRV);
  // 24 is the bid-price flag 8 plus 16 for delta-LRV. The second toggle takes away the 16 alone,
  // which leaves 8.
  EXPECT_EQ(sim->acceptance_policy, 24);
  ASSERT_NE(sim->bid_price, nullptr);
  ASSERT_NE(sim->lrv_delta, nullptr);
  ASSERT_NE(sim->lrv_count, nullptr);
  rmsim_toggle_acceptance_policy(sim, RMSIM_ACCEPT_DELTA_LRV);
  EXPECT_EQ(sim->acceptance_policy, 8);
  EXPECT_NE(rmsim_has_acceptance_policy(sim, RMSIM_ACCEPT_BID_PRICE), 0);
  EXPECT_EQ(rmsim_has_acceptance_policy(sim, RMSIM_ACCEPT_DELTA_LRV), 0);

  rmsim_add_upgrade(sim, 0, 1);
  // The channel count and the maximum length give the new tables their dimensions, so each is set
  // before the policy that creates its table.
  sim->num_channels = 2;
  rmsim_set_pricing_policy(sim, RMSIM_PRICE_RESOURCE);
  sim->fplos_max_los = 2;
  rmsim_set_pricing_policy(sim, RMSIM_PRICE_FPLOS);
  for (int t = 0; t < 3; ++t) {
    for (int r = 0; r < 2; ++r) {
      EXPECT_EQ(sim->bid_price[t][r], 0);
      EXPECT_EQ(sim->lrv_delta[t][r], 0);
      EXPECT_EQ(sim->lrv_count[t][r], 0);
      EXPECT_EQ(sim->upgrade_limit[t][r], 0);
      // Prices are indexed by channel, night and resource. They start at -1, which marks a price
      // as not set, while the bid-price and limit tables above start at 0.
      for (int c = 0; c < 2; ++c) EXPECT_EQ(sim->resource_prices[c][t][r], -1.0);
    }
    // The middle index of bar_price is the length of stay minus one, so a maximum length of 2
    // gives the indexes 0 and 1.
    for (int l = 0; l < 2; ++l) {
      for (int p = 0; p < 2; ++p) EXPECT_EQ(sim->bar_price[t][l][p], -1.0);
    }
  }

  // Choosing FPLOS again keeps the table and its rates, even with a larger max length.
  double*** table = sim->bar_price;
  sim->bar_price[1][1][0] = 77;
  sim->fplos_max_los = 3;
  rmsim_set_pricing_policy(sim, RMSIM_PRICE_FPLOS);
  // The same pointer shows that the table was not built anew. It therefore still has two lengths
  // although fplos_max_los now says 3.
  EXPECT_EQ(sim->bar_price, table);
  EXPECT_EQ(sim->bar_price[1][1][0], 77);
}

TEST_F(Rmsim_Test, ChoosingExplicitPricingEmptiesTheControlMap) {
  Rmsim* sim = make(1, 1, 2);
  rmsim_toggle_acceptance_policy(sim, RMSIM_ACCEPT_EXPLICIT);
  // A control's key is made of the product, the first night and the length of stay. The first and
  // third calls share the key 0, 0, 1, so three calls leave two entries.
  rmsim_set_explicit_control(sim, 0, 0, 1, 1, 50);
  rmsim_set_explicit_control(sim, 0, 1, 1, 0, 60);
  rmsim_set_explicit_control(sim, 0, 0, 1, 0, 70);  // same key: overwritten
  EXPECT_EQ(sim->explicit_controls->count, 2);
  rmsim_set_pricing_policy(sim, RMSIM_PRICE_EXPLICIT);
  // Because the choice of policy empties the map, explicit prices have to be entered after it, not
  // before.
  EXPECT_EQ(sim->explicit_controls->count, 0);
}

TEST_F(Rmsim_Test, EmptyReportsAreExact) {
  Rmsim* sim = make(1, 0, 2);
  EXPECT_EQ(print_accepted(), "Accepted Demands:\n");
  // Each night ends its own line even when there is no resource to print, so two nights add two
  // newlines to the one after the title.
  EXPECT_EQ(print_capacity(), "Remaining Capacity:\n\n\n");
  (void)sim;
}

TEST_F(Rmsim_Test, OutOfRangeIndexesAndMissingSetUpAreRefused) {
  Rmsim* sim = make(2, 2, 2);
  expect_failed_check([&] { rmsim_add_product_resource(sim, 2, 0, 1); },
                      "product < sim->num_products", "Invalid product index");
  expect_failed_check([&] { rmsim_add_product_resource(sim, -1, 0, 1); }, "product >= 0");
  expect_failed_check([&] { rmsim_add_product_resource(sim, 0, 2, 1); },
                      "resource < sim->num_resources", "Invalid resource index");
  expect_failed_check([&] { rmsim_add_upgrade(sim, 0, -1); }, "resource >= 0");
  expect_failed_check([&] { rmsim_add_demand_arrival(sim, 1, FIXED_PRICE, 2, 0, 1, 10, 1); },
                      "product < sim->num_products");
  // No explicit policy yet: there is no control map to write to.
  expect_failed_check([&] { rmsim_set_explicit_control(sim, 0, 0, 1, 1, 10); },
                      "sim->explicit_controls != NULL");
  // Neither the channel count nor the maximum length has been given yet, so the two policies that
  // size their tables by them cannot be chosen.
  expect_failed_check([&] { rmsim_set_pricing_policy(sim, RMSIM_PRICE_RESOURCE); },
                      "sim->num_channels > 0");
  expect_failed_check([&] { rmsim_set_pricing_policy(sim, RMSIM_PRICE_FPLOS); },
                      "sim->fplos_max_los >= 1");
  expect_failed_check([&] { rmsim_create(-1, 1, 1, 0); }, "num_products >= 0");
  // 65536 resources times 65536 nights is 2^32 cells, more than a 32-bit signed count can hold.
  expect_failed_check([&] { rmsim_create(1, 1 << 16, 1 << 16, 0); }, "table cells < 2^31");

  // Arrivals handed straight to the price or the decision are checked too.
  Rmsim_Demand_Arrival bad{};
  bad.product = 5;
  bad.service_length = 1;
  expect_failed_check([&] { rmsim_get_price(sim, &bad); }, "product < sim->num_products");
  bad.product = 0;
  // The horizon has nights 0 and 1, so a stay of two nights from night 1 would need a night 2.
  bad.service_period = 1;
  bad.service_length = 2;
  expect_failed_check([&] { rmsim_accept_demand(sim, &bad); }, "stay within the horizon");

  // A product linked to one that does not exist.
  sim->default_acceptance = 1;
  rmsim_add_product_resource(sim, 0, 0, 1);
  sim->capacity[0][0] = 5;
  // The link is written after the arrival was queued, so the checks made on adding cannot see it.
  // The bad index is refused when the run comes to the arrival.
  payload(rmsim_add_demand_arrival(sim, 1, FIXED_PRICE, 0, 0, 1, 10, 1))->linked_product = 7;
  expect_failed_check([&] { rmsim_run_until(sim, 2); }, "product < sim->num_products");
}

TEST_F(Rmsim_Test, ArrivalArgumentsAreChecked) {
  Rmsim* sim = make(1, 1, 3);
  struct Case {
    int32_t first;
    int32_t length;
    double fare;
    double demand;
    const char* message;
  };
  // The nights are 0 to 2. First night 3 is one past the end, and two nights from night 2 would
  // reach night 3. The NaN row shows that a fare which compares false with everything does not
  // slip through the range check.
  const Case cases[] = {
      {-1, 1, 10, 1, "Invalid service period"},
      {3, 1, 10, 1, "Invalid service period"},
      {0, 0, 10, 1, "Invalid service length"},
      {2, 2, 10, 1, "Invalid service length"},
      {0, 1, -1, 1, "Invalid fare"},
      {0, 1, 10, -1, "Invalid demand"},
      {0, 1, std::nan(""), 1, "Invalid fare"},
  };
  for (const Case& c : cases) {
    expect_failed_check(
        [&] {
          rmsim_add_demand_arrival(sim, 1, FIXED_PRICE, 0, c.first, c.length, c.fare, c.demand);
        },
        c.message);
  }
  // The host's missing values queue nothing.
  double missing = 0;
  const uint64_t bits = 0xFFFFD10000000000ull;
  // The bits are copied because the missing value is told by its exact pattern. An ordinary NaN,
  // as in the table above, fails the check, while this value gives a null event and no error.
  std::memcpy(&missing, &bits, sizeof missing);
  EXPECT_EQ(rmsim_add_demand_arrival(sim, 1, FIXED_PRICE, 0, 0, 1, missing, 1), nullptr);
  EXPECT_EQ(rmsim_add_demand_arrival(sim, 1, FIXED_PRICE, 0, 0, 1, 10, missing), nullptr);
  EXPECT_EQ(sim->event_count, 0);

  // A run moves the clock to its end time even with an empty queue, so 4.9 now lies in the past.
  rmsim_run_until(sim, 5);
  expect_failed_check([&] { rmsim_add_demand_arrival(sim, 4.9, FIXED_PRICE, 0, 0, 1, 1, 1); },
                      "new_event->time >= sim->sim_time", "trying to add an event to the past");
  EXPECT_EQ(sim->event_count, 0);
}

// ---- the event queue and the clock

TEST_F(Rmsim_Test, EqualTimesKeepQueueOrderAndTheEndTimeIsIncluded) {
  Rmsim* sim = make(3, 1, 1);
  sim->default_acceptance = 1;
  for (int p = 0; p < 3; ++p) rmsim_add_product_resource(sim, p, 0, 1);
  sim->capacity[0][0] = 100;
  rmsim_add_demand_arrival(sim, 2.0, FIXED_PRICE, 2, 0, 1, 1, 1);
  rmsim_add_demand_arrival(sim, 1.0, FIXED_PRICE, 0, 0, 1, 1, 1);
  rmsim_add_demand_arrival(sim, 2.0, FIXED_PRICE, 0, 0, 1, 1, 1);
  rmsim_add_demand_arrival(sim, 2.0, FIXED_PRICE, 1, 0, 1, 1, 1);
  // This is the next double above 2.0. It shows that the end time is compared exactly, with no
  // tolerance.
  rmsim_add_demand_arrival(sim, std::nextafter(2.0, 3.0), FIXED_PRICE, 1, 0, 1, 1, 1);
  rmsim_run_until(sim, 2.0);
  std::vector<int32_t> products;
  for (const auto& d : accepted()) products.push_back(d.product);
  // Product 0 comes first for its time 1.0. The three arrivals at 2.0 follow as they were queued:
  // 2, 0, 1. Room for 100 units means none of them is rejected.
  EXPECT_EQ(products, (std::vector<int32_t>{0, 2, 0, 1}));
  EXPECT_EQ(sim->event_count, 1);  // the one just after 2 waits for the next run
  rmsim_run_until(sim, 3.0);
  EXPECT_EQ(accepted().size(), 5u);
}

TEST_F(Rmsim_Test, ManyEventsLeaveInTimeThenQueueOrder) {
  // A heap must give exactly a stable sort by time, here over many ties and re-queues.
  Rmsim* sim = make(1, 1, 1);
  sim->default_acceptance = 1;
  rmsim_add_product_resource(sim, 0, 0, 1);
  sim->capacity[0][0] = 1e9;
  std::vector<std::pair<double, int>> queued;
  uint32_t x = 12345;
  for (int i = 0; i < 2000; ++i) {
    // Unsigned arithmetic wraps by definition, so the fixed seed gives the same times on every run
    // and platform.
    x = x * 1103515245u + 12345u;
    // The times are the multiples of 0.25 from 0 to 12.25, which a double holds exactly. With at
    // most 50 different times for 2000 arrivals, ties are everywhere, and the times can be
    // compared for equality below.
    const double time = static_cast<double>((x >> 16) % 50) / 4;
    // The fare carries the queueing number, so the record shows which arrival it was.
    rmsim_add_demand_arrival(sim, time, FIXED_PRICE, 0, 0, 1, i + 1, 1);
    queued.emplace_back(time, i + 1);
  }
  // The repeating event has no callback and is there for the queue alone: it leaves and re-enters
  // at the same multiples of 0.25 as the arrivals, which must not disturb their order. The
  // negative last argument means that the repetition has no end.
  rmsim_add_refresh_policy(sim, 0, nullptr, 0.25, -1);
  rmsim_run_until(sim, 20);
  std::stable_sort(queued.begin(), queued.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto got = accepted();
  ASSERT_EQ(got.size(), queued.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].booking_time, queued[i].first) << i;
    // One unit is sold at fare i + 1, so the revenue equals the queueing number and tells tied
    // arrivals apart.
    ASSERT_EQ(got[i].revenue, queued[i].second) << i;
  }
}

// The refresh callback is a plain function that receives nothing but the simulator, so it counts
// in globals. They outlive a test, and each test resets what it reads before its run.
int g_refreshes = 0;
std::vector<double> g_refresh_times;
void count_refresh(Rmsim* sim) {
  g_refreshes += 1;
  g_refresh_times.push_back(sim->sim_time);
}

TEST_F(Rmsim_Test, RepeatingRefreshFiresElevenTimesAndTheClockEndsAtTheEndTime) {
  Rmsim* sim = make(1, 1, 1);
  g_refreshes = 0;
  g_refresh_times.clear();
  rmsim_add_refresh_policy(sim, 0, count_refresh, 1.0, -1.0);
  rmsim_run_until(sim, 10);
  // The refresh fires at 0, 1, and so on up to 10, with both ends included, which makes eleven.
  // The repeat for 11 is already queued when the run stops, as the checks on the queue show.
  EXPECT_EQ(g_refreshes, 11);
  EXPECT_EQ(g_refresh_times.back(), 10.0);
  EXPECT_EQ(sim->sim_time, 10.0);
  ASSERT_EQ(sim->event_count, 1);
  EXPECT_EQ(sim->event_heap[0]->time, 11.0);

  // repeat_until bounds the repetition: the next time must lie below it.
  Rmsim* other = rmsim_create(1, 1, 1, 0);
  g_refreshes = 0;
  rmsim_add_refresh_policy(other, 1.0, count_refresh, 0.5, 2.0);
  rmsim_run_until(other, 5);
  EXPECT_EQ(g_refreshes, 2);  // 1.0 and 1.5; 2.0 is not below repeat_until
  EXPECT_EQ(other->event_count, 0);
  rmsim_destroy(other);

  // The clock after a run is the end time, also after an event at 3.2 or going back.
  Rmsim* third = rmsim_create(1, 1, 1, 0);
  third->default_acceptance = 1;
  rmsim_add_product_resource(third, 0, 0, 1);
  rmsim_add_demand_arrival(third, 3.2, FIXED_PRICE, 0, 0, 1, 1, 1);
  rmsim_run_until(third, 10);
  EXPECT_EQ(third->sim_time, 10.0);
  // An end time before the current clock is accepted: with nothing left in the queue, the run just
  // sets the clock back to 4.
  rmsim_run_until(third, 4);
  EXPECT_EQ(third->sim_time, 4.0);
  rmsim_destroy(third);
}

TEST_F(Rmsim_Test, ARepeatIntervalBelowTheTimesResolutionIsRefusedNotLoopedOn) {
  Rmsim* sim = make(1, 1, 1);
  g_refreshes = 0;
  // Near 1e6 neighbouring doubles lie about 1.2e-10 apart, so adding 1e-12 rounds back to the same
  // time. The repeat would be due again at once, and the clock would never get past it.
  rmsim_add_refresh_policy(sim, 1e6, count_refresh, 1e-12, -1.0);
  expect_failed_check([&] { rmsim_run_until(sim, 2e6); }, "next_time > event->time",
                      "Repeat interval too small");
  // The callback runs before the next time is worked out, so it has been called once when the
  // check fails.
  EXPECT_EQ(g_refreshes, 1);
}

// ---- availability, acceptance and allocation

TEST_F(Rmsim_Test, IndivisibleNeedsRoomForAllDivisibleTakesWhatFits) {
  Rmsim* sim = make(1, 1, 1);
  sim->default_acceptance = 1;
  rmsim_add_product_resource(sim, 0, 0, 1);
  // With room for 1.5 units, the first arrival wants 2 and cannot be split, so it is turned away
  // and uses nothing. The second wants 2 as well, may be split, and takes the whole 1.5.
  sim->capacity[0][0] = 1.5;
  rmsim_add_demand_arrival(sim, 1, WTP, 0, 0, 1, 10, 2);  // indivisible by default
  payload(rmsim_add_demand_arrival(sim, 2, FIXED_PRICE, 0, 0, 1, 10, 2))->demand_can_be_divided = 1;
  rmsim_run_until(sim, 3);
  const auto got = accepted();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].booking_time, 2);
  EXPECT_EQ(got[0].accepted_demand, 1.5);
  EXPECT_EQ(got[0].revenue, 15);  // 1.5 x 10
  EXPECT_EQ(got[0].demand_can_be_divided, 1);
  EXPECT_EQ(sim->capacity[0][0], 0);
}

TEST_F(Rmsim_Test, ZeroRevenueWarnsAndNoDecisionLogsAnErrorButAccepts) {
  Rmsim* sim = make(1, 1, 1);
  // Neither a policy nor a default acceptance is set, so no rule can decide these arrivals.
  rmsim_add_product_resource(sim, 0, 0, 1);
  sim->capacity[0][0] = 10;
  journal().clear();
  rmsim_add_demand_arrival(sim, 1, FIXED_PRICE, 0, 0, 1, 0, 1);
  rmsim_add_demand_arrival(sim, 2, FIXED_PRICE, 0, 0, 1, 20, 2);
  // The run has to finish normally: a missing decision is written to the journal as an error but
  // does not stop the simulation.
  ASSERT_TRUE(guarded([&] { rmsim_run_until(sim, 3); }));
  const std::string text = journal().text();
  EXPECT_THAT(text, HasSubstr("Accepting demand with zero or negative revenue!"));
  EXPECT_THAT(text, HasSubstr("Explicit acceptance not found for demand arrival [type:FIXED_PRICE "
                              "product:0 service_period:0 fare:0.000000 demand:1.000000]"));
  EXPECT_THAT(text, HasSubstr("[type:FIXED_PRICE product:0 service_period:0 fare:20.000000 "
                              "demand:2.000000]"));
  const auto got = accepted();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].revenue, 0);
  EXPECT_EQ(got[1].revenue, 40);
}

TEST_F(Rmsim_Test, TwoResourceProductRejectsTheSecondUnitWithHalfARoomLeft) {
  Rmsim* sim = make(1, 2, 2);
  sim->default_acceptance = 1;
  // Each unit of the product takes 1 of resource 0 and 2 of resource 1 on every night of the stay.
  rmsim_add_product_resource(sim, 0, 0, 1);
  rmsim_add_product_resource(sim, 0, 1, 2);
  // Capacity is indexed by night, then resource. The first arrival leaves 4 - 1 = 3 and 4 - 2 = 2
  // on night 0, and 6 - 1 = 5 and 3 - 2 = 1 on night 1. The report prints one line for each night.
  sim->capacity[0][0] = 4;
  sim->capacity[1][0] = 6;
  sim->capacity[0][1] = 4;
  sim->capacity[1][1] = 3;
  rmsim_add_demand_arrival(sim, 1, FIXED_PRICE, 0, 0, 2, 100, 1);
  rmsim_add_demand_arrival(sim, 2, FIXED_PRICE, 0, 0, 2, 100, 1);
  rmsim_run_until(sim, 3);
  ASSERT_EQ(accepted().size(), 1u);
  // Night 1 of resource 1: 3 - 2 = 1 left, room for half a unit.
  EXPECT_EQ(print_capacity(), "Remaining Capacity:\n3.000000 2.000000\n5.000000 1.000000\n");
}

TEST_F(Rmsim_Test, UpgradeLimitsBoundTheRoomAndAreSpentInDeclaredOrder) {
  Rmsim* sim = make(1, 3, 1);
  // Resource 0, the product's own, keeps its starting capacity of 0, so everything sold here has
  // to come from the upgrades.
  sim->default_acceptance = 1;
  rmsim_add_product_resource(sim, 0, 0, 1);
  rmsim_add_upgrade(sim, 0, 1);
  rmsim_add_upgrade(sim, 0, 2);
  sim->capacity[0][1] = 1;
  sim->upgrade_limit[0][1] = 1;
  sim->capacity[0][2] = 100;
  sim->upgrade_limit[0][2] = 3;
  // Room 0 + 1 + min(100, 3) = 4: five units do not fit, three do.
  rmsim_add_demand_arrival(sim, 1, FIXED_PRICE, 0, 0, 1, 10, 5);
  rmsim_add_demand_arrival(sim, 2, FIXED_PRICE, 0, 0, 1, 10, 3);
  rmsim_run_until(sim, 3);
  ASSERT_EQ(accepted().size(), 1u);
  EXPECT_EQ(accepted()[0].accepted_demand, 3);
  // The three units take resource 1 first, which gives its single unit and uses up its limit of 1.
  // The other two come from resource 2: capacity 100 - 2 = 98 and limit 3 - 2 = 1.
  EXPECT_EQ(sim->capacity[0][1], 0);
  EXPECT_EQ(sim->upgrade_limit[0][1], 0);
  EXPECT_EQ(sim->capacity[0][2], 98);
  EXPECT_EQ(sim->upgrade_limit[0][2], 1);

  // A limit of 0 closes the upgrade in the availability test.
  sim->upgrade_limit[0][2] = 0;
  rmsim_add_demand_arrival(sim, 4, FIXED_PRICE, 0, 0, 1, 10, 1);
  rmsim_run_until(sim, 5);
  EXPECT_EQ(accepted().size(), 1u);
  // A negative limit leaves it open without bound, and the first use sets it to 0.
  sim->upgrade_limit[0][2] = -1;
  rmsim_add_demand_arrival(sim, 6, FIXED_PRICE, 0, 0, 1, 10, 50);
  rmsim_run_until(sim, 7);
  ASSERT_EQ(accepted().size(), 2u);
  // Resource 1 has nothing left, so all 50 units come from resource 2: 98 - 50 = 48. The limit is
  // now 0, which closes the upgrade again until somebody sets a new one.
  EXPECT_EQ(sim->capacity[0][2], 48);
  EXPECT_EQ(sim->upgrade_limit[0][2], 0);
}

TEST_F(Rmsim_Test, DeltaLrvRaisesBidPricesUntilTheCountIsSpent) {
  Rmsim* sim = make(1, 1, 1);
  rmsim_toggle_acceptance_policy(sim, RMSIM_ACCEPT_DELTA_LRV);
  rmsim_add_product_resource(sim, 0, 0, 1);
  sim->capacity[0][0] = 10;
  sim->bid_price[0][0] = 10;
  sim->lrv_delta[0][0] = 0.5;
  sim->lrv_count[0][0] = 2;
  // A sale raises the bid price by 0.5 as long as the count is above 0 beforehand: 10 to 10.5,
  // then to 11. The third sale finds a count of 0 and leaves the price at 11, yet the count still
  // drops to -1.
  const double bid_after[] = {10.5, 11, 11};
  const int32_t count_after[] = {1, 0, -1};
  for (int i = 0; i < 3; ++i) {
    rmsim_add_demand_arrival(sim, i + 1, FIXED_PRICE, 0, 0, 1, 100, 1);
    // The end time is included, so each run handles just the arrival queued for that moment, and
    // the tables can be read after every sale.
    rmsim_run_until(sim, i + 1);
    EXPECT_EQ(sim->bid_price[0][0], bid_after[i]) << i;
    EXPECT_EQ(sim->lrv_count[0][0], count_after[i]) << i;
  }
  EXPECT_EQ(accepted().size(), 3u);
}

TEST_F(Rmsim_Test, LinkedArrivalsAcceptWithoutPolicyOrAsTheLinkedProduct) {
  Rmsim* sim = make(2, 2, 1);
  rmsim_toggle_acceptance_policy(sim, RMSIM_ACCEPT_BID_PRICE);
  sim->fplos_max_los = 1;
  rmsim_set_pricing_policy(sim, RMSIM_PRICE_FPLOS);
  rmsim_add_product_resource(sim, 0, 0, 1);
  rmsim_add_product_resource(sim, 1, 1, 1);
  sim->capacity[0][0] = 10;
  // Two units are enough for the arrivals at 3 and 4 and leave none for the one at 5, which
  // therefore fails on room and not on policy.
  sim->capacity[0][1] = 2;
  sim->bid_price[0][0] = 10;
  sim->bid_price[0][1] = 1000;
  sim->bar_price[0][0][0] = 20;  // product 0's rate covers resource 0's bid price
  sim->bar_price[0][0][1] = 100;

  // Queues one unit of product 1 for night 0. A linked product of -1 means no link, -2 skips the
  // acceptance policy, and 0 or more names the product whose rules decide.
  auto linked = [&](double time, int32_t type, double fare, int32_t product) {
    Rmsim_Demand_Arrival* a = payload(rmsim_add_demand_arrival(sim, time, type, 1, 0, 1, fare, 1));
    a->linked_product = product;
  };
  linked(1, WTP, 200, -1);  // own bid-price test: 1000 > 100, rejected
  linked(2, WTP, 50, -2);   // no policy, but the rate 100 is above the fare
  // Decided as a fixed-price product 0 with the bid-price test off: no rule decides (an
  // error is logged) and it goes on at its fare 5. With the test on, 10 > 5 would reject it.
  linked(3, FIXED_PRICE, 5, 0);
  linked(4, WTP, 200, 0);   // decided as product 0 (10 <= 20), priced as itself at 100
  linked(5, WTP, 200, -2);  // accepted without policy, but no room is left
  journal().clear();
  rmsim_run_until(sim, 6);
  EXPECT_THAT(journal().text(), HasSubstr("Explicit acceptance not found"));
  const auto got = accepted();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].booking_time, 3);
  EXPECT_EQ(got[0].revenue, 5);
  EXPECT_EQ(got[1].booking_time, 4);
  // The link affects the decision alone. The record keeps product 1, and the price is that
  // product's own rate of 100, not product 0's 20.
  EXPECT_EQ(got[1].product, 1);
  EXPECT_EQ(got[1].revenue, 100);
  // The bid-price flag suspended for the fixed-price linked decision is back on.
  EXPECT_NE(rmsim_has_acceptance_policy(sim, RMSIM_ACCEPT_BID_PRICE), 0);
}

// ---- prices

TEST_F(Rmsim_Test, FplosRatesInterpolateOrFallBack) {
  Rmsim* sim = make(2, 1, 3);
  sim->fplos_max_los = 3;
  rmsim_set_pricing_policy(sim, RMSIM_PRICE_FPLOS);
  // For stays from night 0, product 0 has rates for one and three nights but none for two, and
  // product 1 has one for two nights alone. The gaps are what the cases below fill in.
  sim->bar_price[0][0][0] = 50;
  sim->bar_price[0][2][0] = 150;
  sim->bar_price[0][1][1] = 20;
  Rmsim_Demand_Arrival a{};
  a.type = WTP;
  // No rate or interpolation below gives 999, so that result can only be the fare used as a
  // fallback.
  a.fare = 999;
  struct Case {
    int32_t product;
    int32_t first;
    int32_t length;
    double price;
  };
  const Case cases[] = {
      {0, 0, 2, 100},  // 50 + (2 - 1) x (150 - 50) / (3 - 1)
      {0, 0, 1, 50},   // its own rate
      {1, 0, 1, 10},   // no shorter rate: 1 x 20 / 2
      {1, 0, 3, 999},  // nothing longer: the fare
      {1, 1, 1, 999},  // from night 1 (stays of at most 2 nights) no rate at all: the fare
  };
  for (const Case& c : cases) {
    a.product = c.product;
    a.service_period = c.first;
    a.service_length = c.length;
    EXPECT_EQ(rmsim_get_price(sim, &a), c.price) << c.product << " " << c.length;
  }
  // A fixed-price arrival pays its fare, also where a rate is set.
  a.type = FIXED_PRICE;
  a.product = 0;
  a.service_period = 0;
  a.service_length = 1;
  a.fare = 7;
  EXPECT_EQ(rmsim_get_price(sim, &a), 7);

  a.type = WTP;
  // A rate of 0 counts as a mistake in the set-up and is refused. An unset rate is -1 and leads to
  // the fallbacks above.
  sim->bar_price[0][0][0] = 0;
  expect_failed_check([&] { rmsim_get_price(sim, &a); }, "!= 0", "BAR price set to zero!");
  a.service_length = 3;
  a.service_period = 0;
  // Lowering the maximum after the table was built takes effect at once: a stay of three nights is
  // now refused although the table holds a rate for it.
  sim->fplos_max_los = 2;
  expect_failed_check([&] { rmsim_get_price(sim, &a); }, "e->service_length <= sim->fplos_max_los");
  // Raising fplos_max_los past the table's own lengths does not read beyond it.
  sim->fplos_max_los = 5;
  a.service_length = 3;
  EXPECT_TRUE(guarded([&] { rmsim_get_price(sim, &a); }));
  Rmsim* wide = rmsim_create(1, 1, 6, 0);
  wide->fplos_max_los = 2;
  rmsim_set_pricing_policy(wide, RMSIM_PRICE_FPLOS);
  // The table was built for two lengths. Four nights fit both the horizon of six and the raised
  // maximum of five, but not the table, and are refused by the same check.
  wide->fplos_max_los = 5;
  Rmsim_Demand_Arrival b{};
  b.type = WTP;
  b.service_length = 4;
  expect_failed_check([&] { rmsim_get_price(wide, &b); },
                      "e->service_length <= sim->fplos_max_los");
  rmsim_destroy(wide);
}

TEST_F(Rmsim_Test, ResourceExplicitCustomAndMissingPrices) {
  Rmsim* sim = make(1, 2, 2);
  rmsim_add_product_resource(sim, 0, 0, 1);
  rmsim_add_product_resource(sim, 0, 1, 2);
  sim->num_channels = 1;
  rmsim_set_pricing_policy(sim, RMSIM_PRICE_RESOURCE);
  // The indexes are channel, night and resource. Resource 1 counts double in the price because
  // each unit of the product uses two of it.
  sim->resource_prices[0][0][0] = 10;
  sim->resource_prices[0][1][0] = 30;
  sim->resource_prices[0][0][1] = 20;
  sim->resource_prices[0][1][1] = 40;
  Rmsim_Demand_Arrival a{};
  a.type = WTP;
  a.service_length = 2;
  EXPECT_EQ(rmsim_get_price(sim, &a), 160);  // 10 + 30 + 2 x (20 + 40)
  // With one channel, 0 is the only valid index. The value is put back afterwards so that the next
  // check fails for its own reason.
  sim->products[0].channel = 1;
  expect_failed_check([&] { rmsim_get_price(sim, &a); }, "channel < sim->num_channels");
  sim->products[0].channel = 0;
  // -1 is the value of a price that was never set. One such night is enough to refuse the whole
  // stay, and no partial sum is returned.
  sim->resource_prices[0][1][1] = -1;
  expect_failed_check([&] { rmsim_get_price(sim, &a); }, "> 0", "Resource price not specified");

  rmsim_set_pricing_policy(sim, RMSIM_PRICE_EXPLICIT);
  rmsim_set_explicit_control(sim, 0, 0, 2, -1, 75);
  EXPECT_EQ(rmsim_get_price(sim, &a), 75);
  a.service_length = 1;
  journal().clear();
  double price = 0;
  // A missing explicit price is logged and returned as -1 without a failed check, so a caller has
  // to tell -1 from a real price. The control above is for two nights, hence the miss for one.
  ASSERT_TRUE(guarded([&] { price = rmsim_get_price(sim, &a); }));
  EXPECT_EQ(price, -1.0);
  EXPECT_THAT(journal().text(), HasSubstr("Explicit pricing not found for key p0_sp0_sl1"));

  rmsim_set_pricing_policy(sim, RMSIM_PRICE_CUSTOM);
  expect_failed_check([&] { rmsim_get_price(sim, &a); }, "sim->custom_pricing != NULL");
  // The setter takes a number it does not know. The refusal comes when a price is asked for, as it
  // does for custom pricing without a callback.
  rmsim_set_pricing_policy(sim, 5);
  expect_failed_check([&] { rmsim_get_price(sim, &a); }, "0==1", "Pricing policy not implemented");
  rmsim_set_pricing_policy(sim, RMSIM_PRICE_FARE);
  a.fare = 12;
  EXPECT_EQ(rmsim_get_price(sim, &a), 12);
}

// ---- the heuristic refresh

class Refresh_Test : public Rmsim_Test {
 protected:
  // One product on resource 0 (resource 1 empty), capacity and total 5 on each night, five
  // bands of 1/5, one-night points 20..100 and two-night points 100..500 from night 0.
  void build(int32_t nights = 2) {
    Rmsim* sim = make(1, 2, nights);
    rmsim_add_product_resource(sim, 0, 0, 1);
    sim->fplos_max_los = 2;
    rmsim_set_pricing_policy(sim, RMSIM_PRICE_FPLOS);
    rmsim_toggle_acceptance_policy(sim, RMSIM_ACCEPT_BID_PRICE);
    for (int t = 0; t < nights; ++t) {
      sim->capacity[t][0] = 5;
      sim->total_capacity[t][0] = 5;
    }
    // There are two grids for each night, one per length of stay, so the grid for night t and
    // length l is at t * 2 + l - 1.
    grids_.assign(static_cast<size_t>(nights) * 2, Price_Grid{});
    for (auto& g : grids_) g = Price_Grid{nullptr, 0, 5, 0, sizeof(Price_Info*), pool()};
    rows_.resize(static_cast<size_t>(nights));
    // Each row points at its night's first grid, and product_ points at the rows, so data_ reads a
    // grid by product, night and length minus one. Resizing grids_ or rows_ afterwards would leave
    // these pointers dangling.
    for (int t = 0; t < nights; ++t) rows_[t] = &grids_[static_cast<size_t>(t) * 2];
    product_ = rows_.data();
    for (int k = 1; k <= 5; ++k) {
      points_.push_back({k, 20.0 * k});
      points_.push_back({k, 100.0 * k});
    }
    // The grids hold pointers into points_, so filling starts after the last push_back, which
    // might have moved the points. Even indexes are the one-night points and odd ones the
    // two-night points. Both go to night 0, and the grids of later nights stay empty.
    for (size_t i = 0; i < points_.size(); ++i) add(grids_[i % 2], &points_[i]);
    steps_.assign(5, 1.0 / 5);
    data_.price_grids = &product_;
    data_.bid_price_factor = 0.5;
    data_.occupancy_steps = steps_.data();
    data_.num_price_points = 5;
    sim->heuristic_refresh_data = &data_;
  }
  void add(Price_Grid& g, Price_Info* info) {
    insert_array_list(&g.data, &g.size, &g.capacity, info, -1, g.type_size, g.by_value, g.pool,
                      __FILE__, __LINE__);
  }
  // Sets the night's sales outright from the full capacity of 5, so repeated calls do not add up.
  void sell(int32_t night, double units) { sim_->capacity[night][0] = 5 - units; }
  // The lists are given back to their pool before the base class takes down the simulator and the
  // rest. A grid that never received a point has no data to free.
  void TearDown() override {
    for (auto& g : grids_) {
      if (g.data != nullptr) free_array_list(&g.data, &g.size, &g.capacity, g.type_size, g.pool);
    }
    Rmsim_Test::TearDown();
  }

  std::vector<Price_Grid> grids_;
  std::vector<Price_Grid*> rows_;
  Price_Grid** product_ = nullptr;
  std::vector<Price_Info> points_;
  std::vector<double> steps_;
  BM_Sim_Heuristic_Refresh_Data data_{};
};

TEST_F(Refresh_Test, OccupancyBandsPickThePricePoints) {
  build();
  struct Case {
    double sold0;
    double sold1;
    double one_night;   // bar_price[0][0][0]
    double two_nights;  // bar_price[0][1][0]
  };
  // The index is the number of bands of 0.2 that the sold share has filled, taken over all nights
  // of the stay. With 3 sold on night 0, one night gives 3/5 and index 3, so 80; two nights give
  // 3/10, one full band, index 1, so 200.
  const Case cases[] = {
      {0, 0, 20, 100},
      {1, 0, 40, 100},   // o = 0.2 on night 0 (within TOL of the first band); 0.1 over two
      {3, 0, 80, 200},   // o = 0.6: 0.2+0.2+0.2 = 0.6000000000000001, within TOL -> index 3
      {4, 0, 100, 300},  // o = 0.8; two nights: 1 - 6/10 = 0.4 -> index 2
      {5, 5, 100, 500},  // full: past every band, the last point
  };
  for (const Case& c : cases) {
    sell(0, c.sold0);
    sell(1, c.sold1);
    rmsim_heuristic_refresh(sim_);
    EXPECT_EQ(sim_->bar_price[0][0][0], c.one_night) << c.sold0;
    EXPECT_EQ(sim_->bar_price[0][1][0], c.two_nights) << c.sold0;
    // Night 1 has empty grids.
    EXPECT_EQ(sim_->bar_price[1][0][0], -1.0);
    // The bid price is the factor times the one-night rate, for example 0.5 x 20 = 10 when nothing
    // is sold. An unset rate goes through the same product, so -1 becomes -0.5.
    EXPECT_EQ(sim_->bid_price[0][0], 0.5 * c.one_night);
    EXPECT_EQ(sim_->bid_price[1][1], -0.5);
  }
}

TEST_F(Refresh_Test, NoPricePointsOrNoTotalUsesTheFirstPointAndFactorZeroGivesZero) {
  build();
  // Without price points no band is counted and the index stays 0. The rate is the first point,
  // 20, although four of five units are sold.
  data_.num_price_points = 0;
  data_.bid_price_factor = 0;
  sell(0, 4);
  rmsim_heuristic_refresh(sim_);
  EXPECT_EQ(sim_->bar_price[0][0][0], 20);
  EXPECT_EQ(sim_->bid_price[0][0], 0);
  EXPECT_EQ(sim_->bid_price[1][0], 0);
  // Negative zero compares equal to 0, so the sign bit has to be looked at separately.
  EXPECT_TRUE(std::signbit(sim_->bid_price[1][0]));  // 0 x -1.0

  data_.num_price_points = 5;
  // A total of 0 leaves no share to work out, and the refresh falls back to the first point
  // although the bands are in use again.
  for (int t = 0; t < 2; ++t) sim_->total_capacity[t][0] = 0;
  rmsim_heuristic_refresh(sim_);
  EXPECT_EQ(sim_->bar_price[0][0][0], 20);
}

TEST_F(Refresh_Test, UpgradesOpenWhereTheTargetIsNotDearer) {
  build();
  rmsim_add_upgrade(sim_, 0, 1);
  sim_->resource_bar_product[1] = 0;
  // The 7s are neither of the results expected below, so they show that the refresh writes both
  // the opened and the closed limits itself.
  sim_->upgrade_limit[0][1] = 7;
  sim_->upgrade_limit[1][0] = 7;
  rmsim_heuristic_refresh(sim_);
  // Equal bid prices on both nights (both resources read product 0): open, unbounded.
  EXPECT_EQ(sim_->upgrade_limit[0][1], -1.0);
  EXPECT_EQ(sim_->upgrade_limit[1][1], -1.0);
  EXPECT_EQ(sim_->upgrade_limit[1][0], 0);  // not an upgrade target: closed
  // A bar product beyond the products is refused.
  sim_->resource_bar_product[1] = 1;
  expect_failed_check([&] { rmsim_heuristic_refresh(sim_); }, "sim->num_products",
                      "Invalid resource_bar_product");
  sim_->heuristic_refresh_data = nullptr;
  expect_failed_check([&] { rmsim_heuristic_refresh(sim_); }, "heuristic_refresh_data");
}

}  // namespace
