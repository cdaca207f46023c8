// The set-up of the randomized LP on a small instance: the product sets by resource, night and
// service length and by resource and night, the grid numbering, the reference price points,
// the rebook targets of bookings on hand, the product images of each sampling level, and the
// teardown, which gives back every byte.
//
// Nights 100 .. 103; resources 10 and 20; service lengths 1 and 2; product 1 uses 10, product 2
// uses 10 and 20; pairs A (product 1) and B (product 2) of segment 1. The RLP products:
//   j0: A from 100 for 1 night, means 3, 1, 1 (reference: the first 1), slice -1, variance 4;
//   j1: B from 101 for 2 nights, means 0 and 1e-7 (no reference);
//   j2: A from 103 for 2 nights (past the horizon's end), means 2 and 5 (reference 2), slice 0;
//   j3: B from 100 for 1 night, means 4 and 4 (reference: the first), slice 1, variance 9.
#include "lp/rlp/rlp_init.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/memory.h"
#include "decomposition/demand_fixture.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "support/base_fixture.h"
#include "support/opt_instance_builder.h"

namespace {

using belu_test::Opt_Instance_Builder;

struct Point {
  double mean;
  double var;
  int32_t hb_id;
};

class Rlp_Init_Test : public belu_test::Base_Test {
 protected:
  void build(int32_t sampling_level, bool with_products = true) {
    Opt_Instance_Builder b(8, 100, 103, 99, 2);
    Belu_Resource* r10 = b.add_resource(10);
    Belu_Resource* r20 = b.add_resource(20);
    belu_resource_add_upgrade_path(r20, r10, nullptr);
    belu_resource_add_upgrade_path(r10, nullptr, r20);
    Belu_Customer_Segment* cs = b.add_segment(1);
    a_ = b.add_prod_cs(b.add_product(1, {{r10, 1}}), cs, "AS");
    b_ = b.add_prod_cs(b.add_product(2, {{r10, 1}, {r20, 1}}), cs, "AS");
    b.set_service_lengths({1, 2});
    instance_ = b.build();
    // A booking of A on night 100 that may be rebooked into B, one of no rooms, and one of a
    // service length the instance does not know.
    term_ = static_cast<Cancel_Rebook_Info*>(BASE_MALLOC(sizeof(Cancel_Rebook_Info)));
    term_->prod_cs = b_;
    opt_ref_list_init(&a_->cancel_rebook_list, 1);
    opt_ref_list_append(&a_->cancel_rebook_list, term_);
    a_->sold_lists = static_cast<Sold_List**>(BASE_MALLOC(4 * sizeof(Sold_List*)));
    a_->sold_lists[0] = static_cast<Sold_List*>(BASE_MALLOC(sizeof(Sold_List)));
    opt_ref_list_init(a_->sold_lists[0], 3);
    for (const auto& [sold, los] :
         std::vector<std::pair<int32_t, int32_t>>{{2, 1}, {0, 1}, {1, 3}}) {
      auto* o = static_cast<Sold_Info*>(BASE_MALLOC(sizeof(Sold_Info)));
      o->sold = sold;
      o->service_length = los;
      o->service_start = 100;
      opt_ref_list_append(a_->sold_lists[0], o);
      bookings_.push_back(o);
    }

    bytes_ = base_memory_total_bytes();
    m_ = belu_test::make_demand_manager(instance_);
    m_->sampling_level = static_cast<uint8_t>(sampling_level);
    if (!with_products) return;
    add(a_, 100, 1, {{3, 0, -1}, {1, 4, -1}, {1, 4, -1}});
    add(b_, 101, 2, {{0, 0, -1}, {1e-7, 0, -1}});
    add(a_, 103, 2, {{2, 0, 0}, {5, 0, 0}});
    add(b_, 100, 1, {{4, 9, 1}, {4, 9, 1}});
  }
  void TearDown() override {
    if (m_ != nullptr) {
      belu_opt_manager_delete(m_);
      if (check_memory_) {
        EXPECT_EQ(base_memory_total_bytes(), bytes_);
      }
    }
    Base_Test::TearDown();
  }

  void add(Belu_Prod_Cs* pair, int32_t arrival, int32_t los, const std::vector<Point>& points) {
    auto* p = static_cast<Rlp_Product*>(BASE_MALLOC(sizeof(Rlp_Product)));
    opt_ref_list_init(&p->price_grid_list, 2);
    for (const Point& x : points) {
      auto* d =
          static_cast<Belu_Opt_Los_Prod_Demand*>(BASE_MALLOC(sizeof(Belu_Opt_Los_Prod_Demand)));
      d->prod_cs = pair;
      d->arrival_dt = arrival;
      d->los = los;
      d->demand = x.mean;
      d->demand_var = x.var;
      d->hb_id = x.hb_id;
      opt_ref_list_append(&p->price_grid_list, d);
      opt_ref_list_append(&m_->all_los_demand_list, d);
    }
    opt_ref_list_append(&m_->rlp_product_list, p);
  }
  std::vector<int32_t> set(const IntList& s) { return {s.items, s.items + s.count}; }
  Rlp_Product* product(int32_t j) { return opt_ref_list_at<Rlp_Product>(m_->rlp_product_list, j); }

  Belu_Instance* instance_ = nullptr;
  Belu_Opt_Manager* m_ = nullptr;
  Belu_Prod_Cs* a_ = nullptr;
  Belu_Prod_Cs* b_ = nullptr;
  Cancel_Rebook_Info* term_ = nullptr;
  std::vector<Sold_Info*> bookings_;
  double bytes_ = 0;
  bool check_memory_ = true;
};

using Sets = std::vector<int32_t>;

TEST_F(Rlp_Init_Test, SetsNumberingReferencesAndRebookTargets) {
  build(0);
  ASSERT_TRUE(guarded([&] { belu_opt_rlp_init(m_); })) << journal().text();
  // By resource, start night and service-length index.
  EXPECT_EQ(m_->Rlp_prod_sets_rsl_pool_size, 6);
  EXPECT_EQ(set(m_->Rlp_prod_sets_rsl[0][0][0]), (Sets{0, 3}));
  EXPECT_EQ(set(m_->Rlp_prod_sets_rsl[1][0][0]), (Sets{3}));
  EXPECT_EQ(set(m_->Rlp_prod_sets_rsl[0][1][1]), (Sets{1}));
  EXPECT_EQ(set(m_->Rlp_prod_sets_rsl[1][1][1]), (Sets{1}));
  EXPECT_EQ(set(m_->Rlp_prod_sets_rsl[0][3][1]), (Sets{2}));
  EXPECT_EQ(m_->Rlp_prod_sets_rsl[0][2][0].count, 0);
  // By resource and night occupied; j2 only on the horizon's last night.
  EXPECT_EQ(m_->Rlp_prod_sets_rs_pool_size, 8);
  const Sets rs[2][4] = {{{0, 3}, {1}, {1}, {2}}, {{3}, {1}, {1}, {}}};
  for (int32_t rc = 0; rc < 2; ++rc) {
    for (int32_t n = 0; n < 4; ++n)
      EXPECT_EQ(set(m_->Rlp_prod_sets_rs[rc][n]), rs[rc][n]) << rc << n;
  }
  // The upgrade graph: 10 -> 20.
  ASSERT_EQ(m_->upgrade_edge_list_size, 1);
  EXPECT_EQ(m_->upgrade_edge_index[0][1], 0);
  // Grid numbering and reference price points.
  const int32_t first[] = {0, 3, 5, 7};
  const int32_t ref[] = {1, -1, 0, 0};
  for (int32_t j = 0; j < 4; ++j) {
    EXPECT_EQ(product(j)->first_grid_value_idx, first[j]) << j;
    EXPECT_EQ(product(j)->ref_price_idx, ref[j]) << j;
  }
  // The booking of 2 rooms can be rebooked into j3 (B on night 100 for 1 night) by the term;
  // the others into nothing.
  ASSERT_EQ(bookings_[0]->rebook_count, 1);
  EXPECT_EQ(bookings_[0]->rebook_products[0], 3);
  EXPECT_EQ(bookings_[0]->rebook_infos[0], term_);
  EXPECT_EQ(bookings_[1]->rebook_count, 0);
  EXPECT_EQ(bookings_[2]->rebook_count, 0);
  EXPECT_EQ(m_->rlp_product_images, nullptr);
}

// Level 2 sums the reference points by night and slice column, level 1 by product, segment,
// night and column. Without dynamic prices there are 2 columns; slice -1 takes column 1.
TEST_F(Rlp_Init_Test, ImagesSumTheReferencePointsByLevel) {
  for (int32_t level : {1, 2, 3}) {
    SCOPED_TRACE(level);
    build(level);
    journal().clear();
    ASSERT_TRUE(guarded([&] { belu_opt_rlp_init(m_); })) << journal().text();
    EXPECT_EQ(belu_opt_rlp_image_windows(m_), 2);
    if (level == 3) {
      EXPECT_EQ(m_->rlp_product_images, nullptr);
      EXPECT_NE(journal().text().find("RLP: unknown value of the SAMPLING_LEVEL= option."),
                std::string::npos);
    } else if (level == 2) {
      auto images = static_cast<Rlp_Images_By_Night>(m_->rlp_product_images);
      EXPECT_DOUBLE_EQ(images[0][1].mean_sum, 5);  // j0 and j3
      EXPECT_DOUBLE_EQ(images[0][1].std_sum, 5);   // 2 + 3
      EXPECT_DOUBLE_EQ(images[3][0].mean_sum, 2);  // j2
      EXPECT_DOUBLE_EQ(images[0][0].mean_sum, 0);
      EXPECT_DOUBLE_EQ(images[1][1].mean_sum, 0);  // j1 has no reference
    } else {
      auto images = static_cast<Rlp_Images_By_Product>(m_->rlp_product_images);
      EXPECT_DOUBLE_EQ(images[0][0][0][1].mean_sum, 1);
      EXPECT_DOUBLE_EQ(images[0][0][0][1].std_sum, 2);
      EXPECT_DOUBLE_EQ(images[1][0][0][1].mean_sum, 4);
      EXPECT_DOUBLE_EQ(images[0][0][3][0].mean_sum, 2);
      EXPECT_DOUBLE_EQ(images[1][0][1][1].mean_sum, 0);
    }
    belu_opt_manager_delete(m_);
    m_ = nullptr;
    EXPECT_EQ(base_memory_total_bytes(), bytes_);
    EXPECT_EQ(bookings_[0]->rebook_count, 0);
  }
}

TEST_F(Rlp_Init_Test, ImageColumnsStayInsideTheTable) {
  EXPECT_EQ(belu_opt_rlp_image_column(-1, 2), 1);
  EXPECT_EQ(belu_opt_rlp_image_column(0, 2), 0);
  EXPECT_EQ(belu_opt_rlp_image_column(1, 2), 1);
  EXPECT_EQ(belu_opt_rlp_image_column(3, 2), 1);
  EXPECT_EQ(belu_opt_rlp_image_column(-1, 1), 0);
}

// An empty product list stops the set-up; an unknown distribution only warns; a negative mean
// stops it.
TEST_F(Rlp_Init_Test, EmptyProductsAndNegativeDemandStopTheSetUp) {
  build(0, false);
  journal().clear();
  EXPECT_FALSE(guarded([&] { belu_opt_rlp_init(m_); }));
  EXPECT_NE(journal().text().find("Empty RLP products set!"), std::string::npos)
      << journal().text();
  belu_opt_manager_delete(m_);
  m_ = nullptr;

  build(0);
  instance_->demand_distribution = 7;
  journal().clear();
  EXPECT_TRUE(guarded([&] { belu_opt_rlp_init(m_); }));
  EXPECT_NE(journal().text().find("RLP: unknown random demand distribution!"), std::string::npos);
  EXPECT_EQ(instance_->status, BELU_STATUS_WARNING);
  belu_opt_manager_delete(m_);
  m_ = nullptr;

  build(0);
  opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(product(2)->price_grid_list, 1)->demand = -1;
  // The failed assertion keeps its message among the thread's error texts.
  check_memory_ = false;
  journal().clear();
  EXPECT_FALSE(guarded([&] { belu_opt_rlp_init(m_); }));
  EXPECT_NE(journal().text().find("RLP: Invalid random demand. Negative mean or variance!"),
            std::string::npos)
      << journal().text();
}

}  // namespace
