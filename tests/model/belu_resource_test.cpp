// Resources and products: the per-period setters with their warnings, the upgrade-cycle,
// revenue-percent and capacity checks, and the remaining capacity after the units sold.
#include "model/belu_resource.h"

#include <gtest/gtest.h>
#include <zr/zr.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/hash_map.h"
#include "model/belu_customer_segment.h"
#include "model/belu_instance.h"
#include "model/belu_product.h"
#include "model_support.h"

namespace {

using belu_test::Finding;
using belu_test::take_findings;

// Builds the expected warning text. Findings are compared as whole structs, so every word, space
// and full stop has to match the message the setter writes. The period argument is the service
// period number, such as 11, not the array index.
std::string msg70(int instance, int period, int resource) {
  return "OVERBOOKING_UPPER_BOUND is set to 0 for the following combination because "
         "COST_OF_WALK is not defined: OPTIMIZATION_INSTANCE_ID=" +
         std::to_string(instance) + ", SERVICE_PERIOD=" + std::to_string(period) +
         ", RESOURCE_ID=" + std::to_string(resource) + ".";
}

// Expected second journal line when an instance turns fatal. The checks below expect it straight
// after the line that gives the reason, and only with dq_mode 0.
std::string msg2(int instance) {
  return "The following optimization instance is set to a fatal error state: "
         "OPTIMIZATION_INSTANCE_ID=" +
         std::to_string(instance) + ". Processing will be stopped for this optimization instance.";
}

// Copies a per-period array into a vector so that one EXPECT_EQ compares and prints all periods.
// The array carries no length, so n must not exceed the number of periods in the horizon.
std::vector<int> ints(const int32_t* values, int n) {
  return std::vector<int>(values, values + n);
}

class Resource_Test : public belu_test::Model_Test {};

TEST_F(Resource_Test, CreatedWithEveryPeriodNotGiven) {
  // Instance 7 covers periods 10 to 12, both included, which gives arrays of three entries. A
  // period is stored at its distance from the first one: 10 at index 0, 12 at index 2.
  Belu_Instance* in = make_instance(7, 10, 12);
  Belu_Resource* r = belu_instance_add_resource(in, 3);
  EXPECT_EQ(hash_map_record_get(&in->res_map, 3), r);
  EXPECT_EQ(r->belu_instance, in);
  EXPECT_EQ(r->id, 3);
  // Capacities and overrides start at -1, which keeps "not given" apart from a real 0, while the
  // two upper bounds start at 0.
  EXPECT_EQ(ints(r->effective_capacity, 3), (std::vector<int>{-1, -1, -1}));
  EXPECT_EQ(ints(r->remaining_capacity, 3), (std::vector<int>{-1, -1, -1}));
  EXPECT_EQ(ints(r->ovbk_upper_bound, 3), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(ints(r->ovbk_override, 3), (std::vector<int>{-1, -1, -1}));
  EXPECT_EQ(ints(r->upgrade_upper_bound, 3), (std::vector<int>{0, 0, 0}));
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(r->cost_of_walk[p], -1.0);
    EXPECT_EQ(r->occupancy_target[p], 0.0);
  }
  EXPECT_EQ(r->lp_period_values, nullptr);
  EXPECT_EQ(r->upgrade_from.size, 0);
  EXPECT_EQ(r->upgrade_to.size, 0);

  // One call for period 11 fills index 1 of both the effective and the remaining capacity; the
  // neighbours keep -1.
  belu_resource_set_capacity(r, 11, 40);
  belu_resource_set_cost_of_walk(r, 12, 85.5);
  EXPECT_EQ(ints(r->effective_capacity, 3), (std::vector<int>{-1, 40, -1}));
  EXPECT_EQ(ints(r->remaining_capacity, 3), (std::vector<int>{-1, 40, -1}));
  EXPECT_EQ(r->cost_of_walk[2], 85.5);
  // A period outside the horizon is a caller's fault that ends the unit of work, not a write
  // past the array.
  EXPECT_FALSE(guarded([&] { belu_resource_set_capacity(r, 13, 1); }));
}

TEST_F(Resource_Test, OverbookingBoundsNeedACostOfWalk) {
  dq_mode = 1;
  Belu_Instance* in = make_instance(7, 10, 13);
  Belu_Resource* r = belu_instance_add_resource(in, 3);
  // Only period 10 gets a cost of walk, so in the call for all periods below just index 0 may take
  // the bound of 5.
  belu_resource_set_cost_of_walk(r, 10, 50.0);

  // Every period: the bound only where a cost of walk is given, one warning for each other.
  belu_resource_set_ovbk_upgrade_bounds(r, -1, 5, 2, 3);
  EXPECT_EQ(ints(r->ovbk_upper_bound, 4), (std::vector<int>{5, 0, 0, 0}));
  // The override and the upgrade bound do not depend on the cost of walk: all four periods take 2
  // and 3, including the three that were warned about.
  EXPECT_EQ(ints(r->ovbk_override, 4), (std::vector<int>{2, 2, 2, 2}));
  EXPECT_EQ(ints(r->upgrade_upper_bound, 4), (std::vector<int>{3, 3, 3, 3}));
  const char* table = "OVERBOOKING_UPGRADE_CONFIG";
  // Warnings come in period order, 11, 12, 13, with severity 2. Taking the findings also empties
  // the list, so each later call in this test is judged by its own findings alone.
  EXPECT_EQ(take_findings(), (std::vector<Finding>{{7, 2, 2, table, msg70(7, 11, 3)},
                                                   {7, 2, 2, table, msg70(7, 12, 3)},
                                                   {7, 2, 2, table, msg70(7, 13, 3)}}));

  // A bound of 0 without a cost of walk is no finding; the other two values are taken.
  belu_resource_set_ovbk_upgrade_bounds(r, 12, 0, 4, 1);
  // Period 12 is index 2: its override goes from 2 to 4 and its upgrade bound from 3 to 1, while
  // the other periods keep the values of the earlier call for all periods.
  EXPECT_EQ(ints(r->ovbk_override, 4), (std::vector<int>{2, 2, 4, 2}));
  EXPECT_EQ(ints(r->upgrade_upper_bound, 4), (std::vector<int>{3, 3, 1, 3}));
  EXPECT_TRUE(take_findings().empty());

  // Outside the horizon: message 69 and nothing changes.
  for (int period : {9, 14}) {
    belu_resource_set_ovbk_upgrade_bounds(r, period, 9, 9, 9);
    EXPECT_EQ(take_findings(),
              (std::vector<Finding>{
                  {7, 2, 2, table,
                   "Overbooking configuration is ignored for the following combination because "
                   "the service period is outside of optimization horizon: "
                   "OPTIMIZATION_INSTANCE_ID=7, SERVICE_PERIOD=" +
                       std::to_string(period) + "."}}));
  }
  EXPECT_EQ(ints(r->ovbk_upper_bound, 4), (std::vector<int>{5, 0, 0, 0}));
  EXPECT_EQ(ints(r->ovbk_override, 4), (std::vector<int>{2, 2, 4, 2}));
  // Warnings of severity 2 leave the status at 0, so the instance can still be processed.
  EXPECT_EQ(in->status, 0u);
}

TEST_F(Resource_Test, OccupancyTargetsForOneOrEveryPeriod) {
  dq_mode = 1;
  Belu_Instance* in = make_instance(7, 10, 12);
  Belu_Resource* r = belu_instance_add_resource(in, 3);
  // The order matters: -1 writes 80 to every period, and the call for 11 then replaces one entry,
  // giving 80, 95, 80. Period 20 is outside the horizon and must only produce a warning.
  belu_resource_set_occupancy_target(r, -1, 80.0);
  belu_resource_set_occupancy_target(r, 11, 95.0);
  belu_resource_set_occupancy_target(r, 20, 10.0);
  EXPECT_EQ(r->occupancy_target[0], 80.0);
  EXPECT_EQ(r->occupancy_target[1], 95.0);
  EXPECT_EQ(r->occupancy_target[2], 80.0);
  EXPECT_EQ(take_findings(),
            (std::vector<Finding>{{7, 2, 2, "OCCUPANCY_TARGET_CONFIG",
                                   "Occupancy target defined in OCCUPANCY_TARGET_CONFIG table for "
                                   "the following combination is ignored because the service "
                                   "period is outside of optimization horizon: "
                                   "OPTIMIZATION_INSTANCE_ID=7, SERVICE_PERIOD=20."}}));

  // The instance holds its own arrays beside those of its resources. Its overbooking bound reads
  // -1 where nothing was set, unlike the bound of a new resource, which is 0.
  belu_instance_set_occupancy_target(in, 12, 70.0);
  belu_instance_set_ovbk_upper_bound(in, 10, 6);
  EXPECT_EQ(in->occupancy_target[2], 70.0);
  EXPECT_EQ(ints(in->ovbk_upper_bound, 3), (std::vector<int>{6, -1, -1}));
}

TEST_F(Resource_Test, CapacityCheckNamesTheFirstMissingPeriodOfEachResource) {
  // Both ways of reporting are run: with dq_mode 1 the error becomes a finding and the instance
  // stays usable, with 0 it goes to the journal and the instance turns fatal.
  for (int dq : {1, 0}) {
    dq_mode = dq;
    // The journal outlives one pass of the loop, so without this the second pass would also see
    // the lines of the first.
    journal().clear();
    Belu_Instance* in = make_instance(7, 10, 13);
    Belu_Resource* full = belu_instance_add_resource(in, 1);
    Belu_Resource* gaps = belu_instance_add_resource(in, 2);
    for (int p = 10; p <= 13; ++p) {
      belu_resource_set_capacity(full, p, 20);
      // Resource 2 gets 10, 11 and 13 but not 12, so the check has to look past the first period
      // and find a gap inside the horizon. Resource 1 is complete and must not be reported.
      if (p != 12) belu_resource_set_capacity(gaps, p, 20);
    }
    belu_instance_check_capacity(in);
    const std::string text =
        "There is no effective capacity for the following combination: "
        "OPTIMIZATION_INSTANCE_ID=7, RESOURCE_ID=2, SERVICE_PERIOD=12.";
    if (dq) {
      EXPECT_EQ(take_findings(), (std::vector<Finding>{{7, 2, 1, "NA", text}}));
      EXPECT_EQ(in->status, 0u);
    } else {
      EXPECT_TRUE(take_findings().empty());
      // The reason comes first and the fatal notice second; the comparison of the vectors fixes
      // that order.
      EXPECT_EQ(journal_lines(ZR_JOURNAL_ERROR), (std::vector<std::string>{text, msg2(7)}));
      EXPECT_EQ(in->status, BELU_STATUS_FATAL);
    }
  }
}

// Upgrade paths as the loader adds them: (from, NULL, to) and (to, from, NULL).
void add_paths(Belu_Instance* in, const std::vector<std::pair<int, int>>& paths) {
  for (auto [from_id, to_id] : paths) {
    // Both resources must have been added to the instance before, since the pointers found here
    // are passed on as they are.
    auto* from = static_cast<Belu_Resource*>(hash_map_record_get(&in->res_map, from_id));
    auto* to = static_cast<Belu_Resource*>(hash_map_record_get(&in->res_map, to_id));
    // One path takes two calls: the first records the target in the source's upgrade_to, the
    // second records the source in the target's upgrade_from.
    belu_resource_add_upgrade_path(from, nullptr, to);
    belu_resource_add_upgrade_path(to, from, nullptr);
  }
}

TEST_F(Resource_Test, UpgradeCyclesAreFoundOnceWhateverTheRoot) {
  struct Case {
    // Printed when an expectation fails, to tell which case broke. The ids are listed in the order
    // in which the resources are added.
    const char* name;
    std::vector<int> ids;
    std::vector<std::pair<int, int>> paths;
    bool cycle;
  };
  // In the diamond, resource 4 is reached through both 2 and 3, and the doubled path reaches 2
  // twice. Neither is a cycle, so meeting a resource again is not enough; it has to lie on the
  // path being followed.
  const std::vector<Case> cases = {
      {"two-way", {1, 2}, {{1, 2}, {2, 1}}, true},
      {"two-way, other order", {2, 1}, {{2, 1}, {1, 2}}, true},
      {"self", {1}, {{1, 1}}, true},
      {"three-way", {1, 2, 3}, {{1, 2}, {2, 3}, {3, 1}}, true},
      {"chain", {1, 2, 3}, {{1, 2}, {2, 3}}, false},
      {"diamond", {1, 2, 3, 4}, {{1, 2}, {1, 3}, {2, 4}, {3, 4}}, false},
      {"same path twice", {1, 2}, {{1, 2}, {1, 2}}, false},
      {"none", {1, 2}, {}, false},
  };
  const std::string text = "PROCEDURE BELU detected a directed cycle in UPGRADE_PATH_CONFIG table.";
  for (const Case& c : cases) {
    for (int dq : {1, 0}) {
      dq_mode = dq;
      journal().clear();
      Belu_Instance* in = make_instance(7, 10, 12);
      for (int id : c.ids) belu_instance_add_resource(in, id);
      add_paths(in, c.paths);
      belu_instance_check_upgrade_cycles(in);
      // At most one finding per instance, however many resources the cycle runs through: the
      // three-way case expects one, not three.
      const std::vector<Finding> expected =
          c.cycle && dq ? std::vector<Finding>{{7, 2, 1, "UPGRADE_PATH_CONFIG", text}}
                        : std::vector<Finding>{};
      EXPECT_EQ(take_findings(), expected) << c.name;
      // The cycle text is expected in the journal in both modes. Only the fatal notice and the
      // fatal status are tied to dq_mode 0.
      const std::vector<std::string> errors = !c.cycle ? std::vector<std::string>{}
                                              : dq     ? std::vector<std::string>{text}
                                                       : std::vector<std::string>{text, msg2(7)};
      EXPECT_EQ(journal_lines(ZR_JOURNAL_ERROR), errors) << c.name;
      EXPECT_EQ(in->status, c.cycle && !dq ? BELU_STATUS_FATAL : 0u) << c.name;
    }
  }
}

TEST_F(Resource_Test, UpgradeListsKeepTheRowsInOrder) {
  Belu_Instance* in = make_instance(7, 10, 12);
  for (int id : {1, 2, 3}) belu_instance_add_resource(in, id);
  // The rows are deliberately not sorted by target: 1 to 3 comes before 1 to 2, so a list ordered
  // by id would fail the check below.
  add_paths(in, {{1, 3}, {1, 2}, {2, 3}});
  auto get = [&](int id) {
    return static_cast<Belu_Resource*>(hash_map_record_get(&in->res_map, id));
  };
  // The list stores resource pointers, so it is turned into ids to make the order readable in a
  // comparison.
  auto ids = [](const Array_List_Struct& list) {
    std::vector<int> out;
    for (int i = 0; i < list.size; ++i)
      out.push_back(static_cast<Belu_Resource**>(list.data)[i]->id);
    return out;
  };
  EXPECT_EQ(ids(get(1)->upgrade_to), (std::vector<int>{3, 2}));
  EXPECT_EQ(ids(get(3)->upgrade_from), (std::vector<int>{1, 2}));
  EXPECT_EQ(ids(get(2)->upgrade_from), (std::vector<int>{1}));
  EXPECT_EQ(ids(get(2)->upgrade_to), (std::vector<int>{3}));
  EXPECT_EQ(ids(get(1)->upgrade_from), (std::vector<int>{}));
}

// Forty resources, each upgradable into every higher one: 780 paths and 2^38 routes from the
// lowest to the highest, so a search that walks routes instead of resources never ends.
TEST_F(Resource_Test, FullLadderOfFortyResourcesIsCheckedAtOnce) {
  dq_mode = 1;
  Belu_Instance* in = make_instance(7, 10, 12);
  std::vector<std::pair<int, int>> paths;
  for (int i = 1; i <= 40; ++i) {
    belu_instance_add_resource(in, i);
    // Starting at i + 1 lets paths lead only to higher ids, so no cycle can arise. The count is 40
    // x 39 / 2 = 780.
    for (int j = i + 1; j <= 40; ++j) paths.push_back({i, j});
  }
  add_paths(in, paths);
  belu_instance_check_upgrade_cycles(in);
  EXPECT_TRUE(take_findings().empty());

  // One path back from the top closes a cycle: found once.
  add_paths(in, {{40, 1}});
  // Second check on the same instance. Whatever the first run noted about visited resources must
  // not hide the new path, and although 40 to 1 closes a great many cycles, one finding is
  // expected.
  belu_instance_check_upgrade_cycles(in);
  EXPECT_EQ(take_findings().size(), 1u);
}

TEST_F(Resource_Test, RevenuePercentsMustAddUpTo100) {
  struct Case {
    std::vector<double> percents;
    bool passes;
  };
  // The cases fix the edges of the tolerance: a sum of 99.999 passes but 99.99 does not, and 100.5
  // passes but 100.999 does not.
  const std::vector<Case> cases = {
      {{33.333, 33.333, 33.333}, true},  // 99.999 counts as 100
      {{100.0}, true},
      {{60.0, 40.5}, true},  // 100.5 is floored to 100
      {{50.0, 49.99}, false},
      {{100.0, 0.999}, false},  // 100.999 is floored to 101
      {{101.0}, false},
      {{}, false},  // a product without resources
  };
  for (int dq : {1, 0}) {
    dq_mode = dq;
    journal().clear();
    Belu_Instance* in = make_instance(7, 10, 12);
    std::vector<std::string> failing;
    for (size_t c = 0; c < cases.size(); ++c) {
      const int product_id = 100 + static_cast<int>(c);
      Belu_Product* product = belu_product_create(in, product_id);
      // The product is put into the instance's map here by the test, so that the check over the
      // whole instance can find it.
      hash_map_record_put(&in->prod_map, product_id, product);
      for (size_t k = 0; k < cases[c].percents.size(); ++k) {
        // Each case gets its own block of ten ids, 1 to 3 for the first and 11 for the second, so
        // no resource is shared between products. This holds for up to ten percents per case.
        Belu_Resource* r = belu_instance_add_resource(in, static_cast<int>(10 * c + k + 1));
        belu_product_add_resource(product, r, 1, cases[c].percents[k], cases[c].percents[k], 0);
      }
      if (!cases[c].passes) {
        failing.push_back(
            "An error is detected in PRODUCT_DEFINITION table. The revenue percent for all "
            "resources belonging to the following product does not add up to 100: "
            "OPTIMIZATION_INSTANCE_ID=7, PRODUCT_ID=" +
            std::to_string(product_id) + ".");
      }
    }
    belu_instance_check_revenue_pct(in);
    // Findings follow the map's order; compare as sets.
    std::vector<std::string> got;
    if (dq) {
      for (const Finding& f : take_findings()) {
        EXPECT_EQ(f.table, "PRODUCT_DEFINITION");
        EXPECT_EQ(f.severity, 1);
        got.push_back(f.message);
      }
    } else {
      for (const std::string& line : journal_lines(ZR_JOURNAL_ERROR)) {
        if (line != msg2(7)) got.push_back(line);
      }
      // Every failing product writes two lines, its own text and the fatal notice. Four cases
      // fail, so eight lines are expected; the loop above drops the notices before comparing.
      EXPECT_EQ(journal_lines(ZR_JOURNAL_ERROR).size(), 2 * failing.size());
    }
    std::sort(got.begin(), got.end());
    std::sort(failing.begin(), failing.end());
    EXPECT_EQ(got, failing) << "dq " << dq;
    EXPECT_EQ(in->status, dq ? 0u : BELU_STATUS_FATAL);
  }
}

// ---- products -----------------------------------------------------------------------------------

class Product_Test : public belu_test::Model_Test {
 protected:
  // Creates a product and registers it under its id, so that functions working on the whole
  // instance reach it.
  Belu_Product* product(Belu_Instance* in, int id) {
    Belu_Product* p = belu_product_create(in, id);
    hash_map_record_put(&in->prod_map, id, p);
    return p;
  }
  // The map is keyed by the address of the resource, not by its id, so the lookup needs the very
  // pointer that was added. It gives nullptr for a resource the product does not have.
  static Prod_Res_Attr* attribute(Belu_Product* p, Belu_Resource* r) {
    return static_cast<Prod_Res_Attr*>(
        hash_map_record_get(&p->resources, reinterpret_cast<Hash_Map_Key>(r)));
  }
};

TEST_F(Product_Test, CreatedWithNothingSoldAndNoResources) {
  Belu_Instance* in = make_instance(7, 10, 13);
  Belu_Product* p = product(in, 5);
  EXPECT_EQ(p->id, 5);
  EXPECT_EQ(p->belu_instance, in);
  // The units per night and the resource map come with the first stay and resource.
  EXPECT_EQ(p->sold, nullptr);
  // Asking for the nights is what creates the zeroed array, one entry for each period from 10 to
  // 13, so the check for nullptr has to come before this call.
  EXPECT_EQ(ints(belu_product_sold_nights(p), 4), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(p->resources.count, 0);
  EXPECT_EQ(p->resources.buckets, nullptr);
  Belu_Customer_Segment* cs = belu_customer_segment_create(in, 9);
  EXPECT_EQ(cs->id, 9);
  EXPECT_EQ(cs->index, 0);
  EXPECT_EQ(cs->belu_instance, in);
}

TEST_F(Product_Test, RemainingCapacityLosesTheUnitsSold) {
  Belu_Instance* in = make_instance(7, 10, 12);
  Belu_Resource* a = belu_instance_add_resource(in, 1);
  Belu_Resource* b = belu_instance_add_resource(in, 2);
  Belu_Resource* untouched = belu_instance_add_resource(in, 3);
  for (int p = 10; p <= 12; ++p) {
    belu_resource_set_capacity(a, p, 10);
    belu_resource_set_capacity(b, p, 4);
    belu_resource_set_capacity(untouched, p, 7);
  }
  Belu_Product* single = product(in, 1);  // quantity 2 of a
  Belu_Product* pair = product(in, 2);    // one of a and one of b
  Belu_Product* unsold = product(in, 3);  // nothing sold
  belu_product_add_resource(single, a, 5, 100.0, 100.0, 0);
  belu_product_add_resource(single, a, 2, 100.0, 100.0, 0);  // the later row replaces
  belu_product_add_resource(pair, a, 1, 60.0, 60.0, 0);
  belu_product_add_resource(pair, b, 1, 40.0, 40.0, 0);
  belu_product_add_resource(unsold, untouched, 1, 100.0, 100.0, 0);
  // Adding a twice leaves one entry with quantity 2. The quantities are not summed to 7, which
  // would take 21 units instead of 6 on the first night.
  EXPECT_EQ(single->resources.count, 1);
  EXPECT_EQ(attribute(single, a)->quantity, 2);
  EXPECT_EQ(attribute(pair, b)->revenue_pct, 40.0);
  EXPECT_EQ(attribute(pair, b)->revenue_pct_base, 40.0);
  // The returned array is written in place and indexed by night, so index 0 is period 10.
  belu_product_sold_nights(single)[0] = 3;  // 2 x 3 = 6 of a
  belu_product_sold_nights(pair)[0] = 1;
  belu_product_sold_nights(pair)[2] = 5;  // b oversold: 4 - 5
  Multi_Instance group = group_of({in});
  // Runs before the reduction, on a group holding just this instance. The ASSERT ends the test
  // here if the call is cut short, since the figures below would then mean nothing.
  ASSERT_TRUE(guarded([&] { belu_instance_initialize_prod_cs(&group, nullptr); }));
  belu_product_reduce_remaining_capacity(in);
  // Night 0 loses 3 x 2 = 6 units to one product and 1 to the other, leaving 3. Night 1 has no
  // sales, and night 2 loses 5, so products sharing a resource add up.
  EXPECT_EQ(ints(a->remaining_capacity, 3), (std::vector<int>{10 - 6 - 1, 10, 10 - 5}));
  // Overselling is carried as a negative number, 4 - 5 = -1, and not cut off at 0.
  EXPECT_EQ(ints(b->remaining_capacity, 3), (std::vector<int>{4 - 1, 4, 4 - 5}));
  EXPECT_EQ(ints(untouched->remaining_capacity, 3), (std::vector<int>{7, 7, 7}));
  // The reduction changes the remaining capacity only; the effective capacity keeps the value that
  // was set.
  EXPECT_EQ(ints(a->effective_capacity, 3), (std::vector<int>{10, 10, 10}));
}

TEST_F(Product_Test, TimeBasedProgrammeAllowsOneResourcePerProduct) {
  const std::string dq_text =
      "In time based dp optimization a product 5 is associated with more than one resource";
  // The journal wording differs from the finding's, and it is compared exactly, including the
  // double space and the newline at the end.
  const std::string log_text =
      "In time based dp optimization a product 5  instance_id 7is associated with more than one "
      "resource \n";
  for (int dq : {1, 0}) {
    dq_mode = dq;
    journal().clear();
    Belu_Instance* in = make_instance(7, 10, 12, 1, 3);
    Belu_Resource* a = belu_instance_add_resource(in, 1);
    Belu_Resource* b = belu_instance_add_resource(in, 2);
    Belu_Product* p = product(in, 5);
    belu_product_add_resource(p, a, 1, 100.0, 100.0, 1);
    belu_product_add_resource(p, a, 1, 100.0, 100.0, 1);  // the same resource again: no finding
    EXPECT_TRUE(take_findings().empty());
    EXPECT_EQ(in->status, 0u);
    // A second, different resource is refused: the count stays at 1, the first resource remains
    // and b gets no entry. The products in the capacity test, added with 0 as the last argument,
    // may hold two.
    belu_product_add_resource(p, b, 1, 100.0, 100.0, 1);
    EXPECT_EQ(p->resources.count, 1);
    EXPECT_EQ(attribute(p, b), nullptr);
    if (dq) {
      EXPECT_EQ(take_findings(), (std::vector<Finding>{{7, 2, 1, "product_definition", dq_text}}));
      // The journal gets the text in this mode too, but without the fatal notice, and the status
      // stays 0.
      EXPECT_EQ(journal_lines(ZR_JOURNAL_ERROR), (std::vector<std::string>{log_text}));
      EXPECT_EQ(in->status, 0u);
    } else {
      EXPECT_TRUE(take_findings().empty());
      EXPECT_EQ(journal_lines(ZR_JOURNAL_ERROR), (std::vector<std::string>{log_text, msg2(7)}));
      EXPECT_EQ(in->status, BELU_STATUS_FATAL);
    }
  }
}

}  // namespace
