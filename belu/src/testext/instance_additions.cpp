// Instance functions that only the tests use: an instance without a horizon, its record's release,
// adders of segments and products, and a resource looked up by its id.
#include "testext/instance_additions.h"

#include "base/hash_map.h"
#include "base/memory.h"
#include "base/reverse_map.h"
#include "model/belu_customer_segment.h"
#include "model/belu_instance.h"
#include "model/belu_product.h"

extern "C" {

Belu_Instance* belu_instance_create_basic(int32_t instance_id, int32_t workflow,
                                          int32_t current_period) {
  // The same defaults as a loaded instance; only the horizon stays open.
  return belu_instance_create(instance_id, -1, -1, current_period, workflow);
}

void belu_instance_destroy(Belu_Instance* instance) {
  if (instance == nullptr) return;
  base_free(instance, sizeof(Belu_Instance), __FILE__, __LINE__);
}

Belu_Customer_Segment* belu_instance_add_customer_segment(Belu_Instance* instance,
                                                          int32_t customer_segment_id) {
  Belu_Customer_Segment* cs = belu_customer_segment_create(instance, customer_segment_id);
  hash_map_record_put(&instance->cs_map, static_cast<Hash_Map_Key>(customer_segment_id), cs);
  return cs;
}

Belu_Product* belu_instance_add_product(Belu_Instance* instance, int32_t product_id) {
  Belu_Product* product = belu_product_create(instance, product_id);
  hash_map_record_put(&instance->prod_map, static_cast<Hash_Map_Key>(product_id), product);
  return product;
}

Belu_Resource* belu_instance_get_resource(Belu_Instance* instance, int32_t resource_id) {
  const int32_t index = reverse_map_get_index(resource_id, instance->res_reverse_map);
  if (index < 0 || instance->resource_list == nullptr) return nullptr;
  return instance->resource_list[index];
}

}  // extern "C"
