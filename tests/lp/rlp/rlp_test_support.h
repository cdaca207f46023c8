// Set-up shared by the tests of workflow 2's LP: RLP products built by hand, the master LP over
// them, and a fixture that owns the manager and the master.
#ifndef BELU_TESTS_LP_RLP_TEST_SUPPORT_H
#define BELU_TESTS_LP_RLP_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <vector>

#include "base/memory.h"
#include "decomposition/demand_fixture.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_tables.h"
#include "lp/rlp/rlp_init.h"
#include "lp/rlp/rlp_lp.h"

namespace belu_test {

struct Rlp_Point {
  double price;
  double demand;
};

// Appends an RLP product of its own (type 1, its own anchor) selling the pair's stay, with one
// demand record per price point; the records also go to the manager's list of all records.
inline Rlp_Product* add_rlp_product(Belu_Opt_Manager* m, Belu_Prod_Cs* pair, int32_t arrival,
                                    int32_t los, const std::vector<Rlp_Point>& points) {
  auto* p = static_cast<Rlp_Product*>(BASE_MALLOC(sizeof(Rlp_Product)));
  p->type = 1;
  p->anchor_idx = m->rlp_product_list.size;
  opt_ref_list_init(&p->price_grid_list, static_cast<int32_t>(points.size()));
  for (const Rlp_Point& x : points) {
    auto* d = static_cast<Belu_Opt_Los_Prod_Demand*>(BASE_MALLOC(sizeof(Belu_Opt_Los_Prod_Demand)));
    d->prod_cs = pair;
    d->arrival_dt = arrival;
    d->los = los;
    d->hb_id = -1;
    d->demand = x.demand;
    d->price = x.price;
    d->los_price = x.price;
    d->rlp_product_idx = m->rlp_product_list.size;
    opt_ref_list_append(&p->price_grid_list, d);
    opt_ref_list_append(&m->all_los_demand_list, d);
  }
  opt_ref_list_append(&m->rlp_product_list, p);
  return p;
}

inline Belu_Opt_Los_Prod_Demand* price_point(Rlp_Product* p, int32_t i) {
  return opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(p->price_grid_list, i);
}

// Lays out, builds and solves the master; the build's result, else the solve's.
inline int32_t build_and_solve_master(LP* lp) {
  belu_opt_dlp_setup(lp);
  int32_t r = belu_opt_dlp_build(lp);
  if (r == 0) r = belu_opt_dlp(lp);
  return r;
}

// What the preparation task does once the master is solved: fixes its overbooking columns from
// the solution, rebuilds the rows that depend on them and releases the solver problem.
inline void fix_overbooking_and_release(LP* lp) {
  belu_opt_dlp_set_eta_bounds(lp);
  belu_opt_rlp_ovbk_values(lp, 0);
  belu_opt_dlp_capacity_rows(lp);
  belu_opt_dlp_ovbk_upgrade_rows(lp);
  belu_opt_dlp_free_problem(lp);
}

// Owns the manager m_ of instance_ and the master lp_ over its RLP products.
template <class Base>
class Rlp_Fixture : public Base {
 protected:
  // A manager of instance_ whose creation leaves the bookings on hand unwashed.
  void create_manager() { m_ = make_demand_manager(instance_); }

  // Prepares the RLP products added to m_ and allocates the master over them; false when the
  // preparation did not end normally.
  bool init_master(double normal_use_threshold = 0.0) {
    if (!this->guarded([&] { belu_opt_rlp_init(m_); })) return false;
    lp_ = static_cast<LP*>(BASE_MALLOC(sizeof(LP)));
    lp_->manager = m_;
    lp_->normalUseThreshold = normal_use_threshold;
    return true;
  }

  // Lays out, builds and solves the master; the build's result, else the solve's.
  int32_t solve() {
    int32_t r = -1;
    EXPECT_TRUE(this->guarded([&] { r = build_and_solve_master(lp_); })) << this->journal().text();
    return r;
  }

  Rlp_Product* product(int32_t j) { return opt_ref_list_at<Rlp_Product>(m_->rlp_product_list, j); }

  void TearDown() override {
    if (lp_ != nullptr) belu_opt_rlp_free_master(lp_, nullptr, 0);
    lp_ = nullptr;
    if (m_ != nullptr) belu_opt_manager_delete(m_);
    m_ = nullptr;
    Base::TearDown();
  }

  Belu_Instance* instance_ = nullptr;
  Belu_Opt_Manager* m_ = nullptr;
  LP* lp_ = nullptr;
};

}  // namespace belu_test

#endif  // BELU_TESTS_LP_RLP_TEST_SUPPORT_H
