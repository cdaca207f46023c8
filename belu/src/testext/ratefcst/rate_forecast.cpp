// The rate forecast: validation, outlier trimming, the fit, the all-data refit with thin
// interaction cells left out, loosening and dropping of variables, and the clamp.
#include "testext/ratefcst/rate_forecast.h"

#include <cstdint>

#include "base/hash_map.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/thread_context.h"
#include "testext/ratefcst/spline.h"

namespace {

// Turns the input records into one-column forecast records, one BY group after another. The entry
// point checks the model, makes one working block and reuses it for each group, whose rows are
// loaded, trimmed, fitted and scored before the forecasts are appended to the output. Input rows
// carry the weights a fit uses; score rows carry the predictions and a second copy of the weights,
// which undoes temporary exclusions. Forecasts start out missing and are filled by successively
// simpler models, so the first model able to score a record decides its value.
bool in_list(int value, const int* list, int count) {
  for (int i = 0; i < count; ++i) {
    if (list[i] == value) return true;
  }
  return false;
}

// An empty list passes, so a model without hierarchy or spline variables meets the subset rules.
// With the second list given, a variable may be found in either one.
bool all_in(const int* list, int count, const int* a, int na, const int* b = nullptr, int nb = 0) {
  for (int i = 0; i < count; ++i) {
    if (!in_list(list[i], a, na) && !in_list(list[i], b, nb)) return false;
  }
  return true;
}

// Every variable must name a column of the input's records.
bool columns_valid(const int* list, int count, int columns) {
  if (count > 0 && list == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    if (list[i] < 0 || list[i] >= columns) return false;
  }
  return true;
}

int validate(const Belu_Rf_Ds* input, const Belu_Rf_Model* m) {
  const Belu_Rf_Eff_Vars* e = m->eff_vars;
  if (m->num_by_vars < 0 || m->num_hier_vars < 0 || m->num_spline_vars < 0 ||
      m->num_class_vars < 0 || e->num_cross_vars < 0 || e->num_add_vars < 0) {
    base_print("INVALID MODEL: A variable count is negative. \n");
    return 1000;
  }
  // This check comes before the subset checks because it also turns away a null list with a
  // positive count, which those checks would index.
  if (input->ds_meta_ptr != nullptr) {
    const int columns = input->ds_meta_ptr->num_columns;
    if (!columns_valid(m->by_vars, m->num_by_vars, columns) ||
        !columns_valid(m->target_var, 1, columns) || !columns_valid(m->date_var, 1, columns) ||
        !columns_valid(m->hier_vars, m->num_hier_vars, columns) ||
        !columns_valid(m->spline_vars, m->num_spline_vars, columns) ||
        !columns_valid(m->class_vars, m->num_class_vars, columns) ||
        !columns_valid(e->cross_vars, e->num_cross_vars, columns) ||
        !columns_valid(e->add_vars, e->num_add_vars, columns)) {
      base_print(
          "INVALID MODEL: One or more variables are not columns of the input (%d columns). \n",
          columns);
      return 1000;
    }
  }
  // A spline variable has to be both class and additive: the working data reserves a numeric slot
  // only for such variables, and move_splines_back shifts the counts by the full num_spline_vars.
  if (!all_in(m->spline_vars, m->num_spline_vars, m->class_vars, m->num_class_vars)) {
    base_print("INVALID MODEL: One or more spline variables are not class variables. \n");
    return 1000;
  }
  if (!all_in(m->spline_vars, m->num_spline_vars, e->add_vars, e->num_add_vars)) {
    base_print("INVALID MODEL: One or more spline variables are not additive model variables. \n");
    return 1000;
  }
  if (!all_in(m->hier_vars, m->num_hier_vars, e->add_vars, e->num_add_vars, e->cross_vars,
              e->num_cross_vars)) {
    base_print("INVALID MODEL: One or more hier variables are not model variables. \n");
    return 1000;
  }
  if (!all_in(m->class_vars, m->num_class_vars, e->add_vars, e->num_add_vars, e->cross_vars,
              e->num_cross_vars)) {
    base_print(
        "INVALID MODEL: One or more CLASS variables are not model variables (variables in MODEL "
        "statement). \n");
    return 1000;
  }
  if (!all_in(e->cross_vars, e->num_cross_vars, m->class_vars, m->num_class_vars)) {
    base_print(
        "INVALID MODEL: One or more interactive model variables are not class variables. \n");
    return 1000;
  }
  if (m->min_points < 1) {
    base_print("INVALID PARAMETER: Min Points %d is less than or equal to 0. \n", m->min_points);
    return 1100;
  }
  if (m->use_year != 0 && m->use_year != 1) {
    base_print("INVALID PARAMETER: Use year %d is not 0 or 1. \n", m->use_year);
    return 1100;
  }
  // Written so that a NaN fails too.
  if (!(m->outlier_upper >= 0 && m->outlier_upper <= 100 && m->outlier_lower >= 0 &&
        m->outlier_lower <= 100 && m->outlier_lower <= 100 - m->outlier_upper)) {
    base_print("INVALID PARAMETER: Outlier upper %f or lower bound %f is invalid. \n",
               m->outlier_upper, m->outlier_lower);
    return 1100;
  }
  if (m->weight_type < 0 || m->weight_type > 3) {
    base_print("INVALID PARAMETER: Weight type %d is not 0, 1, 2, or 3. \n", m->weight_type);
    return 1100;
  }
  return 0;
}

// Times one step: the clock starts at construction and done() logs the seconds since then. Memory
// usage is printed before the clock is read, so the printing is not part of the measured time.
struct Perf {
  Timer_Stamp start{};
  explicit Perf(bool memory = true) {
    if (memory) base_print_memory_usage();
    timer_read(&start);
  }
  void done(const char* call) {
    Timer_Stamp end{};
    timer_read(&end);
    base_log("PERF", "time used on call %s is %0.5f\n", call, timer_elapsed_seconds(&start, &end));
  }
};

// Works on runs of neighbouring rows with the same group number. Only rows with a positive weight
// supply the ranks, and scratch must have room for the longest run. The selection reorders
// scratch, but its set of values stays the same, so the four selections can share it.
void trim_outliers(belu_zrmox_data* z, const Belu_Rf_Model* m, int n, double* scratch,
                   belu_rate_minmax* range) {
  base_log("info", "Start removing outliers\n");
  for (int start = 0; start < n;) {
    int end = start;
    while (end < n && z->input_rows[end].group == z->input_rows[start].group) ++end;
    int count = 0;
    for (int i = start; i < end; ++i) {
      if (z->input_rows[i].weight > 0) scratch[count++] = z->input_rows[i].target;
    }
    if (count > 0) {
      // Ranks count from 0 and the fraction is cut off. With 11 weighted rows and both bounds at
      // 10, upper is the value at rank 90 * 10 / 100 = 9 and lower the value at rank 1, so just
      // the values strictly beyond those two are trimmed. Validation keeps the two bounds from
      // adding up to more than 100, hence lower cannot exceed upper.
      const double upper = belu_rf_quickselect(
          scratch, count, static_cast<int>((100 - m->outlier_upper) * (count - 1) / 100));
      const double lower = belu_rf_quickselect(
          scratch, count, static_cast<int>((count - 1) * m->outlier_lower / 100));
      // The clamp range is taken from the values before trimming, so an outlier still widens it
      // although it no longer takes part in the fit.
      const double low = belu_rf_quickselect(scratch, count, 0);
      const double high = belu_rf_quickselect(scratch, count, count - 1);
      if (belu_rf_is_missing(range->min)) {
        range->min = low;
        range->max = high;
      } else {
        if (low < range->min) range->min = low;
        if (high > range->max) range->max = high;
      }
      int kept = 0;
      for (int i = start; i < end; ++i) {
        const double t = z->input_rows[i].target;
        if (t > upper || t < lower) {
          // Clearing the score row's weight as well makes the trimming permanent, since
          // restore_weights copies from there.
          z->input_rows[i].weight = 0;
          z->score_rows[i].weight = 0;
        }
        if (z->input_rows[i].weight > 0) ++kept;
      }
      // A run with too few rows left is taken out of the by-group fit only. The score rows keep
      // their weights, so these rows come back for the refit on all data.
      if (kept < m->min_points) {
        for (int i = start; i < end; ++i) z->input_rows[i].weight = 0;
      }
    }
    start = end;
  }
  base_log("info", "Done removing outliers\n");
}

// Takes the predictions of the forecasts still missing; the count of those still missing.
int take_predictions(const belu_zrmox_data* z, int n, double* forecast) {
  int missing = 0;
  for (int i = 0; i < n; ++i) {
    // A forecast that is already set is never replaced; a later, simpler fit fills just the gaps.
    if (belu_rf_is_missing(forecast[i])) forecast[i] = z->score_rows[i].target;
    if (belu_rf_is_missing(forecast[i])) ++missing;
  }
  base_log("info", "%d unpopulated future forecast points\n", missing);
  return missing;
}

// Brings back rows left out for thin runs or thin cells, while trimmed outliers and rows without
// history stay at 0 because their score weight is 0 too.
void restore_weights(belu_zrmox_data* z, int n) {
  for (int i = 0; i < n; ++i) z->input_rows[i].weight = z->score_rows[i].weight;
}

// Counts the weighted rows of each interaction cell, then clears the weight of the rows in cells
// below min_points. With min_points 5, a cell of four weighted rows is left out and one of five
// stays. The cells are renumbered on each call because relaxing a variable merges them.
void exclude_thin_cells(belu_rf_zrdata* data, const Belu_Rf_Model* m, int n) {
  belu_zrmox_data* z = data->zrmox_data;
  belu_rf_cross_keys(data);
  Hash_Map map{};
  hash_map_record_init(&map, 20, hash_map_int_hash, hash_map_int_equal, base_get_pool());
  auto key = [&](int i) {
    return static_cast<Hash_Map_Key>(static_cast<uint32_t>(data->cross_keys[i]));
  };
  for (int i = 0; i < n; ++i) {
    if (z->input_rows[i].weight > 0) {
      // The count itself is stored in the pointer value, so there is nothing to free per entry,
      // and a cell not yet in the map reads as 0.
      const intptr_t c = reinterpret_cast<intptr_t>(hash_map_record_get(&map, key(i)));
      hash_map_record_put(&map, key(i), reinterpret_cast<void*>(c + 1));
    }
  }
  for (int i = 0; i < n; ++i) {
    const intptr_t c = reinterpret_cast<intptr_t>(hash_map_record_get(&map, key(i)));
    if (c < m->min_points) z->input_rows[i].weight = 0;
  }
  hash_map_free(&map.buckets, &map.count, &map.bucket_count, map.pool, nullptr);
}

// Adjusting the counts is enough because spline variables take the last class slots. The working
// data and the position lists keep separate counts, which must change together.
void move_splines_back(belu_rf_zrdata* data, int s) {
  data->zrmox_data->num_numeric_attrs -= s;
  data->zrmox_data->num_class_attrs += s;
  data->var_position->num_numeric -= s;
  data->var_position->num_class += s;
}

void run_group(belu_rf_zrdata* data, Belu_Rf_Model* m, int n, double* forecast, double* scratch) {
  belu_zrmox_data* z = data->zrmox_data;
  // Both ends start at the default rate. If that is missing, the first run's extremes replace it;
  // otherwise the observed values can only widen the range around it.
  belu_rate_minmax range{m->default_rate, m->default_rate};
  for (int i = 0; i < n; ++i) forecast[i] = belu_rf_missing();
  trim_outliers(z, m, n, scratch, &range);
  const int s = m->num_spline_vars;
  bool spline_done = false;
  if (s > 0) {
    base_log("info", "Start spline transformation\n");
    spline_done = belu_rf_spline_by_group(data, m) == 0;
    base_log("info", spline_done
                         ? "Succeed spline transformation with by group data\n"
                         : "Skipping spline transformation with by group data due to insufficient "
                           "data\n");
  }
  base_log("info", "Start fitting original model\n");
  belu_zrmox_fit_score(z, n, n);
  base_log("info", "Done fitting original model\n");
  int missing = take_predictions(z, n, forecast);
  if (missing > 0) {
    // From here on the history is fitted as a whole instead of per sub-group.
    z->num_groups = 0;
    restore_weights(z, n);
    if (s > 0) {
      base_log("info", "Start spline transformation with all data\n");
      // The counts must be moved back before the second transformation, which needs the splines as
      // class attributes again, and before any relaxing, which writes to the class slot just past
      // the current count.
      if (spline_done) move_splines_back(data, s);
      const bool ok = belu_rf_spline_all(data, m) == 0;
      base_log("info", ok ? "Succeed spline transformation with all data\n"
                          : "Skipping spline transformation with all data due to insufficient "
                            "data\n");
    }
    // Each round excludes thin cells, fits, fills gaps and then simplifies the model by one step.
    // It ends when no forecast is missing or nothing more can be simplified, and since each step
    // uses up an interaction or a variable, it cannot run forever.
    while (missing > 0) {
      if (z->num_cross_attrs > 0) exclude_thin_cells(data, m, n);
      belu_zrmox_fit_score(z, n, n);
      missing = take_predictions(z, n, forecast);
      if (missing == 0) break;
      const int simplified = z->num_cross_attrs > 0 ? belu_rf_relax_interactive_vars(data)
                                                    : belu_rf_drop_variable(data, m);
      // The weights go back before the next round so that the coarser cells are counted from the
      // full trimmed history.
      restore_weights(z, n);
      if (simplified == 0) break;
    }
  }
  base_log("info", "Completed forecast for a Non-model by var group\n");
  int adjusted = 0;
  for (int i = 0; i < n; ++i) {
    // Records that no model could score get the default rate, which is not counted as an
    // adjustment.
    if (belu_rf_is_missing(forecast[i])) {
      forecast[i] = m->default_rate;
    } else if (forecast[i] < range.min) {
      forecast[i] = range.min;
      ++adjusted;
    } else if (forecast[i] > range.max) {
      forecast[i] = range.max;
      ++adjusted;
    }
  }
  base_log("DEBUG", "%d forecasts are adjusted to fall into range.\n", adjusted);
}

}  // namespace

extern "C" {

// Returns the first failing check's code without touching output. The working data is made after
// validation because its setup reads the model's lists without checking them again.
int belu_rate_forecast(Belu_Rf_Ds* input, Belu_Rf_Ds* output, Belu_Rf_Model* model) {
  if (input == nullptr || output == nullptr || model == nullptr || model->eff_vars == nullptr ||
      model->target_var == nullptr || model->date_var == nullptr || input->ds_meta_ptr == nullptr) {
    base_print("INVALID INPUT: NULL input or model pointers \n");
    return 1200;
  }
  {
    base_log("info", "Validating belurf model\n");
    Perf perf;
    const int rc = validate(input, model);
    perf.done("belu_rf_modelValidation");
    if (rc != 0) return rc;
    base_log("info", "Validate belurf model success\n");
  }
  // A truly empty input still succeeds and yields an output with its column description and no
  // records. A count below 1 together with a present list is contradictory and is rejected.
  if (input->num_records < 1) {
    if (input->head == nullptr) {
      belu_rf_initoutput(input, output, model);
      return 0;
    }
    base_print("INVALID INPUT: Number of records %d is less than 1. \n", input->num_records);
    return 1200;
  }
  belu_rf_zrdata* data = nullptr;
  {
    Perf perf;
    data = belu_rf_initdata(input->num_records, model);
    perf.done("belu_rf_initdata");
  }
  if (data == nullptr) {
    base_print("INVALID MODEL: The working data could not be made. \n");
    return 1000;
  }
  {
    Perf perf;
    belu_rf_initoutput(input, output, model);
    perf.done("belu_rf_initoutput");
  }
  // One buffer of the whole input's size serves each group, as the loader refuses a group with
  // more rows than that.
  const uint64_t bytes = sizeof(double) * static_cast<uint64_t>(input->num_records);
  auto* scratch = static_cast<double*>(BASE_MALLOC(bytes));
  input->current = input->head;
  // The loader advances input->current to the first record of the next BY group, so this loop has
  // no step of its own.
  while (input->current != nullptr) {
    int n = 0;
    {
      Perf perf;
      n = belu_rf_loadZrmoxBY(input, data, model);
      perf.done("belu_rf_loadZrmoxBY");
    }
    if (n < 1) break;
    auto* forecast = static_cast<double*>(BASE_MALLOC(sizeof(double) * static_cast<uint64_t>(n)));
    {
      Perf perf;
      run_group(data, model, n, forecast, scratch);
      perf.done("belu_rf_run");
    }
    {
      Perf perf;
      belu_rf_output(forecast, n, output);
      perf.done("belu_rf_output");
    }
    {
      Perf perf(false);
      BASE_FREE(forecast, sizeof(double) * static_cast<uint64_t>(n));
      perf.done("base_free");
    }
  }
  BASE_FREE(scratch, bytes);
  {
    Perf perf(false);
    belu_rf_destroydata(data);
    perf.done("belu_rf_destroydata");
  }
  return 0;
}

}  // extern "C"
