// The run record that a statement's front end fills and the engine reads, and one entry
// of its instance list. Shared between modules, so both sides use this one declaration.
#ifndef BELU_BASE_COMMAND_H
#define BELU_BASE_COMMAND_H

#include <cstdint>

#include "base/array_list.h"

struct All_Instances_Wrapper;

struct Meta_Instance {
  int32_t instance_id;
  char instance_path[1024];
};

struct Command {
  char run[1024];
  char trace[1024];
  int32_t max_cpu_threads;
  int32_t dqmode;
  int32_t max_num_instances;
  Meta_Instance* instance_list;
  All_Instances_Wrapper* all_instances;
  Array_List_Struct chunk_list;
  int32_t instance_list_size;
  int32_t workflow;
  int32_t current_period;
  int32_t opt_start_period;
  int32_t opt_end_period;
  int32_t opt_write;
  int32_t service_start_mode;
  double elapsed_seconds;
  int32_t solver_time_limit;
  int32_t sampling_level;
  int32_t opemode;
};

#endif
