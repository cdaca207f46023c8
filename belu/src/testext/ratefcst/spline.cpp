// Spline transformation of class variables: levels ranked, a class-only fit, each level
// replaced by its estimate.
#include "testext/ratefcst/spline.h"

#include <cstdlib>

#include "base/hash_map.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/thread_context.h"
#include "testext/container_additions.h"

namespace {

// Recodes class attributes as numeric ones by fitting the rate on those attributes alone. The two
// entry points share spline_groups, which copies each run of rows into a scratch data, has
// belu_spline_transform turn levels into ranks and ranks into estimates, and writes the estimates
// behind the numeric attributes in use. Attribute counts and column positions change after the
// last run has succeeded, so a skip leaves the layout as it was. Within a transform one hash map
// serves the attributes in turn, first to find the distinct levels and then to hold their ranks,
// and is cleared between uses.
Hash_Map_Key int_key(int v) {
  return static_cast<Hash_Map_Key>(static_cast<uint32_t>(v));
}

int key_int(Hash_Map_Key k) {
  return static_cast<int>(static_cast<uint32_t>(k));
}

// Ranks live in the map as rank + 1: a value of NULL means absent.
void* rank_value(int rank) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(rank) + 1);
}

// An absent level reads as rank 0, so a score row whose level no input row has takes the estimate
// of the smallest level.
int value_rank(void* v) {
  return v == nullptr ? 0 : static_cast<int>(reinterpret_cast<intptr_t>(v) - 1);
}

void clear(Hash_Map* map) {
  hash_map_clear_custom(&map->buckets, &map->count, &map->bucket_count, map->pool, nullptr);
}

// Spline variables are the last class attributes; their transformed values follow the numeric
// attributes in use. False when the rows have no room for that.
bool layout_fits(const belu_rf_zrdata* data, int s) {
  const belu_zrmox_data* z = data->zrmox_data;
  // Both the rows and the position record need s free numeric slots, because the two are extended
  // in step.
  return s > 0 && z->num_class_attrs >= s && z->num_numeric_attrs + s <= z->alloc_numeric_attrs &&
         data->var_position->num_numeric + s <= data->var_position->alloc_numeric;
}

// by_group: runs of equal sub-group number; else all rows as one group.
int spline_groups(belu_rf_zrdata* data, Belu_Rf_Model* model, bool by_group) {
  const int s = model->num_spline_vars;
  belu_zrmox_data* z = data->zrmox_data;
  const int n = z->input_size;
  if (!layout_fits(data, s) || n < 1) {
    base_log("DEBUG", "Spline transformation skipped due to insurficient data\n");
    return 1;
  }
  belu_zrmox_data* spline = belu_spline_data_create(n, 0, s);
  if (spline == nullptr) return 1;
  const int first_class = z->num_class_attrs - s;
  const int first_numeric = z->num_numeric_attrs;
  for (int start = 0; start < n;) {
    // A run ends at the first different number, so equal sub-groups must be adjacent: the numbers
    // 5, 5, 7, 5 give three runs, not two.
    int end = start + 1;
    if (by_group) {
      while (end < n && z->input_rows[end].group == z->input_rows[start].group) ++end;
    } else {
      end = n;
    }
    // Rows with a rate of 0 or less are still copied and recoded, but they do not count towards
    // min_points.
    int positive = 0;
    for (int i = start; i < end; ++i) {
      belu_zrmox& row = spline->input_rows[i - start];
      row.target = z->input_rows[i].target;
      row.weight = z->input_rows[i].weight;
      for (int j = 0; j < s; ++j)
        row.class_attrs[j] = z->input_rows[i].class_attrs[first_class + j];
      if (row.target > 0) ++positive;
    }
    spline->input_size = end - start;
    belu_zrmox_data* result =
        positive < model->min_points ? nullptr : belu_spline_transform(spline, end - start, 0);
    if (result == nullptr) {
      base_log("DEBUG", "Spline transformation skipped due to insurficient data\n");
      // The size was narrowed to the run, so it is set back to the n rows the data was created
      // with before it is destroyed.
      spline->input_size = n;
      belu_zrmox_data_destroy(spline);
      return 1;
    }
    for (int i = start; i < end; ++i) {
      for (int j = 0; j < s; ++j) {
        const double v = result->input_rows[i - start].numeric_attrs[j];
        // These slots lie past num_numeric_attrs until the counts are raised below, so values
        // written before a later run fails stay out of use.
        z->input_rows[i].numeric_attrs[first_numeric + j] = v;
        z->score_rows[i].numeric_attrs[first_numeric + j] = v;
      }
    }
    belu_zrmox_data_destroy(result);
    start = end;
  }
  base_log("DEBUG", "Perform spline transformation of %d class variables.\n", s);
  belu_rf_var_position* p = data->var_position;
  for (int j = 0; j < s; ++j) p->numeric[first_numeric + j] = p->class_[first_class + j];
  // The position record follows the modeling data, so that a later drop finds the variables
  // where the fit sees them.
  z->num_numeric_attrs += s;
  z->num_class_attrs -= s;
  p->num_numeric += s;
  p->num_class -= s;
  spline->input_size = n;
  belu_zrmox_data_destroy(spline);
  return 0;
}

}  // namespace

extern "C" {

// Compares instead of subtracting, since a difference of two ints can overflow.
int belu_spline_compare_int(const void* a, const void* b) {
  const int x = *static_cast<const int*>(a);
  const int y = *static_cast<const int*>(b);
  return x > y ? 1 : (x < y ? -1 : 0);
}

belu_zrmox_data* belu_spline_data_create(int rows, int score_rows, int class_attrs) {
  belu_zrmox_data* d = belu_zrmox_data_create(rows, score_rows, 0, class_attrs, 0, 0, 1);
  if (d == nullptr) return nullptr;
  for (int j = 0; j < class_attrs; ++j) d->class_flags[j] = 1;
  d->has_weight = 1;
  return d;
}

// Overwrites the class attributes of spline_data with ranks, so the caller has to refill its rows
// before another call, as spline_groups does for each run.
belu_zrmox_data* belu_spline_transform(belu_zrmox_data* sd, int r, int q) {
  if (sd == nullptr || sd->effects == nullptr || r < 1 || r > sd->alloc_input_size || q < 0 ||
      q > sd->alloc_score_size) {
    return nullptr;
  }
  const int k = sd->num_class_attrs;
  belu_zrmox_data* result = belu_zrmox_data_create(r, q, k, 0, 0, 0, 0);
  if (result == nullptr) return nullptr;
  Hash_Map map{};
  hash_map_record_init(&map, 20, hash_map_int_hash, hash_map_int_equal, base_get_pool());
  int total_levels = 0;
  int* levels = static_cast<int*>(BASE_MALLOC(sizeof(int) * static_cast<uint64_t>(r)));
  for (int c = 0; c < k; ++c) {
    int count = 0;
    for (int i = 0; i < r; ++i) {
      const Hash_Map_Key key = int_key(sd->input_rows[i].class_attrs[c]);
      if (hash_map_record_get(&map, key) == nullptr) {
        // The placeholder only has to be non-null to mark the level as seen. Levels 3, 3, 1, 2
        // give a count of 3, and after sorting the ranks 1 -> 0, 2 -> 1, 3 -> 2.
        hash_map_record_put(&map, key, rank_value(0));
        ++count;
      }
    }
    // Holds the number of levels, one more than the highest rank; the offsets into the estimates
    // below rely on that.
    sd->max_class_val[c] = count;
    int at = 0;
    Hash_Map_Iterator it = hash_map_iterator(map.buckets, map.bucket_count);
    while (it.has_next && at < r) {
      Hash_Map_Entry* e = it.next(&it);
      if (e == nullptr) break;
      levels[at++] = key_int(e->key);
    }
    std::qsort(levels, static_cast<size_t>(at), sizeof(int), belu_spline_compare_int);
    clear(&map);
    for (int rank = 0; rank < at; ++rank)
      hash_map_record_put(&map, int_key(levels[rank]), rank_value(rank));
    for (int i = 0; i < r; ++i) {
      int& v = sd->input_rows[i].class_attrs[c];
      v = value_rank(hash_map_record_get(&map, int_key(v)));
    }
    for (int i = 0; i < q; ++i) {
      int& v = sd->score_rows[i].class_attrs[c];
      v = value_rank(hash_map_record_get(&map, int_key(v)));
    }
    clear(&map);
    total_levels += count;
  }
  BASE_FREE(levels, sizeof(int) * static_cast<uint64_t>(r));
  hash_map_free(&map.buckets, &map.count, &map.bucket_count, map.pool, nullptr);
  // The same data is fitted once per run, so the count is reset to keep an earlier run's estimates
  // from passing as this one's.
  sd->effects->num_effects = 0;
  belu_zrmox_fit_score(sd, r, 0);
  const int estimates = sd->effects->num_effects;
  base_log("DEBUG", "%d total levels, %d effects selected\n", total_levels, estimates);
  bool covered = total_levels + 2 <= estimates;
  // The fitting extension reports an effect that selection removed as zero estimates; its
  // levels then have no estimate of their own, which counts as not covered.
  for (int c = 0, o = 1; covered && c < k; o += sd->max_class_val[c], ++c) {
    // An attribute with a single level passes without a nonzero estimate; with two or more levels,
    // at least one must be nonzero.
    bool any = sd->max_class_val[c] < 2;
    for (int j = 0; j < sd->max_class_val[c] && !any; ++j) any = sd->effects->betas[o + j] != 0.0;
    covered = any;
  }
  if (!covered) {
    belu_zrmox_data_destroy(result);
    return nullptr;
  }
  const double* b = sd->effects->betas;
  // Estimate 0 belongs to no level. The attributes follow in order, one estimate per rank: with 3
  // and 2 levels, the first uses 1 to 3 and the second 4 and 5.
  int offset = 1;
  for (int c = 0; c < k; ++c) {
    for (int i = 0; i < r; ++i)
      result->input_rows[i].numeric_attrs[c] = b[offset + sd->input_rows[i].class_attrs[c]];
    for (int i = 0; i < q; ++i)
      result->score_rows[i].numeric_attrs[c] = b[offset + sd->score_rows[i].class_attrs[c]];
    offset += sd->max_class_val[c];
  }
  for (int i = 0; i < r; ++i) result->input_rows[i].target = sd->input_rows[i].target;
  return result;
}

int belu_rf_spline_by_group(belu_rf_zrdata* data, Belu_Rf_Model* model) {
  if (data == nullptr || model == nullptr) return 1;
  return spline_groups(data, model, true);
}

int belu_rf_spline_all(belu_rf_zrdata* data, Belu_Rf_Model* model) {
  if (data == nullptr || model == nullptr) return 1;
  return spline_groups(data, model, false);
}

}  // extern "C"
