// The end of workflow 3's chain: the release of the run's working tables, the result tables
// "time_dp_bid_price" and "time_dp_bw_partition" written from the manager, the release of the
// manager's time-DP results, and the task bodies of the chain.
#include <cstdio>

#include "base/format.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/reverse_map.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_product_resources.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "lp/timedp/time_dp.h"
#include "lp/timedp/time_dp_internal.h"
#include "model/belu_instance.h"
#include "model/belu_product.h"
#include "model/belu_resource.h"
#include "service/io/adapter_params.h"
#include "service/io/output_adapter.h"

namespace {

// Ends a time-DP run: it releases the working tables, writes the results held by the manager to
// two output tables, and releases those results. Tables are freed with sizes recomputed from the
// counts that describe them, so every count or index array has to outlive the tables it measures.
// The working data is reached through the context array and the results through the manager, so
// the delete task leaves the manager's results in place for the writers. The writers read the
// manager's arrays directly and must therefore run before the results are freed. Thin task bodies
// connect the chain's untyped arguments to the typed steps.
template <typename T>
void free_1d(T* block, int64_t n) {
  if (block != nullptr && n > 0) BASE_FREE(block, static_cast<uint64_t>(n) * sizeof(T));
}

// A table [r] of per-resource tables [rows][cols] made with OPT_TABLE_2D.
template <typename T, typename Rows, typename Cols>
void free_per_resource(T*** table, int32_t resources, Rows rows, Cols cols) {
  if (table == nullptr) return;
  // The inner tables go first because the outer array holds the only pointers used to reach them.
  // The rows and cols callables give each resource its own dimensions.
  for (int32_t r = 0; r < resources; ++r) {
    if (table[r] != nullptr) opt_table_2d_free<T>(table[r], rows(r), cols(r), __FILE__, __LINE__);
  }
  free_1d(table, resources);
}

// One result table open for writing, on the manager's data path.
Output_Adapter* open_table(Belu_Opt_Manager* m, Output_Adapter_Params* params, int32_t write_mode) {
  params->write_mode = write_mode;
  // The path is set before the adapter is created, so that it is already in place when the table
  // is opened.
  if (m->table_data_path != nullptr) adapter_set_data_path(m->table_data_path);
  return output_adapter_create(params, m->table_subdirectory);
}

void close_table(Output_Adapter* out) {
  output_adapter_close(out);
  output_adapter_destroy(out);
}

}  // namespace

extern "C" {

// Picks the last entry of the product's resource uses and returns its index, with the quantity as
// an optional second result. A product that uses no resource gives -1 and a quantity of 0, so
// callers must test the index before using it as a subscript.
int32_t time_dp_product_resource(const Belu_Product* product, double* quantity) {
  const Opt_Product_Resources uses(product);
  if (quantity != nullptr) *quantity = 0.0;
  if (uses.count() == 0) return -1;
  const Opt_Res_Use& last = uses[uses.count() - 1];
  if (quantity != nullptr) *quantity = last.quantity;
  return last.index;
}

// The task bodies only cast their argument, and the casts are unchecked: prep needs the Time_DP,
// run a single resource context, decision the manager, and delete the start of the context array.
void time_dp_prep_task(void* argument, Command*) {
  belu_opt_time_dp_prep(static_cast<Time_DP*>(argument));
}

void time_dp_run_task(void* argument, Command*) {
  belu_opt_time_dp_run_resource(static_cast<Res_Time_DP_Context*>(argument));
}

void time_dp_decision_task(void* argument, Command*) {
  belu_opt_time_dp_decision(static_cast<Belu_Opt_Manager*>(argument));
}

// The argument must be the first element of the context array, since the whole array is freed
// through this pointer.
void time_dp_delete_task(void* argument, Command*) {
  belu_opt_time_dp_delete(static_cast<Res_Time_DP_Context*>(argument));
}

// Frees the working tables, then the Time_DP itself, then the contexts that led to it. No other
// task may still be using any context, because they share the one Time_DP.
void belu_opt_time_dp_delete(Res_Time_DP_Context* contexts) {
  Time_DP* td = contexts[0].time_dp;
  Belu_Opt_Manager* m = td->opt_mgr;
  if (belu_instance_is_failed(m->instance)) {
    // A shortage has been told where it happened, once for the instance.
    if (!belu_instance_memory_ran_out(m->instance))
      base_log("FATAL", "Fatal error before running time-dp delete\n");
    return;
  }
  base_log("opt_debug_time_dp", "Entering time-dp delete...\n");
  const int32_t R = td->num_res;
  const int32_t P = td->num_prod;
  const int32_t C = td->num_cs;
  const int32_t W = td->num_windows;
  // This aliases td->res_info, which supplies row lengths below and so is freed only after the
  // tables that depend on it.
  const Time_DP_Res_Info* info = td->res_info;
  if (td->binomial != nullptr) {
    for (int32_t r = 0; r < R; ++r) free_1d(td->binomial[r], time_dp_binomial_cells(info[r].vc));
    free_1d(td->binomial, R);
  }
  if (td->refund_frac != nullptr) {
    for (int32_t p = 0; p < P; ++p) {
      // The row length depends on the product's resource. An index of -1 marks a product without
      // one, and the loop condition then skips its rows. With tot_partition 4, each row is freed
      // as 5 doubles, one more than the partitions.
      const int32_t r = td->prod_res_idx != nullptr ? td->prod_res_idx[p] : -1;
      for (int32_t c = 0; c < C && r >= 0; ++c) {
        free_1d(td->refund_frac[p][c], info[r].tot_partition + 1);
        free_1d(td->show_prob[p][c], info[r].tot_partition + 1);
      }
    }
  }
  OPT_TABLE_2D_FREE(double*, td->refund_frac, P, C);
  OPT_TABLE_2D_FREE(double*, td->show_prob, P, C);
  if (td->part_bw_idx != nullptr) {
    for (int32_t r = 0; r < R; ++r) free_1d(td->part_bw_idx[r], info[r].tot_partition);
    free_1d(td->part_bw_idx, R);
  }
  // Each row's length is in final_partitions, so that array is released only after this loop.
  if (td->partition_start_end != nullptr) {
    for (int32_t r = 0; r < R; ++r) {
      free_1d(td->partition_start_end[r], td->final_partitions[r]);
    }
    free_1d(td->partition_start_end, R);
  }
  free_1d(td->final_partitions, R);
  if (td->prod_cs_cancel != nullptr) {
    for (int32_t p = 0; p < P; ++p) {
      for (int32_t c = 0; c < C; ++c) free_1d(td->prod_cs_cancel[p][c], W);
    }
  }
  OPT_TABLE_2D_FREE(Time_DP_Cancel*, td->prod_cs_cancel, P, C);
  OPT_TABLE_2D_FREE(Time_DP_Cancel, td->res_cancel, R, W);
  OPT_TABLE_2D_FREE(Time_DP_Noshow, td->prod_cs_noshow, P, C);
  free_1d(td->res_noshow, R);
  OPT_TABLE_3D_FREE(Time_DP_Mr_Dmd, td->mr_dmd, R, W, td->max_num_mr_dmds);
  OPT_TABLE_2D_FREE(Time_DP_Partition, td->partition, R, W);
  OPT_TABLE_2D_FREE(int32_t, td->num_mr_dmd, R, W);
  OPT_TABLE_2D_FREE(int32_t, td->mr_dmd_fill, R, W);
  free_1d(td->res_info, R);
  free_1d(td->prod_res_idx, P);
  BASE_FREE(td, sizeof(Time_DP));
  // R was copied earlier because td no longer exists here. The array is sized for at least one
  // context even with zero resources, which is what makes contexts[0] readable at the top.
  BASE_FREE(contexts, static_cast<uint64_t>(R > 0 ? R : 1) * sizeof(Res_Time_DP_Context));
  base_log("opt_debug_time_dp", "Exiting time-dp delete\n");
}

// Releases the manager's results and clears the pointers. A null time_dp_res_info means there is
// nothing to free, so a second call returns at once.
void belu_opt_time_dp_free_results(Belu_Opt_Manager* m) {
  const int32_t R = m->num_res;
  const Time_DP_Final_Res_Info* info = m->time_dp_res_info;
  if (info == nullptr) return;
  auto finals = [info](int32_t r) { return info[r].tot_partition; };
  // Entries run from 0 to vc inclusive, so a vc of 3 means 4 columns.
  auto values = [info](int32_t r) { return info[r].vc + 1; };
  free_per_resource(m->time_dp_res_bid_price, R, finals, values);
  free_per_resource(m->time_dp_res_revenue, R, finals, values);
  m->time_dp_res_bid_price = nullptr;
  m->time_dp_res_revenue = nullptr;
  if (m->time_dp_decision != nullptr) {
    for (int32_t id = 0; id < m->num_prod_cs_id; ++id) {
      // The table's size comes from the resource of the product behind this id, so time_dp_prod_cs
      // and time_dp_prod_res_idx must still be alive here and are freed further down.
      const int32_t r = m->time_dp_prod_res_idx[m->time_dp_prod_cs[id]->product->index];
      if (m->time_dp_decision[id] != nullptr) {
        OPT_TABLE_2D_FREE(int32_t, m->time_dp_decision[id], info[r].tot_partition, info[r].vc + 1);
      }
    }
    free_1d(m->time_dp_decision, m->num_prod_cs_id);
    m->time_dp_decision = nullptr;
  }
  free_1d(m->time_dp_prod_cs, static_cast<int64_t>(m->num_prod) * m->num_cs);
  m->time_dp_prod_cs = nullptr;
  free_1d(m->time_dp_prod_res_idx, m->num_prod);
  free_1d(m->time_dp_prod_res_qty, m->num_prod);
  m->time_dp_prod_res_idx = nullptr;
  m->time_dp_prod_res_qty = nullptr;
  if (m->time_dp_part_bw_idx != nullptr) {
    for (int32_t r = 0; r < R; ++r) free_1d(m->time_dp_part_bw_idx[r], info[r].tot_partition);
    free_1d(m->time_dp_part_bw_idx, R);
    m->time_dp_part_bw_idx = nullptr;
  }
  OPT_TABLE_2D_FREE(int32_t, m->time_dp_bw_num_partitions, R, m->current_bw_idx + 1);
  m->time_dp_bw_num_partitions = nullptr;
  // Freed last, as the sizes above are read from it and its null value is the mark of released
  // results.
  free_1d(m->time_dp_res_info, R);
  m->time_dp_res_info = nullptr;
}

void belu_opt_time_dp_write_bid_price(Belu_Opt_Manager* m, int32_t write_mode, int32_t numbered) {
  // A local copy, so changes to the name, column count and write mode do not reach the shared
  // template.
  Output_Adapter_Params params = output_template_time_dp_bid_price;
  const bool revenue = m->time_dp_res_revenue != nullptr;
  // Without revenue the table keeps columns 0 to 4 and drops column 5, matching the conditional
  // write in the loop.
  if (!revenue) params.num_columns = 5;
  if (numbered != 0) {
    // The name is formatted from the template rather than from params, since source and
    // destination must not overlap. Instance 7 gets the suffix "_7".
    base_snprintf(params.table_name, static_cast<int32_t>(sizeof params.table_name), "%s_%d",
                  output_template_time_dp_bid_price.table_name, m->instance->id);
  }
  Output_Adapter* out = open_table(m, &params, write_mode);
  // If there are no results the table is still opened and closed, just without rows. A resource
  // with 2 partitions and a vc of 3 writes 2 * 4 = 8 rows.
  for (int32_t r = 0; r < m->num_res && m->time_dp_res_info != nullptr; ++r) {
    const Time_DP_Final_Res_Info& info = m->time_dp_res_info[r];
    for (int32_t f = 0; f < info.tot_partition; ++f) {
      for (int32_t x = 0; x <= info.vc; ++x) {
        io_set_int(out, 0, m->instance->id);
        io_set_int(out, 1, m->instance->resource_list[r]->id);
        // Partitions are numbered from 1 in the output but from 0 in the arrays.
        io_set_int(out, 2, f + 1);
        io_set_int(out, 3, x);
        io_set_double(out, 4, m->time_dp_res_bid_price[r][f][x]);
        if (revenue) io_set_double(out, 5, m->time_dp_res_revenue[r][f][x]);
        output_adapter_add_row(out);
      }
    }
  }
  close_table(out);
}

// Writes one row per resource and booking window. last_window is inclusive, so a value of 2 gives
// 3 rows per resource, and each partitions_per_window row must hold last_window + 1 entries. A
// null table yields no rows.
void belu_opt_time_dp_write_bw_partition(Belu_Opt_Manager* m, int32_t write_mode,
                                         int32_t** partitions_per_window, int32_t last_window,
                                         int32_t numbered) {
  Output_Adapter_Params params = output_template_time_dp_bw_partition;
  if (numbered != 0) {
    // Here the id follows the name directly, without the underscore used for the bid price table.
    base_snprintf(params.table_name, static_cast<int32_t>(sizeof params.table_name), "%s%d",
                  output_template_time_dp_bw_partition.table_name, m->instance->id);
  }
  Output_Adapter* out = open_table(m, &params, write_mode);
  for (int32_t r = 0; r < m->num_res && partitions_per_window != nullptr; ++r) {
    for (int32_t b = 0; b <= last_window; ++b) {
      io_set_int(out, 0, m->instance->id);
      io_set_int(out, 1, m->instance->resource_list[r]->id);
      // The loop index is internal, so the instance's map turns it back into the booking window's
      // own key for the output.
      io_set_int(out, 2, reverse_map_get_key(b, m->instance->booking_window_map));
      io_set_int(out, 3, partitions_per_window[r][b]);
      output_adapter_add_row(out);
    }
  }
  close_table(out);
}

}  // extern "C"
