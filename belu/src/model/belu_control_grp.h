// A control group: product-segment pairs whose prices move together, led by one anchor.
#ifndef BELU_MODEL_BELU_CONTROL_GRP_H
#define BELU_MODEL_BELU_CONTROL_GRP_H

#include <cstdint>

#include "base/array_list.h"

struct Belu_Instance;
struct Belu_Prod_Cs;

struct Control_Grp {
  int32_t id;
  int32_t configured;  // 1 for a group of decision_control_config, 0 for a default group
  Belu_Prod_Cs* anchor;
  Array_List_Struct linked;  // the group's other pairs, in the order added
};

extern "C" {

// Puts the pair into group control_grp_id with its control type (copied); a type beginning
// with "A" makes it the group's anchor. A pair already in a group (message 50) and a second
// anchor (message 48) are errors.
void belu_prod_cs_add_control_group(Belu_Prod_Cs* pair, int32_t control_grp_id,
                                    const char* control_type, Belu_Instance* instance,
                                    int32_t configured);
// After the demand and decision_control_config rows: every pair outside a configured group
// becomes the anchor of a group of its own, and each group's pairs take one booking-window
// mode and get their price-point cells. Messages 58, 53 and 51 fail the instance, also in
// data-quality mode.
void belu_instance_build_control_groups(Belu_Instance* instance);
// Workflow 3 prices each room type with a programme of its own, with no state that two room
// types share, so a group cannot be decided as one when its products lie on different
// resources: each pair on another resource than its anchor's is a finding, and the instance
// fails, also in data-quality mode.
void belu_instance_check_group_room_types(Belu_Instance* instance);
}

#endif
