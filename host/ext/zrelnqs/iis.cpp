// An irreducible infeasible set by the deletion filter, on a copy of the model with a zero
// objective. The constraints are the rows and the finite column bounds. Groups of them are
// relaxed at once: when the rest stays infeasible the whole group leaves the set, otherwise the
// group is restored and halved, and a single constraint that cannot leave belongs to the set.
// Leaving only shrinks the set, so a constraint found necessary stays necessary; the solves
// number about (size of the set) x log2(constraints), each warm-started by the dual simplex.
#include <cfloat>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "clp_call.h"
#include "problem.h"

namespace zr::zrelnqs {

namespace {

enum class Kind { row, column_lower, column_upper };

struct Constraint {
  Kind kind;
  int index;
  double lower, upper;  // the bounds it has (a column bound keeps both of the column's)
};

void relax(ClpSimplex& m, const Constraint& c) {
  switch (c.kind) {
    case Kind::row:
      m.setRowBounds(c.index, -COIN_DBL_MAX, COIN_DBL_MAX);
      break;
    case Kind::column_lower:
      m.setColumnLower(c.index, -COIN_DBL_MAX);
      break;
    case Kind::column_upper:
      m.setColumnUpper(c.index, COIN_DBL_MAX);
      break;
  }
}

void restore(ClpSimplex& m, const Constraint& c) {
  switch (c.kind) {
    case Kind::row:
      m.setRowBounds(c.index, c.lower, c.upper);
      break;
    case Kind::column_lower:
      m.setColumnLower(c.index, c.lower);
      break;
    case Kind::column_upper:
      m.setColumnUpper(c.index, c.upper);
      break;
  }
}

// 1 infeasible, 0 feasible, -1 the solver could not tell.
int infeasible(ClpSimplex& m) {
  m.dual();
  if (m.status() == 1) return 1;
  if (m.status() == 0) return 0;
  return -1;
}

}  // namespace

ZRStatus Problem::iis(int32_t* rows, int32_t* columns, char* row_marks, char* column_marks) const {
  if (rows == nullptr || columns == nullptr) return ZRLNQS_E_INVALID;
  if (!model) return ZRLNQS_E_NOT_LOADED;
  if (spoiled) return ZRLNQS_E_NOMEM;
  const int num_rows = model->getNumRows();
  const int num_columns = model->getNumCols();
  if ((num_rows > 0 && row_marks == nullptr) || (num_columns > 0 && column_marks == nullptr)) {
    return ZRLNQS_E_INVALID;
  }
  Clp_Call call(Clp_Work::iis,
                clp_reserve_bytes(Clp_Work::iis, num_rows, num_columns, model->getNumElements()));
  if (!call.ready()) return ZRLNQS_E_NOMEM;
  CoinMessageHandler silent;
  silent.setLogLevel(0);
  std::unique_ptr<ClpSimplex> copy;
  try {
    copy = std::make_unique<ClpSimplex>(*model);
    ClpSimplex& work = *copy;
    work.passInMessageHandler(&silent);
    for (int j = 0; j < num_columns; ++j) work.setObjectiveCoefficient(j, 0.0);

    std::vector<Constraint> set;
    for (int i = 0; i < num_rows; ++i) {
      set.push_back({Kind::row, i, work.getRowLower()[i], work.getRowUpper()[i]});
    }
    for (int j = 0; j < num_columns; ++j) {
      const double lo = work.getColLower()[j];
      const double up = work.getColUpper()[j];
      if (lo > -COIN_DBL_MAX) set.push_back({Kind::column_lower, j, lo, up});
      if (up < COIN_DBL_MAX) set.push_back({Kind::column_upper, j, lo, up});
    }

    std::vector<bool> in_set(set.size(), false);
    // A call that ran short stops CLP at its next check: its answers mean nothing then.
    const auto short_of_memory = [&call] { return call.short_of_memory(); };
    const int first = infeasible(work);
    if (short_of_memory()) return ZRLNQS_E_NOMEM;
    if (first < 0) return ZRLNQS_E_SOLVER;
    if (first == 1) {
      std::vector<std::pair<size_t, size_t>> groups{{0, set.size()}};
      while (!groups.empty()) {
        const auto [begin, end] = groups.back();
        groups.pop_back();
        for (size_t k = begin; k < end; ++k) relax(work, set[k]);
        const int still = infeasible(work);
        if (short_of_memory()) return ZRLNQS_E_NOMEM;
        if (still < 0) return ZRLNQS_E_SOLVER;
        if (still == 1) continue;  // the group leaves the set
        for (size_t k = begin; k < end; ++k) restore(work, set[k]);
        if (end - begin == 1) {
          in_set[begin] = true;
          continue;
        }
        const size_t middle = begin + (end - begin) / 2;
        groups.push_back({middle, end});
        groups.push_back({begin, middle});
      }
    }
    if (short_of_memory()) return ZRLNQS_E_NOMEM;

    for (int i = 0; i < num_rows; ++i) row_marks[i] = ZRLNQS_IIS_NONE;
    for (int j = 0; j < num_columns; ++j) column_marks[j] = ZRLNQS_IIS_NONE;
    int32_t marked_rows = 0;
    int32_t marked_columns = 0;
    for (size_t k = 0; k < set.size(); ++k) {
      if (!in_set[k]) continue;
      const Constraint& c = set[k];
      if (c.kind == Kind::row) {
        row_marks[c.index] = c.lower == c.upper       ? ZRLNQS_IIS_FIXED
                             : c.upper < COIN_DBL_MAX ? ZRLNQS_IIS_UPPER
                                                      : ZRLNQS_IIS_LOWER;
        ++marked_rows;
        continue;
      }
      char& mark = column_marks[c.index];
      if (mark == ZRLNQS_IIS_NONE) ++marked_columns;
      const char side = c.kind == Kind::column_lower ? ZRLNQS_IIS_LOWER : ZRLNQS_IIS_UPPER;
      mark =
          (mark != ZRLNQS_IIS_NONE && mark != side) || c.lower == c.upper ? ZRLNQS_IIS_FIXED : side;
    }
    *rows = marked_rows;
    *columns = marked_columns;
    return ZR_OK;
  } catch (const std::bad_alloc&) {
    // Beyond the reserve: the copy CLP was working on is not safe to free.
    (void)copy.release();
    return ZRLNQS_E_NOMEM;
  } catch (...) {
    return ZRLNQS_E_SOLVER;
  }
}

}  // namespace zr::zrelnqs
