// Workflow 2's occupancy and revenue forecast: the master LP re-solved with every product held
// to its decided price point, its accepted demand added to the bookings on hand, corrected for
// cancel-rebook, upgrades allocated to segments and walks taken out.
#include "base/reverse_map.h"
#include "decomposition/ocpn_rev_fcst.h"
#include "decomposition/opt_product_resources.h"
#include "lp/rlp/dlp_internal.h"
#include "model/belu_customer_segment.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"

using namespace belu_rlp;

namespace {

// Demand, bookings and walks at or below this size are treated as none, which also keeps tiny
// demand from being used as a divisor.
constexpr double kMin = 1e-6;

// The solution values the forecast reads, each with its column indexes.
struct Values {
  // A negative count is stored as zero, so an absent variable block gives an empty set whose read
  // succeeds.
  int32_t count = 0;
  double* value = nullptr;
  int32_t* index = nullptr;

  explicit Values(int32_t n) : count(n > 0 ? n : 0) {
    value = lp_alloc<double>(count, "sizeof(double)*count");
    index = lp_alloc<int32_t>(count, "sizeof(int)*count");
  }
  ~Values() {
    lp_release(value, count);
    lp_release(index, count);
  }
  // The destructor releases both arrays, so a copy would release them twice.
  Values(const Values&) = delete;
  Values& operator=(const Values&) = delete;
  double operator[](int64_t i) const { return value[i]; }
  // 0 when read (nothing to read reads).
  int32_t read(LP* lp) { return read_vector(lp, ZRLNQS_VEC_VALUES, count, value, index); }
};

// The scratch of one forecast: walk and upgrade record, upgraded demand.
struct Scratch {
  // The manager is kept because the tables must be freed with the dimensions they were allocated
  // with; these counts may not change while a Scratch lives. Freeing in the destructor covers the
  // early returns of the forecast.
  Belu_Opt_Manager* m;
  ORF_Upg_Walk* x;
  Upg_Dmd*** g;
  explicit Scratch(Belu_Opt_Manager* manager)
      : m(manager),
        x(belu_opt_orf_upg_walk_create(manager)),
        g(OPT_TABLE_3D(Upg_Dmd, manager->num_od, manager->num_res, manager->num_cs)) {}
  ~Scratch() {
    OPT_TABLE_3D_FREE(Upg_Dmd, g, m->num_od, m->num_res, m->num_cs);
    belu_opt_orf_upg_walk_free(m, x);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

// The nights that both the LP and the manager's tables cover. Loops that write to the tables stop
// here, while the LP's own column numbering keeps numServicePeriods as its stride.
int32_t nights_of(const LP* lp) {
  const int32_t od = lp->manager->num_od;
  return lp->numServicePeriods < od ? lp->numServicePeriods : od;
}

// Holds every product's t columns to its decided price point; a closed product offers none.
void fix_prices(LP* lp) {
  for (int32_t p = 0; p < lp->numProducts; ++p) {
    const Rlp_Product* rp = getRlpProduct(lp, p);
    for (int32_t g = 0; g < getNumPriceGridValues(lp, p); ++g) {
      const int32_t t = getIdxForVar_t(lp, rp->first_grid_value_idx + g);
      // Equal bounds fix the column. With four price points and chosen_pp 2 the columns become 0,
      // 0, 1, 0; a negative chosen_pp gives all zeros. The change is made in the LP itself and
      // reaches the solver at the next load.
      lp->lb[t] = lp->ub[t] = (rp->chosen_pp >= 0 && g == rp->chosen_pp) ? 1.0 : 0.0;
    }
  }
}

// Accepted demand of the solution at the decided prices.
void add_accepted_demand(LP* lp, ORF_Upg_Walk* x, const Values& X, const Values& sales) {
  const int32_t S = nights_of(lp);
  for (int32_t p = 0; p < lp->numProducts; ++p) {
    const LP_Product_Info& info = lp->productInfo[p];
    const Belu_Opt_Los_Prod_Demand* f = info.first;
    if (f == nullptr || f->prod_cs == nullptr) continue;
    const int32_t ssIdx = f->arrival_dt - lp->firstServicePeriod;
    base_assert(ssIdx >= 0 ? 1 : 0, "ssIdx >= 0", __FILE__, __LINE__,
                "ssIdx needs to be greater than or equal to zero\n");
    const int32_t L = f->los;
    const int32_t c = f->prod_cs->cs->index;
    double E = 0.0, H = 0.0;
    getEffRevenueAndShowProb(lp, p, &E, &H);
    const int32_t first = getRlpProduct(lp, p)->first_grid_value_idx;
    const int32_t G = getNumPriceGridValues(lp, p);
    // The end is computed in 64 bits so that a long stay cannot overflow, then cut at the horizon:
    // a start at 5 with 4 nights and S = 7 covers nights 5 and 6. A stay of no nights leaves the
    // loop empty, so the division by L is not reached.
    const int64_t end64 = static_cast<int64_t>(ssIdx) + L;
    const int32_t end = end64 < S ? static_cast<int32_t>(end64) : S;
    for (int32_t u = 0; u < info.numUses; ++u) {
      const int32_t r = info.useRes[u];
      const double q = info.useQty[u];
      const double P1 = info.useRevPct[u];
      const double P2 = info.useAdjPct[u];
      for (int32_t n = ssIdx; n < end; ++n) {
        // Demand is counted as units expected to show: 4 accepted units with quantity 1 and a show
        // probability of 0.81 add 3.24 to each night.
        x->demand[n][r][c] += X[p] * q * H;
        for (int32_t g = 0; g < G; ++g) {
          const Belu_Opt_Los_Prod_Demand* d = getPriceGrid(lp, p, g);
          const double sigma = sales[first + g] / L;
          // Revenue comes from the sales column of each price point, spread evenly over the stay.
          // The price net of adjustment is weighted with the effective revenue factor E, the
          // adjustment with the show probability H.
          x->rate[n][r][c] += E * P1 * (d->los_price - d->rev_adj_rate) * sigma / 100.0;
          x->adj_rate[n][r][c] += H * P2 * d->rev_adj_rate * sigma / 100.0;
        }
      }
    }
  }
}

// Refund fractions of a booking on hand: those of the pair's RLP product for its stay (first
// booking window), else full refunds.
void refunds_of(const LP* lp, const Belu_Prod_Cs* pair, int32_t r0, const Sold_Info* o, double* cr,
                double* nr) {
  *cr = 1.0;
  *nr = 1.0;
  // The caller's values stay at full refunds if the stay length is unknown to the map or the start
  // is outside the LP's horizon, since no product list exists for such a stay.
  const int32_t l = reverse_map_get_index(o->service_length, instance_of(lp)->service_key_map);
  const int32_t ss = o->service_start - lp->firstServicePeriod;
  if (l < 0 || l >= lp->numServiceLengths || ss < 0 || ss >= lp->numServicePeriods) return;
  const IntList* set = getProductsOfResAndStay(lp, r0, getSsSlIndex(lp, ss, l));
  for (int32_t i = 0; i < set->count; ++i) {
    const Belu_Opt_Los_Prod_Demand* f = lp->productInfo[set->items[i]].first;
    if (f == nullptr || f->prod_cs == nullptr) continue;
    if (f->prod_cs->product == pair->product && f->prod_cs->cs == pair->cs &&
        (f->hb_id == -1 || f->hb_id == 0)) {
      *cr = f->cancel_refund_pct / 100.0;
      *nr = f->noshow_refund_pct / 100.0;
      return;
    }
  }
}

// Adds the bookings on hand to the same sums as the accepted demand, pair by pair: first the stays
// starting inside the horizon, then those begun before it. Excluded pairs and products without
// resources are left out, and the latter check also makes uses[0] valid below.
void add_on_books(LP* lp, ORF_Upg_Walk* x) {
  const Belu_Opt_Manager* m = lp->manager;
  const Belu_Instance* in = m->instance;
  const int32_t S = nights_of(lp);
  for (int32_t p = 0; p < m->num_prod; ++p) {
    for (int32_t s = 0; s < m->num_cs; ++s) {
      const Belu_Prod_Cs* pair = in->prod_cs_matrix[p][s];
      if (pair == nullptr || pair->excluded != 0 || pair->product == nullptr) continue;
      const Opt_Product_Resources uses(pair->product);
      if (uses.count() == 0) continue;
      const int32_t c = pair->cs->index;
      // Every resource of the product with its revenue shares.
      auto each_resource = [&](auto&& add) {
        opt_for_each_resource_attr(
            pair->product, [&](const Belu_Resource* res, const Prod_Res_Attr* a) {
              add(res->index, a->quantity, a->revenue_pct, a->revenue_pct_base);
            });
      };
      for (int32_t od = 0; od < S && pair->sold_lists != nullptr; ++od) {
        const Sold_List* list = pair->sold_lists[od];
        for (int32_t j = 0; list != nullptr && j < list->size; ++j) {
          const auto* o = opt_ref_list_at<Sold_Info>(*list, j);
          if (o == nullptr || o->service_length <= 0) continue;
          double cr = 1.0, nr = 1.0;
          refunds_of(lp, pair, uses[0].index, o, &cr, &nr);
          const double k = o->cancel_rate;
          const double v = o->noshow_rate;
          // The share of revenue kept after refunds, a no-show being possible only if the booking
          // was not cancelled. With k = 0.1, v = 0.05, cr = 1 and nr = 0.5, E = 1 - 0.1 - 0.5 *
          // 0.05 * 0.9 = 0.8775, while H = 0.9 * 0.95 = 0.855.
          const double E = 1.0 - cr * k - nr * v * (1.0 - k);
          const double H = (1.0 - k) * (1.0 - v);
          checkEffRevenueAndShowProb(lp, E, H);
          const double u = o->sold;
          const double L = o->service_length;
          const int64_t end64 = static_cast<int64_t>(od) + o->service_length;
          const int32_t end = end64 < S ? static_cast<int32_t>(end64) : S;
          each_resource([&](int32_t r, double q, double P1, double P2) {
            for (int32_t n = od; n < end; ++n) {
              x->demand[n][r][c] += H * u * q;
              // The record's revenue is used as the total for all its units, so it is divided by
              // the nights but not multiplied by the units sold, unlike demand above.
              x->rate[n][r][c] += E * o->revenue * P1 / L / 100.0;
              x->adj_rate[n][r][c] += H * o->rev_adj * P2 / L / 100.0;
            }
          });
        }
      }
      // Stays begun before the horizon, each once, on their nights inside it.
      const Array_List_Struct& past = pair->past_sold_list;
      for (int32_t j = 0; j < past.size; ++j) {
        const auto* o = opt_ref_list_at<Sold_Info>(past, j);
        if (o == nullptr || !(o->sold > kMin) || o->service_length <= 0) continue;
        const double k = o->cancel_rate;
        const double v = o->noshow_rate;
        // No refunds are looked up for these stays. With full refunds E would be 1 - k - v * (1 -
        // k), which equals (1 - k) * (1 - v), so H serves for revenue as well.
        const double H = (1.0 - k) * (1.0 - v);
        const double u = o->sold;
        const double L = o->service_length;
        const int64_t start64 = static_cast<int64_t>(o->service_start) - lp->firstServicePeriod;
        const int64_t end64 = start64 + o->service_length;
        // Both ends are clamped to the horizon. A stay of 5 nights that began 2 nights early has
        // start64 = -2 and end64 = 3, so it covers nights 0 to 2, each with a fifth of the
        // revenue.
        const int32_t begin = start64 > 0 ? static_cast<int32_t>(start64 < S ? start64 : S) : 0;
        const int32_t end = end64 < S ? static_cast<int32_t>(end64 > 0 ? end64 : 0) : S;
        each_resource([&](int32_t r, double q, double P1, double P2) {
          for (int32_t n = begin; n < end; ++n) {
            x->demand[n][r][c] += H * u * q;
            x->rate[n][r][c] += o->revenue * (H / L) * P1 / 100.0;
            x->adj_rate[n][r][c] += P2 * o->rev_adj * (H / L) / 100.0;
          }
        });
      }
    }
  }
}

// Revenue lost to bookings on hand that cancel and rebook into an offered product.
void subtract_cancel_rebook(LP* lp, ORF_Upg_Walk* x, const Values& CR) {
  const int32_t S = nights_of(lp);
  for (int32_t k = 0; k < lp->cancelRebookDataSize && k < CR.count; ++k) {
    const CancelRebookDataForRLP& e = lp->cancelRebookData[k];
    // An entry counts if at least one of its target products has a decided price; with all of them
    // closed there is nothing to rebook into.
    bool offered = false;
    for (int32_t i = 0; i < e.toRLPProdSize && !offered; ++i) {
      offered = getRlpProduct(lp, e.toRLPProd[i])->chosen_pp >= 0;
    }
    if (!offered || !(CR[k] > 0)) continue;
    // The loss is charged to the resources and segment of the product the booking was made in, not
    // to the target. An entry without such a product in the LP is skipped.
    const int32_t j = belu_opt_dlp_find_rebook_product(k, lp);
    if (j < 0) continue;
    const LP_Product_Info& info = lp->productInfo[j];
    const Belu_Opt_Los_Prod_Demand* f = info.first;
    if (f == nullptr || f->los <= 0) continue;
    const int32_t c = f->prod_cs->cs->index;
    const int32_t L = f->los;
    const int32_t start = f->arrival_dt - lp->firstServicePeriod;
    const int32_t begin = start > 0 ? start : 0;
    const int64_t last64 = static_cast<int64_t>(begin) + L - 1;
    const int32_t last = last64 < S - 1 ? static_cast<int32_t>(last64) : S - 1;
    for (int32_t u = 0; u < info.numUses; ++u) {
      const int32_t r = info.useRes[u];
      const double P1 = info.useRevPct[u];
      for (int32_t n = begin; n <= last; ++n) {
        // With CR = 0.5, a share of 100 percent, a rebook rate of 120, 2 units sold and 3 nights,
        // each night loses 0.5 * 100 * 120 * 2 / 300 = 40.
        x->rate[n][r][c] -= CR[k] * P1 * e.rebookRate * e.sold / (L * 100.0);
      }
    }
  }
}

}  // namespace

extern "C" {

// Fixes the prices, solves the LP again and turns the solution and the bookings into occupancy and
// revenue per night, resource and segment. It returns 0 when the forecast is written, 1 when the
// occupancy goals or a read fail, and 2 when the LP is not solved. The manager's forecast table is
// written in the last loop, after all reads have succeeded.
int32_t belu_opt_rlp_ocpn_rev_fcst(LP* lp) {
  Belu_Opt_Manager* m = lp->manager;
  Belu_Instance* in = m->instance;
  const int32_t S = nights_of(lp);
  const int32_t R = lp->numResources;
  const int32_t C = m->num_cs;
  const int32_t E = lp->numOfEdges;
  const int32_t NO = lp->numOvbkScenarios;

  Scratch scratch(m);
  ORF_Upg_Walk* x = scratch.x;
  Values X(lp->numProducts);
  for (int32_t p = 0; p < X.count; ++p) X.index[p] = getIdxForVar_x(lp, p);
  // The layout here is night first, n * E + e, as set by the index list. It differs from the
  // edge-first layout in belu_opt_dlp_get_upgrades, so the two cannot be exchanged.
  Values Y(E > 0 ? lp->numServicePeriods * E : 0);
  for (int32_t n = 0; n < lp->numServicePeriods && E > 0; ++n) {
    for (int32_t e = 0; e < E; ++e) Y.index[n * E + e] = getIdxForVar_y(lp, e, n);
  }
  Values sales(lp->numProdAndGridValues);
  for (int32_t k = 0; k < sales.count; ++k) sales.index[k] = getIdxForVar_s(lp, k);
  Values W(R * lp->numServicePeriods * NO);
  for (int32_t r = 0; r < R; ++r) {
    for (int32_t n = 0; n < lp->numServicePeriods; ++n) {
      for (int32_t k = 0; k < NO; ++k) {
        // The stride is the LP's full number of nights, not S, which may be smaller; the averaging
        // of walks below has to use the same formula.
        W.index[(r * lp->numServicePeriods + n) * NO + k] = getIdxForVar_w(lp, r, n, k);
      }
    }
  }
  Values CR(block_size(lp->var_CancelRebook));
  for (int32_t k = 0; k < CR.count; ++k) CR.index[k] = lp->var_CancelRebook.begin + k;

  // Bounds, rows, goals and objective are all changed before the solve, because belu_opt_dlp loads
  // the problem from the LP's arrays at that moment.
  fix_prices(lp);
  belu_opt_dlp_set_t_sum_rows(lp, 0);
  belu_opt_dlp_set_linkage_rows(lp, 0);
  if (belu_opt_dlp_occupancy_goals(lp) != 0) {
    base_log("FATAL", "UNABLE TO SET OCCUPANCY GOALS\n");
    belu_instance_set_status(in, 4);
    return 1;
  }
  belu_opt_dlp_set_objective(lp);
  const int32_t solved = belu_opt_dlp(lp);
  if (solved >= 2) {
    belu_instance_set_status(in, 4);
    base_log("FATAL", "Unable to solve occupancy forecast LP for instance %d\n", in->id);
    return 2;
  }
  // A time limit is noted as a warning, and the forecast goes on with the values the solver has.
  if (solved == 1) {
    belu_instance_set_status(in, 1);
    base_log("WARNING", "Warning to solve occupancy forecast LP for instance %d\n", in->id);
  }
  struct Read {
    Values* values;
    const char* failure;
  };
  const Read reads[] = {{&X, "UNABLE TO OBTAIN ACCEPTED DEMAND VALUES\n"},
                        {&Y, "UNABLE TO OBTAIN OPTIMAL VALUES FOR VARIABLE Y\n"},
                        {&sales, "UNABLE TO OBTAIN OPTIMAL VALUES FOR VARIABLE S\n"},
                        {&W, "UNABLE TO OBTAIN OPTIMAL VALUES FOR VARIABLE W\n"},
                        {&CR, "UNABLE TO OBTAIN OPTIMAL VALUES FOR CANCEL-REBOOK VARIABLE \n"}};
  // All values are read before anything is added up, so a failed read ends the forecast with the
  // manager's table untouched.
  for (const Read& r : reads) {
    if (r.values->read(lp) != 0) {
      base_log(kDebugRlp, "%s", r.failure);
      return 1;
    }
  }

  add_accepted_demand(lp, x, X, sales);
  add_on_books(lp, x);
  subtract_cancel_rebook(lp, x, CR);
  for (int32_t n = 0; n < S; ++n) {
    for (int32_t r = 0; r < R; ++r) {
      for (int32_t c = 0; c < C; ++c) {
        // From here on rate and adj_rate are per unit of demand, the form in which the final loop
        // multiplies them by Q again. Where demand is negligible both become zero.
        const double Q = x->demand[n][r][c];
        if (Q > kMin) {
          x->rate[n][r][c] /= Q;
          x->adj_rate[n][r][c] /= Q;
        } else {
          x->rate[n][r][c] = x->adj_rate[n][r][c] = 0.0;
        }
      }
    }
  }
  // Takes the smaller edge count, so neither array is read or written past its end. The two have
  // different strides: the record uses the manager's edge list size, Y the LP's E.
  const int32_t edges = m->upgrade_edge_list_size < E ? m->upgrade_edge_list_size : E;
  for (int32_t n = 0; n < S; ++n) {
    for (int32_t e = 0; e < edges; ++e) {
      x->upgrades[static_cast<int64_t>(n) * m->upgrade_edge_list_size + e] = Y[n * E + e];
    }
  }
  belu_opt_ocpn_rev_fcst_allocate_upgrades(m, x, scratch.g);

  for (int32_t n = 0; n < S; ++n) {
    for (int32_t r = 0; r < R; ++r) {
      double walks = 0.0;
      for (int32_t k = 0; k < NO; ++k) walks += W[(r * lp->numServicePeriods + n) * NO + k];
      // The walks are the mean over the overbooking scenarios: 0, 2 and 4 give 2.
      if (NO > 0) walks /= NO;
      double T = 0.0;
      for (int32_t c = 0; c < C; ++c) {
        const Upg_Dmd& U = scratch.g[n][r][c];
        const double Q = x->demand[n][r][c];
        Belu_Opt_OcpnRev_Fcst& o = m->ocpn_rev_fcst[n][r][c];
        o.occupancy = Q + U.upg_demand;
        o.revenue = Q * x->rate[n][r][c] + U.upg_revenue;
        // The adjusted revenue contains the plain revenue, so the two must not be added together
        // later.
        o.adj_revenue = o.revenue + Q * x->adj_rate[n][r][c] + U.upg_adj;
        T += o.occupancy;
      }
      const double cap = getEffCap(lp, r, n);
      // Occupancy may exceed capacity by the expected walks. Beyond that the walks are raised to
      // the whole excess: with T = 105, a capacity of 100 and 2 walks, the finding is noted and
      // walks become 5, which brings occupancy down to 100.
      if (T > cap + kMin + walks) {
        base_log("WARNING", "Final occupancy exceeding capacity: OD=%d, RC=%d\n", n, r);
        belu_instance_note_finding(instance_of(lp), DQ_SEVERITY_WARNING);
        walks = T - cap;
      }
      if (walks > kMin) {
        // Walks are taken from all segments in proportion, so revenue per occupied unit stays the
        // same. With T = 101 and 2 walks each value is multiplied by 99 / 101. When walks exceed T
        // the factor is 0, which avoids a negative result and, at T = 0, a division by zero.
        const double keep = T < walks ? 0.0 : 1.0 - walks / T;
        for (int32_t c = 0; c < C; ++c) {
          Belu_Opt_OcpnRev_Fcst& o = m->ocpn_rev_fcst[n][r][c];
          o.occupancy *= keep;
          o.revenue *= keep;
          o.adj_revenue *= keep;
        }
      }
    }
  }
  return 0;
}

}  // extern "C"
