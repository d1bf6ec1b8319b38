// Sequential MUMPS with its default settings (automatic ordering, scaling and, for unsymmetric
// matrices, maximum transversal) on a system file, as an unsymmetric (SYM = 0) or a general
// symmetric (SYM = 2, lower triangle given) matrix: times analysis, factorization and solve, and
// prints the result line. Its messages are switched off.
//
//   peer_mumps <system file> <0 | 2>

#include <dmumps_c.h>
#include <mpi.h>

#include "../../Usage.h"
#include "../PeerSystem.h"

namespace
{
const int kUseCommWorld = -987654; // MUMPS's code for MPI_COMM_WORLD from C

void Call(DMUMPS_STRUC_C& id, int job)
{
  id.job = job;
  dmumps_c(&id);
}
}

const char* const usage =
  "Usage: peer_mumps <system file> <0 | 2>\n"
  "Sequential MUMPS with its default settings on a system file: times analysis, factorization\n"
  "and solve, and prints its result line \"result <analysis s> <factorization s> <solve s>\n"
  "<backward error> <BLAS list>\" on standard output, or \"failed <reason>\" (exit status 1).\n"
  "  system file   the system file peer_bench writes\n"
  "  0 | 2         MUMPS's SYM: 0 unsymmetric, 2 general symmetric (the lower triangle given)\n"
  "  -h, --help    this text\n"
  "A child program that peer_bench starts for its side-by-side tables, not one to run by hand.\n";

int main(int argc, char** argv)
{
  kestrolin::bench::AnswerHelp(argc, argv, usage);
  if (argc != 3 || (strcmp(argv[2], "0") != 0 && strcmp(argv[2], "2") != 0))
    return peers::PrintFailure("usage: peer_mumps <system file> <0 | 2>");
  const int sym = atoi(argv[2]);
  try
  {
    const peers::CsrSystem system = peers::ReadSystem(argv[1]);
    // Coordinates, 1-based; the lower triangle only for SYM = 2 (MUMPS sums the entries given).
    std::vector<MUMPS_INT> irn, jcn;
    std::vector<double> a;
    for (int64_t i = 0; i < system.n; ++i)
      for (int64_t k = system.rowStart[i]; k < system.rowStart[i + 1]; ++k)
        if (sym == 0 || system.columns[k] <= i)
        {
          irn.push_back(static_cast<MUMPS_INT>(i + 1));
          jcn.push_back(system.columns[k] + 1);
          a.push_back(system.values[k]);
        }
    std::vector<double> x = system.b;

    int mpiArgc = 0;
    char** mpiArgv = nullptr;
    MPI_Init(&mpiArgc, &mpiArgv);
    DMUMPS_STRUC_C id;
    memset(&id, 0, sizeof id);
    id.comm_fortran = kUseCommWorld;
    id.par = 1;
    id.sym = sym;
    Call(id, -1);
    id.icntl[0] = -1; // error, diagnostic, global messages and their level: off
    id.icntl[1] = -1;
    id.icntl[2] = -1;
    id.icntl[3] = 0;
    id.n = static_cast<MUMPS_INT>(system.n);
    id.nnz = static_cast<MUMPS_INT8>(a.size());
    id.irn = irn.data();
    id.jcn = jcn.data();
    id.a = a.data();
    id.rhs = x.data();
    double t0 = peers::Seconds();
    Call(id, 1);
    double t1 = peers::Seconds();
    int failure = id.infog[0];
    if (failure >= 0)
      Call(id, 2);
    double t2 = peers::Seconds();
    if (failure >= 0 && id.infog[0] >= 0)
      Call(id, 3);
    double t3 = peers::Seconds();
    if (failure >= 0)
      failure = id.infog[0];
    Call(id, -2);
    MPI_Finalize();
    if (failure < 0)
    {
      std::fill(x.begin(), x.end(), NAN);
      fprintf(stderr, "MUMPS INFOG(1) = %d\n", failure);
    }
    peers::PrintResult(t1 - t0, t2 - t1, t3 - t2, system.BackwardError(x));
    return 0;
  }
  catch (const std::exception& error)
  {
    return peers::PrintFailure(error.what());
  }
}
