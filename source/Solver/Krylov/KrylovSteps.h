#pragma once

#include <math.h>

#include <vector>

#include "Basic/Log.h"
#include "Basic/PeerWatch.h"
#include "Solver/Kernels/IsNaN.h"
#include "Solver/Krylov/TrueResidualWatch.h"

namespace kestrolin
{
// The frame the preconditioned conjugate-gradient and the biconjugate-gradient routines share:
// header lines, then steps until ρ = ‖r‖² ≤ tolerance² (tested before each step), a NaN in ρ, the
// step limit, or an early stop of the true-residual watch.

// What KrylovSolver::Calculate sets for one run of a routine: the steps the solve has done before
// it (a run that goes on from the true residual numbers its steps on from them and writes no
// header again), the watch of the true residual and how to measure it for the current x.
struct KrylovRunFrame
{
  int stepsBefore = 0;
  bool continued = false;
  TrueResidualWatch* watch = nullptr;    // null: no early stops
  int window = 0;                        // the watch's settings, for StartWatch
  double divergenceFactor = 0.0;
  double (*trueResidual)(void*) = nullptr; // ‖b − A·x‖ of the free equations, for x as it stands
  void* measured = nullptr;
};
inline thread_local KrylovRunFrame* runFrame = nullptr;

inline int StepsBefore()
{
  return runFrame != nullptr ? runFrame->stepsBefore : 0;
}

// The header of a run; a continuation writes none.
inline void LogKrylovHeader(const char* name, double tolerance, int maxSteps)
{
  if (runFrame != nullptr && runFrame->continued)
    return;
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

// Where the steps go as they are taken, for a client that asked for progress: set by the command
// loop for one solve, null otherwise. `emit` gets the step's number and √ρ of every step whose
// number is a multiple of `every`; it may raise (a client that has gone).
struct ProgressSink
{
  void (*emit)(void* context, int step, double residual) = nullptr;
  void* context = nullptr;
  int every = 1;
};
inline thread_local ProgressSink* progressSink = nullptr;

inline void ReportStep(int k, double rho)
{
  RecordStep(rho);
  ProgressSink* sink = progressSink;
  if (sink != nullptr && k % sink->every == 0)
    sink->emit(sink->context, k, sqrt(rho));
}

// Per-step lines (level 2) of the two families.
inline void LogConjugateStep(int k, double rho)
{
  Log(2, "%5i  %.5e", k, rho);
  ReportStep(k, rho);
}
inline void LogBiconjugateStep(int k, double rho)
{
  Log(2, "-Step: %5i, r'*r = % .5e", k, rho);
  ReportStep(k, rho);
}

// How the last RunKrylovSteps of this thread ended: the steps it completed, whether a NaN ended
// it, and whether the watch stopped it (the return value leaves these out when it is −1).
struct KrylovRunEnd
{
  int steps = 0;
  bool metNaN = false;
  TrueResidualWatch::Verdict stop = TrueResidualWatch::Verdict::Go;
  const char* name = "";
};
inline thread_local KrylovRunEnd lastKrylovRun;

// The first run of a solve starts the watch from the residual ‖b − A·x₀‖ it computed (ρ = its
// square), so the start costs no product of its own.
inline void StartWatch(double rho)
{
  KrylovRunFrame* frame = runFrame;
  if (frame != nullptr && frame->watch != nullptr && !frame->continued)
    frame->watch->Start(frame->window, frame->divergenceFactor, sqrt(rho));
}

// The watch's verdict on the true residual after `step` steps of the solve (counted over its
// continuations), when a sample is due then; Go otherwise.
inline TrueResidualWatch::Verdict WatchStep(int step)
{
  KrylovRunFrame* frame = runFrame;
  if (frame == nullptr || frame->watch == nullptr || !frame->watch->Due(step))
    return TrueResidualWatch::Verdict::Go;
  return frame->watch->Observe(step, frame->trueResidual(frame->measured));
}

// `step()` carries out one step and returns the new ρ; logStep writes its line. Returns the
// completed steps on convergence, −1 on NaN (no step count logged), at the step limit or when the
// watch stops the run.
template <class Step>
int RunKrylovSteps(const char* name, double tolerance, int maxSteps, double rho,
                   void (*logStep)(int, double), Step&& step)
{
  const int before = StepsBefore();
  if (before == 0)
    Log(2, "-Step  r'*r");
  StartWatch(rho);
  const double tolerance2 = tolerance * tolerance;
  int k = 0;
  for (; k < maxSteps; ++k)
  {
    if (IsNaN(rho))
    {
      Log(1, "-[Warning] %s got NaN.", name);
      lastKrylovRun = {k, true, TrueResidualWatch::Verdict::Go, name};
      return -1;
    }
    if (tolerance2 >= rho)
      break;
    rho = step();
    logStep(before + k, rho);
    PeerWatch::Check("RunKrylovSteps");
    if (!(tolerance2 >= rho))
    {
      const TrueResidualWatch::Verdict verdict = WatchStep(before + k + 1);
      if (verdict != TrueResidualWatch::Verdict::Go)
      {
        Log(1, "-Total steps: %i", before + k + 1);
        lastKrylovRun = {k + 1, false, verdict, name};
        return -1;
      }
    }
  }
  Log(1, "-Total steps: %i", before + k);
  lastKrylovRun = {k, false, TrueResidualWatch::Verdict::Go, name};
  if (k < maxSteps)
    return k;
  Log(1, "-[Warning] %s did not converge in %i steps", name, before + maxSteps);
  return -1;
}
}
