// A half-open day period with the caller's number, code and reference.
#ifndef BELU_TESTEXT_INTERVAL_H
#define BELU_TESTEXT_INTERVAL_H

#include <cstdint>

struct Interval {
  int32_t start_dt;  // first day of the period
  int32_t end_dt;    // first day after it
  int32_t interval_ref;
  int32_t interval_kind;
  intptr_t interval_owner;
};

extern "C" {

// A new interval [start, end) from the calling thread's pool; the caller frees it with
// base_free (sizeof(Interval)).
Interval* interval_create(intptr_t owner, int32_t ref, int32_t kind, int32_t start, int32_t end);
}

#endif
