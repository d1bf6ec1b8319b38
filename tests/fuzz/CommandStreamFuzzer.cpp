// libFuzzer target: arbitrary bytes as the data stream of one connection. The first byte picks the
// configuration: byte % 3 the solver (conjugate gradient with Jacobi, Cholesky, LU), byte / 3 % 4
// the requested thread count (1, 2, 0, -7: the last two are corrected to 1), byte / 12 % 3 the
// memory limit (4 MiB, 64 KiB, 1 MiB), byte / 36 the iterative solvers' tolerance and early stops
// (the defaults, a relative tolerance, a stagnation window of one step, the stops off, …, and
// GMRES in place of conjugate gradients); the rest is the command stream. Every input must end in an
// orderly way or with an Exception, with every tracked byte released: no crash, hang, leak or
// memory error.

#include <stdint.h>
#include <sys/types.h>
#include <stdio.h>
#include <stdlib.h>

#include <limits.h>

#include "Basic/Exception.h"
#include "Basic/Log.h"
#include "Basic/Memory.h"
#include "File/File.h"
#include "Solver/SolverParameters.h"
#include "Server/CommandLoop.h"

using namespace kestrolin;

namespace
{
// Inputs whose run wrote at least one solution block: shows that the solve path is reached.
long solvedInputs = 0;
long inputs = 0;

long bytesWritten = 0;

// A result stream that counts and discards what the server writes.
ssize_t CountWrite(void*, const char*, size_t size)
{
  bytesWritten += static_cast<long>(size);
  return static_cast<ssize_t>(size);
}

FILE* CountingStream()
{
  cookie_io_functions_t functions = {nullptr, CountWrite, nullptr, nullptr};
  return fopencookie(nullptr, "wb", functions);
}

void PrintSolveCoverage()
{
  fprintf(stderr, "command_stream_fuzzer: %ld inputs, %ld reached a written solution\n", inputs,
          solvedInputs);
}
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  setenv("KESTROLIN_TRACE", "/dev/null", 1);
  logLevel = 0;
  // Thread counts past the cap are used as the cap (running 1024 threads per input would only
  // slow the fuzzer down, so the cap is checked here once).
  if (SolverParameters<double>(1, INT_MAX, 1e-5, 200, 1, 1, 0.0).threads !=
      SolverParameters<double>::maximumThreads)
    abort();
  atexit(PrintSolveCoverage);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 2)
    return 0;
  ++inputs;
  static const int types[3] = {1, 2, 5};
  static const int threads[4] = {1, 2, 0, -7};
  // Large sizes must fail as Memory::Exception instead of exhausting the fuzzer's memory; the
  // smaller limits reach the out-of-memory paths inside the solvers.
  static const uint64_t limits[3] = {4u << 20, 64u << 10, 1u << 20};
  // Few steps keep each input fast; the iteration still runs to its limit or convergence.
  const int variant = data[0] / 36; // 0 … 7
  const int type = variant == 7 && data[0] % 3 == 0 ? 8 : types[data[0] % 3];
  SolverParameters<double> parameters(type, threads[data[0] / 3 % 4], variant == 6 ? 0.0 : 1e-5,
                                      200, 1, 1, 0.0);
  // The tolerance, then the early stops: (relative tolerance, stagnation window, divergence).
  static const struct
  {
    double relative;
    int window;
    double divergence;
  } stops[8] = {{0.0, -1, 1e5}, {1e-3, -1, 1e5}, {0.0, 1, 2.0}, {0.0, 0, 0.0},
                {0.5, 3, 1e5}, {0.0, -1, 1.5}, {1e-8, 7, 1e5},  {0.0, 2, 1e5}};
  parameters.relativeTolerance = stops[variant].relative;
  parameters.stagnationSteps = stops[variant].window;
  parameters.divergenceFactor = stops[variant].divergence;
  const uint64_t held = Memory::allocated;
  Memory::SetLimit(held + limits[data[0] / 12 % 3]);
  FILE* input = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb");
  FILE* output = CountingStream();
  bytesWritten = 0;
  File dataPipe, resultPipe;
  dataPipe.Attach(input);
  resultPipe.Attach(output);
  {
    CommandLoop loop(parameters, dataPipe, resultPipe);
    try
    {
      loop.Run();
    }
    catch (Exception&)
    {
      // The fatal path: the streams are still open.
      dataPipe.Close();
      resultPipe.Close();
    }
  }
  // The loop releases everything it took, the solver included, on every way out.
  if (Memory::allocated != held)
    abort();
  if (bytesWritten > 0)
    ++solvedInputs;
  return 0;
}
