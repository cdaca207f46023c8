// The occupancy and revenue forecast of workflow 1, stage by stage on small hand-made managers:
// the upgrade graph, the net remaining demand of nested buckets, the bookings on hand with
// their booking windows, the walk and upgrade LP on hand-solvable cases, the allocation of the
// upgrades up the hierarchy, and the whole forecast with its results. Expected values are
// worked out by hand in the comments. (The expected sales and their variance under normal and
// gamma demand are checked against numerical integration in bucket_sales_test.cpp.)
#include "decomposition/ocpn_rev_fcst.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/memory.h"
#include "decomposition/decomp_driver.h"
#include "decomposition/demand_fixture.h"
#include "decomposition/ocpn_internal.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "fixtures/data_access/data_access_fixture.h"
#include "model/forecast_instance.h"
#include "service/io/result_set.h"
#include "support/base_fixture.h"
#include "support/opt_instance_builder.h"

namespace {

using belu_test::Opt_Instance_Builder;

constexpr double kTight = 1e-9;

// An instance over nights first .. first + nights - 1 (first 100 and current period 101 unless
// given, so bookings arriving after night 100 can still cancel), resources 10, 20, 30 (the
// first `resources`), segments 1 and 2, product 1 on resource 10 and product 2 on resources 10
// (2 units) and 20.
class Fcst_Frame {
 public:
  explicit Fcst_Frame(int32_t nights = 5, int32_t resources = 3, bool windows = false,
                      int32_t first = 100, int32_t current = 101)
      : b_(7, first, first + nights - 1, current, 1) {
    for (int32_t r = 0; r < resources; ++r) {
      Belu_Resource* res = b_.add_resource(10 * (r + 1));
      for (int32_t d = 0; d < nights; ++d) {
        res->effective_capacity[d] = 0;
        res->remaining_capacity[d] = 0;
        res->cost_of_walk[d] = 0.0;
        res->upgrade_upper_bound[d] = -1;
      }
      res_.push_back(res);
    }
    cs_[0] = b_.add_segment(1);
    cs_[1] = b_.add_segment(2);
    p1_ = b_.add_product(1, {{res_[0], 1}});
    if (resources > 1) p2_ = b_.add_product(2, {{res_[0], 2}, {res_[1], 1}});
    pair_[0] = b_.add_prod_cs(p1_, cs_[0], "AS");
    if (p2_ != nullptr) pair_[1] = b_.add_prod_cs(p2_, cs_[1], "AS");
    b_.set_service_lengths({1});
    if (windows) b_.set_booking_windows({7, 8});
    instance_ = b_.build();
  }
  ~Fcst_Frame() {
    if (m_ != nullptr) {
      instance_->workflow = 1;
      belu_opt_manager_delete(m_);
    }
  }
  Fcst_Frame(const Fcst_Frame&) = delete;
  Fcst_Frame& operator=(const Fcst_Frame&) = delete;

  Belu_Instance* instance() { return instance_; }
  Belu_Resource* res(int32_t r) { return res_[r]; }
  Belu_Prod_Cs* pair(int32_t i) { return pair_[i]; }
  void path(int32_t from, int32_t to) {
    belu_resource_add_upgrade_path(res_[to], res_[from], nullptr);
    belu_resource_add_upgrade_path(res_[from], nullptr, res_[to]);
  }
  Belu_Opt_Manager* m() {
    if (m_ == nullptr) m_ = belu_test::make_demand_manager(instance_);
    return m_;
  }

  // A stay of the pair (0: product 1 and segment 1, 1: product 2 and segment 2).
  Belu_Opt_Los_Prod_Demand* stay(int32_t pair, int32_t los, double price, double adj, double cancel,
                                 double noshow, double cancel_refund, double noshow_refund) {
    Belu_Opt_Los_Prod_Demand& d = stays_.emplace_back();
    d.prod_cs = pair_[pair];
    d.los = los;
    d.los_price = price;
    d.rev_adj_rate = adj;
    d.cancel_rate = cancel;
    d.noshow_rate = noshow;
    d.cancel_refund_pct = cancel_refund;
    d.noshow_refund_pct = noshow_refund;
    return &d;
  }

  struct Leg {
    Belu_Opt_Los_Prod_Demand* stay;
    double demand;
    double variance;
  };
  struct Bucket {
    int32_t start_index;
    double demand;
    double variance;
    double protection;
  };
  struct Placed {
    int32_t d;
    int32_t r;
    std::vector<Leg> legs;
    std::vector<Bucket> buckets;
  };
  // The leg demands and buckets of every night and resource, placed as the leg optimisation
  // leaves them (the manager releases them); call once.
  void legs(const std::vector<Placed>& placed) {
    Belu_Opt_Manager* mm = m();
    uint64_t n = 0;
    for (const Placed& p : placed) n += p.legs.size();
    mm->leg_res_demand_mem_block_size = 2 * n * sizeof(Belu_Opt_Leg_Res_Demand);
    mm->leg_res_demand_mem_block =
        static_cast<Belu_Opt_Leg_Res_Demand*>(BASE_MALLOC(mm->leg_res_demand_mem_block_size));
    mm->leg_res_demand_mem_block_2 = mm->leg_res_demand_mem_block + n;
    uint64_t i = 0;
    for (const Placed& p : placed) {
      for (const Leg& l : p.legs) {
        Belu_Opt_Leg_Res_Demand& e = mm->leg_res_demand_mem_block[i++];
        e.los_demand = l.stay;
        e.demand = l.demand;
        e.variance = l.variance;
        opt_ref_list_append(&mm->leg_demand[p.d][p.r], &e);
      }
      for (const Bucket& b : p.buckets) {
        auto* x = static_cast<Belu_Opt_Bucket*>(BASE_MALLOC(sizeof(Belu_Opt_Bucket)));
        x->start_index = b.start_index;
        x->demand = b.demand;
        x->variance = b.variance;
        x->protection = b.protection;
        opt_ref_list_append(&mm->buckets[p.d][p.r], x);
      }
    }
  }

 private:
  Opt_Instance_Builder b_;
  std::vector<Belu_Resource*> res_;
  Belu_Customer_Segment* cs_[2] = {};
  Belu_Product* p1_ = nullptr;
  Belu_Product* p2_ = nullptr;
  Belu_Prod_Cs* pair_[2] = {};
  Belu_Instance* instance_ = nullptr;
  Belu_Opt_Manager* m_ = nullptr;
  std::deque<Belu_Opt_Los_Prod_Demand> stays_;
};

// A booking on hand of the pair, in the list of its arrival slot (slot < 0: the list of stays
// begun before the horizon).
Sold_Info* book(Belu_Instance* in, Belu_Prod_Cs* pair, int32_t slot, int32_t start, int32_t los,
                int32_t sold, double revenue, double rev_adj, double cancel, double noshow) {
  auto* s = static_cast<Sold_Info*>(BASE_MALLOC(sizeof(Sold_Info)));
  *s = Sold_Info{sold, revenue, rev_adj, cancel, noshow, los, start, 0, nullptr, nullptr};
  if (slot < 0) {
    if (pair->past_sold_list.data == nullptr) opt_ref_list_init(&pair->past_sold_list, 1);
    opt_ref_list_append(&pair->past_sold_list, s);
    return s;
  }
  if (pair->sold_lists == nullptr) {
    pair->sold_lists = static_cast<Sold_List**>(
        BASE_MALLOC(static_cast<uint64_t>(in->service_length) * sizeof(Sold_List*)));
  }
  if (pair->sold_lists[slot] == nullptr) {
    pair->sold_lists[slot] = static_cast<Sold_List*>(BASE_MALLOC(sizeof(Sold_List)));
    opt_ref_list_init(pair->sold_lists[slot], 1);
  }
  opt_ref_list_append(pair->sold_lists[slot], s);
  return s;
}

void expect_cell(const Exp_Net_Dmd& c, const std::vector<double>& v) {
  const double got[] = {c.exp_net_demand,        c.exp_net_demand_var,    c.exp_wash_demand,
                        c.exp_net_daily_revenue, c.exp_net_daily_adj_rev, c.exp_unref_rev};
  for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(got[i], v[i], kTight) << "field " << i;
}

void expect_cell(const Exp_Net_Onbk& c, const std::vector<double>& v) {
  const double got[] = {c.net_rooms_sold,    c.net_rooms_sold_var, c.wash_rooms_sold,
                        c.net_rooms_revenue, c.net_rooms_adj_rev,  c.rooms_unref_rev};
  for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(got[i], v[i], kTight) << "field " << i;
}

class Ocpn_Rev_Fcst_Test : public belu_test::Base_Test {};

// ---- the upgrade graph ---------------------------------------------------------------------

TEST_F(Ocpn_Rev_Fcst_Test, UpgradeEdgesAreNumberedByResourceThenPathOrder) {
  {
    Fcst_Frame f;
    f.path(1, 2);
    f.path(0, 2);
    f.path(0, 1);
    Belu_Opt_Manager* m = f.m();
    belu_opt_rlp_init_upgrade_edges(m);
    ASSERT_EQ(m->upgrade_edge_list_size, 3);
    const int32_t expected[3][2] = {{0, 2}, {0, 1}, {1, 2}};
    for (int32_t e = 0; e < 3; ++e) {
      EXPECT_EQ(m->upgrade_edge_list[e].from, expected[e][0]) << e;
      EXPECT_EQ(m->upgrade_edge_list[e].to, expected[e][1]) << e;
    }
    const int32_t index[3][3] = {{-1, 1, 0}, {-1, -1, 2}, {-1, -1, -1}};
    for (int32_t a = 0; a < 3; ++a) {
      for (int32_t b = 0; b < 3; ++b) EXPECT_EQ(m->upgrade_edge_index[a][b], index[a][b]);
    }
    // A second build starts afresh.
    belu_opt_rlp_init_upgrade_edges(m);
    EXPECT_EQ(m->upgrade_edge_list_size, 3);
  }
  Fcst_Frame none;
  Belu_Opt_Manager* m = none.m();
  belu_opt_rlp_init_upgrade_edges(m);
  EXPECT_EQ(m->upgrade_edge_list_size, 0);
  EXPECT_EQ(m->upgrade_edge_list, nullptr);
  for (int32_t a = 0; a < 3; ++a) {
    for (int32_t b = 0; b < 3; ++b) EXPECT_EQ(m->upgrade_edge_index[a][b], -1);
  }
}

// ---- net remaining demand ------------------------------------------------------------------

// Night 0 of resource 10: buckets B0 (legs 0 and 1: 2 + 1 rooms, protection 2) and B1 (leg 2:
// 4 rooms, protection 5), certain demand. B1 may sell 5 - 2 = 3 of its 4; then B0 may sell
// 5 - 3 = 2 of its 3, shared 4/3 and 2/3. Segment 1 (stay a, one night at 120 with 20
// adjustment, cancel 0.1, no-show 0.2, cancel refund 50 %): share 3 + 4/3 = 13/3, shows
// 0.72; segment 2 (stay b of product 2, two nights at 90; 2 units of resource 10 a night,
// half the revenue): share 2/3.
TEST_F(Ocpn_Rev_Fcst_Test, NestedBucketsSellTheirLimitsSpreadOverTheirLegDemands) {
  for (int32_t distribution : {1, 2}) {
    SCOPED_TRACE(distribution);
    Fcst_Frame f;
    f.instance()->demand_distribution = distribution;
    Belu_Opt_Los_Prod_Demand* a = f.stay(0, 1, 120, 20, 0.1, 0.2, 50, 0);
    Belu_Opt_Los_Prod_Demand* b = f.stay(1, 2, 90, 0, 0, 0, 0, 0);
    f.legs({{0, 0, {{a, 2, 0}, {b, 1, 0}, {a, 4, 0}}, {{0, 3, 0, 2}, {2, 4, 0, 5}}}});
    Belu_Opt_Manager* m = f.m();
    Belu_Opt_Ocpn_Rev_Fcst* x = belu_opt_ocpn_rev_fcst_create(m);
    belu_opt_ocpn_rev_fcst_nrd(m, x);
    const double share = 13.0 / 3.0;
    // demand, variance (w x share x 0.72^2), wash, revenue (0.72 x 100 x share),
    // adjusted (0.72 x share x 120), kept (share x 100 x (0.5 x 0.1 + 0.9 x 0.2)).
    expect_cell(x->exp_net_dmd[0][0][0], {0.72 * share, 0.28 * share * 0.72 * 0.72, 0.28 * share,
                                          72 * share, 0.72 * 120 * share, share * 23});
    // Divisor 2 nights x 2 units, half the revenue: 90 x 2/3 x 0.5 / 4.
    expect_cell(x->exp_net_dmd[0][0][1], {2.0 / 3.0, 0, 0, 7.5, 7.5, 0});
    expect_cell(x->exp_net_dmd[1][0][0], {0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(belu_instance_is_failed(f.instance()));
    belu_opt_ocpn_rev_fcst_free(m, x);
  }
}

// Uncertain normal demand: the sales of a bucket of mean 4 and variance 4 limited to 4 units,
// E[min(D, 4)] = 4 - 2 phi(0) = 4 - 2 / sqrt(2 pi) and Var = 4 (1/2 - 1/(2 pi)) (the censored
// half of a normal), are spread 1 : 3 by the legs' demands and variances. A bucket of no demand
// (night 1) shares its sales evenly.
TEST_F(Ocpn_Rev_Fcst_Test, SalesAndVariancesAreSpreadByTheLegsOrEvenly) {
  const double pi = 3.14159265358979323846;
  Fcst_Frame f;
  Belu_Opt_Los_Prod_Demand* a = f.stay(0, 1, 100, 0, 0, 0, 0, 0);
  Belu_Opt_Los_Prod_Demand* b = f.stay(1, 1, 100, 0, 0, 0, 0, 0);
  f.legs({{0, 0, {{a, 1, 1}, {b, 3, 3}}, {{0, 4, 4, 4}}},
          {1, 0, {{a, 0, 0}, {b, 0, 0}}, {{0, 1e-7, 0, 3}}}});
  Belu_Opt_Manager* m = f.m();
  Belu_Opt_Ocpn_Rev_Fcst* x = belu_opt_ocpn_rev_fcst_create(m);
  belu_opt_ocpn_rev_fcst_nrd(m, x);
  const double X = 4 - 2 / std::sqrt(2 * pi);
  const double V = 4 * (0.5 - 1 / (2 * pi));
  EXPECT_NEAR(x->exp_net_dmd[0][0][0].exp_net_demand, X / 4, 1e-9);
  EXPECT_NEAR(x->exp_net_dmd[0][0][1].exp_net_demand, 3 * X / 4, 1e-9);
  EXPECT_NEAR(x->exp_net_dmd[0][0][0].exp_net_demand_var, V / 4, 1e-9);
  EXPECT_NEAR(x->exp_net_dmd[0][0][1].exp_net_demand_var, 3 * V / 4, 1e-9);
  // 100 a night for segment 1; half of 100 over 2 units for segment 2.
  EXPECT_NEAR(x->exp_net_dmd[0][0][0].exp_net_daily_revenue, 100 * X / 4, 1e-7);
  EXPECT_NEAR(x->exp_net_dmd[0][0][1].exp_net_daily_revenue, 25 * 3 * X / 4, 1e-7);
  EXPECT_NEAR(x->exp_net_dmd[1][0][0].exp_net_demand, 0.5e-7, 1e-15);
  EXPECT_NEAR(x->exp_net_dmd[1][0][1].exp_net_demand, 0.5e-7, 1e-15);
  belu_opt_ocpn_rev_fcst_free(m, x);
}

// A leg demand larger than its bucket is a finding: the instance is fatal and the stage ends,
// leaving later nights without remaining demand; a distribution other than normal or gamma
// stops the forecast before anything is made.
TEST_F(Ocpn_Rev_Fcst_Test, BadBucketsAndDistributionsAreFatal) {
  {
    Fcst_Frame f;
    Belu_Opt_Los_Prod_Demand* a = f.stay(0, 1, 100, 0, 0, 0, 0, 0);
    f.legs({{0, 0, {{a, 3, 0}}, {{0, 2, 0, 5}}}, {1, 0, {{a, 1, 0}}, {{0, 1, 0, 5}}}});
    Belu_Opt_Manager* m = f.m();
    Belu_Opt_Ocpn_Rev_Fcst* x = belu_opt_ocpn_rev_fcst_create(m);
    journal().clear();
    belu_opt_ocpn_rev_fcst_nrd(m, x);
    EXPECT_TRUE(belu_instance_is_failed(f.instance()));
    EXPECT_NE(journal().text().find("Bucket demand is less than leg demand"), std::string::npos);
    EXPECT_EQ(x->exp_net_dmd[1][0][0].exp_net_demand, 0.0);
    belu_opt_ocpn_rev_fcst_free(m, x);
  }
  Fcst_Frame f;
  f.instance()->demand_distribution = 3;
  Belu_Opt_Manager* m = f.m();
  journal().clear();
  EXPECT_EQ(belu_opt_ocpn_rev_fcst(m), 1);
  EXPECT_TRUE(belu_instance_is_failed(f.instance()));
  EXPECT_NE(journal().text().find("Demand distribution not recognized"), std::string::npos);
  EXPECT_EQ(belu_opt_ocpn_rev_fcst(nullptr), 1);
}

// ---- bookings on hand ------------------------------------------------------------------------

// Nights 100 .. 104, today 101 (current period index 100). Pair 1 (product 1) has refund
// records on nights 100 and 101 (cancel refund 50 and 30, no-show refund 20 and 40: averages
// 40 and 30). Its bookings:
// - 2 rooms arriving 102 for 3 nights, 300 in all, adjustment 30, cancel 0.1, no-show 0.2:
//   shows 0.72, washes 0.28; a night gets 1.44 rooms (variance 0.28 x 2 x 0.72 = 0.4032,
//   wash 0.56), revenue 300 x 0.72 / 3 = 72, adjusted (300 + 30) x 0.72 / 3 = 79.2, kept
//   100 x (0.6 x 0.1 + 0.9 x 0.2 x 0.7) = 18.6;
// - 1 room arriving 100 (today: it can no longer cancel) for 80;
// - 1 room begun on 98 for 4 nights (nights 100 and 101 left), 400 in all;
// - a record of no rooms.
// Pair 2 (product 2: 2 units of 10 and 1 of 20, half the revenue each): 1 room on 103 for 100.
TEST_F(Ocpn_Rev_Fcst_Test, BookingsOnHandAreWashedAndSpreadOverTheirNightsAndResources) {
  Fcst_Frame f;
  Belu_Instance* in = f.instance();
  const NoShowFcst first = {0.1, 0.05, 20, 50};
  const NoShowFcst second = {0.1, 0.05, 40, 30};
  belu_test::set_cell(in, f.pair(0), 0, 0, -1, {{100, 0, 1, 1}}, &first);
  belu_test::set_cell(in, f.pair(0), 1, 0, -1, {{100, 0, 1, 1}}, &second);
  book(in, f.pair(0), 2, 102, 3, 2, 300, 30, 0.1, 0.2);
  book(in, f.pair(0), 0, 100, 1, 1, 80, 0, 0.5, 0.5);
  book(in, f.pair(0), -1, 98, 4, 1, 400, 0, 0.3, 0.3);
  book(in, f.pair(0), 1, 101, 1, 0, 1000, 0, 0, 0);
  book(in, f.pair(1), 3, 103, 1, 1, 100, 0, 0, 0);
  Belu_Opt_Manager* m = f.m();
  Belu_Opt_Ocpn_Rev_Fcst* x = belu_opt_ocpn_rev_fcst_create(m);
  belu_opt_ocpn_rev_fcst_nod(m, x);
  const Onbk_Cancel_Noshow_Refund& r = x->onbk_cancel_noshow_refund[0][0][0];
  EXPECT_EQ(r.count, 2);
  EXPECT_NEAR(r.avg_cancel_refund_pct, 40, kTight);
  EXPECT_NEAR(r.avg_noshow_refund_pct, 30, kTight);
  EXPECT_EQ(x->onbk_cancel_noshow_refund[1][1][0].count, 0);
  // sold, variance, wash, revenue, adjusted, kept
  expect_cell(x->exp_net_onbk[0][0][0], {2, 0, 0, 180, 180, 0});
  expect_cell(x->exp_net_onbk[1][0][0], {1, 0, 0, 100, 100, 0});
  for (int32_t n = 2; n < 5; ++n) {
    SCOPED_TRACE(n);
    expect_cell(x->exp_net_onbk[n][0][0], {1.44, 0.4032, 0.56, 72, 79.2, 18.6});
  }
  expect_cell(x->exp_net_onbk[3][0][1], {2, 0, 0, 50, 50, 0});
  expect_cell(x->exp_net_onbk[3][1][1], {1, 0, 0, 50, 50, 0});
  expect_cell(x->exp_net_onbk[3][1][0], {0, 0, 0, 0, 0, 0});
  belu_opt_ocpn_rev_fcst_free(m, x);
}

// Stays on the books as long as 32 bits hold are on hand on every night from their first to
// the horizon's last, revenue 100 over 2^31 - 1 nights: one room of product 1 arriving 102, and
// one of product 2 (2 units of resource 10 and 1 of 20, half the revenue each) begun on 99.
TEST_F(Ocpn_Rev_Fcst_Test, StaysOfThirtyTwoBitLengthsReachTheLastNight) {
  Fcst_Frame f;
  Belu_Instance* in = f.instance();
  book(in, f.pair(0), 2, 102, 2147483647, 1, 100, 0, 0, 0);
  book(in, f.pair(1), -1, 99, 2147483647, 1, 100, 0, 0, 0);
  Belu_Opt_Manager* m = f.m();
  Belu_Opt_Ocpn_Rev_Fcst* x = belu_opt_ocpn_rev_fcst_create(m);
  belu_opt_ocpn_rev_fcst_nod(m, x);
  const double rate = 100.0 / 2147483647.0;
  for (int32_t n = 0; n < 5; ++n) {
    SCOPED_TRACE(n);
    expect_cell(x->exp_net_onbk[n][0][0], n >= 2 ? std::vector<double>{1, 0, 0, rate, rate, 0}
                                                 : std::vector<double>{0, 0, 0, 0, 0, 0});
    expect_cell(x->exp_net_onbk[n][0][1], {2, 0, 0, rate / 2, rate / 2, 0});
    expect_cell(x->exp_net_onbk[n][1][1], {1, 0, 0, rate / 2, rate / 2, 0});
  }
  belu_opt_ocpn_rev_fcst_free(m, x);
}

// One case of the test below: window 8 lacking or not, today near or far.
void booking_windows_pick_the_refunds(bool lacking, bool far_today) {
  const int32_t first = far_today ? 2936545 : 100;
  const int32_t current = far_today ? 1 : 101;
  Fcst_Frame f(5, 1, true, first, current);
  Belu_Instance* in = f.instance();
  in->forecast_instance = forecast_instance_create(1);
  const Booking_Window windows[] = {{7, -1, 2}, {8, 2, 365}};
  for (const Booking_Window& w : windows) {
    if (lacking && w.booking_window_id == 8) continue;
    auto* copy = static_cast<Booking_Window*>(BASE_MALLOC(sizeof(Booking_Window)));
    *copy = w;
    hash_map_record_put(&in->forecast_instance->booking_windows,
                        static_cast<Hash_Map_Key>(w.booking_window_id), copy);
  }
  const NoShowFcst near = {0.2, 0, 0, 10};
  const NoShowFcst far = {0.2, 0, 0, 90};
  belu_test::set_cell(in, f.pair(0), 0, 0, 0, {{100, 0, 1, 1}}, &near);
  belu_test::set_cell(in, f.pair(0), 0, 0, 1, {{100, 0, 1, 1}}, &far);
  book(in, f.pair(0), 2, first + 2, 1, 1, 100, 0, 0.2, 0);
  book(in, f.pair(0), 4, first + 4, 1, 1, 100, 0, 0.2, 0);
  Belu_Opt_Manager* m = f.m();
  Belu_Opt_Ocpn_Rev_Fcst* x = belu_opt_ocpn_rev_fcst_create(m);
  ASSERT_EQ(x->num_windows, 2);
  const double bytes = base_memory_total_bytes();
  belu_opt_ocpn_rev_fcst_nod(m, x);
  EXPECT_LT(base_memory_total_bytes() - bytes, 100000.0);
  // Without window 8 the lacking window sends every day of the map to window 0.
  const double near_kept = lacking ? 18 : (far_today ? 2 : 18);
  EXPECT_NEAR(x->exp_net_onbk[2][0][0].rooms_unref_rev, near_kept, kTight);
  EXPECT_NEAR(x->exp_net_onbk[4][0][0].rooms_unref_rev, lacking ? 18 : 2, kTight);
  EXPECT_NEAR(x->exp_net_onbk[4][0][0].net_rooms_sold, 0.8, kTight);
  belu_opt_ocpn_rev_fcst_free(m, x);
  zrGetHandle()->zrLockDestroy(in->forecast_instance->lock);
}

// Booking windows 7 (days 0 .. 2 before arrival) and 8 (3 .. 365, far beyond the 4 days the
// horizon has: the map is cut there). Refunds of cancellations 10 % in window 7, 90 % in
// window 8. A booking arriving 102 (1 day from today) falls in window 7, one arriving 104
// (4 days) in window 8; each 1 room for 100 with cancel rate 0.2: kept 100 x 0.2 x 0.9 = 18
// and 100 x 0.2 x 0.1 = 2. A window the forecast instance lacks sends every day to window 0.
// The same with today on day 1 and the horizon at the calendar's end: the bookings are made
// 2,936,547 and 2,936,549 days before arrival, past both windows: the default window 8 (it
// starts farthest before arrival) takes them, kept 2 each, and nothing is made per day from
// today to the horizon (a map of those days took 11.7 MB).
TEST_F(Ocpn_Rev_Fcst_Test, BookingWindowsPickTheRefundsAndAreCutToTheHorizon) {
  for (bool lacking : {false, true}) {
    for (bool far : {false, true}) {
      SCOPED_TRACE(testing::Message() << lacking << far);
      booking_windows_pick_the_refunds(lacking, far);
    }
  }
}

// ---- the walk and upgrade LP ---------------------------------------------------------------

// One night; resources 10 and 20 (capacity cap[r], cost of walk 50 and 80), segments 1 and 2
// with demand[r][s] at rate rate[r][s]; an upgrade edge 10 -> 20 when `edge`, bounded by
// `bound` into 20 (-1: no bound).
struct Lp_Case {
  const char* name;
  bool edge;
  int32_t bound;
  int32_t cap[2];
  double demand[2][2];
  double rate[2][2];
  double walks[2][2];
  double upgrade;
  const char* objective;
};

TEST_F(Ocpn_Rev_Fcst_Test, TheLpUpgradesBeforeItWalksAndWalksTheLowestRateFirst) {
  const Lp_Case cases[] = {
      // Within capacity: nothing moves, objective 0.
      {"NoExcess",
       true,
       -1,
       {5, 5},
       {{2, 2}, {1, 0}},
       {{90, 60}, {120, 0}},
       {{0, 0}, {0, 0}},
       0,
       "Objective value is 0.000000."},
      // No edge: 2 rooms too many in 10, walked from segment 2 (rate 60) first: 2 x 1110.
      {"NoEdges",
       false,
       -1,
       {3, 5},
       {{3, 2}, {1, 0}},
       {{90, 60}, {120, 0}},
       {{0, 2}, {0, 0}},
       0,
       "Objective value is 2220.000000."},
      // An edge to 20 with room: upgrading costs 1 a room.
      {"UpgradeBeatsWalk",
       true,
       -1,
       {3, 5},
       {{3, 2}, {1, 0}},
       {{90, 60}, {120, 0}},
       {{0, 0}, {0, 0}},
       2,
       "Objective value is 2.000000."},
      // Bound 0: no net upgrade into 20.
      {"BoundZero",
       true,
       0,
       {3, 5},
       {{3, 2}, {1, 0}},
       {{90, 60}, {120, 0}},
       {{0, 2}, {0, 0}},
       0,
       "Objective value is 2220.000000."},
      // Bound 1: one upgraded, one walked from the lower rate (segment 1 here: 55 < 60).
      {"BoundOne",
       true,
       1,
       {3, 5},
       {{3, 2}, {1, 0}},
       {{55, 60}, {120, 0}},
       {{1, 0}, {0, 0}},
       1,
       "Objective value is 1106.000000."},
      // 20 is full itself: its own excess is walked, nothing goes up.
      {"FullTarget",
       true,
       -1,
       {3, 1},
       {{3, 0}, {1, 1}},
       {{90, 0}, {120, 100}},
       {{0, 0}, {0, 1}},
       0,
       "Objective value is 1180.000000."},
  };
  for (const Lp_Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fcst_Frame f(1, 2);
    if (c.edge) f.path(0, 1);
    for (int32_t r = 0; r < 2; ++r) {
      f.res(r)->effective_capacity[0] = c.cap[r];
      f.res(r)->upgrade_upper_bound[0] = r == 1 ? c.bound : -1;
    }
    Belu_Opt_Manager* m = f.m();
    m->rc_data[0][0].avg_cow = 50;
    m->rc_data[0][1].avg_cow = 80;
    belu_opt_rlp_init_upgrade_edges(m);
    ORF_Upg_Walk* x = belu_opt_orf_upg_walk_create(m);
    for (int32_t r = 0; r < 2; ++r) {
      for (int32_t s = 0; s < 2; ++s) {
        x->demand[0][r][s] = c.demand[r][s];
        x->rate[0][r][s] = c.rate[r][s];
      }
    }
    base_set_debug_flags("opt_debug_ocpn_rev_fcst");
    journal().clear();
    EXPECT_EQ(belu_opt_ocpn_rev_fcst_dlp(m, x), 0);
    base_set_debug_flags("");
    EXPECT_NE(journal().text().find(c.objective), std::string::npos) << journal().text();
    for (int32_t r = 0; r < 2; ++r) {
      for (int32_t s = 0; s < 2; ++s) EXPECT_NEAR(x->walks[r * 2 + s], c.walks[r][s], 1e-9);
    }
    if (c.edge) {
      EXPECT_NEAR(x->upgrades[0], c.upgrade, 1e-9);
    }
    EXPECT_FALSE(belu_instance_is_failed(f.instance()));
    belu_opt_orf_upg_walk_free(m, x);
  }
}

// The LP of a night whose capacity cannot be met: 20 on night 1 has -1 rooms (not given), so
// the balance row cannot hold with walks bounded by demand. The status is not optimal: the
// values are not read and the result says so. The forecast then fails this instance with an
// error naming it, and returns: no assertion, so the other instances of the run go on.
TEST_F(Ocpn_Rev_Fcst_Test, ANonOptimalLpIsAFailureAndItsValuesAreNotRead) {
  Fcst_Frame f(1, 1);
  f.res(0)->effective_capacity[0] = -1;
  Belu_Opt_Manager* m = f.m();
  belu_opt_rlp_init_upgrade_edges(m);
  ORF_Upg_Walk* x = belu_opt_orf_upg_walk_create(m);
  x->walks[0] = 7.0;
  EXPECT_EQ(belu_opt_ocpn_rev_fcst_dlp(m, x), 14);
  EXPECT_EQ(x->walks[0], 7.0);
  belu_opt_orf_upg_walk_free(m, x);

  Belu_Opt_Ocpn_Rev_Fcst* fc = belu_opt_ocpn_rev_fcst_create(m);
  journal().clear();
  EXPECT_FALSE(belu_instance_is_failed(f.instance()));
  EXPECT_TRUE(guarded([&] { belu_opt_ocpn_rev_fcst_walk_upg(m, fc); })) << journal().text();
  EXPECT_TRUE(belu_instance_is_failed(f.instance()));
  EXPECT_NE(journal().text().find("instance 7: the occupancy forecast's LP found no optimal "
                                  "solution (solver status 14)"),
            std::string::npos)
      << journal().text();
  EXPECT_EQ(m->ocpn_rev_fcst[0][0][0].occupancy, 0.0);
  belu_opt_ocpn_rev_fcst_free(m, fc);
}

// ---- the upgrade allocation ----------------------------------------------------------------

// A chain 10 -> 20 -> 30 on night 0. 10 holds segment 1: 2 rooms at 100 (adjustment 5) and
// segment 2: 1 room at 80; 20 and 30 hold nothing. Upgrades 2.5 from 10 to 20 and 1 from 20
// to 30: segment 1's 2 rooms and half a room of segment 2 go up (highest rate first), then one
// of the rooms upgraded into 20 (segment 1's, the higher rate) goes on to 30 with its rate.
TEST_F(Ocpn_Rev_Fcst_Test, UpgradesMoveTheHighestRatesUpTheChain) {
  Fcst_Frame f(1, 3);
  f.path(0, 1);
  f.path(1, 2);
  Belu_Opt_Manager* m = f.m();
  belu_opt_rlp_init_upgrade_edges(m);
  ORF_Upg_Walk* x = belu_opt_orf_upg_walk_create(m);
  x->demand[0][0][0] = 2;
  x->rate[0][0][0] = 100;
  x->adj_rate[0][0][0] = 5;
  x->demand[0][0][1] = 1;
  x->rate[0][0][1] = 80;
  x->upgrades[m->upgrade_edge_index[0][1]] = 2.5;
  x->upgrades[m->upgrade_edge_index[1][2]] = 1;
  Upg_Dmd*** g = OPT_TABLE_3D(Upg_Dmd, m->num_od, m->num_res, m->num_cs);
  belu_opt_ocpn_rev_fcst_allocate_upgrades(m, x, g);
  EXPECT_NEAR(x->demand[0][0][0], 0, kTight);
  EXPECT_NEAR(x->demand[0][0][1], 0.5, kTight);
  const double expected[3][2][3] = {
      {{0, 0, 0}, {0, 0, 0}}, {{1, 100, 5}, {0.5, 40, 0}}, {{1, 100, 5}, {0, 0, 0}}};
  for (int32_t r = 0; r < 3; ++r) {
    for (int32_t s = 0; s < 2; ++s) {
      SCOPED_TRACE(testing::Message() << "resource " << r << " segment " << s);
      EXPECT_NEAR(g[0][r][s].upg_demand, expected[r][s][0], kTight);
      EXPECT_NEAR(g[0][r][s].upg_revenue, expected[r][s][1], kTight);
      EXPECT_NEAR(g[0][r][s].upg_adj, expected[r][s][2], kTight);
    }
  }
  EXPECT_EQ(f.instance()->status, 0u);

  // More upgrades than 10 holds: everything goes, the warning names the night and resources.
  x->upgrades[m->upgrade_edge_index[0][1]] = 4;
  x->upgrades[m->upgrade_edge_index[1][2]] = 0;
  journal().clear();
  belu_opt_ocpn_rev_fcst_allocate_upgrades(m, x, g);
  EXPECT_NEAR(x->demand[0][0][1], 0, kTight);
  EXPECT_NEAR(g[0][1][1].upg_demand, 1, kTight);
  EXPECT_NE(journal().text().find("Not enough demand to fulfill upgrade: service period = 100, "
                                  "from_resource_idx = 0,  to_resource_idx = 1"),
            std::string::npos)
      << journal().text();
  EXPECT_EQ(f.instance()->status, BELU_STATUS_WARNING);
  OPT_TABLE_3D_FREE(Upg_Dmd, g, m->num_od, m->num_res, m->num_cs);
  belu_opt_orf_upg_walk_free(m, x);
}

// Workflow 2 first shrinks the upgrades out of a resource to what it cannot hold: 10 has 5
// rooms and 2 upgrades out of it planned. With 4 rooms of own demand nothing needs to go; with
// 6, one room goes (the planned 2 shrink to 1); with 8, 3 would be needed and the planned 2
// stay.
TEST_F(Ocpn_Rev_Fcst_Test, WorkflowTwoShrinksTheUpgradesOutToTheOverflow) {
  for (const auto& [own, moved] : std::vector<std::pair<double, double>>{{4, 0}, {6, 1}, {8, 2}}) {
    SCOPED_TRACE(own);
    Fcst_Frame f(1, 2);
    f.path(0, 1);
    f.res(0)->effective_capacity[0] = 5;
    Belu_Opt_Manager* m = f.m();
    belu_opt_rlp_init_upgrade_edges(m);
    ORF_Upg_Walk* x = belu_opt_orf_upg_walk_create(m);
    x->demand[0][0][0] = own;
    x->rate[0][0][0] = 100;
    x->upgrades[0] = 2;
    Upg_Dmd*** g = OPT_TABLE_3D(Upg_Dmd, m->num_od, m->num_res, m->num_cs);
    f.instance()->workflow = 2;
    belu_opt_ocpn_rev_fcst_allocate_upgrades(m, x, g);
    EXPECT_NEAR(x->upgrades[0], moved, kTight);
    EXPECT_NEAR(g[0][1][0].upg_demand, moved, kTight);
    EXPECT_NEAR(x->demand[0][0][0], own - moved, kTight);
    OPT_TABLE_3D_FREE(Upg_Dmd, g, m->num_od, m->num_res, m->num_cs);
    belu_opt_orf_upg_walk_free(m, x);
  }
}

// ---- the whole forecast ----------------------------------------------------------------------

// One night; 10 has 2 rooms, 20 has `cap20`, 10 -> 20 without bound; 4 rooms of segment 1 sold
// for sure in 10 at 100 of which 10 is adjustment (rate 90, adjustment rate 10). With 3 rooms
// in 20 the 2 over go up: 2 rooms and 180 (200 adjusted) in each. With 1 room in 20, one goes
// up and one is walked.
TEST_F(Ocpn_Rev_Fcst_Test, TheForecastFillsOccupancyAndRevenueWithinCapacity) {
  for (const auto& [cap20, upgraded] : std::vector<std::pair<int32_t, double>>{{3, 2}, {1, 1}}) {
    SCOPED_TRACE(cap20);
    Fcst_Frame f(1, 2);
    f.path(0, 1);
    f.res(0)->effective_capacity[0] = 2;
    f.res(1)->effective_capacity[0] = cap20;
    Belu_Opt_Los_Prod_Demand* a = f.stay(0, 1, 100, 10, 0, 0, 0, 0);
    f.legs({{0, 0, {{a, 4, 0}}, {{0, 4, 0, 4}}}});
    Belu_Opt_Manager* m = f.m();
    m->rc_data[0][0].avg_cow = 50;
    belu_opt_rlp_init_upgrade_edges(m);
    const double before = base_memory_total_bytes();
    ASSERT_EQ(belu_opt_ocpn_rev_fcst(m), 0);
    EXPECT_EQ(base_memory_total_bytes(), before);
    EXPECT_FALSE(belu_instance_is_failed(f.instance()));
    const Belu_Opt_OcpnRev_Fcst& own = m->ocpn_rev_fcst[0][0][0];
    const Belu_Opt_OcpnRev_Fcst& up = m->ocpn_rev_fcst[0][1][0];
    EXPECT_NEAR(own.occupancy, 2, 1e-9);
    EXPECT_NEAR(own.revenue, 180, 1e-7);
    EXPECT_NEAR(own.adj_revenue, 200, 1e-7);
    EXPECT_NEAR(up.occupancy, upgraded, 1e-9);
    EXPECT_NEAR(up.revenue, 90 * upgraded, 1e-7);
    EXPECT_NEAR(up.adj_revenue, 100 * upgraded, 1e-7);
    EXPECT_EQ(m->ocpn_rev_fcst[0][0][1].occupancy, 0.0);
  }
}

// Workflow 1 end to end on two nights of one room type (10 rooms, no overbooking): one-night
// stays on night 100 at 100 (8 asked) and on night 101 at 120 (6 asked), a two-night stay from
// night 100 at 180 (5 asked), each in its own segment, demand known for sure.
// By hand: the first pass splits the stay evenly (leg rate 90 a night, no bid prices yet). A
// night then has two buckets, (100, 8) and (90, 5) or (120, 6) and (90, 5): 10 apart, ratio
// 0.9 and 0.75, below 0.98. Their variance 0 is raised to 1e-6 (sd 0.001), so EMSR-b protects
// 8 + z(0.1) * 0.001 and 6 + z(0.25) * 0.001 rooms for the one-night stays; the 10th room
// left is worth the stay's 90 on both nights (bid prices 90 and 90), so the next pass gives
// each night its bid price's share of 180, 90 again, and nothing changes up to the last pass.
// The forecast sells each night's buckets under that night's limits alone, the stay's last
// bucket first: it gets the 10 rooms less the one-night protection, the one-night stays the
// rest; sales are min(demand, limit) as mean / variance is above 1e6. The stay earns 180 / 2
// a night. So the stay counts about 2 on night 100 and about 4 on night 101, and the revenue
// adds up to 2,059.97, above the 2,040 of the best plan of the two nights together (4 stays of
// two nights, 6 and 6 of one night; bid prices 100 and 80), which no forecast of single nights
// is bound by.
TEST_F(Ocpn_Rev_Fcst_Test, EveryNightOfAStayIsForecastFromItsOwnLegAlone) {
  Opt_Instance_Builder b(9, 100, 101, 99, 1);
  Belu_Resource* room = b.add_resource(10);
  for (int32_t d = 0; d < 2; ++d) {
    room->effective_capacity[d] = 10;
    room->remaining_capacity[d] = 10;
    room->cost_of_walk[d] = 0.0;
  }
  Belu_Product* product = b.add_product(1, {{room, 1}});
  Belu_Prod_Cs* one_night = b.add_prod_cs(product, b.add_segment(1), "AS");
  Belu_Prod_Cs* two_nights = b.add_prod_cs(product, b.add_segment(2), "AS");
  for (Belu_Prod_Cs* p : {one_night, two_nights}) {
    p->priceable = 1;
    p->has_price_grid = 1;
  }
  b.add_group(1, 1, one_night, {});
  b.add_group(2, 1, two_nights, {});
  b.set_service_lengths({1, 2});
  Belu_Instance* in = b.build();
  in->leg_bucket_threshold = 1.0;
  in->leg_bucket_factor = 0.98;
  belu_test::set_cell(in, one_night, 0, 0, -1, {{100, 0, 8, 0}});
  belu_test::set_cell(in, one_night, 1, 0, -1, {{120, 0, 6, 0}});
  belu_test::set_cell(in, two_nights, 0, 1, -1, {{180, 0, 5, 0}});
  Belu_Opt_Manager* m = belu_opt_manager_create_with_steps(in, belu_opt_default_steps());
  ASSERT_TRUE(guarded([&] { belu_opt_run_with_steps(m, belu_opt_default_steps()); }))
      << journal().text();
  ASSERT_FALSE(belu_instance_is_failed(in)) << journal().text();

  const double z10 = -1.2815515655446004;  // standard normal quantiles of 0.1 and 0.25
  const double z25 = -0.6744897501960817;
  const double one_a = 8 + z10 * 0.001;  // 7.9987184
  const double one_b = 6 + z25 * 0.001;  // 5.9993255
  const double expected[2][2][2] = {{{one_a, 100 * one_a}, {10 - one_a, 90 * (10 - one_a)}},
                                    {{one_b, 120 * one_b}, {10 - one_b, 90 * (10 - one_b)}}};
  double total = 0;
  for (int32_t d = 0; d < 2; ++d) {
    EXPECT_NEAR(m->bid_price[d][0], 90, 1e-6) << "night " << d;
    for (int32_t s = 0; s < 2; ++s) {
      SCOPED_TRACE(testing::Message() << "night " << d << " segment " << s);
      const Belu_Opt_OcpnRev_Fcst& c = m->ocpn_rev_fcst[d][0][s];
      EXPECT_NEAR(c.occupancy, expected[d][s][0], 1e-7);
      EXPECT_NEAR(c.revenue, expected[d][s][1], 1e-5);
      EXPECT_NEAR(c.adj_revenue, expected[d][s][1], 1e-5);
      total += c.revenue;
    }
  }
  EXPECT_NEAR(total, 2059.96695, 1e-4);
  EXPECT_GT(total, 2040.0);
  belu_opt_manager_delete(m);
}

// ---- the debug tables ------------------------------------------------------------------------

class Ocpn_Tables_Test : public belu_test::Data_Access_Test {
 protected:
  void expect_table(const std::string& table, const std::vector<std::vector<double>>& expected) {
    belu_test::expect_table_rows(data_ + "/" + table + ".qdxdat", expected, 1e-9);
  }
  // The forecast of TheForecastFillsOccupancyAndRevenueWithinCapacity with one room in 20: one
  // room of segment 1 upgraded from 10 to 20, one walked.
  void run(const char* flags) {
    base_set_debug_flags(flags);
    Fcst_Frame f(1, 2);
    f.path(0, 1);
    f.res(0)->effective_capacity[0] = 2;
    f.res(1)->effective_capacity[0] = 1;
    Belu_Opt_Los_Prod_Demand* a = f.stay(0, 1, 100, 10, 0, 0, 0, 0);
    f.legs({{0, 0, {{a, 4, 0}}, {{0, 4, 0, 4}}}});
    Belu_Opt_Manager* m = f.m();
    m->rc_data[0][0].avg_cow = 50;
    belu_opt_rlp_init_upgrade_edges(m);
    ASSERT_TRUE(guarded([&] { EXPECT_EQ(belu_opt_ocpn_rev_fcst(m), 0); })) << journal().text();
    base_set_debug_flags(nullptr);
  }
  std::string data_;
};

TEST_F(Ocpn_Tables_Test, EveryStageWritesItsTableUnderEitherComponent) {
  data_ = (root() / "data").string();
  std::filesystem::create_directories(data_);
  ASSERT_TRUE(init(data_));
  static const char kNone[] = "debug";
  run(kNone);
  EXPECT_TRUE(std::filesystem::is_empty(data_));

  for (const char* flags : {"qdx_out_ocpn_rev_fcst", "opt_validate"}) {
    SCOPED_TRACE(flags);
    run(flags);
    // Keys: period, resource, segment.
    expect_table("exp_net_rem_dmd_b4_walkupg_7", {{100, 10, 1, 4, 0, 0, 360, 400, 0},
                                                  {100, 10, 2, 0, 0, 0, 0, 0, 0},
                                                  {100, 20, 1, 0, 0, 0, 0, 0, 0},
                                                  {100, 20, 2, 0, 0, 0, 0, 0, 0}});
    expect_table("exp_net_onbooks_b4_walkupg_7", {{100, 10, 1, 0, 0, 0, 0, 0, 0},
                                                  {100, 10, 2, 0, 0, 0, 0, 0, 0},
                                                  {100, 20, 1, 0, 0, 0, 0, 0, 0},
                                                  {100, 20, 2, 0, 0, 0, 0, 0, 0}});
    expect_table("walk_7", {{100, 10, 1, 1}, {100, 10, 2, 0}, {100, 20, 1, 0}, {100, 20, 2, 0}});
    expect_table("upgrade_7", {{100, 10, 20, 1}});
    // demand, revenue, adjusted revenue, walk.
    expect_table("exp_net_dmd_aft_walk_7", {{100, 10, 1, 3, 270, 300, 1},
                                            {100, 10, 2, 0, 0, 0, 0},
                                            {100, 20, 1, 0, 0, 0, 0},
                                            {100, 20, 2, 0, 0, 0, 0}});
    // demand, revenue, adjusted revenue, upgraded demand, its revenue and adjusted revenue.
    expect_table("exp_net_dmd_aft_upg_7", {{100, 10, 1, 2, 180, 200, 0, 0, 0},
                                           {100, 10, 2, 0, 0, 0, 0, 0, 0},
                                           {100, 20, 1, 0, 0, 0, 1, 90, 100},
                                           {100, 20, 2, 0, 0, 0, 0, 0, 0}});
    expect_table("ocpn_rev_fcst_7", {{100, 10, 1, 2, 180, 200},
                                     {100, 10, 2, 0, 0, 0},
                                     {100, 20, 1, 1, 90, 100},
                                     {100, 20, 2, 0, 0, 0}});
    std::filesystem::remove_all(data_);
    std::filesystem::create_directories(data_);
  }
}

// A stage's table is written by its close alone. A close that fails is the failure of the
// table's data path in a run (the instance goes on) and of the unit of work elsewhere, never the
// end of the process; the rows of a stage that fails are never written, and an earlier table
// of the name stays as it was.
TEST_F(Ocpn_Tables_Test, AStageTableIsWrittenByItsCloseAloneAndAFailedCloseIsTold) {
  data_ = (root() / "data").string();
  std::filesystem::create_directories(data_);
  ASSERT_TRUE(init(data_));
  Fcst_Frame f(1, 2);
  Belu_Opt_Manager* m = f.m();
  static const Output_Adapter_Params kCells = OCPN_CELL_TEMPLATE("cells", 1, "value");
  const std::string file = data_ + "/cells_7.qdxdat";
  // Every cell of the one night, resources 10 and 20, segments 1 and 2, holding value.
  const auto rows = [](double value) {
    return std::vector<std::vector<double>>{
        {100, 10, 1, value}, {100, 10, 2, value}, {100, 20, 1, value}, {100, 20, 2, value}};
  };
  // Writes the cells with value, then ends the stage with end.
  const auto stage = [&](double value, const std::function<void(Ocpn_Table&)>& end) {
    return guarded([&] {
      Ocpn_Table t(m, kCells);
      for (int32_t r = 0; r < 2; ++r) {
        for (int32_t s = 0; s < 2; ++s) t.cell_keys(0, r, s).put(value).add_row();
      }
      end(t);
    });
  };
  const auto close_blocked = [&](Ocpn_Table& t) {
    // Something else takes the table's name while its rows are written.
    std::filesystem::create_directories(file + "/inner");
    t.close();
  };
  const auto stage_fails = [](Ocpn_Table&) {
    base_assert(0, "the stage's work failed", __FILE__, __LINE__, nullptr);
  };
  struct Case {
    const char* what;
    bool in_run;   // the data path's set is open, as in a run
    bool earlier;  // a table of the name is there from before
    bool blocked;  // the close fails; else the stage does, before it
  };
  const Case cases[] = {{"close fails in a run", true, false, true},
                        {"close fails outside a run", false, false, true},
                        {"stage fails in a run", true, false, false},
                        {"stage fails over an earlier table", true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(file);
    if (c.earlier) {
      ASSERT_TRUE(stage(9, [](Ocpn_Table& t) { t.close(); })) << journal().text();
    }
    journal().clear();
    Result_Set* set = nullptr;
    if (c.in_run) {
      set = open_in_run(data_);
      ASSERT_NE(set, nullptr);
    }
    const bool ended_well =
        stage(1.5, c.blocked ? std::function<void(Ocpn_Table&)>(close_blocked) : stage_fails);
    const std::string failure =
        set != nullptr && result_set_failure(set) != nullptr ? result_set_failure(set) : "";
    if (set != nullptr) result_set_close_all();
    const std::string cause = "cannot write table file '" + file + "'";
    if (!c.blocked) {
      // The stage's own failure, nothing of the table's.
      EXPECT_FALSE(ended_well);
      EXPECT_EQ(failure, "");
      if (c.earlier) {
        belu_test::expect_table_rows(file, rows(9), 0);
      } else {
        EXPECT_FALSE(std::filesystem::exists(file));
      }
    } else if (c.in_run) {
      EXPECT_TRUE(ended_well) << journal().text();
      EXPECT_NE(failure.find("its debug tables could not be written: " + cause), std::string::npos)
          << failure;
    } else {
      EXPECT_FALSE(ended_well);
      EXPECT_NE(journal().text().find(cause), std::string::npos) << journal().text();
    }
  }
}

}  // namespace

namespace {

// The LP's sizes, counted by hand: per night a walk per resource and segment and an upgrade
// per arc; a capacity and a balance row per resource and a bound row per resource with an
// upgrade into it; a walk sits in two rows, an upgrade in four (capacity and balance of both
// ends), a bound row holds its resource's upgrades in and out.
TEST(Ocpn_Lp_Sizes_Test, SizesAreCountedIn64BitsAndAnLpPast32BitsIsRefused) {
  struct Case {
    const char* what;
    int32_t nights, resources, segments, arcs, targets;
    int64_t target_entries;
    Ocpn_Lp_Sizes expected;
    bool fits;
  };
  const Case cases[] = {
      // Chain 1 -> 2 -> 3: resource 2 has one upgrade in and one out, resource 3 one in.
      {"two nights, a chain of three", 2, 3, 2, 2, 2, 3, {16, 16, 46}, true},
      // 2 x 20 x 3660 x 20000 = 2,928,000,000 non-zeros: wraps in 32 bits.
      {"ten years, 20 room types, 20000 segments",
       3660,
       20,
       20000,
       19,
       19,
       38,
       {69540 + 1464000000LL, (19 + 40) * 3660LL, 2928000000LL + 4 * 3660 * 19 + 3660 * 38},
       false},
      {"non-zeros at the limit", 1, 1, 1073741823, 0, 0, 0, {1073741823, 2, 2147483646}, true},
      {"one non-zero past it", 1, 1, 1073741824, 0, 0, 0, {1073741824, 2, 2147483648LL}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Ocpn_Lp_Sizes s =
        ocpn_lp_sizes(c.nights, c.resources, c.segments, c.arcs, c.targets, c.target_entries);
    EXPECT_EQ(s.columns, c.expected.columns);
    EXPECT_EQ(s.rows, c.expected.rows);
    EXPECT_EQ(s.nonzeros, c.expected.nonzeros);
    EXPECT_EQ(ocpn_lp_fits(s), c.fits);
  }
}

}  // namespace
