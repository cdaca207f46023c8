// The optimisation service: carries one command from its instances to the result tables,
// chunk by chunk. Each chunk is loaded by a graph of load tasks per Multi_Instance, checked,
// optionally written out for inspection, then (outside data-quality mode) optimised by a
// second graph per chunk whose tasks create, run, write and delete one optimisation manager
// per instance; last the optimization_status table of every data path of the chunk.
#ifndef BELU_SERVICE_OPT_SERVICE_H
#define BELU_SERVICE_OPT_SERVICE_H

#include <cstdint>

struct Command;

// Ids of the load graph of the k-th Multi_Instance of a chunk: base + 25k + the task's offset.
constexpr int32_t OPT_SERVICE_LOAD_BASE = 10000;
constexpr int32_t OPT_SERVICE_LOAD_STRIDE = 25;
constexpr int32_t OPT_SERVICE_FREEUP_BASE = 30001;
// Every instance's optimisation tasks start at the next multiple of this.
constexpr int32_t OPT_SERVICE_INSTANCE_STRIDE = 100;

extern "C" {

// Gives every data path of the command its result set (service/io/result_set.h), locked
// against other runs and staged, before the instances are set up. A path whose folder cannot
// take results leaves its instances out of the run, with one error naming the path, the cause
// and the instances; when no path can take them the command fails.
void belu_opt_service_open_result_sets(Command* cmd);
// The service: every chunk in turn, each in its own pool; a data path's forecast instances are
// read when its first chunk begins, in a pool of the path's, and go after its last. A failed
// chunk ends the command (after what earlier chunks wrote); the chunks after it are not
// processed.
void belu_opt_service_process_chunks(Command* cmd);
// Reads the forecast instances of every data path of the run, in the run's main pool.
void belu_opt_service_load_forecast_instances(Command* cmd);
// The load graph of a chunk (workflows 1 and 2), and with OPEMODE the free-up graph after it.
void belu_opt_service_load_chunk(Command* cmd, int32_t chunk_index);
// The load graph of a chunk for workflow 3.
void belu_opt_service_load_chunk_dp(Command* cmd, int32_t chunk_index);
// With OPT_WRITE=1, the loaded inputs of the chunk's instances as debug tables.
void belu_opt_service_write_input_tables(Command* cmd, int32_t chunk_index);
// The optimisation graph of a chunk, then the optimization_status tables.
void belu_opt_service_optimize_chunk(Command* cmd, int32_t chunk_index);

// Tasks of the optimisation graph (argument: the instance's Belu_Opt_Manager). A writer task
// writes nothing for a failed instance; otherwise, under its table's slot lock of the data
// path, it replaces the table on the path's first write of the run and appends after that.
void belu_opt_manager_task_write_bid_price(void* manager, Command* cmd);
void belu_opt_manager_task_write_price_decision(void* manager, Command* cmd);
void belu_opt_manager_task_write_ocpn_rev_fcst(void* manager, Command* cmd);
void belu_opt_manager_task_write_overbooking(void* manager, Command* cmd);
void belu_opt_manager_task_write_bid_price_vector(void* manager, Command* cmd);
void belu_opt_manager_task_write_protection_level(void* manager, Command* cmd);
void belu_opt_manager_task_delete(void* manager, Command* cmd);
}

#endif
