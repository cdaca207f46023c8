// The leg optimisation of workflow 1 (belu_opt_leg, declared with the other steps in
// opt_steps.h): every night and resource is optimised as a single leg over the leg demands of
// the decomposition. Per night it fills the resources' limits and virtual capacities, solves
// each leg for its fare buckets and bid-price vector, shifts capacity along the upgrade paths,
// sets the overbooking limits and the house limit, and reads the bid price at the virtual
// capacity (with the bid-price delta and ceiling when they are asked for). After all nights it
// sets the protection levels of the buckets and leg demands twice: cut at the virtual capacity
// (leg_demand, buckets), and with the spare capacity of upgrades added (leg_demand_2,
// buckets_2, read by the protection-level result table).
#ifndef BELU_DECOMPOSITION_LEG_OPTIMISATION_H
#define BELU_DECOMPOSITION_LEG_OPTIMISATION_H

#include <cstdint>

#include "decomposition/opt_records.h"

struct Belu_Instance;
struct Belu_Opt_Manager;

// At or below this the instance's bid_price_delta_on means no bid-price deltas.
constexpr double OPT_BID_PRICE_DELTA_OFF = 1.110223024625157e-13;

// Most values of 8 bytes a night's leg optimisation may hold at once (128 MB): the bid-price
// vector of each resource and the rows of the leg being solved, each over every number of
// units up to twice the night's capacity.
constexpr int64_t OPT_LEG_MAX_NIGHT_VALUES = int64_t{1} << 24;

extern "C" {

// Twice the night's summed effective capacity of the instance's resources (at least 0, at most
// INT32_MAX - 1): the largest number of units a leg's bid-price vector goes up to.
int32_t belu_opt_leg_max_capacity(const Belu_Instance* instance, int32_t night);

// Whether each night's leg optimisation holds at most OPT_LEG_MAX_NIGHT_VALUES values, checked
// once the instance's resources and capacities are loaded. Otherwise 0, with a finding that
// names the night and says what to change, and the instance fails.
int32_t belu_opt_leg_check_size(Belu_Instance* instance);

// Fills the night's resource data (rc, one per resource index) from the instance and the
// night's overbooking statistics and returns max_cap, twice the night's summed effective
// capacity (at least 0); no virtual capacity exceeds it.
int32_t belu_opt_leg_init_rc_data(Belu_Opt_Manager* manager, int32_t night, Belu_Opt_RC_Data* rc);

// The bid-price delta and ceiling of a leg whose vc_index is set and whose bid price (at that
// index) is given, for the instance's bid_price_delta_on (percent): over the units left above
// the first whose price stays below the bid price raised by that percentage, the average rise
// of the bid price per unit. Both are -1 when deltas are off, 0 with no unit left.
void belu_opt_leg_set_bid_price_delta(Belu_Opt_Bid_Price_Matrix* matrix, double bid_price,
                                      double delta_on, int32_t night, int32_t r);

// Order of leg demands (Belu_Opt_Leg_Res_Demand references) for the bucket building: ranked
// before unranked and by ascending rank, force-open first, then by leg rate and by demand,
// both descending. Negative: a first; positive: b first.
int32_t belu_opt_leg_compare_demand(void* a, void* b);

// Sets the protection level and bucket of every leg demand of the sorted list from its
// bucket's nested protection, cutting both lists at the first bucket whose protection reaches
// the capacity: that bucket's protection becomes the capacity (at least 0) and the buckets and
// leg demands after it leave the lists (the buckets are released).
void belu_opt_leg_set_protection_levels(int32_t capacity, OD_RC_Leg_Demand* demands,
                                        OD_RC_Bucket* buckets);
}

#endif
