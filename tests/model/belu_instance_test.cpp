// The optimisation instance: its defaults, status bits set from several threads, dense
// indexes and the two pair matrices with their placeholders, empty id sets, the products,
// segments and pairs of its forecast instance, and the checks of its parameters.
#include "model/belu_instance.h"

#include <gtest/gtest.h>
#include <zr/zr.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/hash_map.h"
#include "base/host_glue.h"
#include "base/memory.h"
#include "model/belu_customer_segment.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "model/belu_res_cs.h"
#include "model/belu_resource.h"
#include "model/forecast_instance.h"
#include "model/instance_parameters.h"
#include "model_support.h"
#include "service/runtime/chunk.h"

namespace {

using belu_test::Finding;
using belu_test::take_findings;

// Adds no state of its own to Model_Test. The separate name gives the tests of creation and status
// bits their own suite, next to the index and validation suites further down.
class Instance_Test : public belu_test::Model_Test {};

// Follows one instance through its set-up in three steps: creation, the maps, then the arrays per
// period. The defaults are checked after the step that has to have set them, so a default that
// moves to a later step fails here as well.
TEST_F(Instance_Test, CreatedWithTheParameterDefaults) {
  // Id, horizon start, horizon end, current period and workflow, in this order. The five numbers
  // all differ, so two arguments stored the wrong way round show up in the checks below.
  Belu_Instance* in = belu_instance_create(7, 10, 13, 9, 2);
  EXPECT_EQ(in->id, 7);
  EXPECT_EQ(in->status, 0u);
  EXPECT_EQ(in->status_tag, 3157);
  EXPECT_EQ(in->load_state, 0);
  EXPECT_EQ(in->opt_start_period, 10);
  EXPECT_EQ(in->opt_end_period, 13);
  EXPECT_EQ(in->current_period, 9);
  EXPECT_EQ(in->workflow, 2);
  // Creation takes no service start, and -1 means none was given: the valid instances of the
  // validation tests below leave it untouched and pass the check that compares it with the
  // horizon.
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
  // Creation judges nothing: a horizon of -1 and a workflow of 0 are taken as they come. Refusing
  // them is left to belu_instance_validate_parameters, which reports workflow 0 as not configured.
  EXPECT_EQ(belu_instance_create(8, -1, -1, 1, 0)->workflow, 0);

  // The second step makes the maps usable and sets a further group of defaults. It has to come
  // before the first put or get on any map of the instance, such as the one on prod_cs_map below.
  belu_instance_initialize_maps(in, 3, nullptr);
  EXPECT_EQ(in->multi_instance_ordinal, 3);
  EXPECT_EQ(in->leg_bucket_threshold, 1.0);
  EXPECT_EQ(in->leg_bucket_factor, 0.98);
  EXPECT_EQ(in->has_cancel_rebook, 0);
  EXPECT_EQ(in->res_map.count, 0);
  // The reverse maps from id to index do not belong to this step. They stay null until the load
  // tasks run, which Index_Test exercises.
  EXPECT_EQ(in->prod_reverse_map, nullptr);
  // The pair map takes its "%d_%d" keys in any case.
  char key[] = "4_5";
  // The key is put from a local array and looked up through a string literal, two different
  // addresses with equal text. The get finds the record only if the map compares the text of its
  // keys and not their pointers.
  hash_map_record_put(&in->prod_cs_map, reinterpret_cast<Hash_Map_Key>(key), in);
  EXPECT_EQ(hash_map_record_get(&in->prod_cs_map, reinterpret_cast<Hash_Map_Key>("4_5")), in);

  belu_instance_allocate_period_arrays(in);
  // Both ends of the horizon count: periods 10, 11, 12 and 13 give 13 - 10 + 1 = 4 entries in each
  // array.
  EXPECT_EQ(in->service_length, 4);
  for (int p = 0; p < 4; ++p) {
    // The two arrays start from different values: the bound at -1, which cannot be mistaken for a
    // real bound of 0, and the target at 0.
    EXPECT_EQ(in->ovbk_upper_bound[p], -1);
    EXPECT_EQ(in->occupancy_target[p], 0.0);
  }
}

// States are bits that add up: after 1, 2, 8 and the fatal 4 the status is 15. Only the fatal one
// makes belu_instance_is_failed answer 1, which is why it is asked once before and once after.
// States 1 and 2 give one warning line and one error line, 8 gives none.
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
  // The lines of the first instance are still in the journal. Without clearing it the check for an
  // empty journal below would fail on them.
  journal().clear();
  Belu_Instance* other = make_instance(8, 10, 12);
  belu_instance_set_status(other, 4);
  belu_instance_set_fatal(other);
  EXPECT_EQ(other->status, 0u);
  EXPECT_TRUE(journal().writes().empty());
  EXPECT_TRUE(take_findings().empty());
}

// No block for any pool while it lives: memory has run out for everything the engine allocates.
ZRHandleS g_no_memory_host{};
void* no_block(ZRPool*, uint64_t, uint32_t) {
  return nullptr;
}
// Puts the shortage in force for as long as the object lives. The constructor copies the real host
// table, swaps the pool allocation for no_block and binds the copy; the destructor binds the real
// table again, also when a test leaves its scope early.
class Memory_Gone {
 public:
  Memory_Gone() : host_(zrGetHandle()) {
    // Working on a copy keeps the real host table unchanged and leaves every other host function
    // in place. The copy has static storage because base_bind_host is given its address, which has
    // to stay valid while it is bound.
    g_no_memory_host = *host_;
    g_no_memory_host.zrPoolAlloc = no_block;
    base_bind_host(&g_no_memory_host);
  }
  ~Memory_Gone() { base_bind_host(host_); }
  // A copied guard would run the destructor twice and bind the real host again while the other
  // guard still stands for a shortage.
  Memory_Gone(const Memory_Gone&) = delete;
  Memory_Gone& operator=(const Memory_Gone&) = delete;

 private:
  ZRHandle* host_;
};

// An instance whose work ran out of memory is told in the fatal state's line of the catalog, once
// each, also where that line finds no memory to be formatted in: then it is said straight to
// standard output. Not again for an instance already told in that state (a table of its path
// failed it before), and outside data-quality mode only, as every state's line.
TEST_F(Instance_Test, AnInstanceFailedByAShortageIsToldOnceAlsoWithoutMemory) {
  // Loaded before the first shortage begins, so that the text of the fatal line is at hand in both
  // rounds and only its formatting can run out of memory.
  belu_instance_load_message_catalog();
  const auto line = [](int id) {
    return "The following optimization instance is set to a fatal error state: "
           "OPTIMIZATION_INSTANCE_ID=" +
           std::to_string(id) + ". Processing will be stopped for this optimization instance.";
  };
  // Counts how often a text occurs, starting the next search one character after the last hit. The
  // test needs the number and not just a yes or no, because a line told twice is as wrong as one
  // not told.
  const auto count = [](const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
  };
  // The same three instances' worth of work runs once with memory and once without. The line has
  // to appear in exactly one place: in the journal in the first round, on standard output in the
  // second.
  for (const bool memory : {true, false}) {
    SCOPED_TRACE(memory ? "with memory" : "without memory");
    journal().clear();
    Belu_Instance* first = make_instance(7, 10, 12);
    Belu_Instance* second = make_instance(12, 10, 12);
    Belu_Instance* told = make_instance(13, 10, 12);
    // This instance enters the round already fatal, so its line has been told. Clearing the
    // journal right after removes that line, and whatever is counted later comes from
    // belu_instance_fail_by_shortage alone.
    belu_instance_set_fatal(told);
    journal().clear();
    std::string out;
    {
      belu_test::Stdout_Capture capture;
      {
        // The pointer makes the shortage optional: it stays empty in the round with memory. Its
        // inner scope ends before the captured output is taken, so the real host is bound again by
        // the time the strings and checks below need it.
        std::unique_ptr<Memory_Gone> gone;
        if (!memory) gone = std::make_unique<Memory_Gone>();
        for (Belu_Instance* in : {first, second, told}) belu_instance_fail_by_shortage(in);
      }
      out = capture.take();
    }
    // The shortage is settled on the instances and must not remain as an error status of the
    // calling thread, which goes on with other work.
    EXPECT_EQ(get_thread_status(), 0);
    for (Belu_Instance* in : {first, second, told}) {
      EXPECT_EQ(belu_instance_is_failed(in), 1);
      // That memory ran out is recorded for all three, also for the one that was fatal before.
      // Being told already suppresses only the line, not the record.
      EXPECT_EQ(belu_instance_memory_ran_out(in), 1);
      // Traced for id 7: with memory the journal holds its line once and the output none; without
      // memory it is none and once. For id 13, told before, both counts are 0 in both rounds. The
      // printed form carries the prefix "ERROR: " and ends its line, so it is searched with both.
      const size_t said = count(journal().text(), line(in->id));
      const size_t printed = count(out, "ERROR: " + line(in->id) + "\n");
      const bool new_state = in != told;
      EXPECT_EQ(said, memory && new_state ? 1u : 0u) << journal().text();
      EXPECT_EQ(printed, !memory && new_state ? 1u : 0u) << out;
    }
  }
  dq_mode = 1;
  journal().clear();
  // Created before the guard, like the instances above: the shortage is meant to hit the failing,
  // not the creation.
  Belu_Instance* other = make_instance(8, 10, 12);
  {
    belu_test::Stdout_Capture capture;
    {
      Memory_Gone gone;
      belu_instance_fail_by_shortage(other);
    }
    EXPECT_EQ(capture.take(), "");
  }
  EXPECT_TRUE(journal().writes().empty());
  // Failed for good all the same: nothing may read what the failed work left.
  EXPECT_EQ(belu_instance_is_failed(other), 1);
}

// What one thread is given. The list of instances and the start counter are shared by the three
// workers; the state, a single bit, differs between them.
struct Status_Worker {
  std::vector<Belu_Instance*>* instances;
  int32_t state;
  std::atomic<int>* ready;
};

// Body of one worker thread, in the form the host's thread attributes ask for: a plain function
// with one untyped argument, here a Status_Worker.
void set_states(void* argument) {
  auto* w = static_cast<Status_Worker*>(argument);
  // All workers start at once, so the three bits of each instance are set close together.
  w->ready->fetch_add(1);
  // A busy wait on the shared counter. The 3 has to equal the number of workers started by the
  // test: with fewer threads the loop would not end, with more the last ones would start late.
  while (w->ready->load() < 3) {
  }
  for (Belu_Instance* in : *w->instances) {
    belu_instance_set_status(in, w->state);
  }
}

// Row callbacks of several load tasks set bits of one instance at once; none may be lost.
TEST_F(Instance_Test, StatusBitsFromSeveralThreadsAllArrive) {
  // Many instances, because a lost bit needs two threads to update the same status at nearly the
  // same moment: 500 instances give that chance 500 times. They get no maps, as setting a status
  // needs none here.
  std::vector<Belu_Instance*> instances;
  for (int i = 0; i < 500; ++i) instances.push_back(belu_instance_create(i + 1, 1, 2, 1, 1));
  // The status messages need no context: without one they go to standard output.
  belu_test::Stdout_Capture quiet;
  std::atomic<int> ready{0};
  // One worker for each of the bits 1, 2 and 4. The array has to outlive the threads, since every
  // thread works through a pointer to its element.
  Status_Worker workers[] = {
      {&instances, 1, &ready}, {&instances, 2, &ready}, {&instances, 4, &ready}};
  ZRHandle* h = zrGetHandle();
  std::vector<ZRThread*> threads;
  for (Status_Worker& w : workers) {
    // The braces set the attributes not named here to zero, so the thread is not started with
    // leftover stack content as settings.
    ZRThreadAttributes attributes{};
    attributes.function = set_states;
    attributes.argument = &w;
    threads.push_back(h->zrThreadCreate(h, &attributes, nullptr, "rows"));
    ASSERT_NE(threads.back(), nullptr);
  }
  // The threads are ended before any status is read; only then is the sum below final.
  for (ZRThread* t : threads) EXPECT_EQ(h->zrThreadDestroy(t), ZR_OK);
  quiet.take();
  int complete = 0;
  // The three bits add up to 1 + 2 + 4 = 7. If two workers read the same old value and both wrote
  // back, one bit would be gone and the instance would end at 3, 5 or 6.
  for (Belu_Instance* in : instances) complete += in->status == 7u ? 1 : 0;
  EXPECT_EQ(complete, 500);
}

// ---- dense indexes and pair matrices ------------------------------------------------------------

class Index_Test : public belu_test::Model_Test {
 protected:
  // Creating a product does not enter it in the instance by itself; the helper puts it into
  // prod_map under its id. The segment helper does the same with cs_map. Resources need no helper,
  // as belu_instance_add_resource does both.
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
  // Creates the pair and enters it in prod_cs_map under the text key "product_segment", for
  // example "7_3". Product and segment must exist already, as the pair is built from both.
  static Belu_Prod_Cs* add_pair(Belu_Instance* in, Belu_Product* p, Belu_Customer_Segment* cs) {
    Belu_Prod_Cs* pair = belu_prod_cs_create(in, p, cs, 1);
    // Wide enough for any two ids: an int takes at most 11 characters with its sign, so two of
    // them, the underscore and the closing zero need 24.
    char key[32];
    std::snprintf(key, sizeof key, "%d_%d", p->id, cs->id);
    const size_t n = std::strlen(key) + 1;
    // The key moves to memory of its own because the local buffer is gone once the helper returns,
    // while the map is used long after. The length n includes the closing zero, so the copy is a
    // complete string.
    auto* owned = static_cast<char*>(base_malloc(n, __FILE__, __LINE__, "key"));
    std::memcpy(owned, key, n);
    hash_map_record_put(&in->prod_cs_map, reinterpret_cast<Hash_Map_Key>(owned), pair);
    return pair;
  }
  // Runs the three load steps over every instance of the group in one fixed order. Indexes,
  // reverse maps and matrices are looked at only after all three, so the tests do not depend on
  // which step fills which of them.
  static void load_tasks(Multi_Instance* group) {
    belu_instance_initialize_prod_cs(group, nullptr);
    belu_instance_initialize_res_cs(group, nullptr);
    belu_instance_initialize_idx(group, nullptr);
  }
};

// Ids are added out of order on purpose. If indexes followed the order of adding, 7 would get 0;
// in ascending order 3, 5 and 7 get 0, 1 and 2. Only three of the nine product-segment pairs are
// defined, so both kinds of cell occur.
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

  // Each kind is numbered by itself from 0, so equal ids in different kinds do not disturb each
  // other.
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
  // Id 4 lies between two known ids and still gives -1: the lookup wants an exact match and does
  // not return a neighbour.
  EXPECT_EQ(reverse_map_get_index(4, in->prod_reverse_map), -1);

  // Pairs: the real ones where defined, placeholders elsewhere.
  EXPECT_EQ(in->prod_cs_matrix[2][0], p7c3);
  EXPECT_EQ(in->prod_cs_matrix[0][0], p3c3);
  // Rows are product indexes and columns segment indexes. Product 5 has index 1 and segment 7 has
  // index 2, so their pair sits at [1][2].
  EXPECT_EQ(in->prod_cs_matrix[1][2], p5c7);
  int placeholders = 0;
  for (int p = 0; p < 3; ++p) {
    for (int c = 0; c < 3; ++c) {
      Belu_Prod_Cs* cell = in->prod_cs_matrix[p][c];
      ASSERT_NE(cell, nullptr);
      // The mark that tells a placeholder from a real pair. No cell is null, so a loop over the
      // matrix may read this member straight away, but it has to do so before following product or
      // cs, which are null in a placeholder.
      if (cell->excluded == 1) {
        ++placeholders;
        EXPECT_EQ(cell->product, nullptr);
        EXPECT_EQ(cell->cs, nullptr);
      }
    }
  }
  // Nine cells less the three defined pairs.
  EXPECT_EQ(placeholders, 6);
  EXPECT_EQ(belu_instance_get_prod_cs(7, 3, in), p7c3);
  // The lookup by ids hides placeholders: the cell [2][1] exists, yet the caller gets null, the
  // same answer as for an unknown product. Reading the matrix directly gives the placeholder
  // instead.
  EXPECT_EQ(belu_instance_get_prod_cs(7, 5, in), nullptr);  // a placeholder
  EXPECT_EQ(belu_instance_get_prod_cs(4, 3, in), nullptr);  // no such product

  // Every resource-segment cell holds its own pair.
  for (Belu_Resource* r : {r3, r5, r7}) {
    // Unlike product-segment pairs, resource-segment pairs are not defined one by one: all nine
    // combinations get a real pair. The lookup by objects, the lookup by ids and the matrix cell
    // have to give the same pointer.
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
  // Resource 7 has index 2 and segment 5 index 1. The rank set through the lookup is read back
  // from the matrix, which shows that the lookup returns the cell's own pair and not a copy.
  belu_res_cs_set_rank(belu_instance_get_res_cs_by_id(7, 5, in), 3);
  EXPECT_EQ(in->res_cs_matrix[2][1]->rank, 3);
  EXPECT_NE(belu_instance_get_res_cs_by_id(7, 5, in), nullptr);  // unpaired as product 7 is
  EXPECT_EQ(belu_instance_get_res_cs_by_id(7, 4, in), nullptr);
  // A null resource or segment is a permitted argument and gives null, so callers may pass on the
  // result of a failed lookup.
  EXPECT_EQ(belu_instance_get_res_cs(nullptr, c3, in), nullptr);
  EXPECT_EQ(belu_instance_get_res_cs(r3, nullptr, in), nullptr);
}

// One group mixes an instance without ids, a failed one and one without segments. The third comes
// after the failed one, so its indexes also show that the tasks skip a failed instance and go on
// with the rest.
TEST_F(Index_Test, FailedInstancesAreSkippedAndEmptyIdSetsGiveEmptyMatrices) {
  Belu_Instance* empty = make_instance(1, 10, 12);
  Belu_Instance* failed = make_instance(2, 10, 12);
  belu_instance_add_resource(failed, 1);
  add_segment(failed, 1);
  // The status is written directly, so the instance counts as failed without a fatal line in the
  // journal.
  failed->status = BELU_STATUS_FATAL;
  Belu_Instance* no_segments = make_instance(3, 10, 12);
  belu_instance_add_resource(no_segments, 4);
  add_product(no_segments, 5);
  Multi_Instance group = group_of({empty, failed, no_segments});
  ASSERT_TRUE(guarded([&] { load_tasks(&group); }));

  // Skipped means untouched: the pointers are still null although the instance has a resource and
  // a segment. The lookup has to cope with that and answers null.
  EXPECT_EQ(failed->prod_reverse_map, nullptr);
  EXPECT_EQ(failed->res_cs_matrix, nullptr);
  EXPECT_EQ(belu_instance_get_res_cs_by_id(1, 1, failed), nullptr);

  // An empty id set still gets a reverse map, one with 0 keys. Null therefore means not indexed,
  // while 0 keys means nothing to index.
  EXPECT_EQ(empty->prod_reverse_map->max_keys, 0);
  EXPECT_EQ(empty->res_reverse_map->max_keys, 0);
  EXPECT_EQ(belu_instance_get_prod_cs(1, 1, empty), nullptr);
  EXPECT_EQ(belu_instance_get_res_cs_by_id(1, 1, empty), nullptr);

  EXPECT_EQ(no_segments->prod_reverse_map->max_keys, 1);
  EXPECT_EQ(no_segments->cs_reverse_map->max_keys, 0);
  // Missing segments do not hold up the other kinds: the single resource and the single product
  // get index 0 as usual, and only the matrices have no columns. Lookups into them give null.
  EXPECT_EQ(no_segments->resource_list[0]->index, 0);
  EXPECT_EQ(no_segments->prod_list[0]->index, 0);
  EXPECT_EQ(belu_instance_get_res_cs_by_id(4, 1, no_segments), nullptr);
  EXPECT_EQ(belu_instance_get_prod_cs(5, 1, no_segments), nullptr);
  belu_product_reduce_remaining_capacity(no_segments);  // nothing sold, nothing to do
  EXPECT_EQ(no_segments->status, 0u);
}

// In data-quality mode an instance lacking either resources or segments is reported and failed by
// the load tasks, where the test above lets one without segments through with status 0. Products
// are not asked for: the complete instance has none and passes.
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
  // The first member of a finding is the instance id. Two findings, in the order of the group, and
  // none for instance 1.
  EXPECT_EQ(take_findings(),
            (std::vector<Finding>{{2, 2, 1, "NA", text(2)}, {3, 2, 1, "NA", text(3)}}));
  EXPECT_EQ(complete->status, 0u);
  EXPECT_EQ(no_resources->status, BELU_STATUS_FATAL);
  EXPECT_EQ(no_segments->status, BELU_STATUS_FATAL);
  EXPECT_NE(belu_instance_get_res_cs_by_id(1, 1, complete), nullptr);
  // Once failed by the check, the instance gets no matrix, just like one that came in failed.
  EXPECT_EQ(no_segments->res_cs_matrix, nullptr);
}

// ---- parameter checks --------------------------------------------------------------------------

// What one failed check gives: the collected text and its table, the logged text, and whether
// the instance fails in data-quality mode too.
struct Expect {
  // An empty collected text means that no finding is expected, an empty logged text that no line
  // of the check's own is. The flag concerns data-quality mode only: outside it every failed check
  // makes the instance fatal.
  std::string collected;
  std::string table;
  std::string logged;
  bool always;
};

// An invalid parameter: its value as typed (or as held, when no row gave it) and the valid
// values.
Expect parameter(const std::string& name, const std::string& value, const std::string& valid,
                 bool newline = false) {
  // The part shared by both texts, for example : "0" (valid: 0 or 1). The logged text puts "for
  // instance_id 7" before it, while the collected one leaves the id out, as a finding carries it
  // in a member. The newline flag is set for the time-based DP's parameters, whose logged text
  // ends in a line break.
  const std::string quoted = ": \"" + value + "\" (valid: " + valid + ")";
  return {"invalid " + name + " parameter value" + quoted, "instance_parameter",
          "invalid " + name + " parameter value for instance_id 7" + quoted + (newline ? "\n" : ""),
          false};
}

// Missing settings quote no value, and they fail the instance in data-quality mode too, unlike
// most invalid values.
Expect not_configured(const std::string& name) {
  return {name + " is not configured", "instance_parameter",
          name + " is not configured for instance_id 7", true};
}

// The messages of the catalog read the same in the finding and in the log. Any number other than
// 13 and 22 gives the text on booking windows; the cases use 31 for it. Table and effect are
// passed in because 31 occurs with two of each.
Expect catalog(int number, const char* table, bool always) {
  const std::string id = "OPTIMIZATION_INSTANCE_ID=7.";
  std::string text;
  if (number == 13) {
    text =
        "OPT_START_PERIOD or OPT_END_PERIOD is not equal to SERVICE_START value specified in "
        "INSTANCE_MAP table for the following optimization instance: " +
        id;
  } else if (number == 22) {
    text =
        "There is no valid service length values defined for the following optimization "
        "instance: " +
        id;
  } else {
    text =
        "Booking windows are not configured correctly for the following optimization "
        "instance: " +
        id;
  }
  return {text, table, text, always};
}

// The missing forecast instance: no text at all, fatal in every mode.
const Expect kNoForecast = {"", "", "", true};

// A change that gives the parameter a text as a row of the instance's own workflow would.
std::function<void(Belu_Instance*)> typed(const char* name, const char* value) {
  // The function returned keeps the two pointers and not the texts, so name and value must outlive
  // it; the cases pass string literals.
  return [name, value](Belu_Instance* in) {
    // A writable copy, since the name is handed over through a non-const pointer. The row's
    // workflow is the instance's own, so the value is applied whatever workflow the case uses.
    std::string n = name;
    apply_instance_parameter(in, in->workflow, n.data(), value);
  };
}

// One row of the table: the workflow decides which checks run, the change spoils a valid instance,
// and the expected entries stand in the order of the checks, because findings and lines are
// compared as ordered lists.
struct Validation_Case {
  const char* name;
  int32_t workflow;
  std::function<void(Belu_Instance*)> change;
  std::vector<Expect> expected;
};

class Validation_Test : public belu_test::Model_Test {
 protected:
  // An instance whose every check passes: horizon 10..13 seen from period 5, with a forecast
  // instance, booking windows and two service lengths.
  Belu_Instance* valid_instance(int32_t workflow) {
    // Current period 5 before start 10 before end 13 satisfies the order checks, and the
    // parameters keep their creation defaults, which are valid in workflows 1, 2 and 3. A case
    // therefore sees only the failures its own change brings.
    Belu_Instance* in = belu_instance_create(7, 10, 13, 5, workflow);
    belu_instance_initialize_maps(in, 1, nullptr);
    auto* forecast = static_cast<Forecast_Instance*>(
        base_malloc(sizeof(Forecast_Instance), __FILE__, __LINE__, "sizeof(Forecast_Instance)"));
    // The forecast instance is plain allocated memory without a constructor. A check that comes to
    // read a further member of it needs that member set here first.
    forecast->forecast_instance_id = 20;
    forecast->booking_windows_valid = 1;
    // The map is set up but left empty: the check asks whether it exists, and one case below takes
    // its buckets away to make it fail.
    hash_map_record_init(&forecast->booking_windows, 5, hash_map_int_hash, hash_map_int_equal,
                         base_get_pool());
    in->forecast_instance_id = 20;
    in->forecast_instance = forecast;
    int32_t lengths[] = {1, 2};
    in->service_key_map = reverse_map_create_from_array(lengths, 2);
    int32_t windows[] = {1};
    in->booking_window_map = reverse_map_create_from_array(windows, 1);
    return in;
  }
};

TEST_F(Validation_Test, EveryCheckWithItsTextsAndEffectInBothModes) {
  // A new check needs a row that fails it and, where it has bounds, rows on and just beyond them.
  // Rows with an empty expected list matter as much: they show which workflows leave a value
  // unchecked and which limits still pass.
  const std::vector<Validation_Case> cases = {
      {"valid decomposition", 1, [](Belu_Instance*) {}, {}},
      {"valid randomized LP", 2, [](Belu_Instance*) {}, {}},
      {"valid time-based DP", 3, [](Belu_Instance*) {}, {}},
      {"bid_price_delta_on",
       1,
       [](Belu_Instance* in) { in->bid_price_delta_on = -0.5; },
       {parameter("bid_price_delta_on", "-0.5", "a number from 0 to 1.7976931348623157e+308")}},
      {"bid_price_threshold",
       1,
       [](Belu_Instance* in) { in->bid_price_threshold = 0.0; },
       {parameter("bid_price_threshold", "0",
                  "a number above 0, at most 1.7976931348623157e+308")}},
      {"resource_opt_method",
       1,
       [](Belu_Instance* in) { in->resource_opt_method = 3; },
       {parameter("resource_opt_method", "3", "emsrb or dp")}},
      {"workflow 1 checks only in workflow 1",
       2,
       [](Belu_Instance* in) {
         // Both values are refused in the workflow 1 rows above. The empty expected list shows
         // that workflow 2 does not look at them.
         in->bid_price_threshold = 0.0;
         in->resource_opt_method = 3;
       },
       {}},
      {"upgrade_by_service_length",
       2,
       [](Belu_Instance* in) { in->upgrade_by_service_length = 2; },
       {parameter("upgrade_by_service_length", "2", "0 or 1")}},
      {"num_overbooking_scenarios",
       2,
       [](Belu_Instance* in) { in->num_overbooking_scenarios = 0; },
       {parameter("num_overbooking_scenarios", "0", "1 in workflow 2")}},
      {"num_rlp_scenarios",
       2,
       [](Belu_Instance* in) { in->num_rlp_scenarios = 0; },
       {parameter("num_rlp_scenarios", "0", "an integer from 1 to 10000")}},
      {"num_rlp_scenarios beyond 10000",
       2,
       [](Belu_Instance* in) { in->num_rlp_scenarios = 10001; },
       {parameter("num_rlp_scenarios", "10001", "an integer from 1 to 10000")}},
      {"num_rlp_scenarios 10000", 2, [](Belu_Instance* in) { in->num_rlp_scenarios = 10000; }, {}},
      {"workflow 2 has one overbooking scenario",
       2,
       [](Belu_Instance* in) { in->num_overbooking_scenarios = 2; },
       {parameter("num_overbooking_scenarios", "2", "1 in workflow 2")}},
      {"two overbooking scenarios pass outside workflow 2",
       1,
       [](Belu_Instance* in) { in->num_overbooking_scenarios = 2; },
       {}},
      {"a typed value out of range is quoted as typed",
       2,
       typed("NUM_OVERBOOKING_SCENARIOS", "2.0"),
       {parameter("num_overbooking_scenarios", "2.0", "1 in workflow 2")}},
      {"a fraction for an integer",
       2,
       typed("num_rlp_scenarios", "2.5"),
       {parameter("num_rlp_scenarios", "2.5", "an integer from 1 to 10000")}},
      {"a fraction for an integer the workflow does not check",
       1,
       typed("num_rlp_scenarios", "2.5"),
       {parameter("num_rlp_scenarios", "2.5", "an integer from -2147483648 to 2147483647")}},
      {"no number for a number",
       1,
       typed("bid_price_threshold", "high"),
       {parameter("bid_price_threshold", "high",
                  "a number above 0, at most 1.7976931348623157e+308")}},
      {"an unknown distribution",
       2,
       typed("demand_distribution", "poisson"),
       {parameter("demand_distribution", "poisson", "normal or gamma")}},
      {"an unknown method",
       1,
       typed("resource_opt_method", "lp"),
       {parameter("resource_opt_method", "lp", "emsrb or dp")}},
      {"no whole number for a flag",
       2,
       typed("decision_by_iteration", "yes"),
       {parameter("decision_by_iteration", "yes",
                  "an integer from -2147483648 to 2147483647, 0 for no")}},
      {"an empty horizon start keeps the run's",
       1,
       typed("opt_start_period", ""),
       {parameter("opt_start_period", "", "an integer from 1 to 2936549 (9999-12-31)")}},
      {"a horizon end typed below 1 is quoted",
       2,
       typed("opt_end_period", "0"),
       {{"opt_end_period is not configured: \"0\" (valid: an integer from 1 to 2936549 "
         "(9999-12-31))",
         "instance_parameter",
         "opt_end_period is not configured for instance_id 7: \"0\" (valid: an integer from 1 "
         "to 2936549 (9999-12-31))",
         true},
        {"opt_start_period cannot be greater than opt_end_period", "instance_parameter",
         "opt_start_period cannot be greater than opt_end_period for instance_id 7 start:10 end:0 "
         "\n",
         true}}},
      // The valid values quoted are the real range: each value below lies beyond it.
      {"max_iter beyond the int range",
       1,
       typed("max_iter", "1e10"),
       {parameter("max_iter", "1e10", "an integer from 1 to 2147483647")}},
      {"an integer parameter beyond the int range",
       1,
       typed("linked_dmd_open_with_anchor", "-2147483649"),
       {parameter("linked_dmd_open_with_anchor", "-2147483649",
                  "an integer from -2147483648 to 2147483647")}},
      {"a horizon start beyond the int range",
       2,
       typed("opt_start_period", "1e10"),
       {parameter("opt_start_period", "1e10", "an integer from 1 to 2936549 (9999-12-31)")}},
      {"a number beyond the double range",
       1,
       typed("bid_price_threshold", "1e400"),
       {parameter("bid_price_threshold", "1e400",
                  "a number above 0, at most 1.7976931348623157e+308")}},
      {"a number beyond the double range where any number is valid",
       2,
       typed("bid_price_delta_on", "-1e400"),
       {parameter("bid_price_delta_on", "-1e400",
                  "a number from -1.7976931348623157e+308 to 1.7976931348623157e+308")}},
      {"a horizon on 9999-12-31",
       1,
       [](Belu_Instance* in) {
         // Both ends move to the last valid date. With the start alone moved it would lie after
         // the end of 13, and another check would fail.
         typed("opt_start_period", "2936549")(in);
         typed("opt_end_period", "2936549")(in);
       },
       {}},
      // Past the last date the arithmetic of stays leaves the int range: fatal in every mode.
      {"a horizon past 9999-12-31",
       1,
       [](Belu_Instance* in) {
         // The start stays on the last valid date, so the horizon has two nights in the right
         // order. Only the range of the end can fail, and the single expected entry proves that it
         // does.
         typed("opt_start_period", "2936549")(in);
         typed("opt_end_period", "2936550")(in);
       },
       {{"invalid opt_end_period parameter value: \"2936550\" (valid: an integer from 1 to "
         "2936549 (9999-12-31))",
         "instance_parameter",
         "invalid opt_end_period parameter value for instance_id 7: \"2936550\" (valid: an "
         "integer from 1 to 2936549 (9999-12-31))",
         true}}},
      {"a fraction in the time-based DP's group",
       3,
       typed("max_partitions", "50.5"),
       {parameter("max_partitions", "50.5", "an integer from 10 to 100000", true)}},
      {"valid typed values pass",
       2,
       [](Belu_Instance* in) {
         // Three ways of writing a whole number are accepted: with an exponent (10000, the upper
         // bound itself), with blanks around it, and with a zero fraction. A real fraction such as
         // 2.5 is refused in the rows above.
         typed("num_rlp_scenarios", "1e4")(in);
         typed("num_overbooking_scenarios", " 1 ")(in);
         typed("max_iter", "2.0")(in);
       },
       {}},
      {"workflow 2 checks only in workflow 2",
       1,
       [](Belu_Instance* in) { in->num_rlp_scenarios = 0; },
       {}},
      {"several at once, one finding each",
       1,
       [](Belu_Instance* in) {
         // The first failure does not end the checking. All four values are reported, and outside
         // data-quality mode each report is followed by a fatal line of its own.
         in->max_iter = 0;
         in->demand_distribution = 3;
         in->dynamic_price = -1;
         in->max_overbooking_limit = -1;
       },
       {parameter("max_iter", "0", "an integer from 1 to 2147483647"),
        parameter("demand_distribution", "3", "normal or gamma"),
        parameter("dynamic_price", "-1", "0 or 1"),
        parameter("max_overbooking_limit", "-1", "an integer from 0 to 2147483647")}},
      {"dynamic_price 2",
       2,
       [](Belu_Instance* in) { in->dynamic_price = 2; },
       {parameter("dynamic_price", "2", "0 or 1")}},
      {"workflow 0 takes the checks shared by 1 and 2",
       0,
       [](Belu_Instance* in) { in->max_iter = 0; },
       {parameter("max_iter", "0", "an integer from 1 to 2147483647"),
        {"workflow is not configured", "instance_parameter",
         "workflow is not configured for instance_id 7", false}}},
      {"opt_start_period missing",
       1,
       [](Belu_Instance* in) { in->opt_start_period = -1; },
       {not_configured("opt_start_period"),
        {"current period cannot be greater than opt_start_period", "instance_parameter",
         "current period cannot be greater than opt_start_period for instance_id 7 start:-1 "
         "current:5 \n",
         true}}},
      {"opt_end_period missing",
       2,
       [](Belu_Instance* in) { in->opt_end_period = 0; },
       {not_configured("opt_end_period"),
        {"opt_start_period cannot be greater than opt_end_period", "instance_parameter",
         "opt_start_period cannot be greater than opt_end_period for instance_id 7 start:10 end:0 "
         "\n",
         true}}},
      {"time-based DP skips the parameters of the others",
       3,
       [](Belu_Instance* in) {
         // Values that workflows 1 or 2 refuse. The time-based DP ignores them, so an instance of
         // workflow 3 must not rely on them having been checked.
         in->max_iter = 0;
         in->dynamic_price = 5;
         in->num_rlp_scenarios = 0;
       },
       {}},
      {"discretize_method",
       3,
       [](Belu_Instance* in) { in->discretize_method = 0; },
       {parameter("discretize_method", "0", "1 or 2", true)}},
      {"write_time_dp_revenue",
       3,
       [](Belu_Instance* in) { in->write_time_dp_revenue = 2; },
       {parameter("write_time_dp_revenue", "2", "0 or 1", true)}},
      {"discretize_threshold at its bounds",
       3,
       [](Belu_Instance* in) { in->discretize_threshold = 1e-6; },
       {}},
      {"discretize_threshold at its upper bound",
       3,
       [](Belu_Instance* in) { in->discretize_threshold = 0.1; },
       {}},
      {"discretize_threshold below",
       3,
       [](Belu_Instance* in) { in->discretize_threshold = 9e-7; },
       {parameter("discretize_threshold", "9e-07", "a number from 0.000001 to 0.1", true)}},
      {"discretize_threshold above",
       3,
       [](Belu_Instance* in) { in->discretize_threshold = 0.11; },
       {parameter("discretize_threshold", "0.11", "a number from 0.000001 to 0.1", true)}},
      {"max_partitions 10", 3, [](Belu_Instance* in) { in->max_partitions = 10; }, {}},
      {"max_partitions 100000", 3, [](Belu_Instance* in) { in->max_partitions = 100000; }, {}},
      {"max_partitions 9",
       3,
       [](Belu_Instance* in) { in->max_partitions = 9; },
       {parameter("max_partitions", "9", "an integer from 10 to 100000", true)}},
      {"max_partitions 100001",
       3,
       [](Belu_Instance* in) { in->max_partitions = 100001; },
       {parameter("max_partitions", "100001", "an integer from 10 to 100000", true)}},
      {"overbooking_multiplier 1 and 10 pass",
       3,
       [](Belu_Instance* in) { in->overbooking_multiplier = 10.0; },
       {}},
      {"overbooking_multiplier below 1",
       3,
       [](Belu_Instance* in) { in->overbooking_multiplier = 0.99; },
       {parameter("overbooking_multiplier", "0.99", "a number from 1 to 10", true)}},
      {"overbooking_multiplier above 10",
       3,
       [](Belu_Instance* in) { in->overbooking_multiplier = 10.5; },
       {parameter("overbooking_multiplier", "10.5", "a number from 1 to 10", true)}},
      {"decision_by_period",
       3,
       [](Belu_Instance* in) { in->decision_by_period = -1; },
       {parameter("decision_by_period", "-1", "0 or 1", true)}},
      {"current_period",
       1,
       [](Belu_Instance* in) { in->current_period = 0; },
       {not_configured("current_period")}},
      {"no forecast instance",
       1,
       [](Belu_Instance* in) {
         // The id and the pointer are reset together, as for an instance that has no forecast at
         // all. No text is expected, only the fatal status and, outside data-quality mode, its
         // line.
         in->forecast_instance_id = -1;
         in->forecast_instance = nullptr;
       },
       {kNoForecast}},
      {"forecast instance without its booking window map",
       1,
       [](Belu_Instance* in) { in->forecast_instance->booking_windows.buckets = nullptr; },
       {{"forecast instance booking window config is not configured", "instance_parameter",
         "forecast instance booking window config is not configured for instance_id 7", false}}},
      {"no booking window map",
       2,
       [](Belu_Instance* in) { in->booking_window_map = nullptr; },
       {catalog(31, "NA", false)}},
      {"no service lengths",
       1,
       [](Belu_Instance* in) { in->service_key_map = nullptr; },
       {catalog(22, "NA", false)}},
      {"empty service lengths",
       2,
       [](Belu_Instance* in) {
         // C++ has no arrays of length 0, hence one unused element and a count of 0. A map that
         // exists but has no keys is refused with the same message as a null one in the row above.
         int32_t none[1] = {};
         in->service_key_map = reverse_map_create_from_array(none, 0);
       },
       {catalog(22, "NA", false)}},
      {"the time-based DP needs no service lengths",
       3,
       [](Belu_Instance* in) { in->service_key_map = nullptr; },
       {}},
      {"start after end",
       1,
       [](Belu_Instance* in) {
         // Start 14 lies one past the end and still after the current period 5, so the check
         // against the current period stays silent.
         in->opt_start_period = 14;
         in->opt_end_period = 13;
       },
       {{"opt_start_period cannot be greater than opt_end_period", "instance_parameter",
         "opt_start_period cannot be greater than opt_end_period for instance_id 7 start:14 "
         "end:13 \n",
         true}}},
      // Ten years is the longest horizon: 3,660 nights (10 to 3669) pass, 3,661 are refused.
      {"a horizon of 3660 nights", 1, [](Belu_Instance* in) { in->opt_end_period = 3669; }, {}},
      {"a horizon of 3661 nights",
       2,
       [](Belu_Instance* in) { in->opt_end_period = 3670; },
       {{"the optimisation horizon is longer than 3660 nights", "instance_parameter",
         "the optimisation horizon of instance_id 7 is longer than 3660 nights (ten years): "
         "start:10 end:3670 \n",
         true}}},
      {"start before the current period",
       2,
       [](Belu_Instance* in) { in->current_period = 11; },
       {{"current period cannot be greater than opt_start_period", "instance_parameter",
         "current period cannot be greater than opt_start_period for instance_id 7 start:10 "
         "current:11 \n",
         true}}},
      {"booking windows found invalid",
       1,
       [](Belu_Instance* in) { in->forecast_instance->booking_windows_valid = 0; },
       {catalog(31, "BOOKING_WINDOW_CONFIG", true)}},
      {"service start between start and end",
       1,
       [](Belu_Instance* in) { in->service_start = 12; },
       {catalog(13, "NA", false)}},
      {"service start on the first period of a longer horizon",
       2,
       [](Belu_Instance* in) { in->service_start = 10; },
       {catalog(13, "NA", false)}},
      {"service start 0", 1, [](Belu_Instance* in) { in->service_start = 0; }, {}},
      {"service start equal to a one-period horizon",
       3,
       [](Belu_Instance* in) {
         // A service start has to equal both ends, which only a horizon of one period allows. With
         // 10 to 13 a service start of 10 is refused in the row above, although it equals the
         // start.
         in->opt_start_period = in->opt_end_period = in->service_start = 10;
       },
       {}},
  };
  // The line that setting the fatal state logs. It is expected after every failed check, so
  // several times for one instance when several checks fail.
  const std::string message2 =
      "The following optimization instance is set to a fatal error state: "
      "OPTIMIZATION_INSTANCE_ID=7. Processing will be stopped for this optimization instance.";
  for (const Validation_Case& c : cases) {
    // Every row runs in both modes. Data-quality mode collects findings and lets some failures
    // pass; the normal mode collects nothing and fails the instance at the first bad value.
    for (int dq : {1, 0}) {
      dq_mode = dq;
      journal().clear();
      // A fresh instance for each run: status bits and changed values would otherwise carry over
      // from one mode into the other.
      Belu_Instance* in = valid_instance(c.workflow);
      c.change(in);
      belu_instance_validate_parameters(in);
      std::vector<Finding> findings;
      std::vector<std::string> errors;
      bool failed = false;
      // Turns the expected entries into results per mode. For a missing opt_start_period, two
      // entries that hold in every mode, data-quality mode gives two findings, two lines and a
      // fatal status; the normal mode gives no finding, four lines (text, fatal line, text, fatal
      // line) and the same status.
      for (const Expect& e : c.expected) {
        if (!e.collected.empty() && dq) findings.push_back({7, 2, 1, e.table, e.collected});
        if (!e.logged.empty()) errors.push_back(e.logged);
        if (!dq) errors.push_back(message2);
        failed = failed || e.always || !dq;
      }
      EXPECT_EQ(take_findings(), findings) << c.name << ", dq " << dq;
      EXPECT_EQ(journal_lines(ZR_JOURNAL_ERROR), errors) << c.name << ", dq " << dq;
      // The whole status is compared, not just the fatal bit, so a check that set a warning or a
      // non-fatal state as well would fail here.
      EXPECT_EQ(in->status, failed ? BELU_STATUS_FATAL : 0u) << c.name << ", dq " << dq;
    }
  }
}

// Products, segments and pairs are derived from the pair rows of the forecast instance. The rows
// overlap with each other and with what the instance holds, so the test sees both that nothing is
// created twice and that nothing existing is replaced.
TEST_F(Index_Test, ProductsSegmentsAndPairsComeFromTheForecastInstance) {
  Belu_Instance* in = make_instance(7, 10, 12);
  auto* forecast = static_cast<Forecast_Instance*>(
      base_malloc(sizeof(Forecast_Instance), __FILE__, __LINE__, "sizeof(Forecast_Instance)"));
  hash_map_record_init(&forecast->prod_cs_attr_map, 10, hash_map_string_hash_nocase,
                       hash_map_string_equal_nocase, base_get_pool());
  // Product id, segment id and the priceable flag. The keys below run parallel to the rows and
  // must spell the same ids.
  Prod_Cs_Attr attrs[] = {{1, 10, 1}, {2, 10, 0}, {1, 20, 1}, {3, 30, 0}};
  const char* keys[] = {"1_10", "2_10", "1_20", "3_30"};
  for (int i = 0; i < 4; ++i) {
    hash_map_record_put(&forecast->prod_cs_attr_map, reinterpret_cast<Hash_Map_Key>(keys[i]),
                        &attrs[i]);
  }
  in->forecast_instance = forecast;
  // What the instance holds already stays: product 2 and the pair of product 3, segment 30.
  Belu_Product* p2 = add_product(in, 2);
  Belu_Customer_Segment* c30 = add_segment(in, 30);
  Belu_Product* p3 = add_product(in, 3);
  // The pair's row in the forecast says not priceable, but the pair is there already and is
  // expected back as the very same object.
  Belu_Prod_Cs* kept = add_pair(in, p3, c30);
  belu_instance_add_products_and_segments(in);

  // Four rows name products 1, 2 and 3 and segments 10, 20 and 30, so there are three of each and
  // four pairs, one of which was there before.
  EXPECT_EQ(in->prod_map.count, 3);
  EXPECT_EQ(in->cs_map.count, 3);
  EXPECT_EQ(in->prod_cs_map.count, 4);
  EXPECT_EQ(hash_map_record_get(&in->prod_map, 2), p2);
  EXPECT_EQ(belu_instance_get_prod_cs(3, 30, in), nullptr);  // no matrix yet
  auto pair = [&](const char* key) {
    return static_cast<Belu_Prod_Cs*>(
        hash_map_record_get(&in->prod_cs_map, reinterpret_cast<Hash_Map_Key>(key)));
  };
  EXPECT_EQ(pair("3_30"), kept);
  // Stops before the fourth key, whose pair was made by the test and is checked by its address
  // above. The three new pairs take both flags, priceable and has_price_grid, from the one flag of
  // their row.
  for (int i = 0; i < 3; ++i) {
    Belu_Prod_Cs* p = pair(keys[i]);
    ASSERT_NE(p, nullptr) << keys[i];
    EXPECT_EQ(p->product->id, attrs[i].product_id);
    EXPECT_EQ(p->cs->id, attrs[i].customer_segment_id);
    EXPECT_EQ(p->priceable, attrs[i].priceable);
    EXPECT_EQ(p->has_price_grid, attrs[i].priceable);
  }
  // Pairs with the same id share one object: the two pairs of product 1 point to one product, the
  // two of segment 10 to one segment. A pair of an existing product, here 2, points to that
  // product and not to a new one.
  EXPECT_EQ(pair("1_10")->product, pair("1_20")->product);
  EXPECT_EQ(pair("1_10")->cs, pair("2_10")->cs);
  EXPECT_EQ(pair("2_10")->product, p2);
}

}  // namespace
