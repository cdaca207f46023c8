// Remaining demand per price point: the last loading step of every pair, turning its demand
// forecast entries into remaining demand and its standard deviation.
#include "model/remaining_demand.h"

#include <cmath>
#include <cstring>

#include "base/checked_math.h"
#include "base/command.h"
#include "base/format.h"
#include "base/hash_map.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/reverse_map.h"
#include "model/belu_control_grp.h"
#include "model/belu_customer_segment.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "model/forecast_instance.h"
#include "model/group_instances.h"
#include "model/row_checks.h"

namespace {

constexpr char kOverrideTable[] = "remaining_demand_override";
constexpr char kPopulateTable[] = "process_control_grp_populate_demand2";
// A finding about a stay without a booking window.
constexpr int32_t kNoWindow = -2;
// exp(700) is still a finite double; a larger exponent would only overflow.
constexpr double kMaxExponent = 700.0;

bool is_missing99(double v) {
  return static_cast<int64_t>(v) == -99;
}

// The ordinary missing value and its kin: the top 16 bits all ones.
bool is_missing_value(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits >> 48) == 0xFFFFu;
}

int32_t service_keys(const Belu_Instance* in) {
  return in->service_key_map != nullptr ? in->service_key_map->max_keys : 0;
}

// Collects a warning in data-quality mode and logs it at "DQW" with a newline.
void warn(const Belu_Instance* in, const char* table, const char* text) {
  belu_instance_add_dq_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_WARNING, table,
                               text);
  base_log("DQW", "%s\n", text);
}

const Prod_Cs_Ovrd* override_of(Belu_Prod_Cs* pair, int32_t d, int32_t k) {
  if (pair->demand_overrides.buckets == nullptr) return nullptr;  // none given
  char key[32];
  base_snprintf(key, sizeof key, "%d_%d", d, k);
  return static_cast<const Prod_Cs_Ovrd*>(
      hash_map_record_get(&pair->demand_overrides, reinterpret_cast<Hash_Map_Key>(key)));
}

Price_Demand* point_at(const Price_Point_Demand* cell, int32_t i) {
  return static_cast<Price_Demand* const*>(cell->prices.data)[i];
}

Demand_Fcst* entry_at(const Demand_List* list, int32_t i) {
  return static_cast<Demand_Fcst* const*>(list->data)[i];
}

// The standard deviation after the demand went from old_demand to the entry's new demand.
void rescale_std(Demand_Fcst* e, double old_demand) {
  if (old_demand <= 0) {
    e->demand_std = std::sqrt(e->demand > 0 ? e->demand : 0.0);
  } else {
    const double s = e->demand / old_demand * e->demand_std;
    e->demand_std = s > 0 ? s : 0.0;
  }
}

// exp(x) with the exponent clamped, so a steep elasticity cannot end the load.
double clamped_exp(double x) {
  return checked_exp(x > kMaxExponent ? kMaxExponent : x);
}

// The service key of the longest configured length not above length, or -1: a stay of a
// length no configuration has takes the cell of the next shorter one. One look at each of the
// few lengths, never a step per night of a length a table gave.
int32_t longest_key_up_to(REVERSE_MAP* lengths, int32_t keys, int32_t length) {
  int32_t found = -1;
  int32_t best = 0;
  for (int32_t k = 0; k < keys; ++k) {
    const int32_t l = reverse_map_get_key(k, lengths);
    if (l > best && l <= length) {
      best = l;
      found = k;
    }
  }
  return found;
}

// A demand (or its standard deviation: what) that a value of the tables (value, in table and
// column) took from a number a hotel can hold to one it cannot (beyond BELU_MAX_DEMAND, or none:
// the clamp of the elasticity keeps only the load going) stops the instance, with a finding that
// names the value, the stay and how the value was applied (how, before "it makes"). False then.
bool demand_holds(Belu_Instance* in, const char* table, const char* column, double value,
                  const Belu_Prod_Cs* pair, int32_t start, int32_t length, int32_t window,
                  const char* how, const char* what, double before, double after) {
  if (after <= BELU_MAX_DEMAND || !(before <= BELU_MAX_DEMAND)) return true;
  char stay[160];
  base_snprintf(stay, sizeof stay, "product_id=%d cs_id=%d service_dt=%d service_length=%d",
                pair->product->id, pair->cs->id, start, length);
  if (window != kNoWindow) {
    const size_t used = std::strlen(stay);
    base_snprintf(stay + used, sizeof stay - used, " bw_idx=%d", window);
  }
  char shown[32];
  char text[700];
  base_snprintf(text, sizeof text,
                "Invalid value %s in table %s, column %s, for %s: %sit makes the %s %g into %g, "
                "more than the %.0f a hotel can hold",
                base_format_exact(shown, sizeof shown, value), table, column, stay, how, what,
                before, after, BELU_MAX_DEMAND);
  belu_instance_add_dq_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR, table,
                               text);
  base_log("DQE", "%s\n", text);
  belu_instance_set_status(in, 4);
  return false;
}

// The same for the demand (or its standard deviation) an elasticity makes at a price.
bool elastic_demand_holds(Belu_Instance* in, const Belu_Prod_Cs* pair, int32_t start,
                          int32_t length, int32_t window, double beta, double price,
                          double ref_price, double before, double after,
                          const char* what = "demand") {
  char how[100];
  base_snprintf(how, sizeof how, "at price %g (reference price %g) ", price, ref_price);
  return demand_holds(in, "elasticity_forecast", "beta", beta, pair, start, length, window, how,
                      what, before, after);
}

// The same for an override's scale, applied to an entry's demand and standard deviation
// (their values before are given).
bool scaled_demand_holds(Belu_Instance* in, const Belu_Prod_Cs* pair, int32_t start, int32_t length,
                         double scale, const Demand_Fcst* e, double demand, double demand_std) {
  return demand_holds(in, kOverrideTable, "scale", scale, pair, start, length, kNoWindow, "",
                      "demand", demand, e->demand) &&
         demand_holds(in, kOverrideTable, "scale", scale, pair, start, length, kNoWindow, "",
                      "standard deviation of the demand", demand_std, e->demand_std);
}

}  // namespace

extern "C" {

Price_Point_Demand* belu_prod_cs_entry_cell(Belu_Prod_Cs* pair, const Belu_Instance* in, int32_t d,
                                            int32_t k, const Demand_Fcst* e) {
  if (pair->has_booking_windows == 1) {
    if (pair->ppd_bw == nullptr || in->booking_window_map == nullptr) return nullptr;
    const int32_t w = reverse_map_get_index(e->booking_window_id, in->booking_window_map);
    return w < 0 ? nullptr : pair->ppd_bw[d][k][w];
  }
  return pair->ppd != nullptr ? pair->ppd[d][k] : nullptr;
}

void belu_prod_cs_build_remaining_demand(Belu_Prod_Cs* pair, Belu_Instance* in) {
  if (pair->demand_lists == nullptr) return;
  const int32_t periods = in->service_length;
  const int32_t keys = service_keys(in);
  char text[512];
  for (int32_t d = 0; d < periods; ++d) {
    for (int32_t k = 0; k < keys; ++k) {
      const Demand_List* list =
          pair->demand_lists[d] != nullptr ? pair->demand_lists[d][k] : nullptr;
      if (list == nullptr) continue;
      const int32_t length = reverse_map_get_key(k, in->service_key_map);
      const Prod_Cs_Ovrd* o = override_of(pair, d, k);
      bool matched = false;
      for (int32_t i = 0; i < list->size; ++i) {
        Demand_Fcst* e = entry_at(list, i);
        if (o != nullptr) {
          if (is_missing99(o->scale)) {
            if (!matched) {
              base_snprintf(text, sizeof text,
                            "remaining demand override for product_id:%d cs_id:%d on "
                            "service_start:%d and service_length:%d is not valid only "
                            "multiplicative overrides are supported",
                            pair->product->id, pair->cs->id, in->opt_start_period + d, length);
              warn(in, kOverrideTable, text);
            }
          } else {
            const double demand = e->demand;
            const double demand_std = e->demand_std;
            e->demand *= o->scale;
            e->demand_std *= o->scale;
            if (!scaled_demand_holds(in, pair, in->opt_start_period + d, length, o->scale, e,
                                     demand, demand_std)) {
              return;
            }
          }
        }
        matched = false;
        Price_Point_Demand* cell = belu_prod_cs_entry_cell(pair, in, d, k, e);
        for (int32_t j = 0; cell != nullptr && j < cell->prices.size; ++j) {
          Price_Demand* p = point_at(cell, j);
          if (p->price_id != e->price_id) continue;
          p->demand = e->demand;
          p->demand_std = e->demand_std;
          matched = true;
        }
        if (!matched) {
          belu_instance_report_message(
              in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_WARNING, "DEMAND_FORECAST",
              belu_message_id(59), static_cast<int64_t>(in->id),
              static_cast<int64_t>(pair->product->id), static_cast<int64_t>(pair->cs->id),
              static_cast<int64_t>(in->opt_start_period + d), static_cast<int64_t>(length),
              static_cast<int64_t>(e->price_id));
        }
      }
    }
  }
}

void process_control_grp_populate_demand2(Belu_Prod_Cs* pair, Belu_Instance* in) {
  if (pair->demand_lists == nullptr || belu_instance_is_failed(in)) return;
  const int32_t periods = in->service_length;
  const int32_t keys = service_keys(in);
  const Forecast_Instance* fi = in->forecast_instance;
  char text[512];
  for (int32_t d = 0; d < periods; ++d) {
    const int32_t start = in->opt_start_period + d;
    for (int32_t k = 0; k < keys; ++k) {
      const Demand_List* list =
          pair->demand_lists[d] != nullptr ? pair->demand_lists[d][k] : nullptr;
      if (list == nullptr) continue;
      const int32_t length = reverse_map_get_key(k, in->service_key_map);
      const Prod_Cs_Ovrd* o = override_of(pair, d, k);
      for (int32_t i = 0; i < list->size; ++i) {
        Demand_Fcst* e = entry_at(list, i);
        bool spread = false;
        double spread_demand = 0;
        int32_t spread_days = 0;
        if (o != nullptr) {
          if (!is_missing99(o->scale)) {
            const double demand = e->demand;
            const double demand_std = e->demand_std;
            e->demand *= o->scale;
            const double s = o->scale * e->demand_std;
            e->demand_std = s > 0 ? s : 0.0;
            if (!scaled_demand_holds(in, pair, start, length, o->scale, e, demand, demand_std)) {
              return;
            }
          } else if (is_missing99(o->last_update) || is_missing99(o->demand_override)) {
            base_snprintf(text, sizeof text,
                          "remaining demand override for product_id:%d cs_id:%d on "
                          "service_start:%d and service_length:%d is not valid because of "
                          "missing values ",
                          pair->product->id, pair->cs->id, start, length);
            belu_instance_add_dq_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_WARNING,
                                         kOverrideTable, text);
            text[std::strlen(text) - 1] = '\0';
            base_log("DQW", "%s\n", text);
          } else if (in->current_period < o->last_update) {
            base_snprintf(text, sizeof text,
                          "remaining demand override for product_id:%d cs_id:%d on "
                          "service_start:%d and service_length:%d has an override date in the "
                          "future",
                          pair->product->id, pair->cs->id, start, length);
            warn(in, kOverrideTable, text);
          } else {
            // The override's demand per day since its update, over the days of the entry's
            // booking window still to come; a booking window unknown here spreads nothing.
            const double q = o->demand_override / (start - o->last_update + 1);
            const Booking_Window* w = fi == nullptr
                                          ? nullptr
                                          : static_cast<const Booking_Window*>(hash_map_record_get(
                                                const_cast<Hash_Map*>(&fi->booking_windows),
                                                static_cast<Hash_Map_Key>(e->booking_window_id)));
            const int32_t t = start - in->current_period + 1;
            int32_t n = 0;
            if (w != nullptr && w->start < t) {
              n = w->end - w->start < t - w->start ? w->end - w->start : t - w->start;
            }
            spread = true;
            spread_demand = n * q;
            spread_days = n;
          }
        }
        Price_Point_Demand* cell = belu_prod_cs_entry_cell(pair, in, d, k, e);
        if (cell == nullptr) continue;
        double lowest = 1e8;
        for (int32_t j = 0; j < cell->prices.size; ++j) {
          if (point_at(cell, j)->price < lowest) lowest = point_at(cell, j)->price;
        }
        bool priced = true;
        const int32_t w_idx =
            pair->has_booking_windows == 1 && in->booking_window_map != nullptr
                ? reverse_map_get_index(e->booking_window_id, in->booking_window_map)
                : -1;
        // The override's demand spread over the days of the window (at most the override: the
        // days since its update are at least the window's days to come) takes the place of the
        // entry's demand, and its standard deviation follows by their ratio, which a demand
        // near 0 makes as large as it likes.
        auto spread_std_holds = [&](double before_std) {
          char how[64];
          base_snprintf(how, sizeof how, "spread over %d days ", spread_days);
          return demand_holds(in, kOverrideTable, "demand_override", o->demand_override, pair,
                              start, length, w_idx, how, "standard deviation of the demand",
                              before_std, e->demand_std);
        };
        if (e->priceable != 0) {
          double r = e->ref_price;
          if (is_missing_value(r) || r == 0) {
            base_snprintf(text, sizeof text,
                          "prod_id=%d cs_id=%d service_dt=%d service_length=%d bw_idx=%d has %s "
                          "ref_price",
                          pair->product->id, pair->cs->id, start, length, w_idx,
                          r == 0 ? "0" : "missing");
            warn(in, kPopulateTable, text);
            r = 0.01;
          }
          if (!std::isfinite(r) || r <= 0 || !std::isfinite(e->beta)) {
            base_snprintf(text, sizeof text,
                          "prod_id=%d cs_id=%d service_dt=%d service_length=%d bw_idx=%d has "
                          "ref_price %g and beta %g that cannot price its demand",
                          pair->product->id, pair->cs->id, start, length, w_idx, r, e->beta);
            warn(in, kPopulateTable, text);
            priced = false;
          } else {
            r = lowest > r ? lowest : r;
            e->ref_price = r;
            if (spread && !is_missing99(o->price)) {
              const double old = e->demand;
              const double old_std = e->demand_std;
              // No demand at the override's price is no demand at any: a price so far above
              // the reference price that the factor comes to 0 leaves it 0.
              const double scaled = spread_demand == 0
                                        ? 0.0
                                        : spread_demand / clamped_exp((o->price / r - 1) * e->beta);
              if (!elastic_demand_holds(in, pair, start, length, w_idx, e->beta, o->price, r,
                                        spread_demand, scaled)) {
                return;
              }
              e->demand = scaled;
              rescale_std(e, old);
              if (!spread_std_holds(old_std)) return;
            }
          }
        } else if (spread) {
          const double old = e->demand;
          const double old_std = e->demand_std;
          e->demand = spread_demand;
          rescale_std(e, old);
          if (!spread_std_holds(old_std)) return;
        }
        if (priced) {
          for (int32_t j = 0; j < cell->prices.size; ++j) {
            Price_Demand* p = point_at(cell, j);
            if (e->priceable == 0) {
              p->demand = e->demand;
              p->demand_std = e->demand_std;
              continue;
            }
            const double f = clamped_exp((p->price / e->ref_price - 1) * e->beta);
            if (!elastic_demand_holds(in, pair, start, length, w_idx, e->beta, p->price,
                                      e->ref_price, e->demand, f * e->demand)) {
              return;
            }
            p->demand = f * e->demand;
            if (pair->has_booking_windows == 1) {
              p->demand_std = e->demand <= 0 ? 0.0 : f * e->demand_std;
              if (!elastic_demand_holds(in, pair, start, length, w_idx, e->beta, p->price,
                                        e->ref_price, e->demand_std, p->demand_std,
                                        "standard deviation of the demand")) {
                return;
              }
            } else {
              p->demand_std = e->demand_std;
            }
          }
        }
        auto* ns = static_cast<NoShowFcst*>(
            base_malloc(sizeof(NoShowFcst), __FILE__, __LINE__, "sizeof(NoShowFcst)"));
        ns->cancel_rate = e->lookup_multiplier;
        ns->noshow_rate = e->noshow_rate;
        ns->noshow_refund_pct = 0;
        ns->cancel_refund_pct = 0;
        cell->noshow = ns;
      }
    }
  }
  // The stays on the books take the rates of the cell of their length (or the longest
  // configured one below it); a stay shorter than every length keeps its rates.
  if (pair->sold_lists == nullptr || keys == 0) return;
  for (int32_t d = 0; d < periods; ++d) {
    const Sold_List* sold = pair->sold_lists[d];
    if (sold == nullptr) continue;
    for (int32_t i = 0; i < sold->size; ++i) {
      Sold_Info* s = static_cast<Sold_Info* const*>(sold->data)[i];
      const int32_t k = longest_key_up_to(in->service_key_map, keys, s->service_length);
      if (k < 0) continue;
      const Price_Point_Demand* cell = nullptr;
      if (pair->has_booking_windows == 1) {
        cell = pair->ppd_bw != nullptr ? pair->ppd_bw[d][k][0] : nullptr;
      } else {
        cell = pair->ppd != nullptr ? pair->ppd[d][k] : nullptr;
      }
      if (cell == nullptr || cell->noshow == nullptr) continue;
      s->cancel_rate = cell->noshow->cancel_rate;
      s->noshow_rate = cell->noshow->noshow_rate;
    }
  }
}

void process_control_grp_and_rem_capacity(void* multi_instance, Command* cmd) {
  auto* m = static_cast<Multi_Instance*>(multi_instance);
  const bool extracted = cmd->opemode != 0;
  const bool write_debug = cmd->opt_write != 0;
  belu_for_each_live_instance(m, [extracted, write_debug](Belu_Instance* in) {
    if (in->workflow == 3) belu_instance_check_group_room_types(in);
    belu_prod_cs_sort_price_points(in);
    belu_product_reduce_remaining_capacity(in);
    if (belu_instance_is_failed(in)) return;
    auto build = [in, extracted, write_debug](Belu_Prod_Cs* pair) {
      if (extracted) {
        process_control_grp_populate_demand2(pair, in);
        if (write_debug) output_remdmd_for_debug(pair, in);
      } else {
        belu_prod_cs_build_remaining_demand(pair, in);
      }
    };
    Hash_Map& groups = in->control_grp_map;
    for (Hash_Map_Iterator it = hash_map_iterator(groups.buckets, groups.bucket_count);
         it.has_next;) {
      auto* group = static_cast<Control_Grp*>(it.next(&it)->value);
      if (group->anchor != nullptr) build(group->anchor);
      for (int32_t i = 0; i < group->linked.size; ++i) {
        build(static_cast<Belu_Prod_Cs* const*>(group->linked.data)[i]);
      }
    }
    belu_instance_check_price_grid(in);
  });
  if (dq_mode) belu_instance_flush_dq_messages(m);
}

}  // extern "C"
