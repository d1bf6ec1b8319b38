#pragma once

// The forms a benchmark system takes on its way to the two sides of a table: the 0-based rows
// the peer programs read from a file, and the 1-based matrix Kestrolin's solvers hold. Also the
// log of Kestrolin's in-process runs, held in memory so that it stays out of the table.

#include <stdio.h>

#include <string>
#include <vector>

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "PeerProgram.h"
#include "PeerSystem.h"
#include "TestSystems.h"

// The right-hand side a table solves for.
enum class Load
{
  MatrixTimesOnes, // b = A·1: the answer is known
  Ones             // b = 1: a load whose answer is not smooth
};

// The row system, 0-based, with the load.
peers::CsrSystem ToCsr(const RowSystem& rows, Load load);
// The matrix of the system in the solvers' form.
void ToKestrolin(const peers::CsrSystem& system, kestrolin::CSRMatrix<double>& matrix);

// The system as the server holds it once a client has sent it: the matrix, x = 0, b and no fixed
// equations, all 1-based.
class ReceivedSystem
{
public:
  // b is the system's, or 0 when `withRightHandSide` is false (LoadRightHandSide sets it later).
  explicit ReceivedSystem(const peers::CsrSystem& system, bool withRightHandSide = true);
  ReceivedSystem(const ReceivedSystem&) = delete;
  ReceivedSystem& operator=(const ReceivedSystem&) = delete;

  // Copies the system's b into rightHandSide.
  void LoadRightHandSide(const peers::CsrSystem& system);
  // x, 0-based.
  std::vector<double> Solution() const;

  const int n;
  kestrolin::CSRMatrix<double> matrix;
  kestrolin::Vector<double> solution, rightHandSide;
  kestrolin::Vector<bool> fixedEquations;
};

// Sends the log to memory at the given level for the life of the object; the stream and level
// in force before come back on destruction, also when an exception passes.
class CapturedLog
{
public:
  explicit CapturedLog(int level = 1);
  ~CapturedLog();
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  // What was written so far, as written.
  std::string Text();

private:
  FILE* savedStream;
  int savedLevel;
  char* buffer = nullptr;
  size_t size = 0;
  FILE* stream;
};
