// What the run calls of units that are not part of the engine yet: the data model's instance
// constructor, the loading of the queue extension and the optimisation service. The
// definitions are weak, so the real units replace them when they are linked in.
#ifndef BELU_SERVICE_PENDING_SERVICES_H
#define BELU_SERVICE_PENDING_SERVICES_H

#include <cstdint>

struct Belu_Instance;
struct Command;

// The leading fields of an optimisation instance, all the set-up fills.
struct Belu_Instance_Head {
  int32_t id;
  uint64_t status;
  int64_t status_tag;
  int32_t load_state;
  int32_t multi_instance_ordinal;
  int32_t forecast_instance_id;
  void* forecast_instance;
  int32_t* ovbk_upper_bound;
  int32_t current_period;
  int32_t workflow;
};

// The code the stand-in of the optimisation service ends a command with. Its one message
// says what is missing; the run's usual failure report would only repeat it.
constexpr int32_t BELU_EXC_SERVICE_NOT_BUILT = 0x7E0000B1;

extern "C" {

// A new instance from the calling thread's pool.
Belu_Instance* belu_instance_create(int32_t id, int32_t opt_start_period, int32_t opt_end_period,
                                    int32_t current_period, int32_t workflow);
// Loads the queue extension once; a failure is a failed check.
void adapter_load_queue_extension(void);
// Carries the command through its chunks.
void belu_opt_service_process_chunks(Command* cmd);
}

#endif
