#pragma once

// The server's configuration record, built once at start-up from a parameters file or the
// environment, printed, and handed to CreateSolver at every BuildSolver.
template <class T>
class SolverParameters
{
public:
  // From values; reorder is derived and the substructuring fields are 0, 0.0 and false.
  SolverParameters(int type, int threads, T tolerance, int maxSteps, int preconditionerType,
                   int level, T threshold);
  // From a parameters file ("{Solver}" and "{Substructuring}" sections, ';' comments).
  explicit SolverParameters(const char* path);

  // Writes the listing to the log at level 1.
  void Print() const;

  int type;
  int threads;
  T tolerance;
  int maxSteps;
  int preconditionerType;
  int level;
  T threshold;
  bool reorder; // true exactly for the direct solvers (types 2, 3 and 5)
  int substructuringInteger;
  T substructuringReal;
  bool substructuringFlag;
  // The thread count as configured; `threads` is this count, or 1 when it is below 1.
  int requestedThreads;

private:
  void Derive();
};
