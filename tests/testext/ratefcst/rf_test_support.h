// Set-up shared by the rate forecast tests: records made by hand, the model description over
// variable lists kept by the test, and a fixture that runs the forecast.
#ifndef BELU_TESTS_TESTEXT_RATEFCST_RF_TEST_SUPPORT_H
#define BELU_TESTS_TESTEXT_RATEFCST_RF_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "support/base_fixture.h"
#include "testext/ratefcst/rate_forecast.h"

namespace belu_test {

// Records over the columns named, kept by the test; the data set points into them. Every record
// is in BY group group unless groups gives one per record.
struct Rf_Input {
  std::vector<std::vector<double>> values;
  std::vector<Belu_Record> records;
  Belu_Rf_Ds ds{};
  Belu_Ds_Meta meta{};
  std::vector<char*> names;
  std::vector<short> lens;

  Rf_Input(std::vector<std::vector<double>> rows, const std::vector<const char*>& columns,
           const std::vector<int>& groups = {}, int group = 12)
      : values(std::move(rows)), records(values.size()) {
    for (const char* c : columns) {
      names.push_back(const_cast<char*>(c));
      lens.push_back(static_cast<short>(std::strlen(c)));
    }
    meta.num_columns = static_cast<int>(names.size());
    meta.names = names.data();
    meta.names_lens = lens.data();
    for (size_t i = 0; i < values.size(); ++i) {
      records[i].values = values[i].data();
      records[i].next = i + 1 < values.size() ? &records[i + 1] : nullptr;
      records[i].by_group = groups.empty() ? group : groups[i];
    }
    ds.head = ds.current = records.empty() ? nullptr : records.data();
    ds.ds_meta_ptr = &meta;
    ds.num_records = static_cast<int>(values.size());
  }
};

// The variable lists of a model and its description over them.
struct Rf_Model_Lists {
  std::vector<int> by, cross, add, hier, spline, cls;
  int target = 0, date = 0;
  Belu_Rf_Eff_Vars eff{};
  Belu_Rf_Model md{};

  // Points the description at the lists, of which it uses the first num_add additive and the
  // first num_spline spline variables.
  Belu_Rf_Model* describe(int num_add, int num_spline) {
    eff = {cross.data(), static_cast<int>(cross.size()), add.data(), num_add};
    md.by_vars = by.data();
    md.num_by_vars = static_cast<int>(by.size());
    md.target_var = &target;
    md.eff_vars = &eff;
    md.hier_vars = hier.data();
    md.num_hier_vars = static_cast<int>(hier.size());
    md.spline_vars = spline.data();
    md.num_spline_vars = num_spline;
    md.date_var = &date;
    md.class_vars = cls.data();
    md.num_class_vars = static_cast<int>(cls.size());
    return &md;
  }
  Belu_Rf_Model* describe() {
    return describe(static_cast<int>(add.size()), static_cast<int>(spline.size()));
  }
};

// Runs the forecast on a context that records its journal at level "info".
class Rf_Forecast_Test : public Base_Test {
 protected:
  Rf_Forecast_Test() { auto_context_ = false; }
  void SetUp() override {
    Base_Test::SetUp();
    make_context(true, "info");
  }

  // The forecast of in into out (cleared first) in a guarded block; its return code, -1 when
  // the block did not end normally.
  int forecast(Rf_Input& in, Belu_Rf_Model* model, Belu_Rf_Ds* out) {
    std::memset(out, 0, sizeof *out);
    int rc = -1;
    EXPECT_TRUE(guarded([&] { rc = belu_rate_forecast(&in.ds, out, model); }));
    return rc;
  }

  // The first value of every record written.
  static std::vector<double> first_values(const Belu_Rf_Ds& out) {
    std::vector<double> result;
    for (Belu_Record* r = out.head; r != nullptr; r = r->next) result.push_back(r->values[0]);
    return result;
  }

  static void expect_forecasts(const std::vector<double>& got,
                               const std::vector<double>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_LT(std::fabs(got[i] - expected[i]), 0.01) << "record " << i << ": " << got[i];
    }
  }
};

}  // namespace belu_test

#endif  // BELU_TESTS_TESTEXT_RATEFCST_RF_TEST_SUPPORT_H
