// The stored-data method tests tst_belu_opt_auto_* on tests/fixtures/tstbelu: what each method
// wrote into its manager, against values worked out from the fixture rows by hand and by
// stored_methods_expected.py; broken copies of the fixture that must fail or change a value.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../../host/ext/zredcm/csv.h"
#include "../fixtures/data_access/data_access_fixture.h"
#include "base/reverse_map.h"
#include "base/thread_context.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_records.h"
#include "decomposition/opt_tables.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_resource.h"
#include "testext/belu_opt_auto_test.h"
#include "testext/tst_belu_opt_auto.h"
#include "testext/tst_runner.h"
#include "testext/tst_tests.h"

namespace {

namespace fs = std::filesystem;
using belu_test::Data_Access_Test;

std::function<void(const char*, Belu_Opt_Manager*, int32_t)> g_observe;

void observe_trampoline(const char* test, Belu_Opt_Manager* m, int32_t code) {
  if (g_observe) g_observe(test, m, code);
}

fs::path fixtures(const char* name) {
  return fs::path(__FILE__).parent_path().parent_path() / "fixtures" / name;
}

// A change of one fixture table: the whole line `from` becomes `to`.
struct Edit {
  const char* table;
  const char* from;
  const char* to;
};

class Stored_Methods_Test : public Data_Access_Test {
 protected:
  void SetUp() override {
    Data_Access_Test::SetUp();
    adapter_init(nullptr, 0);
    tst_belu_opt_auto_observer = observe_trampoline;
  }
  void TearDown() override {
    tst_belu_opt_auto_observer = nullptr;
    g_observe = nullptr;
    tst_input_path = nullptr;
    tst_output_path = nullptr;
    Data_Access_Test::TearDown();
    for (const fs::path& root : roots_) fs::remove_all(root);
  }

  // The fixture (with the edits) installed as INPUT=, and an empty OUTPUT= folder.
  void use_fixture(const std::vector<Edit>& edits = {}) {
    const fs::path root = fs::temp_directory_path() /
                          ("belu_sm_" + std::to_string(::getpid()) + "_" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                           std::to_string(roots_.size()));
    fs::remove_all(root);
    roots_.push_back(root);
    const fs::path csv = root / "csv";
    fs::create_directories(csv);
    for (const auto& entry : fs::directory_iterator(fixtures("tstbelu"))) {
      if (entry.path().extension() == ".csv")
        fs::copy_file(entry.path(), csv / entry.path().filename());
    }
    for (const Edit& e : edits) {
      const fs::path file = csv / (std::string(e.table) + ".csv");
      std::ifstream in(file);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::string from = std::string("\n") + e.from + "\n";
      const size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos) << e.table << ": " << e.from;
      text.replace(at, from.size(), std::string("\n") + e.to + "\n");
      std::ofstream(file, std::ios::trunc) << text;
    }
    input_ = (root / "input").string();
    output_ = (root / "output").string();
    belu_test::install_tables(csv, input_);
    fs::create_directories(output_);
    tst_input_path = input_.c_str();
    tst_output_path = output_.c_str();
  }

  // One table of the installed fixture replaced by the fixture's CSV with one line changed
  // (with none when edit is NULL: the table as the fixture has it).
  void replace_table(const char* table, const Edit* edit) {
    std::ifstream in(fixtures("tstbelu") / (std::string(table) + ".csv"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (edit != nullptr) {
      const std::string from = std::string("\n") + edit->from + "\n";
      const size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos) << table << ": " << edit->from;
      text.replace(at, from.size(), std::string("\n") + edit->to + "\n");
    }
    const fs::path csv = fs::path(input_).parent_path() / "replaced.csv";
    std::ofstream(csv, std::ios::trunc) << text;
    const fs::path file = fs::path(input_) / (std::string(table) + ".qdxdat");
    fs::remove(file);
    std::string error;
    ASSERT_TRUE(zr::zredcm::import_csv(csv.string(), file.string(), &error)) << error;
  }

  // Runs a registered test under the guard: its result, or -1 when it stopped on an error.
  int32_t run(int32_t (*test)(void)) {
    int32_t result = -1;
    if (!guarded([&] { result = test(); })) return -1;
    return result;
  }

  int32_t errors() { return base_get_thread_local()->error_count; }

  static int32_t r_index(Belu_Opt_Manager* m, int32_t id) {
    return reverse_map_get_index(id, m->instance->res_reverse_map);
  }

  std::string input_;
  std::string output_;
  std::vector<fs::path> roots_;
};

using Test_Function = int32_t (*)(void);
struct Member {
  const char* name;
  Test_Function function;
};
const Member kMembers[] = {
    {"tst_belu_opt_auto_onbook_wash_los", tst_belu_opt_auto_onbook_wash_los},
    {"tst_belu_opt_auto_init_ovbk", tst_belu_opt_auto_init_ovbk},
    {"tst_belu_opt_auto_update_ovbk", tst_belu_opt_auto_update_ovbk},
    {"tst_belu_opt_auto_ocpn_rev_fcst2", tst_belu_opt_auto_ocpn_rev_fcst2},
    {"tst_belu_opt_auto_decmps", tst_belu_opt_auto_decmps},
    {"tst_belu_opt_auto_leg", tst_belu_opt_auto_leg},
    {"tst_belu_opt_auto_bar_decision", tst_belu_opt_auto_bar_decision},
};

TEST_F(Stored_Methods_Test, WithoutInputEveryMemberPassesSilently) {
  for (const char* input : {static_cast<const char*>(nullptr), ""}) {
    tst_input_path = input;
    for (const Member& member : kMembers) {
      SCOPED_TRACE(member.name);
      EXPECT_EQ(run(member.function), 1);
    }
  }
  EXPECT_EQ(journal().text(), "");
}

TEST_F(Stored_Methods_Test, EveryMemberPassesOnTheFixtureAndNamesItself) {
  use_fixture();
  for (const Member& member : kMembers) {
    SCOPED_TRACE(member.name);
    const int32_t before = errors();
    EXPECT_EQ(run(member.function), 1) << journal().text();
    EXPECT_EQ(errors(), before) << journal().text();
    EXPECT_NE(journal().text().find(std::string(member.name) + ":\n"), std::string::npos);
  }
  // Each test gives back the thread's command it made.
  EXPECT_EQ(base_get_thread_local()->command, nullptr);
}

// The manager's creation washes the bookings on hand once and the test washes them again, so
// every sum is twice one wash (stored_methods_expected.py).
TEST_F(Stored_Methods_Test, OnbookWashAddsTheSoldRowsTwice) {
  use_fixture();
  std::vector<Belu_Opt_Ovbk_Stats> seen;
  g_observe = [&](const char*, Belu_Opt_Manager* m, int32_t code) {
    EXPECT_EQ(code, 0);
    const int32_t a = r_index(m, 101), b = r_index(m, 102);
    seen = {m->ovbk_stats[0][a], m->ovbk_stats[1][a], m->ovbk_stats[1][b],
            m->ovbk_stats[2][a], m->ovbk_stats[0][b], m->ovbk_stats[2][b]};
  };
  ASSERT_EQ(run(tst_belu_opt_auto_onbook_wash_los), 1) << journal().text();
  ASSERT_EQ(seen.size(), 6u);
  for (int i = 0; i < 2; ++i) {  // product 1 on 101, nights 20000 and 20001
    EXPECT_DOUBLE_EQ(seen[i].sum_s, 6.0);
    EXPECT_DOUBLE_EQ(seen[i].sum_sq, 5.13);
    EXPECT_DOUBLE_EQ(seen[i].sum_spq, 0.74385);
    EXPECT_DOUBLE_EQ(seen[i].sum_rev, 4.5);
  }
  EXPECT_DOUBLE_EQ(seen[2].sum_s, 2.0);  // product 2 on 102, night 20001
  EXPECT_DOUBLE_EQ(seen[2].sum_sq, 1.96);
  EXPECT_DOUBLE_EQ(seen[2].sum_spq, 0.0392);
  EXPECT_DOUBLE_EQ(seen[2].sum_rev, 2.4);
  for (int i = 3; i < 6; ++i) EXPECT_EQ(seen[i].sum_s, 0.0) << i;
}

TEST_F(Stored_Methods_Test, InitOvbkAveragesTheDemandWorthItsBidPrice) {
  use_fixture();
  std::vector<Belu_Opt_Ovbk_Stats> seen;
  g_observe = [&](const char*, Belu_Opt_Manager* m, int32_t) {
    const int32_t a = r_index(m, 101), b = r_index(m, 102);
    seen = {m->ovbk_stats[0][a], m->ovbk_stats[1][b], m->ovbk_stats[2][a]};
  };
  ASSERT_EQ(run(tst_belu_opt_auto_init_ovbk), 1) << journal().text();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_DOUBLE_EQ(seen[0].cancel_rate, 0.1);
  EXPECT_DOUBLE_EQ(seen[0].noshow_rate, 0.05);
  EXPECT_DOUBLE_EQ(seen[0].cancel_refund_pct, 0.5);
  EXPECT_DOUBLE_EQ(seen[0].noshow_refund_pct, 0.25);
  EXPECT_DOUBLE_EQ(seen[0].rate, 64.857142857142861);  // (4 + 450) / 7
  EXPECT_DOUBLE_EQ(seen[1].cancel_rate, 0.2);
  EXPECT_DOUBLE_EQ(seen[1].noshow_rate, 0.1);
  EXPECT_DOUBLE_EQ(seen[1].rate, 0.5);  // 1.5 / 3
  EXPECT_EQ(seen[2].cancel_rate, 0.0);  // no leg demand
  EXPECT_EQ(seen[2].rate, 0.0);
}

TEST_F(Stored_Methods_Test, UpdateOvbkWeighsTheLegDemandByItsBucketSales) {
  use_fixture();
  std::vector<Belu_Opt_Ovbk_Stats> seen;
  g_observe = [&](const char*, Belu_Opt_Manager* m, int32_t) {
    const int32_t a = r_index(m, 101), b = r_index(m, 102);
    seen = {m->ovbk_stats[2][b], m->ovbk_stats[0][a]};
  };
  ASSERT_EQ(run(tst_belu_opt_auto_update_ovbk), 1) << journal().text();
  ASSERT_EQ(seen.size(), 2u);
  // Expected sales of N(1.5, 1) below the protection level 2: 1.3022034425986939.
  EXPECT_NEAR(seen[0].rate, 43.945717926708227, 1e-9);
  EXPECT_NEAR(seen[0].rev_adj_rate, -0.89701463125207903, 1e-12);
  EXPECT_DOUBLE_EQ(seen[0].cancel_rate, 0.12);
  EXPECT_DOUBLE_EQ(seen[0].noshow_rate, 0.06);
  EXPECT_DOUBLE_EQ(seen[0].cancel_refund_pct, 0.4);
  EXPECT_DOUBLE_EQ(seen[0].noshow_refund_pct, 0.35);
  // Buckets without leg demands average nothing.
  EXPECT_EQ(seen[1].cancel_rate, 0.0);
  EXPECT_EQ(seen[1].rate, 0.0);
}

struct Leg_Seen {
  int32_t night;
  int32_t resource;
  double demand;
  double variance;
  double leg_rate;
  int32_t force_open;
};

std::vector<Leg_Seen> legs_of(Belu_Opt_Manager* m) {
  std::vector<Leg_Seen> out;
  for (int32_t d = 0; d < m->num_od; ++d) {
    for (int32_t r = 0; r < m->num_rc; ++r) {
      for (int32_t i = 0; i < m->leg_demand[d][r].size; ++i) {
        const auto* leg = opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(m->leg_demand[d][r], i);
        out.push_back({m->opt_start_period + d, m->instance->resource_list[r]->id, leg->demand,
                       leg->variance, leg->leg_rate, leg->force_open});
      }
    }
  }
  return out;
}

TEST_F(Stored_Methods_Test, DecmpsSplitsEachStayAtTheBidPrices) {
  use_fixture();
  std::vector<Leg_Seen> legs;
  g_observe = [&](const char*, Belu_Opt_Manager* m, int32_t) { legs = legs_of(m); };
  ASSERT_EQ(run(tst_belu_opt_auto_decmps), 1) << journal().text();
  ASSERT_EQ(legs.size(), 3u);
  EXPECT_EQ(legs[0].night, 20000);
  EXPECT_EQ(legs[0].resource, 101);
  EXPECT_DOUBLE_EQ(legs[0].leg_rate, 100.0);  // one night earns the whole price
  EXPECT_EQ(legs[0].demand, 5.0);
  EXPECT_EQ(legs[0].variance, 4.0);
  EXPECT_EQ(legs[0].force_open, 1);
  EXPECT_EQ(legs[1].night, 20001);
  EXPECT_EQ(legs[1].resource, 102);
  EXPECT_NEAR(legs[1].leg_rate, 103.79479768786126, 1e-9);
  EXPECT_EQ(legs[1].variance, 2.25);
  EXPECT_EQ(legs[2].night, 20002);
  EXPECT_NEAR(legs[2].leg_rate, 46.205202312138731, 1e-9);
  EXPECT_NEAR(legs[1].leg_rate + legs[2].leg_rate, 150.0, 1e-9);
}

TEST_F(Stored_Methods_Test, LegSetsItsParametersAndKeepsTheStayListClean) {
  use_fixture();
  struct {
    double factor, threshold, delta;
    int32_t method, distribution, stays, legs;
  } seen{};
  g_observe = [&](const char*, Belu_Opt_Manager* m, int32_t) {
    const Belu_Instance* in = m->instance;
    seen = {in->leg_bucket_factor,
            in->leg_bucket_threshold,
            in->bid_price_delta_on,
            in->resource_opt_method,
            in->demand_distribution,
            m->all_los_demand_list.size,
            static_cast<int32_t>(legs_of(m).size())};
  };
  ASSERT_EQ(run(tst_belu_opt_auto_leg), 1) << journal().text();
  // The missing ratio threshold keeps the default; the value threshold 1.5 is taken.
  EXPECT_EQ(seen.factor, 0.98);
  EXPECT_EQ(seen.threshold, 1.5);
  EXPECT_EQ(seen.delta, 0.25);
  EXPECT_EQ(seen.method, 1);
  EXPECT_EQ(seen.distribution, 1);
  // Leg demands made by hand have no stay, so none joins the stay list.
  EXPECT_EQ(seen.stays, 0);
  EXPECT_EQ(seen.legs, 2);
}

TEST_F(Stored_Methods_Test, BarDecisionBuildsOneProductPerSliceAndWritesItsChoice) {
  use_fixture();
  struct Product_Seen {
    int32_t type, anchor_idx, records, chosen_pp;
  };
  std::vector<Product_Seen> products;
  int32_t anchor_prices = -1;
  g_observe = [&](const char*, Belu_Opt_Manager* m, int32_t) {
    for (int32_t i = 0; i < m->rlp_product_list.size; ++i) {
      const auto* p = opt_ref_list_at<Rlp_Product>(m->rlp_product_list, i);
      products.push_back({p->type, p->anchor_idx, p->price_grid_list.size, p->chosen_pp});
    }
    const Belu_Prod_Cs* anchor = belu_instance_get_prod_cs(1, 1, m->instance);
    anchor_prices = anchor->ppd_bw != nullptr ? anchor->ppd_bw[0][0][0]->prices.size : -1;
  };
  ASSERT_EQ(run(tst_belu_opt_auto_bar_decision), 1) << journal().text();
  // The anchor's two rows of one stay make one product; the linked pair prices the same stay.
  ASSERT_EQ(products.size(), 2u);
  EXPECT_EQ(products[0].type, 1);
  EXPECT_EQ(products[0].anchor_idx, 0);
  EXPECT_EQ(products[0].records, 2);
  EXPECT_EQ(products[1].type, 0);
  EXPECT_EQ(products[1].anchor_idx, 0);
  EXPECT_EQ(products[1].records, 1);
  EXPECT_EQ(anchor_prices, 2);
  // Values at the bid price 50 of night 20000 on 101 (none on 102): price 100 earns
  // 2 x 50 + 1 x 130 from the linked stay, price 120 earns 1.5 x 70; the lower price wins.
  EXPECT_EQ(products[0].chosen_pp, 0);
  EXPECT_EQ(products[1].chosen_pp, 0);
  std::string csv, error;
  ASSERT_TRUE(zr::zredcm::export_csv((fs::path(output_) / "price_decision_1.qdxdat").string(), &csv,
                                     &error))
      << error;
  EXPECT_NE(csv.find("\n1,1,1,20000,1,0,1,100,2\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\n1,2,1,20000,1,0,1,130,1\n"), std::string::npos) << csv;

  // A second run replaces the table.
  ASSERT_EQ(run(tst_belu_opt_auto_bar_decision), 1);
  std::string again;
  ASSERT_TRUE(zr::zredcm::export_csv((fs::path(output_) / "price_decision_1.qdxdat").string(),
                                     &again, &error))
      << error;
  EXPECT_EQ(again, csv);
}

// One fare class per leg: the bid price with v rooms left is the fare times P(D >= v) for the
// leg's normal demand (stored_methods_expected.py; the engine's normal function is an
// approximation, hence the tolerance).
TEST_F(Stored_Methods_Test, LegBidPricesAreTheFareTimesTheDemandTail) {
  use_fixture();
  struct Leg_Result {
    std::vector<double> vector;
    double bid_price;
    int32_t vc;
  };
  std::vector<Leg_Result> seen;
  std::vector<double> others;
  g_observe = [&](const char*, Belu_Opt_Manager* m, int32_t) {
    const int32_t a = r_index(m, 101), b = r_index(m, 102);
    for (const auto& [d, r] : {std::pair{0, a}, std::pair{1, b}}) {
      const Belu_Opt_Bid_Price_Matrix& matrix = m->bid_price_matrix[d][r];
      Leg_Result result{{}, m->bid_price[d][r], m->rc_data[d][r].vc};
      for (int32_t v = 0; v <= 7 && v <= matrix.max_vc; ++v)
        result.vector.push_back(matrix.bid_prices[v]);
      seen.push_back(result);
    }
    others = {m->bid_price[0][b], m->bid_price[1][a], m->bid_price[2][a], m->bid_price[2][b]};
  };
  ASSERT_EQ(run(tst_belu_opt_auto_leg), 1) << journal().text();
  ASSERT_EQ(seen.size(), 2u);
  const double tail_101[] = {88.653315879458475, 79.927750876511581, 65.688933821031242, 47.5,
                             29.311066178968755, 15.072249123488422, 6.346684120541517};
  const double tail_102[] = {63.431352870298987,   40.0,
                             16.568647129701009,   4.0988173943899744,
                             0.57223513741718479,  0.043633407045011841,
                             0.0017822836241622427};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const double* tail = i == 0 ? tail_101 : tail_102;
    ASSERT_EQ(seen[i].vector.size(), 8u);
    for (int v = 1; v <= 7; ++v) EXPECT_NEAR(seen[i].vector[v], tail[v - 1], 1e-4) << v;
    ASSERT_GE(seen[i].vc, 1);
    ASSERT_LE(seen[i].vc, 7);
    EXPECT_EQ(seen[i].bid_price, seen[i].vector[seen[i].vc]);
  }
  // Legs without demand are worth nothing.
  for (double bid : others) EXPECT_EQ(bid, 0.0);
}

TEST_F(Stored_Methods_Test, OcpnRevFcstForecastsTheBookingsOnHand) {
  use_fixture();
  std::vector<Belu_Opt_OcpnRev_Fcst> cells;
  int32_t a = -1, b = -1, segments = 0;
  g_observe = [&](const char*, Belu_Opt_Manager* m, int32_t) {
    a = r_index(m, 101);
    b = r_index(m, 102);
    segments = m->num_cs;
    for (int32_t d = 0; d < m->num_od; ++d)
      for (int32_t r = 0; r < m->num_rc; ++r)
        for (int32_t c = 0; c < m->num_cs; ++c) cells.push_back(m->ocpn_rev_fcst[d][r][c]);
  };
  ASSERT_EQ(run(tst_belu_opt_auto_ocpn_rev_fcst2), 1) << journal().text();
  ASSERT_EQ(cells.size(), 3u * 2u * 2u);
  auto at = [&](int32_t d, int32_t r, int32_t c) { return cells[(d * 2 + r) * segments + c]; };
  // Segment indexes follow the segment ids 1 and 2.
  const double p1 = 2.565;  // 3 sold, expected to show 1 - (.1 + .05 - .005)
  EXPECT_NEAR(at(0, a, 0).occupancy, p1, 1e-12);
  EXPECT_NEAR(at(1, a, 0).occupancy, p1, 1e-12);
  // Without a refund in the booking's window the whole revenue per night stays: 450 / 2 %.
  EXPECT_NEAR(at(0, a, 0).revenue, 2.25, 1e-12);
  EXPECT_NEAR(at(1, b, 1).occupancy, 0.98, 1e-12);
  double rest = 0.0;
  for (int32_t d = 0; d < 3; ++d)
    for (int32_t r = 0; r < 2; ++r)
      for (int32_t c = 0; c < 2; ++c) {
        const bool booked = (c == 0 && r == a && d < 2) || (c == 1 && r == b && d == 1);
        if (!booked) rest += std::fabs(at(d, r, c).occupancy);
      }
  EXPECT_EQ(rest, 0.0);
}

// Broken copies of the fixture: each must fail its test, or change the value asserted above.
TEST_F(Stored_Methods_Test, BrokenFixturesFailOrChangeTheResult) {
  // An unknown demand distribution: the occupancy forecast refuses to run.
  use_fixture(
      {{"ocpn_rev_fcst_params", "1,20000,20002,19999,1,1,2,2,2", "1,20000,20002,19999,3,1,2,2,2"}});
  EXPECT_EQ(run(tst_belu_opt_auto_ocpn_rev_fcst2), 0);
  EXPECT_NE(journal().text().find("Demand distribution not recognized"), std::string::npos);

  // A linked price point without an anchor product on its stay: the anchor pass stops and the
  // decision refuses the unlinked product.
  use_fixture(
      {{"los_price_grid_demand", "2,20000,1,1,0,1,130.0,1.0", "2,20001,1,1,0,1,130.0,1.0"}});
  EXPECT_NE(run(tst_belu_opt_auto_bar_decision), 1);
  EXPECT_NE(journal().text().find("No anchor product_cs found for product 2 CS 1, arrival_dt "
                                  "20001 los 1, booking_window 0\n"),
            std::string::npos)
      << journal().text();

  // Another bid price on the second night moves the split of the two-night stay.
  use_fixture({{"bid_price", "20001,102,40.5", "20001,102,60.0"}});
  std::vector<Leg_Seen> legs;
  g_observe = [&](const char*, Belu_Opt_Manager* m, int32_t) { legs = legs_of(m); };
  ASSERT_EQ(run(tst_belu_opt_auto_decmps), 1);
  ASSERT_EQ(legs.size(), 3u);
  EXPECT_GT(std::fabs(legs[1].leg_rate - 103.79479768786126), 1.0);

  // Other revenue on hand changes the wash.
  use_fixture({{"product_sold", "1,1,20000,2,3,450.0,0.1,0.05", "1,1,20000,2,3,600.0,0.1,0.05"}});
  double sum_rev = 0.0;
  g_observe = [&](const char*, Belu_Opt_Manager* m, int32_t) {
    sum_rev = m->ovbk_stats[0][r_index(m, 101)].sum_rev;
  };
  ASSERT_EQ(run(tst_belu_opt_auto_onbook_wash_los), 1);
  EXPECT_DOUBLE_EQ(sum_rev, 6.0);
}

// Stored rows that do not fit the instance are skipped with a counted error, never a crash;
// the test, whose data was not used as stored, fails.
TEST_F(Stored_Methods_Test, BadRowsAreCountedErrorsNotCrashes) {
  use_fixture();
  // The faults' marginal demand: a stay arriving after the horizon, one of no night, a good one.
  std::error_code ignored;
  fs::remove(fs::path(input_) / "marginal_demand.qdxdat", ignored);
  std::string error;
  ASSERT_TRUE(zr::zredcm::import_csv((fixtures("tstbelu_faults") / "marginal_demand.csv").string(),
                                     (fs::path(input_) / "marginal_demand.qdxdat").string(),
                                     &error))
      << error;
  std::vector<Leg_Seen> legs;
  g_observe = [&](const char*, Belu_Opt_Manager* m, int32_t) { legs = legs_of(m); };
  const int32_t before = errors();
  EXPECT_EQ(run(tst_belu_opt_auto_decmps), 0) << journal().text();
  EXPECT_EQ(errors(), before + 2);
  EXPECT_EQ(legs.size(), 2u);
  const std::string text = journal().text();
  EXPECT_NE(text.find("Table marginal_demand, row 1, column service_start = 20009"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Table marginal_demand, row 2, column service_length = 0"), std::string::npos)
      << text;
  EXPECT_NE(text.find("tst_belu_opt_auto_decmps: 2 stored rows skipped; the test fails.\n"),
            std::string::npos)
      << text;

  // A row count below 0 in a parameter table: refused before anything is made.
  use_fixture({{"init_ovbk_params", "1,20000,20002,19999,1,2,2", "1,20000,20002,19999,1,-5,2"}});
  const int32_t refused = errors();
  EXPECT_EQ(run(tst_belu_opt_auto_init_ovbk), 0);
  EXPECT_EQ(errors(), refused + 1);

  // A demand distribution the update does not know.
  use_fixture(
      {{"update_ovbk_params", "1,20000,20002,19999,1,1,2,2", "1,20000,20002,19999,1,7,2,2"}});
  const int32_t unknown = errors();
  EXPECT_EQ(run(tst_belu_opt_auto_update_ovbk), 0);
  EXPECT_EQ(errors(), unknown + 1);
  EXPECT_NE(journal().text().find("Table update_ovbk_params, row 1, column dmd_dist = 7"),
            std::string::npos);
}

// Stored values a test cannot use: each fails its test with a line naming the table and the
// value, never a crash (before, each of these ended the statement by a signal or a sanitizer's
// report: a workflow whose manager has no decomposition tables, a period or index read as
// -2147483648, a bucket starting before its leg demands), and a method that fails its instance
// fails its test.
TEST_F(Stored_Methods_Test, ValuesATestCannotUseFailItNamingTableAndValue) {
  const struct {
    Edit edit;
    Test_Function test;
    const char* line;
  } kCases[] = {
      {{"init_ovbk_params", "1,20000,20002,19999,1,2,2", "1,20000,20002,19999,0,2,2"},
       tst_belu_opt_auto_init_ovbk,
       "Table init_ovbk_params, row 1, column workflow = 0: not a workflow (1, 2 or 3); the row "
       "is skipped.\n"},
      {{"update_ovbk_params", "1,20000,20002,19999,1,1,2,2", "1,20000,20002,19999,-1,1,2,2"},
       tst_belu_opt_auto_update_ovbk,
       "Table update_ovbk_params, row 1, column workflow = -1: not a workflow"},
      {{"ocpn_rev_fcst_params", "1,20000,20002,19999,1,1,2,2,2", "1,20000,20002,19999,1,2,2,2,2"},
       tst_belu_opt_auto_ocpn_rev_fcst2,
       "Table ocpn_rev_fcst_params, row 1, column workflow = 2: the method is a step of "
       "workflow 1; the row is skipped.\n"},
      {{"ocpn_rev_fcst_params", "1,20000,20002,19999,1,1,2,2,2",
        "1,20000,20002,19999,1,2147483648,2,2,2"},
       tst_belu_opt_auto_ocpn_rev_fcst2,
       "Table ocpn_rev_fcst_params, row 1, column workflow = 2147483648: not a whole number from "
       "-2147483648 to 2147483647; the row is skipped.\n"},
      {{"leg_params", "20000,20002,1.5,,0.25,1,1", "20000,1e308,1.5,,0.25,1,1"},
       tst_belu_opt_auto_leg,
       "Table leg_params, row 1, column opt_end_period = 1e+308: not a whole number"},
      {{"decmps_params", "20000,20002", "20000,19999"},
       tst_belu_opt_auto_decmps,
       "Table decmps_params, row 1, column opt_end_period = 19999: before opt_start_period"},
      {{"bar_decision_params", "20000,20002,2", "20000,23660,2"},
       tst_belu_opt_auto_bar_decision,
       "Table bar_decision_params, row 1, column opt_end_period = 23660: more than 3660 nights "
       "from opt_start_period"},
      {{"onbook_wash_params", "1,20000,20002,19999,1,2,2,2", "1,20000,20002,20001,1,2,2,2"},
       tst_belu_opt_auto_onbook_wash_los,
       "Table onbook_wash_params, row 1, column current_period = 20001: after opt_start_period"},
      {{"init_ovbk_params", "1,20000,20002,19999,1,2,2", "1,0,20002,19999,1,2,2"},
       tst_belu_opt_auto_init_ovbk,
       "Table init_ovbk_params, row 1, column opt_start_period = 0: not a period from 1 to "
       "2936549 (9999-12-31)"},
      {{"bucket_demand", "20002,102,0,1.5,1.0,85.0,2.0", "20002,102,-1,1.5,1.0,85.0,2.0"},
       tst_belu_opt_auto_update_ovbk,
       "Table bucket_demand, row 3, column start_index = -1: the first bucket of a night and "
       "resource starts at index 0; the row is skipped.\n"},
      {{"bucket_demand", "20002,102,0,1.5,1.0,85.0,2.0", "20002,102,999,1.5,1.0,85.0,2.0"},
       tst_belu_opt_auto_ocpn_rev_fcst2,
       "Table bucket_demand, row 3, column start_index = 999: the first bucket of a night and "
       "resource starts at index 0; the row is skipped.\n"},
      {{"bucket_demand", "20000,101,1,2.0,1.0,60.0,", "20000,101,0,2.0,1.0,60.0,"},
       tst_belu_opt_auto_update_ovbk,
       "Table bucket_demand, row 2, column start_index = 0: a bucket starts after the bucket "
       "before it; the row is skipped.\n"},
      // Values the engine's loader refuses in its own input columns. A window starting at the
      // largest int made the occupancy forecast's window map overflow; a capacity of 2^31 - 1
      // sized the leg optimisation's vectors by it (gigabytes), a remaining capacity of -2^31
      // overflowed the leg's debug table.
      {{"booking_window_config", "20,7,30", "20,2147483647,30"},
       tst_belu_opt_auto_ocpn_rev_fcst2,
       "Table booking_window_config, row 2, column booking_window_end = 30: not after "
       "booking_window_start; the row is skipped.\n"},
      {{"booking_window_config", "10,0,6", "10,-2147483648,6"},
       tst_belu_opt_auto_ocpn_rev_fcst2,
       "Table booking_window_config, row 1, column booking_window_start = -2147483648: the "
       "engine takes 0 or above there; the row is skipped.\n"},
      {{"booking_window_config", "20,7,30", "10,7,30"},
       tst_belu_opt_auto_ocpn_rev_fcst2,
       "Table booking_window_config, row 2, column booking_window_id = 10: a window of this id "
       "is configured already; the row is skipped.\n"},
      {{"resource_details", "20000,101,10,7,200.0,2,,1,0.8",
        "20000,101,2147483647,7,200.0,2,,1,0.8"},
       tst_belu_opt_auto_leg,
       "Table resource_details, row 1, column effective_capacity = 2147483647: the engine takes "
       "from 0 to 100000 there; the row is skipped.\n"},
      {{"resource_details", "20000,101,10,7,200.0,2,,1,0.8",
        "20000,101,10,-2147483648,200.0,2,,1,0.8"},
       tst_belu_opt_auto_leg,
       "Table resource_details, row 1, column remaining_capacity = -2147483648: not from "
       "effective_capacity - 1000000 to effective_capacity; the row is skipped.\n"},
      {{"resource_capacity", "20000,101,10", "20000,101,2147483647"},
       tst_belu_opt_auto_ocpn_rev_fcst2,
       "Table resource_capacity, row 1, column effective_capacity = 2147483647: the engine takes "
       "from 0 to 100000 there"},
      {{"service_length_config", "2", "0"},
       tst_belu_opt_auto_bar_decision,
       "Table service_length_config, row 2, column service_length = 0: the engine takes from 1 "
       "to 2936549 there"},
      // Upgrade paths that lead back where they start: the leg optimisation followed them
      // without end.
      {{"upgrade_path", "101,102", "101,101"},
       tst_belu_opt_auto_leg,
       "Table upgrade_path, row 1, column to_resource_id = 101: the path from 101 to 101 closes "
       "a cycle of upgrade paths, which the engine refuses; the instance fails.\n"},
      {{"upgrade_path", "101,102", "101,102\n102,101"},
       tst_belu_opt_auto_ocpn_rev_fcst2,
       "Table upgrade_path, row 2, column to_resource_id = 101: the path from 102 to 101 closes "
       "a cycle"},
      {{"init_ovbk_params", "1,20000,20002,19999,1,2,2", "-1,20000,20002,19999,1,2,2"},
       tst_belu_opt_auto_init_ovbk,
       "Table init_ovbk_params, row 1, column instance_id = -1: the engine takes above 0 there"},
      // A parameter table holds one row; each row is checked and named by its own number.
      {{"onbook_wash_params", "1,20000,20002,19999,1,2,2,2",
        "1,20000,20002,19999,1,2,2,2\n1,20000,20002,19999,1,2,2,2"},
       tst_belu_opt_auto_onbook_wash_los,
       "Table onbook_wash_params, row 2: a parameter table holds one row, and the test takes row "
       "1; the row is skipped.\n"},
      {{"init_ovbk_params", "1,20000,20002,19999,1,2,2",
        "1,20000,20002,19999,1,2,2\n1,20000,20002,19999,2,2,2"},
       tst_belu_opt_auto_init_ovbk,
       "Table init_ovbk_params, row 2, column workflow = 2: the method is a step of workflow 1"},
      {{"init_ovbk_params", "1,20000,20002,19999,1,2,2",
        "1,20000,20002,19999,0,2,2\n1,20000,20002,19999,1,2,2"},
       tst_belu_opt_auto_init_ovbk,
       "Table init_ovbk_params, row 2: a parameter table holds one row"},
      {{"product_definition", "1,101,1,1.0", "1,101,2147483648,1.0"},
       tst_belu_opt_auto_init_ovbk,
       "Table product_definition, row 1, column quantity = 2147483648: not a whole number"},
      {{"resource_details", "20000,101,10,7,200.0,2,,1,0.8", "20000,101,10,1e308,200.0,2,,1,0.8"},
       tst_belu_opt_auto_leg,
       "Table resource_details, row 1, column remaining_capacity = 1e+308: not a whole number"},
      {{"los_price_grid_demand", "1,20000,1,1,0,1,100.0,2.0", "1,2147483648,1,1,0,1,100.0,2.0"},
       tst_belu_opt_auto_bar_decision,
       "Table los_price_grid_demand, row 1, column service_start = 2147483648"},
      // Night 20000 of resource 101 without a capacity (-1): the occupancy forecast finds no
      // plan and sets the instance fatal, returning 0.
      {{"resource_capacity", "20000,101,10", "20001,101,10"},
       tst_belu_opt_auto_ocpn_rev_fcst2,
       "set to a fatal error state"},
  };
  use_fixture();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.edit.to);
    replace_table(c.edit.table, &c.edit);
    const size_t from = journal().text().size();
    EXPECT_EQ(run(c.test), 0);
    const std::string text = journal().text().substr(from);
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    replace_table(c.edit.table, nullptr);
  }
}

}  // namespace
