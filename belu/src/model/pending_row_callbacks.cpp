// Row callbacks of the catalogue that belong to parts of the data model not built yet. The
// definitions are weak: the real callbacks replace them when they are linked in. Until then
// a read of such a table ends its unit of work rather than dropping the rows unseen.
#include "base/log.h"
#include "model/input_tables.h"

namespace {

int not_built(Input_Adapter* adapter) {
  base_log("ERROR", "no row callback is built for table %s\n", adapter->table_name);
  return 0;
}

}  // namespace

extern "C" {

__attribute__((weak)) int decision_control_config_row_callback(void*, Input_Adapter* a, Command*) {
  return not_built(a);
}

__attribute__((weak)) int price_grid_forecast_row_callback(void*, Input_Adapter* a, Command*) {
  return not_built(a);
}

__attribute__((weak)) int price_grid_forecast_dp_row_callback(void*, Input_Adapter* a, Command*) {
  return not_built(a);
}

__attribute__((weak)) int price_override_row_callback(void*, Input_Adapter* a, Command*) {
  return not_built(a);
}

__attribute__((weak)) int price_override_dp_row_callback(void*, Input_Adapter* a, Command*) {
  return not_built(a);
}

__attribute__((weak)) int demand_forecast_row_callback(void*, Input_Adapter* a, Command*) {
  return not_built(a);
}

__attribute__((weak)) int booking_pace_forecast_row_callback(void*, Input_Adapter* a, Command*) {
  return not_built(a);
}

__attribute__((weak)) int cancel_rebook_config_row_callback(void*, Input_Adapter* a, Command*) {
  return not_built(a);
}

__attribute__((weak)) int cancel_noshow_forecast_row_callback(void*, Input_Adapter* a, Command*) {
  return not_built(a);
}

__attribute__((weak)) int cancel_noshow_forecast_dp_row_callback(void*, Input_Adapter* a,
                                                                 Command*) {
  return not_built(a);
}

__attribute__((weak)) int cancel_noshow_refund_config_row_callback(void*, Input_Adapter* a,
                                                                   Command*) {
  return not_built(a);
}

__attribute__((weak)) int cancel_noshow_refund_config_dp_row_callback(void*, Input_Adapter* a,
                                                                      Command*) {
  return not_built(a);
}

__attribute__((weak)) int revenue_adjustment_row_callback(void*, Input_Adapter* a, Command*) {
  return not_built(a);
}

}  // extern "C"
