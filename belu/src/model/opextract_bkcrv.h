// Booking curves of a forecast instance: each loaded curve is sorted by days to arrival,
// expanded to one point per whole day, and given per day its remaining-demand multiplier and
// the share of the remaining demand each booking window still receives. The lookups read
// both at any dta, interpolating between days.
#ifndef BELU_MODEL_OPEXTRACT_BKCRV_H
#define BELU_MODEL_OPEXTRACT_BKCRV_H

#include <cstdint>

#include "model/opextract_records.h"

extern "C" {

void copy_bkcrv_data_item(const BKCRV_Data_Item* source, BKCRV_Data_Item* target);
void quicksort_double(double* a, int32_t lo, int32_t hi);
void sort_orig_bkcrv(RemDmd_Multiplier_Helper* curve);
void expand_orig_bkcrv(Belu_OPExtract_Helper* helper, RemDmd_Multiplier_Helper* curve);
void belu_opextract_bkcrv_multipliers(Belu_OPExtract_Helper* helper,
                                      RemDmd_Multiplier_Helper* curve);
void belu_opextract_bkcrv_multipliers2(Belu_OPExtract_Helper* helper,
                                       RemDmd_Multiplier_Helper* curve);
double belu_opextract_remdmd_window_share(const RemDmd_Multiplier_Helper* curve, double dta,
                                          int32_t window_pos);
double belu_opextract_remdmd_lookup_multiplier(const RemDmd_Multiplier_Helper* curve, double dta);
// The value at ind on the line through (left, lv) and (right, rv); ind outside [left, right]
// logs at "ERROR", which ends the unit of work.
double linear_interpolation(double left, double ind, double right, double lv, double rv);
}

#endif
