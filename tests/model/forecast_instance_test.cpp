// Forecast instances built from fixture tables read through the catalogue's descriptors:
// instance-map keys with and without service starts, duplicates and foreign instances,
// booking windows, service lengths, product-segment attributes, product definitions, and
// data paths that use the same forecast instance ids.
#include "model/forecast_instance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/belu_instance.h"
#include "model/data_path_index.h"
#include "model/input_rows_fixture.h"
#include "model/input_tables.h"
#include "model/row_checks.h"

namespace {

using belu_test::Finding;
using belu_test::take_findings;

// Runs the readers of the instance map and of the tables that depend on forecast instances over
// small tables, and checks the records they build. A test writes its tables into data paths,
// starts a run that assigns instances to those paths, and reads the map before other tables,
// because the map creates the forecast instances that the later rows refer to. The results are
// seen through look-ups on the shared cmd_ and through the status of the instances. With dq_mode
// set, errors are compared as collected findings; without it, tests look at the status and the
// journal.
const char kMapHeader[] =
    "optimization_instance_id:double,forecast_instance_id:double,service_start:double\n";
const char kParameterHeader[] =
    "instance_id:double,instance_type:double,parameter_name:char(32),parameter_value:char(32)\n";

class ForecastInstances : public belu_test::Input_Rows_Test {
 protected:
  // A data path holding instance_map with the given rows (after the header).
  std::string library(const std::string& name, const std::string& map_rows) {
    const std::string path = data_path(name);
    // The rows follow the order of kMapHeader: 1,10,5 gives optimization instance 1 the forecast
    // instance 10 and the service start 5.
    write_table(path, "instance_map", kMapHeader + map_rows);
    return path;
  }

  // Makes the path current first, and it stays current afterwards, so later reads and look-ups
  // answer for this path. A failed ASSERT leaves only this helper; the calling test runs on.
  void read_map(const std::string& path) {
    ASSERT_TRUE(use_path(path));
    ASSERT_TRUE(read(input_params_instance_map)) << journal().text();
  }

  // Has three outcomes: the instance that holds the key, belu_placeholder_instance when the key
  // belongs to an instance outside the run, and null when no map row has the key. The callback
  // writes through a reference, so null is also what remains if the guarded call fails, which the
  // expectation then reports.
  Belu_Instance* mapped(int32_t forecast_id, int32_t service_start) {
    Belu_Instance* found = nullptr;
    EXPECT_TRUE(
        guarded([&] { found = belu_find_mapped_instance(&cmd_, forecast_id, service_start); }));
    return found;
  }

  // Looks the id up in the data path in use, so the same id can give another record after
  // use_path. Null means that no instance of the run brought this forecast instance in.
  Forecast_Instance* forecast(int32_t forecast_id) {
    Forecast_Instance* f = nullptr;
    EXPECT_TRUE(guarded([&] { f = belu_find_forecast_instance(&cmd_, forecast_id); }));
    return f;
  }

  static std::vector<int32_t> keys(REVERSE_MAP* map) { return belu_test::reverse_map_keys(map); }
};

TEST_F(ForecastInstances, MapWithoutServiceStartsKeysByForecastId) {
  const std::string path = library("a", "1,10,-1\n2,20,-1\n9,30,-1\n");
  start_run({{1, path}, {2, path}});
  read_map(path);
  // A start of -1 in the rows means that there is none, which leaves the mode at 0 and the
  // forecast id alone as the key. That is why the start 17 below finds instances whose rows never
  // mention it.
  EXPECT_EQ(cmd_.service_start_mode, 0);
  for (auto [id, forecast_id] : {std::pair{1, 10}, {2, 20}}) {
    Belu_Instance* inst = instance(id);
    EXPECT_EQ(inst->forecast_instance_id, forecast_id);
    ASSERT_NE(inst->forecast_instance, nullptr);
    EXPECT_EQ(inst->forecast_instance, forecast(forecast_id));
    EXPECT_EQ(inst->forecast_instance->forecast_instance_id, forecast_id);
    // Both configuration ids come from instance_parameter, which this test does not read, so they
    // still hold -1.
    EXPECT_EQ(inst->forecast_instance->booking_window_config_id, -1);
    EXPECT_EQ(inst->forecast_instance->service_length_config_id, -1);
    EXPECT_EQ(inst->service_start, -1);
    // Without service starts any start finds the instance.
    EXPECT_EQ(mapped(forecast_id, 17), inst);
  }
  // Instance 9 is not part of the run: its key is known, and no forecast instance is made.
  EXPECT_EQ(mapped(30, -1), belu_placeholder_instance);
  EXPECT_EQ(forecast(30), nullptr);
}

// Rows keyed by (forecast instance, service start) resolve through the map; a key of an
// instance outside the run drops the row without a word, an unknown key is a warning.
TEST_F(ForecastInstances, MappedKeysResolveRowsAndForeignKeysDropThemSilently) {
  const std::string path = library("a", "1,10,5\n9,30,5\n");
  start_run({{1, path}});
  read_map(path);
  // Switched on after the map is read, since the findings wanted are those of the key look-ups
  // below.
  dq_mode = 1;
  EXPECT_EQ(cmd_.service_start_mode, 1);
  EXPECT_EQ(instance(1)->service_start, 5);
  EXPECT_EQ(mapped(10, 5), instance(1));
  EXPECT_EQ(mapped(10, 6), nullptr);

  Input_Adapter row{};
  const char* names[] = {"forecast_instance_id"};
  row.table_name = "sold_information";
  row.column_names = names;
  // The message takes its row number from total_rows, so 4 here becomes "Row 4" in the expected
  // text, and the lower-case table name appears there in capitals.
  row.total_rows = 4;
  const auto resolve = [&](int32_t forecast_id, int32_t start) {
    const int32_t key[2] = {forecast_id, start};
    void* found = nullptr;
    EXPECT_TRUE(guarded(
        [&] { found = resolve_row_entity(ENTITY_MAPPED_INSTANCE, key, nullptr, &row, &cmd_, 1); }));
    return found;
  };
  EXPECT_EQ(resolve(10, 5), instance(1));
  EXPECT_EQ(resolve(30, 5), nullptr);
  EXPECT_EQ(take_findings(), std::vector<Finding>{});
  EXPECT_EQ(resolve(10, 6), nullptr);
  // A finding lists instance id, instance type, severity, table and message. Here 10 and 1 stand
  // for forecast instance 10, and the severity 2 marks a warning; 1 would be an error.
  EXPECT_EQ(take_findings(),
            (std::vector<Finding>{
                {10, 1, 2, "SOLD_INFORMATION",
                 "The following combination in Table SOLD_INFORMATION, Row 4 is invalid: "
                 "FORECAST_INSTANCE_ID=10, SERVICE_START=6 because no optimization instance is "
                 "mapped from these keys. The corresponding record is ignored."}}));
  EXPECT_EQ(instance(1)->status, 0u);
}

TEST_F(ForecastInstances, ServiceStartsMustBeUniform) {
  // The first row settles that this map has service starts. Row 2 with -1 then breaks the rule and
  // fails instance 2, while row 3 with 6 fits the first row and is read as usual.
  const std::string path = library("a", "1,10,5\n2,20,-1\n3,30,6\n");
  start_run({{1, path}, {2, path}, {3, path}});
  dq_mode = 1;
  read_map(path);
  EXPECT_EQ(take_findings(),
            (std::vector<Finding>{{2, 2, 1, "instance_map",
                                   "the service start should either be missing or a positive "
                                   "value for all instances, it is not uniform here"}}));
  // Fatal in data-quality mode too, and the row is not read.
  EXPECT_TRUE(fatal(2));
  EXPECT_EQ(instance(2)->forecast_instance, nullptr);
  EXPECT_FALSE(fatal(1));
  EXPECT_EQ(mapped(30, 6), instance(3));
  EXPECT_NE(journal().text().find("the forecast instance map is not consistent with previous "
                                  "entries service_dt should be either -1 or nonmissing"),
            std::string::npos);
}

TEST_F(ForecastInstances, DuplicateKeysKeepTheFirstRecord) {
  // Key (10, 5) stays with instance 1, which had it first. Row 2 claims it for instance 2 and is
  // reported; row 3 only repeats row 1 for the same instance and brings no finding.
  const std::string path = library("a", "1,10,5\n2,10,5\n1,10,5\n");
  start_run({{1, path}, {2, path}});
  dq_mode = 1;
  read_map(path);
  EXPECT_EQ(take_findings(),
            (std::vector<Finding>{{2, 2, 2, "INSTANCE_MAP",
                                   "The following combination has duplicate records in "
                                   "INSTANCE_MAP table: FORECAST_INSTANCE_ID=10, SERVICE_START=5. "
                                   "Only the first record is read in."}}));
  EXPECT_EQ(mapped(10, 5), instance(1));
  // The instance that lost the key gets no forecast instance, yet its status stays 0 because the
  // duplicate is only a warning.
  EXPECT_EQ(instance(2)->forecast_instance, nullptr);
  EXPECT_EQ(instance(2)->status, 0u);
}

TEST_F(ForecastInstances, BadMapValuesSkipTheRow) {
  // A start must be -1 or positive, so the 0 of row 1 is refused, and 2.5 in row 2 is no instance
  // id. Neither skipped row settles whether the map has service starts: row 3 with start 3 is
  // accepted although row 2 had -1.
  const std::string path = library("a", "1,10,0\n2.5,20,-1\n2,20,3\n");
  start_run({{1, path}, {2, path}});
  dq_mode = 1;
  read_map(path);
  const std::vector<Finding> expected = {
      {-1, 2, 1, "INSTANCE_MAP",
       "The following value in Table INSTANCE_MAP, Row 1, is invalid: SERVICE_START = 0."},
      {-1, -1, 1, "INSTANCE_MAP",
       "Unexpected fractional value in Table INSTANCE_MAP, Row 2: OPTIMIZATION_INSTANCE_ID = "
       "2.5."}};
  EXPECT_EQ(take_findings(), expected);
  EXPECT_EQ(instance(1)->forecast_instance, nullptr);
  EXPECT_EQ(mapped(20, 3), instance(2));
}

TEST_F(ForecastInstances, WorkflowThreeOptimisesTheMappedNight) {
  const std::string path = library("a", "1,10,12\n");
  start_run({{1, path}}, 3);
  read_map(path);
  // In workflow 3 the service start of the map row becomes both ends of the optimization period,
  // so 12 gives the single period 12 to 12.
  EXPECT_EQ(instance(1)->opt_start_period, 12);
  EXPECT_EQ(instance(1)->opt_end_period, 12);
}

// Two data libraries of one run may both use forecast instance 1, with or without service
// starts: each gets its own record, and neither is reported against the other.
TEST_F(ForecastInstances, DataPathsKeepTheirOwnForecastInstances) {
  const std::string a = library("a", "1,1,-1\n");
  // The last row repeats the key (1, 4) of the first. It names an instance that is not in b's run,
  // so no duplicate is reported and the key stays with instance 2.
  const std::string b = library("b", "2,1,4\n3,1,5\n1,1,4\n");
  const std::string windows =
      "booking_window_config_id:double,booking_window_id:double,booking_window_start:double,"
      "booking_window_end:double\n";
  write_table(a, "instance_parameter", std::string(kParameterHeader) + "1,1,booking_horizon,7\n");
  write_table(a, "booking_window_config", windows + "7,1,0,3\n");
  write_table(b, "instance_parameter",
              std::string(kParameterHeader) + "1,1,booking_horizon,7\n1,1,service_length,2\n");
  write_table(b, "booking_window_config", windows + "7,1,0,5\n7,2,5,9\n");
  start_run({{1, a}, {2, b}, {3, b}});
  dq_mode = 1;
  // All tables of a are read before those of b, which leaves b as the path in use. The calls of
  // forecast(1) and mapped below therefore answer for b until use_path(a).
  for (const std::string& path : {a, b}) {
    read_map(path);
    ASSERT_TRUE(read(input_params_instance_parameter_fcst));
    ASSERT_TRUE(read(input_params_booking_window_config));
  }
  EXPECT_EQ(take_findings(), std::vector<Finding>{});
  for (int id : {1, 2, 3}) EXPECT_EQ(instance(id)->status, 0u);
  // Instance 1 belongs to a; b's row naming it is a row of an instance outside b's run.
  Forecast_Instance* of_a = instance(1)->forecast_instance;
  ASSERT_NE(of_a, nullptr);
  EXPECT_EQ(of_a->service_length_config_id, -1);
  EXPECT_EQ(keys(of_a->booking_window_map), std::vector<int32_t>{1});
  // Window 1 ends at 3 in a and at 5 in b, so a 3 here shows that reading b did not touch the
  // record of a.
  EXPECT_EQ(static_cast<Booking_Window*>(hash_map_record_get(&of_a->booking_windows, 1))->end, 3);
  ASSERT_NE(instance(2)->forecast_instance, nullptr);
  EXPECT_NE(instance(2)->forecast_instance, of_a);
  EXPECT_EQ(instance(3)->forecast_instance, forecast(1));
  EXPECT_EQ(forecast(1)->service_length_config_id, 2);
  EXPECT_EQ(keys(forecast(1)->booking_window_map), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(mapped(1, 5), instance(3));
  EXPECT_EQ(mapped(1, 4), instance(2));
  // Going back to a also brings back its way of keying: its map has no service starts, so even the
  // start 99 finds instance 1.
  ASSERT_TRUE(use_path(a));
  EXPECT_EQ(forecast(1), of_a);
  EXPECT_EQ(mapped(1, 99), instance(1));
}

TEST_F(ForecastInstances, BookingWindowsAndServiceLengthsFromTheirConfigurations) {
  const std::string path = library("a", "1,10,-1\n2,20,-1\n");
  // These rows tie forecast instances 10 and 20 to booking-window configuration 1 and
  // service-length configuration 2. The parameter names differ in case on purpose, as they are
  // matched without regard to it.
  write_table(path, "instance_parameter",
              std::string(kParameterHeader) +
                  "10,1,BOOKING_HORIZON,1\n10,1,Service_Length,2\n20,1,booking_horizon,1\n"
                  "20,1,service_length,2\n");
  // The rows are handled by rising start: 0, 1, 5, 7, 14. Of the two rows for window 2 the one
  // from 7 to 14 is thus kept and 14 to 21 is the duplicate, and the finding about configuration 3
  // comes before the one about configuration 2.
  write_table(path, "booking_window_config",
              "booking_window_config_id:double,booking_window_id:double,"
              "booking_window_start:double,booking_window_end:double\n"
              "1,2,7,14\n1,2,14,21\n2,1,5,5\n1,1,0,7\n3,-1,1,7\n");
  write_table(path, "service_length_config",
              "service_length_config_id:double,service_length:double\n2,3\n2,1\n2,3\n5,4\n");
  start_run({{1, path}, {2, path}});
  dq_mode = 1;
  read_map(path);
  ASSERT_TRUE(read(input_params_instance_parameter_fcst));
  // A forecast instance whose tables were read already keeps its configuration.
  forecast(20)->loaded = 1;
  ASSERT_TRUE(read(input_params_booking_window_config)) << journal().text();
  ASSERT_TRUE(read(input_params_service_length_config));

  Forecast_Instance* f = forecast(10);
  EXPECT_EQ(f->booking_window_config_id, 1);
  EXPECT_EQ(f->service_length_config_id, 2);
  EXPECT_EQ(keys(f->booking_window_map), (std::vector<int32_t>{1, 2}));
  for (auto [id, start, end] : {std::tuple{1, 0, 7}, {2, 7, 14}}) {
    // Windows are stored under their id as a number, unlike the product attributes, whose key is a
    // text.
    auto* w = static_cast<Booking_Window*>(
        hash_map_record_get(&f->booking_windows, static_cast<Hash_Map_Key>(id)));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->booking_window_id, id);
    EXPECT_EQ(w->start, start);
    EXPECT_EQ(w->end, end);
  }
  // Lengths keep the order of their first appearance: the rows 3, 1, 3 of configuration 2 give 3
  // and 1, and the repeated 3 is dropped without a finding. The 4 belongs to configuration 5,
  // which no forecast instance uses.
  EXPECT_EQ(keys(f->service_key_map), (std::vector<int32_t>{3, 1}));
  // Forecast instance 20 names the same two configurations as 10, so it is the loaded flag alone
  // that keeps its maps empty.
  EXPECT_EQ(forecast(20)->booking_window_map->max_keys, 0);
  EXPECT_EQ(forecast(20)->service_key_map->max_keys, 0);

  // In the order of booking_window_start.
  const std::vector<Finding> expected = {
      {-1, 1, 1, "BOOKING_WINDOW_CONFIG",
       "BOOKING_WINDOW_CONFIG_ID, BOOKING_WINDOW_ID, BOOKING_WINDOW_START, and "
       "BOOKING_WINDOW_END must be positive integers. Check BOOKING_WINDOW_CONFIG_ID 3 in "
       "BOOKING_WINDOW_CONFIG table for violation."},
      {-1, 1, 1, "BOOKING_WINDOW_CONFIG",
       "BOOKING_WINDOW_START must be less than BOOKING_WINDOW_END. Check "
       "BOOKING_WINDOW_CONFIG_ID 2 in BOOKING_WINDOW_CONFIG table for violation."},
      {10, 1, 1, "BOOKING_WINDOW_CONFIG",
       "The following combination has duplicate records in BOOKING_WINDOW_CONFIG table: "
       "BOOKING_WINDOW_CONFIG_ID=1, BOOKING_WINDOW_ID=2. Only the first record for this "
       "combination is read in."}};
  EXPECT_EQ(take_findings(), expected);
}

// Forecast instances 10 and 30 (instances 1 and 3) share booking-window configuration 7, 20
// (instance 2) has 8 of its own. Each of 7's rows in error is skipped for both: the line is
// printed once and both are charged with it, their instances' status showing the error (2) and
// data-quality mode holding a row for each; the instance of 8 is not concerned.
class Shared_Configuration : public ForecastInstances {
 protected:
  // Writes, starts and reads in one call, so a test that wants findings has to set dq_mode before
  // calling it.
  void read_configuration() {
    const std::string path = library("a", "1,10,-1\n2,20,-1\n3,30,-1\n");
    write_table(path, "instance_parameter",
                std::string(kParameterHeader) +
                    "10,1,booking_horizon,7\n20,1,booking_horizon,8\n30,1,booking_horizon,7\n");
    // Of the rows of configuration 7 the first two are good. 7,2,3,6 repeats window 2, 7,3,5,5
    // does not start before it ends, and 7,-1,5,9 has a negative window id, which leaves windows 1
    // and 2.
    write_table(path, "booking_window_config",
                "booking_window_config_id:double,booking_window_id:double,"
                "booking_window_start:double,booking_window_end:double\n"
                "7,1,0,3\n7,2,3,5\n7,2,3,6\n7,3,5,5\n7,-1,5,9\n8,1,0,3\n");
    start_run({{1, path}, {2, path}, {3, path}});
    read_map(path);
    ASSERT_TRUE(read(input_params_instance_parameter_fcst));
    ASSERT_TRUE(read(input_params_booking_window_config)) << journal().text();
    for (int32_t id : {10, 30}) {
      EXPECT_EQ(keys(forecast(id)->booking_window_map), (std::vector<int32_t>{1, 2})) << id;
    }
  }

  // The texts stand in the order in which the rows in error are met, which the data-quality test
  // relies on when it compares whole lists. Keep this order in step with the rows of
  // read_configuration.
  static const std::vector<std::string>& texts() {
    static const std::vector<std::string> kTexts = {
        "The following combination has duplicate records in BOOKING_WINDOW_CONFIG table: "
        "BOOKING_WINDOW_CONFIG_ID=7, BOOKING_WINDOW_ID=2. Only the first record for this "
        "combination is read in.",
        "BOOKING_WINDOW_START must be less than BOOKING_WINDOW_END. Check "
        "BOOKING_WINDOW_CONFIG_ID 7 in BOOKING_WINDOW_CONFIG table for violation.",
        "BOOKING_WINDOW_CONFIG_ID, BOOKING_WINDOW_ID, BOOKING_WINDOW_START, and "
        "BOOKING_WINDOW_END must be positive integers. Check BOOKING_WINDOW_CONFIG_ID 7 in "
        "BOOKING_WINDOW_CONFIG table for violation."};
    return kTexts;
  }
};

TEST_F(Shared_Configuration, ARowInErrorShowsInTheStatusOfEveryInstanceUsingIt) {
  read_configuration();
  EXPECT_EQ(instance(1)->status, BELU_STATUS_ERROR);
  EXPECT_EQ(instance(3)->status, BELU_STATUS_ERROR);
  EXPECT_EQ(instance(2)->status, 0u);
  const std::string printed = journal().text();
  for (const std::string& text : texts()) {
    const size_t at = printed.find(text);
    EXPECT_NE(at, std::string::npos) << text;
    // Starting one past the first hit finds only a second copy. If the text was not found at all,
    // at + 1 wraps round to 0 and the search fails again, so only the check above reports it.
    EXPECT_EQ(printed.find(text, at + 1), std::string::npos) << "printed twice: " << text;
  }
}

TEST_F(Shared_Configuration, DataQualityModeHasARowForEachForecastInstance) {
  dq_mode = 1;
  read_configuration();
  std::vector<Finding> expected;
  for (const std::string& text : texts()) {
    // The order is by row first and by forecast instance within it: three texts for 10 and 30 give
    // six findings. The ids are those of forecast instances, hence type 1.
    for (int32_t id : {10, 30}) expected.push_back({id, 1, 1, "BOOKING_WINDOW_CONFIG", text});
  }
  EXPECT_EQ(take_findings(), expected);
  // The same rows that give instances 1 and 3 an error status outside this mode leave the status
  // at 0 here.
  for (int32_t id : {1, 2, 3}) EXPECT_EQ(instance(id)->status, 0u) << id;
}

TEST_F(ForecastInstances, ProductSegmentAttributes) {
  const std::string path = library("a", "1,10,5\n2,10,6\n3,20,5\n");
  // No map row names forecast instance 99, so its row is dropped without a finding. The two rows
  // of 20 share product 1 and segment 1 and count as duplicates although their priceable values
  // differ.
  write_table(path, "customer_segment_product_attr",
              "forecast_instance_id:double,product_id:double,customer_segment_id:double,"
              "priceable:double\n"
              "10,1,1,1\n10,2,1,0\n99,1,1,1\n20,1,1,1\n20,1,1,0\n");
  start_run({{1, path}, {2, path}, {3, path}});
  dq_mode = 1;
  read_map(path);
  ASSERT_TRUE(read(input_params_customer_segment_product_attr));
  Forecast_Instance* f = forecast(10);
  for (auto [product, segment, priceable] : {std::tuple{1, 1, 1}, {2, 1, 0}}) {
    const std::string key = std::to_string(product) + "_" + std::to_string(segment);
    // Attributes are stored under the text of product and segment, such as "2_1" for product 2 and
    // segment 1. The look-up takes the address of that text as its key, so the string has to live
    // until the call returns.
    auto* attr = static_cast<Prod_Cs_Attr*>(
        hash_map_record_get(&f->prod_cs_attr_map, reinterpret_cast<Hash_Map_Key>(key.c_str())));
    ASSERT_NE(attr, nullptr) << key;
    EXPECT_EQ(attr->product_id, product);
    EXPECT_EQ(attr->customer_segment_id, segment);
    EXPECT_EQ(attr->priceable, priceable);
  }
  EXPECT_EQ(f->prod_cs_attr_map.count, 2);
  EXPECT_EQ(take_findings(),
            (std::vector<Finding>{
                {20, 1, 1, "CUSTOMER_SEGMENT_PRODUCT_ATTR",
                 "The following combination has duplicate records in "
                 "CUSTOMER_SEGMENT_PRODUCT_ATTR table: FORECAST_INSTANCE_ID=20, PRODUCT_ID=1, "
                 "CUSTOMER_SEGMENT_ID=1."}}));
  // The forecast instance's configuration is wrong: its instances cannot run, whatever mode.
  EXPECT_TRUE(fatal(3));
  EXPECT_FALSE(fatal(1));
  EXPECT_FALSE(fatal(2));
}

TEST_F(ForecastInstances, BadAttributeValuesFailTheirForecastInstance) {
  const std::string path = library("a", "1,10,5\n2,10,6\n3,20,5\n4,30,5\n");
  // Each of the first two rows has one bad value: priceable 2, where the other tests use 0 or 1,
  // and product 0, which is not positive. The row of forecast instance 30 is good and shows that
  // the read goes on.
  write_table(path, "customer_segment_product_attr",
              "forecast_instance_id:double,product_id:double,customer_segment_id:double,"
              "priceable:double\n"
              "10,1,1,2\n20,0,1,1\n30,1,1,1\n");
  start_run({{1, path}, {2, path}, {3, path}, {4, path}});
  dq_mode = 1;
  read_map(path);
  ASSERT_TRUE(read(input_params_customer_segment_product_attr));
  const std::vector<Finding> expected = {
      {10, 1, 1, "CUSTOMER_SEGMENT_PRODUCT_ATTR",
       "The following combination in CUSTOMER_SEGMENT_PRODUCT_ATTR table has invalid PRICEABLE: "
       "FORECAST_INSTANCE_ID=10, PRODUCT_ID=1, CUSTOMER_SEGMENT_ID=1, PRICEABLE=2."},
      {20, 1, 1, "CUSTOMER_SEGMENT_PRODUCT_ATTR",
       "The following value in Table CUSTOMER_SEGMENT_PRODUCT_ATTR, Row 2, is invalid: "
       "PRODUCT_ID = 0."}};
  EXPECT_EQ(take_findings(), expected);
  // Forecast instance 10 serves instances 1 and 2, so its one bad row fails both; the row of 20
  // fails instance 3.
  for (int id : {1, 2, 3}) EXPECT_TRUE(fatal(id)) << id;
  EXPECT_FALSE(fatal(4));
  EXPECT_EQ(forecast(10)->prod_cs_attr_map.count, 0);
}

// Outside data-quality mode too a bad value of a row fails the instances of the row's forecast
// instance only.
TEST_F(ForecastInstances, OutsideDataQualityModeABadAttributeCostsItsForecastInstanceOnly) {
  const std::string path = library("a", "1,10,5\n2,20,5\n");
  write_table(path, "customer_segment_product_attr",
              "forecast_instance_id:double,product_id:double,customer_segment_id:double,"
              "priceable:double\n"
              "10,0,1,1\n20,1,1,1\n");
  start_run({{1, path}, {2, path}});
  read_map(path);
  ASSERT_TRUE(read(input_params_customer_segment_product_attr));
  EXPECT_TRUE(fatal(1));
  EXPECT_FALSE(fatal(2));
  // The bad row stands first in the table, so the stored attribute of 20 shows that reading
  // continued after the failure.
  EXPECT_EQ(forecast(20)->prod_cs_attr_map.count, 1);
}

class ProductDefinitions : public ForecastInstances {
 protected:
  // Instances 1 and 2 of forecast instance 10, instance 3 of forecast instance 20.
  void load(const std::string& rows) {
    // Starts 5 and 6 keep the keys of instances 1 and 2 apart. With equal starts the second row
    // would be a duplicate and instance 2 would have no forecast instance to compare.
    const std::string path = library("a", "1,10,5\n2,10,6\n3,20,5\n");
    write_table(path, "product_definition",
                "optimization_instance_id:double,product_id:double,resource_id:double,"
                "quantity:double,revenue_pct:double\n" +
                    rows);
    start_run({{1, path}, {2, path}, {3, path}});
    read_map(path);
    ASSERT_TRUE(read(input_params_product_definition_fcst));
  }
};

TEST_F(ProductDefinitions, InstancesOfAForecastInstanceAgreeToTwoDecimals) {
  // 50 and 50.004 agree because both round to 50.00. The row of instance 9, which is outside the
  // run, plays no part in the comparison.
  load("1,1,1,1,50\n2,1,1,1,50.004\n1,1,2,2,50\n2,1,2,2,50\n3,1,1,1,20\n9,1,1,5,1\n");
  for (int id : {1, 2, 3}) EXPECT_EQ(instance(id)->status, 0u);
  // Definitions are stored under product and resource, so "1_1" is product 1 with resource 1.
  auto* value = static_cast<const char*>(
      hash_map_record_get(&forecast(10)->prod_def_map, reinterpret_cast<Hash_Map_Key>("1_1")));
  ASSERT_NE(value, nullptr);
  // The value joins the quantity 1 with the percentage in hundredths: 50.00 becomes 5000.
  // Comparing such texts is what makes a difference of 0.004 vanish.
  EXPECT_STREQ(value, "1_5000");
  EXPECT_EQ(forecast(10)->prod_def_map.count, 2);
  EXPECT_EQ(forecast(20)->prod_def_map.count, 1);
}

TEST_F(ProductDefinitions, DisagreementFailsEveryInstanceOfTheForecastInstance) {
  // 51 against 50 differs within two decimals, so neither instance can be taken as right and the
  // first one fails as well. Instance 3 has no row here and is not concerned.
  load("1,1,1,1,50\n2,1,1,1,51\n");
  EXPECT_TRUE(fatal(1));
  EXPECT_TRUE(fatal(2));
  EXPECT_FALSE(fatal(3));
  EXPECT_NE(journal().text().find("product_id 1 resource_id 1 quantity:1 revenue:51.000000 are "
                                  "not consistent for all optimization instances belonging to "
                                  "forecast instance 10"),
            std::string::npos);
}

TEST_F(ProductDefinitions, DataQualityModeCollectsTheDisagreement) {
  dq_mode = 1;
  // Row 2 differs from row 1 in the quantity alone, 3 against 1, which is enough for a
  // disagreement.
  load("1,1,1,1,50\n2,1,1,3,50\n3,1,1,1,-5\n");
  // The invalid revenue_pct of row 3 is skipped here without a finding: the instance's own
  // loader reads the table too and reports it, once (tests/e2e_zr/dq_report.sh).
  const std::vector<Finding> expected = {
      {10, 1, 1, "product_definition",
       "product_id 1 resource_id 1 quantity:3 revenue:50.000000 are not consistent for all "
       "optimization instances belonging to forecast instance 10"}};
  EXPECT_EQ(take_findings(), expected);
  // The disagreement that is fatal outside data-quality mode leaves the status at 0 here, unlike
  // duplicate product attributes, which fail their instances in this mode too.
  EXPECT_EQ(instance(1)->status, 0u);
  EXPECT_EQ(instance(2)->status, 0u);
}

TEST_F(ForecastInstances, UpperCaseColumnNamesAreRead) {
  const std::string path = data_path("a");
  // Two names are in capitals and one is in mixed case, yet the row is read as instance 1 with
  // forecast instance 10, so column names match whatever their case.
  write_table(path, "instance_map",
              "OPTIMIZATION_INSTANCE_ID:double,Forecast_Instance_Id:double,SERVICE_START:double\n"
              "1,10,-1\n");
  start_run({{1, path}});
  read_map(path);
  EXPECT_EQ(instance(1)->forecast_instance_id, 10);
}

}  // namespace
