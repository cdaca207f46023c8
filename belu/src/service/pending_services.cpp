// What the run calls of units that are not part of the engine yet: the forecast extraction's tasks
// and the workflows 2 and 3.
#include "service/pending_services.h"

#include <zr/zr.h>

#include "base/log.h"
#include "decomposition/opt_manager.h"
#include "model/belu_instance.h"
#include "service/runtime/chunk.h"
#include "service/runtime/task_manager.h"

namespace {

// The one task of a workflow that is not built: the instance ends failed with a finding that
// says so, its writers write nothing and its status is 3, while the run goes on.
template <int Workflow>
void workflow_not_built(void* argument, Command*) {
  auto* manager = static_cast<Belu_Opt_Manager*>(argument);
  Belu_Instance* instance = manager->instance;
  if (belu_instance_is_failed(instance)) return;
  base_log("DQE", "instance %d: workflow %d is not built; the instance is not optimised",
           instance->id, Workflow);
  belu_instance_set_fatal(instance);
}

}  // namespace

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

__attribute__((weak)) int32_t belu_opt_rlp(Belu_Opt_Manager* manager, Task_Manager* tm,
                                           Multi_Instance* group, int32_t* id) {
  task_manager_add_task(*id, workflow_not_built<2>, "belu_opt_rlp_not_built", nullptr, group->path,
                        manager, tm);
  return 0;
}

}  // extern "C"
