#pragma once

#include "Container/CSCMatrix.h"
#include "Container/CSRMatrix.h"
#include "Container/Vector.h"

namespace kestrolin
{
// The vector loops of the Krylov methods and their preconditioners, each fusing the updates and
// sums that one pass over the vectors can give. Every kernel is one loop over i = 1 … n: a loop
// worth a second thread opens its own region with exactly `threads` threads, a smaller one (and
// every loop with one thread) is the sequential loop in index order, without a region.
//
// Conventions shared by every kernel:
// - Arguments: thread count, n, matrices, scalars, then the vectors in the order they first
//   appear in the formula, then the reduction targets.
// - A reduction target is set to 0 by the caller right before the call; the kernel adds its sum
//   to it (each thread sums its own iterations in order; partial sums combine in no fixed order).
// - (M·v)_i is the row product: s ← 0, then s ← s + v[column_k]·value_k in the row's stored
//   order. For a CSCMatrix Mc, (Mc′·v)_i is the same product over column i of Mc.
// - Within one iteration the outputs are written in the order given, and a later one reads the
//   earlier (z_i from the new r_i).
// - Row-product kernels hand out rows in guided chunks (minimum one row); element-wise kernels
//   split the range statically. Kernels allocate nothing and throw nothing.
// - The vector names: rt, pt, qt, zt are the shadow vectors r̃, p̃, q̃, z̃ of the biconjugate
//   methods; d is a divisor (the stored diagonal); At the stored transpose of A.





// r ← b − A·x.  rr += r·r.
void ResidualStartReversed(int threads, int n, const CSRMatrix<double> &A, Vector<double> &r,
                           const Vector<double> &b, const Vector<double> &x, double &rr);

// w ← M·v.
void Product(int threads, int n, const CSRMatrix<double> &M, Vector<double> &w,
             const Vector<double> &v);


// q ← A·p.  pq += p·q.
void ProductDot(int threads, int n, const CSRMatrix<double> &A, Vector<double> &q,
                const Vector<double> &p, double &pq);

// z ← M·w (static schedule).  zr += z·r.
void ProductDotStatic(int threads, int n, const CSRMatrix<double> &M, Vector<double> &z,
                      const Vector<double> &w, const Vector<double> &r, double &zr);


// x ← x + α·p; r ← r − α·q; z ← r ⊘ d.  rr += r·r; rz += z·r.
void UpdateSolutionReversedJacobi(int threads, int n, double alpha, Vector<double> &x,
                                  const Vector<double> &p, Vector<double> &r,
                                  const Vector<double> &q, Vector<double> &z,
                                  const Vector<double> &d, double &rr, double &rz);

// x ← x + α·p; r ← r − α·q.  rr += r·r.
void UpdateSolutionReversed(int threads, int n, double alpha, Vector<double> &x,
                            const Vector<double> &p, Vector<double> &r, const Vector<double> &q,
                            double &rr);

// z ← v ⊘ d.
void Divide(int threads, int n, Vector<double> &z, const Vector<double> &v,
            const Vector<double> &d);

// z ← r ⊘ d.  zr += z·r.
void DivideDot(int threads, int n, Vector<double> &z, const Vector<double> &r,
               const Vector<double> &d, double &zr);

// z ← Mc′·v (column i of Mc).
void ColumnProduct(int threads, int n, const CSCMatrix<double> &Mc, Vector<double> &z,
                   const Vector<double> &v);

// zr += z·r.
void Dot(int threads, int n, const Vector<double> &z, const Vector<double> &r, double &zr);


// p ← β·p + z.
void UpdateDirectionPlus(int threads, int n, double beta, Vector<double> &p,
                         const Vector<double> &z);



// r ← b − A·x; r̃ ← r.
void BicgResidualStart(int threads, int n, const CSRMatrix<double> &A, Vector<double> &r,
                       const Vector<double> &b, const Vector<double> &x, Vector<double> &rt);



// q ← A·p; q̃ ← At·p̃.  ptq += p̃·q.
void ProductPairDot(int threads, int n, const CSRMatrix<double> &A, const CSRMatrix<double> &At,
                    Vector<double> &q, const Vector<double> &p, Vector<double> &qt,
                    const Vector<double> &pt, double &ptq);

// x ← x + α·p; r ← r − α·q; r̃ ← r̃ − α·q̃.  rtr += r̃·r; rr += r·r.
void BicgUpdate(int threads, int n, double alpha, Vector<double> &x, const Vector<double> &p,
                Vector<double> &r, const Vector<double> &q, Vector<double> &rt,
                const Vector<double> &qt, double &rtr, double &rr);

// The updates of BicgUpdate, then z ← r ⊘ d; z̃ ← r̃ ⊘ d.  rtz += r̃·z; rr += r·r.
void BicgUpdateJacobi(int threads, int n, double alpha, Vector<double> &x, const Vector<double> &p,
                      Vector<double> &r, const Vector<double> &q, Vector<double> &rt,
                      const Vector<double> &qt, Vector<double> &z, const Vector<double> &d,
                      Vector<double> &zt, double &rtz, double &rr);


// The updates of BicgUpdate.  rr += r·r.
void BicgUpdateNorm(int threads, int n, double alpha, Vector<double> &x, const Vector<double> &p,
                    Vector<double> &r, const Vector<double> &q, Vector<double> &rt,
                    const Vector<double> &qt, double &rr);




// p ← β·p + z; p̃ ← β·p̃ + z̃.
void BicgDirection(int threads, int n, double beta, Vector<double> &p, const Vector<double> &z,
                   Vector<double> &pt, const Vector<double> &zt);
}
