// Stand-in for the simulations of workflow 2 until they are built: weak, so the real task
// replaces it when it is linked in. A simulation does nothing.
#include "lp/rlp/dlp_internal.h"

extern "C" {

__attribute__((weak)) void belu_opt_run_one_simulation(void*, Command*) {}

}  // extern "C"
