// matrix_client: sends a Matrix Market system to a running Kestrolin, writes the solution and
// reports the times, the server's status of each solve with its relative residual, and its own
// check of the answer against the system it sent (MatrixFileSolve.h). It also plays a captured
// command stream to a server again (--replay, CaptureReplay.h) and writes the system of one as
// Matrix Market files (--export, CaptureExport.h). Options.h parses the command line.

#include <signal.h>
#include <stdio.h>

#include <new>

#include "CaptureExport.h"
#include "CaptureReplay.h"
#include "File/MatrixMarket.h"
#include "MatrixFileSolve.h"
#include "Options.h"
#include "Wire/CommandLine.h"
#include "Wire/ToolError.h"
#include "WireConnection.h"

using namespace kestrolin;

namespace
{
int RunMode(const Options& options)
{
  if (!options.replay.empty())
    return ReplayCapture(options.replay, {PipePath(options.dataPipe), PipePath(options.resultPipe),
                                          options.wait, options.timeout, options.output});
  if (!options.exportFrom.empty())
    return ExportCapture(options.exportFrom, options.exportPrefix, options.force);
  return SolveMatrixFile(options);
}
}

int main(int argc, char** argv)
{
  for (int a = 1; a < argc; ++a)
    if (Wire::IsHelpOption(argv[a]))
    {
      fputs(usage, stdout);
      return 0;
    }
  for (int a = 1; a < argc; ++a)
    if (Wire::IsVersionOption(argv[a]))
    {
      Wire::PrintVersion("matrix_client");
      return 0;
    }
  Options options;
  if (!ParseOptions(argc, argv, options))
    return 2;
  // A file size limit then fails a write with its reason instead of ending the program midway.
  signal(SIGXFSZ, SIG_IGN);
  try
  {
    return RunMode(options);
  }
  catch (const Wire::ToolError& error)
  {
    fprintf(stderr, "matrix_client: %s\n", error.what());
  }
  catch (const MatrixMarketError& error)
  {
    fprintf(stderr, "matrix_client: %s\n", error.what());
  }
  catch (const std::bad_alloc&)
  {
    fprintf(stderr, "matrix_client: out of memory: the system is too large for this machine\n");
  }
  return 1;
}
