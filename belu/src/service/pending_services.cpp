#include "service/pending_services.h"

#include <zr/zr.h>

#include "base/log.h"
#include "decomposition/opt_manager.h"
#include "model/belu_instance.h"
#include "service/chunk.h"
#include "service/task_manager.h"

namespace {

// The one task of a workflow that is not built: the instance ends failed with a finding that
// says so, its writers write nothing and its status is 3, while the run goes on.
template <int Workflow>
void workflow_not_built(void* argument, Command*) {
  auto* manager = static_cast<Belu_Opt_Manager*>(argument);
  Belu_Instance* instance = manager->instance;
  if (belu_instance_is_failed(instance)) return;
  base_log("DQE", "instance %d: workflow %d is not built; the instance is not optimised\n",
           instance->id, Workflow);
  belu_instance_set_fatal(instance);
}

void writer_not_built(const char* table) {
  base_log("WARNING", "the writer of %s is not built; no rows written", table);
}

}  // namespace

extern "C" {

// Until the forecast extraction is built, a run with OPEMODE=1 ends here rather than
// optimising without the demand it needs.
__attribute__((weak)) void belu_instances_opt_load_opextract_info(void*, Command*) {
  base_log("ERROR",
           "the forecast extraction is not built: a run with OPEMODE=1 cannot load "
           "its demand\n");
}

// Nothing was extracted, so there is nothing to free.
__attribute__((weak)) void belu_instances_freeup_opextract_result(void*, Command*) {}

__attribute__((weak)) int32_t belu_opt_rlp(Belu_Opt_Manager* manager, Task_Manager* tm,
                                           Multi_Instance* group, int32_t* id) {
  task_manager_add_task(*id, workflow_not_built<2>, "belu_opt_rlp_not_built", nullptr, group->path,
                        manager, tm);
  return 0;
}

__attribute__((weak)) void belu_opt_time_dp(Belu_Opt_Manager* manager, Task_Manager* tm,
                                            Multi_Instance* group, int32_t* id) {
  task_manager_add_task(*id, workflow_not_built<3>, "belu_opt_time_dp_not_built", nullptr,
                        group->path, manager, tm);
}

// Until the result writers are built, a run says what it could not write.
__attribute__((weak)) void belu_opt_data_writer_write_bid_price(Belu_Opt_Manager*, int32_t,
                                                                int32_t) {
  writer_not_built("bid_price");
}
__attribute__((weak)) void belu_opt_data_writer_write_price_decision(Belu_Opt_Manager*, int32_t,
                                                                     int32_t) {
  base_log("WARNING", "the price-decision writer is not built; no price decisions written");
}
__attribute__((weak)) void belu_opt_data_writer_write_overbooking(Belu_Opt_Manager*, int32_t,
                                                                  int32_t) {
  writer_not_built("overbooking");
}
__attribute__((weak)) void belu_opt_data_writer_write_protection_level(Belu_Opt_Manager*, int32_t,
                                                                       int32_t) {
  writer_not_built("protection_level");
}
__attribute__((weak)) void belu_opt_data_writer_write_bid_price_vector(Belu_Opt_Manager*, int32_t,
                                                                       int32_t) {
  writer_not_built("bid_price_vector");
}
__attribute__((weak)) void belu_opt_data_writer_write_ocpn_rev_fcst(Belu_Opt_Manager*, int32_t,
                                                                    int32_t) {
  writer_not_built("occupancy_revenue_forecast");
}
__attribute__((weak)) void belu_opt_data_writer_write_status(Multi_Instance*, int32_t, int32_t) {
  writer_not_built("optimization_status");
}

}  // extern "C"
