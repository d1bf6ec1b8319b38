#pragma once

#include "Container/CSRMatrix.h"

namespace kestrolin
{
// How far apart A(i, j) and A(j, i) may lie in a matrix that Cholesky or LDLᵀ accepts: at most
// this times the largest absolute entry of rows i and j (an absent entry reads as 0.0), so that
// assembly rounding passes and a real difference does not.
constexpr double kSymmetryTolerance = 1e-12;

// An entry whose mirror differs: A(row, column) = value, A(column, row) = mirror. For a NaN on
// the diagonal, row = column and both values are that NaN.
struct Asymmetry
{
  int row = 0;
  int column = 0;
  double value = 0.0;
  double mirror = 0.0;
};

// Whether the square matrix A (rows sorted by column) is symmetric in pattern and values to
// `tolerance` as kSymmetryTolerance describes; any NaN fails. On false, `found` holds the
// offending entry of the lowest row, its lowest column first. Two parallel passes over A. On
// true, *mirrored (when given) tells whether every off-diagonal entry has its mirror stored, so
// that the rows are the pattern of A + Aᵀ.
bool IsSymmetric(const CSRMatrix<double>& A, double tolerance, int threads, Asymmetry& found,
                 bool* mirrored = nullptr);
}
