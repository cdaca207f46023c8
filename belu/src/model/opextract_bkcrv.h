// Booking curves of a forecast instance: each loaded curve is sorted by days to arrival,
// expanded to one point per whole day, and given per day its remaining-demand multiplier and
// the share of the remaining demand each booking window still receives. The lookups read
// both at any dta, interpolating between days.
#ifndef BELU_MODEL_OPEXTRACT_BKCRV_H
#define BELU_MODEL_OPEXTRACT_BKCRV_H

#include <cstdint>

#include "model/opextract_records.h"

// The farthest a booking curve may reach before arrival when its forecast instance configures
// no booking window that says so: ten years. A curve is expanded to a point per day, so this
// also bounds what one curve takes.
constexpr int32_t OPEXTRACT_MAX_CURVE_DAYS = 3660;

extern "C" {

// How many days before arrival the booking curves of the helper's forecast instance may reach:
// the end of the farthest booking window of the configuration its BOOKING_HORIZON names (no
// booking is taken earlier than that), and never more than OPEXTRACT_MAX_CURVE_DAYS, which
// also stands where no such configuration is loaded. *config_id gets the configuration the
// bound comes from, or -1 for the ceiling.
int32_t opextract_curve_days_bound(const Belu_OPExtract_Helper* helper, int32_t* config_id);
// Reports a point of the helper's curves that lies beyond that bound (where names where it was
// read: a table's row and column, or the curve's key). Up to OPEXTRACT_MAX_CURVE_DAYS it is a
// warning and the point is used; beyond, an error that makes the forecast instance's
// optimisation instances stop, and the curve check leaves the curve out.
void opextract_report_far_curve_point(Belu_OPExtract_Helper* helper, double dta, const char* where);

// Whether a loaded point can take part in a curve: its days to arrival a whole number of 0 or
// more, its value a number from 0 to BELU_MAX_DEMAND (bookings to come, or their share).
int32_t opextract_curve_point_is_sound(double dta, double value);
// Checks the loaded points of the curve under key before it is sorted: a point that is not
// sound or lies beyond OPEXTRACT_MAX_CURVE_DAYS (both reported where it was read) or two
// points at one dta (reported here) leave the whole curve out: its points are dropped,
// so it is never expanded and no demand uses it. 1 when the curve is kept.
int32_t opextract_check_curve(Belu_OPExtract_Helper* helper, const char* key,
                              RemDmd_Multiplier_Helper* curve);

// Adds a loaded point to the curve of byvar_key, made when new (the map keeps the key; for
// an existing curve it is freed): the point joins the curve's loaded points and widens its
// days-to-arrival range. A NULL key or point is a finding and adds nothing (the key is freed
// all the same); a point that is not sound or lies beyond OPEXTRACT_MAX_CURVE_DAYS is a finding
// and leaves its curve out at the curve check.
void load_orig_bkcrv_data(Belu_OPExtract_Helper* helper, char* byvar_key, BKCRV_Data_Item* item);
// The same without the checks, for a loader that has checked and reported the point itself.
void opextract_add_curve_point(Belu_OPExtract_Helper* helper, char* byvar_key,
                               BKCRV_Data_Item* item);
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
