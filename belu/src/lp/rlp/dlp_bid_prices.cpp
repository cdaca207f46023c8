// Product bid prices from a solved deterministic LP: for every price point of every RLP
// product, the value that one more unit of its demand displaces (row duals of the rows that
// hold its accepted demand), plus the expected loss through cancellation and rebooking at the
// prices the solution offers.
#include "lp/rlp/dlp_internal.h"
#include "decomposition/opt_product_resources.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "base/reverse_map.h"

using namespace belu_rlp;

namespace {

// Adds term to every grid value of product p.
void add_to_product(const LP* lp, double* P, int32_t p, double term) {
  // The grid values of one product are consecutive in P, so the product's first index and its
  // number of price points are enough to reach them.
  const int32_t first = getRlpProduct(lp, p)->first_grid_value_idx;
  for (int32_t g = 0; g < getNumPriceGridValues(lp, p); ++g) P[first + g] += term;
}

// For every resource r and night sp with dual pi[r x S + sp] (or pi[sp] by night, or pi[0]),
// adds q(p, r) x pi x factor(p) to every p occupying r on sp.
template <typename Dual, typename Factor>
void add_by_night(const LP* lp, double* P, Dual dual, Factor factor) {
  for (int32_t r = 0; r < lp->numResources; ++r) {
    for (int32_t sp = 0; sp < lp->numServicePeriods; ++sp) {
      const double pi = dual(r, sp);
      const IntList* set = getProductsOfResAndNight(lp, r, sp);
      for (int32_t i = 0; i < set->count; ++i) {
        const int32_t p = set->items[i];
        // With quantity 2, dual 30 and factor 0.9 each price point of p gains 54. A product that
        // stands in the sets of several nights or resources collects one such term for each.
        add_to_product(lp, P, p, getResQty(lp, p, r) * pi * factor(p));
      }
    }
  }
}

}  // namespace

extern "C" {

// P must have room for numProdAndGridValues entries; it is cleared here and then built up term by
// term from the solved problem, which must still exist. A non-zero return is the status of the
// failed read, and P then holds just the terms added before it.
int32_t belu_opt_dlp_value_function_diff(LP* lp, double* P) {
  const int32_t R = lp->numResources;
  const int32_t S = lp->numServicePeriods;
  const int32_t K = lp->numProdAndGridValues;
  const int64_t RS = static_cast<int64_t>(R) * S;
  const int64_t RM = static_cast<int64_t>(R) * lp->numSS_SL_combinations;
  // One buffer serves all reads below, so it takes the largest of the R x S rows, the R x stays
  // rows and the K grid columns.
  int64_t size = RS > RM ? RS : RM;
  if (K > size) size = K;
  for (int32_t k = 0; k < K; ++k) P[k] = 0.0;
  double* y = lp_alloc<double>(size, "sizeof(double)*MAX_SIZE");
  auto H = [lp](int32_t p) { return lp->productInfo[p].showProb; };
  auto one = [](int32_t) { return 1.0; };
  int32_t rc = 0;
  // rc is captured by reference, so the lambda returns the status that the failed read has just
  // stored, after giving back the buffer.
  auto fail = [&](const char* text) {
    base_log(kDebugRlp, "%s", text);
    lp_release(y, size);
    return rc;
  };
  // Capacity rows.
  if ((rc = read_block(lp, ZRLNQS_VEC_DUALS, lp->constrResCapacity, y)) != 0) {
    return fail("UNABLE TO OBTAIN DUALS FOR RESOURCE CAPACITY CONSTRAINTS\n");
  }
  // Capacity duals are charged with the full quantity. The walk, flow-balance and occupancy terms
  // below are scaled by the product's show probability instead.
  add_by_night(lp, P, [&](int32_t r, int32_t sp) { return y[r * S + sp]; }, one);
  // Walk rows.
  if ((rc = read_block(lp, ZRLNQS_VEC_DUALS, lp->constrWalk, y)) != 0) {
    return fail("UNABLE TO OBTAIN DUALS FOR WALK CONSTRAINTS\n");
  }
  // The index r * S + sp below has no scenario part, and the buffer is sized without one, so both
  // hold for a single scenario.
  base_assert(lp->numOvbkScenarios == 1 ? 1 : 0, "lp->numOvbkScenarios == 1", __FILE__, __LINE__,
              "Value function difference calculation is assuming overbooking scenarios equal to "
              "one.");
  // The walk dual enters with its sign reversed, unlike the duals of the other blocks.
  add_by_night(lp, P, [&](int32_t r, int32_t sp) { return -y[r * S + sp]; }, H);
  // z flow-balance rows.
  if (block_size(lp->constr_z_flowBalance) > 0) {
    if ((rc = read_block(lp, ZRLNQS_VEC_DUALS, lp->constr_z_flowBalance, y)) != 0) {
      return fail("UNABLE TO OBTAIN DUALS FOR Z FLOW BALANCE CONSTRAINTS\n");
    }
    const int32_t M = lp->numSS_SL_combinations;
    for (int32_t r = 0; r < R; ++r) {
      for (int32_t c = 0; c < M; ++c) {
        // Rows run resource by resource and, within one, by stay index c, the numbering of
        // getSsSlIndex.
        const double pi = y[static_cast<int64_t>(r) * M + c];
        const IntList* set = getProductsOfResAndStay(lp, r, c);
        for (int32_t i = 0; i < set->count; ++i) {
          const int32_t p = set->items[i];
          add_to_product(lp, P, p, getResQty(lp, p, r) * pi * H(p));
        }
      }
    }
  }
  // Occupancy rows.
  if (lp->occGoalResSvcPd) {
    // The occupancy rows exist just for the goals that are switched on, so each read is guarded by
    // its switch. Each read also overwrites the duals of the block before, which must have been
    // used up by then.
    if ((rc = read_block(lp, ZRLNQS_VEC_DUALS, lp->constrOccAtResAndServicePeriod, y)) != 0) {
      return fail("UNABLE TO OBTAIN DUALS FOR OCCUPANCY CONSTRAINTS AT RES AND SVCPD\n");
    }
    add_by_night(lp, P, [&](int32_t r, int32_t sp) { return y[r * S + sp]; }, H);
  }
  if (lp->occGoalSvcPd) {
    if ((rc = read_block(lp, ZRLNQS_VEC_DUALS, lp->constrOccAtServicePeriod, y)) != 0) {
      return fail("UNABLE TO OBTAIN DUALS FOR OCCUPANCY CONSTRAINTS AT SVCPD\n");
    }
    add_by_night(lp, P, [&](int32_t, int32_t sp) { return y[sp]; }, H);
  }
  if (lp->occGoalOverall) {
    if ((rc = read_block(lp, ZRLNQS_VEC_DUALS, lp->constrOccOverall, y)) != 0) {
      return fail("UNABLE TO OBTAIN DUALS FOR OCCUPANCY CONSTRAINTS AT OVERALL LEVEL\n");
    }
    const double pi = y[0];
    add_by_night(lp, P, [&](int32_t, int32_t) { return pi; }, H);
  }
  // The offer shares t of every grid value.
  if ((rc = read_block(lp, ZRLNQS_VEC_VALUES, lp->var_t, y)) != 0) {
    return fail("UNABLE TO OBTAIN OPTIMAL VALUES FOR T VARIABLE\n");
  }
  // Cancel-rebook loss at the prices the solution offers.
  const Belu_Instance* in = instance_of(lp);
  for (int32_t p = 0; p < lp->numProducts; ++p) {
    const Belu_Opt_Los_Prod_Demand* f = lp->productInfo[p].first;
    if (f == nullptr || f->prod_cs == nullptr || f->prod_cs->excluded != 0) continue;
    const Array_List_Struct& terms = f->prod_cs->cancel_rebook_list;
    const int32_t ss = f->arrival_dt - lp->firstServicePeriod;
    const int32_t l = reverse_map_get_index(f->los, in->service_key_map);
    for (int32_t t = 0; t < terms.size; ++t) {
      const auto* ci = opt_ref_list_at<Cancel_Rebook_Info>(terms, t);
      // If no rebooking product is found, lowest keeps this huge value, the loss comes out
      // negative for ordinary prices and the term adds nothing. A target without resources ends
      // the same way, after a warning.
      double lowest = 100000000.0;
      const Belu_Product* target = ci->prod_cs != nullptr ? ci->prod_cs->product : nullptr;
      const Opt_Product_Resources uses(target);
      if (uses.count() == 0) {
        base_log("WARNING", "Optimization encountered a null product. PRODUCT ID %d",
                 target != nullptr ? target->id : -1);
        belu_instance_note_finding(instance_of(lp), DQ_SEVERITY_WARNING);
      } else if (l >= 0 && ss >= 0 && ss < S) {
        // Candidates are the products on the target's first resource with the same start night and
        // length as p; the pair comparison below picks out those of the target itself.
        const IntList* set = getProductsOfResAndStay(lp, uses[0].index, getSsSlIndex(lp, ss, l));
        for (int32_t i = 0; i < set->count; ++i) {
          const int32_t q = set->items[i];
          const Belu_Opt_Los_Prod_Demand* qf = lp->productInfo[q].first;
          if (qf == nullptr || qf->prod_cs != ci->prod_cs) continue;
          double revenue = 0.0;
          const int32_t first = getRlpProduct(lp, q)->first_grid_value_idx;
          for (int32_t g = 0; g < getNumPriceGridValues(lp, q); ++g) {
            // Expected profit under the offered mix: shares 0.25 at 100 and 0.75 at 80 give 85.
            revenue += getPriceGridProfit(lp, q, g) * y[first + g];
          }
          if (revenue < lowest) lowest = revenue;
        }
      }
      const int32_t first = getRlpProduct(lp, p)->first_grid_value_idx;
      for (int32_t g = 0; g < getNumPriceGridValues(lp, p); ++g) {
        const double profit = getPriceGridProfit(lp, p, g);
        double loss = profit - lowest;
        // With profit 200, lowest 150 and penalty 20, type 2 takes the penalty as an amount and
        // gives 200 - 170 = 30. Type 1 takes it as a percentage of the profit and gives 200 - 190
        // = 10. Other types ignore it and give 50.
        if (ci->penalty_type == 2) {
          loss = profit - (lowest + ci->penalty);
        } else if (ci->penalty_type == 1) {
          loss = profit - (lowest + ci->penalty / 100.0 * profit);
        }
        // A rebooking that would bring in more than p counts as no loss, not as a gain that lowers
        // the bid price.
        P[first + g] += ci->cancel_rebook_rate * (loss > 0 ? loss : 0.0);
      }
    }
  }
  lp_release(y, size);
  return 0;
}

}  // extern "C"
