// One optimisation instance: the unit that is loaded, checked and optimised as a whole, with
// its parameters, status bits, horizon, and the maps and dense arrays of its resources,
// products, customer segments, control groups and pairs. Also the reporting of findings
// (catalog messages and data-quality records) that every loader and check goes through.
//
// Every record of the data model comes zero-filled from a pool; fields not set by a
// constructor rely on that.
#ifndef BELU_MODEL_BELU_INSTANCE_H
#define BELU_MODEL_BELU_INSTANCE_H

#include <cstdint>

#include "base/hash_map.h"
#include "base/reverse_map.h"

struct Belu_Customer_Segment;
struct Belu_Prod_Cs;
struct Belu_Product;
struct Belu_Res_Cs;
struct Belu_Resource;
struct Command;
struct Forecast_Instance;
struct Instance_Write_Locks;
struct Multi_Instance;
struct Price_Point_Demand;

// Status bits; an instance with STATUS_FATAL is failed. Bits are only ever added.
constexpr uint64_t BELU_STATUS_WARNING = 1;
constexpr uint64_t BELU_STATUS_ERROR = 2;
constexpr uint64_t BELU_STATUS_FATAL = 4;
// Longest optimisation horizon taken (ten years of nights); a longer one is a parameter
// finding that fails the instance before anything is sized by it.
constexpr int32_t BELU_MAX_HORIZON_NIGHTS = 3660;
// Last night a horizon may reach: 9999-12-31 as a day number from 1960-01-01, the last day a
// date column holds. The arithmetic of stays and booking windows past it would leave the int
// range (2147483647 + 1 in workflow 1).
constexpr int32_t BELU_LAST_PERIOD = 2936549;

// Kinds of the id a finding names.
constexpr int32_t DQ_INSTANCE_TYPE_FORECAST = 1;
constexpr int32_t DQ_INSTANCE_TYPE_OPTIMIZATION = 2;
// Severities of a finding: 1 is an error, any other value a warning.
constexpr int32_t DQ_SEVERITY_ERROR = 1;
constexpr int32_t DQ_SEVERITY_WARNING = 2;

// Catalog message N of the engine's group has the host message id BELU_MESSAGE_BASE + N.
constexpr uint32_t BELU_MESSAGE_BASE = 0x88ffc800u;
constexpr uint32_t belu_message_id(int32_t number) {
  return BELU_MESSAGE_BASE + static_cast<uint32_t>(number);
}

// The parameters an instance_parameter row can set, for the record of what a row typed.
enum class Belu_Parameter : int32_t {
  bid_price_delta_on,
  bid_price_threshold,
  demand_distribution,
  dynamic_price,
  linked_dmd_open_with_anchor,
  max_iter,
  max_overbooking_limit,
  num_overbooking_scenarios,
  num_rlp_scenarios,
  opt_start_period,
  opt_end_period,
  resource_opt_method,
  decision_by_iteration,
  upgrade_by_service_length,
  discretize_method,
  overbooking_multiplier,
  discretize_threshold,
  max_partitions,
  write_time_dp_revenue,
  decision_by_period,
  count
};
constexpr int32_t BELU_PARAMETER_COUNT = static_cast<int32_t>(Belu_Parameter::count);

// The name each parameter has in instance_parameter rows (matched in lower case), in the
// order of Belu_Parameter.
inline constexpr const char* BELU_PARAMETER_NAMES[BELU_PARAMETER_COUNT] = {
    "bid_price_delta_on",
    "bid_price_threshold",
    "demand_distribution",
    "dynamic_price",
    "linked_dmd_open_with_anchor",
    "max_iter",
    "max_overbooking_limit",
    "num_overbooking_scenarios",
    "num_rlp_scenarios",
    "opt_start_period",
    "opt_end_period",
    "resource_opt_method",
    "decision_by_iteration",
    "upgrade_by_service_length",
    "discretize_method",
    "overbooking_multiplier",
    "discretize_threshold",
    "max_partitions",
    "write_time_dp_revenue",
    "decision_by_period",
};
constexpr const char* belu_parameter_name(Belu_Parameter parameter) {
  return BELU_PARAMETER_NAMES[static_cast<int32_t>(parameter)];
}

// The text the last row gave a parameter, kept so that a finding about the parameter quotes
// what the user typed; refused marks a text that is no value of the parameter's kind (the
// field then keeps its earlier value); own marks a text of the instance's own row, not of the
// data path's defaults.
struct Belu_Parameter_Text {
  char text[41];  // longer texts are cut to whole characters, ending in "..."
  int8_t given;
  int8_t refused;
  int8_t own;
};

struct Belu_Instance {
  int32_t id;
  uint64_t status;  // changed only by belu_instance_set_status / atomic OR
  int64_t status_tag;
  int32_t load_state;      // 0 created, 1 while the chunk's load tasks run, 2 after
  int32_t status_written;  // 1 once its optimization_status row is written: its status is final
  int32_t memory_ran_out;  // 1 once its work ran out of memory, which was said then
  int32_t multi_instance_ordinal;
  int32_t forecast_instance_id;
  Forecast_Instance* forecast_instance;
  int32_t* ovbk_upper_bound;  // per period of the horizon; -1 = not configured
  int32_t current_period;
  int32_t workflow;  // 1 decomposition, 2 randomized LP, 3 time-based DP
  int32_t demand_distribution;
  int32_t dynamic_price;
  int32_t linked_dmd_open_with_anchor;
  int32_t max_iter;
  int32_t max_overbooking_limit;
  int32_t resource_opt_method;
  Instance_Write_Locks* write_locks;
  double bid_price_delta_on;
  double bid_price_threshold;
  double leg_bucket_threshold;
  double leg_bucket_factor;
  int32_t decision_by_iteration;
  Belu_Resource** resource_list;    // by dense resource index
  Belu_Customer_Segment** cs_list;  // by dense segment index
  Belu_Product** prod_list;         // by dense product index
  REVERSE_MAP* prod_reverse_map;
  REVERSE_MAP* cs_reverse_map;
  REVERSE_MAP* res_reverse_map;
  REVERSE_MAP* service_key_map;     // service lengths <-> service keys (the forecast instance's)
  REVERSE_MAP* booking_window_map;  // booking window ids <-> booking-window indexes
  // The maps' counts (res_map.count and so on) are the numbers of ids of each kind.
  Hash_Map res_map;          // resource id -> Belu_Resource
  Hash_Map prod_map;         // product id -> Belu_Product
  Hash_Map cs_map;           // customer segment id -> Belu_Customer_Segment
  Hash_Map control_grp_map;  // control group id -> Control_Grp
  Hash_Map prod_cs_map;      // "%d_%d" (product id, segment id), any case -> Belu_Prod_Cs
  // [product index][segment index]; a pair the inputs do not define is a placeholder whose
  // excluded flag is 1.
  Belu_Prod_Cs*** prod_cs_matrix;
  Belu_Res_Cs*** res_cs_matrix;  // [resource index][segment index], every cell filled
  // The cells of the pairs that no price, override or cancellation row has written: one grid
  // per booking-window mode, every slot the same empty cell, only ever read. A pair takes its
  // own cells with the first row that writes one (belu_prod_cs_own_cells); a pair that only
  // customer_segment_product_attr names costs no cell per night. NULL until first wanted.
  Price_Point_Demand*** empty_ppd;      // [slot][service key]
  Price_Point_Demand**** empty_ppd_bw;  // [slot][service key][booking window index]
  int32_t upgrade_by_service_length;
  int32_t has_cancel_rebook;
  double* occupancy_target;  // per period of the horizon
  double occupancy_target_all;
  int32_t num_rlp_scenarios;
  int32_t num_overbooking_scenarios;
  int32_t opt_start_period;
  int32_t opt_end_period;
  int32_t service_length;  // periods of the horizon: opt_end_period - opt_start_period + 1
  int32_t service_start;   // of the instance_map row; -1 when it has none
  int32_t max_control_grp_id;
  double overbooking_multiplier;
  int32_t discretize_method;
  double discretize_threshold;
  int32_t max_partitions;
  int32_t write_time_dp_revenue;
  int32_t decision_by_period;
  Belu_Parameter_Text parameter_texts[BELU_PARAMETER_COUNT];
};

// A finding collected in data-quality mode, in the calling thread's list.
struct DQ_Message {
  int32_t instance_id;
  int32_t instance_type;  // DQ_INSTANCE_TYPE_*; -1 where a finding names no instance kind
  char* message;
  char* table_name;  // "NA" for a finding about no table
  int32_t severity;  // DQ_SEVERITY_ERROR, else a warning
  DQ_Message* next;
};

// Slots of the per-period arrays: the periods of the horizon, none for an inverted horizon.
inline int32_t belu_instance_periods(const Belu_Instance* instance) {
  const int64_t n = static_cast<int64_t>(instance->opt_end_period) - instance->opt_start_period + 1;
  return n > 0 ? static_cast<int32_t>(n) : 0;
}

extern "C" {

// Data-quality mode of the running command: findings are collected and written to the
// dq_messages table, status changes through the setters do nothing, nothing is optimised.
// Set by the optimisation service from the command at the start of every command.
extern int32_t dq_mode;

Belu_Instance* belu_instance_create(int32_t id, int32_t opt_start_period, int32_t opt_end_period,
                                    int32_t current_period, int32_t workflow);
void belu_instance_initialize_maps(Belu_Instance* instance, int32_t multi_instance_ordinal,
                                   Instance_Write_Locks* write_locks);
void belu_instance_allocate_period_arrays(Belu_Instance* instance);
void belu_instance_validate_parameters(Belu_Instance* instance);
Belu_Resource* belu_instance_add_resource(Belu_Instance* instance, int32_t resource_id);
void belu_instance_add_products_and_segments(Belu_Instance* instance);

// Load tasks over the instances of a Multi_Instance (the command is not read).
void belu_instance_initialize_prod_cs(void* multi_instance, Command* cmd);
void belu_instance_initialize_res_cs(void* multi_instance, Command* cmd);
void belu_instance_initialize_idx(void* multi_instance, Command* cmd);

Belu_Res_Cs* belu_instance_get_res_cs(Belu_Resource* resource, Belu_Customer_Segment* cs,
                                      Belu_Instance* instance);
Belu_Res_Cs* belu_instance_get_res_cs_by_id(int32_t resource_id, int32_t cs_id,
                                            Belu_Instance* instance);
Belu_Prod_Cs* belu_instance_get_prod_cs(int32_t product_id, int32_t cs_id, Belu_Instance* instance);

// The period must lie inside the horizon.
void belu_instance_set_occupancy_target(Belu_Instance* instance, int32_t period, double value);
void belu_instance_set_ovbk_upper_bound(Belu_Instance* instance, int32_t period, int32_t value);

void belu_instance_set_status(Belu_Instance* instance, int32_t state);
void belu_instance_set_fatal(Belu_Instance* instance);
// The instance's work ran out of memory: it fails for good, also in a data-quality run (whose
// findings leave statuses alone), for what the failed work left of it is half built and nothing
// may read it from now on. Outside data-quality mode the fatal state's line tells it, once: not
// again for an instance already in that state, and also where formatting the line finds no
// memory. Never raises.
void belu_instance_fail_by_shortage(Belu_Instance* instance);
int32_t belu_instance_is_failed(Belu_Instance* instance);
// Whether the instance failed because its work ran out of memory: that failure is told once,
// where it happened, and the work passed over after it says nothing more of it.
int32_t belu_instance_memory_ran_out(const Belu_Instance* instance);

// A finding about the instance was printed: outside data-quality mode its status shows it, as
// a non-fatal error (severity 1) or a warning, so that its optimization_status row never says
// less than the run printed about it. A finding that stops the instance sets the fatal state
// as well. Nothing once its status row is written.
void belu_instance_note_finding(Belu_Instance* instance, int32_t severity);

// The findings below name an instance by id and type: outside data-quality mode the status
// of that optimisation instance (instance type 2, or -1 with an id), or of every optimisation
// instance mapped to that forecast instance (type 1), shows the finding
// (belu_instance_note_finding); only instances of the thread's data path are found. Id -1
// names no instance.

// Formats catalog message message_id (belu_message_id(N)) with the message's arguments
// ("i" as int64_t, "s" as 16-bit text, "d" as double, "f" then "s*" as int64_t length and
// 16-bit text), logs it at "DQE" (severity 1) or "DQW" and, in data-quality mode,
// collects it.
void belu_instance_report_message(int32_t instance_id, int32_t instance_type, int32_t severity,
                                  const char* table_name, uint32_t message_id, ...);
// As belu_instance_report_message, about each of count instances of one type (instance_ids):
// the message is logged once, and each of them is charged with it (a row each of dq_messages in
// data-quality mode). With none (count 0) it is about no instance, as id -1.
void belu_instance_report_message_to(const int32_t* instance_ids, int32_t count,
                                     int32_t instance_type, int32_t severity,
                                     const char* table_name, uint32_t message_id, ...);
// Loads the engine's message catalog now, while a descriptor is free to load it with; it
// stays loaded for the run.
void belu_instance_load_message_catalog(void);
// Prints the line of message 2 for the instance (set to the fatal error state) without taking
// memory: the catalog's text, made when the catalog was loaded.
void belu_instance_say_fatal_without_memory(int32_t instance_id);
// Collects a plain text finding in data-quality mode; outside it the instance's status shows
// it. The caller logs the finding.
void belu_instance_add_dq_message(int32_t instance_id, int32_t instance_type, int32_t severity,
                                  const char* table_name, const char* message);
// Appends the calling thread's findings to dq_messages of the Multi_Instance's data path,
// under that path's lock, and empties the list.
void belu_instance_flush_dq_messages(Multi_Instance* multi_instance);
// The same without the lock, for the single-threaded pre-load of a data path.
void belu_instance_flush_dq_messages_unlocked(void);
}

#endif
