// Row callbacks of the tables that describe the capacity side of an instance: which resources
// a product uses, capacities, cost of walk, overbooking and upgrade bounds, upgrade paths,
// occupancy targets and the ranks of segments on resources.
//
// The context of every callback is the Multi_Instance being loaded; a row of any other
// instance is left alone, so that loads of two groups of one data path never meet.
#include "base/command.h"
#include "base/hash_map.h"
#include "base/text.h"
#include "model/belu_customer_segment.h"
#include "model/belu_instance.h"
#include "model/belu_product.h"
#include "model/belu_res_cs.h"
#include "model/belu_resource.h"
#include "model/import_table.h"
#include "model/input_tables.h"
#include "model/row_checks.h"
#include "service/runtime/chunk.h"
#include "service/io/input_adapter.h"
#include "service/runtime/main_instance.h"

namespace {

// The names are arrays rather than pointers because the lookups below deduce the length N from
// them, to size the 16-bit copy a message needs.
constexpr char kCostOfWalk[] = "COST_OF_WALK_CONFIG";
constexpr char kOccupancy[] = "OCCUPANCY_TARGET_CONFIG";
constexpr char kRank[] = "CUSTOMER_SEGMENT_RANK_CONFIG";

// Holds a table name as 16-bit text for a message argument. N counts the terminator, so
// "COST_OF_WALK_CONFIG" with its 19 characters gives N = 20. It is used as a temporary, which
// lives until the report call it is passed to has returned; a pointer kept beyond that would
// dangle.
template <size_t N>
struct Wide_Name {
  explicit Wide_Name(const char (&text)[N]) { base_to_wide(text, chars); }
  char16_t chars[N];
};

// Both ends count: with opt_start_period 100 and opt_end_period 106 the nights 100 to 106 pass,
// seven in all. Callers use it to keep a night outside the horizon away from the per-night
// setters.
bool inside_horizon(const Belu_Instance* instance, int32_t period) {
  return period >= instance->opt_start_period && period <= instance->opt_end_period;
}

// The row's instance through the resolver: an unknown id is reported (message 12) and fails
// the data path's instances. NULL when the row is to be skipped.
Belu_Instance* resolved_instance(Input_Adapter* a, void* context, Command* cmd) {
  int32_t id = 0;
  // No instance is known yet, so the check gets a null one: a missing, fractional or non-positive
  // id is charged to the forecast instance set for the row, if there is one, and otherwise to the
  // whole data path (make_fatal in row_checks.cpp).
  if (validate_column_value(CHECK_OPTIMIZATION_INSTANCE_ID, &id, a, 0, nullptr) != CHECK_OK) {
    return nullptr;
  }
  auto* instance =
      static_cast<Belu_Instance*>(resolve_row_entity(ENTITY_INSTANCE, &id, nullptr, a, cmd, 1));
  if (!belu_multi_instance_holds(static_cast<Multi_Instance*>(context), instance)) return nullptr;
  return instance;
}

// The row's instance looked up directly: an unknown id is reported (message 12) without any
// status change; a failed instance skips the row silently.
template <size_t N>
Belu_Instance* direct_instance(int32_t id, const char (&table)[N], void* context, Command* cmd) {
  auto* instance = static_cast<Belu_Instance*>(
      hash_map_record_get(&cmd->all_instances->instances_by_id, static_cast<Hash_Map_Key>(id)));
  // The finding is filed under the id from the row, as there is no instance to take it from.
  if (instance == nullptr) {
    belu_instance_report_message(id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR, table,
                                 belu_message_id(12), Wide_Name<N>(table).chars,
                                 static_cast<int64_t>(id));
    return nullptr;
  }
  // Membership is tested before the status, so a row of another group's instance is dropped
  // whatever state that instance is in.
  if (!belu_multi_instance_holds(static_cast<Multi_Instance*>(context), instance)) return nullptr;
  if (belu_instance_is_failed(instance)) return nullptr;
  return instance;
}

// The same for the id in the row's first column, read under its check.
template <size_t N>
Belu_Instance* direct_row_instance(Input_Adapter* a, const char (&table)[N], void* context,
                                   Command* cmd) {
  int32_t id = 0;
  if (validate_column_value(CHECK_OPTIMIZATION_INSTANCE_ID, &id, a, 0, nullptr) != CHECK_OK) {
    return nullptr;
  }
  return direct_instance(id, table, context, cmd);
}

// Unlike the resolver, this lookup reports nothing and changes no status; the caller decides what
// a null result means. The cost-of-walk and occupancy callbacks answer it with message 47 or 67.
Belu_Resource* resource_of(Belu_Instance* instance, int32_t resource_id) {
  return static_cast<Belu_Resource*>(
      hash_map_record_get(&instance->res_map, static_cast<Hash_Map_Key>(resource_id)));
}

void fail(Belu_Instance* instance) {
  belu_instance_set_status(instance, 4);
}

// A resource the instance does not have (messages 47 and 67): the instance fails.
void report_unknown_resource(Belu_Instance* instance, const char* table, int32_t number,
                             int32_t resource_id) {
  // The number only picks the message: either one gets the instance id and then the resource id,
  // so another number passed here must take the same two arguments in that order.
  belu_instance_report_message(instance->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR,
                               table, belu_message_id(number), static_cast<int64_t>(instance->id),
                               static_cast<int64_t>(resource_id));
  fail(instance);
}

}  // namespace

extern "C" {

// This callback and the one after it are the ones here that create resources. The other tables
// treat an unknown resource as an error, so the product definitions have to be loaded before them.
// Like every callback of this group it returns 0 for a refused row too; what went wrong travels
// through messages and the instance's status.
int product_definition_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  Belu_Instance* instance = resolved_instance(a, context, cmd);
  if (instance == nullptr) return 0;
  Product_Definition_Row row;
  if (read_product_definition_row(a, instance, &row) != CHECK_OK) return 0;
  int32_t product_id = row.product_id;
  int32_t resource_id = row.resource_id;
  const int32_t quantity = row.quantity;
  const double revenue_pct = row.revenue_pct;
  // The product first: a row of an unknown product creates no resource.
  auto* product = static_cast<Belu_Product*>(
      resolve_row_entity(ENTITY_PRODUCT, &product_id, instance, a, cmd, 1));
  if (product == nullptr) return 0;
  // The last argument 0 keeps the resolver quiet: a resource seen for the first time is normal
  // here and is added on the next line.
  auto* resource = static_cast<Belu_Resource*>(
      resolve_row_entity(ENTITY_RESOURCE, &resource_id, instance, a, cmd, 0));
  if (resource == nullptr) resource = belu_instance_add_resource(instance, resource_id);
  belu_product_add_resource(product, resource, quantity, revenue_pct, revenue_pct, 0);
  return 0;
}

int product_definition_dp_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  Belu_Instance* instance = resolved_instance(a, context, cmd);
  if (instance == nullptr) return 0;
  int32_t product_id = 0;
  int32_t resource_id = 0;
  if (validate_columns(a, instance, 1,
                       {{CHECK_PRODUCT_ID, &product_id}, {CHECK_RESOURCE_ID, &resource_id}}) !=
      CHECK_OK) {
    return 0;
  }
  auto* product = static_cast<Belu_Product*>(
      resolve_row_entity(ENTITY_PRODUCT, &product_id, instance, a, cmd, 1));
  if (product == nullptr) return 0;
  auto* resource = static_cast<Belu_Resource*>(
      resolve_row_entity(ENTITY_RESOURCE, &resource_id, instance, a, cmd, 0));
  if (resource == nullptr) resource = belu_instance_add_resource(instance, resource_id);
  // The row has no quantity or revenue columns, so the product takes one unit of the resource at
  // 100 percent of the revenue.
  belu_product_add_resource(product, resource, 1, 100.0, 100.0, 1);
  return 0;
}

int resource_capacity_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  Belu_Instance* instance = resolved_instance(a, context, cmd);
  if (instance == nullptr) return 0;
  int32_t resource_id = 0;
  int32_t period = 0;
  int32_t capacity = 0;
  if (validate_columns(a, instance, 1,
                       {{CHECK_RESOURCE_ID, &resource_id},
                        {CHECK_SERVICE_PERIOD, &period},
                        {CHECK_EFFECTIVE_CAPACITY, &capacity}}) != CHECK_OK) {
    return 0;
  }
  auto* resource = static_cast<Belu_Resource*>(
      resolve_row_entity(ENTITY_RESOURCE, &resource_id, instance, a, cmd, 1));
  if (resource == nullptr) return 0;
  // The resource is resolved before the night is tested, so an unknown resource is reported even
  // when the row's night lies outside the horizon; such a night of a known resource is dropped
  // without a message.
  if (inside_horizon(instance, period)) belu_resource_set_capacity(resource, period, capacity);
  return 0;
}

// The same as the callback above for a table without a night column: the capacity is that of the
// instance's service_start.
int resource_capacity_dp_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  Belu_Instance* instance = resolved_instance(a, context, cmd);
  if (instance == nullptr) return 0;
  int32_t resource_id = 0;
  int32_t capacity = 0;
  if (validate_columns(
          a, instance, 1,
          {{CHECK_RESOURCE_ID, &resource_id}, {CHECK_EFFECTIVE_CAPACITY, &capacity}}) != CHECK_OK) {
    return 0;
  }
  auto* resource = static_cast<Belu_Resource*>(
      resolve_row_entity(ENTITY_RESOURCE, &resource_id, instance, a, cmd, 1));
  if (resource == nullptr) return 0;
  // The instance's one night; an instance whose horizon was moved off it (data-quality mode
  // keeps such an instance loading) has no slot for it.
  if (inside_horizon(instance, instance->service_start)) {
    belu_resource_set_capacity(resource, instance->service_start, capacity);
  }
  return 0;
}

int cost_of_walk_config_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  Belu_Instance* instance = direct_row_instance(a, kCostOfWalk, context, cmd);
  if (instance == nullptr) return 0;
  int32_t resource_id = 0;
  int32_t period = 0;
  double cost = 0.0;
  if (validate_columns(a, instance, 1,
                       {{CHECK_RESOURCE_ID, &resource_id},
                        {CHECK_SERVICE_PERIOD, &period},
                        {CHECK_COST_OF_WALK, &cost}}) != CHECK_OK) {
    return 0;
  }
  // The plain lookup is used instead of the resolver so that an unknown resource is reported as
  // message 47, not as the resolver's message 9.
  Belu_Resource* resource = resource_of(instance, resource_id);
  if (resource == nullptr) {
    report_unknown_resource(instance, kCostOfWalk, 47, resource_id);
    return 0;
  }
  if (inside_horizon(instance, period)) belu_resource_set_cost_of_walk(resource, period, cost);
  return 0;
}

int cost_of_walk_config_dp_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  // The columns carry no rule (a cost below 0 or beyond the largest amount of money is
  // message 46 below), but a missing or fractional value is still refused rather than read.
  int32_t id = 0;
  // Without a rule an id of 0 or below is not refused here: it goes on to the lookup and, when no
  // instance has it, ends as message 12.
  if (read_checked_int_column(&id, a, 0, nullptr) != CHECK_OK) return 0;
  Belu_Instance* instance = direct_instance(id, kCostOfWalk, context, cmd);
  if (instance == nullptr) return 0;
  int32_t resource_id = 0;
  double cost = 0.0;
  if (read_checked_int_column(&resource_id, a, 1, instance) != CHECK_OK) return 0;
  if (read_checked_double_column(&cost, a, 2, instance) != CHECK_OK) return 0;
  // The test is written as a negated range so that a NaN, for which both comparisons are false, is
  // refused as well. Both limits are allowed: a cost of exactly 0 or BELU_MAX_MONEY passes.
  if (!(cost >= 0.0 && cost <= BELU_MAX_MONEY)) {
    // The table gives no night, so the message names service_start, the night the cost would have
    // been set for.
    belu_instance_report_message(instance->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR,
                                 kCostOfWalk, belu_message_id(46), static_cast<int64_t>(id),
                                 static_cast<int64_t>(resource_id),
                                 static_cast<int64_t>(instance->service_start), cost);
    fail(instance);
    return 0;
  }
  Belu_Resource* resource = resource_of(instance, resource_id);
  if (resource == nullptr) {
    report_unknown_resource(instance, kCostOfWalk, 47, resource_id);
    return 0;
  }
  if (inside_horizon(instance, instance->service_start)) {
    belu_resource_set_cost_of_walk(resource, instance->service_start, cost);
  }
  return 0;
}

// A row is for one resource or, with resource id -1, for the whole house. The two cases go to
// different setters, and the override and the upgrade bound have an effect only in the first.
int overbooking_upgrade_config_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  Belu_Instance* instance = resolved_instance(a, context, cmd);
  if (instance == nullptr) return 0;
  int32_t resource_id = 0;
  int32_t period = 0;
  int32_t upper_bound = 0;
  int32_t override_value = 0;
  int32_t upgrade_bound = 0;
  if (validate_columns(a, instance, 1,
                       {{CHECK_RESOURCE_ID_OR_ALL, &resource_id},
                        {CHECK_SERVICE_PERIOD_OR_ALL, &period},
                        {CHECK_OVERBOOKING_UPPER_BOUND, &upper_bound},
                        {CHECK_OVERBOOKING_OVERRIDE, &override_value},
                        {CHECK_UPGRADE_UPPER_BOUND, &upgrade_bound}}) != CHECK_OK) {
    return 0;
  }
  if (resource_id != -1) {
    auto* resource = static_cast<Belu_Resource*>(
        resolve_row_entity(ENTITY_RESOURCE, &resource_id, instance, a, cmd, 1));
    if (resource == nullptr) return 0;
    // The night goes on as read, without the horizon test of the other branch, so the setter
    // receives -1 for all nights as well as single nights.
    belu_resource_set_ovbk_upgrade_bounds(resource, period, upper_bound, override_value,
                                          upgrade_bound);
    return 0;
  }
  // A row for the whole house carries only the overbooking bound.
  if (inside_horizon(instance, period))
    belu_instance_set_ovbk_upper_bound(instance, period, upper_bound);
  // In these two columns -1 stands for no value. A row with override 5 and upgrade bound -1
  // therefore gets the warning, while its overbooking bound, handled just above, is kept.
  if (override_value != -1 || upgrade_bound != -1) {
    belu_instance_report_message(
        instance->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_WARNING, a->table_name,
        belu_message_id(68), static_cast<int64_t>(instance->id), static_cast<int64_t>(period),
        int64_t{-1}, static_cast<int64_t>(override_value), static_cast<int64_t>(upgrade_bound));
  }
  return 0;
}

// Both resources are resolved before either is changed, so a row with one unknown end leaves no
// half of a path behind.
int upgrade_path_config_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  Belu_Instance* instance = resolved_instance(a, context, cmd);
  if (instance == nullptr) return 0;
  int32_t from_id = 0;
  int32_t to_id = 0;
  // Both columns use the same check item, so a value that breaks its rule is reported under
  // RESOURCE_ID for either. The separate entity kinds used below make an unknown id show as
  // FROM_RESOURCE_ID or TO_RESOURCE_ID.
  if (validate_columns(a, instance, 1,
                       {{CHECK_RESOURCE_ID, &from_id}, {CHECK_RESOURCE_ID, &to_id}}) != CHECK_OK) {
    return 0;
  }
  auto* from = static_cast<Belu_Resource*>(
      resolve_row_entity(ENTITY_FROM_RESOURCE, &from_id, instance, a, cmd, 1));
  if (from == nullptr) return 0;
  auto* to = static_cast<Belu_Resource*>(
      resolve_row_entity(ENTITY_TO_RESOURCE, &to_id, instance, a, cmd, 1));
  if (to == nullptr) return 0;
  // from can be upgraded into to; to is an upgrade of from.
  belu_resource_add_upgrade_path(from, nullptr, to);
  belu_resource_add_upgrade_path(to, from, nullptr);
  return 0;
}

// Resource id and night can each be -1 for all. A row with both at -1 sets one target for the
// whole instance, a row with only the resource at -1 sets the target of one night, and any other
// row goes to the resource's own setter.
int occupancy_target_config_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  Belu_Instance* instance = direct_row_instance(a, kOccupancy, context, cmd);
  if (instance == nullptr) return 0;
  int32_t resource_id = 0;
  int32_t period = 0;
  double occupancy = 0.0;
  if (validate_columns(a, instance, 1,
                       {{CHECK_RESOURCE_ID_OR_ALL, &resource_id},
                        {CHECK_SERVICE_PERIOD_OR_ALL, &period},
                        {CHECK_OCCUPANCY_PCT, &occupancy}}) != CHECK_OK) {
    return 0;
  }
  if (resource_id != -1) {
    Belu_Resource* resource = resource_of(instance, resource_id);
    if (resource == nullptr) {
      report_unknown_resource(instance, kOccupancy, 67, resource_id);
      return 0;
    }
    belu_resource_set_occupancy_target(resource, period, occupancy);
    return 0;
  }
  // This case has to come before the horizon test, which is meant for real nights and would not
  // select the target for all of them.
  if (period == -1) {
    instance->occupancy_target_all = occupancy;
  } else if (inside_horizon(instance, period)) {
    belu_instance_set_occupancy_target(instance, period, occupancy);
  }
  return 0;
}

int customer_segment_rank_config_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  Belu_Instance* instance = direct_row_instance(a, kRank, context, cmd);
  if (instance == nullptr) return 0;
  int32_t segment_id = 0;
  int32_t resource_id = 0;
  int32_t rank = 0;
  if (validate_columns(a, instance, 1,
                       {{CHECK_CUSTOMER_SEGMENT_ID, &segment_id},
                        {CHECK_RESOURCE_ID, &resource_id},
                        {CHECK_RANK, &rank}}) != CHECK_OK) {
    return 0;
  }
  // The lookup takes the resource first and the segment second, the reverse of the column order.
  // Both are plain integers, so the compiler would not notice a swap.
  Belu_Res_Cs* pair = belu_instance_get_res_cs_by_id(resource_id, segment_id, instance);
  if (pair == nullptr) {
    belu_instance_report_message(
        instance->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR, kRank, belu_message_id(15),
        Wide_Name<sizeof kRank>(kRank).chars, static_cast<int64_t>(instance->id),
        static_cast<int64_t>(segment_id), static_cast<int64_t>(resource_id));
    fail(instance);
    return 0;
  }
  // CHECK_RANK lets only ranks above 0 through, so a rank above 0 means an earlier row has set it.
  // If a pair gets rank 2 and then a row with rank 3, the second row is reported and the pair
  // keeps 2.
  if (pair->rank > 0) {
    // The first rank stays; the instance can still be optimised.
    belu_instance_report_message(instance->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR,
                                 kRank, belu_message_id(44), static_cast<int64_t>(instance->id),
                                 static_cast<int64_t>(segment_id),
                                 static_cast<int64_t>(resource_id));
    belu_instance_set_status(instance, 2);
    return 0;
  }
  belu_res_cs_set_rank(pair, rank);
  return 0;
}

}  // extern "C"
