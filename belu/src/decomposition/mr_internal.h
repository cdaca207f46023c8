// Helpers shared by the two halves of the marginal-revenue step.
#ifndef BELU_DECOMPOSITION_MR_INTERNAL_H
#define BELU_DECOMPOSITION_MR_INTERNAL_H

#include <cstdint>

struct Belu_Instance;
struct Belu_Prod_Cs;
struct Price_Point_Demand;

// Ratios of demands and revenues: none below this denominator.
constexpr double kRatioFloor = 1e-32;
inline double mr_ratio(double numerator, double denominator) {
  return denominator > kRatioFloor ? numerator / denominator : 0.0;
}
// The share of total that is lost when retained is kept: a cancellation or no-show rate.
inline double mr_loss_rate(double retained, double total) {
  return total > kRatioFloor ? 1.0 - retained / total : 0.0;
}

// The pair's control type is exactly code.
bool mr_code_is(const Belu_Prod_Cs* pair, const char* code);
// The pair's demand and prices are held per booking window.
bool mr_by_booking_window(const Belu_Prod_Cs* pair);
// The pair's price-point cell of a night and service-length index (and booking window when
// by_window), or none when the pair has no cells there.
Price_Point_Demand* mr_price_cell(const Belu_Prod_Cs* pair, bool by_window, int32_t night,
                                  int32_t los_idx, int32_t window);
int32_t mr_price_count(const Price_Point_Demand* cell);
// The run's workflow; the instance's when the thread runs no command.
int32_t mr_workflow(const Belu_Instance* instance);

#endif
