// Tests of decomposition/opt_manager.h: the optimisation manager: the state of one instance while
// it is optimised.
#include "decomposition/opt_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/command.h"
#include "base/log.h"
#include "base/memory.h"
#include "decomposition/opt_host_patch.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "support/base_fixture.h"
#include "support/opt_instance_builder.h"

namespace {

using belu_test::Opt_Host_Patch;
using belu_test::Opt_Instance_Builder;

// The creation's one step, counted.
int g_wash_calls = 0;
// The manager handed to the last call, so a test can tell that the step got the very manager that
// creation returned.
Belu_Opt_Manager* g_wash_manager = nullptr;
// Takes the place of the onbook_wash_los step: it leaves the manager untouched, so what the tests
// see in it comes from creation itself.
int32_t counting_wash(Belu_Opt_Manager* m) {
  g_wash_calls += 1;
  g_wash_manager = m;
  return 0;
}

// Fixture that runs each test with a recording host and a step table whose wash step is
// counting_wash. The host is patched after the base set-up and put back before the base tear-down.
class Opt_Manager_Test : public belu_test::Base_Test {
 protected:
  void SetUp() override {
    Base_Test::SetUp();
    host_ = std::make_unique<Opt_Host_Patch>();
    // A copy, so that replacing one step leaves the shared default table as it was for other
    // tests.
    steps_ = *belu_opt_default_steps();
    steps_.onbook_wash_los = counting_wash;
    g_wash_calls = 0;
    g_wash_manager = nullptr;
  }
  void TearDown() override {
    // Released by hand because members are destroyed after TearDown returns, which would leave the
    // patched table bound while the base fixture is taken down.
    host_.reset();
    Base_Test::TearDown();
  }

  // Instance 7: nights 100..104, three resources, two segments, four products, four service
  // lengths, three booking windows, one control group.
  Belu_Instance* standard_instance(int32_t workflow) {
    // The nights run from 100 to 104, both included. The 98 is one above the current_period_index
    // of 97 that the creation test expects.
    Opt_Instance_Builder b(7, 100, 104, 98, workflow);
    Belu_Resource* r10 = b.add_resource(10);
    Belu_Resource* r20 = b.add_resource(20);
    b.add_resource(30);
    Belu_Customer_Segment* cs1 = b.add_segment(1);
    b.add_segment(2);
    Belu_Product* p1 = b.add_product(101, {{r10, 1}});
    b.add_product(102, {{r20, 1}});
    b.add_product(103, {{r10, 1}, {r20, 1}});
    // One product takes two units of a single resource, another takes one unit of each of two, so
    // quantities and resource counts differ between products.
    b.add_product(104, {{r10, 2}});
    b.add_group(1, 1, b.add_prod_cs(p1, cs1, "AY"), {});
    b.set_service_lengths({1, 2, 3, 7});
    b.set_booking_windows({5, 9, 12});
    return b.build();
  }

  // Creates the manager with the fixture's steps in place of the defaults; the caller deletes it.
  Belu_Opt_Manager* create(Belu_Instance* instance) {
    return belu_opt_manager_create_with_steps(instance, &steps_);
  }

  std::unique_ptr<Opt_Host_Patch> host_;
  Belu_Opt_Steps steps_;
};

// Checks that the rows of a table lie one after another in a single block and that the cells are
// zero. With 3 columns, row 2 must start 6 cells after row 0. Cells are compared as bytes, so the
// same check serves numbers and structs that have no comparison of their own.
template <typename T>
void expect_contiguous_zero_table(T** table, int32_t rows, int32_t cols) {
  ASSERT_NE(table, nullptr);
  for (int32_t d = 0; d < rows; ++d) {
    EXPECT_EQ(table[d], table[0] + d * cols) << "row " << d;
    for (int32_t r = 0; r < cols; ++r) {
      const T zero{};
      EXPECT_EQ(std::memcmp(&table[d][r], &zero, sizeof(T)), 0) << d << "," << r;
    }
  }
}

// Checks that each cell holds a list that is empty but ready for use: storage for one element is
// already there, and elements are pointers of 8 bytes, not values.
void expect_empty_ref_lists(Array_List_Struct** table, int32_t rows, int32_t cols) {
  ASSERT_NE(table, nullptr);
  for (int32_t d = 0; d < rows; ++d) {
    for (int32_t r = 0; r < cols; ++r) {
      const Array_List_Struct& list = table[d][r];
      EXPECT_NE(list.data, nullptr);
      EXPECT_EQ(list.size, 0);
      EXPECT_EQ(list.capacity, 1);
      EXPECT_EQ(list.by_value, 0);
      EXPECT_EQ(list.type_size, 8u);
    }
  }
}

TEST_F(Opt_Manager_Test, CreatesDimensionsTablesLocksAndSeedForEachWorkflow) {
  for (int32_t workflow : {1, 2, 3}) {
    SCOPED_TRACE("workflow " + std::to_string(workflow));
    // The counts below are exact for one creation, so what the previous workflow recorded has to
    // go first.
    host_->clear();
    g_wash_calls = 0;
    Belu_Instance* instance = standard_instance(workflow);
    // Taken after the instance is built, so the comparison at the end of the pass covers the
    // manager's memory alone.
    const double bytes_before = base_memory_total_bytes();
    Belu_Opt_Manager* m = create(instance);

    EXPECT_EQ(m->instance, instance);
    EXPECT_EQ(m->opt_start_period, 100);
    EXPECT_EQ(m->opt_end_period, 104);
    // One below the 98 given to the builder.
    EXPECT_EQ(m->current_period_index, 97);
    // Both end nights count: 104 - 100 + 1 = 5.
    EXPECT_EQ(m->num_od, 5);
    EXPECT_EQ(m->num_rc, 3);
    EXPECT_EQ(m->num_res, 3);
    EXPECT_EQ(m->num_cs, 2);
    EXPECT_EQ(m->num_prod, 4);
    EXPECT_EQ(m->num_los, 4);
    EXPECT_EQ(m->num_bw, 3);
    EXPECT_EQ(m->iteration, 0);
    EXPECT_EQ(m->num_successful_simulations, 0);
    EXPECT_EQ(m->bar_decided, 0);
    EXPECT_EQ(m->table_data_path, nullptr);
    EXPECT_EQ(m->table_subdirectory, nullptr);
    EXPECT_FALSE(belu_instance_is_failed(instance));

    // The LP solver extension, by its wide name.
    ASSERT_EQ(host_->loaded.size(), 1u);
    EXPECT_EQ(host_->loaded[0], "zrelnqs");
    EXPECT_EQ(host_->loaded_lengths[0], 7);
    ASSERT_NE(m->solver_extension, nullptr);
    EXPECT_NE(zrGetHandle()->zrExtensionInterface(m->solver_extension), nullptr);
    EXPECT_NE(m->rlp_info, nullptr);

    // Two named locks from zeroed attributes, usable as the simulations use them.
    ASSERT_EQ(host_->locks_created.size(), 2u);
    EXPECT_EQ(host_->locks_created[0].name, "rng_lock");
    EXPECT_EQ(host_->locks_created[1].name, "bid_price_lock");
    EXPECT_TRUE(host_->locks_created[0].zero_attributes);
    EXPECT_TRUE(host_->locks_created[1].zero_attributes);
    ZRHandle* h = zrGetHandle();
    // Acquiring and releasing shows that the stored pointers are working locks and not just
    // non-null values.
    for (ZRLock* lock : {m->rng_lock, m->bid_price_lock}) {
      ASSERT_NE(lock, nullptr);
      EXPECT_EQ(h->zrLockAcquire(lock, 1, 1), ZR_OK);
      EXPECT_EQ(h->zrLockRelease(lock), ZR_OK);
    }

    // Seed 123 with the default method: the 1998 seeding, mt[i] = 69069 mt[i-1] mod 2^32.
    EXPECT_EQ(m->rng.seed, 123);
    EXPECT_EQ(m->rng.seed_used, 123);
    EXPECT_EQ(m->rng.initialised, 1);
    EXPECT_EQ(m->rng.mt[0], 123u);
    // 69069 * 123 = 8495487 still fits in 32 bits. The next product, 586774791603, does not and
    // leaves 2659239347 modulo 2^32, so the two values together check the multiplication and the
    // wrap.
    EXPECT_EQ(m->rng.mt[1], 8495487u);
    EXPECT_EQ(m->rng.mt[2], 2659239347u);
    // An index equal to the 624 words of the state means that none has been drawn yet; the first
    // draw has to generate a new block.
    EXPECT_EQ(m->rng.mti, 624);

    // Tables of every workflow.
    expect_contiguous_zero_table(m->bid_price, 5, 3);
    expect_contiguous_zero_table(m->ovbk_stats, 5, 3);
    expect_contiguous_zero_table(m->rc_data, 5, 3);
    ASSERT_NE(m->house_overbooking_limit, nullptr);
    for (int32_t d = 0; d < 5; ++d) EXPECT_EQ(m->house_overbooking_limit[d], 0);
    ASSERT_NE(m->ocpn_rev_fcst, nullptr);
    for (int32_t d = 0; d < 5; ++d) {
      for (int32_t r = 0; r < 3; ++r) {
        for (int32_t c = 0; c < 2; ++c) {
          // Three dimensions in one block, with the segment running fastest: night 1, class 2,
          // segment 1 is element (1 * 3 + 2) * 2 + 1 = 11.
          EXPECT_EQ(&m->ocpn_rev_fcst[d][r][c], &m->ocpn_rev_fcst[0][0][0] + (d * 3 + r) * 2 + c);
          EXPECT_EQ(m->ocpn_rev_fcst[d][r][c].occupancy, 0.0);
        }
      }
    }
    for (const Array_List_Struct* list : {&m->all_los_demand_list, &m->rlp_product_list}) {
      EXPECT_EQ(list->size, 0);
      EXPECT_EQ(list->capacity, 1);
      EXPECT_EQ(list->type_size, 8u);
      EXPECT_EQ(list->by_value, 0);
    }
    // The standard instance has one control group, and each group gives one entry.
    EXPECT_EQ(m->anchored_prod_cs_list.size, 1);

    // Workflow 1 alone has the leg, bucket and bid-price-vector tables.
    if (workflow == 1) {
      expect_contiguous_zero_table(m->prev_bid_price, 5, 3);
      expect_empty_ref_lists(m->leg_demand, 5, 3);
      expect_empty_ref_lists(m->leg_demand_2, 5, 3);
      expect_empty_ref_lists(m->buckets, 5, 3);
      expect_empty_ref_lists(m->buckets_2, 5, 3);
      expect_contiguous_zero_table(m->bid_price_matrix, 5, 3);
    } else {
      EXPECT_EQ(m->prev_bid_price, nullptr);
      EXPECT_EQ(m->leg_demand, nullptr);
      EXPECT_EQ(m->leg_demand_2, nullptr);
      EXPECT_EQ(m->buckets, nullptr);
      EXPECT_EQ(m->buckets_2, nullptr);
      EXPECT_EQ(m->bid_price_matrix, nullptr);
    }

    EXPECT_EQ(g_wash_calls, 1);
    EXPECT_EQ(g_wash_manager, m);

    // Deletion has to undo the whole creation: both locks, the extension and every byte taken
    // since bytes_before.
    belu_opt_manager_delete(m);
    EXPECT_EQ(host_->locks_destroyed, 2);
    EXPECT_EQ(host_->extension_releases, 1);
    EXPECT_EQ(base_memory_total_bytes(), bytes_before);
  }
}

// Runs creation on instances that lack one map or another. The number of booking windows never
// falls below one in these cases, whether the map is missing, empty or has a single entry, while a
// missing service-length map gives a count of zero. The last part does the same with an instance
// that has nothing but its nights.
TEST_F(Opt_Manager_Test, MissingMapsGiveZeroCountsAndOneBookingWindow) {
  struct Case {
    const char* name;
    bool service_lengths;
    std::vector<int32_t> windows;
    bool window_map;
    int32_t num_los;
    int32_t num_bw;
  };
  const Case cases[] = {
      {"no booking-window map", true, {}, false, 2, 1},
      {"empty booking-window map", true, {}, true, 2, 1},
      {"one booking window", true, {4}, true, 2, 1},
      {"two booking windows", true, {4, 8}, true, 2, 2},
      {"no service-length map", false, {4, 8}, true, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opt_Instance_Builder b(3, 10, 11, 10, 1);
    Belu_Resource* r = b.add_resource(1);
    Belu_Customer_Segment* cs = b.add_segment(1);
    b.add_group(1, 0, b.add_prod_cs(b.add_product(1, {{r, 1}}), cs, "AY"), {});
    if (c.service_lengths) b.set_service_lengths({1, 3});
    // Called with an empty vector as well, which makes an empty map; leaving the call out makes a
    // missing one.
    if (c.window_map) b.set_booking_windows(c.windows);
    Belu_Instance* instance = b.build();
    const double bytes_before = base_memory_total_bytes();
    Belu_Opt_Manager* m = create(instance);
    EXPECT_EQ(m->num_los, c.num_los);
    EXPECT_EQ(m->num_bw, c.num_bw);
    ASSERT_EQ(m->anchored_prod_cs_list.size, 1);
    auto* group = opt_ref_list_at<Anchored_Prod_Cs>(m->anchored_prod_cs_list, 0);
    ASSERT_NE(group->ad_los, nullptr);
    // Without service lengths the array of rows still exists, but its rows have no cells to point
    // to and are null.
    if (c.num_los == 0) {
      EXPECT_EQ(group->ad_los[0], nullptr);
    }
    belu_opt_manager_delete(m);
    EXPECT_EQ(base_memory_total_bytes(), bytes_before);
  }

  // An instance without resources, segments or products.
  Opt_Instance_Builder b(4, 10, 12, 10, 1);
  Belu_Instance* empty = b.build();
  const double bytes_before = base_memory_total_bytes();
  Belu_Opt_Manager* m = create(empty);
  EXPECT_EQ(m->num_od, 3);
  EXPECT_EQ(m->num_rc, 0);
  EXPECT_EQ(m->num_cs, 0);
  EXPECT_EQ(m->num_prod, 0);
  EXPECT_EQ(m->num_los, 0);
  // One booking window remains even here, though the builder was given none.
  EXPECT_EQ(m->num_bw, 1);
  EXPECT_EQ(m->anchored_prod_cs_list.size, 0);
  belu_opt_manager_delete(m);
  EXPECT_EQ(base_memory_total_bytes(), bytes_before);
}

// Creation corrects the costs in the instance's own resources, not in a copy, so the test reads
// them back from there.
TEST_F(Opt_Manager_Test, NegativeOrMissingCostOfWalkBecomesZero) {
  Opt_Instance_Builder b(7, 100, 104, 98, 2);
  Belu_Resource* r10 = b.add_resource(10);
  Belu_Resource* r20 = b.add_resource(20);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN compares false with everything, so a test for less than zero alone would let the second
  // night through. The fourth and fifth nights hold values that must stay as they are.
  const double given[5] = {-5.0, nan, -1.0, 0.0, 7.5};
  for (int32_t d = 0; d < 5; ++d) {
    r10->cost_of_walk[d] = given[d];
    // The second resource has valid costs of 10 to 14, which must come through unchanged.
    r20->cost_of_walk[d] = 10.0 + d;
  }
  Belu_Instance* instance = b.build();
  Belu_Opt_Manager* m = create(instance);
  const double expected[5] = {0.0, 0.0, 0.0, 0.0, 7.5};
  for (int32_t d = 0; d < 5; ++d) {
    EXPECT_EQ(r10->cost_of_walk[d], expected[d]) << "night " << d;
    // Needed besides the equality check, because -0.0 == 0.0 holds and a negative zero would pass
    // there unnoticed.
    EXPECT_FALSE(std::signbit(r10->cost_of_walk[d])) << "night " << d;
    EXPECT_EQ(r20->cost_of_walk[d], 10.0 + d) << "night " << d;
  }
  belu_opt_manager_delete(m);
}

TEST_F(Opt_Manager_Test, CommandAndDebugComponentsSetLimitSamplingAndDebugLevel) {
  Belu_Instance* instance = standard_instance(2);
  Belu_Opt_Manager* m = create(instance);
  // The values a manager gets before the test sets a command or any debug flags: a limit of -1 and
  // both levels at 0.
  EXPECT_EQ(m->solver_time_limit, -1.0);
  EXPECT_EQ(m->sampling_level, 0);
  EXPECT_EQ(m->debug_level, 0);
  belu_opt_manager_delete(m);

  Command cmd{};
  cmd.solver_time_limit = 30;
  cmd.sampling_level = 2;
  // The context keeps a pointer to this local variable, so it is cleared again before the test
  // returns.
  context()->command = &cmd;
  struct Case {
    const char* flags;
    int32_t level;
  };
  // The flag qdx_out gives level 2 with or without debug beside it, debug alone gives 1, and a
  // flag of another kind leaves the level at 0. The time limit and the sampling level come from
  // the command and stay the same throughout.
  for (const Case& c : {Case{"", 0}, Case{"debug", 1}, Case{"qdx_out", 2}, Case{"debug qdx_out", 2},
                        Case{"opt_validate", 0}}) {
    SCOPED_TRACE(c.flags);
    base_set_debug_flags(c.flags);
    // The flags are set before this call because the manager takes its debug level while it is
    // created.
    m = create(instance);
    EXPECT_EQ(m->solver_time_limit, 30.0);
    EXPECT_EQ(m->sampling_level, 2);
    EXPECT_EQ(m->debug_level, c.level);
    belu_opt_manager_delete(m);
  }
  base_set_debug_flags(nullptr);
  context()->command = nullptr;
}

// Builds seven control groups on one base product and checks the entry made for each: its anchor,
// its flags and the layout of its decision tables.
TEST_F(Opt_Manager_Test, OneAnchoredGroupPerControlGroupWithSameResourcesFlag) {
  Opt_Instance_Builder b(7, 100, 102, 99, 1);
  Belu_Resource* r10 = b.add_resource(10);
  Belu_Resource* r20 = b.add_resource(20);
  Belu_Resource* r30 = b.add_resource(30);
  Belu_Customer_Segment* cs1 = b.add_segment(1);
  Belu_Customer_Segment* cs2 = b.add_segment(2);
  Belu_Product* base = b.add_product(1, {{r10, 1}, {r20, 1}});
  // The same resources and quantities as the base product, listed in the other order, which must
  // still count as equal.
  Belu_Product* same = b.add_product(2, {{r20, 1}, {r10, 1}});
  Belu_Product* other_quantity = b.add_product(3, {{r10, 2}, {r20, 1}});
  Belu_Product* other_resource = b.add_product(4, {{r10, 1}, {r30, 1}});
  Belu_Product* fewer = b.add_product(5, {{r10, 1}});
  b.set_service_lengths({1, 2});
  b.set_booking_windows({1, 2});

  // Members counted as standard ('S') or "LY" must use the anchor's resources in the anchor's
  // quantities; other members may differ.
  struct Member {
    const char* type;
    Belu_Product* product;
  };
  struct Case {
    int32_t id;
    int32_t configured;
    std::vector<Member> members;
    int32_t same_resources;
  };
  // Members of type LS, NS and LY are compared with the anchor here and those of type LI are not.
  // Group 12 therefore keeps the flag at 1 although its LI member uses resource 30, and group 14
  // loses it through an LY member with that same product. Group 11 has no members and so nothing
  // that differs.
  const std::vector<Case> cases = {
      {11, 1, {}, 1},
      {12, 1, {{"LS", same}, {"LI", other_resource}}, 1},
      {13, 1, {{"LS", other_quantity}}, 0},
      {14, 1, {{"LY", other_resource}}, 0},
      {15, 1, {{"NS", fewer}}, 0},
      {16, 1, {{"LI", fewer}, {"LY", same}}, 1},
      {17, 0, {{"LI", other_quantity}}, 1},
  };
  std::vector<Belu_Prod_Cs*> anchors;
  for (const Case& c : cases) {
    // A new anchor for each group, even though the product is the same, since anchored_prod_cs_idx
    // has room for one position per anchor.
    Belu_Prod_Cs* anchor = b.add_prod_cs(base, cs1, "AY");
    std::vector<Belu_Prod_Cs*> members;
    for (const Member& member : c.members) {
      members.push_back(b.add_prod_cs(member.product, cs2, member.type));
    }
    b.add_group(c.id, c.configured, anchor, members);
    anchors.push_back(anchor);
  }
  Belu_Instance* instance = b.build();
  Belu_Opt_Manager* m = create(instance);

  // In the order of the instance's control-group map.
  ASSERT_EQ(m->anchored_prod_cs_list.size, static_cast<int32_t>(cases.size()));
  // The map's own iteration order decides the positions, which need not be the order in which the
  // groups were added.
  const Hash_Map& map = instance->control_grp_map;
  Hash_Map_Iterator it = hash_map_iterator(map.buckets, map.bucket_count);
  for (int32_t i = 0; it.has_next; ++i) {
    const auto* group = static_cast<const Control_Grp*>(it.next(&it)->value);
    EXPECT_EQ(opt_ref_list_at<Anchored_Prod_Cs>(m->anchored_prod_cs_list, i)->anchor_prod_cs,
              group->anchor)
        << "position " << i;
  }

  std::vector<BAR_Decision*> blocks;
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE("group " + std::to_string(cases[k].id));
    Belu_Prod_Cs* anchor = anchors[k];
    // The index is checked against the bounds of the list first, because the next step uses it to
    // fetch the entry.
    ASSERT_GE(anchor->anchored_prod_cs_idx, 0);
    ASSERT_LT(anchor->anchored_prod_cs_idx, m->anchored_prod_cs_list.size);
    auto* group =
        opt_ref_list_at<Anchored_Prod_Cs>(m->anchored_prod_cs_list, anchor->anchored_prod_cs_idx);
    EXPECT_EQ(group->anchor_prod_cs, anchor);
    EXPECT_EQ(group->configured, cases[k].configured);
    EXPECT_EQ(group->same_resources, cases[k].same_resources);
    // [num_od][num_los] cells, each with its own run of num_bw decisions from one block.
    ASSERT_NE(group->ad_los, nullptr);
    for (int32_t d = 0; d < 3; ++d) {
      for (int32_t l = 0; l < 2; ++l) {
        const BAR_Demand_Price_By_AD_LOS& cell = group->ad_los[d][l];
        // Cells run by night and then by length, and each owns two decisions. Night 1, length 1 is
        // cell 1 * 2 + 1 = 3, and its decisions start at 3 * 2 = 6 in the group's block.
        EXPECT_EQ(&cell, &group->ad_los[0][0] + d * 2 + l);
        EXPECT_EQ(cell.decisions, group->ad_los[0][0].decisions + (d * 2 + l) * 2);
        EXPECT_EQ(cell.num_rates, 0);
        // The last decision of the run, so the zeroing is checked up to its end.
        EXPECT_EQ(cell.decisions[1].decision, 0);
      }
    }
    blocks.push_back(group->ad_los[0][0].decisions);
  }
  // Each later group must have a block other than the first group's.
  for (size_t i = 1; i < blocks.size(); ++i) EXPECT_NE(blocks[i], blocks[0]);
  belu_opt_manager_delete(m);
}

// The extension is loaded after the dimensions are known and before anything else is made. A
// failure there marks the instance as failed and still returns a manager, which the caller has to
// delete.
TEST_F(Opt_Manager_Test, UnloadableSolverLeavesFatalManagerThatCanBeDeleted) {
  host_->fail_extension = true;
  Belu_Instance* instance = standard_instance(1);
  const double bytes_before = base_memory_total_bytes();
  Belu_Opt_Manager* m = create(instance);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(belu_instance_is_failed(instance));
  EXPECT_NE(journal().text().find("Error: Failed to create ZRLNQS extension."), std::string::npos)
      << journal().text();
  EXPECT_EQ(m->solver_extension, nullptr);
  // Already filled in, which shows that the dimensions are taken before the load.
  EXPECT_EQ(m->num_od, 5);
  // Refused creations are recorded too, so an empty list means that no lock was even asked for.
  EXPECT_TRUE(host_->locks_created.empty());
  EXPECT_EQ(m->rlp_info, nullptr);
  EXPECT_EQ(m->bid_price, nullptr);
  EXPECT_EQ(m->leg_demand, nullptr);
  EXPECT_EQ(m->rng.seed, 0);
  EXPECT_EQ(g_wash_calls, 0);
  // Deletion meets a manager whose later members are still null: it must release no extension and
  // destroy no lock, yet give back all memory.
  belu_opt_manager_delete(m);
  EXPECT_EQ(host_->extension_releases, 0);
  EXPECT_EQ(host_->locks_destroyed, 0);
  EXPECT_EQ(base_memory_total_bytes(), bytes_before);
}

// The two locks are made in a fixed order, rng_lock first, so failing one or the other leaves none
// or one to destroy. The seeding, the tables and the wash step come after both and must not have
// happened in either case.
TEST_F(Opt_Manager_Test, LockFailureLeavesFatalManagerThatCanBeDeleted) {
  struct Case {
    const char* lock;
    const char* message;
    int locks_made;
  };
  for (const Case& c :
       {Case{"rng_lock",
             "Error: Failed to create ZR Lock for random number generator of instance 7.", 0},
        Case{"bid_price_lock",
             "Error: Failed to create ZR Lock for bid price vector of instance 7.", 1}}) {
    SCOPED_TRACE(c.lock);
    host_->clear();
    // Set after clear(), which would otherwise wipe the name.
    host_->fail_lock = c.lock;
    journal().clear();
    g_wash_calls = 0;
    // A new instance for each case, so that the failure seen below cannot be left over from the
    // case before.
    Belu_Instance* instance = standard_instance(1);
    const double bytes_before = base_memory_total_bytes();
    Belu_Opt_Manager* m = create(instance);
    EXPECT_TRUE(belu_instance_is_failed(instance));
    EXPECT_NE(journal().text().find(c.message), std::string::npos) << journal().text();
    EXPECT_EQ(m->rng.seed, 0);
    EXPECT_EQ(m->bid_price, nullptr);
    EXPECT_EQ(g_wash_calls, 0);
    belu_opt_manager_delete(m);
    // The extension was loaded before the locks were tried, so it has to be released although
    // creation stopped halfway.
    EXPECT_EQ(host_->extension_releases, 1);
    EXPECT_EQ(host_->locks_destroyed, c.locks_made);
    EXPECT_EQ(base_memory_total_bytes(), bytes_before);
  }
}

// Two managers of one instance live side by side. The seed does not depend on earlier creations,
// so both generators must hold the same state, word for word, and would yield the same numbers.
TEST_F(Opt_Manager_Test, SameInstanceTwiceGetsTheSameGenerator) {
  Belu_Instance* instance = standard_instance(2);
  Belu_Opt_Manager* a = create(instance);
  Belu_Opt_Manager* b = create(instance);
  EXPECT_EQ(std::memcmp(a->rng.mt, b->rng.mt, sizeof(a->rng.mt)), 0);
  EXPECT_EQ(a->rng.mti, b->rng.mti);
  EXPECT_EQ(a->rng.seed_used, b->rng.seed_used);
  belu_opt_manager_delete(a);
  belu_opt_manager_delete(b);
}

// What the later steps hang off a workflow-1 manager, made as they make it, is all released by
// the deletion with the sizes it was made with.
TEST_F(Opt_Manager_Test, DeletionReleasesWhatTheStepsLeaveInTheManager) {
  // Workflow 1, because the leg, bucket and bid price matrix tables filled below are null in the
  // others.
  Belu_Instance* instance = standard_instance(1);
  const double bytes_before = base_memory_total_bytes();
  Belu_Opt_Manager* m = create(instance);

  for (int32_t i = 0; i < 4; ++i) {
    auto* record =
        static_cast<Belu_Opt_Los_Prod_Demand*>(BASE_MALLOC(sizeof(Belu_Opt_Los_Prod_Demand)));
    // These records are allocated one by one and belong to the list, so deletion frees each of
    // them.
    opt_ref_list_append(&m->all_los_demand_list, record);
  }
  m->mr_los_demand_block =
      static_cast<Belu_Opt_Los_Prod_Demand*>(BASE_MALLOC(4 * sizeof(Belu_Opt_Los_Prod_Demand)));
  m->mr_los_demand_list =
      static_cast<Belu_Opt_Los_Prod_Demand**>(BASE_MALLOC(4 * sizeof(Belu_Opt_Los_Prod_Demand*)));
  for (int32_t i = 0; i < 2; ++i) {
    auto* product = static_cast<Rlp_Product*>(BASE_MALLOC(sizeof(Rlp_Product)));
    opt_ref_list_init(&product->price_grid_list, 1);
    for (int32_t k = 0; k < 3; ++k) {
      // The price grid points to records that all_los_demand_list owns. Deletion may free the
      // grid's storage but not the records, or they would be freed twice.
      opt_ref_list_append(&product->price_grid_list,
                          opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(m->all_los_demand_list, k));
    }
    opt_ref_list_append(&m->rlp_product_list, product);
  }
  // The field holds half the number of doubles: for a size of 6 the block has 2 * 6 = 12, and
  // deletion must work out the same amount.
  m->rlp_bar_decision_mem_size = 6;
  m->rlp_bar_decision_mem = static_cast<double*>(BASE_MALLOC(2 * 6 * sizeof(double)));

  // Kept in bytes, not in records; this is the size the block is released with.
  m->leg_res_demand_mem_block_size = 8 * sizeof(Belu_Opt_Leg_Res_Demand);
  m->leg_res_demand_mem_block =
      static_cast<Belu_Opt_Leg_Res_Demand*>(BASE_MALLOC(m->leg_res_demand_mem_block_size));
  // Points at the fifth record of the same block, so it must not be freed on its own.
  m->leg_res_demand_mem_block_2 = m->leg_res_demand_mem_block + 4;
  for (int32_t d = 0; d < m->num_od; ++d) {
    for (int32_t r = 0; r < m->num_rc; ++r) {
      opt_ref_list_append(&m->leg_demand[d][r], m->leg_res_demand_mem_block);
      // The second append goes beyond the starting capacity of 1, so deletion also meets lists
      // that have grown. The records lie in the shared block and are not freed through these
      // lists.
      opt_ref_list_append(&m->leg_demand[d][r], m->leg_res_demand_mem_block + 1);
      opt_ref_list_append(&m->leg_demand_2[d][r], m->leg_res_demand_mem_block_2);
      Belu_Opt_Bid_Price_Matrix& cell = m->bid_price_matrix[d][r];
      cell.max_vc = d + r;
      // Prices run from index 0 to max_vc, hence one more than max_vc: the last cell, night 4 and
      // class 2, has max_vc 6 and 7 prices.
      cell.bid_prices = static_cast<double*>(BASE_MALLOC((cell.max_vc + 1) * sizeof(double)));
      for (int32_t k = 0; k < 3; ++k) {
        // Unlike the leg records, each bucket is an allocation of its own that deletion has to
        // free through its list.
        opt_ref_list_append(&m->buckets[d][r], BASE_MALLOC(sizeof(Belu_Opt_Bucket)));
        opt_ref_list_append(&m->buckets_2[d][r], BASE_MALLOC(sizeof(Belu_Opt_Bucket)));
      }
    }
  }

  belu_opt_manager_delete(m);
  EXPECT_EQ(base_memory_total_bytes(), bytes_before);
}

}  // namespace
