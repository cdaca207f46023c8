// Workflow 2's post-processing, overbooking values, product bid-price tables and occupancy
// forecast on small hand-built instances: one room type 10 (and 20) of 10 rooms on nights 100
// and 101, one product per room type. The simulations' running sums are set by hand (as if 10
// simulations had run), so every expected value below is worked out by hand from the sums and
// from the LP optima of these networks, which are unique and given with each test.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/memory.h"
#include "fixtures/data_access/data_access_fixture.h"
#include "lp/rlp/rlp_test_support.h"
#include "support/opt_instance_builder.h"

namespace {

using belu_test::Opt_Instance_Builder;

constexpr double kTight = 1e-9;

using Point = belu_test::Rlp_Point;

struct Stay {
  int32_t product;  // 0: product 1 on room type 10; 1: product 2 on room type 20
  int32_t arrival;
  int32_t los;
  std::vector<Point> points;
};

class Rlp_Post_Test : public belu_test::Rlp_Fixture<belu_test::Data_Access_Test> {
 protected:
  void build(const std::vector<Stay>& stays, int32_t resources = 1,
             std::vector<int32_t> lengths = {1, 2, 3}) {
    Opt_Instance_Builder b(3, 100, 101, 99, 2);
    Belu_Customer_Segment* cs1 = b.add_segment(1);
    Belu_Customer_Segment* cs2 = b.add_segment(2);
    for (int32_t i = 0; i < resources; ++i) {
      res_[i] = b.add_resource(10 * (i + 1));
      for (int32_t period : {100, 101}) {
        belu_resource_set_capacity(res_[i], period, 10);
        belu_resource_set_cost_of_walk(res_[i], period, 50.0);
      }
    }
    for (int32_t i = 0; i < resources; ++i) {
      Belu_Product* p = b.add_product(i + 1, {{res_[i], 1}});
      pair_[i] = b.add_prod_cs(p, cs1, "AS");
      if (i == 0) other_segment_ = b.add_prod_cs(p, cs2, "AS");
    }
    // Every pair leads its own control group, as the loading makes one for an anchor.
    int32_t group = 0;
    for (Belu_Prod_Cs* pair : {pair_[0], pair_[1], other_segment_}) {
      if (pair != nullptr) b.add_group(++group, 1, pair, {});
    }
    b.set_service_lengths(lengths);
    instance_ = b.build();
    instance_->upgrade_by_service_length = 0;
    instance_->num_overbooking_scenarios = 1;
    instance_->num_rlp_scenarios = 10;
    create_manager();
    for (const Stay& s : stays) add(s);
    ASSERT_TRUE(init_master()) << journal().text();
  }

  void add(const Stay& s) {
    Rlp_Product* p = belu_test::add_rlp_product(m_, pair_[s.product], s.arrival, s.los, s.points);
    for (int32_t i = 0; i < p->price_grid_list.size; ++i) {
      belu_test::price_point(p, i)->price_point_id = i;
    }
  }

  Belu_Opt_Los_Prod_Demand* point(int32_t j, int32_t i = 0) {
    return opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(product(j)->price_grid_list, i);
  }

  // What the preparation task does after the set-up: lay out, build and solve the master with
  // expected demand, fix its overbooking from the solution, release its solver problem.
  void prepare() {
    int32_t built = -1, solved = -1;
    ASSERT_TRUE(guarded([&] {
      belu_opt_dlp_setup(lp_);
      built = belu_opt_dlp_build(lp_);
      if (built != 0) return;
      solved = belu_opt_dlp(lp_);
      if (solved != 0) return;
      belu_test::fix_overbooking_and_release(lp_);
    })) << journal().text();
    ASSERT_EQ(built, 0) << journal().text();
    ASSERT_EQ(solved, 0) << journal().text();
  }

  // The post-processing task over the workflow's contexts; it releases the LP and contexts.
  void post() {
    const int32_t N = instance_->num_rlp_scenarios;
    auto* contexts = static_cast<Simulation_Context*>(
        BASE_MALLOC(static_cast<uint64_t>(N) * sizeof(Simulation_Context)));
    for (int32_t i = 0; i < N; ++i) contexts[i] = {lp_, i};
    lp_ = nullptr;
    ASSERT_TRUE(guarded([&] { rlp_post_processes(contexts, nullptr); })) << journal().text();
  }

  // Sums of network P's simulations: product bid prices 7 x (100, 80, 180, 200), bid prices
  // 7 x (100, 80), upgrades out 14 and in 7 on both nights.
  void set_sums(int32_t successes) {
    const double sums[4] = {700, 560, 1260, 1400};
    for (int32_t j = 0; j < 4; ++j) point(j)->prodBidPrice = sums[j];
    m_->bid_price[0][0] = 700;
    m_->bid_price[1][0] = 560;
    for (int32_t n = 0; n < 2; ++n) {
      m_->ovbk_stats[n][0].upgrades_out = 14;
      m_->ovbk_stats[n][0].upgrades_in = 7;
    }
    m_->num_successful_simulations = successes;
  }

  bool logged(const std::string& text) { return journal().text().find(text) != std::string::npos; }

  // Sold_Info records kept in the test's pool.
  Sold_Info* sold(int32_t units, int32_t start, int32_t length, double revenue, double rev_adj,
                  double cancel, double noshow) {
    auto* o = static_cast<Sold_Info*>(BASE_MALLOC(sizeof(Sold_Info)));
    o->sold = units;
    o->service_start = start;
    o->service_length = length;
    o->revenue = revenue;
    o->rev_adj = rev_adj;
    o->cancel_rate = cancel;
    o->noshow_rate = noshow;
    return o;
  }
  void on_books(Belu_Prod_Cs* pair, int32_t night, Sold_Info* o) {
    if (pair->sold_lists == nullptr) {
      pair->sold_lists = static_cast<Sold_List**>(BASE_MALLOC(2 * sizeof(Sold_List*)));
      for (int32_t n = 0; n < 2; ++n) {
        pair->sold_lists[n] = static_cast<Sold_List*>(BASE_MALLOC(sizeof(Sold_List)));
        opt_ref_list_init(pair->sold_lists[n], 2);
      }
    }
    opt_ref_list_append(pair->sold_lists[night], o);
  }

  void TearDown() override {
    for (Belu_Prod_Cs* pair : {pair_[0], pair_[1], other_segment_}) {
      if (pair == nullptr) continue;
      if (pair->sold_lists != nullptr) {
        for (int32_t n = 0; n < 2; ++n) opt_ref_list_free(pair->sold_lists[n]);
      }
      opt_ref_list_free(&pair->past_sold_list);
    }
    // The pairs lived in the instance's pool, which goes now: a case that starts afresh
    // (TearDown, then SetUp) must not find them again.
    pair_[0] = pair_[1] = other_segment_ = nullptr;
    res_[0] = res_[1] = nullptr;
    Rlp_Fixture::TearDown();
  }

  Belu_Resource* res_[2] = {};
  Belu_Prod_Cs* pair_[2] = {};
  Belu_Prod_Cs* other_segment_ = nullptr;
};

// Network P: stays of product 1 at 100 for 1 night (100), at 101 for 1 night (120), at 100 for
// 2 nights (180) and at 100 for 3 nights (250), the last running one night past the horizon.
const std::vector<Stay> kNetworkP = {{0, 100, 1, {{100, 12}}},
                                     {0, 101, 1, {{120, 8}}},
                                     {0, 100, 2, {{180, 6}}},
                                     {0, 100, 3, {{250, 1}}}};

// 7 of 10 simulations: message 80, every sum divided by 7, the 3-night stay with 2 nights inside
// the horizon scaled by 3/2 (1400 / 7 x 3 / 2 = 300).
//
// Overbooking after the averages, no cancellations or no-shows and nothing on the books: the
// formula then overbooks nothing, its total is the capacity it is given, and on night 100 (cost
// of walk 50) the AUTH limit is max(0, out - in) = 1, NET gives 0 and the house limit 0; the
// override 5 of night 100 replaces the limit. Night 101 has cost of walk 0: both amounts are
// 2147483647, the limit is the room type's bound 3 and so is vc; the NET total 2147483647 is
// capped by the house limit 3.
TEST_F(Rlp_Post_Test, AveragesOverrideAndOverbookingOfSevenOfTen) {
  build(kNetworkP);
  res_[0]->cost_of_walk[1] = 0.0;
  res_[0]->ovbk_override[0] = 5;
  res_[0]->ovbk_upper_bound[1] = 3;
  instance_->max_overbooking_limit = 3;
  prepare();
  set_sums(7);
  journal().clear();
  post();
  EXPECT_EQ(instance_->status & BELU_STATUS_FATAL, 0u) << journal().text();
  bool issued = false;
  for (const auto& w : journal().writes()) {
    if (w.text.find("RLP completed") == std::string::npos) continue;
    issued = true;
    EXPECT_EQ(w.type, 2);
    EXPECT_EQ(w.text, "RLP completed 7 out of 10 simulations for Instance 3.");
  }
  EXPECT_TRUE(issued) << journal().text();

  const double expected[4] = {100, 80, 180, 300};
  for (int32_t j = 0; j < 4; ++j) EXPECT_NEAR(point(j)->prodBidPrice, expected[j], kTight) << j;
  EXPECT_NEAR(m_->bid_price[0][0], 100, kTight);
  EXPECT_NEAR(m_->bid_price[1][0], 80, kTight);
  for (int32_t n = 0; n < 2; ++n) {
    EXPECT_NEAR(m_->ovbk_stats[n][0].upgrades_out, 2, kTight);
    EXPECT_NEAR(m_->ovbk_stats[n][0].upgrades_in, 1, kTight);
  }
  EXPECT_EQ(m_->rc_data[0][0].overbooking_limit, 5);
  EXPECT_EQ(m_->rc_data[0][0].vc, 0);
  EXPECT_EQ(m_->house_overbooking_limit[0], 0);
  EXPECT_EQ(m_->rc_data[1][0].overbooking_limit, 3);
  EXPECT_EQ(m_->rc_data[1][0].vc, 3);
  EXPECT_EQ(m_->house_overbooking_limit[1], 3);
  // The decision and the forecast ran: every product has a decision, the nights a forecast.
  for (int32_t j = 0; j < 4; ++j) EXPECT_GE(product(j)->chosen_pp, -1) << j;
  EXPECT_GT(m_->ocpn_rev_fcst[0][0][0].occupancy, 0.0);
}

// No successful simulation: FATAL, nothing averaged, no decision, no forecast, no message 80;
// the LP is released all the same (and so under LeakSanitizer). An instance already failed is
// left as it is, its LP released too.
TEST_F(Rlp_Post_Test, NoSuccessfulSimulationOrAFailedInstance) {
  for (int32_t already_failed : {0, 1}) {
    SCOPED_TRACE(already_failed);
    build(kNetworkP);
    prepare();
    set_sums(0);
    for (int32_t j = 0; j < 4; ++j) product(j)->chosen_pp = 77;
    if (already_failed) belu_instance_set_status(instance_, 4);
    journal().clear();
    post();
    EXPECT_NE(instance_->status & BELU_STATUS_FATAL, 0u);
    EXPECT_EQ(logged("All 10 simulations are failed for instance 3"), already_failed == 0)
        << journal().text();
    EXPECT_FALSE(logged("RLP completed"));
    EXPECT_EQ(m_->bid_price[0][0], 700);
    EXPECT_EQ(point(3)->prodBidPrice, 1400);
    EXPECT_EQ(m_->ovbk_stats[0][0].upgrades_out, 14);
    for (int32_t j = 0; j < 4; ++j) EXPECT_EQ(product(j)->chosen_pp, 77);
    EXPECT_EQ(m_->ocpn_rev_fcst[0][0][0].occupancy, 0.0);
    EXPECT_EQ(lp_, nullptr);
    TearDown();
    SetUp();
  }
}

// A forecast that cannot be solved (night 100 can hold no room: its capacity -10) makes the
// instance fatal after the averages and the decision; the LP is still released.
TEST_F(Rlp_Post_Test, AFailedForecastIsFatal) {
  build(kNetworkP);
  prepare();
  set_sums(7);
  res_[0]->effective_capacity[0] = -10;
  journal().clear();
  post();
  EXPECT_NE(instance_->status & BELU_STATUS_FATAL, 0u);
  EXPECT_TRUE(logged("Unable to solve occupancy forecast LP for instance 3")) << journal().text();
  EXPECT_TRUE(logged("ERROR IN OCCUPANCY REVENUE FORECAST CALCULATION")) << journal().text();
  EXPECT_NEAR(m_->bid_price[0][0], 100, kTight);
  EXPECT_EQ(lp_, nullptr);
}

// Mode 0 whose read of the solution fails (its solver problem is already released): it says
// so, naming the instance, which is left in the non-fatal error state, not silently as if the
// overbooking had been fixed; the overbooking columns keep their bounds.
TEST_F(Rlp_Post_Test, AFailedReadOfTheExpectedDemandSolutionIsAnError) {
  build(kNetworkP);
  int32_t solved = -1;
  ASSERT_TRUE(guarded([&] {
    belu_opt_dlp_setup(lp_);
    if (belu_opt_dlp_build(lp_) == 0) solved = belu_opt_dlp(lp_);
    belu_opt_dlp_free_problem(lp_);
  })) << journal().text();
  ASSERT_EQ(solved, 0) << journal().text();
  const int32_t v = getIdxForVar_v(lp_, 0, 0);
  const double lb = lp_->lb[v], ub = lp_->ub[v];
  journal().clear();
  ASSERT_TRUE(guarded([&] { belu_opt_rlp_ovbk_values(lp_, 0); })) << journal().text();
  EXPECT_TRUE(
      logged("Instance 3: the solution values of the randomized LP with expected demand "
             "cannot be read"))
      << journal().text();
  EXPECT_NE(instance_->status & 2u, 0u);
  EXPECT_EQ(instance_->status & BELU_STATUS_FATAL, 0u);
  EXPECT_EQ(lp_->lb[v], lb);
  EXPECT_EQ(lp_->ub[v], ub);
}

// Three simulations of network P with variance 0, so that every copy solves the master's model
// (bid prices 100 and 80, product bid prices 100, 80 and 180, as above). 1 and 2 end first and
// wait for 0; 0 cannot take bid_price_lock and fails. The post-processing still adds 1 and 2:
// 2 of 3 completed, the averages are the master's, and the instance is in the non-fatal error
// state only.
TEST_F(Rlp_Post_Test, SimulationsLeftBehindAFailedLockAreCounted) {
  build(kNetworkP);
  prepare();
  instance_->num_rlp_scenarios = 3;
  belu_opt_rlp_simulations_create(lp_, 3);
  std::vector<Simulation_Context> contexts = {{lp_, 0}, {lp_, 1}, {lp_, 2}};
  auto run = [&](int32_t k) {
    ASSERT_TRUE(guarded([&] {
      belu_opt_run_one_simulation(&contexts[static_cast<size_t>(k)], nullptr);
    })) << journal().text();
  };
  run(1);
  run(2);
  EXPECT_EQ(m_->num_successful_simulations, 0);
  ZRLock* lock = m_->bid_price_lock;
  m_->bid_price_lock = nullptr;
  run(0);
  m_->bid_price_lock = lock;
  EXPECT_TRUE(logged("Unable to get a Lock for bid prices.")) << journal().text();
  journal().clear();
  post();
  EXPECT_EQ(instance_->status & BELU_STATUS_FATAL, 0u) << journal().text();
  EXPECT_NE(instance_->status & 2u, 0u);
  EXPECT_TRUE(logged("RLP completed 2 out of 3 simulations for Instance 3.")) << journal().text();
  EXPECT_NEAR(m_->bid_price[0][0], 100, 1e-6);
  EXPECT_NEAR(m_->bid_price[1][0], 80, 1e-6);
  const double expected[3] = {100, 80, 180};
  for (int32_t j = 0; j < 3; ++j) EXPECT_NEAR(point(j)->prodBidPrice, expected[j], 1e-6) << j;
}

// Mode 0 with two room types whose overbooking costs nothing to walk: each overbooks up to its
// own bound, 9 and 6; their total 15 exceeds the house limit 10 on night 100, so they become
// trunc(9 x 10 / 15) = 6 and trunc(6 x 10 / 15) = 4, and the LP's overbooking columns are fixed
// at capacity plus those. Night 101 sells nothing of room type 20: its limit and vc stay 0
// (no revenue, no overbooking) while room type 10 keeps 9 (total 9 <= 10).
TEST_F(Rlp_Post_Test, HouseLimitScalesTheAuthorizedOverbooking) {
  build({{0, 100, 1, {{100, 12}}}, {0, 101, 1, {{120, 8}}}, {1, 100, 1, {{90, 12}}}}, 2);
  for (int32_t n = 0; n < 2; ++n) {
    res_[0]->cost_of_walk[n] = res_[1]->cost_of_walk[n] = 0.0;
    res_[0]->ovbk_upper_bound[n] = 9;
    res_[1]->ovbk_upper_bound[n] = 6;
  }
  instance_->max_overbooking_limit = 10;
  prepare();
  EXPECT_EQ(m_->rc_data[0][0].overbooking_limit, 9);
  EXPECT_EQ(m_->rc_data[0][1].overbooking_limit, 6);
  EXPECT_EQ(m_->rc_data[0][0].vc, 6);
  EXPECT_EQ(m_->rc_data[0][1].vc, 4);
  EXPECT_EQ(m_->rc_data[1][0].vc, 9);
  EXPECT_EQ(m_->rc_data[1][1].vc, 0);
  EXPECT_EQ(m_->rc_data[1][1].overbooking_limit, 0);
  const int32_t v[2] = {getIdxForVar_v(lp_, 0, 0), getIdxForVar_v(lp_, 1, 0)};
  EXPECT_EQ(lp_->lb[v[0]], 16.0);
  EXPECT_EQ(lp_->ub[v[0]], 16.0);
  EXPECT_EQ(lp_->ub[v[1]], 14.0);
}

// The product bid-price tables: one row per product and price point, columns in their order,
// the price net of the revenue adjustment and the refund terms of the product's first point;
// a simulation's table takes values[first grid value + point], the final one prodBidPrice.
TEST_F(Rlp_Post_Test, ProductBidPriceTables) {
  const std::string data = init_data_folder();
  ASSERT_FALSE(data.empty());
  build({{0, 100, 1, {{100, 12}}}, {0, 101, 1, {{120, 8}, {110, 3}}}, {0, 100, 2, {{180, 6}}}});
  Belu_Opt_Los_Prod_Demand* d = point(2);
  d->cancel_rate = 0.1;
  d->cancel_refund_pct = 50;
  d->noshow_rate = 0.05;
  d->noshow_refund_pct = 20;
  d->rev_adj_rate = 10;
  ASSERT_TRUE(guarded([&] { belu_opt_dlp_setup(lp_); })) << journal().text();
  const double values[4] = {11, 12, 13, 14};
  point(0)->prodBidPrice = 5;
  point(1, 0)->prodBidPrice = 6;
  point(1, 1)->prodBidPrice = 6.5;
  point(2)->prodBidPrice = 7;
  ASSERT_TRUE(guarded([&] {
    belu_opt_rlp_write_product_bid_price(values, 3, 4, lp_, 0);
    belu_opt_rlp_write_product_bid_price(nullptr, 3, 0, lp_, 1);
  })) << journal().text();
  const std::string simulation = data + "/product_bid_price_3_4.qdxdat";
  const std::string final_table = data + "/product_bid_price_final_3.qdxdat";
  belu_test::expect_table_rows(simulation,
                               {{0, 1, 1, 100, 1, 0, 0, 0, 0, 100, 11},
                                {1, 1, 1, 101, 1, 0, 0, 0, 0, 120, 12},
                                {1, 1, 1, 101, 1, 0, 0, 0, 0, 110, 13},
                                {2, 1, 1, 100, 2, 0.1, 50, 0.05, 20, 170, 14}},
                               kTight);
  belu_test::expect_table_rows(final_table,
                               {{0, 1, 1, 100, 1, 0, 0, 0, 0, 100, 5},
                                {1, 1, 1, 101, 1, 0, 0, 0, 0, 120, 6},
                                {1, 1, 1, 101, 1, 0, 0, 0, 0, 110, 6.5},
                                {2, 1, 1, 100, 2, 0.1, 50, 0.05, 20, 170, 7}},
                               kTight);
  std::string csv, error;
  ASSERT_TRUE(zr::zredcm::export_csv(simulation, &csv, &error)) << error;
  const std::string header = csv.substr(0, csv.find('\n'));
  size_t at = 0;
  for (const char* column :
       {"rlp_product_idx", "prod_id", "cs_id", "service_start", "service_length", "cancel_rate",
        "cancel_refund_pct", "noshow_rate", "noshow_refund_pct", "price", "bid_price"}) {
    const size_t found = header.find(column, at);
    ASSERT_NE(found, std::string::npos) << column << " in " << header;
    at = found + std::string(column).size();
  }
}

// The forecast at the decided prices. Network F: product 1 at 100 for 1 night (100, demand
// 12), at 101 for 1 night (120, demand 7), at 100 for 2 nights (180, closed, refunds 50% and
// 20%), at 101 for 2 nights (200, demand 1, its second night past the horizon); no
// overbooking. Re-solved: x = 10, 7, 0, 1 (night 100 full; 101 holds 8 of 10).
// Bookings on hand of segment 1 (index 0) from night 100:
//   A: 2 units for 2 nights, revenue 360, adjustment 40, cancel 0.5 -> the closed product's
//      refund 50%: E = 0.75, H = 0.5: 1 room, revenue 135, adjustment 10 a night;
//   B: 1 unit for 3 nights (no such service length: full refunds), revenue 300, cancel 0.5:
//      E = 0.5, H = 0.5: 0.5 rooms and 50 a night on nights 100 and 101 only;
//   D: begun on night 99 for 2 nights, 1 unit, revenue 200, cancel 0.2: H = 0.8: 0.8 rooms
//      and 200 x 0.8 / 2 = 80 on night 100.
// Night 100: 10 + 1 + 0.5 + 0.8 = 12.3 rooms, revenue 1000 + 135 + 50 + 80 = 1265 and
// adjustment 10: above the capacity 10, so 2.3 are taken out (x 10 / 12.3) with a warning.
// Night 101: 7 + 1 (accepted, 200 x 1/2) + 1 + 0.5 = 9.5 rooms, revenue 840 + 100 + 135 + 50 =
// 1125, adjusted 1135. Segment 2 (index 1) has a booking of 0 units with revenue 100 on 101:
// no occupancy, so revenues 0.
TEST_F(Rlp_Post_Test, ForecastOfAcceptedDemandAndBookingsOnHand) {
  build({{0, 100, 1, {{100, 12}}},
         {0, 101, 1, {{120, 7}}},
         {0, 100, 2, {{180, 6}}},
         {0, 101, 2, {{200, 1}}}},
        1, {1, 2});
  point(2)->cancel_refund_pct = 50;
  point(2)->noshow_refund_pct = 20;
  prepare();
  const int32_t decided[4] = {0, 0, -1, 0};
  for (int32_t j = 0; j < 4; ++j) product(j)->chosen_pp = decided[j];
  on_books(pair_[0], 0, sold(2, 100, 2, 360, 40, 0.5, 0));
  on_books(pair_[0], 0, sold(1, 100, 3, 300, 0, 0.5, 0));
  on_books(other_segment_, 1, sold(0, 101, 1, 100, 0, 0, 0));
  opt_ref_list_init(&pair_[0]->past_sold_list, 1);
  opt_ref_list_append(&pair_[0]->past_sold_list, sold(1, 99, 2, 200, 0, 0.2, 0));
  journal().clear();
  int32_t rc = -1;
  ASSERT_TRUE(guarded([&] { rc = belu_opt_rlp_ocpn_rev_fcst(lp_); })) << journal().text();
  EXPECT_EQ(rc, 0) << journal().text();
  struct Cell {
    int32_t night, segment;
    double occupancy, revenue, adjusted;
  };
  const double keep = 10.0 / 12.3;
  for (const Cell& c : {Cell{0, 0, 10.0, 1265 * keep, 1275 * keep}, Cell{1, 0, 9.5, 1125, 1135},
                        Cell{0, 1, 0, 0, 0}, Cell{1, 1, 0, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.night << " " << c.segment);
    const Belu_Opt_OcpnRev_Fcst& o = m_->ocpn_rev_fcst[c.night][0][c.segment];
    EXPECT_NEAR(o.occupancy, c.occupancy, 1e-6);
    EXPECT_NEAR(o.revenue, c.revenue, 1e-6);
    EXPECT_NEAR(o.adj_revenue, c.adjusted, 1e-6);
  }
  EXPECT_TRUE(logged("Final occupancy exceeding capacity: OD=0, RC=0")) << journal().text();
  EXPECT_FALSE(logged("OD=1"));
  // The warning shows in the instance's status.
  EXPECT_EQ(m_->instance->status, BELU_STATUS_WARNING);
}

// Walks: night 100 may hold 2 rooms over its 10 and walking costs 50 against a price of 100,
// so the re-solved LP sells 12 of the demand 20 and walks 2: T = 12, W = 2, every value keeps
// 1 - 2/12 (occupancy 10, revenue 1000). Night 101 sells its demand 5 without walks.
TEST_F(Rlp_Post_Test, ForecastTakesTheWalksOut) {
  build({{0, 100, 1, {{100, 20}}}, {0, 101, 1, {{100, 5}}}}, 1, {1, 2});
  res_[0]->ovbk_upper_bound[0] = 2;
  prepare();
  m_->rc_data[0][0].vc = 2;
  belu_opt_dlp_fix_ovbk(lp_);
  res_[0]->lp_period_values[0] = 0.0;
  product(0)->chosen_pp = 0;
  product(1)->chosen_pp = 0;
  journal().clear();
  int32_t rc = -1;
  ASSERT_TRUE(guarded([&] { rc = belu_opt_rlp_ocpn_rev_fcst(lp_); })) << journal().text();
  EXPECT_EQ(rc, 0) << journal().text();
  EXPECT_NEAR(m_->ocpn_rev_fcst[0][0][0].occupancy, 10.0, 1e-6);
  EXPECT_NEAR(m_->ocpn_rev_fcst[0][0][0].revenue, 1000.0, 1e-6);
  EXPECT_NEAR(m_->ocpn_rev_fcst[0][0][0].adj_revenue, 1000.0, 1e-6);
  EXPECT_NEAR(m_->ocpn_rev_fcst[1][0][0].occupancy, 5.0, 1e-6);
  EXPECT_NEAR(m_->ocpn_rev_fcst[1][0][0].revenue, 500.0, 1e-6);
  EXPECT_FALSE(logged("Final occupancy exceeding capacity")) << journal().text();
  EXPECT_EQ(m_->instance->status, 0u);
}

}  // namespace
