#pragma once

#include <vector>

#include "Basic/Log.h"
#include "Solver/Kernels/IsNaN.h"

namespace kestrolin
{
// The frame the preconditioned conjugate-gradient and the biconjugate-gradient routines share:
// header lines, then steps until ρ = ‖r‖² ≤ tolerance² (tested before each step), a NaN in ρ, or
// the step limit.

inline void LogKrylovHeader(const char* name, double tolerance, int maxSteps)
{
  Log(1, "%s:", name);
  Log(1, "-Tolerance:   %.5e", tolerance);
  Log(1, "-MaxSteps:    %i", maxSteps);
}

// Where the step lines' r·r values go as well, when a solve report wants them: set for one run by
// KrylovSolver::Calculate, null otherwise. One value per step line, whatever the log level, while
// the room reserved for them lasts (recording never allocates).
inline thread_local std::vector<double>* recordedSteps = nullptr;

inline void RecordStep(double rho)
{
  if (recordedSteps != nullptr && recordedSteps->size() < recordedSteps->capacity())
    recordedSteps->push_back(rho);
}

// Per-step lines (level 2) of the two families.
inline void LogConjugateStep(int k, double rho)
{
  Log(2, "%5i  %.5e", k, rho);
  RecordStep(rho);
}
inline void LogBiconjugateStep(int k, double rho)
{
  Log(2, "-Step: %5i, r'*r = % .5e", k, rho);
  RecordStep(rho);
}

// How the last RunKrylovSteps of this thread ended: the steps it completed and whether a NaN
// ended it (the return value leaves both out when it is −1).
struct KrylovRunEnd
{
  int steps = 0;
  bool metNaN = false;
};
inline thread_local KrylovRunEnd lastKrylovRun;

// `step()` carries out one step and returns the new ρ; logStep writes its line. Returns the
// completed steps on convergence, −1 on NaN (no step count logged) or at the step limit.
template <class Step>
int RunKrylovSteps(const char* name, double tolerance, int maxSteps, double rho,
                   void (*logStep)(int, double), Step&& step)
{
  Log(2, "-Step  r'*r");
  const double tolerance2 = tolerance * tolerance;
  int k = 0;
  for (; k < maxSteps; ++k)
  {
    if (IsNaN(rho))
    {
      Log(1, "-[Warning] %s got NaN.", name);
      lastKrylovRun = {k, true};
      return -1;
    }
    if (tolerance2 >= rho)
      break;
    rho = step();
    logStep(k, rho);
  }
  Log(1, "-Total steps: %i", k);
  lastKrylovRun = {k, false};
  if (k < maxSteps)
    return k;
  Log(1, "-[Warning] %s did not converge in %i steps", name, maxSteps);
  return -1;
}
}
