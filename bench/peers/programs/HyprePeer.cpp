// hypre's conjugate gradients preconditioned by one BoomerAMG V-cycle on a system file, on one MPI
// rank: PCG in the two-norm with relative tolerance 1e-8 (‖r‖ ≤ 1e-8·‖b‖) from x = 0, BoomerAMG
// with HMIS coarsening, extended+i interpolation (at most 4 entries a row), hybrid symmetric
// Gauss–Seidel, no aggressive coarsening, and `functions` unknowns per node (interlaced) for a
// system of several unknowns a node. Times the set-up (the hierarchy) and the solve, and prints the
// iterative result line with the steps, the operator complexity Σ nnz(A_l) / nnz(A_0) and the
// relative residual ‖b − A·x‖₂ / ‖b‖₂ of its answer. hypre's messages are switched off.
//
//   peer_hypre <system file> <functions> [strong threshold, default 0.25]

#include <mpi.h>

#include <HYPRE.h>
#include <HYPRE_krylov.h>
#include <HYPRE_parcsr_ls.h>
#include <_hypre_parcsr_ls.h>

#include "../../Usage.h"
#include "../PeerSystem.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace
{
// Σ nnz(A_l) / nnz(A_0) over the levels of a BoomerAMG set up on one rank; 0 when unknown.
double OperatorComplexity(HYPRE_Solver amg)
{
  hypre_ParAMGData* data = reinterpret_cast<hypre_ParAMGData*>(amg);
  const int levels = hypre_ParAMGDataNumLevels(data);
  hypre_ParCSRMatrix** operators = hypre_ParAMGDataAArray(data);
  if (levels < 1 || operators == nullptr || operators[0] == nullptr)
    return 0.0;
  auto Entries = [](hypre_ParCSRMatrix* A) {
    return static_cast<double>(hypre_CSRMatrixNumNonzeros(hypre_ParCSRMatrixDiag(A))) +
           static_cast<double>(hypre_CSRMatrixNumNonzeros(hypre_ParCSRMatrixOffd(A)));
  };
  double total = 0.0;
  for (int l = 0; l < levels; ++l)
    if (operators[l] != nullptr)
      total += Entries(operators[l]);
  const double fine = Entries(operators[0]);
  return fine > 0 ? total / fine : 0.0;
}

// The threads hypre's loops can use: 1 for a build without OpenMP.
int HypreThreads()
{
#ifdef HYPRE_USING_OPENMP
  return omp_get_max_threads();
#else
  return 1;
#endif
}
}

const char* const usage =
  "Usage: peer_hypre <system file> <functions> [strong threshold]\n"
  "hypre's PCG preconditioned by one BoomerAMG V-cycle on a system file, on one MPI rank, to\n"
  "|b - A*x| <= 1e-8*|b| from x = 0: times the set-up and the solve and prints one line\n"
  "\"iterative <set-up s> <solve s> <steps> <operator complexity, 0: unknown> <relative residual>\n"
  "<threads it can use>\" on standard output, or \"failed <reason>\" (exit status 1).\n"
  "  system file        the system file peer_bench writes\n"
  "  functions          unknowns per node, interlaced\n"
  "  strong threshold   BoomerAMG's strength threshold (default 0.25)\n"
  "  -h, --help         this text\n"
  "A child program that peer_bench starts for its side-by-side tables, not one to run by hand.\n";

int main(int argc, char** argv)
{
  kestrolin::bench::AnswerHelp(argc, argv, usage);
  if (argc < 3 || argc > 4 || atoi(argv[2]) < 1)
    return peers::PrintFailure("usage: peer_hypre <system file> <functions> [strong threshold]");
  const int functions = atoi(argv[2]);
  const double strength = argc > 3 ? atof(argv[3]) : 0.25;
  try
  {
    const peers::CsrSystem system = peers::ReadSystem(argv[1]);
    if (system.n % functions != 0)
      return peers::PrintFailure("the unknowns are not a multiple of the functions");
    const HYPRE_Int n = static_cast<HYPRE_Int>(system.n);

    int mpiArgc = 0;
    char** mpiArgv = nullptr;
    MPI_Init(&mpiArgc, &mpiArgv);
    HYPRE_Init();

    // The matrix and the vectors, all rows on this rank (not timed, as the bench's own conversion
    // of the system is not).
    std::vector<HYPRE_Int> rows(n), sizes(n), columns(system.columns.begin(), system.columns.end());
    for (HYPRE_Int i = 0; i < n; ++i)
    {
      rows[i] = i;
      sizes[i] = static_cast<HYPRE_Int>(system.rowStart[i + 1] - system.rowStart[i]);
    }
    HYPRE_IJMatrix ijMatrix;
    HYPRE_IJMatrixCreate(MPI_COMM_WORLD, 0, n - 1, 0, n - 1, &ijMatrix);
    HYPRE_IJMatrixSetObjectType(ijMatrix, HYPRE_PARCSR);
    HYPRE_IJMatrixSetRowSizes(ijMatrix, sizes.data());
    HYPRE_IJMatrixInitialize(ijMatrix);
    HYPRE_IJMatrixSetValues(ijMatrix, n, sizes.data(), rows.data(), columns.data(),
                            system.values.data());
    HYPRE_IJMatrixAssemble(ijMatrix);
    HYPRE_ParCSRMatrix A;
    HYPRE_IJMatrixGetObject(ijMatrix, reinterpret_cast<void**>(&A));

    std::vector<double> zeros(n, 0.0);
    auto MakeVector = [&](const double* values, HYPRE_IJVector& vector) {
      HYPRE_IJVectorCreate(MPI_COMM_WORLD, 0, n - 1, &vector);
      HYPRE_IJVectorSetObjectType(vector, HYPRE_PARCSR);
      HYPRE_IJVectorInitialize(vector);
      HYPRE_IJVectorSetValues(vector, n, rows.data(), values);
      HYPRE_IJVectorAssemble(vector);
      HYPRE_ParVector object;
      HYPRE_IJVectorGetObject(vector, reinterpret_cast<void**>(&object));
      return object;
    };
    HYPRE_IJVector ijB, ijX;
    HYPRE_ParVector b = MakeVector(system.b.data(), ijB);
    HYPRE_ParVector x = MakeVector(zeros.data(), ijX);

    HYPRE_Solver pcg, amg;
    HYPRE_ParCSRPCGCreate(MPI_COMM_WORLD, &pcg);
    HYPRE_PCGSetTwoNorm(pcg, 1);
    HYPRE_PCGSetTol(pcg, 1e-8);
    HYPRE_PCGSetAbsoluteTol(pcg, 0.0);
    HYPRE_PCGSetRelChange(pcg, 0);
    HYPRE_PCGSetMaxIter(pcg, 1000);
    HYPRE_PCGSetPrintLevel(pcg, 0);
    HYPRE_PCGSetLogging(pcg, 1);

    HYPRE_BoomerAMGCreate(&amg);
    HYPRE_BoomerAMGSetCoarsenType(amg, 10);   // HMIS
    HYPRE_BoomerAMGSetInterpType(amg, 6);     // extended+i
    HYPRE_BoomerAMGSetPMaxElmts(amg, 4);
    HYPRE_BoomerAMGSetStrongThreshold(amg, strength);
    HYPRE_BoomerAMGSetRelaxType(amg, 6);      // hybrid symmetric Gauss–Seidel
    HYPRE_BoomerAMGSetNumSweeps(amg, 1);
    HYPRE_BoomerAMGSetAggNumLevels(amg, 0);   // no aggressive coarsening
    HYPRE_BoomerAMGSetMaxIter(amg, 1);        // one V-cycle per application
    HYPRE_BoomerAMGSetTol(amg, 0.0);
    HYPRE_BoomerAMGSetPrintLevel(amg, 0);
    if (functions > 1)
      HYPRE_BoomerAMGSetNumFunctions(amg, functions);
    HYPRE_PCGSetPrecond(pcg, reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSolve),
                        reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSetup), amg);

    double t0 = peers::Seconds();
    HYPRE_ParCSRPCGSetup(pcg, A, b, x);
    double t1 = peers::Seconds();
    HYPRE_ParCSRPCGSolve(pcg, A, b, x);
    double t2 = peers::Seconds();

    HYPRE_Int steps = 0;
    HYPRE_PCGGetNumIterations(pcg, &steps);
    const double complexity = OperatorComplexity(amg);
    std::vector<double> solution(n);
    HYPRE_IJVectorGetValues(ijX, n, rows.data(), solution.data());

    HYPRE_BoomerAMGDestroy(amg);
    HYPRE_ParCSRPCGDestroy(pcg);
    HYPRE_IJVectorDestroy(ijX);
    HYPRE_IJVectorDestroy(ijB);
    HYPRE_IJMatrixDestroy(ijMatrix);
    HYPRE_Finalize();
    MPI_Finalize();
    peers::PrintIterativeResult(t1 - t0, t2 - t1, static_cast<int>(steps), complexity,
                                system.RelativeResidual(solution), HypreThreads());
    return 0;
  }
  catch (const std::exception& error)
  {
    return peers::PrintFailure(error.what());
  }
}
