// The demand side of the pairs loaded through the load graph from libraries written by the
// tests: a generated library whose every cell is compared with values the test computes from
// the same formulas it wrote the rows with, the booking-window boundary, the bad rows of each
// table with their findings and effects, the order of overrides and price grid, the reach of
// an anchor's override, and the valuing of the stays on the books.
#include "model/demand_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/array_list.h"
#include "base/hash_map.h"
#include "base/memory.h"
#include "base/reverse_map.h"
#include "model/belu_control_grp.h"
#include "model/belu_customer_segment.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "model/belu_res_cs.h"
#include "model/belu_rev_adjustment.h"
#include "model/load_fixture.h"
#include "model/load_tasks.h"
#include "model/model_support.h"
#include "model/product_cs_loading.h"
#include "model/sold_information.h"

namespace {

using belu_test::dq_rows;
using belu_test::Table_Row;

const char kDemandHeader[] =
    "optimization_instance_id:double,customer_segment_id:double,product_id:double,"
    "service_start:double,service_length:double,booking_window_id:double,price_id:double,"
    "demand:double,demand_std:double\n";
const char kPriceHeader[] =
    "optimization_instance_id:double,customer_segment_id:double,product_id:double,"
    "service_start:double,service_length:double,price_id:double,price:double\n";
const char kOverrideHeader[] =
    "optimization_instance_id:double,customer_segment_id:double,product_id:double,"
    "service_start:double,service_length:double,price_id:double\n";
const char kControlHeader[] =
    "optimization_instance_id:double,customer_segment_id:double,product_id:double,"
    "control_group_id:double,control_type:char(8)\n";
const char kRebookHeader[] =
    "optimization_instance_id:double,product_id:double,customer_segment_id:double,"
    "cancel_rebook_rate:double,penalty:double,penalty_type:double\n";
const char kNoshowHeader[] =
    "optimization_instance_id:double,product_id:double,customer_segment_id:double,"
    "service_start:double,service_length:double,cancel_rate:double,noshow_rate:double,"
    "booking_window_id:double\n";
const char kRefundHeader[] =
    "optimization_instance_id:double,product_id:double,customer_segment_id:double,"
    "service_start:double,service_length:double,cancel_refund_pct:double,"
    "noshow_refund_pct:double,booking_window_id:double\n";
const char kAdjustmentHeader[] =
    "optimization_instance_id:double,product_id:double,customer_segment_id:double,"
    "service_start:double,service_length:double,price_id:double,avg_revenue_adjustment:double,"
    "revenue_adjustment_type:double\n";
const char kSoldHeader[] =
    "forecast_instance_id:double,product_id:double,customer_segment_id:double,"
    "service_start:double,service_length:double,sold:double,revenue:double,cancel_rate:double,"
    "noshow_rate:double\n";
const char kDemandOverrideHeader[] =
    "forecast_instance_id:double,product_id:double,customer_segment_id:double,"
    "service_start:double,service_length:double,scale:double\n";
const char kPaceHeader[] =
    "optimization_instance_id:double,customer_segment_id:double,product_id:double,"
    "booking_window_id:double,price_id:double,cumulative_demand:double\n";
const char kPriceDpHeader[] =
    "optimization_instance_id:double,customer_segment_id:double,product_id:double,"
    "price_id:double,price:double\n";
const char kOverrideDpHeader[] =
    "optimization_instance_id:double,customer_segment_id:double,product_id:double,"
    "price_id:double\n";
const char kNoshowDpHeader[] =
    "optimization_instance_id:double,product_id:double,customer_segment_id:double,"
    "noshow_rate:double,booking_window_id:double\n";
const char kRefundDpHeader[] =
    "optimization_instance_id:double,product_id:double,customer_segment_id:double,"
    "cancel_refund_pct:double,noshow_refund_pct:double,booking_window_id:double\n";

std::string csv(std::initializer_list<double> values) {
  std::string line;
  for (double v : values) {
    if (!line.empty()) line += ",";
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    line += text;
  }
  return line + "\n";
}

// One price point of a cell as the tests compare it.
struct Point {
  int32_t price_id;
  double price;
  double revenue_adjustment;
  bool operator==(const Point&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Point& p) {
  return os << "{" << p.price_id << ", " << p.price << ", " << p.revenue_adjustment << "}";
}

struct Demand {
  int32_t booking_window_id;
  int32_t price_id;
  double demand;
  double demand_std;
  bool operator==(const Demand&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Demand& d) {
  return os << "{" << d.booking_window_id << ", " << d.price_id << ", " << d.demand << ", "
            << d.demand_std << "}";
}

std::vector<Point> points(const Price_Point_Demand* cell) {
  std::vector<Point> out;
  for (int32_t i = 0; i < cell->prices.size; ++i) {
    const auto* p = static_cast<const Price_Demand* const*>(cell->prices.data)[i];
    out.push_back({p->price_id, p->price, p->revenue_adjustment});
  }
  return out;
}

// The entries of a demand cell of a pair; a cell, night or pair without any has no list.
std::vector<Demand> demands(const Belu_Prod_Cs* pair, int32_t d, int32_t k) {
  std::vector<Demand> out;
  if (pair->demand_lists == nullptr || pair->demand_lists[d] == nullptr) return out;
  const Demand_List* list = pair->demand_lists[d][k];
  for (int32_t i = 0; list != nullptr && i < list->size; ++i) {
    const auto* e = static_cast<const Demand_Fcst* const*>(list->data)[i];
    out.push_back({e->booking_window_id, e->price_id, e->demand, e->demand_std});
  }
  return out;
}

std::vector<double> noshow(const Price_Point_Demand* cell) {
  const NoShowFcst* n = cell->noshow;
  return {n->cancel_rate, n->noshow_rate, n->noshow_refund_pct, n->cancel_refund_pct};
}

// Copies the group's instances' price-grid check into the load graph, as the chunk's last load
// task does, so that its findings take the same road as the loaders'.
void check_price_grid_task(void* argument, Command*) {
  auto* m = static_cast<Multi_Instance*>(argument);
  for (int32_t k = 0; k < m->instances.size; ++k) {
    auto* in = static_cast<Belu_Instance**>(m->instances.data)[k];
    if (!belu_instance_is_failed(in)) belu_instance_check_price_grid(in);
  }
  if (dq_mode) belu_instance_flush_dq_messages(m);
}

class Demand_Loading : public belu_test::Load_Test {
 protected:
  // The load graph of workflows 1 and 2 up to the remaining-demand overrides.
  static std::vector<Step> full_graph() {
    return {{1, belu_instances_opt_load_instance_info, "instance_info", {}},
            {2, belu_instances_opt_load_product_sold, "product_sold", {1}},
            {3, belu_instances_opt_load_product_resource_info, "product_resource", {2}},
            {4, belu_instance_initialize_prod_cs, "initialize_prod_cs", {2}},
            {5, belu_instance_initialize_res_cs, "initialize_res_cs", {3, 4}},
            {6, belu_instances_opt_load_product_cs_info, "product_cs_info", {4}},
            {7, belu_instance_initialize_idx, "initialize_idx", {4, 5}},
            {8, belu_instances_opt_load_res_cs_info, "res_cs_info", {5}},
            {9, belu_load_demand_overrides, "demand_overrides", {6, 3}},
            {10, check_price_grid_task, "check_price_grid", {9}}};
  }

  // Just what the product-segment task needs before it, and the price-grid check.
  static std::vector<Step> demand_graph(bool with_check = true) {
    std::vector<Step> steps{{1, belu_instances_opt_load_instance_info, "instance_info", {}},
                            {2, belu_instances_opt_load_product_sold, "product_sold", {1}},
                            {4, belu_instance_initialize_prod_cs, "initialize_prod_cs", {2}},
                            {6, belu_instances_opt_load_product_cs_info, "product_cs_info", {4}}};
    if (with_check) steps.push_back({10, check_price_grid_task, "check_price_grid", {6}});
    return steps;
  }

  bool load(const std::vector<Step>& steps) {
    if (!preload()) return false;
    std::vector<Multi_Instance*> groups = begin_chunk();
    const bool ok = run_graph(groups, steps);
    end_chunk(groups);
    return ok;
  }

  Belu_Prod_Cs* pair(int32_t instance_id, int32_t product, int32_t segment) {
    return belu_instance_get_prod_cs(product, segment, instance(instance_id));
  }

  static int32_t key_of(Belu_Instance* in, int32_t length) {
    return reverse_map_get_index(length, in->service_key_map);
  }
  static int32_t window_of(Belu_Instance* in, int32_t window) {
    return reverse_map_get_index(window, in->booking_window_map);
  }
};

// ---------------------------------------------------------------------------------------------
// A generated library: four pairs of one instance over five nights, two stay lengths and two
// booking windows. Every value written is a formula of its keys; the expected cells are the
// same formulas evaluated here, together with the rules for overrides, revenue adjustments,
// rates and stays.

struct Pair_Case {
  int32_t product, segment, priceable;
  bool windows;
  std::vector<int32_t> price_ids;
  int32_t index;
};

const Pair_Case kA{101, 1, 1, true, {1, 2, 3}, 0};  // anchor of group 5
const Pair_Case kB{102, 1, 1, true, {1, 2, 3}, 1};  // price-linked to A
const Pair_Case kC{101, 2, 1, false, {1, 2}, 2};    // a group of its own
const Pair_Case kD{103, 2, 0, false, {-1}, 3};      // not priceable
const Pair_Case* const kPairs[] = {&kA, &kB, &kC, &kD};
constexpr int32_t kFirst = 11;
constexpr int32_t kLast = 15;
constexpr int32_t kLengths[] = {1, 3};
constexpr int32_t kCurrent = 1;

double demand_of(const Pair_Case& p, int32_t s, int32_t length, int32_t window, int32_t price) {
  return 10.0 * p.index + (s - kFirst) + 0.5 * length + 0.25 * window + 0.125 * price;
}

double price_of(const Pair_Case& p, int32_t s, int32_t length, int32_t price) {
  if (price == -1) return 80.0 + (s - kFirst);
  return 100.0 + 10.0 * price + (s - kFirst) + (length == 3 ? 20.0 : 0.0) + 3.0 * p.index;
}

std::vector<int32_t> windows_of(const Pair_Case& p) {
  return p.windows ? std::vector<int32_t>{1, 2} : std::vector<int32_t>{-1};
}

// The override of A on night 12 for one-night stays gives the price ids 1 and 3; it reaches B.
bool overridden(const Pair_Case& p, int32_t s, int32_t length) {
  return (&p == &kA || &p == &kB) && s == 12 && length == 1;
}

double adjustment_of(const Pair_Case& p, int32_t s, int32_t length, int32_t price) {
  if (&p == &kA) return 0.1 * price_of(p, s, length, price);  // 10 percent of every price
  if (&p == &kC && s == 12 && length == 3 && price == 2) return 5.0 * 3;
  if (&p == &kD && length == 1) return 4.0 * 1;
  if (&p == &kB && s == 13 && length == 1 && price == 2) return 7.0 * 1;
  return 0.0;
}

class Generated_Library : public Demand_Loading, public ::testing::WithParamInterface<int32_t> {
 protected:
  void write_library(const std::string& path) {
    table(path, "instance_map", belu_test::kInstanceMapHeader, "1,10,-1\n");
    table(path, "instance_parameter", belu_test::kParameterHeader,
          "10,1,SERVICE_LENGTH,1\n10,1,BOOKING_HORIZON,1\n1,2,opt_start_period,11\n"
          "1,2,opt_end_period,15\n");
    table(path, "service_length_config", belu_test::kServiceLengthHeader, "1,1\n1,3\n");
    table(path, "booking_window_config", belu_test::kBookingWindowHeader, "1,1,0,7\n1,2,7,30\n");
    std::string attrs, products, demand, prices;
    for (const Pair_Case* p : kPairs) {
      attrs += csv({10, double(p->product), double(p->segment), double(p->priceable)});
      products += csv({1, double(p->product), p->product == 103 ? 2.0 : 1.0, 1, 100});
      for (int32_t s = kFirst; s <= kLast; ++s) {
        for (int32_t length : kLengths) {
          for (int32_t w : windows_of(*p)) {
            for (int32_t price : p->price_ids) {
              const double d = demand_of(*p, s, length, w, price);
              demand += csv({1, double(p->segment), double(p->product), double(s), double(length),
                             double(w), double(price), d, d / 8});
            }
          }
        }
      }
      // One night before and after the horizon: outside the read.
      for (int32_t s = kFirst - 1; s <= kLast + 1; ++s) {
        for (int32_t length : kLengths) {
          for (int32_t price : p->price_ids) {
            prices += csv({1, double(p->segment), double(p->product), double(s), double(length),
                           double(price), price_of(*p, s, length, price)});
          }
        }
      }
    }
    table(path, "customer_segment_product_attr", belu_test::kAttrHeader, attrs);
    table(path, "product_definition", belu_test::kProductHeader, products);
    std::string capacity;
    for (int32_t r = 1; r <= 2; ++r) {
      for (int32_t s = kFirst; s <= kLast; ++s) capacity += csv({1, double(r), double(s), 10});
    }
    table(path, "resource_capacity", belu_test::kCapacityHeader, capacity);
    table(path, "demand_forecast", kDemandHeader, demand);
    table(path, "price_grid_forecast", kPriceHeader, prices);
    table(path, "price_override", kOverrideHeader, "1,1,101,12,1,1\n1,1,101,12,1,3\n");
    // The linked type in lower case: control types are compared upper-cased.
    table(path, "decision_control_config", kControlHeader, "1,1,101,5,AY\n1,1,102,5,ly\n");
    table(path, "cancel_rebook_config", kRebookHeader, "1,101,1,0.3,20,1\n1,102,1,0.1,15.5,2\n");
    table(path, "cancel_noshow_forecast", kNoshowHeader,
          "1,101,2,13,3,0.125,0.0625,-1\n1,101,1,11,1,0.25,0.03125,2\n");
    table(path, "cancel_noshow_refund_config", kRefundHeader,
          "1,101,1,11,1,50,25,2\n1,101,2,14,1,10,20,-1\n");
    table(path, "revenue_adjustment", kAdjustmentHeader,
          "1,101,1,-1,-1,-1,10,1\n1,101,2,12,3,2,5,2\n1,103,2,-1,1,-1,4,2\n1,102,1,13,1,2,7,2\n");
    // Stays: A on night 12 near its price 3, C on night 12 near its price 2, D begun before
    // the horizon and on night 14, and a stay of B without units.
    const double unit_a = price_of(kA, 12, 1, 3) + 0.5;
    const double unit_c = price_of(kC, 12, 3, 2) + 3.0;
    table(path, "sold_information", kSoldHeader,
          csv({10, 101, 1, 12, 1, 2, 2 * unit_a, 0, 0}) +
              csv({10, 101, 2, 12, 3, 3, 3 * unit_c, 0, 0}) +
              "10,103,2,9,4,1,100,0,0\n10,103,2,14,1,1,83,0,0\n10,102,1,13,1,0,0,0,0\n");
    table(path, "remaining_demand_override", kDemandOverrideHeader, "10,101,1,13,3,0.5\n");
    table(path, "customer_segment_rank_config", belu_test::kRankHeader, "1,1,1,2\n");
  }
};

TEST_P(Generated_Library, LoadsEveryCellOfThePairs) {
  const int32_t workflow = GetParam();
  const std::string path = data_path("hotel");
  write_library(path);
  start_run({{1, path}}, workflow);
  instance(1)->current_period = kCurrent;
  ASSERT_TRUE(load(full_graph())) << journal().text();

  Belu_Instance* in = instance(1);
  EXPECT_EQ(in->status, 0u) << journal().text();
  EXPECT_TRUE(journal_lines(ZR_JOURNAL_ERROR).empty()) << journal().text();
  // The one table the workflow does not read.
  const std::string ignored =
      workflow == 1 ? "CANCEL_REBOOK_CONFIG" : "CUSTOMER_SEGMENT_RANK_CONFIG";
  EXPECT_EQ(
      journal_lines(ZR_JOURNAL_WARNING),
      (std::vector<std::string>{"PROCEDURE BELU ignored an irrelevant table: " + ignored + "."}));

  for (const Pair_Case* pair_case : kPairs) {
    SCOPED_TRACE(pair_case->product * 10 + pair_case->segment);
    Belu_Prod_Cs* x = pair(1, pair_case->product, pair_case->segment);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->has_demand, 1);
    EXPECT_EQ(x->has_price_grid, pair_case->priceable);
    EXPECT_EQ(x->has_booking_windows, pair_case->windows ? 1 : 0);
    for (int32_t s = kFirst; s <= kLast; ++s) {
      for (int32_t length : kLengths) {
        SCOPED_TRACE(std::to_string(s) + "/" + std::to_string(length));
        const int32_t d = s - kFirst;
        const int32_t k = key_of(in, length);
        std::vector<Demand> expected_demand;
        for (int32_t w : windows_of(*pair_case)) {
          for (int32_t price : pair_case->price_ids) {
            const double v = demand_of(*pair_case, s, length, w, price);
            expected_demand.push_back({w, price, v, v / 8});
          }
          std::vector<Point> expected_points;
          for (int32_t price : pair_case->price_ids) {
            if (overridden(*pair_case, s, length) && price == 2) continue;
            expected_points.push_back({price, price_of(*pair_case, s, length, price),
                                       adjustment_of(*pair_case, s, length, price)});
          }
          const Price_Point_Demand* cell =
              pair_case->windows ? x->ppd_bw[d][k][window_of(in, w)] : x->ppd[d][k];
          EXPECT_EQ(points(cell), expected_points) << "window " << w;
          EXPECT_EQ(cell->overridden, overridden(*pair_case, s, length) ? 1 : 0);
          std::vector<double> expected_rates{0, 0, 0, 0};
          if (pair_case == &kC && s == 13 && length == 3) expected_rates = {0.125, 0.0625, 0, 0};
          if (pair_case == &kC && s == 14 && length == 1) expected_rates = {0, 0, 20, 10};
          if (pair_case == &kA && s == 11 && length == 1 && w == 2) {
            expected_rates = {0.25, 0.03125, 25, 50};
          }
          EXPECT_EQ(noshow(cell), expected_rates) << "window " << w;
        }
        EXPECT_EQ(demands(x, d, k), expected_demand);
      }
    }
  }

  // Groups: the configured one, and one each for the pairs outside it, numbered after it in
  // the order of products, then segments.
  EXPECT_EQ(in->max_control_grp_id, 7);
  const auto group = [&](int32_t id) {
    return static_cast<Control_Grp*>(
        hash_map_record_get(&in->control_grp_map, static_cast<Hash_Map_Key>(id)));
  };
  ASSERT_NE(group(5), nullptr);
  EXPECT_EQ(group(5)->anchor, pair(1, 101, 1));
  ASSERT_EQ(group(5)->linked.size, 1);
  EXPECT_EQ(static_cast<Belu_Prod_Cs**>(group(5)->linked.data)[0], pair(1, 102, 1));
  EXPECT_STREQ(pair(1, 102, 1)->control_type, "LY");
  EXPECT_EQ(group(6)->anchor, pair(1, 101, 2));
  EXPECT_EQ(group(7)->anchor, pair(1, 103, 2));
  EXPECT_STREQ(pair(1, 103, 2)->control_type, "AY");
  EXPECT_EQ(group(6)->configured, 0);
  EXPECT_EQ(group(5)->configured, 1);

  // Cancel-rebook terms are read by the randomized LP's workflow only.
  const Array_List_Struct& rebook_a = pair(1, 101, 1)->cancel_rebook_list;
  const Array_List_Struct& rebook_b = pair(1, 102, 1)->cancel_rebook_list;
  if (workflow == 2) {
    EXPECT_EQ(in->has_cancel_rebook, 1);
    ASSERT_EQ(rebook_a.size, 1);
    ASSERT_EQ(rebook_b.size, 1);
    const auto* a = static_cast<Cancel_Rebook_Info**>(rebook_a.data)[0];
    const auto* b = static_cast<Cancel_Rebook_Info**>(rebook_b.data)[0];
    EXPECT_EQ(std::make_tuple(a->prod_cs, a->cancel_rebook_rate, a->penalty, a->penalty_type),
              std::make_tuple(pair(1, 101, 1), 0.3, 20.0, 1));
    EXPECT_EQ(std::make_tuple(b->cancel_rebook_rate, b->penalty, b->penalty_type),
              std::make_tuple(0.1, 15.5, 2));
  } else {
    EXPECT_EQ(in->has_cancel_rebook, 0);
    EXPECT_EQ(rebook_a.size + rebook_b.size, 0);
  }
  // Segment ranks: workflow 1 only.
  Belu_Res_Cs* res_cs = belu_instance_get_res_cs_by_id(1, 1, in);
  ASSERT_NE(res_cs, nullptr);
  EXPECT_EQ(res_cs->rank, workflow == 1 ? 2 : 0);

  // Stays valued by the revenue adjustments. A's stay (2 units at 131.5): the pair's
  // adjustment gives 0.1 x 131.5 per unit, then the price point within 1 of its unit revenue,
  // the last such (the second window's price 3), gives its own adjustment 0.1 x 131.
  const auto stay = [&](int32_t product, int32_t segment, int32_t slot, int32_t i) {
    const Belu_Prod_Cs* x = pair(1, product, segment);
    const Array_List_Struct& list = slot < 0 ? x->past_sold_list : *x->sold_lists[slot];
    return static_cast<Sold_Info**>(list.data)[i];
  };
  EXPECT_DOUBLE_EQ(stay(101, 1, 1, 0)->rev_adj, 2 * (0.1 * price_of(kA, 12, 1, 3)));
  // C's stay (unit revenue 150) has no adjustment of its own (C's only one names a price id);
  // the nearest price point, 147 of price id 2, carries 5 x 3 nights.
  EXPECT_DOUBLE_EQ(stay(101, 2, 1, 0)->rev_adj, 3 * 15.0);
  // D: the stay begun before the horizon has 4 nights, D's adjustment is for 1-night stays.
  EXPECT_DOUBLE_EQ(stay(103, 2, -1, 0)->rev_adj, 0.0);
  EXPECT_DOUBLE_EQ(stay(103, 2, 3, 0)->rev_adj, 4.0);
  EXPECT_DOUBLE_EQ(stay(102, 1, 2, 0)->rev_adj, 0.0);
  const Rev_Adjustment* first_of_a =
      static_cast<Rev_Adjustment**>(pair(1, 101, 1)->rev_adjustments.data)[0];
  EXPECT_EQ(std::make_tuple(first_of_a->service_start, first_of_a->service_length,
                            first_of_a->price_id, first_of_a->value, first_of_a->type),
            std::make_tuple(-1, -1, -1, 0.1, 1));

  // The remaining-demand override of A on night 13 for 3-night stays.
  Hash_Map& overrides = pair(1, 101, 1)->demand_overrides;
  EXPECT_EQ(overrides.count, 1);
  const std::string key = std::to_string(13 - kFirst) + "_" + std::to_string(key_of(in, 3));
  const auto* o = static_cast<Prod_Cs_Ovrd*>(
      hash_map_record_get(&overrides, reinterpret_cast<Hash_Map_Key>(key.c_str())));
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->scale, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Workflows, Generated_Library, ::testing::Values(1, 2));

// ---------------------------------------------------------------------------------------------
// Bad rows: one instance per defect in one library (workflow 2), each instance with the pairs
// (101, 1) and (102, 1), priceable, priced per booking window and in control group 5 under the
// anchor (101, 1), and (103, 1), not priceable, without windows. Horizon 11 to 12, one-night
// stays, windows [0, 7), [7, 30) and [30, 60) days before arrival, current period 1.

// The reads in the order of the load task; an instance failed at one stage is left out of the
// reads of later stages.
enum Stage {
  kDemand,
  kControls,
  kOverride,
  kGrid,
  kFuture,
  kRebook,
  kNoshow,
  kAdjust,
  kCheck,
  kNever
};

using Rows = std::map<std::string, std::vector<std::string>>;

struct Bad_Case {
  const char* name;
  std::function<void(Rows&, int32_t)> edit;  // changes the instance's rows
  Stage fails_at;                            // kNever: not made fatal
  // The findings, given the instance id and the texts that name a table read: its clause and
  // the row's position in the read.
  std::function<std::vector<Table_Row>(
      int32_t id, const std::function<std::string(const char*, const std::string&)>& table_row)>
      findings;
};

std::string with_id(const std::string& row, int32_t id) {
  std::string out = row;
  for (size_t at = out.find('@'); at != std::string::npos; at = out.find('@', at)) {
    out.replace(at, 1, std::to_string(id));
  }
  return out;
}

Rows base_rows() {
  Rows r;
  r["instance_map"] = {"@,F,-1"};
  r["instance_parameter"] = {"F,1,SERVICE_LENGTH,1", "F,1,BOOKING_HORIZON,1",
                             "@,2,opt_start_period,11", "@,2,opt_end_period,12"};
  r["customer_segment_product_attr"] = {"F,101,1,1", "F,102,1,1", "F,103,1,0"};
  r["product_definition"] = {"@,101,1,1,100", "@,102,1,1,100", "@,103,1,1,100"};
  for (const char* product : {"101", "102"}) {
    for (const char* s : {"11", "12"}) {
      for (const char* w : {"1", "2"}) {
        r["demand_forecast"].push_back(std::string("@,1,") + product + "," + s + ",1," + w +
                                       ",1,5,1");
      }
    }
  }
  r["demand_forecast"].push_back("@,1,103,11,1,-1,-1,3,1");
  r["demand_forecast"].push_back("@,1,103,12,1,-1,-1,3,1");
  for (const char* s : {"11", "12"}) {
    r["price_grid_forecast"].push_back(std::string("@,1,101,") + s + ",1,1,100");
    r["price_grid_forecast"].push_back(std::string("@,1,102,") + s + ",1,1,120");
    r["price_grid_forecast"].push_back(std::string("@,1,103,") + s + ",1,-1,50");
  }
  r["decision_control_config"] = {"@,1,101,5,AY", "@,1,102,5,LY"};
  return r;
}

std::string demand_text(int number, int32_t id, const std::string& rest) {
  static const std::map<int, std::string> heads = {
      {55,
       "The following combination has inconsistent BOOKING_WINDOW_ID values in DEMAND_FORECAST "
       "table: "},
      {62, "The following combination is priceable but has PRICE_ID=-1 in DEMAND_FORECAST table: "},
      {14, "The following combination in DEMAND_FORECAST table is invalid: "}};
  return heads.at(number) + "OPTIMIZATION_INSTANCE_ID=" + std::to_string(id) + rest;
}

const std::vector<Bad_Case>& bad_cases() {
  using F = std::function<std::string(const char*, const std::string&)>;
  const auto id_text = [](int32_t id) { return std::to_string(id); };
  static const std::vector<Bad_Case> cases = {
      {"clean", [](Rows&, int32_t) {}, kNever,
       [](int32_t, const F&) { return std::vector<Table_Row>{}; }},
      {"windows not configured",
       [](Rows& r, int32_t) {
         r["instance_parameter"].erase(r["instance_parameter"].begin() + 1);
         r["demand_forecast"] = {"@,1,101,11,1,1,1,5,1", "@,1,103,11,1,-1,-1,3,1"};
       },
       kDemand,
       [=](int32_t id, const F&) {
         return std::vector<Table_Row>{
             {id, 2, "DEMAND_FORECAST", "ERROR",
              demand_text(55, id, ", PRODUCT_ID=101, CUSTOMER_SEGMENT_ID=1.")}};
       }},
      {"first demand row fixes the booking-window mode",
       [](Rows& r, int32_t) {
         auto& d = r["demand_forecast"];
         d.erase(d.begin(), d.begin() + 4);
         d.insert(d.begin(), {"@,1,101,11,1,-1,1,5,1", "@,1,101,12,1,1,1,5,1"});
         r["decision_control_config"].clear();
       },
       kDemand,
       [=](int32_t id, const F&) {
         return std::vector<Table_Row>{
             {id, 2, "DEMAND_FORECAST", "ERROR",
              demand_text(55, id, ", PRODUCT_ID=101, CUSTOMER_SEGMENT_ID=1.")}};
       }},
      {"priceable demand without a price id",
       [](Rows& r, int32_t) { r["demand_forecast"][0] = "@,1,101,11,1,1,-1,5,1"; }, kDemand,
       [=](int32_t id, const F&) {
         return std::vector<Table_Row>{
             {id, 2, "DEMAND_FORECAST", "ERROR",
              demand_text(62, id, ", PRODUCT_ID=101, CUSTOMER_SEGMENT_ID=1.")}};
       }},
      {"demand outside the horizon",
       [](Rows& r, int32_t) { r["demand_forecast"].push_back("@,1,103,13,1,-1,-1,3,1"); }, kNever,
       [=](int32_t id, const F&) {
         return std::vector<Table_Row>{
             {id, 2, "DEMAND_FORECAST", "WARNING",
              "The following combination in DEMAND_FORECAST table represents a service start "
              "period "
              "that is outside of optimization horizon: OPTIMIZATION_INSTANCE_ID=" +
                  id_text(id) +
                  ", PRODUCT_ID=103, CUSTOMER_SEGMENT_ID=1, SERVICE_START=13. The corresponding "
                  "record is ignored."}};
       }},
      {"booking window in the history",
       [](Rows& r, int32_t) { r["demand_forecast"].push_back("@,1,102,11,1,3,1,5,1"); }, kNever,
       [=](int32_t id, const F&) {
         return std::vector<Table_Row>{
             {id, 2, "DEMAND_FORECAST", "WARNING",
              "The following combination in DEMAND_FORECAST table represents a booking window that "
              "is entirely in the history: OPTIMIZATION_INSTANCE_ID=" +
                  id_text(id) +
                  ", SERVICE_START=11, BOOKING_WINDOW_ID=3. The corresponding record is "
                  "ignored."}};
       }},
      {"price grid without a price id for a priceable pair",
       [](Rows& r, int32_t) { r["price_grid_forecast"].push_back("@,1,101,11,1,-1,100"); }, kGrid,
       [=](int32_t id, const F& table_row) {
         return std::vector<Table_Row>{
             {id, 2, "PRICE_GRID_FORECAST", "ERROR",
              "The following value in Table " +
                  table_row("price_grid_forecast", "@,1,101,11,1,-1,100") +
                  ", is invalid for a priceable item: PRICE_ID = -1."}};
       }},
      {"price id for a pair that is not priceable",
       [](Rows& r, int32_t) { r["price_grid_forecast"][2] = "@,1,103,11,1,2,50"; }, kGrid,
       [=](int32_t id, const F& table_row) {
         return std::vector<Table_Row>{
             {id, 2, "PRICE_GRID_FORECAST", "ERROR",
              "The following value in Table " +
                  table_row("price_grid_forecast", "@,1,103,11,1,2,50") +
                  ", is invalid for a non-priceable item: PRICE_ID = 2."}};
       }},
      {"override of a price-linked pair",
       [](Rows& r, int32_t) { r["price_override"].push_back("@,1,102,11,1,1"); }, kNever,
       [=](int32_t id, const F& table_row) {
         return std::vector<Table_Row>{
             {id, 2, "PRICE_OVERRIDE", "WARNING",
              "The following value in Table " + table_row("price_override", "@,1,102,11,1,1") +
                  ", is invalid: (PRODUCT_ID, CUSTOMER_SEGMENT_ID) = (102, 1). Price overrides "
                  "cannot be applied to pairs of product and customer segment that are "
                  "price-linked to an anchor."}};
       }},
      {"override without a price in the grid",
       [](Rows& r, int32_t) {
         r["price_override"].push_back("@,1,101,11,1,1");
         r["price_override"].push_back("@,1,101,11,1,2");
       },
       kCheck,
       [=](int32_t id, const F&) {
         std::vector<Table_Row> rows;
         for (const char* product : {"101", "102"}) {
           rows.push_back({id, 2, "PRICE_GRID_FORECAST", "ERROR",
                           "PRICE is either not specified or less than 0 for the following "
                           "combination: OPTIMIZATION_INSTANCE_ID=" +
                               id_text(id) + ", PRODUCT_ID=" + product +
                               ", CUSTOMER_SEGMENT_ID=1, PRICE_ID=2, SERVICE_START=11, "
                               "SERVICE_LENGTH=1."});
         }
         return rows;
       }},
      {"penalty above 100 percent",
       [](Rows& r, int32_t) { r["cancel_rebook_config"].push_back("@,101,1,0.5,150,1"); }, kRebook,
       [=](int32_t id, const F&) {
         return std::vector<Table_Row>{
             {id, 2, "CANCEL_REBOOK_CONFIG", "ERROR",
              "The following combination in CANCEL_REBOOK_CONFIG table has invalid PENALTY: "
              "OPTIMIZATION_INSTANCE_ID=" +
                  id_text(id) +
                  ", PRODUCT_ID=101, CUSTOMER_SEGMENT_ID=1, PENALTY_TYPE=1, PENALTY=150.000000."}};
       }},
      {"penalty type 3",
       [](Rows& r, int32_t) { r["cancel_rebook_config"].push_back("@,101,1,0.5,10,3"); }, kRebook,
       [=](int32_t id, const F&) {
         return std::vector<Table_Row>{
             {id, 2, "CANCEL_REBOOK_CONFIG", "ERROR",
              "The following combination in CANCEL_REBOOK_CONFIG table has invalid PENALTY_TYPE: "
              "OPTIMIZATION_INSTANCE_ID=" +
                  id_text(id) + ", PRODUCT_ID=101, CUSTOMER_SEGMENT_ID=1, PENALTY_TYPE=3."}};
       }},
      {"control type AN under the randomized LP",
       [](Rows& r, int32_t) { r["decision_control_config"][0] = "@,1,101,5,AN"; }, kNever,
       [=](int32_t id, const F&) {
         return std::vector<Table_Row>{{id, 2, "DECISION_CONTROL_CONFIG", "ERROR",
                                        "Control type AN is not supported by RLP method."}};
       }},
      {"unknown control type",
       [](Rows& r, int32_t) { r["decision_control_config"][1] = "@,1,102,5,xx"; }, kControls,
       [=](int32_t id, const F&) {
         return std::vector<Table_Row>{
             {id, 2, "DECISION_CONTROL_CONFIG", "ERROR",
              "The following combination in DECISION_CONTROL_CONFIG table has invalid "
              "CONTROL_TYPE: OPTIMIZATION_INSTANCE_ID=" +
                  id_text(id) + ", PRODUCT_ID=102, CUSTOMER_SEGMENT_ID=1, CONTROL_TYPE=XX."}};
       }},
      {"no price in the horizon", [](Rows& r, int32_t) { r["price_grid_forecast"].clear(); },
       kFuture,
       [=](int32_t id, const F&) {
         return std::vector<Table_Row>{
             {id, 2, "PRICE_GRID_FORECAST", "ERROR",
              "There is no future demand forecast for the following optimization instance: "
              "OPTIMIZATION_INSTANCE_ID=" +
                  id_text(id) + "."}};
       }},
      {"unknown pair",
       [](Rows& r, int32_t) { r["demand_forecast"].push_back("@,1,109,11,1,-1,-1,3,1"); }, kDemand,
       [=](int32_t id, const F&) {
         return std::vector<Table_Row>{
             {id, 2, "DEMAND_FORECAST", "ERROR",
              demand_text(14, id, ", PRODUCT_ID=109, CUSTOMER_SEGMENT_ID=1.")}};
       }},
      {"revenue adjustment of a price id the pair does not offer",
       [](Rows& r, int32_t) { r["revenue_adjustment"].push_back("@,101,1,11,1,7,5,2"); }, kNever,
       [=](int32_t id, const F&) {
         return std::vector<Table_Row>{
             {id, 2, "REVENUE_ADJUSTMENT", "WARNING",
              "The following combination in REVENUE_ADJUSTMENT table is invalid: "
              "OPTIMIZATION_INSTANCE_ID=" +
                  id_text(id) + ", PRICE_ID=7."}};
       }},
      {"cancel rate above 1",
       [](Rows& r, int32_t) { r["cancel_noshow_forecast"].push_back("@,101,1,11,1,1.5,0.1,1"); },
       kNoshow,
       [=](int32_t id, const F& table_row) {
         return std::vector<Table_Row>{
             {id, 2, "CANCEL_NOSHOW_FORECAST", "ERROR",
              "The following value in Table " +
                  table_row("cancel_noshow_forecast", "@,101,1,11,1,1.5,0.1,1") +
                  ", is invalid: CANCEL_RATE = 1.5."}};
       }},
  };
  return cases;
}

const std::map<std::string, const char*> kHeaders = {
    {"instance_map", belu_test::kInstanceMapHeader},
    {"instance_parameter", belu_test::kParameterHeader},
    {"customer_segment_product_attr", belu_test::kAttrHeader},
    {"product_definition", belu_test::kProductHeader},
    {"demand_forecast", kDemandHeader},
    {"price_grid_forecast", kPriceHeader},
    {"price_override", kOverrideHeader},
    {"decision_control_config", kControlHeader},
    {"cancel_rebook_config", kRebookHeader},
    {"cancel_noshow_forecast", kNoshowHeader},
    {"revenue_adjustment", kAdjustmentHeader},
};

// The stage of the load task at which each table is read.
const std::map<std::string, Stage> kStageOfTable = {{"price_override", kOverride},
                                                    {"price_grid_forecast", kGrid},
                                                    {"cancel_noshow_forecast", kNoshow}};

class Bad_Rows : public Demand_Loading {
 protected:
  // Writes the library: instance k + 1 (forecast instance 100 + k + 1) has the rows of case k.
  void write_library() {
    path_ = data_path("bad");
    table(path_, "service_length_config", belu_test::kServiceLengthHeader, "1,1\n");
    table(path_, "booking_window_config", belu_test::kBookingWindowHeader,
          "1,1,0,7\n1,2,7,30\n1,3,30,60\n");
    tables_.clear();
    const auto& cases = bad_cases();
    for (size_t k = 0; k < cases.size(); ++k) {
      const auto id = static_cast<int32_t>(k + 1);
      Rows rows = base_rows();
      cases[k].edit(rows, id);
      for (auto& [name, list] : rows) {
        for (const std::string& row : list) {
          std::string line = with_id(row, id);
          for (size_t at = line.find('F'); at != std::string::npos; at = line.find('F')) {
            line.replace(at, 1, std::to_string(100 + id));
          }
          tables_[name].push_back({id, line});
        }
      }
    }
    for (const auto& [name, header] : kHeaders) {
      std::string text;
      for (const auto& [id, line] : tables_[name]) text += line + "\n";
      table(path_, name.c_str(), header, text);
    }
    std::vector<std::pair<int32_t, std::string>> run;
    for (size_t k = 0; k < cases.size(); ++k) run.push_back({static_cast<int32_t>(k + 1), path_});
    start_run(run, 2);
  }

  // The ids in a read of a table at its stage: every instance in data-quality mode, else those
  // not failed at an earlier stage.
  std::vector<int32_t> read_ids(const std::string& name, bool dq) {
    std::vector<int32_t> ids;
    const auto& cases = bad_cases();
    for (size_t k = 0; k < cases.size(); ++k) {
      if (dq || cases[k].fails_at >= kStageOfTable.at(name))
        ids.push_back(static_cast<int32_t>(k + 1));
    }
    return ids;
  }

  // "TABLE WHERE ..., Row n" of the row of instance id in the read of table name.
  std::string table_row(const std::string& name, const std::string& row, int32_t id, bool dq) {
    const std::vector<int32_t> ids = read_ids(name, dq);
    std::string clause = "WHERE OPTIMIZATION_INSTANCE_ID IN (";
    for (size_t i = 0; i < ids.size(); ++i) clause += (i ? "," : "") + std::to_string(ids[i]);
    clause += ")";
    if (name == "price_grid_forecast") clause += " AND SERVICE_START BETWEEN 11 AND 12";
    int32_t position = 0;
    for (const auto& [row_id, line] : tables_[name]) {
      if (std::find(ids.begin(), ids.end(), row_id) == ids.end()) continue;
      ++position;
      if (row_id == id && line == with_id(row, id)) break;
    }
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper + " " + clause + ", Row " + std::to_string(position);
  }

  std::vector<Table_Row> expected(size_t k, bool dq) {
    const auto id = static_cast<int32_t>(k + 1);
    return bad_cases()[k].findings(
        id, [&](const char* name, const std::string& row) { return table_row(name, row, id, dq); });
  }

  std::string path_;
  std::map<std::string, std::vector<std::pair<int32_t, std::string>>> tables_;
};

constexpr char kNoRows[] = "There is no rows in Table ";

TEST_F(Bad_Rows, FindingsInDataQualityMode) {
  write_library();
  dq_mode = 1;
  cmd_.dqmode = 1;
  ASSERT_TRUE(load(demand_graph())) << journal().text();
  // Each case's table holds rows of its own instance: an optional one warns about each other
  // instance (import_table_test checks those warnings); the bad rows' findings are compared.
  std::vector<Table_Row> rows;
  for (const Table_Row& r : dq_rows(path_)) {
    if (r.message.rfind(kNoRows, 0) != 0) rows.push_back(r);
  }
  const auto& cases = bad_cases();
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    const auto id = static_cast<int32_t>(k + 1);
    std::vector<Table_Row> own;
    for (const Table_Row& r : rows) {
      if (r.instance_id == id) own.push_back(r);
    }
    EXPECT_EQ(own, expected(k, true));
    EXPECT_FALSE(belu_instance_is_failed(instance(id)));
  }
  size_t total = 0;
  for (size_t k = 0; k < cases.size(); ++k) total += expected(k, true).size();
  EXPECT_EQ(rows.size(), total);
}

TEST_F(Bad_Rows, ErrorsFailTheirInstanceAndWarningsDoNot) {
  write_library();
  ASSERT_TRUE(load(demand_graph())) << journal().text();
  std::vector<std::string> lines = journal_lines(ZR_JOURNAL_ERROR);
  // The warnings of optional tables without rows of an instance are left out, as above.
  for (const std::string& w : journal_lines(ZR_JOURNAL_WARNING)) {
    if (w.rfind(kNoRows, 0) != 0) lines.push_back(w);
  }
  std::vector<std::string> wanted;
  const auto& cases = bad_cases();
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    const auto id = static_cast<int32_t>(k + 1);
    EXPECT_EQ(fatal(id), cases[k].fails_at != kNever);
    for (const Table_Row& r : expected(k, false)) {
      wanted.push_back(r.message);
      // Each error that fails the instance is followed by the message of its fatal state.
      if (cases[k].fails_at != kNever && r.error_lvl == "ERROR") {
        wanted.push_back(
            "The following optimization instance is set to a fatal error state: "
            "OPTIMIZATION_INSTANCE_ID=" +
            std::to_string(id) + ". Processing will be stopped for this optimization instance.");
      }
    }
  }
  std::sort(lines.begin(), lines.end());
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(lines, wanted);
}

// ---------------------------------------------------------------------------------------------
// The booking-window rule: a day t before arrival belongs to [start, end); a window has passed
// when every one of its days lies before today's t.

TEST(Booking_Window_Rule, BothSidesOfEachBoundary) {
  const Booking_Window w{2, 7, 14};
  struct Case {
    int64_t days;
    bool holds, passed;
  };
  for (const Case& c : {Case{6, false, true}, Case{7, true, false}, Case{13, true, false},
                        Case{14, false, false}, Case{0, false, true}}) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(belu_booking_window_holds(&w, c.days), c.holds);
    EXPECT_EQ(belu_booking_window_passed(&w, c.days), c.passed);
  }
}

// ---------------------------------------------------------------------------------------------
// Price rows of one instance (workflow 1, horizon 10 to 20, current period 10, stays of 1 and 3
// nights, windows [0, 7), [7, 14) and [14, 60)): control group 3 has the anchor 201 and the
// members 202 ("LY", priceable), 203 ("LI", not priceable) and 204 ("NS"); 205 stands alone
// without booking windows.

class Price_Rows : public Demand_Loading {
 protected:
  void SetUp() override {
    Demand_Loading::SetUp();
    const std::string path = data_path("prices");
    table(path, "instance_map", belu_test::kInstanceMapHeader, "1,10,-1\n");
    table(path, "instance_parameter", belu_test::kParameterHeader,
          "10,1,SERVICE_LENGTH,1\n10,1,BOOKING_HORIZON,1\n1,2,opt_start_period,10\n"
          "1,2,opt_end_period,20\n");
    table(path, "service_length_config", belu_test::kServiceLengthHeader, "1,1\n1,3\n");
    table(path, "booking_window_config", belu_test::kBookingWindowHeader,
          "1,1,0,7\n1,2,7,14\n1,3,14,60\n");
    table(path, "customer_segment_product_attr", belu_test::kAttrHeader,
          "10,201,1,1\n10,202,1,1\n10,203,1,0\n10,204,1,1\n10,205,1,1\n");
    table(path, "product_definition", belu_test::kProductHeader,
          "1,201,1,1,100\n1,202,1,1,100\n1,203,1,1,100\n1,204,1,1,100\n1,205,1,1,100\n");
    table(path, "demand_forecast", kDemandHeader,
          // 201: nights 16 (6 days ahead) and 20 (10 days ahead) lie before windows 2 and 3;
          // night 17 (7 days ahead) is the first day of window 2, night 10 (today) of window 1;
          // night 24 is after the horizon.
          "1,1,201,16,1,2,1,5,1\n1,1,201,17,1,2,1,6,1\n1,1,201,10,1,1,1,7,1\n"
          "1,1,201,20,1,3,1,8,1\n1,1,201,24,1,1,1,9,1\n"
          "1,1,202,12,1,1,1,1,1\n1,1,203,12,1,1,-1,1,1\n1,1,204,12,1,1,1,1,1\n"
          "1,1,205,12,1,-1,1,1,1\n");
    table(path, "decision_control_config", kControlHeader,
          "1,1,201,3,AY\n1,1,202,3,LY\n1,1,203,3,LI\n1,1,204,3,NS\n");
    table(path, "price_override", kOverrideHeader, "1,1,201,12,1,1\n1,1,201,12,1,2\n");
    std::string prices;
    for (int32_t product : {201, 202, 205}) {
      for (int32_t price = 1; price <= 3; ++price) {
        prices += csv({1, 1, double(product), 12, 1, double(price), 100.0 * price + product});
      }
    }
    // A price id given twice for a cell without override is kept twice.
    prices += "1,1,205,12,1,2,999\n1,1,203,12,1,-1,55\n";
    prices += "1,1,201,12,3,2,300\n1,1,201,13,3,2,310\n1,1,205,13,3,1,400\n1,1,205,13,3,2,410\n";
    table(path, "price_grid_forecast", kPriceHeader, prices);
    table(path, "revenue_adjustment", kAdjustmentHeader,
          // 10 percent of 205's price 1 on night 12; 5 per night on every price of 205's
          // 3-night stays of night 13; 1 per night on 201's price 2 of 3-night stays on any
          // night, where most cells have no price.
          "1,205,1,12,1,1,10,1\n1,205,1,13,3,-1,5,2\n1,201,1,-1,3,2,1,2\n");
    start_run({{1, path}}, 1);
    instance(1)->current_period = 10;
  }

  std::vector<Point> cell(int32_t product, int32_t night, int32_t length, int32_t window) {
    Belu_Instance* in = instance(1);
    Belu_Prod_Cs* x = pair(1, product, 1);
    const int32_t d = night - in->opt_start_period;
    const int32_t k = key_of(in, length);
    return points(window == -1 ? x->ppd[d][k] : x->ppd_bw[d][k][window_of(in, window)]);
  }
};

TEST_F(Price_Rows, OverridesGridAnchorReachWindowsAndAdjustments) {
  // Not checked: the "LI" member is not priced like its anchor.
  ASSERT_TRUE(load(demand_graph(false))) << journal().text();
  Belu_Instance* in = instance(1);
  // The warnings below about its demand rows show in its status.
  EXPECT_EQ(in->status, BELU_STATUS_WARNING);

  // The booking-window boundary: 6 days ahead is before window 2, 7 days its first day.
  const auto demand_at = [&](int32_t product, int32_t night) {
    Belu_Prod_Cs* x = pair(1, product, 1);
    return demands(x, night - in->opt_start_period, key_of(in, 1));
  };
  EXPECT_TRUE(demand_at(201, 16).empty());
  EXPECT_EQ(demand_at(201, 17), (std::vector<Demand>{{2, 1, 6, 1}}));
  EXPECT_EQ(demand_at(201, 10), (std::vector<Demand>{{1, 1, 7, 1}}));
  EXPECT_TRUE(demand_at(201, 20).empty());
  EXPECT_EQ(journal_lines(ZR_JOURNAL_WARNING),
            (std::vector<std::string>{
                "The following combination in DEMAND_FORECAST table represents a booking window "
                "that is entirely in the history: OPTIMIZATION_INSTANCE_ID=1, SERVICE_START=16, "
                "BOOKING_WINDOW_ID=2. The corresponding record is ignored.",
                "The following combination in DEMAND_FORECAST table represents a booking window "
                "that is entirely in the history: OPTIMIZATION_INSTANCE_ID=1, SERVICE_START=20, "
                "BOOKING_WINDOW_ID=3. The corresponding record is ignored.",
                "The following combination in DEMAND_FORECAST table represents a service start "
                "period that is outside of optimization horizon: OPTIMIZATION_INSTANCE_ID=1, "
                "PRODUCT_ID=201, CUSTOMER_SEGMENT_ID=1, SERVICE_START=24. The corresponding record "
                "is ignored."}));
  EXPECT_TRUE(journal_lines(ZR_JOURNAL_ERROR).empty()) << journal().text();

  // The override of the anchor gives the price ids 1 and 2 in every window; the grid prices
  // them and its price 3 is not taken. The "LY" member priced alike gets the same ids.
  for (int32_t w : {1, 2, 3}) {
    SCOPED_TRACE(w);
    EXPECT_EQ(cell(201, 12, 1, w), (std::vector<Point>{{1, 301, 0}, {2, 401, 0}}));
    EXPECT_EQ(cell(202, 12, 1, w), (std::vector<Point>{{1, 302, 0}, {2, 402, 0}}));
    // Not priceable ("LI") and "NS": no override entries.
    EXPECT_EQ(cell(203, 12, 1, w), (std::vector<Point>{{-1, 55, 0}}));
    EXPECT_TRUE(cell(204, 12, 1, w).empty());
  }
  EXPECT_EQ(pair(1, 202, 1)->ppd_bw[2][key_of(in, 1)][0]->overridden, 1);
  EXPECT_EQ(pair(1, 203, 1)->ppd_bw[2][key_of(in, 1)][0]->overridden, 0);
  EXPECT_EQ(pair(1, 204, 1)->ppd_bw[2][key_of(in, 1)][0]->overridden, 0);
  // Without an override every grid row is taken, a repeated price id twice; 10 percent of 205.
  EXPECT_EQ(cell(205, 12, 1, -1),
            (std::vector<Point>{{1, 305, 30.5}, {2, 405, 0}, {3, 505, 0}, {2, 999, 0}}));
  // 5 per night on a 3-night stay.
  EXPECT_EQ(cell(205, 13, 3, -1), (std::vector<Point>{{1, 400, 15}, {2, 410, 15}}));
  // 201's adjustment for any night reaches the priced cells after the empty ones.
  for (int32_t w : {1, 2, 3}) {
    EXPECT_EQ(cell(201, 12, 3, w), (std::vector<Point>{{2, 300, 3}}));
    EXPECT_EQ(cell(201, 13, 3, w), (std::vector<Point>{{2, 310, 3}}));
  }
}

// The same price rows without the override: the anchor's cell takes all three price ids.
TEST_F(Price_Rows, WithoutOverrideTheGridGivesEveryPriceId) {
  table(data_path("prices"), "price_override", kOverrideHeader, "1,1,205,12,1,1\n");
  ASSERT_TRUE(load(demand_graph(false))) << journal().text();
  // The same demand rows, with their warnings.
  EXPECT_EQ(instance(1)->status, BELU_STATUS_WARNING);
  for (int32_t w : {1, 2, 3}) {
    EXPECT_EQ(cell(201, 12, 1, w), (std::vector<Point>{{1, 301, 0}, {2, 401, 0}, {3, 501, 0}}));
    EXPECT_EQ(cell(202, 12, 1, w), (std::vector<Point>{{1, 302, 0}, {2, 402, 0}, {3, 502, 0}}));
  }
  // 205 stands alone: its override takes effect in its own cell only, and only price 1.
  EXPECT_EQ(cell(205, 12, 1, -1), (std::vector<Point>{{1, 305, 30.5}}));
}

// ---------------------------------------------------------------------------------------------
// Valuing the stays on the books: one pair without booking windows, horizon 10 to 12, stays of
// 1 and 3 nights; each case has its own adjustments, price points in the stay's cell, and stay.

struct Stay_Case {
  const char* name;
  std::vector<std::tuple<int32_t, int32_t, int32_t, double, int32_t>> adjustments;
  std::vector<std::pair<double, double>> prices;  // price, its revenue adjustment
  int32_t start, length, sold;
  double revenue;
  double rev_adj;  // expected, worked out by hand
};

class Stay_Valuing : public belu_test::Model_Test {
 protected:
  double value(const Stay_Case& c) {
    double result = -1.0;
    EXPECT_TRUE(guarded([&] {
      Belu_Instance* in = make_instance(1, 10, 12);
      in->service_key_map = reverse_map_create(4);
      reverse_map_add(in->service_key_map, 1);
      reverse_map_add(in->service_key_map, 3);
      in->booking_window_map = reverse_map_create(4);
      Belu_Product* product = belu_product_create(in, 1);
      Belu_Customer_Segment* cs = belu_customer_segment_create(in, 1);
      Belu_Prod_Cs* x = belu_prod_cs_create(in, product, cs, 1);
      static char key[] = "1_1";
      hash_map_record_put(&in->prod_cs_map, reinterpret_cast<Hash_Map_Key>(key), x);
      x->has_booking_windows = 0;
      belu_prod_cs_add_price_point_demand(x, in);
      const int32_t k = reverse_map_get_index(c.length, in->service_key_map);
      const int32_t d = c.start - 10;
      if (k >= 0 && d >= 0) {
        Array_List_Struct& list = x->ppd[d][k]->prices;
        int32_t id = 0;
        for (auto [price, adjustment] : c.prices) {
          auto* p = static_cast<Price_Demand*>(
              base_malloc(sizeof(Price_Demand), __FILE__, __LINE__, "sizeof(Price_Demand)"));
          *p = Price_Demand{++id, price, adjustment, 0, 0, 0};
          insert_array_list(&list.data, &list.size, &list.capacity, p, -1, list.type_size, 0,
                            list.pool, __FILE__, __LINE__);
        }
      }
      for (auto [start, length, price_id, v, type] : c.adjustments) {
        belu_rev_adjustment_add(x, start, length, price_id, v, type);
      }
      belu_prod_cs_add_sold_info(x, c.start, c.length, c.sold, c.revenue, 0, 0);
      Multi_Instance m = group_of({in});
      belu_instances_apply_revenue_adjustment(&m);
      const Array_List_Struct& stays = d < 0 ? x->past_sold_list : *x->sold_lists[d];
      result = static_cast<Sold_Info**>(stays.data)[0]->rev_adj;
    }));
    return result;
  }
};

TEST_F(Stay_Valuing, PairAdjustmentThenNearestPricePoint) {
  const std::tuple<int32_t, int32_t, int32_t, double, int32_t> ten_percent{-1, -1, -1, 0.1, 1};
  const std::tuple<int32_t, int32_t, int32_t, double, int32_t> five_a_night{-1, -1, -1, 5, 2};
  const Stay_Case cases[] = {
      // Revenue 300 for 2 units of 3 nights: rate 50, 0.1 x 50 x 3 = 15 a unit. Unit revenue
      // 150: 160 is taken first, then 151 at distance 1 only as the nearest so far.
      {"nearest so far at distance 1", {ten_percent}, {{160, 7}, {151, 9}}, 10, 3, 2, 300, 18},
      // An adjusted stay takes every point within 1 of its unit revenue, the last one too.
      {"adjusted: last within 1", {ten_percent}, {{150.5, 2}, {150.8, 3}}, 10, 3, 2, 300, 6},
      {"adjusted: distance 1 is not within 1",
       {ten_percent},
       {{149.5, 2}, {151, 9}},
       10,
       3,
       2,
       300,
       4},
      {"not adjusted: nearest", {}, {{150.5, 2}, {150.8, 3}}, 10, 3, 2, 300, 4},
      // A point without adjustment, or none at all, leaves 5 x 3 nights a unit.
      {"point without adjustment", {five_a_night}, {{150, 0}}, 10, 3, 2, 300, 30},
      {"empty cell", {five_a_night}, {}, 10, 3, 2, 300, 30},
      {"no units", {five_a_night}, {{150, 4}}, 10, 3, 0, 0, 0},
      // Only adjustments without a price id are the pair's own.
      {"adjustment of a price id", {{-1, -1, 2, 5, 2}}, {{150, 4}}, 10, 3, 2, 300, 8},
      // The later general entry wins over an earlier specific one.
      {"last match", {{10, 3, -1, 4, 2}, five_a_night}, {}, 10, 3, 2, 300, 30},
      // Begun before the horizon: the pair's adjustment for its own start, no price point.
      {"stay before the horizon", {{8, 3, -1, 1, 2}}, {{150, 4}}, 8, 3, 2, 300, 6},
      // 2 nights is no configured length: no cell to look in.
      {"length without a service key", {five_a_night}, {}, 10, 2, 2, 300, 20},
  };
  for (const Stay_Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(value(c), c.rev_adj);
  }
}

// ---------------------------------------------------------------------------------------------
// The time-based DP (workflow 3): instances 1 and 2 price the nights 11 and 12 of forecast
// instance 10 with the booking pace and the reduced tables. Instance 2 has the bad rows; read
// in data-quality mode so that every one is reported.

class Time_Dp_Tables : public Demand_Loading {};

TEST_F(Time_Dp_Tables, BookingPaceAndReducedTables) {
  const std::string path = data_path("dp");
  table(path, "instance_map", belu_test::kInstanceMapHeader, "1,10,11\n2,10,12\n");
  table(path, "instance_parameter", belu_test::kParameterHeader, "10,1,READING_PERIOD,1\n");
  table(path, "booking_window_config", belu_test::kBookingWindowHeader, "1,1,0,7\n1,2,7,30\n");
  table(path, "customer_segment_product_attr", belu_test::kAttrHeader, "10,301,1,1\n10,302,1,0\n");
  table(path, "booking_pace_forecast", kPaceHeader,
        "1,1,301,1,1,4\n1,1,301,2,1,6\n1,1,301,1,2,2.5\n1,1,302,-1,-1,3\n"
        // Not priceable with a price id (the pair's first row), a negative demand, a missing
        // booking window, and one the instance does not have.
        "2,1,302,-1,5,2\n2,1,301,1,1,-4\n2,1,301,,1,4\n2,1,301,9,1,4\n2,1,301,2,1,4\n");
  table(path, "price_override", kOverrideDpHeader, "1,1,301,1\n");
  table(path, "price_grid_forecast", kPriceDpHeader,
        "1,1,301,1,90\n1,1,301,2,95\n1,1,302,-1,40\n2,1,301,1,80\n");
  table(path, "cancel_noshow_forecast", kNoshowDpHeader,
        "1,301,1,0.05,2\n1,302,1,0.1,-1\n2,301,1,1.5,1\n");
  table(path, "cancel_noshow_refund_config", kRefundDpHeader, "1,301,1,30,40,2\n2,301,1,,10,1\n");
  // Service start and length are not read: the query puts night 0 (the instance's) and 1.
  table(path, "revenue_adjustment", kAdjustmentHeader, "1,301,1,77,77,1,10,2\n");
  start_run({{1, path}, {2, path}}, 3);
  dq_mode = 1;
  cmd_.dqmode = 1;
  ASSERT_TRUE(load({{1, belu_instances_opt_load_instance_info, "instance_info", {}},
                    {2, belu_instances_opt_load_product_sold_dp, "product_sold", {1}},
                    {4, belu_instance_initialize_prod_cs, "initialize_prod_cs", {2}},
                    {6, belu_instances_opt_load_product_cs_info_dp, "product_cs_info", {4}}}))
      << journal().text();

  Belu_Instance* in = instance(1);
  Belu_Prod_Cs* priced = pair(1, 301, 1);
  Belu_Prod_Cs* unpriced = pair(1, 302, 1);
  EXPECT_EQ(priced->has_booking_windows, 1);
  EXPECT_EQ(unpriced->has_booking_windows, 0);
  EXPECT_EQ(demands(priced, 0, 0),
            (std::vector<Demand>{{1, 1, 4, 0}, {2, 1, 6, 0}, {1, 2, 2.5, 0}}));
  EXPECT_EQ(demands(unpriced, 0, 0), (std::vector<Demand>{{-1, -1, 3, 0}}));
  // The override keeps price 1 only; the adjustment is 10 for the one night.
  for (int32_t w : {1, 2}) {
    const Price_Point_Demand* cell = priced->ppd_bw[0][0][window_of(in, w)];
    EXPECT_EQ(points(cell), (std::vector<Point>{{1, 90, 10}}));
    EXPECT_EQ(noshow(cell),
              w == 2 ? (std::vector<double>{0, 0.05, 40, 30}) : (std::vector<double>{0, 0, 0, 0}));
  }
  EXPECT_EQ(points(unpriced->ppd[0][0]), (std::vector<Point>{{-1, 40, 0}}));
  EXPECT_EQ(noshow(unpriced->ppd[0][0]), (std::vector<double>{0, 0.1, 0, 0}));
  const auto* adjustment = static_cast<Rev_Adjustment**>(priced->rev_adjustments.data)[0];
  EXPECT_EQ(std::make_tuple(adjustment->service_start, adjustment->service_length),
            std::make_tuple(11, 1));

  std::vector<Table_Row> rows = dq_rows(path);
  const auto missing = [](const char* column, const char* table, int row) {
    return std::string("Unexpected missing value for ") + column + " in Table " + table +
           " WHERE OPTIMIZATION_INSTANCE_ID IN (1,2), Row " + std::to_string(row) + ".";
  };
  EXPECT_EQ(rows,
            (std::vector<Table_Row>{
                {2, 2, "BOOKING_PACE_FORECAST", "ERROR",
                 "The following combination is nonpriceable but has positive PRICE_ID values in "
                 "BOOKING_PACE_FORECAST table: OPTIMIZATION_INSTANCE_ID=2, PRODUCT_ID=302, "
                 "CUSTOMER_SEGMENT_ID=1."},
                {2, 2, "BOOKING_PACE_FORECAST", "ERROR",
                 "The following combination in BOOKING_PACE_FORECAST table has invalid "
                 "CUMULATIVE_DEMAND table: OPTIMIZATION_INSTANCE_ID=2, PRODUCT_ID=301, "
                 "CUSTOMER_SEGMENT_ID=1, BOOKING_WINDOW_ID=1, CUMULATIVE_DEMAND=-4.000000."},
                {2, -1, "BOOKING_PACE_FORECAST", "ERROR",
                 missing("BOOKING_WINDOW_ID", "BOOKING_PACE_FORECAST", 7)},
                {2, 2, "BOOKING_PACE_FORECAST", "ERROR",
                 "The following combination has inconsistent BOOKING_WINDOW_ID values in "
                 "BOOKING_PACE_FORECAST table: OPTIMIZATION_INSTANCE_ID=2, PRODUCT_ID=301, "
                 "CUSTOMER_SEGMENT_ID=1."},
                // The optional tables have rows of instance 1 alone: a warning about 2 each.
                {-1, -1, "PRICE_OVERRIDE", "WARNING",
                 "There is no rows in Table PRICE_OVERRIDE WHERE OPTIMIZATION_INSTANCE_ID IN (2)."},
                {2, 2, "CANCEL_NOSHOW_FORECAST", "ERROR",
                 "The following value in Table CANCEL_NOSHOW_FORECAST WHERE "
                 "OPTIMIZATION_INSTANCE_ID IN (1,2), Row 3, is invalid: NOSHOW_RATE = 1.5."},
                {2, -1, "CANCEL_NOSHOW_REFUND_CONFIG", "ERROR",
                 missing("CANCEL_REFUND_PCT", "CANCEL_NOSHOW_REFUND_CONFIG", 2)},
                {-1, -1, "REVENUE_ADJUSTMENT", "WARNING",
                 "There is no rows in Table REVENUE_ADJUSTMENT. The SQL query in used was {SELECT "
                 "optimization_instance_id, product_id, customer_segment_id, 0, 1, price_id, "
                 "avg_revenue_adjustment, revenue_adjustment_type FROM revenue_adjustment where "
                 "optimization_instance_id in (2) ORDER BY price_id}."},
            }));
}

// ---------------------------------------------------------------------------------------------
// Control groups, one instance per case, in data-quality mode: pairs 401 and 402 are priced per
// booking window, 403 and 404 without.

TEST_F(Demand_Loading, ControlGroupsAndTheirFindings) {
  const std::string path = data_path("groups");
  std::string map, parameters, attrs, products, demand, prices, controls;
  const std::vector<std::string> case_controls = {
      "@,1,401,12,AY\n@,1,402,12,LY\n",  // 403 and 404 get groups 13 and 14
      "@,1,401,7,LY\n@,1,402,7,LS\n",    // no anchor
      "@,1,401,7,AY\n@,1,403,7,LY\n",    // the linked pair has no windows
      "@,1,401,7,AY\n@,1,401,8,AY\n",    // one pair twice
      "@,1,401,7,AY\n@,1,402,7,AN\n",    // two anchors
      "@,1,401,7,AY\n",                  // no demand at all
      "@,1,401,2147483647,AY\n",         // no id left after the largest for 402 to 404
  };
  for (int32_t id = 1; id <= 7; ++id) {
    const std::string f = std::to_string(100 + id);
    const std::string i = std::to_string(id);
    map += i + "," + f + ",-1\n";
    parameters += f + ",1,SERVICE_LENGTH,1\n" + f + ",1,BOOKING_HORIZON,1\n" + i +
                  ",2,opt_start_period,11\n" + i + ",2,opt_end_period,11\n";
    for (const char* product : {"401", "402", "403", "404"}) {
      attrs += f + "," + product + ",1,1\n";
      if (id == 1) products += std::string("@,") + product + ",1,1,100\n";
      prices += i + ",1," + product + ",11,1,1,100\n";
      if (id == 6) continue;
      const bool windows = product[2] == '1' || product[2] == '2';
      demand += i + ",1," + product + ",11,1," + (windows ? "1" : "-1") + ",1,5,1\n";
    }
    controls += with_id(case_controls[id - 1], id);
  }
  table(path, "instance_map", belu_test::kInstanceMapHeader, map);
  table(path, "instance_parameter", belu_test::kParameterHeader, parameters);
  table(path, "service_length_config", belu_test::kServiceLengthHeader, "1,1\n");
  table(path, "booking_window_config", belu_test::kBookingWindowHeader, "1,1,0,7\n1,2,7,30\n");
  table(path, "customer_segment_product_attr", belu_test::kAttrHeader, attrs);
  table(path, "product_definition", belu_test::kProductHeader, with_id(products, 1));
  table(path, "demand_forecast", kDemandHeader, demand);
  table(path, "price_grid_forecast", kPriceHeader, prices);
  table(path, "decision_control_config", kControlHeader, controls);
  start_run({{1, path}, {2, path}, {3, path}, {4, path}, {5, path}, {6, path}, {7, path}}, 1);
  dq_mode = 1;
  cmd_.dqmode = 1;
  ASSERT_TRUE(load(demand_graph(false))) << journal().text();

  Belu_Instance* in = instance(1);
  EXPECT_EQ(in->max_control_grp_id, 14);
  for (auto [product, group, type] : {std::tuple{401, 12, "AY"}, std::tuple{402, 12, "LY"},
                                      std::tuple{403, 13, "AY"}, std::tuple{404, 14, "AY"}}) {
    SCOPED_TRACE(product);
    Belu_Prod_Cs* x = pair(1, product, 1);
    EXPECT_EQ(x->control_grp_id, group);
    EXPECT_STREQ(x->control_type, type);
    const auto* g = static_cast<Control_Grp*>(
        hash_map_record_get(&in->control_grp_map, static_cast<Hash_Map_Key>(group)));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->configured, group == 12 ? 1 : 0);
    EXPECT_EQ(g->anchor == x, std::string(type) == "AY");
  }

  // Groups that cannot be priced fail their instance in data-quality mode too; a repeated row
  // is an ordinary error. The rows' findings come first, then those of building the groups.
  EXPECT_EQ(
      std::vector<bool>({fatal(1), fatal(2), fatal(3), fatal(4), fatal(5), fatal(6), fatal(7)}),
      std::vector<bool>({false, true, true, false, true, true, true}));
  const std::string ids = "OPTIMIZATION_INSTANCE_ID=";
  EXPECT_EQ(dq_rows(path),
            (std::vector<Table_Row>{
                {4, 2, "DECISION_CONTROL_CONFIG", "ERROR",
                 "The following combination has duplicate records in DECISION_CONTROL_CONFIG "
                 "table: " +
                     ids + "4, PRODUCT_ID=401, CUSTOMER_SEGMENT_ID=1."},
                {5, 2, "DECISION_CONTROL_CONFIG", "ERROR",
                 "More than one anchor is defined in DECISION_CONTROL_CONFIG table for the "
                 "following combination: " +
                     ids + "5, CONTROL_GROUP_ID=7."},
                {2, 2, "DECISION_CONTROL_CONFIG", "ERROR",
                 "Anchor is not defined in DECISION_CONTROL_CONFIG table for the following "
                 "combination: " +
                     ids + "2, CONTROL_GROUP_ID=7."},
                {3, 2, "NA", "ERROR",
                 "All product and customer segment pairs in the same control group must have the "
                 "same booking window configuration. Check the following combination for "
                 "violation: " +
                     ids +
                     "3, CONTROL_GROUP_ID=7, anchor PRODUCT_ID=401, anchor "
                     "CUSTOMER_SEGMENT_ID=1, linked PRODUCT_ID=403, linked CUSTOMER_SEGMENT_ID=1."},
                {6, 2, "NA", "ERROR",
                 "There is no future demand forecast for the following optimization instance: " +
                     ids + "6."},
                {7, 2, "DECISION_CONTROL_CONFIG", "ERROR",
                 "Invalid value 2147483647 in table DECISION_CONTROL_CONFIG, column "
                 "CONTROL_GROUP_ID, for instance_id 7: it leaves no id for the group of "
                 "product_id=402 customer_segment_id=1, which has none (its id follows the "
                 "largest)"},
            }));
}

// ---------------------------------------------------------------------------------------------
// Remaining-demand overrides: each group of a data path reads the rows of its own forecast
// instances, also when another group of the same path is loaded in the same chunk.

TEST_F(Demand_Loading, DemandOverridesPerGroup) {
  const std::string a = data_path("a");
  const std::string b = data_path("b");
  for (const std::string& path : {a, b}) {
    table(path, "instance_map", belu_test::kInstanceMapHeader, "1,10,-1\n2,20,-1\n3,30,-1\n");
    table(path, "instance_parameter", belu_test::kParameterHeader,
          "10,1,SERVICE_LENGTH,1\n20,1,SERVICE_LENGTH,1\n30,1,SERVICE_LENGTH,1\n"
          "-1,2,opt_start_period,11\n-1,2,opt_end_period,12\n");
    table(path, "service_length_config", belu_test::kServiceLengthHeader, "1,1\n");
    table(path, "customer_segment_product_attr", belu_test::kAttrHeader,
          "10,1,1,1\n20,1,1,1\n30,1,1,1\n");
    table(path, "product_definition", belu_test::kProductHeader, "1,1,1,1,100\n");
    table(path, "remaining_demand_override", kDemandOverrideHeader,
          "10,1,1,11,1,0.5\n20,1,1,12,1,0.25\n30,1,1,12,1,2\n");
  }
  start_run({{1, a}, {2, b}, {3, a}}, 1);
  base_set_debug_flags("io");
  ASSERT_TRUE(load({{1, belu_instances_opt_load_instance_info, "instance_info", {}},
                    {2, belu_instances_opt_load_product_sold, "product_sold", {1}},
                    {9, belu_load_demand_overrides, "demand_overrides", {2}}}))
      << journal().text();
  for (const char* clause :
       {"where forecast_instance_id in (10)", "where forecast_instance_id in (20)",
        "where forecast_instance_id in (30)"}) {
    EXPECT_TRUE(journal_has(clause)) << clause;
  }
  const auto scales = [&](int32_t id) {
    std::vector<double> out;
    Hash_Map& map =
        belu_instance_get_prod_cs(1, 1, instance(id)) == nullptr
            ? static_cast<Belu_Prod_Cs*>(hash_map_record_get(&instance(id)->prod_cs_map,
                                                             reinterpret_cast<Hash_Map_Key>("1_1")))
                  ->demand_overrides
            : belu_instance_get_prod_cs(1, 1, instance(id))->demand_overrides;
    for (Hash_Map_Iterator it = hash_map_iterator(map.buckets, map.bucket_count); it.has_next;) {
      out.push_back(static_cast<Prod_Cs_Ovrd*>(it.next(&it)->value)->scale);
    }
    return out;
  };
  EXPECT_EQ(scales(1), (std::vector<double>{0.5}));
  EXPECT_EQ(scales(2), (std::vector<double>{0.25}));
  EXPECT_EQ(scales(3), (std::vector<double>{2}));
}

}  // namespace
