// The catalogue of the input tables of a data library: one constant reading descriptor per way a
// table is read (columns in order, clause, required flag, row callback).
#include "model/input_tables.h"

#include <cstddef>
#include <cstring>

#include "model/forecast_instance.h"
#include "model/instance_parameters.h"
#include "service/io/adapter_params.h"

namespace {

// N is deduced from the braced list, so num_columns cannot disagree with the names written, and a
// list longer than INPUT_MAX_COLUMNS fails to compile. A column's index is its place in that list,
// counted from 0. Unlike input_table_descriptor, this helper has no default for required, so each
// entry below states it.
template <size_t N>
constexpr Input_Adapter_Params table(const char* name, const char* const (&columns)[N],
                                     const char* clause, Input_Row_Callback callback,
                                     int32_t required) {
  return input_table_descriptor(name, columns, clause, callback, required);
}

}  // namespace

extern "C" {

// A constexpr object would by itself be visible in this file only; the extern declaration in
// input_tables.h gives it external linkage. A new descriptor needs such a declaration too before a
// loader can name it.
constexpr Input_Adapter_Params input_params_instance_map =
    table("instance_map", {"optimization_instance_id", "forecast_instance_id", "service_start"},
          nullptr, instance_map_row_callback, 0);
// This and the next two read the same three columns of one table and differ in clause and
// callback. An empty read with this clause is judged as instance_parameter1, so the clause and
// that rule must change together.
constexpr Input_Adapter_Params input_params_instance_parameter_fcst =
    table("instance_parameter", {"instance_id", "parameter_name", "parameter_value"},
          "where instance_type=1", instance_parameter_fcst_row_callback, 0);
// The clause fixes both the id and the type, so this read does not depend on which instances are
// being loaded. When empty it is judged as instance_parameter2.
constexpr Input_Adapter_Params input_params_instance_parameter_default =
    table("instance_parameter", {"instance_id", "parameter_name", "parameter_value"},
          "where instance_id = -1 and instance_type=2", instance_parameter_default_row_callback, 0);
// Nothing here restricts instance_id or instance_type; a restriction has to come with the filter
// the loader puts on its copy.
constexpr Input_Adapter_Params input_params_instance_parameter =
    table("instance_parameter", {"instance_id", "parameter_name", "parameter_value"}, nullptr,
          instance_parameter_row_callback, 0);
// The sort hands the windows to the callback by ascending start. No column holds an instance id,
// so the rows cannot be told apart by instance.
constexpr Input_Adapter_Params input_params_booking_window_config = table(
    "booking_window_config",
    {"booking_window_config_id", "booking_window_id", "booking_window_start", "booking_window_end"},
    "order by booking_window_start", booking_window_config_row_callback, 0);
constexpr Input_Adapter_Params input_params_service_length_config =
    table("service_length_config", {"service_length_config_id", "service_length"}, nullptr,
          service_length_config_row_callback, 0);
// The instance key is forecast_instance_id, not optimization_instance_id. This is one of the four
// descriptors with required set to 1; the others are the "_dp" reads of product_definition,
// resource_capacity and price_grid_forecast.
constexpr Input_Adapter_Params input_params_customer_segment_product_attr =
    table("customer_segment_product_attr",
          {"forecast_instance_id", "product_id", "customer_segment_id", "priceable"}, nullptr,
          customer_segment_product_attr_row_callback, 1);
// The sort makes the rows of one instance arrive next to each other, which the plain read below,
// with the same five columns, does not promise. An instance filter added to a copy has to stand
// before the "order by", as SQL expects.
constexpr Input_Adapter_Params input_params_product_definition_fcst =
    table("product_definition",
          {"optimization_instance_id", "product_id", "resource_id", "quantity", "revenue_pct"},
          "order by optimization_instance_id", product_definition_fcst_row_callback, 0);

constexpr Input_Adapter_Params input_params_product_definition =
    table("product_definition",
          {"optimization_instance_id", "product_id", "resource_id", "quantity", "revenue_pct"},
          nullptr, product_definition_row_callback, 0);
// Leaves out quantity and revenue_pct, so it needs a callback of its own that expects just three
// values per row.
constexpr Input_Adapter_Params input_params_product_definition_dp =
    table("product_definition", {"optimization_instance_id", "product_id", "resource_id"}, nullptr,
          product_definition_dp_row_callback, 1);
// service_period is at index 2, the column a period filter on this read has to name;
// effective_capacity follows at index 3.
constexpr Input_Adapter_Params input_params_resource_capacity =
    table("resource_capacity",
          {"optimization_instance_id", "resource_id", "service_period", "effective_capacity"},
          nullptr, resource_capacity_row_callback, 0);
// Without service_period the capacity moves up to index 2, and there is no column a period filter
// could use.
constexpr Input_Adapter_Params input_params_resource_capacity_dp =
    table("resource_capacity", {"optimization_instance_id", "resource_id", "effective_capacity"},
          nullptr, resource_capacity_dp_row_callback, 1);
constexpr Input_Adapter_Params input_params_cost_of_walk_config =
    table("cost_of_walk_config",
          {"optimization_instance_id", "resource_id", "service_period", "cost_of_walk"}, nullptr,
          cost_of_walk_config_row_callback, 0);
// cost_of_walk is at index 2 here but at index 3 in the plain form, so the two callbacks cannot be
// exchanged.
constexpr Input_Adapter_Params input_params_cost_of_walk_config_dp =
    table("cost_of_walk_config", {"optimization_instance_id", "resource_id", "cost_of_walk"},
          nullptr, cost_of_walk_config_dp_row_callback, 0);
constexpr Input_Adapter_Params input_params_overbooking_upgrade_config =
    table("overbooking_upgrade_config",
          {"optimization_instance_id", "resource_id", "service_period", "overbooking_upper_bound",
           "overbooking_override", "upgrade_upper_bound"},
          nullptr, overbooking_upgrade_config_row_callback, 0);
// The two resource ids give a direction: from at index 1, to at index 2. Both are read as numbers,
// so a check of column kinds would not notice them swapped.
constexpr Input_Adapter_Params input_params_upgrade_path_config =
    table("upgrade_path_config", {"optimization_instance_id", "from_resource_id", "to_resource_id"},
          nullptr, upgrade_path_config_row_callback, 0);
constexpr Input_Adapter_Params input_params_occupancy_target_config =
    table("occupancy_target_config",
          {"optimization_instance_id", "resource_id", "service_period", "occupancy_pct"}, nullptr,
          occupancy_target_config_row_callback, 0);
// The segment comes before the resource here, while the capacity, cost, overbooking and occupancy
// reads have resource_id at index 1.
constexpr Input_Adapter_Params input_params_customer_segment_rank_config =
    table("customer_segment_rank_config",
          {"optimization_instance_id", "customer_segment_id", "resource_id", "rank"}, nullptr,
          customer_segment_rank_config_row_callback, 0);

// control_type is the one column of this table not read strictly as a number: input_column_kind
// reports it as IO_COLUMN_KIND_ANY.
constexpr Input_Adapter_Params input_params_decision_control_config =
    table("decision_control_config",
          {"optimization_instance_id", "customer_segment_id", "product_id", "control_group_id",
           "control_type"},
          nullptr, decision_control_config_row_callback, 0);
// A copy with its own address and the same columns and callback. A change to the plain form
// changes this one too; workflow 3 gets a different read only once this is written out as its own
// table() call.
constexpr Input_Adapter_Params input_params_decision_control_config_dp =
    input_params_decision_control_config;
constexpr Input_Adapter_Params input_params_price_grid_forecast =
    table("price_grid_forecast",
          {"optimization_instance_id", "customer_segment_id", "product_id", "service_start",
           "service_length", "price_id", "price"},
          nullptr, price_grid_forecast_row_callback, 0);
// Dropping the two stay columns moves price_id from index 5 to 3 and price from 6 to 4.
constexpr Input_Adapter_Params input_params_price_grid_forecast_dp =
    table("price_grid_forecast",
          {"optimization_instance_id", "customer_segment_id", "product_id", "price_id", "price"},
          nullptr, price_grid_forecast_dp_row_callback, 1);
// The override names a price_id only; unlike the price grid, no price is read with it.
constexpr Input_Adapter_Params input_params_price_override =
    table("price_override",
          {"optimization_instance_id", "customer_segment_id", "product_id", "service_start",
           "service_length", "price_id"},
          nullptr, price_override_row_callback, 0);
constexpr Input_Adapter_Params input_params_price_override_dp = table(
    "price_override", {"optimization_instance_id", "customer_segment_id", "product_id", "price_id"},
    nullptr, price_override_dp_row_callback, 0);
// Nine columns, the widest list in the catalogue along with two of the sold_information and
// remaining_demand_override reads; INPUT_MAX_COLUMNS may not fall below that.
constexpr Input_Adapter_Params input_params_demand_forecast =
    table("demand_forecast",
          {"optimization_instance_id", "customer_segment_id", "product_id", "service_start",
           "service_length", "booking_window_id", "price_id", "demand", "demand_std"},
          nullptr, demand_forecast_row_callback, 0);
constexpr Input_Adapter_Params input_params_booking_pace_forecast =
    table("booking_pace_forecast",
          {"optimization_instance_id", "customer_segment_id", "product_id", "booking_window_id",
           "price_id", "cumulative_demand"},
          nullptr, booking_pace_forecast_row_callback, 0);
// From here on product_id comes before customer_segment_id, the reverse of the price and demand
// reads above. Both are numbers, so a mix-up would pass the kind check and show only in the loaded
// data.
constexpr Input_Adapter_Params input_params_cancel_rebook_config =
    table("cancel_rebook_config",
          {"optimization_instance_id", "product_id", "customer_segment_id", "cancel_rebook_rate",
           "penalty", "penalty_type"},
          nullptr, cancel_rebook_config_row_callback, 0);
constexpr Input_Adapter_Params input_params_cancel_noshow_forecast =
    table("cancel_noshow_forecast",
          {"optimization_instance_id", "product_id", "customer_segment_id", "service_start",
           "service_length", "cancel_rate", "noshow_rate", "booking_window_id"},
          nullptr, cancel_noshow_forecast_row_callback, 0);
// Drops cancel_rate as well as the stay columns, so noshow_rate is at index 3 and
// booking_window_id at index 4.
constexpr Input_Adapter_Params input_params_cancel_noshow_forecast_dp =
    table("cancel_noshow_forecast",
          {"optimization_instance_id", "product_id", "customer_segment_id", "noshow_rate",
           "booking_window_id"},
          nullptr, cancel_noshow_forecast_dp_row_callback, 0);
constexpr Input_Adapter_Params input_params_cancel_noshow_refund_config =
    table("cancel_noshow_refund_config",
          {"optimization_instance_id", "product_id", "customer_segment_id", "service_start",
           "service_length", "cancel_refund_pct", "noshow_refund_pct", "booking_window_id"},
          nullptr, cancel_noshow_refund_config_row_callback, 0);
// Unlike the forecast's "_dp" form, this one keeps both percentages, at indexes 3 and 4; only the
// stay columns go.
constexpr Input_Adapter_Params input_params_cancel_noshow_refund_config_dp =
    table("cancel_noshow_refund_config",
          {"optimization_instance_id", "product_id", "customer_segment_id", "cancel_refund_pct",
           "noshow_refund_pct", "booking_window_id"},
          nullptr, cancel_noshow_refund_config_dp_row_callback, 0);

constexpr Input_Adapter_Params input_params_sold_information =
    table("sold_information",
          {"forecast_instance_id", "product_id", "customer_segment_id", "service_start",
           "service_length", "sold", "revenue", "cancel_rate", "noshow_rate"},
          nullptr, sold_information_row_callback, 0);
// Shares its callback with the nine-column read above. Its seven columns are the first seven of
// that list, so indexes 0 to 6 mean the same in both; keep it so, and put further columns at the
// end. Indexes 7 and 8, the two rates, do not exist in this read.
constexpr Input_Adapter_Params input_params_sold_information_ope =
    table("sold_information",
          {"forecast_instance_id", "product_id", "customer_segment_id", "service_start",
           "service_length", "sold", "revenue"},
          nullptr, sold_information_row_callback, 0);
// service_start stands after revenue, at index 5, and service_length is not read, so the indexes
// differ from the plain form from index 3 on.
constexpr Input_Adapter_Params input_params_sold_information_dp =
    table("sold_information",
          {"forecast_instance_id", "product_id", "customer_segment_id", "sold", "revenue",
           "service_start", "cancel_rate", "noshow_rate"},
          nullptr, sold_information_dp_row_callback, 0);
// The first six columns of the read above, for the same callback; the two rates are absent.
constexpr Input_Adapter_Params input_params_sold_information_dp_ope =
    table("sold_information",
          {"forecast_instance_id", "product_id", "customer_segment_id", "sold", "revenue",
           "service_start"},
          nullptr, sold_information_dp_row_callback, 0);
constexpr Input_Adapter_Params input_params_remaining_demand_override =
    table("remaining_demand_override",
          {"forecast_instance_id", "product_id", "customer_segment_id", "service_start",
           "service_length", "scale"},
          nullptr, remaining_demand_override_row_callback, 0);
// Extends the six columns above with three more at the end, so the shared callback finds scale at
// index 5 in either form.
constexpr Input_Adapter_Params input_params_remaining_demand_override_ope =
    table("remaining_demand_override",
          {"forecast_instance_id", "product_id", "customer_segment_id", "service_start",
           "service_length", "scale", "last_update_dttm", "demand_override", "price"},
          nullptr, remaining_demand_override_row_callback, 0);

// Holds pointers to the descriptors themselves, not copies. Nothing ties the list to the
// definitions: a descriptor left out here still compiles but is not met by code that walks the
// catalogue.
const Input_Adapter_Params* const input_params_catalogue[] = {
    &input_params_instance_map,
    &input_params_instance_parameter_fcst,
    &input_params_instance_parameter_default,
    &input_params_instance_parameter,
    &input_params_booking_window_config,
    &input_params_service_length_config,
    &input_params_customer_segment_product_attr,
    &input_params_product_definition_fcst,
    &input_params_product_definition,
    &input_params_product_definition_dp,
    &input_params_resource_capacity,
    &input_params_resource_capacity_dp,
    &input_params_cost_of_walk_config,
    &input_params_cost_of_walk_config_dp,
    &input_params_overbooking_upgrade_config,
    &input_params_upgrade_path_config,
    &input_params_occupancy_target_config,
    &input_params_customer_segment_rank_config,
    &input_params_decision_control_config,
    &input_params_decision_control_config_dp,
    &input_params_price_grid_forecast,
    &input_params_price_grid_forecast_dp,
    &input_params_price_override,
    &input_params_price_override_dp,
    &input_params_demand_forecast,
    &input_params_booking_pace_forecast,
    &input_params_cancel_rebook_config,
    &input_params_cancel_noshow_forecast,
    &input_params_cancel_noshow_forecast_dp,
    &input_params_cancel_noshow_refund_config,
    &input_params_cancel_noshow_refund_config_dp,
    &input_params_sold_information,
    &input_params_sold_information_ope,
    &input_params_sold_information_dp,
    &input_params_sold_information_dp_ope,
    &input_params_remaining_demand_override,
    &input_params_remaining_demand_override_ope,
};
// The header declares the array without a bound, so other files cannot take its sizeof; the count
// is computed here, where the entries are visible, and follows them.
const int input_params_catalogue_size =
    static_cast<int>(sizeof input_params_catalogue / sizeof input_params_catalogue[0]);

// The filter takes the place of "%s", between the table name and ORDER BY, so it must be a
// complete where clause, or empty to read every instance. For example, "where
// optimization_instance_id in (3,5 ,7)" limits the read to three instances. The spaces at the ends
// of the joined literals keep the words apart.
const char* const revenue_adjustment_sql =
    "SELECT optimization_instance_id, product_id, customer_segment_id, service_start, "
    "service_length, price_id, avg_revenue_adjustment, revenue_adjustment_type FROM "
    "revenue_adjustment %s ORDER BY service_start, service_length, price_id";
// The constants 0 and 1 fill the places of service_start and service_length, so price_id stays at
// index 5 and the row layout equals that of the query above. Being constant, they are left out of
// the sort.
const char* const revenue_adjustment_sql_dp =
    "SELECT optimization_instance_id, product_id, customer_segment_id, 0, 1, price_id, "
    "avg_revenue_adjustment, revenue_adjustment_type FROM revenue_adjustment %s ORDER BY "
    "price_id";
// Must follow the select list of revenue_adjustment_sql name for name, as the query text is not
// built from it. For the "_dp" query, service_start and service_length name places holding
// constants, not columns it reads.
const char* const input_params_revenue_adjustment_columns[8] = {
    "optimization_instance_id", "product_id", "customer_segment_id",    "service_start",
    "service_length",           "price_id",   "avg_revenue_adjustment", "revenue_adjustment_type"};

// The comparison is exact, so names must be passed in lower case as the catalogue spells them:
// "PARAMETER_NAME" would come back as a number column. Neither argument may be NULL, since both go
// to strcmp.
int32_t input_column_kind(const char* table, const char* column) {
  struct Entry {
    const char* table;
    const char* column;
    int32_t kind;
  };
  // Only exceptions are listed, keyed by table and column together: parameter_value is text in
  // instance_parameter but of either kind in model_parameter. A new column whose callback reads
  // text needs an entry here, or it is taken for a number.
  static constexpr Entry kNotNumbers[] = {
      {"instance_parameter", "parameter_name", IO_COLUMN_KIND_TEXT},
      {"instance_parameter", "parameter_value", IO_COLUMN_KIND_TEXT},
      {"decision_control_config", "control_type", IO_COLUMN_KIND_ANY},
      // The forecast outputs' lists and parameters (OPEMODE=1); a parameter's value may be a
      // number or a text holding one.
      {"by_var_list", "item_name", IO_COLUMN_KIND_TEXT},
      {"by_var_list", "value", IO_COLUMN_KIND_TEXT},
      {"model_parameter", "parameter_name", IO_COLUMN_KIND_TEXT},
      {"model_parameter", "parameter_value", IO_COLUMN_KIND_ANY},
  };
  for (const Entry& e : kNotNumbers) {
    if (std::strcmp(e.table, table) == 0 && std::strcmp(e.column, column) == 0) return e.kind;
  }
  // Reached for each pair not listed, including unknown tables and misspelled names, so a wrong
  // name gives no error. For example, price_override with price_id ends here.
  return IO_COLUMN_KIND_NUMBER;
}

}  // extern "C"
