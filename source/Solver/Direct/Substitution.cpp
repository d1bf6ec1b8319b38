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
