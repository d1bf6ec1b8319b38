/*
 * Checks CreateSolver by building a solver for every pair of type and preconditioner from -1 to 7,
 * which goes beyond the valid codes at both ends. Expected holds the table of what must come out,
 * ClassOf names what did come out, and the two strings are compared. Each solver that exists then
 * solves one small system, so a class that is built but wired wrongly is noticed too.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "LogCapture.h"
#include "MatrixFixtures.h"
#include "Solver/Krylov/BiconjugateGradient.h"
#include "Solver/Direct/Cholesky.h"
#include "Solver/Krylov/ConjugateGradient.h"
#include "Solver/Krylov/ConjugateGradientIncompleteCholesky.h"
#include "Solver/Krylov/ConjugateGradientSparseApproximateInverse.h"
#include "Solver/CreateSolver.h"
#include "Solver/Direct/LU.h"

namespace
{
// The class the factory must build for (type, preconditioner), or "" for none.
std::string Expected(int type, int preconditioner)
{
  const bool known = preconditioner >= 0 && preconditioner <= 5;
  switch (type)
  {
  case 1:
    // Conjugate gradient has no variant for preconditioner 4. The empty string at index 4 below
    // merely keeps the later names at their index.
    if (!known || preconditioner == 4)
      return "";
  {
    static const char* const conjugate[] = {"CG", "CGJacobi", "CGIC", "CGIC2", "", "CGSAI"};
    return conjugate[preconditioner];
  }
  // The direct types ignore the preconditioner, so even -1 or 7 must yield a solver.
  case 2: return "Cholesky";
  case 3: return "Cholesky2";
  case 4:
    // Preconditioners 2 and 3 belong to the conjugate gradient table only.
    if (!known || preconditioner == 2 || preconditioner == 3)
      return "";
  {
    static const char* const biconjugate[] = {"BiCG", "BiCGJacobi", "", "", "BiCGILU", "BiCGSAI"};
    return biconjugate[preconditioner];
  }
  case 5: return "LU";
  }
  return "";
}

std::string ClassOf(Solver<double>* solver)
{
  if (solver == nullptr)
    return "";
  // The first cast that succeeds decides. A class derived from another one in this chain would
  // have to be tested before its base.
  if (dynamic_cast<ConjugateGradientSolver<double>*>(solver))
    return "CG";
  if (dynamic_cast<ConjugateGradientJacobiSolver<double>*>(solver))
    return "CGJacobi";
  if (dynamic_cast<ConjugateGradientIncompleteCholeskySolver<double>*>(solver))
    return "CGIC";
  if (dynamic_cast<ConjugateGradientIncompleteCholesky2Solver<double>*>(solver))
    return "CGIC2";
  if (dynamic_cast<ConjugateGradientSparseApproximateInverseSolver<double>*>(solver))
    return "CGSAI";
  if (dynamic_cast<CholeskySolver<double>*>(solver))
    return "Cholesky";
  if (dynamic_cast<Cholesky2Solver<double>*>(solver))
    return "Cholesky2";
  if (dynamic_cast<BiconjugateGradientSolver<double>*>(solver))
    return "BiCG";
  if (dynamic_cast<BiconjugateGradientJacobiSolver<double>*>(solver))
    return "BiCGJacobi";
  if (dynamic_cast<BiconjugateGradientIncompleteLUSolver<double>*>(solver))
    return "BiCGILU";
  if (dynamic_cast<BiconjugateGradientSparseApproximateInverseSolver<double>*>(solver))
    return "BiCGSAI";
  if (dynamic_cast<LUSolver<double>*>(solver))
    return "LU";
  // Never equal to a result of Expected, so a class missing from the chain makes the test fail.
  return "unknown";
}
}

TEST(CreateSolver, EveryCombinationYieldsItsClassOrNone)
{
  for (int type = -1; type <= 7; ++type)
    for (int preconditioner = -1; preconditioner <= 7; ++preconditioner)
    {
      CSRMatrix<double> A(3, 3);
      FillDense(A, {{4, -1, 0}, {-1, 4, -1}, {0, -1, 4}});
      Vector<double> x, b;
      FillVector(x, {0, 0, 0});
      FillVector(b, {1, 2, 3});
      Vector<bool> fixed(3);
      for (int i = 1; i <= 3; ++i)
        fixed[i] = false;
      const SolverParameters<double> parameters(type, 1, 1e-12, 100, preconditioner, 1, 0.0);
      LogCapture capture;
      std::unique_ptr<Solver<double>> solver(CreateSolver(parameters, A, x, b, fixed));
      ASSERT_EQ(ClassOf(solver.get()), Expected(type, preconditioner))
        << "type " << type << " preconditioner " << preconditioner;
      if (solver)
      {
        // The right-hand side has to be prepared before Calculate.
        solver->PrepareRightHandSide();
        EXPECT_TRUE(solver->Calculate());
        // Elimination gives x2 = 6/7, and the last row gives x3 = (3 + 6/7) / 4 = 27/28.
        EXPECT_NEAR(x[3], 27.0 / 28.0, 1e-10) << ClassOf(solver.get());
      }
    }
}
