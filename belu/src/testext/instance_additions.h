// Instance functions that only the tests use: an instance without a horizon, its record's
// release, adders of segments and products, and a resource looked up by its id.
#ifndef BELU_TESTEXT_INSTANCE_ADDITIONS_H
#define BELU_TESTEXT_INSTANCE_ADDITIONS_H

#include <cstdint>

struct Belu_Customer_Segment;
struct Belu_Instance;
struct Belu_Product;
struct Belu_Resource;

extern "C" {

// An instance with the parameters' defaults whose optimisation start and end stay unset (-1);
// workflow 0 leaves the workflow unset. No map, index or array is made.
Belu_Instance* belu_instance_create_basic(int32_t instance_id, int32_t workflow,
                                          int32_t current_period);
// Frees the record alone: its members live in the pool of the test that made them. NULL is
// ignored.
void belu_instance_destroy(Belu_Instance* instance);
// A new segment or product put into the instance's map under its id; an id the map holds
// already gets the new record.
Belu_Customer_Segment* belu_instance_add_customer_segment(Belu_Instance* instance,
                                                          int32_t customer_segment_id);
Belu_Product* belu_instance_add_product(Belu_Instance* instance, int32_t product_id);
// The resource of the id by the instance's resource index; NULL for an id it does not hold.
Belu_Resource* belu_instance_get_resource(Belu_Instance* instance, int32_t resource_id);
}

#endif
