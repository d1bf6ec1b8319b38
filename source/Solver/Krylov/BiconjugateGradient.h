#pragma once

#include <memory>

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Krylov/KrylovSolver.h"
#include "Solver/Preconditioners/Preconditioner.h"

namespace kestrolin
{
// Preconditioned biconjugate gradient for general systems, with an explicitly stored Aᵀ for the
// shadow products, composed with a preconditioner M applied to r (M⁻ᵀ to r̃).
template <class T>
class BiconjugateGradientSolver : public KrylovSolver<T>
{
public:
  // Stores Aᵀ, then sets M (and M⁻ᵀ) up on the eliminated matrix; `name` is what the log calls
  // the pair.
  BiconjugateGradientSolver(CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide,
                            Vector<bool>& fixedEquations, int threads, T tolerance, int maxSteps,
                            const char* name, std::unique_ptr<Preconditioner> preconditioner);

  CSRMatrix<T> At;

private:
  int Iterate() override;
};

// Solves A·x = b from the guess in x with z = M⁻¹·r, z̃ = M⁻ᵀ·r̃ until ‖b − A·x‖² ≤ tolerance²
// (tested before every step). Returns the completed steps, or −1 at the step limit, when ρ
// turns NaN or the watch stops the run; x holds the last iterate. `name` heads the log lines.
int BiconjugateGradient(const char* name, const CSRMatrix<double>& A, const CSRMatrix<double>& At,
                        Vector<double>& x, const Vector<double>& b, double tolerance,
                        int maxSteps, Preconditioner& M, int threads);
}
