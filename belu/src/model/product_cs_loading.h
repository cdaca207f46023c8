// The load tasks that fill an instance's product-segment pairs with their demand side (demand,
// control groups, prices, cancellation and rebooking terms, revenue adjustments) and read the
// segment ranks and remaining-demand overrides. Argument of each task: the Multi_Instance.
#ifndef BELU_MODEL_PRODUCT_CS_LOADING_H
#define BELU_MODEL_PRODUCT_CS_LOADING_H

struct Command;
struct Multi_Instance;

extern "C" {

// Workflows 1 and 2: demand (demand_forecast, or under OPEMODE=1 get_demand_fcst), the
// decision controls and control groups, price overrides, the price grid, the check that every
// instance has a price in its horizon (message 58), cancel-rebook terms, cancellation and
// no-show forecasts (OPEMODE=0 only), refunds, and the revenue adjustments with the valuing of
// the stays on the books. Runs after the pairs are indexed (belu_instance_initialize_prod_cs).
void belu_instances_opt_load_product_cs_info(void* multi_instance, Command* cmd);
// Workflow 3: the booking pace in place of the demand forecast, and the reduced price,
// override and cancellation tables at the instance's one night.
void belu_instances_opt_load_product_cs_info_dp(void* multi_instance, Command* cmd);

// Values every stay on the books of the group's instances that are not failed: its revenue
// adjustment (Sold_Info rev_adj) from the pair's adjustments, or from the revenue adjustment
// of the price point nearest to the stay's unit revenue.
void belu_instances_apply_revenue_adjustment(Multi_Instance* multi_instance);

// The demand of each instance of the group from the forecast extraction of its forecast
// instance (OPEMODE=1).
void get_demand_fcst(Multi_Instance* multi_instance, Command* cmd);

// customer_segment_rank_config for the group's instances.
void belu_instances_opt_load_res_cs_info(void* multi_instance, Command* cmd);
// remaining_demand_override of the group's forecast instances (6 columns, or 9 under
// OPEMODE=1); runs after the product-segment task.
void belu_load_demand_overrides(void* multi_instance, Command* cmd);
}

#endif
