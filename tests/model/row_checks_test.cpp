// The checking reader and the key resolver of input rows: every check item at its
// boundaries with the message it gives, missing and fractional values, the table texts of
// the messages, and what a finding does to the instances in and outside data-quality mode.
#include "model/row_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/reverse_map.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "model/belu_resource.h"
#include "model/forecast_instance.h"
#include "model/input_rows_fixture.h"
#include "model/input_tables.h"
#include "service/io/input_adapter.h"

namespace {

using belu_test::Finding;
using belu_test::take_findings;

// One numeric column of one row of table item_table, the third row read, laid out as the
// reader lays out its block.
class One_Value_Row {
 public:
  // The adapter stores bare pointers: into this object's own members for the names, type, width,
  // offset and block, and to the caller's text for the table and clause. The row must therefore
  // stay where it was built while the adapter is in use, because a copy's adapter would still
  // point into the original.
  One_Value_Row(const char* table = "item_table", const char* clause = nullptr) {
    std::memset(&a_, 0, sizeof a_);
    a_.table_name = table;
    a_.where_clause = clause;
    a_.num_columns = 1;
    a_.column_names = names_;
    a_.column_types_cd = &type_;
    a_.column_widths = &width_;
    a_.column_offsets = &offset_;
    a_.data_size = 8;
    // A record is the 8 data bytes of the double followed by its 2-byte indicator, hence 10.
    a_.record_size = 10;
    a_.current_buffer = block_;
    // The messages take their row number from this count, so each expected text that shows a row
    // says "Row 3".
    a_.total_rows = 3;
  }
  // Writes the value at byte 0 and its indicator, the length 8, at byte 8 of the block. It returns
  // the row itself, so a test can set a value and pass the row on in one expression.
  One_Value_Row& set(double v) {
    std::memcpy(block_, &v, sizeof v);
    const int16_t indicator = 8;
    std::memcpy(block_ + 8, &indicator, sizeof indicator);
    return *this;
  }
  // The indicator alone marks a value as missing. Going through set first also overwrites the data
  // bytes with 0, so nothing of an earlier value stays behind, and the indicator of 8 that set
  // leaves is then replaced by -1.
  One_Value_Row& set_missing() {
    set(0.0);
    const int16_t indicator = -1;
    std::memcpy(block_ + 8, &indicator, sizeof indicator);
    return *this;
  }
  Input_Adapter* adapter() { return &a_; }

 private:
  int32_t type_ = IO_COLUMN_TYPE_CD_DOUBLE;
  int32_t width_ = 8;
  int32_t offset_ = 0;
  const char* names_[1] = {"value_col"};
  char block_[16] = {};
  Input_Adapter a_;
};

// The table text is separate from the column because a read with a clause shows table name and
// clause together, while the finding's own table field holds the name alone.
std::string invalid_text(const char* table_text, const char* column, const std::string& value) {
  return std::string("The following value in Table ") + table_text +
         ", Row 3, is invalid: " + column + " = " + value + ".";
}

// The finding of a refused value. The id is that of the instance passed to the check, or -1 when
// there was none; the third field is the severity. The column here is the check item's name, not
// the name the adapter gives the column.
Finding invalid(const char* column, const std::string& value, int32_t id = -1) {
  return {id, 2, 1, "ITEM_TABLE", invalid_text("ITEM_TABLE", column, value)};
}

// Unlike the text for an invalid value, this one and the fractional one name the column as the
// adapter does, in capitals: VALUE_COL whatever the item. That is why a single constant serves
// every item.
const Finding kMissing{-1, -1, 1, "ITEM_TABLE",
                       "Unexpected missing value for VALUE_COL in Table ITEM_TABLE, Row 3."};

Finding fractional(const std::string& value) {
  return {-1, -1, 1, "ITEM_TABLE",
          "Unexpected fractional value in Table ITEM_TABLE, Row 3: VALUE_COL = " + value + "."};
}

// The rules of the check items, each with values at its boundaries: accepted ones, and
// refused ones with the text the message shows them by, which reads back as the value ("%g"
// where that is exact, else the fewest digits that are: never the bound a value just past it
// rounds to).
struct Rule_Values {
  // Selects the type of the output variable the check writes to, and whether the item takes part
  // in the test of fractional values.
  bool is_int;
  std::vector<double> accepted;
  std::vector<std::pair<double, const char*>> refused;
};
// The largest accepted value is the top of a 32-bit int, so this rule has no ceiling of its own.
const Rule_Values kPositive{true, {1, 2147483647}, {{0, "0"}, {-1, "-1"}}};
// -1 is the one accepted value below 1, so both of its neighbours, -2 and 0, are tried as refused.
const Rule_Values kPositiveOrAll{true, {-1, 1}, {{0, "0"}, {-2, "-2"}}};
const Rule_Values kNonNegativeInt{true, {0, 5}, {{-1, "-1"}}};
// A capacity past 100,000 rooms is refused: what grows with it would take the machine.
const Rule_Values kCapacity{
    true, {0, 120, 100000}, {{-1, "-1"}, {100001, "100001"}, {2147483647, "2147483647"}}};
// A product's quantity of a resource and a stay's rooms sold are counts of rooms too.
const Rule_Values kPositiveCapacity{
    true, {1, 100000}, {{0, "0"}, {-1, "-1"}, {100001, "100001"}, {2000000000, "2000000000"}}};
// A night plus a length of stay stays a day number.
const Rule_Values kLength{
    true, {1, 2936549}, {{0, "0"}, {-1, "-1"}, {2936550, "2936550"}, {2147483647, "2147483647"}}};
const Rule_Values kAtLeastMinusOne{true, {-1, 0}, {{-2, "-2"}}};
// Differs from kAtLeastMinusOne only at 0: that rule accepts it, this one refuses it while still
// accepting -1.
const Rule_Values kMinusOneNotZero{true, {-1, 7}, {{0, "0"}, {-2, "-2"}}};
const Rule_Values kOneOrTwo{true, {1, 2}, {{0, "0"}, {3, "3"}}};
// With nothing to refuse, only the accepted values run in the boundary test; missing and
// fractional values are still refused for these items.
const Rule_Values kAnyInt{true, {-5, 0, 2}, {}};
const Rule_Values kUnit{false, {0, 0.5, 1}, {{-0.001, "-0.001"}, {1.5, "1.5"}}};
// "%g" keeps six significant digits and would print 100.0000001 as 100, an accepted value, so the
// message has to use the longer text. NaN needs its own entry because each ordered comparison with
// it is false: a check that only asked whether a value is below 0 or above 100 would let it
// through.
const Rule_Values kPercent{
    false, {0, 100}, {{100.5, "100.5"}, {100.0000001, "100.0000001"}, {-1, "-1"}, {NAN, "nan"}}};
const Rule_Values kNonNegative{false, {0, 3.25}, {{-0.5, "-0.5"}, {NAN, "nan"}}};
// Demands and money have a ceiling, so that nothing the workflows form of them overflows: a
// demand (or a scale of one) at most 1e9, an amount for a unit at most 1e8 (the optimisation's
// price above every price), a stay's revenue at most 1e8 for each of 1,000,000 units.
const Rule_Values kDemand{false,
                          {0, 3.25, 1e9},
                          {{-0.5, "-0.5"},
                           {1.5e9, "1.5e+09"},
                           {1000000001, "1000000001"},
                           {1e308, "1e+308"},
                           {INFINITY, "inf"},
                           {-INFINITY, "-inf"},
                           {NAN, "nan"}}};
// 100000001 is the case just past the ceiling: "%g" would give 1e+08, which is the accepted bound
// itself, so the expected text has all nine digits. 1.5e8 is exact in the short form and keeps it.
const Rule_Values kMoney{false,
                         {0, 99.5, 1e8},
                         {{-0.5, "-0.5"},
                          {1.5e8, "1.5e+08"},
                          {100000001, "100000001"},
                          {1.7e308, "1.7e+308"},
                          {INFINITY, "inf"},
                          {NAN, "nan"}}};
// The same ceiling applies on both sides of zero. -100000000.5 lies half a unit beyond the lower
// bound and must not be shown rounded to -1e+08.
const Rule_Values kSignedMoney{false,
                               {-1e8, -7.5, 0, 1e8},
                               {{-1.5e8, "-1.5e+08"},
                                {1.5e8, "1.5e+08"},
                                {-100000000.5, "-100000000.5"},
                                {1e300, "1e+300"},
                                {INFINITY, "inf"},
                                {-INFINITY, "-inf"},
                                {NAN, "nan"}}};
// The ceiling is the product of the two limits given above: 1e8 for a unit times 1,000,000 units
// is 1e14. Zero is accepted and negative revenue is not, in contrast to the signed adjustments.
const Rule_Values kRevenue{false,
                           {0, 1e14},
                           {{-0.5, "-0.5"},
                            {1.5e14, "1.5e+14"},
                            {1.0000001e14, "1.0000001e+14"},
                            {INFINITY, "inf"},
                            {NAN, "nan"}}};

// Ties an item number to the column name its invalid message shows and to the rule it follows.
// Several items may share a column name, such as PRICE_ID for 26 and 27, and still differ in their
// rule: 26 accepts -1, 27 does not.
struct Item_Case {
  int32_t item;
  const char* column;
  const Rule_Values* rule;
};

// Every item that validate_column_value reads but 42 (which needs the instance's lengths).
const Item_Case kItems[] = {
    {0, "AVG_REVENUE_ADJUSTMENT", &kSignedMoney},
    {1, "BOOKING_WINDOW_ID", &kPositiveOrAll},
    {2, "BOOKING_WINDOW_CONFIG_ID", &kPositive},
    {3, "BOOKING_WINDOW_START", &kNonNegativeInt},
    {4, "BOOKING_WINDOW_END", &kPositive},
    {5, "CANCEL_RATE", &kUnit},
    {6, "CANCEL_REBOOK_RATE", &kUnit},
    {7, "CANCEL_REFUND_PCT", &kPercent},
    {8, "CONTROL_GROUP_ID", &kPositive},
    {9, "COST_OF_WALK", &kMoney},
    {10, "CUSTOMER_SEGMENT_ID", &kPositive},
    {11, "DEMAND", &kDemand},
    {12, "DEMAND_STD", &kDemand},
    {13, "EFFECTIVE_CAPACITY", &kCapacity},
    {14, "DEMAND_OVERRIDE", &kDemand},
    {15, "FORECAST_INSTANCE_ID", &kPositive},
    {16, "LAST_UPDATE_DTTM", &kNonNegative},
    {17, "NOSHOW_RATE", &kUnit},
    {18, "NOSHOW_REFUND_PCT", &kPercent},
    {19, "OCCUPANCY_PCT", &kPercent},
    {20, "OPTIMIZATION_INSTANCE_ID", &kPositive},
    {21, "OVERBOOKING_OVERRIDE", &kAtLeastMinusOne},
    {22, "OVERBOOKING_UPPER_BOUND", &kAtLeastMinusOne},
    {23, "PENALTYE", &kSignedMoney},
    {24, "PENALTY_TYPE", &kAnyInt},
    {25, "PRICE", &kMoney},
    {26, "PRICE_ID", &kMinusOneNotZero},
    {27, "PRICE_ID", &kPositive},
    {30, "PRICE", &kMoney},
    {31, "PRICEABLE", &kAnyInt},
    {33, "PRODUCT_ID", &kPositive},
    {34, "QUANTITY", &kPositiveCapacity},
    {35, "RANK", &kPositive},
    {36, "RESOURCE_ID", &kPositive},
    {37, "RESOURCE_ID", &kMinusOneNotZero},
    {38, "REVENUE", &kRevenue},
    {39, "REVENUE_ADJUSTMENT_TYPE", &kOneOrTwo},
    {40, "REVENUE_PCT", &kPercent},
    {41, "SCALE", &kDemand},
    {43, "SERVICE_LENGTH", &kMinusOneNotZero},
    {44, "SERVICE_LENGTH_CONFIG_ID", &kPositive},
    {45, "SERVICE_LENGTH", &kLength},
    {46, "SERVICE_PERIOD", &kPositive},
    {47, "SERVICE_PERIOD", &kMinusOneNotZero},
    {48, "SERVICE_START", &kPositive},
    {49, "SERVICE_START", &kMinusOneNotZero},
    {50, "SOLD", &kCapacity},
    {51, "UPGRADE_UPPER_BOUND", &kAtLeastMinusOne},
};

class RowChecks : public belu_test::Input_Rows_Test {
 protected:
  // Validates the row's value under item, in a guarded block; the value read goes to *int_out
  // or *double_out by the item's type.
  int validate(int32_t item, One_Value_Row& row, bool is_int, int* int_out, double* double_out,
               Belu_Instance* instance = nullptr) {
    // A guarded block that ends in an error yields false, so this helper suits only checks that
    // are expected to return a result; on failure the journal text is attached. Tests that expect
    // an error call the checking function directly.
    int result = -1;
    EXPECT_TRUE(guarded([&] {
      // The check receives a single untyped pointer, so is_int has to match the item's real type;
      // the pointer for the other type may be null. The cast on one branch makes the whole
      // conditional expression a void pointer.
      result = validate_column_value(item, is_int ? static_cast<void*>(int_out) : double_out,
                                     row.adapter(), 0, instance);
    })) << journal().text();
    return result;
  }
};

TEST_F(RowChecks, EveryItemAcceptsAndRefusesAtItsBoundaries) {
  // In this mode findings are collected for take_findings and no instance status changes, so one
  // run can go through all the refused values.
  dq_mode = 1;
  One_Value_Row row;
  for (const Item_Case& c : kItems) {
    SCOPED_TRACE("item " + std::to_string(c.item));
    EXPECT_STREQ(check_item_column_name(c.item), c.column);
    for (double v : c.rule->accepted) {
      SCOPED_TRACE(v);
      // -99 is in no accepted list, so an output that the check left unwritten cannot pass for the
      // value read.
      int i = -99;
      double d = -99;
      EXPECT_EQ(validate(c.item, row.set(v), c.rule->is_int, &i, &d), CHECK_OK);
      if (c.rule->is_int) {
        EXPECT_EQ(i, static_cast<int>(v));
      } else {
        EXPECT_EQ(d, v);
      }
      // Taking the findings also empties the collection, so each comparison sees only what the
      // latest value caused.
      EXPECT_EQ(take_findings(), std::vector<Finding>{});
    }
    // NaN can be among these values because only the result code and the message text are
    // compared, never the number itself.
    for (const auto& [v, text] : c.rule->refused) {
      SCOPED_TRACE(text);
      int i = 0;
      double d = 0;
      EXPECT_EQ(validate(c.item, row.set(v), c.rule->is_int, &i, &d), CHECK_INVALID);
      EXPECT_EQ(take_findings(), (std::vector<Finding>{invalid(c.column, text)}));
    }
  }
}

TEST_F(RowChecks, MissingValuesAreReportedExceptWhereTheyReadAsZero) {
  dq_mode = 1;
  One_Value_Row row;
  // Set once for the whole loop: the checks read the row without changing it.
  row.set_missing();
  for (const Item_Case& c : kItems) {
    SCOPED_TRACE("item " + std::to_string(c.item));
    int i = 0;
    // Starts at -1 so that the 0.0 expected below proves the check wrote a zero and did not merely
    // leave the variable alone.
    double d = -1;
    // Both of these items are doubles, which is why only d is looked at. A missing value gives
    // them CHECK_OK and no finding; for each other item in the table it is an error.
    const bool reads_zero = c.item == CHECK_AVG_REVENUE_ADJUSTMENT || c.item == CHECK_REVENUE;
    EXPECT_EQ(validate(c.item, row, c.rule->is_int, &i, &d), reads_zero ? CHECK_OK : CHECK_MISSING);
    if (reads_zero) {
      EXPECT_EQ(d, 0.0);
      EXPECT_EQ(take_findings(), std::vector<Finding>{});
    } else {
      EXPECT_EQ(take_findings(), std::vector<Finding>{kMissing});
    }
  }
}

TEST_F(RowChecks, IntegerItemsRefuseValuesThatAreNoWholeInt) {
  dq_mode = 1;
  One_Value_Row row;
  for (const Item_Case& c : kItems) {
    if (!c.rule->is_int) continue;
    SCOPED_TRACE("item " + std::to_string(c.item));
    // Three ways of not being a whole int. 2.5 has a fraction. -0.5 would become 0 if it were
    // truncated first, and some rules accept 0, so the test must come before the conversion. 3e9
    // is whole but above 2147483647, and is reported with the same fractional message.
    for (const auto& [v, text] : {std::pair{2.5, "2.5"}, {-0.5, "-0.5"}, {3e9, "3e+09"}}) {
      int i = 0;
      EXPECT_EQ(validate(c.item, row.set(v), true, &i, nullptr), CHECK_FRACTIONAL);
      EXPECT_EQ(take_findings(), std::vector<Finding>{fractional(text)});
    }
  }
}

TEST_F(RowChecks, ServiceLengthMustBeOneOfTheInstancesLengths) {
  dq_mode = 1;
  // The path is never opened here; the run is started only so that an instance with id 7 exists.
  start_run({{7, "unused"}});
  Belu_Instance* inst = instance(7);
  One_Value_Row row;
  int v = 0;
  // Without a forecast instance (data-quality mode goes on loading such an instance) there is
  // no length at all.
  EXPECT_EQ(validate(CHECK_SERVICE_LENGTH_CONFIGURED, row.set(1), true, &v, nullptr, inst),
            CHECK_INVALID);
  // The instance was passed to the check, so the finding carries its id 7 instead of -1.
  EXPECT_EQ(take_findings(), (std::vector<Finding>{invalid("SERVICE_LENGTH", "1", 7)}));
  ASSERT_TRUE(guarded([&] {
    // The map holds the lengths the instance allows. With 1 and 3 added, 3 is accepted while 2 is
    // refused although it lies between them: the check is for membership, not for a range.
    inst->service_key_map = reverse_map_create(10);
    reverse_map_add(inst->service_key_map, 1);
    reverse_map_add(inst->service_key_map, 3);
  }));
  EXPECT_EQ(validate(CHECK_SERVICE_LENGTH_CONFIGURED, row.set(3), true, &v, nullptr, inst),
            CHECK_OK);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(validate(CHECK_SERVICE_LENGTH_CONFIGURED, row.set(2), true, &v, nullptr, inst),
            CHECK_INVALID);
  EXPECT_EQ(take_findings(), (std::vector<Finding>{invalid("SERVICE_LENGTH", "2", 7)}));
  // The item cannot be checked without an instance.
  EXPECT_FALSE(guarded([&] {
    // Called without the validate helper, which would count the expected error as a failure.
    validate_column_value(CHECK_SERVICE_LENGTH_CONFIGURED, &v, row.adapter(), 0, nullptr);
  }));
}

TEST_F(RowChecks, TableTextCarriesTheReadsClause) {
  dq_mode = 1;
  // Name and clause are given in lower case; the messages show both in capitals, joined by a
  // space.
  One_Value_Row row("product_definition", "order by optimization_instance_id");
  double d = 0;
  EXPECT_EQ(validate(CHECK_REVENUE_PCT, row.set(100.5), false, nullptr, &d), CHECK_INVALID);
  row.set_missing();
  EXPECT_EQ(validate(CHECK_REVENUE_PCT, row, false, nullptr, &d), CHECK_MISSING);
  // Both findings are taken together, in the order they arose. Their table field is the bare name,
  // and only the message text includes the clause.
  const std::vector<Finding> expected = {
      {-1, 2, 1, "PRODUCT_DEFINITION",
       invalid_text("PRODUCT_DEFINITION ORDER BY OPTIMIZATION_INSTANCE_ID", "REVENUE_PCT",
                    "100.5")},
      {-1, -1, 1, "PRODUCT_DEFINITION",
       "Unexpected missing value for VALUE_COL in Table PRODUCT_DEFINITION ORDER BY "
       "OPTIMIZATION_INSTANCE_ID, Row 3."}};
  EXPECT_EQ(take_findings(), expected);
}

TEST_F(RowChecks, ReportOnlyItemsHaveTheirOwnMessages) {
  dq_mode = 1;
  One_Value_Row row;
  // These messages are produced by report_column_message, which is handed the value as ready text
  // and reads nothing from the row's block. The severity is the caller's choice and reaches the
  // finding unchanged.
  const struct {
    int32_t item;
    int32_t severity;
    std::string text;
  } cases[] = {
      {CHECK_PRICE_ID_PRICEABLE, 1,
       "The following value in Table ITEM_TABLE, Row 3, is invalid for a priceable item: "
       "PRICE_ID = -1."},
      {CHECK_PRICE_ID_NON_PRICEABLE, 1,
       "The following value in Table ITEM_TABLE, Row 3, is invalid for a non-priceable item: "
       "PRICE_ID = -1."},
      {CHECK_PRICE_LINKED_PAIR, 0,
       "The following value in Table ITEM_TABLE, Row 3, is invalid: (PRODUCT_ID, "
       "CUSTOMER_SEGMENT_ID) = -1. Price overrides cannot be applied to pairs of product and "
       "customer segment that are price-linked to an anchor."},
      {CHECK_QUANTITY, 0,
       "The following value in Table ITEM_TABLE, Row 3, is invalid: QUANTITY = -1."},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(
        guarded([&] { report_column_message(c.item, "-1", row.adapter(), nullptr, c.severity); }));
    EXPECT_EQ(take_findings(), (std::vector<Finding>{{-1, 2, c.severity, "ITEM_TABLE", c.text}}));
  }
}

TEST_F(RowChecks, UnknownAndReportOnlyItemsAreProgrammingErrors) {
  One_Value_Row row;
  row.set(1);
  // -1 and 52 lie just outside the numbers in kItems, and 28, 29 and 32 are gaps inside it. Item
  // 42 is also absent from that table but is a real check with a test of its own.
  for (int32_t item : {-1, 28, 29, 32, 52}) {
    SCOPED_TRACE(item);
    // Cleared for each item, so that the text found below comes from this item and not from the
    // one before.
    journal().clear();
    double d = 0;
    EXPECT_FALSE(guarded([&] { validate_column_value(item, &d, row.adapter(), 0, nullptr); }));
    EXPECT_NE(journal().text().find("Internal error: unknown data check item."), std::string::npos);
  }
  // Reporting refuses an unknown number as well, not only reading.
  EXPECT_FALSE(guarded([&] { report_column_message(52, "1", row.adapter(), nullptr, 1); }));
}

// Outside data-quality mode an error finding makes the row's instance fatal; a key column read
// before the instance is known makes every instance of the data path fatal.
TEST_F(RowChecks, ErrorFindingsMakeInstancesFatal) {
  const std::string path_a = data_path("a");
  const std::string path_b = data_path("b");
  // Instances 1 and 2 share a data path and 3 has another. This lets the test tell a failure of
  // one instance from a failure of the whole path, and that from a failure of the run.
  start_run({{1, path_a}, {2, path_a}, {3, path_b}});
  ASSERT_TRUE(use_path(path_a));
  One_Value_Row row;
  int v = 0;

  // A warning shows in the status and stops nothing.
  ASSERT_TRUE(guarded([&] { report_column_message(34, "0", row.adapter(), instance(1), 0); }));
  // A severity of 0 leaves the instance usable: the next check on it still reads its row and finds
  // the value invalid.
  EXPECT_EQ(instance(1)->status, BELU_STATUS_WARNING);

  EXPECT_EQ(validate(CHECK_QUANTITY, row.set(0), true, &v, nullptr, instance(1)), CHECK_INVALID);
  EXPECT_TRUE(fatal(1));
  // The instance was known, so the failure stays with instance 1 even though 2 shares its path.
  EXPECT_FALSE(fatal(2));
  EXPECT_NE(journal().text().find("The following optimization instance is set to a fatal error "
                                  "state: OPTIMIZATION_INSTANCE_ID=1."),
            std::string::npos);
  // A fatal instance's later rows are not read: one message per bad row, no cascade.
  journal().clear();
  EXPECT_EQ(validate(CHECK_QUANTITY, row.set(0), true, &v, nullptr, instance(1)),
            CHECK_INSTANCE_FAILED);
  EXPECT_EQ(journal().text(), "");

  // No instance can be named when its own id is unreadable, so the whole current path fails.
  // Instance 2, untouched until now, becomes fatal, and 3 on the other path does not.
  EXPECT_EQ(validate(CHECK_OPTIMIZATION_INSTANCE_ID, row.set(2.5), true, &v, nullptr),
            CHECK_FRACTIONAL);
  EXPECT_TRUE(fatal(2));
  EXPECT_FALSE(fatal(3));
  EXPECT_EQ(validate(CHECK_OPTIMIZATION_INSTANCE_ID, row.set_missing(), true, &v, nullptr),
            CHECK_MISSING);
  // The missing id takes the same route as the fractional one and also stays within the current
  // path.
  EXPECT_FALSE(fatal(3));
}

TEST_F(RowChecks, DataQualityModeCollectsAndChangesNoStatus) {
  const std::string path_a = data_path("a");
  start_run({{1, path_a}, {2, path_a}});
  ASSERT_TRUE(use_path(path_a));
  dq_mode = 1;
  One_Value_Row row;
  int v = 0;
  EXPECT_EQ(validate(CHECK_QUANTITY, row.set(0), true, &v, nullptr, instance(1)), CHECK_INVALID);
  EXPECT_EQ(validate(CHECK_OPTIMIZATION_INSTANCE_ID, row.set_missing(), true, &v, nullptr),
            CHECK_MISSING);
  // The bad quantity belongs to instance 1, while the missing id belongs to none and so carries
  // -1. Outside this mode the same two checks would have made both instances fatal.
  EXPECT_EQ(take_findings(), (std::vector<Finding>{invalid("QUANTITY", "0", 1), kMissing}));
  EXPECT_EQ(instance(1)->status, 0u);
  EXPECT_EQ(instance(2)->status, 0u);
}

TEST_F(RowChecks, KeyColumnsWithoutAnItemAreCheckedForMissingAndFractionalValues) {
  dq_mode = 1;
  One_Value_Row row;
  int v = 0;
  // Reads through read_checked_int_column, which takes no item number and so has no range to
  // apply: -1 passes here, though many items would refuse it.
  const auto read = [&](One_Value_Row& r) {
    int result = -1;
    EXPECT_TRUE(guarded([&] { result = read_checked_int_column(&v, r.adapter(), 0, nullptr); }));
    return result;
  };
  EXPECT_EQ(read(row.set(-1)), CHECK_OK);
  EXPECT_EQ(v, -1);
  EXPECT_EQ(read(row.set(1.25)), CHECK_FRACTIONAL);
  EXPECT_EQ(read(row.set_missing()), CHECK_MISSING);
  EXPECT_EQ(take_findings(), (std::vector<Finding>{fractional("1.25"), kMissing}));
}

}  // namespace

namespace {

// Key columns resolved against the run's maps and an instance's maps: found records, and the
// message of each kind for an unknown key.
class ResolveEntities : public belu_test::Input_Rows_Test {
 protected:
  // The order matters: the table has to be written before it is read, the run and its current path
  // have to be set before the read, and inst_ needs the forecast instance that the read gives it
  // before that instance's attributes can be filled.
  void SetUp() override {
    Input_Rows_Test::SetUp();
    path_ = data_path("a");
    // Instance 7 is mapped to forecast instance 10, and 8 to 20, both with service_start -1. The
    // tests' known and unknown ids follow from these two rows.
    write_table(path_, "instance_map",
                "optimization_instance_id:double,forecast_instance_id:double,"
                "service_start:double\n7,10,-1\n8,20,-1\n");
    start_run({{7, path_}, {8, path_}});
    ASSERT_TRUE(use_path(path_));
    ASSERT_TRUE(read(input_params_instance_map));
    inst_ = instance(7);
    ASSERT_TRUE(guarded([&] {
      // The instance's maps have to be set up before the first record is put into them.
      belu_instance_initialize_maps(inst_, 1, nullptr);
      // The maps are given the addresses of fixture members, so a lookup can be checked by
      // comparing pointers and the records' contents play no part.
      hash_map_record_put(&inst_->res_map, 5, &resource_);
      // Products and resources are keyed by their number. A pair is keyed by text, its two ids
      // joined by an underscore, so keys 1 and 2 are looked up as "1_2".
      hash_map_record_put(&inst_->prod_map, 1, &product_);
      hash_map_record_put(&inst_->prod_cs_map, reinterpret_cast<Hash_Map_Key>("1_2"), &pair_);
      // A pair the instance holds but its forecast instance's attributes do not.
      hash_map_record_put(&inst_->prod_cs_map, reinterpret_cast<Hash_Map_Key>("1_3"), &pair_);
      hash_map_record_put(&inst_->forecast_instance->prod_cs_attr_map,
                          reinterpret_cast<Hash_Map_Key>("1_2"), &attr_);
    }));
    row_.table_name = "demand_forecast";
    // The clause is set to show that it stays out of these messages: they name DEMAND_FORECAST
    // alone, unlike those of the column checks.
    row_.where_clause = "where optimization_instance_id in (7)";
    row_.column_names = names_;
    row_.total_rows = 2;
  }

  // The keys come as a vector because a kind may need one or two of them, in the order of the key.
  // With report 0 an unknown key gives null and no finding.
  void* resolve(int32_t kind, std::vector<int32_t> keys, Belu_Instance* instance,
                int32_t report = 1) {
    void* found = nullptr;
    EXPECT_TRUE(guarded([&] {
      found = resolve_row_entity(kind, keys.data(), instance, &row_, &cmd_, report);
    })) << journal().text();
    return found;
  }

  std::string path_;
  Belu_Instance* inst_ = nullptr;
  Belu_Resource resource_{};
  Belu_Product product_{};
  Belu_Prod_Cs pair_{};
  Prod_Cs_Attr attr_{1, 2, 1};
  const char* names_[1] = {"key"};
  Input_Adapter row_{};
};

// The shape shared by the kinds with a single key below the instance. The id is fixed at 7 because
// these tests look such keys up in inst_.
Finding combination(const std::string& column, int32_t key) {
  return {7, 2, 1, "DEMAND_FORECAST",
          "The following combination in DEMAND_FORECAST table is invalid: "
          "OPTIMIZATION_INSTANCE_ID=7, " +
              column + "=" + std::to_string(key) + "."};
}

TEST_F(ResolveEntities, KnownKeysFindTheirRecords) {
  dq_mode = 1;
  EXPECT_EQ(resolve(ENTITY_FORECAST_INSTANCE, {10}, inst_), inst_->forecast_instance);
  // Forecast instance 20 leads to instance 8. The second key, 3, differs from the stored
  // service_start of -1, and the row is found all the same.
  EXPECT_EQ(resolve(ENTITY_MAPPED_INSTANCE, {20, 3}, nullptr), instance(8));
  EXPECT_EQ(resolve(ENTITY_INSTANCE, {8}, nullptr), instance(8));
  // All three kinds look in the same resource map; they differ only in the column name that the
  // message for an unknown key uses.
  for (int32_t kind : {ENTITY_RESOURCE, ENTITY_FROM_RESOURCE, ENTITY_TO_RESOURCE}) {
    EXPECT_EQ(resolve(kind, {5}, inst_), &resource_);
  }
  EXPECT_EQ(resolve(ENTITY_PRODUCT, {1}, inst_), &product_);
  EXPECT_EQ(resolve(ENTITY_PROD_CS, {1, 2}, inst_), &pair_);
  EXPECT_EQ(take_findings(), std::vector<Finding>{});
}

TEST_F(ResolveEntities, UnknownKeysAreReportedByKind) {
  dq_mode = 1;
  EXPECT_EQ(resolve(ENTITY_FORECAST_INSTANCE, {11}, inst_), nullptr);
  EXPECT_EQ(resolve(ENTITY_INSTANCE, {9}, nullptr), nullptr);
  EXPECT_EQ(resolve(ENTITY_RESOURCE, {6}, inst_), nullptr);
  EXPECT_EQ(resolve(ENTITY_FROM_RESOURCE, {6}, inst_), nullptr);
  EXPECT_EQ(resolve(ENTITY_TO_RESOURCE, {6}, inst_), nullptr);
  EXPECT_EQ(resolve(ENTITY_PRODUCT, {2}, inst_), nullptr);
  // The instance does hold the pair "1_3", but its forecast instance has attributes only for
  // "1_2". A pair must be in both maps to be found.
  EXPECT_EQ(resolve(ENTITY_PROD_CS, {1, 3}, inst_), nullptr);
  EXPECT_EQ(resolve(ENTITY_PRICE, {4}, inst_), nullptr);
  // A forecast instance read before any instance is known: a warning, nothing else.
  EXPECT_EQ(resolve(ENTITY_FORECAST_INSTANCE, {12}, nullptr), nullptr);
  // The findings come in the order of the calls above. The one for forecast instance 12 has no
  // instance, so its id is -1, and its severity is 2 where the others have 1.
  const std::vector<Finding> expected = {
      {7, 1, 1, "DEMAND_FORECAST",
       "Invalid FORECAST_INSTANCE_ID in DEMAND_FORECAST table: FORECAST_INSTANCE_ID=11."},
      {-1, 2, 1, "DEMAND_FORECAST",
       "Invalid OPTIMIZATION_INSTANCE_ID in DEMAND_FORECAST table: OPTIMIZATION_INSTANCE_ID=9."},
      combination("RESOURCE_ID", 6),
      combination("FROM_RESOURCE_ID", 6),
      combination("TO_RESOURCE_ID", 6),
      combination("PRODUCT_ID", 2),
      {7, 2, 1, "DEMAND_FORECAST",
       "The following combination in DEMAND_FORECAST table is invalid: "
       "OPTIMIZATION_INSTANCE_ID=7, PRODUCT_ID=1, CUSTOMER_SEGMENT_ID=3."},
      combination("PRICE_ID", 4),
      {-1, 1, 2, "DEMAND_FORECAST",
       "Invalid FORECAST_INSTANCE_ID in DEMAND_FORECAST table: FORECAST_INSTANCE_ID=12."}};
  EXPECT_EQ(take_findings(), expected);
  // Several errors were reported against instance 7, yet data-quality mode leaves its status at
  // zero.
  EXPECT_EQ(inst_->status, 0u);
  // Looking up only reports nothing.
  EXPECT_EQ(resolve(ENTITY_PRODUCT, {2}, inst_, 0), nullptr);
  EXPECT_EQ(take_findings(), std::vector<Finding>{});
}

TEST_F(ResolveEntities, UnknownKeysMakeTheirInstanceFatal) {
  EXPECT_EQ(resolve(ENTITY_FORECAST_INSTANCE, {12}, nullptr), nullptr);
  // The combined value is zero only if both statuses are, so neither instance was marked by the
  // unknown forecast instance.
  EXPECT_EQ(inst_->status | instance(8)->status, 0u);
  // The caller's own severity: a warning shows as one and stops nothing.
  ASSERT_TRUE(guarded([&] {
    const int32_t key = 4;
    // This variant takes a severity in place of the report flag. With 0 the unknown price leaves
    // only a warning on instance 7, so the product lookup further down still runs and can make it
    // fatal.
    resolve_rev_adjustment_entity(ENTITY_PRICE, &key, &row_, inst_, 0);
  }));
  EXPECT_EQ(inst_->status, BELU_STATUS_WARNING);
  EXPECT_NE(journal().text().find("OPTIMIZATION_INSTANCE_ID=7, PRICE_ID=4."), std::string::npos);

  EXPECT_EQ(resolve(ENTITY_PRODUCT, {2}, inst_), nullptr);
  EXPECT_TRUE(fatal(7));
  // Instance 8 shares the data path, but the failed lookup named instance 7 and stops there.
  EXPECT_FALSE(fatal(8));
  // A fatal instance's keys are not looked up any more.
  EXPECT_EQ(resolve(ENTITY_PRODUCT, {1}, inst_), nullptr);
  // An unknown instance id cannot be given to an instance: the data path's instances fail.
  EXPECT_EQ(resolve(ENTITY_INSTANCE, {9}, nullptr), nullptr);
  // Both instances are on the current path, so the unknown id 9 now takes 8 down too.
  EXPECT_TRUE(fatal(8));
}

TEST_F(ResolveEntities, ProgrammingErrorsEndTheUnitOfWork) {
  const int32_t key[2] = {1, 2};
  // 9 is no entity kind. The instance and keys are valid, so the kind alone causes the error.
  EXPECT_FALSE(guarded([&] { resolve_row_entity(9, key, inst_, &row_, &cmd_, 1); }));
  EXPECT_NE(journal().text().find("Internal error: unknown BELU entity."), std::string::npos);
  // A product is looked up in an instance's own map, so a null instance is an error in the calling
  // code and not a finding about the data. Kinds such as ENTITY_INSTANCE, resolved before an
  // instance is known, do accept null.
  EXPECT_FALSE(guarded([&] { resolve_row_entity(ENTITY_PRODUCT, key, nullptr, &row_, &cmd_, 1); }));
  EXPECT_NE(journal().text().find("Null reference to optimization instance. Instance is always "
                                  "part of the primary key!"),
            std::string::npos);
  EXPECT_FALSE(
      guarded([&] { resolve_row_entity(ENTITY_PRODUCT, nullptr, inst_, &row_, &cmd_, 1); }));
}

}  // namespace
