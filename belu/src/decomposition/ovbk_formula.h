// The overbooking limit of one resource and night: how many bookings beyond the capacity still
// to sell may be accepted, balancing the revenue of one more booking against the cost of
// walking a guest who shows up to a full house. Show-ups of the bookings on hand and to come
// are taken as normal. A pure function: no state, no allocation, no output.
#ifndef BELU_DECOMPOSITION_OVBK_FORMULA_H
#define BELU_DECOMPOSITION_OVBK_FORMULA_H

#include <cstdint>

// "No limit": the overbooking and the total when walking a guest costs nothing.
constexpr int32_t OPT_OVBK_UNLIMITED = 2147483647;

extern "C" {

// avgRevenue and avgRevAdj: average revenue and revenue adjustment of a booking (the
// adjustment counts only when the guest shows); cancelRate, noshowRate: probabilities that a
// booking cancels and that one that did not cancel does not show; rem_cap: capacity still to
// sell; sum_s, sum_sq, sum_spq: bookings on hand, their expected show-ups and the variance of
// those; cancelRefundPct, noshowRefundPct: refunded shares as fractions.
// Out: *overbooking, the bookings allowed beyond the capacity (>= 0), and *total_booking,
// rem_cap plus that overbooking, both rounded to whole bookings. With no capacity to show up
// into (rem_cap + sum_s <= 0) or no revenue (avgRevenue + avgRevAdj <= 0) the overbooking is
// 0; with a cost of walk <= 0 both are OPT_OVBK_UNLIMITED; a cost of walk or statistics that
// are not numbers give 0. Always returns 0.
int32_t belu_opt_func_ovbk(double avgRevenue, double avgRevAdj, double cancelRate,
                           double noshowRate, double rem_cap, double sum_s, double sum_sq,
                           double sum_spq, double cost_of_walk, double cancelRefundPct,
                           double noshowRefundPct, int32_t* total_booking, int32_t* overbooking);
}

#endif
