// Time of a BuildSolver that reuses the ordering and the symbolic factorization of the last
// system against a fresh one, for the direct solvers on the 2D 5-point Poisson system (the
// pivoting ones find their matching again and reuse the rest when it is the same): a client
// thread sends each system over an in-process pipe to a command loop and times BuildSolver +
// Solve up to the answer; the solve alone is timed too. Medians over three loops (one fresh and
// two reusing builds each), 1 and 2 threads.
//
//   rebuild_bench [side ...] [--type 2|3|5|6|7]
//
// Sides default to 300 and 1000.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Basic/Log.h"
#include "File/File.h"
#include "Solver/SolverParameters.h"
#include "Server/CommandLoop.h"
#include "Usage.h"

using namespace kestrolin;

namespace
{
// Both reuse lines: "… and symbolic factorization …" and the pivoting solvers' "… and fronts …".
const char* const reuseLine = "Reusing the ordering and ";

double Median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The client's side of the wire protocol over a pipe.
class Client
{
public:
  Client(FILE* data, FILE* result) : data(data), result(result) {}

  void Byte(signed char code) { Put(&code, 1); }
  void Integer(int value) { Put(&value, sizeof value); }
  void Put(const void* bytes, size_t count) { fwrite(bytes, 1, count, data); }

  // The side×side Poisson matrix with its values scaled by `scale` (the pattern never changes),
  // b = 1, zero guess, the first equation fixed at 0.
  void SendPoisson(int side, double scale)
  {
    const int n = side * side;
    Byte(1);
    Integer(n);
    std::vector<int> columns;
    std::vector<double> values;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x)
      {
        const int i = y * side + x + 1;
        columns.clear();
        values.clear();
        auto add = [&](int column, double value) {
          columns.push_back(column);
          values.push_back(scale * value);
        };
        if (y > 0) add(i - side, -1.0);
        if (x > 0) add(i - 1, -1.0);
        add(i, 4.0);
        if (x + 1 < side) add(i + 1, -1.0);
        if (y + 1 < side) add(i + side, -1.0);
        Byte(2);
        Integer(i);
        Integer(static_cast<int>(columns.size()));
        Put(columns.data(), sizeof(int) * columns.size());
        Put(values.data(), sizeof(double) * values.size());
      }
    std::vector<double> zero(n, 0.0), one(n, 1.0);
    std::vector<char> fixed(n, 0);
    fixed[0] = 1;
    Byte(3);
    Put(zero.data(), sizeof(double) * n);
    Byte(4);
    Put(one.data(), sizeof(double) * n);
    Byte(5);
    Put(fixed.data(), n);
    fflush(data);
  }

  // Sends the commands, waits for the answer of n doubles and returns the seconds it took.
  double Timed(bool build, int n)
  {
    const auto start = std::chrono::steady_clock::now();
    if (build)
      Byte(6);
    Byte(7);
    fflush(data);
    std::vector<double> answer(n);
    if (fread(answer.data(), sizeof(double), n, result) != static_cast<size_t>(n))
    {
      fprintf(stderr, "short answer\n");
      exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  void Stop()
  {
    Byte(0);
    fflush(data);
  }

private:
  FILE* data;
  FILE* result;
};

struct Times
{
  std::vector<double> fresh, reused, solve;
};

// One command loop: a fresh build, a solve, two reusing builds.
void RunLoop(int side, int type, int threads, Times& times)
{
  int toServer[2], toClient[2];
  if (pipe(toServer) != 0 || pipe(toClient) != 0)
  {
    perror("pipe");
    exit(1);
  }
  const int n = side * side;
  SolverParameters<double> parameters(type, threads, 1e-12, 100, 0, 1, 0.0);
  std::thread client([&] {
    Client wire(fdopen(toServer[1], "wb"), fdopen(toClient[0], "rb"));
    wire.SendPoisson(side, 1.0);
    times.fresh.push_back(wire.Timed(true, n));
    times.solve.push_back(wire.Timed(false, n));
    for (double scale : {2.0, 3.0})
    {
      wire.SendPoisson(side, scale);
      times.reused.push_back(wire.Timed(true, n));
    }
    wire.Stop();
  });
  File data, result;
  data.Attach(fdopen(toServer[0], "rb"));
  result.Attach(fdopen(toClient[1], "wb"));
  {
    CommandLoop loop(parameters, data, result);
    loop.Run();
    loop.DeleteSolver();
  }
  client.join();
}
}

const char* const usage =
  "Usage: rebuild_bench [side ...] [--type 2|3|5|6|7]\n"
  "Times a BuildSolver that reuses the last system's ordering and symbolic factorization against\n"
  "a fresh one, for a direct solver on the 2D 5-point Poisson system sent over an in-process pipe\n"
  "(the pivoting solvers, 6 and 7, match again and reuse the rest when the matching is the same):\n"
  "BuildSolver + Solve up to the answer and the solve alone, medians of three loops, 1 and 2\n"
  "threads.\n"
  "  side         sides of the grids (default: 300 1000)\n"
  "  --type T     the direct solver type, 2, 3, 5, 6 or 7 (default 2)\n"
  "  -h, --help   this text\n";

int main(int argc, char** argv)
{
  bench::AnswerHelp(argc, argv, usage);
  std::vector<int> sides;
  int type = 2;
  for (int k = 1; k < argc; ++k)
  {
    if (strcmp(argv[k], "--type") == 0 && k + 1 < argc)
      type = atoi(argv[++k]);
    else
      sides.push_back(atoi(argv[k]));
  }
  if (sides.empty())
    sides = {300, 1000};
  FILE* log = tmpfile();
  logStream = log;
  logLevel = 1;
  printf("solver type %d; seconds for BuildSolver + Solve up to the answer (medians)\n", type);
  printf("%6s %8s %7s %9s %9s %9s %9s %7s\n", "side", "n", "threads", "fresh", "reused", "solve",
         "saved", "ratio");
  for (int side : sides)
    for (int threads : {1, 2})
    {
      Times times;
      for (int run = 0; run < 3; ++run)
        RunLoop(side, type, threads, times);
      const double fresh = Median(times.fresh), reused = Median(times.reused);
      const double solve = Median(times.solve);
      printf("%6d %8d %7d %9.3f %9.3f %9.3f %9.3f %7.2f\n", side, side * side, threads, fresh,
             reused, solve, fresh - reused, (reused - solve) / (fresh - solve));
      fflush(stdout);
    }
  // Every loop logged the reuse twice.
  rewind(log);
  char line[512];
  int reuses = 0;
  while (fgets(line, sizeof line, log) != nullptr)
    reuses += strstr(line, reuseLine) != nullptr ? 1 : 0;
  printf("reuse lines: %d of %zu expected; ratio = reused build / fresh build, the solve taken "
         "off both\n",
         reuses, sides.size() * 2 * 3 * 2);
  return 0;
}
