// Instance parameters: the name-value rows of the instance_parameter table that tune each
// optimisation instance (with a set of defaults for every instance of a data path) and link ...
#include "model/instance_parameters.h"

#include <strings.h>

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/command.h"
#include "base/format.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/text.h"
#include "base/text_case.h"
#include "model/belu_instance.h"
#include "model/data_path_index.h"
#include "model/forecast_instance.h"
#include "model/row_checks.h"
#include "service/io/column_access.h"
#include "service/io/input_adapter.h"
#include "service/runtime/chunk.h"
#include "service/runtime/main_instance.h"

namespace {

// The number a whole text spells in decimal notation, blanks around it allowed. "2.5x",
// "0x10", infinities and NaN are no numbers for a parameter.
bool parse_number(const char* text, double* out) {
  std::string_view s(text);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return false;
  }
  double v = 0.0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) {
    return false;
  }
  *out = v;
  return true;
}

// A whole number in the int range ("12", "-3", "2.0", "1e3"); a fraction is none.
bool parse_int(const char* text, int32_t* out) {
  double v = 0.0;
  if (!parse_number(text, &v) || v != std::trunc(v) || v < INT32_MIN || v > INT32_MAX) {
    return false;
  }
  *out = static_cast<int32_t>(v);
  return true;
}

enum class Kind { Int, Double, Flag, Distribution, Method };

struct Parameter {
  Belu_Parameter id;
  Kind kind;
  int32_t Belu_Instance::*int_field;
  double Belu_Instance::*double_field;
};

using P = Belu_Parameter;

// Workflows 1 and 2, in the order names are compared.
constexpr Parameter kParameters[] = {
    {P::bid_price_delta_on, Kind::Double, nullptr, &Belu_Instance::bid_price_delta_on},
    {P::bid_price_threshold, Kind::Double, nullptr, &Belu_Instance::bid_price_threshold},
    {P::demand_distribution, Kind::Distribution, &Belu_Instance::demand_distribution, nullptr},
    {P::dynamic_price, Kind::Int, &Belu_Instance::dynamic_price, nullptr},
    {P::linked_dmd_open_with_anchor, Kind::Int, &Belu_Instance::linked_dmd_open_with_anchor,
     nullptr},
    {P::max_iter, Kind::Int, &Belu_Instance::max_iter, nullptr},
    {P::max_overbooking_limit, Kind::Int, &Belu_Instance::max_overbooking_limit, nullptr},
    {P::num_overbooking_scenarios, Kind::Int, &Belu_Instance::num_overbooking_scenarios, nullptr},
    {P::num_rlp_scenarios, Kind::Int, &Belu_Instance::num_rlp_scenarios, nullptr},
    {P::opt_start_period, Kind::Int, &Belu_Instance::opt_start_period, nullptr},
    {P::opt_end_period, Kind::Int, &Belu_Instance::opt_end_period, nullptr},
    {P::resource_opt_method, Kind::Method, &Belu_Instance::resource_opt_method, nullptr},
    {P::decision_by_iteration, Kind::Flag, &Belu_Instance::decision_by_iteration, nullptr},
    {P::upgrade_by_service_length, Kind::Int, &Belu_Instance::upgrade_by_service_length, nullptr},
};

// Workflow 3 (time-based DP).
constexpr Parameter kDpParameters[] = {
    {P::discretize_method, Kind::Int, &Belu_Instance::discretize_method, nullptr},
    {P::overbooking_multiplier, Kind::Double, nullptr, &Belu_Instance::overbooking_multiplier},
    {P::discretize_threshold, Kind::Double, nullptr, &Belu_Instance::discretize_threshold},
    {P::max_partitions, Kind::Int, &Belu_Instance::max_partitions, nullptr},
    {P::write_time_dp_revenue, Kind::Int, &Belu_Instance::write_time_dp_revenue, nullptr},
    {P::decision_by_period, Kind::Int, &Belu_Instance::decision_by_period, nullptr},
};

// Converts the text into the field; false, with the field left as it was, when the text is
// no value of the parameter's kind.
bool convert(Belu_Instance* instance, const Parameter& p, const char* value) {
  int32_t i = 0;
  double d = 0.0;
  switch (p.kind) {
    case Kind::Int:
      if (!parse_int(value, &i)) return false;
      instance->*p.int_field = i;
      return true;
    case Kind::Double:
      if (!parse_number(value, &d)) return false;
      instance->*p.double_field = d;
      return true;
    case Kind::Flag:
      if (!parse_int(value, &i)) return false;
      instance->*p.int_field = i != 0 ? 1 : 0;
      return true;
    case Kind::Distribution:
      if (strcasecmp(value, "normal") == 0) i = 1;
      if (strcasecmp(value, "gamma") == 0) i = 2;
      if (i == 0) return false;
      instance->*p.int_field = i;
      return true;
    case Kind::Method:
      if (strcasecmp(value, "emsrb") == 0) i = 1;
      if (strcasecmp(value, "dp") == 0) i = 2;
      if (i == 0) return false;
      instance->*p.int_field = i;
      return true;
  }
  return false;
}

// The field's value as a number, to tell whether two rows gave the same value.
double field_value(const Belu_Instance* instance, const Parameter& p) {
  return p.kind == Kind::Double ? instance->*p.double_field : instance->*p.int_field;
}

// Two rows of one kind (the instance's own, or the defaults) gave the parameter different
// values: the later row's is taken, as it always was, but no longer without a word.
void warn_given_twice(Belu_Instance* instance, const Parameter& p, const char* earlier,
                      const char* later) {
  const char* name = belu_parameter_name(p.id);
  char* short_text =
      base_asprintf("%s is given twice: \"%s\" and \"%s\"; the later row's \"%s\" is taken", name,
                    earlier, later, later);
  belu_instance_add_dq_message(instance->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_WARNING,
                               "instance_parameter", short_text);
  base_free(short_text, std::strlen(short_text) + 1, __FILE__, __LINE__);
  base_log("DQW",
           "%s is given twice for instance_id %d: \"%s\" and \"%s\"; the later row's \"%s\" is "
           "taken\n",
           name, instance->id, earlier, later, later);
  belu_instance_set_status(instance, 1);
}

// Stores the value and keeps its text for the checks' messages; a later row of the same
// name replaces both, so an instance's own valid row overrides a refused default.
void store(Belu_Instance* instance, const Parameter& p, const char* value, bool own) {
  Belu_Parameter_Text& kept = instance->parameter_texts[static_cast<int32_t>(p.id)];
  const bool again = kept.given != 0 && (kept.own != 0) == own;
  char earlier[sizeof kept.text];
  std::memcpy(earlier, kept.text, sizeof earlier);
  const bool earlier_refused = kept.refused != 0;
  const double earlier_value = field_value(instance, p);

  constexpr size_t kRoom = sizeof kept.text - 1;
  const size_t length = std::strlen(value);
  if (length <= kRoom) {
    std::memcpy(kept.text, value, length + 1);
  } else {
    const size_t keep = base_text_fit(value, kRoom - 3);
    std::memcpy(kept.text, value, keep);
    std::memcpy(kept.text + keep, "...", 4);
  }
  kept.given = 1;
  kept.own = own ? 1 : 0;
  kept.refused = convert(instance, p, value) ? 0 : 1;
  if (!again) return;
  // "7" and "7.0" are one value; a refused text differs from any other text.
  const bool same = earlier_refused || kept.refused != 0
                        ? std::strcmp(earlier, kept.text) == 0
                        : earlier_value == field_value(instance, p);
  if (!same) warn_given_twice(instance, p, earlier, kept.text);
}

template <size_t N>
void store_first_match(const Parameter (&table)[N], Belu_Instance* instance, const char* name,
                       const char* value, bool own) {
  for (const Parameter& p : table) {
    if (std::strcmp(name, belu_parameter_name(p.id)) == 0) {
      store(instance, p, value, own);
      return;
    }
  }
}

// One row's pair for the instance: of its own row, or of the data path's defaults.
void apply_row(Belu_Instance* instance, int32_t workflow, char* name, const char* value, bool own) {
  base_to_lower(name);
  if (workflow != 3) {
    store_first_match(kParameters, instance, name, value, own);
  } else {
    store_first_match(kDpParameters, instance, name, value, own);
  }
}

}  // namespace

extern "C" {

void parse_instance_parameter(Belu_Instance* instance, char* name, const char* value) {
  apply_row(instance, 1, name, value, true);
}

void apply_instance_parameter(Belu_Instance* instance, int32_t workflow, char* name,
                              const char* value) {
  apply_row(instance, workflow, name, value, true);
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
  apply_row(instance, cmd->workflow, name.text(), value.value(), true);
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
    apply_row(instances[i], cmd->workflow, name.text(), value.value(), false);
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
  int32_t* field = nullptr;
  if (std::strcmp(name.text(), "service_length") == 0) {
    field = &f->service_length_config_id;
  } else if (std::strcmp(name.text(), booking_name) == 0) {
    field = &f->booking_window_config_id;
  }
  if (field == nullptr) return 0;
  // A configuration id that is no integer is reported and not taken, and the instances of the
  // forecast instance stop: an earlier row's id is not what the user meant either.
  if (!parse_int(value.value(), field)) {
    f->parameter_refused = 1;
    char* text = base_asprintf(
        "invalid %s parameter value: \"%s\" (valid: an integer, a %s id)", name.text(),
        value.value(),
        field == &f->service_length_config_id ? "service_length_config" : "booking_window_config");
    belu_instance_add_dq_message(forecast_instance_id, DQ_INSTANCE_TYPE_FORECAST, DQ_SEVERITY_ERROR,
                                 "instance_parameter", text);
    base_log("DQE", "%s for forecast instance_id %d", text, forecast_instance_id);
    base_free(text, std::strlen(text) + 1, __FILE__, __LINE__);
  }
  return 0;
}

}  // extern "C"
