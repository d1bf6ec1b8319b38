#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "Solver/Krylov/TrueResidualWatch.h"

using namespace kestrolin;

namespace
{
using Verdict = TrueResidualWatch::Verdict;

// Observes r(step) every `every` steps up to `steps`; returns the step of the first stop and its
// verdict, or (steps, Go).
template <class Residual>
std::pair<int, Verdict> Watch(int window, double factor, int every, int steps, Residual r)
{
  TrueResidualWatch watch;
  watch.Start(window, factor, r(0));
  for (int k = every; k <= steps; k += every)
  {
    const Verdict v = watch.Observe(k, r(k));
    if (v != Verdict::Go)
      return {k, v};
  }
  return {steps, Verdict::Go};
}
}

TEST(TrueResidualWatch, StopsOnlyRunsThatStagnateOrDiverge)
{
  const struct
  {
    const char* name;
    int window;
    double factor;
    int every;
    double (*residual)(int);
    int stopStep;
    Verdict verdict;
  } cases[] = {
    // Halving every 900 steps is enough over a window of 1000.
    {"SteadyFall", 1000, 1e5, 40, [](int k) { return std::pow(0.5, k / 900.0); }, 5000,
     Verdict::Go},
    // Not below half its start after 1000 steps.
    {"Plateau", 1000, 1e5, 200, [](int k) { return k < 300 ? 1.0 - 1e-3 * k : 0.7; }, 1000,
     Verdict::Stagnated},
    {"LatePlateau", 1000, 1e5, 200,
     [](int k) { return k < 1500 ? std::pow(0.5, k / 100.0) : std::pow(0.5, 15.0); }, 2600,
     Verdict::Stagnated},
    // A rise, then a fall below half the start within the window, is no stagnation.
    {"RiseThenFall", 1000, 1e5, 200,
     [](int k) { return k < 300 ? 1.0 + k : 301.0 * std::pow(0.5, (k - 300) / 50.0); }, 5000,
     Verdict::Go},
    {"Diverges", 1000, 1e5, 100, [](int k) { return std::pow(10.0, k / 100.0); }, 600,
     Verdict::Diverged},
    {"DivergenceOff", 1000, 0.0, 100, [](int k) { return std::pow(10.0, k / 500.0); }, 1000,
     Verdict::Stagnated},
    {"StagnationOff", 0, 1e5, 100, [](int) { return 1.0; }, 5000, Verdict::Go},
    // GMRES observes every cycle; only samples a fifth of the window apart count, and the window
    // still spans its steps.
    {"FrequentObservations", 1000, 1e5, 30, [](int) { return 2.0; }, 1050, Verdict::Stagnated},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto stop = Watch(c.window, c.factor, c.every, 5000, c.residual);
    EXPECT_EQ(stop.second, c.verdict);
    EXPECT_EQ(stop.first, c.stopStep);
  }
}

TEST(TrueResidualWatch, SamplesAFifthOfTheWindowApart)
{
  TrueResidualWatch watch;
  watch.Start(1000, 1e5, 1.0);
  EXPECT_EQ(watch.SampleEvery(), 200);
  EXPECT_TRUE(watch.Due(400));
  EXPECT_FALSE(watch.Due(401));
  watch.Start(3, 0.0, 1.0);
  EXPECT_EQ(watch.SampleEvery(), 1);
  watch.Start(0, 1e5, 1.0);
  EXPECT_EQ(watch.SampleEvery(), 100);
  watch.Start(0, 0.0, 1.0);
  EXPECT_FALSE(watch.Active());
  EXPECT_FALSE(watch.Due(100));
}
