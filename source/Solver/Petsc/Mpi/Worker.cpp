/*
 * Runs a worker's command loop around one system, so a Solve works on what an earlier Build left
 * there.
 */
#include "Solver/Petsc/Mpi/Worker.h"

#include "Solver/Petsc/DistributedSystem.h"
#include "Solver/Petsc/Mpi/Commands.h"

namespace kestrolin
{
namespace Distributed
{
int ServeAsWorker()
{
  DistributedSystem system;
  for (;;)
  {
    switch (ReceiveCommand())
    {
    case Command::Build:
    {
      PetscBuildSettings settings;
      PetscBuildTimes times;
      system.Build(nullptr, settings, times);
      break;
    }
    case Command::Solve:
    {
      PetscSolveFigures figures;
      system.Solve(nullptr, nullptr, PetscSolveLimits(), figures);
      break;
    }
    case Command::Release:
      system.Release();
      break;
    case Command::Quit:
      // Must precede the return: PETSc objects have to be gone before PetscFinalize.
      system.Release();
      return 0;
    }
  }
}
}
}
