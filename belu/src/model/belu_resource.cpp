// A resource of an instance (a room category): its capacity, cost of walk, overbooking and upgrade
// bounds and occupancy target per period of the horizon, and its upgrade paths.
#include "model/belu_resource.h"

#include <cmath>

#include "base/exception.h"
#include "base/hash_map.h"
#include "base/memory.h"
#include "base/thread_context.h"
#include "model/belu_instance.h"
#include "model/belu_product.h"

namespace {

// Builds resource records whose arrays hold one value per period of the horizon, fills them from
// configuration rows, and checks a loaded instance before it is used. An array slot is the period
// less opt_start_period, and slots no row has filled keep the defaults that the checks and setters
// test for. Costs of walk have to be set before the overbooking bounds, because the bounds setter
// reads them. The checks at the end report what they find as data quality messages and set the
// instance to status 4 on an error.
constexpr const char* kOverbookingTable = "OVERBOOKING_UPGRADE_CONFIG";
constexpr const char* kOccupancyTable = "OCCUPANCY_TARGET_CONFIG";

template <typename T>
T* period_array(const Belu_Instance* instance, T initial, const char* label) {
  const int32_t n = belu_instance_periods(instance);
  auto* values =
      static_cast<T*>(base_malloc(sizeof(T) * static_cast<uint64_t>(n), __FILE__, __LINE__, label));
  for (int32_t p = 0; p < n; ++p) values[p] = initial;
  return values;
}

// The list holds pointers to resources, not copies, so the records have to outlive it. It keeps
// the pool current at creation, and append grows it from that same pool, whichever pool is current
// by then.
void init_list(Array_List_Struct& list) {
  list.capacity = 1;
  list.by_value = 0;
  list.type_size = sizeof(void*);
  list.pool = base_get_pool();
  init_array_list(&list.data, &list.size, &list.capacity, list.type_size, 0, list.pool, __FILE__,
                  __LINE__);
}

void append(Array_List_Struct& list, Belu_Resource* resource) {
  insert_array_list(&list.data, &list.size, &list.capacity, resource, -1, list.type_size, 0,
                    list.pool, __FILE__, __LINE__);
}

Belu_Resource* element(const Array_List_Struct& list, int32_t i) {
  return static_cast<Belu_Resource**>(list.data)[i];
}

// The slots a row for period addresses: -1 is every period; another period outside the
// horizon is reported with message number and addresses none.
bool period_range(Belu_Resource* resource, int32_t period, int32_t number, const char* table,
                  int32_t* first, int32_t* last) {
  const Belu_Instance* in = resource->belu_instance;
  // Tested before the horizon, since -1 would otherwise be reported as outside it. With a horizon
  // of 100 to 129, period 105 gives slots 5 to 5, -1 gives 0 to 29, and 130 is reported.
  if (period == -1) {
    *first = 0;
    *last = belu_instance_periods(in) - 1;
    return true;
  }
  if (period < in->opt_start_period || period > in->opt_end_period) {
    belu_instance_report_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_WARNING, table,
                                 belu_message_id(number), static_cast<int64_t>(in->id),
                                 static_cast<int64_t>(period));
    return false;
  }
  *first = *last = period - in->opt_start_period;
  return true;
}

// For setters that take one period only: -1 has no meaning here, and a period outside the horizon
// fails the assertion instead of being reported as in period_range.
int32_t slot_of(const Belu_Resource* resource, int32_t period) {
  const int32_t slot = period - resource->belu_instance->opt_start_period;
  BASE_ASSERT(slot >= 0 && slot < belu_instance_periods(resource->belu_instance));
  return slot;
}

// Calls fn once per entry of res_map, in the map's own order. A return inside fn ends the work on
// that resource only, not the walk.
template <typename Fn>
void for_each_resource(Belu_Instance* instance, Fn fn) {
  Hash_Map& map = instance->res_map;
  for (Hash_Map_Iterator it = hash_map_iterator(map.buckets, map.bucket_count); it.has_next;) {
    fn(static_cast<Belu_Resource*>(it.next(&it)->value));
  }
}

}  // namespace

extern "C" {

// The index, the two LP arrays and the search marks are not set here; they rely on base_malloc
// handing out zeroed memory.
Belu_Resource* belu_resource_create(Belu_Instance* instance, int32_t resource_id) {
  auto* r = static_cast<Belu_Resource*>(
      base_malloc(sizeof(Belu_Resource), __FILE__, __LINE__, "sizeof(Belu_Resource)"));
  r->belu_instance = instance;
  r->id = resource_id;
  const char* ints =
      "sizeof(int) * (this->belu_instance->opt_end_period - "
      "this->belu_instance->opt_start_period + 1)";
  const char* doubles =
      "sizeof(double) * (this->belu_instance->opt_end_period - "
      "this->belu_instance->opt_start_period + 1)";
  // Filled with -1 and not 0, so that a night with a given capacity of 0 stays apart from one
  // without a row; belu_instance_check_capacity looks for the -1.
  r->effective_capacity = period_array<int32_t>(instance, -1, ints);
  r->remaining_capacity = period_array<int32_t>(instance, -1, ints);
  r->cost_of_walk = period_array<double>(instance, -1.0, doubles);
  r->ovbk_upper_bound = period_array<int32_t>(instance, 0, ints);
  r->ovbk_override = period_array<int32_t>(instance, -1, ints);
  r->upgrade_upper_bound = period_array<int32_t>(instance, 0, ints);
  init_list(r->upgrade_from);
  init_list(r->upgrade_to);
  r->occupancy_target = period_array<double>(instance, 0.0, doubles);
  return r;
}

// Overwrites the remaining capacity too, so it belongs before
// belu_product_reduce_remaining_capacity; a later call would drop the units already deducted for
// that night.
void belu_resource_set_capacity(Belu_Resource* resource, int32_t period, int32_t capacity) {
  const int32_t slot = slot_of(resource, period);
  resource->effective_capacity[slot] = capacity;
  resource->remaining_capacity[slot] = capacity;
}

void belu_resource_set_cost_of_walk(Belu_Resource* resource, int32_t period, double cost) {
  resource->cost_of_walk[slot_of(resource, period)] = cost;
}

void belu_resource_set_ovbk_upgrade_bounds(Belu_Resource* resource, int32_t period,
                                           int32_t ovbk_upper_bound, int32_t ovbk_override,
                                           int32_t upgrade_upper_bound) {
  // An empty range to start with: a loop over it would run zero times.
  int32_t first = 0, last = -1;
  if (!period_range(resource, period, 69, kOverbookingTable, &first, &last)) return;
  const Belu_Instance* in = resource->belu_instance;
  for (int32_t p = first; p <= last; ++p) {
    // The override and the upgrade bound are taken even on a night whose overbooking bound is
    // refused below.
    resource->ovbk_override[p] = ovbk_override;
    resource->upgrade_upper_bound[p] = upgrade_upper_bound;
    // Decided night by night. With costs of walk 50, -1 and 50 and a bound of 5 for period -1, a
    // new resource ends with bounds 5, 0 and 5 and one message for the middle night.
    if (resource->cost_of_walk[p] >= 0.0) {
      resource->ovbk_upper_bound[p] = ovbk_upper_bound;
    } else if (ovbk_upper_bound > 0) {
      // Overbooking without a cost of walk would be free: the bound is not taken.
      belu_instance_report_message(
          in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_WARNING, kOverbookingTable,
          belu_message_id(70), static_cast<int64_t>(in->id),
          static_cast<int64_t>(in->opt_start_period + p), static_cast<int64_t>(resource->id));
    }
  }
}

void belu_resource_set_occupancy_target(Belu_Resource* resource, int32_t period, double target) {
  int32_t first = 0, last = -1;
  if (!period_range(resource, period, 71, kOccupancyTable, &first, &last)) return;
  for (int32_t p = first; p <= last; ++p) resource->occupancy_target[p] = target;
}

// Touches the lists of this resource only. For a path from A to B to be known on both sides, A
// needs B as its to and B needs A as its from; the cycle search follows upgrade_to alone.
void belu_resource_add_upgrade_path(Belu_Resource* resource, Belu_Resource* from,
                                    Belu_Resource* to) {
  if (from != nullptr) append(resource->upgrade_from, from);
  if (to != nullptr) append(resource->upgrade_to, to);
}

// Depth-first search along upgrade_to. A target still marked visiting lies on the path that led
// here, so meeting it closes a cycle: with A to B to C to A, C finds A marked. The mark is set
// before the loop, so a resource that upgrades into itself is found too. Recursion goes as deep as
// the longest path searched.
void belu_resource_visit_upgrade_paths(Belu_Resource* resource, int32_t* cycle) {
  resource->visiting = 1;
  for (int32_t i = 0; i < resource->upgrade_to.size && !*cycle; ++i) {
    Belu_Resource* target = element(resource->upgrade_to, i);
    if (target->visiting) {
      *cycle = 1;
    } else if (!target->visited && target->upgrade_to.size > 0) {
      belu_resource_visit_upgrade_paths(target, cycle);
    }
  }
  resource->visiting = 0;
  // Searched to the end without a cycle: no later root needs to search it again.
  if (!*cycle) resource->visited = 1;
}

// Tries each resource as a root, since the paths may form several separate groups, and stops at
// the first cycle. The instance therefore gets one message however many cycles it has.
void belu_instance_check_upgrade_cycles(Belu_Instance* instance) {
  for_each_resource(instance, [](Belu_Resource* r) { r->visiting = r->visited = 0; });
  int32_t cycle = 0;
  Hash_Map& map = instance->res_map;
  for (Hash_Map_Iterator it = hash_map_iterator(map.buckets, map.bucket_count);
       it.has_next && !cycle;) {
    auto* root = static_cast<Belu_Resource*>(it.next(&it)->value);
    if (!root->visited && root->upgrade_to.size > 0) {
      belu_resource_visit_upgrade_paths(root, &cycle);
    }
  }
  // A search cut short by a cycle leaves visited marks behind, so they are cleared before leaving.
  for_each_resource(instance, [](Belu_Resource* r) { r->visiting = r->visited = 0; });
  if (!cycle) return;
  belu_instance_report_message(instance->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR,
                               "UPGRADE_PATH_CONFIG", belu_message_id(79));
  belu_instance_set_status(instance, 4);
}

void belu_instance_check_revenue_pct(Belu_Instance* instance) {
  Hash_Map& products = instance->prod_map;
  for (Hash_Map_Iterator it = hash_map_iterator(products.buckets, products.bucket_count);
       it.has_next;) {
    auto* product = static_cast<Belu_Product*>(it.next(&it)->value);
    double sum = 0.0;
    Hash_Map& attributes = product->resources;
    for (Hash_Map_Iterator a = hash_map_iterator(attributes.buckets, attributes.bucket_count);
         a.has_next;) {
      sum += static_cast<Prod_Res_Attr*>(a.next(&a)->value)->revenue_pct;
    }
    // Allows for rounding in the shares: sums from about 99.999 up to just under 100.999 pass.
    // Three shares of 33.3333 add up to 99.9999 and pass, three of 33.33 give 99.99 and are
    // reported. A product without resources sums to 0 and is reported as well.
    if (std::floor(sum + 0.001) == 100.0) continue;
    belu_instance_report_message(
        instance->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR, "PRODUCT_DEFINITION",
        belu_message_id(72), static_cast<int64_t>(instance->id), static_cast<int64_t>(product->id));
    belu_instance_set_status(instance, 4);
  }
}

void belu_instance_check_capacity(Belu_Instance* instance) {
  const int32_t n = belu_instance_periods(instance);
  for_each_resource(instance, [instance, n](Belu_Resource* r) {
    for (int32_t p = 0; p < n; ++p) {
      // Reports the first night without capacity and then leaves this resource, so a resource with
      // no capacity rows gives one message and not one per night. The other resources are still
      // checked.
      if (r->effective_capacity[p] != -1) continue;
      belu_instance_report_message(instance->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR,
                                   "NA", belu_message_id(23), static_cast<int64_t>(instance->id),
                                   static_cast<int64_t>(r->id),
                                   static_cast<int64_t>(instance->opt_start_period + p));
      belu_instance_set_status(instance, 4);
      return;
    }
  });
}

}  // extern "C"
