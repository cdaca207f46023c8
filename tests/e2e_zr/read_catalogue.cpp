// Prints every column each run kind reads, taken from the table catalogues, one line each:
// "RUN<TAB>TABLE<TAB>COLUMN<TAB>KIND" (RUN: w1, w2, w3 or o1 for WORKFLOW=1, 2, 3 and
// WORKFLOW=1 OPEMODE=1; KIND: number, text or any), then the tables each run kind requires,
// for the end-to-end test of tables that lack a column the run reads, hold it in another kind
// or have no rows. The columns a read names in its
// clause and query text are included as the reader checks them. Which runs read a descriptor
// is said here, by hand from the loaders: a descriptor the catalogues list and this table
// does not fails the program, so a new read has to be placed before the test passes.
#include <zr/host.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/host_glue.h"
#include "base/thread_context.h"
#include "model/import_table.h"
#include "model/input_tables.h"
#include "model/opextract_tables.h"
#include "service/io/input_adapter.h"

namespace {

struct Read {
  const Input_Adapter_Params* params;
  const char* runs;    // blank-separated; empty: no run kind of the test reads it
  const char* clause;  // the clause the loader reads with, when the descriptor has none
};

// The group reads add the instance filter; the forecast instance's own reads have none.
constexpr char kGroup[] = "where optimization_instance_id in (1)";

const Read kReads[] = {
    {&input_params_instance_map, "w1 w2 w3 o1", nullptr},
    {&input_params_instance_parameter_fcst, "w1 w2 w3 o1", nullptr},
    {&input_params_instance_parameter_default, "w1 w2 w3 o1", nullptr},
    {&input_params_instance_parameter, "w1 w2 w3 o1",
     "where instance_type=2 and instance_id in (1)"},
    {&input_params_booking_window_config, "w1 w2 w3 o1", nullptr},
    {&input_params_service_length_config, "w1 w2 o1", nullptr},
    {&input_params_customer_segment_product_attr, "w1 w2 w3 o1", nullptr},
    {&input_params_product_definition_fcst, "w1 w2 o1", nullptr},
    {&input_params_product_definition, "w1 w2 o1", kGroup},
    {&input_params_product_definition_dp, "w3", kGroup},
    {&input_params_resource_capacity, "w1 w2 o1", kGroup},
    {&input_params_resource_capacity_dp, "w3", kGroup},
    {&input_params_cost_of_walk_config, "w1 w2 o1", kGroup},
    {&input_params_cost_of_walk_config_dp, "w3", kGroup},
    {&input_params_overbooking_upgrade_config, "w1 w2 o1", kGroup},
    {&input_params_upgrade_path_config, "w1 w2 o1", kGroup},
    {&input_params_occupancy_target_config, "w2", kGroup},
    {&input_params_customer_segment_rank_config, "w1 o1", kGroup},
    {&input_params_decision_control_config, "w1 w2 o1", kGroup},
    {&input_params_decision_control_config_dp, "w3", kGroup},
    {&input_params_price_grid_forecast, "w1 w2 o1", kGroup},
    {&input_params_price_grid_forecast_dp, "w3", kGroup},
    {&input_params_price_override, "w1 w2 o1", kGroup},
    {&input_params_price_override_dp, "w3", kGroup},
    {&input_params_demand_forecast, "w1 w2", kGroup},
    {&input_params_booking_pace_forecast, "w3", kGroup},
    {&input_params_cancel_rebook_config, "w2", kGroup},
    {&input_params_cancel_noshow_forecast, "w1 w2", kGroup},
    {&input_params_cancel_noshow_forecast_dp, "w3", kGroup},
    {&input_params_cancel_noshow_refund_config, "w1 w2 o1", kGroup},
    {&input_params_cancel_noshow_refund_config_dp, "w3", kGroup},
    {&input_params_sold_information, "w1 w2", "where forecast_instance_id in (1)"},
    {&input_params_sold_information_ope, "o1", nullptr},
    {&input_params_sold_information_dp, "w3", "where forecast_instance_id in (1)"},
    {&input_params_sold_information_dp_ope, "", nullptr},
    {&input_params_remaining_demand_override, "w1 w2", "where forecast_instance_id in (1)"},
    {&input_params_remaining_demand_override_ope, "o1", "where forecast_instance_id in (1)"},
    {&input_params_by_var_list, "o1", nullptr},
    {&input_params_ope_service_length_config, "o1", nullptr},
    {&input_params_ope_instance_parameter, "o1", nullptr},
    {&input_params_ope_model_parameter, "o1", nullptr},
    {&input_params_ope_booking_window_config, "o1", nullptr},
    {&input_params_ope_dow_config, "o1", nullptr},
    {&input_params_ope_season_config, "o1", nullptr},
    {&input_params_ope_base_occupancy_forecast, "o1", nullptr},
    {&input_params_ope_ref_price_forecast, "o1", nullptr},
};

const Read* placed(const Input_Adapter_Params* params) {
  for (const Read& r : kReads) {
    if (r.params == params) return &r;
  }
  return nullptr;
}

const char* kind_name(int32_t kind) {
  if (kind == IO_COLUMN_KIND_NUMBER) return "number";
  if (kind == IO_COLUMN_KIND_TEXT) return "text";
  return "any";
}

struct Printing {
  const char* runs;
  const char* table;
};

void print_column(const char* column, void* argument) {
  const auto* p = static_cast<const Printing*>(argument);
  std::string runs = p->runs;
  size_t at = 0;
  while (at < runs.size()) {
    size_t end = runs.find(' ', at);
    if (end == std::string::npos) end = runs.size();
    std::printf("%s\t%s\t%s\t%s\n", runs.substr(at, end - at).c_str(), p->table, column,
                kind_name(input_column_kind(p->table, column)));
    at = end + 1;
  }
}

void print_read(const Input_Adapter_Params& params, const char* runs) {
  Printing p{runs, params.table_name};
  input_adapter_named_columns(&params, print_column, &p);
}

// The revenue adjustments' query with a group's instance filter.
void print_query(const char* query, const char* runs) {
  char sql[1024];
  std::snprintf(sql, sizeof sql, query, kGroup);
  Input_Adapter_Params params{};
  params.db_type = QDX;
  params.table_name = "revenue_adjustment";
  params.sql_text = sql;
  print_read(params, runs);
}

}  // namespace

int main() {
  // The column names are gathered in the engine's memory: a thread of the host with a context.
  ZRHandle* h = zr::host::handle();
  base_bind_host(h);
  zr::host::adopt_current_thread("main");
  if (base_init_io() != 0) return 2;
  unsigned char attributes[24] = {};
  ZRPool* pool = h->zrPoolCreate(h, attributes, nullptr, "catalogue");
  if (pool == nullptr || base_init(pool, nullptr, 29, nullptr) == nullptr) return 2;
  int unplaced = 0;
  auto place = [&](const Input_Adapter_Params* const* list, int size) {
    for (int i = 0; i < size; ++i) {
      if (placed(list[i]) == nullptr) {
        std::fprintf(stderr, "the read of %s (catalogue entry %d) is not placed in a run kind\n",
                     list[i]->table_name, i);
        ++unplaced;
      }
    }
  };
  place(input_params_catalogue, input_params_catalogue_size);
  place(opextract_params_catalogue, opextract_params_catalogue_size);
  if (unplaced > 0) return 1;
  for (const Read& r : kReads) {
    Input_Adapter_Params params = *r.params;
    if (r.clause != nullptr) params.where_clause = r.clause;
    print_read(params, r.runs);
  }
  print_query(revenue_adjustment_sql, "w1 w2 o1");
  print_query(revenue_adjustment_sql_dp, "w3");
  // The tables each run kind requires, as "REQUIRED<TAB>RUN<TAB>TABLE" (the two names of
  // instance_parameter's reads are no files).
  const struct {
    const char* run;
    int32_t workflow;
    int32_t opemode;
  } kRuns[] = {{"w1", 1, 0}, {"w2", 2, 0}, {"w3", 3, 0}, {"o1", 1, 1}};
  for (const auto& run : kRuns) {
    for (const Known_Input_Table& t : known_input_tables) {
      const size_t n = std::strlen(t.name);
      if (t.name[n - 1] >= '0' && t.name[n - 1] <= '9') continue;
      if (input_table_requirement(t.name, run.workflow, run.opemode) == INPUT_TABLE_REQUIRED) {
        std::printf("REQUIRED\t%s\t%s\n", run.run, t.name);
      }
    }
  }
  base_term();
  h->zrPoolDestroy(pool);
  base_term_io();
  zr::host::release_current_thread();
  return 0;
}
