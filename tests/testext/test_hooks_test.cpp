// The engine functions that only the tests use: instances without a horizon, the manager
// reset between scenarios, the result printers and the test builders. Expected texts are
// written out by hand from the printers' formats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/command.h"
#include "base/memory.h"
#include "base/thread_context.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "model/belu_customer_segment.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "model/belu_resource.h"
#include "service/io/adapter_params.h"
#include "service/runtime/chunk.h"
#include "support/base_fixture.h"
#include "support/opt_instance_builder.h"
#include "testext/belu_opt_auto_test.h"
#include "testext/instance_additions.h"
#include "testext/opt_manager_reset.h"
#include "testext/result_printers.h"
#include "testext/tst.h"
#include "testext/tst_tests.h"

namespace {

using belu_test::Base_Test;
using belu_test::Opt_Instance_Builder;

// Takes the place of the default onbook_wash_los step in the managers this fixture makes. It
// leaves the manager as it is and returns 0.
int32_t no_wash(Belu_Opt_Manager*) {
  return 0;
}

// Raw memory for one T. No constructor runs, so the caller sets the fields its test relies on;
// LegDemandLines, for one, sets just the price and the length of its stay.
template <typename T>
T* pool_new() {
  return static_cast<T*>(base_malloc(sizeof(T), __FILE__, __LINE__, "test_hooks_test"));
}

// Keeps the managers the tests create. A test gets its manager from manager() and must not delete
// it, since TearDown deletes everything in managers_ and would delete it a second time.
class Hooks_Test : public Base_Test {
 protected:
  // The managers go first, so that whatever the base fixture takes down in its own TearDown is
  // still there while they are deleted.
  void TearDown() override {
    for (Belu_Opt_Manager* m : managers_) belu_opt_manager_delete(m);
    Base_Test::TearDown();
  }

  // A manager of workflow 1 over the nights with resources of the given ids.
  Belu_Opt_Manager* manager(int32_t first, int32_t last, const std::vector<int32_t>& ids) {
    // The builder also gets first - 1, the night before the horizon: manager(3, 4, ...) passes 2.
    // The order of the ids fixes the resource index in the manager's tables, so with {10, 20}
    // resource 20 is column 1, and night n is row n - first.
    Opt_Instance_Builder builder(1, first, last, first - 1, 1);
    for (int32_t id : ids) builder.add_resource(id);
    // A copy of the default steps with one of them replaced. It is static because the manager is
    // given its address and lives on until TearDown, long after this function has returned; all
    // managers share the one table.
    static Belu_Opt_Steps steps = [] {
      Belu_Opt_Steps s = *belu_opt_default_steps();
      s.onbook_wash_los = no_wash;
      return s;
    }();
    Belu_Opt_Manager* m = belu_opt_manager_create_with_steps(builder.build(), &steps);
    managers_.push_back(m);
    return m;
  }

  // The printed text, freed as its callers must free it.
  static std::string take(char* text) {
    // The text is copied before it is freed. base_free is told the size of the block, here the
    // length plus the ending zero, so an empty text counts as 1 byte. The printers must therefore
    // return an allocated text even when there is nothing to print.
    std::string copy(text);
    base_free(text, copy.size() + 1, __FILE__, __LINE__);
    return copy;
  }

  // Gives the cell a vector of its own, indexed by capacity from 0. max_vc is the highest index
  // and not the count: {7.0} gives max_vc 0 and {1.0, 2.0, 3.0} gives 2. A vector the cell already
  // held is not freed, so use it on a cell without one.
  static double* bid_prices(Belu_Opt_Bid_Price_Matrix* cell, const std::vector<double>& values) {
    cell->max_vc = static_cast<int32_t>(values.size()) - 1;
    cell->bid_prices = static_cast<double*>(BASE_MALLOC(values.size() * sizeof(double)));
    for (size_t i = 0; i < values.size(); ++i) cell->bid_prices[i] = values[i];
    return cell->bid_prices;
  }

  // Appends one bucket from the pool to the list. The parameters follow the order of the printed
  // text, with the fare before the demand, while the record holds demand, variance and then fare;
  // keep the two orders apart when changing either.
  static Belu_Opt_Bucket* bucket(OD_RC_Bucket* list, int32_t start, double fare, double demand,
                                 double variance, double protection) {
    auto* b = static_cast<Belu_Opt_Bucket*>(BASE_MALLOC(sizeof(Belu_Opt_Bucket)));
    *b = Belu_Opt_Bucket{start, demand, variance, fare, 0.0, protection, 0};
    opt_ref_list_append(list, b);
    return b;
  }

 private:
  std::vector<Belu_Opt_Manager*> managers_;
};

// ---- Instance functions -----------------------------------------------------------------------

TEST_F(Hooks_Test, BasicInstanceHasTheDefaultsAndNoHorizon) {
  // The arguments are the id, the workflow and the current period. The horizon and the service
  // start are not given and stay at -1.
  Belu_Instance* a = belu_instance_create_basic(1, 0, 5);
  EXPECT_EQ(a->id, 1);
  EXPECT_EQ(a->workflow, 0);
  EXPECT_EQ(a->current_period, 5);
  EXPECT_EQ(a->opt_start_period, -1);
  EXPECT_EQ(a->opt_end_period, -1);
  EXPECT_EQ(a->service_start, -1);
  EXPECT_EQ(a->status, 0u);
  EXPECT_EQ(a->max_iter, 6);
  EXPECT_EQ(a->overbooking_multiplier, 1.5);
  EXPECT_EQ(a->bid_price_threshold, 1.0);
  EXPECT_EQ(a->max_overbooking_limit, 1000000);
  EXPECT_EQ(a->num_rlp_scenarios, 10);
  EXPECT_EQ(a->discretize_threshold, 0.001);
  EXPECT_EQ(a->max_partitions, 10000);
  EXPECT_EQ(a->res_reverse_map, nullptr);
  EXPECT_EQ(a->prod_map.buckets, nullptr);
  Belu_Instance* b = belu_instance_create_basic(7, 3, 1);
  EXPECT_EQ(b->workflow, 3);
  belu_instance_destroy(a);
  belu_instance_destroy(b);
  // Destroying no instance must be accepted quietly.
  belu_instance_destroy(nullptr);
}

TEST_F(Hooks_Test, AddersPutIntoTheMapsAndResourcesAreFoundById) {
  Belu_Instance* instance = belu_instance_create(4, 1, 3, 0, 1);
  // The maps have to be set up before the adders run, as the adders put their records straight
  // into them.
  belu_instance_initialize_maps(instance, 0, nullptr);
  Belu_Customer_Segment* cs = belu_instance_add_customer_segment(instance, 7);
  Belu_Product* product = belu_instance_add_product(instance, 11);
  EXPECT_EQ(cs->id, 7);
  EXPECT_EQ(product->id, 11);
  EXPECT_EQ(hash_map_record_get(&instance->cs_map, 7), cs);
  EXPECT_EQ(hash_map_record_get(&instance->prod_map, 11), product);
  // The same id again: the map holds the new record.
  Belu_Product* again = belu_instance_add_product(instance, 11);
  EXPECT_NE(again, product);
  EXPECT_EQ(hash_map_record_get(&instance->prod_map, 11), again);
  // Still 1: the second record took over key 11 instead of getting an entry beside the first.
  EXPECT_EQ(instance->prod_map.count, 1);

  Opt_Instance_Builder builder(2, 1, 2, 0, 1);
  Belu_Resource* r10 = builder.add_resource(10);
  Belu_Resource* r30 = builder.add_resource(30);
  Belu_Instance* built = builder.build();
  EXPECT_EQ(belu_instance_get_resource(built, 10), r10);
  EXPECT_EQ(belu_instance_get_resource(built, 30), r30);
  // 20 lies between the two ids that exist, so a lookup that settled for a neighbouring resource
  // would show here.
  EXPECT_EQ(belu_instance_get_resource(built, 20), nullptr);
}

// ---- Decomposition printer --------------------------------------------------------------------

TEST_F(Hooks_Test, LegDemandTextOfEmptyListsNightsAndResources) {
  // The printer names resources by their index, 0 and 1, and not by their ids 10 and 20. Each
  // resource ends with a blank line even when its list is empty.
  EXPECT_EQ(take(belu_opt_decmps_print_leg_demand(manager(1, 2, {10, 20}))),
            "OD 1\nRC Index 0\n\nRC Index 1\n\nOD 2\nRC Index 0\n\nRC Index 1\n\n");
  // No night: the empty text; nights without resources: the night lines alone.
  Belu_Opt_Manager bare{};
  EXPECT_EQ(take(belu_opt_decmps_print_leg_demand(&bare)), "");
  // The night printed is opt_start_period plus the row, here 5 + 0 and 5 + 1. The resource count
  // is still zero, so the printer has no leg list to look at in this otherwise zeroed manager.
  bare.num_od = 2;
  bare.opt_start_period = 5;
  EXPECT_EQ(take(belu_opt_decmps_print_leg_demand(&bare)), "OD 5\nOD 6\n");
}

// Both forms of a line, with and without a stay behind the leg demand. The rate 96.0078125 is 96 +
// 1/128, which a double holds exactly, so its last digit is a true tie: rounding to even would
// print 96.007812 instead of the expected 96.007813.
TEST_F(Hooks_Test, LegDemandLines) {
  Belu_Opt_Manager* m = manager(3, 3, {10});
  // A leg demand without a stay shows its own rate and one night; an exact half of the sixth
  // decimal rounds away from zero.
  tst_add_leg_demand(m, 3, 10, 2.5, -1.0, 96.0078125, 1);
  // One of a two-night stay after the leg optimisation: a bucket, a protection level, a rank.
  auto* stay = pool_new<Belu_Opt_Los_Prod_Demand>();
  // With a stay attached, Rate and Los are read from the stay, while Leg_Rate and the other values
  // come from the leg demand itself. That is why 444 and -3 appear in the same line.
  stay->price = 444.0;
  stay->los = 2;
  // The fields are the stay, demand, variance, force_open, leg rate, bucket index, protection
  // level and rank. The printed line puts the rank before the protection level and the bucket
  // index last.
  auto* leg = pool_new<Belu_Opt_Leg_Res_Demand>();
  *leg = Belu_Opt_Leg_Res_Demand{stay, -0.5, 0.0, 0, -3.0, 4, 12.25, 2};
  // Appended directly, so this record lies outside the block that tst_add_leg_demand draws from.
  // It is second in the list and thus the second line of the text.
  opt_ref_list_append(&m->leg_demand[0][0], leg);
  EXPECT_EQ(take(belu_opt_decmps_print_leg_demand(m)),
            "OD 3\nRC Index 0\n"
            "Rate: 96.007813 Leg_Rate: 96.007813, Los: 1, Demand: 2.500000 Variance: -1.000000 "
            "Force_open: 1 Rank: 0 Pl: 0.000000, Bucket_index: 0\n"
            "Rate: 444.000000 Leg_Rate: -3.000000, Los: 2, Demand: -0.500000 Variance: 0.000000 "
            "Force_open: 0 Rank: 2 Pl: 12.250000, Bucket_index: 4\n"
            "\n");
}

TEST_F(Hooks_Test, LegDemandLineStraightAfterTheDecomposition) {
  Belu_Opt_Manager* m = manager(3, 3, {10, 20});
  // A two-night stay cut to the horizon's one night, at half its rate over bid prices of 0,
  // with two units of resource 1.
  int32_t index = 1;
  int32_t quantity = 2;
  // index and quantity are arrays of one entry each, which the last argument counts. Index 1 is
  // the second resource, id 20, so RC Index 0 stays empty in the text.
  tst_add_los_prod_demand(m, 3, 2, 1.5, 0.25, 444.0, &index, &quantity, 1);
  Array_List_Struct& stays = m->all_los_demand_list;
  // The decomposition gets the list's array and size as they are now, so the stay has to be added
  // before this call.
  belu_opt_decmps(m, static_cast<Belu_Opt_Los_Prod_Demand**>(stays.data), stays.size);
  // One of the two nights lies in the horizon: 444 / 2 = 222, and over two units 222 / 2 = 111 for
  // the leg rate. Demand grows with the quantity, 1.5 * 2 = 3, and variance with its square, 0.25
  // * 4 = 1. Rate still shows the full 444. Protection level and bucket index are -1 until the leg
  // optimisation.
  EXPECT_EQ(take(belu_opt_decmps_print_leg_demand(m)),
            "OD 3\nRC Index 0\n\nRC Index 1\n"
            "Rate: 444.000000 Leg_Rate: 111.000000, Los: 2, Demand: 3.000000 Variance: 1.000000 "
            "Force_open: 0 Rank: 0 Pl: -1.000000, Bucket_index: -1\n"
            "\n");
}

// ---- Leg result printers ----------------------------------------------------------------------

TEST_F(Hooks_Test, BidPriceCurvePrintsPricesAboveOneCent) {
  // The capacity printed is the index in the vector, so six prices start at Cap 5. The limit
  // applies to the value before rounding: 0.0104 passes and prints as 0.010, whereas 0.01 itself
  // is dropped.
  Belu_Opt_Manager* m = manager(3, 4, {10, 20});
  // Highest capacity first; 0.01 and below are left out, a NaN is not.
  bid_prices(&m->bid_price_matrix[0][0], {0.0, 0.01, 0.0104, std::nan(""), 12.3456, 1234.5});
  // Nothing above 0.01.
  bid_prices(&m->bid_price_matrix[0][1], {0.005, 0.01});
  // A single value, and a cell without a vector (max_vc -1).
  bid_prices(&m->bid_price_matrix[1][0], {7.0});
  // With -1 as the highest index there is no price to read, so the cell needs no vector. Its
  // heading and blank line are printed all the same.
  m->bid_price_matrix[1][1].max_vc = -1;
  EXPECT_EQ(take(belu_opt_leg_print_bid_price_curve(m)),
            "Service Period: 3 Resource ID: 10\n"
            "Cap:   5  Bid Price: 1234.500\n"
            "Cap:   4  Bid Price: 12.346\n"
            "Cap:   3  Bid Price:  nan\n"
            "Cap:   2  Bid Price: 0.010\n"
            "\n"
            "Service Period: 3 Resource ID: 20\n"
            "\n"
            "Service Period: 4 Resource ID: 10\n"
            "Cap:   0  Bid Price: 7.000\n"
            "\n"
            "Service Period: 4 Resource ID: 20\n"
            "\n");
}

TEST_F(Hooks_Test, OverbookingSummaryWithAndWithoutDelta) {
  Belu_Opt_Manager* m = manager(3, 4, {10, 20});
  Belu_Instance* instance = m->instance;
  // A bound of -1 is printed as 1000000, while 0 is a bound in its own right and printed as 0. The
  // value in the line below it comes from house_overbooking_limit, and a negative one is shown
  // unchanged.
  int32_t house_bounds[] = {-1, 0};
  instance->ovbk_upper_bound = house_bounds;
  m->house_overbooking_limit[0] = 7;
  m->house_overbooking_limit[1] = -2;
  for (int32_t n = 0; n < 2; ++n) {
    for (int32_t r = 0; r < 2; ++r) {
      // k is 0, 1, 10 and 11 over the four cells, and most fields add a different offset to it, so
      // a swapped field, night or resource changes the text. With k = 11 the remaining capacity is
      // 12, on-books 13 and vc 21, as in the last expected line.
      const int32_t k = 10 * n + r;
      m->bid_price[n][r] = 100.125 + k;
      m->rc_data[n][r] =
          Belu_Opt_RC_Data{k + 1, k + 2, k + 3, -4.25, k + 5, k + 6, k + 7, k + 8, k + 9, k + 10};
      // The first night has -1 for both values and the second has real ones. Once the delta is
      // switched on both nights print them, so -1 is not taken as a reason to leave them out.
      m->bid_price_matrix[n][r].bid_price_delta = n == 0 ? -1.0 : 2.5;
      m->bid_price_matrix[n][r].ceiling = n == 0 ? -1 : 3 + r;
    }
  }
  // Bid prices are exact halves of a cent, which round away from zero. Fields in the order:
  // on-books, remaining capacity, vc, overbooking, upgrade limit, shifts, cost of walk, overbooking
  // and booking upper bounds.
  const std::vector<std::string> lines = {
      "RC: 10 bid_price: 100.13 onbooks: 2 remaining_capacity: 1 vc: 10 ovbk: 6 upgrade_limit: 7 "
      "shift_in: 8 shift_out: 9 cow: -4.25 ovbk_ub: 5 booking_ub: 3",
      "RC: 20 bid_price: 101.13 onbooks: 3 remaining_capacity: 2 vc: 11 ovbk: 7 upgrade_limit: 8 "
      "shift_in: 9 shift_out: 10 cow: -4.25 ovbk_ub: 6 booking_ub: 4",
      "RC: 10 bid_price: 110.13 onbooks: 12 remaining_capacity: 11 vc: 20 ovbk: 16 "
      "upgrade_limit: 17 shift_in: 18 shift_out: 19 cow: -4.25 ovbk_ub: 15 booking_ub: 13",
      "RC: 20 bid_price: 111.13 onbooks: 13 remaining_capacity: 12 vc: 21 ovbk: 17 "
      "upgrade_limit: 18 shift_in: 19 shift_out: 20 cow: -4.25 ovbk_ub: 16 booking_ub: 14"};
  const std::string head1 =
      "Service Period: 3\nInstance Overbooking Limit: 1000000\nInstance Overbooking Value: 7\n";
  const std::string head2 =
      "Service Period: 4\nInstance Overbooking Limit: 0\nInstance Overbooking Value: -2\n";

  // The switch is compared with a tolerance: a value this close to zero counts as off just as 0.0
  // does, and the lines end after the booking bound.
  for (double delta_on : {0.0, 1.110223024625157e-13}) {
    instance->bid_price_delta_on = delta_on;
    EXPECT_EQ(
        take(belu_opt_leg_print_overbooking(m)),
        head1 + lines[0] + "\n" + lines[1] + "\n\n" + head2 + lines[2] + "\n" + lines[3] + "\n\n");
  }
  instance->bid_price_delta_on = 10.0;
  EXPECT_EQ(take(belu_opt_leg_print_overbooking(m)),
            head1 + lines[0] + " delta: -1.00 ceiling: -1\n" + lines[1] +
                " delta: -1.00 ceiling: -1\n\n" + head2 + lines[2] + " delta: 2.50 ceiling: 3\n" +
                lines[3] + " delta: 2.50 ceiling: 4\n\n");
  // The bounds are a local array that is gone when the test ends, while the instance is still in
  // use during TearDown. The pointer must not outlive the array or be handed to a release
  // function.
  instance->ovbk_upper_bound = nullptr;
}

TEST_F(Hooks_Test, BucketsAreNumberedFromOne) {
  Belu_Opt_Manager* m = manager(1, 1, {10});
  OD_RC_Bucket* list = &m->buckets[0][0];
  // An empty list gives an empty text that still has to be freed.
  EXPECT_EQ(take(belu_opt_leg_print_buckets(list)), "");
  bucket(list, 0, 250.5, 3.25, 1.5, 2.0);
  bucket(list, 4, 96.0078125, 0.0, 0.0, -1.0);
  // Only the number in the heading starts at one; Start Index is printed as stored, from 0.
  EXPECT_EQ(take(belu_opt_leg_print_buckets(list)),
            "Bucket 1:\nStart Index: 0, Fare: 250.500000, Demand: 3.250000, Var: 1.500000, "
            "Protection: 2.000000\n"
            "Bucket 2:\nStart Index: 4, Fare: 96.007813, Demand: 0.000000, Var: 0.000000, "
            "Protection: -1.000000\n");
}

// ---- Manager reset ----------------------------------------------------------------------------

TEST_F(Hooks_Test, ResetReleasesWhatTheScenarioLeft) {
  Belu_Opt_Manager* fresh = manager(1, 2, {10, 20});
  Belu_Opt_Manager* m = manager(1, 2, {10, 20});
  // Measured after both managers exist, so their own memory is left out of the differences below.
  const double before = base_memory_total_bytes();
  belu_opt_manager_reset(fresh);  // nothing to release
  EXPECT_EQ(base_memory_total_bytes(), before);

  tst_add_leg_demand(m, 1, 10, 1.0, 1.0, 50.0, 0);
  tst_add_leg_demand(m, 2, 20, 1.0, 1.0, 60.0, 0);
  bid_prices(&m->bid_price_matrix[0][1], {1.0, 2.0, 3.0});
  bucket(&m->buckets[1][0], 0, 10.0, 1.0, 1.0, 1.0);
  bucket(&m->buckets_2[1][0], 0, 10.0, 1.0, 1.0, 1.0);
  // This record is part of the block and not an allocation of its own. The reset has to empty the
  // list without freeing the record by itself; it goes when the block goes.
  opt_ref_list_append(&m->leg_demand_2[0][0], m->leg_res_demand_mem_block_2);
  // The leg demand block alone takes 128,000 bytes, so with the vector and the two buckets the
  // growth must be above that.
  EXPECT_GT(base_memory_total_bytes() - before, 128000.0);
  belu_opt_manager_reset(m);
  EXPECT_EQ(m->leg_res_demand_mem_block, nullptr);
  EXPECT_EQ(m->leg_res_demand_mem_block_2, nullptr);
  EXPECT_EQ(m->leg_res_demand_mem_block_size, 0u);
  for (int32_t n = 0; n < 2; ++n) {
    for (int32_t r = 0; r < 2; ++r) {
      EXPECT_EQ(m->leg_demand[n][r].size, 0);
      EXPECT_EQ(m->leg_demand_2[n][r].size, 0);
      EXPECT_EQ(m->buckets[n][r].size, 0);
      EXPECT_EQ(m->buckets_2[n][r].size, 0);
      EXPECT_EQ(m->bid_price_matrix[n][r].bid_prices, nullptr);
      // After a reset max_vc is 0 and not -1, although there is no vector. Code that reads a cell
      // after a reset has to look at bid_prices as well.
      EXPECT_EQ(m->bid_price_matrix[n][r].max_vc, 0);
    }
  }
  // Block, vector and buckets are back; only the lists' storage stays.
  const double left = base_memory_total_bytes() - before;
  EXPECT_LT(left, 100.0);
  // A second reset finds nothing more to release and must not free anything twice, so the total
  // stays where it was.
  belu_opt_manager_reset(m);
  EXPECT_EQ(base_memory_total_bytes() - before, left);
  // The lists work again after a reset.
  tst_add_leg_demand(m, 1, 10, 1.0, 1.0, 50.0, 0);
  // The reset dropped the block, so this add had to get a new one; a size of 1 shows that the list
  // began again from empty.
  EXPECT_EQ(m->leg_demand[0][0].size, 1);
}

TEST_F(Hooks_Test, ResetOfAManagerWithoutResourcesAndOfNone) {
  Belu_Opt_Manager* m = manager(1, 2, {});
  // The block is made by hand because tst_add_leg_demand refuses a resource the manager does not
  // have. Its size is recorded with it, since memory is given back with its size. The reset must
  // release the block even though there is no cell to walk over.
  m->leg_res_demand_mem_block_size = 10 * sizeof(Belu_Opt_Leg_Res_Demand);
  m->leg_res_demand_mem_block =
      static_cast<Belu_Opt_Leg_Res_Demand*>(BASE_MALLOC(m->leg_res_demand_mem_block_size));
  belu_opt_manager_reset(m);
  EXPECT_EQ(m->leg_res_demand_mem_block, nullptr);
  // guarded returns false when the call inside it is stopped, so a null manager is refused here
  // and not ignored.
  EXPECT_FALSE(guarded([] { belu_opt_manager_reset(nullptr); }));
}

// ---- Builders ---------------------------------------------------------------------------------

TEST_F(Hooks_Test, ResourceDetailsOfOnePeriod) {
  Opt_Instance_Builder builder(1, 1, 3, 0, 1);
  Belu_Resource* r = builder.add_resource(10);
  Belu_Instance* instance = builder.build();
  // An unknown resource is reported by a negative result, and the loop below checks that no period
  // of the existing one was touched: capacity stays at -1 and the target at 0.
  EXPECT_LT(tst_set_resource_details(instance, 99, 2, 20, 15, 50.0, 3, 4, 2, 80.0), 0);
  for (int32_t slot = 0; slot < 3; ++slot) {
    EXPECT_EQ(r->effective_capacity[slot], -1);
    EXPECT_EQ(r->occupancy_target[slot], 0.0);
  }
  // Period 2 of a horizon that starts at 1 is slot 1. The values differ from one another, so two
  // exchanged arguments would be noticed.
  EXPECT_EQ(tst_set_resource_details(instance, 10, 2, 20, 15, 50.0, 3, 4, 2, 80.0), 0);
  EXPECT_EQ(r->effective_capacity[1], 20);
  EXPECT_EQ(r->remaining_capacity[1], 15);
  EXPECT_EQ(r->cost_of_walk[1], 50.0);
  EXPECT_EQ(r->ovbk_upper_bound[1], 3);
  EXPECT_EQ(r->ovbk_override[1], 4);
  EXPECT_EQ(r->upgrade_upper_bound[1], 2);
  EXPECT_EQ(r->occupancy_target[1], 80.0);
  EXPECT_EQ(r->effective_capacity[0], -1);
  EXPECT_EQ(r->effective_capacity[2], -1);
}

TEST_F(Hooks_Test, OverbookingStatisticsOfOneNightAndResource) {
  Belu_Opt_Manager* m = manager(5, 6, {10, 20});
  // Unlike tst_add_leg_demand, this builder passes over an unknown resource without stopping the
  // test. The next call is for night 6 and resource 20, which is row 6 - 5 = 1 and column 1.
  tst_set_resource_ovbk_stats(m, 99, 6, 1, 2, 3, 4, 5, 6, 7, 8, 9);
  tst_set_resource_ovbk_stats(m, 20, 6, 1, 2, 3, 4, 5, 6, 7, 8, 9);
  const Belu_Opt_Ovbk_Stats& s = m->ovbk_stats[1][1];
  EXPECT_EQ(std::vector<double>({s.sum_s, s.sum_sq, s.sum_spq, s.sum_rev, s.rate, s.cancel_rate,
                                 s.noshow_rate, s.cancel_refund_pct, s.noshow_refund_pct}),
            std::vector<double>({1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // The adjusted revenue is not among the arguments and stays at zero.
  EXPECT_EQ(s.sum_rev_adj, 0.0);
  for (int32_t n = 0; n < 2; ++n) {
    for (int32_t r = 0; r < 2; ++r) {
      if (n == 1 && r == 1) continue;
      EXPECT_EQ(m->ovbk_stats[n][r].sum_s, 0.0) << n << r;
    }
  }
}

TEST_F(Hooks_Test, LegDemandsComeFromTheFirstHalfOfTheBlock) {
  Belu_Opt_Manager* m = manager(1, 2, {10, 20});
  Belu_Opt_Leg_Res_Demand* first = tst_add_leg_demand(m, 2, 20, 3.0, 4.0, 55.5, 1);
  EXPECT_EQ(m->leg_res_demand_mem_block_size, 128000u);
  EXPECT_EQ(first, m->leg_res_demand_mem_block);
  // The second half begins 1,000 records into the same allocation. It is a pointer into the block
  // and is never freed separately.
  EXPECT_EQ(m->leg_res_demand_mem_block_2, m->leg_res_demand_mem_block + 1000);
  EXPECT_EQ(first->demand, 3.0);
  EXPECT_EQ(first->variance, 4.0);
  EXPECT_EQ(first->leg_rate, 55.5);
  EXPECT_EQ(first->force_open, 1);
  EXPECT_EQ(first->rank, 0);
  EXPECT_EQ(first->los_demand, nullptr);
  ASSERT_EQ(m->leg_demand[1][1].size, 1);
  EXPECT_EQ(opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(m->leg_demand[1][1], 0), first);
  // A leg demand without a stay adds nothing to the stay list, which holds only records.
  EXPECT_EQ(m->all_los_demand_list.size, 0);

  // Together with the first record these 999 fill the first half. They go to night 1 and resource
  // 10, which is why that list ends at 999 and not 1,000.
  for (int32_t i = 1; i < 1000; ++i) tst_add_leg_demand(m, 1, 10, 1.0, 1.0, 1.0, 0);
  EXPECT_EQ(m->leg_demand[0][0].size, 999);
  // The 1,001st would be the first copy of the leg optimisation.
  EXPECT_FALSE(guarded([&] { tst_add_leg_demand(m, 1, 10, 1.0, 1.0, 1.0, 0); }));
  // The refusal comes before the append, so the list is unchanged.
  EXPECT_EQ(m->leg_demand[0][0].size, 999);
  // A new block starts from its first record.
  Belu_Opt_Manager* other = manager(1, 1, {10});
  // The place of the next record belongs to the manager's own block; the full block of m does not
  // move it.
  EXPECT_EQ(tst_add_leg_demand(other, 1, 10, 1.0, 1.0, 1.0, 0), other->leg_res_demand_mem_block);
}

TEST_F(Hooks_Test, LegDemandOutsideTheManagerStopsTheTest) {
  Belu_Opt_Manager* m = manager(1, 2, {10, 20});
  // An unknown resource, a night before the horizon and a night after it. Each is refused before a
  // list is touched, as the loop below checks.
  EXPECT_FALSE(guarded([&] { tst_add_leg_demand(m, 1, 30, 1.0, 1.0, 1.0, 0); }));
  EXPECT_FALSE(guarded([&] { tst_add_leg_demand(m, 0, 10, 1.0, 1.0, 1.0, 0); }));
  EXPECT_FALSE(guarded([&] { tst_add_leg_demand(m, 3, 10, 1.0, 1.0, 1.0, 0); }));
  for (int32_t n = 0; n < 2; ++n) {
    for (int32_t r = 0; r < 2; ++r) EXPECT_EQ(m->leg_demand[n][r].size, 0);
  }
}

TEST_F(Hooks_Test, ProductDefinitionsSegmentsAndPairs) {
  Belu_Instance* instance = belu_instance_create(3, 1, 2, 0, 1);
  belu_instance_initialize_maps(instance, 0, nullptr);
  // Product 1 uses two resources, product 2 one of them again.
  const Test_Prod_Def rows[] = {{1, 10, 1, 60.0}, {1, 20, 2, 40.0}, {2, 20, 1, 100.0}};
  // A row holds product, resource, quantity and revenue share. Ids that come up again reuse their
  // record: three rows make two products and two resources.
  tst_add_product_definitions(instance, rows, 3);
  const int32_t segments[] = {7, 8};
  tst_add_customer_segments(instance, segments, 2);
  EXPECT_EQ(instance->res_map.count, 2);
  EXPECT_EQ(instance->prod_map.count, 2);
  EXPECT_EQ(instance->cs_map.count, 2);
  auto* product = static_cast<Belu_Product*>(hash_map_record_get(&instance->prod_map, 1));
  auto* r20 = static_cast<Belu_Resource*>(hash_map_record_get(&instance->res_map, 20));
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(product->resources.count, 2);
  // A product's resources are keyed by the address of the resource record and not by its id, so
  // the record has to be looked up first.
  auto* attr = static_cast<Prod_Res_Attr*>(
      hash_map_record_get(&product->resources, reinterpret_cast<Hash_Map_Key>(r20)));
  ASSERT_NE(attr, nullptr);
  EXPECT_EQ(attr->quantity, 2);
  EXPECT_EQ(attr->revenue_pct, 40.0);

  Array_List_Struct instances{};
  opt_ref_list_init(&instances, 1);
  opt_ref_list_append(&instances, instance);
  tst_build_prod_cs(&instances);
  // Every product is paired with every segment: 2 * 2 = 4.
  EXPECT_EQ(instance->prod_cs_map.count, 4);
  // Pairs are keyed by the text of product id, underscore and segment id. The map is handed a
  // pointer to the text and must compare what it says, as this literal is not the address the pair
  // was stored under.
  const char* key = "2_8";
  auto* pair = static_cast<Belu_Prod_Cs*>(
      hash_map_record_get(&instance->prod_cs_map, reinterpret_cast<Hash_Map_Key>(key)));
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->product->id, 2);
  EXPECT_EQ(pair->cs->id, 8);
  // A second call makes no second pair.
  tst_build_prod_cs(&instances);
  EXPECT_EQ(instance->prod_cs_map.count, 4);
  // The same record as before, so the second call kept the pair; belu_instance_add_product, in
  // contrast, replaces what it finds.
  EXPECT_EQ(hash_map_record_get(&instance->prod_cs_map, reinterpret_cast<Hash_Map_Key>(key)), pair);
}

TEST_F(Hooks_Test, SoldRowsGoToTheirStartNightAndCountIntoTheProduct) {
  Belu_Instance* instance = belu_instance_create(3, 1, 2, 0, 1);
  belu_instance_initialize_maps(instance, 0, nullptr);
  belu_instance_allocate_period_arrays(instance);
  const Test_Prod_Def defs[] = {{1, 10, 1, 100.0}};
  tst_add_product_definitions(instance, defs, 1);
  const int32_t segments[] = {7};
  tst_add_customer_segments(instance, segments, 1);
  // Pairs are found through the index the load steps build.
  Multi_Instance multi{};
  opt_ref_list_init(&multi.instances, 1);
  opt_ref_list_append(&multi.instances, instance);
  // The pairs have to exist before the three initialising steps below, which prepare them for
  // belu_instance_get_prod_cs.
  tst_build_prod_cs(&multi.instances);
  belu_instance_initialize_prod_cs(&multi, nullptr);
  belu_instance_initialize_res_cs(&multi, nullptr);
  belu_instance_initialize_idx(&multi, nullptr);

  // Nights 1 and 2: a stay over both, one begun the night before, one after the horizon.
  const Test_Prod_Sold rows[] = {{1, 7, 1, 2, 3, 300.0, 0.0, 0.0},
                                 {1, 7, 0, 2, 1, 80.0, 0.0, 0.0},
                                 {1, 7, 5, 1, 9, 90.0, 0.0, 0.0}};
  tst_add_products_sold(instance, rows, 3);
  Belu_Prod_Cs* pair = belu_instance_get_prod_cs(1, 7, instance);
  ASSERT_NE(pair, nullptr);
  ASSERT_EQ(pair->sold_lists[0]->size, 1);
  // A stay is listed under its start night alone, so the two-night stay from night 1 is not
  // repeated under night 2.
  EXPECT_EQ(pair->sold_lists[1]->size, 0);
  auto* info = opt_ref_list_at<Sold_Info>(*pair->sold_lists[0], 0);
  EXPECT_EQ(info->sold, 3);
  EXPECT_EQ(info->revenue, 300.0);
  EXPECT_EQ(info->service_length, 2);
  ASSERT_EQ(pair->past_sold_list.size, 1);
  EXPECT_EQ(opt_ref_list_at<Sold_Info>(pair->past_sold_list, 0)->service_start, 0);
  // Units count on each night the stay covers inside the horizon. Night 1 has 3 from the first row
  // and 1 from the stay begun on night 0, night 2 has just the 3, and the row starting on night 5
  // adds nothing.
  EXPECT_EQ(pair->product->sold[0], 4);
  EXPECT_EQ(pair->product->sold[1], 3);

  // A row that takes a night's units on the books past what the engine counts (1,000,000) is
  // refused as the engine's loader refuses it, with a counted error: night 1 holds 4, nine rows
  // of 100,000 come to 900,004, the tenth would make 1,000,004.
  std::vector<Test_Prod_Sold> many(10, Test_Prod_Sold{1, 7, 1, 1, 100000, 10.0, 0.0, 0.0});
  // The counter runs on across calls, so the test compares the difference and not the value.
  const int64_t skipped = belu_opt_auto_test_rows_skipped();
  tst_add_products_sold(instance, many.data(), static_cast<int32_t>(many.size()));
  EXPECT_EQ(pair->product->sold[0], 900004);
  // The one entry from before plus the nine accepted rows; the refused row leaves no entry behind.
  EXPECT_EQ(pair->sold_lists[0]->size, 10);
  EXPECT_EQ(belu_opt_auto_test_rows_skipped(), skipped + 1);
  EXPECT_NE(journal().text().find("Table product_sold, column sold = 100000: with the rows before "
                                  "it, product 1 has more than 1000000 units sold on night 1; the "
                                  "row is skipped."),
            std::string::npos)
      << journal().text();

  // A row of a product without a pair stops the test.
  const Test_Prod_Sold unknown[] = {{9, 7, 1, 1, 1, 10.0, 0.0, 0.0}};
  EXPECT_FALSE(guarded([&] { tst_add_products_sold(instance, unknown, 1); }));
}

TEST_F(Hooks_Test, OverbookingFormulaTestPasses) {
  EXPECT_EQ(tst_belu_opt_func_ovbk(), 1);
}

TEST_F(Hooks_Test, CommandBecomesTheThreadsCommand) {
  // The command belongs to the thread and would outlast this test, so the earlier one is kept and
  // put back at the end.
  Command* saved = base_get_thread_local()->command;
  Command* cmd = tst_create_command(18796, 18807);
  EXPECT_EQ(base_get_thread_local()->command, cmd);
  EXPECT_EQ(cmd->opt_start_period, 18796);
  EXPECT_EQ(cmd->opt_end_period, 18807);
  EXPECT_EQ(cmd->chunk_list.size, 0);
  // Eight bytes is the size of a pointer: the list stores addresses, and so the address of a plain
  // int will do as an element below.
  EXPECT_EQ(cmd->chunk_list.type_size, 8u);
  int marker = 0;
  opt_ref_list_append(&cmd->chunk_list, &marker);
  EXPECT_EQ(cmd->chunk_list.size, 1);
  base_get_thread_local()->command = saved;
}

// ---- The registered decomposition test -------------------------------------------------------

TEST_F(Hooks_Test, DecompositionTestMatchesEveryExpectedText) {
  adapter_init(nullptr, 0);
  // The capture starts after adapter_init, so it holds only what is written from here on.
  belu_test::Stdout_Capture out;
  EXPECT_EQ(tst_belu_opt_decmps(), 1);
  // A match writes nothing to standard output.
  EXPECT_EQ(out.take(), "");
  adapter_term();
}

}  // namespace
