/*
 * Keeps the cleanup state in fixed static storage, so that OnSignal can use it without allocating
 * or locking. Ordinary code fills the path slots and sets the Kestrolin descriptor and idle flag;
 * the handler reads them whenever a signal lands, so each update has to leave them usable at every
 * step. RemoveOwnedPaths is the same removal for an exit without a signal.
 */
#include "ExitCleanup.h"

#include <limits.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "Wire/ToolError.h"
#include "Wire/Protocol.h"

using namespace kestrolin;

namespace
{
const int maximumPaths = 8;
char ownedPaths[maximumPaths][PATH_MAX];
volatile sig_atomic_t ownedPathCount = 0;
volatile sig_atomic_t kestrolinData = -1;
volatile sig_atomic_t kestrolinIdle = 0;

// Only async-signal-safe calls: unlink, write, signal, raise.
void OnSignal(int signalNumber)
{
  for (int i = 0; i < ownedPathCount; ++i)
    unlink(ownedPaths[i]);
  if (kestrolinData >= 0 && kestrolinIdle)
  {
    const int8_t stop = static_cast<int8_t>(Wire::Command::Stop);
    ssize_t written = write(kestrolinData, &stop, Wire::codeBytes);
    (void)written;
  }
  // The full mask still blocks this signal, so the raised one arrives when the handler returns and
  // then takes the default action.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}
}

void ExitCleanup::InstallSignalHandlers()
{
  // A peer that goes away makes writes fail with EPIPE instead of killing the bridge.
  signal(SIGPIPE, SIG_IGN);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigfillset(&action.sa_mask);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP})
    sigaction(signalNumber, &action, nullptr);
}

void ExitCleanup::AddOwnedPath(const std::string& path)
{
  // Released slots are not reused, so they still count towards the limit of 8. PATH_MAX includes
  // the terminating null, hence >=.
  if (ownedPathCount >= maximumPaths || path.size() >= PATH_MAX)
    throw Wire::ToolError("pipe path too long or too many pipes: " + path);
  memcpy(ownedPaths[ownedPathCount], path.c_str(), path.size() + 1);
  ownedPathCount = ownedPathCount + 1;
}

void ExitCleanup::ReleaseOwnedPath(const std::string& path, bool remove)
{
  for (int i = 0; i < ownedPathCount; ++i)
    if (path == ownedPaths[i])
    {
      if (remove)
        unlink(ownedPaths[i]);
      ownedPaths[i][0] = '\0'; // an empty path unlinks nothing
    }
}

void ExitCleanup::RemoveOwnedPaths()
{
  for (int i = 0; i < ownedPathCount; ++i)
    unlink(ownedPaths[i]);
  ownedPathCount = 0;
}

void ExitCleanup::SetKestrolinData(int descriptor)
{
  kestrolinData = descriptor;
}

void ExitCleanup::SetKestrolinIdle(bool idle)
{
  kestrolinIdle = idle ? 1 : 0;
}
