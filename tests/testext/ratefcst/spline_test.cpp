// Spline transformation: ranks of the levels, each level recoded as its effect (a class-only
// least-squares fit: the effect of a level is its mean rate minus the mean of the last level,
// worked by hand), within sub-groups and over all rows, and the skips.
#include "testext/ratefcst/spline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/base_fixture.h"

namespace {

using belu_test::Base_Test;

enum { LOS, DOW, DATE, RATE, kColumns };

struct Input {
  std::vector<std::vector<double>> values;
  std::vector<Belu_Record> records;
  Belu_Rf_Ds ds{};
  explicit Input(std::vector<std::vector<double>> rows)
      : values(std::move(rows)), records(values.size()) {
    for (size_t i = 0; i < values.size(); ++i) {
      records[i] = {values[i].data(), i + 1 < values.size() ? &records[i + 1] : nullptr, 12};
    }
    ds.head = ds.current = records.data();
    ds.num_records = static_cast<int>(values.size());
  }
};

// By LOS, interaction LOS, DOW a class additive spline variable.
struct Model {
  int by[1] = {LOS}, cross[1] = {LOS}, add[1] = {DOW}, hier[1] = {DOW}, spline[1] = {DOW},
      cls[2] = {LOS, DOW}, target = RATE, date = DATE;
  Belu_Rf_Eff_Vars eff{cross, 1, add, 1};
  Belu_Rf_Model m{};
  Model() {
    m.by_vars = by;
    m.num_by_vars = 1;
    m.target_var = &target;
    m.eff_vars = &eff;
    m.hier_vars = hier;
    m.num_hier_vars = 1;
    m.spline_vars = spline;
    m.num_spline_vars = 1;
    m.date_var = &date;
    m.class_vars = cls;
    m.num_class_vars = 2;
    m.forecast_start_date = 10002;
    m.history_end_date = 10001;
    m.min_points = 2;
  }
};

class Spline_Test : public Base_Test {
 protected:
  void TearDown() override {
    if (data_ != nullptr) {
      EXPECT_EQ(belu_rf_destroydata(data_), 0);
    }
    Base_Test::TearDown();
  }
  void load(Input& in) {
    data_ = belu_rf_initdata(in.ds.num_records, &model_.m);
    ASSERT_NE(data_, nullptr);
    ASSERT_EQ(belu_rf_loadZrmoxBY(&in.ds, data_, &model_.m), in.ds.num_records);
  }
  Model model_;
  belu_rf_zrdata* data_ = nullptr;
};

TEST_F(Spline_Test, CompareOrdersIntsAscending) {
  const struct {
    int a, b, expected;
  } cases[] = {{1, 2, -1}, {2, 1, 1}, {5, 5, 0}, {-3, 3, -1}, {INT32_MIN, INT32_MAX, -1}};
  for (const auto& c : cases) EXPECT_EQ(belu_spline_compare_int(&c.a, &c.b), c.expected);
}

// Levels 3, 7, 5 get ranks 0, 2, 1; rates 101, 132 and 121 on average.
TEST_F(Spline_Test, TransformRanksTheLevelsAndRecodesThemByTheirEffects) {
  belu_zrmox_data* sd = belu_spline_data_create(6, 0, 1);
  ASSERT_NE(sd, nullptr);
  const int level[] = {3, 3, 7, 7, 5, 5};
  const double rate[] = {100, 102, 131, 133, 120, 122};
  for (int i = 0; i < 6; ++i) {
    sd->input_rows[i].class_attrs[0] = level[i];
    sd->input_rows[i].target = rate[i];
    sd->input_rows[i].weight = 1;
  }
  belu_zrmox_data* result = nullptr;
  ASSERT_TRUE(guarded([&] { result = belu_spline_transform(sd, 6, 0); }));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(sd->max_class_val[0], 3);
  const int rank[] = {0, 0, 2, 2, 1, 1};
  const double effect[] = {-31, -31, 0, 0, -11, -11};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(sd->input_rows[i].class_attrs[0], rank[i]) << i;
    EXPECT_NEAR(result->input_rows[i].numeric_attrs[0], effect[i], 1e-9) << i;
    EXPECT_EQ(result->input_rows[i].target, rate[i]);
  }
  EXPECT_EQ(belu_zrmox_data_destroy(result), 0);
  EXPECT_EQ(belu_zrmox_data_destroy(sd), 0);
}

// LOS 1: DOW 1 averages 101, DOW 2 111. LOS 2: 106 and 128. All rows: 103.5 and 119.5 (the
// effect stays under selection: AIC falls by 8 ln(846 / 334) > 2).
TEST_F(Spline_Test, BySubGroupThenOverAllRows) {
  Input in({{1, 1, 9990, 100},
            {1, 1, 9991, 102},
            {1, 2, 9992, 110},
            {1, 2, 9993, 112},
            {1, 2, 10003, 0},
            {2, 1, 9990, 104},
            {2, 1, 9991, 108},
            {2, 2, 9992, 126},
            {2, 2, 9993, 130}});
  load(in);
  belu_zrmox_data* z = data_->zrmox_data;
  ASSERT_EQ(z->num_numeric_attrs, 0);
  ASSERT_EQ(z->num_class_attrs, 1);
  int rc = -1;
  ASSERT_TRUE(guarded([&] { rc = belu_rf_spline_by_group(data_, &model_.m); }));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(z->num_numeric_attrs, 1);
  EXPECT_EQ(z->num_class_attrs, 0);
  EXPECT_EQ(data_->var_position->num_numeric, 1);
  EXPECT_EQ(data_->var_position->numeric[0], DOW);
  const double by_group[] = {-10, -10, 0, 0, 0, -22, -22, 0, 0};
  for (int i = 0; i < 9; ++i) {
    EXPECT_NEAR(z->input_rows[i].numeric_attrs[0], by_group[i], 1e-9) << i;
    EXPECT_NEAR(z->score_rows[i].numeric_attrs[0], by_group[i], 1e-9) << i;
    EXPECT_EQ(z->input_rows[i].class_attrs[0], in.values[static_cast<size_t>(i)][DOW])
        << "the working rows keep their levels";
  }
  // Moved back as the forecast does before its all-data pass.
  z->num_numeric_attrs -= 1;
  z->num_class_attrs += 1;
  data_->var_position->num_numeric -= 1;
  data_->var_position->num_class += 1;
  z->num_groups = 0;
  ASSERT_TRUE(guarded([&] { rc = belu_rf_spline_all(data_, &model_.m); }));
  EXPECT_EQ(rc, 0);
  const double all[] = {-16, -16, 0, 0, 0, -16, -16, 0, 0};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(z->input_rows[i].numeric_attrs[0], all[i], 1e-9) << i;
}

TEST_F(Spline_Test, SkipsWithoutEnoughRatesOrWhenALevelHasNoEstimate) {
  {
    // The second sub-group has rates of 0 only.
    Input in({{1, 1, 9990, 100}, {1, 2, 9991, 110}, {2, 1, 9990, 0}, {2, 2, 9991, 0}});
    load(in);
    int rc = -1;
    ASSERT_TRUE(guarded([&] { rc = belu_rf_spline_by_group(data_, &model_.m); }));
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(data_->zrmox_data->num_numeric_attrs, 0);
    EXPECT_EQ(data_->zrmox_data->num_class_attrs, 1);
    EXPECT_EQ(belu_rf_destroydata(data_), 0);
    data_ = nullptr;
  }
  {
    // Over all rows the DOW effect lowers AIC by 8 ln(22992 / 22542) < 2: selection removes it
    // and its levels have no estimates.
    Input in({{1, 1, 9990, 100},
              {1, 1, 9991, 102},
              {1, 2, 9992, 110},
              {1, 2, 9993, 112},
              {2, 1, 9990, 200},
              {2, 1, 9991, 204},
              {2, 2, 9992, 220},
              {2, 2, 9993, 224}});
    load(in);
    int rc = -1;
    data_->zrmox_data->num_groups = 0;
    ASSERT_TRUE(guarded([&] { rc = belu_rf_spline_all(data_, &model_.m); }));
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(data_->zrmox_data->num_class_attrs, 1);
    EXPECT_EQ(belu_rf_destroydata(data_), 0);
    data_ = nullptr;
  }
  // DOW 3 stands only in a forecast record: three levels, estimates for two.
  Input in({{1, 1, 9990, 100}, {1, 1, 9991, 102}, {1, 2, 9992, 110}, {1, 3, 10005, 0}});
  load(in);
  int rc = -1;
  ASSERT_TRUE(guarded([&] { rc = belu_rf_spline_all(data_, &model_.m); }));
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(data_->zrmox_data->num_class_attrs, 1);
}

}  // namespace
