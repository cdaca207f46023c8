// The product and resource load tasks over a data library: every field they load, the checks
// between the reads and their effect on the later reads, the reduced task of workflow 3, and
// two groups of one data path loading at the same time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/hash_map.h"
#include "model/belu_instance.h"
#include "model/belu_product.h"
#include "model/belu_resource.h"
#include "model/load_fixture.h"

namespace {

using belu_test::dq_rows;
using belu_test::Table_Row;

// Fixture of these tests. It reads the loaded C structures back into vectors, which gtest compares
// and prints as a whole, and it builds the rows of the input tables. The readers take an instance
// id, so they are usable only once a run has been started and its chunk loaded.
class Product_Resource_Loading : public belu_test::Load_Test {
 protected:
  // The map stores untyped records, so the result is cast. Callers that dereference it at once
  // rely on the resource having been loaded; LibraryLoadsFieldByField asserts that first.
  Belu_Resource* resource(int32_t id, int32_t resource_id) {
    return static_cast<Belu_Resource*>(
        hash_map_record_get(&instance(id)->res_map, static_cast<Hash_Map_Key>(resource_id)));
  }

  // The product's resources as (resource id, quantity, revenue_pct, revenue_pct_base), by id.
  std::vector<std::vector<double>> product_resources(int32_t id, int32_t product_id) {
    auto* product = static_cast<Belu_Product*>(
        hash_map_record_get(&instance(id)->prod_map, static_cast<Hash_Map_Key>(product_id)));
    std::vector<std::vector<double>> out;
    // An unknown product gives an empty list, so a product that was not loaded shows as a failed
    // comparison and not as a crash.
    if (product == nullptr) return out;
    Hash_Map& map = product->resources;
    // The loop has no increment because next() advances the iterator it is given.
    for (Hash_Map_Iterator it = hash_map_iterator(map.buckets, map.bucket_count); it.has_next;) {
      Hash_Map_Entry* e = it.next(&it);
      // The key of this map is the address of the resource itself, not its id, and the value holds
      // the attributes of the pair.
      const auto* r = reinterpret_cast<const Belu_Resource*>(e->key);
      const auto* attr = static_cast<const Prod_Res_Attr*>(e->value);
      out.push_back({static_cast<double>(r->id), static_cast<double>(attr->quantity),
                     attr->revenue_pct, attr->revenue_pct_base});
    }
    // The map is walked bucket by bucket and its keys are addresses, so the order can change
    // between runs. Vectors compare element by element, which makes this an ordering by resource
    // id.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Copies the first n elements of a per-period array. The array carries no length of its own, so
  // n must not exceed what was allocated; callers pass the service length or a number equal to it.
  template <typename T>
  static std::vector<T> values(const T* array, int32_t n) {
    return std::vector<T>(array, array + n);
  }

  // Keeps the order of the list, so comparisons with the result also check the order in which
  // upgrade paths were added.
  static std::vector<int32_t> ids(const Array_List_Struct& list) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < list.size; ++i) {
      out.push_back(static_cast<Belu_Resource**>(list.data)[i]->id);
    }
    return out;
  }

  // Rows "instance,resource,period,value" for the periods first to last.
  static std::string per_period(int32_t id, int32_t resource_id, int32_t first, int32_t last,
                                const std::string& value) {
    std::string rows;
    // Both ends are included: per_period(1, 3, 1, 3, "5") gives "1,3,1,5", "1,3,2,5" and
    // "1,3,3,5". The value is text, so "150.5" reaches the table unchanged.
    for (int32_t p = first; p <= last; ++p) {
      rows += std::to_string(id) + "," + std::to_string(resource_id) + "," + std::to_string(p) +
              "," + value + "\n";
    }
    return rows;
  }

  // instance_map, forecast-instance parameters, service lengths and attributes.
  void forecast_tables(const std::string& path, const std::string& map,
                       const std::string& parameters, const std::string& attributes) {
    // The second column of the map links an optimization instance to its forecast instance.
    // Parameter rows with 1 in their second column use the forecast id (10, 20), rows with 2 use
    // the optimization instance id, or -1 for all instances.
    table(path, "instance_map", belu_test::kInstanceMapHeader, map);
    table(path, "instance_parameter", belu_test::kParameterHeader, parameters);
    table(path, "service_length_config", belu_test::kServiceLengthHeader, "1,1\n");
    table(path, "customer_segment_product_attr", belu_test::kAttrHeader, attributes);
  }
};

TEST_F(Product_Resource_Loading, LibraryLoadsFieldByField) {
  const std::string path = data_path("hotel");
  // Instance 2 ends at period 5 and instance 1 has no end of its own, which gives them 5 and 7
  // nights. Different lengths show that each array is sized by its own instance.
  forecast_tables(path, "1,10,-1\n2,20,-1\n",
                  "10,1,SERVICE_LENGTH,1\n20,1,SERVICE_LENGTH,1\n2,2,opt_end_period,5\n",
                  "10,101,1,1\n10,102,1,0\n10,201,2,1\n20,101,1,1\n");
  // Product 102 uses two resources, with quantities 1 and 2 and revenue shares of 60 and 40. The
  // other products put their full 100 percent on one resource.
  table(path, "product_definition", belu_test::kProductHeader,
        "1,101,1,1,100\n1,102,1,1,60\n1,102,2,2,40\n1,201,3,1,100\n2,101,1,1,100\n");
  // Resource 1 has a row for period 8 of instance 1 and one for period 6 of instance 2, both past
  // the last night. They must be dropped without a finding. Period 4 of resource 3 has 6 where its
  // other nights have 5, so a value stored at a wrong index would show.
  table(path, "resource_capacity", belu_test::kCapacityHeader,
        per_period(1, 1, 1, 8, "100") + per_period(1, 2, 1, 7, "20") + per_period(1, 3, 1, 3, "5") +
            "1,3,4,6\n" + per_period(1, 3, 5, 7, "5") + per_period(2, 1, 1, 6, "50"));
  // Resource 2 has a cost in period 3 only, and the one row of resource 3 is for period 9, past
  // the 7 nights. Nights without a usable row keep -1, which means not defined.
  table(path, "cost_of_walk_config", belu_test::kCostOfWalkHeader,
        per_period(1, 1, 1, 7, "150.5") + "1,2,3,250\n1,3,9,1\n2,1,1,80\n");
  // The columns after the instance are resource, period, overbooking bound, override and upgrade
  // bound, where -1 as resource or period stands for all. The row "1,1,-1,3,-1,2" thus fills all 7
  // nights of resource 1 with bound 3 and upgrade 2. Rows for resource -1 go to the array of the
  // instance, except that the 7 given for all resources and all periods appears nowhere in the
  // expected arrays.
  table(path, "overbooking_upgrade_config", belu_test::kOverbookingHeader,
        "1,1,-1,3,-1,2\n1,2,3,4,1,0\n1,2,4,5,-1,-1\n1,-1,6,10,-1,-1\n1,-1,5,10,3,-1\n"
        "1,-1,-1,7,-1,-1\n2,1,1,1,-1,-1\n");
  // Each row is a step from one resource to another, so resource 2 ends up with 1 in upgrade_from
  // and 3 in upgrade_to.
  table(path, "upgrade_path_config", belu_test::kUpgradePathHeader, "1,1,2\n1,2,3\n");
  // The target lands at one of four levels: 80 for the whole instance, 75.5 for its period 2, 60
  // for every night of resource 3, and 90 for resource 1 in period 4. The row for period 9 is
  // outside the nights and is dropped.
  table(path, "occupancy_target_config", belu_test::kOccupancyHeader,
        "1,-1,-1,80\n1,-1,2,75.5\n1,3,-1,60\n1,1,4,90\n1,-1,9,50\n2,-1,-1,70\n");
  // Run as workflow 2, which reads the occupancy targets; workflow 1 reports that table as
  // irrelevant.
  start_run({{1, path}, {2, path}}, 2);
  // Preload has to come before the chunk is loaded. Both are asserted because everything below
  // dereferences what they build.
  ASSERT_TRUE(preload()) << journal().text();
  ASSERT_TRUE(load_chunk()) << journal().text();

  EXPECT_TRUE(journal_lines(ZR_JOURNAL_ERROR).empty()) << journal().text();
  // The whole list is compared, so an extra, missing or reordered warning fails. The first one
  // comes from the bound of 5 for resource 2 in period 4, a night whose cost of walk is still -1.
  EXPECT_EQ(journal_lines(ZR_JOURNAL_WARNING),
            (std::vector<std::string>{
                "OVERBOOKING_UPPER_BOUND is set to 0 for the following combination because "
                "COST_OF_WALK is not defined: OPTIMIZATION_INSTANCE_ID=1, SERVICE_PERIOD=4, "
                "RESOURCE_ID=2.",
                "PROCEDURE BELU ignored the following overbooking override and upgrade upper "
                "bound: OPTIMIZATION_INSTANCE_ID=1, SERVICE_PERIOD=5, RESOURCE_ID=-1, "
                "OVERBOOKING_OVERRIDE=3, UPGRADE_UPPER_BOUND=-1.",
                // The optional table has no rows of instance 2: a warning about it alone.
                "There is no rows in Table UPGRADE_PATH_CONFIG WHERE OPTIMIZATION_INSTANCE_ID IN "
                "(2)."}));
  // The warnings about each instance show in its status.
  EXPECT_EQ(instance(1)->status, BELU_STATUS_WARNING);
  EXPECT_EQ(instance(2)->status, BELU_STATUS_WARNING);

  using Rows = std::vector<std::vector<double>>;
  EXPECT_EQ(product_resources(1, 101), (Rows{{1, 1, 100, 100}}));
  EXPECT_EQ(product_resources(1, 102), (Rows{{1, 1, 60, 60}, {2, 2, 40, 40}}));
  EXPECT_EQ(product_resources(1, 201), (Rows{{3, 1, 100, 100}}));
  EXPECT_EQ(product_resources(2, 101), (Rows{{1, 1, 100, 100}}));
  EXPECT_EQ(instance(1)->res_map.count, 3);
  EXPECT_EQ(instance(2)->res_map.count, 1);

  using I = std::vector<int32_t>;
  using D = std::vector<double>;
  // Expected state of one resource. Index 0 of each array is period 1, so the 90 for period 4
  // stands at index 3.
  struct Expected {
    int32_t id, resource_id;
    I capacity;
    D cost;
    I ovbk, ovbk_override, upgrade;
    D occupancy;
    I from, to;
  };
  // Resource 2 shows the difference between no row and a row with -1: its upgrade bound is 0 on
  // nights without a row but -1 in period 4, where the row says so. Its overbooking bound is 4 in
  // period 3, where the cost is 250, and 0 in period 4, where the given 5 was reset.
  const std::vector<Expected> expected = {
      {1, 1, I(7, 100), D(7, 150.5), I(7, 3), I(7, -1), I(7, 2), D{0, 0, 0, 90, 0, 0, 0}, I{},
       I{2}},
      {1, 2, I(7, 20), D{-1, -1, 250, -1, -1, -1, -1}, I{0, 0, 4, 0, 0, 0, 0},
       I{-1, -1, 1, -1, -1, -1, -1}, I{0, 0, 0, -1, 0, 0, 0}, D(7, 0), I{1}, I{3}},
      {1, 3, I{5, 5, 5, 6, 5, 5, 5}, D(7, -1), I(7, 0), I(7, -1), I(7, 0), D(7, 60), I{2}, I{}},
      {2, 1, I(5, 50), D{80, -1, -1, -1, -1}, I{1, 0, 0, 0, 0}, I(5, -1), I{-1, 0, 0, 0, 0},
       D(5, 0), I{}, I{}},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE("instance " + std::to_string(e.id) + " resource " + std::to_string(e.resource_id));
    Belu_Resource* r = resource(e.id, e.resource_id);
    ASSERT_NE(r, nullptr);
    const int32_t n = instance(e.id)->service_length;
    // Checked before the arrays are read, since n decides how many elements values() copies.
    ASSERT_EQ(n, static_cast<int32_t>(e.capacity.size()));
    EXPECT_EQ(values(r->effective_capacity, n), e.capacity);
    EXPECT_EQ(values(r->remaining_capacity, n), e.capacity);
    EXPECT_EQ(values(r->cost_of_walk, n), e.cost);
    EXPECT_EQ(values(r->ovbk_upper_bound, n), e.ovbk);
    EXPECT_EQ(values(r->ovbk_override, n), e.ovbk_override);
    EXPECT_EQ(values(r->upgrade_upper_bound, n), e.upgrade);
    EXPECT_EQ(values(r->occupancy_target, n), e.occupancy);
    EXPECT_EQ(ids(r->upgrade_from), e.from);
    EXPECT_EQ(ids(r->upgrade_to), e.to);
  }
  // Only the rows for resource -1 arrive here, at periods 5 and 6. Period 5 keeps its bound of 10
  // although the override in the same row was ignored.
  EXPECT_EQ(values(instance(1)->ovbk_upper_bound, 7), (I{-1, -1, -1, -1, 10, 10, -1}));
  EXPECT_EQ(values(instance(1)->occupancy_target, 7), (D{0, 75.5, 0, 0, 0, 0, 0}));
  EXPECT_EQ(instance(1)->occupancy_target_all, 80.0);
  EXPECT_EQ(values(instance(2)->ovbk_upper_bound, 5), I(5, -1));
  EXPECT_EQ(instance(2)->occupancy_target_all, 70.0);
}

// An instance that the capacity check fails is left out of the later reads of the task; in
// data-quality mode it stays in them, so all its findings are collected. Occupancy targets
// are no input of workflow 1: the table is reported and not read.
TEST_F(Product_Resource_Loading, CheckedInstancesLeaveTheLaterReads) {
  for (int32_t dq : {0, 1}) {
    SCOPED_TRACE(dq);
    // Each mode gets a data path of its own, so the tables and data-quality rows of one pass can't
    // mix with those of the other.
    const std::string path = data_path(dq ? "dq" : "normal");
    forecast_tables(path, "1,10,-1\n2,20,-1\n",
                    "10,1,SERVICE_LENGTH,1\n20,1,SERVICE_LENGTH,1\n-1,2,opt_end_period,3\n",
                    "10,101,1,1\n20,101,1,1\n");
    table(path, "product_definition", belu_test::kProductHeader, "1,101,1,1,100\n2,101,1,1,100\n");
    // With the end period 3 set for all instances, instance 1 lacks capacity for its last night
    // and fails the check, while instance 2 is complete.
    table(path, "resource_capacity", belu_test::kCapacityHeader,
          per_period(1, 1, 1, 2, "10") + per_period(2, 1, 1, 3, "10"));
    // No product of instance 1 uses resource 9, so this row is a finding only if instance 1 is
    // still in the read. That makes the effect of the capacity check visible in the results as
    // well as in the id list.
    table(path, "cost_of_walk_config", belu_test::kCostOfWalkHeader, "1,9,1,10\n2,1,1,10\n");
    table(path, "occupancy_target_config", belu_test::kOccupancyHeader, "1,1,1,500\n");
    start_run({{1, path}, {2, path}});
    ASSERT_TRUE(load_logging_reads(dq)) << journal().text();

    const std::string m23 =
        "There is no effective capacity for the following combination: "
        "OPTIMIZATION_INSTANCE_ID=1, RESOURCE_ID=1, SERVICE_PERIOD=3.";
    const std::string m28 = "PROCEDURE BELU ignored an irrelevant table: OCCUPANCY_TARGET_CONFIG.";
    EXPECT_FALSE(journal_has("FROM occupancy_target_config"));
    EXPECT_EQ(resource(2, 1)->cost_of_walk[0], 10.0);
    // The failure of instance 1 must not touch the other instance of the same group.
    EXPECT_EQ(instance(2)->status, 0u);
    if (dq) {
      EXPECT_TRUE(
          journal_has("FROM cost_of_walk_config {options LOCKTABLE=SHRREAD} a where "
                      "optimization_instance_id in (1,2)"));
      // In data-quality mode the findings go to the rows of the data path and the status stays 0,
      // which is what keeps the instance in the later reads.
      EXPECT_EQ(instance(1)->status, 0u);
      EXPECT_EQ(dq_rows(path),
                (std::vector<Table_Row>{
                    {1, 2, "NA", "ERROR", m23},
                    {1, 2, "COST_OF_WALK_CONFIG", "ERROR",
                     "The following combination in COST_OF_WALK_CONFIG table has invalid "
                     "RESOURCE_ID: OPTIMIZATION_INSTANCE_ID=1, RESOURCE_ID=9."},
                    {-1, -1, "OCCUPANCY_TARGET_CONFIG", "WARNING", m28}}));
    } else {
      EXPECT_TRUE(
          journal_has("FROM cost_of_walk_config {options LOCKTABLE=SHRREAD} a where "
                      "optimization_instance_id in (2)"));
      // The failed instance carries both bits, and its resource 9 row gives no error below because
      // it was never read.
      EXPECT_EQ(instance(1)->status, BELU_STATUS_FATAL | BELU_STATUS_ERROR);
      EXPECT_EQ(journal_lines(ZR_JOURNAL_ERROR),
                (std::vector<std::string>{
                    m23,
                    "The following optimization instance is set to a fatal error state: "
                    "OPTIMIZATION_INSTANCE_ID=1. Processing will be stopped for this "
                    "optimization instance."}));
      EXPECT_EQ(journal_lines(ZR_JOURNAL_WARNING), (std::vector<std::string>{m28}));
    }
    // Ends the run inside the loop, as the next pass starts a new one on the same fixture.
    end_run();
  }
}

// Workflow 3: one resource per product, capacity and cost of walk at the instance's night,
// and the overbooking, upgrade and occupancy tables never opened.
TEST_F(Product_Resource_Loading, TimeBasedDpTask) {
  for (int32_t dq : {0, 1}) {
    SCOPED_TRACE(dq);
    const std::string path = data_path(dq ? "dq" : "normal");
    // The third column of the map is the single night of the instance, 5 to 10 here. It returns in
    // the messages: instance 3 is reported with SERVICE_PERIOD=7 although its capacity rows have
    // no period.
    forecast_tables(path, "1,10,5\n2,10,6\n3,10,7\n4,10,8\n5,10,9\n6,10,10\n",
                    "10,1,READING_PERIOD,1\n", "10,101,1,1\n10,102,1,1\n");
    table(path, "booking_window_config", belu_test::kBookingWindowHeader, "1,1,0,3\n1,2,3,10\n");
    // Together with the "2,101,1" row added in the loop, this gives product 101 of instance 2 two
    // resources, which this workflow does not allow.
    std::string products = "2,101,2\n";
    std::string capacities;
    for (int32_t id = 1; id <= 6; ++id) {
      const std::string i = std::to_string(id);
      products += i + ",101,1\n" + i + ",102,2\n";
      capacities += i + ",1,8\n";
      // Instance 3 gets no capacity for resource 2, its planted error.
      if (id != 3) capacities += i + ",2,4\n";
    }
    // The tables of this workflow have no quantity, revenue share or period columns. The loader
    // fills in a quantity of 1 and a share of 100, as the checks on instance 1 show.
    table(path, "product_definition",
          "optimization_instance_id:double,product_id:double,resource_id:double\n", products);
    table(path, "resource_capacity",
          "optimization_instance_id:double,resource_id:double,effective_capacity:double\n",
          capacities);
    // Instance 1 is correct, 4 has a negative cost, 5 names a resource that no product uses, and 6
    // has an empty cost in the sixth row. Instances 2 and 3 have no rows, so the row number is 6
    // whether or not they are still in the read.
    table(path, "cost_of_walk_config",
          "optimization_instance_id:double,resource_id:double,cost_of_walk:double\n",
          "1,1,120.5\n1,2,200\n4,1,50\n4,2,-3\n5,9,10\n6,1,\n");
    // Rows that would be findings if these tables were read.
    table(path, "overbooking_upgrade_config", belu_test::kOverbookingHeader, "1,9,1,1,-1,-1\n");
    table(path, "upgrade_path_config", belu_test::kUpgradePathHeader, "1,1,9\n");
    table(path, "occupancy_target_config", belu_test::kOccupancyHeader, "1,9,1,50\n");
    start_run({{1, path}, {2, path}, {3, path}, {4, path}, {5, path}, {6, path}}, 3);
    ASSERT_TRUE(load_logging_reads(dq)) << journal().text();
    for (const char* name :
         {"overbooking_upgrade_config", "upgrade_path_config", "occupancy_target_config"}) {
      EXPECT_FALSE(journal_has(std::string("'") + name + "'")) << name;
    }

    EXPECT_EQ(instance(1)->status, 0u);
    EXPECT_EQ(product_resources(1, 101), (std::vector<std::vector<double>>{{1, 1, 100, 100}}));
    EXPECT_EQ(product_resources(1, 102), (std::vector<std::vector<double>>{{2, 1, 100, 100}}));
    // There is one night per instance, so index 0 holds its value whatever the number of the
    // period.
    EXPECT_EQ(resource(1, 1)->effective_capacity[0], 8);
    EXPECT_EQ(resource(1, 2)->effective_capacity[0], 4);
    EXPECT_EQ(resource(1, 1)->cost_of_walk[0], 120.5);
    EXPECT_EQ(resource(1, 2)->cost_of_walk[0], 200.0);
    // The good row of instance 4 is stored even though its next row fails the instance.
    EXPECT_EQ(resource(4, 1)->cost_of_walk[0], 50.0);

    const std::string m23 =
        "There is no effective capacity for the following combination: "
        "OPTIMIZATION_INSTANCE_ID=3, RESOURCE_ID=2, SERVICE_PERIOD=7.";
    const std::string m46 =
        "The following combination in COST_OF_WALK_CONFIG table has invalid COST_OF_WALK: "
        "OPTIMIZATION_INSTANCE_ID=4, RESOURCE_ID=2, SERVICE_PERIOD=8, COST_OF_WALK=-3.000000.";
    const std::string m47 =
        "The following combination in COST_OF_WALK_CONFIG table has invalid RESOURCE_ID: "
        "OPTIMIZATION_INSTANCE_ID=5, RESOURCE_ID=9.";
    // The message quotes the id list of the read, so it depends on the mode: all six ids in
    // data-quality mode, but "1,4,5,6" in a normal run, where instances 2 and 3 failed earlier
    // checks and left.
    const auto m20 = [](const std::string& ids) {
      return "Unexpected missing value for COST_OF_WALK in Table COST_OF_WALK_CONFIG WHERE "
             "OPTIMIZATION_INSTANCE_ID IN (" +
             ids + "), Row 6.";
    };
    if (dq) {
      for (int32_t id = 1; id <= 6; ++id) EXPECT_EQ(instance(id)->status, 0u) << id;
      EXPECT_EQ(dq_rows(path),
                (std::vector<Table_Row>{
                    {2, 2, "product_definition", "ERROR",
                     "In time based dp optimization a product 101 is associated with more than "
                     "one resource"},
                    {3, 2, "NA", "ERROR", m23},
                    {4, 2, "COST_OF_WALK_CONFIG", "ERROR", m46},
                    {5, 2, "COST_OF_WALK_CONFIG", "ERROR", m47},
                    {6, -1, "COST_OF_WALK_CONFIG", "ERROR", m20("1,2,3,4,5,6")},
                    // The optional table has no rows of instances 2 and 3: a warning each.
                    {-1, -1, "COST_OF_WALK_CONFIG", "WARNING",
                     "There is no rows in Table COST_OF_WALK_CONFIG WHERE OPTIMIZATION_INSTANCE_ID "
                     "IN (2)."},
                    {-1, -1, "COST_OF_WALK_CONFIG", "WARNING",
                     "There is no rows in Table COST_OF_WALK_CONFIG WHERE OPTIMIZATION_INSTANCE_ID "
                     "IN (3)."}}));
    } else {
      // Every instance but the first has one planted error, and each of these errors alone is
      // fatal to its instance.
      for (int32_t id = 2; id <= 6; ++id) {
        EXPECT_EQ(instance(id)->status, BELU_STATUS_FATAL | BELU_STATUS_ERROR) << id;
      }
      EXPECT_TRUE(
          journal_has("In time based dp optimization a product 101  instance_id 2is "
                      "associated with more than one resource"));
      for (const std::string& m : {m23, m46, m47, m20("1,4,5,6")}) {
        EXPECT_TRUE(journal_has(m)) << m;
      }
    }
    end_run();
  }
}

// The id lists of the reads grow with the group: a chunk of 3,000 instances of one data path,
// one night each, loads.
TEST_F(Product_Resource_Loading, ThreeThousandInstancesOfOnePathLoad) {
  constexpr int32_t kCount = 3000;
  const std::string path = data_path("nights");
  std::string map, products, capacities;
  std::vector<std::pair<int32_t, std::string>> entries;
  for (int32_t id = 1; id <= kCount; ++id) {
    const std::string i = std::to_string(id);
    map += i + ",10," + i + "\n";
    products += i + ",101,1\n";
    // Capacities repeat from 0 to 49, so neighbouring instances differ and a mix-up shows. Every
    // 50th instance has capacity 0, which counts as a defined capacity and not as a missing one.
    capacities += i + ",1," + std::to_string(id % 50) + "\n";
    entries.push_back({id, path});
  }
  forecast_tables(path, map, "10,1,READING_PERIOD,1\n-1,2,max_partitions,20\n", "10,101,1,1\n");
  table(path, "booking_window_config", belu_test::kBookingWindowHeader, "1,1,0,3\n");
  table(path, "product_definition",
        "optimization_instance_id:double,product_id:double,resource_id:double\n", products);
  table(path, "resource_capacity",
        "optimization_instance_id:double,resource_id:double,effective_capacity:double\n",
        capacities);
  // Has to be set before start_run, which forms the chunks; the assertion after it confirms that
  // all instances share one.
  max_num_instances_ = kCount;
  start_run(entries, 3);
  ASSERT_EQ(cmd_.chunk_list.size, 1);
  ASSERT_TRUE(preload()) << journal().text();
  ASSERT_TRUE(load_chunk()) << journal().text();
  EXPECT_TRUE(journal_lines(ZR_JOURNAL_ERROR).empty());
  for (int32_t id = 1; id <= kCount; ++id) {
    Belu_Instance* in = instance(id);
    // Assertions rather than expectations, so a general failure stops at the first instance
    // instead of printing thousands of lines.
    ASSERT_EQ(in->status, 0u) << id;
    ASSERT_EQ(in->max_partitions, 20) << id;
    ASSERT_EQ(in->opt_start_period, id);
    ASSERT_EQ(resource(id, 1)->effective_capacity[0], id % 50) << id;
  }
}

// Two groups of one data path in a chunk (the path interrupted by another) load on two
// workers at once: each loads its own instances once, and both append their findings to the
// path's dq_messages.
TEST_F(Product_Resource_Loading, TwoGroupsOfOnePathLoadConcurrentlyThreads) {
  const std::string p = data_path("p");
  const std::string q = data_path("q");
  // Both paths hold rows for all three instances, though p is run for 1 and 3 and q for 2. A group
  // that read beyond its own ids would leave extra findings in its path.
  for (const std::string& path : {p, q}) {
    forecast_tables(path, "1,10,-1\n2,20,-1\n3,30,-1\n",
                    "10,1,SERVICE_LENGTH,1\n20,1,SERVICE_LENGTH,1\n30,1,SERVICE_LENGTH,1\n"
                    "-1,2,opt_end_period,3\n",
                    "10,101,1,1\n20,101,1,1\n30,101,1,1\n");
    table(path, "product_definition", belu_test::kProductHeader,
          "1,101,1,1,100\n2,101,1,1,100\n3,101,1,1,100\n");
    table(
        path, "resource_capacity", belu_test::kCapacityHeader,
        per_period(1, 1, 1, 3, "11") + per_period(2, 1, 1, 3, "22") + per_period(3, 1, 1, 3, "33"));
    // Each instance: a bound without cost of walk, one warning.
    table(path, "overbooking_upgrade_config", belu_test::kOverbookingHeader,
          "1,1,2,5,-1,-1\n2,1,2,5,-1,-1\n3,1,2,5,-1,-1\n");
  }
  // Instances 1 and 3 share a path but are not adjacent, so they form two groups.
  start_run({{1, p}, {2, q}, {3, p}});
  // Two workers are needed for the groups to overlap. This and the data-quality switches are set
  // after start_run and before the loading that uses them.
  cmd_.max_cpu_threads = 2;
  dq_mode = 1;
  cmd_.dqmode = 1;
  ASSERT_TRUE(preload()) << journal().text();
  ASSERT_TRUE(load_chunk()) << journal().text();
  // The first pair fixes the element type for the braces after it. The capacities 11, 22 and 33
  // tell the instances apart.
  for (auto [id, capacity] : {std::pair{1, 11}, {2, 22}, {3, 33}}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(instance(id)->status, 0u);
    EXPECT_EQ(instance(id)->res_map.count, 1);
    EXPECT_EQ(product_resources(id, 101), (std::vector<std::vector<double>>{{1, 1, 100, 100}}));
    EXPECT_EQ(values(resource(id, 1)->effective_capacity, 3), std::vector<int32_t>(3, capacity));
    EXPECT_EQ(values(resource(id, 1)->remaining_capacity, 3), std::vector<int32_t>(3, capacity));
  }
  const auto m70 = [](int id) {
    return Table_Row{id, 2, "OVERBOOKING_UPGRADE_CONFIG", "WARNING",
                     "OVERBOOKING_UPPER_BOUND is set to 0 for the following combination because "
                     "COST_OF_WALK is not defined: OPTIMIZATION_INSTANCE_ID=" +
                         std::to_string(id) + ", SERVICE_PERIOD=2, RESOURCE_ID=1."};
  };
  std::vector<Table_Row> rows = dq_rows(p);
  // The order in which the two workers append is not fixed, so the rows are sorted by instance
  // before they are compared. Path q has a single group with one finding and needs no sorting.
  std::sort(rows.begin(), rows.end(),
            [](const Table_Row& a, const Table_Row& b) { return a.instance_id < b.instance_id; });
  EXPECT_EQ(rows, (std::vector<Table_Row>{m70(1), m70(3)}));
  EXPECT_EQ(dq_rows(q), (std::vector<Table_Row>{m70(2)}));
}

}  // namespace
