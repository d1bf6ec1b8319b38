// Direct solvers on a 2D Poisson system and on bcsstk13: ordering (METIS and the reordered copy),
// symbolic, numeric and solve times (medians of three runs) and nnz(L) for Cholesky, LDLᵀ and LU,
// with 1 and 2 threads, and the relative residual of the reordered system as a check.
//
//   direct_bench [side] [path/to/bcsstk13.mtx]
//
// side defaults to 500 (250,000 unknowns); the matrix defaults to
// $KESTROLIN_MATRIX_DIR/bcsstk13.mtx, else ../shared/matrices/bcsstk13.mtx.

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Basic/Log.h"
#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/CholeskyFill.h"
#include "Solver/LUFill.h"
#include "Solver/Reordering.h"
#include "Solver/Substitution.h"
#include "Solver/SymbolicFactorization.h"

namespace
{
using Rows = std::vector<std::map<int, double>>;

double Seconds(std::chrono::steady_clock::time_point since)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

Rows Poisson(int side)
{
  Rows rows(side * side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
    {
      const int i = y * side + x;
      auto& row = rows[i];
      row[i + 1] = 4.0;
      if (x > 0) row[i] = -1.0;
      if (x + 1 < side) row[i + 2] = -1.0;
      if (y > 0) row[i + 1 - side] = -1.0;
      if (y + 1 < side) row[i + 1 + side] = -1.0;
    }
  return rows;
}

Rows ReadMatrixMarket(const std::string& path)
{
  std::ifstream in(path);
  if (!in)
  {
    fprintf(stderr, "cannot read %s\n", path.c_str());
    exit(1);
  }
  std::string header, line;
  std::getline(in, header);
  const bool symmetric = header.find("symmetric") != std::string::npos;
  while (std::getline(in, line) && (line.empty() || line[0] == '%'))
    ;
  int n, columns, entries;
  std::istringstream(line) >> n >> columns >> entries;
  Rows rows(n);
  for (int e = 0; e < entries; ++e)
  {
    int i, j;
    double v;
    in >> i >> j >> v;
    rows[i - 1][j] += v;
    if (symmetric && i != j)
      rows[j - 1][i] += v;
  }
  return rows;
}

void Fill(CSRMatrix<double>& A, const Rows& rows)
{
  const int n = static_cast<int>(rows.size());
  A.Resize(n, n);
  for (int i = 1; i <= n; ++i)
  {
    A.AllocateRow(i, static_cast<int>(rows[i - 1].size()));
    int k = 0;
    for (auto [j, v] : rows[i - 1])
    {
      ++k;
      A.Indices(i)[k] = j;
      A.Values(i)[k] = v;
    }
  }
}

double RelativeResidual(const CSRMatrix<double>& A, const Vector<double>& x, const Vector<double>& b)
{
  double r2 = 0, b2 = 0;
  for (int i = 1; i <= A.Rows(); ++i)
  {
    double s = b[i];
    for (int k = 1; k <= A.Length(i); ++k)
      s -= A.Values(i)[k] * x[A.Indices(i)[k]];
    r2 += s * s;
    b2 += b[i] * b[i];
  }
  return sqrt(r2 / b2);
}

struct Times
{
  double ordering, symbolic, numeric, solve, residual;
  long long nnz;
};

Times Measure(const Rows& rows, int type, int threads)
{
  CSRMatrix<double> A;
  Fill(A, rows);
  const int n = A.Rows();
  auto start = std::chrono::steady_clock::now();
  Vector<int> permutation, inverse;
  FindingAnOrdering(A, permutation, inverse);
  CSRMatrix<double> reordered(n, n);
  Reorder(permutation, inverse, A, reordered, threads);
  const double ordering = Seconds(start);

  CSRMatrix<double> L(n, n), second(n, n);
  start = std::chrono::steady_clock::now();
  SymbolicCholeskyDecomposition(reordered, L, second, -1);
  const double symbolic = Seconds(start);
  long long nnz = 0;
  for (int i = 1; i <= n; ++i)
    nnz += L.Length(i);

  Vector<double> D(n);
  start = std::chrono::steady_clock::now();
  if (type == 2)
    FillCholeskyDecomposition(reordered, L, second, threads);
  else if (type == 3)
    FillCholesky2Decomposition(reordered, L, D, second, threads);
  else
    FillLUDecomposition(reordered, L, second, threads);
  const double numeric = Seconds(start);

  Vector<double> b(n), x(n), y(n), z(n);
  for (int i = 1; i <= n; ++i)
    b[i] = 1.0 + (i % 7);
  start = std::chrono::steady_clock::now();
  ForwardSubstitution(b, L, y);
  if (type == 3)
  {
    DiagonalSubstitution(D, z, y);
    BackwardSubstitution(x, second, z);
  }
  else
    BackwardSubstitution(x, second, y);
  const double solve = Seconds(start);

  return {ordering, symbolic, numeric, solve, RelativeResidual(reordered, x, b), nnz};
}

double Median(double a, double b, double c)
{
  return a > b ? (b > c ? b : (a > c ? c : a)) : (a > c ? a : (b > c ? c : b));
}

// Prints the median of three runs of each stage.
void Run(const char* name, const Rows& rows, int type, int threads)
{
  const Times r[3] = {Measure(rows, type, threads), Measure(rows, type, threads),
                      Measure(rows, type, threads)};
  static const char* names[] = {"", "", "Cholesky", "LDLT", "", "LU"};
  printf("%-10s %8zu %-9s %2i %9.3f %9.3f %9.3f %9.4f %12lld %9.1e\n", name, rows.size(),
         names[type], threads, Median(r[0].ordering, r[1].ordering, r[2].ordering),
         Median(r[0].symbolic, r[1].symbolic, r[2].symbolic),
         Median(r[0].numeric, r[1].numeric, r[2].numeric),
         Median(r[0].solve, r[1].solve, r[2].solve), r[0].nnz, r[0].residual);
  fflush(stdout);
}
}

int main(int argc, char** argv)
{
  const int side = argc > 1 ? atoi(argv[1]) : 500;
  std::string matrix;
  if (argc > 2)
    matrix = argv[2];
  else if (getenv("KESTROLIN_MATRIX_DIR") != nullptr)
    matrix = std::string(getenv("KESTROLIN_MATRIX_DIR")) + "/bcsstk13.mtx";
  else
    matrix = "../shared/matrices/bcsstk13.mtx";
  logLevel = 0;

  const Rows poisson = Poisson(side), bcsstk13 = ReadMatrixMarket(matrix);
  char poissonName[32];
  snprintf(poissonName, sizeof poissonName, "poisson%i", side);
  printf("%-10s %8s %-9s %2s %9s %9s %9s %9s %12s %9s\n", "system", "n", "solver", "th",
         "order[s]", "symb[s]", "numeric[s]", "solve[s]", "nnz(L)", "residual");
  for (int type : {2, 3, 5})
    for (int threads : {1, 2})
    {
      Run("bcsstk13", bcsstk13, type, threads);
      Run(poissonName, poisson, type, threads);
    }
  return 0;
}
