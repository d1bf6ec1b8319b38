/*
 * Declares one linear system kept across calls: Build takes the matrix, Solve reads the right-hand
 * side and fills the solution, Release drops it. Workers pass null for the matrix and both
 * vectors, so rank 0 alone supplies them.
 */
#pragma once

#include "Solver/Petsc/PetscSystem.h"

namespace kestrolin
{
// The PETSc module's PetscSystem: rank 0's for the server's solver, each worker's in its loop
// (Solver/Petsc/Mpi/Worker.h). Lives in the module only.
class DistributedSystem final : public PetscSystem
{
public:
  DistributedSystem() = default;
  ~DistributedSystem() override;
  // A copy would share the objects pointer with its source.
  DistributedSystem(const DistributedSystem&) = delete;
  DistributedSystem& operator=(const DistributedSystem&) = delete;

  PetscFailure Build(const CSRMatrix<double>* matrix, PetscBuildSettings& settings,
                     PetscBuildTimes& times) override;
  PetscFailure Solve(const double* rightHandSide, double* solution, PetscSolveLimits limits,
                     PetscSolveFigures& figures) override;
  void Release() override;

  const std::vector<int>& Offsets() const override { return offsets; }
  const char* KspType() const override { return kspType; }
  const char* PcType() const override { return pcType; }
  long long LocalNonzeros() const override { return localNonzeros; }

private:
  // Only declared here, so files including this header need no definition of it.
  struct Objects;
  Objects* objects = nullptr;
  std::vector<int> offsets;
  char kspType[64] = {0};
  char pcType[64] = {0};
  long long localNonzeros = 0;
};
}
