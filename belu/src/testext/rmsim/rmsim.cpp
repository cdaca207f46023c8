// The booking simulator's record: creation and destruction, the set-up operations (resources,
// upgrade paths, acceptance and pricing policies, explicit controls) and the two reports.
#include "testext/rmsim/rmsim.h"

#include <cstring>

#include "base/exception.h"
#include "base/format.h"
#include "base/memory.h"
#include "base/string_buffer.h"
#include "base/thread_context.h"
#include "testext/rmsim/rmsim_internal.h"

namespace {

// Handed to hash_map_free as its key callback. The pool wants the block size back, and that is the
// text length plus the terminator, so a key must not be shortened while it is in the map.
void free_text_key(ZRPool* pool, Hash_Map_Key key) {
  char* text = reinterpret_cast<char*>(key);
  base_pool_free(pool, text, std::strlen(text) + 1, __FILE__, __LINE__);
}

// Frees every control and key of the map and the map's own blocks; the record stays.
void release_controls(Hash_Map* map) {
  if (map->buckets != nullptr) {
    // The controls must go first: they are reached through the buckets, and hash_map_free below is
    // given a callback for keys but none for values.
    Hash_Map_Iterator it = hash_map_iterator(map->buckets, map->bucket_count);
    while (Hash_Map_Entry* entry = hash_map_iterator_next(&it)) {
      base_free(entry->value, sizeof(Rmsim_Explicit_Control), __FILE__, __LINE__);
    }
  }
  hash_map_free(&map->buckets, &map->count, &map->bucket_count, map->pool, free_text_key);
}

// Empties the explicit-control map: a new map gets wanted buckets, an existing one keeps its
// bucket count. Controls set before are dropped.
void reset_explicit_controls(Rmsim* sim, int32_t wanted) {
  // The wanted count matters for the first map only. If an acceptance toggle made the map with 1
  // bucket, a later explicit pricing policy that wants 600 still gets 1.
  int32_t buckets = wanted;
  if (sim->explicit_controls == nullptr) {
    sim->explicit_controls =
        static_cast<Hash_Map*>(base_malloc(sizeof(Hash_Map), __FILE__, __LINE__, "Hash_Map"));
  } else {
    // Read before the release, which passes the count to hash_map_free by address.
    buckets = sim->explicit_controls->bucket_count;
    release_controls(sim->explicit_controls);
  }
  // Hash and equality both ignore case and must stay a pair: keys that compare equal have to land
  // in the same bucket.
  hash_map_record_init(sim->explicit_controls, buckets, hash_map_string_hash_nocase,
                       hash_map_string_equal_nocase, base_get_pool());
}

// Valid indexes run from 0 to num_resources - 1, so a simulator without resources accepts none.
void check_resource(const Rmsim* sim, int32_t resource) {
  base_assert(resource >= 0 && resource < sim->num_resources ? 1 : 0,
              "resource >= 0 && resource < sim->num_resources", __FILE__, __LINE__,
              "Invalid resource index");
}

void check_product(const Rmsim* sim, int32_t product) {
  base_assert(product >= 0 && product < sim->num_products ? 1 : 0,
              "product >= 0 && product < sim->num_products", __FILE__, __LINE__,
              "Invalid product index");
}

const char* type_text(int32_t type) {
  if (type == FIXED_PRICE) return "FIXED_PRICE";
  if (type == WTP) return "WTP";
  return "UNKNOWN";
}

}  // namespace

namespace rmsim_internal {

// Multiplies step by step in 64 bits and stops at the first failure. 40000 x 50000 x 1 gives
// 2,000,000,000 cells and passes; 50000 x 50000 x 1 gives 2,500,000,000, more than 2,147,483,647,
// and fails.
void check_table_size(int64_t a, int64_t b, int64_t c) {
  // Tables are indexed by int32 and their bytes must stay far from overflow.
  int64_t cells = 0;
  // The signs are tested first because two negative sizes would multiply to a positive count.
  const bool ok = a >= 0 && b >= 0 && c >= 0 && !__builtin_mul_overflow(a, b, &cells) &&
                  !__builtin_mul_overflow(cells, c, &cells) && cells <= (int64_t{1} << 31) - 1;
  base_assert(ok ? 1 : 0, "table cells < 2^31", __FILE__, __LINE__, "Simulator table too large");
}

// Product 3, period 12 and length 2 give "p3_sp12_sl2". Storing and finding both build their key
// here, so a change of the format reaches both. The caller owns the text.
char* control_key(int32_t product, int32_t service_period, int32_t service_length) {
  return base_asprintf_short("p%d_sp%d_sl%d", product, service_period, service_length);
}

// Null means either that no map exists or that nothing was set for this combination. The control
// found still belongs to the map and is gone after a reset or the simulator's destruction.
Rmsim_Explicit_Control* find_control(Rmsim* sim, int32_t product, int32_t service_period,
                                     int32_t service_length) {
  if (sim->explicit_controls == nullptr) return nullptr;
  char* key = control_key(product, service_period, service_length);
  void* found = hash_map_record_get(sim->explicit_controls, reinterpret_cast<Hash_Map_Key>(key));
  // The key served the lookup alone; the map holds its own, stored when the control was set.
  base_free(key, std::strlen(key) + 1, __FILE__, __LINE__);
  return static_cast<Rmsim_Explicit_Control*>(found);
}

}  // namespace rmsim_internal

using rmsim_internal::check_table_size;

extern "C" {

// Builds what every simulator needs: products, resources, capacities and the list of accepted
// demands. Tables that depend on a policy or on upgrades are created later by the calls that need
// them.
Rmsim* rmsim_create(int32_t num_products, int32_t num_resources, int32_t num_service_periods,
                    int32_t first_period) {
  base_assert(num_products >= 0 && num_resources >= 0 && num_service_periods >= 0 ? 1 : 0,
              "num_products >= 0 && num_resources >= 0 && num_service_periods >= 0", __FILE__,
              __LINE__, "Invalid simulator size");
  // Written as a subtraction so that the check itself cannot overflow; the size was proved
  // non-negative just above.
  base_assert(first_period <= INT32_MAX - num_service_periods ? 1 : 0,
              "first_period + num_service_periods <= INT32_MAX", __FILE__, __LINE__,
              "Invalid first period");
  check_table_size(num_service_periods, num_resources, 1);
  // Members not set below, such as event_heap, bid_price and explicit_controls, are later tested
  // against null, so this relies on the block arriving zeroed.
  Rmsim* sim = static_cast<Rmsim*>(base_malloc(sizeof(Rmsim), __FILE__, __LINE__, "Rmsim"));
  sim->num_products = num_products;
  sim->num_resources = num_resources;
  sim->num_service_periods = num_service_periods;
  sim->first_period = first_period;
  // The last period is inclusive: 10 periods from 5 end at 14, and zero periods give first_period
  // - 1.
  sim->last_period = num_service_periods + first_period - 1;
  sim->default_acceptance = -1;
  sim->bid_price_all_types = 1;
  // Fails the "at least 1" assertion of FPLOS pricing, so a real length must be set before that
  // policy is chosen.
  sim->fplos_max_los = -1;
  ZRPool* pool = base_get_pool();

  sim->products = static_cast<Rmsim_Product*>(
      base_malloc(sizeof(Rmsim_Product) * static_cast<uint64_t>(num_products), __FILE__, __LINE__,
                  "Rmsim_Product"));
  for (int32_t p = 0; p < num_products; ++p) {
    // A reference, so that the initialisation writes the list's storage into the product's own
    // record and not into a copy.
    Array_List_Struct& list = sim->products[p].resources;
    list = Array_List_Struct{nullptr, 0, 1, 1, sizeof(Rmsim_Product_Resource), pool};
    init_array_list(&list.data, &list.size, &list.capacity, list.type_size, list.by_value,
                    list.pool, __FILE__, __LINE__);
  }
  sim->resources = static_cast<Rmsim_Resource*>(
      base_malloc(sizeof(Rmsim_Resource) * static_cast<uint64_t>(num_resources), __FILE__, __LINE__,
                  "Rmsim_Resource"));
  for (int32_t r = 0; r < num_resources; ++r) {
    Array_List_Struct& list = sim->resources[r].upgrades;
    list = Array_List_Struct{nullptr, 0, 1, 1, sizeof(int32_t), pool};
    init_array_list(&list.data, &list.size, &list.capacity, list.type_size, list.by_value,
                    list.pool, __FILE__, __LINE__);
  }
  sim->capacity = rmsim_table2<double>(num_service_periods, num_resources);
  sim->total_capacity = rmsim_table2<int32_t>(num_service_periods, num_resources);
  sim->resource_bar_product = static_cast<int32_t*>(base_malloc(
      sizeof(int32_t) * static_cast<uint64_t>(num_resources), __FILE__, __LINE__, "int32_t"));

  Array_List_Struct& accepted = sim->accepted_demands;
  accepted = Array_List_Struct{nullptr, 0, 100, 1, sizeof(Rmsim_Demand_Arrival), pool};
  init_array_list(&accepted.data, &accepted.size, &accepted.capacity, accepted.type_size,
                  accepted.by_value, accepted.pool, __FILE__, __LINE__);
  return sim;
}

// Null is accepted. Block sizes are worked out again from the counts in the record, so
// num_products, num_resources and num_service_periods must not change after creation.
void rmsim_destroy(Rmsim* sim) {
  if (sim == nullptr) return;
  for (int32_t p = 0; p < sim->num_products; ++p) {
    Array_List_Struct& list = sim->products[p].resources;
    free_array_list(&list.data, &list.size, &list.capacity, list.type_size, list.pool);
  }
  for (int32_t r = 0; r < sim->num_resources; ++r) {
    Array_List_Struct& list = sim->resources[r].upgrades;
    free_array_list(&list.data, &list.size, &list.capacity, list.type_size, list.pool);
  }
  for (int32_t i = 0; i < sim->event_count; ++i) {
    Rmsim_Event* event = sim->event_heap[i];
    // An event still queued owns its payload, whose size follows from the event type; every type
    // other than a demand arrival is freed as a refresh policy.
    const uint64_t payload = event->event_type == RMSIM_EVENT_DEMAND_ARRIVAL
                                 ? sizeof(Rmsim_Demand_Arrival)
                                 : sizeof(Rmsim_Refresh_Policy);
    if (event->data != nullptr) base_free(event->data, payload, __FILE__, __LINE__);
    base_free(event, sizeof(Rmsim_Event), __FILE__, __LINE__);
  }
  if (sim->event_heap != nullptr) {
    // The block is as large as its capacity, which can exceed the number of events queued.
    base_free(sim->event_heap, sizeof(Rmsim_Event*) * static_cast<uint64_t>(sim->event_capacity),
              __FILE__, __LINE__);
  }
  base_free(sim->products, sizeof(Rmsim_Product) * static_cast<uint64_t>(sim->num_products),
            __FILE__, __LINE__);
  base_free(sim->resources, sizeof(Rmsim_Resource) * static_cast<uint64_t>(sim->num_resources),
            __FILE__, __LINE__);
  base_free(sim->resource_bar_product, sizeof(int32_t) * static_cast<uint64_t>(sim->num_resources),
            __FILE__, __LINE__);
  const int32_t t = sim->num_service_periods;
  const int32_t r = sim->num_resources;
  rmsim_free_table2(sim->capacity, t, r);
  rmsim_free_table2(sim->total_capacity, t, r);
  rmsim_free_table2(sim->upgrade_limit, t, r);
  rmsim_free_table2(sim->bid_price, t, r);
  rmsim_free_table2(sim->lrv_delta, t, r);
  rmsim_free_table2(sim->lrv_count, t, r);
  // Freed by the dimensions recorded at creation, because fplos_max_los and num_channels are
  // settings that may have changed since.
  rmsim_free_table3(sim->bar_price, t, sim->bar_price_los, sim->num_products);
  rmsim_free_table3(sim->resource_prices, sim->resource_price_channels, t, r);
  if (sim->explicit_controls != nullptr) {
    release_controls(sim->explicit_controls);
    base_free(sim->explicit_controls, sizeof(Hash_Map), __FILE__, __LINE__);
  }
  Array_List_Struct& accepted = sim->accepted_demands;
  free_array_list(&accepted.data, &accepted.size, &accepted.capacity, accepted.type_size,
                  accepted.pool);
  // The record goes last because everything above is reached through it. heuristic_refresh_data is
  // left alone, as it belongs to the caller.
  base_free(sim, sizeof(Rmsim), __FILE__, __LINE__);
}

// Both indexes are checked before the list is touched. Entries are not merged: adding the same
// resource twice gives the product two entries.
void rmsim_add_product_resource(Rmsim* sim, int32_t product, int32_t resource_index,
                                double quantity) {
  check_product(sim, product);
  check_resource(sim, resource_index);
  Rmsim_Product_Resource item{resource_index, quantity};
  Array_List_Struct& list = sim->products[product].resources;
  insert_array_list(&list.data, &list.size, &list.capacity, &item, -1, list.type_size,
                    list.by_value, list.pool, __FILE__, __LINE__);
}

// The path runs one way: the target is listed under from_resource, and the reverse direction needs
// a call of its own.
void rmsim_add_upgrade(Rmsim* sim, int32_t from_resource, int32_t to_resource) {
  check_resource(sim, from_resource);
  check_resource(sim, to_resource);
  // Created with the first path and shared by all later ones, so a simulator without upgrades has
  // no such table.
  if (sim->upgrade_limit == nullptr) {
    sim->upgrade_limit = rmsim_table2<double>(sim->num_service_periods, sim->num_resources);
  }
  Array_List_Struct& list = sim->resources[from_resource].upgrades;
  insert_array_list(&list.data, &list.size, &list.capacity, &to_resource, -1, list.type_size,
                    list.by_value, list.pool, __FILE__, __LINE__);
}

// Flips the flag, so a second call with the same one switches it off again. Pass one flag at a
// time: 24 would flip both 8 and 16 but match no case below, leaving their tables uncreated.
void rmsim_toggle_acceptance_policy(Rmsim* sim, int32_t flag) {
  sim->acceptance_policy ^= flag;
  switch (flag) {
    case RMSIM_ACCEPT_DELTA_LRV:
      // The tables outlive switching the flag off; switching it on again finds them with their old
      // contents.
      if (sim->lrv_delta == nullptr) {
        sim->lrv_delta = rmsim_table2<double>(sim->num_service_periods, sim->num_resources);
        sim->lrv_count = rmsim_table2<int32_t>(sim->num_service_periods, sim->num_resources);
      }
      // Rising bid prices mean nothing without the bid-price test.
      if ((sim->acceptance_policy & RMSIM_ACCEPT_BID_PRICE) == 0) {
        // Goes through the toggle and not a plain bit set, so that the bid_price table is created
        // too. From policy 0, the flag 16 becomes 24 here.
        rmsim_toggle_acceptance_policy(sim, RMSIM_ACCEPT_BID_PRICE);
      }
      break;
    case RMSIM_ACCEPT_BID_PRICE:
      if (sim->bid_price == nullptr) {
        sim->bid_price = rmsim_table2<double>(sim->num_service_periods, sim->num_resources);
      }
      break;
    case RMSIM_ACCEPT_EXPLICIT:
    case RMSIM_ACCEPT_EXPLICIT_MAP:
      // Runs on every toggle of these flags, off as well as on, and drops the controls already
      // set; they have to be set after the toggle.
      reset_explicit_controls(sim, 1);
      break;
    default:
      break;
  }
}

// Gives the masked bits and not 1: with policy 24, asking for 8 returns 8. Compare the result with
// 0.
int32_t rmsim_has_acceptance_policy(Rmsim* sim, int32_t flag) {
  return sim->acceptance_policy & flag;
}

// Stores the policy and prepares the table it needs. A price table is created once and kept, so
// choosing the policy again neither resizes nor resets it, whereas the explicit policy empties its
// map each time.
void rmsim_set_pricing_policy(Rmsim* sim, int32_t policy) {
  sim->pricing_policy = policy;
  switch (policy) {
    case RMSIM_PRICE_RESOURCE:
      // rmsim_create takes no channel count, so the caller has to set num_channels before choosing
      // this policy.
      base_assert(sim->num_channels > 0 ? 1 : 0, "sim->num_channels > 0", __FILE__, __LINE__,
                  nullptr);
      if (sim->resource_prices == nullptr) {
        check_table_size(sim->num_channels, sim->num_service_periods, sim->num_resources);
        sim->resource_prices = rmsim_table3<double>(sim->num_channels, sim->num_service_periods,
                                                    sim->num_resources, -1.0);
        // Kept for rmsim_destroy, which must free with the channel count the table was made for.
        sim->resource_price_channels = sim->num_channels;
      }
      break;
    case RMSIM_PRICE_FPLOS:
      if (sim->bar_price == nullptr) {
        base_assert(sim->fplos_max_los >= 1 ? 1 : 0, "sim->fplos_max_los >= 1", __FILE__, __LINE__,
                    "FPLOS pricing needs fplos_max_los of at least 1");
        check_table_size(sim->num_service_periods, sim->fplos_max_los, sim->num_products);
        sim->bar_price = rmsim_table3<double>(sim->num_service_periods, sim->fplos_max_los,
                                              sim->num_products, -1.0);
        sim->bar_price_los = sim->fplos_max_los;
      }
      break;
    case RMSIM_PRICE_EXPLICIT: {
      // One bucket per product and night, bounded: the count only tunes the lookups.
      int64_t wanted = int64_t{sim->num_products} * sim->num_service_periods;
      // 30 products over 20 nights want 600 buckets; 5000 over 365 would want 1,825,000 and get
      // 1,048,576. The bound also keeps the cast to int32 below from losing anything.
      if (wanted > (int64_t{1} << 20)) wanted = int64_t{1} << 20;
      reset_explicit_controls(sim, static_cast<int32_t>(wanted));
      break;
    }
    default:
      break;
  }
}

// Sets or replaces the control of one product, period and length. The map must exist already, and
// toggling an explicit acceptance flag or choosing explicit pricing afterwards discards what was
// set here.
void rmsim_set_explicit_control(Rmsim* sim, int32_t product, int32_t service_period,
                                int32_t service_length, int32_t acceptance, double price) {
  base_assert(sim->explicit_controls != nullptr ? 1 : 0, "sim->explicit_controls != NULL", __FILE__,
              __LINE__, "Explicit controls need the explicit acceptance or pricing policy first");
  char* key = rmsim_internal::control_key(product, service_period, service_length);
  Hash_Map* map = sim->explicit_controls;
  auto* control = static_cast<Rmsim_Explicit_Control*>(
      hash_map_record_get(map, reinterpret_cast<Hash_Map_Key>(key)));
  // An existing control is changed in place, so pointers from find_control stay good. The entry
  // keeps its first key, and the new one has to be freed here.
  if (control != nullptr) {
    control->acceptance = acceptance;
    control->price = price;
    base_free(key, std::strlen(key) + 1, __FILE__, __LINE__);
    return;
  }
  control = static_cast<Rmsim_Explicit_Control*>(
      base_malloc(sizeof(Rmsim_Explicit_Control), __FILE__, __LINE__, "Rmsim_Explicit_Control"));
  control->acceptance = acceptance;
  control->price = price;
  // From here the map owns both key and control, and release_controls frees them; neither may be
  // freed in this function.
  hash_map_record_put(map, reinterpret_cast<Hash_Map_Key>(key), control);
}

char* rmsim_print_accepted_demands(Rmsim* sim) {
  String_Buffer* sb = string_buffer_create();
  string_buffer_append(sb, "Accepted Demands:\n");
  char line[1000];
  // The list stores the arrivals themselves and not pointers, so its data can be read as a plain
  // array.
  const auto* demands = static_cast<const Rmsim_Demand_Arrival*>(sim->accepted_demands.data);
  for (int32_t i = 0; i < sim->accepted_demands.size; ++i) {
    const Rmsim_Demand_Arrival& d = demands[i];
    base_snprintf(line, sizeof line,
                  "\t[type:%s booking_time:%f accepted_demand:%f product:%d service_period:%d "
                  "service_length:%d revenue:%f demand:%f demand_can_be_divided:%d]\n",
                  type_text(d.type), d.booking_time, d.accepted_demand, d.product, d.service_period,
                  d.service_length, d.revenue, d.demand, d.demand_can_be_divided);
    string_buffer_append(sb, line);
  }
  char* text = string_buffer_to_string(sb);
  string_buffer_free(sb);
  return text;
}

// One line per service period with its resources side by side; without periods the heading stands
// alone.
char* rmsim_print_remaining_capacity(Rmsim* sim) {
  String_Buffer* sb = string_buffer_create();
  string_buffer_append(sb, "Remaining Capacity:\n");
  // Ample for any double: the longest "%f" text has a sign, 309 digits, a point and 6 decimals,
  // 317 characters in all.
  char cell[400];
  for (int32_t t = 0; t < sim->num_service_periods; ++t) {
    for (int32_t r = 0; r < sim->num_resources; ++r) {
      // The last resource gets no trailing space: capacities 5 and 3 print as "5.000000 3.000000".
      base_snprintf(cell, sizeof cell, r + 1 < sim->num_resources ? "%f " : "%f",
                    sim->capacity[t][r]);
      string_buffer_append(sb, cell);
    }
    string_buffer_append(sb, "\n");
  }
  // The text has to be taken out before the buffer it comes from is freed.
  char* text = string_buffer_to_string(sb);
  string_buffer_free(sb);
  return text;
}

}  // extern "C"
