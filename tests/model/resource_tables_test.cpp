// The row callbacks of the resource and product tables, one table read at a time for loaded
// instances: each finding with its text, severity and effect, in and out of data-quality
// mode, and what the rows change.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/hash_map.h"
#include "model/belu_instance.h"
#include "model/belu_product.h"
#include "model/belu_res_cs.h"
#include "model/belu_resource.h"
#include "model/input_tables.h"
#include "model/load_fixture.h"

namespace {

using belu_test::Finding;
using belu_test::take_findings;

// Each case feeds a few rows of one table to its reader and then checks the findings, the
// instance's status and the model fields those rows should have touched or left alone. A complete
// set of valid tables is written and loaded once, and the cases then run one after another against
// that loaded group, each replacing one table file. Because the group is shared and a fatal status
// stays, every case has an instance of its own, and this count must match the number of cases. The
// whole sequence runs once outside data-quality mode, where findings go to the journal, and once
// inside it, where they are collected.
constexpr int32_t kInstances = 17;

class Resource_Tables : public belu_test::Load_Test {
 protected:
  // A library at path for the given instances: each with its own forecast instance 100 + id
  // (products 101 and 102 for segment 1), product 101 on resource 1 and 102 on resource 2,
  // capacities for the horizon 1 to 7.
  void library(const std::string& path, const std::vector<int32_t>& ids) {
    std::string map, parameters, attributes, products, capacities;
    for (int32_t id : ids) {
      const std::string i = std::to_string(id);
      const std::string f = std::to_string(100 + id);
      map += i + "," + f + ",-1\n";
      // Parameters and attributes are keyed by the forecast instance, products and capacities by
      // the optimization instance. For instance 5 the attributes stand under 105 and the products
      // under 5.
      parameters += f + ",1,SERVICE_LENGTH,1\n";
      attributes += f + ",101,1,1\n" + f + ",102,1,1\n";
      products += i + ",101,1,1,100\n" + i + ",102,2,1,100\n";
      for (int p = 1; p <= 7; ++p) {
        capacities +=
            i + ",1," + std::to_string(p) + ",10\n" + i + ",2," + std::to_string(p) + ",20\n";
      }
    }
    // Each table is written once, after the loop, because a single file holds the rows of all
    // instances of the path.
    table(path, "instance_map", belu_test::kInstanceMapHeader, map);
    table(path, "instance_parameter", belu_test::kParameterHeader, parameters);
    table(path, "service_length_config", belu_test::kServiceLengthHeader, "1,1\n");
    table(path, "customer_segment_product_attr", belu_test::kAttrHeader, attributes);
    table(path, "product_definition", belu_test::kProductHeader, products);
    table(path, "resource_capacity", belu_test::kCapacityHeader, capacities);
  }

  // Gives null when the instance has no such resource, which the first case uses to prove that a
  // rejected row created nothing. The id itself is the map key.
  Belu_Resource* resource(int32_t id, int32_t resource_id) {
    return static_cast<Belu_Resource*>(
        hash_map_record_get(&instance(id)->res_map, static_cast<Hash_Map_Key>(resource_id)));
  }

  Belu_Product* product(int32_t id, int32_t product_id) {
    return static_cast<Belu_Product*>(
        hash_map_record_get(&instance(id)->prod_map, static_cast<Hash_Map_Key>(product_id)));
  }

  // Writes a table and reads it through the catalogue's descriptor for the group.
  bool read_rows(Multi_Instance* group, const Input_Adapter_Params& descriptor, const char* header,
                 const std::string& rows) {
    // The new rows replace the table written by `library`, which is why a case's first row is
    // reported as Row 1 and loaded values change just where a case names them.
    table(path_, descriptor.table_name, header, rows);
    // The catalogue's descriptor is constant and shared by several cases, so the group is attached
    // to a copy. The callbacks reach the instances through this context.
    Input_Adapter_Params p = descriptor;
    p.context = group;
    return guarded([&] {
      Input_Adapter* a = input_adapter_create(&p);
      input_adapter_read(a);
      input_adapter_destroy(a);
    });
  }

  // Has to be set, and the path opened, before the first `read_rows` call; it must be the path the
  // group was loaded from.
  std::string path_;
};

// The id names the instance whose status is checked. The findings may name another one as well:
// two cases start with a row for instance 99, which is not loaded.
struct Case {
  int32_t id;
  const Input_Adapter_Params* descriptor;
  const char* header;
  std::string rows;
  std::vector<Finding> findings;
  uint64_t status;  // outside data-quality mode
  std::function<void()> effect = {};
};

// The journal line that follows the finding itself when an instance is stopped, so it is appended
// last to the expected errors.
std::string fatal_line(int32_t id) {
  return "The following optimization instance is set to a fatal error state: "
         "OPTIMIZATION_INSTANCE_ID=" +
         std::to_string(id) + ". Processing will be stopped for this optimization instance.";
}

class Resource_Table_Rows : public Resource_Tables,
                            public ::testing::WithParamInterface<int32_t> {};

// In data-quality mode (parameter 1) the findings are collected and no status changes.
TEST_P(Resource_Table_Rows, FindingsAndEffectsOfEveryTable) {
  const int32_t dq = GetParam();
  path_ = data_path("lib");
  const std::string other = data_path("other");
  std::vector<int32_t> ids;
  std::vector<std::pair<int32_t, std::string>> entries;
  for (int32_t id = 1; id <= kInstances; ++id) {
    ids.push_back(id);
    entries.push_back({id, path_});
  }
  // A second group of the same data path after another path's group.
  ids.push_back(19);
  entries.push_back({18, other});
  entries.push_back({19, path_});
  library(path_, ids);
  library(other, {18});
  start_run(entries);
  dq_mode = dq;
  cmd_.dqmode = dq;
  ASSERT_TRUE(preload()) << journal().text();
  std::vector<Multi_Instance*> groups = begin_chunk();
  // The entries run path, other path, path again, and each change of path starts a new group: 1 to
  // 17, then 18, then 19.
  ASSERT_EQ(groups.size(), 3u);
  ASSERT_TRUE(run_graph(groups, resource_graph(1))) << journal().text();
  // The order of the groups is not relied on; the one wanted is recognised by its 17 instances.
  Multi_Instance* group = groups[0]->instances.size == kInstances ? groups[0] : groups[2];
  ASSERT_EQ(group->instances.size, kInstances);
  // The combinations of segments with products and resources must exist before the rank rows are
  // read, since those rows set a rank on an existing combination.
  ASSERT_TRUE(guarded([&] {
    belu_instance_initialize_prod_cs(group, &cmd_);
    belu_instance_initialize_res_cs(group, &cmd_);
  }));
  ASSERT_TRUE(open_path(path_));
  // Starting from a status of 0 everywhere means that any status seen later comes from a case's
  // own rows.
  for (int32_t id : ids) ASSERT_EQ(instance(id)->status, 0u) << id;
  take_findings();

  // An error finding shows in its instance's status; one that stops the instance adds the
  // fatal state.
  const uint64_t fatal = BELU_STATUS_FATAL | BELU_STATUS_ERROR;
  const std::vector<Case> cases = {
      {1,
       &input_params_product_definition,
       belu_test::kProductHeader,
       "1,999,7,1,100\n",
       {{1, 2, 1, "PRODUCT_DEFINITION",
         "The following combination in PRODUCT_DEFINITION table is invalid: "
         "OPTIMIZATION_INSTANCE_ID=1, PRODUCT_ID=999."}},
       fatal,
       [&] { EXPECT_EQ(resource(1, 7), nullptr); }},
      {2,
       &input_params_product_definition,
       belu_test::kProductHeader,
       "2,101,5,2,40\n",
       {},
       0,
       [&] {
         // A resource named only here is created; the product now uses two.
         Belu_Resource* r5 = resource(2, 5);
         ASSERT_NE(r5, nullptr);
         EXPECT_EQ(r5->id, 5);
         // Created from a product row, the resource has no capacity row behind it, so its capacity
         // stays at -1.
         EXPECT_EQ(r5->effective_capacity[0], -1);
         // The product's resource map is keyed by the resource's address, not by its id.
         auto* attr = static_cast<Prod_Res_Attr*>(
             hash_map_record_get(&product(2, 101)->resources, reinterpret_cast<Hash_Map_Key>(r5)));
         ASSERT_NE(attr, nullptr);
         EXPECT_EQ(attr->quantity, 2);
         EXPECT_EQ(attr->revenue_pct, 40.0);
         EXPECT_EQ(attr->revenue_pct_base, 40.0);
         // The row adds to what was loaded: resource 1 from the library is still there beside the
         // new 5.
         EXPECT_EQ(product(2, 101)->resources.count, 2);
       }},
      {3,
       &input_params_product_definition,
       belu_test::kProductHeader,
       "3,101,1,2.5,100\n",
       {{3, -1, 1, "PRODUCT_DEFINITION",
         "Unexpected fractional value in Table PRODUCT_DEFINITION, Row 1: QUANTITY = 2.5."}},
       fatal},
      {4,
       &input_params_product_definition,
       belu_test::kProductHeader,
       "4,101,1,1,\n",
       {{4, -1, 1, "PRODUCT_DEFINITION",
         "Unexpected missing value for REVENUE_PCT in Table PRODUCT_DEFINITION, Row 1."}},
       fatal},
      {5,
       &input_params_resource_capacity,
       belu_test::kCapacityHeader,
       "5,9,1,10\n",
       {{5, 2, 1, "RESOURCE_CAPACITY",
         "The following combination in RESOURCE_CAPACITY table is invalid: "
         "OPTIMIZATION_INSTANCE_ID=5, RESOURCE_ID=9."}},
       fatal},
      {6,
       &input_params_resource_capacity,
       belu_test::kCapacityHeader,
       "6,1,8,99\n6,1,7,12\n",
       {},
       0,
       [&] {
         // The period after the horizon is ignored without a word.
         Belu_Resource* r1 = resource(6, 1);
         // The horizon starts at period 1, so period 7 is index 6. Index 5 must still hold the 10
         // from the library, which shows that the row for period 8 did not spill onto a neighbour.
         EXPECT_EQ(r1->effective_capacity[6], 12);
         EXPECT_EQ(r1->remaining_capacity[6], 12);
         EXPECT_EQ(r1->effective_capacity[5], 10);
       }},
      {7,
       &input_params_cost_of_walk_config,
       belu_test::kCostOfWalkHeader,
       "7,9,1,10\n",
       {{7, 2, 1, "COST_OF_WALK_CONFIG",
         "The following combination in COST_OF_WALK_CONFIG table has invalid RESOURCE_ID: "
         "OPTIMIZATION_INSTANCE_ID=7, RESOURCE_ID=9."}},
       fatal},
      {8,
       &input_params_cost_of_walk_config,
       belu_test::kCostOfWalkHeader,
       "99,1,1,10\n8,1,2,55.5\n8,1,9,1\n",
       {{99, 2, 1, "COST_OF_WALK_CONFIG",
         "Invalid OPTIMIZATION_INSTANCE_ID in COST_OF_WALK_CONFIG table: "
         "OPTIMIZATION_INSTANCE_ID=99."}},
       0,
       [&] {
         // The unknown instance in the first row does not end the read: the next row still sets
         // period 2 at index 1. The row for period 9 lies outside the horizon and leaves no trace,
         // and the other periods keep -1.
         const double* cost = resource(8, 1)->cost_of_walk;
         EXPECT_EQ(std::vector<double>(cost, cost + 7),
                   (std::vector<double>{-1, 55.5, -1, -1, -1, -1, -1}));
       }},
      {9,
       &input_params_cost_of_walk_config,
       belu_test::kCostOfWalkHeader,
       "9,1,1,-5\n",
       {{9, 2, 1, "COST_OF_WALK_CONFIG",
         "The following value in Table COST_OF_WALK_CONFIG, Row 1, is invalid: "
         "COST_OF_WALK = -5."}},
       fatal},
      {10,
       &input_params_overbooking_upgrade_config,
       belu_test::kOverbookingHeader,
       "10,-1,5,10,3,-1\n10,-1,-1,7,-1,-1\n10,-1,6,8,-1,-1\n",
       {{10, 2, 2, "overbooking_upgrade_config",
         "PROCEDURE BELU ignored the following overbooking override and upgrade upper bound: "
         "OPTIMIZATION_INSTANCE_ID=10, SERVICE_PERIOD=5, RESOURCE_ID=-1, "
         "OVERBOOKING_OVERRIDE=3, UPGRADE_UPPER_BOUND=-1."}},
       BELU_STATUS_WARNING,
       [&] {
         // Only periods inside the horizon set the house bound; -1 is no period here.
         const int32_t* bound = instance(10)->ovbk_upper_bound;
         EXPECT_EQ(std::vector<int32_t>(bound, bound + 7),
                   (std::vector<int32_t>{-1, -1, -1, -1, 10, 8, -1}));
       }},
      {11,
       &input_params_overbooking_upgrade_config,
       belu_test::kOverbookingHeader,
       "11,9,1,1,-1,-1\n",
       {{11, 2, 1, "OVERBOOKING_UPGRADE_CONFIG",
         "The following combination in OVERBOOKING_UPGRADE_CONFIG table is invalid: "
         "OPTIMIZATION_INSTANCE_ID=11, RESOURCE_ID=9."}},
       fatal},
      {12,
       &input_params_upgrade_path_config,
       belu_test::kUpgradePathHeader,
       "12,1,9\n",
       {{12, 2, 1, "UPGRADE_PATH_CONFIG",
         "The following combination in UPGRADE_PATH_CONFIG table is invalid: "
         "OPTIMIZATION_INSTANCE_ID=12, TO_RESOURCE_ID=9."}},
       fatal,
       [&] {
         // Resource 1 exists but its target does not, so the link must be missing in both
         // directions and not just on the unknown side.
         EXPECT_EQ(resource(12, 1)->upgrade_to.size, 0);
         EXPECT_EQ(resource(12, 1)->upgrade_from.size, 0);
       }},
      {13,
       &input_params_upgrade_path_config,
       belu_test::kUpgradePathHeader,
       "13,9,1\n",
       {{13, 2, 1, "UPGRADE_PATH_CONFIG",
         "The following combination in UPGRADE_PATH_CONFIG table is invalid: "
         "OPTIMIZATION_INSTANCE_ID=13, FROM_RESOURCE_ID=9."}},
       fatal},
      {14,
       &input_params_occupancy_target_config,
       belu_test::kOccupancyHeader,
       "99,-1,-1,50\n14,9,1,50\n",
       {{99, 2, 1, "OCCUPANCY_TARGET_CONFIG",
         "Invalid OPTIMIZATION_INSTANCE_ID in OCCUPANCY_TARGET_CONFIG table: "
         "OPTIMIZATION_INSTANCE_ID=99."},
        {14, 2, 1, "OCCUPANCY_TARGET_CONFIG",
         "The following combination in OCCUPANCY_TARGET_CONFIG table is invalid: "
         "OPTIMIZATION_INSTANCE_ID=14, RESOURCE_ID=9."}},
       fatal},
      {15,
       &input_params_occupancy_target_config,
       belu_test::kOccupancyHeader,
       "15,-1,-1,80\n15,1,9,50\n15,-1,9,50\n15,-1,2,75.5\n15,2,-1,60\n",
       {{15, 2, 2, "OCCUPANCY_TARGET_CONFIG",
         "Occupancy target defined in OCCUPANCY_TARGET_CONFIG table for the following "
         "combination is ignored because the service period is outside of optimization "
         "horizon: OPTIMIZATION_INSTANCE_ID=15, SERVICE_PERIOD=9."}},
       BELU_STATUS_WARNING,
       [&] {
         Belu_Instance* in = instance(15);
         // A resource or period of -1 means all of them. The value for the whole house and horizon
         // is kept in a field of its own and not copied into the periods, so the array shows 75.5
         // for period 2 and 0 elsewhere.
         EXPECT_EQ(in->occupancy_target_all, 80.0);
         EXPECT_EQ(std::vector<double>(in->occupancy_target, in->occupancy_target + 7),
                   (std::vector<double>{0, 75.5, 0, 0, 0, 0, 0}));
         const double* r2 = resource(15, 2)->occupancy_target;
         // A target for a resource without a period fills each of its seven periods, while
         // resource 1, whose one row lies outside the horizon, stays at 0.
         EXPECT_EQ(std::vector<double>(r2, r2 + 7), std::vector<double>(7, 60.0));
         const double* r1 = resource(15, 1)->occupancy_target;
         EXPECT_EQ(std::vector<double>(r1, r1 + 7), std::vector<double>(7, 0.0));
       }},
      {16,
       &input_params_customer_segment_rank_config,
       belu_test::kRankHeader,
       "16,1,1,3\n16,1,1,4\n16,1,2,2\n",
       {{16, 2, 1, "CUSTOMER_SEGMENT_RANK_CONFIG",
         "The following combination has duplicate records in CUSTOMER_SEGMENT_RANK_CONFIG "
         "table: OPTIMIZATION_INSTANCE_ID=16, CUSTOMER_SEGMENT_ID=1, RESOURCE_ID=1."}},
       BELU_STATUS_ERROR,
       [&] {
         // The arguments are resource, then segment, the reverse of the order in the rows. The
         // first of two duplicate records wins, so the rank stays 3 and not 4, and the row after
         // the duplicate is still loaded.
         EXPECT_EQ(belu_instance_get_res_cs_by_id(1, 1, instance(16))->rank, 3);
         EXPECT_EQ(belu_instance_get_res_cs_by_id(2, 1, instance(16))->rank, 2);
       }},
      {17,
       &input_params_customer_segment_rank_config,
       belu_test::kRankHeader,
       "17,2,1,1\n",
       {{17, 2, 1, "CUSTOMER_SEGMENT_RANK_CONFIG",
         "The following combination in CUSTOMER_SEGMENT_RANK_CONFIG table is invalid: "
         "OPTIMIZATION_INSTANCE_ID=17, CUSTOMER_SEGMENT_ID=2, RESOURCE_ID=1."}},
       fatal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.descriptor->table_name) + " instance " + std::to_string(c.id));
    // The journal is emptied for each case, as the comparisons below expect exactly the lines of
    // this one.
    journal().clear();
    ASSERT_TRUE(read_rows(group, *c.descriptor, c.header, c.rows)) << journal().text();
    // Run in both modes: what the rows change in the model does not depend on how findings are
    // reported.
    if (c.effect) c.effect();
    if (dq) {
      EXPECT_EQ(take_findings(), c.findings);
      EXPECT_EQ(instance(c.id)->status, 0u);
      continue;
    }
    std::vector<std::string> errors, warnings;
    // The journal expectations are derived from the same findings that data-quality mode compares
    // directly: severity 1 becomes an error line, the rest warnings.
    for (const Finding& f : c.findings) {
      (f.severity == 1 ? errors : warnings).push_back(f.message);
    }
    if ((c.status & BELU_STATUS_FATAL) != 0) errors.push_back(fatal_line(c.id));
    // Tested for equality because the fatal status carries the error bit too. Just the case with
    // duplicate ranks ends in this state, which is why the text can name instance 16 outright.
    if (c.status == BELU_STATUS_ERROR) {
      errors.push_back(
          "The following optimization instance is set to a non-fatal error state: "
          "OPTIMIZATION_INSTANCE_ID=16. Processing will continue.");
    }
    EXPECT_EQ(journal_lines(ZR_JOURNAL_ERROR), errors);
    EXPECT_EQ(journal_lines(ZR_JOURNAL_WARNING), warnings);
    EXPECT_EQ(instance(c.id)->status, c.status);
  }
  // No finding reached any other instance.
  for (int32_t id : {18, 19}) EXPECT_EQ(instance(id)->status, 0u);

  // Rows of the same data path's other group are not this group's to load.
  journal().clear();
  // Resource 9 does not exist, and for an instance of the group that is an error, as with instance
  // 5. Silence here shows that the rows are dropped before the resource is looked up, and the
  // capacity stays at 10 instead of becoming 77.
  ASSERT_TRUE(read_rows(group, input_params_resource_capacity, belu_test::kCapacityHeader,
                        "19,1,1,77\n19,9,1,1\n"));
  EXPECT_EQ(resource(19, 1)->effective_capacity[0], 10);
  EXPECT_TRUE(journal_lines(ZR_JOURNAL_ERROR).empty());
  EXPECT_TRUE(take_findings().empty());
}

// The parameter is used directly as the data-quality mode: 0 checks the journal and the status, 1
// the collected findings.
INSTANTIATE_TEST_SUITE_P(Modes, Resource_Table_Rows, ::testing::Values(0, 1));

}  // namespace
