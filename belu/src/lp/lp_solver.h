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

#include <exception>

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

// Frees a problem and clears the pointer, without a word: for a failure (memory that ran out,
// mostly) that unwinds past the work that made the problem. Its memory is the C library's,
// which the end of the failed work's pools does not give back, and kept it would hold the
// heap's top for every later chunk. Nothing reads a failed instance's problem again.
void lp_solver_drop_problem(ZRLNQSProblem*& problem) noexcept;

// Runs `drop` when an exception unwinds through the scope, not on a normal exit: a normal exit
// frees what the scope holds by its own path.
template <typename Drop>
class On_Unwind {
 public:
  explicit On_Unwind(Drop drop) : drop_(drop), unwinding_(std::uncaught_exceptions()) {}
  ~On_Unwind() {
    if (std::uncaught_exceptions() > unwinding_) drop_();
  }
  On_Unwind(const On_Unwind&) = delete;
  On_Unwind& operator=(const On_Unwind&) = delete;

 private:
  Drop drop_;
  int unwinding_;
};

// Status 10 and 12 are optimal; 33 stopped at the time limit on a feasible point. Every other
// status is a failure whose values are not read.
constexpr bool lp_status_is_optimal(int32_t status) {
  return status == ZRLNQS_STATUS_OPTIMAL || status == ZRLNQS_STATUS_OPTIMAL_SCALED;
}

#endif
