#pragma once

// The direct solvers' codes from the catalogue, named for the unit tests of the factorizations
// and the direct solvers; test messages name a solver type by its catalogue name.

#include <ostream>

#include "Solver/SolverCatalogue.h"

using namespace kestrolin;

using Type = SolverType;
constexpr Type Cholesky = SolverType::Cholesky;
constexpr Type LDLT = SolverType::LDLT;
constexpr Type LU = SolverType::LU;

// In the namespace of SolverType, where the test macros find it.
namespace kestrolin
{
inline std::ostream& operator<<(std::ostream& out, SolverType type)
{
  const SolverEntry* entry = FindSolver(static_cast<int>(type), 0);
  return out << (entry != nullptr ? entry->name : "?");
}
}
