#include "Solver/Preconditioners/SparseApproximateInverse.h"

#include <math.h>
#include <omp.h>

#include "Basic/Log.h"
#include "Basic/ParallelRegion.h"
#include "Basic/Trace.h"
#include "Container/Transpose.h"
#include "Container/Vector.h"
#include "Solver/Preconditioners/PowerPreconditionerPattern.h"
#include "Solver/Preconditioners/SymmetricInverseRow.h"

namespace kestrolin
{
namespace
{
// Per-thread scratch of the dense local solves; element t + 1 belongs to thread t. The elements
// only grow, and only for rows of four or more entries.
struct DenseScratch
{
  explicit DenseScratch(int threads)
    : packed(threads), factor(threads), intermediate(threads), solution(threads)
  {
  }

  void Reserve(int t, int e)
  {
    if (solution[t].Count() >= e)
      return;
    packed[t].Resize(e * (e + 1) / 2);
    factor[t].Resize(e * (e + 1) / 2);
    intermediate[t].Resize(e);
    solution[t].Resize(e);
  }

  Vector<Vector<double>> packed, factor, intermediate, solution;
};

// Row i of G ← solution of the local system on its pattern (values written in place).
void SolveRows(const CSRMatrix<double>& A, CSRMatrix<double>& G, int threads)
{
  const int n = G.Rows();
  DenseScratch scratch(threads);
  ParallelExceptionCarrier carrier;
  omp_set_num_threads(threads);
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 1; i <= n; ++i)
  {
    carrier.Run([&] {
      const int e = G.Length(i);
      if (e <= 3)
      {
        SolveInverseRowClosed(A, G.Indices(i), e, G.Values(i));
        return;
      }
      const int t = omp_get_thread_num() + 1;
      scratch.Reserve(t, e);
      SolveInverseRowDense(A, G.Indices(i), e, G.Values(i), scratch.packed[t].View(),
                           scratch.factor[t].View(), scratch.intermediate[t].View(),
                           scratch.solution[t].View());
    });
  }
  carrier.Rethrow();
}

// Every row is scaled by 1/√(its diagonal value, the last one), so that (G·A·Gᵀ)_ii = 1.
void NormalizeRows(CSRMatrix<double>& G, int threads)
{
  const int n = G.Rows();
  omp_set_num_threads(threads);
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 1; i <= n; ++i)
  {
    const int e = G.Length(i);
    double* g = G.Values(i);
    const double d = 1.0 / sqrt(g[e]);
    for (int k = 1; k <= e; ++k)
      g[k] *= d;
  }
}
}

void SparseApproximateInverse(const CSRMatrix<double>& A, CSRMatrix<double>& G,
                              CSRMatrix<double>& Gt, double threshold, int level, int threads)
{
  Log(1, "SparseApproximateInverse, threshold = %e, level = %i", threshold, level);
  try
  {
    PowerPreconditionerPattern(A, G, level, threads, threshold);
    SolveRows(A, G, threads);
    NormalizeRows(G, threads);
    Log(1, "G filled");
    Transpose(G, Gt);
    Log(1, "G' filled");
  }
  catch (Exception&)
  {
    RETHROW();
  }
}
}
