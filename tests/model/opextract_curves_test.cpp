// Booking-curve expansion, multipliers and lookups on hand-made curves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "model/input_rows_fixture.h"
#include "model/opextract_bkcrv.h"
#include "model/opextract_internal.h"
#include "model/opextract_records.h"
#include "model/opextract_run.h"

namespace {

struct Point {
  int32_t window;
  double dta;
  double value;
};

class Opextract_Curves : public belu_test::Input_Rows_Test {
 protected:
  void SetUp() override {
    Input_Rows_Test::SetUp();
    dq_mode = 1;
  }
  void TearDown() override {
    if (helper_ != nullptr) guarded([&] { belu_opextract_destroy(helper_); });
    Input_Rows_Test::TearDown();
  }

  // A curve of the points in load order, sorted, expanded and passed in the mode.
  RemDmd_Multiplier_Helper* curve(const std::vector<Point>& points, int32_t mode = 1) {
    RemDmd_Multiplier_Helper* c = nullptr;
    guarded([&] {
      if (helper_ == nullptr) helper_ = belu_opextract_helper_create(7);
      c = opextract::new_record<RemDmd_Multiplier_Helper>("test curve");
      *c = RemDmd_Multiplier_Helper{};
      c->min_dta = 10000;
      c->remdmd_multiplier_cap = 0.9;
      c->remdmd_zero_base_scale = 90.0;
      opextract::ref_list_init(&c->orig_bkcrv, 400);
      opextract::ref_list_init(&c->bkcrv, 400);
      opextract::int_map_init(&c->bkwnd_info_map, 5);
      for (const Point& p : points) {
        auto* item = opextract::new_record<BKCRV_Data_Item>("test point");
        *item = BKCRV_Data_Item{};
        item->bkwnd_id = p.window;
        item->dta = p.dta;
        item->value = p.value;
        opextract::list_add(&c->orig_bkcrv, item);
        if (p.dta < c->min_dta) c->min_dta = p.dta;
        if (p.dta > c->max_dta) c->max_dta = p.dta;
      }
      sort_orig_bkcrv(c);
      expand_orig_bkcrv(helper_, c);
      if (mode == 1) {
        belu_opextract_bkcrv_multipliers(helper_, c);
      } else {
        belu_opextract_bkcrv_multipliers2(helper_, c);
      }
    });
    return c;
  }

  static std::vector<double> values(const RemDmd_Multiplier_Helper* c) {
    std::vector<double> v;
    for (int32_t k = 0; k < c->bkcrv.size; ++k)
      v.push_back(opextract::list_at<BKCRV_Data_Item*>(c->bkcrv, k)->value);
    return v;
  }

  Belu_OPExtract_Helper* helper_ = nullptr;
};

TEST_F(Opextract_Curves, ExpandsToOnePointPerDayAndInterpolatesLookups) {
  // Loaded out of order: sorting puts dta 0, 2, 4 first.
  RemDmd_Multiplier_Helper* c = curve({{1, 4, 0}, {1, 0, 10}, {1, 2, 6}});
  EXPECT_EQ(values(c), (std::vector<double>{10, 8, 6, 3, 0}));
  EXPECT_EQ(c->orig_bkcrv.size, 0);
  // Never above V(0) = 10: the multiplier is 0 everywhere.
  EXPECT_DOUBLE_EQ(belu_opextract_remdmd_lookup_multiplier(c, 2.5), 0.0);
  // A lone window's share at point k is (V(0) - V(k)) / (V(0) - V(4)) while 0 < k:
  // 4 / 10 at dta 2, 7 / 10 at dta 3, their mean at 2.5.
  EXPECT_DOUBLE_EQ(belu_opextract_remdmd_window_share(c, 2, 0), 0.4);
  EXPECT_DOUBLE_EQ(belu_opextract_remdmd_window_share(c, 2.5, 0), 0.55);
  EXPECT_DOUBLE_EQ(belu_opextract_remdmd_window_share(c, 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(belu_opextract_remdmd_window_share(c, 9, 0), 1.0);
}

TEST_F(Opextract_Curves, MultiplierCases) {
  // V(0) = 0 after positive values: m = 1.
  RemDmd_Multiplier_Helper* c = curve({{1, 0, 0}, {1, 1, 4}, {1, 2, 4}});
  EXPECT_DOUBLE_EQ(belu_opextract_remdmd_lookup_multiplier(c, 1), 1.0);
  auto* p2 = opextract::list_at<BKCRV_Data_Item*>(c->bkcrv, 2);
  // Amount 90 x the increase still to come: max(0, V(0) - V(2)) = 0.
  EXPECT_DOUBLE_EQ(opextract::list_at<double>(p2->window_amount, 0), 0.0);
  // Lookup between days: V(0)=0 at dta 0 (m 1 by max 0), dta 1 (m 1).
  EXPECT_DOUBLE_EQ(belu_opextract_remdmd_lookup_multiplier(c, 0.5), 1.0);
}

// Ten points of one curve over three booking windows, loaded out of order. Each line: window,
// dta, value, increment (mode 2 only, so 0), the window amounts, the window shares, windows
// in the window map's iteration order (3, 2, 1). Expected text from an independent model of the
// curve pass.
TEST_F(Opextract_Curves, GoldenCurveTable) {
  RemDmd_Multiplier_Helper* c = curve({{2, 5, 0.6},
                                       {2, 6, 0.5},
                                       {3, 7, 0.3},
                                       {3, 9, 0.2},
                                       {3, 12, 0.1},
                                       {1, 0, 0.9},
                                       {1, 1, 1.0},
                                       {1, 2, 0.8},
                                       {2, 3, 0.75},
                                       {2, 4, 0.7}});
  std::string text;
  char line[200];
  for (int32_t k = 0; k < c->bkcrv.size; ++k) {
    const auto* p = opextract::list_at<BKCRV_Data_Item*>(c->bkcrv, k);
    base_snprintf(line, sizeof line, "%d %f %f %f [ ", p->bkwnd_id, p->dta, p->value, p->increment);
    text += line;
    for (int32_t w = 0; w < p->window_amount.size; ++w) {
      base_snprintf(line, sizeof line, "%f ", opextract::list_at<double>(p->window_amount, w));
      text += line;
    }
    text += "] [";
    for (int32_t w = 0; w < p->window_share.size; ++w) {
      base_snprintf(line, sizeof line, "%f ", opextract::list_at<double>(p->window_share, w));
      text += line;
    }
    text += "]\n";
  }
  EXPECT_EQ(text,
            "1 0.000000 0.900000 0.000000 [ 0.000000 0.000000 0.000000 ] [0.000000 0.000000 "
            "0.000000 ]\n"
            "1 1.000000 1.000000 0.000000 [ 0.000000 0.000000 0.000000 ] [0.000000 0.000000 "
            "0.000000 ]\n"
            "1 2.000000 0.800000 0.000000 [ 0.000000 0.000000 0.111111 ] [0.000000 0.000000 "
            "0.138889 ]\n"
            "2 3.000000 0.750000 0.000000 [ 0.000000 0.000000 0.166667 ] [0.000000 0.000000 "
            "0.208333 ]\n"
            "2 4.000000 0.700000 0.000000 [ 0.000000 0.055556 0.166667 ] [0.000000 0.069444 "
            "0.208333 ]\n"
            "2 5.000000 0.600000 0.000000 [ 0.000000 0.166667 0.166667 ] [0.000000 0.208333 "
            "0.208333 ]\n"
            "2 6.000000 0.500000 0.000000 [ 0.000000 0.277778 0.166667 ] [0.000000 0.347222 "
            "0.208333 ]\n"
            "3 7.000000 0.300000 0.000000 [ 0.000000 0.500000 0.166667 ] [0.000000 0.625000 "
            "0.208333 ]\n"
            "3 8.000000 0.250000 0.000000 [ 0.055556 0.500000 0.166667 ] [0.069444 0.625000 "
            "0.208333 ]\n"
            "3 9.000000 0.200000 0.000000 [ 0.111111 0.500000 0.166667 ] [0.138889 0.625000 "
            "0.208333 ]\n"
            "3 10.000000 0.166667 0.000000 [ 0.148148 0.500000 0.166667 ] [0.185185 0.625000 "
            "0.208333 ]\n"
            "3 11.000000 0.133333 0.000000 [ 0.185185 0.500000 0.166667 ] [0.231481 0.625000 "
            "0.208333 ]\n"
            "3 12.000000 0.100000 0.000000 [ 0.222222 0.500000 0.166667 ] [0.277778 0.625000 "
            "0.208333 ]\n");
}

// A curve that ends at 0 after positive values: m = 1, and a window's amount is 90 times the
// increase it still receives (window 2: V(2) - V(3) = 3 at k = 3, over the total 3: share 90).
// All values 0: m = 1, amounts and shares 0.
TEST_F(Opextract_Curves, ZeroAtArrival) {
  RemDmd_Multiplier_Helper* c = curve({{1, 0, 0}, {1, 1, 2}, {2, 2, 4}, {2, 3, 1}});
  const auto* p3 = opextract::list_at<BKCRV_Data_Item*>(c->bkcrv, 3);
  EXPECT_DOUBLE_EQ(p3->remdmd_multiplier, 1.0);
  ASSERT_EQ(p3->window_amount.size, 2);
  // Window order of the map: 2, then 1.
  Hash_Map_Iterator it =
      hash_map_iterator(c->bkwnd_info_map.buckets, c->bkwnd_info_map.bucket_count);
  EXPECT_EQ(static_cast<BKCRV_Wnd_Info*>(hash_map_iterator_next(&it)->value)->bkwnd_id, 2);
  EXPECT_DOUBLE_EQ(opextract::list_at<double>(p3->window_amount, 0), 270.0);
  EXPECT_DOUBLE_EQ(opextract::list_at<double>(p3->window_share, 0), 90.0);
  EXPECT_DOUBLE_EQ(opextract::list_at<double>(p3->window_amount, 1), 0.0);
  // At k = 2 window 2 begins (F = 2 is not below k): share 0.
  EXPECT_DOUBLE_EQ(belu_opextract_remdmd_window_share(c, 2, 0), 0.0);

  RemDmd_Multiplier_Helper* zeros = curve({{1, 0, 0}, {1, 1, 0}, {2, 2, 0}});
  for (double x : {0.0, 1.0, 1.5, 2.0, 7.0}) {
    EXPECT_DOUBLE_EQ(belu_opextract_remdmd_lookup_multiplier(zeros, x), 1.0) << x;
    EXPECT_DOUBLE_EQ(belu_opextract_remdmd_window_share(zeros, x, 0), 0.0) << x;
    EXPECT_DOUBLE_EQ(belu_opextract_remdmd_window_share(zeros, x, 1), 0.0) << x;
  }
}

// Mode 2 on 10, 8, 5, 0 (window 1 at days 0-1, window 2 at days 2-3; map order 2, 1):
// increments 2, 3, 5, 0; every multiplier 1 - 10 / 10 = 0. Remaining increase of window 1:
// 5 at day 0, 3 at day 1, 0 beyond; of window 2: 5 up to day 2, 0 at day 3. Shares are
// (remaining at the window's first day - remaining at k) / 10.
TEST_F(Opextract_Curves, ModeTwoRemainingIncreaseAndCap) {
  RemDmd_Multiplier_Helper* c = curve({{1, 0, 10}, {1, 1, 8}, {2, 2, 5}, {2, 3, 0}}, 2);
  auto doubles = [](const Array_List_Struct& list) {
    std::vector<double> v;
    for (int32_t k = 0; k < list.size; ++k) v.push_back(opextract::list_at<double>(list, k));
    return v;
  };
  auto point = [&](int32_t k) { return opextract::list_at<BKCRV_Data_Item*>(c->bkcrv, k); };
  const std::vector<std::vector<double>> remaining = {{5, 5}, {5, 3}, {5, 0}, {0, 0}};
  const std::vector<std::vector<double>> shares = {{0, 0}, {0, 0.2}, {0, 0.5}, {0.5, 0.5}};
  const std::vector<double> increments = {2, 3, 5, 0};
  for (int32_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_DOUBLE_EQ(point(k)->increment, increments[k]);
    EXPECT_EQ(doubles(point(k)->window_remaining2), remaining[k]);
    EXPECT_EQ(doubles(point(k)->window_share2), shares[k]);
    EXPECT_DOUBLE_EQ(point(k)->lookup_multiplier, 0.0);
    EXPECT_EQ(point(k)->window_share.size, 0);  // mode 1's lists stay empty
  }
  // 1 - 0.05 / 1 = 0.95 is capped at 0.9.
  RemDmd_Multiplier_Helper* capped = curve({{1, 0, 0.05}, {1, 1, 1}}, 2);
  EXPECT_DOUBLE_EQ(belu_opextract_remdmd_lookup_multiplier(capped, 1), 0.9);
}

// Outside its interval the interpolation ends the unit of work with its message.
TEST_F(Opextract_Curves, InterpolationOutsideItsInterval) {
  EXPECT_FALSE(guarded([] { linear_interpolation(0, 5, 4, 1, 2); }));
  EXPECT_NE(journal().text().find("Cannot do interpolation for ind=5.000000 left=0.000000 "
                                  "right=4.000000"),
            std::string::npos)
      << journal().text();
  double v = 0;
  EXPECT_TRUE(guarded([&] { v = linear_interpolation(2, 3, 6, 1, 9); }));
  EXPECT_DOUBLE_EQ(v, 3.0);
}

TEST_F(Opextract_Curves, SmallestDtaAboveZeroIsNotExpanded) {
  RemDmd_Multiplier_Helper* c = curve({{1, 1, 5}, {1, 3, 2}});
  EXPECT_EQ(c->bkcrv.size, 0);
  const auto findings = belu_test::take_findings();
  ASSERT_EQ(findings.size(), 1u);
}

}  // namespace

namespace {

class Opextract_Conversion : public Opextract_Curves {
 protected:
  // One night of product 15, segment 2, with lengths 1, 2, 3 (or those given) and their shares.
  void night(int32_t date, double base, const std::vector<double>& shares,
             const std::vector<int32_t>& lengths = {1, 2, 3}) {
    guarded([&] {
      if (helper_ == nullptr) helper_ = belu_opextract_helper_create(7);
      auto* r = opextract::new_record<Occ_Demand_Fcst_R>("test night");
      *r = Occ_Demand_Fcst_R{7, 2, 15, date, base, base / 10, -1, {}};
      opextract::ref_list_init(&r->los_items, 3);
      for (size_t k = 0; k < shares.size(); ++k) {
        auto* it = opextract::new_record<Arrival_Los_Dmd_Item>("test item");
        *it = Arrival_Los_Dmd_Item{lengths[k], shares[k], 0, 0};
        opextract::list_add(&r->los_items, it);
        r->max_service_length = lengths[k];
      }
      opextract::list_add(&helper_->occ_dmd_list, r);
    });
  }
  double demand(int32_t i, int32_t k) {
    auto* r = opextract::list_at<Occ_Demand_Fcst_R*>(helper_->occ_dmd_list, i);
    return opextract::list_at<Arrival_Los_Dmd_Item*>(r->los_items, k)->demand;
  }
};

TEST_F(Opextract_Conversion, ExcessOfEarlierStaysMovesToTheShorterStay) {
  // Night 1: 10 x (0.5, 0.3, 0.2) = 5, 3, 2. Night 2 holds 4, but stays of 2 and 3 nights
  // from night 1 bring 5: they are scaled by 0.8 (2.4, 1.6) and the 1.0 removed goes to the
  // one-night stay (6), so night 1 still holds 10 and night 2 exactly 4.
  night(19000, 10, {0.5, 0.3, 0.2});
  night(19001, 4, {0.5, 0.3, 0.2});
  guarded([&] { belu_opextract_occupancy_to_arrivals(helper_); });
  EXPECT_DOUBLE_EQ(demand(0, 0), 6.0);
  EXPECT_DOUBLE_EQ(demand(0, 1), 2.4);
  EXPECT_DOUBLE_EQ(demand(0, 2), 1.6);
  for (int32_t k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(demand(1, k), 0.0);
  EXPECT_TRUE(belu_test::take_findings().empty());
}

// A length as long as 32 bits hold stays in house on every later night: night 1's 10 arrive
// as 5 and 5, night 2 keeps the long 5 and gets 10 - 5 = 5 new (2.5 and 2.5), night 3 keeps
// 5 + 2.5 and gets 2.5 new.
TEST_F(Opextract_Conversion, StaysOfTheLongestLengthStayInHouse) {
  for (int32_t date : {19000, 19001, 19002}) night(date, 10, {0.5, 0.5}, {1, 2147483647});
  guarded([&] { belu_opextract_occupancy_to_arrivals(helper_); });
  const double want[3] = {5, 2.5, 1.25};
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t k = 0; k < 2; ++k) EXPECT_DOUBLE_EQ(demand(i, k), want[i]) << i << " " << k;
  }
  EXPECT_TRUE(belu_test::take_findings().empty());
}

TEST_F(Opextract_Conversion, RemainingOccupancyAndBadBaseDemand) {
  // Night 2: 10 - (3 + 2) = 5 new arrivals; night 3: its base demand is negative, so it is
  // skipped with an error finding and adds no arrivals.
  night(19000, 10, {0.5, 0.3, 0.2});
  night(19001, 10, {0.5, 0.3, 0.2});
  night(19002, -1, {0.5, 0.3, 0.2});
  guarded([&] { belu_opextract_occupancy_to_arrivals(helper_); });
  EXPECT_DOUBLE_EQ(demand(1, 0), 2.5);
  EXPECT_DOUBLE_EQ(demand(1, 2), 1.0);
  for (int32_t k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(demand(2, k), 0.0);
  EXPECT_EQ(belu_test::take_findings().size(), 1u);
}

// A base occupancy or its deviation beyond a demand a hotel holds (1e9), or infinite, skips
// its night as a negative one does, with a finding naming table, column, value and night; the
// nights before it keep their arrivals.
TEST_F(Opextract_Conversion, BaseOccupancyBeyondADemandSkipsItsNight) {
  struct Case {
    double base;
    double base_std;
    const char* message;
  };
  const Case cases[] = {
      {1.5e9, 1, "Invalid value 1.5e+09 in table base_occupancy_forecast, column base_demand"},
      {INFINITY, 1, "Invalid value inf in table base_occupancy_forecast, column base_demand"},
      {10, 1.5e9, "Invalid value 1.5e+09 in table base_occupancy_forecast, column base_demand_std"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    if (helper_ != nullptr) guarded([&] { belu_opextract_destroy(helper_); });
    helper_ = nullptr;
    night(19000, 10, {0.5, 0.3, 0.2});
    night(19001, 10, {0.5, 0.3, 0.2});
    night(19002, c.base, {0.5, 0.3, 0.2});
    opextract::list_at<Occ_Demand_Fcst_R*>(helper_->occ_dmd_list, 2)->base_demand_std = c.base_std;
    guarded([&] { belu_opextract_occupancy_to_arrivals(helper_); });
    EXPECT_DOUBLE_EQ(demand(1, 0), 2.5);
    EXPECT_DOUBLE_EQ(demand(1, 2), 1.0);
    for (int32_t k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(demand(2, k), 0.0);
    const std::vector<belu_test::Finding> found = belu_test::take_findings();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].table, "occupancy_base_demand");
    EXPECT_EQ(found[0].severity, DQ_SEVERITY_ERROR);
    EXPECT_EQ(found[0].message, std::string(c.message) +
                                    ", for prod_id=15 cs_id=2 service_dt=19002: a demand is a "
                                    "number from 0 to 1000000000; the night is skipped");
  }
}

}  // namespace
