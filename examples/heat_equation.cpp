// Heat equation on the unit square by implicit Euler, solved through a running Kestrolin server:
// every time step sends the same sparsity pattern (I + dt·L on an m×m grid, the edge held at
// temperature 0 as fixed equations), builds and solves. With a direct solver (SOLVER_TYPE=2) the
// server reuses the ordering and symbolic factorization of the first step, which the build times
// of the first and the later steps show.
//
//   heat_equation [--size M] [--steps K] [--no-status]

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vector>

#include <kestrolin/Client.h>

namespace
{
double Seconds()
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}
}

const char* const usage =
  "Usage: heat_equation [--size M] [--steps K] [--no-status]\n"
  "The heat equation on the unit square by implicit Euler through a running Kestrolin server (its\n"
  "pipes in $KESTROLIN_PIPE_DIR, else /tmp/kestrolin-<uid>): every step sends the same pattern,\n"
  "builds and solves; prints the hottest point and the build and step times of the first and the\n"
  "later steps.\n"
  "  --size M      points a side of the grid (default 100, at least 3)\n"
  "  --steps K     time steps (default 10, at least 2)\n"
  "  --no-status   no status request after a solve (no build times)\n"
  "  -h, --help    this text\n";

int main(int argc, char** argv)
{
  for (int a = 1; a < argc; ++a)
    if (strcmp(argv[a], "--help") == 0 || strcmp(argv[a], "-h") == 0)
    {
      fputs(usage, stdout);
      return 0;
    }
  int m = 100, steps = 10;
  kestrolin::ConnectOptions options;
  for (int a = 1; a < argc; ++a)
  {
    if (strcmp(argv[a], "--size") == 0 && a + 1 < argc)
      m = atoi(argv[++a]);
    else if (strcmp(argv[a], "--steps") == 0 && a + 1 < argc)
      steps = atoi(argv[++a]);
    else if (strcmp(argv[a], "--no-status") == 0)
      options.requestStatus = false;
    else
    {
      fprintf(stderr, "usage: heat_equation [--size M] [--steps K] [--no-status]\n");
      return 1;
    }
  }
  if (m < 3 || steps < 2)
  {
    fprintf(stderr, "heat_equation: the grid needs at least 3 points a side and 2 steps\n");
    return 1;
  }

  // The matrix I + dt/h²·L of the 5-point Laplacian L, as triplets (0-based).
  const int n = m * m;
  const double h = 1.0 / (m - 1), dt = 1e-4, a = dt / (h * h);
  std::vector<kestrolin::Triplet> entries;
  std::vector<unsigned char> edge(n, 0);
  std::vector<double> u(n, 0.0), zero(n, 0.0);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j)
    {
      const int k = i * m + j;
      entries.push_back({k, k, 1 + 4 * a});
      const int neighbours[4][2] = {{i - 1, j}, {i + 1, j}, {i, j - 1}, {i, j + 1}};
      for (const auto& p : neighbours)
        if (p[0] >= 0 && p[0] < m && p[1] >= 0 && p[1] < m)
          entries.push_back({k, p[0] * m + p[1], -a});
      edge[k] = i == 0 || j == 0 || i == m - 1 || j == m - 1;
      const double x = i * h - 0.5, y = j * h - 0.5;
      if (!edge[k] && x * x + y * y < 0.04)
        u[k] = 1.0; // a hot disc in the middle
    }

  try
  {
    kestrolin::Client client(options);
    double firstBuild = 0, laterBuilds = 0, firstStep = 0, laterSteps = 0;
    std::vector<double> next(n);
    for (int step = 0; step < steps; ++step)
    {
      const double start = Seconds();
      client.SetSystem(n, entries, 0); // the same pattern every step
      client.SetFixed(edge.data(), zero.data());
      client.Build();
      const kestrolin::Wire::Status status = client.Solve(u.data(), next.data());
      const double elapsed = Seconds() - start;
      u.swap(next);
      if (step == 0)
      {
        firstBuild = status.buildSeconds;
        firstStep = elapsed;
      }
      else
      {
        laterBuilds += status.buildSeconds;
        laterSteps += elapsed;
      }
    }
    client.Stop();
    double hottest = 0;
    for (double value : u)
      hottest = value > hottest ? value : hottest;
    printf("heat equation: %d x %d grid, %d implicit Euler steps, hottest point %.6f\n", m, m,
           steps, hottest);
    if (options.requestStatus)
      printf("build of the first step: %.6f s; mean build of the later steps: %.6f s\n",
             firstBuild, laterBuilds / (steps - 1));
    printf("first step: %.6f s; mean of the later steps: %.6f s (send, build and solve)\n",
           firstStep, laterSteps / (steps - 1));
  }
  catch (const kestrolin::ClientError& error)
  {
    fprintf(stderr, "heat_equation: %s\n", error.what());
    return 1;
  }
  return 0;
}
