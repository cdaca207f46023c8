#include "service/pending_services.h"

#include <zr/zr.h>

#include "base/exception.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/thread_context.h"

extern "C" {

__attribute__((weak)) Belu_Instance* belu_instance_create(int32_t id, int32_t, int32_t,
                                                          int32_t current_period,
                                                          int32_t workflow) {
  auto* instance = static_cast<Belu_Instance_Head*>(
      base_malloc(sizeof(Belu_Instance_Head), __FILE__, __LINE__, "sizeof(Belu_Instance)"));
  instance->id = id;
  instance->status_tag = 3157;
  instance->current_period = current_period;
  if (workflow != 0) instance->workflow = workflow;
  return reinterpret_cast<Belu_Instance*>(instance);
}

// Until the service is built, a command ends here as a failure rather than pretending to
// have optimised anything.
__attribute__((weak)) void belu_opt_service_process_chunks(Command*) {
  base_print("ERROR: the optimisation service is not built\n");
  base_raise(BELU_EXC_SERVICE_NOT_BUILT, "the optimisation service is not built");
}

}  // extern "C"
