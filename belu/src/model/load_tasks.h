// The loading of a data path's instances: the forecast instances of the data path, read once
// before any chunk, and the load tasks that a chunk's task graph runs for each of its
// Multi_Instances (argument: the Multi_Instance; the worker's data path is its path).
//
// A load task never stops at a bad table or row: findings are reported by message number and
// put the instances concerned into the fatal state, and later reads of the task leave failed
// instances out. In data-quality mode a task ends by appending its findings to dq_messages of
// the data path.
#ifndef BELU_MODEL_LOAD_TASKS_H
#define BELU_MODEL_LOAD_TASKS_H

struct Command;

extern "C" {

// Reads the forecast-instance tables of the thread's data path (instance_map, the forecast
// instances' parameters, service lengths, booking windows, product-segment attributes and
// product definitions) and checks each forecast instance's booking windows. Runs once per
// data path, on the command's thread, before the first chunk.
void belu_instances_opt_load_fcst_instance_info(Command* cmd);

// The first load task of every graph: joins each instance to its forecast instance, reads the
// instance parameters (the data path's defaults, then the instance's own rows), validates
// them and allocates the per-period arrays.
void belu_instances_opt_load_instance_info(void* multi_instance, Command* cmd);

// Products' resources, capacities, cost of walk, overbooking and upgrade bounds, upgrade
// paths and occupancy targets, with the checks of capacity, revenue shares and upgrade
// cycles (workflows 1 and 2). Needs the instances' products (from their forecast instance).
void belu_instances_opt_load_product_resource_info(void* multi_instance, Command* cmd);
// The same for workflow 3: one resource per product, one capacity and cost of walk per
// resource at the instance's service start; no bounds, paths or targets.
void belu_instances_opt_load_product_resource_info_dp(void* multi_instance, Command* cmd);
}

#endif
