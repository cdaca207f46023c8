// The simulations of workflow 2 on network A of dlp_test.cpp (one room type, nights 100 and
// 101 of 10 rooms; stays j0 night 100 at 100, demand 12; j1 night 101 at 120, demand 8; j2 both
// nights at 180, demand 6; glpsol at fixture time: objective 2120, capacity duals 100 and 80),
// and the random demand of one RLP product, whose expected values are worked out by hand below.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/command.h"
#include "base/log.h"
#include "base/memory.h"
#include "lp/rlp/rlp_test_support.h"
#include "numeric/rng_samplers.h"
#include "service/runtime/task_manager.h"
#include "support/base_fixture.h"
#include "support/opt_instance_builder.h"

namespace {

using belu_test::Opt_Instance_Builder;

struct Point {
  double demand;
  double var;
};

struct Stay {
  int32_t arrival;
  int32_t los;
  double price;
  std::vector<Point> points;
  const char* link = nullptr;  // "LS" or "NS": a member linked to the stay at anchor
  int32_t anchor = -1;
};

// What the simulations leave in the manager: every sum, to compare bit for bit.
struct Sums {
  std::vector<double> values;
  int32_t successful;
  bool operator==(const Sums& o) const {
    return successful == o.successful && values.size() == o.values.size() &&
           std::memcmp(values.data(), o.values.data(), values.size() * sizeof(double)) == 0;
  }
};

class Rlp_Simulation : public belu_test::Rlp_Fixture<belu_test::Base_Test> {
 protected:
  void build(const std::vector<Stay>& stays) {
    Opt_Instance_Builder b(3, 100, 101, 99, 2);
    r10_ = b.add_resource(10);
    for (int32_t period : {100, 101}) {
      belu_resource_set_capacity(r10_, period, 10);
      belu_resource_set_cost_of_walk(r10_, period, 50.0);
    }
    Belu_Product* product = b.add_product(1, {{r10_, 1}});
    pair_ = b.add_prod_cs(product, b.add_segment(1), "AS");
    ls_ = b.add_prod_cs(product, b.add_segment(2), "LS");
    ns_ = b.add_prod_cs(product, b.add_segment(3), "NS");
    b.set_service_lengths({1, 2});
    instance_ = b.build();
    instance_->num_overbooking_scenarios = 1;
    instance_->demand_distribution = 1;
    create_manager();
    for (const Stay& s : stays) add(s);
    ASSERT_TRUE(init_master(0.05)) << journal().text();
  }

  // Network A, each stay's one price point with the variance given.
  void network(double var) {
    build({{100, 1, 100, {{12, var}}}, {101, 1, 120, {{8, var}}}, {100, 2, 180, {{6, var}}}});
  }

  // Network A with an LS member of j0 (night 100 at 90, demand 4) and an NS member of j1
  // (night 101 at 110 and 100, demands 3 and 5), all of the variance given.
  void linked_network(double var) {
    build({{100, 1, 100, {{12, var}}},
           {101, 1, 120, {{8, var}}},
           {100, 2, 180, {{6, var}}},
           {100, 1, 90, {{4, var}}, "LS", 0},
           {101, 1, 110, {{3, var}, {5, var}}, "NS", 1}});
  }

  void add(const Stay& s) {
    const bool linked = s.link != nullptr;
    std::vector<belu_test::Rlp_Point> points;
    for (size_t i = 0; i < s.points.size(); ++i) {
      points.push_back({s.price - 10.0 * static_cast<double>(i), s.points[i].demand});
    }
    Rlp_Product* p = belu_test::add_rlp_product(m_,
                                                !linked            ? pair_
                                                : s.link[0] == 'L' ? ls_
                                                                   : ns_,
                                                s.arrival, s.los, points);
    if (linked) {
      p->type = 0;
      p->anchor_idx = s.anchor;
    }
    for (size_t i = 0; i < s.points.size(); ++i) {
      belu_test::price_point(p, static_cast<int32_t>(i))->demand_var = s.points[i].var;
    }
  }

  // The master as the preparation leaves it: laid out, built, solved, its problem released;
  // and the bookkeeping of count simulations with their contexts.
  void prepare(int32_t count) {
    int32_t r = -1;
    ASSERT_TRUE(guarded([&] {
      r = belu_test::build_and_solve_master(lp_);
      belu_opt_dlp_free_problem(lp_);
    })) << journal().text();
    ASSERT_EQ(r, 0) << journal().text();
    instance_->num_rlp_scenarios = count;
    belu_opt_rlp_simulations_create(lp_, count);
    contexts_.resize(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) contexts_[static_cast<size_t>(k)] = {lp_, k};
  }

  void simulate(int32_t k) {
    ASSERT_TRUE(guarded([&] {
      belu_opt_run_one_simulation(&contexts_[static_cast<size_t>(k)], nullptr);
    })) << journal().text();
  }

  Sums sums() const {
    Sums s{{}, m_->num_successful_simulations};
    for (int32_t n = 0; n < m_->num_od; ++n) s.values.push_back(m_->bid_price[n][0]);
    for (int32_t j = 0; j < m_->rlp_product_list.size; ++j) {
      const auto* p = opt_ref_list_at<Rlp_Product>(m_->rlp_product_list, j);
      for (int32_t i = 0; i < p->price_grid_list.size; ++i)
        s.values.push_back(
            opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(p->price_grid_list, i)->prodBidPrice);
    }
    return s;
  }

  // Five simulations of network A (linked: with its LS and NS members), variance 25, run in
  // the order given on one thread.
  Sums run_in_order(bool linked, const std::vector<int32_t>& order) {
    build_network(linked);
    prepare(5);
    for (int32_t k : order) simulate(k);
    Sums s = sums();
    reset();
    return s;
  }

  void build_network(bool linked) {
    if (linked) {
      linked_network(25.0);
    } else {
      network(25.0);
    }
  }

  void reset() {
    TearDown();
    SetUp();
  }

  void TearDown() override {
    contexts_.clear();
    Rlp_Fixture::TearDown();
  }

  Belu_Resource* r10_ = nullptr;
  Belu_Prod_Cs* pair_ = nullptr;
  Belu_Prod_Cs* ls_ = nullptr;
  Belu_Prod_Cs* ns_ = nullptr;
  std::vector<Simulation_Context> contexts_;
};

// The branch of the positive random variable, replayed on a twin of the manager's generator:
// distribution 1 takes the normal when M/S >= 1.645 (a negative value at most 5% likely), the
// gamma of shape (M/S)^2 above 0.04, else the lognormal; distribution 2 never the normal; a
// standard deviation below 1e-6 gives the mean and draws nothing.
TEST_F(Rlp_Simulation, PositiveRandomVariableBranches) {
  network(0.0);
  struct Case {
    int32_t distribution;
    double M, S;
    const char* branch;
  };
  const Case cases[] = {
      {1, 10, 5, "normal"},   {1, 10, 10, "gamma"},    {1, 1, 10, "lognormal"},
      {2, 10, 5, "gamma"},    {2, 1, 10, "lognormal"}, {1, 10, 6.1, "gamma"},
      {1, 10, 6.0, "normal"}, {1, 7, 5e-7, "mean"},    {2, 7, 0.0, "mean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.M) + " " + std::to_string(c.S) + " " + c.branch);
    instance_->demand_distribution = c.distribution;
    Rng_State twin = m_->rng;
    double expected = c.M;
    const std::string branch = c.branch;
    if (branch == "normal") {
      expected = c.M + c.S * rng_normal(&twin);
    } else if (branch == "gamma") {
      const double k = (c.M / c.S) * (c.M / c.S);
      expected = (c.M / k) * rng_gamma(&twin, k);
    } else if (branch == "lognormal") {
      const double s2 = std::log(1.0 + (c.S / c.M) * (c.S / c.M));
      expected = std::exp(std::log(c.M) - s2 / 2.0 + std::sqrt(s2) * rng_normal(&twin));
    }
    double drawn = 0.0;
    ASSERT_TRUE(guarded([&] { drawn = belu_opt_rlp_positive_random(lp_, c.M, c.S); }));
    EXPECT_NEAR(drawn, expected, 1e-12 * std::fabs(expected));
    // Both generators are at the same place afterwards.
    EXPECT_EQ(rng_uniform(&m_->rng), rng_uniform(&twin));
  }
}

// Extremes of the coefficient of variation and of the mean give finite, non-negative draws in
// every branch.
TEST_F(Rlp_Simulation, ExtremeDemandGivesFiniteDraws) {
  network(0.0);
  const double extremes[][2] = {{1e-6, 1e150}, {1e-6, 1e300}, {1e-6, 1.0},  {1e10, 1e-6},
                                {1e6, 2e-6},   {1.0, 1e154},  {1e-6, 1e-6}, {5.0, 1e-5},
                                {1e300, 1e-6}, {1e300, 1e301}};
  for (int32_t distribution : {1, 2}) {
    instance_->demand_distribution = distribution;
    for (const auto& e : extremes) {
      for (int32_t i = 0; i < 50; ++i) {
        double x = -1.0;
        ASSERT_TRUE(guarded([&] { x = belu_opt_rlp_positive_random(lp_, e[0], e[1]); }))
            << e[0] << " " << e[1] << journal().text();
        ASSERT_TRUE(std::isfinite(x)) << distribution << " " << e[0] << " " << e[1];
        if (distribution == 2) {
          EXPECT_GE(x, 0.0) << e[0] << " " << e[1];
        }
      }
    }
  }
}

// One product of three price points: means 5e-7, 4 and 10, variances 1, 4 and 25. The
// reference is point 1 (the smallest mean of at least 1e-6); with reference demand x, point 2
// is 10 + (x - 4) * sqrt(25 / 4). Worked by hand: x = 1 gives 0, 1, 2.5; x = 0.0008 gives
// 0, 0 (0.0008 <= 0.001), 0.002; x = -3 gives 0, 0, 0 (-7.5). A reference variance of 0 gives
// every point its mean; a product whose means are all below 1e-6 has no reference: zeros.
TEST_F(Rlp_Simulation, RandomDemandOfAProduct) {
  build({{100, 1, 100, {{5e-7, 1}, {4, 4}, {10, 25}}},
         {100, 1, 100, {{5e-7, 1}, {4, 0}, {10, 25}}},
         {100, 1, 100, {{5e-7, 1}, {9e-7, 4}}}});
  struct Case {
    int32_t product;
    double given;
    std::vector<double> expected;
  };
  const Case cases[] = {{0, 1.0, {0, 1, 2.5}},
                        {0, 0.0008, {0, 0, 0.002}},
                        {0, -3.0, {0, 0, 0}},
                        {1, 1.0, {0, 4, 10}},
                        {2, 1.0, {0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.product) + " " + std::to_string(c.given));
    std::vector<double> out(c.expected.size() + 1, -99.0);
    double* end = nullptr;
    ASSERT_TRUE(
        guarded([&] { end = belu_opt_rlp_random_demand(lp_, c.product, out.data(), &c.given); }));
    EXPECT_EQ(end, out.data() + c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_NEAR(out[i], c.expected[i], 1e-12) << i;
    EXPECT_EQ(out.back(), -99.0);
  }
  // Without a given value the reference is drawn; the product without one draws nothing.
  Rng_State twin = m_->rng;
  double out[2] = {-1, -1};
  ASSERT_TRUE(guarded([&] { belu_opt_rlp_random_demand(lp_, 2, out, nullptr); }));
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 0.0);
  EXPECT_EQ(rng_uniform(&m_->rng), rng_uniform(&twin));
}

// With scenario 0 alone (the expected demand) the sums are the master's duals: resource bid
// prices 100 and 80, product bid prices 100, 80 and 180, one simulation counted. It draws no
// demand: only one uniform number per inequality row, for the right-hand-side perturbation.
TEST_F(Rlp_Simulation, ScenarioZeroGivesTheMastersDuals) {
  network(4.0);
  prepare(1);
  Rng_State twin = m_->rng;
  int32_t inequalities = 0;
  for (int32_t row = 0; row < lp_->numConstrs; ++row) {
    if (lp_->rowSense[row] != 'E') inequalities += 1;
  }
  simulate(0);
  EXPECT_EQ(m_->num_successful_simulations, 1);
  EXPECT_NEAR(m_->bid_price[0][0], 100.0, 1e-6);
  EXPECT_NEAR(m_->bid_price[1][0], 80.0, 1e-6);
  const Sums s = sums();
  EXPECT_NEAR(s.values[2], 100.0, 1e-6);
  EXPECT_NEAR(s.values[3], 80.0, 1e-6);
  EXPECT_NEAR(s.values[4], 180.0, 1e-6);
  for (int32_t i = 0; i < inequalities; ++i) rng_uniform(&twin);
  EXPECT_EQ(rng_uniform(&m_->rng), rng_uniform(&twin));
  EXPECT_EQ(instance_->status & BELU_STATUS_FATAL, 0u);
}

// A demand variance that is not a number (the set-up refuses one; here it comes after) makes
// every drawn scenario fail with a message naming the instance, the product and the price
// point; only scenario 0 is counted, and its sums alone are there. The instance is in the
// non-fatal error state.
TEST_F(Rlp_Simulation, AFailedSimulationIsNotCounted) {
  network(4.0);
  for (int32_t j = 0; j < m_->rlp_product_list.size; ++j) {
    const auto* p = opt_ref_list_at<Rlp_Product>(m_->rlp_product_list, j);
    opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(p->price_grid_list, 0)->demand_var = std::nan("");
  }
  prepare(3);
  for (int32_t k = 0; k < 3; ++k) simulate(k);
  EXPECT_EQ(m_->num_successful_simulations, 1);
  EXPECT_NEAR(m_->bid_price[0][0], 100.0, 1e-6);
  EXPECT_NEAR(m_->bid_price[1][0], 80.0, 1e-6);
  const std::string text = journal().text();
  EXPECT_NE(text.find("Instance 3 simulation 1: the drawn demand of RLP product 0 (product 1, "
                      "segment 1, night 100, length of stay 1), price point 0 is not a finite "
                      "number"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Instance 3 simulation 2: the drawn demand"), std::string::npos);
  EXPECT_NE(instance_->status & 2u, 0u);
  EXPECT_EQ(instance_->status & BELU_STATUS_FATAL, 0u);
}

// The sums do not depend on the order the simulations run in: out of order they are added only
// once every lower index has ended, and each index gets the same draws; the sums are equal bit
// for bit to a run in index order, and to a run of the tasks on two and four workers. So with
// linked members too, whose drawn demand goes into the linkage rows of each copy while other
// copies are being solved (the run on workers is the one to watch under ThreadSanitizer).
TEST_F(Rlp_Simulation, SumsDoNotDependOnOrderOrThreads) {
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "linked members" : "AS only");
    const Sums in_order = run_in_order(linked, {0, 1, 2, 3, 4});
    EXPECT_EQ(in_order.successful, 5);
    if (!linked) {
      // The random scenarios moved some bid price away from scenario 0's (100, 80; 100, 80, 180).
      const double zero[] = {100, 80, 100, 80, 180};
      double moved = 0.0;
      for (int32_t i = 0; i < 5; ++i)
        moved += std::fabs(in_order.values[static_cast<size_t>(i)] / 5.0 - zero[i]);
      EXPECT_GT(moved, 1e-3);
    }

    build_network(linked);
    prepare(5);
    // LS with one price point: a t-row and an s-row; NS: one row.
    EXPECT_EQ(lp_->constrSemiyieldableAndPriceLinkage.end -
                  lp_->constrSemiyieldableAndPriceLinkage.begin + 1,
              linked ? 3 : 0);
    simulate(3);
    simulate(1);
    EXPECT_EQ(m_->num_successful_simulations, 0);  // held up by index 0
    simulate(0);
    EXPECT_EQ(m_->num_successful_simulations, 2);  // 0 and 1; 3 waits for 2
    simulate(4);
    simulate(2);
    EXPECT_TRUE(sums() == in_order);
    reset();

    for (int32_t workers : {2, 4}) {
      SCOPED_TRACE(workers);
      build_network(linked);
      prepare(5);
      Command cmd{};
      cmd.max_cpu_threads = workers;
      Task_Manager* tm = task_manager_create(&cmd, pool(), 1, 0, 0);
      for (int32_t k = 0; k < 5; ++k) {
        task_manager_add_task(k + 1, belu_opt_run_one_simulation, "belu_opt_run_one_simulation",
                              nullptr, nullptr, &contexts_[static_cast<size_t>(k)], tm);
      }
      EXPECT_TRUE(guarded([&] { task_manager_run(tm); })) << journal().text();
      task_manager_destroy(tm);
      EXPECT_TRUE(sums() == in_order);
      reset();
    }
  }
}

}  // namespace
