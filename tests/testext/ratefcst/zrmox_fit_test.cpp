// Model fitting of the rate forecast through the host's extensions: the modeling data, the
// packed rows and model as the fit sees them (estimates and predictions against R's lm and
// step, computed when the fixture was made), selection switched by the flags, numeric-only
// scoring, sub-groups, the refusals of fit_score and the bounds of the records.
#include "testext/ratefcst/zrmox_fit.h"

#include <gtest/gtest.h>
#include <zr/zrmissing.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/base_fixture.h"

namespace {

using belu_test::Base_Test;

const double kMissing = zr_missing_value(0);
constexpr int kRowsAll = 48;

bool is_standard_missing(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits == ZR_MISSING_BITS;
}

// The fixture of the host's tests, i = 0..47:
//   x1 = (7i mod 11) / 2, x2 = 3 cos(1.3 i), x3 = (5i mod 7) - 3, x4 = 2 x1 + 1,
//   a = i mod 3, b = (i div 2) mod 4, c = i mod 2, d = (i div 3) mod 3,
//   y = 3 + 1.5 x1 + 0.15 x2 + (0, 2, -1)[a] + (0.3, 0, 0, -0.2)[b]
//       + (0, 0.8, -0.5, 0.2, 0, 0.6)[3c + d] + 1.2 sin(2.7 i + 0.3),  w = 1 + 0.25 (i mod 5).
struct Values {
  double y, w, x1, x2, x3, x4;
  int a, b, c, d;
};
Values fixture(int i) {
  const double ya[] = {0, 2, -1};
  const double yb[] = {0.3, 0, 0, -0.2};
  const double ycd[] = {0, 0.8, -0.5, 0.2, 0, 0.6};
  Values v;
  v.x1 = ((i * 7) % 11) / 2.0;
  v.x2 = std::cos(i * 1.3) * 3;
  v.x3 = ((i * 5) % 7) - 3;
  v.x4 = 2 * v.x1 + 1;
  v.a = i % 3;
  v.b = (i / 2) % 4;
  v.c = i % 2;
  v.d = (i / 3) % 3;
  v.y = 3 + 1.5 * v.x1 + 0.15 * v.x2 + ya[v.a] + yb[v.b] + ycd[v.c * 3 + v.d] +
        std::sin(i * 2.7 + 0.3) * 1.2;
  v.w = 1 + (i % 5) * 0.25;
  return v;
}

class Zrmox_Fit_Test : public Base_Test {
 protected:
  Zrmox_Fit_Test() { auto_context_ = false; }
  void SetUp() override {
    Base_Test::SetUp();
    make_context(true, "DEBUG");
  }
  void TearDown() override {
    if (data_ != nullptr) {
      EXPECT_EQ(belu_zrmox_data_destroy(data_), 0);
    }
    Base_Test::TearDown();
  }
  int fits() {
    const std::string text = journal().text();
    int count = 0;
    for (size_t at = text.find("ZRMOX FITTING MODEL"); at != std::string::npos;
         at = text.find("ZRMOX FITTING MODEL", at + 1)) {
      ++count;
    }
    return count;
  }
  belu_zrmox_data* data_ = nullptr;
};

TEST_F(Zrmox_Fit_Test, CreateRefusesNegativeCountsAndNoRowsAndSetsTheDefaults) {
  EXPECT_EQ(belu_zrmox_data_create(-1, 1, 0, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(belu_zrmox_data_create(1, 1, 0, -1, 0, 0, 0), nullptr);
  EXPECT_EQ(belu_zrmox_data_create(1, 1, 0, 0, 0, -1, 0), nullptr);
  EXPECT_EQ(belu_zrmox_data_create(0, 0, 1, 1, 1, 1, 1), nullptr);
  EXPECT_EQ(belu_zrmox_data_destroy(nullptr), 1);
  data_ = belu_zrmox_data_create(3, 2, 2, 1, 1, 2, 1);
  ASSERT_NE(data_, nullptr);
  EXPECT_EQ(data_->has_weight, 1);
  EXPECT_EQ(data_->num_groups, 0);
  EXPECT_EQ(data_->select_cross, 0);
  EXPECT_EQ(data_->select_method, nullptr);
  EXPECT_EQ(data_->select_criterion, nullptr);
  ASSERT_NE(data_->effects, nullptr);
  EXPECT_EQ(data_->alloc_cross_attrs, 2);
  EXPECT_EQ(data_->max_class_val[0], 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(data_->input_rows[i].weight, 1.0);
    EXPECT_EQ(data_->input_rows[i].group, 0);
  }
  EXPECT_EQ(data_->score_rows[1].weight, 1.0);
  ASSERT_NE(data_->score_rows[1].cross_attrs, nullptr);
  data_->score_rows[1].cross_attrs[1] = 1;  // allocated with its size
}

// Fills rows first..first+count-1 of the fixture: numeric x1, x4 (or x1, x2), classes a, b,
// interaction c, d (class-valued) and x3 (numeric).
void fill(belu_zrmox* rows, int count, int first, bool with_x4) {
  for (int k = 0; k < count; ++k) {
    const Values v = fixture(first + k);
    belu_zrmox& r = rows[k];
    r.target = v.y;
    r.weight = v.w;
    r.numeric_attrs[0] = v.x1;
    r.numeric_attrs[1] = with_x4 ? v.x4 : v.x2;
    r.class_attrs[0] = v.a;
    r.class_attrs[1] = v.b;
    r.cross_attrs[0] = v.c;
    r.cross_attrs[1] = v.d;
    r.cross_attrs[2] = v.x3;
  }
}

// No flags: every effect is fitted. Intercept, x1, x4 (aliased), a, b and the cells of c x d
// times x3, weighted. R: lm(y ~ X - 1, weights = w) on those columns, NA as 0.
TEST_F(Zrmox_Fit_Test, WithoutFlagsTheWholeModelIsFittedAndScored) {
  data_ = belu_zrmox_data_create(kRowsAll, kRowsAll, 2, 2, 0, 3, 1);
  ASSERT_NE(data_, nullptr);
  fill(data_->input_rows, kRowsAll, 0, true);
  fill(data_->score_rows, kRowsAll, 0, true);
  data_->cross_flags[0] = data_->cross_flags[1] = 0;
  data_->cross_flags[2] = 1;
  ASSERT_TRUE(guarded([&] { EXPECT_EQ(belu_zrmox_fit_score(data_, kRowsAll, 4), 0); }));
  const double expected[] = {1.8424428999,
                             1.51723438516,
                             0,
                             1.35383345418,
                             3.14891010217,
                             0,
                             0.442847907688,
                             -0.02003919983,
                             0.0198949441179,
                             0,
                             -0.393188436337,
                             -0.163285870641,
                             0.0569777396646,
                             0.193639669798,
                             -0.0853804967866,
                             -0.0788796126885,
                             1.29230351386};
  ASSERT_EQ(data_->effects->num_effects, 17);
  for (int i = 0; i < 17; ++i) {
    EXPECT_NEAR(data_->effects->betas[i], expected[i], 1e-9) << "estimate " << i;
  }
  const double fitted[] = {4.81868957078, 11.1318005974, 4.0982552778, 10.9331700736};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(data_->score_rows[i].target, fitted[i], 1e-9);
  EXPECT_EQ(data_->score_rows[4].target, fixture(4).y) << "not among the rows scored";
  EXPECT_EQ(fits(), 1);
}

// A flag switches selection on: "StepWise" is stepwise, no criterion is AIC. Over x1, x2, a, b
// and the cells of c x d (select_cross 1), R's step(direction = "both", weights = w) from the
// intercept keeps x1, x2, a and c x d and leaves b out.
TEST_F(Zrmox_Fit_Test, FlagsSelectStepwiseByAicWhateverTheCase) {
  data_ = belu_zrmox_data_create(kRowsAll, kRowsAll, 2, 2, 0, 2, 1);
  ASSERT_NE(data_, nullptr);
  for (int k = 0; k < kRowsAll; ++k) {
    const Values v = fixture(k);
    for (belu_zrmox* r : {&data_->input_rows[k], &data_->score_rows[k]}) {
      r->target = v.y;
      r->weight = v.w;
      r->numeric_attrs[0] = v.x1;
      r->numeric_attrs[1] = v.x2;
      r->class_attrs[0] = v.a;
      r->class_attrs[1] = v.b;
      r->cross_attrs[0] = v.c;
      r->cross_attrs[1] = v.d;
    }
  }
  data_->numeric_flags[0] = data_->numeric_flags[1] = 1;
  data_->class_flags[0] = data_->class_flags[1] = 1;
  data_->select_cross = 1;
  data_->select_method = "StepWise";
  ASSERT_TRUE(guarded([&] { EXPECT_EQ(belu_zrmox_fit_score(data_, kRowsAll, kRowsAll), 0); }));
  const belu_zrmox_effects& e = *data_->effects;
  ASSERT_EQ(e.num_effects, 17);  // 1 + 1 + 1 + 3 + 4 + 6 + scale
  EXPECT_NE(e.betas[1], 0.0);
  EXPECT_NE(e.betas[2], 0.0);
  EXPECT_NE(e.betas[3], 0.0);
  for (int i = 6; i < 10; ++i) EXPECT_EQ(e.betas[i], 0.0) << "b is left out";
  EXPECT_NE(e.betas[10], 0.0);
  for (int i = 0; i < kRowsAll; ++i) EXPECT_FALSE(zr_is_missing(data_->score_rows[i].target));

  // An unknown method is a failed assertion, before anything is fitted.
  data_->select_method = "sideways";
  EXPECT_FALSE(guarded([&] { belu_zrmox_fit_score(data_, kRowsAll, kRowsAll); }));
  EXPECT_NE(journal().text().find("Assertion failed"), std::string::npos);
  EXPECT_EQ(fits(), 1);
}

// Numeric attributes only: the prediction is b0 + b1 x1 + b2 x2 from the estimates (R:
// lm(y ~ x1 + x2, weights = w)); a missing attribute predicts missing.
TEST_F(Zrmox_Fit_Test, NumericOnlyModelsScoreFromTheEstimates) {
  data_ = belu_zrmox_data_create(kRowsAll, 3, 2, 0, 0, 0, 0);
  ASSERT_NE(data_, nullptr);
  for (int k = 0; k < kRowsAll; ++k) {
    const Values v = fixture(k);
    data_->input_rows[k].target = v.y;
    data_->input_rows[k].weight = v.w;
    data_->input_rows[k].numeric_attrs[0] = v.x1;
    data_->input_rows[k].numeric_attrs[1] = v.x2;
  }
  const double b[] = {3.41954671902, 1.53132983989, 0.141422204853};
  const double x[3][2] = {{1, 2}, {0.5, kMissing}, {-2, 10}};
  for (int k = 0; k < 3; ++k) {
    data_->score_rows[k].numeric_attrs[0] = x[k][0];
    data_->score_rows[k].numeric_attrs[1] = x[k][1];
  }
  ASSERT_TRUE(guarded([&] { EXPECT_EQ(belu_zrmox_fit_score(data_, kRowsAll, 3), 0); }));
  EXPECT_NEAR(data_->score_rows[0].target, b[0] + b[1] * 1 + b[2] * 2, 1e-9);
  EXPECT_TRUE(is_standard_missing(data_->score_rows[1].target));
  EXPECT_NEAR(data_->score_rows[2].target, b[0] - b[1] * 2 + b[2] * 10, 1e-9);
}

// Sub-groups: rows 0-23 form group 1, rows 24-47 group 2, handed over interleaved. Only group 2
// and group 3 (which has no estimation rows) have score rows: group 1 is never fitted, group 3
// stays missing, and group 2's predictions are R's fitted values of y ~ x1 + a on its rows.
TEST_F(Zrmox_Fit_Test, SubGroupsFitOnlyTheGroupsThatHaveScoreRows) {
  data_ = belu_zrmox_data_create(kRowsAll, 5, 1, 1, 0, 0, 0);
  ASSERT_NE(data_, nullptr);
  for (int k = 0; k < kRowsAll; ++k) {
    const int i = k % 2 == 0 ? k / 2 : 24 + k / 2;  // interleaved
    const Values v = fixture(i);
    belu_zrmox& r = data_->input_rows[k];
    r.target = v.y;
    r.weight = v.w;
    r.numeric_attrs[0] = v.x1;
    r.class_attrs[0] = v.a;
    r.group = i < 24 ? 1 : 2;
  }
  for (int k = 0; k < 5; ++k) {
    const Values v = fixture(24 + k);
    belu_zrmox& r = data_->score_rows[k];
    r.numeric_attrs[0] = v.x1;
    r.class_attrs[0] = v.a;
    r.group = 2;
  }
  data_->score_rows[3].class_attrs[0] = 7;  // a level group 2 never saw
  data_->score_rows[4].group = 3;
  data_->num_groups = 3;
  ASSERT_TRUE(guarded([&] { EXPECT_EQ(belu_zrmox_fit_score(data_, kRowsAll, 5), 0); }));
  EXPECT_EQ(fits(), 1);
  const double fitted[] = {5.57208581842, 12.4104112042, 6.69651991608};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(data_->score_rows[k].target, fitted[k], 1e-9) << k;
  EXPECT_TRUE(is_standard_missing(data_->score_rows[3].target));
  EXPECT_TRUE(is_standard_missing(data_->score_rows[4].target));
  for (int k = 1; k < kRowsAll; ++k) {
    EXPECT_LE(data_->input_rows[k - 1].group, data_->input_rows[k].group) << "rows in group order";
  }
}

TEST_F(Zrmox_Fit_Test, FitScoreRefusesRowsOutsideTheData) {
  EXPECT_EQ(belu_zrmox_fit_score(nullptr, 1, 0), 1);
  data_ = belu_zrmox_data_create(4, 2, 1, 0, 0, 0, 0);
  ASSERT_NE(data_, nullptr);
  for (int k = 0; k < 2; ++k) data_->score_rows[k].target = 42;
  EXPECT_EQ(belu_zrmox_fit_score(data_, 0, 2), 1);
  EXPECT_EQ(belu_zrmox_fit_score(data_, 5, 2), 1);
  EXPECT_EQ(belu_zrmox_fit_score(data_, 4, 3), 1);
  EXPECT_EQ(belu_zrmox_fit_score(data_, 4, -1), 1);
  for (int k = 0; k < 2; ++k) EXPECT_EQ(data_->score_rows[k].target, 42.0) << "unchanged";
  EXPECT_EQ(fits(), 0);
}

// Bounds of the records fail the fit with a message; the predictions stay missing.
TEST_F(Zrmox_Fit_Test, RecordBoundsFailTheFitWithAMessage) {
  {
    SCOPED_TRACE("31 interaction attributes");
    data_ = belu_zrmox_data_create(4, 1, 0, 0, 0, 31, 0);
    for (int k = 0; k < 4; ++k) data_->input_rows[k].target = k;
    ASSERT_TRUE(guarded([&] { EXPECT_EQ(belu_zrmox_fit_score(data_, 4, 1), 0); }));
    EXPECT_TRUE(is_standard_missing(data_->score_rows[0].target));
    EXPECT_NE(journal().text().find("31 interaction attributes exceed the limit of 30"),
              std::string::npos);
    belu_zrmox_data_destroy(data_);
  }
  {
    SCOPED_TRACE("a character attribute of 42 bytes");
    data_ = belu_zrmox_data_create(4, 1, 0, 0, 1, 0, 0);
    const std::string long_text(42, 'x');
    for (int k = 0; k < 4; ++k) {
      data_->input_rows[k].target = k;
      data_->input_rows[k].char_attrs[0] = "short";
    }
    data_->score_rows[0].char_attrs[0] = long_text.c_str();
    ASSERT_TRUE(guarded([&] { EXPECT_EQ(belu_zrmox_fit_score(data_, 4, 1), 0); }));
    EXPECT_TRUE(is_standard_missing(data_->score_rows[0].target));
    EXPECT_NE(journal().text().find("character attribute 0 of score row 0 is longer than 41"),
              std::string::npos);
    belu_zrmox_data_destroy(data_);
  }
  {
    SCOPED_TRACE("a class-valued interaction value of 1e40");
    data_ = belu_zrmox_data_create(4, 1, 0, 0, 0, 1, 0);
    for (int k = 0; k < 4; ++k) data_->input_rows[k].target = k;
    data_->input_rows[2].cross_attrs[0] = 1e40;
    ASSERT_TRUE(guarded([&] { EXPECT_EQ(belu_zrmox_fit_score(data_, 4, 1), 0); }));
    EXPECT_NE(journal().text().find("interaction attribute 0 of input row 2"), std::string::npos);
    belu_zrmox_data_destroy(data_);
  }
  {
    SCOPED_TRACE("250 levels: 252 estimates");
    data_ = belu_zrmox_data_create(250, 0, 0, 1, 0, 0, 1);
    for (int k = 0; k < 250; ++k) {
      data_->input_rows[k].target = k % 7;
      data_->input_rows[k].class_attrs[0] = k;
    }
    data_->effects->num_effects = 5;
    ASSERT_TRUE(guarded([&] { EXPECT_EQ(belu_zrmox_fit_score(data_, 250, 0), 0); }));
    EXPECT_EQ(data_->effects->num_effects, 0);
    EXPECT_NE(journal().text().find("252 estimates exceed the room for 200"), std::string::npos);
  }
  EXPECT_EQ(fits(), 1);
}

TEST_F(Zrmox_Fit_Test, AMissingTargetInTheEstimationRowsIsAFailedAssertion) {
  data_ = belu_zrmox_data_create(3, 1, 1, 0, 0, 0, 0);
  for (int k = 0; k < 3; ++k) {
    data_->input_rows[k].target = k;
    data_->input_rows[k].numeric_attrs[0] = k;
  }
  data_->input_rows[1].target = kMissing;
  EXPECT_FALSE(guarded([&] { belu_zrmox_fit_score(data_, 3, 1); }));
  EXPECT_NE(journal().text().find("!ZR_MISS( in_atreg_zrmox[i].target )"), std::string::npos);
}

}  // namespace
