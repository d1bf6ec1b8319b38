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
  int clientLock = -1;    // the bridge's descriptor of FEMData.client, open for its whole life
};

// Takes the lock "FEMBridge.lock" of the directory for the life of the process, so that one
// bridge at a time serves its FEM pipes (and talks to its Kestrolin); a second one fails here.
void TakeBridgeLock(const std::string& directory);

// Creates the client lock FEMData.client (Wire/ClientLock.h), then both FIFOs with mode 0600
// (call with the bridge lock held); a FIFO or lock file left behind by a bridge that no longer
// runs is replaced, anything else at their paths is refused. Each path is registered with
// ExitCleanup before it exists.
FemPipes CreateFemPipes(const std::string& directory);

// Blocks until a FEM client has opened FEMData, then waits at most `wait` seconds for it to open
// FEMResult (data first, as fem_client does); a client that closes FEMData meanwhile has gone.
// Either raises a ToolError. Each FIFO is removed from the directory as soon as the bridge's end
// of it is open, so a second client cannot join the session; the lock files stay until the end.
// False when the client did not hold the client lock (the bridge then holds it, and a second
// client learns that the session is taken).
bool ConnectFemPipes(FemPipes& pipes, double wait);

void CloseFemPipes(FemPipes& pipes);
