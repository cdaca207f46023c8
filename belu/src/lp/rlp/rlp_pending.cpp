// Stand-in for the post-processing of workflow 2 until it is built: weak, so the real task
// replaces it when it is linked in. It frees the master LP and the contexts, as the real one
// ends.
#include "lp/rlp/dlp_internal.h"

extern "C" {

__attribute__((weak)) void rlp_post_processes(void* argument, Command*) {
  auto* contexts = static_cast<Simulation_Context*>(argument);
  LP* lp = contexts[0].lp;
  belu_opt_rlp_free_master(lp, contexts, lp->manager->instance->num_rlp_scenarios);
}

}  // extern "C"
