#pragma once

namespace kestrolin
{
class File;

// The server's connection layer: its FIFOs, the client lock and the socket beside them.
//
// Exclusivity: beside every FIFO lies "<path>.lock", held with flock while the server lives. A
// second server fails to take it; a killed server's lock dies with it, so its stale FIFO is
// replaced. Every file the server makes is registered for removal before it exists: the normal
// end and the fatal path call RemoveNamedPipes, and SIGINT and SIGTERM run a handler that removes
// them before the signal ends the process.
//
// One client per session: before its FIFOs and its socket exist the server makes the client lock
// "<data pipe path>.client" (Wire/ClientLock.h), which a client holds for its whole session, so a
// second client learns that the session is taken. A FIFO is removed from the directory as soon as
// the server's end of it is open, the socket once its one connection is accepted.

// Takes the lock of `path` and creates the FIFO there with mode 0600, replacing a stale FIFO.
// False, with errno set, when another server holds the lock (EBUSY), something other than a FIFO
// is in the way (EEXIST), or the FIFO cannot be made.
bool CreateFifo(const char* path);

// Removes every registered file (each once). Async-signal-safe.
void RemoveNamedPipes();

// Closes what the last ConnectPipes kept for its session (the client lock's descriptor), so that
// the next session starts afresh; the server's own locks stay. ConnectPipes calls it first.
void EndSession();

// SIGINT and SIGTERM remove the FIFOs and then end the process by the signal; SIGPIPE is
// ignored, so a write to a closed pipe fails with an error instead of killing the server.
void InstallPipeSignalHandlers();

// Serves the first client of either transport and attaches its streams: `dataPipe` the server
// reads, `resultPipe` it writes. Takes the locks of both pipe names, creates the client lock,
// listens on the socket "<data path>.socket" (logged as "Socket: <path>"; skipped with one line
// when the path does not fit a socket address), creates both FIFOs, then waits:
//  - the FIFOs: a client opens the data FIFO (which claims the session for the FIFOs) and the
//    result FIFO, in either order; each FIFO is removed once its end is open;
//  - the socket: the first connection of a peer of the server's own user claims the session (a
//    peer of another user is refused and logged, and the server goes on waiting); the session
//    then runs over that connection, its two streams on two descriptors of it.
// The transport that loses is withdrawn at once: the socket closed and removed, or the FIFOs
// removed and any end a late client opened closed. A client that did not hold the client lock
// is one "[Warning]" line; the session goes on. A failure logs its "[Error]" line and raises
// File::ExceptionCreate (or the exception of the pipe directory's check).
void ConnectPipes(File& dataPipe, const char* dataName, File& resultPipe, const char* resultName);
}
