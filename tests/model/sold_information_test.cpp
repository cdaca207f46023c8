// The tables keyed by forecast instance and service start, read through the catalogue's
// descriptors: stays on the books in both forms and both OPEMODE= settings, and
// remaining-demand overrides in both forms, with the findings of bad rows and their effects.
#include "model/sold_information.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/reverse_map.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "model/forecast_instance.h"
#include "model/input_rows_fixture.h"
#include "model/input_tables.h"
#include "model/load_fixture.h"
#include "model/model_support.h"
#include "service/runtime/chunk.h"
#include "service/runtime/main_instance.h"

namespace {

using belu_test::Finding;
using belu_test::take_findings;

using belu_test::kAttrHeader;
using belu_test::kInstanceMapHeader;
const char kSoldHeader[] =
    "forecast_instance_id:double,product_id:double,customer_segment_id:double,"
    "service_start:double,service_length:double,sold:double,revenue:double,cancel_rate:double,"
    "noshow_rate:double\n";
const char kSoldDpHeader[] =
    "forecast_instance_id:double,product_id:double,customer_segment_id:double,sold:double,"
    "revenue:double,service_start:double,cancel_rate:double,noshow_rate:double\n";
const char kOverrideHeader[] =
    "forecast_instance_id:double,product_id:double,customer_segment_id:double,"
    "service_start:double,service_length:double,scale:double,last_update_dttm:double,"
    "demand_override:double,price:double\n";

constexpr int32_t kStart = 10;
constexpr int32_t kEnd = 14;

// One stay as the tests compare it.
struct Stay {
  int32_t slot;  // -1: begun before the horizon
  int32_t start, length, sold;
  double revenue, cancel_rate, noshow_rate;
  bool operator==(const Stay&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Stay& s) {
  return os << "{slot " << s.slot << ", " << s.start << ", " << s.length << ", " << s.sold << ", "
            << s.revenue << ", " << s.cancel_rate << ", " << s.noshow_rate << "}";
}

class Keyed_By_Forecast : public belu_test::Input_Rows_Test {
 protected:
  // A data path whose instance_map has the rows given and whose forecast instances 10, 20 and
  // 30 have the pairs (1, 1) and (2, 1).
  std::string library(const std::string& name, const std::string& map_rows) {
    const std::string path = data_path(name);
    write_table(path, "instance_map", kInstanceMapHeader + map_rows);
    write_table(path, "customer_segment_product_attr",
                std::string(kAttrHeader) + "10,1,1,1\n10,2,1,0\n20,1,1,1\n20,2,1,0\n30,1,1,1\n");
    return path;
  }

  // Loads each data path's forecast instances and makes the instances of the run ready for
  // their load tasks as the optimisation service does for the first chunk: each Multi_Instance
  // numbered from 1 with its data path's write locks, every instance in the load. Then, as the
  // instance loading does: horizon 10 to 14, service lengths 1 and 3 and, with pairs, the
  // products, segments and pairs of the forecast instance.
  void load_paths(const std::vector<std::string>& paths, bool with_pairs = true) {
    for (const std::string& path : paths) {
      ASSERT_TRUE(use_path(path));
      ASSERT_TRUE(read(input_params_instance_map)) << journal().text();
      ASSERT_TRUE(read(input_params_customer_segment_product_attr)) << journal().text();
    }
    const auto* chunk = static_cast<Chunk* const*>(cmd_.chunk_list.data)[0];
    groups_.clear();
    for (int32_t position = 0; position < cmd_.instance_list_size; ++position) {
      auto* m = static_cast<Multi_Instance*>(hash_map_record_get(
          const_cast<Hash_Map*>(&chunk->multi_instances), static_cast<Hash_Map_Key>(position)));
      if (m == nullptr) continue;
      groups_.push_back(m);
      m->write_locks = belu_write_locks_for_path(&cmd_, m->path);
      for (int32_t k = 0; k < m->instances.size; ++k) {
        ready(static_cast<Belu_Instance**>(m->instances.data)[k],
              static_cast<int32_t>(groups_.size()), m, with_pairs);
      }
    }
  }

  void ready(Belu_Instance* in, int32_t ordinal, Multi_Instance* m, bool with_pairs) {
    // Instances that share a forecast instance all use its newest record, which the
    // configuration rows went to.
    ASSERT_TRUE(use_path(m->path));
    ASSERT_TRUE(guarded([&] {
      in->forecast_instance = belu_find_forecast_instance(&cmd_, in->forecast_instance_id);
    }));
    ASSERT_NE(in->forecast_instance, nullptr) << in->id;
    ASSERT_TRUE(guarded([&] {
      in->opt_start_period = kStart;
      in->opt_end_period = kEnd;
      belu_instance_initialize_maps(in, ordinal, m->write_locks);
      in->load_state = 1;
      belu_instance_allocate_period_arrays(in);
      REVERSE_MAP* lengths = in->forecast_instance->service_key_map;
      if (lengths->max_keys == 0) {
        reverse_map_add(lengths, 1);
        reverse_map_add(lengths, 3);
      }
      in->service_key_map = lengths;
      in->booking_window_map = in->forecast_instance->booking_window_map;
      if (with_pairs) belu_instance_add_products_and_segments(in);
    }));
  }

  // Reads a descriptor on the thread's data path with a context.
  bool read_with(const Input_Adapter_Params& descriptor, void* context) {
    Input_Adapter_Params p = descriptor;
    p.context = context;
    return read(p);
  }

  Belu_Prod_Cs* pair(int32_t instance_id, const char* key) {
    return static_cast<Belu_Prod_Cs*>(hash_map_record_get(&instance(instance_id)->prod_cs_map,
                                                          reinterpret_cast<Hash_Map_Key>(key)));
  }

  // The pair's stays, those begun before the horizon first, then by slot.
  std::vector<Stay> stays(int32_t instance_id, const char* key) {
    Belu_Prod_Cs* p = pair(instance_id, key);
    std::vector<Stay> out;
    const auto add = [&](const Array_List_Struct& list, int32_t slot) {
      const auto* data = static_cast<Sold_Info* const*>(list.data);
      for (int32_t i = 0; i < list.size; ++i) {
        const Sold_Info* s = data[i];
        out.push_back({slot, s->service_start, s->service_length, s->sold, s->revenue,
                       s->cancel_rate, s->noshow_rate});
      }
    };
    add(p->past_sold_list, -1);
    for (int32_t d = 0; p->sold_lists != nullptr && d <= kEnd - kStart; ++d) {
      add(*p->sold_lists[d], d);
    }
    return out;
  }

  std::vector<int32_t> product_sold(int32_t instance_id, int32_t product) {
    const auto* p = static_cast<Belu_Product*>(
        hash_map_record_get(&instance(instance_id)->prod_map, static_cast<Hash_Map_Key>(product)));
    if (p->sold == nullptr) return std::vector<int32_t>(kEnd - kStart + 1, 0);  // no stay yet
    return std::vector<int32_t>(p->sold, p->sold + (kEnd - kStart + 1));
  }

  // The run's Multi_Instances in instance-list order.
  std::vector<Multi_Instance*> groups_;
};

Finding invalid_value(int32_t instance_id, const char* table, int32_t row, const char* column,
                      const std::string& value) {
  return {instance_id, 2, 1, table,
          std::string("The following value in Table ") + table + ", Row " + std::to_string(row) +
              ", is invalid: " + column + " = " + value + "."};
}

Finding invalid_pair(int32_t instance_id, const char* table, int32_t product, int32_t segment) {
  return {instance_id, 2, 1, table,
          std::string("The following combination in ") + table +
              " table is invalid: OPTIMIZATION_INSTANCE_ID=" + std::to_string(instance_id) +
              ", PRODUCT_ID=" + std::to_string(product) +
              ", CUSTOMER_SEGMENT_ID=" + std::to_string(segment) + "."};
}

Finding unknown_forecast(const char* table, int32_t forecast_id) {
  return {-1, 1, 2, table,
          std::string("Invalid FORECAST_INSTANCE_ID in ") + table +
              " table: FORECAST_INSTANCE_ID=" + std::to_string(forecast_id) + "."};
}

TEST_F(Keyed_By_Forecast, SoldRowsGoToThePairsOfTheirMappedInstance) {
  const std::string path = library("a", "1,10,-1\n2,20,-1\n9,30,-1\n");
  write_table(path, "sold_information",
              std::string(kSoldHeader) +
                  "10,1,1,11,2,3,300,0.1,0.05\n"
                  "20,2,1,8,3,1,,0.2,0.1\n"  // revenue missing: 0.0
                  "30,1,1,10,1,1,100,0,0\n"  // instance 9 is not in the run: dropped silently
                  "99,1,1,10,1,1,100,0,0\n"  // no such forecast instance: a warning
                  "10,1,1,15,1,6,100,0,0\n"  // after the horizon: not kept
                  "10,1,1,12,1,2,40.5,1,0\n");
  start_run({{1, path}, {2, path}});
  load_paths({path});
  dq_mode = 1;
  ASSERT_TRUE(read(input_params_sold_information)) << journal().text();

  EXPECT_EQ(stays(1, "1_1"),
            (std::vector<Stay>{{1, 11, 2, 3, 300.0, 0.1, 0.05}, {2, 12, 1, 2, 40.5, 1.0, 0.0}}));
  EXPECT_EQ(stays(2, "2_1"), (std::vector<Stay>{{-1, 8, 3, 1, 0.0, 0.2, 0.1}}));
  EXPECT_EQ(stays(1, "2_1"), std::vector<Stay>{});
  EXPECT_EQ(product_sold(1, 1), (std::vector<int32_t>{0, 3, 5, 0, 0}));
  EXPECT_EQ(product_sold(2, 2), (std::vector<int32_t>{1, 0, 0, 0, 0}));
  EXPECT_EQ(take_findings(), std::vector<Finding>{unknown_forecast("SOLD_INFORMATION", 99)});
  EXPECT_EQ(instance(1)->status | instance(2)->status, 0u);
}

// Every bad value is an error naming table, row, column and value; the row is skipped.
TEST_F(Keyed_By_Forecast, BadSoldRowsAreReportedAndSkipped) {
  const std::string path = library("a", "1,10,-1\n");
  write_table(path, "sold_information",
              std::string(kSoldHeader) +
                  "10,1,1,11,0,3,300,0.1,0.05\n"    // zero length
                  "10,1,1,11,2,-1,300,0.1,0.05\n"   // negative units
                  "10,1,1,11,2,2.5,300,0.1,0.05\n"  // fractional units
                  "10,1,1,11,2,3,-1,0.1,0.05\n"     // negative revenue
                  "10,1,1,11,2,3,300,1.5,0.05\n"    // cancel rate above 1
                  "10,1,1,11,2,3,300,0.1,\n"        // no-show rate missing
                  "10,1,1,0,2,3,300,0.1,0.05\n"     // service start 0
                  "10,0,1,11,2,3,300,0.1,0.05\n"    // product id 0
                  "10,3,1,11,2,3,300,0.1,0.05\n"    // no such pair
                  "10,1,1,11,2,0,300,0.1,0.05\n");  // zero units are a stay all the same
  start_run({{1, path}});
  load_paths({path});
  dq_mode = 1;
  ASSERT_TRUE(read(input_params_sold_information)) << journal().text();
  const char* t = "SOLD_INFORMATION";
  const std::vector<Finding> expected = {
      invalid_value(1, t, 1, "SERVICE_LENGTH", "0"),
      invalid_value(1, t, 2, "SOLD", "-1"),
      {1, -1, 1, t, "Unexpected fractional value in Table SOLD_INFORMATION, Row 3: SOLD = 2.5."},
      invalid_value(1, t, 4, "REVENUE", "-1"),
      invalid_value(1, t, 5, "CANCEL_RATE", "1.5"),
      {1, -1, 1, t, "Unexpected missing value for NOSHOW_RATE in Table SOLD_INFORMATION, Row 6."},
      {10, 1, 1, t,
       "The following value in Table SOLD_INFORMATION, Row 7, is invalid: "
       "SERVICE_START = 0."},
      invalid_value(1, t, 8, "PRODUCT_ID", "0"),
      invalid_pair(1, t, 3, 1),
  };
  EXPECT_EQ(take_findings(), expected);
  EXPECT_EQ(stays(1, "1_1"), (std::vector<Stay>{{1, 11, 2, 0, 300.0, 0.1, 0.05}}));
  EXPECT_EQ(product_sold(1, 1), (std::vector<int32_t>{0, 0, 0, 0, 0}));
  EXPECT_EQ(instance(1)->status, 0u);
}

// Outside data-quality mode an error makes the instance fatal, and its later rows are not read.
TEST_F(Keyed_By_Forecast, AnUnknownPairFailsItsInstance) {
  const std::string path = library("a", "1,10,-1\n2,20,-1\n");
  write_table(path, "sold_information",
              std::string(kSoldHeader) +
                  "10,3,1,11,2,3,300,0.1,0.05\n"
                  "10,1,1,11,2,3,300,0.1,0.05\n"
                  "20,1,1,11,2,3,300,0.1,0.05\n");
  start_run({{1, path}, {2, path}});
  load_paths({path});
  ASSERT_TRUE(read(input_params_sold_information)) << journal().text();
  EXPECT_TRUE(fatal(1));
  EXPECT_FALSE(fatal(2));
  EXPECT_NE(journal().text().find(invalid_pair(1, "SOLD_INFORMATION", 3, 1).message),
            std::string::npos);
  EXPECT_EQ(stays(1, "1_1"), std::vector<Stay>{});
  EXPECT_EQ(stays(2, "1_1").size(), 1u);
}

TEST_F(Keyed_By_Forecast, OpemodeOneReadsNoRates) {
  const std::string path = library("a", "1,10,-1\n");
  write_table(path, "sold_information",
              "forecast_instance_id:double,product_id:double,customer_segment_id:double,"
              "service_start:double,service_length:double,sold:double,revenue:double\n"
              "10,1,1,13,3,2,90\n");
  start_run({{1, path}});
  cmd_.opemode = 1;
  load_paths({path});
  ASSERT_TRUE(read(input_params_sold_information_ope)) << journal().text();
  EXPECT_EQ(stays(1, "1_1"), (std::vector<Stay>{{3, 13, 3, 2, 90.0, 0.0, 0.0}}));
  EXPECT_EQ(product_sold(1, 1), (std::vector<int32_t>{0, 0, 0, 2, 2}));
}

// Workflow 3 reads stays without a length: every stay is one night.
TEST_F(Keyed_By_Forecast, TimeBasedFormHasOneNightStays) {
  const std::string path = library("a", "1,10,-1\n");
  write_table(path, "sold_information",
              std::string(kSoldDpHeader) + "10,1,1,4,80,12,0.5,0.25\n10,1,1,1,20,9,0,0\n");
  start_run({{1, path}}, 3);
  load_paths({path});
  ASSERT_TRUE(read(input_params_sold_information_dp)) << journal().text();
  EXPECT_EQ(stays(1, "1_1"), (std::vector<Stay>{{2, 12, 1, 4, 80.0, 0.5, 0.25}}));
  EXPECT_EQ(product_sold(1, 1), (std::vector<int32_t>{0, 0, 4, 0, 0}));

  // With OPEMODE=1 the reduced form has no rates, and workflow 3 keeps the rows' (none).
  write_table(path, "sold_information",
              "forecast_instance_id:double,product_id:double,customer_segment_id:double,"
              "sold:double,revenue:double,service_start:double\n10,2,1,3,60,14\n");
  cmd_.opemode = 1;
  ASSERT_TRUE(read(input_params_sold_information_dp_ope)) << journal().text();
  EXPECT_EQ(stays(1, "2_1"), (std::vector<Stay>{{4, 14, 1, 3, 60.0, 0.0, 0.0}}));
}

// With service starts in instance_map each start goes to its own instance; a start no
// instance is mapped from is a warning (message 11).
TEST_F(Keyed_By_Forecast, ServiceStartsPickTheInstance) {
  const std::string path = library("a", "1,10,11\n2,10,12\n");
  write_table(path, "sold_information",
              std::string(kSoldHeader) +
                  "10,1,1,11,1,1,10,0,0\n10,1,1,12,1,2,20,0,0\n10,1,1,13,1,3,30,0,0\n");
  start_run({{1, path}, {2, path}});
  load_paths({path});
  dq_mode = 1;
  ASSERT_TRUE(read(input_params_sold_information, "where forecast_instance_id in (10,10)"))
      << journal().text();
  EXPECT_EQ(stays(1, "1_1"), (std::vector<Stay>{{1, 11, 1, 1, 10.0, 0.0, 0.0}}));
  EXPECT_EQ(stays(2, "1_1"), (std::vector<Stay>{{2, 12, 1, 2, 20.0, 0.0, 0.0}}));
  EXPECT_EQ(take_findings(),
            (std::vector<Finding>{
                {10, 1, 2, "SOLD_INFORMATION",
                 "The following combination in Table SOLD_INFORMATION WHERE FORECAST_INSTANCE_ID "
                 "IN (10,10), Row 3 is invalid: FORECAST_INSTANCE_ID=10, SERVICE_START=13 because "
                 "no optimization instance is mapped from these keys. The corresponding record is "
                 "ignored."}}));
}

// Until its instance is known a row is its forecast instance's: a service start no instance is
// mapped from (a warning) and one that is no period (an error) cost that forecast instance's
// instances alone, not the other instances of the data path, whichever the read is for.
TEST_F(Keyed_By_Forecast, ARowWithoutItsInstanceCostsItsForecastInstance) {
  const std::string path = library("a", "1,10,11\n2,10,12\n3,30,11\n");
  write_table(path, "sold_information",
              std::string(kSoldHeader) +
                  "10,1,1,13,1,3,30,0,0\n30,1,1,0,1,1,10,0,0\n10,1,1,11,1,1,10,0,0\n");
  start_run({{1, path}, {2, path}, {3, path}});
  load_paths({path});
  ASSERT_TRUE(read(input_params_sold_information)) << journal().text();
  EXPECT_EQ(instance(1)->status, BELU_STATUS_WARNING);
  EXPECT_EQ(instance(2)->status, BELU_STATUS_WARNING);
  EXPECT_TRUE(fatal(3));
  EXPECT_EQ(stays(1, "1_1"), (std::vector<Stay>{{1, 11, 1, 1, 10.0, 0.0, 0.0}}));
}

// A read without a group gives rows to the instances of the current load only.
TEST_F(Keyed_By_Forecast, InstancesOutsideTheLoadTakeNoRows) {
  const std::string path = library("a", "1,10,-1\n3,20,-1\n");
  write_table(path, "sold_information",
              std::string(kSoldHeader) + "10,1,1,11,1,1,10,0,0\n20,1,1,12,1,2,20,0,0\n");
  start_run({{1, path}, {3, path}});
  load_paths({path});
  instance(3)->load_state = 2;
  ASSERT_TRUE(read(input_params_sold_information));
  EXPECT_EQ(product_sold(1, 1), (std::vector<int32_t>{0, 1, 0, 0, 0}));
  EXPECT_EQ(product_sold(3, 1), (std::vector<int32_t>{0, 0, 0, 0, 0}));
}

// ---- the load task ----------------------------------------------------------------------------

class Load_Sold : public Keyed_By_Forecast {
 protected:
  bool run_task(Multi_Instance* m, bool dp = false) {
    if (!use_path(m->path)) return false;
    return guarded([&] {
      if (dp) {
        belu_instances_opt_load_product_sold_dp(m, &cmd_);
      } else {
        belu_instances_opt_load_product_sold(m, &cmd_);
      }
    });
  }

  // Instance list A, B, A: data path a is read by two groups of one chunk, whose instances 1
  // and 3 share forecast instance 10 (service starts 11 and 12). Each group's task reads the
  // rows of forecast instance 10 (under OPEMODE=1 the whole table), which reach both; every
  // stay must be counted once, by its own instance's task.
  void instance_list_a_b_a(int32_t opemode) {
    const std::string a = library("a", "1,10,11\n3,10,12\n");
    const std::string b = library("b", "2,10,-1\n");
    write_table(a, "sold_information",
                std::string(kSoldHeader) +
                    "10,1,1,11,1,1,10,0.5,0.5\n10,1,1,12,2,2,20,0.5,0.5\n10,2,1,12,1,5,50,0,0\n");
    write_table(b, "sold_information", std::string(kSoldHeader) + "10,1,1,13,1,4,40,0,0\n");
    start_run({{1, a}, {2, b}, {3, a}});
    cmd_.opemode = opemode;
    load_paths({a, b}, false);
    ASSERT_EQ(groups_.size(), 3u);
    for (Multi_Instance* m : groups_) ASSERT_TRUE(run_task(m)) << journal().text();
    EXPECT_EQ(product_sold(1, 1), (std::vector<int32_t>{0, 1, 0, 0, 0}));
    EXPECT_EQ(product_sold(1, 2), (std::vector<int32_t>{0, 0, 0, 0, 0}));
    EXPECT_EQ(product_sold(2, 1), (std::vector<int32_t>{0, 0, 0, 4, 0}));
    EXPECT_EQ(product_sold(3, 1), (std::vector<int32_t>{0, 0, 2, 2, 0}));
    EXPECT_EQ(product_sold(3, 2), (std::vector<int32_t>{0, 0, 5, 0, 0}));
    const double rate = opemode == 1 ? 0.0 : 0.5;
    EXPECT_EQ(stays(3, "1_1"), (std::vector<Stay>{{2, 12, 2, 2, 20.0, rate, rate}}));
    for (int32_t id : {1, 2, 3}) EXPECT_EQ(instance(id)->status, 0u) << id;
  }
};

TEST_F(Load_Sold, InstanceListABACountsEveryStayOnce) {
  instance_list_a_b_a(0);
}

TEST_F(Load_Sold, InstanceListABACountsEveryStayOnceReadingTheWholeTable) {
  instance_list_a_b_a(1);
}

// The read names every forecast instance of the group, failed or not, as often as it occurs;
// a failed instance gets no pairs and no stays.
TEST_F(Load_Sold, TheReadNamesTheGroupsForecastInstances) {
  const std::string path = library("a", "3,20,11\n4,20,12\n");
  write_table(path, "sold_information",
              std::string(kSoldHeader) +
                  "20,1,1,11,1,1,10,0,0\n20,1,1,12,1,2,20,0,0\n20,1,1,13,1,3,30,0,0\n"
                  "10,1,1,11,1,4,40,0,0\n");
  start_run({{3, path}, {4, path}});
  load_paths({path}, false);
  instance(4)->status = BELU_STATUS_FATAL;
  ASSERT_TRUE(run_task(groups_[0])) << journal().text();
  EXPECT_EQ(product_sold(3, 1), (std::vector<int32_t>{0, 1, 0, 0, 0}));
  EXPECT_EQ(instance(4)->prod_map.count, 0);
  EXPECT_EQ(instance(4)->prod_cs_map.count, 0);
  // Only forecast instance 20's rows are read: the unmapped start 13 is a warning that shows
  // the read, and forecast instance 10 (unknown to the run) is not read at all.
  EXPECT_NE(journal().text().find(
                "The following combination in Table SOLD_INFORMATION WHERE FORECAST_INSTANCE_ID "
                "IN (20,20), Row 3 is invalid: FORECAST_INSTANCE_ID=20, SERVICE_START=13"),
            std::string::npos)
      << journal().text();
  EXPECT_EQ(journal().text().find("FORECAST_INSTANCE_ID=10"), std::string::npos);
}

TEST_F(Load_Sold, TheTableIsOptional) {
  const std::string path = library("a", "1,10,-1\n");
  start_run({{1, path}});
  load_paths({path}, false);
  dq_mode = 1;
  ASSERT_TRUE(run_task(groups_[0])) << journal().text();
  // Pairs all the same, and not a word about the table.
  EXPECT_NE(pair(1, "1_1"), nullptr);
  EXPECT_NE(pair(1, "2_1"), nullptr);
  EXPECT_EQ(journal().text().find("SOLD_INFORMATION"), std::string::npos);
  EXPECT_EQ(instance(1)->status, 0u);

  // An empty table is a warning.
  write_table(path, "sold_information", kSoldHeader);
  ASSERT_TRUE(run_task(groups_[0])) << journal().text();
  EXPECT_NE(journal().text().find(
                "There is no rows in Table SOLD_INFORMATION WHERE FORECAST_INSTANCE_ID IN (10)."),
            std::string::npos)
      << journal().text();
  EXPECT_EQ(instance(1)->status, 0u);
}

TEST_F(Load_Sold, TimeBasedTaskReadsOneNightStays) {
  const std::string path = library("a", "1,10,-1\n");
  write_table(path, "sold_information", std::string(kSoldDpHeader) + "10,1,1,4,80,12,0.5,0.25\n");
  start_run({{1, path}}, 3);
  load_paths({path}, false);
  ASSERT_TRUE(run_task(groups_[0], true)) << journal().text();
  EXPECT_EQ(stays(1, "1_1"), (std::vector<Stay>{{2, 12, 1, 4, 80.0, 0.5, 0.25}}));
}

// ---- remaining-demand overrides ---------------------------------------------------------------

struct Override {
  double scale;
  int32_t last_update;
  double demand_override, price;
  bool operator==(const Override&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Override& o) {
  return os << "{" << o.scale << ", " << o.last_update << ", " << o.demand_override << ", "
            << o.price << "}";
}

class Overrides : public Keyed_By_Forecast {
 protected:
  // The pair's overrides by key; a key without one is absent.
  std::vector<std::pair<std::string, Override>> overrides(int32_t instance_id, const char* key) {
    Belu_Prod_Cs* p = pair(instance_id, key);
    std::vector<std::pair<std::string, Override>> out;
    for (int32_t d = 0; p->demand_overrides.buckets != nullptr && d <= kEnd - kStart; ++d) {
      for (int32_t k = 0; k < 2; ++k) {
        const std::string text = std::to_string(d) + "_" + std::to_string(k);
        const auto* o = static_cast<const Prod_Cs_Ovrd*>(hash_map_record_get(
            &p->demand_overrides, reinterpret_cast<Hash_Map_Key>(text.c_str())));
        if (o != nullptr) {
          out.push_back({text, {o->scale, o->last_update, o->demand_override, o->price}});
        }
      }
    }
    return out;
  }
};

const char kOverrideTable[] = "REMAINING_DEMAND_OVERRIDE";

Finding override_warning(int32_t instance_id, const std::string& text) {
  return {instance_id, 2, 2, kOverrideTable, text};
}

const std::string kScaleMissingShort =
    "PROCEDURE BELU ignored a row in REMAINING_DEMAND_OVERRIDE table because SCALE cannot be "
    "missing when COMPACT_MODE=0.";
const std::string kScaleMissingLong =
    "PROCEDURE BELU ignored a row in REMAINING_DEMAND_OVERRIDE table because SCALE is missing. "
    "LAST_UPDATE_DTTM, DEMAND_OVERRIDE, or PRICE is also missing.";

std::string outside_horizon(int32_t forecast_id, int32_t start) {
  return "PROCEDURE BELU ignored the following combination in REMAINING_DEMAND_OVERRIDE table "
         "because the service start period is outside of optimization horizon [10, 14]: "
         "FORECAST_INSTANCE_ID=" +
         std::to_string(forecast_id) + ", SERVICE_START=" + std::to_string(start) + ".";
}

TEST_F(Overrides, ScaleRowsOfTheShortForm) {
  const std::string path = library("a", "1,10,-1\n");
  write_table(path, "remaining_demand_override",
              "forecast_instance_id:double,product_id:double,customer_segment_id:double,"
              "service_start:double,service_length:double,scale:double\n"
              "10,1,1,12,3,1.2\n"
              "10,1,1,10,1,0.5\n"
              "10,1,1,12,3,0.8\n"   // the same pair, start and length: replaces the first
              "10,1,1,11,1,\n"      // scale missing
              "10,1,1,15,1,1\n"     // after the horizon
              "10,1,1,9,1,1\n"      // before the horizon
              "10,1,1,12,2,1\n"     // length 2 is not configured
              "10,1,1,12,1,-0.5\n"  // negative scale
              "10,3,1,12,1,1\n"     // no such pair
              "77,1,1,12,1,1\n");   // no such forecast instance
  start_run({{1, path}});
  load_paths({path});
  dq_mode = 1;
  ASSERT_TRUE(read(input_params_remaining_demand_override)) << journal().text();
  EXPECT_EQ(overrides(1, "1_1"),
            (std::vector<std::pair<std::string, Override>>{{"0_0", {0.5, -99, -99.0, -99.0}},
                                                           {"2_1", {0.8, -99, -99.0, -99.0}}}));
  const std::vector<Finding> expected = {
      override_warning(-1, kScaleMissingShort),
      override_warning(1, outside_horizon(10, 15)),
      override_warning(1, outside_horizon(10, 9)),
      invalid_value(1, kOverrideTable, 7, "SERVICE_LENGTH", "2"),
      invalid_value(1, kOverrideTable, 8, "SCALE", "-0.5"),
      invalid_pair(1, kOverrideTable, 3, 1),
      unknown_forecast(kOverrideTable, 77),
  };
  EXPECT_EQ(take_findings(), expected);
}

TEST_F(Overrides, AbsoluteRowsOfTheLongForm) {
  const std::string path = library("a", "1,10,-1\n");
  write_table(path, "remaining_demand_override",
              std::string(kOverrideHeader) +
                  "10,1,1,13,1,,216000,4,99\n"  // two days and a half
                  "10,1,1,13,3,1.2,,,\n"        // a scale: the rest is not given
                  "10,1,1,14,1,,86399.9,0,0\n"  // not yet one day
                  "10,1,1,12,1,,216000,4,\n"    // price missing too
                  "10,1,1,12,1,,,4,5\n"         // last update missing too
                  "10,1,1,12,1,,-1,4,5\n"       // negative time
                  "10,1,1,12,1,,1e300,4,5\n"    // no day of any calendar
                  "10,1,1,12,1,,100,-4,5\n"     // negative demand
                  "10,1,1,12,1,,100,4,-5\n");   // negative price
  start_run({{1, path}});
  cmd_.opemode = 1;
  load_paths({path});
  dq_mode = 1;
  ASSERT_TRUE(read(input_params_remaining_demand_override_ope)) << journal().text();
  EXPECT_EQ(overrides(1, "1_1"),
            (std::vector<std::pair<std::string, Override>>{{"3_0", {-99.0, 2, 4.0, 99.0}},
                                                           {"3_1", {1.2, -99, -99.0, -99.0}},
                                                           {"4_0", {-99.0, 0, 0.0, 0.0}}}));
  const std::vector<Finding> expected = {
      override_warning(-1, kScaleMissingLong),
      override_warning(-1, kScaleMissingLong),
      invalid_value(1, kOverrideTable, 6, "LAST_UPDATE_DTTM", "-1"),
      invalid_value(1, kOverrideTable, 7, "LAST_UPDATE_DTTM", "1e+300"),
      invalid_value(1, kOverrideTable, 8, "DEMAND_OVERRIDE", "-4"),
      invalid_value(1, kOverrideTable, 9, "PRICE", "-5"),
  };
  EXPECT_EQ(take_findings(), expected);
}

TEST_F(Overrides, ErrorsFailTheInstanceWarningsDoNot) {
  const std::string path = library("a", "1,10,-1\n2,20,-1\n");
  write_table(path, "remaining_demand_override",
              "forecast_instance_id:double,product_id:double,customer_segment_id:double,"
              "service_start:double,service_length:double,scale:double\n"
              "20,1,1,11,1,\n20,1,1,20,1,1\n10,1,1,12,2,1\n10,1,1,12,1,1\n");
  start_run({{1, path}, {2, path}});
  load_paths({path});
  ASSERT_TRUE(read(input_params_remaining_demand_override)) << journal().text();
  EXPECT_FALSE(fatal(2));
  EXPECT_TRUE(fatal(1));
  // The fatal instance's later rows are not read.
  EXPECT_TRUE(overrides(1, "1_1").empty());
}

}  // namespace
