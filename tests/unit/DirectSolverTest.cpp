/*
 * Checks the direct solvers from the numeric factorisations up to complete solves. The symbolic
 * step gives L and its companion (Lt or U) their patterns, a numeric fill writes the values, and
 * the substitution sweeps use them; DirectSolver runs these as Analyse, Factorize and Calculate.
 * Results are compared with hand-worked factors, with a dense reference solution and, bit for bit,
 * with a plain merge-walk version of the fills for several thread counts. Log and trace text serve
 * as evidence of which steps ran. Matrices and vectors are one-based, while the Dense and
 * std::vector references are zero-based.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "Basic/Memory.h"
#include "Solver/CreateSolver.h"
#include "Solver/Direct/DirectSolver.h"
#include "Solver/Factorization/NumericCholesky.h"
#include "Solver/Factorization/NumericLU.h"
#include "Solver/Ordering/Reordering.h"
#include "Solver/Direct/Substitution.h"
#include "Solver/Factorization/SupernodalFactorization.h"
#include "Solver/Factorization/SymbolicFactorization.h"
#include "LogCapture.h"
#include "MatrixFixtures.h"
#include "TraceCapture.h"

// Test messages name a solver type by its catalogue name.
static std::ostream& operator<<(std::ostream& out, SolverType type)
{
  const SolverEntry* entry = FindSolver(static_cast<int>(type), 0);
  // A code without a catalogue entry prints as "?", so a failure message does not go through a
  // null pointer.
  return out << (entry != nullptr ? entry->name : "?");
}

namespace
{
// The direct solvers' codes, from the catalogue.
using Type = SolverType;
constexpr Type Cholesky = SolverType::Cholesky;
constexpr Type LDLT = SolverType::LDLT;
constexpr Type LU = SolverType::LU;

// The catalogue's solver of the type, analysed and factorised.
std::unique_ptr<Solver<double>> MakeSolver(Type type, CSRMatrix<double>& A, Vector<double>& x,
                                           Vector<double>& b, Vector<bool>& fixed, int threads)
{
  const SolverParameters<double> parameters(static_cast<int>(type), threads, 1e-8, 100, 0, 1, 0.0);
  return CreateSolver(parameters, A, x, b, fixed);
}

// Shifts by one: values[0] becomes v[1]. The vector takes the length of the list.
void Assign(Vector<double>& v, const std::vector<double>& values)
{
  v.Resize(static_cast<int>(values.size()));
  for (size_t i = 0; i < values.size(); ++i)
    v[static_cast<int>(i) + 1] = values[i];
}

std::vector<double> Values(const Vector<double>& v)
{
  // Data() points at element 1, so index 0 of the result is v[1].
  return std::vector<double>(v.Data(), v.Data() + v.Count());
}

// Complete factors of a dense matrix, through the symbolic step and one of the fills.
struct Factors
{
  CSRMatrix<double> A, L, second; // second: Lt or U
  // Sized and filled for LDLT only.
  Vector<double> D;

  Factors(const Dense& dense, Type type, int threads = 2)
  {
    FillFromDense(A, dense);
    Compute(type, threads);
  }
  Factors(const SparseSystem& system, Type type, int threads)
  {
    FillFromSystem(A, system);
    Compute(type, threads);
  }

  // A must be filled before this runs, since its order sizes both factors. The symbolic step comes
  // before any fill because the fills write into rows it has allocated; level -1 asks for the
  // complete pattern.
  void Compute(Type type, int threads)
  {
    const int n = A.Rows();
    L.Resize(n, n);
    second.Resize(n, n);
    SymbolicFactorization(A, -1, L, second);
    if (type == Cholesky)
      NumericCholeskyFactorization(A, L, second, threads);
    else if (type == LDLT)
    {
      D.Resize(n);
      NumericLDLTFactorization(A, L, D, second, threads);
    }
    else
      NumericLUFactorization(A, L, second, threads);
  }
};

// Exact bits of a value; every NaN counts as one, since the sign and payload a NaN gets are up to
// the compiler's choice of instructions, not to the order of the operations.
uint64_t Bits(double value)
{
  // Only a NaN differs from itself. All of them map to one fixed pattern, while 0.0 and -0.0 stay
  // different.
  if (value != value)
    return 0x7FF8000000000000ull;
  uint64_t b;
  // Copying the bytes reads the representation without breaking the aliasing rules, as a pointer
  // cast would.
  memcpy(&b, &value, sizeof b);
  return b;
}

// Exact bits of every value of a matrix, row by row.
std::vector<uint64_t> Bits(const CSRMatrix<double>& m)
{
  std::vector<uint64_t> bits;
  for (int i = 1; i <= m.Rows(); ++i)
    for (int k = 1; k <= m.Length(i); ++k)
      bits.push_back(Bits(m.Values(i)[k]));
  return bits;
}
}

TEST(NumericCholesky, TwoByTwoInBothForms)
{
  const Dense a = {{4, 2}, {2, 5}};
  Factors cholesky(a, Cholesky);
  // L(1,1) = √4 = 2, L(2,1) = 2 / 2 = 1, L(2,2) = √(5 − 1) = 2.
  EXPECT_EQ(ToDense(cholesky.L), (Dense{{2, 0}, {1, 2}}));
  EXPECT_EQ(ToDense(cholesky.second), (Dense{{2, 1}, {0, 2}}));

  Factors ldlt(a, LDLT);
  // L(2,1) = 2 / 4 = 0.5, and the second pivot is 5 − 0.5² · 4 = 4.
  EXPECT_EQ(ToDense(ldlt.L), (Dense{{1, 0}, {0.5, 1}}));
  EXPECT_EQ(ToDense(ldlt.second), (Dense{{1, 0.5}, {0, 1}}));
  EXPECT_EQ(Values(ldlt.D), (std::vector<double>{4, 4}));
}

TEST(NumericCholesky, OneByOne)
{
  Factors cholesky({{9}}, Cholesky);
  EXPECT_EQ(ToDense(cholesky.L), (Dense{{3}}));
  Factors ldlt({{9}}, LDLT);
  EXPECT_EQ(ToDense(ldlt.L), (Dense{{1}}));
  EXPECT_EQ(Values(ldlt.D), (std::vector<double>{9}));
}

TEST(NumericCholesky, NegativeLeadingPivotGivesNaNInCholeskyButFiniteLDLT)
{
  const Dense a = {{-4, 2, 0}, {2, 5, 1}, {0, 1, 3}};
  Factors cholesky(a, Cholesky);
  const Dense l = ToDense(cholesky.L);
  // √−4 is NaN, and each later entry that divides by it or subtracts a product with it becomes NaN
  // as well.
  EXPECT_TRUE(isnan(l[0][0]));
  EXPECT_TRUE(isnan(l[1][0]));
  EXPECT_TRUE(isnan(l[1][1]));
  EXPECT_TRUE(isnan(l[2][2]));
  Factors ldlt(a, LDLT);
  EXPECT_EQ(Values(ldlt.D)[0], -4);
  EXPECT_EQ(ToDense(ldlt.L)[1][0], -0.5);
  // LDLᵀ takes no root: the pivots are −4, then 5 − 0.25 · (−4) = 6, then 3 − 1/6.
  for (double d : Values(ldlt.D))
    EXPECT_TRUE(isfinite(d));
}

TEST(NumericCholesky, UpperEntryWithoutLowerMirrorStartsFromZero)
{
  // (1, 2) is stored, (2, 1) is not: L(2, 1) exists and starts from A(2, 1) = 0.
  Factors cholesky({{4, 2}, {0, 5}}, Cholesky);
  // The upper 2 is not used. If it were, L(2,1) would be 1 and L(2,2) would be √(5 − 1) = 2.
  EXPECT_EQ(ToDense(cholesky.L), (Dense{{2, 0}, {0, sqrt(5.0)}}));
}

TEST(NumericCholesky, ProductReproducesTheMatrix)
{
  const Dense a = {{10, 1, 0, 2, 0}, {1, 8, 3, 0, 0}, {0, 3, 9, 1, 1}, {2, 0, 1, 7, 0}, {0, 0, 1, 0, 6}};
  Factors cholesky(a, Cholesky);
  Factors ldlt(a, LDLT);
  // u is the unit lower factor of LDLᵀ here, not an upper factor.
  const Dense l = ToDense(cholesky.L), u = ToDense(ldlt.L);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
    {
      double llt = 0, ldl = 0;
      // The sums run over all k because ToDense gives 0 for entries outside the pattern; D is
      // one-based, hence D[k + 1].
      for (int k = 0; k < 5; ++k)
      {
        llt += l[i][k] * l[j][k];
        ldl += u[i][k] * ldlt.D[k + 1] * u[j][k];
      }
      EXPECT_NEAR(llt, a[i][j], 1e-13);
      EXPECT_NEAR(ldl, a[i][j], 1e-13);
    }
  EXPECT_EQ(ToDense(cholesky.second), TransposeOf(l));
}

TEST(NumericLU, TwoByTwoExamples)
{
  Factors plain({{2, 1}, {4, 5}}, LU);
  // L(2,1) = 4 / 2 = 2 and U(2,2) = 5 − 2 · 1 = 3; the unit diagonal belongs to L.
  EXPECT_EQ(ToDense(plain.L), (Dense{{1, 0}, {2, 1}}));
  EXPECT_EQ(ToDense(plain.second), (Dense{{2, 1}, {0, 3}}));

  // The lower entry without a mirror belongs to the symmetrised pattern and takes part.
  Factors lowerOnly({{2, 0}, {4, 5}}, LU);
  EXPECT_EQ(ToDense(lowerOnly.L), (Dense{{1, 0}, {2, 1}}));
  EXPECT_EQ(ToDense(lowerOnly.second), (Dense{{2, 0}, {0, 5}}));

  // Zero first pivot: infinities, no exception.
  Factors zero({{0, 1}, {1, 0}}, LU);
  // 1 / 0 gives infinity, and U(2,2) = 0 − ∞ · 1 is minus infinity. It is left to the solver class
  // to call such an answer invalid.
  EXPECT_EQ(ToDense(zero.L)[1][0], INFINITY);
  EXPECT_EQ(ToDense(zero.second)[1][1], -INFINITY);
}

TEST(NumericLU, ProductReproducesAnUnsymmetricMatrix)
{
  const Dense a = {{10, 1, 0, 0, 3}, {0, 8, 3, 0, 0}, {2, 0, 9, 1, 0}, {0, 4, 0, 7, 0}, {1, 0, 0, 2, 6}};
  // Must exist before the factors are computed, because their log lines are checked at the end.
  LogCapture log;
  Factors lu(a, LU);
  const Dense l = ToDense(lu.L), u = ToDense(lu.second);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
    {
      double sum = 0;
      for (int k = 0; k < 5; ++k)
        sum += l[i][k] * u[k][j];
      EXPECT_NEAR(sum, a[i][j], 1e-13) << i << "," << j;
    }
  const std::string text = log.Raw();
  // The pieces start at the closing bracket, so whatever stands before it on the line does not
  // matter.
  for (const char* line : {"] FillLUDecomposition:\n", "] -U' structure created\n", "] -L, U and U' filled\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(NumericFactorizations, LogLines)
{
  LogCapture log;
  // Both factorisations run for the lines they log; their values are not looked at.
  Factors cholesky({{4, 2}, {2, 5}}, Cholesky);
  Factors ldlt({{4, 2}, {2, 5}}, LDLT);
  const std::string text = log.Raw();
  for (const char* line : {"] FillCholeskyDecomposition:\n", "] -L and L' filled\n",
                           "] FillCholesky2Decomposition\n", "] -L, D and L' filled\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(NumericFactorizations, BitIdenticalForAnyThreadCount)
{
  struct Case
  {
    const char* matrix;
    Type type;
  };
  for (Case c : {Case{"bcsstk13.mtx", Cholesky}, Case{"bcsstk13.mtx", LDLT},
                 Case{"bcsstk13.mtx", LU}, Case{"cryg2500.mtx", LU}})
  {
    // Factorise the reordered matrix, as the server does.
    SparseSystem system = ReadMatrixMarket(SharedMatrix(c.matrix));
    CSRMatrix<double> A, reordered(system.n, system.n);
    FillFromSystem(A, system);
    Vector<int> permutation, inverse;
    FindNestedDissectionOrdering(A, permutation, inverse);
    Reorder(permutation, inverse, A, reordered, 2);
    LogCapture quiet(0);
    std::vector<uint64_t> reference, referenceSecond, referenceD;
    // One thread comes first because its result is the reference for 2 and 8.
    for (int threads : {1, 2, 8})
    {
      const int n = system.n;
      CSRMatrix<double> L(n, n), second(n, n);
      Vector<double> D(n);
      // Fresh factors and a fresh pattern for every run, so values of an earlier run cannot hide a
      // missing write.
      SymbolicFactorization(reordered, -1, L, second);
      if (c.type == Cholesky)
        NumericCholeskyFactorization(reordered, L, second, threads);
      else if (c.type == LDLT)
        NumericLDLTFactorization(reordered, L, D, second, threads);
      else
        NumericLUFactorization(reordered, L, second, threads);
      CSRMatrix<double> diagonal(1, n);
      std::vector<uint64_t> d;
      // For the other types d stays empty and so does its reference; the comparison below then
      // says nothing about D.
      if (c.type == LDLT)
        for (int i = 1; i <= n; ++i)
        {
          uint64_t b;
          memcpy(&b, &D[i], sizeof b);
          d.push_back(b);
        }
      if (threads == 1)
      {
        reference = Bits(L);
        referenceSecond = Bits(second);
        referenceD = d;
        continue;
      }
      EXPECT_EQ(Bits(L), reference) << c.matrix << " " << c.type << " threads " << threads;
      EXPECT_EQ(Bits(second), referenceSecond) << c.matrix << " " << c.type << " threads " << threads;
      EXPECT_EQ(d, referenceD);
    }
  }
}

TEST(Substitution, SweepsSolveTriangularSystems)
{
  // L = [[2, 0, 0], [1, 4, 0], [0, 3, 5]] by rows (diagonal last); U = Lᵀ by rows (diagonal first).
  CSRMatrix<double> L, U;
  FillFromDense(L, {{2, 0, 0}, {1, 4, 0}, {0, 3, 5}});
  FillFromDense(U, {{2, 1, 0}, {0, 4, 3}, {0, 0, 5}});
  Vector<double> b, y(3), x(3), D, z(3);
  Assign(b, {2, 9, 17});
  ForwardSubstitution(L, b, y);
  // Row by row: 2 / 2 = 1, (9 − 1 · 1) / 4 = 2, (17 − 3 · 2) / 5 = 2.2.
  EXPECT_EQ(Values(y), (std::vector<double>{1, 2, 2.2}));
  BackwardSubstitution(U, y, x);
  // The backward sweep starts at the last row: x3 = 2.2 / 5 = 0.44, and the rows above use it.
  EXPECT_NEAR(x[3], 0.44, 1e-15);
  EXPECT_NEAR(x[2], (2 - 3 * 0.44) / 4, 1e-15);
  EXPECT_NEAR(x[1], (1 - x[2]) / 2, 1e-15);
  Assign(D, {2, -4, 0.5});
  DiagonalSubstitution(D, y, z);
  // Each element is divided by its pivot: 1 / 2, 2 / −4 and 2.2 / 0.5.
  EXPECT_EQ(Values(z), (std::vector<double>{0.5, -0.5, 4.4}));
}

namespace
{
// One system with the outcome it must have under a given solver type.
struct SolveCase
{
  Type type;
  Dense a;
  std::vector<double> b;
  std::vector<double> x; // expected, or empty when the solution must be reported invalid
};

// Solves through the solver class as the server would (no fixed equations).
bool SolveWith(Type type, const Dense& a, const std::vector<double>& rhs, std::vector<double>& out)
{
  CSRMatrix<double> A;
  FillFromDense(A, a);
  const int n = static_cast<int>(a.size());
  Vector<double> x(n), b;
  Assign(b, rhs);
  Vector<bool> fixed(n);
  // Every equation is marked free and the start vector is zero before the solver is built on them.
  for (int i = 1; i <= n; ++i)
  {
    fixed[i] = false;
    x[i] = 0;
  }
  LogCapture quiet(0);
  auto solver = MakeSolver(type, A, x, b, fixed, 2);
  solver->PrepareRightHandSide();
  bool valid = solver->Calculate();
  // Copied out even when the solve is invalid, so that a test can inspect a rejected answer.
  out = Values(x);
  return valid;
}
}

TEST(DirectSolvers, SmallSystemsWithKnownAnswers)
{
  // The second matrix has the pivots 1 and 1 − 4 = −3. Cholesky would need the root of −3 and must
  // report failure, whereas LDLᵀ and LU divide by it and find (1, 1).
  const Dense spd = {{4, 2}, {2, 5}}, indefinite = {{1, 2}, {2, 1}};
  const std::vector<SolveCase> cases = {
    {Cholesky, spd, {8, 9}, {1.375, 1.25}},
    {LDLT, spd, {8, 9}, {1.375, 1.25}},
    {LU, spd, {8, 9}, {1.375, 1.25}},
    {LU, {{2, 1}, {4, 5}}, {3, 9}, {1, 1}},
    {LU, {{2, 0}, {4, 5}}, {2, 9}, {1, 1}},
    {LDLT, indefinite, {3, 3}, {1, 1}},
    {LU, indefinite, {3, 3}, {1, 1}},
    {Cholesky, indefinite, {3, 3}, {}},
    {LU, {{0, 1}, {1, 0}}, {1, 1}, {}},
    {Cholesky, {{4}}, {2}, {0.5}},
    {LDLT, {{4}}, {2}, {0.5}},
    {LU, {{4}}, {2}, {0.5}},
    {Cholesky, {{0}}, {1}, {}},
    {LDLT, {{0}}, {1}, {}},
    {LU, {{0}}, {1}, {}},
  };
  for (size_t c = 0; c < cases.size(); ++c)
  {
    std::vector<double> x;
    const bool valid = SolveWith(cases[c].type, cases[c].a, cases[c].b, x);
    // An empty expected solution stands for a solve that must report false; the values are
    // compared only in the other cases.
    EXPECT_EQ(valid, !cases[c].x.empty()) << "case " << c;
    if (!cases[c].x.empty())
    {
      for (size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(x[i], cases[c].x[i], 1e-15) << "case " << c;
    }
  }
}

TEST(DirectSolvers, CholeskyIntermediateAndLDLTPivots)
{
  // Cholesky: y = (4, 2.5); LDLᵀ of the indefinite matrix: D = (1, −3).
  CSRMatrix<double> L, Lt;
  Factors cholesky({{4, 2}, {2, 5}}, Cholesky);
  Vector<double> b, y(2);
  Assign(b, {8, 9});
  // With L = [[2, 0], [1, 2]] the sweep gives 8 / 2 = 4 and (9 − 1 · 4) / 2 = 2.5.
  ForwardSubstitution(cholesky.L, b, y);
  EXPECT_EQ(Values(y), (std::vector<double>{4, 2.5}));
  Factors ldlt({{1, 2}, {2, 1}}, LDLT);
  // L(2,1) = 2 / 1 = 2, so the second pivot is 1 − 2² · 1 = −3.
  EXPECT_EQ(Values(ldlt.D), (std::vector<double>{1, -3}));
}

TEST(DirectSolvers, RepeatedSolvesReuseOneFactorization)
{
  for (Type type : {Cholesky, LDLT, LU})
  {
    CSRMatrix<double> A;
    FillFromDense(A, {{4, 2}, {2, 5}});
    Vector<double> x(2), b(2);
    Vector<bool> fixed(2);
    fixed[1] = fixed[2] = false;
    LogCapture log;
    auto solver = MakeSolver(type, A, x, b, fixed, 1);
    // b gets its values after the solver was built and factorised: PrepareRightHandSide is the
    // step that picks them up. The second solve below depends on this too.
    b[1] = 8, b[2] = 9;
    solver->PrepareRightHandSide();
    ASSERT_TRUE(solver->Calculate());
    EXPECT_NEAR(x[1], 1.375, 1e-15);
    EXPECT_NEAR(x[2], 1.25, 1e-15);
    // The row sums of the matrix are 6 and 7, so the new answer is (1, 1).
    b[1] = 6, b[2] = 7;
    solver->PrepareRightHandSide();
    ASSERT_TRUE(solver->Calculate());
    EXPECT_NEAR(x[1], 1.0, 1e-15);
    EXPECT_NEAR(x[2], 1.0, 1e-15);
    // One symbolic step only.
    const std::string text = log.Raw();
    // The first and the last occurrence at the same position mean that the text does not appear
    // twice.
    EXPECT_EQ(text.find("SymbolicCholeskyDecomposition"), text.rfind("SymbolicCholeskyDecomposition"));
  }
}

// Cholesky and LDLᵀ check the eliminated matrix before any factorization work: an unsymmetric
// one leaves the outside factor untouched, every Calculate is false with x as it was, and the
// refusal names the pair in the numbering it is given. An unsymmetric coupling to a fixed
// equation is eliminated first and does not count.
TEST(DirectSolvers, SymmetricSolversRefuseAnUnsymmetricMatrixBeforeFactorising)
{
  // The only unsymmetric pair is A(1,2) = 1 against A(2,1) = 0. Fixing equation 1 removes it, and
  // the remaining block [[4, −1], [−1, 4]] is symmetric.
  const Dense a = {{4, 1, 0}, {0, 4, -1}, {0, -1, 4}};
  for (Type type : {Cholesky, LDLT})
  {
    const std::string name = type == Cholesky ? "Cholesky" : "Cholesky2";
    for (bool fixFirst : {false, true})
    {
      CSRMatrix<double> A;
      FillFromDense(A, a);
      Vector<double> x, b;
      // x1 = 1 is the prescribed value when equation 1 is fixed; 8 and 9 are markers that a
      // refused solve must leave in place. With x1 fixed, the right-hand sides 3 and 3 give x2 =
      // x3 = 1.
      Assign(x, {1, 8, 9});
      Assign(b, {5, 3, 3});
      Vector<bool> fixed(3);
      fixed[1] = fixFirst;
      fixed[2] = fixed[3] = false;
      // Declared before the solver, so it is destroyed after the object that was given its
      // address.
      DirectFactors factor(3);
      LogCapture log;
      std::unique_ptr<Solver<double>> solver;
      bool analysed = false;
      if (type == Cholesky)
      {
        // The typed pointer is kept for Analyse, Factorize and Stage; the unique_ptr owns the
        // object.
        auto* direct = new CholeskySolver(A, x, b, fixed, 2, &factor);
        solver.reset(direct);
        // Factorize follows only when Analyse accepted the matrix.
        if ((analysed = direct->Analyse()))
          direct->Factorize();
        EXPECT_EQ(direct->Stage(), fixFirst ? DirectStage::Factorized : DirectStage::Refused);
      }
      else
      {
        auto* direct = new LDLTSolver(A, x, b, fixed, 2, &factor);
        solver.reset(direct);
        if ((analysed = direct->Analyse()))
          direct->Factorize();
        EXPECT_EQ(direct->Stage(), fixFirst ? DirectStage::Factorized : DirectStage::Refused);
      }
      EXPECT_EQ(analysed, fixFirst) << name;
      EXPECT_EQ(solver->Refused(), !fixFirst) << name;
      // Called after a refusal on purpose: the usual sequence must stay callable and end in false.
      solver->PrepareRightHandSide();
      const bool valid = solver->Calculate();
      const std::string text = log.Raw();
      if (fixFirst)
      {
        EXPECT_TRUE(valid) << text;
        for (int i = 1; i <= 3; ++i)
          EXPECT_NEAR(x[i], 1.0, 1e-15) << name;
        continue;
      }
      EXPECT_FALSE(valid);
      EXPECT_EQ(Values(x), (std::vector<double>{1, 8, 9}));
      // No row was allocated in either factor, so the refusal came before the symbolic step.
      for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(factor.L.Length(i) + factor.U.Length(i), 0) << name;
      EXPECT_EQ(text.find("SymbolicCholeskyDecomposition"), std::string::npos) << text;
      EXPECT_NE(text.find("-[Warning] " + name + " refused this matrix at BuildSolver: the "
                          "solution is left as it was\n"),
                std::string::npos)
        << text;
      Vector<int> numbering(3);
      // Equation 1 is reported as 3 and equation 2 as 1, so the entry A(1,2) appears in the
      // message as A(3,1).
      numbering[1] = 3, numbering[2] = 1, numbering[3] = 2;
      LogCapture refusal;
      solver->LogRefusal(&numbering);
      EXPECT_NE(refusal.Raw().find(
                  "[Error] " + name +
                  ": the matrix is not symmetric after elimination of the fixed equations: "
                  "A(3,1) = 1 but A(1,3) = 0; use LU (SOLVER_TYPE 5) or biconjugate gradient "
                  "(SOLVER_TYPE 4)\n"),
                std::string::npos)
        << refusal.Raw();
    }
  }
}

namespace
{
// Steps one direct solver through its lifecycle on A = [[4, 2], [2, 5]], b = (6, 7), x = (1, 1).
template <class Policy>
void ExpectLifecycle(const char* name)
{
  SCOPED_TRACE(name);
  CSRMatrix<double> A;
  FillFromDense(A, {{4, 2}, {2, 5}});
  Vector<double> x, b;
  // Neither the start value nor a possible result: finding −3 again shows that nothing was
  // written.
  Assign(x, {-3, -3});
  Assign(b, {6, 7});
  Vector<bool> fixed(2);
  fixed[1] = fixed[2] = false;
  LogCapture log;
  DirectSolver<Policy> solver(A, x, b, fixed, 1);
  // The constructor stops after eliminating the fixed equations; the pattern and the values wait
  // for the two calls below.
  EXPECT_EQ(solver.Stage(), DirectStage::Eliminated);
  EXPECT_FALSE(solver.LastSolveValid());
  // Nothing to solve with yet: x stays, the answer is not valid.
  solver.PrepareRightHandSide();
  EXPECT_FALSE(solver.Calculate());
  EXPECT_EQ(Values(x), (std::vector<double>{-3, -3}));
  ASSERT_TRUE(solver.Analyse());
  EXPECT_EQ(solver.Stage(), DirectStage::Analysed);
  EXPECT_TRUE(solver.Factors().patternReady);
  // The numeric fills log a heading that contains "Fill", so its absence shows that Analyse did
  // symbolic work only.
  EXPECT_EQ(log.Raw().find("Fill"), std::string::npos) << "no numeric work before Factorize";
  solver.Factorize();
  EXPECT_NE(log.Raw().find("Fill"), std::string::npos);
  EXPECT_EQ(solver.Stage(), DirectStage::Factorized);
  // The right-hand side prepared before Analyse is still in place. The Calculate that failed in
  // between has not used it up.
  EXPECT_TRUE(solver.Calculate());
  EXPECT_NEAR(x[1], 1.0, 1e-15);
  EXPECT_NEAR(x[2], 1.0, 1e-15);
  EXPECT_TRUE(solver.LastSolveValid());
  EXPECT_NE(log.Raw().find("-Backward error: "), std::string::npos);
}
}

// Analyse, Factorize and the solves are separate steps, and the stage and the outcome of the last
// solve can be asked for.
TEST(DirectSolvers, LifecycleStepsAndTheOutcomeCanBeQueried)
{
  ExpectLifecycle<CholeskyPolicy>("Cholesky");
  ExpectLifecycle<LDLTPolicy>("LDLT");
  ExpectLifecycle<LUPolicy>("LU");
}

// A solve without pivoting on a tiny leading pivot gives a finite but wrong answer: the
// backward error shows it.
TEST(DirectSolvers, BackwardErrorAboveTheBoundMakesTheAnswerInvalid)
{
  // Cholesky is not in the list: its second pivot, 1 − 1e20, is negative, so it would yield NaN
  // and not the finite wrong answer needed here.
  for (Type type : {LDLT, LU})
  {
    std::vector<double> x;
    LogCapture log;
    // The second pivot 1 − 1e20 and the reduced right-hand side 2 − 1e20 both round to −1e20. That
    // gives x2 = 1 and x1 = 0, but the second equation then reads 1 = 2; the true solution is
    // close to (1, 1).
    EXPECT_FALSE(SolveWith(type, {{1e-20, 1}, {1, 1}}, {1, 2}, x));
    EXPECT_TRUE(isfinite(x[0]) && isfinite(x[1]));
  }
  // Scaling the same answerable system by 1e-12 changes nothing: the bound is relative.
  std::vector<double> x;
  EXPECT_TRUE(SolveWith(LU, {{2e-12, 1e-12}, {1e-12, 3e-12}}, {3e-12, 4e-12}, x));
  EXPECT_NEAR(x[0], 1.0, 1e-14);
  EXPECT_NEAR(x[1], 1.0, 1e-14);
}

TEST(DirectSolvers, AllocationFailureDuringConstructionReleasesEverythingAndIsTraced)
{
  const int n = 30;
  Dense a(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i)
  {
    a[i][i] = 4;
    // Row and column 1 are full, so eliminating equation 1 couples all the others and the factor
    // needs far more entries than A. The matrix is symmetric, as Cholesky and LDLᵀ demand.
    a[0][i] = a[i][0] = 1;
    if (i > 0)
      a[i][i - 1] = a[i - 1][i] = -1;
  }
  LogCapture quiet(0);
  for (Type type : {Cholesky, LDLT, LU})
  {
    int failures = 0;
    // Allows one more successful allocation per round until the solver can be built, so each
    // allocation on the way fails once.
    for (long successes = 0;; ++successes)
    {
      CSRMatrix<double> A;
      FillFromDense(A, a);
      Vector<double> x(n), b(n);
      Vector<bool> fixed(n);
      for (int i = 1; i <= n; ++i)
        fixed[i] = false;
      // Taken after the inputs are built; what is compared is the solver's own memory.
      const uint64_t before = Memory::allocated;
      Memory::FailAfter(successes);
      bool failed = false;
      try
      {
        // The solver is a temporary that dies at the end of this statement, so the count must
        // return to its start after a success as well.
        failed = MakeSolver(type, A, x, b, fixed, 2) == nullptr; // no storage for the object
      }
      catch (Memory::Exception&)
      {
        failed = true;
      }
      // Switched off before anything else runs, so that the next round can build its inputs.
      Memory::FailNever();
      EXPECT_EQ(Memory::allocated, before) << type << " after " << successes;
      if (!failed)
        break;
      ++failures;
    }
    EXPECT_GT(failures, 10) << type;
  }
  // Each handler on the way out wrote its own "Re-throw" line.
  const std::string trace = traceFile.Text();
  for (const char* function :
       {"SymbolicFactorization", "DirectSolver<CholeskyPolicy>::Analyse",
        "DirectSolver<LDLTPolicy>::Analyse", "DirectSolver<LUPolicy>::Analyse",
        "DirectSolver<LUPolicy>::Factorize", "NumericLUFactorization"})
  {
    bool found = false;
    std::istringstream lines(trace);
    // A line counts when it begins with the re-throw text and ends with the function's name. The
    // length test comes first because the subtraction in compare would wrap on a shorter line.
    for (std::string line; std::getline(lines, line);)
      found = found || (line.rfind("Re-throw, source: \"Solver/", 0) == 0 &&
                        line.size() > strlen(function) &&
                        line.compare(line.size() - strlen(function), std::string::npos, function) == 0);
    EXPECT_TRUE(found) << function << "\n" << trace;
  }
}

namespace
{
// Random sparse system with its dense reference: SPD (symmetric, diagonally dominant) or
// unsymmetric in pattern and values (diagonally dominant, so no pivoting is needed).
struct RandomSystem
{
  Dense a;
  std::vector<double> b, x0;
  std::vector<bool> fixed;

  RandomSystem(int n, bool symmetric, unsigned seed)
    : a(n, std::vector<double>(n, 0.0)), b(n), x0(n), fixed(n)
  {
    // The seed fixes the whole system, so a failure can be repeated from the seed in its message.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1), value(-1, 1);
    // Visits each pair below the diagonal once. A chance of 4 / n keeps the number of couplings
    // per row about the same as n grows; in the unsymmetric case the mirror entry is absent about
    // half the time, and some entries exist above the diagonal only.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j)
        if (unit(random) < 4.0 / n)
        {
          a[i][j] = value(random);
          if (symmetric)
            a[j][i] = a[i][j];
          else if (unit(random) < 0.5)
            a[j][i] = value(random);
        }
        else if (!symmetric && unit(random) < 2.0 / n)
          a[j][i] = value(random);
    for (int i = 0; i < n; ++i)
    {
      double sum = 0;
      for (int j = 0; j < n; ++j)
        sum += fabs(a[i][j]) + fabs(a[j][i]);
      // The sum covers the row and the column, and the diagonal itself is still 0 when it is
      // added. The matrix is therefore strictly dominant both ways, and the extra 1 keeps the
      // pivot positive in a row without couplings.
      a[i][i] = 1 + sum;
      b[i] = value(random);
      fixed[i] = unit(random) < 0.1;
      // A fixed equation keeps its prescribed value in the start vector; the free ones start at 0.
      x0[i] = fixed[i] ? value(random) : 0.0;
    }
  }

  // Fixed equations read x_i = x0_i; the rest keep their row.
  std::vector<double> Reference() const
  {
    // Works on copies, since the test later compares the solver's inputs with the originals.
    Dense m = a;
    std::vector<double> rhs = b;
    for (size_t i = 0; i < a.size(); ++i)
      if (fixed[i])
      {
        m[i].assign(a.size(), 0.0);
        m[i][i] = 1;
        rhs[i] = x0[i];
      }
    return DenseSolve(m, rhs);
  }
};
}

TEST(DirectSolvers, RandomSystemsWithFixedEquationsMatchDenseReferenceThroughReordering)
{
  LogCapture quiet(0);
  for (unsigned seed = 1; seed <= 12; ++seed)
  {
    // The orders run from 17 for seed 1 to 94 for seed 12.
    const int n = 10 + 7 * static_cast<int>(seed);
    for (Type type : {Cholesky, LDLT, LU})
    {
      // LU gets unsymmetric systems except for the seeds 3, 6, 9 and 12; the other two types need
      // symmetric ones.
      const bool symmetric = type != LU || seed % 3 == 0;
      RandomSystem system(n, symmetric, seed);
      const std::vector<double> expected = system.Reference();

      // The server's road: order, reorder matrix and vectors, build, solve, bring back.
      CSRMatrix<double> A, reordered(n, n);
      FillFromDense(A, system.a);
      Vector<double> x, b, rx(n), rb(n);
      Vector<bool> fixed(n), rfixed(n);
      Assign(x, system.x0);
      Assign(b, system.b);
      for (int i = 1; i <= n; ++i)
        fixed[i] = system.fixed[i - 1];
      Vector<int> permutation, inverse;
      FindNestedDissectionOrdering(A, permutation, inverse);
      Reorder(permutation, inverse, A, reordered, 2);
      ReorderVector(permutation, x, rx, 2);
      ReorderVector(permutation, fixed, rfixed, 2);
      // The matrix, the fixed flags and the values in rx must already be in the new order, because
      // fixed equations are eliminated while the solver is built.
      auto solver = MakeSolver(type, reordered, rx, rb, rfixed, 2);
      // b follows only now, which is early enough because PrepareRightHandSide reads it.
      ReorderVector(permutation, b, rb, 2);
      solver->PrepareRightHandSide();
      ASSERT_TRUE(solver->Calculate());
      // The solution is in the new numbering; the inverse permutation returns it to the one the
      // reference uses.
      ReorderVector(inverse, rx, x, 2);
      for (int i = 1; i <= n; ++i)
        EXPECT_NEAR(x[i], expected[i - 1], 1e-12 * (1 + fabs(expected[i - 1])))
          << "seed " << seed << " type " << type << " equation " << i;
      // The client's matrix and right-hand side are untouched.
      EXPECT_EQ(ToDense(A), system.a);
      EXPECT_EQ(Values(b), system.b);
    }
  }
}

namespace
{
// The fills in their plainest form — a merge walk over rows i and j of L for every entry — as the
// oracle for the order of operations: the fast fills must give the same bits.
double At(const CSRMatrix<double>& A, int i, int j)
{
  // FindInRow gives 0 for an absent entry, and such an entry counts as 0.0. This is where fill-in
  // positions get their start value.
  const int at = A.FindInRow(i, j);
  return at != 0 ? A.Values(i)[at] : 0.0;
}

// Computes LDLᵀ when D is given and LLᵀ when it is null; D is indexed from 1. It goes column by
// column, and column j needs only entries from the columns before it. Each value is written twice,
// into row i of L and into row j of Lt.
void ReferenceCholesky(const CSRMatrix<double>& A, CSRMatrix<double>& L, double* D, CSRMatrix<double>& Lt)
{
  for (int j = 1; j <= L.Rows(); ++j)
  {
    // The diagonal is the last entry in a row of L and the first in a row of Lt.
    const int m = L.Length(j);
    double d = At(A, j, j);
    for (int p = 1; p < m; ++p)
      d -= D ? L.Values(j)[p] * L.Values(j)[p] * D[L.Indices(j)[p]] : L.Values(j)[p] * L.Values(j)[p];
    // What the column is divided by: the pivot itself for LDLᵀ, its root for LLᵀ.
    const double pivot = D ? d : sqrt(d);
    if (D)
      D[j] = d;
    L.Values(j)[m] = Lt.Values(j)[1] = D ? 1.0 : pivot;
    for (int t = 2; t <= Lt.Length(j); ++t)
    {
      const int i = Lt.Indices(j)[t];
      double v = At(A, i, j);
      int p = 1, q = 1;
      // Walks both sorted rows up to column j and multiplies where their columns agree. Row i
      // contains column j, and row j ends with it, so neither position runs off its row. For
      // columns {1, 3, 5} and {2, 3, 5} with j = 5, only column 3 contributes.
      while (L.Indices(i)[p] < j || L.Indices(j)[q] < j)
        if (L.Indices(i)[p] < L.Indices(j)[q])
          ++p;
        else if (L.Indices(j)[q] < L.Indices(i)[p])
          ++q;
        else
        {
          const int k = L.Indices(i)[p];
          v -= D ? L.Values(i)[p] * L.Values(j)[q] * D[k] : L.Values(i)[p] * L.Values(j)[q];
          ++p, ++q;
        }
      // The walk has left p on column j of row i, the very place where the result belongs.
      L.Values(i)[p] = Lt.Values(j)[t] = v / pivot;
    }
  }
}

void ReferenceLU(const CSRMatrix<double>& A, CSRMatrix<double>& L, CSRMatrix<double>& U)
{
  const int n = L.Rows();
  // Holds U by columns: row i of Ut is column i of U. It can take the pattern of L because the
  // factors have a symmetrised pattern, and it allows the same walk over two rows as in the
  // Cholesky version.
  CSRMatrix<double> Ut(n, n);
  for (int i = 1; i <= n; ++i)
  {
    Ut.AllocateRow(i, L.Length(i));
    for (int p = 1; p <= L.Length(i); ++p)
      Ut.Indices(i)[p] = L.Indices(i)[p];
  }
  for (int k = 1; k <= n; ++k)
  {
    const int m = L.Length(k);
    double u = At(A, k, k);
    // Subtracts U(p,k) · L(k,p) for the columns p before k; the diagonal at position m is left
    // out.
    for (int p = 1; p < m; ++p)
      u -= Ut.Values(k)[p] * L.Values(k)[p];
    U.Values(k)[1] = Ut.Values(k)[m] = u;
    L.Values(k)[m] = 1.0;
    for (int t = 2; t <= U.Length(k); ++t)
    {
      const int i = U.Indices(k)[t];
      // One walk serves two results: l becomes L(i,k) and w becomes U(k,i).
      double l = At(A, i, k), w = At(A, k, i);
      int p = 1, q = 1;
      while (L.Indices(i)[p] < k || L.Indices(k)[q] < k)
        if (L.Indices(i)[p] < L.Indices(k)[q])
          ++p;
        else if (L.Indices(k)[q] < L.Indices(i)[p])
          ++q;
        else
        {
          l -= L.Values(i)[p] * Ut.Values(k)[q];
          w -= Ut.Values(i)[p] * L.Values(k)[q];
          ++p, ++q;
        }
      // Only the entry of L is divided by the pivot, since L has the unit diagonal.
      L.Values(i)[p] = l / u;
      // Stored in U as the result and in Ut because later columns read it from there.
      U.Values(k)[t] = Ut.Values(i)[p] = w;
    }
  }
}

std::vector<uint64_t> Bits(const Vector<double>& v)
{
  std::vector<uint64_t> bits;
  for (int i = 1; i <= v.Count(); ++i)
    bits.push_back(Bits(v[i]));
  return bits;
}
}

// Compares bits and not rounded values: a fill that subtracts the same products in another order
// would give slightly different sums and fail. The fills are called directly, so the symmetry
// check of the solver classes plays no part, and Cholesky may run on any of the matrices.
TEST(NumericFactorizations, SameBitsAsThePlainMergeWalkOnCompleteAndIncompletePatterns)
{
  LogCapture quiet(0);
  for (const char* name : {"bcsstk13.mtx", "cryg2500.mtx", "west0067.mtx", "fs_183_1.mtx"})
  {
    SparseSystem system = ReadMatrixMarket(SharedMatrix(name));
    const int n = system.n;
    CSRMatrix<double> original, A(n, n);
    FillFromSystem(original, system);
    Vector<int> permutation, inverse;
    FindNestedDissectionOrdering(original, permutation, inverse);
    Reorder(permutation, inverse, original, A, 2);
    // Level -1 is the complete pattern; 0 and 3 limit the fill-in, so some products have no entry
    // to go to and both versions must drop the same ones.
    for (int level : {-1, 0, 3})
      for (Type type : {Cholesky, LDLT, LU})
      {
        CSRMatrix<double> L(n, n), second(n, n), refL(n, n), refSecond(n, n);
        Vector<double> D(n), refD(n);
        // Both pairs get the same pattern in separate storage, so neither computation can see the
        // other's values.
        SymbolicFactorization(A, level, L, second);
        SymbolicFactorization(A, level, refL, refSecond);
        if (type == LU)
        {
          NumericLUFactorization(A, L, second, 2);
          ReferenceLU(A, refL, refSecond);
        }
        else if (type == Cholesky)
        {
          NumericCholeskyFactorization(A, L, second, 2);
          ReferenceCholesky(A, refL, nullptr, refSecond);
        }
        else
        {
          NumericLDLTFactorization(A, L, D, second, 2);
          ReferenceCholesky(A, refL, refD.View(), refSecond);
          EXPECT_EQ(Bits(D), Bits(refD)) << name << " level " << level;
        }
        EXPECT_EQ(Bits(L), Bits(refL)) << name << " type " << type << " level " << level;
        EXPECT_EQ(Bits(second), Bits(refSecond)) << name << " type " << type << " level " << level;
      }
  }
}

namespace
{
// A k^dimensions grid with the 5- or 7-point pattern and random values: symmetric and diagonally
// dominant, or (nonsymmetric) with independent values above and below the diagonal and, every
// 17th row, a lower entry whose mirror is absent. `negative` makes one diagonal entry negative.
void RandomGrid(CSRMatrix<double>& A, int k, int dimensions, bool symmetric, int negative, unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> off(-1.0, -0.1);
  int n = 1, stride[3] = {1, 1, 1};
  for (int d = 0; d < dimensions; ++d)
  {
    // The strides become 1, k and k². For k = 11 in three dimensions they are 1, 11 and 121, and n
    // ends at 1331.
    stride[d] = n;
    n *= k;
  }
  std::vector<std::map<int, double>> rows(n + 1);
  for (int i = 1; i <= n; ++i)
  {
    // Larger than the sum of the at most 2 · dimensions grid neighbours, whose magnitudes do not
    // exceed 1.
    rows[i][i] = 2.0 * dimensions + 1.0;
    // The quotient modulo k is the coordinate of point i along direction d, and the last point of
    // a line has no further neighbour. With k = 11, point 11 has coordinate 10 along the first
    // direction and gets no link there, but along the second it is linked to 22.
    for (int d = 0; d < dimensions; ++d)
      if ((i - 1) / stride[d] % k < k - 1)
      {
        const int j = i + stride[d];
        const double value = off(random);
        rows[i][j] = value;
        rows[j][i] = symmetric ? value : off(random);
      }
    if (!symmetric && i % 17 == 0 && i > 40 && rows[i].count(i - 40) == 0)
      rows[i][i - 40] = off(random);
  }
  if (negative > 0)
    rows[negative][negative] = -1.0;
  A.Resize(n, n);
  for (int i = 1; i <= n; ++i)
  {
    // The map yields its columns in ascending order, so the row is sorted as it is written.
    A.AllocateRow(i, static_cast<int>(rows[i].size()));
    int p = 0;
    for (auto [j, v] : rows[i])
    {
      A.Indices(i)[++p] = j;
      A.Values(i)[p] = v;
    }
  }
}
}

TEST(NumericFactorizations, NestedDissectionGridsGiveTheMergeWalkBitsOnAnyThreadCount)
{
  // Wide supernodes and trees deep enough for several threads; the negative pivot checks that
  // NaN spreads to the same entries with the same bits.
  LogCapture quiet(0);
  struct Case
  {
    int k, dimensions;
    bool symmetric;
    int negative;
  };
  for (const Case& grid : {Case{11, 3, true, 0}, Case{40, 2, true, 0}, Case{9, 3, true, 500},
                           Case{40, 2, false, 0}})
  {
    CSRMatrix<double> original, A;
    RandomGrid(original, grid.k, grid.dimensions, grid.symmetric, grid.negative, 7u + grid.k);
    const int n = original.Rows();
    A.Resize(n, n);
    Vector<int> permutation, inverse;
    FindNestedDissectionOrdering(original, permutation, inverse);
    Reorder(permutation, inverse, original, A, 2);
    for (Type type : {Cholesky, LDLT, LU})
    {
      CSRMatrix<double> refL(n, n), refSecond(n, n);
      Vector<double> refD(n);
      // The reference is computed once per type; each run below is compared with it.
      SymbolicFactorization(A, -1, refL, refSecond);
      if (type == LU)
        ReferenceLU(A, refL, refSecond);
      else
        ReferenceCholesky(A, refL, type == LDLT ? refD.View() : nullptr, refSecond);
      // Both vector widths the processor offers, on 1, 2 and 8 threads.
      const bool wide = supernodalWideVectors;
      // Runs 0 to 2 use the narrow vectors and 3 to 5 the wide ones, each with 1, 2 and 8 threads.
      // Without wide vectors only the first three take place.
      for (int run = 0; run < (wide ? 6 : 3); ++run)
      {
        const int threads = run % 3 == 0 ? 1 : run % 3 == 1 ? 2 : 8;
        supernodalWideVectors = wide && run >= 3;
        CSRMatrix<double> L(n, n), second(n, n);
        Vector<double> D(n);
        SymbolicFactorization(A, -1, L, second);
        if (type == LU)
          NumericLUFactorization(A, L, second, threads);
        else if (type == Cholesky)
          NumericCholeskyFactorization(A, L, second, threads);
        else
        {
          NumericLDLTFactorization(A, L, D, second, threads);
          EXPECT_EQ(Bits(D), Bits(refD)) << n << " threads " << threads;
        }
        // The switch is global, so it goes back to the value found at the start before the results
        // are compared.
        supernodalWideVectors = wide;
        EXPECT_EQ(Bits(L), Bits(refL)) << n << " type " << type << " threads " << threads << " run " << run;
        EXPECT_EQ(Bits(second), Bits(refSecond)) << n << " type " << type << " threads " << threads << " run " << run;
      }
    }
  }
}

TEST(NumericFactorizations, ColumnProgressIsLoggedOncePerThousandInOrder)
{
  // 8000 independent 2 × 2 blocks: nearly every column can run in parallel.
  const int n = 16000;
  CSRMatrix<double> A(n, n);
  for (int i = 1; i <= n; ++i)
  {
    // Odd equations pair with the next one and even ones with the one before: 1 with 2, 3 with 4.
    const int partner = i % 2 == 1 ? i + 1 : i - 1;
    A.AllocateRow(i, 2);
    // The smaller column comes first to keep the row sorted, so the diagonal 4 stands first in odd
    // rows and second in even rows.
    A.Indices(i)[1] = i < partner ? i : partner;
    A.Indices(i)[2] = i < partner ? partner : i;
    A.Values(i)[1] = i < partner ? 4.0 : 1.0;
    A.Values(i)[2] = i < partner ? 1.0 : 4.0;
  }
  for (Type type : {Cholesky, LU})
    for (int threads : {1, 2})
    {
      CSRMatrix<double> L(n, n), second(n, n);
      LogCapture log;
      SymbolicFactorization(A, -1, L, second);
      // Remembers where the fill's own output begins; the lines of the symbolic step are cut off
      // below.
      const size_t fillStart = log.Raw().size();
      if (type == Cholesky)
        NumericCholeskyFactorization(A, L, second, threads);
      else
        NumericLUFactorization(A, L, second, threads);
      const std::string text = log.Raw().substr(fillStart);
      size_t at = 0;
      // Expects the 16 marks from 1000 to 16000, each found after the previous one and not a
      // second time. With two threads the columns may finish in any order, but the log must not
      // show it.
      for (int mark = 1000; mark <= n; mark += 1000)
      {
        char line[32];
        snprintf(line, sizeof line, "]  -Column: %7i\n", mark);
        const size_t found = text.find(line);
        ASSERT_NE(found, std::string::npos) << line << " threads " << threads;
        EXPECT_GT(found, at);
        EXPECT_EQ(text.find(line, found + 1), std::string::npos) << line;
        at = found;
      }
      // L(n, n − 1): 1 / √4 for Cholesky, 1 / 4 for LU.
      EXPECT_EQ(L.Values(n)[1], type == Cholesky ? 0.5 : 0.25);
    }
}

// A system without equations has to pass through building, preparing and solving, and its empty
// answer counts as valid.
TEST(DirectSolvers, EmptySystem)
{
  LogCapture quiet(0);
  for (Type type : {Cholesky, LDLT, LU})
    for (int threads : {1, 2})
    {
      CSRMatrix<double> A(0, 0);
      Vector<double> x(0), b(0);
      Vector<bool> fixed(0);
      auto solver = MakeSolver(type, A, x, b, fixed, threads);
      solver->PrepareRightHandSide();
      EXPECT_TRUE(solver->Calculate());
    }
}
