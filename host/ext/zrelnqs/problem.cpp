// Loading, solving and reading one programme with ClpSimplex.
//
// The model is built from a row-ordered CoinPackedMatrix; row senses become row bounds
// ('L' (-inf, b], 'G' [b, inf), 'E' [b, b]) and DBL_MAX or infinity is CLP's infinity.
// CLP's duals and reduced costs already have the signs the interface promises (d objective /
// d rhs in the problem's own sense, c - A'y), for both senses, so they pass unchanged.
#include "problem.h"

#include <cfloat>
#include <chrono>
#include <cmath>
#include <coin/ClpSolve.hpp>
#include <coin/CoinError.hpp>
#include <coin/CoinPackedMatrix.hpp>
#include <new>
#include <utility>

#include "clp_call.h"
#include "message_sink.h"

namespace zr::zrelnqs {

static_assert(sizeof(CoinBigIndex) == sizeof(int32_t), "row starts pass to CLP as they are");

namespace {

const double kInfinity = COIN_DBL_MAX;
// CLP asserts on a cost of 1e25 or more and reads a bound or right-hand side of 1e27 or more
// as infinite: a finite value this large is refused as data, so that one bad input fails
// its own programme and not the process (DBL_MAX and infinity still mean unbounded).
const double kLargestCoefficient = 1e25;

bool too_large(double v) {
  return std::fabs(v) >= kLargestCoefficient;
}

bool is_plus_infinite(double v) {
  return v >= DBL_MAX;
}
bool is_minus_infinite(double v) {
  return v <= -DBL_MAX;
}

// Row bounds of one row; false when the row admits no activity at all or the rhs is NaN.
bool row_bounds(char sense, double rhs, double* lower, double* upper) {
  if (std::isnan(rhs)) return false;
  if (too_large(rhs) && !is_plus_infinite(rhs) && !is_minus_infinite(rhs)) return false;
  switch (sense) {
    case 'L':
      if (is_minus_infinite(rhs)) return false;
      *lower = -kInfinity;
      *upper = is_plus_infinite(rhs) ? kInfinity : rhs;
      return true;
    case 'G':
      if (is_plus_infinite(rhs)) return false;
      *lower = is_minus_infinite(rhs) ? -kInfinity : rhs;
      *upper = kInfinity;
      return true;
    case 'E':
      if (is_plus_infinite(rhs) || is_minus_infinite(rhs)) return false;
      *lower = rhs;
      *upper = rhs;
      return true;
    default:
      return false;
  }
}

}  // namespace

Problem::Problem() {
  quiet.setLogLevel(0);
}

Problem::~Problem() {
  // The model must not outlive the handler it talks to, nor keep a sink's. A model that CLP
  // left halfway through a failed allocation is never touched again, not even to be freed.
  if (spoiled) (void)model.release();
  model.reset();
  // Taken, not copied: a problem is freed on the way out of a memory shortage too, where a
  // copy could not be made.
  const std::vector<Sink*> sinks = std::move(made_sinks);
  for (Sink* s : sinks) {
    s->owner = nullptr;
    if (s->attached) {
      s->attached = false;
      s->end_if_unheld();
    }
  }
}

void Problem::use_handler() {
  if (!model || spoiled) return;
  if (sink != nullptr) {
    sink->handler.setLogLevel(log_level);
    model->passInMessageHandler(&sink->handler);
  } else {
    model->passInMessageHandler(&quiet);
  }
}

ZRStatus Problem::load(int32_t columns, int32_t rows, int32_t nonzeros, int32_t sense,
                       const double* objective, const double* lower, const double* upper,
                       const char* row_senses, const double* rhs, const int32_t* row_starts,
                       const int32_t* column_indexes, const double* values) {
  if (columns < 0 || rows < 0 || nonzeros < 0) return ZRLNQS_E_INVALID;
  if (sense != ZRLNQS_MINIMIZE && sense != ZRLNQS_MAXIMIZE) return ZRLNQS_E_INVALID;
  if (columns > 0 && (objective == nullptr || lower == nullptr || upper == nullptr)) {
    return ZRLNQS_E_INVALID;
  }
  if (rows > 0 && (row_senses == nullptr || rhs == nullptr)) return ZRLNQS_E_INVALID;
  if (row_starts == nullptr && (rows > 0 || nonzeros > 0)) return ZRLNQS_E_INVALID;
  if (nonzeros > 0 && (column_indexes == nullptr || values == nullptr)) return ZRLNQS_E_INVALID;

  // Check everything before anything changes: a refused load keeps the previous programme.
  if (rows > 0 || nonzeros > 0) {
    if (row_starts[0] != 0 || row_starts[rows] != nonzeros) return ZRLNQS_E_DATA;
    for (int32_t i = 0; i < rows; ++i) {
      if (row_starts[i + 1] < row_starts[i]) return ZRLNQS_E_DATA;
    }
  }
  for (int32_t k = 0; k < nonzeros; ++k) {
    if (column_indexes[k] < 0 || column_indexes[k] >= columns) return ZRLNQS_E_DATA;
    if (!std::isfinite(values[k]) || too_large(values[k])) return ZRLNQS_E_DATA;
  }
  std::vector<double> col_lower(static_cast<size_t>(columns));
  std::vector<double> col_upper(static_cast<size_t>(columns));
  for (int32_t j = 0; j < columns; ++j) {
    const double lo = lower[j];
    const double up = upper[j];
    if (!std::isfinite(objective[j]) || std::isnan(lo) || std::isnan(up)) return ZRLNQS_E_DATA;
    if (too_large(objective[j])) return ZRLNQS_E_DATA;
    if (is_plus_infinite(lo) || is_minus_infinite(up)) return ZRLNQS_E_DATA;
    if ((too_large(lo) && !is_minus_infinite(lo)) || (too_large(up) && !is_plus_infinite(up))) {
      return ZRLNQS_E_DATA;
    }
    // A lower bound above the upper one is an infeasible programme, which the solve reports.
    col_lower[j] = is_minus_infinite(lo) ? -kInfinity : lo;
    col_upper[j] = is_plus_infinite(up) ? kInfinity : up;
  }
  std::vector<double> row_lower(static_cast<size_t>(rows));
  std::vector<double> row_upper(static_cast<size_t>(rows));
  for (int32_t i = 0; i < rows; ++i) {
    if (!row_bounds(row_senses[i], rhs[i], &row_lower[i], &row_upper[i])) return ZRLNQS_E_DATA;
  }

  {
    Clp_Call call(Clp_Work::load, clp_reserve_bytes(Clp_Work::load, rows, columns, nonzeros));
    if (!call.ready()) return ZRLNQS_E_NOMEM;
    std::unique_ptr<CoinPackedMatrix> matrix;
    std::unique_ptr<ClpSimplex> fresh;
    try {
      matrix = std::make_unique<CoinPackedMatrix>(false, columns, rows, nonzeros, values,
                                                  column_indexes, row_starts, nullptr);
      fresh = std::make_unique<ClpSimplex>();
      fresh->passInMessageHandler(&quiet);
      fresh->loadProblem(*matrix, col_lower.data(), col_upper.data(), objective, row_lower.data(),
                         row_upper.data());
      fresh->setOptimizationDirection(sense);
      fresh->setStrParam(ClpProbName, name);
      // Copied with the model into every model CLP makes from it.
      const Clp_Stop_Events stop_events;
      fresh->passInEventHandler(&stop_events);
    } catch (const std::bad_alloc&) {
      // Beyond the reserve: what CLP was building is not safe to free.
      (void)matrix.release();
      (void)fresh.release();
      return ZRLNQS_E_NOMEM;
    } catch (const CoinError&) {
      return ZRLNQS_E_DATA;
    }
    // The new model is whole, but it took the reserve: memory is short, and the previous
    // programme stays.
    if (call.short_of_memory()) return ZRLNQS_E_NOMEM;
    if (spoiled) (void)model.release();
    model = std::move(fresh);
    spoiled = false;
  }
  use_handler();
  solved = false;
  status = 0;
  return ZR_OK;
}

ZRStatus Problem::set_int(int32_t code, int32_t value) {
  switch (code) {
    case ZRLNQS_INT_ALGORITHM:
      algorithm = value;
      return ZR_OK;
    case ZRLNQS_INT_PRESOLVE:
      if (value != 0 && value != 1) return ZRLNQS_E_OPTION;
      presolve = value == 1;
      return ZR_OK;
    case ZRLNQS_INT_LOGLEVEL:
      if (value < 0 || value > 4) return ZRLNQS_E_OPTION;
      log_level = value;
      use_handler();
      return ZR_OK;
    case ZRLNQS_INT_RESERVED1:
    case ZRLNQS_INT_RESERVED2:
    case ZRLNQS_INT_RESERVED3:
      return ZR_OK;
    default:
      return ZRLNQS_E_OPTION;
  }
}

ZRStatus Problem::set_double(int32_t code, double value) {
  if (code != ZRLNQS_DBL_TIME_LIMIT) return ZRLNQS_E_OPTION;
  if (std::isnan(value) || value <= 0) return ZRLNQS_E_OPTION;
  time_limit = std::isinf(value) ? 0 : value;
  return ZR_OK;
}

ZRStatus Problem::attach(Sink* s) {
  if (s != nullptr && s->owner != this) return ZRLNQS_E_INVALID;
  if (s == sink) return ZR_OK;
  Sink* previous = sink;
  sink = s;
  if (s != nullptr) s->attached = true;
  use_handler();
  if (previous != nullptr) {
    previous->attached = false;
    previous->end_if_unheld();
  }
  return ZR_OK;
}

int32_t Problem::solve() {
  if (!model) return ZRLNQS_SOLVE_NOT_LOADED;
  solved = false;
  if (spoiled) return ZRLNQS_SOLVE_NO_MEMORY;
  Clp_Call call(Clp_Work::solve, clp_reserve_bytes(Clp_Work::solve, model->getNumRows(),
                                                   model->getNumCols(), model->getNumElements()));
  if (!call.ready()) return ZRLNQS_SOLVE_NO_MEMORY;
  try {
    // CLP's wall-clock limit runs from the moment it is set, so it is set as the solve starts.
    // (Its CPU-time limit would count the whole process, shared by concurrent solves.)
    const auto start = std::chrono::steady_clock::now();
    model->setMaximumWallSeconds(time_limit > 0 ? time_limit : -1.0);
    const bool primal = algorithm == 1;
    if (presolve) {
      ClpSolve options;
      options.setPresolveType(ClpSolve::presolveOn);
      options.setSolveType(primal ? ClpSolve::usePrimal : ClpSolve::useDual);
      // CLP would take SIGINT for the length of the solve, to end the solve alone: a Ctrl-C
      // would then be lost to the run, and concurrent solves would swap the process's handler
      // under each other. The program keeps it.
      options.setSpecialOption(2, 1);
      model->initialSolve(options);
    } else if (primal) {
      model->primal();
    } else {
      model->dual();
    }
    // Memory ran short and CLP stopped at its next check (or finished first): the model is
    // whole, and the call fails as memory.
    if (call.short_of_memory()) return ZRLNQS_SOLVE_NO_MEMORY;
    // Optimal when scaled but not when unscaled: a tiny coefficient next to ordinary ones can
    // leave a point that is not optimal at all (a reduced cost of 1 on the wrong side). CLP
    // finishes the unscaled problem from where it stopped.
    if (model->status() == 0 && model->secondaryStatus() >= 2 && model->secondaryStatus() <= 4) {
      model->cleanup(3);
      if (call.short_of_memory()) return ZRLNQS_SOLVE_NO_MEMORY;
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Clp_Outcome outcome{model->status(), model->secondaryStatus(),
                              model->numberPrimalInfeasibilities() == 0,
                              time_limit > 0 && elapsed >= time_limit};
    status = host_status(outcome);
    solved = true;
    return ZRLNQS_SOLVE_RAN;
  } catch (const std::bad_alloc&) {
    spoiled = true;
    return ZRLNQS_SOLVE_NO_MEMORY;
  } catch (...) {
    return ZRLNQS_SOLVE_INTERNAL;
  }
}

bool Problem::has_point() const {
  return solved && (status == ZRLNQS_STATUS_OPTIMAL || status == ZRLNQS_STATUS_OPTIMAL_SCALED ||
                    status == ZRLNQS_STATUS_TIME_LIMIT);
}

ZRStatus Problem::int_attribute(int32_t attribute, int32_t* value) const {
  if (value == nullptr) return ZRLNQS_E_INVALID;
  if (attribute != ZRLNQS_ATTR_STATUS) return ZRLNQS_E_ATTRIBUTE;
  if (!model) return ZRLNQS_E_NOT_LOADED;
  if (!solved) return ZRLNQS_E_NOT_SOLVED;
  *value = status;
  return ZR_OK;
}

ZRStatus Problem::double_attribute(int32_t attribute, double* value) const {
  if (value == nullptr) return ZRLNQS_E_INVALID;
  if (attribute != ZRLNQS_ATTR_OBJECTIVE) return ZRLNQS_E_ATTRIBUTE;
  if (!model) return ZRLNQS_E_NOT_LOADED;
  if (!solved) return ZRLNQS_E_NOT_SOLVED;
  if (!has_point()) return ZRLNQS_E_NO_SOLUTION;
  *value = model->objectiveValue();
  return ZR_OK;
}

ZRStatus Problem::vector(int32_t kind, int32_t count, double* values,
                         const int32_t* indexes) const {
  if (count < 0 || (count > 0 && values == nullptr)) return ZRLNQS_E_INVALID;
  if (kind != ZRLNQS_VEC_VALUES && kind != ZRLNQS_VEC_DUALS && kind != ZRLNQS_VEC_REDUCED_COSTS &&
      kind != ZRLNQS_VEC_ROW_ACTIVITY) {
    return ZRLNQS_E_INVALID;
  }
  if (!model) return ZRLNQS_E_NOT_LOADED;
  if (!solved) return ZRLNQS_E_NOT_SOLVED;
  if (!has_point()) return ZRLNQS_E_NO_SOLUTION;
  const double* source = nullptr;
  int32_t size = 0;
  switch (kind) {
    case ZRLNQS_VEC_VALUES:
      source = model->getColSolution();
      size = model->getNumCols();
      break;
    case ZRLNQS_VEC_REDUCED_COSTS:
      source = model->getReducedCost();
      size = model->getNumCols();
      break;
    case ZRLNQS_VEC_DUALS:
      source = model->getRowPrice();
      size = model->getNumRows();
      break;
    default:
      source = model->getRowActivity();
      size = model->getNumRows();
      break;
  }
  if (indexes == nullptr) {
    if (count > size) return ZRLNQS_E_INDEX;
    for (int32_t i = 0; i < count; ++i) values[i] = source[i];
    return ZR_OK;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (indexes[i] < 0 || indexes[i] >= size) return ZRLNQS_E_INDEX;
  }
  for (int32_t i = 0; i < count; ++i) values[i] = source[indexes[i]];
  return ZR_OK;
}

ZRStatus Problem::basis(char* column_status, char* row_status) const {
  if (!model) return ZRLNQS_E_NOT_LOADED;
  if (!solved) return ZRLNQS_E_NOT_SOLVED;
  if (column_status != nullptr) {
    for (int j = 0; j < model->getNumCols(); ++j) {
      column_status[j] = host_basis(model->getColumnStatus(j));
    }
  }
  if (row_status != nullptr) {
    for (int i = 0; i < model->getNumRows(); ++i) {
      row_status[i] = host_basis(model->getRowStatus(i));
    }
  }
  return ZR_OK;
}

}  // namespace zr::zrelnqs
