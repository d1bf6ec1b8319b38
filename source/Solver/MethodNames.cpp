/*
 * Translates between the integer codes of solvers and preconditioners and their texts. Two
 * constant tables hold a listing text and a short name per entry, with the code as the index, so
 * their order must follow the constants in the header. Going from code to name is a range check
 * and an array access; going back is a linear search that both name lookups share.
 */
#include "Solver/MethodNames.h"

#include <strings.h>

namespace kestrolin
{
namespace
{
struct Names
{
  const char* text;
  const char* shortName;
};

// Indexed by the solver type code.
const Names solvers[] = {{"(Undefined)", nullptr},
                         {"Conjugate gradient", "cg"},
                         {"Cholesky decomposition", "cholesky"},
                         {"Cholesky2 decomposition", "ldlt"},
                         {"Biconjugate gradient", "bicg"},
                         {"LU decomposition", "lu"},
                         {"Pivoting LU decomposition", "pivoting-lu"},
                         {"Pivoting LDLT decomposition", "pivoting-ldlt"},
                         {"GMRES", "gmres"},
                         {"PETSc", "petsc"},
                         {"Automatic", "auto"}};

// Indexed by the preconditioner code.
const Names preconditioners[] = {{"None", "none"},
                                 {"Jacobi", "jacobi"},
                                 {"Incomplete cholesky", "ic"},
                                 {"Incomplete cholesky2", "ildlt"},
                                 {"Incomplete lu", "ilu"},
                                 {"Sparse approximate inverse", "sai"},
                                 {"Algebraic multigrid", "amg"}};

// The first match wins. An entry with a null short name is passed over because strcasecmp needs
// two real strings, so `name` must not be null either.
template <int Count>
int CodeOfName(const Names (&table)[Count], const char* name)
{
  for (int code = 0; code < Count; ++code)
    if (table[code].shortName != nullptr && strcasecmp(table[code].shortName, name) == 0)
      return code;
  return -1;
}
}

const char* SolverText(int type)
{
  // Code 10 lies above `last` in both builds, so the range check below would turn it into
  // "(Unknown)".
  if (type == kAutomaticSolverType)
    return solvers[type].text;
#ifdef KESTROLIN_WITH_PETSC
  const int last = kPetscSolverType;
#else
  // Code 9 then reads "(Unknown)" here, although SolverShortName still gives "petsc" for it.
  const int last = kPetscSolverType - 1;
#endif
  return type >= 0 && type <= last ? solvers[type].text : "(Unknown)";
}

const char* SolverShortName(int type)
{
  return type >= kFirstSolverType && type <= kLastSolverType ? solvers[type].shortName : nullptr;
}

int SolverTypeOfName(const char* name)
{
  return CodeOfName(solvers, name);
}

const char* PreconditionerText(int code)
{
  return code >= kFirstPreconditioner && code <= kLastPreconditioner ? preconditioners[code].text
                                                                     : "(Unknown)";
}

const char* PreconditionerShortName(int code)
{
  return code >= kFirstPreconditioner && code <= kLastPreconditioner
           ? preconditioners[code].shortName
           : nullptr;
}

int PreconditionerOfName(const char* name)
{
  return CodeOfName(preconditioners, name);
}
}
