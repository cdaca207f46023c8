// Registered test tst_belu_opt_leg: the single-night leg optimisation on small instances built
// in memory. Each scenario builds one instance and manager, fills in the leg demands and
// overbooking statistics the earlier steps would make, runs the leg optimisation and compares
// the printed results byte for byte with fixed texts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "base/log.h"
#include "base/memory.h"
#include "base/reverse_map.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_records.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "model/belu_instance.h"
#include "model/belu_resource.h"
#include "service/io/adapter_params.h"
#include "service/runtime/chunk.h"
#include "testext/instance_additions.h"
#include "testext/opt_manager_reset.h"
#include "testext/result_printers.h"
#include "testext/tst.h"
#include "testext/tst_tests.h"

namespace {

constexpr int32_t kNight = 1;  // the service period every scenario optimises
// Marks a bound that is not given. In the expected texts such an overbooking or upgrade bound
// shows as 1000000, and so does a house limit of -1.
constexpr int32_t kUnset = -1;

// Effective / remaining capacity, cost of walk and the three bounds of one resource.
struct Res_Row {
  // Bounds left out of a braced row stay unset, so {2, 100, 100, 2000.0} is a resource without
  // bounds. To give an override alone, the bound before it has to be written as kUnset.
  int32_t id;
  int32_t effective;
  int32_t remaining;
  double cost_of_walk;
  int32_t ovbk_ub = kUnset;
  int32_t ovbk_override = kUnset;
  int32_t upgrade_ub = kUnset;
};

// Rows are braced in this order: {2, 10, 1, 200} is resource 2 with a mean of 10, a variance of 1
// and a rate of 200.
struct Demand_Row {
  int32_t id;
  double mean;
  double variance;
  double rate;
};

// Refunds are percentages here, 100 being the full refund. sum_s is what the summaries print as
// onbooks: 193 in ref_upgrade, 25 for the resources of the base case.
struct Stats_Row {
  int32_t id;
  double sum_s, sum_sq, sum_spq, sum_rev, rate, cancel_rate, noshow_rate, cancel_refund_pct,
      noshow_refund_pct;
};

using Printer = char* (*)(Belu_Opt_Manager*);

// One scenario's instance and manager, built in the order the leg optimisation's inputs are
// made by the load and the earlier steps.
class Leg_Scenario {
 public:
  // The instance with product 1 on each resource, in the order given, and segment 1.
  explicit Leg_Scenario(std::initializer_list<int32_t> product_resources,
                        int32_t last_period = kNight, int32_t segments = 1) {
    // Sets up one instance step by step: the instance itself, its maps and period arrays, then
    // products and segments, and last the product and segment pairs with the indexes made from
    // them.
    instance_ = belu_instance_create(1, kNight, last_period, 0, 1);
    belu_instance_initialize_maps(instance_, 1, nullptr);
    belu_instance_allocate_period_arrays(instance_);
    // No service lengths and one booking window.
    instance_->service_key_map = reverse_map_create(10);
    instance_->booking_window_map = reverse_map_create(10);
    // Distribution 1 and method 1 are the pair that kMethodCases labels "emsrb - normal".
    // Scenarios that need another pair overwrite these fields before they run the leg
    // optimisation.
    instance_->demand_distribution = 1;
    instance_->resource_opt_method = 1;
    // Printed as the instance overbooking limit wherever a scenario sets no house limit for the
    // night.
    instance_->max_overbooking_limit = 1000000;

    // One row per call, so the resources enter in the order of the list. That order does not show
    // in the results: scenarios built as 1, 2, 3 and as 3, 2, 1 both expect their lines by
    // ascending id.
    for (int32_t resource_id : product_resources) {
      const Test_Prod_Def row{1, resource_id, 1, 1.0};
      tst_add_product_definitions(instance_, &row, 1);
    }
    // Room for two segments, so the segments argument must not be above 2.
    const int32_t segment_ids[] = {1, 2};
    tst_add_customer_segments(instance_, segment_ids, segments);

    // The set-up steps below take a set of instances, so this one is wrapped in a set of its own
    // for their duration. The instance stays with the scenario, which destroys it in the
    // destructor.
    auto* multi = static_cast<Multi_Instance*>(
        base_malloc(sizeof(Multi_Instance), __FILE__, __LINE__, "sizeof(Multi_Instance)"));
    std::memset(multi, 0, sizeof(Multi_Instance));
    opt_ref_list_init(&multi->instances, 2);
    opt_ref_list_append(&multi->instances, instance_);
    tst_build_prod_cs(&multi->instances);
    belu_instance_initialize_prod_cs(multi, nullptr);
    belu_instance_initialize_res_cs(multi, nullptr);
    belu_instance_initialize_idx(multi, nullptr);
    base_free(multi, sizeof(Multi_Instance), __FILE__, __LINE__);
  }

  // The manager goes before the instance it was created from. The pointer is null when no manager
  // was created or when delete_manager() has already run.
  ~Leg_Scenario() {
    if (manager_ != nullptr) belu_opt_manager_delete(manager_);
    belu_instance_destroy(instance_);
  }

  // Both pointers are owned, so a copy would delete manager and instance a second time.
  Leg_Scenario(const Leg_Scenario&) = delete;
  Leg_Scenario& operator=(const Leg_Scenario&) = delete;

  Belu_Instance* instance() { return instance_; }
  Belu_Opt_Manager* manager() { return manager_; }

  // Each resource may be upgraded into the next higher id: 1 -> 2 -> ... -> n.
  void chain() {
    // Links neighbours from the top down and needs the ids to run from 1 to n without a gap. Both
    // sides are told: for resources 1 to 3 the steps are 2 with 3, then 1 with 2. A single
    // resource gets no path, as k starts below 2.
    for (int32_t k = instance_->res_map.count; k >= 2; --k) {
      Belu_Resource* lower = belu_instance_get_resource(instance_, k - 1);
      Belu_Resource* upper = belu_instance_get_resource(instance_, k);
      belu_resource_add_upgrade_path(lower, nullptr, upper);
      belu_resource_add_upgrade_path(upper, lower, nullptr);
    }
  }

  // A path only the lower resource knows of.
  void one_sided_path(int32_t from, int32_t to) {
    // Makes the first of the two calls chain() makes per pair, so the upper resource has no record
    // of the lower one. The graph scenarios use it to give one resource several targets.
    belu_resource_add_upgrade_path(belu_instance_get_resource(instance_, from), nullptr,
                                   belu_instance_get_resource(instance_, to));
  }

  // Applies to one service period, so a scenario of several nights calls it once per night, as
  // smoke_run() does.
  void set_resources(std::initializer_list<Res_Row> rows, int32_t period = kNight) {
    for (const Res_Row& r : rows) {
      tst_set_resource_details(instance_, r.id, period, r.effective, r.remaining, r.cost_of_walk,
                               r.ovbk_ub, r.ovbk_override, r.upgrade_ub, 0.0);
    }
  }

  // Comes after resources and upgrade paths in these scenarios, and before leg demands and
  // statistics, which are stored through the manager. A second call needs delete_manager() first,
  // or the earlier manager is lost.
  void create_manager() { manager_ = tst_create_manager(instance_); }

  // Clearing the pointer keeps the destructor from deleting the manager again.
  void delete_manager() {
    belu_opt_manager_delete(manager_);
    manager_ = nullptr;
  }

  // The last argument is the force-open flag, 0 here. A demand that is to be force-open must go to
  // tst_add_leg_demand() directly.
  void add_demands(std::initializer_list<Demand_Row> rows) {
    for (const Demand_Row& d : rows) {
      tst_add_leg_demand(manager_, kNight, d.id, d.mean, d.variance, d.rate, 0);
    }
  }

  // A later row for the same resource replaces the earlier one; ref_unit_case() relies on this for
  // its closed resource. The night is fixed to kNight.
  void set_stats(std::initializer_list<Stats_Row> rows) {
    for (const Stats_Row& s : rows) {
      tst_set_resource_ovbk_stats(manager_, s.id, kNight, s.sum_s, s.sum_sq, s.sum_spq, s.sum_rev,
                                  s.rate, s.cancel_rate, s.noshow_rate, s.cancel_refund_pct,
                                  s.noshow_refund_pct);
    }
  }

  // Runs the leg optimisation and compares the printed text; a mismatch shows both texts on
  // standard output under the label.
  int32_t run_and_compare(Printer printer, const char* label, const char* expected) {
    // Demands and statistics must be in place by now, as the run reads them. It uses the manager
    // as it stands, so a second run on the same manager first needs a reset and its demands again.
    belu_opt_leg(manager_);
    return compare(printer, label, expected);
  }

  // Prints without running, so several views of one run can be checked one after another, such as
  // the summary and then the buckets.
  int32_t compare(Printer printer, const char* label, const char* expected) {
    return tst_compare_printed(label, printer(manager_), expected);
  }

 private:
  // Owned here; the manager may be created and deleted several times over the life of the one
  // instance.
  Belu_Instance* instance_ = nullptr;
  Belu_Opt_Manager* manager_ = nullptr;
};

// Both refunds in full, the usual statistics of these scenarios.
Stats_Row stats(int32_t id, double sum_s, double sum_sq, double rate, double cancel_rate,
                double noshow_rate) {
  // sum_spq and sum_rev are 0 as well. Scenarios that need other values there write the Stats_Row
  // out in full.
  return Stats_Row{id, sum_s, sum_sq, 0.0, 0.0, rate, cancel_rate, noshow_rate, 100.0, 100.0};
}

// Two nights, no demand: the leg optimisation runs through and everything is deleted.
void smoke_run() {
  // With one resource chain() adds no path. Nothing is compared, so what counts is that two nights
  // without demand pass through the run and the clean-up.
  Leg_Scenario s({1}, 2);
  s.chain();
  s.set_resources({{1, 10, 10, 300.0}}, 1);
  s.set_resources({{1, 10, 10, 300.0}}, 2);
  s.create_manager();
  belu_opt_leg(s.manager());
}

// A resource without leg demand has an all-zero bid-price vector.
int32_t no_demand() {
  // A missing vector or one that ends before index 1 fails at once, which also makes the two reads
  // below valid. The comparison with 0.0 is exact, since a price that is merely small would be
  // wrong here.
  Leg_Scenario s({1});
  s.chain();
  s.set_resources({{1, 20, 0, 150.0}});
  s.create_manager();
  belu_opt_leg(s.manager());
  const Belu_Opt_Bid_Price_Matrix& cell = s.manager()->bid_price_matrix[0][0];
  if (cell.bid_prices == nullptr || cell.max_vc < 1) return 0;
  return cell.bid_prices[0] == 0.0 && cell.bid_prices[1] == 0.0 ? 1 : 0;
}

constexpr const char kRefUpgrade[] =
    "Service Period: 1\n"
    "Instance Overbooking Limit: 1000000\n"
    "Instance Overbooking Value: 3\n"
    "RC: 1 bid_price: 55.00 onbooks: 193 remaining_capacity: -93 vc: 0 ovbk: 93 upgrade_limit: "
    "1000000 shift_in: 93 shift_out: 0 cow: 2000.00 ovbk_ub: 1000000 booking_ub: 999907 delta: "
    "0.00 ceiling: 0\n"
    "RC: 2 bid_price: 100.00 onbooks: 0 remaining_capacity: 100 vc: 10 ovbk: 82 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 93 cow: 2000.00 ovbk_ub: 1000000 booking_ub: 1000100 delta: "
    "68.27 ceiling: 1\n"
    "\n";

// An over-sold resource takes the capacity it lacks from the one above it.
int32_t ref_upgrade() {
  // Capacity 100 with 193 on the books leaves the -93 given for resource 1, so resource row and
  // statistics agree. The delta and ceiling columns appear in the two scenarios that set
  // bid_price_delta_on.
  Leg_Scenario s({2, 1});
  s.chain();
  s.instance()->bid_price_delta_on = 10.0;
  s.set_resources({{2, 100, 100, 2000.0}, {1, 100, -93, 2000.0}});
  s.create_manager();
  s.add_demands({{2, 10, 1, 200}, {1, 150, 9, 55}});
  s.set_stats({stats(2, 0, 0, 200, 0.5, 0), stats(1, 193, 193, 55, 0, 0)});
  return s.run_and_compare(belu_opt_leg_print_overbooking, "ref_upgrade", kRefUpgrade);
}

// Ten units go from resource 3 to resource 1, while resource 2 between them shows no shift in or
// out. Its booking_ub is 0 although its ovbk_ub is 1000000, whereas the others add their remaining
// 10 to that bound.
constexpr const char kRefUpgrade2[] =
    "Service Period: 1\n"
    "Instance Overbooking Limit: 1000000\n"
    "Instance Overbooking Value: 0\n"
    "RC: 1 bid_price: 180.00 onbooks: 0 remaining_capacity: 10 vc: 20 ovbk: 10 upgrade_limit: "
    "1000000 shift_in: 10 shift_out: 0 cow: 2000.00 ovbk_ub: 1000000 booking_ub: 1000010 delta: "
    "0.00 ceiling: 20\n"
    "RC: 2 bid_price: 180.00 onbooks: 0 remaining_capacity: 0 vc: 0 ovbk: 0 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 0 cow: 2000.00 ovbk_ub: 1000000 booking_ub: 0 delta: 0.00 "
    "ceiling: 0\n"
    "RC: 3 bid_price: 180.00 onbooks: 0 remaining_capacity: 10 vc: 0 ovbk: 0 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 10 cow: 2000.00 ovbk_ub: 1000000 booking_ub: 1000010 delta: "
    "0.00 ceiling: 0\n"
    "\n";

// Capacity shifts through a middle resource without capacity.
int32_t ref_upgrade2() {
  // The means of 0.0001 leave resources 2 and 3 next to no demand of their own, so their units are
  // free for resource 1, whose demand of 150 is far above what both can offer.
  Leg_Scenario s({3, 2, 1});
  s.chain();
  s.instance()->bid_price_delta_on = 10.0;
  s.set_resources({{3, 10, 10, 2000.0}, {2, 0, 0, 2000.0}, {1, 10, 10, 2000.0}});
  s.create_manager();
  s.add_demands({{3, 0.0001, 0.0001, 200}, {2, 0.0001, 0.0001, 190}, {1, 150, 9, 180}});
  s.set_stats({stats(3, 0, 0, 200, 0, 0), stats(2, 0, 0, 190, 0, 0), stats(1, 0, 0, 180, 0, 0)});
  return s.run_and_compare(belu_opt_leg_print_overbooking, "ref_upgrade2", kRefUpgrade2);
}

// Resource 1 takes 5 units from resource 3 and 1 from resource 2, hence 20 + 6 = 26. With 19 units
// left, resource 2 faces a demand of mean 20 and variance 1 at 140, which exceeds 19 with a chance
// of 0.8413: a bid price of 117.79.
constexpr const char kVUpgrades[] =
    "Service Period: 1\n"
    "Instance Overbooking Limit: 1000000\n"
    "Instance Overbooking Value: 0\n"
    "RC: 1 bid_price: 100.00 onbooks: 0 remaining_capacity: 20 vc: 26 ovbk: 6 upgrade_limit: "
    "1000000 shift_in: 6 shift_out: 0 cow: 1000.00 ovbk_ub: 1000000 booking_ub: 1000020\n"
    "RC: 2 bid_price: 117.79 onbooks: 0 remaining_capacity: 20 vc: 19 ovbk: 0 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 1 cow: 1000.00 ovbk_ub: 1000000 booking_ub: 1000020\n"
    "RC: 3 bid_price: 100.00 onbooks: 0 remaining_capacity: 20 vc: 15 ovbk: 0 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 5 cow: 1000.00 ovbk_ub: 1000000 booking_ub: 1000020\n"
    "\n";

// Paths only the lower resource knows of still let it take capacity from both above.
int32_t v_upgrades() {
  // Resource 1 has two direct targets here, where the chain would give it one target and reach the
  // other through it.
  Leg_Scenario s({3, 2, 1});
  s.one_sided_path(1, 3);
  s.one_sided_path(1, 2);
  s.set_resources({{3, 20, 20, 1000.0}, {2, 20, 20, 1000.0}, {1, 20, 20, 1000.0}});
  s.create_manager();
  s.add_demands({{3, 10, 1, 120},
                 {3, 10, 10, 100},
                 {2, 20, 1, 140},
                 {2, 30, 30, 50},
                 {1, 40, 1, 100},
                 {1, 30, 30, 80}});
  s.set_stats({stats(3, 0, 0, 200, 0, 0), stats(2, 0, 0, 200, 0, 0), stats(1, 0, 0, 200, 0, 0)});
  return s.run_and_compare(belu_opt_leg_print_overbooking, "test_v_upgrades", kVUpgrades);
}

// The bound of 55 binds: ovbk is 55 and vc 100 + 55 = 155. A demand of mean 150 and variance 400
// exceeds 155 with a chance of 0.4013, and 0.4013 * 190 gives the bid price of 76.25.
constexpr const char kOvbkOverride[] =
    "Service Period: 1\n"
    "Instance Overbooking Limit: 1000000\n"
    "Instance Overbooking Value: 50\n"
    "RC: 1 bid_price: 76.25 onbooks: 0 remaining_capacity: 100 vc: 155 ovbk: 55 upgrade_limit: "
    "1000000 shift_in: 20 shift_out: 0 cow: 500.00 ovbk_ub: 55 booking_ub: 155\n"
    "RC: 2 bid_price: 117.69 onbooks: 0 remaining_capacity: 100 vc: 95 ovbk: 19 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 20 cow: 800.00 ovbk_ub: 1000000 booking_ub: 1000100\n"
    "\n";

// An override becomes the resource's overbooking bound.
int32_t ovbk_override() {
  // The 55 stands in the override field with the ordinary bound unset. The expected text shows it
  // as ovbk_ub of resource 1, while resource 2 keeps 1000000.
  Leg_Scenario s({2, 1});
  s.chain();
  s.set_resources({{2, 100, 100, 800.0}, {1, 100, 100, 500.0, kUnset, 55, kUnset}});
  s.create_manager();
  s.add_demands({{2, 100, 500, 200}, {1, 150, 400, 190}});
  s.set_stats({stats(2, 0, 0, 200, 0.1, 0.1), stats(1, 0, 0, 190, 0.1, 0.1)});
  return s.run_and_compare(belu_opt_leg_print_overbooking, "test_ovbk_override", kOvbkOverride);
}

// ---- Expected overbooking summaries of the base case ----

constexpr const char kHobUnrestrained[] =
    "Service Period: 1\n"
    "Instance Overbooking Limit: 1000000\n"
    "Instance Overbooking Value: 35\n"
    "RC: 1 bid_price: 83.80 onbooks: 25 remaining_capacity: 30 vc: 51 ovbk: 21 upgrade_limit: 0 "
    "shift_in: 10 shift_out: 0 cow: 500.00 ovbk_ub: 60 booking_ub: 90\n"
    "RC: 2 bid_price: 88.51 onbooks: 25 remaining_capacity: 50 vc: 75 ovbk: 25 upgrade_limit: 30 "
    "shift_in: 20 shift_out: 10 cow: 800.00 ovbk_ub: 45 booking_ub: 95\n"
    "RC: 3 bid_price: 72.07 onbooks: 25 remaining_capacity: 50 vc: 39 ovbk: 14 upgrade_limit: 20 "
    "shift_in: 0 shift_out: 20 cow: 1000.00 ovbk_ub: 30 booking_ub: 80\n"
    "\n";

// A limit of 40 is above the 35 the resources reach without one, so the limit line is all that
// differs from the unrestrained text.
constexpr const char kHobHigher[] =
    "Service Period: 1\n"
    "Instance Overbooking Limit: 40\n"
    "Instance Overbooking Value: 35\n"
    "RC: 1 bid_price: 83.80 onbooks: 25 remaining_capacity: 30 vc: 51 ovbk: 21 upgrade_limit: 0 "
    "shift_in: 10 shift_out: 0 cow: 500.00 ovbk_ub: 60 booking_ub: 90\n"
    "RC: 2 bid_price: 88.51 onbooks: 25 remaining_capacity: 50 vc: 75 ovbk: 25 upgrade_limit: 30 "
    "shift_in: 20 shift_out: 10 cow: 800.00 ovbk_ub: 45 booking_ub: 95\n"
    "RC: 3 bid_price: 72.07 onbooks: 25 remaining_capacity: 50 vc: 39 ovbk: 14 upgrade_limit: 20 "
    "shift_in: 0 shift_out: 20 cow: 1000.00 ovbk_ub: 30 booking_ub: 80\n"
    "\n";

// The boundary case: a limit equal to the value of 35 must not cut anything.
constexpr const char kHobExact[] =
    "Service Period: 1\n"
    "Instance Overbooking Limit: 35\n"
    "Instance Overbooking Value: 35\n"
    "RC: 1 bid_price: 83.80 onbooks: 25 remaining_capacity: 30 vc: 51 ovbk: 21 upgrade_limit: 0 "
    "shift_in: 10 shift_out: 0 cow: 500.00 ovbk_ub: 60 booking_ub: 90\n"
    "RC: 2 bid_price: 88.51 onbooks: 25 remaining_capacity: 50 vc: 75 ovbk: 25 upgrade_limit: 30 "
    "shift_in: 20 shift_out: 10 cow: 800.00 ovbk_ub: 45 booking_ub: 95\n"
    "RC: 3 bid_price: 72.07 onbooks: 25 remaining_capacity: 50 vc: 39 ovbk: 14 upgrade_limit: 20 "
    "shift_in: 0 shift_out: 20 cow: 1000.00 ovbk_ub: 30 booking_ub: 80\n"
    "\n";

// The house value is the sum of the vc less the sum of the remaining capacity: 44 + 67 + 34 - 130
// = 15. The cut of 20 units is spread as 7, 8 and 5 over resources 1 to 3 and raises the bid
// prices, while ovbk and the shifts stay as in the unrestrained text.
constexpr const char kHobLower[] =
    "Service Period: 1\n"
    "Instance Overbooking Limit: 15\n"
    "Instance Overbooking Value: 15\n"
    "RC: 1 bid_price: 93.99 onbooks: 25 remaining_capacity: 30 vc: 44 ovbk: 21 upgrade_limit: 0 "
    "shift_in: 10 shift_out: 0 cow: 500.00 ovbk_ub: 60 booking_ub: 90\n"
    "RC: 2 bid_price: 95.41 onbooks: 25 remaining_capacity: 50 vc: 67 ovbk: 25 upgrade_limit: 30 "
    "shift_in: 20 shift_out: 10 cow: 800.00 ovbk_ub: 45 booking_ub: 95\n"
    "RC: 3 bid_price: 80.00 onbooks: 25 remaining_capacity: 50 vc: 34 ovbk: 14 upgrade_limit: 20 "
    "shift_in: 0 shift_out: 20 cow: 1000.00 ovbk_ub: 30 booking_ub: 80\n"
    "\n";

// Resource 3 gives away 75 with 50 remaining, which leaves -25: units already on the books are
// taken as well. In the house value the negative vc count as 0, so it is 168 - 130 = 38.
constexpr const char kWalkOnbooks[] =
    "Service Period: 1\n"
    "Instance Overbooking Limit: 1000000\n"
    "Instance Overbooking Value: 38\n"
    "RC: 1 bid_price: 1799.99 onbooks: 25 remaining_capacity: 30 vc: 168 ovbk: 164 upgrade_limit: "
    "1000000 shift_in: 128 shift_out: 0 cow: 500.00 ovbk_ub: 1000000 booking_ub: 1000030\n"
    "RC: 2 bid_price: 1799.99 onbooks: 25 remaining_capacity: 50 vc: -1 ovbk: 0 upgrade_limit: "
    "1000000 shift_in: 75 shift_out: 128 cow: 800.00 ovbk_ub: 0 booking_ub: 50\n"
    "RC: 3 bid_price: 1799.99 onbooks: 25 remaining_capacity: 50 vc: -25 ovbk: 0 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 75 cow: 1000.00 ovbk_ub: 0 booking_ub: 50\n"
    "\n";

// Resource 3 hands 53 units to resource 1 past resource 2, whose own shifts stay at 0. The 53 are
// its remaining 50 and 3 units of overbooking. House value: 103 - 80 = 23.
constexpr const char kUpgradeThroughZeroVc[] =
    "Service Period: 1\n"
    "Instance Overbooking Limit: 1000000\n"
    "Instance Overbooking Value: 23\n"
    "RC: 1 bid_price: 95.39 onbooks: 25 remaining_capacity: 30 vc: 103 ovbk: 73 upgrade_limit: "
    "1000000 shift_in: 53 shift_out: 0 cow: 500.00 ovbk_ub: 1000000 booking_ub: 1000030\n"
    "RC: 2 bid_price: 95.39 onbooks: 25 remaining_capacity: 0 vc: 0 ovbk: 0 upgrade_limit: 1000000 "
    "shift_in: 0 shift_out: 0 cow: 800.00 ovbk_ub: 0 booking_ub: 0\n"
    "RC: 3 bid_price: 95.39 onbooks: 25 remaining_capacity: 50 vc: 0 ovbk: 13 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 53 cow: 1000.00 ovbk_ub: 1000000 booking_ub: 1000050\n"
    "\n";

// The house limit of 0 acts on vc, not on ovbk: each vc equals the remaining capacity, 30, 1 and
// 1, while the ovbk values of 14, 3 and 3 are still printed.
constexpr const char kHobAdjust2[] =
    "Service Period: 1\n"
    "Instance Overbooking Limit: 0\n"
    "Instance Overbooking Value: 0\n"
    "RC: 1 bid_price: 100.00 onbooks: 25 remaining_capacity: 30 vc: 30 ovbk: 14 upgrade_limit: 0 "
    "shift_in: 0 shift_out: 0 cow: 50.00 ovbk_ub: 1000000 booking_ub: 1000030\n"
    "RC: 2 bid_price: 136.55 onbooks: 25 remaining_capacity: 1 vc: 1 ovbk: 3 upgrade_limit: 0 "
    "shift_in: 0 shift_out: 0 cow: 800.00 ovbk_ub: 1000000 booking_ub: 1000001\n"
    "RC: 3 bid_price: 149.21 onbooks: 25 remaining_capacity: 1 vc: 1 ovbk: 3 upgrade_limit: 0 "
    "shift_in: 0 shift_out: 0 cow: 1000.00 ovbk_ub: 1000000 booking_ub: 1000001\n"
    "\n";

// Both upper resources give 53 to resource 1, which makes the 106 it shifts in. The demand of
// resource 1 has a mean of 200 in total, well above a vc of 166, so its lowest rate of 60 sets the
// bid price.
constexpr const char kExtremeUpgrade[] =
    "Service Period: 1\n"
    "Instance Overbooking Limit: 1000000\n"
    "Instance Overbooking Value: 36\n"
    "RC: 1 bid_price: 60.00 onbooks: 25 remaining_capacity: 30 vc: 166 ovbk: 137 upgrade_limit: "
    "1000000 shift_in: 106 shift_out: 0 cow: 500.00 ovbk_ub: 1000000 booking_ub: 1000030\n"
    "RC: 2 bid_price: 60.00 onbooks: 25 remaining_capacity: 50 vc: -1 ovbk: 0 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 53 cow: 800.00 ovbk_ub: 0 booking_ub: 50\n"
    "RC: 3 bid_price: 60.00 onbooks: 25 remaining_capacity: 50 vc: 0 ovbk: 0 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 53 cow: 1000.00 ovbk_ub: 0 booking_ub: 50\n"
    "\n";

// The limit of 1 takes 35 units from resource 1, from 166 to 131, and leaves the negative vc of
// resource 2 alone. The bid price stays at 60 because 131 is still below the demand.
constexpr const char kExtremeUpgradeWithLimit[] =
    "Service Period: 1\n"
    "Instance Overbooking Limit: 1\n"
    "Instance Overbooking Value: 1\n"
    "RC: 1 bid_price: 60.00 onbooks: 25 remaining_capacity: 30 vc: 131 ovbk: 137 upgrade_limit: "
    "1000000 shift_in: 106 shift_out: 0 cow: 500.00 ovbk_ub: 1000000 booking_ub: 1000030\n"
    "RC: 2 bid_price: 60.00 onbooks: 25 remaining_capacity: 50 vc: -1 ovbk: 0 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 53 cow: 800.00 ovbk_ub: 0 booking_ub: 50\n"
    "RC: 3 bid_price: 60.00 onbooks: 25 remaining_capacity: 50 vc: 0 ovbk: 0 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 53 cow: 1000.00 ovbk_ub: 0 booking_ub: 50\n"
    "\n";

// The unrestrained value of these resources is 35, so the limit of 30 takes 5 units away: vc of
// 51, 75 and 39 become 49, 73 and 38. The upgrade limit bounds what a resource gives: resource 3
// stops at its 20, while resource 1 takes 10 in with a limit of 0.
constexpr const char kRefUnit[] =
    "Service Period: 1\n"
    "Instance Overbooking Limit: 30\n"
    "Instance Overbooking Value: 30\n"
    "RC: 1 bid_price: 86.78 onbooks: 25 remaining_capacity: 30 vc: 49 ovbk: 21 upgrade_limit: 0 "
    "shift_in: 10 shift_out: 0 cow: 500.00 ovbk_ub: 60 booking_ub: 90\n"
    "RC: 2 bid_price: 90.29 onbooks: 25 remaining_capacity: 50 vc: 73 ovbk: 25 upgrade_limit: 30 "
    "shift_in: 20 shift_out: 10 cow: 800.00 ovbk_ub: 45 booking_ub: 95\n"
    "RC: 3 bid_price: 74.14 onbooks: 25 remaining_capacity: 50 vc: 38 ovbk: 14 upgrade_limit: 20 "
    "shift_in: 0 shift_out: 20 cow: 1000.00 ovbk_ub: 30 booking_ub: 80\n"
    "\n";

// With resource 2 closed the 20 units of resource 3 go to resource 1 directly. The value of 63 +
// 39 - 80 = 22 stays under the limit of 30, so the house limit cuts nothing. The closed resource
// still gets a bid price, 136.55, from its own demand.
constexpr const char kRefUnit2[] =
    "Service Period: 1\n"
    "Instance Overbooking Limit: 30\n"
    "Instance Overbooking Value: 22\n"
    "RC: 1 bid_price: 65.36 onbooks: 25 remaining_capacity: 30 vc: 63 ovbk: 33 upgrade_limit: 0 "
    "shift_in: 20 shift_out: 0 cow: 500.00 ovbk_ub: 60 booking_ub: 90\n"
    "RC: 2 bid_price: 136.55 onbooks: 0 remaining_capacity: 0 vc: 0 ovbk: 0 upgrade_limit: 30 "
    "shift_in: 0 shift_out: 0 cow: 800.00 ovbk_ub: 0 booking_ub: 0\n"
    "RC: 3 bid_price: 72.07 onbooks: 25 remaining_capacity: 50 vc: 39 ovbk: 14 upgrade_limit: 20 "
    "shift_in: 0 shift_out: 20 cow: 1000.00 ovbk_ub: 30 booking_ub: 80\n"
    "\n";

// An upgrade bound of 0 on resource 3 keeps its units at home: its shift_out is 0 and its bid
// price drops to 28.97, against 74.14 in the first variant. Resource 1 is left with 2 units from
// resource 2.
constexpr const char kRefUnit3[] =
    "Service Period: 1\n"
    "Instance Overbooking Limit: 30\n"
    "Instance Overbooking Value: 30\n"
    "RC: 1 bid_price: 100.00 onbooks: 25 remaining_capacity: 30 vc: 39 ovbk: 11 upgrade_limit: 0 "
    "shift_in: 2 shift_out: 0 cow: 500.00 ovbk_ub: 60 booking_ub: 90\n"
    "RC: 2 bid_price: 101.62 onbooks: 25 remaining_capacity: 50 vc: 59 ovbk: 13 upgrade_limit: 30 "
    "shift_in: 0 shift_out: 2 cow: 800.00 ovbk_ub: 45 booking_ub: 95\n"
    "RC: 3 bid_price: 28.97 onbooks: 25 remaining_capacity: 50 vc: 62 ovbk: 14 upgrade_limit: 0 "
    "shift_in: 0 shift_out: 0 cow: 1000.00 ovbk_ub: 30 booking_ub: 80\n"
    "\n";

// ---- The base case: three resources in a chain 1 -> 2 -> 3 ----------------------------------

constexpr Demand_Row kBaseDemands[] = {{3, 20, 400, 180}, {3, 10, 100, 120},  {3, 10, 225, 80},
                                       {2, 60, 900, 140}, {2, 40, 1600, 110}, {2, 50, 2500, 60},
                                       {1, 30, 900, 180}, {1, 30, 400, 100},  {1, 40, 225, 60}};

// Cancel rate and no-show rate of the base case, 1/6 and 1/30, which add up to 0.2.
constexpr double kSixth = 0.16666666666666666;
constexpr double kThirtieth = 0.03333333333333333;

// Base-case statistics of resources 3, 2, 1 with the given rates.
void set_base_stats(Leg_Scenario& s, double cancel_rate, double noshow_rate) {
  // Indexed by 3 - id, so resource 3 has a rate of 300, resource 2 of 200 and resource 1 of 100.
  // The 25 on the books match the gap between effective and remaining capacity in
  // set_base_resources(): 75 - 50 and 55 - 30.
  const double rates[] = {300, 200, 100};
  for (int32_t id = 3; id >= 1; --id) {
    s.set_stats({Stats_Row{id, 25, 21, 3.3, 0, rates[3 - id], cancel_rate, noshow_rate, 100, 100}});
  }
}

// The base-case resources, set in the order 3, 2, 1, with the given bounds per resource 1, 2, 3.
void set_base_resources(Leg_Scenario& s, const int32_t ovbk_ub[3], const int32_t upgrade_ub[3]) {
  // The arrays are in order of id while the rows run from 3 down to 1, so the row of resource 3
  // reads index 2.
  s.set_resources({{3, 75, 50, 1000.0, ovbk_ub[2], kUnset, upgrade_ub[2]},
                   {2, 75, 50, 800.0, ovbk_ub[1], kUnset, upgrade_ub[1]},
                   {1, 55, 30, 500.0, ovbk_ub[0], kUnset, upgrade_ub[0]}});
}

// Runs again after a reset with the same leg demands.
int32_t rerun(Leg_Scenario& s, std::initializer_list<Demand_Row> demands, const char* label,
              const char* expected) {
  // Statistics are not given again, as they outlast the reset: the expected texts of reruns still
  // show 25 on the books. Leg demands have to be added anew.
  belu_opt_manager_reset(s.manager());
  s.add_demands(demands);
  return s.run_and_compare(belu_opt_leg_print_overbooking, label, expected);
}

// Adds the rows one by one because add_demands() takes a braced list, and an array cannot be
// passed as one.
void add_base_demands(Leg_Scenario& s) {
  for (const Demand_Row& d : kBaseDemands) s.add_demands({d});
}

// The same steps as rerun(), for demands held in the array. A changed house limit is set on the
// instance before this call.
int32_t rerun_base(Leg_Scenario& s, const char* label, const char* expected) {
  belu_opt_manager_reset(s.manager());
  add_base_demands(s);
  return s.run_and_compare(belu_opt_leg_print_overbooking, label, expected);
}

// Bounds in the order of resources 1, 2, 3. Since the upgrade bound limits what a resource gives,
// 30 and 20 cap the upgrades into resources 2 and 3.
constexpr int32_t kHouseBoundsOvbk[3] = {60, 45, 30};
constexpr int32_t kHouseBoundsUpgrade[3] = {0, 30, 20};
constexpr int32_t kNoBounds[3] = {kUnset, kUnset, kUnset};

// The house limit caps the house overbooking value; resource bounds stay as they are.
int32_t tst_leg_house_limit() {
  // One manager serves four runs in which the house limit is all that changes: none, then above,
  // at and below the value of 35 that the first run gives. Comparing the four texts therefore
  // isolates the effect of the limit.
  Leg_Scenario s({1, 2, 3});
  s.chain();
  set_base_resources(s, kHouseBoundsOvbk, kHouseBoundsUpgrade);
  s.create_manager();
  add_base_demands(s);
  set_base_stats(s, kSixth, kThirtieth);
  int32_t result =
      s.run_and_compare(belu_opt_leg_print_overbooking, "hob - unrestrained", kHobUnrestrained);
  belu_instance_set_ovbk_upper_bound(s.instance(), kNight, 40);
  result &= rerun_base(s, "hob - higher upper bound", kHobHigher);
  belu_instance_set_ovbk_upper_bound(s.instance(), kNight, 35);
  result &= rerun_base(s, "hob - exact upper bound", kHobExact);
  belu_instance_set_ovbk_upper_bound(s.instance(), kNight, 15);
  result &= rerun_base(s, "hob - lower upper bound", kHobLower);
  return result;
}

// Very high rates below, overbooking forbidden above: on-books are walked.
int32_t tst_leg_walk_onbooks() {
  // Rates of up to 1800 exceed the costs of walk of 500, 800 and 1000, so giving up a unit on the
  // books to sell it again can pay off. No upgrade bound stands in the way.
  Leg_Scenario s({1, 2, 3});
  s.chain();
  const int32_t ovbk_ub[3] = {kUnset, 0, 0};
  set_base_resources(s, ovbk_ub, kNoBounds);
  s.create_manager();
  s.add_demands({{3, 20, 400, 180},
                 {3, 10, 100, 120},
                 {3, 10, 225, 80},
                 {2, 600, 900, 1400},
                 {2, 400, 1600, 1100},
                 {2, 500, 2500, 600},
                 {1, 300, 900, 1800},
                 {1, 300, 400, 1000},
                 {1, 400, 225, 600}});
  set_base_stats(s, kSixth, kThirtieth);
  return s.run_and_compare(belu_opt_leg_print_overbooking, "walk onbooks", kWalkOnbooks);
}

// The middle resource of the chain has nothing left to sell.
int32_t tst_leg_upgrade_through_zero_vc() {
  // Resource 2 has 25 units, as many as its statistics put on the books, so 0 remain, and
  // overbooking it is forbidden. Resources 2 and 3 have rates of 0.01 and 1, which leaves resource
  // 1 as the one worth giving capacity to.
  Leg_Scenario s({3, 2, 1});
  s.chain();
  s.set_resources({{3, 75, 50, 1000.0}, {2, 25, 0, 800.0, 0}, {1, 55, 30, 500.0}});
  s.create_manager();
  s.add_demands({{3, 60, 900, 1.0},
                 {2, 60, 900, 0.01},
                 {1, 60, 900, 180},
                 {1, 60, 400, 100},
                 {1, 80, 225, 60}});
  s.set_stats({Stats_Row{3, 25, 21, 3.3, 0, 300, 0.1, 0.1, 100, 100},
               Stats_Row{2, 25, 21, 3.3, 0, 200, 0.2, 0, 100, 100},
               Stats_Row{1, 25, 21, 3.3, 0, 100, 0.2, 0, 100, 100}});
  return s.run_and_compare(belu_opt_leg_print_overbooking, "upgrade_through_zero_vc",
                           kUpgradeThroughZeroVc);
}

// A house limit of 0 with no upgrades and one unit left above.
int32_t tst_leg_house_adjust() {
  // The house limit is set before the manager exists, unlike in the scenarios that change it
  // between runs. The upgrade bounds of 0 keep shifts out of the picture, so the cut comes from
  // the house limit alone.
  Leg_Scenario s({1, 2, 3});
  s.chain();
  belu_instance_set_ovbk_upper_bound(s.instance(), kNight, 0);
  s.set_resources({{3, 26, 1, 1000.0, kUnset, kUnset, 0},
                   {2, 26, 1, 800.0, kUnset, kUnset, 0},
                   {1, 55, 30, 50.0, kUnset, kUnset, 0}});
  s.create_manager();
  add_base_demands(s);
  // All of the loss is on the no-show side here, with a cancel rate of 0.
  set_base_stats(s, 0.0, 0.19666666666666666);
  return s.run_and_compare(belu_opt_leg_print_overbooking, "hob_adjust2", kHobAdjust2);
}

// Near-zero rates above the lowest resource, without and with a house limit of 1.
int32_t tst_leg_extreme_upgrade() {
  // Upgrades are unbounded while resources 2 and 3 may not be overbooked, so what resource 1 takes
  // from them comes out of their own units.
  Leg_Scenario s({3, 2, 1});
  s.chain();
  const int32_t ovbk_ub[3] = {kUnset, 0, 0};
  set_base_resources(s, ovbk_ub, kNoBounds);
  s.create_manager();
  // Deduced as a braced list of rows whose elements live as long as this variable, so it can serve
  // both the first run and the rerun.
  const auto demands = {Demand_Row{3, 60, 900, 0.01}, Demand_Row{2, 60, 900, 0.01},
                        Demand_Row{1, 60, 900, 180}, Demand_Row{1, 60, 400, 100},
                        Demand_Row{1, 80, 225, 60}};
  s.add_demands(demands);
  set_base_stats(s, kSixth, kThirtieth);
  int32_t result =
      s.run_and_compare(belu_opt_leg_print_overbooking, "extreme_upgrade", kExtremeUpgrade);
  // The limit is changed on the instance while the manager exists; the reset inside rerun() comes
  // after it.
  belu_instance_set_ovbk_upper_bound(s.instance(), kNight, 1);
  result &= rerun(s, demands, "extreme_upgrade with limit", kExtremeUpgradeWithLimit);
  return result;
}

// The reference case: resource bounds and a house limit of 30; variant 2 closes the middle
// resource, variant 3 allows no upgrades into the top one.
int32_t ref_unit_case(int32_t variant, const char* label, const char* expected) {
  // Variant 1 uses the house bounds as they are. The variants share demands and statistics, apart
  // from resource 2 in variant 2, so their texts can be compared with one another.
  Leg_Scenario s({3, 2, 1});
  s.chain();
  belu_instance_set_ovbk_upper_bound(s.instance(), kNight, 30);
  const int32_t upgrade_ub[3] = {0, 30, variant == 3 ? 0 : 20};
  // Closed means no effective and no remaining capacity and no overbooking. The upgrade bound of
  // 30 is kept, so it is the missing capacity and not the bound that stops resource 2 from giving.
  if (variant == 2) {
    s.set_resources({{3, 75, 50, 1000.0, 30, kUnset, upgrade_ub[2]},
                     {2, 0, 0, 800.0, 0, kUnset, 30},
                     {1, 55, 30, 500.0, 60, kUnset, 0}});
  } else {
    set_base_resources(s, kHouseBoundsOvbk, upgrade_ub);
  }
  s.create_manager();
  add_base_demands(s);
  set_base_stats(s, kSixth, kThirtieth);
  // Replaces the base statistics of resource 2: a resource without capacity must not keep 25 units
  // on the books.
  if (variant == 2) s.set_stats({Stats_Row{2, 0, 0, 0, 0, 200, kSixth, kThirtieth, 100, 100}});
  return s.run_and_compare(belu_opt_leg_print_overbooking, label, expected);
}

int32_t tst_leg_ref_unit() {
  return ref_unit_case(1, "ref_unit", kRefUnit);
}
int32_t tst_leg_ref_unit2() {
  return ref_unit_case(2, "ref_unit2", kRefUnit2);
}
int32_t tst_leg_ref_unit3() {
  return ref_unit_case(3, "ref_unit3", kRefUnit3);
}

// ---- Bid-price curves of the two methods under both distributions ---------------------------

// What fixes one resource's printed curve: its lines, its first line and the price at
// capacities 1 and 0 (equal in every curve), as printed.
struct Curve_Form {
  // The line count is the first capacity plus one, since a curve runs down to 0: 246 lines start
  // at capacity 245. The prices are kept as text and compared as printed, to three decimals.
  int32_t lines;
  const char* first;
  const char* lowest_price;
};

// Distribution 1 is labelled normal and 2 gamma; method 1 is labelled emsrb and 2 dp. Both numbers
// are copied into the instance as they are.
struct Method_Case {
  const char* label;
  int32_t distribution;
  int32_t method;
  Curve_Form resources[3];  // resources 1, 2, 3
};

// The lowest prices under "emsrb - normal" can be worked out from the highest rate of each
// resource. For resource 1 a demand of mean 30 and variance 900 exceeds 1 with a chance of 0.8331,
// and 0.8331 * 180 = 149.97. Resource 2 gives 0.9754 * 140 = 136.55.
constexpr Method_Case kMethodCases[] = {
    {"emsrb - normal",
     1,
     1,
     {{246, "Cap: 245  Bid Price: 0.011", "149.966"},
      {411, "Cap: 410  Bid Price: 0.012", "136.554"},
      {143, "Cap: 142  Bid Price: 0.011", "149.210"}}},
    {"dp - normal",
     1,
     2,
     {{252, "Cap: 251  Bid Price: 0.010", "150.710"},
      {411, "Cap: 410  Bid Price: 0.017", "136.687"},
      {145, "Cap: 144  Bid Price: 0.011", "150.340"}}},
    {"emsrb - gamma",
     2,
     1,
     {{315, "Cap: 314  Bid Price: 0.010", "174.099"},
      {411, "Cap: 410  Bid Price: 0.363", "140.000"},
      {229, "Cap: 228  Bid Price: 0.010", "171.221"}}},
    {"dp - gamma",
     2,
     2,
     {{379, "Cap: 378  Bid Price: 0.010", "177.025"},
      {411, "Cap: 410  Bid Price: 0.556", "140.000"},
      {243, "Cap: 242  Bid Price: 0.010", "175.556"}}},
};

// Checks one printed curve text of three resources against its forms: per resource the
// header, the line count, the first line, capacities without a gap down to 0, prices that
// never fall as the capacity falls, and the price at capacities 1 and 0. Returns "" when it
// matches, else what differs.
const char* check_curves(const char* text, const Curve_Form forms[3]) {
  // A cursor that moves through the text once; whenever a check fails the function returns a short
  // constant text naming it, which the caller prints but must not free.
  const char* at = text;
  for (int32_t r = 0; r < 3; ++r) {
    // Resources must come in the order 1, 2, 3, since the id is built from the loop index.
    char header[64];
    std::snprintf(header, sizeof header, "Service Period: 1 Resource ID: %d\n", r + 1);
    if (std::strncmp(at, header, std::strlen(header)) != 0) return "header";
    at += std::strlen(header);
    const Curve_Form& form = forms[r];
    // Compares the whole line without its line break, so a price with further digits does not pass
    // as a match of its beginning. A missing line break counts as a mismatch as well.
    const char* first_end = std::strchr(at, '\n');
    if (first_end == nullptr ||
        std::string_view(at, first_end - at) != std::string_view(form.first)) {
      return "first line";
    }
    // The starting values are placeholders: the checks against the line before apply from the
    // second line on.
    double previous = -1.0;
    int32_t lines = 0;
    int32_t expected_cap = -1;
    // An empty line ends a curve. The end of the text also stops the loop and is then reported as
    // a missing empty line.
    while (*at != '\n' && *at != '\0') {
      int32_t cap = 0;
      double price = 0.0;
      char price_text[32] = {0};
      // The width of 31 leaves room for the terminator in price_text. The price is read as text so
      // that it can be compared exactly as printed, and converted for the order check.
      if (std::sscanf(at, "Cap: %d  Bid Price: %31s", &cap, price_text) != 2) return "line form";
      price = std::strtod(price_text, nullptr);
      // Capacities must fall by exactly one per line: after 245 comes 244.
      if (lines > 0 && cap != expected_cap) return "gap in capacities";
      // Equal neighbours are allowed, as at capacities 1 and 0, which share one price.
      if (lines > 0 && price < previous) return "bid price falls with the capacity";
      if (cap <= 1 && std::strcmp(price_text, form.lowest_price) != 0) {
        return "bid price at capacity 1 or 0";
      }
      previous = price;
      expected_cap = cap - 1;
      ++lines;
      // The search starts inside the current line, so it finds that line's own break. The null
      // check has to come before the step past it.
      at = std::strchr(at, '\n');
      if (at == nullptr) return "unterminated line";
      ++at;
    }
    // This check comes before the next one on purpose: a curve without lines leaves expected_cap
    // at its initial -1, which would look like one that reached 0.
    if (lines != form.lines) return "line count";
    // After the line of capacity 0 the next expected capacity is -1, so another value means that
    // the curve ended early.
    if (expected_cap != -1) return "curve does not reach capacity 0";
    if (*at != '\n') return "missing empty line";
    ++at;
  }
  // The cursor must stand at the end after three curves. An empty string means a match, so callers
  // test its first character.
  return *at == '\0' ? "" : "text after the third resource";
}

// The bid-price curves of three resources under both methods and both demand distributions.
int32_t tst_leg_methods() {
  // Four runs on one manager. No bounds and no statistics are set, and the house limit is left
  // alone, so the runs differ in distribution and method.
  Leg_Scenario s({3, 2, 1});
  s.chain();
  set_base_resources(s, kNoBounds, kNoBounds);
  s.create_manager();
  int32_t result = 1;
  bool first = true;
  for (const Method_Case& c : kMethodCases) {
    s.instance()->demand_distribution = c.distribution;
    s.instance()->resource_opt_method = c.method;
    // The first run has a fresh manager. Later ones need the reset before the demands are added,
    // or the demands of the previous case would count again.
    if (!first) belu_opt_manager_reset(s.manager());
    first = false;
    add_base_demands(s);
    belu_opt_leg(s.manager());
    // The text belongs to the caller, who frees it below with its length plus the terminator.
    char* text = belu_opt_leg_print_bid_price_curve(s.manager());
    const char* fault = check_curves(text, c.resources);
    // A mismatch is printed and recorded without leaving the loop, so the text is freed in either
    // case and the remaining methods are still checked. What follows "Expected" is the name of the
    // failed check, not a full curve.
    if (*fault != '\0') {
      result = 0;
      std::printf("%s\n", c.label);
      std::printf("****Result****\n");
      std::printf("%s", text);
      std::printf("***Expected***\n");
      std::printf("%s\n", fault);
      std::printf("**************\n");
      std::fflush(stdout);
    }
    base_free(text, std::strlen(text) + 1, __FILE__, __LINE__);
  }
  return result;
}

// Resources 1 and 3 have the same lines as in kRefUnit2; what changes is the price of the closed
// resource. Its two demands taken together have a mean of 100, a variance of 2500 and an average
// rate of (60 * 50 + 40 * 100) / 100 = 70. They exceed 1 with a chance of 0.976, which gives
// 68.33.
constexpr const char kBidPriceAtZeroCap[] =
    "Service Period: 1\n"
    "Instance Overbooking Limit: 30\n"
    "Instance Overbooking Value: 22\n"
    "RC: 1 bid_price: 65.36 onbooks: 25 remaining_capacity: 30 vc: 63 ovbk: 33 upgrade_limit: 0 "
    "shift_in: 20 shift_out: 0 cow: 500.00 ovbk_ub: 60 booking_ub: 90\n"
    "RC: 2 bid_price: 68.33 onbooks: 0 remaining_capacity: 0 vc: 0 ovbk: 0 upgrade_limit: 30 "
    "shift_in: 0 shift_out: 0 cow: 800.00 ovbk_ub: 0 booking_ub: 0\n"
    "RC: 3 bid_price: 72.07 onbooks: 25 remaining_capacity: 50 vc: 39 ovbk: 14 upgrade_limit: 20 "
    "shift_in: 0 shift_out: 20 cow: 1000.00 ovbk_ub: 30 booking_ub: 80\n"
    "\n";

// The shifts in add up to 73 and so do the shifts out, so the vc still sum to 8 * 25 = 200.
// Resource 4, for example, has 25 + 8 - 16 = 17. Its demand of mean 20 and variance 1 exceeds 17
// with a chance of 0.99865, hence 99.87. Resource 1 has 58 units for a demand of 60, hence 97.72.
constexpr const char kGenericUpgrades[] =
    "Service Period: 1\n"
    "Instance Overbooking Limit: 1000000\n"
    "Instance Overbooking Value: 0\n"
    "RC: 1 bid_price: 97.72 onbooks: 0 remaining_capacity: 25 vc: 58 ovbk: 33 upgrade_limit: "
    "1000000 shift_in: 33 shift_out: 0 cow: 1000.00 ovbk_ub: 1000000 booking_ub: 1000025\n"
    "RC: 2 bid_price: 99.87 onbooks: 0 remaining_capacity: 25 vc: 17 ovbk: 0 upgrade_limit: "
    "1000000 shift_in: 10 shift_out: 18 cow: 1000.00 ovbk_ub: 1000000 booking_ub: 1000025\n"
    "RC: 3 bid_price: 99.87 onbooks: 0 remaining_capacity: 25 vc: 17 ovbk: 0 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 8 cow: 1000.00 ovbk_ub: 1000000 booking_ub: 1000025\n"
    "RC: 4 bid_price: 99.87 onbooks: 0 remaining_capacity: 25 vc: 17 ovbk: 0 upgrade_limit: "
    "1000000 shift_in: 8 shift_out: 16 cow: 1000.00 ovbk_ub: 1000000 booking_ub: 1000025\n"
    "RC: 5 bid_price: 84.13 onbooks: 0 remaining_capacity: 25 vc: 39 ovbk: 14 upgrade_limit: "
    "1000000 shift_in: 14 shift_out: 0 cow: 1000.00 ovbk_ub: 1000000 booking_ub: 1000025\n"
    "RC: 6 bid_price: 99.87 onbooks: 0 remaining_capacity: 25 vc: 17 ovbk: 0 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 8 cow: 1000.00 ovbk_ub: 1000000 booking_ub: 1000025\n"
    "RC: 7 bid_price: 97.72 onbooks: 0 remaining_capacity: 25 vc: 18 ovbk: 0 upgrade_limit: "
    "1000000 shift_in: 8 shift_out: 15 cow: 1000.00 ovbk_ub: 1000000 booking_ub: 1000025\n"
    "RC: 8 bid_price: 99.87 onbooks: 0 remaining_capacity: 25 vc: 17 ovbk: 0 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 8 cow: 1000.00 ovbk_ub: 1000000 booking_ub: 1000025\n"
    "\n";

// Resource 3 gives 7 units, 2 to resource 1 and 5 to resource 2, and keeps 13. Resource 1 then has
// 27 for a first demand of mean 30 and variance 1 at 100: a chance of 0.99865 and a price of
// 99.87.
constexpr const char kCaretUpgrades[] =
    "Service Period: 1\n"
    "Instance Overbooking Limit: 1000000\n"
    "Instance Overbooking Value: 0\n"
    "RC: 1 bid_price: 99.87 onbooks: 0 remaining_capacity: 25 vc: 27 ovbk: 2 upgrade_limit: "
    "1000000 shift_in: 2 shift_out: 0 cow: 1000.00 ovbk_ub: 1000000 booking_ub: 1000025\n"
    "RC: 2 bid_price: 100.00 onbooks: 0 remaining_capacity: 25 vc: 30 ovbk: 5 upgrade_limit: "
    "1000000 shift_in: 5 shift_out: 0 cow: 1000.00 ovbk_ub: 1000000 booking_ub: 1000025\n"
    "RC: 3 bid_price: 100.00 onbooks: 0 remaining_capacity: 20 vc: 13 ovbk: 0 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 7 cow: 1000.00 ovbk_ub: 1000000 booking_ub: 1000020\n"
    "\n";

// Resource 1 receives 2 units from resource 3 and 3 from resource 4. Both are reached through
// resource 2, whose bounds of 0 keep its own 5 units in place. Ten units for a demand of mean 10
// give a chance of 0.5 and a price of 50.
constexpr const char kFullTreeUpgrades[] =
    "Service Period: 1\n"
    "Instance Overbooking Limit: 1000000\n"
    "Instance Overbooking Value: 0\n"
    "RC: 1 bid_price: 50.00 onbooks: 0 remaining_capacity: 5 vc: 10 ovbk: 5 upgrade_limit: 1000000 "
    "shift_in: 5 shift_out: 0 cow: 1000.00 ovbk_ub: 1000000 booking_ub: 1000005\n"
    "RC: 2 bid_price: 100.00 onbooks: 0 remaining_capacity: 5 vc: 5 ovbk: 0 upgrade_limit: 0 "
    "shift_in: 0 shift_out: 0 cow: 1000.00 ovbk_ub: 0 booking_ub: 5\n"
    "RC: 3 bid_price: 80.00 onbooks: 0 remaining_capacity: 5 vc: 3 ovbk: 0 upgrade_limit: 1000000 "
    "shift_in: 0 shift_out: 2 cow: 1000.00 ovbk_ub: 1000000 booking_ub: 1000005\n"
    "RC: 4 bid_price: 80.00 onbooks: 0 remaining_capacity: 5 vc: 2 ovbk: 0 upgrade_limit: 1000000 "
    "shift_in: 0 shift_out: 3 cow: 1000.00 ovbk_ub: 1000000 booking_ub: 1000005\n"
    "RC: 5 bid_price: 100.00 onbooks: 0 remaining_capacity: 5 vc: 5 ovbk: 0 upgrade_limit: 0 "
    "shift_in: 0 shift_out: 0 cow: 1000.00 ovbk_ub: 0 booking_ub: 5\n"
    "RC: 6 bid_price: 120.00 onbooks: 0 remaining_capacity: 5 vc: 5 ovbk: 0 upgrade_limit: 1000000 "
    "shift_in: 0 shift_out: 0 cow: 1000.00 ovbk_ub: 1000000 booking_ub: 1000005\n"
    "RC: 7 bid_price: 120.00 onbooks: 0 remaining_capacity: 5 vc: 5 ovbk: 0 upgrade_limit: 1000000 "
    "shift_in: 0 shift_out: 0 cow: 1000.00 ovbk_ub: 1000000 booking_ub: 1000005\n"
    "\n";

// ---- Further upgrade graphs ------------------------------------------------------------------

// The closed middle resource of ref_unit2 with its own demand, one of it force-open.
int32_t tst_leg_bid_price_at_zero_cap() {
  // Capacities and bounds are those of the second variant of ref_unit_case(), so a difference in
  // the expected text comes from resource 2's demands and statistics.
  Leg_Scenario s({3, 2, 1});
  s.chain();
  belu_instance_set_ovbk_upper_bound(s.instance(), kNight, 30);
  s.set_resources({{3, 75, 50, 1000.0, 30, kUnset, 20},
                   {2, 0, 0, 800.0, 0, kUnset, 30},
                   {1, 55, 30, 500.0, 60, kUnset, 0}});
  s.create_manager();
  s.add_demands({{3, 20, 400, 180}, {3, 10, 100, 120}, {3, 10, 225, 80}});
  // Added directly because add_demands() cannot set the force-open flag. At a rate of 50 this
  // demand is worth less than the one of 100 that follows, yet being force-open it is not placed
  // behind it.
  tst_add_leg_demand(s.manager(), kNight, 2, 60, 900, 50, 1);
  s.add_demands({{2, 40, 1600, 100}, {1, 30, 900, 180}, {1, 30, 400, 100}, {1, 40, 225, 60}});
  s.set_stats({Stats_Row{3, 25, 21, 3.3, 0, 300, kSixth, kThirtieth, 100, 100},
               stats(2, 0, 0, 200, 0.2, 0),
               Stats_Row{1, 25, 21, 3.3, 0, 100, kSixth, kThirtieth, 100, 100}});
  return s.run_and_compare(belu_opt_leg_print_overbooking, "bid_price_at_zero_cap",
                           kBidPriceAtZeroCap);
}

// Eight resources with shared upgrade targets; remaining capacity above the effective one.
int32_t tst_leg_generic_upgrades() {
  // Resource 4 is a target of 1, 2 and 5 and has resource 6 as its own target, so units can reach
  // a resource on more than one way. Paths are pairs of lower and upper id.
  Leg_Scenario s({8, 7, 6, 5, 4, 3, 2, 1});
  const int32_t paths[][2] = {{1, 2}, {2, 3}, {1, 4}, {2, 4}, {5, 4}, {4, 6}, {1, 7}, {7, 8}};
  for (const auto& p : paths) s.one_sided_path(p[0], p[1]);
  // 20 effective and 25 remaining units: the expected text counts with the 25.
  for (int32_t id = 8; id >= 1; --id) s.set_resources({{id, 20, 25, 1000.0}});
  s.create_manager();
  for (int32_t id = 8; id >= 1; --id) {
    // Demand is 60 for resource 1, 40 for resource 5 and 20 for the others, 220 in all against 200
    // units. The variance of 1 makes the prices react sharply to single units, so a misplaced unit
    // shows in the text.
    const double demand = id == 1 ? 60 : id == 5 ? 40 : 20;
    s.add_demands({{id, demand, 1, 100}});
  }
  for (int32_t id = 8; id >= 1; --id) s.set_stats({stats(id, 0, 0, 200, 0, 0)});
  return s.run_and_compare(belu_opt_leg_print_overbooking, "test_generic_upgrades",
                           kGenericUpgrades);
}

// Two lower resources upgraded into one upper resource.
int32_t tst_leg_caret_upgrades() {
  // The reverse of v_upgrades(): there one resource draws on two, here two compete for the units
  // of one.
  Leg_Scenario s({3, 2, 1});
  s.one_sided_path(1, 3);
  s.one_sided_path(2, 3);
  s.set_resources({{3, 20, 20, 1000.0}, {2, 25, 25, 1000.0}, {1, 25, 25, 1000.0}});
  s.create_manager();
  s.add_demands({{3, 10, 1, 120},
                 {3, 10, 10, 100},
                 {2, 30, 1, 140},
                 {2, 30, 30, 100},
                 {1, 30, 1, 100},
                 {1, 30, 30, 80}});
  s.set_stats({stats(3, 0, 0, 200, 0, 0), stats(2, 0, 0, 200, 0, 0), stats(1, 0, 0, 200, 0, 0)});
  return s.run_and_compare(belu_opt_leg_print_overbooking, "test_caret_upgrades", kCaretUpgrades);
}

// A binary upgrade tree rooted at resource 1 whose inner nodes 2 and 5 have bounds of 0.
int32_t tst_leg_full_tree_upgrades() {
  // Resource 1 can be upgraded into 2 and 5, resource 2 into 3 and 4, resource 5 into 6 and 7. The
  // leaves therefore reach the root through a node that gives nothing itself.
  Leg_Scenario s({7, 6, 5, 4, 3, 2, 1});
  const int32_t paths[][2] = {{5, 7}, {5, 6}, {2, 4}, {2, 3}, {1, 5}, {1, 2}};
  for (const auto& p : paths) s.one_sided_path(p[0], p[1]);
  for (int32_t id = 7; id >= 1; --id) {
    // Inner nodes get 0 for both the overbooking and the upgrade bound; the override in between
    // stays unset.
    const bool inner = id == 5 || id == 2;
    s.set_resources({{id, 5, 5, 1000.0, inner ? 0 : kUnset, kUnset, inner ? 0 : kUnset}});
  }
  s.create_manager();
  // Leaves 3 and 4 earn 80, less than the 100 of the root, and give units away. Leaves 6 and 7
  // earn 120 and are expected to keep theirs.
  constexpr double kRates[] = {100, 100, 80, 80, 100, 120, 120};  // resources 1 to 7
  for (int32_t id = 7; id >= 1; --id) s.add_demands({{id, 10, 1, kRates[id - 1]}});
  // Starts at 6, so resource 7 gets no statistics; its expected line has the same values as that
  // of resource 6.
  for (int32_t id = 6; id >= 1; --id) s.set_stats({stats(id, 0, 0, 200, 0, 0)});
  return s.run_and_compare(belu_opt_leg_print_overbooking, "test_full_tree_upgrades",
                           kFullTreeUpgrades);
}

// Runs 1 to 4 of test_hob_w_neg_vc, then of test_lrv0.
constexpr const char* kHobWithNegVc[] = {
    // test_hob_w_neg_vc - 1
    "Service Period: 1\n"
    "Instance Overbooking Limit: 3\n"
    "Instance Overbooking Value: 3\n"
    "RC: 1 bid_price: 190.00 onbooks: 0 remaining_capacity: 2 vc: 4 ovbk: 263 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 0 cow: 100.00 ovbk_ub: 1000000 booking_ub: 1000002\n"
    "RC: 2 bid_price: 200.00 onbooks: 0 remaining_capacity: -1 vc: -1 ovbk: 0 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 0 cow: 200.00 ovbk_ub: 1000000 booking_ub: 999999\n"
    "\n",
    // test_hob_w_neg_vc - 2
    "Service Period: 1\n"
    "Instance Overbooking Limit: 3\n"
    "Instance Overbooking Value: 3\n"
    "RC: 1 bid_price: 190.00 onbooks: 0 remaining_capacity: 2 vc: 0 ovbk: 263 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 0 cow: 100.00 ovbk_ub: 1000000 booking_ub: 1000002\n"
    "RC: 2 bid_price: 200.00 onbooks: 0 remaining_capacity: -30 vc: -30 ovbk: 0 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 0 cow: 200.00 ovbk_ub: 1000000 booking_ub: 999970\n"
    "\n",
    // test_hob_w_neg_vc - 3
    "Service Period: 1\n"
    "Instance Overbooking Limit: 3\n"
    "Instance Overbooking Value: 3\n"
    "RC: 1 bid_price: 190.00 onbooks: 0 remaining_capacity: 2 vc: 2 ovbk: 263 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 0 cow: 100.00 ovbk_ub: 1000000 booking_ub: 1000002\n"
    "RC: 2 bid_price: 190.50 onbooks: 0 remaining_capacity: -5 vc: -3 ovbk: 2 upgrade_limit: "
    "1000000 shift_in: 2 shift_out: 0 cow: 200.00 ovbk_ub: 1000000 booking_ub: 999995\n"
    "RC: 3 bid_price: 190.50 onbooks: 0 remaining_capacity: 2 vc: 0 ovbk: 0 upgrade_limit: 1000000 "
    "shift_in: 0 shift_out: 2 cow: 300.00 ovbk_ub: 1000000 booking_ub: 1000002\n"
    "\n",
    // test_hob_w_neg_vc - 4
    "Service Period: 1\n"
    "Instance Overbooking Limit: 1000000\n"
    "Instance Overbooking Value: 0\n"
    "RC: 1 bid_price: 190.00 onbooks: 0 remaining_capacity: 2 vc: 1 ovbk: 0 upgrade_limit: 1000000 "
    "shift_in: 0 shift_out: 0 cow: 100.00 ovbk_ub: 0 booking_ub: 2\n"
    "RC: 2 bid_price: 200.00 onbooks: 0 remaining_capacity: -1 vc: -1 ovbk: 0 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 0 cow: 200.00 ovbk_ub: 0 booking_ub: -1\n"
    "\n",
};

// Indexed by run - 1. In runs 2 to 4 the lower resource has 120 units for a demand of mean 150 and
// variance 400, which exceeds them with a chance of 0.9332: 0.9332 * 190 = 177.31. The closed
// resource shows that same price in run 2, and its own rate of 100 once upgrades into it or
// overbooking below are bounded.
constexpr const char* kLrv0[] = {
    // test_lrv0 - 1
    "Service Period: 1\n"
    "Instance Overbooking Limit: 1000000\n"
    "Instance Overbooking Value: 0\n"
    "RC: 1 bid_price: 190.00 onbooks: 0 remaining_capacity: 0 vc: 0 ovbk: 0 upgrade_limit: 1000000 "
    "shift_in: 0 shift_out: 0 cow: 500.00 ovbk_ub: 1000000 booking_ub: 0\n"
    "\n",
    // test_lrv0 - 2
    "Service Period: 1\n"
    "Instance Overbooking Limit: 1000000\n"
    "Instance Overbooking Value: 20\n"
    "RC: 1 bid_price: 177.31 onbooks: 0 remaining_capacity: 100 vc: 120 ovbk: 20 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 0 cow: 500.00 ovbk_ub: 1000000 booking_ub: 1000100\n"
    "RC: 2 bid_price: 177.31 onbooks: 0 remaining_capacity: 0 vc: 0 ovbk: 0 upgrade_limit: 1000000 "
    "shift_in: 0 shift_out: 0 cow: 800.00 ovbk_ub: 1000000 booking_ub: 0\n"
    "\n",
    // test_lrv0 - 3
    "Service Period: 1\n"
    "Instance Overbooking Limit: 1000000\n"
    "Instance Overbooking Value: 20\n"
    "RC: 1 bid_price: 177.31 onbooks: 0 remaining_capacity: 100 vc: 120 ovbk: 20 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 0 cow: 500.00 ovbk_ub: 1000000 booking_ub: 1000100\n"
    "RC: 2 bid_price: 100.00 onbooks: 0 remaining_capacity: 0 vc: 0 ovbk: 0 upgrade_limit: 0 "
    "shift_in: 0 shift_out: 0 cow: 800.00 ovbk_ub: 1000000 booking_ub: 0\n"
    "\n",
    // test_lrv0 - 4
    "Service Period: 1\n"
    "Instance Overbooking Limit: 1000000\n"
    "Instance Overbooking Value: 20\n"
    "RC: 1 bid_price: 177.31 onbooks: 0 remaining_capacity: 100 vc: 120 ovbk: 20 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 0 cow: 500.00 ovbk_ub: 20 booking_ub: 120\n"
    "RC: 2 bid_price: 100.00 onbooks: 0 remaining_capacity: 0 vc: 0 ovbk: 0 upgrade_limit: 1000000 "
    "shift_in: 0 shift_out: 0 cow: 800.00 ovbk_ub: 1000000 booking_ub: 0\n"
    "\n",
};

// ---- The house limit with an over-sold resource; bid prices of full and closed resources -----

// Run 3 has three resources; the others two, the second over-sold. Each run is built anew.
int32_t hob_w_neg_vc_run(int32_t run) {
  // run must be 1 to 4, as it also picks the expected text at run - 1.
  char label[40];
  std::snprintf(label, sizeof label, "test_hob_w_neg_vc - %d", run);
  const Stats_Row stats2{2, 0, 0, 0, 200, 200, 0.1, 0.1, 100, 100};
  // Cancel and no-show rates of 0.9 lead to an ovbk of 263 for resource 1, far above the house
  // limit of 3, so the limit decides its vc in runs 1 to 3.
  const Stats_Row stats1 = stats(1, 0, 0, 190, 0.9, 0.9);
  // Resource 2 lacks 5 units and resource 3 can give 2, so a vc of -3 remains. The house value
  // counts that as 0 and the remaining capacity as 2 - 5 + 2 = -1, which leaves resource 1 a vc of
  // 2: 2 - (-1) = 3.
  if (run == 3) {
    Leg_Scenario s({3, 2, 1});
    s.chain();
    belu_instance_set_ovbk_upper_bound(s.instance(), kNight, 3);
    s.set_resources({{3, 2, 2, 300.0}, {2, 2, -5, 200.0}, {1, 2, 2, 100.0}});
    s.create_manager();
    s.add_demands({{3, 1, 5, 191}, {2, 100, 500, 190.5}, {1, 150, 400, 190}});
    s.set_stats({stats2, stats1});
    return s.run_and_compare(belu_opt_leg_print_overbooking, label, kHobWithNegVc[run - 1]);
  }
  Leg_Scenario s({2, 1});
  s.chain();
  // In run 4 the -1 stands for no house limit and prints as 1000000; both resources get an
  // overbooking bound of 0 instead. The unit missing above is then made up below, where the vc
  // drops from 2 to 1.
  belu_instance_set_ovbk_upper_bound(s.instance(), kNight, run == 4 ? -1 : 3);
  const int32_t ovbk_ub = run == 4 ? 0 : kUnset;
  // Run 1 lacks one unit, so resource 1 may go to 4: 4 - (2 - 1) = 3, the limit. Run 2 lacks 30,
  // more than resource 1 could make up, and its vc ends at 0.
  s.set_resources({{2, 2, run == 2 ? -30 : -1, 200.0, ovbk_ub}, {1, 2, 2, 100.0, ovbk_ub}});
  s.create_manager();
  s.add_demands({{2, 100, 500, 200}, {1, 150, 400, 190}});
  s.set_stats({stats2, stats1});
  return s.run_and_compare(belu_opt_leg_print_overbooking, label, kHobWithNegVc[run - 1]);
}

// Each run builds its own scenario, so a failed one leaves nothing behind for the next, and &=
// lets the later ones run as well.
int32_t tst_leg_hob_w_neg_vc() {
  int32_t result = 1;
  for (int32_t run = 1; run <= 4; ++run) result &= hob_w_neg_vc_run(run);
  return result;
}

// Run 1: a full resource alone; runs 2 to 4: a closed resource above one with capacity, then
// with no upgrades into it, then with the lower one's overbooking bounded.
int32_t lrv0_run(int32_t run) {
  // run must be 1 to 4. The later runs change one bound each against run 2, so a difference in the
  // text can be traced to that bound.
  char label[32];
  std::snprintf(label, sizeof label, "test_lrv0 - %d", run);
  if (run == 1) {
    // One effective unit and none remaining. The expected vc, ovbk and booking_ub are 0 although
    // overbooking is not bounded, and with nothing to sell the bid price is the full rate of 190.
    Leg_Scenario s({1});
    s.chain();
    s.set_resources({{1, 1, 0, 500.0}});
    s.create_manager();
    s.add_demands({{1, 150, 400, 190}});
    s.set_stats({stats(1, 0, 0, 190, 0.1, 0.1)});
    return s.run_and_compare(belu_opt_leg_print_overbooking, label, kLrv0[0]);
  }
  Leg_Scenario s({2, 1});
  s.chain();
  // Run 3 bounds the upgrades into the closed resource with 0, run 4 the overbooking of the lower
  // one with 20. That is just what the lower one reaches without a bound, so its own figures stay
  // the same.
  s.set_resources({{2, 0, 0, 800.0, kUnset, kUnset, run == 3 ? 0 : kUnset},
                   {1, 100, 100, 500.0, run == 4 ? 20 : kUnset}});
  s.create_manager();
  s.add_demands({{2, 100, 400, 100}, {1, 150, 400, 190}});
  s.set_stats({stats(2, 0, 0, 200, 0.1, 0.1), stats(1, 0, 0, 190, 0.1, 0.1)});
  return s.run_and_compare(belu_opt_leg_print_overbooking, label, kLrv0[run - 1]);
}

int32_t tst_leg_lrv0() {
  int32_t result = 1;
  for (int32_t run = 1; run <= 4; ++run) result &= lrv0_run(run);
  return result;
}

// ---- Bucket variance with a negative leg-demand variance -------------------------------------

constexpr const char* kNegativeVarianceBuckets[] = {
    "Bucket 1:\n"
    "Start Index: 0, Fare: 190.000000, Demand: 150.000000, Var: 0.000001, Protection: "
    "155.000000\n",
    "Bucket 1:\n"
    "Start Index: 0, Fare: 190.000000, Demand: 300.000000, Var: 399.000000, Protection: "
    "155.000000\n",
};

// Run 1: the negative variance alone is floored; run 2: it enters the bucket's sum as it is.
int32_t tst_leg_negative_variance_bucketing() {
  // The two runs give different variances: alone, -1 becomes 0.000001; next to a demand of
  // variance 400 the sum is 400 - 1 = 399 and the mean 150 + 150 = 300. The protection of 155 is
  // in both the capacity of 100 plus the override of 55.
  int32_t result = 1;
  for (int32_t run = 1; run <= 2; ++run) {
    Leg_Scenario s({1});
    s.set_resources({{1, 100, 100, 500.0, kUnset, 55, kUnset}});
    s.create_manager();
    s.add_demands({{1, 150, -1, 190}});
    if (run == 2) s.add_demands({{1, 150, 400, 190}});
    s.set_stats({stats(1, 0, 0, 190, 0.1, 0.1)});
    belu_opt_leg(s.manager());
    // Printer is a plain function pointer, so the lambda may not capture anything. It picks the
    // buckets of the first night and the first resource.
    result &=
        s.compare([](Belu_Opt_Manager* m) { return belu_opt_leg_print_buckets(&m->buckets[0][0]); },
                  "test_negative_variance_bucketing", kNegativeVarianceBuckets[run - 1]);
  }
  return result;
}

// ---- Protection levels of the upper resource ----

constexpr const char* kPlModSummaries[] = {
    // test_pl_mod - 1
    "Service Period: 1\n"
    "Instance Overbooking Limit: 1000000\n"
    "Instance Overbooking Value: 2\n"
    "RC: 1 bid_price: 27.83 onbooks: 0 remaining_capacity: 10 vc: 17 ovbk: 7 upgrade_limit: "
    "1000000 shift_in: 5 shift_out: 0 cow: 500.00 ovbk_ub: 1000000 booking_ub: 1000010\n"
    "RC: 2 bid_price: 54.17 onbooks: 0 remaining_capacity: 10 vc: 5 ovbk: 1 upgrade_limit: 1000000 "
    "shift_in: 0 shift_out: 5 cow: 800.00 ovbk_ub: 1000000 booking_ub: 1000010\n"
    "\n",
    // test_pl_mod - 2
    "Service Period: 1\n"
    "Instance Overbooking Limit: 1000000\n"
    "Instance Overbooking Value: 3\n"
    "RC: 1 bid_price: 150.00 onbooks: 0 remaining_capacity: 10 vc: 23 ovbk: 13 upgrade_limit: "
    "1000000 shift_in: 10 shift_out: 0 cow: 500.00 ovbk_ub: 1000000 booking_ub: 1000010\n"
    "RC: 2 bid_price: 150.00 onbooks: 0 remaining_capacity: 10 vc: 0 ovbk: 1 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 10 cow: 800.00 ovbk_ub: 1000000 booking_ub: 1000010\n"
    "\n",
    // test_pl_mod - 3
    "Service Period: 1\n"
    "Instance Overbooking Limit: 1000000\n"
    "Instance Overbooking Value: 2\n"
    "RC: 1 bid_price: 27.83 onbooks: 0 remaining_capacity: 10 vc: 17 ovbk: 7 upgrade_limit: "
    "1000000 shift_in: 5 shift_out: 0 cow: 500.00 ovbk_ub: 1000000 booking_ub: 1000010\n"
    "RC: 2 bid_price: 52.96 onbooks: 0 remaining_capacity: 10 vc: 5 ovbk: 1 upgrade_limit: 1000000 "
    "shift_in: 0 shift_out: 5 cow: 800.00 ovbk_ub: 1000000 booking_ub: 1000010\n"
    "\n",
    // test_pl_mod - 4
    "Service Period: 1\n"
    "Instance Overbooking Limit: 1000000\n"
    "Instance Overbooking Value: 3\n"
    "RC: 1 bid_price: 150.00 onbooks: 0 remaining_capacity: 10 vc: 23 ovbk: 13 upgrade_limit: "
    "1000000 shift_in: 10 shift_out: 0 cow: 500.00 ovbk_ub: 1000000 booking_ub: 1000010\n"
    "RC: 2 bid_price: 150.00 onbooks: 0 remaining_capacity: 10 vc: 0 ovbk: 1 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 10 cow: 800.00 ovbk_ub: 1000000 booking_ub: 1000010\n"
    "\n",
    // test_pl_mod - 5
    "Service Period: 1\n"
    "Instance Overbooking Limit: 1000000\n"
    "Instance Overbooking Value: 2\n"
    "RC: 1 bid_price: 0.00 onbooks: 0 remaining_capacity: 10 vc: 10 ovbk: 0 upgrade_limit: 1000000 "
    "shift_in: 0 shift_out: 0 cow: 100.00 ovbk_ub: 1000000 booking_ub: 1000010\n"
    "RC: 2 bid_price: 27.83 onbooks: 0 remaining_capacity: 10 vc: 17 ovbk: 7 upgrade_limit: "
    "1000000 shift_in: 5 shift_out: 0 cow: 500.00 ovbk_ub: 1000000 booking_ub: 1000010\n"
    "RC: 3 bid_price: 52.96 onbooks: 0 remaining_capacity: 10 vc: 5 ovbk: 1 upgrade_limit: 1000000 "
    "shift_in: 0 shift_out: 5 cow: 800.00 ovbk_ub: 1000000 booking_ub: 1000010\n"
    "\n",
};

// The last protection of a list reaches the top: 5 in runs 1 and 5, 11 in runs 3 and 4. Run 3 and
// run 5 hold the same four buckets, with each protection of run 3 higher by 6, for example
// 6.115298 against 0.115298.
constexpr const char* kPlModBuckets[] = {
    // test_pl_mod - 1
    "Bucket 1:\n"
    "Start Index: 0, Fare: 100.000000, Demand: 2.000000, Var: 5.000000, Protection: 0.000000\n"
    "Bucket 2:\n"
    "Start Index: 1, Fare: 90.000000, Demand: 2.000000, Var: 5.000000, Protection: 0.827768\n"
    "Bucket 3:\n"
    "Start Index: 2, Fare: 80.000000, Demand: 2.000000, Var: 5.000000, Protection: 5.000000\n",
    // test_pl_mod - 2
    "Bucket 1:\n"
    "Start Index: 0, Fare: 100.000000, Demand: 2.000000, Var: 5.000000, Protection: 0.000000\n",
    // test_pl_mod - 3
    "Bucket 1:\n"
    "Start Index: 0, Fare: 200.000000, Demand: 0.000100, Var: 5.000000, Protection: 6.000100\n"
    "Bucket 2:\n"
    "Start Index: 1, Fare: 100.000000, Demand: 2.000000, Var: 5.000000, Protection: 6.000100\n"
    "Bucket 3:\n"
    "Start Index: 2, Fare: 90.000000, Demand: 2.000000, Var: 5.000000, Protection: 6.115298\n"
    "Bucket 4:\n"
    "Start Index: 3, Fare: 80.000000, Demand: 2.000000, Var: 5.000000, Protection: 11.000000\n",
    // test_pl_mod - 4
    "Bucket 1:\n"
    "Start Index: 0, Fare: 200.000000, Demand: 0.000100, Var: 5.000000, Protection: 11.000000\n",
    // test_pl_mod - 5
    "Bucket 1:\n"
    "Start Index: 0, Fare: 200.000000, Demand: 0.000100, Var: 5.000000, Protection: 0.000100\n"
    "Bucket 2:\n"
    "Start Index: 1, Fare: 100.000000, Demand: 2.000000, Var: 5.000000, Protection: 0.000100\n"
    "Bucket 3:\n"
    "Start Index: 2, Fare: 90.000000, Demand: 2.000000, Var: 5.000000, Protection: 0.115298\n"
    "Bucket 4:\n"
    "Start Index: 3, Fare: 80.000000, Demand: 2.000000, Var: 5.000000, Protection: 5.000000\n",
};

// Protection levels of the upper resource's buckets: scarce or ample demand below (runs 1, 2),
// the same with a near-zero top demand (runs 3, 4), and a three-resource chain (run 5).
int32_t pl_mod_run(int32_t run) {
  // run must be 1 to 5, as it also picks both expected texts at run - 1.
  char label[24];
  std::snprintf(label, sizeof label, "test_pl_mod - %d", run);
  // The upper resource's lists with the spare capacity of upgrades added: its protection levels
  // may then exceed its own virtual capacity.
  auto buckets_of_top = [](Belu_Opt_Manager* m) {
    // num_rc - 1 is the last resource index, so the same printer serves the runs with two and with
    // three resources.
    return belu_opt_leg_print_buckets(&m->buckets_2[0][m->num_rc - 1]);
  };
  // Adds a resource with almost no demand below the pair of run 3. It takes nothing from above, so
  // the lines of the upper two are expected to equal those of run 3 apart from their ids.
  if (run == 5) {
    Leg_Scenario s({3, 2, 1});
    s.chain();
    s.set_resources({{3, 10, 10, 800.0}, {2, 10, 10, 500.0}, {1, 10, 10, 100.0}});
    s.create_manager();
    s.add_demands({{3, 0.0001, 5, 200},
                   {3, 2, 5, 100},
                   {3, 2, 5, 90},
                   {3, 2, 5, 80},
                   {2, 15, 5, 150},
                   {1, 0.0000001, 5, 201}});
    // Resource 1 is left without statistics; its line is expected to show nothing on the books and
    // no overbooking.
    s.set_stats({stats(3, 0, 0, 200, 0.1, 0.1), stats(2, 0, 0, 190, 0.1, 0.1)});
    int32_t result =
        s.run_and_compare(belu_opt_leg_print_overbooking, label, kPlModSummaries[run - 1]);
    // The plain & compares the buckets even when the summary has already failed, so both
    // differences are shown. compare() reads the run just made and does not start another.
    return result & s.compare(buckets_of_top, label, kPlModBuckets[run - 1]);
  }
  Leg_Scenario s({2, 1});
  s.chain();
  s.set_resources({{2, 10, 10, 800.0}, {1, 10, 10, 500.0}});
  s.create_manager();
  // A demand with a mean of 0.0001 but the full variance of 5, at twice the next rate. It checks
  // that a top class with almost no demand still gets a sensible bucket of its own.
  if (run >= 3) s.add_demands({{2, 0.0001, 5, 200}});
  s.add_demands({{2, 2, 5, 100}, {2, 2, 5, 90}, {2, 2, 5, 80}});
  // A demand of 15 leaves units above and takes 5 of them; a demand of 40 takes all 10 and brings
  // the upper vc to 0. With 17 units a demand of mean 15 and variance 5 is exceeded with a chance
  // of 0.1856, hence 0.1856 * 150 = 27.83.
  s.add_demands({{1, run == 2 || run == 4 ? 40.0 : 15.0, 5, 150}});
  s.set_stats({stats(2, 0, 0, 200, 0.1, 0.1), stats(1, 0, 0, 190, 0.1, 0.1)});
  int32_t result =
      s.run_and_compare(belu_opt_leg_print_overbooking, label, kPlModSummaries[run - 1]);
  return result & s.compare(buckets_of_top, label, kPlModBuckets[run - 1]);
}

int32_t tst_leg_pl_mod() {
  int32_t result = 1;
  for (int32_t run = 1; run <= 5; ++run) result &= pl_mod_run(run);
  return result;
}

// ---- Customer ranking ----

constexpr const char* kRankingSort[] = {
    "OD 1\n"
    "RC Index 0\n"
    "Rate: 150.000000 Leg_Rate: 150.000000, Los: 1, Demand: 10.000000 Variance: 10.000000 "
    "Force_open: 1 Rank: 0 Pl: "
    "0.000000, Bucket_index: 0\n"
    "Rate: 50.000000 Leg_Rate: 50.000000, Los: 1, Demand: 10.000000 Variance: 10.000000 "
    "Force_open: 1 Rank: 0 Pl: "
    "0.000000, Bucket_index: 0\n"
    "Rate: 300.000000 Leg_Rate: 300.000000, Los: 1, Demand: 10.000000 Variance: 10.000000 "
    "Force_open: 0 Rank: 0 Pl: "
    "0.000000, Bucket_index: 0\n"
    "Rate: 200.000000 Leg_Rate: 200.000000, Los: 1, Demand: 10.000000 Variance: 10.000000 "
    "Force_open: 0 Rank: 0 Pl: "
    "0.000000, Bucket_index: 0\n"
    "Rate: 175.000000 Leg_Rate: 175.000000, Los: 1, Demand: 10.000000 Variance: 10.000000 "
    "Force_open: 0 Rank: 0 Pl: "
    "49.000000, Bucket_index: 0\n"
    "Rate: 100.000000 Leg_Rate: 100.000000, Los: 1, Demand: 10.000000 Variance: 10.000000 "
    "Force_open: 0 Rank: 0 Pl: "
    "50.000000, Bucket_index: 1\n"
    "\n",
    "OD 1\n"
    "RC Index 0\n"
    "Rate: 50.000000 Leg_Rate: 50.000000, Los: 1, Demand: 10.000000 Variance: 10.000000 "
    "Force_open: 1 Rank: 1 Pl: "
    "0.000000, Bucket_index: 0\n"
    "Rate: 350.000000 Leg_Rate: 350.000000, Los: 1, Demand: 10.000000 Variance: 10.000000 "
    "Force_open: 0 Rank: 1 Pl: "
    "14.000000, Bucket_index: 0\n"
    "Rate: 75.000000 Leg_Rate: 75.000000, Los: 1, Demand: 10.000000 Variance: 10.000000 "
    "Force_open: 0 Rank: 1 Pl: "
    "14.000000, Bucket_index: 1\n"
    "Rate: 150.000000 Leg_Rate: 150.000000, Los: 1, Demand: 10.000000 Variance: 10.000000 "
    "Force_open: 1 Rank: 2 Pl: "
    "14.000000, Bucket_index: 1\n"
    "Rate: 200.000000 Leg_Rate: 200.000000, Los: 1, Demand: 10.000000 Variance: 10.000000 "
    "Force_open: 0 Rank: 2 Pl: "
    "14.000000, Bucket_index: 1\n"
    "Rate: 175.000000 Leg_Rate: 175.000000, Los: 1, Demand: 10.000000 Variance: 10.000000 "
    "Force_open: 0 Rank: 2 Pl: "
    "14.000000, Bucket_index: 1\n"
    "Rate: 300.000000 Leg_Rate: 300.000000, Los: 1, Demand: 10.000000 Variance: 10.000000 "
    "Force_open: 0 Rank: 0 Pl: "
    "50.000000, Bucket_index: 1\n"
    "\n",
    "OD 1\n"
    "RC Index 0\n"
    "Rate: 200.000000 Leg_Rate: 200.000000, Los: 1, Demand: 20.000000 Variance: 20.000000 "
    "Force_open: 0 Rank: 0 Pl: "
    "14.000000, Bucket_index: 0\n"
    "Rate: 180.000000 Leg_Rate: 180.000000, Los: 1, Demand: 50.000000 Variance: 50.000000 "
    "Force_open: 0 Rank: 0 Pl: "
    "50.000000, Bucket_index: 1\n"
    "\n",
};

// The fare of a bucket is the average rate of its demands weighted by their means. In run 1 the
// rates 150, 50, 300, 200 and 175 average 175, and 100 opens a new bucket because it is lower. In
// run 2, 50 and 350 average 200, and 75, 150, 200, 175 and 300 average 180.
constexpr const char* kRankingBuckets[] = {
    "Bucket 1:\n"
    "Start Index: 0, Fare: 175.000000, Demand: 50.000000, Var: 50.000000, Protection: 49.000000\n"
    "Bucket 2:\n"
    "Start Index: 5, Fare: 100.000000, Demand: 10.000000, Var: 10.000000, Protection: 50.000000\n",
    "Bucket 1:\n"
    "Start Index: 0, Fare: 200.000000, Demand: 20.000000, Var: 20.000000, Protection: 14.000000\n"
    "Bucket 2:\n"
    "Start Index: 2, Fare: 180.000000, Demand: 50.000000, Var: 50.000000, Protection: 50.000000\n",
    "Bucket 1:\n"
    "Start Index: 0, Fare: 200.000000, Demand: 20.000000, Var: 20.000000, Protection: 14.000000\n"
    "Bucket 2:\n"
    "Start Index: 1, Fare: 180.000000, Demand: 50.000000, Var: 50.000000, Protection: 50.000000\n",
};

// The texts of runs 2 and 3 are the same, as their buckets have equal fares, demands and
// variances.
constexpr const char* kRankingSummaries[] = {
    "Service Period: 1\n"
    "Instance Overbooking Limit: 1000000\n"
    "Instance Overbooking Value: 0\n"
    "RC: 1 bid_price: 99.99 onbooks: 0 remaining_capacity: 50 vc: 50 ovbk: 0 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 0 cow: 1000.00 ovbk_ub: 1000000 booking_ub: 1000050\n"
    "\n",
    "Service Period: 1\n"
    "Instance Overbooking Limit: 1000000\n"
    "Instance Overbooking Value: 0\n"
    "RC: 1 bid_price: 179.41 onbooks: 0 remaining_capacity: 50 vc: 50 ovbk: 0 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 0 cow: 1000.00 ovbk_ub: 1000000 booking_ub: 1000050\n"
    "\n",
    "Service Period: 1\n"
    "Instance Overbooking Limit: 1000000\n"
    "Instance Overbooking Value: 0\n"
    "RC: 1 bid_price: 179.41 onbooks: 0 remaining_capacity: 50 vc: 50 ovbk: 0 upgrade_limit: "
    "1000000 shift_in: 0 shift_out: 0 cow: 1000.00 ovbk_ub: 1000000 booking_ub: 1000050\n"
    "\n",
};

// Three runs on one instance, each with its own manager, under the dynamic programme: the order
// the leg demands are sorted into (rank, force-open, rate), their buckets and the cut behind
// the bucket that reaches the capacity.
int32_t tst_leg_customer_ranking() {
  // The second argument is the last night and the third the number of segments, two here. The
  // instance is built once and serves all three runs.
  Leg_Scenario s({1}, kNight, 2);
  s.instance()->resource_opt_method = 2;
  s.set_resources({{1, 50, 50, 1000.0}});
  // Like Demand_Row, with the two further keys the sort uses besides the rate.
  struct Ranked {
    double mean, variance, rate;
    int32_t force_open, rank;
  };
  // Given out of order on purpose, so the sort has work to do. Without ranks the force-open rates
  // 150 and 50 come first, then 300, 200, 175 and 100. The rate of 75 is missing from the expected
  // text, since the bucket of 100 already reaches the capacity of 50.
  const Ranked run1[] = {{10, 10, 100, 0, 0}, {10, 10, 50, 1, 0},  {10, 10, 75, 0, 0},
                         {10, 10, 200, 0, 0}, {10, 10, 150, 1, 0}, {10, 10, 175, 0, 0},
                         {10, 10, 300, 0, 0}};
  // Rank 1 sorts before rank 2, and rank 0 comes last: the 300 without a rank ends up behind all
  // the others. Within a rank force-open comes first, then the higher rate.
  const Ranked run2[] = {{10, 10, 350, 0, 1}, {10, 10, 50, 1, 1},  {10, 10, 75, 0, 1},
                         {10, 10, 200, 0, 2}, {10, 10, 150, 1, 2}, {10, 10, 175, 0, 2},
                         {10, 10, 300, 0, 0}};
  // The two buckets of run 2 written as two plain demands, 20 at 200 and 50 at 180. Bid price and
  // protection levels must come out the same, which shows that a bucket counts like a single
  // demand.
  const Ranked run3[] = {{20, 20, 200, 0, 0}, {50, 50, 180, 0, 0}};
  // The arrays differ in length, so each is paired with its count, which has to be kept in step by
  // hand.
  const struct {
    const Ranked* demands;
    int32_t count;
  } runs[] = {{run1, 7}, {run2, 7}, {run3, 2}};
  int32_t result = 1;
  for (int32_t run = 0; run < 3; ++run) {
    // A new manager per run in place of a reset, so neither demands nor statistics carry over. The
    // one from the previous run was deleted at the end of the loop.
    s.create_manager();
    for (int32_t i = 0; i < runs[run].count; ++i) {
      const Ranked& d = runs[run].demands[i];
      Belu_Opt_Leg_Res_Demand* leg =
          tst_add_leg_demand(s.manager(), kNight, 1, d.mean, d.variance, d.rate, d.force_open);
      // The helper has no argument for the rank, so it is set on the returned record, which must
      // happen before the run sorts the demands.
      leg->rank = d.rank;
    }
    s.set_stats({stats(1, 0, 0, 200, 0, 0)});
    // The leg demands are sorted and cut by this call, so the printer of the leg demands below
    // shows the list as the run left it, not as it was added.
    belu_opt_leg(s.manager());
    const char* suffix = run == 0 ? "" : run == 1 ? "2" : "3";
    char label[48];
    std::snprintf(label, sizeof label, "test_customer_ranking_sort%s", suffix);
    // Three views of the same run: the order of the demands, the buckets built from that order,
    // and the summary that results from the buckets. The first one to fail points to the step that
    // went wrong.
    result &= s.compare(belu_opt_decmps_print_leg_demand, label, kRankingSort[run]);
    std::snprintf(label, sizeof label, "test_customer_ranking_bucket%s", suffix);
    result &=
        s.compare([](Belu_Opt_Manager* m) { return belu_opt_leg_print_buckets(&m->buckets[0][0]); },
                  label, kRankingBuckets[run]);
    std::snprintf(label, sizeof label, "test_customer_ranking%s", suffix);
    result &= s.compare(belu_opt_leg_print_overbooking, label, kRankingSummaries[run]);
    // Must come after the last compare, since the printers read the manager.
    s.delete_manager();
  }
  return result;
}

}  // namespace

// Returns 1 when all scenarios with a result match and 0 otherwise. Each of them gives 0 or 1, so
// &= joins them without skipping a call; the smoke run gives no result and just has to get
// through.
extern "C" int32_t tst_belu_opt_leg(void) {
  base_print("tst_belu_opt_leg:\n");
  adapter_set_data_path(".");
  int32_t result = 1;
  // Every scenario runs whatever the ones before it gave.
  smoke_run();
  result &= tst_leg_methods();
  result &= no_demand();
  result &= tst_leg_house_limit();
  result &= tst_leg_walk_onbooks();
  result &= tst_leg_upgrade_through_zero_vc();
  result &= tst_leg_house_adjust();
  result &= tst_leg_extreme_upgrade();
  result &= tst_leg_ref_unit();
  result &= tst_leg_ref_unit2();
  result &= tst_leg_ref_unit3();
  result &= ref_upgrade();
  result &= ref_upgrade2();
  result &= tst_leg_bid_price_at_zero_cap();
  result &= tst_leg_generic_upgrades();
  result &= tst_leg_caret_upgrades();
  result &= v_upgrades();
  result &= tst_leg_full_tree_upgrades();
  result &= tst_leg_customer_ranking();
  result &= ovbk_override();
  result &= tst_leg_negative_variance_bucketing();
  result &= tst_leg_pl_mod();
  result &= tst_leg_hob_w_neg_vc();
  result &= tst_leg_lrv0();
  return result;
}
