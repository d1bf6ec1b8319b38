#include "Solver/SolverCatalogue.h"

#include <utility>

#include "Basic/Exception.h"
#include "Basic/Trace.h"
#include "Solver/Direct/Cholesky.h"
#include "Solver/Direct/LU.h"
#include "Solver/Krylov/BiconjugateGradient.h"
#include "Solver/Krylov/ConjugateGradient.h"
#include "Solver/Krylov/ConjugateGradientIncompleteCholesky.h"
#include "Solver/Krylov/ConjugateGradientSparseApproximateInverse.h"

namespace
{
using Parameters = SolverParameters<double>;
using Matrix = CSRMatrix<double>;
using Values = Vector<double>;
using Flags = Vector<bool>;
using Factor = FactorStorage<double>;

// A solver object in tracked memory (its class operator new); none there is an allocation
// failure like any other.
template <class S, class... Arguments>
std::unique_ptr<Solver<double>> Construct(Arguments&&... arguments)
{
  S* solver = new S(std::forward<Arguments>(arguments)...);
  if (solver == nullptr)
  {
    TRACE("Throw: Memory::exception", "CreateSolver");
    throw Memory::Exception();
  }
  return std::unique_ptr<Solver<double>>(solver);
}

// The Krylov solvers take the system, the threads, the tolerance and the step limit first.
template <class S, class... Extra>
std::unique_ptr<Solver<double>> Krylov(const Parameters& p, Matrix& A, Values& x, Values& b,
                                       Flags& fixed, Extra... extra)
{
  return Construct<S>(A, x, b, fixed, p.threads, p.tolerance, p.maxSteps, extra...);
}

// The direct solvers factorise into the given storage, or into their own.
template <class S>
std::unique_ptr<Solver<double>> Direct(const Parameters& p, Matrix& A, Values& x, Values& b,
                                       Flags& fixed, Factor* factor)
{
  if (factor != nullptr)
    return Construct<S>(A, x, b, fixed, p.threads, *factor);
  return Construct<S>(A, x, b, fixed, p.threads);
}

using S = SolverType;
using P = PreconditionerType;

const std::array<SolverEntry, kSolverCount> catalogue = {{
  {S::ConjugateGradient, P::None, "ConjugateGradient",
   [](const Parameters& p, Matrix& A, Values& x, Values& b, Flags& fixed, Factor*) {
     return Krylov<ConjugateGradientSolver<double>>(p, A, x, b, fixed);
   }},
  {S::ConjugateGradient, P::Jacobi, "ConjugateGradientJacobi",
   [](const Parameters& p, Matrix& A, Values& x, Values& b, Flags& fixed, Factor*) {
     return Krylov<ConjugateGradientJacobiSolver<double>>(p, A, x, b, fixed);
   }},
  {S::ConjugateGradient, P::IncompleteCholesky, "ConjugateGradientIncompleteCholesky",
   [](const Parameters& p, Matrix& A, Values& x, Values& b, Flags& fixed, Factor*) {
     return Krylov<ConjugateGradientIncompleteCholeskySolver<double>>(p, A, x, b, fixed, p.level);
   }},
  {S::ConjugateGradient, P::IncompleteLDLT, "ConjugateGradientIncompleteLDLT",
   [](const Parameters& p, Matrix& A, Values& x, Values& b, Flags& fixed, Factor*) {
     return Krylov<ConjugateGradientIncompleteCholesky2Solver<double>>(p, A, x, b, fixed,
                                                                       p.level);
   }},
  {S::ConjugateGradient, P::SparseApproximateInverse, "ConjugateGradientSparseApproximateInverse",
   [](const Parameters& p, Matrix& A, Values& x, Values& b, Flags& fixed, Factor*) {
     return Krylov<ConjugateGradientSparseApproximateInverseSolver<double>>(p, A, x, b, fixed,
                                                                            p.level, p.threshold);
   }},
  {S::BiconjugateGradient, P::None, "BiconjugateGradient",
   [](const Parameters& p, Matrix& A, Values& x, Values& b, Flags& fixed, Factor*) {
     return Krylov<BiconjugateGradientSolver<double>>(p, A, x, b, fixed);
   }},
  {S::BiconjugateGradient, P::Jacobi, "BiconjugateGradientJacobi",
   [](const Parameters& p, Matrix& A, Values& x, Values& b, Flags& fixed, Factor*) {
     return Krylov<BiconjugateGradientJacobiSolver<double>>(p, A, x, b, fixed);
   }},
  {S::BiconjugateGradient, P::IncompleteLU, "BiconjugateGradientIncompleteLU",
   [](const Parameters& p, Matrix& A, Values& x, Values& b, Flags& fixed, Factor*) {
     return Krylov<BiconjugateGradientIncompleteLUSolver<double>>(p, A, x, b, fixed, p.level);
   }},
  {S::BiconjugateGradient, P::SparseApproximateInverse,
   "BiconjugateGradientSparseApproximateInverse",
   [](const Parameters& p, Matrix& A, Values& x, Values& b, Flags& fixed, Factor*) {
     return Krylov<BiconjugateGradientSparseApproximateInverseSolver<double>>(p, A, x, b, fixed,
                                                                              p.level);
   }},
  {S::Cholesky, std::nullopt, "Cholesky", Direct<CholeskySolver<double>>},
  {S::LDLT, std::nullopt, "LDLT", Direct<Cholesky2Solver<double>>},
  {S::LU, std::nullopt, "LU", Direct<LUSolver<double>>},
}};
}

bool SolverEntry::Matches(int type, int preconditionerType) const
{
  if (type != static_cast<int>(solver))
    return false;
  return IsDirect() || preconditionerType == static_cast<int>(*preconditioner);
}

const std::array<SolverEntry, kSolverCount>& SolverCatalogue()
{
  return catalogue;
}

const SolverEntry* FindSolver(int type, int preconditionerType)
{
  for (const SolverEntry& entry : catalogue)
    if (entry.Matches(type, preconditionerType))
      return &entry;
  return nullptr;
}
