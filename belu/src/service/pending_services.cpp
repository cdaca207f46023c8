#include "service/pending_services.h"

#include <zr/zr.h>

#include "base/exception.h"
#include "base/log.h"

extern "C" {

// Until the service is built, a command ends here as a failure rather than pretending to
// have optimised anything.
__attribute__((weak)) void belu_opt_service_process_chunks(Command*) {
  base_print("ERROR: the optimisation service is not built\n");
  base_raise(BELU_EXC_SERVICE_NOT_BUILT, "the optimisation service is not built");
}

}  // extern "C"
