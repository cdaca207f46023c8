// Product-segment pairs: their lists and cells, stays on the books clipped to the horizon,
// cancellation and refund rows, price-point order and the price-grid check of control
// groups, and revenue adjustments.
#include "model/belu_prod_cs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/command.h"
#include "base/format.h"
#include "base/host_glue.h"
#include "base/memory.h"
#include "base/reverse_map.h"
#include "model/belu_control_grp.h"
#include "model/belu_customer_segment.h"
#include "model/belu_instance.h"
#include "model/belu_product.h"
#include "model/belu_resource.h"
#include "model/belu_rev_adjustment.h"
#include "model/forecast_instance.h"
#include "model/model_support.h"

namespace {

using belu_test::Finding;
using belu_test::take_findings;

constexpr int32_t kStart = 10;
constexpr int32_t kEnd = 14;
constexpr int32_t kPeriods = kEnd - kStart + 1;

class Pair_Test : public belu_test::Model_Test {
 protected:
  void TearDown() override {
    if (context() != nullptr) context()->command = nullptr;
    Model_Test::TearDown();
  }

  // Instance 7 from period 10 to end with service lengths 1 and 3 (keys 0 and 1) and booking
  // windows 4 and 6 (indexes 0 and 1), whose forecast instance has the attributes (product,
  // segment, priceable).
  static Belu_Instance* with_attributes(int32_t end, const std::vector<Prod_Cs_Attr>& attrs,
                                        int32_t workflow = 1) {
    Belu_Instance* in = make_instance(7, kStart, end, 1, workflow);
    in->service_key_map = reverse_map_create(4);
    reverse_map_add(in->service_key_map, 1);
    reverse_map_add(in->service_key_map, 3);
    in->booking_window_map = reverse_map_create(4);
    reverse_map_add(in->booking_window_map, 4);
    reverse_map_add(in->booking_window_map, 6);
    auto* forecast = static_cast<Forecast_Instance*>(
        base_malloc(sizeof(Forecast_Instance), __FILE__, __LINE__, "sizeof(Forecast_Instance)"));
    hash_map_record_init(&forecast->prod_cs_attr_map, 10, hash_map_string_hash_nocase,
                         hash_map_string_equal_nocase, base_get_pool());
    for (const Prod_Cs_Attr& a : attrs) {
      auto* attr = static_cast<Prod_Cs_Attr*>(
          base_malloc(sizeof(Prod_Cs_Attr), __FILE__, __LINE__, "sizeof(Prod_Cs_Attr)"));
      *attr = a;
      char* key = base_asprintf_short("%d_%d", a.product_id, a.customer_segment_id);
      hash_map_record_put(&forecast->prod_cs_attr_map, reinterpret_cast<Hash_Map_Key>(key), attr);
    }
    in->forecast_instance = forecast;
    return in;
  }

  // The instance over periods 10 to 14 with the attributes, and with the products, segments
  // and pairs they name, indexed.
  Belu_Instance* make(std::initializer_list<Prod_Cs_Attr> attrs, int32_t workflow = 1) {
    Belu_Instance* in = with_attributes(kEnd, attrs, workflow);
    belu_instance_add_products_and_segments(in);
    Multi_Instance group = group_of({in});
    belu_instance_initialize_prod_cs(&group, nullptr);
    return in;
  }

  // The instance over the given nights, whose forecast instance names product 101 for
  // segments 1 to 4 and, as a bad extract does, the products 1000 to 1000 + rows - 1 that the
  // hotel does not define, for segment 1 only.
  static Belu_Instance* named_only(int32_t nights, int32_t rows) {
    std::vector<Prod_Cs_Attr> attrs;
    for (int32_t segment = 1; segment <= 4; ++segment) attrs.push_back({101, segment, 1});
    for (int32_t i = 0; i < rows; ++i) attrs.push_back({1000 + i, 1, 1});
    return with_attributes(kStart + nights - 1, attrs);
  }

  static Belu_Prod_Cs* pair(Belu_Instance* in, int32_t product, int32_t segment) {
    return belu_instance_get_prod_cs(product, segment, in);
  }

  static std::vector<int32_t> product_sold(Belu_Instance* in, int32_t product) {
    const auto* p = static_cast<Belu_Product*>(hash_map_record_get(&in->prod_map, product));
    if (p->sold == nullptr) return std::vector<int32_t>(kPeriods, 0);  // no stay yet
    return std::vector<int32_t>(p->sold, p->sold + kPeriods);
  }

  static std::vector<Sold_Info*> stays(const Array_List_Struct& list) {
    const auto* data = static_cast<Sold_Info* const*>(list.data);
    return std::vector<Sold_Info*>(data, data + list.size);
  }

  // The stays of slot d; a pair without a stay in the horizon has no slots.
  static std::vector<Sold_Info*> slot_stays(const Belu_Prod_Cs* p, int32_t d) {
    return p->sold_lists != nullptr ? stays(*p->sold_lists[d]) : std::vector<Sold_Info*>{};
  }

  // Makes the thread's command run with OPEMODE=opemode.
  void run_with_opemode(int32_t opemode) {
    std::memset(&cmd_, 0, sizeof cmd_);
    cmd_.opemode = opemode;
    context()->command = &cmd_;
  }

  Command cmd_{};
};

// A pointer list of the wanted capacity; with storage_later its storage waits for the first
// element.
void expect_pointer_list(const Array_List_Struct& list, int32_t capacity,
                         bool storage_later = false) {
  EXPECT_EQ(list.data == nullptr, storage_later);
  EXPECT_EQ(list.size, 0);
  EXPECT_EQ(list.capacity, capacity);
  EXPECT_EQ(list.by_value, 0);
  EXPECT_EQ(list.type_size, sizeof(void*));
}

TEST_F(Pair_Test, PairsFromAttributesGetTheirListsPerSlotAndServiceKeyWithTheirRows) {
  Belu_Instance* in = make({{1, 2, 1}, {1, 3, 0}, {4, 2, 2}});
  EXPECT_EQ(in->prod_cs_map.count, 3);
  const struct {
    int32_t product, segment, priceable, has_price_grid;
  } expected[] = {{1, 2, 1, 1}, {1, 3, 0, 0}, {4, 2, 2, 0}};
  for (const auto& e : expected) {
    SCOPED_TRACE(std::to_string(e.product) + "_" + std::to_string(e.segment));
    Belu_Prod_Cs* p = pair(in, e.product, e.segment);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->product->id, e.product);
    EXPECT_EQ(p->cs->id, e.segment);
    EXPECT_EQ(p->cs->belu_instance, in);
    EXPECT_EQ(p->priceable, e.priceable);
    EXPECT_EQ(p->has_price_grid, e.has_price_grid);
    EXPECT_EQ(p->control_grp_id, -1);
    EXPECT_EQ(p->has_booking_windows, -1);
    EXPECT_EQ(p->control_type, nullptr);
    EXPECT_EQ(p->is_anchor, 0);
    EXPECT_EQ(p->excluded, 0);
    EXPECT_EQ(p->ppd_allocated, 0);
    EXPECT_EQ(p->has_demand, 0);
    EXPECT_EQ(p->ppd, nullptr);
    EXPECT_EQ(p->ppd_bw, nullptr);
    // Nothing per night or per service key before the pair's rows bring it.
    EXPECT_EQ(p->sold_lists, nullptr);
    EXPECT_EQ(p->demand_lists, nullptr);
    EXPECT_EQ(p->product->sold, nullptr);
    expect_pointer_list(p->past_sold_list, 5, true);
    expect_pointer_list(p->cancel_rebook_list, 5, true);
    expect_pointer_list(p->rev_adjustments, 40, true);
    EXPECT_EQ(p->demand_overrides.count, 0);
    EXPECT_EQ(p->demand_overrides.buckets, nullptr);
  }
  // The first stay in the horizon brings every slot, each without storage until its own first
  // stay; the first demand entry brings its night's row of cells and its own cell.
  Belu_Prod_Cs* p = pair(in, 1, 2);
  belu_prod_cs_add_sold_info(p, kStart + 1, 1, 2, 10.0, 0.0, 0.0);
  for (int32_t d = 0; d < kPeriods; ++d) {
    if (d != 1) expect_pointer_list(*p->sold_lists[d], 10, true);
  }
  EXPECT_EQ(product_sold(in, 1), (std::vector<int32_t>{0, 2, 0, 0, 0}));
  Demand_List* cell = belu_prod_cs_demand_list(p, 3, 1);
  expect_pointer_list(*cell, 5);
  EXPECT_EQ(belu_prod_cs_demand_list(p, 3, 1), cell);
  for (int32_t d = 0; d < kPeriods; ++d) EXPECT_EQ(p->demand_lists[d] != nullptr, d == 3);
  EXPECT_EQ(p->demand_lists[3][0], nullptr);
  EXPECT_GE(belu_prod_cs_overrides(p)->bucket_count, 40);
  // Products and segments are shared between their pairs.
  EXPECT_EQ(pair(in, 1, 2)->product, pair(in, 1, 3)->product);
  EXPECT_EQ(pair(in, 1, 2)->cs, pair(in, 4, 2)->cs);
}

// Counts the bytes the engine asks of its pools while the scope lasts: the engine is bound to
// a copy of the host's table whose pool allocation adds them up.
ZRHandle* g_counted_host = nullptr;
uint64_t g_pool_bytes = 0;

void* counted_pool_alloc(ZRPool* pool, uint64_t size, uint32_t flags) {
  g_pool_bytes += size;
  return g_counted_host->zrPoolAlloc(pool, size, flags);
}

class Pool_Bytes {
 public:
  Pool_Bytes() : table_(*zrGetHandle()) {
    g_counted_host = zrGetHandle();
    g_pool_bytes = 0;
    table_.zrPoolAlloc = counted_pool_alloc;
    base_bind_host(&table_);
  }
  ~Pool_Bytes() { base_bind_host(g_counted_host); }
  Pool_Bytes(const Pool_Bytes&) = delete;
  Pool_Bytes& operator=(const Pool_Bytes&) = delete;
  uint64_t bytes() const { return g_pool_bytes; }

 private:
  ZRHandleS table_;
};

NoShowFcst rates(const Price_Point_Demand* cell) {
  return *cell->noshow;
}

bool operator==(const NoShowFcst& a, const NoShowFcst& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Rows of customer_segment_product_attr for products the hotel does not define (one segment of
// its four each) cost their own records (product, pair, keys, a matrix row), never a slot per
// night or service key nor a pair per other segment: the same bytes over a year as over one
// night, a few hundred a row. Each such product fails the hotel with message 72, as its
// revenue percents add up to 0; the defined product passes.
TEST_F(Pair_Test, ProductsNamedOnlyByAttributesCostTheirRowsNotTheHorizon) {
  constexpr int32_t kRows = 200;
  uint64_t bytes[2] = {};
  const int32_t nights[2] = {1, 365};
  for (int32_t h = 0; h < 2; ++h) {
    SCOPED_TRACE(std::to_string(nights[h]) + " nights");
    dq_mode = h == 0 ? 1 : 0;  // data-quality mode keeps the findings to be read
    Belu_Instance* in = named_only(nights[h], kRows);
    std::vector<std::string> expected;
    for (int32_t i = 0; i < kRows; ++i) {
      // Appended, not "text" + std::string: GCC 12 warns falsely on that at -O3 (bug 105651).
      std::string text =
          "An error is detected in PRODUCT_DEFINITION table. The revenue percent for all "
          "resources belonging to the following product does not add up to 100: "
          "OPTIMIZATION_INSTANCE_ID=7, PRODUCT_ID=";
      text += std::to_string(1000 + i);
      text += '.';
      expected.push_back(std::move(text));
    }
    Multi_Instance group = group_of({in});
    {
      Pool_Bytes counted;
      belu_instance_add_products_and_segments(in);
      // The matrix may be built before the check below fails the hotel: the load tasks run
      // side by side.
      belu_instance_initialize_prod_cs(&group, nullptr);
      bytes[h] = counted.bytes();
    }
    ASSERT_EQ(in->prod_cs_map.count, kRows + 4);
    belu_product_add_resource(static_cast<Belu_Product*>(hash_map_record_get(&in->prod_map, 101)),
                              belu_instance_add_resource(in, 5), 1, 100.0, 100.0, 0);
    belu_instance_check_revenue_pct(in);
    if (dq_mode == 0) {
      EXPECT_TRUE(belu_instance_is_failed(in));
      continue;
    }
    std::vector<std::string> messages;
    for (const Finding& f : take_findings()) {
      EXPECT_EQ(f.table, "PRODUCT_DEFINITION");
      messages.push_back(f.message);
    }
    std::sort(messages.begin(), messages.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(messages, expected);
  }
  EXPECT_EQ(bytes[1], bytes[0]);
  EXPECT_LE(bytes[1] / kRows, 1024u) << bytes[1] << " bytes for " << kRows << " rows";
}

// In data-quality mode the hotel goes on to its control groups: every pair gets a group of its
// own and a booking-window mode, and its cells read as empty (no price point, rates 0), yet a
// pair that only customer_segment_product_attr names costs its group, never a cell per night,
// service length and booking window: the same bytes over a year as over one night. The first
// row that writes a cell gives that pair cells of its own; the others still read empty.
TEST_F(Pair_Test, GroupsOfPairsNamedOnlyByAttributesCostNoCellPerNight) {
  constexpr int32_t kRows = 200;
  // The bytes the groups take with the rows, less those without them (the hotel's own cells
  // read as empty are one grid for the instance), per horizon.
  uint64_t bytes_per_row[2] = {};
  const int32_t nights[2] = {1, 365};
  for (int32_t h = 0; h < 2; ++h) {
    uint64_t bytes[2] = {};
    for (const int32_t rows : {0, kRows}) {
      SCOPED_TRACE(std::to_string(nights[h]) + " nights, " + std::to_string(rows) + " rows");
      dq_mode = 1;
      Belu_Instance* in = named_only(nights[h], rows);
      belu_instance_add_products_and_segments(in);
      Multi_Instance group = group_of({in});
      belu_instance_initialize_prod_cs(&group, nullptr);
      pair(in, 101, 1)->has_demand = 1;  // the defined product's demand row
      {
        Pool_Bytes counted;
        belu_instance_build_control_groups(in);
        bytes[rows == 0 ? 0 : 1] = counted.bytes();
      }
      EXPECT_EQ(take_findings(), std::vector<Finding>{});
      EXPECT_EQ(in->control_grp_map.count, rows + 4);
      for (int32_t i = 0; i < rows; ++i) {
        const Belu_Prod_Cs* p = pair(in, 1000 + i, 1);
        ASSERT_EQ(p->has_booking_windows, 0) << i;
        ASSERT_NE(p->ppd, nullptr) << i;
        for (int32_t d = 0; d < nights[h]; ++d) {
          for (int32_t k = 0; k < 2; ++k) {
            ASSERT_EQ(p->ppd[d][k]->prices.size, 0) << i;
            ASSERT_TRUE(rates(p->ppd[d][k]) == (NoShowFcst{})) << i;
          }
        }
      }
      if (rows == 0) continue;
      Belu_Prod_Cs* written = pair(in, 1000, 1);
      belu_prod_cs_set_noshow_forecast(written, kStart, 3, 0.2, 0.1, -1);
      EXPECT_TRUE(rates(written->ppd[0][1]) == (NoShowFcst{0.2, 0.1, 0.0, 0.0}));
      EXPECT_TRUE(rates(written->ppd[0][0]) == (NoShowFcst{}));
      EXPECT_TRUE(rates(pair(in, 1001, 1)->ppd[0][1]) == (NoShowFcst{}));
      EXPECT_TRUE(rates(pair(in, 101, 1)->ppd[0][1]) == (NoShowFcst{}));
    }
    bytes_per_row[h] = (bytes[1] - bytes[0]) / kRows;
  }
  EXPECT_EQ(bytes_per_row[1], bytes_per_row[0]);
  EXPECT_LE(bytes_per_row[1], 512u);
}

TEST_F(Pair_Test, AnInstanceWithoutServiceLengthsGetsNoDemandLists) {
  Belu_Instance* in = make_instance(7, kStart, kEnd);
  Belu_Product* product = belu_product_create(in, 1);
  Belu_Customer_Segment* cs = belu_customer_segment_create(in, 2);
  Belu_Prod_Cs* p = belu_prod_cs_create(in, product, cs, 1);
  EXPECT_EQ(p->demand_lists, nullptr);
  belu_prod_cs_add_sold_info(p, 11, 2, 3, 10.0, 0.0, 0.0);
  EXPECT_EQ(p->sold_lists[1]->size, 1);
}

// A stay slot and the adjustment list get their storage, of their full capacity, with their
// first element; the other slots stay without.
TEST_F(Pair_Test, ListsOfLargeCapacityGetStorageWithTheirFirstElement) {
  Belu_Instance* in = make({{1, 2, 1}});
  Belu_Prod_Cs* p = pair(in, 1, 2);
  for (int32_t i = 0; i < 12; ++i) belu_prod_cs_add_sold_info(p, 11, 1, 1, 10.0, 0.0, 0.0);
  EXPECT_EQ(p->sold_lists[1]->size, 12);
  EXPECT_GE(p->sold_lists[1]->capacity, 12);
  EXPECT_EQ(product_sold(in, 1), (std::vector<int32_t>{0, 12, 0, 0, 0}));
  for (int32_t d : {0, 2, 3, 4}) expect_pointer_list(*p->sold_lists[d], 10, true);

  belu_rev_adjustment_add(p, -1, -1, -1, 2.0, 0);
  EXPECT_NE(p->rev_adjustments.data, nullptr);
  EXPECT_EQ(p->rev_adjustments.capacity, 40);
  EXPECT_EQ(p->rev_adjustments.size, 1);
  EXPECT_DOUBLE_EQ(belu_rev_adjustment_get(p, 11, 2, 0.0), 4.0);
}

// Demand entries and price points come from blocks of their pair: each zero-filled and apart
// from every other (written all, then read back), across many blocks. Releasing the demand
// takes the pair's lists and its entries; an entry the pool gave directly stays with the pool.
TEST_F(Pair_Test, RecordsAreCarvedApartAndDemandIsReleasedWithItsLists) {
  Belu_Instance* in = make({{1, 2, 1}, {1, 3, 0}});
  Belu_Prod_Cs* p = pair(in, 1, 2);
  constexpr int32_t kEntries = 200000;  // 14 MB of entries: blocks of every size
  std::vector<Demand_Fcst*> entries;
  std::vector<Price_Demand*> points;
  for (int32_t i = 0; i < kEntries; ++i) {
    Demand_Fcst* e = belu_prod_cs_new_demand(p);
    Price_Demand* point = belu_prod_cs_new_price(p);
    const Demand_Fcst zero_entry{};
    const Price_Demand zero_point{};
    ASSERT_EQ(std::memcmp(e, &zero_entry, sizeof zero_entry), 0) << i;
    ASSERT_EQ(std::memcmp(point, &zero_point, sizeof zero_point), 0) << i;
    ASSERT_EQ(reinterpret_cast<uintptr_t>(e) % alignof(Demand_Fcst), 0u);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(point) % alignof(Price_Demand), 0u);
    e->price_id = i;
    e->lookup_multiplier = i + 0.5;  // the last field
    point->price_id = -i;
    point->reserved = i + 0.25;
    entries.push_back(e);
    points.push_back(point);
  }
  for (int32_t i = 0; i < kEntries; ++i) {
    ASSERT_EQ(entries[i]->price_id, i);
    ASSERT_EQ(entries[i]->lookup_multiplier, i + 0.5);
    ASSERT_EQ(points[i]->price_id, -i);
    ASSERT_EQ(points[i]->reserved, i + 0.25);
  }
  EXPECT_EQ(pair(in, 1, 3)->demand_blocks, nullptr);

  auto* own = static_cast<Demand_Fcst*>(
      base_malloc(sizeof(Demand_Fcst), __FILE__, __LINE__, "sizeof(Demand_Fcst)"));
  own->demand = 7.0;
  for (Demand_Fcst* e : {entries[0], entries[kEntries - 1], own}) {
    Demand_List* list = belu_prod_cs_demand_list(p, 1, 1);
    insert_array_list(&list->data, &list->size, &list->capacity, e, -1, list->type_size, 0,
                      list->pool, __FILE__, __LINE__);
  }
  belu_instance_release_demand(in);
  for (const auto& [product, segment] : {std::pair{1, 2}, std::pair{1, 3}}) {
    EXPECT_EQ(pair(in, product, segment)->demand_lists, nullptr);
    EXPECT_EQ(pair(in, product, segment)->demand_blocks, nullptr);
  }
  EXPECT_EQ(own->demand, 7.0);
  EXPECT_EQ(points[kEntries - 1]->price_id, -(kEntries - 1));  // price points stay
  belu_prod_cs_release_demand(p, in);  // a second time: nothing left to release
  EXPECT_EQ(p->demand_lists, nullptr);
}

// Stays against the horizon 10 to 14: where they are kept and which nights count.
TEST_F(Pair_Test, SoldStaysClipToTheHorizon) {
  const struct {
    const char* name;
    int32_t start, length;
    int32_t slot;  // -1: past_sold_list, -2: not kept
    std::vector<int32_t> sold;
  } cases[] = {
      {"inside", 11, 2, 1, {0, 4, 4, 0, 0}},
      {"begun two nights before, three nights", 8, 3, -1, {4, 0, 0, 0, 0}},
      {"on the last night, three nights", 14, 3, 4, {0, 0, 0, 0, 4}},
      {"ends the night before the horizon", 9, 1, -2, {0, 0, 0, 0, 0}},
      {"ends before the horizon", 7, 3, -2, {0, 0, 0, 0, 0}},
      {"starts after the horizon", 15, 1, -2, {0, 0, 0, 0, 0}},
      {"covers the horizon", 5, 10000, -1, {4, 4, 4, 4, 4}},
      // Walked night by night this stay would take billions of steps, and its end overflows
      // a 32-bit night.
      {"longest", 10, 2147483647, 0, {4, 4, 4, 4, 4}},
      {"no nights", 12, 0, 2, {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Belu_Instance* in = make({{1, 2, 1}});
    Belu_Prod_Cs* p = pair(in, 1, 2);
    ASSERT_TRUE(
        guarded([&] { belu_prod_cs_add_sold_info(p, c.start, c.length, 4, 120.5, 0.25, 0.125); }));
    EXPECT_EQ(product_sold(in, 1), c.sold);
    std::vector<Sold_Info*> kept = stays(p->past_sold_list);
    for (int32_t d = 0; d < kPeriods; ++d) {
      std::vector<Sold_Info*> in_slot = slot_stays(p, d);
      if (d == c.slot) {
        EXPECT_EQ(in_slot.size(), 1u);
        kept.insert(kept.end(), in_slot.begin(), in_slot.end());
      } else {
        EXPECT_EQ(in_slot.size(), 0u) << "slot " << d;
      }
    }
    if (c.slot == -2) {
      EXPECT_TRUE(kept.empty());
      continue;
    }
    ASSERT_EQ(kept.size(), 1u);
    const Sold_Info* s = kept[0];
    EXPECT_EQ(s->sold, 4);
    EXPECT_EQ(s->revenue, 120.5);
    EXPECT_EQ(s->rev_adj, 0.0);
    EXPECT_EQ(s->cancel_rate, 0.25);
    EXPECT_EQ(s->noshow_rate, 0.125);
    EXPECT_EQ(s->service_start, c.start);
    EXPECT_EQ(s->service_length, c.length);
  }
}

TEST_F(Pair_Test, SoldUnitsOfEverySegmentAddUpAndReduceTheRemainingCapacity) {
  Belu_Instance* in = make({{1, 2, 1}, {1, 3, 0}});
  Belu_Resource* room = belu_instance_add_resource(in, 5);
  for (int32_t period = kStart; period <= kEnd; ++period) {
    belu_resource_set_capacity(room, period, 20);
  }
  belu_product_add_resource(static_cast<Belu_Product*>(hash_map_record_get(&in->prod_map, 1)), room,
                            2, 100.0, 100.0, 0);
  belu_prod_cs_add_sold_info(pair(in, 1, 2), 9, 3, 1, 0.0, 0.0, 0.0);   // nights 10, 11
  belu_prod_cs_add_sold_info(pair(in, 1, 3), 11, 3, 2, 0.0, 0.0, 0.0);  // nights 11 to 13
  belu_prod_cs_add_sold_info(pair(in, 1, 3), 13, 1, 5, 0.0, 0.0, 0.0);  // night 13
  EXPECT_EQ(product_sold(in, 1), (std::vector<int32_t>{1, 3, 2, 7, 0}));
  belu_product_reduce_remaining_capacity(in);
  // Two units of the room per unit of the product.
  EXPECT_EQ(std::vector<int32_t>(room->remaining_capacity, room->remaining_capacity + kPeriods),
            (std::vector<int32_t>{18, 14, 16, 6, 20}));
}

// Units on the books of a night are held to 1,000,000, for a product (its stays' rooms sold)
// and for a resource (those times the quantity): ten stays of 100,000 over nights 10 and 11
// reach the bound and are kept; one more unit on night 11 is not stored, and night 11 is named.
// With a quantity of 100,000 the resource's rooms sold on night 10 (10^11) are beyond it: a
// finding, and the instance stops outside data-quality mode.
TEST_F(Pair_Test, UnitsOnTheBooksOfANightStayWithinTheirBound) {
  for (const int32_t dq : {1, 0}) {
    SCOPED_TRACE(dq);
    dq_mode = dq;
    Belu_Instance* in = make({{1, 2, 1}});
    Belu_Resource* room = belu_instance_add_resource(in, 5);
    for (int32_t period = kStart; period <= kEnd; ++period) {
      belu_resource_set_capacity(room, period, 20);
    }
    belu_product_add_resource(static_cast<Belu_Product*>(hash_map_record_get(&in->prod_map, 1)),
                              room, 100000, 100.0, 100.0, 0);
    for (int32_t i = 0; i < 10; ++i) {
      EXPECT_EQ(belu_prod_cs_add_sold_info(pair(in, 1, 2), 10, 2, 100000, 0.0, 0.0, 0.0), 0);
    }
    EXPECT_EQ(belu_prod_cs_add_sold_info(pair(in, 1, 2), 11, 1, 1, 0.0, 0.0, 0.0), 11);
    EXPECT_EQ(product_sold(in, 1), (std::vector<int32_t>{1000000, 1000000, 0, 0, 0}));
    EXPECT_EQ(stays(*pair(in, 1, 2)->sold_lists[1]).size(), 0u);
    belu_product_reduce_remaining_capacity(in);
    if (dq == 1) {
      EXPECT_EQ(take_findings(),
                (std::vector<Finding>{
                    {7, 2, 1, "SOLD_INFORMATION",
                     "The rooms sold of resource 5 on night 10 (sold_information's units of its "
                     "products times their product_definition quantity) are more than 1000000"}}));
    } else {
      EXPECT_TRUE(belu_instance_is_failed(in));
    }
  }
}

// The forecast extraction brings its own rates under OPEMODE=1; the time-based DP (workflow 3)
// keeps the rows' rates.
TEST_F(Pair_Test, OpemodeOneDropsTheRatesOfStaysOutsideWorkflowThree) {
  for (const auto& [opemode, workflow, kept] :
       {std::tuple{0, 1, true}, {1, 1, false}, {1, 2, false}, {1, 3, true}, {0, 3, true}}) {
    SCOPED_TRACE("opemode " + std::to_string(opemode) + ", workflow " + std::to_string(workflow));
    run_with_opemode(opemode);
    Belu_Instance* in = make({{1, 2, 1}}, workflow);
    belu_prod_cs_add_sold_info(pair(in, 1, 2), 10, 1, 1, 50.0, 0.5, 0.25);
    const Sold_Info* s = stays(*pair(in, 1, 2)->sold_lists[0]).at(0);
    EXPECT_EQ(s->cancel_rate, kept ? 0.5 : 0.0);
    EXPECT_EQ(s->noshow_rate, kept ? 0.25 : 0.0);
    EXPECT_EQ(s->revenue, 50.0);
  }
}

TEST_F(Pair_Test, PriceCellsFollowTheBookingWindowMode) {
  Belu_Instance* in = make({{1, 2, 1}, {1, 3, 1}, {1, 4, 1}});
  Belu_Prod_Cs* unknown = pair(in, 1, 2);
  Belu_Prod_Cs* plain = pair(in, 1, 3);
  Belu_Prod_Cs* windows = pair(in, 1, 4);
  plain->has_booking_windows = 0;
  windows->has_booking_windows = 1;
  for (Belu_Prod_Cs* p : {unknown, plain, windows}) belu_prod_cs_add_price_point_demand(p, in);

  EXPECT_EQ(unknown->ppd_allocated, 1);
  EXPECT_EQ(unknown->ppd, nullptr);
  EXPECT_EQ(unknown->ppd_bw, nullptr);
  EXPECT_EQ(plain->ppd_bw, nullptr);
  EXPECT_EQ(windows->ppd, nullptr);
  std::vector<Price_Point_Demand*> cells;
  for (int32_t d = 0; d < kPeriods; ++d) {
    for (int32_t k = 0; k < 2; ++k) {
      cells.push_back(plain->ppd[d][k]);
      for (int32_t b = 0; b < 2; ++b) cells.push_back(windows->ppd_bw[d][k][b]);
    }
  }
  EXPECT_EQ(cells.size(), 5u * 2u * 3u);
  for (Price_Point_Demand* cell : cells) {
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->overridden, 0);
    expect_pointer_list(cell->prices, 5);
    ASSERT_NE(cell->noshow, nullptr);
    EXPECT_EQ(cell->noshow->cancel_rate, 0.0);
    EXPECT_EQ(cell->noshow->noshow_rate, 0.0);
    EXPECT_EQ(cell->noshow->cancel_refund_pct, 0.0);
    EXPECT_EQ(cell->noshow->noshow_refund_pct, 0.0);
  }
  // Every cell is a record of its own.
  std::sort(cells.begin(), cells.end());
  EXPECT_EQ(std::adjacent_find(cells.begin(), cells.end()), cells.end());

  // A second call keeps the cells and what they hold.
  Price_Point_Demand* before = plain->ppd[2][1];
  before->overridden = 1;
  belu_prod_cs_add_price_point_demand(plain, in);
  EXPECT_EQ(plain->ppd[2][1], before);
  EXPECT_EQ(before->overridden, 1);
  // The mode learnt later gets its cells then.
  unknown->has_booking_windows = 0;
  belu_prod_cs_add_price_point_demand(unknown, in);
  EXPECT_NE(unknown->ppd, nullptr);
}

std::string invalid_start_or_length(const char* table, int32_t start, int32_t length) {
  return std::string("The following combination in ") + table +
         " table has invalid SERVICE_START or SERVICE_LENGTH: OPTIMIZATION_INSTANCE_ID=7, "
         "PRODUCT_ID=1, CUSTOMER_SEGMENT_ID=2, SERVICE_START=" +
         std::to_string(start) + ", SERVICE_LENGTH=" + std::to_string(length) +
         ". The corresponding record is ignored.";
}

std::string invalid_window(const char* table, int32_t product, int32_t segment, int32_t window) {
  return std::string("The following combination in ") + table +
         " table has invalid BOOKING_WINDOW_ID: OPTIMIZATION_INSTANCE_ID=7, PRODUCT_ID=" +
         std::to_string(product) + ", CUSTOMER_SEGMENT_ID=" + std::to_string(segment) +
         ", BOOKING_WINDOW_ID=" + std::to_string(window) + ". The corresponding record is ignored.";
}

TEST_F(Pair_Test, CancellationAndRefundRowsSetTheirCell) {
  dq_mode = 1;
  Belu_Instance* in = make({{1, 2, 1}, {3, 4, 1}});
  Belu_Prod_Cs* plain = pair(in, 1, 2);
  Belu_Prod_Cs* windows = pair(in, 3, 4);
  plain->has_booking_windows = 0;
  windows->has_booking_windows = 1;
  belu_prod_cs_add_price_point_demand(plain, in);
  belu_prod_cs_add_price_point_demand(windows, in);
  using F = NoShowFcst;  // cancel_rate, noshow_rate, noshow_refund_pct, cancel_refund_pct

  // A refund after a forecast keeps the rates; a second forecast resets the refunds.
  belu_prod_cs_set_noshow_forecast(plain, 12, 3, 0.2, 0.1, -1);
  EXPECT_TRUE(rates(plain->ppd[2][1]) == (F{0.2, 0.1, 0.0, 0.0}));
  belu_prod_cs_set_noshow_refund(plain, 12, 3, 50.0, 25.0, -1);
  EXPECT_TRUE(rates(plain->ppd[2][1]) == (F{0.2, 0.1, 25.0, 50.0}));
  belu_prod_cs_set_noshow_forecast(plain, 12, 3, 0.3, 0.05, -1);
  EXPECT_TRUE(rates(plain->ppd[2][1]) == (F{0.3, 0.05, 0.0, 0.0}));
  // No other cell changed.
  EXPECT_TRUE(rates(plain->ppd[2][0]) == (F{0.0, 0.0, 0.0, 0.0}));
  EXPECT_TRUE(rates(plain->ppd[1][1]) == (F{0.0, 0.0, 0.0, 0.0}));

  // With booking windows the row's window picks the cell.
  belu_prod_cs_set_noshow_forecast(windows, 10, 1, 0.4, 0.2, 6);
  belu_prod_cs_set_noshow_refund(windows, 10, 1, 10.0, 20.0, 6);
  EXPECT_TRUE(rates(windows->ppd_bw[0][0][1]) == (F{0.4, 0.2, 20.0, 10.0}));
  EXPECT_TRUE(rates(windows->ppd_bw[0][0][0]) == (F{0.0, 0.0, 0.0, 0.0}));
  EXPECT_EQ(take_findings(), std::vector<Finding>{});

  // Rows that address no cell are warnings and change nothing.
  const char* forecast = "CANCEL_NOSHOW_FORECAST";
  const char* refund = "CANCEL_NOSHOW_REFUND_CONFIG";
  belu_prod_cs_set_noshow_forecast(plain, 12, 2, 0.9, 0.9, -1);   // length not configured
  belu_prod_cs_set_noshow_forecast(plain, 9, 1, 0.9, 0.9, -1);    // before the horizon
  belu_prod_cs_set_noshow_refund(plain, 15, 1, 90.0, 90.0, -1);   // after the horizon
  belu_prod_cs_set_noshow_forecast(plain, 12, 3, 0.9, 0.9, 4);    // a window without windows
  belu_prod_cs_set_noshow_refund(windows, 10, 1, 90.0, 90.0, 5);  // an unknown window
  belu_prod_cs_set_noshow_forecast(windows, 10, 1, 0.9, 0.9, -1);
  const std::vector<Finding> expected = {
      {7, 2, 2, forecast, invalid_start_or_length(forecast, 12, 2)},
      {7, 2, 2, forecast, invalid_start_or_length(forecast, 9, 1)},
      {7, 2, 2, refund, invalid_start_or_length(refund, 15, 1)},
      {7, 2, 2, forecast, invalid_window(forecast, 1, 2, 4)},
      {7, 2, 2, refund, invalid_window(refund, 3, 4, 5)},
      {7, 2, 2, forecast, invalid_window(forecast, 3, 4, -1)},
  };
  EXPECT_EQ(take_findings(), expected);
  EXPECT_TRUE(rates(plain->ppd[2][1]) == (F{0.3, 0.05, 0.0, 0.0}));
  EXPECT_TRUE(rates(windows->ppd_bw[0][0][0]) == (F{0.0, 0.0, 0.0, 0.0}));
  EXPECT_EQ(in->status, 0u);

  // A pair whose cells are not made yet keeps nothing and reports nothing.
  Belu_Instance* other = make({{1, 2, 1}});
  belu_prod_cs_set_noshow_forecast(pair(other, 1, 2), 12, 3, 0.2, 0.1, -1);
  belu_prod_cs_set_noshow_refund(pair(other, 1, 2), 12, 3, 1.0, 1.0, -1);
  EXPECT_EQ(take_findings(), std::vector<Finding>{});
}

TEST_F(Pair_Test, CancelRebookTermsAreKeptInOrder) {
  Belu_Instance* in = make({{1, 2, 1}});
  Belu_Prod_Cs* p = pair(in, 1, 2);
  belu_prod_cs_add_cancel_rebook(p, 0.5, 10.0, 1);
  belu_prod_cs_add_cancel_rebook(p, 0.25, 30.0, 2);
  ASSERT_EQ(p->cancel_rebook_list.size, 2);
  const auto* terms = static_cast<Cancel_Rebook_Info* const*>(p->cancel_rebook_list.data);
  EXPECT_EQ(terms[0]->prod_cs, p);
  EXPECT_EQ(terms[0]->cancel_rebook_rate, 0.5);
  EXPECT_EQ(terms[0]->penalty, 10.0);
  EXPECT_EQ(terms[0]->penalty_type, 1);
  EXPECT_EQ(terms[1]->cancel_rebook_rate, 0.25);
  EXPECT_EQ(terms[1]->penalty, 30.0);
  EXPECT_EQ(terms[1]->penalty_type, 2);
}

// ---- price points and the price-grid check ----------------------------------------------------

class Price_Grid_Test : public Pair_Test {
 protected:
  static void add_prices(Price_Point_Demand* cell,
                         std::initializer_list<std::pair<int, double>> points) {
    for (const auto& [id, price] : points) {
      auto* p = static_cast<Price_Demand*>(
          base_malloc(sizeof(Price_Demand), __FILE__, __LINE__, "sizeof(Price_Demand)"));
      p->price_id = id;
      p->price = price;
      Array_List_Struct& list = cell->prices;
      insert_array_list(&list.data, &list.size, &list.capacity, p, -1, list.type_size, 0, list.pool,
                        __FILE__, __LINE__);
    }
  }

  static std::vector<int32_t> ids(const Price_Point_Demand* cell) {
    std::vector<int32_t> out;
    const auto* points = static_cast<Price_Demand* const*>(cell->prices.data);
    for (int32_t i = 0; i < cell->prices.size; ++i) out.push_back(points[i]->price_id);
    return out;
  }

  static void with_cells(Belu_Instance* in, Belu_Prod_Cs* p, int32_t mode) {
    p->has_booking_windows = mode;
    belu_prod_cs_add_price_point_demand(p, in);
  }

  // A control group of the anchor and its other pairs, each with its control type.
  static void group(Belu_Instance* in, int32_t id, Belu_Prod_Cs* anchor,
                    std::initializer_list<std::pair<Belu_Prod_Cs*, const char*>> members) {
    auto* g = static_cast<Control_Grp*>(
        base_malloc(sizeof(Control_Grp), __FILE__, __LINE__, "sizeof(Control_Grp)"));
    g->id = id;
    g->configured = 1;
    g->anchor = anchor;
    anchor->control_type = base_asprintf("AY");
    anchor->is_anchor = 1;
    Array_List_Struct& list = g->linked;
    list.capacity = 4;
    list.type_size = sizeof(void*);
    list.pool = base_get_pool();
    init_array_list(&list.data, &list.size, &list.capacity, list.type_size, 0, list.pool, __FILE__,
                    __LINE__);
    for (const auto& [member, type] : members) {
      member->control_type = base_asprintf("%s", type);
      insert_array_list(&list.data, &list.size, &list.capacity, member, -1, list.type_size, 0,
                        list.pool, __FILE__, __LINE__);
    }
    hash_map_record_put(&in->control_grp_map, static_cast<Hash_Map_Key>(id), g);
  }
};

TEST_F(Price_Grid_Test, PricePointsOfPriceablePairsAreSortedByPriceId) {
  Belu_Instance* in = make({{1, 2, 1}, {1, 3, 1}, {1, 4, 0}});
  Belu_Prod_Cs* plain = pair(in, 1, 2);
  Belu_Prod_Cs* windows = pair(in, 1, 3);
  Belu_Prod_Cs* not_priceable = pair(in, 1, 4);
  with_cells(in, plain, 0);
  with_cells(in, windows, 1);
  with_cells(in, not_priceable, 0);
  add_prices(plain->ppd[4][1], {{3, 30}, {1, 10}, {7, 70}, {2, 20}});
  add_prices(windows->ppd_bw[0][0][1], {{5, 1}, {-1, 2}, {4, 3}});
  add_prices(not_priceable->ppd[0][0], {{3, 1}, {1, 1}});
  ASSERT_TRUE(guarded([&] { belu_prod_cs_sort_price_points(in); }));
  EXPECT_EQ(ids(plain->ppd[4][1]), (std::vector<int32_t>{1, 2, 3, 7}));
  EXPECT_EQ(ids(windows->ppd_bw[0][0][1]), (std::vector<int32_t>{-1, 4, 5}));
  EXPECT_EQ(ids(not_priceable->ppd[0][0]), (std::vector<int32_t>{3, 1}));

  int32_t a = 2, b = 5;
  EXPECT_EQ(belu_prod_cs_compare_int(&a, &b), -1);
  EXPECT_EQ(belu_prod_cs_compare_int(&b, &a), 1);
  EXPECT_EQ(belu_prod_cs_compare_int(&a, &a), 0);
}

std::string not_same_ids(int32_t start, int32_t length, int32_t product, int32_t segment) {
  char text[400];
  std::snprintf(text, sizeof text,
                "The following product and customer segment pair does not have the same PRICE_ID "
                "values as its anchor for SERVICE_START=%d and SERVICE_LENGTH=%d: "
                "OPTIMIZATION_INSTANCE_ID=7, PRODUCT_ID=%d, CUSTOMER_SEGMENT_ID=%d.",
                start, length, product, segment);
  return text;
}

std::string negative_price(int32_t product, int32_t segment, int32_t price_id, int32_t start,
                           int32_t length) {
  char text[400];
  std::snprintf(text, sizeof text,
                "PRICE is either not specified or less than 0 for the following combination: "
                "OPTIMIZATION_INSTANCE_ID=7, PRODUCT_ID=%d, CUSTOMER_SEGMENT_ID=%d, PRICE_ID=%d, "
                "SERVICE_START=%d, SERVICE_LENGTH=%d.",
                product, segment, price_id, start, length);
  return text;
}

Finding grid(const std::string& text) {
  return {7, 2, 1, "PRICE_GRID_FORECAST", text};
}

TEST_F(Price_Grid_Test, LinkedPairsMustOfferTheirAnchorsPriceIds) {
  dq_mode = 1;
  Belu_Instance* in = make({{1, 1, 1}, {1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}, {2, 1, 1}});
  Belu_Prod_Cs* anchor = pair(in, 1, 1);
  Belu_Prod_Cs* fewer = pair(in, 1, 2);
  Belu_Prod_Cs* other_id = pair(in, 1, 3);
  Belu_Prod_Cs* none = pair(in, 1, 4);
  Belu_Prod_Cs* sell_only = pair(in, 1, 5);
  Belu_Prod_Cs* windows = pair(in, 2, 1);
  for (Belu_Prod_Cs* p : {anchor, fewer, other_id, none, sell_only}) with_cells(in, p, 0);
  with_cells(in, windows, 1);
  group(in, 1, anchor,
        {{fewer, "LY"}, {other_id, "LI"}, {none, "LS"}, {sell_only, "SY"}, {windows, "LY"}});
  // Period 11 (slot 1), length 3 (key 1).
  add_prices(anchor->ppd[1][1], {{1, 100}, {2, 110}, {3, 120}});
  add_prices(fewer->ppd[1][1], {{1, 100}, {2, 110}});
  add_prices(other_id->ppd[1][1], {{1, 100}, {2, 110}, {4, 130}});
  add_prices(sell_only->ppd[1][1], {{9, 1}});
  // A pair with booking windows is compared through its first window's cell.
  add_prices(windows->ppd_bw[1][1][0], {{1, 100}, {2, 110}, {3, 120}});
  add_prices(windows->ppd_bw[1][1][1], {{8, 1}});
  ASSERT_TRUE(guarded([&] { belu_instance_check_price_grid(in); }));
  const std::vector<Finding> expected = {
      grid(not_same_ids(11, 3, 1, 2)), grid(not_same_ids(11, 3, 1, 2)),
      grid(not_same_ids(11, 3, 1, 2)), grid(not_same_ids(11, 3, 1, 3))};
  EXPECT_EQ(take_findings(), expected);
  // Data-quality mode only reports.
  EXPECT_EQ(in->status, 0u);
}

TEST_F(Price_Grid_Test, NegativePricesAndPricesWithoutAnAnchorPriceFailTheInstance) {
  Belu_Instance* in = make({{1, 1, 1}, {1, 2, 1}, {1, 3, 1}, {2, 1, 1}, {2, 2, 1}});
  Belu_Prod_Cs* anchor = pair(in, 1, 1);
  Belu_Prod_Cs* linked = pair(in, 1, 2);
  Belu_Prod_Cs* second_anchor = pair(in, 2, 1);
  Belu_Prod_Cs* second_linked = pair(in, 2, 2);
  for (Belu_Prod_Cs* p : {anchor, linked, second_anchor, second_linked}) with_cells(in, p, 0);
  group(in, 1, anchor, {{linked, "LY"}});
  group(in, 2, second_anchor, {{second_linked, "LY"}});
  // Period 14 (slot 4), length 1 (key 0): a negative price at the anchor and at the pair.
  add_prices(anchor->ppd[4][0], {{1, -1.0}, {2, 50}});
  add_prices(linked->ppd[4][0], {{1, 10}, {2, -0.5}});
  // Period 10, length 3: the anchor has no price, its linked pair has.
  add_prices(second_linked->ppd[0][1], {{1, 10}});
  dq_mode = 1;
  ASSERT_TRUE(guarded([&] { belu_instance_check_price_grid(in); }));
  std::vector<Finding> findings = take_findings();
  std::sort(findings.begin(), findings.end(),
            [](const Finding& a, const Finding& b) { return a.message < b.message; });
  const std::vector<Finding> expected = {grid(negative_price(1, 1, 1, 14, 1)),
                                         grid(negative_price(1, 2, 2, 14, 1)),
                                         grid(not_same_ids(10, 3, 2, 2))};
  EXPECT_EQ(findings, expected);

  dq_mode = 0;
  ASSERT_TRUE(guarded([&] { belu_instance_check_price_grid(in); }));
  EXPECT_EQ(in->status & BELU_STATUS_FATAL, BELU_STATUS_FATAL);
  EXPECT_NE(journal().text().find("The following optimization instance is set to a fatal error "
                                  "state: OPTIMIZATION_INSTANCE_ID=7."),
            std::string::npos);
}

// ---- revenue adjustments ----------------------------------------------------------------------

TEST_F(Pair_Test, RevenueAdjustmentOfTheLastMatchingEntry) {
  struct Entry {
    int32_t start, length, price_id;
    double value;
    int32_t type;
  };
  const struct {
    const char* name;
    std::vector<Entry> entries;
    int32_t start, length;
    double rate, expected;
  } cases[] = {
      {"no adjustment", {}, 12, 3, 100.0, 0.0},
      {"only with a price id", {{-1, -1, 4, 5.0, 0}}, 12, 3, 100.0, 0.0},
      {"absolute per night", {{-1, -1, -1, 5.0, 0}}, 12, 3, 100.0, 15.0},
      {"type 2 is absolute too", {{-1, -1, -1, 5.0, 2}}, 12, 1, 100.0, 5.0},
      {"proportional, one night", {{-1, -1, -1, 0.1, 1}}, 12, 1, 200.0, 20.0},
      {"proportional, two nights", {{-1, -1, -1, 0.1, 1}}, 12, 2, 200.0, 40.0},
      {"later general entry wins", {{12, 2, -1, 4.0, 0}, {-1, -1, -1, 1.0, 0}}, 12, 2, 0.0, 2.0},
      {"later specific entry wins", {{-1, -1, -1, 1.0, 0}, {12, 2, -1, 4.0, 0}}, 12, 2, 0.0, 8.0},
      {"start must match", {{13, -1, -1, 4.0, 0}}, 12, 2, 0.0, 0.0},
      {"length must match", {{12, 3, -1, 4.0, 0}}, 12, 2, 0.0, 0.0},
      {"a non-matching later entry changes nothing",
       {{-1, 2, -1, 3.0, 0}, {-1, 5, -1, 9.0, 0}},
       12,
       2,
       0.0,
       6.0},
      {"negative adjustment", {{-1, -1, -1, -2.5, 0}}, 12, 2, 0.0, -5.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Belu_Instance* in = make({{1, 2, 1}});
    Belu_Prod_Cs* p = pair(in, 1, 2);
    for (const Entry& e : c.entries) {
      belu_rev_adjustment_add(p, e.start, e.length, e.price_id, e.value, e.type);
    }
    EXPECT_DOUBLE_EQ(belu_rev_adjustment_get(p, c.start, c.length, c.rate), c.expected);
  }
}

TEST_F(Pair_Test, RevenueAdjustmentsAreKeptAsGivenInOrder) {
  Belu_Instance* in = make({{1, 2, 1}});
  Belu_Prod_Cs* p = pair(in, 1, 2);
  for (int32_t i = 0; i < 45; ++i) belu_rev_adjustment_add(p, i, 2, 3, 0.5 * i, 1);
  ASSERT_EQ(p->rev_adjustments.size, 45);
  const auto* list = static_cast<Rev_Adjustment* const*>(p->rev_adjustments.data);
  EXPECT_EQ(list[44]->service_start, 44);
  EXPECT_EQ(list[44]->service_length, 2);
  EXPECT_EQ(list[44]->price_id, 3);
  EXPECT_EQ(list[44]->value, 22.0);
  EXPECT_EQ(list[44]->type, 1);
  EXPECT_EQ(list[0]->service_start, 0);
}

}  // namespace
