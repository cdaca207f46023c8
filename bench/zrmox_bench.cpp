// The model-fitting extension at rate-forecast scale: 50,000 records split by three
// by-variables (2 x 2 x 2 groups of 6,250), a trend and a price index (numeric), day of week
// (7) and month (12) classes and the cells of three interaction variables (6 x 7 x 7 = 294),
// 316 columns in all. One by-group is fitted with stepwise selection by AIC, the interaction
// forced in and the other effects candidates, as the rate forecast asks.
//
// Baseline in the same run: one dense weighted least-squares fit of the full model with Eigen
// (the design built from the same rows, column-pivoting QR) on the same group. Reported after
// the table: how many full fits' worth one whole stepwise selection costs (goal: under 10),
// and the peak resident memory after the selection runs, before the baseline runs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zr/host.h>
#include <zr/zrmox.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kRecords = 50000;
constexpr int kGroups = 8;
constexpr int kText = 41;
constexpr int kInteractionLevels[3] = {6, 7, 7};
// target, weight, trend, price | dow, month, i1, i2, i3 as 41-byte texts
constexpr int64_t kClassOffset = 32;
constexpr int64_t kRowSize = (kClassOffset + 5 * kText + 7) / 8 * 8;

struct Record {
  double y, w, trend, price;
  int classes[5];  // dow, month, i1, i2, i3
  int group;
};

// A fixed linear congruential stream: the same data on every run.
struct Stream {
  uint64_t state = 20240601;
  double next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  }
};

const std::vector<Record>& records() {
  static const std::vector<Record> all = [] {
    std::vector<Record> out;
    Stream s;
    for (int i = 0; i < kRecords; ++i) {
      Record r{};
      r.group = static_cast<int>(s.next() * kGroups);
      r.classes[0] = i % 7;
      r.classes[1] = (i / 30) % 12;
      for (int k = 0; k < 3; ++k)
        r.classes[2 + k] = static_cast<int>(s.next() * kInteractionLevels[k]);
      r.trend = (i % 365) / 365.0;
      r.price = 0.8 + 0.4 * s.next();
      const int cell = (r.classes[2] * 7 + r.classes[3]) * 7 + r.classes[4];
      r.y = 100 + 20 * r.trend + 5 * std::sin(r.classes[0]) + 3 * std::cos(r.classes[1]) +
            0.05 * (cell % 17) + 10 * (s.next() - 0.5);
      r.w = 1 + (i % 3);
      out.push_back(r);
    }
    return out;
  }();
  return all;
}

std::vector<Record> group_rows(int group) {
  std::vector<Record> rows;
  for (const Record& r : records()) {
    if (r.group == group) rows.push_back(r);
  }
  return rows;
}

std::vector<unsigned char> pack(const std::vector<Record>& rows) {
  std::vector<unsigned char> buffer(rows.size() * kRowSize, ' ');
  for (size_t i = 0; i < rows.size(); ++i) {
    unsigned char* p = buffer.data() + i * kRowSize;
    const double numbers[] = {rows[i].y, rows[i].w, rows[i].trend, rows[i].price};
    std::memcpy(p, numbers, sizeof numbers);
    for (int k = 0; k < 5; ++k) {
      char text[16];
      const int n = std::snprintf(text, sizeof text, "%04d", rows[i].classes[k]);
      std::memcpy(p + kClassOffset + k * kText, text, static_cast<size_t>(n));
    }
  }
  return buffer;
}

ZRMOXObject* make_object(ZRExtension* ext) {
  ZRHandle* h = zr::host::handle();
  const auto* api = static_cast<const ZRMOXInterface*>(h->zrExtensionInterface(ext));
  ZRMOXCreateRecord c{};
  c.version = 77;
  ZRMOXObject* o = api->zrmoxCreate(ext, &c, 0);
  const char* names[] = {"target", "weight", "trend", "price", "dow", "month", "i1", "i2", "i3"};
  for (int v = 0; v < 9; ++v) {
    ZRMOXVariableRecord r{};
    r.role = v == 0   ? ZRMOX_ROLE_TARGET
             : v == 1 ? ZRMOX_ROLE_WEIGHT
             : v < 4  ? ZRMOX_ROLE_NUMERIC
                      : ZRMOX_ROLE_CLASS;
    r.type = v < 4 ? ZRMOX_TYPE_NUMERIC : ZRMOX_TYPE_CHARACTER;
    r.length = v < 4 ? 8 : kText;
    r.offset = v < 4 ? 8 * v : kClassOffset + (v - 4) * kText;
    r.name = names[v];
    r.name_length = static_cast<int32_t>(std::strlen(names[v]));
    zrmoxAddVariable(o, &r);
  }
  ZRMOXModelRecord m{};
  ZRMOXModel* model = zrmoxCreateModel(o, &m);
  auto effect = [&](const char* name, std::vector<const char*> vars, int classes, uint8_t flag) {
    ZRMOXEffectRecord e{};
    e.name = name;
    e.name_length = static_cast<int32_t>(std::strlen(name));
    e.variable_count = static_cast<int32_t>(vars.size());
    e.class_count = classes;
    for (size_t i = 0; i < vars.size(); ++i) {
      e.variables[i] = zrmoxFindVariable(o, vars[i], static_cast<int32_t>(std::strlen(vars[i])));
    }
    e.flag = flag;
    zrmoxAddEffect(o, model, &e);
  };
  effect("Intercept", {}, 0, 0);
  effect("trend", {"trend"}, 0, 1);
  effect("price", {"price"}, 0, 1);
  effect("dow", {"dow"}, 1, 1);
  effect("month", {"month"}, 1, 1);
  effect("cross_attr", {"i1", "i2", "i3"}, 3, 0);
  return o;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double g_peak_after_selection = 0;

void BM_StepwiseAic(benchmark::State& state) {
  ZRHandle* h = zr::host::handle();
  ZRExtension* ext = h->zrLoadExtension(h, u"zrmox", 5, 0);
  const auto rows = group_rows(0);
  const auto buffer = pack(rows);
  int32_t estimates = 0;
  for (auto _ : state) {
    ZRMOXObject* o = make_object(ext);
    zrmoxSetData(o, buffer.data(), static_cast<int64_t>(rows.size()), kRowSize, 0);
    ZRMOXSelectionRecord s{};
    s.method = ZRMOX_METHOD_STEPWISE;
    s.criterion = ZRMOX_CRITERION_AIC;
    s.entry_level = 0.05;
    if (zrmoxFit(o, &s, 0) != ZR_OK) state.SkipWithError("the fit failed");
    zrmoxQuery(o, ZRMOX_QUERY_ESTIMATE_COUNT, &estimates, 0);
    zrmoxDestroy(&o);
  }
  h->zrExtensionRelease(ext);
  g_peak_after_selection = peak_rss_mb();
  state.counters["rows"] = static_cast<double>(rows.size());
  state.counters["estimates"] = estimates;
}

void BM_DenseFullFit(benchmark::State& state) {
  const auto rows = group_rows(0);
  const Eigen::Index n = static_cast<Eigen::Index>(rows.size());
  constexpr Eigen::Index cells = 6 * 7 * 7;
  constexpr Eigen::Index p = 1 + 2 + 7 + 12 + cells;
  double sse = 0;
  for (auto _ : state) {
    Eigen::MatrixXd x = Eigen::MatrixXd::Zero(n, p);
    Eigen::VectorXd y(n);
    for (Eigen::Index i = 0; i < n; ++i) {
      const Record& r = rows[static_cast<size_t>(i)];
      const double sw = std::sqrt(r.w);
      x(i, 0) = sw;
      x(i, 1) = sw * r.trend;
      x(i, 2) = sw * r.price;
      x(i, 3 + r.classes[0]) = sw;
      x(i, 10 + r.classes[1]) = sw;
      x(i, 22 + (r.classes[2] * 7 + r.classes[3]) * 7 + r.classes[4]) = sw;
      y(i) = sw * r.y;
    }
    const Eigen::VectorXd b = x.colPivHouseholderQr().solve(y);
    sse = (y - x * b).squaredNorm();
    benchmark::DoNotOptimize(sse);
  }
  state.counters["sse"] = sse;
}

BENCHMARK(BM_StepwiseAic)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DenseFullFit)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

class Times : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) seconds[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Times reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double ours = 0;
  double baseline = 0;
  for (const auto& [name, t] : reporter.seconds) {
    if (name.rfind("BM_StepwiseAic", 0) == 0) ours = t;
    if (name.rfind("BM_DenseFullFit", 0) == 0) baseline = t;
  }
  if (ours > 0 && baseline > 0) {
    std::printf("stepwise AIC selection of one by-group = %.2f full dense fits (goal < 10)\n",
                ours / baseline);
    std::printf("peak resident memory after the selection runs: %.1f MB\n", g_peak_after_selection);
  }
  benchmark::Shutdown();
  return 0;
}
