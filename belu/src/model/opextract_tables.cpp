// The output tables of a forecast instance, read into its Belu_OPExtract_Helper: the by-variable
// list, the customer_segment_product_attr rows, the service-length, booking-window, day-of-week ...
#include "model/opextract_tables.h"

#include <strings.h>
#include <zr/zrmissing.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/dates.h"
#include "base/format.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/text.h"
#include "model/import_table.h"
#include "model/input_tables.h"
#include "model/opextract_bkcrv.h"
#include "model/opextract_internal.h"
#include "model/opextract_utility.h"
#include "model/row_checks.h"
#include "service/io/adapter_params.h"
#include "service/io/column_access.h"
#include "service/io/connection_pool.h"

using namespace opextract;

namespace {

// Upper bound for the fixed arrays that hold one row's columns: columns in
// load_byvar_orig_dataset, ints in byvar_row_callback and values in ope_cs_prod_attr_row_callback.
// None of them checks again while filling, so add_csprod_meta, add_byvar_helper and the
// static_assert in table() must keep column counts within it.
constexpr int32_t kMaxColumns = 139;

// A by-variable found here goes into its family's sys_var_map, any other into attr_var_map. That
// choice also sets its place in the read, since family_columns lists the attributes before the
// system variables.
constexpr const char* kSystemVariables[] = {
    "SEASON_ID", "DOW_ID", "DOW", "MONTH", "YEAR", "SERVICE_LENGTH_ID", "BOOKING_WINDOW_ID"};

// The four by-variable families: their table and the columns after the variables.
struct Family_Layout {
  // Compared exactly, letter case included, with the item name of by_var_list.
  const char* name;
  const char* table;
  int32_t int_count;
  // Only the first int_count entries count; the array size is the most a family can have.
  const char* ints[1];
  int32_t double_count;
  // Only the first double_count entries count. byvar_row_callback reads them into a local array of
  // two, so a third one here needs a larger array there too.
  const char* doubles[2];
  // Where add_byvar_helper stores the family in the helper. A null pointer there means the family
  // has not been set up from by_var_list, and ope_load_forecast_outputs then leaves its table
  // unread.
  ByVar_Helper* Belu_OPExtract_Helper::*field;
};

// The order of the doubles matters: store_curve_point takes the first as the days and the second
// as the curve value, and query_noshow and query_beta read the first double of a row.
constexpr Family_Layout kFamilies[] = {
    {OPEXTRACT_LOS_FAMILY,
     "service_length_forecast",
     1,
     {"service_length"},
     1,
     {"value"},
     &Belu_OPExtract_Helper::los_byvar},
    {OPEXTRACT_BKCRV_FAMILY,
     "booking_curve_forecast",
     1,
     {"booking_window_id"},
     2,
     {"time_to_service", "value"},
     &Belu_OPExtract_Helper::bkcrv_byvar},
    {OPEXTRACT_NOSHOW_FAMILY,
     "noshow_forecast",
     0,
     {},
     1,
     {"noshow_rate"},
     &Belu_OPExtract_Helper::noshow_byvar},
    {OPEXTRACT_ELASTICITY_FAMILY,
     "elasticity_forecast",
     0,
     {},
     1,
     {"beta"},
     &Belu_OPExtract_Helper::elasticity_byvar},
};

// Gives NULL for a null or unknown name. The result points into kFamilies and is not to be freed.
// ope_load_forecast_outputs uses it unchecked, which holds because its order list names only
// families of that table.
const Family_Layout* family_layout(const char* name) {
  if (name == nullptr) return nullptr;
  for (const Family_Layout& f : kFamilies) {
    if (std::strcmp(name, f.name) == 0) return &f;
  }
  return nullptr;
}

// Ignores letter case, so dow_id and DOW_ID are both system variables.
bool is_system_variable(const char* name) {
  for (const char* s : kSystemVariables) {
    if (strcasecmp(name, s) == 0) return true;
  }
  return false;
}

// The forecast instance a finding of this helper is for (-1 without a helper).
int32_t id_of(const Belu_OPExtract_Helper* h) {
  return h != nullptr ? h->fcst_instance_id : -1;
}

// Whether a row of forecast instance id belongs to the helper.
bool accepts(const Belu_OPExtract_Helper* h, int32_t id) {
  // The callbacks that have a forecast instance column ask this for each row, so they keep to
  // their own instance even when the read carries no filter for it.
  return h->fcst_instance_id == OPEXTRACT_ANY_FORECAST_INSTANCE || id == h->fcst_instance_id;
}

// Reads an integer column; a missing value or one that is no whole int is reported under
// reporter, naming table, row, column and value, and gives false (the row is skipped).
struct Int_Report {
  // Travels through the void pointer of io_get_int_checked to report_not_whole. It lives on the
  // stack of read_int, so it must not be kept after that call.
  const Belu_OPExtract_Helper* helper;
  const char* reporter;
};

// Called back with the Int_Report as argument. The value is printed with 17 significant digits,
// enough to tell any two doubles apart, so 2.0000000000000004 does not show up as 2.
void report_not_whole(Input_Adapter* a, int i, void* argument) {
  const auto* r = static_cast<const Int_Report*>(argument);
  opextract_report(id_of(r->helper), r->reporter, 1,
                   "Invalid value %.17g in table %s, row %d, column %s: not a whole number",
                   io_get_double(a, i), a->table_name, a->total_rows, a->column_names[i]);
}

bool read_int(const Belu_OPExtract_Helper* h, Input_Adapter* a, int column, const char* reporter,
              int32_t* out) {
  // Tested before the conversion, so that an absent value gets its own wording instead of being
  // reported as not whole.
  if (io_is_missing(a, column)) {
    opextract_report(id_of(h), reporter, 1, "Missing value in table %s, row %d, column %s",
                     a->table_name, a->total_rows, a->column_names[column]);
    return false;
  }
  Int_Report report{h, reporter};
  return io_get_int_checked(a, column, report_not_whole, &report, out) == 0;
}

// A number column of a forecast-output row that must lie from 0 to most (a demand or an amount
// of money): another value, infinity included, is a finding naming table, row, column and value
// and what becomes of it (effect), and gives false. NaN reads as a missing value.
bool number_in_range(const Belu_OPExtract_Helper* h, Input_Adapter* a, int column, double value,
                     double most, const char* effect) {
  // Written as the condition to pass, so that a NaN, for which both comparisons are false, falls
  // through to the finding. Both ends of the range are accepted.
  if (value >= 0 && value <= most) return true;
  char shown[32];
  opextract_report(id_of(h), a->table_name, 1,
                   "Invalid value %s in table %s, row %d, column %s: a number from 0 to %.0f; %s",
                   base_format_exact(shown, sizeof shown, value), a->table_name, a->total_rows,
                   a->column_names[column], most, effect);
  return false;
}

// Reads consecutive integer columns from first on; false at the first bad one.
bool read_ints(const Belu_OPExtract_Helper* h, Input_Adapter* a, int first, int count,
               const char* reporter, int32_t* out) {
  // The caller's array must have room for count values. After a false only the entries before the
  // bad column are filled, so callers drop the whole row.
  for (int i = 0; i < count; ++i) {
    if (!read_int(h, a, first + i, reporter, &out[i])) return false;
  }
  return true;
}

// An integer written as text (parameter values) or as a number.
bool read_int_value(const Belu_OPExtract_Helper* h, Input_Adapter* a, int column,
                    const char* reporter, int32_t* out) {
  // A numeric column takes the same checks as any other integer; only a character column needs
  // parsing.
  if (a->column_types_cd[column] != IO_COLUMN_TYPE_CD_CHAR) {
    return read_int(h, a, column, reporter, out);
  }
  Column_Text value(a, column);
  const char* text = value.value();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise make a good number look bad.
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  while (end != nullptr && *end == ' ') ++end;
  // Refuses text without digits, anything but blanks after the number, and values outside 32 bits.
  // "12 " gives 12; "12.5" stops at the point and is refused; "3000000000" fits the long long but
  // exceeds INT_MAX. The output stays untouched on refusal.
  if (end == text || *end != '\0' || errno != 0 || v < INT_MIN || v > INT_MAX) {
    opextract_report(id_of(h), reporter, 1,
                     "Invalid value '%s' in table %s, row %d, column %s: not a whole number", text,
                     a->table_name, a->total_rows, a->column_names[column]);
    return false;
  }
  *out = static_cast<int32_t>(v);
  return true;
}

// Closes the reader when the read ends, normally or not.
class Adapter_Guard {
 public:
  explicit Adapter_Guard(Input_Adapter* a) : a_(a) {}
  ~Adapter_Guard() { input_adapter_destroy(a_); }
  // Copying is ruled out because two guards on one adapter would destroy it twice.
  Adapter_Guard(const Adapter_Guard&) = delete;
  Adapter_Guard& operator=(const Adapter_Guard&) = delete;

 private:
  Input_Adapter* a_;
};

// Cuts the days of a season configuration where its rows start or end, each piece owned by
// the first row (in table order) that covers it: the pieces are painted row by row, and a
// piece once painted is skipped by a link to the next unpainted one, so every row costs the
// pieces it paints and a search. What a configuration takes grows with its rows, however many
// days they span.
void cut_season_days(Season_Cfg_Value_Helper* config) {
  // A configuration may be cut again after more rows were added, so the earlier pieces go first.
  // The sizes handed back must match the allocations below: one more bound than there are pieces,
  // and one owner per piece.
  if (config->bounds != nullptr) {
    base_free(config->bounds, (static_cast<uint64_t>(config->pieces) + 1) * sizeof(int32_t),
              __FILE__, __LINE__);
    base_free(config->owners, static_cast<uint64_t>(config->pieces) * sizeof(int32_t), __FILE__,
              __LINE__);
    config->bounds = nullptr;
    config->owners = nullptr;
    config->pieces = 0;
  }
  const int32_t rows = config->rows.size;
  // Leaves pieces at 0, which opextract_season_day answers with no day.
  if (rows == 0) return;
  // Every first day and every day after a last day; a calendar day is far below 2^31 - 1.
  const uint64_t most = 2 * static_cast<uint64_t>(rows);
  // Example: the rows 10 to 20 and 15 to 30 give the cuts 10, 21, 15, 31. Sorted they are 10, 15,
  // 21, 31, which makes three pieces: 10 to 14, 15 to 20 and 21 to 30.
  auto* cuts = static_cast<int32_t*>(BASE_MALLOC(most * sizeof(int32_t)));
  for (int32_t r = 0; r < rows; ++r) {
    const Season_Row& row = list_at<Season_Row>(config->rows, r);
    cuts[2 * r] = row.start;
    // The day after the last one, so that a piece runs from its bound up to, but not including,
    // the next bound and neighbouring pieces share a cut.
    cuts[2 * r + 1] = row.end + 1;
  }
  std::sort(cuts, cuts + most);
  // Without the repeated cuts each piece holds at least one day, and a search for a cut finds
  // exactly one position.
  const int32_t count = static_cast<int32_t>(std::unique(cuts, cuts + most) - cuts);
  const int32_t pieces = count - 1;
  // There is no piece only when all cuts are equal, which happens when every row ends the day
  // before it starts. A row with at least one day always gives two different cuts.
  if (pieces > 0) {
    config->pieces = pieces;
    // The extra bound closes the last piece; opextract_season_day needs it to refuse dates after
    // the last covered day.
    config->bounds =
        static_cast<int32_t*>(BASE_MALLOC((static_cast<uint64_t>(pieces) + 1) * sizeof(int32_t)));
    config->owners =
        static_cast<int32_t*>(BASE_MALLOC(static_cast<uint64_t>(pieces) * sizeof(int32_t)));
    // next[k]: a piece at or after k that may be unpainted (pieces itself: none).
    auto* next = static_cast<int32_t*>(BASE_MALLOC(static_cast<uint64_t>(count) * sizeof(int32_t)));
    for (int32_t k = 0; k < count; ++k) {
      config->bounds[k] = cuts[k];
      // At first each piece links to itself, meaning unpainted. The entry at index pieces stands
      // for no piece: it is never painted, so every chain of links ends there at the latest.
      next[k] = k;
    }
    // Pieces in a gap between rows keep -1, and a date in them belongs to no season.
    for (int32_t k = 0; k < pieces; ++k) config->owners[k] = -1;
    // Follows the links to the first unpainted piece at or after k, then points every piece passed
    // on the way straight at it. This shortening keeps later searches quick when many rows
    // overlap.
    auto unpainted = [next](int32_t k) {
      int32_t root = k;
      while (next[root] != root) root = next[root];
      while (next[k] != root) {
        const int32_t up = next[k];
        next[k] = root;
        k = up;
      }
      return root;
    };
    for (int32_t r = 0; r < rows; ++r) {
      const Season_Row& row = list_at<Season_Row>(config->rows, r);
      // Both of its dates are still among the cuts. They may split a piece of another row, but the
      // two halves get the same owner, so the answer for a date does not change.
      if (row.start > row.end) continue;  // no day
      // Both searches hit exactly, because the row's start and the day after its end are cuts
      // themselves. As first < stop <= pieces, the step to k + 1 below stays inside next.
      const int32_t first =
          static_cast<int32_t>(std::lower_bound(cuts, cuts + count, row.start) - cuts);
      const int32_t stop =
          static_cast<int32_t>(std::lower_bound(cuts, cuts + count, row.end + 1) - cuts);
      for (int32_t k = unpainted(first); k < stop; k = unpainted(k + 1)) {
        // In the example above row 0 paints pieces 0 and 1. Row 1 covers pieces 1 and 2, but its
        // search from 1 is led on to 2, so it paints only that one and days 15 to 20 stay with row
        // 0.
        config->owners[k] = r;
        next[k] = k + 1;
      }
    }
    // Only the links and the cuts are scratch; bounds and owners stay with the configuration.
    BASE_FREE(next, static_cast<uint64_t>(count) * sizeof(int32_t));
  }
  BASE_FREE(cuts, most * sizeof(int32_t));
}

// Reads table of the thread's data path with the helper as context.
void run_read(Belu_OPExtract_Helper* h, const char* table, const char* const* columns, int count,
              const char* clause, Input_Row_Callback callback) {
  // A read given up at the column check below leaves this line without its "finished" counterpart
  // in the log.
  base_log("DEBUG", "starting import of table '%s'\n", table);
  Timer_Stamp start;
  Timer_Stamp end;
  timer_read(&start);
  Input_Adapter_Params p{};
  p.db_type = QDX;
  p.table_name = table;
  p.num_columns = count;
  // Only the pointers are taken over, so the name texts must live until the read is done.
  for (int i = 0; i < count; ++i) p.column_names[i] = columns[i];
  // NULL reads the table without a filter.
  p.where_clause = clause;
  p.row_callback = callback;
  // This is the context pointer that each row callback casts back to the helper.
  p.context = h;
  // Every column the read names, before it: the reader would end the whole unit of work on a
  // missing one or one of another kind. The finding fails the data path's instances.
  if (!import_forecast_columns_as_read(&p, id_of(h))) return;
  {
    // The inner block closes the reader before the second time is taken, so the elapsed time
    // includes closing it.
    Input_Adapter* a = input_adapter_create(&p);
    Adapter_Guard guard(a);
    base_log("DEBUG", "dim: load %s\n", a->table_name);
    input_adapter_read(a);
  }
  timer_read(&end);
  base_log("DEBUG", "finished import of table '%s' (elapsed time %.2f seconds)\n", table,
           timer_elapsed_seconds(&start, &end));
}

// Reads a descriptor's table with clause in place of its own.
void read_descriptor(Belu_OPExtract_Helper* h, const Input_Adapter_Params& d, const char* clause) {
  // The descriptor's own where_clause is dropped, so a caller that needs it must pass it on, as
  // ope_load_instance_parameter does.
  run_read(h, d.table_name, d.column_names, d.num_columns, clause, d.row_callback);
}

// Calls fn(name) for every name of a comma-separated list (empty names are skipped).
template <typename F>
void for_each_name(const char* list, F&& fn) {
  // For "a,,b," fn is called with "a" and "b". The list itself is not changed.
  const char* p = list;
  while (*p != '\0') {
    const char* comma = std::strchr(p, ',');
    const size_t n = comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p);
    if (n > 0) {
      // Each name is its own heap copy and fn becomes its owner: check_names frees it, while
      // add_csprod_meta and add_byvar_helper keep it in their lists.
      char* name = static_cast<char*>(base_malloc(n + 1, __FILE__, __LINE__, "strlen(token)+1"));
      std::memcpy(name, p, n);
      name[n] = '\0';
      fn(name);
    }
    if (comma == nullptr) break;
    p = comma + 1;
  }
}

// The names of a list when every one can be a column name (counted in *count); otherwise
// reports the first other one and gives false. The names go into query texts as they are, so
// one that cannot is the data path's fault, as a column its tables lack: its instances fail.
bool check_names(const Belu_OPExtract_Helper* h, const char* reporter, const char* item,
                 const char* list, int32_t* count) {
  bool valid = true;
  *count = 0;
  for_each_name(list, [&](char* name) {
    // After the first bad name the others are no longer tested, so a list gives one finding, but
    // they are still counted and freed.
    const char* problem = valid ? opextract_column_name_problem(name) : nullptr;
    if (problem != nullptr) {
      const size_t length = std::strlen(name);
      if (length > 64) name[base_text_fit(name, 64)] = '\0';
      opextract_report(id_of(h), reporter, 1, "Invalid name '%s%s' in %s of by_var_list: %s", name,
                       length > 64 ? "..." : "", item, problem);
      // The finding alone would not fail the instances, hence the separate call.
      import_fail_data_path_instances();
      valid = false;
    }
    ++*count;
    free_text(name);
  });
  return valid;
}

// The index is the position of the name in its comma-separated list, counted from 0.
Column_Helper* new_column(int32_t index) {
  auto* c = new_record<Column_Helper>("sizeof(Column_Helper)");
  c->index = index;
  return c;
}

// Names and count are checked before anything is allocated, so a refused list leaves CS_PROD_META
// as it was. ope_load_cs_prod_attr then reports a missing one if none was set before.
void add_csprod_meta(Belu_OPExtract_Helper* h, const char* value) {
  constexpr char kReporter[] = "add_csprod_metainfo_helper";
  int32_t count = 0;
  if (!check_names(h, kReporter, "CS_PROD_ATTR_META", value, &count)) return;
  if (count > kMaxColumns) {
    opextract_report(id_of(h), kReporter, 1,
                     "Invalid CS_Prod_Meta_Info: %d columns, at most %d can be read", count,
                     kMaxColumns);
    return;
  }
  auto* meta = new_record<CSProd_MetaInfo_Helper>("sizeof(CSProd_MetaInfo_Helper)");
  meta->meta_info = copy_text(value, "strlen(meta_info)+1");
  ref_list_init(&meta->metainfo_array, 20);
  text_map_init(&meta->column_map, 40);
  for_each_name(value, [&](char* name) {
    // The map holds the upper-case spelling for lookups such as PRICEABLE, while metainfo_array
    // keeps the name as written, which is what the query uses.
    char* upper = upper_case_copy(name);
    // The list size before the name is added is the position the name gets. The row callback
    // stores values in the same order, so this index also finds the column's value in an IntRow.
    map_put_owned_key(&meta->column_map, upper, new_column(meta->metainfo_array.size));
    list_add(&meta->metainfo_array, name);
  });
  meta->size = meta->metainfo_array.size;
  meta->table = new_record<IntTable>("sizeof(IntTable)");
  ref_list_init(&meta->table->rows, 40);
  // Set before the required columns are tested, so a list that lacks one is reported but still
  // kept and its table still read.
  h->CS_PROD_META = meta;
  // First the key to look up in the column map, then the spelling for the finding.
  static constexpr const char* kRequired[][2] = {{"FORECAST_INSTANCE_ID", "Forecast_Instance_ID"},
                                                 {"CUSTOMER_SEGMENT_ID", "Customer_Segment_ID"},
                                                 {"PRODUCT_ID", "Product_ID"},
                                                 {"PRICEABLE", "Priceable"}};
  for (const auto& required : kRequired) {
    if (hash_map_record_get(&meta->column_map, text_key(required[0])) == nullptr) {
      opextract_report(id_of(h), kReporter, 1, "Invalid CS_Prod_Meta_Info: %s is required",
                       required[1]);
      // Ends at the first required column that is absent, so further ones are not named.
      return;
    }
  }
}

// The upper-cased column names of a family's table, in reading order; free with free_columns.
int32_t family_columns(const ByVar_Helper* family, char** columns) {
  // byvar_row_callback relies on this order: attributes, system variables, added integers, added
  // doubles. A curve family with PRODUCT_ID and SEASON_ID reads PRODUCT_ID, SEASON_ID,
  // booking_window_id, time_to_service, value. The caller's array must hold all of them, which
  // add_byvar_helper has checked.
  int32_t n = 0;
  for (const Hash_Map* map : {&family->attr_var_map, &family->sys_var_map}) {
    // Within each map the names come in the map's iteration order, not in that of by_var_list. The
    // keys of the stored rows are built from the columns as read and so follow this order too.
    Hash_Map_Iterator it = hash_map_iterator(map->buckets, map->bucket_count);
    while (it.has_next) {
      Hash_Map_Entry* entry = it.next(&it);
      if (entry == nullptr) break;
      columns[n++] = upper_case_copy(reinterpret_cast<const char*>(entry->key));
    }
  }
  for (const Array_List_Struct* list :
       {&family->var_array_add_int, &family->var_array_add_double}) {
    for (int32_t i = 0; i < list->size; ++i) {
      columns[n++] = copy_text(list_at<const char*>(*list, i), "strlen(column)+1");
    }
  }
  return n;
}

// The record of an int key, made (and given to init) when absent.
template <typename T, typename Init>
T* int_keyed(Hash_Map* map, int32_t key, const char* label, Init&& init) {
  // With several rows for one key, init runs for the first only; the later rows get the same
  // record and add to it or overwrite parts of it.
  auto* record = static_cast<T*>(hash_map_record_get(map, int_key(key)));
  if (record == nullptr) {
    record = new_record<T>(label);
    init(record);
    hash_map_record_put(map, int_key(key), record);
  }
  return record;
}

// ints holds the variables followed by the added integers, in the order they were read. All three
// lists get copies, since the caller's arrays are reused for the next row.
void store_family_row(ByVar_Helper* family, const int32_t* ints, int32_t var_count,
                      int32_t int_count, const double* doubles, int32_t double_count) {
  auto* row = new_record<Data_Row>("sizeof(Data_Row)");
  row->size = var_count + int_count + double_count;
  // The capacity is at least 1, so a family without such values still gets a list that has been
  // set up.
  list_init(&row->var_values, var_count > 0 ? var_count : 1, sizeof(int32_t), 1);
  list_init(&row->add_int_values, int_count > 0 ? int_count : 1, sizeof(int32_t), 1);
  list_init(&row->add_double_values, double_count > 0 ? double_count : 1, sizeof(double), 1);
  for (int32_t i = 0; i < var_count; ++i) list_add(&row->var_values, &ints[i]);
  for (int32_t i = 0; i < int_count; ++i) list_add(&row->add_int_values, &ints[var_count + i]);
  for (int32_t i = 0; i < double_count; ++i) list_add(&row->add_double_values, &doubles[i]);
  // The added integers belong to the key. A service-length row with the variables 1 and 3 and the
  // length 7 is stored under "1_3_7_", which is how the base occupancy callback finds the share of
  // one length.
  map_put_owned_key(&family->data_map, int_array_to_key(ints, var_count + int_count), row);
}

void store_curve_point(Belu_OPExtract_Helper* h, Input_Adapter* a, const int32_t* ints,
                       int32_t var_count, const double* doubles) {
  auto* item = new_record<BKCRV_Data_Item>("sizeof(BKCRV_Data_Item)");
  // The booking window is the curve family's only added integer and so comes right after the
  // variables.
  item->bkwnd_id = ints[var_count];
  item->dta = doubles[0];
  item->value = doubles[1];
  if (!opextract_curve_point_is_sound(item->dta, item->value)) {
    // Kept with the curve, so that the curve check leaves the whole curve out.
    const int dta_column = var_count + 1;
    // Decides which of the two columns the finding names. Days of 2.5, -1 or infinity are at fault
    // themselves; otherwise the curve value is. The days are in column var_count + 1, the value in
    // the one after.
    const bool bad_dta =
        !(std::isfinite(item->dta) && item->dta >= 0 && item->dta == std::floor(item->dta));
    const int column = bad_dta ? dta_column : dta_column + 1;
    opextract_report(id_of(h), "booking_curve_forecast", 1,
                     "Invalid value %.17g in table %s, row %d, column %s: %s; the booking curve "
                     "is not used",
                     bad_dta ? item->dta : item->value, a->table_name, a->total_rows,
                     a->column_names[column],
                     bad_dta ? "days to arrival must be a whole number of 0 or more"
                             : "a curve value must be a number from 0 to 1000000000");
  } else {
    // A point that is sound but lies beyond the bound is reported too, and then joins its curve
    // like the others.
    int32_t config_id = -1;
    if (item->dta > opextract_curve_days_bound(h, &config_id)) {
      char where[300];
      std::snprintf(where, sizeof where, "in table %s, row %d, column %s", a->table_name,
                    a->total_rows, a->column_names[var_count + 1]);
      opextract_report_far_curve_point(h, item->dta, where);
    }
  }
  // The curve is the one of the variables alone: its points carry their booking window.
  opextract_add_curve_point(h, int_array_to_key(ints, var_count), item);
}

// The clause of the forecast instance, into buffer, or NULL for every forecast instance.
const char* instance_clause(char (&buffer)[64], int32_t forecast_instance_id, bool applies) {
  // The result points into the caller's buffer, which must outlive the read. applies is false for
  // a table whose column list has no forecast_instance_id, as a filter on it could not work there.
  if (forecast_instance_id == OPEXTRACT_ANY_FORECAST_INSTANCE || !applies) return nullptr;
  // The longest text takes 39 bytes: 27 characters, a number of up to 11 and the end mark.
  std::snprintf(buffer, sizeof buffer, "where forecast_instance_id=%d", forecast_instance_id);
  return buffer;
}

template <size_t N>
constexpr Input_Adapter_Params table(const char* name, const char* const (&columns)[N],
                                     const char* clause, Input_Row_Callback callback) {
  // Stops the build when a fixed table lists more columns than the row arrays can take.
  static_assert(N <= kMaxColumns);
  return input_table_descriptor(name, columns, clause, callback);
}

// The helper a configuration or forecast callback works for; NULL after reporting that it has
// none.
Belu_OPExtract_Helper* ope_helper(void* context) {
  // Reported under forecast instance -1, since without a helper the real one is not known. The
  // callbacks then return 0, as they do for any row they skip.
  auto* h = static_cast<Belu_OPExtract_Helper*>(context);
  if (h == nullptr) {
    opextract_report_error(-1, "ref_price_forecast", "Invalid OPE_Helper context, can not be NULL",
                           1);
  }
  return h;
}

}  // namespace

extern "C" {

// The callbacks address columns by their position in these lists, here 0 for the item name and 1
// for its value, so a list and its callback must change together.
constexpr Input_Adapter_Params input_params_by_var_list =
    table("by_var_list", {"item_name", "value"}, nullptr, add_csprod_metainfo_helper);
// The loaders add the forecast instance's filter to the clause.
constexpr Input_Adapter_Params input_params_ope_base_occupancy_forecast =
    table("base_occupancy_forecast",
          {"forecast_instance_id", "customer_segment_id", "product_id", "service_period",
           "base_demand", "base_demand_std"},
          nullptr, ope_base_occupancy_forecast_row_callback);
// The first six columns form the key of the price in just this order; query_ref_price depends on
// it.
constexpr Input_Adapter_Params input_params_ope_ref_price_forecast =
    table("ref_price_forecast",
          {"forecast_instance_id", "customer_segment_id", "product_id", "service_start",
           "service_length", "booking_window_id", "reference_price"},
          nullptr, ope_ref_price_forecast_row_callback);
constexpr Input_Adapter_Params input_params_ope_dow_config =
    table("dow_config", {"dow_config_id", "dow", "dow_id"}, nullptr, ope_dow_config_row_callback);
constexpr Input_Adapter_Params input_params_ope_season_config =
    table("season_config", {"season_config_id", "season_start", "season_end", "season_id"}, nullptr,
          ope_season_config_row_callback);
constexpr Input_Adapter_Params input_params_ope_service_length_config = table(
    "service_length_config", {"service_length_config_id", "service_length_id", "service_length"},
    nullptr, ope_service_length_config_row_callback);
constexpr Input_Adapter_Params input_params_ope_booking_window_config = table(
    "booking_window_config",
    {"booking_window_config_id", "booking_window_id", "booking_window_start", "booking_window_end"},
    nullptr, ope_booking_window_config_row_callback);
// The only descriptor here with a clause of its own; ope_load_instance_parameter extends it
// instead of replacing it.
constexpr Input_Adapter_Params input_params_ope_instance_parameter =
    table("instance_parameter", {"instance_id", "parameter_name", "parameter_value"},
          "where instance_type=1", ope_instance_parameter_row_callback);
constexpr Input_Adapter_Params input_params_ope_model_parameter =
    table("model_parameter",
          {"forecast_instance_id", "customer_segment_id", "product_id", "parameter_name",
           "parameter_value"},
          nullptr, ope_model_parameter_row_callback);

// Holds the tables whose columns are fixed. The four family tables and
// customer_segment_product_attr are not among them, because their columns come from by_var_list.
const Input_Adapter_Params* const opextract_params_catalogue[] = {
    &input_params_by_var_list,
    &input_params_ope_service_length_config,
    &input_params_ope_instance_parameter,
    &input_params_ope_model_parameter,
    &input_params_ope_booking_window_config,
    &input_params_ope_dow_config,
    &input_params_ope_season_config,
    &input_params_ope_base_occupancy_forecast,
    &input_params_ope_ref_price_forecast,
};
const int opextract_params_catalogue_size =
    static_cast<int>(sizeof opextract_params_catalogue / sizeof opextract_params_catalogue[0]);

namespace {

// True when the table is in the data path or one of its partitions. A table file that cannot
// be read counts as there: reading it reports what is wrong with it.
bool table_present(const char* table) {
  Column_Info_List info;
  // The list is freed before it is first filled, so it has to start out empty.
  std::memset(&info, 0, sizeof info);
  bool found = false;
  const bool readable = adapter_table_file_block(table, [&] {
    Array_List_Iterator it = adapter_partition_iterator();
    while (it.has_next && !found) {
      const int partition = *static_cast<int*>(it.next(&it));
      // Releases the columns found for the previous partition before the list is filled again.
      column_info_list_free(&info);
      adapter_get_column_info(&info, QDX, partition, nullptr, table);
      // A table counts as present once one partition shows a column for it, and the search stops
      // there.
      found = info.list.size > 0;
    }
  });
  column_info_list_free(&info);
  return found || !readable;
}

// The forecast outputs start from by_var_list: without it, the finding names every fixed
// forecast-output table the data path lacks (a library made for OPEMODE=0 has none of them)
// and nothing more is read. False then.
bool forecast_outputs_present(const Belu_OPExtract_Helper* h) {
  // This one table decides. When it is there, other absent tables are left to their own reads to
  // report.
  if (table_present("by_var_list")) return true;
  static constexpr const char* kTables[] = {
      "by_var_list",   "model_parameter",         "dow_config",
      "season_config", "base_occupancy_forecast", "ref_price_forecast"};
  char missing[512] = "";
  for (const char* table : kTables) {
    if (table_present(table)) continue;
    // The size given to strncat is the room left without the end mark, so the text stays
    // terminated even if the buffer were full.
    if (missing[0] != '\0') std::strncat(missing, ", ", sizeof missing - std::strlen(missing) - 1);
    std::strncat(missing, table, sizeof missing - std::strlen(missing) - 1);
  }
  opextract_report(id_of(h), "by_var_list", 1,
                   "OPEMODE=1 reads the demand from the forecast-output tables, and these are "
                   "missing: %s",
                   missing);
  return false;
}

}  // namespace

// The order matters. by_var_list creates the families and the attribute columns that later steps
// look for; the base occupancy rows look up instance parameters, service lengths and
// length-of-stay shares while they are read, so all of these must be loaded before them.
void ope_load_forecast_outputs(Belu_OPExtract_Helper* h) {
  const int32_t f = h->fcst_instance_id;
  if (!forecast_outputs_present(h)) return;
  ope_import_table(h);
  ope_load_cs_prod_attr(h, f);
  ope_load_service_length_config(h, f);
  ope_load_instance_parameter(h, f);
  ope_load_model_parameter(h, f);
  ope_load_booking_window_config(h, f);
  ope_load_dow_config(h, f);
  ope_load_season_config(h, f);
  static constexpr const char* kOrder[] = {OPEXTRACT_LOS_FAMILY, OPEXTRACT_BKCRV_FAMILY,
                                           OPEXTRACT_ELASTICITY_FAMILY, OPEXTRACT_NOSHOW_FAMILY};
  for (const char* name : kOrder) {
    // A family that by_var_list did not set up is passed over without a finding.
    if (h->*family_layout(name)->field != nullptr) load_byvar_orig_dataset(h, name, f);
  }
  for (const char* name : kOrder) {
    ByVar_Helper* family = h->*family_layout(name)->field;
    if (family == nullptr) continue;
    // map_byvars takes only the helper, so this field tells it which family to work on. It runs
    // after all the families are loaded.
    h->cur_handling_byvar = family->byvar_name;
    map_byvars(h);
  }
  ope_load_base_occupancy_forecast(h, f);
  ope_load_ref_price_forecast(h, f);
}

void ope_import_table(Belu_OPExtract_Helper* h) {
  read_descriptor(h, input_params_by_var_list, nullptr);
}

void ope_load_cs_prod_attr(Belu_OPExtract_Helper* h, int32_t forecast_instance_id) {
  CSProd_MetaInfo_Helper* meta = h->CS_PROD_META;
  // Happens when by_var_list has no CS_PROD_ATTR_META item or its list was refused.
  if (meta == nullptr) {
    opextract_report(
        id_of(h), "cs_prod_attr", 1,
        "CS_PROD_ATTR_META_INFO needs to be populated before loading CS_PROD_ATTR data");
    return;
  }
  // A list of only commas names no column: there is nothing to read.
  if (meta->size == 0) return;
  constexpr char kTable[] = "customer_segment_product_attr";
  // metainfo_array stores pointers to the names, so its data already has the form of a column
  // array, in the order of the list.
  const auto* columns = static_cast<const char* const*>(meta->metainfo_array.data);
  char buffer[64];
  const bool has_id = hash_map_record_get(&meta->column_map, text_key("FORECAST_INSTANCE_ID"));
  run_read(h, kTable, columns, meta->size, instance_clause(buffer, forecast_instance_id, has_id),
           ope_cs_prod_attr_row_callback);
}

void load_byvar_orig_dataset(Belu_OPExtract_Helper* h, const char* byvar_name,
                             int32_t forecast_instance_id) {
  constexpr char kReporter[] = "load_byvar_orig_dataset";
  const Family_Layout* layout = family_layout(byvar_name);
  if (layout == nullptr) {
    opextract_report(id_of(h), kReporter, 1,
                     "Unknown byvar with byvar_name=%s please check your by_var list and data "
                     "model document",
                     byvar_name != nullptr ? byvar_name : "(null)");
    return;
  }
  ByVar_Helper* family = h->*layout->field;
  if (family == nullptr) {
    opextract_report(id_of(h), kReporter, 1,
                     "Failed to get byvar_helper context for loading byvar_data for %s",
                     layout->name);
    return;
  }
  char* columns[kMaxColumns];
  const int32_t n = family_columns(family, columns);
  // byvar_row_callback finds its family through this name, so it must be set before the read
  // starts.
  h->cur_handling_byvar = family->byvar_name;
  char buffer[64];
  const bool has_id =
      hash_map_record_get(&family->attr_var_map, text_key("FORECAST_INSTANCE_ID")) != nullptr;
  run_read(h, layout->table, columns, n, instance_clause(buffer, forecast_instance_id, has_id),
           byvar_row_callback);
  // Only after the read, because the reader's parameters point to these texts.
  for (int32_t i = 0; i < n; ++i) free_text(columns[i]);
}

void ope_load_base_occupancy_forecast(Belu_OPExtract_Helper* h, int32_t forecast_instance_id) {
  // Start values that the first row replaces, for periods from 0 to 999999. When no row is read,
  // the minimum stays above the maximum, which tells an empty range.
  h->min_service_period = 1000000;
  h->max_service_period = -1;
  char buffer[64];
  read_descriptor(h, input_params_ope_base_occupancy_forecast,
                  instance_clause(buffer, forecast_instance_id, true));
}

void ope_load_ref_price_forecast(Belu_OPExtract_Helper* h, int32_t forecast_instance_id) {
  char buffer[64];
  read_descriptor(h, input_params_ope_ref_price_forecast,
                  instance_clause(buffer, forecast_instance_id, true));
}

// Configurations are shared by the forecast instances and keyed by configuration id, so the whole
// table is read and the second parameter is not used.
void ope_load_dow_config(Belu_OPExtract_Helper* h, int32_t) {
  read_descriptor(h, input_params_ope_dow_config, nullptr);
}

void ope_load_season_config(Belu_OPExtract_Helper* h, int32_t) {
  read_descriptor(h, input_params_ope_season_config, nullptr);
  // The cutting waits for the end of the read because a day's owner depends on all rows of its
  // configuration and their order.
  Hash_Map_Iterator it =
      hash_map_iterator(h->season_cfg_map.buckets, h->season_cfg_map.bucket_count);
  while (Hash_Map_Entry* e = hash_map_iterator_next(&it)) {
    cut_season_days(static_cast<Season_Cfg_Value_Helper*>(e->value));
  }
}

int32_t opextract_season_day(const Season_Cfg_Value_Helper* config, int32_t date,
                             Date_Config_Helper* day) {
  if (config == nullptr || config->pieces == 0) return 0;
  // The last piece that starts on or before the date.
  const int32_t* bounds = config->bounds;
  // With the bounds 10, 15, 21, 31, date 15 gives k = 1, the piece 15 to 20. Date 9 gives -1 and
  // date 31 gives 3, which equals pieces; both lie outside and are refused, like a piece without
  // an owner. day is not written then.
  const int64_t k = std::upper_bound(bounds, bounds + config->pieces + 1, date) - bounds - 1;
  if (k < 0 || k >= config->pieces || config->owners[k] < 0) return 0;
  *day = Date_Config_Helper{};
  day->date = date;
  // Overlapping rows were settled when the days were cut, so the owner's season id is the answer
  // without another search of the rows.
  day->season_id = list_at<Season_Row>(config->rows, config->owners[k]).season_id;
  day->month = dates_get_month(date);
  day->weekday = dates_get_weekday(date);
  day->year = dates_get_year(date);
  return 1;
}

void ope_load_service_length_config(Belu_OPExtract_Helper* h, int32_t) {
  read_descriptor(h, input_params_ope_service_length_config, nullptr);
}

void ope_load_booking_window_config(Belu_OPExtract_Helper* h, int32_t) {
  read_descriptor(h, input_params_ope_booking_window_config, nullptr);
}

void ope_load_instance_parameter(Belu_OPExtract_Helper* h, int32_t forecast_instance_id) {
  const Input_Adapter_Params& d = input_params_ope_instance_parameter;
  char buffer[96];
  // The descriptor's clause is the start in both cases; for every forecast instance it stays the
  // only filter.
  const char* clause = d.where_clause;
  if (forecast_instance_id != OPEXTRACT_ANY_FORECAST_INSTANCE) {
    // For forecast instance 16 this gives "where instance_type=1 and instance_id=16".
    std::snprintf(buffer, sizeof buffer, "%s and instance_id=%d", d.where_clause,
                  forecast_instance_id);
    clause = buffer;
  }
  read_descriptor(h, d, clause);
}

void ope_load_model_parameter(Belu_OPExtract_Helper* h, int32_t forecast_instance_id) {
  char buffer[64];
  read_descriptor(h, input_params_ope_model_parameter,
                  instance_clause(buffer, forecast_instance_id, true));
}

ByVar_Helper* add_byvar_helper(Belu_OPExtract_Helper* h, const char* byvar_name,
                               const char* byvar_str) {
  int32_t count = 0;
  // A refused list returns before anything is allocated and leaves the helper's family pointer as
  // it was.
  if (!check_names(h, "byvar_list", byvar_name, byvar_str, &count)) return nullptr;
  const Family_Layout* layout = family_layout(byvar_name);
  // The family's own columns share the row arrays with the by-variables. The curve family adds one
  // integer and two doubles, so it can take at most 139 - 3 = 136 by-variables.
  const int32_t extra = layout != nullptr ? layout->int_count + layout->double_count : 0;
  if (count + extra > kMaxColumns) {
    opextract_report(id_of(h), "byvar_list", 1,
                     "Invalid %s of by_var_list: %d by-variables, at most %d can be read",
                     byvar_name, count, kMaxColumns - extra);
    return nullptr;
  }
  auto* family = new_record<ByVar_Helper>("sizeof(ByVar_Helper)");
  family->byvar_name = copy_text(byvar_name, "strlen(byvar_name)+1");
  family->byvar_str = copy_text(byvar_str, "strlen(byvar_str)+1");
  ref_list_init(&family->var_array, 6);
  text_map_init(&family->attr_var_map, 6);
  text_map_init(&family->sys_var_map, 6);
  ref_list_init(&family->var_array_add_int, 1);
  ref_list_init(&family->var_array_add_double, 2);
  text_map_init(&family->data_map, 500);
  for_each_name(byvar_str, [&](char* name) {
    // Taken before the name is added, so it is the name's position in by_var_list, counted over
    // both maps together.
    const int32_t position = family->var_array.size;
    list_add(&family->var_array, name);
    Hash_Map* map = is_system_variable(name) ? &family->sys_var_map : &family->attr_var_map;
    hash_map_record_put(map, text_key(name), new_column(position));
  });
  family->size = family->var_array.size;
  if (layout == nullptr) {
    opextract_report(id_of(h), "byvar_list", 0, "Unknown item_name=%s of by_var_list is not used",
                     byvar_name);
    return family;
  }
  // Table name and added columns point to the constant texts of kFamilies, unlike the by-variable
  // names, which are heap copies.
  family->table_name = layout->table;
  for (int32_t i = 0; i < layout->int_count; ++i)
    list_add(&family->var_array_add_int, layout->ints[i]);
  for (int32_t i = 0; i < layout->double_count; ++i) {
    list_add(&family->var_array_add_double, layout->doubles[i]);
  }
  // From here on the loaders see the family and its table will be read.
  h->*layout->field = family;
  return family;
}

int add_csprod_metainfo_helper(void* context, Input_Adapter* a, Command*) {
  auto* h = static_cast<Belu_OPExtract_Helper*>(context);
  if (h == nullptr) {
    opextract_report_error(-1, "byvar_list",
                           "Not valid OPExtract_Helper context, the context is NULL", 1);
    return 0;
  }
  Column_Text item(a, 0);
  Column_Text value(a, 1);
  // Tested before the blanks are removed, because that works on the texts in place and needs them
  // to exist.
  if (item.text() == nullptr || value.text() == nullptr || item.text()[0] == '\0' ||
      value.text()[0] == '\0') {
    opextract_report_error(id_of(h), "byvar_list",
                           "Invalid byvar. Please check by_var_list dataset", 1);
    return 0;
  }
  remove_blanks(item.text());
  remove_blanks(value.text());
  // This item describes the columns of customer_segment_product_attr; every other one is taken as
  // a by-variable family.
  if (std::strcmp(item.text(), "CS_PROD_ATTR_META") == 0) {
    add_csprod_meta(h, value.text());
  } else {
    add_byvar_helper(h, item.text(), value.text());
  }
  return 0;
}

int ope_cs_prod_attr_row_callback(void* context, Input_Adapter* a, Command*) {
  auto* h = static_cast<Belu_OPExtract_Helper*>(context);
  if (h == nullptr) {
    opextract_report_error(-1, "cs_prod_attr",
                           "Invalid OPExtract_Helper context, it can not be NULL", 1);
    return 0;
  }
  CSProd_MetaInfo_Helper* meta = h->CS_PROD_META;
  if (meta == nullptr) {
    opextract_report_error(
        id_of(h), "cs_prod_attr",
        "Failed to get CS_PROD_META_Helper context before loading cs_prod_attr data", 1);
    return 0;
  }
  // Large enough because the columns are those of CS_PROD_META, whose number add_csprod_meta has
  // limited.
  int32_t values[kMaxColumns];
  // One missing or broken value drops the whole row, so each stored row has a value for every
  // column.
  if (!read_ints(h, a, 0, a->num_columns, "cs_prod_attr", values)) return 0;
  if (meta->table == nullptr) {
    meta->table = new_record<IntTable>("sizeof(IntTable)");
    ref_list_init(&meta->table->rows, 20);
  }
  auto* row = new_record<IntRow>("sizeof(IntRow)");
  row->size = a->num_columns;
  list_init(&row->values, a->num_columns > 0 ? a->num_columns : 1, sizeof(int32_t), 1);
  for (int32_t i = 0; i < a->num_columns; ++i) list_add(&row->values, &values[i]);
  list_add(&meta->table->rows, row);
  // Must grow with each added row, as the table keeps its own row count beside the list.
  meta->table->size += 1;
  return 0;
}

int byvar_row_callback(void* context, Input_Adapter* a, Command*) {
  auto* h = static_cast<Belu_OPExtract_Helper*>(context);
  if (h == nullptr) {
    opextract_report_error(-1, "byvar_row_callback",
                           "Invalid OPExtract_Helper context, the context can not be NULL", 1);
    return 0;
  }
  // The callback serves all four families and gets only the helper, so the loader must have named
  // the current one.
  if (h->cur_handling_byvar == nullptr) {
    opextract_report_error(
        id_of(h), "byvar_row_callback",
        "Failed to get the currently associated byvar_str with OPExtract_Helper context", 1);
    return 0;
  }
  const Family_Layout* layout = family_layout(h->cur_handling_byvar);
  ByVar_Helper* family = layout != nullptr ? h->*layout->field : nullptr;
  if (family == nullptr) {
    opextract_report(id_of(h), "booking_curve_forecast", 1,
                     "Failed to get byvar_helper context for loading byvar_data for %s",
                     h->cur_handling_byvar);
    return 0;
  }
  // Must equal the number of variable columns that family_columns put in front, since the
  // positions of the integers and doubles are counted from it.
  const int32_t var_count = family->attr_var_map.count + family->sys_var_map.count;
  const int32_t int_count = family->var_array_add_int.size;
  const int32_t double_count = family->var_array_add_double.size;
  int32_t ints[kMaxColumns];
  double doubles[2];
  if (!read_ints(h, a, 0, var_count + int_count, a->table_name, ints)) return 0;
  for (int32_t i = 0; i < double_count; ++i) {
    // A missing number becomes 0, unlike a missing integer, which drops the row.
    doubles[i] = io_get_double_default(a, var_count + int_count + i, 0.0);
  }
  // Curve points are gathered into one curve per set of variables, while the rows of the other
  // families are each stored under a key of their own.
  if (family == h->bkcrv_byvar) {
    store_curve_point(h, a, ints, var_count, doubles);
  } else {
    store_family_row(family, ints, var_count, int_count, doubles, double_count);
  }
  return 0;
}

int ope_service_length_config_row_callback(void* context, Input_Adapter* a, Command*) {
  Belu_OPExtract_Helper* h = ope_helper(context);
  if (h == nullptr) return 0;
  int32_t v[3];
  if (!read_ints(h, a, 0, 3, "service_length_config", v)) return 0;
  // One record per configuration id; each of its rows adds an item, in table order.
  auto* config = int_keyed<LOS_Config_Helper>(&h->service_length_cfg_map, v[0],
                                              "sizeof(LOS_Config_Helper)", [&](auto* c) {
                                                c->service_length_config_id = v[0];
                                                ref_list_init(&c->items, 10);
                                              });
  auto* item = new_record<LOS_Config_Item>("sizeof(LOS_Config_Item)");
  item->service_length_id = v[1];
  // Taken over without a range check, so code that uses it has to cope with lengths below 1, as
  // move_excess does when it moves demand on.
  item->service_length = v[2];
  list_add(&config->items, item);
  return 0;
}

int ope_booking_window_config_row_callback(void* context, Input_Adapter* a, Command*) {
  Belu_OPExtract_Helper* h = ope_helper(context);
  if (h == nullptr) return 0;
  int32_t v[4];
  if (!read_ints(h, a, 0, 4, "booking_window_config", v)) return 0;
  auto* config = int_keyed<BKWND_Config_Helper>(&h->bkwnd_cfg_map, v[0],
                                                "sizeof(BKWND_Config_Helper)", [&](auto* c) {
                                                  c->booking_window_config_id = v[0];
                                                  ref_list_init(&c->items, 150);
                                                });
  auto* item = new_record<BKWND_Config_Item>("sizeof(BKWND_Config_Item)");
  // The window id and its two limits are stored as read; neither their order nor overlaps are
  // checked here.
  item->booking_window_id = v[1];
  item->booking_window_start = v[2];
  item->booking_window_end = v[3];
  list_add(&config->items, item);
  return 0;
}

int ope_dow_config_row_callback(void* context, Input_Adapter* a, Command*) {
  Belu_OPExtract_Helper* h = ope_helper(context);
  if (h == nullptr) return 0;
  int32_t v[3];
  if (!read_ints(h, a, 0, 3, "dow_config", v)) return 0;
  const int32_t dow = v[1];
  const int32_t dow_id = v[2];
  // The day is used as an index into seven entries below, and a negative id could not be told from
  // the -1 that marks a day without one.
  if (dow < 1 || dow > 7 || dow_id < 0) {
    opextract_report(id_of(h), "dow_config", 1, "Invalid DOW_Config dow_cfg_id=%d dow=%d dow_id=%d",
                     v[0], dow, dow_id);
    return 0;
  }
  auto* config = int_keyed<DOW_Cfg_Value_Helper>(&h->dow_cfg_map, v[0],
                                                 "sizeof(DOW_Cfg_Value_Helper)", [](auto* c) {
                                                   // Runs only when the configuration is new, so days
                                                   // set by earlier rows are kept.
                                                   for (int32_t& id : c->dow_id) id = -1;
                                                 });
  // Day 1 goes into entry 0 and day 7 into entry 6. A second row for the same day replaces the
  // first.
  config->dow_id[dow - 1] = dow_id;
  return 0;
}

int ope_season_config_row_callback(void* context, Input_Adapter* a, Command*) {
  Belu_OPExtract_Helper* h = ope_helper(context);
  if (h == nullptr) return 0;
  int32_t v[4];
  if (!read_ints(h, a, 0, 4, "season_config", v)) return 0;
  const int32_t start = v[1];
  const int32_t end = v[2];
  // A day of a season gets its month and year: dates the calendar does not know would give
  // none, and a range beyond it no end.
  for (const int32_t date : {start, end}) {
    // Both ends are tested and the first bad one drops the row. A start after the end passes here
    // if both are real dates; cut_season_days then treats the row as having no day.
    if (zr_is_missing(zrfmtzjuldat(static_cast<double>(date)))) {
      opextract_report(id_of(h), "season_config", 1,
                       "Invalid Season_Config season_cfg_id=%d season_start=%d season_end=%d: "
                       "%d is no date of the calendar",
                       v[0], start, end, date);
      return 0;
    }
  }
  auto* config =
      static_cast<Season_Cfg_Value_Helper*>(hash_map_record_get(&h->season_cfg_map, int_key(v[0])));
  if (config == nullptr) {
    config = new_record<Season_Cfg_Value_Helper>("sizeof(Season_Cfg_Value_Helper)");
    *config = Season_Cfg_Value_Helper{};
    // The list holds the rows themselves, not pointers, so adding the local row below copies it.
    // The order of adding decides which row owns a day that several cover.
    list_init(&config->rows, 8, sizeof(Season_Row), 1);
    hash_map_record_put(&h->season_cfg_map, int_key(v[0]), config);
  }
  // The row is kept whole; the days are cut once the table is read.
  const Season_Row row{start, end, v[3]};
  list_add(&config->rows, &row);
  return 0;
}

int ope_instance_parameter_row_callback(void* context, Input_Adapter* a, Command*) {
  Belu_OPExtract_Helper* h = ope_helper(context);
  if (h == nullptr) return 0;
  int32_t id = 0;
  if (!read_int(h, a, 0, "instance_parameter", &id) || !accepts(h, id)) return 0;
  Column_Text name(a, 1);
  if (name.text() == nullptr) return 0;
  // Chooses the field to fill; it stays null for a parameter name that is not used here.
  int32_t Instance_Param_Helper::*field = nullptr;
  if (std::strcmp(name.text(), "BOOKING_HORIZON") == 0) {
    field = &Instance_Param_Helper::booking_horizon;
  } else if (std::strcmp(name.text(), "SERVICE_LENGTH") == 0) {
    field = &Instance_Param_Helper::service_length;
  } else if (std::strcmp(name.text(), "READING_PERIOD") == 0) {
    field = &Instance_Param_Helper::reading_period;
  }
  // The record is made even for an unused parameter name or a bad value. The base occupancy
  // callback needs one for its forecast instance and skips the row without it.
  auto* params =
      int_keyed<Instance_Param_Helper>(&h->instance_param_map, id, "sizeof(Instance_Param_Helper)",
                                       [&](auto* p) { p->fcst_instance_id = id; });
  int32_t value = 0;
  // The null test comes first, so the value of an unused parameter is not even read and cannot
  // cause a finding.
  if (field != nullptr && read_int_value(h, a, 2, "instance_parameter", &value)) {
    params->*field = value;
  }
  return 0;
}

int ope_model_parameter_row_callback(void* context, Input_Adapter* a, Command*) {
  Belu_OPExtract_Helper* h = ope_helper(context);
  if (h == nullptr) return 0;
  int32_t ids[3];
  if (!read_ints(h, a, 0, 3, "model_parameter", ids) || !accepts(h, ids[0])) return 0;
  Column_Text name(a, 3);
  if (name.text() == nullptr) return 0;
  const bool season = std::strcmp(name.text(), "SEASON") == 0;
  const bool dow = std::strcmp(name.text(), "DOW") == 0;
  // Owns the key text during the lookup. When the record already exists the text is freed on
  // return; otherwise release() hands it to the map.
  Owned_Text key(int_array_to_key(ids, 3));
  auto* params = static_cast<Model_Param_Helper*>(
      hash_map_record_get(&h->model_param_map, text_key(key.get())));
  if (params == nullptr) {
    params = new_record<Model_Param_Helper>("sizeof(Model_Param_Helper)");
    params->forecast_instance_id = ids[0];
    params->customer_segment_id = ids[1];
    params->product_id = ids[2];
    // Stays -1 until a row names a configuration, so a segment and product without a DOW or SEASON
    // row can be recognised.
    params->dow_cfg_id = -1;
    params->season_cfg_id = -1;
    map_put_owned_key(&h->model_param_map, key.release(), params);
  }
  int32_t value = 0;
  // Other parameter names leave the record as it is. A value that cannot be read is reported and
  // the previous one is kept.
  if ((season || dow) && read_int_value(h, a, 4, "model_parameter", &value)) {
    (season ? params->season_cfg_id : params->dow_cfg_id) = value;
  }
  return 0;
}

int ope_base_occupancy_forecast_row_callback(void* context, Input_Adapter* a, Command*) {
  constexpr char kReporter[] = "base_occupancy_forecast";
  Belu_OPExtract_Helper* h = ope_helper(context);
  if (h == nullptr) return 0;
  int32_t v[4];
  if (!read_ints(h, a, 0, 4, kReporter, v) || !accepts(h, v[0])) return 0;
  const int32_t service_period = v[3];
  // Done before the lookups below, so a night that is then skipped for want of parameters or
  // lengths still widens the range.
  if (service_period < h->min_service_period) h->min_service_period = service_period;
  if (service_period > h->max_service_period) h->max_service_period = service_period;
  auto* params = static_cast<Instance_Param_Helper*>(
      hash_map_record_get(&h->instance_param_map, int_key(v[0])));
  if (params == nullptr) {
    opextract_report(id_of(h), kReporter, 1,
                     "Can not find instance parameter map info for forcast_instance_id=%d", v[0]);
    return 0;
  }
  // The parameter SERVICE_LENGTH holds the id of a length configuration, not a number of nights,
  // and so serves as the key here.
  auto* lengths = static_cast<LOS_Config_Helper*>(
      hash_map_record_get(&h->service_length_cfg_map, int_key(params->service_length)));
  if (lengths == nullptr) {
    opextract_report(id_of(h), kReporter, 1,
                     "Can not find service_length cfg details for service_length_cfg_id=%d.",
                     params->service_length);
    return 0;
  }
  // One key for the whole night; each length is appended to it below. It can hold no text, and
  // then the lengths are kept without a share.
  Owned_Text los_key(form_los_dist_lookup_key(v[0], v[1], v[2], service_period, h));
  auto* record = new_record<Occ_Demand_Fcst_R>("sizeof(Occ_Demand_Fcst_R)");
  record->forecast_instance_id = v[0];
  record->customer_segment_id = v[1];
  record->product_id = v[2];
  record->service_period = service_period;
  // Stored without a range check. belu_opextract_occupancy_to_arrivals tests both numbers and sets
  // the night's demand to 0 when one is out of range.
  record->base_demand = io_get_double_default(a, 4, 0.0);
  record->base_demand_std = io_get_double_default(a, 5, 0.0);
  // Stays -1 when the configuration has no lengths. The conversion then finds no earlier night to
  // look back to: for night i its first candidate is i + 2, which it cuts to i.
  record->max_service_length = -1;
  ref_list_init(&record->los_items, lengths->items.size > 0 ? lengths->items.size : 1);
  for (int32_t i = 0; i < lengths->items.size; ++i) {
    const int32_t length = list_at<LOS_Config_Item*>(lengths->items, i)->service_length;
    auto* item = new_record<Arrival_Los_Dmd_Item>("sizeof(Arrival_Los_Dmd_Item)");
    item->service_length = length;
    // A share the forecast does not give is 0: such stays get no arrivals. Without a LOS
    // key the key's own warning has said so for the whole night.
    if (los_key.get() != nullptr && h->los_byvar != nullptr) {
      // The length becomes a key part of its own: 7 gives "7_", which is added to the night's key
      // to form the one store_family_row used.
      Owned_Text suffix(int_array_to_key(&length, 1));
      Owned_Text key(concat_strings(los_key.get(), suffix.get()));
      auto* row =
          static_cast<Data_Row*>(hash_map_record_get(&h->los_byvar->data_map, text_key(key.get())));
      if (row != nullptr && row->add_double_values.size > 0) {
        item->los_share = list_at<double>(row->add_double_values, 0);
      } else {
        opextract_report(id_of(h), kReporter, 0,
                         "Can not find LOS share for los_lookup_key=%s, 0 is used", key.get());
      }
    }
    // The conversion looks back this many nights less one, so it must be the longest of the
    // night's lengths.
    if (length > record->max_service_length) record->max_service_length = length;
    list_add(&record->los_items, item);
  }
  // The conversion takes the position in this list as the order of nights and starts a new group
  // where instance, segment or product changes. The rows must therefore arrive grouped and by
  // night.
  list_add(&h->occ_dmd_list, record);
  return 0;
}

int ope_ref_price_forecast_row_callback(void* context, Input_Adapter* a, Command*) {
  constexpr char kReporter[] = "ref_price_forecast";
  Belu_OPExtract_Helper* h = ope_helper(context);
  if (h == nullptr) return 0;
  int32_t v[6];
  if (!read_ints(h, a, 0, 6, kReporter, v) || !accepts(h, v[0])) return 0;
  // A positive code drops the row, 0 keeps it with a price of 0 and a milder finding, and anything
  // else means that the column holds a price.
  const int code = io_missing_code(a, 6);
  if (code > 0) {
    opextract_report(id_of(h), kReporter, 1,
                     "Reference price forecast can not be missing for fcst_inst_id=%d prod_id=%d "
                     "cs_id=%d service_start=%d service_length=%d bkwnd_id=%d",
                     v[0], v[2], v[1], v[3], v[4], v[5]);
    return 0;
  }
  if (code == 0) {
    opextract_report(id_of(h), kReporter, 0,
                     "Reference price forecast is missing for fcst_inst_id=%d prod_id=%d cs_id=%d "
                     "service_start=%d service_length=%d bkwnd_id=%d, 0 is used",
                     v[0], v[2], v[1], v[3], v[4], v[5]);
  }
  const double price = io_get_double_default(a, 6, 0.0);
  // A price that was missing with code 0 passes, since 0 is within the range.
  if (!number_in_range(h, a, 6, price, BELU_MAX_MONEY, "the row is not used")) return 0;
  auto* item = new_record<Ref_Price_Item>("sizeof(Ref_Price_Item)");
  item->reference_price = price;
  // The key joins the three ids with night, length and booking window. query_ref_price builds the
  // same text by adding the last three to an FCP key, which must therefore hold the ids in the
  // order instance, segment, product.
  map_put_owned_key(&h->ref_price_map, int_array_to_key(v, 6), item);
  return 0;
}
}
