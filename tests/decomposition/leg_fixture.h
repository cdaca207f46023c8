// Test support for the leg optimisation: one leg's leg demands and buckets as lists in the
// calling thread's pool, and the leg's bid-price cell, released with the fixture.
#ifndef BELU_TESTS_DECOMPOSITION_LEG_FIXTURE_H
#define BELU_TESTS_DECOMPOSITION_LEG_FIXTURE_H

#include <deque>
#include <vector>

#include "base/memory.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_records.h"
#include "decomposition/opt_tables.h"

namespace belu_test {

// A leg demand as the tests give it.
struct Leg_Entry {
  double rate;
  double demand = 1.0;
  double variance = 1.0;
  int32_t force_open = 0;
  int32_t rank = 1;
};

// A leg demand record as the bucket building receives it: no bucket or protection level yet.
inline void fill_leg_demand(Belu_Opt_Leg_Res_Demand* d, const Leg_Entry& e) {
  d->leg_rate = e.rate;
  d->demand = e.demand;
  d->variance = e.variance;
  d->force_open = e.force_open;
  d->rank = e.rank;
  d->bucket_index = -1;
  d->pl = -1.0;
}

// A bucket as the tests give it (lowest fare = fare unless given).
struct Bucket_Entry {
  double fare;
  double demand;
  double variance;
  double lowest_fare = -1.0;
};

class Leg {
 public:
  Leg() {
    opt_ref_list_init(&demands, 1);
    opt_ref_list_init(&buckets, 1);
  }
  ~Leg() {
    belu_opt_release_buckets(&buckets);
    opt_ref_list_free(&buckets);
    opt_ref_list_free(&demands);
    belu_opt_release_bid_prices(&cell);
  }
  Leg(const Leg&) = delete;
  Leg& operator=(const Leg&) = delete;

  Belu_Opt_Leg_Res_Demand* add(const Leg_Entry& e, Belu_Opt_Los_Prod_Demand* stay = nullptr) {
    Belu_Opt_Leg_Res_Demand& d = records_.emplace_back();
    d.los_demand = stay;
    fill_leg_demand(&d, e);
    opt_ref_list_append(&demands, &d);
    return &d;
  }
  void add_all(const std::vector<Leg_Entry>& entries) {
    for (const Leg_Entry& e : entries) add(e);
  }

  // A bucket made the way the bucket building makes them, so the leg can release it.
  Belu_Opt_Bucket* add_bucket(const Bucket_Entry& e, int32_t start_index = 0) {
    auto* b = static_cast<Belu_Opt_Bucket*>(BASE_MALLOC(sizeof(Belu_Opt_Bucket)));
    b->start_index = start_index;
    b->fare = e.fare;
    b->demand = e.demand;
    b->variance = e.variance;
    b->lowest_fare = e.lowest_fare < 0 ? e.fare : e.lowest_fare;
    opt_ref_list_append(&buckets, b);
    return b;
  }
  void add_buckets(const std::vector<Bucket_Entry>& entries) {
    for (const Bucket_Entry& e : entries) add_bucket(e);
  }

  Belu_Opt_Bucket* bucket(int32_t i) const { return opt_ref_list_at<Belu_Opt_Bucket>(buckets, i); }
  std::vector<double> protections() const {
    std::vector<double> out;
    for (int32_t i = 0; i < buckets.size; ++i) out.push_back(bucket(i)->protection);
    return out;
  }

  OD_RC_Leg_Demand demands{};
  OD_RC_Bucket buckets{};
  Belu_Opt_Bid_Price_Matrix cell{};

 private:
  std::deque<Belu_Opt_Leg_Res_Demand> records_;
};

}  // namespace belu_test

#endif
