/*
 * Checks that the solver factory builds the right class for a pair of type and preconditioner
 * codes, and that it cleans up when memory runs out. The helpers turn a built object back into a
 * catalogue name by trying dynamic casts, so a test can compare that name with the entry
 * FindSolver returns for the same codes. SmallSystem and TridiagonalSystem own the matrix and
 * vectors a solver works on, so they are declared before the solver and outlive it. The memory
 * tests switch on a process-wide failure with Memory::FailAfter, switch it off with
 * Memory::FailNever, and compare Memory::allocated before and after.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "Basic/Exception.h"
#include "Basic/Memory.h"
#include "LogCapture.h"
#include "MatrixFixtures.h"
#include "TraceCapture.h"
#include "Solver/CreateSolver.h"
#include "Solver/Direct/DirectSolver.h"
#include "Solver/Direct/PivotingSolver.h"
#include "Solver/Krylov/BiconjugateGradient.h"
#include "Solver/Krylov/ConjugateGradient.h"
#include "Solver/Krylov/GeneralizedMinimalResidual.h"
#include "Solver/Krylov/KrylovSolver.h"
#include "Solver/Preconditioners/FactorizedInversePreconditioner.h"
#include "Solver/Preconditioners/IdentityPreconditioner.h"
#include "Solver/Preconditioners/IncompleteCholeskyPreconditioner.h"
#include "Solver/Preconditioners/IncompleteLDLTPreconditioner.h"
#include "Solver/Preconditioners/IncompleteLUPreconditioner.h"
#include "Solver/Preconditioners/JacobiPreconditioner.h"
#include "Solver/Preconditioners/MatchedIncompleteLUPreconditioner.h"
#include "Solver/Preconditioners/MinimalResidualInversePreconditioner.h"
#include "Solver/Preconditioners/MultigridPreconditioner.h"

using namespace kestrolin;

// The typed codes are the parameters' and the wire's integers.
static_assert(static_cast<int>(SolverType::ConjugateGradient) == 1);
static_assert(static_cast<int>(SolverType::Cholesky) == 2);
static_assert(static_cast<int>(SolverType::LDLT) == 3);
static_assert(static_cast<int>(SolverType::BiconjugateGradient) == 4);
static_assert(static_cast<int>(SolverType::LU) == 5);
static_assert(static_cast<int>(SolverType::PivotingLU) == 6);
static_assert(static_cast<int>(SolverType::PivotingLDLT) == 7);
static_assert(static_cast<int>(SolverType::GeneralizedMinimalResidual) == 8);
static_assert(static_cast<int>(PreconditionerType::None) == 0);
static_assert(static_cast<int>(PreconditionerType::Jacobi) == 1);
static_assert(static_cast<int>(PreconditionerType::IncompleteCholesky) == 2);
static_assert(static_cast<int>(PreconditionerType::IncompleteLDLT) == 3);
static_assert(static_cast<int>(PreconditionerType::IncompleteLU) == 4);
static_assert(static_cast<int>(PreconditionerType::SparseApproximateInverse) == 5);

namespace
{

// The name the catalogue gives a Krylov method's class, "" for another class.
std::string MethodOf(Solver<double>* solver)
{
  // A failed pointer cast gives null, so the tests simply fall through; a null solver would end at
  // "" as well.
  if (dynamic_cast<ConjugateGradientSolver<double>*>(solver))
    return "ConjugateGradient";
  if (dynamic_cast<BiconjugateGradientSolver<double>*>(solver))
    return "BiconjugateGradient";
  if (dynamic_cast<GeneralizedMinimalResidualSolver<double>*>(solver))
    return "GeneralizedMinimalResidual";
  return "";
}

// The class of a Krylov solver's preconditioner by its catalogue name; "?" for an unknown one.
std::string PreconditionerOf(Preconditioner& M)
{
  // The identity gives "" so that joining method and preconditioner leaves the bare method name,
  // as in "ConjugateGradient" + "".
  if (dynamic_cast<IdentityPreconditioner*>(&M))
    return "";
  if (dynamic_cast<JacobiPreconditioner*>(&M))
    return "Jacobi";
  if (dynamic_cast<IncompleteCholeskyPreconditioner*>(&M))
    return "IncompleteCholesky";
  if (dynamic_cast<IncompleteLDLTPreconditioner*>(&M))
    return "IncompleteLDLT";
  if (dynamic_cast<IncompleteLUPreconditioner*>(&M))
    return "IncompleteLU";
  if (dynamic_cast<MatchedIncompleteLUPreconditioner*>(&M))
    return "MatchedIncompleteLU";
  if (dynamic_cast<FactorizedInversePreconditioner*>(&M))
    return "FactorizedInverse";
  if (dynamic_cast<MinimalResidualInversePreconditioner*>(&M))
    return "MinimalResidualInverse";
  if (dynamic_cast<MultigridPreconditioner*>(&M))
    return "Multigrid";
  return "?";
}

// The catalogue's name of the preconditioner classes that codes 4 and 5 share.
std::string CodeNameOf(const std::string& preconditioner)
{
  // Type 8 with code 4 builds the matched class, yet its catalogue name ends in plain
  // IncompleteLU. Folding the classes here lets ClassOf compare against one name per code; tests
  // that must tell the classes apart call PreconditionerOf directly.
  if (preconditioner == "MatchedIncompleteLU")
    return "IncompleteLU";
  if (preconditioner == "FactorizedInverse" || preconditioner == "MinimalResidualInverse")
    return "SparseApproximateInverse";
  return preconditioner;
}

// The class an object is, by the catalogue's name for it; "" for none.
std::string ClassOf(Solver<double>* solver)
{
  if (solver == nullptr)
    return "";
  // A Krylov name is joined from two parts: conjugate gradient with Jacobi becomes
  // "ConjugateGradientJacobi".
  if (auto* krylov = dynamic_cast<KrylovSolver<double>*>(solver))
    return MethodOf(solver) + CodeNameOf(PreconditionerOf(krylov->GetPreconditioner()));
  if (dynamic_cast<CholeskySolver*>(solver))
    return "Cholesky";
  if (dynamic_cast<LDLTSolver*>(solver))
    return "LDLT";
  if (dynamic_cast<LUSolver*>(solver))
    return "LU";
  // One class serves both pivoting methods, so the cast alone can't tell them apart and the kind
  // of its fronts decides.
  if (auto* pivoting = dynamic_cast<PivotingSolver*>(solver))
    return pivoting->Kind() == FrontalKind::LU ? "PivotingLU" : "PivotingLDLT";
  // Kept different from "", which stands for no solver, so an unexpected class can't pass as an
  // empty result.
  return "unknown";
}

// A small SPD system with the solution x₃ = 27/28.
struct SmallSystem
{
  // By elimination, rows 1 and 3 give x₁ = (1 + x₂)/4 and x₃ = (3 + x₂)/4. Row 2 then becomes
  // 3.5·x₂ = 3, so x₂ = 6/7 and x₃ = (27/7)/4 = 27/28.
  SmallSystem() : A(3, 3), fixed(3)
  {
    FillDense(A, {{4, -1, 0}, {-1, 4, -1}, {0, -1, 4}});
    FillVector(x, {0, 0, 0});
    FillVector(b, {1, 2, 3});
    // Vectors are indexed from 1. No equation is fixed, so all three unknowns are solved for.
    for (int i = 1; i <= 3; ++i)
      fixed[i] = false;
  }
  CSRMatrix<double> A;
  Vector<double> x, b;
  Vector<bool> fixed;
};

// The tolerance of 1e-12 is a hundred times tighter than the 1e-10 by which the computed x₃ may
// differ from 27/28.
SolverParameters<double> ParametersOf(int type, int preconditioner)
{
  return SolverParameters<double>(type, 1, 1e-12, 100, preconditioner, 1, 0.0);
}
}

// The codes the catalogue lists, and only those, build a solver: the class its entry names,
// which solves the system.
TEST(CreateSolver, EveryCombinationYieldsItsCatalogueClassOrNone)
{
  // Both ranges run past the valid codes at either end, so the 12 × 9 = 108 pairs include ones
  // that must give no solver.
  for (int type = -1; type <= 10; ++type)
    for (int preconditioner = -1; preconditioner <= 7; ++preconditioner)
    {
      // The PETSc solver of a build with PETSc runs on MPI ranks: tests/e2e/PetscServerTest.cpp.
      if (PetscSolverEntry() != nullptr && FindSolver(type, preconditioner) == PetscSolverEntry())
        continue;
      // The solver writes its answer into s.x, so a new system for each pair stops one answer from
      // becoming the next solver's starting point.
      SmallSystem s;
      LogCapture capture;
      const SolverEntry* entry = FindSolver(type, preconditioner);
      std::unique_ptr<Solver<double>> solver =
        CreateSolver(ParametersOf(type, preconditioner), s.A, s.x, s.b, s.fixed);
      // Without an entry the expected name is "", which is what ClassOf returns for a null
      // pointer.
      ASSERT_EQ(ClassOf(solver.get()), entry != nullptr ? entry->name : "")
        << "type " << type << " preconditioner " << preconditioner;
      if (solver)
      {
        solver->PrepareRightHandSide();
        EXPECT_TRUE(solver->Calculate());
        EXPECT_NEAR(s.x[3], 27.0 / 28.0, 1e-10) << entry->name;
        // Every Krylov variant reports its run through the shared base.
        auto* krylov = dynamic_cast<KrylovSolver<double>*>(solver.get());
        // Checks both directions: an iterative entry must derive from KrylovSolver and a direct
        // one must not.
        EXPECT_EQ(krylov != nullptr, !entry->IsDirect()) << entry->name;
        if (krylov != nullptr)
        {
          // The start x = 0 is not the solution, so a run that reports no steps did not record its
          // work.
          EXPECT_GT(krylov->steps, 0) << entry->name;
        }
      }
    }
}

TEST(CreateSolver, CatalogueListsEveryKrylovVariantAndDirectSolverOnce)
{
  // A set drops duplicates, so its size equals the catalogue's only if no two entries share a
  // name.
  std::set<std::string> names;
  std::map<SolverType, int> perSolver;
  for (const SolverEntry& entry : SolverCatalogue())
  {
    names.insert(entry.name);
    // operator[] starts a missing type at zero, so a type without entries shows up below as a
    // wrong count.
    ++perSolver[entry.solver];
    // The entry is the one its codes find (no row hides another).
    const int preconditioner = entry.IsDirect() ? 0 : static_cast<int>(*entry.preconditioner);
    // Compares addresses, so the loop must take entries by reference. If two rows had the same
    // codes, FindSolver could return only one of them and the other would fail here. The
    // preconditioner is dereferenced only for entries that are not direct.
    EXPECT_EQ(FindSolver(static_cast<int>(entry.solver), preconditioner), &entry) << entry.name;
  }
  EXPECT_EQ(names.size(), SolverCatalogue().size());
  EXPECT_EQ(perSolver[SolverType::ConjugateGradient], 6);
  EXPECT_EQ(perSolver[SolverType::BiconjugateGradient], 5);
  EXPECT_EQ(perSolver[SolverType::GeneralizedMinimalResidual], 5);
  for (SolverType direct : {SolverType::Cholesky, SolverType::LDLT, SolverType::LU,
                            SolverType::PivotingLU, SolverType::PivotingLDLT})
  {
    EXPECT_EQ(perSolver[direct], 1);
    // A direct solver takes any preconditioner code.
    for (int preconditioner : {-1, 0, 4, 7})
      EXPECT_NE(FindSolver(static_cast<int>(direct), preconditioner), nullptr);
  }
}

// Memory running out for the object or its set-up raises Memory::Exception and leaves nothing
// held; an empty pointer means only that no solver exists for the codes.
TEST(CreateSolver, OutOfMemoryIsAnExceptionNotAnEmptySolver)
{
  // The last check reads the captured trace, so the test stops at once if the trace is not
  // redirected.
  ASSERT_TRUE(traceFile.redirected);
  for (const SolverEntry& entry : SolverCatalogue())
  {
    const int type = static_cast<int>(entry.solver);
    const int preconditioner = entry.IsDirect() ? 0 : static_cast<int>(*entry.preconditioner);
    int failures = 0;
    // Lets one more allocation succeed on each round until a build gets through. If a build makes
    // five allocations, rounds 0 to 4 fail, round 5 succeeds and failures ends at 5.
    for (long successes = 0;; ++successes)
    {
      // Read outside the inner block, so that the system, the log capture and the solver are all
      // destroyed before the count is compared.
      const uint64_t before = Memory::allocated;
      bool failed = false;
      {
        SmallSystem s;
        LogCapture capture;
        // Armed only after the fixtures exist, so that their own allocations neither fail nor use
        // up the count.
        Memory::FailAfter(successes);
        try
        {
          std::unique_ptr<Solver<double>> solver =
            CreateSolver(ParametersOf(type, preconditioner), s.A, s.x, s.b, s.fixed);
          // Reached only when nothing was thrown; a null pointer here would mean an allocation
          // failure was passed off as a missing solver.
          EXPECT_NE(solver, nullptr) << entry.name << " after " << successes;
        }
        catch (Memory::Exception&)
        {
          failed = true;
        }
        // Runs after success and after the caught exception alike. Left armed, the failure would
        // hit later allocations that have nothing to do with the build.
        Memory::FailNever();
      }
      EXPECT_EQ(Memory::allocated, before) << entry.name << " after " << successes;
      if (!failed)
        break;
      ++failures;
    }
    EXPECT_GT(failures, 0) << entry.name;
  }
  // The first allocation of all is the object's own storage.
  const std::string trace = traceFile.Text();
  EXPECT_NE(trace.find("Throw: Memory::exception, source: \"Solver/SolverCatalogue.cpp\""),
            std::string::npos)
    << trace;
}

// The factory's rows for conjugate gradient, and combinations that have no solver.
TEST(CreateSolver, SelectsTheConjugateGradientClasses)
{
  TridiagonalSystem s(4);
  // Tolerance 1e-7 and limit 33 are distinctive values, so the checks below show that each reached
  // its own field.
  SolverParameters<double> plain(1, 2, 1e-7, 33, 0, 0, 0.0), jacobi(1, 2, 1e-7, 33, 1, 0, 0.0);
  std::unique_ptr<Solver<double>> a(CreateSolver(plain, s.A, s.x, s.b, s.fixed));
  auto* cg = dynamic_cast<ConjugateGradientSolver<double>*>(a.get());
  ASSERT_NE(cg, nullptr);
  // Building the solver must not iterate yet.
  EXPECT_EQ(cg->steps, 0);
  EXPECT_EQ(cg->tolerance, 1e-7);
  EXPECT_EQ(cg->maxSteps, 33);
  EXPECT_EQ(PreconditionerOf(cg->GetPreconditioner()), "");
  std::unique_ptr<Solver<double>> b(CreateSolver(jacobi, s.A, s.x, s.b, s.fixed));
  EXPECT_EQ(ClassOf(b.get()), "ConjugateGradientJacobi");
  // The pairs cover known methods with a preconditioner code they lack, and types that don't
  // exist. Type 9 is free only when there is no PETSc entry, so 10 takes its place otherwise.
  for (auto [type, preconditioner] : std::vector<std::pair<int, int>>{
         {1, 4}, {1, 7}, {1, -1}, {4, 2}, {4, 3}, {4, 7}, {0, 0},
         {PetscSolverEntry() == nullptr ? 9 : 10, 1}, {-1, 1}})
  {
    SolverParameters<double> none(type, 1, 1e-7, 10, preconditioner, 0, 0.0);
    EXPECT_EQ(CreateSolver(none, s.A, s.x, s.b, s.fixed), nullptr)
      << type << "/" << preconditioner;
  }
}

// No memory for the object is an allocation failure, not "no such solver".
TEST(CreateSolver, NoMemoryForTheObjectRaisesMemoryException)
{
  TridiagonalSystem s(4);
  SolverParameters<double> jacobi(1, 1, 1e-7, 10, 1, 0, 0.0);
  uint64_t before = Memory::allocated;
  // With no allocation allowed to succeed, the very first one fails, which is the storage of the
  // object itself.
  Memory::FailAfter(0);
  EXPECT_THROW(CreateSolver(jacobi, s.A, s.x, s.b, s.fixed), Memory::Exception);
  Memory::FailNever();
  EXPECT_EQ(Memory::allocated, before);
}

// Here the object's storage is granted and the second, third or fourth allocation fails, so the
// exception leaves a half-built object whose storage and finished members must be given back. The
// test relies on both preconditioners needing at least four allocations.
TEST(CreateSolver, FailingConstructorReleasesTheObject)
{
  for (int preconditioner : {0, 1})
    for (long successes = 1; successes < 4; ++successes)
    {
      TridiagonalSystem s(4);
      s.fixed[2] = true;
      SolverParameters<double> parameters(1, 1, 1e-7, 10, preconditioner, 0, 0.0);
      // Taken while the system is alive, which it still is at the second reading, so the
      // difference is the solver's alone.
      uint64_t before = Memory::allocated;
      Memory::FailAfter(successes);
      EXPECT_THROW(CreateSolver(parameters, s.A, s.x, s.b, s.fixed), Memory::Exception);
      Memory::FailNever();
      EXPECT_EQ(Memory::allocated, before);
    }
}

// Codes 4 and 5 mean a different preconditioner for each method, and the log names the pair as
// it always has.
TEST(CreateSolver, CodesFourAndFiveKeepTheirMeaningPerMethod)
{
  struct Pair
  {
    int type, code;
    const char* preconditioner;
    const char* logName;
  };
  // Code 5 gives FactorizedInverse for type 1 but MinimalResidualInverse for types 4 and 8. The
  // log name need not follow the class: code 3 builds IncompleteLDLT but is logged as
  // IncompleteCholesky2.
  const Pair pairs[] = {
    {1, 3, "IncompleteLDLT", "ConjugateGradientIncompleteCholesky2"},
    {1, 5, "FactorizedInverse", "ConjugateGradientSparseApproximateInverse"},
    {4, 4, "IncompleteLU", "BiconjugateGradientIncompleteLU"},
    {4, 5, "MinimalResidualInverse", "BiconjugateGradientSparseApproximateInverse"},
    {8, 4, "MatchedIncompleteLU", "GeneralizedMinimalResidualIncompleteLU"},
    {8, 5, "MinimalResidualInverse", "GeneralizedMinimalResidualSparseApproximateInverse"},
  };
  for (const Pair& pair : pairs)
  {
    SmallSystem s;
    LogCapture capture;
    std::unique_ptr<Solver<double>> solver =
      CreateSolver(ParametersOf(pair.type, pair.code), s.A, s.x, s.b, s.fixed);
    auto* krylov = dynamic_cast<KrylovSolver<double>*>(solver.get());
    // The cast gives null both for a missing solver and for one that is not Krylov; either must
    // stop the test before the pointer is used.
    ASSERT_NE(krylov, nullptr) << pair.type << "/" << pair.code;
    EXPECT_EQ(PreconditionerOf(krylov->GetPreconditioner()), pair.preconditioner)
      << pair.type << "/" << pair.code;
    // Compares the characters, since both sides are C strings and plain equality would compare
    // pointers.
    EXPECT_STREQ(krylov->Name(), pair.logName);
  }
}
