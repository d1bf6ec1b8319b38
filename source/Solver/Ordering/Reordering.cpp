/*
 * Finds fill-reducing orderings and applies them to a matrix and to vectors. An ordering is a
 * one-based pair: permutation maps new numbers to old, inversePermutation old to new. Reorder
 * needs both halves of the pair and permutes rows and columns alike, so diagonal entries stay on
 * the diagonal. ReorderVector takes just one half, and which one decides the direction of the
 * move.
 */
#include "Solver/Ordering/Reordering.h"

#include <metis.h>
#include <omp.h>

#include "Basic/Exception.h"
#include "Basic/Log.h"
#include "Basic/ParallelRegion.h"
#include "Basic/Trace.h"
#include "Container/ZeroBasedRows.h"
#include "Solver/Kernels/LineLoops.h"
#include "Solver/Kernels/ParallelWork.h"
#include "Solver/Ordering/SplitOrdering.h"
#include "Solver/Ordering/SymmetricGraph.h"

namespace kestrolin
{
static_assert(sizeof(idx_t) == sizeof(int), "METIS must be built with 32-bit indices");

void FindNestedDissectionOrdering(const CSRMatrix<double>& matrix, Vector<int>& permutation,
                                  Vector<int>& inversePermutation, int threads)
{
  try
  {
    if (matrix.Rows() >= kSplitOrderingEquations)
    {
      FindSplitOrdering(matrix, threads, permutation, inversePermutation);
      return;
    }
    idx_t n = matrix.Rows();
    Vector<int> start, adjacency;
    BuildSymmetricGraph(matrix, start, adjacency);
    permutation.Resize(n);
    inversePermutation.Resize(n);
    idx_t options[METIS_NOPTIONS];
    METIS_SetDefaultOptions(options);
    // The vectors here are indexed from 1, so METIS must read the graph and write both
    // permutations with one-based numbers.
    options[METIS_OPTION_NUMBERING] = 1;
    if (n == 0)
      return;
    const int status = METIS_NodeND(&n, start.Data(), adjacency.Data(), nullptr, options,
                                    permutation.Data(), inversePermutation.Data());
    if (status != METIS_OK)
    {
      Log(1, "[Error] METIS_NodeND failed with status %i", status);
      TRACE("Throw: exception", "FindingAnOrdering");
      throw Exception();
    }
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

OrderingMethod FindCostChosenOrdering(const CSRMatrix<double>& matrix, Vector<int>& permutation,
                                      Vector<int>& inversePermutation)
{
  try
  {
    const int n = matrix.Rows();
    permutation.Resize(n);
    inversePermutation.Resize(n);
    Vector<int> order(n + 1), position(n + 1);
    OrderingMethod method;
    {
      const ZeroBasedRows A(matrix, false); // the ordering reads the pattern only
      method = FindPairedOrdering(A.View(), nullptr, order.Data(), position.Data());
    }
    for (int k = 0; k < n; ++k)
    {
      // Index and value both shift by one: order[0] = 4 becomes permutation[1] = 5.
      permutation[k + 1] = order.Data()[k] + 1;
      inversePermutation[k + 1] = position.Data()[k] + 1;
    }
    return method;
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

void Reorder(const Vector<int>& permutation, const Vector<int>& inversePermutation,
             const CSRMatrix<double>& matrix, CSRMatrix<double>& reordered, int threads)
{
  try
  {
    const int n = reordered.Rows();
    // An exception must not leave an OpenMP region, so the carrier holds one raised in a row until
    // Rethrow after the loop.
    ParallelExceptionCarrier carrier;
    omp_set_num_threads(threads > 0 ? threads : 1);
#pragma omp parallel for schedule(guided)
    for (int r = 1; r <= n; ++r)
    {
      carrier.Run([&] {
        const int o = permutation[r];
        const int length = matrix.Length(o);
        reordered.AllocateRow(r, length);
        const int* from = matrix.Indices(o);
        const double* fromValues = matrix.Values(o);
        int* to = reordered.Indices(r);
        double* toValues = reordered.Values(r);
        for (int k = 1; k <= length; ++k)
        {
          // from[k] is an old column, so it goes through the old-to-new map. With permutation =
          // (3, 1, 2) and inversePermutation = (2, 3, 1), new row 1 is old row 3, and its entry in
          // old column 3 lands in column 1.
          to[k] = inversePermutation[from[k]];
          toValues[k] = fromValues[k];
        }
        // Renumbered columns are no longer ascending; sorting moves the values along with them.
        reordered.SortRow(r);
      });
    }
    carrier.Rethrow();
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

namespace
{
template <class T>
void Gather(int threads, const Vector<int>& index, const Vector<T>& source, Vector<T>& destination)
{
  const int n = source.Count();
  const int* at = index.View();
  const T* from = source.View();
  T* to = destination.View();
  const int count = threads > 0 ? threads : 1;
  omp_set_num_threads(count);
  // Small vectors are gathered without a region: this runs on every solve.
  ForLines<Schedule::Static>(UseThreads(count, n, 3), count, n,
                             [=](int i) { to[i] = from[at[i]]; });
}
}

// With permutation as index, a vector in the client's order comes out in the reordered one;
// inversePermutation takes it back. Source and destination must be different vectors, since
// elements are read after others have been written.
void ReorderVector(const Vector<int>& index, const Vector<double>& source,
                   Vector<double>& destination, int threads)
{
  Gather(threads, index, source, destination);
}

void ReorderVector(const Vector<int>& index, const Vector<bool>& source, Vector<bool>& destination,
                   int threads)
{
  Gather(threads, index, source, destination);
}
}
