// The LP solver extension on its own: CLP outcomes in the host's statuses, what a load refuses
// (walked from an invalid programme to a valid one field by field), reads that come too early
// or after a failed solve, options, message sinks and irreducible infeasible sets.
#include <gtest/gtest.h>
#include <signal.h>
#include <zr/host.h>
#include <zr/zrelnqs.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "../../host/ext/zrelnqs/status.h"
#include "../lp/hotel_lp.h"

namespace {

using belu_lp_test::Row_Lp;

TEST(zrelnqsStatus, ClpOutcomesMapToHostStatuses) {
  struct Case {
    zr::zrelnqs::Clp_Outcome outcome;
    int32_t expected;
  };
  const Case cases[] = {
      {{0, 0, true, false}, ZRLNQS_STATUS_OPTIMAL},
      {{0, 6, true, false}, ZRLNQS_STATUS_OPTIMAL},  // "empty problem" checks of CLP
      {{0, 2, false, false}, ZRLNQS_STATUS_OPTIMAL_SCALED},
      {{0, 3, true, false}, ZRLNQS_STATUS_OPTIMAL_SCALED},
      {{0, 4, false, false}, ZRLNQS_STATUS_OPTIMAL_SCALED},
      {{1, 0, false, false}, ZRLNQS_STATUS_INFEASIBLE},
      {{2, 0, true, false}, ZRLNQS_STATUS_UNBOUNDED},
      {{2, 0, false, false}, ZRLNQS_STATUS_INF_OR_UNBD},
      // Stopped by time: only a primal feasible point is a result.
      {{3, 9, true, true}, ZRLNQS_STATUS_TIME_LIMIT},
      {{3, 9, false, true}, ZRLNQS_STATUS_FAILED},
      {{3, 0, true, true}, ZRLNQS_STATUS_TIME_LIMIT},
      {{3, 0, false, true}, ZRLNQS_STATUS_FAILED},
      {{3, 0, true, false}, ZRLNQS_STATUS_ITERATION_LIMIT},
      {{3, 0, false, false}, ZRLNQS_STATUS_ITERATION_LIMIT},
      {{4, 0, true, false}, ZRLNQS_STATUS_FAILED},
      {{5, 0, true, false}, ZRLNQS_STATUS_ABORTED},
      {{-1, 0, true, false}, ZRLNQS_STATUS_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "clp " << c.outcome.status << "/" << c.outcome.secondary << " feasible "
                 << c.outcome.primal_feasible << " late " << c.outcome.out_of_time);
    EXPECT_EQ(zr::zrelnqs::host_status(c.outcome), c.expected);
  }
}

class zrelnqsProblem : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = zr::host::handle();
    ext_ = h_->zrLoadExtension(h_, u"zrelnqs", 7, 0);
    ASSERT_NE(ext_, nullptr);
    api_ = static_cast<const ZRLNQSInterface*>(h_->zrExtensionInterface(ext_));
    ASSERT_NE(api_, nullptr);
    ASSERT_GE(api_->size, sizeof(ZRLNQSInterface));
  }
  void TearDown() override {
    for (ZRLNQSProblem* p : problems_) EXPECT_EQ(zrlnqsFreeProblem(p), ZR_OK);
    if (ext_ != nullptr) {
      EXPECT_EQ(h_->zrExtensionRelease(ext_), ZR_OK);
    }
  }
  ZRLNQSProblem* make() {
    int32_t code = -1;
    ZRLNQSProblem* p = api_->zrlnqsCreateProblem(ext_, &code, "DLP", 1, 3, 0, 0);
    EXPECT_EQ(code, 0);
    EXPECT_NE(p, nullptr);
    if (p != nullptr) problems_.push_back(p);
    return p;
  }
  static ZRStatus load(ZRLNQSProblem* p, const Row_Lp& lp) {
    return zrlnqsLoadProblem(p, lp.columns, lp.rows, lp.nonzeros(), lp.sense, lp.objective.data(),
                             lp.lower.data(), lp.upper.data(), lp.row_senses.data(), lp.rhs.data(),
                             nullptr, lp.row_starts.data(), nullptr, lp.column_indexes.data(),
                             lp.values.data(), nullptr, nullptr, 0, 3);
  }
  // max 3x + 2y, x + y <= 4, x + 3y <= 6, x >= 1: optimum 12 at (4, 0).
  static Row_Lp two_rows() {
    Row_Lp lp;
    lp.add_column(3, 1, DBL_MAX);
    lp.add_column(2, 0, DBL_MAX);
    lp.add_row('L', 4, {{0, 1}, {1, 1}});
    lp.add_row('L', 6, {{0, 1}, {1, 3}});
    return lp;
  }

  ZRHandle* h_ = nullptr;
  ZRExtension* ext_ = nullptr;
  const ZRLNQSInterface* api_ = nullptr;
  std::vector<ZRLNQSProblem*> problems_;
};

TEST_F(zrelnqsProblem, CreationChecksItsArguments) {
  int32_t code = 0;
  EXPECT_EQ(api_->zrlnqsCreateProblem(ext_, &code, "DLP", 2, 3, 0, 0), nullptr);
  EXPECT_EQ(code, ZRLNQS_E_INVALID);
  code = 0;
  EXPECT_EQ(api_->zrlnqsCreateProblem(ext_, &code, "DLP", 1, 4, 0, 0), nullptr);
  EXPECT_EQ(code, ZRLNQS_E_INVALID);
  code = 0;
  EXPECT_EQ(api_->zrlnqsCreateProblem(ext_, &code, "DLP", 1, 3, 1, 0), nullptr);
  EXPECT_EQ(code, ZRLNQS_E_INVALID);
  ZRLNQSProblem* unnamed = api_->zrlnqsCreateProblem(ext_, nullptr, nullptr, 1, 3, 0, 0);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(zrlnqsFreeProblem(unnamed), ZR_OK);
  EXPECT_EQ(zrlnqsFreeProblem(nullptr), ZRLNQS_E_INVALID);
}

TEST_F(zrelnqsProblem, LoadRefusesEachFaultUntilTheProgrammeIsValid) {
  ZRLNQSProblem* p = make();
  const Row_Lp good = two_rows();
  Row_Lp lp = good;
  auto load_with = [&](int32_t columns, int32_t rows, int32_t nonzeros, int32_t sense,
                       const double* ranges, const int32_t* counts, const void* reserved,
                       int32_t base, int32_t form) {
    return zrlnqsLoadProblem(p, columns, rows, nonzeros, sense, lp.objective.data(),
                             lp.lower.data(), lp.upper.data(), lp.row_senses.data(), lp.rhs.data(),
                             ranges, lp.row_starts.data(), counts, lp.column_indexes.data(),
                             lp.values.data(), reserved, nullptr, base, form);
  };
  const double some_ranges[2] = {0, 0};
  const int32_t some_counts[2] = {2, 2};
  // Arguments.
  EXPECT_EQ(load_with(-1, 2, 4, -1, nullptr, nullptr, nullptr, 0, 3), ZRLNQS_E_INVALID);
  EXPECT_EQ(load_with(2, 2, 4, 0, nullptr, nullptr, nullptr, 0, 3), ZRLNQS_E_INVALID);
  EXPECT_EQ(load_with(2, 2, 4, -1, some_ranges, nullptr, nullptr, 0, 3), ZRLNQS_E_UNSUPPORTED);
  EXPECT_EQ(load_with(2, 2, 4, -1, nullptr, some_counts, nullptr, 0, 3), ZRLNQS_E_UNSUPPORTED);
  EXPECT_EQ(load_with(2, 2, 4, -1, nullptr, nullptr, &lp, 0, 3), ZRLNQS_E_UNSUPPORTED);
  EXPECT_EQ(load_with(2, 2, 4, -1, nullptr, nullptr, nullptr, 1, 3), ZRLNQS_E_UNSUPPORTED);
  EXPECT_EQ(load_with(2, 2, 4, -1, nullptr, nullptr, nullptr, 0, 2), ZRLNQS_E_UNSUPPORTED);
  EXPECT_EQ(
      zrlnqsLoadProblem(p, 2, 2, 4, -1, nullptr, lp.lower.data(), lp.upper.data(),
                        lp.row_senses.data(), lp.rhs.data(), nullptr, lp.row_starts.data(), nullptr,
                        lp.column_indexes.data(), lp.values.data(), nullptr, nullptr, 0, 3),
      ZRLNQS_E_INVALID);
  // Data, one fault at a time, each mended before the next.
  struct Fault {
    const char* what;
    void (*spoil)(Row_Lp&);
  };
  const Fault faults[] = {
      {"row starts not from 0", [](Row_Lp& l) { l.row_starts[0] = 1; }},
      {"row starts decreasing", [](Row_Lp& l) { l.row_starts[1] = 5; }},
      {"row starts past the non-zeros", [](Row_Lp& l) { l.row_starts[2] = 3; }},
      {"column index past the columns", [](Row_Lp& l) { l.column_indexes[3] = 2; }},
      {"negative column index", [](Row_Lp& l) { l.column_indexes[0] = -1; }},
      {"NaN coefficient", [](Row_Lp& l) { l.values[1] = NAN; }},
      {"infinite coefficient", [](Row_Lp& l) { l.values[2] = INFINITY; }},
      {"NaN cost", [](Row_Lp& l) { l.objective[0] = NAN; }},
      {"infinite cost", [](Row_Lp& l) { l.objective[1] = -INFINITY; }},
      {"NaN lower bound", [](Row_Lp& l) { l.lower[0] = NAN; }},
      {"lower bound DBL_MAX", [](Row_Lp& l) { l.lower[1] = DBL_MAX; }},
      {"upper bound -DBL_MAX", [](Row_Lp& l) { l.upper[1] = -DBL_MAX; }},
      {"unknown row sense", [](Row_Lp& l) { l.row_senses[0] = 'R'; }},
      {"lower-case row sense", [](Row_Lp& l) { l.row_senses[1] = 'l'; }},
      {"NaN rhs", [](Row_Lp& l) { l.rhs[0] = NAN; }},
      {"'L' rhs -DBL_MAX", [](Row_Lp& l) { l.rhs[0] = -DBL_MAX; }},
      {"'G' rhs DBL_MAX", [](Row_Lp& l) { l.row_senses[0] = 'G', l.rhs[0] = DBL_MAX; }},
      {"'E' rhs infinite", [](Row_Lp& l) { l.row_senses[1] = 'E', l.rhs[1] = -INFINITY; }},
      // Finite but past what the solver takes: it would abort on the cost and read the bounds
      // as open.
      {"cost 1e25", [](Row_Lp& l) { l.objective[0] = 1e25; }},
      {"cost -1e26", [](Row_Lp& l) { l.objective[1] = -1e26; }},
      {"coefficient 1e30", [](Row_Lp& l) { l.values[3] = 1e30; }},
      {"lower bound -1e25", [](Row_Lp& l) { l.lower[0] = -1e25; }},
      {"upper bound 1e28", [](Row_Lp& l) { l.upper[1] = 1e28; }},
      {"'L' rhs 1e26", [](Row_Lp& l) { l.rhs[0] = 1e26; }},
      {"'G' rhs -1e300", [](Row_Lp& l) { l.row_senses[1] = 'G', l.rhs[1] = -1e300; }},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    lp = good;
    f.spoil(lp);
    EXPECT_EQ(load_with(2, 2, 4, -1, nullptr, nullptr, nullptr, 0, 3), ZRLNQS_E_DATA);
    // A refused load leaves nothing loaded to solve.
    EXPECT_EQ(zrlnqsSolve(p), ZRLNQS_SOLVE_NOT_LOADED);
  }
  lp = good;
  // Just below the limit the programme is taken: max 3x + 2y with x + 9.9e24 y <= 6 moves
  // nothing from the optimum 12 at (4, 0).
  lp.values[3] = 9.9e24;
  ASSERT_EQ(load_with(2, 2, 4, -1, nullptr, nullptr, nullptr, 0, 3), ZR_OK);
  lp = good;
  ASSERT_EQ(load_with(2, 2, 4, -1, nullptr, nullptr, nullptr, 0, 3), ZR_OK);
  ASSERT_EQ(zrlnqsSolve(p), ZRLNQS_SOLVE_RAN);
  int32_t status = 0;
  ASSERT_EQ(zrlnqsGetIntAttr(p, ZRLNQS_ATTR_STATUS, &status), ZR_OK);
  EXPECT_EQ(status, ZRLNQS_STATUS_OPTIMAL);

  // A programme without rows needs no row starts.
  const double cost = 2, low = 0, high = 5;
  ZRLNQSProblem* bounds_only = make();
  ASSERT_EQ(zrlnqsLoadProblem(bounds_only, 1, 0, 0, -1, &cost, &low, &high, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 3),
            ZR_OK);
  ASSERT_EQ(zrlnqsSolve(bounds_only), ZRLNQS_SOLVE_RAN);
  double best = 0;
  ASSERT_EQ(zrlnqsGetDoubleAttr(bounds_only, ZRLNQS_ATTR_OBJECTIVE, &best), ZR_OK);
  EXPECT_DOUBLE_EQ(best, 10);

  // A refused load later keeps the programme that was loaded, solved or not.
  lp.values[0] = NAN;
  EXPECT_EQ(load_with(2, 2, 4, -1, nullptr, nullptr, nullptr, 0, 3), ZRLNQS_E_DATA);
  double objective = 0;
  ASSERT_EQ(zrlnqsGetDoubleAttr(p, ZRLNQS_ATTR_OBJECTIVE, &objective), ZR_OK);
  EXPECT_DOUBLE_EQ(objective, 12);
}

TEST_F(zrelnqsProblem, ReadsWaitForALoadAndASolve) {
  ZRLNQSProblem* p = make();
  int32_t status = 0;
  double value = 0;
  char basis[2];
  EXPECT_EQ(zrlnqsSolve(p), ZRLNQS_SOLVE_NOT_LOADED);
  EXPECT_EQ(zrlnqsGetIntAttr(p, ZRLNQS_ATTR_STATUS, &status), ZRLNQS_E_NOT_LOADED);
  EXPECT_EQ(zrlnqsGetVector(p, ZRLNQS_VEC_VALUES, 1, &value, nullptr), ZRLNQS_E_NOT_LOADED);
  EXPECT_EQ(zrlnqsGetBasis(p, basis, basis), ZRLNQS_E_NOT_LOADED);
  ASSERT_EQ(load(p, two_rows()), ZR_OK);
  EXPECT_EQ(zrlnqsGetIntAttr(p, ZRLNQS_ATTR_STATUS, &status), ZRLNQS_E_NOT_SOLVED);
  EXPECT_EQ(zrlnqsGetDoubleAttr(p, ZRLNQS_ATTR_OBJECTIVE, &value), ZRLNQS_E_NOT_SOLVED);
  EXPECT_EQ(zrlnqsGetVector(p, ZRLNQS_VEC_DUALS, 1, &value, nullptr), ZRLNQS_E_NOT_SOLVED);
  EXPECT_EQ(zrlnqsGetBasis(p, basis, basis), ZRLNQS_E_NOT_SOLVED);
  ASSERT_EQ(zrlnqsSolve(p), ZRLNQS_SOLVE_RAN);
  EXPECT_EQ(zrlnqsGetIntAttr(p, 131, &status), ZRLNQS_E_ATTRIBUTE);
  EXPECT_EQ(zrlnqsGetDoubleAttr(p, 151, &value), ZRLNQS_E_ATTRIBUTE);
  EXPECT_EQ(zrlnqsGetIntAttr(p, ZRLNQS_ATTR_STATUS, nullptr), ZRLNQS_E_INVALID);
  EXPECT_EQ(zrlnqsGetBasis(p, nullptr, basis), ZR_OK);

  // Loading again forgets the solve.
  ASSERT_EQ(load(p, two_rows()), ZR_OK);
  EXPECT_EQ(zrlnqsGetIntAttr(p, ZRLNQS_ATTR_STATUS, &status), ZRLNQS_E_NOT_SOLVED);

  // An infeasible solve leaves a status and a basis, but no point to read.
  Row_Lp infeasible = two_rows();
  infeasible.add_row('G', 7, {{0, 1}});
  ASSERT_EQ(load(p, infeasible), ZR_OK);
  ASSERT_EQ(zrlnqsSolve(p), ZRLNQS_SOLVE_RAN);
  ASSERT_EQ(zrlnqsGetIntAttr(p, ZRLNQS_ATTR_STATUS, &status), ZR_OK);
  EXPECT_EQ(status, ZRLNQS_STATUS_INFEASIBLE);
  EXPECT_EQ(zrlnqsGetDoubleAttr(p, ZRLNQS_ATTR_OBJECTIVE, &value), ZRLNQS_E_NO_SOLUTION);
  EXPECT_EQ(zrlnqsGetVector(p, ZRLNQS_VEC_ROW_ACTIVITY, 1, &value, nullptr), ZRLNQS_E_NO_SOLUTION);
  char rows[3];
  EXPECT_EQ(zrlnqsGetBasis(p, basis, rows), ZR_OK);
}

TEST_F(zrelnqsProblem, OptionsTakeTheirCodesAndRefuseOthers) {
  ZRLNQSProblem* p = make();
  EXPECT_EQ(zrlnqsSetIntOption(p, ZRLNQS_INT_ALGORITHM, 3), ZR_OK);
  EXPECT_EQ(zrlnqsSetIntOption(p, ZRLNQS_INT_ALGORITHM, 1), ZR_OK);
  EXPECT_EQ(zrlnqsSetIntOption(p, ZRLNQS_INT_PRESOLVE, 0), ZR_OK);
  EXPECT_EQ(zrlnqsSetIntOption(p, ZRLNQS_INT_PRESOLVE, 2), ZRLNQS_E_OPTION);
  EXPECT_EQ(zrlnqsSetIntOption(p, ZRLNQS_INT_LOGLEVEL, 3), ZR_OK);
  EXPECT_EQ(zrlnqsSetIntOption(p, ZRLNQS_INT_LOGLEVEL, 5), ZRLNQS_E_OPTION);
  EXPECT_EQ(zrlnqsSetIntOption(p, 100001, 888), ZR_OK);
  EXPECT_EQ(zrlnqsSetIntOption(p, 100100, 9), ZR_OK);
  EXPECT_EQ(zrlnqsSetIntOption(p, 1110, 0), ZR_OK);
  EXPECT_EQ(zrlnqsSetIntOption(p, 7, 0), ZRLNQS_E_OPTION);
  EXPECT_EQ(zrlnqsSetDoubleOption(p, ZRLNQS_DBL_TIME_LIMIT, 30), ZR_OK);
  EXPECT_EQ(zrlnqsSetDoubleOption(p, ZRLNQS_DBL_TIME_LIMIT, INFINITY), ZR_OK);
  EXPECT_EQ(zrlnqsSetDoubleOption(p, ZRLNQS_DBL_TIME_LIMIT, 0), ZRLNQS_E_OPTION);
  EXPECT_EQ(zrlnqsSetDoubleOption(p, ZRLNQS_DBL_TIME_LIMIT, -1), ZRLNQS_E_OPTION);
  EXPECT_EQ(zrlnqsSetDoubleOption(p, ZRLNQS_DBL_TIME_LIMIT, NAN), ZRLNQS_E_OPTION);
  EXPECT_EQ(zrlnqsSetDoubleOption(p, 121, 1), ZRLNQS_E_OPTION);
  // The primal simplex with presolve reaches the same optimum.
  ASSERT_EQ(zrlnqsSetIntOption(p, ZRLNQS_INT_PRESOLVE, 1), ZR_OK);
  ASSERT_EQ(load(p, two_rows()), ZR_OK);
  ASSERT_EQ(zrlnqsSolve(p), ZRLNQS_SOLVE_RAN);
  double objective = 0;
  double duals[2] = {};
  ASSERT_EQ(zrlnqsGetDoubleAttr(p, ZRLNQS_ATTR_OBJECTIVE, &objective), ZR_OK);
  ASSERT_EQ(zrlnqsGetVector(p, ZRLNQS_VEC_DUALS, 2, duals, nullptr), ZR_OK);
  EXPECT_NEAR(objective, 12, 1e-9);
  EXPECT_NEAR(duals[0], 3, 1e-9);
  EXPECT_NEAR(duals[1], 0, 1e-9);
}

// A journal that keeps the text of every write.
struct Capture_Journal : ZRJournal {
  std::mutex mutex;
  std::string text;
  int writes = 0;
};

ZRStatus capture_write(ZRJournal* j, int32_t, const char16_t* text, int32_t count, va_list) {
  auto* c = static_cast<Capture_Journal*>(j);
  std::lock_guard lock(c->mutex);
  c->text += zr::host::utf16_to_utf8(std::u16string_view(text, count > 0 ? count : 0));
  c->text += '\n';
  ++c->writes;
  return ZR_OK;
}

const ZRJournalOps kCaptureOps = {nullptr, nullptr, nullptr, capture_write, nullptr, nullptr};

TEST_F(zrelnqsProblem, AttachedSinkWritesTheSolverLinesToItsJournal) {
  Capture_Journal journal;
  journal.ops = &kCaptureOps;
  ZRLNQSProblem* p = make();
  ZRLNQSProblem* other = make();
  ASSERT_EQ(load(p, two_rows()), ZR_OK);
  EXPECT_EQ(zrlnqsCreateMessageSink(p, nullptr), nullptr);
  ZRLNQSSink* sink = zrlnqsCreateMessageSink(p, &journal);
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(zrlnqsGetMessageSink(p), nullptr);
  EXPECT_EQ(zrlnqsSetMessageSink(other, sink), ZRLNQS_E_INVALID);  // made for p
  ASSERT_EQ(zrlnqsSetMessageSink(p, sink), ZR_OK);
  EXPECT_EQ(zrlnqsGetMessageSink(p), sink);
  ASSERT_EQ(zrlnqsSolve(p), ZRLNQS_SOLVE_RAN);
  EXPECT_GT(journal.writes, 0);
  EXPECT_NE(journal.text.find("Optimal"), std::string::npos) << journal.text;

  // The order of the engine's clean-up: the sink is released first, then detached.
  EXPECT_EQ(zrlnqsReleaseMessageSink(sink), ZR_OK);
  EXPECT_EQ(zrlnqsGetMessageSink(p), sink);
  EXPECT_EQ(zrlnqsSetMessageSink(p, nullptr), ZR_OK);
  EXPECT_EQ(zrlnqsGetMessageSink(p), nullptr);
  const int writes = journal.writes;
  ASSERT_EQ(load(p, two_rows()), ZR_OK);
  ASSERT_EQ(zrlnqsSolve(p), ZRLNQS_SOLVE_RAN);
  EXPECT_EQ(journal.writes, writes);  // silent without a sink

  // A sink still attached when its problem is freed ends with it; one that was never
  // attached ends with its release, also after its problem is gone.
  ZRLNQSSink* kept = zrlnqsCreateMessageSink(other, &journal);
  ZRLNQSSink* unused = zrlnqsCreateMessageSink(other, &journal);
  ASSERT_EQ(zrlnqsSetMessageSink(other, kept), ZR_OK);
  EXPECT_EQ(zrlnqsReleaseMessageSink(kept), ZR_OK);
  EXPECT_EQ(zrlnqsFreeProblem(other), ZR_OK);
  problems_.erase(problems_.begin() + 1);
  EXPECT_EQ(zrlnqsReleaseMessageSink(unused), ZR_OK);
}

// A journal that notes whether SIGINT still goes to the handler the program set while the
// solver writes, that is, in the middle of a solve.
struct Interrupt_Journal : ZRJournal {
  std::mutex mutex;
  int writes = 0;
  int taken = 0;  // writes during which another handler held SIGINT
};

void program_interrupt(int) {}

ZRStatus interrupt_write(ZRJournal* j, int32_t, const char16_t*, int32_t, va_list) {
  auto* c = static_cast<Interrupt_Journal*>(j);
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  std::lock_guard lock(c->mutex);
  ++c->writes;
  if (now.sa_handler != program_interrupt) ++c->taken;
  return ZR_OK;
}

const ZRJournalOps kInterruptOps = {nullptr, nullptr, nullptr, interrupt_write, nullptr, nullptr};

// Solves run on several threads at once and Ctrl-C must stop the run: no solve may take SIGINT
// for itself, not even for its own duration (the presolving solve is the one that would).
TEST_F(zrelnqsProblem, ASolveLeavesInterruptsToTheProgram) {
  struct sigaction mine {
  }, before{};
  mine.sa_handler = program_interrupt;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &mine, &before), 0);
  for (int presolve : {0, 1}) {
    Interrupt_Journal journal;
    journal.ops = &kInterruptOps;
    ZRLNQSProblem* p = make();
    ASSERT_EQ(zrlnqsSetIntOption(p, ZRLNQS_INT_PRESOLVE, presolve), ZR_OK);
    ASSERT_EQ(load(p, two_rows()), ZR_OK);
    ZRLNQSSink* sink = zrlnqsCreateMessageSink(p, &journal);
    ASSERT_NE(sink, nullptr);
    ASSERT_EQ(zrlnqsSetMessageSink(p, sink), ZR_OK);
    ASSERT_EQ(zrlnqsSolve(p), ZRLNQS_SOLVE_RAN);
    EXPECT_GT(journal.writes, 0) << "presolve " << presolve;
    EXPECT_EQ(journal.taken, 0) << "presolve " << presolve;
    struct sigaction after {};
    sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, program_interrupt) << "presolve " << presolve;
    EXPECT_EQ(zrlnqsReleaseMessageSink(sink), ZR_OK);
    EXPECT_EQ(zrlnqsSetMessageSink(p, nullptr), ZR_OK);
  }
  sigaction(SIGINT, &before, nullptr);
}

TEST_F(zrelnqsProblem, IrreducibleInfeasibleSetMarksRowsAndBounds) {
  struct Case {
    const char* what;
    Row_Lp lp;
    std::vector<char> row_marks, column_marks;
  };
  std::vector<Case> cases;
  {
    // x + y <= 1 (row 0), x >= 2 (row 1), x + 2y <= 100 (row 2), 0 <= x <= 10, y >= 0. Rows 0
    // and 1 with y >= 0 cannot hold (y <= -1); without any one of the three they can. Row 2
    // and x's bounds play no part.
    Row_Lp lp;
    lp.add_column(1, 0, 10);
    lp.add_column(1, 0, DBL_MAX);
    lp.add_row('L', 1, {{0, 1}, {1, 1}});
    lp.add_row('G', 2, {{0, 1}});
    lp.add_row('L', 100, {{0, 1}, {1, 2}});
    cases.push_back({"rows and a lower bound", lp, {1, 2, 0}, {0, 2}});
  }
  {
    // x fixed at 3 against x + y = 1 with y >= 0.
    Row_Lp lp;
    lp.add_column(0, 3, 3);
    lp.add_column(0, 0, DBL_MAX);
    lp.add_row('E', 1, {{0, 1}, {1, 1}});
    cases.push_back({"E row and a fixed column", lp, {3}, {3, 2}});
  }
  cases.push_back({"feasible", two_rows(), {0, 0}, {0, 0}});

  ZRLNQSProblem* p = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(load(p, c.lp), ZR_OK);
    int32_t rows = -1, columns = -1;
    std::vector<char> row_marks(c.lp.rows, 9), column_marks(c.lp.columns, 9);
    EXPECT_EQ(zrlnqsComputeIIS(p, 1, &rows, &columns, row_marks.data(), column_marks.data()),
              ZRLNQS_E_INVALID);
    ASSERT_EQ(zrlnqsComputeIIS(p, 0, &rows, &columns, row_marks.data(), column_marks.data()),
              ZR_OK);
    EXPECT_EQ(row_marks, c.row_marks);
    EXPECT_EQ(column_marks, c.column_marks);
    auto marked = [](const std::vector<char>& marks) {
      return static_cast<int32_t>(marks.size() - std::count(marks.begin(), marks.end(), 0));
    };
    EXPECT_EQ(rows, marked(c.row_marks));
    EXPECT_EQ(columns, marked(c.column_marks));
    // The problem's own solve is untouched by the search.
    ASSERT_EQ(zrlnqsSolve(p), ZRLNQS_SOLVE_RAN);
    int32_t status = 0;
    ASSERT_EQ(zrlnqsGetIntAttr(p, ZRLNQS_ATTR_STATUS, &status), ZR_OK);
    EXPECT_EQ(status, c.row_marks[0] != 0 ? ZRLNQS_STATUS_INFEASIBLE : ZRLNQS_STATUS_OPTIMAL);
  }
}

}  // namespace
