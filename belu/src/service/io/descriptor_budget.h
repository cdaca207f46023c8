// The open files of a run: what its data paths hold for the whole run and what its table work
// takes as it goes.
#ifndef BELU_SERVICE_IO_DESCRIPTOR_BUDGET_H
#define BELU_SERVICE_IO_DESCRIPTOR_BUDGET_H

#include <cstdint>

extern "C" {

// Raises the limit of open files to what the system allows, and keeps descriptors out of what
// the data paths may hold for the run's own table work on its threads: 32 and 4 a thread, at
// most a quarter of the limit.
void result_set_plan_descriptors(int32_t threads);
}

#endif
