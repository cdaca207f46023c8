// A revenue adjustment of a product-segment pair.
#ifndef BELU_MODEL_BELU_REV_ADJUSTMENT_H
#define BELU_MODEL_BELU_REV_ADJUSTMENT_H

#include <cstdint>

struct Belu_Prod_Cs;

struct Rev_Adjustment {
  int32_t service_start;   // -1 = any
  int32_t service_length;  // -1 = any
  int32_t price_id;
  double value;
  int32_t type;  // 1 proportional to the rate, else absolute per night
};

extern "C" {

// Appends an adjustment to the pair's list.
void belu_rev_adjustment_add(Belu_Prod_Cs* pair, int32_t service_start, int32_t service_length,
                             int32_t price_id, double value, int32_t type);
// The adjustment of one unit of a stay at a rate per night: that of the last adjustment
// without a price id whose start and length match the stay (-1 matches any), for every
// night of the stay; 0.0 when none matches.
double belu_rev_adjustment_get(Belu_Prod_Cs* pair, int32_t service_start, int32_t service_length,
                               double rate);
}

#endif
