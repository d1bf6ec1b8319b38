/*
 * Runs a server, directly or through mpirun, with its pipes, trace and captured output in one
 * temporary directory. Both constructors pass the caller's variables through Environment, which
 * puts them over a fixed base. A test then calls WaitForPipes before it connects a client, as the
 * constructors return without waiting for the server.
 */
#include "ServerProcess.h"

#include <time.h>
#include <unistd.h>

Server::Server(const std::map<std::string, std::string>& env,
               const std::vector<std::string>& arguments)
{
  process = new Process(Program("Kestrolin"), arguments, Environment(env), directory.Path());
}

Server::Server(int ranks, const std::map<std::string, std::string>& env,
               const std::vector<std::string>& arguments)
{
#ifdef KESTROLIN_MPIRUN
  std::map<std::string, std::string> full = Environment(env);
  full["OMPI_ALLOW_RUN_AS_ROOT"] = "1";
  full["OMPI_ALLOW_RUN_AS_ROOT_CONFIRM"] = "1";
  // What follows the program path goes to the server, not to mpirun; Run() then refers to the
  // mpirun process.
  std::vector<std::string> all = {"--oversubscribe", "-np", std::to_string(ranks),
                                  Program("Kestrolin")};
  all.insert(all.end(), arguments.begin(), arguments.end());
  process = new Process(KESTROLIN_MPIRUN, all, full, directory.Path());
#else
  (void)ranks;
  process = new Process(Program("Kestrolin"), arguments, Environment(env), directory.Path());
#endif
}

std::map<std::string, std::string> Server::Environment(
  const std::map<std::string, std::string>& env) const
{
  // Process unsets variables with empty values, so solver settings from the test's own environment
  // do not reach the server.
  std::map<std::string, std::string> full = {
    {Wire::pipeDirectoryVariable, directory.Path()},
    {"KESTROLIN_TRACE", directory / "trace.log"},
    {"LOG_LEVEL", ""},
    {"SOLVER_TYPE", ""},
    {"SOLVER_THREADS", ""},
    {"SOLVER_TOLERANCE", ""},
    {"SOLVER_MAX_STEPS", ""},
    {"PRECONDITIONER_TYPE", ""},
    {"PRECONDITIONER_LEVEL", ""},
    {"PRECONDITIONER_THRESHOLD", ""},
    {"PRECONDITIONER_BLOCK_SIZE", ""},
    {"SOLVER_RESTART", ""},
    {"SOLVER_RELATIVE_TOLERANCE", ""},
    {"SOLVER_STAGNATION_STEPS", ""},
    {"SOLVER_DIVERGENCE_FACTOR", ""}};
  for (auto& [name, value] : env)
    full[name] = value;
  return full;
}

Server::~Server()
{
  // Ends the server before the members are destroyed, so the directory is removed after its user
  // is gone.
  delete process;
}

std::map<std::string, std::string> Server::ClientEnvironment() const
{
  return {{Wire::pipeDirectoryVariable, directory.Path()}};
}

bool Server::WaitForPipes(double seconds)
{
  double deadline = Now() + seconds;
  while (!(IsFifo(DataPipe()) && IsFifo(ResultPipe())))
  {
    // A server that has ended cannot create its pipes, so this gives up without using the
    // remaining time.
    if (Now() > deadline || !process->Running())
      return false;
    usleep(2000);
  }
  return true;
}
