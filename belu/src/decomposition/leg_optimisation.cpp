// The leg optimisation of workflow 1 (belu_opt_leg, declared with the other steps in opt_steps.h):
// every night and resource is optimised as a single leg over the leg demands of the decomposition.
#include "decomposition/leg_optimisation.h"

#include <cmath>
#include <cstring>

#include "base/atomics.h"
#include "base/exception.h"
#include "base/format.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/ordered_array.h"
#include "decomposition/leg_buckets.h"
#include "decomposition/leg_solver.h"
#include "decomposition/leg_tables.h"
#include "decomposition/leg_upgrade.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_parallel.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "decomposition/ovbk_formula.h"
#include "model/belu_instance.h"
#include "model/belu_resource.h"

namespace {

constexpr double kCompareTolerance = 1.110223024625157e-13;
// A bid price this close above the upper bound of the delta still counts as below it.
constexpr double kDeltaBoundSlack = 1e-6;

int32_t clamp(int32_t v, int32_t low, int32_t high) {
  return v < low ? low : (v > high ? high : v);
}

int32_t smaller(int64_t a, int64_t b) {
  return static_cast<int32_t>(a < b ? a : b);
}

// A night's house overbooking bound: the instance's limit when the night has none.
int32_t house_bound(const Belu_Opt_Manager* m, int32_t d) {
  const Belu_Instance* in = m->instance;
  const int32_t bound = in->ovbk_upper_bound != nullptr ? in->ovbk_upper_bound[d] : -1;
  return bound == -1 ? in->max_overbooking_limit : bound;
}

// The overbooking formula on a night and resource's statistics for rem_cap units still to
// sell; gives total_booking and the overbooking.
void overbooking_formula(const Belu_Opt_Ovbk_Stats& s, double rem_cap, double cost_of_walk,
                         int32_t* total_booking, int32_t* overbooking) {
  belu_opt_func_ovbk(s.rate, s.rev_adj_rate, s.cancel_rate, s.noshow_rate, rem_cap, s.sum_s,
                     s.sum_sq, s.sum_spq, cost_of_walk, s.cancel_refund_pct / 100.0,
                     s.noshow_refund_pct / 100.0, total_booking, overbooking);
}

void log_night(const Belu_Opt_Manager* m, int32_t d, const Belu_Opt_RC_Data* rc) {
  if (!base_debug_flag_enabled("opt_debug_leg")) return;
  base_log("opt_debug_leg", "\nOD: %d\n", m->opt_start_period + d);
  base_log("opt_debug_leg", "House Overbooking Limit: %d\n", house_bound(m, d));
  for (int32_t r = 0; r < m->num_rc; ++r) {
    const Belu_Opt_RC_Data& c = rc[r];
    base_log("opt_debug_leg",
             "RC: %d booking_limit: %d upgrade_limit: %d remaining_capacity: %d vc: %d "
             "onbooks: %d shift_in: %d shift_out: %d avg_cow: %0.2f\n",
             m->instance->resource_list[r]->id, c.booking_limit, c.upgrade_limit,
             c.remaining_capacity, c.vc, c.onbooks, c.shift_in, c.shift_out, c.avg_cow);
  }
}

// The vector of a leg: a night whose capacities are all 0 still gets the entries 0 and 1, so
// that the bid price with one unit left can always be read.
int32_t vector_capacity(int32_t max_cap) {
  return max_cap > 1 ? max_cap : 1;
}

// Rows of the leg being solved beside the night's vectors (the dynamic programme's).
constexpr int64_t kSolverRows = 4;

// After its night a vector is read no further than its first value worth nothing (where its
// rows end) and its last value worth more (a printed curve shows every such value): the rest
// goes, so that what the nights hold together follows their demand, not their capacity.
void keep_read_part(Belu_Opt_Bid_Price_Matrix& matrix) {
  const double* prices = matrix.bid_prices;
  if (prices == nullptr) return;
  int32_t first_low = 0;
  int32_t last_high = 0;
  for (int32_t k = 1; k <= matrix.max_vc; ++k) {
    if (!(prices[k] <= OPT_LOWEST_BID_PRICE)) {
      last_high = k;
    } else if (first_low == 0) {
      first_low = k;
    }
  }
  // Entries 0 and 1 are always read.
  int32_t keep = first_low > last_high ? first_low : last_high;
  if (keep < 1) keep = 1;
  if (keep >= matrix.max_vc) return;
  const uint64_t bytes = (static_cast<uint64_t>(keep) + 1) * sizeof(double);
  auto* kept = static_cast<double*>(
      base_malloc(bytes, __FILE__, __LINE__, "(units read + 1) * sizeof(double)"));
  copy_memory(kept, prices, bytes);
  belu_opt_release_bid_prices(&matrix);
  matrix.bid_prices = kept;
  matrix.max_vc = keep;
}

// Step 3 for one leg: without leg demands the vector is the cost of walk with no unit left and
// 0 otherwise; with them the sorted leg demands are bucketed and the leg is solved.
void solve_leg(Belu_Opt_Manager* m, int32_t d, int32_t r, int32_t max_cap) {
  Belu_Opt_Bid_Price_Matrix& matrix = m->bid_price_matrix[d][r];
  const Belu_Opt_RC_Data& rc = m->rc_data[d][r];
  OD_RC_Leg_Demand& demands = m->leg_demand[d][r];
  const int32_t capacity = vector_capacity(max_cap);
  if (demands.size == 0) {
    belu_opt_release_bid_prices(&matrix);
    matrix.max_vc = capacity;
    matrix.bid_prices =
        static_cast<double*>(base_malloc((static_cast<uint64_t>(capacity) + 1) * sizeof(double),
                                         __FILE__, __LINE__, "(max_cap + 1) * sizeof(double)"));
    matrix.bid_prices[0] = rc.avg_cow;
    return;
  }
  sort_ordered_array(&demands.data, &demands.size, demands.type_size, 0,
                     belu_opt_leg_compare_demand);
  const Belu_Instance* in = m->instance;
  belu_opt_leg_build_buckets(&demands, &m->buckets[d][r], in->leg_bucket_threshold,
                             in->leg_bucket_factor);
  const double top_rate = opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(demands, 0)->leg_rate;
  belu_opt_leg_solve(&m->buckets[d][r], &matrix, rc.avg_cow, top_rate, in->resource_opt_method,
                     in->demand_distribution, capacity, m->instance);
}

// Step 5: the overbooking limit of every resource, fixed by an override or from the formula
// with the capacity gained by shifting.
void set_overbooking_limits(Belu_Opt_Manager* m, int32_t d) {
  for (int32_t r = 0; r < m->num_rc; ++r) {
    Belu_Opt_RC_Data& rc = m->rc_data[d][r];
    const Belu_Resource* resource = m->instance->resource_list[r];
    const int32_t override_limit = resource->ovbk_override[d];
    if (override_limit >= 0) {
      rc.overbooking_bound = override_limit;
      rc.booking_limit =
          smaller(static_cast<int64_t>(rc.remaining_capacity) + override_limit, INT32_MAX);
      rc.vc = rc.booking_limit;
      rc.overbooking_limit = override_limit;
      continue;
    }
    const int32_t gained = rc.shift_in - rc.shift_out > 0 ? rc.shift_in - rc.shift_out : 0;
    int32_t total = 0;
    int32_t overbooking = 0;
    overbooking_formula(m->ovbk_stats[d][r], static_cast<double>(rc.remaining_capacity) + gained,
                        rc.avg_cow, &total, &overbooking);
    rc.overbooking_limit = smaller(rc.booking_limit, total) - rc.remaining_capacity;
  }
}

// Step 7: the bid price with no unit left. A resource with capacity left asks its next
// unit's price; one without asks what a guest upgraded into it would pay, unless it may give
// no more upgrades.
void set_sold_out_bid_prices(Belu_Opt_Manager* m, int32_t d) {
  Belu_Opt_RC_Data* rc = m->rc_data[d];
  Belu_Opt_Bid_Price_Matrix* matrices = m->bid_price_matrix[d];
  for (int32_t r = 0; r < m->num_rc; ++r) {
    Belu_Opt_Bid_Price_Matrix& matrix = matrices[r];
    double* prices = matrix.bid_prices;
    if (rc[r].vc > 0) {
      prices[0] = prices[1];
      continue;
    }
    matrix.upgrade_source = r;
    if (rc[r].shift_out - rc[r].shift_in >= rc[r].upgrade_limit) {
      prices[0] = prices[1];
      continue;
    }
    // Its own next unit, or that of any resource that could be upgraded into it.
    const double best =
        belu_opt_leg_max_upgrade_bid_price(r, &matrix.upgrade_source, m, rc, matrices);
    prices[0] = prices[1] > best ? prices[1] : best;
  }
}

// Steps 8 to 10: the bid prices at the virtual capacities, their deltas, and the house
// overbooking limit of the night; *gap gets the largest change of a bid price.
void set_bid_prices(Belu_Opt_Manager* m, int32_t d, int32_t taken, double* gap) {
  const double delta_on = m->instance->bid_price_delta_on;
  Belu_Opt_RC_Data* rc = m->rc_data[d];
  Belu_Opt_Bid_Price_Matrix* matrices = m->bid_price_matrix[d];
  int64_t vc_sum = 0;
  int64_t remaining_sum = 0;
  for (int32_t r = 0; r < m->num_rc; ++r) {
    Belu_Opt_Bid_Price_Matrix& matrix = matrices[r];
    matrix.vc_index = clamp(rc[r].vc, 0, matrix.max_vc);
    const double price = matrix.bid_prices[matrix.vc_index];
    const double change = std::fabs(m->bid_price[d][r] - price);
    if (change > *gap) *gap = change;
    m->bid_price[d][r] = price;
    belu_opt_leg_set_bid_price_delta(&matrix, price, delta_on, d, r);
    vc_sum += rc[r].vc;
    remaining_sum += rc[r].remaining_capacity;
  }
  for (int32_t r = 0; r < m->num_rc; ++r) {
    Belu_Opt_Bid_Price_Matrix& matrix = matrices[r];
    if (matrix.vc_index != 0) continue;
    const int32_t s = matrix.upgrade_source;
    if (s != r) matrix.bid_price_delta = matrices[s].bid_price_delta;
    if (delta_on > OPT_BID_PRICE_DELTA_OFF) {
      m->bid_price[d][r] += (1.0 - rc[r].vc) * matrix.bid_price_delta;
    }
  }
  m->house_overbooking_limit[d] = static_cast<int32_t>(vc_sum - remaining_sum + taken);
}

void optimise_night(Belu_Opt_Manager* m, int32_t d, double* gap) {
  Belu_Opt_RC_Data* rc = m->rc_data[d];
  Belu_Opt_Bid_Price_Matrix* matrices = m->bid_price_matrix[d];
  const int32_t max_cap = belu_opt_leg_init_rc_data(m, d, rc);
  log_night(m, d, rc);
  for (int32_t r = 0; r < m->num_rc; ++r) solve_leg(m, d, r, max_cap);
  belu_opt_leg_shift_capacity(m, matrices, rc, m->ovbk_stats[d]);
  log_night(m, d, rc);
  if (base_debug_flag_enabled("qdx_out_leg")) belu_opt_leg_write_resource_out(m, d);
  set_overbooking_limits(m, d);
  const int32_t taken = belu_opt_leg_apply_house_limit(m, rc, d, matrices);
  set_sold_out_bid_prices(m, d);
  log_night(m, d, rc);
  set_bid_prices(m, d, taken, gap);
  for (int32_t r = 0; r < m->num_rc; ++r) keep_read_part(matrices[r]);
}

// The workers of a step over the nights: one while a debug option writes or logs per night,
// whose lines must come in night order.
int32_t night_workers(const Belu_Opt_Manager* m) {
  if (base_debug_flag_enabled("opt_debug_leg") || base_debug_flag_enabled("qdx_out_leg")) return 1;
  return m->night_workers;
}

// Step 12.1: the copies of a leg's leg demands (at the same place in the second half of the
// block) and of its buckets.
void copy_leg(Belu_Opt_Manager* m, int32_t d, int32_t r) {
  const OD_RC_Leg_Demand& demands = m->leg_demand[d][r];
  OD_RC_Leg_Demand& copies = m->leg_demand_2[d][r];
  const Belu_Opt_Leg_Res_Demand* first = m->leg_res_demand_mem_block;
  for (int32_t i = 0; i < demands.size; ++i) {
    const auto* leg = opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(demands, i);
    base_assert(first != nullptr && leg >= first && leg < m->leg_res_demand_mem_block_2,
                "leg < this->leg_res_demand_mem_block_2", __FILE__, __LINE__,
                "Leg demand outside the iteration's block\n");
    opt_ref_list_append(&copies, m->leg_res_demand_mem_block_2 + (leg - first));
  }
  const OD_RC_Bucket& buckets = m->buckets[d][r];
  for (int32_t i = 0; i < buckets.size; ++i) {
    auto* copy = static_cast<Belu_Opt_Bucket*>(BASE_MALLOC(sizeof(Belu_Opt_Bucket)));
    *copy = *opt_ref_list_at<Belu_Opt_Bucket>(buckets, i);
    opt_ref_list_append(&m->buckets_2[d][r], copy);
  }
}

// Steps 11 and 12 for one night.
void set_night_protection_levels(Belu_Opt_Manager* m, int32_t d) {
  for (int32_t r = 0; r < m->num_rc; ++r) {
    copy_leg(m, d, r);
    const Belu_Opt_RC_Data& rc = m->rc_data[d][r];
    const int32_t vc_index = m->bid_price_matrix[d][r].vc_index;
    belu_opt_leg_set_protection_levels(vc_index, &m->leg_demand[d][r], &m->buckets[d][r]);
    const int32_t authorised = opt_authorized_units(rc);
    const int64_t spare = static_cast<int64_t>(authorised) - vc_index;
    const double best = belu_opt_leg_max_upgrade_fare(d, r, m);
    OD_RC_Bucket& copies = m->buckets_2[d][r];
    int32_t k = -1;
    for (int32_t j = 0; j < copies.size; ++j) {
      if (!(opt_ref_list_at<Belu_Opt_Bucket>(copies, j)->fare >= best)) break;
      k = j;
    }
    if (spare < 1 || k < 0) {
      belu_opt_leg_set_protection_levels(vc_index, &m->leg_demand_2[d][r], &copies);
      continue;
    }
    for (int32_t j = k; j < copies.size; ++j) {
      opt_ref_list_at<Belu_Opt_Bucket>(copies, j)->protection += static_cast<double>(spare);
    }
    belu_opt_leg_set_protection_levels(authorised, &m->leg_demand_2[d][r], &copies);
  }
}

// Steps 11 and 12: the protection levels cut at the virtual capacity, and those of the copies
// with the capacity that upgrades leave spare, protected for the buckets that pay at least as
// much as any guest who could be upgraded in.
void set_all_protection_levels(Belu_Opt_Manager* m) {
  const int32_t workers = night_workers(m);
  if (m->leg_res_demand_mem_block != nullptr) {
    // In pieces, each copied (and its fresh pages touched) by a worker of its own.
    const uint64_t half = m->leg_res_demand_mem_block_size / 2;
    constexpr uint64_t kPiece = uint64_t{1} << 20;
    const auto pieces = static_cast<int32_t>((half + kPiece - 1) / kPiece);
    auto* to = reinterpret_cast<char*>(m->leg_res_demand_mem_block_2);
    const auto* from = reinterpret_cast<const char*>(m->leg_res_demand_mem_block);
    opt_parallel_for(pieces, workers, [&](int32_t first, int32_t end) {
      const uint64_t begin = static_cast<uint64_t>(first) * kPiece;
      const uint64_t stop =
          static_cast<uint64_t>(end) * kPiece < half ? static_cast<uint64_t>(end) * kPiece : half;
      copy_memory(to + begin, from + begin, stop - begin);
    });
  }
  opt_parallel_for(m->num_od, workers, [m](int32_t first, int32_t end) {
    for (int32_t d = first; d < end; ++d) set_night_protection_levels(m, d);
  });
}

}  // namespace

extern "C" {

int32_t belu_opt_leg_max_capacity(const Belu_Instance* in, int32_t d) {
  const int32_t resources = in->res_reverse_map != nullptr ? in->res_reverse_map->max_keys : 0;
  int64_t capacity_sum = 0;
  for (int32_t r = 0; r < resources; ++r)
    capacity_sum += in->resource_list[r]->effective_capacity[d];
  const int64_t doubled = 2 * capacity_sum;
  return doubled > 0 ? smaller(doubled, INT32_MAX - 1) : 0;
}

int32_t belu_opt_leg_check_size(Belu_Instance* in) {
  const int32_t resources = in->res_reverse_map != nullptr ? in->res_reverse_map->max_keys : 0;
  if (resources < 1 || in->resource_list == nullptr) return 1;
  const int32_t nights = belu_instance_periods(in);
  for (int32_t d = 0; d < nights; ++d) {
    const int32_t units = vector_capacity(belu_opt_leg_max_capacity(in, d));
    const int64_t values = (resources + kSolverRows) * (static_cast<int64_t>(units) + 1);
    if (values <= OPT_LEG_MAX_NIGHT_VALUES) continue;
    char* text = base_asprintf(
        "the leg optimisation of night %d would hold %lld bid-price values at once: a vector for "
        "each of its %d room types and %lld rows of the leg being solved, each for 0 to %d units "
        "(twice the night's effective_capacity); a night may hold %lld (128 MB): lower "
        "effective_capacity in resource_capacity",
        in->opt_start_period + d, static_cast<long long>(values), resources,
        static_cast<long long>(kSolverRows), units,
        static_cast<long long>(OPT_LEG_MAX_NIGHT_VALUES));
    belu_instance_add_dq_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR,
                                 "RESOURCE_CAPACITY", text);
    base_log("DQE", "instance_id %d: %s\n", in->id, text);
    base_free(text, std::strlen(text) + 1, __FILE__, __LINE__);
    belu_instance_set_fatal(in);
    return 0;
  }
  return 1;
}

int32_t belu_opt_leg_init_rc_data(Belu_Opt_Manager* m, int32_t d, Belu_Opt_RC_Data* rc) {
  const Belu_Instance* in = m->instance;
  const int32_t max_limit = in->max_overbooking_limit;
  for (int32_t r = 0; r < m->num_rc; ++r) {
    const Belu_Resource* resource = in->resource_list[r];
    const Belu_Opt_Ovbk_Stats& stats = m->ovbk_stats[d][r];
    Belu_Opt_RC_Data& c = rc[r];
    c.remaining_capacity = resource->remaining_capacity[d];
    const int32_t upgrade_bound = resource->upgrade_upper_bound[d];
    c.upgrade_limit = upgrade_bound >= 0 ? upgrade_bound : max_limit;
    c.onbooks = static_cast<int32_t>(stats.sum_s);
    c.avg_cow = resource->cost_of_walk[d];
    c.shift_in = 0;
    c.shift_out = 0;
    const int32_t override_limit = resource->ovbk_override[d];
    const int32_t upper_bound = resource->ovbk_upper_bound[d];
    c.overbooking_bound =
        override_limit >= 0 ? override_limit : (upper_bound >= 0 ? upper_bound : max_limit);

    int32_t total = 0;
    int32_t overbooking = 0;
    overbooking_formula(stats, c.remaining_capacity, c.avg_cow, &total, &overbooking);
    base_log("opt_debug_leg", "od: %d rc: %d total_booking: %d overbooking %d\n",
             m->opt_start_period + d, resource->id, total, overbooking);
    if (c.onbooks == 0 && c.remaining_capacity == 0) {
      c.booking_limit = 0;
    } else {
      c.booking_limit =
          smaller(static_cast<int64_t>(c.remaining_capacity) +
                      (c.overbooking_bound < max_limit ? c.overbooking_bound : max_limit),
                  INT32_MAX);
    }
    c.vc = smaller(c.booking_limit, total);
  }
  const int32_t max_cap = belu_opt_leg_max_capacity(in, d);
  for (int32_t r = 0; r < m->num_rc; ++r) {
    if (rc[r].vc > max_cap) rc[r].vc = max_cap;
  }
  return max_cap;
}

void belu_opt_leg_set_bid_price_delta(Belu_Opt_Bid_Price_Matrix* matrix, double bid_price,
                                      double delta_on, int32_t night, int32_t r) {
  if (delta_on <= OPT_BID_PRICE_DELTA_OFF) {
    matrix->ceiling = -1;
    matrix->bid_price_delta = -1.0;
    return;
  }
  const int32_t a = matrix->vc_index;
  if (a == 0) {
    matrix->ceiling = 0;
    matrix->bid_price_delta = 0.0;
    return;
  }
  const double upper = (delta_on / 100.0 + 1.0) * bid_price;
  base_log("opt_debug_leg", "lrv_ub for od_index:%d, rc_index:%d: %f\n", night, r, upper);
  int32_t i = 0;
  while (i < a && !(matrix->bid_prices[i] < upper + kDeltaBoundSlack)) ++i;
  const int32_t e = a - 1 < i ? a - 1 : i;
  matrix->ceiling = a - e;
  matrix->bid_price_delta = (matrix->bid_prices[e] - bid_price) / matrix->ceiling;
}

int32_t belu_opt_leg_compare_demand(void* a, void* b) {
  const auto* x = static_cast<const Belu_Opt_Leg_Res_Demand*>(a);
  const auto* y = static_cast<const Belu_Opt_Leg_Res_Demand*>(b);
  if (x->rank != y->rank) {
    if (x->rank == 0) return 1;
    if (y->rank == 0) return -1;
    return x->rank < y->rank ? -1 : 1;
  }
  if (x->force_open != y->force_open) return x->force_open > y->force_open ? -1 : 1;
  if (x->leg_rate - y->leg_rate > kCompareTolerance) return -1;
  if (y->leg_rate - x->leg_rate > kCompareTolerance) return 1;
  if (x->demand - y->demand > kCompareTolerance) return -1;
  if (y->demand - x->demand > kCompareTolerance) return 1;
  return 0;
}

void belu_opt_leg_set_protection_levels(int32_t capacity, OD_RC_Leg_Demand* demands,
                                        OD_RC_Bucket* buckets) {
  const int32_t m = buckets->size;
  for (int32_t j = 0; j < m; ++j) {
    Belu_Opt_Bucket* b = opt_ref_list_at<Belu_Opt_Bucket>(*buckets, j);
    const int32_t last = j + 1 < m
                             ? opt_ref_list_at<Belu_Opt_Bucket>(*buckets, j + 1)->start_index - 1
                             : demands->size - 1;
    const bool cut = b->protection >= capacity;
    if (cut) b->protection = capacity > 0 ? capacity : 0;
    const double above =
        j > 0 ? opt_ref_list_at<Belu_Opt_Bucket>(*buckets, j - 1)->protection : 0.0;
    for (int32_t i = b->start_index; i <= last; ++i) {
      auto* leg = opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(*demands, i);
      leg->pl = i < last ? above : b->protection;
      leg->bucket_index = j;
    }
    if (!cut) continue;
    demands->size = last + 1;
    for (int32_t k = j + 1; k < m; ++k) {
      BASE_FREE(opt_ref_list_at<Belu_Opt_Bucket>(*buckets, k), sizeof(Belu_Opt_Bucket));
    }
    buckets->size = j + 1;
    base_assert(
        demands->size > 0 &&
            opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(*demands, demands->size - 1)->bucket_index ==
                buckets->size - 1,
        "demands->array[demand_index-1]->bucket_index == bucket_array->array_size-1", __FILE__,
        __LINE__, "Buckets aren't closed!\n");
    return;
  }
}

int32_t belu_opt_leg(Belu_Opt_Manager* m) {
  base_assert(m != nullptr, "this != NULL", __FILE__, __LINE__, "Null Opt Manager object!");
  base_log("opt_debug_main", "Entering belu_opt_leg... \n");
  // Each night's largest change, taken together in night order as one loop would.
  const int32_t nights = m->num_od > 0 ? m->num_od : 0;
  const uint64_t gap_bytes = sizeof(double) * static_cast<uint64_t>(nights > 0 ? nights : 1);
  auto* gaps =
      static_cast<double*>(base_malloc(gap_bytes, __FILE__, __LINE__, "sizeof(double) * num_od"));
  opt_parallel_for(nights, night_workers(m), [m, gaps](int32_t first, int32_t end) {
    for (int32_t d = first; d < end; ++d) {
      gaps[d] = -1.0;
      optimise_night(m, d, &gaps[d]);
    }
  });
  m->convergence_gap = -1.0;
  for (int32_t d = 0; d < nights; ++d) {
    if (gaps[d] > m->convergence_gap) m->convergence_gap = gaps[d];
  }
  base_free(gaps, gap_bytes, __FILE__, __LINE__);
  set_all_protection_levels(m);
  if (base_debug_flag_enabled("qdx_out_leg")) {
    belu_opt_leg_write_instance_out(m);
    belu_opt_leg_write_bid_price(m);
    belu_opt_leg_write_bid_price_table(m);
    belu_opt_leg_write_pl(m);
    belu_opt_leg_write_resource_out_final(m);
    belu_opt_leg_write_demand_pl(m);
  }
  base_log("opt_debug_main", "Returning from belu_opt_leg.\n");
  return 0;
}

}  // extern "C"
