#pragma once

#include "Basic/Exception.h"

namespace kestrolin
{
// Whether the client is still there to read the answer of the work in progress: the command loop
// names the descriptor it answers on, and the long computations (the steps of an iterative
// method, the phases of a build) ask between their steps. A client that gave up and closed its
// ends stops the work within a fraction of a second of such a question instead of leaving it to
// run for nothing.
namespace PeerWatch
{
// The failure of work whose client has gone.
class Gone : public Exception
{
};

// Watches `answerDescriptor` (a FIFO's write end, or a socket) from now on; -1: nothing.
void Watch(int answerDescriptor);

// Raises Gone, after a trace line naming `where`, when nobody reads the watched descriptor any
// more (a FIFO without reader, a socket whose peer has closed). Looks at most every 50 ms; in
// between it costs one read of the coarse clock.
void Check(const char* where);
}
}
