#include "service/pending_services.h"

#include <zr/zr.h>

#include "base/log.h"

extern "C" {

// Until the service is built, a command ends here as a failure rather than pretending to
// have optimised anything.
__attribute__((weak)) void belu_opt_service_process_chunks(Command*) {
  base_log("ERROR", "the optimisation service is not built\n");
}

}  // extern "C"
