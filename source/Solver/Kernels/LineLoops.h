#pragma once

namespace kestrolin
{
// Runners for the solvers' loops over i = 1 … n. A loop worth a second thread (`parallel`, from
// UseThreads) runs in an OpenMP region of `threads` threads with the given schedule; a smaller
// one runs as a plain loop on the calling thread, without a region: even a one-thread region
// costs about 1.3 µs, more than a whole loop over a few hundred lines. The plain loop gives what
// a one-thread region gives: the terms added in index order into a sum that starts at zero, that
// sum then added to the accumulator once.

enum class Schedule
{
  Guided,  // chunks shrinking with the work left (minimum one line): lines of uneven length
  Static   // one equal block per thread: element-wise loops
};

// The two terms that one iteration adds to the two sums of SumPairLines.
struct TermPair
{
  double first;
  double second;
};

// body(i) for i = 1 … n.
template <Schedule schedule, class Body>
inline void ForLines(bool parallel, int threads, int n, Body body)
{
  if (!parallel)
  {
    for (int i = 1; i <= n; ++i)
      body(i);
    return;
  }
  if constexpr (schedule == Schedule::Guided)
  {
#pragma omp parallel for num_threads(threads) schedule(guided) firstprivate(body)
    for (int i = 1; i <= n; ++i)
      body(i);
  }
  else
  {
#pragma omp parallel for num_threads(threads) schedule(static) firstprivate(body)
    for (int i = 1; i <= n; ++i)
      body(i);
  }
}

// body(i) for i = 1 … n, each returning its term; accumulator += Σ terms.
template <Schedule schedule, class Sum, class Body>
inline void SumLines(bool parallel, int threads, int n, Sum& accumulator, Body body)
{
  Sum sum = Sum();
  if (!parallel)
  {
    for (int i = 1; i <= n; ++i)
      sum += body(i);
  }
  else if constexpr (schedule == Schedule::Guided)
  {
#pragma omp parallel for num_threads(threads) schedule(guided) firstprivate(body) \
  reduction(+ : sum)
    for (int i = 1; i <= n; ++i)
      sum += body(i);
  }
  else
  {
#pragma omp parallel for num_threads(threads) schedule(static) firstprivate(body) \
  reduction(+ : sum)
    for (int i = 1; i <= n; ++i)
      sum += body(i);
  }
  accumulator += sum;
}

// body(i) for i = 1 … n, each returning a TermPair; first += Σ terms.first,
// second += Σ terms.second.
template <Schedule schedule, class Body>
inline void SumPairLines(bool parallel, int threads, int n, double& first, double& second,
                         Body body)
{
  double sumFirst = 0.0, sumSecond = 0.0;
  if (!parallel)
  {
    for (int i = 1; i <= n; ++i)
    {
      const TermPair terms = body(i);
      sumFirst += terms.first;
      sumSecond += terms.second;
    }
  }
  else if constexpr (schedule == Schedule::Guided)
  {
#pragma omp parallel for num_threads(threads) schedule(guided) firstprivate(body) \
  reduction(+ : sumFirst, sumSecond)
    for (int i = 1; i <= n; ++i)
    {
      const TermPair terms = body(i);
      sumFirst += terms.first;
      sumSecond += terms.second;
    }
  }
  else
  {
#pragma omp parallel for num_threads(threads) schedule(static) firstprivate(body) \
  reduction(+ : sumFirst, sumSecond)
    for (int i = 1; i <= n; ++i)
    {
      const TermPair terms = body(i);
      sumFirst += terms.first;
      sumSecond += terms.second;
    }
  }
  first += sumFirst;
  second += sumSecond;
}
}
