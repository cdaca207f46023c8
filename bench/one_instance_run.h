// What the load benchmarks share: a run of one instance over a data library, its chunk's
// Multi_Instances prepared as the optimisation service prepares them, load steps run through
// the task manager, and the demand records the instance's pairs hold.
#ifndef BELU_BENCH_ONE_INSTANCE_RUN_H
#define BELU_BENCH_ONE_INSTANCE_RUN_H

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/command.h"
#include "base/hash_map.h"
#include "base/reverse_map.h"
#include "base/thread_context.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/load_tasks.h"
#include "service/io/adapter_params.h"
#include "service/runtime/chunk.h"
#include "service/runtime/main_instance.h"
#include "service/runtime/task_manager.h"

namespace belu_bench {

struct Load_Step {
  int id;
  Task_Function fn;
  const char* name;
  const char* predecessors;  // ids of the same group's steps, 10000 + id
};

// Sets up a workflow 1 run of instance 1 on folder (cmd's periods and OPEMODE as the caller
// set them), loads the forecast instances and returns the first chunk's Multi_Instances with
// their write locks, maps and load state 1.
inline std::vector<Multi_Instance*> start_one_instance_run(Command* cmd, Meta_Instance* entry,
                                                           const std::string& folder) {
  std::memcpy(cmd->run, "belu_opt", 8);
  cmd->max_cpu_threads = 1;
  cmd->max_num_instances = 100;
  cmd->workflow = 1;
  cmd->service_start_mode = -1;
  entry->instance_id = 1;
  std::snprintf(entry->instance_path, sizeof entry->instance_path, "%s", folder.c_str());
  cmd->instance_list = entry;
  cmd->instance_list_size = 1;
  base_get_thread_local()->command = cmd;
  belu_setup_instances(cmd);

  adapter_init(entry->instance_path, 1);
  belu_instances_opt_load_fcst_instance_info(cmd);
  adapter_term();

  auto* chunk = static_cast<Chunk**>(cmd->chunk_list.data)[0];
  std::vector<Multi_Instance*> groups;
  chunk_for_each_group(chunk, [&](Multi_Instance* m) {
    m->write_locks = belu_write_locks_for_path(cmd, m->path);
    for (int32_t k = 0; k < m->instances.size; ++k) {
      auto* in = static_cast<Belu_Instance**>(m->instances.data)[k];
      belu_instance_initialize_maps(in, 1, m->write_locks);
      in->load_state = 1;
    }
    groups.push_back(m);
  });
  return groups;
}

// The steps for every group, inline on this thread.
inline void run_load_steps(Command* cmd, ZRPool* pool, const std::vector<Multi_Instance*>& groups,
                           const Load_Step* steps, size_t count) {
  Task_Manager* tm = task_manager_create(cmd, pool, 1, 0, 1);
  for (Multi_Instance* m : groups) {
    for (size_t s = 0; s < count; ++s) {
      task_manager_add_task(10000 + steps[s].id, steps[s].fn, steps[s].name, steps[s].predecessors,
                            m->path, m, tm);
    }
  }
  task_manager_run(tm);
  task_manager_destroy(tm);
}

// Calls fn for every demand list of the instance's pairs.
template <typename Fn>
void for_each_demand_list(const Belu_Instance* in, Fn&& fn) {
  const Hash_Map& map = in->prod_cs_map;
  for (Hash_Map_Iterator it = hash_map_iterator(map.buckets, map.bucket_count); it.has_next;) {
    const auto* pair = static_cast<const Belu_Prod_Cs*>(it.next(&it)->value);
    if (pair->demand_lists == nullptr) continue;
    for (int32_t d = 0; d < in->service_length; ++d) {
      for (int32_t k = 0; k < in->service_key_map->max_keys; ++k) {
        if (pair->demand_lists[d][k] != nullptr) fn(pair->demand_lists[d][k]);
      }
    }
  }
}

inline int64_t demand_records(const Belu_Instance* in) {
  int64_t n = 0;
  for_each_demand_list(in, [&](const Demand_List* list) { n += list->size; });
  return n;
}

}  // namespace belu_bench

#endif
