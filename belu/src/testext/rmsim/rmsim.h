// The booking simulator: products over room types and nights, a time-ordered stream of
// booking requests and refreshes, acceptance, pricing and the capacity they take.
#ifndef BELU_TESTEXT_RMSIM_RMSIM_H
#define BELU_TESTEXT_RMSIM_RMSIM_H

#include <cstdint>

#include "base/array_list.h"
#include "base/hash_map.h"

// Acceptance-policy flags.
constexpr int32_t RMSIM_ACCEPT_CUSTOM = 1;
constexpr int32_t RMSIM_ACCEPT_EXPLICIT = 2;
constexpr int32_t RMSIM_ACCEPT_EXPLICIT_MAP = 4;  // prepares the control map; decides nothing
constexpr int32_t RMSIM_ACCEPT_BID_PRICE = 8;
constexpr int32_t RMSIM_ACCEPT_DELTA_LRV = 16;

// Pricing policies (5 and 0 are none).
constexpr int32_t RMSIM_PRICE_RESOURCE = 1;
constexpr int32_t RMSIM_PRICE_FPLOS = 2;
constexpr int32_t RMSIM_PRICE_EXPLICIT = 3;
constexpr int32_t RMSIM_PRICE_FARE = 4;
constexpr int32_t RMSIM_PRICE_CUSTOM = 6;

constexpr int32_t RMSIM_EVENT_DEMAND_ARRIVAL = 0;
constexpr int32_t RMSIM_EVENT_POLICY_REFRESH = 1;

// Arrival types.
constexpr int32_t FIXED_PRICE = 0;  // the fare is the price
constexpr int32_t WTP = 1;          // the fare is the most the customer pays

// The tolerance of the simulator's comparisons: 1000 machine epsilons.
constexpr double RMSIM_TOL = 1000 * 1.110223024625157e-16;

struct Rmsim;

extern "C" {

struct Rmsim_Product_Resource {
  int32_t index;    // resource
  double quantity;  // units of the resource per unit of demand and night
};

struct Rmsim_Product {
  int32_t channel;
  Array_List_Struct resources;  // Rmsim_Product_Resource by value
};

struct Rmsim_Resource {
  Array_List_Struct upgrades;  // int32 resource indexes by value, in declared order
};

struct Rmsim_Demand_Arrival {
  int32_t type;
  int32_t product;
  int32_t service_period;
  int32_t service_length;
  double fare;
  double demand;
  int32_t demand_can_be_divided;  // 1, 0, or -1 for the simulator's default
  int32_t linked_product;         // -1 none, -2 accept without policy, else a product
  int32_t linked_type;            // -1 keep the type
  double booking_time;
  double accepted_demand;
  double revenue;
};

typedef void (*Rmsim_Refresh_Fn)(Rmsim* sim);
typedef int32_t (*Rmsim_Acceptance_Fn)(Rmsim* sim, Rmsim_Demand_Arrival* arrival);
typedef double (*Rmsim_Pricing_Fn)(Rmsim* sim, Rmsim_Demand_Arrival* arrival);

struct Rmsim_Refresh_Policy {
  Rmsim_Refresh_Fn refresh;
};

// A queued event. The queue is a binary heap ordered by (time, event_id); ids grow with each
// queueing, so equal times leave in the order they were queued.
struct Rmsim_Event {
  int32_t event_id;
  double time;
  int32_t event_type;
  void* data;  // Rmsim_Demand_Arrival or Rmsim_Refresh_Policy, owned by the event
  double repeat_interval;
  double repeat_until;
};

struct Rmsim_Explicit_Control {
  int32_t acceptance;  // 1 accept, 0 reject, -1 no decision
  double price;
};

struct Price_Info {
  int32_t level;
  double price;
};

// Price_Info pointers, lowest occupancy band first.
typedef Array_List_Struct Price_Grid;

struct BM_Sim_Heuristic_Refresh_Data {
  Price_Grid*** price_grids;  // [product][service period][length of stay - 1]
  double bid_price_factor;
  double* occupancy_steps;  // num_price_points band widths
  int32_t num_price_points;
};

struct Rmsim {
  int32_t num_products;
  int32_t num_resources;
  int32_t num_service_periods;
  int32_t num_channels;
  int32_t first_period;
  int32_t last_period;
  Rmsim_Product* products;
  Rmsim_Resource* resources;
  double** capacity;         // [service period][resource]
  int32_t** total_capacity;  // [service period][resource]
  double** upgrade_limit;    // [service period][resource], from the first upgrade path
  int32_t default_demand_can_be_divided;
  double sim_time;
  double end_time;
  Rmsim_Event** event_heap;  // event_count events in heap order
  int32_t event_count;
  int32_t event_capacity;
  int32_t next_event_id;
  int32_t acceptance_policy;
  int32_t default_acceptance;
  int32_t pricing_policy;
  int32_t bid_price_all_types;
  double** bid_price;               // [service period][resource]
  double** lrv_delta;               // [service period][resource]
  int32_t** lrv_count;              // [service period][resource]
  double*** resource_prices;        // [channel][service period][resource]
  int32_t resource_price_channels;  // channels of resource_prices as created
  int32_t fplos_max_los;
  double*** bar_price;            // [service period][length of stay - 1][product]
  int32_t bar_price_los;          // lengths of stay of bar_price as created
  int32_t* resource_bar_product;  // per resource
  Hash_Map* explicit_controls;    // "p%d_sp%d_sl%d" -> Rmsim_Explicit_Control
  Rmsim_Acceptance_Fn custom_acceptance;
  Rmsim_Pricing_Fn custom_pricing;
  BM_Sim_Heuristic_Refresh_Data* heuristic_refresh_data;  // owned by the caller
  Array_List_Struct accepted_demands;                     // Rmsim_Demand_Arrival by value
};

// Set-up and reports.
Rmsim* rmsim_create(int32_t num_products, int32_t num_resources, int32_t num_service_periods,
                    int32_t first_period);
void rmsim_destroy(Rmsim* sim);
void rmsim_add_product_resource(Rmsim* sim, int32_t product, int32_t resource_index,
                                double quantity);
void rmsim_add_upgrade(Rmsim* sim, int32_t from_resource, int32_t to_resource);
void rmsim_toggle_acceptance_policy(Rmsim* sim, int32_t flag);
int32_t rmsim_has_acceptance_policy(Rmsim* sim, int32_t flag);
void rmsim_set_pricing_policy(Rmsim* sim, int32_t policy);
void rmsim_set_explicit_control(Rmsim* sim, int32_t product, int32_t service_period,
                                int32_t service_length, int32_t acceptance, double price);
// New texts; the caller frees strlen + 1 bytes with base_free.
char* rmsim_print_accepted_demands(Rmsim* sim);
char* rmsim_print_remaining_capacity(Rmsim* sim);

// Events, acceptance and allocation.
Rmsim_Event* rmsim_add_demand_arrival(Rmsim* sim, double time, int32_t type, int32_t product,
                                      int32_t service_period, int32_t service_length, double fare,
                                      double demand);
Rmsim_Event* rmsim_add_refresh_policy(Rmsim* sim, double time, Rmsim_Refresh_Fn refresh,
                                      double repeat_interval, double repeat_until);
void rmsim_run_until(Rmsim* sim, double end_time);
int32_t rmsim_process_next_event(Rmsim* sim);
int32_t rmsim_accept_demand(Rmsim* sim, Rmsim_Demand_Arrival* e);
void rmsim_allocate_demand(Rmsim* sim, int32_t product, int32_t service_period,
                           int32_t service_length, double amount);

// Prices and the heuristic refresh.
double rmsim_get_price(Rmsim* sim, Rmsim_Demand_Arrival* e);
void rmsim_heuristic_refresh(Rmsim* sim);
}

#endif
