// Row callbacks of the tables that describe the demand side of an instance per product and
// customer segment pair: decision controls, demand forecasts (or the booking pace under the
// time-based DP), price overrides and price grids, cancel-rebook terms, cancellation and
// no-show forecasts and refunds, and revenue adjustments.
//
// The context of every callback is the Multi_Instance being loaded; a row of any other
// instance is left alone. The order of the reads matters (the load task keeps it): the first
// demand row of a pair fixes whether it is priced per booking window, overrides mark the cells
// whose price ids they give before the price grid fills them, and revenue adjustments apply to
// prices already read.
#include "model/demand_tables.h"

#include <strings.h>

#include <cstring>

#include "base/array_list.h"
#include "base/command.h"
#include "base/format.h"
#include "base/hash_map.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/reverse_map.h"
#include "base/text.h"
#include "base/text_case.h"
#include "model/belu_control_grp.h"
#include "model/belu_customer_segment.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "model/belu_rev_adjustment.h"
#include "model/import_table.h"
#include "model/input_tables.h"
#include "model/row_checks.h"
#include "service/runtime/chunk.h"
#include "service/io/column_access.h"
#include "service/io/input_adapter.h"
#include "service/runtime/main_instance.h"

namespace {

// These names serve twice in a finding: as the table it is filed under and, widened by Wide_Table,
// as an argument of the message text. The tables whose callbacks use resolved_instance have no
// name here, because those callbacks leave the wording of their findings to the resolver and the
// column checks.
constexpr char kDecisionControl[] = "DECISION_CONTROL_CONFIG";
constexpr char kDemandForecast[] = "DEMAND_FORECAST";
constexpr char kBookingPace[] = "BOOKING_PACE_FORECAST";
constexpr char kCancelRebook[] = "CANCEL_REBOOK_CONFIG";
constexpr char kCancelNoshow[] = "CANCEL_NOSHOW_FORECAST";
constexpr char kNoshowRefund[] = "CANCEL_NOSHOW_REFUND_CONFIG";

// control_type_valid compares against these with strcmp, so they must stay in upper case. The
// first letter carries meaning of its own: price_linked takes a pair whose type starts with L as
// linked.
constexpr const char* kControlTypes[] = {"AY", "AN", "LY", "LI", "LS", "NS"};

// A table name as the 16-bit argument of a message.
struct Wide_Table {
  // base_to_wide is given no size, so a name must fit in 64 units with its terminator; the longest
  // one here, CANCEL_NOSHOW_REFUND_CONFIG, has 27 characters. Used as a temporary in a call's
  // argument list, the buffer lives until that call has returned.
  explicit Wide_Table(const char* name) { base_to_wide(name, chars); }
  char16_t chars[64];
};

// Without a map the count is 0, so loops over the service keys do not run and first_cell reports
// no cell.
int32_t key_count(const REVERSE_MAP* map) {
  return map != nullptr ? map->max_keys : 0;
}

// A missing map gives the same -1 as an id that is not in it, so callers need only test for a
// negative index.
int32_t index_of(int32_t id, REVERSE_MAP* map) {
  return map != nullptr ? reverse_map_get_index(id, map) : -1;
}

// The slot of a service start in the instance's horizon, or -1 outside it.
int32_t slot_of(const Belu_Instance* in, int32_t service_start) {
  // The subtraction is done in 64 bits, so a service start far from the horizon cannot overflow
  // into a valid slot. With opt_start_period 100 and 30 periods, start 100 gives slot 0 and 129
  // gives slot 29, while 99 and 130 give -1.
  const int64_t d = static_cast<int64_t>(service_start) - in->opt_start_period;
  return d >= 0 && d < belu_instance_periods(in) ? static_cast<int32_t>(d) : -1;
}

// Marks this one instance only. The callback that calls it still returns 0, as it does for every
// other outcome of a row.
void fail(Belu_Instance* in) {
  belu_instance_set_status(in, 4);
}

// The row's instance through the resolver: an unknown id is message 12 and fails the data
// path's instances. NULL when the row is to be skipped.
Belu_Instance* resolved_instance(Input_Adapter* a, void* context, Command* cmd) {
  // The instance id is column 0 in all these tables, which is why the callbacks start their own
  // column checks at column 1.
  int32_t id = 0;
  if (validate_column_value(CHECK_OPTIMIZATION_INSTANCE_ID, &id, a, 0, nullptr) != CHECK_OK) {
    return nullptr;
  }
  auto* in =
      static_cast<Belu_Instance*>(resolve_row_entity(ENTITY_INSTANCE, &id, nullptr, a, cmd, 1));
  // The id may name an instance of the run that another Multi_Instance is loading; its row is
  // passed over without a message.
  if (!belu_multi_instance_holds(static_cast<Multi_Instance*>(context), in)) return nullptr;
  return in;
}

// The row's instance looked up directly: an unknown id is message 12 with the given severity
// and no status change; a failed instance skips the row silently.
Belu_Instance* direct_instance(Input_Adapter* a, void* context, Command* cmd, const char* table,
                               int32_t severity) {
  int32_t id = 0;
  if (validate_column_value(CHECK_OPTIMIZATION_INSTANCE_ID, &id, a, 0, nullptr) != CHECK_OK) {
    return nullptr;
  }
  // The lookup covers all instances of the run, not just those being loaded. Only an id unknown to
  // the whole run is reported; a row of an instance outside this Multi_Instance is known here and
  // dropped by the check further down.
  auto* in = static_cast<Belu_Instance*>(
      hash_map_record_get(&cmd->all_instances->instances_by_id, static_cast<Hash_Map_Key>(id)));
  if (in == nullptr) {
    belu_instance_report_message(id, DQ_INSTANCE_TYPE_OPTIMIZATION, severity, table,
                                 belu_message_id(12), Wide_Table(table).chars,
                                 static_cast<int64_t>(id));
    return nullptr;
  }
  if (!belu_multi_instance_holds(static_cast<Multi_Instance*>(context), in)) return nullptr;
  // Tested before any other column is read, so the remaining rows of a failed instance add no
  // further findings.
  if (belu_instance_is_failed(in)) return nullptr;
  return in;
}

// The pair of a row whose instance was looked up directly; unknown: message 14, fatal.
Belu_Prod_Cs* direct_pair(Input_Adapter* a, Belu_Instance* in, int32_t product_id, int32_t cs_id) {
  Belu_Prod_Cs* pair = belu_instance_get_prod_cs(product_id, cs_id, in);
  if (pair == nullptr) {
    // The key order is product, then segment, whatever the order of the columns: some tables give
    // the segment first and others the product.
    const int32_t keys[2] = {product_id, cs_id};
    // Called for its message alone. The result is ignored and the caller gets NULL, on which it
    // skips the row.
    resolve_rev_adjustment_entity(ENTITY_PROD_CS, keys, a, in, DQ_SEVERITY_ERROR);
  }
  return pair;
}

// Takes its keys in the same order as direct_pair, but leaves both the lookup and the handling of
// an unknown pair to the row resolver. It goes with resolved_instance, as direct_pair goes with
// direct_instance.
Belu_Prod_Cs* resolved_pair(Input_Adapter* a, Command* cmd, Belu_Instance* in, int32_t product_id,
                            int32_t cs_id) {
  const int32_t keys[2] = {product_id, cs_id};
  return static_cast<Belu_Prod_Cs*>(resolve_row_entity(ENTITY_PROD_CS, keys, in, a, cmd, 1));
}

// Messages 14-style findings about one pair: (table,) instance, product, segment.
void pair_finding(Belu_Instance* in, const char* table, int32_t number, int32_t severity,
                  const Belu_Prod_Cs* pair, bool with_table) {
  // Integers are handed to the numbered messages as int64_t, here and at the other report calls,
  // so a new argument should be widened the same way.
  const auto instance_id = static_cast<int64_t>(in->id);
  const auto product_id = static_cast<int64_t>(pair->product->id);
  const auto cs_id = static_cast<int64_t>(pair->cs->id);
  // The message text decides whether the table name comes first: 55 and 60 take it, 62 does not. A
  // wrong flag would shift every argument after it.
  if (with_table) {
    belu_instance_report_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, severity, table,
                                 belu_message_id(number), Wide_Table(table).chars, instance_id,
                                 product_id, cs_id);
  } else {
    belu_instance_report_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, severity, table,
                                 belu_message_id(number), instance_id, product_id, cs_id);
  }
}

// The pair's booking-window mode from its first demand row, with its price-point cells.
void fix_booking_window_mode(Belu_Prod_Cs* pair, Belu_Instance* in, int32_t booking_window_id) {
  // Only -1 means undecided, so later rows leave the mode and the cells as they are. If the first
  // row has window -1, the mode becomes 0, and a later row of the pair with window 3 is turned
  // down by booking_window_fits, which fails the instance with message 55.
  if (pair->has_booking_windows != -1) return;
  pair->has_booking_windows = booking_window_id != -1 ? 1 : 0;
  belu_prod_cs_add_price_point_demand(pair, in);
}

// One of the instance's booking windows, or NULL.
const Booking_Window* window_of(Belu_Instance* in, int32_t booking_window_id) {
  // Two lookups are needed: booking_window_map says whether this instance uses the window, while
  // the record itself is held by the forecast instance. A window that only the forecast instance
  // knows gives NULL.
  if (index_of(booking_window_id, in->booking_window_map) < 0) return nullptr;
  return static_cast<const Booking_Window*>(hash_map_record_get(
      &in->forecast_instance->booking_windows, static_cast<Hash_Map_Key>(booking_window_id)));
}

// Whether the row's booking window fits the pair's mode: -1 without windows, one of the
// instance's windows with them.
bool booking_window_fits(const Belu_Prod_Cs* pair, Belu_Instance* in, int32_t booking_window_id) {
  // The mode must be fixed before this is asked, since an undecided -1 would be treated like a
  // pair with windows. Both callers run fix_booking_window_mode first.
  if (pair->has_booking_windows == 0) return booking_window_id == -1;
  return window_of(in, booking_window_id) != nullptr;
}

// The list holds the pointer itself and not a copy of the element, which is how price_at reads it
// back; the element must therefore live as long as the list.
void append_pointer(Array_List_Struct* list, void* element) {
  insert_array_list(&list->data, &list->size, &list->capacity, element, -1, list->type_size, 0,
                    list->pool, __FILE__, __LINE__);
}

// Each call adds an entry, so two rows for the same slot, key, window and price are both kept and
// neither replaces the other. The indexes d and k are not checked here; the callers must have
// settled that the cell exists.
void add_demand(Belu_Prod_Cs* pair, int32_t d, int32_t k, int32_t booking_window_id,
                int32_t price_id, double demand, double demand_std) {
  Demand_Fcst* e = belu_prod_cs_new_demand(pair);
  e->booking_window_id = booking_window_id;
  e->price_id = price_id;
  e->demand = demand;
  e->demand_std = demand_std;
  append_pointer(belu_prod_cs_demand_list(pair, d, k), e);
  pair->has_demand = 1;
}

// The record belongs to no cell until the caller appends it to that cell's prices.
Price_Demand* new_price(Belu_Prod_Cs* pair, int32_t price_id, double price) {
  Price_Demand* p = belu_prod_cs_new_price(pair);
  p->price_id = price_id;
  p->price = price;
  return p;
}

// The list stores pointers, so a change made through the result is seen by everything that reads
// the cell. The index must be below prices.size.
Price_Demand* price_at(const Price_Point_Demand* cell, int32_t i) {
  return static_cast<Price_Demand* const*>(cell->prices.data)[i];
}

// True for LY, LI and LS in either case; a pair without a control type is not linked.
bool price_linked(const Belu_Prod_Cs* pair) {
  return pair->control_type != nullptr &&
         (pair->control_type[0] == 'L' || pair->control_type[0] == 'l');
}

// An entry of a price override in each of the pair's cells at (d, k); the price grid gives
// its price later.
void add_override(Belu_Prod_Cs* pair, const Belu_Instance* in, int32_t d, int32_t k,
                  int32_t price_id) {
  // The price record is created inside the loop so that each cell gets its own; store_price and
  // the revenue adjustments later write to the records cell by cell. The price -1.0 stands until a
  // grid row with the same price id replaces it.
  belu_prod_cs_for_each_cell(pair, in, d, k, [&](Price_Point_Demand* cell) {
    append_pointer(&cell->prices, new_price(pair, price_id, -1.0));
    // This flag is what makes store_price stop appending to the cell and only fill in the ids
    // already there, so it has to be set before the price grid is read.
    cell->overridden = 1;
  });
}

// The longest value, -2147483648, takes 11 characters and a terminator, so 32 bytes are enough.
void format_int(char (&text)[32], int32_t value) {
  base_snprintf(text, sizeof text, "%d", value);
}

// A price override at slot d (checked against the horizon when check_slot) and service key k.
void override_price(Input_Adapter* a, Belu_Instance* in, Belu_Prod_Cs* pair, int32_t d, int32_t k,
                    int32_t service_length, int32_t price_id, bool check_slot) {
  // A positive price id makes sense only for a pair with a price grid. The row is reported and
  // dropped, and no cell is touched.
  if (price_id > 0 && pair->has_price_grid == 0) {
    char text[32];
    format_int(text, price_id);
    report_column_message(CHECK_PRICE_ID_NON_PRICEABLE, text, a, in, DQ_SEVERITY_ERROR);
    return;
  }
  // Within a control group only the anchor can be overridden directly. If B is linked to anchor A,
  // a row for B is reported and dropped, while a row for A sets A and is then carried over to B by
  // the loop at the end.
  if (pair->control_grp_id != -1 && pair->is_anchor != 1) {
    char text[64];
    base_snprintf(text, sizeof text, "(%d, %d)", pair->product->id, pair->cs->id);
    report_column_message(CHECK_PRICE_LINKED_PAIR, text, a, in, 0);
    return;
  }
  // Only the callback with service dates asks for this check. The time-based DP passes false, so
  // an instance without a cell ends silently at the next test.
  if (check_slot && d < 0) {
    char text[200];
    base_snprintf(text, sizeof text,
                  "price is there for an invalid combination product_id:%d cs:%d "
                  "service_length:%d ",
                  pair->product->id, pair->cs->id, service_length);
    belu_instance_add_dq_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_WARNING,
                                 "price_grid_forecast", text);
    base_log("DQW", "price ovrd is there for an invalid prod/cs/service date and length \n");
    return;
  }
  // Also stops a service length that is no key of the instance, which arrives as k = -1 and gets
  // no message.
  if (d < 0 || k < 0) return;
  add_override(pair, in, d, k, price_id);
  if (pair->is_anchor != 1 || pair->control_grp_id == -1) return;
  // The anchor's override reaches the pairs price-linked to it that are priced alike.
  auto* group = static_cast<Control_Grp*>(
      hash_map_record_get(&in->control_grp_map, static_cast<Hash_Map_Key>(pair->control_grp_id)));
  if (group == nullptr) return;
  for (int32_t i = 0; i < group->linked.size; ++i) {
    Belu_Prod_Cs* x = static_cast<Belu_Prod_Cs* const*>(group->linked.data)[i];
    // The linked pair must agree with the anchor on both the price grid and the booking-window
    // mode. A pair whose mode is still -1, having had no demand row, therefore does not match an
    // anchor whose mode is 0 or 1 and receives no override.
    if (price_linked(x) && x->has_price_grid == pair->has_price_grid &&
        x->has_booking_windows == pair->has_booking_windows) {
      add_override(x, in, d, k, price_id);
    }
  }
}

// Ignores case, unlike control_type_valid, and is false for a pair without a control type.
bool control_type_is(const Belu_Prod_Cs* pair, const char* type) {
  return pair->control_type != nullptr && strcasecmp(pair->control_type, type) == 0;
}

// A price grid row at slot d and service key k.
void store_price(Input_Adapter* a, Belu_Instance* in, Belu_Prod_Cs* pair, int32_t d, int32_t k,
                 int32_t price_id, double price) {
  // The two refusals exclude each other, as one needs price id -1 and the other a positive id;
  // that lets the message below be chosen by the first alone. For example, id 7 is refused for a
  // pair without a grid and for an NS pair even with one, and id -1 is refused for a pair with a
  // grid.
  const bool priceable_without_id = price_id == -1 && pair->has_price_grid == 1;
  const bool id_not_priced =
      price_id > 0 && (pair->has_price_grid == 0 || control_type_is(pair, "NS"));
  if (priceable_without_id || id_not_priced) {
    // Formatted only for the message: this runs once a row of the largest price table.
    char text[32];
    format_int(text, price_id);
    report_column_message(
        priceable_without_id ? CHECK_PRICE_ID_PRICEABLE : CHECK_PRICE_ID_NON_PRICEABLE, text, a, in,
        DQ_SEVERITY_ERROR);
    return;
  }
  belu_prod_cs_for_each_cell(pair, in, d, k, [&](Price_Point_Demand* cell) {
    // The choice is made per cell, since overrides mark single cells and not the pair. The return
    // leaves only the lambda, so the pair's other cells at this slot and key are still visited.
    if (!cell->overridden) {
      append_pointer(&cell->prices, new_price(pair, price_id, price));
      return;
    }
    // An overridden cell offers the override's price ids only.
    for (int32_t i = 0; i < cell->prices.size; ++i) {
      // If the override named price id 3 and the grid has rows for 1, 2 and 3, only the third
      // finds an entry and replaces its -1.0; rows 1 and 2 leave the cell unchanged without a
      // message. The loop does not stop at the first match, so an id overridden twice is priced in
      // both entries.
      Price_Demand* p = price_at(cell, i);
      if (p->price_id == price_id) p->price = price;
    }
  });
}

// The one slot and service key of the time-based DP: period 0, length 0, or -1 when the
// instance has no such slot.
bool first_cell(const Belu_Instance* in) {
  // Both parts are needed: index 0 exists in the horizon only with at least one period, and among
  // the service keys only with at least one key.
  return belu_instance_periods(in) > 0 && key_count(in->service_key_map) > 0;
}

// A text column of the current row, trimmed; empty when missing. A number where a text
// belongs is taken as its text.
class Text_Or_Number {
 public:
  Text_Or_Number(Input_Adapter* a, int column) {
    const bool text = a->column_types_cd[column] == IO_COLUMN_TYPE_CD_CHAR;
    // A text column needs its width plus a terminator, so width 2 takes 3 bytes; a number gets a
    // fixed 64. The size is kept in a member because base_free asks for it again.
    size_ = text ? static_cast<uint64_t>(a->column_widths[column]) + 1 : 64;
    text_ = static_cast<char*>(base_malloc(size_, __FILE__, __LINE__, "column text"));
    if (io_is_missing(a, column)) return;
    if (text) {
      io_get_char(a, column, text_, nullptr);
    } else {
      // A number in the control type column becomes text that matches none of the valid types, so
      // the row ends as an ordinary invalid-type finding showing what was there.
      base_format_exact(text_, static_cast<int32_t>(size_), io_get_double(a, column));
    }
  }
  ~Text_Or_Number() { base_free(text_, size_, __FILE__, __LINE__); }
  // Copying is ruled out because each object frees its buffer, and two copies would free the same
  // one.
  Text_Or_Number(const Text_Or_Number&) = delete;
  Text_Or_Number& operator=(const Text_Or_Number&) = delete;
  // The text may be changed in place, as the upper-casing of the control type does. The pointer is
  // good only while the object lives.
  char* get() { return text_; }

 private:
  uint64_t size_;
  char* text_;
};

// Expects upper case: "ay" is accepted in a row only because the callback converts it to "AY"
// first.
bool control_type_valid(const char* type) {
  for (const char* t : kControlTypes) {
    if (std::strcmp(t, type) == 0) return true;
  }
  return false;
}

// The text can be as long as its column is wide, so the wide copy is allocated to measure and does
// not use a fixed buffer like Wide_Table. For "XYZ", n is 4 with the terminator and the buffer
// takes 8 bytes; that size is passed to the message just before the text.
void report_control_type(Belu_Instance* in, int32_t product_id, int32_t cs_id, const char* type) {
  const size_t n = std::strlen(type) + 1;
  const uint64_t bytes = sizeof(char16_t) * n;
  auto* wide = static_cast<char16_t*>(base_malloc(bytes, __FILE__, __LINE__, "control type"));
  base_to_wide(type, wide);
  belu_instance_report_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR,
                               kDecisionControl, belu_message_id(52), static_cast<int64_t>(in->id),
                               static_cast<int64_t>(product_id), static_cast<int64_t>(cs_id),
                               static_cast<int64_t>(bytes), wide);
  base_free(wide, bytes, __FILE__, __LINE__);
}

}  // namespace

extern "C" {

// The type is checked before the pair is looked up, so a row with both a bad type and an unknown
// pair gives message 52 and fails the instance, and the pair is not reported.
int decision_control_config_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  // Column 4 follows the three ids checked below as columns 1 to 3. It is read before the instance
  // is known, and the destructor releases the text on each of the early returns.
  Text_Or_Number type(a, 4);
  Belu_Instance* in = direct_instance(a, context, cmd, kDecisionControl, DQ_SEVERITY_ERROR);
  if (in == nullptr) return 0;
  int32_t cs_id = 0;
  int32_t product_id = 0;
  int32_t group_id = 0;
  if (validate_columns(a, in, 1,
                       {{CHECK_CUSTOMER_SEGMENT_ID, &cs_id},
                        {CHECK_PRODUCT_ID, &product_id},
                        {CHECK_CONTROL_GROUP_ID, &group_id}}) != CHECK_OK) {
    return 0;
  }
  // From here on the type is in upper case, which the validity test, the comparison with AN and
  // the control group all receive.
  char* control_type = base_to_upper(type.get());
  if (!control_type_valid(control_type)) {
    report_control_type(in, product_id, cs_id, control_type);
    fail(in);
    return 0;
  }
  Belu_Prod_Cs* pair = direct_pair(a, in, product_id, cs_id);
  if (pair == nullptr) return 0;
  if (in->workflow == 2 && std::strcmp(control_type, "AN") == 0) {
    // Reported, but the pair still joins its group.
    belu_instance_report_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR,
                                 kDecisionControl, belu_message_id(49));
  }
  belu_prod_cs_add_control_group(pair, group_id, control_type, in, 1);
  return 0;
}

// A row passes its checks from severe to mild: a price id or booking window that does not fit the
// pair fails the instance, while a window already passed or a start outside the horizon only drops
// the row with a warning.
int demand_forecast_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  Belu_Instance* in = direct_instance(a, context, cmd, kDemandForecast, DQ_SEVERITY_WARNING);
  if (in == nullptr) return 0;
  int32_t cs_id = 0;
  int32_t product_id = 0;
  int32_t start = 0;
  int32_t length = 0;
  int32_t window_id = 0;
  int32_t price_id = 0;
  double demand = 0.0;
  double demand_std = 0.0;
  // The checks are listed in column order, starting at the column given as the third argument;
  // reordering the list would read values from the wrong columns.
  if (validate_columns(a, in, 1,
                       {{CHECK_CUSTOMER_SEGMENT_ID, &cs_id},
                        {CHECK_PRODUCT_ID, &product_id},
                        {CHECK_SERVICE_START, &start},
                        {CHECK_SERVICE_LENGTH_CONFIGURED, &length},
                        {CHECK_BOOKING_WINDOW_ID, &window_id},
                        {CHECK_PRICE_ID_OR_ALL, &price_id},
                        {CHECK_DEMAND, &demand},
                        {CHECK_DEMAND_STD, &demand_std}}) != CHECK_OK) {
    return 0;
  }
  Belu_Prod_Cs* pair = direct_pair(a, in, product_id, cs_id);
  if (pair == nullptr) return 0;
  // Done before the row itself is judged, so even a first row that is then dropped, for instance
  // for a start outside the horizon, fixes the pair's mode.
  fix_booking_window_mode(pair, in, window_id);
  // In this table a pair with a price grid must name a price for its demand; -1 does not do and
  // fails the instance.
  if (pair->has_price_grid == 1 && price_id == -1) {
    pair_finding(in, kDemandForecast, 62, DQ_SEVERITY_ERROR, pair, false);
    fail(in);
    return 0;
  }
  if (!booking_window_fits(pair, in, window_id)) {
    pair_finding(in, kDemandForecast, 55, DQ_SEVERITY_ERROR, pair, true);
    fail(in);
    return 0;
  }
  if (pair->has_booking_windows == 1) {
    // The window is found here because booking_window_fits has just accepted it for a pair with
    // windows.
    const Booking_Window* w = window_of(in, window_id);
    // With current_period 100 and start 110 the stay is 10 days ahead, and the row is dropped if
    // the window has passed at that distance. A start before current_period is dropped without
    // asking the window.
    const int64_t days_before_arrival = static_cast<int64_t>(start) - in->current_period;
    if (start < in->current_period || belu_booking_window_passed(w, days_before_arrival)) {
      belu_instance_report_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_WARNING,
                                   kDemandForecast, belu_message_id(54),
                                   static_cast<int64_t>(in->id), static_cast<int64_t>(start),
                                   static_cast<int64_t>(window_id));
      return 0;
    }
  }
  // Demand outside the horizon is only a warning, so an input that reaches beyond the optimised
  // periods does not fail the instance.
  const int32_t d = slot_of(in, start);
  if (d < 0) {
    belu_instance_report_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_WARNING,
                                 kDemandForecast, belu_message_id(61), static_cast<int64_t>(in->id),
                                 static_cast<int64_t>(product_id), static_cast<int64_t>(cs_id),
                                 static_cast<int64_t>(start));
    return 0;
  }
  add_demand(pair, d, reverse_map_get_index(length, in->service_key_map), window_id, price_id,
             demand, demand_std);
  return 0;
}

int booking_pace_forecast_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  Belu_Instance* in = direct_instance(a, context, cmd, kBookingPace, DQ_SEVERITY_WARNING);
  if (in == nullptr) return 0;
  int32_t cs_id = 0;
  int32_t product_id = 0;
  int32_t window_id = 0;
  int32_t price_id = 0;
  double cumulative = 0.0;
  // The pace is read on its own from column 5, after the four ids in columns 1 to 4. Its range is
  // tested further down, once the pair is known, so that message 29 can name the pair and the
  // window.
  if (validate_columns(a, in, 1,
                       {{CHECK_CUSTOMER_SEGMENT_ID, &cs_id},
                        {CHECK_PRODUCT_ID, &product_id},
                        {CHECK_BOOKING_WINDOW_ID, &window_id},
                        {CHECK_PRICE_ID_OR_ALL, &price_id}}) != CHECK_OK ||
      read_checked_double_column(&cumulative, a, 5, in) != CHECK_OK) {
    return 0;
  }
  Belu_Prod_Cs* pair = direct_pair(a, in, product_id, cs_id);
  if (pair == nullptr) return 0;
  fix_booking_window_mode(pair, in, window_id);
  // Checked on every row, the first of the pair included.
  if (pair->has_price_grid == 0 && price_id != -1) {
    pair_finding(in, kBookingPace, 60, DQ_SEVERITY_ERROR, pair, true);
    fail(in);
    return 0;
  }
  if (!booking_window_fits(pair, in, window_id)) {
    pair_finding(in, kBookingPace, 55, DQ_SEVERITY_ERROR, pair, true);
    fail(in);
    return 0;
  }
  // Written as the negation of the accepted range so that a NaN, for which both comparisons are
  // false, is refused as well.
  if (!(cumulative >= 0.0 && cumulative <= BELU_MAX_DEMAND)) {
    belu_instance_report_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR,
                                 kBookingPace, belu_message_id(29), static_cast<int64_t>(in->id),
                                 static_cast<int64_t>(product_id), static_cast<int64_t>(cs_id),
                                 static_cast<int64_t>(window_id), cumulative);
    fail(in);
    return 0;
  }
  // The cumulative pace goes in as the demand of the single cell, with a standard deviation of 0.
  // An instance without that cell takes nothing from the row.
  if (first_cell(in)) add_demand(pair, 0, 0, window_id, price_id, cumulative, 0.0);
  return 0;
}

int price_override_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  Belu_Instance* in = resolved_instance(a, context, cmd);
  if (in == nullptr) return 0;
  int32_t cs_id = 0;
  int32_t product_id = 0;
  int32_t start = 0;
  int32_t length = 0;
  int32_t price_id = 0;
  if (validate_columns(a, in, 1,
                       {{CHECK_CUSTOMER_SEGMENT_ID, &cs_id},
                        {CHECK_PRODUCT_ID, &product_id},
                        {CHECK_SERVICE_START, &start},
                        {CHECK_SERVICE_LENGTH_CONFIGURED, &length},
                        {CHECK_PRICE_ID, &price_id}}) != CHECK_OK) {
    return 0;
  }
  Belu_Prod_Cs* pair = resolved_pair(a, cmd, in, product_id, cs_id);
  if (pair == nullptr) return 0;
  // A slot of -1 is passed on deliberately, since override_price reports it; the price grid
  // callback drops such rows without a word.
  override_price(a, in, pair, slot_of(in, start),
                 reverse_map_get_index(length, in->service_key_map), length, price_id, true);
  return 0;
}

int price_override_dp_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  Belu_Instance* in = resolved_instance(a, context, cmd);
  if (in == nullptr) return 0;
  int32_t cs_id = 0;
  int32_t product_id = 0;
  int32_t price_id = 0;
  if (validate_columns(a, in, 1,
                       {{CHECK_CUSTOMER_SEGMENT_ID, &cs_id},
                        {CHECK_PRODUCT_ID, &product_id},
                        {CHECK_PRICE_ID, &price_id}}) != CHECK_OK) {
    return 0;
  }
  Belu_Prod_Cs* pair = resolved_pair(a, cmd, in, product_id, cs_id);
  if (pair == nullptr) return 0;
  // Slot and service key are 0 together or -1 together. The length 1 in the call below would be
  // used only in the message of the slot check, which is switched off here.
  const int32_t slot = first_cell(in) ? 0 : -1;
  override_price(a, in, pair, slot, slot, 1, price_id, false);
  return 0;
}

int price_grid_forecast_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  Belu_Instance* in = resolved_instance(a, context, cmd);
  if (in == nullptr) return 0;
  int32_t cs_id = 0;
  int32_t product_id = 0;
  int32_t start = 0;
  int32_t length = 0;
  int32_t price_id = 0;
  double price = 0.0;
  if (validate_columns(a, in, 1,
                       {{CHECK_CUSTOMER_SEGMENT_ID, &cs_id},
                        {CHECK_PRODUCT_ID, &product_id},
                        {CHECK_SERVICE_START, &start},
                        {CHECK_SERVICE_LENGTH_CONFIGURED, &length},
                        {CHECK_PRICE_ID_OR_ALL, &price_id},
                        {CHECK_PRICE, &price}}) != CHECK_OK) {
    return 0;
  }
  // Tested before the pair is resolved, so grid rows outside the horizon cost no pair lookup, and
  // an unknown pair in them is not reported.
  const int32_t d = slot_of(in, start);
  if (d < 0) return 0;
  Belu_Prod_Cs* pair = resolved_pair(a, cmd, in, product_id, cs_id);
  if (pair == nullptr) return 0;
  store_price(a, in, pair, d, reverse_map_get_index(length, in->service_key_map), price_id, price);
  return 0;
}

int price_grid_forecast_dp_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  Belu_Instance* in = resolved_instance(a, context, cmd);
  if (in == nullptr) return 0;
  int32_t cs_id = 0;
  int32_t product_id = 0;
  int32_t price_id = 0;
  double price = 0.0;
  if (validate_columns(a, in, 1,
                       {{CHECK_CUSTOMER_SEGMENT_ID, &cs_id},
                        {CHECK_PRODUCT_ID, &product_id},
                        {CHECK_PRICE_ID_OR_ALL, &price_id},
                        {CHECK_PRICE, &price}}) != CHECK_OK) {
    return 0;
  }
  Belu_Prod_Cs* pair = resolved_pair(a, cmd, in, product_id, cs_id);
  // The pair is resolved first, so an unknown one is handled by the resolver even when the
  // instance has no cell to price.
  if (pair == nullptr || !first_cell(in)) return 0;
  store_price(a, in, pair, 0, 0, price_id, price);
  return 0;
}

int cancel_rebook_config_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  Belu_Instance* in = direct_instance(a, context, cmd, kCancelRebook, DQ_SEVERITY_ERROR);
  if (in == nullptr) return 0;
  int32_t product_id = 0;
  int32_t cs_id = 0;
  double rate = 0.0;
  double penalty = 0.0;
  int32_t penalty_type = 0;
  if (validate_columns(a, in, 1,
                       {{CHECK_PRODUCT_ID, &product_id},
                        {CHECK_CUSTOMER_SEGMENT_ID, &cs_id},
                        {CHECK_CANCEL_REBOOK_RATE, &rate},
                        {CHECK_PENALTY, &penalty},
                        {CHECK_PENALTY_TYPE, &penalty_type}}) != CHECK_OK) {
    return 0;
  }
  Belu_Prod_Cs* pair = direct_pair(a, in, product_id, cs_id);
  if (pair == nullptr) return 0;
  // The type has to be settled first, because it decides the range the penalty is tested against.
  if (penalty_type != 1 && penalty_type != 2) {
    belu_instance_report_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR,
                                 kCancelRebook, belu_message_id(41), static_cast<int64_t>(in->id),
                                 static_cast<int64_t>(product_id), static_cast<int64_t>(cs_id),
                                 static_cast<int64_t>(penalty_type));
    fail(in);
    return 0;
  }
  // A percentage of the price, or an amount.
  const bool valid = penalty_type == 1 ? penalty >= 0.0 && penalty <= 100.0 : penalty >= 0.0;
  // A penalty of 120 is refused as a percentage, type 1, but accepted as an amount, type 2. A NaN
  // fails the comparisons of both.
  if (!valid) {
    belu_instance_report_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR,
                                 kCancelRebook, belu_message_id(40), static_cast<int64_t>(in->id),
                                 static_cast<int64_t>(product_id), static_cast<int64_t>(cs_id),
                                 static_cast<int64_t>(penalty_type), penalty);
    fail(in);
    return 0;
  }
  // Set only once a row has passed every check, so refused rows do not switch cancel-rebook on for
  // the instance.
  in->has_cancel_rebook = 1;
  belu_prod_cs_add_cancel_rebook(pair, rate, penalty, penalty_type);
  return 0;
}

int cancel_noshow_forecast_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  Belu_Instance* in = direct_instance(a, context, cmd, kCancelNoshow, DQ_SEVERITY_ERROR);
  if (in == nullptr) return 0;
  int32_t product_id = 0;
  int32_t cs_id = 0;
  int32_t start = 0;
  int32_t length = 0;
  double cancel_rate = 0.0;
  double noshow_rate = 0.0;
  int32_t window_id = 0;
  if (validate_columns(a, in, 1,
                       {{CHECK_PRODUCT_ID, &product_id},
                        {CHECK_CUSTOMER_SEGMENT_ID, &cs_id},
                        {CHECK_SERVICE_START, &start},
                        {CHECK_SERVICE_LENGTH_CONFIGURED, &length},
                        {CHECK_CANCEL_RATE, &cancel_rate},
                        {CHECK_NOSHOW_RATE, &noshow_rate},
                        {CHECK_BOOKING_WINDOW_ID, &window_id}}) != CHECK_OK) {
    return 0;
  }
  Belu_Prod_Cs* pair = direct_pair(a, in, product_id, cs_id);
  if (pair == nullptr) return 0;
  // Start and length are handed over as the row gives them; this callback does not map them to a
  // slot or a service key.
  belu_prod_cs_set_noshow_forecast(pair, start, length, cancel_rate, noshow_rate, window_id);
  return 0;
}

int cancel_noshow_forecast_dp_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  Belu_Instance* in = direct_instance(a, context, cmd, kCancelNoshow, DQ_SEVERITY_ERROR);
  if (in == nullptr) return 0;
  int32_t product_id = 0;
  int32_t cs_id = 0;
  double noshow_rate = 0.0;
  int32_t window_id = 0;
  if (validate_columns(a, in, 1,
                       {{CHECK_PRODUCT_ID, &product_id},
                        {CHECK_CUSTOMER_SEGMENT_ID, &cs_id},
                        {CHECK_NOSHOW_RATE, &noshow_rate},
                        {CHECK_BOOKING_WINDOW_ID, &window_id}}) != CHECK_OK) {
    return 0;
  }
  Belu_Prod_Cs* pair = direct_pair(a, in, product_id, cs_id);
  if (pair == nullptr) return 0;
  // These rows have no service start, length or cancellation rate of their own, so the instance's
  // service_start, length 1 and a rate of 0.0 fill the places.
  belu_prod_cs_set_noshow_forecast(pair, in->service_start, 1, 0.0, noshow_rate, window_id);
  return 0;
}

int cancel_noshow_refund_config_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  Belu_Instance* in = direct_instance(a, context, cmd, kNoshowRefund, DQ_SEVERITY_ERROR);
  if (in == nullptr) return 0;
  int32_t product_id = 0;
  int32_t cs_id = 0;
  int32_t start = 0;
  int32_t length = 0;
  double cancel_refund = 0.0;
  double noshow_refund = 0.0;
  int32_t window_id = 0;
  if (validate_columns(a, in, 1,
                       {{CHECK_PRODUCT_ID, &product_id},
                        {CHECK_CUSTOMER_SEGMENT_ID, &cs_id},
                        {CHECK_SERVICE_START, &start},
                        {CHECK_SERVICE_LENGTH_CONFIGURED, &length},
                        {CHECK_CANCEL_REFUND_PCT, &cancel_refund},
                        {CHECK_NOSHOW_REFUND_PCT, &noshow_refund},
                        {CHECK_BOOKING_WINDOW_ID, &window_id}}) != CHECK_OK) {
    return 0;
  }
  Belu_Prod_Cs* pair = direct_pair(a, in, product_id, cs_id);
  if (pair == nullptr) return 0;
  // As with the forecast, no test against the horizon is made here; the pair receives the row's
  // own start and length.
  belu_prod_cs_set_noshow_refund(pair, start, length, cancel_refund, noshow_refund, window_id);
  return 0;
}

int cancel_noshow_refund_config_dp_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  Belu_Instance* in = direct_instance(a, context, cmd, kNoshowRefund, DQ_SEVERITY_ERROR);
  if (in == nullptr) return 0;
  int32_t product_id = 0;
  int32_t cs_id = 0;
  double cancel_refund = 0.0;
  double noshow_refund = 0.0;
  int32_t window_id = 0;
  if (validate_columns(a, in, 1,
                       {{CHECK_PRODUCT_ID, &product_id},
                        {CHECK_CUSTOMER_SEGMENT_ID, &cs_id},
                        {CHECK_CANCEL_REFUND_PCT, &cancel_refund},
                        {CHECK_NOSHOW_REFUND_PCT, &noshow_refund},
                        {CHECK_BOOKING_WINDOW_ID, &window_id}}) != CHECK_OK) {
    return 0;
  }
  Belu_Prod_Cs* pair = direct_pair(a, in, product_id, cs_id);
  if (pair == nullptr) return 0;
  // The missing start and length are filled in as for the time-based DP's no-show forecast, so
  // both describe the same stay. Here the cancellation refund does come from the row.
  belu_prod_cs_set_noshow_refund(pair, in->service_start, 1, cancel_refund, noshow_refund,
                                 window_id);
  return 0;
}

// The columns are checked in three groups so that the time-based DP can skip columns 3 and 4 and
// keep the initial values of start and length. The row then becomes a range of slots and a range
// of service keys, each either a single index or the whole extent, and every matching price in
// that block is adjusted.
int revenue_adjustment_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  Belu_Instance* in = resolved_instance(a, context, cmd);
  if (in == nullptr) return 0;
  int32_t product_id = 0;
  int32_t cs_id = 0;
  int32_t start = 0;
  int32_t length = 1;
  int32_t price_id = 0;
  double value = 0.0;
  int32_t type = 0;
  if (validate_columns(a, in, 1,
                       {{CHECK_PRODUCT_ID, &product_id}, {CHECK_CUSTOMER_SEGMENT_ID, &cs_id}}) !=
      CHECK_OK) {
    return 0;
  }
  // The time-based DP's query gives every row the service start 0 and length 1.
  if (in->workflow != 3 && validate_columns(a, in, 3,
                                            {{CHECK_SERVICE_START_OR_ALL, &start},
                                             {CHECK_SERVICE_LENGTH_OR_ALL, &length}}) != CHECK_OK) {
    return 0;
  }
  if (validate_columns(a, in, 5,
                       {{CHECK_PRICE_ID_OR_ALL, &price_id},
                        {CHECK_AVG_REVENUE_ADJUSTMENT, &value},
                        {CHECK_REVENUE_ADJUSTMENT_TYPE, &type}}) != CHECK_OK) {
    return 0;
  }
  if (type == 1) value /= 100.0;  // a percentage of the price
  Belu_Prod_Cs* pair = resolved_pair(a, cmd, in, product_id, cs_id);
  if (pair == nullptr) return 0;

  const int32_t keys = key_count(in->service_key_map);
  int32_t first_key = 0;
  int32_t last_key = keys - 1;
  // Length -1 keeps the whole range, 0 to 3 with four keys; any other length narrows it to one
  // index, which is -1 if the length is no key of the instance.
  if (length != -1) first_key = last_key = index_of(length, in->service_key_map);
  // Start 0 stands for the first period of the horizon, slot 0, which is also where the time-based
  // DP's rows end up. Start -1 stays as it is and means every slot.
  if (start == 0) start = in->opt_start_period;
  // Kept for the stays on the books whatever the price grid holds.
  belu_rev_adjustment_add(pair, start, length, price_id, value, type);
  // Without this test the loop would run once with key -1.
  if (length != -1 && first_key < 0) return 0;
  int32_t first_slot = 0;
  int32_t last_slot = belu_instance_periods(in) - 1;
  if (start != -1) {
    first_slot = last_slot = slot_of(in, start);
    if (first_slot < 0) return 0;
  }

  bool matched = false;
  for (int32_t d = first_slot; d <= last_slot; ++d) {
    for (int32_t k = first_key; k <= last_key; ++k) {
      // The inverse of the index lookup: the stay length behind key k, needed to scale an amount
      // given per night.
      const int32_t nights = reverse_map_get_key(k, in->service_key_map);
      // A cell without prices has nothing to adjust; the others still are.
      belu_prod_cs_for_each_cell(pair, in, d, k, [&](Price_Point_Demand* cell) {
        for (int32_t i = 0; i < cell->prices.size; ++i) {
          Price_Demand* p = price_at(cell, i);
          if (price_id != -1 && p->price_id != price_id) continue;
          // A percentage works on the price already in the cell: 5 became 0.05 and gives 10 on a
          // price of 200. Any other type is an amount per night, so 15 for 3 nights gives 45. The
          // value is assigned and not added, so a later row for the same price replaces an earlier
          // one.
          p->revenue_adjustment = type == 1 ? value * p->price : value * nights;
          matched = true;
        }
      });
    }
  }
  // Reported once per row, and only if no cell of the whole block had a matching price. Rows that
  // left earlier for their length or start do not get this message.
  if (!matched) resolve_rev_adjustment_entity(ENTITY_PRICE, &price_id, a, in, 0);
  return 0;
}

}  // extern "C"
