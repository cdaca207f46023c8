// The forecast extraction's steps as separate operations: the demand conversion on hand-made
// nights (groups, carried demand above the total, a total of 0, chains that cannot go on), the
// written "_arrival_demand_fcst" table, loading of booking-curve points and the key builders.
// Expected values are worked out by hand in the comments.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "base/memory.h"
#include "model/dq_table.h"
#include "model/input_rows_fixture.h"
#include "model/opextract_bkcrv.h"
#include "model/opextract_internal.h"
#include "model/opextract_records.h"
#include "model/opextract_run.h"
#include "model/opextract_tables.h"
#include "model/opextract_utility.h"

namespace {

#include "testext/tst_belu_opextract_expected.inc"

struct Stay {
  int32_t length;
  double share;
};

class Opextract_Steps : public belu_test::Input_Rows_Test {
 protected:
  void SetUp() override {
    Input_Rows_Test::SetUp();
    dq_mode = 1;
    fresh_helper();
  }

  // A new helper of forecast instance 7 in place of the old one.
  void fresh_helper() {
    ASSERT_TRUE(guarded([&] {
      belu_opextract_destroy(helper_);
      helper_ = static_cast<Belu_OPExtract_Helper*>(base_malloc(
          sizeof(Belu_OPExtract_Helper), __FILE__, __LINE__, "sizeof(Belu_OPExtract_Helper)"));
      belu_opextract_init(helper_);
      helper_->fcst_instance_id = 7;
    }));
  }
  void TearDown() override {
    if (helper_ != nullptr) guarded([&] { belu_opextract_destroy(helper_); });
    Input_Rows_Test::TearDown();
  }

  // A night of forecast instance 7, product 15 and the segment, its stays in list order.
  void night(int32_t segment, int32_t date, double base, double std_dev,
             const std::vector<Stay>& stays) {
    ASSERT_TRUE(guarded([&] {
      auto* r = opextract::new_record<Occ_Demand_Fcst_R>("test night");
      *r = Occ_Demand_Fcst_R{7, segment, 15, date, base, std_dev, -1, {}};
      opextract::ref_list_init(&r->los_items, 4);
      for (const Stay& s : stays) {
        auto* it = opextract::new_record<Arrival_Los_Dmd_Item>("test item");
        *it = Arrival_Los_Dmd_Item{s.length, s.share, 0, 0};
        opextract::list_add(&r->los_items, it);
        if (s.length > r->max_service_length) r->max_service_length = s.length;
      }
      opextract::list_add(&helper_->occ_dmd_list, r);
    }));
  }

  // The arrival demand map's item of segment, night and length, or NULL.
  const Arrival_Los_Dmd_Item* arrival(int32_t segment, int32_t date, int32_t length) {
    const std::string key = "7_" + std::to_string(segment) + "_15_" + std::to_string(date) +
                            "_" + std::to_string(length) + "_";
    return static_cast<const Arrival_Los_Dmd_Item*>(
        hash_map_record_get(&helper_->arrival_los_dmd_map, opextract::text_key(key.c_str())));
  }

  // Demand and standard deviation of the map's item; NaN when it is missing.
  std::pair<double, double> demand(int32_t segment, int32_t date, int32_t length) {
    const Arrival_Los_Dmd_Item* it = arrival(segment, date, length);
    if (it == nullptr) return {NAN, NAN};
    return {it->demand, it->demand_std};
  }

  void expect_demand(int32_t segment, int32_t date, int32_t length, double demand_value,
                     double std_dev) {
    SCOPED_TRACE("segment " + std::to_string(segment) + " night " + std::to_string(date) +
                 " length " + std::to_string(length));
    const auto [d, s] = demand(segment, date, length);
    EXPECT_NEAR(d, demand_value, 1e-12);
    EXPECT_NEAR(s, std_dev, 1e-12);
  }

  bool convert() {
    return guarded([&] { belu_opextract_demand_conversion(helper_); });
  }

  Belu_OPExtract_Helper* helper_ = nullptr;
};

TEST_F(Opextract_Steps, OneNightGroupIsSplitByItsShares) {
  // Segment 2 has one night; segment 3 starts the next night, so the stays of segment 2 that
  // are still in house are not carried into it: each group splits its own total.
  night(2, 19000, 10, 2, {{1, 0.5}, {2, 0.3}, {3, 0.2}});
  night(3, 19001, 6, 0.6, {{1, 0.5}, {2, 0.3}, {3, 0.2}});
  ASSERT_TRUE(convert()) << journal().text();
  // Standard deviation: demand / total x the night's (2 / 10 and 0.6 / 6 of the demand).
  expect_demand(2, 19000, 1, 5.0, 1.0);
  expect_demand(2, 19000, 2, 3.0, 0.6);
  expect_demand(2, 19000, 3, 2.0, 0.4);
  expect_demand(3, 19001, 1, 3.0, 0.3);
  expect_demand(3, 19001, 2, 1.8, 0.18);
  expect_demand(3, 19001, 3, 1.2, 0.12);
  EXPECT_EQ(helper_->arrival_los_dmd_map.count, 6);
  EXPECT_TRUE(belu_test::take_findings().empty());
}

TEST_F(Opextract_Steps, CarriedAboveTheTotalShortensEarlierStaysAndKeepsTheirOccupancy) {
  // Lengths 1, 2, 4 with shares 0.5, 0.3, 0.2; totals 10, 10, 10, 2.
  // Night 0: 5, 3, 2. Night 1: 10 - (3 + 2) = 5 new: 2.5, 1.5, 1. Night 2: carried 2 + 1.5 +
  // 1 = 4.5, 5.5 new: 2.75, 1.65, 1.1. Night 3: carried 2 + 1 + 1.65 + 1.1 = 5.75 > 2, so
  // r = 2 / 5.75 = 8/23 and night 3 gets no arrivals:
  //  - night 0: its 4-night stay 2 -> 16/23, the 30/23 cut goes to its 2-night stay (99/23),
  //    which ends at night 2, so the chain adds 30/23 to night 2's one-night stay;
  //  - night 1: its 4-night stay 1 -> 8/23, the 15/23 cut to its 2-night stay (99/46);
  //  - night 2: its 2- and 4-night stays 1.65, 1.1 -> 13.2/23, 8.8/23, the 2.75 x 15/23 cut to
  //    its one-night stay: 2.75 + 30/23 + 41.25/23 = 134.5/23.
  const std::vector<Stay> stays = {{1, 0.5}, {2, 0.3}, {4, 0.2}};
  night(2, 19000, 10, 1, stays);
  night(2, 19001, 10, 1, stays);
  night(2, 19002, 10, 1, stays);
  night(2, 19003, 2, 1, stays);
  ASSERT_TRUE(convert()) << journal().text();
  const double want[4][3] = {{5, 99.0 / 23, 16.0 / 23},
                             {2.5, 99.0 / 46, 8.0 / 23},
                             {134.5 / 23, 13.2 / 23, 8.8 / 23},
                             {0, 0, 0}};
  const int32_t lengths[3] = {1, 2, 4};
  for (int32_t d = 0; d < 4; ++d) {
    for (int32_t k = 0; k < 3; ++k) {
      SCOPED_TRACE("night " + std::to_string(d) + " length " + std::to_string(lengths[k]));
      EXPECT_NEAR(demand(2, 19000 + d, lengths[k]).first, want[d][k], 1e-12);
    }
  }
  // Every night holds its total: the earlier ones as before, night 3 exactly 2.
  const double totals[4] = {10, 10, 10, 2};
  for (int32_t night = 0; night < 4; ++night) {
    double occupancy = 0;
    for (int32_t d = 0; d <= night; ++d) {
      for (int32_t length : lengths) {
        if (d + length > night) occupancy += demand(2, 19000 + d, length).first;
      }
    }
    EXPECT_NEAR(occupancy, totals[night], 1e-12) << "night " << night;
  }
  EXPECT_TRUE(belu_test::take_findings().empty());
}

TEST_F(Opextract_Steps, TotalOfZeroGivesNoDemandAndNoDeviation) {
  // Night 0 has total 0: no arrivals, deviation 0. Night 1: 10 x (0.5, 0.3) = 5, 3. Night 2
  // has total 0 with night 1's 2-night stay (3) in house: r = 0 cuts it to 0 and hands the 3
  // to night 1's one-night stay (8). Night 3: nothing in house, 8 x (0.5, 0.5).
  night(2, 19000, 0, 1.5, {{1, 0.6}, {2, 0.4}});
  night(2, 19001, 10, 2, {{1, 0.5}, {2, 0.3}});
  night(2, 19002, 0, 4, {{1, 0.5}, {2, 0.5}});
  night(2, 19003, 8, 4, {{1, 0.5}, {2, 0.5}});
  ASSERT_TRUE(convert()) << journal().text();
  expect_demand(2, 19000, 1, 0.0, 0.0);
  expect_demand(2, 19000, 2, 0.0, 0.0);
  expect_demand(2, 19001, 1, 8.0, 1.6);
  expect_demand(2, 19001, 2, 0.0, 0.0);
  expect_demand(2, 19002, 1, 0.0, 0.0);
  expect_demand(2, 19002, 2, 0.0, 0.0);
  expect_demand(2, 19003, 1, 4.0, 2.0);
  EXPECT_TRUE(belu_test::take_findings().empty());
}

// Where the demand cut from longer stays cannot move on, the chain stops with a finding
// instead of running on (or back before the group) for ever.
TEST_F(Opextract_Steps, ChainStopsWhereTheDemandCannotGoOn) {
  struct Case {
    const char* name;
    std::vector<std::vector<Stay>> nights;  // each night's stays; totals 10, then 1 at the last
    std::string message;
    double kept_occupancy;  // what the first night holds afterwards
  };
  const std::vector<Case> cases = {
      // The stay before the cut one is shorter than a night: the 4 cut from the 2-night stay
      // (r = 1 / 5) has nowhere to go.
      {"length -1 before the cut stay",
       {{{-1, 0.5}, {2, 0.5}}, {{-1, 0.5}, {2, 0.5}}},
       "DmdConvertion for prod_id=15 cs_id=2 service_dt=19001 cannot move the shortened demand "
       "4.000000 of service_dt=19000 on at service_dt=19000: its service_length=-1 is shorter "
       "than one night",
       1.0},
      // Night 0's 7-night stay (5 of 10) is cut by r = 1/5 at night 5; the 4 goes to its
      // 4-night stay, which ends at night 4, where no stay ends at night 5 and the last one
      // lasts 0 nights.
      {"last stay of 0 nights",
       {{{2, 0}, {4, 0.5}, {7, 0.5}, {0, 0}},
        {{2, 0}, {4, 0}, {7, 0}, {0, 0}},
        {{2, 0}, {4, 0}, {7, 0}, {0, 0}},
        {{2, 0}, {4, 0}, {7, 0}, {0, 0}},
        {{2, 0}, {4, 0}, {7, 0}, {0, 0}},
        {{2, 0}, {4, 0}, {7, 0}, {0, 0}}},
       "DmdConvertion for prod_id=15 cs_id=2 service_dt=19005 cannot move the shortened demand "
       "4.000000 of service_dt=19000 on at service_dt=19004: its service_length=0 is shorter "
       "than one night",
       10.0},
      // Night 0's 5-night stay is cut at night 3 (carried 5, total 1); the 4 goes to its
      // 2-night stay, and night 2, where the chain goes on, has no stays.
      {"night without stays",
       {{{2, 0.5}, {5, 0.5}}, {}, {}, {{2, 0.5}, {5, 0.5}}},
       "DmdConvertion for prod_id=15 cs_id=2 service_dt=19003 cannot move the shortened demand "
       "4.000000 of service_dt=19000 on at service_dt=19002: it has no service lengths",
       10.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_helper();
    const size_t n = c.nights.size();
    for (size_t d = 0; d < n; ++d) {
      night(2, 19000 + static_cast<int32_t>(d), d + 1 == n ? 1.0 : 10.0, 1, c.nights[d]);
    }
    ASSERT_TRUE(convert()) << journal().text();
    const auto findings = belu_test::take_findings();
    ASSERT_EQ(findings.size(), 1u) << journal().text();
    EXPECT_EQ(findings[0].message, c.message);
    EXPECT_EQ(findings[0].table, "occupancy_base_demand");
    EXPECT_EQ(findings[0].severity, DQ_SEVERITY_ERROR);
    double first = 0;
    for (const Stay& s : c.nights[0]) {
      if (s.length >= 1) first += demand(2, 19000, s.length).first;
    }
    EXPECT_NEAR(first, c.kept_occupancy, 1e-12);
  }
}

TEST_F(Opextract_Steps, WritesTheConvertedDemandIntoTheOutputFolder) {
  const std::string path = data_path("lib");
  ASSERT_TRUE(use_path(path));
  night(2, 19000, 10, 2, {{1, 0.5}, {2, 0.5}});
  night(2, 19001, 8, 1, {{1, 0.5}, {2, 0.5}});
  night(2, 19002, 0, 3, {{1, 0.5}, {2, 0.5}});
  ASSERT_TRUE(convert()) << journal().text();
  // The folder "output" is made by the writer; a second write replaces the table.
  ASSERT_TRUE(guarded([&] { belu_opextract_write_output(helper_); })) << journal().text();
  ASSERT_TRUE(guarded([&] { belu_opextract_write_output(helper_); })) << journal().text();
  // Night 0: 5, 5 (deviation 5 / 10 x 2 = 1). Night 1: 8 - 5 = 3 new, 1.5 each. Night 2:
  // total 0 with night 1's 2-night stay (1.5) in house, r = 0: it goes to night 1's one-night
  // stay, 3 (deviation 3 / 8 x 1).
  const auto rows = belu_test::sqlite_query(
      path + "/output/_arrival_demand_fcst.qdxdat",
      "SELECT base_demand, base_demand_std, CAST(forecast_instance_id AS INTEGER), "
      "CAST(customer_segment_id AS INTEGER), CAST(product_id AS INTEGER), "
      "CAST(service_length AS INTEGER), CAST(service_start AS INTEGER) "
      "FROM _arrival_demand_fcst ORDER BY rowid");
  const std::vector<std::vector<std::string>> want = {
      {"5.0", "1.0", "7", "2", "15", "1", "19000"},   {"5.0", "1.0", "7", "2", "15", "2", "19000"},
      {"3.0", "0.375", "7", "2", "15", "1", "19001"}, {"0.0", "0.0", "7", "2", "15", "2", "19001"},
      {"0.0", "0.0", "7", "2", "15", "1", "19002"},   {"0.0", "0.0", "7", "2", "15", "2", "19002"}};
  EXPECT_EQ(rows, want);
}

TEST_F(Opextract_Steps, LoadsBookingCurvePoints) {
  auto point = [](int32_t window, double value, double dta) {
    auto* p = opextract::new_record<BKCRV_Data_Item>("test point");
    *p = BKCRV_Data_Item{};
    p->bkwnd_id = window;
    p->value = value;
    p->dta = dta;
    return p;
  };
  ASSERT_TRUE(guarded([&] {
    // Two points under two copies of one key (compared without regard to case): one curve.
    load_orig_bkcrv_data(helper_, opextract::copy_text("2_a_", "key"), point(1, 0.5, 3));
    load_orig_bkcrv_data(helper_, opextract::copy_text("2_A_", "key"), point(1, 1.0, 0));
    load_orig_bkcrv_data(helper_, nullptr, point(1, 1.0, 0));
    load_orig_bkcrv_data(helper_, opextract::copy_text(std::string(700, 'k').c_str(), "key"),
                         nullptr);
    // An unsound point leaves its curve out when the curves are processed.
    load_orig_bkcrv_data(helper_, opextract::copy_text("3_", "key"), point(1, 1.0, 0));
    load_orig_bkcrv_data(helper_, opextract::copy_text("3_", "key"), point(1, -0.5, 2));
  }));
  EXPECT_EQ(helper_->remdmd_helper_map.count, 2);
  auto* curve = static_cast<RemDmd_Multiplier_Helper*>(
      hash_map_record_get(&helper_->remdmd_helper_map, opextract::text_key("2_a_")));
  ASSERT_NE(curve, nullptr);
  EXPECT_EQ(curve->orig_bkcrv.size, 2);
  EXPECT_EQ(curve->min_dta, 0.0);
  EXPECT_EQ(curve->max_dta, 3.0);
  EXPECT_EQ(curve->remdmd_multiplier_cap, 0.9);
  EXPECT_EQ(curve->remdmd_zero_base_scale, 90.0);
  const auto findings = belu_test::take_findings();
  ASSERT_EQ(findings.size(), 3u);
  for (const auto& f : findings) {
    EXPECT_EQ(f.table, "load_orig_bkcrv_data");
    EXPECT_EQ(f.severity, DQ_SEVERITY_ERROR);
    EXPECT_EQ(f.instance_id, 7);
  }
  EXPECT_EQ(findings[0].message,
            "Booking Curve by_var key can not be NULL for loading original booking_curve");
  // Cut to 600 characters with "..." at the end.
  EXPECT_EQ(findings[1].message.size(), 599u);
  EXPECT_EQ(findings[1].message.rfind(
                "Booking Curve data item can not be NULL for loading original booking_curve "
                "byvar_key=kkk",
                0),
            0u);
  EXPECT_EQ(findings[1].message.substr(596), "...");
  EXPECT_NE(findings[2].message.find("value=-0.5 for byvar_key=3_"), std::string::npos)
      << findings[2].message;

  // Sorted and expanded: dta 0 to 3, values 1, 5/6, 2/3, 1/2.
  ASSERT_TRUE(guarded([&] { belu_opextract_process_booking_curves(helper_); }));
  ASSERT_EQ(curve->bkcrv.size, 4);
  const double values[4] = {1.0, 5.0 / 6, 2.0 / 3, 0.5};
  for (int32_t k = 0; k < 4; ++k) {
    const auto* p = opextract::list_at<BKCRV_Data_Item*>(curve->bkcrv, k);
    EXPECT_EQ(p->dta, k);
    EXPECT_NEAR(p->value, values[k], 1e-15);
  }
  auto* bad = static_cast<RemDmd_Multiplier_Helper*>(
      hash_map_record_get(&helper_->remdmd_helper_map, opextract::text_key("3_")));
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->bkcrv.size, 0);
}

TEST_F(Opextract_Steps, KeyParts) {
  auto take = [](char* text) {
    std::string s = text != nullptr ? text : "(null)";
    opextract::free_text(text);
    return s;
  };
  std::string ints, doubles, extremes;
  ASSERT_TRUE(guarded([&] {
    ints = take(append_int_key_part(append_int_key_part(append_int_key_part(nullptr, 100), 2), 3));
    doubles = take(append_double_key_part(
        append_double_key_part(append_int_key_part(nullptr, 1), 1.532), -0.6738));
    extremes = take(append_double_key_part(append_int_key_part(nullptr, INT_MIN), 0.5));
  }));
  EXPECT_EQ(ints, "100_2_3_");
  EXPECT_EQ(doubles, "1_1.532000_-0.673800_");
  EXPECT_EQ(extremes, "-2147483648_0.500000_");
}

// The steps one by one on the stored tables of the TSTBELU check give what the extraction's
// run gives (its own order of loading): the seven-night arrivals of the check's expected text.
TEST_F(Opextract_Steps, RunGivesTheStoredCheckDemands) {
  const std::filesystem::path src =
      belu_test::data_access_fixtures().parent_path() / "tstbelu" / "opextract_9973";
  const std::string path = data_path("opextract_9973");
  belu_test::install_tables(src, path);
  ASSERT_TRUE(use_path(path));
  Belu_OPExtract_Helper* run = nullptr;
  ASSERT_TRUE(guarded([&] { run = belu_opextract_run(OPEXTRACT_ANY_FORECAST_INSTANCE); }))
      << journal().text();
  std::string text;
  for (int32_t d = 19820; d <= 19830; ++d) {
    const std::string key = "16_1_1_" + std::to_string(d) + "_7_";
    const auto* it = static_cast<const Arrival_Los_Dmd_Item*>(
        hash_map_record_get(&run->arrival_los_dmd_map, opextract::text_key(key.c_str())));
    ASSERT_NE(it, nullptr) << key;
    char line[200];
    std::snprintf(line, sizeof line, "%s-->%.6f\n", key.c_str(), it->demand);
    text += line;
  }
  EXPECT_EQ(text, kDemandExpected);
  guarded([&] { belu_opextract_destroy(run); });
}

}  // namespace
