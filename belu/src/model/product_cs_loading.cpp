// The load tasks that fill an instance's product-segment pairs with their demand side (demand,
// control groups, prices, cancellation and rebooking terms, revenue adjustments) and read the
// segment ranks and remaining-demand overrides.
#include "model/product_cs_loading.h"

#include <cmath>
#include <cstring>

#include "base/command.h"
#include "base/format.h"
#include "base/hash_map.h"
#include "base/memory.h"
#include "base/reverse_map.h"
#include "model/belu_control_grp.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_rev_adjustment.h"
#include "model/demand_tables.h"
#include "model/group_instances.h"
#include "model/import_table.h"
#include "model/input_tables.h"
#include "service/io/adapter_params.h"
#include "service/io/input_adapter.h"
#include "service/runtime/chunk.h"

namespace {

constexpr char kRevenueAdjustment[] = "revenue_adjustment";

int32_t key_count(const REVERSE_MAP* map) {
  return map != nullptr ? map->max_keys : 0;
}

// Each read is limited to the group's instances that are not failed, and its rows go to them.
void import_for(Multi_Instance* m, const Input_Adapter_Params& descriptor) {
  import_table2(m, &descriptor, m, 0, -1);
}

void flush_findings(Multi_Instance* m) {
  if (dq_mode) belu_instance_flush_dq_messages(m);
}

// head followed by one id of every instance of the group (failed ones too): the instance ids,
// or their forecast instance ids. NULL for an empty group; the caller frees strlen + 1 bytes.
char* id_clause(const Multi_Instance* m, const char* head, bool forecast_ids) {
  const int32_t count = m->instances.size;
  if (count == 0) return nullptr;
  const uint64_t bytes = sizeof(int32_t) * static_cast<uint64_t>(count);
  auto* ids = static_cast<int32_t*>(base_malloc(bytes, __FILE__, __LINE__, "sizeof(int) * n"));
  for (int32_t k = 0; k < count; ++k) {
    const Belu_Instance* in = belu_group_instance(m, k);
    ids[k] = forecast_ids ? in->forecast_instance_id : in->id;
  }
  char* clause = belu_instance_id_list_clause(head, ids, count);
  base_free(ids, bytes, __FILE__, __LINE__);
  return clause;
}

void free_text(char* text) {
  if (text != nullptr) base_free(text, std::strlen(text) + 1, __FILE__, __LINE__);
}

// Whether the pair has a price point anywhere in the horizon.
bool has_price(const Belu_Prod_Cs* pair, const Belu_Instance* in) {
  const int32_t periods = belu_instance_periods(in);
  const int32_t keys = key_count(in->service_key_map);
  const int32_t windows = key_count(in->booking_window_map);
  for (int32_t d = 0; d < periods; ++d) {
    for (int32_t k = 0; k < keys; ++k) {
      if (pair->ppd != nullptr && pair->ppd[d][k]->prices.size > 0) return true;
      if (pair->has_booking_windows == 0 || pair->ppd_bw == nullptr) continue;
      for (int32_t b = 0; b < windows; ++b) {
        if (pair->ppd_bw[d][k][b]->prices.size > 0) return true;
      }
    }
  }
  return false;
}

// An instance none of whose pairs has a price in its horizon has nothing to optimise.
void check_future_demand(Belu_Instance* in) {
  const int32_t products = key_count(in->prod_reverse_map);
  const int32_t segments = key_count(in->cs_reverse_map);
  for (int32_t p = 0; p < products; ++p) {
    for (int32_t c = 0; c < segments; ++c) {
      const Belu_Prod_Cs* pair = in->prod_cs_matrix[p][c];
      if (!pair->excluded && has_price(pair, in)) return;
    }
  }
  belu_instance_report_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR,
                               "PRICE_GRID_FORECAST", belu_message_id(58),
                               static_cast<int64_t>(in->id));
  belu_instance_set_status(in, 4);
}

// The revenue_adjustment rows of the group's instances, when the data path has the table, then
// the valuing of the stays on the books. query has one "%s" for the instance filter. Anything
// under the table's name is read: what is no table file fails as one that cannot be read.
void read_revenue_adjustments(Multi_Instance* m, const char* query) {
  // Absent only when nothing is under its name; a folder that could not be looked in is told
  // as the table's failure.
  const int32_t found = import_look_up_table(kRevenueAdjustment);
  if (found == ADAPTER_NO_TABLE || found < 0) return;
  char* clause = id_clause(m, "where optimization_instance_id in ", false);
  if (clause == nullptr) return;
  char* sql = base_asprintf(query, clause);
  Input_Adapter_Params params{};
  params.db_type = QDX;
  params.table_name = kRevenueAdjustment;
  params.row_callback = revenue_adjustment_row_callback;
  params.context = m;
  params.sql_text = sql;
  // Every column the query names is checked first: a missing one would fail it as a whole.
  if (!import_columns_as_read(m, &params)) {
    free_text(sql);
    free_text(clause);
    return;
  }
  Input_Adapter* a = input_adapter_create(&params);
  // The read names every instance of the group; a row's instance is its first column.
  import_read_rows(a, static_cast<Belu_Instance* const*>(m->instances.data), m->instances.size, 0,
                   [&](const Belu_Instance* in, char**, char** sql_alone) {
                     char one[64];
                     base_snprintf(one, sizeof one, "where optimization_instance_id in (%d)",
                                   in->id);
                     *sql_alone = base_asprintf(query, one);
                   });
  input_adapter_destroy(a);
  free_text(sql);
  free_text(clause);
  belu_instances_apply_revenue_adjustment(m);
}

// The adjustment of a stay: that of the pair's adjustments for its rate per night; for a stay
// in the horizon (slot >= 0) the adjustment of the price point nearest to its unit revenue
// takes its place when it is not 0.
void value_stay(Belu_Prod_Cs* pair, Belu_Instance* in, Sold_Info* s, int32_t service_start,
                int32_t slot) {
  if (s->sold == 0 || s->service_length == 0) {
    s->rev_adj = 0.0;
    return;
  }
  const double rate = s->revenue / s->sold / s->service_length;
  s->rev_adj = belu_rev_adjustment_get(pair, service_start, s->service_length, rate) * s->sold;
  if (slot < 0) return;
  const int32_t k = in->service_key_map != nullptr
                        ? reverse_map_get_index(s->service_length, in->service_key_map)
                        : -1;
  if (k < 0) return;
  const double unit_revenue = s->revenue / s->sold;
  const Price_Demand* best = nullptr;
  double best_distance = 0.0;
  belu_prod_cs_for_each_cell(pair, in, slot, k, [&](Price_Point_Demand* cell) {
    for (int32_t i = 0; i < cell->prices.size; ++i) {
      const auto* p = static_cast<const Price_Demand* const*>(cell->prices.data)[i];
      const double distance = std::fabs(p->price - unit_revenue);
      // An adjusted stay takes any price point within 1 of its unit revenue, the last one
      // scanned; otherwise the nearest so far.
      if ((s->rev_adj != 0.0 && distance < 1.0) || best == nullptr || distance < best_distance) {
        best = p;
        best_distance = distance;
      }
    }
  });
  if (best != nullptr && s->sold * best->revenue_adjustment != 0.0) {
    s->rev_adj = s->sold * best->revenue_adjustment;
  }
}

void value_stays(Belu_Prod_Cs* pair, Belu_Instance* in) {
  const int32_t periods = belu_instance_periods(in);
  for (int32_t d = 0; pair->sold_lists != nullptr && d < periods; ++d) {
    const Sold_List* list = pair->sold_lists[d];
    for (int32_t i = 0; i < list->size; ++i) {
      value_stay(pair, in, static_cast<Sold_Info* const*>(list->data)[i], in->opt_start_period + d,
                 d);
    }
  }
  const Array_List_Struct& past = pair->past_sold_list;
  for (int32_t i = 0; i < past.size; ++i) {
    Sold_Info* s = static_cast<Sold_Info* const*>(past.data)[i];
    value_stay(pair, in, s, s->service_start, -1);
  }
}

}  // namespace

extern "C" {

void belu_instances_opt_load_product_cs_info(void* multi_instance, Command* cmd) {
  auto* m = static_cast<Multi_Instance*>(multi_instance);
  if (cmd->opemode != 0) {
    get_demand_fcst(m, cmd);
  } else {
    import_for(m, input_params_demand_forecast);
  }
  import_for(m, input_params_decision_control_config);
  belu_for_each_live_instance(m, belu_instance_build_control_groups);
  // Overrides first: they name the price ids that the grid may fill in their cells.
  import_for(m, input_params_price_override);
  import_table2(m, &input_params_price_grid_forecast, m, 1, 3);
  belu_for_each_live_instance(m, check_future_demand);
  import_for(m, input_params_cancel_rebook_config);
  if (cmd->opemode == 0) import_for(m, input_params_cancel_noshow_forecast);
  import_for(m, input_params_cancel_noshow_refund_config);
  read_revenue_adjustments(m, revenue_adjustment_sql);
  flush_findings(m);
}

void belu_instances_opt_load_product_cs_info_dp(void* multi_instance, Command*) {
  auto* m = static_cast<Multi_Instance*>(multi_instance);
  import_for(m, input_params_booking_pace_forecast);
  import_for(m, input_params_decision_control_config_dp);
  belu_for_each_live_instance(m, belu_instance_build_control_groups);
  import_for(m, input_params_price_override_dp);
  import_for(m, input_params_price_grid_forecast_dp);
  import_for(m, input_params_cancel_noshow_forecast_dp);
  import_for(m, input_params_cancel_noshow_refund_config_dp);
  read_revenue_adjustments(m, revenue_adjustment_sql_dp);
  flush_findings(m);
}

void belu_instances_apply_revenue_adjustment(Multi_Instance* m) {
  belu_for_each_live_instance(m, [](Belu_Instance* in) {
    Hash_Map& pairs = in->prod_cs_map;
    for (Hash_Map_Iterator it = hash_map_iterator(pairs.buckets, pairs.bucket_count);
         it.has_next;) {
      value_stays(static_cast<Belu_Prod_Cs*>(it.next(&it)->value), in);
    }
  });
}

void belu_instances_opt_load_res_cs_info(void* multi_instance, Command*) {
  auto* m = static_cast<Multi_Instance*>(multi_instance);
  import_for(m, input_params_customer_segment_rank_config);
  flush_findings(m);
}

void belu_load_demand_overrides(void* multi_instance, Command* cmd) {
  auto* m = static_cast<Multi_Instance*>(multi_instance);
  char* clause = id_clause(m, "where forecast_instance_id in ", true);
  if (clause != nullptr) {
    Input_Adapter_Params descriptor = cmd->opemode != 0 ? input_params_remaining_demand_override_ope
                                                        : input_params_remaining_demand_override;
    descriptor.where_clause = clause;
    // Rows are keyed by forecast instance; the group as context keeps those of another group
    // of the same data path (which may share a forecast instance) for that group's own read.
    import_table2(nullptr, &descriptor, m, 0, -1);
    free_text(clause);
  }
  flush_findings(m);
}

}  // extern "C"
