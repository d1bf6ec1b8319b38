#include <gtest/gtest.h>

#include <math.h>

#include <limits>
#include <vector>

#include "Solver/Kernels/ScaledSquares.h"

using namespace kestrolin;

namespace
{
double NormOf(const std::vector<double>& values)
{
  ScaledSquares s;
  for (double v : values)
    s.Add(v);
  return s.Norm();
}
}

// √(Σ v²) across the whole range of binary64, where plain squares overflow or underflow.
TEST(ScaledSquares, NormsAcrossTheRangeOfDoubles)
{
  const double inf = std::numeric_limits<double>::infinity();
  const struct
  {
    std::vector<double> values;
    double norm;
  } cases[] = {
    {{}, 0.0},
    {{0.0, 0.0}, 0.0},
    {{3.0, -4.0}, 5.0},
    {{1e-300, 1e-300}, sqrt(2.0) * 1e-300},
    {{3e-320, 4e-320}, 5e-320},     // subnormal values
    {{1e300, -1e300}, sqrt(2.0) * 1e300},
    {{3e200, 4e200}, 5e200},
    {{1e-200, 1.0}, 1.0},           // small and medium: the medium one carries the sum
    {{1e-154, 1e-154, 1e-154, 1e-154}, 2e-154}, // both sides of the small threshold
    {{1e300, 1.0}, 1e300},
  };
  for (const auto& c : cases)
  {
    const double got = NormOf(c.values);
    EXPECT_NEAR(got, c.norm, 4e-16 * c.norm) << (c.values.empty() ? 0.0 : c.values[0]);
  }
  EXPECT_EQ(NormOf({-inf, 1.0}), inf);
  EXPECT_TRUE(isnan(NormOf({1e-300, NAN})));
  EXPECT_TRUE(isnan(NormOf({1e300, NAN})));
  EXPECT_TRUE(isnan(NormOf({NAN, 2.0})));
}

// Partial sums of ranges merge to the norm of the whole.
TEST(ScaledSquares, MergedPartsGiveTheWhole)
{
  std::vector<double> values;
  for (int k = 0; k < 300; ++k)
    values.push_back(pow(10.0, -300 + 2 * k) * (k % 2 ? -1 : 1));
  ScaledSquares whole, left, right;
  for (size_t k = 0; k < values.size(); ++k)
  {
    whole.Add(values[k]);
    (k < 137 ? left : right).Add(values[k]);
  }
  left.Merge(right);
  EXPECT_EQ(left.Norm(), whole.Norm());
  // 1e298·√(1 + 1e-4 + 1e-8 + …)
  EXPECT_NEAR(whole.Norm(), 1e298 / sqrt(1 - 1e-4), 1e284);
}
