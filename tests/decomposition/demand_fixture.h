// Test support for the demand steps of workflow 1: price-point cells of a pair written field
// by field, a manager made without the steps its creation would call, and the rows of a
// written table read back.
#ifndef BELU_TESTS_DECOMPOSITION_DEMAND_FIXTURE_H
#define BELU_TESTS_DECOMPOSITION_DEMAND_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "../../host/ext/zredcm/csv.h"
#include "base/memory.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"

namespace belu_test {

// One price point: its price, revenue adjustment, remaining demand and standard deviation.
struct Point {
  double price;
  double adj;
  double mean;
  double std;
};

template <typename T>
T* pool_new(size_t count = 1) {
  return static_cast<T*>(base_malloc(sizeof(T) * count, __FILE__, __LINE__, "demand_fixture"));
}

// Sets the price points (and cancellation forecast, when given) of the pair's cell at night
// slot and service key; window -1 for a pair without booking windows.
inline void set_cell(Belu_Instance* instance, Belu_Prod_Cs* pair, int32_t night, int32_t key,
                     int32_t window, const std::vector<Point>& points,
                     const NoShowFcst* noshow = nullptr) {
  const int32_t slots = instance->service_length;
  const int32_t keys = instance->service_key_map->max_keys;
  Price_Point_Demand* cell = pool_new<Price_Point_Demand>();
  opt_ref_list_init(&cell->prices, 2);
  for (const Point& p : points) {
    auto* pd = pool_new<Price_Demand>();
    pd->price_id = static_cast<int32_t>(cell->prices.size) + 1;
    pd->price = p.price;
    pd->revenue_adjustment = p.adj;
    pd->demand = p.mean;
    pd->demand_std = p.std;
    opt_ref_list_append(&cell->prices, pd);
  }
  if (noshow != nullptr) {
    cell->noshow = pool_new<NoShowFcst>();
    *cell->noshow = *noshow;
  }
  if (window < 0) {
    pair->has_booking_windows = 0;
    if (pair->ppd == nullptr) {
      pair->ppd = pool_new<Price_Point_Demand**>(slots);
      for (int32_t d = 0; d < slots; ++d) pair->ppd[d] = pool_new<Price_Point_Demand*>(keys);
    }
    pair->ppd[night][key] = cell;
    return;
  }
  const int32_t windows = instance->booking_window_map->max_keys;
  pair->has_booking_windows = 1;
  if (pair->ppd_bw == nullptr) {
    pair->ppd_bw = pool_new<Price_Point_Demand***>(slots);
    for (int32_t d = 0; d < slots; ++d) {
      pair->ppd_bw[d] = pool_new<Price_Point_Demand**>(keys);
      for (int32_t k = 0; k < keys; ++k)
        pair->ppd_bw[d][k] = pool_new<Price_Point_Demand*>(windows);
    }
  }
  pair->ppd_bw[night][key][window] = cell;
}

inline int32_t no_wash(Belu_Opt_Manager*) {
  return 0;
}

// A manager whose creation skips the bookings on hand (the instances here have none).
inline Belu_Opt_Manager* make_demand_manager(Belu_Instance* instance) {
  static Belu_Opt_Steps steps = [] {
    Belu_Opt_Steps s = *belu_opt_default_steps();
    s.onbook_wash_los = no_wash;
    return s;
  }();
  return belu_opt_manager_create_with_steps(instance, &steps);
}

// The data rows of a table file, each split at its commas (header left out).
inline std::vector<std::vector<std::string>> table_rows(const std::string& file) {
  std::string csv;
  std::string error;
  EXPECT_TRUE(zr::zredcm::export_csv(file, &csv, &error)) << error;
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(csv);
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string> fields;
    std::string field;
    std::istringstream cells(line);
    while (std::getline(cells, field, ',')) fields.push_back(field);
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    rows.push_back(fields);
  }
  return rows;
}

inline double number(const std::string& text) {
  return std::strtod(text.c_str(), nullptr);
}

// Expects the rows of a table file to be `expected`, number by number within tolerance; a NaN
// expects the missing value (an empty field).
inline void expect_table_rows(const std::string& file,
                              const std::vector<std::vector<double>>& expected, double tolerance) {
  SCOPED_TRACE(file);
  const auto rows = table_rows(file);
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), expected[i].size()) << "row " << i;
    for (size_t c = 0; c < rows[i].size(); ++c) {
      if (std::isnan(expected[i][c])) {
        EXPECT_EQ(rows[i][c], "") << "row " << i << " column " << c;
      } else {
        EXPECT_NEAR(number(rows[i][c]), expected[i][c], tolerance)
            << "row " << i << " column " << c;
      }
    }
  }
}

}  // namespace belu_test

#endif
