#pragma once

#include <math.h>

namespace kestrolin
{
// A sum of squares that neither overflows nor underflows: √(Σ v²) of values from 1e-300 to 1e300
// comes out right. Blue's three accumulators, as in LAPACK's dnrm2: a value below tsml is scaled
// up by ssml before it is squared, one above tbig down by sbig, the others are squared as they
// are. A NaN anywhere gives NaN, an infinity +∞. Partial sums of ranges merge with Merge.
class ScaledSquares
{
public:
  void Add(double v)
  {
    const double a = fabs(v);
    if (a > tbig)
      big += (a * sbig) * (a * sbig);
    else if (a < tsml)
      small += (a * ssml) * (a * ssml);
    else
      medium += a * a; // NaN lands here and stays
  }

  void Merge(const ScaledSquares& other)
  {
    big += other.big;
    medium += other.medium;
    small += other.small;
  }

  // √(Σ v²).
  double Norm() const
  {
    if (big > 0.0)
    {
      // The medium sum matters only as far as it shows at the big scale (NaN passes on).
      const double total = big + (medium * sbig) * sbig;
      return sqrt(total) / sbig;
    }
    if (small > 0.0)
    {
      if (!(medium > 0.0) && medium == medium)
        return sqrt(small) / ssml;
      // Both: the larger root carries the sum, the smaller adds its share.
      const double m = sqrt(medium), s = sqrt(small) / ssml;
      const double high = m > s ? m : s, low = m > s ? s : m;
      return high * sqrt(1.0 + (low / high) * (low / high));
    }
    return sqrt(medium);
  }

private:
  // 2^−511, 2^486, 2^537, 2^−538 for binary64.
  static constexpr double tsml = 0x1p-511;
  static constexpr double tbig = 0x1p486;
  static constexpr double ssml = 0x1p537;
  static constexpr double sbig = 0x1p-538;

  double big = 0.0, medium = 0.0, small = 0.0;
};
}
