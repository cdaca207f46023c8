// The test-only form of workflow 2's deterministic LP: built and solved once with expected
// demand, without the simulations and the task graph, and the read of its accepted demand.
#ifndef BELU_TESTEXT_RLP_DLP_ONLY_H
#define BELU_TESTEXT_RLP_DLP_ONLY_H

#include <cstdint>

struct Belu_Opt_Manager;
struct LP;

extern "C" {

// 0 when solved to optimality, 1 stopped at the time limit (the instance gets the warning
// state), the solver's code when above 1, or the build's non-zero code.
int32_t belu_opt_rlp_dlp_only(Belu_Opt_Manager* manager);
// Fills the manager's accepted-demand array (one value per RLP product) from the solved LP;
// 0, or the failed read's code (the array is then not kept).
int32_t belu_opt_dlp_get_accepted_demand(LP* lp);
}

#endif
