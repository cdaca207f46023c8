// The registered tests of the test extension, one function each, defined in the source file
// named after the test. Each returns 1 when it passed and 0 when it failed.
#ifndef BELU_TESTEXT_TST_TESTS_H
#define BELU_TESTEXT_TST_TESTS_H

#include <cstdint>

extern "C" {
// One declaration per test, in registry order: int32_t tst_<name>(void);
}

#endif
