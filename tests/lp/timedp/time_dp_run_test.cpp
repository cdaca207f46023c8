// The programme of one resource on hand-made inputs: against the classic single-resource
// recursion (one and two demand streams without cancellations or no-shows), against an
// independent transcription with cancellations, no-shows and overbooking, and its edge cases
// (bid price w with the house full, windows without demand, a cancel rate of 1, the lowest bid
// price of a day). Reference numbers: time_dp_reference.py in this folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "decomposition/opt_manager.h"
#include "lp/timedp/time_dp.h"
#include "model/belu_instance.h"
#include "support/base_fixture.h"
#include "support/opt_instance_builder.h"

namespace {

constexpr double kTight = 1e-9;

struct Demand {
  int32_t window;
  double demand;
  double net;
  double adj;
};

// The inputs of one resource, as the preparation would leave them.
struct Problem {
  int32_t cap = 3;
  int32_t vc = 3;
  double walk = 1000.0;
  double noshow = 0.0;
  std::vector<double> cancel;       // per window
  std::vector<int32_t> partitions;  // per window
  std::vector<Demand> demands;      // one pair (product 0, segment 0)
  std::vector<double> refund;       // per partition 0..T; empty: all 0
  std::vector<double> show;         // likewise; empty: all 1
  int32_t decision_by_period = 0;
  std::vector<std::pair<int32_t, int32_t>> days;  // final partitions when by period
  bool binomial_rows = false;                     // room for the run's binomial rows
};

// A Time_DP of one resource held in vectors, and the manager's result table it fills.
class Frame {
 public:
  Frame(Belu_Instance* instance, const Problem& p) : p_(p) {
    instance->decision_by_period = p.decision_by_period;
    m_.instance = instance;
    m_.num_res = 1;
    td_.opt_mgr = &m_;
    td_.num_res = 1;
    const int32_t W = static_cast<int32_t>(p.partitions.size());
    int32_t T = 0;
    for (int32_t n : p.partitions) T += n;
    T_ = T;
    info_ = {p.cap, p.vc, T, 0.0, 0.0, p.walk};
    td_.res_info = &info_;
    noshow_.noshow_rate = p.noshow;
    td_.res_noshow = &noshow_;
    cancel_.resize(W);
    partition_.resize(W);
    counts_.resize(W);
    demand_rows_.resize(W);
    for (int32_t b = 0; b < W; ++b) {
      cancel_[b].cancel_rate = p.cancel[b];
      partition_[b].num_partition = p.partitions[b];
    }
    for (const Demand& d : p.demands) {
      demand_rows_[d.window].push_back({d.demand, 0, 0, d.net, d.adj});
    }
    for (int32_t b = 0; b < W; ++b) {
      counts_[b] = static_cast<int32_t>(demand_rows_[b].size());
      demand_ptrs_.push_back(demand_rows_[b].data());
    }
    cancel_ptr_ = cancel_.data();
    partition_ptr_ = partition_.data();
    counts_ptr_ = counts_.data();
    demand_ptr_ = demand_ptrs_.data();
    td_.res_cancel = &cancel_ptr_;
    td_.partition = &partition_ptr_;
    td_.num_mr_dmd = &counts_ptr_;
    td_.mr_dmd = &demand_ptr_;
    refund_ = p.refund.empty() ? std::vector<double>(T + 1, 0.0) : p.refund;
    show_ = p.show.empty() ? std::vector<double>(T + 1, 1.0) : p.show;
    refund_ptr_ = refund_.data();
    show_ptr_ = show_.data();
    refund_row_ = &refund_ptr_;
    show_row_ = &show_ptr_;
    td_.refund_frac = &refund_row_;
    td_.show_prob = &show_row_;
    for (int32_t b = 0; b < W; ++b) {
      for (int32_t i = 0; i < p.partitions[b]; ++i) part_bw_.push_back(b);
    }
    part_bw_ptr_ = part_bw_.data();
    td_.part_bw_idx = &part_bw_ptr_;
    value_ = table(T + 1, p.vc + 1);
    after_ = table(T + 1, p.vc + 2);
    bid_ = table(T, p.vc + 1);
    td_.value = &value_.rows;
    td_.value_after_cancel = &after_.rows;
    td_.dp_bid_price = &bid_.rows;
    const int32_t finals = p.decision_by_period == 1 ? static_cast<int32_t>(p.days.size()) : T;
    result_ = table(finals, p.vc + 1);
    m_.time_dp_res_bid_price = &result_.rows;
    finals_ = finals;
    td_.final_partitions = &finals_;
    for (const auto& [a, e] : p.days) spans_.push_back({a, e});
    spans_ptr_ = spans_.data();
    if (p.decision_by_period == 1) td_.partition_start_end = &spans_ptr_;
    if (p.binomial_rows) {
      binomial_.assign(static_cast<size_t>(p.vc + 1) * (p.vc + 2) / 2, 0.0);
      binomial_ptr_ = binomial_.data();
      td_.binomial = &binomial_ptr_;
    }
    context_ = {&td_, 0};
  }

  void run() { belu_opt_time_dp_run_resource(&context_); }
  double bid(int32_t t, int32_t x) const { return bid_.rows[t][x]; }
  double value(int32_t t, int32_t x) const { return value_.rows[t][x]; }
  double after(int32_t t, int32_t x) const { return after_.rows[t][x]; }
  double result(int32_t f, int32_t x) const { return result_.rows[f][x]; }
  int32_t partitions() const { return T_; }

 private:
  struct Table {
    std::vector<double> cells;
    std::vector<double*> row_ptrs;
    double** rows = nullptr;
  };
  static Table table(int32_t rows, int32_t cols) {
    Table t;
    t.cells.assign(static_cast<size_t>(rows) * cols, 0.0);
    for (int32_t i = 0; i < rows; ++i) t.row_ptrs.push_back(t.cells.data() + i * cols);
    t.rows = t.row_ptrs.data();
    return t;
  }

  Problem p_;
  Belu_Opt_Manager m_{};
  Time_DP td_{};
  Res_Time_DP_Context context_{};
  Time_DP_Res_Info info_{};
  Time_DP_Noshow noshow_{};
  int32_t T_ = 0;
  int32_t finals_ = 0;
  std::vector<Time_DP_Cancel> cancel_;
  std::vector<Time_DP_Partition> partition_;
  std::vector<int32_t> counts_;
  std::vector<std::vector<Time_DP_Mr_Dmd>> demand_rows_;
  std::vector<Time_DP_Mr_Dmd*> demand_ptrs_;
  Time_DP_Cancel* cancel_ptr_ = nullptr;
  Time_DP_Partition* partition_ptr_ = nullptr;
  int32_t* counts_ptr_ = nullptr;
  Time_DP_Mr_Dmd** demand_ptr_ = nullptr;
  std::vector<double> refund_;
  std::vector<double> show_;
  double* refund_ptr_ = nullptr;
  double* show_ptr_ = nullptr;
  double** refund_row_ = nullptr;
  double** show_row_ = nullptr;
  std::vector<int32_t> part_bw_;
  int32_t* part_bw_ptr_ = nullptr;
  Table value_;
  Table after_;
  Table bid_;
  Table result_;
  std::vector<Time_DP_Partition_Start_End> spans_;
  Time_DP_Partition_Start_End* spans_ptr_ = nullptr;
  std::vector<double> binomial_;
  double* binomial_ptr_ = nullptr;
};

class Time_DP_Run_Test : public belu_test::Base_Test {
 protected:
  void SetUp() override {
    Base_Test::SetUp();
    builder_ = std::make_unique<belu_test::Opt_Instance_Builder>(5, 200, 200, 190, 3);
    builder_->add_resource(11);
    builder_->add_segment(1);
    instance_ = builder_->build();
  }
  std::unique_ptr<belu_test::Opt_Instance_Builder> builder_;
  Belu_Instance* instance_ = nullptr;
};

// With no cancellation, no show loss and no overbooking the programme is the classic
// recursion: the bid price with x on hand before partition t + 1 is V_t(x) - V_t(x + 1) of
// the rooms-sold recursion, and w with the house full.
TEST_F(Time_DP_Run_Test, EqualsTheClassicRecursionWithoutCancellations) {
  struct Case {
    const char* name;
    std::vector<Demand> demands;
    std::vector<std::vector<double>> expected;  // [t][x], x < 3
  };
  const Case cases[] = {
      {"one stream",
       {{0, 2.4, 100.0, 0.0}},
       {{0.0, 0.0, 0.0},
        {0.0, 0.0, 32.928698165642},
        {0.0, 10.842991628839, 55.014404702444},
        {3.570455985586, 25.388062915345, 69.827575595993}}},
      {"two streams",
       {{0, 1.6, 120.0, 0.0}, {0, 3.2, 70.0, 0.0}},
       {{0.0, 0.0, 0.0},
        {0.0, 0.0, 57.337784200275},
        {0.0, 35.984688201473, 78.690880199077},
        {22.583673279635, 59.662666687455, 89.767012633736}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem p;
    p.cancel = {0.0};
    p.partitions = {4};
    p.demands = c.demands;
    Frame f(instance_, p);
    f.run();
    ASSERT_FALSE(belu_instance_is_failed(instance_));
    for (int32_t t = 0; t < 4; ++t) {
      for (int32_t x = 0; x < 3; ++x) EXPECT_NEAR(f.bid(t, x), c.expected[t][x], kTight);
      EXPECT_DOUBLE_EQ(f.bid(t, 3), 1000.0);
      for (int32_t x = 0; x <= 3; ++x) EXPECT_DOUBLE_EQ(f.result(t, x), f.bid(t, x));
    }
  }
}

// Cancellations per window, no-shows, refunds and revenue adjustments, one room of
// overbooking: the bid prices and values of the independent transcription, with the binomial
// probabilities computed where they are used and kept per window alike.
TEST_F(Time_DP_Run_Test, MatchesTheIndependentRecursionWithCancellationsAndOverbooking) {
  const double bids[3][4] = {{0.0, 0.0, 159.4323, 300.0},
                             {0.0, 20.804001628143, 100.169692791724, 300.0},
                             {5.731528553622, 33.792851084800, 76.076318862274, 300.0}};
  const double values[4][4] = {
      {0.0, 0.0, 0.0, -218.7},
      {29.720002325919, 29.720002325919, 0.0, -159.4323},
      {73.844457867879, 66.993970965372, 20.055880446898, -91.253692093948},
      {114.764447745513, 99.792690994312, 52.076444431101, -41.756240632818}};
  for (const bool rows : {false, true}) {
    SCOPED_TRACE(rows ? "binomial rows kept" : "binomials where used");
    Problem p;
    p.cap = 2;
    p.vc = 3;
    p.walk = 300.0;
    p.noshow = 0.1;
    p.cancel = {0.1, 0.3};
    p.partitions = {1, 2};
    p.demands = {{0, 0.5, 100.0, 0.0}, {1, 1.2, 150.0, -10.0}};
    p.refund = {0.0, 0.02, 0.05, 0.08};
    p.show = {0.9, 0.88, 0.85, 0.8};
    p.binomial_rows = rows;
    Frame f(instance_, p);
    f.run();
    ASSERT_FALSE(belu_instance_is_failed(instance_));
    for (int32_t x = 0; x <= 3; ++x) {
      for (int32_t t = 0; t < 3; ++t) {
        EXPECT_NEAR(f.bid(t, x), bids[t][x], kTight) << t << " " << x;
      }
      for (int32_t t = 0; t <= 3; ++t) {
        EXPECT_NEAR(f.value(t, x), values[t][x], kTight) << t << " " << x;
      }
    }
  }
}

// A window without demand adds nothing: V_t = W_{t-1} on its partitions; and with the house
// at its virtual capacity the bid price is the walk penalty in every partition.
TEST_F(Time_DP_Run_Test, WindowWithoutDemandKeepsTheValueAndFullHouseCostsAWalk) {
  Problem p;
  p.cap = 2;
  p.vc = 3;
  p.walk = 250.0;
  p.noshow = 0.05;
  p.cancel = {0.2, 0.0, 0.4};
  p.partitions = {2, 3, 2};
  p.demands = {{0, 1.0, 90.0, 0.0}, {2, 2.0, 60.0, 0.0}};
  Frame f(instance_, p);
  f.run();
  ASSERT_FALSE(belu_instance_is_failed(instance_));
  for (int32_t t = 3; t <= 5; ++t) {  // window 1
    for (int32_t x = 0; x <= 3; ++x) EXPECT_DOUBLE_EQ(f.value(t, x), f.after(t - 1, x));
  }
  for (int32_t t = 0; t < f.partitions(); ++t) {
    EXPECT_DOUBLE_EQ(f.bid(t, 3), 250.0) << t;
    for (int32_t x = 0; x <= 3; ++x) {
      EXPECT_TRUE(std::isfinite(f.bid(t, x)));
      EXPECT_GE(f.bid(t, x), 0.0);
    }
  }
}

// One window whose partitions are capped, so that about one request arrives per partition
// (the demand of its streams adds up to the number of partitions), with cancellations,
// no-shows and overbooking: every bid price lies between 0 and the highest price plus the walk
// cost. Where the house cannot fill before the arrival, one booking more is worth nothing in
// exact arithmetic, but the binomial sums of the cancellations are not exactly 1 in floating
// point: the two values differ in their last bits, and the bid price must be 0 there, not a
// tiny negative number that the next stages would take as a reason to sell below the price.
TEST_F(Time_DP_Run_Test, BidPricesLieBetweenZeroAndTheHighestPricePlusTheWalk) {
  struct Case {
    const char* name;
    int32_t cap;
    double cancel;
    std::vector<Demand> demands;  // adding up to 10, over 10 partitions
  };
  const Case cases[] = {
      {"three streams, 3 rooms",
       3,
       0.5,
       {{0, 4.0, 150.0, 0.0}, {0, 3.0, 100.0, 0.0}, {0, 3.0, 60.0, 0.0}}},
      {"one stream, 20 rooms", 20, 0.3, {{0, 10.0, 100.0, 0.0}}},
      {"two streams, 20 rooms", 20, 0.3, {{0, 5.0, 120.0, 0.0}, {0, 5.0, 80.0, 0.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem p;
    p.cap = c.cap;
    p.vc = c.cap + 2;
    p.walk = 200.0;
    p.noshow = 0.1;
    p.cancel = {c.cancel};
    p.partitions = {10};
    p.demands = c.demands;
    double highest = 0.0;
    for (const Demand& d : c.demands) highest = std::max(highest, d.net);
    for (const bool rows : {false, true}) {
      p.binomial_rows = rows;
      Frame f(instance_, p);
      f.run();
      ASSERT_FALSE(belu_instance_is_failed(instance_));
      for (int32_t t = 0; t < f.partitions(); ++t) {
        for (int32_t x = 0; x <= p.vc; ++x) {
          EXPECT_GE(f.bid(t, x), 0.0) << t << " " << x;
          EXPECT_LE(f.bid(t, x), highest + p.walk) << t << " " << x;
        }
      }
    }
  }
}

// A cancel rate of 1 sends every booking away: where that window's survival applies (the
// partition before each of its partitions), W is V_t(0) for every x. Survival above 0.999999
// counts as none lost.
TEST_F(Time_DP_Run_Test, CancelRateOfOneEmptiesTheHouse) {
  Problem p;
  p.cancel = {0.0, 1.0};
  p.partitions = {2, 2};
  p.demands = {{0, 1.0, 80.0, 0.0}, {1, 1.0, 80.0, 0.0}};
  Frame f(instance_, p);
  f.run();
  ASSERT_FALSE(belu_instance_is_failed(instance_));
  for (int32_t t : {2, 3}) {  // W_t uses the survival of partition t + 1, in window 1
    for (int32_t x = 0; x <= 3; ++x) EXPECT_DOUBLE_EQ(f.after(t, x), f.value(t, 0));
  }
  for (int32_t t : {0, 1, 4}) {
    for (int32_t x = 0; x <= 3; ++x) EXPECT_DOUBLE_EQ(f.after(t, x), f.value(t, x));
  }

  Problem q = p;
  q.cancel = {0.0, 1e-7};
  Frame g(instance_, q);
  g.run();
  for (int32_t t = 0; t <= 4; ++t) {
    for (int32_t x = 0; x <= 3; ++x) EXPECT_DOUBLE_EQ(g.after(t, x), g.value(t, x));
  }
}

// By period: the bid price of a day is the lowest of the DP partitions it covers.
TEST_F(Time_DP_Run_Test, DayBidPriceIsTheLowestOfItsPartitions) {
  Problem p;
  p.cancel = {0.0};
  p.partitions = {4};
  p.demands = {{0, 2.4, 100.0, 0.0}};
  p.decision_by_period = 1;
  p.days = {{0, 1}, {1, 3}};
  Frame f(instance_, p);
  f.run();
  ASSERT_FALSE(belu_instance_is_failed(instance_));
  for (int32_t x = 0; x <= 3; ++x) {
    EXPECT_DOUBLE_EQ(f.result(0, x), std::min(f.bid(0, x), f.bid(1, x)));
    EXPECT_DOUBLE_EQ(f.result(1, x), std::min({f.bid(1, x), f.bid(2, x), f.bid(3, x)}));
  }
  EXPECT_NEAR(f.result(1, 2), 32.928698165642, kTight);
}

}  // namespace

namespace {

// A room type of capacity 0 has one state, the empty house, whose next booking costs a walk:
// the bid price is w everywhere and the value stays 0 (no request is worth a walk).
TEST_F(Time_DP_Run_Test, CapacityZeroPricesEveryBookingAtTheWalk) {
  Problem p;
  p.cap = 0;
  p.vc = 0;
  p.walk = 120.0;
  p.noshow = 0.1;
  p.cancel = {0.3};
  p.partitions = {3};
  p.demands = {{0, 2.0, 100.0, 0.0}};
  Frame f(instance_, p);
  f.run();
  ASSERT_FALSE(belu_instance_is_failed(instance_));
  for (int32_t t = 0; t < 3; ++t) EXPECT_DOUBLE_EQ(f.bid(t, 0), 120.0);
  for (int32_t t = 0; t <= 3; ++t) EXPECT_DOUBLE_EQ(f.value(t, 0), 0.0);
}

}  // namespace
