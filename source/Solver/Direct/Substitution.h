#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"

namespace kestrolin
{
// Solves L·y = b for a lower-triangular L stored by rows with the diagonal last in each row.
void ForwardSubstitution(const CSRMatrix<double>& L, const Vector<double>& b, Vector<double>& y);

// Solves U·x = y for an upper-triangular U stored by rows with the diagonal first in each row.
void BackwardSubstitution(const CSRMatrix<double>& U, const Vector<double>& y, Vector<double>& x);

// z(i) = y(i) / D(i) for i = 1..count(D).
void DiagonalSubstitution(const Vector<double>& D, const Vector<double>& y, Vector<double>& z);
}
