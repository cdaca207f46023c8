// The rate forecast end to end on small hand-made data sets: the forecast test's scenarios with
// their expected forecasts (tolerance 0.01), validation with its exact texts, and edge cases.
#include "testext/ratefcst/rate_forecast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "support/base_fixture.h"
#include "testext/ratefcst/rf_test_support.h"

namespace {

using belu_test::Stdout_Capture;

// Marks a record as having no rate. Such records still get a forecast, so every input row has a
// place in the expected lists.
const double m = belu_rf_missing();

// Column positions in the seven-column rows. The models name their variables by these numbers, and
// so do the log texts (var 2 is LOS, 3 is DOW, 4 is MONTH), so the order must match the column
// names given in Input's one-argument constructor.
enum { LUMP, RC, LOS, DOW, MONTH, DATE, RATE };

// One data set: the rows plus their column names. The two-argument form serves inputs with other
// columns, whose model must then set its own target and date positions.
struct Input : belu_test::Rf_Input {
  Input(std::vector<std::vector<double>> rows, std::vector<const char*> columns)
      : Rf_Input(std::move(rows), columns) {}
  explicit Input(std::vector<std::vector<double>> rows)
      : Input(std::move(rows), {"LUMP", "RC", "LOS", "DOW", "MONTH", "DATE", "RATE"}) {}
};

// The base model of the forecast test.
struct Model : belu_test::Rf_Model_Lists {
  // A count below the length of the list hides the entries behind it.
  int num_add = -1;  // -1: the list's length
  // The spline list is filled below, but with a count of 0 it is not in use; a test that wants
  // splines must raise this number as well.
  int num_spline = 0;
  Model() {
    by = cross = {LUMP, RC, LOS};
    add = {DOW, MONTH};
    hier = {MONTH, DOW, LOS};
    spline = {DOW, MONTH};
    cls = {LUMP, RC, LOS, DOW, MONTH};
    target = RATE;
    date = DATE;
    // The forecast starts on the day after the history ends. Tests that move one of the two dates
    // move the other with it.
    md.forecast_start_date = 10002;
    md.history_end_date = 10001;
    // Several data sets here hold fewer than 5 usable rates in all, so tests that are not about
    // thin data lower this value.
    md.min_points = 5;
    md.default_rate = 0.01;
  }
  // The counts are worked out at the call, so lists changed after construction are taken into
  // account. Call it after the last change to the model.
  Belu_Rf_Model* get() {
    return describe(num_add >= 0 ? num_add : static_cast<int>(add.size()), num_spline);
  }
};

// Fixture whose run() makes one forecast, checks what holds for any successful output, and hands
// back plain numbers.
class Rate_Forecast_Test : public belu_test::Rf_Forecast_Test {
 protected:
  // Runs the forecast; the forecasts written, or nothing when the return code is not 0.
  std::vector<double> run(Input& in, Model& model, int* rc_out = nullptr) {
    Belu_Rf_Ds out;
    const int rc = forecast(in, model.get(), &out);
    // An empty result can mean a failure or an output without records; the return code tells them
    // apart.
    if (rc_out != nullptr) *rc_out = rc;
    std::vector<double> result;
    if (rc != 0) return result;
    // The first output column is named after the target column of the input, so RATE gives
    // RATE_fcst.
    EXPECT_STREQ(out.ds_meta_ptr->names[0],
                 (std::string(in.names[static_cast<size_t>(model.target)]) + "_fcst").c_str());
    result = first_values(out);
    EXPECT_EQ(out.num_records, static_cast<int>(result.size()));
    // The forecast must leave the input's cursor at null; one test passes the same input twice.
    EXPECT_EQ(in.ds.current, nullptr);
    // The values were copied into the vector before this, so the result outlives the output it
    // came from.
    EXPECT_EQ(belu_rf_destroyoutput(&out), 0);
    return result;
  }
};

// LOS 2 has three records and no rate, LOS 1 has the two usable rates 200 and 300. Each call
// builds a new input, so a test may alter its own.
Input missing_rates() {
  return Input({{0, 1, 2, 1, 8, 9999, m},
                {0, 1, 2, 1, 8, 10001, m},
                {0, 1, 2, 1, 8, 10002, m},
                {0, 1, 1, 2, 9, 10000, 200},
                {0, 1, 1, 3, 9, 10001, 300}});
}

// Checks that the run succeeds and writes one forecast per record, 3 values of RC times 5 days =
// 15. The forecasts themselves are not compared.
TEST_F(Rate_Forecast_Test, Basic) {
  Input in({});
  std::vector<std::vector<double>> rows;
  const double rates[] = {100, 200, 0};
  // The days are out of order on purpose of the data set, and 10001 lies after the history's end,
  // so each RC has four history records and one to forecast.
  const double days[] = {9999, 9998, 9997, 10000, 10001};
  const double dows[] = {1, 2, 1, 2, 1};
  for (int rc = 1; rc <= 3; ++rc) {
    for (int j = 0; j < 5; ++j)
      rows.push_back({0, double(rc), 1, dows[j], 9, days[j], rates[rc - 1]});
  }
  Input basic(rows);
  Model model;
  model.hier = {MONTH, DOW};
  model.md.forecast_start_date = 10001;
  model.md.history_end_date = 10000;
  model.md.outlier_upper = 5;
  model.md.outlier_lower = 5;
  model.md.use_year = 1;
  int rc = -1;
  EXPECT_EQ(run(basic, model, &rc).size(), 15u);
  EXPECT_EQ(rc, 0);
}

// The sub-group without a usable rate gets the mean of the two usable rates.
TEST_F(Rate_Forecast_Test, MissingRatesRerunAndExtraAdditiveEntries) {
  Input in = missing_rates();
  Model model;
  expect_forecasts(run(in, model), {250, 250, 250, 200, 300});
  expect_forecasts(run(in, model), {250, 250, 250, 200, 300});  // the same input again
  Model extra;
  // RC and LOS stand behind the count of 2, so the model is the same as the base model and the
  // forecasts must not change.
  extra.add = {DOW, MONTH, RC, LOS};
  extra.num_add = 2;
  Input again = missing_rates();
  expect_forecasts(run(again, extra), {250, 250, 250, 200, 300});
}

// Rates 1000, 2000, 3000 lie 3, 2 and 1 days before the start: weights 1/3^k, 1/2^k, 1.
TEST_F(Rate_Forecast_Test, WeightTypesWithAndWithoutMissingAndFutureRecords) {
  // Weighted means by weight type. For type 1: (1000/3 + 2000/2 + 3000) / (1/3 + 1/2 + 1) =
  // 4333.33 / 1.8333 = 2363.64. Type 0 weighs all rates alike: 2000.
  const double expected[] = {2000, 2363.6364, 2653.06, 2828.69};
  for (short k = 0; k <= 3; ++k) {
    SCOPED_TRACE(k);
    Model model;
    model.md.min_points = 1;
    model.md.weight_type = k;
    Input plain(
        {{0, 1, 2, 1, 8, 9999, 1000}, {0, 1, 2, 1, 8, 10000, 2000}, {0, 1, 2, 1, 8, 10001, 3000}});
    expect_forecasts(run(plain, model), std::vector<double>(3, expected[k]));
    // The same three rates between a record without a rate and one dated after the history. The
    // 1000000 must not enter the mean, yet both added records get the forecast.
    Input future({{0, 1, 2, 1, 8, 9998, m},
                  {0, 1, 2, 1, 8, 9999, 1000},
                  {0, 1, 2, 1, 8, 10000, 2000},
                  {0, 1, 2, 1, 8, 10001, 3000},
                  {0, 1, 2, 1, 8, 10003, 1000000}});
    expect_forecasts(run(future, model), std::vector<double>(5, expected[k]));
  }
}

// The base model with both spline variables switched on and the dates one day earlier, so that the
// records from day 10001 on are forecast and their rates of 0 do not count as history.
Model spline_model() {
  Model model;
  model.cross = {RC, LOS};
  model.cls = {RC, LOS, DOW, MONTH};
  model.hier = {MONTH, DOW};
  model.num_spline = 2;
  model.md.forecast_start_date = 10001;
  model.md.history_end_date = 10000;
  // Each DOW level with history in the spline data has exactly two rates.
  model.md.min_points = 2;
  return model;
}

// Nine records of LOS 2 under the given RC. The history means by DOW are (110 + 111) / 2 = 110.5,
// (120 + 122) / 2 = 121 and (131 + 130) / 2 = 130.5, which are the first nine forecasts expected
// in both halves of the test.
std::vector<std::vector<double>> los2(double rc) {
  // In date order.
  return {{0, rc, 2, 3, 8, 9992, 131}, {0, rc, 2, 3, 8, 9995, 130}, {0, rc, 2, 1, 8, 9996, 110},
          {0, rc, 2, 2, 8, 9997, 120}, {0, rc, 2, 1, 8, 9998, 111}, {0, rc, 2, 2, 8, 9999, 122},
          {0, rc, 2, 1, 8, 10001, 0},  {0, rc, 2, 2, 8, 10002, 0},  {0, rc, 2, 3, 8, 10003, 0}};
}

// The last record's DOW level has no history in its sub-group: it ends at 222, the largest
// rate of the BY group.
TEST_F(Rate_Forecast_Test, SplineBySubGroup) {
  std::vector<std::vector<double>> rows = los2(0);
  // DOW 2 has 222 and 221, mean 221.5; DOW 1 has 212 and 210, mean 211; DOW 3 appears only on the
  // last day, to be forecast.
  for (auto r : std::vector<std::vector<double>>{{0, 0, 0, 2, 8, 9994, 222},
                                                 {0, 0, 0, 1, 8, 9996, 212},
                                                 {0, 0, 0, 2, 8, 9997, 221},
                                                 {0, 0, 0, 1, 8, 9999, 210},
                                                 {0, 0, 0, 1, 8, 10001, 0},
                                                 {0, 0, 0, 2, 8, 10002, 0},
                                                 {0, 0, 0, 3, 8, 10003, 0}}) {
    rows.push_back(r);
  }
  Input in16(rows);
  Model model = spline_model();
  expect_forecasts(run(in16, model), {130.5, 130.5, 110.5, 121, 110.5, 121, 110.5, 121, 130.5,
                                      221.5, 211, 221.5, 211, 211, 221.5, 222});
  // Now the second sub-group has history for DOW 3 as well, 232 and 230, so its last record gets
  // the mean 231 and no limit comes into play.
  rows = los2(1);
  for (auto r : std::vector<std::vector<double>>{{0, 1, 1, 2, 8, 9994, 222},
                                                 {0, 1, 1, 3, 8, 9995, 232},
                                                 {0, 1, 1, 1, 8, 9996, 212},
                                                 {0, 1, 1, 2, 8, 9997, 221},
                                                 {0, 1, 1, 3, 8, 9998, 230},
                                                 {0, 1, 1, 1, 8, 9999, 210},
                                                 {0, 1, 1, 1, 8, 10001, 0},
                                                 {0, 1, 1, 2, 8, 10002, 0},
                                                 {0, 1, 1, 3, 8, 10003, 0}}) {
    rows.push_back(r);
  }
  Input in18(rows);
  Model model18 = spline_model();
  expect_forecasts(run(in18, model18), {130.5, 130.5, 110.5, 121, 110.5, 121, 110.5, 121, 130.5,
                                        221.5, 231, 211, 221.5, 231, 211, 211, 221.5, 231});
}

TEST_F(Rate_Forecast_Test, MinimumPointsAndNoVariables) {
  Input in({{0, 1, 1, 1, 1, 9999, 100},
            {0, 1, 1, 1, 2, 10000, 200},
            {0, 1, 1, 1, 3, 10001, 300},
            {0, 1, 1, 1, 1, 10002, m},
            {0, 1, 1, 1, 2, 10003, m},
            {0, 1, 1, 1, 3, 10004, m}});
  Model model;
  // Three rates are fewer than min_points 5, yet each month must get its own rate back. The
  // forecasts 100 and 300 show that default_rate was not used.
  model.md.default_rate = 200;
  expect_forecasts(run(in, model), {100, 200, 300, 100, 200, 300});

  // No usable rate and no variables at all: what remains is default_rate, still 0.01 from the base
  // model.
  Input bare({{9999, m}, {10000, m}, {10001, m}}, {"DATE", "RATE"});
  Model none;
  none.by = none.cross = none.add = none.hier = none.spline = none.cls = {};
  // This input has only two columns, so the positions of the enum do not apply.
  none.target = 1;
  none.date = 0;
  expect_forecasts(run(bare, none), {0.01, 0.01, 0.01});
}

TEST_F(Rate_Forecast_Test, ValidationFailsWithItsCodeAndText) {
  // Each case spoils a valid model in one respect. Code 1100 goes with a bad parameter, 1000 with
  // variable lists that do not fit together or the input.
  struct Case {
    const char* name;
    void (*change)(Model&);
    int code;
    const char* text;
  } const cases[] = {
      {"min points", [](Model& md) { md.md.min_points = 0; }, 1100,
       "INVALID PARAMETER: Min Points 0 is less than or equal to 0. \n"},
      {"use year", [](Model& md) { md.md.use_year = 2; }, 1100,
       "INVALID PARAMETER: Use year 2 is not 0 or 1. \n"},
      {"outliers",
       [](Model& md) {
         // Each cut alone is below 100 percent, but together they would take 110 percent of the
         // rates.
         md.md.outlier_upper = 60;
         md.md.outlier_lower = 50;
       },
       1100, "INVALID PARAMETER: Outlier upper 60.000000 or lower bound 50.000000 is invalid. \n"},
      {"weight type", [](Model& md) { md.md.weight_type = 4; }, 1100,
       "INVALID PARAMETER: Weight type 4 is not 0, 1, 2, or 3. \n"},
      {"spline not class",
       [](Model& md) {
         md.spline = {DATE};
         // With the count left at 0 the model would present no spline variable and there would be
         // nothing to reject.
         md.num_spline = 1;
       },
       1000, "INVALID MODEL: One or more spline variables are not class variables. \n"},
      {"spline not additive",
       [](Model& md) {
         // RC is a class variable but not an additive one, so it gets past the class check that
         // DATE fails above.
         md.spline = {RC};
         md.num_spline = 1;
       },
       1000, "INVALID MODEL: One or more spline variables are not additive model variables. \n"},
      {"hier", [](Model& md) { md.hier = {DATE}; }, 1000,
       "INVALID MODEL: One or more hier variables are not model variables. \n"},
      {"class", [](Model& md) { md.cls.push_back(DATE); }, 1000,
       "INVALID MODEL: One or more CLASS variables are not model variables (variables in MODEL "
       "statement). \n"},
      {"cross", [](Model& md) { md.cross.push_back(DATE); }, 1000,
       "INVALID MODEL: One or more interactive model variables are not class variables. \n"},
      {"column", [](Model& md) { md.add.push_back(9); }, 1000,
       "INVALID MODEL: One or more variables are not columns of the input (7 columns). \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Input in = missing_rates();
    Model model;
    c.change(model);
    // Zeroed first, so that a null ds_meta_ptr after the call shows that nothing was put there.
    Belu_Rf_Ds out{};
    Stdout_Capture capture;
    EXPECT_EQ(belu_rate_forecast(&in.ds, &out, model.get()), c.code);
    // The text may come through standard output or the journal, so both are searched. The loop
    // does not clear the journal, so each case needs a text that no earlier case prints.
    const std::string text = capture.take() + journal().text();
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    EXPECT_EQ(out.ds_meta_ptr, nullptr) << "nothing allocated";
  }
  Input in = missing_rates();
  Model model;
  Belu_Rf_Ds out{};
  Stdout_Capture capture;
  EXPECT_EQ(belu_rate_forecast(nullptr, &out, model.get()), 1200);
  EXPECT_EQ(belu_rate_forecast(&in.ds, nullptr, model.get()), 1200);
  EXPECT_EQ(belu_rate_forecast(&in.ds, &out, nullptr), 1200);
  const std::string text = capture.take() + journal().text();
  EXPECT_NE(text.find("INVALID INPUT: NULL input or model pointers \n"), std::string::npos);
}

TEST_F(Rate_Forecast_Test, NoHeadWritesNothingButInitialisesTheOutput) {
  Input in = missing_rates();
  // The columns stay but there are no records. When the run succeeds, run() still checks the
  // output's column name and a record count of 0.
  in.ds.head = nullptr;
  Model model;
  EXPECT_TRUE(run(in, model).empty());
}

// One cell, min_points 1: the forecast is the mean of the rates kept. With 0 and 0 percent
// nothing is trimmed (mean 400); with 25 percent at the top the cut is rank trunc(75 * 3 / 100)
// = 2, the rate 300, so 1000 goes (mean 200); with 34 percent at the bottom the cut is rank
// trunc(3 * 34 / 100) = 1, the rate 200, so 100 goes (mean 500).
TEST_F(Rate_Forecast_Test, OutlierTrimming) {
  const struct {
    double upper, lower, expected;
  } cases[] = {{0, 0, 400}, {25, 0, 200}, {0, 34, 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.upper);
    // The rates are not in ascending order, so the ranks of the cut cannot be taken from the order
    // of the records.
    Input in({{0, 1, 1, 1, 1, 9990, 100},
              {0, 1, 1, 1, 1, 9991, 1000},
              {0, 1, 1, 1, 1, 9992, 200},
              {0, 1, 1, 1, 1, 9993, 300},
              {0, 1, 1, 1, 1, 10005, m}});
    Model model;
    model.add = model.hier = {};
    // DOW and MONTH must leave the class list along with the additive one, because a class
    // variable outside the model is rejected with code 1000.
    model.cls = {LUMP, RC, LOS};
    model.md.min_points = 1;
    model.md.outlier_upper = c.upper;
    model.md.outlier_lower = c.lower;
    // A trimmed record loses its say in the mean but still gets a forecast, as does the record
    // without a rate.
    expect_forecasts(run(in, model), std::vector<double>(5, c.expected));
  }
}

// LOS 2 has one rate, fewer than min_points 2: it is left out of the first fit, its cell is
// too thin in the all-data refit, and once LOS is loosened into a class variable the refit
// scores it from its own rate.
TEST_F(Rate_Forecast_Test, ThinSubGroupIsExcludedThenTakenBackByLoosening) {
  Input in({{0, 1, 1, 1, 1, 9990, 100},
            {0, 1, 1, 1, 1, 9991, 110},
            {0, 1, 1, 1, 1, 9992, 120},
            {0, 1, 2, 1, 1, 9993, 300},
            {0, 1, 2, 1, 1, 10005, m}});
  Model model;
  model.add = model.hier = {};
  model.cls = {LUMP, RC, LOS};
  model.md.min_points = 2;
  expect_forecasts(run(in, model), {110, 110, 110, 300, 300});
  const std::string text = journal().text();
  EXPECT_NE(text.find("Moving interactive var 2 to class var 0"), std::string::npos) << text;
}

// A single interaction variable is never loosened and nothing is dropped: the record of a cell
// without history gets default_rate.
TEST_F(Rate_Forecast_Test, UnscorableRecordGetsTheDefaultRate) {
  Input in({{0, 1, 1, 1, 1, 9990, 100}, {0, 1, 1, 1, 1, 9991, 120}, {0, 1, 2, 1, 1, 10005, m}});
  Model model;
  // LOS is in the hierarchy too, which makes the check for the absent drop text below meaningful.
  model.by = model.cross = model.cls = model.hier = {LOS};
  model.add = {};
  model.md.min_points = 1;
  model.md.default_rate = 55;
  // LOS 1 gets (100 + 120) / 2 = 110. The default of 55 differs from it, so the two sources cannot
  // be confused.
  expect_forecasts(run(in, model), {110, 110, 55});
  EXPECT_EQ(journal().text().find("Dropping Var"), std::string::npos);
}

// Without interaction variables the refit drops the year, then MONTH, then DOW, until the
// record with an unseen DOW level is scored by the mean rate.
TEST_F(Rate_Forecast_Test, DropsTheYearThenTheHierarchyInOrder) {
  Input in({{0, 1, 1, 1, 1, 9990, 100},
            {0, 1, 1, 2, 1, 9991, 130},
            {0, 1, 1, 1, 2, 9992, 110},
            {0, 1, 1, 2, 2, 9993, 140},
            {0, 1, 1, 3, 1, 10005, m}});
  Model model;
  // Without BY variables the whole input is one sub-group.
  model.by = model.cross = {};
  model.cls = {DOW, MONTH};
  // The order of this list is the order in which the variables are dropped.
  model.hier = {MONTH, DOW};
  model.md.use_year = 1;
  model.md.min_points = 1;
  const std::vector<double> got = run(in, model);
  // run() returns an empty vector on failure, so the size must be settled before got[4] is read.
  ASSERT_EQ(got.size(), 5u);
  // With all variables gone the forecast is (100 + 130 + 110 + 140) / 4 = 120.
  EXPECT_LT(std::fabs(got[4] - 120), 0.01) << got[4];
  const std::string text = journal().text();
  const size_t year = text.find("Dropping Var Year variable");
  const size_t month = text.find("Dropping Var 4 at Class_Var");
  const size_t dow = text.find("Dropping Var 3 at Class_Var");
  // These checks must come before the comparisons: npos is the largest size_t, so a missing text
  // for DOW would otherwise pass as coming last.
  ASSERT_NE(year, std::string::npos) << text;
  ASSERT_NE(month, std::string::npos);
  ASSERT_NE(dow, std::string::npos);
  EXPECT_LT(year, month);
  EXPECT_LT(month, dow);
}

}  // namespace
