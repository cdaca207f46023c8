// The LP solver as the engine calls it: loaded by name, one problem per solve, statuses, objective,
// duals and reduced costs with the signs the bid-price formulas need, values in the order of an
// explicit index list, the basis, the time limit, and problems solving at once on threads.
//
// Expected values are worked out by hand from the optimality conditions: the dual of a row is
// d(objective)/d(rhs) in the problem's own sense and the reduced cost of a column is c - A'y.
#include "lp/lp_solver.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "lp/hotel_lp.h"
#include "support/base_fixture.h"

namespace {

using belu_lp_test::hotel_lp;
using belu_lp_test::Hotel_Shape;
using belu_lp_test::Row_Lp;
using Terms = std::vector<std::pair<int32_t, double>>;

constexpr double kTolerance = 1e-9;

// A problem made, loaded and solved through the extension, and freed at the end.
struct Solve {
  ZRLNQSProblem* problem = nullptr;
  int32_t create_code = -1;
  ZRStatus load_code = -1;
  int32_t solve_code = -1;
  int32_t status = -1;

  Solve(ZRExtension* extension, const Row_Lp& lp, int32_t algorithm = 0, double seconds = 0) {
    problem = zrlnqsCreateProblem(extension, &create_code, "DLP", 1, 3, 0, 0);
    if (problem == nullptr) return;
    load_code = zrlnqsLoadProblem(
        problem, lp.columns, lp.rows, lp.nonzeros(), lp.sense, lp.objective.data(), lp.lower.data(),
        lp.upper.data(), lp.row_senses.data(), lp.rhs.data(), nullptr, lp.row_starts.data(),
        nullptr, lp.column_indexes.data(), lp.values.data(), nullptr, nullptr, 0, 3);
    if (algorithm != 0) zrlnqsSetIntOption(problem, ZRLNQS_INT_ALGORITHM, algorithm);
    if (seconds > 0) zrlnqsSetDoubleOption(problem, ZRLNQS_DBL_TIME_LIMIT, seconds);
    if (load_code != ZR_OK) return;
    solve_code = zrlnqsSolve(problem);
    if (solve_code == 0 && zrlnqsGetIntAttr(problem, ZRLNQS_ATTR_STATUS, &status) != ZR_OK) {
      status = -1;
    }
  }
  ~Solve() {
    if (problem != nullptr) {
      EXPECT_EQ(zrlnqsFreeProblem(problem), ZR_OK);
    }
  }
  std::vector<double> read(int32_t kind, int32_t count, ZRStatus* code = nullptr) const {
    std::vector<double> v(static_cast<size_t>(count), NAN);
    const ZRStatus rc = zrlnqsGetVector(problem, kind, count, v.data(), nullptr);
    if (code != nullptr) *code = rc;
    return v;
  }
};

Row_Lp make_lp(int32_t sense, const std::vector<double>& cost, const std::vector<double>& lower,
               const std::vector<double>& upper, const std::string& senses,
               const std::vector<double>& rhs, const std::vector<Terms>& rows) {
  Row_Lp lp;
  lp.sense = sense;
  for (size_t j = 0; j < cost.size(); ++j) lp.add_column(cost[j], lower[j], upper[j]);
  for (size_t i = 0; i < rows.size(); ++i) lp.add_row(senses[i], rhs[i], rows[i]);
  return lp;
}

class LpSolver : public belu_test::Base_Test {
 protected:
  void SetUp() override {
    Base_Test::SetUp();
    extension_ = lp_solver_load_extension();
    ASSERT_NE(extension_, nullptr);
  }
  void TearDown() override {
    if (extension_ != nullptr) {
      EXPECT_EQ(lp_solver_release_extension(extension_), ZR_OK);
    }
    Base_Test::TearDown();
  }
  ZRExtension* extension_ = nullptr;
};

struct Lp_Case {
  const char* what;
  Row_Lp lp;
  int32_t status;
  double objective;                   // optimal cases
  std::vector<double> values;         // empty where the optimum is not unique
  std::vector<double> duals;          // optimal cases
  std::vector<double> reduced_costs;  // optimal cases
};

std::vector<Lp_Case> small_lps() {
  const double inf = DBL_MAX;
  std::vector<Lp_Case> cases;
  // x = 4, y = 0. One more unit of rhs 0 buys one more x: dual 3; row 1 is slack: 0.
  // y: 2 - (3*1 + 0*3) = -1.
  cases.push_back(
      {"max, binding L row",
       make_lp(-1, {3, 2}, {1, 0}, {inf, inf}, "LL", {4, 6}, {{{0, 1}, {1, 1}}, {{0, 1}, {1, 3}}}),
       ZRLNQS_STATUS_OPTIMAL,
       12,
       {4, 0},
       {3, 0},
       {0, -1}});
  // The same programme as a minimisation of the negated objective: the signs turn over.
  cases.push_back(
      {"min, binding L row",
       make_lp(1, {-3, -2}, {1, 0}, {inf, inf}, "LL", {4, 6}, {{{0, 1}, {1, 1}}, {{0, 1}, {1, 3}}}),
       ZRLNQS_STATUS_OPTIMAL,
       -12,
       {4, 0},
       {-3, 0},
       {0, 1}});
  // Every point of x + y = 2 is optimal; raising the rhs costs 1: dual -1, both costs 0.
  cases.push_back({"max, binding G row",
                   make_lp(-1, {-1, -1}, {0, 0}, {5, inf}, "G", {2}, {{{0, 1}, {1, 1}}}),
                   ZRLNQS_STATUS_OPTIMAL,
                   -2,
                   {},
                   {-1},
                   {0, 0}});
  // x = 2 at its upper bound, y = 1 basic: dual 2 (= cost of y), x: 1 - 2 = -1.
  cases.push_back({"min, binding G row, column at its upper bound",
                   make_lp(1, {1, 2}, {0, 0}, {2, inf}, "G", {3}, {{{0, 1}, {1, 1}}}),
                   ZRLNQS_STATUS_OPTIMAL,
                   4,
                   {2, 1},
                   {2},
                   {-1, 0}});
  // x fixed at 2, so y = 3; y basic gives the E row dual 1, and x: 1 - 1 = 0.
  cases.push_back({"fixed column and E row",
                   make_lp(-1, {1, 1}, {2, 0}, {2, 10}, "E", {5}, {{{0, 1}, {1, 1}}}),
                   ZRLNQS_STATUS_OPTIMAL,
                   5,
                   {2, 3},
                   {1},
                   {0, 0}});
  // DBL_MAX as upper bound and 'L' rhs, -DBL_MAX as lower bound and 'G' rhs: absent. z is free
  // below, so it climbs to 1: 2*4 + 3*0 - 1 = 7. Duals 2, 0, 0; y: 3 - 2 = 1; z: -1.
  cases.push_back({"DBL_MAX bounds and right-hand sides",
                   make_lp(1, {2, 3, -1}, {0, 0, -inf}, {inf, 3, 1}, "GLG", {4, inf, -inf},
                           {{{0, 1}, {1, 1}}, {{0, 1}, {1, -1}, {2, 1}}, {{2, 1}, {0, -1}}}),
                   ZRLNQS_STATUS_OPTIMAL,
                   7,
                   {4, 0, 1},
                   {2, 0, 0},
                   {0, 1, -1}});
  // A coefficient of 1e-14 is kept: y = 2, x = 1 - 2e-14; duals 1 and 1 - 1e-14.
  cases.push_back(
      {"tiny explicit coefficient",
       make_lp(-1, {1, 1}, {0, 0}, {inf, inf}, "LL", {1, 2}, {{{0, 1}, {1, 1e-14}}, {{1, 1}}}),
       ZRLNQS_STATUS_OPTIMAL,
       3,
       {1, 2},
       {1, 1},
       {0, 0}});
  // Without rows the bounds alone decide.
  cases.push_back(
      {"no rows", make_lp(-1, {1}, {0}, {5}, "", {}, {}), ZRLNQS_STATUS_OPTIMAL, 5, {5}, {}, {1}});
  cases.push_back(
      {"infeasible rows",
       make_lp(1, {1, 1}, {0, 0}, {inf, inf}, "LG", {1, 2}, {{{0, 1}, {1, 1}}, {{0, 1}}}),
       ZRLNQS_STATUS_INFEASIBLE,
       0,
       {},
       {},
       {}});
  cases.push_back({"lower bound above the upper bound",
                   make_lp(1, {1}, {3}, {1}, "L", {10}, {{{0, 1}}}),
                   ZRLNQS_STATUS_INFEASIBLE,
                   0,
                   {},
                   {},
                   {}});
  // Adding the two rows gives 0 >= 2; the objective would be unbounded if they could hold.
  cases.push_back({"infeasible with an unbounded direction",
                   make_lp(-1, {1, 1}, {0, 0}, {inf, inf}, "GG", {1, 1},
                           {{{0, 1}, {1, -1}}, {{0, -1}, {1, 1}}}),
                   ZRLNQS_STATUS_INFEASIBLE,
                   0,
                   {},
                   {},
                   {}});
  cases.push_back({"unbounded",
                   make_lp(-1, {1, 0}, {0, 0}, {inf, inf}, "L", {1}, {{{0, 1}, {1, -1}}}),
                   ZRLNQS_STATUS_UNBOUNDED,
                   0,
                   {},
                   {},
                   {}});
  return cases;
}

TEST_F(LpSolver, SmallProgrammesGiveTheirStatusObjectiveDualsAndReducedCosts) {
  for (const Lp_Case& c : small_lps()) {
    SCOPED_TRACE(c.what);
    Solve s(extension_, c.lp);
    ASSERT_EQ(s.create_code, 0);
    ASSERT_EQ(s.load_code, ZR_OK);
    ASSERT_EQ(s.solve_code, ZRLNQS_SOLVE_RAN);
    EXPECT_EQ(s.status, c.status);
    double objective = NAN;
    const ZRStatus objective_code =
        zrlnqsGetDoubleAttr(s.problem, ZRLNQS_ATTR_OBJECTIVE, &objective);
    ZRStatus values_code = 0, duals_code = 0, costs_code = 0;
    const std::vector<double> values = s.read(ZRLNQS_VEC_VALUES, c.lp.columns, &values_code);
    const std::vector<double> duals = s.read(ZRLNQS_VEC_DUALS, c.lp.rows, &duals_code);
    const std::vector<double> costs = s.read(ZRLNQS_VEC_REDUCED_COSTS, c.lp.columns, &costs_code);
    if (!lp_status_is_optimal(c.status)) {
      // A failed solve has nothing that could be taken for a solution.
      EXPECT_FALSE(lp_status_is_optimal(s.status));
      EXPECT_EQ(objective_code, ZRLNQS_E_NO_SOLUTION);
      EXPECT_EQ(values_code, ZRLNQS_E_NO_SOLUTION);
      EXPECT_EQ(duals_code, ZRLNQS_E_NO_SOLUTION);
      EXPECT_TRUE(std::isnan(values.empty() ? NAN : values[0]));
      continue;
    }
    ASSERT_EQ(objective_code, ZR_OK);
    ASSERT_EQ(values_code, ZR_OK);
    ASSERT_EQ(duals_code, ZR_OK);
    ASSERT_EQ(costs_code, ZR_OK);
    EXPECT_NEAR(objective, c.objective, kTolerance);
    for (size_t j = 0; j < c.values.size(); ++j) EXPECT_NEAR(values[j], c.values[j], kTolerance);
    for (size_t i = 0; i < c.duals.size(); ++i) EXPECT_NEAR(duals[i], c.duals[i], kTolerance);
    for (size_t j = 0; j < c.reduced_costs.size(); ++j) {
      EXPECT_NEAR(costs[j], c.reduced_costs[j], kTolerance);
    }
  }
}

TEST_F(LpSolver, ReadsFollowTheIndexListAndRefuseAnIndexOutside) {
  const Lp_Case c = small_lps()[0];
  Solve s(extension_, c.lp);
  ASSERT_EQ(s.status, ZRLNQS_STATUS_OPTIMAL);
  double v[3] = {-7, -7, -7};
  const int32_t columns[] = {1, 0};
  ASSERT_EQ(zrlnqsGetVector(s.problem, ZRLNQS_VEC_VALUES, 2, v, columns), ZR_OK);
  EXPECT_NEAR(v[0], 0, kTolerance);
  EXPECT_NEAR(v[1], 4, kTolerance);
  const int32_t rows[] = {1, 0, 1};
  ASSERT_EQ(zrlnqsGetVector(s.problem, ZRLNQS_VEC_DUALS, 3, v, rows), ZR_OK);
  EXPECT_NEAR(v[0], 0, kTolerance);
  EXPECT_NEAR(v[1], 3, kTolerance);
  EXPECT_NEAR(v[2], 0, kTolerance);
  // Row activities at x = 4, y = 0: 4 and 4.
  ASSERT_EQ(zrlnqsGetVector(s.problem, ZRLNQS_VEC_ROW_ACTIVITY, 2, v, nullptr), ZR_OK);
  EXPECT_NEAR(v[0], 4, kTolerance);
  EXPECT_NEAR(v[1], 4, kTolerance);
  ASSERT_EQ(zrlnqsGetVector(s.problem, ZRLNQS_VEC_REDUCED_COSTS, 1, v, columns), ZR_OK);
  EXPECT_NEAR(v[0], -1, kTolerance);

  // Nothing is written when one index is out of range.
  double untouched[2] = {-7, -7};
  const int32_t past_end[] = {0, 2};
  const int32_t negative[] = {-1};
  EXPECT_EQ(zrlnqsGetVector(s.problem, ZRLNQS_VEC_VALUES, 2, untouched, past_end), ZRLNQS_E_INDEX);
  EXPECT_EQ(zrlnqsGetVector(s.problem, ZRLNQS_VEC_DUALS, 1, untouched, negative), ZRLNQS_E_INDEX);
  EXPECT_EQ(zrlnqsGetVector(s.problem, ZRLNQS_VEC_DUALS, 3, v, nullptr), ZRLNQS_E_INDEX);
  EXPECT_EQ(untouched[0], -7);
  EXPECT_EQ(untouched[1], -7);
  EXPECT_EQ(zrlnqsGetVector(s.problem, 999, 1, v, nullptr), ZRLNQS_E_INVALID);
  EXPECT_EQ(zrlnqsGetVector(s.problem, ZRLNQS_VEC_VALUES, -1, v, nullptr), ZRLNQS_E_INVALID);
  EXPECT_EQ(zrlnqsGetVector(s.problem, ZRLNQS_VEC_VALUES, 0, nullptr, nullptr), ZR_OK);
}

TEST_F(LpSolver, BasisMarksBasicColumnsAndRowsWithTwo) {
  // At x = 4, y = 0 the basis holds x and the slack of row 1; y sits at its lower bound and
  // row 0 at its upper bound (its rhs).
  const Lp_Case c = small_lps()[0];
  Solve s(extension_, c.lp);
  ASSERT_EQ(s.status, ZRLNQS_STATUS_OPTIMAL);
  char columns[2] = {9, 9};
  char rows[2] = {9, 9};
  ASSERT_EQ(zrlnqsGetBasis(s.problem, columns, rows), ZR_OK);
  EXPECT_EQ(columns[0], ZRLNQS_BASIS_BASIC);
  EXPECT_EQ(columns[1], ZRLNQS_BASIS_AT_LOWER);
  EXPECT_EQ(rows[0], ZRLNQS_BASIS_AT_UPPER);
  EXPECT_EQ(rows[1], ZRLNQS_BASIS_BASIC);
}

TEST_F(LpSolver, TimeLimitGivesAPointOnlyWhenItIsFeasible) {
  const Row_Lp lp = hotel_lp({3, 14, 3, 3, 11});
  {
    Solve alone(extension_, lp);
    EXPECT_EQ(alone.status, ZRLNQS_STATUS_OPTIMAL);
  }
  // The dual simplex starts from columns at bounds that break the capacity rows: stopped at
  // once, it has no feasible point, and the solve is a failure.
  {
    Solve dual(extension_, lp, 0, 1e-9);
    ASSERT_EQ(dual.solve_code, ZRLNQS_SOLVE_RAN);
    EXPECT_EQ(dual.status, ZRLNQS_STATUS_FAILED);
    double objective = 0;
    EXPECT_EQ(zrlnqsGetDoubleAttr(dual.problem, ZRLNQS_ATTR_OBJECTIVE, &objective),
              ZRLNQS_E_NO_SOLUTION);
    ZRStatus code = 0;
    dual.read(ZRLNQS_VEC_DUALS, lp.rows, &code);
    EXPECT_EQ(code, ZRLNQS_E_NO_SOLUTION);
  }
  // The primal simplex starts from the empty hotel, which is feasible: a usable point.
  Solve primal(extension_, lp, 1, 1e-9);
  ASSERT_EQ(primal.solve_code, ZRLNQS_SOLVE_RAN);
  ASSERT_EQ(primal.status, ZRLNQS_STATUS_TIME_LIMIT);
  ZRStatus code = 0;
  const std::vector<double> x = primal.read(ZRLNQS_VEC_VALUES, lp.columns, &code);
  ASSERT_EQ(code, ZR_OK);
  double revenue = 0;
  for (int32_t j = 0; j < lp.columns; ++j) {
    EXPECT_GE(x[j], lp.lower[j] - 1e-7);
    EXPECT_LE(x[j], lp.upper[j] + 1e-7);
    revenue += lp.objective[j] * x[j];
  }
  for (int32_t i = 0; i < lp.rows; ++i) {
    double activity = 0;
    for (int32_t k = lp.row_starts[i]; k < lp.row_starts[i + 1]; ++k) {
      activity += lp.values[k] * x[lp.column_indexes[k]];
    }
    EXPECT_LE(activity, lp.rhs[i] + 1e-7);
  }
  double objective = NAN;
  ASSERT_EQ(zrlnqsGetDoubleAttr(primal.problem, ZRLNQS_ATTR_OBJECTIVE, &objective), ZR_OK);
  EXPECT_NEAR(objective, revenue, 1e-6);
}

TEST_F(LpSolver, ProblemsNeedTheLoadedExtension) {
  int32_t code = 0;
  EXPECT_EQ(zrlnqsCreateProblem(nullptr, &code, "DLP", 1, 3, 0, 0), nullptr);
  EXPECT_EQ(code, ZRLNQS_E_INVALID);
  EXPECT_EQ(lp_solver_release_extension(nullptr), ZRLNQS_E_INVALID);
  // A second load of the same extension is independent of the first.
  ZRExtension* again = lp_solver_load_extension();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(lp_solver_release_extension(again), ZR_OK);
  Solve s(extension_, small_lps()[0].lp);
  EXPECT_EQ(s.status, ZRLNQS_STATUS_OPTIMAL);
}

// What one solve gave: compared exactly between a solve alone and one among others.
struct Result {
  int32_t status = -1;
  double objective = NAN;
  std::vector<double> values, duals, reduced_costs;
  bool operator==(const Result&) const = default;
};

Result solve_for_result(ZRExtension* extension, const Row_Lp& lp) {
  Solve s(extension, lp);
  Result r;
  r.status = s.status;
  zrlnqsGetDoubleAttr(s.problem, ZRLNQS_ATTR_OBJECTIVE, &r.objective);
  r.values = s.read(ZRLNQS_VEC_VALUES, lp.columns);
  r.duals = s.read(ZRLNQS_VEC_DUALS, lp.rows);
  r.reduced_costs = s.read(ZRLNQS_VEC_REDUCED_COSTS, lp.columns);
  return r;
}

class LpSolverThreads : public LpSolver {};

TEST_F(LpSolverThreads, ProblemsSolveAtOnceWithTheResultsTheyHaveAlone) {
  constexpr int kThreads = 4;
  std::vector<Row_Lp> lps;
  std::vector<Result> alone;
  for (int k = 0; k < kThreads; ++k) {
    lps.push_back(hotel_lp({2, 8, 3, 2, 100u + k}));
    alone.push_back(solve_for_result(extension_, lps.back()));
    ASSERT_EQ(alone.back().status, ZRLNQS_STATUS_OPTIMAL);
  }
  // Each thread solves every programme, starting from a different one, with the one
  // extension handle, as concurrent simulations do.
  std::vector<std::vector<Result>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kThreads; ++k) {
        seen[t].push_back(solve_for_result(extension_, lps[(t + k) % kThreads]));
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kThreads));
    for (int i = 0; i < kThreads; ++i) {
      EXPECT_TRUE(seen[t][i] == alone[(t + i) % kThreads]) << "thread " << t << " solve " << i;
    }
  }
}

}  // namespace
