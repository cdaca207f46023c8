// The best-available-rate decision: for every product of the manager's rlp_product_list (one
// product and segment, one stay and booking window, with its price points) the price point to ...
#include "decomposition/bar_decision.h"

#include <cmath>

#include "base/atomics.h"
#include "base/exception.h"
#include "base/format.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/reverse_map.h"
#include "base/text_case.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_product_resources.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"

namespace {

Belu_Opt_Price_Decision_Writer debug_writer = nullptr;

constexpr int32_t kFatal = 4;
// Values (and prices) this close, relative to the larger, count as equal.
constexpr double kTieTolerance = 1.110223024625157e-13;
constexpr double kMinDemand = 1e-6;
// A contribution of an incremental member never counts below this net.
constexpr double kMinIncrementalNet = 1e-6;
// Floor of a chosen point's demand in the group's average price.
constexpr double kMinAverageDemand = 1e-8;
// Losses of an incremental member's own offer above this close it.
constexpr double kMemberLossTolerance = 0.01;
constexpr double kBelowCostMargin = 0.01;

Rlp_Product* product_at(const Belu_Opt_Manager* m, int32_t i) {
  return opt_ref_list_at<Rlp_Product>(m->rlp_product_list, i);
}

int32_t points(const Rlp_Product* p) {
  return p->price_grid_list.size;
}

Belu_Opt_Los_Prod_Demand* point(const Rlp_Product* p, int32_t k) {
  return opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(p->price_grid_list, k);
}

bool is_anchor(const Rlp_Product* p) {
  return p->type != 0;
}

// A letter of the control type of the product's pair ('\0' when it has none).
char control_letter(const Rlp_Product* p, int32_t i) {
  if (points(p) == 0) return '\0';
  const Belu_Prod_Cs* pair = point(p, 0)->prod_cs;
  const char* type = pair != nullptr ? pair->control_type : nullptr;
  if (type == nullptr || type[0] == '\0') return '\0';
  return i == 0 ? type[0] : type[1];
}

Rlp_Product* anchor_of(const Belu_Opt_Manager* m, const Rlp_Product* p) {
  BASE_ASSERT_MSG(p->anchor_idx >= 0 && p->anchor_idx < m->rlp_product_list.size,
                  "Linked product without an anchor in the product list\n");
  Rlp_Product* q = product_at(m, p->anchor_idx);
  BASE_ASSERT_MSG(is_anchor(q) && points(q) >= points(p),
                  "Linked product whose anchor has fewer price points\n");
  return q;
}

// How price points are valued: the randomized LP keeps a share of the price after refunds and
// charges its own product bid price of the stay; the other workflows keep the whole price and
// charge the product's displacement cost.
struct Valuation {
  bool randomized_lp;

  double displacement(const Rlp_Product* p, const Belu_Opt_Los_Prod_Demand* d) const {
    return randomized_lp ? d->prodBidPrice : p->displacement_cost;
  }
  double net(const Rlp_Product* p, const Belu_Opt_Los_Prod_Demand* d) const {
    double retained = 1.0;
    if (randomized_lp) {
      retained = 1.0 - d->cancel_refund_pct * d->cancel_rate / 100.0 -
                 d->noshow_rate * d->noshow_refund_pct * (1.0 - d->cancel_rate) / 100.0;
    }
    return retained * d->los_price - displacement(p, d);
  }
};

double demand_of(const Belu_Opt_Los_Prod_Demand* d) {
  return d->demand > 0.0 ? d->demand : 0.0;
}

// ---- scratch --------------------------------------------------------------------------------

int32_t anchor_point_count(const Belu_Opt_Manager* m) {
  int64_t total = 0;
  for (int32_t i = 0; i < m->rlp_product_list.size; ++i) {
    const Rlp_Product* p = product_at(m, i);
    if (p != nullptr && is_anchor(p)) total += points(p);
  }
  BASE_ASSERT_MSG(total <= INT32_MAX / 2, "Too many price points for the price decision\n");
  return static_cast<int32_t>(total);
}

// Every anchor product's pp_value then pp_value_inc, in list order.
void carve_scratch(Belu_Opt_Manager* m) {
  double* cursor = m->rlp_bar_decision_mem;
  for (int32_t i = 0; i < m->rlp_product_list.size; ++i) {
    Rlp_Product* p = product_at(m, i);
    if (p == nullptr || !is_anchor(p)) continue;
    p->pp_value = cursor;
    cursor += points(p);
    p->pp_value_inc = cursor;
    cursor += points(p);
  }
}

// False when the storage could not be had (the instance is then fatal).
bool prepare_scratch(Belu_Opt_Manager* m) {
  const uint64_t bytes = static_cast<uint64_t>(m->rlp_bar_decision_mem_size) * sizeof(double) * 2;
  if (m->rlp_bar_decision_mem_size != 0) {
    set_memory(m->rlp_bar_decision_mem, 0, bytes);
    return true;
  }
  const int32_t size = anchor_point_count(m);
  if (size == 0) return true;
  m->rlp_bar_decision_mem = static_cast<double*>(
      base_malloc(static_cast<uint64_t>(size) * sizeof(double) * 2, __FILE__, __LINE__,
                  "this->rlp_bar_decision_mem_size * sizeof(double) * 2"));
  if (m->rlp_bar_decision_mem == nullptr) {
    base_log("FATAL", "out of memory in RLP bar decision.\n");
    belu_instance_set_status(m->instance, kFatal);
    return false;
  }
  m->rlp_bar_decision_mem_size = size;
  carve_scratch(m);
  return true;
}

// ---- displacement cost (workflow 1) ---------------------------------------------------------

// The bid prices of the stay's nights inside the horizon on every resource of its product,
// scaled up by the whole number of times those nights go into the stay. Each call starts from
// 0, so a decision made in every iteration does not add up the costs of earlier ones.
void set_displacement_costs(Belu_Opt_Manager* m) {
  for (int32_t i = 0; i < m->rlp_product_list.size; ++i) {
    Rlp_Product* p = product_at(m, i);
    if (p == nullptr) continue;
    p->displacement_cost = 0.0;
    if (points(p) == 0) continue;
    const Belu_Opt_Los_Prod_Demand* d0 = point(p, 0);
    const int32_t arrival = d0->arrival_dt - m->opt_start_period;
    const int32_t a = arrival > 0 ? arrival : 0;
    const int64_t end = static_cast<int64_t>(arrival) + d0->los;
    const int32_t e = end < m->num_od ? static_cast<int32_t>(end) : m->num_od;
    BASE_ASSERT_MSG(e > a, "A priced stay without a night inside the horizon\n");
    const Opt_Product_Resources uses(d0->prod_cs != nullptr ? d0->prod_cs->product : nullptr);
    double cost = 0.0;
    for (const Opt_Res_Use& use : uses) {
      double nights = 0.0;
      for (int32_t t = a; t < e; ++t) nights += m->bid_price[t][use.index];
      cost += use.quantity * nights;
    }
    p->displacement_cost = cost * (d0->los / (e - a));
  }
}

// ---- valuation ------------------------------------------------------------------------------

// The randomized LP's bookings on hand that may cancel and rebook into cheaper products: each
// such price point expects the rebooking's loss of revenue.
void add_cancel_rebook_costs(Belu_Opt_Manager* m) {
  const Belu_Instance* in = m->instance;
  if (in->prod_cs_matrix == nullptr) return;
  for (int32_t pi = 0; pi < m->num_prod; ++pi) {
    for (int32_t ci = 0; ci < m->num_cs; ++ci) {
      const Belu_Prod_Cs* pair = in->prod_cs_matrix[pi][ci];
      if (pair == nullptr || pair->excluded != 0 || pair->sold_lists == nullptr) continue;
      for (int32_t d = 0; d < m->num_od; ++d) {
        const Sold_List* list = pair->sold_lists[d];
        if (list == nullptr) continue;
        for (int32_t i = 0; i < list->size; ++i) {
          const auto* s = opt_ref_list_at<Sold_Info>(*list, i);
          if (s == nullptr || s->sold == 0 || s->rebook_count <= 0) continue;
          const double units = s->sold;
          const double average_rate = s->revenue / units;
          for (int32_t t = 0; t < s->rebook_count; ++t) {
            const int32_t target_idx = s->rebook_products[t];
            const Cancel_Rebook_Info* info = s->rebook_infos[t];
            BASE_ASSERT_MSG(target_idx >= 0 && target_idx < m->rlp_product_list.size,
                            "Rebook target outside the product list\n");
            const double kept = info->penalty_type == 2
                                    ? average_rate - info->penalty
                                    : (100.0 - info->penalty) * average_rate / 100.0;
            const Rlp_Product* target = product_at(m, target_idx);
            for (int32_t k = 0; k < points(target); ++k) {
              Belu_Opt_Los_Prod_Demand* d = point(target, k);
              if (d->los_price < kept) {
                d->cancel_rebook_cost += units * info->cancel_rebook_rate * (kept - d->los_price);
              }
            }
          }
        }
      }
    }
  }
}

void add_anchor_values(const Valuation& v, Rlp_Product* p) {
  for (int32_t k = 0; k < points(p); ++k) {
    const Belu_Opt_Los_Prod_Demand* d = point(p, k);
    p->pp_value[k] += demand_of(d) * v.net(p, d);
    if (d->demand < kMinDemand && d->los_price < v.displacement(p, d) - kBelowCostMargin) {
      p->pp_value[k] -= OPT_BAR_BELOW_COST_PENALTY;
    }
    p->pp_value[k] -= d->cancel_rebook_cost;
  }
}

// A member linked to its anchor's price points adds each of its own to the anchor's of the
// same index, as its second letter says.
void add_linked_values(const Valuation& v, const Rlp_Product* p, Rlp_Product* q, char how) {
  for (int32_t k = 0; k < points(p); ++k) {
    const Belu_Opt_Los_Prod_Demand* d = point(p, k);
    const double net = v.net(p, d);
    const double delta = demand_of(d);
    if (how == 'S') {
      q->pp_value[k] += delta * net - d->cancel_rebook_cost;
    } else if (how == 'I') {
      const double floor_net = std::fabs(net) >= kMinIncrementalNet ? net : kMinIncrementalNet;
      const double c = delta * floor_net - d->cancel_rebook_cost;
      const double added = c > 0.0 ? c : 0.0;
      q->pp_value_inc[k] += added;
      q->pp_value[k] += added;
    } else if (how == 'Y') {
      const double c = delta * net - d->cancel_rebook_cost;
      q->pp_value[k] += c > 0.0 ? c : 0.0;
    }
  }
}

// A member at its single price counts towards every price point of its anchor.
void add_single_price_values(const Valuation& v, const Rlp_Product* p, Rlp_Product* q) {
  if (control_letter(p, 1) != 'S') {
    char code[3] = {control_letter(p, 0), control_letter(p, 1), '\0'};
    base_print("Unknow control type %s.\n ", code);
  }
  base_assert(control_letter(p, 1) == 'S' ? 1 : 0,
              "p->price_grid_list[0]->prod_cs->control_type[1] == 'S'", __FILE__, __LINE__,
              nullptr);
  const Belu_Opt_Los_Prod_Demand* d0 = point(p, 0);
  const double c = demand_of(d0) * v.net(p, d0) - d0->cancel_rebook_cost;
  for (int32_t k = 0; k < points(q); ++k) q->pp_value[k] += c;
}

// ---- choice ---------------------------------------------------------------------------------

// Point k beats point b: a larger value, or an equal one (within the tolerance) at a lower
// price.
bool better(const Rlp_Product* p, const double* values, int32_t k, int32_t b) {
  const double vk = values[k];
  const double vb = values[b];
  const double scale = std::fmax(std::fabs(vk), std::fabs(vb));
  if (std::fabs(vk - vb) <= kTieTolerance * scale)
    return point(p, k)->los_price < point(p, b)->los_price;
  return vk > vb;
}

int32_t best_index(const Rlp_Product* p, const double* values) {
  int32_t best = 0;
  for (int32_t k = 1; k < points(p); ++k) {
    if (better(p, values, k, best)) best = k;
  }
  return best;
}

int32_t highest_price_index(const Rlp_Product* p) {
  int32_t h = 0;
  for (int32_t k = 1; k < points(p); ++k) {
    if (point(p, k)->los_price > point(p, h)->los_price) h = k;
  }
  return h;
}

void choose_for_anchor(Rlp_Product* p) {
  if (points(p) == 0) {
    p->chosen_pp = -1;
    return;
  }
  const int32_t k = best_index(p, p->pp_value);
  const double value = p->pp_value[k];
  if (control_letter(p, 1) != 'Y') {
    // Nothing pays: offer the highest price rather than close.
    p->chosen_pp = value < -OPT_BAR_CLOSE_MARGIN ? highest_price_index(p) : k;
    return;
  }
  const int32_t ki = best_index(p, p->pp_value_inc);
  const double inc = p->pp_value_inc[ki];
  if (value < inc - OPT_BAR_CLOSE_MARGIN || value < -OPT_BAR_CLOSE_MARGIN) {
    const bool inc_not_negative = -inc <= std::fabs(inc) * kTieTolerance;
    p->chosen_pp = value < inc && inc_not_negative ? -10 - ki : -1;
    return;
  }
  p->chosen_pp = k;
}

void choose_for_member(const Valuation& v, Rlp_Product* p, const Rlp_Product* q) {
  if (control_letter(p, 0) != 'L') {
    p->chosen_pp = q->chosen_pp < 0 ? -1 : 0;
    return;
  }
  const char how = control_letter(p, 1);
  int32_t chosen = q->chosen_pp;
  if (how == 'I' && chosen <= -10) chosen = -10 - chosen;
  if ((how == 'I' || how == 'Y') && chosen >= 0 && chosen < points(p)) {
    const Belu_Opt_Los_Prod_Demand* d = point(p, chosen);
    const double net = v.net(p, d);
    const bool loses =
        d->demand >= kMinDemand
            ? net * d->demand - d->cancel_rebook_cost < -kMemberLossTolerance
            : d->cancel_rebook_cost > kMemberLossTolerance || net < -kMemberLossTolerance;
    if (loses) chosen = -1;
  }
  p->chosen_pp = chosen;
}

// ---- results --------------------------------------------------------------------------------

// The decision of every anchor product in its group's cell of arrival night, length of stay
// and booking window.
void record_group_decisions(const Belu_Opt_Manager* m, bool randomized_lp) {
  for (int32_t i = 0; i < m->rlp_product_list.size; ++i) {
    const Rlp_Product* p = product_at(m, i);
    if (p == nullptr || !is_anchor(p) || points(p) == 0) continue;
    const Belu_Opt_Los_Prod_Demand* d0 = point(p, 0);
    const int32_t g = d0->prod_cs != nullptr ? d0->prod_cs->anchored_prod_cs_idx : -1;
    BASE_ASSERT_MSG(g >= 0 && g < m->anchored_prod_cs_list.size,
                    "Anchor product without its control group\n");
    const auto* group = opt_ref_list_at<Anchored_Prod_Cs>(m->anchored_prod_cs_list, g);
    const int32_t s = reverse_map_get_index(d0->los, m->instance->service_key_map);
    const int32_t night = d0->arrival_dt - m->opt_start_period;
    const int32_t w = d0->hb_id > 0 ? d0->hb_id : 0;
    BASE_ASSERT_MSG(group->ad_los != nullptr && s >= 0 && s < m->num_los && night >= 0 &&
                        night < m->num_od && w < m->num_bw,
                    "Anchor product outside its group's nights, lengths or booking windows\n");
    BAR_Decision& decision = group->ad_los[night][s].decisions[w];
    decision.decision = p->chosen_pp;
    decision.displacement_cost = randomized_lp ? d0->prodBidPrice : p->displacement_cost;
    if (p->chosen_pp < 0) {
      decision.is_open = 0;
      decision.bar_price = base_missing_value();
      decision.bar_price_copy = base_missing_value();
      continue;
    }
    const Belu_Opt_Los_Prod_Demand* chosen = point(p, p->chosen_pp);
    decision.is_open = 1;
    decision.bar_price = chosen->los_price - chosen->rev_adj_rate;
    decision.bar_price_copy = decision.bar_price;
    decision.opt_flag = chosen->opt_flag;
  }
}

Belu_Opt_Los_Prod_Demand* chosen_point(const Rlp_Product* p) {
  for (int32_t k = 0; k < points(p); ++k) {
    if (point(p, k)->not_chosen == 0) return point(p, k);
  }
  return nullptr;
}

bool is_code(const Rlp_Product* p, char first, char second) {
  return control_letter(p, 0) == first && control_letter(p, 1) == second;
}

// Whose average a product's chosen price counts in: an anchor its own, a standard member its
// anchor's; others none.
Rlp_Product* average_target(const Belu_Opt_Manager* m, Rlp_Product* p) {
  if (is_anchor(p)) return points(p) > 0 ? p : nullptr;
  if (control_letter(p, 1) != 'S') return nullptr;
  return anchor_of(m, p);
}

void add_to_average(Rlp_Product* target, const Belu_Opt_Los_Prod_Demand* d) {
  const double delta = d->demand > kMinAverageDemand ? d->demand : kMinAverageDemand;
  target->pp_value[0] += delta;
  target->pp_value_inc[0] += d->los_price * delta;
}

// Workflow 1: the chosen price of a group's anchor and standard members (and the yield
// members priced at or above it) becomes the group's demand-weighted average rate. The
// anchors' first value slots, no longer needed for the choice, hold the sums.
void set_group_average_prices(Belu_Opt_Manager* m) {
  const int32_t n = m->rlp_product_list.size;
  for (int32_t i = 0; i < n; ++i) {
    Rlp_Product* p = product_at(m, i);
    for (int32_t k = 0; k < points(p); ++k) point(p, k)->not_chosen = k == p->chosen_pp ? 0 : 1;
    if (is_anchor(p) && points(p) > 0) {
      p->pp_value[0] = 0.0;
      p->pp_value_inc[0] = 0.0;
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    Rlp_Product* p = product_at(m, i);
    p->in_group_avg = 0;
    Rlp_Product* target = average_target(m, p);
    const Belu_Opt_Los_Prod_Demand* d = chosen_point(p);
    if (target == nullptr || d == nullptr) continue;
    p->in_group_avg = 1;
    add_to_average(target, d);
  }
  for (int32_t i = 0; i < n; ++i) {
    Rlp_Product* p = product_at(m, i);
    const Belu_Opt_Los_Prod_Demand* d = chosen_point(p);
    if (is_anchor(p) || !is_code(p, 'L', 'Y') || d == nullptr) continue;
    const Rlp_Product* q = anchor_of(m, p);
    const double average = q->pp_value[0] > 0.0 ? q->pp_value_inc[0] / q->pp_value[0] : 0.0;
    if (average <= d->los_price) p->in_group_avg = 1;
  }
  for (int32_t i = 0; i < n; ++i) {
    Rlp_Product* p = product_at(m, i);
    const Belu_Opt_Los_Prod_Demand* d = chosen_point(p);
    if (is_anchor(p) || !is_code(p, 'L', 'Y') || p->in_group_avg == 0 || d == nullptr) continue;
    add_to_average(anchor_of(m, p), d);
  }
  for (int32_t i = 0; i < n; ++i) {
    Rlp_Product* p = product_at(m, i);
    Belu_Opt_Los_Prod_Demand* d = chosen_point(p);
    if (p->in_group_avg == 0 || d == nullptr) continue;
    const Rlp_Product* target = is_anchor(p) ? p : anchor_of(m, p);
    if (target->pp_value[0] > 0.0) d->price = target->pp_value_inc[0] / target->pp_value[0];
  }
}

}  // namespace

extern "C" {

void belu_opt_bar_price_point_value(Belu_Opt_Manager* m) {
  belu_opt_bar_price_point_value_of(m, nullptr, m->rlp_product_list.size);
}

void belu_opt_bar_price_point_value_of(Belu_Opt_Manager* m, const int32_t* indices, int32_t count) {
  const Valuation v{m->instance->workflow == 2};
  if (v.randomized_lp) add_cancel_rebook_costs(m);
  auto at = [&](int32_t i) { return product_at(m, indices != nullptr ? indices[i] : i); };
  for (int32_t i = 0; i < count; ++i) {
    Rlp_Product* p = at(i);
    if (p == nullptr || p->skip != 0 || points(p) == 0) continue;
    if (is_anchor(p)) {
      add_anchor_values(v, p);
      continue;
    }
    const char first = control_letter(p, 0);
    if (first == 'L') {
      add_linked_values(v, p, anchor_of(m, p), control_letter(p, 1));
    } else if (first == 'N') {
      add_single_price_values(v, p, anchor_of(m, p));
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    Rlp_Product* p = at(i);
    if (p != nullptr && p->skip == 0 && is_anchor(p)) choose_for_anchor(p);
  }
  for (int32_t i = 0; i < count; ++i) {
    Rlp_Product* p = at(i);
    if (p == nullptr || p->skip != 0 || is_anchor(p)) continue;
    if (points(p) == 0) {
      p->chosen_pp = -1;
      continue;
    }
    choose_for_member(v, p, anchor_of(m, p));
  }
}

int32_t belu_opt_bar_prepare_scratch(Belu_Opt_Manager* m) {
  return prepare_scratch(m) ? 0 : 1;
}

void belu_opt_bar_set_debug_writer(Belu_Opt_Price_Decision_Writer writer) {
  debug_writer = writer;
}

int32_t belu_opt_rlp_bar_decision(Belu_Opt_Manager* m) {
  base_assert(m != nullptr, "this != NULL", __FILE__, __LINE__, "Null Opt Manager object!");
  if (!prepare_scratch(m)) return 0;
  const int32_t workflow = m->instance->workflow;
  if (workflow == 1) set_displacement_costs(m);
  belu_opt_bar_price_point_value(m);
  record_group_decisions(m, workflow == 2);
  if (workflow == 1) set_group_average_prices(m);
  if (m->debug_level != 0 || base_debug_flag_enabled("opt_validate")) {
    if (debug_writer != nullptr) debug_writer(m, 2, 1);
  }
  return 0;
}

}  // extern "C"
