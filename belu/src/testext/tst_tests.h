// The registered tests of the test extension, one function each, defined in the source file
// named after the test. Each returns 1 when it passed and 0 when it failed.
#ifndef BELU_TESTEXT_TST_TESTS_H
#define BELU_TESTEXT_TST_TESTS_H

#include <cstdint>

extern "C" {
// One declaration per test, in registry order: int32_t tst_<name>(void);
int32_t tst_array_list(void);
int32_t tst_bit_array(void);
int32_t tst_hash_map(void);
int32_t tst_linked_list(void);
int32_t tst_reverse_map(void);
int32_t tst_belu_opt_decmps(void);
int32_t tst_belu_opt_leg(void);
int32_t tst_rmsim(void);
int32_t tst_chunks(void);
int32_t tst_belu_opt_mr(void);
int32_t tst_belu_opt_rlp(void);
int32_t tst_belu_opt_cdf_pdf(void);
int32_t tst_belu_opt_func_ovbk(void);
int32_t tst_belu_rate_forecast(void);
int32_t tst_belu_opextract(void);
int32_t tst_data_type(void);
}

#endif
