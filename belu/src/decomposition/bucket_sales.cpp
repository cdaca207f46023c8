// Expected sales of a fare bucket: E[min(D, a)] and Var[min(D, a)] for the bucket's demand D
// (normal or gamma with the bucket's mean and variance) when a units are open to it.
#include "decomposition/bucket_sales.h"

#include <cmath>

#include "numeric/gamma_dist.h"
#include "numeric/normal_dist.h"

namespace {

constexpr double kMinVariance = 1e-6;
constexpr double kMinShape = 1.1e-9;
constexpr double kMinMass = 1e-6;

double shape_at_least(double shape) {
  return shape > kMinShape ? shape : kMinShape;
}

}  // namespace

extern "C" {

int32_t belu_opt_bucket_sales(double mean, double variance, double limit, int32_t distribution,
                              double certain_ratio, double* sales, double* sales_variance) {
  if (variance < kMinVariance || mean / variance > certain_ratio) {
    *sales = mean < limit ? mean : limit;
    if (sales_variance != nullptr) *sales_variance = variance;
    return OPT_SALES_OK;
  }

  if (distribution == 1) {
    const double sd = std::sqrt(variance);
    const double z = (limit - mean) / sd;
    const double below = prob_normal_cdf(z);
    double density = 0.0;
    if (Normal_PDF(z, &density) != 0) return OPT_SALES_NORMAL_PDF_FAILED;
    const double x = mean - sd * (density - z + z * below);
    *sales = x > 0.0 ? x : 0.0;
    if (sales_variance != nullptr) {
      double v = 0.0;
      if (below >= kMinMass) {
        const double h = -density / below;
        v = below * variance * ((z - h) * h + (1.0 - below) * (z - h) * (z - h) + 1.0);
      }
      *sales_variance = v;
    }
    return OPT_SALES_OK;
  }

  // Gamma with shape k and scale theta; E[D; D <= a] = mean P(k + 1, a / theta).
  const double theta = variance / mean;
  const double x = limit / theta;
  const double k = mean * mean / variance;
  double below = 0.0;
  double below_1 = 0.0;
  if (Gamma_CDF(x, shape_at_least(k), &below) != 0 ||
      Gamma_CDF(x, shape_at_least(k + 1.0), &below_1) != 0) {
    return OPT_SALES_GAMMA_CDF_FAILED;
  }
  const double expected = below_1 * mean + (1.0 - below) * limit;
  if (sales_variance != nullptr) {
    // E[D^2; D <= a] = k (k + 1) theta^2 P(k + 2, a / theta).
    double below_2 = 0.0;
    if (Gamma_CDF(x, shape_at_least(k + 2.0), &below_2) != 0) return OPT_SALES_GAMMA_CDF_FAILED;
    const double rate = mean / variance;
    *sales_variance = (mean * mean + variance) - (1.0 - below_2) * k * (k + 1.0) / (rate * rate) +
                      limit * limit * (1.0 - below) - expected * expected;
  }
  *sales = expected;
  return OPT_SALES_OK;
}

}  // extern "C"
