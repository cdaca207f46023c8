// The model of the deterministic LP: every row of every block with its sense and right-hand
// side, the bounds and the objective, and the changes made to a built LP in place (fixed
// overbooking, drawn demand, the t-sum and linkage switches).
#include <cmath>

#include "base/format.h"
#include "lp/rlp/dlp_internal.h"
#include "model/belu_prod_cs.h"

using namespace belu_rlp;

namespace {

// Writes the entries of one row at its place in the matrix. A simulation's copy shares the
// master's column indexes with the copies solving beside it: a writer of values only leaves
// them untouched.
struct Row_Writer {
  LP* lp;
  int32_t row;
  // Next free slot of the row. It starts at matBeg[r], so the row starts must be filled in before
  // a writer is made.
  int32_t k;
  // When set, add leaves matInd alone. The caller must then add entries in the same order as the
  // build did, or values land under the wrong columns.
  bool values_only;
  Row_Writer(LP* l, int32_t r, bool values = false)
      : lp(l), row(r), k(l->matBeg[r]), values_only(values) {}
  // Entries are placed in call order with no sorting or merging. The bound is checked before the
  // write, because one entry too many would overwrite the start of the next row.
  void add(int32_t column, double value) {
    base_assert(k < lp->matBeg[row + 1] ? 1 : 0, "k < lp->matBeg[row + 1]", __FILE__, __LINE__,
                "RLP: more entries in a row than its layout");
    if (!values_only) lp->matInd[k] = column;
    lp->matVal[k++] = value;
  }
  // Closes the row once exactly its laid-out number of entries is written. Sense and right-hand
  // side are set even by a values-only writer.
  void end(char sense, double rhs) {
    base_assert(k == lp->matBeg[row + 1] ? 1 : 0, "k == lp->matBeg[row + 1]", __FILE__, __LINE__,
                "RLP: fewer entries in a row than its layout");
    lp->rowSense[row] = sense;
    lp->rhs[row] = rhs;
  }
};

// Factor of resource r on night sp; a resource without the array counts as 1.0, which leaves the
// upgrade entries unscaled.
double show_factor(const LP* lp, int32_t r, int32_t sp) {
  const double* phi = getResource(lp, r)->lp_period_values_2;
  return phi != nullptr ? phi[sp] : 1.0;
}

// Reciprocal that gives 0 for values nearer to 0 than 1e-6, so 4 gives 0.25 and 0 gives 0. Callers
// still add the zero as an entry, which keeps the row at its laid-out length.
double inverse(double v) { return std::fabs(v) < 1e-6 ? 0.0 : 1.0 / v; }

// Upgrade entries of resource r on night sp: in, then out.
void add_upgrades(const LP* lp, Row_Writer& w, int32_t r, int32_t sp, double in, double out) {
  for (int32_t i = 0; i < ups_from(lp, r).size; ++i) {
    w.add(getIdxForVar_y(lp, edge_of(lp, from_res(lp, r, i), r), sp), in);
  }
  for (int32_t i = 0; i < ups_to(lp, r).size; ++i) {
    w.add(getIdxForVar_y(lp, edge_of(lp, r, to_res(lp, r, i)), sp), out);
  }
}

// Offset of product p in the flat list of price points. Adding g gives the index used for the s
// and t columns and for the drawn demand D.
int32_t grid_first(const LP* lp, int32_t p) { return getRlpProduct(lp, p)->first_grid_value_idx; }

double total_capacity(const LP* lp, int32_t sp) {
  double sum = 0.0;
  for (int32_t r = 0; r < lp->numResources; ++r) sum += getEffCap(lp, r, sp);
  return sum;
}

double total_washed(const LP* lp, int32_t sp) {
  double sum = 0.0;
  for (int32_t r = 0; r < lp->numResources; ++r) sum += getWashedOnbooks(lp, r, sp);
  return sum;
}

// Adds q(p, r) x H_p of every product occupying r on night sp into coefficient[p].
void add_show_coefficients(const LP* lp, int32_t sp, double* coefficient) {
  // Only adds, so the caller clears the array when it wants a single night. A product using two
  // resources with quantities 1 and 2 and show probability 0.9 ends at 2.7.
  for (int32_t r = 0; r < lp->numResources; ++r) {
    const IntList* set = getProductsOfResAndNight(lp, r, sp);
    for (int32_t i = 0; i < set->count; ++i) {
      const int32_t p = set->items[i];
      coefficient[p] += getResQty(lp, p, r) * lp->productInfo[p].showProb;
    }
  }
}

enum class Linkage_Write { Build, Demand, TOn, TOff };

// Walks the linkage rows in the builder's order. Build writes entries, senses and right-hand
// sides; Demand rewrites the values of the s entries from D, and the senses and right-hand
// sides of the s rows by the rule of the build applied to D (a member without demand must not
// hold its anchor at 0; the copy owns its senses); TOn / TOff rewrite the block with the t
// entries 1 and -1, or 0 and 0.
void write_linkage(LP* lp, Linkage_Write mode, const double* D) {
  // Rows are found by counting, not by lookup, so each mode must skip the same products and
  // advance by the same number of rows as the build.
  int32_t row = lp->constrSemiyieldableAndPriceLinkage.begin;
  const bool t_on = mode != Linkage_Write::TOff;
  const bool placing = mode == Linkage_Write::Demand;
  // Demand used for the coefficients: the drawn value as it stands when placing, otherwise the
  // expected demand.
  auto demand = [&](int32_t p, int32_t g) {
    return placing ? D[grid_first(lp, p) + g] : getPriceGridDemand(lp, p, g);
  };
  // The demand the senses go by: none at 0.001 or less, as for the expected demand.
  auto counted = [&](int32_t p, int32_t g) {
    if (!placing) return getPriceGridDemand(lp, p, g);
    const double d = D[grid_first(lp, p) + g];
    return d > 0.001 ? d : 0.0;
  };
  // Ties the share of price point g of product p to that of anchor a: t(a) - t(p) = 0. In Demand
  // mode the row holds nothing that depends on demand, so it is only counted past, which keeps the
  // cursor on the right row.
  auto t_row = [&](int32_t a, int32_t p, int32_t g) {
    Row_Writer w(lp, row++);
    if (placing) return;
    w.add(getIdxForVar_t(lp, grid_first(lp, a) + g), t_on ? 1.0 : 0.0);
    w.add(getIdxForVar_t(lp, grid_first(lp, p) + g), t_on ? -1.0 : 0.0);
    w.end('E', 0.0);
  };
  for (int32_t p = 0; p < lp->numProducts; ++p) {
    const Rlp_Product* rp = getRlpProduct(lp, p);
    if (rp->type != 0) continue;
    const Belu_Opt_Los_Prod_Demand* f = lp->productInfo[p].first;
    const char* type =
        f != nullptr && f->prod_cs != nullptr && f->prod_cs->control_type != nullptr
            ? f->prod_cs->control_type
            : "";
    // The first test also guards the second: on an empty string, type[1] would lie behind the
    // terminator.
    if (type[0] == 0 || type[1] == 0) continue;
    const int32_t a = rp->anchor_idx;
    const int32_t G = rp->price_grid_list.size;
    const char c0 = type[0], c1 = type[1];
    const bool ly = c0 == 'L' && (c1 == 'Y' || c1 == 'I');
    const bool ls = c0 == 'L' && c1 == 'S';
    const bool ns = c0 == 'N' && c1 == 'S';
    if (!ly && !ls && !ns) continue;
    // The L types pair price point g of the product with point g of the anchor; a longer grid
    // would run past the anchor's columns into other indexes. The NS type sums each grid over its
    // own length, so it is exempt.
    base_assert(ns || G <= getNumPriceGridValues(lp, a) ? 1 : 0, "G(p) <= G(anchor)", __FILE__,
                __LINE__, "RLP: a linked product has more price points than its anchor");
    if (ly) {
      for (int32_t g = 0; g < G; ++g) t_row(a, p, g);
    } else if (ls) {
      // Each price point takes two rows, the t row and then the s row. The s row equates the sold
      // fractions of demand: with demands 4 and 10 it reads -0.25 s(p) + 0.1 s(a) = 0, so selling
      // 2 of the member goes with 5 of the anchor.
      for (int32_t g = 0; g < G; ++g) {
        t_row(a, p, g);
        Row_Writer w(lp, row++, placing);
        w.add(getIdxForVar_s(lp, grid_first(lp, p) + g), -inverse(demand(p, g)));
        w.add(getIdxForVar_s(lp, grid_first(lp, a) + g), inverse(demand(a, g)));
        // With no member demand an equality would force s(a) to 0. The row becomes "at most 1"
        // instead: with an anchor demand of 10 and a member demand of 0 it reads 0.1 s(a) <= 1,
        // which allows up to 10.
        const bool none = counted(p, g) < 0.001;
        w.end(none ? 'L' : 'E', none ? 1.0 : 0.0);
      }
    } else {
      // A single row for the whole product: the sold fractions summed over its price points equal
      // the same sum over the anchor's points, whose number may differ.
      Row_Writer w(lp, row++, placing);
      double sum = 0.0;
      for (int32_t g = 0; g < G; ++g) {
        w.add(getIdxForVar_s(lp, grid_first(lp, p) + g), -inverse(demand(p, g)));
        sum += counted(p, g);
      }
      for (int32_t g = 0; g < getNumPriceGridValues(lp, a); ++g) {
        w.add(getIdxForVar_s(lp, grid_first(lp, a) + g), inverse(demand(a, g)));
      }
      // The row is relaxed only if the counted demand over the whole grid is below 0.001; one
      // price point with demand keeps the equality.
      const bool none = sum < 0.001;
      w.end(none ? 'L' : 'E', none ? 1.0 : 0.0);
    }
  }
  base_assert(row == lp->constrSemiyieldableAndPriceLinkage.end + 1 ? 1 : 0,
              "row == lp->constrSemiyieldableAndPriceLinkage.end + 1", __FILE__, __LINE__,
              "RLP: linkage rows differ from their layout");
}

// Limits the sum of v over the resources of a night to total capacity plus a house-wide allowance.
void property_rows(LP* lp) {
  for (int32_t sp = 0; sp < lp->numServicePeriods; ++sp) {
    Row_Writer w(lp, lp->constrPropOvbkBound.begin + sp);
    double oversold = 0.0;
    for (int32_t r = 0; r < lp->numResources; ++r) {
      w.add(getIdxForVar_v(lp, r, sp), 1.0);
      // Only negative remaining capacity counts, and free rooms elsewhere do not offset it: values
      // of -3 and 5 give an oversold total of 3.
      const int32_t rc = getRemCap(lp, r, sp);
      if (rc < 0) oversold -= rc;
    }
    const double house = getPropOvbkLimit(lp, sp);
    // The larger allowance wins, so a night already oversold beyond its limit still has room for
    // what is sold. Capacity 100, limit 2 and 3 oversold give 103.
    w.end('L', total_capacity(lp, sp) + (house > oversold ? house : oversold));
  }
}

// Links the three levels of sales variables: s <= demand x t for each price point, and x as the
// sum of its s.
void relate_rows(LP* lp) {
  for (int32_t k = 0; k < lp->numProdAndGridValues; ++k) {
    int32_t p = 0, g = 0;
    getProdAndGridOfIdx(lp, k, &p, &g);
    Row_Writer w(lp, lp->constrRelate_s_and_t.begin + k);
    // The s entry must come first and the t entry second: belu_opt_dlp_place_demand overwrites the
    // second value of the row by position.
    w.add(getIdxForVar_s(lp, k), 1.0);
    w.add(getIdxForVar_t(lp, k), -getPriceGridDemand(lp, p, g));
    w.end('L', 0.0);
  }
  for (int32_t p = 0; p < lp->numProducts; ++p) {
    Row_Writer w(lp, lp->constrRelate_x_and_s.begin + p);
    w.add(getIdxForVar_x(lp, p), 1.0);
    for (int32_t g = 0; g < getNumPriceGridValues(lp, p); ++g) {
      w.add(getIdxForVar_s(lp, grid_first(lp, p) + g), -1.0);
    }
    w.end('E', 0.0);
  }
  belu_opt_dlp_set_t_sum_rows(lp, 1);
}

// For each product a cancelled booking could move to, the rebook variable plus the profit at the
// offered price must reach the refund. With refund 100 and the full share on a price of profit 80,
// the variable is at least 20. The row cursor is passed by pointer so that the build can check
// where it ends.
void cancel_rebook_rows(LP* lp, int32_t* row) {
  for (int32_t j = 0; j < lp->cancelRebookDataSize && lp->cancelRebook; ++j) {
    const CancelRebookDataForRLP& e = lp->cancelRebookData[j];
    for (int32_t i = 0; i < e.toRLPProdSize; ++i) {
      const int32_t q = e.toRLPProd[i];
      Row_Writer w(lp, (*row)++);
      w.add(getIdxForVar_CancelRebook(lp, j), 1.0);
      for (int32_t g = 0; g < getNumPriceGridValues(lp, q); ++g) {
        w.add(getIdxForVar_t(lp, grid_first(lp, q) + g), getPriceGridProfit(lp, q, g));
      }
      w.end('G', e.refund);
    }
  }
}

}  // namespace

extern "C" {

// New sales plus net upgrades into the resource, less v, stay at or below minus the rooms on the
// books; in other words, books plus sales fit under the level v.
void belu_opt_dlp_capacity_rows(LP* lp) {
  const int32_t S = lp->numServicePeriods;
  for (int32_t r = 0; r < lp->numResources; ++r) {
    for (int32_t sp = 0; sp < S; ++sp) {
      Row_Writer w(lp, lp->constrResCapacity.begin + r * S + sp);
      const IntList* set = getProductsOfResAndNight(lp, r, sp);
      for (int32_t i = 0; i < set->count; ++i) {
        w.add(getIdxForVar_x(lp, set->items[i]), getResQty(lp, set->items[i], r));
      }
      const double phi = show_factor(lp, r, sp);
      // Upgrades are divided by the show factor to put them on the scale of bookings: a factor of
      // 0.8 turns one upgrade into 1.25. A factor near 0 gives entries of 0 rather than a huge
      // coefficient.
      const double y = phi <= 1e-6 ? 0.0 : 1.0 / phi;
      add_upgrades(lp, w, r, sp, y, -y);
      w.add(getIdxForVar_v(lp, r, sp), -1.0);
      w.end('L', 0.0 - getOnbooks(lp, r, sp));
    }
  }
}

// Bounds v with upgrades taken into account: v - in + out is at most effective capacity plus the
// overbooking bound. The upgrade signs are opposite to those in the capacity rows, so an upgrade
// into the resource lets v rise.
void belu_opt_dlp_ovbk_upgrade_rows(LP* lp) {
  const int32_t S = lp->numServicePeriods;
  for (int32_t r = 0; r < lp->numResources; ++r) {
    for (int32_t sp = 0; sp < S; ++sp) {
      Row_Writer w(lp, lp->constrResLevelOvbkBoundWithUpgrades.begin + r * S + sp);
      w.add(getIdxForVar_v(lp, r, sp), 1.0);
      const double phi = show_factor(lp, r, sp);
      const double y = phi <= 1e-6 ? 0.0 : 1.0 / phi;
      add_upgrades(lp, w, r, sp, -y, y);
      w.end('L', static_cast<double>(getEffCap(lp, r, sp)) + getOvbkBound(lp, r, sp));
    }
  }
}

void belu_opt_dlp_upgrade_rows(LP* lp) {
  const int32_t S = lp->numServicePeriods;
  const int32_t M = lp->numSS_SL_combinations;
  // Upgrades are also tracked by stay here: y of an edge on a night is the sum of the z of the
  // stays covering that night.
  if (lp->upgradeByServiceLength == 1) {
    for (int32_t e = 0; e < lp->numOfEdges; ++e) {
      for (int32_t sp = 0; sp < S; ++sp) {
        Row_Writer w(lp, lp->constrRelateYandZ.begin + e * S + sp);
        w.add(getIdxForVar_y(lp, e, sp), 1.0);
        // The stays are left in lp->ssSlList->buffer and must be read before the next night's call
        // fills it again.
        const int32_t n = fill_stays_covering(lp, sp);
        for (int32_t i = 0; i < n; ++i) {
          const SS_SL& st = lp->ssSlList->buffer[i];
          w.add(getIdxForVar_z(lp, e, getSsSlIndex(lp, st.ss, st.l)), -1.0);
        }
        w.end('E', 0.0);
      }
    }
    for (int32_t r = 0; r < lp->numResources; ++r) {
      for (int32_t c = 0; c < M; ++c) {
        // Flow balance of one stay: upgrades out cannot exceed the books plus upgrades in plus
        // expected new shows. With 5 on the books, 2 coming in and no new sales, at most 7 can
        // leave.
        Row_Writer w(lp, lp->constr_z_flowBalance.begin + r * M + c);
        for (int32_t i = 0; i < ups_from(lp, r).size; ++i) {
          w.add(getIdxForVar_z(lp, edge_of(lp, from_res(lp, r, i), r), c), 1.0);
        }
        for (int32_t i = 0; i < ups_to(lp, r).size; ++i) {
          w.add(getIdxForVar_z(lp, edge_of(lp, r, to_res(lp, r, i)), c), -1.0);
        }
        const IntList* set = getProductsOfResAndStay(lp, r, c);
        for (int32_t i = 0; i < set->count; ++i) {
          const int32_t p = set->items[i];
          w.add(getIdxForVar_x(lp, p), getResQty(lp, p, r) * lp->productInfo[p].showProb);
        }
        // Widened before multiplying, so a large resource and stay count cannot overflow 32 bits.
        w.end('G', -lp->onBooksByResAndSS_SL[static_cast<int64_t>(r) * M + c]);
      }
    }
  }
  // The net number of upgrades into a resource is limited whether or not they are tracked by stay.
  for (int32_t r = 0; r < lp->numResources; ++r) {
    for (int32_t sp = 0; sp < S; ++sp) {
      Row_Writer w(lp, lp->constrResLevelUpgradeBound.begin + r * S + sp);
      add_upgrades(lp, w, r, sp, 1.0, -1.0);
      double bound = getEffCap(lp, r, sp);
      const int32_t ub = getResource(lp, r)->upgrade_upper_bound[sp];
      // A limit of -1 means none is set. Others can only tighten: capacity 50 with limit 10 gives
      // 10, with limit 80 it stays 50.
      if (ub != -1 && ub < bound) bound = ub;
      // Workflow 1 keeps the row but puts kBigM on its right-hand side, so the layout does not
      // depend on the workflow.
      w.end('L', lp->workflow == 1 ? kBigM : bound);
    }
  }
}

// Keeps v between effective capacity and that capacity plus the overbooking bound. The lower end
// is a column bound and the upper end a row, so this changes lp->lb as well as the matrix.
void belu_opt_dlp_ovbk_rows(LP* lp) {
  const int32_t S = lp->numServicePeriods;
  for (int32_t r = 0; r < lp->numResources; ++r) {
    for (int32_t sp = 0; sp < S; ++sp) {
      lp->lb[getIdxForVar_v(lp, r, sp)] = getEffCap(lp, r, sp);
      Row_Writer w(lp, lp->constrResLevelOvbkBound.begin + r * S + sp);
      w.add(getIdxForVar_v(lp, r, sp), 1.0);
      w.end('L', static_cast<double>(getEffCap(lp, r, sp)) + getOvbkBound(lp, r, sp));
    }
  }
}

// Forces w up to the expected shows above capacity: washed books plus new shows plus net upgrades
// in, less capacity. Washed books of 95, new shows of 8 and capacity 100 give w >= 3.
void belu_opt_dlp_walk_rows(LP* lp) {
  const int32_t S = lp->numServicePeriods;
  const int32_t N = lp->numOvbkScenarios;
  for (int32_t r = 0; r < lp->numResources; ++r) {
    for (int32_t sp = 0; sp < S; ++sp) {
      for (int32_t n = 0; n < N; ++n) {
        // The rows of the N scenarios differ only in their w column; the objective divides the
        // walk cost by N to match.
        Row_Writer w(lp, lp->constrWalk.begin + (r * S + sp) * N + n);
        w.add(getIdxForVar_w(lp, r, sp, n), 1.0);
        const IntList* set = getProductsOfResAndNight(lp, r, sp);
        for (int32_t i = 0; i < set->count; ++i) {
          const int32_t p = set->items[i];
          w.add(getIdxForVar_x(lp, p), -getResQty(lp, p, r) * lp->productInfo[p].showProb);
        }
        add_upgrades(lp, w, r, sp, -1.0, 1.0);
        w.end('G', getWashedOnbooks(lp, r, sp) - getEffCap(lp, r, sp));
      }
    }
  }
}

// Writes the rows that define the occupancy rates eta for the goals switched on. Each caps eta at
// expected shows over capacity: 60 washed, 15 new shows and capacity 100 give eta <= 0.75.
void belu_opt_dlp_occupancy_rows(LP* lp) {
  const int32_t S = lp->numServicePeriods;
  const int32_t P = lp->numProducts;
  if (lp->occGoalResSvcPd) {
    for (int32_t r = 0; r < lp->numResources; ++r) {
      for (int32_t sp = 0; sp < S; ++sp) {
        Row_Writer w(lp, lp->constrOccAtResAndServicePeriod.begin + r * S + sp);
        const IntList* set = getProductsOfResAndNight(lp, r, sp);
        for (int32_t i = 0; i < set->count; ++i) {
          const int32_t p = set->items[i];
          w.add(getIdxForVar_x(lp, p), getResQty(lp, p, r) * lp->productInfo[p].showProb);
        }
        add_upgrades(lp, w, r, sp, 1.0, -1.0);
        w.add(getIdxForVar_eta_res_svcpd(lp, r, sp), -static_cast<double>(getEffCap(lp, r, sp)));
        w.end('G', 0.0 - getWashedOnbooks(lp, r, sp));
      }
    }
  }
  if (!lp->occGoalSvcPd && !lp->occGoalOverall) return;
  double* night = lp_alloc<double>(P, "sizeof(double)*P");
  double* all = lp_alloc<double>(P, "sizeof(double)*P");
  double capacity = 0.0, washed = 0.0;
  for (int32_t sp = 0; sp < S; ++sp) {
    // The helper adds to what is there, so the previous night must be cleared first.
    for (int32_t p = 0; p < P; ++p) night[p] = 0.0;
    add_show_coefficients(lp, sp, night);
    for (int32_t p = 0; p < P; ++p) all[p] += night[p];
    capacity += total_capacity(lp, sp);
    washed += total_washed(lp, sp);
    // The skip comes after the running totals are updated, since the overall row needs them even
    // when the goal by night is off.
    if (!lp->occGoalSvcPd) continue;
    Row_Writer w(lp, lp->constrOccAtServicePeriod.begin + sp);
    // An entry is written for each product, even one not staying that night with coefficient 0, so
    // the row has a fixed length. Upgrades are left out because a move within the house does not
    // change its total.
    for (int32_t p = 0; p < P; ++p) w.add(getIdxForVar_x(lp, p), night[p]);
    w.add(getIdxForVar_eta_svcpd(lp, sp), -total_capacity(lp, sp));
    w.end('G', -total_washed(lp, sp));
  }
  // The same relation over the whole horizon, using coefficients, capacity and washed books summed
  // over the nights.
  if (lp->occGoalOverall) {
    Row_Writer w(lp, lp->constrOccOverall.begin);
    for (int32_t p = 0; p < P; ++p) w.add(getIdxForVar_x(lp, p), all[p]);
    w.add(getIdxForVar_eta_overall(lp), -capacity);
    w.end('G', -washed);
  }
  lp_release(night, P);
  lp_release(all, P);
}

// Each shortfall gamma covers the gap between the target share and eta. Targets are percentages:
// 80 becomes 0.8, and with eta at 0.75 gamma is at least 0.05. The goal switches sit in the loop
// conditions, so a goal that is off writes no rows.
void belu_opt_dlp_shortfall_rows(LP* lp) {
  const int32_t S = lp->numServicePeriods;
  const Belu_Instance* in = instance_of(lp);
  for (int32_t r = 0; lp->occGoalResSvcPd && r < lp->numResources; ++r) {
    for (int32_t sp = 0; sp < S; ++sp) {
      Row_Writer w(lp, lp->constrShortfallAtResAndServicePeriod.begin + r * S + sp);
      w.add(getIdxForVar_gamma_res_svcpd(lp, r, sp), 1.0);
      w.add(getIdxForVar_eta_res_svcpd(lp, r, sp), 1.0);
      w.end('G', getResource(lp, r)->occupancy_target[sp] / 100.0);
    }
  }
  for (int32_t sp = 0; lp->occGoalSvcPd && sp < S; ++sp) {
    Row_Writer w(lp, lp->constrShortfallAtServicePeriod.begin + sp);
    w.add(getIdxForVar_gamma_svcpd(lp, sp), 1.0);
    w.add(getIdxForVar_eta_svcpd(lp, sp), 1.0);
    w.end('G', in->occupancy_target[sp] / 100.0);
  }
  if (lp->occGoalOverall) {
    Row_Writer w(lp, lp->constrShortfallOverall.begin);
    w.add(getIdxForVar_gamma_overall(lp), 1.0);
    w.add(getIdxForVar_eta_overall(lp), 1.0);
    w.end('G', in->occupancy_target_all / 100.0);
  }
}

// Puts one Gamma above each individual shortfall of its goal, so it is at least the worst of them.
// The overall goal has a single shortfall and needs no such row.
void belu_opt_dlp_max_shortfall_rows(LP* lp) {
  const int32_t S = lp->numServicePeriods;
  for (int32_t r = 0; lp->occGoalResSvcPd && r < lp->numResources; ++r) {
    for (int32_t sp = 0; sp < S; ++sp) {
      Row_Writer w(lp, lp->constrMaxShortfallAtResAndServicePeriod.begin + r * S + sp);
      w.add(getIdxForVar_GammaResSvcPd(lp), 1.0);
      w.add(getIdxForVar_gamma_res_svcpd(lp, r, sp), -1.0);
      w.end('G', 0.0);
    }
  }
  for (int32_t sp = 0; lp->occGoalSvcPd && sp < S; ++sp) {
    Row_Writer w(lp, lp->constrMaxShortfallAtServicePeriod.begin + sp);
    w.add(getIdxForVar_GammaSvcPd(lp), 1.0);
    w.add(getIdxForVar_gamma_svcpd(lp, sp), -1.0);
    w.end('G', 0.0);
  }
}

void belu_opt_dlp_linkage_rows(LP* lp) { write_linkage(lp, Linkage_Write::Build, nullptr); }

// Only 1 switches the t entries on. Either way the s rows are rewritten from the expected demand,
// so a demand placed earlier is lost from this block, and column indexes are written again.
void belu_opt_dlp_set_linkage_rows(LP* lp, int32_t on) {
  write_linkage(lp, on == 1 ? Linkage_Write::TOn : Linkage_Write::TOff, nullptr);
}

// A nonzero argument makes the shares of a product's price points sum to 1; zero loosens the row
// to a sum of at least 0. The entries are rewritten with the same values in both cases.
void belu_opt_dlp_set_t_sum_rows(LP* lp, int32_t equal) {
  for (int32_t p = 0; p < lp->numProducts; ++p) {
    Row_Writer w(lp, lp->constr_t_sum_equal_1.begin + p);
    const int32_t G = getNumPriceGridValues(lp, p);
    for (int32_t g = 0; g < G; ++g) w.add(getIdxForVar_t(lp, grid_first(lp, p) + g), 1.0);
    // A product without price points has nothing to offer: its empty row must not ask for a
    // share of 1, which no column can give.
    w.end(equal != 0 ? 'E' : 'G', equal != 0 && G > 0 ? 1.0 : 0.0);
  }
}

// Puts a drawn demand into a built LP. D has one value for each price point, in the order of the
// flat list that grid_first indexes.
void belu_opt_dlp_place_demand(LP* lp, const double* D) {
  for (int32_t k = 0; k < lp->numProdAndGridValues; ++k) {
    const int32_t row = lp->constrRelate_s_and_t.begin + k;
    // Second entry of the row, the t column, which relate_rows writes after s. The row's sense and
    // right-hand side do not depend on demand.
    lp->matVal[lp->matBeg[row] + 1] = -D[k];
  }
  write_linkage(lp, Linkage_Write::Demand, D);
}

// Fixes v at effective capacity plus the largest of the vc value, the rooms already oversold and
// 0. With capacity 100, vc 2 and remaining capacity -5, both bounds become 105.
void belu_opt_dlp_fix_ovbk(LP* lp) {
  for (int32_t sp = 0; sp < lp->numServicePeriods; ++sp) {
    for (int32_t r = 0; r < lp->numResources; ++r) {
      int32_t extra = lp->manager->rc_data[sp][r].vc;
      const int32_t oversold = -getRemCap(lp, r, sp);
      if (oversold > extra) extra = oversold;
      if (extra < 0) extra = 0;
      const int32_t v = getIdxForVar_v(lp, r, sp);
      lp->lb[v] = lp->ub[v] = static_cast<double>(getEffCap(lp, r, sp)) + extra;
    }
    // The fixed levels may add up to more than the house limit, which would leave the LP without a
    // solution, so that limit is lifted.
    lp->rhs[lp->constrPropOvbkBound.begin + sp] = kBigM;
  }
}

// Sets a maximising objective, with revenue as positive and costs as negative coefficients. It
// depends on the product, resource and edge data but not on the matrix rows.
void belu_opt_dlp_set_objective(LP* lp) {
  lp->objSense = -1;
  // Columns not set below keep 0, and whatever was in the objective before is dropped.
  for (int32_t j = 0; j < lp->numVars; ++j) lp->obj[j] = 0.0;
  for (int32_t p = 0; p < lp->numProducts; ++p) {
    if (lp->productInfo[p].first == nullptr) continue;
    double E = 0.0, H = 0.0;
    getEffRevenueAndShowProb(lp, p, &E, &H);
    const int32_t arrival = lp->productInfo[p].first->arrival_dt;
    for (int32_t g = 0; g < getNumPriceGridValues(lp, p); ++g) {
      const Belu_Opt_Los_Prod_Demand* d = getPriceGrid(lp, p, g);
      // A length of stay of 0 or less counts as one night, which avoids a division by zero.
      const int32_t L = d->los > 0 ? d->los : 1;
      // Only the part of the stay inside the horizon earns: 3 of 5 nights give 3/5 of the value.
      // The floating-point product comes before the division by L, so the fraction is not cut to
      // an integer.
      lp->obj[getIdxForVar_s(lp, grid_first(lp, p) + g)] =
          (getPriceGridProfit(lp, p, g) * E + d->rev_adj_rate * H) *
          getNumNightsInHorizon(lp, arrival, L) / L;
    }
  }
  const int32_t N = lp->numOvbkScenarios;
  for (int32_t r = 0; r < lp->numResources; ++r) {
    const Belu_Resource* res = getResource(lp, r);
    for (int32_t sp = 0; sp < lp->numServicePeriods; ++sp) {
      double cow = res->cost_of_walk[sp];
      // Written as a negated comparison so that a NaN is caught as well as a negative cost.
      if (!(cow >= 0)) {
        char text[96];
        base_snprintf(text, sizeof text,
                      "Cost of walk negative for resIdx = %d, svcPdIdx = %d\n", r, sp);
        base_assert(0, "costOfWalk >= 0", __FILE__, __LINE__, text);
      }
      const double ar = res->lp_period_values[sp];
      // A negative period value would lower the price of walking, so the cost is replaced by
      // kBigM.
      if (ar < 0) cow = kBigM;
      // Split evenly over the scenarios: a cost of 200, a value of 100 and N = 4 give -75 for each
      // w.
      for (int32_t n = 0; n < N; ++n) lp->obj[getIdxForVar_w(lp, r, sp, n)] = -(cow + ar) / N;
    }
  }
  for (int32_t j = 0; lp->cancelRebook && j < lp->numCancelRebookVars; ++j) {
    const CancelRebookDataForRLP& e = lp->cancelRebookData[j];
    lp->obj[getIdxForVar_CancelRebook(lp, j)] = -e.sold * e.rebookRate;
  }
  Belu_Opt_Ovbk_Stats** stats = lp->manager->ovbk_stats;
  for (int32_t sp = 0; sp < lp->numServicePeriods; ++sp) {
    for (int32_t e = 0; e < lp->numOfEdges; ++e) {
      const Upgrade_Edge& edge = lp->manager->upgrade_edge_list[e];
      // Difference in adjusted rate between the resource moved to and the one moved from.
      const double gain = stats[sp][edge.to].rev_adj_rate - stats[sp][edge.from].rev_adj_rate;
      // An upgrade never earns anything in the objective: a gain of 5 becomes -0.001 and a loss of
      // 3 stays -3. The small charge keeps the solver from making moves that bring nothing.
      lp->obj[getIdxForVar_y(lp, e, sp)] = gain < -0.001 ? gain : -0.001;
    }
  }
}

// Builds the whole LP. The row starts come first, as a running sum of the row lengths, because
// each writer takes its position and its limit from them.
int32_t belu_opt_dlp_build(LP* lp) {
  lp->matBeg[0] = 0;
  for (int32_t i = 0; i < lp->numConstrs; ++i) {
    lp->matBeg[i + 1] = lp->matBeg[i] + belu_opt_dlp_row_nonzeros(i, lp);
  }
  belu_opt_dlp_capacity_rows(lp);
  belu_opt_dlp_ovbk_upgrade_rows(lp);
  belu_opt_dlp_upgrade_rows(lp);
  belu_opt_dlp_ovbk_rows(lp);
  property_rows(lp);
  belu_opt_dlp_walk_rows(lp);
  relate_rows(lp);
  belu_opt_dlp_occupancy_rows(lp);
  belu_opt_dlp_shortfall_rows(lp);
  belu_opt_dlp_max_shortfall_rows(lp);
  belu_opt_dlp_linkage_rows(lp);
  int32_t constrIdx = lp->constrCancelRebook.begin;
  cancel_rebook_rows(lp, &constrIdx);
  base_assert(lp->constrCancelRebook.end + 1 == constrIdx ? 1 : 0,
              "lp->constrCancelRebook.end + 1 == constrIdx", __FILE__, __LINE__,
              "Sanity check on cancel rebook constraints\n");
  // Runs once the rows are in place and before the revenue objective, which clears lp->obj. A
  // nonzero result sets instance status 4 and is returned with that objective not set.
  const int32_t goals = belu_opt_dlp_occupancy_goals(lp);
  if (goals != 0) {
    base_log("FATAL", "UNABLE TO SET OCCUPANCY GOALS\n");
    belu_instance_set_status(instance_of(lp), 4);
    return goals;
  }
  belu_opt_dlp_set_objective(lp);
  return 0;
}

}  // extern "C"
