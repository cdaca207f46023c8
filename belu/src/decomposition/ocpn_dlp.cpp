// The occupancy forecast's LP: upgrades and walks of every night that maximise revenue within
// capacity, solved through the LP solver extension.
#include <cfloat>
#include <cstdint>
#include <utility>

#include "base/log.h"
#include "base/memory.h"
#include "decomposition/ocpn_internal.h"
#include "decomposition/ocpn_rev_fcst.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_tables.h"
#include "lp/lp_solver.h"
#include "model/belu_instance.h"
#include "model/belu_resource.h"

namespace {

// Decides, for each night, how many guests to move along upgrade arcs and how many to walk so that
// occupancy fits capacity at the least total cost. The public entry point fills one ORF_LP record
// and passes it through the steps in order: build fixes the sizes, blocks and row starts, the
// three row functions fill the matrix at those starts, and solve hands it to the solver and copies
// an optimal answer into the caller's ORF_Upg_Walk. Variables and rows are addressed by computed
// index, so the layout set in build must agree with the index helpers, the read-out, the tables
// and the debug prints. Engine failures are recorded as status 4 on the instance, while solver
// codes travel back as the return value.
constexpr const char* kDebug = "opt_debug_ocpn_rev_fcst";

// A range of column or row numbers with both ends included. An empty block has end one below
// begin: with no upgrade arcs varUpgrade is {0, -1}, and a loop from begin to end does not run.
struct Block {
  int32_t begin;
  int32_t end;
};

// The forecast's LP: upgrades y(n, e) then walks w(n, r, s); capacity rows, balance rows,
// then the upgrade bounds of the resources something can be upgraded into.
struct ORF_LP {
  Belu_Opt_Manager* manager;
  // Both input and output: demand and rate are read while building, upgrades and walks are written
  // after an optimal solve.
  ORF_Upg_Walk* orf_upg_walk;
  // The latest solver return code, or the LP status when the solve ended without an optimum. The
  // entry point returns it.
  int32_t solverRc;
  ZRExtension* solverExtension;
  ZRLNQSProblem* solverProblem;
  int32_t numRCs;
  int32_t numCS;
  int32_t numODs;
  int32_t numArcs;
  int32_t numResWithInArcs;
  // Allocated for numRCs entries, of which the first numResWithInArcs are filled, in ascending
  // resource order. The position in this list is also the row's position within a night of
  // constrUpgUB.
  int32_t* resWithInArcs;
  int32_t numVars;
  int32_t numConstrs;
  int32_t numNonZeros;
  Block varUpgrade;
  Block varWalks;
  Block constrResCapacity;
  Block constrUpgUB;
  Block constrPosBalance;
  int32_t objSense;
  // The three arrays from here are indexed by column, senses and rhs by row.
  double* objective;
  double* lower;
  double* upper;
  char* senses;
  double* rhs;
  // Row starts, one more than there are rows: the entries of row i sit at matBeg[i] up to but not
  // including matBeg[i + 1] in matInd and matVal.
  int32_t* matBeg;
  int32_t* matInd;
  double* matVal;
  // Holds a result only after an optimal solve.
  double objValue;
  int32_t status;
  // The solver ran out of memory: the instance fails as memory once the problem is freed.
  bool short_of_memory;
};

template <typename T>
T* lp_array(int32_t n) {
  // A count of zero gives a null pointer, which lp_array_free skips. The count is widened before
  // the multiplication, since 600 million doubles take 4.8 billion bytes, more than 32 bits hold.
  return n > 0 ? static_cast<T*>(BASE_MALLOC(static_cast<uint64_t>(n) * sizeof(T))) : nullptr;
}

// n must be the count passed to lp_array, because the size is handed back to the allocator along
// with the pointer.
template <typename T>
void lp_array_free(T* a, int32_t n) {
  if (a != nullptr) BASE_FREE(a, static_cast<uint64_t>(n) * sizeof(T));
}

// Logs and marks the instance as failed, but does not stop the work itself: the caller has to
// return or skip the remaining steps.
void fatal(ORF_LP* lp, const char* message) {
  base_log("FATAL", "%s", message);
  belu_instance_set_status(lp->manager->instance, 4);
}

const Belu_Resource* resource(const ORF_LP* lp, int32_t r) {
  return lp->manager->instance->resource_list[r];
}

// The column of moving guests from one resource to another on night n. Columns run night by night
// with numArcs per night: with 2 arcs, arc 0 on night 1 is column 2. The pair must be an edge of
// the manager's upgrade graph, as the index table is read without a check.
int32_t upgrade_var(const ORF_LP* lp, int32_t n, int32_t from, int32_t to) {
  return lp->varUpgrade.begin + n * lp->numArcs + lp->manager->upgrade_edge_index[from][to];
}

// Walk columns follow the upgrade columns, with the segment varying fastest, then the resource,
// then the night. With 2 nights, 3 resources, 2 segments and 2 arcs the block begins at 4, and
// night 1, resource 2, segment 1 gives 4 + (1 * 3 + 2) * 2 + 1 = 15, the last of 16 columns.
int32_t walk_var(const ORF_LP* lp, int32_t n, int32_t r, int32_t s) {
  return lp->varWalks.begin + (n * lp->numRCs + r) * lp->numCS + s;
}

// The guests who want resource r on night n before any move. Being a constant of the problem, it
// goes to the right-hand side of the capacity and balance rows.
double demand_sum(const ORF_LP* lp, int32_t n, int32_t r) {
  double sum = 0.0;
  for (int32_t s = 0; s < lp->numCS; ++s) sum += lp->orf_upg_walk->demand[n][r][s];
  return sum;
}

// Entries of a row of resource r on night n: +1 per upgrade in, -1 per upgrade out, then -1
// per walk when with_walks. Returns the next entry position.
int32_t put_upgrade_entries(ORF_LP* lp, int32_t k, int32_t n, int32_t r, bool with_walks) {
  // The number of entries written here must equal what row_entries counts for the same arguments.
  // The row starts come from that count, so a difference would overwrite the next row or leave a
  // gap.
  const Belu_Resource* res = resource(lp, r);
  for (int32_t i = 0; i < res->upgrade_from.size; ++i) {
    lp->matInd[k] =
        upgrade_var(lp, n, opt_ref_list_at<Belu_Resource>(res->upgrade_from, i)->index, r);
    lp->matVal[k++] = 1.0;
  }
  for (int32_t i = 0; i < res->upgrade_to.size; ++i) {
    lp->matInd[k] =
        upgrade_var(lp, n, r, opt_ref_list_at<Belu_Resource>(res->upgrade_to, i)->index);
    lp->matVal[k++] = -1.0;
  }
  // The flag is part of the loop condition, so without walks the loop ends before its first pass.
  for (int32_t s = 0; with_walks && s < lp->numCS; ++s) {
    lp->matInd[k] = walk_var(lp, n, r, s);
    lp->matVal[k++] = -1.0;
  }
  return k;
}

// Counts what put_upgrade_entries will write, so that build can place the rows before any entry
// exists.
int32_t row_entries(const ORF_LP* lp, int32_t r, bool with_walks) {
  const Belu_Resource* res = resource(lp, r);
  return res->upgrade_from.size + res->upgrade_to.size + (with_walks ? lp->numCS : 0);
}

void print_problem_details(const ORF_LP* lp);
void write_tables(const ORF_LP* lp);

// Also runs after a build that failed part way: arrays not reached yet are still null and are
// skipped. The counts are those used at allocation, which is why resWithInArcs goes back with
// numRCs and not with the number of entries filled.
void free_lp(ORF_LP* lp) {
  lp_array_free(lp->resWithInArcs, lp->numRCs);
  lp_array_free(lp->objective, lp->numVars);
  lp_array_free(lp->lower, lp->numVars);
  lp_array_free(lp->upper, lp->numVars);
  lp_array_free(lp->senses, lp->numConstrs);
  lp_array_free(lp->rhs, lp->numConstrs);
  lp_array_free(lp->matBeg, lp->numConstrs + 1);
  lp_array_free(lp->matInd, lp->numNonZeros);
  lp_array_free(lp->matVal, lp->numNonZeros);
}

// Lays out the blocks, bounds, objective and row starts; false after a failed check.
bool build(ORF_LP* lp) {
  Belu_Opt_Manager* m = lp->manager;
  const ORF_Upg_Walk* x = lp->orf_upg_walk;
  lp->numRCs = m->num_rc;
  lp->numCS = m->num_cs;
  lp->numODs = m->num_od;
  lp->numArcs = m->upgrade_edge_list_size;
  lp->resWithInArcs = lp_array<int32_t>(lp->numRCs);
  int64_t in_lengths = 0;
  for (int32_t r = 0; r < lp->numRCs; ++r) {
    // A resource nobody can be upgraded into gets no upgrade row: its net inflow cannot be
    // positive, so a limit on it would not bind.
    if (resource(lp, r)->upgrade_from.size == 0) continue;
    lp->resWithInArcs[lp->numResWithInArcs++] = r;
    // Summed over one night's upgrade rows. ocpn_lp_sizes multiplies it by the number of nights.
    in_lengths += row_entries(lp, r, false);
  }
  const int32_t R = lp->numRCs;
  const int32_t O = lp->numODs;
  const int32_t C = lp->numCS;
  const Ocpn_Lp_Sizes sizes = ocpn_lp_sizes(O, R, C, lp->numArcs, lp->numResWithInArcs, in_lengths);
  // Must come before the narrowing casts and the 32-bit products below, which are parts of these
  // totals and so fit once the totals do.
  if (!ocpn_lp_fits(sizes)) {
    base_log("FATAL",
             "instance %d: the occupancy forecast's LP is too large (%lld columns, %lld rows, "
             "%lld non-zeros; at most %d each): too many nights, room types or segments\n",
             m->instance->id, static_cast<long long>(sizes.columns),
             static_cast<long long>(sizes.rows), static_cast<long long>(sizes.nonzeros),
             INT32_MAX - 1);
    belu_instance_set_status(m->instance, 4);
    return false;
  }
  lp->numVars = static_cast<int32_t>(sizes.columns);
  lp->numConstrs = static_cast<int32_t>(sizes.rows);
  lp->numNonZeros = static_cast<int32_t>(sizes.nonzeros);
  // The order of the blocks matters: upgrades start at column 0, so x->upgrades can be indexed by
  // n * numArcs + e, and walks fill the rest. Capacity rows come first, then balance rows, then
  // upgrade rows, the order in which the row starts are accumulated further down.
  lp->varUpgrade = {0, lp->numArcs * O - 1};
  lp->varWalks = {lp->numArcs * O, lp->numVars - 1};
  lp->constrResCapacity = {0, R * O - 1};
  lp->constrPosBalance = {R * O, 2 * R * O - 1};
  lp->constrUpgUB = {2 * R * O, lp->numConstrs - 1};
  if (lp->varWalks.end + 1 != lp->numVars) {
    base_log("FATAL", "lp->varWalks.end = %d and lp->numVars = %d\n", lp->varWalks.end,
             lp->numVars);
    belu_instance_set_status(m->instance, 4);
    return false;
  }
  if (lp->constrUpgUB.end + 1 != lp->numConstrs) {
    base_log("FATAL", "lp->constrUpgUB.end = %d and lp->numConstrs = %d\n", lp->constrUpgUB.end,
             lp->numConstrs);
    belu_instance_set_status(m->instance, 4);
    return false;
  }

  lp->objective = lp_array<double>(lp->numVars);
  lp->lower = lp_array<double>(lp->numVars);
  lp->upper = lp_array<double>(lp->numVars);
  for (int32_t j = lp->varUpgrade.begin; j <= lp->varUpgrade.end; ++j) {
    lp->upper[j] = DBL_MAX;
    // A unit cost keeps the solver from moving guests without need. A guest passed along a chain
    // of two arcs costs 2.
    lp->objective[j] = 1.0;
  }
  for (int32_t n = 0; n < O; ++n) {
    for (int32_t r = 0; r < R; ++r) {
      const double cow = m->rc_data[n][r].avg_cow;
      for (int32_t s = 0; s < C; ++s) {
        const int32_t j = walk_var(lp, n, r, s);
        // A cell's demand is a sum of expected values; rounding must not make it negative.
        const double d = x->demand[n][r][s];
        // No more guests can be walked than the cell has. A demand of -1e-17 becomes a limit of 0,
        // where the raw value would put the upper bound below zero.
        lp->upper[j] = d > 0.0 ? d : 0.0;
        // The problem is minimised, so the fixed 1000 on top of walk cost and lost rate makes
        // upgrades the first resort. With a walk cost of 150 and a rate of 200, a walk costs 1350
        // against 1 for an upgrade.
        lp->objective[j] = cow + 1000.0 + x->rate[n][r][s];
      }
    }
  }

  lp->senses = lp_array<char>(lp->numConstrs);
  lp->rhs = lp_array<double>(lp->numConstrs);
  lp->matBeg = lp_array<int32_t>(lp->numConstrs + 1);
  lp->matInd = lp_array<int32_t>(lp->numNonZeros);
  lp->matVal = lp_array<double>(lp->numNonZeros);
  if (lp->constrResCapacity.begin != 0) {
    fatal(lp, "Resource capacity constraints must be the first set of constraints\n");
    return false;
  }
  if (lp->constrUpgUB.end != lp->numConstrs - 1) {
    fatal(lp, "Upgrade upperbound constraints must be the last set of constraints\n");
    return false;
  }
  // Runs on through the loops below without a reset, so it matches the row numbers computed in the
  // row functions only while the loops keep the block order and the nesting of night outside
  // resource.
  int32_t i = 0;
  // Capacity and balance rows have the same entries and therefore the same lengths, so one loop
  // lays out both blocks.
  for (int32_t block = 0; block < 2; ++block) {
    for (int32_t n = 0; n < O; ++n) {
      for (int32_t r = 0; r < R; ++r, ++i) {
        const int32_t count = row_entries(lp, r, true);
        // An empty row is refused. It arises when there are no segments and the resource has no
        // arcs in or out.
        if (count < 1) {
          fatal(lp, block == 0 ? "Failed to compute number of nonzeros for a resouce capacity "
                                 "constraint\n"
                               : "Failed to compute number of nonzeros for a balance constraint\n");
          return false;
        }
        lp->matBeg[i + 1] = lp->matBeg[i] + count;
      }
    }
  }
  for (int32_t n = 0; n < O; ++n) {
    for (int32_t k = 0; k < lp->numResWithInArcs; ++k, ++i) {
      const int32_t count = row_entries(lp, lp->resWithInArcs[k], false);
      if (count < 1) {
        fatal(lp, "Failed to compute number of nonzeros for a upgrade upper bound constraint\n");
        return false;
      }
      lp->matBeg[i + 1] = lp->matBeg[i] + count;
    }
  }
  // Compares the lengths added up row by row with the closed formula of ocpn_lp_sizes. They differ
  // when the manager's edge count disagrees with the upgrade lists of the resources. As matInd and
  // matVal were sized by the formula, the row functions stay within them only if the two agree.
  if (lp->matBeg[lp->numConstrs] != lp->numNonZeros) {
    base_log("FATAL", "constrUpgUB.end+1 = %d, numNonZeros = %d\n", lp->matBeg[lp->numConstrs],
             lp->numNonZeros);
    belu_instance_set_status(m->instance, 4);
    return false;
  }
  return true;
}

// Occupancy after moves is demand plus upgrades in minus upgrades out minus walks, and must not
// exceed capacity. With the demand moved to the right, 110 guests for 100 rooms give a limit of
// -10: upgrades out and walks together must exceed upgrades in by at least 10.
void capacity_rows(ORF_LP* lp) {
  for (int32_t n = 0; n < lp->numODs; ++n) {
    for (int32_t r = 0; r < lp->numRCs; ++r) {
      const int32_t row = lp->constrResCapacity.begin + n * lp->numRCs + r;
      put_upgrade_entries(lp, lp->matBeg[row], n, r, true);
      lp->senses[row] = 'L';
      lp->rhs[row] = resource(lp, r)->effective_capacity[n] - demand_sum(lp, n, r);
    }
  }
}

// Keeps occupancy after moves from going below zero, so a resource cannot send away more guests
// than it has or receives. With demand 8 and 3 upgrades in, at most 11 can leave by upgrade or
// walk. When demand and capacity are not negative, walking everyone without upgrades meets these
// rows and the other two kinds, so a solution exists.
void balance_rows(ORF_LP* lp) {
  for (int32_t n = 0; n < lp->numODs; ++n) {
    for (int32_t r = 0; r < lp->numRCs; ++r) {
      const int32_t row = lp->constrPosBalance.begin + n * lp->numRCs + r;
      put_upgrade_entries(lp, lp->matBeg[row], n, r, true);
      lp->senses[row] = 'G';
      lp->rhs[row] = -demand_sum(lp, n, r);
    }
  }
}

// Limits the net inflow, upgrades in minus upgrades out, of resources with incoming arcs. With a
// bound of 5, taking in 7 guests is allowed if 2 are upgraded onward.
void upgrade_rows(ORF_LP* lp) {
  for (int32_t n = 0; n < lp->numODs; ++n) {
    for (int32_t k = 0; k < lp->numResWithInArcs; ++k) {
      const int32_t r = lp->resWithInArcs[k];
      const int32_t row = lp->constrUpgUB.begin + n * lp->numResWithInArcs + k;
      put_upgrade_entries(lp, lp->matBeg[row], n, r, false);
      lp->senses[row] = 'L';
      const int32_t bound = resource(lp, r)->upgrade_upper_bound[n];
      // A negative bound stands for no limit, whereas 0 is a real limit that allows no net inflow.
      lp->rhs[row] = bound < 0 ? DBL_MAX : bound;
    }
  }
}

// Text for the debug log. A status without a text gives null and is not logged, yet solve still
// returns it as the result.
const char* status_line(int32_t status) {
  switch (status) {
    case 14:
      return "INFEASIBLE INFEASIBLE INFEASIBLE INFEASIBLE INFEASIBLE INFEASIBLE.\n";
    case 16:
      return "DLP UNBOUNDED.\n";
    case 18:
      return "DLP UNBOUNDED OR INFINITY.\n";
    case 22:
      return "GENERAL ALGORITHM FAILED WITHOUT FINDING OPTIMUM.\n";
    case 24:
      return "USER ABORTED BEFORE FINDING OPTIMUM.\n";
    case 33:
      return "DLP TIME LIMIT REACHED.\n";
    case 35:
      return "DLP ITERATION LIMIT REACHED.\n";
    default:
      return nullptr;
  }
}

// Loads, solves and reads the problem. The walks and upgrades are read only from an optimal
// solve; any other status is the result, so that the caller's retry and assertion see it.
void solve(ORF_LP* lp) {
  // The extension must be loaded before the problem, which is created from it. Both stay in the
  // record on an early return, and the entry point releases them.
  lp->solverExtension = lp_solver_load_extension();
  if (lp->solverExtension == nullptr) {
    fatal(lp, "Failed to create ZRLNQS extension.\n");
    return;
  }
  int32_t code = 0;
  lp->solverProblem = zrlnqsCreateProblem(lp->solverExtension, &code, "DLP", 1, 3, 0, 0);
  lp->solverRc = code;
  // The solver's memory is the instance's: running out there is running out, for the owner
  // of the instance's work to take once the problem is freed, not a fault of the LP.
  if (code == static_cast<int32_t>(ZRLNQS_E_NOMEM)) {
    lp->short_of_memory = true;
    return;
  }
  if (lp->solverProblem == nullptr || code != 0) {
    // A null problem with a zero code must not look like success to the caller, so a non-zero code
    // is put in its place.
    if (lp->solverRc == 0) lp->solverRc = static_cast<int32_t>(ZRLNQS_E_INVALID);
    fatal(lp, "Failed to create LP extension.\n");
    return;
  }
  // The matrix is passed by rows, matBeg giving the row starts and matInd the column numbers. The
  // matrix must be complete by now.
  lp->solverRc = zrlnqsLoadProblem(lp->solverProblem, lp->numVars, lp->numConstrs, lp->numNonZeros,
                                   lp->objSense, lp->objective, lp->lower, lp->upper, lp->senses,
                                   lp->rhs, nullptr, lp->matBeg, nullptr, lp->matInd, lp->matVal,
                                   nullptr, nullptr, 0, 3);
  if (lp->solverRc == static_cast<int32_t>(ZRLNQS_E_NOMEM)) {
    lp->short_of_memory = true;
    return;
  }
  if (lp->solverRc != 0) {
    if (lp->solverRc == static_cast<int32_t>(ZRLNQS_E_DATA)) {
      base_log("FATAL",
               "instance %d: the occupancy forecast's LP holds a cost or bound of 1e25 or more, "
               "which the LP solver cannot take (a cost of walk, rate or revenue far out of "
               "range)\n",
               lp->manager->instance->id);
    }
    return fatal(lp, "Failed to input data.\n");
  }
  lp->solverRc = zrlnqsSolve(lp->solverProblem);
  if (lp->solverRc == ZRLNQS_SOLVE_NO_MEMORY) {
    lp->short_of_memory = true;
    return;
  }
  if (lp->solverRc != 0) return fatal(lp, "Failed to solve the LP.\n");
  lp->solverRc = zrlnqsGetIntAttr(lp->solverProblem, ZRLNQS_ATTR_STATUS, &lp->status);
  if (lp->solverRc != 0) return fatal(lp, "Failed to get solution status.\n");
  if (!lp_status_is_optimal(lp->status)) {
    const char* line = status_line(lp->status);
    if (line != nullptr) base_log(kDebug, "%s", line);
    // Passed on without marking the instance as failed: an infeasible problem returns 14 here, and
    // x->upgrades and x->walks keep what they held before.
    lp->solverRc = lp->status;
    return;
  }
  lp->solverRc = zrlnqsGetDoubleAttr(lp->solverProblem, ZRLNQS_ATTR_OBJECTIVE, &lp->objValue);
  if (lp->solverRc != 0) return fatal(lp, "Failed to get objective value.\n");
  base_log(kDebug, "Objective value is %f.\n", lp->objValue);

  ORF_Upg_Walk* x = lp->orf_upg_walk;
  const int32_t numUpgVars = lp->varUpgrade.end - lp->varUpgrade.begin + 1;
  const int32_t numWalkVars = lp->varWalks.end - lp->varWalks.begin + 1;
  // The solver is asked for values by column number. The lists name the columns of each block in
  // order, so value j lands at position j of the caller's array, counted from the start of the
  // block.
  int32_t* upgrade_index = lp_array<int32_t>(numUpgVars);
  int32_t* walk_index = lp_array<int32_t>(numWalkVars);
  for (int32_t j = 0; j < numUpgVars; ++j) upgrade_index[j] = lp->varUpgrade.begin + j;
  for (int32_t j = 0; j < numWalkVars; ++j) walk_index[j] = lp->varWalks.begin + j;
  // An empty block is skipped, as its index list is null. If the upgrades cannot be read, the
  // walks are not tried, but both lists are still freed below.
  if (numUpgVars > 0 && zrlnqsGetVector(lp->solverProblem, ZRLNQS_VEC_VALUES, numUpgVars,
                                        x->upgrades, upgrade_index) != 0) {
    fatal(lp, "UNABLE TO OBTAIN UPGRADE VALUES\n");
  } else if (numWalkVars > 0 && zrlnqsGetVector(lp->solverProblem, ZRLNQS_VEC_VALUES, numWalkVars,
                                                x->walks, walk_index) != 0) {
    fatal(lp, "UNABLE TO OBTAIN WALK VALUES\n");
  }
  lp_array_free(upgrade_index, numUpgVars);
  lp_array_free(walk_index, numWalkVars);
}

const Output_Adapter_Params kWalkTemplate = OCPN_CELL_TEMPLATE("walk", 1, "walk");
// The column names and types follow the order of the put calls in write_tables, so a change to one
// needs the same change to the other.
const Output_Adapter_Params kUpgradeTemplate = {
    nullptr,
    "upgrade",
    OUTPUT_MODE_REPLACE,
    OUTPUT_CONNECTION_NATIVE,
    0,
    4,
    {"service_period", "from_resource_id", "to_resource_id", "upgrade"},
    {"int", "int", "int", "double"},
    {}};

void write_tables(const ORF_LP* lp) {
  const Belu_Opt_Manager* m = lp->manager;
  const ORF_Upg_Walk* x = lp->orf_upg_walk;
  {
    // The inner scope ends the walk table's life before the upgrade table is opened.
    Ocpn_Table t(m, kWalkTemplate);
    for (int32_t n = 0; n < lp->numODs; ++n) {
      for (int32_t r = 0; r < lp->numRCs; ++r) {
        for (int32_t s = 0; s < lp->numCS; ++s) {
          // x->walks counts from the start of the walk block, so the block's first column is taken
          // off the column number.
          t.cell_keys(n, r, s).put(x->walks[walk_var(lp, n, r, s) - lp->varWalks.begin]).add_row();
        }
      }
    }
    t.close();
  }
  Ocpn_Table t(m, kUpgradeTemplate);
  for (int32_t n = 0; n < lp->numODs; ++n) {
    for (int32_t e = 0; e < lp->numArcs; ++e) {
      const Upgrade_Edge& edge = m->upgrade_edge_list[e];
      // Nights are counted from 0 within the run and become service periods by adding the start
      // period: with a start of 100, night 2 is written as 102. Resources are written by id, not
      // by index.
      t.put(m->opt_start_period + n).put(resource(lp, edge.from)->id);
      t.put(resource(lp, edge.to)->id).put(x->upgrades[n * lp->numArcs + e]).add_row();
    }
  }
  t.close();
}

// Prints a block of rows together with their matrix entries, working the night and resource back
// out of the row's position. With 3 rows per night, position 7 is night 2, place 1.
void print_rows(const ORF_LP* lp, const char* title, int32_t first, int32_t count, bool upgrade) {
  base_log(kDebug, "%s", title);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t row = first + i;
    const int32_t per_night = upgrade ? lp->numResWithInArcs : lp->numRCs;
    const int32_t n = per_night > 0 ? i / per_night : 0;
    const int32_t k = per_night > 0 ? i % per_night : 0;
    // In an upgrade block the place within the night is a position in resWithInArcs, not a
    // resource index, and has to be looked up.
    const int32_t r = upgrade ? lp->resWithInArcs[k] : k;
    base_log(kDebug, "odIdx = %d, rcIdx = %d, matBeg = %d, rhs = %f\n\n", n, r, lp->matBeg[row],
             lp->rhs[row]);
    for (int32_t j = lp->matBeg[row]; j < lp->matBeg[row + 1]; ++j) {
      base_log(kDebug, "idx = %d, varIdx = %d, val = %f\n\n", j, lp->matInd[j], lp->matVal[j]);
    }
  }
}

// Needs the rows to be filled, since it also prints their entries. It does not use the solver, so
// it can run before solve.
void print_problem_details(const ORF_LP* lp) {
  const Belu_Opt_Manager* m = lp->manager;
  const ORF_Upg_Walk* x = lp->orf_upg_walk;
  base_log(kDebug, "Problem details:\n");
  base_log(kDebug, "Number of resources = %d\n", lp->numRCs);
  base_log(kDebug, "Number of occupancy dates = %d\n", lp->numODs);
  base_log(kDebug, "Number of customer segments = %d\n", lp->numCS);
  base_log(kDebug, "Number of upgrade arcs = %d\n\n", lp->numArcs);
  base_log(kDebug, "\nDEMAND DETAILS:\n");
  for (int32_t n = 0; n < lp->numODs; ++n) {
    for (int32_t r = 0; r < lp->numRCs; ++r) {
      for (int32_t s = 0; s < lp->numCS; ++s) {
        base_log(kDebug, "ODIdx = %d, RCIdx = %d,  CSIdx = %d, Demand = %f, Rate = %f\n", n, r, s,
                 x->demand[n][r][s], x->rate[n][r][s]);
      }
    }
  }
  base_log(kDebug, "\nUPGRADE PATH DETAILS:\n");
  for (int32_t e = 0; e < lp->numArcs; ++e) {
    base_log(kDebug, "arcIdx = %d, tailResIdx = %d, headResIdx = %d\n", e,
             m->upgrade_edge_list[e].from, m->upgrade_edge_list[e].to);
  }
  struct Per_Resource {
    const char* title;
    const char* line;
  };
  const Per_Resource sections[] = {
      {"\nUPGRADE UPPER BOUND DETAILS:\n", "ODIdx = %d, RCIdx = %d,  UpgUB = %d\n"},
      {"\nRESOURCE CAPACITY DETAILS:\n", "ODIdx = %d, RCIdx = %d,  Capacity = %d\n"},
      {"\nCOST OF WALK DETAILS:\n", nullptr},
      {"\nUPGRADE UPPER BOUND DETAILS:\n", "ODIdx = %d, RCIdx = %d,  Upgrade_upper_bound = %d\n"}};
  // Section 2 has no format of its own because the cost of walk is a double, while the other
  // sections share one call that prints an integer. Sections 0 and 3 both print the upgrade bound.
  for (int32_t k = 0; k < 4; ++k) {
    base_log(kDebug, "%s", sections[k].title);
    for (int32_t n = 0; n < lp->numODs; ++n) {
      for (int32_t r = 0; r < lp->numRCs; ++r) {
        const Belu_Resource* res = resource(lp, r);
        if (k == 2) {
          base_log(kDebug, "ODIdx = %d, RCIdx = %d,  Cost_of_walk = %f\n", n, r,
                   m->rc_data[n][r].avg_cow);
        } else {
          const int32_t value = k == 1 ? res->effective_capacity[n] : res->upgrade_upper_bound[n];
          base_log(kDebug, sections[k].line, n, r, value);
        }
      }
    }
  }
  base_log(kDebug, "\nLINEAR PROGRAM DETAILS:\n");
  base_log(kDebug, "lp->numVars = %d, lp->numConstrs = %d\n\n", lp->numVars, lp->numConstrs);
  base_log(kDebug,
           "lp->varUpgrade.begin = %d, lp->varUpgrade.end = %d, lp->varWalks.begin = %d, "
           "lp->varWalks.end = %d\n\n",
           lp->varUpgrade.begin, lp->varUpgrade.end, lp->varWalks.begin, lp->varWalks.end);
  base_log(kDebug, "\nOBJECTIVE DETAILS:\n");
  base_log(kDebug, "\nUPGRADE VAR:\n");
  for (int32_t n = 0; n < lp->numODs; ++n) {
    for (int32_t e = 0; e < lp->numArcs; ++e) {
      const int32_t j = lp->varUpgrade.begin + n * lp->numArcs + e;
      base_log(kDebug, "odIdx = %d, arcIdx = %d, varIdx = %d, varCoeff = %f\n\n", n, e, j,
               lp->objective[j]);
    }
  }
  base_log(kDebug, "\nWALK VAR:\n");
  for (int32_t n = 0; n < lp->numODs; ++n) {
    for (int32_t r = 0; r < lp->numRCs; ++r) {
      for (int32_t s = 0; s < lp->numCS; ++s) {
        const int32_t j = walk_var(lp, n, r, s);
        base_log(kDebug, "odIdx = %d, rcIdx = %d, csIdx = %d, varIdx = %d, varCoeff = %f\n\n", n, r,
                 s, j, lp->objective[j]);
      }
    }
  }
  const int32_t RO = lp->numRCs * lp->numODs;
  print_rows(lp, "\nRESOURCE CAPACITY CONSTRAINT DETAILS:\n", lp->constrResCapacity.begin, RO,
             false);
  print_rows(lp, "\nPOSITIVE BALANCE CONSTRAINT DETAILS:\n", lp->constrPosBalance.begin, RO, false);
  print_rows(lp, "\nUPGRADE UPPER BOUND CONSTRAINT DETAILS:\n", lp->constrUpgUB.begin,
             lp->numResWithInArcs * lp->numODs, true);
}

// Reads x with the same offsets as write_tables, and therefore needs solve to have run.
void print_solution(const ORF_LP* lp) {
  const Belu_Opt_Manager* m = lp->manager;
  const ORF_Upg_Walk* x = lp->orf_upg_walk;
  base_log(kDebug, "\nWALK DETAILS:\n");
  for (int32_t n = 0; n < lp->numODs; ++n) {
    for (int32_t r = 0; r < lp->numRCs; ++r) {
      for (int32_t s = 0; s < lp->numCS; ++s) {
        base_log(kDebug, "ODIdx = %d, RCIdx = %d,  CSIdx = %d, Walk = %f\n", n, r, s,
                 x->walks[walk_var(lp, n, r, s) - lp->varWalks.begin]);
      }
    }
  }
  base_log(kDebug, "\nUPGRADE DETAILS:\n");
  for (int32_t n = 0; n < lp->numODs; ++n) {
    for (int32_t e = 0; e < lp->numArcs; ++e) {
      base_log(kDebug, "ODIdx = %d, arcIdx = %d,  tailResIdx = %d, headResIdx = %d, upgrade = %f\n",
               n, e, m->upgrade_edge_list[e].from, m->upgrade_edge_list[e].to,
               x->upgrades[n * lp->numArcs + e]);
    }
  }
}

}  // namespace

// The products of nights, resources and segments pass 32 bits long before memory runs out on
// a large machine, so they are counted in 64 bits and checked against the solver's limit.
Ocpn_Lp_Sizes ocpn_lp_sizes(int32_t nights, int32_t resources, int32_t segments, int32_t arcs,
                            int32_t targets, int64_t target_entries) {
  // Widened first so that the products below are computed in 64 bits.
  const int64_t o = nights;
  const int64_t r = resources;
  const int64_t c = segments;
  // An arc is an entry in the rows of both its ends, in the capacity and the balance block, hence
  // 4 per night. A walk is in one row of each block, hence the factor 2. With 2 nights, 3
  // resources, 2 segments and arcs 0 to 1 and 1 to 2, there are 2 targets with 3 entries: 4 + 12 =
  // 16 columns, (2 + 6) * 2 = 16 rows and 24 + 16 + 6 = 46 non-zeros.
  return {arcs * o + c * r * o, (targets + 2 * r) * o,
          2 * r * o * c + 4 * o * arcs + o * target_entries};
}

bool ocpn_lp_fits(const Ocpn_Lp_Sizes& sizes) {
  // One row start more than there are rows; every count must stay a 32-bit value.
  constexpr int64_t kMost = INT32_MAX - 1;
  // The non-zeros can fail alone: 400 nights, 500 resources and 6000 segments without arcs make
  // 1.2 billion columns, which fit, but 2.4 billion non-zeros, which do not.
  return sizes.columns <= kMost && sizes.rows <= kMost && sizes.nonzeros <= kMost;
}

extern "C" {

int32_t belu_opt_ocpn_rev_fcst_dlp(Belu_Opt_Manager* m, ORF_Upg_Walk* x) {
  base_log(kDebug, "Entering belu_opt_ocpn_rev_fcst_dlp... \n");
  // Checked first because failures are recorded through the manager's instance. x is not checked
  // and must already hold demand and rate.
  if (m == nullptr) {
    base_log("FATAL", "Null Opt Manager object\n");
    return 1;
  }
  // The zeroed start is relied on: the target counter grows from 0, null pointers tell the
  // clean-up what was not created, and solverRc is 0 until the solver reports something else.
  ORF_LP lp{};
  lp.manager = m;
  lp.orf_upg_walk = x;
  lp.objSense = ZRLNQS_MINIMIZE;
  // Memory that runs out in the engine's own steps (the layout, the read-out, the tables)
  // unwinds past the frees below; the arrays go with the pool, the problem and the
  // extension's load do not.
  const On_Unwind drop_problem([&lp] {
    // The problem goes before the extension it was created from. The record is captured by
    // reference, so the pointers are read at the time of the unwind and not as they are here.
    lp_solver_drop_problem(lp.solverProblem);
    if (lp.solverExtension != nullptr) (void)lp_solver_release_extension(lp.solverExtension);
  });
  // After a failed build the solver is not called and the result stays 0, so the failure shows in
  // the instance's status and not in the return value.
  if (build(&lp)) {
    capacity_rows(&lp);
    balance_rows(&lp);
    upgrade_rows(&lp);
    const bool debug = base_debug_flag_enabled(kDebug) != 0;
    if (debug) print_problem_details(&lp);
    solve(&lp);
    // Tables and the solution print are skipped when the solver ran out of memory, as no solution
    // was read.
    if (!lp.short_of_memory && ocpn_tables_wanted()) write_tables(&lp);
    if (!lp.short_of_memory && debug) print_solution(&lp);
  }
  // Saved before the clean-up, whose own failures mark the instance but do not change the returned
  // code.
  const int32_t result = lp.solverRc;
  // Taken out of the record before they are freed: an unwind from here on (running out, in a
  // report below or at the end) must not free them again.
  ZRLNQSProblem* const problem = std::exchange(lp.solverProblem, nullptr);
  ZRExtension* const extension = std::exchange(lp.solverExtension, nullptr);
  if (problem != nullptr && zrlnqsFreeProblem(problem) != 0) {
    fatal(&lp, "Failed to free the LP instance.\n");
  }
  if (extension != nullptr) {
    const ZRStatus code = lp_solver_release_extension(extension);
    if (code != 0) fatal(&lp, "Failed to free the ZRELNQS extension.\n");
    base_log(kDebug, "status=%d\n", static_cast<int32_t>(code));
  }
  free_lp(&lp);
  // Raised last, once the problem, the extension and the arrays have been given back.
  if (lp.short_of_memory) base_out_of_memory();
  base_log(kDebug, "returning from belu_opt_ocpn_rev_fcst_dlp. \n");
  return result;
}

}  // extern "C"
