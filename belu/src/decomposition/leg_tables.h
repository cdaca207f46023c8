// Debug and validation tables of the leg optimisation, for checking the optimiser night by night.
// Under the debug component "qdx_out_leg" the leg optimisation writes all seven in every
// iteration; under "opt_validate" the workflow driver writes four of them once more after the
// last iteration (belu_opt_leg_write_instance_out, belu_opt_leg_write_bid_price,
// belu_opt_leg_write_pl and belu_opt_leg_write_resource_out_final, declared with the other
// steps in opt_steps.h). Every table is named "<name>_<instance id>_<iteration>" and replaces
// a table of that name, except that "resource_out" is written night by night: night 0 replaces
// it, later nights append.
#ifndef BELU_DECOMPOSITION_LEG_TABLES_H
#define BELU_DECOMPOSITION_LEG_TABLES_H

#include <cstdint>

struct Belu_Opt_Manager;

extern "C" {

// "resource_out": the night's resource data after the capacity shifting.
void belu_opt_leg_write_resource_out(Belu_Opt_Manager* manager, int32_t night);
// "bid_price_table": every leg's bid-price vector from 1 unit up, ending after the first
// price of at most 0.01.
void belu_opt_leg_write_bid_price_table(Belu_Opt_Manager* manager);
// "demand_pl": every leg demand with its bucket and protection level.
void belu_opt_leg_write_demand_pl(Belu_Opt_Manager* manager);
}

#endif
