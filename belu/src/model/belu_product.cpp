// A product: a stay type that uses one or more resources per night, with its units on the books per
// night.
#include "model/belu_product.h"

#include <cstring>

#include "base/format.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/thread_context.h"
#include "model/belu_instance.h"
#include "model/belu_resource.h"
#include "model/row_checks.h"

namespace {

constexpr int32_t kResourceBuckets = 24;

Hash_Map_Key resource_key(const Belu_Resource* resource) {
  return reinterpret_cast<Hash_Map_Key>(resource);
}

}  // namespace

extern "C" {

Belu_Product* belu_product_create(Belu_Instance* instance, int32_t product_id) {
  auto* product = static_cast<Belu_Product*>(
      base_malloc(sizeof(Belu_Product), __FILE__, __LINE__, "sizeof(Belu_Product)"));
  product->id = product_id;
  product->belu_instance = instance;
  // The units per night come with the product's first stay (belu_product_sold_nights), the
  // resource map with its first resource: a product that only customer_segment_product_attr
  // names costs its record alone.
  return product;
}

int32_t* belu_product_sold_nights(Belu_Product* product) {
  if (product->sold == nullptr) {
    product->sold = static_cast<int32_t*>(base_malloc(
        sizeof(int32_t) * static_cast<uint64_t>(belu_instance_periods(product->belu_instance)),
        __FILE__, __LINE__, "sizeof(int) * (length)"));
  }
  return product->sold;
}

void belu_product_add_resource(Belu_Product* product, Belu_Resource* resource, int32_t quantity,
                               double revenue_pct, double revenue_pct_base, int32_t one_resource) {
  if (product->resources.buckets == nullptr) {
    hash_map_record_init(&product->resources, kResourceBuckets, hash_map_int_hash,
                         hash_map_int_equal, base_get_pool());
  }
  auto* attr = static_cast<Prod_Res_Attr*>(
      base_malloc(sizeof(Prod_Res_Attr), __FILE__, __LINE__, "sizeof(Prod_Res_Attr)"));
  attr->quantity = quantity;
  attr->revenue_pct = revenue_pct;
  attr->revenue_pct_base = revenue_pct_base;
  // A repeated row for the resource the product already has replaces it below; only another
  // resource is a second one.
  if (one_resource == 1 && product->resources.count == 1 &&
      hash_map_record_get(&product->resources, resource_key(resource)) == nullptr) {
    Belu_Instance* instance = product->belu_instance;
    char* text = base_asprintf(
        "In time based dp optimization a product %d is associated with more than one resource",
        product->id);
    belu_instance_add_dq_message(instance->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR,
                                 "product_definition", text);
    base_free(text, std::strlen(text) + 1, __FILE__, __LINE__);
    base_log("DQE",
             "In time based dp optimization a product %d  instance_id %dis associated with more "
             "than one resource \n",
             product->id, instance->id);
    belu_instance_set_status(instance, 4);
    return;
  }
  hash_map_record_put(&product->resources, resource_key(resource), attr);
}

void belu_product_reduce_remaining_capacity(Belu_Instance* instance) {
  if (instance->prod_reverse_map == nullptr) return;
  const int32_t n = belu_instance_periods(instance);
  for (int32_t i = 0; i < instance->prod_reverse_map->max_keys; ++i) {
    Belu_Product* product = instance->prod_list[i];
    Hash_Map& map = product->resources;
    for (Hash_Map_Iterator it = hash_map_iterator(map.buckets, map.bucket_count); it.has_next;) {
      Hash_Map_Entry* entry = it.next(&it);
      auto* resource = reinterpret_cast<Belu_Resource*>(entry->key);
      const auto* attr = static_cast<const Prod_Res_Attr*>(entry->value);
      // No clamp: a resource sold beyond its capacity keeps a negative remainder. The rooms
      // sold of the resource (each product's units times its quantity) are counted in 64 bits
      // and held to BELU_MAX_ON_BOOKS, so the remainder is a count a night can have.
      for (int32_t p = 0; p < n; ++p) {
        const int64_t left = static_cast<int64_t>(resource->remaining_capacity[p]) -
                             static_cast<int64_t>(attr->quantity) *
                                 (product->sold != nullptr ? product->sold[p] : 0);
        if (static_cast<int64_t>(resource->effective_capacity[p]) - left > BELU_MAX_ON_BOOKS) {
          char* text = base_asprintf(
              "The rooms sold of resource %d on night %d (sold_information's units of its "
              "products times their product_definition quantity) are more than %d",
              resource->id, instance->opt_start_period + p, BELU_MAX_ON_BOOKS);
          belu_instance_add_dq_message(instance->id, DQ_INSTANCE_TYPE_OPTIMIZATION,
                                       DQ_SEVERITY_ERROR, "SOLD_INFORMATION", text);
          base_log("DQE", "%s for instance_id %d\n", text, instance->id);
          base_free(text, std::strlen(text) + 1, __FILE__, __LINE__);
          belu_instance_set_status(instance, 4);
          return;
        }
        resource->remaining_capacity[p] = static_cast<int32_t>(left);
      }
    }
  }
}

}  // extern "C"
