// Load tasks that run the forecast extraction once per forecast instance of a group
// (OPEMODE=1) and free its results after the load graph.
#include <zr/zr.h>

#include <cstdio>

#include "base/lock_guard.h"
#include "base/log.h"
#include "model/belu_instance.h"
#include "model/forecast_instance.h"
#include "model/group_instances.h"
#include "model/opextract_records.h"
#include "model/opextract_run.h"

namespace {

constexpr char kTask[] = "belu_instances_opt_load_opextract_info";

void report_failure(Belu_Instance* in, int32_t fcst_id) {
  char text[600];
  std::snprintf(text, sizeof text,
                "Failed on calling belu_opextract_run for fcst_inst_id=%d calling from "
                "opt_inst_id=%d",
                fcst_id, in->id);
  belu_instance_add_dq_message(in->id, 2, DQ_SEVERITY_ERROR, kTask, text);
  base_log("DQE", "Instance id of %d failed on belu_opextract_run for forecast instance id of %d\n",
           in->id, fcst_id);
  belu_instance_set_status(in, 4);
}

}  // namespace

extern "C" {

void belu_instances_opt_load_opextract_info(void* multi_instance, Command*) {
  auto* m = static_cast<Multi_Instance*>(multi_instance);
  for (int32_t k = 0; k < m->instances.size; ++k) {
    Belu_Instance* in = belu_group_instance(m, k);
    Forecast_Instance* f = in->forecast_instance;
    if (f == nullptr) continue;
    bool failed = false;
    {
      Lock_Guard guard(f->lock);
      if (f->opextract_done == 0) f->opextract_result = belu_opextract_run(f->forecast_instance_id);
      if (f->opextract_result == nullptr) {
        failed = true;
      } else {
        f->opextract_done = 1;
      }
    }
    if (!failed && f->opextract_result->stops_instances != 0) {
      // The finding that stops it names the value; this line names the instance.
      base_log("DQE",
               "instance_id %d stops: the forecast extraction of its forecast instance_id %d "
               "refused a value of its tables\n",
               in->id, f->forecast_instance_id);
      belu_instance_set_status(in, 4);
      continue;
    }
    if (failed) {
      report_failure(in, f->forecast_instance_id);
      // The rest of the group is not processed; those sharing this forecast instance would
      // find no result, so they fail now with the same finding.
      for (int32_t r = k + 1; r < m->instances.size; ++r) {
        Belu_Instance* other = belu_group_instance(m, r);
        if (other->forecast_instance == f) report_failure(other, f->forecast_instance_id);
      }
      break;
    }
  }
  // Only a data-quality run writes dq_messages.
  if (dq_mode) belu_instance_flush_dq_messages(m);
}

void belu_instances_freeup_opextract_result(void* multi_instance, Command*) {
  auto* m = static_cast<Multi_Instance*>(multi_instance);
  for (int32_t k = 0; k < m->instances.size; ++k) {
    Forecast_Instance* f = belu_group_instance(m, k)->forecast_instance;
    if (f == nullptr) continue;
    Lock_Guard guard(f->lock);
    if (f->opextract_result != nullptr && f->opextract_done == 1) {
      belu_opextract_destroy(f->opextract_result);
      f->opextract_result = nullptr;
    }
    f->opextract_done = 0;
  }
}

}  // extern "C"
