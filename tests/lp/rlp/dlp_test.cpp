// The deterministic LP of workflow 2 on small networks built by hand, checked against numbers
// worked out by hand and cross-checked with glpsol when the fixture was made:
//
// Network A: one room type (id 10), nights 100 and 101 of 10 rooms each, no overbooking, no
// upgrades, no cancellations. Three stays of one product and segment, one price point each:
//   j0 night 100 for 1 night at 100, demand 12;  j1 night 101 for 1 night at 120, demand 8;
//   j2 nights 100-101 (2 nights) at 180, demand 6.
// max 100 x0 + 120 x1 + 180 x2, x0 + x2 <= 10, x1 + x2 <= 10: optimum 2120 at (8, 8, 2);
// x0 and x2 lie strictly inside their bounds, so the capacity duals are unique: 100 on night
// 100 and 80 on night 101 (glpsol: 2120, duals 100 and 80). These are the network's bid
// prices; a stay's product bid price is the sum over its nights: 100, 80, 180.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/command.h"
#include "base/log.h"
#include "base/memory.h"
#include "lp/rlp/rlp_test_support.h"
#include "service/runtime/task_manager.h"
#include "support/base_fixture.h"
#include "support/opt_instance_builder.h"

namespace {

using belu_test::Opt_Instance_Builder;

struct Stay {
  int32_t arrival;
  int32_t los;
  double price;
  double demand;
};

class Dlp_Test : public belu_test::Rlp_Fixture<belu_test::Base_Test> {
 protected:
  // Network A with the demands given (j0, j1, j2).
  void build(std::vector<double> demand = {12, 8, 6}, int32_t ubsl = 0) {
    Opt_Instance_Builder b(3, 100, 101, 99, 2);
    r10_ = b.add_resource(10);
    for (int32_t period : {100, 101}) {
      belu_resource_set_capacity(r10_, period, 10);
      belu_resource_set_cost_of_walk(r10_, period, 50.0);
    }
    Belu_Customer_Segment* cs = b.add_segment(1);
    pair_ = b.add_prod_cs(b.add_product(1, {{r10_, 1}}), cs, "AS");
    b.set_service_lengths({1, 2});
    instance_ = b.build();
    instance_->upgrade_by_service_length = ubsl;
    instance_->num_overbooking_scenarios = 1;
    instance_->num_rlp_scenarios = 1;
    create_manager();
    const std::vector<Stay> stays = {
        {100, 1, 100, demand[0]}, {101, 1, 120, demand[1]}, {100, 2, 180, demand[2]}};
    for (const Stay& s : stays) {
      belu_test::add_rlp_product(m_, pair_, s.arrival, s.los, {{s.price, s.demand}});
    }
    ASSERT_TRUE(init_master()) << journal().text();
  }

  bool lay_out() {
    return guarded([&] { belu_opt_dlp_setup(lp_); });
  }
  Belu_Resource* r10_ = nullptr;
  Belu_Prod_Cs* pair_ = nullptr;
};

struct Block_Case {
  const char* name;
  LP_Block LP::*block;
  LP_Block expected;
};

// Blocks, sizes and entries of network A counted by hand (R 1, S 2, P 3, K 3, E 0, NL 2, M 4):
// columns x 0-2, s 3-5, t 6-8, v 9-10, y none, w 11-12; rows capacity 0-1, upgrade bound 2-3,
// overbook bound 4-5, with upgrades 6-7, house 8-9, s-t 10-12, x-s 13-15, t sum 16-18, walk
// 19-20. Entries: capacity 3 + 3, upgrade bound 0, overbook 1 + 1, with upgrades 1 + 1, house
// 1 + 1, s-t 2 x 3, x-s 2 x 3, t sum 1 x 3, walk 3 + 3 = 33. Upgrades by stay add the z flow
// rows of the 4 stay combinations after the capacity rows, with 1, 1, 1 and 0 entries.
TEST_F(Dlp_Test, LayoutBlocksAndEntriesOfASmallNetwork) {
  for (int32_t ubsl : {0, 1}) {
    SCOPED_TRACE(ubsl);
    build({12, 8, 6}, ubsl);
    ASSERT_TRUE(lay_out()) << journal().text();
    const int32_t z = ubsl == 1 ? 4 : 0;
    const std::vector<Block_Case> cases = {
        {"var_x", &LP::var_x, {0, 2}},
        {"var_s", &LP::var_s, {3, 5}},
        {"var_t", &LP::var_t, {6, 8}},
        {"var_v", &LP::var_v, {9, 10}},
        {"var_y", &LP::var_y, {11, 10}},
        {"var_w", &LP::var_w, {11, 12}},
        {"var_z", &LP::var_z, {13, 12}},
        {"var_eta_res_svcpd", &LP::var_eta_res_svcpd, {13, 12}},
        {"var_CancelRebook", &LP::var_CancelRebook, {13, 12}},
        {"constrResCapacity", &LP::constrResCapacity, {0, 1}},
        {"constrRelateYandZ", &LP::constrRelateYandZ, {2, 1}},
        {"constr_z_flowBalance", &LP::constr_z_flowBalance, {2, 1 + z}},
        {"constrResLevelUpgradeBound", &LP::constrResLevelUpgradeBound, {2 + z, 3 + z}},
        {"constrPropOvbkBound", &LP::constrPropOvbkBound, {8 + z, 9 + z}},
        {"constr_t_sum_equal_1", &LP::constr_t_sum_equal_1, {16 + z, 18 + z}},
        {"constrWalk", &LP::constrWalk, {19 + z, 20 + z}},
        {"constrOccAtResAndServicePeriod", &LP::constrOccAtResAndServicePeriod, {21 + z, 20 + z}},
        {"constrCancelRebook", &LP::constrCancelRebook, {21 + z, 20 + z}},
    };
    for (const Block_Case& c : cases) {
      EXPECT_EQ((lp_->*c.block).begin, c.expected.begin) << c.name;
      EXPECT_EQ((lp_->*c.block).end, c.expected.end) << c.name;
    }
    EXPECT_EQ(lp_->numVars, 13);
    EXPECT_EQ(lp_->numConstrs, 21 + z);
    EXPECT_EQ(lp_->numNonZeros, 33 + (ubsl == 1 ? 3 : 0));
    EXPECT_EQ(lp_->numOvbkScenarios, 1);
    EXPECT_DOUBLE_EQ(lp_->ovbkScenarioQuantiles[0], 0.0);
    EXPECT_EQ(lp_->occGoalResSvcPd + lp_->occGoalSvcPd + lp_->occGoalOverall + lp_->cancelRebook,
              0);
    TearDown();
    lp_ = nullptr;
    m_ = nullptr;
    SetUp();
  }
}

// Network A solved: the objective, the resource bid prices from the duals and the product bid
// prices, with and without upgrades by stay (whose flow rows do not bind here).
TEST_F(Dlp_Test, NetworkObjectiveAndBidPrices) {
  for (int32_t ubsl : {0, 1}) {
    SCOPED_TRACE(ubsl);
    build({12, 8, 6}, ubsl);
    ASSERT_EQ(solve(), 0) << journal().text();
    EXPECT_NEAR(lp_->objValue, 2120.0, 1e-6);
    EXPECT_NEAR(m_->rlp_info->objective, 2120.0, 1e-6);
    double B[2] = {};
    ASSERT_EQ(belu_opt_dlp_get_duals(lp_, B), 0);
    EXPECT_NEAR(B[0], 100.0, 1e-6);
    EXPECT_NEAR(B[1], 80.0, 1e-6);
    double P[3] = {};
    ASSERT_EQ(belu_opt_dlp_value_function_diff(lp_, P), 0);
    EXPECT_NEAR(P[0], 100.0, 1e-6);
    EXPECT_NEAR(P[1], 80.0, 1e-6);
    EXPECT_NEAR(P[2], 180.0, 1e-6);
    TearDown();
    lp_ = nullptr;
    m_ = nullptr;
    SetUp();
  }
}

// A read after the problem is gone fails and says so; it is never taken as a result.
TEST_F(Dlp_Test, AFailedReadIsAFailure) {
  build();
  ASSERT_EQ(solve(), 0) << journal().text();
  belu_opt_dlp_free_problem(lp_);
  double B[2] = {7, 7};
  double P[3] = {};
  EXPECT_NE(belu_opt_dlp_get_duals(lp_, B), 0);
  EXPECT_NE(belu_opt_dlp_value_function_diff(lp_, P), 0);
}

// Occupancy goals on night 101 (index 1). A target of 100% can be met (x1 + x2 = 10): eta is
// held at 0.98 and the revenue optimum stays 2120. With demands 3 and 2 on that night only 5 of
// 10 rooms can be filled: the shortfall LP (glpsol: eta 0.5, shortfall 0.3 of a target of 80%)
// holds eta at 0.49, the revenue optimum is 1520 (x = 8, 3, 2), and the target bounds come back.
TEST_F(Dlp_Test, OccupancyGoalsReachableAndNot) {
  struct Case {
    std::vector<double> demand;
    double target;
    double eta;
    double objective;
  };
  for (const Case& c :
       {Case{{12, 8, 6}, 100.0, 0.98, 2120.0}, Case{{12, 3, 2}, 80.0, 0.49, 1520.0}}) {
    SCOPED_TRACE(c.target);
    build(c.demand);
    r10_->occupancy_target[1] = c.target;
    ASSERT_EQ(solve(), 0) << journal().text();
    ASSERT_EQ(lp_->occGoalResSvcPd, 1);
    EXPECT_EQ(lp_->occGoalSvcPd, 0);
    const int32_t eta1 = getIdxForVar_eta_res_svcpd(lp_, 0, 1);
    const int32_t eta0 = getIdxForVar_eta_res_svcpd(lp_, 0, 0);
    EXPECT_NEAR(lp_->lb[eta1], c.eta, 1e-9);
    EXPECT_NEAR(lp_->ub[eta1], c.eta, 1e-9);
    // A level switched on with a target of 0 elsewhere keeps that eta at 0.
    EXPECT_NEAR(lp_->ub[eta0], 0.0, 1e-12);
    EXPECT_NEAR(lp_->objValue, c.objective, 1e-6);
    EXPECT_EQ(lp_->objSense, -1);
    belu_opt_dlp_set_eta_bounds(lp_);
    EXPECT_EQ(lp_->lb[eta1], 0.0);
    EXPECT_NEAR(lp_->ub[eta1], c.target / 100.0, 1e-12);
    TearDown();
    lp_ = nullptr;
    m_ = nullptr;
    SetUp();
  }
}

// No room can be sold on night 100 when its capacity is -10 and nothing may be overbooked: the
// solve fails, and with the solver's debug switches the journal shows the infeasible set.
TEST_F(Dlp_Test, AnInfeasibleModelFailsAndPrintsItsInfeasibleSet) {
  build();
  r10_->effective_capacity[0] = -10;
  base_set_debug_flags("solver iis");
  EXPECT_EQ(solve(), 2);
  base_set_debug_flags(nullptr);
  const std::string text = journal().text();
  EXPECT_NE(text.find("Constraint Information:"), std::string::npos) << text;
  EXPECT_NE(text.find("Variable Information:"), std::string::npos) << text;
}

// A value that is not a number never reaches the solver: the solve fails and names the instance.
TEST_F(Dlp_Test, ANonNumberFailsTheSolveWithItsInstance) {
  build();
  ASSERT_TRUE(lay_out()) << journal().text();
  int32_t rc = -1;
  ASSERT_TRUE(guarded([&] {
    ASSERT_EQ(belu_opt_dlp_build(lp_), 0);
    lp_->obj[getIdxForVar_s(lp_, 0)] = std::nan("");
    rc = belu_opt_dlp(lp_);
  })) << journal().text();
  EXPECT_EQ(rc, 2);
  EXPECT_NE(journal().text().find("Instance 3: the LP solver refused the randomized LP"),
            std::string::npos)
      << journal().text();
}

// A copy for a simulation owns its values, bounds, senses, right-hand sides and objective and
// shares the rest; drawn demand goes into its s-t rows only.
TEST_F(Dlp_Test, ACopyOwnsWhatASimulationChanges) {
  build();
  ASSERT_EQ(solve(), 0) << journal().text();
  belu_opt_dlp_free_problem(lp_);
  LP* copy = belu_opt_dlp_copy(lp_);
  EXPECT_NE(copy->matVal, lp_->matVal);
  EXPECT_NE(copy->obj, lp_->obj);
  EXPECT_EQ(copy->matInd, lp_->matInd);
  EXPECT_NE(copy->rowSense, lp_->rowSense);
  EXPECT_EQ(copy->solverProblem, nullptr);
  const double D[3] = {4, 8, 6};
  belu_opt_dlp_place_demand(copy, D);
  const int32_t row = copy->constrRelate_s_and_t.begin;
  EXPECT_EQ(copy->matVal[copy->matBeg[row] + 1], -4.0);
  EXPECT_EQ(lp_->matVal[lp_->matBeg[row] + 1], -12.0);
  // x0 <= 4 now: (4, 4, 6) earns 400 + 480 + 1080 (glpsol: 1960).
  EXPECT_EQ(belu_opt_dlp(copy), 0);
  EXPECT_NEAR(copy->objValue, 1960.0, 1e-6);
  // Only the master's solves reach the manager's record.
  EXPECT_NEAR(m_->rlp_info->objective, 2120.0, 1e-6);
  belu_opt_dlp_copy_free(copy);
}

// The workflow's graph: with first id 7 and three scenarios the ids are 7 (preparation), 8 to
// 10 (simulations after 7) and 11 (post-processing after 8,9,10), and the counter holds 11. An
// instance already failed adds its tasks all the same, and every task returns at once.
TEST_F(Dlp_Test, TaskGraphOfTheWorkflow) {
  build();
  belu_opt_rlp_free_master(lp_, nullptr, 0);
  lp_ = nullptr;
  instance_->num_rlp_scenarios = 3;
  belu_instance_set_status(instance_, 4);
  Command cmd{};
  cmd.max_cpu_threads = 1;
  Task_Manager* tm = task_manager_create(&cmd, pool(), 1, 0, 1);
  base_set_debug_flags("TASKGRAPH");
  journal().clear();
  int32_t id = 7;
  ASSERT_TRUE(guarded([&] { belu_opt_rlp(m_, tm, nullptr, &id); }));
  base_set_debug_flags(nullptr);
  EXPECT_EQ(id, 11);
  const std::string text = journal().text();
  for (const char* line :
       {"task 7 prepare_rlp_run after none", "task 8 belu_opt_run_one_simulation after 7",
        "task 9 belu_opt_run_one_simulation after 7", "task 10 belu_opt_run_one_simulation after 7",
        "task 11 rlp_post_processes after 8,9,10"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  EXPECT_TRUE(guarded([&] { task_manager_run(tm); })) << journal().text();
  task_manager_destroy(tm);
}

}  // namespace

namespace {

// The LP as text under "writeLP": each row with its +name and -name terms, its sense and
// right-hand side; nothing without the switch. Column names never run past the buffer.
TEST_F(Dlp_Test, RowsAsTextAndColumnNames) {
  build();
  ASSERT_TRUE(lay_out()) << journal().text();
  ASSERT_TRUE(guarded([&] { ASSERT_EQ(belu_opt_dlp_build(lp_), 0); })) << journal().text();
  journal().clear();
  belu_opt_rlp_print_constraint(lp_, lp_->constrResCapacity.begin);
  EXPECT_EQ(journal().text(), "");
  base_set_debug_flags("writeLP");
  belu_opt_rlp_print_constraint(lp_, lp_->constrResCapacity.begin);
  belu_opt_rlp_print_constraint(lp_, lp_->constrRelate_s_and_t.begin);
  base_set_debug_flags(nullptr);
  const std::string text = journal().text();
  EXPECT_NE(text.find("CON[0]:\t+x[0] +x[2] -v[0,0] <=+ 0.0000 "), std::string::npos) << text;
  EXPECT_NE(text.find("CON[10]:\t+s[0,0] -12.0000 t[0,0] <=+ 0.0000 "), std::string::npos) << text;
  char name[16];
  belu_opt_rlp_var_name(lp_, getIdxForVar_w(lp_, 0, 1, 0), name, sizeof name);
  EXPECT_STREQ(name, "w[0,1]");
  char small[8];
  std::memset(small, '#', sizeof small);
  belu_opt_rlp_var_name(lp_, getIdxForVar_v(lp_, 0, 1), small, 5);
  EXPECT_EQ(small[4], '\0');
  EXPECT_EQ(small[5], '#');
}

}  // namespace

namespace {

// Goals on a model that has no solution: the shortfall LP fails, the build says so, makes the
// instance fatal and leaves the revenue objective unwritten.
TEST_F(Dlp_Test, GoalsThatCannotBeSetFailTheBuild) {
  build();
  r10_->occupancy_target[1] = 50.0;
  r10_->effective_capacity[0] = -10;
  int32_t rc = -1;
  ASSERT_TRUE(lay_out()) << journal().text();
  ASSERT_TRUE(guarded([&] { rc = belu_opt_dlp_build(lp_); })) << journal().text();
  EXPECT_EQ(rc, 2);
  EXPECT_NE(instance_->status & BELU_STATUS_FATAL, 0u);
  EXPECT_NE(journal().text().find("UNABLE TO SET OCCUPANCY GOALS"), std::string::npos);
  EXPECT_EQ(lp_->objSense, 1);
  EXPECT_EQ(lp_->solverProblem, nullptr);
}

}  // namespace

namespace {

// Degeneracy: a basic row with no slack counts, others do not (1 of these 4 rows); the report
// lists its blocks and their total under "deg_rlp".
TEST_F(Dlp_Test, DegenerateSlacksAndTheReport) {
  build();
  ASSERT_EQ(solve(), 0) << journal().text();
  char basis[4] = {ZRLNQS_BASIS_BASIC, ZRLNQS_BASIS_BASIC, ZRLNQS_BASIS_AT_UPPER,
                   ZRLNQS_BASIS_BASIC};
  double activity[4];
  const int32_t rows[4] = {0, 1, 2, 3};
  for (int32_t i = 0; i < 4; ++i) activity[i] = lp_->rhs[i] - 1.0;
  activity[0] = lp_->rhs[0];
  activity[2] = lp_->rhs[2];
  lp_->rowBasis = basis;
  lp_->rowActivity = activity;
  EXPECT_EQ(belu_opt_rlp_count_degenerate_slacks(lp_, 4, rows), 1);
  lp_->rowBasis = nullptr;
  lp_->rowActivity = nullptr;
  base_set_debug_flags("deg_rlp");
  journal().clear();
  ASSERT_TRUE(guarded([&] { belu_opt_rlp_report_degeneracy(lp_); })) << journal().text();
  base_set_debug_flags(nullptr);
  const std::string text = journal().text();
  EXPECT_NE(text.find("resource capacity constraints"), std::string::npos) << text;
  EXPECT_NE(text.find(", # of constraints = 2, degeneracy rate is"), std::string::npos) << text;
  EXPECT_NE(text.find("# of variables = 2, degeneracy rate is"), std::string::npos) << text;
  EXPECT_NE(text.find("TOTAL"), std::string::npos) << text;
  EXPECT_EQ(lp_->rowBasis, nullptr);
}

}  // namespace
