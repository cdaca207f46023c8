// Trapezoidal rule on an exponentially substituted variable, with automatic truncation of infinite
// ranges and step halving until two estimates agree.
#include "numeric/trapezoid.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "base/checked_math.h"

namespace {

constexpr double kHuge = 0x1p512;
constexpr double kExpUnderflow = -708.3964185;
constexpr double kExpOverflow = 709.782712893384;
constexpr int32_t kFirstScanLimit = 10000;

// One integration over a caller's record; every member function returns false on failure.
class Integration {
 public:
  explicit Integration(Trapezoid_Record& r) : r_(r) {}

  bool run(double* result);

 private:
  // The magnitudes of the last three terms of a truncation scan.
  struct Window {
    double m[3] = {0.0, kHuge, kHuge};
    void push(double term) {
      m[0] = m[1];
      m[1] = m[2];
      m[2] = std::fabs(term);
    }
    double total() const { return m[0] + m[1] + m[2]; }
    void scale(double f) {
      for (double& v : m) v *= f;
    }
  };

  bool multiplicative() const { return r_.substitution != TRAPEZOID_PLAIN; }

  double abscissa(double t) const {
    switch (r_.substitution) {
      case TRAPEZOID_SEMI_INFINITE:
        return r_.lower_limit + t;
      case TRAPEZOID_FINITE:
        return (t * r_.upper_limit + r_.lower_limit) / (t + 1.0);
      default:
        return t;
    }
  }

  double weight(double t) const {
    switch (r_.substitution) {
      case TRAPEZOID_SEMI_INFINITE:
        return t;
      case TRAPEZOID_FINITE:
        return (t / (t + 1.0)) / (t + 1.0);
      default:
        return 1.0;
    }
  }

  bool at_end(double x) const {
    switch (r_.substitution) {
      case TRAPEZOID_SEMI_INFINITE:
        return x == r_.lower_limit;
      case TRAPEZOID_FINITE:
        return x == r_.lower_limit || x == r_.upper_limit;
      default:
        return false;
    }
  }

  // The weighted integrand value at scan variable t. A point on an interval end contributes
  // nothing, unless the terms before it were still significant and the caller asked for that
  // to fail.
  bool term_at(double t, double* term) {
    if (t > kHuge) return false;
    const double x = abscissa(t);
    if (at_end(x)) {
      r_.end_hit = 1;
      r_.end_abscissa = x;
      r_.end_term = r_.last_term;
      if (r_.strict_end &&
          std::fabs(r_.last_term) > std::fabs(r_.magnitude_reference) * r_.tolerance) {
        return false;
      }
      r_.last_term = 0.0;
      *term = 0.0;
      return true;
    }
    double f = 0.0;
    if (r_.integrand(x, r_.integrand_data, &f) != 0) return false;
    r_.last_term = f * weight(t);
    *term = r_.last_term;
    return true;
  }

  // Brings what was summed in the applied scale over to a scale the integrand raised.
  bool follow_scale(Window* window) {
    if (!r_.scaled || r_.current_scale == r_.applied_scale) return true;
    const int64_t raise =
        static_cast<int64_t>(r_.current_scale) - static_cast<int64_t>(r_.applied_scale);
    const double exponent = -static_cast<double>(raise) * r_.log_base;
    if (exponent > kExpOverflow) return false;
    const double factor = exponent < kExpUnderflow ? 0.0 : checked_exp(exponent);
    r_.sum *= factor;
    r_.estimate *= factor;
    if (window) window->scale(factor);
    r_.applied_scale = r_.current_scale;
    return true;
  }

  // Adds one term to the running sum; false (with the overflow flag) when the sum leaves
  // the safe range.
  bool add(double term) {
    r_.sum += term;
    if (std::fabs(r_.sum) > kHuge) {
      r_.overflow = 1;
      return false;
    }
    return true;
  }

  // Scans from t0 in one direction until three terms in a row are negligible or the limit
  // is reached; the number of points taken goes to *count.
  bool truncation_scan(int direction, int32_t limit, int32_t* count) {
    const double h = r_.step * direction;
    const double factor = multiplicative() ? checked_exp(h) : 0.0;
    Window window;
    double t = t0_;
    for (int32_t k = 1; k <= limit; ++k) {
      t = multiplicative() ? t * factor : t0_ + k * h;
      double term = 0.0;
      if (!term_at(t, &term) || !follow_scale(&window) || !add(term)) return false;
      window.push(term);
      if (window.total() <= std::fabs(r_.truncation_tolerance * r_.sum)) {
        *count = k;
        return true;
      }
    }
    *count = limit;
    return true;
  }

  // The midpoints between the current grid points in one direction: count + 1 of them.
  bool midpoint_scan(int direction, int64_t count) {
    const double h = r_.step * direction;
    const double factor = multiplicative() ? checked_exp(h) : 0.0;
    double t = multiplicative() ? t0_ * checked_exp(0.5 * h) : t0_ + 0.5 * h;
    for (int64_t k = 0; k <= count; ++k) {
      if (k > 0) t = multiplicative() ? t * factor : t0_ + (k + 0.5) * h;
      double term = 0.0;
      if (!term_at(t, &term) || !follow_scale(nullptr) || !add(term)) return false;
    }
    return true;
  }

  // What two estimates are compared by: in scaled mode the log of the integral in the scale
  // base, so the test does not depend on the scale.
  double compared_value(double t) const {
    if (!r_.scaled) return t;
    return std::log(std::fabs(t)) * r_.inverse_log_base + r_.current_scale;
  }

  bool converged(double previous, double v) const {
    const double change = std::fabs(previous - v);
    if (r_.convergence_rule == 0) return change < std::fmax(std::fabs(c_ * v), r_.tolerance);
    if (change < std::fabs(c_ * v)) return true;
    return r_.scaled && r_.accept_near_one && std::fabs(v) < r_.tolerance;
  }

  Trapezoid_Record& r_;
  double t0_ = 0.0;
  double c_ = 0.0;
};

bool Integration::run(double* result) {
  if (r_.substitution < TRAPEZOID_PLAIN || r_.substitution > TRAPEZOID_FINITE ||
      r_.integrand == nullptr) {
    return false;
  }
  const double tau = r_.tolerance;
  c_ = r_.tolerance_code == TRAPEZOID_TIGHT_TOLERANCE_CODE ? std::pow(tau, 0.75) : std::sqrt(tau);
  r_.truncation_tolerance = tau * 0.33333333333333;
  r_.down_count = kFirstScanLimit;
  r_.up_count = kFirstScanLimit;
  r_.estimate = 0.0;
  if (r_.scaled) {
    r_.log_base = std::log(r_.scale_base);
    r_.inverse_log_base = 1.0 / r_.log_base;
  }
  const double h0 = r_.initial_step;
  r_.step = h0;
  r_.half_step = h0;
  const double p = r_.start_point;
  switch (r_.substitution) {
    case TRAPEZOID_SEMI_INFINITE:
      t0_ = p - r_.lower_limit > 0.0 ? p - r_.lower_limit : h0;
      break;
    case TRAPEZOID_FINITE: {
      r_.width = r_.upper_limit - r_.lower_limit;
      const double ratio = (p - r_.lower_limit) / (r_.upper_limit - p);
      const bool at_upper =
          std::fabs(p - r_.upper_limit) < std::fabs(r_.upper_limit) * 1.053671212772351e-08;
      t0_ = at_upper || !(ratio >= 0.0) ? 1.0 : ratio;
      break;
    }
    default:
      t0_ = p;
  }

  double w0 = 0.0;
  if (!term_at(t0_, &w0)) return false;
  r_.estimate = w0;
  if (r_.scaled) r_.applied_scale = r_.current_scale;
  if (std::fabs(w0) < (1.0 / tau) / DBL_MAX || r_.overflow) return false;

  // Truncation: how far each way the terms matter.
  r_.sum = 0.0;
  r_.magnitude_reference = r_.scaled ? r_.current_scale + 1.0 : 1.0;
  if (!truncation_scan(+1, r_.up_count, &r_.up_count)) return false;
  r_.magnitude_reference = r_.sum + (r_.scaled ? r_.current_scale : 0.0);
  if (!truncation_scan(-1, r_.down_count, &r_.down_count)) return false;
  // Points per direction of the next halving; the record's counts become running totals.
  int64_t up = r_.up_count;
  int64_t down = r_.down_count;

  double t_estimate = (r_.sum + r_.estimate) * h0;
  if (r_.substitution == TRAPEZOID_FINITE) t_estimate *= r_.width;
  r_.estimate = t_estimate;
  if (r_.scaled) r_.magnitude_reference = t_estimate + r_.current_scale;
  double previous = compared_value(t_estimate);
  r_.half_step = h0 / 2.0;
  r_.halvings = 0;

  const int64_t point_limit = r_.point_limit > 32767 ? r_.point_limit : 32767;
  for (;;) {
    if (++r_.halvings > r_.halving_limit) return false;
    r_.sum = 0.0;
    if (!midpoint_scan(+1, up) || !midpoint_scan(-1, down)) return false;
    const double sum = r_.substitution == TRAPEZOID_FINITE ? r_.sum * r_.width : r_.sum;
    const double t_previous = r_.estimate;
    const double t_new = (t_previous + r_.step * sum) / 2.0;
    r_.step /= 2.0;
    r_.half_step = r_.step / 2.0;
    up *= 2;
    down *= 2;
    if (r_.up_count + up > point_limit || r_.down_count + down > point_limit) return false;
    r_.up_count += static_cast<int32_t>(up);
    r_.down_count += static_cast<int32_t>(down);
    r_.last_relative_change =
        t_new == 0.0 ? kHuge : std::fabs(t_previous - t_new) / std::fabs(t_new);
    r_.estimate = t_new;
    const double v = compared_value(t_new);
    if (converged(previous, v)) {
      *result = t_new;
      return true;
    }
    previous = v;
  }
}

}  // namespace

extern "C" {

int32_t prob_trapezoid_integrate(Trapezoid_Record* record, double* result) {
  return Integration(*record).run(result) ? 0 : 1;
}

}  // extern "C"
