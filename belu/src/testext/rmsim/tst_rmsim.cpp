// Registered test tst_rmsim: the booking simulator on eleven small scenarios, each comparing
// the printed accepted demands (and in two the remaining capacity) with the expected text.
#include <cmath>
#include <cstdint>

#include "base/log.h"
#include "base/memory.h"
#include "base/thread_context.h"
#include "service/io/adapter_params.h"
#include "testext/rmsim/rmsim.h"
#include "testext/tst.h"
#include "testext/tst_tests.h"

namespace {

#include "testext/rmsim/tst_rmsim_expected.inc"

// Hands the accepted-demand listing straight to tst_compare_printed, which frees it, so the text
// must not be kept here. Returns 1 when it equals the expected text and 0 otherwise, and the label
// is printed only on a difference.
int32_t compare_accepted(Rmsim* sim, const char* label, const char* expected) {
  return tst_compare_printed(label, rmsim_print_accepted_demands(sim), expected);
}

// Works as compare_accepted does, but on the capacity listing. A scenario calls it after its run,
// so the listing shows what the accepted demands have left.
int32_t compare_capacity(Rmsim* sim, const char* label, const char* expected) {
  return tst_compare_printed(label, rmsim_print_remaining_capacity(sim), expected);
}

// Arrival shorthand: time, type, product, first night, nights, fare, units.
struct Arrival {
  double time;
  // Takes F or W, the short names of FIXED_PRICE and WTP defined below.
  int32_t type;
  int32_t product;
  // Nights count from 0. In a two-night simulation a first night of 0 with length 2 covers nights
  // 0 and 1, and a first night of 1 leaves room for length 1 only.
  int32_t first;
  int32_t length;
  // For an F row this is the price of the request itself. For a W row it is what the customer
  // would pay at most, and the price comes from the scenario's pricing policy.
  double fare;
  double demand;
};

// The array is taken by reference so that N comes from its type and no row count has to be kept in
// step with the table. The rows are queued in table order, and nothing is decided until the
// scenario calls rmsim_run_until.
template <size_t N>
void queue_all(Rmsim* sim, const Arrival (&arrivals)[N]) {
  for (const Arrival& a : arrivals) {
    rmsim_add_demand_arrival(sim, a.time, a.type, a.product, a.first, a.length, a.fare, a.demand);
  }
}

// Fills a table indexed by night first and resource second. It writes exactly two rows of two, so
// the simulation must have been created with at least two nights and two resources.
void set_table(double** table, const double (&values)[2][2]) {
  for (int t = 0; t < 2; ++t) {
    for (int r = 0; r < 2; ++r) table[t][r] = values[t][r];
  }
}

// Products 0, 1, 2 of the two-resource scenarios: resource 0; resources 0 and 1; resource 0
// and resource 1 twice. offset places the same three again.
void add_three_products(Rmsim* sim, int32_t offset) {
  // The arguments after the simulation are product, resource and quantity per unit sold. With
  // offset 3 these calls describe products 3, 4 and 5, so the simulation then needs six products.
  rmsim_add_product_resource(sim, offset + 0, 0, 1);
  rmsim_add_product_resource(sim, offset + 1, 0, 1);
  rmsim_add_product_resource(sim, offset + 1, 1, 1);
  rmsim_add_product_resource(sim, offset + 2, 0, 1);
  rmsim_add_product_resource(sim, offset + 2, 1, 2);
}

// Rows are nights and columns are resources. One unit of product 2 over both nights adds up to (10
// + 2 * 20) + (30 + 2 * 40) = 160, and product 1 over both nights to 30 + 70 = 100. The fares in
// the scenarios are placed around such sums.
constexpr double kBidPrices[2][2] = {{10, 20}, {30, 40}};
// Far more than the units requested in the scenarios that use it, so that prices and not capacity
// decide there.
constexpr double kFull100[2][2] = {{100, 100}, {100, 100}};

constexpr int32_t F = FIXED_PRICE;
constexpr int32_t W = WTP;

// Lets capacity alone decide. One unit of product 2 for both nights takes 1 of resource 0 and 2 of
// resource 1 on each night, so selling it turns {4, 4}, {6, 3} into {3, 2}, {5, 1}. A second such
// unit would need 2 of resource 1 on night 1, where 1 is left. The later rows use up what remains,
// some of them with two units at once.
int32_t tst_rmsim_cap() {
  Rmsim* sim = rmsim_create(3, 2, 2, 0);
  sim->default_acceptance = 1;
  add_three_products(sim, 0);
  set_table(sim->capacity, {{4, 4}, {6, 3}});
  const Arrival arrivals[] = {
      {1.1, F, 2, 0, 2, 100, 1}, {1.2, F, 2, 0, 2, 100, 1}, {1.3, F, 1, 0, 2, 100, 1},
      {1.4, F, 1, 0, 2, 100, 1}, {1.5, F, 1, 1, 1, 100, 1}, {1.6, F, 1, 0, 1, 100, 1},
      {1.7, F, 1, 0, 1, 100, 1}, {1.8, F, 0, 0, 2, 100, 1}, {1.9, F, 0, 0, 2, 100, 1},
      {2.0, F, 0, 1, 1, 100, 2}, {2.1, F, 0, 1, 1, 100, 2}, {2.2, F, 0, 1, 1, 100, 1},
      {2.3, F, 0, 1, 1, 100, 1}};
  queue_all(sim, arrivals);
  // The end time lies well after the last arrival at 2.3, so the whole queue is worked off in one
  // run.
  rmsim_run_until(sim, 10);
  // The results are joined with a bitwise and, so the capacity is compared and printed even when
  // the accepted demands already differ.
  int32_t ok = compare_accepted(sim, "rmsim_cap_accepted", kCapAccepted);
  ok &= compare_capacity(sim, "rmsim_cap_capacity", kCapCapacity);
  // The simulation may go only after both comparisons, because each listing is made from its
  // current state.
  rmsim_destroy(sim);
  return ok;
}

// Checks fares against the summed bid prices of the nights and resources a product uses. The fares
// come in pairs just below and exactly at the sum: 9 and 10 for product 0 on night 0, 39 and 40
// for both nights, 69 and 70 for product 1 on night 1, and 159 and 160 for product 2.
int32_t tst_rmsim_bid_price() {
  Rmsim* sim = rmsim_create(3, 2, 2, 0);
  rmsim_toggle_acceptance_policy(sim, RMSIM_ACCEPT_BID_PRICE);
  add_three_products(sim, 0);
  set_table(sim->capacity, kFull100);
  set_table(sim->bid_price, kBidPrices);
  const Arrival arrivals[] = {
      {1.1, F, 0, 0, 1, 9, 1},   {1.2, F, 0, 0, 1, 10, 1}, {1.3, F, 0, 0, 1, 10, 2},
      {1.4, F, 0, 0, 2, 39, 1},  {1.5, F, 0, 0, 2, 40, 1}, {2.1, F, 1, 1, 1, 69, 1},
      {2.2, F, 1, 1, 1, 70, 1},  {2.3, F, 1, 0, 2, 99, 1}, {2.4, F, 1, 0, 2, 100, 1},
      {3.1, F, 2, 0, 2, 159, 1}, {3.2, F, 2, 0, 2, 160, 1}};
  queue_all(sim, arrivals);
  rmsim_run_until(sim, 10);
  const int32_t ok = compare_accepted(sim, "rmsim_bp_accepted", kBpAccepted);
  rmsim_destroy(sim);
  return ok;
}

// Adds a delta and a count for each night and resource to the bid prices, and repeats fares so
// that a sale can affect the next request. For product 0 over both nights the fares start around
// 10 + 30 = 40 and go on in steps of 0.5, the delta of resource 0 on night 1. For product 1 on
// night 0 they start around 10 + 20 = 30 and go on by 1, the delta of resource 1 on that night.
int32_t tst_rmsim_delta_lrv() {
  Rmsim* sim = rmsim_create(3, 2, 2, 0);
  rmsim_toggle_acceptance_policy(sim, RMSIM_ACCEPT_DELTA_LRV);
  add_three_products(sim, 0);
  set_table(sim->capacity, kFull100);
  set_table(sim->bid_price, kBidPrices);
  set_table(sim->lrv_delta, {{0, 1}, {0.5, 2}});
  // These are integers, which set_table does not accept, so they are copied by a loop of their own
  // with the same night and resource order.
  const int32_t counts[2][2] = {{0, 100}, {2, 100}};
  for (int t = 0; t < 2; ++t) {
    for (int r = 0; r < 2; ++r) sim->lrv_count[t][r] = counts[t][r];
  }
  const Arrival arrivals[] = {
      {1.0, F, 0, 0, 1, 9, 1},    {1.1, F, 0, 0, 1, 10, 1},   {1.2, F, 0, 0, 1, 10, 2},
      {1.3, F, 0, 0, 2, 39, 1},   {1.4, F, 0, 0, 2, 40, 1},   {1.5, F, 0, 0, 2, 40, 1},
      {1.6, F, 0, 0, 2, 40.5, 1}, {1.7, F, 0, 0, 2, 40.5, 1}, {1.8, F, 0, 0, 2, 41, 1},
      {1.9, F, 0, 0, 2, 41, 1},   {2.0, F, 1, 0, 1, 29, 1},   {2.1, F, 1, 0, 1, 30, 1},
      {2.2, F, 1, 0, 1, 30, 1},   {2.3, F, 1, 0, 1, 31, 2},   {2.4, F, 1, 0, 1, 32, 1},
      {2.5, F, 1, 0, 1, 33, 1},   {2.6, F, 1, 1, 1, 70, 1},   {2.7, F, 1, 1, 1, 71, 1},
      {2.8, F, 1, 1, 1, 72, 1},   {2.9, F, 1, 1, 1, 73, 1},   {3.0, F, 2, 0, 1, 57, 1},
      {3.1, F, 2, 0, 1, 58, 1},   {3.2, F, 2, 0, 1, 59, 1},   {3.3, F, 2, 0, 1, 60, 1},
      {3.4, F, 2, 0, 2, 180, 1},  {3.5, F, 2, 0, 2, 181, 1},  {3.6, F, 2, 0, 2, 186, 1},
      {3.7, F, 2, 0, 2, 187, 1}};
  queue_all(sim, arrivals);
  rmsim_run_until(sim, 10);
  const int32_t ok = compare_accepted(sim, "rmsim_delta_lrv_accepted", kDeltaLrvAccepted);
  rmsim_destroy(sim);
  return ok;
}

// Takes both the yes or no and the price from one control per product, first night and length of
// stay. Product 0 is open for one night at 100 and closed for two, and product 1 is closed for one
// night and open for two at 10. The W fares 99 and 9 lie one below the two open prices, while the
// F rows bring their own fare of 50.
int32_t tst_rmsim_explicit_control() {
  Rmsim* sim = rmsim_create(2, 1, 2, 0);
  rmsim_toggle_acceptance_policy(sim, RMSIM_ACCEPT_EXPLICIT);
  rmsim_set_pricing_policy(sim, RMSIM_PRICE_EXPLICIT);
  rmsim_add_product_resource(sim, 0, 0, 1);
  rmsim_add_product_resource(sim, 1, 0, 1);
  sim->capacity[0][0] = 100;
  sim->capacity[1][0] = 100;
  rmsim_set_explicit_control(sim, 0, 0, 1, 1, 100);
  rmsim_set_explicit_control(sim, 0, 0, 2, 0, 100);
  rmsim_set_explicit_control(sim, 1, 0, 1, 0, 100);
  rmsim_set_explicit_control(sim, 1, 0, 2, 1, 10);
  const Arrival arrivals[] = {{1.1, W, 0, 0, 1, 99, 1},   {1.2, W, 0, 0, 1, 1000, 2},
                              {1.3, F, 0, 0, 1, 50, 1},   {1.4, W, 0, 0, 2, 1000, 2},
                              {1.5, F, 0, 0, 2, 50, 1},   {2.1, W, 1, 0, 2, 9, 1},
                              {2.2, W, 1, 0, 2, 1000, 2}, {2.3, F, 1, 0, 2, 50, 1},
                              {2.4, W, 1, 0, 1, 1000, 2}, {2.5, F, 1, 0, 1, 50, 1}};
  queue_all(sim, arrivals);
  rmsim_run_until(sim, 10);
  const int32_t ok =
      compare_accepted(sim, "rmsim_explicit_control_accepted", kExplicitControlAccepted);
  rmsim_destroy(sim);
  return ok;
}

// Covers requests that carry a link to another product and type. Product 1 uses resource 1, whose
// bid price of 1000 is above each fare offered, the highest being 200. Products 0 and 2 use
// resource 0, whose bid price on night 0 is 10: the rate of 10 for product 0 reaches it and the
// rate of 5 for product 2 does not. Resource 1 has only 2 units on night 1, although five requests
// ask for one there.
int32_t tst_rmsim_linked() {
  Rmsim* sim = rmsim_create(3, 2, 2, 0);
  rmsim_toggle_acceptance_policy(sim, RMSIM_ACCEPT_BID_PRICE);
  // Set ahead of the pricing policy, as in the other FPLOS scenarios. Where a scenario fills
  // bar_price by hand, it does so after the policy call; keep this order.
  sim->fplos_max_los = 2;
  rmsim_set_pricing_policy(sim, RMSIM_PRICE_FPLOS);
  sim->default_acceptance = 1;
  rmsim_add_product_resource(sim, 0, 0, 1);
  rmsim_add_product_resource(sim, 1, 1, 1);
  rmsim_add_product_resource(sim, 2, 0, 1);
  set_table(sim->capacity, {{100, 100}, {100, 2}});
  set_table(sim->bid_price, {{10, 1000}, {30, 1000}});
  // The indexes are first night, length of stay minus one, and product, so this is the rate of
  // product 1 for one night from night 1.
  sim->bar_price[1][0][1] = 100;
  sim->bar_price[0][0][1] = 100;
  sim->bar_price[0][0][0] = 10;
  sim->bar_price[0][0][2] = 5;
  // (arrival, linked product, linked type)
  struct Linked {
    Arrival arrival;
    // Holds a product number from 0 up, or one of the negative values -1 and -2, which name no
    // product and are tested as two separate cases.
    int32_t linked_product;
    // Holds a demand type such as W, or -1 where the row names none.
    int32_t linked_type;
  };
  const Linked arrivals[] = {
      {{1.0, W, 1, 1, 1, 10, 1}, -2, -1},  {{1.1, F, 1, 1, 1, 0, 1}, -2, -1},
      {{1.2, W, 1, 1, 1, 200, 1}, -1, -1}, {{1.3, W, 1, 1, 1, 200, 1}, -2, -1},
      {{1.4, W, 1, 1, 1, 200, 1}, -2, -1}, {{2.0, W, 1, 0, 1, 200, 1}, -1, -1},
      {{2.1, W, 1, 0, 1, 50, 1}, 0, -1},   {{2.2, W, 1, 0, 1, 200, 1}, 0, -1},
      {{2.3, F, 1, 0, 1, 0, 1}, 0, -1},    {{2.4, F, 1, 0, 1, 0, 1}, 0, W},
      {{2.5, F, 1, 0, 1, 0, 1}, 2, W}};
  // queue_all cannot be used here because it drops the event that rmsim_add_demand_arrival
  // returns, and the links have to be written into that event.
  for (const Linked& l : arrivals) {
    const Arrival& a = l.arrival;
    Rmsim_Event* event = rmsim_add_demand_arrival(sim, a.time, a.type, a.product, a.first, a.length,
                                                  a.fare, a.demand);
    // The payload belongs to an event that is already queued, so the links must be written before
    // rmsim_run_until reaches it.
    auto* payload = static_cast<Rmsim_Demand_Arrival*>(event->data);
    payload->linked_product = l.linked_product;
    payload->linked_type = l.linked_type;
  }
  rmsim_run_until(sim, 10);
  const int32_t ok = compare_accepted(sim, "rmsim_linked_accepted", kLinkedAccepted);
  rmsim_destroy(sim);
  return ok;
}

// Gives its answer from the fractional part of the simulation time, so the caller picks a result
// by choosing the arrival time: 5.0 gives 0, 5.5 gives -1 and 5.8 gives 1. The tested times lie
// well inside the three bands, so rounding of the fraction cannot change the answer.
int32_t tst_rmsim_custom_acceptance(Rmsim* sim, Rmsim_Demand_Arrival* /*arrival*/) {
  const double f = sim->sim_time - std::trunc(sim->sim_time);
  if (f < 0.4) return 0;
  if (f > 0.6) return 1;
  return -1;
}

// Makes the price depend on both time and product. At 1.1 product 0 costs 1.1 * 100 * 1 = 110 and
// product 1 costs 220, and at 1.3 they cost 130 and 260. One is added to the product number
// because product 0 would otherwise cost nothing.
double tst_rmsim_custom_pricing(Rmsim* sim, Rmsim_Demand_Arrival* arrival) {
  return sim->sim_time * 100.0 * (arrival->product + 1);
}

// Finds out which acceptance rule wins when several are in force. One simulation is kept
// throughout, and rules are added or changed between short runs. Each group of arrivals has to be
// run before the next setting changes, since queuing them all first would decide them under the
// last settings.
int32_t tst_rmsim_acceptance_priority() {
  Rmsim* sim = rmsim_create(1, 1, 1, 0);
  rmsim_add_product_resource(sim, 0, 0, 1);
  sim->capacity[0][0] = 100;
  // The arrivals differ only in time, type and fare: each asks for one unit of product 0 on night
  // 0. The capacity of 100 is well above their number, so it never decides the outcome.
  auto one = [sim](double time, int32_t type, double fare) {
    rmsim_add_demand_arrival(sim, time, type, 0, 0, 1, fare, 1);
  };
  sim->default_acceptance = 0;
  one(1.0, F, 10);
  rmsim_run_until(sim, 1.0);
  sim->default_acceptance = 1;
  one(2.0, F, 10);
  rmsim_run_until(sim, 2.0);

  rmsim_toggle_acceptance_policy(sim, RMSIM_ACCEPT_BID_PRICE);
  // The bid price of 50 lies between the F fares of 10 and 100. The W arrival would pay 100, but
  // its rate is the 10 set below, which is under the bid price.
  sim->bid_price[0][0] = 50;
  sim->fplos_max_los = 1;
  rmsim_set_pricing_policy(sim, RMSIM_PRICE_FPLOS);
  sim->bar_price[0][0][0] = 10;
  one(3.0, F, 10);
  one(3.1, F, 100);
  one(3.2, W, 100);
  rmsim_run_until(sim, 3.2);
  // The arrival at 3.3 repeats the one at 3.2 except for its time, so this switch is the only
  // setting that differs between them.
  sim->bid_price_all_types = 0;
  one(3.3, W, 100);
  rmsim_run_until(sim, 3.3);

  rmsim_toggle_acceptance_policy(sim, RMSIM_ACCEPT_EXPLICIT);
  // Puts two rules in conflict: the control says 0, while the fare of 100 is above the bid price
  // of 50.
  rmsim_set_explicit_control(sim, 0, 0, 1, 0, -1);
  one(4.0, F, 100);
  rmsim_run_until(sim, 4.0);
  sim->bid_price_all_types = 1;
  // The opposite conflict: the control says 1, while the W rate of 10 is below the bid price,
  // which is applied to both types again.
  rmsim_set_explicit_control(sim, 0, 0, 1, 1, -1);
  one(4.1, W, 100);
  rmsim_run_until(sim, 4.1);
  // With -1 in place of 0 or 1, an F fare above the bid price and a W rate below it are tried once
  // more.
  rmsim_set_explicit_control(sim, 0, 0, 1, -1, -1);
  one(4.2, F, 100);
  one(4.3, W, 100);
  rmsim_run_until(sim, 4.3);

  // The callback is set against the bid price of 50. At 5.0 it returns 0 for a fare of 100, and at
  // 5.8 it returns 1 for a fare of 1. At 5.5 it returns -1, and two arrivals with fares of 100 and
  // 1 share that time.
  rmsim_toggle_acceptance_policy(sim, RMSIM_ACCEPT_CUSTOM);
  sim->custom_acceptance = tst_rmsim_custom_acceptance;
  one(5.0, F, 100);
  one(5.5, F, 100);
  one(5.5, F, 1);
  one(5.8, F, 1);
  rmsim_run_until(sim, 6.0);
  const int32_t ok = compare_accepted(sim, "rmsim_acceptance_priority", kAcceptancePriority);
  rmsim_destroy(sim);
  return ok;
}

// Prices stays by product, first night and length of stay. Product 1 has a rate for each length,
// products 0 and 2 only for some, and product 3 has none. Arrivals such as product 0 for two
// nights or product 2 for three ask for a length without a rate of its own. Where a rate exists,
// the low fares of products 0 and 1 lie one below it, such as 49 against 50.
int32_t tst_rmsim_fplos() {
  Rmsim* sim = rmsim_create(4, 1, 3, 0);
  sim->default_acceptance = 1;
  for (int32_t p = 0; p < 4; ++p) rmsim_add_product_resource(sim, p, 0, 1);
  for (int32_t t = 0; t < 3; ++t) sim->capacity[t][0] = 100;
  sim->fplos_max_los = 3;
  rmsim_set_pricing_policy(sim, RMSIM_PRICE_FPLOS);
  // (product, length of stay, rate) from night 0
  const struct {
    int32_t product;
    int32_t los;
    double rate;
  } rates[] = {{0, 1, 50}, {0, 3, 150}, {1, 1, 50}, {1, 2, 150}, {1, 3, 150}, {2, 2, 20}};
  // Lengths start at 1 and the table at 0, so the three-night rate of 150 goes to index 2.
  for (const auto& r : rates) sim->bar_price[0][r.los - 1][r.product] = r.rate;
  const Arrival arrivals[] = {
      {1.1, W, 0, 0, 1, 49, 1},   {1.2, W, 0, 0, 1, 1000, 1}, {1.3, W, 0, 0, 3, 149, 1},
      {1.4, W, 0, 0, 3, 1000, 1}, {1.5, W, 0, 0, 2, 99, 1},   {1.6, W, 0, 0, 2, 1000, 1},
      {2.1, W, 1, 0, 1, 49, 1},   {2.2, W, 1, 0, 1, 1000, 2}, {2.3, W, 1, 0, 3, 149, 1},
      {2.4, W, 1, 0, 3, 1000, 1}, {2.5, W, 1, 0, 2, 149, 1},  {2.6, W, 1, 0, 2, 1000, 1},
      {3.1, W, 2, 0, 1, 1000, 1}, {3.2, W, 2, 0, 2, 1000, 2}, {3.3, W, 2, 0, 3, 1000, 1},
      {3.4, W, 2, 0, 3, 800, 1},  {4.1, W, 3, 0, 1, 500, 1}};
  queue_all(sim, arrivals);
  rmsim_run_until(sim, 10);
  const int32_t ok = compare_accepted(sim, "rmsim_fplos_accepted", kFplosAccepted);
  rmsim_destroy(sim);
  return ok;
}

// Gives the same three products to two channels, with each price of channel 1 half that of channel
// 0. Product 4 on night 1 therefore costs 15 + 20 = 35 and is tried at 34 and 1000, and product 5
// for both nights costs (5 + 2 * 10) + (15 + 2 * 20) = 80 and is tried at 79 and 1000.
int32_t tst_rmsim_resource_pricing() {
  Rmsim* sim = rmsim_create(6, 2, 2, 0);
  sim->default_acceptance = 1;
  add_three_products(sim, 0);
  add_three_products(sim, 3);
  set_table(sim->capacity, kFull100);
  // The channel count is set before the pricing policy, and resource_prices is filled only after
  // it, with the channel as its first index. Keep this order.
  sim->num_channels = 2;
  rmsim_set_pricing_policy(sim, RMSIM_PRICE_RESOURCE);
  for (int32_t p = 3; p < 6; ++p) sim->products[p].channel = 1;
  set_table(sim->resource_prices[0], kBidPrices);
  set_table(sim->resource_prices[1], {{5, 10}, {15, 20}});
  const Arrival arrivals[] = {
      {1.1, W, 0, 0, 1, 9, 1},    {1.2, W, 0, 0, 1, 1000, 1}, {1.3, W, 0, 0, 1, 1000, 2},
      {1.4, W, 0, 0, 2, 39, 1},   {1.5, W, 0, 0, 2, 1000, 1}, {2.1, W, 1, 1, 1, 69, 1},
      {2.2, W, 1, 1, 1, 1000, 1}, {2.3, W, 1, 0, 2, 99, 1},   {2.4, W, 1, 0, 2, 1000, 1},
      {3.1, W, 2, 0, 2, 159, 1},  {3.2, W, 2, 0, 2, 1000, 1}, {4.1, W, 3, 0, 1, 4, 1},
      {4.2, W, 3, 0, 1, 1000, 1}, {4.3, W, 3, 0, 1, 1000, 2}, {4.4, W, 3, 0, 2, 19, 1},
      {4.5, W, 3, 0, 2, 1000, 1}, {5.1, W, 4, 1, 1, 34, 1},   {5.2, W, 4, 1, 1, 1000, 1},
      {5.3, W, 4, 0, 2, 49, 1},   {5.4, W, 4, 0, 2, 1000, 1}, {6.1, W, 5, 0, 2, 79, 1},
      {6.2, W, 5, 0, 2, 1000, 1}};
  queue_all(sim, arrivals);
  rmsim_run_until(sim, 10);
  const int32_t ok =
      compare_accepted(sim, "rmsim_resource_pricing_accepted", kResourcePricingAccepted);
  rmsim_destroy(sim);
  return ok;
}

// Uses the callback for prices. The low fares 109, 219, 129 and 259 are each one below the prices
// of 110, 220, 130 and 260 that it gives, and the fare of 1000 is above them.
int32_t tst_rmsim_custom_pricing_scenario() {
  Rmsim* sim = rmsim_create(2, 1, 1, 0);
  sim->default_acceptance = 1;
  rmsim_add_product_resource(sim, 0, 0, 1);
  rmsim_add_product_resource(sim, 1, 0, 1);
  sim->capacity[0][0] = 100;
  sim->custom_pricing = tst_rmsim_custom_pricing;
  rmsim_set_pricing_policy(sim, RMSIM_PRICE_CUSTOM);
  const Arrival arrivals[] = {{1.1, W, 0, 0, 1, 109, 1}, {1.1, W, 0, 0, 1, 1000, 1},
                              {1.1, W, 1, 0, 1, 219, 1}, {1.1, W, 1, 0, 1, 1000, 1},
                              {1.3, W, 0, 0, 1, 129, 2}, {1.3, W, 0, 0, 1, 1000, 2},
                              {1.3, W, 1, 0, 1, 259, 2}, {1.3, W, 1, 0, 1, 1000, 2}};
  queue_all(sim, arrivals);
  rmsim_run_until(sim, 10);
  const int32_t ok = compare_accepted(sim, "rmsim_custom_pricing_accepted", kCustomPricingAccepted);
  rmsim_destroy(sim);
  return ok;
}

// Both products use resource 0 only, so demand beyond its capacity depends on the upgrade pairs.
// The first arrival wants 3 units on night 0, where resources 0 and 1 have one unit each and
// resource 2 has 100. The last wants 2 units of product 1 on night 2, which makes 4 units of a
// resource 0 that has none.
int32_t tst_rmsim_upgrading() {
  Rmsim* sim = rmsim_create(2, 3, 3, 0);
  sim->default_acceptance = 1;
  rmsim_add_product_resource(sim, 0, 0, 1);
  rmsim_add_product_resource(sim, 1, 0, 2);
  rmsim_add_upgrade(sim, 0, 1);
  rmsim_add_upgrade(sim, 0, 2);
  rmsim_add_upgrade(sim, 1, 2);
  const double capacity[3][3] = {{1, 1, 100}, {1, 1, 0}, {0, 100, 100}};
  for (int t = 0; t < 3; ++t) {
    for (int r = 0; r < 3; ++r) {
      sim->capacity[t][r] = capacity[t][r];
      sim->upgrade_limit[t][r] = capacity[t][r];
    }
  }
  // These two limits are set after the loop, which would otherwise overwrite them. Both are far
  // below the capacity of 100 in the same cell, so the limit is reached before the capacity.
  sim->upgrade_limit[0][2] = 3;
  sim->upgrade_limit[2][1] = 1;
  const Arrival arrivals[] = {{1.0, F, 0, 0, 1, 100, 3}, {1.1, F, 0, 0, 1, 100, 1},
                              {1.2, F, 0, 0, 2, 100, 1}, {1.3, F, 0, 1, 1, 100, 2},
                              {1.4, F, 0, 1, 1, 100, 1}, {1.5, F, 0, 1, 1, 100, 1},
                              {1.6, F, 0, 0, 1, 100, 1}, {1.7, F, 1, 2, 1, 100, 2}};
  queue_all(sim, arrivals);
  rmsim_run_until(sim, 10);
  int32_t ok = compare_accepted(sim, "rmsim_upgrading_accepted", kUpgradingAccepted);
  ok &= compare_capacity(sim, "rmsim_upgrading_capacity", kUpgradingCapacity);
  rmsim_destroy(sim);
  return ok;
}

// A price point in the test's pool; like the grids, it lives until the pool goes.
Price_Info* price_point(int32_t level, double price) {
  auto* info =
      static_cast<Price_Info*>(base_malloc(sizeof(Price_Info), __FILE__, __LINE__, "Price_Info"));
  info->level = level;
  info->price = price;
  return info;
}

// Lets a refresh policy choose prices from grids during the run. The grids, the occupancy steps
// and the refresh data are made here and attached to the simulation before it starts. Only
// resource 0 is used and given capacity, although the simulation has two resources.
int32_t tst_rmsim_heuristic() {
  const int32_t products = 1;
  const int32_t nights = 2;
  const int32_t max_los = 2;
  Rmsim* sim = rmsim_create(products, 2, nights, 0);
  sim->default_acceptance = 1;
  rmsim_add_product_resource(sim, 0, 0, 1);
  sim->fplos_max_los = max_los;
  rmsim_set_pricing_policy(sim, RMSIM_PRICE_FPLOS);
  for (int t = 0; t < nights; ++t) {
    sim->capacity[t][0] = 5;
    sim->total_capacity[t][0] = 5;
  }

  auto* data = static_cast<BM_Sim_Heuristic_Refresh_Data*>(base_malloc(
      sizeof(BM_Sim_Heuristic_Refresh_Data), __FILE__, __LINE__, "BM_Sim_Heuristic_Refresh_Data"));
  // The grids are indexed by product, first night and length of stay minus one, the last level
  // being a plain array of max_los grids.
  data->price_grids = static_cast<Price_Grid***>(
      base_malloc(sizeof(Price_Grid**) * products, __FILE__, __LINE__, "Price_Grid**"));
  for (int p = 0; p < products; ++p) {
    data->price_grids[p] = static_cast<Price_Grid**>(
        base_malloc(sizeof(Price_Grid*) * nights, __FILE__, __LINE__, "Price_Grid*"));
    for (int t = 0; t < nights; ++t) {
      data->price_grids[p][t] = static_cast<Price_Grid*>(
          base_malloc(sizeof(Price_Grid) * max_los, __FILE__, __LINE__, "Price_Grid"));
      for (int l = 0; l < max_los; ++l) {
        Price_Grid& g = data->price_grids[p][t][l];
        // The grid stores pointers to price points and starts empty, with room for the five that
        // are added below.
        g = Price_Grid{nullptr, 0, 5, 0, sizeof(Price_Info*), base_get_pool()};
        init_array_list(&g.data, &g.size, &g.capacity, g.type_size, g.by_value, g.pool, __FILE__,
                        __LINE__);
      }
    }
  }
  data->bid_price_factor = 0;
  data->num_price_points = 5;
  // One step for each of the five price points, adding up to 1. A change in their number has to be
  // made here, in num_price_points and in the loop that adds the points.
  data->occupancy_steps =
      static_cast<double*>(base_malloc(sizeof(double) * 5, __FILE__, __LINE__, "double"));
  for (int k = 0; k < 5; ++k) data->occupancy_steps[k] = 1.0 / 5;
  sim->heuristic_refresh_data = data;
  // The call below is a toggle, so it is made only when the policy is off; otherwise it would
  // switch the policy off.
  if (rmsim_has_acceptance_policy(sim, RMSIM_ACCEPT_BID_PRICE) == 0) {
    rmsim_toggle_acceptance_policy(sim, RMSIM_ACCEPT_BID_PRICE);
  }
  rmsim_add_refresh_policy(sim, 0, rmsim_heuristic_refresh, 1.0, -1.0);
  // Fills the two grids for stays from night 0: 20 to 100 for one night and 100 to 500 for two.
  // The grids for night 1 stay empty, and no arrival starts there.
  for (int k = 1; k <= 5; ++k) {
    Price_Grid& one = data->price_grids[0][0][0];
    Price_Info* info = price_point(k, 20.0 * k);
    insert_array_list(&one.data, &one.size, &one.capacity, info, -1, one.type_size, one.by_value,
                      one.pool, __FILE__, __LINE__);
    Price_Grid& two = data->price_grids[0][0][1];
    info = price_point(k, 100.0 * k);
    insert_array_list(&two.data, &two.size, &two.capacity, info, -1, two.type_size, two.by_value,
                      two.pool, __FILE__, __LINE__);
  }
  // The fare of 1000 is above the top grid price of 500, so no request fails for want of
  // willingness to pay. The five requests together ask for exactly the 5 units of night 0.
  const Arrival arrivals[] = {{1.1, W, 0, 0, 1, 1000, 1},
                              {2.1, W, 0, 0, 1, 1000, 1},
                              {3.1, W, 0, 0, 1, 1000, 1},
                              {4.1, W, 0, 0, 2, 1000, 1},
                              {5.1, W, 0, 0, 1, 1000, 1}};
  queue_all(sim, arrivals);
  rmsim_run_until(sim, 10);
  const int32_t ok = compare_accepted(sim, "rmsim_heuristic_accepted", kHeuristicAccepted);
  rmsim_destroy(sim);
  return ok;
}

}  // namespace

// Runs the scenarios one after the other and returns 1 only if each of them matched. Because of
// the bitwise and, a failed scenario does not keep the later ones from running and printing their
// own differences.
extern "C" int32_t tst_rmsim(void) {
  base_print("tst_rmsim:\n");
  adapter_set_data_path(".");
  int32_t ok = tst_rmsim_cap();
  ok &= tst_rmsim_bid_price();
  ok &= tst_rmsim_delta_lrv();
  ok &= tst_rmsim_explicit_control();
  ok &= tst_rmsim_linked();
  ok &= tst_rmsim_acceptance_priority();
  ok &= tst_rmsim_fplos();
  ok &= tst_rmsim_resource_pricing();
  ok &= tst_rmsim_custom_pricing_scenario();
  ok &= tst_rmsim_upgrading();
  ok &= tst_rmsim_heuristic();
  return ok;
}
