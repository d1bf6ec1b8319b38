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

// A sum over lines in a region adds fixed blocks of lines and then the blocks' sums in block
// order, so that it depends on n and the thread count only, never on which thread ran what (an
// OpenMP reduction adds the threads' sums in the order they finish, and guided chunks go to
// whichever thread is free). Static loops get one block a thread; guided ones eight a thread,
// which a caller with costly, uneven lines may hand out as threads become free (its own loop
// over the blocks, schedule(dynamic)); here each thread adds a contiguous run of blocks, which
// on the solvers' sparse products is as fast as the guided schedule was.
constexpr int kMostSumBlocks = 256;

template <Schedule schedule>
inline int SumBlockCount(int threads, int n)
{
  long blocks = schedule == Schedule::Guided ? 8L * threads : threads;
  if (blocks > kMostSumBlocks)
    blocks = kMostSumBlocks;
  return static_cast<int>(blocks < n ? blocks : n);
}

// The lines first … last of block k of `blocks` equal blocks of lines 1 … n.
inline void BlockLines(int n, int blocks, int k, int& first, int& last)
{
  first = static_cast<int>(1 + static_cast<long>(n) * k / blocks);
  last = static_cast<int>(static_cast<long>(n) * (k + 1) / blocks);
}

// sums[k] = Σ body(i) over block k of `blocks` equal blocks of lines 1 … n, each thread taking a
// contiguous run of blocks.
template <class Sum, class Body>
inline void SumBlocks(int threads, int n, int blocks, Sum* sums, Body body)
{
#pragma omp parallel for num_threads(threads) schedule(static) firstprivate(body)
  for (int k = 0; k < blocks; ++k)
  {
    int first = 0, last = 0;
    BlockLines(n, blocks, k, first, last);
    Sum sum = Sum();
    for (int i = first; i <= last; ++i)
      sum += body(i);
    sums[k] = sum;
  }
}

// body(i) for i = 1 … n, each returning its term; accumulator += Σ terms.
template <Schedule schedule, class Sum, class Body>
inline void SumLines(bool parallel, int threads, int n, Sum& accumulator, Body body)
{
  Sum sum = Sum();
  if (!parallel || n <= 0)
  {
    for (int i = 1; i <= n; ++i)
      sum += body(i);
  }
  else
  {
    Sum sums[kMostSumBlocks];
    const int blocks = SumBlockCount<schedule>(threads, n);
    SumBlocks(threads, n, blocks, sums, body);
    for (int k = 0; k < blocks; ++k)
      sum += sums[k];
  }
  accumulator += sum;
}

// The two sums of SumPairLines as one summand.
struct PairSum
{
  double first = 0.0;
  double second = 0.0;
  PairSum& operator+=(const TermPair& terms)
  {
    first += terms.first;
    second += terms.second;
    return *this;
  }
  PairSum& operator+=(const PairSum& other)
  {
    first += other.first;
    second += other.second;
    return *this;
  }
};

// body(i) for i = 1 … n, each returning a TermPair; first += Σ terms.first,
// second += Σ terms.second.
template <Schedule schedule, class Body>
inline void SumPairLines(bool parallel, int threads, int n, double& first, double& second,
                         Body body)
{
  PairSum sum;
  if (!parallel || n <= 0)
  {
    for (int i = 1; i <= n; ++i)
      sum += body(i);
  }
  else
  {
    PairSum sums[kMostSumBlocks];
    const int blocks = SumBlockCount<schedule>(threads, n);
    SumBlocks(threads, n, blocks, sums, body);
    for (int k = 0; k < blocks; ++k)
      sum += sums[k];
  }
  first += sum.first;
  second += sum.second;
}
}
