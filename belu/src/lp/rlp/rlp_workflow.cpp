// Workflow 2's task graph (preparation, one simulation per RLP scenario, post-processing), the
// preparation task that builds and solves the master LP with expected demand, and the copy of
// the master that a simulation solves.
#include <cstdio>
#include <cstring>

#include "base/format.h"
#include "base/string_buffer.h"
#include "decomposition/opt_steps.h"
#include "lp/lp_solver.h"
#include "lp/rlp/dlp_internal.h"
#include "lp/rlp/rlp_init.h"
#include "service/io/output_adapter.h"
#include "service/runtime/chunk.h"
#include "service/runtime/task_manager.h"

using namespace belu_rlp;

namespace {

// The names and types below are paired by position, 12 of each, so a new column needs an entry in
// both lists at the same place: price is eighth in the first and "double" is eighth in the second.
const Output_Adapter_Params kDemandScenariosTemplate = {
    nullptr,
    "demand_scenarios",
    OUTPUT_MODE_APPEND,
    OUTPUT_CONNECTION_NATIVE,
    0,
    12,
    {"rlp_product_idx", "prod_id", "cs_id", "service_start", "service_length", "bw_idx",
     "price_idx", "price", "scenario_id", "sim_demand", "demand_mean", "demand_var"},
    {"int", "int", "int", "int", "int", "int", "int", "double", "int", "double", "double",
     "double"},
    {}};

// An empty "demand_scenarios_%d" that the simulations append to.
void create_demand_scenarios(const Belu_Opt_Manager* m) {
  Output_Adapter_Params params = kDemandScenariosTemplate;
  // Instance 7, for example, gets "demand_scenarios_7".
  base_snprintf(params.table_name, static_cast<int32_t>(sizeof params.table_name), "%s_%d",
                kDemandScenariosTemplate.table_name, m->instance->id);
  // Replacing instead of the template's append drops rows left under the same name by an earlier
  // run.
  params.write_mode = OUTPUT_MODE_REPLACE;
  if (m->table_data_path != nullptr) adapter_set_data_path(m->table_data_path);
  Output_Adapter* out = output_adapter_create(&params, m->table_subdirectory);
  output_adapter_close(out);
  output_adapter_destroy(out);
}

}  // namespace

extern "C" {

// Hands out the shared constant itself; a caller that needs another name or write mode changes a
// copy, as create_demand_scenarios does.
const Output_Adapter_Params* belu_opt_rlp_demand_scenarios_template(void) {
  return &kDemandScenariosTemplate;
}

// Numbers the tasks upwards from *id and leaves *id at the last one used. With *id 10 and 3
// scenarios, preparation is 10, the simulations are 11 to 13, and post-processing is 14, waiting
// on "11,12,13".
int32_t belu_opt_rlp(Belu_Opt_Manager* m, Task_Manager* tm, Multi_Instance* group, int32_t* id) {
  String_Buffer* after_simulations = string_buffer_create();
  base_log(kDebugRlp, "Entering belu_opt_rlp... \n");
  base_assert(m != nullptr ? 1 : 0, "opt_mgr != NULL", __FILE__, __LINE__,
              "Received null pointer to Belu_Opt_Manager");
  // Not released here: the tasks added below keep pointers to lp and into contexts, so both must
  // outlive this call.
  auto* lp = static_cast<LP*>(BASE_MALLOC(sizeof(struct LP)));
  lp->manager = m;
  const int32_t scenarios = m->instance->num_rlp_scenarios;
  base_assert(scenarios >= 1 ? 1 : 0, "num_rlp_scenarios >= 1", __FILE__, __LINE__,
              "RLP: the number of RLP scenarios must be at least 1");
  auto* contexts = static_cast<Simulation_Context*>(base_malloc(
      static_cast<uint64_t>(scenarios) * sizeof(struct Simulation_Context), __FILE__, __LINE__,
      "opt_mgr->instance->num_rlp_scenarios * sizeof(struct Simulation_Context)"));
  belu_opt_rlp_simulations_create(lp, scenarios);
  const char* path = group != nullptr ? group->path : nullptr;
  task_manager_add_task(*id, prepare_rlp_run, "prepare_rlp_run", nullptr, path, lp, tm);
  char prepare[16];
  std::snprintf(prepare, sizeof prepare, "%d", *id);
  for (int32_t i = 0; i < scenarios; ++i) {
    contexts[i].lp = lp;
    contexts[i].index = i;
    *id += 1;
    // Each simulation names only the preparation as its predecessor, so the simulations do not
    // wait for one another.
    task_manager_add_task(*id, belu_opt_run_one_simulation, "belu_opt_run_one_simulation", prepare,
                          path, &contexts[i], tm);
    char text[16];
    std::snprintf(text, sizeof text, i == 0 ? "%d" : ",%d", *id);
    string_buffer_append(after_simulations, text);
  }
  char* list = string_buffer_to_string(after_simulations);
  *id += 1;
  task_manager_add_task(*id, rlp_post_processes, "rlp_post_processes", list, path, contexts, tm);
  // The size comes from the string buffer, so the list is released before the buffer.
  base_free(list, static_cast<uint64_t>(after_simulations->buffer_size) + 1, __FILE__, __LINE__);
  string_buffer_free(after_simulations);
  return 0;
}

void prepare_rlp_run(void* argument, Command*) {
  LP* lp = static_cast<LP*>(argument);
  Belu_Opt_Manager* m = lp->manager;
  Belu_Instance* in = m->instance;
  if (belu_instance_is_failed(in)) return;
  // The lambda reads lp->solverProblem when it runs, not here, so it sees a problem created by the
  // later steps.
  const On_Unwind drop_problem([lp] { lp_solver_drop_problem(lp->solverProblem); });
  // The simulations wait for this task, so the table exists before they append to it.
  if (base_debug_flag_enabled("opt_debug_rlp_dmdSim")) create_demand_scenarios(m);
  belu_opt_mr(m);
  // The marginal-revenue step may fail the instance (an empty product list among others):
  // nothing is left to lay out then.
  if (belu_instance_is_failed(in)) return;
  belu_opt_rlp_init(m);
  belu_opt_dlp_setup(lp);
  belu_opt_rlp_print_problem_details(lp);
  const int32_t built = belu_opt_dlp_build(lp);
  belu_opt_rlp_print_lp(lp);
  // A failed build skips the solve and leaves its own code in r.
  int32_t r = built;
  if (built == 0) {
    r = belu_opt_dlp(lp);
    if (r == 0 || r == 1) {
      belu_opt_dlp_set_eta_bounds(lp);
      belu_opt_rlp_print_solution(lp);
      belu_opt_rlp_ovbk_values(lp, 0);
      belu_opt_dlp_capacity_rows(lp);
      belu_opt_dlp_ovbk_upgrade_rows(lp);
    }
  }
  // The test of built matters: a build that failed with code 1 also leaves r at 1, and must end as
  // status 4, not 1. A solve result of 0 leaves the status alone.
  if (built == 0 && r == 1) belu_instance_set_status(in, 1);
  if (built != 0 || r >= 2) belu_instance_set_status(in, 4);
  // Only the solver's problem goes; the LP's arrays stay, because belu_opt_dlp_copy reads them for
  // each simulation.
  belu_opt_dlp_free_problem(lp);
  base_log("PERF", "Finished RLP model build for instance %d.\n", in->id);
}

LP* belu_opt_dlp_copy(const LP* master) {
  auto* copy = static_cast<LP*>(BASE_MALLOC(sizeof(struct LP)));
  // Copies every pointer too. Arrays not replaced below stay shared with the master, which must
  // therefore outlive its copies.
  std::memcpy(copy, master, sizeof(struct LP));
  // Cleared so that the copy neither uses nor releases the master's solver problem, basis and
  // solution arrays.
  copy->solverProblem = nullptr;
  copy->isCopy = 1;
  copy->isMaster = 0;
  copy->objCopy = nullptr;
  copy->colBasis = copy->rowBasis = nullptr;
  copy->rowActivity = copy->primalX = nullptr;
  auto own = []<typename T>(const T* from, int32_t n, const char* label) {
    T* to = lp_alloc<T>(n, label);
    if (n > 0) std::memcpy(to, from, static_cast<size_t>(n) * sizeof(T));
    return to;
  };
  copy->matVal = own(master->matVal, master->numNonZeros, "lp->numNonZeros*sizeof(double)");
  copy->lb = own(master->lb, master->numVars, "lp->numVars*sizeof(double)");
  copy->ub = own(master->ub, master->numVars, "lp->numVars*sizeof(double)");
  copy->rhs = own(master->rhs, master->numConstrs, "lp->numConstrs*sizeof(double)");
  copy->obj = own(master->obj, master->numVars, "lp->numVars*sizeof(double)");
  // The drawn demand decides the senses of the linkage rows of each copy.
  copy->rowSense = own(master->rowSense, master->numConstrs, "lp->numConstrs*sizeof(char)");
  return copy;
}

// Releases just what the copy owns, never the arrays shared with the master. The counts must still
// be those used for allocation, since they give the released sizes.
void belu_opt_dlp_copy_free(LP* copy) {
  if (copy == nullptr) return;
  belu_opt_dlp_free_problem(copy);
  lp_release(copy->matVal, copy->numNonZeros);
  lp_release(copy->lb, copy->numVars);
  lp_release(copy->ub, copy->numVars);
  lp_release(copy->rhs, copy->numConstrs);
  lp_release(copy->obj, copy->numVars);
  lp_release(copy->rowSense, copy->numConstrs);
  // These five start as null in a copy; code that fills them must size them by numVars or
  // numConstrs as released here.
  lp_release(copy->objCopy, copy->numVars);
  lp_release(copy->colBasis, copy->numVars);
  lp_release(copy->primalX, copy->numVars);
  lp_release(copy->rowBasis, copy->numConstrs);
  lp_release(copy->rowActivity, copy->numConstrs);
  BASE_FREE(copy, sizeof(struct LP));
}

// Unlike belu_opt_dlp_copy_free, this releases the arrays that copies share, so it must come after
// the last copy is done. The struct goes last because the two calls before it still need it.
void belu_opt_rlp_free_master(LP* lp, Simulation_Context* contexts, int32_t count) {
  if (lp != nullptr) {
    belu_opt_rlp_simulations_free(lp);
    belu_opt_dlp_free_arrays(lp);
    BASE_FREE(lp, sizeof(struct LP));
  }
  // count must be the scenario count that belu_opt_rlp allocated the block with.
  if (contexts != nullptr && count > 0) {
    BASE_FREE(contexts, static_cast<uint64_t>(count) * sizeof(struct Simulation_Context));
  }
}

}  // extern "C"
