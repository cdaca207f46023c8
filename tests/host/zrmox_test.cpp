// The model-fitting extension on its own: estimates of numeric, class and crossed effects with
// and without weights on a rank-deficient design, the selection paths of every method under
// every criterion, scoring of unseen levels and missing values, rows left out of the fit, an
// exact fit, and what a call refuses. Expected numbers come from R 4 (lm with the same design
// columns; step) and from python3-statsmodels (WLS sums of squares, scipy's F distribution)
// for AICC and significance, computed when the fixture was made.
#include <gtest/gtest.h>
#include <zr/host.h>
#include <zr/zrmissing.h>
#include <zr/zrmox.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The fixture rows: i = 0..47, with
//   x1 = (7i mod 11) / 2, x2 = 3 cos(1.3 i), x3 = (5i mod 7) - 3, x4 = 2 x1 + 1,
//   a = i mod 3, b = (i div 2) mod 4, c = i mod 2, d = (i div 3) mod 3 (texts "%04d"),
//   y = 3 + 1.5 x1 + 0.15 x2 + (0, 2, -1)[a] + (0.3, 0, 0, -0.2)[b]
//       + (0, 0.8, -0.5, 0.2, 0, 0.6)[3c + d] + 1.2 sin(2.7 i + 0.3),
//   w = 1 + 0.25 (i mod 5).
constexpr int kRows = 48;
constexpr int kTextLength = 41;
enum Offset : int64_t {
  kY = 0,
  kW = 8,
  kX1 = 16,
  kX2 = 24,
  kX3 = 32,
  kX4 = 40,
  kA = 48,
  kB = kA + kTextLength,
  kC = kB + kTextLength,
  kD = kC + kTextLength,
  kRowSize = 216  // 212 rounded up to 8
};

struct Row {
  double y, w, x1, x2, x3, x4;
  std::string a, b, c, d;
};

std::string code(int v) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d", v);
  return text;
}

std::vector<Row> fixture_rows() {
  std::vector<Row> rows;
  const double ya[] = {0, 2, -1};
  const double yb[] = {0.3, 0, 0, -0.2};
  const double ycd[] = {0, 0.8, -0.5, 0.2, 0, 0.6};
  for (int i = 0; i < kRows; ++i) {
    Row r;
    r.x1 = ((i * 7) % 11) / 2.0;
    r.x2 = std::cos(i * 1.3) * 3;
    r.x3 = ((i * 5) % 7) - 3;
    r.x4 = 2 * r.x1 + 1;
    const int a = i % 3, b = (i / 2) % 4, c = i % 2, d = (i / 3) % 3;
    r.y = 3 + 1.5 * r.x1 + 0.15 * r.x2 + ya[a] + yb[b] + ycd[c * 3 + d] +
          std::sin(i * 2.7 + 0.3) * 1.2;
    r.w = 1 + (i % 5) * 0.25;
    r.a = code(a);
    r.b = code(b);
    r.c = code(c);
    r.d = code(d);
    rows.push_back(r);
  }
  return rows;
}

void put_text(unsigned char* row, int64_t offset, const std::string& text) {
  std::memset(row + offset, ' ', kTextLength);
  std::memcpy(row + offset, text.data(), std::min<size_t>(text.size(), kTextLength));
}

std::vector<unsigned char> pack(const std::vector<Row>& rows) {
  std::vector<unsigned char> buffer(rows.size() * kRowSize, 0);
  for (size_t i = 0; i < rows.size(); ++i) {
    unsigned char* p = buffer.data() + i * kRowSize;
    const Row& r = rows[i];
    const double numbers[] = {r.y, r.w, r.x1, r.x2, r.x3, r.x4};
    std::memcpy(p, numbers, sizeof numbers);
    put_text(p, kA, r.a);
    put_text(p, kB, r.b);
    put_text(p, kC, r.c);
    put_text(p, kD, r.d);
  }
  return buffer;
}

const double kMissing = zr_missing_value(0);

class zrmoxObject : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = zr::host::handle();
    ext_ = h_->zrLoadExtension(h_, u"zrmox", 5, 0);
    ASSERT_NE(ext_, nullptr);
    api_ = static_cast<const ZRMOXInterface*>(h_->zrExtensionInterface(ext_));
    ASSERT_NE(api_, nullptr);
    ZRMOXCreateRecord create{};
    create.version = 77;
    create.name_width = 32;
    create.options = 1;
    create.title = "TEST";
    create.mode = 2;
    object_ = api_->zrmoxCreate(ext_, &create, 0);
    ASSERT_NE(object_, nullptr);
  }
  void TearDown() override {
    if (object_ != nullptr) {
      EXPECT_EQ(zrmoxDestroy(&object_), ZR_OK);
    }
    EXPECT_EQ(object_, nullptr);
    h_->zrExtensionRelease(ext_);
  }

  ZRMOXVariable* variable(const char* name, int32_t role, int64_t offset) {
    ZRMOXVariableRecord v{};
    v.role = role;
    v.sequence = ++sequence_;
    const bool text = role == ZRMOX_ROLE_CLASS;
    v.type = text ? ZRMOX_TYPE_CHARACTER : ZRMOX_TYPE_NUMERIC;
    v.width = text ? kTextLength : 0;
    v.length = text ? kTextLength : 8;
    v.name_length = static_cast<int32_t>(std::strlen(name));
    v.offset = offset;
    v.name = name;
    return zrmoxAddVariable(object_, &v);
  }

  // Declares every fixture variable (weight optional) and the model.
  void declare(bool weighted) {
    ASSERT_NE(variable("target", ZRMOX_ROLE_TARGET, kY), nullptr);
    if (weighted) {
      ASSERT_NE(variable("weight", ZRMOX_ROLE_WEIGHT, kW), nullptr);
    }
    const std::pair<const char*, int64_t> numeric[] = {
        {"x1", kX1}, {"x2", kX2}, {"x3", kX3}, {"x4", kX4}};
    for (auto [name, offset] : numeric) {
      ASSERT_NE(variable(name, ZRMOX_ROLE_NUMERIC, offset), nullptr);
    }
    const std::pair<const char*, int64_t> classes[] = {{"a", kA}, {"b", kB}, {"c", kC}, {"d", kD}};
    for (auto [name, offset] : classes) {
      ASSERT_NE(variable(name, ZRMOX_ROLE_CLASS, offset), nullptr);
    }
    ZRMOXModelRecord m{};
    m.name = m.label = "TEST_MODEL";
    m.kind = m.link = 11;
    model_ = zrmoxCreateModel(object_, &m);
    ASSERT_NE(model_, nullptr);
  }

  // An effect over the named variables (class ones counted from the names a to d).
  ZRStatus effect(const char* name, std::vector<const char*> vars, uint8_t flag) {
    ZRMOXEffectRecord e{};
    e.name = name;
    e.name_length = static_cast<int32_t>(std::strlen(name));
    e.variable_count = static_cast<int32_t>(vars.size());
    for (size_t i = 0; i < vars.size(); ++i) {
      e.variables[i] =
          zrmoxFindVariable(object_, vars[i], static_cast<int32_t>(std::strlen(vars[i])));
      if (std::strlen(vars[i]) == 1) ++e.class_count;
    }
    e.flag = flag;
    return zrmoxAddEffect(object_, model_, &e);
  }

  std::vector<double> estimates() {
    int32_t count = 0;
    EXPECT_EQ(zrmoxQuery(object_, ZRMOX_QUERY_ESTIMATE_COUNT, &count, 0), ZR_OK);
    const double* values = nullptr;
    EXPECT_EQ(zrmoxQuery(object_, ZRMOX_QUERY_ESTIMATES, &values, 0), ZR_OK);
    if (values == nullptr) return {};
    return std::vector<double>(values, values + count);
  }

  uint8_t can_score() {
    uint8_t can = 9;
    EXPECT_EQ(zrmoxQuery(object_, ZRMOX_QUERY_CAN_SCORE, &can, 0), ZR_OK);
    return can;
  }

  ZRHandle* h_ = nullptr;
  ZRExtension* ext_ = nullptr;
  const ZRMOXInterface* api_ = nullptr;
  ZRMOXObject* object_ = nullptr;
  ZRMOXModel* model_ = nullptr;
  int32_t sequence_ = 0;
};

void expect_near_all(const std::vector<double>& actual, const std::vector<double>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(actual[i], expected[i], 1e-9 * std::max(1.0, std::fabs(expected[i])))
        << "estimate " << i;
  }
}

// Intercept, x1, x4 = 2 x1 + 1 (aliased), class a (3 levels), class b (4), the cells of c x d
// (6) and the cells of c x d times x3 (6): 22 columns, rank 18, then the root mean squared error.
// R: lm(y ~ X - 1, weights) with X those columns in that order; NA coefficients are 0.
TEST_F(zrmoxObject, EstimatesOfARankDeficientDesignMatchR) {
  struct Case {
    bool weighted;
    std::vector<double> expected;
    double fitted[3];
  };
  const Case cases[] = {
      {false,
       {2.55496122027,
        1.5045612533,
        0,
        1.27065753689,
        3.03573379038,
        0,
        0.529284060976,
        0.333209301457,
        0.417298300507,
        0,
        -1.23657426235,
        0.121434720652,
        -1.42331019267,
        -0.802462838795,
        -1.09553064534,
        0,
        -0.40717319338,
        -0.331005696808,
        -0.0413302487862,
        0.0856105905476,
        -0.0442094069567,
        -0.10172884368,
        0.957537491146},
       {4.33984813592, 10.7547018005, 3.90843813933}},
      {true,
       {2.72376743672,
        1.48536717108,
        0,
        1.33419437098,
        2.98938125145,
        0,
        0.47449536328,
        0.228845763707,
        0.297267903613,
        0,
        -1.27600804389,
        -0.00617112086888,
        -1.46868962734,
        -0.852940278215,
        -1.29079061365,
        0,
        -0.415661997813,
        -0.322419938963,
        -0.0730674617931,
        0.171507008063,
        -0.112447465759,
        -0.0710512375447,
        1.12712343128},
       {4.50343512053, 10.8765028881, 3.90465591315}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.weighted ? "weighted" : "unweighted");
    TearDown();
    SetUp();
    sequence_ = 0;
    declare(c.weighted);
    ASSERT_EQ(effect("Intercept", {}, 0), ZR_OK);
    ASSERT_EQ(effect("x1", {"x1"}, 1), ZR_OK);
    ASSERT_EQ(effect("x4", {"x4"}, 1), ZR_OK);
    ASSERT_EQ(effect("a", {"a"}, 1), ZR_OK);
    ASSERT_EQ(effect("b", {"b"}, 1), ZR_OK);
    ASSERT_EQ(effect("cd", {"c", "d"}, 1), ZR_OK);
    ASSERT_EQ(effect("cdx3", {"c", "d", "x3"}, 1), ZR_OK);
    const auto rows = fixture_rows();
    const auto buffer = pack(rows);
    ASSERT_EQ(zrmoxSetData(object_, buffer.data(), kRows, kRowSize, 0), ZR_OK);
    ASSERT_EQ(zrmoxFit(object_, nullptr, 0), ZR_OK);
    EXPECT_EQ(can_score(), 1);
    expect_near_all(estimates(), c.expected);
    const double* scores = zrmoxScore(object_, buffer.data(), 3, kRowSize);
    ASSERT_NE(scores, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(scores[i], c.fitted[i], 1e-9);
  }
}

// The selected effects of every method under every criterion, with and without weights, over
// Intercept (always in), x1, x2, a, b and the cells of c x d. AIC and SBC: R's step (forward
// and backward from the empty and the full model, "both" from the empty one); AICC and
// significance (F tests at 0.05): statsmodels WLS sums of squares, scipy's F distribution.
TEST_F(zrmoxObject, SelectionPathsMatchAnIndependentComputation) {
  struct Case {
    bool weighted;
    int32_t method;
    int32_t criterion;
    std::set<std::string> selected;
  };
  const std::set<std::string> with_cd = {"x1", "x2", "a", "cd"};
  const std::set<std::string> without_cd = {"x1", "x2", "a"};
  std::vector<Case> cases;
  for (bool weighted : {false, true}) {
    for (int32_t method : {ZRMOX_METHOD_FORWARD, ZRMOX_METHOD_BACKWARD, ZRMOX_METHOD_STEPWISE}) {
      cases.push_back({weighted, method, ZRMOX_CRITERION_AIC, with_cd});
      cases.push_back({weighted, method, ZRMOX_CRITERION_SBC, without_cd});
      cases.push_back({weighted, method, ZRMOX_CRITERION_AICC, without_cd});
    }
  }
  cases.push_back({false, ZRMOX_METHOD_FORWARD, ZRMOX_CRITERION_NONE, without_cd});
  cases.push_back({false, ZRMOX_METHOD_BACKWARD, ZRMOX_CRITERION_NONE, without_cd});
  cases.push_back({false, ZRMOX_METHOD_STEPWISE, ZRMOX_CRITERION_NONE, without_cd});
  cases.push_back({true, ZRMOX_METHOD_FORWARD, ZRMOX_CRITERION_NONE, {"x1", "a"}});
  cases.push_back({true, ZRMOX_METHOD_BACKWARD, ZRMOX_CRITERION_NONE, with_cd});
  cases.push_back({true, ZRMOX_METHOD_STEPWISE, ZRMOX_CRITERION_NONE, {"x1", "a"}});

  // Column ranges of the effects: Intercept 0, x1 1, x2 2, a 3-5, b 6-9, cd 10-15.
  const std::map<std::string, std::pair<int, int>> columns = {
      {"x1", {1, 2}}, {"x2", {2, 3}}, {"a", {3, 6}}, {"b", {6, 10}}, {"cd", {10, 16}}};
  const auto buffer = pack(fixture_rows());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "weighted " << c.weighted << " method " << c.method
                                    << " criterion " << c.criterion);
    TearDown();
    SetUp();
    sequence_ = 0;
    declare(c.weighted);
    ASSERT_EQ(effect("Intercept", {}, 0), ZR_OK);
    for (const char* name : {"x1", "x2", "a", "b"}) ASSERT_EQ(effect(name, {name}, 1), ZR_OK);
    ASSERT_EQ(effect("cd", {"c", "d"}, 1), ZR_OK);
    ASSERT_EQ(zrmoxSetData(object_, buffer.data(), kRows, kRowSize, 0), ZR_OK);
    ZRMOXSelectionRecord s{};
    s.method = c.method;
    s.criterion = c.criterion;
    s.entry_level = 0.05;
    s.stay_level = kMissing;
    ASSERT_EQ(zrmoxFit(object_, &s, 0), ZR_OK);
    const auto values = estimates();
    ASSERT_EQ(values.size(), 17u);
    EXPECT_NE(values[0], 0.0);
    std::set<std::string> selected;
    for (const auto& [name, range] : columns) {
      for (int i = range.first; i < range.second; ++i) {
        if (values[static_cast<size_t>(i)] != 0.0) selected.insert(name);
      }
    }
    EXPECT_EQ(selected, c.selected);
  }
}

// x1 = x2 + x3 / 2 + u predicts y = 1 + x2 + x3 + e best alone, so it enters first; once x3
// and x2 are in, it is redundant. Forward keeps all three, backward and stepwise end with x2 and
// x3 (stepwise by removing x1 again) under every criterion. R's step for AIC and SBC (the path
// + x1, + x3, + x2, - x1), statsmodels and scipy's F test for AICC and significance.
TEST_F(zrmoxObject, StepwiseRemovesAnEffectThatLaterOnesMadeRedundant) {
  std::vector<Row> rows;
  for (int i = 0; i < 40; ++i) {
    Row r{};
    r.x2 = std::sin(i * 0.9) * 2;
    r.x3 = std::cos(i * 1.7) * 2;
    r.x1 = r.x2 + 0.5 * r.x3 + std::sin(i * 5.3) * 0.5;
    r.y = 1 + r.x2 + r.x3 + std::sin(i * 3.1 + 1) * 0.2;
    rows.push_back(r);
  }
  const auto buffer = pack(rows);
  for (int32_t criterion :
       {ZRMOX_CRITERION_NONE, ZRMOX_CRITERION_AIC, ZRMOX_CRITERION_AICC, ZRMOX_CRITERION_SBC}) {
    for (int32_t method : {ZRMOX_METHOD_FORWARD, ZRMOX_METHOD_BACKWARD, ZRMOX_METHOD_STEPWISE}) {
      SCOPED_TRACE(testing::Message() << "criterion " << criterion << " method " << method);
      TearDown();
      SetUp();
      sequence_ = 0;
      declare(false);
      ASSERT_EQ(effect("Intercept", {}, 0), ZR_OK);
      for (const char* name : {"x1", "x2", "x3"}) ASSERT_EQ(effect(name, {name}, 1), ZR_OK);
      ASSERT_EQ(zrmoxSetData(object_, buffer.data(), 40, kRowSize, 0), ZR_OK);
      ZRMOXSelectionRecord s{};
      s.method = method;
      s.criterion = criterion;
      s.entry_level = 0.05;
      s.stay_level = kMissing;
      ASSERT_EQ(zrmoxFit(object_, &s, 0), ZR_OK);
      const auto b = estimates();
      ASSERT_EQ(b.size(), 5u);
      EXPECT_EQ(b[1] != 0.0, method == ZRMOX_METHOD_FORWARD) << "x1";
      EXPECT_NE(b[2], 0.0);
      EXPECT_NE(b[3], 0.0);
    }
  }
}

// Rows that cannot enter (weight 0 or negative, missing target, weight or numeric value, blank
// class text) change nothing, and a level seen only in them is no level of the fit.
TEST_F(zrmoxObject, RowsThatCannotEnterAreLeftOutAndTheirLevelsUnseen) {
  declare(true);
  ASSERT_EQ(effect("Intercept", {}, 0), ZR_OK);
  ASSERT_EQ(effect("x1", {"x1"}, 1), ZR_OK);
  ASSERT_EQ(effect("a", {"a"}, 1), ZR_OK);
  auto rows = fixture_rows();
  const auto plain = pack(rows);
  ASSERT_EQ(zrmoxSetData(object_, plain.data(), kRows, kRowSize, 0), ZR_OK);
  ASSERT_EQ(zrmoxFit(object_, nullptr, 0), ZR_OK);
  const auto reference = estimates();
  ASSERT_EQ(reference.size(), 6u);  // Intercept, x1, a: 3 levels, scale

  Row bad = rows[0];
  bad.a = "0009";  // a level only the bad rows have
  const auto with = [&](auto change) {
    Row r = bad;
    change(r);
    rows.push_back(r);
  };
  with([](Row& r) { r.w = 0; });
  with([](Row& r) { r.w = -1; });
  with([](Row& r) { r.w = kMissing; });
  with([](Row& r) { r.y = kMissing; });
  with([](Row& r) { r.y = INFINITY; });
  with([](Row& r) { r.x1 = zr_missing_value(5); });
  with([](Row& r) { r.a = ""; });
  const auto buffer = pack(rows);
  ASSERT_EQ(zrmoxSetData(object_, buffer.data(), static_cast<int64_t>(rows.size()), kRowSize, 0),
            ZR_OK);
  ASSERT_EQ(zrmoxFit(object_, nullptr, 0), ZR_OK);
  const auto values = estimates();
  ASSERT_EQ(values.size(), reference.size());
  for (size_t i = 0; i < values.size(); ++i) EXPECT_DOUBLE_EQ(values[i], reference[i]) << i;
}

// Scoring: x'b of the selected effects; missing for a missing numeric value, an unseen level or
// an unseen cell of a selected effect; an effect left out by selection is not looked at.
TEST_F(zrmoxObject, ScoringMissesUnseenLevelsAndCellsOfSelectedEffectsOnly) {
  declare(false);
  ASSERT_EQ(effect("Intercept", {}, 0), ZR_OK);
  ASSERT_EQ(effect("x1", {"x1"}, 1), ZR_OK);
  ASSERT_EQ(effect("x2", {"x2"}, 1), ZR_OK);
  ASSERT_EQ(effect("a", {"a"}, 1), ZR_OK);
  ASSERT_EQ(effect("b", {"b"}, 1), ZR_OK);
  ASSERT_EQ(effect("cd", {"c", "d"}, 1), ZR_OK);
  auto rows = fixture_rows();
  // Cell (0001, 0002) only in the fit's last row: dropping that row leaves it unseen.
  std::vector<Row> fit_rows;
  for (const Row& r : rows) {
    if (!(r.c == "0001" && r.d == "0002")) fit_rows.push_back(r);
  }
  const auto buffer = pack(fit_rows);
  ASSERT_EQ(
      zrmoxSetData(object_, buffer.data(), static_cast<int64_t>(fit_rows.size()), kRowSize, 0),
      ZR_OK);
  ZRMOXSelectionRecord s{};
  s.method = ZRMOX_METHOD_BACKWARD;
  s.criterion = ZRMOX_CRITERION_SBC;
  s.stay_level = kMissing;
  ASSERT_EQ(zrmoxFit(object_, &s, 0), ZR_OK);
  const auto b = estimates();
  ASSERT_EQ(b.size(), 16u);  // 1 + 1 + 1 + 3 + 4 + 5 cells + scale
  for (int i = 6; i < 15; ++i) ASSERT_EQ(b[static_cast<size_t>(i)], 0.0) << "b and cd are left out";

  const Row base = rows[4];  // a = 0001
  std::vector<Row> score_rows(5, base);
  score_rows[1].x1 = kMissing;  // a selected numeric: missing
  score_rows[2].a = "0007";     // unseen level of a selected class: missing
  score_rows[3].b = "0009";     // b not selected: scored
  score_rows[4].c = "0001";     // the unseen cell of cd, which is not selected: scored
  score_rows[4].d = "0002";
  const auto score_buffer = pack(score_rows);
  const double* scores = zrmoxScore(object_, score_buffer.data(), 5, kRowSize);
  ASSERT_NE(scores, nullptr);
  const double level = base.a == "0000" ? b[3] : base.a == "0001" ? b[4] : b[5];
  const double expected = b[0] + b[1] * base.x1 + b[2] * base.x2 + level;
  EXPECT_NEAR(scores[0], expected, 1e-12);
  EXPECT_TRUE(zr_is_missing(scores[1]));
  EXPECT_TRUE(zr_is_missing(scores[2]));
  EXPECT_NEAR(scores[3], expected, 1e-12);
  EXPECT_NEAR(scores[4], expected, 1e-12);

  // The full model keeps cd: its unseen cell is unscorable.
  ASSERT_EQ(zrmoxFit(object_, nullptr, 0), ZR_OK);
  scores = zrmoxScore(object_, score_buffer.data(), 5, kRowSize);
  ASSERT_NE(scores, nullptr);
  EXPECT_FALSE(zr_is_missing(scores[0]));
  EXPECT_TRUE(zr_is_missing(scores[3]));  // b's unseen level now counts
  EXPECT_TRUE(zr_is_missing(scores[4]));
}

// y = 1 + 2 x1 exactly: the SSE is 0, selection still compares (x1 in, nothing else).
TEST_F(zrmoxObject, AnExactFitKeepsTheCriteriaUsable) {
  declare(false);
  ASSERT_EQ(effect("Intercept", {}, 0), ZR_OK);
  for (const char* name : {"x1", "x2", "x3"}) ASSERT_EQ(effect(name, {name}, 1), ZR_OK);
  auto rows = fixture_rows();
  for (Row& r : rows) r.y = 1 + 2 * r.x1;
  const auto buffer = pack(rows);
  ASSERT_EQ(zrmoxSetData(object_, buffer.data(), kRows, kRowSize, 0), ZR_OK);
  for (int32_t criterion :
       {ZRMOX_CRITERION_NONE, ZRMOX_CRITERION_AIC, ZRMOX_CRITERION_AICC, ZRMOX_CRITERION_SBC}) {
    for (int32_t method : {ZRMOX_METHOD_FORWARD, ZRMOX_METHOD_STEPWISE}) {
      SCOPED_TRACE(testing::Message() << "criterion " << criterion << " method " << method);
      ZRMOXSelectionRecord s{};
      s.method = method;
      s.criterion = criterion;
      s.entry_level = 0.05;
      s.stay_level = kMissing;
      ASSERT_EQ(zrmoxFit(object_, &s, 0), ZR_OK);
      const auto b = estimates();
      ASSERT_EQ(b.size(), 5u);
      EXPECT_NEAR(b[0], 1.0, 1e-9);
      EXPECT_NEAR(b[1], 2.0, 1e-9);
      EXPECT_EQ(b[2], 0.0);
      EXPECT_EQ(b[3], 0.0);
      EXPECT_NEAR(b[4], 0.0, 1e-6);
    }
  }
}

TEST_F(zrmoxObject, NothingToFitCannotScore) {
  declare(false);
  ASSERT_EQ(effect("Intercept", {}, 0), ZR_OK);
  ASSERT_EQ(effect("x1", {"x1"}, 1), ZR_OK);
  // No data passed yet.
  EXPECT_EQ(zrmoxFit(object_, nullptr, 0), ZRMOX_E_NOT_FITTED);
  EXPECT_EQ(can_score(), 0);
  int32_t count = -1;
  EXPECT_EQ(zrmoxQuery(object_, ZRMOX_QUERY_ESTIMATE_COUNT, &count, 0), ZRMOX_E_NOT_FITTED);
  EXPECT_EQ(zrmoxScore(object_, nullptr, 0, kRowSize), nullptr);
  // Every row has a missing target.
  auto rows = fixture_rows();
  for (Row& r : rows) r.y = kMissing;
  const auto buffer = pack(rows);
  ASSERT_EQ(zrmoxSetData(object_, buffer.data(), kRows, kRowSize, 0), ZR_OK);
  EXPECT_EQ(zrmoxFit(object_, nullptr, 0), ZRMOX_E_NOT_FITTED);
  EXPECT_EQ(can_score(), 0);
}

// More columns than the dense cross-product allows: the rows are taken, the fit fails.
TEST_F(zrmoxObject, TooManyColumnsFailTheFitNotTheCall) {
  ASSERT_NE(variable("target", ZRMOX_ROLE_TARGET, kY), nullptr);
  ASSERT_NE(variable("a", ZRMOX_ROLE_CLASS, kA), nullptr);
  ZRMOXModelRecord m{};
  model_ = zrmoxCreateModel(object_, &m);
  ASSERT_EQ(effect("a", {"a"}, 0), ZR_OK);
  std::vector<Row> rows(ZRMOX_MAX_COLUMNS + 1, fixture_rows()[0]);
  for (size_t i = 0; i < rows.size(); ++i) rows[i].a = std::string("L").append(std::to_string(i));
  const auto buffer = pack(rows);
  ASSERT_EQ(zrmoxSetData(object_, buffer.data(), static_cast<int64_t>(rows.size()), kRowSize, 0),
            ZR_OK);
  EXPECT_EQ(zrmoxFit(object_, nullptr, 0), ZRMOX_E_TOO_LARGE);
  EXPECT_EQ(can_score(), 0);
  // Rows with fewer levels fit again.
  for (size_t i = 0; i < rows.size(); ++i) rows[i].a = "L" + std::to_string(i % 5);
  const auto fits = pack(rows);
  ASSERT_EQ(zrmoxSetData(object_, fits.data(), static_cast<int64_t>(rows.size()), kRowSize, 0),
            ZR_OK);
  EXPECT_EQ(zrmoxFit(object_, nullptr, 0), ZR_OK);
  EXPECT_EQ(can_score(), 1);
}

// Records and calls that are refused, walked from invalid to valid.
TEST_F(zrmoxObject, BadRecordsAndCallsAreRefused) {
  ZRMOXVariableRecord v{};
  v.role = ZRMOX_ROLE_TARGET;
  v.name = "target";
  v.name_length = 6;
  v.type = ZRMOX_TYPE_CHARACTER;  // a target is numeric
  v.length = 8;
  EXPECT_EQ(zrmoxAddVariable(object_, &v), nullptr);
  v.type = ZRMOX_TYPE_NUMERIC;
  v.length = 4;  // numbers are 8 bytes
  EXPECT_EQ(zrmoxAddVariable(object_, &v), nullptr);
  v.length = 8;
  v.offset = -8;
  EXPECT_EQ(zrmoxAddVariable(object_, &v), nullptr);
  v.offset = 0;
  ASSERT_NE(zrmoxAddVariable(object_, &v), nullptr);
  EXPECT_EQ(zrmoxAddVariable(object_, &v), nullptr);  // a second target, the same name
  v.role = ZRMOX_ROLE_CLASS;
  v.name = "a";
  v.name_length = 1;
  v.offset = kA;
  EXPECT_EQ(zrmoxAddVariable(object_, &v), nullptr);  // a class is character
  v.type = ZRMOX_TYPE_CHARACTER;
  v.length = kTextLength;
  ASSERT_NE(zrmoxAddVariable(object_, &v), nullptr);
  EXPECT_EQ(zrmoxFindVariable(object_, "A", 1), nullptr);

  ZRMOXModelRecord m{};
  EXPECT_EQ(zrmoxSetData(object_, nullptr, 0, kRowSize, 0), ZRMOX_E_INVALID);  // no model yet
  model_ = zrmoxCreateModel(object_, &m);
  ASSERT_NE(model_, nullptr);
  EXPECT_EQ(zrmoxCreateModel(object_, &m), nullptr);

  ZRMOXEffectRecord e{};
  e.name = "a";
  e.name_length = 1;
  e.variable_count = ZRMOX_MAX_EFFECT_VARIABLES + 1;
  EXPECT_EQ(zrmoxAddEffect(object_, model_, &e), ZRMOX_E_INVALID);
  e.variable_count = 1;
  e.variables[0] = reinterpret_cast<ZRMOXVariable*>(&e);  // not a variable of this object
  EXPECT_EQ(zrmoxAddEffect(object_, model_, &e), ZRMOX_E_INVALID);
  e.variables[0] = zrmoxFindVariable(object_, "target", 6);  // the target is no effect
  EXPECT_EQ(zrmoxAddEffect(object_, model_, &e), ZRMOX_E_INVALID);
  e.variables[0] = zrmoxFindVariable(object_, "a", 1);
  EXPECT_EQ(zrmoxAddEffect(object_, model_, &e), ZRMOX_E_INVALID);  // class count 0
  e.class_count = 1;
  EXPECT_EQ(zrmoxAddEffect(object_, nullptr, &e), ZRMOX_E_INVALID);
  ASSERT_EQ(zrmoxAddEffect(object_, model_, &e), ZR_OK);

  const auto buffer = pack(fixture_rows());
  EXPECT_EQ(zrmoxSetData(object_, buffer.data(), kRows, kA + kTextLength - 1, 0), ZRMOX_E_INVALID);
  EXPECT_EQ(zrmoxSetData(object_, buffer.data(), -1, kRowSize, 0), ZRMOX_E_INVALID);
  ASSERT_EQ(zrmoxSetData(object_, buffer.data(), kRows, kRowSize, 0), ZR_OK);
  ZRMOXSelectionRecord s{};
  s.method = 3;
  EXPECT_EQ(zrmoxFit(object_, &s, 0), ZRMOX_E_INVALID);
  s.method = ZRMOX_METHOD_FORWARD;
  s.criterion = 4;
  EXPECT_EQ(zrmoxFit(object_, &s, 0), ZRMOX_E_INVALID);
  s.criterion = ZRMOX_CRITERION_AIC;
  ASSERT_EQ(zrmoxFit(object_, &s, 0), ZR_OK);
  EXPECT_EQ(zrmoxQuery(object_, 99, &s, 0), ZRMOX_E_INVALID);
  EXPECT_EQ(zrmoxScore(object_, buffer.data(), kRows, kA), nullptr);  // a lies outside

  ZRMOXCreateRecord create{};
  create.version = 76;
  EXPECT_EQ(api_->zrmoxCreate(ext_, &create, 0), nullptr);
}

// An object whose table lacks operations: the calls answer so rather than jump to NULL.
TEST(zrmoxTable, AMissingOperationIsAFailure) {
  ZRMOXObjectOps empty{};
  ZRMOXObjectS object{&empty};
  EXPECT_EQ(zrmoxSetData(&object, nullptr, 0, 8, 0), ZRMOX_E_NO_OPERATION);
  EXPECT_EQ(zrmoxFit(&object, nullptr, 0), ZRMOX_E_NO_OPERATION);
  EXPECT_EQ(zrmoxScore(&object, nullptr, 0, 8), nullptr);
  ZRMOXObject* handle = &object;
  EXPECT_EQ(zrmoxDestroy(&handle), ZRMOX_E_NO_OPERATION);
  EXPECT_EQ(zrmoxSetData(nullptr, nullptr, 0, 8, 0), ZRMOX_E_NO_OPERATION);
}

}  // namespace
