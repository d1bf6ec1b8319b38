#include "Solver/Direct/Substitution.h"

namespace kestrolin
{
// Row by row from the top: y(i) = (b(i) − Σ L(i, p)·y(column p)) / L(i, i), the subtractions one
// at a time in stored order.
void ForwardSubstitution(const CSRMatrix<double>& L, const Vector<double>& b, Vector<double>& y)
{
  const int n = L.Rows();
  double* out = y.View();
  for (int i = 1; i <= n; ++i)
  {
    const int m = L.Length(i);
    const int* columns = L.Indices(i);
    const double* values = L.Values(i);
    double s = b[i];
    for (int p = 1; p < m; ++p)
      s -= values[p] * out[columns[p]];
    out[i] = s / values[m];
  }
}

// Column by column from the left: y(j) = w(j) / L(j, j), then w(i) −= L(i, j)·y(j) for the rows
// i > j of column j, where w starts as b. Each w(i) thus receives its subtractions in ascending
// j, as in the row-by-row sweep.
void ForwardSubstitutionByColumns(const CSRMatrix<double>& Lt, const Vector<double>& b,
                                  Vector<double>& y)
{
  const int n = Lt.Rows();
  double* out = y.View();
  for (int i = 1; i <= n; ++i)
    out[i] = b[i];
  for (int j = 1; j <= n; ++j)
  {
    const int m = Lt.Length(j);
    const int* rows = Lt.Indices(j);
    const double* values = Lt.Values(j);
    const double yj = out[j] / values[1];
    out[j] = yj;
    for (int p = 2; p <= m; ++p)
      out[rows[p]] -= values[p] * yj;
  }
}

// Row by row from the bottom: x(i) = (y(i) − Σ U(i, p)·x(column p)) / U(i, i), the subtractions
// one at a time in stored order.
void BackwardSubstitution(const CSRMatrix<double>& U, const Vector<double>& y, Vector<double>& x)
{
  const int n = U.Rows();
  double* out = x.View();
  for (int i = n; i >= 1; --i)
  {
    const int m = U.Length(i);
    const int* columns = U.Indices(i);
    const double* values = U.Values(i);
    double s = y[i];
    for (int p = 2; p <= m; ++p)
      s -= values[p] * out[columns[p]];
    out[i] = s / values[1];
  }
}

void DiagonalSubstitution(const Vector<double>& D, const Vector<double>& y, Vector<double>& z)
{
  const int n = D.Count();
  for (int i = 1; i <= n; ++i)
    z[i] = y[i] / D[i];
}
}
