// Upgrades inside one night of the leg optimisation: virtual capacity moves along the upgrade
// paths from resources (room categories) whose capacity is worth little to resources whose
// capacity is worth more, one unit at a time, and the night's total virtual capacity is held
// within the house overbooking limit. The look-ups follow the upgrade-from lists (the graph has
// no cycles) to the best bid price or fare that could be upgraded into a resource.
//
// All operations work on the records of one night: `matrices` and `rc` are that night's rows of
// the manager's bid_price_matrix and rc_data (one entry per resource index), and a resource's
// bid price at an index is its bid_prices entry at that index.
#ifndef BELU_DECOMPOSITION_LEG_UPGRADE_H
#define BELU_DECOMPOSITION_LEG_UPGRADE_H

#include <cstdint>

#include "decomposition/opt_records.h"

struct Belu_Opt_Manager;

extern "C" {

// Shifts virtual capacity, unit by unit, from every resource r whose bid price exceeds by more
// than 0.01 that of the cheapest resource it can be upgraded into (directly, or past
// exhausted ones): r's shift_in and that target's shift_out grow by one each time. With the
// night's overbooking statistics both virtual capacities are recomputed by the overbooking
// formula after every unit; without (stats NULL) they move by one, and the passes that would
// repeat a pass unchanged (its prices read at or beyond the vectors' ends, its limits not yet
// met) are made at once, with the same result.
void belu_opt_leg_shift_capacity(Belu_Opt_Manager* manager, Belu_Opt_Bid_Price_Matrix* matrices,
                                 Belu_Opt_RC_Data* rc, Belu_Opt_Ovbk_Stats* stats);

// Holds the night's summed virtual capacity within the house overbooking bound plus the
// remaining capacities, taking the excess from the resources in proportion to their
// overbooking limits, then covers negative virtual capacities with units of the resources whose
// bid price is lowest, and shifts again when anything changed. Returns the number of units
// taken to cover negative virtual capacities.
int32_t belu_opt_leg_apply_house_limit(Belu_Opt_Manager* manager, Belu_Opt_RC_Data* rc,
                                       int32_t night, Belu_Opt_Bid_Price_Matrix* matrices);

// The highest bid price of resource r and every resource that can be upgraded into it,
// directly or through a chain, each read at its virtual capacity (at least 1) while it is below
// its booking limit; -1 when none is. *source names the resource that has it.
double belu_opt_leg_max_upgrade_bid_price(int32_t r, int32_t* source, Belu_Opt_Manager* manager,
                                          Belu_Opt_RC_Data* rc,
                                          Belu_Opt_Bid_Price_Matrix* matrices);

// The highest top-bucket fare of the resources that can be upgraded into resource r on the
// night, directly or through a chain, counting only resources with virtual capacity left and
// buckets; -1 when there is none. r itself does not count.
double belu_opt_leg_max_upgrade_fare(int32_t night, int32_t r, Belu_Opt_Manager* manager);
}

#endif
