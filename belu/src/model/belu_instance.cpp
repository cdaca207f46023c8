// One optimisation instance: the unit that is loaded, checked and optimised as a whole, with its
// parameters, status bits, horizon, and the maps and dense arrays of its resources, products ...
#include "model/belu_instance.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "base/array_list.h"
#include "base/atomics.h"
#include "base/exception.h"
#include "base/format.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/thread_context.h"
#include "model/belu_customer_segment.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "model/belu_res_cs.h"
#include "model/belu_resource.h"
#include "model/forecast_instance.h"
#include "service/runtime/chunk.h"

// Creates optimisation instances, checks their parameters, and turns their id maps into dense
// lists and matrices. Control runs from create and the map setup through validation and the
// filling of the maps to three passes over a Multi_Instance: product-segment pairs, then
// resource-segment pairs, then indexes. Each pass relies on the reverse maps built before it and
// skips instances whose fatal bit is set. Status bits are only added, atomically. The flag below
// is shared by all of it: while nonzero, belu_instance_set_status does nothing, so findings that
// must stop an instance set the fatal bit directly.
int32_t dq_mode = 0;

namespace {

constexpr int64_t kStatusTag = 3157;
constexpr int32_t kMapBuckets = 40;
constexpr const char* kParameterTable = "instance_parameter";
// The valid values of a horizon end (BELU_LAST_PERIOD).
constexpr const char* kPeriodRange = "an integer from 1 to 2936549 (9999-12-31)";

// What a failed parameter check does to the instance.
enum class Effect {
  fatal_unless_dq,  // message 2 and bit 4, nothing in data-quality mode
  always_fatal,     // the same, and bit 4 in data-quality mode too
};

// Outside data-quality mode both effects do the same: belu_instance_set_status reports message 2
// and adds the bit. They differ only in data-quality mode, where fatal_unless_dq leaves the status
// untouched, so that loading can go on and collect further findings.
void apply(Belu_Instance* instance, Effect effect) {
  belu_instance_set_status(instance, 4);
  if (effect == Effect::always_fatal && dq_mode) {
    // belu_instance_set_status returns at once in data-quality mode, so the bit has to be added
    // here; without it the later passes would go on with an instance they cannot size or index.
    atomic_or(reinterpret_cast<int64_t*>(&instance->status),
              static_cast<int64_t>(BELU_STATUS_FATAL));
  }
}

// A failed parameter check: the short text collected, the long text logged, then the effect.
void parameter_finding(Belu_Instance* instance, Effect effect, const char* short_text,
                       const char* long_format, ...) __attribute__((format(printf, 4, 5)));
// The two texts serve two readers: the short one is collected together with the instance id as an
// argument of its own, so it need not name the instance, while the long one stands alone in the
// log and names it. The caller keeps ownership of short_text and frees it after the call.
void parameter_finding(Belu_Instance* instance, Effect effect, const char* short_text,
                       const char* long_format, ...) {
  belu_instance_add_dq_message(instance->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR,
                               kParameterTable, short_text);
  va_list args;
  va_start(args, long_format);
  char* text = base_vasprintf(long_format, args);
  va_end(args);
  // The text is logged with no line end added; a format that wants one brings it along, as the
  // workflow 3 checks do through line_end.
  base_log("DQE", "%s", text);
  base_free(text, std::strlen(text) + 1, __FILE__, __LINE__);
  // The effect comes last, so the specific finding is recorded before the general message 2 that
  // the status change reports.
  apply(instance, effect);
}

// A parameter whose row text is no value of its kind, or whose value is outside its range;
// every such finding quotes the value (as typed when a row gave it) and the valid values,
// and is fatal unless in data-quality mode.
void invalid_parameter(Belu_Instance* instance, Belu_Parameter parameter, const char* current,
                       const char* valid, const char* line_end) {
  const char* name = belu_parameter_name(parameter);
  const Belu_Parameter_Text& kept = instance->parameter_texts[static_cast<int32_t>(parameter)];
  // The text of the row wins over the value of the field: for a refused text the field need not
  // hold what the user typed, and quoting it would point to a value that appears in no row.
  const char* value = kept.given ? kept.text : current;
  char* short_text =
      base_asprintf("invalid %s parameter value: \"%s\" (valid: %s)", name, value, valid);
  parameter_finding(instance, Effect::fatal_unless_dq, short_text,
                    "invalid %s parameter value for instance_id %d: \"%s\" (valid: %s)%s", name,
                    instance->id, value, valid, line_end);
  base_free(short_text, std::strlen(short_text) + 1, __FILE__, __LINE__);
}

// A horizon end that no one gave, or that a row gave below 1 (then quoted); fatal in every
// mode, as nothing can be sized without it.
void not_configured(Belu_Instance* instance, Belu_Parameter parameter) {
  const char* name = belu_parameter_name(parameter);
  const Belu_Parameter_Text& kept = instance->parameter_texts[static_cast<int32_t>(parameter)];
  // A value a row typed (and that was taken) is quoted; none, or a refused one, is not.
  char quoted[sizeof kept.text + 96] = "";
  // A refused text has already been quoted by the check of the same parameter, which runs before
  // this, so here it would only be repeated. With a taken text of "0" the finding ends in the
  // quoted 0 and the valid range; with no row it ends after "is not configured".
  if (kept.given && !kept.refused) {
    std::snprintf(quoted, sizeof quoted, ": \"%s\" (valid: %s)", kept.text, kPeriodRange);
  }
  char* short_text = base_asprintf("%s is not configured%s", name, quoted);
  // The same quoted part closes both texts. It is passed as an argument and not as part of the
  // format, so a percent sign typed by the user is printed as it is.
  parameter_finding(instance, Effect::always_fatal, short_text,
                    "%s is not configured for instance_id %d%s", name, instance->id, quoted);
  base_free(short_text, std::strlen(short_text) + 1, __FILE__, __LINE__);
}

bool refused(const Belu_Instance* instance, Belu_Parameter parameter) {
  return instance->parameter_texts[static_cast<int32_t>(parameter)].refused != 0;
}

// Reports the parameter when its row text was refused or its value (an int or a double field)
// is not ok.
template <typename T>
void check(Belu_Instance* instance, Belu_Parameter parameter, T value, bool ok, const char* valid,
           const char* line_end = "") {
  // Two separate failures lead on from here: a value outside its range, and a row text that was
  // refused although the field itself holds an acceptable value. A caller that passes true for ok
  // therefore checks for the refused text alone.
  if (ok && !refused(instance, parameter)) return;
  char current[32];
  // The buffer takes any int, which needs at most 11 characters and the terminator. A double goes
  // through base_format_exact instead of a fixed format, so that the finding does not show a
  // rounded value.
  if constexpr (std::is_integral_v<T>) {
    std::snprintf(current, sizeof current, "%d", static_cast<int>(value));
  } else {
    base_format_exact(current, sizeof current, value);
  }
  invalid_parameter(instance, parameter, current, valid, line_end);
}

// A catalog finding of the instance itself (messages 13, 22, 31), then the effect.
void instance_message(Belu_Instance* instance, Effect effect, const char* table, int32_t number) {
  belu_instance_report_message(instance->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR,
                               table, belu_message_id(number), static_cast<int64_t>(instance->id));
  apply(instance, effect);
}

// The list stores pointers, so its data is read as an array of them. There is no bounds check: k
// must be at least 0 and below instances.size, as the loops of the three passes keep it.
Belu_Instance* instance_at(Multi_Instance* multi_instance, int32_t k) {
  return static_cast<Belu_Instance**>(multi_instance->instances.data)[k];
}

// Narrowing keeps the low 32 bits, so an id that was cast to a key comes back unchanged, negative
// ids included. It is meant for the id maps only; the keys of prod_cs_map are pointers to strings.
int32_t key_id(const Hash_Map_Entry* entry) {
  return static_cast<int32_t>(static_cast<int64_t>(entry->key));
}

// The records of an id map by dense index, and the reverse map of their ids.
template <typename Record>
Record** dense_list(Hash_Map& map, REVERSE_MAP** reverse_map, const char* list_label,
                    const char* ids_label) {
  // The map is walked twice, first to gather the ids for the reverse map and then to place each
  // record at the index which that reverse map gives its id. The map must not change between the
  // walks, as the arrays are sized by this one count. An empty map gives a list without slots and
  // a reverse map made from no ids.
  const uint64_t n = static_cast<uint64_t>(map.count);
  auto* ids =
      static_cast<int32_t*>(base_malloc(sizeof(int32_t) * n, __FILE__, __LINE__, ids_label));
  int32_t i = 0;
  for (Hash_Map_Iterator it = hash_map_iterator(map.buckets, map.bucket_count); it.has_next;) {
    ids[i++] = key_id(it.next(&it));
  }
  *reverse_map = reverse_map_create_from_array(ids, map.count);
  // The ids are needed only to build the reverse map, which goes back to the caller through
  // reverse_map.
  base_free(ids, sizeof(int32_t) * n, __FILE__, __LINE__);
  auto* list =
      static_cast<Record**>(base_malloc(sizeof(Record*) * n, __FILE__, __LINE__, list_label));
  for (Hash_Map_Iterator it = hash_map_iterator(map.buckets, map.bucket_count); it.has_next;) {
    Hash_Map_Entry* entry = it.next(&it);
    // The slot comes from the reverse map and not from the order of the walk, so the position in
    // the list and a later lookup of the id agree. assign_indexes relies on this.
    list[reverse_map_get_index(key_id(entry), *reverse_map)] = static_cast<Record*>(entry->value);
  }
  return list;
}

// Allocates an array of row pointers and then each row on its own, so cells are reached as
// m[row][column] and the rows are not one contiguous block. No cell is filled here: the caller has
// to store a pointer in every one before the matrix is read.
template <typename Cell>
Cell*** matrix(int32_t rows, int32_t columns, const char* rows_label, const char* cells_label) {
  auto* m = static_cast<Cell***>(
      base_malloc(sizeof(Cell**) * static_cast<uint64_t>(rows), __FILE__, __LINE__, rows_label));
  for (int32_t r = 0; r < rows; ++r) {
    m[r] = static_cast<Cell**>(base_malloc(sizeof(Cell*) * static_cast<uint64_t>(columns), __FILE__,
                                           __LINE__, cells_label));
  }
  return m;
}

// Finds a pair in prod_cs_map, or gives null when the two ids have none. The key must be built
// exactly as in belu_instance_add_products_and_segments. The underscore keeps pairs apart: product
// 1 with segment 23 gives "1_23", product 12 with segment 3 gives "12_3".
Belu_Prod_Cs* pair_of(Belu_Instance* instance, int32_t product_id, int32_t cs_id) {
  char* key = base_asprintf_short("%d_%d", product_id, cs_id);
  auto* pair = static_cast<Belu_Prod_Cs*>(
      hash_map_record_get(&instance->prod_cs_map, reinterpret_cast<Hash_Map_Key>(key)));
  // The key served only the lookup, so it is freed whether or not a pair was found.
  base_free(key, std::strlen(key) + 1, __FILE__, __LINE__);
  return pair;
}

// Stores in each resource, segment and product its position in the dense list. Since dense_list
// placed the records by the same reverse maps, the index of a record equals the position it is
// read from. All three lists and reverse maps must exist, so both matrix passes come first.
void assign_indexes(Belu_Instance* instance) {
  for (int32_t j = 0; j < instance->res_reverse_map->max_keys; ++j) {
    Belu_Resource* r = instance->resource_list[j];
    r->index = reverse_map_get_index(r->id, instance->res_reverse_map);
    base_assert(r->index >= 0 && r->index < instance->res_reverse_map->max_keys,
                "this->resource_list[j]->index < this->res_reverse_map->max_keys", __FILE__,
                __LINE__, "invalid index being assigned");
  }
  for (int32_t j = 0; j < instance->cs_reverse_map->max_keys; ++j) {
    Belu_Customer_Segment* cs = instance->cs_list[j];
    cs->index = reverse_map_get_index(cs->id, instance->cs_reverse_map);
    base_assert(cs->index >= 0 && cs->index < instance->cs_reverse_map->max_keys,
                "this->cs_list[j]->index < this->cs_reverse_map->max_keys", __FILE__, __LINE__,
                "invalid index being assigned to customer segment");
  }
  for (int32_t j = 0; j < instance->prod_reverse_map->max_keys; ++j) {
    Belu_Product* p = instance->prod_list[j];
    p->index = reverse_map_get_index(p->id, instance->prod_reverse_map);
    base_assert(p->index >= 0 && p->index < instance->prod_reverse_map->max_keys,
                "this->prod_list[j]->index < this->prod_reverse_map->max_keys", __FILE__, __LINE__,
                "invalid index being assigned to product");
  }
}

// The period's slot of a per-period array; the caller keeps the period inside the horizon.
int32_t slot_of(const Belu_Instance* instance, int32_t period) {
  // A horizon that starts at period 100 puts period 103 in slot 3. A period before the start gives
  // a negative slot, which the assertion below catches just like one past the end.
  const int32_t slot = period - instance->opt_start_period;
  BASE_ASSERT(slot >= 0 && slot < belu_instance_periods(instance));
  return slot;
}

}  // namespace

extern "C" {

// Fills a new instance with its identity, its horizon and the default of many parameters. The
// defaults set here all pass belu_instance_validate_parameters, for example 6 for max_iter, which
// must be at least 1, and 1.5 for overbooking_multiplier, which must lie from 1 to 10. A default
// changed here has to stay inside the range checked there.
Belu_Instance* belu_instance_create(int32_t id, int32_t opt_start_period, int32_t opt_end_period,
                                    int32_t current_period, int32_t workflow) {
  auto* instance = static_cast<Belu_Instance*>(
      base_malloc(sizeof(Belu_Instance), __FILE__, __LINE__, "sizeof(Belu_Instance)"));
  instance->id = id;
  instance->status = 0;
  // While this is 0 the instance is still open; once it is nonzero, belu_instance_set_status no
  // longer adds bits or messages.
  instance->status_written = 0;
  instance->memory_ran_out = 0;
  instance->status_tag = kStatusTag;
  instance->opt_start_period = opt_start_period;
  instance->opt_end_period = opt_end_period;
  instance->current_period = current_period;
  // A workflow of 0 means that none was given and is not stored; validation reports a field of 0
  // as not configured.
  if (workflow != 0) instance->workflow = workflow;
  // With -1 or 0 the service_start check at the end of validation is skipped.
  instance->service_start = -1;
  instance->demand_distribution = 1;
  instance->dynamic_price = 0;
  instance->linked_dmd_open_with_anchor = 0;
  instance->max_iter = 6;
  instance->max_overbooking_limit = 1000000;
  instance->resource_opt_method = 1;
  instance->bid_price_delta_on = 0.0;
  instance->bid_price_threshold = 1.0;
  instance->upgrade_by_service_length = 1;
  instance->num_rlp_scenarios = 10;
  instance->num_overbooking_scenarios = 1;
  instance->overbooking_multiplier = 1.5;
  instance->discretize_method = 1;
  instance->discretize_threshold = 0.001;
  instance->max_partitions = 10000;
  instance->write_time_dp_revenue = 0;
  instance->decision_by_period = 0;
  return instance;
}

// Sets up the five maps, which must happen before resources, products or segments are added. Four
// are keyed by integer ids. The maps draw on the pool that base_get_pool returns at the time of
// this call.
void belu_instance_initialize_maps(Belu_Instance* instance, int32_t multi_instance_ordinal,
                                   Instance_Write_Locks* write_locks) {
  ZRPool* pool = base_get_pool();
  hash_map_record_init(&instance->res_map, kMapBuckets, hash_map_int_hash, hash_map_int_equal,
                       pool);
  hash_map_record_init(&instance->prod_map, kMapBuckets, hash_map_int_hash, hash_map_int_equal,
                       pool);
  hash_map_record_init(&instance->cs_map, kMapBuckets, hash_map_int_hash, hash_map_int_equal, pool);
  hash_map_record_init(&instance->control_grp_map, kMapBuckets, hash_map_int_hash,
                       hash_map_int_equal, pool);
  // Pairs are keyed by a string of two ids, so this map needs string hashing and comparison; with
  // the integer functions two equal keys at different addresses would not match.
  hash_map_record_init(&instance->prod_cs_map, kMapBuckets, hash_map_string_hash_nocase,
                       hash_map_string_equal_nocase, pool);
  instance->multi_instance_ordinal = multi_instance_ordinal;
  instance->write_locks = write_locks;
  // Null marks that a dense index is not built yet. belu_instance_build_control_groups treats a
  // null map as having no entries, and the resource-segment pass asserts that the segment map is
  // there.
  instance->prod_reverse_map = nullptr;
  instance->cs_reverse_map = nullptr;
  instance->res_reverse_map = nullptr;
  instance->has_cancel_rebook = 0;
  instance->leg_bucket_threshold = 1.0;
  instance->leg_bucket_factor = 0.98;
}

// Sizes the arrays that hold one value per period. The horizon counts both ends: periods 100 to
// 103 make a service_length of 4. It belongs after validation, which rejects missing, reversed and
// overlong horizons.
void belu_instance_allocate_period_arrays(Belu_Instance* instance) {
  instance->service_length = instance->opt_end_period - instance->opt_start_period + 1;
  const uint64_t n = static_cast<uint64_t>(belu_instance_periods(instance));
  instance->ovbk_upper_bound = static_cast<int32_t*>(
      base_malloc(sizeof(int32_t) * n, __FILE__, __LINE__, "sizeof(int) * this->service_length"));
  // Every period starts at -1, the value it keeps until belu_instance_set_ovbk_upper_bound
  // replaces it.
  for (uint64_t p = 0; p < n; ++p) instance->ovbk_upper_bound[p] = -1;
  instance->occupancy_target = static_cast<double*>(
      base_malloc(sizeof(double) * n, __FILE__, __LINE__, "sizeof(double) * this->service_length"));
}

// Runs through its checks without stopping at the first failure, so one call gathers as many
// findings as the user has to correct. Nothing is returned: the outcome lies in the collected
// messages and the status, which callers read with belu_instance_is_failed.
void belu_instance_validate_parameters(Belu_Instance* instance) {
  using P = Belu_Parameter;
  Belu_Instance* in = instance;
  const int32_t id = in->id;
  const Effect unless_dq = Effect::fatal_unless_dq;
  const Effect always = Effect::always_fatal;
  auto either = [](int32_t value, int32_t a, int32_t b) { return value == a || value == b; };
  constexpr const char* kAnyInteger = "an integer from -2147483648 to 2147483647";
  // A number parameter takes any finite double (1e400 is none).
  constexpr const char* kAnyNumber =
      "a number from -1.7976931348623157e+308 to 1.7976931348623157e+308";
  constexpr const char* kZeroOrOne = "0 or 1";

  if (in->workflow != 3) {
    // A refused text of a parameter that the workflow does not check is still reported:
    // the user meant a value that the instance does not have.
    const bool w1 = in->workflow == 1;
    const bool w2 = in->workflow == 2;
    // The pattern "not this workflow, or in range" makes the range count only where the parameter
    // is used. A delta of -1 is reported in workflow 1 and passes in workflow 2, where only a
    // refused text is reported, and then with the wider range as the valid one.
    check(in, P::bid_price_delta_on, in->bid_price_delta_on, !w1 || in->bid_price_delta_on >= 0.0,
          w1 ? "a number from 0 to 1.7976931348623157e+308" : kAnyNumber);
    check(in, P::bid_price_threshold, in->bid_price_threshold, !w1 || in->bid_price_threshold > 0.0,
          w1 ? "a number above 0, at most 1.7976931348623157e+308" : kAnyNumber);
    // The field holds 1 or 2 while the valid values are quoted as words; demand_distribution below
    // is handled the same way. Without a row text the finding quotes the number.
    check(in, P::resource_opt_method, in->resource_opt_method,
          !w1 || either(in->resource_opt_method, 1, 2), "emsrb or dp");
    check(in, P::upgrade_by_service_length, in->upgrade_by_service_length,
          !w2 || either(in->upgrade_by_service_length, 0, 1), kZeroOrOne);
    // The randomized LP is laid out for one overbooking scenario.
    check(in, P::num_overbooking_scenarios, in->num_overbooking_scenarios,
          !w2 || in->num_overbooking_scenarios == 1, w2 ? "1 in workflow 2" : kAnyInteger);
    // Each scenario is a solve of the whole LP, and its bookkeeping is allocated up front.
    check(in, P::num_rlp_scenarios, in->num_rlp_scenarios,
          !w2 || (in->num_rlp_scenarios >= 1 && in->num_rlp_scenarios <= 10000),
          w2 ? "an integer from 1 to 10000" : kAnyInteger);
    check(in, P::max_iter, in->max_iter, in->max_iter >= 1, "an integer from 1 to 2147483647");
    check(in, P::demand_distribution, in->demand_distribution,
          either(in->demand_distribution, 1, 2), "normal or gamma");
    check(in, P::dynamic_price, in->dynamic_price, either(in->dynamic_price, 0, 1), kZeroOrOne);
    check(in, P::max_overbooking_limit, in->max_overbooking_limit, in->max_overbooking_limit >= 0,
          "an integer from 0 to 2147483647");
    // No integer is out of range for this parameter or the next, so only a refused text can cause
    // a finding.
    check(in, P::linked_dmd_open_with_anchor, in->linked_dmd_open_with_anchor, true, kAnyInteger);
    check(in, P::decision_by_iteration, in->decision_by_iteration, true,
          "an integer from -2147483648 to 2147483647, 0 for no");
  }
  // Workflow 3's horizon is the night instance_map gives (refused there when past the last);
  // it is checked as any other horizon.
  check(in, P::opt_start_period, in->opt_start_period, in->opt_start_period <= BELU_LAST_PERIOD,
        kPeriodRange);
  // The upper limit alone is tested here and for the start. An end of 0 passes this check and is
  // caught below as not configured, which is fatal in data-quality mode too.
  check(in, P::opt_end_period, in->opt_end_period, in->opt_end_period <= BELU_LAST_PERIOD,
        kPeriodRange);
  if (in->opt_start_period < 1) not_configured(in, P::opt_start_period);
  if (in->opt_end_period < 1) not_configured(in, P::opt_end_period);
  // Nothing is computed on nights past the last one, in data-quality mode either (the
  // finding above has set the status otherwise).
  if (dq_mode &&
      (in->opt_start_period > BELU_LAST_PERIOD || in->opt_end_period > BELU_LAST_PERIOD)) {
    atomic_or(reinterpret_cast<int64_t*>(&in->status), static_cast<int64_t>(BELU_STATUS_FATAL));
  }
  if (in->workflow == 3) {
    const char* nl = "\n";
    // These parameters are looked at in workflow 3 alone, so a refused text of one of them raises
    // no finding in other workflows.
    check(in, P::discretize_method, in->discretize_method, either(in->discretize_method, 1, 2),
          "1 or 2", nl);
    check(in, P::write_time_dp_revenue, in->write_time_dp_revenue,
          either(in->write_time_dp_revenue, 0, 1), kZeroOrOne, nl);
    // Written so that a NaN fails too.
    check(in, P::discretize_threshold, in->discretize_threshold,
          in->discretize_threshold >= 1e-6 && in->discretize_threshold <= 0.1,
          "a number from 0.000001 to 0.1", nl);
    check(in, P::max_partitions, in->max_partitions,
          in->max_partitions >= 10 && in->max_partitions <= 100000, "an integer from 10 to 100000",
          nl);
    check(in, P::overbooking_multiplier, in->overbooking_multiplier,
          in->overbooking_multiplier >= 1.0 && in->overbooking_multiplier <= 10.0,
          "a number from 1 to 10", nl);
    check(in, P::decision_by_period, in->decision_by_period, either(in->decision_by_period, 0, 1),
          kZeroOrOne, nl);
  }

  if (in->current_period < 1) {
    parameter_finding(in, always, "current_period is not configured",
                      "current_period is not configured for instance_id %d", id);
  }
  if (in->workflow == 0) {
    parameter_finding(in, unless_dq, "workflow is not configured",
                      "workflow is not configured for instance_id %d", id);
  }
  Forecast_Instance* forecast = in->forecast_instance;
  // No text of its own is collected for a missing forecast instance. Outside data-quality mode
  // message 2 is still reported with the status; in data-quality mode only the fatal bit shows it.
  if (in->forecast_instance_id == -1 || forecast == nullptr) apply(in, always);
  // The forecast may be null, as the line above only marks the instance and does not return; each
  // later use therefore tests the pointer again.
  if (forecast != nullptr && forecast->booking_windows.buckets == nullptr) {
    parameter_finding(
        in, unless_dq, "forecast instance booking window config is not configured",
        "forecast instance booking window config is not configured for instance_id %d", id);
  }
  if (in->booking_window_map == nullptr) instance_message(in, unless_dq, "NA", 31);
  // Workflow 3 is exempt from this check. In the others a map without keys counts the same as no
  // map.
  if (in->workflow != 3 && (in->service_key_map == nullptr || in->service_key_map->max_keys == 0)) {
    instance_message(in, unless_dq, "NA", 22);
  }
  if (in->opt_start_period > in->opt_end_period) {
    parameter_finding(in, always, "opt_start_period cannot be greater than opt_end_period",
                      "opt_start_period cannot be greater than opt_end_period for instance_id %d "
                      "start:%d end:%d \n",
                      id, in->opt_start_period, in->opt_end_period);
  }
  // Per-night arrays are sized by the horizon: a horizon past the longest taken is refused
  // here, before any of them is allocated.
  const int64_t nights = static_cast<int64_t>(in->opt_end_period) - in->opt_start_period + 1;
  // The count is taken in 64 bits because an end near the largest int with a start below 0 would
  // overflow 32 bits. A start below 1 is left out, having been reported as not configured already.
  // A horizon of 3660 nights passes and one of 3661 is refused.
  if (in->opt_start_period >= 1 && nights > BELU_MAX_HORIZON_NIGHTS) {
    parameter_finding(in, always, "the optimisation horizon is longer than 3660 nights",
                      "the optimisation horizon of instance_id %d is longer than %d nights "
                      "(ten years): start:%d end:%d \n",
                      id, BELU_MAX_HORIZON_NIGHTS, in->opt_start_period, in->opt_end_period);
  }
  // Equal periods are accepted: the horizon may begin on the current period but not before it.
  if (in->opt_start_period < in->current_period) {
    parameter_finding(in, always, "current period cannot be greater than opt_start_period",
                      "current period cannot be greater than opt_start_period for instance_id %d "
                      "start:%d current:%d \n",
                      id, in->opt_start_period, in->current_period);
  }
  // This uses the same message 31 as a missing booking_window_map, but names the configuration
  // table and is fatal in data-quality mode too.
  if (forecast != nullptr && forecast->booking_windows_valid == 0) {
    instance_message(in, always, "BOOKING_WINDOW_CONFIG", 31);
  }
  if (in->service_start != -1 && in->service_start != 0 &&
      (in->service_start != in->opt_start_period || in->service_start != in->opt_end_period)) {
    instance_message(in, unless_dq, "NA", 13);
  }
}

// Creates a record on every call without looking for one under the same id, so a caller that can
// meet an id twice has to look in res_map first. The map holds the record from which
// belu_instance_initialize_res_cs later builds its list.
Belu_Resource* belu_instance_add_resource(Belu_Instance* instance, int32_t resource_id) {
  Belu_Resource* resource = belu_resource_create(instance, resource_id);
  hash_map_record_put(&instance->res_map, static_cast<Hash_Map_Key>(resource_id), resource);
  return resource;
}

// Derives products, segments and their pairs from the forecast's attribute rows, creating each on
// first sight. Rows for product 7 with segments 1 and 2 give one product, two segments and the
// pairs "7_1" and "7_2". Without a forecast instance nothing is added. It has to run before
// belu_instance_initialize_prod_cs, whose lists are sized by the maps filled here.
void belu_instance_add_products_and_segments(Belu_Instance* instance) {
  if (instance->forecast_instance == nullptr) return;
  Hash_Map* attributes = &instance->forecast_instance->prod_cs_attr_map;
  for (Hash_Map_Iterator it = hash_map_iterator(attributes->buckets, attributes->bucket_count);
       it.has_next;) {
    const auto* attr = static_cast<const Prod_Cs_Attr*>(it.next(&it)->value);
    auto* cs = static_cast<Belu_Customer_Segment*>(hash_map_record_get(
        &instance->cs_map, static_cast<Hash_Map_Key>(attr->customer_segment_id)));
    // Segment and product are looked up or created before the pair, because the pair is built from
    // both records.
    if (cs == nullptr) {
      cs = belu_customer_segment_create(instance, attr->customer_segment_id);
      hash_map_record_put(&instance->cs_map, static_cast<Hash_Map_Key>(attr->customer_segment_id),
                          cs);
    }
    auto* product = static_cast<Belu_Product*>(
        hash_map_record_get(&instance->prod_map, static_cast<Hash_Map_Key>(attr->product_id)));
    if (product == nullptr) {
      product = belu_product_create(instance, attr->product_id);
      hash_map_record_put(&instance->prod_map, static_cast<Hash_Map_Key>(attr->product_id),
                          product);
    }
    char* key = base_asprintf_short("%d_%d", attr->product_id, attr->customer_segment_id);
    if (hash_map_record_get(&instance->prod_cs_map, reinterpret_cast<Hash_Map_Key>(key)) ==
        nullptr) {
      // The priceable flag is taken from the row that creates the pair; a further row for the same
      // two ids would change nothing.
      Belu_Prod_Cs* pair = belu_prod_cs_create(instance, product, cs, attr->priceable);
      // The key is not freed on this branch: the map is given the pointer itself, and later
      // lookups compare against the string behind it.
      hash_map_record_put(&instance->prod_cs_map, reinterpret_cast<Hash_Map_Key>(key), pair);
    } else {
      base_free(key, std::strlen(key) + 1, __FILE__, __LINE__);
    }
  }
}

// First of the three passes: builds the dense product and segment lists and a matrix with one cell
// for every product and segment. The cells are found by looking up each combination, so 100
// products and 5 segments cost 500 lookups. Rows and columns follow the reverse maps, not the
// order of the walk.
void belu_instance_initialize_prod_cs(void* multi_instance, Command*) {
  auto* m = static_cast<Multi_Instance*>(multi_instance);
  for (int32_t k = 0; k < m->instances.size; ++k) {
    Belu_Instance* in = instance_at(m, k);
    if (belu_instance_is_failed(in)) continue;
    in->prod_list = dense_list<Belu_Product>(in->prod_map, &in->prod_reverse_map,
                                             "sizeof(Belu_Product*) * this->prod_map_size",
                                             "sizeof(int) * this->prod_map_size");
    in->cs_list = dense_list<Belu_Customer_Segment>(
        in->cs_map, &in->cs_reverse_map, "sizeof(Belu_Customer_Segment*) * this->cs_map_size",
        "sizeof(int) * this->cs_map_size");
    in->prod_cs_matrix =
        matrix<Belu_Prod_Cs>(in->prod_reverse_map->max_keys, in->cs_reverse_map->max_keys,
                             "sizeof(Belu_Prod_Cs*) * this->prod_reverse_map->max_keys",
                             "sizeof(Belu_Prod_Cs*) * this->cs_reverse_map->max_keys");
    // Every cell without a pair holds the instance's one placeholder: it is only ever read
    // (as excluded), and a product named for one segment of many would otherwise cost a pair
    // for every other segment.
    Belu_Prod_Cs* placeholder = nullptr;
    for (Hash_Map_Iterator p = hash_map_iterator(in->prod_map.buckets, in->prod_map.bucket_count);
         p.has_next;) {
      const int32_t product_id = key_id(p.next(&p));
      const int32_t row = reverse_map_get_index(product_id, in->prod_reverse_map);
      for (Hash_Map_Iterator c = hash_map_iterator(in->cs_map.buckets, in->cs_map.bucket_count);
           c.has_next;) {
        const int32_t cs_id = key_id(c.next(&c));
        Belu_Prod_Cs* pair = pair_of(in, product_id, cs_id);
        if (pair == nullptr) {
          // The placeholder is made only when the first gap turns up, so an instance with a pair
          // in every cell has none, and one with gaps has exactly one.
          if (placeholder == nullptr) {
            placeholder = static_cast<Belu_Prod_Cs*>(
                base_malloc(sizeof(Belu_Prod_Cs), __FILE__, __LINE__, "sizeof(Belu_Prod_Cs)"));
            // This is the only field given a value here, so readers must test excluded before they
            // use anything else of a cell. The same pointer can stand in many cells; writing
            // through one of them would change them all, and freeing cell by cell would free it
            // repeatedly.
            placeholder->excluded = 1;
          }
          pair = placeholder;
        }
        in->prod_cs_matrix[row][reverse_map_get_index(cs_id, in->cs_reverse_map)] = pair;
      }
    }
  }
}

// Second pass: builds the resource list and a matrix of resources by segments. Unlike the product
// matrix it has no placeholder, as each combination gets a record of its own. Its columns use the
// segment reverse map of the first pass, so both matrices share the same segment index.
void belu_instance_initialize_res_cs(void* multi_instance, Command*) {
  auto* m = static_cast<Multi_Instance*>(multi_instance);
  for (int32_t k = 0; k < m->instances.size; ++k) {
    Belu_Instance* in = instance_at(m, k);
    if (belu_instance_is_failed(in)) continue;
    // An instance without resources or segments is stopped here in data-quality mode only. Its
    // resource list and matrix are then never built, and the fatal bit keeps assign_indexes from
    // reading them.
    if (dq_mode && (in->res_map.count == 0 || in->cs_map.count == 0)) {
      belu_instance_report_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR, "NA",
                                   belu_message_id(24), static_cast<int64_t>(in->id));
      // Set directly, because belu_instance_set_status has no effect in data-quality mode.
      atomic_or(reinterpret_cast<int64_t*>(&in->status), static_cast<int64_t>(BELU_STATUS_FATAL));
      continue;
    }
    BASE_ASSERT_MSG(in->cs_reverse_map != nullptr,
                    "the segments are indexed before the resource-segment pairs");
    in->resource_list = dense_list<Belu_Resource>(in->res_map, &in->res_reverse_map,
                                                  "sizeof(Belu_Resource*) * this->res_map_size",
                                                  "sizeof(int) * this->res_map_size");
    in->res_cs_matrix =
        matrix<Belu_Res_Cs>(in->res_reverse_map->max_keys, in->cs_reverse_map->max_keys,
                            "sizeof(Belu_Res_Cs*) * (this->res_reverse_map->max_keys)",
                            "sizeof(Belu_Res_Cs*) * (this->cs_reverse_map->max_keys)");
    for (Hash_Map_Iterator r = hash_map_iterator(in->res_map.buckets, in->res_map.bucket_count);
         r.has_next;) {
      Hash_Map_Entry* re = r.next(&r);
      auto* resource = static_cast<Belu_Resource*>(re->value);
      const int32_t row = reverse_map_get_index(key_id(re), in->res_reverse_map);
      for (Hash_Map_Iterator c = hash_map_iterator(in->cs_map.buckets, in->cs_map.bucket_count);
           c.has_next;) {
        Hash_Map_Entry* ce = c.next(&c);
        in->res_cs_matrix[row][reverse_map_get_index(key_id(ce), in->cs_reverse_map)] =
            belu_res_cs_create(in, resource, static_cast<Belu_Customer_Segment*>(ce->value));
      }
    }
  }
}

// Last pass. It is separate because it needs the lists of both passes before it; an instance that
// failed in either is skipped, so its missing lists are not touched.
void belu_instance_initialize_idx(void* multi_instance, Command*) {
  auto* m = static_cast<Multi_Instance*>(multi_instance);
  for (int32_t k = 0; k < m->instances.size; ++k) {
    Belu_Instance* in = instance_at(m, k);
    if (belu_instance_is_failed(in)) continue;
    assign_indexes(in);
  }
}

// Accepts null for either record and answers null, then looks up by id, so it does not depend on
// the index fields that the last pass assigns.
Belu_Res_Cs* belu_instance_get_res_cs(Belu_Resource* resource, Belu_Customer_Segment* cs,
                                      Belu_Instance* instance) {
  if (resource == nullptr || cs == nullptr) return nullptr;
  return belu_instance_get_res_cs_by_id(resource->id, cs->id, instance);
}

// Gives null in two cases: before the matrix is built, and when either id is unknown, which shows
// as a negative index. The caller has to handle null.
Belu_Res_Cs* belu_instance_get_res_cs_by_id(int32_t resource_id, int32_t cs_id,
                                            Belu_Instance* instance) {
  if (instance->res_cs_matrix == nullptr) return nullptr;
  const int32_t r = reverse_map_get_index(resource_id, instance->res_reverse_map);
  const int32_t c = reverse_map_get_index(cs_id, instance->cs_reverse_map);
  if (r < 0 || c < 0) return nullptr;
  return instance->res_cs_matrix[r][c];
}

Belu_Prod_Cs* belu_instance_get_prod_cs(int32_t product_id, int32_t cs_id,
                                        Belu_Instance* instance) {
  if (instance->prod_cs_matrix == nullptr) return nullptr;
  const int32_t p = reverse_map_get_index(product_id, instance->prod_reverse_map);
  const int32_t c = reverse_map_get_index(cs_id, instance->cs_reverse_map);
  if (p < 0 || c < 0) return nullptr;
  Belu_Prod_Cs* pair = instance->prod_cs_matrix[p][c];
  // The placeholder never leaves through this lookup: an excluded cell is answered with null, just
  // like an unknown id. Code that reads prod_cs_matrix directly has to make this test itself.
  return pair->excluded ? nullptr : pair;
}

// The array must have been allocated by belu_instance_allocate_period_arrays, and the period must
// lie inside the horizon, which slot_of asserts. The same holds for the upper bound below.
void belu_instance_set_occupancy_target(Belu_Instance* instance, int32_t period, double value) {
  instance->occupancy_target[slot_of(instance, period)] = value;
}

void belu_instance_set_ovbk_upper_bound(Belu_Instance* instance, int32_t period, int32_t value) {
  instance->ovbk_upper_bound[slot_of(instance, period)] = value;
}

// Reports the message that belongs to the state and then adds the state's bits to the status.
// State 4 gives message 2, state 2 message 3 and state 1 message 4 as a warning; any other state
// is added without a message. Earlier bits stay, so states 1 and 4 together leave 5. Repeated
// calls report again, as nothing here tests whether the bit was set before.
void belu_instance_set_status(Belu_Instance* instance, int32_t state) {
  if (dq_mode) return;
  // An instance whose status row is written is over, its results staged: a later failure of
  // its data path (a table read for the path's next chunk) is not its own, and naming it
  // would tell the journal what its row and its results do not.
  if (__atomic_load_n(&instance->status_written, __ATOMIC_ACQUIRE) != 0) return;
  int32_t number = 0;
  int32_t severity = DQ_SEVERITY_ERROR;
  if (state == 4) {
    number = 2;
  } else if (state == 2) {
    number = 3;
  } else if (state == 1) {
    number = 4;
    severity = DQ_SEVERITY_WARNING;
  }
  if (number != 0) {
    belu_instance_report_message(instance->id, DQ_INSTANCE_TYPE_OPTIMIZATION, severity, "NA",
                                 belu_message_id(number), static_cast<int64_t>(instance->id));
  }
  // An atomic OR keeps bits that another thread adds at the same time; a plain read and write
  // could lose one of them.
  atomic_or(reinterpret_cast<int64_t*>(&instance->status), static_cast<int64_t>(state));
}

void belu_instance_set_fatal(Belu_Instance* instance) {
  if (dq_mode) return;
  belu_instance_set_status(instance, 4);
}

// Fails an instance when memory has run out, in data-quality mode too. The shortage flag and the
// fatal bit need no allocation and are set first, so the instance is stopped even if no message
// can be made.
void belu_instance_fail_by_shortage(Belu_Instance* instance) {
  __atomic_store_n(&instance->memory_ran_out, 1, __ATOMIC_RELEASE);
  // The old status decides who speaks: of several threads that run short together, only the one
  // that finds the bit clear goes on to report. An instance that had already failed, or whose
  // status row is written, gets no further message.
  const uint64_t before = __atomic_fetch_or(&instance->status, BELU_STATUS_FATAL, __ATOMIC_ACQ_REL);
  if ((before & BELU_STATUS_FATAL) != 0 || dq_mode ||
      __atomic_load_n(&instance->status_written, __ATOMIC_ACQUIRE) != 0) {
    return;
  }
  bool said = false;
  {
    // Building the message may itself run out of memory, so it is tried inside a guarded block
    // whose result tells whether it went through.
    Guarded_Block block;
    said = block.run_quiet([&] { belu_instance_set_status(instance, 4); });
  }
  // Clears the thread's status after the attempt, so that a failure while reporting does not
  // remain as the state of the thread.
  set_thread_status(0);
  // Fallback for when the normal message could not be made.
  if (!said) belu_instance_say_fatal_without_memory(instance->id);
}

int32_t belu_instance_memory_ran_out(const Belu_Instance* instance) {
  return __atomic_load_n(&instance->memory_ran_out, __ATOMIC_ACQUIRE) != 0 ? 1 : 0;
}

// Only the fatal bit counts, so an instance that carries just the bits of states 1 and 2 still
// takes part in the passes. The relaxed load answers for the bit alone and gives no ordering for
// other data written by the thread that set it.
int32_t belu_instance_is_failed(Belu_Instance* instance) {
  const uint64_t status = __atomic_load_n(&instance->status, __ATOMIC_RELAXED);
  return (status & BELU_STATUS_FATAL) != 0 ? 1 : 0;
}

}  // extern "C"
