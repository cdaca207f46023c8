// The demand of the pairs under OPEMODE=1: for every pair the forecast instance lists, every
// night of the horizon and every configured length of stay, the arrival demand of the
// extraction split over the booking windows by the booking curve's shares at the night's days
// to arrival.
#include <cstdarg>
#include <cstdint>

#include "base/format.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/reverse_map.h"
#include "base/text_case.h"
#include "base/vformat.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/forecast_instance.h"
#include "model/group_instances.h"
#include "model/opextract_bkcrv.h"
#include "model/opextract_internal.h"
#include "model/opextract_run.h"
#include "model/opextract_utility.h"
#include "model/product_cs_loading.h"

using namespace opextract;

namespace {

constexpr char kTable[] = "get_demand_forecast";

// A finding of the instance (table "get_demand_forecast", error) with the same text logged at
// DQE; texts are cut at 600 characters.
void report(const Belu_Instance* in, const char* format, ...) __attribute__((format(printf, 2, 3)));
void report(const Belu_Instance* in, const char* format, ...) {
  char text[600];
  va_list args;
  va_start(args, format);
  base_vsnprintf(text, sizeof text, format, args);
  va_end(args);
  belu_instance_add_dq_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR, kTable,
                               text);
  base_log("DQE", "%s\n", text);
}

// A finding whose log line says it apart from the finding's text.
void report_logged(const Belu_Instance* in, const char* text, const char* log_format, ...)
    __attribute__((format(printf, 3, 4)));
void report_logged(const Belu_Instance* in, const char* text, const char* log_format, ...) {
  belu_instance_add_dq_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR, kTable,
                               text);
  char line[600];
  va_list args;
  va_start(args, log_format);
  base_vsnprintf(line, sizeof line, log_format, args);
  va_end(args);
  base_log("DQE", "%s", line);
}

template <typename T>
T* int_keyed(Hash_Map* map, int32_t key) {
  return static_cast<T*>(hash_map_record_get(map, int_key(key)));
}

// Column positions of the attribute table that the demand needs.
struct Attr_Columns {
  int32_t forecast_instance, segment, product, priceable;
  int32_t highest() const {
    int32_t h = forecast_instance;
    for (int32_t c : {segment, product, priceable}) h = c > h ? c : h;
    return h;
  }
};

bool attr_columns(Belu_OPExtract_Helper* h, Attr_Columns* out) {
  CSProd_MetaInfo_Helper* meta = h->CS_PROD_META;
  if (meta == nullptr) return false;
  int32_t* slots[] = {&out->forecast_instance, &out->segment, &out->product, &out->priceable};
  const char* names[] = {"FORECAST_INSTANCE_ID", "CUSTOMER_SEGMENT_ID", "PRODUCT_ID", "PRICEABLE"};
  for (int32_t i = 0; i < 4; ++i) {
    auto* c =
        static_cast<Column_Helper*>(hash_map_record_get(&meta->column_map, text_key(names[i])));
    if (c == nullptr) return false;
    *slots[i] = c->index;
  }
  return true;
}

// What one row of the attribute table shares over its nights and lengths.
struct Pair_Source {
  Belu_Instance* in;
  Belu_OPExtract_Helper* h;
  Belu_Prod_Cs* pair;
  const char* fcp_key;
  int32_t priceable;
  int32_t segment;
  int32_t product;
};

// Per booking window of a curve, in the order of its shares: its id, beta and reference price.
// Curves have a handful of windows; more take storage from the pool.
class Window_Terms {
 public:
  explicit Window_Terms(int32_t count) : count_(count) {
    if (count_ > kInline) {
      heap_ = static_cast<Term*>(base_malloc(sizeof(Term) * static_cast<size_t>(count_), __FILE__,
                                             __LINE__, "sizeof(Term)*windows"));
    }
  }
  ~Window_Terms() {
    if (heap_ != nullptr)
      base_free(heap_, sizeof(Term) * static_cast<size_t>(count_), __FILE__, __LINE__);
  }
  Window_Terms(const Window_Terms&) = delete;
  Window_Terms& operator=(const Window_Terms&) = delete;

  struct Term {
    int32_t window;
    double beta;
    double ref_price;
  };
  Term& operator[](int32_t k) { return heap_ != nullptr ? heap_[k] : inline_[k]; }

 private:
  static constexpr int32_t kInline = 16;
  int32_t count_;
  Term inline_[kInline];
  Term* heap_ = nullptr;
};

// A rate or share of the forecast outputs outside 0 to 1 is taken nowhere: a no-show rate of
// 2^31 turns the occupancy forecast's net demand far negative, which no solve can place, and
// a length-of-stay share below 0 or above 1 gives demand that no forecast made. The finding
// fails the instance, as a bad rate of cancel_noshow_forecast does; the row is named by the
// key the extraction stored it under.
// From 0 to 1, both included; NaN is not.
bool in_unit_range(double value) {
  return value >= 0.0 && value <= 1.0;
}

bool unit_value_valid(Belu_Instance* in, const Belu_OPExtract_Helper* h, int32_t d, double value,
                      const char* table, const char* column, const char* row, const char* what) {
  if (in_unit_range(value)) return true;
  char text[600];
  base_snprintf(text, sizeof text,
                "Invalid value %.17g in table %s, column %s, the row of %s (forecast instance %d, "
                "service date %d): %s must be from 0 to 1",
                value, table, column, row, h->fcst_instance_id, d, what);
  belu_instance_add_dq_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR, table,
                               text);
  base_log("DQE", "%s\n", text);
  belu_instance_set_status(in, 4);
  return false;
}

bool noshow_rate_valid(Belu_Instance* in, Belu_OPExtract_Helper* h, const char* fcp_key, int32_t d,
                       double noshow) {
  if (in_unit_range(noshow)) return true;  // the key is made only for a message
  Owned_Text key(form_noshow_lookup_key(fcp_key, d, h));
  char row[300];
  base_snprintf(row, sizeof row, "by-variable values %s", key.get() != nullptr ? key.get() : "");
  return unit_value_valid(in, h, d, noshow, "noshow_forecast", "noshow_rate", row,
                          "a no-show rate");
}

bool los_share_valid(const Pair_Source& src, int32_t d, const Arrival_Los_Dmd_Item* a) {
  if (in_unit_range(a->los_share)) return true;  // the key is made only for a message
  Belu_OPExtract_Helper* h = src.h;
  Owned_Text key(form_los_dist_lookup_key(h->fcst_instance_id, src.segment, src.product, d, h));
  char row[300];
  base_snprintf(row, sizeof row, "by-variable values %s and service_length %d",
                key.get() != nullptr ? key.get() : "", a->service_length);
  return unit_value_valid(src.in, h, d, a->los_share, "service_length_forecast", "value", row,
                          "a length-of-stay share");
}

// Adds the demand of night d's stays of one length; false when a value of the forecast fails
// the instance, so that the pair is left.
bool add_stay(const Pair_Source& src, int32_t d, double noshow, const LOS_Config_Item* los) {
  Belu_Instance* in = src.in;
  Belu_OPExtract_Helper* h = src.h;
  const int32_t f = h->fcst_instance_id;
  const int32_t length = los->service_length;
  const Arrival_Los_Dmd_Item* a = query_arrival_los_demand(h, src.fcp_key, d, length);
  if (a == nullptr) {
    report(in, "Cannot find arrival_los_demand for fcp==%s dt=%d los=%d in get_demand_fcst",
           src.fcp_key, d, length);
    return true;
  }
  if (!los_share_valid(src, d, a)) return false;
  Owned_Text curve_key(
      map_date_to_syskey_with_service_length_id(src.fcp_key, d, los->service_length_id, h));
  const char* shown_key = curve_key.get() != nullptr ? curve_key.get() : "";
  auto* curve = curve_key.get() == nullptr
                    ? nullptr
                    : static_cast<const RemDmd_Multiplier_Helper*>(
                          hash_map_record_get(&h->remdmd_helper_map, text_key(curve_key.get())));
  if (curve == nullptr) {
    report(in,
           "Cannot find remdmd_multi_helper forcast_instance_id=%d and remdmd_multi_key=%s in "
           "get_demand_fcst",
           f, shown_key);
    return true;
  }
  const BKCRV_Data_Item* first =
      curve->bkcrv.size > 0 ? list_at<BKCRV_Data_Item*>(curve->bkcrv, 0) : nullptr;
  if (first == nullptr || first->window_share.size == 0) {
    report(in,
           "Cannot find booking curve info for forcast_instance_id=%d and remdmd_multi_key=%s in "
           "get_demand_fcst",
           f, shown_key);
    return true;
  }
  // The shares were made walking the window map, so they never outnumber its entries.
  const int32_t b = first->window_share.size;
  Window_Terms terms(b);
  Hash_Map_Iterator it =
      hash_map_iterator(curve->bkwnd_info_map.buckets, curve->bkwnd_info_map.bucket_count);
  int32_t found = 0;
  while (found < b) {
    Hash_Map_Entry* e = hash_map_iterator_next(&it);
    if (e == nullptr) break;
    terms[found++].window = static_cast<const BKCRV_Wnd_Info*>(e->value)->bkwnd_id;
  }
  for (int32_t k = 0; k < found; ++k) {
    Window_Terms::Term& term = terms[k];
    if (src.pair->has_booking_windows == -1) {
      src.pair->has_booking_windows = term.window != -1 ? 1 : 0;
      belu_prod_cs_add_price_point_demand(src.pair, in);
    }
    if (src.priceable == 0) {
      term.beta = base_missing_value();
      term.ref_price = base_missing_value();
    } else {
      term.beta = query_beta(h, src.fcp_key, d, term.window);
      term.ref_price = query_ref_price(h, src.fcp_key, d, length, term.window);
    }
  }
  const int64_t days = static_cast<int64_t>(d) + 1 - in->current_period;
  if (days < 0) {
    report(in,
           "DTA can not be negative for opt_inst_id=%d and service_dt=%d and current_period=%d in "
           "get_demand_fcst",
           in->id, d, in->current_period);
    return true;
  }
  const double t = static_cast<double>(days);
  const int32_t key =
      in->service_key_map != nullptr ? reverse_map_get_index(length, in->service_key_map) : -1;
  const double lookup = belu_opextract_remdmd_lookup_multiplier(curve, t);
  for (int32_t k = 0; k < found; ++k) {
    const double m = belu_opextract_remdmd_window_share(curve, t, k);
    if (key < 0) continue;  // a length the instance has no service key for gets no demand
    const Window_Terms::Term& term = terms[k];
    Demand_Fcst* e = belu_prod_cs_new_demand(src.pair);
    *e = Demand_Fcst{term.window,   -1,
                     a->demand * m, m * a->demand_std,
                     term.beta,     term.ref_price,
                     src.priceable, m,
                     noshow,        lookup};
    src.pair->has_demand = 1;
    list_add(belu_prod_cs_demand_list(src.pair, d - in->opt_start_period, key), e);
  }
  return true;
}

void add_pair_row(Belu_Instance* in, Belu_OPExtract_Helper* h, const int32_t* row,
                  const Attr_Columns& col) {
  const int32_t f = row[col.forecast_instance];
  const int32_t c = row[col.segment];
  const int32_t p = row[col.product];
  Belu_Prod_Cs* pair = belu_instance_get_prod_cs(p, c, in);
  if (pair == nullptr) {
    char text[600];
    base_snprintf(text, sizeof text, "product:%d cs:%d not found", p, c);
    report_logged(in, text,
                  "Instance id of %d and prod_id %d and cs_id %d not found while loading "
                  "get_demand_forecast table\n",
                  in->id, p, c);
    return;
  }
  const int32_t ids[3] = {f, c, p};
  Owned_Text fcp_key(int_array_to_key(ids, 3));
  char text[600];
  auto* param = int_keyed<Instance_Param_Helper>(&h->instance_param_map, f);
  if (param == nullptr) {
    base_snprintf(text, sizeof text,
                  "Cannot find instance parameter for forcast_instance_id=%d in get_demand_fcst",
                  f);
    report_logged(in, text,
                  "Cannot find instance parameter for forcast_instance_id=%d opt_inst_id=%d in "
                  "get_demand_fcst\n",
                  f, in->id);
    return;
  }
  auto* lengths = int_keyed<LOS_Config_Helper>(&h->service_length_cfg_map, param->service_length);
  if (lengths == nullptr) {
    base_snprintf(text, sizeof text,
                  "Cannot find service_length configuration for forcast_instance_id=%d and "
                  "service_length_cfg_id=%d in get_demand_fcst",
                  f, param->service_length);
    report_logged(in, text,
                  "Cannot find service_length_configuration for forcast_instance_id=%d and "
                  "service_length_cfg_id=%d in get_demand_fcst\n",
                  f, param->service_length);
    return;
  }
  if (int_keyed<BKWND_Config_Helper>(&h->bkwnd_cfg_map, param->booking_horizon) == nullptr) {
    base_snprintf(text, sizeof text,
                  "Cannot find bkwnd config info for forcast_instance_id=%d "
                  "booking_horizon_cfg_id=%d in get_demand_fcst",
                  f, param->booking_horizon);
    report_logged(in, text,
                  "Cannot find booking_window configuration for forcast_instance_id=%d and "
                  "booking_horizon_cfg_id=%d in get_demand_fcst\n",
                  f, param->booking_horizon);
    return;
  }
  const Pair_Source src{in, h, pair, fcp_key.get(), row[col.priceable], c, p};
  for (int32_t d = in->opt_start_period; d <= in->opt_end_period; ++d) {
    const double noshow = query_noshow(h, fcp_key.get(), d);
    if (!noshow_rate_valid(in, h, fcp_key.get(), d, noshow)) return;
    for (int32_t s = 0; s < lengths->items.size; ++s) {
      if (!add_stay(src, d, noshow, list_at<LOS_Config_Item*>(lengths->items, s))) return;
    }
  }
}

void demand_of_instance(Belu_Instance* in) {
  Forecast_Instance* forecast = in->forecast_instance;
  Belu_OPExtract_Helper* h = forecast != nullptr ? forecast->opextract_result : nullptr;
  if (h == nullptr) {
    belu_instance_add_dq_message(
        in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR, "get_demand_fcst",
        "Invalid Optimization Instance context, the context can not be NULL in get_demand_fcst");
    base_log("DQE", "Instance id of %d has invalid OPE_Helper on forecast instance id of %d\n",
             in->id, in->forecast_instance_id);
    belu_instance_set_status(in, 4);
    return;
  }
  Attr_Columns col{};
  if (!attr_columns(h, &col)) {
    // The extraction reported the attribute table's columns already; without them no pair
    // can be found.
    report(in,
           "The customer_segment_product_attr columns of forecast instance %d lack "
           "FORECAST_INSTANCE_ID, CUSTOMER_SEGMENT_ID, PRODUCT_ID or PRICEABLE in get_demand_fcst",
           h->fcst_instance_id);
    return;
  }
  const IntTable* table = h->CS_PROD_META->table;
  if (table == nullptr) return;
  for (int32_t r = 0; r < table->rows.size; ++r) {
    const IntRow* row = list_at<IntRow*>(table->rows, r);
    const auto* values = static_cast<const int32_t*>(row->values.data);
    if (row->values.size <= col.highest()) continue;  // a short row names no pair
    if (values[col.forecast_instance] != h->fcst_instance_id) continue;
    add_pair_row(in, h, values, col);
    if (belu_instance_is_failed(in)) return;
  }
}

}  // namespace

extern "C" {

void get_demand_fcst(Multi_Instance* m, Command*) {
  belu_for_each_live_instance(m, demand_of_instance);
}

}  // extern "C"
