#pragma once

#include <string>
#include <vector>

#include "Solver/Selection/MatrixFigures.h"

namespace kestrolin
{
// One method of the catalogue that the automatic method may try: its solver type and
// preconditioner codes (the preconditioner 0 for a direct solver).
struct Candidate
{
  int type = 0;
  int preconditioner = 0;

  bool operator==(const Candidate& other) const
  {
    return type == other.type && preconditioner == other.preconditioner;
  }
};

// The methods to try on a system, in order, and why the first one leads.
struct CandidateList
{
  std::vector<Candidate> candidates; // at most kMostCandidates
  std::string kind;                  // the kind of system the figures show, in words
  int blockSize = 1;                 // unknowns per node the pattern shows, for multigrid
};

// The most candidates one solve tries.
constexpr int kMostCandidates = 4;

// Systems up to this many free equations are solved directly first: a factorization is over in
// milliseconds, and it answers where an iterative method may not.
constexpr int kSmallSystem = 5000;

// The largest share of positive off-diagonal entries of a system with a positive diagonal that
// still counts as M-matrix-like (Poisson, heat, upwind convection–diffusion), the kind algebraic
// multigrid serves best: on a symmetric one it beats a factorization from a few thousand
// equations on, in 2D as in 3D.
constexpr double kMMatrixPositiveShare = 0.05;

// A factorization that the widest level predicts to cost at most this many flops per nonzero of
// A is cheap: 2D meshes come out below (tens to hundreds), 3D meshes above (thousands and
// more). A cheap factorization comes first for an unsymmetric system, and for a symmetric one that
// is not M-matrix-like (elasticity); otherwise an iterative method comes first. The prediction
// is rough (within a factor of about 30 of the true flops), so it only sorts the systems.
constexpr double kDirectFlopsPerNonzero = 1000.0;

// The stagnation window of an iterative candidate that has others after it, unless the settings
// give one: a preconditioned run that does not halve its residual within this many steps is
// failing, and the next candidate gets the time.
constexpr int kCandidateStagnationSteps = 100;

// The candidates for a system of these figures: the method a careful user would pick first, then
// the ones that succeed where it fails. The widest level must be measured when NeedsLevels says so.
CandidateList ChooseCandidates(const MatrixFigures& figures);

// Whether the choice for these figures turns on the cost of a factorization (a large unsymmetric
// system, a large symmetric one with zero or negative diagonal entries, or one with a positive
// diagonal that is not M-matrix-like), so that the widest level must be measured.
bool NeedsLevels(const MatrixFigures& figures);

// The figures of the system (A, fixed flags), with the widest level when the choice needs it,
// and its candidates.
CandidateList ChooseCandidates(const CSRMatrix<double>& A, const Vector<bool>& fixed,
                               int threads, MatrixFigures& figures);

// "PivotingLDLT", the catalogue's name of the candidate; "unknown" for a pair without a solver.
const char* CandidateName(const Candidate& candidate);
}
