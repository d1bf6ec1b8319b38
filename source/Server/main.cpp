#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "Basic/Log.h"
#include "Basic/Memory.h"
#include "Basic/Trace.h"
#include "File/File.h"
#include "File/NamedPipe.h"
#include "File/PipeDirectory.h"
#include "Solver/Petsc/Ranks.h"
#include "Solver/SolverParameters.h"
#include "Server/Capture.h"
#include "Server/CommandLoop.h"
#include "Server/Report.h"
#include "Server/Environment.h"
#include "Wire/CommandLine.h"
#include "Wire/PipeDirectory.h"

namespace kestrolin
{
namespace
{
const char* const version = Wire::projectVersion;

// Exit statuses: a normal end, a usage error, an end through the fatal-exception handler.
const int statusNormal = 0;
const int statusUsage = 1;
const int statusFatal = 2;

const char* const usage =
  "Usage: Kestrolin [--serve] [parameters_file] [<data_pipe_name> <results_pipe_name>]\n"
  "       Kestrolin --help | --version\n";

const char* const help =
  "\n"
  "A sparse linear-equation solver server for finite-element programs. It creates two named\n"
  "pipes (FIFOs) and serves one client: it reads the client's system A x = b and commands from\n"
  "the data pipe, builds the solver its parameters choose, writes each solution (and, when\n"
  "asked, the status of the solve) to the result pipe, and ends when the client sends Stop.\n"
  "The log goes to standard output.\n"
  "\n"
  "Pipes: the default names are KestrolinData (the server reads) and KestrolinResult (it\n"
  "writes). A name without '/' is created in $KESTROLIN_PIPE_DIR, else /tmp/kestrolin-<uid>\n"
  "(made with mode 0700; refused when it is a symbolic link, belongs to another user or is open\n"
  "to group or others); a name containing '/' is the FIFO path itself.\n"
  "\n"
  "Settings come from the parameters file when one is named, else from the environment:\n"
  "SOLVER_TYPE (1-9 or cg, cholesky, ldlt, bicg, lu, pivoting-lu, pivoting-ldlt, gmres,\n"
  "petsc), SOLVER_THREADS (a count or auto: the CPUs this process may use), SOLVER_TOLERANCE,\n"
  "SOLVER_RELATIVE_TOLERANCE, SOLVER_MAX_STEPS, SOLVER_STAGNATION_STEPS,\n"
  "SOLVER_DIVERGENCE_FACTOR, SOLVER_RESTART, PRECONDITIONER_TYPE (0-6 or none, jacobi, ic,\n"
  "ildlt, ilu, sai, amg), PRECONDITIONER_LEVEL, PRECONDITIONER_THRESHOLD and\n"
  "PRECONDITIONER_BLOCK_SIZE (README.md lists their meanings and defaults). Each is read\n"
  "strictly: a value with trailing text, a word that is no name, a real for an integer or a\n"
  "number out of range ends the run at start with one \"[Error] Parameters:\" line, as does a\n"
  "type and preconditioner without a solver; an empty variable counts as unset. SOLVER_TYPE 9,\n"
  "in a build with PETSc, solves through PETSc across the ranks of mpirun -np K Kestrolin, its\n"
  "options from PETSC_OPTIONS and the file PETSC_OPTIONS_FILE names. Always from the\n"
  "environment:\n"
  "  LOG_LEVEL               detail of the log: 0, 1 or 2 (default 2)\n"
  "  KESTROLIN_MEMORY_LIMIT  cap on the server's memory: bytes with an optional K, M or G\n"
  "                          suffix (default: none)\n"
  "  KESTROLIN_TRACE         file for exception traces (default: syslog)\n"
  "  KESTROLIN_CAPTURE_DIR   when set, each connection's command stream is copied, as it is\n"
  "                          read, to a new file capture-<UTC time>-<pid>-<n>.kcap there\n"
  "                          (mode 0600; the directory is checked as the pipe directory is);\n"
  "                          matrix_client --export and --replay read such files\n"
  "  KESTROLIN_CAPTURE_LIMIT the most bytes a capture file takes: bytes with an optional K, M\n"
  "                          or G suffix (default 1G)\n"
  "  KESTROLIN_REPORT_DIR    when set, every solve leaves a report there once its answer is\n"
  "                          sent: a new file report-<UTC time>-<pid>-<n>.html (mode 0600;\n"
  "                          the directory is checked as the pipe directory is), one HTML page\n"
  "                          with the outcome, the system and the method's figures and pictures\n"
  "\n"
  "Options:\n"
  "  --serve      serve one session after another (fresh pipes for each) until SIGTERM or\n"
  "               SIGINT; every session starts from these settings, an error ends its session\n"
  "               only\n"
  "  --help, -h   this text\n"
  "  --version    the version\n"
  "\n"
  "Exit status: 0 for a normal end (Stop, or an invalid command code), 1 for a usage error (a\n"
  "wrong argument count or an unknown option), 2 for a run ended by an error, which one\n"
  "\"[Error]\" line of the log names.\n";

// --help, --version and unknown options: returns the exit status, or -1 when none was given.
int HandleOptions(int argc, char** argv)
{
  for (int a = 1; a < argc; ++a)
  {
    if (strcmp(argv[a], "--serve") == 0)
      continue;
    if (Wire::IsHelpOption(argv[a]))
    {
      fputs(usage, stdout);
      fputs(help, stdout);
      return statusNormal;
    }
    if (Wire::IsVersionOption(argv[a]))
    {
      Wire::PrintVersion("Kestrolin");
      return statusNormal;
    }
    if (Wire::IsLongOption(argv[a]))
    {
      Wire::ReportUnknownOption("Kestrolin", argv[a], usage);
      return statusUsage;
    }
  }
  return -1;
}

void PrintUsage(const char* program)
{
  fprintf(stderr,
          "Invalid number of arguments. Use:\n  %s [parameters_file] [<data_pipe_name> "
          "<results_pipe_name>]\n",
          program);
  fprintf(stderr, "Pipe names without '/' are created in $KESTROLIN_PIPE_DIR, else in "
                  "/tmp/kestrolin-<uid>; a name with '/' is the pipe path itself.\n");
}

// Tells of tracked bytes still held, without changing the exit status. It has to run after every
// owner of tracked memory is gone, or live data would count as a leak.
void ReportLeak()
{
  const unsigned long held = static_cast<unsigned long>(Memory::allocated.load());
  if (held != 0)
    fprintf(stderr, "[Error] Memory leak: %lu bytes\n", held);
}

// The parameter record lives in tracked memory, built from the file when one is named.
SolverParameters<double>* CreateParameters(const char* file)
{
  // Raw storage that the record is then built in, which is why ReleaseParameters has to undo the
  // two steps separately.
  void* storage = Memory::Allocate(sizeof(SolverParameters<double>));
  if (storage == nullptr)
  {
    TRACE("Throw: Memory::exception", "main");
    throw Memory::Exception();
  }
  try
  {
    if (file != nullptr)
      return new (storage) SolverParameters<double>(file);
    // The pointer returned here is later given to Memory::Free, so it has to be the start of
    // storage.
    return ParametersFromEnvironment(storage);
  }
  catch (Exception&)
  {
    // A constructor that throws leaves no finished object, so the storage is freed without a
    // destructor call.
    Memory::Free(storage);
    throw;
  }
}

// Counterpart of CreateParameters: the destructor runs first, while the storage is still held, and
// a plain delete would not match Memory::Allocate.
void ReleaseParameters(SolverParameters<double>* parameters)
{
  parameters->~SolverParameters<double>();
  Memory::Free(parameters);
}

// KESTROLIN_MEMORY_LIMIT caps the tracked memory; the banner shows the cap in force.
void SetMemoryLimit()
{
  // Zero stands for no cap, both here and where LogUnnamedFailure words its message.
  uint64_t limit = 0;
  if (!MemoryLimitFromEnvironment(limit))
  {
    Log(1, "[Error] KESTROLIN_MEMORY_LIMIT \"%s\" is refused: give a positive byte count with an "
           "optional K, M or G suffix",
        getenv("KESTROLIN_MEMORY_LIMIT"));
    TRACE("Throw: File::exception_format", "main");
    throw File::ExceptionFormat();
  }
  Memory::SetLimit(limit);
  if (limit != 0)
    Log(1, "Memory limit: %llu bytes", static_cast<unsigned long long>(limit));
}

// One session: its pipes, the connection, the command loop. A failure before a client has
// connected passes to the caller as it is; one of the session itself (the client's stream, a
// solver) is raised as SessionFailure once the session has released all it held.
struct SessionFailure
{
};

void ServeSession(const SolverParameters<double>& parameters, const char* dataName,
                  const char* resultName, bool serve)
{
  Log(1, "Create pipes ---------------------------------------------------------");
  char dataPath[PATH_MAX], resultPath[PATH_MAX];
  PipePath(dataName, dataPath, sizeof dataPath);
  PipePath(resultName, resultPath, sizeof resultPath);
  Log(1, "Data pipe: %s", dataPath);
  Log(1, "Result pipe: %s", resultPath);
  File dataPipe, resultPipe;
  ConnectPipes(dataPipe, dataPath, resultPipe, resultPath);
  try
  {
    Capture::Start(dataPipe);
    CommandLoop loop(parameters, dataPipe, resultPipe); // releases all it holds when it goes
    loop.Run();
    loop.DeleteSolver();
  }
  catch (Exception&)
  {
    if (!serve)
      throw;
    dataPipe.Close();
    resultPipe.Close();
    throw SessionFailure();
  }
}

// Serves one connection, or (serve) one after another until a signal ends the server:
// parameters, pipes, command loop, and the normal shutdown up to the leak report. Every failure
// passes to the caller as an Exception once everything the run holds is released, so that the
// leak report counts only real leaks on that path too; with serve, a failure of a session ends
// that session only.
void Serve(const char* parametersFile, const char* dataName, const char* resultName, bool serve)
{
  CheckLogLevel();
  SetMemoryLimit();
  SolverParameters<double>* parameters = CreateParameters(parametersFile);
  try
  {
    parameters->Print();
    parameters->Check();
    Capture::Prepare();
    Report::Prepare();
    for (long session = 1;; ++session)
    {
      const long errorsBefore = LoggedErrors();
      const unsigned long held = static_cast<unsigned long>(Memory::allocated.load());
      try
      {
        ServeSession(*parameters, dataName, resultName, serve);
      }
      catch (SessionFailure&)
      {
        if (LoggedErrors() == errorsBefore)
          Log(1, "[Error] The session ended by a failure");
      }
      EndSession();
      if (!serve)
        break;
      const unsigned long left = static_cast<unsigned long>(Memory::allocated.load());
      if (left != held)
        Log(1, "[Warning] Session %ld left %lu bytes held", session, left - held);
      Log(1, "Session %ld ended; waiting for the next client", session);
    }
  }
  catch (Exception&)
  {
    ReleaseParameters(parameters);
    throw;
  }
  ReleaseParameters(parameters);
  Log(1, "Peak allocated memory: %lu bytes", static_cast<unsigned long>(Memory::peak.load()));
}

// The fatal end's "[Error]" line, for a failure that no earlier line has named.
void LogUnnamedFailure()
{
  // The bare throw raises the exception being handled again to sort it by type, so call this only
  // from inside a catch block; elsewhere it would terminate the process.
  try
  {
    throw;
  }
  catch (Memory::Exception&)
  {
    if (Memory::Limit() != 0)
      Log(1, "[Error] Out of memory (the memory limit is %llu bytes)",
          static_cast<unsigned long long>(Memory::Limit()));
    else
      Log(1, "[Error] Out of memory");
  }
  catch (Exception&)
  {
    Log(1, "[Error] The run ended by a failure");
  }
}
}
}

using namespace kestrolin;

// Kestrolin [parameters_file] [<data_pipe_name> <results_pipe_name>]
int main(int argc, char** argv)
{
  const int optionStatus = HandleOptions(argc, argv);
  if (optionStatus >= 0)
    return optionStatus;
  // --serve, anywhere, is taken out; the other arguments keep their places.
  bool serve = false;
  int kept = 1;
  for (int a = 1; a < argc; ++a)
    if (strcmp(argv[a], "--serve") == 0)
      serve = true;
    else
      argv[kept++] = argv[a];
  argc = kept;
  argv[argc] = nullptr;
  if (argc >= 5)
  {
    PrintUsage(argv[0]);
    return statusUsage;
  }
  // Under mpirun every rank but 0 is a worker of the distributed solver, silent to the end.
  Ranks::Initialize(&argc, &argv);
  if (Ranks::Rank() != 0)
  {
    const int status = Ranks::ServeAsWorker();
    Ranks::Finalize();
    return status;
  }
  logLevel = LogLevelFromEnvironment();
  Log(1, "------------------------------ Kestrolin -----------------------------");
  Log(1, "Version:   %s", version);
  InstallPipeSignalHandlers();
  Ranks::HandleLauncherSignals();
  if (Ranks::StartFailed())
  {
    Ranks::Finalize();
    return statusFatal;
  }
  const char* parametersFile = (argc == 2 || argc == 4) ? argv[1] : nullptr;
  const char* dataName = argc >= 3 ? argv[argc - 2] : Wire::defaultDataPipe;
  const char* resultName = argc >= 3 ? argv[argc - 1] : Wire::defaultResultPipe;
  const long errorsBefore = LoggedErrors();
  try
  {
    Serve(parametersFile, dataName, resultName, serve);
  }
  catch (Exception&)
  {
    TRACE("Catch fatal exception", "main");
    // Every fatal end names its cause in one "[Error]" line; most sites have written it already.
    if (LoggedErrors() == errorsBefore)
      LogUnnamedFailure();
    RemoveNamedPipes();
    Ranks::Finalize();
    ReportLeak();
    return statusFatal;
  }
  RemoveNamedPipes();
  Ranks::Finalize();
  ReportLeak();
  return statusNormal;
}
