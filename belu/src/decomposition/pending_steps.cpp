// Stand-ins for the operations of the optimisation steps that the engine does not build yet.
// The definitions are weak, so each real operation replaces its stand-in when its unit is
// linked in. A missing step never passes for a successful one: it names itself, makes the
// instance fatal (once) and returns 1. The teardown hooks have nothing to release until their
// workflow exists.
#include "base/log.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_steps.h"
#include "model/belu_instance.h"

namespace {

int32_t not_built(Belu_Opt_Manager* m, const char* operation, const char* what) {
  Belu_Instance* instance = m != nullptr ? m->instance : nullptr;
  if (instance != nullptr && !belu_instance_is_failed(instance)) {
    base_log("FATAL", "%s: %s is not built yet, so instance %d cannot be optimised\n", operation,
             what, instance->id);
    belu_instance_set_status(instance, 4);
  }
  return 1;
}

}  // namespace

extern "C" {

__attribute__((weak)) int32_t belu_opt_onbook_wash_los(Belu_Opt_Manager* m) {
  return not_built(m, "belu_opt_onbook_wash_los", "the on-the-books wash");
}

__attribute__((weak)) int32_t belu_opt_mr(Belu_Opt_Manager* m) {
  return not_built(m, "belu_opt_mr", "the marginal-revenue transformation");
}

__attribute__((weak)) void belu_opt_rlp_init_upgrade_edges(Belu_Opt_Manager* m) {
  not_built(m, "belu_opt_rlp_init_upgrade_edges", "the upgrade graph");
}

__attribute__((weak)) int32_t belu_opt_mr_process_linked(Belu_Opt_Manager* m) {
  return not_built(m, "belu_opt_mr_process_linked", "the marginal-revenue transformation");
}

__attribute__((weak)) int32_t belu_opt_rlp_bar_decision(Belu_Opt_Manager* m) {
  return not_built(m, "belu_opt_rlp_bar_decision", "the best-available-rate decision");
}

__attribute__((weak)) int32_t belu_opt_decmps(Belu_Opt_Manager* m, Belu_Opt_Los_Prod_Demand**,
                                              int32_t) {
  return not_built(m, "belu_opt_decmps", "the stay decomposition");
}

__attribute__((weak)) int32_t belu_opt_init_ovbk(Belu_Opt_Manager* m) {
  return not_built(m, "belu_opt_init_ovbk", "the overbooking statistics");
}

__attribute__((weak)) int32_t belu_opt_leg(Belu_Opt_Manager* m) {
  return not_built(m, "belu_opt_leg", "the leg optimisation");
}

__attribute__((weak)) int32_t belu_opt_update_ovbk(Belu_Opt_Manager* m) {
  return not_built(m, "belu_opt_update_ovbk", "the overbooking statistics");
}

__attribute__((weak)) void belu_opt_leg_write_instance_out(Belu_Opt_Manager* m) {
  not_built(m, "belu_opt_leg_write_instance_out", "the leg validation output");
}

__attribute__((weak)) void belu_opt_leg_write_bid_price(Belu_Opt_Manager* m) {
  not_built(m, "belu_opt_leg_write_bid_price", "the leg validation output");
}

__attribute__((weak)) void belu_opt_leg_write_pl(Belu_Opt_Manager* m) {
  not_built(m, "belu_opt_leg_write_pl", "the leg validation output");
}

__attribute__((weak)) void belu_opt_leg_write_resource_out_final(Belu_Opt_Manager* m) {
  not_built(m, "belu_opt_leg_write_resource_out_final", "the leg validation output");
}

__attribute__((weak)) int32_t belu_opt_ocpn_rev_fcst(Belu_Opt_Manager* m) {
  return not_built(m, "belu_opt_ocpn_rev_fcst", "the occupancy and revenue forecast");
}

__attribute__((weak)) void belu_opt_rlp_init_delete(Belu_Opt_Manager*) {}

__attribute__((weak)) void belu_opt_time_dp_free_results(Belu_Opt_Manager*) {}

}  // extern "C"
