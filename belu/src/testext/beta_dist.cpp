// The beta distribution driven by a request record: the regularised incomplete beta function I_x(a,
// b) in logarithms (both tails), the log density and quantiles; and the binomial distribution ...
#include "testext/beta_dist.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/checked_math.h"
#include "base/text_case.h"
#include "numeric/normal_dist.h"
#include "numeric/special_functions.h"

namespace {

// Evaluates the beta distribution from a continued fraction scaled by the density, and inverts it
// by Newton steps with a secant search behind them. prob_beta_dist checks the record and hands it
// to one calculation. The distribution function writes both tails into the record as logarithms;
// the quantile code moves params->x, calls it again and reads log_cdf and log_sf back. The Newton
// steps keep their point in a local variable, while the search needs initial_guess, the brackets
// and log_target filled in beforehand. Binomial_CDF builds a record of its own.
constexpr double kMinTolerance = 5.551115123125785e-16;
constexpr double kNewtonTolerance = 8.881784197001256e-16;
constexpr double kLargestShape = 2147483647.0;
constexpr double kSmallestPoint = 2.225073858507202e-308;
constexpr double kLowerBracket = 2.225073858507202e-293;
constexpr double kUpperBracket = 0.999999999999889;
constexpr double kLargestSearchedP = 0.9999999894632878;  // 1 - 2^-26.5
// The largest double (its 15-digit rounding, 1.79769313486232e+308, lies beyond it).
constexpr double kHuge = std::numeric_limits<double>::max();
// Logarithm of the smallest normal double; below it exp gives a subnormal number or 0.
constexpr double kUnderflowLog = -708.3964185;
constexpr double kSmallestDensity = 5.562684646268004e-305;
constexpr int kFractionSteps = 399;
constexpr int kNewtonSteps = 30;
constexpr int kSearchSteps = 30;

// The continued fraction on the working side of (x, a, b): I_x(a, b) is x' r times the density
// at x, or 1 minus that when the sides were swapped.
struct Fraction {
  double x_work;
  double r;
  bool swapped;
  bool shifted;
  // False when the steps ran out; newton_point then tries the normal approximation or gives up.
  bool converged;
};

// Runs the fraction on the side of the mean where it settles quickly and turns its value f into
// the factor r. The density of (a, b) at x equals that of (b, a) at 1 - x, so one density serves
// either side.
Fraction beta_fraction(double x, double a, double b, double tolerance) {
  Fraction out{};
  const double sd = std::sqrt(a * b / (a + b + 1.0));
  // sd is the standard deviation times a + b, so the first test asks whether x lies more than two
  // deviations above the mean. With a = 2, b = 3, x = 0.9, sd is 1 and 4 < 4.5: the sides swap to
  // p = 3, q = 2, x_work = 0.1.
  out.swapped = a + 2.0 * sd < x * (a + b) || a + 3.0 < x * (a + b) + 6.0 * x;
  double p = out.swapped ? b : a;
  const double q = out.swapped ? a : b;
  out.x_work = out.swapped ? 1.0 - x : x;
  const double p0 = p;
  out.shifted = p < 1.0;
  if (out.shifted) p += 1.0;

  double f = 1.0;
  // This close to 0 the fraction is 1, and the products with w below could overflow.
  if (out.x_work <= kSmallestPoint) {
    out.converged = true;
  } else {
    const double y_work = 1.0 - out.x_work;
    const double w = y_work / out.x_work;
    const double d = 2.0 * w;
    double c = p * (p + 1.0) * w;
    double e = p * d;
    double m = -p * (q - 1.0);
    double s = p + q;
    double t = p - q;
    double u = p + q;
    double A = 1.0, B = 1.0, Z = 0.0, R = 1.0;
    // With f = 1 this makes the first test fail for a tolerance below 1, so at least one step
    // runs.
    double previous = 0.0;
    for (int step = 0; step < kFractionSteps; ++step) {
      if (std::fabs(f - previous) < tolerance * f) {
        out.converged = true;
        break;
      }
      // Each pass advances the fraction twice: A and Z hold the half step, B and R the full one,
      // and R / B is the value so far. The coefficients grow by running sums, so the order of
      // these updates matters.
      const double g = c + e + d;
      const double mc = m / c;
      A = A * mc + B;
      e += 2.0 * d;
      const double h = s / g;
      Z = R + mc * Z;
      c = g + e;
      B = B * h + A;
      t += 2.0;
      u += 2.0;
      R = Z + h * R;
      m += t;
      s += u;
      previous = f;
      if (B != 0.0) {
        // Keep the terms within range however long the fraction runs.
        int k = 0;
        const double mantissa = std::frexp(B, &k);
        // B is mantissa times 2^k. Scaling all four terms by 2^-k leaves R / B and the later steps
        // unchanged.
        if (std::abs(k) > 354) {
          const double scale = std::ldexp(1.0, -k);
          R *= scale;
          A *= scale;
          Z *= scale;
          B = mantissa;
        }
        f = R / B;
      } else {
        f = kHuge;
      }
    }
  }
  out.r = out.shifted ? ((1.0 - out.x_work) + f * out.x_work * (a + b) / p) / p0 : f / p;
  return out;
}

double log_density_inside(double x, double a, double b) {
  return (a - 1.0) * std::log(x) + (b - 1.0) * prob_log1p(-x) - prob_log_beta(a, b);
}

int32_t log_density(Beta_Dist_Params* params) {
  const double x = params->x, a = params->a, b = params->b;
  // Written as a negation so that NaN is refused too.
  if (!(x >= 0.0 && x <= 1.0)) return 1;
  if (x == 0.0) {
    // At 0 the density is b when a = 1; for other shapes it is 0 or infinite, and the missing
    // value stands in.
    params->log_density = a == 1.0 ? std::log(b) : base_missing_value();
  } else if (x == 1.0) {
    params->log_density = b == 1.0 ? std::log(a) : base_missing_value();
  } else {
    params->log_density = log_density_inside(x, a, b);
  }
  return 0;
}

// The lower tail and the density of (pa, pb) at x for the Newton steps; false when the
// fraction does not settle and no approximation applies.
bool newton_point(double x, double pa, double pb, double* F, double* density) {
  if (x == 0.0 || x == 1.0) {
    *F = x;
    *density = 0.0;
    return true;
  }
  const double l = log_density_inside(x, pa, pb);
  // The density would underflow, so F snaps to 0 or 1 by the side of the mean on which x lies.
  if (l < kUnderflowLog) {
    *density = 0.0;
    *F = x <= pa / (pa + pb) ? 0.0 : 1.0;
    return true;
  }
  *density = checked_exp(l);
  const Fraction fr = beta_fraction(x, pa, pb, kNewtonTolerance);
  if (fr.converged) {
    *F = fr.x_work * *density * fr.r;
    if (fr.swapped) *F = 1.0 - *F;
    return true;
  }
  // Very large shapes: the cube-root normal approximation.
  if ((pa > 5000.0 && pb > 100.0) || (pb > 5000.0 && pa > 100.0)) {
    const double ninth = 0.1111111111111111;
    // v is the cube root of an F ratio with 2 pa and 2 pb degrees of freedom, which is nearly
    // normal for large shapes.
    const double v = std::cbrt(pb * x / ((1.0 - x) * pa));
    *F = prob_normal_cdf(((1.0 - ninth / pb) * v - 1.0 + ninth / pa) /
                         std::sqrt(ninth / pa + v * v * ninth / pb));
    return true;
  }
  return false;
}

// The quantile (requests 4 and 8): ends first, then Newton steps from an approximation, then
// the search of prob_beta_dist_quantile.
int32_t quantile(Beta_Dist_Params* params) {
  const bool upper = (params->request & BETA_DIST_QUANTILE_Q) != 0;
  if (upper) {
    // The ends have exact answers, and the logarithm of the target would be infinite at one of
    // them.
    if (params->upper_q == 0.0 || params->upper_q == 1.0) {
      params->x = params->upper_q == 0.0 ? 1.0 : 0.0;
      return 0;
    }
    params->lower_p = 1.0 - params->upper_q;
    params->log_target = prob_log1p(-params->upper_q);
  } else {
    if (params->lower_p == 0.0 || params->lower_p == 1.0) {
      params->x = params->lower_p;
      return 0;
    }
    params->log_target = std::log(params->lower_p);
  }

  params->lower_bracket = kLowerBracket;
  params->upper_bracket = kUpperBracket;
  params->x = params->lower_bracket;
  // The target has to lie between the brackets. The negated comparison also turns away a NaN
  // target, and a refusal leaves x at the bracket tried.
  if (prob_beta_dist_cdf(params) != 0 || !(params->log_cdf <= params->log_target)) return 1;
  params->x = params->upper_bracket;
  if (prob_beta_dist_cdf(params) != 0 || !(params->log_cdf >= params->log_target)) return 1;

  // The given tail is taken as it stands, so a tiny upper_q is not rounded away by subtracting
  // from 1 twice.
  const double qq = upper ? params->upper_q : 1.0 - params->lower_p;
  const double pp = upper ? 1.0 - qq : params->lower_p;
  // Work goes on in the smaller tail, so alpha is at most 0.5. For lower_p = 0.95, a = 2, b = 5
  // this gives pa = 5, pb = 2, alpha = 0.05.
  params->complement = pp > 0.5;
  const double pa = params->complement ? params->b : params->a;
  const double pb = params->complement ? params->a : params->b;
  const double alpha = params->complement ? qq : pp;

  const double r = std::sqrt(-2.0 * std::log(alpha));
  // Approximates the normal point with upper tail alpha: 0.05 gives r = 2.448 and y about 1.644.
  const double y = r - (2.30753 + 0.27061 * r) / (1.0 + (0.99229 + 0.04481 * r) * r);
  double x0 = 0.0;
  if (pa <= 1.0 || pb <= 1.0) {
    params->large_shape = 0;
    x0 = pa / (pa + pb) - y * std::sqrt(pa * pb / ((pa + pb) * (pa + pb + 1.0)));
    // Mean minus y deviations can fall below 0. For pa = pb = 0.5 and alpha = 0.05 it is about
    // -0.08, and the power form gives 0.05^2 = 0.0025 instead.
    if (x0 < 1e-9) x0 = std::pow(alpha, 1.0 / pa);
  } else {
    params->large_shape = 1;
    const double s1 = 1.0 / (2.0 * pa - 1.0);
    const double t1 = 1.0 / (2.0 * pb - 1.0);
    const double h1 = 2.0 / (s1 + t1);
    const double k = (y * y - 3.0) / 6.0;
    const double w = y * std::sqrt(k + h1) / h1 - (t1 - s1) * (k + 0.8333 - 0.6666 / h1);
    // With pa = 5, pb = 2 and y = 1.644, w is about 0.63 and x0 about 0.415.
    x0 = pa / (pa + pb * std::exp(2.0 * w));
  }
  params->initial_guess = x0;
  // Replaces the bracket left in x, so a search refused at its first checks leaves -1 there.
  params->x = -1.0;

  if (pa <= kLargestShape && pb <= kLargestShape) {
    double x = x0;
    for (int i = 1; i <= kNewtonSteps; ++i) {
      if (x < 0.0 || x > 1.0 || pa <= 0.0 || pb <= 0.0) break;
      double F = 0.0;
      double density = 0.0;
      if (!newton_point(x, pa, pb, &F, &density)) break;
      F = F < 0.0 ? 0.0 : (F > 1.0 ? 1.0 : F);
      double next = 0.0;
      if (density >= kSmallestDensity) {
        if (params->large_shape) {
          // Halley's correction: the bracketed part is the slope of the log density, which bends
          // the Newton step by the curvature of F.
          density += ((pa - 1.0) / x - (pb - 1.0) / (1.0 - x)) * 0.5 * (alpha - F);
        }
        next = x - (F - alpha) / density;
      } else {
        // Without a usable slope, 1 or 0 just picks a direction; the lines below turn it into half
        // the way to that end, so 0.4 becomes 0.7 or 0.2.
        next = F <= alpha ? 1.0 : 0.0;
      }
      if (next >= 1.0) next = (x + 1.0) / 2.0;
      if (next <= 0.0) next = x / 2.0;
      // The test is on F at x, but the result is next, one step further on.
      if (std::fabs(F - alpha) < 1e-7 * alpha) {
        if (i == kNewtonSteps) break;
        params->x = params->complement ? 1.0 - next : next;
        return 0;
      }
      x = next;
    }
  }
  return prob_beta_dist_quantile(params);
}

// One point of the search: x = exp(-exp(-t)) held inside the brackets, and g = logit of the
// lower tail there. False when the point cannot be evaluated or a bracket cannot hold the
// target.
bool search_point(Beta_Dist_Params* params, double t, double* g) {
  // The plain exponential: a far t only means a point at a bracket.
  double x = std::exp(-std::exp(-t));
  int clamp = 0;
  if (x <= params->lower_bracket) {
    x = params->lower_bracket;
    clamp = -1;
  } else if (x >= params->upper_bracket) {
    x = params->upper_bracket;
    clamp = 1;
  }
  params->clamped = clamp != 0;
  params->x = x;
  if (prob_beta_dist_cdf(params) != 0) return false;
  if (clamp < 0 && params->log_cdf > params->log_target) return false;
  if (clamp > 0 && params->log_cdf < params->log_target) return false;
  *g = params->log_cdf - params->log_sf;
  return true;
}

}  // namespace

extern "C" {

int32_t prob_beta_dist(Beta_Dist_Params* params) {
  if (params->request == 0) params->request = BETA_DIST_CDF;
  const int32_t request = params->request;
  if (!(params->a > 0.0 && params->b > 0.0)) return 1;
  if ((request & BETA_DIST_CDF) && !(params->x >= 0.0 && params->x <= 1.0)) return 1;
  if ((request & BETA_DIST_QUANTILE_P) && !(params->lower_p >= 0.0 && params->lower_p <= 1.0)) {
    return 1;
  }
  // Bits are tried in this order and the first match alone is served: request 5 gives the
  // distribution function and no quantile.
  if (request & BETA_DIST_CDF) return prob_beta_dist_cdf(params);
  if (request & (BETA_DIST_QUANTILE_P | BETA_DIST_QUANTILE_Q)) return quantile(params);
  if (request & BETA_DIST_DENSITY) return log_density(params);
  return 0;
}

int32_t prob_beta_dist_cdf(Beta_Dist_Params* params) {
  if (params->tolerance < kMinTolerance) params->tolerance = kMinTolerance;
  const double x = params->x, a = params->a, b = params->b;
  params->saved_x = x;
  params->saved_a = a;
  params->saved_b = b;
  if (a > kLargestShape || b > kLargestShape) return 1;
  if (!(x >= 0.0 && x <= 1.0) || !(a > 0.0 && b > 0.0)) return 1;
  // With these shapes the density at the end is 0 or infinite, so the point is refused.
  if ((x == 0.0 && a != 1.0) || (x == 1.0 && b != 1.0)) return 1;

  // The two ends, where the steps below would take the logarithm of 0: I is 0 and 1.
  if (x == 0.0 || x == 1.0) {
    const double log0 = -HUGE_VAL;
    params->log_density = x == 0.0 ? std::log(b) : std::log(a);
    params->log_cdf = x == 0.0 ? log0 : 0.0;
    params->log_sf = x == 0.0 ? 0.0 : log0;
    params->log_cf = log0;
    return 0;
  }

  params->log_density = (b - 1.0) * prob_log1p(-x) - prob_log_beta(a, b) + (a - 1.0) * std::log(x);
  const Fraction fr = beta_fraction(x, a, b, params->tolerance);
  params->swapped = fr.swapped;
  params->shifted = fr.shifted;
  params->unshifted_p = fr.swapped ? b : a;
  params->shape_sum = a + b;
  // For a = 2, b = 1, x = 0.5 the sides stay, r = 1/2 and the density is 1, so I = 0.5 * 0.5 * 1 =
  // 0.25, which is x squared.
  const double L = std::log(fr.x_work) + std::log(fr.r) + params->log_density;
  params->log_cf = L;
  // log1p keeps a tiny tail: for exp(L) = 1e-20 the result is -1e-20, where 1 - 1e-20 would round
  // to 1 and give 0.
  const double other = prob_log1p(-checked_exp(L));
  params->log_cdf = fr.swapped ? other : L;
  params->log_sf = fr.swapped ? L : other;

  params->x = params->saved_x;
  params->a = params->saved_a;
  params->b = params->saved_b;
  params->swapped = 0;
  params->shifted = 0;
  return 0;
}

int32_t prob_beta_dist_quantile(Beta_Dist_Params* params) {
  const bool upper = (params->request & BETA_DIST_QUANTILE_Q) != 0;
  const double probability = upper ? params->upper_q : params->lower_p;
  if (params->a < 1e-12 || params->b < 0.001) return 1;
  if (probability == 0.0 || probability > kLargestSearchedP) return 1;
  // T is the logit of the lower tail for both requests, the same scale as g in search_point.
  const double T = upper ? std::log((1.0 - params->upper_q) / params->upper_q)
                         : std::log(params->lower_p / (1.0 - params->lower_p));
  params->step_tolerance = 1e-7;

  // t rises with x and stretches both ends; x = 0.5 is t = 0.367. The guess has to lie strictly
  // between 0 and 1.
  double t_cur = -std::log(-std::log(params->initial_guess));
  double g_cur = 0.0;
  if (!search_point(params, t_cur, &g_cur)) return 1;
  if (params->log_cdf == params->log_target) return 0;

  // Bracket the target by unit steps of t.
  const double direction = params->log_cdf > params->log_target ? -1.0 : 1.0;
  double t_prev = t_cur;
  double g_prev = g_cur;
  // After the break the last two points enclose the target. If the steps run out first, the secant
  // starts from the last two points all the same.
  for (int step = 0; step < kSearchSteps; ++step) {
    t_prev = t_cur;
    g_prev = g_cur;
    t_cur += direction;
    if (!search_point(params, t_cur, &g_cur)) return 1;
    if (direction < 0 ? params->log_cdf <= params->log_target
                      : params->log_cdf >= params->log_target) {
      break;
    }
  }

  // Secant steps on the logit.
  for (int step = 0; step < kSearchSteps; ++step) {
    // x holds the last point evaluated, the current one.
    if (std::fabs(g_cur - g_prev) < params->tolerance * std::fabs(T)) return 0;
    // Straight line through the last two points, solved for T: from (0, -1) and (1, 3) with T = 0
    // it gives t = 0.25.
    const double t_new = t_prev + (T - g_prev) * (t_cur - t_prev) / (g_cur - g_prev);
    double g_new = 0.0;
    if (!search_point(params, t_new, &g_new)) return 1;
    if (std::fabs(t_cur - t_new) < params->step_tolerance * std::fabs(t_new)) return 0;
    t_prev = t_cur;
    g_prev = g_cur;
    t_cur = t_new;
    g_cur = g_new;
  }
  return 1;
}

// Uses P(X <= x) = 1 - I_p(x + 1, n - x). For n = 2, x = 1, p = 0.5 that is 1 - I_0.5(2, 1) =
// 0.75.
int32_t Binomial_CDF(double x, double p, double n, double* out) {
  if (x < 0.0) {
    // No outcome lies below 0.
    *out = 0.0;
    return 0;
  }
  // Keeps b = n - x above 0 for the call below.
  if (x >= n - 1e-6 || p < 1e-8) {
    *out = 1.0;
    return 0;
  }
  // x is below n here, and nearly all the probability sits at n.
  if (p >= 0.99999999) {
    *out = 0.0;
    return 0;
  }
  Beta_Dist_Params params{};
  params.x = p;
  params.a = x + 1.0;
  params.b = n - x;
  params.tolerance = 1.053671212772351e-08;  // 2^-26.5
  prob_beta_dist(&params);                   // an invalid request leaves log_sf at 0
  *out = checked_exp(params.log_sf);
  return 0;
}
}
