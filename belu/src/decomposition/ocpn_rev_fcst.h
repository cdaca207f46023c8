// The occupancy and revenue forecast of workflow 1 (belu_opt_ocpn_rev_fcst, declared with the
// other steps in opt_steps.h): for every night, resource and customer segment the expected
// net remaining demand (what the nested booking limits let in, thinned by cancellations and
// no-shows), the expected net bookings on hand, and then the walks and upgrades decided by a
// small minimum-cost LP, leaving occupancy, revenue and adjusted revenue in the manager's
// ocpn_rev_fcst. Everything is an expected value; nothing is drawn.
//
// The working tables of one run are [night][resource][segment] (opt_tables.h) unless noted.
// Under the debug components "qdx_out_ocpn_rev_fcst" or "opt_validate" every stage writes its
// table, named with the instance id.
#ifndef BELU_DECOMPOSITION_OCPN_REV_FCST_H
#define BELU_DECOMPOSITION_OCPN_REV_FCST_H

#include <cstdint>

struct Belu_Opt_Manager;

// Columns, rows and non-zeros of the walk and upgrade LP over nights x resources x segments,
// counted in 64 bits. targets: resources with an upgrade into them; target_entries: the sum
// over those of their upgrades in and out.
struct Ocpn_Lp_Sizes {
  int64_t columns;
  int64_t rows;
  int64_t nonzeros;
};
Ocpn_Lp_Sizes ocpn_lp_sizes(int32_t nights, int32_t resources, int32_t segments, int32_t arcs,
                            int32_t targets, int64_t target_entries);
// True when the solver's 32-bit counts (and row starts) take the LP.
bool ocpn_lp_fits(const Ocpn_Lp_Sizes& sizes);

// Expected net remaining demand of a cell.
struct Exp_Net_Dmd {
  double exp_net_demand;  // showing sales
  double exp_net_demand_var;
  double exp_wash_demand;  // sales that cancel or do not show
  double exp_net_daily_revenue;
  double exp_net_daily_adj_rev;
  double exp_unref_rev;  // kept from sales that cancel or do not show
};

// Expected net bookings on hand of a cell.
struct Exp_Net_Onbk {
  double net_rooms_sold;
  double net_rooms_sold_var;
  double wash_rooms_sold;
  double net_rooms_revenue;
  double net_rooms_adj_rev;
  double rooms_unref_rev;
};

// Refund averages of a product, segment and booking window (percent).
struct Onbk_Cancel_Noshow_Refund {
  int32_t count;
  double cancel_refund_sum;
  double noshow_refund_sum;
  double avg_cancel_refund_pct;
  double avg_noshow_refund_pct;
};

// The working object of one forecast run.
struct Belu_Opt_Ocpn_Rev_Fcst {
  Exp_Net_Dmd*** exp_net_dmd;
  Exp_Net_Onbk*** exp_net_onbk;
  // [product][segment][booking window]: the manager's num_bw windows with a booking-window
  // map, else 1.
  Onbk_Cancel_Noshow_Refund*** onbk_cancel_noshow_refund;
  int32_t num_windows;
};

// Demand, rates, walks and upgrades of the walk and upgrade decision.
struct ORF_Upg_Walk {
  double*** demand;    // showing demand; walks and upgrades are taken out of it
  double*** rate;      // revenue per unit of demand
  double*** adj_rate;  // revenue adjustment per unit of demand
  double* walks;       // [(night * num_res + resource) * num_cs + segment]
  double* upgrades;    // [night * upgrade_edge_list_size + edge]
};

// Demand upgraded into a cell and not passed on further up.
struct Upg_Dmd {
  double upg_demand;
  double upg_revenue;  // at the rates of the resources it came from
  double upg_adj;
};

// One segment's entry of an allocation list.
struct Cs_Dmd {
  double demand;
  double rate;
  double adj_rate;
  int32_t cs_idx;
};

extern "C" {

// The working object with every cell zero, and its release.
Belu_Opt_Ocpn_Rev_Fcst* belu_opt_ocpn_rev_fcst_create(Belu_Opt_Manager* manager);
void belu_opt_ocpn_rev_fcst_free(Belu_Opt_Manager* manager, Belu_Opt_Ocpn_Rev_Fcst* fcst);

// The stages, in the order the forecast runs them. A finding of the remaining-demand stage
// makes the instance fatal and ends that stage; the others still run.
void belu_opt_ocpn_rev_fcst_nrd(Belu_Opt_Manager* manager, Belu_Opt_Ocpn_Rev_Fcst* fcst);
void belu_opt_ocpn_rev_fcst_nod(Belu_Opt_Manager* manager, Belu_Opt_Ocpn_Rev_Fcst* fcst);
void belu_opt_ocpn_rev_fcst_walk_upg(Belu_Opt_Manager* manager, Belu_Opt_Ocpn_Rev_Fcst* fcst);

// The walk and upgrade record with every value zero, and its release.
ORF_Upg_Walk* belu_opt_orf_upg_walk_create(Belu_Opt_Manager* manager);
void belu_opt_orf_upg_walk_free(Belu_Opt_Manager* manager, ORF_Upg_Walk* record);

// Moves the upgrades of the record up the upgrade hierarchy, segment by segment from the
// highest rate down, into g ([night][resource][segment]); in workflow 2 first shrinks the
// upgrades out of a resource to what it cannot hold.
void belu_opt_ocpn_rev_fcst_allocate_upgrades(Belu_Opt_Manager* manager, ORF_Upg_Walk* record,
                                              Upg_Dmd*** g);
// Higher rate first: -1 when a's rate is greater, 1 when smaller, 0 when equal.
int32_t cs_dmd_compare_rate(void* a, void* b);

// The walks and upgrades of the record from the minimum-cost LP. 0 when the solve succeeded
// and ended optimal; otherwise the code of the failing solver call, or the solution status of
// a solve that ended otherwise (its values are not read then).
int32_t belu_opt_ocpn_rev_fcst_dlp(Belu_Opt_Manager* manager, ORF_Upg_Walk* record);
}

#endif
