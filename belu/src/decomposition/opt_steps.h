// The steps that the manager's creation and workflow 1's driver call, gathered in one table so
// that a caller can run the manager and the driver over other steps (tests do). The default
// table holds the engine's own operations.
#ifndef BELU_DECOMPOSITION_OPT_STEPS_H
#define BELU_DECOMPOSITION_OPT_STEPS_H

#include <cstdint>

struct Belu_Opt_Manager;
struct Belu_Opt_Los_Prod_Demand;

struct Belu_Opt_Steps {
  // Creation: adds the bookings on hand to the overbooking statistics.
  int32_t (*onbook_wash_los)(Belu_Opt_Manager* manager);
  // Workflow 1, once before the iterations.
  int32_t (*mr)(Belu_Opt_Manager* manager);
  void (*rlp_init_upgrade_edges)(Belu_Opt_Manager* manager);
  // Workflow 1, each iteration.
  int32_t (*mr_process_linked)(Belu_Opt_Manager* manager);
  int32_t (*rlp_bar_decision)(Belu_Opt_Manager* manager);
  int32_t (*decmps)(Belu_Opt_Manager* manager, Belu_Opt_Los_Prod_Demand** demands, int32_t count);
  int32_t (*init_ovbk)(Belu_Opt_Manager* manager);
  int32_t (*leg)(Belu_Opt_Manager* manager);
  int32_t (*update_ovbk)(Belu_Opt_Manager* manager);
  // Workflow 1, after the iterations.
  void (*leg_write_instance_out)(Belu_Opt_Manager* manager);
  void (*leg_write_bid_price)(Belu_Opt_Manager* manager);
  void (*leg_write_pl)(Belu_Opt_Manager* manager);
  void (*leg_write_resource_out_final)(Belu_Opt_Manager* manager);
  int32_t (*ocpn_rev_fcst)(Belu_Opt_Manager* manager);
};

extern "C" {

// The engine's own steps.
const Belu_Opt_Steps* belu_opt_default_steps(void);

// The operations of the default table.
int32_t belu_opt_onbook_wash_los(Belu_Opt_Manager* manager);
int32_t belu_opt_mr(Belu_Opt_Manager* manager);
void belu_opt_rlp_init_upgrade_edges(Belu_Opt_Manager* manager);
int32_t belu_opt_mr_process_linked(Belu_Opt_Manager* manager);
int32_t belu_opt_rlp_bar_decision(Belu_Opt_Manager* manager);
int32_t belu_opt_decmps(Belu_Opt_Manager* manager, Belu_Opt_Los_Prod_Demand** demands,
                        int32_t count);
int32_t belu_opt_init_ovbk(Belu_Opt_Manager* manager);
int32_t belu_opt_leg(Belu_Opt_Manager* manager);
int32_t belu_opt_update_ovbk(Belu_Opt_Manager* manager);
void belu_opt_leg_write_instance_out(Belu_Opt_Manager* manager);
void belu_opt_leg_write_bid_price(Belu_Opt_Manager* manager);
void belu_opt_leg_write_pl(Belu_Opt_Manager* manager);
void belu_opt_leg_write_resource_out_final(Belu_Opt_Manager* manager);
int32_t belu_opt_ocpn_rev_fcst(Belu_Opt_Manager* manager);

// What deletion calls to release the structures of workflows 2 and 3 that hang off the
// manager; each must cope with a manager whose workflow never ran.
void belu_opt_rlp_init_delete(Belu_Opt_Manager* manager);
void belu_opt_time_dp_free_results(Belu_Opt_Manager* manager);
}

#endif
