// The gamma distribution with shape a and scale 1: the regularised incomplete gamma function in
// logarithmic form, log P(a, x) and log Q(a, x), the log density, and quantiles.
#include "numeric/gamma_dist.h"

#include <cmath>
#include <cstdint>

#include "base/checked_math.h"
#include "base/text_case.h"
#include "numeric/normal_dist.h"
#include "numeric/root_search.h"
#include "numeric/special_functions.h"
#include "numeric/trapezoid.h"

namespace {

constexpr double kMinRequestTolerance = 8.881784197001256e-16;
constexpr double kMinEvaluationTolerance = 5.551115123125785e-16;
constexpr double kDoubleMax = 1.7976931348623157e308;
constexpr double kSmallestNormal = 2.225073858507202e-308;
// What stands for log 0 where log(1 + v) meets v = -1.
constexpr double kLogOfZero = -1.3407807929943e154;
// Beyond this p the secant on the log-odds cannot resolve the quantile.
constexpr double kLargestQuantileP = 0.9999999894632878;
constexpr double kRelativeStep = 1.053671212772351e-08;
// From this shape on, the Wilson-Hilferty cube-root approximation is used near the centre.
constexpr double kWilsonHilfertyShape = 1e9;
constexpr int kFractionSteps = 999;
constexpr int kSeriesTerms = 2001;
constexpr int kAsymptoticTerms = 100;
constexpr int kBracketSteps = 50;
constexpr int kSecantSteps = 70;

// log(1 + v), with the stand-in for log 0 at v = -1.
double log1p_or_floor(double v) {
  return v == -1.0 ? kLogOfZero : prob_log1p(v);
}

// log(1 - e^t): the other tail from one tail's logarithm.
double log_complement(double t) {
  const double e = checked_exp(t);
  return e == 1.0 ? kLogOfZero : prob_log1p(-e);
}

// The series and fractions work at shape a + 1 for shapes below 1; the caller's shape is
// back in the record on every way out.
class Shape_Restore {
 public:
  explicit Shape_Restore(Gamma_Dist_Record& r) : r_(r), shape_(r.shape) {}
  ~Shape_Restore() { r_.shape = shape_; }
  Shape_Restore(const Shape_Restore&) = delete;
  Shape_Restore& operator=(const Shape_Restore&) = delete;

 private:
  Gamma_Dist_Record& r_;
  double shape_;
};

// Sets the reduced shape and returns the shape a' the computation uses.
double raised_shape(Gamma_Dist_Record& r) {
  const double a = r.shape;
  if (a < 1.0) {
    r.reduced_shape = a;
    r.shape = a + 1.0;
    return a + 1.0;
  }
  r.reduced_shape = a - 1.0;
  return a;
}

// The convergents A/B of a continued fraction 1 + t1/(1 + t2/(1 + ...)) (times a leading
// factor held in the start values), by the three-term recurrence.
class Convergents {
 public:
  Convergents(double a_prev, double a, double b_prev, double b)
      : a_prev_(a_prev), a_(a), b_prev_(b_prev), b_(b) {}

  // Takes in the next partial numerator t; true when the value has settled, in *v.
  bool next(double t, double tolerance, double* v) {
    const double a_new = a_ + t * a_prev_;
    const double b_new = b_ + t * b_prev_;
    const double f = a_new / b_new;
    if (std::fabs(f - f_prev_) < tolerance * f) {
      *v = f;
      return true;
    }
    f_prev_ = f;
    a_prev_ = a_;
    b_prev_ = b_;
    a_ = a_new;
    b_ = b_new;
    rescale();
    return false;
  }
  void set_previous_value(double f) { f_prev_ = f; }

 private:
  // Exact power-of-two scaling whenever the older numerator drifts far from 1, so the
  // recurrence stays inside the doubles.
  void rescale() {
    const double m = std::fabs(a_prev_);
    if (m >= 1.491668147e-154 && m <= 1.3407807929943e154) return;
    int e = 0;
    std::frexp(a_prev_, &e);
    a_prev_ = std::ldexp(a_prev_, -e);
    b_prev_ = std::ldexp(b_prev_, -e);
    a_ = std::ldexp(a_, -e);
    b_ = std::ldexp(b_, -e);
  }

  double a_prev_, a_, b_prev_, b_;
  double f_prev_ = 1.0;
};

// Legendre's continued fraction for Gamma(a, x), in units of x^(a-1) e^-x.
bool upper_fraction(double a, double x, double tolerance, double* v) {
  Convergents c(0.0, 1.0, 1.0, 1.0);
  for (int k = 0; k <= kFractionSteps; ++k) {
    const double j = k / 2 + 1;
    if (c.next(k % 2 == 0 ? (j - a) / x : j / x, tolerance, v)) return true;
  }
  return false;
}

// The continued fraction for gamma(a, x), in units of x^(a-1) e^-x.
bool lower_fraction(double a, double x, double tolerance, double* v) {
  double d = a + 1.0;
  double i = 0.0;
  Convergents c(x / a, x / a, 1.0, 1.0 - x / d);
  c.set_previous_value((x / a) / (1.0 - x / d));
  for (int k = 2; k <= kFractionSteps; ++k) {
    d += 1.0;
    double t;
    if (k % 2 == 0) {
      i += 1.0;
      t = (x / (d - 1.0)) * (i / d);
    } else {
      t = -(x / (d - 1.0)) * ((i + a) / d);
    }
    if (c.next(t, tolerance, v)) return true;
  }
  return false;
}

// log(x^(a-1) e^-x / Gamma(a)); near the centre of large shapes through the Stirling
// correction, so that the large terms cancel analytically. There a - x is exact and
// log(x/a) is taken as log(1 + (x - a)/a), so that nothing of the size of a is rounded.
double log_density_at(double a, double x) {
  if (a >= 10.0 && std::fabs(x / a - 1.0) <= 0.3) {
    return (a - 1.0) * prob_log1p((x - a) / a) + (a - x) - PROB_LOG_SQRT_2PI - 0.5 * std::log(a) -
           prob_stirling_correction(a);
  }
  return (a - 1.0) * std::log(x) - prob_lgamma(a) - x;
}

// The asymptotic expansion of the upper tail for x far above the shape; 1 when it did not
// settle (the caller integrates instead).
int32_t asymptotic_upper(Gamma_Dist_Record& r) {
  const double a = r.shape;
  const double x = r.x;
  double sum = 0.0;
  double term = 1.0;
  int k = 1;
  for (; k <= kAsymptoticTerms; ++k) {
    term *= (a - k) / x;
    sum += term;
    if (!(std::fabs(term) > 1e-12 * std::fabs(sum))) break;
  }
  if (k >= kAsymptoticTerms - 1) return 1;
  r.reduced_shape = a - 1.0;
  r.log_density = (a - 1.0) * std::log(x) - prob_lgamma(a) - x;
  r.log_upper = r.log_density + log1p_or_floor(sum);
  r.log_lower = log_complement(r.log_upper);
  return 0;
}

// log P, log Q and the log density at the record's x (x = 0 included).
int32_t evaluate(Gamma_Dist_Record& r) {
  const double a = r.shape;
  const double x = r.x;
  // A NaN fails here too rather than travel on as a probability.
  if (!(x >= 0.0) || !(a > 1e-9)) return 1;
  if (x == 0.0) {
    r.log_lower = -kDoubleMax;
    r.log_upper = 0.0;
    r.log_density = a > 1.0 ? -kDoubleMax : a < 1.0 ? kDoubleMax : 0.0;
    return 0;
  }
  if (r.tolerance < kMinEvaluationTolerance) r.tolerance = kMinEvaluationTolerance;
  int32_t status;
  if (x / a >= 100.0 && a >= 0.5) {
    status = asymptotic_upper(r);
    if (status != 0) status = prob_gamma_tail_integral(&r);
  } else {
    status = prob_gamma_series_cf(&r);
    if (status != 0) status = prob_gamma_tail_integral(&r);
  }
  if (status != 0 || r.log_lower > 0.0 || r.log_upper > 0.0) return 1;
  return 0;
}

int32_t log_density_only(Gamma_Dist_Record& r) {
  const double a = r.shape;
  const double x = r.x;
  if (!(x >= 0.0) || !(a > 0.0)) return 1;
  if (x == 0.0) {
    r.log_density = a == 1.0 ? 0.0 : base_missing_value();
    return 0;
  }
  r.log_density = log_density_at(a, x);
  return 0;
}

// A point of the quantile search: x, log P and the log-odds log P - log Q.
struct Quantile_Point {
  double x;
  double log_lower;
  double log_odds;
};

bool evaluate_point(Gamma_Dist_Record& r, double x, Quantile_Point* point) {
  r.x = x;
  if (evaluate(r) != 0) return false;
  *point = {x, r.log_lower, r.log_lower - r.log_upper};
  return true;
}

// x with P(a, x) = p: bracket from a normal start, then secant steps on (log x, log-odds).
int32_t quantile_for_p(Gamma_Dist_Record& r) {
  const double a = r.shape;
  const double p = r.p;
  if (!(a > 1e-9) || !(p > 0.0 && p <= kLargestQuantileP)) return 1;
  const double lp = std::log(p);
  const double target = std::log(p / (1.0 - p));

  const double z = prob_normal_quantile(p);
  const double x0 = std::fmax(z * std::sqrt(a) + a, 1.0);
  r.step_up = std::fmin(3.0, std::fmax(1.5, 1.0 / (a * x0) + 1.0));
  r.step_down = std::fmin(0.9, 1.0 / r.step_up);
  Quantile_Point last;
  if (!evaluate_point(r, x0, &last)) return 1;
  if (last.log_lower == lp) return 0;

  Quantile_Point previous = last;
  const bool too_high = last.log_lower > lp;
  for (int n = 0; n < kBracketSteps; ++n) {
    if (too_high ? last.log_lower <= lp : last.log_lower >= lp) break;
    previous = last;
    if (!evaluate_point(r, last.x * (too_high ? r.step_down : r.step_up), &last)) return 1;
  }

  Quantile_Point pa = previous;
  Quantile_Point pb = last;
  for (int n = 0; n < kSecantSteps; ++n) {
    const double gap = target - pa.log_odds;
    const double rise = pb.log_odds - pa.log_odds;
    if (std::fabs(rise) <= std::fmax(2.0, std::fabs(gap)) * kSmallestNormal) {
      r.x = pa.x;
      return 0;
    }
    const double x = pa.x * checked_exp((std::log(pb.x) - std::log(pa.x)) * gap / rise);
    if (x < kSmallestNormal) return 1;
    Quantile_Point next;
    if (!evaluate_point(r, x, &next)) return 1;
    pb = pa;
    pa = next;
    if (std::fabs(pb.x - pa.x) < std::fmax(std::fabs(pa.x), r.x_scale) * kRelativeStep) {
      r.x = pa.x;
      return 0;
    }
  }
  return 1;
}

// x with Q(a, x) = q, by the general root search on log Q.
int32_t quantile_for_q(Gamma_Dist_Record& r) {
  Root_Search_Record search{};
  search.value_kind = ROOT_SEARCH_LOG_UPPER;
  search.interpolation = ROOT_SEARCH_GEOMETRIC;
  search.tolerance = kRelativeStep;
  search.closeness_tolerance = 1e-13;
  search.lower_bound = 0.0;
  search.data = &r;
  search.start = prob_gamma_root_start;
  search.value = prob_gamma_root_value;
  r.log_upper = std::log(r.q);
  search.value_slot = &r.log_upper;
  const int32_t status = prob_root_search(&search);
  if (status == 0) {
    r.x = search.current_point;
    return 0;
  }
  r.x = base_missing_value();
  return status;
}

}  // namespace

extern "C" {

int32_t prob_gamma_series_cf(Gamma_Dist_Record* record) {
  Gamma_Dist_Record& r = *record;
  Shape_Restore restore(r);
  const double a = r.shape;
  const double ap = raised_shape(r);
  const double x = r.x;
  const double tolerance = r.tolerance;
  const double log_density = log_density_at(ap, x);
  r.log_density = log_density;
  const bool lower_side = ap >= x || x <= 1.0;

  double v = 0.0;
  bool ok;
  if (ap < kWilsonHilfertyShape) {
    if (!lower_side) {
      ok = upper_fraction(ap, x, tolerance, &v);
    } else {
      double term = 1.0 / ap;
      double sum = term;
      int i = 1;
      for (; i <= kSeriesTerms; ++i) {
        term *= x / (ap + i);
        sum += term;
        if (term / sum <= tolerance) break;
      }
      if (i >= kSeriesTerms - 1) {
        ok = lower_fraction(ap, x, tolerance, &v);
      } else {
        v = sum * x;
        ok = true;
      }
    }
  } else {
    if (std::fabs(x - ap) <= 0.7 * std::sqrt(ap) + 0.02 * ap) {
      // Wilson and Hilferty: (x/a)^(1/3) is close to normal for large shapes.
      const double z = (std::cbrt(x / ap) - 1.0 + 1.0 / (9.0 * ap)) * std::sqrt(9.0 * ap);
      double normal_density = 0.0;
      return prob_log_normal_cdf(z, &r.log_lower, &r.log_upper, &normal_density);
    }
    ok = lower_side ? lower_fraction(ap, x, tolerance, &v) : upper_fraction(ap, x, tolerance, &v);
  }
  if (!ok) return 1;

  double t;
  if (a >= 1.0) {
    if (v <= 0.0) return 1;
    t = std::log(v) + log_density;
  } else if (lower_side) {
    // P(a, x) = P(a + 1, x) + x^a e^-x / Gamma(a + 1)
    t = log1p_or_floor(v) + log_density;
  } else {
    // Q(a, x) = Q(a + 1, x) - x^a e^-x / Gamma(a + 1)
    if (v <= 1.0) return 1;
    t = std::log(v - 1.0) + log_density;
  }
  if (a < 1.0) r.log_density = log_density + std::log(a) - std::log(x);
  if (lower_side) {
    r.log_lower = t;
    r.log_upper = log_complement(t);
  } else {
    r.log_upper = t;
    r.log_lower = log_complement(t);
  }
  return 0;
}

int32_t prob_gamma_integrand(double t, void* gamma_record, double* out) {
  const Gamma_Dist_Record& r = *static_cast<const Gamma_Dist_Record*>(gamma_record);
  Trapezoid_Record* integration = r.integrator;
  if (integration == nullptr) return 1;
  const double v = r.reduced_shape * std::log(t) - t;
  if (v > integration->current_scale) {
    if (v > 2147483647.0 || v < -2147483647.0) return 1;
    integration->current_scale = static_cast<int32_t>(v);
  }
  *out = checked_exp(v - integration->current_scale);
  return 0;
}

int32_t prob_gamma_tail_integral(Gamma_Dist_Record* record) {
  Gamma_Dist_Record& r = *record;
  Shape_Restore restore(r);
  const double a = r.shape;
  const double ap = raised_shape(r);
  const double x = r.x;
  const double peak = std::fmax(r.reduced_shape, 0.0);

  Trapezoid_Record integration{};
  integration.tolerance = r.tolerance;
  integration.lower_limit = x;
  integration.substitution = TRAPEZOID_SEMI_INFINITE;
  integration.convergence_rule = 1;
  integration.halving_limit = 30;
  integration.scaled = 1;
  integration.scale_base = 2.718281828459045;
  integration.applied_scale = -2147483647;
  integration.current_scale = -2147483647;
  integration.strict_end = 1;
  integration.accept_near_one = 1;
  integration.initial_step = 1.0 / std::fmax(1.0, std::log(ap));
  integration.start_point = x > peak ? x * (1.0 + 1.0 / ap) : peak;
  integration.integrand = prob_gamma_integrand;
  integration.integrand_data = &r;
  r.integrator = &integration;
  double integral = 0.0;
  const int32_t status = prob_trapezoid_integrate(&integration, &integral);
  // The link must not outlive the integration record.
  r.integrator = nullptr;
  if (status != 0) return 1;

  const double log_tail = integration.current_scale + std::log(integral) - prob_lgamma(ap);
  double log_density = r.reduced_shape * std::log(x) - prob_lgamma(ap) - x;
  double log_upper;
  if (a >= 1.0) {
    log_upper = std::fmin(log_tail, 0.0);
  } else {
    // Q(a, x) = Q(a + 1, x) - x^a e^-x / Gamma(a + 1)
    if (log_tail <= log_density) return 1;
    log_upper = std::fmin(log_tail + prob_log1p(-checked_exp(log_density - log_tail)), 0.0);
    log_density = std::log(r.reduced_shape) - std::log(x) + log_density;
  }
  r.log_density = log_density;
  r.log_upper = log_upper;
  r.log_lower = log_complement(log_upper);
  return 0;
}

int32_t prob_gamma_root_start(Root_Search_Record* search) {
  Gamma_Dist_Record& r = *static_cast<Gamma_Dist_Record*>(search->data);
  const double a = r.shape;
  const double z = prob_normal_quantile(r.q);
  const double start = std::fmax(a - z * std::sqrt(a), 1.0);
  const double up = std::fmax(1.5, 1.0 / (a * start) + 1.0);
  const double down = std::fmin(0.9, 1.0 / up);
  search->start_point = start;
  search->step_up = r.step_up = up;
  search->step_down = r.step_down = down;
  return 0;
}

int32_t prob_gamma_root_value(Root_Search_Record* search) {
  Gamma_Dist_Record& r = *static_cast<Gamma_Dist_Record*>(search->data);
  r.x = search->current_point;
  if (evaluate(r) != 0) return 1;
  search->current_value = r.log_upper;
  return 0;
}

int32_t prob_gamma_dist(Gamma_Dist_Record* record) {
  Gamma_Dist_Record& r = *record;
  if (r.mode == 0 || r.mode >= 16) return 1;
  if (r.tolerance < kMinRequestTolerance) r.tolerance = kMinRequestTolerance;
  const double x_scale_floor = 2.225073858507202e-305 / r.tolerance;
  if (r.x_scale < x_scale_floor) r.x_scale = x_scale_floor;
  if (r.mode & GAMMA_DIST_QUANTILE_P) return quantile_for_p(r);
  if (r.mode & GAMMA_DIST_QUANTILE_Q) return quantile_for_q(r);
  if ((r.mode & GAMMA_DIST_CDF) && evaluate(r) != 0) return 1;
  if (r.mode & GAMMA_DIST_DENSITY) return log_density_only(r);
  return 0;
}

int32_t Gamma_CDF(double x, double shape, double* out) {
  if (x <= 0.0) {
    *out = 0.0;
    return 0;
  }
  if (shape < 1e-8) {
    *out = 1.0;
    return 0;
  }
  Gamma_Dist_Record r{};
  r.mode = GAMMA_DIST_CDF;
  r.x = x;
  r.shape = shape;
  if (prob_gamma_dist(&r) != 0) return 1;
  *out = checked_exp(r.log_lower);
  return 0;
}

int32_t Gamma_INV(double p, double shape, double* out) {
  if (p < 1e-8 || shape < 1e-8) {
    *out = 0.0;
    return 0;
  }
  // The same threshold as the quantile search's own limit, so that no p it refuses gets
  // through to it.
  if (p > kLargestQuantileP) {
    *out = 100.0 * shape;
    return 0;
  }
  if (shape < 0.1 && p < 0.2) {
    *out = 0.0;
    return 0;
  }
  Gamma_Dist_Record r{};
  r.mode = GAMMA_DIST_QUANTILE_P;
  r.p = p;
  r.shape = shape;
  if (prob_gamma_dist(&r) == 0) {
    *out = r.x;
    return 0;
  }
  // Small shapes put much of their mass below the smallest double: such a quantile is 0,
  // not a failure.
  Gamma_Dist_Record floor{};
  floor.mode = GAMMA_DIST_CDF;
  floor.x = kSmallestNormal;
  floor.shape = shape;
  if (prob_gamma_dist(&floor) == 0 && floor.log_lower >= std::log(p)) {
    *out = 0.0;
    return 0;
  }
  return 1;
}

}  // extern "C"
