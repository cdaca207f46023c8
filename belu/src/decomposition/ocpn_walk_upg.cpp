// The occupancy forecast's expected net demand after walks and after upgrades, night by night,
// with its debug tables.
#include "base/log.h"
#include "base/memory.h"
#include "base/ordered_array.h"
#include "decomposition/ocpn_internal.h"
#include "decomposition/ocpn_rev_fcst.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_tables.h"
#include "model/belu_instance.h"
#include "model/belu_resource.h"

namespace {

// Turns the net demand of the earlier stages into final occupancy, revenue and adjusted revenue.
// belu_opt_ocpn_rev_fcst_walk_upg sums both stages into demand and unit rates, has the LP choose
// walks and upgrades, takes the walks out, has the upgrades allocated and writes the result to the
// manager. The record's demand is changed in place along the way, so the order of these steps and
// of the debug tables between them matters. Upgraded units are kept apart in g, because they carry
// the rates of the resource they came from.
constexpr double kMin = 1e-6;

// The first three value columns are filled alike in this table and the next; write_cells then adds
// the columns particular to each.
const Output_Adapter_Params kAfterWalkTemplate =
    OCPN_CELL_TEMPLATE("exp_net_dmd_aft_walk", 4, "demand", "revenue", "adj_rev", "walk");
const Output_Adapter_Params kAfterUpgradeTemplate =
    OCPN_CELL_TEMPLATE("exp_net_dmd_aft_upg", 6, "demand", "revenue", "adj_rev", "upg_demand",
                       "upg_revenue", "upg_adj_rev");
const Output_Adapter_Params kResultTemplate =
    OCPN_CELL_TEMPLATE("ocpn_rev_fcst", 3, "occupancy_fcst", "revenue_fcst", "adj_rev_fcst");

// Widened before multiplying, because the product can pass 32 bits: 2000 nights, 2000 resources
// and 600 segments make 2.4 billion cells.
uint64_t cells(const Belu_Opt_Manager* m) {
  return static_cast<uint64_t>(m->num_od) * static_cast<uint64_t>(m->num_res) *
         static_cast<uint64_t>(m->num_cs);
}

uint64_t edge_slots(const Belu_Opt_Manager* m) {
  return static_cast<uint64_t>(m->num_od) * static_cast<uint64_t>(m->upgrade_edge_list_size);
}

// Nothing is cleared here, so the record's promise of zero values rests on BASE_MALLOC. A count of
// 0 gives null, which free_doubles accepts.
double* zero_doubles(uint64_t n) {
  return n == 0 ? nullptr : static_cast<double*>(BASE_MALLOC(n * sizeof(double)));
}

// The count must be the one used for the allocation, since the release is told the size.
void free_doubles(double* values, uint64_t n) {
  if (values != nullptr) BASE_FREE(values, n * sizeof(double));
}

// Position of an upgrade within one night's block; callers add night * upgrade_edge_list_size to
// reach the night.
int32_t edge(const Belu_Opt_Manager* m, const Belu_Resource* from, const Belu_Resource* to) {
  return m->upgrade_edge_index[from->index][to->index];
}

// The resources in processing order: those nothing is upgraded into first (level 0), then
// each resource one level above the highest of the resources upgraded into it, by index
// within a level. Returns the number placed (all of them for a graph without cycles).
int32_t upgrade_hierarchy(const Belu_Opt_Manager* m, int32_t* order, int32_t* level) {
  const int32_t R = m->num_res;
  int32_t placed = 0;
  for (int32_t r = 0; r < R; ++r) {
    // Marks a resource that has no place yet.
    level[r] = -1;
    if (m->instance->resource_list[r]->upgrade_from.size == 0) {
      level[r] = 0;
      order[placed++] = r;
    }
  }
  int32_t highest = 0;
  for (int32_t L = 0; placed < R; ++L) {
    const int32_t before = placed;
    for (int32_t r = 0; r < R; ++r) {
      if (level[r] >= 0) continue;
      const Array_List_Struct& from = m->instance->resource_list[r]->upgrade_from;
      bool ready = true;
      for (int32_t i = 0; i < from.size && ready; ++i) {
        const int32_t l = level[opt_ref_list_at<Belu_Resource>(from, i)->index];
        // The test against L matters because levels are handed out during the pass. With upgrades
        // A to B, A to C and B to C, pass 0 puts B on level 1; C must then wait for pass 1 and
        // gets level 2.
        ready = l >= 0 && l <= L;
      }
      if (!ready) continue;
      level[r] = L + 1;
      highest = L + 1;
      order[placed++] = r;
    }
    // The loader rejects cycles; should one slip through, its resources are left out rather
    // than looping for ever.
    if (placed == before && L > R) break;
  }
  base_log("opt_debug_ocpn_rev_fcst", "The lowest level in the upgrade hierarchy is level 0\n");
  base_log("opt_debug_ocpn_rev_fcst", "The highest level in the upgrade hierarhcy is = %d\n",
           highest);
  if (base_debug_flag_enabled("opt_debug_ocpn_rev_fcst")) {
    for (int32_t i = 0; i < placed; ++i) {
      base_log("opt_debug_ocpn_rev_fcst", "level = %d, res_idx = %d\n", level[order[i]], order[i]);
    }
  }
  return placed;
}

void log_list(const char* title, const Cs_Dmd* list, int32_t n) {
  if (!base_debug_flag_enabled("opt_debug_ocpn_rev_fcst")) return;
  base_log("opt_debug_ocpn_rev_fcst", "%s", title);
  for (int32_t i = 0; i < n; ++i) {
    base_log("opt_debug_ocpn_rev_fcst", "cs_idx = %d, demand = %f, rate = %f\n", list[i].cs_idx,
             list[i].demand, list[i].rate);
  }
}

// The sorter takes the addresses of the array pointer and the count, so it is given local copies.
// The elements themselves are sorted in place.
void sort_by_rate(Cs_Dmd* list, int32_t n) {
  void* data = list;
  int32_t size = n;
  sort_ordered_array(&data, &size, sizeof(Cs_Dmd), 1, cs_dmd_compare_rate);
}

// Revenue and adjustment are kept as totals, so units of different rates can share a cell and the
// mean rate is found by division. Two units at 100 and one at 70 make 3 units with 270, a mean of
// 90.
void add_upgrade(Upg_Dmd& cell, double amount, double rate, double adj) {
  cell.upg_demand += amount;
  cell.upg_revenue += rate * amount;
  cell.upg_adj += adj * amount;
}

// Workflow 2: the upgrades out of r shrink to the overflow that r cannot hold itself.
void scale_upgrades_out(Belu_Opt_Manager* m, ORF_Upg_Walk* x, int32_t n, int32_t r) {
  const Belu_Resource* res = m->instance->resource_list[r];
  double* up = x->upgrades + static_cast<int64_t>(n) * m->upgrade_edge_list_size;
  double out = 0.0;
  for (int32_t i = 0; i < res->upgrade_to.size; ++i) {
    out += up[edge(m, res, opt_ref_list_at<Belu_Resource>(res->upgrade_to, i))];
  }
  // These amounts are already final: the resources upgraded into r come earlier in the processing
  // order and had their own upgrades scaled this night.
  double in = 0.0;
  for (int32_t i = 0; i < res->upgrade_from.size; ++i) {
    in += up[edge(m, opt_ref_list_at<Belu_Resource>(res->upgrade_from, i), res)];
  }
  const double K = res->effective_capacity[n];
  double own = 0.0;
  for (int32_t s = 0; s < m->num_cs; ++s) own += x->demand[n][r][s];
  // Leaves the upgrades alone when there are none worth scaling, or when r would have no free room
  // after them. Passing this test also means need is below out, so the factor can only shrink.
  if (!(out > kMin && K + out - in - own > kMin && res->upgrade_to.size > 0)) return;
  const double need = in - K + own;
  // With capacity 100, own demand 90, 20 coming in and 15 going out, need is 10 and the factor 10
  // / 15, so 10 units go out. When r can hold everything itself, the factor is 0 and all upgrades
  // out are cancelled.
  const double factor = (need > 0.0 ? need : 0.0) / out;
  for (int32_t i = 0; i < res->upgrade_to.size; ++i) {
    up[edge(m, res, opt_ref_list_at<Belu_Resource>(res->upgrade_to, i))] *= factor;
  }
}

// The value of what must fit the template: 0 writes the state after walks, 1 after upgrades, 2 the
// final result from the manager. g is read for 1 alone.
void write_cells(Belu_Opt_Manager* m, const Output_Adapter_Params& templ, const ORF_Upg_Walk* x,
                 const Belu_Opt_Ocpn_Rev_Fcst* f, Upg_Dmd*** g, int32_t what) {
  Ocpn_Table t(m, templ);
  for (int32_t n = 0; n < m->num_od; ++n) {
    for (int32_t r = 0; r < m->num_res; ++r) {
      for (int32_t s = 0; s < m->num_cs; ++s) {
        t.cell_keys(n, r, s);
        if (what == 2) {
          const Belu_Opt_OcpnRev_Fcst& o = m->ocpn_rev_fcst[n][r][s];
          t.put(o.occupancy).put(o.revenue).put(o.adj_revenue).add_row();
          continue;
        }
        // Revenue kept from washed units stays with its original cell; walks and upgrades do not
        // move it, so it is added outside demand times rate.
        const double U =
            f->exp_net_dmd[n][r][s].exp_unref_rev + f->exp_net_onbk[n][r][s].rooms_unref_rev;
        const double d = x->demand[n][r][s];
        const double rate = x->rate[n][r][s];
        // With d = 10, a rate of 100, an adjustment of 5 and U = 30, the revenue is 1030 and the
        // adjusted revenue 1080.
        t.put(d).put(d * rate + U).put(U + (x->adj_rate[n][r][s] + rate) * d);
        if (what == 0) {
          t.put(x->walks[(static_cast<int64_t>(n) * m->num_res + r) * m->num_cs + s]);
        } else {
          const Upg_Dmd& G = g[n][r][s];
          // upg_adj holds the adjustment alone, so the upgraded revenue is added to give this
          // column the same meaning as adj_rev.
          t.put(G.upg_demand).put(G.upg_revenue).put(G.upg_adj + G.upg_revenue);
        }
        t.add_row();
      }
    }
  }
  t.close();
}

}  // namespace

extern "C" {

// Equal rates compare as 0, so the order among them is left to the sorter.
int32_t cs_dmd_compare_rate(void* a, void* b) {
  const double x = static_cast<const Cs_Dmd*>(a)->rate;
  const double y = static_cast<const Cs_Dmd*>(b)->rate;
  return x > y ? -1 : (x < y ? 1 : 0);
}

ORF_Upg_Walk* belu_opt_orf_upg_walk_create(Belu_Opt_Manager* m) {
  auto* x = static_cast<ORF_Upg_Walk*>(BASE_MALLOC(sizeof(ORF_Upg_Walk)));
  x->demand = OPT_TABLE_3D(double, m->num_od, m->num_res, m->num_cs);
  x->rate = OPT_TABLE_3D(double, m->num_od, m->num_res, m->num_cs);
  x->adj_rate = OPT_TABLE_3D(double, m->num_od, m->num_res, m->num_cs);
  x->walks = zero_doubles(cells(m));
  x->upgrades = zero_doubles(edge_slots(m));
  return x;
}

void belu_opt_orf_upg_walk_free(Belu_Opt_Manager* m, ORF_Upg_Walk* x) {
  if (x == nullptr) return;
  OPT_TABLE_3D_FREE(double, x->demand, m->num_od, m->num_res, m->num_cs);
  OPT_TABLE_3D_FREE(double, x->rate, m->num_od, m->num_res, m->num_cs);
  OPT_TABLE_3D_FREE(double, x->adj_rate, m->num_od, m->num_res, m->num_cs);
  free_doubles(x->walks, cells(m));
  free_doubles(x->upgrades, edge_slots(m));
  BASE_FREE(x, sizeof(ORF_Upg_Walk));
}

void belu_opt_ocpn_rev_fcst_allocate_upgrades(Belu_Opt_Manager* m, ORF_Upg_Walk* x, Upg_Dmd*** g) {
  const int32_t R = m->num_res;
  const int32_t C = m->num_cs;
  if (R <= 0 || m->num_od <= 0) return;
  // Room for at least one entry, so that the lists are real allocations even without segments.
  const uint64_t list_bytes = static_cast<uint64_t>(C > 0 ? C : 1) * sizeof(Cs_Dmd);
  auto* own = static_cast<Cs_Dmd*>(BASE_MALLOC(list_bytes));
  auto* upgraded = static_cast<Cs_Dmd*>(BASE_MALLOC(list_bytes));
  auto* order = static_cast<int32_t*>(BASE_MALLOC(R * sizeof(int32_t)));
  auto* level = static_cast<int32_t*>(BASE_MALLOC(R * sizeof(int32_t)));
  // The hierarchy does not depend on the night, so one order serves the whole horizon.
  const int32_t placed = upgrade_hierarchy(m, order, level);
  const bool workflow_2 = m->instance->workflow == 2;
  const int32_t E = m->upgrade_edge_list_size;

  for (int32_t n = 0; n < m->num_od; ++n) {
    // Sources come before their targets. When r is reached, all units upgraded into it are already
    // in g and can be passed on.
    for (int32_t h = 0; h < placed; ++h) {
      const int32_t r = order[h];
      const Belu_Resource* res = m->instance->resource_list[r];
      // These flags last for one resource and night. The lists are built at the first upgrade
      // worth moving and then shared by the other targets of r.
      bool own_loaded = false;
      bool own_sorted = false;
      bool upgraded_built = false;
      bool own_demand = false;
      // Has to run before the amounts are read below, as it rewrites them.
      if (workflow_2) scale_upgrades_out(m, x, n, r);
      for (int32_t k = 0; k < res->upgrade_to.size; ++k) {
        const Belu_Resource* to = opt_ref_list_at<Belu_Resource>(res->upgrade_to, k);
        const int32_t t = to->index;
        const double u = x->upgrades[static_cast<int64_t>(n) * E + edge(m, res, to)];
        if (u <= kMin) continue;
        base_log("opt_debug_ocpn_rev_fcst",
                 "UPGRADE: od_idx = %d, from_res_idx = %d, to_res_idx = %d, upg = %f\n", n, r, t,
                 u);
        // The amount already found for this target, out of the u units wanted.
        double A = 0.0;
        bool done = false;
        if (!own_loaded) {
          own_loaded = true;
          for (int32_t s = 0; s < C; ++s) {
            // The adjustment is left at 0, since this list serves to order the segments; the loop
            // reads the live rates from the record.
            own[s] = {x->demand[n][r][s], x->rate[n][r][s], 0.0, s};
            if (own[s].demand > kMin) own_demand = true;
          }
        }
        if (own_demand) {
          if (!own_sorted) {
            own_sorted = true;
            sort_by_rate(own, C);
            log_list("OWN DEMANDS SORTED:\n", own, C);
          }
          for (int32_t i = 0; i < C && !done; ++i) {
            const int32_t s = own[i].cs_idx;
            // Read from the record and not from the list, because an earlier target may have taken
            // from this segment.
            const double d = x->demand[n][r][s];
            if (!(d > kMin)) continue;
            const double rate = x->rate[n][r][s];
            const double adj = x->adj_rate[n][r][s];
            // The tolerance lets a cell that falls short by mere rounding complete the upgrade.
            // For u = 5 with 3 units at 200 and 4 at 150, the first segment gives all 3 and the
            // second gives 2 and keeps 2.
            if (u - kMin <= A + d) {
              const double take = u - A;
              x->demand[n][r][s] = d - take;
              add_upgrade(g[n][t][s], take, rate, adj);
              done = true;
            } else {
              x->demand[n][r][s] = 0.0;
              A += d;
              add_upgrade(g[n][t][s], d, rate, adj);
              // With the last entry drained the resource has no own demand left, so later targets
              // go straight to the units upgraded into it.
              if (i == C - 1) own_demand = false;
            }
          }
        }
        if (done) continue;
        // Units upgraded into r move on only after its own demand falls short. The snapshot of
        // mean rates stays valid for later targets: g of r receives no more units, and taking
        // units at the mean leaves the mean unchanged.
        if (!upgraded_built) {
          upgraded_built = true;
          for (int32_t s = 0; s < C; ++s) {
            const Upg_Dmd& cell = g[n][r][s];
            const bool some = cell.upg_demand > kMin;
            // The guard avoids dividing by an empty cell.
            upgraded[s] = {cell.upg_demand, some ? cell.upg_revenue / cell.upg_demand : 0.0,
                           some ? cell.upg_adj / cell.upg_demand : 0.0, s};
          }
          sort_by_rate(upgraded, C);
          log_list("UPG DEMANDS SORTED:\n", upgraded, C);
        }
        for (int32_t i = 0; i < C && !done; ++i) {
          const int32_t s = upgraded[i].cs_idx;
          Upg_Dmd& from = g[n][r][s];
          const double d = from.upg_demand;
          if (!(d > kMin)) continue;
          if (u - kMin <= A + d) {
            const double take = u - A;
            from.upg_demand = d - take;
            // The units leave at the mean rate. From 3 units with 270, taking 1 removes 90 and
            // leaves 2 with 180.
            from.upg_revenue -= upgraded[i].rate * take;
            from.upg_adj -= upgraded[i].adj_rate * take;
            add_upgrade(g[n][t][s], take, upgraded[i].rate, upgraded[i].adj_rate);
            done = true;
          } else {
            // A whole cell moves as its totals, which avoids the rounding of mean times amount,
            // and the source is cleared exactly.
            Upg_Dmd& into = g[n][t][s];
            into.upg_demand += from.upg_demand;
            into.upg_revenue += from.upg_revenue;
            into.upg_adj += from.upg_adj;
            from = Upg_Dmd{};
            A += d;
          }
        }
        // What could be found has already been moved and stays moved; the shortfall is reported
        // and the run goes on with the next target.
        if (!done) {
          base_log("WARNING",
                   "Not enough demand to fulfill upgrade: service period = %d, from_resource_idx "
                   "= %d,  to_resource_idx = %d\n",
                   m->opt_start_period + n, r, t);
          belu_instance_set_status(m->instance, 1);
        }
      }
    }
  }

  BASE_FREE(own, list_bytes);
  BASE_FREE(upgraded, list_bytes);
  BASE_FREE(order, R * sizeof(int32_t));
  BASE_FREE(level, R * sizeof(int32_t));
}

void belu_opt_ocpn_rev_fcst_walk_upg(Belu_Opt_Manager* m, Belu_Opt_Ocpn_Rev_Fcst* f) {
  base_log("opt_debug", "Entering belu_opt_ocpn_rev_fcst_walk_upg... \n");
  ORF_Upg_Walk* x = belu_opt_orf_upg_walk_create(m);
  Upg_Dmd*** g = OPT_TABLE_3D(Upg_Dmd, m->num_od, m->num_res, m->num_cs);
  for (int32_t n = 0; n < m->num_od; ++n) {
    for (int32_t r = 0; r < m->num_res; ++r) {
      for (int32_t s = 0; s < m->num_cs; ++s) {
        const Exp_Net_Dmd& D = f->exp_net_dmd[n][r][s];
        const Exp_Net_Onbk& O = f->exp_net_onbk[n][r][s];
        const double demand = D.exp_net_demand + O.net_rooms_sold;
        x->demand[n][r][s] = demand;
        // Cells with next to no demand keep the zero rates they were created with, which avoids
        // dividing by almost nothing.
        if (demand > kMin) {
          const double revenue = D.exp_net_daily_revenue + O.net_rooms_revenue;
          x->rate[n][r][s] = revenue / demand;
          // Both adjusted revenues include the plain revenue, so it is subtracted once as a sum.
          // With demand 10, revenue 1100 and adjusted revenues of 640 and 510, the adjustment per
          // unit is 50 / 10 = 5.
          x->adj_rate[n][r][s] = (O.net_rooms_adj_rev - revenue + D.exp_net_daily_adj_rev) / demand;
        }
      }
    }
  }

  // Frees the records on every way out of this function.
  struct Release {
    Belu_Opt_Manager* m;
    ORF_Upg_Walk* x;
    Upg_Dmd*** g;
    ~Release() {
      belu_opt_orf_upg_walk_free(m, x);
      OPT_TABLE_3D_FREE(Upg_Dmd, g, m->num_od, m->num_res, m->num_cs);
    }
  } release{m, x, g};

  int32_t result = belu_opt_ocpn_rev_fcst_dlp(m, x);
  // A programme refused for its data (a value past what the solver takes, an LP too large)
  // has failed this instance with its message: no second try.
  if (result != 0 && !belu_instance_is_failed(m->instance)) {
    // Nothing has been taken out of the demand yet, so the retry starts from the same demand and
    // rates.
    result = belu_opt_ocpn_rev_fcst_dlp(m, x);
  }
  if (result != 0) {
    // A programme without an optimum comes from this hotel's data: the instance fails and the
    // other instances go on.
    if (!belu_instance_is_failed(m->instance)) {
      base_log("FATAL",
               "instance %d: the occupancy forecast's LP found no optimal solution (solver status "
               "%d), so the instance is not optimised\n",
               m->instance->id, result);
      belu_instance_set_status(m->instance, 4);
    }
    // The manager's forecast cells are not filled on this path; callers learn of it from the
    // instance status.
    return;
  }

  for (int32_t n = 0; n < m->num_od; ++n) {
    for (int32_t r = 0; r < m->num_res; ++r) {
      for (int32_t s = 0; s < m->num_cs; ++s) {
        // Must come before the allocation, so that upgrades draw on demand that was not walked.
        x->demand[n][r][s] -= x->walks[(static_cast<int64_t>(n) * m->num_res + r) * m->num_cs + s];
      }
    }
  }
  const bool tables = ocpn_tables_wanted();
  // Written now because the allocation below changes the same demand in place.
  if (tables) write_cells(m, kAfterWalkTemplate, x, f, g, 0);
  belu_opt_ocpn_rev_fcst_allocate_upgrades(m, x, g);
  if (tables) write_cells(m, kAfterUpgradeTemplate, x, f, g, 1);

  for (int32_t n = 0; n < m->num_od; ++n) {
    for (int32_t r = 0; r < m->num_res; ++r) {
      for (int32_t s = 0; s < m->num_cs; ++s) {
        const Upg_Dmd& G = g[n][r][s];
        const double U =
            f->exp_net_dmd[n][r][s].exp_unref_rev + f->exp_net_onbk[n][r][s].rooms_unref_rev;
        const double d = x->demand[n][r][s];
        Belu_Opt_OcpnRev_Fcst& o = m->ocpn_rev_fcst[n][r][s];
        // Own demand that stayed plus units upgraded in. With 8 left at rate 100, 2 upgraded in
        // with revenue 140 and U = 30, the occupancy is 10 and the revenue 970.
        o.occupancy = d + G.upg_demand;
        o.revenue = d * x->rate[n][r][s] + G.upg_revenue + U;
        // Builds on o.revenue, which already holds the upgraded revenue and U, so it has to be set
        // after it.
        o.adj_revenue = d * x->adj_rate[n][r][s] + G.upg_adj + o.revenue;
      }
    }
  }
  if (tables) write_cells(m, kResultTemplate, x, f, g, 2);
  base_log("opt_debug", "Returning from belu_opt_ocpn_rev_fcst_walk_upg... \n");
}

}  // extern "C"
