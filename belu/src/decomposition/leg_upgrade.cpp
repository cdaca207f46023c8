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
                    int32_t r) {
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
  for (;;) {
    blocked.clear();
    bool found = false;
    bool shifted = false;
    for (int32_t r = n - 1; r >= 0; --r) {
      if (done[r] != 0 || paths.size(r) == 0) continue;
      const int32_t t = find_target(m, paths, done, matrices, rc, r);
      if (t < 0) continue;
      const double own = rc[r].vc < 1 ? matrices[r].bid_prices[0] - rc[r].avg_cow
                                      : bid_price_at_vc(matrices[r], rc[r].vc);
      const double theirs = bid_price_at_vc(matrices[t], rc[t].vc);
      if (!(own - theirs > kShiftMargin) || rc[t].vc <= -rc[t].onbooks) continue;
      found = true;
      if (rc[t].upgrade_limit <= rc[t].shift_out - rc[t].shift_in) {
        blocked[t] = 1;
        continue;
      }
      if (rc[r].vc >= rc[r].booking_limit) {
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
      }
    }
    if (found) {
      // A pass that found work but moved nothing retires what blocked it.
      if (!shifted) {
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
