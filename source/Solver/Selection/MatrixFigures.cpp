#include "Solver/Selection/MatrixFigures.h"

#include <math.h>
#include <stdio.h>

#include "Basic/Exception.h"
#include "Basic/ParallelRegion.h"
#include "Basic/Trace.h"
#include "Solver/Direct/Symmetry.h"
#include "Solver/Selection/NodeBlocks.h"

namespace kestrolin
{
namespace
{
// Systems of fewer equations are measured on one thread.
constexpr int kThreadedFigures = 20000;

// The counts of one free row.
struct RowCounts
{
  long long nonzeros = 0, offDiagonal = 0, positiveOffDiagonal = 0;
  int positive = 0, negative = 0, zero = 0, dominant = 0;
  double sum = 0.0, scaledSum = 0.0, absoluteSum = 0.0; // Σ_j a_ij, Σ_j a_ij·s_i·s_j, Σ_j |a_ij|
};

// Row i over the free columns: its diagonal's sign, whether it is weakly diagonally dominant
// (with a relative slack for rounding), its off-diagonal entries and the positive ones, and its
// sums (s_j = 1/√|a_jj|, 0 for a zero diagonal).
RowCounts CountRow(const CSRMatrix<double>& A, const Vector<bool>& fixed,
                   const Vector<double>& scale, int i)
{
  RowCounts counts;
  const int* columns = A.Indices(i);
  const double* values = A.Values(i);
  double diagonal = 0.0, offSum = 0.0;
  for (int k = 1; k <= A.Length(i); ++k)
  {
    const int j = columns[k];
    if (fixed[j])
      continue;
    ++counts.nonzeros;
    counts.sum += values[k];
    counts.scaledSum += values[k] * scale[i] * scale[j];
    counts.absoluteSum += fabs(values[k]);
    if (j == i)
    {
      diagonal = values[k];
      continue;
    }
    ++counts.offDiagonal;
    counts.positiveOffDiagonal += values[k] > 0.0 ? 1 : 0;
    offSum += fabs(values[k]);
  }
  counts.positive = diagonal > 0.0 ? 1 : 0;
  counts.negative = diagonal < 0.0 ? 1 : 0;
  counts.zero = 1 - counts.positive - counts.negative; // zero, missing or NaN
  counts.dominant = counts.zero == 0 && fabs(diagonal) >= (1.0 - 1e-12) * offSum ? 1 : 0;
  return counts;
}

// `copy` := A with the fixed equations eliminated as the solvers eliminate them: a fixed row is
// the identity row, a free row keeps its free columns. Rows are copied on `threads` threads.
void EliminatedCopy(const CSRMatrix<double>& A, const Vector<bool>& fixed, int threads,
                    CSRMatrix<double>& copy)
{
  const int n = A.Rows();
  copy.Resize(n, n);
  ParallelExceptionCarrier carrier;
#pragma omp parallel for num_threads(threads) schedule(guided)
  for (int i = 1; i <= n; ++i)
    carrier.Run([&] {
      if (fixed[i])
      {
        copy.AllocateRow(i, 1);
        copy.Indices(i)[1] = i;
        copy.Values(i)[1] = 1.0;
        return;
      }
      int kept = 0;
      for (int k = 1; k <= A.Length(i); ++k)
        kept += fixed[A.Indices(i)[k]] ? 0 : 1;
      copy.AllocateRow(i, kept);
      int at = 0;
      for (int k = 1; k <= A.Length(i); ++k)
        if (!fixed[A.Indices(i)[k]])
        {
          ++at;
          copy.Indices(i)[at] = A.Indices(i)[k];
          copy.Values(i)[at] = A.Values(i)[k];
        }
    });
  carrier.Rethrow();
}

// Whether the eliminated system is symmetric by Cholesky's check. A that passes gives an
// eliminated system that passes too (but for differences within the rounding tolerance, which
// the smaller rows of the eliminated system may fail: a solver then refuses it, and the next
// candidate is built), so the copy is made only for an A that fails with some equation fixed
// (Dirichlet rows replaced by identity rows).
bool EliminatedSymmetric(const CSRMatrix<double>& A, const Vector<bool>& fixed, int threads,
                         bool anyFixed)
{
  Asymmetry found;
  if (IsSymmetric(A, kSymmetryTolerance, threads, found))
    return true;
  if (!anyFixed)
    return false;
  CSRMatrix<double> copy;
  EliminatedCopy(A, fixed, threads, copy);
  return IsSymmetric(copy, kSymmetryTolerance, threads, found);
}

// s_i = 1/√|a_ii| of every free equation with a nonzero finite diagonal, else 0.
void DiagonalScale(const CSRMatrix<double>& A, const Vector<bool>& fixed, int threads,
                   Vector<double>& scale)
{
  const int n = A.Rows();
#pragma omp parallel for num_threads(threads) schedule(static)
  for (int i = 1; i <= n; ++i)
  {
    scale[i] = 0.0;
    if (fixed[i])
      continue;
    const int at = A.FindInRow(i, i);
    const double d = at != 0 ? fabs(A.Values(i)[at]) : 0.0;
    if (d > 0.0 && d - d == 0.0)
      scale[i] = 1.0 / sqrt(d);
  }
}
}

bool MatrixFigures::ProvenIndefinite() const
{
  // A margin over the rounding of the sums: a singular A (rows summing to zero) reads as 0.
  const double margin = 1e-10 * absoluteSum;
  return symmetric && (onesEnergy < -margin || scaledOnesEnergy < -1e-10 * equations);
}

double MatrixFigures::FactorFlopsPerNonzero() const
{
  const double w = widestLevel > 0 ? widestLevel : 0;
  return nonzeros > 0 ? w * w * w / static_cast<double>(nonzeros) : 0.0;
}

double MatrixFigures::DominantShare() const
{
  return equations > 0 ? static_cast<double>(dominantRows) / equations : 0.0;
}

double MatrixFigures::PositiveOffDiagonalShare() const
{
  return offDiagonal > 0 ? static_cast<double>(positiveOffDiagonal) / offDiagonal : 0.0;
}

std::string MatrixFigures::Text() const
{
  char text[480];
  const char* diagonal = zeroDiagonal > 0                            ? "zero diagonal entries"
                         : positiveDiagonal > 0 && negativeDiagonal > 0 ? "a mixed-sign diagonal"
                         : negativeDiagonal > 0                         ? "a negative diagonal"
                                                                        : "a positive diagonal";
  const std::string zeros = zeroDiagonal > 0 ? " (" + std::to_string(zeroDiagonal) + ")" : "";
  const std::string nodes = ", nodes of " + std::to_string(blockSize) + " unknowns";
  char levels[96] = "";
  if (widestLevel >= 0)
    snprintf(levels, sizeof levels, ", widest level %i (%.3g factor flops per nonzero)",
             widestLevel, FactorFlopsPerNonzero());
  snprintf(text, sizeof text,
           "%i equations, %lli nonzeros, %s, %s%s, %.1f %% of rows diagonally dominant, %.1f %% "
           "of off-diagonal entries positive%s%s%s",
           equations, nonzeros, symmetric ? "symmetric" : "unsymmetric", diagonal, zeros.c_str(),
           100.0 * DominantShare(), 100.0 * PositiveOffDiagonalShare(),
           ProvenIndefinite() ? ", negative energy of the ones vector" : "", levels,
           blockSize > 1 ? nodes.c_str() : "");
  return text;
}

MatrixFigures MeasureMatrix(const CSRMatrix<double>& A, const Vector<bool>& fixed, int threads)
{
  const int n = A.Rows();
  // A small system is measured faster than a team of threads starts.
  if (n < kThreadedFigures)
    threads = 1;
  MatrixFigures figures;
  long long nonzeros = 0, offDiagonal = 0, positiveOffDiagonal = 0;
  int equations = 0, positive = 0, negative = 0, zero = 0, dominant = 0;
  double sum = 0.0, scaledSum = 0.0, absoluteSum = 0.0;
  try
  {
    Vector<double> scale(n);
    DiagonalScale(A, fixed, threads, scale);
#pragma omp parallel for num_threads(threads) schedule(guided) \
  reduction(+ : nonzeros, offDiagonal, positiveOffDiagonal, equations, positive, negative, zero, \
              dominant, sum, scaledSum, absoluteSum)
    for (int i = 1; i <= n; ++i)
    {
      if (fixed[i])
        continue;
      const RowCounts row = CountRow(A, fixed, scale, i);
      ++equations;
      nonzeros += row.nonzeros;
      offDiagonal += row.offDiagonal;
      positiveOffDiagonal += row.positiveOffDiagonal;
      positive += row.positive;
      negative += row.negative;
      zero += row.zero;
      dominant += row.dominant;
      sum += row.sum;
      scaledSum += row.scaledSum;
      absoluteSum += row.absoluteSum;
    }
    figures.symmetric = EliminatedSymmetric(A, fixed, threads, equations < n);
    figures.blockSize = NodeBlockSize(A, fixed, threads);
  }
  catch (Exception&)
  {
    RETHROW();
  }
  figures.equations = equations;
  figures.nonzeros = nonzeros;
  figures.offDiagonal = offDiagonal;
  figures.positiveOffDiagonal = positiveOffDiagonal;
  figures.positiveDiagonal = positive;
  figures.negativeDiagonal = negative;
  figures.zeroDiagonal = zero;
  figures.dominantRows = dominant;
  figures.onesEnergy = sum;
  figures.scaledOnesEnergy = scaledSum;
  figures.absoluteSum = absoluteSum;
  return figures;
}
}
