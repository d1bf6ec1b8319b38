#include "Solver/Ordering/SplitOrdering.h"

#include <dlfcn.h>
#include <metis.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <system_error>
#include <thread>

#include "Basic/Exception.h"
#include "Basic/Log.h"
#include "Basic/Trace.h"
#include "Solver/Ordering/SymmetricGraph.h"

// METIS draws its random numbers from the C library's rand(), whose state is one for the whole
// process: two METIS calls running at once would interleave their draws, and their orderings
// would depend on timing. rand and srand are therefore defined here (the process's definition
// takes precedence over the C library's for METIS too). On a thread that orders a half they use
// that thread's own generator: the C library's additive generator on a state of the same size, so
// a seed gives the same numbers as the process-wide one. Everywhere else they are the C library's
// own (its rand is random(), its srand is srandom()), whose state the split ordering leaves alone.
namespace
{
struct RandomNumbers
{
  bool own;
  random_data data;
  char state[128];
};
thread_local RandomNumbers randomNumbers;

// Gives the calling thread a generator of its own while it lives, in the C library's start state.
class OwnRandomNumbers
{
public:
  OwnRandomNumbers()
  {
    RandomNumbers& r = randomNumbers;
    memset(&r.data, 0, sizeof r.data);
    initstate_r(1, r.state, sizeof r.state, &r.data);
    r.own = true;
  }
  ~OwnRandomNumbers() { randomNumbers.own = false; }
  OwnRandomNumbers(const OwnRandomNumbers&) = delete;
  OwnRandomNumbers& operator=(const OwnRandomNumbers&) = delete;
};
}

extern "C" int rand() noexcept
{
  RandomNumbers& r = randomNumbers;
  if (!r.own)
    return static_cast<int>(random());
  int32_t value;
  random_r(&r.data, &value);
  return value;
}

extern "C" void srand(unsigned int seed) noexcept
{
  RandomNumbers& r = randomNumbers;
  if (!r.own)
    srandom(seed);
  else
    srandom_r(seed, &r.data);
}

namespace kestrolin
{
static_assert(sizeof(idx_t) == sizeof(int), "METIS must be built with 32-bit indices");

bool SplitOrderingRunsConcurrently()
{
  // METIS resolves rand through the process's symbols: it reaches the definition above only when
  // the program exports it.
  int (*own)() noexcept = &::rand;
  return dlsym(RTLD_DEFAULT, "rand") == reinterpret_cast<void*>(own);
}

namespace
{
// One part's graph, 0-based: the neighbours of v are adjacency[start[v] .. start[v + 1] − 1].
struct PartGraph
{
  int vertices = 0;
  Vector<int> start, adjacency;
  int status = METIS_OK;
};

[[noreturn]] void MetisFailed(const char* function, int status)
{
  Log(1, "[Error] %s failed with status %i", function, status);
  TRACE("Throw: exception", "FindingAnOrdering");
  throw Exception();
}

// METIS's nested-dissection ordering of one part: perm[k] is the part's vertex at position k,
// 0-based; inversePerm is METIS's inverse, used as work space.
void OrderPart(PartGraph& part, int* perm, int* inversePerm)
{
  if (part.vertices == 0)
    return;
  OwnRandomNumbers generator;
  idx_t options[METIS_NOPTIONS];
  METIS_SetDefaultOptions(options);
  options[METIS_OPTION_NUMBERING] = 0;
  idx_t n = part.vertices;
  part.status = METIS_NodeND(&n, part.start.Data(), part.adjacency.Data(), nullptr, options, perm,
                             inversePerm);
}

// METIS_NodeND installs its own SIGABRT and SIGTERM handlers while it runs and puts back what it
// found when it returns; two calls overlapping in time can put back each other's. These keep the
// handlers the process had before the two calls and reinstate them after both.
class KeptSignalHandlers
{
public:
  KeptSignalHandlers()
  {
    sigaction(SIGABRT, nullptr, &abortAction);
    sigaction(SIGTERM, nullptr, &terminateAction);
  }
  ~KeptSignalHandlers()
  {
    sigaction(SIGABRT, &abortAction, nullptr);
    sigaction(SIGTERM, &terminateAction, nullptr);
  }
  KeptSignalHandlers(const KeptSignalHandlers&) = delete;
  KeptSignalHandlers& operator=(const KeptSignalHandlers&) = delete;

private:
  struct sigaction abortAction, terminateAction;
};
}

void FindSplitOrdering(const CSRMatrix<double>& matrix, int threads, Vector<int>& permutation,
                       Vector<int>& inversePermutation)
{
  try
  {
    const int n = matrix.Rows();
    if (n == 0)
    {
      permutation.Resize(0);
      inversePermutation.Resize(0);
      return;
    }
    // side[v]: 0 or 1 for the parts, 2 for the separator; local[v]: v's index in its part (or its
    // place among the separator's vertices).
    Vector<int> sideOf(n), localOf(n);
    int* side = sideOf.Data();
    int* local = localOf.Data();
    PartGraph parts[2];
    int count[3] = {0, 0, 0};
    {
      // The whole graph lives only while the parts' graphs are built from it.
      Vector<int> wholeStart, wholeAdjacency;
      BuildSymmetricGraph(matrix, wholeStart, wholeAdjacency);
      int* xadj = wholeStart.Data();
      int* adjncy = wholeAdjacency.Data();
      // METIS_ComputeVertexSeparator reads 0-based graphs only.
      for (int v = 0; v <= n; ++v)
        --xadj[v];
      for (int p = 0; p < xadj[n]; ++p)
        --adjncy[p];
      idx_t options[METIS_NOPTIONS];
      METIS_SetDefaultOptions(options);
      options[METIS_OPTION_NUMBERING] = 0;
      idx_t vertices = n, separatorSize = 0;
      OwnRandomNumbers generator;
      const int status = METIS_ComputeVertexSeparator(&vertices, xadj, adjncy, nullptr, options,
                                                      &separatorSize, side);
      if (status != METIS_OK)
        MetisFailed("METIS_ComputeVertexSeparator", status);

      // Each part keeps the edges between its own vertices. A separator leaves none between the
      // two parts; any such edge would be dropped too, which costs fill, not correctness.
      long long edges[2] = {0, 0};
      for (int v = 0; v < n; ++v)
      {
        if (side[v] < 0 || side[v] > 2)
          side[v] = 2;
        const int s = side[v];
        local[v] = count[s]++;
        if (s < 2)
          for (int p = xadj[v]; p < xadj[v + 1]; ++p)
            edges[s] += side[adjncy[p]] == s;
      }
      for (int s = 0; s < 2; ++s)
      {
        PartGraph& part = parts[s];
        part.vertices = count[s];
        part.start.Resize(count[s] + 1);
        part.adjacency.Resize(edges[s] > 0 ? static_cast<int>(edges[s]) : 1);
        part.start.Data()[0] = 0;
      }
      int written[2] = {0, 0};
      for (int v = 0; v < n; ++v)
      {
        const int s = side[v];
        if (s == 2)
          continue;
        int* to = parts[s].adjacency.Data();
        for (int p = xadj[v]; p < xadj[v + 1]; ++p)
        {
          const int u = adjncy[p];
          if (side[u] == s)
            to[written[s]++] = local[u];
        }
        parts[s].start.Data()[local[v] + 1] = written[s];
      }
    }

    permutation.Resize(n);
    inversePermutation.Resize(n);
    int* perm = permutation.Data();
    int* inverse = inversePermutation.Data();
    // First position of part 0, part 1 and the separator.
    const int offset[3] = {0, count[0], count[0] + count[1]};
    // inverse holds, until the end, the vertex at each position before the parts are ordered:
    // each part's and the separator's vertices in their original order.
    for (int v = 0; v < n; ++v)
      inverse[offset[side[v]] + local[v]] = v;
    // side is free now: METIS's inverse orderings of the parts go there.
    int* work = side;

    bool secondOrdered = false;
    if (threads >= 2 && count[0] > 0 && count[1] > 0 && SplitOrderingRunsConcurrently())
    {
      KeptSignalHandlers handlers;
      std::thread second;
      try
      {
        second = std::thread([&] { OrderPart(parts[1], perm + offset[1], work + offset[1]); });
      }
      catch (const std::system_error&)
      {
        // No thread to be had: part 1 is ordered here after part 0.
      }
      OrderPart(parts[0], perm + offset[0], work + offset[0]);
      if (second.joinable())
      {
        second.join();
        secondOrdered = true;
      }
    }
    else
      OrderPart(parts[0], perm + offset[0], work + offset[0]);
    if (!secondOrdered)
      OrderPart(parts[1], perm + offset[1], work + offset[1]);
    for (int s = 0; s < 2; ++s)
      if (parts[s].status != METIS_OK)
        MetisFailed("METIS_NodeND", parts[s].status);

    for (int s = 0; s < 2; ++s)
      for (int k = offset[s]; k < offset[s] + count[s]; ++k)
        perm[k] = inverse[offset[s] + perm[k]] + 1;
    for (int k = offset[2]; k < n; ++k)
      perm[k] = inverse[k] + 1;
    for (int k = 0; k < n; ++k)
      inverse[perm[k] - 1] = k + 1;
  }
  catch (Exception&)
  {
    RETHROW();
  }
}
}
