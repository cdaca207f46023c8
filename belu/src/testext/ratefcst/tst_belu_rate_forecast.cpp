// Registered test tst_belu_rate_forecast: the rate forecast end to end on small hand-made data
// sets with their expected forecasts (within 0.01), and the in-place rank selection.
#include <cmath>
#include <cstring>

#include "base/log.h"
#include "base/memory.h"
#include "testext/ratefcst/rate_forecast.h"
#include "testext/ratefcst/rf_data.h"
#include "testext/tst_tests.h"

// The scenarios run as functions of their own.
extern "C" {
// Runs the rate forecast on small tables and compares the results with known rates. A scenario
// builds its input with Test_Ds, adjusts a Model and passes both to forecast_and_check, which runs
// the forecast, prints both data sets, checks the output and frees it. Scenarios return 1 for a
// pass and 0 for a failure, and tst_belu_rate_forecast stops at the first failure. The rank
// selection is tested apart from the forecast, on arrays that carry their order from one call to
// the next.
int32_t tst_belu_rf_missing_rates(void);
int32_t tst_belu_rf_weight_types(void);
int32_t tst_belu_rf_rerun(void);
int32_t tst_belu_rf_extra_add_vars(void);
int32_t tst_belu_rf_weight_types_future(void);
int32_t tst_belu_rf_min_points(void);
}

namespace {

// Column positions in the tables, which the model also uses as its variable numbers; kNames and
// the rows of each table must keep this order.
enum { LUMP, RC, LOS, DOW, MONTH, DATE, RATE };
constexpr int kColumns = 7;
constexpr double kTolerance = 0.01;

// Marks a missing rate in the tables below; replaced by the host's missing value when loaded.
constexpr double M = -1.0e300;

const char* const kNames[kColumns] = {"LUMP", "RC", "LOS", "DOW", "MONTH", "DATE", "RATE"};

// An input data set of one BY group (12) built from a table of rows.
struct Test_Ds {
  // Points into this object (meta) and at its heap blocks, so it is usable only while the Test_Ds
  // lives.
  Belu_Rf_Ds ds{};
  Belu_Ds_Meta meta{};
  char* names[kColumns]{};
  short lens[kColumns]{};
  Belu_Record* records = nullptr;
  double* values = nullptr;
  int n = 0;
  int cols = 0;

  // num_cols may be at most kColumns, the size of names and lens. The column names are not copied
  // and must outlive the object.
  Test_Ds(const double* rows, int num_rows, int num_cols, const char* const* column_names)
      : n(num_rows), cols(num_cols) {
    for (int j = 0; j < cols; ++j) {
      names[j] = const_cast<char*>(column_names[j]);
      lens[j] = static_cast<short>(std::strlen(column_names[j]));
    }
    // The types and lengths of the columns stay null; only the count, the names and their lengths
    // are filled in.
    meta.num_columns = cols;
    meta.names = names;
    meta.names_lens = lens;
    const size_t count = static_cast<size_t>(n);
    // One block holds all records, linked through next in table order, so the destructor frees
    // them with a single call.
    records = static_cast<Belu_Record*>(
        base_malloc(count * sizeof(Belu_Record), __FILE__, __LINE__, "rate forecast records"));
    values = static_cast<double*>(base_malloc(count * static_cast<size_t>(cols) * sizeof(double),
                                              __FILE__, __LINE__, "rate forecast values"));
    for (int i = 0; i < n; ++i) {
      double* v = values + static_cast<size_t>(i) * static_cast<size_t>(cols);
      for (int j = 0; j < cols; ++j) {
        const double x =
            rows[static_cast<size_t>(i) * static_cast<size_t>(cols) + static_cast<size_t>(j)];
        // The exact comparison works because M is copied unchanged from the tables, never
        // computed.
        v[j] = x == M ? belu_rf_missing() : x;
      }
      records[i].values = v;
      records[i].next = i + 1 < n ? &records[i + 1] : nullptr;
      records[i].by_group = 12;
    }
    // The cursor starts on the first record; an empty table leaves both pointers null.
    ds.head = ds.current = n > 0 ? records : nullptr;
    ds.ds_meta_ptr = &meta;
    ds.num_records = n;
  }
  // The rows of a two-dimensional array are contiguous, so the address of the first element serves
  // as the flat table.
  Test_Ds(const double (*rows)[kColumns], int num_rows)
      : Test_Ds(&rows[0][0], num_rows, kColumns, kNames) {}
  ~Test_Ds() {
    const size_t count = static_cast<size_t>(n);
    // The sizes repeat those passed to base_malloc, so n and cols must not change after
    // construction.
    base_free(values, count * static_cast<size_t>(cols) * sizeof(double), __FILE__, __LINE__);
    base_free(records, count * sizeof(Belu_Record), __FILE__, __LINE__);
  }
  // A copy would free the same two blocks again, and its ds would still point at the meta of the
  // original.
  Test_Ds(const Test_Ds&) = delete;
  Test_Ds& operator=(const Test_Ds&) = delete;
};

// The base model; a scenario changes what differs before calling get().
struct Model {
  // The arrays hold the longest list a scenario needs, and the num_ fields say how many entries
  // count. A scenario can therefore shorten a list without touching its contents.
  int by[3] = {LUMP, RC, LOS};
  int num_by = 3;
  int cross[3] = {LUMP, RC, LOS};
  int num_cross = 3;
  int add[4] = {DOW, MONTH, 0, 0};
  int num_add = 2;
  int hier[3] = {MONTH, DOW, LOS};
  int num_hier = 3;
  // Takes effect only when a scenario sets md.num_spline_vars, which the constructor leaves at 0.
  int spline[2] = {DOW, MONTH};
  int cls[5] = {LUMP, RC, LOS, DOW, MONTH};
  int num_cls = 5;
  int target = RATE;
  int date = DATE;
  Belu_Rf_Eff_Vars eff{};
  Belu_Rf_Model md{};

  // Sets the plain values that get() leaves alone, so a scenario's changes to them in md survive
  // the call.
  Model() {
    md.num_spline_vars = 0;
    md.forecast_start_date = 10002;
    md.history_end_date = 10001;
    md.outlier_upper = 0;
    md.outlier_lower = 0;
    md.use_year = 0;
    md.min_points = 5;
    md.default_rate = 0.01;
    md.weight_type = 0;
  }
  Belu_Rf_Model* get() {
    // Pointers and counts are taken over at this moment, so a list length changed after get()
    // reaches md only through another call. The result points into this Model and must not outlive
    // it.
    eff = {cross, num_cross, add, num_add};
    md.by_vars = by;
    md.num_by_vars = num_by;
    md.target_var = &target;
    md.eff_vars = &eff;
    md.hier_vars = hier;
    md.num_hier_vars = num_hier;
    md.spline_vars = spline;
    md.date_var = &date;
    md.class_vars = cls;
    md.num_class_vars = num_cls;
    return &md;
  }
};

// Compares the output's forecasts, in order, with the expected ones. After the first mismatch
// every remaining record is printed without comparing.
int32_t check_values(const Belu_Rf_Ds& out, const double* expected, int num_expected) {
  int count = 0;
  for (const Belu_Record* r = out.head; r != nullptr; r = r->next) ++count;
  // Both the walked list and the stored count must agree before the values are compared; this also
  // keeps expected[i] within its array.
  if (count != num_expected || out.num_records != num_expected) {
    base_print("Expected %d records, observed %d\n", num_expected, count);
    return 0;
  }
  int32_t ok = 1;
  int i = 0;
  for (const Belu_Record* r = out.head; r != nullptr; r = r->next, ++i) {
    const double observed = r->values[0];
    // A NaN fails the comparison and so counts as a mismatch.
    if (ok == 1 && std::fabs(observed - expected[i]) < kTolerance) continue;
    ok = 0;
    base_print("Expected value %f, observed value %f\n", expected[i], observed);
  }
  return ok;
}

// Expects the target column's name, RATE, with _fcst appended. Missing metadata fails without a
// message; a wrong name is printed.
bool output_named_fcst(const Belu_Rf_Ds& out) {
  const Belu_Ds_Meta* meta = out.ds_meta_ptr;
  if (meta == nullptr || meta->num_columns < 1 || meta->names == nullptr ||
      meta->names[0] == nullptr) {
    return false;
  }
  if (std::strcmp(meta->names[0], "RATE_fcst") == 0) return true;
  base_print("Output column named %s, expected RATE_fcst\n", meta->names[0]);
  return false;
}

// One forecast with its printing: the return code, both data sets, then (with expectations)
// the value check and the freeing of the output. 1 when it passed.
int32_t forecast_and_check(Test_Ds& in, Model& model, const double* expected, int num_expected,
                           const char* rc_label = "belu_rate_forecast return code : %d\n",
                           const char* destroy_label = "destroy output return code: %d\n") {
  // The output starts with null pointers and a count of zero.
  Belu_Rf_Ds out;
  std::memset(&out, 0, sizeof out);
  const int rc = belu_rate_forecast(&in.ds, &out, model.get());
  base_print(rc_label, rc);
  if (rc != 0) return 0;
  // Printing and checking come before belu_rf_destroyoutput, since both read the output's records.
  belu_rf_printdata(&in.ds, &out);
  int32_t ok = output_named_fcst(out) ? 1 : 0;
  if (expected != nullptr && check_values(out, expected, num_expected) == 0) ok = 0;
  // The code is printed for the log and does not affect the result.
  const int destroyed = belu_rf_destroyoutput(&out);
  base_print(destroy_label, destroyed);
  return ok;
}

// The three LOS 2 rows have no rate at all. They are expected at 250, the mean of the 200 and 300
// of the LOS 1 rows, which keep their own rates.
const double kMissingRates[][kColumns] = {{0, 1, 2, 1, 8, 9999, M},
                                          {0, 1, 2, 1, 8, 10001, M},
                                          {0, 1, 2, 1, 8, 10002, M},
                                          {0, 1, 1, 2, 9, 10000, 200},
                                          {0, 1, 1, 3, 9, 10001, 300}};
const double kMissingRatesExpected[] = {250, 250, 250, 200, 300};

// With the base model's history_end_date of 10001, the last row lies on the end of the history and
// has the full weight of 1 in the means below.
const double kWeightTypes[][kColumns] = {
    {0, 1, 2, 1, 8, 9999, 1000}, {0, 1, 2, 1, 8, 10000, 2000}, {0, 1, 2, 1, 8, 10001, 3000}};
const double kWeightTypesFuture[][kColumns] = {{0, 1, 2, 1, 8, 9998, M},
                                               {0, 1, 2, 1, 8, 9999, 1000},
                                               {0, 1, 2, 1, 8, 10000, 2000},
                                               {0, 1, 2, 1, 8, 10001, 3000},
                                               {0, 1, 2, 1, 8, 10003, 1000000}};
// Per weight type 0 to 3: rates 1000, 2000, 3000 weighted 1/3^k, 1/2^k and 1.
const double kWeightedMeans[] = {2000, 2363.6364, 2653.06, 2828.69};

// The LOS 2 sub-group of both spline scenarios (RC filled in by the scenario), in date order.
const double kSplineLos2[][kColumns] = {
    {0, 0, 2, 3, 8, 9992, 131}, {0, 0, 2, 3, 8, 9995, 130}, {0, 0, 2, 1, 8, 9996, 110},
    {0, 0, 2, 2, 8, 9997, 120}, {0, 0, 2, 1, 8, 9998, 111}, {0, 0, 2, 2, 8, 9999, 122},
    {0, 0, 2, 1, 8, 10001, 0},  {0, 0, 2, 2, 8, 10002, 0},  {0, 0, 2, 3, 8, 10003, 0}};
// DOW 3 occurs here only in the last row, whose rate is 0 and whose date lies past the history.
const double kSpline16Los0[][kColumns] = {{0, 0, 0, 2, 8, 9994, 222}, {0, 0, 0, 1, 8, 9996, 212},
                                          {0, 0, 0, 2, 8, 9997, 221}, {0, 0, 0, 1, 8, 9999, 210},
                                          {0, 0, 0, 1, 8, 10001, 0},  {0, 0, 0, 2, 8, 10002, 0},
                                          {0, 0, 0, 3, 8, 10003, 0}};
// In row order, each value is the mean of the two history rates with the same LOS and DOW. For LOS
// 2 these are (131 + 130) / 2 = 130.5, (110 + 111) / 2 = 110.5 and (120 + 122) / 2 = 121; for LOS
// 0, (222 + 221) / 2 = 221.5 and (212 + 210) / 2 = 211. The final 222 is the exception.
const double kSpline16Expected[] = {130.5, 130.5, 110.5, 121,   110.5, 121, 110.5, 121,
                                    130.5, 221.5, 211,   221.5, 211,   211, 221.5, 222};
const double kSpline18Los1[][kColumns] = {
    {0, 1, 1, 2, 8, 9994, 222}, {0, 1, 1, 3, 8, 9995, 232}, {0, 1, 1, 1, 8, 9996, 212},
    {0, 1, 1, 2, 8, 9997, 221}, {0, 1, 1, 3, 8, 9998, 230}, {0, 1, 1, 1, 8, 9999, 210},
    {0, 1, 1, 1, 8, 10001, 0},  {0, 1, 1, 2, 8, 10002, 0},  {0, 1, 1, 3, 8, 10003, 0}};
// The first nine values are those of the LOS 2 rows above. For LOS 1, DOW 3 has history too: (232
// + 230) / 2 = 231.
const double kSpline18Expected[] = {130.5, 130.5, 110.5, 121,   110.5, 121, 110.5, 121,   130.5,
                                    221.5, 231,   211,   221.5, 231,   211, 211,   221.5, 231};

// The rows differ in MONTH and DATE alone. Each forecast row repeats a month of the history and is
// expected at that month's rate.
const double kMinPoints[][kColumns] = {{0, 1, 1, 1, 1, 9999, 100},  {0, 1, 1, 1, 2, 10000, 200},
                                       {0, 1, 1, 1, 3, 10001, 300}, {0, 1, 1, 1, 1, 10002, M},
                                       {0, 1, 1, 1, 2, 10003, M},   {0, 1, 1, 1, 3, 10004, M}};
const double kMinPointsExpected[] = {100, 200, 300, 100, 200, 300};

// The row count is deduced from the array type, so the array itself must be passed; a pointer does
// not compile.
template <int N>
constexpr int rows_of(const double (&)[N][kColumns]) {
  return N;
}
template <int N>
constexpr int count_of(const double (&)[N]) {
  return N;
}

// The spline scenarios: the LOS 2 sub-group with the given RC, then the other sub-group.
int32_t spline_scenario(double rc, const double (*other)[kColumns], int num_other,
                        const double* expected, int num_expected) {
  // Room for the nine LOS 2 rows and at most nine others.
  double rows[18][kColumns];
  const int n2 = rows_of(kSplineLos2);
  for (int i = 0; i < n2; ++i) {
    std::memcpy(rows[i], kSplineLos2[i], sizeof rows[i]);
    // Both callers pass the RC found in their other table, so the two sub-groups differ in LOS and
    // not in RC.
    rows[i][RC] = rc;
  }
  for (int i = 0; i < num_other; ++i) std::memcpy(rows[n2 + i], other[i], sizeof rows[0]);
  Test_Ds in(rows, n2 + num_other);
  Model model;
  model.cross[0] = RC;
  model.cross[1] = LOS;
  model.num_cross = 2;
  // DOW and MONTH come last, in the same order as in the spline list, because spline_groups takes
  // the last class attributes as the spline variables.
  model.cls[0] = RC;
  model.cls[1] = LOS;
  model.cls[2] = DOW;
  model.cls[3] = MONTH;
  model.num_cls = 4;
  model.num_hier = 2;  // MONTH, DOW
  model.md.num_spline_vars = 2;
  model.md.forecast_start_date = 10001;
  model.md.history_end_date = 10000;
  // The LOS 0 table has only four positive rates, fewer than the base model's minimum of 5.
  model.md.min_points = 2;
  return forecast_and_check(in, model, expected, num_expected);
}

int32_t weight_types(const double (*rows)[kColumns], int n) {
  // Limits n to 5 rows, the size of the larger weight table.
  double expected[5];
  for (short k = 0; k <= 3; ++k) {
    // Input and model are built anew for each weight type, so no run sees the cursor another one
    // left behind.
    Test_Ds in(rows, n);
    Model model;
    model.md.min_points = 1;
    model.md.weight_type = k;
    // Every record is expected at the same weighted mean. For type 1 that is (1000/3 + 2000/2 +
    // 3000) / (1/3 + 1/2 + 1) = 4333.33 / 1.8333 = 2363.64.
    for (int i = 0; i < n; ++i) expected[i] = kWeightedMeans[k];
    if (forecast_and_check(in, model, expected, n) == 0) return 0;
  }
  return 1;
}

// The selection calls, each on the array as the previous call left it.
int32_t selection() {
  struct Call {
    int array;  // 0, 1, 2: which array
    int n;
    int k;
    double expected;
  };
  double arrays[3][10] = {
      {3, 12, 5, 2, 12, 9, 100, 6, 10, 100}, {80, 80, 80, 80, 80}, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}};
  // Sorted, the first array is 2, 3, 5, 6, 9, 10, 12, 12, 100, 100, so k = 2 gives 5 and k = 9
  // gives 100. A k of 10 is one past the end and an n of 0 is empty, and both expect -1. The array
  // of equal values checks that ties come to an end.
  const Call calls[] = {{0, 10, 0, 2}, {0, 10, 2, 5}, {0, 10, 9, 100}, {0, 10, 10, -1},
                        {1, 5, 3, 80}, {1, 5, 0, 80}, {1, 5, 4, 80},   {2, 10, 3, 4},
                        {2, 10, 0, 1}, {2, 10, 4, 5}, {2, 0, 0, -1}};
  int32_t ok = 1;
  for (const Call& c : calls) {
    const double observed = belu_rf_quickselect(arrays[c.array], c.n, c.k);
    base_print("Expected value %f, observed value %f\n", c.expected, observed);
    // Written as a negation so that a NaN fails. The loop goes on after a failure, so all results
    // are printed.
    if (!(std::fabs(observed - c.expected) < kTolerance)) ok = 0;
  }
  base_print("Scenario 3 return code %d\n", ok);
  return ok;
}

}  // namespace

extern "C" int32_t tst_belu_rf_missing_rates(void) {
  Test_Ds in(kMissingRates, rows_of(kMissingRates));
  Model model;
  return forecast_and_check(in, model, kMissingRatesExpected, count_of(kMissingRatesExpected));
}

extern "C" int32_t tst_belu_rf_weight_types(void) {
  return weight_types(kWeightTypes, rows_of(kWeightTypes));
}

// The same input forecast twice: the second run starts over from the first record.
extern "C" int32_t tst_belu_rf_rerun(void) {
  // The first run works on this same data set, including its cursor, and the second is expected to
  // give identical forecasts. Each run has an output of its own inside forecast_and_check.
  Test_Ds in(kMissingRates, rows_of(kMissingRates));
  Model model;
  if (forecast_and_check(in, model, kMissingRatesExpected, count_of(kMissingRatesExpected)) == 0) {
    return 0;
  }
  return forecast_and_check(in, model, kMissingRatesExpected, count_of(kMissingRatesExpected),
                            "2nd belu_rate_forecast return code : %d\n",
                            "2nd end destroy output return code: %d\n");
}

// Entries past num_add_vars in the additive list are not part of the model.
extern "C" int32_t tst_belu_rf_extra_add_vars(void) {
  Test_Ds in(kMissingRates, rows_of(kMissingRates));
  Model model;
  // Fills the two spare entries with real columns while the count stays at 2; the expected rates
  // are those of the plain scenario.
  model.add[2] = RC;
  model.add[3] = LOS;
  model.num_add = 2;
  return forecast_and_check(in, model, kMissingRatesExpected, count_of(kMissingRatesExpected));
}

// A forecast record's own rate (the 1000000) does not move the weighted mean.
extern "C" int32_t tst_belu_rf_weight_types_future(void) {
  return weight_types(kWeightTypesFuture, rows_of(kWeightTypesFuture));
}

extern "C" int32_t tst_belu_rf_min_points(void) {
  Test_Ds in(kMinPoints, rows_of(kMinPoints));
  Model model;
  // Differs from the 100 and 300 expected for months 1 and 3, so giving every forecast row the
  // default would fail.
  model.md.default_rate = 200;
  return forecast_and_check(in, model, kMinPointsExpected, count_of(kMinPointsExpected));
}

extern "C" int32_t tst_belu_rate_forecast(void) {
  base_print("tst_belu_rate_forecast:\n");

  {  // basic: the return code only
    // Three RC values with five days each, where RC 1, 2 and 3 have a constant rate of 100, 200
    // and 0. The days are not in date order, and the fifth, 10001, is the forecast start. Without
    // expected values forecast_and_check still tests the name of the output column.
    double rows[15][kColumns];
    const double rates[] = {100, 200, 0};
    const double days[] = {9999, 9998, 9997, 10000, 10001};
    const double dows[] = {1, 2, 1, 2, 1};
    for (int rc = 1; rc <= 3; ++rc) {
      for (int j = 0; j < 5; ++j) {
        const double row[kColumns] = {0, double(rc), 1, dows[j], 9, days[j], rates[rc - 1]};
        // Row index by RC and day: RC 2 with j = 3 goes to row 1 * 5 + 3 = 8.
        std::memcpy(rows[(rc - 1) * 5 + j], row, sizeof row);
      }
    }
    Test_Ds in(rows, 15);
    Model model;
    model.num_hier = 2;  // MONTH, DOW
    model.md.forecast_start_date = 10001;
    model.md.history_end_date = 10000;
    model.md.outlier_upper = 5;
    model.md.outlier_lower = 5;
    model.md.use_year = 1;
    if (forecast_and_check(in, model, nullptr, 0) == 0) return 0;
  }
  if (tst_belu_rf_missing_rates() == 0) return 0;
  if (selection() == 0) return 0;
  if (tst_belu_rf_weight_types() == 0) return 0;
  if (tst_belu_rf_rerun() == 0) return 0;
  if (tst_belu_rf_extra_add_vars() == 0) return 0;
  // The last record's DOW level has no history in its sub-group: it ends at 222, the largest
  // rate of the BY group.
  if (spline_scenario(0, kSpline16Los0, rows_of(kSpline16Los0), kSpline16Expected,
                      count_of(kSpline16Expected)) == 0) {
    return 0;
  }
  if (spline_scenario(1, kSpline18Los1, rows_of(kSpline18Los1), kSpline18Expected,
                      count_of(kSpline18Expected)) == 0) {
    return 0;
  }
  if (tst_belu_rf_weight_types_future() == 0) return 0;
  if (tst_belu_rf_min_points() == 0) return 0;

  {  // no variables: nothing can be fitted, every record gets default_rate
    const char* const names[] = {"DATE", "RATE"};
    const double rows[][2] = {{9999, M}, {10000, M}, {10001, M}};
    Test_Ds in(&rows[0][0], 3, 2, names);
    Model model;
    // With all list lengths at zero, the column numbers left in the Model's lists, which do not
    // fit this two-column table, are not part of the model.
    model.num_by = model.num_cross = model.num_add = model.num_hier = model.num_cls = 0;
    // The table has only DATE and RATE, so the target and date positions move from 6 and 5 to 1
    // and 0.
    model.target = 1;
    model.date = 0;
    // The base model's default_rate. A forecast of 0 would still fail, since its difference of
    // 0.01 is not below the tolerance.
    const double expected[] = {0.01, 0.01, 0.01};
    if (forecast_and_check(in, model, expected, 3,
                           "scenario 12 belu_rate_forecast return code : %d\n") == 0) {
      return 0;
    }
  }
  return 1;
}
