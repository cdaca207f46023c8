// The input-table catalogue: the descriptors' common settings, the tables whose empty read
// ends the loading, and the revenue adjustment queries as the table services run them.
#include "model/input_tables.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "model/input_rows_fixture.h"
#include "service/io/column_access.h"

namespace {

// Checks the descriptor catalogue as plain data, then runs the two revenue adjustment queries on a
// small CSV table. The catalogue test reads no table; it walks the descriptors and gathers the
// required ones in a set. The query test formats a filter into the SQL, hands the text to an
// adapter, and gathers the rows through a callback into a vector that is compared whole, so row
// order counts. The table must be written and its folder made the data path before a query runs.
bool lower_case(const char* text) {
  for (const char* c = text; *c; ++c) {
    // The cast is needed because isupper is undefined for negative char values.
    if (std::isupper(static_cast<unsigned char>(*c))) return false;
  }
  return true;
}

TEST(InputTables, DescriptorsShareTheirSettings) {
  ASSERT_EQ(input_params_catalogue_size, 37);
  std::set<std::string> required;
  for (int i = 0; i < input_params_catalogue_size; ++i) {
    const Input_Adapter_Params& p = *input_params_catalogue[i];
    SCOPED_TRACE(p.table_name);
    EXPECT_EQ(p.db_type, 1);
    EXPECT_TRUE(lower_case(p.table_name));
    ASSERT_GT(p.num_columns, 0);
    for (int c = 0; c < p.num_columns; ++c) {
      // Stops the test here, since lower_case would dereference a null name.
      ASSERT_NE(p.column_names[c], nullptr);
      EXPECT_TRUE(lower_case(p.column_names[c]));
    }
    // The name list ends with a null exactly at num_columns, so the count and the list must change
    // together.
    EXPECT_EQ(p.column_names[p.num_columns], nullptr);
    EXPECT_NE(p.row_callback, nullptr);
    EXPECT_EQ(p.context, nullptr);
    EXPECT_EQ(p.partition, 0);
    EXPECT_EQ(p.sk_filter_column, nullptr);
    EXPECT_EQ(p.sk_filter2_column, nullptr);
    EXPECT_EQ(p.distinct, 0);
    EXPECT_EQ(p.sql_text, nullptr);
    EXPECT_EQ(p.input_subdir, nullptr);
    if (p.required)
      required.insert(std::string(p.table_name) + "/" + std::to_string(p.num_columns));
  }
  EXPECT_EQ(required,
            (std::set<std::string>{"customer_segment_product_attr/4", "price_grid_forecast/5",
                                   "product_definition/3", "resource_capacity/3"}));
}

class RevenueAdjustmentQuery : public belu_test::Input_Rows_Test {
 protected:
  static int collect(void* context, Input_Adapter* a, Command*) {
    auto* rows = static_cast<std::vector<std::vector<double>>*>(context);
    std::vector<double> row;
    for (int i = 0; i < a->num_columns; ++i) {
      // Integer columns are widened to double so that a row fits one vector type.
      row.push_back(a->column_types_cd[i] == IO_COLUMN_TYPE_CD_INT ? io_get_int(a, i)
                                                                   : io_get_double(a, i));
    }
    rows->push_back(row);
    return 0;
  }
  // sql is a printf format that takes filter as its string argument; a result over 1023 characters
  // would be cut off.
  std::vector<std::vector<double>> run(const char* sql, const char* filter) {
    char text[1024];
    std::snprintf(text, sizeof text, sql, filter);
    Input_Adapter_Params p{};
    p.db_type = 1;
    p.table_name = "revenue_adjustment";
    p.sql_text = text;
    p.row_callback = collect;
    std::vector<std::vector<double>> rows;
    // The callback writes into this local, which outlives the adapter destroyed below.
    p.context = &rows;
    EXPECT_TRUE(guarded([&] {
      Input_Adapter* a = input_adapter_create(&p);
      EXPECT_EQ(a->num_columns, 8);
      input_adapter_read(a);
      input_adapter_destroy(a);
    })) << journal().text();
    return rows;
  }
};

TEST_F(RevenueAdjustmentQuery, BothFormsRunOnTheTableServices) {
  const std::string path = data_path("a");
  std::string csv;
  for (int c = 0; c < 8; ++c) {
    csv += std::string(c ? "," : "") + input_params_revenue_adjustment_columns[c] + ":double";
  }
  // Instance 2 sits between rows of instance 1, which are unsorted: the first query returns the
  // second, fourth and first rows, in that order.
  csv += "\n1,1,1,3,2,2,5,1\n1,1,1,2,1,1,6,2\n2,1,1,1,1,1,7,1\n1,1,1,2,1,2,8,1\n";
  write_table(path, "revenue_adjustment", csv);
  ASSERT_TRUE(use_path(path));
  using Rows = std::vector<std::vector<double>>;
  EXPECT_EQ(run(revenue_adjustment_sql, "where optimization_instance_id in (1)"),
            (Rows{{1, 1, 1, 2, 1, 1, 6, 2}, {1, 1, 1, 2, 1, 2, 8, 1}, {1, 1, 1, 3, 2, 2, 5, 1}}));
  // This form gives 0 in the fourth column, where the table holds 1.
  EXPECT_EQ(run(revenue_adjustment_sql_dp, "where optimization_instance_id in (2)"),
            (Rows{{2, 1, 1, 0, 1, 1, 7, 1}}));
}

}  // namespace
