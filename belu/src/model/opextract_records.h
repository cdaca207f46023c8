// The forecast extraction's records: one Belu_OPExtract_Helper per forecast instance holds
// everything read from that forecast instance's output tables (opextract_tables.h) and what
// is derived from it. Lists are Array_List_Struct, maps Hash_Map; text-keyed maps compare
// without regard to case. Every record, list, map and key text comes from the pool of the
// thread that built the helper; the maps and lists own their storage only.
#ifndef BELU_MODEL_OPEXTRACT_RECORDS_H
#define BELU_MODEL_OPEXTRACT_RECORDS_H

#include <cstdint>

#include "base/array_list.h"
#include "base/hash_map.h"

// The forecast instance id that stands for every forecast instance: loaders given it read
// every row and callbacks accept rows of any forecast instance.
constexpr int32_t OPEXTRACT_ANY_FORECAST_INSTANCE = -9973;

// Position of a name in its list.
struct Column_Helper {
  int32_t index;
};

// One customer_segment_product_attr row: int values by value, one per column in column order.
struct IntRow {
  int32_t size;
  Array_List_Struct values;
};

struct IntTable {
  int32_t size;
  Array_List_Struct rows;  // IntRow*
};

// The columns of customer_segment_product_attr (by_var_list item "CS_PROD_ATTR_META") and
// its rows.
struct CSProd_MetaInfo_Helper {
  char* meta_info;                   // the column list text, blanks removed
  int32_t size;                      // number of columns
  Array_List_Struct metainfo_array;  // char*: the column names as written
  Hash_Map column_map;               // upper-case column name -> Column_Helper*
  IntTable* table;
};

// One by-variable family: its variables, the table its outputs are in and the rows read.
struct ByVar_Helper {
  char* byvar_name;                        // the family name, e.g. "LOS_EST_BY_VAR"
  char* byvar_str;                         // the variable list text
  const char* table_name;                  // NULL for a name that is none of the four families
  int32_t size;                            // number of variables
  Array_List_Struct var_array;             // char*: the variables as written
  Hash_Map attr_var_map;                   // attribute variable -> Column_Helper* (6 buckets)
  Hash_Map sys_var_map;                    // calendar variable -> Column_Helper* (6 buckets)
  Array_List_Struct var_array_add_int;     // const char*: extra int columns
  Array_List_Struct var_array_add_double;  // const char*: extra double columns
  Hash_Map data_map;                       // data key -> Data_Row* (500 buckets)
};

// One row of a family table: the variable values, the extra ints and the extra doubles.
struct Data_Row {
  int32_t size;
  Array_List_Struct var_values;         // int by value
  Array_List_Struct add_int_values;     // int by value
  Array_List_Struct add_double_values;  // double by value
};

struct LOS_Config_Item {
  int32_t unused;
  int32_t service_length_id;
  int32_t service_length;
};

struct LOS_Config_Helper {
  int32_t service_length_config_id;
  Array_List_Struct items;  // LOS_Config_Item*, in row order
};

struct Instance_Param_Helper {
  int32_t fcst_instance_id;
  int32_t booking_horizon;
  int32_t service_length;  // a service_length_config_id
  int32_t reading_period;
};

struct Model_Param_Helper {
  int32_t forecast_instance_id;
  int32_t customer_segment_id;
  int32_t product_id;
  int32_t dow_cfg_id;     // -1 until a "DOW" row gives it
  int32_t season_cfg_id;  // -1 until a "SEASON" row gives it
};

struct BKWND_Config_Item {
  int32_t booking_window_id;
  int32_t booking_window_start;
  int32_t booking_window_end;
};

struct BKWND_Config_Helper {
  int32_t booking_window_config_id;
  Array_List_Struct items;  // BKWND_Config_Item*, in row order
};

// dow_id of weekday 1 (Sunday) to 7 at [weekday - 1]; -1 where no row gave one.
struct DOW_Cfg_Value_Helper {
  int32_t dow_id[7];
};

struct Date_Config_Helper {
  int32_t date;
  int32_t season_id;
  int32_t unused;
  int32_t month;
  int32_t weekday;  // 1 = Sunday
  int32_t year;
};

// A season_config row: the days start ... end are season season_id, unless an earlier row of
// its configuration has them.
struct Season_Row {
  int32_t start;
  int32_t end;
  int32_t season_id;
};

// A season configuration keeps its rows, not a record per day: a row may span the calendar.
// Once the table is read the days are cut where a row starts or ends: piece k runs from
// bounds[k] to bounds[k + 1] - 1 and belongs to row owners[k] (the first row that covers it,
// -1 for none), so a day is found by a binary search (opextract_season_day).
struct Season_Cfg_Value_Helper {
  Array_List_Struct rows;  // Season_Row values, in table order
  int32_t* bounds;         // pieces + 1 days, ascending
  int32_t* owners;         // pieces row indexes
  int32_t pieces;
};

struct Ref_Price_Item {
  double reference_price;
};

// Arrivals of one night that stay service_length nights.
struct Arrival_Los_Dmd_Item {
  int32_t service_length;
  double los_share;
  double demand;
  double demand_std;
};

// One base_occupancy_forecast row with one item per configured service length.
struct Occ_Demand_Fcst_R {
  int32_t forecast_instance_id;
  int32_t customer_segment_id;
  int32_t product_id;
  int32_t service_period;
  double base_demand;
  double base_demand_std;
  int32_t max_service_length;   // -1 without items
  Array_List_Struct los_items;  // Arrival_Los_Dmd_Item*, in configuration order
};

// One booking-curve point. The loader sets bkwnd_id, value and dta; the lists stay unset.
struct BKCRV_Data_Item {
  int32_t bkwnd_id;
  double value;
  double dta;
  double increment;
  double final_value;
  double max_value;
  double remdmd_multiplier;
  double lookup_multiplier;
  Array_List_Struct window_remaining2;
  Array_List_Struct window_share2;
  Array_List_Struct window_amount;
  Array_List_Struct window_share;
};

struct BKCRV_Wnd_Info {
  int32_t bkwnd_id;
  int32_t first_pos;
  int32_t last_pos;
};

// One booking curve (the points of one booking-curve key).
struct RemDmd_Multiplier_Helper {
  double min_dta;  // starts at 10000
  double max_dta;  // starts at 0
  double remdmd_multiplier_cap;
  double remdmd_zero_base_scale;
  Array_List_Struct orig_bkcrv;  // BKCRV_Data_Item*: the loaded points in load order
  Array_List_Struct bkcrv;       // BKCRV_Data_Item*: the expanded curve
  Hash_Map bkwnd_info_map;       // booking window id -> BKCRV_Wnd_Info* (5 buckets)
};

struct Belu_OPExtract_Helper {
  CSProd_MetaInfo_Helper* CS_PROD_META;
  ByVar_Helper* bkcrv_byvar;       // "BKCRV_EST_BY_VAR", table booking_curve_forecast
  ByVar_Helper* noshow_byvar;      // "NOSHOW_EST_BY_VAR", table noshow_forecast
  ByVar_Helper* los_byvar;         // "LOS_EST_BY_VAR", table service_length_forecast
  ByVar_Helper* elasticity_byvar;  // "ELASTICITY_EST_BY_VAR", table elasticity_forecast
  // The family that map_byvars and byvar_row_callback work on (borrowed).
  const char* cur_handling_byvar;
  int32_t bkcrv_mode;               // 1
  Hash_Map los_attr_map;            // FCP key -> attribute key text
  Hash_Map bkcrv_attr_map;          // FCP key -> attribute key text
  Hash_Map noshow_attr_map;         // FCP key -> attribute key text
  Hash_Map elasticity_attr_map;     // FCP key -> attribute key text
  Hash_Map service_length_cfg_map;  // service_length_config_id -> LOS_Config_Helper*
  Hash_Map instance_param_map;      // forecast instance id -> Instance_Param_Helper*
  Hash_Map model_param_map;         // FCP key -> Model_Param_Helper*
  Hash_Map bkwnd_cfg_map;           // booking_window_config_id -> BKWND_Config_Helper*
  Hash_Map season_cfg_map;          // season_config_id -> Season_Cfg_Value_Helper*
  Hash_Map dow_cfg_map;             // dow_config_id -> DOW_Cfg_Value_Helper*
  Hash_Map ref_price_map;           // reference-price key -> Ref_Price_Item*
  Array_List_Struct occ_dmd_list;   // Occ_Demand_Fcst_R*, in load order
  int32_t min_service_period;
  int32_t max_service_period;
  int32_t fcst_instance_id;
  Hash_Map arrival_los_dmd_map;   // demand key -> Arrival_Los_Dmd_Item*
  double remdmd_multiplier_cap;   // 0.9
  double remdmd_zero_base_scale;  // 90.0
  Hash_Map remdmd_helper_map;     // booking-curve key -> RemDmd_Multiplier_Helper*
  // 1 once the extraction found a value it cannot use that stops the optimisation instances of
  // the forecast instance (a booking curve reaching beyond its bound).
  int32_t stops_instances;
};

extern "C" {

// Makes the maps and list of an allocated helper, with nothing loaded: no family helpers,
// bkcrv_mode 1, cap 0.9, zero-base scale 90.0, forecast instance id 0. NULL: nothing.
void belu_opextract_init(Belu_OPExtract_Helper* helper);
// A new helper for a forecast instance with its maps and list made and nothing loaded:
// no family helpers, bkcrv_mode 1, cap 0.9, zero-base scale 90.0.
Belu_OPExtract_Helper* belu_opextract_helper_create(int32_t fcst_instance_id);
// Releases the helper, its family and column records with their texts, lists and maps, its
// own maps and list (the records the maps point to go with the pool). NULL: nothing.
void belu_opextract_destroy(Belu_OPExtract_Helper* helper);
}

#endif
