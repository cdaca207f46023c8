// The instances of a Multi_Instance as the load tasks walk them.
#ifndef BELU_MODEL_GROUP_INSTANCES_H
#define BELU_MODEL_GROUP_INSTANCES_H

#include <cstdint>

#include "model/belu_instance.h"
#include "service/runtime/chunk.h"

inline Belu_Instance* belu_group_instance(const Multi_Instance* m, int32_t k) {
  return static_cast<Belu_Instance**>(m->instances.data)[k];
}

// Calls fn for each instance of the group that is not failed, in list order.
template <typename F>
void belu_for_each_live_instance(const Multi_Instance* m, F&& fn) {
  for (int32_t k = 0; k < m->instances.size; ++k) {
    Belu_Instance* instance = belu_group_instance(m, k);
    if (!belu_instance_is_failed(instance)) fn(instance);
  }
}

#endif
