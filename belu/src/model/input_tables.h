// The catalogue of the input tables of a data library: one constant reading descriptor per
// way a table is read (columns in order, clause, required flag, row callback). Loaders copy a
// descriptor, add their instance filter and run the input reader on the copy.
//
// Table and column names are lower case; the reader matches them without regard to case.
// Every descriptor reads native table files, has no key filter, reads every partition and
// has no context; a "required" descriptor's table without rows is only noted by the reader: the
// import fails the instances that needed it (report_empty_input_table).
#ifndef BELU_MODEL_INPUT_TABLES_H
#define BELU_MODEL_INPUT_TABLES_H

#include <cstddef>

#include "service/io/adapter_params.h"
#include "service/io/input_adapter.h"

// A reading descriptor of native table files: columns in order, clause, row callback and the
// required flag.
template <size_t N>
constexpr Input_Adapter_Params input_table_descriptor(const char* name,
                                                      const char* const (&columns)[N],
                                                      const char* clause,
                                                      Input_Row_Callback callback,
                                                      int32_t required = 0) {
  static_assert(N <= INPUT_MAX_COLUMNS);
  Input_Adapter_Params p{};
  p.db_type = QDX;
  p.table_name = name;
  p.num_columns = static_cast<int32_t>(N);
  for (size_t i = 0; i < N; ++i) p.column_names[i] = columns[i];
  p.where_clause = clause;
  p.row_callback = callback;
  p.required = required;
  return p;
}

extern "C" {

// Forecast-instance loading (every workflow unless noted).
extern const Input_Adapter_Params input_params_instance_map;
extern const Input_Adapter_Params input_params_instance_parameter_fcst;     // instance_type=1
extern const Input_Adapter_Params input_params_instance_parameter_default;  // id -1, type 2
extern const Input_Adapter_Params input_params_instance_parameter;  // the loader adds its ids
extern const Input_Adapter_Params input_params_booking_window_config;
extern const Input_Adapter_Params input_params_service_length_config;  // workflows 1 and 2
extern const Input_Adapter_Params input_params_customer_segment_product_attr;
extern const Input_Adapter_Params input_params_product_definition_fcst;  // workflows 1 and 2

// Products and resources: the plain forms for workflows 1 and 2, "_dp" for workflow 3.
extern const Input_Adapter_Params input_params_product_definition;
extern const Input_Adapter_Params input_params_product_definition_dp;
extern const Input_Adapter_Params input_params_resource_capacity;
extern const Input_Adapter_Params input_params_resource_capacity_dp;
extern const Input_Adapter_Params input_params_cost_of_walk_config;
extern const Input_Adapter_Params input_params_cost_of_walk_config_dp;
extern const Input_Adapter_Params input_params_overbooking_upgrade_config;
extern const Input_Adapter_Params input_params_upgrade_path_config;
extern const Input_Adapter_Params input_params_occupancy_target_config;
extern const Input_Adapter_Params input_params_customer_segment_rank_config;

// Demand, prices and controls.
extern const Input_Adapter_Params input_params_decision_control_config;
extern const Input_Adapter_Params input_params_decision_control_config_dp;
extern const Input_Adapter_Params input_params_price_grid_forecast;
extern const Input_Adapter_Params input_params_price_grid_forecast_dp;
extern const Input_Adapter_Params input_params_price_override;
extern const Input_Adapter_Params input_params_price_override_dp;
extern const Input_Adapter_Params input_params_demand_forecast;
extern const Input_Adapter_Params input_params_booking_pace_forecast;  // workflow 3
extern const Input_Adapter_Params input_params_cancel_rebook_config;
extern const Input_Adapter_Params input_params_cancel_noshow_forecast;
extern const Input_Adapter_Params input_params_cancel_noshow_forecast_dp;
extern const Input_Adapter_Params input_params_cancel_noshow_refund_config;
extern const Input_Adapter_Params input_params_cancel_noshow_refund_config_dp;

// Sold information and remaining-demand overrides; "_ope" forms are read with OPEMODE=1.
extern const Input_Adapter_Params input_params_sold_information;
extern const Input_Adapter_Params input_params_sold_information_ope;
extern const Input_Adapter_Params input_params_sold_information_dp;
extern const Input_Adapter_Params input_params_sold_information_dp_ope;
extern const Input_Adapter_Params input_params_remaining_demand_override;
extern const Input_Adapter_Params input_params_remaining_demand_override_ope;

// Every descriptor above, in the order listed.
extern const Input_Adapter_Params* const input_params_catalogue[];
extern const int input_params_catalogue_size;

// revenue_adjustment has no descriptor: it is read, when its file exists, by a query whose
// "%s" takes the loader's instance filter. Its columns are those of
// input_params_revenue_adjustment_columns, in order.
extern const char* const revenue_adjustment_sql;
extern const char* const revenue_adjustment_sql_dp;  // constant stay 0, length 1
extern const char* const input_params_revenue_adjustment_columns[8];

// How the row callbacks read a column of an input table (IO_COLUMN_KIND_*): as a number, but
// the parameter names and values of instance_parameter, the parameter names of
// model_parameter and both columns of by_var_list as text, and the control type of
// decision_control_config and the parameter values of model_parameter either way.
int32_t input_column_kind(const char* table, const char* column);

// Row callbacks of the product, resource, demand, price, control, sold-information and
// override tables (built with their data model).
int product_definition_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int product_definition_dp_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int resource_capacity_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int resource_capacity_dp_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int cost_of_walk_config_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int cost_of_walk_config_dp_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int overbooking_upgrade_config_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int upgrade_path_config_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int occupancy_target_config_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int customer_segment_rank_config_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int decision_control_config_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int price_grid_forecast_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int price_grid_forecast_dp_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int price_override_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int price_override_dp_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int demand_forecast_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int booking_pace_forecast_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int cancel_rebook_config_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int cancel_noshow_forecast_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int cancel_noshow_forecast_dp_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int cancel_noshow_refund_config_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int cancel_noshow_refund_config_dp_row_callback(void* context, Input_Adapter* adapter,
                                                Command* cmd);
int revenue_adjustment_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int sold_information_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int sold_information_dp_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int remaining_demand_override_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
}

#endif
