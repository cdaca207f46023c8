// Keys of the forecast extraction and its small text utilities.
//
// A key is a sequence of ints, each written in decimal and closed by "_" (7, 2, 15 give
// "7_2_15_"), so two different sequences never give the same text. Keys have no length
// limit. The FCP key is forecast instance, customer segment and product. A family's lookup key
// is its attribute key (the values of its attribute variables in one
// customer_segment_product_attr row, in the iteration order of the family's attribute map)
// followed by its date part (the values of its calendar variables for one night, in the
// iteration order of its calendar map); the family's data rows are keyed the same way.
//
// Every text returned is new, from the calling thread's pool, and belongs to the caller
// (free strlen + 1 bytes with base_free). Problems are reported through
// opextract_report_error for the helper's forecast instance.
#ifndef BELU_MODEL_OPEXTRACT_UTILITY_H
#define BELU_MODEL_OPEXTRACT_UTILITY_H

#include <cstdint>

struct Belu_OPExtract_Helper;
struct ByVar_Helper;

// Family names, as by_var_list names them.
inline constexpr char OPEXTRACT_LOS_FAMILY[] = "LOS_EST_BY_VAR";
inline constexpr char OPEXTRACT_BKCRV_FAMILY[] = "BKCRV_EST_BY_VAR";
inline constexpr char OPEXTRACT_NOSHOW_FAMILY[] = "NOSHOW_EST_BY_VAR";
inline constexpr char OPEXTRACT_ELASTICITY_FAMILY[] = "ELASTICITY_EST_BY_VAR";

extern "C" {

// The key of count ints ("" for count 0); NULL for a NULL array.
char* int_array_to_key(const int32_t* values, int32_t count);
// a + b; a copy of the other when one is NULL; NULL when both are.
char* concat_strings(const char* a, const char* b);

// key followed by the number and "_" ("%d" or "%f"), as a new text; key (NULL: none) is freed.
// On NULL, 1, 1.532, -0.6738 they give "1_1.532000_-0.673800_".
char* append_int_key_part(char* key, int32_t value);
char* append_double_key_part(char* key, double value);

// Fills the attribute map of the family that helper->cur_handling_byvar names: FCP key ->
// attribute key, for every customer_segment_product_attr row (a later row with the same FCP
// key replaces the earlier). An attribute variable that is no column of that table leaves
// the map empty.
void map_byvars(Belu_OPExtract_Helper* helper);

// The date part of family for a night under an FCP key, or NULL after reporting why (no model
// parameters for the key, no season configuration, the night in no season, DOW_ID without a
// dow configuration for the night's weekday). SERVICE_LENGTH_ID and BOOKING_WINDOW_ID add
// nothing.
char* map_date_to_syskey(int32_t date, Belu_OPExtract_Helper* helper, ByVar_Helper* family,
                         const char* fcp_key);
// The booking-curve key: the BKCRV family's attribute key + date part, SERVICE_LENGTH_ID
// taking service_length_id. NULL without a message when the FCP key has no attribute key.
char* map_date_to_syskey_with_service_length_id(const char* fcp_key, int32_t date,
                                                int32_t service_length_id,
                                                Belu_OPExtract_Helper* helper);
// The beta lookup key: the ELASTICITY family's attribute key + date part, BOOKING_WINDOW_ID
// taking booking_window_id. NULL without a message when the FCP key has no attribute key.
char* map_date_to_syskey_with_booking_window_id(const char* fcp_key, int32_t date,
                                                int32_t booking_window_id,
                                                Belu_OPExtract_Helper* helper);
// The LOS lookup key of (forecast instance, segment, product) and a night, or NULL with a
// warning.
char* form_los_dist_lookup_key(int32_t forecast_instance_id, int32_t customer_segment_id,
                               int32_t product_id, int32_t date, Belu_OPExtract_Helper* helper);
// The no-show lookup key, or NULL (no attribute key: no message).
char* form_noshow_lookup_key(const char* fcp_key, int32_t date, Belu_OPExtract_Helper* helper);

// Removes every ' ' in place. NULL: nothing.
void remove_blanks(char* text);
// A new upper-case copy; NULL for NULL.
char* upper_case_copy(const char* text);

// A finding of the forecast instance: a data-quality message (instance type 1, severity 1
// when is_error else 2, name in the table-name position) and the text logged at "DQE" or
// "DQW". NULL text: nothing.
void opextract_report_error(int32_t forecast_instance_id, const char* name, const char* text,
                            int32_t is_error);
// The same with a formatted text.
void opextract_report(int32_t forecast_instance_id, const char* name, int32_t is_error,
                      const char* format, ...) __attribute__((format(printf, 4, 5)));

// Whether a by-variable or attribute name from by_var_list may be used as a column name: a
// plain identifier [A-Za-z_][A-Za-z0-9_]* of at most 32 characters.
int opextract_is_plain_identifier(const char* name);
// Why a name from by_var_list cannot be used as a column name, or NULL when it can: it must be a
// plain identifier and no word of SQL, since the reads write it into their query text as it is.
const char* opextract_column_name_problem(const char* name);
}

#endif
