#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "File/File.h"
#include "Solver/Direct/DirectAnalysis.h"
#include "Solver/Selection/Candidates.h"
#include "Solver/Selection/FactorBudget.h"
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
//
// The automatic method (SOLVER_TYPE=auto) chooses at BuildSolver from the figures of the system
// (Solver/Selection) a list of candidate methods of the catalogue and builds the first that
// builds (a direct one whose factorization would pass the memory or the flops budget is left).
// When a Solve's answer is not valid, the next candidate is built and solves again from x as
// sent, until one is valid or none is left; the answer sent is the valid one, or the last. Later
// Solves of the same build use the candidate that answered, and a later BuildSolver that comes
// to the same list starts from it. The log and the Reason notes name the choice with its
// figures, every candidate left and why, and the one that answered.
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
  // Builds the solver of `method`: on the working copies, or on the analysis's reordered ones.
  // With a budget (an automatic candidate) a direct solver over it is left: the solver stays
  // null and `left` says why.
  void BuildMethod(const FactorBudget* budget, std::string& left);
  void BuildReorderedSolver(const FactorBudget* budget, std::string& left);
  // The automatic method's build: the figures, the candidates, the first that builds.
  void BuildAutomatic();
  // Builds candidates from the current one on until one is built, noting in `notes` every one
  // left; false when none is left.
  bool BuildCandidates(std::string& notes);
  void Solve();
  // One solve by the solver built, from x as it stands: true when the answer is valid.
  bool SolveOnce(int threads);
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
  // The method of the solver built: `built` itself, or the automatic method's candidate.
  SolverParameters<double> method;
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

  // The automatic method: the candidates of the last build and the one built; the list and the
  // candidate that last answered validly, where a build of the same list starts.
  CandidateList candidates;
  size_t candidate = 0;
  std::vector<Candidate> answeredList;
  size_t answeredCandidate = 0;
  // x as the client sent it, for each candidate of one Solve to start from.
  Vector<double> sentSolution;
  // The type whose analysis (reordering methods) the last build kept.
  int analysedType = 0;
};
}
