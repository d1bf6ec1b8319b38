#pragma once

// Helpers for tests that cross the process boundary: a Kestrolin server in a private pipe
// directory, with what end-to-end tests use beside it (processes, the wire client, sparse
// systems).

#include <map>
#include <string>

#include "Process.h"
#include "SparseSystem.h"
#include "WireClient.h"
#include "Wire/PipeDirectory.h"

using namespace kestrolin;

// A Kestrolin server in a private pipe directory, tracing to a file there.
class Server
{
public:
  // env: parameters such as {"SOLVER_TYPE", "2"}; arguments as on the command line.
  explicit Server(const std::map<std::string, std::string>& env = {},
                  const std::vector<std::string>& arguments = {});
  // The same server as `ranks` MPI ranks: mpirun --oversubscribe -np <ranks> Kestrolin …, with
  // what mpirun needs to run as root in its environment only (builds with PETSc). Every argument
  // is required, so that calls of the constructor above stay unambiguous.
  Server(int ranks, const std::map<std::string, std::string>& env,
         const std::vector<std::string>& arguments);
  const std::string& PipeDirectory() const { return directory.Path(); }
  std::string DataPipe() const { return directory / Wire::defaultDataPipe; }
  std::string ResultPipe() const { return directory / Wire::defaultResultPipe; }
  // The socket the server offers beside its FIFOs, and its client lock.
  std::string Socket() const { return DataPipe() + ".socket"; }
  std::string ClientLock() const { return DataPipe() + ".client"; }
  std::string Trace() const { return ReadFile(directory / "trace.log"); }
  // The environment a client needs to find this server's pipes.
  std::map<std::string, std::string> ClientEnvironment() const;
  // Waits until both FIFOs exist (or the server ended); false on time-out.
  bool WaitForPipes(double seconds = 10);
  Process& Run() { return *process; }

private:
  std::map<std::string, std::string> Environment(const std::map<std::string, std::string>& env) const;

  TemporaryDirectory directory;
  Process* process;

public:
  ~Server();
};
