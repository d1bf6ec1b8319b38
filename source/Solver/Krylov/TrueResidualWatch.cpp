#include "Solver/Krylov/TrueResidualWatch.h"

namespace kestrolin
{
void TrueResidualWatch::Start(int window, double divergenceFactor, double startResidual)
{
  this->window = window > 0 ? window : 0;
  this->divergenceFactor = divergenceFactor > 0.0 ? divergenceFactor : 0.0;
  start = startResidual;
  first = 0;
  count = 0;
  anyBefore = false;
  bestBefore = 0.0;
  lastResidual = lastReference = 0.0;
  Observe(0, startResidual);
}

int TrueResidualWatch::SampleEvery() const
{
  if (window == 0)
    return 100;
  return window >= 5 ? window / 5 : 1;
}

TrueResidualWatch::Verdict TrueResidualWatch::Observe(int step, double residual)
{
  lastResidual = residual;
  // Divergence: beyond the factor of the start (a NaN is a breakdown, met by the routine).
  if (divergenceFactor > 0.0 && residual > divergenceFactor * start)
  {
    lastReference = divergenceFactor * start;
    return Verdict::Diverged;
  }
  if (window == 0)
    return Verdict::Go;
  // A routine that observes more often than SampleEvery (GMRES with short cycles) keeps only
  // samples that far apart, so a window holds at most six.
  if (count > 0 && step - steps[(first + count - 1) % slots] < SampleEvery())
    return Verdict::Go;
  // Samples older than the window leave it; the best of them is what the window must halve.
  while (count > 0 && steps[first] <= step - window)
  {
    if (!anyBefore || residuals[first] < bestBefore)
      bestBefore = residuals[first];
    anyBefore = true;
    first = (first + 1) % slots;
    --count;
  }
  if (count == slots) // cannot happen with samples SampleEvery() apart; keeps the ring whole
  {
    first = (first + 1) % slots;
    --count;
  }
  const int at = (first + count) % slots;
  steps[at] = step;
  residuals[at] = residual;
  ++count;
  if (!anyBefore)
    return Verdict::Go;
  double bestWithin = residuals[first];
  for (int k = 1; k < count; ++k)
  {
    const double r = residuals[(first + k) % slots];
    if (r < bestWithin)
      bestWithin = r;
  }
  if (bestWithin > 0.5 * bestBefore)
  {
    lastResidual = bestWithin;
    lastReference = 0.5 * bestBefore;
    return Verdict::Stagnated;
  }
  return Verdict::Go;
}
}
