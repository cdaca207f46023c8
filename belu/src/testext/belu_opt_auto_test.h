// The stored test tables: 42 descriptions of tables that the stored-data tests read from the
// INPUT= folder, by stored table number (0 to 41), the loader that reads one into its
// destination, and the destination records that are not the instance or the manager.
//
// Destinations by number: parameter records 0-5, 33, 37; row arrays 6, 7, 10; the instance
// 8, 9, 24, 25, 28-30, 32, 34, 35; the optimisation manager (whose instance is used for the
// lookups) for the others. A row whose night lies outside the horizon, or whose resource,
// pair, service length or booking window is unknown, is skipped with an "ERROR2" message
// naming table, row, column and value; it never stops the load.
#ifndef BELU_TESTEXT_BELU_OPT_AUTO_TEST_H
#define BELU_TESTEXT_BELU_OPT_AUTO_TEST_H

#include <cstdint>

#include "service/io/input_adapter.h"
#include "testext/tst.h"

constexpr int32_t BELU_OPT_AUTO_TEST_TABLE_COUNT = 42;
// Row arrays are made for at most this many rows.
constexpr int32_t TST_ROW_ARRAY_MAX_ROWS = 1000000;

// Stored table numbers.
enum Belu_Opt_Auto_Test_Table : int32_t {
  TST_ONBOOK_WASH_PARAMS = 0,
  TST_INIT_OVBK_PARAMS = 1,
  TST_UPDATE_OVBK_PARAMS = 2,
  TST_DECMPS_PARAMS = 3,
  TST_OCPN_REV_FCST_PARAMS = 4,
  TST_LEG_PARAMS = 5,
  TST_PRODUCT_DEFINITION_ROWS = 6,
  TST_CUSTOMER_SEGMENT_ROWS = 7,
  TST_PRODUCT_DEFINITION = 8,
  TST_CUSTOMER_SEGMENT = 9,
  TST_PRODUCT_SOLD_ROWS = 10,
  TST_MARGINAL_DEMAND = 11,
  TST_BID_PRICE = 12,
  TST_LEG_DEMAND = 13,
  TST_LEG_DEMAND2 = 14,
  TST_LEG_DEMAND3 = 15,
  TST_LEG_DEMAND4 = 16,
  TST_LEG_DEMAND6 = 17,
  TST_CANCEL_NOSHOW_REFUND_CONFIG = 18,
  TST_PROD_CS_HORIZON = 19,
  TST_INSTANCE_MAP = 20,
  TST_BUCKET_DEMAND = 21,
  TST_OVBK_STATS = 22,
  TST_OVBK_STATS2 = 23,
  TST_UPGRADE_PATH = 24,
  TST_RESOURCE_CAPACITY = 25,
  TST_LEG_DEMAND_BUILT = 26,
  TST_RESOURCE_OVBK_STATS = 27,
  TST_RESOURCE_DETAILS = 28,
  TST_INSTANCE_OVBK = 29,
  TST_CUSTOMER_SEGMENT_RANK = 30,
  TST_COST_OF_WALK = 31,
  TST_UPGRADE_UPPER_BOUND = 32,
  TST_BAR_DECISION_PARAMS = 33,
  TST_PRICING_CONTROL = 34,
  TST_SERVICE_LENGTH_CONFIG = 35,
  TST_LOS_PRICE_GRID_DEMAND = 36,
  TST_TIME_DP_PARAMS = 37,
  TST_MR_DEMAND = 38,
  TST_BOOKING_PACE = 39,
  TST_CANCEL_NOSHOW_FCST = 40,
  TST_BOOKING_WINDOW_CONFIG = 41,
};

struct Test_Cust_Seg {
  int32_t customer_segment_id;
};

// The destination of a row table (6 Test_Prod_Def, 7 Test_Cust_Seg, 10 Test_Prod_Sold): count
// elements, which the rows taken fill from element 0 in row order (a skipped row takes none);
// a row beyond count is refused. filled is the number of rows stored.
struct Tst_Row_Array {
  void* rows;
  int32_t count;
  int32_t filled;
  uint64_t bytes;
};

// Parameter records: the parameter table's columns in order.
struct Tst_Onbook_Wash_Params {
  int32_t instance_id, opt_start_period, opt_end_period, current_period, workflow, num_cs,
      prod_def_size, prod_sold_size;
};
struct Tst_Init_Ovbk_Params {
  int32_t instance_id, opt_start_period, opt_end_period, current_period, workflow, num_cs,
      prod_def_size;
};
struct Tst_Update_Ovbk_Params {
  int32_t instance_id, opt_start_period, opt_end_period, current_period, workflow, dmd_dist, num_cs,
      prod_def_size;
};
struct Tst_Decmps_Params {
  int32_t opt_start_period, opt_end_period;
};
struct Tst_Ocpn_Rev_Fcst_Params {
  int32_t instance_id, opt_start_period, opt_end_period, current_period, dmd_dist, workflow, num_cs,
      prod_def_size, prod_sold_size;
};
struct Tst_Leg_Params {
  int32_t opt_start_period;
  int32_t opt_end_period;
  double opt_bucket_fare_value_thresh;
  double opt_bucket_fare_ratio_thresh;
  double opt_lrv_delta_cutoff;
  int32_t opt_algo;
  int32_t opt_distribution;
};
struct Tst_Bar_Decision_Params {
  int32_t opt_start_period, opt_end_period, num_booking_window;
  int32_t workflow;  // always 1
};
struct Tst_Time_Dp_Params {
  int32_t instance_id, opt_start_period, opt_end_period, current_period, workflow, num_cs,
      prod_def_size, prod_sold_size, num_bw;
};

extern "C" {

// The 42 descriptions, by stored table number; each load works on a copy.
extern const Input_Adapter_Params belu_opt_auto_test_tables[BELU_OPT_AUTO_TEST_TABLE_COUNT];

// Reads stored table table_number from the calling thread's data path into destination,
// printing "load <table>"; returns the number of rows that reached the destination. A number
// outside 0 to 41 is logged at "ERROR2" and reads nothing; a missing table leaves the
// destination as it was. A row with an integer cell that is not a whole int, a value that the
// engine's loader refuses in the input column of the same meaning (a capacity above 100,000,
// a service length below 1, a booking window that does not end after it starts, ...), a
// parameter row whose workflow or periods no instance may have (a workflow outside 1 to 3, a
// period outside 1 to BELU_LAST_PERIOD, a start after the end, more than
// BELU_MAX_HORIZON_NIGHTS nights, a current period after the start), or a parameter row after
// the first (the test takes row 1), is skipped with an "ERROR2" message naming table, row,
// column and value, and does not reach the destination. An upgrade path that closes a cycle
// fails the instance as the engine's loader does, naming its row.
int32_t belu_opt_auto_test_load_table(void* destination, int32_t table_number);

// The stored rows skipped on the calling thread so far, by the loader and by the tests' own
// checks of stored rows (each after an "ERROR2" line naming table, row, column and value): a
// stored-data test fails when a row of its data was skipped.
int64_t belu_opt_auto_test_rows_skipped(void);
// Counts a stored row that a test's own check skipped, after its line.
void belu_opt_auto_test_count_skipped_row(void);

// Makes an array of count zero-filled elements from the thread's pool: 1 on success, 0 for
// a count below 0 or above TST_ROW_ARRAY_MAX_ROWS (logged at "ERROR2", nothing allocated).
int32_t tst_row_array_create(Tst_Row_Array* array, uint64_t element_size, int32_t count,
                             const char* what);
void tst_row_array_free(Tst_Row_Array* array);
}

#endif
