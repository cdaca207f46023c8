// Which data path (data library) of a run each instance belongs to. One run may read several
// data libraries whose forecast instance ids and instance-map keys overlap; everything keyed
// by them is kept per data path, so one library's rows never reach another's records.
//
// A data path is identified by its text as the instance list gives it, and numbered in the
// order of its first appearance there from 0. The thread's data path is that of its data
// access (adapter_get_data_path).
#ifndef BELU_MODEL_DATA_PATH_INDEX_H
#define BELU_MODEL_DATA_PATH_INDEX_H

#include <cstdint>

#include "base/hash_map.h"

struct Belu_Instance;
struct Command;
struct Path_Forecasts;

struct Data_Path_Index {
  int32_t path_count;
  Hash_Map ordinal_by_path;      // instance_path text -> ordinal + 1
  Hash_Map ordinal_by_instance;  // instance id -> ordinal + 1
  int32_t* instance_counts;      // per ordinal
  Belu_Instance*** instances;    // per ordinal, in instance-list order
  int32_t* service_start_mode;   // per ordinal: -1 until its first instance_map row, then 0 or 1
  // per ordinal: bit k set once the k-th known input table had a finding about its columns
  uint32_t* column_findings;
  // per ordinal: the path's forecast instances while it holds them (forecast_instance.h)
  Path_Forecasts** forecasts;
};

extern "C" {

// Leaves out of the command's instance list the instances whose data path is no folder or
// has a name the table services cannot be given (adapter_path_fault), with one error per such
// path naming it and its instances, so that the other data paths are optimised. When no data
// path can run the list stays as it is, and the run fails on the first one as a run with
// nothing to do. Before the instances are set up.
void belu_leave_out_missing_data_paths(Command* cmd);
// The run's index, built from the instance list on first use (in the run's main pool).
Data_Path_Index* belu_data_path_index(Command* cmd);
// The ordinal of a data path text; -1 when no instance of the run names it.
int32_t belu_data_path_ordinal(Command* cmd, const char* path);
// The ordinal of the calling thread's data path; -1 without one.
int32_t belu_current_data_path_ordinal(Command* cmd);
// The ordinal of an instance's data path; -1 when the run has no such instance.
int32_t belu_instance_data_path_ordinal(Command* cmd, int32_t instance_id);
// The run's instance of this id when it belongs to the thread's data path, else NULL.
Belu_Instance* belu_data_path_instance(Command* cmd, int32_t instance_id);
// The run's instances at the thread's data path, in instance-list order; NULL and 0 without.
Belu_Instance** belu_data_path_instances(Command* cmd, int32_t* count);
// The thread's data path's service-start mode: -1 before its first instance_map row, 0 when
// that row had no service start, 1 when it had one.
int32_t belu_service_start_mode(Command* cmd);
void belu_set_service_start_mode(Command* cmd, int32_t mode);
}

#endif
