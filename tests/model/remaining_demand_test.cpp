// Remaining demand per price point: overrides, the spread of an absolute override, pricing
// through the elasticity with the reference-price fallback, and the guards on bad entries.
#include "model/remaining_demand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/command.h"
#include "base/format.h"
#include "base/memory.h"
#include "base/reverse_map.h"
#include "base/text_case.h"
#include "fixtures/data_access/data_access_fixture.h"
#include "model/belu_control_grp.h"
#include "model/belu_customer_segment.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "model/belu_resource.h"
#include "model/dq_table.h"
#include "model/forecast_instance.h"
#include "model/model_debug_tables.h"
#include "model/model_support.h"
#include "model/remaining_demand.h"

namespace {

using belu_test::Finding;
using belu_test::take_findings;

// The tests build one small optimization instance in memory, fill its cells by hand, run the
// demand calculation on it and compare what it leaves behind. The path is the same in nearly every
// test: `make` creates the instance with one product and segment pair, the add helpers put in
// price points, forecast entries and overrides, and a run turns them into demand per price point.
// Prices and entries must be in place before the run, since it works on what the cells hold at
// that moment. Results are read from the price points, the stored entries, the collected findings
// or the debug tables on disk. The instance pointer `in_` and `dq_mode` are shared state behind
// the helpers and the runs.
constexpr int32_t kStart = 10;
constexpr int32_t kEnd = 14;

// On a data path, so the debug table can be written.
class Remaining_Demand_Test : public belu_test::Data_Access_Test {
 protected:
  void SetUp() override {
    Data_Access_Test::SetUp();
    // Several tests set this to 1 and leave it there. Resetting it both before and after each test
    // keeps one test's mode from deciding how the next one reports its findings.
    dq_mode = 0;
  }
  void TearDown() override {
    dq_mode = 0;
    Data_Access_Test::TearDown();
  }
  // Instance 7 over periods 10 to 14 (current period `current`), service lengths 1 and 3 (or
  // those given), booking window 4 = [0, 7) and 6 = [7, 30), with pair (1, 2) of the given mode.
  Belu_Prod_Cs* make(int32_t mode, int32_t current = 1,
                     std::initializer_list<int32_t> lengths = {1, 3}) {
    in_ = belu_instance_create(7, kStart, kEnd, current, 1);
    belu_instance_initialize_maps(in_, 1, nullptr);
    belu_instance_allocate_period_arrays(in_);
    // The order of the adds fixes the indices used throughout: length 1 becomes k = 0 and length 3
    // becomes k = 1, window 4 becomes w = 0 and window 6 becomes w = 1. Reordering them would move
    // every expected cell.
    in_->service_key_map = reverse_map_create(4);
    for (int32_t length : lengths) reverse_map_add(in_->service_key_map, length);
    in_->booking_window_map = reverse_map_create(4);
    reverse_map_add(in_->booking_window_map, 4);
    reverse_map_add(in_->booking_window_map, 6);
    auto* fi = static_cast<Forecast_Instance*>(
        base_malloc(sizeof(Forecast_Instance), __FILE__, __LINE__, "sizeof(Forecast_Instance)"));
    // The pairs are keyed by text, product id then segment id, so the "1_2" put in below is
    // product 1 with segment 2. The window map beside it is keyed by the plain integer id, hence
    // the different hash functions.
    hash_map_record_init(&fi->prod_cs_attr_map, 10, hash_map_string_hash_nocase,
                         hash_map_string_equal_nocase, base_get_pool());
    hash_map_record_init(&fi->booking_windows, 10, hash_map_int_hash, hash_map_int_equal,
                         base_get_pool());
    for (Booking_Window w : {Booking_Window{4, 0, 7}, Booking_Window{6, 7, 30}}) {
      // The map is handed a pointer, and `w` ends with each pass of the loop, so each window needs
      // a copy that outlives it.
      auto* stored = static_cast<Booking_Window*>(
          base_malloc(sizeof(Booking_Window), __FILE__, __LINE__, "sizeof(Booking_Window)"));
      *stored = w;
      hash_map_record_put(&fi->booking_windows, static_cast<Hash_Map_Key>(w.booking_window_id),
                          stored);
    }
    auto* attr = static_cast<Prod_Cs_Attr*>(
        base_malloc(sizeof(Prod_Cs_Attr), __FILE__, __LINE__, "sizeof(Prod_Cs_Attr)"));
    *attr = {1, 2, 1};
    hash_map_record_put(&fi->prod_cs_attr_map,
                        reinterpret_cast<Hash_Map_Key>(base_asprintf_short("1_2")), attr);
    // This has to come before the next call, which is given nothing but `in_` and can reach the
    // pairs only through it.
    in_->forecast_instance = fi;
    belu_instance_add_products_and_segments(in_);
    Multi_Instance group = belu_test::group_of({in_});
    belu_instance_initialize_prod_cs(&group, nullptr);
    Belu_Prod_Cs* p = belu_instance_get_prod_cs(1, 2, in_);
    // The mode must be set before the price point cells are made, because it decides whether they
    // are held per window in `ppd_bw[d][k][w]` or without windows in `ppd[d][k]`. `cell` picks the
    // array by the same field.
    p->has_booking_windows = mode;
    belu_prod_cs_add_price_point_demand(p, in_);
    return p;
  }

  // Takes indices, not periods or lengths: d counts from kStart, so d = 2 is service start 12, and
  // k = 1 is length 3 with the default lengths. The window index w has no effect when the pair has
  // no booking windows.
  static Price_Point_Demand* cell(Belu_Prod_Cs* p, int32_t d, int32_t k, int32_t w = 0) {
    return p->has_booking_windows == 1 ? p->ppd_bw[d][k][w] : p->ppd[d][k];
  }

  // New points go to the end of the list (position -1), so `point(c, 0)` is the first price added,
  // whatever its id or price.
  static void add_price(Price_Point_Demand* c, int32_t id, double price) {
    auto* pd = static_cast<Price_Demand*>(
        base_malloc(sizeof(Price_Demand), __FILE__, __LINE__, "sizeof(Price_Demand)"));
    pd->price_id = id;
    pd->price = price;
    Array_List_Struct& l = c->prices;
    // The list's data, size and capacity go in by address, because adding an element can change
    // all three.
    insert_array_list(&l.data, &l.size, &l.capacity, pd, -1, l.type_size, 0, l.pool, __FILE__,
                      __LINE__);
  }

  // The list holds pointers, so the result is the stored point itself and a test may preset its
  // demand through it. The index i must be below the number of prices added.
  static Price_Demand* point(Price_Point_Demand* c, int32_t i) {
    return static_cast<Price_Demand**>(c->prices.data)[i];
  }

  // Stores a copy of `e`, so a caller may change and reuse its own entry afterwards. The returned
  // pointer is the stored entry, which lets a test see what the run writes back, such as a
  // corrected reference price. One list serves all windows of a (d, k) cell; the window is told by
  // the entry's `booking_window_id`.
  static Demand_Fcst* add_entry(Belu_Prod_Cs* p, int32_t d, int32_t k, const Demand_Fcst& e) {
    auto* stored = static_cast<Demand_Fcst*>(
        base_malloc(sizeof(Demand_Fcst), __FILE__, __LINE__, "sizeof(Demand_Fcst)"));
    *stored = e;
    Demand_List* l = belu_prod_cs_demand_list(p, d, k);
    insert_array_list(&l->data, &l->size, &l->capacity, stored, -1, l->type_size, 0, l->pool,
                      __FILE__, __LINE__);
    return stored;
  }

  // The key is made of the two indices, not of the period and length: service start 12 with length
  // 3 is stored under "2_1". There is no window in it, so one override covers all booking windows
  // of the cell.
  static void add_override(Belu_Prod_Cs* p, int32_t d, int32_t k, const Prod_Cs_Ovrd& o) {
    auto* stored = static_cast<Prod_Cs_Ovrd*>(
        base_malloc(sizeof(Prod_Cs_Ovrd), __FILE__, __LINE__, "sizeof(Prod_Cs_Ovrd)"));
    *stored = o;
    hash_map_record_put(belu_prod_cs_overrides(p),
                        reinterpret_cast<Hash_Map_Key>(base_asprintf_short("%d_%d", d, k)), stored);
  }

  // A priceable entry of booking window bw (-1 without windows) with price id 0.
  static Demand_Fcst priced(int32_t bw, double demand, double std, double beta, double ref) {
    Demand_Fcst e{};
    e.booking_window_id = bw;
    e.price_id = 0;
    e.demand = demand;
    e.demand_std = std;
    e.beta = beta;
    e.ref_price = ref;
    e.priceable = 1;
    e.noshow_rate = 0.1;
    // These two rates surface again on the cell after the run: `noshow_rate` keeps its name, while
    // `lookup_multiplier` is what the tests read as `cancel_rate`.
    e.lookup_multiplier = 0.2;
    return e;
  }

  // Points at the instance of the latest `make` call. Tests that loop over cases call `make` on
  // each pass, so nothing carries over from one case's cells to the next.
  Belu_Instance* in_ = nullptr;
};

// Both storage forms are run, since they agree on the demand but treat the standard deviation
// differently.
TEST_F(Remaining_Demand_Test, PricePointsFollowTheElasticityAroundTheReferencePrice) {
  // Reference 100, beta -2: the point 120 gets exp(-0.4), the point 80 exp(0.4) of the demand.
  for (int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    Belu_Prod_Cs* p = make(mode);
    Price_Point_Demand* c = cell(p, 1, 0);
    add_price(c, 1, 80);
    add_price(c, 2, 120);
    // The entry's window id has to fit the mode: 4 is the window at index 0, and -1 marks an entry
    // for a cell without windows.
    Demand_Fcst* e = add_entry(p, 1, 0, priced(mode == 1 ? 4 : -1, 10, 2, -2, 100));
    process_control_grp_populate_demand2(p, in_);
    // The factor is exp((price / reference - 1) x beta). For price 80 the exponent is (0.8 - 1) x
    // -2 = 0.4, so 10 becomes 14.918; for 120 it is -0.4, so 10 becomes 6.703.
    EXPECT_NEAR(point(c, 0)->demand, 10 * 1.4918246976412703, 1e-12);
    EXPECT_NEAR(point(c, 1)->demand, 10 * 0.6703200460356393, 1e-12);
    // The standard deviation follows the factor only in the booking-window form.
    EXPECT_NEAR(point(c, 0)->demand_std, mode == 1 ? 2 * 1.4918246976412703 : 2.0, 1e-12);
    // The reference price is left as given here because 100 lies above the cell's lowest price,
    // 80.
    EXPECT_EQ(e->ref_price, 100.0);
    ASSERT_NE(c->noshow, nullptr);
    EXPECT_EQ(c->noshow->noshow_rate, 0.1);
    EXPECT_EQ(c->noshow->cancel_rate, 0.2);
  }
}

// A stay on the books takes the rates of the cell of its length, or of the longest configured
// length below it; shorter than every length, it keeps its own. Lengths 1, 3 and 2,000,000,000
// are configured, the cells' cancellation rates 0.1, 0.3 and 0.9: a stay of 1,999,999,999
// nights takes length 3's, found without a step per night.
TEST_F(Remaining_Demand_Test, StaysTakeTheRatesOfTheLongestConfiguredLengthNotAboveTheirs) {
  Belu_Prod_Cs* p = make(0, 1, {1, 3, 2000000000});
  const double rates[] = {0.1, 0.3, 0.9};
  for (int32_t k = 0; k < 3; ++k) {
    Demand_Fcst e = priced(-1, 10, 1, -2, 100);
    // With pricing through the elasticity switched off, the cells serve here to carry their rates.
    e.priceable = 0;
    e.lookup_multiplier = rates[k];
    add_price(cell(p, 0, k), 1, 100);
    add_entry(p, 0, k, e);
  }
  // The lengths fall on and between the configured ones: 2 lies between 1 and 3 and takes 0.1, 5
  // lies above 3 but below the huge length and takes 0.3, and 2,000,000,000 matches exactly and
  // takes 0.9.
  const struct {
    int32_t length;
    double cancel_rate;
  } stays[] = {{1, 0.1}, {2, 0.1}, {3, 0.3}, {5, 0.3}, {1999999999, 0.3}, {2000000000, 0.9}};
  // None of the values passed after the length is among the rates expected below, so a stay that
  // simply kept what it was given would fail the comparison.
  for (const auto& stay : stays) belu_prod_cs_add_sold_info(p, kStart, stay.length, 1, 0, 0.5, 0);
  process_control_grp_populate_demand2(p, in_);
  const Sold_List* sold = p->sold_lists[0];
  // The six stays start in the same period but have different lengths, and they remain separate
  // records in the order they were added. The loop below relies on that order to pair each record
  // with its expectation.
  ASSERT_EQ(sold->size, 6);
  for (int32_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(stays[i].length);
    const Sold_Info* s = static_cast<Sold_Info* const*>(sold->data)[i];
    EXPECT_EQ(s->cancel_rate, stays[i].cancel_rate);
    EXPECT_EQ(s->noshow_rate, 0.1);
  }
}

// The reference price used for pricing is never below the cell's lowest price. A given 50 is
// raised to 80 without a finding, 0 and the missing value are replaced by 80 with one, and 95 is
// already high enough and stays.
TEST_F(Remaining_Demand_Test, ReferencePriceFallsBackAndRisesToTheLowestPrice) {
  dq_mode = 1;
  struct Case {
    double ref;
    double expected_ref;
    const char* message;  // nullptr: no finding
  };
  const Case cases[] = {
      {50, 80, nullptr},
      {0, 80, "prod_id=1 cs_id=2 service_dt=10 service_length=3 bw_idx=1 has 0 ref_price"},
      {base_missing_value(), 80,
       "prod_id=1 cs_id=2 service_dt=10 service_length=3 bw_idx=1 has missing ref_price"},
      {95, 95, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.ref);
    Belu_Prod_Cs* p = make(1);
    Price_Point_Demand* c = cell(p, 0, 1, 1);
    // The lowest price is added second on purpose: the fallback has to find it by value, not by
    // its place in the list.
    add_price(c, 1, 120);
    add_price(c, 2, 80);
    Demand_Fcst* e = add_entry(p, 0, 1, priced(6, 10, 0, -2, k.ref));
    process_control_grp_populate_demand2(p, in_);
    // The corrected price is written back into the stored entry, not just used for the
    // calculation.
    EXPECT_EQ(e->ref_price, k.expected_ref);
    // Where the reference ends up at 80 the exponent is 0 and the point keeps the full 10. With 95
    // it is (80 / 95 - 1) x -2 = 0.316, which gives about 13.71.
    EXPECT_NEAR(point(c, 1)->demand, 10 * std::exp((80 / k.expected_ref - 1) * -2), 1e-12);
    std::vector<Finding> want;
    // With no message the expected list stays empty, so the comparison also proves that the case
    // reports nothing.
    if (k.message != nullptr) {
      want.push_back({7, 2, 2, "process_control_grp_populate_demand2", k.message});
    }
    EXPECT_EQ(take_findings(), want);
  }
}

// An entry can end in three ways: unusable input (a reference price or beta that is not finite, or
// a negative price) gives a warning, a result above the limit gives an error, and anything else is
// priced. In the first two the point keeps the demand it had.
TEST_F(Remaining_Demand_Test, BadEntriesWarnAndKeepTheirCellWithoutEndingTheLoad) {
  dq_mode = 1;
  struct Case {
    double ref;
    double beta;
    bool warns;
    double demand;      // of the price point at 120 when it is priced
    const char* error;  // the finding when the elasticity makes a demand no hotel holds
  };
  // Base demand 10 at prices 100 (the reference) and 120: 10 exp(0.2 beta) at 120.
  const Case cases[] = {
      {std::nan(""), -2, true, 3, nullptr},
      {-5, -2, true, 3, nullptr},
      {100, INFINITY, true, 3, nullptr},
      {100, std::nan(""), true, 3, nullptr},
      // 10 exp(16) = 88,861,105.2: a hotel holds that.
      {100, 80, false, 88861105.205078736, nullptr},
      // 10 exp(20) = 4,851,651,954.1, and a steep elasticity's exponent clamped at 700 (10 x
      // 1.0142e304): more than a hotel can hold. The point keeps its demand.
      {100, 100, false, 3,
       "Invalid value 100 in table elasticity_forecast, column beta, for product_id=1 cs_id=2 "
       "service_dt=10 service_length=1 bw_idx=-1: at price 120 (reference price 100) it makes "
       "the demand 10 into 4.85165e+09, more than the 1000000000 a hotel can hold"},
      {100, 1e6, false, 3,
       "Invalid value 1e+06 in table elasticity_forecast, column beta, for product_id=1 cs_id=2 "
       "service_dt=10 service_length=1 bw_idx=-1: at price 120 (reference price 100) it makes "
       "the demand 10 into 1.01423e+305, more than the 1000000000 a hotel can hold"},
      // A steep fall of demand with the price is none at 120.
      {100, -1e9, false, 0, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.ref << " " << k.beta);
    Belu_Prod_Cs* p = make(0);
    Price_Point_Demand* c = cell(p, 0, 0);
    add_price(c, 1, 100);
    add_price(c, 2, 120);
    // The preset 3 differs from every priced result in the table, so the check below can tell an
    // untouched point from one that was set to 0 or priced.
    point(c, 1)->demand = 3;
    add_entry(p, 0, 0, priced(-1, 10, 1, k.beta, k.ref));
    process_control_grp_populate_demand2(p, in_);
    // Taking the findings also empties the collection, so each case must do it once, or its
    // findings would show up in the next case.
    const std::vector<Finding> found = take_findings();
    // In the last case the exponent is 0.2 x -1e9 = -2e8 and its exponential is 0, so the point
    // must become 0 and not stay at the preset 3.
    EXPECT_NEAR(point(c, 1)->demand, k.demand, 1e-6);
    if (k.warns) {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].table, "process_control_grp_populate_demand2");
      EXPECT_EQ(found[0].severity, 2);
    } else if (k.error != nullptr) {
      EXPECT_EQ(found,
                (std::vector<Finding>{{7, 2, 1, "elasticity_forecast", std::string(k.error)}}));
    } else {
      EXPECT_TRUE(found.empty());
    }
  }
}

TEST_F(Remaining_Demand_Test, AbsoluteOverrideSpreadsOverTheWindowsRemainingDays) {
  dq_mode = 1;
  // Service start 10, last update 0, override 30: q = 30 / 11. Current period 5: t = 6 and
  // window [0, 7) leaves 6 days. Current period -10 lies before the update: nothing spread.
  for (int32_t current : {5, -10}) {
    SCOPED_TRACE(current);
    // The 11 days run from the update at 0 up to and including the start at 10. From period 5
    // there are 10 - 5 + 1 = 6 of them left, and all six fit in the window [0, 7).
    Belu_Prod_Cs* p = make(1, current);
    Price_Point_Demand* c = cell(p, 0, 0, 0);
    add_price(c, 1, 100);
    Demand_Fcst e = priced(4, 2, 1, -2, 100);
    // With pricing off, the spread demand goes to the point as it is, without a factor for its
    // price.
    e.priceable = 0;
    add_entry(p, 0, 0, e);
    // The four values are the scale, the period of the last update, the demand and the price the
    // demand was given at. A value of -99 means not set, so this is an absolute demand of 30 with
    // neither a scale nor a price.
    add_override(p, 0, 0, {-99, 0, 30, -99});
    process_control_grp_populate_demand2(p, in_);
    const std::vector<Finding> found = take_findings();
    if (current == 5) {
      EXPECT_NEAR(point(c, 0)->demand, 6 * 30.0 / 11, 1e-12);
      // The deviation is scaled by the same ratio as the demand. It was 1 for a demand of 2, so it
      // stays at half: the demand grows to about 16.36 and the deviation to about 8.18.
      EXPECT_NEAR(point(c, 0)->demand_std, 6 * 30.0 / 11 / 2, 1e-12);
      EXPECT_TRUE(found.empty());
    } else {
      // The override is dropped with a warning and the forecast's own demand of 2 stands.
      EXPECT_EQ(point(c, 0)->demand, 2.0);
      EXPECT_EQ(found, (std::vector<Finding>{
                           {7, 2, 2, "remaining_demand_override",
                            "remaining demand override for product_id:1 cs_id:2 on "
                            "service_start:10 and service_length:1 has an override date in the "
                            "future"}}));
    }
  }
}

TEST_F(Remaining_Demand_Test, SpreadPricedEntryIsScaledBackFromTheOverridePrice) {
  // Spread demand 6 x 30 / 11 given at price 120 around reference 100 with beta -2: the base
  // demand is that divided by exp(-0.4), so the point at 120 gets the spread demand itself.
  Belu_Prod_Cs* p = make(1, 5);
  Price_Point_Demand* c = cell(p, 0, 0, 0);
  add_price(c, 1, 100);
  add_price(c, 2, 120);
  add_entry(p, 0, 0, priced(4, 2, 1, -2, 100));
  add_override(p, 0, 0, {-99, 0, 30, 120});
  process_control_grp_populate_demand2(p, in_);
  EXPECT_NEAR(point(c, 1)->demand, 6 * 30.0 / 11, 1e-12);
  // At the reference price the factor is 1, so this point shows the base demand itself: 16.36 /
  // 0.6703, about 24.41.
  EXPECT_NEAR(point(c, 0)->demand, 6 * 30.0 / 11 / std::exp(-0.4), 1e-12);
}

// An override's scale, or its demand spread over the window's days, makes a demand or its
// deviation that a hotel cannot hold: a finding naming the override's value and the stay, and
// the pair is left. No demand at the override's price is none at any price, however far that
// price lies above the reference price (the factor of the elasticity comes to 0 there).
TEST_F(Remaining_Demand_Test, OverridesMakeOnlyDemandsAHotelHolds) {
  dq_mode = 1;
  struct Case {
    const char* name;
    bool from_tables;  // demand_forecast's entries (a price id each), else the forecast's
    double demand;
    double demand_std;
    int32_t priceable;
    Prod_Cs_Ovrd o;
    // Compared just for the cases without an error; where a finding is expected, the number here
    // plays no part.
    double point_demand;  // of the price point at 100 afterwards
    const char* error;
  };
  // Demand and deviation are held against the limit separately. In the second case the scaled
  // demand is 8 x 1e8 = 8e8, which still fits, while the deviation 20 x 1e8 = 2e9 does not, so the
  // finding names the deviation. The scale a hotel holds gives 2 x 1e8 = 2e8.
  const Case cases[] = {
      {"scale of the tables' demand",
       true,
       8,
       4,
       0,
       {1e9, -99, -99, -99},
       0,
       "Invalid value 1e+09 in table remaining_demand_override, column scale, for product_id=1 "
       "cs_id=2 service_dt=10 service_length=1: it makes the demand 8 into 8e+09, more than the "
       "1000000000 a hotel can hold"},
      {"scale of the tables' deviation",
       true,
       8,
       20,
       0,
       {1e8, -99, -99, -99},
       0,
       "Invalid value 1e+08 in table remaining_demand_override, column scale, for product_id=1 "
       "cs_id=2 service_dt=10 service_length=1: it makes the standard deviation of the demand 20 "
       "into 2e+09, more than the 1000000000 a hotel can hold"},
      {"scale of the forecast's demand",
       false,
       2,
       1,
       1,
       {1e9, -99, -99, -99},
       0,
       "Invalid value 1e+09 in table remaining_demand_override, column scale, for product_id=1 "
       "cs_id=2 service_dt=10 service_length=1: it makes the demand 2 into 2e+09, more than the "
       "1000000000 a hotel can hold"},
      {"a scale a hotel holds", false, 2, 1, 0, {1e8, -99, -99, -99}, 2e8, nullptr},
      // 6 days of 30 / 11 over a demand of 1e-300: the deviation 1 grows to 1.63636e301.
      {"spread over a demand near 0",
       false,
       1e-300,
       1,
       0,
       {-99, 0, 30, -99},
       1e-300,
       "Invalid value 30 in table remaining_demand_override, column demand_override, for "
       "product_id=1 cs_id=2 service_dt=10 service_length=1 bw_idx=0: spread over 6 days it "
       "makes the standard deviation of the demand 1 into 1.63636e+301, more than the 1000000000 a "
       "hotel can hold"},
      // exp((1e8 / 100 - 1) x -2) is 0: 0 divided by it was no number.
      {"no demand at a price far above", false, 2, 1, 1, {-99, 0, 0, 1e8}, 0, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The demand tables' path is tested on a pair without booking windows, the forecast's path on
    // one with them. Current period 5 leaves the six days that the spread case counts on.
    Belu_Prod_Cs* p = make(k.from_tables ? 0 : 1, 5);
    Price_Point_Demand* c = cell(p, 0, 0, 0);
    // The id must be 0 to equal the price id that `priced` gives its entries, because the path for
    // the demand tables finds the point by that id.
    add_price(c, 0, 100);
    Demand_Fcst e = priced(k.from_tables ? -1 : 4, k.demand, k.demand_std, -2, 100);
    e.priceable = k.priceable;
    add_entry(p, 0, 0, e);
    add_override(p, 0, 0, k.o);
    if (k.from_tables) {
      belu_prod_cs_build_remaining_demand(p, in_);
    } else {
      process_control_grp_populate_demand2(p, in_);
    }
    const std::vector<Finding> found = take_findings();
    if (k.error != nullptr) {
      EXPECT_EQ(
          found,
          (std::vector<Finding>{{7, 2, 1, "remaining_demand_override", std::string(k.error)}}));
    } else {
      EXPECT_TRUE(found.empty());
      EXPECT_DOUBLE_EQ(point(c, 0)->demand, k.point_demand);
    }
  }
}

// On this path a scale is applied to both demand and deviation, whereas an absolute override is
// refused with a warning and the tables' demand is kept. Entries reach a price point by price id,
// without any pricing through the elasticity.
TEST_F(Remaining_Demand_Test, DemandTablesTakeOnlyMultiplicativeOverridesAndMatchPriceIds) {
  dq_mode = 1;
  Belu_Prod_Cs* p = make(0);
  Price_Point_Demand* halved = cell(p, 0, 0);
  add_price(halved, 1, 80);
  add_price(halved, 2, 120);
  Demand_Fcst e{};
  e.booking_window_id = -1;
  e.price_id = 2;
  e.demand = 8;
  e.demand_std = 4;
  add_entry(p, 0, 0, e);
  add_override(p, 0, 0, {0.5, -99, -99, -99});
  // A non-multiplicative override and an entry without its price id in the cell.
  Price_Point_Demand* kept = cell(p, 2, 1);
  add_price(kept, 1, 80);
  e.price_id = 1;
  add_entry(p, 2, 1, e);
  // The same entry is sent again with an id that no point of the cell has. It must be reported and
  // must not disturb the 8 that the first entry gave to id 1.
  e.price_id = 9;
  add_entry(p, 2, 1, e);
  add_override(p, 2, 1, {-99, 3, 5, 80});
  belu_prod_cs_build_remaining_demand(p, in_);

  // No entry names price id 1 in this cell, so that point has no demand. The other gets 8 x 0.5 =
  // 4 with deviation 4 x 0.5 = 2.
  EXPECT_EQ(point(halved, 0)->demand, 0.0);
  EXPECT_EQ(point(halved, 1)->demand, 4.0);
  EXPECT_EQ(point(halved, 1)->demand_std, 2.0);
  EXPECT_EQ(point(kept, 0)->demand, 8.0);
  const std::vector<Finding> found = take_findings();
  ASSERT_EQ(found.size(), 2u);
  // The findings come in this order because the cell's override is judged before its unmatched
  // entry is reported. The text gives the real period and length, 12 and 3, for the indices 2 and
  // 1.
  EXPECT_EQ(found[0], (Finding{7, 2, 2, "remaining_demand_override",
                               "remaining demand override for product_id:1 cs_id:2 on "
                               "service_start:12 and service_length:3 is not valid only "
                               "multiplicative overrides are supported"}));
  EXPECT_EQ(found[1].table, "DEMAND_FORECAST");
  EXPECT_NE(found[1].message.find("9"), std::string::npos);
}

// Whole numbers are stored as doubles; the test reads them as integers.
#define INT_COL(c) "CAST(" #c " AS INTEGER), "

TEST_F(Remaining_Demand_Test, DebugTableIsAppendedInTheOptWriteFolderItMakes) {
  const std::string data = (root() / "data").string();
  // Just the data folder is created here; the `opt_write` folder under it is left for the output
  // to make.
  std::filesystem::create_directories(data);
  ASSERT_TRUE(init(data));
  Belu_Prod_Cs* p = make(1);
  Price_Point_Demand* c = cell(p, 1, 1, 1);
  add_price(c, 1, 80);
  add_price(c, 2, 120);
  add_entry(p, 1, 1, priced(6, 10, 2, -2, 100));
  process_control_grp_populate_demand2(p, in_);
  // `make` assigns no forecast instance id, so one is given here for the first column of the
  // table.
  in_->forecast_instance_id = 70;
  // Two runs leave the rows of both.
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(guarded([&] { output_remdmd_for_debug(p, in_); }));
  }
  const auto rows = belu_test::sqlite_query(
      data + "/opt_write/_remdmd_debug.qdxdat",
      "SELECT " INT_COL(forecast_instance_id) INT_COL(opt_instance_id) INT_COL(customer_segment_id)
      INT_COL(product_id) INT_COL(service_start) INT_COL(service_length)
      INT_COL(booking_window_id) INT_COL(price_id) INT_COL(priceable)
      "printf('%.6f', rem_dmd_val), printf('%.1f', ref_price), printf('%.1f', cancel_rate), "
      "printf('%.1f', noshow) FROM _remdmd_debug ORDER BY rowid");
  // One row is written per price point. Indices 1, 1 and 1 appear as service start 11, length 3
  // and window id 6, and the demand is 10 x exp(0.4).
  const std::vector<std::string> low = {"70", "7", "2",         "1",     "11",  "3",  "6",
                                        "1",  "1", "14.918247", "100.0", "0.2", "0.1"};
  // The two rows of a run differ just in price id and demand; the reference price and the rates
  // belong to the whole cell.
  std::vector<std::string> high = low;
  high[7] = "2";
  high[9] = "6.703200";
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{low, high, low, high}));
}

// Reads one debug table, which lives in a file of its own name, as rows of text. Ordering by rowid
// keeps the order of writing, so the rows of a first run stand before those of a second.
std::vector<std::vector<std::string>> table(const std::string& data, const std::string& name,
                                            const std::string& columns) {
  return belu_test::sqlite_query(
      data + "/opt_write/" + name + ".qdxdat",
      ("SELECT " + columns + " FROM " + name + " ORDER BY rowid").c_str());
}

TEST_F(Remaining_Demand_Test, DataModelDebugTablesAreWrittenAndAppendedOnARerun) {
  const std::string data = (root() / "data").string();
  std::filesystem::create_directories(data);
  ASSERT_TRUE(init(data));
  Belu_Prod_Cs* p = make(1);
  // These two values differ from each other so that the parameter rows checked below can be told
  // apart.
  in_->workflow = 2;
  in_->upgrade_by_service_length = 3;
  Belu_Resource* r = belu_instance_add_resource(in_, 5);
  belu_resource_set_capacity(r, 11, 40);
  Belu_Product* product = p->product;
  belu_product_add_resource(product, r, 2, 100, 100, 0);
  // The two windows of one cell get different price ids, which shows in the tables below which
  // window a row came from.
  add_price(cell(p, 0, 0, 0), 3, 90);
  add_price(cell(p, 0, 0, 1), 4, 95);
  belu_prod_cs_add_sold_info(p, 12, 1, 3, 300, 0, 0);
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(guarded([&] {
      belu_instance_write_debug_tables(in_);
      belu_resource_write_debug_tables(r);
      belu_product_write_debug_tables(product);
      belu_prod_cs_write_debug_tables(p, in_);
    }));
  }
  using Rows = std::vector<std::vector<std::string>>;
  const Rows params =
      table(data, "instance_parameter", "CAST(instance_id AS INTEGER), name1, value1");
  // Each run writes 15 parameters, so row 15 is the first one of the second run.
  ASSERT_EQ(params.size(), 30u);
  EXPECT_EQ(params[0], (std::vector<std::string>{"7", "BID_PRICE_DELTA_ON", "0.000000"}));
  EXPECT_EQ(params[10], (std::vector<std::string>{"7", "WORKFLOW", "2"}));
  EXPECT_EQ(params[12], (std::vector<std::string>{"7", "OPT_START_PERIOD", "10"}));
  EXPECT_EQ(params[14], (std::vector<std::string>{"7", "UPGRADE_BY_SERVICE_LENGTH", "3"}));
  EXPECT_EQ(params[15], params[0]);
  EXPECT_EQ(table(data, "booking_window_config",
                  "CAST(booking_window_id AS INTEGER), CAST(booking_window_start AS INTEGER), "
                  "CAST(booking_window_end AS INTEGER)"),
            (Rows{{"4", "0", "7"}, {"6", "7", "30"}, {"4", "0", "7"}, {"6", "7", "30"}}));
  const Rows capacity =
      table(data, "resource_capacity",
            "CAST(service_period AS INTEGER), CAST(effective_capacity AS INTEGER)");
  // One row for each of the 5 periods, twice. Period 10 never got a capacity and is written as -1.
  ASSERT_EQ(capacity.size(), 10u);
  EXPECT_EQ(capacity[1], (std::vector<std::string>{"11", "40"}));
  EXPECT_EQ(capacity[0], (std::vector<std::string>{"10", "-1"}));
  EXPECT_EQ(table(data, "product_definition",
                  "CAST(product_id AS INTEGER), CAST(resource_id AS INTEGER), "
                  "CAST(quantity AS INTEGER), revenue_pct"),
            (Rows{{"1", "5", "2", "100.0"}, {"1", "5", "2", "100.0"}}));
  // One cancel/no-show row per cell: 5 periods x 2 lengths x 2 windows, twice.
  EXPECT_EQ(table(data, "cancel_noshow_fcst", "instance_id").size(), 40u);
  EXPECT_EQ(table(data, "demand_fcst",
                  "CAST(service_start AS INTEGER), CAST(booking_window_id AS INTEGER), "
                  "CAST(price_id AS INTEGER)"),
            (Rows{{"10", "4", "3"}, {"10", "6", "4"}, {"10", "4", "3"}, {"10", "6", "4"}}));
  // Only the second booking window's cells form the merged grid.
  EXPECT_EQ(table(data, "merged_price_grid", "CAST(price_id AS INTEGER), price"),
            (Rows{{"4", "95.0"}, {"4", "95.0"}}));
  EXPECT_EQ(table(data, "sold_info",
                  "CAST(service_start AS INTEGER), CAST(service_length AS INTEGER), sold, revenue"),
            (Rows{{"12", "1", "3.0", "300.0"}, {"12", "1", "3.0", "300.0"}}));
}

TEST_F(Remaining_Demand_Test, LastLoadTaskBuildsTheDemandOfLiveInstancesOnly) {
  // Both passes prepare the same data and differ just in the fatal flag, so a demand of 0 in the
  // second can come from nothing else.
  for (bool failed : {false, true}) {
    SCOPED_TRACE(failed);
    Belu_Prod_Cs* p = make(0);
    p->has_demand = 1;
    belu_instance_build_control_groups(in_);
    // The last load task works through the control groups, so the pair must have been put into one
    // for the first pass to mean anything.
    ASSERT_EQ(p->control_grp_id, 1);
    add_price(cell(p, 0, 0), 1, 80);
    Demand_Fcst e{};
    e.booking_window_id = -1;
    e.price_id = 1;
    e.demand = 6;
    add_entry(p, 0, 0, e);
    if (failed) belu_instance_set_fatal(in_);
    Command cmd{};
    cmd.opemode = 0;
    Multi_Instance group = belu_test::group_of({in_});
    process_control_grp_and_rem_capacity(&group, &cmd);
    EXPECT_EQ(point(cell(p, 0, 0), 0)->demand, failed ? 0.0 : 6.0);
  }
}

}  // namespace
