// What the run calls of units that are not part of the engine yet: the loading of the queue
// extension and the optimisation service. The definitions are weak, so the real units replace
// them when they are linked in.
#ifndef BELU_SERVICE_PENDING_SERVICES_H
#define BELU_SERVICE_PENDING_SERVICES_H

#include <cstdint>

struct Command;

extern "C" {

// Loads the queue extension once; a failure is a failed check.
void adapter_load_queue_extension(void);
// Carries the command through its chunks.
void belu_opt_service_process_chunks(Command* cmd);
}

#endif
