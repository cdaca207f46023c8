// The overbooking limit of one resource and night: how many bookings beyond the capacity still to
// sell may be accepted, balancing the revenue of one more booking against the cost of walking a ...
#include "decomposition/ovbk_formula.h"

#include <cmath>

#include "numeric/normal_dist.h"

namespace {

constexpr double kMinShow = 1e-6;
constexpr double kMinProbability = 1e-6;
constexpr double kMaxProbability = 0.999999;
constexpr double kDiscriminantSlack = 1e-6;

// Truncation toward zero into 32 bits; values beyond the range stop at its ends and a value
// that is not a number gives 0.
int32_t truncate(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return OPT_OVBK_UNLIMITED;
  if (v <= -2147483648.0) return -OPT_OVBK_UNLIMITED - 1;
  return static_cast<int32_t>(v);
}

double larger(double a, double b) {
  return a > b ? a : b;
}

double smaller(double a, double b) {
  return a < b ? a : b;
}

// Total bookings T at which the expected show-ups exceed the show-up capacity L by z standard
// deviations, where z comes from the critical ratio of one more booking.
int32_t total_bookings(double R, double A, double c, double n, double p, double L, double S,
                       double Q, double W, double w, double fc, double fn) {
  const double q = 1.0 - p;
  // Break-even bookings and the average show rate of the booking set there.
  const double y0 = (L - Q + p * S) / p;
  const double y1 = larger(y0, L);
  const double show_rate = (larger(0.0, y1 - S) * p + Q) / larger(S, y1);
  // Unreachable for non-negative statistics with L > 0; stay at the capacity otherwise.
  if (!(p > 0.0) || !(show_rate > 0.0)) return truncate(L);

  const double retained = c + n > 1e-6 ? (1.0 - fc) * c + (1.0 - c) * n * (1.0 - fn) : 0.0;
  const double ratio = (p * (R + A) + R * retained) / ((R + A + w) * show_rate);
  if (!(ratio == ratio)) return truncate(L);
  const double z =
      prob_normal_quantile(smaller(kMaxProbability, larger(kMinProbability, 1.0 - ratio)));

  // (p y + Q - p S - L)^2 = z^2 (W + p q (y - S)) as a y^2 + b y + k = 0.
  const double a = p * p;
  const double e = Q - p * S - L;
  const double b = 2.0 * p * e - q * z * z * p;
  const double k = e * e - z * z * (W - p * q * S);
  double D = b * b - 4.0 * a * k;
  if (!(D >= -kDiscriminantSlack)) return truncate(L);
  if (D < kDiscriminantSlack) D = 0.0;
  const double root = std::sqrt(D);
  const double y = z < 0.0 ? (root - b) / (2.0 * a) : -(b + root) / (2.0 * a);
  return truncate(larger(L, std::floor(y + 0.5)));
}

}  // namespace

extern "C" {

int32_t belu_opt_func_ovbk(double avgRevenue, double avgRevAdj, double cancelRate,
                           double noshowRate, double rem_cap, double sum_s, double sum_sq,
                           double sum_spq, double cost_of_walk, double cancelRefundPct,
                           double noshowRefundPct, int32_t* total_booking, int32_t* overbooking) {
  const double R = avgRevenue;
  const double A = avgRevAdj;
  const double c = cancelRate;
  const double n = noshowRate;
  const double K = rem_cap;
  const double w = cost_of_walk;

  const double u = larger(0.0, c + n - c * n);
  const double p = larger(kMinShow, 1.0 - u);
  const double L = K + sum_s;

  int32_t O = 0;
  if (!(L > 0.0) || !(R + A > 0.0) || std::isnan(w)) {
    O = 0;
  } else if (w <= 0.0) {
    O = OPT_OVBK_UNLIMITED;
  } else {
    const int32_t T0 = total_bookings(R, A, c, n, p, L, sum_s, sum_sq, sum_spq, w, cancelRefundPct,
                                      noshowRefundPct);
    O = truncate(larger(0.0, std::floor(0.5 - L + T0)));
  }
  *total_booking = truncate(smaller(2147483647.0, std::floor(K + 0.5 + O)));
  *overbooking = O;
  return 0;
}

}  // extern "C"
