// Tests of decomposition/decomp_driver.h: workflow 1: the iterative decomposition of one instance.
#include "decomposition/decomp_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/memory.h"
#include "decomposition/opt_host_patch.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "service/runtime/task_manager.h"
#include "support/base_fixture.h"
#include "support/opt_instance_builder.h"

namespace {

using belu_test::Opt_Host_Patch;
using belu_test::Opt_Instance_Builder;

// A NaN gap makes every ordered comparison with the threshold false, so the way the driver phrases
// its stop test decides whether such a run goes on or ends.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What the stand-in steps do and what they saw. The stand-ins behave as the real steps do to
// the manager: the decomposition fills one block of leg demands, the leg optimisation makes
// bid-price vectors and buckets, sets the bid prices and the gap.
struct Script {
  std::vector<double> gaps;  // gap left by the leg optimisation of iteration i; the last repeats
  std::string fail_step;     // "decmps", "leg", "update" or "fcst"
  // 0 makes the step fail in whichever iteration it runs. The forecast case uses it because that
  // step belongs to no particular iteration.
  int32_t fail_iteration = 0;
  int32_t fail_code = 0;

  std::vector<std::string> calls;
  // Addresses are kept as void* so that one vector can hold both the marginal-revenue list and the
  // data of the all-LOS list. Comparing the address then tells which of the two the driver passed.
  std::vector<std::pair<void*, int32_t>> decomposed;  // input of each decomposition
  bool stale_state_seen = false;       // a step found the previous iteration's leg state
  std::vector<double> prev_at_decmps;  // prev_bid_price[0][0] at each decomposition
};
Script* g_script = nullptr;

// Gives 0 unless the scripted step and iteration both match. With fail_step "decmps",
// fail_iteration 2 and fail_code 3, iteration 1 gets 0 and iteration 2 gets 3.
int32_t code_for(const char* step, const Belu_Opt_Manager* m) {
  const bool fails = g_script->fail_step == step &&
                     (g_script->fail_iteration == 0 || g_script->fail_iteration == m->iteration);
  return fails ? g_script->fail_code : 0;
}

// Leaves no entry in calls. Creating a manager runs this step, so recording it would put an extra
// name in front of "mr" in the expected sequences.
int32_t stub_wash(Belu_Opt_Manager*) {
  return 0;
}
int32_t stub_mr(Belu_Opt_Manager*) {
  g_script->calls.push_back("mr");
  return 0;
}
void stub_edges(Belu_Opt_Manager*) {
  g_script->calls.push_back("edges");
}
int32_t stub_linked(Belu_Opt_Manager* m) {
  g_script->calls.push_back("linked");
  // The list allocated by make_manager has room for two pointers but gets its size only here. This
  // is where the count of 2 in the recorded decompositions of the marginal-revenue list comes
  // from.
  m->mr_los_demand_list_size = 2;
  return 0;
}
int32_t stub_bar(Belu_Opt_Manager*) {
  g_script->calls.push_back("bar");
  return 0;
}

// Records its input, looks for leftovers, and only then fills the leg state. The check has to come
// first, since afterwards the step's own block and lists would look like stale state.
int32_t stub_decmps(Belu_Opt_Manager* m, Belu_Opt_Los_Prod_Demand** demands, int32_t count) {
  g_script->calls.push_back("decmps");
  g_script->decomposed.emplace_back(demands, count);
  g_script->prev_at_decmps.push_back(m->prev_bid_price[0][0]);
  if (m->leg_res_demand_mem_block != nullptr) g_script->stale_state_seen = true;
  for (int32_t d = 0; d < m->num_od; ++d) {
    for (int32_t r = 0; r < m->num_rc; ++r) {
      // Covers what both this step and stub_leg leave in a cell, so a driver that released only
      // part of the previous iteration's leg state would still be noticed.
      if (m->leg_demand[d][r].size != 0 || m->leg_demand_2[d][r].size != 0 ||
          m->buckets[d][r].size != 0 || m->buckets_2[d][r].size != 0 ||
          m->bid_price_matrix[d][r].bid_prices != nullptr) {
        g_script->stale_state_seen = true;
      }
    }
  }
  const int32_t cells = m->num_od * m->num_rc;
  // One allocation serves both leg demand lists: the first half for leg_demand, the second for
  // leg_demand_2. With 3 nights and 2 resources there are 6 cells, hence 12 records, and the
  // second half starts at record 6. Only the start of the block may be freed; the list entries
  // point into it.
  m->leg_res_demand_mem_block_size = 2 * cells * sizeof(Belu_Opt_Leg_Res_Demand);
  m->leg_res_demand_mem_block =
      static_cast<Belu_Opt_Leg_Res_Demand*>(BASE_MALLOC(m->leg_res_demand_mem_block_size));
  m->leg_res_demand_mem_block_2 = m->leg_res_demand_mem_block + cells;
  for (int32_t d = 0; d < m->num_od; ++d) {
    for (int32_t r = 0; r < m->num_rc; ++r) {
      opt_ref_list_append(&m->leg_demand[d][r], m->leg_res_demand_mem_block + d * m->num_rc + r);
    }
  }
  // The code is returned after the block and lists are filled, so a scripted failure also leaves
  // state behind that deleting the manager has to release.
  return code_for("decmps", m);
}

int32_t stub_init_ovbk(Belu_Opt_Manager*) {
  g_script->calls.push_back("init_ovbk");
  return 0;
}

// Depends on stub_decmps having run in the same iteration, because it takes its records from the
// second half of that step's block. Everything else it puts in a cell is allocated separately and
// must be released separately.
int32_t stub_leg(Belu_Opt_Manager* m) {
  g_script->calls.push_back("leg");
  for (int32_t d = 0; d < m->num_od; ++d) {
    for (int32_t r = 0; r < m->num_rc; ++r) {
      opt_ref_list_append(&m->leg_demand_2[d][r],
                          m->leg_res_demand_mem_block_2 + d * m->num_rc + r);
      Belu_Opt_Bid_Price_Matrix& cell = m->bid_price_matrix[d][r];
      cell.max_vc = 2 + r;
      // Capacities 0 to max_vc need max_vc + 1 entries. max_vc differs by resource (2 and 3 here),
      // so the arrays have different lengths.
      cell.bid_prices = static_cast<double*>(BASE_MALLOC((cell.max_vc + 1) * sizeof(double)));
      for (int32_t k = 0; k < 2; ++k) {
        opt_ref_list_append(&m->buckets[d][r], BASE_MALLOC(sizeof(Belu_Opt_Bucket)));
        opt_ref_list_append(&m->buckets_2[d][r], BASE_MALLOC(sizeof(Belu_Opt_Bucket)));
      }
      // The value encodes iteration, night and resource, so a price found later shows where it
      // came from: iteration 2, night 1, resource 1 gives 211.
      m->bid_price[d][r] = 100.0 * m->iteration + 10.0 * d + r;
    }
  }
  const std::vector<double>& gaps = g_script->gaps;
  // Iterations count from 1 and the index from 0. With gaps {5.0, 5.0, 0.2}, iteration 3 reads
  // index 2, and iteration 4 is held at index 2 as well. The list must not be empty when this step
  // runs, as the subtraction is unsigned.
  const size_t i = std::min(static_cast<size_t>(m->iteration), gaps.size()) - 1;
  m->convergence_gap = gaps[i];
  return code_for("leg", m);
}

int32_t stub_update(Belu_Opt_Manager* m) {
  g_script->calls.push_back("update");
  return code_for("update", m);
}
void stub_write_instance_out(Belu_Opt_Manager*) {
  g_script->calls.push_back("instance_out");
}
void stub_write_bid_price(Belu_Opt_Manager*) {
  g_script->calls.push_back("bid_price");
}
void stub_write_pl(Belu_Opt_Manager*) {
  g_script->calls.push_back("pl");
}
void stub_write_resource_out_final(Belu_Opt_Manager*) {
  g_script->calls.push_back("resource_out_final");
}
int32_t stub_fcst(Belu_Opt_Manager* m) {
  g_script->calls.push_back("fcst");
  return code_for("fcst", m);
}

constexpr Belu_Opt_Steps kStubSteps = {
    stub_wash,
    stub_mr,
    stub_edges,
    stub_linked,
    stub_bar,
    stub_decmps,
    stub_init_ovbk,
    stub_leg,
    stub_update,
    stub_write_instance_out,
    stub_write_bid_price,
    stub_write_pl,
    stub_write_resource_out_final,
    stub_fcst,
};

int count(const std::vector<std::string>& calls, const std::string& name) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa". The piece is expected to be non-empty.
size_t occurrences(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

class Decomp_Driver_Test : public belu_test::Base_Test {
 protected:
  void SetUp() override {
    Base_Test::SetUp();
    host_ = std::make_unique<Opt_Host_Patch>();
    script_ = Script{};
    g_script = &script_;
  }
  // Undoes SetUp in reverse. The debug flags are cleared here because a test may leave them set,
  // and g_script is reset so that it does not outlive the script it points to.
  void TearDown() override {
    base_set_debug_flags(nullptr);
    g_script = nullptr;
    host_.reset();
    Base_Test::TearDown();
  }

  // A workflow-1 instance of three nights and two resources with its manager; the manager
  // holds two all-LOS records and a marginal-revenue block over them, as the marginal-revenue
  // step leaves them.
  Belu_Opt_Manager* make_manager(int32_t max_iter, double threshold, int32_t by_iteration) {
    Opt_Instance_Builder b(5, 20, 22, 19, 1);
    Belu_Resource* r1 = b.add_resource(1);
    b.add_resource(2);
    Belu_Customer_Segment* cs = b.add_segment(1);
    b.add_group(1, 1, b.add_prod_cs(b.add_product(1, {{r1, 1}}), cs, "AY"), {});
    b.set_service_lengths({1});
    instance_ = b.build();
    instance_->max_iter = max_iter;
    instance_->bid_price_threshold = threshold;
    instance_->decision_by_iteration = by_iteration;
    // Taken after the instance is built and before the manager is created, so the later comparison
    // covers the manager and the steps' allocations but not the instance, which stays alive.
    bytes_before_ = base_memory_total_bytes();
    Belu_Opt_Manager* m = belu_opt_manager_create_with_steps(instance_, &kStubSteps);
    EXPECT_FALSE(belu_instance_is_failed(instance_));
    for (int32_t i = 0; i < 2; ++i) {
      opt_ref_list_append(&m->all_los_demand_list, BASE_MALLOC(sizeof(Belu_Opt_Los_Prod_Demand)));
    }
    m->mr_los_demand_block =
        static_cast<Belu_Opt_Los_Prod_Demand*>(BASE_MALLOC(2 * sizeof(Belu_Opt_Los_Prod_Demand)));
    m->mr_los_demand_list =
        static_cast<Belu_Opt_Los_Prod_Demand**>(BASE_MALLOC(2 * sizeof(Belu_Opt_Los_Prod_Demand*)));
    return m;
  }

  // Deleting the manager after the run gives back every byte of it and of what the steps
  // left in it, each block once.
  void delete_and_check_memory(Belu_Opt_Manager* m) {
    belu_opt_manager_delete(m);
    EXPECT_EQ(base_memory_total_bytes(), bytes_before_);
  }

  std::unique_ptr<Opt_Host_Patch> host_;
  Script script_;
  // Belongs to the latest make_manager call; each call replaces it, so a looping test looks at the
  // instance of its current case.
  Belu_Instance* instance_ = nullptr;
  double bytes_before_ = 0;
};

// With a gap stuck at 5.0 and a threshold of 1.0, only the limit of 2 can bring on the final
// decision. The sequence also shows that init_ovbk runs in iteration 1 alone and that the list
// transformation stops once the decision is made.
TEST_F(Decomp_Driver_Test, RunsTheStepsInOrderWithOneIterationAfterTheFinalDecision) {
  Belu_Opt_Manager* m = make_manager(2, 1.0, 0);
  script_.gaps = {5.0};
  belu_opt_run_with_steps(m, &kStubSteps);

  const std::vector<std::string> expected = {
      "mr",     "edges",                                    // once
      "linked", "decmps", "init_ovbk", "leg",    "update",  // iteration 1
      "linked", "decmps", "leg",       "update",            // iteration 2
      "bar",                                                // final decision
      "decmps", "leg",    "update",                         // iteration 3
      "fcst"};
  EXPECT_EQ(script_.calls, expected);
  EXPECT_EQ(m->iteration, 3);
  EXPECT_EQ(m->bar_decided, 1);
  EXPECT_FALSE(belu_instance_is_failed(instance_));

  // Before the final decision the marginal-revenue list is decomposed, after it the all-LOS
  // list.
  ASSERT_EQ(script_.decomposed.size(), 3u);
  EXPECT_EQ(script_.decomposed[0], std::make_pair(static_cast<void*>(m->mr_los_demand_list), 2));
  EXPECT_EQ(script_.decomposed[1], std::make_pair(static_cast<void*>(m->mr_los_demand_list), 2));
  EXPECT_EQ(script_.decomposed[2], std::make_pair(m->all_los_demand_list.data, 2));

  // Every iteration started from a clean leg state. The previous bid prices are copied at the
  // start of each iteration until the final decision: iteration 2 saw iteration 1's, and
  // iteration 3 still sees them.
  EXPECT_FALSE(script_.stale_state_seen);
  EXPECT_EQ(script_.prev_at_decmps, (std::vector<double>{0.0, 100.0, 100.0}));
  for (int32_t d = 0; d < 3; ++d) {
    for (int32_t r = 0; r < 2; ++r) {
      // For night 2 and resource 1 this is 121 from iteration 1, next to a current price of 321
      // from iteration 3.
      EXPECT_EQ(m->prev_bid_price[d][r], 100.0 + 10.0 * d + r);
      EXPECT_EQ(m->bid_price[d][r], 300.0 + 10.0 * d + r);
    }
  }
  delete_and_check_memory(m);
}

// The limit or a gap at or below the threshold first brings on the final decision, and at least
// one more iteration follows it. After that the same two conditions end the run. This is why
// max_iter 6 without convergence gives 7 decompositions but only 6 transformations.
TEST_F(Decomp_Driver_Test, StopsOnTheIterationLimitOrTheConvergenceGap) {
  struct Case {
    const char* name;
    int32_t max_iter;
    std::vector<double> gaps;
    int32_t by_iteration;
    int decompositions;
    int decisions;
    int transformations;
  };
  // In "gap grows again", iteration 2 reaches 0.5 and triggers the decision; iterations 3 and 4
  // are back at 5.0, and iteration 5 ends the run at 0.5. With a limit of 3, iteration 3 is the
  // last although its gap is still 5.0. A decision in every iteration gives one for each of the 4
  // iterations and no transformation.
  const Case cases[] = {
      {"max_iter 1", 1, {5.0}, 0, 2, 1, 1},
      {"max_iter 6, never converges", 6, {5.0}, 0, 7, 1, 6},
      {"gap below the threshold after iteration 1", 6, {0.5}, 0, 2, 1, 1},
      {"gap equal to the threshold", 6, {1.0}, 0, 2, 1, 1},
      {"gap not a number", 6, {kNaN}, 0, 2, 1, 1},
      {"converges in iteration 3", 6, {5.0, 5.0, 0.2}, 0, 4, 1, 3},
      {"gap grows again after the final decision", 10, {5.0, 0.5, 5.0, 5.0, 0.5}, 0, 5, 1, 2},
      {"limit reached after the final decision", 3, {5.0, 0.5, 5.0}, 0, 3, 1, 2},
      {"decision in every iteration", 3, {5.0}, 1, 4, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigned in place, so g_script stays valid while the calls and flags of the previous case
    // are dropped.
    script_ = Script{};
    script_.gaps = c.gaps;
    Belu_Opt_Manager* m = make_manager(c.max_iter, 1.0, c.by_iteration);
    belu_opt_run_with_steps(m, &kStubSteps);
    EXPECT_EQ(count(script_.calls, "decmps"), c.decompositions);
    EXPECT_EQ(count(script_.calls, "leg"), c.decompositions);
    EXPECT_EQ(count(script_.calls, "update"), c.decompositions);
    EXPECT_EQ(count(script_.calls, "init_ovbk"), 1);
    EXPECT_EQ(count(script_.calls, "bar"), c.decisions);
    EXPECT_EQ(count(script_.calls, "linked"), c.transformations);
    EXPECT_EQ(count(script_.calls, "fcst"), 1);
    EXPECT_EQ(m->iteration, c.decompositions);
    EXPECT_EQ(m->bar_decided, 1);
    EXPECT_FALSE(script_.stale_state_seen);
    if (c.by_iteration != 0) {
      // Every iteration decomposes the all-LOS list.
      for (const auto& input : script_.decomposed) {
        EXPECT_EQ(input, std::make_pair(m->all_los_demand_list.data, 2));
      }
    }
    delete_and_check_memory(m);
  }
}

TEST_F(Decomp_Driver_Test, FailedStepEndsTheRunWithTheFatalState) {
  struct Case {
    const char* step;
    int32_t iteration;
    int32_t code;
    const char* message;
    const char* last_call;
    int validation_tables;
  };
  // With max_iter 2 the decision falls after iteration 2, so the "update" case fails in the
  // iteration that follows it, and its -2 shows that negative codes count as failures too. The
  // tables are written between the last iteration and the forecast, so only a failing forecast
  // leaves them behind.
  const Case cases[] = {
      {"decmps", 2, 3, "ERROR: Return from belu_opt_decmps with code = 3", "decmps", 0},
      {"leg", 1, 5, "ERROR: Return from belu_opt_leg with code = 5", "leg", 0},
      {"update", 3, -2, "ERROR: Return from ovbk info update with code = -2", "update", 0},
      {"fcst", 0, 7, "ERROR: Return from belu_opt_ocpn_rev_fcst with code = 7", "fcst", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    script_ = Script{};
    script_.gaps = {5.0};
    script_.fail_step = c.step;
    script_.fail_iteration = c.iteration;
    script_.fail_code = c.code;
    journal().clear();
    base_set_debug_flags("opt_validate");
    Belu_Opt_Manager* m = make_manager(2, 1.0, 0);
    belu_opt_run_with_steps(m, &kStubSteps);
    EXPECT_TRUE(belu_instance_is_failed(instance_));
    EXPECT_EQ(occurrences(journal().text(), c.message), 1u) << journal().text();
    ASSERT_FALSE(script_.calls.empty());
    // The failing step being the last recorded call proves that the driver started no further step
    // after it.
    EXPECT_EQ(script_.calls.back(), c.last_call);
    EXPECT_EQ(count(script_.calls, "instance_out"), c.validation_tables);
    // The forecast case has no iteration of its own to compare with.
    if (c.iteration > 0) {
      EXPECT_EQ(m->iteration, c.iteration);
    }
    delete_and_check_memory(m);
  }
}

TEST_F(Decomp_Driver_Test, FailedInstanceIsLeftUntouched) {
  Belu_Opt_Manager* m = make_manager(6, 1.0, 0);
  belu_instance_set_status(instance_, 4);
  // Read back after the status is set, so the later comparison does not depend on how the code 4
  // is stored.
  const uint64_t status = instance_->status;
  journal().clear();
  belu_opt_run_with_steps(m, &kStubSteps);
  EXPECT_TRUE(script_.calls.empty());
  EXPECT_EQ(m->iteration, 0);
  EXPECT_EQ(instance_->status, status);
  EXPECT_EQ(journal().text(), "");
  delete_and_check_memory(m);
}

TEST_F(Decomp_Driver_Test, ValidationTablesOnceAfterTheLastIterationWhenListed) {
  for (const char* flags : {"", "opt_validate"}) {
    SCOPED_TRACE(flags);
    script_ = Script{};
    script_.gaps = {5.0};
    base_set_debug_flags(flags);
    Belu_Opt_Manager* m = make_manager(1, 1.0, 0);
    belu_opt_run_with_steps(m, &kStubSteps);
    // Taking five entries is valid without the tables as well: a run with max_iter 1 already
    // records 12 calls, from "mr" to "fcst".
    std::vector<std::string> tail(script_.calls.end() - 5, script_.calls.end());
    if (flags[0] == '\0') {
      EXPECT_EQ(count(script_.calls, "instance_out"), 0);
    } else {
      EXPECT_EQ(tail, (std::vector<std::string>{"instance_out", "bid_price", "pl",
                                                "resource_out_final", "fcst"}));
      EXPECT_EQ(count(script_.calls, "pl"), 1);
    }
    delete_and_check_memory(m);
  }
}

TEST_F(Decomp_Driver_Test, StepTimesAreLoggedUnderOptPerfOnly) {
  for (const char* flags : {"", "opt_perf"}) {
    SCOPED_TRACE(flags);
    script_ = Script{};
    script_.gaps = {5.0};
    journal().clear();
    base_set_debug_flags(flags);
    Belu_Opt_Manager* m = make_manager(2, 1.0, 0);
    belu_opt_run_with_steps(m, &kStubSteps);
    const std::string text = journal().text();
    const size_t expected = flags[0] == '\0' ? 0 : 1;
    EXPECT_EQ(occurrences(text, "belu_opt_run: completing initial MR in 0 seconds."), expected);
    EXPECT_EQ(occurrences(text, "belu_opt_run: iteration: 2 --> completing decmps in 0 seconds."),
              expected);
    // Leaving out the iteration number counts the line of each iteration: two up to the limit and
    // one after the final decision make 3. Without the flag the product is 0.
    EXPECT_EQ(occurrences(text, "completing decmps in"), 3 * expected);
    EXPECT_EQ(occurrences(text, "completing leg opt in"), 3 * expected);
    EXPECT_EQ(occurrences(text, "belu_opt_run: completing bar decision in 0 seconds."), expected);
    EXPECT_EQ(occurrences(text, "belu_opt_run: completing ocpn fcst in 0 seconds."), expected);
    delete_and_check_memory(m);
  }
}

// The engine's own steps: every step of workflow 1 is built, so a run through them goes to
// its end, the occupancy forecast included, and no step stands in for one not built yet.
TEST_F(Decomp_Driver_Test, EngineStepsRunWorkflowOneToItsEnd) {
  // Assigning to Task_Function makes the compiler check that the entry point has the signature the
  // task manager needs, and the run then goes through that pointer.
  const Task_Function task = belu_opt_run_task;
  Belu_Opt_Manager* m = make_manager(6, 1.0, 0);
  for (int32_t r = 0; r < 2; ++r) {
    for (int32_t d = 0; d < 3; ++d) {
      instance_->resource_list[r]->effective_capacity[d] = 2;
      instance_->resource_list[r]->remaining_capacity[d] = 2;
      instance_->resource_list[r]->cost_of_walk[d] = 100.0;
    }
  }
  journal().clear();
  base_set_debug_flags("opt_debug");
  ASSERT_TRUE(guarded([&] { task(m, nullptr); })) << journal().text();
  EXPECT_FALSE(belu_instance_is_failed(instance_)) << journal().text();
  EXPECT_EQ(journal().text().find("is not built yet"), std::string::npos) << journal().text();
  EXPECT_NE(journal().text().find("Returning from belu_opt_ocpn_rev_fcst... "), std::string::npos)
      << journal().text();
  base_set_debug_flags(nullptr);
  // The marginal-revenue step prints the memory counters, which resets them.
  belu_opt_manager_delete(m);

  // Creation with the engine's steps runs the engine's on-the-books wash.
  belu_opt_manager_delete(make_manager(6, 1.0, 0));
  ASSERT_FALSE(belu_instance_is_failed(instance_));
  journal().clear();
  m = belu_opt_manager_create(instance_);
  EXPECT_FALSE(belu_instance_is_failed(instance_));
  EXPECT_EQ(journal().text().find("on-the-books wash is not built"), std::string::npos)
      << journal().text();
  belu_opt_manager_delete(m);
}

}  // namespace
