// Stand-ins for the simulations and the post-processing of workflow 2 until they are built:
// weak, so the real tasks replace them when they are linked in. A simulation does nothing; the
// post-processing frees the master LP and the contexts, as the real one ends.
#include "lp/rlp/dlp_internal.h"

extern "C" {

__attribute__((weak)) void belu_opt_run_one_simulation(void*, Command*) {}

__attribute__((weak)) void rlp_post_processes(void* argument, Command*) {
  auto* contexts = static_cast<Simulation_Context*>(argument);
  LP* lp = contexts[0].lp;
  belu_opt_rlp_free_master(lp, contexts, lp->manager->instance->num_rlp_scenarios);
}

}  // extern "C"
