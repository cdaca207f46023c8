// The pair of a resource and a customer segment, with the segment's rank on the resource.
#ifndef BELU_MODEL_BELU_RES_CS_H
#define BELU_MODEL_BELU_RES_CS_H

#include <cstdint>

struct Belu_Customer_Segment;
struct Belu_Instance;
struct Belu_Resource;

struct Belu_Res_Cs {
  Belu_Instance* belu_instance;
  Belu_Resource* resource;
  Belu_Customer_Segment* cs;
  int32_t rank;  // 0 until a rank row sets it
};

extern "C" {

Belu_Res_Cs* belu_res_cs_create(Belu_Instance* instance, Belu_Resource* resource,
                                Belu_Customer_Segment* cs);
void belu_res_cs_set_rank(Belu_Res_Cs* res_cs, int32_t rank);
}

#endif
