// The optimisation manager: the state of one instance while it is optimised. The engine
// service creates it, runs the instance's workflow on it as tasks, lets its writer tasks read
// the results it holds and deletes it last. Every optimiser receives it as its first argument.
//
// Nights are indexed 0 to num_od - 1 (night 0 is opt_start_period); resources, segments,
// products, service lengths and booking windows by the dense indexes of the instance's maps.
// Tables written [a][b] or [a][b][c] are made with opt_tables.h.
#ifndef BELU_DECOMPOSITION_OPT_MANAGER_H
#define BELU_DECOMPOSITION_OPT_MANAGER_H

#include <zr/zr.h>

#include <cstdint>

#include "base/array_list.h"
#include "decomposition/opt_records.h"
#include "numeric/rng.h"

struct Belu_Instance;
struct Belu_Prod_Cs;
struct Belu_Opt_Steps;

// Bytes of the host's lock attribute record, passed all zero.
constexpr int32_t OPT_LOCK_ATTRIBUTE_BYTES = 24;

struct Belu_Opt_Manager {
  ZRExtension* solver_extension;  // the LP solver "zrelnqs", loaded at creation
  Belu_Instance* instance;
  int32_t opt_start_period;
  int32_t opt_end_period;
  int32_t current_period_index;  // the instance's current_period - 1
  int32_t debug_level;           // 0; 1 with "debug" listed; 2 with "qdx_out" (debug tables)
  double solver_time_limit;      // seconds; -1.0 without a command
  int32_t num_od;
  int32_t num_rc;
  int32_t num_res;  // the same value as num_rc
  int32_t num_cs;
  int32_t num_prod;
  int32_t num_los;
  int32_t num_bw;  // at least 1
  int32_t max_num_linked;
  int32_t max_num_rates;
  // Randomized LP sets (views into their pools).
  IntList*** Rlp_prod_sets_rsl;  // [num_rc][num_od][num_los]
  int32_t* Rlp_prod_sets_rsl_pool;
  int32_t Rlp_prod_sets_rsl_pool_size;
  IntList** Rlp_prod_sets_rs;  // [num_rc][num_od]
  int32_t* Rlp_prod_sets_rs_pool;
  int32_t Rlp_prod_sets_rs_pool_size;
  Upgrade_Edge* upgrade_edge_list;
  int32_t upgrade_edge_list_size;
  int32_t** upgrade_edge_index;  // [num_rc][num_rc], -1 for no edge
  // Anchored_Prod_Cs pointers, one per control group, built at creation.
  Array_List_Struct anchored_prod_cs_list;
  // Belu_Opt_Los_Prod_Demand pointers; its size is the all-LOS list size.
  Array_List_Struct all_los_demand_list;
  // Rlp_Product pointers; its size is the RLP product list size.
  Array_List_Struct rlp_product_list;
  uint8_t sampling_level;
  // Sampling level 1: RLP_Product_Image [num_prod][num_cs][num_od][bw]; level 2:
  // RLP_Product_Image [num_od][bw]; otherwise none. Its owner casts to the level's shape.
  void* rlp_product_images;
  Belu_Opt_Los_Prod_Demand* mr_los_demand_block;  // [all-LOS list size]
  Belu_Opt_Los_Prod_Demand** mr_los_demand_list;  // references into that block
  int32_t mr_los_demand_list_size;
  // Workflow 1: decomposition and leg optimisation, [num_od][num_rc].
  OD_RC_Leg_Demand** leg_demand;
  Belu_Opt_Leg_Res_Demand* leg_res_demand_mem_block;    // all leg demands of one iteration
  Belu_Opt_Leg_Res_Demand* leg_res_demand_mem_block_2;  // start of its second half
  uint64_t leg_res_demand_mem_block_size;               // bytes
  OD_RC_Leg_Demand** leg_demand_2;
  OD_RC_Bucket** buckets;
  OD_RC_Bucket** buckets_2;
  int32_t iteration;
  double convergence_gap;
  // Threads that may work on this instance's nights at once (at least 1): the service gives
  // an instance its share of MAX_CPU_THREADS=. Results never depend on it.
  int32_t night_workers;
  // Every workflow, [num_od][num_rc] unless noted.
  Belu_Opt_RC_Data** rc_data;
  Belu_Opt_Ovbk_Stats** ovbk_stats;
  double** bid_price;
  double** prev_bid_price;  // workflow 1
  int32_t bar_decided;
  int32_t* house_overbooking_limit;              // [num_od]
  Belu_Opt_OcpnRev_Fcst*** ocpn_rev_fcst;        // [num_od][num_rc][num_cs]
  Belu_Opt_Bid_Price_Matrix** bid_price_matrix;  // workflow 1
  char* table_data_path;                         // never set by the engine
  char* table_subdirectory;                      // never set by the engine
  RLP_Info* rlp_info;
  double* rlp_accepted_demand;  // the test-only LP form's accepted demand, one per RLP product
  int32_t rlp_accepted_demand_size;
  Rng_State rng;  // seeded with 123
  ZRLock* rng_lock;
  uint8_t rng_lock_attributes[OPT_LOCK_ATTRIBUTE_BYTES];
  ZRLock* bid_price_lock;
  uint8_t bid_price_lock_attributes[OPT_LOCK_ATTRIBUTE_BYTES];
  int32_t num_successful_simulations;
  double* rlp_bar_decision_mem;  // 2 x rlp_bar_decision_mem_size doubles
  int32_t rlp_bar_decision_mem_size;
  // Workflow 3: per resource (and partition and capacity), owned by the manager.
  Time_DP_Final_Res_Info* time_dp_res_info;  // [num_res]
  double*** time_dp_res_bid_price;
  double*** time_dp_res_revenue;
  int32_t** time_dp_part_bw_idx;
  int32_t** time_dp_bw_num_partitions;  // [num_res][current_bw_idx + 1]
  int32_t current_bw_idx;
  int32_t* time_dp_prod_res_idx;  // [num_prod]
  double* time_dp_prod_res_qty;   // [num_prod]
  int32_t*** time_dp_decision;    // per time-DP id, partition and capacity
  int32_t num_prod_cs_id;
  Belu_Prod_Cs** time_dp_prod_cs;  // by time-DP id
};

extern "C" {

// A new manager for the instance, also when a step failed: the instance is then fatal and the
// manager only partly built, which belu_opt_manager_delete still releases.
Belu_Opt_Manager* belu_opt_manager_create(Belu_Instance* instance);
// The same with the given steps (tests give stand-ins for the steps creation calls).
Belu_Opt_Manager* belu_opt_manager_create_with_steps(Belu_Instance* instance,
                                                     const Belu_Opt_Steps* steps);
// Releases the manager and everything it owns; NULL is ignored.
void belu_opt_manager_delete(Belu_Opt_Manager* manager);

// Releases the leg demands, bid-price vectors and buckets of an iteration of workflow 1: the
// leg-demand block goes, every list of leg demands and buckets is emptied but kept.
void belu_opt_release_iteration(Belu_Opt_Manager* manager);
// Releases a cell's bid-price vector (max_vc + 1 values), if it has one, and leaves the cell
// without one and with max_vc 0.
void belu_opt_release_bid_prices(Belu_Opt_Bid_Price_Matrix* cell);
// Releases every bucket of the list and empties it; the list keeps its storage.
void belu_opt_release_buckets(OD_RC_Bucket* list);
}

#endif
