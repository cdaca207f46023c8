// The reserve set aside for a call into CLP: its size at the start of a call and after a solve's
// presolve, CLP stopped at each of its checks once the call ran short, and the reserves of calls
// on two threads, each taken and each call told. The measures are above the solve's floor of
// 2 MiB, where a solve's share of its measure shows (under it a solve keeps its whole measure).
#include <gtest/gtest.h>

#include <atomic>
#include <coin/ClpSimplex.hpp>
#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

#include "../../host/ext/zrelnqs/clp_call.h"

namespace {

using zr::zrelnqs::Clp_Call;
using zr::zrelnqs::Clp_Stop_Events;
using zr::zrelnqs::Clp_Work;

constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kPage = 4096;
// The floor of a solve's measure: what CLP takes for any LP, set aside whole.
constexpr uint64_t kFloor = 2 * kMiB;

// Hands CLP's events to the handler as CLP would, and answers what it answers.
int deliver(ClpEventHandler::Event which) {
  Clp_Stop_Events events;
  return events.event(which);
}

// A solve sets aside the floor and half the rest of its measure; once CLP is past presolve (or,
// without one, at its first factorisation or iteration) a quarter of the rest, to a page; a load
// and an infeasible set keep their whole measure, as does a solve under the floor.
TEST(zrelnqsReserve, ASolveSetsAsideHalfItsMeasureAndAQuarterOncePastPresolve) {
  struct Case {
    const char* name;
    Clp_Work work;
    uint64_t measure;
    ClpEventHandler::Event past;  // the event that tells the call CLP is past presolve
    uint64_t at_start, past_presolve;
  };
  const uint64_t above = kFloor + 80 * kMiB;
  const Case cases[] = {
      {"a solve with presolve", Clp_Work::solve, above, ClpEventHandler::presolveSize,
       kFloor + 40 * kMiB, kFloor + 20 * kMiB},
      {"a solve without presolve, at its first factorisation", Clp_Work::solve, above,
       ClpEventHandler::endOfFactorization, kFloor + 40 * kMiB, kFloor + 20 * kMiB},
      {"a solve without presolve, at an iteration", Clp_Work::solve, above,
       ClpEventHandler::endOfIteration, kFloor + 40 * kMiB, kFloor + 20 * kMiB},
      {"a solve under the floor", Clp_Work::solve, kFloor - kMiB / 2, ClpEventHandler::presolveSize,
       kFloor - kMiB / 2, kFloor - kMiB / 2},
      {"a load", Clp_Work::load, above, ClpEventHandler::presolveSize, above, above},
      {"an infeasible set", Clp_Work::iis, above, ClpEventHandler::endOfIteration, above, above},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Clp_Call::reserve_held(), 0u);
    {
      Clp_Call call(c.work, c.measure);
      ASSERT_TRUE(call.ready());
      EXPECT_EQ(Clp_Call::reserve_held(), c.at_start);
      EXPECT_EQ(deliver(c.past), -1);
      // Narrowed to whole pages of address space beside what the heap's free blocks count.
      EXPECT_GE(Clp_Call::reserve_held(), c.past_presolve);
      EXPECT_LT(Clp_Call::reserve_held(), c.past_presolve + kPage);
      // Once a solve: the later checks leave it so.
      for (const auto later : {ClpEventHandler::endOfFactorization, ClpEventHandler::endOfIteration,
                               ClpEventHandler::presolveSize}) {
        EXPECT_EQ(deliver(later), -1);
      }
      EXPECT_GE(Clp_Call::reserve_held(), c.past_presolve);
      EXPECT_LT(Clp_Call::reserve_held(), c.past_presolve + kPage);
      EXPECT_FALSE(call.short_of_memory());
    }
    EXPECT_EQ(Clp_Call::reserve_held(), 0u);
  }
}

// Once the call's reserve is given back, CLP is told to stop at each of its checks: the
// presolved model dropped unsolved, the simplex loops ended after a factorisation, an iteration
// or a values pass, no clean-up solve after postsolve. Other events keep CLP's own answer.
TEST(zrelnqsReserve, ACallThatRanShortStopsCLPAtEachCheck) {
  struct Check {
    ClpEventHandler::Event event;
    int stopped;
  };
  const Check checks[] = {
      {ClpEventHandler::presolveSize, 2},
      {ClpEventHandler::endOfFactorization, 0},
      {ClpEventHandler::endOfIteration, 0},
      {ClpEventHandler::endOfValuesPass, 0},
      {ClpEventHandler::presolveAfterFirstSolve, -2},
      {ClpEventHandler::presolveAfterSolve, -2},
      {ClpEventHandler::pivotRow, -1},
      {ClpEventHandler::presolveStart, -1},
      {ClpEventHandler::presolveEnd, -1},
  };
  Clp_Call call(Clp_Work::solve, kFloor + 40 * kMiB);
  ASSERT_TRUE(call.ready());
  for (const Check& c : checks) EXPECT_EQ(deliver(c.event), -1) << "event " << c.event;
  ASSERT_TRUE(Clp_Call::give_back());
  EXPECT_TRUE(call.short_of_memory());
  EXPECT_EQ(Clp_Call::reserve_held(), 0u);
  for (const Check& c : checks) EXPECT_EQ(deliver(c.event), c.stopped) << "event " << c.event;
}

// An LP that takes the primal simplex many iterations: each of 60 columns uses every one of 40
// rows of capacity, with costs and coefficients that differ column by column.
void load_dense_lp(ClpSimplex* model) {
  constexpr int kRows = 40, kColumns = 60;
  std::vector<int> starts, indexes;
  std::vector<double> values, cost, column_lower(kColumns, 0.0), column_upper(kColumns, 1e30);
  std::vector<double> row_lower(kRows, -1e30), row_upper;
  for (int j = 0; j < kColumns; ++j) {
    starts.push_back(static_cast<int>(indexes.size()));
    for (int i = 0; i < kRows; ++i) {
      indexes.push_back(i);
      values.push_back(1.0 + (i * 31 + j * 17) % 11);
    }
    cost.push_back(1.0 + (j * 7) % 13);
  }
  starts.push_back(static_cast<int>(indexes.size()));
  for (int i = 0; i < kRows; ++i) row_upper.push_back(100.0 + 3 * i);
  model->loadProblem(kColumns, kRows, starts.data(), indexes.data(), values.data(),
                     column_lower.data(), column_upper.data(), cost.data(), row_lower.data(),
                     row_upper.data());
  model->setOptimizationDirection(-1);
  model->setLogLevel(0);
}

// Runs short (the new_handler's work) after the iteration numbered at, then answers as the
// engine's handler does.
class Short_After_Iteration : public Clp_Stop_Events {
 public:
  explicit Short_After_Iteration(int at) : at_(at) {}
  ClpEventHandler* clone() const override { return new Short_After_Iteration(*this); }
  int event(Event which) override {
    if (which == endOfIteration && model_->numberIterations() == at_) Clp_Call::give_back();
    return Clp_Stop_Events::event(which);
  }

 private:
  int at_;
};

// A real solve of an LP above the floor: CLP stops at the iteration after which the call ran
// short, not at its next factorisation or its end.
TEST(zrelnqsReserve, ASolveThatRunsShortStopsAtThatIteration) {
  ClpSimplex whole;
  load_dense_lp(&whole);
  whole.primal();
  ASSERT_EQ(whole.status(), 0);
  constexpr int kAt = 3;
  ASSERT_GT(whole.numberIterations(), kAt + 5) << "the LP is too easy to show where CLP stops";

  ClpSimplex model;
  load_dense_lp(&model);
  const Short_After_Iteration events(kAt);
  model.passInEventHandler(&events);
  Clp_Call call(Clp_Work::solve, kFloor + 40 * kMiB);
  ASSERT_TRUE(call.ready());
  model.primal();
  EXPECT_TRUE(call.short_of_memory());
  EXPECT_EQ(model.numberIterations(), kAt);
  EXPECT_EQ(model.status(), 5);  // stopped by the event handler
}

// Calls on two threads: one that runs short gives back its own reserve, and when it runs short
// again takes the other's. Each call is then short: the other has nothing left to meet a
// shortage with, so CLP stops it at its next check too. Nothing is left to give a third time.
TEST(zrelnqsReserve, TwoThreadsEachCallWhoseReserveIsTakenIsTold) {
  const uint64_t measure = kFloor + 40 * kMiB;
  std::latch other_ready(1), taken(1);
  std::atomic<bool> other_short{false};
  std::atomic<uint64_t> other_held_before{0}, other_held_after{1};
  std::atomic<int> other_answer{-1};
  std::thread other([&] {
    Clp_Call call(Clp_Work::solve, measure);
    other_held_before = Clp_Call::reserve_held();
    other_ready.count_down();
    taken.wait();
    other_short = call.short_of_memory();
    other_held_after = Clp_Call::reserve_held();
    other_answer = deliver(ClpEventHandler::endOfIteration);
  });
  other_ready.wait();
  EXPECT_EQ(other_held_before.load(), kFloor + 20 * kMiB);
  {
    Clp_Call own(Clp_Work::solve, measure);
    EXPECT_TRUE(own.ready());
    EXPECT_TRUE(Clp_Call::give_back());  // its own
    EXPECT_TRUE(own.short_of_memory());
    EXPECT_TRUE(Clp_Call::give_back());  // the other call's
    EXPECT_FALSE(Clp_Call::give_back());
    taken.count_down();
    other.join();
  }
  EXPECT_TRUE(other_short.load());
  EXPECT_EQ(other_held_after.load(), 0u);
  EXPECT_EQ(other_answer.load(), 0);
}

}  // namespace
