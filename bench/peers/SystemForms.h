#pragma once

// The forms a benchmark system takes on its way to the two sides of a table: the 0-based rows
// the peer programs read from a file, and the 1-based matrix Kestrolin's solvers hold.

#include <vector>

#include "Container/CSRMatrix.h"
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
// The median (the upper of the middle two for an even count).
double Median(std::vector<double> values);
