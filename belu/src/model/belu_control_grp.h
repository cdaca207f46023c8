// A control group: product-segment pairs whose prices move together, led by one anchor.
#ifndef BELU_MODEL_BELU_CONTROL_GRP_H
#define BELU_MODEL_BELU_CONTROL_GRP_H

#include <cstdint>

#include "base/array_list.h"

struct Belu_Prod_Cs;

struct Control_Grp {
  int32_t id;
  int32_t configured;  // 1 for a group of decision_control_config, 0 for a default group
  Belu_Prod_Cs* anchor;
  Array_List_Struct linked;  // the group's other pairs, in the order added
};

#endif
