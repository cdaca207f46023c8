// The checks every input row goes through: one checking reader for column values and one resolver
// for key columns, so that a bad value, an unknown key or a missing value is reported in the ...
#include "model/row_checks.h"

#include <cstdio>
#include <cstring>

#include "base/command.h"
#include "base/exception.h"
#include "base/format.h"
#include "base/hash_map.h"
#include "base/reverse_map.h"
#include "base/text.h"
#include "base/text_case.h"
#include "base/thread_context.h"
#include "model/belu_instance.h"
#include "model/data_path_index.h"
#include "model/forecast_instance.h"
#include "service/io/column_access.h"
#include "service/io/input_adapter.h"
#include "service/runtime/main_instance.h"

namespace {

// How a value is fetched before its rule is applied. Double_Missing_Zero turns a missing value
// into 0 instead of reporting it. Report_Only items just lend a column name to
// report_column_message; trying to read one trips an assertion.
enum class Read { Int, Double, Double_Missing_Zero, Report_Only };

// int_valid and double_valid each handle only some of these rules and refuse every value under the
// rest: Percent on an Int item, for example, would let nothing through. A new rule therefore needs
// a case in the function for its type, and one in rule_text.
enum class Rule {
  Always,
  Positive,            // > 0
  Positive_Or_All,     // > 0 or = -1
  Non_Negative,        // >= 0
  At_Least_Minus_One,  // >= -1
  Minus_One_Not_Zero,  // >= -1 and not 0
  Unit,                // 0 <= v <= 1
  Percent,             // 0 <= v <= 100
  One_Or_Two,          // 1 or 2
  Configured_Length,   // one of the instance's service lengths
  Length,              // 1 <= v <= BELU_LAST_PERIOD: a night plus a length stays a day number
  Capacity,            // 0 <= v <= BELU_MAX_CAPACITY
  Positive_Capacity,   // 1 <= v <= BELU_MAX_CAPACITY
  Demand,              // 0 <= v <= BELU_MAX_DEMAND
  Money,               // 0 <= v <= BELU_MAX_MONEY
  Signed_Money,        // -BELU_MAX_MONEY <= v <= BELU_MAX_MONEY
  Revenue,             // 0 <= v <= BELU_MAX_REVENUE
  None,                // report only
};

struct Item_Rule {
  Read read;
  Rule rule;
  const char* column;  // as the messages show it
};

// Indexed directly by the CHECK_ constants, so the order must be theirs: a row added or moved on
// its own shifts the rule of every item after it. A column may occur several times, as PRICE_ID
// does, because an item stands for a column together with its rule. A row left out at the end
// would still compile and leave an item with a null column name.
constexpr Item_Rule kItems[CHECK_ITEM_COUNT] = {
    {Read::Double_Missing_Zero, Rule::Signed_Money, "AVG_REVENUE_ADJUSTMENT"},
    {Read::Int, Rule::Positive_Or_All, "BOOKING_WINDOW_ID"},
    {Read::Int, Rule::Positive, "BOOKING_WINDOW_CONFIG_ID"},
    {Read::Int, Rule::Non_Negative, "BOOKING_WINDOW_START"},
    {Read::Int, Rule::Positive, "BOOKING_WINDOW_END"},
    {Read::Double, Rule::Unit, "CANCEL_RATE"},
    {Read::Double, Rule::Unit, "CANCEL_REBOOK_RATE"},
    {Read::Double, Rule::Percent, "CANCEL_REFUND_PCT"},
    {Read::Int, Rule::Positive, "CONTROL_GROUP_ID"},
    {Read::Double, Rule::Money, "COST_OF_WALK"},
    {Read::Int, Rule::Positive, "CUSTOMER_SEGMENT_ID"},
    {Read::Double, Rule::Demand, "DEMAND"},
    {Read::Double, Rule::Demand, "DEMAND_STD"},
    {Read::Int, Rule::Capacity, "EFFECTIVE_CAPACITY"},
    {Read::Double, Rule::Demand, "DEMAND_OVERRIDE"},
    {Read::Int, Rule::Positive, "FORECAST_INSTANCE_ID"},
    {Read::Double, Rule::Non_Negative, "LAST_UPDATE_DTTM"},
    {Read::Double, Rule::Unit, "NOSHOW_RATE"},
    {Read::Double, Rule::Percent, "NOSHOW_REFUND_PCT"},
    {Read::Double, Rule::Percent, "OCCUPANCY_PCT"},
    {Read::Int, Rule::Positive, "OPTIMIZATION_INSTANCE_ID"},
    {Read::Int, Rule::At_Least_Minus_One, "OVERBOOKING_OVERRIDE"},
    {Read::Int, Rule::At_Least_Minus_One, "OVERBOOKING_UPPER_BOUND"},
    {Read::Double, Rule::Signed_Money, "PENALTYE"},
    {Read::Int, Rule::Always, "PENALTY_TYPE"},
    {Read::Double, Rule::Money, "PRICE"},
    {Read::Int, Rule::Minus_One_Not_Zero, "PRICE_ID"},
    {Read::Int, Rule::Positive, "PRICE_ID"},
    {Read::Report_Only, Rule::None, "PRICE_ID"},
    {Read::Report_Only, Rule::None, "PRICE_ID"},
    {Read::Double, Rule::Money, "PRICE"},
    {Read::Int, Rule::Always, "PRICEABLE"},
    {Read::Report_Only, Rule::None, "(PRODUCT_ID, CUSTOMER_SEGMENT_ID)"},
    {Read::Int, Rule::Positive, "PRODUCT_ID"},
    {Read::Int, Rule::Positive_Capacity, "QUANTITY"},
    {Read::Int, Rule::Positive, "RANK"},
    {Read::Int, Rule::Positive, "RESOURCE_ID"},
    {Read::Int, Rule::Minus_One_Not_Zero, "RESOURCE_ID"},
    {Read::Double_Missing_Zero, Rule::Revenue, "REVENUE"},
    {Read::Int, Rule::One_Or_Two, "REVENUE_ADJUSTMENT_TYPE"},
    {Read::Double, Rule::Percent, "REVENUE_PCT"},
    {Read::Double, Rule::Demand, "SCALE"},
    {Read::Int, Rule::Configured_Length, "SERVICE_LENGTH"},
    {Read::Int, Rule::Minus_One_Not_Zero, "SERVICE_LENGTH"},
    {Read::Int, Rule::Positive, "SERVICE_LENGTH_CONFIG_ID"},
    {Read::Int, Rule::Length, "SERVICE_LENGTH"},
    {Read::Int, Rule::Positive, "SERVICE_PERIOD"},
    {Read::Int, Rule::Minus_One_Not_Zero, "SERVICE_PERIOD"},
    {Read::Int, Rule::Positive, "SERVICE_START"},
    {Read::Int, Rule::Minus_One_Not_Zero, "SERVICE_START"},
    {Read::Int, Rule::Capacity, "SOLD"},
    {Read::Int, Rule::At_Least_Minus_One, "UPGRADE_UPPER_BOUND"},
};

constexpr const char kUnknownItem[] = "Internal error: unknown data check item.";

// Set while a table is read a second time for another purpose: its defects are reported by
// its own reader, once.
thread_local bool t_quiet_checks = false;

// The single way into kItems: the range is asserted first, so a wrong item number never indexes
// outside the table.
const Item_Rule& item_rule(int32_t item) {
  base_assert(item >= 0 && item < CHECK_ITEM_COUNT, "item >= 0 && item < CHECK_ITEM_COUNT",
              __FILE__, __LINE__, kUnknownItem);
  return kItems[item];
}

// The names a message gives the current row's table.
struct Table_Texts {
  char name[64];    // upper-cased table name; also the finding's table
  char text[1024];  // with the read's clause, upper-cased
  int32_t row;      // position of the row in the read, from 1
};

// Builds the names afresh for a finding, so rows without one do not pay for it. The where clause
// is upper-cased together with the table name, which means that text values inside it also show in
// upper case.
void table_texts(const Input_Adapter* a, Table_Texts* t) {
  base_snprintf(t->name, sizeof t->name, "%s", a->table_name);
  base_to_upper(t->name);
  if (a->where_clause != nullptr && a->where_clause[0] != '\0') {
    base_snprintf(t->text, sizeof t->text, "%s %s", a->table_name, a->where_clause);
  } else {
    base_snprintf(t->text, sizeof t->text, "%s", a->table_name);
  }
  base_to_upper(t->text);
  t->row = a->total_rows;
}

// A text as the host's 16-bit message argument.
template <size_t N>
struct Wide {
  // The text is first cut to at most N - 1 characters, so that a long clause or value fits the
  // fixed array. As with any temporary, the result is valid only until the report call it is
  // passed to returns.
  explicit Wide(const char* text) {
    char bounded[N];
    base_snprintf(bounded, N, "%s", text);
    base_to_wide(bounded, chars);
  }
  char16_t chars[N];
};

// Gives make_fatal the command of the running thread, as the reporting functions are not passed
// one. Null when the thread has no context.
Command* thread_command() {
  Base_Thread_Local* ctx = base_get_thread_local();
  return ctx == nullptr ? nullptr : ctx->command;
}

// The forecast instance whose row is being checked (Row_Of_Forecast_Instance), or -1.
thread_local int32_t t_row_forecast_instance = -1;

// The id a finding of the current row names: its instance, else the forecast instance the row
// belongs to (type DQ_INSTANCE_TYPE_FORECAST then), else none (-1).
int32_t finding_id(const Belu_Instance* instance, int32_t* type) {
  // The type is written only when the forecast instance is chosen; otherwise it keeps what the
  // caller put there, so callers must initialise it.
  if (instance != nullptr) return instance->id;
  if (t_row_forecast_instance < 0) return -1;
  *type = DQ_INSTANCE_TYPE_FORECAST;
  return t_row_forecast_instance;
}

// The effect of an error finding: the row's instance becomes fatal, or the instances of the
// forecast instance the row belongs to or, when the row cannot be given to either, every
// instance of the data path being read. Nothing changes in data-quality mode.
void make_fatal(Belu_Instance* instance) {
  // The message has already been sent at this point, so data-quality mode still collects the
  // finding but goes on reading the instance's rows.
  if (dq_mode) return;
  if (instance != nullptr) {
    belu_instance_set_status(instance, 4);
    return;
  }
  Command* cmd = thread_command();
  // Without a command there is no data path to look up, and the finding stays a message only.
  if (cmd == nullptr || cmd->all_instances == nullptr) return;
  // The narrower choice comes first: a bad row of one forecast instance must not stop instances
  // that are mapped to others.
  if (t_row_forecast_instance >= 0) {
    belu_for_each_mapped_instance(cmd, t_row_forecast_instance,
                                  [](Belu_Instance* in) { belu_instance_set_status(in, 4); });
    return;
  }
  int32_t count = 0;
  Belu_Instance** instances = belu_data_path_instances(cmd, &count);
  for (int32_t i = 0; i < count; ++i) belu_instance_set_status(instances[i], 4);
}

void column_name(const Input_Adapter* a, int column, char (&name)[64]) {
  base_snprintf(name, sizeof name, "%s", a->column_names[column]);
  base_to_upper(name);
}

// Message 20.
void report_missing(Input_Adapter* a, int column, Belu_Instance* instance) {
  // Returning here also skips make_fatal, so a quiet read changes no status either. The caller
  // still gets CHECK_MISSING and can drop the row.
  if (t_quiet_checks) return;
  Table_Texts t;
  table_texts(a, &t);
  char name[64];
  column_name(a, column, name);
  int32_t type = -1;
  const int32_t id = finding_id(instance, &type);
  belu_instance_report_message(id, type, DQ_SEVERITY_ERROR, t.name, belu_message_id(20),
                               Wide<64>(name).chars, Wide<1024>(t.text).chars,
                               static_cast<int64_t>(t.row));
  make_fatal(instance);
}

// Steps shared by every read: the instance's state, the descriptor, a missing value.
int check_readable(Input_Adapter* a, int column, Belu_Instance* instance, bool missing_reads_zero) {
  // A failed instance ends the read before anything is fetched, so its remaining rows add no
  // further findings.
  if (instance != nullptr && belu_instance_is_failed(instance)) return CHECK_INSTANCE_FAILED;
  base_assert(column >= 0 && column < a->num_columns, "i >= 0 && i < this->num_columns", __FILE__,
              __LINE__, nullptr);
  // For these items a missing value is no defect, so the test below is skipped and the read itself
  // supplies the 0.
  if (missing_reads_zero) return CHECK_OK;
  base_assert(a->table_name != nullptr && a->column_names[column] != nullptr,
              "a->table_name && a->column_names[i]", __FILE__, __LINE__, nullptr);
  if (io_is_missing(a, column)) {
    report_missing(a, column, instance);
    return CHECK_MISSING;
  }
  return CHECK_OK;
}

// The adapter is handed report_fractional_column_value together with the instance, so the finding
// is left to that callback and callers only pass the code on. The instance travels as an untyped
// pointer, which the callback casts back.
int read_int(int* out, Input_Adapter* a, int column, Belu_Instance* instance) {
  if (io_get_int_checked(a, column, report_fractional_column_value, instance, out) != 0) {
    return CHECK_FRACTIONAL;
  }
  return CHECK_OK;
}

bool int_valid(Rule rule, int v, Belu_Instance* instance) {
  switch (rule) {
    case Rule::Always:
      return true;
    case Rule::Positive:
      return v > 0;
    case Rule::Positive_Or_All:
      return v > 0 || v == -1;
    case Rule::Non_Negative:
      return v >= 0;
    case Rule::At_Least_Minus_One:
      return v >= -1;
    // Serves columns where -1 means all: -1 and 5 pass, 0 and -2 do not.
    case Rule::Minus_One_Not_Zero:
      return v >= -1 && v != 0;
    case Rule::One_Or_Two:
      return v == 1 || v == 2;
    case Rule::Capacity:
      return v >= 0 && v <= BELU_MAX_CAPACITY;
    case Rule::Positive_Capacity:
      return v >= 1 && v <= BELU_MAX_CAPACITY;
    case Rule::Length:
      return v >= 1 && v <= BELU_LAST_PERIOD;
    case Rule::Configured_Length:
      // A length is valid only in relation to an instance, so items with this rule cannot be used
      // for a column read before the instance is known.
      base_assert(instance != nullptr, "inst", __FILE__, __LINE__,
                  "Null reference to optimization instance. Instance is always part of the "
                  "primary key!");
      // An instance left without a forecast instance (data-quality mode) has no lengths.
      return instance->service_key_map != nullptr &&
             reverse_map_get_index(v, instance->service_key_map) != -1;
    default:
      return false;
  }
}

// Not a number fails every bounded rule, as the comparisons are written.
bool double_valid(Rule rule, double v) {
  switch (rule) {
    case Rule::Always:
      return true;
    case Rule::Non_Negative:
      return v >= 0.0;
    case Rule::Unit:
      return v >= 0.0 && v <= 1.0;
    case Rule::Percent:
      return v >= 0.0 && v <= 100.0;
    case Rule::Demand:
      return v >= 0.0 && v <= BELU_MAX_DEMAND;
    case Rule::Money:
      return v >= 0.0 && v <= BELU_MAX_MONEY;
    case Rule::Signed_Money:
      return v >= -BELU_MAX_MONEY && v <= BELU_MAX_MONEY;
    case Rule::Revenue:
      return v >= 0.0 && v <= BELU_MAX_REVENUE;
    default:
      return false;
  }
}

// The limits for capacities and lengths are written out here as text, while int_valid compares
// with constants, so the two have to be changed together.
const char* rule_text(Rule rule) {
  switch (rule) {
    case Rule::Always:
      return "any value";
    case Rule::Positive:
      return "above 0";
    case Rule::Positive_Or_All:
      return "above 0, or -1 for all";
    case Rule::Non_Negative:
      return "0 or above";
    case Rule::At_Least_Minus_One:
      return "-1 or above";
    case Rule::Minus_One_Not_Zero:
      return "above 0, or -1 for all";
    case Rule::Unit:
      return "from 0 to 1";
    case Rule::Percent:
      return "from 0 to 100";
    case Rule::One_Or_Two:
      return "1 or 2";
    case Rule::Configured_Length:
      return "one of the instance's service lengths";
    case Rule::Capacity:
      return "from 0 to 100000";
    case Rule::Positive_Capacity:
      return "from 1 to 100000";
    case Rule::Length:
      return "from 1 to 2936549";
    default:
      return "none";
  }
}

constexpr const char kNoInstance[] =
    "Null reference to optimization instance. Instance is always part of the primary key!";

// The column a kind's message 9 names.
const char* entity_column(int32_t kind) {
  switch (kind) {
    case ENTITY_RESOURCE:
      return "RESOURCE_ID";
    case ENTITY_FROM_RESOURCE:
      return "FROM_RESOURCE_ID";
    case ENTITY_TO_RESOURCE:
      return "TO_RESOURCE_ID";
    case ENTITY_PRODUCT:
      return "PRODUCT_ID";
    default:
      return "PRICE_ID";
  }
}

// Finds the object without reporting, so null covers both an unknown key and a missing instance.
// Two kinds use both keys, the mapped instance and the product and segment pair; the others read
// only keys[0], and their callers may pass the address of a single integer.
void* lookup(int32_t kind, const int32_t* keys, Belu_Instance* instance, Command* cmd) {
  switch (kind) {
    case ENTITY_FORECAST_INSTANCE:
      return belu_find_forecast_instance(cmd, keys[0]);
    case ENTITY_MAPPED_INSTANCE:
      return belu_find_mapped_instance(cmd, keys[0], keys[1]);
    case ENTITY_INSTANCE:
      return hash_map_record_get(&cmd->all_instances->instances_by_id,
                                 static_cast<Hash_Map_Key>(keys[0]));
    case ENTITY_RESOURCE:
    case ENTITY_FROM_RESOURCE:
    case ENTITY_TO_RESOURCE:
      if (instance == nullptr) return nullptr;
      return hash_map_record_get(&instance->res_map, static_cast<Hash_Map_Key>(keys[0]));
    case ENTITY_PRODUCT:
      if (instance == nullptr) return nullptr;
      return hash_map_record_get(&instance->prod_map, static_cast<Hash_Map_Key>(keys[0]));
    case ENTITY_PROD_CS: {
      if (instance == nullptr || instance->forecast_instance == nullptr) return nullptr;
      // Once a row of the large tables: two integers need no scratch block.
      char key[32];
      // The maps are keyed by the text of both numbers: 12 and 7 give "12_7", and the order
      // counts. The longest key has 11 + 1 + 11 characters, 24 bytes with the terminator. The
      // buffer is local, so it may serve for lookups but not for storing a key.
      std::snprintf(key, sizeof key, "%d_%d", keys[0], keys[1]);
      // The pair must be known to the forecast instance too. One that only the instance's own map
      // holds counts as unknown.
      if (hash_map_record_get(&instance->forecast_instance->prod_cs_attr_map,
                              reinterpret_cast<Hash_Map_Key>(key)) == nullptr) {
        return nullptr;
      }
      return hash_map_record_get(&instance->prod_cs_map, reinterpret_cast<Hash_Map_Key>(key));
    }
    default:  // ENTITY_PRICE: nothing to look up
      return nullptr;
  }
}

// Steps 4 to 6 of the resolver: the message of an unknown key and its effect.
void report_unknown(int32_t kind, const int32_t* keys, Input_Adapter* a, Belu_Instance* instance,
                    int32_t severity, bool apply_status) {
  base_assert(a->table_name != nullptr, "a->table_name", __FILE__, __LINE__, nullptr);
  // The comparison relies on the numbering of the kinds: those above ENTITY_INSTANCE are keys
  // within an instance and cannot be reported without one.
  if (kind > ENTITY_INSTANCE) {
    base_assert(instance != nullptr, "inst", __FILE__, __LINE__, kNoInstance);
  }
  Table_Texts t;
  table_texts(a, &t);
  const int64_t instance_id = instance != nullptr ? instance->id : -1;
  switch (kind) {
    case ENTITY_FORECAST_INSTANCE:
      // Rows read by forecast instance (sold information, demand overrides) may name one the
      // data path's instance map does not know, before any instance is known: a warning,
      // and the row is dropped.
      if (instance == nullptr && severity == DQ_SEVERITY_ERROR) {
        severity = DQ_SEVERITY_WARNING;
        apply_status = false;
      }
      belu_instance_report_message(static_cast<int32_t>(instance_id), DQ_INSTANCE_TYPE_FORECAST,
                                   severity, t.name, belu_message_id(10), Wide<64>(t.name).chars,
                                   static_cast<int64_t>(keys[0]));
      break;
    case ENTITY_MAPPED_INSTANCE: {
      // The text has at most 1023 characters, ", Row " adds 6 and the number at most 11, so 1040
      // characters and the terminator fit and the row number is never cut off.
      char table_row[1100];
      base_snprintf(table_row, sizeof table_row, "%s, Row %d", t.text, t.row);
      // The row is its forecast instance's, which the line names: it stands for its instances.
      belu_instance_report_message(keys[0], DQ_INSTANCE_TYPE_FORECAST, severity, t.name,
                                   belu_message_id(11), Wide<1100>(table_row).chars,
                                   static_cast<int64_t>(keys[0]), static_cast<int64_t>(keys[1]));
      break;
    }
    case ENTITY_INSTANCE:
      // The id belongs to no known instance, so the finding is filed under -1 and the id appears
      // only in the message.
      belu_instance_report_message(-1, DQ_INSTANCE_TYPE_OPTIMIZATION, severity, t.name,
                                   belu_message_id(12), Wide<64>(t.name).chars,
                                   static_cast<int64_t>(keys[0]));
      break;
    case ENTITY_PROD_CS:
      belu_instance_report_message(static_cast<int32_t>(instance_id), DQ_INSTANCE_TYPE_OPTIMIZATION,
                                   severity, t.name, belu_message_id(14), Wide<64>(t.name).chars,
                                   instance_id, static_cast<int64_t>(keys[0]),
                                   static_cast<int64_t>(keys[1]));
      break;
    default:
      belu_instance_report_message(static_cast<int32_t>(instance_id), DQ_INSTANCE_TYPE_OPTIMIZATION,
                                   severity, t.name, belu_message_id(9), Wide<64>(t.name).chars,
                                   instance_id, Wide<64>(entity_column(kind)).chars,
                                   static_cast<int64_t>(keys[0]));
      break;
  }
  // The status comes last and separately from the severity, so a caller can report an unknown key
  // without stopping anything. With a null instance the effect is the wider one described at
  // make_fatal.
  if (apply_status) make_fatal(instance);
}

void check_entity_kind(int32_t kind) {
  base_assert(kind >= ENTITY_FORECAST_INSTANCE && kind <= ENTITY_PRICE,
              "kind >= 0 && kind <= ENTITY_PRICE", __FILE__, __LINE__,
              "Internal error: unknown BELU entity.");
}

}  // namespace

extern "C" {

const char* check_item_column_name(int32_t item) {
  return item_rule(item).column;
}

// Applies an item's rule to a value already in hand. It sends no message and touches no status;
// the caller acts on the code. The instance is needed only for Configured_Length.
int check_item_value(int32_t item, double value, Belu_Instance* instance) {
  const Item_Rule& entry = item_rule(item);
  base_assert(entry.read != Read::Report_Only, "item is read", __FILE__, __LINE__, kUnknownItem);
  if (entry.read != Read::Int) return double_valid(entry.rule, value) ? CHECK_OK : CHECK_INVALID;
  // Written so that a NaN is no whole number.
  if (!(value >= -2147483648.0 && value <= 2147483647.0) || value != static_cast<int>(value)) {
    return CHECK_FRACTIONAL;
  }
  return int_valid(entry.rule, static_cast<int>(value), instance) ? CHECK_OK : CHECK_INVALID;
}

const char* check_item_rule_text(int32_t item) {
  const Item_Rule& entry = item_rule(item);
  base_assert(entry.read != Read::Report_Only, "item is read", __FILE__, __LINE__, kUnknownItem);
  return rule_text(entry.rule);
}

// The steps go from the instance's state to a missing value, the read and then the rule, and the
// first that fails decides the code. The type behind out must match the item: an int for
// Read::Int, a double otherwise. It is written before the rule is applied, so it may hold a
// refused value and counts only after CHECK_OK.
int validate_column_value(int32_t item, void* out, Input_Adapter* a, int column,
                          Belu_Instance* instance) {
  if (instance != nullptr && belu_instance_is_failed(instance)) return CHECK_INSTANCE_FAILED;
  const Item_Rule& entry = item_rule(item);
  base_assert(entry.read != Read::Report_Only, "item is read", __FILE__, __LINE__, kUnknownItem);
  const bool missing_zero = entry.read == Read::Double_Missing_Zero;
  if (const int r = check_readable(a, column, instance, missing_zero); r != CHECK_OK) return r;

  char text[64];
  if (entry.read == Read::Int) {
    int* value = static_cast<int*>(out);
    if (const int r = read_int(value, a, column, instance); r != CHECK_OK) return r;
    if (int_valid(entry.rule, *value, instance)) return CHECK_OK;
    // The refused value is turned into text here, so that one report function serves both integers
    // and doubles.
    base_snprintf(text, sizeof text, "%d", *value);
  } else {
    double* value = static_cast<double*>(out);
    *value = missing_zero ? io_get_double_default(a, column, 0.0) : io_get_double(a, column);
    if (double_valid(entry.rule, *value)) return CHECK_OK;
    base_format_exact(text, sizeof text, *value);
  }
  report_column_message(item, text, a, instance, DQ_SEVERITY_ERROR);
  return CHECK_INVALID;
}

}  // extern "C"

// Reads neighbouring columns in the order of the list, so that order must be the one of the
// table's columns: with first = 1 the third entry is column 3. It stops at the first column that
// fails, which gives at most one finding for a row and leaves the later outputs untouched.
int validate_columns(Input_Adapter* a, Belu_Instance* instance, int first,
                     std::initializer_list<Checked_Column> columns) {
  int column = first;
  for (const Checked_Column& c : columns) {
    if (const int r = validate_column_value(c.item, c.out, a, column++, instance); r != CHECK_OK) {
      return r;
    }
  }
  return CHECK_OK;
}

extern "C" {

// For columns without an item rule: missing and fractional values are refused and reported as
// usual, but the range is left to the caller, as in the cost-of-walk table.
int read_checked_int_column(int* out, Input_Adapter* a, int column, Belu_Instance* instance) {
  if (const int r = check_readable(a, column, instance, false); r != CHECK_OK) return r;
  return read_int(out, a, column, instance);
}

// Here only a missing value is refused. Negative, huge and NaN values come through with CHECK_OK,
// so the caller has to test the range.
int read_checked_double_column(double* out, Input_Adapter* a, int column, Belu_Instance* instance) {
  if (const int r = check_readable(a, column, instance, false); r != CHECK_OK) return r;
  *out = io_get_double(a, column);
  return CHECK_OK;
}

void report_column_message(int32_t item, const char* value, Input_Adapter* a,
                           Belu_Instance* instance, int32_t severity) {
  if (t_quiet_checks) return;
  base_assert(a->table_name != nullptr, "a->table_name", __FILE__, __LINE__, nullptr);
  const Item_Rule& entry = item_rule(item);
  Table_Texts t;
  table_texts(a, &t);
  // Message 16 is the general one for a value that breaks its rule. The three items below have
  // their own messages, which must accept the same four arguments: table text, row, column and
  // value.
  int32_t number = 16;
  if (item == CHECK_PRICE_LINKED_PAIR) number = 75;
  if (item == CHECK_PRICE_ID_PRICEABLE) number = 25;
  if (item == CHECK_PRICE_ID_NON_PRICEABLE) number = 26;
  int32_t type = DQ_INSTANCE_TYPE_OPTIMIZATION;
  const int32_t id = finding_id(instance, &type);
  belu_instance_report_message(id, type, severity, t.name, belu_message_id(number),
                               Wide<1024>(t.text).chars, static_cast<int64_t>(t.row),
                               Wide<64>(entry.column).chars,
                               Wide<1024>(value != nullptr ? value : "").chars);
  // Any severity other than 0 affects the status, so a caller that wants only a message has to
  // pass 0.
  if (severity != 0) make_fatal(instance);
}

void report_fractional_column_value(Input_Adapter* a, int column, void* argument) {
  if (t_quiet_checks) return;
  auto* instance = static_cast<Belu_Instance*>(argument);
  // The column is read again as a double, because the integer read cannot give the fraction that
  // the message has to show.
  const double value = io_get_double(a, column);
  Table_Texts t;
  table_texts(a, &t);
  char name[64];
  column_name(a, column, name);
  int32_t type = -1;
  const int32_t id = finding_id(instance, &type);
  belu_instance_report_message(id, type, DQ_SEVERITY_ERROR, t.name, belu_message_id(8),
                               Wide<1024>(t.text).chars, static_cast<int64_t>(t.row),
                               Wide<64>(name).chars, value);
  make_fatal(instance);
}

// Turns a key from a row into its object. Null always means that the row is to be skipped, whether
// the instance has failed, the key is unknown or it belongs to another run; only the unknown key
// is reported, and only when report is not 0.
void* resolve_row_entity(int32_t kind, const int32_t* keys, Belu_Instance* instance,
                         Input_Adapter* a, void* context, int32_t report) {
  base_assert(keys != nullptr, "key", __FILE__, __LINE__, nullptr);
  if (instance != nullptr && belu_instance_is_failed(instance)) return nullptr;
  check_entity_kind(kind);
  auto* cmd = static_cast<Command*>(context);
  base_assert(cmd != nullptr && cmd->all_instances != nullptr, "cmd && cmd->all_instances",
              __FILE__, __LINE__, nullptr);
  void* found = lookup(kind, keys, instance, cmd);
  if (found != nullptr) {
    // A key of an instance outside this run: its rows are not ours to load or report.
    if (kind == ENTITY_MAPPED_INSTANCE && found == belu_placeholder_instance) return nullptr;
    return found;
  }
  if (report == 0) return nullptr;
  // A mapping to an unknown instance is only a warning and changes no status, while every other
  // unknown key is an error that does.
  const int32_t severity = kind == ENTITY_MAPPED_INSTANCE ? DQ_SEVERITY_WARNING : DQ_SEVERITY_ERROR;
  report_unknown(kind, keys, a, instance, severity, kind != ENTITY_MAPPED_INSTANCE);
  return nullptr;
}

// Looks nothing up: the caller already knows that the key is unknown and chooses the severity.
// With severity 0 the message is sent and the status stays as it is.
void resolve_rev_adjustment_entity(int32_t kind, const int32_t* keys, Input_Adapter* a,
                                   Belu_Instance* instance, int32_t severity) {
  base_assert(keys != nullptr, "key", __FILE__, __LINE__, nullptr);
  check_entity_kind(kind);
  report_unknown(kind, keys, a, instance, severity, severity != 0);
}

}  // extern "C"

// Names the forecast instance for every check on this thread while the object lives. The previous
// id is kept, so scopes can nest: 9 opened within 7 puts 7 back when it ends. Objects must
// therefore end in reverse order and on the thread that made them.
Row_Of_Forecast_Instance::Row_Of_Forecast_Instance(int32_t forecast_instance_id)
    : saved_(t_row_forecast_instance) {
  t_row_forecast_instance = forecast_instance_id;
}

Row_Of_Forecast_Instance::~Row_Of_Forecast_Instance() {
  t_row_forecast_instance = saved_;
}

// Column 0 holds the instance id, which the caller has read before, so the list starts at column
// 1. On any code but CHECK_OK the row may be only partly filled.
int read_product_definition_row(Input_Adapter* adapter, Belu_Instance* instance,
                                Product_Definition_Row* row) {
  return validate_columns(adapter, instance, 1,
                          {{CHECK_PRODUCT_ID, &row->product_id},
                           {CHECK_RESOURCE_ID, &row->resource_id},
                           {CHECK_QUANTITY, &row->quantity},
                           {CHECK_REVENUE_PCT, &row->revenue_pct}});
}

// Applies the same checks as the reading function and returns the same codes, but sends no message
// and fails no instance. A caller must still look at the code before it uses the row.
int peek_product_definition_row(Input_Adapter* adapter, Belu_Instance* instance,
                                Product_Definition_Row* row) {
  // The flag is cleared by a destructor, so it is reset even if the read throws; left set, it
  // would silence every later check on this thread. The object needs its name: an unnamed one
  // would end before the read begins.
  struct Quiet {
    Quiet() { t_quiet_checks = true; }
    ~Quiet() { t_quiet_checks = false; }
  } quiet;
  return read_product_definition_row(adapter, instance, row);
}
