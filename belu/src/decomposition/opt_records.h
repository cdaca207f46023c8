// The records that an optimisation manager holds or points to: the demand records of the
// marginal-revenue step and the products built from them, the per night x resource records of
// the decomposition, leg optimisation, overbooking statistics and forecast, the groups of the
// best-available-rate decision, and the small records of the randomized LP and the time-based
// programme that live in the manager. Every record comes zero-filled from the pool.
#ifndef BELU_DECOMPOSITION_OPT_RECORDS_H
#define BELU_DECOMPOSITION_OPT_RECORDS_H

#include <cstdint>

#include "base/array_list.h"

struct Belu_Prod_Cs;
struct LP;

// ---- Marginal revenue -----------------------------------------------------------------------

// The demand of one product x segment at one price point for one stay. The same record serves
// the all-LOS list, the marginal-revenue list and the price-point lists of Rlp_Product.
struct Belu_Opt_Los_Prod_Demand {
  Belu_Prod_Cs* prod_cs;  // in frontier records of a linked group, the anchor
  int32_t arrival_dt;     // service period of arrival
  int32_t los;            // length of stay in nights (the value, not its index)
  int32_t hb_id;          // booking-window slice, -1 without demand by booking window
  int32_t price_point_id;
  int32_t rlp_product_idx;  // all-LOS records: index in the manager's rlp_product_list
  int32_t opt_flag;
  int32_t cpl_id;     // control group id
  int32_t mr_record;  // 1 in marginal-revenue records
  double demand;
  double demand_var;
  double price;
  double los_price;
  double rev_adj;
  double rev_adj_rate;
  double cancel_rate;
  double noshow_rate;
  double noshow_refund_pct;
  double cancel_refund_pct;
  int32_t not_chosen;  // 1: a price point the best-available-rate decision did not choose
  double prodBidPrice;
  double cancel_rebook_cost;
};

// A product of the randomized LP and of the best-available-rate decision: an anchor or a
// linked member with its price points.
struct Rlp_Product {
  int32_t type;        // 1 anchor of a demand slice, 2 anchor of a default group, 0 linked member
  int32_t num_linked;  // linked products attached to this anchor
  int32_t anchor_idx;  // own index for an anchor, the anchor's for a member
  Array_List_Struct price_grid_list;  // Belu_Opt_Los_Prod_Demand pointers, price-point order
  int32_t first_grid_value_idx;       // position of the first price point among the LP's values
  int32_t ref_price_idx;              // reference price point, -1 for none
  double displacement_cost;
  double* pp_value;      // carved from the manager's rlp_bar_decision_mem
  double* pp_value_inc;  // likewise
  int32_t chosen_pp;     // k >= 0 offered, -1 closed, -10 - k anchor closed, members at k
  int32_t skip;
  int32_t in_group_avg;
};

// ---- Decomposition and leg optimisation -------------------------------------------------------

// One leg demand: the part of a stay's demand that falls on one night and resource.
struct Belu_Opt_Leg_Res_Demand {
  Belu_Opt_Los_Prod_Demand* los_demand;
  double demand;
  double variance;
  int32_t force_open;
  double leg_rate;
  int32_t bucket_index;  // -1 until the leg optimisation assigns the bucket
  double pl;             // protection level, -1.0 until set
  int32_t rank;
};

// The leg demands of one night and resource: Belu_Opt_Leg_Res_Demand pointers.
typedef Array_List_Struct OD_RC_Leg_Demand;

// One fare bucket of a leg.
struct Belu_Opt_Bucket {
  int32_t start_index;  // first leg demand of the bucket in the leg's sorted list
  double demand;
  double variance;
  double fare;
  double lowest_fare;
  double protection;  // nested: this bucket and all above it
  int32_t rank;
};

// The buckets of one night and resource, highest fare first: Belu_Opt_Bucket pointers.
typedef Array_List_Struct OD_RC_Bucket;

// Limits and capacities of one night and resource.
struct Belu_Opt_RC_Data {
  int32_t remaining_capacity;
  int32_t onbooks;
  int32_t booking_limit;
  double avg_cow;  // cost of walk of the night
  int32_t overbooking_bound;
  int32_t overbooking_limit;  // result: overbooking allowed beyond the remaining capacity
  int32_t upgrade_limit;
  int32_t shift_in;
  int32_t shift_out;
  int32_t vc;  // virtual capacity
};

// Units that may be sold: the remaining capacity plus the overbooking limit, added in 64 bits
// and held to the int32 range (an override may be as large as a column holds).
inline int32_t opt_authorized_units(const Belu_Opt_RC_Data& rc) {
  const int64_t units = static_cast<int64_t>(rc.remaining_capacity) + rc.overbooking_limit;
  if (units > INT32_MAX) return INT32_MAX;
  return units < INT32_MIN ? INT32_MIN : static_cast<int32_t>(units);
}

// A bid price at or below this is worth nothing: a vector's rows end at its first such value,
// and a printed bid-price curve leaves them out.
constexpr double OPT_LOWEST_BID_PRICE = 0.01;

// The bid-price vector of one night and resource.
struct Belu_Opt_Bid_Price_Matrix {
  int32_t max_vc;
  int32_t vc_index;
  double bid_price_delta;  // -1 when bid-price deltas are off
  int32_t ceiling;         // -1 when bid-price deltas are off
  // max_vc + 1 values, index = units left; owned by the cell. Once its night is optimised the
  // vector ends after its first value at or below OPT_LOWEST_BID_PRICE and its last above it.
  double* bid_prices;
  int32_t upgrade_source;
};

// ---- Overbooking statistics and forecast ----------------------------------------------------

struct Belu_Opt_Ovbk_Stats {
  double sum_s;
  double sum_sq;
  double sum_spq;
  double sum_rev;
  double sum_rev_adj;
  double rate;
  double rev_adj_rate;
  double cancel_rate;
  double noshow_rate;
  double cancel_refund_pct;
  double noshow_refund_pct;
  double upgrades_out;
  double upgrades_in;
};

// The forecast of one night, resource and customer segment.
struct Belu_Opt_OcpnRev_Fcst {
  double occupancy;
  double revenue;
  double adj_revenue;
};

// ---- Best-available-rate decision -----------------------------------------------------------

struct BAR_Decision {
  double bar_price;
  int32_t decision;  // the anchor product's chosen_pp
  int32_t opt_flag;
  int32_t is_open;
  double bar_price_copy;
  double displacement_cost;
};

// The cell of a control group, arrival night and service length.
struct BAR_Demand_Price_By_AD_LOS {
  int32_t num_slices;
  int32_t num_linked;
  int32_t num_rates;
  int32_t first_los_demand_idx;
  BAR_Decision* decisions;  // one per booking window (the manager's num_bw)
};

// One control group of the instance, as the optimisers see it.
struct Anchored_Prod_Cs {
  Belu_Prod_Cs* anchor_prod_cs;
  int32_t configured;
  BAR_Demand_Price_By_AD_LOS** ad_los;  // [num_od][num_los]
  int32_t same_resources;
};

// ---- Randomized LP --------------------------------------------------------------------------

// The RLP product indices of one set: a slice of a pool that the set does not own.
struct IntList {
  int32_t count;
  int32_t* items;
};

struct Upgrade_Edge {
  int32_t from;  // resource index
  int32_t to;
};

struct RLP_Product_Image {
  double mean_sum;
  double std_sum;
  double drawn_demand;
};

// Result record of the randomized LP.
struct RLP_Info {
  LP* lp;
  double objective;
};

// ---- Time-based dynamic programme -----------------------------------------------------------

struct Time_DP_Final_Res_Info {
  int32_t vc;
  int32_t tot_partition;  // number of final partitions
};

#endif
