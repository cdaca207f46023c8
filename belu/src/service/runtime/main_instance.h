// The engine's main instance: one per front-end statement, running one command.
#ifndef BELU_SERVICE_RUNTIME_MAIN_INSTANCE_H
#define BELU_SERVICE_RUNTIME_MAIN_INSTANCE_H

#include <zr/zr.h>

#include <cstdint>

#include "base/hash_map.h"
#include "service/runtime/interface_header.h"

struct Command;
struct Belu_Instance;
struct Data_Path_Index;

// One result table's lock of a data path, and whether the next write is the path's first.
struct Write_Lock_Slot {
  ZRLock* lock;
  int32_t first_write;
};

struct Instance_Write_Locks {
  Write_Lock_Slot bid_price_slot;
  Write_Lock_Slot bid_price_vector_slot;
  Write_Lock_Slot ocpn_rev_fcst_slot;
  Write_Lock_Slot overbooking_slot;
  Write_Lock_Slot price_decision_slot;
  Write_Lock_Slot protection_level_slot;
  Write_Lock_Slot status_slot;
  Write_Lock_Slot dq_messages_slot;
  // The data path as the instance list first names its folder.
  const char* path;
  // The last chunk with an instance of this folder; its tables go in place after it.
  int32_t last_chunk;
  // Set once the folder can no longer take the run's results: its instances are out of the run.
  int32_t left_out;
  // What the run's publication left in the folder: 0 its earlier tables (nothing yet), 1 the
  // run's own, 2 some tables of each (a publication SQLite's limits made mixed).
  int32_t published;
};

struct All_Instances_Wrapper {
  Hash_Map instances_by_id;
  // Keyed by the folder each data path names (see belu_write_locks_for_path).
  Hash_Map write_locks_by_path;
  // Which instances belong to which data path; built by the data model on first use.
  Data_Path_Index* data_path_index;
};

// Marker value of a data path's instances_by_forecast_key (model/forecast_instance.h): a
// forecast key that maps to no instance of the run.
extern "C" Belu_Instance* belu_placeholder_instance;

extern "C" {

Belu_Main_Instance* belu_main_instance_create(ZRJournal* journal);
void belu_main_instance_destroy(Belu_Main_Instance* instance);
// The run of one command and its steps (service/engine_run.cpp, above the data model).
int belu_main_instance_run(Belu_Main_Instance* instance, Command* cmd, void* reserved);
int belu_process_command(Command* cmd);
int belu_run_command(Command* cmd);
void belu_setup_instances(Command* cmd);
void belu_main_instance_teardown(Command* cmd);
int belu_main_instance_reset_adapter(Command* cmd);
Instance_Write_Locks* belu_opt_service_create_write_locks(void);
// Gives a data path of the run its write locks, once per folder.
void belu_write_locks_register_path(Command* cmd, const char* path);
// Calls fn(locks, context) for each data path of the run.
void belu_write_locks_for_each(Command* cmd, void (*fn)(Instance_Write_Locks*, void*),
                               void* context);
// Destroys the host locks of every data path; the pool frees the records.
void belu_write_locks_destroy_all(All_Instances_Wrapper* all);

// The write locks of a data path of the run, or NULL. Paths that name the same folder (by
// device and inode: a link or a bind mount too) share them; a path that names no folder has
// its own, and names differing in case name two.
Instance_Write_Locks* belu_write_locks_for_path(Command* cmd, const char* path);
}

#endif
