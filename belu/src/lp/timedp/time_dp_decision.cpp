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
    Belu_Prod_Cs* pair = time_dp_decided_pair(m, i);
    if (pair == nullptr || pair->time_dp_id >= 0) continue;
    BASE_ASSERT_MSG(m->num_prod_cs_id < room, "More time-dp pairs than pairs of the instance\n");
    pair->time_dp_id = m->num_prod_cs_id;
    m->time_dp_prod_cs[m->num_prod_cs_id++] = pair;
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

// The products of one control group (list indices, ascending) and, per state, those of them
// that take part in it.
struct Group_Products {
  int32_t* members = nullptr;
  int32_t* selected = nullptr;
  int32_t num_members = 0;
  int32_t num_selected = 0;
};

void collect_members(const Belu_Opt_Manager* m, int32_t group_id, Group_Products* g) {
  g->num_members = 0;
  for (int32_t i = 0; i < m->rlp_product_list.size; ++i) {
    const Belu_Opt_Los_Prod_Demand* d = first_point(product_at(m, i));
    if (d != nullptr && d->prod_cs != nullptr && d->prod_cs->control_grp_id == group_id) {
      g->members[g->num_members++] = i;
    }
  }
}

// Marks the group's products that take part in state (f, x) of their own resource: their
// resource has that state and their window is the partition's. A member whose anchor does not
// take part follows no decision in this state and sits it out too. Products outside the group
// stay skipped.
void select_products(Belu_Opt_Manager* m, Group_Products* g, int32_t f, int32_t x) {
  for (int32_t k = 0; k < g->num_members; ++k) {
    Rlp_Product* p = product_at(m, g->members[k]);
    const Belu_Opt_Los_Prod_Demand* d = first_point(p);
    const int32_t r = resource_of(m, d);
    p->skip = 1;
    if (r < 0) continue;
    const Time_DP_Final_Res_Info& info = m->time_dp_res_info[r];
    if (f >= info.tot_partition || x > info.vc) continue;
    if (d->hb_id == m->time_dp_part_bw_idx[r][f]) p->skip = 0;
  }
  g->num_selected = 0;
  for (int32_t k = 0; k < g->num_members; ++k) {
    Rlp_Product* p = product_at(m, g->members[k]);
    if (p->skip != 0) continue;
    if (p->type == 0) {
      const bool anchor_in = p->anchor_idx >= 0 && p->anchor_idx < m->rlp_product_list.size &&
                             product_at(m, p->anchor_idx)->skip == 0;
      if (!anchor_in) {
        p->skip = 1;
        continue;
      }
    }
    g->selected[g->num_selected++] = g->members[k];
  }
}

// The valuation of the state: displacement costs from the state's bid prices, the selected
// anchors' value slots cleared (no other product's are read), the choice, and its record.
void decide_state(Belu_Opt_Manager* m, const Group_Products& g, int32_t f, int32_t x) {
  for (int32_t k = 0; k < g.num_selected; ++k) {
    Rlp_Product* p = product_at(m, g.selected[k]);
    const int32_t product = first_point(p)->prod_cs->product->index;
    const int32_t r = m->time_dp_prod_res_idx[product];
    p->displacement_cost = m->time_dp_res_bid_price[r][f][x] * m->time_dp_prod_res_qty[product];
    if (p->type != 0 && p->pp_value != nullptr) {
      const int32_t n = p->price_grid_list.size;
      for (int32_t i = 0; i < n; ++i) {
        p->pp_value[i] = 0.0;
        p->pp_value_inc[i] = 0.0;
      }
    }
  }
  belu_opt_bar_price_point_value_of(m, g.selected, g.num_selected);
  for (int32_t k = 0; k < g.num_selected; ++k) {
    const Rlp_Product* p = product_at(m, g.selected[k]);
    m->time_dp_decision[first_point(p)->prod_cs->time_dp_id][f][x] = p->chosen_pp;
  }
}

}  // namespace

extern "C" {

Belu_Prod_Cs* time_dp_decided_pair(const Belu_Opt_Manager* m, int32_t i) {
  const Belu_Opt_Los_Prod_Demand* d = first_point(product_at(m, i));
  return d != nullptr ? d->prod_cs : nullptr;
}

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

  // The valuation's scratch, made on first use; each state clears the part it uses.
  if (belu_opt_bar_prepare_scratch(m) != 0) return;
  const int32_t n = m->rlp_product_list.size;
  Group_Products g;
  if (n > 0) {
    g.members = static_cast<int32_t*>(base_malloc(static_cast<uint64_t>(n) * 2 * sizeof(int32_t),
                                                  __FILE__, __LINE__, "2 * products * int32"));
    g.selected = g.members + n;
  }
  Hash_Map& groups = in->control_grp_map;
  for (Hash_Map_Iterator it = hash_map_iterator(groups.buckets, groups.bucket_count);
       n > 0 && it.has_next && groups.buckets != nullptr;) {
    const auto* group = static_cast<const Control_Grp*>(it.next(&it)->value);
    if (group == nullptr) continue;
    collect_members(m, group->id, &g);
    // Each product runs over its own resource's states: the pass covers the largest of them.
    int32_t finals = 0;
    int32_t vc = -1;
    for (int32_t k = 0; k < g.num_members; ++k) {
      const int32_t r = resource_of(m, first_point(product_at(m, g.members[k])));
      if (r < 0) continue;
      const Time_DP_Final_Res_Info& info = m->time_dp_res_info[r];
      if (info.tot_partition > finals) finals = info.tot_partition;
      if (info.vc > vc) vc = info.vc;
    }
    for (int32_t i = 0; i < n; ++i) product_at(m, i)->skip = 1;
    for (int32_t f = 0; f < finals; ++f) {
      for (int32_t x = 0; x <= vc; ++x) {
        select_products(m, &g, f, x);
        if (g.num_selected > 0) decide_state(m, g, f, x);
      }
    }
  }
  if (g.members != nullptr) {
    base_free(g.members, static_cast<uint64_t>(n) * 2 * sizeof(int32_t), __FILE__, __LINE__);
  }

  Timer_Stamp end;
  timer_read(&end);
  base_log("opt_perf", "belu_opt_time_dp_decision took %f seconds.\n",
           timer_elapsed_seconds(&start, &end));
  base_log("opt_debug_time_dp", "Exiting belu_opt_time_dp_decision... \n");
}

}  // extern "C"
