// Workflow 3's chain of tasks and its preparation: the instance's marginal-revenue demand pooled
// per resource and booking window, cancellation and no-show rates from the changes of demand
// between windows, the partitions of each window and the virtual capacity of each resource.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/exception.h"
#include "base/format.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/reverse_map.h"
#include "base/string_buffer.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_product_resources.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "lp/timedp/time_dp.h"
#include "lp/timedp/time_dp_internal.h"
#include "model/belu_customer_segment.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "model/belu_resource.h"
#include "model/forecast_instance.h"
#include "service/runtime/chunk.h"
#include "service/runtime/task_manager.h"

namespace {

constexpr int32_t kFatal = 4;
constexpr int32_t kError = 2;
constexpr double kMinPrice = 0.01;
constexpr double kMinDemand = 0.0001;
constexpr double kMinDivisor = 1e-6;
constexpr double kMinSurvival = 1e-6;

template <typename T>
T* table_1d(int64_t n, const char* label) {
  if (n <= 0) return nullptr;
  return static_cast<T*>(
      base_malloc(static_cast<uint64_t>(n) * sizeof(T), __FILE__, __LINE__, label));
}

// The programme's own messages; a run that only sizes the programme (a data-quality run, which
// optimises nothing) says nothing of what only the optimisation would meet.
void say(const Time_DP* td, const char* level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void say(const Time_DP* td, const char* level, const char* format, ...) {
  if (td->sizing_only != 0) return;
  va_list args;
  va_start(args, format);
  char* text = base_vasprintf(format, args);
  va_end(args);
  base_log(level, "%s", text);
  base_free(text, std::strlen(text) + 1, __FILE__, __LINE__);
}

void fatal(Time_DP* td, const char* text) {
  say(td, "FATAL", "%s", text);
  belu_instance_set_status(td->opt_mgr->instance, kFatal);
}

// The demand of price point k of the pair's first cell in window b; 0 past the last window
// or where the window has no such point.
double window_demand(const Belu_Prod_Cs* pair, int32_t windows, int32_t b, int32_t k) {
  if (b >= windows) return 0.0;
  const Price_Demand* point = time_dp_price_point(time_dp_first_cell(pair, b), k);
  return point != nullptr ? point->demand : 0.0;
}

const Booking_Window* booking_window(const Belu_Instance* in, int32_t b) {
  const int32_t id = reverse_map_get_key(b, in->booking_window_map);
  const Forecast_Instance* fi = in->forecast_instance;
  if (fi == nullptr || fi->booking_windows.buckets == nullptr) return nullptr;
  return static_cast<const Booking_Window*>(hash_map_record_get(
      const_cast<Hash_Map*>(&fi->booking_windows), static_cast<Hash_Map_Key>(id)));
}

// A window id of the instance's map without its configuration: a finding, and the instance
// cannot go on.
void missing_window(Time_DP* td, int32_t b) {
  Belu_Instance* in = td->opt_mgr->instance;
  say(td, "FATAL", "booking window id %d (booking-window index %d) has no configuration.\n",
      reverse_map_get_key(b, in->booking_window_map), b);
  belu_instance_set_status(in, kFatal);
}

// Step 3: the booking window of the current period, or -1 when every window is in the past.
// False when a window has no configuration.
bool find_current_window(Time_DP* td, int32_t days) {
  Belu_Opt_Manager* m = td->opt_mgr;
  Belu_Instance* in = m->instance;
  const int32_t windows = time_dp_window_count(in);
  int32_t b = 0;
  for (; b < windows; ++b) {
    const Booking_Window* w = booking_window(in, b);
    if (w == nullptr) {
      missing_window(td, b);
      return false;
    }
    if (days < w->start) break;
  }
  m->current_bw_idx = b - 1;
  return true;
}

void allocate_tables(Time_DP* td) {
  Belu_Opt_Manager* m = td->opt_mgr;
  const int32_t R = td->num_res;
  const int32_t P = td->num_prod;
  const int32_t C = td->num_cs;
  const int32_t W = td->num_windows;
  td->prod_cs_cancel = OPT_TABLE_2D(Time_DP_Cancel*, P, C);
  if (td->prod_cs_cancel != nullptr) {
    for (int32_t p = 0; p < P; ++p) {
      for (int32_t c = 0; c < C; ++c) {
        td->prod_cs_cancel[p][c] = table_1d<Time_DP_Cancel>(W, "sizeof(Time_DP_Cancel)");
      }
    }
  }
  td->res_cancel = OPT_TABLE_2D(Time_DP_Cancel, R, W);
  td->prod_cs_noshow = OPT_TABLE_2D(Time_DP_Noshow, P, C);
  td->res_noshow = table_1d<Time_DP_Noshow>(R, "sizeof(Time_DP_Noshow)");
  td->res_info = table_1d<Time_DP_Res_Info>(R, "sizeof(Time_DP_Res_Info)");
  td->partition = OPT_TABLE_2D(Time_DP_Partition, R, W);
  td->mr_dmd = OPT_TABLE_3D(Time_DP_Mr_Dmd, R, W, td->max_num_mr_dmds);
  td->mr_dmd_fill = OPT_TABLE_2D(int32_t, R, W);
  td->refund_frac = OPT_TABLE_2D(double*, P, C);
  td->show_prob = OPT_TABLE_2D(double*, P, C);
  td->binomial = table_1d<double*>(R, "sizeof(double*)");
  td->part_bw_idx = table_1d<int32_t*>(R, "sizeof(int32_t*)");
  td->final_partitions = table_1d<int32_t>(R, "sizeof(int32_t)");
  if (m->instance->decision_by_period == 1) {
    td->partition_start_end =
        table_1d<Time_DP_Partition_Start_End*>(R, "sizeof(Time_DP_Partition_Start_End*)");
  }
  m->time_dp_res_info = table_1d<Time_DP_Final_Res_Info>(R, "sizeof(Time_DP_Final_Res_Info)");
  m->time_dp_bw_num_partitions = OPT_TABLE_2D(int32_t, R, W);
  m->time_dp_part_bw_idx = table_1d<int32_t*>(R, "sizeof(int32_t*)");
  m->time_dp_res_bid_price = table_1d<double**>(R, "sizeof(double**)");
  if (time_dp_writes_revenue(m->instance)) {
    m->time_dp_res_revenue = table_1d<double**>(R, "sizeof(double**)");
  }
}

// Steps 5 and 11: whether a marginal-revenue record is one of the programme's demands, and of
// which resource and window. Records without demand by booking window (hb_id -1) never are.
bool qualifies(const Time_DP* td, const Belu_Opt_Los_Prod_Demand* d, int32_t* r) {
  if (!(d->price > kMinPrice && d->demand > kMinDemand)) return false;
  if (d->hb_id < 0 || d->hb_id > td->opt_mgr->current_bw_idx) return false;
  const Belu_Prod_Cs* pair = d->prod_cs;
  if (pair == nullptr || !time_dp_has_window_demand(pair)) return false;
  *r = td->prod_res_idx[pair->product->index];
  return *r >= 0;
}

// Steps 7 to 10: shows of the bookings on hand and of the current window, and the rates of
// cancellation and no-show by window, per pair and per resource.
void sum_rates(Time_DP* td) {
  Belu_Opt_Manager* m = td->opt_mgr;
  Belu_Instance* in = m->instance;
  const int32_t windows = time_dp_window_count(in);
  const int32_t W = td->num_windows;
  for (int32_t p = 0; p < td->num_prod; ++p) {
    const int32_t r = td->prod_res_idx[p];
    for (int32_t c = 0; c < td->num_cs; ++c) {
      const Belu_Prod_Cs* pair = in->prod_cs_matrix[p][c];
      if (r < 0 || pair == nullptr || !time_dp_has_window_demand(pair)) continue;
      Time_DP_Res_Info& info = td->res_info[r];
      const Sold_List* sold = pair->sold_lists != nullptr ? pair->sold_lists[0] : nullptr;
      for (int32_t i = 0; sold != nullptr && i < sold->size; ++i) {
        const Sold_Info* s = static_cast<Sold_Info* const*>(sold->data)[i];
        const double kept = (1.0 - s->cancel_rate) * (1.0 - s->noshow_rate);
        info.show_units += s->sold * kept;
        info.show_revenue += kept * s->revenue;
      }
      const Price_Point_Demand* current = time_dp_first_cell(pair, W - 1);
      for (int32_t k = 0; current != nullptr && k < current->prices.size; ++k) {
        const double d =
            window_demand(pair, windows, W - 1, k) - window_demand(pair, windows, W, k);
        if (d <= 0.0) continue;
        info.show_units += d;
        info.show_revenue += time_dp_price_point(current, k)->price * d;
      }
      for (int32_t b = W - 1; b >= 0; --b) {
        const Price_Point_Demand* cell = time_dp_first_cell(pair, b);
        if (cell == nullptr) continue;
        const double rate = cell->noshow != nullptr ? cell->noshow->noshow_rate : 0.0;
        const double refund = cell->noshow != nullptr ? cell->noshow->noshow_refund_pct : 0.0;
        for (int32_t k = 0; k < cell->prices.size; ++k) {
          const double next = window_demand(pair, windows, b + 1, k);
          const double d = time_dp_price_point(cell, k)->demand - next;
          const double up = d > 0.0 ? d : 0.0;
          const double down = d < 0.0 ? -d : 0.0;
          for (Time_DP_Cancel* x : {&td->prod_cs_cancel[p][c][b], &td->res_cancel[r][b]}) {
            x->booked += up;
            x->cancelled += down;
            x->on_hand += next;
          }
          Time_DP_Noshow& pn = td->prod_cs_noshow[p][c];
          pn.booked += up;
          pn.noshow_weighted += rate * up;
          pn.noshow_refund_weighted += refund * up;
          Time_DP_Noshow& rn = td->res_noshow[r];
          rn.booked += up;
          rn.noshow_weighted += rate * up;
        }
      }
    }
  }
  auto cancel_rate = [](Time_DP_Cancel& x) {
    const double base = x.booked + x.on_hand;
    if (base > kMinDivisor) x.cancel_rate = x.cancelled / base;
  };
  for (int32_t r = 0; r < td->num_res; ++r) {
    const Belu_Resource* res = in->resource_list[r];
    Time_DP_Res_Info& info = td->res_info[r];
    info.walk_penalty = res->cost_of_walk[0];
    if (info.show_units > kMinDivisor) info.walk_penalty += info.show_revenue / info.show_units;
    Time_DP_Noshow& rn = td->res_noshow[r];
    if (rn.booked > kMinDivisor) rn.noshow_rate = rn.noshow_weighted / rn.booked;
    for (int32_t b = 0; b < W; ++b) cancel_rate(td->res_cancel[r][b]);
  }
  for (int32_t p = 0; p < td->num_prod; ++p) {
    for (int32_t c = 0; c < td->num_cs; ++c) {
      Time_DP_Noshow& pn = td->prod_cs_noshow[p][c];
      if (pn.booked > kMinDivisor) {
        pn.noshow_rate = pn.noshow_weighted / pn.booked;
        pn.noshow_refund_pct = pn.noshow_refund_weighted / pn.booked;
      }
      for (int32_t b = 0; b < W; ++b) cancel_rate(td->prod_cs_cancel[p][c][b]);
    }
  }
}

// Whether a resource's value table of this many partitions and on-hand counts stays within
// reason; partition counts are summed in 64 bits so that a sum past 32 bits is seen as large.
bool tables_fit(int64_t partitions, double vc) {
  return (static_cast<double>(partitions) + 1.0) * (vc + 2.0) <= kMaxCellsPerResource;
}

// A programme too large to run is a finding about the instance's data (capacity, demand and
// the partition parameters), in a data-quality run too.
void size_finding(Time_DP* td, const char* text) {
  Belu_Instance* in = td->opt_mgr->instance;
  belu_instance_add_dq_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR, "NA",
                               text);
  base_log("DQE", "instance_id %d: %s\n", in->id, text);
  belu_instance_set_status(in, kFatal);
}

void too_large(Time_DP* td, int32_t r, int32_t capacity) {
  Belu_Instance* in = td->opt_mgr->instance;
  char* text = base_asprintf(
      "time-dp tables of resource id %d are too large (capacity %d): lower its "
      "effective_capacity or the overbooking_multiplier, max_partitions or discretize_threshold",
      in->resource_list[r]->id, capacity);
  size_finding(td, text);
  base_free(text, std::strlen(text) + 1, __FILE__, __LINE__);
}

// Step 12 for every resource and window; false when the method is unknown or a resource's
// partitions are too many.
bool set_partitions(Time_DP* td) {
  Belu_Instance* in = td->opt_mgr->instance;
  if (in->discretize_method != 1 && in->discretize_method != 2) {
    fatal(td, "Discretize_method not supported\n");
    return false;
  }
  for (int32_t r = 0; r < td->num_res; ++r) {
    int64_t total = 0;
    for (int32_t b = 0; b < td->num_windows; ++b) {
      int32_t capped = 0;
      const int32_t n =
          belu_opt_time_dp_partition_count(td->partition[r][b].demand, in->discretize_method,
                                           in->discretize_threshold, in->max_partitions, &capped);
      if (capped != 0) {
        const double lambda = td->partition[r][b].demand / in->max_partitions;
        const double one = std::exp(-lambda) * (1.0 + lambda);
        say(td, "ERROR2",
            in->discretize_method == 1
                ? "The specified discretize_threshold %e cannot be satisfied for resource "
                  "id %d and booking window id %d. \n"
                : "The specified discretize_threshold %e cannot be satisfied for resource "
                  "id %d and booking window id %d.\n",
            in->discretize_threshold, in->resource_list[r]->id,
            reverse_map_get_key(b, in->booking_window_map));
        say(td, "ERROR2",
            "Maximum number of partitions is reached at %d. The probability of having more "
            "than one request in each partition is %e.\n",
            in->max_partitions, 1.0 - one);
        belu_instance_set_status(in, kError);
      }
      td->partition[r][b].num_partition = n;
      total += n;
    }
    if (!tables_fit(total, 0.0)) {
      too_large(td, r, in->resource_list[r]->effective_capacity[0]);
      return false;
    }
    td->res_info[r].tot_partition = static_cast<int32_t>(total);
  }
  return true;
}

// Step 13: virtual capacity, and at least one partition per unit of it. False when the
// resource has no capacity or its tables would be beyond reason.
bool set_capacity(Time_DP* td) {
  Belu_Opt_Manager* m = td->opt_mgr;
  Belu_Instance* in = m->instance;
  const int32_t W = td->num_windows;
  for (int32_t r = 0; r < td->num_res; ++r) {
    const Belu_Resource* res = in->resource_list[r];
    Time_DP_Res_Info& info = td->res_info[r];
    info.capacity = res->effective_capacity[0];
    // Half away from zero, as the virtual capacity has always been rounded.
    const double vc = std::round(static_cast<double>(info.capacity) * in->overbooking_multiplier);
    const double partitions = vc > info.tot_partition ? vc : info.tot_partition;
    if (info.capacity < 0) {
      say(td, "FATAL", "resource id %d has no capacity for the time-dp (capacity %d).\n", res->id,
          info.capacity);
      belu_instance_set_status(in, kFatal);
      return false;
    }
    if (!tables_fit(static_cast<int64_t>(partitions), vc)) {
      too_large(td, r, info.capacity);
      return false;
    }
    info.vc = static_cast<int32_t>(vc);
    m->time_dp_res_info[r].vc = info.vc;
    if (info.tot_partition < info.vc) {
      const int32_t shortfall = info.vc - info.tot_partition;
      const int32_t q = shortfall / W;
      const int32_t extra = shortfall - q * W;
      for (int32_t b = 0; b < W; ++b) td->partition[r][b].num_partition += q + (b < extra ? 1 : 0);
      info.tot_partition = info.vc;
    }
  }
  return true;
}

// Step 14: the final partitions per window. With decision_by_period they are the window's days
// (the current window's cut at the arrival). False when a window is badly configured.
bool set_final_partitions(Time_DP* td, int32_t days, int32_t* window_end) {
  Belu_Opt_Manager* m = td->opt_mgr;
  Belu_Instance* in = m->instance;
  for (int32_t b = 0; b < td->num_windows; ++b) {
    if (in->decision_by_period != 1) continue;
    const Booking_Window* w = booking_window(in, b);
    if (w == nullptr) {
      missing_window(td, b);
      return false;
    }
    if (w->end <= w->start) {
      fatal(td, "booking_window_end must be greater than booking_window_start.\n");
      return false;
    }
    window_end[b] = w->end;
    if (b == m->current_bw_idx && days + 1 < window_end[b]) window_end[b] = days + 1;
  }
  for (int32_t r = 0; r < td->num_res; ++r) {
    int64_t total = 0;
    for (int32_t b = 0; b < td->num_windows; ++b) {
      int64_t count = td->partition[r][b].num_partition;
      if (in->decision_by_period == 1) {
        count = static_cast<int64_t>(window_end[b]) - booking_window(in, b)->start;
      }
      m->time_dp_bw_num_partitions[r][b] = static_cast<int32_t>(count);
      total += count;
    }
    if (!tables_fit(total, td->res_info[r].vc)) {
      too_large(td, r, td->res_info[r].capacity);
      return false;
    }
    m->time_dp_res_info[r].tot_partition = static_cast<int32_t>(total);
    td->final_partitions[r] = static_cast<int32_t>(total);
  }
  return true;
}

// Most bytes the programme may hold for one instance: the tables of all its resources are made
// before any of them runs, and its resources run at the same time.
constexpr double kMaxInstanceBytes = 1024.0 * 1024 * 1024;

// Step 14a: what the programme will hold for the instance at once, summed in doubles so that
// no count wraps. Per resource: the final bid prices (and the revenues, when written), F x (V + 1)
// values of 8 bytes for its F final partitions and V bookings on hand; a decision of the same
// shape in 4-byte values for each priced pair of the resource; its binomial rows; the refund and
// show values of each of its pairs over its T partitions; the window of each partition and final
// partition, and the partitions each final one covers. False, with a finding that says what to
// change, when that is more than an instance may take.
bool fits_together(Time_DP* td) {
  Belu_Opt_Manager* m = td->opt_mgr;
  Belu_Instance* in = m->instance;
  const int32_t R = td->num_res;
  const int32_t P = td->num_prod;
  const int32_t C = td->num_cs;
  if (R <= 0) return true;
  auto* decided = table_1d<int32_t>(R, "sizeof(int32_t)");
  auto* paired = table_1d<int32_t>(R, "sizeof(int32_t)");
  auto* seen = table_1d<uint8_t>(static_cast<int64_t>(P) * C, "sizeof(uint8_t)");
  for (int32_t i = 0; i < m->rlp_product_list.size; ++i) {
    const Belu_Prod_Cs* pair = time_dp_decided_pair(m, i);
    if (pair == nullptr) continue;
    const int64_t at = static_cast<int64_t>(pair->product->index) * C + pair->cs->index;
    const int32_t r = td->prod_res_idx[pair->product->index];
    if (seen[at] != 0 || r < 0) continue;
    seen[at] = 1;
    decided[r] += 1;
  }
  for (int32_t p = 0; p < P; ++p) {
    const int32_t r = td->prod_res_idx[p];
    for (int32_t c = 0; c < C && r >= 0; ++c) {
      if (time_dp_has_window_demand(in->prod_cs_matrix[p][c])) paired[r] += 1;
    }
  }
  const double results = time_dp_writes_revenue(in) ? 2.0 : 1.0;
  double total = 0.0;
  double most = -1.0;
  int32_t largest = 0;
  for (int32_t r = 0; r < R; ++r) {
    const double finals = m->time_dp_res_info[r].tot_partition;
    const double partitions = td->res_info[r].tot_partition;
    const double cells = finals * (td->res_info[r].vc + 1.0);
    const double bytes = cells * (8.0 * results + 4.0 * decided[r]) +
                         8.0 * static_cast<double>(time_dp_binomial_cells(td->res_info[r].vc)) +
                         16.0 * (partitions + 1.0) * paired[r] + 4.0 * partitions + 12.0 * finals;
    total += bytes;
    if (bytes > most) {
      most = bytes;
      largest = r;
    }
  }
  const int32_t largest_pairs = decided[largest];
  BASE_FREE(seen, static_cast<uint64_t>(P) * static_cast<uint64_t>(C));
  BASE_FREE(paired, static_cast<uint64_t>(R) * sizeof(int32_t));
  BASE_FREE(decided, static_cast<uint64_t>(R) * sizeof(int32_t));
  if (total <= kMaxInstanceBytes) return true;
  constexpr double kMb = 1024.0 * 1024.0;
  char* text = base_asprintf(
      "the time-dp tables of its %d resources would take %.0f MB at once, more than the %.0f MB "
      "an instance may take (resource id %d alone %.0f MB: %d final partitions x %d bookings on "
      "hand, %d priced pairs): lower effective_capacity or the overbooking_multiplier, "
      "max_partitions or discretize_threshold",
      R, total / kMb, kMaxInstanceBytes / kMb, in->resource_list[largest]->id, most / kMb,
      m->time_dp_res_info[largest].tot_partition, td->res_info[largest].vc + 1, largest_pairs);
  size_finding(td, text);
  base_free(text, std::strlen(text) + 1, __FILE__, __LINE__);
  return false;
}

// Step 15: the run of DP partitions that each day covers. A DP partition split between two
// days belongs to both.
void map_days(Time_DP* td, const int32_t* window_end) {
  Belu_Opt_Manager* m = td->opt_mgr;
  Belu_Instance* in = m->instance;
  for (int32_t r = 0; r < td->num_res; ++r) {
    const int32_t finals = td->final_partitions[r];
    td->partition_start_end[r] =
        table_1d<Time_DP_Partition_Start_End>(finals, "sizeof(Time_DP_Partition_Start_End)");
    int32_t o = 0;
    int32_t f = 0;
    for (int32_t b = 0; b < td->num_windows; ++b) {
      const int32_t F = m->time_dp_bw_num_partitions[r][b];
      const int32_t N = td->partition[r][b].num_partition;
      base_log("opt_debug_time_dp", "bw_idx=%d, num_final_part=%d, num_orig_part=%d\n", b, F, N);
      if (F == 1) {
        td->partition_start_end[r][f] = {o, o + N - 1};
        base_log("opt_debug_time_dp", "final_part_idx=%d, start=%d, end=%d\n", f, o, o + N - 1);
        ++f;
        o += N;
        continue;
      }
      const int32_t start = booking_window(in, b)->start;
      base_log("opt_debug_time_dp",
               "bw_start=%f, bw_end=%f,last_orig_part_idx=%d,orig_part_length=%f\n",
               static_cast<double>(start), static_cast<double>(window_end[b]), o - 1,
               static_cast<double>(F) / N);
      // a / L = a * N / F partitions are covered after a days; in integers, so that whole
      // numbers are seen as whole.
      int32_t first = o;
      for (int32_t k = 1; k <= F; ++k) {
        const int64_t covered = static_cast<int64_t>(k) * N;
        int32_t end = o + N - 1;
        int32_t next = o + N;
        if (k < F) {
          end = o - 1 + static_cast<int32_t>((covered + F - 1) / F);
          next = covered % F != 0 ? end : end + 1;
        }
        td->partition_start_end[r][f] = {first, end};
        base_log("opt_debug_time_dp", "final_part_num=%d, start=%d, end=%d\n", f, first, end);
        ++f;
        first = next;
      }
      o += N;
    }
  }
}

// Step 16: the window of every final and DP partition.
void map_windows(Time_DP* td) {
  Belu_Opt_Manager* m = td->opt_mgr;
  for (int32_t r = 0; r < td->num_res; ++r) {
    m->time_dp_part_bw_idx[r] = table_1d<int32_t>(td->final_partitions[r], "sizeof(int32_t)");
    td->part_bw_idx[r] = table_1d<int32_t>(td->res_info[r].tot_partition, "sizeof(int32_t)");
    int32_t f = 0;
    int32_t t = 0;
    for (int32_t b = 0; b < td->num_windows; ++b) {
      for (int32_t i = 0; i < m->time_dp_bw_num_partitions[r][b]; ++i)
        m->time_dp_part_bw_idx[r][f++] = b;
      for (int32_t i = 0; i < td->partition[r][b].num_partition; ++i) td->part_bw_idx[r][t++] = b;
    }
  }
}

// Step 17: the refunded share and the show probability of a booking taken in each partition.
void set_refund_tables(Time_DP* td) {
  Belu_Instance* in = td->opt_mgr->instance;
  for (int32_t p = 0; p < td->num_prod; ++p) {
    const int32_t r = td->prod_res_idx[p];
    for (int32_t c = 0; c < td->num_cs; ++c) {
      const Belu_Prod_Cs* pair = in->prod_cs_matrix[p][c];
      if (r < 0 || pair == nullptr || !time_dp_has_window_demand(pair)) continue;
      const int32_t T = td->res_info[r].tot_partition;
      double* refund = table_1d<double>(T + 1, "sizeof(double)");
      double* show = table_1d<double>(T + 1, "sizeof(double)");
      td->refund_frac[p][c] = refund;
      td->show_prob[p][c] = show;
      const Time_DP_Noshow& ns = td->prod_cs_noshow[p][c];
      refund[0] = ns.noshow_rate * ns.noshow_refund_pct / 100.0;
      show[0] = 1.0 - ns.noshow_rate;
      int32_t i = 0;
      for (int32_t b = 0; b < td->num_windows; ++b) {
        const int32_t n = td->partition[r][b].num_partition;
        const double kept = 1.0 - td->prod_cs_cancel[p][c][b].cancel_rate;
        const double s = kept <= kMinSurvival ? 0.0 : std::pow(kept, 1.0 / n);
        const Price_Point_Demand* cell = time_dp_first_cell(pair, b);
        const double rho =
            cell != nullptr && cell->noshow != nullptr ? cell->noshow->cancel_refund_pct : 0.0;
        for (int32_t j = 0; j < n; ++j) {
          ++i;
          refund[i] = refund[i - 1] * s + (1.0 - s) * rho / 100.0;
          show[i] = show[i - 1] * s;
        }
      }
    }
  }
}

// Step 18: the programme's tables and the manager's result tables.
void allocate_results(Time_DP* td) {
  Belu_Opt_Manager* m = td->opt_mgr;
  for (int32_t r = 0; r < td->num_res; ++r) {
    const int32_t V = td->res_info[r].vc;
    td->binomial[r] = table_1d<double>(time_dp_binomial_cells(V), "sizeof(double)");
    const int32_t F = m->time_dp_res_info[r].tot_partition;
    m->time_dp_res_bid_price[r] = OPT_TABLE_2D(double, F, V + 1);
    if (m->time_dp_res_revenue != nullptr) {
      m->time_dp_res_revenue[r] = OPT_TABLE_2D(double, F, V + 1);
    }
  }
}

}  // namespace

extern "C" {

int32_t belu_opt_time_dp_partition_count(double lambda, int32_t method, double threshold,
                                         int32_t max_partitions, int32_t* capped) {
  *capped = 0;
  int64_t n = 1;
  if (method == 2) {
    n = static_cast<int64_t>(lambda + 0.5);
    if (n > max_partitions) {
      *capped = 1;
      n = max_partitions;
    }
    return n < 2 ? 1 : static_cast<int32_t>(n);
  }
  const double q = 1.0 - threshold;
  auto at_most_one = [lambda](double parts) {
    const double x = lambda / parts;
    return std::exp(-x) * (1.0 + x);
  };
  if (at_most_one(1.0) > q) return 1;
  // Doubling stops once the count is past the limit: the answer is then past it too.
  while (at_most_one(static_cast<double>(n)) <= q) {
    if (n > max_partitions) {
      *capped = 1;
      return max_partitions;
    }
    n *= 2;
  }
  if (n != 2) {
    double lo = static_cast<double>(n) / 2.0;
    double hi = static_cast<double>(n);
    while (hi - lo > 1.0) {
      const double mid = (lo + hi) * 0.5;
      if (at_most_one(mid) <= q) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    n = static_cast<int64_t>(lo + 0.5);
  }
  if (n > max_partitions) {
    *capped = 1;
    n = max_partitions;
  }
  return static_cast<int32_t>(n);
}

Res_Time_DP_Context* belu_opt_time_dp_create(Belu_Opt_Manager* m) {
  auto* td = static_cast<Time_DP*>(BASE_MALLOC(sizeof(Time_DP)));
  td->opt_mgr = m;
  td->num_res = m->num_res;
  td->num_prod = m->num_prod;
  td->num_cs = m->num_cs;
  const int32_t n = m->num_res > 0 ? m->num_res : 1;
  auto* contexts = static_cast<Res_Time_DP_Context*>(
      base_malloc(static_cast<uint64_t>(n) * sizeof(Res_Time_DP_Context), __FILE__, __LINE__,
                  "num_res * sizeof(Res_Time_DP_Context)"));
  for (int32_t r = 0; r < n; ++r) contexts[r] = {td, r};
  return contexts;
}

void belu_opt_time_dp(Belu_Opt_Manager* m, Task_Manager* tm, Multi_Instance* group, int32_t* id) {
  base_log("opt_debug_time_dp", "Entering belu_opt_time_dp... \n");
  Res_Time_DP_Context* contexts = belu_opt_time_dp_create(m);
  Time_DP* td = contexts[0].time_dp;
  const char* path = group != nullptr ? group->path : nullptr;
  const int32_t prep = *id;
  task_manager_add_task(prep, time_dp_prep_task, "belu_opt_time_dp_prep", nullptr, path, td, tm);
  char text[32];
  std::snprintf(text, sizeof text, "%d", prep);
  String_Buffer* runs = string_buffer_create();
  for (int32_t r = 0; r < m->num_res; ++r) {
    *id += 1;
    task_manager_add_task(*id, time_dp_run_task, "belu_opt_time_dp_run_resource", text, path,
                          &contexts[r], tm);
    char item[32];
    std::snprintf(item, sizeof item, r == 0 ? "%d" : ",%d", *id);
    string_buffer_append(runs, item);
  }
  // An instance without resources has no run: the decision follows the prep.
  if (m->num_res <= 0) string_buffer_append(runs, text);
  char* after_runs = string_buffer_to_string(runs);
  const uint64_t after_runs_size = static_cast<uint64_t>(runs->buffer_size) + 1;
  *id += 1;
  const int32_t decision = *id;
  task_manager_add_task(decision, time_dp_decision_task, "belu_opt_time_dp_decision", after_runs,
                        path, m, tm);
  std::snprintf(text, sizeof text, ",%d", decision);
  string_buffer_append(runs, text);
  char* after_decision = string_buffer_to_string(runs);
  const uint64_t after_decision_size = static_cast<uint64_t>(runs->buffer_size) + 1;
  *id += 1;
  task_manager_add_task(*id, time_dp_delete_task, "belu_opt_time_dp_delete", after_decision, path,
                        contexts, tm);
  base_free(after_runs, after_runs_size, __FILE__, __LINE__);
  base_free(after_decision, after_decision_size, __FILE__, __LINE__);
  string_buffer_free(runs);
}

void belu_opt_time_dp_check_size(Belu_Instance* in) {
  if (belu_instance_is_failed(in)) return;
  Belu_Opt_Manager* m = belu_opt_manager_create(in);
  try {
    Res_Time_DP_Context* contexts = belu_opt_time_dp_create(m);
    contexts[0].time_dp->sizing_only = 1;
    belu_opt_time_dp_prep(contexts[0].time_dp);
    belu_opt_time_dp_delete(contexts);
  } catch (...) {
    // The manager's host objects go; its memory goes with the chunk's pool.
    belu_opt_manager_delete(m);
    throw;
  }
  belu_opt_manager_delete(m);
}

void belu_opt_time_dp_prep(Time_DP* td) {
  Timer_Stamp start;
  timer_read(&start);
  Belu_Opt_Manager* m = td->opt_mgr;
  Belu_Instance* in = m->instance;
  if (belu_instance_is_failed(in)) {
    // A shortage has been told where it happened, once for the instance.
    if (!belu_instance_memory_ran_out(in))
      base_log("FATAL", "fatal error before entering belu_opt_time_dp_prep.\n");
    return;
  }
  base_log("opt_debug_time_dp", "Entering belu_opt_time_dp_prep... \n");

  if (belu_opt_mr(m) != 0) {
    fatal(td, "belu_opt_mr failed in time_dp_prep.\n");
    return;
  }
  // A group whose cells all pass through emits no frontier point yet has demand: the list
  // below decides whether there is any.
  belu_opt_mr_process_linked(m);
  if (m->mr_los_demand_list_size <= 0) {
    fatal(td, "No remaining demand to process\n");
    return;
  }

  const int32_t days = m->mr_los_demand_list[0]->arrival_dt - in->current_period;
  if (!find_current_window(td, days)) return;
  if (m->current_bw_idx < 0) {
    fatal(td, "All booking windows are in the past\n");
    return;
  }
  td->num_windows = m->current_bw_idx + 1;
  const int32_t W = td->num_windows;

  td->prod_res_idx = table_1d<int32_t>(td->num_prod, "sizeof(int32_t)");
  for (int32_t p = 0; p < td->num_prod; ++p) {
    td->prod_res_idx[p] = time_dp_product_resource(in->prod_list[p], nullptr);
  }

  // Step 5: how many demands each resource and window holds.
  int32_t* counts = table_1d<int32_t>(static_cast<int64_t>(td->num_res) * W, "sizeof(int32_t)");
  td->max_num_mr_dmds = 1;
  for (int32_t i = 0; i < m->mr_los_demand_list_size; ++i) {
    const Belu_Opt_Los_Prod_Demand* d = m->mr_los_demand_list[i];
    int32_t r = -1;
    if (!qualifies(td, d, &r)) continue;
    int32_t& n = counts[static_cast<int64_t>(r) * W + d->hb_id];
    n += 1;
    if (n > td->max_num_mr_dmds) td->max_num_mr_dmds = n;
  }
  allocate_tables(td);
  td->num_mr_dmd = OPT_TABLE_2D(int32_t, td->num_res, W);
  for (int32_t r = 0; r < td->num_res; ++r) {
    for (int32_t b = 0; b < W; ++b) td->num_mr_dmd[r][b] = counts[static_cast<int64_t>(r) * W + b];
  }
  if (counts != nullptr) {
    BASE_FREE(counts, static_cast<uint64_t>(td->num_res) * W * sizeof(int32_t));
  }

  sum_rates(td);

  // Step 11: the demands in list order.
  for (int32_t i = 0; i < m->mr_los_demand_list_size; ++i) {
    const Belu_Opt_Los_Prod_Demand* d = m->mr_los_demand_list[i];
    int32_t r = -1;
    if (!qualifies(td, d, &r)) continue;
    Time_DP_Mr_Dmd& x = td->mr_dmd[r][d->hb_id][td->mr_dmd_fill[r][d->hb_id]++];
    x.demand = d->demand;
    x.prod_idx = d->prod_cs->product->index;
    x.cs_idx = d->prod_cs->cs->index;
    x.net_price = d->price - d->rev_adj;
    x.rev_adj = d->rev_adj;
    td->partition[r][d->hb_id].demand += d->demand;
  }

  if (!set_partitions(td) || !set_capacity(td)) return;
  int32_t* window_end = table_1d<int32_t>(W, "sizeof(int32_t)");
  const bool finals = set_final_partitions(td, days, window_end) && fits_together(td);
  if (finals && td->sizing_only == 0 && in->decision_by_period == 1) map_days(td, window_end);
  BASE_FREE(window_end, static_cast<uint64_t>(W) * sizeof(int32_t));
  if (!finals || td->sizing_only != 0) return;
  map_windows(td);
  set_refund_tables(td);
  allocate_results(td);

  Timer_Stamp end;
  timer_read(&end);
  base_log("opt_perf", "belu_opt_time_dp_prep took %f seconds.\n",
           timer_elapsed_seconds(&start, &end));
  base_log("opt_debug_time_dp", "Exiting belu_opt_time_dp_prep... \n");
}

}  // extern "C"
