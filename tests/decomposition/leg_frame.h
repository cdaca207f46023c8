// Test support for the leg optimisation: an instance of a few resources over a few nights
// (capacities, costs of walk and bounds per night), its manager made without the bookings on
// hand, and leg demands placed in the manager's leg-demand block as the decomposition places
// them, so that the manager releases everything.
#ifndef BELU_TESTS_DECOMPOSITION_LEG_FRAME_H
#define BELU_TESTS_DECOMPOSITION_LEG_FRAME_H

#include <memory>
#include <vector>

#include "base/memory.h"
#include "decomposition/demand_fixture.h"
#include "decomposition/leg_fixture.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_tables.h"
#include "support/opt_instance_builder.h"

namespace belu_test {

class Leg_Frame {
 public:
  // Instance 6 over nights 100 .. 100 + nights - 1, resources 10, 20, ... with capacity 0.
  Leg_Frame(int32_t nights, int32_t resources) : nights_(nights) {
    b_ = std::make_unique<Opt_Instance_Builder>(6, 100, 100 + nights - 1, 99, 1);
    for (int32_t r = 0; r < resources; ++r) {
      Belu_Resource* res = b_->add_resource(10 * (r + 1));
      for (int32_t d = 0; d < nights; ++d) {
        res->effective_capacity[d] = 0;
        res->remaining_capacity[d] = 0;
        res->cost_of_walk[d] = 0.0;
      }
      res_.push_back(res);
    }
    cs_ = b_->add_segment(1);
    b_->set_service_lengths({1});
    instance_ = b_->build();
    // As the instance's maps fix them.
    instance_->leg_bucket_threshold = 1.0;
    instance_->leg_bucket_factor = 0.98;
    instance_->ovbk_upper_bound =
        static_cast<int32_t*>(BASE_MALLOC(static_cast<uint64_t>(nights) * sizeof(int32_t)));
    for (int32_t d = 0; d < nights; ++d) instance_->ovbk_upper_bound[d] = -1;
  }
  ~Leg_Frame() { belu_opt_manager_delete(m_); }
  Leg_Frame(const Leg_Frame&) = delete;
  Leg_Frame& operator=(const Leg_Frame&) = delete;

  Belu_Instance* instance() { return instance_; }
  Belu_Resource* resource(int32_t r) { return res_[r]; }

  void capacity(int32_t r, int32_t d, int32_t cap, double cow) {
    res_[r]->effective_capacity[d] = cap;
    res_[r]->remaining_capacity[d] = cap;
    res_[r]->cost_of_walk[d] = cow;
  }
  // Bookings of resource `from` may be upgraded into resource `to`.
  void path(int32_t from, int32_t to) {
    belu_resource_add_upgrade_path(res_[to], res_[from], nullptr);
    belu_resource_add_upgrade_path(res_[from], nullptr, res_[to]);
  }

  // The manager, once the instance is set up.
  Belu_Opt_Manager* m() {
    if (m_ == nullptr) m_ = make_demand_manager(instance_);
    return m_;
  }

  // Places the leg demands of night d and resource r (in the order given); call once with
  // every leg demand of the iteration.
  struct Placed {
    int32_t d;
    int32_t r;
    Leg_Entry leg;
  };
  void legs(const std::vector<Placed>& placed) {
    Belu_Opt_Manager* mm = m();
    const uint64_t n = placed.size();
    mm->leg_res_demand_mem_block_size = 2 * n * sizeof(Belu_Opt_Leg_Res_Demand);
    mm->leg_res_demand_mem_block =
        static_cast<Belu_Opt_Leg_Res_Demand*>(BASE_MALLOC(mm->leg_res_demand_mem_block_size));
    mm->leg_res_demand_mem_block_2 = mm->leg_res_demand_mem_block + n;
    for (uint64_t i = 0; i < n; ++i) {
      Belu_Opt_Leg_Res_Demand& leg = mm->leg_res_demand_mem_block[i];
      fill_leg_demand(&leg, placed[i].leg);
      opt_ref_list_append(&mm->leg_demand[placed[i].d][placed[i].r], &leg);
    }
  }

  Belu_Opt_Leg_Res_Demand* leg(int32_t d, int32_t r, int32_t i, bool second = false) {
    const OD_RC_Leg_Demand& list = second ? m_->leg_demand_2[d][r] : m_->leg_demand[d][r];
    return opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(list, i);
  }
  Belu_Opt_Bucket* bucket(int32_t d, int32_t r, int32_t j, bool second = false) {
    const OD_RC_Bucket& list = second ? m_->buckets_2[d][r] : m_->buckets[d][r];
    return opt_ref_list_at<Belu_Opt_Bucket>(list, j);
  }
  Belu_Opt_RC_Data& rc(int32_t d, int32_t r) { return m_->rc_data[d][r]; }
  Belu_Opt_Bid_Price_Matrix& matrix(int32_t d, int32_t r) { return m_->bid_price_matrix[d][r]; }

 private:
  int32_t nights_;
  std::unique_ptr<Opt_Instance_Builder> b_;
  std::vector<Belu_Resource*> res_;
  Belu_Customer_Segment* cs_ = nullptr;
  Belu_Instance* instance_ = nullptr;
  Belu_Opt_Manager* m_ = nullptr;
};

}  // namespace belu_test

#endif
