#pragma once

#include <memory>
#include <string>

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "File/File.h"
#include "Solver/Direct/DirectAnalysis.h"
#include "Solver/SolveFigures.h"
#include "Solver/Solver.h"
#include "Solver/SolverParameters.h"
#include "Wire/Status.h"

namespace kestrolin
{
// The server's command loop over one connection: reads command bytes from the data stream, keeps
// the client's system, builds solvers and writes each solution to the result stream. It keeps the
// status of the last solve (outcome, figures, wall times of its build and of the solve) and
// writes it as the status record on the Status command. With reports on (Server/Report.h) every
// Solve writes its report once the answer is sent. Any pair of
// open File streams will do (the server's FIFOs, in-memory streams of tests and fuzzers).
//
// The client's system is never changed by a solver. Without reordering the solver is built on
// working copies of the matrix and the flags taken at BuildSolver and prepares a working copy of
// the right-hand side taken at every Solve; the solution vector is shared. With reordering the
// solver works on the reordered copies.
//
// A direct solver's analysis (ordering, reordered copies, factors) stays in the loop across
// builds. When the next BuildSolver brings exactly the pattern and fixed-equation flags of the
// last successful one (time steps, Newton steps), the loop has the ordering and the symbolic
// factorization reused instead of recomputed, and the answers are those of a fresh build, unless
// Configure changed the method since that build.
//
// The settings start as the server's and a Configure command changes them for this session from
// the next BuildSolver on; the solver answers with those of its build.
class CommandLoop
{
public:
  CommandLoop(const SolverParameters<double>& parameters, File& dataPipe, File& resultPipe);
  // Releases the containers and the solver, on the normal end and on the fatal path alike.
  ~CommandLoop();
  CommandLoop(const CommandLoop&) = delete;
  CommandLoop& operator=(const CommandLoop&) = delete;

  // Serves commands until Stop or an invalid code, which close both streams. Every failure
  // (end of stream, bad input, memory, solver) passes to the caller as an Exception, after one
  // "[Error]" line naming it (the command and the cause) unless the failing site wrote one.
  void Run();

  // Deletes the current solver, if any.
  void DeleteSolver();

  const Vector<double>& Solution() const { return solution; }
  const CSRMatrix<double>& Matrix() const { return matrix; }
  const Vector<double>& RightHandSide() const { return rightHandSide; }
  // The status of the last solve; its outcome is NoSolve before the first.
  const Wire::Status& LastStatus() const { return status; }

private:
  void Execute(signed char command);
  void Stop();
  void SetSize();
  void SetRow();
  void BuildSolver();
  void BuildReorderedSolver();
  void Solve();
  void WriteStatus();
  void Configure();
  void AnswerConfigure(bool accepted, const char* text);
  void WriteReason();
  // One progress frame of the solve in progress (Progress).
  void WriteProgress(int step, double residual);
  // The frame of an answer, after Messages (nothing before it).
  void BeginAnswer();
  // After Messages, the frame of an error that ends the session, with the "[Error]" line.
  void TellFailure();
  void WriteReport(bool valid);
  int ReadInteger();
  void CheckColumns(int row);
  void ArrangeRow(int row);

  SolverParameters<double> settings; // of the next BuildSolver
  SolverParameters<double> built;    // of the solver's build
  File& dataPipe;
  File& resultPipe;
  bool running;

  // The client's system, as received.
  CSRMatrix<double> matrix;
  Vector<double> solution;
  Vector<double> rightHandSide;
  Vector<bool> fixedEquations;
  // The direct solver's analysis, kept across builds (reordering methods only).
  DirectAnalysis analysis;
  // Working copies of the solver without reordering.
  CSRMatrix<double> workingMatrix;
  Vector<double> workingRightHandSide;
  Vector<bool> workingFixedEquations;

  std::unique_ptr<Solver<double>> solver;
  // Counts SetSize commands; a solver fits the system of the count at its BuildSolver.
  long systemNumber;
  long solverSystemNumber;
  // Whether SetRow or SetFixedEquations came after the last BuildSolver: the solver then answers
  // for the system of that build, and says so.
  bool changedSinceBuild;
  // Messages: every answer is framed, and a failure that ends the session is told the client.
  bool framed = false;
  // Progress: a frame every this many steps of an iterative solve (0: none).
  int progressEvery = 0;
  // The notes ("[Warning]" and "[Error]" lines) of the last BuildSolver and of the last Solve.
  std::string buildNotes, solveNotes;
  // Wall seconds of the last BuildSolver, and the status of the last solve.
  double buildSeconds;
  Wire::Status status;
  // For the solve report: the last build's ordering (reordering methods) and the whole build.
  PhaseFigures orderingFigures;
  PhaseFigures buildFigures;
};
}
