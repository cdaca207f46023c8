// The overbooking statistics of every night and resource (Belu_Opt_Ovbk_Stats): the bookings
// on hand with their expected show-ups, added once when the manager is created, and the
// average revenue, cancellation, no-show and refund rates of a booking, set from the demand to
// come after the first decomposition and again after every leg optimisation.
#include <cstdio>

#include "base/hash_map.h"
#include "base/log.h"
#include "base/memory.h"
#include "decomposition/bucket_sales.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_parallel.h"
#include "decomposition/opt_product_resources.h"
#include "decomposition/opt_stay.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "model/belu_resource.h"
#include "service/io/adapter_params.h"
#include "service/io/output_adapter.h"

namespace {

constexpr int32_t kFatal = 4;
constexpr double kMinSold = 1e-6;
constexpr double kMinDemand = 1e-6;
constexpr double kMinWeight = 1e-6;

// The demand to come of one night and resource, summed by the initial statistics.
struct Od_Rc_Future_Dmd {
  double demand;
  double revenue;
  double rev_adj;
  double cancel_rate_sum;
  double noshow_rate_sum;
  double cancel_refund_pct_sum;
  double noshow_refund_pct_sum;
  int32_t count;
};

Hash_Map_Key resource_key(const Belu_Resource* resource) {
  return static_cast<Hash_Map_Key>(reinterpret_cast<uintptr_t>(resource));
}

// The product's attribute for the resource of index r; a leg demand exists only on the
// resources of its product.
const Prod_Res_Attr* attribute_for(const Belu_Opt_Manager* m, const Belu_Opt_Los_Prod_Demand* l,
                                   int32_t r) {
  Belu_Product* product = l->prod_cs != nullptr ? l->prod_cs->product : nullptr;
  const Prod_Res_Attr* attr = nullptr;
  if (product != nullptr) {
    attr = static_cast<const Prod_Res_Attr*>(
        hash_map_record_get(&product->resources, resource_key(m->instance->resource_list[r])));
  }
  BASE_ASSERT_MSG(attr != nullptr, "A leg demand on a resource its product does not use\n");
  return attr;
}

int32_t resource_id(const Belu_Opt_Manager* m, int32_t r) {
  return m->instance->resource_list[r]->id;
}

// ---- debug tables ----------------------------------------------------------------------------

const Output_Adapter_Params kOnbookWashTemplate = {
    nullptr,
    "onbook_wash",
    OUTPUT_MODE_REPLACE,
    OUTPUT_CONNECTION_NATIVE,
    0,
    7,
    {"instance_id", "service_period", "resource_id", "sum_s", "sum_sq", "sum_spq", "sum_rev"},
    {"int", "int", "int", "double", "double", "double", "double"},
    {}};

// The initial and the updated statistics share their columns.
const Output_Adapter_Params kOvbkStatsTemplate = {
    nullptr,
    "ovbk_stats",
    OUTPUT_MODE_REPLACE,
    OUTPUT_CONNECTION_NATIVE,
    0,
    12,
    {"instance_id", "service_period", "resource_id", "sum_s", "sum_sq", "sum_spq", "sum_rev",
     "cancel_rate", "noshow_rate", "rate", "cancel_refund_pct", "noshow_refund_pct"},
    {"int", "int", "int", "double", "double", "double", "double", "double", "double", "double",
     "double", "double"},
    {}};

// Writes one row per night and resource (nights outer) into the table named by the template
// copy; `with_rates` adds the columns of the rates.
void write_stats_table(const Belu_Opt_Manager* m, Output_Adapter_Params* params, bool with_rates) {
  if (m->table_data_path != nullptr) adapter_set_data_path(m->table_data_path);
  Output_Adapter* out = output_adapter_create(params, m->table_subdirectory);
  for (int32_t d = 0; d < m->num_od; ++d) {
    for (int32_t r = 0; r < m->num_rc; ++r) {
      const Belu_Opt_Ovbk_Stats& s = m->ovbk_stats[d][r];
      io_set_int(out, 0, m->instance->id);
      io_set_int(out, 1, m->opt_start_period + d);
      io_set_int(out, 2, resource_id(m, r));
      io_set_double(out, 3, s.sum_s);
      io_set_double(out, 4, s.sum_sq);
      io_set_double(out, 5, s.sum_spq);
      io_set_double(out, 6, s.sum_rev);
      if (with_rates) {
        io_set_double(out, 7, s.cancel_rate);
        io_set_double(out, 8, s.noshow_rate);
        io_set_double(out, 9, s.rate);
        io_set_double(out, 10, s.cancel_refund_pct);
        io_set_double(out, 11, s.noshow_refund_pct);
      }
      output_adapter_add_row(out);
    }
  }
  output_adapter_close(out);
  output_adapter_destroy(out);
}

// ---- on-the-books wash -----------------------------------------------------------------------

// Adds a booking on hand to the nights first .. last - 1 of every resource of its product.
void wash_booking(Belu_Opt_Manager* m, const Belu_Product* product, const Sold_Info* s,
                  int32_t first, int32_t last) {
  const double u = s->cancel_rate + s->noshow_rate - s->cancel_rate * s->noshow_rate;
  const double N = s->sold;
  const double L = s->service_length;
  for (int32_t d = first; d < last; ++d) {
    opt_for_each_resource_attr(
        product, [&](const Belu_Resource* resource, const Prod_Res_Attr* attr) {
          const double k = attr->quantity;
          Belu_Opt_Ovbk_Stats& stats = m->ovbk_stats[d][resource->index];
          stats.sum_s += N * k;
          stats.sum_sq += (1.0 - u) * N * k;
          stats.sum_spq += k * u * (1.0 - u) * N;
          stats.sum_rev += (attr->revenue_pct / 100.0) * s->revenue / L;
          stats.sum_rev_adj += (attr->revenue_pct_base / 100.0) * s->rev_adj / L;
        });
  }
}

void wash_pair(Belu_Opt_Manager* m, const Belu_Prod_Cs* pair) {
  const Belu_Product* product = pair->product;
  if (product == nullptr) return;
  // Stays that start inside the horizon, by the night of their start.
  for (int32_t d = 0; d < m->num_od && pair->sold_lists != nullptr; ++d) {
    const Sold_List* list = pair->sold_lists[d];
    if (m->opt_start_period + d <= m->current_period_index || list == nullptr) continue;
    for (int32_t i = 0; i < list->size; ++i) {
      const auto* s = opt_ref_list_at<Sold_Info>(*list, i);
      if (s == nullptr || !(s->sold > kMinSold)) continue;
      wash_booking(m, product, s, d, opt_stay_end_index(d, s->service_length, m->num_od));
    }
  }
  // Stays that started before the horizon and reach into it, from today on.
  const Array_List_Struct& past = pair->past_sold_list;
  for (int32_t i = 0; i < past.size; ++i) {
    const auto* s = opt_ref_list_at<Sold_Info>(past, i);
    if (s == nullptr || s->service_start <= m->current_period_index) continue;
    const int32_t end =
        opt_stay_end_index(s->service_start - m->opt_start_period, s->service_length, m->num_od);
    if (end <= 0) continue;  // it ended before the horizon
    if (!(s->sold > kMinSold)) continue;
    wash_booking(m, product, s, 0, end);
  }
}

// ---- rates from the demand to come -----------------------------------------------------------

// Sums of the demand to come of one night and resource, each leg demand weighted by w (or
// counted once for the unweighted sums).
struct Rate_Sums {
  double weight;
  double cancel;
  double noshow;  // of (1 - cancel rate) x no-show rate
  double cancel_refund;
  double noshow_refund;
  double revenue;
  double rev_adj;
  int32_t count;
  double plain_cancel;
  double plain_noshow;
  double plain_cancel_refund;
  double plain_noshow_refund;
};

void set_zero_rates(Belu_Opt_Ovbk_Stats* s) {
  s->cancel_rate = 0.0;
  s->noshow_rate = 0.0;
  s->cancel_refund_pct = 0.0;
  s->noshow_refund_pct = 0.0;
}

bool any_leg_demand(const Belu_Opt_Manager* m) {
  for (int32_t d = 0; d < m->num_od; ++d) {
    for (int32_t r = 0; r < m->num_rc; ++r) {
      if (m->leg_demand[d][r].size > 0) return true;
    }
  }
  return false;
}

void update_rates(Belu_Opt_Ovbk_Stats* s, const Rate_Sums& t) {
  if (t.weight >= kMinWeight) {
    s->cancel_rate = t.cancel / t.weight;
    const double showing = t.weight - t.cancel;
    s->noshow_rate = showing > kMinWeight ? t.noshow / showing : 0.0;
    s->cancel_refund_pct = t.cancel_refund / t.weight;
    s->noshow_refund_pct = t.noshow_refund / t.weight;
  } else if (t.count > 0) {
    const double n = t.count;
    s->cancel_rate = t.plain_cancel / n;
    const double showing = n - t.plain_cancel;
    s->noshow_rate = showing > kMinWeight ? t.plain_noshow / showing : 0.0;
    s->cancel_refund_pct = t.plain_cancel_refund / n;
    s->noshow_refund_pct = t.plain_noshow_refund / n;
  } else {
    // Only when a bucket list outlived its leg demands; nothing to average.
    set_zero_rates(s);
  }
  const double T = t.weight + s->sum_s;
  if (T >= kMinDemand) {
    s->rate = (t.revenue + s->sum_rev) / T;
    s->rev_adj_rate = (t.rev_adj + s->sum_rev_adj) / T;
  } else {
    s->rate = 0.0;
    s->rev_adj_rate = 0.0;
  }
}

// Logs the entry of an operation; false (after saying so) when there is no manager.
bool entered(const Belu_Opt_Manager* m, const char* message) {
  base_log("opt_debug", "%s", message);
  if (m != nullptr) return true;
  base_log("FATAL", "Null Opt Manager object\n");
  return false;
}

void fatal(Belu_Opt_Manager* m, const char* message) {
  base_log("FATAL", "%s", message);
  belu_instance_set_status(m->instance, kFatal);
}

// A night's first failing resource (num_rc for none) and the failure's message.
struct Night_Failure {
  const char* message;
  int32_t resource;
};

// The rates of night d and resource r from the sales that its buckets are expected to make
// within their protection levels, into *stats (a copy of the leg's statistics). The failure's
// message when a distribution function failed (the instance is then to be made fatal), NULL
// otherwise.
const char* update_leg(Belu_Opt_Manager* m, int32_t d, int32_t r, Belu_Opt_Ovbk_Stats* stats) {
  const OD_RC_Bucket& buckets = m->buckets[d][r];
  const OD_RC_Leg_Demand& legs = m->leg_demand[d][r];
  const int32_t nb = buckets.size;
  if (nb == 0) {
    set_zero_rates(stats);
    return nullptr;
  }
  const int32_t distribution = m->instance->demand_distribution;
  Rate_Sums t{};
  const double P = opt_ref_list_at<Belu_Opt_Bucket>(buckets, nb - 1)->protection;
  double sold = 0.0;
  // Lowest fare first: the sales of the lower buckets take capacity from the higher ones.
  for (int32_t j = nb - 1; j >= 0; --j) {
    const auto* b = opt_ref_list_at<Belu_Opt_Bucket>(buckets, j);
    const double above = j > 0 ? opt_ref_list_at<Belu_Opt_Bucket>(buckets, j - 1)->protection : 0.0;
    const double left = P - sold - above;
    double sales = 0.0;
    const int32_t status = belu_opt_bucket_sales(b->demand, b->variance, left, distribution,
                                                 OPT_SALES_CERTAIN_RATIO_OVBK, &sales, nullptr);
    if (status == OPT_SALES_GAMMA_CDF_FAILED) return "Error in Gamma_CDF calculation\n";
    if (status == OPT_SALES_NORMAL_PDF_FAILED) return "Error in Normal_PDF calculation\n";
    sold += sales;

    const int32_t first = b->start_index;
    const int32_t end =
        j + 1 < nb ? opt_ref_list_at<Belu_Opt_Bucket>(buckets, j + 1)->start_index : legs.size;
    for (int32_t i = first; i < end && i < legs.size; ++i) {
      const auto* e = opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(legs, i);
      const Belu_Opt_Los_Prod_Demand* l = e->los_demand;
      const Prod_Res_Attr* attr = attribute_for(m, l, r);
      const double M = static_cast<double>(l->los) * attr->quantity;
      const double w = b->demand > kMinDemand ? e->demand * sales / b->demand : 0.0;
      t.weight += w;
      t.cancel += w * l->cancel_rate;
      t.noshow += w * (1.0 - l->cancel_rate) * l->noshow_rate;
      t.cancel_refund += w * l->cancel_refund_pct;
      t.noshow_refund += w * l->noshow_refund_pct;
      t.revenue += (l->price - l->rev_adj) * (attr->revenue_pct / 100.0) * w / M;
      t.rev_adj += l->rev_adj * (attr->revenue_pct_base / 100.0) * w / M;
      t.count += 1;
      t.plain_cancel += l->cancel_rate;
      t.plain_noshow += (1.0 - l->cancel_rate) * l->noshow_rate;
      t.plain_cancel_refund += l->cancel_refund_pct;
      t.plain_noshow_refund += l->noshow_refund_pct;
    }
  }
  update_rates(stats, t);
  return nullptr;
}

}  // namespace

extern "C" {

int32_t belu_opt_onbook_wash_los(Belu_Opt_Manager* m) {
  if (!entered(m, "Entering belu_opt_onbook_wash_los... \n")) return 1;
  Belu_Prod_Cs*** matrix = m->instance->prod_cs_matrix;
  for (int32_t p = 0; p < m->num_prod && matrix != nullptr; ++p) {
    for (int32_t c = 0; c < m->num_cs; ++c) {
      const Belu_Prod_Cs* pair = matrix[p][c];
      if (pair == nullptr || pair->excluded == 1) continue;
      wash_pair(m, pair);
    }
  }
  if (base_debug_flag_enabled("qdx_out_ovbk_onbook_wash_los")) {
    Output_Adapter_Params params = kOnbookWashTemplate;
    std::snprintf(params.table_name, sizeof params.table_name, "onbook_wash_%d", m->instance->id);
    write_stats_table(m, &params, false);
  }
  base_log("opt_debug", "Returning from belu_opt_onbook_wash_los... \n");
  return 0;
}

int32_t belu_opt_init_ovbk(Belu_Opt_Manager* m) {
  if (!entered(m, "Entering belu_opt_init_ovbk... \n")) return 1;
  Od_Rc_Future_Dmd** future = OPT_TABLE_2D(Od_Rc_Future_Dmd, m->num_od, m->num_rc);
  for (int32_t d = 0; d < m->num_od; ++d) {
    for (int32_t r = 0; r < m->num_rc; ++r) {
      const double B = m->bid_price[d][r];
      const OD_RC_Leg_Demand& legs = m->leg_demand[d][r];
      Od_Rc_Future_Dmd& f = future[d][r];
      for (int32_t i = 0; i < legs.size; ++i) {
        const auto* e = opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(legs, i);
        // Only demand worth accepting at the current bid price counts.
        if (e->force_open == 0 && !(e->leg_rate > B - 1e-6)) continue;
        const Belu_Opt_Los_Prod_Demand* l = e->los_demand;
        const Prod_Res_Attr* attr = attribute_for(m, l, r);
        const double M = static_cast<double>(l->los) * attr->quantity;
        f.demand += l->demand;
        f.revenue += (l->los_price - l->rev_adj_rate) * l->demand * (attr->revenue_pct / 100.0) / M;
        f.rev_adj += l->demand * l->rev_adj_rate * (attr->revenue_pct_base / 100.0) / M;
        f.cancel_rate_sum += l->cancel_rate;
        f.noshow_rate_sum += (1.0 - l->cancel_rate) * l->noshow_rate;
        f.cancel_refund_pct_sum += l->cancel_refund_pct;
        f.noshow_refund_pct_sum += l->noshow_refund_pct;
        f.count += 1;
      }
    }
  }

  for (int32_t d = 0; d < m->num_od; ++d) {
    for (int32_t r = 0; r < m->num_rc; ++r) {
      const Od_Rc_Future_Dmd& f = future[d][r];
      Belu_Opt_Ovbk_Stats& s = m->ovbk_stats[d][r];
      const double T = f.demand + s.sum_s;
      if (f.count > 0) {
        const double n = f.count;
        s.cancel_rate = f.cancel_rate_sum / n;
        const double showing = n - f.cancel_rate_sum;
        s.noshow_rate = showing > 1e-16 ? f.noshow_rate_sum / showing : 0.0;
        s.cancel_refund_pct = f.cancel_refund_pct_sum / n;
        s.noshow_refund_pct = f.noshow_refund_pct_sum / n;
      } else {
        set_zero_rates(&s);
      }
      if (T > kMinDemand) {
        s.rate = (f.revenue + s.sum_rev) / T;
        s.rev_adj_rate = (f.rev_adj + s.sum_rev_adj) / T;
      }
    }
  }

  if (base_debug_flag_enabled("qdx_out_init_ovbk")) {
    Output_Adapter_Params params = kOvbkStatsTemplate;
    std::snprintf(params.table_name, sizeof params.table_name, "init_ovbk_stats_%d",
                  m->instance->id);
    write_stats_table(m, &params, true);
  }
  OPT_TABLE_2D_FREE(Od_Rc_Future_Dmd, future, m->num_od, m->num_rc);
  base_log("opt_debug", "Returning from belu_opt_init_ovbk... \n");
  return 0;
}

int32_t belu_opt_update_ovbk(Belu_Opt_Manager* m) {
  if (!entered(m, "Entering belu_opt_update_ovbk... \n")) return 1;
  if (!any_leg_demand(m)) {
    for (int32_t d = 0; d < m->num_od; ++d) {
      for (int32_t r = 0; r < m->num_rc; ++r) {
        m->ovbk_stats[d][r].cancel_rate = 0.0;
        m->ovbk_stats[d][r].noshow_rate = 0.0;
      }
    }
    return 0;
  }
  // Nights at once, each leg's new statistics into a copy; then, in night and resource order
  // as one loop would, the copies up to the first failure take the legs' place, and that
  // failure is the one reported: the legs after it keep their rates.
  const int32_t nights = m->num_od;
  const int32_t resources = m->num_rc;
  const uint64_t legs = static_cast<uint64_t>(nights) * static_cast<uint64_t>(resources);
  const uint64_t stats_bytes = sizeof(Belu_Opt_Ovbk_Stats) * legs;
  const uint64_t failure_bytes = sizeof(Night_Failure) * static_cast<uint64_t>(nights);
  auto* updated = static_cast<Belu_Opt_Ovbk_Stats*>(
      base_malloc(stats_bytes, __FILE__, __LINE__, "sizeof(Belu_Opt_Ovbk_Stats) * legs"));
  auto* failures = static_cast<Night_Failure*>(
      base_malloc(failure_bytes, __FILE__, __LINE__, "sizeof(Night_Failure) * num_od"));
  opt_parallel_for(nights, m->night_workers, [&](int32_t first, int32_t end) {
    for (int32_t d = first; d < end; ++d) {
      Night_Failure& f = failures[d];
      f.message = nullptr;
      f.resource = resources;
      for (int32_t r = 0; r < resources; ++r) {
        Belu_Opt_Ovbk_Stats& copy = updated[static_cast<uint64_t>(d) * resources + r];
        copy = m->ovbk_stats[d][r];
        f.message = update_leg(m, d, r, &copy);
        if (f.message != nullptr) {
          f.resource = r;
          break;
        }
      }
    }
  });
  const char* failure = nullptr;
  for (int32_t d = 0; d < nights && failure == nullptr; ++d) {
    for (int32_t r = 0; r < failures[d].resource; ++r) {
      m->ovbk_stats[d][r] = updated[static_cast<uint64_t>(d) * resources + r];
    }
    failure = failures[d].message;
  }
  base_free(failures, failure_bytes, __FILE__, __LINE__);
  base_free(updated, stats_bytes, __FILE__, __LINE__);
  if (failure != nullptr) {
    fatal(m, failure);
    return 1;
  }
  if (base_debug_flag_enabled("qdx_out_update_ovbk")) {
    Output_Adapter_Params params = kOvbkStatsTemplate;
    std::snprintf(params.table_name, sizeof params.table_name, "update_ovbk_stats_%d_%d",
                  m->instance->id, m->iteration);
    write_stats_table(m, &params, true);
  }
  base_log("opt_debug", "Returning from belu_opt_ovbk_update... \n");
  return 0;
}

}  // extern "C"
