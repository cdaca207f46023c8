// Cancel-rebook in the deterministic LP: network A of dlp_test.cpp (pair A, product 1 on room
// type 10) with a second pair B (product 2 on the same room type) selling night 100 at 50
// (demand 5), and 2 rooms of A on the books for night 100 (revenue 200) whose guests may cancel
// and rebook into B at rate 0.3 with a penalty of 10 (an amount).
//
// The entry's refund is 200 / 2 - 10 = 90; its row cr + 50 t(B) >= 90 with t(B) = 1 makes
// cr = 40, which costs 2 x 0.3 x 40 = 24. B sells nothing (50 is below the night's bid price
// 100), so the optimum is 2120 - 24 = 2096 with the duals of network A (glpsol: 2096, 100, 80).
// Product bid prices: A's night-100 stay 100 + 0.3 x max(100 - (50 + 10), 0) = 112; B's 100;
// A's night-101 and two-night stays have no B product on their stay: 80 and 180.
#include <gtest/gtest.h>

#include <vector>

#include "base/memory.h"
#include "lp/rlp/rlp_test_support.h"
#include "support/base_fixture.h"
#include "support/opt_instance_builder.h"

namespace {

using belu_test::Opt_Instance_Builder;

class Dlp_Cancel_Rebook : public belu_test::Rlp_Fixture<belu_test::Base_Test> {
 protected:
  void add(Belu_Prod_Cs* pair, int32_t arrival, int32_t los, double price, double demand) {
    belu_test::add_rlp_product(m_, pair, arrival, los, {{price, demand}});
  }

  // Builds and solves the network of the header.
  void build() {
    Opt_Instance_Builder b(5, 100, 101, 99, 2);
    Belu_Resource* r10 = b.add_resource(10);
    for (int32_t period : {100, 101}) {
      belu_resource_set_capacity(r10, period, 10);
      belu_resource_set_cost_of_walk(r10, period, 50.0);
    }
    Belu_Customer_Segment* cs = b.add_segment(1);
    Belu_Prod_Cs* a = b.add_prod_cs(b.add_product(1, {{r10, 1}}), cs, "AS");
    Belu_Prod_Cs* bp = b.add_prod_cs(b.add_product(2, {{r10, 1}}), cs, "AS");
    b.set_service_lengths({1, 2});
    instance_ = b.build();
    instance_->upgrade_by_service_length = 0;
    instance_->num_overbooking_scenarios = 1;
    instance_->num_rlp_scenarios = 1;
    instance_->has_cancel_rebook = 1;
    auto* term = static_cast<Cancel_Rebook_Info*>(BASE_MALLOC(sizeof(Cancel_Rebook_Info)));
    term->prod_cs = bp;
    term->cancel_rebook_rate = 0.3;
    term->penalty = 10;
    term->penalty_type = 2;
    opt_ref_list_init(&a->cancel_rebook_list, 1);
    opt_ref_list_append(&a->cancel_rebook_list, term);
    a->sold_lists = static_cast<Sold_List**>(BASE_MALLOC(2 * sizeof(Sold_List*)));
    a->sold_lists[0] = static_cast<Sold_List*>(BASE_MALLOC(sizeof(Sold_List)));
    opt_ref_list_init(a->sold_lists[0], 1);
    auto* booking = static_cast<Sold_Info*>(BASE_MALLOC(sizeof(Sold_Info)));
    booking->sold = 2;
    booking->revenue = 200;
    booking->service_length = 1;
    booking->service_start = 100;
    opt_ref_list_append(a->sold_lists[0], booking);

    create_manager();
    add(a, 100, 1, 100, 12);
    add(a, 101, 1, 120, 8);
    add(a, 100, 2, 180, 6);
    add(bp, 100, 1, 50, 5);
    ASSERT_TRUE(init_master()) << journal().text();
    int32_t rc = -1;
    ASSERT_TRUE(guarded([&] { rc = belu_test::build_and_solve_master(lp_); })) << journal().text();
    ASSERT_EQ(rc, 0) << journal().text();
  }
};

TEST_F(Dlp_Cancel_Rebook, RefundLossAndProductBidPrices) {
  build();
  if (HasFatalFailure()) return;
  // The entry, its column and its row.
  ASSERT_EQ(lp_->cancelRebookDataSize, 1);
  const CancelRebookDataForRLP& e = lp_->cancelRebookData[0];
  EXPECT_EQ(e.fromProd, 0);
  EXPECT_EQ(e.ssIdx, 0);
  EXPECT_EQ(e.sold, 2);
  EXPECT_DOUBLE_EQ(e.refund, 90.0);
  EXPECT_DOUBLE_EQ(e.rebookRate, 0.3);
  ASSERT_EQ(e.toRLPProdSize, 1);
  EXPECT_EQ(e.toRLPProd[0], 3);
  EXPECT_EQ(lp_->numCancelRebookConstrs, 1);
  EXPECT_DOUBLE_EQ(lp_->obj[getIdxForVar_CancelRebook(lp_, 0)], -0.6);
  EXPECT_EQ(belu_opt_dlp_find_rebook_product(0, lp_), 0);
  // The booking's shows on its stay (room type 10, night 0, length index 0).
  EXPECT_DOUBLE_EQ(lp_->onBooksByResAndSS_SL[getSsSlIndex(lp_, 0, 0)], 2.0);
  EXPECT_NEAR(lp_->objValue, 2096.0, 1e-6);
  double P[4] = {};
  ASSERT_EQ(belu_opt_dlp_value_function_diff(lp_, P), 0);
  EXPECT_NEAR(P[0], 112.0, 1e-6);
  EXPECT_NEAR(P[1], 80.0, 1e-6);
  EXPECT_NEAR(P[2], 180.0, 1e-6);
  EXPECT_NEAR(P[3], 100.0, 1e-6);
}

// The forecast with every product offered: the LP is the one above (x = 8, 8, 2, 0 and cr =
// 40, since B's one price point is offered either way). Night 100: A's stay 8 rooms at 100, the
// two-night stay 2 rooms at 180 a night, the 2 rooms on the books at 100 each: 12 rooms and
// 800 + 180 + 200 = 1180, less the rebooked revenue 40 x 100% x 0.3 x 2 / (1 x 100) = 24 of the
// stay the entry rebooks from: 1156. 12 rooms exceed the capacity 10 without walks, so 2 go
// (x 10/12, with a warning). Night 101: 8 + 2 rooms, 960 + 180 = 1140.
TEST_F(Dlp_Cancel_Rebook, ForecastSubtractsTheRebookedRevenue) {
  build();
  if (HasFatalFailure()) return;
  for (int32_t j = 0; j < 4; ++j) {
    opt_ref_list_at<Rlp_Product>(m_->rlp_product_list, j)->chosen_pp = 0;
  }
  int32_t rc = -1;
  ASSERT_TRUE(guarded([&] { rc = belu_opt_rlp_ocpn_rev_fcst(lp_); })) << journal().text();
  ASSERT_EQ(rc, 0) << journal().text();
  EXPECT_NEAR(m_->ocpn_rev_fcst[0][0][0].occupancy, 10.0, 1e-6);
  EXPECT_NEAR(m_->ocpn_rev_fcst[0][0][0].revenue, 1156.0 * 10.0 / 12.0, 1e-6);
  EXPECT_NEAR(m_->ocpn_rev_fcst[1][0][0].occupancy, 10.0, 1e-6);
  EXPECT_NEAR(m_->ocpn_rev_fcst[1][0][0].revenue, 1140.0, 1e-6);
  // With B closed nothing can be rebooked: no correction.
  opt_ref_list_at<Rlp_Product>(m_->rlp_product_list, 3)->chosen_pp = -1;
  ASSERT_TRUE(guarded([&] { rc = belu_opt_rlp_ocpn_rev_fcst(lp_); })) << journal().text();
  ASSERT_EQ(rc, 0) << journal().text();
  EXPECT_NEAR(m_->ocpn_rev_fcst[0][0][0].revenue, 1180.0 * 10.0 / 12.0, 1e-6);
}

}  // namespace
