// Ordered array lists whose elements begin with a pointer to their Interval, looked up by day
// (the lists are kept with insert_ordered_array and interval_array_key).
#ifndef BELU_TESTEXT_INTERVAL_ARRAY_H
#define BELU_TESTEXT_INTERVAL_ARRAY_H

#include <cstdint>

#include "testext/interval.h"
#include "testext/period_array.h"

// The leading field of an interval element.
struct Interval_Element {
  Interval* interval;
};

extern "C" {

// The element's interval: its key, whose first int is the start day.
void* interval_array_key(void* element);
// The interval element whose interval holds day, or NULL. The key handed to the callbacks is
// the address of day.
void* find_interval_array(void** data, int32_t* size, uint64_t type_size, int32_t by_value,
                          Sort_Elem_Fn compare_fn, Ordered_Key_Fn key_fn, int32_t day);
}

#endif
