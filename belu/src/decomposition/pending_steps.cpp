// Stand-in for the teardown hook of the time-based dynamic programme, which the engine does not
// build yet. The definition is weak, so the real one replaces it when its unit is linked in;
// until then there is nothing to release.
#include "decomposition/opt_manager.h"
#include "decomposition/opt_steps.h"

extern "C" {

__attribute__((weak)) void belu_opt_time_dp_free_results(Belu_Opt_Manager*) {}

}  // extern "C"
