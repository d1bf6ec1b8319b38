#pragma once

namespace kestrolin
{
namespace Distributed
{
// What rank 0 asks of the workers. Each command is followed by the collective steps of its
// phase on every rank (Solver/Petsc/PetscSystem.h); Quit ends a worker's loop.
enum class Command : int
{
  Build = 1,   // receive a block of rows, assemble it, set up the solver
  Solve = 2,   // receive b and x₀, solve, send x back
  Release = 3, // drop the system and the solver
  Quit = 4     // end the worker
};

// Rank 0: sends `command` to every worker.
void SendCommand(Command command);

// A worker: the next command from rank 0. Waits by polling with short sleeps, so an idle worker
// takes no processor time while the server waits for its client.
Command ReceiveCommand();
}
}
