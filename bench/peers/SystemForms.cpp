/*
 * Turns rows with 1-based columns into 0-based compressed rows with a right-hand side, and those
 * into the 1-based matrix and vectors that the in-process solvers work on. Column numbers drop by
 * one in the first step and rise by one in the second. The log capture swaps the global stream and
 * level on construction and puts them back on destruction.
 */
#include "SystemForms.h"

#include <stdlib.h>

#include <algorithm>
#include <stdexcept>

#include "Basic/Log.h"

peers::CsrSystem ToCsr(const RowSystem& rows, Load load)
{
  peers::CsrSystem system;
  system.n = rows.n;
  system.symmetric = rows.symmetric;
  // The leading 0 starts a running sum: rows of 2 and 3 entries give 0, 2, 5.
  system.rowStart.assign(rows.n + 1, 0);
  system.b.assign(rows.n, load == Load::Ones ? 1.0 : 0.0);
  system.columns.reserve(rows.Entries());
  system.values.reserve(rows.Entries());
  for (int i = 0; i < rows.n; ++i)
  {
    system.rowStart[i + 1] = system.rowStart[i] + static_cast<int64_t>(rows.columns[i].size());
    for (size_t k = 0; k < rows.columns[i].size(); ++k)
    {
      system.columns.push_back(rows.columns[i][k] - 1);
      system.values.push_back(rows.values[i][k]);
      // Row sums make x = 1 the exact solution: a row 4, -1, -1 gives b = 2.
      if (load == Load::MatrixTimesOnes)
        system.b[i] += rows.values[i][k];
    }
  }
  return system;
}

void ToKestrolin(const peers::CsrSystem& system, kestrolin::CSRMatrix<double>& matrix)
{
  const int n = static_cast<int>(system.n);
  matrix.Resize(n, n);
  for (int i = 1; i <= n; ++i)
  {
    const int64_t first = system.rowStart[i - 1];
    const int length = static_cast<int>(system.rowStart[i] - first);
    matrix.AllocateRow(i, length);
    for (int k = 0; k < length; ++k)
    {
      // The slot within the row is 1-based as well as the column, so both shift by one.
      matrix.Indices(i)[k + 1] = system.columns[first + k] + 1;
      matrix.Values(i)[k + 1] = system.values[first + k];
    }
  }
}

ReceivedSystem::ReceivedSystem(const peers::CsrSystem& system, bool withRightHandSide)
  : n(static_cast<int>(system.n)), solution(n), rightHandSide(n), fixedEquations(n)
{
  ToKestrolin(system, matrix);
  for (int i = 1; i <= n; ++i)
  {
    solution[i] = 0.0;
    rightHandSide[i] = withRightHandSide ? system.b[i - 1] : 0.0;
    fixedEquations[i] = false;
  }
}

void ReceivedSystem::LoadRightHandSide(const peers::CsrSystem& system)
{
  for (int i = 1; i <= n; ++i)
    rightHandSide[i] = system.b[i - 1];
}

std::vector<double> ReceivedSystem::Solution() const
{
  return std::vector<double>(solution.Data(), solution.Data() + n);
}

CapturedLog::CapturedLog(int level)
  : savedStream(kestrolin::logStream), savedLevel(kestrolin::logLevel)
{
  // Nothing global changes until the stream is open, because a throw here leaves no object whose
  // destructor would restore it.
  stream = open_memstream(&buffer, &size);
  if (stream == nullptr)
    throw std::runtime_error("cannot open a memory stream for the log");
  kestrolin::logStream = stream;
  kestrolin::logLevel = level;
}

CapturedLog::~CapturedLog()
{
  // The log must leave this stream before it closes, and the buffer is freed last because closing
  // still flushes into it.
  kestrolin::logStream = savedStream;
  kestrolin::logLevel = savedLevel;
  fclose(stream);
  free(buffer);
}

std::string CapturedLog::Text()
{
  // The buffer and its size are only up to date after a flush.
  fflush(stream);
  return std::string(buffer, size);
}
