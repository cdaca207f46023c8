// A customer segment of an instance.
#ifndef BELU_MODEL_BELU_CUSTOMER_SEGMENT_H
#define BELU_MODEL_BELU_CUSTOMER_SEGMENT_H

#include <cstdint>

struct Belu_Instance;

struct Belu_Customer_Segment {
  int32_t id;
  int32_t index;  // dense segment index
  Belu_Instance* belu_instance;
};

extern "C" {

Belu_Customer_Segment* belu_customer_segment_create(Belu_Instance* instance, int32_t cs_id);
}

#endif
