// UMFPACK with its default control (its own ordering and scaling, its iterative refinement in the
// solve) on a system file: times symbolic, numeric and solve, and prints the result line.
//
//   peer_umfpack <system file>

#include <umfpack.h>

#include "../../Usage.h"
#include "../PeerSystem.h"

// Converts one system to compressed columns and passes it through UMFPACK's symbolic, numeric and
// solve phases, with clock readings around each. Only a symbolic status other than UMFPACK_OK ends
// in a failure line; after the numeric phase a result line is printed whatever its status.
const char* const usage =
  "Usage: peer_umfpack <system file>\n"
  "UMFPACK with its default control on a system file: times symbolic, numeric and solve, and\n"
  "prints its result line \"result <analysis s> <factorization s> <solve s> <backward error>\n"
  "<BLAS list>\" on standard output, or \"failed <reason>\" (exit status 1).\n"
  "  system file   the system file peer_bench writes\n"
  "  -h, --help    this text\n"
  "A child program that peer_bench starts for its side-by-side tables, not one to run by hand.\n";

int main(int argc, char** argv)
{
  kestrolin::bench::AnswerHelp(argc, argv, usage);
  if (argc != 2)
    return peers::PrintFailure("usage: peer_umfpack <system file>");
  try
  {
    const peers::CsrSystem system = peers::ReadSystem(argv[1]);
    const int n = static_cast<int>(system.n);
    std::vector<int32_t> start, rows;
    std::vector<double> values;
    system.ToColumns(start, rows, values);
    double control[UMFPACK_CONTROL], info[UMFPACK_INFO];
    umfpack_di_defaults(control);
    // Both handles start null, so a numeric phase that produces no factors can be told from one
    // that only warns.
    void *symbolic = nullptr, *numeric = nullptr;
    double t0 = peers::Seconds();
    int status = umfpack_di_symbolic(n, n, start.data(), rows.data(), values.data(), &symbolic,
                                     control, info);
    double t1 = peers::Seconds();
    if (status != UMFPACK_OK)
      return peers::PrintFailure("umfpack_di_symbolic status " + std::to_string(status));
    status = umfpack_di_numeric(start.data(), rows.data(), values.data(), symbolic, &numeric,
                                control, info);
    double t2 = peers::Seconds();
    // The status goes to standard error, which leaves standard output to the result line.
    if (status != UMFPACK_OK) // a singular matrix still gives factors that solve to inf/NaN
      fprintf(stderr, "umfpack_di_numeric status %d\n", status);
    std::vector<double> x(n, 0.0);
    // The test is on the handle, not the status, so a singular matrix that still has factors is
    // solved too. Without factors x keeps its zeros and the backward error is that of the zero
    // vector. The solve takes the matrix again because iterative refinement forms residuals with
    // it, so the three column arrays must stay unchanged until here.
    if (numeric != nullptr)
      status = umfpack_di_solve(UMFPACK_A, start.data(), rows.data(), values.data(), x.data(),
                                system.b.data(), numeric, control, info);
    double t3 = peers::Seconds();
    // Freed after the last clock reading, so the release is in none of the times; the numeric
    // handle may still be null here, which UMFPACK accepts.
    umfpack_di_free_symbolic(&symbolic);
    umfpack_di_free_numeric(&numeric);
    peers::PrintResult(t1 - t0, t2 - t1, t3 - t2, system.BackwardError(x));
    return 0;
  }
  catch (const std::exception& error)
  {
    return peers::PrintFailure(error.what());
  }
}
