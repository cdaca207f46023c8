// CLP's statuses in the host's codes.
#include "status.h"

namespace zr::zrelnqs {

int32_t host_status(const Clp_Outcome& o) {
  switch (o.status) {
    case 0:
      // 2-4: optimal, but unscaled some infeasibilities remain (after CLP's clean-up).
      return o.secondary >= 2 && o.secondary <= 4 ? ZRLNQS_STATUS_OPTIMAL_SCALED
                                                  : ZRLNQS_STATUS_OPTIMAL;
    case 1:
      return ZRLNQS_STATUS_INFEASIBLE;
    case 2:
      // Dual infeasible: unbounded from a feasible point, else it may be infeasible as well.
      return o.primal_feasible ? ZRLNQS_STATUS_UNBOUNDED : ZRLNQS_STATUS_INF_OR_UNBD;
    case 3:
      if (o.secondary == 9 || o.out_of_time) {
        // The dual simplex usually stops primal infeasible: then there is nothing to use.
        return o.primal_feasible ? ZRLNQS_STATUS_TIME_LIMIT : ZRLNQS_STATUS_FAILED;
      }
      return ZRLNQS_STATUS_ITERATION_LIMIT;
    case 5:
      return ZRLNQS_STATUS_ABORTED;
    default:  // 4 numerical trouble, -1 unknown
      return ZRLNQS_STATUS_FAILED;
  }
}

char host_basis(int clp_status) {
  switch (clp_status) {
    case 1:  // basic
      return ZRLNQS_BASIS_BASIC;
    case 2:  // at upper bound
      return ZRLNQS_BASIS_AT_UPPER;
    case 3:  // at lower bound
      return ZRLNQS_BASIS_AT_LOWER;
    case 5:  // fixed
      return ZRLNQS_BASIS_FIXED;
    default:  // free, superbasic
      return ZRLNQS_BASIS_FREE;
  }
}

}  // namespace zr::zrelnqs
