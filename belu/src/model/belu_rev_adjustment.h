// A revenue adjustment of a product-segment pair.
#ifndef BELU_MODEL_BELU_REV_ADJUSTMENT_H
#define BELU_MODEL_BELU_REV_ADJUSTMENT_H

#include <cstdint>

struct Rev_Adjustment {
  int32_t service_start;   // -1 = any
  int32_t service_length;  // -1 = any
  int32_t price_id;
  double value;
  int32_t type;  // 1 proportional to the rate, else absolute per night
};

#endif
