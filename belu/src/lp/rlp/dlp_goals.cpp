// Occupancy goals: targets that capacity and demand cannot reach must not make the LP
// infeasible. A shortfall LP on the same rows finds the occupancy each switched-on level can
// reach; the revenue LP is then held to 98% of it.
#include "lp/rlp/dlp_internal.h"

using namespace belu_rlp;

namespace {

// Fixes every eta column of a block at 0.98 of its value in the solved shortfall LP.
int32_t fix_etas(LP* lp, const LP_Block& block, const char* failure) {
  const int32_t n = block_size(block);
  if (n <= 0) return 0;
  double* value = lp_alloc<double>(n, "sizeof(double)*n");
  const int32_t rc = read_block(lp, ZRLNQS_VEC_VALUES, block, value);
  if (rc != 0) {
    base_log(kDebugRlp, "%s", failure);
  } else {
    // Equal bounds turn the column into a constant for the next solve: a reached occupancy of 0.80
    // is fixed at 0.784.
    for (int32_t i = 0; i < n; ++i) lp->lb[block.begin + i] = lp->ub[block.begin + i] = 0.98 * value[i];
  }
  lp_release(value, n);
  return rc;
}

}  // namespace

extern "C" {

// Overwrites the objective and its sense and does not restore them, so the revenue objective has
// to be set after this call. The lasting results are the fixed eta bounds. Returns 0 at once when
// no goal is on, and non-zero when the solve or a read of the etas fails.
int32_t belu_opt_dlp_occupancy_goals(LP* lp) {
  if (!lp->occGoalResSvcPd && !lp->occGoalSvcPd && !lp->occGoalOverall) return 0;
  const double RS = static_cast<double>(lp->numResources) * lp->numServicePeriods;
  lp->objSense = 1;
  for (int32_t j = 0; j < lp->numVars; ++j) lp->obj[j] = 0.0;
  if (lp->occGoalResSvcPd) {
    // One column weighted R x S stands against R x S columns weighted 1, so with 5 resources and
    // 30 nights both parts weigh 150 in total.
    lp->obj[getIdxForVar_GammaResSvcPd(lp)] = RS;
    for (int32_t j = lp->var_gamma_res_svcpd.begin; j <= lp->var_gamma_res_svcpd.end; ++j) {
      lp->obj[j] = 1.0;
    }
  }
  if (lp->occGoalSvcPd) {
    lp->obj[getIdxForVar_GammaSvcPd(lp)] = RS;
    for (int32_t j = lp->var_gamma_svcpd.begin; j <= lp->var_gamma_svcpd.end; ++j) {
      // There are S of these columns, so a weight of R again brings their total to R x S, level
      // with the other goals.
      lp->obj[j] = lp->numResources;
    }
  }
  if (lp->occGoalOverall) lp->obj[getIdxForVar_gamma_overall(lp)] = RS;
  if (base_debug_flag_enabled("writeLP")) {
    if (lp->objCopy == nullptr) lp->objCopy = lp_alloc<double>(lp->numVars, "lp->numVars*sizeof(double)");
    for (int32_t j = 0; j < lp->numVars; ++j) lp->objCopy[j] = lp->obj[j];
  }
  int32_t result = belu_opt_dlp(lp);
  if (result == 2) {
    base_log(kDebugRlp, "UNABLE TO SOLVE SHORTFALL OBJECTIVE PROBLEM\n");
  } else {
    // Result 1 still leaves values to read, so it is recorded as the instance's status and the
    // work goes on. From here result carries the status of the eta reads.
    if (result == 1) belu_instance_set_status(instance_of(lp), 1);
    result = 0;
    base_log(kDebugRlp, "OPTIMAL OCCUPANCY GOALS (after introducing slack):\n");
    belu_opt_rlp_print_occupancy_values(lp);
    if (lp->occGoalResSvcPd) {
      result = fix_etas(lp, lp->var_eta_res_svcpd, "UNABLE TO OBTAIN ETA_RES_SVCPD VALUES\n");
    }
    if (result == 0 && lp->occGoalSvcPd) {
      result = fix_etas(lp, lp->var_eta_svcpd, "UNABLE TO OBTAIN ETA_SVCPD VALUES\n");
    }
    if (result == 0 && lp->occGoalOverall) {
      result = fix_etas(lp, lp->var_eta, "UNABLE TO OBTAIN ETA VALUES\n");
    }
  }
  // The etas are read from the solved problem, so it can be freed no earlier than here; the
  // failure path frees it too.
  belu_opt_dlp_free_problem(lp);
  return result;
}

// Targets are percentages and etas are fractions: a target of 85 gives bounds 0 and 0.85. Each
// level is guarded by its switch because its column block is empty when the goal is off, and the
// index functions would then fail their check.
void belu_opt_dlp_set_eta_bounds(LP* lp) {
  const Belu_Instance* in = instance_of(lp);
  for (int32_t r = 0; lp->occGoalResSvcPd && r < lp->numResources; ++r) {
    for (int32_t sp = 0; sp < lp->numServicePeriods; ++sp) {
      const int32_t j = getIdxForVar_eta_res_svcpd(lp, r, sp);
      lp->lb[j] = 0.0;
      lp->ub[j] = getResource(lp, r)->occupancy_target[sp] / 100.0;
    }
  }
  for (int32_t sp = 0; lp->occGoalSvcPd && sp < lp->numServicePeriods; ++sp) {
    const int32_t j = getIdxForVar_eta_svcpd(lp, sp);
    lp->lb[j] = 0.0;
    lp->ub[j] = in->occupancy_target[sp] / 100.0;
  }
  if (lp->occGoalOverall) {
    const int32_t j = getIdxForVar_eta_overall(lp);
    lp->lb[j] = 0.0;
    lp->ub[j] = in->occupancy_target_all / 100.0;
  }
}

}  // extern "C"
