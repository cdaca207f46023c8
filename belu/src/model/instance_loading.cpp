// Forecast-instance and instance loading, and the product and resource load tasks.
#include <cstring>

#include "base/command.h"
#include "base/hash_map.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/reverse_map.h"
#include "model/belu_instance.h"
#include "model/belu_resource.h"
#include "model/data_path_index.h"
#include "model/forecast_instance.h"
#include "model/group_instances.h"
#include "model/import_table.h"
#include "model/input_tables.h"
#include "model/load_tasks.h"
#include "service/runtime/chunk.h"
#include "service/runtime/main_instance.h"

namespace {

constexpr char kBookingWindowTable[] = "BOOKING_WINDOW_CONFIG";

// Does nothing outside data-quality mode. The three load tasks that take a Multi_Instance call it
// last, after their reads and checks, so that the findings of both are already recorded when it
// runs.
void flush_findings(Multi_Instance* m) {
  if (dq_mode) belu_instance_flush_dq_messages(m);
}

// Each read of a load task is limited to the group's instances that are not failed.
void import_for(Multi_Instance* m, const Input_Adapter_Params& descriptor) {
  // The group goes in twice: as the first argument for the read itself, and as the context handed
  // on to the row callback.
  import_table2(m, &descriptor, m, 0, -1);
}

// Message 34 carries the configuration id alone, so its caller passes 0 for both windows. A number
// other than 34 ends as message 33, which also names the two neighbouring windows that do not
// meet.
void report_booking_windows(const Forecast_Instance* f, int32_t number, int32_t first_window,
                            int32_t second_window) {
  if (number == 34) {
    belu_instance_report_message(f->forecast_instance_id, DQ_INSTANCE_TYPE_FORECAST,
                                 DQ_SEVERITY_ERROR, kBookingWindowTable, belu_message_id(34),
                                 static_cast<int64_t>(f->booking_window_config_id));
    return;
  }
  belu_instance_report_message(
      f->forecast_instance_id, DQ_INSTANCE_TYPE_FORECAST, DQ_SEVERITY_ERROR, kBookingWindowTable,
      belu_message_id(33), static_cast<int64_t>(f->booking_window_config_id),
      static_cast<int64_t>(first_window), static_cast<int64_t>(second_window));
}

// Goes from position to window id through the reverse map, then from the id to the record. The
// result can be null, so callers test it before reading start or end.
const Booking_Window* booking_window(Forecast_Instance* f, int32_t index) {
  const int32_t id = reverse_map_get_key(index, f->booking_window_map);
  return static_cast<const Booking_Window*>(
      hash_map_record_get(&f->booking_windows, static_cast<Hash_Map_Key>(id)));
}

// The windows must start at 0 and follow each other without a gap or an overlap.
void check_booking_windows(Forecast_Instance* f) {
  // Windows are compared in the index order of booking_window_map, not sorted by start here. The
  // checks therefore depend on the order in which the ids were put into the map.
  const int32_t count = f->booking_window_map->max_keys;
  const Booking_Window* first = count > 0 ? booking_window(f, 0) : nullptr;
  if (first == nullptr) {
    // Without a first window no message is reported here. A configuration id above 0 that yielded
    // no window makes the instance invalid, while an id of 0 or less means no configuration was
    // asked for and counts as valid.
    f->booking_windows_valid = f->booking_window_config_id > 0 ? 0 : 1;
  } else if (first->start == 0) {
    f->booking_windows_valid = 1;
  } else {
    report_booking_windows(f, 34, 0, 0);
    f->booking_windows_valid = 0;
  }
  // Runs even when the first window was refused, so one pass reports every mismatched pair. With 0
  // or 1 windows the condition i + 1 < count fails at once.
  for (int32_t i = 0; i + 1 < count; ++i) {
    const Booking_Window* w = booking_window(f, i);
    const Booking_Window* next = booking_window(f, i + 1);
    // The end of a window is the start of the next: 0-7 and 7-30 pass, while 0-7 and 8-30 are
    // reported with both window ids. A pair with a missing record is skipped because there is
    // nothing to compare.
    if (w == nullptr || next == nullptr || w->end == next->start) continue;
    report_booking_windows(f, 33, w->booking_window_id, next->booking_window_id);
    f->booking_windows_valid = 0;
  }
}

}  // namespace

extern "C" {

void belu_instances_opt_load_fcst_instance_info(Command* cmd) {
  // What the reading makes goes to the thread's pool, held by the data path.
  Path_Forecasts* held = belu_forecast_instances_begin(cmd);
  // A library made for another workflow is said to be one before its tables are read.
  belu_check_input_workflow(cmd);
  // Whole tables of the data path: their rows name forecast instances, not the instances.
  import_table2(nullptr, &input_params_instance_map, nullptr, 0, -1);
  // The row callback drops rows whose forecast instance it cannot find, so the forecast instances
  // must exist by now. It also sets booking_window_config_id, which check_booking_windows reads
  // further down.
  import_table2(nullptr, &input_params_instance_parameter_fcst, nullptr, 0, -1);
  if (cmd->workflow != 3)
    import_table2(nullptr, &input_params_service_length_config, nullptr, 0, -1);
  import_table2(nullptr, &input_params_booking_window_config, nullptr, 0, -1);
  import_table2(nullptr, &input_params_customer_segment_product_attr, nullptr, 0, -1);
  if (cmd->workflow != 3) {
    import_table2(nullptr, &input_params_product_definition_fcst, nullptr, 0, -1);
  }

  Hash_Map& map = held->forecast_instances_by_id;
  for (Hash_Map_Iterator it = hash_map_iterator(map.buckets, map.bucket_count); it.has_next;) {
    Hash_Map_Entry* entry = it.next(&it);
    if (entry == nullptr) break;
    auto* f = static_cast<Forecast_Instance*>(entry->value);
    // Tells that the tables were read, not that they are sound: it is set before the window check
    // and stays 1 when that check fails.
    f->loaded = 1;
    // The time-based DP prices one night: its only service length is 1.
    if (cmd->workflow == 3 && reverse_map_get_index(1, f->service_key_map) == -1) {
      // Added only when the lookup gives -1, so that length 1 does not get a second index.
      reverse_map_add(f->service_key_map, 1);
    }
    check_booking_windows(f);
  }
  if (dq_mode) belu_instance_flush_dq_messages_unlocked();
}

// Works in three passes whose order matters: join to the forecast instances, read parameters, then
// validate and allocate. An instance that fails in one pass is left out of the later passes over
// live instances.
void belu_instances_opt_load_instance_info(void* multi_instance, Command* cmd) {
  auto* m = static_cast<Multi_Instance*>(multi_instance);
  const int32_t count = m->instances.size;
  char* clause = nullptr;
  // An empty group leaves the clause null, and the read of own rows below is then skipped.
  if (count > 0) {
    auto* ids = static_cast<int32_t*>(base_malloc(sizeof(int32_t) * static_cast<uint64_t>(count),
                                                  __FILE__, __LINE__, "sizeof(int) * n"));
    // The ids are collected before the join, so the list also names instances that the join then
    // fails.
    for (int32_t k = 0; k < count; ++k) ids[k] = belu_group_instance(m, k)->id;
    clause = belu_instance_id_list_clause("where instance_type=2 and instance_id in ", ids, count);
    base_free(ids, sizeof(int32_t) * static_cast<uint64_t>(count), __FILE__, __LINE__);
  }

  belu_for_each_live_instance(m, [&](Belu_Instance* instance) {
    Forecast_Instance* f = belu_find_forecast_instance(cmd, instance->forecast_instance_id);
    if (f == nullptr) {
      belu_instance_report_message(instance->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR,
                                   "INSTANCE_MAP", belu_message_id(65),
                                   static_cast<int64_t>(instance->id));
      belu_instance_set_status(instance, 4);
      return;
    }
    // Only pointers are taken. Instances with the same forecast instance share its maps, so a
    // change made through one is seen by the others.
    instance->forecast_instance = f;
    instance->service_key_map = f->service_key_map;
    instance->booking_window_map = f->booking_window_map;
    // The refused value was already reported when the forecast instance's rows were read, so here
    // it is only logged for each instance it stops.
    if (f->parameter_refused != 0) {
      base_log("DQE",
               "instance_id %d stops: its forecast instance_id %d has an instance_parameter value "
               "that was refused\n",
               instance->id, f->forecast_instance_id);
      belu_instance_set_status(instance, 4);
    }
  });

  // The defaults go to this group's instances only: another group of the same data path may
  // be loading at the same time and has its own parameters.
  import_table2(nullptr, &input_params_instance_parameter_default, m, 0, -1);
  if (clause != nullptr) {
    // A local copy takes the clause, because the descriptor is shared and other groups may be
    // loading. Own rows come after the defaults since the later row wins: a default max_iter of
    // 100 followed by an own 50 leaves 50.
    Input_Adapter_Params own = input_params_instance_parameter;
    own.where_clause = clause;
    import_table2(nullptr, &own, nullptr, 0, -1);
    base_free(clause, std::strlen(clause) + 1, __FILE__, __LINE__);
  }

  belu_for_each_live_instance(m, [](Belu_Instance* instance) {
    belu_instance_validate_parameters(instance);
    // Nothing is sized by a horizon the checks refused.
    if (!belu_instance_is_failed(instance)) belu_instance_allocate_period_arrays(instance);
  });
  flush_findings(m);
}

void belu_instances_opt_load_product_resource_info(void* multi_instance, Command*) {
  auto* m = static_cast<Multi_Instance*>(multi_instance);
  import_for(m, input_params_product_definition);
  import_for(m, input_params_resource_capacity);
  // Checked between the reads, once products and capacities are both in, so that an instance
  // failing here is left out of the reads that follow.
  belu_for_each_live_instance(m, [](Belu_Instance* instance) {
    belu_instance_check_capacity(instance);
    belu_instance_check_revenue_pct(instance);
  });
  import_for(m, input_params_cost_of_walk_config);
  import_for(m, input_params_overbooking_upgrade_config);
  import_for(m, input_params_upgrade_path_config);
  // Has to wait for the upgrade paths just read, since a cycle can only be found once all of an
  // instance's paths are known.
  belu_for_each_live_instance(m, belu_instance_check_upgrade_cycles);
  import_for(m, input_params_occupancy_target_config);
  flush_findings(m);
}

void belu_instances_opt_load_product_resource_info_dp(void* multi_instance, Command*) {
  auto* m = static_cast<Multi_Instance*>(multi_instance);
  import_for(m, input_params_product_definition_dp);
  import_for(m, input_params_resource_capacity_dp);
  belu_for_each_live_instance(m, belu_instance_check_capacity);
  import_for(m, input_params_cost_of_walk_config_dp);
  flush_findings(m);
}

}  // extern "C"
