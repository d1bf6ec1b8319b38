/*
 * Prints what is known about a solve to standard error and counts the values of an answer that are
 * not finite. The functions share no state, and each ratio is formed only after its denominator is
 * found not to be zero.
 */
#include "AnswerReport.h"

#include <stdio.h>

#include <cmath>

using namespace kestrolin;

int NotFinite(const std::vector<double>& solution)
{
  int count = 0;
  // std::isfinite is false for NaN and both infinities, so {1, NaN, -inf} counts 2; an empty
  // answer counts 0.
  for (double value : solution)
    count += std::isfinite(value) ? 0 : 1;
  return count;
}

void PrintStatus(int solve, const Wire::Status& status)
{
  fprintf(stderr,
          "matrix_client: solve %d status: %s, %d steps, ||b-A*x|| = %.3e, ||b|| = %.3e, "
          "backward error %.3e, build %.3f s, solve %.3f s, peak memory %llu bytes\n",
          solve, Wire::OutcomeName(status.outcome), status.steps, status.residualNorm,
          status.rightHandSideNorm, status.backwardError, status.buildSeconds,
          status.solveSeconds, static_cast<unsigned long long>(status.peakMemory));
}

void PrintAnswer(int solve, double seconds, const Wire::Status* status)
{
  // The null test comes first because both other branches read the record.
  if (status == nullptr)
    fprintf(stderr,
            "matrix_client: solve %d answered in %.3f s (the stream asks for no status: the "
            "server's relative residual is not known)\n",
            solve, seconds);
  else if (status->rightHandSideNorm == 0.0)
    fprintf(stderr,
            "matrix_client: solve %d answered in %.3f s, b = 0 in the server's status "
            "(||b-A*x|| = %.3e)\n",
            solve, seconds, status->residualNorm);
  else
    fprintf(stderr,
            "matrix_client: solve %d answered in %.3f s, relative residual %.3e (the server's "
            "||b-A*x|| / ||b|| of its status)\n",
            solve, seconds, status->residualNorm / status->rightHandSideNorm);
}

void PrintCheck(int solve, const char* source, const FreeResidual& sums)
{
  // The sums are squares, so one root of their quotient gives the ratio of the norms: 4e-12 over 4
  // prints 1.000e-06. With b = 0 the residual norm itself is printed.
  if (sums.rightHandSide2 == 0.0)
    fprintf(stderr,
            "matrix_client: solve %d, check against the %s system: ||b - A x|| = %.3e over the "
            "free equations, where b = 0\n",
            solve, source, std::sqrt(sums.residual2));
  else
    fprintf(stderr,
            "matrix_client: solve %d, check against the %s system: ||b - A x|| / ||b|| = %.3e "
            "over the free equations (b as given, the fixed equations at their values)\n",
            solve, source, std::sqrt(sums.residual2 / sums.rightHandSide2));
}
