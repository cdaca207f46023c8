// Registered test tst_belu_opt_decmps: the stay decomposition of workflow 1 on bare instances
// built in memory. Each scenario writes bid prices into a fresh manager, appends stays, runs
// the decomposition once and compares the printed leg demands with the expected text.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/hash_map.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/reverse_map.h"
#include "base/thread_context.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "model/belu_resource.h"
#include "service/io/adapter_params.h"
#include "testext/opt_manager_reset.h"
#include "testext/result_printers.h"
#include "testext/tst.h"
#include "testext/tst_tests.h"

namespace {

#include "testext/tst_belu_opt_decmps_expected.inc"

// One row of stays on one resource: (demand mean, demand variance, rate).
struct Stay_Values {
  // The order of these fields is the order of the braced triples below: {8, 4, 225} is a mean of
  // 8, a variance of 4 and a rate of 225. Swapping two fields would still compile and change the
  // inputs silently.
  double mean;
  double variance;
  double rate;
};

// The stays that share one resource, arrival night and length. The elements of the braced list
// live as long as a row initialised in place, as those of kRefStays are; a copied row would merely
// point at the elements of the original.
struct Stay_Row {
  int32_t resource;
  int32_t arrival;
  int32_t los;
  std::initializer_list<Stay_Values> stays;
};

// Indexed by night, then by resource index.
constexpr double kRefBidPrices[2][2] = {{199.76270803, 179.66879809}, {206.15956592, 186.43193922}};

// Twelve rows with 53 stays, used on a horizon of nights 1 and 2. Rows of three nights, and rows
// of two nights arriving on night 2, reach past the last night, so the table also covers stays
// that lie partly outside the horizon.
const Stay_Row kRefStays[] = {
    {0, 1, 1, {{8, 4, 225}, {10, 4, 206}, {5, 4, 122}}},
    {0, 1, 2, {{6, 4, 444}, {7, 4, 405}, {3, 4, 238}}},
    {0, 1, 3, {{3, 4, 512}, {5, 9, 459}}},
    {0, 2, 1, {{8, 4, 225}, {10, 4, 206}, {5, 4, 122}}},
    {0, 2, 2, {{6, 4, 444}, {7, 4, 405}, {3, 4, 238}, {3, 4, 100}, {10, 64, 55}}},
    {0, 2, 3, {{3, 4, 512}, {5, 9, 459}, {4, 9, 297}, {5, 9, 100}, {12, 121, 49}}},
    {1, 1, 1, {{10, 4, 206}, {13, 9, 186}, {6, 9, 100}, {4, 4, 100}, {8, 16, 76}, {10, 36, 52}}},
    {1, 1, 2, {{7, 4, 406}, {10, 9, 366}, {5, 9, 195}, {3, 4, 100}, {10, 64, 55}, {13, 100, 7.1}}},
    {1, 1, 3, {{3, 4, 512}, {5, 9, 459}, {4, 9, 297}, {5, 9, 100}}},
    {1,
     2,
     1,
     {{10, 4, 206},
      {13, 9, 186},
      {6, 9, 100},
      {4, 4, 100},
      {8, 16, 76},
      {10, 36, 52},
      {14, 64, 27},
      {18, 100, 3}}},
    {1, 2, 2, {{7, 4, 406}, {10, 9, 366}, {3, 4, 100}, {10, 64, 55}, {13, 100, 7.1}}},
    {1, 2, 3, {{3, 4, 512}, {5, 9, 459}, {4, 9, 297}}},
};

// A bare instance of workflow 1 over the nights, with a resource index that only knows how
// many resources there are, resources that hold only their index and id (index + 1; the debug
// tables of TRACE= name them), and its manager.
class Scenario {
 public:
  // The manager is built from the instance, so horizon, workflow, index and resource list are
  // filled in before it is created. resources_ is set ahead of the body because
  // resource_list_bytes() reads it there.
  Scenario(int32_t first_night, int32_t last_night, int32_t resources) : resources_(resources) {
    instance_ = static_cast<Belu_Instance*>(
        base_malloc(sizeof(Belu_Instance), __FILE__, __LINE__, "sizeof(Belu_Instance)"));
    instance_->opt_start_period = first_night;
    instance_->opt_end_period = last_night;
    instance_->workflow = 1;
    index_ = static_cast<REVERSE_MAP*>(
        base_malloc(sizeof(REVERSE_MAP), __FILE__, __LINE__, "sizeof(REVERSE_MAP)"));
    index_->max_keys = resources;
    instance_->res_reverse_map = index_;
    list_ = static_cast<Belu_Resource**>(base_malloc(resource_list_bytes(), __FILE__, __LINE__,
                                                     "sizeof(Belu_Resource*) * resources"));
    for (int32_t r = 0; r < resources; ++r) {
      list_[r] = static_cast<Belu_Resource*>(
          base_malloc(sizeof(Belu_Resource), __FILE__, __LINE__, "sizeof(Belu_Resource)"));
      list_[r]->index = r;
      list_[r]->id = r + 1;
    }
    instance_->resource_list = list_;
    m_ = tst_create_manager(instance_);
  }

  // The stays' products, pairs and resource records go first; the manager's deletion frees
  // the stays and reads the instance, so the instance goes last.
  ~Scenario() {
    // Frees one pair and one product per stay, which is right as long as no two stays share either
    // of them.
    const Array_List_Struct& stays = m_->all_los_demand_list;
    for (int32_t i = 0; i < stays.size; ++i) {
      auto* stay = opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(stays, i);
      Belu_Prod_Cs* pair = stay->prod_cs;
      Belu_Product* product = pair->product;
      Hash_Map& map = product->resources;
      Hash_Map_Iterator it = hash_map_iterator(map.buckets, map.bucket_count);
      // The keys of this map are addresses of resource records held as integers. These records are
      // separate from the ones in list_, so key and value are both blocks to free here.
      while (it.has_next) {
        Hash_Map_Entry* entry = it.next(&it);
        base_free(reinterpret_cast<void*>(static_cast<uintptr_t>(entry->key)),
                  sizeof(Belu_Resource), __FILE__, __LINE__);
        base_free(entry->value, sizeof(Prod_Res_Attr), __FILE__, __LINE__);
      }
      // The map lies inside the product, so its storage must go before the product does.
      hash_map_free(&map.buckets, &map.count, &map.bucket_count, map.pool, nullptr);
      base_free(product, sizeof(Belu_Product), __FILE__, __LINE__);
      base_free(pair, sizeof(Belu_Prod_Cs), __FILE__, __LINE__);
    }
    belu_opt_manager_delete(m_);
    for (int32_t r = 0; r < resources_; ++r)
      base_free(list_[r], sizeof(Belu_Resource), __FILE__, __LINE__);
    base_free(list_, resource_list_bytes(), __FILE__, __LINE__);
    base_free(index_, sizeof(REVERSE_MAP), __FILE__, __LINE__);
    base_free(instance_, sizeof(Belu_Instance), __FILE__, __LINE__);
  }
  // The destructor frees raw pointers, so a copy would free the same blocks twice.
  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;

  Belu_Opt_Manager* m() { return m_; }

  // Row n of the table is the n-th night of the horizon and column r the resource index; without a
  // table the manager's current bid prices are written. Nothing checks the bounds, so the lists
  // may not exceed num_od nights and num_rc resources, and shorter lists leave the other cells as
  // they were.
  void bid_prices(std::initializer_list<std::initializer_list<double>> nights,
                  double** table = nullptr) {
    if (table == nullptr) table = m_->bid_price;
    int32_t n = 0;
    for (const auto& night : nights) {
      int32_t r = 0;
      for (double price : night) table[n][r++] = price;
      ++n;
    }
  }

  // The length of the resource list is passed for both lists, so quantities must have as many
  // entries. The casts drop const just to fit the helper's signature: the elements must not be
  // written.
  void stay(int32_t arrival, int32_t los, const Stay_Values& v,
            std::initializer_list<int32_t> resources, std::initializer_list<int32_t> quantities) {
    tst_add_los_prod_demand(
        m_, arrival, los, v.mean, v.variance, v.rate, const_cast<int32_t*>(resources.begin()),
        const_cast<int32_t*>(quantities.begin()), static_cast<int32_t>(resources.size()));
  }

  // The quantity applies to resource 0; stays on resource 1 keep one unit whatever is passed.
  void ref_stays(int32_t resource0_quantity) {
    for (const Stay_Row& row : kRefStays) {
      const int32_t quantity = row.resource == 0 ? resource0_quantity : 1;
      for (const Stay_Values& v : row.stays)
        stay(row.arrival, row.los, v, {row.resource}, {quantity});
    }
  }

  // Works on the stays the manager holds at the time of the call, so it can be run again after a
  // reset without adding them anew.
  void decompose() {
    Array_List_Struct& stays = m_->all_los_demand_list;
    belu_opt_decmps(m_, static_cast<Belu_Opt_Los_Prod_Demand**>(stays.data), stays.size);
  }

  // 1 when the printed leg demands are the expected text; otherwise both go to standard
  // output under the label.
  int32_t compare(const char* label, const char* expected) {
    return tst_compare_printed(label, belu_opt_decmps_print_leg_demand(m_), expected);
  }

 private:
  // One byte for a scenario without resources: a block of no bytes is none.
  uint64_t resource_list_bytes() const {
    return resources_ > 0 ? sizeof(Belu_Resource*) * static_cast<uint64_t>(resources_) : 1;
  }

  int32_t resources_;
  Belu_Instance* instance_;
  REVERSE_MAP* index_;
  Belu_Resource** list_;
  Belu_Opt_Manager* m_;
};

void set_ref_bid_prices(Scenario& s, double** table = nullptr) {
  s.bid_prices(
      {{kRefBidPrices[0][0], kRefBidPrices[0][1]}, {kRefBidPrices[1][0], kRefBidPrices[1][1]}},
      table);
}

// Eleven nights, one resource and no stays: an empty list has to pass through the decomposition
// and the clean-up. Nothing is compared.
void smoke_run() {
  Scenario s(10, 20, 1);
  s.decompose();
}

// The reference stays with the given units of resource 0 per night.
int32_t reference_scenario(int32_t resource0_quantity, const char* label, const char* expected) {
  Scenario s(1, 2, 2);
  set_ref_bid_prices(s);
  s.ref_stays(resource0_quantity);
  s.decompose();
  return s.compare(label, expected);
}

int32_t tst_decmps_ref_unit() {
  return reference_scenario(1, "ref_unit", kRefUnit);
}

// Each resource index carries its own group of edge cases, so the groups do not share bid prices.
// On resource 0 a two-night stay meets 199.76 + 206.16 = 405.92, far above the rates 1 to 12 used
// there.
int32_t tst_decmps_targeted() {
  Scenario s(1, 2, 5);
  s.bid_prices({{199.76270803, 179.66879809, 10, 25, 0}, {206.15956592, 186.43193922, 10, 75, 1}});
  for (double rate : {1, 2, 3, 4, 5, 7, 8, 9, 12}) s.stay(1, 2, {1, 1, rate}, {0}, {1});
  // The stay of rate 7 is to be optimised.
  opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(s.m()->all_los_demand_list, 5)->opt_flag = 1;
  // The first element names its type so that the list's element type can be deduced; the others
  // convert to it. The cases are a mean near zero, a rate of zero, a negative rate and a negative
  // variance.
  for (const Stay_Values& v : {Stay_Values{1e-12, 1, 9999}, {1, 1, 0}, {1, 1, -1}, {1, -1, 1}})
    s.stay(1, 2, v, {1}, {1});
  // Three stays that run beyond night 2: the first has two nights inside the horizon, the other
  // two have one.
  s.stay(1, 3, {1, 1, 100}, {2}, {1});
  s.stay(2, 2, {1, 1, 100}, {2}, {1});
  s.stay(2, 3, {1, 1, 100}, {2}, {1});
  // The nights cost 25 + 75 = 100 on resource 3, so a rate of 150 lies 50 above the bid prices and
  // a rate of 50 lies 50 below.
  s.stay(1, 2, {1, 1, 150}, {3}, {1});
  s.stay(1, 2, {1, 1, 50}, {3}, {1});
  // Resource 4 has a bid price of 0 on the first night and 1 on the second, so the one-night stay
  // meets a total of zero and the two-night stay a total of 1.
  s.stay(1, 1, {1, 1, 10}, {4}, {1});
  s.stay(1, 2, {1, 1, 10}, {4}, {1});
  s.stay(1, 2, {1, 1, 0.011}, {0}, {1});
  s.decompose();
  return s.compare("targeted_test", kTargeted);
}

// Three runs over the same stays, with small prices 1 to 4 in bid_price and the reference prices
// in prev_bid_price. The expected text tells which prices counted: kRefUnit is the text of the
// reference prices, kPrev1 that of the first run here.
int32_t tst_decmps_previous_bid_prices() {
  Scenario s(1, 2, 2);
  Belu_Opt_Manager* m = s.m();
  s.bid_prices({{1, 2}, {3, 4}});
  set_ref_bid_prices(s, m->prev_bid_price);
  s.ref_stays(1);
  s.decompose();
  int32_t result = s.compare("prev1", kPrev1);

  belu_opt_manager_reset(m);
  // Set after the reset and before the run; the expected text now is the one of the reference
  // prices.
  m->bar_decided = 1;
  s.decompose();
  result &= s.compare("prev2", kRefUnit);

  belu_opt_manager_reset(m);
  // One copy moves the whole table, which needs the rows to lie one after another in a single
  // block. With equal prices in both tables the result no longer depends on which is read.
  std::memcpy(m->prev_bid_price[0], m->bid_price[0],
              sizeof(double) * static_cast<size_t>(m->num_od) * static_cast<size_t>(m->num_rc));
  s.decompose();
  result &= s.compare("prev3", kPrev1);
  return result;
}

int32_t tst_decmps_multi_quantity() {
  return reference_scenario(2, "multi_quantity", kMultiQuantity);
}

// The four stays meet the same total of 3: one night on both resources costs 1 + 2, two nights on
// resource 0 cost 1 + 2 as well. Rates of 10 lie above it and rates of 1 below, and the means 1 to
// 4 tell the stays apart.
int32_t tst_decmps_multi_resource() {
  Scenario s(1, 2, 2);
  s.bid_prices({{1, 2}, {2, 4}});
  s.stay(1, 1, {1, 2, 10}, {0, 1}, {1, 1});
  s.stay(1, 2, {2, 2, 10}, {0}, {1});
  s.stay(1, 1, {3, 2, 1}, {0, 1}, {1, 1});
  s.stay(1, 2, {4, 2, 1}, {0}, {1});
  s.decompose();
  return s.compare("multi_resource", kMultiResource);
}

// Quantities weigh the bid prices: one unit and two units cost 10 + 20 = 30, one and one cost 20.
// The rates therefore break even, gain 10, lose 20 and lose 10, in this order.
int32_t multi_resource2() {
  Scenario s(1, 1, 2);
  s.bid_prices({{10, 10}});
  s.stay(1, 1, {1, 1, 30}, {0, 1}, {1, 2});
  s.stay(1, 1, {2, 2, 30}, {0, 1}, {1, 1});
  s.stay(1, 1, {3, 3, 10}, {0, 1}, {1, 2});
  s.stay(1, 1, {4, 4, 10}, {0, 1}, {1, 1});
  s.decompose();
  return s.compare("multi_resource2", kMultiResource2);
}

// Two nights on both resources cost 1 + 2 + 4 + 3 = 10 and four nights on resource 0 cost 1 + 2 +
// 3 + 4 = 10, against rates of 15 and 5. The last stay meets bid prices of zero on both its
// nights.
int32_t tst_decmps_multi_resource_w_los() {
  Scenario s(1, 4, 2);
  s.bid_prices({{1, 4}, {2, 3}, {3, 0}, {4, 0}});
  s.stay(1, 2, {1, 1, 15}, {0, 1}, {1, 1});
  s.stay(1, 4, {2, 2, 15}, {0}, {1});
  s.stay(1, 2, {3, 3, 5}, {0, 1}, {1, 1});
  s.stay(1, 4, {4, 4, 5}, {0}, {1});
  s.stay(3, 2, {5, 5, 10}, {1}, {1});
  s.decompose();
  return s.compare("multi_resource_w_los", kMultiResourceWLos);
}

// The price alone speaks for the stay: three nights at 90 + 2 * 90 make 810 against a rate of
// 1500. What stands against it is the cell of night 2 and resource 1, whose vc_index of 1 is less
// than the two units the stay takes there.
int32_t close_demands_on_zero_vc() {
  Scenario s(1, 3, 2);
  Belu_Opt_Manager* m = s.m();
  s.bid_prices({{90, 90}, {90, 90}, {90, 90}});
  s.stay(1, 3, {1, 1, 1500}, {0, 1}, {1, 2});
  m->iteration = 2;
  for (int32_t n = 0; n < m->num_od; ++n) {
    for (int32_t r = 0; r < m->num_rc; ++r) m->bid_price_matrix[n][r].vc_index = 10;
  }
  m->bid_price_matrix[1][1].vc_index = 1;
  s.decompose();
  return s.compare("close_demands_on_zero_vc", kCloseDemandsOnZeroVc);
}

}  // namespace

extern "C" {

// Results are 0 or 1 and joined with &=, which evaluates its right side whatever the left holds;
// && would skip later scenarios after a failure. The smoke run adds no result.
int32_t tst_belu_opt_decmps(void) {
  base_print("tst_belu_opt_decmps:\n");
  adapter_set_data_path(".");
  smoke_run();
  // Every scenario runs whatever the earlier ones gave.
  int32_t result = tst_decmps_ref_unit();
  result &= tst_decmps_targeted();
  result &= tst_decmps_previous_bid_prices();
  result &= tst_decmps_multi_quantity();
  result &= tst_decmps_multi_resource();
  result &= multi_resource2();
  result &= tst_decmps_multi_resource_w_los();
  result &= close_demands_on_zero_vc();
  return result;
}

}  // extern "C"
