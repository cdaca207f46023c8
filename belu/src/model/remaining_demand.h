// Remaining demand per price point: the last loading step of every pair, turning its demand
// forecast entries into the remaining demand and its standard deviation of the price points
// of their cells, with the pair's remaining-demand overrides applied. The entries are changed
// in place, so each step runs once per pair.
#ifndef BELU_MODEL_REMAINING_DEMAND_H
#define BELU_MODEL_REMAINING_DEMAND_H

#include <cstdint>

struct Belu_Instance;
struct Belu_Prod_Cs;
struct Command;
struct Demand_Fcst;
struct Price_Point_Demand;

extern "C" {

// The cell a demand entry of slot d and service key k feeds: by its booking window when the
// pair has them. NULL when the pair has no cells or the window is not one of the instance's.
Price_Point_Demand* belu_prod_cs_entry_cell(Belu_Prod_Cs* pair, const Belu_Instance* instance,
                                            int32_t d, int32_t k, const Demand_Fcst* entry);

// Demand from the demand tables: only multiplicative overrides apply (others are a warning);
// each entry feeds the price points of its price id (none: message 59).
void belu_prod_cs_build_remaining_demand(Belu_Prod_Cs* pair, Belu_Instance* instance);
// Demand from the forecast extraction: multiplicative overrides, or an absolute override
// spread over the remaining days of the entry's booking window; priceable entries are priced
// through their elasticity around the reference price (raised to the cell's lowest price, 0.01
// when missing or 0). Each cell gets its entry's cancel and no-show rates, and the stays on the
// books take those of their cell.
void process_control_grp_populate_demand2(Belu_Prod_Cs* pair, Belu_Instance* instance);
// With OPT_WRITE=1: appends the pair's entries and price points to "_remdmd_debug" in the
// "opt_write" subfolder of the data path (made when missing).
void output_remdmd_for_debug(Belu_Prod_Cs* pair, Belu_Instance* instance);
// The last load task of a Multi_Instance (argument): for every instance not failed, sorts the
// price points, takes the sold units off the remaining capacity, builds the remaining demand
// of every control group's pairs (anchor first) by the command's OPEMODE and checks the price
// grid; in data-quality mode the findings go to dq_messages.
void process_control_grp_and_rem_capacity(void* multi_instance, Command* cmd);
}

#endif
