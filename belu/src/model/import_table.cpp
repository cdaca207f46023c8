// The generic import of one input table for the instances being loaded: whether the run needs the
// table (by workflow and OPEMODE=), whether its file exists in the data library, the instance ...
#include "model/import_table.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "base/array_list.h"
#include "base/command.h"
#include "base/dates.h"
#include "base/exception.h"
#include "base/format.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/string_buffer.h"
#include "base/text.h"
#include "base/text_case.h"
#include "base/thread_context.h"
#include "model/belu_instance.h"
#include "model/data_path_index.h"
#include "model/input_tables.h"
#include "service/io/adapter_params.h"
#include "service/io/column_access.h"
#include "service/io/input_adapter.h"
#include "service/runtime/chunk.h"

extern "C" {

const Known_Input_Table known_input_tables[KNOWN_INPUT_TABLE_COUNT] = {
    {"booking_pace_forecast", 0x0010},
    {"booking_window_config", 0x6610},
    {"cancel_noshow_forecast", 0x7700},
    {"cancel_noshow_refund_config", 0x7600},
    {"cancel_rebook_config", 0x2200},
    {"cost_of_walk_config", 0x7600},
    {"customer_segment_product_attr", 0x0076},
    {"customer_segment_rank_config", 0x4400},
    {"decision_control_config", 0x7600},
    {"demand_forecast", 0x0066},
    {"instance_map", 0x0076},
    {"instance_parameter", 0x0076},
    {"instance_parameter1", 0x0076},
    {"instance_parameter2", 0x7700},
    {"occupancy_target_config", 0x2200},
    {"overbooking_upgrade_config", 0x6600},
    {"price_grid_forecast", 0x0076},
    {"price_override", 0x7600},
    {"product_definition", 0x0076},
    {"remaining_demand_override", 0x6600},
    {"resource_capacity", 0x0076},
    {"revenue_adjustment", 0x7600},
    {"service_length_config", 0x0066},
    {"sold_information", 0x7600},
    {"upgrade_path_config", 0x6600},
};

}  // extern "C"

namespace {

// The run-kind bits, by OPEMODE × 3 + workflow − 1.
constexpr uint64_t kRunKindBits[6] = {0x40, 0x20, 0x10, 0x04, 0x02, 0x01};

constexpr char kInstanceParameter[] = "instance_parameter";
constexpr char kFcstParameterClause[] = "where instance_type=1";

Command* thread_command() {
  Base_Thread_Local* ctx = base_get_thread_local();
  base_assert(ctx != nullptr && ctx->command != nullptr, "ctx && ctx->command", __FILE__, __LINE__,
              "an input table is imported on a thread without a command");
  return ctx->command;
}

// The thread's data path, or NULL when its data access has none.
const char* thread_data_path() {
  Base_Thread_Local* ctx = base_get_thread_local();
  if (ctx == nullptr || ctx->adapter_params == nullptr) return nullptr;
  if (ctx->adapter_params->qdx_data_path_set != 1) return nullptr;
  return ctx->adapter_params->data_path;
}

Belu_Instance* instance_at(const Multi_Instance* m, int32_t k) {
  return static_cast<Belu_Instance**>(m->instances.data)[k];
}

// The instances an import reads for, in order; failed ones left out.
class Instance_List {
 public:
  Instance_List() {
    list_.capacity = 16;
    list_.type_size = sizeof(void*);
    list_.pool = base_get_pool();
    init_array_list(&list_.data, &list_.size, &list_.capacity, list_.type_size, 0, list_.pool,
                    __FILE__, __LINE__);
  }
  ~Instance_List() {
    free_array_list(&list_.data, &list_.size, &list_.capacity, list_.type_size, list_.pool);
  }
  Instance_List(const Instance_List&) = delete;
  Instance_List& operator=(const Instance_List&) = delete;

  void add_unless_failed(Belu_Instance* instance) {
    if (!belu_instance_is_failed(instance)) add(instance);
  }
  void add(Belu_Instance* instance) {
    insert_array_list(&list_.data, &list_.size, &list_.capacity, instance, -1, list_.type_size, 0,
                      list_.pool, __FILE__, __LINE__);
  }
  int32_t size() const { return list_.size; }
  Belu_Instance* operator[](int32_t i) const { return static_cast<Belu_Instance**>(list_.data)[i]; }
  Belu_Instance* const* data() const { return static_cast<Belu_Instance* const*>(list_.data); }

 private:
  Array_List_Struct list_{};
};

// A NUL-terminated text owned by the engine's pool, freed with its length.
class Owned_Text {
 public:
  Owned_Text() = default;
  explicit Owned_Text(char* text) : text_(text) {}
  ~Owned_Text() { reset(nullptr); }
  Owned_Text(const Owned_Text&) = delete;
  Owned_Text& operator=(const Owned_Text&) = delete;
  void reset(char* text) {
    if (text_ != nullptr) base_free(text_, std::strlen(text_) + 1, __FILE__, __LINE__);
    text_ = text;
  }
  const char* get() const { return text_; }

 private:
  char* text_ = nullptr;
};

// A 16-bit copy of a text of any length, for the message arguments.
class Wide_Text {
 public:
  explicit Wide_Text(const char* text)
      : bytes_(sizeof(char16_t) * (std::strlen(text) + 1)),
        text_(static_cast<char16_t*>(base_malloc(bytes_, __FILE__, __LINE__, "wide text"))) {
    base_to_wide(text, text_);
  }
  ~Wide_Text() { base_free(text_, bytes_, __FILE__, __LINE__); }
  Wide_Text(const Wide_Text&) = delete;
  Wide_Text& operator=(const Wide_Text&) = delete;
  const char16_t* get() const { return text_; }

 private:
  uint64_t bytes_;
  char16_t* text_;
};

void upper_name(const char* name, char (&out)[64]) {
  base_snprintf(out, sizeof out, "%s", name);
  base_to_upper(out);
}

class Text_Buffer {
 public:
  Text_Buffer() : buffer_(string_buffer_create()) {}
  ~Text_Buffer() { string_buffer_free(buffer_); }
  Text_Buffer(const Text_Buffer&) = delete;
  Text_Buffer& operator=(const Text_Buffer&) = delete;
  void append(const char* text) { string_buffer_append(buffer_, text); }
  bool empty() const { return buffer_->buffer_size == 0; }
  // A new copy, or NULL for an empty text.
  char* copy() const { return empty() ? nullptr : string_buffer_to_string(buffer_); }

 private:
  String_Buffer* buffer_;
};

// "11, 12, 13": how a missing table's finding names the instances.
char* id_text(const Instance_List& list) {
  Text_Buffer text;
  for (int32_t i = 0; i < list.size(); ++i) {
    char id[16];
    base_snprintf(id, sizeof id, i + 1 < list.size() ? "%d, " : "%d", list[i]->id);
    text.append(id);
  }
  return text.copy();
}

void set_fatal_unless_dq(Belu_Instance* instance) {
  if (!dq_mode) belu_instance_set_status(instance, 4);
}

// The table file is missing: a required table is a finding and fails the instances.
void report_missing_table(const Instance_List& list, const char* table, const char* path) {
  char name[64];
  upper_name(table, name);
  Wide_Text wide_name(name);
  Owned_Text ids(id_text(list));
  Wide_Text wide_ids(ids.get());
  const int32_t number = list.size() > 1 ? 18 : 19;
  belu_instance_report_message(-1, -1, DQ_SEVERITY_ERROR, name, belu_message_id(number),
                               wide_name.get(), wide_ids.get());
  // The finding names the instances; the journal also shows which file was looked for.
  base_print("the table file '%s/%s.qdxdat' does not exist\n", path, table);
  for (int32_t i = 0; i < list.size(); ++i) set_fatal_unless_dq(list[i]);
}

// Data-quality mode reports a table's columns once per data path, however many reads (the
// forecast instances' and each group's) meet them; outside it each read fails its instances
// with its own finding.
static_assert(KNOWN_INPUT_TABLE_COUNT <= 32, "one bit per known table in column_findings");
bool first_column_finding(Command* cmd, const char* table) {
  if (!dq_mode) return true;
  int32_t k = 0;
  while (k < KNOWN_INPUT_TABLE_COUNT && std::strcmp(known_input_tables[k].name, table) != 0) ++k;
  const int32_t ordinal = belu_current_data_path_ordinal(cmd);
  if (k == KNOWN_INPUT_TABLE_COUNT || ordinal < 0) return true;
  const uint32_t bit = 1u << k;
  uint32_t* seen = &belu_data_path_index(cmd)->column_findings[ordinal];
  return (__atomic_fetch_or(seen, bit, __ATOMIC_ACQ_REL) & bit) == 0;
}

// Whether the table has every column the read names, of the kind its row callback reads.
// When not, the finding (of the forecast instance given, -1 for none) names the data path, the
// table and the columns, and the instances of the list fail (unless in data-quality mode): the
// reader would end the whole unit of work on such a table. A table file that cannot be read
// has been reported by the check; false too. cmd: the run (NULL: a read outside one, which
// is told all the same).
bool columns_as_read(const Input_Adapter_Params& p, Command* cmd, const Instance_List& list,
                     const char* path, int32_t forecast_instance_id) {
  char problem[768];
  const int found = input_adapter_check_columns(&p, input_column_kind, problem, sizeof problem);
  if (found == INPUT_COLUMNS_AS_ASKED) return true;
  if (found == INPUT_COLUMNS_UNREADABLE) return false;
  // Without an instance to fail there is nobody to tell; the table is not read all the same.
  if (cmd == nullptr || (list.size() > 0 && first_column_finding(cmd, p.table_name))) {
    char name[64];
    upper_name(p.table_name, name);
    char text[1024];
    base_snprintf(text, sizeof text, "table '%s' of data path '%s' %s", p.table_name, path,
                  problem);
    belu_instance_add_dq_message(forecast_instance_id,
                                 forecast_instance_id >= 0 ? DQ_INSTANCE_TYPE_FORECAST : -1,
                                 DQ_SEVERITY_ERROR, name, text);
    base_log("DQE", "%s", text);
  }
  for (int32_t i = 0; i < list.size(); ++i) set_fatal_unless_dq(list[i]);
  return false;
}

// A table file of a data path that cannot be read (truncated, not a table file, a text in a
// number cell) is that data path's fault: a finding of its table, the data path's instances
// fail (unless in data-quality mode, where the check goes on with the next table), and the
// load goes on as without the table. Told once: data-quality mode tells a table once per data
// path, and outside it a data path whose instances have all failed reads on for nobody. A
// table read for no data path (the instance table) ends the unit of work outside
// data-quality mode, as the reader does without this hook.
int table_file_error(const char* table, const char* text) {
  Base_Thread_Local* ctx = base_get_thread_local();
  Command* cmd = ctx != nullptr ? ctx->command : nullptr;
  const bool in_run = cmd != nullptr && cmd->all_instances != nullptr;
  int32_t count = 0;
  Belu_Instance** instances = in_run ? belu_data_path_instances(cmd, &count) : nullptr;
  if (!dq_mode && count == 0) return 0;
  bool live = false;
  for (int32_t k = 0; k < count && !live; ++k) live = !belu_instance_is_failed(instances[k]);
  const bool tell =
      dq_mode ? !in_run || first_column_finding(cmd, table != nullptr ? table : "") : live;
  if (tell) {
    char name[64];
    upper_name(table != nullptr ? table : "", name);
    belu_instance_add_dq_message(-1, -1, DQ_SEVERITY_ERROR, name, text);
    base_log("DQE", "%s", text);
  }
  for (int32_t k = 0; k < count; ++k) set_fatal_unless_dq(instances[k]);
  return 1;
}

[[maybe_unused]] const bool kTableErrorHooked =
    (adapter_set_table_error_hook(table_file_error), true);

// The instances a read is for: those of the Multi_Instance, or without one those of the run at
// the thread's data path; failed ones left out.
void fill_list(Instance_List& list, Multi_Instance* instances, Command* cmd) {
  if (instances != nullptr) {
    for (int32_t k = 0; k < instances->instances.size; ++k) {
      list.add_unless_failed(instance_at(instances, k));
    }
    return;
  }
  int32_t count = 0;
  Belu_Instance** path_instances = belu_data_path_instances(cmd, &count);
  for (int32_t k = 0; k < count; ++k) list.add_unless_failed(path_instances[k]);
}

const char* checked_data_path() {
  const char* path = thread_data_path();
  base_assert(path != nullptr, "path", __FILE__, __LINE__,
              "checking table existence with nil data path.");
  return path;
}

// The SQL literal of a period bound for the column's type.
void period_literal(const Input_Adapter* a, int column, int32_t period, char (&out)[64]) {
  const int32_t type = a->column_types_cd[column];
  if (type == IO_COLUMN_TYPE_CD_DATE) {
    dates_sql_date(period, out);
  } else if (type == IO_COLUMN_TYPE_CD_DTTM) {
    dates_sql_datetime(static_cast<double>(period), out);
  } else {
    base_snprintf(out, sizeof out, "%d", period);
  }
}

// The where clause of the read: the descriptor's own clause, then the instance filter.
void instance_clause(Text_Buffer& clause, const char* own_clause, const Multi_Instance* instances,
                     const Instance_List& list) {
  if (own_clause != nullptr && std::strlen(own_clause) > 2) clause.append(own_clause);
  if (instances == nullptr) return;
  // The blank keeps the filter apart from a clause of the descriptor's own.
  clause.append(clause.empty() ? "where optimization_instance_id in "
                               : " and optimization_instance_id in ");
  for (int32_t i = 0; i < list.size(); ++i) {
    char id[16];
    base_snprintf(id, sizeof id, i == 0 ? "(%d" : ",%d", list[i]->id);
    clause.append(id);
  }
  clause.append(")");
}

void period_clause(Text_Buffer& clause, const Input_Adapter* a, const Command* cmd,
                   const Multi_Instance* instances, const Instance_List& list, int period_column) {
  int32_t first = cmd->opt_start_period;
  int32_t last = cmd->opt_end_period;
  if (instances != nullptr) {
    first = 2147483647;
    last = 0;
    for (int32_t i = 0; i < list.size(); ++i) {
      if (list[i]->opt_start_period < first) first = list[i]->opt_start_period;
      if (list[i]->opt_end_period > last) last = list[i]->opt_end_period;
    }
  }
  base_assert(period_column >= 0 && period_column < a->num_columns, "date_column_ndx >= 0",
              __FILE__, __LINE__, "Internal error: inconsistent arguments in import_table2.");
  if (first <= 0 || last <= 0) return;
  char from[64];
  char to[64];
  period_literal(a, period_column, first, from);
  period_literal(a, period_column, last, to);
  const char* column = a->column_names[period_column];
  const bool head = clause.empty();
  char text[512];
  if (first == last) {
    base_snprintf(text, sizeof text, head ? "where %s=%s" : " and %s=%s", column, from);
  } else {
    base_snprintf(text, sizeof text,
                  head ? "where %s between %s and %s" : " and %s between %s and %s", column, from,
                  to);
  }
  clause.append(text);
}

// The table a read without rows is judged as: instance_parameter's two reads are two tables.
// parameters: whether it is instance_parameter.
const char* judged_as(const Input_Adapter* a, bool* parameters) {
  *parameters = std::strcmp(a->table_name, kInstanceParameter) == 0;
  if (!*parameters) return a->table_name;
  const bool fcst =
      a->where_clause != nullptr && std::strcmp(a->where_clause, kFcstParameterClause) == 0;
  return fcst ? "instance_parameter1" : "instance_parameter2";
}

// Whether a read without rows of an instance is a warning about that instance: an optional
// table, but instance_parameter, whose reads may be empty.
bool optional_for_instances(const Input_Adapter* a) {
  const Command* cmd = thread_command();
  bool parameters = false;
  const char* table = judged_as(a, &parameters);
  return !parameters &&
         input_table_requirement(table, cmd->workflow, cmd->opemode) == INPUT_TABLE_OPTIONAL;
}

// The findings about a read that delivered no row; only: the instance the read was of, when a
// group's read is told instance by instance, else NULL.
void report_no_rows(Input_Adapter* a, Belu_Instance* only) {
  base_assert(a->table_name != nullptr, "a->table_name", __FILE__, __LINE__, nullptr);
  Command* cmd = thread_command();
  char name[64];
  upper_name(a->table_name, name);
  char text[1024];
  if (a->where_clause != nullptr && a->where_clause[0] != '\0') {
    base_snprintf(text, sizeof text, "%s %s", name, a->where_clause);
  } else {
    base_snprintf(text, sizeof text, "%s", name);
  }
  base_to_upper(text);
  char sql[1025] = {};
  if (a->sql_text != nullptr) base_snprintf(sql, sizeof sql, "%s", a->sql_text);
  sql[base_text_fit(sql, std::strlen(sql))] = '\0';  // a text cut above splits no character

  bool parameters = false;
  const char* table = judged_as(a, &parameters);
  const int32_t requirement = input_table_requirement(table, cmd->workflow, cmd->opemode);
  if (requirement == INPUT_TABLE_IRRELEVANT) return;
  if (requirement == INPUT_TABLE_OPTIONAL && parameters) return;
  const int32_t severity =
      requirement == INPUT_TABLE_REQUIRED ? DQ_SEVERITY_ERROR : DQ_SEVERITY_WARNING;
  Wide_Text wide_text(text);
  if (a->sql_text == nullptr) {
    belu_instance_report_message(-1, -1, severity, name, belu_message_id(6), wide_text.get());
  } else {
    belu_instance_report_message(-1, -1, severity, name, belu_message_id(7), wide_text.get(),
                                 Wide_Text(sql).get());
  }
  if (requirement != INPUT_TABLE_REQUIRED) {
    if (only != nullptr) {
      belu_instance_note_finding(only, severity);
      return;
    }
    // A group's read names its instances: the warning is about each of them.
    const auto* m = static_cast<const Multi_Instance*>(a->context);
    for (int32_t k = 0; m != nullptr && k < m->instances.size; ++k) {
      belu_instance_note_finding(instance_at(m, k), severity);
    }
    return;
  }
  if (dq_mode) return;
  if (a->context != nullptr) {
    const auto* m = static_cast<const Multi_Instance*>(a->context);
    for (int32_t k = 0; k < m->instances.size; ++k) belu_instance_set_status(instance_at(m, k), 4);
    return;
  }
  int32_t count = 0;
  Belu_Instance** instances = belu_data_path_instances(cmd, &count);
  for (int32_t k = 0; k < count; ++k) belu_instance_set_status(instances[k], 4);
}

// Which of a read's instances it met a row of, counted by the row callback's stand-in: a row's
// instance is the number in its id column. The ids are looked up sorted, as a chunk may hold
// thousands of instances.
class Rows_Met {
 public:
  Rows_Met(Belu_Instance* const* instances, int32_t count, int column, Input_Row_Callback inner)
      : inner_(inner), column_(column), count_(count) {
    // The sorted ids, then a flag for each instance in the caller's order.
    bytes_ = (sizeof(Entry) + 1) * static_cast<uint64_t>(count);
    entries_ = static_cast<Entry*>(base_malloc(bytes_, __FILE__, __LINE__, "rows met"));
    met_ = reinterpret_cast<char*>(entries_ + count);
    for (int32_t k = 0; k < count; ++k) {
      entries_[k] = Entry{instances[k]->id, k};
      met_[k] = 0;
    }
    std::sort(entries_, entries_ + count,
              [](const Entry& x, const Entry& y) { return x.id < y.id; });
  }
  ~Rows_Met() { base_free(entries_, bytes_, __FILE__, __LINE__); }
  Rows_Met(const Rows_Met&) = delete;
  Rows_Met& operator=(const Rows_Met&) = delete;

  Input_Row_Callback inner() const { return inner_; }
  void note(Input_Adapter* a) {
    if (column_ >= a->num_columns || a->column_types_cd[column_] == IO_COLUMN_TYPE_CD_CHAR ||
        io_is_missing(a, column_)) {
      return;
    }
    const double id = io_get_double(a, column_);
    Entry* at = std::lower_bound(entries_, entries_ + count_, id,
                                 [](const Entry& e, double v) { return e.id < v; });
    for (; at != entries_ + count_ && at->id == id; ++at) met_[at->index] = 1;
  }
  bool met(int32_t k) const { return met_[k] != 0; }

 private:
  struct Entry {
    int32_t id;
    int32_t index;
  };
  Input_Row_Callback inner_;
  int column_;
  int32_t count_;
  uint64_t bytes_ = 0;
  Entry* entries_ = nullptr;
  char* met_ = nullptr;
};

thread_local Rows_Met* t_rows_met = nullptr;

int note_row(void* context, Input_Adapter* a, Command* cmd) {
  t_rows_met->note(a);
  return t_rows_met->inner()(context, a, cmd);
}

// The row callback's stand-in for the length of a read, the adapter's own given back however
// the read ends.
class Rows_Met_Scope {
 public:
  Rows_Met_Scope(Input_Adapter* a, Rows_Met* met) : a_(a), outer_(t_rows_met) {
    t_rows_met = met;
    a->row_callback = note_row;
  }
  ~Rows_Met_Scope() {
    a_->row_callback = t_rows_met->inner();
    t_rows_met = outer_;
  }
  Rows_Met_Scope(const Rows_Met_Scope&) = delete;
  Rows_Met_Scope& operator=(const Rows_Met_Scope&) = delete;

 private:
  Input_Adapter* a_;
  Rows_Met* outer_;
};

// The adapter's where clause and SQL text replaced for the length of a finding.
class Adapter_Texts {
 public:
  Adapter_Texts(Input_Adapter* a, const char* where, const char* sql)
      : a_(a), where_(a->where_clause), sql_(a->sql_text) {
    a->where_clause = where;
    a->sql_text = sql;
  }
  ~Adapter_Texts() {
    a_->where_clause = where_;
    a_->sql_text = sql_;
  }
  Adapter_Texts(const Adapter_Texts&) = delete;
  Adapter_Texts& operator=(const Adapter_Texts&) = delete;

 private:
  Input_Adapter* a_;
  const char* where_;
  const char* sql_;
};

// The column of a descriptor named name (without regard to case), or -1.
int column_named(const Input_Adapter_Params& p, const char* name) {
  for (int i = 0; i < p.num_columns; ++i) {
    if (p.column_names[i] != nullptr && strcasecmp(p.column_names[i], name) == 0) return i;
  }
  return -1;
}

// copy's where_clause is the descriptor's own clause (own_clause) with the instance filter.
void read_table(Input_Adapter_Params& copy, const char* own_clause, const Multi_Instance* instances,
                const Instance_List& list, int32_t filter_by_period, int32_t period_column) {
  Command* cmd = thread_command();
  Input_Adapter* a = input_adapter_create(&copy);
  Owned_Text filtered;
  if (filter_by_period && !a->missing) {
    Text_Buffer clause;
    if (copy.where_clause != nullptr) clause.append(copy.where_clause);
    period_clause(clause, a, cmd, instances, list, period_column);
    filtered.reset(clause.copy());
    a->where_clause = filtered.get();
  }
  if (!a->missing) {
    base_log("instance", "instance: load %s\n", copy.table_name);
    // A read of one instance has the clause of a group's read with that instance alone.
    const int id_column =
        instances != nullptr ? column_named(copy, "optimization_instance_id") : -1;
    import_read_rows(a, list.data(), list.size(), id_column,
                     [&](const Belu_Instance* in, char** where, char**) {
                       Instance_List one;
                       one.add(const_cast<Belu_Instance*>(in));
                       Text_Buffer clause;
                       instance_clause(clause, own_clause, instances, one);
                       if (filter_by_period) {
                         period_clause(clause, a, cmd, instances, one, period_column);
                       }
                       *where = clause.copy();
                     });
  }
  input_adapter_destroy(a);
}

}  // namespace

extern "C" {

int32_t input_table_requirement(const char* table_name, int32_t workflow, int32_t opemode) {
  base_assert(workflow >= 1 && workflow <= 3, "workflow >= 1 && workflow <= 3", __FILE__, __LINE__,
              "Internal error: the table requirement asked for a workflow other than 1 to 3.");
  const uint64_t bit = kRunKindBits[(opemode != 0 ? 3 : 0) + workflow - 1];
  for (const Known_Input_Table& t : known_input_tables) {
    if (std::strcmp(t.name, table_name) != 0) continue;
    if ((t.flags & bit) != 0) return INPUT_TABLE_REQUIRED;
    if (((t.flags >> 8) & bit) != 0) return INPUT_TABLE_OPTIONAL;
    return INPUT_TABLE_IRRELEVANT;
  }
  return INPUT_TABLE_IRRELEVANT;
}

void import_table2(Multi_Instance* instances, const Input_Adapter_Params* descriptor, void* context,
                   int32_t filter_by_period, int32_t period_column) {
  Input_Adapter_Params copy = *descriptor;
  Command* cmd = thread_command();
  Instance_List list;
  fill_list(list, instances, cmd);
  copy.context = context != nullptr ? context : instances;
  copy.where_clause = nullptr;

  Timer_Stamp start{};
  timer_read(&start);
  base_log("io", "starting import of table '%s'\n", copy.table_name);
  if (list.size() > 0) {
    const int32_t requirement =
        input_table_requirement(copy.table_name, cmd->workflow, cmd->opemode);
    const char* path = checked_data_path();
    // An optional table is absent only when nothing is under its name: anything else there is
    // read, and what is no table file fails as a table file that cannot be read. A required
    // table that is no file is told missing.
    const int32_t found = import_look_up_table(copy.table_name);
    const bool exists = found == ADAPTER_TABLE_FILE ||
                        (found == ADAPTER_NOT_A_TABLE_FILE && requirement == INPUT_TABLE_OPTIONAL);
    if (found < 0) {
      // Told already, as the table's failure.
    } else if (!exists) {
      if (requirement == INPUT_TABLE_REQUIRED) report_missing_table(list, copy.table_name, path);
    } else if (requirement == INPUT_TABLE_IRRELEVANT) {
      char name[64];
      upper_name(copy.table_name, name);
      belu_instance_report_message(-1, -1, DQ_SEVERITY_WARNING, name, belu_message_id(28),
                                   Wide_Text(name).get());
    } else {
      // The instance filter names a column too: the check sees the clause the read runs.
      Text_Buffer clause;
      instance_clause(clause, descriptor->where_clause, instances, list);
      Owned_Text where(clause.copy());
      copy.where_clause = where.get();
      // So does the period condition the read adds once it knows the column's type.
      Input_Adapter_Params checked = copy;
      Owned_Text with_period;
      if (filter_by_period && period_column >= 0 && period_column < copy.num_columns) {
        clause.append(clause.empty() ? "where " : " and ");
        clause.append(copy.column_names[period_column]);
        clause.append(" is not null");
        with_period.reset(clause.copy());
        checked.where_clause = with_period.get();
      }
      if (columns_as_read(checked, cmd, list, path, -1)) {
        read_table(copy, descriptor->where_clause, instances, list, filter_by_period,
                   period_column);
      }
    }
  }
  Timer_Stamp end{};
  timer_read(&end);
  base_log("io", "finished import of table '%s' (elapsed time %.2f seconds)\n", copy.table_name,
           timer_elapsed_seconds(&start, &end));
}

int32_t import_look_up_table(const char* table) {
  const char* path = checked_data_path();
  int32_t found = -1;
  if (!adapter_table_file_block(
          table, [&] { found = adapter_look_up_table(path, table, nullptr, 0, nullptr); })) {
    return -1;
  }
  return found;
}

int32_t import_columns_as_read(Multi_Instance* instances, const Input_Adapter_Params* descriptor) {
  Command* cmd = thread_command();
  Instance_List list;
  fill_list(list, instances, cmd);
  return columns_as_read(*descriptor, cmd, list, checked_data_path(), -1) ? 1 : 0;
}

int32_t import_forecast_columns_as_read(const Input_Adapter_Params* descriptor,
                                        int32_t forecast_instance_id) {
  Base_Thread_Local* ctx = base_get_thread_local();
  Command* cmd = ctx != nullptr ? ctx->command : nullptr;
  const bool in_run = cmd != nullptr && cmd->all_instances != nullptr;
  Instance_List list;
  if (in_run) fill_list(list, nullptr, cmd);
  return columns_as_read(*descriptor, in_run ? cmd : nullptr, list, checked_data_path(),
                         forecast_instance_id)
             ? 1
             : 0;
}

void import_fail_data_path_instances() {
  Base_Thread_Local* ctx = base_get_thread_local();
  Command* cmd = ctx != nullptr ? ctx->command : nullptr;
  if (cmd == nullptr || cmd->all_instances == nullptr) return;
  Instance_List list;
  fill_list(list, nullptr, cmd);
  for (int32_t i = 0; i < list.size(); ++i) set_fatal_unless_dq(list[i]);
}

int32_t belu_check_input_workflow(Command* cmd) {
  Instance_List list;
  fill_list(list, nullptr, cmd);
  // With OPEMODE=1 the demand comes from the forecast outputs, whose own check names what is
  // missing, and workflow 3 requires no table: the tables tell no workflow apart.
  if (list.size() == 0 || cmd->opemode != 0 || cmd->workflow < 1 || cmd->workflow > 3) return 0;
  const char* path = checked_data_path();
  // The two names of instance_parameter's reads are no files.
  auto is_file = [](const Known_Input_Table& t) {
    return std::strcmp(t.name, "instance_parameter1") != 0 &&
           std::strcmp(t.name, "instance_parameter2") != 0;
  };
  // Whether the data path has every table a workflow requires; the missing ones into text.
  auto has_required = [&](int32_t workflow, Text_Buffer* missing) {
    bool all = true;
    for (const Known_Input_Table& t : known_input_tables) {
      // A table whose folder could not be looked in is told as such, and taken as there.
      if (!is_file(t) ||
          input_table_requirement(t.name, workflow, cmd->opemode) != INPUT_TABLE_REQUIRED ||
          import_look_up_table(t.name) != ADAPTER_NO_TABLE) {
        continue;
      }
      if (missing != nullptr) {
        if (!all) missing->append(", ");
        missing->append(t.name);
      }
      all = false;
    }
    return all;
  };
  Text_Buffer missing;
  if (has_required(cmd->workflow, &missing)) return 0;
  // Workflows 1 and 2 read the same tables; workflow 3 reads others.
  const char* other = nullptr;
  if (cmd->workflow == 3) {
    if (has_required(1, nullptr)) other = "1 or 2";
  } else if (has_required(3, nullptr)) {
    other = "3";
  }
  if (other == nullptr) return 0;
  Owned_Text names(missing.copy());
  char* text = base_asprintf(
      "data path '%s' holds the input tables of workflow %s, not those of workflow %d "
      "(WORKFLOW=%d): it has no %s",
      path, other, cmd->workflow, cmd->workflow, names.get() != nullptr ? names.get() : "");
  belu_instance_add_dq_message(-1, -1, DQ_SEVERITY_ERROR, "NA", text);
  base_log("DQE", "%s", text);
  base_free(text, std::strlen(text) + 1, __FILE__, __LINE__);
  for (int32_t i = 0; i < list.size(); ++i) set_fatal_unless_dq(list[i]);
  return 1;
}

void report_empty_input_table(Input_Adapter* a) {
  report_no_rows(a, nullptr);
}

char* belu_instance_id_list_clause(const char* head, const int32_t* ids, int32_t count) {
  Text_Buffer text;
  text.append(head);
  for (int32_t i = 0; i < count; ++i) {
    char id[24];
    if (count == 1) {
      base_snprintf(id, sizeof id, "(%d)", ids[i]);
    } else if (i == 0) {
      base_snprintf(id, sizeof id, "(%d", ids[i]);
    } else if (i + 1 < count) {
      base_snprintf(id, sizeof id, ",%d ", ids[i]);
    } else {
      base_snprintf(id, sizeof id, ",%d)", ids[i]);
    }
    text.append(id);
  }
  return text.copy();
}

int32_t belu_multi_instance_holds(const Multi_Instance* multi_instance,
                                  const Belu_Instance* instance) {
  if (instance == nullptr) return 0;
  if (multi_instance == nullptr) {
    Command* cmd = thread_command();
    return belu_data_path_instance(cmd, instance->id) == instance ? 1 : 0;
  }
  if (multi_instance->instances.size == 0) return 0;
  // The Multi_Instances of a chunk are numbered apart, and only the chunk being loaded has its
  // instances in load state 1.
  const Belu_Instance* first = instance_at(multi_instance, 0);
  return instance->load_state == 1 &&
                 instance->multi_instance_ordinal == first->multi_instance_ordinal
             ? 1
             : 0;
}

}  // extern "C"

void import_read_rows(Input_Adapter* a, Belu_Instance* const* instances, int32_t count,
                      int id_column, const Import_Alone_Texts& alone) {
  if (count <= 0 || id_column < 0 || !optional_for_instances(a)) {
    input_adapter_read(a);
    // Counted over the whole read, so rows in an earlier partition are not taken for none.
    if (!a->missing && a->total_rows == 0) report_empty_input_table(a);
    return;
  }
  Rows_Met met(instances, count, id_column, a->row_callback);
  {
    Rows_Met_Scope scope(a, &met);
    input_adapter_read(a);
  }
  if (a->missing) return;
  for (int32_t k = 0; k < count; ++k) {
    if (met.met(k)) continue;
    char* where = nullptr;
    char* sql = nullptr;
    alone(instances[k], &where, &sql);
    Owned_Text own_where(where);
    Owned_Text own_sql(sql);
    Adapter_Texts texts(a, where, sql);
    report_no_rows(a, instances[k]);
  }
}
