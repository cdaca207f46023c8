// Empties an optimisation manager's per night and resource work lists of workflow 1 between
// test scenarios, so that the next scenario starts from empty leg demands, buckets and
// bid-price vectors while the instance, the dimensions and the other results stay.
#ifndef BELU_TESTEXT_OPT_MANAGER_RESET_H
#define BELU_TESTEXT_OPT_MANAGER_RESET_H

struct Belu_Opt_Manager;

extern "C" {

// Releases the leg-demand block, every bid-price vector and every bucket; the lists keep
// their storage. A second reset finds nothing to release.
void belu_opt_manager_reset(Belu_Opt_Manager* manager);
}

#endif
