// The forecast extraction of one forecast instance: its output tables become arrival demand per
// night and length of stay, and its booking curves remaining-demand multipliers and window ...
#include "model/opextract_run.h"

#include <cmath>
#include <cstdio>

#include "base/format.h"
#include "base/text_case.h"
#include "model/opextract_bkcrv.h"
#include "model/opextract_internal.h"
#include "model/opextract_tables.h"
#include "model/opextract_utility.h"
#include "model/row_checks.h"
#include "service/io/adapter_params.h"
#include "service/io/output_adapter.h"

using namespace opextract;

namespace {

constexpr char kOccupancy[] = "occupancy_base_demand";
constexpr char kOutputFolder[] = "output";

Occ_Demand_Fcst_R* record_at(const Belu_OPExtract_Helper* h, int32_t i) {
  return list_at<Occ_Demand_Fcst_R*>(h->occ_dmd_list, i);
}

Arrival_Los_Dmd_Item* item_at(const Occ_Demand_Fcst_R* r, int32_t k) {
  return list_at<Arrival_Los_Dmd_Item*>(r->los_items, k);
}

bool same_group(const Occ_Demand_Fcst_R* a, const Occ_Demand_Fcst_R* b) {
  return a->forecast_instance_id == b->forecast_instance_id &&
         a->customer_segment_id == b->customer_segment_id && a->product_id == b->product_id;
}

// Whether the stay of item it from night j is still in house on night i.
// In 64 bits: service_length_config may give a length as long as 32 bits hold.
bool in_house(const Arrival_Los_Dmd_Item* it, int32_t j, int32_t i) {
  return it->service_length >= 2 && static_cast<int64_t>(j) + it->service_length > i;
}

// Arrivals of nights lo ... i-1 still in house on night i.
double previous_demand(const Belu_OPExtract_Helper* h, int32_t lo, int32_t i) {
  double p = 0;
  for (int32_t j = lo; j < i; ++j) {
    const Occ_Demand_Fcst_R* r = record_at(h, j);
    for (int32_t k = 0; k < r->los_items.size; ++k) {
      const Arrival_Los_Dmd_Item* it = item_at(r, k);
      if (in_house(it, j, i)) p += it->demand;
    }
  }
  return p;
}

void set_demand(Occ_Demand_Fcst_R* r, double base) {
  for (int32_t k = 0; k < r->los_items.size; ++k) {
    Arrival_Los_Dmd_Item* it = item_at(r, k);
    it->demand = base * it->los_share;
  }
}

// Scales the stays from night j that are in house on night i by ratio and hands what they
// lose to the stays from j that end before i, then along the nights up to i, so nights
// j ... i-1 keep their occupancy. The chain stops with a finding where the demand cannot go on:
// a length below one night would never reach i (or lead back before j), a night without
// lengths has no stay to take it.
void move_excess(Belu_OPExtract_Helper* h, int32_t j, int32_t i, double ratio) {
  Occ_Demand_Fcst_R* r = record_at(h, j);
  double moved = 0;
  int32_t f = -1;
  for (int32_t k = r->los_items.size - 1; k >= 0; --k) {
    Arrival_Los_Dmd_Item* it = item_at(r, k);
    if (!in_house(it, j, i)) continue;
    moved += (1 - ratio) * it->demand;
    it->demand *= ratio;
    f = k;
  }
  // Nothing cut (or no shorter stay to take it): nothing to move on.
  if (f < 1 || moved == 0) return;
  const Occ_Demand_Fcst_R* at_i = record_at(h, i);
  auto stop = [&](const Occ_Demand_Fcst_R* rt, const Arrival_Los_Dmd_Item* it) {
    char why[80];
    if (it == nullptr) {
      std::snprintf(why, sizeof why, "it has no service lengths");
    } else {
      std::snprintf(why, sizeof why, "its service_length=%d is shorter than one night",
                    it->service_length);
    }
    opextract_report(h->fcst_instance_id, kOccupancy, 1,
                     "DmdConvertion for prod_id=%d cs_id=%d service_dt=%d cannot move the "
                     "shortened demand %f of service_dt=%d on at service_dt=%d: %s",
                     at_i->product_id, at_i->customer_segment_id, at_i->service_period, moved,
                     r->service_period, rt->service_period, why);
  };
  Arrival_Los_Dmd_Item* before = item_at(r, f - 1);
  if (before->service_length < 1) {
    stop(r, before);
    return;
  }
  before->demand += moved;
  int64_t t = static_cast<int64_t>(j) + before->service_length;
  while (t < i) {
    Occ_Demand_Fcst_R* rt = record_at(h, static_cast<int32_t>(t));
    if (rt->los_items.size == 0) {
      stop(rt, nullptr);
      return;
    }
    Arrival_Los_Dmd_Item* target = item_at(rt, rt->los_items.size - 1);
    for (int32_t k = rt->los_items.size - 1; k >= 0; --k) {
      Arrival_Los_Dmd_Item* it = item_at(rt, k);
      if (t + it->service_length == i) {
        target = it;
        break;
      }
    }
    if (target->service_length < 1) {
      stop(rt, target);
      return;
    }
    target->demand += moved;
    t += target->service_length;
  }
}

Belu_OPExtract_Helper* make_helper(int32_t id) {
  Belu_OPExtract_Helper* h = belu_opextract_helper_create(id);
  if (h == nullptr) {
    opextract_report(id, kOccupancy, 0,
                     "Cannot allocate memory for Belu_OPExtract_Helper for fcst_instance of id=%d",
                     id);
  }
  return h;
}

// The arrival demand map from the converted records. Each record item gets its standard
// deviation too, so the written table carries the same values as the map.
void build_output(Belu_OPExtract_Helper* h) {
  for (int32_t i = 0; i < h->occ_dmd_list.size; ++i) {
    const Occ_Demand_Fcst_R* r = record_at(h, i);
    for (int32_t k = 0; k < r->los_items.size; ++k) {
      Arrival_Los_Dmd_Item* it = item_at(r, k);
      it->demand_std = r->base_demand != 0 ? it->demand / r->base_demand * r->base_demand_std : 0;
      auto* out = new_record<Arrival_Los_Dmd_Item>("sizeof(Arrival_Los_Dmd_Item)");
      *out = Arrival_Los_Dmd_Item{};
      out->service_length = it->service_length;
      out->los_share = it->los_share;
      out->demand = it->demand;
      out->demand_std = it->demand_std;
      const int32_t key[5] = {r->forecast_instance_id, r->customer_segment_id, r->product_id,
                              r->service_period, it->service_length};
      map_put_owned_key(&h->arrival_los_dmd_map, int_array_to_key(key, 5), out);
    }
  }
}

// fcp_key followed by the key of the ints.
char* suffixed_key(const char* fcp_key, const int32_t* values, int32_t count) {
  Owned_Text tail(int_array_to_key(values, count));
  return concat_strings(fcp_key, tail.get());
}

// The first double of a family's data row under key, or NULL.
const Data_Row* family_row(const ByVar_Helper* family, const char* key) {
  if (family == nullptr) return nullptr;
  auto* map = const_cast<Hash_Map*>(&family->data_map);
  return static_cast<const Data_Row*>(hash_map_record_get(map, text_key(key)));
}

double first_double(const Data_Row* row) {
  return row->add_double_values.size > 0 ? list_at<double>(row->add_double_values, 0) : 0.0;
}

}  // namespace

extern "C" {

void belu_opextract_occupancy_to_arrivals(Belu_OPExtract_Helper* h) {
  const int32_t n = h->occ_dmd_list.size;
  int32_t g = 0;
  for (int32_t i = 0; i < n; ++i) {
    Occ_Demand_Fcst_R* r = record_at(h, i);
    if (i > 0 && !same_group(record_at(h, i - 1), r)) g = i;
    const double base = r->base_demand;
    const bool bad_base = !(base >= 0 && base <= BELU_MAX_DEMAND);
    if (bad_base || !(r->base_demand_std >= 0 && r->base_demand_std <= BELU_MAX_DEMAND)) {
      // Nothing of it becomes demand, and no ratio is drawn from it.
      char shown[32];
      opextract_report(h->fcst_instance_id, kOccupancy, 1,
                       "Invalid value %s in table base_occupancy_forecast, column %s, for "
                       "prod_id=%d cs_id=%d service_dt=%d: a demand is a number from 0 to "
                       "%.0f; the night is skipped",
                       base_format_exact(shown, sizeof shown, bad_base ? base : r->base_demand_std),
                       bad_base ? "base_demand" : "base_demand_std", r->product_id,
                       r->customer_segment_id, r->service_period, BELU_MAX_DEMAND);
      set_demand(r, 0.0);
      continue;
    }
    if (i == g) {
      set_demand(r, base);
      continue;
    }
    const int64_t first = static_cast<int64_t>(i) - r->max_service_length + 1;
    // A night without lengths of two nights or more has no earlier stay in house.
    const int32_t lo = first < g ? g : (first > i ? i : static_cast<int32_t>(first));
    const double p = previous_demand(h, lo, i);
    const double rem = base - p;
    if (rem >= 0) {
      set_demand(r, rem);
      continue;
    }
    // p > base >= 0 here, so the ratio is finite.
    const double ratio = base / p;
    for (int32_t j = lo; j < i; ++j) move_excess(h, j, i, ratio);
    const double after = previous_demand(h, lo, i);
    if (std::fabs(after - base) > 1e-7) {
      opextract_report(h->fcst_instance_id, kOccupancy, 0,
                       "DmdConvertion for prod_id=%d cs_id=%d service_dt=%d has total "
                       "prev_dmd=%f but total base_dmd=%f",
                       r->product_id, r->customer_segment_id, r->service_period, after, base);
    }
    set_demand(r, 0.0);
  }
}

void belu_opextract_demand_conversion(Belu_OPExtract_Helper* h) {
  if (h == nullptr) return;
  belu_opextract_occupancy_to_arrivals(h);
  build_output(h);
}

void belu_opextract_process_booking_curves(Belu_OPExtract_Helper* h) {
  if (h == nullptr) return;
  Hash_Map_Iterator it =
      hash_map_iterator(h->remdmd_helper_map.buckets, h->remdmd_helper_map.bucket_count);
  while (Hash_Map_Entry* e = hash_map_iterator_next(&it)) {
    auto* curve = static_cast<RemDmd_Multiplier_Helper*>(e->value);
    if (!opextract_check_curve(h, reinterpret_cast<const char*>(e->key), curve)) continue;
    sort_orig_bkcrv(curve);
    expand_orig_bkcrv(h, curve);
    if (h->bkcrv_mode == 1) {
      belu_opextract_bkcrv_multipliers(h, curve);
    } else if (h->bkcrv_mode == 2) {
      belu_opextract_bkcrv_multipliers2(h, curve);
    }
  }
}

void belu_opextract_write_output(Belu_OPExtract_Helper* h) {
  if (h == nullptr) return;
  output_adapter_make_subfolder(kOutputFolder);
  Output_Adapter_Params params = output_template_arrival_demand_fcst;
  struct Table {
    Output_Adapter* out;
    // Without a close (a failed write) the table is abandoned and the old one stays.
    ~Table() { output_adapter_destroy(out); }
  } table{output_adapter_create(&params, kOutputFolder)};
  Output_Adapter* out = table.out;
  for (int32_t i = 0; i < h->occ_dmd_list.size; ++i) {
    const Occ_Demand_Fcst_R* r = record_at(h, i);
    for (int32_t k = 0; k < r->los_items.size; ++k) {
      const Arrival_Los_Dmd_Item* it = item_at(r, k);
      io_set_double(out, 0, it->demand);
      io_set_double(out, 1, it->demand_std);
      io_set_int(out, 2, r->forecast_instance_id);
      io_set_int(out, 3, r->customer_segment_id);
      io_set_int(out, 4, r->product_id);
      io_set_int(out, 5, it->service_length);
      io_set_int(out, 6, r->service_period);
      output_adapter_add_row(out);
    }
  }
  output_adapter_close(out);
}

Belu_OPExtract_Helper* belu_opextract_run(int32_t fcst_instance_id) {
  Belu_OPExtract_Helper* h = make_helper(fcst_instance_id);
  if (h == nullptr) return nullptr;
  ope_load_forecast_outputs(h);
  belu_opextract_demand_conversion(h);
  belu_opextract_process_booking_curves(h);
  return h;
}

Arrival_Los_Dmd_Item* query_arrival_los_demand(Belu_OPExtract_Helper* h, const char* fcp_key,
                                               int32_t service_dt, int32_t service_length) {
  const int32_t tail[2] = {service_dt, service_length};
  Owned_Text key(suffixed_key(fcp_key, tail, 2));
  auto* item = static_cast<Arrival_Los_Dmd_Item*>(
      hash_map_record_get(&h->arrival_los_dmd_map, text_key(key.get())));
  if (item == nullptr) {
    opextract_report(h->fcst_instance_id, "query_arrival_los_demand", 0,
                     "no demand info for FCP=%s and service_dt=%d and service_length=%d", fcp_key,
                     service_dt, service_length);
  }
  return item;
}

double query_noshow(Belu_OPExtract_Helper* h, const char* fcp_key, int32_t service_dt) {
  Owned_Text key(form_noshow_lookup_key(fcp_key, service_dt, h));
  if (key.get() == nullptr) {
    opextract_report(h->fcst_instance_id, "query_noshow", 1,
                     "query_noshow cannot locate noshow_lookup_key for fcp=%s service_dt=%d",
                     fcp_key, service_dt);
    return 0;
  }
  const Data_Row* row = family_row(h->noshow_byvar, key.get());
  if (row == nullptr) {
    opextract_report(h->fcst_instance_id, "query_noshow", 1,
                     "Cannot find the data associated with noshow_lookup_key=%s", key.get());
    return 0;
  }
  return first_double(row);
}

double query_beta(Belu_OPExtract_Helper* h, const char* fcp_key, int32_t service_dt,
                  int32_t bkwnd_id) {
  Owned_Text key(map_date_to_syskey_with_booking_window_id(fcp_key, service_dt, bkwnd_id, h));
  if (key.get() == nullptr) {
    opextract_report(h->fcst_instance_id, "query_beta", 1,
                     "query_beta cannot locate beta_lookup_key for fcp=%s service_dt=%d "
                     "bkwnd_id=%d",
                     fcp_key, service_dt, bkwnd_id);
    return 0;
  }
  const Data_Row* row = family_row(h->elasticity_byvar, key.get());
  if (row == nullptr) {
    opextract_report(h->fcst_instance_id, "query_beta", 1,
                     "Cannot find the data associated with beta_lookup_key=%s", key.get());
    return 0;
  }
  return first_double(row);
}

double query_ref_price(Belu_OPExtract_Helper* h, const char* fcp_key, int32_t service_dt,
                       int32_t service_length, int32_t bkwnd_id) {
  const int32_t tail[3] = {service_dt, service_length, bkwnd_id};
  Owned_Text key(suffixed_key(fcp_key, tail, 3));
  auto* item =
      static_cast<Ref_Price_Item*>(hash_map_record_get(&h->ref_price_map, text_key(key.get())));
  if (item == nullptr) {
    opextract_report(h->fcst_instance_id, "query_ref_price", 0,
                     "Cannot find ref_price info for fcp_key=%s service_dt=%d service_length=%d "
                     "bkwnd_id=%d",
                     fcp_key, service_dt, service_length, bkwnd_id);
    return base_missing_value();
  }
  return item->reference_price;
}

}  // extern "C"
