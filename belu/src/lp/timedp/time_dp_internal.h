// What the units of the time-based programme share: the pair's cells it reads (first night,
// first service length, one per booking window), the product's resource, and the task bodies.
#ifndef BELU_LP_TIMEDP_TIME_DP_INTERNAL_H
#define BELU_LP_TIMEDP_TIME_DP_INTERNAL_H

#include <cstdint>

#include "base/array_list.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"

struct Belu_Opt_Manager;
struct Belu_Product;
struct Command;

// Above this many cells of a resource's value table (partitions x bookings on hand) the
// programme is refused: it would take gigabytes and hours.
constexpr double kMaxCellsPerResource = 64.0 * 1024 * 1024;

inline int32_t time_dp_window_count(const Belu_Instance* in) {
  return in->booking_window_map != nullptr ? in->booking_window_map->max_keys : 0;
}

// The pair's demand is by booking window (the programme reads only such pairs).
inline bool time_dp_has_window_demand(const Belu_Prod_Cs* pair) {
  return pair != nullptr && pair->excluded == 0 && pair->has_booking_windows == 1 &&
         pair->ppd_bw != nullptr && pair->ppd_bw[0] != nullptr && pair->ppd_bw[0][0] != nullptr;
}

// The pair's cell of window b (below the instance's window count) at the first night and
// service length, or NULL.
inline const Price_Point_Demand* time_dp_first_cell(const Belu_Prod_Cs* pair, int32_t b) {
  if (!time_dp_has_window_demand(pair) || b < 0) return nullptr;
  return pair->ppd_bw[0][0][b];
}

inline const Price_Demand* time_dp_price_point(const Price_Point_Demand* cell, int32_t k) {
  if (cell == nullptr || k < 0 || k >= cell->prices.size) return nullptr;
  return static_cast<Price_Demand* const*>(cell->prices.data)[k];
}

// Cells of a resource's binomial rows: (vc + 1)(vc + 2)/2.
inline int64_t time_dp_binomial_cells(int32_t vc) {
  return (static_cast<int64_t>(vc) + 1) * (static_cast<int64_t>(vc) + 2) / 2;
}

// Whether the manager keeps the expected revenue per partition.
inline bool time_dp_writes_revenue(const Belu_Instance* in) {
  return in->write_time_dp_revenue == 1 && in->decision_by_period == 0;
}

extern "C" {

// The dense index of the product's resource (the last in index order, were there several),
// -1 without one; *quantity, when given, receives its quantity.
int32_t time_dp_product_resource(const Belu_Product* product, double* quantity);

// The pair whose decision table the manager's product i (of rlp_product_list) takes: the pair
// of its first price point; NULL without one. Several products may share a pair.
Belu_Prod_Cs* time_dp_decided_pair(const Belu_Opt_Manager* m, int32_t i);

// The chain's task bodies (argument: Time_DP, context, manager, context array).
void time_dp_prep_task(void* argument, Command* cmd);
void time_dp_run_task(void* argument, Command* cmd);
void time_dp_decision_task(void* argument, Command* cmd);
void time_dp_delete_task(void* argument, Command* cmd);
}

#endif
