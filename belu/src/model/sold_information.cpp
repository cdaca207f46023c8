// The tables keyed by forecast instance and service start: the stays on the books
// (sold_information) and the remaining-demand overrides.
#include "model/sold_information.h"

#include <cstdint>
#include <cstring>

#include "base/command.h"
#include "base/format.h"
#include "base/hash_map.h"
#include "base/memory.h"
#include "base/reverse_map.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/forecast_instance.h"
#include "model/import_table.h"
#include "model/input_tables.h"
#include "model/row_checks.h"
#include "service/runtime/chunk.h"
#include "service/io/column_access.h"
#include "service/io/input_adapter.h"
#include "service/runtime/main_instance.h"

namespace {

constexpr const char* kOverrideTable = "REMAINING_DEMAND_OVERRIDE";
constexpr double kNotGiven = -99.0;
constexpr double kSecondsPerDay = 86400.0;

// Column positions of the two forms of sold_information; the rates follow the last of them.
struct Sold_Columns {
  int service_start;
  int service_length;  // -1: every stay is one night
  int sold;
  int revenue;
  int cancel_rate;
  int noshow_rate;
};
constexpr int kProductColumn = 1;
constexpr int kSegmentColumn = 2;
constexpr Sold_Columns kSoldColumns{3, 4, 5, 6, 7, 8};
constexpr Sold_Columns kSoldDpColumns{5, -1, 3, 4, 6, 7};

// Remaining-demand override columns after the keys.
constexpr int kOverrideStartColumn = 3;
constexpr int kOverrideLengthColumn = 4;
constexpr int kScaleColumn = 5;
constexpr int kLastUpdateColumn = 6;
constexpr int kDemandOverrideColumn = 7;
constexpr int kPriceColumn = 8;

bool opemode(const Command* cmd) {
  return cmd->opemode != 0;
}

// Whether an instance takes rows of this read: one of the current load, and of the reading
// task's own Multi_Instance when the read has one (its context). Rows are keyed by forecast
// instance, and one data path may be read by two groups of one chunk; each must count a row
// once.
bool takes_rows(const Belu_Instance* instance, void* context) {
  return instance->load_state == 1 &&
         belu_multi_instance_holds(static_cast<const Multi_Instance*>(context), instance) != 0;
}

// Whether instance_map maps the row's forecast instance and service start to an instance
// outside the run. The service start is only looked at here, not yet checked.
bool foreign_row(Input_Adapter* a, Command* cmd, int32_t forecast_id, int start_column) {
  if (io_is_missing(a, start_column)) return false;
  const double start = io_get_double(a, start_column);
  if (!(start >= INT32_MIN && start <= INT32_MAX)) return false;
  return belu_find_mapped_instance(cmd, forecast_id, static_cast<int32_t>(start)) ==
         belu_placeholder_instance;
}

// The optimisation instance of a row keyed by forecast instance and service start, or NULL
// when the row is not this read's (reported where its keys are wrong).
Belu_Instance* row_instance(Input_Adapter* a, Command* cmd, void* context, int start_column,
                            int32_t (&keys)[2]) {
  if (validate_column_value(CHECK_FORECAST_INSTANCE_ID, &keys[0], a, 0, nullptr) != CHECK_OK) {
    return nullptr;
  }
  if (resolve_row_entity(ENTITY_FORECAST_INSTANCE, keys, nullptr, a, cmd, 0) == nullptr) {
    // An unknown forecast instance is a warning (message 10), unless instance_map maps the row
    // to an instance outside the run: then the row is not this run's at all.
    if (!foreign_row(a, cmd, keys[0], start_column)) {
      resolve_row_entity(ENTITY_FORECAST_INSTANCE, keys, nullptr, a, cmd, 1);
    }
    return nullptr;
  }
  // Until its instance is known the row is its forecast instance's: a bad service start fails
  // that forecast instance's instances, whichever instances the read is for.
  const Row_Of_Forecast_Instance owner(keys[0]);
  if (validate_column_value(CHECK_SERVICE_START, &keys[1], a, start_column, nullptr) != CHECK_OK) {
    return nullptr;
  }
  auto* instance = static_cast<Belu_Instance*>(
      resolve_row_entity(ENTITY_MAPPED_INSTANCE, keys, nullptr, a, cmd, 1));
  if (instance == nullptr || !takes_rows(instance, context)) return nullptr;
  return instance;
}

Belu_Prod_Cs* row_pair(Input_Adapter* a, Command* cmd, Belu_Instance* instance, int32_t product_id,
                       int32_t segment_id) {
  const int32_t keys[2] = {product_id, segment_id};
  return static_cast<Belu_Prod_Cs*>(resolve_row_entity(ENTITY_PROD_CS, keys, instance, a, cmd, 1));
}

void read_sold_row(void* context, Input_Adapter* a, Command* cmd, const Sold_Columns& c) {
  int32_t keys[2] = {0, 0};  // forecast instance, service start
  Belu_Instance* in = row_instance(a, cmd, context, c.service_start, keys);
  if (in == nullptr) return;
  int32_t product_id = 0;
  int32_t segment_id = 0;
  int32_t service_length = 1;
  int32_t sold = 0;
  double revenue = 0.0;
  double cancel_rate = 0.0;
  double noshow_rate = 0.0;
  if (validate_column_value(CHECK_PRODUCT_ID, &product_id, a, kProductColumn, in) != CHECK_OK ||
      validate_column_value(CHECK_CUSTOMER_SEGMENT_ID, &segment_id, a, kSegmentColumn, in) !=
          CHECK_OK ||
      (c.service_length >= 0 && validate_column_value(CHECK_SERVICE_LENGTH, &service_length, a,
                                                      c.service_length, in) != CHECK_OK) ||
      validate_column_value(CHECK_SOLD, &sold, a, c.sold, in) != CHECK_OK ||
      validate_column_value(CHECK_REVENUE, &revenue, a, c.revenue, in) != CHECK_OK) {
    return;
  }
  if (!opemode(cmd) &&
      (validate_column_value(CHECK_CANCEL_RATE, &cancel_rate, a, c.cancel_rate, in) != CHECK_OK ||
       validate_column_value(CHECK_NOSHOW_RATE, &noshow_rate, a, c.noshow_rate, in) != CHECK_OK)) {
    return;
  }
  Belu_Prod_Cs* pair = row_pair(a, cmd, in, product_id, segment_id);
  if (pair == nullptr) return;
  const int32_t night = belu_prod_cs_add_sold_info(pair, keys[1], service_length, sold, revenue,
                                                   cancel_rate, noshow_rate);
  if (night != 0) {
    // Each row is within its range, their sum on a night is not.
    char text[200];
    base_snprintf(text, sizeof text,
                  "%d (with the rows before it, product %d has more than %d units sold on night "
                  "%d)",
                  sold, product_id, BELU_MAX_ON_BOOKS, night);
    report_column_message(CHECK_SOLD, text, a, in, DQ_SEVERITY_ERROR);
  }
}

void report_override_row(int32_t instance_id, int32_t number) {
  belu_instance_report_message(instance_id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_WARNING,
                               kOverrideTable, belu_message_id(number));
}

// Replaces the pair's override of the slot and service key, or adds it.
void store_override(Belu_Prod_Cs* pair, int32_t slot, int32_t key, const Prod_Cs_Ovrd& value) {
  char text[32];
  base_snprintf(text, sizeof text, "%d_%d", slot, key);
  Hash_Map* overrides = belu_prod_cs_overrides(pair);
  auto* stored = static_cast<Prod_Cs_Ovrd*>(
      hash_map_record_get(overrides, reinterpret_cast<Hash_Map_Key>(text)));
  if (stored == nullptr) {
    stored = static_cast<Prod_Cs_Ovrd*>(
        base_malloc(sizeof(Prod_Cs_Ovrd), __FILE__, __LINE__, "sizeof(Prod_Cs_Ovrd)"));
    char* owned = base_asprintf_short("%d_%d", slot, key);
    hash_map_record_put(overrides, reinterpret_cast<Hash_Map_Key>(owned), stored);
  }
  *stored = value;
}

Belu_Instance* instance_at(const Multi_Instance* m, int32_t k) {
  return static_cast<Belu_Instance**>(m->instances.data)[k];
}

// The pairs of the group's instances, then the group's stays from sold_information: under
// OPEMODE=1 the whole table (without rates), else the rows of the group's forecast instances.
void load_product_sold(Multi_Instance* m, Command* cmd, const Input_Adapter_Params& with_rates,
                       const Input_Adapter_Params& without_rates) {
  const int32_t count = m->instances.size;
  if (count == 0) return;
  // Every instance's forecast instance, failed or not, as often as it occurs.
  auto* ids = static_cast<int32_t*>(base_malloc(sizeof(int32_t) * static_cast<uint64_t>(count),
                                                __FILE__, __LINE__, "sizeof(int) * n"));
  for (int32_t k = 0; k < count; ++k) ids[k] = instance_at(m, k)->forecast_instance_id;
  char* clause = belu_instance_id_list_clause("where forecast_instance_id in ", ids, count);
  base_free(ids, sizeof(int32_t) * static_cast<uint64_t>(count), __FILE__, __LINE__);

  for (int32_t k = 0; k < count; ++k) {
    Belu_Instance* instance = instance_at(m, k);
    if (!belu_instance_is_failed(instance)) belu_instance_add_products_and_segments(instance);
  }
  // The rows name forecast instances, not the group's instances: the read has no instance
  // filter, and the group is handed to the rows so that only its instances take them.
  if (opemode(cmd)) {
    import_table2(nullptr, &without_rates, m, 0, -1);
  } else {
    Input_Adapter_Params own = with_rates;
    own.where_clause = clause;
    import_table2(nullptr, &own, m, 0, -1);
  }
  base_free(clause, std::strlen(clause) + 1, __FILE__, __LINE__);
  if (dq_mode) belu_instance_flush_dq_messages(m);
}

}  // namespace

extern "C" {

void belu_instances_opt_load_product_sold(void* multi_instance, Command* cmd) {
  load_product_sold(static_cast<Multi_Instance*>(multi_instance), cmd,
                    input_params_sold_information, input_params_sold_information_ope);
}

void belu_instances_opt_load_product_sold_dp(void* multi_instance, Command* cmd) {
  load_product_sold(static_cast<Multi_Instance*>(multi_instance), cmd,
                    input_params_sold_information_dp, input_params_sold_information_dp_ope);
}

int sold_information_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  read_sold_row(context, a, cmd, kSoldColumns);
  return 0;
}

int sold_information_dp_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  read_sold_row(context, a, cmd, kSoldDpColumns);
  return 0;
}

int remaining_demand_override_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  const bool scale_given = io_is_missing(a, kScaleColumn) == 0;
  if (!scale_given) {
    // Only the long form has the absolute values that may stand in for a scale.
    if (!opemode(cmd)) {
      report_override_row(-1, 78);
      return 0;
    }
    if (io_is_missing(a, kLastUpdateColumn) || io_is_missing(a, kDemandOverrideColumn) ||
        io_is_missing(a, kPriceColumn)) {
      report_override_row(-1, 77);
      return 0;
    }
  }
  int32_t keys[2] = {0, 0};  // forecast instance, service start
  Belu_Instance* in = row_instance(a, cmd, context, kOverrideStartColumn, keys);
  if (in == nullptr) return 0;
  const int32_t service_start = keys[1];
  int32_t product_id = 0;
  int32_t segment_id = 0;
  int32_t service_length = 0;
  if (validate_column_value(CHECK_PRODUCT_ID, &product_id, a, kProductColumn, in) != CHECK_OK ||
      validate_column_value(CHECK_CUSTOMER_SEGMENT_ID, &segment_id, a, kSegmentColumn, in) !=
          CHECK_OK ||
      validate_column_value(CHECK_SERVICE_LENGTH_CONFIGURED, &service_length, a,
                            kOverrideLengthColumn, in) != CHECK_OK) {
    return 0;
  }
  Prod_Cs_Ovrd value{kNotGiven, static_cast<int32_t>(kNotGiven), kNotGiven, kNotGiven};
  double last_update_dttm = 0.0;
  if (scale_given) {
    if (validate_column_value(CHECK_SCALE, &value.scale, a, kScaleColumn, in) != CHECK_OK) return 0;
  } else if (validate_columns(a, in, kLastUpdateColumn,
                              {{CHECK_LAST_UPDATE_DTTM, &last_update_dttm},
                               {CHECK_DEMAND_OVERRIDE, &value.demand_override},
                               {CHECK_OVERRIDE_PRICE, &value.price}}) != CHECK_OK) {
    return 0;
  }
  if (service_start < in->opt_start_period || service_start > in->opt_end_period) {
    belu_instance_report_message(
        in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_WARNING, kOverrideTable,
        belu_message_id(76), static_cast<int64_t>(in->opt_start_period),
        static_cast<int64_t>(in->opt_end_period), static_cast<int64_t>(keys[0]),
        static_cast<int64_t>(service_start));
    return 0;
  }
  if (!scale_given) {
    const double days = last_update_dttm / kSecondsPerDay;
    // A day number must fit the record; such a time is no time of any booking.
    if (!(days < 2147483648.0)) {
      char text[64];
      base_format_exact(text, sizeof text, last_update_dttm);
      report_column_message(CHECK_LAST_UPDATE_DTTM, text, a, in, DQ_SEVERITY_ERROR);
      return 0;
    }
    value.last_update = static_cast<int32_t>(days);
  }
  Belu_Prod_Cs* pair = row_pair(a, cmd, in, product_id, segment_id);
  if (pair == nullptr) return 0;
  store_override(pair, service_start - in->opt_start_period,
                 reverse_map_get_index(service_length, in->service_key_map), value);
  return 0;
}

}  // extern "C"
