/*
 * Computes a fill-reducing ordering by merging each pair into one graph vertex, ordering the
 * smaller graph with AMD or METIS, and expanding the vertices back into their members. AMD runs
 * first unless nested dissection is forced, and its own cost estimate decides whether METIS
 * replaces its result. OrderMatchedRows lays out the row-permuted pattern and passes it through
 * the same path without pairs.
 */
#include "Solver/Ordering/PairedOrdering.h"

#include <metis.h>
#include <suitesparse/amd.h>

#include "Basic/Exception.h"
#include "Basic/Log.h"
#include "Basic/Memory.h"
#include "Basic/Trace.h"
#include "Container/Vector.h"
#include "Solver/Ordering/SymmetricGraph.h"

namespace kestrolin
{
OrderingMethod FindPairedOrdering(const SparseRows& A, const int* partner, int* order,
                                  int* position, const OrderingMethod* forced)
{
  try
  {
    const int n = A.n;
    if (n == 0)
      return OrderingMethod::MinimumDegree;
    // Vertex numbers: a pair takes the number of its lower member's turn.
    Vector<int> vertexOf(n + 1), firstMember(n + 1);
    int vertices = 0;
    for (int i = 0; i < n; ++i)
    {
      const int j = partner != nullptr ? partner[i] : -1;
      // A lower partner has already been numbered, so its number can be reused. With n = 3 and 0
      // paired with 2, vertexOf becomes 0, 1, 0 and firstMember 0, 1.
      if (j >= 0 && j < i)
        vertexOf.Data()[i] = vertexOf.Data()[j];
      else
      {
        firstMember.Data()[vertices] = i;
        vertexOf.Data()[i] = vertices++;
      }
    }
    Vector<idx_t> start, adjacency, weight(vertices + 1), vertexOrder(vertices + 1),
      vertexPosition(vertices + 1);
    BuildSymmetricPattern(A, vertexOf.Data(), vertices, start, adjacency);
    for (int v = 0; v < vertices; ++v)
    {
      const int i = firstMember.Data()[v];
      weight.Data()[v] = partner != nullptr && partner[i] >= 0 ? 2 : 1;
    }
    // Minimum degree is cheap; nested dissection pays off where the factorization is costly.
    OrderingMethod method = forced != nullptr ? *forced : OrderingMethod::MinimumDegree;
    if (method == OrderingMethod::MinimumDegree)
    {
      double control[AMD_CONTROL], info[AMD_INFO];
      amd_defaults(control);
      const int amd = amd_order(vertices, start.Data(), adjacency.Data(), vertexOrder.Data(),
                                control, info);
      if (amd == AMD_OUT_OF_MEMORY)
      {
        TRACE("Throw: Memory::exception", "FindPairedOrdering");
        throw Memory::Exception();
      }
      // AMD_OK_BUT_JUMBLED is above AMD_OK and still comes with a valid ordering, so only real
      // failures get here.
      if (amd < AMD_OK)
      {
        Log(1, "[Error] amd_order failed with status %i", amd);
        TRACE("Throw: exception", "FindPairedOrdering");
        throw Exception();
      }
      // One division counts as one flop and each multiply-subtract pair as two. A graph of 1000
      // vertices and 6000 stored entries switches to METIS above 2e4 · 7000 = 1.4e8 flops.
      const double flops = info[AMD_NDIV] + 2.0 * info[AMD_NMULTSUBS_LU];
      if (forced == nullptr && flops > 2e4 * (static_cast<double>(start.Data()[vertices]) + vertices))
        method = OrderingMethod::NestedDissection;
    }
    if (method == OrderingMethod::NestedDissection)
    {
      method = OrderingMethod::NestedDissection;
      idx_t options[METIS_NOPTIONS];
      METIS_SetDefaultOptions(options);
      options[METIS_OPTION_NUMBERING] = 0;
      idx_t count = vertices;
      // This overwrites any order AMD left in vertexOrder. Both libraries store the old vertex at
      // each new position, so the expansion below serves either. The weights tell METIS that a
      // pair stands for two unknowns.
      const int status = METIS_NodeND(&count, start.Data(), adjacency.Data(),
                                      partner != nullptr ? weight.Data() : nullptr, options,
                                      vertexOrder.Data(), vertexPosition.Data());
      if (status != METIS_OK)
      {
        Log(1, "[Error] METIS_NodeND failed with status %i", status);
        TRACE("Throw: exception", "FindPairedOrdering");
        throw Exception();
      }
    }
    // Continuing the example of three unknowns, a vertex order of 1, 0 expands to order = 1, 0, 2
    // and position = 1, 0, 2.
    int k = 0;
    for (int v = 0; v < vertices; ++v)
    {
      const int i = firstMember.Data()[vertexOrder.Data()[v]];
      order[k++] = i;
      if (partner != nullptr && partner[i] >= 0)
        order[k++] = partner[i];
    }
    for (k = 0; k < n; ++k)
      position[order[k]] = k;
    return method;
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

OrderingMethod OrderMatchedRows(const SparseRows& A, const int* rowAt, int* order, int* position,
                                const OrderingMethod* forced)
{
  try
  {
    const int n = A.n;
    if (n == 0)
      return OrderingMethod::MinimumDegree;
    Vector<int> start(n + 1), column(A.start[n] + 1);
    start.Data()[0] = 0;
    int at = 0;
    for (int q = 0; q < n; ++q)
    {
      // Only the rows move; the column numbers stay as they are in A, which puts the matched
      // entries on the diagonal.
      const int i = rowAt[q];
      for (int p = A.start[i]; p < A.start[i + 1]; ++p)
        column.Data()[at++] = A.column[p];
      start.Data()[q + 1] = at;
    }
    // The view borrows the local arrays, which live until the call returns. It has no values
    // because the ordering reads the pattern alone.
    return FindPairedOrdering({n, start.Data(), column.Data(), nullptr}, nullptr, order, position,
                              forced);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}
}
