// The rate forecast end to end (load, trim, fit, refit, score, write) on the data set of
// zrmox_bench.cpp: 50,000 records in 8 BY groups (three by-variables, 2 x 2 x 2), day of week
// and month classes, three interaction variables (6 x 7 x 7 cells), the last 30 days scored.
//
// Baseline in the same run: one dense weighted least-squares fit of the full model with Eigen
// on one BY group. Reported after the table: the time per BY group, how many dense fits' worth
// one BY group's forecast costs, and the peak resident memory with the input built and after
// the forecast runs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "testext/ratefcst/rate_forecast.h"
#include "testext/ratefcst/rf_data.h"

namespace {

constexpr int kRecords = 50000;
constexpr int kGroups = 8;
constexpr int kInteractionLevels[3] = {6, 7, 7};
constexpr int kFirstDay = 10000;
constexpr int kScoredDays = 30;

struct Record {
  double y, w, trend, price;
  int classes[5];  // dow, month, i1, i2, i3
  int group;
  int day;
};

// The generator of zrmox_bench.cpp: the same records.
struct Stream {
  uint64_t state = 20240601;
  double next() {
    // The unsigned overflow is intended and serves as the generator's modulus. The top 53 bits
    // divided by 2^53 give a value from 0 up to but not including 1, so next() * kGroups truncates
    // to 0 through 7.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  }
};

const std::vector<Record>& records() {
  static const std::vector<Record> all = [] {
    std::vector<Record> out;
    Stream s;
    // Each record draws in a fixed order: group, three interaction levels, price, noise. An added,
    // dropped or moved draw changes the values that follow and ends the match with the other
    // benchmark's records.
    for (int i = 0; i < kRecords; ++i) {
      Record r{};
      r.group = static_cast<int>(s.next() * kGroups);
      r.classes[0] = i % 7;
      r.classes[1] = (i / 30) % 12;
      for (int k = 0; k < 3; ++k)
        r.classes[2 + k] = static_cast<int>(s.next() * kInteractionLevels[k]);
      r.trend = (i % 365) / 365.0;
      r.day = kFirstDay + i % 365;
      r.price = 0.8 + 0.4 * s.next();
      // Numbers the 294 combinations from 0 to 293: levels 5, 6 and 6 give (5 * 7 + 6) * 7 + 6 =
      // 293. BM_DenseFullFit places its cell columns by the same formula.
      const int cell = (r.classes[2] * 7 + r.classes[3]) * 7 + r.classes[4];
      r.y = 100 + 20 * r.trend + 5 * std::sin(r.classes[0]) + 3 * std::cos(r.classes[1]) +
            0.05 * (cell % 17) + 10 * (s.next() - 0.5);
      r.w = 1 + (i % 3);
      out.push_back(r);
    }
    // The forecast reads BY groups as runs of consecutive records.
    std::stable_sort(out.begin(), out.end(),
                     [](const Record& a, const Record& b) { return a.group < b.group; });
    return out;
  }();
  return all;
}

// B1, B2, B3, DOW, MONTH, I1, I2, I3, DATE, RATE
enum { B1, B2, B3, DOW, MONTH, I1, I2, I3, DATE, RATE, kColumns };

// Presents the records as a linked list of rows over one flat array of values. ds and meta hold
// pointers into this same object, so it must not be copied and has to outlive the forecast calls.
struct Input {
  std::vector<double> values;
  std::vector<Belu_Record> rows;
  std::vector<char*> names;
  std::vector<short> lens;
  Belu_Ds_Meta meta{};
  Belu_Rf_Ds ds{};
  Input() {
    static const char* const kNames[kColumns] = {"B1", "B2", "B3", "DOW",  "MONTH",
                                                 "I1", "I2", "I3", "DATE", "RATE"};
    for (const char* n : kNames) {
      names.push_back(const_cast<char*>(n));
      lens.push_back(static_cast<short>(std::strlen(n)));
    }
    meta.num_columns = kColumns;
    meta.names = names.data();
    meta.names_lens = lens.data();
    const auto& all = records();
    values.resize(all.size() * kColumns);
    // Sized in full before the loop, because each row stores the address of the next one and
    // growing the vector later would invalidate those links.
    rows.resize(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
      const Record& r = all[i];
      double* v = values.data() + i * kColumns;
      // The by-variables are the three bits of the group number: group 5 becomes B1 = 1, B2 = 0,
      // B3 = 1. Since the records are sorted by group, each combination forms one unbroken run.
      v[B1] = r.group & 1;
      v[B2] = (r.group >> 1) & 1;
      v[B3] = (r.group >> 2) & 1;
      v[DOW] = r.classes[0];
      v[MONTH] = r.classes[1];
      v[I1] = r.classes[2];
      v[I2] = r.classes[3];
      v[I3] = r.classes[4];
      v[DATE] = r.day;
      v[RATE] = r.y;
      rows[i] = {v, i + 1 < all.size() ? &rows[i + 1] : nullptr, r.group};
    }
    ds.head = ds.current = rows.data();
    ds.ds_meta_ptr = &meta;
    ds.num_records = static_cast<int>(rows.size());
  }
};

// The column numbers come from the enum, so they have to match the order in which Input fills a
// row. md and eff point at the arrays of this same object, which therefore must stay in place
// while the forecast runs.
struct Model {
  int by[3] = {B1, B2, B3};
  int cross[3] = {I1, I2, I3};
  int add[2] = {DOW, MONTH};
  int hier[2] = {MONTH, DOW};
  int cls[5] = {I1, I2, I3, DOW, MONTH};
  int target = RATE;
  int date = DATE;
  Belu_Rf_Eff_Vars eff{cross, 3, add, 2};
  Belu_Rf_Model md{};
  Model() {
    md.by_vars = by;
    md.num_by_vars = 3;
    md.target_var = &target;
    md.eff_vars = &eff;
    md.hier_vars = hier;
    md.num_hier_vars = 2;
    md.spline_vars = add;
    md.num_spline_vars = 0;
    md.date_var = &date;
    md.class_vars = cls;
    md.num_class_vars = 5;
    // The data covers days 10000 to 10364, so scoring starts at 10335 and history ends at 10334.
    // The two ranges meet without a gap or an overlap.
    md.forecast_start_date = kFirstDay + 365 - kScoredDays;
    md.history_end_date = md.forecast_start_date - 1;
    md.outlier_upper = 1;
    md.outlier_lower = 1;
    md.min_points = 5;
    md.default_rate = 0.01;
    md.weight_type = 1;
  }
};

// On Linux ru_maxrss is in kB. It is a high-water mark for the whole process and does not fall
// when memory is freed.
double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double g_peak_before_forecast = 0;
double g_peak_after_forecast = 0;

void BM_RateForecast(benchmark::State& state) {
  Input in;
  Model model;
  g_peak_before_forecast = peak_rss_mb();
  double first = 0;
  int written = 0;
  for (auto _ : state) {
    Belu_Rf_Ds out;
    std::memset(&out, 0, sizeof out);
    if (belu_rate_forecast(&in.ds, &out, &model.md) != 0)
      state.SkipWithError("the forecast failed");
    written = out.num_records;
    first = out.head != nullptr ? out.head->values[0] : 0;
    // The output is released inside the loop, so this is part of the measured time. The count and
    // the first value have to be read before it.
    belu_rf_destroyoutput(&out);
  }
  g_peak_after_forecast = peak_rss_mb();
  state.counters["records"] = written;
  state.counters["first"] = first;
}

void BM_DenseFullFit(benchmark::State& state) {
  std::vector<Record> rows;
  for (const Record& r : records()) {
    if (r.group == 0) rows.push_back(r);
  }
  const Eigen::Index n = static_cast<Eigen::Index>(rows.size());
  constexpr Eigen::Index cells = 6 * 7 * 7;
  // Column 0 is the intercept, 1 to 7 the days of the week, 8 to 19 the months and 20 to 313 the
  // interaction cells, which makes 314 columns.
  constexpr Eigen::Index p = 1 + 7 + 12 + cells;
  double sse = 0;
  for (auto _ : state) {
    Eigen::MatrixXd x = Eigen::MatrixXd::Zero(n, p);
    Eigen::VectorXd y(n);
    for (Eigen::Index i = 0; i < n; ++i) {
      const Record& r = rows[static_cast<size_t>(i)];
      // Scaling both the row and its target by the square root of the weight makes ordinary least
      // squares minimize the weighted squared error, so sse is weighted as well.
      const double sw = std::sqrt(r.w);
      x(i, 0) = sw;
      x(i, 1 + r.classes[0]) = sw;
      x(i, 8 + r.classes[1]) = sw;
      x(i, 20 + (r.classes[2] * 7 + r.classes[3]) * 7 + r.classes[4]) = sw;
      y(i) = sw * r.y;
    }
    // The indicator columns of each class add up to the intercept column, so the matrix lacks full
    // rank. Column pivoting lets the solve cope with that, where a plain normal-equations solve
    // would face a singular matrix.
    const Eigen::VectorXd b = x.colPivHouseholderQr().solve(y);
    sse = (y - x * b).squaredNorm();
    benchmark::DoNotOptimize(sse);
  }
  state.counters["sse"] = sse;
}

// Registered first so that it runs first: the dense fit's large matrix would otherwise raise the
// process peak before the forecast's memory is read.
BENCHMARK(BM_RateForecast)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DenseFullFit)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

class Times : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The adjusted time is per iteration and in the benchmark's own unit, so these values are
    // milliseconds here. The base class call below keeps the usual console table.
    for (const Run& r : runs) seconds[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  belu_bench::start_engine_thread();
  benchmark::Initialize(&argc, argv);
  Times reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double ours = 0;
  double baseline = 0;
  for (const auto& [name, t] : reporter.seconds) {
    // Matched by prefix, because the reported name also carries settings such as the iteration
    // count. A benchmark that was filtered out leaves its time at 0, and the summary is then
    // skipped.
    if (name.rfind("BM_RateForecast", 0) == 0) ours = t;
    if (name.rfind("BM_DenseFullFit", 0) == 0) baseline = t;
  }
  if (ours > 0 && baseline > 0) {
    // One forecast covers all eight groups while the baseline fits one, hence the division: 400 ms
    // against a dense fit of 25 ms prints 50.0 ms and 2.00 fits.
    std::printf("rate forecast per BY group: %.1f ms = %.2f dense full fits of one group\n",
                ours / kGroups, ours / kGroups / baseline);
    std::printf(
        "peak resident memory: %.1f MB with the input built, %.1f MB after the forecast runs\n",
        g_peak_before_forecast, g_peak_after_forecast);
  }
  benchmark::Shutdown();
  return 0;
}
