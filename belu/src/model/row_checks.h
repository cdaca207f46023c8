// The checks every input row goes through: one checking reader for column values and one
// resolver for key columns, so that a bad value, an unknown key or a missing value is
// reported in the same words (table, row, column, value) and has the same effect on the
// instances wherever it occurs.
#ifndef BELU_MODEL_ROW_CHECKS_H
#define BELU_MODEL_ROW_CHECKS_H

#include <cstdint>
#include <initializer_list>

struct Belu_Instance;
struct Input_Adapter;

// Check items: how a column is read, the rule its value must meet and the column name the
// messages show. "_OR_ALL" items also accept -1 (none or all).
enum Check_Item : int32_t {
  CHECK_AVG_REVENUE_ADJUSTMENT = 0,  // double, missing reads 0.0
  CHECK_BOOKING_WINDOW_ID = 1,       // > 0 or -1
  CHECK_BOOKING_WINDOW_CONFIG_ID = 2,
  CHECK_BOOKING_WINDOW_START = 3,
  CHECK_BOOKING_WINDOW_END = 4,
  CHECK_CANCEL_RATE = 5,
  CHECK_CANCEL_REBOOK_RATE = 6,
  CHECK_CANCEL_REFUND_PCT = 7,
  CHECK_CONTROL_GROUP_ID = 8,
  CHECK_COST_OF_WALK = 9,
  CHECK_CUSTOMER_SEGMENT_ID = 10,
  CHECK_DEMAND = 11,
  CHECK_DEMAND_STD = 12,
  CHECK_EFFECTIVE_CAPACITY = 13,
  CHECK_DEMAND_OVERRIDE = 14,
  CHECK_FORECAST_INSTANCE_ID = 15,
  CHECK_LAST_UPDATE_DTTM = 16,
  CHECK_NOSHOW_RATE = 17,
  CHECK_NOSHOW_REFUND_PCT = 18,
  CHECK_OCCUPANCY_PCT = 19,
  CHECK_OPTIMIZATION_INSTANCE_ID = 20,
  CHECK_OVERBOOKING_OVERRIDE = 21,
  CHECK_OVERBOOKING_UPPER_BOUND = 22,
  CHECK_PENALTY = 23,
  CHECK_PENALTY_TYPE = 24,
  CHECK_PRICE = 25,
  CHECK_PRICE_ID_OR_ALL = 26,
  CHECK_PRICE_ID = 27,
  CHECK_PRICE_ID_PRICEABLE = 28,      // report only (message 25)
  CHECK_PRICE_ID_NON_PRICEABLE = 29,  // report only (message 26)
  CHECK_OVERRIDE_PRICE = 30,
  CHECK_PRICEABLE = 31,
  CHECK_PRICE_LINKED_PAIR = 32,  // report only (message 75)
  CHECK_PRODUCT_ID = 33,
  CHECK_QUANTITY = 34,
  CHECK_RANK = 35,
  CHECK_RESOURCE_ID = 36,
  CHECK_RESOURCE_ID_OR_ALL = 37,
  CHECK_REVENUE = 38,  // double, missing reads 0.0
  CHECK_REVENUE_ADJUSTMENT_TYPE = 39,
  CHECK_REVENUE_PCT = 40,
  CHECK_SCALE = 41,
  CHECK_SERVICE_LENGTH_CONFIGURED = 42,  // one of the instance's service lengths
  CHECK_SERVICE_LENGTH_OR_ALL = 43,
  CHECK_SERVICE_LENGTH_CONFIG_ID = 44,
  CHECK_SERVICE_LENGTH = 45,
  CHECK_SERVICE_PERIOD = 46,
  CHECK_SERVICE_PERIOD_OR_ALL = 47,
  CHECK_SERVICE_START = 48,
  CHECK_SERVICE_START_OR_ALL = 49,
  CHECK_SOLD = 50,
  CHECK_UPGRADE_UPPER_BOUND = 51,
};
constexpr int32_t CHECK_ITEM_COUNT = 52;

// Largest capacity of a resource on a night. The leg optimisation holds a vector over twice
// the night's total capacity for every resource and night, so a capacity that no property
// has would take the memory of the machine: such a row is refused like any invalid value.
// It bounds the other counts of rooms a row holds too: a product's quantity of a resource and
// a stay's rooms sold.
constexpr int32_t BELU_MAX_CAPACITY = 100000;
// Largest count of units on the books on one night: of a product (the rooms sold of its stays
// over that night) and of a resource (those times the product's quantity, over its products).
// Ten times the largest capacity is far beyond any overbooking, and keeps every sum and
// product of these counts inside 32 bits.
constexpr int32_t BELU_MAX_ON_BOOKS = 10 * BELU_MAX_CAPACITY;
// Largest demand of a stay at a price point, as a row gives it (a demand, its standard
// deviation, an override, a forecast's base occupancy or cumulative demand) and as a derived
// value (an elasticity applied to a price, a scale, an override spread over days) may come to:
// ten thousand times the largest capacity.
constexpr double BELU_MAX_DEMAND = 1e9;
// Largest amount of money a row holds for one unit: a price, a cost of walk, a penalty, a
// revenue adjustment, a reference price (and its negative where a value may be negative). The
// optimisation takes 100,000,000 as a price above every price (a cell without prices, the
// lowest price of a stay, the cost of walk of a night whose revenue is negative), which holds
// only while no price is larger. With demands it keeps every sum the workflows form finite
// and far from overflow: a horizon of 3660 nights of a billion cells at the largest demand and
// price comes to about 4e29.
constexpr double BELU_MAX_MONEY = 1e8;
// Largest revenue of a sold_information row, the takings of its stays together: the largest
// price for every unit a night may hold on the books.
constexpr double BELU_MAX_REVENUE = BELU_MAX_MONEY * BELU_MAX_ON_BOOKS;

// Results of validate_column_value; the caller skips the row on anything but CHECK_OK.
constexpr int32_t CHECK_OK = 0;
constexpr int32_t CHECK_INSTANCE_FAILED = 1;  // nothing read: the instance is already fatal
constexpr int32_t CHECK_FRACTIONAL = 2;       // message 8
constexpr int32_t CHECK_INVALID = 4;          // message 16 (25, 26, 75)
constexpr int32_t CHECK_MISSING = 8;          // message 20

// What resolve_row_entity looks up.
enum Belu_Entity : int32_t {
  ENTITY_FORECAST_INSTANCE = 0,  // forecast_instance_id
  ENTITY_MAPPED_INSTANCE = 1,    // forecast_instance_id, service_start (instance_map)
  ENTITY_INSTANCE = 2,           // optimization_instance_id
  ENTITY_RESOURCE = 3,           // resource_id
  ENTITY_FROM_RESOURCE = 4,      // from_resource_id
  ENTITY_TO_RESOURCE = 5,        // to_resource_id
  ENTITY_PRODUCT = 6,            // product_id
  ENTITY_PROD_CS = 7,            // product_id, customer_segment_id
  ENTITY_PRICE = 8,              // price_id: report only
};

extern "C" {

// Reads column `column` of the adapter's current row under a check item into *out (int for
// integer items, double for double items), checks it and reports a violation. instance is
// the row's instance, or NULL for key columns read before it is known.
int validate_column_value(int32_t item, void* out, Input_Adapter* adapter, int column,
                          Belu_Instance* instance);
// Reports a catalog message (16, or 25, 26, 75 for the report-only items) about one column of
// the current row; value is the offending value already formatted. severity 1 is an error
// (which makes the instance, or the instances of the row's forecast instance, or every
// instance of the data path, fatal outside data-quality mode), 0 a warning.
void report_column_message(int32_t item, const char* value, Input_Adapter* adapter,
                           Belu_Instance* instance, int32_t severity);
// The handler io_get_int_checked calls for an integer column holding another value
// (argument: the row's instance or NULL): message 8.
void report_fractional_column_value(Input_Adapter* adapter, int column, void* instance);
// Reads an integer column with the checks of validate_column_value but no rule: a missing
// value (message 20) or one that is not a whole int (message 8) gives its result, anything
// else CHECK_OK. For key columns that no check item covers.
int read_checked_int_column(int* out, Input_Adapter* adapter, int column, Belu_Instance* instance);
// The same for a double column: only a missing value is refused (message 20).
int read_checked_double_column(double* out, Input_Adapter* adapter, int column,
                               Belu_Instance* instance);

// The record that one or two key columns name (keys[0], and keys[1] for kinds 1 and 7), or
// NULL. instance is the parent for kinds 3 to 8 and the instance reported for kind 0;
// context is the run's Command. With report 0 an unknown key is only looked up.
void* resolve_row_entity(int32_t kind, const int32_t* keys, Belu_Instance* instance,
                         Input_Adapter* adapter, void* context, int32_t report);
// Issues the message resolve_row_entity issues for an unknown key of this kind, with the
// given severity; the status rule applies only when severity is not 0.
void resolve_rev_adjustment_entity(int32_t kind, const int32_t* keys, Input_Adapter* adapter,
                                   Belu_Instance* instance, int32_t severity);

// The column name a check item's messages show.
const char* check_item_column_name(int32_t item);
// How validate_column_value would judge value under a read check item, without reading or
// reporting anything: CHECK_OK, CHECK_FRACTIONAL (an integer item, and value no whole number
// within an int) or CHECK_INVALID (the item's rule refuses it). instance is needed by
// CHECK_SERVICE_LENGTH_CONFIGURED alone. For a reader of other tables that holds its rows to
// what the engine's loader takes and reports in its own words.
int check_item_value(int32_t item, double value, Belu_Instance* instance);
// The rule of a read check item in words ("from 0 to 100000"), for such a reader's message.
const char* check_item_rule_text(int32_t item);
}

// One column of a row read under a check item into out (int or double by the item).
struct Checked_Column {
  int32_t item;
  void* out;
};

// Reads consecutive columns from first on, one per entry, with validate_column_value; stops
// at the first that fails and returns its result, else CHECK_OK. One bad value gives one
// message and skips the row.
int validate_columns(Input_Adapter* adapter, Belu_Instance* instance, int first,
                     std::initializer_list<Checked_Column> columns);

// While it lives, the row being checked is the forecast instance's (its id read and checked):
// a finding of a column read without an optimisation instance names that forecast instance,
// and an error fails its instances only, not every instance of the data path.
class Row_Of_Forecast_Instance {
 public:
  explicit Row_Of_Forecast_Instance(int32_t forecast_instance_id);
  ~Row_Of_Forecast_Instance();
  Row_Of_Forecast_Instance(const Row_Of_Forecast_Instance&) = delete;
  Row_Of_Forecast_Instance& operator=(const Row_Of_Forecast_Instance&) = delete;

 private:
  int32_t saved_;
};

// The checked columns of a product_definition row: both the instance's loader and the forecast
// instance's consistency check read them.
struct Product_Definition_Row {
  int32_t product_id = 0;
  int32_t resource_id = 0;
  int32_t quantity = 0;
  double revenue_pct = 0.0;
};
int read_product_definition_row(Input_Adapter* adapter, Belu_Instance* instance,
                                Product_Definition_Row* row);
// The same read without a finding or a change of status: a row that fails a check is skipped
// by the forecast instance's consistency check and reported by the instance's loader, so that
// each defect is reported once.
int peek_product_definition_row(Input_Adapter* adapter, Belu_Instance* instance,
                                Product_Definition_Row* row);

#endif
