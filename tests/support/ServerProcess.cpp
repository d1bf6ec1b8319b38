#include "ServerProcess.h"

#include <time.h>
#include <unistd.h>

Server::Server(const std::map<std::string, std::string>& env,
               const std::vector<std::string>& arguments)
{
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
    {"PRECONDITIONER_THRESHOLD", ""}};
  for (auto& [name, value] : env)
    full[name] = value;
  process = new Process(Program("Kestrolin"), arguments, full, directory.Path());
}

Server::~Server()
{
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
    if (Now() > deadline || !process->Running())
      return false;
    usleep(2000);
  }
  return true;
}
