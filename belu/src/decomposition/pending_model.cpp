// Until the data model's instance operations are linked in: the status bits alone, without
// the catalog message. Weak, so the model's own definitions replace these.
#include <atomic>

#include "model/belu_instance.h"

extern "C" {

__attribute__((weak)) void belu_instance_set_status(Belu_Instance* instance, int32_t state) {
  std::atomic_ref<uint64_t>(instance->status).fetch_or(static_cast<uint64_t>(state));
}

__attribute__((weak)) int32_t belu_instance_is_failed(Belu_Instance* instance) {
  return (std::atomic_ref<uint64_t>(instance->status).load() & BELU_STATUS_FATAL) != 0 ? 1 : 0;
}
}
