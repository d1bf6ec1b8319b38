/*
 * Solves A·x = b by factorising a scaled and permuted copy C of A, then corrects the answer
 * against A itself. Analyse finds the matching and the order, builds C and sets up its fronts;
 * Factorize runs the numbers through them; Calculate solves and refines. They must be called in
 * that order, and the stage field makes a later step decline when an earlier one has not
 * succeeded. ApplyInverse and Residual carry both kinds of refinement and work in A's own
 * numbering, so only ApplyInverse needs to undo the scalings and permutations during a solve.
 */
#include "Solver/Direct/PivotingSolver.h"

#include <math.h>

#include <algorithm>
#include <cfloat>
#include <vector>

#include "Basic/Exception.h"
#include "Basic/Log.h"
#include "Basic/Trace.h"
#include "Container/RowSort.h"
#include "Container/ZeroBasedRows.h"
#include "Solver/Direct/RefusedRequest.h"
#include "Solver/Ordering/PairedOrdering.h"
#include "Solver/Ordering/WeightedMatching.h"

namespace kestrolin
{
namespace
{
// Plain refinement steps at most; each must halve the backward error to be followed by another.
constexpr int kRefinementSteps = 10;
// Factorizations of fewer flops run on one thread, whatever the thread count.
constexpr double kThreadedFlops = 5e7;
// GMRES on the factors when plain refinement stalls above the bound: basis size and restarts.
constexpr int kKrylovBasis = 20;
// At most 4 cycles of 20 columns, so up to 80 GMRES steps can follow the 10 plain ones, each
// costing a solve with the factors.
constexpr int kKrylovRestarts = 4;

// ‖A‖∞, the largest absolute row sum.
double LargestRowSum(const SparseRows& A)
{
  double largest = 0.0;
  for (int i = 0; i < A.n; ++i)
  {
    double sum = 0.0;
    for (int p = A.start[i]; p < A.start[i + 1]; ++p)
      sum += fabs(A.value[p]);
    largest = std::max(largest, sum);
  }
  return largest;
}

void WarnStructurallySingular(int matched, int n)
{
  if (matched < n)
    Log(1, "-[Warning] The matrix is structurally singular: only %i of its %i rows can stand on "
           "distinct columns; its pivots will be perturbed",
        matched, n);
}
}

// The reference is bound once, to the caller's factors or to ownFactors, so the methods below need
// not know who owns them. Only LDLT can refuse a matrix, hence the advice for it alone.
PivotingSolver::PivotingSolver(CSRMatrix<double>& matrix, Vector<double>& solution,
                               Vector<double>& rightHandSide, Vector<bool>& fixedEquations,
                               int threads, FrontalKind kind, DirectFactors* kept)
  : Solver<double>(matrix, solution, rightHandSide, fixedEquations, threads), kind(kind),
    factors(kept != nullptr ? *kept : ownFactors)
{
  if (kind == FrontalKind::LDLT)
    refusalAdvice = "use pivoting LU (SOLVER_TYPE 6) or GMRES (SOLVER_TYPE 8)";
}

const char* PivotingSolver::Name() const
{
  return kind == FrontalKind::LU ? "Pivoting LU" : "Pivoting LDLT";
}

const FrontalStatistics& PivotingSolver::Statistics() const
{
  // A static object gives the returned reference something to refer to while there are no fronts.
  static const FrontalStatistics none;
  return factors.fronts != nullptr ? factors.fronts->Statistics() : none;
}

// Row i of A moves to position σ(i) of its matched column, which puts the matched entries on the
// diagonal: matched[q] is the row moved onto column q.
void PivotingSolver::MatchRows(const SparseRows& A, double* rowScaleOfA, double* columnScaleOfA,
                               int* matched)
{
  const int n = A.n;
  WeightedMatching matching;
  FindMaximumProductMatching(A, matching);
  Log(1, "-Matching:  %i of %i rows matched to large entries", matching.matched, n);
  WarnStructurallySingular(matching.matched, n);
  // The inversion below needs sigma to be a full permutation, as it indexes matched by sigma and
  // must fill every slot. With sigma = {2, 0, 1}, matched becomes {1, 2, 0}.
  CompleteMatching(matching);
  const int* sigma = matching.columnOfRow.Data();
  for (int i = 0; i < n; ++i)
    matched[sigma[i]] = i;
  std::copy(matching.rowScale.Data(), matching.rowScale.Data() + n, rowScaleOfA);
  std::copy(matching.columnScale.Data(), matching.columnScale.Data() + n, columnScaleOfA);
}

// One symmetric scaling, and pairs for 2×2 pivots: matched[i] is i's partner, −1 for none.
void PivotingSolver::MatchPairs(const SparseRows& A, double* scaleOfA, int* matched)
{
  const int n = A.n;
  SymmetricMatching matching;
  FindSymmetricMatching(A, matching);
  Log(1, "-Matching:  %i of %i rows matched to large entries, %i pairs for 2x2 pivots",
      matching.matched, n, matching.pairs);
  WarnStructurallySingular(matching.matched, n);
  std::copy(matching.partner.Data(), matching.partner.Data() + n, matched);
  std::copy(matching.scale.Data(), matching.scale.Data() + n, scaleOfA);
}

// The kept fronts are of this kind and were ordered for exactly this matching (the pattern is
// the kept one, or the factors would have been released).
bool PivotingSolver::KeptOrderFits(const int* matched) const
{
  const int n = matrix.Rows();
  const PivotingOrder& kept = factors.pivoting;
  // The tests run from left to right: fronts must exist before Kind is asked, and the count must
  // fit before n entries are compared. The last of the n + 1 slots is spare and takes no part.
  return factors.frontsReady && factors.fronts != nullptr && factors.fronts->Kind() == kind &&
         kept.matched.Count() == n + 1 && std::equal(matched, matched + n, kept.matched.Data());
}

// The order of the matched pattern, rows and columns alike (LU: the rows moved onto their
// columns; LDLT: the pairs side by side, partnerOf[k] the position of position k's partner).
void PivotingSolver::OrderMatched(const SparseRows& A, const int* matched)
{
  const int n = A.n;
  PivotingOrder& kept = factors.pivoting;
  for (Vector<int>* v : {&kept.matched, &kept.order, &kept.position, &kept.partnerOf})
    v->Resize(n + 1);
  // This copy is what KeptOrderFits compares the next matching with, so it has to be stored
  // together with the order found for it.
  std::copy(matched, matched + n, kept.matched.Data());
  int* order = kept.order.Data();
  int* position = kept.position.Data();
  if (kind == FrontalKind::LU)
  {
    // LU leaves partnerOf unfilled; AnalyseFronts passes it on for LDLT only.
    kept.method = OrderMatchedRows(A, matched, order, position);
    return;
  }
  kept.method = FindPairedOrdering(A, matched, order, position);
  for (int k = 0; k < n; ++k)
  {
    // Translates a partner from A's numbering into positions. With order = {2, 0, 1} and rows 0
    // and 2 paired, position 0 holds row 2, whose partner 0 stands at position 1, so partnerOf =
    // {1, 0, -1}.
    const int j = matched[order[k]];
    kept.partnerOf.Data()[k] = j >= 0 ? position[j] : -1;
  }
}

// C(k, l) = r_i·A(i, j)·c_j with i = rowOf[k], l = position[j]: the matched entries on the
// diagonal, in the fill-reducing order, rows sorted.
void PivotingSolver::BuildScaledMatrix(const SparseRows& A, const int* position,
                                       const double* rowScaleOfA, const double* columnScaleOfA)
{
  // Needs rowOf and columnOf filled already. Row k takes over all entries of row rowOf[k], so C
  // has exactly as many entries as A, and start grows row by row as they are copied.
  const int n = A.n;
  start.Resize(n + 1);
  column.Resize(A.start[n] + 1);
  value.Resize(A.start[n] + 1);
  start.Data()[0] = 0;
  for (int k = 0; k < n; ++k)
  {
    const int i = rowOf.Data()[k];
    int at = start.Data()[k];
    for (int p = A.start[i]; p < A.start[i + 1]; ++p, ++at)
    {
      const int j = A.column[p];
      column.Data()[at] = position[j];
      // For example, an entry 8 with row scale 0.5 and column scale 0.25 becomes 1.
      value.Data()[at] = rowScaleOfA[i] * A.value[p] * columnScaleOfA[j];
    }
    start.Data()[k + 1] = at;
    // CombSort reads 1-based arrays.
    CombSort(column.Data() + start.Data()[k] - 1, value.Data() + start.Data()[k] - 1,
             at - start.Data()[k]);
    // The scales are stored again by position in C, which lets ApplyInverse read them in step with
    // k.
    rowScale.Data()[k] = rowScaleOfA[i];
    columnScale.Data()[k] = columnScaleOfA[columnOf.Data()[k]];
  }
}

void PivotingSolver::AnalyseFronts(bool reused)
{
  const int n = matrix.Rows();
  const PivotingOrder& kept = factors.pivoting;
  // The method is kept beside the order, so the name is right for a reused ordering too. It points
  // to a string literal and stays valid for Describe.
  orderingName = kept.method == OrderingMethod::NestedDissection ? "METIS nested dissection"
                                                                 : "approximate minimum degree";
  Log(1, "-Ordering:  %s on the pattern of A + A'", orderingName);
  if (reused)
    Log(1, "-Reusing the ordering and fronts of the last system: same pattern and matching");
  else
  {
    factors.fronts.reset(new MultifrontalFactorization(kind));
    factors.fronts->Analyse({n, start.Data(), column.Data(), value.Data()},
                            kind == FrontalKind::LDLT ? kept.partnerOf.Data() : nullptr, threads);
    // Set only after the symbolic analysis has returned, so an exception in it never marks these
    // fronts as ready.
    factors.frontsReady = true;
  }
  // The flop count also exists for reused fronts, so the thread choice is made afresh for each
  // analysis. It then holds for Factorize and for every ApplyInverse.
  const FrontalStatistics& figures = factors.fronts->Statistics();
  // A small factorization is over before a team of threads would have started.
  workThreads = figures.flops < kThreadedFlops ? 1 : threads;
  Log(1, "-Fronts:    %i supernodes, largest front %i, %lli factor entries, %.3e flops",
      figures.supernodes, figures.largestFront, figures.factorEntries, figures.flops);
}

bool PivotingSolver::Analyse()
{
  try
  {
    // Forgets refusals of earlier phases, so that the handler below logs only a request refused
    // during this one.
    Memory::ForgetRefusal();
    // Checked before any matching or ordering is paid for. The Refused stage makes Factorize do
    // nothing and Calculate return the refusal's outcome.
    if (kind == FrontalKind::LDLT && RefuseUnsymmetric(Name()))
    {
      stage = DirectStage::Refused;
      return false;
    }
    const int n = matrix.Rows();
    Log(1, "%s analysis:", Name());
    const ZeroBasedRows A(matrix);
    const SparseRows view = A.View();
    // Taken from A before scaling, because Residual measures the error in the unscaled system.
    matrixNorm = LargestRowSum(view);
    const int size = n + 1;
    rowOf.Resize(size);
    columnOf.Resize(size);
    rowScale.Resize(size);
    columnScale.Resize(size);
    // These hold the matching and scales in A's numbering; the members sized above hold them in
    // C's.
    Vector<int> matched(size);
    Vector<double> rowScaleOfA(size), columnScaleOfA(size);
    if (kind == FrontalKind::LU)
      MatchRows(view, rowScaleOfA.Data(), columnScaleOfA.Data(), matched.Data());
    else
      MatchPairs(view, rowScaleOfA.Data(), matched.Data());
    // Must be asked before OrderMatched overwrites the kept matching. Reuse covers the order and
    // the fronts only: the scales and C are rebuilt below in either case, since the values may
    // differ.
    const bool reused = KeptOrderFits(matched.Data());
    if (!reused)
    {
      factors.ReleaseFronts();
      OrderMatched(view, matched.Data());
    }
    const int* order = factors.pivoting.order.Data();
    for (int k = 0; k < n; ++k)
    {
      // Position k takes column order[k] and, for LU, the row matched to it, which puts the
      // matched entry on C's diagonal. With order[0] = 2 and matched[2] = 0, C(0, 0) is the scaled
      // A(0, 2).
      rowOf.Data()[k] = kind == FrontalKind::LU ? matched.Data()[order[k]] : order[k];
      columnOf.Data()[k] = order[k];
    }
    // LDLT uses one scale on both sides, as different ones would destroy the symmetry of C.
    const double* scaleOfColumns =
      kind == FrontalKind::LU ? columnScaleOfA.Data() : rowScaleOfA.Data();
    BuildScaledMatrix(view, factors.pivoting.position.Data(), rowScaleOfA.Data(), scaleOfColumns);
    AnalyseFronts(reused);
    work.Resize(size);
    correction.Resize(size);
    scaled.Resize(size);
    scaledCandidate.Resize(size);
    // Set last, so that an exception on the way does not advance the stage.
    stage = DirectStage::Analysed;
    return true;
  }
  catch (Memory::Exception&)
  {
    LogRefusedRequest();
    RETHROW();
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

void PivotingSolver::Factorize()
{
  // A second call in the Factorized stage is allowed and repeats the work on the same C. The
  // values come from C, not from matrix, so new values in matrix take effect only through Analyse.
  if (stage != DirectStage::Analysed && stage != DirectStage::Factorized)
    return; // refused, or nothing analysed: every solve answers false
  try
  {
    Memory::ForgetRefusal();
    const int n = matrix.Rows();
    double largest = 0.0;
    for (int p = 0; p < start.Data()[n]; ++p)
      largest = std::max(largest, fabs(value.Data()[p]));
    // With a largest entry of 1 the threshold is about 1.5e-8. An all-zero matrix counts as having
    // largest entry 1, which keeps the threshold and the replacement pivots above zero.
    const double smallPivot = sqrt(DBL_EPSILON) * (largest > 0.0 ? largest : 1.0);
    Log(1, "%s factorization:", Name());
    factors.fronts->Factorize({n, start.Data(), column.Data(), value.Data()}, smallPivot,
                              workThreads);
    const FrontalStatistics& figures = factors.fronts->Statistics();
    Log(1, "-Perturbed pivots: %i (replaced by +-%.3e)", figures.perturbedPivots, smallPivot);
    if (kind == FrontalKind::LDLT)
      Log(1, "-2x2 pivots:       %i", figures.twoByTwoPivots);
    stage = DirectStage::Factorized;
  }
  catch (Memory::Exception&)
  {
    LogRefusedRequest();
    RETHROW();
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

// Scales and permutes v into C's rows, solves in place in `scaled`, then scales and scatters the
// result into A's columns. For the 1×1 case A = 8 with scales 0.5 and 0.25, C is 1: v = 16 gives t
// = 8 and x = 2. Since `scaled` is overwritten, no caller may keep data there across the call.
void PivotingSolver::ApplyInverse(const double* v, double* x)
{
  const int n = matrix.Rows();
  double* t = scaled.Data();
  for (int k = 0; k < n; ++k)
    t[k] = rowScale.Data()[k] * v[rowOf.Data()[k]];
  factors.fronts->Solve(t, t, workThreads);
  for (int k = 0; k < n; ++k)
    x[columnOf.Data()[k]] = columnScale.Data()[k] * t[k];
}

// Matrix rows and column indices are 1-based while x, r and b are 0-based, hence the shifts by
// one. With a residual of 1e-10, norm 10, largest x 5 and largest b 50, the result is 1e-10 / 100
// = 1e-12.
double PivotingSolver::Residual(const double* x, double* r) const
{
  const int n = matrix.Rows();
  const double* b = rightHandSide.Data();
  double residual = 0.0, solutionMaximum = 0.0, rightHandSideMaximum = 0.0;
  const int count = n > 20000 ? threads : 1;
#pragma omp parallel for num_threads(count) schedule(static) \
  reduction(max : residual, solutionMaximum, rightHandSideMaximum)
  for (int i = 1; i <= n; ++i)
  {
    const int* columns = matrix.Indices(i);
    const double* values = matrix.Values(i);
    double sum = b[i - 1];
    for (int k = 1; k <= matrix.Length(i); ++k)
      sum -= values[k] * x[columns[k] - 1];
    r[i - 1] = sum;
    residual = std::max(residual, fabs(sum));
    solutionMaximum = std::max(solutionMaximum, fabs(x[i - 1]));
    rightHandSideMaximum = std::max(rightHandSideMaximum, fabs(b[i - 1]));
  }
  // The maxima cannot show a NaN, because std::max keeps its first argument when the comparison
  // with a NaN fails. The vectors are therefore checked entry by entry.
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(r[i]) || !std::isfinite(x[i]))
      return NAN;
  // Returned before the division, which would be 0/0 when x and b are both zero.
  if (residual == 0.0)
    return 0.0;
  return residual / (matrixNorm * solutionMaximum + rightHandSideMaximum);
}

bool PivotingSolver::Calculate()
{
  if (stage == DirectStage::Refused)
    return RefusedOutcome();
  if (stage != DirectStage::Factorized)
  {
    ReportUnsolved();
    return false;
  }
  const int n = matrix.Rows();
  double* x = solution.Data();
  double* r = work.Data();
  double* d = correction.Data();
  ApplyInverse(rightHandSide.Data(), x);
  double error = Residual(x, r);
  const double first = error;
  int steps = 0;
  // Refinement with the eliminated matrix: x ← x + F⁻¹·(b − A·x) while the backward error falls.
  double* candidate = scaledCandidate.Data();
  // A NaN error fails this comparison and the one before RefineWithKrylov, so a non-finite first
  // answer goes straight to DirectOutcome.
  while (steps < kRefinementSteps && error > DBL_EPSILON)
  {
    ApplyInverse(r, d);
    for (int i = 0; i < n; ++i)
      candidate[i] = x[i] + d[i];
    // Overwrites r with the candidate's residual. If the candidate is accepted, that is the
    // residual the next step needs; if not, r no longer belongs to x, which is why
    // RefineWithKrylov computes it anew.
    const double next = Residual(candidate, r);
    // Written as a negation so that a NaN also rejects the candidate and x keeps the last good
    // answer.
    if (!(next < error))
      break;
    std::copy(candidate, candidate + n, x);
    ++steps;
    // Judged before error is replaced. From 1e-10, a step to 4e-11 earns another one, while a step
    // to 6e-11 is accepted but ends the loop.
    const bool slow = next > 0.5 * error;
    error = next;
    if (slow)
      break;
  }
  if (error > kPivotingBackwardErrorBound)
    error = RefineWithKrylov(x, error, steps);
  Log(1, "-Refinement: %i steps, backward error %.5e -> %.5e", steps, first, error);
  const bool valid = DirectOutcome(kPivotingBackwardErrorBound);
  const int perturbed = factors.fronts->Statistics().perturbedPivots;
  if (!valid && perturbed > 0)
    Log(1, "-[Warning] The matrix is singular or nearly so: %i pivots were perturbed and "
           "refinement could not remove their effect", perturbed);
  report.steps = steps;
  return valid;
}

void PivotingSolver::Describe(SolveFigures& figures) const
{
  // Only these two stages guarantee that the solver has analysed fronts and a named ordering.
  if (stage == DirectStage::Analysed || stage == DirectStage::Factorized)
  {
    figures.hasFronts = true;
    figures.fronts = factors.fronts->Statistics();
    figures.orderingMethod = std::string(orderingName) + " on the pattern of A + Aᵀ";
  }
}

double PivotingSolver::RefineWithKrylov(double* x, double error, int& steps)
{
  const int n = matrix.Rows();
  const int m = kKrylovBasis;
  // The basis (m + 1 vectors) and the best answer, in tracked memory; only a stalled
  // refinement pays for them.
  LongVector<double> basis(static_cast<long long>(m + 2) * n + 1);
  std::vector<double> h((m + 1) * m), g(m + 1), cosine(m), sine(m), y(m);
  // Vector j starts at j·n, so the m + 1 = 21 basis vectors fill the first 21·n entries and the
  // best answer follows them. The wide casts keep these offsets from overflowing an int for large
  // n.
  double* best = basis.Data() + static_cast<size_t>(m + 1) * n;
  std::copy(x, x + n, best);
  // Borrows Calculate's vectors, which are free once plain refinement has ended. `scaled` is not
  // among them because ApplyInverse uses it.
  double* update = scaledCandidate.Data();
  double bestError = error;
  double* r = work.Data();
  double* z = correction.Data();
  auto V = [&](int j) { return basis.Data() + static_cast<size_t>(j) * n; };
  for (int restart = 0; restart < kKrylovRestarts && error > kPivotingBackwardErrorBound; ++restart)
  {
    Residual(x, r);
    double beta = 0.0;
    for (int i = 0; i < n; ++i)
      beta += r[i] * r[i];
    beta = sqrt(beta);
    // Stops on a zero residual, which leaves nothing to reduce, and on a NaN, before the division
    // by beta.
    if (!(beta > 0.0))
      break;
    for (int i = 0; i < n; ++i)
      V(0)[i] = r[i] / beta;
    std::fill(g.begin(), g.end(), 0.0);
    g[0] = beta;
    int columns = 0;
    for (int j = 0; j < m; ++j)
    {
      // w = A·F⁻¹·v_j, orthogonalised against the basis (modified Gram–Schmidt).
      ApplyInverse(V(j), z);
      // w is the slot of the next basis vector, so orthogonalising and normalising it in place
      // extends the basis without a copy.
      double* w = V(j + 1);
      for (int i = 1; i <= n; ++i)
      {
        double sum = 0.0;
        for (int k = 1; k <= matrix.Length(i); ++k)
          sum += matrix.Values(i)[k] * z[matrix.Indices(i)[k] - 1];
        w[i - 1] = sum;
      }
      for (int q = 0; q <= j; ++q)
      {
        // The product is taken with w as already reduced by the earlier vectors, not with the
        // original w; this limits the loss of orthogonality through rounding.
        double dot = 0.0;
        for (int i = 0; i < n; ++i)
          dot += w[i] * V(q)[i];
        h[q * m + j] = dot;
        for (int i = 0; i < n; ++i)
          w[i] -= dot * V(q)[i];
      }
      double norm = 0.0;
      for (int i = 0; i < n; ++i)
        norm += w[i] * w[i];
      norm = sqrt(norm);
      h[(j + 1) * m + j] = norm;
      // A zero norm means the basis cannot be extended. The division is skipped, and the test at
      // the end of the loop body leaves after this column.
      if (norm > 0.0)
        for (int i = 0; i < n; ++i)
          w[i] /= norm;
      // Givens rotations keep H upper triangular and g the residual of the small problem.
      for (int q = 0; q < j; ++q)
      {
        const double a = h[q * m + j], b = h[(q + 1) * m + j];
        h[q * m + j] = cosine[q] * a + sine[q] * b;
        h[(q + 1) * m + j] = -sine[q] * a + cosine[q] * b;
      }
      // The new rotation removes the entry below the diagonal: a = 3 and b = 4 give radius 5,
      // cosine 0.6 and sine 0.8. A g[j] of 10 then becomes 6 and g[j + 1] becomes -8, which has to
      // be computed before g[j] is overwritten.
      const double a = h[j * m + j], b = h[(j + 1) * m + j];
      const double radius = hypot(a, b);
      cosine[j] = radius > 0.0 ? a / radius : 1.0;
      sine[j] = radius > 0.0 ? b / radius : 0.0;
      h[j * m + j] = radius;
      h[(j + 1) * m + j] = 0.0;
      g[j + 1] = -sine[j] * g[j];
      g[j] = cosine[j] * g[j];
      columns = j + 1;
      ++steps;
      // |g[j + 1]| estimates the residual's 2-norm, which started at beta when the backward error
      // was `error`. The cycle ends once it has shrunk enough for the bound with a factor of 10 to
      // spare: with error 1e-10 and beta 1, at 1e-3.
      if (!(norm > 0.0) || fabs(g[j + 1]) <= 0.1 * kPivotingBackwardErrorBound / error * beta)
        break;
    }
    // x ← x + F⁻¹·V·y with H·y = g.
    for (int q = columns - 1; q >= 0; --q)
    {
      double sum = g[q];
      for (int c = q + 1; c < columns; ++c)
        sum -= h[q * m + c] * y[c];
      // A zero on the diagonal drops that basis vector instead of dividing by zero.
      y[q] = h[q * m + q] != 0.0 ? sum / h[q * m + q] : 0.0;
    }
    std::fill(update, update + n, 0.0);
    for (int q = 0; q < columns; ++q)
      for (int i = 0; i < n; ++i)
        update[i] += y[q] * V(q)[i];
    // The preconditioner stands to the right of A, so one solve on the combined vector gives the
    // correction to x, and the separate F⁻¹·v_j need not be stored.
    ApplyInverse(update, z);
    for (int i = 0; i < n; ++i)
      x[i] += z[i];
    error = Residual(x, r);
    // A cycle that brings no gain, or a NaN, ends the restarts.
    if (error < bestError)
    {
      bestError = error;
      std::copy(x, x + n, best);
    }
    else
      break;
  }
  // The last cycle may have made x worse. Copying back the best answer makes x agree with the
  // returned error, which is never above the one passed in.
  std::copy(best, best + n, x);
  Log(1, "-Refinement stalled above %.0e: GMRES on the factors went on, backward error %.5e",
      kPivotingBackwardErrorBound, bestError);
  return bestError;
}
}
