#pragma once

// Helpers of the end-to-end tests that drive the direct solvers through the server's pipes: the
// direct solver types, a system with fixed equations and a known answer, and one server session.

#include <gtest/gtest.h>

#include <math.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ServerProcess.h"
#include "Solver/SolverCatalogue.h"
#include "TextChecks.h"

using namespace kestrolin;

using Environment = std::map<std::string, std::string>;

inline std::vector<std::string> DirectTypeCodes(bool reorderingOnly)
{
  std::vector<std::string> codes;
  for (const SolverEntry& entry : SolverCatalogue())
  {
    const int type = static_cast<int>(entry.solver);
    if (entry.IsDirect() &&
        (!reorderingOnly || SolverParameters<double>(type, 1, 0.0, 1, 0, 0, 0.0).reorder))
      codes.push_back(std::to_string(type));
  }
  return codes;
}

// The direct solvers of the catalogue, as SOLVER_TYPE values; with `reorderingOnly`, those the
// server orders itself and whose analysis a later system of the same pattern reuses.
inline std::vector<const char*> DirectTypes(bool reorderingOnly = false)
{
  static const std::vector<std::string> texts[2] = {DirectTypeCodes(false), DirectTypeCodes(true)};
  std::vector<const char*> types;
  for (const std::string& text : texts[reorderingOnly ? 1 : 0])
    types.push_back(text.c_str());
  return types;
}

// A system b = A·x_true, x_true(i) = 1 + sin(0.37·i) + slope·i, with every 20th equation (starting
// at `offset`) fixed at its x_true value; the initial guess of the free equations is 0.
struct Problem
{
  SparseSystem system;
  std::vector<double> xTrue, b, guess;
  std::vector<bool> fixed;

  Problem(SparseSystem matrix, int offset, double slope) : system(std::move(matrix))
  {
    const int n = system.n;
    xTrue.resize(n);
    guess.assign(n, 0.0);
    fixed.assign(n, false);
    for (int i = 0; i < n; ++i)
    {
      xTrue[i] = 1.0 + sin(0.37 * (i + 1)) + slope * (i + 1);
      if (i % 20 == offset % 20)
      {
        fixed[i] = true;
        guess[i] = xTrue[i];
      }
    }
    b = system.Multiply(xTrue);
  }

  // SetSize, every row, the initial guess, the right-hand side and the fixed equations.
  void Send(WireClient& client) const
  {
    system.Send(client);
    client.SetSolution(guess);
    client.SetRightHandSide(b);
    client.SetFixedEquations(fixed);
  }

  double RelativeResidual(const std::vector<double>& x) const
  {
    return system.RelativeResidual(x, b);
  }
};

// Problem(matrix, 3, 0.001) with every 20th equation fixed, but only among those a
// maximum-product matching keeps on the diagonal: fixing an equation removes its row and column,
// and on a matrix with zero diagonals that could leave the free equations singular.
inline Problem WithFixedEquations(SparseSystem matrix)
{
  Problem problem(std::move(matrix), 3, 0.001);
  const std::vector<int> matched = MatchedColumns(problem.system);
  for (int i = 0; i < problem.system.n; ++i)
    if (problem.fixed[i] && matched[i] != i)
    {
      problem.fixed[i] = false;
      problem.guess[i] = 0.0;
    }
  return problem;
}

// Serves one connection: a started server (by default one of `type` on `threads` threads) and
// its client, connected once the pipes appear within `wait` seconds.
struct Session
{
  explicit Session(const char* type, const char* threads = "2")
    : Session(std::make_unique<Server>(
        Environment{{"SOLVER_TYPE", type}, {"SOLVER_THREADS", threads}}))
  {
  }
  explicit Session(std::unique_ptr<Server> started, double wait = 10)
    : owned(std::move(started)), server(*owned)
  {
    EXPECT_TRUE(server.WaitForPipes(wait));
    client = new WireClient(server.DataPipe(), server.ResultPipe());
  }
  ~Session() { delete client; }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::vector<double> BuildAndSolve(const Problem& problem)
  {
    problem.Send(*client);
    client->BuildSolver();
    return client->Solve(problem.system.n);
  }

  // Stops the server, checks a clean end (of every rank) and returns its log.
  std::string Finish()
  {
    client->Stop();
    delete client;
    client = nullptr;
    EXPECT_EQ(server.Run().Wait(120), 0) << server.Run().Stderr();
    EXPECT_EQ(Count(server.Trace(), "Catch fatal exception"), 0) << server.Trace();
    EXPECT_EQ(Count(server.Run().Stderr(), "Memory leak"), 0) << server.Run().Stderr();
    return server.Run().Stdout();
  }

private:
  std::unique_ptr<Server> owned;

public:
  Server& server;
  WireClient* client = nullptr;
};
