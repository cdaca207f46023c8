#include "service/pending_services.h"

#include <zr/zr.h>

#include "base/exception.h"
#include "base/log.h"
#include "base/memory.h"
#include "model/belu_prod_cs.h"

extern "C" {

// Until the service is built, a command ends here as a failure rather than pretending to
// have optimised anything.
__attribute__((weak)) void belu_opt_service_process_chunks(Command*) {
  base_print("ERROR: the optimisation service is not built\n");
  base_raise(BELU_EXC_SERVICE_NOT_BUILT, "the optimisation service is not built");
}

// Until the result writers are built, a validation run says what it could not write.
__attribute__((weak)) void belu_opt_data_writer_write_price_decision(Belu_Opt_Manager*, int32_t,
                                                                     int32_t) {
  base_log("WARNING", "the price-decision writer is not built; no price decisions written\n");
}

// A pair with its identity and flags only, until the pair's own unit with its lists and cells
// is linked in.
__attribute__((weak)) Belu_Prod_Cs* belu_prod_cs_create(Belu_Instance*, Belu_Product* product,
                                                        Belu_Customer_Segment* cs,
                                                        int32_t priceable) {
  auto* pair = static_cast<Belu_Prod_Cs*>(
      base_malloc(sizeof(Belu_Prod_Cs), __FILE__, __LINE__, "sizeof(Belu_Prod_Cs)"));
  pair->product = product;
  pair->cs = cs;
  pair->priceable = priceable;
  pair->has_price_grid = priceable == 1 ? 1 : 0;
  pair->control_grp_id = -1;
  pair->has_booking_windows = -1;
  return pair;
}

}  // extern "C"
