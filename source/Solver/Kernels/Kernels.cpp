/*
 * Computes the sparse products, vector updates and dot products of conjugate-gradient and
 * biconjugate-gradient iterations, joined so that one pass over the lines yields both new vectors
 * and sums. Each kernel takes raw views of its vectors, lets UseThreads weigh the loop's work, and
 * hands a per-line lambda to ForLines, SumLines or SumPairLines. Matrix loops go through
 * LineProduct, and the biconjugate updates share BicgUpdateAt. Nothing is kept between calls:
 * results leave through the output vectors and the accumulator references, which are added to
 * once, after the loop.
 */
#include "Solver/Kernels/Kernels.h"

#include "Solver/Kernels/LineLoops.h"
#include "Solver/Kernels/ParallelWork.h"

namespace kestrolin
{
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
    __builtin_prefetch(M.Values(i + kPrefetchLines));
    __builtin_prefetch(M.Indices(i + kPrefetchLines));
  }
  const int* columns = M.Indices(i);
  const double* values = M.Values(i);
  const int length = M.Length(i);
  double s = 0.0;
  // Entries are numbered from 1, so k runs to length inclusive; an empty line skips the loop and
  // gives 0.0.
  for (int k = 1; k <= length; ++k)
    s += v[columns[k]] * values[k];
  return s;
}
}





void ResidualStartReversed(int threads, int n, const CSRMatrix<double>& A, Vector<double>& r,
                           const Vector<double>& b, const Vector<double>& x, double& rr)
{
  // The views are taken once, outside the loop, so the lambda copies plain pointers into each
  // thread, while the matrix is captured by reference and never copied.
  double* rv = r.View();
  const double* xv = x.View();
  const double* bv = b.View();
  // r must not share storage with x: line i gathers x at arbitrary columns, so an r_i already
  // written would corrupt later rows.
  SumLines<Schedule::Guided>(UseThreads(threads, A, n, 2), threads, n, rr, [=, &A](int i) {
    const double ri = bv[i] - LineProduct(A, i, n, xv);
    rv[i] = ri;
    return ri * ri;
  });
}

// Each w_i is written by exactly one iteration and no sum is formed, so w is the same for any
// thread count. w must be a different vector from v, which other rows are still reading.
void Product(int threads, int n, const CSRMatrix<double>& M, Vector<double>& w,
             const Vector<double>& v)
{
  double* wv = w.View();
  const double* vv = v.View();
  ForLines<Schedule::Guided>(UseThreads(threads, M, n, 1), threads, n,
                             [=, &M](int i) { wv[i] = LineProduct(M, i, n, vv); });
}


void ProductDot(int threads, int n, const CSRMatrix<double>& A, Vector<double>& q,
                const Vector<double>& p, double& pq)
{
  double* qv = q.View();
  const double* pv = p.View();
  // q does not depend on the thread count, but the last bits of pq can: the terms are summed per
  // block, and the number of blocks follows from threads.
  SumLines<Schedule::Guided>(UseThreads(threads, A, n, 2), threads, n, pq, [=, &A](int i) {
    const double qi = LineProduct(A, i, n, pv);
    qv[i] = qi;
    return pv[i] * qi;
  });
}

void ProductDotStatic(int threads, int n, const CSRMatrix<double>& M, Vector<double>& z,
                      const Vector<double>& w, const Vector<double>& r, double& zr)
{
  double* zv = z.View();
  const double* wv = w.View();
  const double* rv = r.View();
  // Static here means one sum block per thread instead of eight: 4 threads over 1000 rows add four
  // sums of 250 rows each, where the guided form would add 32 smaller ones. The rounding of zr may
  // therefore differ between the two.
  SumLines<Schedule::Static>(UseThreads(threads, M, n, 2), threads, n, zr, [=, &M](int i) {
    const double zi = LineProduct(M, i, n, wv);
    zv[i] = zi;
    return zi * rv[i];
  });
}


void UpdateSolutionReversedJacobi(int threads, int n, double alpha, Vector<double>& x,
                                  const Vector<double>& p, Vector<double>& r,
                                  const Vector<double>& q, Vector<double>& z,
                                  const Vector<double>& d, double& rr, double& rz)
{
  double* xv = x.View();
  double* rv = r.View();
  double* zv = z.View();
  const double* pv = p.View();
  const double* qv = q.View();
  const double* dv = d.View();
  // With weight 7 a region opens from 9363 entries (9363 · 7 = 65541, just over the 65536
  // threshold).
  SumPairLines<Schedule::Static>(UseThreads(threads, n, 7), threads, n, rr, rz, [=](int i) {
    xv[i] = xv[i] + alpha * pv[i];
    const double ri = rv[i] - alpha * qv[i];
    // Divides the new residual, not the stored one. With α = 0.5, r = 3, q = 2, d = 4: r becomes
    // 2, z becomes 0.5, and the terms are 4 for rr and 1 for rz. Every d_i must be non-zero, as
    // nothing here checks it.
    const double zi = ri / dv[i];
    rv[i] = ri;
    zv[i] = zi;
    return TermPair{ri * ri, zi * ri};
  });
}

void UpdateSolutionReversed(int threads, int n, double alpha, Vector<double>& x,
                            const Vector<double>& p, Vector<double>& r, const Vector<double>& q,
                            double& rr)
{
  double* xv = x.View();
  double* rv = r.View();
  const double* pv = p.View();
  const double* qv = q.View();
  SumLines<Schedule::Static>(UseThreads(threads, n, 5), threads, n, rr, [=](int i) {
    xv[i] = xv[i] + alpha * pv[i];
    const double ri = rv[i] - alpha * qv[i];
    rv[i] = ri;
    return ri * ri;
  });
}

// Only reads its vectors, so z and r may be the same one; the sum is then its squared norm.
void Dot(int threads, int n, const Vector<double>& z, const Vector<double>& r, double& zr)
{
  const double* zv = z.View();
  const double* rv = r.View();
  SumLines<Schedule::Static>(UseThreads(threads, n, 2), threads, n, zr,
                             [=](int i) { return zv[i] * rv[i]; });
}


void UpdateDirectionPlus(int threads, int n, double beta, Vector<double>& p,
                         const Vector<double>& z)
{
  double* pv = p.View();
  const double* zv = z.View();
  // β scales the old direction before z is added: β = 0.5, p = 4, z = 1 gives 3. For finite p, β =
  // 0 restarts the direction at z.
  ForLines<Schedule::Static>(UseThreads(threads, n, 2), threads, n,
                             [=](int i) { pv[i] = beta * pv[i] + zv[i]; });
}



void BicgResidualStart(int threads, int n, const CSRMatrix<double>& A, Vector<double>& r,
                       const Vector<double>& b, const Vector<double>& x, Vector<double>& rt)
{
  double* rv = r.View();
  double* rtv = rt.View();
  const double* bv = b.View();
  const double* xv = x.View();
  // Both residuals are filled from one evaluation of the row, so they start out identical and the
  // product is not repeated.
  ForLines<Schedule::Guided>(UseThreads(threads, A, n, 3), threads, n, [=, &A](int i) {
    const double ri = bv[i] - LineProduct(A, i, n, xv);
    rv[i] = ri;
    rtv[i] = ri;
  });
}



void Divide(int threads, int n, Vector<double>& z, const Vector<double>& v,
            const Vector<double>& d)
{
  double* zv = z.View();
  const double* vv = v.View();
  const double* dv = d.View();
  // Index i reads only its own entries before writing, so z may be the same vector as v.
  ForLines<Schedule::Static>(UseThreads(threads, n, 3), threads, n,
                             [=](int i) { zv[i] = vv[i] / dv[i]; });
}

void DivideDot(int threads, int n, Vector<double>& z, const Vector<double>& r,
               const Vector<double>& d, double& zr)
{
  double* zv = z.View();
  const double* rv = r.View();
  const double* dv = d.View();
  SumLines<Schedule::Static>(UseThreads(threads, n, 3), threads, n, zr, [=](int i) {
    const double zi = rv[i] / dv[i];
    zv[i] = zi;
    // Reads r_i after z_i has been stored, so unlike in Divide, z must not be r: the term would
    // become z_i² instead of z_i·r_i.
    return zi * rv[i];
  });
}

void ColumnProduct(int threads, int n, const CSCMatrix<double>& Mc, Vector<double>& z,
                   const Vector<double>& v)
{
  double* zv = z.View();
  const double* vv = v.View();
  // Walking column i gathers from v and writes only z_i, so the transposed product needs neither a
  // stored transpose nor scattered writes that threads would have to share.
  ForLines<Schedule::Guided>(UseThreads(threads, Mc, n, 1), threads, n,
                             [=, &Mc](int i) { zv[i] = LineProduct(Mc, i, n, vv); });
}

void ProductPairDot(int threads, int n, const CSRMatrix<double>& A, const CSRMatrix<double>& At,
                    Vector<double>& q, const Vector<double>& p, Vector<double>& qt,
                    const Vector<double>& pt, double& ptq)
{
  double* qv = q.View();
  double* qtv = qt.View();
  const double* pv = p.View();
  const double* ptv = pt.View();
  // The two matrices are weighed separately, not added together, and either one reaching the
  // threshold is enough. At is sampled only when A alone does not justify a region.
  const bool parallel = UseThreads(threads, A, n, 4) || UseThreads(threads, At, n, 0);
  SumLines<Schedule::Guided>(parallel, threads, n, ptq, [=, &A, &At](int i) {
    const double qi = LineProduct(A, i, n, pv);
    qv[i] = qi;
    qtv[i] = LineProduct(At, i, n, ptv);
    return ptv[i] * qi;
  });
}

namespace
{
// The three updates shared by the BiCG update kernels, for iteration i.
inline void BicgUpdateAt(int i, double alpha, double* xv, const double* pv, double* rv,
                         const double* qv, double* rtv, const double* qtv)
{
  // Touches index i only, so iterations are independent. Callers that read rv[i] or rtv[i] after
  // this call get the updated residuals, which their sums rely on.
  xv[i] = xv[i] + alpha * pv[i];
  rv[i] = rv[i] - alpha * qv[i];
  rtv[i] = rtv[i] - alpha * qtv[i];
}
}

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
  // The order of the TermPair must match the accumulators: first goes to rtr, second to rr. rtr
  // can be zero or negative, since it multiplies two different vectors.
  SumPairLines<Schedule::Static>(UseThreads(threads, n, 8), threads, n, rtr, rr, [=](int i) {
    BicgUpdateAt(i, alpha, xv, pv, rv, qv, rtv, qtv);
    return TermPair{rtv[i] * rv[i], rv[i] * rv[i]};
  });
}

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
  SumPairLines<Schedule::Static>(UseThreads(threads, n, 11), threads, n, rtz, rr, [=](int i) {
    BicgUpdateAt(i, alpha, xv, pv, rv, qv, rtv, qtv);
    const double zi = rv[i] / dv[i];
    zv[i] = zi;
    // The shadow residual is divided by the same d, because a diagonal matrix is its own
    // transpose.
    ztv[i] = rtv[i] / dv[i];
    return TermPair{rtv[i] * zi, rv[i] * rv[i]};
  });
}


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
  // The shadow residual is still advanced although it adds nothing to the sum, so it stays in step
  // with r.
  SumLines<Schedule::Static>(UseThreads(threads, n, 6), threads, n, rr, [=](int i) {
    BicgUpdateAt(i, alpha, xv, pv, rv, qv, rtv, qtv);
    return rv[i] * rv[i];
  });
}




void BicgDirection(int threads, int n, double beta, Vector<double>& p, const Vector<double>& z,
                   Vector<double>& pt, const Vector<double>& zt)
{
  double* pv = p.View();
  double* ptv = pt.View();
  const double* zv = z.View();
  const double* ztv = zt.View();
  // Both directions use the same β and their own z, and no index depends on another, so one pass
  // serves both.
  ForLines<Schedule::Static>(UseThreads(threads, n, 4), threads, n, [=](int i) {
    pv[i] = beta * pv[i] + zv[i];
    ptv[i] = beta * ptv[i] + ztv[i];
  });
}
}
