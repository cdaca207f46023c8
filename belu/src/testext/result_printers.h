// The optimisation results of workflow 1 as texts, in the exact form that the decomposition
// and leg tests compare byte for byte with their expected texts. Each printer only reads and
// returns a new NUL-terminated text, which the caller frees with base_free (length + 1).
#ifndef BELU_TESTEXT_RESULT_PRINTERS_H
#define BELU_TESTEXT_RESULT_PRINTERS_H

#include "base/array_list.h"

struct Belu_Opt_Manager;

extern "C" {

// Per night "OD <night>", per resource index "RC Index <r>", one line per leg demand in list
// order, then an empty line. No night gives the empty text.
char* belu_opt_decmps_print_leg_demand(Belu_Opt_Manager* manager);
// Per night and resource the bid prices above 0.01 by remaining capacity, highest first.
char* belu_opt_leg_print_bid_price_curve(Belu_Opt_Manager* manager);
// Per night the house limit and value, then one line of leg results per resource.
char* belu_opt_leg_print_overbooking(Belu_Opt_Manager* manager);
// One entry per bucket of a list of Belu_Opt_Bucket pointers, numbered from 1.
char* belu_opt_leg_print_buckets(Array_List_Struct* buckets);
}

#endif
