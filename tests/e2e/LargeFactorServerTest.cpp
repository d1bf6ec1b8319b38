// Direct solvers whose factors pass 2^31 entries, through the server's pipes: under a memory limit
// the factorization asks for the whole factors at their true 64-bit size and the run ends with
// the out-of-memory error, the log naming the request; a system whose factors pass 2^29 entries
// (2^32 bytes) and fit the machine is solved (KESTROLIN_LARGE_TESTS=1 only: it takes about 8 GB).

#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "DirectServerSession.h"

namespace
{
// A graph Laplacian plus the identity on the 8-regular Margulis–Gabber–Galil expander over
// Z_side × Z_side: vertex (x, y) is coupled to (x ± 2y, y), (x ± (2y + 1), y), (x, y ± 2x) and
// (x, y ± (2x + 1)). An expander has no small separators, so even nested dissection leaves a
// factor of a few tenths of n² entries: 2^31 and more from a side of about 390 (every 20th equation fixed), with 9 entries
// a row to send.
SparseSystem Expander(int side)
{
  const int n = side * side;
  std::vector<std::map<int, double>> rows(n);
  auto vertex = [side](long long x, long long y) {
    return static_cast<int>(((x % side + side) % side) * side + (y % side + side) % side);
  };
  for (int x = 0; x < side; ++x)
    for (int y = 0; y < side; ++y)
    {
      const int v = vertex(x, y);
      for (int w : {vertex(x + 2 * y, y), vertex(x + 2 * y + 1, y), vertex(x, y + 2 * x),
                    vertex(x, y + 2 * x + 1)})
        if (w != v)
        {
          rows[v][w] = rows[w][v] = -1.0;
        }
    }
  SparseSystem system;
  system.n = n;
  system.columns.resize(n);
  system.values.resize(n);
  for (int i = 0; i < n; ++i)
  {
    rows[i][i] = static_cast<double>(rows[i].size()) + 1.0; // degree + 1: positive definite
    for (const auto& [j, value] : rows[i])
    {
      system.columns[i].push_back(j + 1);
      system.values[i].push_back(value);
    }
  }
  return system;
}

// The number after `label` on the first log line that holds it, −1 when none does.
long long NumberAfter(const std::string& log, const std::string& label)
{
  const size_t at = log.find(label);
  return at == std::string::npos ? -1 : atoll(log.c_str() + at + label.size());
}

// The factor entries of the "-Fronts: …, largest front m, e factor entries, …" line.
long long FactorEntries(const std::string& log)
{
  const size_t fronts = log.find("-Fronts:");
  if (fronts == std::string::npos)
    return -1;
  return NumberAfter(log.substr(log.find("largest front", fronts)), ", ");
}
}

// The factorization's first request is the whole factors, 8 bytes an entry: under a limit of
// 1 GiB it is refused as what it is, about 20 GB, while the server holds a few hundred MB.
TEST(LargeFactorServer, FactorsPastTwoToThe31AreAskedForAtTheirTrueSize)
{
  const Problem problem(Expander(390), 7, 0.0);
  const unsigned long long limit = 1ull << 30;
  for (const char* type : DirectTypes())
  {
    if (std::string(type) == "5")
      continue; // LU by rows fills its pattern row by row: its requests are rows
    SCOPED_TRACE(std::string("type ") + type);
    Session session(std::make_unique<Server>(Environment{
      {"SOLVER_TYPE", type}, {"SOLVER_THREADS", "2"}, {"KESTROLIN_MEMORY_LIMIT", "1G"}}));
    problem.Send(*session.client);
    session.client->BuildSolver();
    session.client->Flush();
    EXPECT_EQ(session.server.Run().Wait(120), 2);
    const std::string log = session.server.Run().Stdout();
    EXPECT_TRUE(Contains(log, "] [Error] BuildSolver: out of memory (the memory limit is " +
                                std::to_string(limit) + " bytes)\n"))
      << log;
    EXPECT_EQ(Count(log, "[Error]"), 1) << log;
    const long long entries = FactorEntries(log);
    EXPECT_GT(entries, 1ll << 31) << log;
    EXPECT_EQ(NumberAfter(log, "-Out of memory: a block of "), 8 * entries) << log;
    const long long held = NumberAfter(log, " bytes was asked for with ");
    EXPECT_GT(held, 0) << log;
    EXPECT_LT(held, static_cast<long long>(limit)) << log;
    EXPECT_FALSE(Contains(session.server.Run().Stderr(), "Memory leak"));
  }
}

// Cholesky of 3D Poisson 96³ with every 20th equation fixed: about 610 million factor entries,
// 4.9 GB of factors in one block, past the 2^32 bytes a vector of 32-bit counts can hold. Needs
// about 8 GB and half a minute.
TEST(LargeFactorServer, CholeskyPastTheOldCutOffIsSolved)
{
  const char* enabled = getenv("KESTROLIN_LARGE_TESTS");
  if (enabled == nullptr || std::string(enabled) != "1")
    GTEST_SKIP() << "set KESTROLIN_LARGE_TESTS=1 to run it (about 8 GB of memory)";
  const int side = 96, n = side * side * side;
  SparseSystem poisson;
  poisson.n = n;
  poisson.columns.resize(n);
  poisson.values.resize(n);
  for (int i = 0; i < n; ++i)
  {
    const int x = i % side, y = i / side % side, z = i / (side * side);
    auto add = [&](int j, double v) {
      poisson.columns[i].push_back(j + 1);
      poisson.values[i].push_back(v);
    };
    if (z > 0) add(i - side * side, -1);
    if (y > 0) add(i - side, -1);
    if (x > 0) add(i - 1, -1);
    add(i, 6);
    if (x + 1 < side) add(i + 1, -1);
    if (y + 1 < side) add(i + side, -1);
    if (z + 1 < side) add(i + side * side, -1);
  }
  const Problem problem(poisson, 7, 0.0);
  Session session("2", "4");
  const std::vector<double> x = session.BuildAndSolve(problem);
  const std::string log = session.Finish();
  ASSERT_EQ(x.size(), static_cast<size_t>(n)) << log;
  EXPECT_EQ(Count(log, "Solution: valid"), 1) << log;
  EXPECT_GT(FactorEntries(log), 1ll << 29) << log;
  EXPECT_LT(problem.RelativeResidual(x), 1e-12);
}
