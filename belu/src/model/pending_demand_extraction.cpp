// The demand from the forecast extraction (OPEMODE=1) is built with the extraction itself. The
// definition here is weak: the real one replaces it when it is linked in. Until then a load
// with OPEMODE=1 ends its unit of work rather than running without demand.
#include "base/log.h"
#include "model/product_cs_loading.h"

extern "C" {

__attribute__((weak)) void get_demand_fcst(Multi_Instance*, Command*) {
  base_log("ERROR", "the demand from the forecast extraction (OPEMODE=1) is not built\n");
}

}  // extern "C"
