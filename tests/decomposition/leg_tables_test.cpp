// The leg debug tables under "qdx_out_leg", written by one run of the leg optimisation and
// read back. Two nights, resources A (10) and B (20), no statistics (no overbooking):
// - night 100: A has 3 rooms and one leg demand (fare 100, demand 2.5: vector 100, 100, 100,
//   0, ...), B 1 room and none;
// - night 101: A has no room and a leg demand (80, demand 0.5: vector 85, 0, ...), B 2 rooms
//   and leg demands 200 (0.5) and 50 (10): buckets 200 (protection 0.5 + z(0.75) x 0.001) and
//   50 (vector entries 50), cut at B's 2 units.
// Expected values are worked out by hand from these.
#include "decomposition/leg_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "base/log.h"
#include "decomposition/leg_frame.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_steps.h"
#include "fixtures/data_access/data_access_fixture.h"

namespace {

using belu_test::Leg_Frame;

constexpr double kTight = 1e-9;
constexpr double kMissing = NAN;
const double kTop = 0.5 + 0.6744897501960817 * 0.001;

class Leg_Tables_Test : public belu_test::Data_Access_Test {
 protected:
  void expect_table(const std::string& table, const std::vector<std::vector<double>>& expected) {
    belu_test::expect_table_rows(data_ + "/" + table + ".qdxdat", expected, kTight);
  }

  std::string data_;
};

TEST_F(Leg_Tables_Test, EveryTableOfAnIterationIsWrittenAndReadBack) {
  data_ = (root() / "data").string();
  std::filesystem::create_directories(data_);
  ASSERT_TRUE(init(data_));
  static const char kFlags[] = "qdx_out_leg";
  base_set_debug_flags(kFlags);

  Leg_Frame f(2, 2);
  f.capacity(0, 0, 3, 5.0);
  f.capacity(1, 0, 1, 7.0);
  f.capacity(0, 1, 0, 5.0);
  f.capacity(1, 1, 2, 7.0);
  f.legs({{0, 0, {100, 2.5, 0.0}},
          {1, 0, {80, 0.5, 0.0}},
          {1, 1, {50, 10, 0.0}},
          {1, 1, {200, 0.5, 0.0}}});
  Belu_Opt_Manager* m = f.m();
  m->iteration = 2;
  // The last iteration's overbooking limit, shown by "resource_out" before this one sets it.
  m->rc_data[0][0].overbooking_limit = 9;
  ASSERT_TRUE(guarded([&] { belu_opt_leg(m); }));

  // instance, period, resource, upgrade limit, remaining, overbooking, shift in, [vc less
  // remaining less net shift,] vc, shift out.
  expect_table("resource_out_6_2", {{6, 100, 10, 0, 3, 9, 0, 0, 3, 0},
                                    {6, 100, 20, 0, 1, 0, 0, 0, 1, 0},
                                    {6, 101, 10, 0, 0, 0, 0, 0, 0, 0},
                                    {6, 101, 20, 0, 2, 0, 0, 0, 2, 0}});
  expect_table("resource_out_final_6_2", {{6, 100, 10, 0, 3, 0, 0, 3, 0},
                                          {6, 100, 20, 0, 1, 0, 0, 1, 0},
                                          {6, 101, 10, 0, 0, 0, 0, 0, 0},
                                          {6, 101, 20, 0, 2, 0, 0, 2, 0}});
  expect_table("instance_out_6_2", {{6, 100, 4, 0, 0}, {6, 101, 2, 0, 0}});
  // delta, physical capacity, lowest fare, capacity, overbooking, estimate, delta, ceiling: A on
  // night 101 has no capacity: lowest fare 80 + 0.01 and the estimate 5 + 80.
  expect_table("bid_price_6_2", {{6, 100, 10, 0, 3, 100, 3, 0, 0, kMissing, kMissing},
                                 {6, 100, 20, 0, 1, kMissing, 1, 0, 0, kMissing, kMissing},
                                 {6, 101, 10, 0, 0, 80.01, 0, 0, 85, kMissing, kMissing},
                                 {6, 101, 20, 0, 2, 50, 2, 0, 50, kMissing, kMissing}});
  // Each vector from 1 unit, ending after its first entry of at most 0.01.
  expect_table("bid_price_table_6_2", {{6, 100, 10, 0, 3, 100, 1, 0, 100},
                                       {6, 100, 10, 0, 3, 100, 2, 0, 100},
                                       {6, 100, 10, 0, 3, 100, 3, 0, 0},
                                       {6, 100, 20, 0, 1, kMissing, 1, 0, 0},
                                       {6, 101, 10, 0, 0, 80.01, 1, 0, 0},
                                       {6, 101, 20, 0, 2, 50, 1, 0, 50},
                                       {6, 101, 20, 0, 2, 50, 2, 0, 50},
                                       {6, 101, 20, 0, 2, 50, 3, 0, 50},
                                       {6, 101, 20, 0, 2, 50, 4, 0, 50}});
  // rate, demand, variance, bucket id, protection, up to the bucket that reaches vc.
  expect_table("pl_6_2", {{6, 100, 10, 100, 2.5, 1e-6, 1, 3},
                          {6, 101, 10, 80, 0.5, 1e-6, 1, 0},
                          {6, 101, 20, 200, 0.5, 1e-6, 1, kTop},
                          {6, 101, 20, 50, 10, 1e-6, 2, 2}});
  // segment (none), rate, demand, variance, bucket id, protection.
  expect_table("demand_pl_6_2", {{6, 100, 10, -1, 100, 2.5, 0, 1, 3},
                                 {6, 101, 10, -1, 80, 0.5, 0, 1, 0},
                                 {6, 101, 20, -1, 200, 0.5, 0, 1, kTop},
                                 {6, 101, 20, -1, 50, 10, 0, 2, 2}});
}

}  // namespace
