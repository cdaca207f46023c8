// The demand side of an instance's product-segment pairs: the row callbacks of the demand,
// price, control, cancellation and revenue-adjustment tables (declared with the catalogue,
// input_tables.h) and the rules they share with the later demand steps.
#ifndef BELU_MODEL_DEMAND_TABLES_H
#define BELU_MODEL_DEMAND_TABLES_H

#include <cstdint>

#include "base/reverse_map.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/forecast_instance.h"

// Booking windows hold days before arrival. A value t belongs to window W when
// W.start <= t < W.end: the windows of a configuration start at 0 and each ends where the
// next starts, so every day before arrival falls in exactly one of them. Every place that
// asks whether a day belongs to a window decides it here.
inline bool belu_booking_window_holds(const Booking_Window* w, int64_t days_before_arrival) {
  return days_before_arrival >= w->start && days_before_arrival < w->end;
}

// Whether a window lies wholly in the past for a stay that is days_before_arrival days ahead
// of the current period: every day of the window comes earlier than today.
inline bool belu_booking_window_passed(const Booking_Window* w, int64_t days_before_arrival) {
  return days_before_arrival < w->start;
}

// Calls fn for each price-point cell of the pair at period slot d and service key k: its one
// cell, or that cell of every booking window of the instance when the pair is priced per
// booking window. A pair whose booking-window mode is not fixed yet has no cells.
template <typename F>
void belu_prod_cs_for_each_cell(Belu_Prod_Cs* pair, const Belu_Instance* in, int32_t d, int32_t k,
                                F&& fn) {
  if (pair->has_booking_windows == 1 && pair->ppd_bw != nullptr) {
    const int32_t windows =
        in->booking_window_map != nullptr ? in->booking_window_map->max_keys : 0;
    for (int32_t b = 0; b < windows; ++b) fn(pair->ppd_bw[d][k][b]);
  } else if (pair->has_booking_windows == 0 && pair->ppd != nullptr) {
    fn(pair->ppd[d][k]);
  }
}

#endif
