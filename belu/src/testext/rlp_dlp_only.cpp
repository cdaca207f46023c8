// The test-only form of workflow 2's deterministic LP: built and solved once from a loaded
// instance with expected demand, then read (accepted demand, product or resource bid prices).
#include "testext/rlp_dlp_only.h"

#include "base/exception.h"
#include "base/log.h"
#include "base/memory.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "lp/lp_solver.h"
#include "lp/rlp/rlp_init.h"
#include "lp/rlp/rlp_lp.h"
#include "model/belu_instance.h"

extern "C" {

// Drops the array of an earlier solve before reading the new one, so a failed read leaves a null
// pointer and size 0 instead of stale values.
int32_t belu_opt_dlp_get_accepted_demand(LP* lp) {
  Belu_Opt_Manager* m = lp->manager;
  const int32_t n = lp->numProducts;
  // The free needs the size the array was allocated with, hence the stored count and not the
  // present number of products.
  if (m->rlp_accepted_demand != nullptr) {
    BASE_FREE(m->rlp_accepted_demand,
              static_cast<uint64_t>(m->rlp_accepted_demand_size) * sizeof(double));
    m->rlp_accepted_demand = nullptr;
    m->rlp_accepted_demand_size = 0;
  }
  if (n <= 0) return 0;
  auto* index = static_cast<int32_t*>(BASE_MALLOC(static_cast<uint64_t>(n) * sizeof(int32_t)));
  // Lists the solver column of each product in product order, so that values[i] belongs to product
  // i wherever its column lies.
  for (int32_t i = 0; i < n; ++i) index[i] = getIdxForVar_x(lp, i);
  auto* values = static_cast<double*>(BASE_MALLOC(static_cast<uint64_t>(n) * sizeof(double)));
  const int32_t rc = static_cast<int32_t>(
      zrlnqsGetVector(lp->solverProblem, ZRLNQS_VEC_VALUES, n, values, index));
  BASE_FREE(index, static_cast<uint64_t>(n) * sizeof(int32_t));
  if (rc != 0) {
    // Values that were never read are no result.
    base_log("opt_debug_rlp", "UNABLE TO OBTAIN ACCEPTED DEMAND VALUES\n");
    BASE_FREE(values, static_cast<uint64_t>(n) * sizeof(double));
    return rc;
  }
  // The manager takes over the array; pointer and size must be set together because the next call
  // frees by both.
  m->rlp_accepted_demand = values;
  m->rlp_accepted_demand_size = n;
  return 0;
}

// Runs preparation, build, solve and read-out in sequence. The LP record lives just for this call;
// the results stay in the manager, its instance and the log.
int32_t belu_opt_rlp_dlp_only(Belu_Opt_Manager* m) {
  base_log("opt_debug_rlp", "Entering belu_opt_rlp... \n");
  base_assert(m != nullptr ? 1 : 0, "this != NULL", __FILE__, __LINE__,
              "Received null pointer to Belu_Opt_Manager");
  auto* lp = static_cast<LP*>(BASE_MALLOC(sizeof(struct LP)));
  lp->manager = m;
  // The build may solve the occupancy goals' LP and go on allocating while it holds it.
  const On_Unwind drop_problem([lp] { lp_solver_drop_problem(lp->solverProblem); });
  belu_opt_mr(m);
  // No problem has been built yet at this point, so the master record is all there is to release.
  if (belu_instance_is_failed(m->instance)) {
    belu_opt_rlp_free_master(lp, nullptr, 0);
    return 2;
  }
  belu_opt_rlp_init(m);
  belu_opt_dlp_setup(lp);
  belu_opt_rlp_print_problem_details(lp);
  const int32_t built = belu_opt_dlp_build(lp);
  if (built != 0) {
    base_log("opt_debug_rlp", "UNABLE TO CREATE LP");
    belu_opt_rlp_free_master(lp, nullptr, 0);
    return built;
  }
  belu_opt_rlp_print_lp(lp);
  // Code 1 marks the instance but still reads the solution; a code above 1 sets status 4 and skips
  // the reading.
  int32_t rc = belu_opt_dlp(lp);
  if (rc == 1) belu_instance_set_status(m->instance, 1);
  belu_opt_dlp_set_eta_bounds(lp);
  if (rc > 1) {
    base_print("Error: Return from belu_opt_dlp with code = %d\n", rc);
    belu_instance_set_status(m->instance, 4);
  } else {
    belu_opt_dlp_get_accepted_demand(lp);
    belu_opt_rlp_print_solution(lp);
    if (lp->workflow != 1) {
      const int32_t K = lp->numProdAndGridValues;
      // One value per product and grid entry. Without any, P stays null and nothing is read.
      double* P = K > 0 ? static_cast<double*>(BASE_MALLOC(static_cast<uint64_t>(K) * sizeof(double)))
                        : nullptr;
      // A failed read leaves no bid prices to print.
      const int32_t read = K > 0 ? belu_opt_dlp_value_function_diff(lp, P) : 0;
      base_log("opt_debug_rlp", "DLP PRODUCT BID PRICES:\n");
      for (int32_t p = 0; read == 0 && p < lp->numProducts; ++p) {
        const Rlp_Product* rp = getRlpProduct(lp, p);
        // The next line takes the first grid entry for the arrival and stay shown, so an empty
        // grid must be passed over.
        if (rp->price_grid_list.size < 1) continue;
        const auto* f = opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(rp->price_grid_list, 0);
        for (int32_t g = 0; g < rp->price_grid_list.size; ++g) {
          // All products share P, each from its own offset: with first_grid_value_idx 6, grid
          // entry 2 is P[8].
          base_log("opt_debug_rlp", "prodIdx = %d, SS = %d, SL = %d, price = %f, prodBidPrice = %4.2f\n",
                   p, f->arrival_dt, f->los, getPriceGridProfit(lp, p, g),
                   P[rp->first_grid_value_idx + g]);
        }
      }
      if (P != nullptr) BASE_FREE(P, static_cast<uint64_t>(K) * sizeof(double));
    } else {
      // Multiplied in 64 bits so that the product cannot overflow int32. The allocation and the
      // free below must use the same size, at least one element.
      const int64_t RS = static_cast<int64_t>(lp->numResources) * lp->numServicePeriods;
      auto* B = static_cast<double*>(BASE_MALLOC(static_cast<uint64_t>(RS > 0 ? RS : 1) * sizeof(double)));
      if (belu_opt_dlp_get_duals(lp, B) == 0) {
        for (int32_t r = 0; r < lp->numResources; ++r) {
          for (int32_t n = 0; n < lp->numServicePeriods; ++n) {
            // B runs resource by resource while bid_price is indexed by night first: with 3
            // periods, resource 1 on night 2 is B[1 * 3 + 2], that is B[5].
            m->bid_price[n][r] = B[r * lp->numServicePeriods + n];
          }
        }
      } else {
        // Without duals the manager's bid prices keep their former values, so the call reports 2
        // even though the solve succeeded.
        rc = 2;
      }
      BASE_FREE(B, static_cast<uint64_t>(RS > 0 ? RS : 1) * sizeof(double));
    }
  }
  // The problem goes before the master, since this call still needs the LP record that the next
  // one releases.
  belu_opt_dlp_free_problem(lp);
  belu_opt_rlp_free_master(lp, nullptr, 0);
  return rc;
}

}  // extern "C"
