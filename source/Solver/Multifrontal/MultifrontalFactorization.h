#pragma once

#include "Container/SparseRows.h"
#include "Container/Vector.h"
#include "Solver/Multifrontal/FrontKernels.h"

namespace kestrolin
{
// Which factorization the fronts carry.
enum class FrontalKind
{
  LU,  // A = P·L·U, row pivoting inside each front; A need not be symmetric
  LDLT // A = P·L·D·Lᵀ·Pᵀ, symmetric A, 1×1 and 2×2 pivots inside each front
};

// Figures of the analysis and of the last factorization.
struct FrontalStatistics
{
  int supernodes = 0;
  int largestFront = 0;          // m of the largest front
  long long factorEntries = 0;   // entries stored for the factors (L and U, or L and D)
  long long columnEntries = 0;   // nnz(L) of the exact (unamalgamated) pattern, diagonal included
  double flops = 0.0;            // of the factorization, from the analysis
  int perturbedPivots = 0;       // of the last Factorize
  int twoByTwoPivots = 0;        // of the last Factorize (LDLT)
  int unusablePivots = 0;        // of the last Factorize in order (see FrontPivoting)
};

// Multifrontal factorization on a static structure: Analyse finds the elimination tree of the
// pattern of A + Aᵀ in the given order, its supernodes (amalgamated) and fronts; Factorize
// factors the values front by front with the dense kernels of FrontKernels.h (pivoting inside the
// fully summed part of each front, tiny pivots perturbed); Solve applies the inverse of the
// factorized matrix. The order of A is the elimination order (a fill-reducing one is applied by
// the caller); the analysis may postorder it internally, invisibly to the caller. Results are
// identical for every thread count. All memory is tracked (Memory::Exception on exhaustion).
class MultifrontalFactorization
{
public:
  explicit MultifrontalFactorization(FrontalKind kind) : kind(kind) {}

  // Symbolic analysis of the n×n matrix A (pattern only). partner may be null; partner[i] = j ≥ 0
  // asks that i and j, adjacent in the order with a_ij ≠ 0, be fully summed in one front so
  // that they can form a 2×2 pivot. `mirrored` tells that A's pattern is symmetric already, so
  // that its rows serve as the pattern of A + Aᵀ.
  void Analyse(const SparseRows& A, const int* partner, int threads, bool mirrored = false);

  // Numeric factorization of A, whose pattern is the analysed one: only A.value is read, its
  // entries in the analysed rows' order, or for LDLT A.rowValue with A.start, the analysed
  // rows' offsets. For LDLT, A is symmetric with
  // both triangles stored. Pivots smaller than smallPivot in magnitude are replaced by
  // ±smallPivot and counted in Statistics().perturbedPivots. `pivots` other than Search takes
  // the pivots in the analysed order instead (smallPivot unused; LU reads Positive as InOrder);
  // the same analysis serves every choice.
  void Factorize(const SparseRows& A, double smallPivot, int threads,
                 FrontPivoting pivots = FrontPivoting::Search);

  // x = F⁻¹·b for the factorized matrix F (A with its perturbations); b and x hold n entries,
  // 0-based, and may be the same array. The first solve after an analysis allocates its work
  // space (Memory::Exception); later ones allocate nothing.
  void Solve(const double* b, double* x, int threads);

  const FrontalStatistics& Statistics() const { return statistics; }
  FrontalKind Kind() const { return kind; }

private:
  struct Pass;
  // subtreeRoots, inTop, handOver := independent subtrees for the threads; returns their number.
  int SplitSubtrees(int threads, double* work, int* handOver);
  // The most entries a pass over first .. last holds at once: the stacked contribution blocks,
  // and above them the front being factored.
  long long ArenaPeak(int first, int last, bool top, const int* handOver) const;
  // Factors the fronts first .. last (with top, only those in inTop) in one pass.
  void FactorFronts(int first, int last, bool top, const SparseRows& A, double smallPivot,
                    Pass& pass, int threads);
  // The child whose block starts f's front: the last one assembled into the stack, the one
  // right below the front (when not handed over); −1 without a child with a block.
  int FirstChild(int f) const;
  // Front F (m × m) := the block C of `child` spread to its places, zeros elsewhere; C may start
  // at F.
  void ExpandBlock(int child, const double* C, double* F, long long m) const;
  // Front f at F (the top of the pass's stack, or its first child's block when that is on the
  // stack) := the first child's block, the entries of A in it and its other children's
  // contribution blocks added; pops the children's blocks.
  void AssembleFront(int f, const SparseRows& A, Pass& pass, double* F);
  void ProcessFront(int f, const SparseRows& A, double smallPivot, Pass& pass, int threads);
  int ContributionSize(int f) const;
  // Column j of a front's LDLT factor stored from `block` on, indexed by the front's rows
  // (valid from row j on).
  static const double* LowerColumn(const double* block, long long m, long long j);
  // Entries of a contribution block of s rows as stored: LU s², the symmetric kinds s(s + 1)/2.
  long long BlockEntries(long long s) const;
  // Allocates the solve's work space unless it is there.
  void PrepareSolve();
  void ForwardFront(int f, double* w, double* z);
  void BackwardFront(int f, double* w, double* z) const;

  FrontalKind kind;
  FrontPivoting pivots = FrontPivoting::Search; // of the Factorize under way
  FrontalStatistics statistics;

  // The symbolic structure. Fronts are numbered in postorder; front f eliminates the columns
  // frontColumn[f] .. frontColumn[f + 1] − 1 of the internal order, in which equation c is
  // equation permutation[c] of the caller.
  int n = 0;
  int fronts = 0;
  int largestFront = 0;
  Vector<int> permutation;
  Vector<int> frontColumn;            // fronts + 1
  Vector<int> frontParent;            // −1 for a root
  Vector<int> childStart, childList;  // children of each front, ascending
  Vector<long long> frontStart;       // fronts + 1: offsets into frontIndex
  LongVector<int> frontIndex;         // per front its m indices: its columns, the others ascending
  LongVector<int> relative;           // for the non-pivot indices: position in the parent front
  Vector<long long> assemblyStart;    // fronts + 1: offsets into the assembly lists
  LongVector<int> assemblySource;     // entry of A (index into A.value) ...
  LongVector<long long> assemblyOffset; // ... added at this offset of the front
  Vector<long long> factorOffset;     // fronts + 1: offsets into factors
  Vector<int> subtreeFirst;           // first front of the subtree rooted at each front

  // The factors: per front LU: F(:, 0:k) (ld m) and U12 (ld k); LDLT: each column j < k of F
  // from its diagonal down, rows j .. m − 1 (see LowerColumn).
  LongVector<double> factors;
  Vector<int> pivotOrder; // n: per front rowOrder (LU) or order (LDLT)
  Vector<int> pivotSize;  // n: LDLT pivot sizes

  // The subtrees of the last Factorize, done one per thread (roots; inTop marks the fronts
  // above them), by Solve too.
  Vector<int> subtreeRoots;
  int subtreeCount = 0;
  Vector<int> inTop;

  // The solve's work space: the permuted right-hand side, per front its contribution to its
  // parent's rows, and per thread two vectors of the largest front's size.
  Vector<double> solveWork;
  LongVector<double> solveContribution;
  Vector<double> solveScratch;
  int solveThreads = 1;
};
}
