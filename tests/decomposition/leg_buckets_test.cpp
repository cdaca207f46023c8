// Fare buckets of a leg: grouping by leg rate, rank and force-open, pooling into decreasing
// fares, merging of near-equal fares, the variance floor, and a leg whose fares are all 0 or
// below. Expected buckets are worked out by hand from the leg demands.
#include "decomposition/leg_buckets.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/memory.h"
#include "decomposition/leg_fixture.h"
#include "support/base_fixture.h"

namespace {

using belu_test::Leg;
using belu_test::Leg_Entry;

struct Expected {
  int32_t start_index;
  int32_t rank;
  double fare;
  double demand;
  double variance;
  double lowest_fare;
};

struct Case {
  const char* name;
  std::vector<Leg_Entry> legs;
  double merge_ratio;
  std::vector<Expected> buckets;
};

class Leg_Buckets_Test : public belu_test::Base_Test {};

TEST_F(Leg_Buckets_Test, GroupsPoolsAndMerges) {
  const Case cases[] = {
      // 100 and 99.5 are one group (fare 99.75); 90 / 99.75 = 0.902 stays apart.
      {"within the tolerance",
       {{100}, {99.5}, {90}},
       0.98,
       {{0, 1, 99.75, 2, 2, 99.5}, {2, 1, 90, 1, 1, 90}}},
      // 98.5 is 1.5 from 100: its own group, merged afterwards (ratio 0.985).
      {"merged by ratio", {{100}, {98.5}}, 0.98, {{0, 1, 99.25, 2, 2, 98.5}}},
      {"apart without merging",
       {{100}, {98.5}},
       1.0,
       {{0, 1, 100, 1, 1, 100}, {1, 1, 98.5, 1, 1, 98.5}}},
      // A difference of exactly the tolerance is grouped, before any merging.
      {"tolerance inclusive", {{100}, {99}}, 1.0, {{0, 1, 99.5, 2, 2, 99}}},
      // 98.5 merges into 100 (fare 99.25); 97 is compared with 99.25, not with 98.5.
      {"merging compares with the merged fare",
       {{100}, {98.5}, {97}},
       0.98,
       {{0, 1, 99.25, 2, 2, 98.5}, {2, 1, 97, 1, 1, 97}}},
      // A force-open 20 stays in the bucket of 100 (fare 84, and its lowest fare is that
      // average); the next leg demand starts a new bucket.
      {"force-open far below",
       {{100, 4}, {20, 1, 1, 1}, {80}},
       0.98,
       {{0, 1, 84, 5, 2, 84}, {2, 1, 80, 1, 1, 80}}},
      // 99.5 is within the tolerance of 100 but follows a force-open leg demand.
      {"new bucket after force-open",
       {{100}, {100.4, 1, 1, 1}, {99.5}},
       1.0,
       {{0, 1, 100.2, 2, 2, 100.2}, {2, 1, 99.5, 1, 1, 99.5}}},
      // A later rank with a higher fare is pooled with the bucket before it: (80 + 100) / 2.
      {"pooling",
       {{80, 1, 1, 0, 1}, {100, 1, 1, 0, 2}, {50, 1, 1, 0, 3}},
       0.98,
       {{0, 2, 90, 2, 2, 100}, {2, 3, 50, 1, 1, 50}}},
      {"rank starts a bucket",
       {{100, 1, 1, 0, 1}, {100, 1, 1, 0, 2}},
       1.01,
       {{0, 1, 100, 1, 1, 100}, {1, 2, 100, 1, 1, 100}}},
      {"variance floor",
       {{100, 1, 0}, {50, 1, 0}},
       0.98,
       {{0, 1, 100, 1, 1e-6, 100}, {1, 1, 50, 1, 1e-6, 50}}},
      // No run has a positive average fare: each bucket stays as it is.
      {"no positive fare",
       {{0, 1, 1, 0, 1}, {-5, 1, 1, 0, 2}},
       0.98,
       {{0, 1, 0, 1, 1, 0}, {1, 2, -5, 1, 1, -5}}},
  };
  for (const Case& c : cases) {
    const double bytes_before = base_memory_total_bytes();
    {
      Leg leg;
      leg.add_all(c.legs);
      EXPECT_EQ(belu_opt_leg_build_buckets(&leg.demands, &leg.buckets, 1.0, c.merge_ratio),
                &leg.buckets);
      ASSERT_EQ(leg.buckets.size, static_cast<int32_t>(c.buckets.size())) << c.name;
      for (size_t i = 0; i < c.buckets.size(); ++i) {
        const Expected& e = c.buckets[i];
        const Belu_Opt_Bucket* b = leg.bucket(static_cast<int32_t>(i));
        EXPECT_EQ(b->start_index, e.start_index) << c.name << " bucket " << i;
        EXPECT_EQ(b->rank, e.rank) << c.name << " bucket " << i;
        EXPECT_NEAR(b->fare, e.fare, 1e-12) << c.name << " bucket " << i;
        EXPECT_NEAR(b->demand, e.demand, 1e-12) << c.name << " bucket " << i;
        EXPECT_NEAR(b->variance, e.variance, 1e-15) << c.name << " bucket " << i;
        EXPECT_NEAR(b->lowest_fare, e.lowest_fare, 1e-12) << c.name << " bucket " << i;
      }
    }
    // Buckets dropped by pooling and merging were released, the kept ones with the leg.
    EXPECT_EQ(base_memory_total_bytes(), bytes_before) << c.name;
  }
}

TEST_F(Leg_Buckets_Test, RefusesALegWithoutDemandsOrAListThatIsNotEmpty) {
  Leg empty;
  EXPECT_FALSE(guarded([&] { belu_opt_leg_build_buckets(&empty.demands, &empty.buckets, 1, 1); }));
  Leg full;
  full.add({100});
  full.add_bucket({100, 1, 1});
  EXPECT_FALSE(guarded([&] { belu_opt_leg_build_buckets(&full.demands, &full.buckets, 1, 1); }));
}

}  // namespace
