// Fare buckets of one leg (one night and resource): the leg demands of the decomposition,
// sorted for bucket building, grouped into buckets of near-equal leg rates, pooled so that
// fares decrease from the first bucket to the last, and merged where neighbouring fares are
// almost equal. The single-leg optimiser (leg_solver.h) works on the resulting list.
#ifndef BELU_DECOMPOSITION_LEG_BUCKETS_H
#define BELU_DECOMPOSITION_LEG_BUCKETS_H

#include "decomposition/opt_records.h"

// Smallest demand variance a bucket keeps, so that its distribution stays defined.
constexpr double OPT_BUCKET_MIN_VARIANCE = 1e-6;

extern "C" {

// Appends to the empty list `buckets` the buckets of `demands` (Belu_Opt_Leg_Res_Demand
// pointers in bucket-building order, at least one). A leg demand starts a new bucket when its
// rank differs from the one before it, or when it is not force-open and its leg rate is more
// than `tolerance` from the first rate of the open bucket or the one before it is force-open.
// Then buckets are pooled into decreasing fares and neighbours whose fare ratio is at least
// `merge_ratio` are merged. Every bucket is allocated on its own (sizeof(Belu_Opt_Bucket))
// and released by belu_opt_release_buckets. Returns `buckets`.
OD_RC_Bucket* belu_opt_leg_build_buckets(OD_RC_Leg_Demand* demands, OD_RC_Bucket* buckets,
                                         double tolerance, double merge_ratio);
}

#endif
