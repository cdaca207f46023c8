// The resources a product uses, with their quantities, in ascending dense resource index.
// A product's resource map is keyed by the resource records' addresses, so its own order
// changes from run to run; sums over a product's resources taken in this order come out the
// same on every run.
#ifndef BELU_DECOMPOSITION_OPT_PRODUCT_RESOURCES_H
#define BELU_DECOMPOSITION_OPT_PRODUCT_RESOURCES_H

#include <cstdint>

#include "base/hash_map.h"
#include "model/belu_product.h"

struct Belu_Resource;

struct Opt_Res_Use {
  Belu_Resource* resource;
  int32_t index;  // the resource's dense index
  int32_t quantity;
};

// Holds the uses of one product while it lives; small products need no allocation.
class Opt_Product_Resources {
 public:
  // A null product uses no resource.
  explicit Opt_Product_Resources(const Belu_Product* product);
  ~Opt_Product_Resources();
  Opt_Product_Resources(const Opt_Product_Resources&) = delete;
  Opt_Product_Resources& operator=(const Opt_Product_Resources&) = delete;

  int32_t count() const { return count_; }
  const Opt_Res_Use& operator[](int32_t i) const { return uses_[i]; }
  const Opt_Res_Use* begin() const { return uses_; }
  const Opt_Res_Use* end() const { return uses_ + count_; }
  // The sum of the quantities.
  int32_t units() const;

 private:
  static constexpr int32_t kInline = 8;
  Opt_Res_Use inline_[kInline];
  Opt_Res_Use* uses_ = inline_;
  int32_t count_ = 0;
  int32_t capacity_ = kInline;
};

// Calls f(resource, attribute) for every resource of the product, in the order of its resource
// map (Belu_Resource* and const Prod_Res_Attr*). For sums that each go to a cell of their own
// resource, where the order cannot change a result.
template <typename F>
void opt_for_each_resource_attr(const Belu_Product* product, F&& f) {
  if (product == nullptr || product->resources.buckets == nullptr) return;
  Hash_Map_Iterator it =
      hash_map_iterator(product->resources.buckets, product->resources.bucket_count);
  while (it.has_next) {
    Hash_Map_Entry* entry = it.next(&it);
    if (entry == nullptr) break;
    f(reinterpret_cast<Belu_Resource*>(static_cast<uintptr_t>(entry->key)),
      static_cast<const Prod_Res_Attr*>(entry->value));
  }
}

#endif
