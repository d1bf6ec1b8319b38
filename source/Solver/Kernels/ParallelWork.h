#pragma once

namespace kestrolin
{
// When a loop is worth a second thread. Opening a parallel region costs about 1.3 µs on one
// thread and 2.5–4 µs on two; a loop that touches fewer values than kParallelWork finishes
// faster on the calling thread alone (measured with bench/kernel_bench on 2D Poisson systems:
// the sparse product pays for a second thread from about 2,500 five-entry rows, a five-vector
// update from about 15,000 entries). A loop below the threshold runs without a region
// (LineLoops.h) and keeps its results: it is what a one-thread region computes.
constexpr long kParallelWork = 65536;

// Work of an element-wise loop over n entries of `vectors` vectors.
inline long VectorWork(int n, int vectors)
{
  return static_cast<long>(n) * vectors;
}

// Work of a loop over lines 1..n of M that reads `vectors` vector entries per line besides the
// line product: a stored entry counts three values (value, index, gathered operand). The entries
// are estimated from at most 64 lines a fixed stride apart (one division, not one per sample),
// so that deciding costs far less than the loop: the decision changes only the speed, never the
// results.
template <class Lines>
long LineWork(const Lines& M, int n, int vectors)
{
  long work = VectorWork(n, vectors);
  if (n <= 0 || work >= kParallelWork)
    return work;
  const int samples = n < 64 ? n : 64;
  const int stride = n / samples;
  long sampled = 0;
  for (int s = 0; s < samples; ++s)
    sampled += M.Length(1 + s * stride);
  return work + 3L * sampled * n / samples;
}

// True when an element-wise loop over n entries of `vectors` vectors should open a region of
// `threads` threads.
inline bool UseThreads(int threads, int n, int vectors)
{
  return threads > 1 && VectorWork(n, vectors) >= kParallelWork;
}

// True when a loop over lines 1..n of M (plus `vectors` vector entries per line) should open a
// region of `threads` threads.
template <class Lines>
bool UseThreads(int threads, const Lines& M, int n, int vectors)
{
  return threads > 1 && LineWork(M, n, vectors) >= kParallelWork;
}
}
