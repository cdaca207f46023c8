// Finds where a monotone probability given by a callback reaches a target: brackets the target
// by geometric steps from a start point, then closes in with secant steps on the log-odds, so
// that targets close to 0 or 1 are resolved as well as central ones.
#ifndef BELU_NUMERIC_ROOT_SEARCH_H
#define BELU_NUMERIC_ROOT_SEARCH_H

#include <cstdint>

struct Root_Search_Record;
typedef int32_t (*Root_Search_Callback)(Root_Search_Record* search);

// What the value callback delivers.
constexpr int32_t ROOT_SEARCH_PROBABILITY = 0;  // P, increasing
constexpr int32_t ROOT_SEARCH_LOG_LOWER = 1;    // log P, increasing
constexpr int32_t ROOT_SEARCH_LOG_UPPER = 2;    // log Q, decreasing

// Interpolation of the secant steps.
constexpr int32_t ROOT_SEARCH_LINEAR = 1;
constexpr int32_t ROOT_SEARCH_GEOMETRIC = 2;  // linear in log x

// Status of a start point below the lower bound or a missing target.
constexpr int32_t ROOT_SEARCH_INVALID_START = 12345677;

// Zeroed by the caller, filled and passed by address; the callbacks get the same record.
struct Root_Search_Record {
  int32_t value_kind;          // ROOT_SEARCH_PROBABILITY, _LOG_LOWER or _LOG_UPPER
  int32_t interpolation;       // ROOT_SEARCH_LINEAR or _GEOMETRIC
  int32_t status;              // 0, 1 or ROOT_SEARCH_INVALID_START
  int32_t resume;              // start from the bracket of a previous search
  double tolerance;            // raised to at least 1.053671212772351e-08
  double closeness_tolerance;  // relative, on log-odds, for the secant steps
  double* value_slot;          // the target on entry; the value callback writes here
  double current_value;        // after clamping
  double below_value;
  double above_value;
  double current_log_odds;
  double below_log_odds;
  double above_log_odds;
  double target_log_odds;
  double target_value;
  double step_up;  // set by the start callback
  double step_down;
  double below_point;    // the end whose value is below the target
  double current_point;  // where the value callback evaluates; the result
  double above_point;
  double start_point;  // set by the start callback
  double lower_bound;  // smallest admissible start point
  void* data;          // for the callbacks
  uint8_t converged;
  Root_Search_Callback start;  // optional: start point and step factors
  Root_Search_Callback value;  // evaluates at current_point into *value_slot
  uint8_t bisection;           // add a bisection safeguard to each secant step
};

extern "C" {

// 0 with the result in current_point; 1 on failure (the status field says why; a failing
// callback leaves it as it was).
int32_t prob_root_search(Root_Search_Record* search);
}

#endif
