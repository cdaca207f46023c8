// The single-leg optimiser: the nested protection level of every fare bucket of a leg and
// the leg's bid-price vector (the value of one more unit for every number of units left),
// by EMSR-b or by a dynamic programme over the buckets, with normal or gamma bucket demand.
#ifndef BELU_DECOMPOSITION_LEG_SOLVER_H
#define BELU_DECOMPOSITION_LEG_SOLVER_H

#include <cstdint>

#include "decomposition/opt_records.h"

struct Belu_Instance;

// Methods (the instance's resource_opt_method) and demand distributions (its
// demand_distribution).
constexpr int32_t OPT_METHOD_EMSRB = 1;
constexpr int32_t OPT_METHOD_DP = 2;
constexpr int32_t OPT_DEMAND_NORMAL = 1;
constexpr int32_t OPT_DEMAND_GAMMA = 2;

extern "C" {

// Solves the leg whose buckets (at least one, highest fare first, as built by
// belu_opt_leg_build_buckets) are given, for capacity indexes 0 to max_cap (>= 0):
// - every bucket's protection: the units protected for it and the buckets above it, rising
//   from the first bucket to the last, at most max_cap; the last bucket's is max_cap;
// - the matrix's max_vc = max_cap and bid_prices, a new vector of max_cap + 1 values (a vector
//   the matrix still holds is released first): bid_prices[k] for k >= 1 is the value of the
//   k-th unit left, capped by the lowest fare of the bucket it serves, and bid_prices[0] =
//   cost_of_walk + max(first bucket's fare, top_leg_rate).
// An unknown method or distribution stops the task through an assertion. A failing gamma
// function logs "Bad data in gamma distribution for leg optimization." at FATAL and makes the
// instance fatal (when one is given); the leg still gets a complete vector.
void belu_opt_leg_solve(OD_RC_Bucket* buckets, Belu_Opt_Bid_Price_Matrix* matrix,
                        double cost_of_walk, double top_leg_rate, int32_t method,
                        int32_t distribution, int32_t max_cap, Belu_Instance* instance);
}

#endif
