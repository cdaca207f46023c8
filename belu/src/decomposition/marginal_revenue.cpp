// The all-LOS demand list and the products of the randomized LP (belu_opt_mr), and the
// debug tables of both demand lists.
#include "decomposition/marginal_revenue.h"

#include <cstdio>
#include <cstring>

#include "base/command.h"
#include "base/exception.h"
#include "base/hash_map.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/ordered_array.h"
#include "base/reverse_map.h"
#include "base/thread_context.h"
#include "decomposition/mr_internal.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "model/belu_control_grp.h"
#include "model/belu_customer_segment.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "service/io/adapter_params.h"
#include "service/io/output_adapter.h"

namespace {

// Expands the loaded price and demand grids into the flat all-LOS list that the frontier step
// reads later. belu_opt_mr calls belu_opt_mr_add_linked, which walks groups, nights and lengths of
// stay; for a demand slice add_slice registers the products and belu_opt_mr_fill_los_demand
// computes the records. The order of appending matters: a cell stores the index of its first
// record and its counts, and readers find the rest by position. The manager is the shared state,
// holding the lists, the maxima over the cells and the output storage, which is sized from the
// finished list and so comes after it.
constexpr double kMinPrice = 0.001;

// The customer segment's instance is preferred and the product's is the fallback; the result is
// null when neither leads to one.
Belu_Instance* instance_of(const Belu_Prod_Cs* pair) {
  if (pair->cs != nullptr && pair->cs->belu_instance != nullptr) return pair->cs->belu_instance;
  return pair->product != nullptr ? pair->product->belu_instance : nullptr;
}

// At least 1, so a missing map or one without keys still makes the loop over windows in
// belu_opt_mr_fill_los_demand run once.
int32_t booking_window_count(const Belu_Instance* instance) {
  const int32_t n =
      instance->booking_window_map != nullptr ? instance->booking_window_map->max_keys : 0;
  return n > 1 ? n : 1;
}

// The group's members in member order. A copy: the instance's group keeps the order it was
// loaded in.
class Sorted_Members {
 public:
  explicit Sorted_Members(const Control_Grp* group) {
    // A null or empty group leaves members_ null and count_ 0, so add_slice then adds the anchor
    // alone.
    if (group == nullptr || group->linked.size == 0) return;
    count_ = group->linked.size;
    members_ = static_cast<Belu_Prod_Cs**>(
        BASE_MALLOC(static_cast<uint64_t>(count_) * sizeof(Belu_Prod_Cs*)));
    std::memcpy(members_, group->linked.data, static_cast<size_t>(count_) * sizeof(Belu_Prod_Cs*));
    void* data = members_;
    // The comparator casts its arguments straight to Belu_Prod_Cs, so it has to receive the stored
    // pointers themselves, not the addresses of the array slots.
    sort_ordered_array(&data, &count_, sizeof(Belu_Prod_Cs*), 0, belu_opt_mr_compare_control_type);
  }
  ~Sorted_Members() {
    if (members_ != nullptr) {
      BASE_FREE(members_, static_cast<uint64_t>(count_) * sizeof(Belu_Prod_Cs*));
    }
  }
  // Copying is ruled out because two objects would free the same array.
  Sorted_Members(const Sorted_Members&) = delete;
  Sorted_Members& operator=(const Sorted_Members&) = delete;

  int32_t count() const { return count_; }
  Belu_Prod_Cs* operator[](int32_t i) const { return members_[i]; }

 private:
  Belu_Prod_Cs** members_ = nullptr;
  int32_t count_ = 0;
};

// A new product at the end of the manager's list; returns its index.
int32_t add_rlp_product(Belu_Opt_Manager* m, int32_t type, int32_t anchor_idx, int32_t points) {
  auto* product = static_cast<Rlp_Product*>(BASE_MALLOC(sizeof(Rlp_Product)));
  // The size before the append is the index that the product is about to take.
  const int32_t index = m->rlp_product_list.size;
  product->type = type;
  // A negative anchor_idx marks an anchor, which then refers to itself: with 7 products in the
  // list the new anchor gets index 7 and anchor_idx 7, and its members are later added with
  // anchor_idx 7 too.
  product->anchor_idx = anchor_idx < 0 ? index : anchor_idx;
  opt_ref_list_init(&product->price_grid_list, points);
  opt_ref_list_append(&m->rlp_product_list, product);
  return index;
}

// Appends the pair's records of price points 0..points-1 to the all-LOS list and to the
// product's price-point list.
void add_records(Belu_Opt_Manager* m, Belu_Prod_Cs* pair, Anchored_Prod_Cs* group, int32_t night,
                 int32_t los_idx, int32_t slice, int32_t product_idx, int32_t points) {
  auto* product = opt_ref_list_at<Rlp_Product>(m->rlp_product_list, product_idx);
  // Price points run innermost, which is the order in which Mr_Work::load reads the records back.
  for (int32_t r = 0; r < points; ++r) {
    auto* record =
        static_cast<Belu_Opt_Los_Prod_Demand*>(BASE_MALLOC(sizeof(Belu_Opt_Los_Prod_Demand)));
    belu_opt_mr_fill_los_demand(pair, group, night, los_idx, r, slice, product_idx, record);
    opt_ref_list_append(&m->all_los_demand_list, record);
    // One record goes into both lists by pointer, so a change made through one list shows in the
    // other.
    opt_ref_list_append(&product->price_grid_list, record);
  }
}

// One demand slice of a cell: the anchor's product and records, then each member with price
// points. Members without are counted out of the cell once (count_out).
void add_slice(Belu_Opt_Manager* m, Anchored_Prod_Cs* group, const Sorted_Members& members,
               BAR_Demand_Price_By_AD_LOS* cell, int32_t night, int32_t los_idx, int32_t slice,
               int32_t anchor_type, bool count_out) {
  Belu_Prod_Cs* anchor = group->anchor_prod_cs;
  const bool by_window = mr_by_booking_window(anchor);
  // The anchor's point count holds for the members too, so each member added fills exactly this
  // many records. A member with fewer points of its own fails the check in price_point, except an
  // "NS" member, which reads point 0 each time.
  const int32_t rates = cell->num_rates;
  const int32_t anchor_idx = add_rlp_product(m, anchor_type, -1, rates);
  add_records(m, anchor, group, night, los_idx, slice, anchor_idx, rates);
  auto* anchor_product = opt_ref_list_at<Rlp_Product>(m->rlp_product_list, anchor_idx);
  for (int32_t i = 0; i < members.count(); ++i) {
    Belu_Prod_Cs* member = members[i];
    // The anchor has its records already, so when it turns up among the members it is given 0
    // points and skipped.
    const int32_t own_points = member == anchor
                                   ? 0
                                   : mr_price_count(mr_price_cell(member, by_window, night, los_idx,
                                                                  slice < 0 ? 0 : slice));
    if (own_points == 0) {
      // belu_opt_mr_add_linked starts num_linked at the member count plus one for the anchor. A
      // group of 4 that includes the anchor starts at 5 and falls to 4 here, or to 3 if another
      // member has no price points. The slices share this one count, hence the deduction in one
      // slice alone.
      if (count_out) cell->num_linked -= 1;
      continue;
    }
    const int32_t member_idx = add_rlp_product(m, 0, anchor_idx, rates);
    anchor_product->num_linked += 1;
    add_records(m, member, group, night, los_idx, slice, member_idx, rates);
  }
}

void log_exit_code(int32_t code) {
  base_log("opt_debug_mr", "Return from belu_opt_mr_add_linked with code = %d\n", code);
}

// Gives an empty string for a missing code, so that %s is not handed a null pointer.
const char* code_text(const Belu_Prod_Cs* pair) {
  return pair != nullptr && pair->control_type != nullptr ? pair->control_type : "";
}

// Ranks of the member order; a code outside the six goes last.
constexpr int32_t kUnknownRank = 4;
// Lower ranks come first. The frontier relies on this order: the members before the first "LY" or
// "LI" are treated as one block, and the "LY" members stand in one run that can be sorted in
// place.
int32_t member_rank(const Belu_Prod_Cs* pair) {
  if (mr_code_is(pair, "LS") || mr_code_is(pair, "NS")) return 0;
  if (mr_code_is(pair, "AY") || mr_code_is(pair, "AN")) return 1;
  if (mr_code_is(pair, "LY")) return 2;
  if (mr_code_is(pair, "LI")) return 3;
  return kUnknownRank;
}

// Names, types and the column numbers in write_los_demand_row go together by position, so all
// three have to change along with the count of 17. Position 14, for instance, is "opt_flag", an
// "int", written with io_set_int.
const Output_Adapter_Params kLosDemandTemplate = {
    nullptr,
    "los_demand",
    OUTPUT_MODE_REPLACE,
    OUTPUT_CONNECTION_NATIVE,
    0,
    17,
    {"lump_id", "room_category_id", "arrival_dt", "cpl_id", "hb_id", "los", "price_point_id",
     "los_price", "price", "rev_adj", "demand", "demand_var", "cancel_rate", "noshow_rate",
     "opt_flag", "noshow_refund_pct", "cancel_refund_pct"},
    {"int", "int", "int", "int", "int", "int", "int", "double", "double", "double", "double",
     "double", "double", "double", "int", "double", "double"},
    {}};

void write_los_demand_row(Output_Adapter* out, const Belu_Opt_Los_Prod_Demand* d) {
  const Belu_Prod_Cs* pair = d->prod_cs;
  // Without a pair, segment or product the id column is left unset and the row is still written.
  if (pair != nullptr && pair->cs != nullptr) io_set_int(out, 0, pair->cs->id);
  if (pair != nullptr && pair->product != nullptr) io_set_int(out, 1, pair->product->id);
  io_set_int(out, 2, d->arrival_dt);
  io_set_int(out, 3, d->cpl_id);
  io_set_int(out, 4, d->hb_id);
  io_set_int(out, 5, d->los);
  io_set_int(out, 6, d->price_point_id);
  io_set_double(out, 7, d->los_price);
  io_set_double(out, 8, d->price);
  io_set_double(out, 9, d->rev_adj);
  io_set_double(out, 10, d->demand);
  io_set_double(out, 11, d->demand_var);
  io_set_double(out, 12, d->cancel_rate);
  io_set_double(out, 13, d->noshow_rate);
  io_set_int(out, 14, d->opt_flag);
  io_set_double(out, 15, d->noshow_refund_pct);
  io_set_double(out, 16, d->cancel_refund_pct);
  output_adapter_add_row(out);
}

}  // namespace

// ---- helpers shared with the frontier ---------------------------------------------------------

bool mr_code_is(const Belu_Prod_Cs* pair, const char* code) {
  // A missing pair or code matches nothing, so callers need no null check of their own.
  return pair != nullptr && pair->control_type != nullptr &&
         std::strcmp(pair->control_type, code) == 0;
}

bool mr_by_booking_window(const Belu_Prod_Cs* pair) {
  return pair != nullptr && pair->has_booking_windows == 1;
}

Price_Point_Demand* mr_price_cell(const Belu_Prod_Cs* pair, bool by_window, int32_t night,
                                  int32_t los_idx, int32_t window) {
  // The windowed grid is indexed by night, length of stay and window, the plain one by night and
  // length of stay. A missing level gives null, which mr_price_count turns into 0 points.
  if (by_window) {
    if (pair->ppd_bw == nullptr || pair->ppd_bw[night] == nullptr ||
        pair->ppd_bw[night][los_idx] == nullptr)
      return nullptr;
    return pair->ppd_bw[night][los_idx][window];
  }
  if (pair->ppd == nullptr || pair->ppd[night] == nullptr) return nullptr;
  return pair->ppd[night][los_idx];
}

int32_t mr_price_count(const Price_Point_Demand* cell) {
  return cell != nullptr ? cell->prices.size : 0;
}

int32_t mr_workflow(const Belu_Instance* instance) {
  // The workflow of the thread's current command takes precedence over the one stored with the
  // instance; with neither the result is 0.
  const Base_Thread_Local* ctx = base_get_thread_local();
  if (ctx != nullptr && ctx->command != nullptr) return ctx->command->workflow;
  return instance != nullptr ? instance->workflow : 0;
}

namespace {

// The price point of a cell. Every member of a group has the anchor's price points (the
// loader checks the grids), so a missing one is a broken invariant.
const Price_Demand* price_point(const Price_Point_Demand* cell, int32_t index) {
  base_assert(cell != nullptr && index >= 0 && index < cell->prices.size,
              "index < cell->prices.size", __FILE__, __LINE__,
              "Price point missing from a group member's price grid");
  return opt_ref_list_at<Price_Demand>(cell->prices, index);
}

}  // namespace

extern "C" {

int32_t belu_opt_mr(Belu_Opt_Manager* m) {
  base_log("opt_debug_main", "Entering belu_opt_mr... \n");
  base_assert(m != nullptr, "this != NULL", __FILE__, __LINE__, "Null Opt Manager object!");
  base_print_memory_usage();

  Timer_Stamp start;
  Timer_Stamp end;
  timer_read(&start);
  const int32_t code = belu_opt_mr_add_linked(m);
  timer_read(&end);
  base_log("PERF", "Completed opt_mr addlinked in %0.3f seconds\n",
           timer_elapsed_seconds(&start, &end));
  if (code != 0) {
    log_exit_code(code);
    return code;
  }

  const int32_t workflow = mr_workflow(m->instance);
  const int32_t records = m->all_los_demand_list.size;
  // One slot for each all-LOS record, because Mr_Work::next_record checks its output against that
  // same count. A block that exists already is kept.
  if ((workflow == 1 || workflow == 3) && records > 0 && m->mr_los_demand_block == nullptr) {
    m->mr_los_demand_block = static_cast<Belu_Opt_Los_Prod_Demand*>(
        BASE_MALLOC(static_cast<uint64_t>(records) * sizeof(Belu_Opt_Los_Prod_Demand)));
    m->mr_los_demand_list = static_cast<Belu_Opt_Los_Prod_Demand**>(
        BASE_MALLOC(static_cast<uint64_t>(records) * sizeof(Belu_Opt_Los_Prod_Demand*)));
    // The records live in one block and the list points into it, so each iteration overwrites the
    // slots in place without allocating.
    for (int32_t i = 0; i < records; ++i) m->mr_los_demand_list[i] = &m->mr_los_demand_block[i];
  }

  if (m->debug_level >= 2 || base_debug_flag_enabled("opt_validate")) {
    belu_opt_mr_write_los_demand(m, "all_los_demand");
  }
  base_log("opt_debug_main", "Exiting belu_opt_mr... \n");
  return 0;
}

int32_t belu_opt_mr_add_linked(Belu_Opt_Manager* m) {
  Belu_Instance* instance = m->instance;
  const int32_t workflow = mr_workflow(instance);
  for (int32_t g = 0; g < m->anchored_prod_cs_list.size; ++g) {
    auto* group = opt_ref_list_at<Anchored_Prod_Cs>(m->anchored_prod_cs_list, g);
    Belu_Prod_Cs* anchor = group != nullptr ? group->anchor_prod_cs : nullptr;
    if (anchor == nullptr || group->ad_los == nullptr) continue;
    const auto* control_group = static_cast<const Control_Grp*>(hash_map_record_get(
        &instance->control_grp_map, static_cast<Hash_Map_Key>(anchor->control_grp_id)));
    // Sorted once per group and used for all its cells, so the members keep the same relative
    // order in each of them.
    const Sorted_Members members(control_group);
    const bool by_window = mr_by_booking_window(anchor);
    // Demand summed over the booking windows, one product per price point.
    const bool per_price_point = instance->dynamic_price == 0 && by_window && workflow != 3;

    for (int32_t night = 0; night < m->num_od; ++night) {
      for (int32_t los_idx = 0; los_idx < m->num_los; ++los_idx) {
        BAR_Demand_Price_By_AD_LOS* cell = &group->ad_los[night][los_idx];
        // The anchor's window 0 decides the number of price points for all windows of the cell.
        const int32_t rates = mr_price_count(mr_price_cell(anchor, by_window, night, los_idx, 0));
        cell->num_rates = rates;
        // num_rates has been set to 0 by now, and belu_opt_mr_process_linked passes over the cell
        // by that value.
        if (rates == 0) continue;
        if (rates > m->max_num_rates) m->max_num_rates = rates;
        cell->num_linked = members.count() + 1;
        // Taken before add_slice deducts members, so it is an upper bound; the frontier uses it as
        // the column count of its working table.
        if (cell->num_linked > m->max_num_linked) m->max_num_linked = cell->num_linked;
        // The record of slice s, member l and point r lies (s * num_linked + l) * num_rates + r
        // places after this index. With 2 members and 4 points, slice 1, member 1, point 2 is 14
        // places on.
        cell->first_los_demand_idx = m->all_los_demand_list.size;
        if (per_price_point) {
          cell->num_slices = 1;
          // Slice -1 stands for all booking windows together and ends up as hb_id -1 in the
          // records.
          add_slice(m, group, members, cell, night, los_idx, -1, group->configured == 0 ? 2 : 1,
                    true);
        } else {
          cell->num_slices = by_window ? m->num_bw : 1;
          for (int32_t s = 0; s < cell->num_slices; ++s) {
            add_slice(m, group, members, cell, night, los_idx, s, 1, s == 0);
          }
        }
      }
    }
  }
  return 0;
}

Belu_Opt_Los_Prod_Demand* belu_opt_mr_fill_los_demand(Belu_Prod_Cs* pair, Anchored_Prod_Cs* group,
                                                      int32_t night, int32_t los_idx,
                                                      int32_t price_point_idx, int32_t slice,
                                                      int32_t product_idx,
                                                      Belu_Opt_Los_Prod_Demand* d) {
  const Belu_Instance* instance = instance_of(pair);
  const bool pair_by_window = mr_by_booking_window(pair);
  d->prod_cs = pair;
  // Nights count from the start of the horizon: with a start of 100, night index 3 arrives on 103.
  d->arrival_dt = instance->opt_start_period + night;
  d->los = reverse_map_get_key(los_idx, instance->service_key_map);
  d->price_point_id = price_point_idx;
  d->cpl_id = pair->control_grp_id;
  // 0 marks a demand record; belu_opt_mr_make_los_demand sets 1 on the records it makes.
  d->mr_record = 0;
  d->rlp_product_idx = product_idx;
  d->opt_flag = 0;
  d->hb_id = pair_by_window ? slice : -1;

  // "NS" members sell at their single price whatever point the anchor offers.
  const int32_t point_idx = mr_code_is(pair, "NS") ? 0 : price_point_idx;
  // Slice -1 has no window of its own, so the price is read from window 0.
  const int32_t window = slice < 0 ? 0 : slice;
  // The price comes from the kind of grid the anchor uses, whereas the demand further down comes
  // from the kind the pair itself uses.
  const Price_Demand* point = price_point(
      mr_price_cell(pair, mr_by_booking_window(group->anchor_prod_cs), night, los_idx, window),
      point_idx);
  d->rev_adj = point->revenue_adjustment;
  d->rev_adj_rate = point->revenue_adjustment;
  d->los_price = point->price + point->revenue_adjustment;
  // price is held at 0.001 or more while los_price keeps the raw sum: a price of 50 with an
  // adjustment of -60 gives los_price -10 and price 0.001.
  d->price = d->los_price > kMinPrice ? d->los_price : kMinPrice;

  const int32_t workflow = mr_workflow(instance);
  if (instance->dynamic_price == 0 && pair_by_window && workflow != 3) {
    // Summed over the booking windows, each window's cancellations and no-shows weighting
    // the rates and refunds.
    double demand = 0.0;
    double variance = 0.0;
    double kept = 0.0;
    double shows = 0.0;
    double cancelled = 0.0;
    double noshows = 0.0;
    double cancel_refund = 0.0;
    double noshow_refund = 0.0;
    const int32_t windows = booking_window_count(instance);
    for (int32_t b = 0; b < windows; ++b) {
      const Price_Point_Demand* cell = mr_price_cell(pair, true, night, los_idx, b);
      const Price_Demand* p = price_point(cell, point_idx);
      // Negative demand counts as none; the variance of the window is added either way.
      const double mean = p->demand > 0.0 ? p->demand : 0.0;
      demand += mean;
      // Variances add up where standard deviations do not: deviations of 3 and 4 give a variance
      // of 25.
      variance += p->demand_std * p->demand_std;
      const NoShowFcst* fcst = cell->noshow;
      // Without a forecast the window's bookings count as all kept and all arriving, with nothing
      // to refund.
      if (fcst == nullptr) {
        kept += mean;
        shows += mean;
        continue;
      }
      // The no-show rate applies to what is left after cancellations. A mean of 10 with a cancel
      // rate of 0.2 and a no-show rate of 0.1 gives 2 cancelled, 8 kept, 0.8 not showing and 7.2
      // showing.
      const double kept_b = (1.0 - fcst->cancel_rate) * mean;
      const double cancelled_b = fcst->cancel_rate * mean;
      const double noshows_b = fcst->noshow_rate * kept_b;
      kept += kept_b;
      shows += (1.0 - fcst->noshow_rate) * kept_b;
      cancelled += cancelled_b;
      noshows += noshows_b;
      // Refund percentages are weighted by the bookings they apply to: 2 cancelled at 0.5 and 12
      // at 1.0 give 13 over 14, not the plain mean of 0.75.
      cancel_refund += cancelled_b * fcst->cancel_refund_pct;
      noshow_refund += noshows_b * fcst->noshow_refund_pct;
    }
    d->demand = demand;
    d->demand_var = variance;
    d->cancel_rate = mr_loss_rate(kept, demand);
    // The base is the kept demand, not the total, to match the way noshows_b is derived from
    // kept_b.
    d->noshow_rate = mr_loss_rate(shows, kept);
    d->cancel_refund_pct = mr_ratio(cancel_refund, cancelled);
    d->noshow_refund_pct = mr_ratio(noshow_refund, noshows);
    return d;
  }

  const Price_Point_Demand* cell = mr_price_cell(pair, pair_by_window, night, los_idx, window);
  const Price_Demand* p = price_point(cell, point_idx);
  if (workflow == 3) {
    // The time-based programme takes the change between consecutive windows as the
    // bookings (or cancellations) of a window.
    double demand = p->demand;
    // Windows of 12, 7 and 3 give 5, 4 and 3, which add up to the 12 of window 0; the last window
    // has no successor and keeps its own value. If the next window is higher the result is
    // negative, and it is stored as such, unlike in the branch for the other workflows.
    if (pair_by_window && window + 1 < booking_window_count(instance)) {
      demand -=
          price_point(mr_price_cell(pair, true, night, los_idx, window + 1), point_idx)->demand;
    }
    d->demand = demand;
  } else {
    d->demand = p->demand > 0.0 ? p->demand : 0.0;
  }
  // The variance is the window's own, even where the demand is a difference of two windows.
  d->demand_var = p->demand_std * p->demand_std;
  const NoShowFcst* fcst = cell->noshow;
  d->cancel_rate = fcst != nullptr ? fcst->cancel_rate : 0.0;
  d->noshow_rate = fcst != nullptr ? fcst->noshow_rate : 0.0;
  d->noshow_refund_pct = fcst != nullptr ? fcst->noshow_refund_pct : 0.0;
  d->cancel_refund_pct = fcst != nullptr ? fcst->cancel_refund_pct : 0.0;
  return d;
}

int32_t belu_opt_mr_compare_control_type(void* a, void* b) {
  const auto* x = static_cast<const Belu_Prod_Cs*>(a);
  const auto* y = static_cast<const Belu_Prod_Cs*>(b);
  const int32_t rx = member_rank(x);
  const int32_t ry = member_rank(y);
  // An unknown code is logged when it is the first argument, and the sort goes on with that member
  // ranked last.
  if (rx == kUnknownRank) {
    base_log("opt_debug_mr", "Unexpected types!, ld1= %s ld2= %s \n", code_text(x), code_text(y));
  }
  return rx < ry ? -1 : (rx > ry ? 1 : 0);
}

void belu_opt_mr_write_los_demand(Belu_Opt_Manager* m, const char* name) {
  // A local copy, because the table name is written into it and the template is shared.
  Output_Adapter_Params params = kLosDemandTemplate;
  const int32_t instance_id = m->instance != nullptr ? m->instance->id : 0;
  const bool mr_list = std::strcmp(name, "mr_los_demand") == 0;
  if (mr_list) {
    // The iteration number gives each pass its own table instead of replacing the one before.
    std::snprintf(params.table_name, sizeof params.table_name, "mr_los_demand_%d_%d", instance_id,
                  m->iteration);
  } else {
    constexpr size_t kMaxName = 50;
    // The name is cut at 50 characters, the size argument leaving room for the terminator.
    std::snprintf(params.table_name, kMaxName + 1, "%s_%d", name, instance_id);
  }
  if (m->table_data_path != nullptr) adapter_set_data_path(m->table_data_path);
  Output_Adapter* out = output_adapter_create(&params, m->table_subdirectory);
  if (mr_list) {
    // This size counts the records of the latest iteration, not the slots allocated.
    for (int32_t i = 0; i < m->mr_los_demand_list_size; ++i) {
      write_los_demand_row(out, m->mr_los_demand_list[i]);
    }
  } else {
    for (int32_t i = 0; i < m->all_los_demand_list.size; ++i) {
      write_los_demand_row(out,
                           opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(m->all_los_demand_list, i));
    }
  }
  output_adapter_close(out);
  output_adapter_destroy(out);
}

}  // extern "C"
