// The probability functions against equivalents built on the standard library, in one run:
// the normal distribution function against 0.5 erfc(-x / sqrt 2), the normal quantile against
// two Halley steps on that erfc from a rational start, and the gamma distribution function
// and its inverse against the textbook series / continued fraction with std::lgamma (and
// Halley steps on it for the inverse), for shapes from 1e-3 to 1e9 by decade. Each run
// evaluates one batch of points spread over the distribution.
#include <benchmark/benchmark.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "numeric/gamma_dist.h"
#include "numeric/normal_dist.h"
#include "std_normal.h"

namespace {

constexpr int kPoints = 64;
using belu_bench::std_normal_cdf;
using belu_bench::std_normal_quantile;

// P(a, x) by the power series below a + 1 and Legendre's continued fraction (modified Lentz)
// above it.
double std_gamma_p(double a, double x) {
  if (x <= 0.0) return 0.0;
  const double prefix = std::exp(a * std::log(x) - x - std::lgamma(a));
  if (x < a + 1.0) {
    double ap = a;
    double term = 1.0 / a;
    double sum = term;
    for (int n = 0; n < 1000000; ++n) {
      ap += 1.0;
      term *= x / ap;
      sum += term;
      if (std::fabs(term) < std::fabs(sum) * 1e-16) break;
    }
    return sum * prefix;
  }
  double b = x + 1.0 - a;
  double c = 1.0 / DBL_MIN;
  double d = 1.0 / b;
  double h = d;
  for (int i = 1; i < 1000000; ++i) {
    const double an = -i * (i - a);
    b += 2.0;
    d = an * d + b;
    if (std::fabs(d) < DBL_MIN) d = DBL_MIN;
    c = b + an / c;
    if (std::fabs(c) < DBL_MIN) c = DBL_MIN;
    d = 1.0 / d;
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1.0) < 1e-16) break;
  }
  return 1.0 - prefix * h;
}

// x with P(a, x) = p: Halley steps on std_gamma_p from a Wilson-Hilferty start (a power-law
// start for shapes below 1), stopping at a relative step of 1e-8 as the engine's search does.
double std_gamma_inv(double p, double a) {
  const double lgamma_a = std::lgamma(a);
  double x;
  if (a > 1.0) {
    const double z = std_normal_quantile(p);
    const double w = 1.0 - 1.0 / (9.0 * a) + z / (3.0 * std::sqrt(a));
    x = w > 0.0 ? a * w * w * w : 1e-3;
  } else {
    const double t = 1.0 - a * (0.253 + a * 0.12);
    x = p < t ? std::pow(p / t, 1.0 / a) : 1.0 - std::log(1.0 - (p - t) / (1.0 - t));
  }
  for (int j = 0; j < 50; ++j) {
    if (x <= 0.0) return 0.0;
    const double err = std_gamma_p(a, x) - p;
    const double density = std::exp((a - 1.0) * std::log(x) - x - lgamma_a);
    if (density == 0.0) break;
    const double u = err / density;
    const double dx = u / (1.0 - 0.5 * std::fmin(1.0, u * ((a - 1.0) / x - 1.0)));
    x -= dx;
    if (x <= 0.0) x = 0.5 * (x + dx);
    if (std::fabs(dx) < 1e-8 * x) break;
  }
  return x;
}

// ---- inputs -------------------------------------------------------------------------------

std::vector<double> normal_points() {
  std::vector<double> x(kPoints);
  for (int i = 0; i < kPoints; ++i) x[i] = -8.0 + 16.0 * (i + 0.5) / kPoints;
  return x;
}

std::vector<double> probabilities() {
  std::vector<double> p(kPoints);
  for (int i = 0; i < kPoints; ++i) p[i] = 0.005 + 0.99 * i / (kPoints - 1);
  return p;
}

double shape_of(int decade) {
  return std::pow(10.0, decade);
}

// Points over the body of the distribution: five standard deviations either way of the mean
// for shapes of 1 and more, 1e-3 to 20 below.
std::vector<double> gamma_points(double a) {
  std::vector<double> x(kPoints);
  for (int i = 0; i < kPoints; ++i) {
    const double f = static_cast<double>(i) / (kPoints - 1);
    x[i] = a >= 1.0 ? std::fmax(a + (-5.0 + 10.0 * f) * std::sqrt(a), 1e-3)
                    : std::pow(10.0, -3.0 + 4.3 * f);
  }
  return x;
}

// ---- benchmarks ---------------------------------------------------------------------------

void BM_NormalCdf(benchmark::State& state) {
  const auto x = normal_points();
  for (auto _ : state) {
    for (double v : x) benchmark::DoNotOptimize(prob_normal_cdf(v));
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_StdNormalCdf(benchmark::State& state) {
  const auto x = normal_points();
  for (auto _ : state) {
    for (double v : x) benchmark::DoNotOptimize(std_normal_cdf(v));
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_NormalQuantile(benchmark::State& state) {
  const auto p = probabilities();
  for (auto _ : state) {
    for (double v : p) benchmark::DoNotOptimize(prob_normal_quantile(v));
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_StdNormalQuantile(benchmark::State& state) {
  const auto p = probabilities();
  for (auto _ : state) {
    for (double v : p) benchmark::DoNotOptimize(std_normal_quantile(v));
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_GammaCdf(benchmark::State& state) {
  const double a = shape_of(static_cast<int>(state.range(0)));
  const auto x = gamma_points(a);
  int failures = 0;
  for (auto _ : state) {
    for (double v : x) {
      double out = 0.0;
      failures += Gamma_CDF(v, a, &out);
      benchmark::DoNotOptimize(out);
    }
  }
  state.counters["failed"] = failures / static_cast<double>(state.iterations());
}

void BM_StdGammaCdf(benchmark::State& state) {
  const double a = shape_of(static_cast<int>(state.range(0)));
  const auto x = gamma_points(a);
  for (auto _ : state) {
    for (double v : x) benchmark::DoNotOptimize(std_gamma_p(a, v));
  }
}

void BM_GammaInv(benchmark::State& state) {
  const double a = shape_of(static_cast<int>(state.range(0)));
  const auto p = probabilities();
  int failures = 0;
  for (auto _ : state) {
    for (double v : p) {
      double out = 0.0;
      failures += Gamma_INV(v, a, &out);
      benchmark::DoNotOptimize(out);
    }
  }
  state.counters["failed"] = failures / static_cast<double>(state.iterations());
}

void BM_StdGammaInv(benchmark::State& state) {
  const double a = shape_of(static_cast<int>(state.range(0)));
  const auto p = probabilities();
  for (auto _ : state) {
    for (double v : p) benchmark::DoNotOptimize(std_gamma_inv(v, a));
  }
}

BENCHMARK(BM_NormalCdf);
BENCHMARK(BM_StdNormalCdf);
BENCHMARK(BM_NormalQuantile);
BENCHMARK(BM_StdNormalQuantile);
BENCHMARK(BM_GammaCdf)->DenseRange(-3, 9)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StdGammaCdf)->DenseRange(-3, 9)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GammaInv)->DenseRange(-3, 9)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StdGammaInv)->DenseRange(-3, 9)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Overflow raises through the host's exception frames: run on an engine thread.
  belu_bench::start_engine_thread();
  belu_bench::Ratio_Reporter reporter;
  reporter.add("normal distribution function", "BM_NormalCdf", "BM_StdNormalCdf",
               "prob_normal_cdf vs 0.5 erfc (goal >= 0.5)");
  reporter.add("normal quantile", "BM_NormalQuantile", "BM_StdNormalQuantile",
               "prob_normal_quantile vs erfc-based Halley (goal >= 0.5)");
  reporter.on_finish([](const std::map<std::string, double>& times) {
    auto time_of = [&](const std::string& name) {
      const auto it = times.find(name);
      return it == times.end() ? 0.0 : it->second;
    };
    std::printf("gamma throughput against the std::lgamma-based equivalents, per shape:\n");
    std::printf("%8s %14s %14s %10s %14s %14s %10s\n", "shape", "CDF us/batch", "std us/batch",
                "ratio", "INV us/batch", "std us/batch", "ratio");
    for (int d = -3; d <= 9; ++d) {
      auto run = [&](const char* name) {
        char full[64];
        std::snprintf(full, sizeof full, "%s/%d", name, d);
        return time_of(full);
      };
      const double cdf = run("BM_GammaCdf");
      const double std_cdf = run("BM_StdGammaCdf");
      const double inv = run("BM_GammaInv");
      const double std_inv = run("BM_StdGammaInv");
      if (cdf <= 0 || inv <= 0) continue;
      std::printf("%6s1e%-2d %14.2f %14.2f %10.3f %14.2f %14.2f %10.3f\n", "", d, cdf, std_cdf,
                  std_cdf / cdf, inv, std_inv, std_inv / inv);
    }
  });
  return belu_bench::run_benchmarks(argc, argv, reporter);
}
