#pragma once

// A Kestrolin server started by a command line of the test's choosing (through a shell that sets
// a limit first, an installed copy, mpirun) in a private pipe directory, with one client session
// on it: what the tests of the server's start and of the PETSc module use where Server's fixed
// command line does not fit.

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DirectServerSession.h"
#include "DirectoryEntries.h"
#include "Process.h"
#include "TextChecks.h"
#include "WireClient.h"
#include "Wire/PipeDirectory.h"

// `command` (the program, then its arguments) with a shell in front that sets the address-space
// limit to `kib` KiB first (ulimit -v), as a user's shell would.
inline std::vector<std::string> UnderAddressLimit(long kib, const std::vector<std::string>& command)
{
  std::vector<std::string> line = {"/bin/sh", "-c",
                                   "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\""};
  line.insert(line.end(), command.begin(), command.end());
  return line;
}

// mpirun's command line for `ranks` ranks of `server`, and the environment it needs as root.
inline std::vector<std::string> UnderMpirun(int ranks, const std::string& server)
{
#ifdef KESTROLIN_MPIRUN
  return {KESTROLIN_MPIRUN, "--oversubscribe", "-np", std::to_string(ranks), server};
#else
  (void)ranks;
  return {server};
#endif
}

class CommandServer
{
public:
  // Runs `command` with the test's environment, the variables of the server's settings cleared,
  // and `env`, in the private directory that is also the pipe directory (the working directory).
  CommandServer(const std::vector<std::string>& command, const Environment& env)
  {
    Environment full = {{Wire::pipeDirectoryVariable, directory.Path()},
                        {"KESTROLIN_TRACE", directory / "trace.log"},
                        {"OMPI_ALLOW_RUN_AS_ROOT", "1"},
                        {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1"}};
    for (const char* name :
         {"LOG_LEVEL", "SOLVER_TYPE", "SOLVER_THREADS", "SOLVER_TOLERANCE", "SOLVER_MAX_STEPS",
          "PRECONDITIONER_TYPE", "PRECONDITIONER_LEVEL", "PRECONDITIONER_THRESHOLD",
          "PETSC_OPTIONS", "PETSC_OPTIONS_FILE", "KESTROLIN_MEMORY_LIMIT"})
      full[name] = "";
    for (auto& [name, value] : env)
      full[name] = value;
    process = std::make_unique<Process>(
      command.front(), std::vector<std::string>(command.begin() + 1, command.end()), full,
      directory.Path());
  }

  const TemporaryDirectory& Directory() const { return directory; }
  Process& Run() { return *process; }
  std::string Log() const { return process->Stdout(); }

  // The client, once both FIFOs are there within `seconds`; none when the server ended first.
  WireClient* Connect(double seconds = 30)
  {
    const double deadline = Now() + seconds;
    while (!(IsFifo(directory / Wire::defaultDataPipe) &&
             IsFifo(directory / Wire::defaultResultPipe)))
    {
      if (Now() > deadline || !process->Running())
        return nullptr;
      usleep(2000);
    }
    client = std::make_unique<WireClient>(directory / Wire::defaultDataPipe,
                                          directory / Wire::defaultResultPipe);
    return client.get();
  }

  // Sends the problem and BuildSolver, then Solve; the answer (short when the server ended).
  std::vector<double> BuildAndSolve(const Problem& problem)
  {
    problem.Send(*client);
    client->BuildSolver();
    return client->Solve(problem.system.n);
  }

  // Sends Stop and returns the exit status (-1: the server did not end within `seconds`).
  int Stop(double seconds = 60)
  {
    client->Stop();
    client.reset();
    return process->Wait(seconds);
  }

  // The server's FIFOs and lock files left in its directory.
  std::vector<std::string> LeftPipes() const
  {
    std::vector<std::string> left;
    for (const std::string& name : Entries(directory.Path()))
      if (name.rfind("Kestrolin", 0) == 0)
        left.push_back(name);
    return left;
  }

private:
  TemporaryDirectory directory;
  std::unique_ptr<Process> process;
  std::unique_ptr<WireClient> client;
};
