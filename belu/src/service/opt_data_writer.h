// The result tables of one instance's optimisation: each writer turns the manager's state into
// the rows of one table on the manager's data path. The service's writer tasks call them under
// the table's slot lock; write mode 2 replaces the table, 1 appends to it.
#ifndef BELU_SERVICE_OPT_DATA_WRITER_H
#define BELU_SERVICE_OPT_DATA_WRITER_H

#include <cstdint>

struct Belu_Opt_Manager;
struct Multi_Instance;

extern "C" {

void belu_opt_data_writer_write_bid_price(Belu_Opt_Manager* manager, int32_t write_mode,
                                          int32_t numbered);
// A non-zero numbered writes "price_decision_<instance id>" instead of "price_decision".
void belu_opt_data_writer_write_price_decision(Belu_Opt_Manager* manager, int32_t write_mode,
                                               int32_t numbered);
void belu_opt_data_writer_write_overbooking(Belu_Opt_Manager* manager, int32_t write_mode,
                                            int32_t numbered);
void belu_opt_data_writer_write_protection_level(Belu_Opt_Manager* manager, int32_t write_mode,
                                                 int32_t numbered);
void belu_opt_data_writer_write_bid_price_vector(Belu_Opt_Manager* manager, int32_t write_mode,
                                                 int32_t numbered);
void belu_opt_data_writer_write_ocpn_rev_fcst(Belu_Opt_Manager* manager, int32_t write_mode,
                                              int32_t numbered);
// One optimization_status row per instance of the group, on the group's path.
void belu_opt_data_writer_write_status(Multi_Instance* group, int32_t write_mode, int32_t numbered);
}

#endif
