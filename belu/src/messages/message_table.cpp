// The messages of group zrbelua, by number: texts in 16-bit characters and their argument
// signatures, at the same index of two tables. Entry 0 is the catalog's header.
#include "messages/message_table.h"

const char16_t* const kMessageTexts[kMessageCount + 1] = {
    u"name: zrbelua, lang: en, group#:   281, Msg Cnt: 80",  // 0
    u" PROCEDURE BELU encountered a generic error.",         // 1
    u"The following optimization instance is set to a fatal error state: "
    u"OPTIMIZATION_INSTANCE_ID=%d. Processing will be stopped for this optimization instance.",  // 2
    u"The following optimization instance is set to a non-fatal error state: "
    u"OPTIMIZATION_INSTANCE_ID=%d. Processing will continue.",  // 3
    u"The following optimization instance is set to a warning state: OPTIMIZATION_INSTANCE_ID=%d. "
    u"Processing will continue.",                                                              // 4
    u"Loading Data Error - run out of memory while trying to load data table of \"%.*s\"",     // 5
    u"There is no rows in Table %s.",                                                          // 6
    u"There is no rows in Table %s. The SQL query in used was {%s}.",                          // 7
    u"Unexpected fractional value in Table %s, Row %d: %v = %g.",                              // 8
    u"The following combination in %s table is invalid: OPTIMIZATION_INSTANCE_ID=%d, %s=%d.",  // 9
    u"Invalid FORECAST_INSTANCE_ID in %s table: FORECAST_INSTANCE_ID=%d.",                     // 10
    u"The following combination in Table %s is invalid: FORECAST_INSTANCE_ID=%d, SERVICE_START=%d "
    u"because no optimization instance is mapped from these keys. The corresponding record is "
    u"ignored.",                                                                    // 11
    u"Invalid OPTIMIZATION_INSTANCE_ID in %s table: OPTIMIZATION_INSTANCE_ID=%d.",  // 12
    u"OPT_START_PERIOD or OPT_END_PERIOD is not equal to SERVICE_START value specified in "
    u"INSTANCE_MAP table for the following optimization instance: OPTIMIZATION_INSTANCE_ID=%d.",  // 13
    u"The following combination in %s table is invalid: OPTIMIZATION_INSTANCE_ID=%d, "
    u"PRODUCT_ID=%d, CUSTOMER_SEGMENT_ID=%d.",  // 14
    u"The following combination in %s table is invalid: OPTIMIZATION_INSTANCE_ID=%d, "
    u"CUSTOMER_SEGMENT_ID=%d, RESOURCE_ID=%d.",                        // 15
    u"The following value in Table %s, Row %d, is invalid: %v = %s.",  // 16
    u"PROCEDURE BELU cannot find %v table.",                           // 17
    u"PROCEDURE BELU cannot find %v table in the input data library of the optimization instances "
    u"identified by: %s.",  // 18
    u"PROCEDURE BELU cannot find %v table in the input data library of the optimization instance "
    u"identified by %s.",                                             // 19
    u"Unexpected missing value for %s in Table %s, Row %d.",          // 20
    u"Loading Data Error - negative date to arrival (DTA) is found",  // 21
    u"There is no valid service length values defined for the following optimization instance: "
    u"OPTIMIZATION_INSTANCE_ID=%d.",  // 22
    u"There is no effective capacity for the following combination: OPTIMIZATION_INSTANCE_ID=%d, "
    u"RESOURCE_ID=%d, SERVICE_PERIOD=%d.",  // 23
    u"There is no valid resource or customer segment defined for the following optimization "
    u"instance: OPTIMIZATION_INSTANCE_ID=%d.",                                              // 24
    u"The following value in Table %s, Row %d, is invalid for a priceable item: %v = %s.",  // 25
    u"The following value in Table %s, Row %d, is invalid for a non-priceable item: %v = %s.",  // 26
    u"Loading Data Error - the booking_window_id or the service date indicates this period is in "
    u"history - disregarding demand presented in product_id \"%d\" customer_segment_id \"%d\" "
    u"service_start \"%d\" booking_window_id \"%d\"",    // 27
    u"PROCEDURE BELU ignored an irrelevant table: %v.",  // 28
    u"The following combination in BOOKING_PACE_FORECAST table has invalid CUMULATIVE_DEMAND "
    u"table: OPTIMIZATION_INSTANCE_ID=%d, PRODUCT_ID=%d, CUSTOMER_SEGMENT_ID=%d, "
    u"BOOKING_WINDOW_ID=%d, CUMULATIVE_DEMAND=%f.",  // 29
    u"The following combination has duplicate records in BOOKING_WINDOW_CONFIG table: "
    u"BOOKING_WINDOW_CONFIG_ID=%d, BOOKING_WINDOW_ID=%d. Only the first record for this "
    u"combination is read in.",  // 30
    u"Booking windows are not configured correctly for the following optimization instance: "
    u"OPTIMIZATION_INSTANCE_ID=%d.",  // 31
    u"BOOKING_WINDOW_CONFIG_ID, BOOKING_WINDOW_ID, BOOKING_WINDOW_START, and BOOKING_WINDOW_END "
    u"must be positive integers. Check BOOKING_WINDOW_CONFIG_ID %d in BOOKING_WINDOW_CONFIG table "
    u"for violation.",  // 32
    u"BOOKING_WINDOW_END of one booking window must equal to BOOKING_WINDOW_START of the booking "
    u"window right after it. Check the following combination in BOOKING_WINDOW_CONFIG table for "
    u"violation: BOOKING_WINDOW_CONFIG_ID=%d, BOOKING_WINDOW_ID=%d and %d.",  // 33
    u"The starting booking window must have BOOKING_WINDOW_START=0. Check "
    u"BOOKING_WINDOW_CONFIG_ID=%d in BOOKING_WINDOW_CONFIG table for violation.",  // 34
    u"BOOKING_WINDOW_START must be less than BOOKING_WINDOW_END. Check BOOKING_WINDOW_CONFIG_ID %d "
    u"in BOOKING_WINDOW_CONFIG table for violation.",  // 35
    u"The following combination in %s table has invalid BOOKING_WINDOW_ID: "
    u"OPTIMIZATION_INSTANCE_ID=%d, PRODUCT_ID=%d, CUSTOMER_SEGMENT_ID=%d, BOOKING_WINDOW_ID=%d. "
    u"The corresponding record is ignored.",  // 36
    u"The following combination in CANCEL_NOSHOW_FORECAST table has invalid CANCEL_RATE or "
    u"NOSHOW_RATE: OPTIMIZATION_INSTANCE_ID=%d, PRODUCT_ID=%d, CUSTOMER_SEGMENT_ID=%d, "
    u"SERVICE_START=%d, SERVICE_LENGTH=%d, CANCEL_RATE=%f, NOSHOW_RATE=%f.",  // 37
    u"The following combination in %s table has invalid SERVICE_START or SERVICE_LENGTH: "
    u"OPTIMIZATION_INSTANCE_ID=%d, PRODUCT_ID=%d, CUSTOMER_SEGMENT_ID=%d, SERVICE_START=%d, "
    u"SERVICE_LENGTH=%d. The corresponding record is ignored.",  // 38
    u"The following combination in CANCEL_NOSHOW_REFUND_CONFIG table has invalid CANCEL_REFUND_PCT "
    u"or NOSHOW_REFUND_PCT: OPTIMIZATION_INSTANCE_ID=%d, PRODUCT_ID=%d, CUSTOMER_SEGMENT_ID=%d, "
    u"SERVICE_START=%d, SERVICE_LENGTH=%d, CANCEL_REFUND_PCT=%f, NOSHOW_REFUND_PCT=%f.",  // 39
    u"The following combination in CANCEL_REBOOK_CONFIG table has invalid PENALTY: "
    u"OPTIMIZATION_INSTANCE_ID=%d, PRODUCT_ID=%d, CUSTOMER_SEGMENT_ID=%d, PENALTY_TYPE=%d, "
    u"PENALTY=%f.",  // 40
    u"The following combination in CANCEL_REBOOK_CONFIG table has invalid PENALTY_TYPE: "
    u"OPTIMIZATION_INSTANCE_ID=%d, PRODUCT_ID=%d, CUSTOMER_SEGMENT_ID=%d, PENALTY_TYPE=%d.",  // 41
    u"The following combination in CUSTOMER_SEGMENT_PRODUCT_ATTR table has invalid PRICEABLE: "
    u"FORECAST_INSTANCE_ID=%d, PRODUCT_ID=%d, CUSTOMER_SEGMENT_ID=%d, PRICEABLE=%d.",  // 42
    u"The following combination has duplicate records in CUSTOMER_SEGMENT_PRODUCT_ATTR table: "
    u"FORECAST_INSTANCE_ID=%d, PRODUCT_ID=%d, CUSTOMER_SEGMENT_ID=%d.",  // 43
    u"The following combination has duplicate records in CUSTOMER_SEGMENT_RANK_CONFIG table: "
    u"OPTIMIZATION_INSTANCE_ID=%d, CUSTOMER_SEGMENT_ID=%d, RESOURCE_ID=%d.",  // 44
    u"The following combination in CUSTOMER_SEGMENT_RANK_CONFIG table has invalid RANK: "
    u"OPTIMIZATION_INSTANCE_ID=%d, CUSTOMER_SEGMENT_ID=%d, RESOURCE_ID=%d, RANK=%d. RANK must be a "
    u"positive integer.",  // 45
    u"The following combination in COST_OF_WALK_CONFIG table has invalid COST_OF_WALK: "
    u"OPTIMIZATION_INSTANCE_ID=%d, RESOURCE_ID=%d, SERVICE_PERIOD=%d, COST_OF_WALK=%f.",  // 46
    u"The following combination in COST_OF_WALK_CONFIG table has invalid RESOURCE_ID: "
    u"OPTIMIZATION_INSTANCE_ID=%d, RESOURCE_ID=%d.",  // 47
    u"More than one anchor is defined in DECISION_CONTROL_CONFIG table for the following "
    u"combination: OPTIMIZATION_INSTANCE_ID=%d, CONTROL_GROUP_ID=%d.",  // 48
    u"Control type AN is not supported by RLP method.",                 // 49
    u"The following combination has duplicate records in DECISION_CONTROL_CONFIG table: "
    u"OPTIMIZATION_INSTANCE_ID=%d, PRODUCT_ID=%d, CUSTOMER_SEGMENT_ID=%d.",  // 50
    u"All product and customer segment pairs in the same control group must have the same booking "
    u"window configuration. Check the following combination for violation: "
    u"OPTIMIZATION_INSTANCE_ID=%d, CONTROL_GROUP_ID=%d, anchor PRODUCT_ID=%d, anchor "
    u"CUSTOMER_SEGMENT_ID=%d, linked PRODUCT_ID=%d, linked CUSTOMER_SEGMENT_ID=%d.",  // 51
    u"The following combination in DECISION_CONTROL_CONFIG table has invalid CONTROL_TYPE: "
    u"OPTIMIZATION_INSTANCE_ID=%d, PRODUCT_ID=%d, CUSTOMER_SEGMENT_ID=%d, CONTROL_TYPE=%.*s.",  // 52
    u"Anchor is not defined in DECISION_CONTROL_CONFIG table for the following combination: "
    u"OPTIMIZATION_INSTANCE_ID=%d, CONTROL_GROUP_ID=%d.",  // 53
    u"The following combination in DEMAND_FORECAST table represents a booking window that is "
    u"entirely in the history: OPTIMIZATION_INSTANCE_ID=%d, SERVICE_START=%d, "
    u"BOOKING_WINDOW_ID=%d. The corresponding record is ignored.",  // 54
    u"The following combination has inconsistent BOOKING_WINDOW_ID values in %s table: "
    u"OPTIMIZATION_INSTANCE_ID=%d, PRODUCT_ID=%d, CUSTOMER_SEGMENT_ID=%d.",  // 55
    u"The following combination in DEMAND_FORECAST table has invalid DEMAND: "
    u"OPTIMIZATION_INSTANCE_ID=%d, PRODUCT_ID=%d, CUSTOMER_SEGMENT_ID=%d, SERVICE_START=%d, "
    u"SERVICE_LENGTH=%d, DEMAND=%f.",  // 56
    u"The following combination in DEMAND_FORECAST table has invalid SERVICE_LENGTH: "
    u"OPTIMIZATION_INSTANCE_ID=%d, PRODUCT_ID=%d, CUSTOMER_SEGMENT_ID=%d, SERVICE_START=%d, "
    u"SERVICE_LENGTH=%d.",  // 57
    u"There is no future demand forecast for the following optimization instance: "
    u"OPTIMIZATION_INSTANCE_ID=%d.",  // 58
    u"The following combination exists in DEMAND_FORECAST table but not in PRICE_GRID_FORECAST "
    u"table: OPTIMIZATION_INSTANCE_ID=%d, PRODUCT_ID=%d, CUSTOMER_SEGMENT_ID=%d, SERVICE_START=%d, "
    u"SERVICE_LENGTH=%d, PRICE_ID=%d. The corresponding record in DEMAND_FORECAST table is "
    u"ignored.",  // 59
    u"The following combination is nonpriceable but has positive PRICE_ID values in %s table: "
    u"OPTIMIZATION_INSTANCE_ID=%d, PRODUCT_ID=%d, CUSTOMER_SEGMENT_ID=%d.",  // 60
    u"The following combination in DEMAND_FORECAST table represents a service start period that is "
    u"outside of optimization horizon: OPTIMIZATION_INSTANCE_ID=%d, PRODUCT_ID=%d, "
    u"CUSTOMER_SEGMENT_ID=%d, SERVICE_START=%d. The corresponding record is ignored.",  // 61
    u"The following combination is priceable but has PRICE_ID=-1 in DEMAND_FORECAST table: "
    u"OPTIMIZATION_INSTANCE_ID=%d, PRODUCT_ID=%d, CUSTOMER_SEGMENT_ID=%d.",  // 62
    u"The following combination has duplicate records in INSTANCE_MAP table: "
    u"FORECAST_INSTANCE_ID=%d, SERVICE_START=%d. Only the first record is read in.",  // 63
    u"The following combination in INSTANCE_MAP table has invalid OPTIMIZATION_INSTANCE_ID or "
    u"FORECAST_INSTANCE_ID: OPTIMIZATION_INSTANCE_ID=%d, FORECAST_INSTANCE_ID=%d.",  // 64
    u"The following optimization instance is not mapped to any forecast instance: "
    u"OPTIMIZATION_INSTANCE_ID=%d.",  // 65
    u"The following combination in OCCUPANCY_TARGET_CONFIG table has invalid OCCUPANCY_PCT: "
    u"OPTIMIZATION_INSTANCE_ID=%d, RESOURCE_ID=%d, SERVICE_PERIOD=%d, OCCUPANCY_PCT=%f.",  // 66
    u"The following combination in OCCUPANCY_TARGET_CONFIG table is invalid: "
    u"OPTIMIZATION_INSTANCE_ID=%d, RESOURCE_ID=%d.",  // 67
    u"PROCEDURE BELU ignored the following overbooking override and upgrade upper bound: "
    u"OPTIMIZATION_INSTANCE_ID=%d, SERVICE_PERIOD=%d, RESOURCE_ID=%d, OVERBOOKING_OVERRIDE=%d, "
    u"UPGRADE_UPPER_BOUND=%d.",  // 68
    u"Overbooking configuration is ignored for the following combination because the service "
    u"period is outside of optimization horizon: OPTIMIZATION_INSTANCE_ID=%d, SERVICE_PERIOD=%d.",  // 69
    u"OVERBOOKING_UPPER_BOUND is set to 0 for the following combination because COST_OF_WALK is "
    u"not defined: OPTIMIZATION_INSTANCE_ID=%d, SERVICE_PERIOD=%d, RESOURCE_ID=%d.",  // 70
    u"Occupancy target defined in OCCUPANCY_TARGET_CONFIG table for the following combination is "
    u"ignored because the service period is outside of optimization horizon: "
    u"OPTIMIZATION_INSTANCE_ID=%d, SERVICE_PERIOD=%d.",  // 71
    u"An error is detected in PRODUCT_DEFINITION table. The revenue percent for all resources "
    u"belonging to the following product does not add up to 100: OPTIMIZATION_INSTANCE_ID=%d, "
    u"PRODUCT_ID=%d.",  // 72
    u"The following product and customer segment pair does not have the same PRICE_ID values as "
    u"its anchor for SERVICE_START=%d and SERVICE_LENGTH=%d: OPTIMIZATION_INSTANCE_ID=%d, "
    u"PRODUCT_ID=%d, CUSTOMER_SEGMENT_ID=%d.",  // 73
    u"PRICE is either not specified or less than 0 for the following combination: "
    u"OPTIMIZATION_INSTANCE_ID=%d, PRODUCT_ID=%d, CUSTOMER_SEGMENT_ID=%d, PRICE_ID=%d, "
    u"SERVICE_START=%d, SERVICE_LENGTH=%d.",  // 74
    u"The following value in Table %s, Row %d, is invalid: %v = %s. Price overrides cannot be "
    u"applied to pairs of product and customer segment that are price-linked to an anchor.",  // 75
    u"PROCEDURE BELU ignored the following combination in REMAINING_DEMAND_OVERRIDE table because "
    u"the service start period is outside of optimization horizon [%d, %d]: "
    u"FORECAST_INSTANCE_ID=%d, SERVICE_START=%d.",  // 76
    u"PROCEDURE BELU ignored a row in REMAINING_DEMAND_OVERRIDE table because SCALE is missing. "
    u"LAST_UPDATE_DTTM, DEMAND_OVERRIDE, or PRICE is also missing.",  // 77
    u"PROCEDURE BELU ignored a row in REMAINING_DEMAND_OVERRIDE table because SCALE cannot be "
    u"missing when COMPACT_MODE=0.",                                            // 78
    u"PROCEDURE BELU detected a directed cycle in UPGRADE_PATH_CONFIG table.",  // 79
    u"RLP completed %d out of %d simulations for Instance %d.",                 // 80
};

// Gives the argument types of the text at the same index, one code per argument in the order of
// the conversions: i for %d, d for %f or %g, s for %s and %v. A length-limited %.*s is written
// fs*, so message 52, with three %d and then %.*s, has iiifs*, and message 8, with %s, %d, %v and
// %g, has sisd. An empty string marks a text without arguments, as the header is. get_message
// reads both tables with one index, so a change to the conversions of a text, or to their order,
// needs the same change here; the compiler does not compare the two.
const char* const kMessageSignatures[kMessageCount + 1] = {
    "",         // 0
    "",         // 1
    "i",        // 2
    "i",        // 3
    "i",        // 4
    "fs*",      // 5
    "s",        // 6
    "ss",       // 7
    "sisd",     // 8
    "sisi",     // 9
    "si",       // 10
    "sii",      // 11
    "si",       // 12
    "i",        // 13
    "siii",     // 14
    "siii",     // 15
    "siss",     // 16
    "s",        // 17
    "ss",       // 18
    "ss",       // 19
    "ssi",      // 20
    "",         // 21
    "i",        // 22
    "iii",      // 23
    "i",        // 24
    "siss",     // 25
    "siss",     // 26
    "iiii",     // 27
    "s",        // 28
    "iiiid",    // 29
    "ii",       // 30
    "i",        // 31
    "i",        // 32
    "iii",      // 33
    "i",        // 34
    "i",        // 35
    "siiii",    // 36
    "iiiiidd",  // 37
    "siiiii",   // 38
    "iiiiidd",  // 39
    "iiiid",    // 40
    "iiii",     // 41
    "iiii",     // 42
    "iii",      // 43
    "iii",      // 44
    "iiii",     // 45
    "iiid",     // 46
    "ii",       // 47
    "ii",       // 48
    "",         // 49
    "iii",      // 50
    "iiiiii",   // 51
    "iiifs*",   // 52
    "ii",       // 53
    "iii",      // 54
    "siii",     // 55
    "iiiiid",   // 56
    "iiiii",    // 57
    "i",        // 58
    "iiiiii",   // 59
    "siii",     // 60
    "iiii",     // 61
    "iii",      // 62
    "ii",       // 63
    "ii",       // 64
    "i",        // 65
    "iiid",     // 66
    "ii",       // 67
    "iiiii",    // 68
    "ii",       // 69
    "iii",      // 70
    "ii",       // 71
    "ii",       // 72
    "iiiii",    // 73
    "iiiiii",   // 74
    "siss",     // 75
    "iiii",     // 76
    "",         // 77
    "",         // 78
    "",         // 79
    "iii",      // 80
};
