// A customer segment of an instance.
#include "model/belu_customer_segment.h"

#include "base/memory.h"

extern "C" {

Belu_Customer_Segment* belu_customer_segment_create(Belu_Instance* instance, int32_t cs_id) {
  auto* cs = static_cast<Belu_Customer_Segment*>(base_malloc(
      sizeof(Belu_Customer_Segment), __FILE__, __LINE__, "sizeof(Belu_Customer_Segment)"));
  cs->id = cs_id;
  cs->belu_instance = instance;
  return cs;
}

}  // extern "C"
