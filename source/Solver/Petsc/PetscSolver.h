#pragma once

#include <memory>

#include "Solver/Petsc/PetscSystem.h"
#include "Solver/Solver.h"

namespace kestrolin
{
// The distributed solver (SOLVER_TYPE 9): PETSc's KSP on the eliminated system, spread over the
// MPI ranks by contiguous blocks of rows balanced by nonzeros. Lives on rank 0; the workers hold
// their blocks in their loop (Solver/Petsc/Mpi/Worker.h). PETSc's options (PETSC_OPTIONS, the
// options file) choose the method; the defaults are CG + GAMG for a symmetric matrix and GMRES +
// BoomerAMG otherwise, with the tolerance on ‖b − A·x‖ and the step limit of the parameters.
// Whether an answer is valid is judged here from the true residual of the gathered x: as the
// Krylov solvers are (‖b − A·x‖ ≤ max(tolerance, relative tolerance · ‖b‖) over the free
// equations, measurable; a KSP that says it converged while the true residual does not is run
// again from x, as long as that halves it), or, for a KSP of type preonly (a direct solve such as
// -pc_type lu -pc_factor_mat_solver_type mumps), by the backward error as the direct solvers are.
// The divergence factor is PETSc's dtol; PETSc has no stagnation stop. The report carries PETSc's
// converged reason and the step count.
class PetscSolver : public Solver<double>
{
public:
  PetscSolver(CSRMatrix<double>& matrix, Vector<double>& solution, Vector<double>& rightHandSide,
              Vector<bool>& fixedEquations, int threads, double tolerance, int maxSteps,
              const char* optionsFile);
  ~PetscSolver() override;

  // Distributes the eliminated system and sets the KSP up on every rank. A PETSc failure on any
  // rank logs one "[Error]" line naming the rank, the phase and PETSc's message and raises
  // Exception; a want of memory raises Memory::Exception (the caller names it).
  void Build();

  bool Calculate() override;

  // The relative tolerance and the divergence factor (SolverParameters has their meaning).
  void SetStops(double relativeTolerance, double divergenceFactor);
  // PETSc options of the session, inserted after the options file's (null or "": none).
  void SetSessionOptions(const char* options) { sessionOptions = options; }

private:
  // Logs the failure's "[Error]" line (unless it is a want of memory) and raises.
  [[noreturn]] void Fail(const PetscFailure& failure, const char* command);

  double tolerance;
  int maxSteps;
  double relativeTolerance = 0.0;
  double divergenceFactor = 0.0;
  const char* sessionOptions = nullptr;
  const char* optionsFile;
  std::unique_ptr<PetscSystem> system; // taken at the first build, once PETSc runs
};
}
