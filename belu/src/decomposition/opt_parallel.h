// Nights of one instance worked on at once: a loop over independent nights split in blocks
// that the instance's own workers take in turn, or run in order on the calling thread.
#ifndef BELU_DECOMPOSITION_OPT_PARALLEL_H
#define BELU_DECOMPOSITION_OPT_PARALLEL_H

#include <cstdint>

typedef void (*Opt_Range_Function)(void* argument, int32_t first, int32_t end);

extern "C" {

// Calls fn(argument, first, end) over blocks covering [0, count) exactly once each. With
// workers above 1 the blocks run on that many threads of a pool of their own (sharing the
// caller's memory pool and command), and the call returns when every block has ended; after a
// failed block no other starts, and the failure ends the caller's unit of work once the
// running ones have ended. fn must only write what belongs to its own block.
void opt_parallel_ranges(int32_t count, int32_t workers, Opt_Range_Function fn, void* argument);
}

// The same with a callable body(first, end).
template <typename F>
void opt_parallel_for(int32_t count, int32_t workers, F&& body) {
  opt_parallel_ranges(
      count, workers,
      [](void* argument, int32_t first, int32_t end) { (*static_cast<F*>(argument))(first, end); },
      &body);
}

#endif
