// The tests that TSTBELU runs, in the order they run and are listed. A test joins by one
// entry at its place in this order (and its declaration in tst_tests.h):
//    1 tst_array_list                      13 tst_belu_opt_auto_leg
//    2 tst_bit_array                       14 tst_rmsim
//    3 tst_hash_map                        15 tst_chunks
//    4 tst_linked_list                     16 tst_belu_opt_mr
//    5 tst_reverse_map                     17 tst_belu_opt_rlp
//    6 tst_belu_opt_decmps                 18 tst_belu_opt_auto_bar_decision
//    7 tst_belu_opt_leg                    19 tst_belu_opt_cdf_pdf
//    8 tst_belu_opt_auto_onbook_wash_los   20 tst_belu_opt_func_ovbk
//    9 tst_belu_opt_auto_init_ovbk         21 tst_belu_rate_forecast
//   10 tst_belu_opt_auto_update_ovbk       22 tst_belu_opextract
//   11 tst_belu_opt_auto_ocpn_rev_fcst2    23 tst_data_type
//   12 tst_belu_opt_auto_decmps
#include "testext/tst_runner.h"
#include "testext/tst_tests.h"

extern "C" const Test_Registry_Entry tst_registered_tests[] = {
    {"tst_array_list", "belu", tst_array_list, 1},
    {"tst_bit_array", "belu", tst_bit_array, 1},
    {"tst_hash_map", "belu", tst_hash_map, 1},
    {"tst_linked_list", "belu", tst_linked_list, 1},
    {"tst_reverse_map", "belu", tst_reverse_map, 1},
    {"tst_belu_opt_decmps", "belu", tst_belu_opt_decmps, 1},
    {"tst_belu_opt_leg", "belu", tst_belu_opt_leg, 1},
    {"tst_rmsim", "belu", tst_rmsim, 1},
    {"tst_chunks", "belu", tst_chunks, 1},
    {"tst_belu_opt_mr", "belu", tst_belu_opt_mr, 1},
    {"tst_belu_opt_rlp", "belu", tst_belu_opt_rlp, 1},
    {"tst_belu_opt_cdf_pdf", "belu", tst_belu_opt_cdf_pdf, 1},
    {"tst_belu_opt_func_ovbk", "belu", tst_belu_opt_func_ovbk, 1},
    {"tst_belu_rate_forecast", "belu", tst_belu_rate_forecast, 1},
    {"tst_belu_opextract", "belu", tst_belu_opextract, 1},
    {"tst_data_type", "belu", tst_data_type, 1},
    {nullptr, nullptr, nullptr, 0},
};
