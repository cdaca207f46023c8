// Upgrades inside one night of the leg optimisation: virtual capacity moves along the upgrade paths
// from resources (room categories) whose capacity is worth little to resources whose capacity ...
#include "decomposition/leg_upgrade.h"

#include <algorithm>
#include <cmath>

#include "base/array_list.h"
#include "base/atomics.h"
#include "base/memory.h"
#include "base/thread_context.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_tables.h"
#include "decomposition/ovbk_formula.h"
#include "model/belu_instance.h"
#include "model/belu_resource.h"

namespace {

// A bid price must exceed the target's by more than this before a unit moves.
constexpr double kShiftMargin = 0.01;

// One candidate of an upgrade path: a resource index and the number of upgrade steps to it.
struct Upgrade_Step {
  int32_t index;
  int32_t length;
};

// Zero-filled per-resource integers of one call.
class Resource_Flags {
 public:
  explicit Resource_Flags(int32_t n) : n_(n > 0 ? n : 0) {
    if (n_ > 0) values_ = static_cast<int32_t*>(BASE_MALLOC(bytes()));
  }
  ~Resource_Flags() {
    if (values_ != nullptr) BASE_FREE(values_, bytes());
  }
  Resource_Flags(const Resource_Flags&) = delete;
  Resource_Flags& operator=(const Resource_Flags&) = delete;

  int32_t& operator[](int32_t i) { return values_[i]; }
  void clear() {
    if (values_ != nullptr) set_memory(values_, 0, bytes());
  }

 private:
  uint64_t bytes() const { return static_cast<uint64_t>(n_) * sizeof(int32_t); }
  int32_t n_;
  int32_t* values_ = nullptr;
};

// The Upgrade_Path of every resource (Upgrade_Step values), made from the upgrade-to lists at
// the start of a shifting and released at its end.
class Upgrade_Paths {
 public:
  Upgrade_Paths(Belu_Instance* instance, int32_t n) : n_(n > 0 ? n : 0) {
    if (n_ == 0) return;
    paths_ = static_cast<Array_List_Struct*>(
        BASE_MALLOC(static_cast<uint64_t>(n_) * sizeof(Array_List_Struct)));
    for (int32_t r = 0; r < n_; ++r) {
      Array_List_Struct& path = paths_[r];
      path.capacity = 1;
      path.by_value = 1;
      path.type_size = sizeof(Upgrade_Step);
      path.pool = base_get_pool();
      init_array_list(&path.data, &path.size, &path.capacity, path.type_size, 1, path.pool,
                      __FILE__, __LINE__);
      const Array_List_Struct& to = instance->resource_list[r]->upgrade_to;
      for (int32_t i = 0; i < to.size; ++i) {
        const auto* target = opt_ref_list_at<Belu_Resource>(to, i);
        if (target != nullptr && target->index >= 0 && target->index < n_) {
          append(r, {target->index, 1});
        }
      }
    }
  }
  ~Upgrade_Paths() {
    for (int32_t r = 0; r < n_; ++r) {
      Array_List_Struct& path = paths_[r];
      free_array_list(&path.data, &path.size, &path.capacity, path.type_size, path.pool);
    }
    if (paths_ != nullptr) {
      BASE_FREE(paths_, static_cast<uint64_t>(n_) * sizeof(Array_List_Struct));
    }
  }
  Upgrade_Paths(const Upgrade_Paths&) = delete;
  Upgrade_Paths& operator=(const Upgrade_Paths&) = delete;

  int32_t size(int32_t r) const { return paths_[r].size; }
  Upgrade_Step at(int32_t r, int32_t i) const {
    return static_cast<const Upgrade_Step*>(paths_[r].data)[i];
  }
  bool contains(int32_t r, int32_t index) const {
    for (int32_t i = 0; i < size(r); ++i) {
      if (at(r, i).index == index) return true;
    }
    return false;
  }
  void append(int32_t r, Upgrade_Step step) {
    Array_List_Struct& path = paths_[r];
    insert_array_list(&path.data, &path.size, &path.capacity, &step, -1, path.type_size, 1,
                      path.pool, __FILE__, __LINE__);
  }
  void remove(int32_t r, int32_t i) {
    Array_List_Struct& path = paths_[r];
    remove_at_array_list(&path.data, &path.size, i, path.type_size, 1);
  }

 private:
  int32_t n_;
  Array_List_Struct* paths_ = nullptr;
};

// The values one resource's comparisons with a limit c (value >= c) had in a pass, by outcome.
struct Comparisons {
  int64_t c = 0;
  int64_t lowest_at_or_above = INT64_MAX;
  int64_t highest_below = INT64_MIN;

  bool note(int64_t value, int64_t limit) {
    c = limit;
    if (value >= c) {
      lowest_at_or_above = std::min(lowest_at_or_above, value);
      return true;
    }
    highest_below = std::max(highest_below, value);
    return false;
  }
  // How many more passes, each moving the value by step, give every comparison its outcome
  // again (INT64_MAX: any number).
  int64_t repeats(int64_t step) const {
    int64_t k = INT64_MAX;
    if (step < 0 && lowest_at_or_above != INT64_MAX) k = (lowest_at_or_above - c) / -step;
    if (step > 0 && highest_below != INT64_MIN) {
      k = std::min(k, (c - 1 - highest_below) / step);
    }
    return k;
  }
};

// What a pass of the shift without statistics read of each resource, so that the passes that
// would repeat it unchanged go at once: a unit moves a virtual capacity by exactly one, so a
// pass that moved units moves the same ones again as long as every price it read stays where it
// was (a virtual capacity at or below 0 reads the vector's first entry, one at or above its end
// the last) and every limit it compared gives the same answer. Above the vectors' ends that
// may be a billion passes; the virtual capacities, the limits and the vectors' lengths bound
// the passes that are left.
class Pass_Reads {
 public:
  Pass_Reads(const Belu_Opt_Bid_Price_Matrix* matrices, int32_t n)
      : matrices_(matrices), n_(n > 0 ? n : 0) {
    if (n_ > 0) reads_ = static_cast<Reads*>(BASE_MALLOC(bytes()));
    clear();
  }
  ~Pass_Reads() {
    if (reads_ != nullptr) BASE_FREE(reads_, bytes());
  }
  Pass_Reads(const Pass_Reads&) = delete;
  Pass_Reads& operator=(const Pass_Reads&) = delete;

  void clear() {
    for (int32_t s = 0; s < n_; ++s) reads_[s] = Reads{};
  }
  // A price read at virtual capacity vc of resource s.
  void price(int32_t s, int32_t vc) {
    if (reads_ == nullptr) return;
    Reads& r = reads_[s];
    if (vc <= 0) {
      r.highest_at_start = std::max<int64_t>(r.highest_at_start, vc);
    } else if (vc >= end(s)) {
      r.lowest_at_end = std::min<int64_t>(r.lowest_at_end, vc);
    } else {
      r.inside = true;
    }
  }
  // Whether resource s's virtual capacity is above the walk-out floor c (vc >= c), its net
  // upgrades out at least its upgrade limit, its virtual capacity at least its booking limit.
  bool above_floor(int32_t s, int64_t vc, int64_t c) { return note(&Reads::floor, s, vc, c); }
  bool upgrades_reach(int32_t s, int64_t net_out, int64_t c) {
    return note(&Reads::upgrades, s, net_out, c);
  }
  bool booking_limit_reached(int32_t s, int64_t vc, int64_t c) {
    return note(&Reads::booking_limit, s, vc, c);
  }
  void moved(int32_t to, int32_t from) {
    if (reads_ == nullptr) return;
    reads_[to].in += 1;
    reads_[from].out += 1;
  }

  // Makes at once the passes after this one that would repeat it exactly.
  void repeat(Belu_Opt_RC_Data* rc) const {
    int64_t k = INT64_MAX;
    for (int32_t s = 0; s < n_; ++s) {
      const Reads& r = reads_[s];
      const int64_t step = r.in - r.out;
      if (step != 0) {
        if (r.inside) return;
        if (step > 0 && r.highest_at_start != INT64_MIN)
          k = std::min(k, -r.highest_at_start / step);
        if (step < 0 && r.lowest_at_end != INT64_MAX) {
          k = std::min(k, (r.lowest_at_end - end(s)) / -step);
        }
      }
      k = std::min(
          {k, r.floor.repeats(step), r.booking_limit.repeats(step), r.upgrades.repeats(-step)});
      // The counts stay within 32 bits.
      if (r.in > 0) k = std::min(k, (INT32_MAX - static_cast<int64_t>(rc[s].shift_in)) / r.in);
      if (r.out > 0) k = std::min(k, (INT32_MAX - static_cast<int64_t>(rc[s].shift_out)) / r.out);
    }
    // A pass that moved units has a resource that only takes them, and its booking limit
    // bounds the repetitions; INT64_MAX would mean nothing was moved.
    if (k <= 0 || k == INT64_MAX) return;
    for (int32_t s = 0; s < n_; ++s) {
      const Reads& r = reads_[s];
      rc[s].vc = static_cast<int32_t>(rc[s].vc + k * (r.in - r.out));
      rc[s].shift_in = static_cast<int32_t>(rc[s].shift_in + k * r.in);
      rc[s].shift_out = static_cast<int32_t>(rc[s].shift_out + k * r.out);
    }
  }

 private:
  struct Reads {
    int64_t highest_at_start = INT64_MIN;  // prices read at or below 0
    int64_t lowest_at_end = INT64_MAX;     // prices read at or above the vector's end
    bool inside = false;                   // a price read inside the vector
    Comparisons floor;
    Comparisons upgrades;
    Comparisons booking_limit;
    int64_t in = 0;
    int64_t out = 0;
  };

  // From here on the price read is the vector's last (and never the one of no unit left).
  int64_t end(int32_t s) const { return std::max(1, matrices_[s].max_vc); }
  bool note(Comparisons Reads::*which, int32_t s, int64_t value, int64_t c) {
    if (reads_ == nullptr) return value >= c;
    return (reads_[s].*which).note(value, c);
  }
  uint64_t bytes() const { return static_cast<uint64_t>(n_) * sizeof(Reads); }

  const Belu_Opt_Bid_Price_Matrix* matrices_;
  int32_t n_;
  Reads* reads_ = nullptr;
};

int32_t clamp(int32_t v, int32_t low, int32_t high) {
  return v < low ? low : (v > high ? high : v);
}

double bid_price_at_vc(const Belu_Opt_Bid_Price_Matrix& matrix, int32_t vc) {
  return matrix.bid_prices[clamp(vc, 0, matrix.max_vc)];
}

// The virtual capacity the overbooking formula allows the resource with its net shift.
void recompute_vc(Belu_Opt_RC_Data& rc, const Belu_Opt_Ovbk_Stats& s) {
  int32_t total = 0;
  int32_t overbooking = 0;
  belu_opt_func_ovbk(s.rate, s.rev_adj_rate, s.cancel_rate, s.noshow_rate,
                     static_cast<double>(rc.remaining_capacity) + rc.shift_in - rc.shift_out,
                     s.sum_s, s.sum_sq, s.sum_spq, rc.avg_cow, s.cancel_refund_pct / 100.0,
                     s.noshow_refund_pct / 100.0, &total, &overbooking);
  rc.vc = rc.booking_limit < total ? rc.booking_limit : total;
}

// Step 1.1 of a pass for resource r: the path's exhausted candidates give way to their own
// upgrade targets; the target is the remaining candidate with the lowest bid price (the first
// on ties), -1 when none remains.
int32_t find_target(Belu_Opt_Manager* m, Upgrade_Paths& paths, Resource_Flags& done,
                    const Belu_Opt_Bid_Price_Matrix* matrices, const Belu_Opt_RC_Data* rc,
                    int32_t r, Pass_Reads& reads) {
  int32_t target = -1;
  double best = -1.0;
  int32_t i = 0;
  while (i < paths.size(r)) {
    const Upgrade_Step step = paths.at(r, i);
    const int32_t t = step.index;
    if (done[t] != 0) {
      const Array_List_Struct& to = m->instance->resource_list[t]->upgrade_to;
      for (int32_t k = 0; k < to.size; ++k) {
        const auto* next = opt_ref_list_at<Belu_Resource>(to, k);
        if (next == nullptr || next->index < 0 || next->index >= m->num_rc) continue;
        if (!paths.contains(r, next->index)) paths.append(r, {next->index, step.length + 1});
      }
      paths.remove(r, i);
      continue;
    }
    reads.price(t, rc[t].vc);
    const double price = bid_price_at_vc(matrices[t], rc[t].vc);
    if (best < 0.0 || price < best) {
      best = price;
      target = t;
    }
    ++i;
  }
  return target;
}

// The resource with virtual capacity left whose bid price at it (read at most at the end of its
// vector) is lowest, the first on ties; -1 when none has any left.
int32_t cheapest_with_units(const Belu_Opt_RC_Data* rc, const Belu_Opt_Bid_Price_Matrix* matrices,
                            int32_t n) {
  int32_t cheapest = -1;
  double lowest = 0.0;
  for (int32_t s = 0; s < n; ++s) {
    if (rc[s].vc <= 0) continue;
    const int32_t index = rc[s].vc < matrices[s].max_vc ? rc[s].vc : matrices[s].max_vc;
    const double price = matrices[s].bid_prices[index];
    if (cheapest < 0 || price < lowest) {
      cheapest = s;
      lowest = price;
    }
  }
  return cheapest;
}

}  // namespace

extern "C" {

void belu_opt_leg_shift_capacity(Belu_Opt_Manager* m, Belu_Opt_Bid_Price_Matrix* matrices,
                                 Belu_Opt_RC_Data* rc, Belu_Opt_Ovbk_Stats* stats) {
  const int32_t n = m->num_rc;
  if (n <= 0) return;
  Upgrade_Paths paths(m->instance, n);
  Resource_Flags done(n);
  Resource_Flags blocked(n);
  // With statistics the formula moves the virtual capacities, and a unit leaves a resource only
  // while its remaining capacity and rooms on the books are not all upgraded out: those bound
  // the passes. Without, a pass that repeats goes at once.
  Pass_Reads reads(matrices, stats == nullptr ? n : 0);
  for (;;) {
    blocked.clear();
    reads.clear();
    bool found = false;
    bool shifted = false;
    for (int32_t r = n - 1; r >= 0; --r) {
      if (done[r] != 0 || paths.size(r) == 0) continue;
      const int32_t t = find_target(m, paths, done, matrices, rc, r, reads);
      if (t < 0) continue;
      reads.price(r, rc[r].vc);
      const double own = rc[r].vc < 1 ? matrices[r].bid_prices[0] - rc[r].avg_cow
                                      : bid_price_at_vc(matrices[r], rc[r].vc);
      const double theirs = bid_price_at_vc(matrices[t], rc[t].vc);
      if (!(own - theirs > kShiftMargin) ||
          !reads.above_floor(t, rc[t].vc, 1 - static_cast<int64_t>(rc[t].onbooks))) {
        continue;
      }
      found = true;
      if (reads.upgrades_reach(t, static_cast<int64_t>(rc[t].shift_out) - rc[t].shift_in,
                               rc[t].upgrade_limit)) {
        blocked[t] = 1;
        continue;
      }
      if (reads.booking_limit_reached(r, rc[r].vc, rc[r].booking_limit)) {
        blocked[r] = 1;
        continue;
      }
      rc[r].shift_in += 1;
      rc[t].shift_out += 1;
      shifted = true;
      if (stats != nullptr) {
        recompute_vc(rc[t], stats[t]);
        recompute_vc(rc[r], stats[r]);
      } else {
        rc[t].vc -= 1;
        rc[r].vc += 1;
        reads.moved(r, t);
      }
    }
    if (found) {
      if (shifted) {
        reads.repeat(rc);
      } else {
        // A pass that found work but moved nothing retires what blocked it.
        for (int32_t r = 0; r < n; ++r) {
          if (blocked[r] != 0 && done[r] == 0) done[r] = 1;
        }
      }
      continue;
    }
    bool retired = false;
    for (int32_t r = 0; r < n; ++r) {
      if (done[r] == 0 && rc[r].vc <= 0) {
        done[r] = 1;
        retired = true;
      }
    }
    if (!retired) return;
  }
}

int32_t belu_opt_leg_apply_house_limit(Belu_Opt_Manager* m, Belu_Opt_RC_Data* rc, int32_t night,
                                       Belu_Opt_Bid_Price_Matrix* matrices) {
  const int32_t n = m->num_rc;
  const Belu_Instance* in = m->instance;
  const int32_t bound = in->ovbk_upper_bound != nullptr ? in->ovbk_upper_bound[night] : -1;
  int64_t house = bound == -1 ? in->max_overbooking_limit : bound;
  int64_t virtual_total = 0;
  for (int32_t r = 0; r < n; ++r) {
    house += rc[r].remaining_capacity;
    virtual_total += rc[r].vc;
  }
  bool changed = false;
  if (virtual_total > house) {
    changed = true;
    // Each resource's share of what is left to take, in single precision: the last resource
    // with an overbooking limit takes the rest.
    auto* weights = static_cast<double*>(BASE_MALLOC(static_cast<uint64_t>(n) * sizeof(double)));
    int64_t after = 0;
    for (int32_t r = n - 1; r >= 0; --r) {
      after += rc[r].overbooking_limit;
      weights[r] = after > 0 ? static_cast<double>(static_cast<float>(rc[r].overbooking_limit) /
                                                   static_cast<float>(after))
                             : 0.0;
    }
    int64_t excess = house - virtual_total;
    for (;;) {
      int64_t total = 0;
      for (int32_t r = 0; r < n; ++r) {
        int64_t change =
            static_cast<int64_t>(std::floor(static_cast<double>(excess) * weights[r] + 0.5));
        if (rc[r].vc + change > rc[r].booking_limit) change = rc[r].booking_limit - rc[r].vc;
        rc[r].vc = static_cast<int32_t>(rc[r].vc + change);
        excess -= change;
        total += change;
      }
      if (total == 0 || excess == 0) break;
    }
    BASE_FREE(weights, static_cast<uint64_t>(n) * sizeof(double));
  }

  // Negative virtual capacities are covered unit by unit from the resource whose bid price at
  // its virtual capacity is lowest (the first on ties). The negative ones themselves never
  // change, so the units to cover are known at once; units go until they are covered or no
  // resource has any left.
  int64_t to_cover = 0;
  for (int32_t r = 0; r < n; ++r) {
    if (rc[r].vc >= 0) continue;
    changed = true;
    to_cover -= rc[r].vc;
  }
  int64_t taken = 0;
  while (taken < to_cover) {
    const int32_t cheapest = cheapest_with_units(rc, matrices, n);
    if (cheapest < 0) break;
    // Above the end of its vector a resource's bid price is the one at the end: taking those
    // units changes no price, so the same resource is the cheapest for all of them and they
    // go at once. Below it the price changes with every unit, and the vector's length bounds
    // those steps.
    const int32_t end = matrices[cheapest].max_vc > 0 ? matrices[cheapest].max_vc : 0;
    const int64_t above = static_cast<int64_t>(rc[cheapest].vc) - end;
    const int64_t units = above > 0 ? std::min(above, to_cover - taken) : 1;
    rc[cheapest].vc = static_cast<int32_t>(rc[cheapest].vc - units);
    taken += units;
  }
  if (changed) belu_opt_leg_shift_capacity(m, matrices, rc, nullptr);
  return static_cast<int32_t>(std::min<int64_t>(taken, INT32_MAX));
}

double belu_opt_leg_max_upgrade_bid_price(int32_t r, int32_t* source, Belu_Opt_Manager* m,
                                          Belu_Opt_RC_Data* rc,
                                          Belu_Opt_Bid_Price_Matrix* matrices) {
  double value = -1.0;
  if (rc[r].vc < rc[r].booking_limit) {
    value = matrices[r].bid_prices[clamp(rc[r].vc, 1, matrices[r].max_vc)];
  }
  *source = r;
  const Array_List_Struct& from = m->instance->resource_list[r]->upgrade_from;
  for (int32_t i = 0; i < from.size; ++i) {
    const auto* s = opt_ref_list_at<Belu_Resource>(from, i);
    if (s == nullptr || s->index < 0 || s->index >= m->num_rc) continue;
    int32_t found = s->index;
    const double v = belu_opt_leg_max_upgrade_bid_price(s->index, &found, m, rc, matrices);
    if (v > value) {
      value = v;
      *source = found;
    }
  }
  return value;
}

double belu_opt_leg_max_upgrade_fare(int32_t night, int32_t r, Belu_Opt_Manager* m) {
  const Array_List_Struct& from = m->instance->resource_list[r]->upgrade_from;
  double best = -1.0;
  for (int32_t i = 0; i < from.size; ++i) {
    const auto* s = opt_ref_list_at<Belu_Resource>(from, i);
    if (s == nullptr || s->index < 0 || s->index >= m->num_rc) continue;
    double v = belu_opt_leg_max_upgrade_fare(night, s->index, m);
    const OD_RC_Bucket& buckets = m->buckets[night][s->index];
    if (m->rc_data[night][s->index].vc > 0 && buckets.size > 0) {
      const double top = opt_ref_list_at<Belu_Opt_Bucket>(buckets, 0)->fare;
      if (top > v) v = top;
    }
    if (v > best) best = v;
  }
  return best;
}

}  // extern "C"
