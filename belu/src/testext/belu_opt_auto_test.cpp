// The stored test tables, their row callbacks and their loader. Every index a row gives (a
// night, a resource, a pair, a service length, a booking window, an element of a row array)
// is checked before it is used, and a column that holds what an input column of the engine
// holds is held to the engine's own rule for it: a row that does not fit is skipped with a
// counted error.
#include "testext/belu_opt_auto_test.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/exception.h"
#include "base/format.h"
#include "base/hash_map.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/reverse_map.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_records.h"
#include "decomposition/opt_tables.h"
#include "model/belu_control_grp.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_res_cs.h"
#include "model/belu_resource.h"
#include "model/forecast_instance.h"
#include "model/row_checks.h"
#include "service/io/column_access.h"
#include "testext/column_getters.h"

namespace {

constexpr int32_t kNativeTable = 1;

// ---- Reads ------------------------------------------------------------------------------------

int32_t row_number(const Input_Adapter* a) {
  return a->total_rows;
}

// Stored rows skipped on this thread, each after its "ERROR2" line.
thread_local int64_t t_rows_skipped = 0;

// Logs why a row is skipped, naming the table, the row, the column and its value.
void skip_row(Input_Adapter* a, int column, int64_t value, const char* why) {
  base_log("ERROR2", "Table %s, row %d, column %s = %lld: %s; the row is skipped.\n", a->table_name,
           row_number(a), a->column_names[column], static_cast<long long>(value), why);
  t_rows_skipped += 1;
}

// Ends the current row: a cell the row cannot be read with. The row callbacks read their cells
// before they use any, so nothing of the row has been used; the load goes on with the next row.
struct Refused_Row {};

// An integer cell holding a number that is not a whole int (1e308 or 2^31 would otherwise be
// read as -2147483648) refuses its row, naming table, row, column and value.
void refuse_not_whole_int(Input_Adapter* a, int i, void*) {
  base_log("ERROR2",
           "Table %s, row %d, column %s = %.17g: not a whole number from -2147483648 to "
           "2147483647; the row is skipped.\n",
           a->table_name, row_number(a), a->column_names[i], io_get_double(a, i));
  t_rows_skipped += 1;
}

int I(Input_Adapter* a, int i) {
  int value = 0;
  if (io_get_int_checked(a, i, refuse_not_whole_int, nullptr, &value) != 0) throw Refused_Row{};
  return value;
}
int I(Input_Adapter* a, int i, int d) {
  int value = 0;
  if (io_get_int_exact(a, i, d, refuse_not_whole_int, nullptr, &value) != 0) throw Refused_Row{};
  return value;
}
double D(Input_Adapter* a, int i) {
  return io_get_double(a, i);
}
double D(Input_Adapter* a, int i, double d) {
  return io_get_double_default(a, i, d);
}

// The stored columns that hold what an input column of the engine holds, and the engine's
// check of that column: a value the engine's loader refuses there is refused here too (the
// methods size their tables and index their arrays by these values as the engine does).
struct Engine_Column {
  int32_t table;
  int column;
  int32_t item;
};

constexpr Engine_Column kEngineColumns[] = {
    {TST_ONBOOK_WASH_PARAMS, 0, CHECK_OPTIMIZATION_INSTANCE_ID},
    {TST_INIT_OVBK_PARAMS, 0, CHECK_OPTIMIZATION_INSTANCE_ID},
    {TST_UPDATE_OVBK_PARAMS, 0, CHECK_OPTIMIZATION_INSTANCE_ID},
    {TST_OCPN_REV_FCST_PARAMS, 0, CHECK_OPTIMIZATION_INSTANCE_ID},
    {TST_TIME_DP_PARAMS, 0, CHECK_OPTIMIZATION_INSTANCE_ID},
    {TST_PRODUCT_DEFINITION_ROWS, 0, CHECK_PRODUCT_ID},
    {TST_PRODUCT_DEFINITION_ROWS, 1, CHECK_RESOURCE_ID},
    {TST_PRODUCT_DEFINITION_ROWS, 2, CHECK_QUANTITY},
    {TST_PRODUCT_DEFINITION_ROWS, 3, CHECK_REVENUE_PCT},
    {TST_PRODUCT_DEFINITION, 0, CHECK_PRODUCT_ID},
    {TST_PRODUCT_DEFINITION, 1, CHECK_RESOURCE_ID},
    {TST_PRODUCT_DEFINITION, 2, CHECK_QUANTITY},
    {TST_PRODUCT_DEFINITION, 3, CHECK_REVENUE_PCT},
    {TST_CUSTOMER_SEGMENT_ROWS, 0, CHECK_CUSTOMER_SEGMENT_ID},
    {TST_CUSTOMER_SEGMENT, 0, CHECK_CUSTOMER_SEGMENT_ID},
    {TST_PRODUCT_SOLD_ROWS, 0, CHECK_PRODUCT_ID},
    {TST_PRODUCT_SOLD_ROWS, 1, CHECK_CUSTOMER_SEGMENT_ID},
    {TST_PRODUCT_SOLD_ROWS, 2, CHECK_SERVICE_START},
    {TST_PRODUCT_SOLD_ROWS, 3, CHECK_SERVICE_LENGTH},
    {TST_PRODUCT_SOLD_ROWS, 4, CHECK_SOLD},
    {TST_PRODUCT_SOLD_ROWS, 5, CHECK_REVENUE},
    {TST_PRODUCT_SOLD_ROWS, 6, CHECK_CANCEL_RATE},
    {TST_PRODUCT_SOLD_ROWS, 7, CHECK_NOSHOW_RATE},
    {TST_CANCEL_NOSHOW_REFUND_CONFIG, 0, CHECK_PRODUCT_ID},
    {TST_CANCEL_NOSHOW_REFUND_CONFIG, 1, CHECK_CUSTOMER_SEGMENT_ID},
    {TST_CANCEL_NOSHOW_REFUND_CONFIG, 2, CHECK_SERVICE_START},
    {TST_CANCEL_NOSHOW_REFUND_CONFIG, 4, CHECK_BOOKING_WINDOW_ID},
    {TST_CANCEL_NOSHOW_REFUND_CONFIG, 5, CHECK_CANCEL_REFUND_PCT},
    {TST_CANCEL_NOSHOW_REFUND_CONFIG, 6, CHECK_NOSHOW_REFUND_PCT},
    {TST_PROD_CS_HORIZON, 0, CHECK_PRODUCT_ID},
    {TST_PROD_CS_HORIZON, 1, CHECK_CUSTOMER_SEGMENT_ID},
    {TST_INSTANCE_MAP, 0, CHECK_FORECAST_INSTANCE_ID},
    {TST_UPGRADE_PATH, 0, CHECK_RESOURCE_ID},
    {TST_UPGRADE_PATH, 1, CHECK_RESOURCE_ID},
    {TST_RESOURCE_CAPACITY, 0, CHECK_SERVICE_PERIOD},
    {TST_RESOURCE_CAPACITY, 1, CHECK_RESOURCE_ID},
    {TST_RESOURCE_CAPACITY, 2, CHECK_EFFECTIVE_CAPACITY},
    {TST_RESOURCE_DETAILS, 0, CHECK_SERVICE_PERIOD},
    {TST_RESOURCE_DETAILS, 1, CHECK_RESOURCE_ID},
    {TST_RESOURCE_DETAILS, 2, CHECK_EFFECTIVE_CAPACITY},
    {TST_RESOURCE_DETAILS, 4, CHECK_COST_OF_WALK},
    {TST_RESOURCE_DETAILS, 5, CHECK_OVERBOOKING_UPPER_BOUND},
    {TST_RESOURCE_DETAILS, 6, CHECK_OVERBOOKING_OVERRIDE},
    {TST_RESOURCE_DETAILS, 7, CHECK_UPGRADE_UPPER_BOUND},
    {TST_RESOURCE_DETAILS, 8, CHECK_OCCUPANCY_PCT},
    {TST_INSTANCE_OVBK, 0, CHECK_SERVICE_PERIOD},
    {TST_INSTANCE_OVBK, 1, CHECK_OVERBOOKING_UPPER_BOUND},
    {TST_CUSTOMER_SEGMENT_RANK, 0, CHECK_CUSTOMER_SEGMENT_ID},
    {TST_CUSTOMER_SEGMENT_RANK, 1, CHECK_RESOURCE_ID},
    {TST_CUSTOMER_SEGMENT_RANK, 2, CHECK_RANK},
    {TST_COST_OF_WALK, 0, CHECK_SERVICE_PERIOD},
    {TST_COST_OF_WALK, 1, CHECK_RESOURCE_ID},
    {TST_COST_OF_WALK, 2, CHECK_COST_OF_WALK},
    {TST_UPGRADE_UPPER_BOUND, 0, CHECK_SERVICE_PERIOD},
    {TST_UPGRADE_UPPER_BOUND, 1, CHECK_RESOURCE_ID},
    {TST_UPGRADE_UPPER_BOUND, 2, CHECK_UPGRADE_UPPER_BOUND},
    {TST_PRICING_CONTROL, 0, CHECK_CUSTOMER_SEGMENT_ID},
    {TST_PRICING_CONTROL, 1, CHECK_PRODUCT_ID},
    {TST_PRICING_CONTROL, 2, CHECK_CONTROL_GROUP_ID},
    {TST_SERVICE_LENGTH_CONFIG, 0, CHECK_SERVICE_LENGTH},
    {TST_BOOKING_WINDOW_CONFIG, 0, CHECK_BOOKING_WINDOW_ID},
    {TST_BOOKING_WINDOW_CONFIG, 1, CHECK_BOOKING_WINDOW_START},
    {TST_BOOKING_WINDOW_CONFIG, 2, CHECK_BOOKING_WINDOW_END},
};

// A cell's value in a message: its shortest form that reads back as the same number.
struct Cell_Text {
  explicit Cell_Text(double value) {
    base_snprintf(text, sizeof text, "%.15g", value);
    if (std::strtod(text, nullptr) != value) base_snprintf(text, sizeof text, "%.17g", value);
  }
  char text[40];
};

// false (reported) at the first engine column of the row whose value the engine's loader
// refuses. A missing cell is left to the row's reader, which gives it the test's default.
bool engine_columns_usable(Input_Adapter* a, int32_t table) {
  for (const Engine_Column& c : kEngineColumns) {
    if (c.table != table || c.column >= a->num_columns || io_is_missing(a, c.column)) continue;
    const double value = io_get_double(a, c.column);
    switch (check_item_value(c.item, value, nullptr)) {
      case CHECK_OK:
        continue;
      case CHECK_FRACTIONAL:
        refuse_not_whole_int(a, c.column, nullptr);
        return false;
      default:
        base_log("ERROR2",
                 "Table %s, row %d, column %s = %s: the engine takes %s there; the row is "
                 "skipped.\n",
                 a->table_name, row_number(a), a->column_names[c.column], Cell_Text(value).text,
                 check_item_rule_text(c.item));
        t_rows_skipped += 1;
        return false;
    }
  }
  return true;
}

template <typename T>
T* new_record(const char* label) {
  return static_cast<T*>(base_malloc(sizeof(T), __FILE__, __LINE__, label));
}

// ---- Lookups ------------------------------------------------------------------------------------

// The night of a period in the instance's horizon, or -1 (reported) when outside it.
int32_t instance_night(Input_Adapter* a, const Belu_Instance* in, int column, int32_t period) {
  const int64_t night = static_cast<int64_t>(period) - in->opt_start_period;
  if (night < 0 || night >= belu_instance_periods(in)) {
    skip_row(a, column, period, "night outside the optimisation horizon");
    return -1;
  }
  return static_cast<int32_t>(night);
}

int32_t manager_night(Input_Adapter* a, const Belu_Opt_Manager* m, int column, int32_t period) {
  const int64_t night = static_cast<int64_t>(period) - m->opt_start_period;
  if (night < 0 || night >= m->num_od) {
    skip_row(a, column, period, "night outside the optimisation horizon");
    return -1;
  }
  return static_cast<int32_t>(night);
}

// The dense index of a resource id among the manager's resources, or -1 (reported).
int32_t manager_resource(Input_Adapter* a, const Belu_Opt_Manager* m, int column, int32_t id) {
  REVERSE_MAP* map = m->instance != nullptr ? m->instance->res_reverse_map : nullptr;
  const int32_t r = map != nullptr ? reverse_map_get_index(id, map) : -1;
  if (r < 0 || r >= m->num_rc) {
    skip_row(a, column, id, "unknown resource");
    return -1;
  }
  return r;
}

// The resource of an id in the instance's resource map, or NULL (reported).
Belu_Resource* instance_resource(Input_Adapter* a, Belu_Instance* in, int column, int32_t id) {
  auto* r = in->res_map.buckets != nullptr ? static_cast<Belu_Resource*>(hash_map_record_get(
                                                 &in->res_map, static_cast<Hash_Map_Key>(id)))
                                           : nullptr;
  if (r == nullptr) skip_row(a, column, id, "unknown resource");
  return r;
}

Belu_Prod_Cs* pair_of(Input_Adapter* a, Belu_Instance* in, int product_column, int32_t product_id,
                      int32_t cs_id) {
  Belu_Prod_Cs* pair = in->prod_cs_map.buckets != nullptr
                           ? belu_instance_get_prod_cs(product_id, cs_id, in)
                           : nullptr;
  if (pair == nullptr) {
    base_log("ERROR2",
             "Table %s, row %d, column %s = %d: no pair of product %d and customer segment %d; "
             "the row is skipped.\n",
             a->table_name, row_number(a), a->column_names[product_column], product_id, product_id,
             cs_id);
    t_rows_skipped += 1;
  }
  return pair;
}

// The index of a key in a reverse map of the instance, or -1 (reported).
int32_t key_index(Input_Adapter* a, REVERSE_MAP* map, int column, int32_t key, const char* what) {
  const int32_t k = map != nullptr ? reverse_map_get_index(key, map) : -1;
  if (k < 0 || k >= map->num_keys) {
    skip_row(a, column, key, what);
    return -1;
  }
  return k;
}

bool index_below(Input_Adapter* a, int column, int32_t index, int32_t count, const char* what) {
  if (index < 0 || index >= count) {
    skip_row(a, column, index, what);
    return false;
  }
  return true;
}

// A stay of at least one night; false (reported) otherwise. The methods divide by it.
bool stay_length(Input_Adapter* a, int column, int32_t length) {
  if (length < 1) {
    skip_row(a, column, length, "length of stay below one night");
    return false;
  }
  return true;
}

int32_t key_count(const REVERSE_MAP* map) {
  return map != nullptr ? map->num_keys : 0;
}

// The price-point cell of a pair with booking windows at (first stay, first length, window),
// or NULL (reported).
Price_Point_Demand* first_stay_cell(Input_Adapter* a, Belu_Prod_Cs* pair, Belu_Instance* in,
                                    int bw_column, int32_t bw_idx) {
  if (pair->has_booking_windows != 1 || pair->ppd_bw == nullptr || belu_instance_periods(in) < 1 ||
      key_count(in->service_key_map) < 1) {
    skip_row(a, bw_column, bw_idx, "the pair has no price points by booking window");
    return nullptr;
  }
  if (!index_below(a, bw_column, bw_idx, key_count(in->booking_window_map),
                   "booking-window index outside the instance's booking windows")) {
    return nullptr;
  }
  belu_prod_cs_own_cells(pair, in);  // the rows write the cell
  return pair->ppd_bw[0][0][bw_idx];
}

// ---- Parameter records and row arrays
// --------------------------------------------------------------

// The columns of a parameter table that set an instance's workflow and horizon hold what the
// engine's own parameter checks let an instance have: a workflow from 1 to 3 (1 in the tables
// of workflow 1's steps, step_of_workflow_1), periods from 1 to
// BELU_LAST_PERIOD with the start not after the end, at most BELU_MAX_HORIZON_NIGHTS nights,
// and a current period not after the start. The methods index their nights and size their
// tables by these values. false (reported) at the first that does not.
bool parameter_row_usable(Input_Adapter* a, bool step_of_workflow_1) {
  constexpr const char* kPeriodRange = "not a period from 1 to 2936549 (9999-12-31)";
  int start_column = -1, end_column = -1, current_column = -1;
  for (int i = 0; i < a->num_columns; ++i) {
    const char* name = a->column_names[i];
    if (std::strcmp(name, "workflow") == 0) {
      const int32_t workflow = I(a, i, -1);
      if (workflow < 1 || workflow > 3) {
        skip_row(a, i, workflow, "not a workflow (1, 2 or 3)");
        return false;
      }
      // The manager holds the tables that workflow 1's steps fill for no other workflow.
      if (step_of_workflow_1 && workflow != 1) {
        skip_row(a, i, workflow, "the method is a step of workflow 1");
        return false;
      }
    } else if (std::strcmp(name, "opt_start_period") == 0) {
      start_column = i;
    } else if (std::strcmp(name, "opt_end_period") == 0) {
      end_column = i;
    } else if (std::strcmp(name, "current_period") == 0) {
      current_column = i;
    }
  }
  int32_t periods[3] = {0, 0, 0};
  const int columns[3] = {start_column, end_column, current_column};
  for (int k = 0; k < 3; ++k) {
    if (columns[k] < 0) continue;
    periods[k] = I(a, columns[k], -1);
    if (periods[k] < 1 || periods[k] > BELU_LAST_PERIOD) {
      skip_row(a, columns[k], periods[k], kPeriodRange);
      return false;
    }
  }
  const int32_t start = periods[0], end = periods[1], current = periods[2];
  if (start_column >= 0 && end_column >= 0) {
    if (start > end) {
      skip_row(a, end_column, end, "before opt_start_period");
      return false;
    }
    if (static_cast<int64_t>(end) - start + 1 > BELU_MAX_HORIZON_NIGHTS) {
      skip_row(a, end_column, end, "more than 3660 nights from opt_start_period");
      return false;
    }
  }
  if (start_column >= 0 && current_column >= 0 && current > start) {
    skip_row(a, current_column, current, "after opt_start_period");
    return false;
  }
  return true;
}

// Parameter tables of int columns only, each read with a default of -1 into the record's
// int32 fields in column order.
static_assert(sizeof(Tst_Onbook_Wash_Params) == 8 * sizeof(int32_t));
static_assert(sizeof(Tst_Init_Ovbk_Params) == 7 * sizeof(int32_t));
static_assert(sizeof(Tst_Update_Ovbk_Params) == 8 * sizeof(int32_t));
static_assert(sizeof(Tst_Ocpn_Rev_Fcst_Params) == 9 * sizeof(int32_t));
static_assert(sizeof(Tst_Time_Dp_Params) == 9 * sizeof(int32_t));

int int_params_row(void* context, Input_Adapter* a, Command*) {
  auto* fields = static_cast<int32_t*>(context);
  for (int i = 0; i < a->num_columns; ++i) fields[i] = I(a, i, -1);
  return 0;
}

int decmps_params_row(void* context, Input_Adapter* a, Command*) {
  auto* p = static_cast<Tst_Decmps_Params*>(context);
  p->opt_start_period = I(a, 0);
  p->opt_end_period = I(a, 1);
  return 0;
}

int leg_params_row(void* context, Input_Adapter* a, Command*) {
  auto* p = static_cast<Tst_Leg_Params*>(context);
  p->opt_start_period = I(a, 0);
  p->opt_end_period = I(a, 1);
  p->opt_bucket_fare_value_thresh = D(a, 2, -1.0);
  p->opt_bucket_fare_ratio_thresh = D(a, 3, -1.0);
  p->opt_lrv_delta_cutoff = D(a, 4, 0.0);
  p->opt_algo = I(a, 5);
  p->opt_distribution = I(a, 6);
  return 0;
}

int bar_decision_params_row(void* context, Input_Adapter* a, Command*) {
  auto* p = static_cast<Tst_Bar_Decision_Params*>(context);
  p->opt_start_period = I(a, 0);
  p->opt_end_period = I(a, 1);
  p->num_booking_window = I(a, 2);
  p->workflow = 1;
  return 0;
}

// The element of the current row, the one after the rows taken so far (a skipped row leaves
// no gap that a test would read as a row), or NULL (reported) for a row beyond the array's
// count or an array not made for elements of T.
template <typename T>
T* row_element(Input_Adapter* a, Tst_Row_Array* array) {
  const int32_t i = array->filled;
  if (array->rows == nullptr || array->count < 0 ||
      array->bytes != static_cast<uint64_t>(array->count) * sizeof(T)) {
    skip_row(a, 0, row_number(a), "no row array of this table's rows");
    return nullptr;
  }
  if (i < 0 || i >= array->count) {
    base_log("ERROR2", "Table %s, row %d: more rows than the %d expected; the row is skipped.\n",
             a->table_name, row_number(a), array->count);
    t_rows_skipped += 1;
    return nullptr;
  }
  array->filled = i + 1;
  return static_cast<T*>(array->rows) + i;
}

Test_Prod_Def read_prod_def(Input_Adapter* a) {
  return Test_Prod_Def{I(a, 0), I(a, 1), I(a, 2), D(a, 3)};
}

int prod_def_rows_row(void* context, Input_Adapter* a, Command*) {
  const Test_Prod_Def row = read_prod_def(a);
  if (auto* e = row_element<Test_Prod_Def>(a, static_cast<Tst_Row_Array*>(context))) *e = row;
  return 0;
}

int cust_seg_rows_row(void* context, Input_Adapter* a, Command*) {
  const int32_t id = I(a, 0, -1);
  if (auto* e = row_element<Test_Cust_Seg>(a, static_cast<Tst_Row_Array*>(context))) {
    e->customer_segment_id = id;
  }
  return 0;
}

int prod_sold_rows_row(void* context, Input_Adapter* a, Command*) {
  const Test_Prod_Sold row{I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), D(a, 5), D(a, 6), D(a, 7)};
  if (auto* e = row_element<Test_Prod_Sold>(a, static_cast<Tst_Row_Array*>(context))) *e = row;
  return 0;
}

// ---- Instance destinations
// ------------------------------------------------------------------------

bool has_maps(Input_Adapter* a, const Belu_Instance* in) {
  if (in->res_map.buckets == nullptr || in->prod_map.buckets == nullptr ||
      in->cs_map.buckets == nullptr) {
    skip_row(a, 0, row_number(a), "the instance has no maps yet");
    return false;
  }
  return true;
}

int prod_def_row(void* context, Input_Adapter* a, Command*) {
  auto* in = static_cast<Belu_Instance*>(context);
  const Test_Prod_Def row = read_prod_def(a);
  if (!has_maps(a, in)) return 0;
  tst_add_product_definitions(in, &row, 1);
  return 0;
}

int cust_seg_row(void* context, Input_Adapter* a, Command*) {
  auto* in = static_cast<Belu_Instance*>(context);
  const int32_t id = I(a, 0, -1);
  if (!has_maps(a, in)) return 0;
  tst_add_customer_segments(in, &id, 1);
  return 0;
}

int upgrade_path_row(void* context, Input_Adapter* a, Command*) {
  auto* in = static_cast<Belu_Instance*>(context);
  const int32_t from_id = I(a, 0);
  const int32_t to_id = I(a, 1);
  Belu_Resource* from = instance_resource(a, in, 0, from_id);
  if (from == nullptr) return 0;
  Belu_Resource* to = instance_resource(a, in, 1, to_id);
  if (to == nullptr) return 0;
  belu_resource_add_upgrade_path(from, nullptr, to);
  belu_resource_add_upgrade_path(to, from, nullptr);
  // The engine refuses paths that lead back to where they start (the leg optimisation follows
  // them without end) by failing the instance: checked after each row, so that the row that
  // closes a cycle is named.
  if (belu_instance_is_failed(in)) return 0;
  belu_instance_check_upgrade_cycles(in);
  if (belu_instance_is_failed(in)) {
    base_log("ERROR2",
             "Table %s, row %d, column %s = %d: the path from %d to %d closes a cycle of "
             "upgrade paths, which the engine refuses; the instance fails.\n",
             a->table_name, row_number(a), a->column_names[1], to_id, from_id, to_id);
    t_rows_skipped += 1;
  }
  return 0;
}

int resource_capacity_row(void* context, Input_Adapter* a, Command*) {
  auto* in = static_cast<Belu_Instance*>(context);
  const int32_t period = I(a, 0, -1);
  const int32_t id = I(a, 1);
  const int32_t capacity = I(a, 2);
  const int32_t night = instance_night(a, in, 0, period);
  if (night < 0) return 0;
  Belu_Resource* r = instance_resource(a, in, 1, id);
  if (r == nullptr) return 0;
  r->effective_capacity[night] = capacity;
  return 0;
}

int resource_details_row(void* context, Input_Adapter* a, Command*) {
  auto* in = static_cast<Belu_Instance*>(context);
  const int32_t period = I(a, 0);
  const int32_t id = I(a, 1);
  const int32_t effective = I(a, 2);
  const int32_t remaining = I(a, 3);
  const double cost_of_walk = D(a, 4);
  const int32_t ovbk_upper_bound = I(a, 5, -1);
  const int32_t ovbk_override = I(a, 6, -1);
  const int32_t upgrade_upper_bound = I(a, 7, -1);
  const double occupancy_pct = D(a, 8, 0.0);
  // What the engine's wash leaves of a night's capacity: the capacity less the units on the
  // books, of which a resource has at most BELU_MAX_ON_BOOKS.
  if (remaining > effective || static_cast<int64_t>(remaining) < effective - BELU_MAX_ON_BOOKS) {
    skip_row(a, 3, remaining, "not from effective_capacity - 1000000 to effective_capacity");
    return 0;
  }
  if (instance_night(a, in, 0, period) < 0) return 0;
  if (in->res_reverse_map == nullptr || reverse_map_get_index(id, in->res_reverse_map) < 0) {
    skip_row(a, 1, id, "unknown resource");
    return 0;
  }
  tst_set_resource_details(in, id, period, effective, remaining, cost_of_walk, ovbk_upper_bound,
                           ovbk_override, upgrade_upper_bound, occupancy_pct);
  return 0;
}

int instance_ovbk_row(void* context, Input_Adapter* a, Command*) {
  auto* in = static_cast<Belu_Instance*>(context);
  const int32_t period = I(a, 0);
  const int32_t bound = I(a, 1, -1);
  if (instance_night(a, in, 0, period) < 0) return 0;
  if (in->ovbk_upper_bound == nullptr) {
    skip_row(a, 0, period, "the instance has no per-night arrays");
    return 0;
  }
  belu_instance_set_ovbk_upper_bound(in, period, bound);
  return 0;
}

int customer_segment_rank_row(void* context, Input_Adapter* a, Command*) {
  auto* in = static_cast<Belu_Instance*>(context);
  const int32_t cs_id = I(a, 0);
  const int32_t resource_id = I(a, 1);
  const int32_t rank = I(a, 2);
  Belu_Res_Cs* res_cs = in->res_cs_matrix != nullptr
                            ? belu_instance_get_res_cs_by_id(resource_id, cs_id, in)
                            : nullptr;
  if (res_cs == nullptr) {
    skip_row(a, 1, resource_id, "no pair of this resource and customer segment");
    return 0;
  }
  belu_res_cs_set_rank(res_cs, rank);
  return 0;
}

int upgrade_upper_bound_row(void* context, Input_Adapter* a, Command*) {
  auto* in = static_cast<Belu_Instance*>(context);
  const int32_t period = I(a, 0, -1);
  const int32_t id = I(a, 1);
  const int32_t bound = I(a, 2);
  const int32_t night = instance_night(a, in, 0, period);
  if (night < 0) return 0;
  Belu_Resource* r = instance_resource(a, in, 1, id);
  if (r == nullptr) return 0;
  r->upgrade_upper_bound[night] = bound;
  return 0;
}

int pricing_control_row(void* context, Input_Adapter* a, Command*) {
  auto* in = static_cast<Belu_Instance*>(context);
  const int32_t cs_id = I(a, 0);
  const int32_t product_id = I(a, 1);
  const int32_t group_id = I(a, 2);
  Column_Text text(a, 3);
  const char* control_type = text.text();
  Belu_Prod_Cs* pair = in->prod_cs_map.buckets != nullptr
                           ? belu_instance_get_prod_cs(product_id, cs_id, in)
                           : nullptr;
  if (pair == nullptr) {
    base_log("ERROR2",
             "Prod_Cs combination could not be found for product_id %d and customer_segment_id "
             "of %d not found while loading PRICING_CONTROL table\n",
             product_id, cs_id);
    t_rows_skipped += 1;
  } else if (control_type == nullptr) {
    skip_row(a, 3, group_id, "missing control type for control group");
  } else {
    belu_prod_cs_add_control_group(pair, group_id, control_type, in, 1);
  }
  return 0;
}

int service_length_config_row(void* context, Input_Adapter* a, Command*) {
  auto* in = static_cast<Belu_Instance*>(context);
  const int32_t length = I(a, 0);
  if (in->service_key_map == nullptr) {
    skip_row(a, 0, length, "the instance has no service-length map");
    return 0;
  }
  reverse_map_add(in->service_key_map, length);
  return 0;
}

// ---- Manager destinations
// ---------------------------------------------------------------------------

// The night and resource index of a row's first two columns; false (reported) when either is
// unknown or the manager has no such table.
bool night_and_resource(Input_Adapter* a, const Belu_Opt_Manager* m, const void* table,
                        int32_t period, int32_t resource_id, int32_t* night, int32_t* r) {
  *night = manager_night(a, m, 0, period);
  if (*night < 0) return false;
  *r = manager_resource(a, m, 1, resource_id);
  if (*r < 0) return false;
  if (table == nullptr) {
    skip_row(a, 0, period, "the manager has no table for this row");
    return false;
  }
  return true;
}

int marginal_demand_row(void* context, Input_Adapter* a, Command*) {
  auto* m = static_cast<Belu_Opt_Manager*>(context);
  const int32_t product_id = I(a, 0);
  const int32_t start = I(a, 1);
  const int32_t length = I(a, 2);
  const int32_t cs_id = I(a, 3);
  const double price = D(a, 4);
  const double demand = D(a, 5);
  const double variance = D(a, 6);
  const int32_t opt_flag = I(a, 7);
  Belu_Prod_Cs* pair = pair_of(a, m->instance, 0, product_id, cs_id);
  if (pair == nullptr) return 0;
  // The decomposition prices a stay at the bid prices of its nights: it must arrive inside the
  // horizon and last at least one night.
  if (manager_night(a, m, 1, start) < 0 || !stay_length(a, 2, length)) return 0;
  auto* d = new_record<Belu_Opt_Los_Prod_Demand>("sizeof(Belu_Opt_Los_Prod_Demand)");
  d->prod_cs = pair;
  d->rlp_product_idx = m->instance->prod_reverse_map != nullptr
                           ? reverse_map_get_index(product_id, m->instance->prod_reverse_map)
                           : -1;
  d->arrival_dt = start;
  d->los = length;
  d->price = price;
  d->demand = demand;
  d->demand_var = variance;
  d->opt_flag = opt_flag;
  opt_ref_list_append(&m->all_los_demand_list, d);
  return 0;
}

int bid_price_row(void* context, Input_Adapter* a, Command*) {
  auto* m = static_cast<Belu_Opt_Manager*>(context);
  const int32_t period = I(a, 0, -1);
  const int32_t resource_id = I(a, 1, -1);
  const double bid_price = D(a, 2, 0.0);
  int32_t night = 0, r = 0;
  if (!night_and_resource(a, m, m->bid_price, period, resource_id, &night, &r)) return 0;
  m->bid_price[night][r] = bid_price;
  return 0;
}

// The LOS and leg records of a leg-demand row, the leg appended to its night and resource.
struct Leg_Row {
  Belu_Opt_Los_Prod_Demand* los;
  Belu_Opt_Leg_Res_Demand* leg;
};

bool new_leg_row(Input_Adapter* a, Belu_Opt_Manager* m, Leg_Row* out) {
  const int32_t period = I(a, 0, -1);
  const int32_t resource_id = I(a, 1, -1);
  const int32_t product_id = I(a, 2, -1);
  const int32_t cs_id = I(a, 3, -1);
  int32_t night = 0, r = 0;
  if (!night_and_resource(a, m, m->leg_demand, period, resource_id, &night, &r)) return false;
  Belu_Prod_Cs* pair = pair_of(a, m->instance, 2, product_id, cs_id);
  if (pair == nullptr) return false;
  out->los = new_record<Belu_Opt_Los_Prod_Demand>("sizeof(Belu_Opt_Los_Prod_Demand)");
  out->leg = new_record<Belu_Opt_Leg_Res_Demand>("sizeof(Belu_Opt_Leg_Res_Demand)");
  out->los->prod_cs = pair;
  out->leg->los_demand = out->los;
  opt_ref_list_append(&m->leg_demand[night][r], out->leg);
  return true;
}

int leg_demand_row(void* context, Input_Adapter* a, Command*) {
  auto* m = static_cast<Belu_Opt_Manager*>(context);
  const double demand = D(a, 4, -1.0);
  const int32_t los = I(a, 5, -1);
  const double los_rate = D(a, 6, -1.0);
  const double cancel_rate = D(a, 7, -1.0);
  const double noshow_rate = D(a, 8, -1.0);
  const double cancel_refund = D(a, 9, -1.0);
  const double noshow_refund = D(a, 10, -1.0);
  const double leg_rate = D(a, 11, -1.0);
  const int32_t force_open = I(a, 12, -1);
  if (!stay_length(a, 5, los)) return 0;
  Leg_Row row{};
  if (!new_leg_row(a, m, &row)) return 0;
  row.los->demand = demand;
  row.los->los = los;
  row.los->los_price = los_rate;
  row.los->cancel_rate = cancel_rate;
  row.los->noshow_rate = noshow_rate;
  row.los->cancel_refund_pct = cancel_refund;
  row.los->noshow_refund_pct = noshow_refund;
  row.leg->leg_rate = leg_rate;
  row.leg->force_open = force_open;
  return 0;
}

int leg_demand2_row(void* context, Input_Adapter* a, Command*) {
  auto* m = static_cast<Belu_Opt_Manager*>(context);
  const double demand = D(a, 4, -1.0);
  const int32_t los = I(a, 5, -1);
  const double los_rate = D(a, 6, -1.0);
  const double cancel_rate = D(a, 7, -1.0);
  const double noshow_rate = D(a, 8, -1.0);
  const double cancel_refund = D(a, 9, -1.0);
  const double noshow_refund = D(a, 10, -1.0);
  if (!stay_length(a, 5, los)) return 0;
  Leg_Row row{};
  if (!new_leg_row(a, m, &row)) return 0;
  row.leg->demand = demand;
  row.los->los = los;
  row.los->los_price = los_rate;
  row.los->cancel_rate = cancel_rate;
  row.los->noshow_rate = noshow_rate;
  row.los->cancel_refund_pct = cancel_refund;
  row.los->noshow_refund_pct = noshow_refund;
  return 0;
}

// leg_demand3 and leg_demand4: the same columns, 4 with the refund percents before los_rate.
int leg_demand34_row(Belu_Opt_Manager* m, Input_Adapter* a, bool refunds) {
  const double leg_rate = D(a, 4, -1.0);
  const double demand = D(a, 5, -1.0);
  const double variance = D(a, 6, -1.0);
  const double cancel_rate = D(a, 7, -1.0);
  const double noshow_rate = D(a, 8, -1.0);
  const int next = refunds ? 11 : 9;
  const double cancel_refund = refunds ? D(a, 9, -1.0) : 0.0;
  const double noshow_refund = refunds ? D(a, 10, -1.0) : 0.0;
  const double los_rate = D(a, next, -1.0);
  const int32_t los = I(a, next + 1, -1);
  if (!stay_length(a, next + 1, los)) return 0;
  Leg_Row row{};
  if (!new_leg_row(a, m, &row)) return 0;
  row.leg->demand = demand;
  row.leg->variance = variance;
  row.leg->leg_rate = leg_rate;
  row.los->los = los;
  row.los->los_price = los_rate;
  row.los->cancel_rate = cancel_rate;
  row.los->noshow_rate = noshow_rate;
  if (refunds) {
    row.los->cancel_refund_pct = cancel_refund;
    row.los->noshow_refund_pct = noshow_refund;
  }
  return 0;
}

int leg_demand3_row(void* context, Input_Adapter* a, Command*) {
  return leg_demand34_row(static_cast<Belu_Opt_Manager*>(context), a, false);
}

int leg_demand4_row(void* context, Input_Adapter* a, Command*) {
  return leg_demand34_row(static_cast<Belu_Opt_Manager*>(context), a, true);
}

int leg_demand6_row(void* context, Input_Adapter* a, Command*) {
  auto* m = static_cast<Belu_Opt_Manager*>(context);
  const double demand = D(a, 4, -1.0);
  const double cancel_rate = D(a, 5, -1.0);
  const double noshow_rate = D(a, 6, -1.0);
  const double rate = D(a, 7, -1.0);
  const int32_t los = I(a, 8, -1);
  const double cancel_refund = D(a, 9, -1.0);
  const double noshow_refund = D(a, 10, -1.0);
  const double rev_adj = D(a, 11, -1.0);
  if (!stay_length(a, 8, los)) return 0;
  Leg_Row row{};
  if (!new_leg_row(a, m, &row)) return 0;
  row.leg->demand = demand;
  row.los->los = los;
  row.los->price = rate;
  row.los->cancel_rate = cancel_rate;
  row.los->noshow_rate = noshow_rate;
  row.los->cancel_refund_pct = cancel_refund;
  row.los->noshow_refund_pct = noshow_refund;
  row.los->rev_adj = rev_adj;
  return 0;
}

int cancel_noshow_refund_row(void* context, Input_Adapter* a, Command*) {
  auto* m = static_cast<Belu_Opt_Manager*>(context);
  Belu_Instance* in = m->instance;
  const int32_t product_id = I(a, 0, -1);
  const int32_t cs_id = I(a, 1, -1);
  const int32_t start = I(a, 2, -1);
  const int32_t length = I(a, 3, -1);
  const int32_t window = I(a, 4, -1);
  const double cancel_refund = D(a, 5, -1.0);
  const double noshow_refund = D(a, 6, -1.0);
  Belu_Prod_Cs* pair = pair_of(a, in, 0, product_id, cs_id);
  if (pair == nullptr) return 0;
  const int32_t stay = instance_night(a, in, 2, start);
  if (stay < 0) return 0;
  const int32_t los_idx =
      key_index(a, in->service_key_map, 3, length, "service length not configured");
  if (los_idx < 0) return 0;
  belu_prod_cs_own_cells(pair, in);  // the row writes the cell
  Price_Point_Demand* cell = nullptr;
  if (pair->has_booking_windows == 1) {
    const int32_t bw_idx =
        key_index(a, in->booking_window_map, 4, window, "booking window not configured");
    if (bw_idx < 0) return 0;
    if (pair->ppd_bw != nullptr) cell = pair->ppd_bw[stay][los_idx][bw_idx];
  } else if (pair->ppd != nullptr) {
    cell = pair->ppd[stay][los_idx];
  }
  if (cell == nullptr || cell->noshow == nullptr) {
    skip_row(a, 0, product_id, "the pair has no price points");
    return 0;
  }
  cell->noshow->cancel_refund_pct = cancel_refund;
  cell->noshow->noshow_refund_pct = noshow_refund;
  return 0;
}

int prod_cs_horizon_row(void* context, Input_Adapter* a, Command*) {
  auto* m = static_cast<Belu_Opt_Manager*>(context);
  const int32_t product_id = I(a, 0, -1);
  const int32_t cs_id = I(a, 1, -1);
  const int32_t flag = I(a, 2, -1);
  Belu_Prod_Cs* pair = pair_of(a, m->instance, 0, product_id, cs_id);
  if (pair == nullptr) return 0;
  // -1 is the pair's own "not yet known"; anything else than -1, 0 or 1 has no meaning.
  if (flag < -1 || flag > 1) {
    skip_row(a, 2, flag, "horizon flag is not 0 or 1");
    return 0;
  }
  pair->has_booking_windows = flag;
  belu_prod_cs_add_price_point_demand(pair, m->instance);
  return 0;
}

int instance_map_row(void* context, Input_Adapter* a, Command*) {
  auto* m = static_cast<Belu_Opt_Manager*>(context);
  Belu_Instance* in = m->instance;
  in->forecast_instance_id = I(a, 0);
  auto* f = new_record<Forecast_Instance>("sizeof(Forecast_Instance)");
  f->forecast_instance_id = in->forecast_instance_id;
  f->booking_window_config_id = -1;
  f->service_length_config_id = -1;
  f->service_key_map = reverse_map_create(10);
  f->booking_window_map = reverse_map_create(10);
  hash_map_record_init(&f->booking_windows, 5, hash_map_int_hash, hash_map_int_equal,
                       base_get_pool());
  in->forecast_instance = f;
  return 0;
}

int bucket_demand_row(void* context, Input_Adapter* a, Command*) {
  auto* m = static_cast<Belu_Opt_Manager*>(context);
  const int32_t period = I(a, 0, -1);
  const int32_t resource_id = I(a, 1, -1);
  const int32_t start_index = I(a, 2, -1);
  const double demand = D(a, 3, -1.0);
  const double variance = D(a, 4, -1.0);
  const double rate = D(a, 5, -1.0);
  const double protection = D(a, 6, -1.0);
  int32_t night = 0, r = 0;
  if (!night_and_resource(a, m, m->buckets, period, resource_id, &night, &r)) return 0;
  // The buckets of a night and resource split its leg demands in order, as the leg
  // optimisation makes them: the first starts at index 0 and each later one after the one
  // before it (the methods take a bucket's leg demands up to the next bucket's start).
  const OD_RC_Bucket& buckets = m->buckets[night][r];
  if (buckets.size == 0 && start_index != 0) {
    skip_row(a, 2, start_index, "the first bucket of a night and resource starts at index 0");
    return 0;
  }
  if (buckets.size > 0) {
    const int32_t previous =
        opt_ref_list_at<Belu_Opt_Bucket>(buckets, buckets.size - 1)->start_index;
    if (start_index <= previous) {
      skip_row(a, 2, start_index, "a bucket starts after the bucket before it");
      return 0;
    }
  }
  auto* bucket = new_record<Belu_Opt_Bucket>("sizeof(Belu_Opt_Bucket)");
  bucket->start_index = start_index;
  bucket->demand = demand;
  bucket->variance = variance;
  bucket->fare = rate;
  bucket->protection = protection;
  opt_ref_list_append(&m->buckets[night][r], bucket);
  return 0;
}

int ovbk_stats_row(void* context, Input_Adapter* a, bool adjusted) {
  auto* m = static_cast<Belu_Opt_Manager*>(context);
  const int32_t period = I(a, 0, -1);
  const int32_t resource_id = I(a, 1, -1);
  const double sum_s = D(a, 2, 0.0);
  const double sum_rev = D(a, 3, 0.0);
  const double sum_rev_adj = adjusted ? D(a, 4, 0.0) : 0.0;
  int32_t night = 0, r = 0;
  if (!night_and_resource(a, m, m->ovbk_stats, period, resource_id, &night, &r)) return 0;
  Belu_Opt_Ovbk_Stats& stats = m->ovbk_stats[night][r];
  stats.sum_s = sum_s;
  stats.sum_rev = sum_rev;
  if (adjusted) stats.sum_rev_adj = sum_rev_adj;
  return 0;
}

int ovbk_stats_plain_row(void* context, Input_Adapter* a, Command*) {
  return ovbk_stats_row(context, a, false);
}

int ovbk_stats2_row(void* context, Input_Adapter* a, Command*) {
  return ovbk_stats_row(context, a, true);
}

int leg_demand_built_row(void* context, Input_Adapter* a, Command*) {
  auto* m = static_cast<Belu_Opt_Manager*>(context);
  const int32_t period = I(a, 0);
  const int32_t resource_id = I(a, 1);
  const double demand = D(a, 2);
  const double variance = D(a, 3);
  const double rate = D(a, 4);
  const int32_t force_open = I(a, 5, 0);
  const int32_t rank = I(a, 6, 0);
  int32_t night = 0, r = 0;
  if (!night_and_resource(a, m, m->leg_demand, period, resource_id, &night, &r)) return 0;
  Belu_Opt_Leg_Res_Demand* leg =
      tst_add_leg_demand(m, period, resource_id, demand, variance, rate, force_open);
  leg->rank = rank;
  return 0;
}

int resource_ovbk_stats_row(void* context, Input_Adapter* a, Command*) {
  auto* m = static_cast<Belu_Opt_Manager*>(context);
  const int32_t period = I(a, 0);
  const int32_t resource_id = I(a, 1);
  const double sum_s = D(a, 2);
  const double sum_sq = D(a, 3);
  const double sum_spq = D(a, 4);
  const double sum_rev = D(a, 5, 0.0);
  const double rate = D(a, 6);
  const double cancel_rate = D(a, 7);
  const double noshow_rate = D(a, 8);
  const double cancel_refund = D(a, 9);
  const double noshow_refund = D(a, 10);
  int32_t night = 0, r = 0;
  if (!night_and_resource(a, m, m->ovbk_stats, period, resource_id, &night, &r)) return 0;
  tst_set_resource_ovbk_stats(m, resource_id, period, sum_s, sum_sq, sum_spq, sum_rev, rate,
                              cancel_rate, noshow_rate, cancel_refund, noshow_refund);
  return 0;
}

int cost_of_walk_row(void* context, Input_Adapter* a, Command*) {
  auto* m = static_cast<Belu_Opt_Manager*>(context);
  const int32_t period = I(a, 0, -1);
  const int32_t resource_id = I(a, 1);
  const double cost = D(a, 2);
  const int32_t night = manager_night(a, m, 0, period);
  if (night < 0) return 0;
  if (instance_night(a, m->instance, 0, period) < 0) return 0;
  Belu_Resource* resource = instance_resource(a, m->instance, 1, resource_id);
  if (resource == nullptr) return 0;
  if (m->rc_data == nullptr ||
      !index_below(a, 1, resource->index, m->num_rc, "resource without a dense index")) {
    return 0;
  }
  belu_resource_set_cost_of_walk(resource, period, cost);
  m->rc_data[night][resource->index].avg_cow = cost;
  return 0;
}

int los_price_grid_demand_row(void* context, Input_Adapter* a, Command*) {
  auto* m = static_cast<Belu_Opt_Manager*>(context);
  const int32_t product_id = I(a, 0);
  const int32_t start = I(a, 1);
  const int32_t length = I(a, 2);
  const int32_t cs_id = I(a, 3);
  const int32_t bw_idx = I(a, 4);
  const int32_t price_id = I(a, 5);
  const double price = D(a, 6);
  const double demand = D(a, 7);
  Belu_Prod_Cs* pair = pair_of(a, m->instance, 0, product_id, cs_id);
  if (pair == nullptr) return 0;
  auto* d = new_record<Belu_Opt_Los_Prod_Demand>("sizeof(Belu_Opt_Los_Prod_Demand)");
  d->prod_cs = pair;
  d->arrival_dt = start;
  d->los = length;
  d->hb_id = bw_idx;
  d->price_point_id = price_id;
  d->price = price;
  d->demand = demand;
  d->los_price = price;
  opt_ref_list_append(&m->all_los_demand_list, d);
  return 0;
}

int mr_demand_row(void* context, Input_Adapter* a, Command*) {
  auto* m = static_cast<Belu_Opt_Manager*>(context);
  const int32_t product_id = I(a, 0);
  const int32_t cs_id = I(a, 1);
  const int32_t bw_idx = I(a, 2);
  const double mr_price = D(a, 3);
  const double demand = D(a, 4);
  const int32_t opt_flag = I(a, 5);
  const int32_t arrival = I(a, 6);
  Belu_Prod_Cs* pair = pair_of(a, m->instance, 0, product_id, cs_id);
  if (pair == nullptr) return 0;
  auto* d = new_record<Belu_Opt_Los_Prod_Demand>("sizeof(Belu_Opt_Los_Prod_Demand)");
  d->prod_cs = pair;
  d->hb_id = bw_idx;
  d->price = mr_price;
  d->demand = demand;
  d->opt_flag = opt_flag;
  d->arrival_dt = arrival;
  opt_ref_list_append(&m->all_los_demand_list, d);
  return 0;
}

int booking_pace_row(void* context, Input_Adapter* a, Command*) {
  auto* m = static_cast<Belu_Opt_Manager*>(context);
  const int32_t product_id = I(a, 0);
  const int32_t cs_id = I(a, 1);
  const int32_t bw_idx = I(a, 2);
  const int32_t price_id = I(a, 3);
  const double demand = D(a, 4);
  Belu_Prod_Cs* pair = pair_of(a, m->instance, 0, product_id, cs_id);
  if (pair == nullptr) return 0;
  Price_Point_Demand* cell = first_stay_cell(a, pair, m->instance, 2, bw_idx);
  if (cell == nullptr) return 0;
  auto* point = new_record<Price_Demand>("sizeof(Price_Demand)");
  point->price_id = price_id;
  point->demand = demand;
  opt_ref_list_append(&cell->prices, point);
  return 0;
}

int cancel_noshow_fcst_row(void* context, Input_Adapter* a, Command*) {
  auto* m = static_cast<Belu_Opt_Manager*>(context);
  const int32_t product_id = I(a, 0);
  const int32_t cs_id = I(a, 1);
  const int32_t bw_idx = I(a, 2);
  const double noshow_rate = D(a, 3);
  const double cancel_refund = D(a, 4);
  const double noshow_refund = D(a, 5);
  Belu_Prod_Cs* pair = pair_of(a, m->instance, 0, product_id, cs_id);
  if (pair == nullptr) return 0;
  Price_Point_Demand* cell = first_stay_cell(a, pair, m->instance, 2, bw_idx);
  if (cell == nullptr || cell->noshow == nullptr) return 0;
  cell->noshow->noshow_rate = noshow_rate;
  cell->noshow->cancel_refund_pct = cancel_refund;
  cell->noshow->noshow_refund_pct = noshow_refund;
  return 0;
}

int booking_window_config_row(void* context, Input_Adapter* a, Command*) {
  auto* m = static_cast<Belu_Opt_Manager*>(context);
  Belu_Instance* in = m->instance;
  const int32_t id = I(a, 0);
  const int32_t start = I(a, 1);
  const int32_t end = I(a, 2);
  if (in->forecast_instance == nullptr || in->booking_window_map == nullptr) {
    skip_row(a, 0, id, "no forecast instance or booking-window map (instance_map first)");
    return 0;
  }
  // The rest of what the engine's loader asks of a window: an id of its own, and an end after
  // its start (the methods map the days from start + 1 to end to it).
  if (id < 1) {
    skip_row(a, 0, id, "not a window's id (above 0)");
    return 0;
  }
  if (end <= start) {
    skip_row(a, 2, end, "not after booking_window_start");
    return 0;
  }
  if (reverse_map_get_index(id, in->booking_window_map) != -1) {
    skip_row(a, 0, id, "a window of this id is configured already");
    return 0;
  }
  auto* window = new_record<Booking_Window>("sizeof(Booking_Window)");
  window->booking_window_id = id;
  window->start = start;
  window->end = end;
  hash_map_record_put(&in->forecast_instance->booking_windows, static_cast<Hash_Map_Key>(id),
                      window);
  reverse_map_add(in->booking_window_map, id);
  return 0;
}

// ---- Loading ----------------------------------------------------------------------------------

// The parameter tables of the tests of workflow 1's steps that name a workflow.
bool names_a_step_of_workflow_1(int32_t table_number) {
  switch (table_number) {
    case TST_ONBOOK_WASH_PARAMS:
    case TST_INIT_OVBK_PARAMS:
    case TST_UPDATE_OVBK_PARAMS:
    case TST_OCPN_REV_FCST_PARAMS:
      return true;
    default:
      return false;
  }
}

bool is_parameter_table(int32_t table_number) {
  switch (table_number) {
    case TST_ONBOOK_WASH_PARAMS:
    case TST_INIT_OVBK_PARAMS:
    case TST_UPDATE_OVBK_PARAMS:
    case TST_DECMPS_PARAMS:
    case TST_OCPN_REV_FCST_PARAMS:
    case TST_LEG_PARAMS:
    case TST_BAR_DECISION_PARAMS:
    case TST_TIME_DP_PARAMS:
      return true;
    default:
      return false;
  }
}

// One load of a stored table: the table's own row callback and destination, and the rows that
// reached it.
struct Stored_Load {
  Input_Row_Callback callback;
  void* destination;
  int32_t table;
  bool parameters;
  int32_t taken;
};

// Every row of a stored table passes here: its columns are held to the engine's rules and a
// parameter row to what an instance may have before its record is filled, and a row refused
// for a cell ends here, before anything of it is used. A parameter table holds one row: the
// test takes row 1, and a later row, checked as any, is refused.
int stored_row(void* context, Input_Adapter* a, Command* cmd) {
  auto* load = static_cast<Stored_Load*>(context);
  try {
    if (!engine_columns_usable(a, load->table)) return 0;
    if (load->parameters && !parameter_row_usable(a, names_a_step_of_workflow_1(load->table))) {
      return 0;
    }
    if (load->parameters && row_number(a) > 1) {
      base_log("ERROR2",
               "Table %s, row %d: a parameter table holds one row, and the test takes row 1; "
               "the row is skipped.\n",
               a->table_name, row_number(a));
      t_rows_skipped += 1;
      return 0;
    }
    const int rc = load->callback(load->destination, a, cmd);
    load->taken += 1;
    return rc;
  } catch (const Refused_Row&) {
    return 0;
  }
}

// ---- The descriptions
// -------------------------------------------------------------------------------

constexpr Input_Adapter_Params stored_table(const char* name, Input_Row_Callback callback,
                                            std::initializer_list<const char*> columns) {
  Input_Adapter_Params params{};
  params.db_type = kNativeTable;
  params.table_name = name;
  params.num_columns = static_cast<int32_t>(columns.size());
  int32_t i = 0;
  for (const char* column : columns) params.column_names[i++] = column;
  params.row_callback = callback;
  return params;
}

#define STORED_TABLE(name, callback, ...) stored_table(name, callback, {__VA_ARGS__})

#define LEG_KEYS "service_period", "resource_id", "product_id", "customer_segment_id"

}  // namespace

extern "C" {

const Input_Adapter_Params belu_opt_auto_test_tables[BELU_OPT_AUTO_TEST_TABLE_COUNT] = {
    STORED_TABLE("onbook_wash_params", int_params_row, "instance_id", "opt_start_period",
                 "opt_end_period", "current_period", "workflow", "num_cs", "prod_def_size",
                 "prod_sold_size"),
    STORED_TABLE("init_ovbk_params", int_params_row, "instance_id", "opt_start_period",
                 "opt_end_period", "current_period", "workflow", "num_cs", "prod_def_size"),
    STORED_TABLE("update_ovbk_params", int_params_row, "instance_id", "opt_start_period",
                 "opt_end_period", "current_period", "workflow", "dmd_dist", "num_cs",
                 "prod_def_size"),
    STORED_TABLE("decmps_params", decmps_params_row, "opt_start_period", "opt_end_period"),
    STORED_TABLE("ocpn_rev_fcst_params", int_params_row, "instance_id", "opt_start_period",
                 "opt_end_period", "current_period", "dmd_dist", "workflow", "num_cs",
                 "prod_def_size", "prod_sold_size"),
    STORED_TABLE("leg_params", leg_params_row, "opt_start_period", "opt_end_period",
                 "opt_bucket_fare_value_thresh", "opt_bucket_fare_ratio_thresh",
                 "opt_lrv_delta_cutoff", "opt_algo", "opt_distribution"),
    STORED_TABLE("product_definition", prod_def_rows_row, "product_id", "resource_id", "quantity",
                 "revenue_pct"),
    STORED_TABLE("customer_segment", cust_seg_rows_row, "customer_segment_id"),
    STORED_TABLE("product_definition", prod_def_row, "product_id", "resource_id", "quantity",
                 "revenue_pct"),
    STORED_TABLE("customer_segment", cust_seg_row, "customer_segment_id"),
    STORED_TABLE("product_sold", prod_sold_rows_row, "product_id", "customer_segment_id",
                 "service_start", "service_length", "sold", "revenue", "cancel_rate",
                 "noshow_rate"),
    STORED_TABLE("marginal_demand", marginal_demand_row, "product_id", "service_start",
                 "service_length", "customer_segment_id", "price", "demand", "demand_var",
                 "opt_flag"),
    STORED_TABLE("bid_price", bid_price_row, "service_period", "resource_id", "bid_price"),
    STORED_TABLE("leg_demand", leg_demand_row, LEG_KEYS, "demand", "los", "los_rate", "cancel_rate",
                 "noshow_rate", "cancel_refund_pct", "noshow_refund_pct", "leg_rate", "force_open"),
    STORED_TABLE("leg_demand2", leg_demand2_row, LEG_KEYS, "demand", "los", "los_rate",
                 "cancel_rate", "noshow_rate", "cancel_refund_pct", "noshow_refund_pct"),
    STORED_TABLE("leg_demand3", leg_demand3_row, LEG_KEYS, "leg_rate", "demand", "demand_var",
                 "cancel_rate", "noshow_rate", "los_rate", "los"),
    STORED_TABLE("leg_demand4", leg_demand4_row, LEG_KEYS, "leg_rate", "demand", "demand_var",
                 "cancel_rate", "noshow_rate", "cancel_refund_pct", "noshow_refund_pct", "los_rate",
                 "los"),
    STORED_TABLE("leg_demand6", leg_demand6_row, LEG_KEYS, "demand", "cancel_rate", "noshow_rate",
                 "rate", "los", "cancel_refund_pct", "noshow_refund_pct", "rev_adj"),
    STORED_TABLE("cancel_noshow_refund_config", cancel_noshow_refund_row, "product_id",
                 "customer_segment_id", "service_start", "service_length", "booking_window_id",
                 "cancel_refund_pct", "noshow_refund_pct"),
    STORED_TABLE("prod_cs_horizon", prod_cs_horizon_row, "product_id", "customer_segment_id",
                 "is_horizon_present"),
    STORED_TABLE("instance_map", instance_map_row, "forecast_instance_id"),
    STORED_TABLE("bucket_demand", bucket_demand_row, "service_period", "resource_id", "start_index",
                 "demand", "demand_var", "rate", "protection_level"),
    STORED_TABLE("ovbk_stats", ovbk_stats_plain_row, "service_period", "resource_id", "sum_s",
                 "sum_rev"),
    STORED_TABLE("ovbk_stats2", ovbk_stats2_row, "service_period", "resource_id", "sum_s",
                 "sum_rev", "sum_rev_adj"),
    STORED_TABLE("upgrade_path", upgrade_path_row, "from_resource_id", "to_resource_id"),
    STORED_TABLE("resource_capacity", resource_capacity_row, "service_period", "resource_id",
                 "effective_capacity"),
    STORED_TABLE("leg_demand", leg_demand_built_row, "service_period", "resource_id", "demand",
                 "demand_var", "rate", "force_open_flag", "rank"),
    STORED_TABLE("resource_ovbk_stats", resource_ovbk_stats_row, "service_period", "resource_id",
                 "sum_s", "sum_sq", "sum_spq", "sum_rev", "rate", "cancel_rate", "noshow_rate",
                 "cancel_refund_pct", "noshow_refund_pct"),
    STORED_TABLE("resource_details", resource_details_row, "service_period", "resource_id",
                 "effective_capacity", "remaining_capacity", "cost_of_walk", "ovbk_upper_bound",
                 "ovbk_override", "upgrade_upper_bound", "occupancy_pct"),
    STORED_TABLE("instance_ovbk", instance_ovbk_row, "service_period", "ovbk_upper_bound"),
    STORED_TABLE("customer_segment_rank", customer_segment_rank_row, "customer_segment_id",
                 "resource_id", "rank"),
    STORED_TABLE("cost_of_walk", cost_of_walk_row, "service_period", "resource_id", "cost_of_walk"),
    STORED_TABLE("upgrade_upper_bound", upgrade_upper_bound_row, "service_period", "resource_id",
                 "upgrade_upper_bound"),
    STORED_TABLE("bar_decision_params", bar_decision_params_row, "opt_start_period",
                 "opt_end_period", "num_booking_window"),
    STORED_TABLE("pricing_control", pricing_control_row, "customer_segment_id", "product_id",
                 "control_group_id", "control_type"),
    STORED_TABLE("service_length_config", service_length_config_row, "service_length"),
    STORED_TABLE("los_price_grid_demand", los_price_grid_demand_row, "product_id", "service_start",
                 "service_length", "customer_segment_id", "bw_idx", "price_id", "price", "demand"),
    STORED_TABLE("time_dp_params", int_params_row, "instance_id", "opt_start_period",
                 "opt_end_period", "current_period", "workflow", "num_cs", "prod_def_size",
                 "prod_sold_size", "num_bw"),
    STORED_TABLE("mr_demand", mr_demand_row, "product_id", "customer_segment_id", "bw_idx",
                 "mr_price", "demand", "opt_flag", "ad"),
    STORED_TABLE("booking_pace", booking_pace_row, "product_id", "customer_segment_id", "bw_idx",
                 "price_id", "demand"),
    STORED_TABLE("cancel_noshow_fcst", cancel_noshow_fcst_row, "product_id", "customer_segment_id",
                 "bw_idx", "noshow_rate", "cancel_refund_pct", "noshow_refund_pct"),
    STORED_TABLE("booking_window_config", booking_window_config_row, "booking_window_id",
                 "booking_window_start", "booking_window_end"),
};

int32_t belu_opt_auto_test_load_table(void* destination, int32_t table_number) {
  if (table_number < 0 || table_number >= BELU_OPT_AUTO_TEST_TABLE_COUNT) {
    base_log("ERROR2", "No such input adapter!\n");
    return 0;
  }
  base_assert(destination != nullptr ? 1 : 0, "destination != NULL", __FILE__, __LINE__,
              "No destination for a stored test table");
  Input_Adapter_Params params = belu_opt_auto_test_tables[table_number];
  Stored_Load load{params.row_callback, destination, table_number, is_parameter_table(table_number),
                   0};
  params.row_callback = stored_row;
  params.context = &load;
  Input_Adapter* reader = input_adapter_create(&params);
  base_print("load %s\n", params.table_name);
  input_adapter_read(reader);
  input_adapter_destroy(reader);
  return load.taken;
}

void belu_opt_auto_test_count_skipped_row(void) {
  t_rows_skipped += 1;
}

int64_t belu_opt_auto_test_rows_skipped(void) {
  return t_rows_skipped;
}

int32_t tst_row_array_create(Tst_Row_Array* array, uint64_t element_size, int32_t count,
                             const char* what) {
  *array = Tst_Row_Array{};
  if (count < 0 || count > TST_ROW_ARRAY_MAX_ROWS) {
    base_log("ERROR2", "Row count %d of %s is outside 0 to %d.\n", count,
             what != nullptr ? what : "a stored table", TST_ROW_ARRAY_MAX_ROWS);
    return 0;
  }
  array->count = count;
  array->bytes = element_size * static_cast<uint64_t>(count);
  // A block of no bytes still marks the array as made.
  array->rows =
      base_malloc(array->bytes > 0 ? array->bytes : 1, __FILE__, __LINE__, "element_size * count");
  return 1;
}

void tst_row_array_free(Tst_Row_Array* array) {
  if (array->rows != nullptr) {
    base_free(array->rows, array->bytes > 0 ? array->bytes : 1, __FILE__, __LINE__);
  }
  *array = Tst_Row_Array{};
}

}  // extern "C"
