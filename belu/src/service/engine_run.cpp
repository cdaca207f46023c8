// The run of one command by the engine's main instance: the instances and chunks of the
// command are set up, the optimisation service processes the chunks, and the run is torn down.
#include <cstring>

#include "base/array_list.h"
#include "base/command.h"
#include "base/exception.h"
#include "base/hash_map.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/thread_context.h"
#include "model/belu_instance.h"
#include "model/data_path_index.h"
#include "model/forecast_instance.h"
#include "service/io/adapter_params.h"
#include "service/io/result_set.h"
#include "service/opt_service.h"
#include "service/runtime/chunk.h"
#include "service/runtime/main_instance.h"

namespace {

// The command's fixed-size texts need not end in a NUL within their field.
int field_length(const char (&field)[1024]) {
  return static_cast<int>(strnlen(field, 1024));
}

// Closes the run's result sets when it goes out of scope, however the scope is left; closing
// takes no memory and throws nothing.
struct Closing_Paths {
  Closing_Paths() = default;
  Closing_Paths(const Closing_Paths&) = delete;
  Closing_Paths& operator=(const Closing_Paths&) = delete;
  ~Closing_Paths() { result_set_close_all(); }
};

}  // namespace

extern "C" {

int belu_main_instance_run(Belu_Main_Instance*, Command* cmd, void*) {
  int status = 0;
  {
    // Whatever ended the run, what it left staged goes and its folders are free again: a
    // failure told without memory left for its words ends the run past every block of it.
    Closing_Paths closing;
    // A shortage before the first chunk (the paths' folders, the instances, the chunks) is told
    // with the memory kept back, as one in a chunk is.
    base_memory_take_reserve();
    Guarded_Block block;
    const bool ok = block.run_quiet([&] {
      // An instance row naming a folder that is not there costs that row's instances only.
      belu_leave_out_missing_data_paths(cmd);
      // So does a folder that cannot take results.
      belu_opt_service_open_result_sets(cmd);
      belu_setup_instances(cmd);
      belu_main_instance_reset_adapter(cmd);
      base_get_thread_local()->command = cmd;
      status = belu_process_command(cmd);
    });
    if (!ok) {
      (void)get_thread_status();
      status = 1;
    }
  }
  {
    Guarded_Block block;
    if (!block.run_quiet([&] { belu_main_instance_teardown(cmd); })) (void)get_thread_status();
  }
  return status;
}

int belu_process_command(Command* cmd) {
  adapter_clear_table_error();
  Timer_Stamp start{};
  timer_read(&start);
  int status = 0;
  {
    Guarded_Block block;
    const bool ok = block.run_quiet([&] {
      const int rc = belu_run_command(cmd);
      if (rc != 0) status = rc;
    });
    if (!ok) {
      base_print("ERROR: encountered an error while processing command\n");
      status = -1;
      block.report();
    }
  }
  Timer_Stamp end{};
  timer_read(&end);
  cmd->elapsed_seconds = timer_elapsed_seconds(&start, &end);
  return status;
}

int belu_run_command(Command* cmd) {
  // A trace list without its NUL is treated as no list rather than read past its field.
  base_set_debug_flags(field_length(cmd->trace) < 1024 ? cmd->trace : nullptr);
  const int run_length = field_length(cmd->run);
  if (run_length != 8 || std::memcmp(cmd->run, "belu_opt", 8) != 0) {
    base_print("invalid or missing run= parameter: %.*s\n", run_length, cmd->run);
    return -1;
  }
  Guarded_Block block;
  const bool ok = block.run_quiet([&] { belu_opt_service_process_chunks(cmd); });
  if (!ok) {
    // Memory that ran out outside every chunk's and path's work was the run's own: the run
    // fails, and every data path not yet published keeps its earlier tables.
    if (block.frame().code == ZR_EXC_OUT_OF_MEMORY) {
      base_print("ERROR: memory ran out in the run's own work, outside any data path\n");
    }
    base_print("ERROR: encountered an error while doing Optimization\n");
    block.report();
    return -1;
  }
  return 0;
}

void belu_setup_instances(Command* cmd) {
  ZRPool* pool = base_get_pool();
  belu_placeholder_instance = static_cast<Belu_Instance*>(
      base_malloc(sizeof(Belu_Instance), __FILE__, __LINE__, "sizeof(Belu_Instance)"));

  Array_List_Struct& chunks = cmd->chunk_list;
  chunks.capacity = 1;
  chunks.by_value = 0;
  chunks.type_size = sizeof(void*);
  chunks.pool = pool;
  init_array_list(&chunks.data, &chunks.size, &chunks.capacity, chunks.type_size, 0, pool, __FILE__,
                  __LINE__);

  auto* all = static_cast<All_Instances_Wrapper*>(base_malloc(
      sizeof(All_Instances_Wrapper), __FILE__, __LINE__, "sizeof(All_Instances_Wrapper)"));
  cmd->all_instances = all;
  const int32_t buckets = cmd->instance_list_size;
  hash_map_record_init(&all->instances_by_id, buckets, hash_map_int_hash, hash_map_int_equal, pool);
  hash_map_record_init(&all->write_locks_by_path, buckets, hash_map_string_hash,
                       hash_map_string_equal, pool);

  for (int32_t i = 0; i < cmd->instance_list_size; ++i) {
    const Meta_Instance& entry = cmd->instance_list[i];
    if (entry.instance_id < 1) base_log("ERROR", "Instance id cannot be negative. Aborting system");
    // One instance listed twice would be loaded, optimised and written twice, concurrently.
    if (hash_map_record_get(&all->instances_by_id, static_cast<Hash_Map_Key>(entry.instance_id)) !=
        nullptr) {
      base_log("ERROR",
               "Instance id %d appears more than once in the instance list. Aborting system",
               entry.instance_id);
    }
    Belu_Instance* instance =
        belu_instance_create(entry.instance_id, cmd->opt_start_period, cmd->opt_end_period,
                             cmd->current_period, cmd->workflow);
    belu_write_locks_register_path(cmd, entry.instance_path);
    hash_map_record_put(&all->instances_by_id, static_cast<Hash_Map_Key>(entry.instance_id),
                        instance);
  }
  utility_build_chunks(cmd);
  base_log("PERF", "Number of Chunks=%d\n", cmd->chunk_list.size);
}

void belu_main_instance_teardown(Command* cmd) {
  base_log("INFO", "Tearing down ZRUX instance\n");
  // The host's locks are objects of their own that the pool does not free; no task of the
  // run is left to take them.
  if (cmd != nullptr && cmd->all_instances != nullptr) {
    belu_write_locks_destroy_all(cmd->all_instances);
    belu_forecast_instances_release(cmd);
  }
  base_log("INFO", "  Tearing down connection pool\n");
  base_log("INFO", "Finished tearing down ZRUX instance\n");
}

}  // extern "C"
