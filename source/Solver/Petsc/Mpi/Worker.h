#pragma once

namespace kestrolin
{
namespace Distributed
{
// A worker rank's life: serves rank 0's commands (build its block of the distributed system,
// solve, release) until Quit. Writes nothing: rank 0 logs every outcome. Returns the exit status.
int ServeAsWorker();
}
}
