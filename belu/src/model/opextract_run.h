// The forecast extraction of one forecast instance: its output tables become arrival demand
// per night and length of stay, and its booking curves remaining-demand multipliers and
// window shares; the queries read the result.
#ifndef BELU_MODEL_OPEXTRACT_RUN_H
#define BELU_MODEL_OPEXTRACT_RUN_H

#include <cstdint>

#include "model/opextract_records.h"

struct Command;

extern "C" {

// Loads, converts and prepares everything of the forecast instance; never stops early on bad
// data (each problem is a finding). NULL when the helper cannot be made.
Belu_OPExtract_Helper* belu_opextract_run(int32_t fcst_instance_id);
// Turns the base occupancy of each night into arrivals per length of stay (in place).
void belu_opextract_occupancy_to_arrivals(Belu_OPExtract_Helper* helper);
// The steps of belu_opextract_run after loading, one by one:
// the conversion above, then each item's standard deviation (its share of the night's, 0 for a
// night of no demand) and the arrival demand map under (forecast instance, segment, product,
// night, length), as "16_1_1_19820_7_";
void belu_opextract_demand_conversion(Belu_OPExtract_Helper* helper);
// each loaded booking curve checked, sorted, expanded and given its multipliers (by
// bkcrv_mode), in the map's order;
void belu_opextract_process_booking_curves(Belu_OPExtract_Helper* helper);
// and the converted demand written as the table "_arrival_demand_fcst" (replaced) in the
// folder "output" of the thread's data path, made when missing: one row per night and length.
void belu_opextract_write_output(Belu_OPExtract_Helper* helper);
// The arrival demand of an FCP key, night and length of stay, or NULL with a warning.
Arrival_Los_Dmd_Item* query_arrival_los_demand(Belu_OPExtract_Helper* helper, const char* fcp_key,
                                               int32_t service_dt, int32_t service_length);
double query_noshow(Belu_OPExtract_Helper* helper, const char* fcp_key, int32_t service_dt);
double query_beta(Belu_OPExtract_Helper* helper, const char* fcp_key, int32_t service_dt,
                  int32_t bkwnd_id);
// The ordinary missing value with a warning when there is none.
double query_ref_price(Belu_OPExtract_Helper* helper, const char* fcp_key, int32_t service_dt,
                       int32_t service_length, int32_t bkwnd_id);

// Load task (OPEMODE=1): the extraction of each instance's forecast instance, once, under its
// lock; a failure makes the instance (and the group's later instances of that forecast
// instance) fatal and ends the task.
void belu_instances_opt_load_opextract_info(void* multi_instance, Command* cmd);
// Task after the load graph: destroys the group's extraction results.
void belu_instances_freeup_opextract_result(void* multi_instance, Command* cmd);
}

#endif
