// Fare buckets of one leg (one night and resource): the leg demands of the decomposition, sorted
// for bucket building, grouped into buckets of near-equal leg rates, pooled so that fares ...
#include "decomposition/leg_buckets.h"

#include <cmath>

#include "base/exception.h"
#include "base/memory.h"
#include "decomposition/opt_tables.h"

namespace {

Belu_Opt_Bucket* bucket_at(const OD_RC_Bucket* list, int32_t i) {
  return opt_ref_list_at<Belu_Opt_Bucket>(*list, i);
}

// The bucket being filled by the grouping, with its running sums.
struct Open_Bucket {
  int32_t start_index;
  int32_t rank;
  double first_rate;
  double demand;
  double variance;
  double revenue;  // sum of leg rate x demand
};

Open_Bucket open_at(const Belu_Opt_Leg_Res_Demand* e, int32_t index) {
  return {index, e->rank, e->leg_rate, 0.0, 0.0, 0.0};
}

void add_to(Open_Bucket* open, const Belu_Opt_Leg_Res_Demand* e) {
  open->demand += e->demand;
  open->variance += e->variance;
  open->revenue += e->leg_rate * e->demand;
}

void close_into(const Open_Bucket& open, const Belu_Opt_Leg_Res_Demand* last,
                OD_RC_Bucket* buckets) {
  auto* b = static_cast<Belu_Opt_Bucket*>(BASE_MALLOC(sizeof(Belu_Opt_Bucket)));
  b->start_index = open.start_index;
  b->rank = open.rank;
  b->demand = open.demand;
  b->variance = open.variance;
  b->fare = open.revenue / open.demand;
  // A force-open leg demand may sit far below the rates it was bucketed with; it does not
  // stand for the bucket's lowest fare.
  b->lowest_fare = last->force_open != 0 ? b->fare : last->leg_rate;
  opt_ref_list_append(buckets, b);
}

void group(const OD_RC_Leg_Demand* demands, double tolerance, OD_RC_Bucket* buckets) {
  const auto* e0 = opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(*demands, 0);
  Open_Bucket open = open_at(e0, 0);
  add_to(&open, e0);
  const Belu_Opt_Leg_Res_Demand* previous = e0;
  for (int32_t i = 1; i < demands->size; ++i) {
    const auto* e = opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(*demands, i);
    const bool new_rank = e->rank != previous->rank;
    const bool apart =
        e->force_open == 0 &&
        (std::fabs(e->leg_rate - open.first_rate) > tolerance || previous->force_open != 0);
    if (new_rank || apart) {
      close_into(open, previous, buckets);
      open = open_at(e, i);
    }
    add_to(&open, e);
    previous = e;
  }
  close_into(open, previous, buckets);
}

// Pools runs of buckets into their demand-weighted average wherever a later bucket has the
// higher fare, so that the fares decrease. Returns the number of pooled buckets, which stand
// at the front of the list.
int32_t pool(OD_RC_Bucket* buckets) {
  const int32_t m = buckets->size;
  int32_t out = 0;
  int32_t i = 0;
  while (i < m) {
    // The end j >= i whose run b_i..b_j has the highest average fare (the first of equals).
    int32_t end = -1;
    double best = 0.0;
    double average = 0.0;
    double cumulative = 0.0;
    for (int32_t j = i; j < m; ++j) {
      const Belu_Opt_Bucket* b = bucket_at(buckets, j);
      average = (average * cumulative + b->fare * b->demand) / (cumulative + b->demand);
      cumulative += b->demand;
      if (average > best) {
        best = average;
        end = j;
      }
    }
    // No run has a positive average (no positive fare left): each bucket stays on its own.
    if (end < 0) end = i;

    Belu_Opt_Bucket* target = bucket_at(buckets, out);
    *target = *bucket_at(buckets, i);
    double revenue = target->fare * target->demand;
    for (int32_t j = i + 1; j <= end; ++j) {
      const Belu_Opt_Bucket* b = bucket_at(buckets, j);
      target->demand += b->demand;
      target->variance += b->variance;
      revenue += b->fare * b->demand;
      target->rank = b->rank;
      target->lowest_fare = b->lowest_fare;
    }
    if (end > i) target->fare = revenue / target->demand;
    out += 1;
    i = end + 1;
  }
  return out;
}

// Merges each pooled bucket into the one before it while its fare is within merge_ratio of
// that bucket's fare. Returns the number of merged buckets.
int32_t merge(OD_RC_Bucket* buckets, int32_t count, double merge_ratio) {
  int32_t current = 0;
  for (int32_t k = 1; k < count; ++k) {
    Belu_Opt_Bucket* into = bucket_at(buckets, current);
    const Belu_Opt_Bucket* b = bucket_at(buckets, k);
    if (b->fare / into->fare < merge_ratio) {
      current += 1;
      *bucket_at(buckets, current) = *b;
      continue;
    }
    const double demand = into->demand + b->demand;
    into->fare = (into->fare * into->demand + b->fare * b->demand) / demand;
    into->demand = demand;
    into->variance += b->variance;
    into->lowest_fare = b->lowest_fare;
    into->rank = b->rank;
  }
  return count > 0 ? current + 1 : 0;
}

}  // namespace

extern "C" {

OD_RC_Bucket* belu_opt_leg_build_buckets(OD_RC_Leg_Demand* demands, OD_RC_Bucket* buckets,
                                         double tolerance, double merge_ratio) {
  BASE_ASSERT_MSG(demands != nullptr && demands->size > 0,
                  "Fare buckets of a leg without leg demands\n");
  BASE_ASSERT_MSG(buckets != nullptr && buckets->size == 0,
                  "Fare buckets built into a list that is not empty\n");
  group(demands, tolerance, buckets);
  const int32_t kept = merge(buckets, pool(buckets), merge_ratio);
  for (int32_t i = 0; i < kept; ++i) {
    Belu_Opt_Bucket* b = bucket_at(buckets, i);
    if (b->variance < OPT_BUCKET_MIN_VARIANCE) b->variance = OPT_BUCKET_MIN_VARIANCE;
  }
  for (int32_t i = kept; i < buckets->size; ++i) {
    BASE_FREE(bucket_at(buckets, i), sizeof(Belu_Opt_Bucket));
  }
  buckets->size = kept;
  return buckets;
}

}  // extern "C"
