// Forecast-instance loading and the first load task: forecast instances with their service
// lengths and booking windows, instances joined to them with their parameters, the findings
// about unmapped instances and broken booking windows, and the clauses of the parameter reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/reverse_map.h"
#include "model/belu_instance.h"
#include "model/forecast_instance.h"
#include "model/load_fixture.h"
#include "model/load_tasks.h"

namespace {

using belu_test::dq_rows;
using belu_test::Table_Row;

class Instance_Loading : public belu_test::Load_Test {
 protected:
  Forecast_Instance* forecast(int32_t forecast_id, const std::string& path) {
    Forecast_Instance* f = nullptr;
    EXPECT_TRUE(open_path(path));
    EXPECT_TRUE(guarded([&] { f = belu_find_forecast_instance(&cmd_, forecast_id); }));
    return f;
  }

  static std::vector<int32_t> keys(REVERSE_MAP* map) { return belu_test::reverse_map_keys(map); }

  static std::vector<int32_t> window(Forecast_Instance* f, int32_t id) {
    auto* w = static_cast<Booking_Window*>(
        hash_map_record_get(&f->booking_windows, static_cast<Hash_Map_Key>(id)));
    if (w == nullptr) return {};
    return {w->booking_window_id, w->start, w->end};
  }

  // The tables every forecast instance of a workflow 1 library needs, with the given rows.
  void library(const std::string& path, const std::string& map_rows,
               const std::string& parameter_rows, const std::string& window_rows) {
    table(path, "instance_map", belu_test::kInstanceMapHeader, map_rows);
    table(path, "instance_parameter", belu_test::kParameterHeader, parameter_rows);
    table(path, "service_length_config", belu_test::kServiceLengthHeader, "1,1\n1,3\n2,2\n");
    table(path, "booking_window_config", belu_test::kBookingWindowHeader, window_rows);
    table(path, "customer_segment_product_attr", belu_test::kAttrHeader,
          "10,101,1,1\n20,101,1,1\n");
    table(path, "product_definition", belu_test::kProductHeader, "1,101,1,1,100\n");
  }

  bool load_instance_info() {
    std::vector<Multi_Instance*> groups = begin_chunk();
    const bool ok = run_graph(
        groups,
        {{1, belu_instances_opt_load_instance_info, "belu_instances_opt_load_instance_info", {}}});
    end_chunk(groups);
    return ok;
  }
};

const char kMessage2[] = "The following optimization instance is set to a fatal error state: ";

TEST_F(Instance_Loading, ForecastInstancesAndInstancesLoadFieldByField) {
  const std::string path = data_path("hotel");
  library(path, "1,10,-1\n2,20,-1\n9,90,-1\n",
          "10,1,SERVICE_LENGTH,1\n10,1,BOOKING_HORIZON,1\n20,1,service_length,2\n"
          "90,1,SERVICE_LENGTH,1\n"
          "-1,2,max_iter,8\n-1,2,OPT_END_PERIOD,6\n2,2,max_iter,3\n2,2,opt_start_period,2\n"
          "9,2,max_iter,50\n",
          "1,1,0,7\n1,2,7,14\n");
  start_run({{1, path}, {2, path}});
  ASSERT_TRUE(preload()) << journal().text();

  Forecast_Instance* f10 = forecast(10, path);
  ASSERT_NE(f10, nullptr);
  EXPECT_EQ(f10->loaded, 1);
  EXPECT_EQ(f10->forecast_instance_id, 10);
  EXPECT_EQ(f10->service_length_config_id, 1);
  EXPECT_EQ(f10->booking_window_config_id, 1);
  EXPECT_EQ(keys(f10->service_key_map), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(keys(f10->booking_window_map), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(window(f10, 1), (std::vector<int32_t>{1, 0, 7}));
  EXPECT_EQ(window(f10, 2), (std::vector<int32_t>{2, 7, 14}));
  EXPECT_EQ(f10->booking_windows_valid, 1);
  Forecast_Instance* f20 = forecast(20, path);
  ASSERT_NE(f20, nullptr);
  EXPECT_EQ(f20->service_length_config_id, 2);
  EXPECT_EQ(f20->booking_window_config_id, -1);
  EXPECT_EQ(keys(f20->service_key_map), (std::vector<int32_t>{2}));
  EXPECT_EQ(f20->booking_window_map->max_keys, 0);
  // Neither windows nor a configuration of them: nothing to get wrong.
  EXPECT_EQ(f20->booking_windows_valid, 1);
  // Instance 9 is not part of the run: no forecast instance is made for it.
  EXPECT_EQ(forecast(90, path), nullptr);

  ASSERT_TRUE(load_instance_info()) << journal().text();
  struct Expected {
    int32_t id;
    Forecast_Instance* forecast;
    int32_t max_iter, start, end;
  };
  for (const Expected& e : {Expected{1, f10, 8, 1, 6}, Expected{2, f20, 3, 2, 6}}) {
    SCOPED_TRACE(e.id);
    Belu_Instance* in = instance(e.id);
    EXPECT_EQ(in->status, 0u);
    EXPECT_EQ(in->forecast_instance, e.forecast);
    EXPECT_EQ(in->service_key_map, e.forecast->service_key_map);
    EXPECT_EQ(in->booking_window_map, e.forecast->booking_window_map);
    EXPECT_EQ(in->max_iter, e.max_iter);
    EXPECT_EQ(in->opt_start_period, e.start);
    EXPECT_EQ(in->opt_end_period, e.end);
    EXPECT_EQ(in->service_length, e.end - e.start + 1);
    ASSERT_NE(in->ovbk_upper_bound, nullptr);
    ASSERT_NE(in->occupancy_target, nullptr);
    for (int32_t p = 0; p < in->service_length; ++p) {
      EXPECT_EQ(in->ovbk_upper_bound[p], -1);
      EXPECT_EQ(in->occupancy_target[p], 0.0);
    }
  }
  EXPECT_TRUE(journal_lines(ZR_JOURNAL_ERROR).empty()) << journal().text();
}

// Message 65 for an instance without a forecast instance; booking windows that do not start at
// 0 (message 34) or leave a gap (message 33) fail the instances of their forecast instance at
// validation (message 31), also in data-quality mode.
TEST_F(Instance_Loading, UnmappedInstancesAndBrokenBookingWindows) {
  for (int32_t dq : {1, 0}) {
    SCOPED_TRACE(dq);
    const std::string path = data_path(dq ? "dq" : "normal");
    library(path, "1,10,-1\n2,20,-1\n3,30,-1\n5,50,-1\n",
            "10,1,SERVICE_LENGTH,1\n20,1,SERVICE_LENGTH,1\n30,1,SERVICE_LENGTH,1\n"
            "50,1,SERVICE_LENGTH,1\n"
            "10,1,BOOKING_HORIZON,1\n20,1,BOOKING_HORIZON,2\n30,1,BOOKING_HORIZON,3\n",
            "1,1,1,7\n1,2,7,14\n2,1,0,7\n2,2,7,14\n2,3,15,30\n");
    start_run({{1, path}, {2, path}, {3, path}, {4, path}, {5, path}});
    dq_mode = dq;
    cmd_.dqmode = dq;
    journal().clear();
    ASSERT_TRUE(preload()) << journal().text();
    EXPECT_EQ(forecast(10, path)->booking_windows_valid, 0);
    EXPECT_EQ(forecast(20, path)->booking_windows_valid, 0);
    // A configuration id without windows is invalid without a message of its own.
    EXPECT_EQ(forecast(30, path)->booking_windows_valid, 0);
    EXPECT_EQ(forecast(50, path)->booking_windows_valid, 1);
    ASSERT_TRUE(load_instance_info()) << journal().text();

    const std::string m34 =
        "The starting booking window must have BOOKING_WINDOW_START=0. Check "
        "BOOKING_WINDOW_CONFIG_ID=1 in BOOKING_WINDOW_CONFIG table for violation.";
    const std::string m33 =
        "BOOKING_WINDOW_END of one booking window must equal to BOOKING_WINDOW_START of the "
        "booking window right after it. Check the following combination in "
        "BOOKING_WINDOW_CONFIG table for violation: BOOKING_WINDOW_CONFIG_ID=2, "
        "BOOKING_WINDOW_ID=2 and 3.";
    const auto m31 = [](int id) {
      return "Booking windows are not configured correctly for the following optimization "
             "instance: OPTIMIZATION_INSTANCE_ID=" +
             std::to_string(id) + ".";
    };
    const std::string m65 =
        "The following optimization instance is not mapped to any forecast instance: "
        "OPTIMIZATION_INSTANCE_ID=4.";
    const std::string m22 =
        "There is no valid service length values defined for the following optimization "
        "instance: OPTIMIZATION_INSTANCE_ID=4.";
    for (int32_t id : {1, 2, 3, 4}) EXPECT_TRUE(belu_instance_is_failed(instance(id))) << id;
    EXPECT_EQ(instance(5)->status, 0u);
    if (dq) {
      std::vector<Table_Row> rows = dq_rows(path);
      ASSERT_EQ(rows.size(), 8u);
      // The forecast instances' findings come in the order of the run's map of them.
      std::vector<Table_Row> forecast_rows(rows.begin(), rows.begin() + 2);
      std::sort(
          forecast_rows.begin(), forecast_rows.end(),
          [](const Table_Row& a, const Table_Row& b) { return a.instance_id < b.instance_id; });
      EXPECT_EQ(forecast_rows,
                (std::vector<Table_Row>{{10, 1, "BOOKING_WINDOW_CONFIG", "ERROR", m34},
                                        {20, 1, "BOOKING_WINDOW_CONFIG", "ERROR", m33}}));
      EXPECT_EQ(std::vector<Table_Row>(rows.begin() + 2, rows.end()),
                (std::vector<Table_Row>{{4, 2, "INSTANCE_MAP", "ERROR", m65},
                                        {1, 2, "BOOKING_WINDOW_CONFIG", "ERROR", m31(1)},
                                        {2, 2, "BOOKING_WINDOW_CONFIG", "ERROR", m31(2)},
                                        {3, 2, "BOOKING_WINDOW_CONFIG", "ERROR", m31(3)},
                                        {4, 2, "NA", "ERROR", m31(4)},
                                        {4, 2, "NA", "ERROR", m22}}));
    } else {
      std::vector<std::string> errors = journal_lines(ZR_JOURNAL_ERROR);
      ASSERT_EQ(errors.size(), 10u);
      std::sort(errors.begin(), errors.begin() + 2);
      EXPECT_EQ(errors,
                (std::vector<std::string>{
                    m33, m34, m65,
                    std::string(kMessage2) + "OPTIMIZATION_INSTANCE_ID=4. "
                                             "Processing will be stopped for this optimization "
                                             "instance.",
                    m31(1),
                    std::string(kMessage2) + "OPTIMIZATION_INSTANCE_ID=1. Processing will "
                                             "be stopped for this optimization instance.",
                    m31(2),
                    std::string(kMessage2) + "OPTIMIZATION_INSTANCE_ID=2. Processing will "
                                             "be stopped for this optimization instance.",
                    m31(3),
                    std::string(kMessage2) + "OPTIMIZATION_INSTANCE_ID=3. Processing will "
                                             "be stopped for this optimization instance."}));
    }
    end_run();
  }
}

// A forecast-instance row whose configuration id is refused stops the optimisation instance
// of that forecast instance, also when an earlier row gave a valid id; the instance of another
// forecast instance runs on.
TEST_F(Instance_Loading, ARefusedForecastInstanceParameterStopsItsInstances) {
  const struct {
    const char* what;
    const char* rows;
  } cases[] = {
      {"a second service_length row", "10,1,SERVICE_LENGTH,ten\n"},
      {"a second booking_horizon row", "10,1,BOOKING_HORIZON,1x\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = data_path("refused" + std::to_string(n++));
    library(path, "1,10,-1\n3,20,-1\n",
            std::string("10,1,SERVICE_LENGTH,1\n10,1,BOOKING_HORIZON,1\n20,1,SERVICE_LENGTH,1\n"
                        "20,1,BOOKING_HORIZON,1\n") +
                c.rows,
            "1,1,0,7\n1,2,7,14\n");
    start_run({{1, path}, {3, path}});
    journal().clear();
    ASSERT_TRUE(preload()) << journal().text();
    ASSERT_TRUE(load_instance_info()) << journal().text();
    EXPECT_TRUE(belu_instance_is_failed(instance(1)));
    EXPECT_EQ(instance(3)->status, 0u);
    EXPECT_TRUE(
        journal_has("instance_id 1 stops: its forecast instance_id 10 has an "
                    "instance_parameter value that was refused"))
        << journal().text();
    end_run();
  }
}

// Workflow 3 reads no service lengths and no forecast-level product definitions: every forecast
// instance has the one length 1, and the instance's horizon is its service start.
TEST_F(Instance_Loading, TimeBasedDpReadsNeitherServiceLengthsNorProductDefinitions) {
  const std::string path = data_path("dp");
  table(path, "instance_map", belu_test::kInstanceMapHeader, "1,10,5\n2,10,6\n");
  table(path, "instance_parameter", belu_test::kParameterHeader,
        "10,1,READING_PERIOD,1\n-1,2,max_partitions,500\n");
  // Rows that would be findings if these tables were read.
  table(path, "service_length_config", belu_test::kServiceLengthHeader, "1,0\n");
  table(path, "product_definition", belu_test::kProductHeader, "1,101,1,0,100\n");
  table(path, "booking_window_config", belu_test::kBookingWindowHeader, "1,1,0,3\n1,2,3,10\n");
  table(path, "customer_segment_product_attr", belu_test::kAttrHeader, "10,101,1,1\n");
  start_run({{1, path}, {2, path}}, 3);
  base_set_debug_flags("io");
  ASSERT_TRUE(preload()) << journal().text();
  EXPECT_FALSE(journal_has("'service_length_config'"));
  EXPECT_FALSE(journal_has("order by optimization_instance_id"));
  ASSERT_TRUE(load_instance_info()) << journal().text();
  EXPECT_TRUE(journal_lines(ZR_JOURNAL_ERROR).empty()) << journal().text();
  for (auto [id, night] : {std::pair{1, 5}, {2, 6}}) {
    Belu_Instance* in = instance(id);
    EXPECT_EQ(in->status, 0u);
    EXPECT_EQ(in->service_start, night);
    EXPECT_EQ(in->opt_start_period, night);
    EXPECT_EQ(in->opt_end_period, night);
    EXPECT_EQ(in->max_partitions, 500);
    ASSERT_NE(in->forecast_instance, nullptr);
    EXPECT_EQ(keys(in->service_key_map), (std::vector<int32_t>{1}));
    EXPECT_EQ(keys(in->booking_window_map), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(in->forecast_instance->booking_windows_valid, 1);
  }
}

// The parameter reads and their clauses; the defaults of the data path reach only the
// instances of the group being loaded, so a later group of the same path in the chunk does
// not overwrite an earlier group's own parameters.
TEST_F(Instance_Loading, ParameterClausesAndDefaultsPerGroup) {
  const std::string a = data_path("a");
  const std::string b = data_path("b");
  for (const std::string& path : {a, b}) {
    library(path, "7,10,-1\n8,20,-1\n9,30,-1\n",
            "10,1,SERVICE_LENGTH,1\n20,1,SERVICE_LENGTH,1\n30,1,SERVICE_LENGTH,1\n"
            "-1,2,max_iter,8\n7,2,max_iter,4\n",
            "");
  }
  start_run({{7, a}, {8, b}, {9, a}});
  ASSERT_TRUE(preload()) << journal().text();
  base_set_debug_flags("io");
  journal().clear();
  ASSERT_TRUE(load_instance_info()) << journal().text();
  EXPECT_TRUE(journal_has("where instance_id = -1 and instance_type=2"));
  EXPECT_TRUE(journal_has("where instance_type=2 and instance_id in (7)"));
  EXPECT_TRUE(journal_has("where instance_type=2 and instance_id in (8)"));
  EXPECT_TRUE(journal_has("where instance_type=2 and instance_id in (9)"));
  EXPECT_EQ(instance(7)->max_iter, 4);
  EXPECT_EQ(instance(8)->max_iter, 8);
  EXPECT_EQ(instance(9)->max_iter, 8);

  // Three instances of one group: the middle id is followed by a blank.
  end_run();
  start_run({{7, b}, {8, b}, {9, b}});
  ASSERT_TRUE(preload()) << journal().text();
  journal().clear();
  ASSERT_TRUE(load_instance_info()) << journal().text();
  EXPECT_TRUE(journal_has("where instance_type=2 and instance_id in (7,8 ,9)"));
}

}  // namespace
