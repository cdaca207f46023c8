// Expected sales of a fare bucket: E[min(D, a)] and Var[min(D, a)] for the bucket's demand D
// (normal or gamma with the bucket's mean and variance) when a units are open to it. The
// overbooking statistics weight leg demands by these sales, the occupancy forecast spreads
// them over the leg demands of the bucket.
#ifndef BELU_DECOMPOSITION_BUCKET_SALES_H
#define BELU_DECOMPOSITION_BUCKET_SALES_H

#include <cstdint>

// Mean-to-variance ratios above which a bucket's demand counts as certain: the overbooking
// statistics' and the occupancy forecast's.
constexpr double OPT_SALES_CERTAIN_RATIO_OVBK = 1e8;
constexpr double OPT_SALES_CERTAIN_RATIO_FCST = 1e6;

// Results of belu_opt_bucket_sales.
constexpr int32_t OPT_SALES_OK = 0;
constexpr int32_t OPT_SALES_NORMAL_PDF_FAILED = 1;
constexpr int32_t OPT_SALES_GAMMA_CDF_FAILED = 2;

extern "C" {

// Expected sales of a bucket with demand mean `mean` and variance `variance` given `limit`
// units (distribution 1 normal, any other gamma). A demand with variance below 1e-6 or a
// mean/variance above certain_ratio sells min(mean, limit) with the demand's own variance.
// Normal demand sells max(0, E[min(D, limit)]) over the whole normal; its variance is 0 when
// P(D <= limit) is below 1e-6. *sales_variance is written only when sales_variance is given.
// On failure the outputs are untouched and the function that failed is named by the result.
int32_t belu_opt_bucket_sales(double mean, double variance, double limit, int32_t distribution,
                              double certain_ratio, double* sales, double* sales_variance);
}

#endif
