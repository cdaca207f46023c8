// The pair of a product and a customer segment: the unit for which demand is forecast,
// prices are offered and decisions are made, with the records it holds: stays on the
// books, demand forecast entries, price-point cells with their price points and
// cancellation and no-show forecasts, and cancel-rebook terms.
#ifndef BELU_MODEL_BELU_PROD_CS_H
#define BELU_MODEL_BELU_PROD_CS_H

#include <cstdint>

#include "base/array_list.h"
#include "base/hash_map.h"

struct Belu_Customer_Segment;
struct Belu_Instance;
struct Belu_Product;

// A list of Sold_Info pointers (one per service start slot).
typedef Array_List_Struct Sold_List;
// A list of Demand_Fcst pointers (one per service start slot and service key).
typedef Array_List_Struct Demand_List;

struct NoShowFcst {
  double cancel_rate;
  double noshow_rate;
  double noshow_refund_pct;
  double cancel_refund_pct;
};

// One price point of a cell.
struct Price_Demand {
  int32_t price_id;
  double price;  // -1.0 for a point made by a price override until the price grid gives it
  double revenue_adjustment;
  double demand;      // remaining demand at this price
  double demand_std;  // its standard deviation
  double reserved;
};

// The cell of one service start slot, service key (and booking window).
struct Price_Point_Demand {
  int32_t overridden;        // 1 once a price override gave the cell's price ids
  Array_List_Struct prices;  // Price_Demand pointers, ascending price id once sorted
  NoShowFcst* noshow;
};

// One demand forecast entry.
struct Demand_Fcst {
  int32_t booking_window_id;  // -1 when the pair has no booking windows
  int32_t price_id;           // -1 for a pair that is not priceable
  double demand;
  double demand_std;
  // Filled only when the demand comes from the forecast extraction.
  double beta;       // price elasticity
  double ref_price;  // reference price
  int32_t priceable;
  double remdmd_multiplier;  // remaining-demand multiplier of the booking window
  double noshow_rate;
  double lookup_multiplier;  // taken as the cell's cancel rate by the remaining-demand step
};

// One stay on the books.
struct Sold_Info {
  int32_t sold;
  double revenue;  // of all units and the whole stay
  double rev_adj;  // revenue adjustment of all units
  double cancel_rate;
  double noshow_rate;
  int32_t service_length;
  int32_t service_start;
  // Written by the randomized LP's set-up: the LP products the stay can be rebooked into and,
  // in the same order, the cancel-rebook terms through which each was found.
  int32_t rebook_count;
  int32_t* rebook_products;
  struct Cancel_Rebook_Info** rebook_infos;
};

// One remaining-demand override of a pair for one service start slot and service key: either
// a scale of the remaining demand, or the remaining demand itself with its price and the day
// it was last updated. -99 marks the fields the row does not give.
struct Prod_Cs_Ovrd {
  double scale;
  int32_t last_update;  // days since 1960-01-01
  double demand_override;
  double price;
};

struct Cancel_Rebook_Info {
  struct Belu_Prod_Cs* prod_cs;
  double cancel_rebook_rate;
  double penalty;
  int32_t penalty_type;  // 1 percent of the price, 2 an amount
};

struct Belu_Prod_Cs {
  Belu_Product* product;
  Belu_Customer_Segment* cs;         // cs->belu_instance is the owning instance
  Sold_List** sold_lists;            // per service start slot; NULL until the first stay
  Array_List_Struct past_sold_list;  // Sold_Info pointers of stays begun before the horizon
  int32_t ppd_allocated;
  int32_t excluded;  // 1 only on the placeholders of the instance's matrix
  int32_t priceable;
  Price_Point_Demand*** ppd;      // [slot][service key], without booking windows
  Price_Point_Demand**** ppd_bw;  // [slot][service key][booking window index]
  Demand_List*** demand_lists;    // [slot][service key]; each level NULL until its first entry
  int32_t is_anchor;
  char* control_type;
  int32_t control_grp_id;                // -1 = none yet
  Array_List_Struct cancel_rebook_list;  // Cancel_Rebook_Info pointers
  Array_List_Struct rev_adjustments;     // Rev_Adjustment pointers
  int32_t has_price_grid;
  int32_t has_booking_windows;  // -1 not yet known, 0 without, 1 with booking windows
  int32_t has_demand;
  Hash_Map demand_overrides;  // "%d_%d" (slot, service key), any case -> Prod_Cs_Ovrd; no
                              // buckets until the first override
  // Working fields of the optimisers.
  int32_t anchored_prod_cs_idx;
  int32_t time_dp_id;
  // Storage of the pair's Demand_Fcst and Price_Demand records: carved from blocks, without a
  // pool header each (a hotel has millions of each). The demand entries are released whole
  // once the load is done with them; the price points live as long as the pool.
  struct Record_Block* demand_blocks;
  struct Record_Block* price_blocks;
};

extern "C" {

// A new pair of the product and segment. Its per-night lists and cells come with its rows.
Belu_Prod_Cs* belu_prod_cs_create(Belu_Instance* instance, Belu_Product* product,
                                  Belu_Customer_Segment* cs, int32_t priceable);
// The pair's demand list of slot d and service key k, made with the first entry it takes.
Demand_List* belu_prod_cs_demand_list(Belu_Prod_Cs* pair, int32_t d, int32_t k);
// The pair's demand overrides, the map made with the first override it takes.
Hash_Map* belu_prod_cs_overrides(Belu_Prod_Cs* pair);
// Stores a stay on the books and counts its units into the product on each of its nights
// inside the horizon. A stay with no night in the horizon is ignored. Under OPEMODE=1
// (workflows 1 and 2) the stay carries no cancellation or no-show rate. Returns 0; a stay
// that would bring the product's units sold on a night past BELU_MAX_ON_BOOKS is not stored,
// and the first such night is returned.
int32_t belu_prod_cs_add_sold_info(Belu_Prod_Cs* pair, int32_t service_start,
                                   int32_t service_length, int32_t sold, double revenue,
                                   double cancel_rate, double noshow_rate);
// A zero-filled demand forecast entry, kept by the pair until belu_prod_cs_release_demand.
Demand_Fcst* belu_prod_cs_new_demand(Belu_Prod_Cs* pair);
// A zero-filled price point, kept as long as the pool; never freed on its own.
Price_Demand* belu_prod_cs_new_price(Belu_Prod_Cs* pair);
// Releases the pair's demand lists and their entries (demand_lists becomes NULL): they are
// read only while the remaining demand is built, and are the larger part of a loaded hotel.
// Entries not made by belu_prod_cs_new_demand stay with the pool.
void belu_prod_cs_release_demand(Belu_Prod_Cs* pair, const Belu_Instance* instance);
// The same for every pair of the instance.
void belu_instance_release_demand(Belu_Instance* instance);
// Allocates the price-point cells for the pair's booking-window mode (none while the mode is
// -1). Cells the pair already has are kept, with their price points.
void belu_prod_cs_add_price_point_demand(Belu_Prod_Cs* pair, Belu_Instance* instance);
// A cancellation row: the cell's cancel and no-show rates, its refund percents back to 0.
// An unknown service length, a start outside the horizon (message 38) or a booking window
// the pair's mode does not know (message 36) is a warning and the row is ignored.
void belu_prod_cs_set_noshow_forecast(Belu_Prod_Cs* pair, int32_t service_start,
                                      int32_t service_length, double cancel_rate,
                                      double noshow_rate, int32_t booking_window_id);
// A refund row: the cell's refund percents; its rates are kept. Ignored rows as above.
void belu_prod_cs_set_noshow_refund(Belu_Prod_Cs* pair, int32_t service_start,
                                    int32_t service_length, double cancel_refund_pct,
                                    double noshow_refund_pct, int32_t booking_window_id);
void belu_prod_cs_add_cancel_rebook(Belu_Prod_Cs* pair, double cancel_rebook_rate, double penalty,
                                    int32_t penalty_type);
// Sorts every cell's price points of the instance's priceable pairs by ascending price id.
void belu_prod_cs_sort_price_points(Belu_Instance* instance);
// -1, 0 or 1 by the int32 at the start of each element.
int32_t belu_prod_cs_compare_int(void* a, void* b);
// Every price-linked pair of a control group must offer its anchor's price ids in every cell
// (message 73), and no price may be negative (message 74). Each finding is an error.
void belu_instance_check_price_grid(Belu_Instance* instance);
}

#endif
