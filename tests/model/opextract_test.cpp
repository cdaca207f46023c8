// The forecast extraction's output tables read from fixture table files into the helper's maps,
// the lookup keys built from them, and the findings of bad rows, bad names and missing
// configuration under their reporter names.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/hash_map.h"
#include "base/memory.h"
#include "model/input_rows_fixture.h"
#include "model/opextract_records.h"
#include "model/opextract_run.h"
#include "model/opextract_tables.h"
#include "model/opextract_utility.h"

namespace {

using belu_test::Finding;
using belu_test::take_findings;

constexpr int32_t kError = DQ_SEVERITY_ERROR;
constexpr int32_t kWarning = DQ_SEVERITY_WARNING;

// Nights of the fixture: 19000 is Sunday 2012-01-08, 19001 Monday, 19005 Friday.
constexpr int32_t kNight = 19000;

// The value column takes 400 characters, enough for the 200-letter name that one test puts into
// it. Rows appended to this header must quote their value, since a list of names holds commas that
// would otherwise split the field.
const char kByVarHeader[] = "item_name:char(40),value:char(400)\n";

// by_var_list of the fixture: one attribute and one calendar variable per family.
const char kByVars[] =
    "CS_PROD_ATTR_META,\"forecast_instance_id, customer_segment_id,product_id,priceable,"
    "room_type\"\n"
    "LOS_EST_BY_VAR,\"room_type,DOW\"\n"
    "NOSHOW_EST_BY_VAR,\"PRICEABLE,dow_id\"\n"
    "ELASTICITY_EST_BY_VAR,\"priceable,BOOKING_WINDOW_ID\"\n"
    "BKCRV_EST_BY_VAR,\"room_type,SERVICE_LENGTH_ID\"\n";

// Tests write a table library, load it into helper_, then compare maps and findings.
// take_findings() also empties the collected findings, so a test that cares only about later
// reports calls it once after the load, and a second call shows just what came in between.
class Opextract : public belu_test::Input_Rows_Test {
 protected:
  void SetUp() override {
    Input_Rows_Test::SetUp();
    // In this mode reports are collected for take_findings(). With 0, which
    // FindingsAreLoggedAtTheirLevelOutsideDataQualityMode sets for itself, nothing is collected
    // and the texts go to the journal, so the comparisons of finding lists depend on this line.
    dq_mode = 1;
  }
  void TearDown() override {
    // The helper may be NULL here: some tests never set it, and load() can give up before creating
    // one. It is released before the base fixture is taken down because the release still runs
    // through the fixture's guarded().
    if (helper_ != nullptr) guarded([&] { belu_opextract_destroy(helper_); });
    Input_Rows_Test::TearDown();
  }

  // A library holding every table of the fixture, by_var_list from by_vars.
  std::string library(const std::string& by_vars = kByVars) {
    // The folder is the same on each call, so a test changes one table by calling library() first
    // and write_table() for that table afterwards. The other order would put the default rows
    // back.
    const std::string path = data_path("lib");
    write_table(path, "by_var_list", kByVarHeader + by_vars);
    // The row of forecast instance 8 shares segment 2 and product 15 with instance 7 but has room
    // type 300 instead of 100. A load that forgot the instance filter would show up in both the
    // row count and the attribute keys.
    write_table(path, "customer_segment_product_attr",
                "FORECAST_INSTANCE_ID:double,customer_segment_id:double,product_id:double,"
                "priceable:double,Room_Type:double\n"
                "7,2,15,1,100\n7,3,16,0,200\n8,2,15,1,300\n");
    // The length ids 11 to 13 differ from the lengths 1 to 3, so a loader that swaps the two
    // columns is noticed. The SERVICE_LENGTH parameter of an instance picks the configuration: 1
    // gives three lengths, 2 only one.
    write_table(path, "service_length_config",
                "service_length_config_id:double,service_length_id:double,service_length:double\n"
                "1,11,1\n1,12,2\n1,13,3\n2,21,1\n");
    // Instance 7 also has a row of instance_type 2 with SERVICE_LENGTH 2. It comes last, so if the
    // type were not checked it would overwrite the expected value 1. The parameter OTHER has no
    // field in the helper and must cause no finding.
    write_table(path, "instance_parameter",
                "instance_id:double,instance_type:double,parameter_name:char(32),"
                "parameter_value:char(32)\n"
                "7,1,SERVICE_LENGTH,1\n7,1,BOOKING_HORIZON,30\n7,1,READING_PERIOD,7\n"
                "7,1,OTHER,5\n8,1,SERVICE_LENGTH,2\n7,2,SERVICE_LENGTH,2\n");
    // SEASON and DOW hold configuration ids, not a season or a weekday: value 1 leads to the rows
    // of season_config and dow_config with id 1. The parameters belong to a whole key such as
    // 7_2_15_, so two pairs of one instance may use different calendars.
    write_table(path, "model_parameter",
                "forecast_instance_id:double,customer_segment_id:double,product_id:double,"
                "parameter_name:char(32),parameter_value:char(32)\n"
                "7,2,15,SEASON,1\n7,2,15,DOW,1\n7,3,16,SEASON,1\n7,3,16,DOW,1\n8,2,15,SEASON,5\n");
    write_table(path, "booking_window_config",
                "booking_window_config_id:double,booking_window_id:double,"
                "booking_window_start:double,booking_window_end:double\n"
                "1,1,0,3\n1,2,3,7\n");
    // Sunday 1, Monday to Thursday 2, Friday and Saturday 3.
    write_table(path, "dow_config",
                "dow_config_id:double,dow:double,dow_id:double\n"
                "1,1,1\n1,2,2\n1,3,2\n1,4,2\n1,5,2\n1,6,3\n1,7,3\n");
    // Overlapping seasons: the first keeps its dates.
    write_table(path, "season_config",
                "season_config_id:double,season_start:double,season_end:double,season_id:double\n"
                "1,19000,19009,2\n1,19005,19020,3\n");
    // Gaps are left on purpose for the share warnings: weekday class 2 has no length 3, and room
    // type 200 has no rows at all. The Sunday shares of room type 100 are complete and add up to
    // 1.
    write_table(path, "service_length_forecast",
                "ROOM_TYPE:double,DOW:double,service_length:double,value:double\n"
                "100,1,1,0.5\n100,1,2,0.3\n100,1,3,0.2\n100,2,1,0.6\n100,2,2,0.4\n");
    write_table(
        path, "noshow_forecast",
        "PRICEABLE:double,DOW_ID:double,noshow_rate:double\n1,1,0.05\n1,3,0.08\n0,1,0.02\n");
    write_table(path, "elasticity_forecast",
                "PRICEABLE:double,BOOKING_WINDOW_ID:double,beta:double\n1,4,-1.25\n");
    // Two points differ only in their booking window: one curve.
    write_table(path, "booking_curve_forecast",
                "ROOM_TYPE:double,SERVICE_LENGTH_ID:double,booking_window_id:double,"
                "time_to_service:double,value:double\n"
                "100,12,1,0,1.0\n100,12,2,5,0.6\n100,12,2,3,0.75\n200,11,1,2,\n");
    // The empty deviation of night 19001 must read as 0 and keep the row, while the row of
    // instance 8 must be filtered out. That leaves three nights in the list, in table order.
    write_table(path, "base_occupancy_forecast",
                "forecast_instance_id:double,customer_segment_id:double,product_id:double,"
                "service_period:double,base_demand:double,base_demand_std:double\n"
                "7,2,15,19000,10,2\n7,2,15,19001,8,\n7,3,16,19000,5,1\n8,2,15,19000,4,1\n");
    write_table(path, "ref_price_forecast",
                "forecast_instance_id:double,customer_segment_id:double,product_id:double,"
                "service_start:double,service_length:double,booking_window_id:double,"
                "reference_price:double\n"
                "7,2,15,19000,1,1,120.5\n7,2,15,19000,2,1,\n7,2,15,19000,3,1,.A\n"
                "8,2,15,19000,1,1,99\n");
    return path;
  }

  // Loads every table of forecast instance f as the extraction does.
  bool load(const std::string& path, int32_t f = 7) {
    // An unusable path returns before a helper exists. Otherwise helper_ is overwritten without
    // releasing what it held, so a test that loads twice destroys the first helper itself. The
    // assignment comes before the table loading, which lets TearDown release a helper whose load
    // failed halfway.
    if (!use_path(path)) return false;
    return guarded([&] {
      helper_ = belu_opextract_helper_create(f);
      ope_load_forecast_outputs(helper_);
    });
  }

  // Text keys are handed over as the address of their characters. The map does not know the record
  // type, so T must be the type its loader stored; a wrong T compiles and reads other fields.
  template <typename T>
  static T* at(Hash_Map& map, const char* key) {
    return static_cast<T*>(hash_map_record_get(&map, reinterpret_cast<Hash_Map_Key>(key)));
  }
  // For maps keyed by a number, such as a configuration id. The value is widened with its sign
  // before it becomes a key, so a negative id stays one definite key.
  template <typename T>
  static T* at(Hash_Map& map, int32_t key) {
    return static_cast<T*>(
        hash_map_record_get(&map, static_cast<Hash_Map_Key>(static_cast<int64_t>(key))));
  }
  // A missing entry reads "(none)", which keeps it apart from an entry whose text has no
  // characters. Such a text is a valid attribute key for a family without variables.
  static std::string text_at(Hash_Map& map, const char* key) {
    const char* t = at<const char>(map, key);
    return t != nullptr ? t : "(none)";
  }

  // A key function's result as a string ("(null)" for NULL); the text is freed.
  static std::string take(char* text) {
    // The block is released with its size, text length plus terminator, so the text is copied and
    // measured first. This also requires that the key functions return a block of exactly that
    // size which belongs to the caller.
    if (text == nullptr) return "(null)";
    std::string s(text);
    base_free(text, s.size() + 1, __FILE__, __LINE__);
    return s;
  }

  // Severity and instance id are dropped, for tests where reporter and wording are enough. The
  // call empties the collected findings, so a second call returns only newer ones.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const Finding& f : take_findings()) out.push_back(f.table + ": " + f.message);
    return out;
  }

  Belu_OPExtract_Helper* helper_ = nullptr;
};

// The list stores raw elements without their type. T is a pointer type for lists of records and
// int32_t or double for lists of plain values; the index is not checked, so tests assert the size
// or a known row count first.
template <typename T>
T element(const Array_List_Struct& list, int32_t i) {
  return static_cast<T*>(list.data)[i];
}

// Follows one library through the whole load: by_var_list decides which columns are read, the
// attribute rows become attribute keys, the family rows get data keys, and the occupancy rows look
// up their length shares through both. The findings at the end are compared in order, so changing
// the order of loading breaks this test too.
TEST_F(Opextract, LoadsTheForecastOutputsIntoTheHelperMaps) {
  ASSERT_TRUE(load(library())) << journal().text();
  Belu_OPExtract_Helper& h = *helper_;

  // The attribute table's columns: blanks removed, names as written, upper-case map keys.
  ASSERT_NE(h.CS_PROD_META, nullptr);
  CSProd_MetaInfo_Helper& meta = *h.CS_PROD_META;
  EXPECT_STREQ(meta.meta_info,
               "forecast_instance_id,customer_segment_id,product_id,priceable,room_type");
  ASSERT_EQ(meta.size, 5);
  EXPECT_STREQ(element<const char*>(meta.metainfo_array, 4), "room_type");
  ASSERT_NE(at<Column_Helper>(meta.column_map, "ROOM_TYPE"), nullptr);
  EXPECT_EQ(at<Column_Helper>(meta.column_map, "ROOM_TYPE")->index, 4);
  EXPECT_EQ(at<Column_Helper>(meta.column_map, "PRICEABLE")->index, 3);
  // Rows of forecast instance 7 only, every column in column order.
  ASSERT_NE(meta.table, nullptr);
  ASSERT_EQ(meta.table->size, 2);
  IntRow* row = element<IntRow*>(meta.table->rows, 1);
  ASSERT_EQ(row->size, 5);
  // The row keeps its values as plain int32_t in the order of the column list, so position 4 is
  // room_type, the same number as the index stored in column_map.
  const std::vector<int32_t> values(static_cast<int32_t*>(row->values.data),
                                    static_cast<int32_t*>(row->values.data) + 5);
  EXPECT_EQ(values, (std::vector<int32_t>{7, 3, 16, 0, 200}));

  // Families: attribute and calendar variables apart, their tables and extra columns.
  ASSERT_NE(h.los_byvar, nullptr);
  EXPECT_STREQ(h.los_byvar->table_name, "service_length_forecast");
  // The size counts attribute and calendar variables together: room_type and DOW make 2. The extra
  // columns service_length and value are kept apart and are not part of it.
  EXPECT_EQ(h.los_byvar->size, 2);
  EXPECT_NE(at<Column_Helper>(h.los_byvar->attr_var_map, "room_type"), nullptr);
  EXPECT_NE(at<Column_Helper>(h.los_byvar->sys_var_map, "DOW"), nullptr);
  EXPECT_EQ(h.noshow_byvar->sys_var_map.count, 1);  // dow_id in lower case is DOW_ID
  EXPECT_STREQ(h.bkcrv_byvar->table_name, "booking_curve_forecast");
  EXPECT_EQ(h.bkcrv_byvar->var_array_add_double.size, 2);
  EXPECT_STREQ(h.elasticity_byvar->table_name, "elasticity_forecast");

  // Configuration.
  LOS_Config_Helper* lengths = at<LOS_Config_Helper>(h.service_length_cfg_map, 1);
  ASSERT_NE(lengths, nullptr);
  ASSERT_EQ(lengths->items.size, 3);
  EXPECT_EQ(element<LOS_Config_Item*>(lengths->items, 2)->service_length_id, 13);
  EXPECT_EQ(element<LOS_Config_Item*>(lengths->items, 2)->service_length, 3);
  Instance_Param_Helper* params = at<Instance_Param_Helper>(h.instance_param_map, 7);
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(params->service_length, 1);
  EXPECT_EQ(params->booking_horizon, 30);
  EXPECT_EQ(params->reading_period, 7);
  // Instance 8 has parameters in the table as well; a count of 1 shows that its row was filtered
  // out, which the fields of instance 7 alone could not show.
  EXPECT_EQ(h.instance_param_map.count, 1);
  Model_Param_Helper* model = at<Model_Param_Helper>(h.model_param_map, "7_3_16_");
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->season_cfg_id, 1);
  EXPECT_EQ(model->dow_cfg_id, 1);
  EXPECT_EQ(at<Model_Param_Helper>(h.model_param_map, "8_2_15_"), nullptr);
  BKWND_Config_Helper* windows = at<BKWND_Config_Helper>(h.bkwnd_cfg_map, 1);
  ASSERT_NE(windows, nullptr);
  ASSERT_EQ(windows->items.size, 2);
  EXPECT_EQ(element<BKWND_Config_Item*>(windows->items, 1)->booking_window_end, 7);
  DOW_Cfg_Value_Helper* dow = at<DOW_Cfg_Value_Helper>(h.dow_cfg_map, 1);
  ASSERT_NE(dow, nullptr);
  // Entry 0 belongs to Sunday, so the class of weekday w is dow_id[w - 1]. Tuesday, for example,
  // is weekday 3 and reads entry 2, class 2.
  EXPECT_EQ(std::vector<int32_t>(dow->dow_id, dow->dow_id + 7),
            (std::vector<int32_t>{1, 2, 2, 2, 2, 3, 3}));

  // Seasons: 19000-19009 season 2, 19010-19020 season 3, nothing before or after.
  Season_Cfg_Value_Helper* seasons = at<Season_Cfg_Value_Helper>(h.season_cfg_map, 1);
  ASSERT_NE(seasons, nullptr);
  Date_Config_Helper day{};
  for (int32_t date : {18999, 19021}) {
    EXPECT_EQ(opextract_season_day(seasons, date, &day), 0) << date;
  }
  // Days 19005 to 19009 lie in both season rows and must stay with season 2. The later row, which
  // starts at 19005, therefore counts only from 19010 on.
  for (int32_t date = 19000; date <= 19020; ++date) {
    ASSERT_EQ(opextract_season_day(seasons, date, &day), 1) << date;
    EXPECT_EQ(day.date, date);
    EXPECT_EQ(day.season_id, date < 19010 ? 2 : 3) << date;
  }
  // Day 0 is 1960-01-01, a Friday. The 52 years up to the end of 2011 hold 13 leap days, 18993
  // days in all, so 19000 is the eighth day of 2012. Its weekday is (19000 + 5) mod 7 + 1 = 1,
  // Sunday, and 19005 gives 6, Friday.
  ASSERT_EQ(opextract_season_day(seasons, kNight, &day), 1);
  EXPECT_EQ(day.year, 2012);
  EXPECT_EQ(day.month, 1);
  EXPECT_EQ(day.weekday, 1);
  ASSERT_EQ(opextract_season_day(seasons, 19005, &day), 1);
  EXPECT_EQ(day.weekday, 6);

  // FCP key -> attribute key of every family.
  EXPECT_EQ(text_at(h.los_attr_map, "7_2_15_"), "100_");
  EXPECT_EQ(text_at(h.los_attr_map, "7_3_16_"), "200_");
  // Each family builds its attribute key only from its own attribute variables. No-show varies by
  // priceable, so pair 3 and 16 gives 0_ here although the length-of-stay family gives 200_ for
  // the same pair.
  EXPECT_EQ(text_at(h.noshow_attr_map, "7_3_16_"), "0_");
  EXPECT_EQ(text_at(h.elasticity_attr_map, "7_2_15_"), "1_");
  EXPECT_EQ(text_at(h.bkcrv_attr_map, "7_2_15_"), "100_");
  EXPECT_EQ(h.los_attr_map.count, 2);

  // Family rows under their data keys.
  EXPECT_EQ(h.los_byvar->data_map.count, 5);
  // The data key is the family's variables followed by the service length: room type 100, weekday
  // class 1, length 2. Without the length, the three Sunday rows would share one key.
  Data_Row* share = at<Data_Row>(h.los_byvar->data_map, "100_1_2_");
  ASSERT_NE(share, nullptr);
  EXPECT_EQ(element<int32_t>(share->var_values, 1), 1);
  EXPECT_EQ(element<int32_t>(share->add_int_values, 0), 2);
  EXPECT_DOUBLE_EQ(element<double>(share->add_double_values, 0), 0.3);
  ASSERT_NE(at<Data_Row>(h.noshow_byvar->data_map, "1_3_"), nullptr);
  EXPECT_DOUBLE_EQ(
      element<double>(at<Data_Row>(h.elasticity_byvar->data_map, "1_4_")->add_double_values, 0),
      -1.25);

  // Booking curves: keyed by the variables alone; a missing value reads 0.0.
  EXPECT_EQ(h.remdmd_helper_map.count, 2);
  // The booking window is left out of the curve key, so the rows of windows 1 and 2 end up as
  // points of one curve. It is kept in each point instead, as bkwnd_id.
  RemDmd_Multiplier_Helper* curve = at<RemDmd_Multiplier_Helper>(h.remdmd_helper_map, "100_12_");
  ASSERT_NE(curve, nullptr);
  ASSERT_EQ(curve->orig_bkcrv.size, 3);
  EXPECT_EQ(curve->min_dta, 0.0);
  EXPECT_EQ(curve->max_dta, 5.0);
  EXPECT_EQ(curve->remdmd_multiplier_cap, 0.9);
  EXPECT_EQ(curve->remdmd_zero_base_scale, 90.0);
  // Position 2 is the third table row, day 3, which stands after day 5. Loading keeps the points
  // in table order while min_dta and max_dta already cover them; sorting and expanding are left to
  // the later processing of the curves.
  BKCRV_Data_Item* point = element<BKCRV_Data_Item*>(curve->orig_bkcrv, 2);
  EXPECT_EQ(point->bkwnd_id, 2);
  EXPECT_EQ(point->dta, 3.0);
  EXPECT_EQ(point->value, 0.75);
  RemDmd_Multiplier_Helper* other = at<RemDmd_Multiplier_Helper>(h.remdmd_helper_map, "200_11_");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(element<BKCRV_Data_Item*>(other->orig_bkcrv, 0)->value, 0.0);
  EXPECT_EQ(other->min_dta, 2.0);

  // Base occupancy: one item per configured length with its share.
  ASSERT_EQ(h.occ_dmd_list.size, 3);
  EXPECT_EQ(h.min_service_period, 19000);
  EXPECT_EQ(h.max_service_period, 19001);
  struct Expected {
    int32_t segment, product, night;
    double demand, std;
    std::vector<double> shares;
  };
  // Night 19001 is a Monday, class 2, whose shares stop at length 2, so length 3 gets 0. Product
  // 16 has room type 200, for which no share exists, so its three are 0. A missing share costs a
  // warning but not the night.
  const Expected expected[] = {{2, 15, 19000, 10, 2, {0.5, 0.3, 0.2}},
                               {2, 15, 19001, 8, 0, {0.6, 0.4, 0.0}},
                               {3, 16, 19000, 5, 1, {0.0, 0.0, 0.0}}};
  for (int32_t i = 0; i < 3; ++i) {
    Occ_Demand_Fcst_R* r = element<Occ_Demand_Fcst_R*>(h.occ_dmd_list, i);
    EXPECT_EQ(r->forecast_instance_id, 7);
    EXPECT_EQ(r->customer_segment_id, expected[i].segment);
    EXPECT_EQ(r->product_id, expected[i].product);
    EXPECT_EQ(r->service_period, expected[i].night);
    EXPECT_EQ(r->base_demand, expected[i].demand);
    EXPECT_EQ(r->base_demand_std, expected[i].std);
    // The longest stay comes from the configured lengths, not from the shares: it is 3 even for
    // the night whose shares are all 0.
    EXPECT_EQ(r->max_service_length, 3);
    ASSERT_EQ(r->los_items.size, 3);
    for (int32_t k = 0; k < 3; ++k) {
      Arrival_Los_Dmd_Item* item = element<Arrival_Los_Dmd_Item*>(r->los_items, k);
      EXPECT_EQ(item->service_length, k + 1);
      EXPECT_DOUBLE_EQ(item->los_share, expected[i].shares[k]) << i << " " << k;
      // Loading fills in the shares only. The arrival demand stays 0 until the demand conversion
      // works it out from the occupancy of the nights before.
      EXPECT_EQ(item->demand, 0.0);
    }
  }

  // Reference prices: the ordinary missing value is 0.0, a special one is refused.
  ASSERT_NE(at<Ref_Price_Item>(h.ref_price_map, "7_2_15_19000_1_1_"), nullptr);
  EXPECT_EQ(at<Ref_Price_Item>(h.ref_price_map, "7_2_15_19000_1_1_")->reference_price, 120.5);
  ASSERT_NE(at<Ref_Price_Item>(h.ref_price_map, "7_2_15_19000_2_1_"), nullptr);
  EXPECT_EQ(at<Ref_Price_Item>(h.ref_price_map, "7_2_15_19000_2_1_")->reference_price, 0.0);
  // Of the four rows one belongs to instance 8 and one is refused, which leaves the two entries
  // counted next.
  EXPECT_EQ(at<Ref_Price_Item>(h.ref_price_map, "7_2_15_19000_3_1_"), nullptr);
  EXPECT_EQ(h.ref_price_map.count, 2);

  // The whole list is compared, with severity and order. Four share warnings come first, one for
  // Monday's length 3 and three for room type 200, then the two reference prices, since the prices
  // are read after the occupancy.
  const std::vector<Finding> findings = take_findings();
  const std::vector<Finding> want = {
      {7, 1, kWarning, "base_occupancy_forecast",
       "Can not find LOS share for los_lookup_key=100_2_3_, 0 is used"},
      {7, 1, kWarning, "base_occupancy_forecast",
       "Can not find LOS share for los_lookup_key=200_1_1_, 0 is used"},
      {7, 1, kWarning, "base_occupancy_forecast",
       "Can not find LOS share for los_lookup_key=200_1_2_, 0 is used"},
      {7, 1, kWarning, "base_occupancy_forecast",
       "Can not find LOS share for los_lookup_key=200_1_3_, 0 is used"},
      {7, 1, kWarning, "ref_price_forecast",
       "Reference price forecast is missing for fcst_inst_id=7 prod_id=15 cs_id=2 "
       "service_start=19000 service_length=2 bkwnd_id=1, 0 is used"},
      {7, 1, kError, "ref_price_forecast",
       "Reference price forecast can not be missing for fcst_inst_id=7 prod_id=15 cs_id=2 "
       "service_start=19000 service_length=3 bkwnd_id=1"},
  };
  EXPECT_EQ(findings, want);
}

TEST_F(Opextract, AnyForecastInstanceReadsEveryRow) {
  // With this value the instance filter is off, so rows of instances 7 and 8 are kept side by
  // side. They do not collide because the instance id is the first part of the keys.
  ASSERT_TRUE(load(library(), OPEXTRACT_ANY_FORECAST_INSTANCE)) << journal().text();
  EXPECT_EQ(helper_->CS_PROD_META->table->size, 3);
  EXPECT_EQ(helper_->instance_param_map.count, 2);
  EXPECT_NE(at<Model_Param_Helper>(helper_->model_param_map, "8_2_15_"), nullptr);
  EXPECT_NE(at<Ref_Price_Item>(helper_->ref_price_map, "8_2_15_19000_1_1_"), nullptr);
  EXPECT_EQ(text_at(helper_->los_attr_map, "8_2_15_"), "300_");
}

TEST_F(Opextract, IntArrayKeysAndTextUtilities) {
  struct Case {
    std::vector<int32_t> values;
    const char* key;
  };
  // Every number is closed by an underscore, also the last one. This keeps keys apart whose digits
  // would otherwise run together: 1 and 23 give 1_23_, while 12 and 3 give 12_3_. It also means
  // that two keys can be joined without adding a separator.
  const Case cases[] = {{{7, 2, 15}, "7_2_15_"},
                        {{-1}, "-1_"},
                        {{}, ""},
                        {{7, 2, 15, 19000, 3}, "7_2_15_19000_3_"},
                        {{INT_MIN, INT_MAX}, "-2147483648_2147483647_"}};
  for (const Case& c : cases) {
    // An empty vector may return NULL from data(), and NULL input has its own result, a NULL key.
    // The dummy address makes sure that the empty case tests an array of length 0.
    const int32_t dummy = 0;
    const int32_t* data = c.values.empty() ? &dummy : c.values.data();
    EXPECT_EQ(take(int_array_to_key(data, static_cast<int32_t>(c.values.size()))), c.key);
  }
  EXPECT_EQ(int_array_to_key(nullptr, 3), nullptr);

  // The arguments are literals and the result is freed by take(), so concat_strings() must return
  // a new block even when one side is NULL, and must leave its inputs alone.
  EXPECT_EQ(take(concat_strings("100_", "1_")), "100_1_");
  EXPECT_EQ(take(concat_strings(nullptr, "1_")), "1_");
  EXPECT_EQ(take(concat_strings("100_", nullptr)), "100_");
  EXPECT_EQ(concat_strings(nullptr, nullptr), nullptr);

  for (auto [in, out] : {std::pair<std::string, std::string>{"  abc d  DED    ", "abcdDED"},
                         {" a b ", "ab"},
                         {"", ""},
                         {"   ", ""}}) {
    // remove_blanks() works in place, so it gets a writable copy with its terminator instead of a
    // literal. It takes out inner blanks as well as those at the ends, which is how a name with a
    // blank in it later becomes one word.
    std::vector<char> buffer(in.begin(), in.end());
    buffer.push_back('\0');
    remove_blanks(buffer.data());
    EXPECT_STREQ(buffer.data(), out.c_str()) << "'" << in << "'";
  }
  remove_blanks(nullptr);
  EXPECT_EQ(take(upper_case_copy("abc dDED")), "ABC DDED");
  EXPECT_EQ(upper_case_copy(nullptr), nullptr);

  // The last name has exactly 32 characters, the longest one accepted. The list of refused names
  // below ends with one of 33, so both sides of the limit are covered.
  for (const char* name : {"room_type", "_x", "A1", "abcdefghijabcdefghijabcdefghij12"}) {
    EXPECT_TRUE(opextract_is_plain_identifier(name)) << name;
  }
  for (const char* name : {"", "1a", "room type", "abs(x)/**/FROM/**/t--", "a;b", "a-b", "\xe9",
                           "abcdefghijabcdefghijabcdefghij123"}) {
    EXPECT_FALSE(opextract_is_plain_identifier(name)) << name;
  }
}

// A name of by_var_list goes into a query as it is: an SQL word is refused in any case, and only
// as a whole word (names that start with one, or the calendar variables, are columns).
TEST_F(Opextract, ColumnNamesFromByVarListAreNoSqlWords) {
  const std::string word = "a word of SQL cannot name a column";
  const std::string plain =
      "a name must be a letter or '_' followed by letters, digits or '_', at most 32 characters";
  // An empty second text stands for an accepted name, for which the function returns NULL. The
  // characters are judged as well as the word: a"b fails on its quote, while Select has only
  // letters and fails as a word.
  const std::pair<const char*, std::string> cases[] = {
      {"from", word},  {"Select", word}, {"ORDER", word},  {"union", word},
      {"join", word},  {"where", word},  {"date", word},   {"drop", word},
      {"a\"b", plain}, {"a;b", plain},   {"a b", plain},   {"prix_\xc3\xa9", plain},
      {"fromage", ""}, {"selected", ""}, {"order_id", ""}, {"_from", ""},
      {"DOW", ""},     {"YEAR", ""},     {"MONTH", ""},    {"room_type", ""},
  };
  for (const auto& [name, problem] : cases) {
    const char* found = opextract_column_name_problem(name);
    EXPECT_EQ(found != nullptr ? found : "", problem) << name;
  }
}

TEST_F(Opextract, LookupKeysJoinAttributeAndCalendarValues) {
  ASSERT_TRUE(load(library())) << journal().text();
  // Drops the warnings about shares and reference prices that the fixture tables cause, so that
  // the checks for an empty list below concern the key functions alone.
  take_findings();
  Belu_OPExtract_Helper* h = helper_;
  // PRICEABLE 1 and DOW_ID 3 of a Friday.
  EXPECT_EQ(take(form_noshow_lookup_key("7_2_15_", 19005, h)), "1_3_");
  EXPECT_EQ(take(form_noshow_lookup_key("7_3_16_", kNight, h)), "0_1_");
  EXPECT_EQ(take(form_los_dist_lookup_key(7, 2, 15, kNight, h)), "100_1_");
  // The next night is a Monday, so only the weekday part changes: class 2 instead of 1. The
  // attribute part 100_ does not depend on the date.
  EXPECT_EQ(take(form_los_dist_lookup_key(7, 2, 15, 19001, h)), "100_2_");
  // The window id is passed in by the caller because it cannot be derived from the night. It takes
  // the place of the variable BOOKING_WINDOW_ID: attribute key 1_ and window 4 give 1_4_, the key
  // of the elasticity row in the fixture.
  EXPECT_EQ(take(map_date_to_syskey_with_booking_window_id("7_2_15_", kNight, 4, h)), "1_4_");
  EXPECT_EQ(take(map_date_to_syskey_with_service_length_id("7_2_15_", kNight, 12, h)), "100_12_");
  EXPECT_EQ(take(map_date_to_syskey(kNight, h, h->los_byvar, "7_2_15_")), "1_");
  // The keys find the rows the forecast wrote.
  ASSERT_NE(at<Data_Row>(h->noshow_byvar->data_map, "1_3_"), nullptr);
  ASSERT_NE(at<RemDmd_Multiplier_Helper>(h->remdmd_helper_map, "100_12_"), nullptr);
  EXPECT_TRUE(take_findings().empty());

  // An FCP key without attribute key: the variants and the no-show key say nothing.
  EXPECT_EQ(take(form_noshow_lookup_key("7_9_9_", kNight, h)), "(null)");
  EXPECT_EQ(take(map_date_to_syskey_with_booking_window_id("7_9_9_", kNight, 4, h)), "(null)");
  EXPECT_EQ(take(map_date_to_syskey_with_service_length_id("7_9_9_", kNight, 12, h)), "(null)");
  EXPECT_TRUE(take_findings().empty());

  // Missing model parameters, a night outside every season, an unknown FCP key.
  EXPECT_EQ(take(map_date_to_syskey(kNight, h, h->noshow_byvar, "7_9_9_")), "(null)");
  // Day 19021 is the first after the last season. This failure is reported twice, by
  // map_date_to_syskey() for the missing date and then by its caller for the missing key. An
  // unknown pair stops earlier, at the attribute key, and gives the caller's warning alone.
  EXPECT_EQ(take(form_los_dist_lookup_key(7, 2, 15, 19021, h)), "(null)");
  EXPECT_EQ(take(map_date_to_syskey_with_booking_window_id("7_2_15_", 18999, 4, h)), "(null)");
  EXPECT_EQ(take(form_los_dist_lookup_key(7, 9, 9, kNight, h)), "(null)");
  const std::vector<Finding> want = {
      {7, 1, kError, "map_date_to_syskey",
       "Can not find model_parameter_config for fcp_key=7_9_9_ "},
      {7, 1, kError, "map_date_to_syskey",
       "Can not find date config info for fcp_key=7_2_15_ season_cfg_id=1 date=19021 .\n"},
      {7, 1, kWarning, "form_los_dist_lookup_key",
       "Can not map date=19021 to system date keys for los_dist_lookup.\n"},
      {7, 1, kError, "map_date_to_syskey_with_booking_window_id",
       "Can not find date config info for fcp_key=7_2_15_ season_cfg_id=1 date=18999 .\n"},
      {7, 1, kWarning, "form_los_dist_lookup_key", "Can not map FCP key 7_9_9_ to LOS_Dist key.\n"},
  };
  EXPECT_EQ(take_findings(), want);
}

TEST_F(Opextract, DateConfigurationFailuresWithoutCalendarVariables) {
  // The elasticity family has no calendar variable but still needs the night's season.
  const std::string path = library();
  write_table(path, "model_parameter",
              "forecast_instance_id:double,customer_segment_id:double,product_id:double,"
              "parameter_name:char(32),parameter_value:char(32)\n"
              "7,2,15,SEASON,4\n7,2,15,DOW,1\n7,3,16,SEASON,1\n7,3,16,DOW,2\n");
  ASSERT_TRUE(load(path)) << journal().text();
  take_findings();
  Belu_OPExtract_Helper* h = helper_;
  // Season configuration 4 does not exist; DOW_ID without a dow configuration 2.
  EXPECT_EQ(take(map_date_to_syskey(kNight, h, h->elasticity_byvar, "7_2_15_")), "(null)");
  // Pair 7_3_16_ has a good season, so the lookup gets as far as the weekday and fails there; the
  // text names weekday 1 because the night is a Sunday. The same pair succeeds for the elasticity
  // family below, since a missing weekday table matters only to a family that uses DOW_ID.
  EXPECT_EQ(take(form_noshow_lookup_key("7_3_16_", kNight, h)), "(null)");
  // A night in the season still gives its (empty) date part without calendar variables.
  EXPECT_EQ(take(map_date_to_syskey(kNight, h, h->elasticity_byvar, "7_3_16_")), "");
  const std::vector<Finding> want = {
      {7, 1, kError, "map_date_to_syskey",
       "Can not find season_config info for fcp_key=7_2_15_ and season_cfg_id=4.\n"},
      {7, 1, kError, "map_date_to_syskey",
       "Can not find dow_config info for fcp_key=7_3_16_ dow_cfg_id=2 weekday=1"},
  };
  EXPECT_EQ(take_findings(), want);
}

// A value made only of commas holds no names but still creates the family, with size 0. A value
// made only of blanks is different: the test of plain identifiers shows it reported as invalid,
// with no family created.
TEST_F(Opextract, FamilyWithoutByVariablesIsKeyedByTheEmptyText) {
  const std::string path = library(
      "CS_PROD_ATTR_META,\"forecast_instance_id,customer_segment_id,product_id,priceable\"\n"
      "NOSHOW_EST_BY_VAR,\",\"\n"
      "LOS_EST_BY_VAR,\",,\"\n");
  write_table(path, "noshow_forecast", "noshow_rate:double\n0.04\n");
  write_table(path, "service_length_forecast",
              "service_length:double,value:double\n1,0.7\n2,0.2\n3,0.1\n");
  ASSERT_TRUE(load(path)) << journal().text();
  Belu_OPExtract_Helper* h = helper_;
  ASSERT_NE(h->noshow_byvar, nullptr);
  EXPECT_EQ(h->noshow_byvar->size, 0);
  EXPECT_EQ(text_at(h->noshow_attr_map, "7_2_15_"), "");
  EXPECT_EQ(take(form_noshow_lookup_key("7_2_15_", kNight, h)), "");
  Data_Row* row = at<Data_Row>(h->noshow_byvar->data_map, "");
  ASSERT_NE(row, nullptr);
  EXPECT_DOUBLE_EQ(element<double>(row->add_double_values, 0), 0.04);
  // LOS rows are keyed by their service length alone.
  Occ_Demand_Fcst_R* r = element<Occ_Demand_Fcst_R*>(h->occ_dmd_list, 0);
  EXPECT_DOUBLE_EQ(element<Arrival_Los_Dmd_Item*>(r->los_items, 0)->los_share, 0.7);
  EXPECT_DOUBLE_EQ(element<Arrival_Los_Dmd_Item*>(r->los_items, 2)->los_share, 0.1);
  // Only the fixture's reference prices are reported.
  for (const std::string& m : messages()) EXPECT_EQ(m.rfind("ref_price_forecast: ", 0), 0u) << m;
}

// The instance id is an ordinary attribute variable here and becomes part of the key. The family
// table then has an instance column too, so its rows are filtered: of the two rows only that of
// instance 7 remains, under 7_.
TEST_F(Opextract, FamilyTableWithForecastInstanceVariableIsReadForTheInstance) {
  const std::string path = library(
      "CS_PROD_ATTR_META,\"forecast_instance_id,customer_segment_id,product_id,priceable\"\n"
      "NOSHOW_EST_BY_VAR,\"FORECAST_INSTANCE_ID\"\n");
  write_table(path, "noshow_forecast",
              "forecast_instance_id:double,noshow_rate:double\n7,0.04\n8,0.09\n");
  ASSERT_TRUE(load(path)) << journal().text();
  EXPECT_EQ(helper_->noshow_byvar->data_map.count, 1);
  EXPECT_NE(at<Data_Row>(helper_->noshow_byvar->data_map, "7_"), nullptr);
  EXPECT_EQ(take(form_noshow_lookup_key("7_2_15_", kNight, helper_)), "7_");
}

TEST_F(Opextract, ByVariableNamesMustBePlainIdentifiers) {
  // Far above the limit of 32 characters, to show that the finding quotes only the first 64
  // letters followed by "..." and not the whole name.
  const std::string long_name(200, 'A');
  const std::string path = library(
      "CS_PROD_ATTR_META,\"forecast_instance_id,customer_segment_id,product_id,priceable,"
      "room_type\"\n"
      "LOS_EST_BY_VAR,\"abs(x)/**/FROM/**/t--,DOW\"\n"
      "NOSHOW_EST_BY_VAR,\"" +
      long_name +
      "\"\n"
      "ELASTICITY_EST_BY_VAR,\"ROOM TYPE\"\n"
      "BKCRV_EST_BY_VAR,\"  \"\n"
      "LOS_EST_BYVAR,\"room_type\"\n");
  // Bad names do not make the load fail. The family concerned is left out and reported, and the
  // other tables are still read.
  ASSERT_TRUE(load(path)) << journal().text();
  Belu_OPExtract_Helper* h = helper_;
  EXPECT_EQ(h->los_byvar, nullptr);
  EXPECT_EQ(h->noshow_byvar, nullptr);
  EXPECT_EQ(h->bkcrv_byvar, nullptr);
  // A blank inside a name is removed: ROOMTYPE is a valid name, but no column.
  ASSERT_NE(h->elasticity_byvar, nullptr);
  EXPECT_EQ(h->elasticity_byvar->data_map.count, 0);
  EXPECT_EQ(h->elasticity_attr_map.count, 0);
  // The nights are kept although no length-of-stay family exists. Each of them asks for its key
  // and fails, which explains the three form_los_dist_lookup_key findings below: two for the two
  // nights of 7_2_15_ and one for 7_3_16_.
  EXPECT_EQ(h->occ_dmd_list.size, 3);
  const std::vector<std::string> want = {
      "byvar_list: Invalid name 'abs(x)/**/FROM/**/t--' in LOS_EST_BY_VAR of by_var_list: a "
      "name must be a letter or '_' followed by letters, digits or '_', at most 32 characters",
      "byvar_list: Invalid name '" + std::string(64, 'A') +
          "...' in NOSHOW_EST_BY_VAR of by_var_list: a name must be a letter or '_' followed "
          "by letters, digits or '_', at most 32 characters",
      "byvar_list: Invalid byvar. Please check by_var_list dataset",
      "byvar_list: Unknown item_name=LOS_EST_BYVAR of by_var_list is not used",
      "ELASTICITY_FORECAST: table 'elasticity_forecast' of data path '" + path +
          "' lacks the column ROOMTYPE",
      "map_byvars: for ELASTICITY_EST_BY_VAR can not find a match for column ROOMTYPE in "
      "cs_prod_attr",
      "form_los_dist_lookup_key: Can not map FCP key 7_2_15_ to LOS_Dist key.\n",
      "form_los_dist_lookup_key: Can not map FCP key 7_2_15_ to LOS_Dist key.\n",
      "form_los_dist_lookup_key: Can not map FCP key 7_3_16_ to LOS_Dist key.\n",
      "ref_price_forecast: Reference price forecast is missing for fcst_inst_id=7 prod_id=15 "
      "cs_id=2 service_start=19000 service_length=2 bkwnd_id=1, 0 is used",
      "ref_price_forecast: Reference price forecast can not be missing for fcst_inst_id=7 "
      "prod_id=15 cs_id=2 service_start=19000 service_length=3 bkwnd_id=1",
  };
  EXPECT_EQ(messages(), want);
  // No read failed: the refused names never reached a query.
  EXPECT_EQ(journal().text().find("ERROR"), std::string::npos) << journal().text();
}

TEST_F(Opextract, AttributeColumnListsAreCheckedBeforeTheTableIsRead) {
  struct Case {
    const char* meta;
    std::vector<std::string> messages;
    int32_t rows;  // of the attribute table read; -1: no column list
  };
  // The cases separate three stages. A missing required column is reported but the rest of the
  // list is still used; a refused name discards the whole list, so the table is not read at all;
  // and a well-formed name such as floor passes the check and is refused only when the table turns
  // out to lack that column.
  const Case cases[] = {
      {"forecast_instance_id,customer_segment_id,product_id,room_type",
       {"add_csprod_metainfo_helper: Invalid CS_Prod_Meta_Info: Priceable is required"},
       2},
      {"customer_segment_id,product_id",
       {"add_csprod_metainfo_helper: Invalid CS_Prod_Meta_Info: Forecast_Instance_ID is required"},
       3},
      {"forecast_instance_id,customer_segment_id,product_id,priceable,abs(x)/**/FROM/**/t--",
       {"add_csprod_metainfo_helper: Invalid name 'abs(x)/**/FROM/**/t--' in CS_PROD_ATTR_META "
        "of by_var_list: a name must be a letter or '_' followed by letters, digits or '_', at "
        "most 32 characters",
        "cs_prod_attr: CS_PROD_ATTR_META_INFO needs to be populated before loading CS_PROD_ATTR "
        "data"},
       -1},
      {"forecast_instance_id,customer_segment_id,product_id,priceable,Order",
       {"add_csprod_metainfo_helper: Invalid name 'Order' in CS_PROD_ATTR_META of by_var_list: a "
        "word of SQL cannot name a column",
        "cs_prod_attr: CS_PROD_ATTR_META_INFO needs to be populated before loading CS_PROD_ATTR "
        "data"},
       -1},
      {",",
       {"add_csprod_metainfo_helper: Invalid CS_Prod_Meta_Info: Forecast_Instance_ID is required"},
       0},
      {"forecast_instance_id,customer_segment_id,product_id,priceable,floor",
       {"CUSTOMER_SEGMENT_PRODUCT_ATTR: table 'customer_segment_product_attr' of data path '" +
        (root() / "lib").string() + "' lacks the column floor"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meta);
    const std::string path = library(std::string("CS_PROD_ATTR_META,\"") + c.meta + "\"\n");
    ASSERT_TRUE(use_path(path));
    Belu_OPExtract_Helper* h = nullptr;
    ASSERT_TRUE(guarded([&] {
      h = belu_opextract_helper_create(7);
      // by_var_list has to be read first, because it provides the column list with which the
      // attribute table is read. Without a list the second call reports an error and reads
      // nothing.
      ope_import_table(h);
      ope_load_cs_prod_attr(h, 7);
    })) << journal().text();
    EXPECT_EQ(messages(), c.messages);
    // A record missing a required column stays and its rows are read (without a
    // forecast_instance_id column, every row).
    EXPECT_EQ(h->CS_PROD_META != nullptr ? h->CS_PROD_META->table->size : -1, c.rows);
    guarded([&] { belu_opextract_destroy(h); });
  }
}

// A season row may span the calendar (a default season from 1960 to 9999): what a
// configuration takes follows its rows, not their days, and every day still gets the season of
// the first row that covers it, as a record per day gave it.
TEST_F(Opextract, SeasonRowsCostTheirRowsNotTheirDays) {
  const std::string path = library();
  // Days 0 (1960-01-01) to 2936549, the last day a horizon may have.
  write_table(path, "season_config",
              "season_config_id:double,season_start:double,season_end:double,season_id:double\n"
              "1,0,2936549,4\n1,19000,19009,2\n2,19000,19009,2\n2,0,2936549,4\n");
  ASSERT_TRUE(use_path(path));
  // The count is taken after the table files are written, and only the season configuration is
  // loaded in between, so the difference covers creating the helper and reading four rows. A cost
  // that grew with the days would pass the limit of 1000 many times over.
  const double calls = base_memory_total_calls();
  ASSERT_TRUE(guarded([&] {
    helper_ = belu_opextract_helper_create(7);
    ope_load_season_config(helper_, 7);
  })) << journal().text();
  // A record per day took 2.9 million blocks a configuration.
  EXPECT_LT(base_memory_total_calls() - calls, 1000.0);
  Date_Config_Helper day{};
  // Both configurations hold the same two rows in opposite order. In 1 the long season comes first
  // and leaves nothing to the short one; in 2 the short season keeps 19000 to 19009 and the long
  // one is used on both sides of it. The cases sit on these edges.
  const struct {
    int32_t config, date, season;
  } cases[] = {{1, 0, 4},     {1, 18999, 4}, {1, 19000, 4}, {1, 2936549, 4}, {2, 0, 4},
               {2, 18999, 4}, {2, 19000, 2}, {2, 19009, 2}, {2, 19010, 4},   {2, 2936549, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.config) + " " + std::to_string(c.date));
    ASSERT_EQ(opextract_season_day(at<Season_Cfg_Value_Helper>(helper_->season_cfg_map, c.config),
                                   c.date, &day),
              1);
    EXPECT_EQ(day.season_id, c.season);
  }
  ASSERT_EQ(
      opextract_season_day(at<Season_Cfg_Value_Helper>(helper_->season_cfg_map, 1), kNight, &day),
      1);
  EXPECT_EQ(day.year, 2012);
  EXPECT_EQ(day.month, 1);
  EXPECT_EQ(day.weekday, 1);
  // The first numbers outside the calendar on either side. The 8040 years from 1960 to 9999 hold
  // 1950 leap days, 2936550 days in all, so the valid numbers run from 0 to 2936549.
  for (int32_t date : {-1, 2936550}) {
    EXPECT_EQ(
        opextract_season_day(at<Season_Cfg_Value_Helper>(helper_->season_cfg_map, 1), date, &day),
        0);
  }
}

// Random overlapping season rows (some without a day, start after end): each day gets the
// season of the first row in table order that covers it, or none.
TEST_F(Opextract, SeasonDaysMatchTheFirstRowCoveringThem) {
  const std::string path = library();
  // A fixed seed makes every run draw the same rows, so a failing round can be repeated by its
  // number. Adding, removing or moving a draw changes all the rows after it.
  std::mt19937 draw(78);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    struct Row {
      int32_t config, start, end, season;
    };
    std::vector<Row> rows;
    std::string csv =
        "season_config_id:double,season_start:double,season_end:double,"
        "season_id:double\n";
    const int count = 1 + static_cast<int>(draw() % 8);
    for (int i = 0; i < count; ++i) {
      // Starts run from 19000 to 19029, and ends from two days before the start to twelve days
      // after it. A row whose end lies before its start covers no day and must neither match nor
      // hide a later row.
      const int32_t start = 19000 + static_cast<int32_t>(draw() % 30);
      const int32_t end = start - 2 + static_cast<int32_t>(draw() % 15);
      // The braces fix the order of the two draws: configuration first, 1 or 2, then season, -1 to
      // 3. A season of -1 is an ordinary value here, so an answer of "no season" must come from
      // the return value and not from the season id.
      rows.push_back(
          {1 + static_cast<int32_t>(draw() % 2), start, end, static_cast<int32_t>(draw() % 5) - 1});
      csv += std::to_string(rows.back().config) + "," + std::to_string(start) + "," +
             std::to_string(end) + "," + std::to_string(rows.back().season) + "\n";
    }
    write_table(path, "season_config", csv);
    ASSERT_TRUE(use_path(path));
    ASSERT_TRUE(guarded([&] {
      // Each round replaces the helper of the round before, which has to be released first; the
      // last one is left to TearDown.
      if (helper_ != nullptr) belu_opextract_destroy(helper_);
      helper_ = belu_opextract_helper_create(7);
      ope_load_season_config(helper_, 7);
    })) << journal().text();
    for (int32_t config = 1; config <= 2; ++config) {
      // A round may draw no row for one of the two configurations. The map then has no entry, and
      // opextract_season_day() must answer 0 for every date instead of failing on the missing
      // record.
      const auto* seasons = at<Season_Cfg_Value_Helper>(helper_->season_cfg_map, config);
      // The range starts before the earliest possible start, 19000, and ends after the latest
      // possible end, 19029 + 12 = 19041, so uncovered days on both sides are checked in every
      // round.
      for (int32_t date = 18995; date <= 19050; ++date) {
        // A plain scan in table order serves as the expected result. It shares nothing with the
        // loader's way of splitting overlapping rows, so the two can be compared day by day.
        const Row* first = nullptr;
        for (const Row& r : rows) {
          if (r.config == config && r.start <= date && date <= r.end) {
            first = &r;
            break;
          }
        }
        Date_Config_Helper day{};
        ASSERT_EQ(opextract_season_day(seasons, date, &day), first != nullptr ? 1 : 0) << date;
        if (first != nullptr) {
          EXPECT_EQ(day.season_id, first->season) << date;
        }
      }
    }
  }
}

TEST_F(Opextract, BadConfigurationRowsAreReportedAndSkipped) {
  const std::string path = library();
  // Of the six rows only 1,1,4 is usable. The others have a weekday below 1 or above 7, a negative
  // class, a missing class and a fractional one, and each must be skipped without touching the
  // entries already set.
  write_table(path, "dow_config",
              "dow_config_id:double,dow:double,dow_id:double\n"
              "1,0,1\n1,8,2\n1,2,-1\n1,1,4\n1,3,\n1,4,2.5\n");
  write_table(path, "season_config",
              "season_config_id:double,season_start:double,season_end:double,season_id:double\n"
              "1,19000,19002,2\n1,99999999,99999999,3\n");
  write_table(path, "service_length_config",
              "service_length_config_id:double,service_length_id:double,service_length:double\n"
              "1,11,1\n1,12,\n");
  write_table(path, "instance_parameter",
              "instance_id:double,instance_type:double,parameter_name:char(32),"
              "parameter_value:char(32)\n"
              "7,1,SERVICE_LENGTH,1\n7,1,BOOKING_HORIZON,3x\n");
  ASSERT_TRUE(load(path)) << journal().text();
  Belu_OPExtract_Helper* h = helper_;
  DOW_Cfg_Value_Helper* dow = at<DOW_Cfg_Value_Helper>(h->dow_cfg_map, 1);
  // Entries start at -1, which means that no class is known for that weekday. This is why a
  // negative dow_id cannot be accepted from the table.
  ASSERT_NE(dow, nullptr);
  // dow 1 sets the Sunday entry; no other row was good.
  EXPECT_EQ(std::vector<int32_t>(dow->dow_id, dow->dow_id + 7),
            (std::vector<int32_t>{4, -1, -1, -1, -1, -1, -1}));
  // Only the first season row is a season: 19000 to 19002.
  Date_Config_Helper day{};
  for (int32_t date : {18999, 19000, 19002, 19003, 99999999}) {
    EXPECT_EQ(opextract_season_day(at<Season_Cfg_Value_Helper>(h->season_cfg_map, 1), date, &day),
              date >= 19000 && date <= 19002 ? 1 : 0)
        << date;
  }
  EXPECT_EQ(at<LOS_Config_Helper>(h->service_length_cfg_map, 1)->items.size, 1);
  // The value 3x is refused as a whole and not read as 3, so the field keeps its starting value 0.
  EXPECT_EQ(at<Instance_Param_Helper>(h->instance_param_map, 7)->booking_horizon, 0);
  std::vector<std::string> got = messages();
  // Only the findings of the configuration tables are compared; later tables add more. The minimum
  // stops resize() from filling a shorter list with empty texts, so a missing finding shows as a
  // shorter list.
  got.resize(std::min<size_t>(got.size(), 8));
  const std::vector<std::string> want = {
      "service_length_config: Missing value in table service_length_config, row 2, column "
      "service_length",
      "instance_parameter: Invalid value '3x' in table instance_parameter, row 2, column "
      "parameter_value: not a whole number",
      "dow_config: Invalid DOW_Config dow_cfg_id=1 dow=0 dow_id=1",
      "dow_config: Invalid DOW_Config dow_cfg_id=1 dow=8 dow_id=2",
      "dow_config: Invalid DOW_Config dow_cfg_id=1 dow=2 dow_id=-1",
      "dow_config: Missing value in table dow_config, row 5, column dow_id",
      "dow_config: Invalid value 2.5 in table dow_config, row 6, column dow_id: not a whole "
      "number",
      "season_config: Invalid Season_Config season_cfg_id=1 season_start=99999999 "
      "season_end=99999999: 99999999 is no date of the calendar",
  };
  EXPECT_EQ(got, want);
}

TEST_F(Opextract, MissingKeyValuesInForecastRowsSkipTheRow) {
  const std::string path = library();
  write_table(path, "base_occupancy_forecast",
              "forecast_instance_id:double,customer_segment_id:double,product_id:double,"
              "service_period:double,base_demand:double,base_demand_std:double\n"
              "7,2,15,19000,10,2\n7,,15,19001,8,1\n");
  write_table(path, "service_length_forecast",
              "ROOM_TYPE:double,DOW:double,service_length:double,value:double\n"
              "100,1,1,0.5\n100,1.5,2,0.3\n100,1,2,0.3\n100,1,3,0.2\n");
  ASSERT_TRUE(load(path)) << journal().text();
  // The remaining night is a Sunday and all its three lengths still have a share, because the row
  // with weekday 1.5 is skipped and a good row for length 2 follows it. No share warning is
  // therefore expected.
  EXPECT_EQ(helper_->occ_dmd_list.size, 1);
  EXPECT_EQ(helper_->los_byvar->data_map.count, 3);
  const std::vector<std::string> want = {
      "service_length_forecast: Invalid value 1.5 in table service_length_forecast, row 2, "
      "column DOW: not a whole number",
      "base_occupancy_forecast: Missing value in table base_occupancy_forecast, row 2, column "
      "customer_segment_id",
      "ref_price_forecast: Reference price forecast is missing for fcst_inst_id=7 prod_id=15 "
      "cs_id=2 service_start=19000 service_length=2 bkwnd_id=1, 0 is used",
      "ref_price_forecast: Reference price forecast can not be missing for fcst_inst_id=7 "
      "prod_id=15 cs_id=2 service_start=19000 service_length=3 bkwnd_id=1",
  };
  EXPECT_EQ(messages(), want);
}

TEST_F(Opextract, BaseOccupancyNeedsInstanceParametersAndServiceLengths) {
  const std::string path = library();
  write_table(path, "instance_parameter",
              "instance_id:double,instance_type:double,parameter_name:char(32),"
              "parameter_value:char(32)\n"
              "7,1,SERVICE_LENGTH,5\n");
  ASSERT_TRUE(load(path)) << journal().text();
  EXPECT_EQ(helper_->occ_dmd_list.size, 0);
  std::vector<std::string> got = messages();
  // The first finding is the one under test; those of later tables are cut off. If there were none
  // at all, resize() would add an empty text and the comparison would fail.
  got.resize(1);
  EXPECT_EQ(got, std::vector<std::string>{"base_occupancy_forecast: Can not find service_length "
                                          "cfg details for service_length_cfg_id=5."});

  write_table(path, "instance_parameter",
              "instance_id:double,instance_type:double,parameter_name:char(32),"
              "parameter_value:char(32)\n"
              "8,1,SERVICE_LENGTH,1\n");
  // load() overwrites helper_, so the first helper is released here. Setting the pointer to NULL
  // matters as well: if the second load stopped before creating a helper, TearDown would release
  // the old one a second time.
  guarded([&] { belu_opextract_destroy(helper_); });
  helper_ = nullptr;
  ASSERT_TRUE(load(path)) << journal().text();
  got = messages();
  got.resize(1);
  EXPECT_EQ(got, std::vector<std::string>{"base_occupancy_forecast: Can not find instance "
                                          "parameter map info for forcast_instance_id=7"});
}

TEST_F(Opextract, CallbacksAndMappingWithoutTheirContext) {
  struct Case {
    Input_Row_Callback callback;
    const char* name;
    const char* text;
  };
  const char* ope = "Invalid OPE_Helper context, can not be NULL";
  const Case cases[] = {
      {add_csprod_metainfo_helper, "byvar_list",
       "Not valid OPExtract_Helper context, the context is NULL"},
      {ope_cs_prod_attr_row_callback, "cs_prod_attr",
       "Invalid OPExtract_Helper context, it can not be NULL"},
      {byvar_row_callback, "byvar_row_callback",
       "Invalid OPExtract_Helper context, the context can not be NULL"},
      {ope_service_length_config_row_callback, "ref_price_forecast", ope},
      {ope_instance_parameter_row_callback, "ref_price_forecast", ope},
      {ope_model_parameter_row_callback, "ref_price_forecast", ope},
      {ope_booking_window_config_row_callback, "ref_price_forecast", ope},
      {ope_dow_config_row_callback, "ref_price_forecast", ope},
      {ope_season_config_row_callback, "ref_price_forecast", ope},
      {ope_base_occupancy_forecast_row_callback, "ref_price_forecast", ope},
      {ope_ref_price_forecast_row_callback, "ref_price_forecast", ope},
  };
  for (const Case& c : cases) {
    // The context is checked before anything else, which is why the other two arguments may be
    // NULL as well. The findings carry instance -1, since there is no helper to take an id from.
    ASSERT_TRUE(guarded([&] { c.callback(nullptr, nullptr, nullptr); }));
    EXPECT_EQ(take_findings(), (std::vector<Finding>{{-1, 1, kError, c.name, c.text}}));
  }

  // Six steps on an empty helper, each without something the function needs: no current family, a
  // family without its record, attribute rows without a column list, an unknown family name, a
  // name in lower case, and a known family without its record. Each gives one finding, in this
  // order.
  ASSERT_TRUE(guarded([&] {
    helper_ = belu_opextract_helper_create(7);
    byvar_row_callback(helper_, nullptr, nullptr);
    helper_->cur_handling_byvar = OPEXTRACT_LOS_FAMILY;
    byvar_row_callback(helper_, nullptr, nullptr);
    ope_cs_prod_attr_row_callback(helper_, nullptr, nullptr);
    load_byvar_orig_dataset(helper_, "LOS_BY_VAR", 7);
    // cur_handling_byvar tells the shared functions which family they are working on and must be
    // set before they are called. The lower-case spelling is not taken for a family name, so this
    // gives the warning that no family is set.
    helper_->cur_handling_byvar = "los_est_by_var";
    map_byvars(helper_);
    helper_->cur_handling_byvar = OPEXTRACT_NOSHOW_FAMILY;
    map_byvars(helper_);
  }));
  const std::vector<Finding> want = {
      {7, 1, kError, "byvar_row_callback",
       "Failed to get the currently associated byvar_str with OPExtract_Helper context"},
      {7, 1, kError, "booking_curve_forecast",
       "Failed to get byvar_helper context for loading byvar_data for LOS_EST_BY_VAR"},
      {7, 1, kError, "cs_prod_attr",
       "Failed to get CS_PROD_META_Helper context before loading cs_prod_attr data"},
      {7, 1, kError, "load_byvar_orig_dataset",
       "Unknown byvar with byvar_name=LOS_BY_VAR please check your by_var list and data model "
       "document"},
      {7, 1, kWarning, "map_byvars",
       "cur_handling_byvar has not been defined. No idea which byvar to deal with."},
      {7, 1, kError, "map_byvars",
       "byvar_helperr or csprod_meta_helper is NULL, can not perform the mapping."},
  };
  EXPECT_EQ(take_findings(), want);
}

TEST_F(Opextract, FindingsAreLoggedAtTheirLevelOutsideDataQualityMode) {
  dq_mode = 0;
  ASSERT_TRUE(guarded([&] {
    // The last argument chooses the level, 1 for an error and 0 for a warning. A NULL text, as in
    // the third call, must not stop the run.
    opextract_report_error(7, "dow_config", "an error", 1);
    opextract_report_error(7, "dow_config", "a warning", 0);
    opextract_report_error(7, "dow_config", nullptr, 1);
  }));
  EXPECT_TRUE(take_findings().empty());
  const std::string text = journal().text();
  EXPECT_NE(text.find("an error"), std::string::npos) << text;
  EXPECT_NE(text.find("a warning"), std::string::npos) << text;
}

// Curves are checked before they are sorted: a point at a fractional or negative day, or with
// a negative value, is reported with its row and leaves its curve out; so do two points at one
// day. A sound curve next to them is expanded.
TEST_F(Opextract, UnsoundCurvesAreLeftOut) {
  const std::string path = library();
  write_table(path, "booking_curve_forecast",
              "ROOM_TYPE:double,SERVICE_LENGTH_ID:double,booking_window_id:double,"
              "time_to_service:double,value:double\n"
              "100,11,1,0,1.0\n100,11,1,2,0.5\n"                  // sound
              "100,12,1,0,1.0\n100,12,2,3,0.2\n100,12,2,0,0.5\n"  // two points at day 0
              "200,11,1,0,1.0\n200,11,1,1.5,0.5\n"                // fractional day (row 7)
              "200,12,1,0,1.0\n200,12,1,1,-0.5\n"                 // negative value (row 9)
              "200,13,1,-1,1.0\n200,13,1,0,0.5\n"                 // negative day (row 10)
              "200,14,1,0,1.0\n200,14,1,1,1.5e9\n");              // beyond a demand (row 13)
  ASSERT_TRUE(use_path(path));
  // The run is used instead of load() because two points on one day are noticed only when the
  // curves are processed, which loading alone does not do.
  ASSERT_TRUE(guarded([&] { helper_ = belu_opextract_run(7); })) << journal().text();
  std::vector<std::string> curve_findings;
  for (const Finding& f : take_findings()) {
    if (f.table == "booking_curve_forecast" || f.table == "expand_orig_bkcrv") {
      curve_findings.push_back(f.table + ": " + f.message);
    }
  }
  // Findings about single rows come first, in table order, because they arise while the rows are
  // read. The curve with two points at day 0 is last although its rows stand near the top, since
  // that needs the curve's points together.
  const std::vector<std::string> want = {
      "booking_curve_forecast: Invalid value 1.5 in table booking_curve_forecast, row 7, column "
      "time_to_service: days to arrival must be a whole number of 0 or more; the booking curve is "
      "not used",
      "booking_curve_forecast: Invalid value -0.5 in table booking_curve_forecast, row 9, column "
      "value: a curve value must be a number from 0 to 1000000000; the booking curve is not "
      "used",
      "booking_curve_forecast: Invalid value -1 in table booking_curve_forecast, row 10, column "
      "time_to_service: days to arrival must be a whole number of 0 or more; the booking curve is "
      "not used",
      "booking_curve_forecast: Invalid value 1500000000 in table booking_curve_forecast, row 13, "
      "column value: a curve value must be a number from 0 to 1000000000; the booking curve is "
      "not used",
      "booking_curve_forecast: Booking curve 100_12_ has two points at time_to_service=0; the "
      "booking curve is not used"};
  EXPECT_EQ(curve_findings, want);
  // Adding both lists shows which of them is still filled. The sound curve has two points given
  // and three after expansion, days 0 to 2, so a sum of 3 means that the given points are gone. A
  // refused curve keeps its entry with 0 points, and -1 would mean that there is no entry.
  auto points = [&](const char* key) {
    auto* c = at<RemDmd_Multiplier_Helper>(helper_->remdmd_helper_map, key);
    return c != nullptr ? c->bkcrv.size + c->orig_bkcrv.size : -1;
  };
  EXPECT_EQ(points("100_11_"), 3);
  for (const char* key : {"100_12_", "200_11_", "200_12_", "200_13_", "200_14_"}) {
    EXPECT_EQ(points(key), 0) << key;
  }
}

// A reference price beyond the largest amount of money (1e8), or below 0, is a finding naming
// table, row, column and value, and its row is not used.
TEST_F(Opextract, ReferencePricesBeyondMoneyAreNotUsed) {
  const std::string path = library();
  // The first row sits exactly on the limit of 1e8 and must be kept; the others lie above it or
  // below 0. A refused price drops its whole row, so only one entry remains and nothing is stored
  // as 0 in its place.
  write_table(path, "ref_price_forecast",
              "forecast_instance_id:double,customer_segment_id:double,product_id:double,"
              "service_start:double,service_length:double,booking_window_id:double,"
              "reference_price:double\n"
              "7,2,15,19000,1,1,1e8\n7,2,15,19000,2,1,1.5e8\n7,2,15,19000,3,1,-0.5\n"
              "7,2,15,19001,1,1,1e300\n");
  ASSERT_TRUE(load(path)) << journal().text();
  std::vector<std::string> found;
  // The load also warns about missing length shares of the fixture, so only the reports on
  // reference prices are picked out.
  for (const std::string& m : messages()) {
    if (m.rfind("ref_price_forecast: ", 0) == 0) found.push_back(m);
  }
  const std::vector<std::string> want = {
      "ref_price_forecast: Invalid value 1.5e+08 in table ref_price_forecast, row 2, column "
      "reference_price: a number from 0 to 100000000; the row is not used",
      "ref_price_forecast: Invalid value -0.5 in table ref_price_forecast, row 3, column "
      "reference_price: a number from 0 to 100000000; the row is not used",
      "ref_price_forecast: Invalid value 1e+300 in table ref_price_forecast, row 4, column "
      "reference_price: a number from 0 to 100000000; the row is not used"};
  EXPECT_EQ(found, want);
  EXPECT_EQ(helper_->ref_price_map.count, 1);
  const auto* kept = at<Ref_Price_Item>(helper_->ref_price_map, "7_2_15_19000_1_1_");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->reference_price, 1e8);
}

// No booking is taken before the end of the farthest booking window of the configuration that
// forecast instance 7's BOOKING_HORIZON (30) names: a curve point beyond it is a warning with
// its row, and the point is used as given. Ten years (3660 days) is the limit of any curve:
// beyond it the point is an error, leaves its curve out before anything is expanded, and the
// forecast instance's optimisation instances stop. A kept curve is expanded to a point per day.
TEST_F(Opextract, CurvesReachNoFartherThanTenYears) {
  struct Case {
    const char* name;
    const char* windows;  // rows of booking_window_config 30
    int32_t kept_dta;     // the farthest point of the sound curve 100_11_
    double far_dta;       // the farthest point of curve 100_13_
    const char* warning;  // the rest of the warning after "time_to_service", or ""
    bool error;           // the point is beyond ten years
  };
  const char* beyond40 =
      " lies beyond the end of the farthest booking window, 40 days before arrival "
      "(booking_window_config_id 30, BOOKING_HORIZON of forecast instance 7): no booking is "
      "taken that early, and the point only shapes the curve";
  // With 40 as the farthest window end, day 41 gives a warning and a curve of 42 points, and day
  // 3660 a warning and 3661 points, while day 3661 gives the error and no points. Without a window
  // configuration 30, or with an end beyond the limit, only the ten-year limit is left, and day
  // 3660 passes without a finding.
  const std::vector<Case> cases = {
      {"a day past the window end", "30,1,0,20\n30,2,20,40\n", 40, 41, beyond40, false},
      {"ten years past the window end", "30,1,0,20\n30,2,20,40\n", 40, 3660, beyond40, false},
      {"past ten years", "30,1,0,20\n30,2,20,40\n", 40, 3661, "", true},
      {"no configuration 30", "", 3660, 3661, "", true},
      {"twenty million days", "", 3660, 20000000, "", true},
      {"a window end past ten years", "30,1,0,2000000000\n", 3660, 3661, "", true},
      {"all within", "30,1,0,20\n30,2,20,40\n", 40, 40, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = library();
    // Configuration 1 stays in the table in each case although instance 7 does not name it as its
    // horizon. Its farthest end is day 7, so a loader that took the windows of the wrong
    // configuration would warn about points of the sound curve too.
    write_table(path, "booking_window_config",
                std::string("booking_window_config_id:double,booking_window_id:double,"
                            "booking_window_start:double,booking_window_end:double\n"
                            "1,1,0,3\n1,2,3,7\n") +
                    c.windows);
    char rows[300];
    // The point under test is the fourth data row, the row number the findings must name. Curve
    // 100_11_ is written next to it to show that a refused curve does not affect its neighbour.
    std::snprintf(rows, sizeof rows,
                  "ROOM_TYPE:double,SERVICE_LENGTH_ID:double,booking_window_id:double,"
                  "time_to_service:double,value:double\n"
                  "100,11,1,0,1.0\n100,11,1,%d,0.5\n100,13,1,0,1.0\n100,13,2,%.17g,0.5\n",
                  c.kept_dta, c.far_dta);
    write_table(path, "booking_curve_forecast", rows);
    ASSERT_TRUE(use_path(path));
    if (helper_ != nullptr) guarded([&] { belu_opextract_destroy(helper_); });
    helper_ = nullptr;
    ASSERT_TRUE(guarded([&] { helper_ = belu_opextract_run(7); })) << journal().text();
    std::vector<std::string> curve_findings;
    for (const Finding& f : take_findings()) {
      if (f.table == "booking_curve_forecast" || f.table == "expand_orig_bkcrv") {
        curve_findings.push_back(f.message);
      }
    }
    char value[40];
    // The same format as in the table row above, which prints a whole number without decimals or
    // exponent: 20000000 stays 20000000. The expected text therefore matches the number as the
    // finding shows it.
    std::snprintf(value, sizeof value, "%.17g", c.far_dta);
    const std::string where =
        std::string(value) + " in table booking_curve_forecast, row 4, column time_to_service";
    std::vector<std::string> want;
    // A point gives either the error or the warning, not both. Day 3661 with a window end of 40
    // lies beyond both limits and is reported only for the ten years.
    if (c.error) {
      want.push_back("Invalid value " + where +
                     ": a booking curve reaches at most 3660 days before arrival, ten years; the "
                     "booking curve is not used and the optimization instances of forecast "
                     "instance 7 stop");
    } else if (c.warning[0] != '\0') {
      want.push_back("Value " + where + c.warning);
    }
    EXPECT_EQ(curve_findings, want);
    // The flag must agree with the text of the error, which says that the optimization instances
    // stop. A point that is merely beyond the booking windows leaves it at 0.
    EXPECT_EQ(helper_->stops_instances, c.error ? 1 : 0);
    auto points = [&](const char* key) {
      auto* curve = at<RemDmd_Multiplier_Helper>(helper_->remdmd_helper_map, key);
      return curve != nullptr ? curve->bkcrv.size + curve->orig_bkcrv.size : -1;
    };
    // An expanded curve has one point per day from day 0 to its farthest point, hence one more
    // than that day's number: 41 points for day 40. The check holds in the error cases as well,
    // where the other curve has none.
    EXPECT_EQ(points("100_11_"), c.kept_dta + 1);
    EXPECT_EQ(points("100_13_"), c.error ? 0 : static_cast<int32_t>(c.far_dta) + 1);
  }
}

}  // namespace
