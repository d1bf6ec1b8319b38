// KLU with its default settings (block triangular form, AMD ordering, partial pivoting; no BLAS)
// on a system file: times analyze, factor and solve, and prints the result line.
//
//   peer_klu <system file>

#include <klu.h>

#include "../../Usage.h"
#include "../PeerSystem.h"

// Turns the rows of one system into compressed columns and runs KLU's three phases on them, each
// between two clock readings, so reading and converting stay out of the times. The symbolic object
// feeds the factorization, and both objects feed the solve. A failed analysis ends in a failure
// line, a failed factorization still in a result line.
const char* const usage =
  "Usage: peer_klu <system file>\n"
  "KLU with its default settings on a system file: times analyze, factor and solve, and\n"
  "prints its result line \"result <analysis s> <factorization s> <solve s> <backward error>\n"
  "<BLAS list>\" on standard output, or \"failed <reason>\" (exit status 1).\n"
  "  system file   the system file peer_bench writes\n"
  "  -h, --help    this text\n"
  "A child program that peer_bench starts for its side-by-side tables, not one to run by hand.\n";

int main(int argc, char** argv)
{
  kestrolin::bench::AnswerHelp(argc, argv, usage);
  if (argc != 2)
    return peers::PrintFailure("usage: peer_klu <system file>");
  try
  {
    const peers::CsrSystem system = peers::ReadSystem(argv[1]);
    const int n = static_cast<int>(system.n);
    std::vector<int32_t> start, rows;
    std::vector<double> values;
    system.ToColumns(start, rows, values);
    klu_common common;
    // Has to come before the first phase: each later KLU call reads its settings from common and
    // reports its status there.
    klu_defaults(&common);
    double t0 = peers::Seconds();
    klu_symbolic* symbolic = klu_analyze(n, start.data(), rows.data(), &common);
    double t1 = peers::Seconds();
    if (symbolic == nullptr)
      return peers::PrintFailure("klu_analyze status " + std::to_string(common.status));
    klu_numeric* numeric = klu_factor(start.data(), rows.data(), values.data(), symbolic, &common);
    double t2 = peers::Seconds();
    // klu_solve overwrites the right-hand side with the solution, so it works on a copy; system.b
    // stays as read for the backward error. The copy counts towards the solve time.
    std::vector<double> x = system.b;
    if (numeric != nullptr)
      klu_solve(symbolic, numeric, n, 1, x.data(), &common);
    else
      std::fill(x.begin(), x.end(), NAN); // singular: no answer
    double t3 = peers::Seconds();
    klu_free_numeric(&numeric, &common);
    klu_free_symbolic(&symbolic, &common);
    peers::PrintResult(t1 - t0, t2 - t1, t3 - t2, system.BackwardError(x));
    return 0;
  }
  catch (const std::exception& error)
  {
    return peers::PrintFailure(error.what());
  }
}
