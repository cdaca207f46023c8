// The stay decomposition of workflow 1: each demand record of a product and segment at one price
// point is split into leg demands on the nights and resources of its stay.
#include "decomposition/stay_decomposition.h"

#include <cfloat>
#include <cstdio>

#include "base/exception.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/text_case.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_product_resources.h"
#include "decomposition/opt_stay.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "model/belu_customer_segment.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "model/belu_res_cs.h"
#include "model/belu_resource.h"
#include "service/io/adapter_params.h"
#include "service/io/output_adapter.h"

namespace {

// Rates and values closer than this are equal.
constexpr double kRateEps = 500.0 * DBL_EPSILON;
constexpr double kMinPrice = 0.01;
constexpr double kMinDemand = 0.0001;
constexpr double kMinLegRate = 0.01;

const Belu_Product* product_of(const Belu_Opt_Los_Prod_Demand* d) {
  return d->prod_cs != nullptr ? d->prod_cs->product : nullptr;
}

int32_t nights_inside(const Belu_Opt_Manager* m, const Belu_Opt_Los_Prod_Demand* d) {
  return opt_stay_nights_inside(d->arrival_dt, d->los, m->opt_end_period);
}

// Room for every leg demand the list can give (each night inside the horizon on each resource
// of the product), twice over: the leg optimisation keeps its copies in the second half.
void allocate_block(Belu_Opt_Manager* m, Belu_Opt_Los_Prod_Demand** demands, int32_t count) {
  uint64_t legs = 0;
  for (int32_t i = 0; i < count; ++i) {
    const Belu_Opt_Los_Prod_Demand* d = demands[i];
    if (d == nullptr) continue;
    const int32_t nights = nights_inside(m, d);
    const Belu_Product* product = product_of(d);
    const int32_t resources = product != nullptr ? product->resources.count : 0;
    if (nights > 0 && resources > 0) legs += static_cast<uint64_t>(nights) * resources;
  }
  if (legs == 0) return;
  m->leg_res_demand_mem_block_size = 2 * legs * sizeof(Belu_Opt_Leg_Res_Demand);
  m->leg_res_demand_mem_block =
      static_cast<Belu_Opt_Leg_Res_Demand*>(BASE_MALLOC(m->leg_res_demand_mem_block_size));
  m->leg_res_demand_mem_block_2 = m->leg_res_demand_mem_block + legs;
}

// Bid prices and remaining virtual capacity of a stay's resource-nights.
struct Stay_Prices {
  int64_t units = 0;   // resource-nights, counted per unit of the product
  double cost = 0.0;   // their displacement cost at the bid prices
  bool bound = false;  // some night lacks the capacity for the product's quantity
};

Stay_Prices price_stay(const Belu_Opt_Manager* m, double** bid_price,
                       const Opt_Product_Resources& uses, int32_t first, int32_t nights) {
  Stay_Prices s;
  const bool check_capacity = m->iteration > 1 && m->bid_price_matrix != nullptr;
  for (const Opt_Res_Use& use : uses) {
    for (int32_t k = 0; k < nights; ++k) {
      s.units += use.quantity;
      s.cost += use.quantity * bid_price[first + k][use.index];
      if (check_capacity && use.quantity > m->bid_price_matrix[first + k][use.index].vc_index) {
        s.bound = true;
      }
    }
  }
  return s;
}

// Splits the stay's records into leg demands; returns the number written.
uint64_t decompose(Belu_Opt_Manager* m, Belu_Opt_Los_Prod_Demand** demands, int32_t count,
                   double** bid_price) {
  const uint64_t capacity =
      m->leg_res_demand_mem_block_size / (2 * sizeof(Belu_Opt_Leg_Res_Demand));
  uint64_t used = 0;
  for (int32_t i = 0; i < count; ++i) {
    Belu_Opt_Los_Prod_Demand* d = demands[i];
    if (d == nullptr || d->not_chosen != 0 || d->price <= kMinPrice || d->demand <= kMinDemand)
      continue;
    const int32_t nights = nights_inside(m, d);
    opt_assert_stay_inside(m, d->arrival_dt, nights);
    const int32_t first = d->arrival_dt - m->opt_start_period;
    const Opt_Product_Resources uses(product_of(d));
    const Stay_Prices stay = price_stay(m, bid_price, uses, first, nights);

    double price = d->price;
    if (nights != d->los) price = price * nights / d->los;
    const double surplus = price - stay.cost;
    const double spread = stay.units * price - (stay.units - 1) * stay.cost;
    const double factor = spread > kRateEps ? 1.0 / spread : 0.0;

    Belu_Customer_Segment* cs = d->prod_cs != nullptr ? d->prod_cs->cs : nullptr;
    for (const Opt_Res_Use& use : uses) {
      const Belu_Res_Cs* res_cs = belu_instance_get_res_cs(use.resource, cs, m->instance);
      for (int32_t k = 0; k < nights; ++k) {
        const int32_t t = first + k;
        // A stay short of capacity somewhere stays open only where the capacity left
        // does not exceed what it needs.
        if (stay.bound && m->bid_price_matrix[t][use.index].vc_index > use.quantity) continue;
        const double b = bid_price[t][use.index];
        // A surplus over the bid prices is shared in proportion to surplus + bid price, a
        // deficit in proportion to the bid price; either way the legs add up to the price.
        const double leg_rate =
            surplus > kRateEps ? surplus * factor * (surplus + b) + b : b * price / stay.cost;
        if (!(leg_rate > kMinLegRate)) continue;
        base_assert(used < capacity, "leg < this->leg_res_demand_mem_block_2", __FILE__, __LINE__,
                    "More leg demands than the leg-demand block holds");
        Belu_Opt_Leg_Res_Demand* leg = m->leg_res_demand_mem_block + used++;
        leg->los_demand = d;
        leg->demand = d->demand * use.quantity;
        leg->variance = d->demand_var * (static_cast<double>(use.quantity) * use.quantity);
        leg->force_open = d->opt_flag;
        leg->leg_rate = leg_rate;
        leg->bucket_index = -1;
        leg->pl = -1.0;
        leg->rank = res_cs != nullptr ? res_cs->rank : 0;
        opt_ref_list_append(&m->leg_demand[t][use.index], leg);
      }
    }
  }
  return used;
}

void log_leg_demand(const Belu_Opt_Manager* m) {
  base_log("opt_debug_decmps", "Decomp:\n");
  for (int32_t t = 0; t < m->num_od; ++t) {
    base_log("opt_debug", "OD %d\n", m->opt_start_period + t);
    for (int32_t r = 0; r < m->num_rc; ++r) {
      base_log("opt_debug", "RC Index %d\n", r);
      const OD_RC_Leg_Demand& list = m->leg_demand[t][r];
      for (int32_t i = 0; i < list.size; ++i) {
        const auto* leg = opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(list, i);
        base_log("opt_debug", "Rate: %f Leg_Rate: %f, Los: %d, Pl: %f, Bucket_index: %d\n",
                 leg->los_demand->price, leg->leg_rate, leg->los_demand->los, leg->pl,
                 leg->bucket_index);
      }
      base_log("opt_debug", "\n");
    }
  }
}

const Output_Adapter_Params kLegDemandTemplate = {
    nullptr,
    "all_leg_dmd",
    OUTPUT_MODE_REPLACE,
    OUTPUT_CONNECTION_NATIVE,
    0,
    16,
    {"instance_id", "resource_id", "service_start", "service_length", "customer_segment_id",
     "demand", "demand_var", "resource_rate", "service_period", "original_rate", "marginal_rate",
     "opt_flag", "force_open_flag", "cancel_rate", "noshow_rate", "wash_rate"},
    {"int", "int", "int", "int", "double", "double", "double", "double", "int", "double", "double",
     "int", "int", "double", "double", "double"},
    {}};

}  // namespace

extern "C" {

int32_t belu_opt_decmps(Belu_Opt_Manager* m, Belu_Opt_Los_Prod_Demand** demands, int32_t count) {
  base_log("opt_debug_main", "Entering belu_opt_decmps... \n");
  base_assert(m != nullptr && m->leg_demand != nullptr, "this->leg_demand != NULL", __FILE__,
              __LINE__, "Stay decomposition on a manager without leg-demand tables");
  // After the final price decision the bid prices that priced it stay in force.
  double** bid_price = m->bar_decided == 1 ? m->prev_bid_price : m->bid_price;
  if (m->leg_res_demand_mem_block == nullptr) allocate_block(m, demands, count);
  decompose(m, demands, count, bid_price);

  if (base_debug_flag_enabled("opt_debug_decmps")) log_leg_demand(m);
  if (base_debug_flag_enabled("qdx_out_decmps")) belu_opt_decmps_write_leg_demand(m);
  base_log("opt_debug_main", "Returning from belu_opt_decmps. \n");
  return 0;
}

void belu_opt_decmps_write_leg_demand(Belu_Opt_Manager* m) {
  Output_Adapter_Params params = kLegDemandTemplate;
  const int32_t instance_id = m->instance != nullptr ? m->instance->id : 0;
  std::snprintf(params.table_name, sizeof params.table_name, "all_leg_dmd_%d_%d", instance_id,
                m->iteration);
  if (m->table_data_path != nullptr) adapter_set_data_path(m->table_data_path);
  Output_Adapter* out = output_adapter_create(&params, m->table_subdirectory);
  Belu_Resource** resources = m->instance != nullptr ? m->instance->resource_list : nullptr;
  for (int32_t t = 0; t < m->num_od; ++t) {
    for (int32_t r = 0; r < m->num_rc; ++r) {
      const OD_RC_Leg_Demand& list = m->leg_demand[t][r];
      const int32_t resource_id =
          resources != nullptr && resources[r] != nullptr ? resources[r]->id : r;
      for (int32_t i = 0; i < list.size; ++i) {
        const auto* leg = opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(list, i);
        const Belu_Opt_Los_Prod_Demand* d = leg->los_demand;
        const Belu_Customer_Segment* cs = d->prod_cs != nullptr ? d->prod_cs->cs : nullptr;
        const double c = d->cancel_rate;
        const double n = d->noshow_rate;
        io_set_int(out, 0, instance_id);
        io_set_int(out, 1, resource_id);
        io_set_int(out, 2, d->arrival_dt);
        io_set_int(out, 3, d->los);
        io_set_double(out, 4, cs != nullptr ? cs->id : base_missing_value());
        io_set_double(out, 5, leg->demand);
        io_set_double(out, 6, leg->variance);
        io_set_double(out, 7, leg->leg_rate);
        io_set_int(out, 8, m->opt_start_period + t);
        io_set_double(out, 9, d->los_price);
        io_set_double(out, 10, d->price);
        io_set_int(out, 11, d->opt_flag);
        io_set_int(out, 12, leg->force_open);
        io_set_double(out, 13, c);
        io_set_double(out, 14, n);
        io_set_double(out, 15, c + n - c * n);
        output_adapter_add_row(out);
      }
    }
  }
  output_adapter_close(out);
  output_adapter_destroy(out);
}

}  // extern "C"
