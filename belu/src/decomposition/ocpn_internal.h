// What the three stages of the occupancy forecast share: the debug-table writer and the test
// of whether the tables are wanted.
#ifndef BELU_DECOMPOSITION_OCPN_INTERNAL_H
#define BELU_DECOMPOSITION_OCPN_INTERNAL_H

#include <cstdint>

#include "service/io/adapter_params.h"
#include "service/io/output_adapter.h"

struct Belu_Opt_Manager;

// The stages' tables are written under either component.
bool ocpn_tables_wanted();

// One table of a stage: the copy of its template named "<template>_<instance id>", in the
// manager's data path and sub-directory. close() writes the rows once the stage has them all;
// going out of scope only frees the writer, so the table of a stage that failed is abandoned,
// never written, and nothing that can fail runs in the destructor.
class Ocpn_Table {
 public:
  Ocpn_Table(const Belu_Opt_Manager* m, const Output_Adapter_Params& templ);
  ~Ocpn_Table();
  Ocpn_Table(const Ocpn_Table&) = delete;
  Ocpn_Table& operator=(const Ocpn_Table&) = delete;

  // Starts a row with service_period, resource_id and customer_segment_id.
  Ocpn_Table& cell_keys(int32_t night, int32_t resource, int32_t segment);
  Ocpn_Table& put(int32_t value);
  Ocpn_Table& put(double value);
  void add_row();
  // A failure is its data path's, as for every debug table; raised where the table is of none.
  void close();

 private:
  const Belu_Opt_Manager* m_;
  Output_Adapter_Params params_;
  Output_Adapter* out_ = nullptr;
  int32_t column_ = 0;
};

// Templates of "service_period", "resource_id", "customer_segment_id" and then n doubles.
#define OCPN_CELL_TEMPLATE(name, n, ...)                                                      \
  {                                                                                           \
    nullptr, name, OUTPUT_MODE_REPLACE, OUTPUT_CONNECTION_NATIVE, 0, (n) + 3,                 \
        {"service_period", "resource_id", "customer_segment_id", __VA_ARGS__},                \
        {"int", "int", "int", "double", "double", "double", "double", "double", "double"}, {} \
  }

#endif
