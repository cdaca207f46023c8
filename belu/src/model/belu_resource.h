// A resource of an instance (a room category): its capacity, cost of walk, overbooking and
// upgrade bounds and occupancy target per period of the horizon, and its upgrade paths.
#ifndef BELU_MODEL_BELU_RESOURCE_H
#define BELU_MODEL_BELU_RESOURCE_H

#include <cstdint>

#include "base/array_list.h"

struct Belu_Instance;

// Per-period arrays have the instance's service_length slots, slot p - opt_start_period for
// period p.
struct Belu_Resource {
  Belu_Instance* belu_instance;
  int32_t index;  // dense resource index
  int32_t id;
  int32_t* effective_capacity;   // -1 = not given
  int32_t* remaining_capacity;   // effective capacity less the units sold; -1 = not given
  double* cost_of_walk;          // -1.0 = not given
  int32_t* ovbk_upper_bound;     // 0
  int32_t* ovbk_override;        // -1 = none
  int32_t* upgrade_upper_bound;  // 0
  // Working arrays of the randomized LP's set-up; NULL until it allocates them.
  double* lp_period_values;
  double* lp_period_values_2;
  Array_List_Struct upgrade_from;  // Belu_Resource pointers that can be upgraded into this one
  Array_List_Struct upgrade_to;    // Belu_Resource pointers this one can be upgraded into
  double* occupancy_target;        // 0.0
  int32_t visiting;                // 1 while the cycle search has this resource on its current path
  // 1 once the cycle search has finished this resource without a cycle; it keeps the search
  // linear. Only meaningful during one check.
  int32_t visited;
};

extern "C" {

// A new resource with every period not given; the caller registers it in the instance.
Belu_Resource* belu_resource_create(Belu_Instance* instance, int32_t resource_id);
// Sets effective and remaining capacity of a period inside the horizon.
void belu_resource_set_capacity(Belu_Resource* resource, int32_t period, int32_t capacity);
void belu_resource_set_cost_of_walk(Belu_Resource* resource, int32_t period, double cost);
// Period -1 means every period; another period outside the horizon is reported (message 69)
// and changes nothing. A positive overbooking bound on a period without cost of walk keeps
// the old bound and is reported (message 70).
void belu_resource_set_ovbk_upgrade_bounds(Belu_Resource* resource, int32_t period,
                                           int32_t ovbk_upper_bound, int32_t ovbk_override,
                                           int32_t upgrade_upper_bound);
// Period -1 means every period; another period outside the horizon is reported (message 71).
void belu_resource_set_occupancy_target(Belu_Resource* resource, int32_t period, double target);
// Appends from to upgrade_from and to to upgrade_to, each when not NULL.
void belu_resource_add_upgrade_path(Belu_Resource* resource, Belu_Resource* from,
                                    Belu_Resource* to);
// One step of the cycle search; sets *cycle to 1 when it meets a cycle.
void belu_resource_visit_upgrade_paths(Belu_Resource* resource, int32_t* cycle);

// The checks of an instance's resources and products, each reporting its findings.
void belu_instance_check_upgrade_cycles(Belu_Instance* instance);
void belu_instance_check_revenue_pct(Belu_Instance* instance);
void belu_instance_check_capacity(Belu_Instance* instance);
}

#endif
