#pragma once

namespace kestrolin
{
// The early stops of a Krylov run, judged on the true residual ‖b − A·x‖ sampled as the run goes:
// - stagnation: the smallest residual sampled within the last `window` steps is not below half the
//   smallest one sampled before them;
// - divergence: a sampled residual exceeds `divergenceFactor` times the residual at the start.
// A window or factor of 0 turns its check off. A routine whose x changes every step samples every
// SampleEvery() steps (each sample costs one product with A); GMRES observes the residual it
// computes anyway at the end of every cycle. The watch allocates nothing.
class TrueResidualWatch
{
public:
  enum class Verdict
  {
    Go,
    Stagnated,
    Diverged
  };

  // A new solve: the settings and the true residual at its start (step 0).
  void Start(int window, double divergenceFactor, double startResidual);

  // Whether the watch checks anything at all.
  bool Active() const { return window > 0 || divergenceFactor > 0.0; }

  // The sample interval of a routine that updates x every step: a fifth of the window (at least
  // one step); with only the divergence check, every 100 steps.
  int SampleEvery() const;
  bool Due(int step) const { return Active() && step % SampleEvery() == 0; }

  // The true residual after `step` steps of the solve (counted over its continuations); kept as
  // a sample when SampleEvery() steps have passed since the last one.
  Verdict Observe(int step, double residual);

  // What the last stop saw: the residual that stagnated or diverged, and the reference it was held
  // against (half the best before the window, or the factor times the start).
  double Residual() const { return lastResidual; }
  double Reference() const { return lastReference; }
  int Window() const { return window; }
  double DivergenceFactor() const { return divergenceFactor; }
  double StartResidual() const { return start; }

private:
  static constexpr int slots = 16; // samples within one window: fewer than ten
  int window = 0;
  double divergenceFactor = 0.0;
  double start = 0.0;
  // Samples of the current window, oldest first, as a ring; the best one that has left it.
  int steps[slots] = {};
  double residuals[slots] = {};
  int first = 0, count = 0;
  double bestBefore = 0.0;
  bool anyBefore = false;
  double lastResidual = 0.0, lastReference = 0.0;
};
}
