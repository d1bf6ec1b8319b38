#pragma once

#include <stdio.h>

#include <string>

// The bridge's own pipes, "FEMData" (FEM commands in) and "FEMResult" (node values out).
struct FemPipes
{
  std::string dataPath;
  std::string resultPath;
  FILE* data = nullptr;   // read
  FILE* result = nullptr; // written
};

// Takes the lock "FEMBridge.lock" of the directory for the life of the process, so that one
// bridge at a time serves its FEM pipes (and talks to its Kestrolin); a second one fails here.
void TakeBridgeLock(const std::string& directory);

// Creates both FIFOs with mode 0600 (call with the lock held); a FIFO left behind by a bridge
// that no longer runs is replaced, anything else at a pipe path is refused. The FIFOs are
// registered with ExitCleanup before they exist.
FemPipes CreateFemPipes(const std::string& directory);

// Blocks until a FEM client has opened both pipes (data first, as fem_client does). Each FIFO is
// removed from the directory as soon as the bridge's end of it is open, so a second client cannot
// join the session; the lock file stays until the end.
void ConnectFemPipes(FemPipes& pipes);

void CloseFemPipes(FemPipes& pipes);
