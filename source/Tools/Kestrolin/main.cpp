#include <limits.h>
#include <stdio.h>

#include <new>

#include "Basic/Log.h"
#include "Basic/Memory.h"
#include "Basic/Trace.h"
#include "File/File.h"
#include "File/NamedPipe.h"
#include "File/PipeDirectory.h"
#include "Solver/SolverParameters.h"
#include "Tools/Kestrolin/CommandLoop.h"
#include "Tools/Kestrolin/Environment.h"

namespace
{
const char* const version = "beta30";

// Exit statuses: a normal end, a usage error, an end through the fatal-exception handler.
const int statusNormal = 0;
const int statusUsage = 1;
const int statusFatal = 2;

void PrintUsage(const char* program)
{
  fprintf(stderr,
          "Invalid number of arguments. Use:\n  %s [parameters_file] [<data_pipe_name> "
          "<results_pipe_name>]\n",
          program);
  fprintf(stderr, "Pipe names without '/' are created in $KESTROLIN_PIPE_DIR, else in "
                  "/tmp/kestrolin-<uid>; a name with '/' is the pipe path itself.\n");
}

// True once the run ends through the fatal-exception handler, which keeps the parameter record and
// the solver on purpose and reports their bytes itself.
bool endedByFatalException = false;
}

// Tells LeakSanitizer (in sanitizer builds) not to check the end of a run that ended through the
// fatal-exception handler: what is still held there is held on purpose and reported above.
extern "C" int __lsan_is_turned_off()
{
  return endedByFatalException ? 1 : 0;
}

namespace
{
void ReportLeak()
{
  const unsigned long held = static_cast<unsigned long>(Memory::allocated.load());
  if (held != 0)
    fprintf(stderr, "[Error] Memory leak: %lu bytes\n", held);
}

// The parameter record lives in tracked memory, built from the file when one is named.
SolverParameters<double>* CreateParameters(const char* file)
{
  void* storage = Memory::Allocate(sizeof(SolverParameters<double>));
  if (storage == nullptr)
  {
    TRACE("Throw: Memory::exception", "main");
    throw Memory::Exception();
  }
  if (file != nullptr)
    return new (storage) SolverParameters<double>(file);
  return ParametersFromEnvironment(storage);
}

void ReleaseParameters(SolverParameters<double>* parameters)
{
  parameters->~SolverParameters<double>();
  Memory::Free(parameters);
}

// Serves one connection: parameters, pipes, command loop, and the normal shutdown up to the leak
// report. Every failure passes to the caller as an Exception.
void Serve(const char* parametersFile, const char* dataName, const char* resultName)
{
  SolverParameters<double>* parameters = CreateParameters(parametersFile);
  parameters->Print();
  Log(1, "Create pipes ---------------------------------------------------------");
  char dataPath[PATH_MAX], resultPath[PATH_MAX];
  PipePath(dataName, dataPath, sizeof dataPath);
  PipePath(resultName, resultPath, sizeof resultPath);
  Log(1, "Data pipe: %s", dataPath);
  Log(1, "Result pipe: %s", resultPath);
  File dataPipe, resultPipe;
  ConnectPipes(dataPipe, dataPath, resultPipe, resultPath);
  CommandLoop loop(*parameters, dataPipe, resultPipe);
  loop.Run();
  loop.DeleteSolver();
  ReleaseParameters(parameters);
  Log(1, "Peak allocated memory: %lu bytes", static_cast<unsigned long>(Memory::peak.load()));
  // The loop's containers are released on the way out of this function.
}
}

// Kestrolin [parameters_file] [<data_pipe_name> <results_pipe_name>]
int main(int argc, char** argv)
{
  if (argc >= 5)
  {
    PrintUsage(argv[0]);
    return statusUsage;
  }
  logLevel = LogLevelFromEnvironment();
  Log(1, "------------------------------ Kestrolin -----------------------------");
  Log(1, "Version:   %s", version);
  InstallPipeSignalHandlers();
  const char* parametersFile = (argc == 2 || argc == 4) ? argv[1] : nullptr;
  const char* dataName = argc >= 3 ? argv[argc - 2] : "KestrolinData";
  const char* resultName = argc >= 3 ? argv[argc - 1] : "KestrolinResult";
  try
  {
    Serve(parametersFile, dataName, resultName);
  }
  catch (Exception&)
  {
    TRACE("Catch fatal exception", "main");
    endedByFatalException = true;
    RemoveNamedPipes();
    ReportLeak();
    return statusFatal;
  }
  RemoveNamedPipes();
  ReportLeak();
  return statusNormal;
}
