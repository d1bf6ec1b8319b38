// fem_bridge: a small finite-element server for fem_client that solves through a running Kestrolin.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Wire/ClientLock.h"
#include "Wire/CommandLine.h"
#include "Wire/Fifo.h"
#include "Wire/ToolError.h"
#include "ExitCleanup.h"
#include "FemPipes.h"
#include "FemReader.h"
#include "FemSession.h"
#include "KestrolinClient.h"
#include "PipeDirectory.h"
#include "Wire/PipeDirectory.h"

using namespace kestrolin;

namespace
{
const char* const usage = "Usage: %s [--wait SECONDS] [--timeout SECONDS] "
                          "[<kestrolin_data_pipe> <kestrolin_result_pipe>]\n";

// Printed with fputs after the usage line, so a percent sign in here would be plain text, whereas
// usage is a printf format whose one %s takes the program name.
const char* const help =
  "\n"
  "A finite-element server for fem_client that solves through a running Kestrolin.\n"
  "\n"
  "It connects to Kestrolin's pipes (default names KestrolinData and KestrolinResult),\n"
  "then creates its own FIFOs FEMData and FEMResult (mode 0600) and serves one FEM client:\n"
  "it assembles the global matrix from the element matrices, sends the system to Kestrolin\n"
  "by the wire protocol, answers FemSolve with the N node values and, on FemStop, sends Stop\n"
  "to Kestrolin and ends. Start Kestrolin first, then fem_bridge, then fem_client.\n"
  "\n"
  "Pipe directory: $KESTROLIN_PIPE_DIR, else /tmp/kestrolin-<uid> (created with mode 0700\n"
  "when missing). A pipe name without '/' lies in that directory; a name containing '/' is\n"
  "the FIFO path itself. FEMData, FEMResult and the lock files FEMBridge.lock and\n"
  "FEMData.client are removed on every way out, SIGINT and SIGTERM included (Kestrolin then\n"
  "receives Stop as well). A FEM client holds the client lock FEMData.client for its session,\n"
  "and the bridge holds Kestrolin's (KestrolinData.client) for its own, so a second client of\n"
  "either learns that the session is taken (docs/protocol.md). Once a FEM client has opened\n"
  "FEMData and FEMResult they leave the directory; the lock files stay until the bridge ends.\n"
  "\n"
  "Options:\n"
  "  --wait SECONDS     how long to wait for Kestrolin's pipes to be served, and for a FEM\n"
  "                     client that has opened FEMData to open FEMResult (default 10)\n"
  "  --timeout SECONDS  how long to wait for Kestrolin once connected: for each whole answer\n"
  "                     (the solve included) and, while sending, for it to take more data\n"
  "                     (default 600)\n"
  "  --help, -h         show this text\n"
  "  --version          show the version\n"
  "\n"
  "FEM commands understood (little-endian; node and element numbers 1-based):\n"
  "  1 FemMesh           int32 N, E, 2, K, 1, then E x K int32 node numbers\n"
  "  3 FemElementMatrix  int32 element (1..E), K x K float64 row by row\n"
  "  5 FemSolution       N float64     6 FemRightHandSide  N float64\n"
  "  7 FemFixedNodes     N flags       8 FemBuildSolver    9 FemSolve     0 FemStop\n"
  "The header values 2 and 1 are the only ones accepted. Codes 2 and 4, other header values,\n"
  "element numbers outside 1..E, node numbers outside 1..N and a stream that ends early are\n"
  "refused: fem_bridge prints why, stops Kestrolin, removes its pipes and exits with 1.\n"
  "\n"
  "How the FEM problem maps to Kestrolin's system (node i is equation i):\n"
  "  matrix            sum of the element matrices, entry (a,b) of element e added to\n"
  "                    row node(e,a), column node(e,b)          -> SetSize, SetRow\n"
  "  FemSolution       prescribed values of fixed nodes and the\n"
  "                    initial guess of the others             -> SetSolution\n"
  "  FemFixedNodes     fixed nodes are fixed equations          -> SetFixedEquations\n"
  "  FemBuildSolver    (re)sends the assembled system           -> BuildSolver\n"
  "  FemRightHandSide  node loads, sent before every solve      -> SetRightHandSide, Solve\n"
  "A FemSolve after a change of mesh, element matrix, FemSolution or FemFixedNodes rebuilds\n"
  "the solver first; a new FemMesh discards everything sent before it. A node in no element\n"
  "gets an identity row when fixed and is refused when free. Every element matrix must have\n"
  "arrived before the solver is built. Kestrolin's own parameters choose its solver.\n"
  "\n"
  "Exit status: 0 after FemStop, 1 on any error (message on stderr).\n";

// The initial values are the defaults that the help text quotes; ParseArguments overwrites only
// what the command line gives, so a change here needs the same change in the help.
struct Options
{
  std::string dataName = Wire::defaultDataPipe;
  std::string resultName = Wire::defaultResultPipe;
  double waitSeconds = 10;
  double timeoutSeconds = 600;
};

// Returns -1 to go on, else the exit status.
int ParseArguments(int argc, char** argv, Options& options)
{
  // Collected first and counted after the loop, so options may stand before, between or after the
  // two pipe names.
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i)
  {
    std::string argument = argv[i];
    if (argument == "--help" || argument == "-h")
    {
      printf(usage, argv[0]);
      fputs(help, stdout);
      return 0;
    }
    if (Wire::IsVersionOption(argument.c_str()))
    {
      Wire::PrintVersion("fem_bridge");
      return 0;
    }
    if ((argument == "--wait" || argument == "--timeout") && i + 1 < argc)
    {
      char* end;
      // The reference lets one parse and one check serve both options. A bad value does land in
      // options, but the return of 1 below ends the program before anything uses it.
      double& seconds = argument == "--wait" ? options.waitSeconds : options.timeoutSeconds;
      seconds = strtod(argv[++i], &end);
      // An unmoved end means no number at all, and a character left at end means trailing text:
      // "10s" stops at the s and is refused. The range test is written as a negation so that NaN,
      // for which both comparisons are false, is refused too. Zero is accepted.
      if (end == argv[i] || *end != '\0' || !(seconds >= 0 && seconds <= Wire::longestWait))
      {
        fprintf(stderr, "fem_bridge: %s needs a number of seconds, not \"%s\"\n",
                argument.c_str(), argv[i]);
        return 1;
      }
    }
    else if (argument.size() > 1 && argument[0] == '-')
    {
      // A lone "-" does not get here, because of the size test; it is taken as a pipe name.
      fprintf(stderr, "fem_bridge: unknown option '%s'\n", argument.c_str());
      fprintf(stderr, usage, argv[0]);
      return 1;
    }
    else
      names.push_back(argument);
  }
  // With no names the defaults stay; a single name or three and more end in the error below.
  if (names.size() == 2)
  {
    options.dataName = names[0];
    options.resultName = names[1];
  }
  else if (!names.empty())
  {
    fprintf(stderr, "fem_bridge: give both Kestrolin pipe names or neither\n");
    fprintf(stderr, usage, argv[0]);
    return 1;
  }
  return -1;
}

// Runs the whole session in the order its resources depend on each other. The client and the pipes
// are handed out through references owned by main, so whatever was set up before an exception is
// still there for main to stop and close.
void Serve(const Options& options, std::unique_ptr<KestrolinClient>& kestrolin, FemPipes& pipes)
{
  std::string directory = Wire::PipeDirectory();
  EnsurePipeDirectory(directory);
  // Comes before the connection and the FIFOs: a second bridge on this directory fails here,
  // before it can replace the FIFOs of the first one.
  TakeBridgeLock(directory);
  std::string dataPath = Wire::PipePath(directory, options.dataName);
  std::string resultPath = Wire::PipePath(directory, options.resultName);
  // Connecting before the FEM FIFOs are created means that a FEM client finds no pipes to open
  // until Kestrolin is reachable. If the constructor throws, the pointer stays null and main sends
  // no Stop.
  kestrolin = std::make_unique<KestrolinClient>(dataPath, resultPath, options.waitSeconds,
                                                options.timeoutSeconds);
  printf("fem_bridge: connected to Kestrolin on %s and %s\n", dataPath.c_str(), resultPath.c_str());
  pipes = CreateFemPipes(directory);
  printf("fem_bridge: waiting for a FEM client on %s and %s\n", pipes.dataPath.c_str(),
         pipes.resultPath.c_str());
  // The next call can block for as long as no client comes, and stdout is usually buffered in full
  // when it is not a terminal, so without this flush the waiting message could stay unseen.
  fflush(stdout);
  if (!ConnectFemPipes(pipes, options.waitSeconds))
    printf("fem_bridge: [Warning] the FEM client did not hold the client lock %s%s: a second "
           "client could have joined its session; a client takes that lock before it opens the "
           "pipes (docs/protocol.md)\n",
           pipes.dataPath.c_str(), Wire::clientLockSuffix);
  fflush(stdout);
  FemReader reader(pipes.data);
  // Run returns at FemStop; a failure leaves as an exception and skips the message below. The
  // session keeps references to reader and to the Kestrolin client, so both must outlive it.
  FemSession(reader, pipes.result, *kestrolin).Run();
  printf("fem_bridge: FemStop received\n");
}
}

int main(int argc, char** argv)
{
  Options options;
  // Parsed before any handler, lock or pipe exists, so help, version and usage errors can return
  // directly with nothing to undo.
  int status = ParseArguments(argc, argv, options);
  if (status >= 0)
    return status;

  // Must precede Serve, which creates the lock files and FIFOs that the handlers remove.
  ExitCleanup::InstallSignalHandlers();
  std::unique_ptr<KestrolinClient> kestrolin;
  FemPipes pipes;
  // Still -1 from the parser at this point; 0 stands unless one of the handlers below sets 1.
  status = 0;
  // Each handler only reports and sets the status, so success and failure both continue into the
  // same cleanup. bad_alloc has to be caught ahead of std::exception, its base class, to get its
  // own message.
  try
  {
    Serve(options, kestrolin, pipes);
  }
  catch (const Wire::ToolError& error)
  {
    fprintf(stderr, "fem_bridge: %s\n", error.what());
    status = 1;
  }
  catch (const std::bad_alloc&)
  {
    fprintf(stderr, "fem_bridge: out of memory\n");
    status = 1;
  }
  catch (const std::exception& error)
  {
    fprintf(stderr, "fem_bridge: %s\n", error.what());
    status = 1;
  }
  // Null when the failure came before the connection was made. After a failure in the middle of a
  // command, Stop first discards the buffered bytes past the last whole command, so that Kestrolin
  // does not read the stop code as part of a payload.
  if (kestrolin)
    kestrolin->Stop();
  // The names go before the streams are closed, so a client that sees the end of FEMResult finds
  // no leftovers of this bridge in the directory. Closing copes with a session that never
  // connected, since both streams are then null.
  ExitCleanup::RemoveOwnedPaths();
  CloseFemPipes(pipes);
  fflush(stdout);
  return status;
}
