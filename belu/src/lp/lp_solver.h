// The engine's side of the LP solver extension "zrelnqs": loading it by name and making
// problems from the loaded handle. The problem operations themselves (load, options, solve,
// status, objective, vectors, basis, free) are those of <zr/zrelnqs.h>.
//
// The extension is loaded once per user (a manager, one forecast LP) and shared by every
// solve that user makes, also by solves running at the same time on different threads; each
// solve makes its own problem and frees it.
#ifndef BELU_LP_LP_SOLVER_H
#define BELU_LP_LP_SOLVER_H

#include <zr/zrelnqs.h>

extern "C" {

// The extension "zrelnqs", or NULL when the host does not have it.
ZRExtension* lp_solver_load_extension(void);

// Gives up one load of the extension; 0 when released.
ZRStatus lp_solver_release_extension(ZRExtension* extension);

// A new problem of the loaded extension; *code is 0, or why there is none (ZRLNQS_E_INVALID
// without an extension). The caller frees it with zrlnqsFreeProblem.
ZRLNQSProblem* zrlnqsCreateProblem(ZRExtension* extension, int32_t* code, const char* name,
                                   int32_t version, int32_t kind, int32_t reserved1,
                                   int32_t reserved2);
}

// Status 10 and 12 are optimal; 33 stopped at the time limit on a feasible point. Every other
// status is a failure whose values are not read.
constexpr bool lp_status_is_optimal(int32_t status) {
  return status == ZRLNQS_STATUS_OPTIMAL || status == ZRLNQS_STATUS_OPTIMAL_SCALED;
}

#endif
