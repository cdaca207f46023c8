// The best-available-rate decision: for every product of the manager's rlp_product_list (one
// product and segment, one stay and booking window, with its price points) the price point to
// offer, or none. Each price point is valued by its expected net contribution (demand times the
// retained price, less the displacement cost of the capacity it uses and the expected
// cancel-rebook loss); the linked members of a control group add their contributions to their
// anchor's price points by their control type and then follow the anchor's choice.
//
// belu_opt_rlp_bar_decision, the whole decision, is declared with the other steps in
// opt_steps.h. The decision is left in every product's chosen_pp: k >= 0 offers price point k,
// -1 closes the product, -10 - k closes a 'Y' anchor while its incremental members are offered
// price point k.
#ifndef BELU_DECOMPOSITION_BAR_DECISION_H
#define BELU_DECOMPOSITION_BAR_DECISION_H

#include <cstdint>

struct Belu_Opt_Manager;

// Margin by which a price point's value must fall below zero (or below the incremental value)
// before an anchor is closed or offered its highest price.
constexpr double OPT_BAR_CLOSE_MARGIN = 0.0001;
// Lost by a price point without demand priced below its displacement cost, so that it loses a
// tie with a point that covers its cost.
constexpr double OPT_BAR_BELOW_COST_PENALTY = 0.0002;

extern "C" {

// Values the price points and sets chosen_pp of every product whose skip is 0. The caller has
// carved pp_value and pp_value_inc of every anchor product and set them to 0. In workflow 2 it
// first adds the expected cancel-rebook loss of the bookings on hand to the price points they
// could be rebooked into.
void belu_opt_bar_price_point_value(Belu_Opt_Manager* manager);
// The same over the products of the given list indices (ascending; NULL: the first count of
// the list). The products outside them are not looked at; a linked member's anchor must be
// among them when the member is not skipped.
void belu_opt_bar_price_point_value_of(Belu_Opt_Manager* manager, const int32_t* indices,
                                       int32_t count);
// Makes the valuation's scratch (pp_value and pp_value_inc of every anchor product) on first
// use and clears it on every later one. 1 when the storage could not be had: the instance is
// then fatal.
int32_t belu_opt_bar_prepare_scratch(Belu_Opt_Manager* manager);

// The writer of the numbered price_decision table that a decision with debugging on writes.
// The result writers live above the workflows, so they hand it down when the engine loads.
typedef void (*Belu_Opt_Price_Decision_Writer)(Belu_Opt_Manager* manager, int32_t write_mode,
                                               int32_t numbered);
void belu_opt_bar_set_debug_writer(Belu_Opt_Price_Decision_Writer writer);
}

#endif
