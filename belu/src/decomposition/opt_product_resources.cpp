// The resources a product uses, with their quantities, in ascending dense resource index.
#include "decomposition/opt_product_resources.h"

#include "base/hash_map.h"
#include "base/memory.h"
#include "base/ordered_array.h"
#include "model/belu_product.h"
#include "model/belu_resource.h"

namespace {

// Compares rather than subtracts, so no pair of indices can overflow.
int32_t compare_res_index(void* a, void* b) {
  const int32_t x = static_cast<const Opt_Res_Use*>(a)->index;
  const int32_t y = static_cast<const Opt_Res_Use*>(b)->index;
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

Opt_Product_Resources::Opt_Product_Resources(const Belu_Product* product) {
  // Leaves count_ at 0 and uses_ on inline_, so loops see nothing and the destructor frees
  // nothing.
  if (product == nullptr || product->resources.buckets == nullptr) return;
  const Hash_Map& map = product->resources;
  // A map of 8 entries still fits inline_; one of 9 gets a block of exactly 9.
  if (map.count > kInline) {
    capacity_ = map.count;
    uses_ = static_cast<Opt_Res_Use*>(
        BASE_MALLOC(static_cast<uint64_t>(capacity_) * sizeof(Opt_Res_Use)));
  }
  Hash_Map_Iterator it = hash_map_iterator(map.buckets, map.bucket_count);
  // The capacity test keeps writes inside the array whatever the iterator yields.
  while (it.has_next && count_ < capacity_) {
    Hash_Map_Entry* entry = it.next(&it);
    if (entry == nullptr) break;
    auto* resource = reinterpret_cast<Belu_Resource*>(static_cast<uintptr_t>(entry->key));
    const auto* attr = static_cast<const Prod_Res_Attr*>(entry->value);
    // A skipped entry does not advance count_, so the uses stay contiguous.
    if (resource == nullptr || attr == nullptr) continue;
    uses_[count_++] = {resource, resource->index, attr->quantity};
  }
  void* data = uses_;
  sort_ordered_array(&data, &count_, sizeof(Opt_Res_Use), 1, compare_res_index);
}

Opt_Product_Resources::~Opt_Product_Resources() {
  // The size comes from capacity_, as allocated, because skipped entries can leave count_ smaller.
  if (uses_ != inline_) BASE_FREE(uses_, static_cast<uint64_t>(capacity_) * sizeof(Opt_Res_Use));
}

// Quantities 2 and 3 give 5; no uses give 0.
int32_t Opt_Product_Resources::units() const {
  int32_t n = 0;
  for (const Opt_Res_Use& use : *this) n += use.quantity;
  return n;
}
