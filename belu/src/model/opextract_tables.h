// The output tables of a forecast instance, read into its Belu_OPExtract_Helper: the
// by-variable list, the customer_segment_product_attr rows, the service-length, booking-window,
// day-of-week and season configurations, instance and model parameters, base occupancy,
// reference prices and the four by-variable family tables.
//
// Every loader takes the helper and a forecast instance id (OPEXTRACT_ANY_FORECAST_INSTANCE
// reads every row), reads its table of the thread's data path with the helper as the row
// callbacks' context, and reports each problem as a finding of the helper's forecast instance
// (opextract_report_error) under the reporter name shown in its message; a bad row is skipped
// and loading goes on. A missing table loads nothing.
//
// Names in by_var_list become column names, so only plain identifiers are taken: a list with
// another name is reported and its family (or the attribute table's columns) is not loaded.
// A list of only commas is a family without by-variables. Names are compared with column
// names without regard to case.
//
// Order of loading (as the extraction does it): ope_import_table, ope_load_cs_prod_attr, the
// configuration and parameter tables, load_byvar_orig_dataset per family, map_byvars per
// family (opextract_utility.h), then ope_load_base_occupancy_forecast (which needs the LOS
// family's rows and attribute map, the instance parameters and service-length configuration)
// and ope_load_ref_price_forecast.
#ifndef BELU_MODEL_OPEXTRACT_TABLES_H
#define BELU_MODEL_OPEXTRACT_TABLES_H

#include <cstdint>

#include "model/opextract_records.h"
#include "service/io/input_adapter.h"

extern "C" {

// Loads every table of the helper's forecast instance in the order above; each loader
// reports its own problems and loading goes on with what was read. Families without a
// by_var_list entry are skipped.
void ope_load_forecast_outputs(Belu_OPExtract_Helper* helper);

// by_var_list (item_name, value), no clause, callback add_csprod_metainfo_helper, no context.
extern const Input_Adapter_Params input_params_by_var_list;
// The other tables of fixed columns, read for the helper's forecast instance (the loaders add
// its filter to the clause); the columns of customer_segment_product_attr and of the family
// tables come from by_var_list.
extern const Input_Adapter_Params input_params_ope_base_occupancy_forecast;
extern const Input_Adapter_Params input_params_ope_ref_price_forecast;
extern const Input_Adapter_Params input_params_ope_dow_config;
extern const Input_Adapter_Params input_params_ope_season_config;
extern const Input_Adapter_Params input_params_ope_service_length_config;
extern const Input_Adapter_Params input_params_ope_booking_window_config;
extern const Input_Adapter_Params input_params_ope_instance_parameter;  // instance_type=1
extern const Input_Adapter_Params input_params_ope_model_parameter;
// Every descriptor above, by_var_list first.
extern const Input_Adapter_Params* const opextract_params_catalogue[];
extern const int opextract_params_catalogue_size;

void ope_import_table(Belu_OPExtract_Helper* helper);
// Needs CS_PROD_META (ope_import_table); the forecast instance's rows only when the table
// has a forecast_instance_id column.
void ope_load_cs_prod_attr(Belu_OPExtract_Helper* helper, int32_t forecast_instance_id);
// The table of the family named byvar_name (its helper must exist), columns: attribute
// variables, calendar variables (each in its map's iteration order, upper-cased), extra ints,
// extra doubles.
void load_byvar_orig_dataset(Belu_OPExtract_Helper* helper, const char* byvar_name,
                             int32_t forecast_instance_id);
void ope_load_base_occupancy_forecast(Belu_OPExtract_Helper* helper, int32_t forecast_instance_id);
void ope_load_ref_price_forecast(Belu_OPExtract_Helper* helper, int32_t forecast_instance_id);
// Configuration tables: every row, whatever the id.
void ope_load_dow_config(Belu_OPExtract_Helper* helper, int32_t forecast_instance_id);
void ope_load_season_config(Belu_OPExtract_Helper* helper, int32_t forecast_instance_id);
// The day date of a season configuration that ope_load_season_config made: its season (the
// first row covering it), month, weekday and year into *day; 0 when no row covers it.
int32_t opextract_season_day(const Season_Cfg_Value_Helper* config, int32_t date,
                             Date_Config_Helper* day);
void ope_load_service_length_config(Belu_OPExtract_Helper* helper, int32_t forecast_instance_id);
void ope_load_booking_window_config(Belu_OPExtract_Helper* helper, int32_t forecast_instance_id);
// Rows of instance_type 1 of the forecast instance (every forecast instance for the "any" id).
void ope_load_instance_parameter(Belu_OPExtract_Helper* helper, int32_t forecast_instance_id);
void ope_load_model_parameter(Belu_OPExtract_Helper* helper, int32_t forecast_instance_id);

// Builds one family helper from its name and variable list text and attaches it to the
// helper's field of that family (a name of no family leaves it unattached). Returns the new
// helper, or NULL after reporting a name that is no plain identifier.
ByVar_Helper* add_byvar_helper(Belu_OPExtract_Helper* helper, const char* byvar_name,
                               const char* byvar_str);

// Row callbacks; context is the helper.
int add_csprod_metainfo_helper(void* context, Input_Adapter* adapter, Command* cmd);
int ope_cs_prod_attr_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int byvar_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int ope_service_length_config_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int ope_instance_parameter_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int ope_model_parameter_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int ope_booking_window_config_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int ope_dow_config_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int ope_season_config_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int ope_base_occupancy_forecast_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int ope_ref_price_forecast_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
}

#endif
