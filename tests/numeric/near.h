// Comparison of computed values with references at a relative tolerance.
#ifndef BELU_TESTS_NUMERIC_NEAR_H
#define BELU_TESTS_NUMERIC_NEAR_H

#include <gtest/gtest.h>

#include <cmath>

namespace belu_test {

// |got - expected| within tol relative to max(|expected|, floor).
inline ::testing::AssertionResult near(double got, double expected, double tol,
                                       double floor = 0.0) {
  const double scale = std::fmax(std::fabs(expected), floor);
  if (std::fabs(got - expected) <= tol * scale) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got << ", expected " << expected
                                       << ", relative error " << std::fabs(got - expected) / scale;
}

}  // namespace belu_test

#endif
