// The simulations of workflow 2: each solves its own copy of the master LP with randomly drawn
// demand (scenario 0 keeps the expected demand) and adds its product bid prices, resource bid
// prices and upgrades to the manager's sums; and the random demand of one RLP product.
//
// Results do not depend on the number of workers nor on the order in which simulations run:
// - Draws go by simulation index. Under rng_lock, a simulation that comes to draw first makes
//   the draws of every lower index not drawn yet, in index order, and parks them for their
//   owners; then its own. Nobody waits for another simulation, and one worker draws in the
//   plain order. A simulation draws its demand and its right-hand-side perturbation in one go.
// - Each simulation leaves its contribution in its own slot; under bid_price_lock the ended
//   slots at the front are added to the manager's sums in index order and released, so the
//   sums come out of the same additions in the same order every time.
#include <atomic>
#include <cfloat>
#include <cmath>

#include "base/checked_math.h"
#include "base/format.h"
#include "decomposition/opt_product_resources.h"
#include "lp/lp_solver.h"
#include "lp/rlp/dlp_internal.h"
#include "lp/rlp/rlp_init.h"
#include "model/belu_customer_segment.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "numeric/normal_dist.h"
#include "numeric/rng_samplers.h"
#include "service/io/output_adapter.h"

using namespace belu_rlp;

// One simulation's draws (made and taken under rng_lock) and its contribution (handed over
// under bid_price_lock).
struct Rlp_Simulation_Slot {
  int32_t drawn;
  double* demand;        // [numProdAndGridValues], index > 0 only
  double* perturbation;  // [numConstrs]: the uniform number of each row, 0 on the master's
                         // equality rows
  int32_t bad_product;   // the first RLP product with a drawn demand that is not finite, or -1
  int32_t bad_point;
  int32_t ended;  // atomic: 0 not yet, 1 with a contribution, 2 without
  double* P;      // [numProdAndGridValues] product bid prices
  double* B;      // [numResources x numServicePeriods] resource bid prices, resource-major
  double* Y;      // [numOfEdges x numServicePeriods] upgrades, edge-major
};

struct Rlp_Simulations {
  int32_t count;
  int32_t next_draw;  // rng_lock: the lowest index whose draws are not made
  int32_t next_sum;   // bid_price_lock: the lowest index not yet added to the sums
  Rlp_Simulation_Slot* slots;
};

namespace {

constexpr double kEps = 1e-6;
constexpr double kPerturbation = 1e-08;

// A host lock held for a scope, released also when the scope is left by an exception (a
// lock left held would stop every other simulation of the instance).
class Held_Lock {
 public:
  explicit Held_Lock(ZRLock* lock)
      : lock_(lock), held_(lock != nullptr && zrGetHandle()->zrLockAcquire(lock, 1, 1) == ZR_OK) {}
  ~Held_Lock() {
    if (held_) zrGetHandle()->zrLockRelease(lock_);
  }
  Held_Lock(const Held_Lock&) = delete;
  Held_Lock& operator=(const Held_Lock&) = delete;
  bool held() const { return held_; }

 private:
  ZRLock* lock_;
  bool held_;
};

int32_t load(const int32_t& field) {
  return std::atomic_ref<const int32_t>(field).load(std::memory_order_acquire);
}
void store(int32_t& field, int32_t value) {
  std::atomic_ref<int32_t>(field).store(value, std::memory_order_release);
}

int64_t bid_price_cells(const LP* lp) {
  return static_cast<int64_t>(lp->numResources) * lp->numServicePeriods;
}
int64_t upgrade_cells(const LP* lp) {
  return static_cast<int64_t>(lp->numOfEdges) * lp->numServicePeriods;
}

void release_contribution(const LP* lp, Rlp_Simulation_Slot& slot) {
  lp_release(slot.P, lp->numProdAndGridValues);
  lp_release(slot.B, bid_price_cells(lp));
  lp_release(slot.Y, upgrade_cells(lp));
}

void release_draws(const LP* lp, Rlp_Simulation_Slot& slot) {
  lp_release(slot.demand, lp->numProdAndGridValues);
  lp_release(slot.perturbation, lp->numConstrs);
}

const Belu_Opt_Los_Prod_Demand* first_point(const Rlp_Product* p) {
  return p->price_grid_list.size > 0 ? opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(p->price_grid_list, 0)
                                     : nullptr;
}

// The image of RLP product j's first price point at the manager's sampling level, or none.
RLP_Product_Image* image_of(const Belu_Opt_Manager* m, const Rlp_Product* p) {
  const Belu_Opt_Los_Prod_Demand* f = first_point(p);
  if (f == nullptr || m->rlp_product_images == nullptr) return nullptr;
  const int32_t night = f->arrival_dt - m->opt_start_period;
  if (night < 0 || night >= m->num_od) return nullptr;
  const int32_t b = belu_opt_rlp_image_column(f->hb_id, belu_opt_rlp_image_windows(m));
  if (m->sampling_level == 2) return &static_cast<Rlp_Images_By_Night>(m->rlp_product_images)[night][b];
  if (m->sampling_level == 1 && f->prod_cs != nullptr) {
    return &static_cast<Rlp_Images_By_Product>(
        m->rlp_product_images)[f->prod_cs->product->index][f->prod_cs->cs->index][night][b];
  }
  return nullptr;
}

// Every image of the sampling level gets a drawn demand, in the order of its table.
void draw_images(LP* lp) {
  Belu_Opt_Manager* m = lp->manager;
  const int32_t windows = belu_opt_rlp_image_windows(m);
  auto draw = [lp](RLP_Product_Image& image) {
    image.drawn_demand = image.mean_sum < kEps ? 0.0
                                               : belu_opt_rlp_positive_random(
                                                     lp, image.mean_sum, image.std_sum);
  };
  if (m->sampling_level == 1) {
    auto images = static_cast<Rlp_Images_By_Product>(m->rlp_product_images);
    for (int32_t p = 0; p < m->num_prod; ++p)
      for (int32_t c = 0; c < m->num_cs; ++c)
        for (int32_t n = 0; n < m->num_od; ++n)
          for (int32_t b = 0; b < windows; ++b) draw(images[p][c][n][b]);
  } else {
    auto images = static_cast<Rlp_Images_By_Night>(m->rlp_product_images);
    for (int32_t n = 0; n < m->num_od; ++n)
      for (int32_t b = 0; b < windows; ++b) draw(images[n][b]);
  }
}

// The drawn demand D of one scenario, by the manager's sampling level.
void draw_demand(LP* lp, double* D) {
  Belu_Opt_Manager* m = lp->manager;
  const bool images = (m->sampling_level == 1 || m->sampling_level == 2) &&
                      m->rlp_product_images != nullptr;
  if (images) draw_images(lp);
  double* out = D;
  for (int32_t j = 0; j < lp->numProducts; ++j) {
    const Rlp_Product* p = getRlpProduct(lp, j);
    if (!images) {
      out = belu_opt_rlp_random_demand(lp, j, out, nullptr);
      continue;
    }
    double x = 0.0;
    const RLP_Product_Image* image = image_of(m, p);
    if (p->ref_price_idx >= 0 && image != nullptr && image->mean_sum >= kEps) {
      const double m_r = getPriceGridDemand(lp, j, p->ref_price_idx);
      x = (m_r / image->mean_sum) * image->drawn_demand;
    }
    out = belu_opt_rlp_random_demand(lp, j, out, &x);
  }
}

// Under "opt_debug_rlp_dmdSim": the scenario's drawn demand, appended to its instance's table.
void write_demand_scenario(const LP* lp, int32_t scenario, const double* D) {
  const Belu_Opt_Manager* m = lp->manager;
  Output_Adapter_Params params = *belu_opt_rlp_demand_scenarios_template();
  base_snprintf(params.table_name, static_cast<int32_t>(sizeof params.table_name), "%s_%d",
                belu_opt_rlp_demand_scenarios_template()->table_name, m->instance->id);
  params.write_mode = OUTPUT_MODE_APPEND;
  if (m->table_data_path != nullptr) adapter_set_data_path(m->table_data_path);
  Output_Adapter* out = output_adapter_create(&params, m->table_subdirectory);
  for (int32_t j = 0; j < lp->numProducts; ++j) {
    const Rlp_Product* p = getRlpProduct(lp, j);
    const Belu_Opt_Los_Prod_Demand* f = first_point(p);
    for (int32_t i = 0; f != nullptr && i < p->price_grid_list.size; ++i) {
      const Belu_Opt_Los_Prod_Demand* d = getPriceGrid(lp, j, i);
      io_set_int(out, 0, j);
      io_set_int(out, 1, f->prod_cs->product->id);
      io_set_int(out, 2, f->prod_cs->cs->id);
      io_set_int(out, 3, f->arrival_dt);
      io_set_int(out, 4, f->los);
      io_set_int(out, 5, f->hb_id);
      io_set_int(out, 6, i);
      io_set_double(out, 7, d->price);
      io_set_int(out, 8, scenario);
      io_set_double(out, 9, D[p->first_grid_value_idx + i]);
      io_set_double(out, 10, d->demand);
      io_set_double(out, 11, d->demand_var);
      output_adapter_add_row(out);
    }
  }
  output_adapter_close(out);
  output_adapter_destroy(out);
}

// The draws of simulation `index` into its slot; rng_lock is held.
void make_draws(LP* lp, int32_t index, Rlp_Simulation_Slot& slot) {
  slot.bad_product = -1;
  slot.bad_point = -1;
  if (index > 0) {
    const int32_t K = lp->numProdAndGridValues;
    slot.demand = lp_alloc<double>(K, "lp->numProdAndGridValues*sizeof(double)");
    draw_demand(lp, slot.demand);
    for (int32_t j = 0; j < lp->numProducts && slot.bad_product < 0; ++j) {
      const Rlp_Product* p = getRlpProduct(lp, j);
      for (int32_t i = 0; i < p->price_grid_list.size; ++i) {
        if (!std::isfinite(slot.demand[p->first_grid_value_idx + i])) {
          slot.bad_product = j;
          slot.bad_point = i;
          break;
        }
      }
    }
    if (base_debug_flag_enabled("opt_debug_rlp_dmdSim")) write_demand_scenario(lp, index, slot.demand);
  }
  slot.perturbation = lp_alloc<double>(lp->numConstrs, "lp->numConstrs*sizeof(double)");
  for (int32_t row = 0; row < lp->numConstrs; ++row) {
    const char sense = lp->rowSense[row];
    slot.perturbation[row] = sense == 'G' || sense == 'L' ? rng_uniform(&lp->manager->rng) : 0.0;
  }
  slot.drawn = 1;
}

// Takes simulation k's draws, making first those of every lower index not made yet. False when
// rng_lock cannot be had.
bool take_draws(LP* master, int32_t k, Rlp_Simulation_Slot* mine) {
  Rlp_Simulations* sims = master->simulations;
  Held_Lock lock(master->manager->rng_lock);
  if (!lock.held()) return false;
  while (sims->next_draw <= k) {
    make_draws(master, sims->next_draw, sims->slots[sims->next_draw]);
    sims->next_draw += 1;
  }
  Rlp_Simulation_Slot& slot = sims->slots[k];
  *mine = slot;
  slot.demand = nullptr;
  slot.perturbation = nullptr;
  return true;
}

// Adds the ended slots at the front to the manager's sums, in index order; bid_price_lock is
// held. The last call (every simulation over) takes every slot left and skips those that never
// ended.
void add_ended_slots(LP* master, bool last = false) {
  Rlp_Simulations* sims = master->simulations;
  Belu_Opt_Manager* m = master->manager;
  const int32_t S = master->numServicePeriods;
  while (sims->next_sum < sims->count) {
    Rlp_Simulation_Slot& slot = sims->slots[sims->next_sum];
    const int32_t ended = load(slot.ended);
    if (ended == 0 && !last) break;
    if (ended == 1) {
      m->num_successful_simulations += 1;
      base_log("PERF", "Finished %d RLP simulations for instance %d.\n",
               m->num_successful_simulations, m->instance->id);
      for (int32_t j = 0; j < master->numProducts; ++j) {
        const Rlp_Product* p = getRlpProduct(master, j);
        for (int32_t i = 0; i < p->price_grid_list.size; ++i) {
          opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(p->price_grid_list, i)->prodBidPrice +=
              slot.P[p->first_grid_value_idx + i];
        }
      }
      for (int32_t r = 0; r < master->numResources; ++r) {
        for (int32_t n = 0; n < S; ++n) m->bid_price[n][r] += slot.B[r * S + n];
      }
      for (int32_t e = 0; e < master->numOfEdges && slot.Y != nullptr; ++e) {
        const Upgrade_Edge& edge = m->upgrade_edge_list[e];
        for (int32_t n = 0; n < S; ++n) {
          m->ovbk_stats[n][edge.to].upgrades_in += slot.Y[e * S + n];
          m->ovbk_stats[n][edge.from].upgrades_out += slot.Y[e * S + n];
        }
      }
    }
    release_contribution(master, slot);
    sims->next_sum += 1;
  }
}

// Ends simulation k without a contribution: its slot no longer holds up the sums.
void end_without(LP* master, int32_t k) {
  Rlp_Simulations* sims = master->simulations;
  store(sims->slots[k].ended, 2);
  Held_Lock lock(master->manager->bid_price_lock);
  if (lock.held()) add_ended_slots(master);
}

// The values of a solved copy a simulation contributes; false when a read failed.
bool read_contribution(LP* copy, Rlp_Simulation_Slot* c) {
  c->P = lp_alloc<double>(copy->numProdAndGridValues, "sizeof(double)*lp->numProdAndGridValues");
  c->B = lp_alloc<double>(bid_price_cells(copy), "sizeof(double)*lp->numResources*lp->numServicePeriods");
  c->Y = lp_alloc<double>(upgrade_cells(copy), "sizeof(double)*E*S");
  if (c->P != nullptr && belu_opt_dlp_value_function_diff(copy, c->P) != 0) return false;
  if (c->B != nullptr && belu_opt_dlp_get_duals(copy, c->B) != 0) return false;
  if (c->Y != nullptr && read_block(copy, ZRLNQS_VEC_VALUES, copy->var_y, c->Y) != 0) {
    base_log(kDebugRlp, "UNABLE TO OBTAIN OPTIMAL VALUES FOR VARIABLE Y\n");
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

void belu_opt_rlp_simulations_create(LP* lp, int32_t count) {
  auto* sims = static_cast<Rlp_Simulations*>(BASE_MALLOC(sizeof(Rlp_Simulations)));
  sims->count = count;
  sims->slots = lp_alloc<Rlp_Simulation_Slot>(count, "num_rlp_scenarios * sizeof(Rlp_Simulation_Slot)");
  for (int32_t k = 0; k < count; ++k) sims->slots[k] = Rlp_Simulation_Slot{};
  lp->simulations = sims;
}

void belu_opt_rlp_simulations_free(LP* lp) {
  Rlp_Simulations* sims = lp->simulations;
  if (sims == nullptr) return;
  for (int32_t k = 0; k < sims->count; ++k) {
    release_draws(lp, sims->slots[k]);
    release_contribution(lp, sims->slots[k]);
  }
  lp_release(sims->slots, sims->count);
  BASE_FREE(sims, sizeof(Rlp_Simulations));
  lp->simulations = nullptr;
}

void belu_opt_rlp_simulations_finish(LP* master) {
  if (master->simulations != nullptr) add_ended_slots(master, true);
}

double belu_opt_rlp_positive_random(LP* lp, double M, double S) {
  Belu_Opt_Manager* m = lp->manager;
  base_assert(M >= kEps ? 1 : 0, "mean >= EPS", __FILE__, __LINE__,
              "RLP: positive random variable with invalid mean!");
  if (S < kEps) return M;
  const double p = lp->normalUseThreshold;
  bool normal = false;
  if (m->instance->demand_distribution == 1) {
    if (p > 1.0 - kEps) {
      normal = true;
    } else if (p >= kEps) {
      normal = -M / S <= prob_normal_quantile(p);
    }
  }
  if (normal) return M + S * rng_normal(&m->rng);
  const double k = (M / S) * (M / S);
  // A shape beyond the doubles (M/S above 1e154) would never leave the gamma sampler; such a
  // variable is its mean to the last bit.
  if (std::isinf(k)) return M;
  if (k > 0.04) return (M / k) * rng_gamma(&m->rng, k);
  // Lognormal. When (S/M)^2 leaves the doubles, ln(1 + 1/k) is 2 ln(S/M) to the last bit.
  const double inverse = 1.0 / k;
  const double sigma2 =
      std::isfinite(inverse) ? std::log(1.0 + inverse) : 2.0 * (std::log(S) - std::log(M));
  const double z = rng_normal(&m->rng);
  const double exponent = std::log(M) - sigma2 / 2.0 + std::sqrt(sigma2) * z;
  // A draw beyond the doubles is not a number the LP can take: it fails its simulation.
  if (exponent > std::log(DBL_MAX)) return HUGE_VAL;
  return checked_exp(exponent);
}

double* belu_opt_rlp_random_demand(LP* lp, int32_t j, double* out, const double* given) {
  const Rlp_Product* p = getRlpProduct(lp, j);
  const int32_t n = p->price_grid_list.size;
  const int32_t r = p->ref_price_idx;
  if (r < 0) {
    for (int32_t i = 0; i < n; ++i) out[i] = 0.0;
    return out + n;
  }
  const Belu_Opt_Los_Prod_Demand* ref = getPriceGrid(lp, j, r);
  const double m_r = ref->demand;
  const double v_r = ref->demand_var;
  const double s_r = std::sqrt(v_r);
  const double x = given != nullptr ? *given : belu_opt_rlp_positive_random(lp, m_r, s_r);
  for (int32_t i = 0; i < n; ++i) {
    const Belu_Opt_Los_Prod_Demand* d = getPriceGrid(lp, j, i);
    if (d->demand < kEps) {
      out[i] = 0.0;
    } else if (s_r < kEps) {
      out[i] = d->demand;
    } else {
      const double y = i == r ? x : d->demand + (x - m_r) * std::sqrt(d->demand_var / v_r);
      out[i] = y > 0.001 || std::isnan(y) ? y : 0.0;
    }
  }
  return out + n;
}

void belu_opt_run_one_simulation(void* argument, Command*) {
  auto* context = static_cast<Simulation_Context*>(argument);
  LP* master = context->lp;
  const int32_t k = context->index;
  Belu_Opt_Manager* m = master->manager;
  Belu_Instance* in = m->instance;
  const int32_t id = in->id;
  base_assert(master->simulations != nullptr && k >= 0 && k < master->simulations->count ? 1 : 0,
              "k < num_rlp_scenarios", __FILE__, __LINE__, "RLP: simulation without its slot");
  if (belu_instance_is_failed(in)) {
    store(master->simulations->slots[k].ended, 2);
    return;
  }
  base_log("PERF", "Running instance %d simulation %d\n", id, k);
  LP* copy = belu_opt_dlp_copy(master);
  // The copy's arrays go with the chunk's pool; its solver problem does not.
  const On_Unwind drop_problem([&] {
    if (copy != nullptr) lp_solver_drop_problem(copy->solverProblem);
  });
  Rlp_Simulation_Slot mine{};
  auto fail = [&](int32_t state) {
    release_draws(master, mine);
    release_contribution(master, mine);
    belu_opt_dlp_copy_free(copy);
    copy = nullptr;
    belu_instance_set_status(in, state);
    end_without(master, k);
  };
  if (!take_draws(master, k, &mine)) {
    base_log("ERROR2", "Unable to get a Lock for random number generator.\n");
    fail(2);
    return;
  }
  if (mine.bad_product >= 0) {
    const Belu_Opt_Los_Prod_Demand* f = first_point(getRlpProduct(master, mine.bad_product));
    base_log("ERROR2",
             "Instance %d simulation %d: the drawn demand of RLP product %d (product %d, "
             "segment %d, night %d, length of stay %d), price point %d is not a finite number; "
             "the simulation is not counted.\n",
             id, k, mine.bad_product, f->prod_cs->product->id, f->prod_cs->cs->id, f->arrival_dt,
             f->los, mine.bad_point);
    fail(2);
    return;
  }
  if (mine.demand != nullptr) belu_opt_dlp_place_demand(copy, mine.demand);
  if (belu_opt_dlp_occupancy_goals(copy) != 0) {
    base_log(kDebugRlp, "UNABLE TO SET OCCUPANCY GOALS\n");
    base_log("ERROR2", "Unable to solve occupancy goals for instance %d simulation %d\n", id, k);
    fail(2);
    return;
  }
  // The numbers were drawn by the master's senses: a linkage row that the drawn demand turned
  // from E to L has 0, and one turned from L to E is not perturbed.
  for (int32_t row = 0; row < copy->numConstrs; ++row) {
    if (copy->rowSense[row] == 'G') copy->rhs[row] -= kPerturbation * mine.perturbation[row];
    if (copy->rowSense[row] == 'L') copy->rhs[row] += kPerturbation * mine.perturbation[row];
  }
  release_draws(master, mine);
  belu_opt_dlp_set_objective(copy);
  int32_t r = belu_opt_dlp(copy);
  if (r == 0 && base_debug_flag_enabled("deg_rlp")) belu_opt_rlp_report_degeneracy(copy);
  // A solution whose values cannot be read is no solution: the simulation fails.
  if (r <= 1 && !read_contribution(copy, &mine)) r = 2;
  if (r >= 2) {
    base_log("ERROR2", "Unable to solve instance %d simulation %d\n", id, k);
    fail(2);
    return;
  }
  belu_opt_dlp_copy_free(copy);
  copy = nullptr;
  {
    Held_Lock lock(m->bid_price_lock);
    if (!lock.held()) {
      base_log("ERROR2", "Unable to get a Lock for bid prices.\n");
      release_contribution(master, mine);
      belu_instance_set_status(in, 2);
      store(master->simulations->slots[k].ended, 2);
      return;
    }
    Rlp_Simulation_Slot& slot = master->simulations->slots[k];
    slot.P = mine.P;
    slot.B = mine.B;
    slot.Y = mine.Y;
    store(slot.ended, 1);
    if (base_debug_flag_enabled(kDebugRlp)) {
      belu_opt_rlp_write_product_bid_price(mine.P, id, k, master, 0);
    }
    add_ended_slots(master);
  }
  base_log("PERF", "Completed instance %d simulation %d\n", id, k);
  if (r == 1) belu_instance_set_status(in, 1);
}

}  // extern "C"
