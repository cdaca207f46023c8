// The pair of a resource and a customer segment, with the segment's rank on the resource.
#include "model/belu_res_cs.h"

#include "base/memory.h"

extern "C" {

Belu_Res_Cs* belu_res_cs_create(Belu_Instance* instance, Belu_Resource* resource,
                                Belu_Customer_Segment* cs) {
  auto* pair = static_cast<Belu_Res_Cs*>(
      base_malloc(sizeof(Belu_Res_Cs), __FILE__, __LINE__, "sizeof(Belu_Res_Cs)"));
  pair->belu_instance = instance;
  pair->resource = resource;
  pair->cs = cs;
  return pair;
}

void belu_res_cs_set_rank(Belu_Res_Cs* res_cs, int32_t rank) {
  res_cs->rank = rank;
}

}  // extern "C"
