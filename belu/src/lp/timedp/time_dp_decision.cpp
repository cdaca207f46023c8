// Workflow 3's price decision: for every product and segment, final partition and number of
// bookings on hand, the price point the best-available-rate rules choose when the state's bid
// price is the displacement cost.
#include "base/exception.h"
#include "base/hash_map.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "base/memory.h"
#include "decomposition/bar_decision.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_tables.h"
#include "lp/timedp/time_dp.h"
#include "lp/timedp/time_dp_internal.h"
#include "model/belu_control_grp.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"

namespace {

// Undecided states: no pass reached them. 0 would read as "offer price point 0".
constexpr int32_t kUndecided = -1;

Rlp_Product* product_at(const Belu_Opt_Manager* m, int32_t i) {
  return opt_ref_list_at<Rlp_Product>(m->rlp_product_list, i);
}

Belu_Opt_Los_Prod_Demand* first_point(const Rlp_Product* p) {
  if (p == nullptr || p->price_grid_list.size == 0) return nullptr;
  return opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(p->price_grid_list, 0);
}

// The resource of the product's pair, -1 without one.
int32_t resource_of(const Belu_Opt_Manager* m, const Belu_Opt_Los_Prod_Demand* d) {
  return m->time_dp_prod_res_idx[d->prod_cs->product->index];
}

// Room for every pair of the instance's matrix, which holds every pair of its map.
int64_t id_room(const Belu_Opt_Manager* m) {
  return static_cast<int64_t>(m->num_prod) * m->num_cs;
}

void assign_ids(Belu_Opt_Manager* m) {
  Belu_Instance* in = m->instance;
  for (int32_t p = 0; p < m->num_prod; ++p) {
    for (int32_t c = 0; c < m->num_cs; ++c) {
      if (in->prod_cs_matrix[p][c] != nullptr) in->prod_cs_matrix[p][c]->time_dp_id = -1;
    }
  }
  const int64_t room = id_room(m);
  m->time_dp_prod_cs = room > 0 ? static_cast<Belu_Prod_Cs**>(base_malloc(
                                      static_cast<uint64_t>(room) * sizeof(Belu_Prod_Cs*), __FILE__,
                                      __LINE__, "num_prod * num_cs * sizeof(void*)"))
                                : nullptr;
  m->num_prod_cs_id = 0;
  for (int32_t i = 0; i < m->rlp_product_list.size; ++i) {
    Belu_Opt_Los_Prod_Demand* d = first_point(product_at(m, i));
    if (d == nullptr || d->prod_cs == nullptr || d->prod_cs->time_dp_id >= 0) continue;
    BASE_ASSERT_MSG(m->num_prod_cs_id < room, "More time-dp pairs than pairs of the instance\n");
    d->prod_cs->time_dp_id = m->num_prod_cs_id;
    m->time_dp_prod_cs[m->num_prod_cs_id++] = d->prod_cs;
  }
}

// Every id's table, in its own resource's shape, undecided throughout.
void allocate_decisions(Belu_Opt_Manager* m) {
  const int32_t n = m->num_prod_cs_id;
  if (n <= 0) return;
  m->time_dp_decision =
      static_cast<int32_t***>(base_malloc(static_cast<uint64_t>(n) * sizeof(int32_t**), __FILE__,
                                          __LINE__, "num_prod_cs_id * sizeof(int32_t**)"));
  for (int32_t id = 0; id < n; ++id) {
    const int32_t r = m->time_dp_prod_res_idx[m->time_dp_prod_cs[id]->product->index];
    if (r < 0) continue;
    const Time_DP_Final_Res_Info& info = m->time_dp_res_info[r];
    int32_t** table = OPT_TABLE_2D(int32_t, info.tot_partition, info.vc + 1);
    for (int32_t f = 0; table != nullptr && f < info.tot_partition; ++f) {
      for (int32_t x = 0; x <= info.vc; ++x) table[f][x] = kUndecided;
    }
    m->time_dp_decision[id] = table;
  }
}

// Marks the products of the group that take part in state (f, x) of their own resource:
// their resource has that state and their window is the partition's. A member whose anchor
// does not take part follows no decision in this state and sits it out too. Returns how many
// take part.
int32_t select_products(Belu_Opt_Manager* m, int32_t group_id, int32_t f, int32_t x) {
  int32_t selected = 0;
  for (int32_t i = 0; i < m->rlp_product_list.size; ++i) {
    Rlp_Product* p = product_at(m, i);
    if (p == nullptr) continue;
    p->skip = 1;
    const Belu_Opt_Los_Prod_Demand* d = first_point(p);
    if (d == nullptr || d->prod_cs == nullptr || d->prod_cs->control_grp_id != group_id) continue;
    const int32_t r = resource_of(m, d);
    if (r < 0) continue;
    const Time_DP_Final_Res_Info& info = m->time_dp_res_info[r];
    if (f >= info.tot_partition || x > info.vc) continue;
    if (d->hb_id != m->time_dp_part_bw_idx[r][f]) continue;
    p->skip = 0;
  }
  for (int32_t i = 0; i < m->rlp_product_list.size; ++i) {
    Rlp_Product* p = product_at(m, i);
    if (p == nullptr || p->skip != 0) continue;
    if (p->type == 0) {
      const bool anchor_in = p->anchor_idx >= 0 && p->anchor_idx < m->rlp_product_list.size &&
                             product_at(m, p->anchor_idx)->skip == 0;
      if (!anchor_in) {
        p->skip = 1;
        continue;
      }
    }
    ++selected;
  }
  return selected;
}

}  // namespace

extern "C" {

void belu_opt_time_dp_decision(Belu_Opt_Manager* m) {
  Belu_Instance* in = m->instance;
  if (belu_instance_is_failed(in)) return;
  Timer_Stamp start;
  timer_read(&start);
  base_log("opt_debug_time_dp", "Entering belu_opt_time_dp_decision... \n");

  const int32_t P = m->num_prod;
  if (P > 0) {
    m->time_dp_prod_res_idx =
        static_cast<int32_t*>(base_malloc(static_cast<uint64_t>(P) * sizeof(int32_t), __FILE__,
                                          __LINE__, "num_prod * sizeof(int32_t)"));
    m->time_dp_prod_res_qty =
        static_cast<double*>(base_malloc(static_cast<uint64_t>(P) * sizeof(double), __FILE__,
                                         __LINE__, "num_prod * sizeof(double)"));
    for (int32_t p = 0; p < P; ++p) {
      m->time_dp_prod_res_idx[p] =
          time_dp_product_resource(in->prod_list[p], &m->time_dp_prod_res_qty[p]);
    }
  }
  assign_ids(m);
  allocate_decisions(m);

  Hash_Map& groups = in->control_grp_map;
  for (Hash_Map_Iterator it = hash_map_iterator(groups.buckets, groups.bucket_count);
       it.has_next && groups.buckets != nullptr;) {
    const auto* group = static_cast<const Control_Grp*>(it.next(&it)->value);
    if (group == nullptr) continue;
    // Each product runs over its own resource's states: the pass covers the largest of them.
    int32_t finals = 0;
    int32_t vc = -1;
    for (int32_t i = 0; i < m->rlp_product_list.size; ++i) {
      const Belu_Opt_Los_Prod_Demand* d = first_point(product_at(m, i));
      if (d == nullptr || d->prod_cs == nullptr || d->prod_cs->control_grp_id != group->id)
        continue;
      const int32_t r = resource_of(m, d);
      if (r < 0) continue;
      const Time_DP_Final_Res_Info& info = m->time_dp_res_info[r];
      if (info.tot_partition > finals) finals = info.tot_partition;
      if (info.vc > vc) vc = info.vc;
    }
    for (int32_t f = 0; f < finals; ++f) {
      for (int32_t x = 0; x <= vc; ++x) {
        if (select_products(m, group->id, f, x) == 0) continue;
        for (int32_t i = 0; i < m->rlp_product_list.size; ++i) {
          Rlp_Product* p = product_at(m, i);
          if (p == nullptr || p->skip != 0) continue;
          const Belu_Opt_Los_Prod_Demand* d = first_point(p);
          const int32_t product = d->prod_cs->product->index;
          const int32_t r = m->time_dp_prod_res_idx[product];
          p->displacement_cost =
              m->time_dp_res_bid_price[r][f][x] * m->time_dp_prod_res_qty[product];
        }
        if (belu_opt_bar_prepare_scratch(m) != 0) return;
        belu_opt_bar_price_point_value(m);
        for (int32_t i = 0; i < m->rlp_product_list.size; ++i) {
          const Rlp_Product* p = product_at(m, i);
          if (p == nullptr || p->skip != 0) continue;
          const Belu_Prod_Cs* pair = first_point(p)->prod_cs;
          m->time_dp_decision[pair->time_dp_id][f][x] = p->chosen_pp;
        }
      }
    }
  }

  Timer_Stamp end;
  timer_read(&end);
  base_log("opt_perf", "belu_opt_time_dp_decision took %f seconds.\n",
           timer_elapsed_seconds(&start, &end));
  base_log("opt_debug_time_dp", "Exiting belu_opt_time_dp_decision... \n");
}

}  // extern "C"
