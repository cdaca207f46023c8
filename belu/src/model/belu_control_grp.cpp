// A control group: product-segment pairs whose prices move together, led by one anchor.
#include "model/belu_control_grp.h"

#include <cstdint>
#include <cstring>

#include "base/array_list.h"
#include "base/atomics.h"
#include "base/format.h"
#include "base/hash_map.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/thread_context.h"
#include "model/belu_customer_segment.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "model/belu_resource.h"

namespace {

constexpr char kDecisionControl[] = "DECISION_CONTROL_CONFIG";
// Most groups hold one or a few pairs; the list grows when a group is larger.
constexpr int32_t kLinkedCapacity = 8;

// The group findings fail the instance in data-quality mode too: its groups cannot be priced.
void fail_always(Belu_Instance* instance) {
  belu_instance_set_status(instance, 4);
  atomic_or(reinterpret_cast<int64_t*>(&instance->status), static_cast<int64_t>(BELU_STATUS_FATAL));
}

void no_id_left(Belu_Instance* in, const Belu_Prod_Cs* pair) {
  char text[300];
  base_snprintf(text, sizeof text,
                "Invalid value %d in table DECISION_CONTROL_CONFIG, column CONTROL_GROUP_ID, for "
                "instance_id %d: it leaves no id for the group of product_id=%d "
                "customer_segment_id=%d, which has none (its id follows the largest)",
                in->max_control_grp_id, in->id, pair->product->id, pair->cs->id);
  belu_instance_add_dq_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR,
                               kDecisionControl, text);
  base_log("DQE", "%s\n", text);
  fail_always(in);
}

Control_Grp* new_group(int32_t id, int32_t configured) {
  auto* group = static_cast<Control_Grp*>(
      base_malloc(sizeof(Control_Grp), __FILE__, __LINE__, "sizeof(Control_Grp)"));
  group->id = id;
  group->configured = configured;
  Array_List_Struct& list = group->linked;
  list.capacity = kLinkedCapacity;
  list.type_size = sizeof(void*);
  list.pool = base_get_pool();
  init_array_list(&list.data, &list.size, &list.capacity, list.type_size, 0, list.pool, __FILE__,
                  __LINE__);
  return group;
}

Belu_Prod_Cs* linked_at(const Control_Grp* group, int32_t i) {
  return static_cast<Belu_Prod_Cs* const*>(group->linked.data)[i];
}

// A pair without demand rows takes the group's mode with the instance's shared empty cells: a
// pair that only customer_segment_product_attr names must not cost a cell per night. Its
// first price, override or cancellation row gives it cells of its own.
void take_mode(Belu_Prod_Cs* pair, int32_t mode, Belu_Instance* instance) {
  pair->has_booking_windows = mode;
  belu_prod_cs_take_empty_cells(pair, instance);
}

// One booking-window mode for the whole group, taken from the anchor or, when the anchor's
// demand rows did not fix it, from its first linked pair that has one.
void unify_modes(Control_Grp* group, Belu_Instance* in) {
  Belu_Prod_Cs* anchor = group->anchor;
  if (anchor->has_booking_windows == -1) {
    int32_t mode = 0;
    for (int32_t i = 0; i < group->linked.size; ++i) {
      if (linked_at(group, i)->has_booking_windows != -1) {
        mode = linked_at(group, i)->has_booking_windows;
        break;
      }
    }
    take_mode(anchor, mode, in);
  }
  for (int32_t i = 0; i < group->linked.size; ++i) {
    Belu_Prod_Cs* x = linked_at(group, i);
    if (x->has_booking_windows == -1) {
      take_mode(x, anchor->has_booking_windows, in);
    } else if (x->has_booking_windows != anchor->has_booking_windows) {
      belu_instance_report_message(
          in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR, "NA", belu_message_id(51),
          static_cast<int64_t>(in->id), static_cast<int64_t>(group->id),
          static_cast<int64_t>(anchor->product->id), static_cast<int64_t>(anchor->cs->id),
          static_cast<int64_t>(x->product->id), static_cast<int64_t>(x->cs->id));
      fail_always(in);
    }
  }
}

// The resource a workflow-3 product lies on (it has one; were there several, the one of the
// highest index, as the programme takes it), or NULL.
const Belu_Resource* room_type_of(const Belu_Product* product) {
  const Belu_Resource* found = nullptr;
  const Hash_Map& uses = product->resources;
  for (Hash_Map_Iterator it = hash_map_iterator(uses.buckets, uses.bucket_count);
       uses.buckets != nullptr && it.has_next;) {
    const Hash_Map_Entry* entry = it.next(&it);
    if (entry == nullptr) break;
    const auto* r = reinterpret_cast<const Belu_Resource*>(static_cast<uintptr_t>(entry->key));
    if (found == nullptr || r->index > found->index) found = r;
  }
  return found;
}

}  // namespace

extern "C" {

void belu_prod_cs_add_control_group(Belu_Prod_Cs* pair, int32_t control_grp_id,
                                    const char* control_type, Belu_Instance* instance,
                                    int32_t configured) {
  if (control_grp_id > instance->max_control_grp_id) instance->max_control_grp_id = control_grp_id;
  if (pair->control_grp_id != -1) {
    belu_instance_report_message(
        instance->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR, kDecisionControl,
        belu_message_id(50), static_cast<int64_t>(instance->id),
        static_cast<int64_t>(pair->product->id), static_cast<int64_t>(pair->cs->id));
    belu_instance_set_status(instance, 4);
    return;
  }
  pair->control_grp_id = control_grp_id;
  const size_t n = std::strlen(control_type) + 1;
  pair->control_type = static_cast<char*>(
      base_malloc(n, __FILE__, __LINE__, "sizeof(char) * (strlen(control_type) + 1)"));
  std::memcpy(pair->control_type, control_type, n);
  pair->is_anchor = control_type[0] == 'A' || control_type[0] == 'a' ? 1 : 0;

  Hash_Map& groups = instance->control_grp_map;
  auto* group = static_cast<Control_Grp*>(
      hash_map_record_get(&groups, static_cast<Hash_Map_Key>(control_grp_id)));
  if (group == nullptr) {
    group = new_group(control_grp_id, configured);
    hash_map_record_put(&groups, static_cast<Hash_Map_Key>(control_grp_id), group);
  }
  if (!pair->is_anchor) {
    insert_array_list(&group->linked.data, &group->linked.size, &group->linked.capacity, pair, -1,
                      group->linked.type_size, 0, group->linked.pool, __FILE__, __LINE__);
  } else if (group->anchor == nullptr) {
    group->anchor = pair;
  } else {
    belu_instance_report_message(instance->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR,
                                 kDecisionControl, belu_message_id(48),
                                 static_cast<int64_t>(instance->id),
                                 static_cast<int64_t>(control_grp_id));
    fail_always(instance);
  }
}

void belu_instance_build_control_groups(Belu_Instance* in) {
  int32_t pairs = 0;
  int32_t without_demand = 0;
  const int32_t products = in->prod_reverse_map != nullptr ? in->prod_reverse_map->max_keys : 0;
  const int32_t segments = in->cs_reverse_map != nullptr ? in->cs_reverse_map->max_keys : 0;
  for (int32_t p = 0; p < products; ++p) {
    for (int32_t c = 0; c < segments; ++c) {
      Belu_Prod_Cs* pair = in->prod_cs_matrix[p][c];
      if (pair->excluded) continue;
      pairs += 1;
      if (pair->has_demand == 0) without_demand += 1;
      if (pair->control_grp_id == -1) {
        // A pair outside every configured group gets the next id after the largest one; a
        // largest id that leaves none cannot give it a group of its own.
        if (in->max_control_grp_id == INT32_MAX) {
          no_id_left(in, pair);
          return;
        }
        in->max_control_grp_id += 1;
        belu_prod_cs_add_control_group(pair, in->max_control_grp_id, "AY", in, 0);
      }
    }
  }
  if (without_demand == pairs) {
    belu_instance_report_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR, "NA",
                                 belu_message_id(58), static_cast<int64_t>(in->id));
    fail_always(in);
  }
  Hash_Map& groups = in->control_grp_map;
  for (Hash_Map_Iterator it = hash_map_iterator(groups.buckets, groups.bucket_count);
       it.has_next;) {
    auto* group = static_cast<Control_Grp*>(it.next(&it)->value);
    if (group->anchor == nullptr) {
      // Only a configured group can lack its anchor; the instance's groups are not finished.
      belu_instance_report_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR,
                                   kDecisionControl, belu_message_id(53),
                                   static_cast<int64_t>(in->id), static_cast<int64_t>(group->id));
      fail_always(in);
      return;
    }
    unify_modes(group, in);
  }
}

void belu_instance_check_group_room_types(Belu_Instance* in) {
  bool split = false;
  Hash_Map& groups = in->control_grp_map;
  for (Hash_Map_Iterator it = hash_map_iterator(groups.buckets, groups.bucket_count);
       groups.buckets != nullptr && it.has_next;) {
    const auto* group = static_cast<const Control_Grp*>(it.next(&it)->value);
    const Belu_Prod_Cs* anchor = group->anchor;
    if (anchor == nullptr || anchor->excluded) continue;
    const Belu_Resource* home = room_type_of(anchor->product);
    if (home == nullptr) continue;
    for (int32_t i = 0; i < group->linked.size; ++i) {
      const Belu_Prod_Cs* x = linked_at(group, i);
      const Belu_Resource* own = x->excluded ? nullptr : room_type_of(x->product);
      if (own == nullptr || own == home) continue;
      char* text = base_asprintf(
          "control group %d of instance_id %d has products on two room types: anchor "
          "product_id %d cs_id %d on resource_id %d, linked product_id %d cs_id %d on "
          "resource_id %d; workflow 3 decides a group on one room type only",
          group->id, in->id, anchor->product->id, anchor->cs->id, home->id, x->product->id,
          x->cs->id, own->id);
      belu_instance_add_dq_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR,
                                   kDecisionControl, text);
      base_log("DQE", "%s\n", text);
      base_free(text, std::strlen(text) + 1, __FILE__, __LINE__);
      split = true;
    }
  }
  if (split) fail_always(in);
}

}  // extern "C"
