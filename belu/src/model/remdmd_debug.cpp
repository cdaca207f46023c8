// The debug table of the remaining demand built from the forecast extraction: one row per
// demand entry and price point of its cell, in the "opt_write" subfolder of the data path.
#include "base/log.h"
#include "base/reverse_map.h"
#include "model/belu_customer_segment.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "model/model_debug_tables.h"
#include "model/remaining_demand.h"
#include "service/io/output_adapter.h"

namespace {

const Output_Adapter_Params kRemdmdDebug = {
    nullptr,
    "_remdmd_debug",
    OUTPUT_MODE_APPEND,
    OUTPUT_CONNECTION_NATIVE,
    0,
    18,
    {"forecast_instance_id", "opt_instance_id", "customer_segment_id", "product_id",
     "service_start", "service_length", "booking_window_id", "rem_dmd_val", "rem_dmd_std", "price",
     "price_id", "beta", "ref_price", "priceable", "base_demand", "rem_dmd_multi", "cancel_rate",
     "noshow"},
    {"int", "int", "int", "int", "int", "int", "int", "double", "double", "double", "int", "double",
     "double", "int", "double", "double", "double", "double"},
    {}};

}  // namespace

extern "C" {

void output_remdmd_for_debug(Belu_Prod_Cs* pair, Belu_Instance* in) {
  Output_Adapter_Params params = kRemdmdDebug;
  Output_Adapter* out = belu_open_debug_table(&params);
  const int32_t keys = in->service_key_map != nullptr ? in->service_key_map->max_keys : 0;
  for (int32_t d = 0; pair->demand_lists != nullptr && d < in->service_length; ++d) {
    for (int32_t k = 0; k < keys; ++k) {
      const Demand_List* list =
          pair->demand_lists[d] != nullptr ? pair->demand_lists[d][k] : nullptr;
      if (list == nullptr) continue;
      for (int32_t i = 0; i < list->size; ++i) {
        const Demand_Fcst* e = static_cast<Demand_Fcst* const*>(list->data)[i];
        const Price_Point_Demand* cell = belu_prod_cs_entry_cell(pair, in, d, k, e);
        for (int32_t j = 0; cell != nullptr && j < cell->prices.size; ++j) {
          const Price_Demand* p = static_cast<Price_Demand* const*>(cell->prices.data)[j];
          io_set_int(out, 0, in->forecast_instance_id);
          io_set_int(out, 1, in->id);
          io_set_int(out, 2, pair->cs->id);
          io_set_int(out, 3, pair->product->id);
          io_set_int(out, 4, in->opt_start_period + d);
          io_set_int(out, 5, reverse_map_get_key(k, in->service_key_map));
          io_set_int(out, 6, e->booking_window_id);
          io_set_double(out, 7, p->demand);
          io_set_double(out, 8, p->demand_std);
          io_set_double(out, 9, p->price);
          io_set_int(out, 10, p->price_id);
          io_set_double(out, 11, e->beta);
          io_set_double(out, 12, e->ref_price);
          io_set_int(out, 13, e->priceable);
          io_set_double(out, 14, e->demand);
          io_set_double(out, 15, e->remdmd_multiplier);
          io_set_double(out, 16, e->lookup_multiplier);
          io_set_double(out, 17, e->noshow_rate);
          output_adapter_add_row(out);
        }
      }
    }
  }
  // A trace of the debug output the run was asked for: nothing is wrong with the instance, so
  // it is no warning and no finding, and its status and dq_messages stay as they are.
  base_print("calling output_remdmd_for_debug prod_id=%d cs_id=%d for opt_instance_id=%d\n",
             pair->product->id, pair->cs->id, in->id);
  belu_close_debug_table(out);
}

}  // extern "C"
