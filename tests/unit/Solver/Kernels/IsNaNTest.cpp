/*
 * Checks that IsNaN separates NaNs, whether quiet, negated, signaling or computed, from
 * infinities, zeros and the extreme finite values.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <limits>

#include "Solver/Kernels/IsNaN.h"

using namespace kestrolin;

TEST(IsNaN, TrueExactlyForNaNs)
{
  const double infinity = std::numeric_limits<double>::infinity();
  for (double value : {infinity, -infinity, 0.0, -0.0, DBL_MAX, -DBL_MAX, DBL_MIN,
                       std::numeric_limits<double>::denorm_min(), 1.0})
    EXPECT_FALSE(IsNaN(value)) << value;
  EXPECT_TRUE(IsNaN(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_TRUE(IsNaN(-std::numeric_limits<double>::quiet_NaN()));
  EXPECT_TRUE(IsNaN(std::numeric_limits<double>::signaling_NaN()));
  EXPECT_TRUE(IsNaN(infinity - infinity));
  // All exponent bits set and only the lowest fraction bit: one less would be infinity.
  uint64_t smallestPayload = 0x7FF0000000000001ull;
  double nan;
  memcpy(&nan, &smallestPayload, sizeof nan);
  EXPECT_TRUE(IsNaN(nan));
}
