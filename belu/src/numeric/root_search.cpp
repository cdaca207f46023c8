// Finds where a monotone probability given by a callback reaches a target: brackets the target by
// geometric steps from a start point, then closes in with secant steps on the log-odds, so that ...
#include "numeric/root_search.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "base/checked_math.h"
#include "numeric/special_functions.h"

namespace {

constexpr double kMinTolerance = 1.053671212772351e-08;
constexpr int kBracketSteps = 69;
constexpr int kSecantSteps = 70;
constexpr int kMidpointMoves = 10;
// The largest factor one geometric secant step may apply, as a power of e.
constexpr double kMaxGeometricStep = 5.0;

// A point of the search with its (clamped) value and log-odds.
struct Point {
  double x;
  double value;
  double log_odds;
};

class Search {
 public:
  explicit Search(Root_Search_Record& s) : s_(s) {}

  int32_t run();

 private:
  enum class Step { kGoOn, kConverged, kFailed };

  double clamp(double v) const {
    if (s_.value_kind == ROOT_SEARCH_PROBABILITY) {
      return v < 1.110223024625157e-16 ? 1.110223024625157e-16 : v > 0.999999999 ? 0.999999999 : v;
    }
    return v < -2.220446049250314e-16 ? v : -2.220446049250314e-16;
  }

  // The log-odds of the lower probability that a value stands for.
  double log_odds(double v) const {
    switch (s_.value_kind) {
      case ROOT_SEARCH_PROBABILITY:
        return std::log(v / (1.0 - v));
      case ROOT_SEARCH_LOG_LOWER:
        return v - std::log(-prob_expm1(v));
      default:
        return std::log(-prob_expm1(v)) - v;
    }
  }

  bool within_target(double lo) const {
    return std::fabs(lo - s_.target_log_odds) < std::fabs(s_.target_log_odds) * s_.tolerance;
  }

  Point current() const { return {s_.current_point, s_.current_value, s_.current_log_odds}; }

  // Evaluates at x; the search is over when the value meets the target.
  Step evaluate(double x) {
    s_.current_point = x;
    if (s_.value(&s_) != 0) return Step::kFailed;
    const double v = clamp(*s_.value_slot);
    s_.current_value = v;
    s_.current_log_odds = log_odds(v);
    bool met;
    if (s_.value_kind == ROOT_SEARCH_PROBABILITY) {
      met = std::fabs(v - s_.target_value) < std::fabs(s_.target_value) * s_.tolerance;
    } else {
      met = std::fabs(s_.current_log_odds - s_.target_log_odds) <
            std::fmax(1.0, std::fabs(s_.target_log_odds)) * s_.tolerance;
    }
    if (!met) return Step::kGoOn;
    s_.converged = 1;
    return Step::kConverged;
  }

  void set_below(const Point& p) {
    s_.below_point = p.x;
    s_.below_value = p.value;
    s_.below_log_odds = p.log_odds;
  }
  void set_above(const Point& p) {
    s_.above_point = p.x;
    s_.above_value = p.value;
    s_.above_log_odds = p.log_odds;
  }

  // The end of a search: the status field and the return agree.
  int32_t finish(int32_t status) {
    s_.status = status;
    return status == 0 ? 0 : 1;
  }
  int32_t result_at(double x) {
    s_.current_point = x;
    return finish(0);
  }

  int32_t bracket();
  int32_t secant();

  Root_Search_Record& s_;
};

// Steps geometrically from the start point until the target lies between two points.
int32_t Search::bracket() {
  const bool decreasing = s_.value_kind == ROOT_SEARCH_LOG_UPPER;
  s_.below_point = s_.start_point;
  s_.above_point = s_.start_point;
  Step step = evaluate(s_.start_point);
  if (step == Step::kConverged) return finish(0);
  if (step == Step::kFailed) return 1;
  if (s_.current_value < s_.target_value) {
    const double factor = decreasing ? s_.step_down : s_.step_up;
    for (int n = 0;; ++n) {
      set_below(current());
      if (n == kBracketSteps) return finish(1);
      step = evaluate(s_.current_point * factor);
      if (step == Step::kConverged) return finish(0);
      if (step == Step::kFailed) return 1;
      set_above(current());
      if (s_.current_value >= s_.target_value) break;
    }
  } else if (s_.current_value > s_.target_value) {
    const double factor = decreasing ? s_.step_up : s_.step_down;
    for (int n = 0;; ++n) {
      set_above(current());
      if (n == kBracketSteps) return finish(1);
      step = evaluate(s_.current_point * factor);
      if (step == Step::kConverged) return finish(0);
      if (step == Step::kFailed) return 1;
      set_below(current());
      if (s_.current_value <= s_.target_value) break;
    }
  }
  return secant();
}

// Secant steps on the log-odds between the last two points, keeping the bracket up to date.
int32_t Search::secant() {
  const double target = s_.target_log_odds;
  if (within_target(s_.below_log_odds)) return result_at(s_.below_point);
  if (within_target(s_.above_log_odds)) return result_at(s_.above_point);
  Point a = {s_.below_point, s_.below_value, s_.below_log_odds};
  Point b = {s_.above_point, s_.above_value, s_.above_log_odds};
  for (int n = 0; n < kSecantSteps; ++n) {
    if (a.log_odds == b.log_odds) return finish(within_target(b.log_odds) ? 0 : 1);
    const double fraction = (target - a.log_odds) / (b.log_odds - a.log_odds);
    double d;
    double x;
    if (s_.interpolation == ROOT_SEARCH_LINEAR) {
      d = (b.x - a.x) * fraction;
      x = a.x + d;
    } else {
      d = std::fmin(kMaxGeometricStep, std::log(b.x / a.x) * fraction);
      x = a.x * checked_exp(d);
    }
    // A geometric step d is already relative to x.
    const double step_floor =
        s_.interpolation == ROOT_SEARCH_LINEAR ? std::fabs(x) * s_.tolerance : s_.tolerance;
    if (std::fabs(d) < step_floor ||
        std::fabs(target - b.log_odds) <
            std::fmax(std::fabs(target), std::fabs(b.log_odds)) * s_.closeness_tolerance) {
      return result_at(x);
    }
    Step step = evaluate(x);
    if (step == Step::kConverged) return finish(0);
    if (step == Step::kFailed) return 1;
    Point kept = current();
    if (s_.bisection) {
      // A secant step that stalls on one side is helped by the bracket's midpoint.
      const Point secant_point = kept;
      step = evaluate((s_.below_point + s_.above_point) / 2.0);
      for (int moves = 0; step == Step::kGoOn && moves < kMidpointMoves &&
                          s_.current_log_odds == secant_point.log_odds;
           ++moves) {
        const double toward =
            secant_point.log_odds == s_.above_log_odds ? s_.below_point : s_.above_point;
        step = evaluate((s_.current_point + toward) / 2.0);
      }
      if (step == Step::kConverged) return finish(0);
      if (step == Step::kFailed) return 1;
      const Point mid = current();
      const bool closer =
          std::fabs(mid.log_odds - target) < std::fabs(secant_point.log_odds - target);
      const bool stalled =
          secant_point.log_odds == b.log_odds && !within_target(secant_point.log_odds);
      kept = closer || stalled ? mid : secant_point;
    }
    if (kept.value == s_.target_value) {
      set_below(kept);
      set_above(kept);
      return result_at(kept.x);
    }
    if (kept.value > s_.target_value) {
      set_above(kept);
    } else {
      set_below(kept);
    }
    a = b;
    b = kept;
  }
  return finish(1);
}

int32_t Search::run() {
  if (s_.value_slot == nullptr) return 1;
  if (s_.value_kind < ROOT_SEARCH_PROBABILITY || s_.value_kind > ROOT_SEARCH_LOG_UPPER ||
      s_.value == nullptr) {
    return finish(1);
  }
  s_.converged = 0;
  s_.target_value = *s_.value_slot;
  s_.target_log_odds = log_odds(s_.target_value);
  if (s_.tolerance < kMinTolerance) s_.tolerance = kMinTolerance;

  if (s_.start != nullptr && s_.start(&s_) != 0) return 1;
  if (s_.interpolation == ROOT_SEARCH_LINEAR) {
    // Linear steps can cross zero: the value there says on which side the root lies.
    const Step step = evaluate(0.0);
    if (step == Step::kConverged) return finish(0);
    if (step == Step::kFailed) return 1;
    const bool decreasing = s_.value_kind == ROOT_SEARCH_LOG_UPPER;
    const bool root_below_zero =
        decreasing ? s_.current_value < s_.target_value : s_.current_value > s_.target_value;
    const bool root_above_zero =
        decreasing ? s_.current_value > s_.target_value : s_.current_value < s_.target_value;
    if (root_below_zero) {
      s_.start_point = -std::fabs(s_.start_point);
      const double up = s_.step_up;
      s_.step_up = s_.step_down;
      s_.step_down = up;
    } else if (root_above_zero) {
      s_.start_point = std::fabs(s_.start_point);
    }
  }

  if (s_.resume) {
    s_.target_value = s_.current_value;
    s_.target_log_odds = log_odds(s_.target_value);
    for (const bool below : {true, false}) {
      const Step step = evaluate(below ? s_.below_point : s_.above_point);
      if (step == Step::kConverged) return finish(0);
      if (step == Step::kFailed) return 1;
      if (below) {
        set_below(current());
      } else {
        set_above(current());
      }
    }
    return secant();
  }

  const bool missing_target =
      std::isnan(s_.target_value) && (std::bit_cast<uint64_t>(s_.target_value) >> 48) == 0xFFFFu;
  if (missing_target || s_.start_point < s_.lower_bound) return finish(ROOT_SEARCH_INVALID_START);
  return bracket();
}

}  // namespace

extern "C" {

int32_t prob_root_search(Root_Search_Record* search) {
  return Search(*search).run();
}

}  // extern "C"
