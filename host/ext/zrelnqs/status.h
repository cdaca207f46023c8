// CLP's outcomes in the host's codes: the solution status and the basis bytes.
#ifndef ZR_EXT_ZRELNQS_STATUS_H
#define ZR_EXT_ZRELNQS_STATUS_H

#include <zr/zrelnqs.h>

namespace zr::zrelnqs {

// How a CLP solve ended, as far as the host status depends on it.
struct Clp_Outcome {
  int status;            // ClpModel::status(): -1 unknown, 0 optimal, 1 infeasible, ...
  int secondary;         // ClpModel::secondaryStatus()
  bool primal_feasible;  // no primal infeasibilities at the point it stopped on
  bool out_of_time;      // the wall-clock limit had passed when it stopped
};

// The host's solution status (ZRLNQS_STATUS_*) for a CLP outcome. A stop at the time limit is
// a usable result only on a primal feasible point; otherwise it is a failure.
int32_t host_status(const Clp_Outcome& outcome);

// The host's basis byte (ZRLNQS_BASIS_*) for CLP's status of a column or row
// (ClpSimplex::Status: 0 free, 1 basic, 2 at upper, 3 at lower, 4 superbasic, 5 fixed).
char host_basis(int clp_status);

}  // namespace zr::zrelnqs

#endif
