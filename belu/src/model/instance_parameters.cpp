// Instance parameters: the name-value rows of the instance_parameter table that tune each
// optimisation instance (with a set of defaults for every instance of a data path) and link ...
#include "model/instance_parameters.h"

#include <strings.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/command.h"
#include "base/memory.h"
#include "base/text_case.h"
#include "model/belu_instance.h"
#include "model/data_path_index.h"
#include "model/forecast_instance.h"
#include "model/row_checks.h"
#include "service/runtime/chunk.h"
#include "service/io/column_access.h"
#include "service/io/input_adapter.h"
#include "service/runtime/main_instance.h"

namespace {

// The leading decimal integer of a text, 0 when it has none; values beyond the int range
// stop at its ends.
int32_t to_int(const char* text) {
  const long long v = std::strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The leading decimal number of a text, 0.0 when it has none. Infinities and NaN are no
// numbers for a parameter: they would pass the range checks and reach the optimisers.
double to_double(const char* text) {
  const double v = std::strtod(text, nullptr);
  return std::isfinite(v) ? v : 0.0;
}

enum class Kind { Int, Double, Flag, Distribution, Method };

struct Parameter {
  const char* name;
  Kind kind;
  int32_t Belu_Instance::*int_field;
  double Belu_Instance::*double_field;
};

// Workflows 1 and 2, in the order names are compared.
constexpr Parameter kParameters[] = {
    {"bid_price_delta_on", Kind::Double, nullptr, &Belu_Instance::bid_price_delta_on},
    {"bid_price_threshold", Kind::Double, nullptr, &Belu_Instance::bid_price_threshold},
    {"demand_distribution", Kind::Distribution, &Belu_Instance::demand_distribution, nullptr},
    {"dynamic_price", Kind::Int, &Belu_Instance::dynamic_price, nullptr},
    {"linked_dmd_open_with_anchor", Kind::Int, &Belu_Instance::linked_dmd_open_with_anchor,
     nullptr},
    {"max_iter", Kind::Int, &Belu_Instance::max_iter, nullptr},
    {"max_overbooking_limit", Kind::Int, &Belu_Instance::max_overbooking_limit, nullptr},
    {"num_overbooking_scenarios", Kind::Int, &Belu_Instance::num_overbooking_scenarios, nullptr},
    {"num_rlp_scenarios", Kind::Int, &Belu_Instance::num_rlp_scenarios, nullptr},
    {"opt_start_period", Kind::Int, &Belu_Instance::opt_start_period, nullptr},
    {"opt_end_period", Kind::Int, &Belu_Instance::opt_end_period, nullptr},
    {"resource_opt_method", Kind::Method, &Belu_Instance::resource_opt_method, nullptr},
    {"decision_by_iteration", Kind::Flag, &Belu_Instance::decision_by_iteration, nullptr},
    {"upgrade_by_service_length", Kind::Int, &Belu_Instance::upgrade_by_service_length, nullptr},
};

// Workflow 3 (time-based DP).
constexpr Parameter kDpParameters[] = {
    {"discretize_method", Kind::Int, &Belu_Instance::discretize_method, nullptr},
    {"overbooking_multiplier", Kind::Double, nullptr, &Belu_Instance::overbooking_multiplier},
    {"discretize_threshold", Kind::Double, nullptr, &Belu_Instance::discretize_threshold},
    {"max_partitions", Kind::Int, &Belu_Instance::max_partitions, nullptr},
    {"write_time_dp_revenue", Kind::Int, &Belu_Instance::write_time_dp_revenue, nullptr},
    {"decision_by_period", Kind::Int, &Belu_Instance::decision_by_period, nullptr},
};

void store(Belu_Instance* instance, const Parameter& p, const char* value) {
  switch (p.kind) {
    case Kind::Int:
      instance->*p.int_field = to_int(value);
      break;
    case Kind::Double:
      instance->*p.double_field = to_double(value);
      break;
    case Kind::Flag:
      instance->*p.int_field = to_int(value) != 0 ? 1 : 0;
      break;
    // Any other text leaves the field as it is.
    case Kind::Distribution:
      if (strcasecmp(value, "normal") == 0) instance->*p.int_field = 1;
      if (strcasecmp(value, "gamma") == 0) instance->*p.int_field = 2;
      break;
    case Kind::Method:
      if (strcasecmp(value, "emsrb") == 0) instance->*p.int_field = 1;
      if (strcasecmp(value, "dp") == 0) instance->*p.int_field = 2;
      break;
  }
}

template <size_t N>
void store_first_match(const Parameter (&table)[N], Belu_Instance* instance, const char* name,
                       const char* value) {
  for (const Parameter& p : table) {
    if (std::strcmp(name, p.name) == 0) {
      store(instance, p, value);
      return;
    }
  }
}

}  // namespace

extern "C" {

void parse_instance_parameter(Belu_Instance* instance, char* name, const char* value) {
  base_to_lower(name);
  store_first_match(kParameters, instance, name, value);
}

void apply_instance_parameter(Belu_Instance* instance, int32_t workflow, char* name,
                              const char* value) {
  if (workflow != 3) {
    parse_instance_parameter(instance, name, value);
    return;
  }
  base_to_lower(name);
  store_first_match(kDpParameters, instance, name, value);
}

int instance_parameter_row_callback(void*, Input_Adapter* a, Command* cmd) {
  int32_t instance_id = 0;
  if (read_checked_int_column(&instance_id, a, 0, nullptr) != CHECK_OK) return 0;
  auto* instance = static_cast<Belu_Instance*>(hash_map_record_get(
      &cmd->all_instances->instances_by_id, static_cast<Hash_Map_Key>(instance_id)));
  if (instance == nullptr) return 0;
  Column_Text name(a, 1);
  Column_Text value(a, 2);
  if (name.text() == nullptr) return 0;
  apply_instance_parameter(instance, cmd->workflow, name.text(), value.value());
  return 0;
}

int instance_parameter_default_row_callback(void* context, Input_Adapter* a, Command* cmd) {
  Column_Text name(a, 1);
  Column_Text value(a, 2);
  if (name.text() == nullptr) return 0;
  // Other data paths' instances may be loading on other threads: only this path's are set.
  // A loader that hands its Multi_Instance limits the defaults to it, so that a second group
  // of the same path in a chunk does not overwrite the first group's own parameters.
  int32_t count = 0;
  Belu_Instance** instances = nullptr;
  if (context != nullptr) {
    auto* group = static_cast<Multi_Instance*>(context);
    instances = static_cast<Belu_Instance**>(group->instances.data);
    count = group->instances.size;
  } else {
    instances = belu_data_path_instances(cmd, &count);
  }
  for (int32_t i = 0; i < count; ++i) {
    apply_instance_parameter(instances[i], cmd->workflow, name.text(), value.value());
  }
  return 0;
}

int instance_parameter_fcst_row_callback(void*, Input_Adapter* a, Command* cmd) {
  int32_t forecast_instance_id = 0;
  if (read_checked_int_column(&forecast_instance_id, a, 0, nullptr) != CHECK_OK) return 0;
  if (forecast_instance_id < 0) return 0;
  Forecast_Instance* f = belu_find_forecast_instance(cmd, forecast_instance_id);
  if (f == nullptr) return 0;
  Column_Text name(a, 1);
  Column_Text value(a, 2);
  if (name.text() == nullptr) return 0;
  base_to_lower(name.text());
  const char* booking_name = cmd->workflow == 3 ? "reading_period" : "booking_horizon";
  if (std::strcmp(name.text(), "service_length") == 0) {
    f->service_length_config_id = to_int(value.value());
  } else if (std::strcmp(name.text(), booking_name) == 0) {
    f->booking_window_config_id = to_int(value.value());
  }
  return 0;
}

}  // extern "C"
