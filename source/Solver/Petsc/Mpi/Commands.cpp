/*
 * Carries rank 0's commands to the workers, each as one tagged integer.
 */
#include "Solver/Petsc/Mpi/Commands.h"

#include <mpi.h>
#include <unistd.h>

namespace kestrolin
{
namespace Distributed
{
namespace
{
const int commandTag = 7001;
}

void SendCommand(Command command)
{
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  int code = static_cast<int>(command);
  // Starts at 1 because rank 0 is the sender; a single rank sends nothing.
  for (int worker = 1; worker < size; ++worker)
    MPI_Send(&code, 1, MPI_INT, worker, commandTag, MPI_COMM_WORLD);
}

Command ReceiveCommand()
{
  int code = 0;
  MPI_Request request;
  MPI_Irecv(&code, 1, MPI_INT, 0, commandTag, MPI_COMM_WORLD, &request);
  int done = 0;
  useconds_t pause = 50;
  for (;;)
  {
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    if (done)
      break;
    usleep(pause);
    // Doubles from 50 µs up to 6400 µs, as 3200 is still below 5000.
    if (pause < 5000)
      pause *= 2;
  }
  return static_cast<Command>(code);
}
}
}
