// The optimisation manager: the state of one instance while it is optimised.
#include "decomposition/opt_manager.h"

#include <cstring>

#include "base/command.h"
#include "base/hash_map.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/reverse_map.h"
#include "base/thread_context.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "decomposition/upgrade_edges.h"
#include "lp/lp_solver.h"
#include "model/belu_control_grp.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "model/belu_resource.h"

namespace {

// Status given to the instance when the solver extension, a lock or the random number generator
// can't be set up during creation.
constexpr int32_t kFatal = 4;
// A fixed seed, so the generator starts from the same state for each manager and a run can be
// repeated.
constexpr int32_t kSeed = 123;

// A missing map counts as zero keys, so a dimension taken from it is empty instead of a null
// dereference.
int32_t key_count(const REVERSE_MAP* map) {
  return map != nullptr ? map->max_keys : 0;
}

// A negative or missing cost of walk would reward walking a guest; every optimiser reads it
// as no cost.
void clamp_cost_of_walk(Belu_Instance* instance, int32_t num_rc, int32_t num_od) {
  // Needs the final num_rc and num_od: the loops below index resource_list by resource and
  // cost_of_walk by night up to those counts.
  if (instance->resource_list == nullptr || num_rc < 1) return;
  for (int32_t r = 0; r < num_rc; ++r) {
    Belu_Resource* resource = instance->resource_list[r];
    if (resource == nullptr || resource->cost_of_walk == nullptr) continue;
    for (int32_t n = 0; n < num_od; ++n) {
      // The negated test also catches NaN, for which every comparison is false; a plain "< 0.0"
      // would let NaN through to the optimisers. The instance's own array is changed in place.
      if (!(resource->cost_of_walk[n] >= 0.0)) resource->cost_of_walk[n] = 0.0;
    }
  }
}

// The member's product uses the anchor's resources in the same quantities.
bool same_resources_as(const Belu_Product* anchor, const Belu_Product* member) {
  // Two missing products count as equal, one missing product as different.
  if (anchor == nullptr || member == nullptr) return anchor == member;
  const Hash_Map& a = anchor->resources;
  const Hash_Map& m = member->resources;
  // Equal counts let the loop check one direction only: if each key of the member is found in the
  // anchor, the anchor can't hold an extra one. With anchor {A:1, B:2} and member {A:1, C:2} the
  // counts match, but the lookup of C finds nothing and the answer is false.
  if (a.count != m.count) return false;
  if (m.buckets == nullptr) return true;
  Hash_Map_Iterator it = hash_map_iterator(m.buckets, m.bucket_count);
  while (it.has_next) {
    Hash_Map_Entry* entry = it.next(&it);
    if (entry == nullptr) break;
    if (a.buckets == nullptr) return false;
    // The cast drops const only because the lookup takes a non-const map; the anchor's map is just
    // read here.
    auto* own = static_cast<const Prod_Res_Attr*>(
        hash_map_record_get(const_cast<Hash_Map*>(&a), entry->key));
    auto* theirs = static_cast<const Prod_Res_Attr*>(entry->value);
    // Quantities are compared exactly, without a tolerance.
    if (own == nullptr || theirs == nullptr || own->quantity != theirs->quantity) return false;
  }
  return true;
}

// Only members that count their contribution as a standard one ('S') or follow the anchor's
// price with yield ("LY") must share the anchor's resources.
bool must_share_resources(const Belu_Prod_Cs* member) {
  const char* type = member->control_type;
  // The empty string has to be ruled out first, because the next line reads the second character.
  // For a one-character type that character is the terminator, so the answer is false.
  if (type == nullptr || type[0] == '\0') return false;
  return type[1] == 'S' || std::strcmp(type, "LY") == 0;
}

// Yields 1 unless a member that must share resources differs from the anchor. A group without
// members, or with none bound by the rule, therefore gives 1, while a bound member in a group
// without an anchor gives 0.
int32_t group_same_resources(const Control_Grp* group) {
  const Array_List_Struct& members = group->linked;
  if (members.size == 0) return 1;
  const Belu_Product* anchor = group->anchor != nullptr ? group->anchor->product : nullptr;
  for (int32_t i = 0; i < members.size; ++i) {
    const auto* member = opt_ref_list_at<Belu_Prod_Cs>(members, i);
    if (member == nullptr || !must_share_resources(member)) continue;
    if (group->anchor == nullptr || !same_resources_as(anchor, member->product)) return 0;
  }
  return 1;
}

// Builds the group's record with its night by service length table. The decisions of the whole
// table sit in one block that the cells point into, so free_anchored_group releases them with a
// single call.
Anchored_Prod_Cs* make_anchored_group(const Belu_Opt_Manager* m, const Control_Grp* group) {
  auto* anchored = static_cast<Anchored_Prod_Cs*>(BASE_MALLOC(sizeof(Anchored_Prod_Cs)));
  anchored->anchor_prod_cs = group->anchor;
  anchored->configured = group->configured;
  anchored->same_resources = group_same_resources(group);
  anchored->ad_los = OPT_TABLE_2D(BAR_Demand_Price_By_AD_LOS, m->num_od, m->num_los);
  // Widened to 64 bits before multiplying, so the product can't overflow int32_t.
  const uint64_t cells = static_cast<uint64_t>(m->num_od) * static_cast<uint64_t>(m->num_los);
  if (anchored->ad_los != nullptr && cells > 0) {
    auto* decisions = static_cast<BAR_Decision*>(
        base_malloc(cells * m->num_bw * sizeof(BAR_Decision), __FILE__, __LINE__,
                    "(this->num_od) * (this->num_los) * (this->num_bw) * sizeof(BAR_Decision)"));
    BAR_Demand_Price_By_AD_LOS* cell = anchored->ad_los[0];
    // Cells are numbered row by row from ad_los[0], which relies on the table's rows being
    // contiguous. With 2 nights, 3 service lengths and 4 booking windows there are 6 cells and 24
    // decisions; cell [1][2] is i = 5 and starts at decision 20.
    for (uint64_t i = 0; i < cells; ++i) cell[i].decisions = decisions + i * m->num_bw;
  }
  return anchored;
}

// The sizes are recomputed from the manager, so num_od, num_los and num_bw must still hold the
// values used in make_anchored_group.
void free_anchored_group(const Belu_Opt_Manager* m, Anchored_Prod_Cs* anchored) {
  if (anchored == nullptr) return;
  const uint64_t cells = static_cast<uint64_t>(m->num_od) * static_cast<uint64_t>(m->num_los);
  if (anchored->ad_los != nullptr && cells > 0) {
    // The first cell's pointer is the start of the shared block; the other cells point inside it
    // and must not be freed. This has to come before the table goes, since the pointer is read
    // from it.
    base_free(anchored->ad_los[0][0].decisions, cells * m->num_bw * sizeof(BAR_Decision), __FILE__,
              __LINE__);
  }
  OPT_TABLE_2D_FREE(BAR_Demand_Price_By_AD_LOS, anchored->ad_los, m->num_od, m->num_los);
  BASE_FREE(anchored, sizeof(Anchored_Prod_Cs));
}

// One Anchored_Prod_Cs per control group, in the map's order; each anchor learns its position.
void build_anchored_groups(Belu_Opt_Manager* m) {
  opt_ref_list_init(&m->anchored_prod_cs_list, 1);
  const Hash_Map& groups = m->instance->control_grp_map;
  if (groups.buckets == nullptr) return;
  Hash_Map_Iterator it = hash_map_iterator(groups.buckets, groups.bucket_count);
  while (it.has_next) {
    Hash_Map_Entry* entry = it.next(&it);
    if (entry == nullptr) break;
    const auto* group = static_cast<const Control_Grp*>(entry->value);
    if (group == nullptr) continue;
    Anchored_Prod_Cs* anchored = make_anchored_group(m, group);
    // The size before the append is the position the new record is about to take. Null map entries
    // are skipped and take no position, whereas a group without an anchor still gets a record.
    if (group->anchor != nullptr)
      group->anchor->anchored_prod_cs_idx = m->anchored_prod_cs_list.size;
    opt_ref_list_append(&m->anchored_prod_cs_list, anchored);
  }
}

void init_cell_lists(Array_List_Struct** table, int32_t rows, int32_t cols) {
  for (int32_t d = 0; d < rows; ++d) {
    for (int32_t r = 0; r < cols; ++r) opt_ref_list_init(&table[d][r], 1);
  }
}

void allocate_tables(Belu_Opt_Manager* m) {
  m->bid_price = OPT_TABLE_2D(double, m->num_od, m->num_rc);
  m->ovbk_stats = OPT_TABLE_2D(Belu_Opt_Ovbk_Stats, m->num_od, m->num_rc);
  // Allocated only when there are nights; otherwise the pointer is left alone and
  // belu_opt_manager_delete tests it before freeing.
  if (m->num_od > 0) {
    m->house_overbooking_limit =
        static_cast<int32_t*>(base_malloc(static_cast<uint64_t>(m->num_od) * sizeof(int32_t),
                                          __FILE__, __LINE__, "(this->num_od) * sizeof(int)"));
  }
  m->rc_data = OPT_TABLE_2D(Belu_Opt_RC_Data, m->num_od, m->num_rc);
  m->ocpn_rev_fcst = OPT_TABLE_3D(Belu_Opt_OcpnRev_Fcst, m->num_od, m->num_rc, m->num_cs);
}

// Tables used only by workflow 1. The second leg demand and bucket tables have the same shape as
// the first and are set up and released alongside them.
void allocate_decomposition_tables(Belu_Opt_Manager* m) {
  m->prev_bid_price = OPT_TABLE_2D(double, m->num_od, m->num_rc);
  m->leg_demand = OPT_TABLE_2D(OD_RC_Leg_Demand, m->num_od, m->num_rc);
  m->leg_demand_2 = OPT_TABLE_2D(OD_RC_Leg_Demand, m->num_od, m->num_rc);
  m->buckets = OPT_TABLE_2D(OD_RC_Bucket, m->num_od, m->num_rc);
  m->buckets_2 = OPT_TABLE_2D(OD_RC_Bucket, m->num_od, m->num_rc);
  m->bid_price_matrix = OPT_TABLE_2D(Belu_Opt_Bid_Price_Matrix, m->num_od, m->num_rc);
  // Without resources the rows have no cells, so there are no lists to initialise.
  if (m->num_rc <= 0) return;
  init_cell_lists(m->leg_demand, m->num_od, m->num_rc);
  init_cell_lists(m->leg_demand_2, m->num_od, m->num_rc);
  init_cell_lists(m->buckets, m->num_od, m->num_rc);
  init_cell_lists(m->buckets_2, m->num_od, m->num_rc);
}

// Must cope with a manager whose creation stopped before the tables were made, hence the null
// tests in the loop.
void free_decomposition_tables(Belu_Opt_Manager* m) {
  // Comes first because it finds the buckets through the lists' entries; once the list storage is
  // freed below, those pointers would be lost.
  belu_opt_release_iteration(m);
  for (int32_t d = 0; d < m->num_od && m->num_rc > 0; ++d) {
    for (int32_t r = 0; r < m->num_rc; ++r) {
      if (m->leg_demand != nullptr) opt_ref_list_free(&m->leg_demand[d][r]);
      if (m->leg_demand_2 != nullptr) opt_ref_list_free(&m->leg_demand_2[d][r]);
      if (m->buckets != nullptr) opt_ref_list_free(&m->buckets[d][r]);
      if (m->buckets_2 != nullptr) opt_ref_list_free(&m->buckets_2[d][r]);
    }
  }
  OPT_TABLE_2D_FREE(double, m->prev_bid_price, m->num_od, m->num_rc);
  OPT_TABLE_2D_FREE(OD_RC_Leg_Demand, m->leg_demand, m->num_od, m->num_rc);
  OPT_TABLE_2D_FREE(OD_RC_Leg_Demand, m->leg_demand_2, m->num_od, m->num_rc);
  OPT_TABLE_2D_FREE(OD_RC_Bucket, m->buckets, m->num_od, m->num_rc);
  OPT_TABLE_2D_FREE(OD_RC_Bucket, m->buckets_2, m->num_od, m->num_rc);
  OPT_TABLE_2D_FREE(Belu_Opt_Bid_Price_Matrix, m->bid_price_matrix, m->num_od, m->num_rc);
}

// The all-LOS records, the marginal-revenue block over them and the products made from them.
void free_demand_records(Belu_Opt_Manager* m) {
  // Read before the list is freed, as it also gives the sizes of the two marginal-revenue blocks.
  // The list must therefore keep the length it had when they were allocated.
  const int32_t all_los = m->all_los_demand_list.size;
  if (m->mr_los_demand_block != nullptr) {
    BASE_FREE(m->mr_los_demand_block,
              static_cast<uint64_t>(all_los) * sizeof(Belu_Opt_Los_Prod_Demand));
  }
  if (m->mr_los_demand_list != nullptr) {
    // Only the pointer array is freed here; its entries refer into the block released above.
    BASE_FREE(m->mr_los_demand_list,
              static_cast<uint64_t>(all_los) * sizeof(Belu_Opt_Los_Prod_Demand*));
  }
  for (int32_t i = 0; i < all_los; ++i) {
    BASE_FREE(opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(m->all_los_demand_list, i),
              sizeof(Belu_Opt_Los_Prod_Demand));
  }
  opt_ref_list_free(&m->all_los_demand_list);
  for (int32_t i = 0; i < m->rlp_product_list.size; ++i) {
    auto* product = opt_ref_list_at<Rlp_Product>(m->rlp_product_list, i);
    if (product == nullptr) continue;
    // The price grid list's storage belongs to the product, so it goes before the product itself.
    opt_ref_list_free(&product->price_grid_list);
    BASE_FREE(product, sizeof(Rlp_Product));
  }
  opt_ref_list_free(&m->rlp_product_list);
  if (m->rlp_bar_decision_mem != nullptr) {
    BASE_FREE(m->rlp_bar_decision_mem,
              2 * static_cast<uint64_t>(m->rlp_bar_decision_mem_size) * sizeof(double));
  }
}

// The manager's fields, host objects and tables for instance.
void fill_manager(Belu_Opt_Manager* m, Belu_Instance* instance, const Belu_Opt_Steps* steps) {
  m->instance = instance;
  m->night_workers = 1;
  m->opt_start_period = instance->opt_start_period;
  m->opt_end_period = instance->opt_end_period;
  m->current_period_index = instance->current_period - 1;
  // Both end periods are included: periods 3 to 9 give 7 nights.
  m->num_od = instance->opt_end_period - instance->opt_start_period + 1;
  m->num_cs = key_count(instance->cs_reverse_map);
  m->num_prod = key_count(instance->prod_reverse_map);
  m->num_rc = key_count(instance->res_reverse_map);
  m->num_res = m->num_rc;
  m->num_los = key_count(instance->service_key_map);
  const int32_t num_bw = key_count(instance->booking_window_map);
  // At least one booking window, so a missing or empty map still leaves each night and service
  // length cell with room for one decision.
  m->num_bw = num_bw > 1 ? num_bw : 1;

  clamp_cost_of_walk(instance, m->num_rc, m->num_od);

  const Base_Thread_Local* ctx = base_get_thread_local();
  const Command* cmd = ctx != nullptr ? ctx->command : nullptr;
  // Without a command on this thread the limit is -1.0 and the sampling level 0.
  m->solver_time_limit = cmd != nullptr ? static_cast<double>(cmd->solver_time_limit) : -1.0;
  m->sampling_level = cmd != nullptr ? static_cast<uint8_t>(cmd->sampling_level) : 0;

  m->solver_extension = lp_solver_load_extension();
  if (m->solver_extension == nullptr) {
    base_print("Error: Failed to create ZRLNQS extension.\n");
    belu_instance_set_status(instance, kFatal);
    return;
  }

  m->rlp_info = static_cast<RLP_Info*>(BASE_MALLOC(sizeof(RLP_Info)));

  ZRHandle* h = zrGetHandle();
  std::memset(m->rng_lock_attributes, 0, sizeof(m->rng_lock_attributes));
  m->rng_lock = h->zrLockCreate(h, m->rng_lock_attributes, 0, "rng_lock");
  if (m->rng_lock == nullptr) {
    base_print("Error: Failed to create ZR Lock for random number generator of instance %d.\n",
               instance->id);
    belu_instance_set_status(instance, kFatal);
    return;
  }
  std::memset(m->bid_price_lock_attributes, 0, sizeof(m->bid_price_lock_attributes));
  m->bid_price_lock = h->zrLockCreate(h, m->bid_price_lock_attributes, 0, "bid_price_lock");
  // The first lock already exists at this point; it stays in the manager and is destroyed on
  // deletion.
  if (m->bid_price_lock == nullptr) {
    base_print("Error: Failed to create ZR Lock for bid price vector of instance %d.\n",
               instance->id);
    belu_instance_set_status(instance, kFatal);
    return;
  }

  m->rng.seed = kSeed;
  if (rng_init(&m->rng) != 0) {
    belu_instance_set_status(instance, kFatal);
    return;
  }

  m->debug_level = 0;
  if (base_debug_flag_enabled("debug")) m->debug_level = 1;
  // Tested last, so "qdx_out" wins when both flags are on.
  if (base_debug_flag_enabled("qdx_out")) m->debug_level = 2;

  opt_ref_list_init(&m->all_los_demand_list, 1);
  opt_ref_list_init(&m->rlp_product_list, 1);

  allocate_tables(m);
  // belu_opt_manager_delete repeats this test to decide what to release, so the instance's
  // workflow must not change while the manager lives.
  if (instance->workflow == 1) allocate_decomposition_tables(m);

  build_anchored_groups(m);

  // Runs last because the step receives the manager itself, by now with its tables and anchored
  // groups in place.
  steps->onbook_wash_los(m);
}

}  // namespace

extern "C" {

Belu_Opt_Manager* belu_opt_manager_create(Belu_Instance* instance) {
  return belu_opt_manager_create_with_steps(instance, belu_opt_default_steps());
}

Belu_Opt_Manager* belu_opt_manager_create_with_steps(Belu_Instance* instance,
                                                     const Belu_Opt_Steps* steps) {
  // Allocated outside the try: if this fails there is no manager to clean up.
  auto* m = static_cast<Belu_Opt_Manager*>(BASE_MALLOC(sizeof(Belu_Opt_Manager)));
  // Memory that runs out while the manager is made is its instance's failure, not the chunk's:
  // what was made so far (host locks, the solver) is released before the failure goes on.
  try {
    fill_manager(m, instance, steps);
  } catch (...) {
    belu_opt_manager_delete(m);
    throw;
  }
  return m;
}

void belu_opt_manager_delete(Belu_Opt_Manager* m) {
  if (m == nullptr) return;
  // The workflow is read through the instance, so the instance must outlive its manager.
  const int32_t workflow = m->instance != nullptr ? m->instance->workflow : 0;

  // The release steps take their sizes and counts from the manager's fields, so the manager's own
  // memory is freed at the very end.
  free_demand_records(m);

  OPT_TABLE_2D_FREE(double, m->bid_price, m->num_od, m->num_rc);
  OPT_TABLE_2D_FREE(Belu_Opt_Ovbk_Stats, m->ovbk_stats, m->num_od, m->num_rc);
  if (m->house_overbooking_limit != nullptr) {
    BASE_FREE(m->house_overbooking_limit, static_cast<uint64_t>(m->num_od) * sizeof(int32_t));
  }
  OPT_TABLE_2D_FREE(Belu_Opt_RC_Data, m->rc_data, m->num_od, m->num_rc);
  OPT_TABLE_3D_FREE(Belu_Opt_OcpnRev_Fcst, m->ocpn_rev_fcst, m->num_od, m->num_rc, m->num_cs);

  if (workflow == 1) free_decomposition_tables(m);
  belu_opt_rlp_free_upgrade_edges(m);
  if (workflow == 2) belu_opt_rlp_init_delete(m);
  if (workflow == 3) belu_opt_time_dp_free_results(m);

  // Each group record is freed before the list that holds the pointers to it.
  for (int32_t i = 0; i < m->anchored_prod_cs_list.size; ++i) {
    free_anchored_group(m, opt_ref_list_at<Anchored_Prod_Cs>(m->anchored_prod_cs_list, i));
  }
  opt_ref_list_free(&m->anchored_prod_cs_list);
  if (m->rlp_info != nullptr) BASE_FREE(m->rlp_info, sizeof(RLP_Info));
  if (m->rlp_accepted_demand != nullptr) {
    BASE_FREE(m->rlp_accepted_demand,
              static_cast<uint64_t>(m->rlp_accepted_demand_size) * sizeof(double));
  }

  ZRHandle* h = zrGetHandle();
  if (m->rng_lock != nullptr) h->zrLockDestroy(m->rng_lock);
  if (m->bid_price_lock != nullptr) h->zrLockDestroy(m->bid_price_lock);
  if (m->solver_extension != nullptr) lp_solver_release_extension(m->solver_extension);
  BASE_FREE(m, sizeof(Belu_Opt_Manager));
}

// Can be called repeatedly: pointers are cleared and sizes set to 0, so a second call in a row
// finds nothing to free. Tables that don't exist are skipped.
void belu_opt_release_iteration(Belu_Opt_Manager* m) {
  if (m->leg_res_demand_mem_block != nullptr) {
    BASE_FREE(m->leg_res_demand_mem_block, m->leg_res_demand_mem_block_size);
    m->leg_res_demand_mem_block = nullptr;
    // This points into the block just freed, at its second half, so it is cleared and not freed
    // separately.
    m->leg_res_demand_mem_block_2 = nullptr;
    m->leg_res_demand_mem_block_size = 0;
  }
  for (int32_t d = 0; d < m->num_od; ++d) {
    for (int32_t r = 0; r < m->num_rc; ++r) {
      // The leg demands lived in the block released above. Setting the size to 0 drops the
      // dangling references, while the list storage stays for the next iteration.
      if (m->leg_demand != nullptr) m->leg_demand[d][r].size = 0;
      if (m->leg_demand_2 != nullptr) m->leg_demand_2[d][r].size = 0;
      if (m->bid_price_matrix != nullptr) belu_opt_release_bid_prices(&m->bid_price_matrix[d][r]);
      // Buckets, unlike leg demands, are separate allocations and have to be freed one by one.
      if (m->buckets != nullptr) belu_opt_release_buckets(&m->buckets[d][r]);
      if (m->buckets_2 != nullptr) belu_opt_release_buckets(&m->buckets_2[d][r]);
    }
  }
}

void belu_opt_release_bid_prices(Belu_Opt_Bid_Price_Matrix* cell) {
  if (cell->bid_prices != nullptr) {
    // The vector covers 0 to max_vc inclusive, so max_vc 100 means 101 doubles. max_vc gives the
    // size to free and may be reset only afterwards.
    BASE_FREE(cell->bid_prices, (static_cast<uint64_t>(cell->max_vc) + 1) * sizeof(double));
    cell->bid_prices = nullptr;
  }
  cell->max_vc = 0;
}

void belu_opt_release_buckets(OD_RC_Bucket* list) {
  for (int32_t i = 0; i < list->size; ++i) {
    BASE_FREE(opt_ref_list_at<Belu_Opt_Bucket>(*list, i), sizeof(Belu_Opt_Bucket));
  }
  // Without this reset a later release would free the same buckets again.
  list->size = 0;
}

}  // extern "C"
