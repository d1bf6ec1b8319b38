#include "Solver/Selection/Candidates.h"

#include "Solver/Selection/LevelStructure.h"
#include "Solver/SolverCatalogue.h"

namespace kestrolin
{
namespace
{
constexpr int none = static_cast<int>(PreconditionerType::None);
constexpr int multigrid = static_cast<int>(PreconditionerType::AlgebraicMultigrid);
constexpr int incompleteLU = static_cast<int>(PreconditionerType::IncompleteLU);

const Candidate cholesky = {static_cast<int>(SolverType::Cholesky), none};
const Candidate pivotingLU = {static_cast<int>(SolverType::PivotingLU), none};
const Candidate pivotingLDLT = {static_cast<int>(SolverType::PivotingLDLT), none};
const Candidate gradientIncompleteLDLT = {static_cast<int>(SolverType::ConjugateGradient),
                                         static_cast<int>(PreconditionerType::IncompleteLDLT)};
const Candidate gradientMultigrid = {static_cast<int>(SolverType::ConjugateGradient), multigrid};
const Candidate residualMultigrid = {static_cast<int>(SolverType::GeneralizedMinimalResidual),
                                     multigrid};
const Candidate residualIncompleteLU = {static_cast<int>(SolverType::GeneralizedMinimalResidual),
                                        incompleteLU};
const Candidate biconjugateIncompleteLU = {static_cast<int>(SolverType::BiconjugateGradient),
                                           incompleteLU};

// A positive diagonal and few positive off-diagonal entries.
bool MMatrixLike(const MatrixFigures& figures)
{
  return figures.PositiveDiagonal() &&
         figures.PositiveOffDiagonalShare() <= kMMatrixPositiveShare;
}

// The widest level predicts few flops per nonzero for a factorization (a 2D mesh).
bool CheapFactorization(const MatrixFigures& figures)
{
  return figures.FactorFlopsPerNonzero() <= kDirectFlopsPerNonzero;
}

// A symmetric system. Indefinite (a zero, negative or mixed-sign diagonal, or the ones vector's
// negative energy proves it): the pivoting LDLT, after incomplete-LDLT conjugate gradients for a
// large saddle point with a costly factorization. With a positive diagonal: the pivoting LDLT when
// small; multigrid conjugate gradients, then the pivoting LDLT, when M-matrix-like; otherwise
// (elasticity) the pivoting LDLT when its factorization is cheap, else multigrid, then Cholesky
// (whose nested dissection pays on a costly factorization) and the pivoting LDLT.
CandidateList SymmetricCandidates(const MatrixFigures& figures)
{
  // A large saddle point (zero or negative diagonal entries) whose factorization is costly (3D):
  // conjugate gradients by the indefinite incomplete LDLT often answer in a fraction of its
  // time, and a run that stagnates leaves early. Helmholtz systems (a positive diagonal) are
  // left to the factorization: there those runs take thousands of steps.
  if (!figures.PositiveDiagonal() && figures.equations > kSmallSystem &&
      !CheapFactorization(figures))
    return {{gradientIncompleteLDLT, pivotingLDLT, residualIncompleteLU},
            "large symmetric system with zero or negative diagonal entries (saddle point) whose "
            "factorization costs many flops per nonzero"};
  if (!figures.PositiveDiagonal())
    return {{pivotingLDLT, pivotingLU, residualIncompleteLU},
            "symmetric indefinite system: a zero, negative or mixed-sign diagonal (saddle point, "
            "Helmholtz)"};
  if (figures.ProvenIndefinite())
    return {{pivotingLDLT, pivotingLU, residualIncompleteLU},
            "symmetric indefinite system: the vector of ones has negative energy (Helmholtz)"};
  if (figures.equations <= kSmallSystem)
    return {{pivotingLDLT, gradientMultigrid, residualIncompleteLU},
            "small symmetric system with a positive diagonal"};
  // Should multigrid fail on an M-matrix-like system, it is indefinite or singular after all.
  if (MMatrixLike(figures))
    return {{gradientMultigrid, pivotingLDLT, residualIncompleteLU},
            "large M-matrix-like symmetric system with a positive diagonal"};
  if (CheapFactorization(figures))
    return {{pivotingLDLT, gradientMultigrid, residualIncompleteLU},
            "symmetric system with a positive diagonal, not M-matrix-like, whose factorization "
            "costs few flops per nonzero"};
  return {{gradientMultigrid, cholesky, pivotingLDLT, residualIncompleteLU},
          "large symmetric system with a positive diagonal, not M-matrix-like, whose "
          "factorization costs many flops per nonzero"};
}

// An unsymmetric system: the pivoting LU unless it is large and its factorization costs many
// flops per nonzero (3D meshes); then GMRES, by multigrid when the diagonal is positive, by the
// incomplete LU of the matched matrix otherwise (zero diagonal entries included).
CandidateList UnsymmetricCandidates(const MatrixFigures& figures)
{
  const bool positive = figures.PositiveDiagonal();
  const Candidate iterative = positive ? residualMultigrid : residualIncompleteLU;
  const Candidate other = positive ? residualIncompleteLU : biconjugateIncompleteLU;
  if (figures.equations <= kSmallSystem)
    return {{pivotingLU, iterative, other}, "small unsymmetric system"};
  if (CheapFactorization(figures))
    return {{pivotingLU, iterative, other},
            "unsymmetric system whose factorization costs few flops per nonzero"};
  return {{iterative, pivotingLU, other},
          positive ? "large unsymmetric system with a positive diagonal whose factorization costs "
                     "many flops per nonzero"
                   : "large unsymmetric system whose factorization costs many flops per nonzero"};
}
}

CandidateList ChooseCandidates(const MatrixFigures& figures)
{
  CandidateList list = figures.symmetric ? SymmetricCandidates(figures)
                                         : UnsymmetricCandidates(figures);
  if (static_cast<int>(list.candidates.size()) > kMostCandidates)
    list.candidates.resize(kMostCandidates);
  list.blockSize = figures.blockSize;
  return list;
}

bool NeedsLevels(const MatrixFigures& figures)
{
  if (figures.equations <= kSmallSystem)
    return false;
  if (!figures.symmetric)
    return true;
  if (!figures.PositiveDiagonal())
    return true;
  return !figures.ProvenIndefinite() && !MMatrixLike(figures);
}

CandidateList ChooseCandidates(const CSRMatrix<double>& A, const Vector<bool>& fixed,
                               int threads, MatrixFigures& figures)
{
  figures = MeasureMatrix(A, fixed, threads);
  if (NeedsLevels(figures))
    figures.widestLevel = MeasureLevels(A, fixed, figures.blockSize).widest;
  return ChooseCandidates(figures);
}

const char* CandidateName(const Candidate& candidate)
{
  const SolverEntry* entry = FindSolver(candidate.type, candidate.preconditioner);
  return entry != nullptr ? entry->name : "unknown";
}
}
