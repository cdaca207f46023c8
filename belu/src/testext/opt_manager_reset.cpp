// Empties an optimisation manager's per night and resource work lists of workflow 1 between test
// scenarios, so that the next scenario starts from empty leg demands, buckets and bid-price vectors
// while the instance, the dimensions and the other results stay.
#include "testext/opt_manager_reset.h"

#include "base/exception.h"
#include "decomposition/opt_manager.h"

extern "C" void belu_opt_manager_reset(Belu_Opt_Manager* manager) {
  base_assert(manager != nullptr ? 1 : 0, "this != NULL", __FILE__, __LINE__,
              "Null Opt Manager object!");
  // What the driver releases between iterations is exactly what a scenario leaves behind.
  belu_opt_release_iteration(manager);
}
