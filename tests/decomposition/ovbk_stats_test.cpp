// Overbooking statistics on a small hotel: the bookings on hand added at the manager's
// creation (stays cut at the horizon, stays begun before it, today's and past arrivals,
// placeholders), the rates from the demand to come (the bid-price gate, force-open demand,
// nights without demand) and their update from the expected sales of the buckets, the three
// debug tables and the failures. Expected values are worked out by hand in the comments.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/hash_map.h"
#include "base/log.h"
#include "base/memory.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "fixtures/data_access/data_access_fixture.h"
#include "model/belu_instance.h"
#include "support/opt_instance_builder.h"

namespace {

using belu_test::Opt_Instance_Builder;

// A stay on the books as the tests give it.
struct Booking {
  int32_t sold;
  double revenue;
  double rev_adj;
  double cancel;
  double noshow;
  int32_t length;
  int32_t start;
};

// A stay record of the demand to come.
struct Stay {
  int32_t los;
  double demand;
  double price;
  double los_price;
  double rev_adj;
  double rev_adj_rate;
  double cancel;
  double noshow;
  double cancel_refund;
  double noshow_refund;
};

class Ovbk_Stats_Test : public belu_test::Data_Access_Test {
 protected:
  void SetUp() override {
    Data_Access_Test::SetUp();
    data_ = (root() / "data").string();
    std::filesystem::create_directories(data_);
  }
  void TearDown() override {
    base_set_debug_flags(nullptr);
    if (manager_ != nullptr) belu_opt_manager_delete(manager_);
    Data_Access_Test::TearDown();
  }

  // Instance 7, nights 100..104, resources 10 and 20, segments 1 and 2. Product 1 uses one
  // room of 10 (its whole revenue); product 2 two rooms of 10 and one of 20, each with half
  // the revenue, and 30 % and 70 % of the adjustment. Pair (2, 1) is a placeholder.
  void build(int32_t current_period) {
    Opt_Instance_Builder b(7, 100, 104, current_period, 1);
    r10_ = b.add_resource(10);
    r20_ = b.add_resource(20);
    Belu_Customer_Segment* cs1 = b.add_segment(1);
    Belu_Customer_Segment* cs2 = b.add_segment(2);
    Belu_Product* p1 = b.add_product(1, {{r10_, 1}});
    Belu_Product* p2 = b.add_product(2, {{r10_, 2}, {r20_, 1}});
    attr(p2, r10_)->revenue_pct_base = 30;
    attr(p2, r20_)->revenue_pct_base = 70;
    p1c1_ = b.add_prod_cs(p1, cs1, "AS");
    p1c2_ = b.add_prod_cs(p1, cs2, "AS");
    p2c2_ = b.add_prod_cs(p2, cs2, "AS");
    b.set_service_lengths({1, 2, 3});
    instance_ = b.build();
    placeholder_ = instance_->prod_cs_matrix[1][0];
  }

  static Prod_Res_Attr* attr(Belu_Product* p, Belu_Resource* r) {
    return static_cast<Prod_Res_Attr*>(hash_map_record_get(
        &p->resources, static_cast<Hash_Map_Key>(reinterpret_cast<uintptr_t>(r))));
  }

  Sold_Info* sold_info(const Booking& b) {
    auto* s = static_cast<Sold_Info*>(BASE_MALLOC(sizeof(Sold_Info)));
    *s = Sold_Info{b.sold,   b.revenue, b.rev_adj, b.cancel, b.noshow,
                   b.length, b.start,   0,         nullptr,  nullptr};
    return s;
  }

  // A stay arriving on night index d.
  void book(Belu_Prod_Cs* pair, int32_t d, const Booking& b) {
    if (pair->sold_lists == nullptr) {
      pair->sold_lists = static_cast<Sold_List**>(BASE_MALLOC(5 * sizeof(Sold_List*)));
    }
    if (pair->sold_lists[d] == nullptr) {
      pair->sold_lists[d] = static_cast<Sold_List*>(BASE_MALLOC(sizeof(Sold_List)));
      opt_ref_list_init(pair->sold_lists[d], 1);
    }
    opt_ref_list_append(pair->sold_lists[d], sold_info(b));
  }

  // A stay that arrived before the horizon.
  void book_past(Belu_Prod_Cs* pair, const Booking& b) {
    if (pair->past_sold_list.data == nullptr) opt_ref_list_init(&pair->past_sold_list, 1);
    opt_ref_list_append(&pair->past_sold_list, sold_info(b));
  }

  // The hotel's bookings with the current period 98 (today's index 97):
  // A (1, 1) arrives on night 1 for 3 nights: 2 rooms of 10, u = 0.1 + 0.2 - 0.02 = 0.28,
  //   nights 1..3 each: sum_s 2, sum_sq 1.44, sum_spq 0.4032, sum_rev 100, sum_rev_adj 10.
  // B (2, 2) arrives on the last night for 3 nights: night 4 only; resource 10: 2 rooms,
  //   sum_rev 0.5 x 90 / 3 = 15, sum_rev_adj 0.3 x 9 / 3 = 0.9; resource 20: 1 room, 15, 2.1.
  // C (1, 2) arrived on 98 for 3 nights (today or later): night 0 only: 1 room, u = 0.5,
  //   sum_sq 0.5, sum_spq 0.25, sum_rev 20.
  // D (1, 2) arrived on 97, before today: nothing. E (1, 1) with no room sold: nothing. F on
  // the placeholder: nothing.
  void book_hotel() {
    build(98);
    book(p1c1_, 1, {2, 300, 30, 0.1, 0.2, 3, 101});
    book(p2c2_, 4, {1, 90, 9, 0, 0, 3, 104});
    book_past(p1c2_, {1, 60, 0, 0.5, 0, 3, 98});
    book_past(p1c2_, {4, 500, 0, 0, 0, 5, 97});
    book(p1c1_, 2, {0, 100, 0, 0, 0, 1, 102});
    book(placeholder_, 0, {5, 100, 0, 0, 0, 1, 100});
  }

  Belu_Opt_Manager* create() {
    manager_ = belu_opt_manager_create(instance_);
    EXPECT_FALSE(belu_instance_is_failed(instance_));
    return manager_;
  }

  Belu_Opt_Los_Prod_Demand* stay(Belu_Prod_Cs* pair, const Stay& s) {
    Belu_Opt_Los_Prod_Demand& l = stays_.emplace_back();
    l.prod_cs = pair;
    l.los = s.los;
    l.demand = s.demand;
    l.price = s.price;
    l.los_price = s.los_price;
    l.rev_adj = s.rev_adj;
    l.rev_adj_rate = s.rev_adj_rate;
    l.cancel_rate = s.cancel;
    l.noshow_rate = s.noshow;
    l.cancel_refund_pct = s.cancel_refund;
    l.noshow_refund_pct = s.noshow_refund;
    return &l;
  }

  Belu_Opt_Leg_Res_Demand* leg(int32_t d, int32_t r, Belu_Opt_Los_Prod_Demand* l, double demand,
                               double rate, int32_t force_open = 0) {
    Belu_Opt_Leg_Res_Demand& e = legs_.emplace_back();
    e.los_demand = l;
    e.demand = demand;
    e.variance = demand;
    e.leg_rate = rate;
    e.force_open = force_open;
    opt_ref_list_append(&manager_->leg_demand[d][r], &e);
    return &e;
  }

  void bucket(int32_t d, int32_t r, int32_t start, double demand, double variance,
              double protection) {
    auto* b = static_cast<Belu_Opt_Bucket*>(BASE_MALLOC(sizeof(Belu_Opt_Bucket)));
    b->start_index = start;
    b->demand = demand;
    b->variance = variance;
    b->protection = protection;
    opt_ref_list_append(&manager_->buckets[d][r], b);
  }

  const Belu_Opt_Ovbk_Stats& stats(int32_t d, int32_t r) const {
    return manager_->ovbk_stats[d][r];
  }

  std::vector<std::string> exported(const std::string& table) {
    std::string csv, error;
    EXPECT_TRUE(zr::zredcm::export_csv(data_ + "/" + table + ".qdxdat", &csv, &error)) << error;
    std::vector<std::string> lines;
    std::istringstream in(csv);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string data_;
  Belu_Instance* instance_ = nullptr;
  Belu_Opt_Manager* manager_ = nullptr;
  Belu_Resource* r10_ = nullptr;
  Belu_Resource* r20_ = nullptr;
  Belu_Prod_Cs* p1c1_ = nullptr;
  Belu_Prod_Cs* p1c2_ = nullptr;
  Belu_Prod_Cs* p2c2_ = nullptr;
  Belu_Prod_Cs* placeholder_ = nullptr;
  std::deque<Belu_Opt_Los_Prod_Demand> stays_;
  std::deque<Belu_Opt_Leg_Res_Demand> legs_;
};

void expect_onbooks(const Belu_Opt_Ovbk_Stats& s, double sum_s, double sum_sq, double sum_spq,
                    double sum_rev, double sum_rev_adj, const char* where) {
  EXPECT_NEAR(s.sum_s, sum_s, 1e-12) << where;
  EXPECT_NEAR(s.sum_sq, sum_sq, 1e-12) << where;
  EXPECT_NEAR(s.sum_spq, sum_spq, 1e-12) << where;
  EXPECT_NEAR(s.sum_rev, sum_rev, 1e-12) << where;
  EXPECT_NEAR(s.sum_rev_adj, sum_rev_adj, 1e-12) << where;
}

TEST_F(Ovbk_Stats_Test, CreationWashesTheBookingsOnHandOverTheirNights) {
  book_hotel();
  create();
  expect_onbooks(stats(0, 0), 1, 0.5, 0.25, 20, 0, "night 0, 10");
  for (int32_t d : {1, 2, 3}) expect_onbooks(stats(d, 0), 2, 1.44, 0.4032, 100, 10, "A");
  expect_onbooks(stats(4, 0), 2, 2, 0, 15, 0.9, "night 4, 10");
  expect_onbooks(stats(4, 1), 1, 1, 0, 15, 2.1, "night 4, 20");
  for (int32_t d : {0, 1, 2, 3}) expect_onbooks(stats(d, 1), 0, 0, 0, 0, 0, "20");
}

TEST_F(Ovbk_Stats_Test, NightsArrivingBeforeTodayAreNotWashed) {
  // Today's index is 101: the stays arriving on nights 100 and 101 have arrived.
  build(102);
  book(p1c1_, 0, {1, 10, 0, 0, 0, 3, 100});
  book(p1c1_, 1, {1, 10, 0, 0, 0, 3, 101});
  book(p1c1_, 2, {1, 10, 0, 0, 0, 1, 102});
  create();
  for (int32_t d = 0; d < 5; ++d) {
    EXPECT_EQ(stats(d, 0).sum_s, d == 2 ? 1.0 : 0.0) << d;
  }
}

// A stay on the books may last as long as 32 bits hold: it covers every night from its first
// to the horizon's last (its end counted in 64 bits), one arriving on night 2 as one begun
// before the horizon.
TEST_F(Ovbk_Stats_Test, StaysOfThirtyTwoBitLengthsReachTheLastNight) {
  build(98);
  book(p1c1_, 2, {1, 10, 0, 0, 0, 2147483647, 102});
  book_past(p1c2_, {1, 10, 0, 0, 0, 2147483647, 99});
  create();
  for (int32_t d = 0; d < 5; ++d) EXPECT_EQ(stats(d, 0).sum_s, d >= 2 ? 2.0 : 1.0) << d;
}

TEST_F(Ovbk_Stats_Test, InitialRatesFromTheDemandWorthAccepting) {
  book_hotel();
  create();
  Belu_Opt_Manager* m = manager_;
  for (int32_t d = 0; d < 5; ++d) {
    for (int32_t r = 0; r < 2; ++r) {
      m->bid_price[d][r] = 100;
      m->ovbk_stats[d][r].rate = 77;
      m->ovbk_stats[d][r].rev_adj_rate = 7;
      m->ovbk_stats[d][r].cancel_rate = 0.9;
    }
  }
  // Night 1, resource 10: the first is 0.5e-6 below the bid price and taken, the second 2e-6
  // below and left out, the third far below but force-open.
  leg(1, 0, stay(p1c1_, {2, 4, 0, 120, 0, 10, 0.1, 0.2, 50, 20}), 4, 100 - 0.5e-6);
  leg(1, 0, stay(p1c2_, {1, 9, 0, 500, 0, 0, 0.9, 0.9, 0, 0}), 9, 100 - 2e-6);
  leg(1, 0, stay(p2c2_, {3, 2, 0, 90, 0, 6, 0.3, 0.5, 100, 0}), 2, 50, 1);
  EXPECT_EQ(belu_opt_init_ovbk(m), 0);

  // Demand 6; revenue (120 - 10) 4 / 2 + (90 - 6) 2 x 0.5 / 6 = 234; adjustment
  // 4 x 10 / 2 + 2 x 6 x 0.3 / 6 = 20.6; with the bookings on hand (2 rooms, 100, 10):
  // rate 334 / 8, adjustment 30.6 / 8. Cancel (0.1 + 0.3) / 2; no-show
  // (0.9 x 0.2 + 0.7 x 0.5) / (2 - 0.4); refunds 150 / 2 and 20 / 2.
  const Belu_Opt_Ovbk_Stats& s = stats(1, 0);
  EXPECT_NEAR(s.rate, 41.75, 1e-12);
  EXPECT_NEAR(s.rev_adj_rate, 3.825, 1e-12);
  EXPECT_NEAR(s.cancel_rate, 0.2, 1e-12);
  EXPECT_NEAR(s.noshow_rate, 0.33125, 1e-12);
  EXPECT_NEAR(s.cancel_refund_pct, 75, 1e-12);
  EXPECT_NEAR(s.noshow_refund_pct, 10, 1e-12);

  // Without demand to come the four rates are 0; the average rate comes from the bookings on
  // hand where there are some and stays as it was where there are none.
  EXPECT_EQ(stats(4, 1).cancel_rate, 0);
  EXPECT_EQ(stats(4, 1).noshow_refund_pct, 0);
  EXPECT_NEAR(stats(4, 1).rate, 15, 1e-12);
  EXPECT_NEAR(stats(4, 1).rev_adj_rate, 2.1, 1e-12);
  EXPECT_EQ(stats(0, 1).cancel_rate, 0);
  EXPECT_EQ(stats(0, 1).rate, 77);
  EXPECT_EQ(stats(0, 1).rev_adj_rate, 7);
}

TEST_F(Ovbk_Stats_Test, UpdatedRatesWeightDemandByTheExpectedSalesOfItsBucket) {
  book_hotel();
  create();
  Belu_Opt_Manager* m = manager_;
  // Night 2, resource 10, two certain buckets: the lower (5 wanted, protection 6 over 3 above
  // it) sells 3, which leaves 6 - 3 = 3 to the upper one (4 wanted): 3. Weights: 2.25 and 0.75
  // in the upper bucket, 3 in the lower.
  leg(2, 0, stay(p1c1_, {2, 0, 150, 0, 10, 0, 0.1, 0.2, 50, 20}), 3, 150);
  leg(2, 0, stay(p1c2_, {1, 0, 130, 0, 0, 0, 0, 0, 0, 0}), 1, 130);
  leg(2, 0, stay(p2c2_, {3, 0, 90, 0, 6, 0, 0.3, 0.5, 100, 0}), 5, 90);
  bucket(2, 0, 0, 4, 1e-7, 3);
  bucket(2, 0, 2, 5, 1e-7, 6);
  // Night 3, resource 10: one normal bucket (mean 4, variance 4) with 3 units sells
  // 4 - 2 (phi(-0.5) + 0.5 - 0.5 Phi(-0.5)).
  leg(3, 0, stay(p1c1_, {1, 0, 120, 0, 0, 0, 0.2, 0, 0, 0}), 4, 120);
  bucket(3, 0, 0, 4, 4, 3);
  // Night 0, resource 20: a bucket without demand gives no weight; the plain averages count.
  leg(0, 1, stay(p2c2_, {1, 0, 50, 0, 0, 0, 0.4, 0.5, 10, 30}), 1e-7, 50);
  bucket(0, 1, 0, 1e-7, 1e-6, 9);
  // Night 1, resource 20: no bucket.
  m->ovbk_stats[1][1].rate = 55;
  m->ovbk_stats[1][1].cancel_rate = 0.5;
  EXPECT_EQ(belu_opt_update_ovbk(m), 0);

  // Weighted sums: 6; cancel 2.25 x 0.1 + 3 x 0.3 = 1.125; no-show 2.25 x 0.9 x 0.2 +
  // 3 x 0.7 x 0.5 = 1.455 over 6 - 1.125; refunds 412.5 and 45; revenue 140 x 2.25 / 2 +
  // 130 x 0.75 + 84 x 0.5 x 3 / 6 = 276 and adjustment 10 x 2.25 / 2 + 6 x 0.3 x 3 / 6 =
  // 12.15, with the bookings on hand (2 rooms, 100, 10).
  const Belu_Opt_Ovbk_Stats& s = stats(2, 0);
  EXPECT_NEAR(s.cancel_rate, 0.1875, 1e-12);
  EXPECT_NEAR(s.noshow_rate, 1.455 / 4.875, 1e-12);
  EXPECT_NEAR(s.cancel_refund_pct, 68.75, 1e-12);
  EXPECT_NEAR(s.noshow_refund_pct, 7.5, 1e-12);
  EXPECT_NEAR(s.rate, 376.0 / 8, 1e-12);
  EXPECT_NEAR(s.rev_adj_rate, 22.15 / 8, 1e-12);

  const double phi = 0.35206532676429952;  // phi(-0.5)
  const double Phi = 0.30853753872598690;  // Phi(-0.5)
  const double w = 4 - 2 * (phi + 0.5 - 0.5 * Phi);
  EXPECT_NEAR(stats(3, 0).rate, (120 * w + 100) / (w + 2), 1e-9);
  EXPECT_NEAR(stats(3, 0).cancel_rate, 0.2, 1e-12);

  EXPECT_NEAR(stats(0, 1).cancel_rate, 0.4, 1e-12);
  EXPECT_NEAR(stats(0, 1).noshow_rate, 0.5, 1e-12);
  EXPECT_NEAR(stats(0, 1).cancel_refund_pct, 10, 1e-12);
  EXPECT_NEAR(stats(0, 1).noshow_refund_pct, 30, 1e-12);
  EXPECT_EQ(stats(0, 1).rate, 0);

  EXPECT_EQ(stats(1, 1).cancel_rate, 0);
  EXPECT_EQ(stats(1, 1).rate, 55);
}

TEST_F(Ovbk_Stats_Test, UpdateWithoutAnyDemandOnlyClearsCancelAndNoShow) {
  book_hotel();
  base_set_debug_flags("qdx_out_update_ovbk");
  create();
  ASSERT_TRUE(init(data_));
  manager_->ovbk_stats[3][0].cancel_rate = 0.3;
  manager_->ovbk_stats[3][0].noshow_rate = 0.3;
  manager_->ovbk_stats[3][0].cancel_refund_pct = 40;
  manager_->ovbk_stats[3][0].rate = 12;
  EXPECT_EQ(belu_opt_update_ovbk(manager_), 0);
  EXPECT_EQ(stats(3, 0).cancel_rate, 0);
  EXPECT_EQ(stats(3, 0).noshow_rate, 0);
  EXPECT_EQ(stats(3, 0).cancel_refund_pct, 40);
  EXPECT_EQ(stats(3, 0).rate, 12);
  EXPECT_FALSE(adapter_table_exists(data_.c_str(), "update_ovbk_stats_7_0"));
}

TEST_F(Ovbk_Stats_Test, AFailingGammaFunctionStopsTheUpdateAndFailsTheInstance) {
  book_hotel();
  instance_->demand_distribution = 2;
  create();
  leg(1, 0, stay(p1c1_, {1, 0, 120, 0, 0, 0, 0.2, 0, 0, 0}), 4, 120);
  bucket(1, 0, 0, 4, 4, std::numeric_limits<double>::quiet_NaN());
  leg(3, 0, stay(p1c1_, {1, 0, 120, 0, 0, 0, 0.2, 0, 0, 0}), 4, 120);
  bucket(3, 0, 0, 4, 4, 3);
  manager_->ovbk_stats[3][0].cancel_rate = 0.6;
  journal().clear();
  EXPECT_EQ(belu_opt_update_ovbk(manager_), 1);
  EXPECT_TRUE(belu_instance_is_failed(instance_));
  EXPECT_NE(journal().text().find("Error in Gamma_CDF calculation"), std::string::npos);
  EXPECT_EQ(stats(3, 0).cancel_rate, 0.6);  // later nights keep their rates
}

TEST_F(Ovbk_Stats_Test, WritesTheThreeDebugTables) {
  book_hotel();
  ASSERT_TRUE(init(data_));
  base_set_debug_flags("qdx_out_ovbk_onbook_wash_los qdx_out_init_ovbk qdx_out_update_ovbk");
  create();
  manager_->iteration = 3;
  leg(2, 0, stay(p1c1_, {2, 4, 150, 120, 10, 10, 0.1, 0.2, 50, 20}), 3, 150);
  bucket(2, 0, 0, 3, 1e-7, 2);
  ASSERT_EQ(belu_opt_init_ovbk(manager_), 0);
  ASSERT_EQ(belu_opt_update_ovbk(manager_), 0);

  const std::vector<std::string> wash = exported("onbook_wash_7");
  ASSERT_EQ(wash.size(), 11u);  // header and one row per night and resource
  EXPECT_EQ(wash[0],
            "instance_id:double,service_period:double,resource_id:double,sum_s:double,"
            "sum_sq:double,sum_spq:double,sum_rev:double");
  EXPECT_EQ(wash[1], "7,100,10,1,0.5,0.25,20");
  EXPECT_EQ(wash[10], "7,104,20,1,1,0,15");

  const std::vector<std::string> initial = exported("init_ovbk_stats_7");
  ASSERT_EQ(initial.size(), 11u);
  EXPECT_EQ(initial[0],
            "instance_id:double,service_period:double,resource_id:double,sum_s:double,"
            "sum_sq:double,sum_spq:double,sum_rev:double,cancel_rate:double,"
            "noshow_rate:double,rate:double,cancel_refund_pct:double,noshow_refund_pct:double");
  // Night 102, resource 10: demand 4 at (120 - 10) x 4 / 2 = 220 with 2 rooms (100) on hand.
  EXPECT_EQ(initial[5], "7,102,10,2,1.44,0.4032,100,0.1,0.2,53.333333333333336,50,20");

  // The update: 2 of the 3 units sell, weight 2: rate (140 x 2 / 2 + 100) / 4.
  const std::vector<std::string> updated = exported("update_ovbk_stats_7_3");
  ASSERT_EQ(updated.size(), 11u);
  EXPECT_EQ(updated[0], initial[0]);
  EXPECT_EQ(updated[5], "7,102,10,2,1.44,0.4032,100,0.1,0.2,60,50,20");
}

TEST_F(Ovbk_Stats_Test, RefuseAMissingManager) {
  journal().clear();
  EXPECT_EQ(belu_opt_onbook_wash_los(nullptr), 1);
  EXPECT_EQ(belu_opt_init_ovbk(nullptr), 1);
  EXPECT_EQ(belu_opt_update_ovbk(nullptr), 1);
  const std::string text = journal().text();
  size_t n = 0;
  for (size_t at = text.find("Null Opt Manager object"); at != std::string::npos;
       at = text.find("Null Opt Manager object", at + 1)) {
    ++n;
  }
  EXPECT_EQ(n, 3u) << text;
}

}  // namespace
