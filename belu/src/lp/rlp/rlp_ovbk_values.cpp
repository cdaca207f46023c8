// Overbooking values of the randomized LP: per resource and night from the remaining
// capacity (AUTH) and, after the simulations, per night for the house from the virtual
// capacity (NET); after the deterministic solve they fix the LP's overbooking columns.
#include "decomposition/ovbk_formula.h"
#include "lp/rlp/dlp_internal.h"

using namespace belu_rlp;

extern "C" {

// Sets the overbooking allowance of each resource and night and, in mode 1, the house limit of
// each night. Mode 0 reads the solved s values, turns them into night statistics and stores those
// in the manager; mode 1 reuses the manager's statistics, so they must be in place before it runs,
// and shifts the capacity by the net upgrades they hold. Both modes run the overbooking formula,
// cap its results by the resource's own limit and end by fixing the LP's columns. If the s values
// cannot be read, the read's error code is returned before any overbooking value is written.
int32_t belu_opt_rlp_ovbk_values(LP* lp, int32_t mode) {
  Belu_Opt_Manager* m = lp->manager;
  const int32_t K = lp->numProdAndGridValues;
  double* values = lp_alloc<double>(K, "sizeof(double)*lp->numProdAndGridValues");
  int32_t* index = lp_alloc<int32_t>(K, "sizeof(int)*lp->numProdAndGridValues");
  auto done = [&] {
    lp_release(values, K);
    lp_release(index, K);
  };
  if (mode == 0) {
    for (int32_t k = 0; k < K; ++k) index[k] = getIdxForVar_s(lp, k);
    base_log(kDebugRlp, "COMPUTING OVERBOOKING VALUES...\n");
    const int32_t rc = read_vector(lp, ZRLNQS_VEC_VALUES, K, values, index);
    if (rc != 0) {
      base_log(kDebugRlp, "UNABLE TO OBTAIN OPTIMAL VALUES FOR VARIABLE S\n");
      // The simulations then start from overbooking the solution did not set: the results
      // are written, but not as if nothing had happened.
      base_log("ERROR2",
               "Instance %d: the solution values of the randomized LP with expected demand "
               "cannot be read; the simulations run without overbooking fixed from them.\n",
               m->instance->id);
      belu_instance_set_status(m->instance, 2);
      done();
      return rc;
    }
  }
  for (int32_t n = 0; n < lp->numServicePeriods; ++n) {
    double auth = 0.0;
    double net = 0.0;
    for (int32_t r = 0; r < lp->numResources; ++r) {
      const Belu_Resource* res = getResource(lp, r);
      const double R = getRemCap(lp, r, n);
      const double W = res->cost_of_walk[n];
      Belu_Opt_Ovbk_Stats& S = m->ovbk_stats[n][r];
      double rem = R;
      double V = 0.0;
      if (mode == 0) {
        DLP_Night_Stats rec;
        belu_opt_dlp_night_stats(r, n, &rec, values, lp);
        belu_opt_dlp_store_night_stats(&rec, m);
      } else {
        // With R = 10, upgrades of 5 out and 2 in give d = 3, so rem and V are both 13; 2 out and
        // 5 in give d = -3, where rem stays 10 but V drops to 7.
        const double d = S.upgrades_out - S.upgrades_in;
        rem = (d > 0 ? d : 0.0) + R;
        V = d + R;
      }
      int32_t T = 0, A = 0;
      belu_opt_func_ovbk(S.rate, S.rev_adj_rate, S.cancel_rate, S.noshow_rate, rem, S.sum_s,
                         S.sum_sq, S.sum_spq, W, S.cancel_refund_pct / 100.0,
                         S.noshow_refund_pct / 100.0, &T, &A);
      base_log(kDebugRlp,
               "AUTH resIdx = %d, svcPdIdx = %d, avgRevenue = %f, avgRevAdj = %f, cancelRate = "
               "%f, noshowRate = %f, rem_cap = %f, sum_s = %f, sum_sq = %f, sum_spq = %f, "
               "cost_of_walk = %f, cancelRefundPct = %f, noshowRefundPct = %f, overbooking = %d\n",
               r, n, S.rate, S.rev_adj_rate, S.cancel_rate, S.noshow_rate, rem, S.sum_s, S.sum_sq,
               S.sum_spq, W, S.cancel_refund_pct, S.noshow_refund_pct, A);
      Belu_Opt_RC_Data& rc = m->rc_data[n][r];
      // The difference is taken in 64 bits because T can be near the 32-bit maximum and R may be
      // negative. With T = 112, R = 100, own = 8 and A = 10, limit is 12, overbooking_limit
      // becomes 8 and vc becomes 8.
      const int64_t limit = static_cast<int64_t>(T) - static_cast<int64_t>(R);
      const int32_t own = getOvbkLimit(lp, r, n);
      rc.overbooking_limit = limit < own ? static_cast<int32_t>(limit) : own;
      rc.vc = rc.overbooking_limit < A ? rc.overbooking_limit : A;
      auth += rc.vc > 0 ? rc.vc : 0;
      if (mode == 1) {
        int32_t A2 = 0;
        belu_opt_func_ovbk(S.rate, S.rev_adj_rate, S.cancel_rate, S.noshow_rate, V, S.sum_s,
                           S.sum_sq, S.sum_spq, W, S.cancel_refund_pct / 100.0,
                           S.noshow_refund_pct / 100.0, &T, &A2);
        base_log(kDebugRlp,
                 "NET resIdx = %d, svcPdIdx = %d, avgRevenue = %f, avgRevAdj = %f, cancelRate = "
                 "%f, noshowRate = %f, virtual_cap = %f, sum_s = %f, sum_sq = %f, sum_spq = %f, "
                 "cost_of_walk = %f, cancelRefundPct = %f, noshowRefundPct = %f, overbookingVC = "
                 "%d\n",
                 r, n, S.rate, S.rev_adj_rate, S.cancel_rate, S.noshow_rate, V, S.sum_s, S.sum_sq,
                 S.sum_spq, W, S.cancel_refund_pct, S.noshow_refund_pct, A2);
        // An A2 of 2147483647 counts as unlimited: net jumps to that value and stays there for the
        // rest of the night, so the house limit alone decides below. Negative results add nothing.
        if (net < 2147483647.0) net = A2 == 2147483647 ? 2147483647.0 : net + (A2 > 0 ? A2 : 0);
      }
    }
    const double house = getPropOvbkLimit(lp, n);
    if (mode == 1) {
      const double limit = net < house ? net : house;
      m->house_overbooking_limit[n] = static_cast<int32_t>(limit);
    } else if (auth > house + 1e-6) {
      for (int32_t r = 0; r < lp->numResources; ++r) {
        Belu_Opt_RC_Data& rc = m->rc_data[n][r];
        // The cast drops fractions, so positive shares cannot add up to more than house: with
        // house = 6 and vc of 5, 3 and 2, auth is 10 and the new values are 3, 1 and 1.
        // overbooking_limit keeps its unscaled value.
        rc.vc = static_cast<int32_t>(rc.vc * house / auth);
      }
    }
  }
  base_log(kDebugRlp, "OVERBOOKING VALUES:\n");
  belu_opt_rlp_print_ovbk_values(lp);
  belu_opt_dlp_fix_ovbk(lp);
  done();
  return 0;
}

}  // extern "C"
