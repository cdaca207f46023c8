// The occupancy and revenue forecast of workflow 1 (belu_opt_ocpn_rev_fcst, declared with the other
// steps in opt_steps.h): for every night, resource and customer segment the expected net ...
#include "decomposition/ocpn_rev_fcst.h"

#include <algorithm>

#include "base/format.h"
#include "base/hash_map.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/reverse_map.h"
#include "decomposition/bucket_sales.h"
#include "decomposition/mr_internal.h"
#include "decomposition/ocpn_internal.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_product_resources.h"
#include "decomposition/opt_stay.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "model/belu_customer_segment.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "model/belu_resource.h"
#include "model/forecast_instance.h"

namespace {

// Builds the expected sales still to come and the expected bookings on hand per night, resource
// and segment, then hands both to the walk and upgrade stage. belu_opt_ocpn_rev_fcst drives the
// run: it checks its input, creates the zeroed working object, runs the remaining-demand stage
// over the manager's buckets and the on-books stage over the sold lists, and frees the object at
// the end. The two stages add into separate tables and do not read each other's cells, but both
// must have run before the walk and upgrade stage, which sums them. The debug-table writer shared
// by the stages is also implemented here.
constexpr double kMin = 1e-6;

// The value columns stand in the order in which write_stage_tables puts them. The writer addresses
// columns by position alone, so a change here needs the same change there.
const Output_Adapter_Params kRemainingDemandTemplate = OCPN_CELL_TEMPLATE(
    "exp_net_rem_dmd_b4_walkupg", 6, "exp_net_demand", "exp_net_demand_var", "exp_wash_demand",
    "exp_net_daily_revenue", "exp_net_daily_adj_rev", "exp_unref_rev");
// The column order differs from the field order of Exp_Net_Onbk: the wash count comes fifth here
// but third in the struct.
const Output_Adapter_Params kOnBooksTemplate = OCPN_CELL_TEMPLATE(
    "exp_net_onbooks_b4_walkupg", 6, "net_rooms_sold", "net_rooms_sold_var", "net_rooms_revenue",
    "net_rooms_adj_rev", "wash_rooms_sold", "rooms_unref_rev");

// Both the size of the refund table and Window_Map depend on this test. They must agree, because
// the window found by the one indexes the other.
bool has_booking_window_map(const Belu_Instance* instance) {
  return instance->booking_window_map != nullptr && instance->booking_window_map->max_keys > 0;
}

// The hash key is the address of the resource, so the pointer must be the very object the map was
// filled with; an equal copy would not be found. The cast drops const because the lookup takes a
// mutable map. A null result means there is nothing to sell on that resource.
const Prod_Res_Attr* resource_attr(const Belu_Product* product, const Belu_Resource* resource) {
  if (product == nullptr || product->resources.buckets == nullptr) return nullptr;
  auto& map = const_cast<Hash_Map&>(product->resources);
  return static_cast<const Prod_Res_Attr*>(
      hash_map_record_get(&map, static_cast<Hash_Map_Key>(reinterpret_cast<uintptr_t>(resource))));
}

// Revenue kept from a unit that cancels (rate a, refund ra percent) or does not show (rate b,
// refund rb percent), per unit of revenue.
double kept_share(double a, double b, double ra, double rb) {
  // The no-show term applies to the units that did not cancel, hence the factor 1 - a. With a =
  // 0.1, b = 0.05, ra = 50 and rb = 0 the share is 0.5 * 0.1 + 0.9 * 0.05 = 0.095. Refunds of 0
  // percent give a + b - a * b, so the whole washed revenue is kept.
  return (1.0 - ra / 100.0) * a + (1.0 - a) * b * (1.0 - rb / 100.0);
}

// Marks the instance but does not stop the control flow, so callers have to return by themselves.
void fatal(Belu_Opt_Manager* m, const char* message) {
  base_log("FATAL", "%s", message);
  belu_instance_set_status(m->instance, 4);
}

// Spreads the expected sales x (variance v) of the bucket over its leg demands first .. last.
// False after a finding.
bool spread_bucket(Belu_Opt_Manager* m, Belu_Opt_Ocpn_Rev_Fcst* f, int32_t n, int32_t r,
                   const Belu_Opt_Bucket& bucket, int32_t first, int32_t last, double x, double v) {
  const OD_RC_Leg_Demand& legs = m->leg_demand[n][r];
  const Belu_Resource* resource = m->instance->resource_list[r];
  // At least 1, because the caller skips empty ranges; the even splits below can divide by it.
  const int32_t c = last - first + 1;
  for (int32_t i = first; i <= last; ++i) {
    const auto* e = opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(legs, i);
    const Belu_Opt_Los_Prod_Demand* d = e->los_demand;
    double share = 0.0;
    if (bucket.demand > kMin) {
      // Tested before legs without a product are skipped, so a contradiction is found on those
      // too. Shares added for earlier legs stay in the cells when this returns false.
      if (e->demand > bucket.demand) {
        fatal(m, "Bucket demand is less than leg demand\n");
        return false;
      }
      // In proportion to demand: with a bucket demand of 10 and sales of 8, a leg demand of 4 gets
      // 3.2.
      share = e->demand * x / bucket.demand;
    } else {
      // A bucket with next to no demand gives no proportions, so its sales are split evenly.
      share = x / c;
    }
    // Chosen apart from the demand case, since a bucket may have demand and still no variance to
    // divide by.
    const double vshare = bucket.variance > kMin ? e->variance * v / bucket.variance : v / c;
    // The share of a skipped leg is dropped, not handed to the other legs of the bucket.
    if (d == nullptr || d->prod_cs == nullptr) continue;
    const Prod_Res_Attr* attr = resource_attr(d->prod_cs->product, resource);
    if (attr == nullptr || attr->quantity <= 0 || d->los <= 0) continue;
    const double a = d->cancel_rate;
    const double b = d->noshow_rate;
    // The chance that a sale cancels or, not having cancelled, does not show. Rates of 0.1 and
    // 0.05 give 0.1 + 0.05 - 0.005 = 0.145, which leaves sigma = 0.855.
    const double w = a + b - a * b;
    const double sigma = 1.0 - w;
    // Brings the stay price down to one night and one unit of the resource; both factors were
    // checked to be positive above. A rate of 300 over 3 nights with quantity 1 counts as 100 a
    // night.
    const double divisor = static_cast<double>(d->los) * attr->quantity;
    const double rate = d->los_price - d->rev_adj_rate;
    const double adj = d->rev_adj_rate;
    const double pi1 = attr->revenue_pct / 100.0;
    const double pi2 = attr->revenue_pct_base / 100.0;
    Exp_Net_Dmd& cell = f->exp_net_dmd[n][r][d->prod_cs->cs->index];
    cell.exp_net_demand += sigma * share;
    cell.exp_wash_demand += w * share;
    cell.exp_net_demand_var += (w * share + vshare) * sigma * sigma;
    cell.exp_net_daily_revenue += sigma * rate * share * pi1 / divisor;
    // Holds the plain revenue plus the adjustment, not the adjustment alone. The walk and upgrade
    // stage relies on this when it subtracts the revenue again.
    cell.exp_net_daily_adj_rev += sigma * share * (rate * pi1 + adj * pi2) / divisor;
    if (a + b > kMin) {
      // Starts from the full share rather than the showing part, because kept_share already
      // carries the cancel and no-show rates.
      cell.exp_unref_rev += (share * rate * pi1 / divisor) *
                            kept_share(a, b, d->cancel_refund_pct, d->noshow_refund_pct);
    }
  }
  return true;
}

// The booking window of a booking made t days before arrival, t = 0 .. T (today to the
// horizon's last night), and the default window (the one that starts farthest before arrival)
// for any other day. Each window takes its days start + 1 .. end, a later window the days it
// shares with an earlier one; a window the forecast instance lacks gives every day to window 0
// (until a later window takes it); without booking windows every day is window 0. Worked out
// from the windows for each booking, so nothing grows with the days from today to the horizon,
// which a current period far back makes millions.
class Window_Map {
 public:
  // The difference is taken in 64 bits because two distant 32-bit periods could overflow. On the
  // early return ranges_ stays null and count_ 0, which window_of reads as "every day is window
  // 0".
  Window_Map(const Belu_Opt_Manager* m, int32_t windows)
      : last_day_(static_cast<int64_t>(m->opt_end_period) - m->current_period_index) {
    const Belu_Instance* instance = m->instance;
    if (!has_booking_window_map(instance) || windows <= 0) return;
    // Must be set before bytes() is called, which sizes the array from it here and again in the
    // destructor.
    count_ = windows;
    ranges_ = static_cast<Range*>(BASE_MALLOC(bytes()));
    const Forecast_Instance* fi = instance->forecast_instance;
    int32_t default_start = -1;
    for (int32_t b = 0; b < windows; ++b) {
      // Windows are held by position here but keyed by id in the forecast instance, so the
      // position is first turned back into its id.
      const int32_t id = reverse_map_get_key(b, instance->booking_window_map);
      const Booking_Window* window = nullptr;
      if (fi != nullptr && fi->booking_windows.buckets != nullptr) {
        window = static_cast<const Booking_Window*>(hash_map_record_get(
            const_cast<Hash_Map*>(&fi->booking_windows), static_cast<Hash_Map_Key>(id)));
      }
      if (window == nullptr) {
        last_lacking_ = b;
        // An empty range, as its first day lies after its last. The actual effect on lookups comes
        // from last_lacking_, which hides the windows up to and including this one.
        ranges_[b] = Range{1, 0};
        continue;
      }
      // The strict comparison keeps the earlier window when two start equally far out.
      if (window->start > default_start) {
        default_start = window->start;
        default_window_ = b;
      }
      // A window with start 3 and end 7 takes days 4 to 7. The lower bound of 0 keeps a negative
      // start from reaching before today.
      ranges_[b] =
          Range{std::max<int64_t>(static_cast<int64_t>(window->start) + 1, 0), window->end};
    }
  }
  ~Window_Map() {
    if (ranges_ != nullptr) BASE_FREE(ranges_, bytes());
  }
  // The object owns ranges_, so a copy would free the array twice.
  Window_Map(const Window_Map&) = delete;
  Window_Map& operator=(const Window_Map&) = delete;

  // Searches from the last window back, so the later of two overlapping windows wins. With windows
  // covering days 1 to 7 and 6 to 14, day 6 gives window 1 and day 3 gives window 0. Windows up to
  // last_lacking_ are not searched, since the lacking one took all days from them.
  int32_t window_of(int32_t t) const {
    if (t < 0 || t > last_day_) return default_window_;
    if (ranges_ == nullptr) return 0;
    for (int32_t b = count_ - 1; b > last_lacking_; --b) {
      if (ranges_[b].first <= t && t <= ranges_[b].last) return b;
    }
    return last_lacking_ >= 0 ? 0 : default_window_;
  }

 private:
  struct Range {
    int64_t first;
    int64_t last;
  };
  uint64_t bytes() const { return static_cast<uint64_t>(count_) * sizeof(Range); }

  int64_t last_day_;
  int32_t count_ = 0;
  Range* ranges_ = nullptr;
  // Position of the last window the forecast instance lacks, or -1 when it has them all.
  int32_t last_lacking_ = -1;
  int32_t default_window_ = 0;
};

// Fills one product and segment's refund averages by window, over nights and lengths of stay. It
// is a plain mean over the price cells that have a no-show record, not weighted by demand. A
// window without such cells keeps averages of 0, which add_booking treats as no refund at all.
void average_refunds(const Belu_Opt_Manager* m, const Belu_Prod_Cs* pair,
                     Onbk_Cancel_Noshow_Refund* refunds, int32_t windows) {
  const bool by_window = pair->has_booking_windows == 1;
  for (int32_t b = 0; b < windows; ++b) {
    Onbk_Cancel_Noshow_Refund& x = refunds[b];
    for (int32_t n = 0; n < m->num_od; ++n) {
      for (int32_t l = 0; l < m->num_los; ++l) {
        const Price_Point_Demand* cell = mr_price_cell(pair, by_window, n, l, b);
        if (cell == nullptr || cell->noshow == nullptr) continue;
        x.count += 1;
        x.cancel_refund_sum += cell->noshow->cancel_refund_pct;
        x.noshow_refund_sum += cell->noshow->noshow_refund_pct;
      }
    }
    if (x.count > 0) {
      x.avg_cancel_refund_pct = x.cancel_refund_sum / x.count;
      x.avg_noshow_refund_pct = x.noshow_refund_sum / x.count;
    }
  }
}

// Adds a booking on hand to the nights first .. last - 1 of every resource of its product.
void add_booking(Belu_Opt_Manager* m, Belu_Opt_Ocpn_Rev_Fcst* f, const Belu_Prod_Cs* pair,
                 const Onbk_Cancel_Noshow_Refund* refunds, const Window_Map& map,
                 const Sold_Info* o, int32_t first, int32_t last) {
  const double u = o->sold;
  // Written as a negated comparison so that a NaN is rejected too. The length check protects the
  // divisions by lambda below.
  if (!(u > kMin) || o->service_length <= 0) return;
  double a = 0.0;
  double b = 0.0;
  double ra = 0.0;
  double rb = 0.0;
  // A stay that starts today or earlier can no longer cancel or fail to show, so its rates stay 0
  // and it counts in full. For later stays the day offset is at least 1.
  if (o->service_start > m->current_period_index) {
    a = o->cancel_rate;
    b = o->noshow_rate;
    const Onbk_Cancel_Noshow_Refund& x =
        refunds[map.window_of(o->service_start - m->current_period_index)];
    ra = x.avg_cancel_refund_pct;
    rb = x.avg_noshow_refund_pct;
  }
  const double w = a + b - a * b;
  const double sigma = 1.0 - w;
  const double lambda = o->service_length;
  // The revenue belongs to the whole sold record and its whole stay, so below it is divided by the
  // nights but not multiplied by u. The room counts, by contrast, scale with u and the quantity.
  const double R = o->revenue;
  const double A = o->rev_adj;
  const int32_t s = pair->cs->index;
  for (int32_t n = first < 0 ? 0 : first; n < last; ++n) {
    opt_for_each_resource_attr(
        pair->product, [&](const Belu_Resource* resource, const Prod_Res_Attr* attr) {
          const double q = attr->quantity;
          const double pi1 = attr->revenue_pct;
          const double pi2 = attr->revenue_pct_base;
          Exp_Net_Onbk& cell = f->exp_net_onbk[n][resource->index][s];
          cell.net_rooms_sold += u * sigma * q;
          cell.net_rooms_sold_var += w * u * sigma * q;
          cell.wash_rooms_sold += q * u * w;
          cell.net_rooms_revenue += R * sigma * (pi1 / 100.0) / lambda;
          // Contains the plain revenue as well. With both percentages 100, R = 600, A = 30, sigma
          // = 0.9 and 3 nights, this adds 189, of which 180 is the revenue added above.
          cell.net_rooms_adj_rev += (pi1 * R + pi2 * A) * sigma / (lambda * 100.0);
          cell.rooms_unref_rev += ((pi1 / 100.0) * R / lambda) * kept_share(a, b, ra, rb);
        });
  }
}

void write_stage_tables(Belu_Opt_Manager* m, const Belu_Opt_Ocpn_Rev_Fcst* f) {
  {
    // The inner block ends the first table's writer before the second one is created.
    Ocpn_Table t(m, kRemainingDemandTemplate);
    for (int32_t n = 0; n < m->num_od; ++n) {
      for (int32_t r = 0; r < m->num_res; ++r) {
        for (int32_t s = 0; s < m->num_cs; ++s) {
          const Exp_Net_Dmd& x = f->exp_net_dmd[n][r][s];
          t.cell_keys(n, r, s).put(x.exp_net_demand).put(x.exp_net_demand_var);
          t.put(x.exp_wash_demand).put(x.exp_net_daily_revenue).put(x.exp_net_daily_adj_rev);
          t.put(x.exp_unref_rev).add_row();
        }
      }
    }
    t.close();
  }
  Ocpn_Table t(m, kOnBooksTemplate);
  for (int32_t n = 0; n < m->num_od; ++n) {
    for (int32_t r = 0; r < m->num_res; ++r) {
      for (int32_t s = 0; s < m->num_cs; ++s) {
        const Exp_Net_Onbk& x = f->exp_net_onbk[n][r][s];
        t.cell_keys(n, r, s).put(x.net_rooms_sold).put(x.net_rooms_sold_var);
        t.put(x.net_rooms_revenue).put(x.net_rooms_adj_rev).put(x.wash_rooms_sold);
        t.put(x.rooms_unref_rev).add_row();
      }
    }
  }
  t.close();
}

}  // namespace

// ---- debug tables ------------------------------------------------------------------------------

bool ocpn_tables_wanted() {
  return base_debug_flag_enabled("qdx_out_ocpn_rev_fcst") ||
         base_debug_flag_enabled("opt_validate");
}

// The name is changed in a member copy, so the shared constant template stays as it is for the
// next instance. Instance 7 turns "ocpn_rev_fcst" into "ocpn_rev_fcst_7".
Ocpn_Table::Ocpn_Table(const Belu_Opt_Manager* m, const Output_Adapter_Params& templ)
    : m_(m), params_(templ) {
  base_snprintf(params_.table_name, static_cast<int32_t>(sizeof params_.table_name), "%s_%d",
                templ.table_name, m->instance->id);
  // Set ahead of the adapter's creation in the next statement, so that the new writer starts out
  // with the manager's path.
  if (m->table_data_path != nullptr) adapter_set_data_path(m->table_data_path);
  out_ = output_adapter_create(&params_, m->table_subdirectory);
}

Ocpn_Table::~Ocpn_Table() {
  output_adapter_destroy(out_);
}

// Takes positions within the manager's lists and writes the period and ids they stand for. It has
// to come first in a row, because it sets the column back to 0.
Ocpn_Table& Ocpn_Table::cell_keys(int32_t night, int32_t resource, int32_t segment) {
  column_ = 0;
  put(m_->opt_start_period + night);
  put(m_->instance->resource_list[resource]->id);
  return put(m_->instance->cs_list[segment]->id);
}

// The argument type picks the overload and the call order picks the column. An integer expression
// passed for a double column would land here, so value columns need a double.
Ocpn_Table& Ocpn_Table::put(int32_t value) {
  io_set_int(out_, column_++, value);
  return *this;
}

Ocpn_Table& Ocpn_Table::put(double value) {
  io_set_double(out_, column_++, value);
  return *this;
}

void Ocpn_Table::add_row() {
  output_adapter_add_row(out_);
  column_ = 0;
}

void Ocpn_Table::close() {
  output_adapter_close(out_);
}

extern "C" {

Belu_Opt_Ocpn_Rev_Fcst* belu_opt_ocpn_rev_fcst_create(Belu_Opt_Manager* m) {
  auto* f = static_cast<Belu_Opt_Ocpn_Rev_Fcst*>(BASE_MALLOC(sizeof(Belu_Opt_Ocpn_Rev_Fcst)));
  // Set first because it sizes the refund table below and is read again when that table is freed.
  f->num_windows = has_booking_window_map(m->instance) ? m->num_bw : 1;
  f->exp_net_dmd = OPT_TABLE_3D(Exp_Net_Dmd, m->num_od, m->num_res, m->num_cs);
  f->exp_net_onbk = OPT_TABLE_3D(Exp_Net_Onbk, m->num_od, m->num_res, m->num_cs);
  f->onbk_cancel_noshow_refund =
      OPT_TABLE_3D(Onbk_Cancel_Noshow_Refund, m->num_prod, m->num_cs, f->num_windows);
  return f;
}

// The table sizes are recomputed from the manager, so its counts must not change between create
// and free.
void belu_opt_ocpn_rev_fcst_free(Belu_Opt_Manager* m, Belu_Opt_Ocpn_Rev_Fcst* f) {
  if (f == nullptr) return;
  OPT_TABLE_3D_FREE(Exp_Net_Dmd, f->exp_net_dmd, m->num_od, m->num_res, m->num_cs);
  OPT_TABLE_3D_FREE(Exp_Net_Onbk, f->exp_net_onbk, m->num_od, m->num_res, m->num_cs);
  OPT_TABLE_3D_FREE(Onbk_Cancel_Noshow_Refund, f->onbk_cancel_noshow_refund, m->num_prod, m->num_cs,
                    f->num_windows);
  BASE_FREE(f, sizeof(Belu_Opt_Ocpn_Rev_Fcst));
}

void belu_opt_ocpn_rev_fcst_nrd(Belu_Opt_Manager* m, Belu_Opt_Ocpn_Rev_Fcst* f) {
  base_log("opt_debug", "Entering belu_opt_ocpn_rev_fcst_nrd... \n");
  const int32_t distribution = m->instance->demand_distribution;
  for (int32_t n = 0; n < m->num_od; ++n) {
    for (int32_t r = 0; r < m->num_res; ++r) {
      const OD_RC_Bucket& buckets = m->buckets[n][r];
      const int32_t k = buckets.size;
      // Without buckets there is no last protection level to read below.
      if (k == 0) continue;
      const int32_t legs = m->leg_demand[n][r].size;
      // The last bucket's protection serves as the total limit of the night and resource.
      const double K = opt_ref_list_at<Belu_Opt_Bucket>(buckets, k - 1)->protection;
      double S = 0.0;
      for (int32_t i = k - 1; i >= 0; --i) {
        const Belu_Opt_Bucket& bucket = *opt_ref_list_at<Belu_Opt_Bucket>(buckets, i);
        const double P = i > 0 ? opt_ref_list_at<Belu_Opt_Bucket>(buckets, i - 1)->protection : 0;
        // What this bucket may sell: the total, less what later buckets sold, less what is
        // protected for earlier ones. With protections 30, 70 and 100 the last bucket gets 30; if
        // it sells 25, the middle one gets 100 - 25 - 30 = 45, its own 40 plus the 5 left over.
        const double L = K - S - P;
        double x = 0.0;
        double v = 0.0;
        const int32_t code = belu_opt_bucket_sales(bucket.demand, bucket.variance, L, distribution,
                                                   OPT_SALES_CERTAIN_RATIO_FCST, &x, &v);
        if (code == OPT_SALES_NORMAL_PDF_FAILED) {
          // Ends this stage for all remaining nights. Cells filled so far stay, and the driver
          // still runs the next stages.
          return fatal(m, "Error in Normal_PDF calculation\n");
        }
        if (code == OPT_SALES_GAMMA_CDF_FAILED) return fatal(m, "Error in Gamma_CDF calculation\n");
        // Counted before the range check below, so a bucket without usable legs still uses up
        // room.
        S += x;
        const int32_t first = bucket.start_index;
        // A bucket's legs end just before the next bucket's start. Starts of 0, 4 and 9 with 12
        // legs give 0 to 3, 4 to 8 and 9 to 11.
        const int32_t last = i + 1 < k
                                 ? opt_ref_list_at<Belu_Opt_Bucket>(buckets, i + 1)->start_index - 1
                                 : legs - 1;
        if (first > last || first < 0 || last >= legs) continue;
        if (!spread_bucket(m, f, n, r, bucket, first, last, x, v)) return;
      }
    }
  }
  base_log("opt_debug", "Returning from belu_opt_ocpn_rev_nrd... \n");
}

void belu_opt_ocpn_rev_fcst_nod(Belu_Opt_Manager* m, Belu_Opt_Ocpn_Rev_Fcst* f) {
  base_log("opt_debug", "Entering belu_opt_ocpn_rev_fcst_nod... \n");
  const Window_Map map(m, f->num_windows);
  const Belu_Instance* instance = m->instance;
  for (int32_t p = 0; p < m->num_prod; ++p) {
    for (int32_t s = 0; s < m->num_cs; ++s) {
      const Belu_Prod_Cs* pair = instance->prod_cs_matrix[p][s];
      if (pair == nullptr || pair->excluded != 0 || pair->product == nullptr) continue;
      Onbk_Cancel_Noshow_Refund* refunds = f->onbk_cancel_noshow_refund[p][s];
      // Has to precede the bookings of the pair, which read these averages.
      average_refunds(m, pair, refunds, f->num_windows);
      // The null test sits in the loop condition so that a pair without sold lists still gets its
      // past bookings below.
      for (int32_t i = 0; i < m->num_od && pair->sold_lists != nullptr; ++i) {
        const Sold_List* list = pair->sold_lists[i];
        for (int32_t j = 0; list != nullptr && j < list->size; ++j) {
          const auto* o = opt_ref_list_at<Sold_Info>(*list, j);
          if (o == nullptr) continue;
          add_booking(m, f, pair, refunds, map, o, i,
                      opt_stay_end_index(i, o->service_length, m->num_od));
        }
      }
      const Array_List_Struct& past = pair->past_sold_list;
      for (int32_t j = 0; j < past.size; ++j) {
        const auto* o = opt_ref_list_at<Sold_Info>(past, j);
        if (o == nullptr) continue;
        // Past bookings are added from the first night of the horizon, but their end is worked out
        // from the real start, which may lie before it.
        add_booking(m, f, pair, refunds, map, o, 0,
                    opt_stay_end_index(o->service_start - m->opt_start_period, o->service_length,
                                       m->num_od));
      }
    }
  }
  base_log("opt_debug", "Returning from belu_opt_ocpn_rev_fcst_nod... \n");
}

// Returns 1 for a null manager or an unknown distribution, else 0. A stage that fails shows in the
// instance status and not in this result, so callers must look at both.
int32_t belu_opt_ocpn_rev_fcst(Belu_Opt_Manager* m) {
  base_log("opt_debug", "Entering belu_opt_ocpn_rev_fcst... \n");
  if (m == nullptr) {
    base_log("FATAL", "Null Opt Manager object\n");
    return 1;
  }
  const int32_t distribution = m->instance->demand_distribution;
  if (distribution != 1 && distribution != 2) {
    fatal(m, "Demand distribution not recognized\n");
    return 1;
  }
  Belu_Opt_Ocpn_Rev_Fcst* f = belu_opt_ocpn_rev_fcst_create(m);
  belu_opt_ocpn_rev_fcst_nrd(m, f);
  belu_opt_ocpn_rev_fcst_nod(m, f);
  if (ocpn_tables_wanted()) write_stage_tables(m, f);
  belu_opt_ocpn_rev_fcst_walk_upg(m, f);
  belu_opt_ocpn_rev_fcst_free(m, f);
  base_log("opt_debug", "Returning from belu_opt_ocpn_rev_fcst... \n");
  return 0;
}

}  // extern "C"
