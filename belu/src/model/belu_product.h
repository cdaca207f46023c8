// A product: a stay type that uses one or more resources per night, with its units on the
// books per night.
#ifndef BELU_MODEL_BELU_PRODUCT_H
#define BELU_MODEL_BELU_PRODUCT_H

#include <cstdint>

#include "base/hash_map.h"

struct Belu_Instance;
struct Belu_Resource;

struct Belu_Product {
  int32_t id;
  int32_t index;  // dense product index
  Belu_Instance* belu_instance;
  int32_t* sold;  // per period of the horizon, over all segments; NULL until its first stay
  // Key: the Belu_Resource record's address; value: its Prod_Res_Attr. No buckets until the
  // first resource.
  Hash_Map resources;
};

struct Prod_Res_Attr {
  int32_t quantity;         // units of the resource per unit of the product and night
  double revenue_pct;       // the resource's share of the product's revenue, percent
  double revenue_pct_base;  // the share as given by the row (its share of revenue adjustments)
};

extern "C" {

Belu_Product* belu_product_create(Belu_Instance* instance, int32_t product_id);
// The product's units sold per night of the horizon, zero-filled when first asked for.
int32_t* belu_product_sold_nights(Belu_Product* product);
// With one_resource 1 (time-based DP) a second resource of the product is refused and makes
// the instance fatal. A repeated resource replaces its attribute.
void belu_product_add_resource(Belu_Product* product, Belu_Resource* resource, int32_t quantity,
                               double revenue_pct, double revenue_pct_base, int32_t one_resource);
// Lowers every resource's remaining capacity by the units its products have sold.
void belu_product_reduce_remaining_capacity(Belu_Instance* instance);
}

#endif
