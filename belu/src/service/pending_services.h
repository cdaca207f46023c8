// What the run calls of units that are not part of the engine yet: the loading of the queue
// extension, the optimisation service and the price-decision writer. The definitions are weak,
// so the real units replace them when they are linked in.
#ifndef BELU_SERVICE_PENDING_SERVICES_H
#define BELU_SERVICE_PENDING_SERVICES_H

#include <cstdint>

#include "service/opt_data_writer.h"

struct Belu_Opt_Manager;
struct Command;

// The code the stand-in of the optimisation service ends a command with. Its one message
// says what is missing; the run's usual failure report would only repeat it.
constexpr int32_t BELU_EXC_SERVICE_NOT_BUILT = 0x7E0000B1;

extern "C" {

// Loads the queue extension once; a failure is a failed check.
void adapter_load_queue_extension(void);
// Carries the command through its chunks.
void belu_opt_service_process_chunks(Command* cmd);
}

#endif
