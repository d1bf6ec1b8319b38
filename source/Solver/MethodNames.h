#pragma once

namespace kestrolin
{
// The names of the solver types and preconditioners by their codes: the listing's text
// ("Cholesky decomposition") and the short name a setting may give instead of the code
// ("cholesky"). Codes without a method have no short name.

// The listing's text: "(Undefined)" for 0, "Automatic" for the automatic method, "(Unknown)" for
// a code without a solver in this build.
const char* SolverText(int type);
// "cg", "cholesky", "ldlt", "bicg", "lu", "pivoting-lu", "pivoting-ldlt", "gmres", "petsc", "auto"
// for 1..10 (9 whatever the build); null for other codes.
const char* SolverShortName(int type);
// The code of a short name, ignoring case; -1 for any other text.
int SolverTypeOfName(const char* name);

// The listing's text: "None" … "Algebraic multigrid", "(Unknown)" for other codes.
const char* PreconditionerText(int code);
// "none", "jacobi", "ic", "ildlt", "ilu", "sai", "amg" for 0..6; null for other codes.
const char* PreconditionerShortName(int code);
// The code of a short name, ignoring case; -1 for any other text.
int PreconditionerOfName(const char* name);

// The solver type codes: the first and last that have a short name, the PETSc solver's, and the
// automatic method's (which picks a method of the catalogue for each system).
constexpr int kFirstSolverType = 1;
constexpr int kLastSolverType = 10;
constexpr int kPetscSolverType = 9;
constexpr int kAutomaticSolverType = 10;
// The preconditioner codes that have a short name.
constexpr int kFirstPreconditioner = 0;
constexpr int kLastPreconditioner = 6;
}
