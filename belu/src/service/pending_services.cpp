// What the run calls of units that are not part of the engine yet: the forecast extraction's
// tasks.
#include "service/pending_services.h"

#include <zr/zr.h>

#include "base/log.h"

extern "C" {

// Until the forecast extraction is built, a run with OPEMODE=1 ends here rather than
// optimising without the demand it needs.
__attribute__((weak)) void belu_instances_opt_load_opextract_info(void*, Command*) {
  base_log("ERROR",
           "the forecast extraction is not built: a run with OPEMODE=1 cannot load "
           "its demand");
}

// Nothing was extracted, so there is nothing to free.
__attribute__((weak)) void belu_instances_freeup_opextract_result(void*, Command*) {}

}  // extern "C"
