// A revenue adjustment of a product-segment pair.
#include "model/belu_rev_adjustment.h"

#include "base/array_list.h"
#include "base/memory.h"
#include "model/belu_prod_cs.h"

extern "C" {

// Keeps the revenue adjustments of a product-segment pair in a list and works out the amount that
// applies to a stay. Adding puts a new record at the end, and the lookup walks the whole list
// letting each match replace the one before, so the order of the add calls decides which
// adjustment counts.
void belu_rev_adjustment_add(Belu_Prod_Cs* pair, int32_t service_start, int32_t service_length,
                             int32_t price_id, double value, int32_t type) {
  auto* adjustment = static_cast<Rev_Adjustment*>(
      base_malloc(sizeof(Rev_Adjustment), __FILE__, __LINE__, "sizeof(Rev_Adjustment)"));
  adjustment->service_start = service_start;
  adjustment->service_length = service_length;
  adjustment->price_id = price_id;
  adjustment->value = value;
  adjustment->type = type;
  Array_List_Struct& list = pair->rev_adjustments;
  insert_array_list(&list.data, &list.size, &list.capacity, adjustment, -1, list.type_size, 0,
                    list.pool, __FILE__, __LINE__);
}

double belu_rev_adjustment_get(Belu_Prod_Cs* pair, int32_t service_start, int32_t service_length,
                               double rate) {
  double result = 0.0;
  const Array_List_Struct& list = pair->rev_adjustments;
  const auto* adjustments = static_cast<const Rev_Adjustment* const*>(list.data);
  // The last match wins; a more specific earlier entry has no precedence.
  for (int32_t i = 0; i < list.size; ++i) {
    const Rev_Adjustment* a = adjustments[i];
    const bool matches = (a->service_start == -1 || a->service_start == service_start) &&
                         (a->service_length == -1 || a->service_length == service_length) &&
                         a->price_id == -1;
    if (!matches) continue;
    // For 3 nights at rate 100, type 1 with value 0.1 gives 3 * 10 = 30, and any other type with
    // value 5 gives 15 whatever the rate.
    const double per_night = a->type == 1 ? a->value * rate : a->value;
    result = service_length * per_night;
  }
  return result;
}

}  // extern "C"
