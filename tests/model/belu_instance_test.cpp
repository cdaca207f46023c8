// The optimisation instance: its defaults, status bits set from several threads, dense
// indexes and the two pair matrices with their placeholders, empty id sets.
#include "model/belu_instance.h"

#include <gtest/gtest.h>
#include <zr/zr.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/hash_map.h"
#include "base/memory.h"
#include "model/belu_customer_segment.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "model/belu_res_cs.h"
#include "model/belu_resource.h"
#include "model_support.h"
#include "service/chunk.h"

namespace {

using belu_test::Finding;
using belu_test::take_findings;

class Instance_Test : public belu_test::Model_Test {};

TEST_F(Instance_Test, CreatedWithTheParameterDefaults) {
  Belu_Instance* in = belu_instance_create(7, 10, 13, 9, 2);
  EXPECT_EQ(in->id, 7);
  EXPECT_EQ(in->status, 0u);
  EXPECT_EQ(in->status_tag, 3157);
  EXPECT_EQ(in->load_state, 0);
  EXPECT_EQ(in->opt_start_period, 10);
  EXPECT_EQ(in->opt_end_period, 13);
  EXPECT_EQ(in->current_period, 9);
  EXPECT_EQ(in->workflow, 2);
  EXPECT_EQ(in->service_start, -1);
  EXPECT_EQ(in->demand_distribution, 1);
  EXPECT_EQ(in->dynamic_price, 0);
  EXPECT_EQ(in->linked_dmd_open_with_anchor, 0);
  EXPECT_EQ(in->max_iter, 6);
  EXPECT_EQ(in->max_overbooking_limit, 1000000);
  EXPECT_EQ(in->resource_opt_method, 1);
  EXPECT_EQ(in->bid_price_delta_on, 0.0);
  EXPECT_EQ(in->bid_price_threshold, 1.0);
  EXPECT_EQ(in->decision_by_iteration, 0);
  EXPECT_EQ(in->upgrade_by_service_length, 1);
  EXPECT_EQ(in->num_rlp_scenarios, 10);
  EXPECT_EQ(in->num_overbooking_scenarios, 1);
  EXPECT_EQ(in->max_control_grp_id, 0);
  EXPECT_EQ(in->overbooking_multiplier, 1.5);
  EXPECT_EQ(in->discretize_method, 1);
  EXPECT_EQ(in->discretize_threshold, 0.001);
  EXPECT_EQ(in->max_partitions, 10000);
  EXPECT_EQ(in->write_time_dp_revenue, 0);
  EXPECT_EQ(in->decision_by_period, 0);
  EXPECT_EQ(in->forecast_instance, nullptr);
  EXPECT_EQ(belu_instance_create(8, -1, -1, 1, 0)->workflow, 0);

  belu_instance_initialize_maps(in, 3, nullptr);
  EXPECT_EQ(in->multi_instance_ordinal, 3);
  EXPECT_EQ(in->leg_bucket_threshold, 1.0);
  EXPECT_EQ(in->leg_bucket_factor, 0.98);
  EXPECT_EQ(in->has_cancel_rebook, 0);
  EXPECT_EQ(in->res_map.count, 0);
  EXPECT_EQ(in->prod_reverse_map, nullptr);
  // The pair map takes its "%d_%d" keys in any case.
  char key[] = "4_5";
  hash_map_record_put(&in->prod_cs_map, reinterpret_cast<Hash_Map_Key>(key), in);
  EXPECT_EQ(hash_map_record_get(&in->prod_cs_map, reinterpret_cast<Hash_Map_Key>("4_5")), in);

  belu_instance_allocate_period_arrays(in);
  EXPECT_EQ(in->service_length, 4);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(in->ovbk_upper_bound[p], -1);
    EXPECT_EQ(in->occupancy_target[p], 0.0);
  }
}

TEST_F(Instance_Test, StatusStatesReportTheirMessageOutsideDataQualityMode) {
  Belu_Instance* in = make_instance(7, 10, 12);
  belu_instance_set_status(in, 1);
  belu_instance_set_status(in, 2);
  EXPECT_EQ(belu_instance_is_failed(in), 0);
  belu_instance_set_status(in, 8);  // no message
  belu_instance_set_fatal(in);
  EXPECT_EQ(in->status, 1u | 2u | 8u | 4u);
  EXPECT_EQ(belu_instance_is_failed(in), 1);
  EXPECT_EQ(journal_lines(ZR_JOURNAL_WARNING),
            (std::vector<std::string>{"The following optimization instance is set to a warning "
                                      "state: OPTIMIZATION_INSTANCE_ID=7. Processing will "
                                      "continue."}));
  EXPECT_EQ(journal_lines(ZR_JOURNAL_ERROR),
            (std::vector<std::string>{
                "The following optimization instance is set to a non-fatal error state: "
                "OPTIMIZATION_INSTANCE_ID=7. Processing will continue.",
                "The following optimization instance is set to a fatal error state: "
                "OPTIMIZATION_INSTANCE_ID=7. Processing will be stopped for this optimization "
                "instance."}));

  // In data-quality mode neither changes anything, and nothing is collected.
  dq_mode = 1;
  journal().clear();
  Belu_Instance* other = make_instance(8, 10, 12);
  belu_instance_set_status(other, 4);
  belu_instance_set_fatal(other);
  EXPECT_EQ(other->status, 0u);
  EXPECT_TRUE(journal().writes().empty());
  EXPECT_TRUE(take_findings().empty());
}

struct Status_Worker {
  std::vector<Belu_Instance*>* instances;
  int32_t state;
  std::atomic<int>* ready;
};

void set_states(void* argument) {
  auto* w = static_cast<Status_Worker*>(argument);
  // All workers start at once, so the three bits of each instance are set close together.
  w->ready->fetch_add(1);
  while (w->ready->load() < 3) {
  }
  for (Belu_Instance* in : *w->instances) {
    belu_instance_set_status(in, w->state);
  }
}

// Row callbacks of several load tasks set bits of one instance at once; none may be lost.
TEST_F(Instance_Test, StatusBitsFromSeveralThreadsAllArrive) {
  std::vector<Belu_Instance*> instances;
  for (int i = 0; i < 500; ++i) instances.push_back(belu_instance_create(i + 1, 1, 2, 1, 1));
  // The status messages need no context: without one they go to standard output.
  belu_test::Stdout_Capture quiet;
  std::atomic<int> ready{0};
  Status_Worker workers[] = {
      {&instances, 1, &ready}, {&instances, 2, &ready}, {&instances, 4, &ready}};
  ZRHandle* h = zrGetHandle();
  std::vector<ZRThread*> threads;
  for (Status_Worker& w : workers) {
    ZRThreadAttributes attributes{};
    attributes.function = set_states;
    attributes.argument = &w;
    threads.push_back(h->zrThreadCreate(h, &attributes, nullptr, "rows"));
    ASSERT_NE(threads.back(), nullptr);
  }
  for (ZRThread* t : threads) EXPECT_EQ(h->zrThreadDestroy(t), ZR_OK);
  quiet.take();
  int complete = 0;
  for (Belu_Instance* in : instances) complete += in->status == 7u ? 1 : 0;
  EXPECT_EQ(complete, 500);
}

// ---- dense indexes and pair matrices ------------------------------------------------------------

class Index_Test : public belu_test::Model_Test {
 protected:
  static Belu_Product* add_product(Belu_Instance* in, int id) {
    Belu_Product* p = belu_product_create(in, id);
    hash_map_record_put(&in->prod_map, id, p);
    return p;
  }
  static Belu_Customer_Segment* add_segment(Belu_Instance* in, int id) {
    Belu_Customer_Segment* cs = belu_customer_segment_create(in, id);
    hash_map_record_put(&in->cs_map, id, cs);
    return cs;
  }
  static Belu_Prod_Cs* add_pair(Belu_Instance* in, Belu_Product* p, Belu_Customer_Segment* cs) {
    Belu_Prod_Cs* pair = belu_prod_cs_create(in, p, cs, 1);
    char key[32];
    std::snprintf(key, sizeof key, "%d_%d", p->id, cs->id);
    const size_t n = std::strlen(key) + 1;
    auto* owned = static_cast<char*>(base_malloc(n, __FILE__, __LINE__, "key"));
    std::memcpy(owned, key, n);
    hash_map_record_put(&in->prod_cs_map, reinterpret_cast<Hash_Map_Key>(owned), pair);
    return pair;
  }
  static void load_tasks(Multi_Instance* group) {
    belu_instance_initialize_prod_cs(group, nullptr);
    belu_instance_initialize_res_cs(group, nullptr);
    belu_instance_initialize_idx(group, nullptr);
  }
};

TEST_F(Index_Test, IdsGetIndexesInAscendingOrderAndTheMatricesEveryCell) {
  Belu_Instance* in = make_instance(7, 10, 12);
  // Ids 7, 3, 5 of each kind give the indexes 2, 0, 1.
  Belu_Resource* r7 = belu_instance_add_resource(in, 7);
  Belu_Resource* r3 = belu_instance_add_resource(in, 3);
  Belu_Resource* r5 = belu_instance_add_resource(in, 5);
  Belu_Product* p7 = add_product(in, 7);
  Belu_Product* p3 = add_product(in, 3);
  Belu_Product* p5 = add_product(in, 5);
  Belu_Customer_Segment* c7 = add_segment(in, 7);
  Belu_Customer_Segment* c3 = add_segment(in, 3);
  Belu_Customer_Segment* c5 = add_segment(in, 5);
  Belu_Prod_Cs* p7c3 = add_pair(in, p7, c3);
  Belu_Prod_Cs* p3c3 = add_pair(in, p3, c3);
  Belu_Prod_Cs* p5c7 = add_pair(in, p5, c7);
  Multi_Instance group = group_of({in});
  ASSERT_TRUE(guarded([&] { load_tasks(&group); }));

  EXPECT_EQ((std::vector<int>{r3->index, r5->index, r7->index}), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ((std::vector<int>{p3->index, p5->index, p7->index}), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ((std::vector<int>{c3->index, c5->index, c7->index}), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ((std::vector<Belu_Resource*>(in->resource_list, in->resource_list + 3)),
            (std::vector<Belu_Resource*>{r3, r5, r7}));
  EXPECT_EQ((std::vector<Belu_Product*>(in->prod_list, in->prod_list + 3)),
            (std::vector<Belu_Product*>{p3, p5, p7}));
  EXPECT_EQ((std::vector<Belu_Customer_Segment*>(in->cs_list, in->cs_list + 3)),
            (std::vector<Belu_Customer_Segment*>{c3, c5, c7}));
  EXPECT_EQ(reverse_map_get_index(7, in->res_reverse_map), 2);
  EXPECT_EQ(reverse_map_get_index(4, in->prod_reverse_map), -1);

  // Pairs: the real ones where defined, placeholders elsewhere.
  EXPECT_EQ(in->prod_cs_matrix[2][0], p7c3);
  EXPECT_EQ(in->prod_cs_matrix[0][0], p3c3);
  EXPECT_EQ(in->prod_cs_matrix[1][2], p5c7);
  int placeholders = 0;
  for (int p = 0; p < 3; ++p) {
    for (int c = 0; c < 3; ++c) {
      Belu_Prod_Cs* cell = in->prod_cs_matrix[p][c];
      ASSERT_NE(cell, nullptr);
      if (cell->excluded == 1) {
        ++placeholders;
        EXPECT_EQ(cell->product, nullptr);
        EXPECT_EQ(cell->cs, nullptr);
      }
    }
  }
  EXPECT_EQ(placeholders, 6);
  EXPECT_EQ(belu_instance_get_prod_cs(7, 3, in), p7c3);
  EXPECT_EQ(belu_instance_get_prod_cs(7, 5, in), nullptr);  // a placeholder
  EXPECT_EQ(belu_instance_get_prod_cs(4, 3, in), nullptr);  // no such product

  // Every resource-segment cell holds its own pair.
  for (Belu_Resource* r : {r3, r5, r7}) {
    for (Belu_Customer_Segment* cs : {c3, c5, c7}) {
      Belu_Res_Cs* pair = belu_instance_get_res_cs(r, cs, in);
      ASSERT_NE(pair, nullptr);
      EXPECT_EQ(pair, in->res_cs_matrix[r->index][cs->index]);
      EXPECT_EQ(pair, belu_instance_get_res_cs_by_id(r->id, cs->id, in));
      EXPECT_EQ(pair->resource, r);
      EXPECT_EQ(pair->cs, cs);
      EXPECT_EQ(pair->belu_instance, in);
      EXPECT_EQ(pair->rank, 0);
    }
  }
  belu_res_cs_set_rank(belu_instance_get_res_cs_by_id(7, 5, in), 3);
  EXPECT_EQ(in->res_cs_matrix[2][1]->rank, 3);
  EXPECT_NE(belu_instance_get_res_cs_by_id(7, 5, in), nullptr);  // unpaired as product 7 is
  EXPECT_EQ(belu_instance_get_res_cs_by_id(7, 4, in), nullptr);
  EXPECT_EQ(belu_instance_get_res_cs(nullptr, c3, in), nullptr);
  EXPECT_EQ(belu_instance_get_res_cs(r3, nullptr, in), nullptr);
}

TEST_F(Index_Test, FailedInstancesAreSkippedAndEmptyIdSetsGiveEmptyMatrices) {
  Belu_Instance* empty = make_instance(1, 10, 12);
  Belu_Instance* failed = make_instance(2, 10, 12);
  belu_instance_add_resource(failed, 1);
  add_segment(failed, 1);
  failed->status = BELU_STATUS_FATAL;
  Belu_Instance* no_segments = make_instance(3, 10, 12);
  belu_instance_add_resource(no_segments, 4);
  add_product(no_segments, 5);
  Multi_Instance group = group_of({empty, failed, no_segments});
  ASSERT_TRUE(guarded([&] { load_tasks(&group); }));

  EXPECT_EQ(failed->prod_reverse_map, nullptr);
  EXPECT_EQ(failed->res_cs_matrix, nullptr);
  EXPECT_EQ(belu_instance_get_res_cs_by_id(1, 1, failed), nullptr);

  EXPECT_EQ(empty->prod_reverse_map->max_keys, 0);
  EXPECT_EQ(empty->res_reverse_map->max_keys, 0);
  EXPECT_EQ(belu_instance_get_prod_cs(1, 1, empty), nullptr);
  EXPECT_EQ(belu_instance_get_res_cs_by_id(1, 1, empty), nullptr);

  EXPECT_EQ(no_segments->prod_reverse_map->max_keys, 1);
  EXPECT_EQ(no_segments->cs_reverse_map->max_keys, 0);
  EXPECT_EQ(no_segments->resource_list[0]->index, 0);
  EXPECT_EQ(no_segments->prod_list[0]->index, 0);
  EXPECT_EQ(belu_instance_get_res_cs_by_id(4, 1, no_segments), nullptr);
  EXPECT_EQ(belu_instance_get_prod_cs(5, 1, no_segments), nullptr);
  belu_product_reduce_remaining_capacity(no_segments);  // nothing sold, nothing to do
  EXPECT_EQ(no_segments->status, 0u);
}

TEST_F(Index_Test, DataQualityModeFailsInstancesWithoutResourcesOrSegments) {
  dq_mode = 1;
  Belu_Instance* complete = make_instance(1, 10, 12);
  belu_instance_add_resource(complete, 1);
  add_segment(complete, 1);
  Belu_Instance* no_resources = make_instance(2, 10, 12);
  add_segment(no_resources, 1);
  Belu_Instance* no_segments = make_instance(3, 10, 12);
  belu_instance_add_resource(no_segments, 1);
  Multi_Instance group = group_of({complete, no_resources, no_segments});
  ASSERT_TRUE(guarded([&] { load_tasks(&group); }));
  auto text = [](int id) {
    return "There is no valid resource or customer segment defined for the following "
           "optimization instance: OPTIMIZATION_INSTANCE_ID=" +
           std::to_string(id) + ".";
  };
  EXPECT_EQ(take_findings(),
            (std::vector<Finding>{{2, 2, 1, "NA", text(2)}, {3, 2, 1, "NA", text(3)}}));
  EXPECT_EQ(complete->status, 0u);
  EXPECT_EQ(no_resources->status, BELU_STATUS_FATAL);
  EXPECT_EQ(no_segments->status, BELU_STATUS_FATAL);
  EXPECT_NE(belu_instance_get_res_cs_by_id(1, 1, complete), nullptr);
  EXPECT_EQ(no_segments->res_cs_matrix, nullptr);
}

}  // namespace
