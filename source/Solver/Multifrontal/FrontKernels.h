#pragma once

namespace kestrolin
{
// Dense factorizations of one frontal matrix. A front F is m×m, column-major with leading
// dimension m (entry (i, j) at F[i + j·m]); its first k rows and columns are fully summed (they
// may be pivots), the other m − k form the contribution block F22 passed to the parent front.
// Pivots come only from the fully summed part, so the sparse structure stays the one analysed;
// a pivot smaller than `smallPivot` in magnitude is replaced by ±smallPivot (+ for 0) and counted,
// for iterative refinement to correct.

// Whether the kernels use AVX2 with fused multiply-add (set at start-up from the processor; the
// other path uses SSE2 only), and whether, with frontKernelsFma, their register tiles use
// AVX-512 (set at start-up when the processor and the operating system support avx512f and
// avx512vl). Each path gives the same bits for any thread count.
extern bool frontKernelsFma;
extern bool frontKernelsAvx512;

// What a front's factorization met.
struct FrontPivots
{
  int perturbed = 0; // pivots replaced by ±smallPivot
  int twoByTwo = 0;  // 2×2 pivot blocks (LDLᵀ only)
  int unusable = 0;  // in-order pivots that are zero or NaN, or for Positive not positive
};

// How a front's factorization chooses and treats its pivots.
enum class FrontPivoting
{
  Search,  // LU: partial pivoting among the fully summed rows; LDLᵀ: Bunch–Kaufman 1×1 and 2×2
           // pivots among the fully summed indices; tiny pivots perturbed
  InOrder, // pivots on the diagonal in the analysed order, taken as they come: a zero one
           // gives ∞ or NaN
  Positive // LDLᵀ in order, each pivot required positive: one that is not becomes NaN, as its
           // square root would in a Cholesky factorization
};

// P·F11 = L11·U11 with partial pivoting among the fully summed rows (column j takes as pivot the
// largest magnitude of rows j .. k − 1), then L21 = F21·U11⁻¹, U12 = L11⁻¹·P·F12 and
// F22 ← F22 − L21·U12. Rows are swapped across all m columns. On return F(0:k, 0:k) holds L11
// (unit diagonal, not stored) below and U11 on and above the diagonal, F(k:m, 0:k) holds L21,
// F(0:k, k:m) holds U12 and F22 the Schur complement; rowOrder[i] (i < k) is the front row now at
// position i. `threads` may be used for large fronts; the result is the same for any count. With
// `pivots` InOrder there is no search, no swap and no perturbation (smallPivot is not read): the
// pivots are the diagonal in order, rowOrder the identity, and a zero or NaN one is counted
// unusable.
void FactorFrontLU(double* F, int m, int k, double smallPivot, int* rowOrder, FrontPivots& counts,
                   int threads, FrontPivoting pivots = FrontPivoting::Search);

// Symmetric F, of which only the lower triangle (i ≥ j) is read and written: P·F11·Pᵀ =
// L11·D·L11ᵀ with Bunch–Kaufman 1×1 and 2×2 pivots chosen among the fully summed indices
// (symmetric swaps across the whole front), L21 = F21·Pᵀ·L11⁻ᵀ·D⁻¹ and F22 ← F22 − L21·D·L21ᵀ.
// On return the strict lower triangle of F(0:k, 0:k) holds L11 (unit diagonal), F(j, j) holds
// D(j, j), and for a 2×2 pivot on (j, j + 1) F(j + 1, j) holds D(j + 1, j) (L11(j + 1, j) = 0);
// pivotSize[j] is 1 for a 1×1 pivot, 2 for the first and 0 for the second index of a 2×2 pivot;
// order[i] (i < k) is the front index now at position i. F(k:m, 0:k) holds L21 and the lower
// triangle of F22 the Schur complement. The result is the same for any thread count. With
// `pivots` InOrder or Positive there is no search, no swap and no perturbation: every pivot is
// 1×1 on the diagonal in order (smallPivot is not read).
void FactorFrontLDLT(double* F, int m, int k, double smallPivot, int* order, int* pivotSize,
                     FrontPivots& counts, int threads,
                     FrontPivoting pivots = FrontPivoting::Search);
}
