// The test engine's stored tables: the integer getters and the requirement table, the loader of
// the 42 stored test tables into their destinations (expected values are the fixture rows of
// tests/fixtures/tstbelu, read by hand), the rows that do not fit (tests/fixtures/
// tstbelu_faults), and the chunk and data-type tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../fixtures/data_access/data_access_fixture.h"
#include "base/array_list.h"
#include "base/hash_map.h"
#include "base/reverse_map.h"
#include "base/thread_context.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_tables.h"
#include "model/belu_customer_segment.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "model/belu_res_cs.h"
#include "model/belu_resource.h"
#include "model/forecast_instance.h"
#include "model/import_table.h"
#include "service/runtime/chunk.h"
#include "testext/belu_opt_auto_test.h"
#include "testext/column_getters.h"
#include "testext/tst_data_type.h"
#include "testext/tst_runner.h"
#include "testext/tst_tests.h"

namespace {

namespace fs = std::filesystem;
using belu_test::Data_Access_Test;

// The path is built from this source file's own location: the parent of the parent of
// tests/testext/stored_tables_test.cpp is tests, so the name "tstbelu" gives
// tests/fixtures/tstbelu. The source tree must therefore be reachable at the place it was compiled
// from when the tests run.
fs::path fixtures(const char* name) {
  return fs::path(__FILE__).parent_path().parent_path() / "fixtures" / name;
}

// ---- Integer getters over a hand-made row ------------------------------------------------------

// One reader row of a single column: an 8-byte value and its 16-bit indicator.
struct One_Column_Row {
  // These four members back the one-element column arrays of the reader, which holds their
  // addresses and not their values. They have to live as long as the reader is used.
  int32_t type = IO_COLUMN_TYPE_CD_DOUBLE;
  int32_t offset = 0;
  int32_t width = 8;
  const char* name = "num";
  // The row image: bytes 0 to 7 hold the value, bytes 8 and 9 the indicator, and the rest stays
  // unused.
  char buffer[16] = {};
  Input_Adapter reader{};

  // Fills the reader so that it describes this very object. Because reader points into the members
  // and the buffer, a row must stay where it was made; a copy would still point at the first one.
  One_Column_Row(int32_t type_code, double value, int16_t indicator) : type(type_code) {
    reader.table_name = "cases";
    reader.num_columns = 1;
    reader.column_names = &name;
    reader.column_types_cd = &type;
    reader.column_offsets = &offset;
    reader.column_widths = &width;
    reader.data_size = 8;
    // Eight data bytes plus the two-byte indicator that directly follows them. This must agree
    // with the offset 8 used for the last memcpy below.
    reader.record_size = 10;
    reader.current_buffer = buffer;
    // An integer column is stored as a 64-bit integer, so the value is converted first; the other
    // types store the double's own bytes. Copying with memcpy avoids assumptions about the
    // alignment of the byte buffer.
    if (type_code == IO_COLUMN_TYPE_CD_INT) {
      const int64_t n = static_cast<int64_t>(value);
      std::memcpy(buffer, &n, 8);
    } else {
      std::memcpy(buffer, &value, 8);
    }
    std::memcpy(buffer + 8, &indicator, 2);
  }
};

// Shared by the getter tests through the plain callback below, which has no state of its own. A
// test that checks it has to set it back to 0 first.
int g_reports = 0;
void count_report(Input_Adapter*, int, void*) {
  ++g_reports;
}

using Getter_Test = belu_test::Base_Test;

// Runs both getters over the same row. The default getter cuts towards zero, so 7.5 gives 7 and
// -2.9 gives -2. The exact getter refuses a fraction: it gives the default 8, returns 1 and
// reports once. A missing value gives the default from both, without a report.
TEST_F(Getter_Test, IntegerGettersFollowTypeMissingAndWholeNumberRules) {
  const double nan = std::nan("");
  struct Case {
    const char* label;
    int32_t type;
    double value;
    int16_t indicator;
    int with_default;  // io_get_int_default, default 8
    int exact;         // io_get_int_exact, default 8
    int status;
    int reports;
  };
  // Missing is decided by the indicator: -1 and the tested codes -62, -70 and -89 count as
  // missing, while the neighbours -61 and -90 still hold a value. The "missing integer" row stores
  // a real 42 to show that the indicator wins over the bytes. 3e9 lies above the largest 32-bit
  // value, 2147483647, so the default getter gives INT32_MIN and the exact one refuses it.
  const Case cases[] = {
      {"whole double", IO_COLUMN_TYPE_CD_DOUBLE, 7.0, 8, 7, 7, 0, 0},
      {"fraction", IO_COLUMN_TYPE_CD_DOUBLE, 7.5, 8, 7, 8, 1, 1},
      {"negative fraction", IO_COLUMN_TYPE_CD_DOUBLE, -2.9, 8, -2, 8, 1, 1},
      {"null", IO_COLUMN_TYPE_CD_DOUBLE, nan, -1, 8, 8, 0, 0},
      {"special missing -70", IO_COLUMN_TYPE_CD_DOUBLE, nan, -70, 8, 8, 0, 0},
      {"special missing -62", IO_COLUMN_TYPE_CD_DOUBLE, nan, -62, 8, 8, 0, 0},
      {"special missing -89", IO_COLUMN_TYPE_CD_DOUBLE, nan, -89, 8, 8, 0, 0},
      {"indicator -61 holds a value", IO_COLUMN_TYPE_CD_DOUBLE, 5.0, -61, 5, 5, 0, 0},
      {"indicator -90 holds a value", IO_COLUMN_TYPE_CD_DOUBLE, 6.0, -90, 6, 6, 0, 0},
      {"beyond the int range", IO_COLUMN_TYPE_CD_DOUBLE, 3e9, 8, INT32_MIN, 8, 1, 1},
      {"integer", IO_COLUMN_TYPE_CD_INT, 42, 8, 42, 42, 0, 0},
      {"missing integer", IO_COLUMN_TYPE_CD_INT, 42, -1, 8, 8, 0, 0},
      {"date", IO_COLUMN_TYPE_CD_DATE, 19875.0, 8, 19875, 19875, 0, 0},
      {"datetime whole", IO_COLUMN_TYPE_CD_DTTM, 3600.0, 8, 3600, 3600, 0, 0},
      {"datetime fraction", IO_COLUMN_TYPE_CD_DTTM, 3600.5, 8, 3600, 8, 1, 1},
      {"missing datetime", IO_COLUMN_TYPE_CD_DTTM, nan, -70, 8, 8, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    One_Column_Row row(c.type, c.value, c.indicator);
    EXPECT_EQ(io_get_int_default(&row.reader, 0, 8), c.with_default);
    // Reset after the default getter has run, so the count belongs to the exact getter alone.
    g_reports = 0;
    // A start value that no case expects. It proves that the exact getter writes its result in
    // each case, also when it returns 1.
    int value = -12345;
    EXPECT_EQ(io_get_int_exact(&row.reader, 0, 8, count_report, nullptr, &value), c.status);
    EXPECT_EQ(value, c.exact);
    EXPECT_EQ(g_reports, c.reports);
  }
}

// Covers the one type for which the two getters disagree about a missing value: the exact getter
// ignores the indicator -1 for dates, the default getter honours it.
TEST_F(Getter_Test, DateSkipsTheMissingTestOfTheExactGetter) {
  // A missing date is not replaced by the default: the stored value is truncated as it is,
  // and a value that is no number gives INT_MIN rather than an undefined conversion.
  One_Column_Row row(IO_COLUMN_TYPE_CD_DATE, std::nan(""), -1);
  int value = 0;
  EXPECT_EQ(io_get_int_exact(&row.reader, 0, 8, count_report, nullptr, &value), 0);
  EXPECT_EQ(value, INT32_MIN);
  // The same row through the default getter: here the indicator is looked at, so the default 8
  // comes back.
  EXPECT_EQ(io_get_int_default(&row.reader, 0, 8), 8);
}

// The getters do not return a code for wrong use; the call is broken off, and guarded turns that
// into false. The cases are a text column, a column index outside the row, and a null result
// pointer.
TEST_F(Getter_Test, RefusesTextColumnsBadIndexesAndNoResult) {
  One_Column_Row text(IO_COLUMN_TYPE_CD_CHAR, 0.0, 4);
  int value = 0;
  EXPECT_FALSE(guarded([&] { io_get_int_default(&text.reader, 0, 8); }));
  EXPECT_FALSE(guarded([&] { io_get_int_exact(&text.reader, 0, 8, nullptr, nullptr, &value); }));
  One_Column_Row number(IO_COLUMN_TYPE_CD_DOUBLE, 1.0, 8);
  // The row has a single column, so index 0 is the sole valid one; 1 is just past the end and -1
  // just before the start.
  EXPECT_FALSE(guarded([&] { io_get_int_default(&number.reader, 1, 8); }));
  EXPECT_FALSE(guarded([&] { io_get_int_default(&number.reader, -1, 8); }));
  EXPECT_FALSE(guarded([&] { io_get_int_exact(&number.reader, 1, 8, nullptr, nullptr, &value); }));
  // Column and type are fine here, so the missing result pointer is the sole cause of the refusal.
  EXPECT_FALSE(guarded([&] { io_get_int_exact(&number.reader, 0, 8, nullptr, nullptr, nullptr); }));
}

// The expected codes match the printed matrices below: 0 for unused (-), 1 for optional (O), 2 for
// required (R). An unknown name gives 0 as well. "Demand_forecast", "demand_forecast_x" and
// "demand" give 0 although demand_forecast is required for method 1, so neither case, nor a longer
// name, nor a prefix may match.
TEST(Requirement_Table, LooksUpByExactNameModeAndMethod) {
  struct Case {
    const char* table;
    int mode;
    int method;
    int expected;
  };
  // The order here is table, mode, method, expected. For example, booking_pace_forecast in mode 0
  // with method 3 is 2, which is the R in the third column of the mode 0 matrix.
  const Case cases[] = {
      {"demand_forecast", 0, 3, 0},        {"booking_pace_forecast", 0, 3, 2},
      {"cancel_noshow_forecast", 1, 3, 1}, {"Demand_forecast", 0, 1, 0},
      {"demand_forecast", 0, 1, 2},        {"cancel_rebook_config", 1, 2, 1},
      {"cancel_rebook_config", 1, 1, 0},   {"upgrade_path_config", 1, 2, 1},
      {"demand_forecast_x", 0, 1, 0},      {"demand", 0, 1, 0},
      {"instance_parameter2", 1, 3, 1},    {"resource_capacity", 1, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.mode) + " " +
                 std::to_string(c.method));
    // The engine's lookup takes the workflow (method) before the compact mode.
    EXPECT_EQ(input_table_requirement(c.table, c.method, c.mode), c.expected);
  }
}

// The matrices as the table of required (R), optional (O) and unused (-) tables states them.
const char* const kMatrixMode0 =
    "           booking_pace_forecast:   -   -   R   \n"
    "           booking_window_config:   O   O   R   \n"
    "          cancel_noshow_forecast:   O   O   O   \n"
    "     cancel_noshow_refund_config:   O   O   O   \n"
    "            cancel_rebook_config:   -   O   -   \n"
    "             cost_of_walk_config:   O   O   O   \n"
    "   customer_segment_product_attr:   R   R   R   \n"
    "    customer_segment_rank_config:   O   -   -   \n"
    "         decision_control_config:   O   O   O   \n"
    "                 demand_forecast:   R   R   -   \n"
    "                    instance_map:   R   R   R   \n"
    "              instance_parameter:   R   R   R   \n"
    "             instance_parameter1:   R   R   R   \n"
    "             instance_parameter2:   O   O   O   \n"
    "         occupancy_target_config:   -   O   -   \n"
    "      overbooking_upgrade_config:   O   O   -   \n"
    "             price_grid_forecast:   R   R   R   \n"
    "                  price_override:   O   O   O   \n"
    "              product_definition:   R   R   R   \n"
    "       remaining_demand_override:   O   O   -   \n"
    "               resource_capacity:   R   R   R   \n"
    "              revenue_adjustment:   O   O   O   \n"
    "           service_length_config:   R   R   -   \n"
    "                sold_information:   O   O   O   \n"
    "             upgrade_path_config:   O   O   -   \n";
// Methods 1 and 2 read the same as in mode 0. The third column differs: it is unused except for
// cancel_noshow_forecast and instance_parameter2, which stay optional. The names are right-aligned
// to 32 characters and the lines end in blanks, both of which count in the comparison.
const char* const kMatrixMode1 =
    "           booking_pace_forecast:   -   -   -   \n"
    "           booking_window_config:   O   O   -   \n"
    "          cancel_noshow_forecast:   O   O   O   \n"
    "     cancel_noshow_refund_config:   O   O   -   \n"
    "            cancel_rebook_config:   -   O   -   \n"
    "             cost_of_walk_config:   O   O   -   \n"
    "   customer_segment_product_attr:   R   R   -   \n"
    "    customer_segment_rank_config:   O   -   -   \n"
    "         decision_control_config:   O   O   -   \n"
    "                 demand_forecast:   R   R   -   \n"
    "                    instance_map:   R   R   -   \n"
    "              instance_parameter:   R   R   -   \n"
    "             instance_parameter1:   R   R   -   \n"
    "             instance_parameter2:   O   O   O   \n"
    "         occupancy_target_config:   -   O   -   \n"
    "      overbooking_upgrade_config:   O   O   -   \n"
    "             price_grid_forecast:   R   R   -   \n"
    "                  price_override:   O   O   -   \n"
    "              product_definition:   R   R   -   \n"
    "       remaining_demand_override:   O   O   -   \n"
    "               resource_capacity:   R   R   -   \n"
    "              revenue_adjustment:   O   O   -   \n"
    "           service_length_config:   R   R   -   \n"
    "                sold_information:   O   O   -   \n"
    "             upgrade_path_config:   O   O   -   \n";

// Compares the whole text, so a changed requirement, a new table or a shift in the layout fails
// here. The same two constants are looked for again in the output of tst_data_type, so a change to
// the table has to be made in them once for both tests.
TEST_F(Getter_Test, RequirementMatrixPrintsAsTheTableStatesIt) {
  EXPECT_EQ(tst_data_type_requirement_matrix(0), kMatrixMode0);
  EXPECT_EQ(tst_data_type_requirement_matrix(1), kMatrixMode1);
}

// ---- The loader
// -----------------------------------------------------------------------------------

class Stored_Tables_Test : public Data_Access_Test {
 protected:
  void SetUp() override {
    Data_Access_Test::SetUp();
    adapter_init(nullptr, 0);
  }
  // The manager goes first, while the base fixture is still set up. Tests that never made a
  // manager leave manager_ null and skip the deletion.
  void TearDown() override {
    if (manager_ != nullptr) guarded([&] { belu_opt_manager_delete(manager_); });
    Data_Access_Test::TearDown();
  }

  // The fixture folder installed and made the data path.
  std::string use(const char* name) {
    // Each fixture folder gets its own subfolder, so a test can install "tstbelu", build its
    // instance, and then switch to "tstbelu_faults" for later loads. The last call decides where
    // tables are read from.
    const fs::path dst = fs::path(adapter_root()) / name;
    belu_test::install_tables(fixtures(name), dst);
    adapter_set_data_path(dst.string().c_str());
    return dst.string();
  }
  // The process id and the test name keep parallel runs and tests apart. Repeated calls within one
  // test give the same folder and add it to roots_ again, which does no harm, since remove_all
  // accepts a path that is already gone.
  std::string adapter_root() {
    const fs::path root = fs::temp_directory_path() /
                          ("belu_st_" + std::to_string(::getpid()) + "_" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root);
    roots_.push_back(root);
    return root.string();
  }

  // Loads one stored table and fails if the load was broken off. Refused rows do not count as
  // that: they show up in errors(). The ASSERT returns from this helper alone, so the calling test
  // goes on after a failure.
  void load(void* destination, int32_t number) {
    ASSERT_TRUE(guarded([&] { belu_opt_auto_test_load_table(destination, number); }))
        << "table " << number;
  }
  // A running count for the thread. It is not reset between loads of one test, so a test that
  // provokes errors keeps the earlier count and compares the difference.
  int32_t errors() { return base_get_thread_local()->error_count; }

  // The instance of the fixtures: nights 20000-20002, resources 101 and 102, products 1 and
  // 2, segments 1 and 2, their four pairs, service lengths 1 and 2.
  Belu_Instance* instance() {
    // Nights 20000 to 20002 inclusive are three, and the night index used throughout the tests is
    // the night minus 20000, so 20001 is index 1.
    Belu_Instance* in = belu_instance_create(1, 20000, 20002, 19999, 1);
    // Maps and per-night arrays have to exist before tables are loaded: the bare instance in
    // TablesNeedingMissingSetUpSkipTheirRows lacks them, and its rows are refused.
    belu_instance_initialize_maps(in, 1, nullptr);
    belu_instance_allocate_period_arrays(in);
    // These two maps turn service lengths and booking windows into array indexes. They are filled
    // by TST_SERVICE_LENGTH_CONFIG at the end of this method and by TST_BOOKING_WINDOW_CONFIG in
    // manager_with_price_points.
    in->service_key_map = reverse_map_create(10);
    in->booking_window_map = reverse_map_create(10);
    // Products and segments come before tst_build_prod_cs, since the pairs combine the two.
    load(in, TST_PRODUCT_DEFINITION);
    load(in, TST_CUSTOMER_SEGMENT);
    // The builders below work on a list of instances and not on a single one, so the instance is
    // wrapped in a fresh multi_ that holds nothing else. Calling instance() again in a test would
    // replace this wrapper.
    multi_ = Multi_Instance{};
    opt_ref_list_init(&multi_.instances, 2);
    opt_ref_list_append(&multi_.instances, in);
    tst_build_prod_cs(&multi_.instances);
    // The pairs are initialized first, then the resource and segment records, then the indexes. A
    // step that is broken off is reported here, and the method still returns the instance.
    EXPECT_TRUE(guarded([&] {
      belu_instance_initialize_prod_cs(&multi_, nullptr);
      belu_instance_initialize_res_cs(&multi_, nullptr);
      belu_instance_initialize_idx(&multi_, nullptr);
    }));
    // The lengths get their indexes in this load: length 2 ends up at index 1, which is the second
    // subscript in the price point checks.
    load(in, TST_SERVICE_LENGTH_CONFIG);
    return in;
  }
  // Keeps the manager in manager_ so that TearDown can delete it. There is one slot, so a test
  // should ask for one manager. If creation is broken off, manager_ stays null and null is
  // returned.
  Belu_Opt_Manager* manager(Belu_Instance* in) {
    EXPECT_TRUE(guarded([&] { manager_ = belu_opt_manager_create(in); }));
    return manager_;
  }
  // The manager with the forecast instance, its booking windows 10 and 20 and the pairs'
  // price points.
  Belu_Opt_Manager* manager_with_price_points(Belu_Instance* in) {
    // The order matters. The instance map brings in the forecast instance, without which the
    // booking window rows are refused, and the horizon table then gives the pairs their price
    // points, by window for pair (1, 1) and without windows for pair (2, 2).
    Belu_Opt_Manager* m = manager(in);
    load(m, TST_INSTANCE_MAP);
    load(m, TST_BOOKING_WINDOW_CONFIG);
    load(m, TST_PROD_CS_HORIZON);
    return m;
  }

  // Turns a resource id such as 101 into its dense index, the second subscript of the manager's
  // arrays. The tests ask for it and do not assume that 101 comes first.
  static int32_t r_index(Belu_Instance* in, int32_t id) {
    return reverse_map_get_index(id, in->res_reverse_map);
  }

  void TearDownRoots() {
    for (const fs::path& root : roots_) fs::remove_all(root);
  }
  // Runs after TearDown, so the folders are removed when the manager is already gone.
  ~Stored_Tables_Test() override { TearDownRoots(); }

  Multi_Instance multi_{};
  Belu_Opt_Manager* manager_ = nullptr;
  std::vector<fs::path> roots_;
};

// Checks the static descriptions without loading anything. The where clause and context are null
// in each, since the destination is passed with the load call and the stored description is left
// without one.
TEST_F(Stored_Tables_Test, EveryDescriptionNamesItsTableAndColumns) {
  int32_t columns = 0;
  for (int32_t n = 0; n < BELU_OPT_AUTO_TEST_TABLE_COUNT; ++n) {
    const Input_Adapter_Params& p = belu_opt_auto_test_tables[n];
    SCOPED_TRACE(n);
    EXPECT_EQ(p.db_type, 1);
    ASSERT_NE(p.table_name, nullptr);
    EXPECT_NE(p.row_callback, nullptr);
    EXPECT_EQ(p.where_clause, nullptr);
    EXPECT_EQ(p.context, nullptr);
    for (int32_t c = 0; c < p.num_columns; ++c) EXPECT_NE(p.column_names[c], nullptr);
    // The list of column names ends with a null after the last column, so it can be walked without
    // num_columns. A num_columns that is too small or too large fails here or in the loop above.
    EXPECT_EQ(p.column_names[p.num_columns], nullptr);
    // The sum over all tables must be 246. It guards against a column lost or added in a layout,
    // though two opposite changes would cancel out.
    columns += p.num_columns;
  }
  // Column counts of the 42 tables added up from their layouts.
  EXPECT_EQ(columns, 8 + 7 + 8 + 2 + 9 + 7 + 4 + 1 + 4 + 1 + 8 + 8 + 3 + 13 + 11 + 11 + 13 + 12 +
                         7 + 3 + 1 + 7 + 4 + 5 + 2 + 3 + 7 + 11 + 9 + 2 + 3 + 3 + 3 + 3 + 4 + 1 +
                         8 + 9 + 7 + 5 + 6 + 3);
  // Two table numbers share one stored table, leg_demand, and read it with different layouts. A
  // table name alone therefore does not identify a description.
  EXPECT_STREQ(belu_opt_auto_test_tables[TST_LEG_DEMAND].table_name, "leg_demand");
  EXPECT_STREQ(belu_opt_auto_test_tables[TST_LEG_DEMAND_BUILT].table_name, "leg_demand");
  EXPECT_STREQ(belu_opt_auto_test_tables[TST_BOOKING_WINDOW_CONFIG].column_names[2],
               "booking_window_end");
}

// Loads the single-record tables. The records start zeroed, so a nonzero expected value must have
// come from the load.
TEST_F(Stored_Tables_Test, ParameterTablesFillTheirRecords) {
  use("tstbelu");
  Tst_Onbook_Wash_Params wash{};
  load(&wash, TST_ONBOOK_WASH_PARAMS);
  EXPECT_EQ(wash.instance_id, 1);
  EXPECT_EQ(wash.opt_start_period, 20000);
  EXPECT_EQ(wash.opt_end_period, 20002);
  EXPECT_EQ(wash.current_period, 19999);
  EXPECT_EQ(wash.workflow, 1);
  EXPECT_EQ(wash.num_cs, 2);
  EXPECT_EQ(wash.prod_def_size, 2);
  EXPECT_EQ(wash.prod_sold_size, 2);

  Tst_Init_Ovbk_Params init{};
  load(&init, TST_INIT_OVBK_PARAMS);
  EXPECT_EQ(init.current_period, 19999);
  EXPECT_EQ(init.prod_def_size, 2);

  Tst_Update_Ovbk_Params update{};
  load(&update, TST_UPDATE_OVBK_PARAMS);
  EXPECT_EQ(update.dmd_dist, 1);
  EXPECT_EQ(update.num_cs, 2);
  EXPECT_EQ(update.prod_def_size, 2);

  Tst_Decmps_Params decmps{};
  load(&decmps, TST_DECMPS_PARAMS);
  EXPECT_EQ(decmps.opt_start_period, 20000);
  EXPECT_EQ(decmps.opt_end_period, 20002);

  Tst_Ocpn_Rev_Fcst_Params ocpn{};
  load(&ocpn, TST_OCPN_REV_FCST_PARAMS);
  EXPECT_EQ(ocpn.dmd_dist, 1);
  EXPECT_EQ(ocpn.workflow, 1);
  EXPECT_EQ(ocpn.prod_sold_size, 2);

  // A missing ratio threshold reads as -1.
  Tst_Leg_Params leg{};
  load(&leg, TST_LEG_PARAMS);
  EXPECT_EQ(leg.opt_start_period, 20000);
  EXPECT_EQ(leg.opt_end_period, 20002);
  EXPECT_EQ(leg.opt_bucket_fare_value_thresh, 1.5);
  EXPECT_EQ(leg.opt_bucket_fare_ratio_thresh, -1.0);
  EXPECT_EQ(leg.opt_lrv_delta_cutoff, 0.25);
  EXPECT_EQ(leg.opt_algo, 1);
  EXPECT_EQ(leg.opt_distribution, 1);

  // The table has no workflow column; the record's is always 1.
  Tst_Bar_Decision_Params bar{};
  // A value other than 1 is put in first, so the 1 checked below can only have been written by the
  // load.
  bar.workflow = 3;
  load(&bar, TST_BAR_DECISION_PARAMS);
  EXPECT_EQ(bar.opt_start_period, 20000);
  EXPECT_EQ(bar.opt_end_period, 20002);
  EXPECT_EQ(bar.num_booking_window, 2);
  EXPECT_EQ(bar.workflow, 1);

  Tst_Time_Dp_Params dp{};
  load(&dp, TST_TIME_DP_PARAMS);
  EXPECT_EQ(dp.workflow, 3);
  EXPECT_EQ(dp.num_bw, 2);
  // The count covers the whole test: none of the parameter loads above may have logged an error.
  EXPECT_EQ(errors(), 0);
}

// A row array is made for a fixed number of elements of one kind, and the loader puts table row 0
// into element 0 and so on, counting in filled. The test makes the arrays and has to free them.
TEST_F(Stored_Tables_Test, RowTablesFillTheirArraysInRowOrder) {
  use("tstbelu");
  Tst_Row_Array defs{}, segments{}, sold{};
  ASSERT_EQ(tst_row_array_create(&defs, sizeof(Test_Prod_Def), 2, "product_definition"), 1);
  ASSERT_EQ(tst_row_array_create(&segments, sizeof(Test_Cust_Seg), 2, "customer_segment"), 1);
  ASSERT_EQ(tst_row_array_create(&sold, sizeof(Test_Prod_Sold), 2, "product_sold"), 1);
  load(&defs, TST_PRODUCT_DEFINITION_ROWS);
  load(&segments, TST_CUSTOMER_SEGMENT_ROWS);
  load(&sold, TST_PRODUCT_SOLD_ROWS);
  const auto* d = static_cast<const Test_Prod_Def*>(defs.rows);
  EXPECT_EQ(defs.filled, 2);
  EXPECT_EQ(d[0].product_id, 1);
  EXPECT_EQ(d[0].resource_id, 101);
  EXPECT_EQ(d[1].product_id, 2);
  EXPECT_EQ(d[1].resource_id, 102);
  EXPECT_EQ(d[1].quantity, 1);
  EXPECT_EQ(d[1].revenue_pct, 1.0);
  const auto* c = static_cast<const Test_Cust_Seg*>(segments.rows);
  EXPECT_EQ(c[0].customer_segment_id, 1);
  EXPECT_EQ(c[1].customer_segment_id, 2);
  const auto* s = static_cast<const Test_Prod_Sold*>(sold.rows);
  EXPECT_EQ(s[0].product_id, 1);
  EXPECT_EQ(s[0].service_start, 20000);
  EXPECT_EQ(s[0].service_length, 2);
  EXPECT_EQ(s[0].sold, 3);
  EXPECT_EQ(s[0].revenue, 450.0);
  // The comparison of doubles is exact. It holds because the value is read and stored without
  // arithmetic, so it is the same double as the literal 0.1.
  EXPECT_EQ(s[0].cancel_rate, 0.1);
  EXPECT_EQ(s[0].noshow_rate, 0.05);
  EXPECT_EQ(s[1].customer_segment_id, 2);
  EXPECT_EQ(s[1].noshow_rate, 0.02);
  EXPECT_EQ(errors(), 0);
  tst_row_array_free(&defs);
  tst_row_array_free(&segments);
  tst_row_array_free(&sold);
}

// Covers the three ways in which a row array turns rows away: it was never made, it is full, or it
// was made for other elements.
TEST_F(Stored_Tables_Test, RowArraysRefuseBadCountsAndRowsBeyondTheirCount) {
  use("tstbelu");
  Tst_Row_Array array{};
  EXPECT_EQ(tst_row_array_create(&array, sizeof(Test_Cust_Seg), -1, "customer_segment"), 0);
  EXPECT_EQ(array.rows, nullptr);
  // One more than the largest allowed count. The refusal leaves rows null, as with the negative
  // count, and each of the two refusals adds one error.
  EXPECT_EQ(tst_row_array_create(&array, sizeof(Test_Cust_Seg), TST_ROW_ARRAY_MAX_ROWS + 1,
                                 "customer_segment"),
            0);
  EXPECT_EQ(array.rows, nullptr);
  EXPECT_EQ(errors(), 2);
  // A refused array takes no rows.
  load(&array, TST_CUSTOMER_SEGMENT_ROWS);
  EXPECT_EQ(array.filled, 0);
  // Taken after the load into the refused array, so whatever that load logged is left out of the
  // next comparison.
  const int32_t before = errors();

  // The second of the table's two rows finds no element.
  ASSERT_EQ(tst_row_array_create(&array, sizeof(Test_Cust_Seg), 1, "customer_segment"), 1);
  load(&array, TST_CUSTOMER_SEGMENT_ROWS);
  EXPECT_EQ(array.filled, 1);
  EXPECT_EQ(static_cast<Test_Cust_Seg*>(array.rows)[0].customer_segment_id, 1);
  // Element 0 keeps the first row, and the surplus second row adds exactly one error and does not
  // overwrite anything.
  EXPECT_EQ(errors(), before + 1);
  tst_row_array_free(&array);

  // An array made for other elements is not written.
  ASSERT_EQ(tst_row_array_create(&array, sizeof(Test_Cust_Seg), 2, "customer_segment"), 1);
  load(&array, TST_PRODUCT_DEFINITION_ROWS);
  EXPECT_EQ(array.filled, 0);
  // The elements start at zero, and both stored segments have ids other than 0, so a 0 shows that
  // nothing was written.
  EXPECT_EQ(static_cast<Test_Cust_Seg*>(array.rows)[0].customer_segment_id, 0);
  tst_row_array_free(&array);
}

// Separates two outcomes. A number outside the set is an error and is refused before a load is
// announced. A known table that is not in the data folder is announced, counts no error, and
// leaves the destination as it was.
TEST_F(Stored_Tables_Test, NumbersOutsideTheSetAndMissingTablesLeaveTheDestination) {
  use("tstbelu");
  Tst_Onbook_Wash_Params params{};
  // A byte pattern in place of zeros, so that even a zero written by the loader would show in the
  // comparison with the copy.
  std::memset(&params, 0x5a, sizeof params);
  Tst_Onbook_Wash_Params copy = params;
  // The valid numbers run from 0 to 41, so 42 is the first one past the end; -1 and 1000 cover
  // below and far above.
  for (int32_t number : {42, -1, 1000}) {
    const int32_t before = errors();
    load(&params, number);
    EXPECT_EQ(errors(), before + 1) << number;
    EXPECT_EQ(std::memcmp(&params, &copy, sizeof params), 0) << number;
  }
  // No destination is needed to refuse a number.
  load(nullptr, 42);
  EXPECT_NE(journal().text().find("No such input adapter!"), std::string::npos);
  // Must stay before the valid load further down, which writes such a line to the same journal.
  EXPECT_EQ(journal().text().find("load "), std::string::npos);

  // Points the data path at the root itself. The tables were installed one level deeper, in its
  // subfolder tstbelu, so none is found here.
  adapter_set_data_path(adapter_root().c_str());
  const int32_t before = errors();
  load(&params, TST_ONBOOK_WASH_PARAMS);
  EXPECT_EQ(std::memcmp(&params, &copy, sizeof params), 0);
  EXPECT_EQ(errors(), before);
  EXPECT_NE(journal().text().find("load onbook_wash_params"), std::string::npos);
}

// Loads the instance tables one after another into the same records. Some overwrite what an
// earlier one set, so the checks belong directly after their load, and the order of the loads is
// part of the expected values.
TEST_F(Stored_Tables_Test, InstanceTablesFillTheInstance) {
  use("tstbelu");
  Belu_Instance* in = instance();
  ASSERT_EQ(in->res_map.count, 2);
  ASSERT_EQ(in->prod_map.count, 2);
  ASSERT_EQ(in->cs_map.count, 2);
  EXPECT_NE(belu_instance_get_prod_cs(2, 1, in), nullptr);
  EXPECT_EQ(in->service_key_map->num_keys, 2);
  EXPECT_EQ(reverse_map_get_index(2, in->service_key_map), 1);
  auto* r101 = static_cast<Belu_Resource*>(hash_map_record_get(&in->res_map, 101));
  auto* r102 = static_cast<Belu_Resource*>(hash_map_record_get(&in->res_map, 102));
  ASSERT_NE(r101, nullptr);
  ASSERT_NE(r102, nullptr);

  load(in, TST_UPGRADE_PATH);
  // One stored path from 101 to 102 is entered twice, as a target of 101 and as a source of 102.
  // The empty upgrade_from of 101 shows that the direction is kept.
  ASSERT_EQ(r101->upgrade_to.size, 1);
  EXPECT_EQ(static_cast<Belu_Resource**>(r101->upgrade_to.data)[0], r102);
  ASSERT_EQ(r102->upgrade_from.size, 1);
  EXPECT_EQ(static_cast<Belu_Resource**>(r102->upgrade_from.data)[0], r101);
  EXPECT_EQ(r101->upgrade_from.size, 0);

  load(in, TST_RESOURCE_CAPACITY);
  EXPECT_EQ(r101->effective_capacity[0], 10);
  EXPECT_EQ(r101->effective_capacity[2], 9);
  EXPECT_EQ(r102->effective_capacity[2], 4);
  // The capacity table fills the effective capacity alone. The remaining capacity still holds -1,
  // the mark for a value not set, until TST_RESOURCE_DETAILS brings it.
  EXPECT_EQ(r102->remaining_capacity[2], -1);

  load(in, TST_UPGRADE_UPPER_BOUND);
  EXPECT_EQ(r101->upgrade_upper_bound[0], 2);
  EXPECT_EQ(r102->upgrade_upper_bound[2], 1);

  load(in, TST_RESOURCE_DETAILS);
  EXPECT_EQ(r101->effective_capacity[0], 10);
  EXPECT_EQ(r101->remaining_capacity[0], 7);
  EXPECT_EQ(r101->cost_of_walk[0], 200.0);
  EXPECT_EQ(r101->ovbk_upper_bound[0], 2);
  EXPECT_EQ(r101->ovbk_override[0], -1);
  // The details table replaces the bound of 2 that TST_UPGRADE_UPPER_BOUND had set for the same
  // night.
  EXPECT_EQ(r101->upgrade_upper_bound[0], 1);
  EXPECT_EQ(r102->remaining_capacity[1], 4);
  EXPECT_EQ(r102->cost_of_walk[1], 150.0);

  load(in, TST_INSTANCE_OVBK);
  EXPECT_EQ(in->ovbk_upper_bound[0], 3);
  // Just night 0 has a bound; -1 marks the nights without one.
  EXPECT_EQ(in->ovbk_upper_bound[1], -1);
  EXPECT_EQ(in->ovbk_upper_bound[2], -1);

  load(in, TST_CUSTOMER_SEGMENT_RANK);
  EXPECT_EQ(belu_instance_get_res_cs_by_id(101, 1, in)->rank, 1);
  EXPECT_EQ(belu_instance_get_res_cs_by_id(101, 2, in)->rank, 2);
  // Ranks belong to the pair of resource and segment and not to the segment: segment 2 has rank 2
  // at resource 101 but 0 at resource 102.
  EXPECT_EQ(belu_instance_get_res_cs_by_id(102, 2, in)->rank, 0);

  load(in, TST_PRICING_CONTROL);
  Belu_Prod_Cs* anchor = belu_instance_get_prod_cs(1, 1, in);
  Belu_Prod_Cs* linked = belu_instance_get_prod_cs(2, 1, in);
  // Both products share control group 1 for segment 1, with product 1 as its anchor and product 2
  // following.
  EXPECT_EQ(anchor->control_grp_id, 1);
  EXPECT_EQ(anchor->is_anchor, 1);
  EXPECT_EQ(linked->control_grp_id, 1);
  EXPECT_EQ(linked->is_anchor, 0);
  EXPECT_EQ(errors(), 0);
}

TEST_F(Stored_Tables_Test, ManagerTablesFillTheManager) {
  use("tstbelu");
  Belu_Instance* in = instance();
  Belu_Opt_Manager* m = manager(in);
  ASSERT_NE(m, nullptr);
  // Three nights and two resources. The manager's arrays are indexed by night first and by
  // resource index second.
  ASSERT_EQ(m->num_od, 3);
  ASSERT_EQ(m->num_rc, 2);
  const int32_t a = r_index(in, 101);
  const int32_t b = r_index(in, 102);

  load(m, TST_BID_PRICE);
  EXPECT_EQ(m->bid_price[0][a], 50.0);
  EXPECT_EQ(m->bid_price[1][b], 40.5);
  EXPECT_EQ(m->bid_price[2][a], 0.0);

  load(m, TST_OVBK_STATS);
  EXPECT_EQ(m->ovbk_stats[0][a].sum_s, 3.0);
  EXPECT_EQ(m->ovbk_stats[0][a].sum_rev, 450.0);
  EXPECT_EQ(m->ovbk_stats[1][b].sum_s, 1.0);
  EXPECT_EQ(m->ovbk_stats[1][b].sum_rev, 0.0);
  // Three tables in a row write to the same ovbk_stats cells, so each group of checks stands right
  // after its own load.
  load(m, TST_OVBK_STATS2);
  EXPECT_EQ(m->ovbk_stats[0][b].sum_rev_adj, -10.0);
  EXPECT_EQ(m->ovbk_stats[2][a].sum_rev, 100.0);
  EXPECT_EQ(m->ovbk_stats[2][a].sum_rev_adj, 0.0);

  load(m, TST_RESOURCE_OVBK_STATS);
  EXPECT_EQ(m->ovbk_stats[0][a].sum_sq, 9.0);
  EXPECT_EQ(m->ovbk_stats[0][a].sum_spq, 2.7);
  EXPECT_EQ(m->ovbk_stats[0][a].rate, 150.0);
  EXPECT_EQ(m->ovbk_stats[0][a].noshow_refund_pct, 0.25);
  EXPECT_EQ(m->ovbk_stats[1][b].sum_rev, 0.0);
  EXPECT_EQ(m->ovbk_stats[1][b].rate, 120.0);

  load(m, TST_BUCKET_DEMAND);
  // A cell holds a list, so one night and resource can have several buckets; they are kept in row
  // order, as start_index 0 and 1 show.
  ASSERT_EQ(m->buckets[0][a].size, 2);
  const auto* first = opt_ref_list_at<Belu_Opt_Bucket>(m->buckets[0][a], 0);
  const auto* second = opt_ref_list_at<Belu_Opt_Bucket>(m->buckets[0][a], 1);
  EXPECT_EQ(first->start_index, 0);
  EXPECT_EQ(first->fare, 95.0);
  EXPECT_EQ(first->protection, 3.0);
  EXPECT_EQ(second->start_index, 1);
  EXPECT_EQ(second->variance, 1.0);
  EXPECT_EQ(second->protection, -1.0);

  load(m, TST_COST_OF_WALK);
  auto* r101 = static_cast<Belu_Resource*>(hash_map_record_get(&in->res_map, 101));
  auto* r102 = static_cast<Belu_Resource*>(hash_map_record_get(&in->res_map, 102));
  EXPECT_EQ(r101->cost_of_walk[1], 180.0);
  // The cost is stored in two places, in the resource's nightly array and in the manager's own
  // resource data. A change to the loader has to keep both in step.
  EXPECT_EQ(m->rc_data[1][a].avg_cow, 180.0);
  EXPECT_EQ(r102->cost_of_walk[2], 160.0);
  EXPECT_EQ(m->rc_data[2][b].avg_cow, 160.0);

  load(m, TST_MARGINAL_DEMAND);
  load(m, TST_LOS_PRICE_GRID_DEMAND);
  load(m, TST_MR_DEMAND);
  // The three tables append to one shared list in load order: positions 0 and 1 are the marginal
  // demands, 2 to 4 the price grid and 5 and 6 the last table. The positions 1, 3 and 6 read below
  // depend on this order.
  ASSERT_EQ(m->all_los_demand_list.size, 2 + 3 + 2);
  const auto* md = opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(m->all_los_demand_list, 1);
  EXPECT_EQ(md->prod_cs, belu_instance_get_prod_cs(2, 2, in));
  // This field holds the product's index from the reverse map and not the product id 2.
  EXPECT_EQ(md->rlp_product_idx, reverse_map_get_index(2, in->prod_reverse_map));
  EXPECT_EQ(md->arrival_dt, 20001);
  EXPECT_EQ(md->los, 2);
  EXPECT_EQ(md->price, 150.0);
  EXPECT_EQ(md->demand, 3.0);
  EXPECT_EQ(md->demand_var, 2.25);
  EXPECT_EQ(md->opt_flag, 0);
  const auto* grid = opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(m->all_los_demand_list, 3);
  EXPECT_EQ(grid->prod_cs, belu_instance_get_prod_cs(1, 1, in));
  EXPECT_EQ(grid->hb_id, 0);
  EXPECT_EQ(grid->price_point_id, 2);
  EXPECT_EQ(grid->price, 120.0);
  // For the price grid the one stored price ends up in both price and los_price.
  EXPECT_EQ(grid->los_price, 120.0);
  EXPECT_EQ(grid->demand, 1.5);
  const auto* mr = opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(m->all_los_demand_list, 6);
  EXPECT_EQ(mr->prod_cs, belu_instance_get_prod_cs(2, 2, in));
  EXPECT_EQ(mr->hb_id, 1);
  EXPECT_EQ(mr->price, 140.0);
  EXPECT_EQ(mr->arrival_dt, 20001);
  EXPECT_EQ(errors(), 0);
}

// Loads five layouts of leg demand. Each row becomes a leg record in the list of its night and
// resource, with a linked los_demand record that carries the pair, length, prices and rates.
TEST_F(Stored_Tables_Test, LegDemandTablesAppendTheirRecords) {
  use("tstbelu");
  Belu_Instance* in = instance();
  Belu_Opt_Manager* m = manager(in);
  const int32_t a = r_index(in, 101);
  const int32_t b = r_index(in, 102);
  struct Leg_Case {
    // Night and resource are array indexes here, 0 to 2 and the mapped index, while product and cs
    // are ids.
    int32_t table;
    int32_t night;
    int32_t resource;
    int32_t product, cs;
    double leg_demand, leg_variance, leg_rate;
    int32_t force_open;
    double los_demand, los_price, price;
    int32_t los;
    double cancel, noshow, cancel_refund, noshow_refund, rev_adj;
  };
  const Leg_Case cases[] = {
      {TST_LEG_DEMAND, 0, a, 1, 1, 0.0, 0.0, 90.0, 0, 4.0, 100.0, 0.0, 1, 0.1, 0.05, 0.5, 0.25, 0},
      {TST_LEG_DEMAND2, 2, a, 1, 2, 6.0, 0.0, 0.0, 0, 0.0, 110.0, 0.0, 1, 0.05, 0.02, 0.3, 0.1, 0},
      {TST_LEG_DEMAND3, 0, b, 2, 1, 2.5, 1.2, 60.0, 0, 0.0, 130.0, 0.0, 2, 0.1, 0.03, 0.0, 0.0, 0},
      {TST_LEG_DEMAND4, 1, a, 1, 1, 3.5, 2.0, 70.0, 0, 0.0, 140.0, 0.0, 1, 0.15, 0.04, 0.6, 0.2, 0},
      {TST_LEG_DEMAND6, 2, b, 2, 2, 1.5, 0.0, 0.0, 0, 0.0, 0.0, 85.0, 1, 0.12, 0.06, 0.4, 0.35,
       -5.0},
  };
  for (const Leg_Case& c : cases) {
    SCOPED_TRACE(c.table);
    load(m, c.table);
    const Array_List_Struct& list = m->leg_demand[c.night][c.resource];
    ASSERT_GE(list.size, 1);
    // Records are appended, so the one from the latest load is at the end, whatever the list held
    // before.
    const auto* leg = opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(list, list.size - 1);
    ASSERT_NE(leg->los_demand, nullptr);
    const Belu_Opt_Los_Prod_Demand* los = leg->los_demand;
    EXPECT_EQ(los->prod_cs, belu_instance_get_prod_cs(c.product, c.cs, in));
    EXPECT_EQ(leg->demand, c.leg_demand);
    EXPECT_EQ(leg->variance, c.leg_variance);
    EXPECT_EQ(leg->leg_rate, c.leg_rate);
    EXPECT_EQ(leg->force_open, c.force_open);
    EXPECT_EQ(los->demand, c.los_demand);
    EXPECT_EQ(los->los_price, c.los_price);
    EXPECT_EQ(los->price, c.price);
    EXPECT_EQ(los->los, c.los);
    EXPECT_EQ(los->cancel_rate, c.cancel);
    EXPECT_EQ(los->noshow_rate, c.noshow);
    EXPECT_EQ(los->cancel_refund_pct, c.cancel_refund);
    EXPECT_EQ(los->noshow_refund_pct, c.noshow_refund);
    EXPECT_EQ(los->rev_adj, c.rev_adj);
  }
  // The second row of leg_demand: force-open 1 on night 1 of resource 102.
  const Array_List_Struct& night1 = m->leg_demand[1][b];
  // No case in the list above touches this cell, so its one record must come from the first load.
  ASSERT_EQ(night1.size, 1);
  EXPECT_EQ(opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(night1, 0)->force_open, 1);
  EXPECT_EQ(opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(night1, 0)->los_demand->los, 2);
  EXPECT_EQ(errors(), 0);
}

TEST_F(Stored_Tables_Test, BuiltLegDemandsTakeRankAndDefaults) {
  use("tstbelu");
  Belu_Instance* in = instance();
  Belu_Opt_Manager* m = manager(in);
  const int32_t a = r_index(in, 101);
  const int32_t b = r_index(in, 102);
  // Reads the same stored table as TST_LEG_DEMAND with the other layout. For night 0 of resource
  // 101 the stored demand 4.0 lands in the leg record itself, where the first layout leaves 0.0
  // and puts 4.0 into los_demand, and the leg rate is 95.0 in place of 90.0.
  load(m, TST_LEG_DEMAND_BUILT);
  ASSERT_EQ(m->leg_demand[0][a].size, 1);
  const auto* first = opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(m->leg_demand[0][a], 0);
  EXPECT_EQ(first->demand, 4.0);
  EXPECT_EQ(first->variance, 4.0);
  EXPECT_EQ(first->leg_rate, 95.0);
  EXPECT_EQ(first->force_open, 0);
  EXPECT_EQ(first->rank, 0);
  ASSERT_EQ(m->leg_demand[1][b].size, 1);
  const auto* second = opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(m->leg_demand[1][b], 0);
  EXPECT_EQ(second->variance, 1.5);
  EXPECT_EQ(second->leg_rate, 80.0);
  EXPECT_EQ(second->force_open, 1);
  // The rank is filled by this layout as well: 2 for this row and 0 for the first.
  EXPECT_EQ(second->rank, 2);
  EXPECT_EQ(errors(), 0);
}

// Follows the price points of two pairs: (1, 1), split by booking window in ppd_bw, and (2, 2),
// without windows in ppd. The subscripts are start night, length and, for ppd_bw, the window
// index.
TEST_F(Stored_Tables_Test, ForecastAndPricePointTablesFillThePairs) {
  use("tstbelu");
  Belu_Instance* in = instance();
  Belu_Opt_Manager* m = manager_with_price_points(in);
  ASSERT_NE(in->forecast_instance, nullptr);
  EXPECT_EQ(in->forecast_instance_id, 7);
  EXPECT_EQ(in->forecast_instance->forecast_instance_id, 7);
  auto* window = static_cast<Booking_Window*>(
      hash_map_record_get(&in->forecast_instance->booking_windows, 20));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->start, 7);
  EXPECT_EQ(window->end, 30);
  // Windows get their indexes from the map, so window 10 is index 0 and window 20 is index 1.
  // These are the last subscripts of ppd_bw below.
  EXPECT_EQ(reverse_map_get_index(10, in->booking_window_map), 0);
  EXPECT_EQ(reverse_map_get_index(20, in->booking_window_map), 1);

  Belu_Prod_Cs* by_window = belu_instance_get_prod_cs(1, 1, in);
  Belu_Prod_Cs* plain = belu_instance_get_prod_cs(2, 2, in);
  EXPECT_EQ(by_window->has_booking_windows, 1);
  ASSERT_NE(by_window->ppd_bw, nullptr);
  EXPECT_EQ(plain->has_booking_windows, 0);
  ASSERT_NE(plain->ppd, nullptr);

  load(m, TST_CANCEL_NOSHOW_REFUND_CONFIG);
  // (1, 1): start 20001 is stay 1, length 2 index 1, window 20 index 1.
  EXPECT_EQ(by_window->ppd_bw[1][1][1]->noshow->cancel_refund_pct, 0.5);
  EXPECT_EQ(by_window->ppd_bw[1][1][1]->noshow->noshow_refund_pct, 0.25);
  // The neighbouring window of the same start and length must stay untouched, which shows that the
  // window really selects the cell.
  EXPECT_EQ(by_window->ppd_bw[1][1][0]->noshow->cancel_refund_pct, 0.0);
  EXPECT_EQ(plain->ppd[0][0]->noshow->cancel_refund_pct, 0.3);
  EXPECT_EQ(plain->ppd[0][0]->noshow->noshow_refund_pct, 0.1);

  load(m, TST_BOOKING_PACE);
  // Both windows of start 0 and length index 0 take one price each. Price 1 goes to the first and
  // price 2 to the second, so the rows were not gathered in one list.
  const Array_List_Struct& w0 = by_window->ppd_bw[0][0][0]->prices;
  const Array_List_Struct& w1 = by_window->ppd_bw[0][0][1]->prices;
  ASSERT_EQ(w0.size, 1);
  ASSERT_EQ(w1.size, 1);
  EXPECT_EQ(opt_ref_list_at<Price_Demand>(w0, 0)->price_id, 1);
  EXPECT_EQ(opt_ref_list_at<Price_Demand>(w0, 0)->demand, 2.0);
  EXPECT_EQ(opt_ref_list_at<Price_Demand>(w1, 0)->price_id, 2);
  EXPECT_EQ(opt_ref_list_at<Price_Demand>(w1, 0)->demand, 0.5);

  load(m, TST_CANCEL_NOSHOW_FCST);
  // This cell differs from the one filled by the refund table above, so its refund shares come
  // from the forecast table.
  const NoShowFcst* fcst = by_window->ppd_bw[0][0][1]->noshow;
  EXPECT_EQ(fcst->noshow_rate, 0.04);
  EXPECT_EQ(fcst->cancel_refund_pct, 0.5);
  EXPECT_EQ(fcst->noshow_refund_pct, 0.3);
  EXPECT_EQ(errors(), 0);
}

// ---- Rows that do not fit
// -------------------------------------------------------------------------

TEST_F(Stored_Tables_Test, RowsOutsideTheInstanceAreSkippedWithTheirErrors) {
  // The good fixtures build the instance, the manager and the price points. The data path then
  // moves to the faulty folder, so that the tables below meet a complete set-up and their rows
  // fail for their own reasons.
  use("tstbelu");
  Belu_Instance* in = instance();
  Belu_Opt_Manager* m = manager_with_price_points(in);
  use("tstbelu_faults");
  const int32_t a = r_index(in, 101);
  const int32_t b = r_index(in, 102);
  auto* r101 = static_cast<Belu_Resource*>(hash_map_record_get(&in->res_map, 101));
  auto* r102 = static_cast<Belu_Resource*>(hash_map_record_get(&in->res_map, 102));
  Belu_Prod_Cs* by_window = belu_instance_get_prod_cs(1, 1, in);
  Belu_Prod_Cs* plain = belu_instance_get_prod_cs(2, 2, in);

  // skipped is the number of refused rows, each of which must add exactly one error. The good rows
  // add none.
  struct Fault_Case {
    const char* label;
    void* destination;
    int32_t table;
    int32_t skipped;
  };
  const Fault_Case cases[] = {
      // nights 19999 and 20003, resource 999, a missing night; one good row
      {"bid_price", m, TST_BID_PRICE, 4},
      // resource 999, night 20005, a missing night; one good row
      {"resource_capacity", in, TST_RESOURCE_CAPACITY, 3},
      // product 9, night 20007, resource 555; one good row
      {"leg_demand", m, TST_LEG_DEMAND, 3},
      // night 20007 and resource 555 of the built layout (product 9 is not read there)
      {"leg_demand built", m, TST_LEG_DEMAND_BUILT, 2},
      // length 5, window 99, start 20009; one good row
      {"cancel_noshow_refund_config", m, TST_CANCEL_NOSHOW_REFUND_CONFIG, 3},
      // window indexes 5 and -1, a pair without windows; one good row
      {"booking_pace", m, TST_BOOKING_PACE, 3},
      // resources 999 and 888; one good row
      {"upgrade_path", in, TST_UPGRADE_PATH, 2},
      // product 9; one good row
      {"pricing_control", in, TST_PRICING_CONTROL, 1},
  };
  for (const Fault_Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Taken anew for each table, so a wrong count in one case does not carry over into the next.
    const int32_t before = errors();
    load(c.destination, c.table);
    EXPECT_EQ(errors(), before + c.skipped);
  }

  // Only the good rows arrived.
  EXPECT_EQ(m->bid_price[1][a], 5.0);
  EXPECT_EQ(m->bid_price[0][a], 0.0);
  EXPECT_EQ(r101->effective_capacity[1], 8);
  // The refused rows did not land in another night: night 0 still has the -1 of a capacity that
  // was not set.
  EXPECT_EQ(r101->effective_capacity[0], -1);
  int32_t legs = 0;
  for (int32_t d = 0; d < m->num_od; ++d) {
    for (int32_t r = 0; r < m->num_rc; ++r) legs += m->leg_demand[d][r].size;
  }
  // The good row of the first layout; the built layout does not read the product, so its
  // first row is good too.
  EXPECT_EQ(legs, 3);
  EXPECT_EQ(m->leg_demand[2][b].size, 2);
  EXPECT_EQ(m->leg_demand[0][a].size, 1);
  EXPECT_EQ(plain->ppd[0][0]->noshow->cancel_refund_pct, 0.3);
  // This cell would be filled by the good fixtures, but their refund table was not loaded in this
  // test, so 0.0 shows that no faulty row strayed into it.
  EXPECT_EQ(by_window->ppd_bw[1][1][1]->noshow->cancel_refund_pct, 0.0);
  EXPECT_EQ(by_window->ppd_bw[0][0][1]->prices.size, 1);
  EXPECT_EQ(opt_ref_list_at<Price_Demand>(by_window->ppd_bw[0][0][1]->prices, 0)->demand, 0.75);
  // The good path here runs from 102 to 101, the reverse of the one in the other fixtures, and
  // again enters both lists.
  EXPECT_EQ(r102->upgrade_to.size, 1);
  EXPECT_EQ(r101->upgrade_from.size, 1);
  EXPECT_EQ(r101->upgrade_to.size, 0);
  EXPECT_EQ(plain->control_grp_id, 2);
  EXPECT_NE(journal().text().find("Prod_Cs combination could not be found for product_id 9"),
            std::string::npos);
  // The message has to name the table, the row, the column and the offending value, which is what
  // someone needs to find the row in the data.
  EXPECT_NE(journal().text().find("Table bid_price, row 3, column resource_id = 999"),
            std::string::npos);
}

// A load into an object that is not ready must refuse its rows with one error each and let the
// caller go on; load itself would fail the test if the call were broken off.
TEST_F(Stored_Tables_Test, TablesNeedingMissingSetUpSkipTheirRows) {
  use("tstbelu");
  // An instance without maps or per-night arrays takes none of the rows of its tables.
  Belu_Instance* bare = belu_instance_create(1, 20000, 20002, 19999, 1);
  const int32_t before = errors();
  load(bare, TST_PRODUCT_DEFINITION);
  load(bare, TST_INSTANCE_OVBK);
  load(bare, TST_SERVICE_LENGTH_CONFIG);
  load(bare, TST_CUSTOMER_SEGMENT_RANK);
  // Each of the four tables has two rows, and each row counts once, so the total is 8.
  EXPECT_EQ(errors(), before + 2 + 2 + 2 + 2);

  // Booking windows before the forecast instance exists.
  Belu_Instance* in = instance();
  Belu_Opt_Manager* m = manager(in);
  // The count already holds the errors of the bare instance, so the comparison starts again from
  // here.
  const int32_t with_manager = errors();
  load(m, TST_BOOKING_WINDOW_CONFIG);
  EXPECT_EQ(errors(), with_manager + 2);
  // A refused window must not leave its key behind, since it would then take up an index without
  // having a window.
  EXPECT_EQ(in->booking_window_map->num_keys, 0);
}

// ---- The chunk and data-type tests
// ----------------------------------------------------------------

TEST_F(Stored_Tables_Test, ChunkTestPasses) {
  EXPECT_EQ(tst_chunks(), 1);
  const std::string text = journal().text();
  EXPECT_NE(text.find("tst_chunks:\nID=1\nID=2\n"), std::string::npos) << text;
}

// Adds the input path that tst_data_type reads from a global. The tests that set it point it into
// folder_, so the string has to outlive the call and must not be changed while the pointer is in
// use.
class Data_Type_Test : public Stored_Tables_Test {
 protected:
  void TearDown() override {
    // Cleared while folder_ still exists, so the global does not keep pointing at a string that is
    // gone when the next test starts.
    tst_input_path = nullptr;
    Stored_Tables_Test::TearDown();
  }
  std::string folder_;
};

TEST_F(Data_Type_Test, PrintsTypesIntegersDatesAndTheMatrix) {
  // The installed path is kept in the member, since the global takes a plain pointer and does not
  // own the text.
  folder_ = use("tstbelu");
  tst_input_path = folder_.c_str();
  int32_t result = 0;
  ASSERT_TRUE(guarded([&] { result = tst_data_type(); }));
  EXPECT_EQ(result, 1);
  const std::string text = journal().text();
  // 2.5 in row 2 is reported once by each getter.
  const std::string not_integer = "Not an integer! Table testData, _N_ = 2.\n";
  // Searches twice, the second time from just after the first match, so the message must appear at
  // least twice. Rows are counted from 1, and row 1 holds whole numbers and must not be reported.
  const size_t first = text.find(not_integer);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(not_integer, first + 1), std::string::npos);
  EXPECT_EQ(text.find("_N_ = 1."), std::string::npos);
  EXPECT_NE(text.find("column_types_cd[0]: IO_COLUMN_TYPE_CD_DOUBLE\n"
                      "column_types_cd[1]: IO_COLUMN_TYPE_CD_CHAR\n"),
            std::string::npos);
  EXPECT_NE(text.find("ZRTS_DOUBLE(8)\t1\t"), std::string::npos) << text;
  // The two matrices are searched as one piece with their headings, so mode 0 must come first and
  // mode 1 must follow directly.
  EXPECT_NE(text.find("================ Compact Mode = 0 ================\n"
                      "                          METHOD:   1   2   3   \n"
                      "--------------------------------------------------\n" +
                      std::string(kMatrixMode0) +
                      "================ Compact Mode = 1 ================\n"
                      "                          METHOD:   1   2   3   \n"
                      "--------------------------------------------------\n" +
                      std::string(kMatrixMode1)),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Testing dataset date9fmt.\nColumn Metadata:\n"), std::string::npos);
  EXPECT_NE(text.find("column_types_cd[0]: IO_COLUMN_TYPE_CD_DATE\n"), std::string::npos);
  EXPECT_NE(text.find("column_types_cd[0]: IO_COLUMN_TYPE_CD_DTTM\n"), std::string::npos);
  // 2014-06-01 is day 19875 after 1960-01-01; 12:30 is 45000 seconds into it.
  EXPECT_NE(text.find("qdxdttm, qdxdt, qdxtm = 1717245000.000000, 19875, 45000\n"),
            std::string::npos)
      << text;
}

// Builds a folder with three of the tables and leaves out date9fmt, so the run gets as far as that
// table and has to return 0 after saying why.
TEST_F(Data_Type_Test, MissingDateTableFailsAndNoInputPassesSilently) {
  const fs::path partial = fs::path(adapter_root()) / "partial";
  fs::create_directories(partial);
  for (const char* table : {"testData", "date9input", "dt21fmt"}) {
    std::string error;
    ASSERT_TRUE(
        zr::zredcm::import_csv((fixtures("tstbelu") / (std::string(table) + ".csv")).string(),
                               (partial / (std::string(table) + ".qdxdat")).string(), &error))
        << error;
  }
  folder_ = partial.string();
  tst_input_path = folder_.c_str();
  // Starts at 1, the value of success, so the 0 below must come from the call.
  int32_t result = 1;
  ASSERT_TRUE(guarded([&] { result = tst_data_type(); }));
  EXPECT_EQ(result, 0);
  EXPECT_NE(
      journal().text().find("Testing dataset date9fmt.\nunable to retrieve column metadata.\n"),
      std::string::npos)
      << journal().text();

  // Empties the journal so that the last check covers just the two calls without input, which must
  // return 1 and write nothing.
  journal().clear();
  tst_input_path = nullptr;
  EXPECT_EQ(tst_data_type(), 1);
  tst_input_path = "";
  EXPECT_EQ(tst_data_type(), 1);
  EXPECT_EQ(journal().text(), "");
}

}  // namespace
