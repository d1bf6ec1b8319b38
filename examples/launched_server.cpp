// A program with a Kestrolin server of its own: the server is started for this program alone and
// stopped when it ends. One session chooses the method per system: Cholesky refuses a
// convection–diffusion matrix (unsymmetric) and says why, LU solves it, and GMRES solves it again
// reporting its progress.
//
//   launched_server [--server PATH] [--log FILE] [--size N]

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <kestrolin/Client.h>

const char* const usage =
  "Usage: launched_server [--server PATH] [--log FILE] [--size N]\n"
  "Starts a Kestrolin server of its own (in a fresh private pipe directory), solves a 1D\n"
  "convection-diffusion system by Cholesky (refused: the matrix is unsymmetric; the server's\n"
  "reason is shown), by LU and by GMRES with its progress, and stops the server.\n"
  "  --server PATH  the server program (default: $KESTROLIN_SERVER, else the installed one,\n"
  "                 else Kestrolin on PATH)\n"
  "  --log FILE     append the server's log to FILE (default: none kept)\n"
  "  --size N       equations (default 200, at least 2)\n"
  "  -h, --help     this text\n";

int main(int argc, char** argv)
{
  kestrolin::LaunchOptions launch;
  launch.settings = {{"SOLVER_TYPE", "cholesky"}, {"SOLVER_THREADS", "1"}};
  int n = 200;
  for (int a = 1; a < argc; ++a)
  {
    if (strcmp(argv[a], "--help") == 0 || strcmp(argv[a], "-h") == 0)
    {
      fputs(usage, stdout);
      return 0;
    }
    if (strcmp(argv[a], "--server") == 0 && a + 1 < argc)
      launch.program = argv[++a];
    else if (strcmp(argv[a], "--log") == 0 && a + 1 < argc)
      launch.logFile = argv[++a];
    else if (strcmp(argv[a], "--size") == 0 && a + 1 < argc)
      n = atoi(argv[++a]);
    else
    {
      fprintf(stderr, "launched_server: bad argument '%s'\n%s", argv[a], usage);
      return 1;
    }
  }
  if (n < 2)
  {
    fprintf(stderr, "launched_server: the system needs at least 2 equations\n");
    return 1;
  }

  // -u'' + c·u' = 1 by central differences: the convection makes the matrix unsymmetric.
  const double h = 1.0 / (n + 1), c = 20;
  std::vector<kestrolin::Triplet> entries;
  for (int i = 0; i < n; ++i)
  {
    entries.push_back({i, i, 2 / (h * h)});
    if (i > 0)
      entries.push_back({i, i - 1, -1 / (h * h) - c / (2 * h)});
    if (i + 1 < n)
      entries.push_back({i, i + 1, -1 / (h * h) + c / (2 * h)});
  }
  const std::vector<double> b(n, 1.0);

  try
  {
    kestrolin::Server server(launch); // stopped, and its directory removed, when main ends
    kestrolin::Client client(server);
    client.SetSystem(n, entries, 0);
    client.Build();
    try
    {
      client.Solve(b);
    }
    catch (const kestrolin::InvalidSolution& refused)
    {
      printf("cholesky: %s\n%s", kestrolin::Wire::OutcomeName(refused.status.outcome),
             refused.reason.c_str());
    }
    client.Configure({{"SOLVER_TYPE", "lu"}});
    client.Build();
    const std::vector<double> lu = client.Solve(b);
    printf("lu: u(middle) = %.10f\n", lu[n / 2]);

    client.Configure({{"SOLVER_TYPE", "gmres"}, {"PRECONDITIONER_TYPE", "ilu"},
                      {"SOLVER_RELATIVE_TOLERANCE", "1e-10"}});
    client.OnProgress(1, [](int step, double residual) {
      printf("gmres: step %d, residual %.3e\n", step, residual);
    });
    // A solve starts from the last answer: start GMRES from 0 instead.
    client.SetFixed(std::vector<bool>(n, false), std::vector<double>(n, 0.0));
    client.Build();
    const std::vector<double> gmres = client.Solve(b);
    printf("gmres: u(middle) = %.10f in %d steps\n", gmres[n / 2], client.LastStatus().steps);
  }
  catch (const kestrolin::ClientError& error)
  {
    fprintf(stderr, "launched_server: %s\n", error.what());
    return 1;
  }
  return 0;
}
