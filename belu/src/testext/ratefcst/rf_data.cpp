// The rate forecast's working data: variable positions, BY-group loading, interaction cells,
// loosening and dropping of variables, the output records and the rank selection.
#include "testext/ratefcst/rf_data.h"

#include <zr/zrmissing.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "base/checked_math.h"
#include "base/dates.h"
#include "base/exception.h"
#include "base/log.h"
#include "base/memory.h"

// Holds the working data of a rate forecast and the operations that load, simplify and release it.
// Attribute values sit in numbered slots of the input and score rows, and position lists tell
// which model variable each slot holds; moving a value without its position, or changing one of
// the paired counts alone, would break that link. Loading a BY group first resets the layout to
// the caller's model, after which relaxing and dropping shrink it step by step. Output records are
// built and freed here as a separate list, and a rank selection serves the trimming.
bool belu_rf_is_missing(double v) {
  return zr_is_missing(v) != 0;
}

double belu_rf_missing() {
  return zr_missing_value(0);
}

// The fraction is cut off towards zero, so -2.7 gives -2. A double holds both limits exactly:
// 2147483647.5 still gives INT_MAX, while 2147483648.0 gives INT_MIN. Loading treats an INT_MIN
// day as an unusable date.
int belu_rf_trunc_int(double v) {
  // A cast of a NaN or of a value beyond int is undefined; such values are no level at all.
  if (std::isnan(v) || v <= static_cast<double>(INT_MIN) - 1.0 ||
      v >= static_cast<double>(INT_MAX) + 1.0) {
    return INT_MIN;
  }
  return static_cast<int>(v);
}

namespace {

// A count of 0 gives a null pointer, which free_ints accepts. The block has to be freed with the
// count it was allocated with, because the size is passed along.
int* alloc_ints(int count) {
  return count > 0 ? static_cast<int*>(BASE_MALLOC(sizeof(int) * static_cast<uint64_t>(count)))
                   : nullptr;
}

void free_ints(int* block, int count) {
  if (block != nullptr) BASE_FREE(block, sizeof(int) * static_cast<uint64_t>(count));
}

bool in_list(int value, const int* list, int count) {
  for (int i = 0; i < count; ++i) {
    if (list[i] == value) return true;
  }
  return false;
}

// Sets the positions, the attribute counts, the interaction count and the hierarchy marks to
// the layout of the caller's model.
void set_layout(belu_rf_zrdata* data, const Belu_Rf_Model* model) {
  belu_rf_var_position* p = data->var_position;
  belu_zrmox_data* z = data->zrmox_data;
  const Belu_Rf_Eff_Vars* eff = model->eff_vars;
  // The class kinds are counted first because the first spline slot depends on how many plain
  // class variables precede it.
  int num_numeric = 0;
  int num_class_add = 0;
  int num_spline = 0;
  for (int i = 0; i < eff->num_add_vars; ++i) {
    if (data->is_numeric[i]) {
      ++num_numeric;
    } else {
      ++num_class_add;
      if (data->is_spline[i]) ++num_spline;
    }
  }
  p->target = model->target_var[0];
  for (int j = 0; j < eff->num_cross_vars; ++j) p->cross[j] = eff->cross_vars[j];
  int next_numeric = 0;
  int next_class = 0;
  // The year is no column of the input, so -1 marks its slot; belu_rf_drop_variable recognises it
  // by that value.
  if (model->use_year == 1) p->class_[next_class++] = -1;
  // Splines go last among the class slots so that they can be moved to numeric by changing counts.
  // With the year in use and three class additive variables, one of them a spline, the year is in
  // slot 0, the plain ones are in 1 and 2, and the spline starts at 1 + (3 - 1) = 3.
  int next_spline = next_class + (num_class_add - num_spline);
  for (int i = 0; i < eff->num_add_vars; ++i) {
    const int var = eff->add_vars[i];
    if (data->is_numeric[i]) {
      p->numeric[next_numeric++] = var;
    } else if (data->is_spline[i]) {
      p->class_[next_spline++] = var;
    } else {
      p->class_[next_class++] = var;
    }
  }
  p->num_numeric = z->num_numeric_attrs = num_numeric;
  p->num_class = z->num_class_attrs = model->use_year + num_class_add;
  p->num_cross = z->num_cross_attrs = eff->num_cross_vars;
  p->num_char = z->num_char_attrs = 0;
  // Dropping a variable overwrites its entry with -1, so the list is copied afresh for each group.
  for (int h = 0; h < data->num_hier_vars; ++h) data->hier_vars[h] = model->hier_vars[h];
}

// Copies one slot in the input rows, the score rows and the position list alike. It covers the
// allocated rows, not just the loaded ones, and leaves the source slot as it was; the caller
// lowers the count.
void move_class_attr(belu_rf_zrdata* data, int from, int to) {
  belu_zrmox_data* z = data->zrmox_data;
  for (int i = 0; i < z->alloc_input_size; ++i)
    z->input_rows[i].class_attrs[to] = z->input_rows[i].class_attrs[from];
  for (int i = 0; i < z->alloc_score_size; ++i)
    z->score_rows[i].class_attrs[to] = z->score_rows[i].class_attrs[from];
  data->var_position->class_[to] = data->var_position->class_[from];
}

void move_numeric_attr(belu_rf_zrdata* data, int from, int to) {
  belu_zrmox_data* z = data->zrmox_data;
  for (int i = 0; i < z->alloc_input_size; ++i)
    z->input_rows[i].numeric_attrs[to] = z->input_rows[i].numeric_attrs[from];
  for (int i = 0; i < z->alloc_score_size; ++i)
    z->score_rows[i].numeric_attrs[to] = z->score_rows[i].numeric_attrs[from];
  data->var_position->numeric[to] = data->var_position->numeric[from];
}

// The last attribute of the kind takes slot p.
void drop_class_attr(belu_rf_zrdata* data, int p) {
  // Filling the gap from the end keeps the slots contiguous without shifting the rest, at the cost
  // of their order. Dropping slot 0 of four puts the former slot 3 in its place.
  const int last = data->var_position->num_class - 1;
  if (p != last) move_class_attr(data, last, p);
  --data->var_position->num_class;
  --data->zrmox_data->num_class_attrs;
}

void drop_numeric_attr(belu_rf_zrdata* data, int p) {
  const int last = data->var_position->num_numeric - 1;
  if (p != last) move_numeric_attr(data, last, p);
  --data->var_position->num_numeric;
  --data->zrmox_data->num_numeric_attrs;
}

// Takes an interaction variable out of the cells and keeps it as a plain class attribute. The
// interaction count is simply lowered, with nothing closing a gap, so j has to be the last
// interaction slot.
void relax_one(belu_rf_zrdata* data, int j) {
  belu_rf_var_position* p = data->var_position;
  belu_zrmox_data* z = data->zrmox_data;
  base_log("info", "Relaxed interactive var %d\n", j);
  const int var = p->cross[j];
  // A variable that is already a class attribute needs no second slot; it merely leaves the
  // interaction.
  if (!in_list(var, p->class_, p->num_class)) {
    const int c = p->num_class;
    // The class lists have room for every interaction variable; more moves would overrun.
    BASE_ASSERT(c < p->alloc_class && c < z->alloc_class_attrs);
    base_log("info", "Moving interactive var %d to class var %d\n", j, c);
    // The values are truncated just as in the cell comparison, so rows that shared a level within
    // the interaction share it as a class level too.
    for (int i = 0; i < z->alloc_input_size; ++i)
      z->input_rows[i].class_attrs[c] = belu_rf_trunc_int(z->input_rows[i].cross_attrs[j]);
    for (int i = 0; i < z->alloc_score_size; ++i)
      z->score_rows[i].class_attrs[c] = belu_rf_trunc_int(z->score_rows[i].cross_attrs[j]);
    p->class_[c] = var;
    ++p->num_class;
    ++z->num_class_attrs;
  }
  --p->num_cross;
  --z->num_cross_attrs;
}

}  // namespace

extern "C" {

// Makes the block for up to size rows per BY group and sets the first layout. Returns null for a
// missing model, a negative count or a use_year other than 0 and 1, as that flag is added directly
// to slot numbers and counts. The caller releases the result with belu_rf_destroydata.
belu_rf_zrdata* belu_rf_initdata(int size, Belu_Rf_Model* model) {
  if (size < 1 || model == nullptr || model->eff_vars == nullptr) return nullptr;
  const Belu_Rf_Eff_Vars* eff = model->eff_vars;
  if (eff->num_add_vars < 0 || eff->num_cross_vars < 0 || model->num_hier_vars < 0 ||
      model->num_spline_vars < 0 || model->num_class_vars < 0 ||
      (model->use_year != 0 && model->use_year != 1)) {
    return nullptr;
  }
  auto* data = static_cast<belu_rf_zrdata*>(BASE_MALLOC(sizeof(belu_rf_zrdata)));
  data->size = size;
  data->num_add_vars = eff->num_add_vars;
  data->is_numeric = alloc_ints(eff->num_add_vars);
  data->is_spline = alloc_ints(eff->num_add_vars);
  data->cross_keys = alloc_ints(size);
  data->num_hier_vars = model->num_hier_vars;
  data->hier_vars = alloc_ints(model->num_hier_vars);
  int c = 0;
  int s = 0;
  for (int i = 0; i < eff->num_add_vars; ++i) {
    const int var = eff->add_vars[i];
    const bool is_class = in_list(var, model->class_vars, model->num_class_vars);
    data->is_numeric[i] = is_class ? 0 : 1;
    data->is_spline[i] =
        is_class && in_list(var, model->spline_vars, model->num_spline_vars) ? 1 : 0;
    if (is_class) ++c;
    if (data->is_spline[i]) ++s;
  }
  // Room for one transformed value per spline variable that is a class additive variable (a
  // spline variable outside them has no class attribute to transform).
  belu_zrmox_data* z =
      belu_zrmox_data_create(size, size, eff->num_add_vars - c + s,
                             model->use_year + eff->num_cross_vars + c, 0, eff->num_cross_vars, 0);
  data->zrmox_data = z;
  auto* p = static_cast<belu_rf_var_position*>(BASE_MALLOC(sizeof(belu_rf_var_position)));
  data->var_position = p;
  // These sizes are kept apart from the current counts, which shrink as the model is simplified,
  // because freeing needs the allocated size.
  p->alloc_numeric = z->alloc_numeric_attrs;
  p->alloc_class = z->alloc_class_attrs;
  p->alloc_char = 0;
  p->alloc_cross = z->alloc_cross_attrs;
  p->numeric = alloc_ints(p->alloc_numeric);
  p->class_ = alloc_ints(p->alloc_class);
  p->char_ = nullptr;
  p->cross = alloc_ints(p->alloc_cross);
  z->has_weight = 1;
  for (int j = 0; j < z->alloc_numeric_attrs; ++j) z->numeric_flags[j] = 1;
  for (int j = 0; j < z->alloc_class_attrs; ++j) z->class_flags[j] = 1;
  for (int j = 0; j < z->alloc_cross_attrs; ++j) z->cross_flags[j] = 0;
  // This points to a string literal, so it must not be freed or written to.
  z->select_method = "stepwise";
  set_layout(data, model);
  return data;
}

// Loads the consecutive records that share the by_group of input->current and returns how many
// there were, or 0 when nothing is left. Each record fills an input row and an identical score
// row, so history is scored as well as the future.
int belu_rf_loadZrmoxBY(Belu_Rf_Ds* input, belu_rf_zrdata* data, Belu_Rf_Model* model) {
  if (input == nullptr || input->current == nullptr || data == nullptr || model == nullptr) {
    return 0;
  }
  base_log("info", "Start loading data into zrmox data structure\n");
  // Every BY group starts from the caller's model: what an earlier group loosened, dropped or
  // moved would otherwise leave positions that no longer match the values loaded below.
  set_layout(data, model);
  belu_rf_var_position* p = data->var_position;
  belu_zrmox_data* z = data->zrmox_data;
  const Belu_Rf_Eff_Vars* eff = model->eff_vars;
  const int year_cap = dates_get_year(model->history_end_date - 30);
  const int date_col = model->date_var[0];
  const int num_by = model->num_by_vars;

  // Class slots: [year] [non-spline class additive variables] [spline variables].
  int num_spline = 0;
  int num_class_add = 0;
  for (int a = 0; a < eff->num_add_vars; ++a) {
    if (!data->is_numeric[a]) {
      ++num_class_add;
      if (data->is_spline[a]) ++num_spline;
    }
  }
  const int first_class = model->use_year;
  const int first_spline = first_class + num_class_add - num_spline;

  Belu_Record* rec = input->current;
  const int by_group = rec->by_group;
  // Up to 64 BY values are held on the stack; a longer list comes from the heap and is freed on
  // both ways out.
  int by_values[64];
  int* remembered = num_by <= 64 ? by_values : alloc_ints(num_by);
  for (int b = 0; b < num_by; ++b)
    remembered[b] = belu_rf_trunc_int(rec->values[model->by_vars[b]]);
  int sub_group = 0;
  int i = 0;
  for (; rec != nullptr && rec->by_group == by_group; rec = rec->next, ++i) {
    // The rows are sized by the input's record count; a longer list must not run past them.
    if (i >= data->size) {
      // The heap list is released before the assertion, because a failure there ends the load
      // ahead of the regular free below.
      if (remembered != by_values) free_ints(remembered, num_by);
      input->current = rec;
      BASE_ASSERT_MSG(i < data->size, "the BY group holds more records than the input counts");
    }
    belu_zrmox& in = z->input_rows[i];
    belu_zrmox& sc = z->score_rows[i];
    const double* v = rec->values;
    in.target = v[p->target];
    for (int j = 0; j < eff->num_cross_vars; ++j) in.cross_attrs[j] = v[eff->cross_vars[j]];
    int next_numeric = 0;
    int next_class = first_class;
    int next_spline = first_spline;
    for (int a = 0; a < eff->num_add_vars; ++a) {
      const double x = v[eff->add_vars[a]];
      if (data->is_numeric[a]) {
        in.numeric_attrs[next_numeric++] = x;
      } else if (data->is_spline[a]) {
        in.class_attrs[next_spline++] = belu_rf_trunc_int(x);
      } else {
        in.class_attrs[next_class++] = belu_rf_trunc_int(x);
      }
    }
    const double date = v[date_col];
    const bool date_missing = belu_rf_is_missing(date) || std::isnan(date);
    const int day = belu_rf_trunc_int(date);
    // Later years are folded into the cap year: with a cap of 2020, a record from 2022 gets level
    // 2020 rather than a level of its own. A missing date keeps INT_MIN, which the minimum leaves
    // alone.
    if (model->use_year == 1) {
      const int year = date_missing || day == INT_MIN ? INT_MIN : dates_get_year(day);
      in.class_attrs[0] = std::min(year, year_cap);
    }
    // A record without a usable date is no history.
    const int64_t d =
        date_missing || day == INT_MIN ? 0 : static_cast<int64_t>(day) - model->forecast_start_date;
    if (belu_rf_is_missing(in.target) || std::isnan(in.target) || d >= 0) {
      // A weight of 0 keeps the row out of the trimming ranks, and -1 stands in for a target that
      // may be missing.
      in.weight = 0.0;
      in.target = -1.0;
    } else {
      in.weight = 1.0;
      const int k = model->weight_type;
      // Weights fall with the distance from the forecast start. Ten days before it, type 1 gives
      // 0.1, type 2 gives 0.01 and type 3 gives 0.001; type 0 leaves the weight at 1.
      if (k >= 1 && k <= 3 && d != 0) {
        in.weight = 1.0 / checked_pow(std::fabs(static_cast<double>(d)), k);
      }
    }
    bool changed = false;
    // A sub-group is a run of neighbouring records with equal truncated BY values. Values A, B, A
    // therefore make three sub-groups, 0, 1 and 2, since a value that returns is not matched with
    // its earlier run.
    for (int b = 0; b < num_by; ++b) {
      if (belu_rf_trunc_int(v[model->by_vars[b]]) != remembered[b]) changed = true;
    }
    if (changed) {
      for (int b = 0; b < num_by; ++b) remembered[b] = belu_rf_trunc_int(v[model->by_vars[b]]);
      ++sub_group;
    }
    in.group = sub_group;
    // The score row is the same record.
    double* const sc_numeric = sc.numeric_attrs;
    int* const sc_class = sc.class_attrs;
    double* const sc_cross = sc.cross_attrs;
    // The full allocated width is copied, so both rows agree in the spare slots too.
    if (sc_numeric != nullptr)
      std::memcpy(sc_numeric, in.numeric_attrs,
                  sizeof(double) * static_cast<size_t>(z->alloc_numeric_attrs));
    if (sc_class != nullptr)
      std::memcpy(sc_class, in.class_attrs,
                  sizeof(int) * static_cast<size_t>(z->alloc_class_attrs));
    if (sc_cross != nullptr)
      std::memcpy(sc_cross, in.cross_attrs,
                  sizeof(double) * static_cast<size_t>(z->alloc_cross_attrs));
    sc.target = in.target;
    // This copy is what restore_weights later falls back on.
    sc.weight = in.weight;
    sc.group = in.group;
  }
  if (remembered != by_values) free_ints(remembered, num_by);
  // Leaves the position at the next BY group's first record, or at null after the last one, which
  // ends the caller's loop.
  input->current = rec;
  z->input_size = i;
  z->score_size = i;
  z->num_numeric_attrs = p->num_numeric;
  z->num_class_attrs = p->num_class;
  // This is the last sub-group's number, not how many there are: a single run gives 0, the same
  // value that the refit on all data sets.
  z->num_groups = sub_group;
  base_log("info", "%d rows loaded into zrmox data structure\n", i);
  return i;
}

// Numbers the interaction cells from 0 without gaps. Rows with the tuples (1, 2), (1, 3) and (1,
// 2) get the keys 0, 1 and 0. Only the interaction slots still in use count, and with none left
// the keys stay as they were.
void belu_rf_cross_keys(belu_rf_zrdata* data) {
  if (data == nullptr) return;
  belu_zrmox_data* z = data->zrmox_data;
  const int k = z->num_cross_attrs;
  const int n = std::min(z->input_size, data->size);
  if (k <= 0 || n <= 0) return;
  // Rows are ordered by their tuple of truncated values and equal tuples share one number, so
  // no two cells ever share a count.
  int* order = alloc_ints(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  const belu_zrmox* rows = z->input_rows;
  auto less = [&](int a, int b) {
    for (int j = 0; j < k; ++j) {
      const int x = belu_rf_trunc_int(rows[a].cross_attrs[j]);
      const int y = belu_rf_trunc_int(rows[b].cross_attrs[j]);
      if (x != y) return x < y;
    }
    // Equal tuples are ordered by row number, which makes the order the same on each run.
    return a < b;
  };
  std::sort(order, order + n, less);
  int cell = 0;
  for (int r = 0; r < n; ++r) {
    // After sorting, equal tuples are neighbours, so comparing with the previous row is enough to
    // detect a new cell.
    if (r > 0) {
      for (int j = 0; j < k; ++j) {
        if (belu_rf_trunc_int(rows[order[r]].cross_attrs[j]) !=
            belu_rf_trunc_int(rows[order[r - 1]].cross_attrs[j])) {
          ++cell;
          break;
        }
      }
    }
    data->cross_keys[order[r]] = cell;
  }
  free_ints(order, n);
}

// Shortens the interaction by one step and returns 1, or returns 0 when fewer than two variables
// are in it. From three variables the last one leaves; from two both leave, as one alone would not
// interact with anything.
int belu_rf_relax_interactive_vars(belu_rf_zrdata* data) {
  if (data == nullptr) return 0;
  const int k = data->var_position->num_cross;
  if (k <= 1) return 0;
  if (k == 2) {
    // Slot 1 has to go before slot 0, because relax_one shortens the list from its end.
    relax_one(data, 1);
    relax_one(data, 0);
  } else {
    relax_one(data, k - 1);
  }
  return 1;
}

// Removes one variable per call: first the year, then the hierarchy variables in the caller's
// order. Returns 1 for a class attribute, 2 for a numeric one and 0 when none is left to drop. A
// hierarchy variable found in neither list is passed over.
int belu_rf_drop_variable(belu_rf_zrdata* data, Belu_Rf_Model* model) {
  if (data == nullptr || model == nullptr) return 0;
  belu_rf_var_position* p = data->var_position;
  if (model->use_year == 1 && p->num_class >= 1 && p->class_[0] == -1) {
    base_log("info", "Dropping Var Year variable \n");
    drop_class_attr(data, 0);
    return 1;
  }
  for (int h = 0; h < data->num_hier_vars; ++h) {
    const int var = data->hier_vars[h];
    if (var == -1) continue;
    for (int q = 0; q < p->num_class; ++q) {
      if (p->class_[q] == var) {
        base_log("info", "Dropping Var %d at Class_Var %d\n", var, q);
        // The mark makes the next call go on to the following variable; -1 cannot be mistaken for
        // a column, since column numbers start at 0.
        data->hier_vars[h] = -1;
        drop_class_attr(data, q);
        return 1;
      }
    }
    for (int q = 0; q < p->num_numeric; ++q) {
      if (p->numeric[q] == var) {
        base_log("info", "Dropping Var %d at Numeric_Var %d\n", var, q);
        data->hier_vars[h] = -1;
        drop_numeric_attr(data, q);
        return 2;
      }
    }
  }
  return 0;
}

// Describes the single output column and empties the record list. The old pointers in output are
// overwritten, not freed, so it must not own anything yet. Without input metadata, output stays
// untouched.
void belu_rf_initoutput(Belu_Rf_Ds* input, Belu_Rf_Ds* output, Belu_Rf_Model* model) {
  if (input == nullptr || output == nullptr || model == nullptr || input->ds_meta_ptr == nullptr) {
    return;
  }
  const Belu_Ds_Meta* in_meta = input->ds_meta_ptr;
  const int target = model->target_var[0];
  BASE_ASSERT_MSG(target >= 0 && target < in_meta->num_columns,
                  "the target column lies within the input's columns");
  output->head = nullptr;
  output->current = nullptr;
  output->num_records = 0;
  const char* in_name = in_meta->names[target];
  int n = in_meta->names_lens[target];
  // The name length must not read past the name itself.
  const int actual = in_name != nullptr ? static_cast<int>(std::strlen(in_name)) : 0;
  if (n < 0 || n > actual) n = actual;
  auto* meta = static_cast<Belu_Ds_Meta*>(BASE_MALLOC(sizeof(Belu_Ds_Meta)));
  meta->num_columns = 1;
  meta->types = static_cast<short*>(BASE_MALLOC(sizeof(short)));
  meta->types[0] = 1;
  meta->lengths = static_cast<int32_t*>(BASE_MALLOC(sizeof(int32_t)));
  meta->lengths[0] = 8;
  meta->names_lens = static_cast<short*>(BASE_MALLOC(sizeof(short)));
  // The suffix adds five characters and the buffer one more for the terminator. For a four-letter
  // name the length is 9 and the buffer 10 bytes; belu_rf_destroyoutput works out the same size as
  // the length plus 1.
  meta->names_lens[0] = static_cast<short>(n + 5);
  meta->names = static_cast<char**>(BASE_MALLOC(sizeof(char*)));
  meta->names[0] = static_cast<char*>(BASE_MALLOC(static_cast<uint64_t>(n) + 6));
  if (n > 0) std::memcpy(meta->names[0], in_name, static_cast<size_t>(n));
  std::memcpy(meta->names[0] + n, "_fcst", 6);
  output->ds_meta_ptr = meta;
  base_log("info", "output column name: %s\n", meta->names[0]);
}

// Appends the forecasts in row order behind output->current, which is kept at the last record.
// Successive BY groups therefore line up with the input records without searching for the tail.
void belu_rf_output(const double* forecasts, int n, Belu_Rf_Ds* output) {
  if (forecasts == nullptr || output == nullptr || n < 1) return;
  Belu_Record* tail = output->current;
  if (output->head == nullptr) tail = nullptr;
  for (int i = 0; i < n; ++i) {
    auto* rec = static_cast<Belu_Record*>(BASE_MALLOC(sizeof(Belu_Record)));
    rec->values = static_cast<double*>(BASE_MALLOC(sizeof(double)));
    rec->values[0] = forecasts[i];
    rec->next = nullptr;
    if (tail == nullptr) {
      output->head = rec;
    } else {
      tail->next = rec;
    }
    tail = rec;
  }
  output->current = tail;
  output->num_records += n;
}

// Releases a list built by belu_rf_initoutput and belu_rf_output, relying on their sizes: one
// column and one double per record. The output structure stays with the caller and is left empty,
// so a second call finds nothing to free.
int belu_rf_destroyoutput(Belu_Rf_Ds* output) {
  if (output == nullptr) return 1;
  Belu_Ds_Meta* meta = output->ds_meta_ptr;
  if (meta != nullptr) {
    if (meta->names != nullptr) {
      if (meta->names[0] != nullptr) {
        BASE_FREE(meta->names[0], static_cast<uint64_t>(meta->names_lens[0]) + 1);
      }
      BASE_FREE(meta->names, sizeof(char*));
    }
    BASE_FREE(meta->types, sizeof(short));
    BASE_FREE(meta->lengths, sizeof(int32_t));
    BASE_FREE(meta->names_lens, sizeof(short));
    BASE_FREE(meta, sizeof(Belu_Ds_Meta));
    output->ds_meta_ptr = nullptr;
  }
  for (Belu_Record* rec = output->head; rec != nullptr;) {
    // The link has to be read before the record that holds it is freed.
    Belu_Record* next = rec->next;
    BASE_FREE(rec->values, sizeof(double));
    BASE_FREE(rec, sizeof(Belu_Record));
    rec = next;
  }
  output->head = nullptr;
  output->current = nullptr;
  output->num_records = 0;
  return 0;
}

// Returns 0 on success; a null block gives 1, and missing position lists or a failed release of
// the rows add to the result.
int belu_rf_destroydata(belu_rf_zrdata* data) {
  if (data == nullptr) return 1;
  int result = 0;
  belu_rf_var_position* p = data->var_position;
  if (p == nullptr) {
    result = 1;
  } else {
    free_ints(p->numeric, p->alloc_numeric);
    free_ints(p->class_, p->alloc_class);
    free_ints(p->char_, p->alloc_char);
    free_ints(p->cross, p->alloc_cross);
    BASE_FREE(p, sizeof(belu_rf_var_position));
  }
  free_ints(data->is_numeric, data->num_add_vars);
  free_ints(data->is_spline, data->num_add_vars);
  free_ints(data->cross_keys, data->size);
  free_ints(data->hier_vars, data->num_hier_vars);
  result += belu_zrmox_data_destroy(data->zrmox_data);
  BASE_FREE(data, sizeof(belu_rf_zrdata));
  return result;
}

// Walks both lists in step and stops at the end of the shorter one.
void belu_rf_printdata(Belu_Rf_Ds* input, Belu_Rf_Ds* output) {
  if (input == nullptr || output == nullptr) return;
  const int in_cols = input->ds_meta_ptr != nullptr ? input->ds_meta_ptr->num_columns : 0;
  const int out_cols = output->ds_meta_ptr != nullptr ? output->ds_meta_ptr->num_columns : 0;
  for (Belu_Record *a = input->head, *b = output->head; a != nullptr && b != nullptr;
       a = a->next, b = b->next) {
    base_log("debug", "Printing Data Table\n");
    for (int j = 0; j < in_cols; ++j) base_log("info", "%f, ", a->values[j]);
    for (int j = 0; j < out_cols; ++j) base_log("debug", "%f, ", b->values[j]);
  }
}

// Returns the value that would stand at index k, counted from 0, if the array were sorted; the
// array is reordered on the way. For {4, 1, 3} and k = 1, the pivot 1 gives {1, 3, 4} and moves lo
// to 1. The pivot 3 then leaves the range unchanged, so it is put in slot 1, lo becomes 2 and the
// result is 3. Invalid arguments give -1.
double belu_rf_quickselect(double* values, int n, int k) {
  if (values == nullptr || n < 1 || k < 0 || k >= n) return -1.0;
  int lo = 0;
  int hi = n - 1;
  while (lo < hi) {
    const double pivot = values[(lo + hi) / 2];
    int r = lo;
    int w = hi;
    while (r < w) {
      if (values[r] >= pivot) {
        std::swap(values[r], values[w]);
        --w;
      } else {
        ++r;
      }
    }
    // After this, the slots from lo to r hold values not above the pivot and the slots behind r
    // hold values not below it.
    if (values[r] > pivot) --r;
    const int old_lo = lo;
    const int old_hi = hi;
    if (r < k) {
      lo = r + 1;
    } else {
      hi = r;
    }
    if (lo == old_lo && hi == old_hi) {
      // No progress: every value of the range is at least the pivot and none stood left of it,
      // so the pivot is the range's least value. It takes the first slot and the range shrinks
      // by one; a NaN (which compares false both ways) has no such value and gives -1.
      int j = lo;
      while (j <= hi && !(values[j] == pivot)) ++j;
      if (r >= k || j > hi) return -1.0;
      std::swap(values[lo], values[j]);
      // lo may now lie beyond k. Slot k then already holds its final value, and the remaining
      // rounds touch only the slots to its right.
      ++lo;
    }
  }
  return values[k];
}

}  // extern "C"
