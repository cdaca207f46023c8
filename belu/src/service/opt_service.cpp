// The optimisation service: carries one command from its instances to the result tables, chunk by
// chunk.
#include "service/opt_service.h"

#include <sys/stat.h>
#include <zr/zr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "base/command.h"
#include "base/exception.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/string_buffer.h"
#include "base/text.h"
#include "base/thread_context.h"
#include "decomposition/decomp_driver.h"
#include "decomposition/leg_optimisation.h"
#include "decomposition/opt_manager.h"
#include "lp/rlp/rlp_lp.h"
#include "lp/timedp/time_dp.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/data_path_index.h"
#include "model/forecast_instance.h"
#include "model/group_instances.h"
#include "model/load_tasks.h"
#include "model/model_debug_tables.h"
#include "model/opextract_run.h"
#include "model/product_cs_loading.h"
#include "model/remaining_demand.h"
#include "model/sold_information.h"
#include "service/io/adapter_params.h"
#include "service/io/output_adapter.h"
#include "service/io/descriptor_budget.h"
#include "service/io/publication.h"
#include "service/io/result_set.h"
#include "service/io/signals_deferred.h"
#include "service/io/test_points.h"
#include "service/opt_data_writer.h"
#include "service/runtime/chunk.h"
#include "service/runtime/main_instance.h"
#include "service/runtime/task_manager.h"

namespace {

// Task manager options of every graph of the service: the workers share the chunk pool and
// open the task's own data path; with one thread the tasks run inline.
constexpr int32_t kSharePool = 1;
constexpr int32_t kInheritAdapter = 0;
constexpr int32_t kRunInline = 1;

constexpr int32_t kWriteAppend = 1;
constexpr int32_t kWriteReplace = 2;

Chunk* chunk_at(Command* cmd, int32_t index) {
  return static_cast<Chunk**>(cmd->chunk_list.data)[index];
}

// Calls fn for each Multi_Instance of the chunk, in the order of the instance list (the writers
// of a shared path are chained in this order); a group whose data path is out of the run is
// passed over.
template <typename F>
void for_each_group(Chunk* chunk, F&& fn) {
  chunk_for_each_group(chunk, [&](Multi_Instance* m) {
    if (m->write_locks != nullptr && m->write_locks->left_out != 0) return;
    fn(m);
  });
}

template <typename F>
void for_each_instance(const Multi_Instance* m, F&& fn) {
  for (int32_t k = 0; k < m->instances.size; ++k) fn(belu_group_instance(m, k));
}

void add_task(Task_Manager* tm, int32_t id, Task_Function fn, const char* name,
              const char* predecessors, Multi_Instance* m, void* argument) {
  task_manager_add_task(id, fn, name, predecessors, m->path, argument, tm);
}

// Runs fn with the command thread's data access on a path, for work the service does itself;
// the access is closed also when fn fails, so the thread's connections do not outlive it.
template <typename F>
void with_data_path(const char* path, F&& fn) {
  adapter_init(path, 1);
  adapter_set_read_buffer_count(0);
  try {
    fn();
  } catch (...) {
    adapter_term();
    throw;
  }
  adapter_term();
}

// A task manager with the service's options. A graph that fails is still torn down (its
// workers and their pool extension are host objects the chunk pool does not free).
class Task_Graph {
 public:
  explicit Task_Graph(Command* cmd)
      : tm_(task_manager_create(cmd, base_get_pool(), kSharePool, kInheritAdapter, kRunInline)) {}
  ~Task_Graph() {
    if (tm_ == nullptr) return;
    // Only reached while a failure unwinds, which must go on whatever the tear-down says.
    Guarded_Block block;
    (void)block.run_quiet([&] { task_manager_destroy(tm_); });
  }
  Task_Graph(const Task_Graph&) = delete;
  Task_Graph& operator=(const Task_Graph&) = delete;

  Task_Manager* manager() { return tm_; }
  void run() { task_manager_run(tm_); }
  void destroy() {
    Task_Manager* tm = tm_;
    tm_ = nullptr;
    task_manager_destroy(tm);
  }

 private:
  Task_Manager* tm_;
};

// The thread's current pool for the scope.
class Current_Pool {
 public:
  explicit Current_Pool(ZRPool* pool) : ctx_(base_get_thread_local()), saved_(ctx_->pool) {
    ctx_->pool = pool;
  }
  ~Current_Pool() { ctx_->pool = saved_; }
  Current_Pool(const Current_Pool&) = delete;
  Current_Pool& operator=(const Current_Pool&) = delete;

 private:
  Base_Thread_Local* ctx_;
  ZRPool* saved_;
};

// Memory that runs out while a hotel is loaded, extracted or optimised is that hotel's: the
// instances concerned fail (status 3) with an error naming them and the cause, and the chunk
// goes on with the other hotels. Each owner of the chunk's tasks says how.

// A data path's text as a message shows it.
struct Shown_Path {
  explicit Shown_Path(const char* path) {
    base_text_shown(path != nullptr ? path : "", sizeof text, text, sizeof text);
  }
  char text[sizeof(Meta_Instance::instance_path) + 1];
};

// The group's instance ids ("instance 1", "instances 1 and 3", "instances 1, 3 and 5"), so that
// the lines of one path's chunks tell which of its instances each one failed; ids that do not
// fit are counted.
void group_ids(const Multi_Instance* m, char* text, size_t size) {
  const int32_t n = m->instances.size;
  size_t used = static_cast<size_t>(std::snprintf(text, size, "instance%s", n == 1 ? "" : "s"));
  for (int32_t k = 0; k < n && used < size; ++k) {
    const char* separator = k == 0 ? " " : k + 1 == n ? " and " : ", ";
    char piece[48];
    const int length =
        std::snprintf(piece, sizeof piece, "%s%d", separator, belu_group_instance(m, k)->id);
    // Room kept for the count of the ids left out.
    if (used + static_cast<size_t>(length) + 24 >= size) {
      std::snprintf(text + used, size - used, " and %d more", n - k);
      return;
    }
    std::memcpy(text + used, piece, static_cast<size_t>(length) + 1);
    used += static_cast<size_t>(length);
  }
}

// The owner of a group's load tasks (object: the Multi_Instance). Its later load tasks do not
// run: they would read the records the failed one left half built.
void loading_words(const void* object, const char* task, char* line, size_t size) {
  const auto* m = static_cast<const Multi_Instance*>(object);
  const Shown_Path shown(m->path);
  char ids[256];
  group_ids(m, ids, sizeof ids);
  std::snprintf(line, size,
                "ERROR: Out of memory while the instances of data path '%s' were loaded (%s, task "
                "%s): they fail, and the other instances go on.",
                shown.text, ids, task);
}

void fail_loading(void* object, const char*) {
  auto* m = static_cast<Multi_Instance*>(object);
  for_each_instance(m, belu_instance_fail_by_shortage);
  for_each_instance(m, [](Belu_Instance* in) {
    belu_instance_add_dq_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR, "NA",
                                 "out of memory while the instance was loaded: it is not "
                                 "checked further");
  });
  if (dq_mode) belu_instance_flush_dq_messages(m);
}

// The owner of an instance's optimisation (object: the Belu_Instance). Its later tasks run and
// do nothing for a failed instance; those that release what it holds still do.
void optimisation_words(const void* object, const char* task, char* line, size_t size) {
  const auto* in = static_cast<const Belu_Instance*>(object);
  const Shown_Path shown(in->write_locks != nullptr ? in->write_locks->path : nullptr);
  std::snprintf(line, size,
                "ERROR: Out of memory while instance %d of data path '%s' was optimised (task "
                "%s): it fails, and the other instances go on.",
                in->id, shown.text, task);
}

void fail_optimisation(void* object, const char*) {
  auto* in = static_cast<Belu_Instance*>(object);
  belu_instance_fail_by_shortage(in);
}

// The owner of a data path's result tables in a chunk (object: the Multi_Instance): rows of an
// instance may be half written, so the path fails as it does when a table cannot be written,
// and keeps its earlier tables.
void fail_writing(void* object, const char*) {
  auto* m = static_cast<Multi_Instance*>(object);
  Result_Set* set = result_set_find(m->path);
  if (set != nullptr) result_set_fail(set, "out of memory while its result tables were written");
}

using Owner_Words = void (*)(const void*, const char*, char*, size_t);

// Owners made in the chunk pool, count at a time.
Task_Owner* make_owners(int32_t count, void (*fail)(void*, const char*), Owner_Words words,
                        int32_t skip) {
  const uint64_t n = static_cast<uint64_t>(count > 0 ? count : 1);
  auto* owners = static_cast<Task_Owner*>(
      base_malloc(sizeof(Task_Owner) * n, __FILE__, __LINE__, "sizeof(Task_Owner) * count"));
  for (uint64_t k = 0; k < n; ++k) owners[k] = Task_Owner{fail, words, nullptr, skip, 0};
  return owners;
}

void free_owners(Task_Owner* owners, int32_t count) {
  const uint64_t n = static_cast<uint64_t>(count > 0 ? count : 1);
  base_free(owners, sizeof(Task_Owner) * n, __FILE__, __LINE__);
}

// The collected findings lie in the chunk pool: the list goes with it.
void forget_dq_messages() {
  Base_Thread_Local* ctx = base_get_thread_local();
  ctx->dq_messages_head = nullptr;
  ctx->dq_messages_tail = nullptr;
}

void set_load_state(Chunk* chunk, int32_t state) {
  for_each_group(chunk, [&](Multi_Instance* m) {
    for_each_instance(m, [&](Belu_Instance* in) { in->load_state = state; });
  });
}

struct Load_Task {
  int32_t offset;
  Task_Function fn;
  const char* name;
  int32_t predecessors[2];  // offsets, 0 for none
};

constexpr Load_Task kLoadGraph[] = {
    {1, belu_instances_opt_load_instance_info, "belu_instances_opt_load_instance_info", {0, 0}},
    {2, belu_instances_opt_load_product_sold, "belu_instances_opt_load_product_sold", {1, 0}},
    {3,
     belu_instances_opt_load_product_resource_info,
     "belu_instances_opt_load_product_resource_info",
     {2, 0}},
    {4, belu_instance_initialize_prod_cs, "belu_instance_initialize_prod_cs", {2, 0}},
    {5, belu_instance_initialize_res_cs, "belu_instance_initialize_res_cs", {3, 4}},
    {13, belu_instances_opt_load_opextract_info, "belu_instances_opt_load_opextract_info", {4, 0}},
    {6, belu_instances_opt_load_product_cs_info, "belu_instances_opt_load_product_cs_info", {4, 0}},
    {7, belu_instance_initialize_idx, "belu_instance_initialize_idx", {4, 5}},
    {8, belu_instances_opt_load_res_cs_info, "belu_instances_opt_load_res_cs_info", {5, 0}},
    {9, belu_load_demand_overrides, "belu_load_demand_overrides", {6, 3}},
    {10, process_control_grp_and_rem_capacity, "process_control_grp_and_rem_capacity", {9, 0}},
};

constexpr Load_Task kLoadGraphDp[] = {
    {1, belu_instances_opt_load_instance_info, "belu_instances_opt_load_instance_info", {0, 0}},
    {2, belu_instances_opt_load_product_sold_dp, "belu_instances_opt_load_product_sold_dp", {1, 0}},
    {3,
     belu_instances_opt_load_product_resource_info_dp,
     "belu_instances_opt_load_product_resource_info_dp",
     {2, 0}},
    {4, belu_instance_initialize_prod_cs, "belu_instance_initialize_prod_cs", {2, 0}},
    {5, belu_instance_initialize_res_cs, "belu_instance_initialize_res_cs", {3, 4}},
    {6,
     belu_instances_opt_load_product_cs_info_dp,
     "belu_instances_opt_load_product_cs_info_dp",
     {4, 0}},
    {7, belu_instance_initialize_idx, "belu_instance_initialize_idx", {4, 5}},
    {9, process_control_grp_and_rem_capacity, "process_control_grp_and_rem_capacity", {6, 3}},
};

template <size_t N>
void run_load_graph(Command* cmd, int32_t chunk_index, const Load_Task (&graph)[N], bool opemode) {
  Chunk* chunk = chunk_at(cmd, chunk_index);
  int32_t groups = 0;
  for_each_group(chunk, [&](Multi_Instance*) { groups += 1; });
  Task_Owner* owners = make_owners(groups, fail_loading, loading_words, 1);
  Task_Graph graph_run(cmd);
  Task_Manager* tm = graph_run.manager();
  int32_t ordinal = 0;
  int32_t base = OPT_SERVICE_LOAD_BASE;
  for_each_group(chunk, [&](Multi_Instance* m) {
    owners[ordinal].object = m;
    task_manager_set_owner(tm, &owners[ordinal]);
    ordinal += 1;
    for_each_instance(
        m, [&](Belu_Instance* in) { belu_instance_initialize_maps(in, ordinal, m->write_locks); });
    for_each_instance(m, [](Belu_Instance* in) { in->load_state = 1; });
    for (const Load_Task& t : graph) {
      if (t.offset == 13 && !opemode) continue;
      int32_t first = t.predecessors[0];
      // The demand side waits for the forecast extraction when there is one.
      if (t.offset == 6 && opemode) first = 13;
      char predecessors[32];
      if (t.predecessors[1] != 0) {
        std::snprintf(predecessors, sizeof predecessors, "%d,%d", base + first,
                      base + t.predecessors[1]);
      } else {
        std::snprintf(predecessors, sizeof predecessors, "%d", base + first);
      }
      add_task(tm, base + t.offset, t.fn, t.name, first != 0 ? predecessors : nullptr, m, m);
    }
    base += OPT_SERVICE_LOAD_STRIDE;
  });
  graph_run.run();
  graph_run.destroy();
  free_owners(owners, groups);
  set_load_state(chunk, 2);
}

struct Writer_Task {
  Task_Function fn;
  const char* name;
  bool by_workflow[4];  // [workflow]
};

constexpr Writer_Task kWriters[] = {
    {belu_opt_manager_task_write_bid_price,
     "belu_opt_manager_task_write_bid_price",
     {false, true, true, true}},
    {belu_opt_manager_task_write_price_decision,
     "belu_opt_manager_task_write_price_decision",
     {false, true, true, true}},
    {belu_opt_manager_task_write_ocpn_rev_fcst,
     "belu_opt_manager_task_write_ocpn_rev_fcst",
     {false, true, true, false}},
    {belu_opt_manager_task_write_overbooking,
     "belu_opt_manager_task_write_overbooking",
     {false, true, true, false}},
    {belu_opt_manager_task_write_bid_price_vector,
     "belu_opt_manager_task_write_bid_price_vector",
     {false, true, false, false}},
    {belu_opt_manager_task_write_protection_level,
     "belu_opt_manager_task_write_protection_level",
     {false, true, false, false}},
};

using Writer = void (*)(Belu_Opt_Manager*, int32_t, int32_t);

// A writer task's work: nothing for a failed instance; otherwise the slot's lock decides,
// together with its flag, whether this write replaces the path's table or appends to it.
void write_under_lock(void* argument, Write_Lock_Slot Instance_Write_Locks::*slot_of,
                      Writer writer) {
  auto* manager = static_cast<Belu_Opt_Manager*>(argument);
  Belu_Instance* instance = manager->instance;
  if (belu_instance_is_failed(instance)) return;
  Write_Lock_Slot& slot = instance->write_locks->*slot_of;
  adapter_exclusive_block(slot.lock, [&] {
    int32_t mode = kWriteAppend;
    if (slot.first_write != 0) {
      slot.first_write = 0;
      mode = kWriteReplace;
    }
    writer(manager, mode, 0);
  });
}

// The workflow tasks of one instance from id on; id is left at the last of them.
void add_workflow(Task_Manager* tm, Multi_Instance* m, Belu_Opt_Manager* manager, int32_t* id) {
  switch (manager->instance->workflow) {
    case 1:
      add_task(tm, *id, belu_opt_run_task, "belu_opt_workflow_decomp", nullptr, m, manager);
      break;
    case 2:
      belu_opt_rlp(manager, tm, m, id);
      break;
    case 3:
      belu_opt_time_dp(manager, tm, m, id);
      break;
    default:
      base_print("Invalid workflow.\n");
      break;
  }
}

constexpr size_t kWriterCount = sizeof(kWriters) / sizeof(kWriters[0]);

// The last writer task added so far for each table of a data path (0: none). A data path's
// instances write each table in instance order, so that the rows of a table come out in the
// same order whatever the number of workers: each writer waits for the one before it.
struct Path_Writers {
  const Instance_Write_Locks* path;
  int32_t last[kWriterCount];
};

int32_t* last_writers_of(Path_Writers* list, int32_t* count, const Instance_Write_Locks* path) {
  for (int32_t i = 0; i < *count; ++i) {
    if (list[i].path == path) return list[i].last;
  }
  Path_Writers& added = list[(*count)++];
  added.path = path;
  for (int32_t& id : added.last) id = 0;
  return added.last;
}

// The tasks of one instance from *id on: its optimisation owned by optimising, its writes by
// writing. Until its delete task is added, the new manager is left in *unlisted, for the
// chunk's failure path to delete. last_writers holds the path's last writer of each table, and
// gets this instance's. An instance whose manager cannot be made fails and gets no task.
void add_instance_tasks(Task_Manager* tm, Multi_Instance* m, Belu_Instance* in, int32_t* id,
                        int32_t* last_writers, int32_t night_workers, Task_Owner* optimising,
                        Task_Owner* writing, Belu_Opt_Manager** unlisted) {
  Belu_Opt_Manager* manager = nullptr;
  task_owner_run(optimising, "belu_opt_manager_create",
                 [&] { with_data_path(m->path, [&] { manager = belu_opt_manager_create(in); }); });
  if (manager == nullptr) return;
  *unlisted = manager;
  manager->night_workers = night_workers;
  task_manager_set_owner(tm, optimising);
  add_workflow(tm, m, manager, id);
  task_manager_set_owner(tm, writing);
  char after[16];
  std::snprintf(after, sizeof after, "%d", *id);
  String_Buffer* writers = string_buffer_create();
  const int32_t workflow = in->workflow;
  // An unknown workflow added no task: its first writer names a predecessor that does not
  // exist, which ends the chunk.
  const bool known = workflow >= 1 && workflow <= 3;
  bool first = true;
  for (size_t k = 0; k < kWriterCount; ++k) {
    const Writer_Task& w = kWriters[k];
    if (known && !w.by_workflow[workflow]) continue;
    *id += 1;
    char predecessors[32];
    if (last_writers[k] != 0) {
      std::snprintf(predecessors, sizeof predecessors, "%s,%d", after, last_writers[k]);
    } else {
      std::snprintf(predecessors, sizeof predecessors, "%s", after);
    }
    add_task(tm, *id, w.fn, w.name, predecessors, m, manager);
    last_writers[k] = *id;
    char text[16];
    std::snprintf(text, sizeof text, first ? "%d" : ",%d", *id);
    string_buffer_append(writers, text);
    first = false;
  }
  char* predecessors = string_buffer_to_string(writers);
  *id += 1;
  // What the manager holds is released whatever became of the instance.
  task_manager_set_owner(tm, nullptr);
  add_task(tm, *id, belu_opt_manager_task_delete, "belu_opt_manager_task_delete",
           first ? nullptr : predecessors, m, manager);
  *unlisted = nullptr;
  base_free(predecessors, static_cast<uint64_t>(writers->buffer_size) + 1, __FILE__, __LINE__);
  string_buffer_free(writers);
}

// What one instance holds after loading, as the data model's debug tables: the instance, its
// resources and products, then per segment its product and resource pairs.
void write_debug_tables(Belu_Instance* in) {
  belu_instance_write_debug_tables(in);
  const int32_t resources = in->res_reverse_map != nullptr ? in->res_reverse_map->max_keys : 0;
  const int32_t products = in->prod_reverse_map != nullptr ? in->prod_reverse_map->max_keys : 0;
  const int32_t segments = in->cs_reverse_map != nullptr ? in->cs_reverse_map->max_keys : 0;
  for (int32_t r = 0; in->resource_list != nullptr && r < resources; ++r)
    belu_resource_write_debug_tables(in->resource_list[r]);
  for (int32_t p = 0; in->prod_list != nullptr && p < products; ++p)
    belu_product_write_debug_tables(in->prod_list[p]);
  for (int32_t c = 0; c < segments; ++c) {
    // The matrix's placeholders stand for pairs the inputs do not define: nothing to write.
    for (int32_t p = 0; in->prod_cs_matrix != nullptr && p < products; ++p) {
      Belu_Prod_Cs* pair = in->prod_cs_matrix[p][c];
      if (pair != nullptr && pair->excluded == 0) belu_prod_cs_write_debug_tables(pair, in);
    }
    for (int32_t r = 0; in->res_cs_matrix != nullptr && r < resources; ++r) {
      if (in->res_cs_matrix[r][c] != nullptr)
        belu_res_cs_write_debug_table(in->res_cs_matrix[r][c]);
    }
  }
}

// What the chunk's instances would hold when optimised, checked before anything is made for it:
// the leg optimisation's vectors of each night (workflow 1) and, in a data-quality run, which
// optimises nothing, the tables of the time-based programme (workflow 3), which its
// optimisation checks for itself before it makes them. A size beyond what an instance may take
// fails it with a finding; a data-quality run adds the findings to the path's dq_messages.
void check_sizes(Chunk* chunk) {
  for_each_group(chunk, [&](Multi_Instance* m) {
    Task_Owner owner{fail_loading, loading_words, m, 1, 0};
    const auto check = [&] {
      task_owner_run(&owner, "belu_opt_check_sizes", [&] {
        for_each_instance(m, [](Belu_Instance* in) {
          if (belu_instance_is_failed(in)) return;
          if (in->workflow == 1) belu_opt_leg_check_size(in);
          if (in->workflow == 3 && dq_mode) belu_opt_time_dp_check_size(in);
        });
      });
    };
    if (!dq_mode) {
      check();
      return;
    }
    // The findings, and those of a check that ran out of memory, go to the path's table.
    with_data_path(m->path, [&] {
      check();
      // Only findings are written: most groups have none.
      if (base_get_thread_local()->dq_messages_head != nullptr) {
        belu_instance_flush_dq_messages(m);
      }
    });
  });
}

// Every table a run may write in a data path's own folder: what a run's staging folder holds.
const char* const kRunTables[] = {output_template_bid_price.table_name,
                                  output_template_price_decision.table_name,
                                  output_template_occupancy_revenue_forecast.table_name,
                                  output_template_overbooking.table_name,
                                  output_template_bid_price_vector.table_name,
                                  output_template_protection_level.table_name,
                                  output_template_optimization_status.table_name,
                                  output_template_dq_messages_append.table_name,
                                  output_template_time_dp_bid_price.table_name,
                                  output_template_time_dp_bw_partition.table_name,
                                  output_template_time_dp_price_decision.table_name};

// The result tables each workflow writes for its instances (those of kWriters): a published
// path holds each of them, empty where no instance wrote it.
const Output_Adapter_Params* const kWorkflowTables[] = {&output_template_bid_price,
                                                        &output_template_price_decision,
                                                        &output_template_occupancy_revenue_forecast,
                                                        &output_template_overbooking,
                                                        &output_template_bid_price_vector,
                                                        &output_template_protection_level};
const Output_Adapter_Params* const kTimeDpTables[] = {&output_template_time_dp_bid_price,
                                                      &output_template_time_dp_bw_partition,
                                                      &output_template_time_dp_price_decision};

void workflow_tables(const Command* cmd, const Output_Adapter_Params* const** tables,
                     int32_t* count) {
  *tables = kWorkflowTables;
  *count = 0;
  if (cmd->dqmode != 0) return;  // a data-quality check writes findings only
  switch (cmd->workflow) {
    case 1:
      *count = 6;
      break;
    case 2:
      *count = 4;
      break;
    case 3:
      *tables = kTimeDpTables;
      *count = 3;
      break;
    default:
      break;
  }
}

// The instance list's path text of entry i, with its NUL.
struct Entry_Path {
  Entry_Path(const Command* cmd, int32_t i) {
    const Meta_Instance& entry = cmd->instance_list[i];
    std::memcpy(text, entry.instance_path, strnlen(entry.instance_path, sizeof text - 1));
  }
  char text[sizeof(Meta_Instance::instance_path) + 1] = {};
};

// One error for a data path whose folder cannot take the run's results, naming it, the cause
// and the instances (those marked in which) that fail with it. It follows a failure, memory's
// too, and throws nothing: when the journal finds no memory for it, the same line goes straight
// to standard output, whose buffer is there already.
void report_path_failure(const Command* cmd, const char* path, const char* cause,
                         const uint8_t* which, bool left_out, bool mixed = false) {
  int32_t count = 0;
  for (int32_t k = 0; k < cmd->instance_list_size; ++k) count += which[k] != 0 ? 1 : 0;
  const bool many = count > 1;
  char shown[sizeof(Meta_Instance::instance_path) + 1];
  base_text_shown(path, sizeof shown, shown, sizeof shown);
  // The line, piece by piece, to whatever put writes to.
  const auto line = [&](const auto& put) {
    put("ERROR: data path '");
    put(shown);
    put("' cannot take results: ");
    put(cause);
    put(many ? ". Instances " : ". Instance ");
    int32_t listed = 0;
    for (int32_t k = 0; k < cmd->instance_list_size; ++k) {
      if (which[k] == 0) continue;
      char id[16];
      std::snprintf(id, sizeof id, "%s%d", listed++ > 0 ? ", " : "",
                    cmd->instance_list[k].instance_id);
      put(id);
    }
    put(" failed");
    if (left_out) put(many ? " and are left out of the run" : " and is left out of the run");
    put(many ? "; their" : "; its");
    put(" status could not be written there");
    if (!mixed) put(", and the path keeps its earlier result tables");
    put(".\n");
  };
  Guarded_Block block;
  if (block.run_quiet([&] {
        String_Buffer* text = string_buffer_create();
        line([&](const char* piece) { string_buffer_append(text, piece); });
        char* whole = string_buffer_to_string(text);
        base_print("%s", whole);
        base_free(whole, static_cast<uint64_t>(text->buffer_size) + 1, __FILE__, __LINE__);
        string_buffer_free(text);
      })) {
    return;
  }
  // The abort that running out asked of the thread was for the report alone.
  if (block.frame().code == ZR_EXC_OUT_OF_MEMORY) set_thread_status(0);
  line([](const char* piece) { std::fputs(piece, stdout); });
  std::fflush(stdout);
}

// In a data-quality run every path's findings are added to its dq_messages as the path's tables
// go in place: its earlier table is read before the first chunk, so that one that cannot be
// read, or cannot take the findings' columns, fails its path alone. False with the cause.
bool stage_findings(const char* path, char* cause, size_t size) {
  const uint64_t shortages = base_memory_shortages();
  Guarded_Block block;
  const bool ok = block.run_quiet([&] {
    with_data_path(path, [&] {
      output_adapter_write_no_rows(&output_template_dq_messages_append, OUTPUT_MODE_APPEND);
    });
  });
  const Result_Set* set = result_set_find(path);
  const char* failure = set != nullptr ? result_set_failure(set) : nullptr;
  if (ok && failure == nullptr) return true;
  std::string text = ok ? failure : block.failure_line();
  adapter_clear_table_error();
  // The abort that running out asked of this thread was for this path's work: the path fails
  // alone, and the run goes on without it. The shortage may have ended the block or only the
  // copy, which the result set then holds as its failure.
  if ((!ok && block.frame().code == ZR_EXC_OUT_OF_MEMORY) || base_memory_shortages() != shortages)
    set_thread_status(0);
  // The cause says what failed: reading the earlier table, or making the staged one.
  std::snprintf(cause, size, "its findings table 'dq_messages' cannot take the run's findings: %s",
                text.c_str());
  return false;
}

// The data paths of the run after their last chunk: each path's result set is published
// after the last chunk with an instance of its folder, or discarded when a chunk fails first.
// A path whose tables cannot be put in place keeps its earlier ones, and the others go on.
// What is left staged when the run ends is discarded.
class Run_Paths {
 public:
  explicit Run_Paths(Command* cmd) : cmd_(cmd) {
    const Data_Path_Index* index = belu_data_path_index(cmd);
    forecast_pools_.assign(static_cast<size_t>(index != nullptr ? index->path_count : 0), nullptr);
    which_.assign(static_cast<size_t>(cmd->instance_list_size > 0 ? cmd->instance_list_size : 1),
                  0);
    forecast_folders_.assign(forecast_pools_.size(), nullptr);
    // The groups are found by the path's text from here on: the write locks of the folder
    // the run opened, however the name leads later.
    for (int32_t i = 0; i < cmd->chunk_list.size; ++i) {
      for_each_group(chunk_at(cmd, i), [&](Multi_Instance* m) {
        Instance_Write_Locks* locks = belu_write_locks_for_path(cmd, m->path);
        m->write_locks = locks;
        if (locks != nullptr) locks->last_chunk = i;
        const int32_t ordinal = belu_data_path_ordinal(cmd, m->path);
        if (ordinal >= 0 && ordinal < static_cast<int32_t>(forecast_folders_.size())) {
          forecast_folders_[ordinal] = locks;
        }
      });
    }
  }
  ~Run_Paths() {
    Guarded_Block block;
    (void)block.run_quiet([&] { discard(); });
    for (int32_t p = 0; p < static_cast<int32_t>(forecast_pools_.size()); ++p) {
      give_back_forecasts(p);
    }
  }
  Run_Paths(const Run_Paths&) = delete;
  Run_Paths& operator=(const Run_Paths&) = delete;

  // The paths of the chunk's groups still lead to the folders the run opened; a path that
  // does not is out of the run (its groups are passed over from now on).
  void check_names(int32_t chunk_index) {
    for_each_group(chunk_at(cmd_, chunk_index), [&](Multi_Instance* m) {
      if (m->write_locks == nullptr) return;
      Result_Set* set = result_set_find(m->path);
      char cause[RESULT_SET_ERROR_SIZE] = "";
      if (set != nullptr && !result_set_check_name(set, m->path, cause, sizeof cause)) {
        fail(cmd_, m->write_locks, set, m->path, cause, false);
      }
    });
  }
  // A path a write into whose staging folder failed in the chunk is out of the run; then the
  // paths whose last chunk this is go in place.
  void publish_after(int32_t chunk_index) {
    Publish_Context context{cmd_, chunk_index, this};
    belu_write_locks_for_each(cmd_, fail_failed_writes, &context);
    belu_write_locks_for_each(cmd_, publish, &context);
  }
  // Every path not yet in place keeps its earlier tables.
  void discard() { belu_write_locks_for_each(cmd_, discard_path, nullptr); }
  // Whether the run published no path although some could not take their results.
  bool none_published() const { return published_ == 0 && failed_ > 0; }
  // Memory ran out in the chunk where no owner could take it: every path with instances in the
  // chunk is out of the run and keeps its earlier tables; the chunks after it still run.
  void fail_chunk(int32_t chunk_index, const char* cause) {
    for_each_group(chunk_at(cmd_, chunk_index), [&](Multi_Instance* m) {
      Result_Set* set = result_set_find(m->path);
      if (m->write_locks != nullptr && set != nullptr) {
        fail(cmd_, m->write_locks, set, m->path, cause, false, true);
      }
    });
  }
  // A path that cannot be read for the run is out of it, and keeps its earlier tables.
  void leave_out(const char* path, const char* cause) {
    Instance_Write_Locks* locks = belu_write_locks_for_path(cmd_, path);
    Result_Set* set = result_set_find(path);
    if (locks == nullptr || set == nullptr || locks->left_out != 0) return;
    fail(cmd_, locks, set, path, cause, false, true);
  }
  // Each data path of the chunk that does not hold its forecast instances yet reads them, in a
  // pool of its own: they are the path's until its folder's last chunk is over. Memory that
  // runs out while a path's are read fails that path alone; what it read is given back before
  // its error is told, and the other paths read theirs.
  void read_forecasts(int32_t chunk_index) {
    for_each_group(chunk_at(cmd_, chunk_index), [&](Multi_Instance* m) {
      const int32_t ordinal = belu_data_path_ordinal(cmd_, m->path);
      if (ordinal < 0 || forecast_pools_[ordinal] != nullptr) return;
      Forecast_Reading reading{this, m->path, ordinal};
      Task_Owner owner{fail_forecast_reading, nullptr, &reading, 0, 0};
      task_owner_run(&owner, "belu_instances_opt_load_fcst_instance_info", [&] {
        forecast_pools_[ordinal] = base_create_memory_pool(nullptr, nullptr, "belu_forecast_pool");
        if (forecast_pools_[ordinal] == nullptr) base_out_of_memory();
        Current_Pool current(forecast_pools_[ordinal]);
        with_data_path(m->path, [&] { belu_instances_opt_load_fcst_instance_info(cmd_); });
      });
    });
  }
  // The forecast instances of the chunk's folders that are done go, under every name the run
  // gives the folder ('hotel1' and './hotel1' read theirs apart): those out of the run and
  // those whose last chunk this was (every one of the chunk when all is true).
  void give_back_forecasts_after(int32_t chunk_index, bool all) {
    chunk_for_each_group(chunk_at(cmd_, chunk_index), [&](Multi_Instance* m) {
      const Instance_Write_Locks* locks = m->write_locks;
      if (!all && locks != nullptr && locks->left_out == 0 && locks->last_chunk > chunk_index) {
        return;
      }
      give_back_forecasts(belu_data_path_ordinal(cmd_, m->path));
      if (locks == nullptr) return;
      for (int32_t p = 0; p < static_cast<int32_t>(forecast_folders_.size()); ++p) {
        if (forecast_folders_[p] == locks) give_back_forecasts(p);
      }
    });
  }

 private:
  struct Publish_Context {
    Command* cmd;
    int32_t chunk;
    Run_Paths* paths;
  };
  // The folder of set, named path, cannot take the run's results: one error naming every
  // instance of the folder, and the folder keeps its earlier tables. It follows a failure,
  // memory's too: it needs no memory but what the run set aside, and throws nothing.
  void fail(Command* cmd, Instance_Write_Locks* locks, Result_Set* set, const char* path,
            const char* cause, bool mixed, bool left_out = false) {
    const int32_t n = cmd->instance_list_size;
    for (int32_t k = 0; k < n; ++k) {
      which_[k] = result_set_find(Entry_Path(cmd, k).text) == set ? 1 : 0;
    }
    report_path_failure(cmd, path, cause, which_.data(), left_out, mixed);
    result_set_discard(set);
    locks->left_out = 1;
    if (mixed) locks->published = 2;
    failed_ += 1;
  }
  static void fail_failed_writes(Instance_Write_Locks* locks, void* argument) {
    const auto* c = static_cast<const Publish_Context*>(argument);
    if (locks->left_out != 0) return;
    Result_Set* set = result_set_find(locks->path);
    const char* failure = set != nullptr ? result_set_failure(set) : nullptr;
    if (failure == nullptr) return;
    char cause[RESULT_SET_ERROR_SIZE];
    std::snprintf(cause, sizeof cause, "%s", failure);
    c->paths->fail(c->cmd, locks, set, locks->path, cause, false);
  }
  static void publish(Instance_Write_Locks* locks, void* argument) {
    const auto* c = static_cast<const Publish_Context*>(argument);
    if (locks->last_chunk != c->chunk || locks->left_out != 0) return;
    Result_Set* set = result_set_find(locks->path);
    if (set == nullptr) return;
    result_set_pause_point("publish");
    result_set_publication_point(locks->path, true);
    struct Ended {
      const char* path;
      ~Ended() { result_set_publication_point(path, false); }
    } ended{locks->path};
    char cause[RESULT_SET_ERROR_SIZE] = "";
    if (!result_set_check_name(set, locks->path, cause, sizeof cause)) {
      c->paths->fail(c->cmd, locks, set, locks->path, cause, false);
      return;
    }
    const Output_Adapter_Params* const* tables = nullptr;
    int32_t count = 0;
    workflow_tables(c->cmd, &tables, &count);
    bool mixed = false;
    bool published = false;
    // A stop waits until the path's tables are in place or what went wrong is told.
    Signals_Deferred deferred;
    // Then, before it ends the run, what every path of the run holds is told: no later line of
    // the run will tell it.
    struct Told_If_Stopped {
      Run_Paths* paths;
      const char* path;
      ~Told_If_Stopped() {
        if (const int signal = Signals_Deferred::waiting(); signal != 0) {
          paths->tell_stopped(signal, path);
        }
      }
    } told{c->paths, locks->path};
    // Memory that runs out in the path's publication is the path's alone: the other paths of
    // the chunk go in place. Once its tables are in place it is published, whatever follows.
    int32_t code = 0;
    std::string text;
    {
      Guarded_Block block;
      if (!block.run_quiet([&] {
            with_data_path(locks->path, [&] {
              published = result_set_publish(set, tables, count, cause, sizeof cause, &mixed);
            });
          })) {
        code = block.frame().code;
        if (code != ZR_EXC_OUT_OF_MEMORY && !published) text = block.frame().exception_text;
      }
    }
    if (published) {
      if (code == ZR_EXC_OUT_OF_MEMORY) set_thread_status(0);
      locks->published = 1;
      c->paths->published_ += 1;
      result_set_close(set);
      return;
    }
    if (code == ZR_EXC_OUT_OF_MEMORY) {
      set_thread_status(0);
      if (cause[0] == '\0') {
        std::snprintf(cause, sizeof cause,
                      "memory ran out while its tables were made ready to go in place");
      }
    } else if (code != 0) {
      // Whatever else ends the publication ends the chunk, as it did before.
      base_raise(code, text.c_str());
    }
    c->paths->fail(c->cmd, locks, set, locks->path, cause, mixed);
    base_flush_output();
  }
  // A signal that came while path went in place ends the run once this is printed: which data
  // paths hold this run's results, which keep their earlier ones and which hold some of each,
  // in the order the instance list first names them. Throws nothing.
  void tell_stopped(int signal, const char* path) {
    static constexpr struct {
      int number;
      const char* name;
    } kNames[] = {{SIGHUP, "SIGHUP"},
                  {SIGINT, "SIGINT"},
                  {SIGQUIT, "SIGQUIT"},
                  {SIGPIPE, "SIGPIPE"},
                  {SIGTERM, "SIGTERM"}};
    const char* name = "a signal";
    for (const auto& n : kNames) {
      if (n.number == signal) name = n.name;
    }
    std::string text;
    try {
      struct Found {
        const Command* cmd;
        std::vector<std::pair<int32_t, const Instance_Write_Locks*>> paths;
      } found{cmd_, {}};
      belu_write_locks_for_each(
          cmd_,
          [](Instance_Write_Locks* locks, void* argument) {
            auto* f = static_cast<Found*>(argument);
            if (locks->path == nullptr) return;
            int32_t first = f->cmd->instance_list_size;
            for (int32_t k = 0;
                 k < f->cmd->instance_list_size && first == f->cmd->instance_list_size; ++k) {
              if (std::strcmp(Entry_Path(f->cmd, k).text, locks->path) == 0) first = k;
            }
            f->paths.emplace_back(first, locks);
          },
          &found);
      std::stable_sort(found.paths.begin(), found.paths.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      const auto shown_path = [](const char* p) {
        char shown[sizeof(Meta_Instance::instance_path) + 1];
        base_text_shown(p, std::strlen(p), shown, sizeof shown);
        return "'" + std::string(shown) + "'";
      };
      std::string lists[3];
      for (const auto& [first, locks] : found.paths) {
        std::string& list = lists[locks->published == 1 ? 0 : locks->published == 2 ? 2 : 1];
        list += (list.empty() ? "" : ", ") + shown_path(locks->path);
      }
      text = std::string("ERROR: ") + name +
             " ends the run; it came while the tables of data path " + shown_path(path) +
             " went in place. Data paths that hold this run's results: " +
             (lists[0].empty() ? "(none)" : lists[0]) +
             ". Data paths that keep their earlier result tables: " +
             (lists[1].empty() ? "(none)" : lists[1]) + ".";
      if (!lists[2].empty()) {
        text += " Data paths that hold some tables of this run and some of the earlier run: " +
                lists[2] + ".";
      }
      text += "\n";
    } catch (const std::bad_alloc&) {
      text.clear();
    }
    Guarded_Block block;
    if (!text.empty() && block.run_quiet([&] { base_print("%s", text.c_str()); })) return;
    if (block.frame().code == ZR_EXC_OUT_OF_MEMORY) set_thread_status(0);
    std::fputs(!text.empty() ? text.c_str()
                             : "ERROR: a signal ends the run; memory ran out as the data paths it "
                               "published were to be told.\n",
               stdout);
    std::fflush(stdout);
  }
  static void discard_path(Instance_Write_Locks* locks, void*) {
    Result_Set* set = result_set_find(locks->path);
    if (set != nullptr) result_set_close(set);
  }

  // The owner of a path's forecast instances while they are read.
  struct Forecast_Reading {
    Run_Paths* paths;
    const char* path;
    int32_t ordinal;
  };
  static void fail_forecast_reading(void* object, const char*) {
    const auto* reading = static_cast<const Forecast_Reading*>(object);
    // What the path read goes before anything is told, and the reserve is kept back again.
    reading->paths->give_back_forecasts(reading->ordinal);
    base_memory_take_reserve();
    reading->paths->leave_out(reading->path,
                              "out of memory while its forecast instances were read");
  }
  void give_back_forecasts(int32_t ordinal) {
    if (ordinal < 0 || ordinal >= static_cast<int32_t>(forecast_pools_.size())) return;
    ZRPool* pool = forecast_pools_[ordinal];
    if (pool == nullptr) return;
    belu_forecast_instances_release_path(cmd_, ordinal);
    forecast_pools_[ordinal] = nullptr;
    base_destroy_memory_pool(pool);
  }

  Command* cmd_;
  int32_t published_ = 0;
  int32_t failed_ = 0;
  // Per data path ordinal: the pool of its forecast instances while it holds them, and the
  // folder whose last chunk ends their use (NULL for a path that names no folder).
  std::vector<ZRPool*> forecast_pools_;
  std::vector<const Instance_Write_Locks*> forecast_folders_;
  // Per instance list entry, for the report of a path's failure: whether it is the path's.
  std::vector<uint8_t> which_;
};

// Each data path's forecast instances, read once by read(path, work) (work reads them with the
// path's data access), named as the instance list names the path: the data model keys its
// forecast instances by that text.
template <typename F>
void load_forecast_instances(Command* cmd, F&& read) {
  Data_Path_Index* index = belu_data_path_index(cmd);
  const int32_t paths = index != nullptr ? index->path_count : 0;
  if (paths < 1) return;
  auto* done = static_cast<int32_t*>(base_malloc(sizeof(int32_t) * static_cast<uint64_t>(paths),
                                                 __FILE__, __LINE__, "sizeof(int) * path_count"));
  for (int32_t i = 0; i < cmd->instance_list_size; ++i) {
    const char* entry = cmd->instance_list[i].instance_path;
    char path[sizeof(Meta_Instance::instance_path) + 1] = {};
    std::memcpy(path, entry, strnlen(entry, sizeof(Meta_Instance::instance_path)));
    const int32_t ordinal = belu_data_path_ordinal(cmd, path);
    if (ordinal < 0 || ordinal >= paths || done[ordinal] != 0) continue;
    done[ordinal] = 1;
    read(path,
         [&] { with_data_path(path, [&] { belu_instances_opt_load_fcst_instance_info(cmd); }); });
  }
  base_free(done, sizeof(int32_t) * static_cast<uint64_t>(paths), __FILE__, __LINE__);
}

}  // namespace

extern "C" {

void belu_opt_service_open_result_sets(Command* cmd) {
  const int32_t n = cmd->instance_list_size;
  if (n < 1) return;
  result_set_phase_point("paths");
  // Per entry: its result set and the first entry naming the same folder (or, for a folder
  // that cannot be opened, the same text); the cause when the folder cannot take results.
  std::vector<Result_Set*> sets(static_cast<size_t>(n), nullptr);
  std::vector<int32_t> first(static_cast<size_t>(n));
  std::vector<std::string> causes(static_cast<size_t>(n));
  // A message's text is read from the engine's catalog, loaded once: before the paths take
  // their descriptors, so that no message later goes without its text.
  belu_instance_load_message_catalog();
  // Each data path holds two descriptors for the whole run, and the run's table work what its
  // threads hold at once: the run uses as many threads as the limit of open files holds.
  std::set<std::string> texts;
  for (int32_t i = 0; i < n; ++i) texts.emplace(Entry_Path(cmd, i).text);
  cmd->max_cpu_threads =
      result_set_plan_descriptors(cmd->max_cpu_threads, static_cast<int32_t>(texts.size()));
  for (int32_t i = 0; i < n; ++i) {
    char cause[RESULT_SET_ERROR_SIZE] = "";
    const Entry_Path path(cmd, i);
    first[i] = i;
    // A text is looked up once: a later look could find another folder by it.
    int32_t same_text = 0;
    while (same_text < i && std::strcmp(Entry_Path(cmd, same_text).text, path.text) != 0) {
      ++same_text;
    }
    if (same_text < i) {
      sets[i] = sets[same_text];
      first[i] = first[same_text];
      continue;
    }
    // A path that names no folder is left to the run, which fails on it: only a run whose
    // every path is missing still holds one here.
    struct stat st {};
    const bool folder = ::stat(path.text, &st) == 0 && S_ISDIR(st.st_mode);
    sets[i] = folder ? result_set_open(path.text, cause, sizeof cause) : nullptr;
    if (folder && sets[i] == nullptr) causes[i] = cause;
    for (int32_t k = 0; k < i; ++k) {
      const bool same =
          sets[i] != nullptr
              ? sets[k] == sets[i]
              : sets[k] == nullptr && std::strcmp(Entry_Path(cmd, k).text, path.text) == 0;
      if (same) {
        first[i] = first[k];
        break;
      }
    }
  }
  result_set_lock_all();
  for (int32_t i = 0; i < n; ++i) {
    if (sets[i] == nullptr || first[i] != i) continue;
    char cause[RESULT_SET_ERROR_SIZE] = "";
    if (result_set_stage(sets[i], kRunTables, static_cast<int32_t>(std::size(kRunTables)), cause,
                         sizeof cause) &&
        (cmd->dqmode == 0 || stage_findings(Entry_Path(cmd, i).text, cause, sizeof cause))) {
      continue;
    }
    causes[i] = cause;
    result_set_close(sets[i]);
  }
  // One error per folder, at its first entry.
  std::vector<uint8_t> which(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    if (first[i] != i || causes[i].empty()) continue;
    for (int32_t k = 0; k < n; ++k) which[k] = first[k] == i ? 1 : 0;
    report_path_failure(cmd, Entry_Path(cmd, i).text, causes[i].c_str(), which.data(), true);
  }
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (!causes[first[i]].empty()) continue;
    if (kept != i) cmd->instance_list[kept] = cmd->instance_list[i];
    ++kept;
  }
  if (kept == 0) base_log("ERROR", "no data path of the run can take results");
  cmd->instance_list_size = kept;
}

void belu_opt_service_process_chunks(Command* cmd) {
  dq_mode = cmd->dqmode;
  Run_Paths paths(cmd);
  // The thread's data access keeps its record from its first opening to the run's end, in the
  // pool then current: it is opened first in a chunk's work while the run's pool is still the
  // thread's, before a chunk's or a data path's pool is. Memory that runs out there is that
  // chunk's, and the next chunk opens it again.
  bool access_opened = false;
  Base_Thread_Local* ctx = base_get_thread_local();
  ZRPool* saved = ctx->pool;
  for (int32_t i = 0; i < cmd->chunk_list.size; ++i) {
    ZRPool* chunk_pool = nullptr;
    bool ok = false;
    bool out_of_memory = false;
    // What the chunk before took outside the pools goes back before this one takes anything.
    if (i > 0) base_memory_chunk_ended();
    base_memory_take_reserve();
    const uint64_t shortages = base_memory_shortages();
    {
      Guarded_Block block;
      ok = block.run_quiet([&] {
        if (!access_opened) {
          with_data_path(nullptr, [] {});
          access_opened = true;
        }
        chunk_pool = base_create_memory_pool(nullptr, nullptr, "belu_chunk_pool");
        // A pool the host cannot create is memory that ran out, for the chunk's hotels.
        if (chunk_pool == nullptr) base_out_of_memory();
        {
          Current_Pool current(chunk_pool);
          paths.check_names(i);
          result_set_phase_point("chunk: forecast instances");
          paths.read_forecasts(i);
          result_set_phase_point(dq_mode ? "chunk: loading and checking" : "chunk: loading");
          if (cmd->workflow == 3) {
            belu_opt_service_load_chunk_dp(cmd, i);
          } else {
            belu_opt_service_load_chunk(cmd, i);
          }
          result_set_chunk_point(i + 1);
          belu_opt_service_write_input_tables(cmd, i);
          check_sizes(chunk_at(cmd, i));
          if (dq_mode) {
            base_print("Running in DQ mode, skipping optimization.\n");
          } else {
            // Workflow 1 reads the remaining demand only: the demand forecast entries it was
            // built from go before the optimisation takes its memory.
            for_each_group(chunk_at(cmd, i), [](Multi_Instance* m) {
              for_each_instance(m, [](Belu_Instance* in) {
                if (in->workflow == 1) belu_instance_release_demand(in);
              });
            });
            result_set_phase_point("chunk: optimising and writing");
            belu_opt_service_optimize_chunk(cmd, i);
          }
          forget_dq_messages();
          result_set_phase_point("chunk: publishing");
          paths.publish_after(i);
        }
        base_destroy_memory_pool(chunk_pool);
        chunk_pool = nullptr;
        ctx->pool = saved;
        base_poll_host();
      });
      out_of_memory = !ok && block.frame().code == ZR_EXC_OUT_OF_MEMORY;
    }
    if (ok) paths.give_back_forecasts_after(i, false);
    if (ok && i + 1 < cmd->chunk_list.size) result_set_pause_point("chunk");
    if (!ok) {
      (void)get_thread_status();
      forget_dq_messages();
      ctx->pool = saved;
      base_destroy_memory_pool(chunk_pool);
      // The chunk's paths are out of the run either way: what they read goes too.
      paths.give_back_forecasts_after(i, true);
      // Memory that ran out in the chunk is its hotels': with the pool gone, their paths fail
      // and the next chunk runs. Whatever else ends a chunk ends the command.
      if (out_of_memory || base_memory_shortages() != shortages) {
        // The abort that running out asked of this thread was for the chunk's work.
        set_thread_status(0);
        base_memory_take_reserve();
        Guarded_Block block;
        if (block.run_quiet([&] {
              paths.fail_chunk(i, "memory ran out while the chunk of its instances was processed");
            })) {
          continue;
        }
      }
      paths.discard();
      // Outside the chunk's block: this ends the command.
      base_log("ERROR", "exception in processing");
    }
  }
  if (cmd->chunk_list.size > 0) base_memory_chunk_ended();
  result_set_phase_point("end of the run");
  if (paths.none_published()) base_log("ERROR", "no data path of the run can take results");
}

void belu_opt_service_load_forecast_instances(Command* cmd) {
  load_forecast_instances(cmd, [](const char*, const std::function<void()>& work) { work(); });
}

void belu_opt_service_load_chunk(Command* cmd, int32_t chunk_index) {
  run_load_graph(cmd, chunk_index, kLoadGraph, cmd->opemode != 0);
  if (cmd->opemode == 0) return;
  Task_Graph freeup(cmd);
  int32_t id = OPT_SERVICE_FREEUP_BASE;
  for_each_group(chunk_at(cmd, chunk_index), [&](Multi_Instance* m) {
    add_task(freeup.manager(), id, belu_instances_freeup_opextract_result,
             "belu_instances_freeup_opextract_result", nullptr, m, m);
    id += OPT_SERVICE_LOAD_STRIDE;
  });
  freeup.run();
  freeup.destroy();
}

void belu_opt_service_load_chunk_dp(Command* cmd, int32_t chunk_index) {
  run_load_graph(cmd, chunk_index, kLoadGraphDp, false);
}

void belu_opt_service_write_input_tables(Command* cmd, int32_t chunk_index) {
  if (cmd->opt_write != 1) return;
  result_set_pause_point("debug");
  // The instance whose failure ended the chunk's debug write, and the paths told since then
  // that theirs were not written.
  const Belu_Instance* stopped_at = nullptr;
  std::set<std::string> told;
  for_each_group(chunk_at(cmd, chunk_index), [&](Multi_Instance* m) {
    // Written in the folder the run opened, however its name leads by now.
    char folder[sizeof(Meta_Instance::instance_path) + 1];
    Result_Set* set = result_set_find(m->path);
    if (set != nullptr) {
      result_set_folder_name(set, folder, sizeof folder);
    } else {
      std::snprintf(folder, sizeof folder, "%s", m->path);
    }
    for (int32_t k = 0; k < m->instances.size; ++k) {
      Belu_Instance* in = belu_group_instance(m, k);
      if (stopped_at != nullptr) {
        // A path whose debug rows are left out is told so, once: its results alone do not
        // say it.
        if (!belu_instance_is_failed(in) && told.insert(m->path).second) {
          char shown[sizeof(Meta_Instance::instance_path) + 1];
          base_text_shown(m->path, sizeof shown, shown, sizeof shown);
          base_print(
              "WARNING: the debug tables of data path '%s' were not written: instance %d, "
              "before them in the chunk, failed.\n",
              shown, stopped_at->id);
        }
        continue;
      }
      // What a failed instance holds is partial; the chunk's debug write ends with it.
      if (belu_instance_is_failed(in)) {
        stopped_at = in;
        continue;
      }
      // The debug tables are the path's: one that cannot be written fails the path alone.
      std::string cause;
      if (!output_adapter_contain([&] { with_data_path(folder, [&] { write_debug_tables(in); }); },
                                  &cause)) {
        result_set_fail(set, ("its debug tables could not be written: " + cause).c_str());
        break;
      }
    }
  });
}

void belu_opt_service_optimize_chunk(Command* cmd, int32_t chunk_index) {
  Chunk* chunk = chunk_at(cmd, chunk_index);
  Task_Graph graph(cmd);
  Task_Manager* tm = graph.manager();
  Belu_Opt_Manager* unlisted = nullptr;
  // At most one entry per group of the chunk; several groups may share a data path.
  int32_t groups = 0;
  for_each_group(chunk, [&](Multi_Instance*) { groups += 1; });
  const uint64_t writers_bytes =
      sizeof(Path_Writers) * static_cast<uint64_t>(groups > 0 ? groups : 1);
  auto* writers = static_cast<Path_Writers*>(
      base_malloc(writers_bytes, __FILE__, __LINE__, "sizeof(Path_Writers) * groups"));
  int32_t paths = 0;
  // The instances optimised together share the workers; an instance alone has them all for
  // its nights.
  int32_t optimised = 0;
  for_each_group(chunk, [&](Multi_Instance* m) {
    for_each_instance(m, [&](Belu_Instance* in) {
      if (!belu_instance_is_failed(in)) optimised += 1;
    });
  });
  const int32_t share = optimised > 0 ? cmd->max_cpu_threads / optimised : 1;
  const int32_t night_workers = share > 1 ? share : 1;
  // An owner for each instance optimised, and for each group's writes.
  Task_Owner* optimising = make_owners(optimised, fail_optimisation, optimisation_words, 0);
  Task_Owner* writing = make_owners(groups, fail_writing, nullptr, 1);
  try {
    int32_t id = 0;
    int32_t group = 0;
    int32_t instance = 0;
    for_each_group(chunk, [&](Multi_Instance* m) {
      int32_t* last = last_writers_of(writers, &paths, m->write_locks);
      Task_Owner* writes = &writing[group++];
      writes->object = m;
      for_each_instance(m, [&](Belu_Instance* in) {
        if (belu_instance_is_failed(in)) return;
        Task_Owner* owner = &optimising[instance++];
        owner->object = in;
        id = (id / OPT_SERVICE_INSTANCE_STRIDE) * OPT_SERVICE_INSTANCE_STRIDE +
             OPT_SERVICE_INSTANCE_STRIDE;
        add_instance_tasks(tm, m, in, &id, last, night_workers, owner, writes, &unlisted);
      });
    });
    base_free(writers, writers_bytes, __FILE__, __LINE__);
    writers = nullptr;
    graph.run();
  } catch (...) {
    if (writers != nullptr) base_free(writers, writers_bytes, __FILE__, __LINE__);
    // The chunk pool takes the managers' memory, but not the host objects they hold (locks,
    // the solver extension): the managers whose delete task never started go here. Every
    // started task has ended by now.
    if (unlisted != nullptr) belu_opt_manager_delete(unlisted);
    Task** tasks = static_cast<Task**>(tm->task_list.data);
    for (int32_t i = 0; i < tm->task_list.size; ++i) {
      Task* task = tasks[i];
      if (task->fn == belu_opt_manager_task_delete &&
          __atomic_load_n(&task->status, __ATOMIC_ACQUIRE) == TASK_ADDED) {
        belu_opt_manager_delete(static_cast<Belu_Opt_Manager*>(task->arg));
      }
    }
    throw;
  }
  // On the command thread once every task has ended, so no writer holds the slot.
  int32_t group = 0;
  for_each_group(chunk, [&](Multi_Instance* m) {
    Write_Lock_Slot& slot = m->write_locks->status_slot;
    int32_t mode = kWriteAppend;
    if (slot.first_write != 0) {
      slot.first_write = 0;
      mode = kWriteReplace;
    }
    task_owner_run(&writing[group++], "belu_opt_data_writer_write_status", [&] {
      with_data_path(m->path, [&] { belu_opt_data_writer_write_status(m, mode, 0); });
    });
  });
  graph.destroy();
  free_owners(writing, groups);
  free_owners(optimising, optimised);
}

void belu_opt_manager_task_write_bid_price(void* manager, Command*) {
  write_under_lock(manager, &Instance_Write_Locks::bid_price_slot,
                   belu_opt_data_writer_write_bid_price);
}

void belu_opt_manager_task_write_price_decision(void* manager, Command*) {
  write_under_lock(manager, &Instance_Write_Locks::price_decision_slot,
                   belu_opt_data_writer_write_price_decision);
}

void belu_opt_manager_task_write_ocpn_rev_fcst(void* manager, Command*) {
  write_under_lock(manager, &Instance_Write_Locks::ocpn_rev_fcst_slot,
                   belu_opt_data_writer_write_ocpn_rev_fcst);
}

void belu_opt_manager_task_write_overbooking(void* manager, Command*) {
  write_under_lock(manager, &Instance_Write_Locks::overbooking_slot,
                   belu_opt_data_writer_write_overbooking);
}

void belu_opt_manager_task_write_bid_price_vector(void* manager, Command*) {
  write_under_lock(manager, &Instance_Write_Locks::bid_price_vector_slot,
                   belu_opt_data_writer_write_bid_price_vector);
}

void belu_opt_manager_task_write_protection_level(void* manager, Command*) {
  write_under_lock(manager, &Instance_Write_Locks::protection_level_slot,
                   belu_opt_data_writer_write_protection_level);
}

void belu_opt_manager_task_delete(void* manager, Command*) {
  belu_opt_manager_delete(static_cast<Belu_Opt_Manager*>(manager));
}

}  // extern "C"
