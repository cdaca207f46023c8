// The demand steps inside workflow 1's driver: the marginal-revenue step and the stay
// decomposition run as the engine's own steps (the other steps are stubbed out), and the
// leg demands of every iteration add up, stay by stay, to the prorated prices decomposed.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "base/hash_map.h"
#include "decomposition/decomp_driver.h"
#include "decomposition/demand_fixture.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "support/base_fixture.h"
#include "support/opt_instance_builder.h"

namespace {

using belu_test::Opt_Instance_Builder;
using belu_test::set_cell;

struct Record_Sums {
  std::map<const Belu_Opt_Los_Prod_Demand*, double> legs;  // q x leg rate, summed
};
Record_Sums g_sums;
std::vector<double> g_bid_prices = {0.0, 40.0, 80.0};
int g_iterations = 0;

int32_t quantity(const Belu_Opt_Los_Prod_Demand* d, Belu_Resource* resource) {
  auto* attr = static_cast<Prod_Res_Attr*>(
      hash_map_record_get(&d->prod_cs->product->resources,
                          static_cast<Hash_Map_Key>(reinterpret_cast<uintptr_t>(resource))));
  return attr != nullptr ? attr->quantity : 0;
}

// Stands in for the leg optimisation: checks the iteration's legs against the demand that was
// decomposed, then sets the next bid prices and a converged gap.
int32_t checking_leg(Belu_Opt_Manager* m) {
  g_sums.legs.clear();
  for (int32_t t = 0; t < m->num_od; ++t) {
    for (int32_t r = 0; r < m->num_rc; ++r) {
      const OD_RC_Leg_Demand& list = m->leg_demand[t][r];
      for (int32_t i = 0; i < list.size; ++i) {
        const auto* leg = opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(list, i);
        g_sums.legs[leg->los_demand] +=
            quantity(leg->los_demand, m->instance->resource_list[r]) * leg->leg_rate;
      }
    }
  }
  const bool final_pass = m->bar_decided == 1;
  Belu_Opt_Los_Prod_Demand** demands =
      final_pass ? static_cast<Belu_Opt_Los_Prod_Demand**>(m->all_los_demand_list.data)
                 : m->mr_los_demand_list;
  const int32_t count = final_pass ? m->all_los_demand_list.size : m->mr_los_demand_list_size;
  EXPECT_GT(count, 0);
  for (int32_t i = 0; i < count; ++i) {
    const Belu_Opt_Los_Prod_Demand* d = demands[i];
    if (d->price <= 0.01 || d->demand <= 0.0001) continue;
    const int32_t past = d->arrival_dt + d->los - 1 - m->opt_end_period;
    const int32_t inside = d->los - (past > 0 ? past : 0);
    EXPECT_NEAR(g_sums.legs[d], d->price * inside / d->los, 1e-9 * d->price)
        << "iteration " << m->iteration << ", record " << i;
  }
  g_iterations += 1;
  for (int32_t t = 0; t < m->num_od; ++t) {
    for (int32_t r = 0; r < m->num_rc; ++r) m->bid_price[t][r] = g_bid_prices[t] + 10.0 * r;
  }
  m->convergence_gap = 0.0;
  return 0;
}

int32_t ok(Belu_Opt_Manager*) {
  return 0;
}
void nothing(Belu_Opt_Manager*) {}

class Workflow_Demand_Test : public belu_test::Base_Test {};

TEST_F(Workflow_Demand_Test, EveryIterationDecomposesWhatTheDemandStepsLeave) {
  Opt_Instance_Builder b(4, 100, 102, 99, 1);
  Belu_Resource* r0 = b.add_resource(10);
  Belu_Resource* r1 = b.add_resource(20);
  Belu_Customer_Segment* cs = b.add_segment(1);
  b.set_service_lengths({1, 2});
  Belu_Prod_Cs* anchor = b.add_prod_cs(b.add_product(101, {{r0, 1}}), cs, "AY");
  Belu_Prod_Cs* ls = b.add_prod_cs(b.add_product(102, {{r0, 1}, {r1, 2}}), cs, "LS");
  Belu_Prod_Cs* single = b.add_prod_cs(b.add_product(103, {{r1, 1}}), cs, "AN");
  for (Belu_Prod_Cs* p : {anchor, ls, single}) p->has_price_grid = 1;
  b.add_group(1, 1, anchor, {ls});
  b.add_group(2, 0, single, {});
  Belu_Instance* instance = b.build();
  for (int32_t night = 0; night < 3; ++night) {
    for (int32_t key = 0; key < 2; ++key) {
      const double scale = 1.0 + night + key;
      set_cell(instance, anchor, night, key, -1,
               {{220 * scale, 0, 2, 1}, {180 * scale, 0, 5, 2}, {120 * scale, 0, 9, 3}});
      set_cell(instance, ls, night, key, -1,
               {{300 * scale, 0, 1, 1}, {260 * scale, 0, 2, 1}, {200 * scale, 0, 4, 1}});
      set_cell(instance, single, night, key, -1, {{150 * scale, 0, 3, 1}, {90 * scale, 0, 8, 2}});
    }
  }

  Belu_Opt_Steps steps = *belu_opt_default_steps();
  steps.onbook_wash_los = ok;
  steps.rlp_init_upgrade_edges = nothing;
  steps.rlp_bar_decision = ok;
  steps.init_ovbk = ok;
  steps.leg = checking_leg;
  steps.update_ovbk = ok;
  steps.leg_write_instance_out = nothing;
  steps.leg_write_bid_price = nothing;
  steps.leg_write_pl = nothing;
  steps.leg_write_resource_out_final = nothing;
  steps.ocpn_rev_fcst = ok;
  Belu_Opt_Manager* m = belu_opt_manager_create_with_steps(instance, &steps);
  g_iterations = 0;
  belu_opt_run_with_steps(m, &steps);
  EXPECT_FALSE(belu_instance_is_failed(instance));
  // One iteration, the final decision, one more.
  EXPECT_EQ(g_iterations, 2);
  EXPECT_EQ(m->iteration, 2);
  // 3 nights x 2 lengths: 3 + 3 records of the group, 2 of the single anchor.
  EXPECT_EQ(m->all_los_demand_list.size, 3 * 2 * (6 + 2));
  belu_opt_manager_delete(m);
}

}  // namespace
