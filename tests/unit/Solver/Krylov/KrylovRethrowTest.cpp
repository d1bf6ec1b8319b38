// The "Re-throw" trace lines of the preconditioned conjugate-gradient and biconjugate-gradient
// solvers and of the approximate inverses, written when memory runs out in their set-up or in
// the work vectors of a solve.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Basic/Memory.h"
#include "LogCapture.h"
#include "MatrixFixtures.h"
#include "TraceCapture.h"
#include "Solver/Krylov/BiconjugateGradient.h"
#include "Solver/Krylov/ConjugateGradient.h"
#include "Solver/Preconditioners/FactorizedInversePreconditioner.h"
#include "Solver/Preconditioners/IdentityPreconditioner.h"
#include "Solver/Preconditioners/IncompleteCholeskyPreconditioner.h"
#include "Solver/Preconditioners/IncompleteLDLTPreconditioner.h"
#include "Solver/Preconditioners/IncompleteLUPreconditioner.h"
#include "Solver/Preconditioners/JacobiPreconditioner.h"
#include "Solver/Preconditioners/MinimalResidualInversePreconditioner.h"

using namespace kestrolin;

namespace
{

// Trace lines written while `work` runs.
std::string TraceOf(const std::function<void()>& work)
{
  // The capture has to exist before work() starts, and its text is read while it is still in
  // scope. An exception leaving work() would lose the trace, so callers catch theirs inside the
  // function they pass.
  const TraceCapture trace;
  work();
  return trace.Text();
}

// The function texts of the "Re-throw" lines in a trace, in order.
std::vector<std::string> Rethrows(const std::string& trace)
{
  std::vector<std::string> functions;
  size_t at = 0;
  while ((at = trace.find("Re-throw, source: ", at)) != std::string::npos)
  {
    // The 10 is the length of "function: ", so the name runs from just behind it to the end of the
    // line.
    const size_t function = trace.find("function: ", at) + 10;
    const size_t end = trace.find('\n', function);
    functions.push_back(trace.substr(function, end - function));
    // Going on from the line's end counts each line once. If the last line has no newline, end is
    // npos: substr takes the rest and the next find ends the loop.
    at = end;
  }
  return functions;
}

// One pairing of a method with a preconditioner, and the names its trace has to show. create hands
// over ownership through a raw pointer, so the tests put it in a unique_ptr at once.
struct Kind
{
  const char* solver;   // the method's class in its trace lines
  const char* routine;  // iteration routine
  const char* builder;  // build routine whose re-throw comes before the constructor's, or ""
  std::function<Solver<double>*(CSRMatrix<double>&, Vector<double>&, Vector<double>&,
                                Vector<bool>&)>
    create;
};

// The method S composed with M.
template <class S, class M, class... Settings>
Solver<double>* Compose(CSRMatrix<double>& A, Vector<double>& x, Vector<double>& b,
                        Vector<bool>& f, Settings... settings)
{
  return new S(A, x, b, f, 2, 1e-10, 100, "Name", std::make_unique<M>(settings...));
}

// The cast is unchecked. It holds because each entry of Kinds() builds a conjugate-gradient or
// biconjugate-gradient solver, and both derive from KrylovSolver, where steps lives.
int StepsOf(Solver<double>* solver)
{
  return static_cast<KrylovSolver<double>*>(solver)->steps;
}

std::vector<Kind> Kinds()
{
  using Cg = ConjugateGradientSolver<double>;
  using Bi = BiconjugateGradientSolver<double>;
  return {
    {"ConjugateGradientSolver", "ConjugateGradient", "SymbolicFactorization",
     [](auto& A, auto& x, auto& b, auto& f) {
       return Compose<Cg, IncompleteCholeskyPreconditioner>(A, x, b, f, 1);
     }},
    {"ConjugateGradientSolver", "ConjugateGradient", "SymbolicFactorization",
     [](auto& A, auto& x, auto& b, auto& f) {
       return Compose<Cg, IncompleteLDLTPreconditioner>(A, x, b, f, 1);
     }},
    {"ConjugateGradientSolver", "ConjugateGradient", "SparseApproximateInverse",
     [](auto& A, auto& x, auto& b, auto& f) {
       return Compose<Cg, FactorizedInversePreconditioner>(A, x, b, f, 2, 0.0);
     }},
    {"BiconjugateGradientSolver", "BiconjugateGradient", "Transpose",
     [](auto& A, auto& x, auto& b, auto& f) {
       return Compose<Bi, IdentityPreconditioner>(A, x, b, f);
     }},
    {"BiconjugateGradientSolver", "BiconjugateGradient", "Transpose",
     [](auto& A, auto& x, auto& b, auto& f) {
       return Compose<Bi, JacobiPreconditioner>(A, x, b, f);
     }},
    {"BiconjugateGradientSolver", "BiconjugateGradient", "",
     [](auto& A, auto& x, auto& b, auto& f) {
       return Compose<Bi, IncompleteLUPreconditioner>(A, x, b, f, 1);
     }},
    {"BiconjugateGradientSolver", "BiconjugateGradient", "",
     [](auto& A, auto& x, auto& b, auto& f) {
       return Compose<Bi, MinimalResidualInversePreconditioner>(A, x, b, f, 2);
     }},
  };
}

// Solvers are handed these members by reference, so a Problem is declared before its solver and
// destroyed after it.
struct Problem
{
  Problem() : A(6, 6)
  {
    // Symmetric, with 4 on the diagonal against at most three entries of -1 in a row. That makes
    // it strictly diagonally dominant and positive definite, as conjugate gradients and the
    // Cholesky-type factors need.
    FillDense(A, {{4, -1, 0, 0, -1, 0},
                  {-1, 4, -1, 0, 0, -1},
                  {0, -1, 4, -1, 0, 0},
                  {0, 0, -1, 4, -1, 0},
                  {-1, 0, 0, -1, 4, -1},
                  {0, -1, 0, 0, -1, 4}});
    FillVector(x, {0, 0, 0, 0, 0, 0});
    FillVector(b, {1, 2, 3, 4, 5, 6});
    fixed.Resize(6);
    for (int i = 1; i <= 6; ++i)
      fixed[i] = false;
  }
  CSRMatrix<double> A;
  Vector<double> x, b;
  Vector<bool> fixed;
};
}

TEST(KrylovRethrow, ConstructorFailuresTraceTheBuilderThenTheConstructor)
{
  ASSERT_TRUE(traceFile.redirected);
  // Taken before any solver exists; the comparison at the end shows whether half-built solvers
  // gave back all their memory.
  const uint64_t before = Memory::allocated;
  for (const Kind& kind : Kinds())
  {
    const std::string constructor =
      std::string(kind.solver) + "<double>::" + kind.solver;
    bool sawConstructor = false;
    // With no builder name there is nothing to look for, so the flag starts as true and the check
    // after the loop passes.
    bool sawBuilder = *kind.builder == '\0';
    // Each round lets one more allocation succeed, which moves the failure one allocation deeper
    // into the set-up. The sweep ends at the first count that lets construction finish; 400 only
    // bounds it.
    for (long successes = 0; successes < 400; ++successes)
    {
      LogCapture log;
      // Built before FailAfter is armed, so the matrix and vectors neither fail nor use up the
      // allowed allocations.
      Problem problem;
      bool failed = false;
      const std::string trace = TraceOf([&] {
        Memory::FailAfter(successes);
        try
        {
          std::unique_ptr<Solver<double>> solver(
            kind.create(problem.A, problem.x, problem.b, problem.fixed));
          failed = solver == nullptr; // no memory for the object itself: nothing traced
        }
        catch (Memory::Exception&)
        {
          failed = true;
        }
        // Reached after success and after a caught failure alike. Left armed, the limit would also
        // hit the allocations of later rounds.
        Memory::FailNever();
      });
      if (!failed)
        break;
      const std::vector<std::string> functions = Rethrows(trace);
      // Every handler on the way out names itself; the constructor's line is the last one.
      if (!functions.empty() && functions.back() == constructor)
      {
        sawConstructor = true;
        // The search leaves out the last entry, which is the constructor itself. With a single
        // entry the range is empty and the builder counts as not seen.
        if (std::find(functions.begin(), functions.end() - 1, kind.builder) != functions.end() - 1)
          sawBuilder = true;
      }
      // An empty trace is accepted, since a failure to allocate the solver object leaves none. Any
      // other trace must also show the original throw.
      if (!trace.empty())
      {
        EXPECT_NE(trace.find("Throw: Memory::exception"), std::string::npos) << trace;
      }
    }
    // The flags gather over the whole sweep: one failure inside the builder and one that reaches
    // the constructor are enough, as not every allocation lies within both.
    EXPECT_TRUE(sawConstructor) << constructor;
    EXPECT_TRUE(sawBuilder) << kind.builder;
  }
  EXPECT_EQ(Memory::allocated, before);
}

TEST(KrylovRethrow, WorkVectorFailureTracesTheRoutineThenCalculate)
{
  const uint64_t before = Memory::allocated;
  for (const Kind& kind : Kinds())
  {
    LogCapture log;
    Problem problem;
    // Construction and PrepareRightHandSide run with unlimited memory, so the failure can only
    // come from Calculate.
    std::unique_ptr<Solver<double>> solver(
      kind.create(problem.A, problem.x, problem.b, problem.fixed));
    solver->PrepareRightHandSide();
    bool failed = false;
    const std::string trace = TraceOf([&] {
      // Two allocations succeed and the next one fails, which leaves earlier work vectors to be
      // released on the way out.
      Memory::FailAfter(2);
      try
      {
        solver->Calculate();
      }
      catch (Memory::Exception&)
      {
        failed = true;
      }
      Memory::FailNever();
    });
    ASSERT_TRUE(failed) << kind.solver;
    // The routine's line, then the one of the Krylov base's Calculate that called it.
    const std::vector<std::string> expected = {kind.routine, "KrylovSolver<double>::Calculate"};
    // The whole list is compared, so an extra, missing or swapped line fails too. For the first
    // entry it is ConjugateGradient, then KrylovSolver<double>::Calculate.
    EXPECT_EQ(Rethrows(trace), expected) << trace;
    // The solver is still usable after the failed run.
    EXPECT_TRUE(solver->Calculate());
    // The start vector is zero and b is not, so a real solve needs at least one step.
    EXPECT_GT(StepsOf(solver.get()), 0);
  }
  EXPECT_EQ(Memory::allocated, before);
}
