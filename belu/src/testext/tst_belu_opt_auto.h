// The stored-data method tests tst_belu_opt_auto_*: each runs one engine method on an instance
// built from the stored tables of the INPUT= folder. A test passes when the method returns 0.
#ifndef BELU_TESTEXT_TST_BELU_OPT_AUTO_H
#define BELU_TESTEXT_TST_BELU_OPT_AUTO_H

#include <cstdint>

struct Belu_Opt_Manager;

// Called, when set, after a test's method (and the BAR test's writer) with the test's name, the
// manager and the method's return code, before anything is freed: the unit tests read what the
// method wrote there.
typedef void (*Tst_Auto_Observer)(const char* test, Belu_Opt_Manager* manager, int32_t code);

extern "C" {
extern Tst_Auto_Observer tst_belu_opt_auto_observer;
}

#endif
