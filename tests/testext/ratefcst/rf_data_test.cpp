// The rate forecast's working data: the attribute layout, the loading of a BY group (weights,
// year cap, sub-groups), exact interaction cells, loosening and dropping, the output records
// and the rank selection. Expected values are worked by hand from the rules (dates: days since
// 1960-01-01, day 9862 is 1987-01-01).
#include "testext/ratefcst/rf_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/memory.h"
#include "support/base_fixture.h"
#include "testext/ratefcst/rf_test_support.h"

namespace {

using belu_test::Base_Test;

const double kM = belu_rf_missing();

// Columns of the records: LUMP, RC, LOS, DOW, MONTH, DATE, RATE, X (numeric).
enum { LUMP, RC, LOS, DOW, MONTH, DATE, RATE, X };

// Records kept by the test; the data set points into them.
struct Table : belu_test::Rf_Input {
  explicit Table(std::vector<std::vector<double>> rows, std::vector<int> groups = {})
      : Rf_Input(std::move(rows), {"LUMP", "RC", "LOS", "DOW", "MONTH", "DATE", "RATE", "X"},
                 groups) {}
};

// A model over those columns; the lists live in the struct.
struct Model : belu_test::Rf_Model_Lists {
  Model() {
    by = cross = {LUMP, RC, LOS};
    add = {DOW, MONTH};
    hier = {MONTH, DOW, LOS};
    cls = {LUMP, RC, LOS, DOW, MONTH};
    target = RATE;
    date = DATE;
  }

  Belu_Rf_Model* get() {
    describe();
    if (md.forecast_start_date == 0) md.forecast_start_date = 10002;
    if (md.history_end_date == 0) md.history_end_date = 10001;
    if (md.min_points == 0) md.min_points = 5;
    return &md;
  }
};

std::vector<double> rec(double lump, double rc, double los, double dow, double month, double date,
                        double rate, double x = 0) {
  return {lump, rc, los, dow, month, date, rate, x};
}

class Rf_Data_Test : public Base_Test {
 protected:
  void TearDown() override {
    if (data_ != nullptr) {
      EXPECT_EQ(belu_rf_destroydata(data_), 0);
    }
    Base_Test::TearDown();
  }
  std::vector<int> class_positions() const {
    const belu_rf_var_position* p = data_->var_position;
    return std::vector<int>(p->class_, p->class_ + p->num_class);
  }
  std::vector<int> numeric_positions() const {
    const belu_rf_var_position* p = data_->var_position;
    return std::vector<int>(p->numeric, p->numeric + p->num_numeric);
  }
  belu_rf_zrdata* data_ = nullptr;
};

TEST_F(Rf_Data_Test, InitdataLaysOutYearClassSplineAndNumericAttributes) {
  Model model;
  model.add = {DOW, X, MONTH};  // DOW class and spline, X numeric, MONTH class
  model.spline = {DOW};
  model.md.use_year = 1;
  data_ = belu_rf_initdata(4, model.get());
  ASSERT_NE(data_, nullptr);
  const belu_zrmox_data* z = data_->zrmox_data;
  // Numeric: X plus room for DOW's transformed value; class: year, 3 interactions, 2 classes.
  EXPECT_EQ(z->alloc_numeric_attrs, 2);
  EXPECT_EQ(z->alloc_class_attrs, 1 + 3 + 2);
  EXPECT_EQ(z->alloc_cross_attrs, 3);
  EXPECT_EQ(z->input_size, 4);
  EXPECT_EQ(z->score_size, 4);
  EXPECT_EQ(class_positions(), (std::vector<int>{-1, MONTH, DOW}));
  EXPECT_EQ(numeric_positions(), (std::vector<int>{X}));
  EXPECT_EQ(data_->var_position->target, RATE);
  EXPECT_EQ(std::vector<int>(data_->var_position->cross, data_->var_position->cross + 3),
            (std::vector<int>{LUMP, RC, LOS}));
  EXPECT_EQ((std::vector<int>(data_->is_numeric, data_->is_numeric + 3)),
            (std::vector<int>{0, 1, 0}));
  EXPECT_EQ((std::vector<int>(data_->is_spline, data_->is_spline + 3)),
            (std::vector<int>{1, 0, 0}));
  EXPECT_EQ(z->has_weight, 1);
  EXPECT_STREQ(z->select_method, "stepwise");
  EXPECT_EQ(z->select_criterion, nullptr);
  EXPECT_EQ(z->numeric_flags[0], 1);
  EXPECT_EQ(z->class_flags[5], 1);
  EXPECT_EQ(z->cross_flags[2], 0);
  EXPECT_EQ(z->has_effects, 0);

  EXPECT_EQ(belu_rf_initdata(0, model.get()), nullptr);
  EXPECT_EQ(belu_rf_initdata(1, nullptr), nullptr);
  EXPECT_EQ(belu_rf_destroydata(nullptr), 1);
}

// One class additive variable and the year: two class attributes, the year first.
TEST_F(Rf_Data_Test, YearComesFirstAmongTheClassAttributes) {
  Model model;
  model.add = {DOW};
  model.cross = {};
  model.md.use_year = 1;
  data_ = belu_rf_initdata(1, model.get());
  ASSERT_NE(data_, nullptr);
  EXPECT_EQ(data_->zrmox_data->num_class_attrs, 2);
  EXPECT_EQ(class_positions(), (std::vector<int>{-1, DOW}));
}

TEST_F(Rf_Data_Test, LoadSetsWeightsYearsAndSubGroupsAndStopsAtTheByGroup) {
  Model model;
  model.add = {DOW, X};
  model.md.use_year = 1;
  model.md.weight_type = 2;
  model.md.forecast_start_date = 10002;
  model.md.history_end_date = 9880;              // the year of day 9850: 1986
  Table t({rec(0, 1, 2, 3, 8, 9999, 100, 1.5),   // 3 days before: 1/9; 1987 capped to 1986
           rec(0, 1, 2, 4, 8, 9000, kM, 2.5),    // no rate: no history; 1984
           rec(0, 2, 2, 5, 8, 10002, 300, 3.5),  // on the start day: forecast; new sub-group
           rec(0, 2, 2, 5, 8, 10001, 400, 4.5),  // 1 day before: 1
           rec(0, 1, 2, 5, 8, 9990, 500, 5.5),   // back to the first values: sub-group 2
           rec(7, 7, 7, 7, 7, 9000, 700)},       // the next BY group
          {12, 12, 12, 12, 12, 13});
  data_ = belu_rf_initdata(t.ds.num_records, model.get());
  ASSERT_NE(data_, nullptr);
  ASSERT_EQ(belu_rf_loadZrmoxBY(&t.ds, data_, model.get()), 5);
  EXPECT_EQ(t.ds.current, &t.records[5]);
  const belu_zrmox_data* z = data_->zrmox_data;
  EXPECT_EQ(z->input_size, 5);
  EXPECT_EQ(z->score_size, 5);
  EXPECT_EQ(z->num_groups, 2);
  EXPECT_EQ(z->num_class_attrs, 2);
  EXPECT_EQ(z->num_numeric_attrs, 1);
  struct Expected {
    double target, weight;
    int year, dow, group;
    double x;
  } const expected[] = {{100, 1.0 / 9, 1986, 3, 0, 1.5},
                        {-1, 0, 1984, 4, 0, 2.5},
                        {-1, 0, 1986, 5, 1, 3.5},
                        {400, 1, 1986, 5, 1, 4.5},
                        {500, 1.0 / 144, 1986, 5, 2, 5.5}};
  for (int i = 0; i < 5; ++i) {
    for (const belu_zrmox* r : {&z->input_rows[i], &z->score_rows[i]}) {
      SCOPED_TRACE(i);
      EXPECT_EQ(r->target, expected[i].target);
      EXPECT_DOUBLE_EQ(r->weight, expected[i].weight);
      EXPECT_EQ(r->class_attrs[0], expected[i].year);
      EXPECT_EQ(r->class_attrs[1], expected[i].dow);
      EXPECT_EQ(r->group, expected[i].group);
      EXPECT_EQ(r->numeric_attrs[0], expected[i].x);
      EXPECT_EQ(r->cross_attrs[1], t.values[static_cast<size_t>(i)][RC]);
    }
  }
  // The next BY group starts a fresh count.
  ASSERT_EQ(belu_rf_loadZrmoxBY(&t.ds, data_, model.get()), 1);
  EXPECT_EQ(t.ds.current, nullptr);
  EXPECT_EQ(z->input_rows[0].target, 700);
  EXPECT_EQ(z->input_rows[0].class_attrs[0], 1984);
  EXPECT_EQ(z->num_groups, 0);
  EXPECT_EQ(belu_rf_loadZrmoxBY(&t.ds, data_, model.get()), 0);
}

// Weight 1/|d|^k for each type, d days before the start.
TEST_F(Rf_Data_Test, WeightTypesWeighByDistance) {
  const struct {
    short type;
    double w3, w2, w1;
  } cases[] = {{0, 1, 1, 1}, {1, 1.0 / 3, 0.5, 1}, {2, 1.0 / 9, 0.25, 1}, {3, 1.0 / 27, 0.125, 1}};
  for (const auto& c : cases) {
    Model model;
    model.md.weight_type = c.type;
    Table t({rec(0, 1, 2, 1, 8, 9999, 1000), rec(0, 1, 2, 1, 8, 10000, 2000),
             rec(0, 1, 2, 1, 8, 10001, 3000)});
    belu_rf_zrdata* d = belu_rf_initdata(3, model.get());
    ASSERT_EQ(belu_rf_loadZrmoxBY(&t.ds, d, model.get()), 3);
    EXPECT_DOUBLE_EQ(d->zrmox_data->input_rows[0].weight, c.w3) << c.type;
    EXPECT_DOUBLE_EQ(d->zrmox_data->input_rows[1].weight, c.w2) << c.type;
    EXPECT_DOUBLE_EQ(d->zrmox_data->input_rows[2].weight, c.w1) << c.type;
    EXPECT_EQ(belu_rf_destroydata(d), 0);
  }
}

// A BY group longer than the input's record count stops with an error instead of writing on.
TEST_F(Rf_Data_Test, LoadNeverWritesPastTheWorkingData) {
  Model model;
  Table t({rec(0, 1, 2, 1, 8, 9999, 1), rec(0, 1, 2, 1, 8, 9999, 2), rec(0, 1, 2, 1, 8, 9999, 3)});
  data_ = belu_rf_initdata(2, model.get());
  EXPECT_FALSE(guarded([&] { belu_rf_loadZrmoxBY(&t.ds, data_, model.get()); }));
}

TEST_F(Rf_Data_Test, InteractionCellsAreCountedByTheExactTuple) {
  Model model;
  model.cross = {LUMP, RC};
  // With two attributes a shift by 16 bits would make (0, 65536) and (1, 0) one cell, and
  // (-1, 0) would fall below (0, 0).
  Table t({rec(0, 65536, 1, 1, 1, 9999, 1), rec(1, 0, 1, 1, 1, 9999, 1),
           rec(0, 65536, 2, 1, 1, 9999, 1), rec(-1, 0, 1, 1, 1, 9999, 1),
           rec(1.9, 0.2, 1, 1, 1, 9999, 1)});
  data_ = belu_rf_initdata(5, model.get());
  ASSERT_EQ(belu_rf_loadZrmoxBY(&t.ds, data_, model.get()), 5);
  belu_rf_cross_keys(data_);
  const int* k = data_->cross_keys;
  EXPECT_EQ(k[0], k[2]);
  EXPECT_EQ(k[1], k[4]);  // truncated to (1, 0)
  EXPECT_NE(k[0], k[1]);
  EXPECT_NE(k[3], k[1]);
  EXPECT_NE(k[3], k[0]);

  // One attribute: its value alone decides.
  Model one;
  one.cross = {LOS};
  Table u({rec(0, 1, 3, 1, 1, 9999, 1), rec(5, 6, 3, 1, 1, 9999, 1), rec(0, 1, 4, 1, 1, 9999, 1)});
  belu_rf_zrdata* d = belu_rf_initdata(3, one.get());
  ASSERT_EQ(belu_rf_loadZrmoxBY(&u.ds, d, one.get()), 3);
  belu_rf_cross_keys(d);
  EXPECT_EQ(d->cross_keys[0], d->cross_keys[1]);
  EXPECT_NE(d->cross_keys[0], d->cross_keys[2]);
  EXPECT_EQ(belu_rf_destroydata(d), 0);
}

TEST_F(Rf_Data_Test, LooseningThreeLeavesTwoTwoLeavesNoneOneNothing) {
  Model model;                     // interactions LUMP, RC, LOS; class additive DOW, MONTH
  model.add = {DOW, MONTH, LUMP};  // LUMP already a class attribute
  Table t({rec(4, 5, 6, 1, 2, 9999, 1), rec(7, 8, 9.7, 1, 2, 10005, 1)});
  data_ = belu_rf_initdata(2, model.get());
  ASSERT_EQ(belu_rf_loadZrmoxBY(&t.ds, data_, model.get()), 2);
  ASSERT_EQ(class_positions(), (std::vector<int>{DOW, MONTH, LUMP}));
  EXPECT_EQ(belu_rf_relax_interactive_vars(data_), 1);  // LOS moves to class attribute 3
  EXPECT_EQ(data_->var_position->num_cross, 2);
  EXPECT_EQ(data_->zrmox_data->num_cross_attrs, 2);
  EXPECT_EQ(class_positions(), (std::vector<int>{DOW, MONTH, LUMP, LOS}));
  EXPECT_EQ(data_->zrmox_data->num_class_attrs, 4);
  EXPECT_EQ(data_->zrmox_data->input_rows[1].class_attrs[3], 9);
  EXPECT_EQ(data_->zrmox_data->score_rows[0].class_attrs[3], 6);
  EXPECT_EQ(belu_rf_relax_interactive_vars(data_), 1);  // RC moves, LUMP is there already
  EXPECT_EQ(data_->var_position->num_cross, 0);
  EXPECT_EQ(class_positions(), (std::vector<int>{DOW, MONTH, LUMP, LOS, RC}));
  EXPECT_EQ(data_->zrmox_data->input_rows[1].class_attrs[4], 8);
  EXPECT_EQ(belu_rf_relax_interactive_vars(data_), 0);

  Model single;
  single.cross = {LOS};
  belu_rf_zrdata* d = belu_rf_initdata(1, single.get());
  EXPECT_EQ(belu_rf_relax_interactive_vars(d), 0);
  EXPECT_EQ(d->var_position->num_cross, 1);
  EXPECT_EQ(belu_rf_destroydata(d), 0);
}

TEST_F(Rf_Data_Test, DropsTheYearThenHierarchyVariablesInOrder) {
  Model model;
  model.add = {DOW, X, MONTH};
  model.hier = {MONTH, X, LUMP, DOW};  // LUMP is no attribute: passed over
  model.md.use_year = 1;
  Table t({rec(0, 1, 2, 3, 8, 9999, 100, 1.5)});
  data_ = belu_rf_initdata(1, model.get());
  ASSERT_EQ(belu_rf_loadZrmoxBY(&t.ds, data_, model.get()), 1);
  const belu_zrmox& row = data_->zrmox_data->score_rows[0];
  ASSERT_EQ(class_positions(), (std::vector<int>{-1, DOW, MONTH}));
  EXPECT_EQ(belu_rf_drop_variable(data_, model.get()), 1);  // the year: MONTH takes slot 0
  EXPECT_EQ(class_positions(), (std::vector<int>{MONTH, DOW}));
  EXPECT_EQ(row.class_attrs[0], 8);
  EXPECT_EQ(data_->zrmox_data->input_rows[0].class_attrs[0], 8);
  EXPECT_EQ(belu_rf_drop_variable(data_, model.get()), 1);  // MONTH: DOW takes slot 0
  EXPECT_EQ(class_positions(), (std::vector<int>{DOW}));
  EXPECT_EQ(row.class_attrs[0], 3);
  EXPECT_EQ(data_->hier_vars[0], -1);
  EXPECT_EQ(belu_rf_drop_variable(data_, model.get()), 2);  // X
  EXPECT_EQ(data_->zrmox_data->num_numeric_attrs, 0);
  EXPECT_EQ(belu_rf_drop_variable(data_, model.get()), 1);  // DOW
  EXPECT_EQ(data_->zrmox_data->num_class_attrs, 0);
  EXPECT_EQ(belu_rf_drop_variable(data_, model.get()), 0);
  EXPECT_EQ((std::vector<int>(data_->hier_vars, data_->hier_vars + 4)),
            (std::vector<int>{-1, -1, LUMP, -1}));
}

TEST_F(Rf_Data_Test, OutputIsNamedAfterTheTargetAndAppendsInOrder) {
  Model model;
  Table t({rec(0, 1, 2, 3, 8, 9999, 100)});
  t.lens[RATE] = 3;  // only the first three characters count
  Belu_Rf_Ds out;
  std::memset(&out, 0x5A, sizeof out);  // as the caller leaves it: uninitialised
  belu_rf_initoutput(&t.ds, &out, model.get());
  EXPECT_EQ(out.head, nullptr);
  EXPECT_EQ(out.num_records, 0);
  ASSERT_NE(out.ds_meta_ptr, nullptr);
  EXPECT_EQ(out.ds_meta_ptr->num_columns, 1);
  EXPECT_STREQ(out.ds_meta_ptr->names[0], "RAT_fcst");
  EXPECT_EQ(out.ds_meta_ptr->names_lens[0], 8);
  EXPECT_EQ(out.ds_meta_ptr->types[0], 1);
  EXPECT_EQ(out.ds_meta_ptr->lengths[0], 8);
  const double first[] = {1.5, 2.5};
  const double second[] = {3.5};
  belu_rf_output(first, 0, &out);
  EXPECT_EQ(out.head, nullptr);
  belu_rf_output(first, 2, &out);
  belu_rf_output(second, 1, &out);
  belu_rf_printdata(&t.ds, &out);
  ASSERT_EQ(out.num_records, 3);
  std::vector<double> seen;
  for (Belu_Record* r = out.head; r != nullptr; r = r->next) seen.push_back(r->values[0]);
  EXPECT_EQ(seen, (std::vector<double>{1.5, 2.5, 3.5}));
  EXPECT_EQ(out.current->values[0], 3.5);
  EXPECT_EQ(belu_rf_destroyoutput(&out), 0);
  EXPECT_EQ(belu_rf_destroyoutput(nullptr), 1);
}

// The calls of the forecast's own test, each on the array as the previous call left it.
TEST_F(Rf_Data_Test, QuickselectTable) {
  double a[] = {3, 12, 5, 2, 12, 9, 100, 6, 10, 100};
  double b[] = {80, 80, 80, 80, 80};
  double c[] = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  const struct {
    double* values;
    int n, k;
    double expected;
  } calls[] = {{a, 10, 0, 2}, {a, 10, 2, 5}, {a, 10, 9, 100}, {a, 10, 10, -1},
               {b, 5, 3, 80}, {b, 5, 0, 80}, {b, 5, 4, 80},   {c, 10, 3, 4},
               {c, 10, 0, 1}, {c, 10, 4, 5}, {c, 0, 0, -1}};
  for (const auto& call : calls) {
    EXPECT_NEAR(belu_rf_quickselect(call.values, call.n, call.k), call.expected, 0.01)
        << "n " << call.n << " k " << call.k;
  }
  EXPECT_EQ(belu_rf_quickselect(nullptr, 3, 0), -1.0);
  EXPECT_EQ(belu_rf_quickselect(a, 10, -1), -1.0);
}

TEST_F(Rf_Data_Test, QuickselectAgreesWithASortAndStopsOnNan) {
  std::mt19937 gen(7);
  for (int trial = 0; trial < 300; ++trial) {
    const int n = 1 + static_cast<int>(gen() % 40);
    std::vector<double> v(static_cast<size_t>(n));
    for (double& x : v) x = static_cast<double>(gen() % 8);  // many ties
    std::vector<double> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    const int k = static_cast<int>(gen() % static_cast<unsigned>(n));
    ASSERT_EQ(belu_rf_quickselect(v.data(), n, k), sorted[static_cast<size_t>(k)]);
    std::sort(v.begin(), v.end());
    ASSERT_EQ(v, sorted) << "the values are only reordered";
  }
  double with_nan[] = {1, std::numeric_limits<double>::quiet_NaN(), 3};
  EXPECT_EQ(belu_rf_quickselect(with_nan, 3, 0), -1.0);
}

}  // namespace
