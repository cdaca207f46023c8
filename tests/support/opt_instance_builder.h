// Test support for the optimisers: a small optimisation instance built field by field in the
// calling thread's pool, without the loaders. Ids of one kind must be added in ascending order,
// so that the order of adding is the dense index order of the instance's maps.
#ifndef BELU_TESTS_OPT_INSTANCE_BUILDER_H
#define BELU_TESTS_OPT_INSTANCE_BUILDER_H

#include <cstdint>
#include <utility>
#include <vector>

#include "model/belu_control_grp.h"
#include "model/belu_customer_segment.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "model/belu_resource.h"

namespace belu_test {

class Opt_Instance_Builder {
 public:
  // An instance with the parameters' defaults (max_iter 6, bid_price_threshold 1.0).
  Opt_Instance_Builder(int32_t id, int32_t opt_start_period, int32_t opt_end_period,
                       int32_t current_period, int32_t workflow);

  // A resource with every period not given (cost of walk -1.0, capacity -1).
  Belu_Resource* add_resource(int32_t id);
  Belu_Customer_Segment* add_segment(int32_t id);
  // A product using the resources in the quantities given (revenue shared evenly).
  Belu_Product* add_product(int32_t id,
                            const std::vector<std::pair<Belu_Resource*, int32_t>>& uses);
  // A product x segment pair with its control type ("AY", "LS", ...).
  Belu_Prod_Cs* add_prod_cs(Belu_Product* product, Belu_Customer_Segment* cs,
                            const char* control_type);
  // A control group led by the anchor, with the members in order.
  Control_Grp* add_group(int32_t id, int32_t configured, Belu_Prod_Cs* anchor,
                         const std::vector<Belu_Prod_Cs*>& members);
  void set_service_lengths(std::vector<int32_t> lengths);
  void set_booking_windows(std::vector<int32_t> ids);

  // Builds the maps and dense arrays; the instance lives in the pool.
  Belu_Instance* build();
  Belu_Instance* instance() { return instance_; }

 private:
  Belu_Instance* instance_;
  std::vector<Belu_Resource*> resources_;
  std::vector<Belu_Customer_Segment*> segments_;
  std::vector<Belu_Product*> products_;
  std::vector<Belu_Prod_Cs*> pairs_;
  std::vector<int32_t> service_lengths_;
  std::vector<int32_t> booking_windows_;
};

}  // namespace belu_test

#endif
