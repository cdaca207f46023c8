// The marginal-revenue transformation (belu_opt_mr_process_linked): per control group, night,
// length of stay and slice, the offers of the anchor and its linked members at each price
// point are placed as points (displacement cost or demand, revenue), their concave upper
// frontier is built, and each step along it becomes a marginal-revenue record: an increment
// of demand and the price that increment earns.
#include <cstring>

#include "base/exception.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/ordered_array.h"
#include "decomposition/marginal_revenue.h"
#include "decomposition/mr_internal.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_product_resources.h"
#include "decomposition/opt_stay.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "model/belu_customer_segment.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"

namespace {

// Replaces the price points of each demand cell by the steps of a concave revenue curve.
// belu_opt_mr_process_linked empties the output list and passes Mr_Work::slice a cursor into the
// all-LOS list, so belu_opt_mr must have built that list, the cells and the output storage first.
// A slice is loaded into a table with a row per price point and a column per member, then
// accumulated; the frontier methods pick candidate cells, build keeps those on the curve, and emit
// writes the difference between neighbours. The candidate and hull arrays point into the table, so
// records are altered in copies.
constexpr double kHullTolerance = 1e-6;
// Smallest demand a marginal-revenue record carries, and also the amount by which rounding may
// take a demand below zero before belu_opt_mr_make_los_demand objects.
constexpr double kMinDemand = 1e-6;
// Revenue steps within this distance of zero are not used as divisors for the refund percentages.
constexpr double kRefundTolerance = 1e-9;

// Neither comparison holds for a NaN, so it counts as equal to any number.
int32_t three_way(double a, double b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// These members get a frontier of their own in an inconsistent group, while those before them
// share one.
bool is_ly_or_li(const Belu_Prod_Cs* pair) {
  return mr_code_is(pair, "LY") || mr_code_is(pair, "LI");
}

bool is_ay_or_an(const Belu_Prod_Cs* pair) {
  return mr_code_is(pair, "AY") || mr_code_is(pair, "AN");
}

// The booking quantities of a chain of members, cumulated member by member.
struct Chain {
  double kept = 0.0;  // demand not cancelled
  double shows = 0.0;
  double demand = 0.0;
  double variance = 0.0;
  double cancelled = 0.0;  // revenue of the cancelled demand
  double cancelled_refund = 0.0;
  double noshow = 0.0;  // revenue of the no-shows
  double noshow_refund = 0.0;

  // Refund percentages are used as fractions. A demand of 10 at price 100 with a cancel rate of
  // 0.2, a no-show rate of 0.1 and refunds of 0.5 adds 8 kept, 7.2 shows, 200 cancelled revenue
  // with 100 refunded, and 80 no-show revenue with 40 refunded.
  void add(const Belu_Opt_Los_Prod_Demand& d) {
    const double cr = d.cancel_rate;
    const double nr = d.noshow_rate;
    kept += (1.0 - cr) * d.demand;
    shows += (1.0 - cr) * (1.0 - nr) * d.demand;
    demand += d.demand;
    variance += d.demand_var;
    cancelled += d.demand * cr * d.price;
    cancelled_refund += d.demand * cr * d.price * d.cancel_refund_pct;
    noshow += (1.0 - cr) * d.demand * nr * d.price;
    noshow_refund += (1.0 - cr) * d.demand * nr * d.price * d.noshow_refund_pct;
  }
};

// The working storage of one call, sized for the largest cell of any group.
class Mr_Work {
 public:
  explicit Mr_Work(Belu_Opt_Manager* m) : m_(m), rows_(m->max_num_rates), cols_(m->max_num_linked) {
    // The origin has zero demand, cost and revenue, so the first step of a frontier is the whole
    // offer of its first point.
    std::memset(&origin_, 0, sizeof origin_);
    // Without cells nothing is allocated; ready() then stays false and the caller's loop does not
    // start.
    if (rows_ <= 0 || cols_ <= 0) return;
    cells_ = static_cast<uint64_t>(rows_) * static_cast<uint64_t>(cols_);
    table_ = static_cast<Temp_Los_Demand*>(BASE_MALLOC(cells_ * sizeof(Temp_Los_Demand)));
    // One place more than there are cells, for the origin.
    points_ = static_cast<Temp_Los_Demand**>(BASE_MALLOC((cells_ + 1) * sizeof(Temp_Los_Demand*)));
    hull_ = static_cast<Temp_Los_Demand**>(BASE_MALLOC((cells_ + 1) * sizeof(Temp_Los_Demand*)));
    unit_cost_ = static_cast<double*>(BASE_MALLOC(static_cast<uint64_t>(cols_) * sizeof(double)));
  }
  ~Mr_Work() {
    // The four arrays are allocated together, so the table speaks for all of them.
    if (table_ == nullptr) return;
    BASE_FREE(table_, cells_ * sizeof(Temp_Los_Demand));
    BASE_FREE(points_, (cells_ + 1) * sizeof(Temp_Los_Demand*));
    BASE_FREE(hull_, (cells_ + 1) * sizeof(Temp_Los_Demand*));
    BASE_FREE(unit_cost_, static_cast<uint64_t>(cols_) * sizeof(double));
  }
  Mr_Work(const Mr_Work&) = delete;
  Mr_Work& operator=(const Mr_Work&) = delete;

  bool ready() const { return table_ != nullptr; }
  int32_t frontier_points() const { return frontier_points_; }
  void slice(Anchored_Prod_Cs* group, int32_t linked, int32_t rates, int32_t* cursor);

 private:
  // The stride is the largest member count of any cell, not that of the current one: with cols_ 5,
  // cell(2, 3) is table_[13]. The members of one price point lie side by side, which lets
  // order_linked_yield sort part of a row in place.
  Temp_Los_Demand& cell(int32_t r, int32_t l) {
    return table_[static_cast<uint64_t>(r) * static_cast<uint64_t>(cols_) + l];
  }
  Belu_Opt_Los_Prod_Demand* next_record();
  void emit(Temp_Los_Demand* source);
  void pass_through(int32_t records, int32_t* cursor);
  void load(int32_t linked, int32_t rates, int32_t* cursor);
  void order_linked_yield(int32_t linked, int32_t rates);
  void accumulate(int32_t linked, int32_t rates, bool consistent);
  double unit_displacement_cost(const Belu_Opt_Los_Prod_Demand& d) const;
  // Candidates: the origin, then add_point; build sorts the rest and leaves the frontier.
  void begin_points() {
    points_[0] = &origin_;
    num_points_ = 1;
  }
  // There is no bounds check: a cell may be added once per frontier, which fits the cells_ + 1
  // places along with the origin.
  void add_point(Temp_Los_Demand* p) { points_[num_points_++] = p; }
  void build(Sort_Elem_Fn order);
  void group_frontier(Belu_Prod_Cs* anchor, int32_t linked, int32_t rates);
  void shared_frontier(Belu_Prod_Cs* anchor, int32_t member, int32_t rates);
  void own_frontier(int32_t member, int32_t rates);

  Belu_Opt_Manager* m_;
  int32_t rows_;
  int32_t cols_;
  uint64_t cells_ = 0;
  Temp_Los_Demand* table_ = nullptr;
  Temp_Los_Demand** points_ = nullptr;
  int32_t num_points_ = 0;
  Temp_Los_Demand** hull_ = nullptr;
  int32_t hull_size_ = 0;
  double* unit_cost_ = nullptr;
  Temp_Los_Demand origin_;
  // Frontier steps over all slices so far; slices passed through unchanged add nothing to it.
  int32_t frontier_points_ = 0;
};

// The next record of the marginal-revenue list. A slice never gives more records than it
// has demand records, so the list, sized like the all-LOS list, always has room.
Belu_Opt_Los_Prod_Demand* Mr_Work::next_record() {
  // This compares with the size of the all-LOS list because belu_opt_mr allocated exactly that
  // many slots.
  base_assert(m_->mr_los_demand_list != nullptr &&
                  m_->mr_los_demand_list_size < m_->all_los_demand_list.size,
              "this->mr_los_demand_list_size < this->all_los_demand_list_size", __FILE__, __LINE__,
              "More marginal-revenue records than demand records");
  return m_->mr_los_demand_list[m_->mr_los_demand_list_size++];
}

void Mr_Work::emit(Temp_Los_Demand* source) {
  Belu_Opt_Los_Prod_Demand* d = next_record();
  belu_opt_mr_make_los_demand(source, d);
  const Belu_Prod_Cs* pair = d->prod_cs;
  base_log("opt_debug_mr", "lump= %d rc= %d rate_id= %d orig_rate=%f rate=%f demand= %f \n",
           pair != nullptr && pair->cs != nullptr ? pair->cs->id : 0,
           pair != nullptr && pair->product != nullptr ? pair->product->id : 0, d->price_point_id,
           d->los_price, d->price, d->demand);
}

// The records of the slice go through unchanged.
void Mr_Work::pass_through(int32_t records, int32_t* cursor) {
  // The copies keep mr_record at 0 and their product index, unlike the records made through emit.
  for (int32_t i = 0; i < records; ++i) {
    Belu_Opt_Los_Prod_Demand* d = next_record();
    *d = *opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(m_->all_los_demand_list, (*cursor)++);
    // In the other paths the flag depends on an "AN" anchor; here it depends on the code of the
    // record's own pair.
    if (mr_code_is(d->prod_cs, "AN") || mr_code_is(d->prod_cs, "LN")) d->opt_flag = 1;
  }
}

// Member l's records are the column l, price point r the row r.
void Mr_Work::load(int32_t linked, int32_t rates, int32_t* cursor) {
  // The nesting mirrors add_slice, which appended all price points of one member before the next,
  // and it moves the cursor on to the following slice. Cells hold copies, so the demand records
  // stay as they were for the next iteration.
  for (int32_t l = 0; l < linked; ++l) {
    for (int32_t r = 0; r < rates; ++r) {
      Temp_Los_Demand& c = cell(r, l);
      std::memset(&c, 0, sizeof c);
      c.ld = *opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(m_->all_los_demand_list, (*cursor)++);
      c.price_point_idx = r;
    }
  }
}

// In a consistent group the "LY" members are offered in descending price order at every
// price point; they stand together in member order, after the anchor.
void Mr_Work::order_linked_yield(int32_t linked, int32_t rates) {
  int32_t first = -1;
  int32_t last = -1;
  // Row 0 is enough to find the run, as a member fills its whole column. The anchor in column 0
  // keeps its place whatever its code.
  for (int32_t l = 1; l < linked; ++l) {
    if (!mr_code_is(cell(0, l).ld.prod_cs, "LY")) continue;
    if (first < 0) first = l;
    last = l;
  }
  if (first < 0 || last == first) return;
  // Each price point is sorted by its own prices, so a column may hold different "LY" members in
  // different rows. Prices of 80, 95 and 90 become 95, 90 and 80.
  for (int32_t r = 0; r < rates; ++r) {
    void* row = &cell(r, first);
    int32_t count = last - first + 1;
    sort_ordered_array(&row, &count, sizeof(Temp_Los_Demand), 1, belu_opt_mr_compare_linked_price);
  }
}

// What one booking costs in capacity: for each resource of the product, the quantity used times
// the sum of the bid prices over the nights of the stay. One unit of a resource at bid prices 20
// and 30 costs 50.
double Mr_Work::unit_displacement_cost(const Belu_Opt_Los_Prod_Demand& d) const {
  const int32_t nights = opt_stay_nights_inside(d.arrival_dt, d.los, m_->opt_end_period);
  opt_assert_stay_inside(m_, d.arrival_dt, nights);
  // Bid prices are indexed from the start of the horizon, while arrival_dt is an absolute period.
  const int32_t first = d.arrival_dt - m_->opt_start_period;
  const Opt_Product_Resources uses(d.prod_cs != nullptr ? d.prod_cs->product : nullptr);
  double cost = 0.0;
  double units = 0.0;
  for (const Opt_Res_Use& use : uses) {
    double sum = 0.0;
    for (int32_t k = 0; k < nights; ++k) sum += m_->bid_price[first + k][use.index];
    cost += use.quantity * sum;
    // Units count the full length of stay, also where the priced nights end with the horizon.
    units += static_cast<double>(use.quantity) * d.los;
  }
  // Without bid prices a stay still uses capacity: a cent per resource-night.
  return cost < 1e-6 ? 0.01 * units : cost;
}

// Revenue, displacement cost and the cumulative offer of members 0..l at every price point;
// in a consistent group also the booking quantities of each chain.
void Mr_Work::accumulate(int32_t linked, int32_t rates, bool consistent) {
  // The cost per booking does not depend on the price point, so row 0 gives it once per member;
  // the loops below multiply it by the demand of each point.
  for (int32_t l = 0; l < linked; ++l) unit_cost_[l] = unit_displacement_cost(cell(0, l).ld);
  for (int32_t r = 0; r < rates; ++r) {
    int32_t ly_li = 0;
    double revenue = 0.0;
    double rev_adj = 0.0;
    double cost = 0.0;
    for (int32_t l = 0; l < linked; ++l) {
      Temp_Los_Demand& c = cell(r, l);
      const double demand = c.ld.demand;
      ly_li += is_ly_or_li(c.ld.prod_cs) ? 1 : 0;
      c.cum_ly_li = ly_li;
      c.revenue = demand * c.ld.price;
      c.rev_adj_amount = demand * c.ld.rev_adj;
      revenue += c.revenue;
      rev_adj += c.rev_adj_amount;
      // x and y belong to the offer of all members up to this one. With costs of 30 and 20 and
      // revenues of 1000 and 350, member 1 stands at x 50, y 1350.
      c.y = revenue;
      c.cum_rev_adj = rev_adj;
      c.displacement_cost = unit_cost_[l] * demand;
      cost += c.displacement_cost;
      c.x = cost;
      c.avg_rate = mr_ratio(c.revenue, demand);
      c.avg_rev_adj = mr_ratio(c.rev_adj_amount, demand);
    }
    // In an inconsistent group the chain fields and ay_an_count keep the zeros from load, which is
    // why slice does not consult that count there.
    if (!consistent) continue;

    int32_t ay_an = 0;
    Chain chain;
    for (int32_t l = 0; l < linked; ++l) {
      Temp_Los_Demand& c = cell(r, l);
      // Each "LI" member starts a chain of its own.
      const bool starts_chain = l == 0 || mr_code_is(c.ld.prod_cs, "LI");
      if (starts_chain) chain = Chain();
      chain.add(c.ld);
      // The count falls by one at each "LI" member: "AY", "LY", "LI" give 1, 1, 0. A value above 0
      // puts the member on the group's frontier; otherwise a yield or incremental member is
      // handled by itself.
      ay_an += (is_ay_or_an(c.ld.prod_cs) ? 1 : 0) - (mr_code_is(c.ld.prod_cs, "LI") ? 1 : 0);
      c.ay_an_count = ay_an;
      c.cum_non_cancelled = chain.kept;
      c.cum_shows = chain.shows;
      c.cum_demand = chain.demand;
      c.cum_variance = chain.variance;
      c.cancelled_revenue = chain.cancelled;
      c.cancelled_refund = chain.cancelled_refund;
      c.noshow_revenue = chain.noshow;
      c.noshow_refund = chain.noshow_refund;
      // A member that joins a chain gets the chain's blended figures; one that starts a chain
      // keeps its own. An anchor with 10 at 100 followed by an "LY" member with 5 at 70 has 1350
      // of revenue over 15 of demand, an average of 90.
      if (!starts_chain) {
        c.avg_rate = mr_ratio(c.y, chain.demand);
        c.avg_rev_adj = mr_ratio(c.cum_rev_adj, chain.demand);
        c.ld.cancel_rate = mr_loss_rate(chain.kept, chain.demand);
        c.ld.noshow_rate = mr_loss_rate(chain.shows, chain.kept);
      }
    }
  }
}

// Sorts the candidates after the origin and keeps the concave upper frontier: a point that
// the next one would leave below the line is dropped, and a point enters only when it earns
// more than the last one kept.
void Mr_Work::build(Sort_Elem_Fn order) {
  // The origin is left out of the sort and stays first; a single candidate needs no sorting.
  if (num_points_ > 2) {
    void* rest = points_ + 1;
    int32_t count = num_points_ - 1;
    sort_ordered_array(&rest, &count, sizeof(Temp_Los_Demand*), 0, order);
  }
  hull_size_ = 0;
  for (int32_t i = 0; i < num_points_; ++i) {
    const Temp_Los_Demand* c = points_[i];
    while (hull_size_ >= 2) {
      const Temp_Los_Demand* p0 = hull_[hull_size_ - 2];
      const Temp_Los_Demand* p1 = hull_[hull_size_ - 1];
      // Negative when the new point is steeper from p0 than p1 is. For p0 (10, 500), p1 (20, 600)
      // and c (30, 1500) it is 100 * 20 - 1000 * 10 = -8000, so p1 goes. A point on the straight
      // line gives 0 and stays, and the tolerance keeps rounding from deciding.
      const double cross = (p1->y - p0->y) * (c->x - p0->x) - (c->y - p0->y) * (p1->x - p0->x);
      if (!(cross < -kHullTolerance)) break;
      hull_size_ -= 1;
    }
    // Requires a strict gain in revenue, so a point with no revenue does not follow the origin,
    // and the poorer of two points with equal x is left out.
    if (hull_size_ == 0 || c->y > hull_[hull_size_ - 1]->y) {
      hull_[hull_size_++] = points_[i];
    }
  }
  // The origin is not a step, hence one less than the hull size.
  frontier_points_ += hull_size_ > 0 ? hull_size_ - 1 : 0;
}

// A consistent group: the cumulative offers (anchor and members up to a yield member, at
// each price point) on one frontier; every record is the anchor's.
void Mr_Work::group_frontier(Belu_Prod_Cs* anchor, int32_t linked, int32_t rates) {
  begin_points();
  for (int32_t r = 0; r < rates; ++r) {
    for (int32_t l = 0; l < linked; ++l) {
      Temp_Los_Demand& c = cell(r, l);
      // Cells with a count of 0 or less are not part of the group's offer; slice tests the
      // complement of this condition, so no cell is used twice.
      if (c.ay_an_count <= 0) continue;
      // Members before the first "LY" or "LI" enter once, as the total at the last of them. For
      // "AY", "AN", "LY", "LY" the first member is skipped and the other three each give a point.
      if (l + 1 < linked && cell(r, l + 1).cum_ly_li <= 0) continue;
      add_point(&c);
    }
  }
  build(belu_opt_mr_compare_cum_demand);
  const int32_t flag = mr_code_is(anchor, "AN") ? 1 : 0;
  for (int32_t k = 1; k < hull_size_; ++k) {
    const Temp_Los_Demand* prev = hull_[k - 1];
    // A copy, because the next step still needs the cumulative values of this point.
    Temp_Los_Demand rec = *hull_[k];
    const double demand = rec.cum_demand - prev->cum_demand;
    const double kept = rec.cum_non_cancelled - prev->cum_non_cancelled;
    const double shows = rec.cum_shows - prev->cum_shows;
    const double cancelled = rec.cancelled_revenue - prev->cancelled_revenue;
    const double noshow = rec.noshow_revenue - prev->noshow_revenue;
    rec.ld.demand = demand;
    rec.ld.demand_var = rec.cum_variance - prev->cum_variance;
    // The price of the increment, not of the whole offer: going from 10 bookings and 1000 of
    // revenue to 15 and 1350 gives 5 bookings at 70.
    rec.ld.price = mr_ratio(rec.y - prev->y, demand);
    rec.ld.rev_adj = mr_ratio(rec.cum_rev_adj - prev->cum_rev_adj, demand);
    // Rates are those of the added bookings alone. An increment of 5, of which 4 are kept and 3.6
    // show, has a cancel rate of 0.2 and a no-show rate of 0.1.
    rec.ld.cancel_rate = demand > 0.0 ? 1.0 - kept / demand : 0.0;
    rec.ld.noshow_rate = kept > 0.0 ? 1.0 - shows / kept : 0.0;
    // The step may be negative, so both signs are tested; near zero the percentage is set to 0
    // rather than divided.
    rec.ld.cancel_refund_pct = cancelled > kRefundTolerance || cancelled < -kRefundTolerance
                                   ? (rec.cancelled_refund - prev->cancelled_refund) / cancelled
                                   : 0.0;
    rec.ld.noshow_refund_pct = noshow > kRefundTolerance || noshow < -kRefundTolerance
                                   ? (rec.noshow_refund - prev->noshow_refund) / noshow
                                   : 0.0;
    rec.ld.prod_cs = anchor;
    rec.ld.opt_flag = flag;
    emit(&rec);
  }
}

// An inconsistent group up to member l, the members moving together across the price
// points: each step of the frontier is shared among them by their displacement cost.
void Mr_Work::shared_frontier(Belu_Prod_Cs* anchor, int32_t member, int32_t rates) {
  begin_points();
  // Only the column of the last member supplies points, since its x and y already hold the totals
  // of all members up to it.
  for (int32_t r = 0; r < rates; ++r) add_point(&cell(r, member));
  build(belu_opt_mr_compare_hull_point);
  for (int32_t k = 1; k < hull_size_; ++k) {
    const Temp_Los_Demand* point = hull_[k];
    const Temp_Los_Demand* prev = hull_[k - 1];
    const double revenue_step = point->y - prev->y;
    const double rev_adj_step = point->cum_rev_adj - prev->cum_rev_adj;
    const int32_t r = point->price_point_idx;
    // The origin carries price_point_idx 0, which would pass for the first price point; -1 tells
    // the loop below that there is nothing to subtract.
    const int32_t prev_r = k >= 2 ? prev->price_point_idx : -1;
    for (int32_t l = 0; l <= member; ++l) {
      Temp_Los_Demand rec = cell(r, l);
      double demand = rec.ld.demand;
      double variance = rec.ld.demand_var;
      // The increment is measured from the price point of the previous frontier step, which need
      // not be the neighbouring row.
      if (prev_r >= 0) {
        demand -= cell(prev_r, l).ld.demand;
        variance -= cell(prev_r, l).ld.demand_var;
      }
      // A member with 30 of a total cost of 50 gets 0.6 of the step: of 200 more revenue it is
      // given 120, and with 4 more bookings its price is 30.
      const double share = point->x > 0.0 ? rec.displacement_cost / point->x : 0.0;
      const double revenue = share * revenue_step;
      const double rev_adj = share * rev_adj_step;
      // A member whose demand does not grow still gets a record, with the minimum demand and a
      // price of 0, so each step gives one record per member.
      const bool some = demand > kMinDemand;
      rec.ld.demand = some ? demand : kMinDemand;
      rec.ld.demand_var = variance;
      rec.ld.price = some ? revenue / demand : 0.0;
      rec.ld.rev_adj = some ? rev_adj / demand : 0.0;
      // The flag goes on the anchor's record of the first step alone, where group_frontier sets it
      // on each of its records.
      if (k == 1 && l == 0 && mr_code_is(anchor, "AN")) rec.ld.opt_flag = 1;
      emit(&rec);
    }
  }
}

// A yield or incremental member on its own: its price points by its own demand and revenue.
void Mr_Work::own_frontier(int32_t member, int32_t rates) {
  begin_points();
  for (int32_t r = 0; r < rates; ++r) {
    Temp_Los_Demand& c = cell(r, member);
    // Replaces the cumulative offer by the member's own. This touches one column, whose cumulative
    // x and y are not read again in this slice.
    c.x = c.ld.demand;
    c.y = c.revenue;
    add_point(&c);
  }
  build(belu_opt_mr_compare_hull_point);
  for (int32_t k = 1; k < hull_size_; ++k) {
    const Temp_Los_Demand* prev = hull_[k - 1];
    // Cancel and no-show rates and refund percentages stay those of the point reached; demand,
    // variance, price and revenue adjustment are turned into increments.
    Temp_Los_Demand rec = *hull_[k];
    const double demand = rec.ld.demand - prev->ld.demand;
    rec.ld.demand_var = rec.ld.demand_var - prev->ld.demand_var;
    rec.ld.price = mr_ratio(rec.revenue - prev->revenue, demand);
    rec.ld.rev_adj = mr_ratio(rec.rev_adj_amount - prev->rev_adj_amount, demand);
    // Stored last, after demand_var, price and rev_adj have been worked out from the untouched
    // values.
    rec.ld.demand = demand;
    emit(&rec);
  }
}

void Mr_Work::slice(Anchored_Prod_Cs* group, int32_t linked, int32_t rates, int32_t* cursor) {
  Belu_Prod_Cs* anchor = group->anchor_prod_cs;
  const bool consistent = group->same_resources == 1;
  // The layout left by belu_opt_mr_add_linked has to fit: a slice takes linked * rates records
  // from the cursor on.
  base_assert(*cursor + linked * rates <= m_->all_los_demand_list.size,
              "first_los_demand_idx + num_linked * num_rates <= all_los_demand_list_size", __FILE__,
              __LINE__, "Demand cell reaches past the all-LOS list");
  // With one price point, or an anchor without a price grid, there are no steps to build in an
  // inconsistent group. A consistent group goes on even with one point, because its members add
  // points of their own.
  if (!consistent && (rates == 1 || anchor->has_price_grid == 0)) {
    pass_through(linked * rates, cursor);
    return;
  }
  load(linked, rates, cursor);
  // Has to come before accumulate, whose running totals depend on the order of the columns.
  if (consistent) order_linked_yield(linked, rates);
  accumulate(linked, rates, consistent);
  if (consistent) group_frontier(anchor, linked, rates);

  for (int32_t l = 0; l < linked; ++l) {
    // The counts tested here come from the member codes and not from prices or demand, so row 0
    // stands for every price point.
    const Temp_Los_Demand& c = cell(0, l);
    const bool last = l + 1 == linked;
    // True for the last member before the first "LY" or "LI", or the last of all. The count does
    // not decrease along the row, so this happens at most once per slice.
    if (!consistent && c.cum_ly_li == 0 && (last || cell(0, l + 1).cum_ly_li > 0)) {
      shared_frontier(anchor, l, rates);
    } else if (c.cum_ly_li > 0 && (!consistent || c.ay_an_count < 1)) {
      own_frontier(l, rates);
    }
  }
}

}  // namespace

extern "C" {

int32_t belu_opt_mr_process_linked(Belu_Opt_Manager* m) {
  base_assert(m != nullptr, "this != NULL", __FILE__, __LINE__, "Null Opt Manager object!");
  // Each iteration starts over in the same slots, since the bid prices have changed the frontier.
  m->mr_los_demand_list_size = 0;
  int32_t frontier_points = 0;
  {
    // The inner block frees the working storage before the debug table is written.
    Mr_Work work(m);
    for (int32_t g = 0; g < m->anchored_prod_cs_list.size && work.ready(); ++g) {
      auto* group = opt_ref_list_at<Anchored_Prod_Cs>(m->anchored_prod_cs_list, g);
      if (group == nullptr || group->anchor_prod_cs == nullptr || group->ad_los == nullptr)
        continue;
      for (int32_t night = 0; night < m->num_od; ++night) {
        for (int32_t los_idx = 0; los_idx < m->num_los; ++los_idx) {
          const BAR_Demand_Price_By_AD_LOS& cell = group->ad_los[night][los_idx];
          if (cell.num_rates <= 0) continue;
          // The cursor starts at the cell's first record and each slice leaves it at the start of
          // the next one.
          int32_t cursor = cell.first_los_demand_idx;
          for (int32_t s = 0; s < cell.num_slices; ++s) {
            work.slice(group, cell.num_linked, cell.num_rates, &cursor);
          }
        }
      }
    }
    frontier_points = work.frontier_points();
  }
  if (m->debug_level >= 2 || base_debug_flag_enabled("opt_validate")) {
    belu_opt_mr_write_los_demand(m, "mr_los_demand");
  }
  // 0 when some slice gave a frontier step. The result is 1 when none did, even if records were
  // passed through unchanged.
  return frontier_points > 0 ? 0 : 1;
}

int32_t belu_opt_mr_make_los_demand(Temp_Los_Demand* cell, Belu_Opt_Los_Prod_Demand* d) {
  const Belu_Opt_Los_Prod_Demand& src = cell->ld;
  // Rounding in the differences may leave a demand slightly below zero: -1e-7 is accepted and
  // raised to the minimum further down, while -1e-5 fails.
  base_assert(src.demand + kMinDemand > 0, "tl->ld.demand.mean + EPS > 0", __FILE__, __LINE__,
              "Negative demand calculated in MR");
  // Fields not set below, such as the product index, are left at 0.
  std::memset(d, 0, sizeof *d);
  d->prod_cs = src.prod_cs;
  d->arrival_dt = src.arrival_dt;
  d->los = src.los;
  d->hb_id = src.hb_id;
  d->price_point_id = src.price_point_id;
  // Taken from the pair because group_frontier may have put the anchor in place of the member.
  d->cpl_id = src.prod_cs != nullptr ? src.prod_cs->control_grp_id : src.cpl_id;
  d->opt_flag = src.opt_flag;
  d->demand_var = src.demand_var;
  d->price = src.price;
  d->rev_adj = src.rev_adj;
  d->cancel_rate = src.cancel_rate;
  d->noshow_rate = src.noshow_rate;
  d->noshow_refund_pct = src.noshow_refund_pct;
  d->cancel_refund_pct = src.cancel_refund_pct;
  // los_price carries the average rate of the point and price the rate of the increment, such as
  // 90 against 70.
  d->los_price = cell->avg_rate;
  d->rev_adj_rate = cell->avg_rev_adj;
  d->demand = src.demand > kMinDemand ? src.demand : kMinDemand;
  d->mr_record = 1;
  return 1;
}

int32_t belu_opt_mr_compare_hull_point(void* a, void* b) {
  const auto* x = static_cast<const Temp_Los_Demand*>(a);
  const auto* y = static_cast<const Temp_Los_Demand*>(b);
  const int32_t by_x = three_way(x->x, y->x);
  // The higher y goes first among equal x, so build meets the better point first and rejects the
  // others for not earning more.
  return by_x != 0 ? by_x : three_way(y->y, x->y);
}

int32_t belu_opt_mr_compare_cum_demand(void* a, void* b) {
  const auto* x = static_cast<const Temp_Los_Demand*>(a);
  const auto* y = static_cast<const Temp_Los_Demand*>(b);
  const int32_t by_demand = three_way(x->cum_demand, y->cum_demand);
  // Equal demand puts the higher cumulative revenue first, for the same reason as in the hull
  // order.
  return by_demand != 0 ? by_demand : three_way(y->y, x->y);
}

int32_t belu_opt_mr_compare_linked_price(void* a, void* b) {
  const auto* x = static_cast<const Temp_Los_Demand*>(a);
  const auto* y = static_cast<const Temp_Los_Demand*>(b);
  // Such a pair compares as equal after logging, so the comparator gives it no price order.
  if (!mr_code_is(x->ld.prod_cs, "LY") || !mr_code_is(y->ld.prod_cs, "LY")) {
    const Belu_Prod_Cs* px = x->ld.prod_cs;
    const Belu_Prod_Cs* py = y->ld.prod_cs;
    base_log("opt_debug_mr", "Unexpected types!, ld1= %s ld2= %s \n",
             px != nullptr && px->control_type != nullptr ? px->control_type : "",
             py != nullptr && py->control_type != nullptr ? py->control_type : "");
    return 0;
  }
  // The arguments are swapped to get descending order: prices 95 and 80 give -1, which places 95
  // first.
  return three_way(y->ld.price, x->ld.price);
}

}  // extern "C"
