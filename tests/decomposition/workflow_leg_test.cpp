// Workflow 1 through its driver on a small hotel with the engine's own steps: the results obey
// the optimiser's invariants, the occupancy forecast stays within the capacities, and the
// results are the same on every run, and the same whether the instances run one after another
// or on several threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/command.h"
#include "base/memory.h"
#include "decomposition/decomp_driver.h"
#include "decomposition/demand_fixture.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "service/runtime/task_manager.h"
#include "support/base_fixture.h"
#include "support/opt_instance_builder.h"

namespace {

using belu_test::Opt_Instance_Builder;
using belu_test::Point;
using belu_test::set_cell;

constexpr int32_t kNights = 7;

const Belu_Opt_Steps* workflow_steps() {
  return belu_opt_default_steps();
}

// A booking on hand of the pair arriving on night slot d for one night.
void book(Belu_Prod_Cs* pair, int32_t d, int32_t sold, double revenue) {
  if (pair->sold_lists == nullptr) {
    pair->sold_lists = static_cast<Sold_List**>(BASE_MALLOC(kNights * sizeof(Sold_List*)));
  }
  if (pair->sold_lists[d] == nullptr) {
    pair->sold_lists[d] = static_cast<Sold_List*>(BASE_MALLOC(sizeof(Sold_List)));
    opt_ref_list_init(pair->sold_lists[d], 1);
  }
  auto* s = static_cast<Sold_Info*>(BASE_MALLOC(sizeof(Sold_Info)));
  s->sold = sold;
  s->revenue = revenue;
  s->cancel_rate = 0.1;
  s->noshow_rate = 0.05;
  s->service_length = 1;
  s->service_start = 100 + d;
  opt_ref_list_append(pair->sold_lists[d], s);
}

// The hotel: nights 100..106; room types 10, 20 and 30 (6, 4 and 2 rooms, none of type 30 on
// night 103) with upgrades 10 -> 20 -> 30; a standard group with a linked member, a yield group
// with an incremental member, and a single anchor; stays of 1 and 2 nights; some bookings on
// hand; bid-price deltas of 5 %.
Belu_Instance* make_hotel(int32_t id) {
  Opt_Instance_Builder b(id, 100, 100 + kNights - 1, 99, 1);
  const int32_t caps[] = {6, 4, 2};
  const double cows[] = {150, 220, 400};
  Belu_Resource* res[3];
  for (int32_t r = 0; r < 3; ++r) {
    res[r] = b.add_resource(10 * (r + 1));
    for (int32_t d = 0; d < kNights; ++d) {
      const int32_t cap = r == 2 && d == 3 ? 0 : caps[r];
      res[r]->effective_capacity[d] = cap;
      res[r]->remaining_capacity[d] = cap;
      res[r]->cost_of_walk[d] = cows[r];
      res[r]->ovbk_upper_bound[d] = 2;
      res[r]->upgrade_upper_bound[d] = 3;
    }
  }
  for (int32_t r = 0; r < 2; ++r) {
    belu_resource_add_upgrade_path(res[r + 1], res[r], nullptr);
    belu_resource_add_upgrade_path(res[r], nullptr, res[r + 1]);
  }
  Belu_Customer_Segment* cs1 = b.add_segment(1);
  Belu_Customer_Segment* cs2 = b.add_segment(2);
  Belu_Prod_Cs* standard = b.add_prod_cs(b.add_product(101, {{res[0], 1}}), cs1, "AS");
  Belu_Prod_Cs* yield = b.add_prod_cs(b.add_product(102, {{res[1], 1}}), cs1, "AY");
  Belu_Prod_Cs* suite = b.add_prod_cs(b.add_product(103, {{res[2], 1}}), cs2, "AS");
  Belu_Prod_Cs* linked = b.add_prod_cs(b.add_product(104, {{res[0], 1}}), cs1, "LS");
  Belu_Prod_Cs* incremental = b.add_prod_cs(b.add_product(105, {{res[1], 1}}), cs2, "LI");
  for (Belu_Prod_Cs* p : {standard, yield, suite, linked, incremental}) {
    p->priceable = 1;
    p->has_price_grid = 1;
  }
  b.add_group(1, 1, standard, {linked});
  b.add_group(2, 1, yield, {incremental});
  b.add_group(3, 1, suite, {});
  b.set_service_lengths({1, 2});
  Belu_Instance* in = b.build();
  in->max_iter = 3;
  in->bid_price_delta_on = 5.0;
  in->leg_bucket_threshold = 1.0;
  in->leg_bucket_factor = 0.98;
  in->ovbk_upper_bound = static_cast<int32_t*>(BASE_MALLOC(kNights * sizeof(int32_t)));
  for (int32_t d = 0; d < kNights; ++d) in->ovbk_upper_bound[d] = d == 5 ? 1 : -1;

  const NoShowFcst washes = {0.1, 0.05, 50.0, 20.0};
  for (int32_t d = 0; d < kNights; ++d) {
    for (int32_t key = 0; key < 2; ++key) {
      const double s = (1.0 + 0.1 * d) * (key == 0 ? 1.0 : 1.8);
      const double more = d == 3 || d == 4 ? 2.0 : 1.0;  // a busy midweek
      set_cell(in, standard, d, key, -1,
               {{120 * s, 0, 4 * more, 2}, {100 * s, 0, 6 * more, 2.5}, {80 * s, 0, 9 * more, 3}},
               &washes);
      set_cell(in, linked, d, key, -1,
               {{110 * s, 0, 1, 1}, {95 * s, 0, 2, 1}, {75 * s, 0, 3, 1.5}});
      set_cell(in, yield, d, key, -1,
               {{180 * s, 5, 2 * more, 1}, {150 * s, 5, 3 * more, 1.5}, {120 * s, 5, 5, 2}},
               &washes);
      set_cell(in, incremental, d, key, -1,
               {{170 * s, 0, 1, 1}, {140 * s, 0, 1.5, 1}, {110 * s, 0, 2, 1}});
      set_cell(in, suite, d, key, -1, {{300 * s, 0, 1 * more, 1}, {250 * s, 0, 2 * more, 1}});
    }
  }
  book(standard, 1, 2, 240);
  book(yield, 3, 1, 190);
  res[0]->remaining_capacity[1] -= 2;
  res[1]->remaining_capacity[3] -= 1;
  return in;
}

// Everything the result tables are made from, in one list of numbers.
std::vector<double> snapshot(const Belu_Opt_Manager* m) {
  std::vector<double> v;
  for (int32_t d = 0; d < m->num_od; ++d) {
    v.push_back(m->house_overbooking_limit[d]);
    for (int32_t r = 0; r < m->num_rc; ++r) {
      const Belu_Opt_RC_Data& rc = m->rc_data[d][r];
      const Belu_Opt_Bid_Price_Matrix& x = m->bid_price_matrix[d][r];
      v.insert(v.end(), {m->bid_price[d][r], static_cast<double>(rc.vc),
                         static_cast<double>(rc.overbooking_limit),
                         static_cast<double>(rc.shift_in), static_cast<double>(rc.shift_out),
                         x.bid_price_delta, static_cast<double>(x.ceiling)});
      v.insert(v.end(), x.bid_prices, x.bid_prices + x.max_vc + 1);
      const OD_RC_Leg_Demand& legs = m->leg_demand_2[d][r];
      for (int32_t i = 0; i < legs.size; ++i) {
        v.push_back(opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(legs, i)->pl);
      }
    }
  }
  for (int32_t i = 0; i < m->rlp_product_list.size; ++i) {
    v.push_back(opt_ref_list_at<Rlp_Product>(m->rlp_product_list, i)->chosen_pp);
  }
  const uint64_t cells = static_cast<uint64_t>(m->num_od) * m->num_rc * m->num_cs;
  const double* fcst = &m->ocpn_rev_fcst[0][0][0].occupancy;
  v.insert(v.end(), fcst, fcst + 3 * cells);
  return v;
}

void run_task(void* manager, Command*) {
  belu_opt_run_with_steps(static_cast<Belu_Opt_Manager*>(manager), workflow_steps());
}

class Workflow_Leg_Test : public belu_test::Base_Test {
 protected:
  Belu_Opt_Manager* make(int32_t id) {
    return belu_opt_manager_create_with_steps(make_hotel(id), workflow_steps());
  }
  Command cmd_{};
};

TEST_F(Workflow_Leg_Test, ResultsKeepTheOptimisersInvariants) {
  Belu_Opt_Manager* m = make(1);
  ASSERT_TRUE(guarded([&] { run_task(m, nullptr); })) << journal().text();
  ASSERT_FALSE(belu_instance_is_failed(m->instance)) << journal().text();
  EXPECT_GE(m->iteration, 2);
  int32_t sold_out = 0;
  for (int32_t d = 0; d < m->num_od; ++d) {
    for (int32_t r = 0; r < m->num_rc; ++r) {
      SCOPED_TRACE(testing::Message() << "night " << d << " resource " << r);
      const Belu_Opt_RC_Data& rc = m->rc_data[d][r];
      const Belu_Opt_Bid_Price_Matrix& x = m->bid_price_matrix[d][r];
      ASSERT_GE(x.max_vc, 1);
      for (int32_t k = 1; k <= x.max_vc; ++k) {
        EXPECT_LE(x.bid_prices[k], x.bid_prices[k - 1]) << k;
        EXPECT_GE(x.bid_prices[k], 0.0) << k;
      }
      EXPECT_GE(m->bid_price[d][r], 0.0);
      EXPECT_EQ(x.vc_index, std::min(std::max(rc.vc, 0), x.max_vc));
      // The authorised capacity lies between the rooms left and their bound.
      EXPECT_GE(rc.overbooking_limit, 0);
      EXPECT_LE(rc.overbooking_limit, 2);
      const int32_t authorised = std::max(0, rc.remaining_capacity + rc.overbooking_limit);
      const OD_RC_Leg_Demand& legs = m->leg_demand[d][r];
      if (authorised == 0 && legs.size > 0) {
        // A sold-out night is priced at least at its best open rate.
        sold_out += 1;
        const double price =
            std::max(x.bid_prices[0],
                     rc.avg_cow + opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(legs, 0)->leg_rate);
        for (int32_t i = 0; i < legs.size; ++i) {
          EXPECT_GE(price, opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(legs, i)->leg_rate);
        }
      }
      const OD_RC_Leg_Demand& protected_legs = m->leg_demand_2[d][r];
      for (int32_t i = 0; i < protected_legs.size; ++i) {
        const double pl = opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(protected_legs, i)->pl;
        EXPECT_GE(pl, 0.0);
        EXPECT_LE(pl, std::max(authorised, x.vc_index));
      }
    }
  }
  EXPECT_GE(sold_out, 1);  // room type 30 on night 103
  // The forecast keeps every room type within its capacity (so within capacity and
  // overbooking), and what it fills brings revenue.
  double occupied = 0.0;
  for (int32_t d = 0; d < m->num_od; ++d) {
    for (int32_t r = 0; r < m->num_rc; ++r) {
      SCOPED_TRACE(testing::Message() << "night " << d << " resource " << r);
      double occupancy = 0.0;
      for (int32_t s = 0; s < m->num_cs; ++s) {
        const Belu_Opt_OcpnRev_Fcst& f = m->ocpn_rev_fcst[d][r][s];
        EXPECT_GE(f.occupancy, -1e-9);
        EXPECT_GE(f.revenue, 0.0);
        if (f.occupancy > 1e-6) {
          EXPECT_GT(f.revenue, 0.0);
        }
        occupancy += f.occupancy;
      }
      const int32_t capacity = m->instance->resource_list[r]->effective_capacity[d];
      EXPECT_LE(occupancy, capacity + 1e-6);
      EXPECT_LE(occupancy, capacity + m->rc_data[d][r].overbooking_limit + 1e-6);
      occupied += occupancy;
    }
  }
  EXPECT_GT(occupied, 1.0);
  // Every product's decision is a price point, closed, or a closed yield anchor's code.
  for (int32_t i = 0; i < m->rlp_product_list.size; ++i) {
    const auto* p = opt_ref_list_at<Rlp_Product>(m->rlp_product_list, i);
    const int32_t n = p->price_grid_list.size;
    EXPECT_TRUE(p->chosen_pp == -1 || (p->chosen_pp >= 0 && p->chosen_pp < n) ||
                (p->chosen_pp <= -10 && -10 - p->chosen_pp < n))
        << i << ": " << p->chosen_pp;
  }
  belu_opt_manager_delete(m);
}

// The same instance twice in a row, then several at once on 1 and on 4 worker threads: every
// result is the same, to the last bit.
TEST_F(Workflow_Leg_Test, SameResultsOnEveryRunAndWithAnyNumberOfThreads) {
  Belu_Opt_Manager* first = make(1);
  run_task(first, nullptr);
  ASSERT_FALSE(belu_instance_is_failed(first->instance));
  const std::vector<double> expected = snapshot(first);
  belu_opt_manager_delete(first);

  const std::string path = std::filesystem::temp_directory_path().string();
  for (int32_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    cmd_.max_cpu_threads = threads;
    Task_Manager* tm = task_manager_create(&cmd_, pool(), 1, 0, 0);
    std::vector<Belu_Opt_Manager*> managers;
    for (int32_t i = 0; i < 4; ++i) {
      managers.push_back(make(1));
      task_manager_add_task(i + 1, run_task, "belu_opt_workflow_decomp", nullptr, path.c_str(),
                            managers[i], tm);
    }
    ASSERT_TRUE(guarded([&] { task_manager_run(tm); })) << journal().text();
    task_manager_destroy(tm);
    for (Belu_Opt_Manager* m : managers) {
      EXPECT_FALSE(belu_instance_is_failed(m->instance));
      const std::vector<double> got = snapshot(m);
      ASSERT_EQ(got.size(), expected.size());
      EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(double)), 0);
      belu_opt_manager_delete(m);
    }
  }
}

// One instance alone with its nights on 2, 3 and 4 threads: every result is the same as with
// one, to the last bit (the largest change of a bid price and the first failure are taken in
// night order).
TEST_F(Workflow_Leg_Test, SameResultsWithItsNightsOnSeveralThreads) {
  Belu_Opt_Manager* first = make(1);
  run_task(first, nullptr);
  ASSERT_FALSE(belu_instance_is_failed(first->instance));
  const std::vector<double> expected = snapshot(first);
  const int32_t iterations = first->iteration;
  belu_opt_manager_delete(first);

  // The nights' threads are made for the context's command.
  cmd_.workflow = 1;
  context()->command = &cmd_;
  for (int32_t workers : {2, 3, 4}) {
    SCOPED_TRACE(workers);
    Belu_Opt_Manager* m = make(1);
    m->night_workers = workers;
    ASSERT_TRUE(guarded([&] { run_task(m, nullptr); })) << journal().text();
    EXPECT_FALSE(belu_instance_is_failed(m->instance));
    EXPECT_EQ(m->iteration, iterations);
    const std::vector<double> got = snapshot(m);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(double)), 0);
    belu_opt_manager_delete(m);
  }
  context()->command = nullptr;
}

}  // namespace
