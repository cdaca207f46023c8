// Generated hotel-shaped linear programmes, row-wise as the LP solver extension loads them:
// room types x nights of capacity rows ('L'), one house row per night ('L'), and columns for
// stays (room type, arrival, length, price point) up to their demand, overbooked rooms per room
// type and night at a cost, and upgrades from each room type into the next one. Maximises
// revenue. Shared by the LP tests and the benchmark.
#ifndef BELU_TESTS_LP_HOTEL_LP_H
#define BELU_TESTS_LP_HOTEL_LP_H

#include <cfloat>
#include <cstdint>
#include <random>
#include <vector>

namespace belu_lp_test {

struct Row_Lp {
  int32_t columns = 0;
  int32_t rows = 0;
  int32_t sense = -1;
  std::vector<double> objective, lower, upper;
  std::vector<char> row_senses;
  std::vector<double> rhs;
  std::vector<int32_t> row_starts{0};
  std::vector<int32_t> column_indexes;
  std::vector<double> values;

  int32_t nonzeros() const { return static_cast<int32_t>(values.size()); }
  int32_t add_column(double cost, double lo, double up) {
    objective.push_back(cost);
    lower.push_back(lo);
    upper.push_back(up);
    return columns++;
  }
  void add_row(char sense_of_row, double b, const std::vector<std::pair<int32_t, double>>& terms) {
    for (const auto& [column, value] : terms) {
      column_indexes.push_back(column);
      values.push_back(value);
    }
    row_senses.push_back(sense_of_row);
    rhs.push_back(b);
    row_starts.push_back(nonzeros());
    ++rows;
  }
};

struct Hotel_Shape {
  int rooms;    // room types
  int nights;   // nights of the horizon
  int lengths;  // lengths of stay 1..lengths
  int prices;   // price points per stay
  unsigned seed;
};

// Integer draws only, so every platform's std::mt19937 gives the same programme.
inline Row_Lp hotel_lp(const Hotel_Shape& shape) {
  std::mt19937 draw(shape.seed);
  auto uniform = [&](int lo, int hi) { return lo + static_cast<int>(draw() % (hi - lo + 1)); };
  Row_Lp lp;
  const int R = shape.rooms, S = shape.nights;
  std::vector<std::vector<std::pair<int32_t, double>>> capacity(static_cast<size_t>(R * S));
  std::vector<std::vector<std::pair<int32_t, double>>> house(static_cast<size_t>(S));
  for (int r = 0; r < R; ++r) {
    for (int a = 0; a < S; ++a) {
      for (int l = 1; l <= shape.lengths; ++l) {
        for (int g = 0; g < shape.prices; ++g) {
          const double rate = 80.0 + 20.0 * r + 15.0 * g + uniform(0, 40);
          const double demand = uniform(0, 12) / (1.0 + g);
          const int x = lp.add_column(rate * l, 0.0, demand);
          for (int n = a; n < a + l && n < S; ++n) capacity[r * S + n].push_back({x, 1.0});
        }
      }
    }
  }
  for (int r = 0; r < R; ++r) {
    for (int n = 0; n < S; ++n) {
      const int v = lp.add_column(-(150.0 + 10.0 * r), 0.0, 2.0 + r % 3);
      capacity[r * S + n].push_back({v, -1.0});
      house[n].push_back({v, 1.0});
    }
  }
  for (int r = 0; r + 1 < R; ++r) {
    for (int n = 0; n < S; ++n) {
      const int y = lp.add_column(-1.0, 0.0, DBL_MAX);
      capacity[r * S + n].push_back({y, -1.0});
      capacity[(r + 1) * S + n].push_back({y, 1.0});
    }
  }
  for (int r = 0; r < R; ++r) {
    for (int n = 0; n < S; ++n) lp.add_row('L', 20.0 + uniform(0, 30), capacity[r * S + n]);
  }
  for (int n = 0; n < S; ++n) lp.add_row('L', 3.0, house[n]);
  return lp;
}

}  // namespace belu_lp_test

#endif
