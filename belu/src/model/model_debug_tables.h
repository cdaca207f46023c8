// The data model's debug tables: with OPT_WRITE=1 what each instance holds after loading is
// appended to tables in the "opt_write" subfolder of its data path (made when missing), so a
// run's inputs can be inspected as the engine understood them.
#ifndef BELU_MODEL_MODEL_DEBUG_TABLES_H
#define BELU_MODEL_MODEL_DEBUG_TABLES_H

struct Belu_Instance;
struct Belu_Prod_Cs;
struct Belu_Product;
struct Belu_Res_Cs;
struct Belu_Resource;
struct Output_Adapter;
struct Output_Adapter_Params;

// Opens an append writer on a copy of the template in "opt_write", making the folder first.
// The copy must outlive the writer.
Output_Adapter* belu_open_debug_table(Output_Adapter_Params* copy);
// Closes and frees it.
void belu_close_debug_table(Output_Adapter* table);

extern "C" {

// instance_parameter, booking_window_config, pricing_control, customer_segment.
void belu_instance_write_debug_tables(Belu_Instance* instance);
// resource_index, then per period resource_capacity, cost_of_walk, ovbk_upgrade_config and
// occupancy_constraint, then upgrade_path.
void belu_resource_write_debug_tables(Belu_Resource* resource);
// product_definition, product_index.
void belu_product_write_debug_tables(Belu_Product* product);
// Per cell cancel_noshow_fcst with its demand_fcst and merged_price_grid rows, then
// cancel_rebook_fcst, then sold_info.
void belu_prod_cs_write_debug_tables(Belu_Prod_Cs* pair, Belu_Instance* instance);
// customer_segment_rank.
void belu_res_cs_write_debug_table(Belu_Res_Cs* res_cs);
}

#endif
