// The stay decomposition of workflow 1 (belu_opt_decmps, declared with the other steps in
// opt_steps.h): each demand record (a product x segment at one price point, arriving on one
// night for some nights) becomes one leg demand on every night of the stay inside the horizon
// and every resource its product uses, with a leg rate: the part of the stay's price that the
// night earns, adjusted by the bid prices of the stay's nights. The leg demands of one call
// live in the manager's leg-demand block and are listed in leg_demand[night][resource].
#ifndef BELU_DECOMPOSITION_STAY_DECOMPOSITION_H
#define BELU_DECOMPOSITION_STAY_DECOMPOSITION_H

#include <cstdint>

struct Belu_Opt_Manager;

extern "C" {

// Writes the leg demands of the manager as the table "all_leg_dmd_<instance>_<iteration>"
// (the decomposition does so when the debug switch "qdx_out_decmps" is on).
void belu_opt_decmps_write_leg_demand(Belu_Opt_Manager* manager);
}

#endif
