// The solve of a built deterministic LP through the LP solver extension, and what is read
// from a solved LP: resource bid prices from the duals, upgrades, night statistics, and the
// RLP product of a cancel-rebook entry.
#include <cmath>

#include "base/format.h"
#include "base/memory.h"
#include "base/reverse_map.h"
#include "base/string_buffer.h"
#include "base/thread_context.h"
#include "lp/lp_solver.h"
#include "lp/rlp/dlp_internal.h"
#include "model/belu_customer_segment.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"

using namespace belu_rlp;

namespace {

// Sends one fixed text to the RLP debug channel. The text goes through a %s format, so a percent
// sign in it is printed as it stands.
void debug(const char* text) { base_log(kDebugRlp, "%s", text); }

// Entries gathered in a text written out after every eighth entry and at the end.
void print_iis(const char* title, const char* marks, int32_t count) {
  // The title is printed even when no entry is marked; in that case no line follows it, because
  // the last flush needs text in the buffer.
  base_print("%s", title);
  String_Buffer* text = string_buffer_create();
  // Prints the gathered text as one line and empties the buffer for reuse. The length passed to
  // base_free is taken from buffer_size plus one for the terminator, so the size may be reset only
  // after the free.
  auto flush = [text] {
    char* line = string_buffer_to_string(text);
    base_print("%s\n", line);
    base_free(line, static_cast<uint64_t>(text->buffer_size) + 1, __FILE__, __LINE__);
    text->buffer_size = 0;
  };
  int32_t entries = 0;
  for (int32_t i = 0; i < count; ++i) {
    // A zero mark means the row or column is not listed. Marks 1 to 3 have their own labels and
    // any other value falls to EX, so mark 2 at index 17 prints as (17 ,lb).
    if (marks[i] == 0) continue;
    const char* kind = marks[i] == 1 ? " ,ub)" : marks[i] == 2 ? " ,lb)" : marks[i] == 3 ? " ,fx)"
                                                                                       : " ,EX)";
    char entry[32];
    base_snprintf(entry, sizeof entry, "(%d%s", i, kind);
    string_buffer_append(text, entry);
    if (++entries % 8 == 0) flush();
  }
  if (text->buffer_size > 0) flush();
  string_buffer_free(text);
}

// Applies the debug flags' solver settings, attaches the journal as message sink and, on request,
// prints the IIS. It runs after the load, because the IIS needs the model, and before the solve,
// so that the options take effect. The return codes of the options are not kept; solverRc here
// reflects the sink alone.
void debug_options(LP* lp) {
  ZRLNQSProblem* pb = lp->solverProblem;
  // A value of -1 leaves the solver's own choice of algorithm in place. The flags are tested in
  // turn and a later one overrides an earlier one: with both lpa_intp and lpa_dcmp on, 9 is set.
  int32_t algorithm = -1;
  if (base_debug_flag_enabled("lpa_intp")) algorithm = 3;
  if (base_debug_flag_enabled("lpa_ds")) algorithm = 2;
  if (base_debug_flag_enabled("lpa_ns")) algorithm = 5;
  if (base_debug_flag_enabled("lpa_dcmp")) algorithm = 9;
  if (algorithm >= 0) zrlnqsSetIntOption(pb, ZRLNQS_INT_ALGORITHM, algorithm);
  zrlnqsSetIntOption(pb, ZRLNQS_INT_RESERVED2, 888);
  zrlnqsSetIntOption(pb, ZRLNQS_INT_RESERVED3, 9);
  // This has to come after the caller has switched presolve on, or the caller's setting would
  // overwrite it.
  if (base_debug_flag_enabled("nopresolve")) zrlnqsSetIntOption(pb, ZRLNQS_INT_PRESOLVE, 0);
  zrlnqsSetIntOption(pb, ZRLNQS_INT_RESERVED1, 0);
  zrlnqsSetIntOption(pb, ZRLNQS_INT_LOGLEVEL, 3);
  if (pb != nullptr) {
    ZRLNQSSink* sink = zrlnqsCreateMessageSink(pb, base_get_journal());
    lp->solverRc = sink != nullptr ? zrlnqsSetMessageSink(pb, sink) : 1;
    // The problem holds the sink once attached; the caller's hold goes now.
    if (sink != nullptr) zrlnqsReleaseMessageSink(sink);
  } else {
    lp->solverRc = 8;
  }
  if (!base_debug_flag_enabled("opt_debug_lpiis")) return;
  // One mark per row and per column, sized from the LP's own counts. The arrays are printed only
  // if both exist and the solver reports success, and are released with those same counts either
  // way.
  char* rows = lp_alloc<char>(lp->numConstrs, "lp->numConstrs*sizeof(char)");
  char* cols = lp_alloc<char>(lp->numVars, "lp->numVars*sizeof(char)");
  int32_t nr = 0, nc = 0;
  if (rows != nullptr && cols != nullptr &&
      zrlnqsComputeIIS(pb, 0, &nr, &nc, rows, cols) == 0) {
    print_iis("Constraint Information:\n", rows, lp->numConstrs);
    print_iis("Variable Information:\n", cols, lp->numVars);
  }
  lp_release(rows, lp->numConstrs);
  lp_release(cols, lp->numVars);
}

// Gives the message for a solver status that ended without a usable solution. A null result tells
// the caller to log nothing for that status.
const char* status_text(int32_t status) {
  switch (status) {
    case 14: return "INFEASIBLE INFEASIBLE INFEASIBLE INFEASIBLE INFEASIBLE INFEASIBLE.\n";
    case 16: return "DLP UNBOUNDED.\n";
    case 18: return "DLP UNBOUNDED OR INFINITY.\n";
    case 22: return "GENERAL ALGORITHM FAILED WITHOUT FINDING OPTIMUM.\n";
    case 24: return "USER ABORTED BEFORE FINDING OPTIMUM.\n";
    case 35: return "DLP ITERATION LIMIT REACHED.\n";
    default: return nullptr;
  }
}

}  // namespace

namespace belu_rlp {

// Reads count values of one kind, values[i] belonging to the row or column indexes[i]. A count of
// zero or less succeeds without calling the solver and leaves values untouched. Any other result
// is the solver's code, zero on success.
int32_t read_vector(LP* lp, int32_t kind, int32_t count, double* values, const int32_t* indexes) {
  if (count <= 0) return 0;
  return static_cast<int32_t>(zrlnqsGetVector(lp->solverProblem, kind, count, values, indexes));
}

// Reads a contiguous block by building its index list, so values[0] belongs to block.begin: a
// block beginning at 40 with three entries asks for 40, 41 and 42. An empty block returns 0 and
// leaves values as they were.
int32_t read_block(LP* lp, int32_t kind, const LP_Block& block, double* values) {
  const int32_t n = block_size(block);
  if (n <= 0) return 0;
  int32_t* index = lp_alloc<int32_t>(n, "sizeof(int)*n");
  for (int32_t i = 0; i < n; ++i) index[i] = block.begin + i;
  const int32_t rc = read_vector(lp, kind, n, values, index);
  lp_release(index, n);
  return rc;
}

}  // namespace belu_rlp

extern "C" {

// Loads the LP into a new solver problem, solves it and sorts the outcome: 0 for an optimum, 1 for
// the time limit, 2 for any failure or other status. The problem stays attached to the LP
// afterwards, since the duals and column values are read from it, until belu_opt_dlp_free_problem
// or the next solve releases it. Running out of memory goes to base_out_of_memory instead of
// becoming a return code.
int32_t belu_opt_dlp(LP* lp) {
  // A repeated solve starts from a fresh problem; without this release the old handle would be
  // overwritten and lost.
  if (lp->solverProblem != nullptr) belu_opt_dlp_free_problem(lp);
  lp->solverExtension = lp->manager->solver_extension;
  lp->solverProblem = zrlnqsCreateProblem(lp->solverExtension, &lp->solverRc, "DLP", 1, 3, 0, 0);
  // The solver's memory is the instance's: running out there is running out, for the owner
  // of the instance's work to take, not a fault of the LP.
  if (lp->solverRc == static_cast<int32_t>(ZRLNQS_E_NOMEM)) base_out_of_memory();
  if (lp->solverRc != 0 || lp->solverProblem == nullptr) {
    // A null problem with a zero code still has to read as a failure in solverRc, so 1 is put in
    // its place.
    if (lp->solverRc == 0) lp->solverRc = 1;
    debug("Failed to create LP extension.\n");
    return 2;
  }
  // Coefficients of tiny size are replaced by 1e-14 in the LP's own array, so the entry count and
  // the column starts still match the matrix. The sign is dropped as well: both 0 and -3e-15
  // become +1e-14.
  for (int32_t i = 0; i < lp->numNonZeros; ++i) {
    if (std::fabs(lp->matVal[i]) <= 1e-14) lp->matVal[i] = 1e-14;
  }
  lp->solverRc = static_cast<int32_t>(zrlnqsLoadProblem(
      lp->solverProblem, lp->numVars, lp->numConstrs, lp->numNonZeros, lp->objSense, lp->obj,
      lp->lb, lp->ub, lp->rowSense, lp->rhs, lp->ranges, lp->matBeg, lp->matCnt, lp->matInd,
      lp->matVal, lp->loadReserved1, lp->loadReserved2, lp->loadIndexBase, lp->loadForm));
  if (static_cast<ZRStatus>(lp->solverRc) == ZRLNQS_E_NOMEM) base_out_of_memory();
  if (lp->solverRc != 0) {
    debug("Failed to input data.\n");
    // Input checks keep such values out; should one get through, say where and what.
    if (static_cast<ZRStatus>(lp->solverRc) == ZRLNQS_E_DATA) {
      base_log("ERROR2",
               "Instance %d: the LP solver refused the randomized LP: a coefficient, bound or "
               "right-hand side is not a number or is infinite.\n",
               instance_of(lp)->id);
    }
    return 2;
  }
  // Presolve cuts a hotel-sized solve about tenfold; "nopresolve" (with the solver's debug
  // switches) still turns it off.
  zrlnqsSetIntOption(lp->solverProblem, ZRLNQS_INT_PRESOLVE, 1);
  if (base_debug_flag_enabled("opt_debug_solver")) debug_options(lp);
  // A limit of zero or less means none is set here, and the solver keeps its own default.
  if (lp->manager->solver_time_limit > 0) {
    zrlnqsSetDoubleOption(lp->solverProblem, ZRLNQS_DBL_TIME_LIMIT, lp->manager->solver_time_limit);
  }
  const int32_t r = zrlnqsSolve(lp->solverProblem);
  // The solver's memory is the instance's: a simulation that cannot be solved for want of it
  // fails the instance as memory that runs out does, never averaged away with fewer draws.
  if (r == ZRLNQS_SOLVE_NO_MEMORY) base_out_of_memory();
  if (r != 0) {
    lp->solverRc = r;
    base_log(kDebugRlp, "Failed to solve the LP. Solver RC = %d.\n", r);
    const char* why = r == 1   ? " Not enough memory."
                      : r == 2 ? " Internal errors from the solver."
                               : " Unknown error from the solver";
    base_log("ERROR2", "%s%s\n", "Failed to solve an LP:", why);
    return 2;
  }
  lp->solverRc = 0;
  ZRLNQSSink* sink = zrlnqsGetMessageSink(lp->solverProblem);
  // The journal sink that debug_options may have attached is needed for the solve alone, so it is
  // detached before the results are read.
  if (sink != nullptr) lp->solverRc = zrlnqsSetMessageSink(lp->solverProblem, nullptr);
  lp->solverRc = static_cast<int32_t>(
      zrlnqsGetIntAttr(lp->solverProblem, ZRLNQS_ATTR_STATUS, &lp->solStatus));
  if (lp->solverRc != 0) {
    debug("Failed to get solution status.\n");
    return 2;
  }
  // Both optimal statuses count as solved. The objective is read on this path alone, so after a
  // time limit or a failure objValue still holds what it had before.
  if (lp->solStatus == ZRLNQS_STATUS_OPTIMAL || lp->solStatus == ZRLNQS_STATUS_OPTIMAL_SCALED) {
    lp->solverRc = static_cast<int32_t>(
        zrlnqsGetDoubleAttr(lp->solverProblem, ZRLNQS_ATTR_OBJECTIVE, &lp->objValue));
    if (lp->solverRc != 0) {
      debug("Failed to get objective value.\n");
      return 2;
    }
    // Simulations solve their copies at the same time: only the master's solves write here.
    if (lp->isMaster && lp->manager->rlp_info != nullptr) {
      lp->manager->rlp_info->objective = lp->objValue;
    }
    base_log(kDebugRlp, "\n\nObjective value: %f.\n\n", lp->objValue);
    return 0;
  }
  // The time limit has a code of its own because a caller may go on with it: the occupancy
  // forecast treats 1 as a warning and still reads the column values.
  if (lp->solStatus == ZRLNQS_STATUS_TIME_LIMIT) {
    base_log(kDebugRlp, "DLP TIME LIMIT REACHED.\n");
    return 1;
  }
  const char* text = status_text(lp->solStatus);
  if (text != nullptr) debug(text);
  belu_opt_rlp_print_solution(lp);
  return 2;
}

// Releases the solver problem, and does nothing when there is none, so it may be called
// repeatedly. The handle is cleared even when the release fails, which prevents a second free of
// the same problem; the failure is logged and marks the instance with status 2.
int32_t belu_opt_dlp_free_problem(LP* lp) {
  if (lp->solverProblem == nullptr) return 0;
  lp->solverRc = static_cast<int32_t>(zrlnqsFreeProblem(lp->solverProblem));
  lp->solverProblem = nullptr;
  if (lp->solverRc != 0) {
    base_log("ERROR2", "Failed to free LP instance.\n");
    belu_instance_set_status(instance_of(lp), 2);
  }
  return lp->solverRc;
}

// Builds one bid price per resource and night in B, laid out as r * S + sp, by summing the duals
// and reduced costs of the constraints that limit that night. It needs a solved problem still
// attached to the LP. On a failed read it returns the solver's code and B holds just the terms
// added so far.
int32_t belu_opt_dlp_get_duals(LP* lp, double* B) {
  const int32_t R = lp->numResources;
  const int32_t S = lp->numServicePeriods;
  const int32_t N = lp->numOvbkScenarios;
  const int64_t RS = static_cast<int64_t>(R) * S;
  for (int64_t i = 0; i < RS; ++i) B[i] = 0.0;
  // One buffer serves all the reads in turn. The walk rows, one per resource, night and scenario,
  // set its size unless S is larger.
  double* y = lp_alloc<double>(RS * N > S ? RS * N : S, "sizeof(double)*R*S");
  int32_t rc = 0;
  // The code is captured by reference, so this returns what the failed read has just stored in rc.
  auto fail = [&](const char* text) {
    debug(text);
    return rc;
  };
  // Each return after the allocation goes through here, so that y is released with the size it was
  // allocated with.
  auto done = [&](int32_t result) {
    lp_release(y, RS * N > S ? RS * N : S);
    return result;
  };
  if ((rc = read_block(lp, ZRLNQS_VEC_DUALS, lp->constrWalk, y)) != 0) {
    return done(fail("UNABLE TO OBTAIN DUAL SOLUTION FOR WALK CONSTRAINTS\n"));
  }
  // Walk duals enter with the sign turned and are summed over the scenarios, not averaged. With S
  // = 3 and N = 2, resource 1 on night 2 is i = 5 and takes y[10] and y[11]; duals of -40 and -60
  // give B = 100.
  for (int64_t i = 0; i < RS; ++i) {
    for (int32_t n = 0; n < N; ++n) B[i] -= y[i * N + n];
  }
  // In workflow 1 the bid price consists of the walk duals alone.
  if (lp->workflow == 1) return done(0);
  if ((rc = read_block(lp, ZRLNQS_VEC_REDUCED_COSTS, lp->var_v, y)) != 0) {
    return done(fail("UNABLE TO OBTAIN REDUCED COST FOR VARIABLE V\n"));
  }
  for (int64_t i = 0; i < RS; ++i) B[i] += y[i];
  if ((rc = read_block(lp, ZRLNQS_VEC_DUALS, lp->constrResLevelOvbkBoundWithUpgrades, y)) != 0) {
    return done(fail(
        "UNABLE TO OBTAIN DUAL SOLUTION FOR RESOURCE OVERBOOK BOUND WITH UPGRADES CONSTRAINTS\n"));
  }
  for (int64_t i = 0; i < RS; ++i) B[i] += y[i];
  if ((rc = read_block(lp, ZRLNQS_VEC_DUALS, lp->constrResLevelUpgradeBound, y)) != 0) {
    return done(fail("UNABLE TO OBTAIN DUAL SOLUTION FOR RESOURCE UPGRADE BOUND CONSTRAINTS\n"));
  }
  for (int32_t r = 0; r < R; ++r) {
    for (int32_t sp = 0; sp < S; ++sp) {
      const int32_t ub = getResource(lp, r)->upgrade_upper_bound[sp];
      // This dual counts only where the upgrade bound is -1 or above the effective capacity. With
      // a capacity of 100, a bound of 120 adds the dual, while 100 or 80 leaves B unchanged.
      if (ub == -1 || ub > getEffCap(lp, r, sp)) B[r * S + sp] += y[r * S + sp];
    }
  }
  if ((rc = read_block(lp, ZRLNQS_VEC_DUALS, lp->constrResLevelOvbkBound, y)) != 0) {
    return done(fail("UNABLE TO OBTAIN DUAL SOLUTION FOR RESOURCE OVERBOOK BOUND CONSTRAINTS\n"));
  }
  for (int64_t i = 0; i < RS; ++i) B[i] += y[i];
  if ((rc = read_block(lp, ZRLNQS_VEC_DUALS, lp->constrPropOvbkBound, y)) != 0) {
    return done(fail("UNABLE TO OBTAIN DUAL SOLUTION FOR PROPERTY OVERBOOK BOUND CONSTRAINTS\n"));
  }
  for (int32_t r = 0; r < R; ++r) {
    // The property bound has one row per night, so its dual is shared by all resources of that
    // night.
    for (int32_t sp = 0; sp < S; ++sp) B[r * S + sp] += y[sp];
  }
  if (lp->occGoalResSvcPd) {
    if ((rc = read_block(lp, ZRLNQS_VEC_DUALS, lp->constrOccAtResAndServicePeriod, y)) != 0) {
      return done(
          fail("UNABLE TO OBTAIN DUAL SOLUTION FOR OCCUPANCY CONSTRAINT AT RES AND SVCPD LEVEL\n"));
    }
    for (int32_t r = 0; r < R; ++r) {
      for (int32_t sp = 0; sp < S; ++sp) {
        // An occupancy dual is weighted with the lower bound of its eta column: a bound of 0.8 and
        // a dual of 50 add 40. The two coarser goals below work the same way, with one dual per
        // night and one for the whole horizon.
        B[r * S + sp] += lp->lb[getIdxForVar_eta_res_svcpd(lp, r, sp)] * y[r * S + sp];
      }
    }
  }
  if (lp->occGoalSvcPd) {
    if ((rc = read_block(lp, ZRLNQS_VEC_DUALS, lp->constrOccAtServicePeriod, y)) != 0) {
      return done(fail("UNABLE TO OBTAIN DUAL SOLUTION FOR OCCUPANCY CONSTRAINT AT SVCPD LEVEL\n"));
    }
    for (int32_t r = 0; r < R; ++r) {
      for (int32_t sp = 0; sp < S; ++sp) {
        B[r * S + sp] += lp->lb[getIdxForVar_eta_svcpd(lp, sp)] * y[sp];
      }
    }
  }
  if (lp->occGoalOverall) {
    if ((rc = read_block(lp, ZRLNQS_VEC_DUALS, lp->constrOccOverall, y)) != 0) {
      return done(fail("UNABLE TO OBTAIN DUAL SOLUTION FOR OCCUPANCY CONSTRAINT OVERALL\n"));
    }
    const double term = lp->lb[getIdxForVar_eta_overall(lp)] * y[0];
    for (int64_t i = 0; i < RS; ++i) B[i] += term;
  }
  return done(0);
}

// Adds the upgrade flow of each edge and night to the statistics, as upgrades into the edge's
// target and out of its source. The values are added to what is there, so a second call on the
// same statistics would count them twice. If the read fails the statistics are left unchanged.
int32_t belu_opt_dlp_get_upgrades(LP* lp) {
  const int32_t S = lp->numServicePeriods;
  const int64_t n = static_cast<int64_t>(lp->numOfEdges) * S;
  if (n <= 0) return 0;
  double* y = lp_alloc<double>(n, "sizeof(double)*E*S");
  const int32_t rc = read_block(lp, ZRLNQS_VEC_VALUES, lp->var_y, y);
  if (rc != 0) {
    debug("UNABLE TO OBTAIN OPTIMAL VALUES FOR VARIABLE Y\n");
  } else {
    Belu_Opt_Ovbk_Stats** stats = lp->manager->ovbk_stats;
    for (int32_t e = 0; e < lp->numOfEdges; ++e) {
      const Upgrade_Edge& edge = lp->manager->upgrade_edge_list[e];
      for (int32_t sp = 0; sp < S; ++sp) {
        stats[sp][edge.to].upgrades_in += y[e * S + sp];
        stats[sp][edge.from].upgrades_out += y[e * S + sp];
      }
    }
  }
  lp_release(y, n);
  return rc;
}

// Gathers rates and show figures for one resource and night from the products that use it, then
// adds the sums in the overbooking statistics. With X the units are the solution's; with a null X
// they come from forecast demand. The averages are held as weighted sums until the divisions at
// the end.
void belu_opt_dlp_night_stats(int32_t r, int32_t sp, DLP_Night_Stats* rec, const double* X,
                              const LP* lp) {
  *rec = DLP_Night_Stats{};
  rec->resource = r;
  rec->night = sp;
  const IntList* set = getProductsOfResAndNight(lp, r, sp);
  for (int32_t i = 0; i < set->count; ++i) {
    const int32_t p = set->items[i];
    const Belu_Opt_Los_Prod_Demand* f = lp->productInfo[p].first;
    if (f == nullptr || f->prod_cs == nullptr) continue;
    const LP_Product_Info& info = lp->productInfo[p];
    int32_t use = -1;
    for (int32_t u = 0; u < info.numUses; ++u) {
      if (info.useRes[u] == r) use = u;
    }
    if (use < 0) continue;
    const double a = info.useRevPct[use];
    const double b = info.useAdjPct[use];
    const int32_t q = info.useQty[use];
    // A length of stay of zero or less is taken as one night, which keeps the divisions below
    // defined.
    const double L = f->los > 0 ? f->los : 1;
    const int32_t G = getNumPriceGridValues(lp, p);
    const int32_t first = getRlpProduct(lp, p)->first_grid_value_idx;
    for (int32_t g = 0; g < G; ++g) {
      const Belu_Opt_Los_Prod_Demand* d = getPriceGrid(lp, p, g);
      // Without a solution each price point gets an equal share of its demand: 12 units at one of
      // 3 points count as 4.
      const double u = X != nullptr ? X[first + g] : getPriceGridDemand(lp, p, g) / G;
      // Spreads the price net of adjustment over the stay and takes the resource's percentage of
      // it. A price of 330 with 30 adjustment, an 80 percent share, 2 units and 3 nights give 300
      // * 80 * 2 / 300 = 160 for this night.
      rec->avgRate += (d->los_price - d->rev_adj_rate) * a * u / (L * 100.0);
      rec->avgRevAdj += b * d->rev_adj_rate * u / (L * 100.0);
      const double w = u * q;
      rec->demandUnits += w;
      rec->totalUnits += w;
      rec->cancelRate += f->cancel_rate * w;
      rec->noshowRate += f->noshow_rate * w;
      rec->cancelRefundPct += f->cancel_refund_pct * w;
      rec->noshowRefundPct += f->noshow_refund_pct * w;
      // A unit shows if it neither cancels nor fails to arrive; rates of 0.1 and 0.1 leave 0.81 of
      // it.
      rec->shows += (1.0 - f->cancel_rate) * (1.0 - f->noshow_rate) * w;
    }
  }
  const Belu_Opt_Ovbk_Stats& ob = lp->manager->ovbk_stats[sp][r];
  rec->avgRate += ob.sum_rev;
  rec->avgRevAdj += ob.sum_rev_adj;
  rec->totalUnits += ob.sum_s;
  rec->shows += ob.sum_sq;
  // The rates and refund percentages were summed over product demand alone, so they are divided by
  // demandUnits. The revenue averages also contain the stored sums and are divided by totalUnits
  // further down.
  if (rec->demandUnits > 0) {
    rec->cancelRate /= rec->demandUnits;
    rec->noshowRate /= rec->demandUnits;
    rec->cancelRefundPct /= rec->demandUnits;
    rec->noshowRefundPct /= rec->demandUnits;
  }
  if (rec->totalUnits <= 0) {
    rec->avgRate = rec->avgRevAdj = 0.0;
    rec->showFactor = 1.0;
  } else {
    rec->avgRate /= rec->totalUnits;
    rec->avgRevAdj /= rec->totalUnits;
    // The show factor is a real ratio only for a solution, for example 9 shows of 10 units giving
    // 0.9. With a null X it stays at 1.
    rec->showFactor = X != nullptr ? rec->shows / rec->totalUnits : 1.0;
  }
}

// Copies a finished record to the night and resource named in it. The show factor goes to the
// resource's own period values, and its other array receives the rate including the adjustment.
// Either array may be absent.
void belu_opt_dlp_store_night_stats(const DLP_Night_Stats* rec, Belu_Opt_Manager* m) {
  Belu_Opt_Ovbk_Stats& st = m->ovbk_stats[rec->night][rec->resource];
  st.rate = rec->avgRate;
  st.rev_adj_rate = rec->avgRevAdj;
  st.cancel_rate = rec->cancelRate;
  st.noshow_rate = rec->noshowRate;
  st.cancel_refund_pct = rec->cancelRefundPct;
  st.noshow_refund_pct = rec->noshowRefundPct;
  Belu_Resource* res = m->instance->resource_list[rec->resource];
  if (res->lp_period_values_2 != nullptr) res->lp_period_values_2[rec->night] = rec->showFactor;
  if (res->lp_period_values != nullptr) res->lp_period_values[rec->night] = st.rate + st.rev_adj_rate;
}

// Finds the RLP product that a cancel-rebook entry's booking was made in, matching stay, product,
// segment and booking window. The entry names no resource, so the resources are searched in order
// and the first match is returned. The result is -1 when the stay length is unknown, the start
// lies outside the horizon or nothing matches.
int32_t belu_opt_dlp_find_rebook_product(int32_t j, const LP* lp) {
  const CancelRebookDataForRLP& e = lp->cancelRebookData[j];
  const int32_t l = reverse_map_get_index(e.svcLen, instance_of(lp)->service_key_map);
  if (l < 0 || e.ssIdx < 0 || e.ssIdx >= lp->numServicePeriods) return -1;
  const int32_t c = getSsSlIndex(lp, e.ssIdx, l);
  for (int32_t r = 0; r < lp->numResources; ++r) {
    const IntList* set = getProductsOfResAndStay(lp, r, c);
    for (int32_t i = 0; i < set->count; ++i) {
      const int32_t q = set->items[i];
      const Belu_Opt_Los_Prod_Demand* f = lp->productInfo[q].first;
      if (f == nullptr || f->prod_cs == nullptr) continue;
      if (f->prod_cs->product->index == e.fromProd && f->prod_cs->cs->index == e.fromCS &&
          (f->hb_id == -1 || f->hb_id == 0)) {
        return q;
      }
    }
  }
  return -1;
}

}  // extern "C"
