// A stay as the optimisers see it: the nights it holds inside the horizon and the check that
// it lies there, before any bid price of its nights is read.
#ifndef BELU_DECOMPOSITION_OPT_STAY_H
#define BELU_DECOMPOSITION_OPT_STAY_H

#include <cstdint>

#include "base/exception.h"
#include "decomposition/opt_manager.h"

// Nights of a stay of los nights arriving on arrival that lie on or before opt_end: the stay
// is cut at the end of the horizon.
inline int32_t opt_stay_nights_inside(int32_t arrival, int32_t los, int32_t opt_end) {
  // In 64 bits: a configured length may be as long as 32 bits hold.
  const int64_t past_end = static_cast<int64_t>(arrival) + los - opt_end - 1;
  return static_cast<int32_t>(los - (past_end > 0 ? past_end : 0));
}

// The night index after a stay that starts on night index first and lasts length nights, held
// to the horizon's num_od nights. In 64 bits: a stay on the books may be as long as 32 bits hold.
inline int32_t opt_stay_end_index(int32_t first, int32_t length, int32_t num_od) {
  const int64_t end = static_cast<int64_t>(first) + length;
  return end < num_od ? static_cast<int32_t>(end) : num_od;
}

// A stay whose nights inside the horizon would reach past it, or that arrives before it,
// would read bid prices outside the manager's tables: that stops the task. (A stay arriving
// after the horizon has no night inside it and reads none.)
inline void opt_assert_stay_inside(const Belu_Opt_Manager* m, int32_t arrival, int32_t nights) {
  base_assert(arrival + nights <= m->opt_end_period + 1, "demand->ad+adj_los <= this->opt_end_dt+1",
              __FILE__, __LINE__, "Attempting to access bid price beyond opt_end_dt");
  base_assert(arrival >= m->opt_start_period, "demand->ad >= this->opt_start_dt", __FILE__,
              __LINE__, "Attempting to access bid price before opt_start_dt");
}

#endif
