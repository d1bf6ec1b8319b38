#include "Solver/Krylov/GeneralizedMinimalResidual.h"

#include <math.h>

#include <utility>

#include "Basic/Exception.h"
#include "Basic/Log.h"
#include "Basic/Trace.h"
#include "Solver/Kernels/IsNaN.h"
#include "Solver/Kernels/Kernels.h"
#include "Solver/Kernels/LineLoops.h"
#include "Solver/Kernels/ParallelWork.h"
#include "Solver/Krylov/KrylovSteps.h"

namespace kestrolin
{
namespace
{
// The element-wise loops of the Arnoldi process, on the conventions of Kernels.h.

// v ← s·v.
void ScaleInPlace(int threads, int n, double s, Vector<double>& v)
{
  double* vv = v.View();
  ForLines<Schedule::Static>(UseThreads(threads, n, 1), threads, n, [=](int i) { vv[i] *= s; });
}

// w ← w − h·v.  wn += w·next (next may be w itself: the squared norm).
void SubtractDot(int threads, int n, double h, Vector<double>& w, const Vector<double>& v,
                 const Vector<double>& next, double& wn)
{
  double* wv = w.View();
  const double* vv = v.View();
  const double* nv = next.View();
  SumLines<Schedule::Static>(UseThreads(threads, n, 3), threads, n, wn, [=](int i) {
    // The new value is stored before next is read, so when next is w the sum gets the updated
    // square. For w = 5, h = 2, v = 1, it stores 3 and adds 9.
    const double wi = wv[i] - h * vv[i];
    wv[i] = wi;
    return wi * nv[i];
  });
}

// u ← y_1·v_1 + … + y_c·v_c, one pass per basis vector.
void Combine(int threads, int n, int c, const Vector<double>& y, const Vector<Vector<double>>& v,
             Vector<double>& u)
{
  double* uv = u.View();
  const bool parallel = UseThreads(threads, n, 2);
  for (int l = 1; l <= c; ++l)
  {
    const double yl = y[l];
    const double* vv = v[l].View();
    // The first pass assigns, so whatever u held from the last cycle is dropped without clearing.
    // With c = 0 u would keep it, hence the caller's check for columns.
    if (l == 1)
      ForLines<Schedule::Static>(parallel, threads, n, [=](int i) { uv[i] = yl * vv[i]; });
    else
      ForLines<Schedule::Static>(parallel, threads, n, [=](int i) { uv[i] += yl * vv[i]; });
  }
}

// x ← x + z.
void Add(int threads, int n, Vector<double>& x, const Vector<double>& z)
{
  double* xv = x.View();
  const double* zv = z.View();
  ForLines<Schedule::Static>(UseThreads(threads, n, 2), threads, n,
                             [=](int i) { xv[i] += zv[i]; });
}
}

template <class T>
GeneralizedMinimalResidualSolver<T>::GeneralizedMinimalResidualSolver(
  CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide, Vector<bool>& fixedEquations,
  int threads, T tolerance, int maxSteps, int restart, const char* name,
  std::unique_ptr<Preconditioner> preconditioner)
  : KrylovSolver<T>(matrix, solution, rightHandSide, fixedEquations, threads, tolerance, maxSteps,
                    name, std::move(preconditioner)),
    restart(restart)
{
  const int n = matrix.Rows();
  // In exact arithmetic the Krylov space is invariant after at most n steps.
  if (this->restart > n)
    this->restart = n;
  if (this->restart < 1)
    this->restart = 1;
  const int m = this->restart;
  try
  {
    basis.Resize(m + 1);
    for (int l = 1; l <= m + 1; ++l)
      basis[l].Resize(n);
    hessenberg.Resize(m);
    for (int j = 1; j <= m; ++j)
      hessenberg[j].Resize(j + 1);
    cosines.Resize(m);
    sines.Resize(m);
    g.Resize(m + 1);
    y.Resize(m);
    z.Resize(n);
    u.Resize(n);
    this->SetUpPreconditioner(false);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

template <class T>
const Vector<double>& GeneralizedMinimalResidualSolver<T>::Precondition(const Vector<double>& v,
                                                                       Vector<double>& z)
{
  if (this->preconditioner->IsIdentity())
    return v;
  this->preconditioner->Apply(v, z);
  return z;
}

template <class T>
int GeneralizedMinimalResidualSolver<T>::Iterate()
{
  try
  {
    const double tolerance = this->tolerance;
    const int maxSteps = this->maxSteps;
    const int threads = this->threads;
    const CSRMatrix<double>& A = this->matrix;
    Vector<double>& x = this->solution;
    const Vector<double>& b = this->rightHandSide;
    const int n = x.Count();
    const int m = restart;
    const char* name = this->name;
    const int before = StepsBefore();
    LogKrylovHeader(name, tolerance, maxSteps);
    if (before == 0)
      Log(1, "-Restart:     %i", m);
    if (this->PreconditionerUnusable())
      return -1;

    double rho = 0.0; // ‖r‖²
    ResidualStartReversed(threads, n, A, basis[1], b, x, rho); // v_1 ← r = b − A·x
    if (before == 0)
      Log(2, "-Step  r'*r");
    StartWatch(rho);
    const double tolerance2 = tolerance * tolerance;
    int k = 0;
    int j = 0; // inner steps of the current cycle
    for (; k < maxSteps; ++k)
    {
      if (IsNaN(rho))
      {
        Log(1, "-[Warning] %s got NaN.", name);
        lastKrylovRun = {k, true, TrueResidualWatch::Verdict::Go, name};
        return -1;
      }
      if (tolerance2 >= rho)
        break;
      if (j == 0)
      {
        // A cycle starts from the true residual held in v_1: v_1 ← r/β, g ← β·e₁.
        const double beta = sqrt(rho);
        ScaleInPlace(threads, n, 1.0 / beta, basis[1]);
        g[1] = beta;
      }
      ++j;
      // w ← A·M⁻¹·v_j into v_{j+1}, orthogonalised against v_1 … v_j (modified Gram–Schmidt,
      // each subtraction fused with the next product).
      Vector<double>& w = basis[j + 1];
      Product(threads, n, A, w, Precondition(basis[j], z));
      double* h = hessenberg[j].View();
      h[1] = 0.0;
      Dot(threads, n, w, basis[1], h[1]);
      for (int i = 1; i <= j; ++i)
      {
        const Vector<double>& next = i < j ? basis[i + 1] : w;
        double product = 0.0;
        SubtractDot(threads, n, h[i], w, basis[i], next, product);
        if (i < j)
          h[i + 1] = product;
        else
          h[j + 1] = sqrt(product);
      }
      const double subdiagonal = h[j + 1];
      // The earlier rotations, then the one that annihilates H(j+1, j).
      for (int i = 1; i < j; ++i)
      {
        const double upper = cosines[i] * h[i] + sines[i] * h[i + 1];
        h[i + 1] = cosines[i] * h[i + 1] - sines[i] * h[i];
        h[i] = upper;
      }
      const double radius = hypot(h[j], h[j + 1]);
      // A zero radius: A·M⁻¹·v_j lies in the span of v_1 … v_{j−1}; the column adds nothing and
      // the least-squares matrix is singular.
      const bool singular = radius == 0.0;
      int columns = j;
      if (singular)
      {
        columns = j - 1;
        rho = g[j] * g[j];
      }
      else
      {
        cosines[j] = h[j] / radius;
        sines[j] = h[j + 1] / radius;
        h[j] = radius;
        h[j + 1] = 0.0;
        g[j + 1] = -sines[j] * g[j];
        g[j] = cosines[j] * g[j];
        rho = g[j + 1] * g[j + 1];
      }
      // An invariant Krylov space (H(j+1, j) = 0) holds the minimiser: the cycle ends there.
      const bool invariant = !(subdiagonal > 0.0);
      if (!invariant)
        ScaleInPlace(threads, n, 1.0 / subdiagonal, w);
      const bool last = k + 1 == maxSteps;
      if (j == m || invariant || singular || last || tolerance2 >= rho || IsNaN(rho))
      {
        // Ends the cycle: y ← R⁻¹·g, x ← x + M⁻¹·(V·y), the true residual into v_1. A NaN
        // estimate leaves x as it was.
        if (!IsNaN(rho))
        {
          for (int i = columns; i >= 1; --i)
          {
            double s = g[i];
            for (int l = i + 1; l <= columns; ++l)
              s -= hessenberg[l][i] * y[l];
            y[i] = s / hessenberg[i][i];
          }
          if (columns > 0)
          {
            Combine(threads, n, columns, y, basis, u);
            Add(threads, n, x, Precondition(u, z));
          }
          rho = 0.0;
          ResidualStartReversed(threads, n, A, basis[1], b, x, rho);
        }
        j = 0;
        if (singular && !(tolerance2 >= rho))
        {
          LogBiconjugateStep(before + k, rho);
          Log(1,
              "-[Warning] %s broke down: A·M⁻¹ maps the Krylov space into a smaller one, the "
              "matrix is singular on it",
              name);
          lastKrylovRun = {k + 1, true, TrueResidualWatch::Verdict::Go, name};
          return -1;
        }
        // The true residual of the new x is at hand: the watch looks at it at no cost.
        TrueResidualWatch* watch = runFrame != nullptr ? runFrame->watch : nullptr;
        if (watch != nullptr && !(tolerance2 >= rho) && !IsNaN(rho))
        {
          const TrueResidualWatch::Verdict verdict = watch->Observe(before + k + 1, sqrt(rho));
          if (verdict != TrueResidualWatch::Verdict::Go)
          {
            LogBiconjugateStep(before + k, rho);
            Log(1, "-Total steps: %i", before + k + 1);
            lastKrylovRun = {k + 1, false, verdict, name};
            return -1;
          }
        }
      }
      LogBiconjugateStep(before + k, rho);
      PeerWatch::Check("GeneralizedMinimalResidualSolver<double>::Iterate");
    }
    Log(1, "-Total steps: %i", before + k);
    lastKrylovRun = {k, false, TrueResidualWatch::Verdict::Go, name};
    if (k < maxSteps)
      return k;
    Log(1, "-[Warning] %s did not converge in %i steps", name, before + maxSteps);
    return -1;
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

template class GeneralizedMinimalResidualSolver<double>;
}
