// Booking curves of a forecast instance: each loaded curve is sorted by days to arrival, expanded
// to one point per whole day, and given per day its remaining-demand multiplier and the share ...
#include "model/opextract_bkcrv.h"

#include <cmath>

#include "base/format.h"
#include "base/log.h"
#include "model/opextract_internal.h"
#include "model/opextract_utility.h"
#include "model/row_checks.h"

using namespace opextract;

namespace {

BKCRV_Data_Item* point_at(const Array_List_Struct& list, int32_t k) {
  return list_at<BKCRV_Data_Item*>(list, k);
}

double list_double(const Array_List_Struct& list, int32_t k) {
  return list_at<double>(list, k);
}

void add_double(Array_List_Struct* list, double value) {
  list_add(list, &value);
}

// An empty list of doubles whose storage comes with its first value: a curve pass fills only
// two of a point's four lists, and curves have many points.
void empty_double_list(Array_List_Struct* list) {
  *list = Array_List_Struct{};
  list->capacity = 5;
  list->type_size = sizeof(double);
  list->by_value = 1;
  list->pool = base_get_pool();
}

// Only the window id, value and day come from the source. A null source leaves them zero, which
// expand_orig_bkcrv uses to build interpolated points.
BKCRV_Data_Item* new_point(const BKCRV_Data_Item* source) {
  auto* p = new_record<BKCRV_Data_Item>("sizeof(BKCRV_Data_Item)");
  *p = BKCRV_Data_Item{};
  empty_double_list(&p->window_remaining2);
  empty_double_list(&p->window_share2);
  empty_double_list(&p->window_amount);
  empty_double_list(&p->window_share);
  copy_bkcrv_data_item(source, p);
  return p;
}

// Releases the loaded points (they carry no list storage) and the list.
void free_loaded_points(Array_List_Struct* list) {
  // Fit for orig_bkcrv only: points made by new_point gain list storage in the multiplier passes,
  // and that storage is not released here.
  for (int32_t k = 0; k < list->size; ++k) {
    base_free(point_at(*list, k), sizeof(BKCRV_Data_Item), __FILE__, __LINE__);
  }
  list_free(list);
}

// Callers pass rising positions, so first_pos stays at the first sighting and last_pos follows the
// latest one. A window seen at positions 2, 3 and 4 ends as first 2, last 4.
void register_window(RemDmd_Multiplier_Helper* curve, int32_t window, int32_t pos) {
  auto* info =
      static_cast<BKCRV_Wnd_Info*>(hash_map_record_get(&curve->bkwnd_info_map, int_key(window)));
  if (info == nullptr) {
    info = new_record<BKCRV_Wnd_Info>("sizeof(BKCRV_Wnd_Info)");
    *info = BKCRV_Wnd_Info{window, pos, pos};
    hash_map_record_put(&curve->bkwnd_info_map, int_key(window), info);
  } else {
    info->last_pos = pos;
  }
}

// Calls fn(info) for every window in the map's iteration order.
template <typename Fn>
void for_each_window(const RemDmd_Multiplier_Helper* curve, Fn&& fn) {
  // The iteration order doubles as the index into each point's per-window lists, so the map must
  // not change between filling those lists and reading them.
  Hash_Map_Iterator it =
      hash_map_iterator(curve->bkwnd_info_map.buckets, curve->bkwnd_info_map.bucket_count);
  while (Hash_Map_Entry* e = hash_map_iterator_next(&it))
    fn(static_cast<BKCRV_Wnd_Info*>(e->value));
}

// Sets every point's final value V(0) and its largest value V(0) ... V(k) in one pass (a
// running maximum in place of a scan per point: the same values). False for an empty curve.
bool set_final_and_max(const Array_List_Struct& curve) {
  const int32_t n = curve.size;
  if (n == 0) return false;
  const double final_value = point_at(curve, 0)->value;
  // Starting from the final value keeps max_value at or above final_value, so 1 - final/max stays
  // within 0 to 1 for non-negative values. Values 10, 14, 12 give running maxima 10, 14, 14.
  double max_value = final_value;
  for (int32_t k = 0; k < n; ++k) {
    BKCRV_Data_Item* p = point_at(curve, k);
    if (p->value > max_value) max_value = p->value;
    p->final_value = final_value;
    p->max_value = max_value;
  }
  return true;
}

// Value of a point that the lookups read.
template <typename Get>
double lookup(const RemDmd_Multiplier_Helper* curve, double x, Get&& get) {
  // Days outside the curve take the value of the nearest end point, whole days take their own
  // point's value, and fractions are interpolated between neighbours. The curve must be ascending
  // by day.
  const Array_List_Struct& c = curve->bkcrv;
  const int32_t n = c.size;
  if (n == 0) return 0.0;
  if (x >= point_at(c, n - 1)->dta) return get(point_at(c, n - 1));
  // The negated comparison also sends a NaN day to the first point.
  if (!(x >= point_at(c, 0)->dta)) return get(point_at(c, 0));
  const double f = std::floor(x);
  int32_t lo = 0, hi = n - 1, mid = (lo + hi) / 2;
  // The two end checks leave x below the last day, so the search need not test the last point.
  // With days 0 to 3 and x = 1.5, f is 1 and the first midpoint already matches.
  while (point_at(c, mid)->dta != f) {
    if (hi - lo <= 1) {  // f lies on no point: take the lower neighbour
      mid = lo;
      break;
    }
    if (f > point_at(c, mid)->dta)
      lo = mid;
    else
      hi = mid;
    mid = (lo + hi) / 2;
  }
  if (std::ceil(x) == f) return get(point_at(c, mid));
  // x is not whole here, so the scan walks up from the lower neighbour to the pair of points that
  // encloses it. For x = 1.5 that is days 1 and 2, each weighing half.
  for (int32_t k = mid; k + 1 < n; ++k) {
    const BKCRV_Data_Item* a = point_at(c, k);
    const BKCRV_Data_Item* b = point_at(c, k + 1);
    if (a->dta < x && x < b->dta) return linear_interpolation(a->dta, x, b->dta, get(a), get(b));
  }
  return get(point_at(c, mid));
}

}  // namespace

extern "C" {

// A NaN value fails both comparisons and an infinite one fails the upper limit. The day has no
// upper limit here, so callers test that separately.
int32_t opextract_curve_point_is_sound(double dta, double value) {
  return std::isfinite(dta) && dta >= 0 && dta == std::floor(dta) && value >= 0 &&
         value <= BELU_MAX_DEMAND;
}

// Returns the farthest booking window end of the forecast instance's configuration, or the general
// limit when no configuration gives a tighter one. config_id is set only in the first case, so a
// value of 0 or more tells the caller where the bound came from. Windows ending at 30, 90 and 365
// give 365, if that is under the general limit.
int32_t opextract_curve_days_bound(const Belu_OPExtract_Helper* helper, int32_t* config_id) {
  *config_id = -1;
  if (helper == nullptr) return OPEXTRACT_MAX_CURVE_DAYS;
  auto* params = static_cast<const Instance_Param_Helper*>(hash_map_record_get(
      const_cast<Hash_Map*>(&helper->instance_param_map), int_key(helper->fcst_instance_id)));
  if (params == nullptr) return OPEXTRACT_MAX_CURVE_DAYS;
  auto* config = static_cast<const BKWND_Config_Helper*>(hash_map_record_get(
      const_cast<Hash_Map*>(&helper->bkwnd_cfg_map), int_key(params->booking_horizon)));
  if (config == nullptr || config->items.size == 0) return OPEXTRACT_MAX_CURVE_DAYS;
  int32_t farthest = 0;
  for (int32_t k = 0; k < config->items.size; ++k) {
    const int32_t end = list_at<BKWND_Config_Item*>(config->items, k)->booking_window_end;
    if (end > farthest) farthest = end;
  }
  // A configuration that reaches the general limit does not tighten it, so config_id stays -1 and
  // the reporter does not name the configuration as the cause.
  if (farthest >= OPEXTRACT_MAX_CURVE_DAYS) return OPEXTRACT_MAX_CURVE_DAYS;
  *config_id = params->booking_horizon;
  return farthest;
}

// Call this only for a day already found beyond opextract_curve_days_bound, since it does not
// compare the day with that bound again. Without a configuration the bound is the general limit,
// so such a day falls through to the error.
void opextract_report_far_curve_point(Belu_OPExtract_Helper* helper, double dta,
                                      const char* where) {
  int32_t config_id = -1;
  const int32_t bound = opextract_curve_days_bound(helper, &config_id);
  const int32_t id = helper != nullptr ? helper->fcst_instance_id : -1;
  // Before the farthest booking window no booking is taken, yet a curve fitted further out is
  // still a curve: its points up to ten years are used as given, with a warning.
  if (dta <= OPEXTRACT_MAX_CURVE_DAYS && config_id >= 0) {
    opextract_report(id, "booking_curve_forecast", 0,
                     "Value %.17g %s lies beyond the end of the farthest booking window, %d days "
                     "before arrival (booking_window_config_id %d, BOOKING_HORIZON of forecast "
                     "instance %d): no booking is taken that early, and the point only shapes "
                     "the curve",
                     dta, where, bound, config_id, id);
    return;
  }
  opextract_report(id, "booking_curve_forecast", 1,
                   "Invalid value %.17g %s: a booking curve reaches at most %d days before "
                   "arrival, ten years; the booking curve is not used and the optimization "
                   "instances of forecast instance %d stop",
                   dta, where, OPEXTRACT_MAX_CURVE_DAYS, id);
  // Past the general limit the curve is unusable, and this flag records that the dependent
  // optimization instances must stop.
  if (helper != nullptr) helper->stops_instances = 1;
}

// Returns 1 when the curve can be sorted and expanded. On 0 its loaded points are already
// released, so pointers to them must not be used again. An unsound point gets no message here,
// because load_orig_bkcrv_data reports it on arrival. An empty curve passes.
int32_t opextract_check_curve(Belu_OPExtract_Helper* helper, const char* key,
                              RemDmd_Multiplier_Helper* curve) {
  const Array_List_Struct& orig = curve->orig_bkcrv;
  // Every point's day is checked before the curve is sorted or expanded, so no curve takes more
  // than a point per day up to the bound.
  bool sound = true;
  for (int32_t k = 0; k < orig.size && sound; ++k) {
    const BKCRV_Data_Item* p = point_at(orig, k);
    sound = opextract_curve_point_is_sound(p->dta, p->value) != 0 &&
            p->dta <= OPEXTRACT_MAX_CURVE_DAYS;
  }
  // Two points at one day.
  if (sound && orig.size > 1) {
    const int32_t n = orig.size;
    const uint64_t bytes = sizeof(double) * static_cast<uint64_t>(n);
    auto* dtas = static_cast<double*>(
        base_malloc(bytes, __FILE__, __LINE__, "sizeof(double)*orig_bkcrv_size"));
    // Sorting a copy of the days puts equal ones side by side while the points keep their load
    // order: 0, 7, 3, 7 becomes 0, 3, 7, 7, and the last pair is reported.
    for (int32_t k = 0; k < n; ++k) dtas[k] = point_at(orig, k)->dta;
    quicksort_double(dtas, 0, n - 1);
    for (int32_t k = 1; k < n && sound; ++k) {
      if (dtas[k] != dtas[k - 1]) continue;
      opextract_report(helper->fcst_instance_id, "booking_curve_forecast", 1,
                       "Booking curve %s has two points at time_to_service=%.17g; the booking "
                       "curve is not used",
                       key, dtas[k]);
      // Ends the loop, so only the first repeated day of a curve is reported.
      sound = false;
    }
    base_free(dtas, bytes, __FILE__, __LINE__);
  }
  if (sound) return 1;
  free_loaded_points(&curve->orig_bkcrv);
  return 0;
}

// Takes over both arguments. The key goes to the map with a curve's first point and is otherwise
// given up with the local owner. The item is stored by pointer and later freed by
// free_loaded_points, so it must come from the matching allocator and the caller must not free it.
void opextract_add_curve_point(Belu_OPExtract_Helper* h, char* key, BKCRV_Data_Item* item) {
  Owned_Text owned(key);
  auto* curve = static_cast<RemDmd_Multiplier_Helper*>(
      hash_map_record_get(&h->remdmd_helper_map, text_key(key)));
  if (curve == nullptr) {
    curve = new_record<RemDmd_Multiplier_Helper>("sizeof(RemDmd_Multiplier_Helper)");
    // These starting values let the first points set the range: days 7, 0 and 30 leave min 0 and
    // max 30. expand_orig_bkcrv refuses a curve whose minimum is not exactly 0.
    curve->min_dta = 10000;
    curve->max_dta = 0;
    // The cap and scale are copied when the curve is created, and the multiplier passes read them
    // from the curve, so a later change in the helper does not reach it.
    curve->remdmd_multiplier_cap = h->remdmd_multiplier_cap;
    curve->remdmd_zero_base_scale = h->remdmd_zero_base_scale;
    ref_list_init(&curve->orig_bkcrv, 400);
    ref_list_init(&curve->bkcrv, 400);
    int_map_init(&curve->bkwnd_info_map, 5);
    map_put_owned_key(&h->remdmd_helper_map, owned.release(), curve);
  }
  list_add(&curve->orig_bkcrv, item);
  if (item->dta > curve->max_dta) curve->max_dta = item->dta;
  if (item->dta < curve->min_dta) curve->min_dta = item->dta;
}

// The key belongs to this call, so each early return with a key frees it, after any message that
// quotes it. Only the last step hands it on.
void load_orig_bkcrv_data(Belu_OPExtract_Helper* h, char* byvar_key, BKCRV_Data_Item* item) {
  constexpr char kReporter[] = "load_orig_bkcrv_data";
  if (h == nullptr) {
    free_text(byvar_key);
    return;
  }
  const int32_t id = h->fcst_instance_id;
  if (byvar_key == nullptr) {
    opextract_report_error(
        id, kReporter,
        "Booking Curve by_var key can not be NULL for loading original booking_curve", 1);
    return;
  }
  if (item == nullptr) {
    char text[600];
    base_snprintf(text, sizeof text,
                  "Booking Curve data item can not be NULL for loading original booking_curve "
                  "byvar_key=%s",
                  byvar_key);
    opextract_report_error(id, kReporter, text, 1);
    free_text(byvar_key);
    return;
  }
  if (!opextract_curve_point_is_sound(item->dta, item->value)) {
    // Kept with its curve, so that the curve check leaves the whole curve out.
    char text[600];
    base_snprintf(text, sizeof text,
                  "Invalid booking curve point time_to_service=%.17g value=%.17g for byvar_key=%s: "
                  "days to arrival must be a whole number of 0 or more and a value a number "
                  "from 0 to 1000000000; the booking curve is not used",
                  item->dta, item->value, byvar_key);
    opextract_report_error(id, kReporter, text, 1);
  } else {
    int32_t config_id = -1;
    if (item->dta > opextract_curve_days_bound(h, &config_id)) {
      char where[600];
      base_snprintf(where, sizeof where, "of time_to_service for byvar_key=%s", byvar_key);
      opextract_report_far_curve_point(h, item->dta, where);
    }
  }
  // Reported points are added too. opextract_check_curve later drops the whole curve for an
  // unsound or too distant point, while a point merely beyond the farthest booking window stays in
  // use.
  opextract_add_curve_point(h, byvar_key, item);
}

// Copies the loaded fields only. Computed values and the per-window lists stay as the target has
// them, so two points do not share list storage.
void copy_bkcrv_data_item(const BKCRV_Data_Item* source, BKCRV_Data_Item* target) {
  if (source == nullptr || target == nullptr) return;
  target->bkwnd_id = source->bkwnd_id;
  target->value = source->value;
  target->dta = source->dta;
}

// Needs left <= ind <= right. Days 3 and 7 with values 20 and 12 give 18 at day 4: -8 / 4 * 1 +
// 20.
double linear_interpolation(double left, double ind, double right, double lv, double rv) {
  if (left > ind || ind > right) {
    base_log("ERROR", "Cannot do interpolation for ind=%f left=%f right=%f\n", ind, left, right);
    return 0.0;  // not reached: the ERROR level ends the unit of work
  }
  // Returning the end values directly keeps them exact and avoids a division by zero when left
  // equals right.
  if (ind == left) return lv;
  if (ind == right) return rv;
  return (rv - lv) / (right - left) * (ind - left) + lv;
}

// Sorts ascending in place, both bounds inclusive. Each round partitions around the middle
// element, recurses into the left part and loops on the right part. A range of one or no elements
// returns at once.
void quicksort_double(double* a, int32_t lo, int32_t hi) {
  while (lo < hi) {
    const double pivot = a[(lo + hi) / 2];
    int32_t i = lo, j = hi;
    while (i <= j) {
      while (a[i] < pivot) ++i;
      while (a[j] > pivot) --j;
      if (i <= j) {
        const double t = a[i];
        a[i] = a[j];
        a[j] = t;
        ++i;
        --j;
      }
    }
    if (lo < j) quicksort_double(a, lo, j);
    lo = i;
  }
}

// Rebuilds the list with fresh copies in day order, so pointers to the loaded points are invalid
// afterwards. Run it before expand_orig_bkcrv, which walks the points in ascending order.
void sort_orig_bkcrv(RemDmd_Multiplier_Helper* curve) {
  const int32_t n = curve->orig_bkcrv.size;
  if (n <= 0) return;
  auto* dtas =
      static_cast<double*>(base_malloc(sizeof(double) * static_cast<size_t>(n), __FILE__, __LINE__,
                                       "sizeof(double)*remdmd_multi_helper->orig_bkcrv_size"));
  for (int32_t k = 0; k < n; ++k) dtas[k] = point_at(curve->orig_bkcrv, k)->dta;
  quicksort_double(dtas, 0, n - 1);
  Array_List_Struct sorted{};
  ref_list_init(&sorted, n);
  for (int32_t s = 0; s < n; ++s) {
    if (s > 0 && dtas[s] == dtas[s - 1]) continue;  // each dta's points once, in load order
    // One full scan per distinct day, so the cost grows with the square of the point count. Exact
    // comparison works because dtas holds copies of these same days.
    for (int32_t k = 0; k < n; ++k) {
      const BKCRV_Data_Item* p = point_at(curve->orig_bkcrv, k);
      if (p->dta != dtas[s]) continue;
      auto* copy = new_record<BKCRV_Data_Item>("sizeof(BKCRV_Data_Item)");
      *copy = BKCRV_Data_Item{};
      copy_bkcrv_data_item(p, copy);
      list_add(&sorted, copy);
    }
  }
  free_loaded_points(&curve->orig_bkcrv);
  // The curve takes over the storage of the sorted list, so the local must not be freed.
  curve->orig_bkcrv = sorted;
  base_free(dtas, sizeof(double) * static_cast<size_t>(n), __FILE__, __LINE__);
}

// Needs sorted points on distinct whole days, starting at day 0. The position of a point in bkcrv
// then equals its day. Early returns add nothing to bkcrv, and on an empty bkcrv the multiplier
// passes stop at once and lookups give 0.
void expand_orig_bkcrv(Belu_OPExtract_Helper* helper, RemDmd_Multiplier_Helper* curve) {
  const int32_t id = helper != nullptr ? helper->fcst_instance_id : -1;
  if (curve == nullptr) {
    opextract_report_error(id, "expand_orig_bkcrv",
                           "Cannot expand booking curve because remdmd_multi_helper is NULL", 1);
    return;
  }
  if (!(curve->min_dta == 0.0)) {
    opextract_report_error(
        id, "expand_orig_bkcrv",
        "Cannot expand booking curve because remdmd_multi_helper's min_dta is not 0", 1);
    return;
  }
  const Array_List_Struct& orig = curve->orig_bkcrv;
  const int32_t size = orig.size;
  if (size == 0) {
    list_free(&curve->orig_bkcrv);
    return;
  }
  // A point per day up to the farthest: sized before anything is made.
  if (!(curve->max_dta <= OPEXTRACT_MAX_CURVE_DAYS)) {
    opextract_report_error(id, "expand_orig_bkcrv",
                           "Cannot expand booking curve because remdmd_multi_helper's max_dta is "
                           "beyond the most days a booking curve may reach",
                           1);
    return;
  }
  double cur = 0, next = 0;
  int32_t i = 0, pos = 0, jn = 0;
  bool done = false;
  // Each round copies the points at i, then fills the days before the next loaded point at jn. Day
  // 0 with value 10 and day 3 with value 16 give 10, 12, 14, 16. If they belong to windows 1 and
  // 2, window 1 covers positions 0 to 2 and window 2 position 3.
  while (i < size && !done) {
    for (int32_t j = i + 1; j < size; ++j) {
      if (point_at(orig, j)->dta > cur) {
        next = point_at(orig, j)->dta;
        jn = j;
        break;
      }
    }
    bool hit = false;
    // Covers the points from i up to the one before jn. When no later day was found, jn still
    // equals i and just this point is copied.
    const int32_t last = jn - 1 > i ? jn - 1 : i;
    for (int32_t k = i; k <= last; ++k) {
      const BKCRV_Data_Item* p = point_at(orig, k);
      list_add(&curve->bkcrv, new_point(p));
      if (p->dta == cur) hit = true;
      if (k == size - 1) done = true;
      register_window(curve, p->bkwnd_id, pos);
      ++pos;
    }
    // Moves past a day that a loaded point already fills, so the loop below does not add a second
    // point for it.
    if (hit) cur += 1;
    while (next > cur) {
      const BKCRV_Data_Item* a = point_at(orig, i);
      const BKCRV_Data_Item* b = point_at(orig, jn);
      BKCRV_Data_Item* p = new_point(nullptr);
      p->dta = cur;
      // A filled-in day belongs to the window of the loaded point before it, that is, the one
      // nearer to arrival.
      p->bkwnd_id = a->bkwnd_id;
      p->value = linear_interpolation(a->dta, cur, next, a->value, b->value);
      list_add(&curve->bkcrv, p);
      register_window(curve, p->bkwnd_id, pos);
      ++pos;
      cur += 1;
    }
    if (jn == i) break;  // no later point: nothing left to place
    i = jn;
  }
  free_loaded_points(&curve->orig_bkcrv);
}

// Run once per curve after expansion, because results are appended to the lists. Each point gets
// its multiplier and, per window, the share of the curve's total drop lying between arrival and
// that point. Values 10, 8, 4, 0 with windows at positions 0-1 and 2-3 drop by 6 and 4. The shares
// are 0.6 and 0.4 at position 3, and 0.2 and 0 at position 1.
void belu_opextract_bkcrv_multipliers(Belu_OPExtract_Helper*, RemDmd_Multiplier_Helper* curve) {
  const Array_List_Struct& c = curve->bkcrv;
  const int32_t n = c.size;
  if (!set_final_and_max(c)) return;
  auto V = [&](int32_t k) { return point_at(c, k)->value; };
  for (int32_t k = n - 1; k >= 0; --k) {
    BKCRV_Data_Item* p = point_at(c, k);
    double total = 0;
    for_each_window(curve, [&](const BKCRV_Wnd_Info* w) {
      const int32_t F = w->first_pos, L = w->last_pos;
      // A window's drop runs to the first point after it, so adjoining windows leave no gap. The
      // last window has no such point and ends at its own last one.
      int32_t e = L == n - 1 ? L : L + 1;
      // Cutting at k counts just the part of the window between arrival and this point. A window
      // starting beyond k is cut short of its own start, and fmax turns a negative difference into
      // 0.
      if (e > k) e = k;
      const double r = std::fmax(0.0, V(F) - V(e));
      double m = 1, a = 0;
      if (p->max_value != 0) {
        m = 1 - p->final_value / p->max_value;
        // When the final value is 0 but the maximum is not, m is 1 and the division would be by
        // zero, so the configured scale is used instead.
        a = m == 1 ? curve->remdmd_zero_base_scale * r : r / (1 - m);
      }
      p->remdmd_multiplier = m;
      p->lookup_multiplier = m;
      add_double(&p->window_amount, a);
      // The total takes each window's full drop, not cut at k, and is therefore the same for every
      // point.
      total += std::fmax(0.0, V(F) - V(L == n - 1 ? L : L + 1));
    });
    int32_t pidx = 0;
    // A second walk is needed because the total is complete only after the first. pidx relies on
    // both walks visiting the windows in the same order.
    for_each_window(curve, [&](const BKCRV_Wnd_Info* w) {
      const double share =
          (w->first_pos < k && total != 0) ? list_double(p->window_amount, pidx) / total : 0.0;
      add_double(&p->window_share, share);
      ++pidx;
    });
  }
}

// Computes shares from daily increments and writes them to window_share2, which leaves the lists
// of the other pass alone. It does overwrite the multipliers, so the pass that runs last decides
// what belu_opextract_remdmd_lookup_multiplier returns.
void belu_opextract_bkcrv_multipliers2(Belu_OPExtract_Helper*, RemDmd_Multiplier_Helper* curve) {
  const Array_List_Struct& c = curve->bkcrv;
  const int32_t n = c.size;
  if (!set_final_and_max(c)) return;
  auto V = [&](int32_t k) { return point_at(c, k)->value; };
  for (int32_t k = n - 1; k >= 0; --k) {
    BKCRV_Data_Item* p = point_at(c, k);
    // The drop from this day to the next one out, with rises counted as 0. The outermost point
    // keeps its whole value: 10, 8, 4, 0 gives 2, 4, 4, 0.
    p->increment = k == n - 1 ? std::fmax(0.0, V(n - 1)) : std::fmax(0.0, V(k) - V(k + 1));
  }
  for (int32_t k = n - 1; k >= 0; --k) {
    BKCRV_Data_Item* p = point_at(c, k);
    for_each_window(curve, [&](const BKCRV_Wnd_Info* w) {
      const int32_t F = w->first_pos, L = w->last_pos;
      double v = 0;
      if (k >= L) {
        v = k == L ? p->increment : 0.0;
      } else {
        // Sums the increments from this point, or from the window's start if that is farther out,
        // to the window's end. With increments 2, 4, 4, 0, a window at positions 0-1 has 6 at
        // position 0 and 4 at position 1.
        for (int32_t q = k < F ? F : k; q <= L; ++q) v += point_at(c, q)->increment;
      }
      add_double(&p->window_remaining2, v);
    });
  }
  // Needs its own loop: a share reads window_remaining2 at the window's first point, which the
  // descending loop above may fill after point k.
  for (int32_t k = n - 1; k >= 0; --k) {
    BKCRV_Data_Item* p = point_at(c, k);
    int32_t pidx = 0;
    for_each_window(curve, [&](const BKCRV_Wnd_Info* w) {
      double m = 1, share = 0;
      if (p->max_value != 0) {
        // A cap below 1 keeps the divisor 1 - m above zero when the final value is 0. While the
        // cap does not apply, max_value * (1 - m) is simply the final value.
        m = std::fmin(curve->remdmd_multiplier_cap, 1 - p->final_value / p->max_value);
        share = (list_double(point_at(c, w->first_pos)->window_remaining2, pidx) -
                 list_double(p->window_remaining2, pidx)) /
                (p->max_value * (1 - m));
      }
      p->remdmd_multiplier = m;
      p->lookup_multiplier = m;
      add_double(&p->window_share2, share);
      ++pidx;
    });
  }
}

// window_pos is the window's place in the map's iteration order, not its id. Reads the shares from
// belu_opextract_bkcrv_multipliers, so before that pass the result is 0, as it is for a position
// out of range.
double belu_opextract_remdmd_window_share(const RemDmd_Multiplier_Helper* curve, double dta,
                                          int32_t window_pos) {
  return lookup(curve, dta, [window_pos](const BKCRV_Data_Item* p) {
    if (window_pos < 0 || window_pos >= p->window_share.size) return 0.0;
    return list_double(p->window_share, window_pos);
  });
}

double belu_opextract_remdmd_lookup_multiplier(const RemDmd_Multiplier_Helper* curve, double dta) {
  // Between two days the multiplier is interpolated: 0.2 at day 2 and 0.4 at day 3 give 0.3 at
  // 2.5.
  return lookup(curve, dta, [](const BKCRV_Data_Item* p) { return p->lookup_multiplier; });
}

}  // extern "C"
