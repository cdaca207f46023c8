// What the run calls of units that are not part of the engine yet: the forecast extraction's
// tasks. The definitions are weak, so the real units replace them when they are linked in. (The loading of the queue extension is declared here too.)
#ifndef BELU_SERVICE_PENDING_SERVICES_H
#define BELU_SERVICE_PENDING_SERVICES_H

#include <cstdint>

#include "service/opt_data_writer.h"

struct Command;

extern "C" {

// Loads the queue extension once; a failure is a failed check.
void adapter_load_queue_extension(void);

// Load task (OPEMODE=1): the forecast extraction of the group's forecast instances.
void belu_instances_opt_load_opextract_info(void* multi_instance, Command* cmd);
// Task after the load graph (OPEMODE=1): frees the group's extraction results.
void belu_instances_freeup_opextract_result(void* multi_instance, Command* cmd);
}

#endif
