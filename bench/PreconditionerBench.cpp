// Build and solve times of the preconditioned Krylov solvers on generated grid systems:
//   PreconditionerBench [side=200] [threads=2]
// A 5-point Poisson operator (SPD) for the conjugate-gradient solvers and a convection-diffusion
// operator (unsymmetric) for the biconjugate-gradient solvers, side × side unknowns each,
// b = A·1, x₀ = 0, tolerance 1e-8·‖b‖.

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Basic/Log.h"
#include "Basic/Memory.h"
#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Krylov/BiconjugateGradient.h"
#include "Solver/Krylov/ConjugateGradient.h"
#include "Solver/Preconditioners/FactorizedInversePreconditioner.h"
#include "Solver/Preconditioners/IncompleteCholeskyPreconditioner.h"
#include "Solver/Preconditioners/IncompleteLDLTPreconditioner.h"
#include "Solver/Preconditioners/IncompleteLUPreconditioner.h"
#include "Solver/Preconditioners/JacobiPreconditioner.h"
#include "Solver/Preconditioners/MinimalResidualInversePreconditioner.h"
#include "Solver/Solver.h"
#include "Usage.h"

using namespace kestrolin;

namespace
{
// Reads the monotonic clock, which does not jump when the system time is set. Its zero point is
// arbitrary, so only the difference of two readings means anything.
double Seconds()
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + 1e-9 * now.tv_nsec;
}

// 5-point operator on a side × side grid: diagonal 4, west/east/south/north couplings.
void Grid(int side, double west, double east, double south, double north, CSRMatrix<double>& A)
{
  // The product is an int, so it holds for a side up to 46340 (46340² = 2147395600).
  const int n = side * side;
  A.Resize(n, n);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
    {
      // Rows and columns count from 1, x fastest: with side 200, the point x = 0, y = 1 is row
      // 201, its south neighbour row 1 and its north neighbour row 401.
      const int i = y * side + x + 1;
      int columns[5];
      double values[5];
      int k = 0;
      // South, west, diagonal, east, north is the ascending column order i - side < i - 1 < i < i
      // + 1 < i + side, so the row needs no sorting. Neighbours beyond the grid are left out while
      // the diagonal stays 4. The comma operator stores the column before k advances in the second
      // half.
      if (y > 0)
        columns[k] = i - side, values[k++] = south;
      if (x > 0)
        columns[k] = i - 1, values[k++] = west;
      columns[k] = i, values[k++] = 4.0;
      if (x + 1 < side)
        columns[k] = i + 1, values[k++] = east;
      if (y + 1 < side)
        columns[k] = i + side, values[k++] = north;
      // The row is allocated with its exact length: 5 inside the grid, 3 in a corner when side is
      // at least 2. Its slots count from 1, hence p + 1 below.
      A.AllocateRow(i, k);
      for (int p = 0; p < k; ++p)
      {
        A.Indices(i)[p + 1] = columns[p];
        A.Values(i)[p + 1] = values[p];
      }
    }
}

using Make = std::function<Solver<double>*(CSRMatrix<double>&, Vector<double>&, Vector<double>&,
                                           Vector<bool>&, double tolerance)>;

// Builds and solves one system; prints build seconds, solve seconds and the steps.
void Measure(const char* name, bool symmetric, int side, const Make& make, int steps(Solver<double>*))
{
  // Matrix and vectors are local to the call, so no solver starts from the solution of the one
  // before it.
  CSRMatrix<double> A;
  // In the second case the entry from i to i + 1 is -0.9 but the one back is -1.1, which makes the
  // matrix unsymmetric. Both sets of couplings add up to -4, so interior rows sum to zero, up to
  // rounding, in either case.
  if (symmetric)
    Grid(side, -1.0, -1.0, -1.0, -1.0, A);
  else
    Grid(side, -1.1, -0.9, -1.05, -0.95, A);
  const int n = A.Rows();
  Vector<double> x(n), b(n);
  Vector<bool> fixed(n);
  double normB = 0.0;
  for (int i = 1; i <= n; ++i)
  {
    // With b as the row sums, the exact solution is 1 everywhere. In the symmetric case b is 0
    // inside, 1 on an edge and 2 in a corner; side 200 gives normB = 4·198·1 + 4·4 = 808.
    double sum = 0.0;
    for (int k = 1; k <= A.Length(i); ++k)
      sum += A.Values(i)[k];
    b[i] = sum;
    x[i] = 0.0;
    fixed[i] = false;
    normB += sum * sum;
  }
  const double start = Seconds();
  // The solver gets an absolute tolerance: for normB = 808 it is about 2.8e-7. Whatever the
  // constructors of solver and preconditioner do counts as build time; the unique_ptr takes over
  // the raw pointer from make.
  std::unique_ptr<Solver<double>> solver(make(A, x, b, fixed, 1e-8 * sqrt(normB)));
  const double built = Seconds();
  // Preparing the right-hand side falls after the second clock reading and so counts as solve
  // time.
  solver->PrepareRightHandSide();
  const bool valid = solver->Calculate();
  const double solved = Seconds();
  // The largest deviation from the known solution, measured independently of the validity that
  // Calculate reports.
  double error = 0.0;
  for (int i = 1; i <= n; ++i)
    error = fmax(error, fabs(x[i] - 1.0));
  printf("%-46s n %8i  build %8.3f s  solve %8.3f s  steps %6i  max error %.1e%s\n", name, n,
         built - start, solved - built, steps(solver.get()), error, valid ? "" : "  INVALID");
  // Each line appears as soon as its run ends, even when the output goes to a file or pipe.
  fflush(stdout);
}

// The cast is unchecked: the solver passed in must really be a KrylovSolver<double>.
int StepsOf(Solver<double>* solver)
{
  return static_cast<KrylovSolver<double>*>(solver)->steps;
}

// The method S composed with the preconditioner M.
template <class S, class M, class... Settings>
Solver<double>* Compose(CSRMatrix<double>& A, Vector<double>& x, Vector<double>& b,
                        Vector<bool>& f, int threads, double tolerance, int maxSteps,
                        Settings... settings)
{
  // The caller owns the result. The trailing settings go to the constructor of M alone, and may be
  // none, as for Jacobi.
  return new S(A, x, b, f, threads, tolerance, maxSteps, "", std::make_unique<M>(settings...));
}
}

// The defaults quoted here are repeated as numbers in main and must change with them.
const char* const usage =
  "Usage: PreconditionerBench [side] [threads]\n"
  "Build and solve times of the preconditioned Krylov solvers on side x side grid systems: a\n"
  "5-point Poisson operator for the conjugate-gradient solvers, a convection-diffusion operator\n"
  "for the biconjugate-gradient solvers; b = A*1, x0 = 0, tolerance 1e-8*|b|.\n"
  "  side         side of the grids (default 200)\n"
  "  threads      threads of the solvers (default 2)\n"
  "  -h, --help   this text\n";

int main(int argc, char** argv)
{
  // Comes before the arguments are parsed, so that a help option is not taken for the side.
  bench::AnswerHelp(argc, argv, usage);
  const int side = argc > 1 ? bench::PositiveArgument(argv[1], usage) : 200;
  const int threads = argc > 2 ? bench::PositiveArgument(argv[2], usage) : 2;
  logLevel = 0;
  // One step limit for all solvers keeps their lines comparable.
  const int maxSteps = 20000;
  using Cg = ConjugateGradientSolver<double>;
  using Bi = BiconjugateGradientSolver<double>;
  Measure("CG Jacobi", true, side,
          [&](auto& A, auto& x, auto& b, auto& f, double tol) {
            return Compose<Cg, JacobiPreconditioner>(A, x, b, f, threads, tol, maxSteps);
          },
          StepsOf);
  // The temporary string lives until the full expression ends, so its c_str() stays valid
  // throughout Measure.
  for (int level : {0, 1, 2})
    Measure(("CG approximate inverse, level " + std::to_string(level)).c_str(), true, side,
            [&](auto& A, auto& x, auto& b, auto& f, double tol) {
              return Compose<Cg, FactorizedInversePreconditioner>(A, x, b, f, threads, tol,
                                                                  maxSteps, level, 0.0);
            },
            StepsOf);
  for (int level : {0, 1, 4})
  {
    Measure(("CG incomplete Cholesky, level " + std::to_string(level)).c_str(), true, side,
            [&](auto& A, auto& x, auto& b, auto& f, double tol) {
              return Compose<Cg, IncompleteCholeskyPreconditioner>(A, x, b, f, threads, tol,
                                                                   maxSteps, level);
            },
            StepsOf);
    Measure(("CG incomplete LDLT, level " + std::to_string(level)).c_str(), true, side,
            [&](auto& A, auto& x, auto& b, auto& f, double tol) {
              return Compose<Cg, IncompleteLDLTPreconditioner>(A, x, b, f, threads, tol,
                                                               maxSteps, level);
            },
            StepsOf);
  }
  Measure("BiCG Jacobi", false, side,
          [&](auto& A, auto& x, auto& b, auto& f, double tol) {
            return Compose<Bi, JacobiPreconditioner>(A, x, b, f, threads, tol, maxSteps);
          },
          StepsOf);
  for (int level : {0, 1, 4})
    Measure(("BiCG incomplete LU, level " + std::to_string(level)).c_str(), false, side,
            [&](auto& A, auto& x, auto& b, auto& f, double tol) {
              return Compose<Bi, IncompleteLUPreconditioner>(A, x, b, f, threads, tol,
                                                             maxSteps, level);
            },
            StepsOf);
  // Here level is passed as the number of minimal-residual steps, not a fill level.
  for (int level : {0, 1, 3})
    Measure(("BiCG approximate inverse, " + std::to_string(level) + " MR steps").c_str(), false,
            side,
            [&](auto& A, auto& x, auto& b, auto& f, double tol) {
              return Compose<Bi, MinimalResidualInversePreconditioner>(A, x, b, f, threads, tol,
                                                                       maxSteps, level);
            },
            StepsOf);
  // Read once after all the runs, so the figure belongs to the whole program rather than to one
  // solver; megabytes are decimal.
  printf("peak tracked memory %.1f MB\n", Memory::peak / 1e6);
  return 0;
}
