// The marginal-revenue step of the optimisers. belu_opt_mr builds, once per manager, the
// all-LOS demand list (one record per control group, night, length of stay, demand slice,
// group member and price point), the products of the randomized LP with their price-point
// lists, and the storage of the marginal-revenue list. belu_opt_mr_process_linked, run once
// per decomposition iteration, combines the price points of each group's anchor and linked
// members into a concave revenue frontier valued against the current bid prices and emits
// the marginal-revenue records: each an increment of demand with the price it earns.
//
// belu_opt_mr and belu_opt_mr_process_linked are declared with the other steps in
// opt_steps.h.
#ifndef BELU_DECOMPOSITION_MARGINAL_REVENUE_H
#define BELU_DECOMPOSITION_MARGINAL_REVENUE_H

#include <cstdint>

#include "decomposition/opt_records.h"

struct Anchored_Prod_Cs;
struct Belu_Opt_Manager;
struct Belu_Prod_Cs;

// The working cell of the transformation: one group member (column) at one price point (row)
// of a group, night, length of stay and slice.
struct Temp_Los_Demand {
  Belu_Opt_Los_Prod_Demand ld;  // a copy of the member's all-LOS record
  int32_t cum_ly_li;            // "LY" and "LI" members up to this one
  double x;                     // frontier abscissa: cumulative displacement cost, or own demand
  double y;                     // frontier ordinate: cumulative revenue, or own revenue
  double cum_rev_adj;
  double displacement_cost;  // unit displacement cost x demand
  double revenue;            // demand x price
  double rev_adj_amount;     // demand x revenue adjustment
  double cum_shows;
  double cum_non_cancelled;
  double avg_rate;
  double avg_rev_adj;
  int32_t price_point_idx;
  double cancelled_revenue;
  double cancelled_refund;
  double noshow_revenue;
  double noshow_refund;
  int32_t ay_an_count;  // "AY" and "AN" members up to this one, less the "LI" members
  double cum_demand;    // within the member's chain
  double cum_variance;
};

extern "C" {

// Builds the all-LOS list and the products; always 0.
int32_t belu_opt_mr_add_linked(Belu_Opt_Manager* manager);
// Fills the all-LOS record of the pair at (night index, service-length index, price point,
// slice or -1) for the product of index product_idx; returns the record.
Belu_Opt_Los_Prod_Demand* belu_opt_mr_fill_los_demand(Belu_Prod_Cs* prod_cs,
                                                      Anchored_Prod_Cs* anchored, int32_t night,
                                                      int32_t los_idx, int32_t price_point,
                                                      int32_t slice, int32_t product_idx,
                                                      Belu_Opt_Los_Prod_Demand* record);
// Makes a marginal-revenue record from a working cell; returns 1.
int32_t belu_opt_mr_make_los_demand(Temp_Los_Demand* cell, Belu_Opt_Los_Prod_Demand* record);
// Writes a debug table: "mr_los_demand" gives "mr_los_demand_<instance>_<iteration>" over the
// marginal-revenue list, any other name "<name>_<instance>" over the all-LOS list.
void belu_opt_mr_write_los_demand(Belu_Opt_Manager* manager, const char* name);

// Orders of the transformation (-1, 0 or 1).
// Group members (Belu_Prod_Cs): "LS" "NS", then "AY" "AN", then "LY", then "LI".
int32_t belu_opt_mr_compare_control_type(void* a, void* b);
// Working cells: x ascending, ties by y descending.
int32_t belu_opt_mr_compare_hull_point(void* a, void* b);
// Working cells: cumulative demand ascending, ties by cumulative revenue descending.
int32_t belu_opt_mr_compare_cum_demand(void* a, void* b);
// Working cells of "LY" members: price descending.
int32_t belu_opt_mr_compare_linked_price(void* a, void* b);
}

#endif
