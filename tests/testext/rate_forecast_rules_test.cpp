// Decision rules of the rate forecast at their boundaries: the sub-group minimum and the thin
// interaction cell at exactly min_points and one below, the spline transformation's skip of a
// sub-group with fewer than min_points positive rates, and the backward AIC selection's penalty of
// 2 per parameter. Expected forecasts are means and least-squares fits worked out by hand.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "testext/ratefcst/rate_forecast.h"
#include "testext/ratefcst/rf_test_support.h"
#include "testext/ratefcst/zrmox_fit.h"

namespace {

const double m = belu_rf_missing();

enum { RC, LOS, DOW, MONTH, DATE, RATE };
const char* const kColumns[] = {"RC", "LOS", "DOW", "MONTH", "DATE", "RATE"};

// One BY group of records (RC, LOS, DOW, MONTH, DATE, RATE).
struct Input : belu_test::Rf_Input {
  explicit Input(std::vector<std::vector<double>> rows)
      : Rf_Input(std::move(rows), {std::begin(kColumns), std::end(kColumns)}, {}, 1) {}
};

struct Model : belu_test::Rf_Model_Lists {
  Model() {
    target = RATE;
    date = DATE;
  }
  Belu_Rf_Model* get() { return describe(); }
};

class Rate_Forecast_Rules_Test : public belu_test::Rf_Forecast_Test {
 protected:
  std::vector<double> run(Input& in, Model& model) {
    Belu_Rf_Ds out;
    const int rc = forecast(in, model.get(), &out);
    EXPECT_EQ(rc, 0);
    std::vector<double> result;
    if (rc != 0) return result;
    result = first_values(out);
    EXPECT_EQ(belu_rf_destroyoutput(&out), 0);
    return result;
  }
};

// Sub-groups by RC, one interaction cell per LOS, no additive variables, min_points 2, forecasts
// from day 10002 on, default_rate 55. A sub-group with fewer than 2 usable rates is left out of
// the first fit; the all-data refit then fits every cell that holds at least 2 usable rates, and
// a record whose cell is thinner keeps default_rate.
TEST_F(Rate_Forecast_Rules_Test, MinimumPointsOfSubGroupAndCellAtTheBoundary) {
  const struct Case {
    const char* name;
    std::vector<std::vector<double>> rows;
    std::vector<double> expected;
  } cases[] = {
      // RC 1 has exactly 2 rates: fitted on its own, mean 110 (the all-data mean would be
      // (100 + 120 + 290 + 300 + 310) / 5 = 224).
      {"sub-group of exactly min_points",
       {{1, 1, 0, 0, 9990, 100},
        {1, 1, 0, 0, 9991, 120},
        {1, 1, 0, 0, 10005, m},
        {2, 1, 0, 0, 9992, 290},
        {2, 1, 0, 0, 9993, 300},
        {2, 1, 0, 0, 9994, 310}},
       {110, 110, 110, 300, 300, 300}},
      // RC 1 has one rate: left out, then scored by the refit's cell LOS 1, mean
      // (100 + 290 + 300 + 310) / 4 = 250 (its own fit would give 100).
      {"sub-group one below min_points",
       {{1, 1, 0, 0, 9990, 100},
        {1, 1, 0, 0, 10005, m},
        {2, 1, 0, 0, 9992, 290},
        {2, 1, 0, 0, 9993, 300},
        {2, 1, 0, 0, 9994, 310}},
       {250, 250, 300, 300, 300}},
      // Both sub-groups are too thin for the first fit; their common cell LOS 1 holds exactly 2
      // rates and is kept by the refit: mean 150.
      {"cell of exactly min_points",
       {{1, 1, 0, 0, 9990, 100}, {1, 1, 0, 0, 10005, m}, {2, 1, 0, 0, 9991, 200}},
       {150, 150, 150}},
      // Cell LOS 1 holds one rate: left out of the refit, so RC 1 cannot be scored and keeps
      // default_rate (with the cell kept it would be 100); RC 2 was fitted first: 300.
      {"cell one below min_points",
       {{1, 1, 0, 0, 9990, 100},
        {1, 1, 0, 0, 10005, m},
        {2, 2, 0, 0, 9992, 290},
        {2, 2, 0, 0, 9993, 300},
        {2, 2, 0, 0, 9994, 310}},
       {55, 55, 300, 300, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Input in(c.rows);
    Model model;
    model.by = {RC};
    model.cross = model.cls = {LOS};
    model.md.forecast_start_date = 10002;
    model.md.history_end_date = 10001;
    model.md.min_points = 2;
    model.md.default_rate = 55;
    expect_forecasts(run(in, model), c.expected);
  }
}

// Sub-groups and the cell by LOS, additive DOW (a class variable, also the spline variable) and
// MONTH (numeric), min_points 2, forecasts from day 10001 on. LOS 1 comes first with two history
// rates a and b; the transformation within sub-groups needs 2 positive rates in every sub-group.
// When LOS 1 has fewer, the transformation is skipped and DOW stays a class variable: LOS 2 then
// fits y = d(DOW) + 10 MONTH exactly, d = 100, 140, 110 for DOW 1, 2, 3 (a DOW-only spline value
// could not reproduce it: the level means 115, 160, 135 are not an affine image of d), and LOS 1
// fits its two rates exactly.
TEST_F(Rate_Forecast_Rules_Test, SplineNeedsMinPointsPositiveRatesInEverySubGroup) {
  const std::vector<double> los2 = {110, 120, 150, 170, 130, 140, 130, 160, 120};
  const struct Case {
    const char* name;
    double a, b;
    bool transformed;
  } cases[] = {
      {"rates 0 and 0", 0, 0, false},
      {"rates 0 and 50: one positive", 0, 50, false},
      {"rates 10 and 20", 10, 20, true},
  };
  const std::string skipped =
      "Skipping spline transformation with by group data due to insufficient data";
  const std::string done = "Succeed spline transformation with by group data";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal().clear();
    Input in({{0, 1, 1, 1, 9990, c.a},
              {0, 1, 2, 2, 9991, c.b},
              {0, 2, 1, 1, 9992, 110},
              {0, 2, 1, 2, 9993, 120},
              {0, 2, 2, 1, 9994, 150},
              {0, 2, 2, 3, 9995, 170},
              {0, 2, 3, 2, 9996, 130},
              {0, 2, 3, 3, 9997, 140},
              {0, 2, 1, 3, 10005, m},
              {0, 2, 2, 2, 10006, m},
              {0, 2, 3, 1, 10007, m}});
    Model model;
    model.by = model.cross = {LOS};
    model.add = {DOW, MONTH};
    model.cls = {LOS, DOW};
    model.spline = {DOW};
    model.md.forecast_start_date = 10001;
    model.md.history_end_date = 10000;
    model.md.min_points = 2;
    model.md.default_rate = 0.01;
    const std::vector<double> got = run(in, model);
    const std::string text = journal().text();
    EXPECT_NE(text.find(c.transformed ? done : skipped), std::string::npos) << text;
    EXPECT_EQ(text.find(c.transformed ? skipped : done), std::string::npos);
    if (!c.transformed) {
      std::vector<double> expected = {c.a, c.b};
      expected.insert(expected.end(), los2.begin(), los2.end());
      expect_forecasts(got, expected);
    }
  }
}

// Backward selection by AIC = n ln(SSE / n) + 2p over the intercept and one numeric x = 0, 1, 2,
// 3. Dropping x changes AIC by n ln(SSE_without / SSE_with) - 2.
//   y = 1, 4, 1, 5: SSE_without 51/4, with 87/10 (a = 7/5, b = 9/10); 4 ln(510/348) = 1.53 < 2:
//     x is dropped (a penalty of 1 per parameter would keep it); the fit is the mean 11/4.
//   y = 1, 3, 1, 5: SSE_without 11, with 6 (a = 1, b = 1); 4 ln(11/6) = 2.42 > 2: x is kept
//     (a penalty of 3 per parameter would drop it).
TEST_F(Rate_Forecast_Rules_Test, AicPenaltyIsTwoPerParameter) {
  const struct Case {
    const char* name;
    double y[4];
    double intercept, slope;
  } cases[] = {
      {"1.53 below 2: dropped", {1, 4, 1, 5}, 2.75, 0},
      {"2.42 above 2: kept", {1, 3, 1, 5}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    belu_zrmox_data* data = belu_zrmox_data_create(4, 4, 1, 0, 0, 0, 1);
    ASSERT_NE(data, nullptr);
    for (int i = 0; i < 4; ++i) {
      data->input_rows[i].target = c.y[i];
      data->input_rows[i].numeric_attrs[0] = i;
      data->score_rows[i].numeric_attrs[0] = i;
    }
    data->numeric_flags[0] = 1;
    data->select_method = "backward";
    data->select_criterion = "aic";
    EXPECT_TRUE(guarded([&] { EXPECT_EQ(belu_zrmox_fit_score(data, 4, 4), 0); }));
    ASSERT_EQ(data->effects->num_effects, 3);  // intercept, x, root mean squared error
    EXPECT_NEAR(data->effects->betas[0], c.intercept, 1e-9);
    EXPECT_NEAR(data->effects->betas[1], c.slope, 1e-9);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(data->score_rows[i].target, c.intercept + c.slope * i, 1e-9) << i;
    }
    EXPECT_EQ(belu_zrmox_data_destroy(data), 0);
  }
}

}  // namespace
