// The stay decomposition on hand-built stays: the split of a stay's price over its nights and
// resources (surplus and deficit, cut stays, quantities, several resources), the thresholds,
// the previous bid prices after the final decision, the closing of capacity-bound stays, the
// block of leg demands, and the debug table read back. The telling leg rates are those of
// the reference scenarios (six printed decimals); every other expected value is worked out
// by hand in the comments, and every stay's legs must add up to its (prorated) price.
#include "decomposition/stay_decomposition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/hash_map.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/thread_context.h"
#include "decomposition/demand_fixture.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "fixtures/data_access/data_access_fixture.h"
#include "model/belu_res_cs.h"
#include "support/opt_instance_builder.h"

namespace {

using belu_test::make_demand_manager;
using belu_test::Opt_Instance_Builder;
using belu_test::pool_new;

// Printed with six decimals, so within half a millionth.
constexpr double kPrinted = 5e-7;
constexpr double kTight = 1e-9;

struct Use {
  int32_t resource;  // dense index
  int32_t quantity;
};

// A frame of nights first..last with the given resources and a manager over it; stays are
// appended to the manager's all-LOS list, which its deletion releases.
class Decomposition_Frame {
 public:
  Decomposition_Frame(int32_t first, int32_t last, int32_t resources,
                      Belu_Customer_Segment** cs = nullptr)
      : builder_(3, first, last, first - 1, 1) {
    for (int32_t r = 0; r < resources; ++r) builder_.add_resource(10 * (r + 1));
    if (cs != nullptr) *cs = builder_.add_segment(4);
    builder_.set_service_lengths({1});
    instance_ = builder_.build();
    m_ = make_demand_manager(instance_);
  }
  ~Decomposition_Frame() { belu_opt_manager_delete(m_); }
  Decomposition_Frame(const Decomposition_Frame&) = delete;
  Decomposition_Frame& operator=(const Decomposition_Frame&) = delete;

  Belu_Opt_Manager* m() { return m_; }
  Belu_Instance* instance() { return instance_; }

  // Bid prices by night (rows) and resource (columns).
  void bid_prices(const std::vector<std::vector<double>>& rows, double** table = nullptr) {
    if (table == nullptr) table = m_->bid_price;
    for (size_t t = 0; t < rows.size(); ++t) {
      for (size_t r = 0; r < rows[t].size(); ++r) table[t][r] = rows[t][r];
    }
  }

  Belu_Opt_Los_Prod_Demand* stay(int32_t arrival, int32_t los, double demand, double variance,
                                 double rate, const std::vector<Use>& uses,
                                 Belu_Customer_Segment* cs = nullptr) {
    auto* product = pool_new<Belu_Product>();
    hash_map_record_init(&product->resources, 4, hash_map_int_hash, hash_map_int_equal,
                         base_get_pool());
    for (const Use& use : uses) {
      auto* attr = pool_new<Prod_Res_Attr>();
      attr->quantity = use.quantity;
      Belu_Resource* resource = instance_->resource_list[use.resource];
      hash_map_record_put(&product->resources,
                          static_cast<Hash_Map_Key>(reinterpret_cast<uintptr_t>(resource)), attr);
    }
    auto* pair = pool_new<Belu_Prod_Cs>();
    pair->product = product;
    pair->cs = cs;
    auto* d = static_cast<Belu_Opt_Los_Prod_Demand*>(BASE_MALLOC(sizeof(Belu_Opt_Los_Prod_Demand)));
    d->prod_cs = pair;
    d->arrival_dt = arrival;
    d->los = los;
    d->demand = demand;
    d->demand_var = variance;
    d->price = rate;
    d->los_price = rate;
    opt_ref_list_append(&m_->all_los_demand_list, d);
    uses_.push_back(uses);
    return d;
  }

  int32_t run() {
    return belu_opt_decmps(m_,
                           static_cast<Belu_Opt_Los_Prod_Demand**>(m_->all_los_demand_list.data),
                           m_->all_los_demand_list.size);
  }

  std::vector<Belu_Opt_Leg_Res_Demand*> legs(int32_t night, int32_t resource) {
    const OD_RC_Leg_Demand& list = m_->leg_demand[night][resource];
    std::vector<Belu_Opt_Leg_Res_Demand*> out;
    for (int32_t i = 0; i < list.size; ++i) {
      out.push_back(opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(list, i));
    }
    return out;
  }

  // The leg rates of every stay, each counted as many times as its units, add up to its price
  // prorated to the nights inside the horizon.
  void expect_proration_identity() {
    std::vector<double> sums(static_cast<size_t>(m_->all_los_demand_list.size), 0.0);
    for (int32_t t = 0; t < m_->num_od; ++t) {
      for (int32_t r = 0; r < m_->num_rc; ++r) {
        for (Belu_Opt_Leg_Res_Demand* leg : legs(t, r)) {
          const int32_t i = index_of(leg->los_demand);
          int32_t quantity = 0;
          for (const Use& use : uses_[i]) quantity += use.resource == r ? use.quantity : 0;
          sums[i] += quantity * leg->leg_rate;
        }
      }
    }
    for (int32_t i = 0; i < m_->all_los_demand_list.size; ++i) {
      const auto* d = opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(m_->all_los_demand_list, i);
      const int32_t past = d->arrival_dt + d->los - 1 - m_->opt_end_period;
      const int32_t inside = d->los - (past > 0 ? past : 0);
      EXPECT_NEAR(sums[i], d->price * inside / d->los, 1e-9 * d->price) << "stay " << i;
    }
  }

 private:
  int32_t index_of(const Belu_Opt_Los_Prod_Demand* d) const {
    for (int32_t i = 0; i < m_->all_los_demand_list.size; ++i) {
      if (opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(m_->all_los_demand_list, i) == d) return i;
    }
    return -1;
  }

  Opt_Instance_Builder builder_;
  Belu_Instance* instance_;
  Belu_Opt_Manager* m_;
  std::vector<std::vector<Use>> uses_;
};

struct Leg_Expect {
  double price;  // the stay's
  double leg_rate;
  int32_t los;
  double demand = 1;
  double variance = 1;
};

void expect_legs(const std::vector<Belu_Opt_Leg_Res_Demand*>& legs,
                 const std::vector<Leg_Expect>& expected, const std::string& where) {
  SCOPED_TRACE(where);
  ASSERT_EQ(legs.size(), expected.size());
  for (size_t i = 0; i < legs.size(); ++i) {
    EXPECT_EQ(legs[i]->los_demand->price, expected[i].price) << i;
    EXPECT_NEAR(legs[i]->leg_rate, expected[i].leg_rate, kPrinted) << i;
    EXPECT_EQ(legs[i]->los_demand->los, expected[i].los) << i;
    EXPECT_EQ(legs[i]->demand, expected[i].demand) << i;
    EXPECT_EQ(legs[i]->variance, expected[i].variance) << i;
    EXPECT_EQ(legs[i]->bucket_index, -1) << i;
    EXPECT_EQ(legs[i]->pl, -1.0) << i;
  }
}

const std::vector<std::vector<double>> kReferenceBidPrices = {{199.76270803, 179.66879809},
                                                              {206.15956592, 186.43193922}};

// The reference stays: (arrival, nights, demand, variance, rate) on resources 0 and 1.
struct Ref_Stay {
  int32_t resource;
  int32_t arrival;
  int32_t los;
  double demand;
  double variance;
  double rate;
};
const std::vector<Ref_Stay> kReferenceStays = {
    {0, 1, 1, 8, 4, 225},    {0, 1, 1, 10, 4, 206},   {0, 1, 1, 5, 4, 122},  {0, 1, 2, 6, 4, 444},
    {0, 1, 2, 7, 4, 405},    {0, 1, 2, 3, 4, 238},    {0, 1, 3, 3, 4, 512},  {0, 1, 3, 5, 9, 459},
    {0, 2, 1, 8, 4, 225},    {0, 2, 1, 10, 4, 206},   {0, 2, 1, 5, 4, 122},  {0, 2, 2, 6, 4, 444},
    {0, 2, 2, 7, 4, 405},    {0, 2, 2, 3, 4, 238},    {0, 2, 2, 3, 4, 100},  {0, 2, 2, 10, 64, 55},
    {0, 2, 3, 3, 4, 512},    {0, 2, 3, 5, 9, 459},    {0, 2, 3, 4, 9, 297},  {0, 2, 3, 5, 9, 100},
    {0, 2, 3, 12, 121, 49},  {1, 1, 1, 10, 4, 206},   {1, 1, 1, 13, 9, 186}, {1, 1, 1, 6, 9, 100},
    {1, 1, 1, 4, 4, 100},    {1, 1, 1, 8, 16, 76},    {1, 1, 1, 10, 36, 52}, {1, 1, 2, 7, 4, 406},
    {1, 1, 2, 10, 9, 366},   {1, 1, 2, 5, 9, 195},    {1, 1, 2, 3, 4, 100},  {1, 1, 2, 10, 64, 55},
    {1, 1, 2, 13, 100, 7.1}, {1, 1, 3, 3, 4, 512},    {1, 1, 3, 5, 9, 459},  {1, 1, 3, 4, 9, 297},
    {1, 1, 3, 5, 9, 100},    {1, 2, 1, 10, 4, 206},   {1, 2, 1, 13, 9, 186}, {1, 2, 1, 6, 9, 100},
    {1, 2, 1, 4, 4, 100},    {1, 2, 1, 8, 16, 76},    {1, 2, 1, 10, 36, 52}, {1, 2, 1, 14, 64, 27},
    {1, 2, 1, 18, 100, 3},   {1, 2, 2, 7, 4, 406},    {1, 2, 2, 10, 9, 366}, {1, 2, 2, 3, 4, 100},
    {1, 2, 2, 10, 64, 55},   {1, 2, 2, 13, 100, 7.1}, {1, 2, 3, 3, 4, 512},  {1, 2, 3, 5, 9, 459},
    {1, 2, 3, 4, 9, 297}};

void add_reference_stays(Decomposition_Frame& f) {
  for (const Ref_Stay& s : kReferenceStays) {
    f.stay(s.arrival, s.los, s.demand, s.variance, s.rate, {{s.resource, 1}});
  }
}

class Stay_Decomposition_Test : public belu_test::Base_Test {};

// Nights 1 and 2, the reference bid prices. A two-night stay of 444 over 199.76270803 and
// 206.15956592 shares its surplus 38.07772605 in proportion to surplus + bid price: 218.548938
// and 225.451062. A three-night stay of 512 from night 1 keeps two nights and 341.333333,
// below its bid prices, so it splits by bid price: 167.977161 and 173.356173. From night 2
// every stay keeps one night and its share of the price.
TEST_F(Stay_Decomposition_Test, ReferenceStaysSplitTheirPriceOverTheirNights) {
  Decomposition_Frame f(1, 2, 2);
  f.bid_prices(kReferenceBidPrices);
  add_reference_stays(f);
  ASSERT_EQ(static_cast<size_t>(f.m()->all_los_demand_list.size), kReferenceStays.size());
  EXPECT_EQ(f.run(), 0);

  const auto n1 = f.legs(0, 0);
  ASSERT_EQ(n1.size(), 8u);
  expect_legs({n1[0], n1[3], n1[6]},
              {{225, 225, 1, 8, 4}, {444, 218.548938, 2, 6, 4}, {512, 167.977161, 3, 3, 4}},
              "night 1, resource 0");
  const auto n2 = f.legs(1, 0);
  // The stays from night 1 (five of two or three nights) come first, then those of night 2.
  ASSERT_EQ(n2.size(), 5u + 13u);
  expect_legs({n2[0], n2[3], n2[5 + 3], n2[5 + 8], n2[5 + 12]},
              {{444, 225.451062, 2, 6, 4},
               {512, 173.356173, 3, 3, 4},
               {444, 222.0, 2, 6, 4},
               {512, 512.0 / 3, 3, 3, 4},
               {49, 49.0 / 3, 3, 12, 121}},
              "night 2, resource 0");
  const auto r1 = f.legs(1, 1);
  ASSERT_FALSE(r1.empty());
  // One-night stays keep their price: after the ten stays from night 1, the eighth of
  // night 2 on resource 1.
  EXPECT_EQ(r1[10 + 7]->los_demand->price, 3.0);
  EXPECT_NEAR(r1[10 + 7]->leg_rate, 3.0, kTight);
  EXPECT_EQ(r1[10 + 7]->demand, 18);
  EXPECT_EQ(r1[10 + 7]->variance, 100);
  f.expect_proration_identity();
}

// Thresholds and splits on nights 1 and 2 with five resources.
TEST_F(Stay_Decomposition_Test, ThresholdsSurplusAndDeficitSplits) {
  Decomposition_Frame f(1, 2, 5);
  f.bid_prices({{199.76270803, 179.66879809, 10, 25, 0}, {206.15956592, 186.43193922, 10, 75, 1}});
  for (double rate : {1.0, 0.011}) f.stay(1, 2, 1, 1, rate, {{0, 1}});
  f.stay(1, 2, 1, 1, 7, {{0, 1}})->opt_flag = 1;
  // Too little demand, no price, a negative price: nothing; a negative variance stays.
  f.stay(1, 2, 1e-12, 1, 9999, {{1, 1}});
  f.stay(1, 2, 1, 1, 0, {{1, 1}});
  f.stay(1, 2, 1, 1, -1, {{1, 1}});
  f.stay(1, 2, 1, -1, 1, {{1, 1}});
  // Bid prices 10 and 10: cut stays keep their share of the price per night.
  f.stay(1, 3, 1, 1, 100, {{2, 1}});
  f.stay(2, 2, 1, 1, 100, {{2, 1}});
  f.stay(2, 3, 1, 1, 100, {{2, 1}});
  // Bid prices 25 and 75: surplus 50 of 150 gives 50 * 75 / 200 + 25 and 50 * 125 / 200 + 75;
  // 50 is a deficit, shared by bid price. 0.04 gives exactly 0.01 on night 1, which is not
  // kept, and 0.03 on night 2.
  f.stay(1, 2, 1, 1, 150, {{3, 1}});
  f.stay(1, 2, 1, 1, 50, {{3, 1}});
  f.stay(1, 2, 1, 1, 0.04, {{3, 1}});
  // Bid prices 0 and 1: a single night keeps its price; 10 over both nights has surplus 9 and
  // spread 2 * 10 - 1 = 19, so 9 * 9 / 19 and 9 * 10 / 19 + 1; 0.5 is a deficit and the
  // night of bid price 0 gets nothing.
  f.stay(1, 1, 1, 1, 10, {{4, 1}});
  f.stay(1, 2, 1, 1, 10, {{4, 1}});
  f.stay(1, 2, 1, 1, 0.5, {{4, 1}});
  EXPECT_EQ(f.run(), 0);

  expect_legs(f.legs(0, 0), {{1, 0.492121, 2}, {7, 7 * 0.49212058773253237, 2}}, "resource 0");
  expect_legs(f.legs(1, 0), {{1, 0.507879, 2}, {7, 7 * 0.5078794122674677, 2}}, "resource 0");
  EXPECT_EQ(f.legs(0, 0)[0]->force_open, 0);
  EXPECT_EQ(f.legs(0, 0)[1]->force_open, 1);
  EXPECT_EQ(f.legs(1, 0)[1]->force_open, 1);
  expect_legs(f.legs(0, 1), {{1, 0.490763, 2, 1, -1}}, "resource 1");
  expect_legs(f.legs(0, 2), {{100, 100.0 / 3, 3}}, "resource 2, night 1");
  expect_legs(f.legs(1, 2), {{100, 100.0 / 3, 3}, {100, 50, 2}, {100, 100.0 / 3, 3}},
              "resource 2, night 2");
  expect_legs(f.legs(0, 3), {{150, 43.75, 2}, {50, 12.5, 2}}, "resource 3, night 1");
  expect_legs(f.legs(1, 3), {{150, 106.25, 2}, {50, 37.5, 2}, {0.04, 0.03, 2}},
              "resource 3, night 2");
  expect_legs(f.legs(0, 4), {{10, 10, 1}, {10, 81.0 / 19, 2}}, "resource 4, night 1");
  expect_legs(f.legs(1, 4), {{10, 90.0 / 19 + 1, 2}, {0.5, 0.5, 2}}, "resource 4, night 2");
}

// Bid prices 1, 2 (night 1) and 3, 4 (night 2) against the reference prices kept as the
// previous ones. Resource 1, 195 over 2 and 4: surplus 189, spread 384, so 189 * 191 / 384 + 2
// = 96.0078125 and 189 * 193 / 384 + 4 = 98.9921875, both exact. After the final decision the
// previous bid prices decide.
TEST_F(Stay_Decomposition_Test, PreviousBidPricesDecideAfterTheFinalDecision) {
  static const char kFlags[] = "opt_debug";
  base_set_debug_flags(kFlags);
  Decomposition_Frame f(1, 2, 2);
  f.bid_prices({{1, 2}, {3, 4}});
  f.bid_prices(kReferenceBidPrices, f.m()->prev_bid_price);
  f.stay(1, 2, 6, 4, 444, {{0, 1}});
  f.stay(1, 2, 5, 9, 195, {{1, 1}});

  journal().clear();
  f.run();
  expect_legs(f.legs(0, 0), {{444, 220.502262, 2, 6, 4}}, "current, night 1");
  expect_legs(f.legs(1, 0), {{444, 223.497738, 2, 6, 4}}, "current, night 2");
  EXPECT_EQ(f.legs(0, 1)[0]->leg_rate, 96.0078125);
  EXPECT_EQ(f.legs(1, 1)[0]->leg_rate, 98.9921875);
  const std::string text = journal().text();
  EXPECT_NE(
      text.find("Rate: 195.000000 Leg_Rate: 96.007813, Los: 2, Pl: -1.000000, Bucket_index: -1"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("OD 2\n"), std::string::npos);

  belu_opt_release_iteration(f.m());
  f.m()->bar_decided = 1;
  f.run();
  expect_legs(f.legs(0, 0), {{444, 218.548938, 2, 6, 4}}, "previous, night 1");
  expect_legs(f.legs(1, 0), {{444, 225.451062, 2, 6, 4}}, "previous, night 2");

  belu_opt_release_iteration(f.m());
  f.bid_prices({{1, 2}, {3, 4}}, f.m()->prev_bid_price);
  f.run();
  EXPECT_EQ(f.legs(0, 1)[0]->leg_rate, 96.0078125);
}

// Several units of a resource share the price per unit and carry demand x q and
// variance x q^2; stays over two resources split over all their resource-nights.
TEST_F(Stay_Decomposition_Test, QuantitiesAndSeveralResources) {
  {
    // One night, bid prices 10 and 10. 30 over 1 + 2 units: exactly the bid prices. 30 over
    // 1 + 1: surplus 10, 15 each. 10 over 1 + 2: a deficit, 10 * 10 / 30 each. 10 over 1 + 1:
    // 5 each.
    Decomposition_Frame f(1, 1, 2);
    f.bid_prices({{10, 10}});
    f.stay(1, 1, 1, 1, 30, {{0, 1}, {1, 2}});
    f.stay(1, 1, 2, 2, 30, {{0, 1}, {1, 1}});
    f.stay(1, 1, 3, 3, 10, {{0, 1}, {1, 2}});
    f.stay(1, 1, 4, 4, 10, {{0, 1}, {1, 1}});
    f.stay(1, 1, 8, 4, 225, {{0, 2}});
    f.run();
    expect_legs(f.legs(0, 0),
                {{30, 10, 1, 1, 1},
                 {30, 15, 1, 2, 2},
                 {10, 10.0 / 3, 1, 3, 3},
                 {10, 5, 1, 4, 4},
                 {225, 112.5, 1, 16, 16}},
                "resource 0");
    expect_legs(f.legs(0, 1),
                {{30, 10, 1, 2, 4}, {30, 15, 1, 2, 2}, {10, 10.0 / 3, 1, 6, 12}, {10, 5, 1, 4, 4}},
                "resource 1");
    f.expect_proration_identity();
  }
  {
    // Nights 1..4, bid prices 1, 2, 3, 4 (resource 0) and 4, 3, 0, 0 (resource 1). 15 over two
    // nights of both resources: bid prices 1, 4, 2, 3 sum to 10, surplus 5, spread 4 * 15 - 30,
    // so 5 (5 + b) / 30 + b: 2, 5.5, 3.166667, 4.333333. From night 3 on resource 1 no bid
    // price: 5 a night.
    Decomposition_Frame f(1, 4, 2);
    f.bid_prices({{1, 4}, {2, 3}, {3, 0}, {4, 0}});
    f.stay(1, 2, 1, 1, 15, {{0, 1}, {1, 1}});
    f.stay(3, 2, 5, 5, 10, {{1, 1}});
    f.run();
    expect_legs(f.legs(0, 0), {{15, 2, 2}}, "night 1, resource 0");
    expect_legs(f.legs(0, 1), {{15, 5.5, 2}}, "night 1, resource 1");
    expect_legs(f.legs(1, 0), {{15, 5 * 7 / 30.0 + 2, 2}}, "night 2, resource 0");
    expect_legs(f.legs(1, 1), {{15, 5 * 8 / 30.0 + 3, 2}}, "night 2, resource 1");
    expect_legs(f.legs(2, 1), {{10, 5, 2, 5, 5}}, "night 3, resource 1");
    expect_legs(f.legs(3, 1), {{10, 5, 2, 5, 5}}, "night 4, resource 1");
    f.expect_proration_identity();
  }
}

// From the second iteration a stay short of virtual capacity on some night keeps leg demand
// only where the capacity left does not exceed its quantity. Bid prices 90 everywhere; 1500
// over three nights of resource 0 (1 unit) and resource 1 (2 units): 9 units, cost 810,
// spread 9 * 1500 - 8 * 810 = 7020, so every leg is 90 + 690 * 780 / 7020.
TEST_F(Stay_Decomposition_Test, CapacityBoundStaysCloseWhereCapacityIsLeft) {
  for (int32_t iteration : {1, 2}) {
    SCOPED_TRACE(iteration);
    Decomposition_Frame f(1, 3, 2);
    f.bid_prices({{90, 90}, {90, 90}, {90, 90}});
    f.stay(1, 3, 1, 1, 1500, {{0, 1}, {1, 2}});
    f.m()->iteration = iteration;
    for (int32_t t = 0; t < 3; ++t) {
      for (int32_t r = 0; r < 2; ++r) f.m()->bid_price_matrix[t][r].vc_index = 10;
    }
    f.m()->bid_price_matrix[1][1].vc_index = 1;
    f.run();
    const double leg = 90 + 690.0 * 780 / 7020;
    for (int32_t t = 0; t < 3; ++t) {
      for (int32_t r = 0; r < 2; ++r) {
        const bool kept = iteration == 1 || (t == 1 && r == 1);
        if (!kept) {
          EXPECT_TRUE(f.legs(t, r).empty()) << t << " " << r;
          continue;
        }
        expect_legs(f.legs(t, r), {{1500, leg, 3, r == 1 ? 2.0 : 1.0, r == 1 ? 4.0 : 1.0}},
                    "night " + std::to_string(t) + ", resource " + std::to_string(r));
      }
    }
    // Room for every resource-night of the list, twice.
    EXPECT_EQ(f.m()->leg_res_demand_mem_block_size, 2 * 6 * sizeof(Belu_Opt_Leg_Res_Demand));
    EXPECT_EQ(f.m()->leg_res_demand_mem_block_2, f.m()->leg_res_demand_mem_block + 6);
  }
}

// Capacity left equal to the quantity is enough: such a night neither binds a stay nor is
// closed in a bound one. Bid prices 90 everywhere, second iteration.
// Stay A, 300 over nights 1-2 of resource 0 (1 unit), capacity left 1 and 3: not bound, both
// legs at 90 + 120 (120 + 90) / (2 * 300 - 180) = 150.
// Stay B, 1500 over nights 1-3 of resource 1 (2 units), capacity left 1, 2 and 5: bound by
// night 1, kept on nights 1 and 2, closed on night 3; legs at 90 + 960 * 1050 / 6300 = 250.
TEST_F(Stay_Decomposition_Test, CapacityLeftEqualToTheQuantityIsEnough) {
  Decomposition_Frame f(1, 3, 2);
  f.bid_prices({{90, 90}, {90, 90}, {90, 90}});
  f.stay(1, 2, 1, 1, 300, {{0, 1}});
  f.stay(1, 3, 1, 1, 1500, {{1, 2}});
  f.m()->iteration = 2;
  const int32_t capacity_left[3][2] = {{1, 1}, {3, 2}, {10, 5}};
  for (int32_t t = 0; t < 3; ++t) {
    for (int32_t r = 0; r < 2; ++r) f.m()->bid_price_matrix[t][r].vc_index = capacity_left[t][r];
  }
  ASSERT_EQ(f.run(), 0);
  expect_legs(f.legs(0, 0), {{300, 150, 2}}, "stay A, night 1");
  expect_legs(f.legs(1, 0), {{300, 150, 2}}, "stay A, night 2");
  expect_legs(f.legs(0, 1), {{1500, 250, 3, 2, 4}}, "stay B, night 1");
  expect_legs(f.legs(1, 1), {{1500, 250, 3, 2, 4}}, "stay B, night 2");
  EXPECT_TRUE(f.legs(2, 1).empty()) << "stay B, night 3";
}

// Records the final decision left out are skipped; a stay arriving before the horizon is a
// broken invariant.
TEST_F(Stay_Decomposition_Test, SkipsRecordsNotChosenAndRefusesStaysOutsideTheHorizon) {
  Decomposition_Frame f(1, 2, 1);
  f.bid_prices({{10}, {10}});
  f.stay(1, 1, 1, 1, 100, {{0, 1}})->not_chosen = 1;
  f.run();
  EXPECT_TRUE(f.legs(0, 0).empty());

  Decomposition_Frame g(5, 6, 1);
  g.stay(4, 2, 1, 1, 100, {{0, 1}});
  EXPECT_FALSE(guarded([&] { g.run(); }));
}

// The leg-demand table under "qdx_out_decmps", read back.
class Stay_Decomposition_Table_Test : public belu_test::Data_Access_Test {};

TEST_F(Stay_Decomposition_Table_Test, DebugTableIsWrittenAndReadBack) {
  const std::string data = (root() / "data").string();
  std::filesystem::create_directories(data);
  ASSERT_TRUE(init(data));
  static const char kFlags[] = "qdx_out_decmps";
  base_set_debug_flags(kFlags);

  Belu_Customer_Segment* cs = nullptr;
  Decomposition_Frame f(1, 2, 2, &cs);
  // The segment's rank on resource 20.
  Belu_Instance* instance = f.instance();
  auto* res_cs = pool_new<Belu_Res_Cs>();
  res_cs->rank = 3;
  instance->res_cs_matrix = pool_new<Belu_Res_Cs**>(2);
  for (int32_t r = 0; r < 2; ++r) instance->res_cs_matrix[r] = pool_new<Belu_Res_Cs*>(1);
  instance->res_cs_matrix[1][0] = res_cs;
  f.bid_prices({{10, 20}, {30, 40}});
  f.m()->iteration = 1;
  Belu_Opt_Los_Prod_Demand* a = f.stay(2, 1, 3, 2, 50, {{1, 1}}, cs);
  a->los_price = 55;
  a->cancel_rate = 0.1;
  a->noshow_rate = 0.2;
  a->opt_flag = 1;
  f.stay(1, 1, 2, 1, 30, {{0, 2}});
  ASSERT_TRUE(guarded([&] { f.run(); }));
  EXPECT_EQ(f.legs(1, 1)[0]->rank, 3);
  EXPECT_EQ(f.legs(0, 0)[0]->rank, 0);

  // Night 1 resource 10 first, then night 2 resource 20.
  const auto rows = belu_test::table_rows(data + "/all_leg_dmd_3_1.qdxdat");
  ASSERT_EQ(rows.size(), 2u);
  const std::vector<std::string> first = {"3", "10", "1",  "1", "",  "4", "4", "15",
                                          "1", "30", "30", "0", "0", "0", "0", "0"};
  ASSERT_EQ(rows[0].size(), first.size());
  for (size_t c = 0; c < first.size(); ++c) {
    if (first[c].empty()) {
      EXPECT_EQ(rows[0][c], "") << "column " << c;
    } else {
      EXPECT_NEAR(belu_test::number(rows[0][c]), belu_test::number(first[c]), kTight) << c;
    }
  }
  const std::vector<double> second = {3, 20, 2,  1, 4, 3,   2,   50,
                                      2, 55, 50, 1, 1, 0.1, 0.2, 0.1 + 0.2 - 0.02};
  ASSERT_EQ(rows[1].size(), second.size());
  for (size_t c = 0; c < second.size(); ++c) {
    EXPECT_NEAR(belu_test::number(rows[1][c]), second[c], kTight) << "column " << c;
  }
}

}  // namespace
