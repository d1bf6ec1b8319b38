/*
 * Runs the loops of conjugate gradient and biconjugate gradient iterations, merging matrix
 * products, vector updates and dot products so that one pass over the rows does the work of
 * several. A start kernel forms the residual and, in some variants, the first direction; product,
 * update and direction kernels then carry the vectors from step to step. Two residual signs are in
 * use, A·x − b and b − A·x, and kernels of one sign must not be mixed with those of the other. Dot
 * products are added to the caller's variables rather than assigned, so a caller wanting the plain
 * value must zero them first. Vectors and matrix lines are indexed from 1.
 */
#include "Solver/Kernels.h"

#include "Solver/ParallelWork.h"

namespace
{
// Lines ahead of the current one whose blocks a product loop asks the cache for. Lines are reached
// through the pointer tables, and a line given a new length lives apart from its neighbours;
// fetching the blocks early hides that indirection (bench/kernel_bench, 1M-row 2D Poisson, one
// thread, when every line had heap blocks of its own: ProductDot 6.0 → 3.4 ms fastest, 6.6 →
// 4.8 ms median).
constexpr int kPrefetchLines = 32;

// (M·v)_i over line i of M (a row of a CSRMatrix, a column of a CSCMatrix), in stored order;
// n is the number of lines. Prefetching only reads ahead: the sum is the same.
template <class Lines>
inline double LineProduct(const Lines& M, int i, int n, const double* v)
{
  if (i + kPrefetchLines <= n)
  {
    // Only the addresses are used here, and a prefetch is a hint that changes no data. In a
    // threaded loop the line asked for may belong to another thread's share, which costs at most a
    // wasted fetch.
    __builtin_prefetch(M.Values(i + kPrefetchLines));
    __builtin_prefetch(M.Indices(i + kPrefetchLines));
  }
  const int* columns = M.Indices(i);
  const double* values = M.Values(i);
  const int length = M.Length(i);
  // A line with no stored entries returns 0.0, so the residual kernels then leave just −b(i) or
  // b(i) in that row.
  double s = 0.0;
  // Each stored column index must be a valid position in v, since nothing is checked here. A
  // column stored twice would be added twice.
  for (int k = 1; k <= length; ++k)
    s += v[columns[k]] * values[k];
  return s;
}
}

// Sets r = A·x − b and p = −r and adds r·r to rr, in one pass. With (A·x)(i) = 5 and b(i) = 3,
// r(i) = 2, p(i) = −2 and rr grows by 4. r and p must not share storage with x, because later rows
// still read x while earlier ones are being written.
void CgStart(int threads, int n, const CSRMatrix<double>& A, Vector<double>& r,
             const Vector<double>& x, const Vector<double>& b, Vector<double>& p, double& rr)
{
  double* rv = r.View();
  double* pv = p.View();
  const double* xv = x.View();
  const double* bv = b.View();
  // Each thread sums into its own copy, which starts at 0, and the copies are combined at the end
  // of the loop. The order of additions therefore depends on how the rows were split, and the last
  // digits of the sum can differ between runs.
  double sumRR = 0.0;
  // When this is false the if clause leaves the whole loop to the calling thread, with the same
  // statements. The guided schedule hands out shrinking chunks on demand, which evens out rows of
  // unequal length.
  const bool parallel = UseThreads(threads, A, n, 3);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(guided) reduction(+ : sumRR)
  for (int i = 1; i <= n; ++i)
  {
    const double ri = LineProduct(A, i, n, xv) - bv[i];
    rv[i] = ri;
    // Subtracting from −0.0 is an exact negation, zeros included: ri = 0.0 gives −0.0 and ri =
    // −0.0 gives 0.0, whereas 0.0 − ri would give 0.0 for both.
    pv[i] = -0.0 - ri;
    sumRR += ri * ri;
  }
  // Added once after the loop, so the caller's variable is not touched by the threads.
  rr += sumRR;
}

// CgStart with a diagonal preconditioner: z = r / d entry by entry, and the direction starts from
// −z instead of −r. With (A·x)(i) = 5, b(i) = 3 and d(i) = 4, r(i) = 2, z(i) = 0.5 and p(i) =
// −0.5; rr grows by 4 and rz by 1.
void CgJacobiStart(int threads, int n, const CSRMatrix<double>& A, Vector<double>& r,
                   const Vector<double>& x, const Vector<double>& b, Vector<double>& z,
                   const Vector<double>& d, Vector<double>& p, double& rr, double& rz)
{
  double* rv = r.View();
  double* zv = z.View();
  double* pv = p.View();
  const double* xv = x.View();
  const double* bv = b.View();
  const double* dv = d.View();
  double sumRR = 0.0, sumRZ = 0.0;
  const bool parallel = UseThreads(threads, A, n, 5);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(guided) \
  reduction(+ : sumRR, sumRZ)
  for (int i = 1; i <= n; ++i)
  {
    const double ri = LineProduct(A, i, n, xv) - bv[i];
    // d holds the diagonal itself, not its reciprocal. A zero in it is not caught: the division
    // gives an infinity or a NaN, which then spreads into rz and p.
    const double zi = ri / dv[i];
    rv[i] = ri;
    zv[i] = zi;
    pv[i] = -0.0 - zi;
    sumRR += ri * ri;
    sumRZ += ri * zi;
  }
  rr += sumRR;
  rz += sumRZ;
}

// The residual of CgStart, A·x − b, without a direction. It suits a preconditioner applied outside
// these loops: once z has been computed from r, NegateDot can form p and the dot product.
void ResidualStart(int threads, int n, const CSRMatrix<double>& A, Vector<double>& r,
                   const Vector<double>& x, const Vector<double>& b, double& rr)
{
  double* rv = r.View();
  const double* xv = x.View();
  const double* bv = b.View();
  double sumRR = 0.0;
  const bool parallel = UseThreads(threads, A, n, 2);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(guided) reduction(+ : sumRR)
  for (int i = 1; i <= n; ++i)
  {
    const double ri = LineProduct(A, i, n, xv) - bv[i];
    rv[i] = ri;
    sumRR += ri * ri;
  }
  rr += sumRR;
}

// Sets p = −z and adds z·r to zr. The minus sign belongs to the residual A·x − b, for which the
// descent direction is the negated preconditioned residual.
void NegateDot(int threads, int n, Vector<double>& p, const Vector<double>& z,
               const Vector<double>& r, double& zr)
{
  double* pv = p.View();
  const double* zv = z.View();
  const double* rv = r.View();
  double sumZR = 0.0;
  const bool parallel = UseThreads(threads, n, 3);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(guided) reduction(+ : sumZR)
  for (int i = 1; i <= n; ++i)
  {
    pv[i] = -0.0 - zv[i];
    sumZR += zv[i] * rv[i];
  }
  zr += sumZR;
}

// ResidualStart with the opposite sign, r = b − A·x. The argument order differs too: b comes
// before x here and after it there, and as both have the same type the compiler accepts a swapped
// call.
void ResidualStartReversed(int threads, int n, const CSRMatrix<double>& A, Vector<double>& r,
                           const Vector<double>& b, const Vector<double>& x, double& rr)
{
  double* rv = r.View();
  const double* xv = x.View();
  const double* bv = b.View();
  double sumRR = 0.0;
  const bool parallel = UseThreads(threads, A, n, 2);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(guided) reduction(+ : sumRR)
  for (int i = 1; i <= n; ++i)
  {
    const double ri = bv[i] - LineProduct(A, i, n, xv);
    rv[i] = ri;
    sumRR += ri * ri;
  }
  rr += sumRR;
}

// Plain w = M·v. w and v must be different vectors: row i may read any entry of v, so writing the
// result in place would feed new values into later rows.
void Product(int threads, int n, const CSRMatrix<double>& M, Vector<double>& w,
             const Vector<double>& v)
{
  double* wv = w.View();
  const double* vv = v.View();
  const bool parallel = UseThreads(threads, M, n, 1);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(guided)
  for (int i = 1; i <= n; ++i)
    wv[i] = LineProduct(M, i, n, vv);
}

// Applies M to w and stores the result in both z and p, adding r·z to rz. The direction starts as
// +z here, unlike in CgJacobiStart, so it goes with the residual b − A·x.
void ProductCopyDot(int threads, int n, const CSRMatrix<double>& M, const Vector<double>& w,
                    Vector<double>& z, Vector<double>& p, const Vector<double>& r, double& rz)
{
  const double* wv = w.View();
  double* zv = z.View();
  double* pv = p.View();
  const double* rv = r.View();
  double sumRZ = 0.0;
  const bool parallel = UseThreads(threads, M, n, 3);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(guided) reduction(+ : sumRZ)
  for (int i = 1; i <= n; ++i)
  {
    const double t = LineProduct(M, i, n, wv);
    zv[i] = t;
    pv[i] = t;
    sumRZ += rv[i] * t;
  }
  rz += sumRZ;
}

// Sets q = A·p and adds p·q to pq, the curvature that conjugate gradients divide by to get the
// step length. Taking the dot product while q(i) is at hand saves a second pass over both vectors.
// q must not be p.
void ProductDot(int threads, int n, const CSRMatrix<double>& A, Vector<double>& q,
                const Vector<double>& p, double& pq)
{
  double* qv = q.View();
  const double* pv = p.View();
  double sumPQ = 0.0;
  const bool parallel = UseThreads(threads, A, n, 2);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(guided) reduction(+ : sumPQ)
  for (int i = 1; i <= n; ++i)
  {
    const double qi = LineProduct(A, i, n, pv);
    qv[i] = qi;
    sumPQ += pv[i] * qi;
  }
  pq += sumPQ;
}

// Differs from ProductDot in two ways: the dot product is taken with a third vector r instead of
// the vector being multiplied, and the rows are split statically.
void ProductDotStatic(int threads, int n, const CSRMatrix<double>& M, Vector<double>& z,
                      const Vector<double>& w, const Vector<double>& r, double& zr)
{
  double* zv = z.View();
  const double* wv = w.View();
  const double* rv = r.View();
  double sumZR = 0.0;
  // A static schedule gives each thread one contiguous block of about n / threads rows, fixed in
  // advance. It has less overhead than guided, but a block of long rows keeps its thread busy
  // while others wait.
  const bool parallel = UseThreads(threads, M, n, 2);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(static) reduction(+ : sumZR)
  for (int i = 1; i <= n; ++i)
  {
    const double zi = LineProduct(M, i, n, wv);
    zv[i] = zi;
    sumZR += zi * rv[i];
  }
  zr += sumZR;
}

// Moves x by alpha·p and r by alpha·q, then adds the squared norm of the new r to rr. With q = A·p
// this keeps r = A·x − b without another product. For alpha = 0.5, x = 1, p = 2, r = −2 and q = 4,
// x becomes 2 and r becomes 0.
void UpdateSolution(int threads, int n, double alpha, Vector<double>& x, const Vector<double>& p,
                    Vector<double>& r, const Vector<double>& q, double& rr)
{
  double* xv = x.View();
  double* rv = r.View();
  const double* pv = p.View();
  const double* qv = q.View();
  double sumRR = 0.0;
  const bool parallel = UseThreads(threads, n, 5);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(static) reduction(+ : sumRR)
  for (int i = 1; i <= n; ++i)
  {
    xv[i] = xv[i] + alpha * pv[i];
    const double ri = rv[i] + alpha * qv[i];
    rv[i] = ri;
    // Uses the updated residual, so rr describes the x just written and can serve a convergence
    // test at once.
    sumRR += ri * ri;
  }
  rr += sumRR;
}

// UpdateSolution followed in the same pass by z = r / d with the new r. The caller gets both r·r
// and r·z for the next step and needs no separate preconditioning loop.
void UpdateSolutionJacobi(int threads, int n, double alpha, Vector<double>& x,
                          const Vector<double>& p, Vector<double>& r, const Vector<double>& q,
                          Vector<double>& z, const Vector<double>& d, double& rr, double& rz)
{
  double* xv = x.View();
  double* rv = r.View();
  double* zv = z.View();
  const double* pv = p.View();
  const double* qv = q.View();
  const double* dv = d.View();
  double sumRR = 0.0, sumRZ = 0.0;
  const bool parallel = UseThreads(threads, n, 7);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(static) \
  reduction(+ : sumRR, sumRZ)
  for (int i = 1; i <= n; ++i)
  {
    xv[i] = xv[i] + alpha * pv[i];
    const double ri = rv[i] + alpha * qv[i];
    // Must follow the update of ri; dividing the old rv[i] would leave z one iteration behind.
    const double zi = ri / dv[i];
    rv[i] = ri;
    zv[i] = zi;
    sumRR += ri * ri;
    sumRZ += ri * zi;
  }
  rr += sumRR;
  rz += sumRZ;
}

// UpdateSolution for the residual b − A·x: moving x by alpha·p lowers that residual by alpha·q,
// hence the minus on r while x keeps its plus.
void UpdateSolutionReversed(int threads, int n, double alpha, Vector<double>& x,
                            const Vector<double>& p, Vector<double>& r, const Vector<double>& q,
                            double& rr)
{
  double* xv = x.View();
  double* rv = r.View();
  const double* pv = p.View();
  const double* qv = q.View();
  double sumRR = 0.0;
  const bool parallel = UseThreads(threads, n, 5);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(static) reduction(+ : sumRR)
  for (int i = 1; i <= n; ++i)
  {
    xv[i] = xv[i] + alpha * pv[i];
    const double ri = rv[i] - alpha * qv[i];
    rv[i] = ri;
    sumRR += ri * ri;
  }
  rr += sumRR;
}

// Only reads its vectors, so z and r may be the same one, which yields the squared norm.
void Dot(int threads, int n, const Vector<double>& z, const Vector<double>& r, double& zr)
{
  const double* zv = z.View();
  const double* rv = r.View();
  double sumZR = 0.0;
  const bool parallel = UseThreads(threads, n, 2);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(static) reduction(+ : sumZR)
  for (int i = 1; i <= n; ++i)
    sumZR += zv[i] * rv[i];
  zr += sumZR;
}

// Sets p = beta·p − v, the direction step for the residual A·x − b; v is the residual or its
// preconditioned form. With beta = 0.5, p = 4 and v = 3 the new entry is −1.
void UpdateDirectionMinus(int threads, int n, double beta, Vector<double>& p,
                          const Vector<double>& v)
{
  double* pv = p.View();
  const double* vv = v.View();
  const bool parallel = UseThreads(threads, n, 2);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(static)
  for (int i = 1; i <= n; ++i)
    pv[i] = beta * pv[i] - vv[i];
}

// The counterpart of UpdateDirectionMinus for the residual b − A·x. A wrong choice between the two
// reverses the newly added part of the direction.
void UpdateDirectionPlus(int threads, int n, double beta, Vector<double>& p,
                         const Vector<double>& z)
{
  double* pv = p.View();
  const double* zv = z.View();
  const bool parallel = UseThreads(threads, n, 2);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(static)
  for (int i = 1; i <= n; ++i)
    pv[i] = beta * pv[i] + zv[i];
}

// Starts BiCG without a preconditioner: the residual b − A·x is copied into the shadow residual rt
// and into both directions p and pt. From here on r and p advance with A, rt and pt with its
// transpose.
void BicgStart(int threads, int n, const CSRMatrix<double>& A, Vector<double>& r,
               const Vector<double>& b, const Vector<double>& x, Vector<double>& rt,
               Vector<double>& p, Vector<double>& pt, double& rrt, double& rr)
{
  double* rv = r.View();
  double* rtv = rt.View();
  double* pv = p.View();
  double* ptv = pt.View();
  const double* bv = b.View();
  const double* xv = x.View();
  double sumRRT = 0.0, sumRR = 0.0;
  const bool parallel = UseThreads(threads, A, n, 5);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(guided) \
  reduction(+ : sumRRT, sumRR)
  for (int i = 1; i <= n; ++i)
  {
    const double ri = bv[i] - LineProduct(A, i, n, xv);
    rv[i] = ri;
    rtv[i] = ri;
    pv[i] = ri;
    ptv[i] = ri;
    // Both sums are equal at this point because rt is a copy of r. They are returned separately
    // because one is r·rt, used for the step lengths, and the other the squared norm; they part
    // after the first update.
    sumRRT += ri * ri;
    sumRR += ri * ri;
  }
  rrt += sumRRT;
  rr += sumRR;
}

// BicgStart with a diagonal preconditioner. The directions start from z and zt, and the first sum
// is z·rt instead of r·rt.
void BicgJacobiStart(int threads, int n, const CSRMatrix<double>& A, Vector<double>& r,
                     const Vector<double>& b, const Vector<double>& x, Vector<double>& rt,
                     Vector<double>& z, const Vector<double>& d, Vector<double>& zt,
                     Vector<double>& p, Vector<double>& pt, double& zrt, double& rr)
{
  double* rv = r.View();
  double* rtv = rt.View();
  double* zv = z.View();
  double* ztv = zt.View();
  double* pv = p.View();
  double* ptv = pt.View();
  const double* bv = b.View();
  const double* xv = x.View();
  const double* dv = d.View();
  double sumZRT = 0.0, sumRR = 0.0;
  const bool parallel = UseThreads(threads, A, n, 8);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(guided) \
  reduction(+ : sumZRT, sumRR)
  for (int i = 1; i <= n; ++i)
  {
    const double ri = bv[i] - LineProduct(A, i, n, xv);
    const double rti = ri;
    const double zi = ri / dv[i];
    // The shadow side divides by the same d, since a diagonal matrix equals its transpose.
    const double zti = rti / dv[i];
    rv[i] = ri;
    rtv[i] = rti;
    zv[i] = zi;
    ztv[i] = zti;
    pv[i] = zi;
    ptv[i] = zti;
    sumZRT += zi * rti;
    sumRR += ri * ri;
  }
  zrt += sumZRT;
  rr += sumRR;
}

// Sets only the two residuals, with no sums and no directions. BicgCopyDot can follow once z and
// zt are known, or BicgSaiStart, which computes them itself.
void BicgResidualStart(int threads, int n, const CSRMatrix<double>& A, Vector<double>& r,
                       const Vector<double>& b, const Vector<double>& x, Vector<double>& rt)
{
  double* rv = r.View();
  double* rtv = rt.View();
  const double* bv = b.View();
  const double* xv = x.View();
  const bool parallel = UseThreads(threads, A, n, 3);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(guided)
  for (int i = 1; i <= n; ++i)
  {
    const double ri = bv[i] - LineProduct(A, i, n, xv);
    rv[i] = ri;
    rtv[i] = ri;
  }
}

// Completes a start whose z and zt were computed elsewhere: copies them into p and pt and gathers
// rt·z and r·r in the same pass. r, rt, z and zt are left unchanged.
void BicgCopyDot(int threads, int n, Vector<double>& p, const Vector<double>& z,
                 Vector<double>& pt, const Vector<double>& zt, const Vector<double>& rt,
                 const Vector<double>& r, double& rtz, double& rr)
{
  double* pv = p.View();
  double* ptv = pt.View();
  const double* zv = z.View();
  const double* ztv = zt.View();
  const double* rtv = rt.View();
  const double* rv = r.View();
  double sumRTZ = 0.0, sumRR = 0.0;
  const bool parallel = UseThreads(threads, n, 6);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(static) \
  reduction(+ : sumRTZ, sumRR)
  for (int i = 1; i <= n; ++i)
  {
    pv[i] = zv[i];
    ptv[i] = ztv[i];
    sumRTZ += rtv[i] * zv[i];
    sumRR += rv[i] * rv[i];
  }
  rtz += sumRTZ;
  rr += sumRR;
}

// Computes z = M·r and, from the columns of Mc, zt, then starts both directions from them. For zt
// to be the transposed product, Mc must hold the same matrix as M, stored by columns; this is not
// checked.
void BicgSaiStart(int threads, int n, const CSRMatrix<double>& M, const CSCMatrix<double>& Mc,
                  Vector<double>& z, const Vector<double>& r, Vector<double>& zt,
                  const Vector<double>& rt, Vector<double>& p, Vector<double>& pt, double& rtz,
                  double& rr)
{
  double* zv = z.View();
  double* ztv = zt.View();
  double* pv = p.View();
  double* ptv = pt.View();
  const double* rv = r.View();
  const double* rtv = rt.View();
  double sumRTZ = 0.0, sumRR = 0.0;
  // Either matrix alone can justify opening threads. The second test passes 0 as its last
  // argument, so the 6 is given only once for the loop.
  const bool parallel = UseThreads(threads, M, n, 6) || UseThreads(threads, Mc, n, 0);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(guided) \
  reduction(+ : sumRTZ, sumRR)
  for (int i = 1; i <= n; ++i)
  {
    const double zi = LineProduct(M, i, n, rv);
    // Line i of Mc is a column, so its product with rt is entry i of Mᵀ·rt. For M with rows (1, 2)
    // and (0, 3) and rt = (1, 1), column 2 gives 2 + 3 = 5. Each pass writes only its own entry i,
    // so threads need no locking.
    const double zti = LineProduct(Mc, i, n, rtv);
    zv[i] = zi;
    ztv[i] = zti;
    pv[i] = zi;
    ptv[i] = zti;
    sumRTZ += rtv[i] * zi;
    sumRR += rv[i] * rv[i];
  }
  rtz += sumRTZ;
  rr += sumRR;
}

// Both products of a BiCG step, q = A·p and qt = At·pt, with pt·q added to ptq for the step
// length. At must be the transpose of A stored by rows, and must be kept in step with A if its
// values change.
void ProductPairDot(int threads, int n, const CSRMatrix<double>& A, const CSRMatrix<double>& At,
                    Vector<double>& q, const Vector<double>& p, Vector<double>& qt,
                    const Vector<double>& pt, double& ptq)
{
  double* qv = q.View();
  double* qtv = qt.View();
  const double* pv = p.View();
  const double* ptv = pt.View();
  double sumPTQ = 0.0;
  const bool parallel = UseThreads(threads, A, n, 4) || UseThreads(threads, At, n, 0);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(guided) reduction(+ : sumPTQ)
  for (int i = 1; i <= n; ++i)
  {
    const double qi = LineProduct(A, i, n, pv);
    qv[i] = qi;
    qtv[i] = LineProduct(At, i, n, ptv);
    sumPTQ += ptv[i] * qi;
  }
  ptq += sumPTQ;
}

namespace
{
// The three updates shared by the BiCG update kernels, for iteration i.
inline void BicgUpdateAt(int i, double alpha, double* xv, const double* pv, double* rv,
                         const double* qv, double* rtv, const double* qtv)
{
  // The caller's loop reads r and rt again after this call, so the dot products there see the new
  // values. The minus signs on r and rt go with the residual b − A·x.
  xv[i] = xv[i] + alpha * pv[i];
  rv[i] = rv[i] - alpha * qv[i];
  rtv[i] = rtv[i] - alpha * qtv[i];
}
}

// Advances x, r and rt and returns rt·r and r·r, all that a step without a preconditioner needs
// before its new direction.
void BicgUpdate(int threads, int n, double alpha, Vector<double>& x, const Vector<double>& p,
                Vector<double>& r, const Vector<double>& q, Vector<double>& rt,
                const Vector<double>& qt, double& rtr, double& rr)
{
  double* xv = x.View();
  double* rv = r.View();
  double* rtv = rt.View();
  const double* pv = p.View();
  const double* qv = q.View();
  const double* qtv = qt.View();
  double sumRTR = 0.0, sumRR = 0.0;
  const bool parallel = UseThreads(threads, n, 8);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(static) \
  reduction(+ : sumRTR, sumRR)
  for (int i = 1; i <= n; ++i)
  {
    BicgUpdateAt(i, alpha, xv, pv, rv, qv, rtv, qtv);
    sumRTR += rtv[i] * rv[i];
    sumRR += rv[i] * rv[i];
  }
  rtr += sumRTR;
  rr += sumRR;
}

// BicgUpdate with the diagonal preconditioner applied to both new residuals; the dot product
// becomes rt·z, matching what BicgJacobiStart gathers for the first step.
void BicgUpdateJacobi(int threads, int n, double alpha, Vector<double>& x, const Vector<double>& p,
                      Vector<double>& r, const Vector<double>& q, Vector<double>& rt,
                      const Vector<double>& qt, Vector<double>& z, const Vector<double>& d,
                      Vector<double>& zt, double& rtz, double& rr)
{
  double* xv = x.View();
  double* rv = r.View();
  double* rtv = rt.View();
  double* zv = z.View();
  double* ztv = zt.View();
  const double* pv = p.View();
  const double* qv = q.View();
  const double* qtv = qt.View();
  const double* dv = d.View();
  double sumRTZ = 0.0, sumRR = 0.0;
  const bool parallel = UseThreads(threads, n, 11);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(static) \
  reduction(+ : sumRTZ, sumRR)
  for (int i = 1; i <= n; ++i)
  {
    BicgUpdateAt(i, alpha, xv, pv, rv, qv, rtv, qtv);
    // Taken after BicgUpdateAt so that z comes from the new r.
    const double zi = rv[i] / dv[i];
    zv[i] = zi;
    ztv[i] = rtv[i] / dv[i];
    sumRTZ += rtv[i] * zi;
    sumRR += rv[i] * rv[i];
  }
  rtz += sumRTZ;
  rr += sumRR;
}

// The updates alone, for a preconditioner applied in a separate step. z does not exist yet at this
// point, so the dot products must wait; DotAndNorm can supply both afterwards.
void BicgUpdateNoDot(int threads, int n, double alpha, Vector<double>& x, const Vector<double>& p,
                     Vector<double>& r, const Vector<double>& q, Vector<double>& rt,
                     const Vector<double>& qt)
{
  double* xv = x.View();
  double* rv = r.View();
  double* rtv = rt.View();
  const double* pv = p.View();
  const double* qv = q.View();
  const double* qtv = qt.View();
  const bool parallel = UseThreads(threads, n, 6);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(static)
  for (int i = 1; i <= n; ++i)
    BicgUpdateAt(i, alpha, xv, pv, rv, qv, rtv, qtv);
}

// Returns the norm but not the product with z. It pairs with ProductPairDotStatic, which computes
// z from the new residual and adds rt·z but no norm.
void BicgUpdateNorm(int threads, int n, double alpha, Vector<double>& x, const Vector<double>& p,
                    Vector<double>& r, const Vector<double>& q, Vector<double>& rt,
                    const Vector<double>& qt, double& rr)
{
  double* xv = x.View();
  double* rv = r.View();
  double* rtv = rt.View();
  const double* pv = p.View();
  const double* qv = q.View();
  const double* qtv = qt.View();
  double sumRR = 0.0;
  const bool parallel = UseThreads(threads, n, 6);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(static) reduction(+ : sumRR)
  for (int i = 1; i <= n; ++i)
  {
    BicgUpdateAt(i, alpha, xv, pv, rv, qv, rtv, qtv);
    sumRR += rv[i] * rv[i];
  }
  rr += sumRR;
}

// Gathers z·rt and r·r in one pass without changing a vector, so z must already match the current
// residual.
void DotAndNorm(int threads, int n, const Vector<double>& z, const Vector<double>& rt,
                const Vector<double>& r, double& zrt, double& rr)
{
  const double* zv = z.View();
  const double* rtv = rt.View();
  const double* rv = r.View();
  double sumZRT = 0.0, sumRR = 0.0;
  const bool parallel = UseThreads(threads, n, 3);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(static) \
  reduction(+ : sumZRT, sumRR)
  for (int i = 1; i <= n; ++i)
  {
    sumZRT += zv[i] * rtv[i];
    sumRR += rv[i] * rv[i];
  }
  zrt += sumZRT;
  rr += sumRR;
}

// The products of BicgSaiStart for later steps: it leaves p and pt alone, because they still hold
// the previous directions that BicgDirection needs.
void ProductPairDotStatic(int threads, int n, const CSRMatrix<double>& M,
                          const CSCMatrix<double>& Mc, Vector<double>& z, const Vector<double>& r,
                          Vector<double>& zt, const Vector<double>& rt, double& rtz)
{
  double* zv = z.View();
  double* ztv = zt.View();
  const double* rv = r.View();
  const double* rtv = rt.View();
  double sumRTZ = 0.0;
  const bool parallel = UseThreads(threads, M, n, 4) || UseThreads(threads, Mc, n, 0);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(static) reduction(+ : sumRTZ)
  for (int i = 1; i <= n; ++i)
  {
    const double zi = LineProduct(M, i, n, rv);
    zv[i] = zi;
    // As in BicgSaiStart, walking column i of Mc yields an entry of the transposed product.
    ztv[i] = LineProduct(Mc, i, n, rtv);
    sumRTZ += rtv[i] * zi;
  }
  rtz += sumRTZ;
}

// Sets p = beta·p + r and pt = beta·pt + rt, the step without a preconditioner. One beta serves
// both pairs, and r and rt must already be updated.
void BicgDirectionResidual(int threads, int n, double beta, Vector<double>& p,
                           const Vector<double>& r, Vector<double>& pt, const Vector<double>& rt)
{
  double* pv = p.View();
  double* ptv = pt.View();
  const double* rv = r.View();
  const double* rtv = rt.View();
  const bool parallel = UseThreads(threads, n, 4);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(static)
  for (int i = 1; i <= n; ++i)
  {
    pv[i] = beta * pv[i] + rv[i];
    ptv[i] = beta * ptv[i] + rtv[i];
  }
}

// The same step with the preconditioned residuals z and zt in place of r and rt. The old p and pt
// are overwritten, so x must have been moved along p before this runs.
void BicgDirection(int threads, int n, double beta, Vector<double>& p, const Vector<double>& z,
                   Vector<double>& pt, const Vector<double>& zt)
{
  double* pv = p.View();
  double* ptv = pt.View();
  const double* zv = z.View();
  const double* ztv = zt.View();
  const bool parallel = UseThreads(threads, n, 4);
#pragma omp parallel for if(parallel) num_threads(threads) schedule(static)
  for (int i = 1; i <= n; ++i)
  {
    pv[i] = beta * pv[i] + zv[i];
    ptv[i] = beta * ptv[i] + ztv[i];
  }
}
