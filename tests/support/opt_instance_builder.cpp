// Test support for the optimisers: a small optimisation instance built field by field in the
// calling thread's pool, without the loaders.
#include "support/opt_instance_builder.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/hash_map.h"
#include "base/memory.h"
#include "base/reverse_map.h"
#include "base/thread_context.h"
#include "decomposition/opt_tables.h"

namespace belu_test {

namespace {

template <typename T>
T* allocate(size_t count = 1) {
  return static_cast<T*>(
      base_malloc(sizeof(T) * count, __FILE__, __LINE__, "opt_instance_builder"));
}

template <typename T>
T* filled(int32_t count, T value) {
  T* array = allocate<T>(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) array[i] = value;
  return array;
}

void init_int_map(Hash_Map* map, int32_t buckets) {
  hash_map_record_init(map, buckets, hash_map_int_hash, hash_map_int_equal, base_get_pool());
}

REVERSE_MAP* map_of(std::vector<int32_t> ids) {
  return reverse_map_create_from_array(ids.data(), static_cast<int32_t>(ids.size()));
}

template <typename T>
void expect_ascending(const std::vector<T*>& records, int32_t id) {
  if (!records.empty()) {
    EXPECT_LT(records.back()->id, id) << "ids must be added in ascending order";
  }
}

}  // namespace

Opt_Instance_Builder::Opt_Instance_Builder(int32_t id, int32_t opt_start_period,
                                           int32_t opt_end_period, int32_t current_period,
                                           int32_t workflow) {
  instance_ = allocate<Belu_Instance>();
  instance_->id = id;
  instance_->opt_start_period = opt_start_period;
  instance_->opt_end_period = opt_end_period;
  instance_->service_length = opt_end_period - opt_start_period + 1;
  instance_->current_period = current_period;
  instance_->workflow = workflow;
  instance_->max_iter = 6;
  instance_->bid_price_threshold = 1.0;
  instance_->max_overbooking_limit = 1000000;
  instance_->resource_opt_method = 1;
  instance_->demand_distribution = 1;
  instance_->num_rlp_scenarios = 10;
  init_int_map(&instance_->res_map, 40);
  init_int_map(&instance_->prod_map, 40);
  init_int_map(&instance_->cs_map, 40);
  init_int_map(&instance_->control_grp_map, 40);
}

Belu_Resource* Opt_Instance_Builder::add_resource(int32_t id) {
  expect_ascending(resources_, id);
  const int32_t periods = instance_->service_length;
  auto* r = allocate<Belu_Resource>();
  r->belu_instance = instance_;
  r->index = static_cast<int32_t>(resources_.size());
  r->id = id;
  r->effective_capacity = filled<int32_t>(periods, -1);
  r->remaining_capacity = filled<int32_t>(periods, -1);
  r->cost_of_walk = filled<double>(periods, -1.0);
  r->ovbk_upper_bound = filled<int32_t>(periods, 0);
  r->ovbk_override = filled<int32_t>(periods, -1);
  r->upgrade_upper_bound = filled<int32_t>(periods, 0);
  r->occupancy_target = filled<double>(periods, 0.0);
  opt_ref_list_init(&r->upgrade_from, 1);
  opt_ref_list_init(&r->upgrade_to, 1);
  hash_map_record_put(&instance_->res_map, static_cast<Hash_Map_Key>(id), r);
  resources_.push_back(r);
  return r;
}

Belu_Customer_Segment* Opt_Instance_Builder::add_segment(int32_t id) {
  expect_ascending(segments_, id);
  auto* cs = allocate<Belu_Customer_Segment>();
  cs->id = id;
  cs->index = static_cast<int32_t>(segments_.size());
  cs->belu_instance = instance_;
  hash_map_record_put(&instance_->cs_map, static_cast<Hash_Map_Key>(id), cs);
  segments_.push_back(cs);
  return cs;
}

Belu_Product* Opt_Instance_Builder::add_product(
    int32_t id, const std::vector<std::pair<Belu_Resource*, int32_t>>& uses) {
  expect_ascending(products_, id);
  auto* p = allocate<Belu_Product>();
  p->id = id;
  p->index = static_cast<int32_t>(products_.size());
  p->belu_instance = instance_;
  p->sold = filled<int32_t>(instance_->service_length, 0);
  init_int_map(&p->resources, 24);
  for (const auto& [resource, quantity] : uses) {
    auto* attr = allocate<Prod_Res_Attr>();
    attr->quantity = quantity;
    attr->revenue_pct = 100.0 / static_cast<double>(uses.size());
    attr->revenue_pct_base = attr->revenue_pct;
    hash_map_record_put(&p->resources,
                        static_cast<Hash_Map_Key>(reinterpret_cast<uintptr_t>(resource)), attr);
  }
  hash_map_record_put(&instance_->prod_map, static_cast<Hash_Map_Key>(id), p);
  products_.push_back(p);
  return p;
}

Belu_Prod_Cs* Opt_Instance_Builder::add_prod_cs(Belu_Product* product, Belu_Customer_Segment* cs,
                                                const char* control_type) {
  auto* pair = allocate<Belu_Prod_Cs>();
  pair->product = product;
  pair->cs = cs;
  const size_t length = std::strlen(control_type);
  pair->control_type = allocate<char>(length + 1);
  std::memcpy(pair->control_type, control_type, length + 1);
  pair->is_anchor = control_type[0] == 'A' || control_type[0] == 'a';
  pair->control_grp_id = -1;
  pair->has_booking_windows = 0;
  pairs_.push_back(pair);
  return pair;
}

Control_Grp* Opt_Instance_Builder::add_group(int32_t id, int32_t configured, Belu_Prod_Cs* anchor,
                                             const std::vector<Belu_Prod_Cs*>& members) {
  auto* group = allocate<Control_Grp>();
  group->id = id;
  group->configured = configured;
  group->anchor = anchor;
  opt_ref_list_init(&group->linked, 2);
  if (anchor != nullptr) anchor->control_grp_id = id;
  for (Belu_Prod_Cs* member : members) {
    member->control_grp_id = id;
    opt_ref_list_append(&group->linked, member);
  }
  hash_map_record_put(&instance_->control_grp_map, static_cast<Hash_Map_Key>(id), group);
  if (id > instance_->max_control_grp_id) instance_->max_control_grp_id = id;
  return group;
}

void Opt_Instance_Builder::set_service_lengths(std::vector<int32_t> lengths) {
  service_lengths_ = std::move(lengths);
  instance_->service_key_map = map_of(service_lengths_);
}

void Opt_Instance_Builder::set_booking_windows(std::vector<int32_t> ids) {
  booking_windows_ = std::move(ids);
  instance_->booking_window_map = map_of(booking_windows_);
}

Belu_Instance* Opt_Instance_Builder::build() {
  std::vector<int32_t> ids;
  for (auto* r : resources_) ids.push_back(r->id);
  instance_->res_reverse_map = map_of(ids);
  ids.clear();
  for (auto* p : products_) ids.push_back(p->id);
  instance_->prod_reverse_map = map_of(ids);
  ids.clear();
  for (auto* cs : segments_) ids.push_back(cs->id);
  instance_->cs_reverse_map = map_of(ids);

  instance_->resource_list = allocate<Belu_Resource*>(resources_.size() + 1);
  for (size_t i = 0; i < resources_.size(); ++i) instance_->resource_list[i] = resources_[i];
  instance_->prod_list = allocate<Belu_Product*>(products_.size() + 1);
  for (size_t i = 0; i < products_.size(); ++i) instance_->prod_list[i] = products_[i];
  instance_->cs_list = allocate<Belu_Customer_Segment*>(segments_.size() + 1);
  for (size_t i = 0; i < segments_.size(); ++i) instance_->cs_list[i] = segments_[i];

  // Every cell of the matrix is filled; pairs the test did not add are placeholders.
  instance_->prod_cs_matrix = allocate<Belu_Prod_Cs**>(products_.size() + 1);
  for (auto* p : products_) {
    instance_->prod_cs_matrix[p->index] = allocate<Belu_Prod_Cs*>(segments_.size() + 1);
    for (auto* cs : segments_) {
      Belu_Prod_Cs* cell = nullptr;
      for (auto* pair : pairs_) {
        if (pair->product == p && pair->cs == cs) cell = pair;
      }
      if (cell == nullptr) {
        cell = allocate<Belu_Prod_Cs>();
        cell->product = p;
        cell->cs = cs;
        cell->excluded = 1;
        cell->control_grp_id = -1;
      }
      instance_->prod_cs_matrix[p->index][cs->index] = cell;
    }
  }
  return instance_;
}

}  // namespace belu_test
