#include "Solver/Petsc/DistributedSystem.h"

#include <mpi.h>
#include <petscksp.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <new>
#include <string>

#include "Solver/Petsc/Mpi/Commands.h"
#include "Solver/Petsc/Mpi/HostMemory.h"
#include "Solver/Petsc/RowBlocks.h"

namespace kestrolin
{
static_assert(kPetscOutOfMemory == PETSC_ERR_MEM, "PETSc's code of a want of memory");
static_assert(kPetscDivergedSteps == KSP_DIVERGED_ITS, "PETSc's reason of a step limit");

namespace
{
const int failureTag = 7010;
const int lengthsTag = 7011;
const int columnsTag = 7012;
const int valuesTag = 7013;

double SecondsSince(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int WorldRank()
{
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank;
}

int WorldSize()
{
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  return size;
}

void Copy(char* to, size_t room, const char* from)
{
  snprintf(to, room, "%s", from != nullptr ? from : "");
}

// The failure of this rank's `code`, in PETSc's words.
PetscFailure Describe(PetscErrorCode code, const char* phase)
{
  PetscFailure failure;
  failure.code = static_cast<int>(code);
  failure.rank = WorldRank();
  Copy(failure.phase, sizeof failure.phase, phase);
  const char* text = nullptr;
  char* specific = nullptr;
  PetscErrorMessage(code, &text, &specific);
  snprintf(failure.message, sizeof failure.message, "%s%s%s", text != nullptr ? text : "error",
           specific != nullptr && specific[0] != '\0' ? ": " : "",
           specific != nullptr ? specific : "");
  // PETSc's messages may end in a line break; the log line is one line.
  for (char* c = failure.message; *c != '\0'; ++c)
    if (*c == '\n' || *c == '\r')
      *c = ' ';
  return failure;
}

// Every rank's outcome of a phase: the first failing rank by severity (out of memory first)
// tells rank 0 its message; every rank learns that the phase failed. Rank 0's memory limit
// (KESTROLIN_MEMORY_LIMIT), which counts PETSc's heap there, is checked here, where all ranks can
// stop together.
PetscFailure Agree(PetscErrorCode code, const char* phase)
{
  const int rank = WorldRank();
  if (code == 0 && rank == 0 && HostMemory::OverLimit())
    code = PETSC_ERR_MEM;
  struct
  {
    int priority;
    int rank;
  } mine, first;
  mine.priority = code == 0 ? 0 : (code == PETSC_ERR_MEM ? INT_MAX : static_cast<int>(code));
  mine.rank = rank;
  MPI_Allreduce(&mine, &first, 1, MPI_2INT, MPI_MAXLOC, MPI_COMM_WORLD);
  PetscFailure failure;
  if (first.priority == 0)
    return failure;
  if (rank == first.rank)
    failure = Describe(code, phase);
  if (first.rank != 0)
  {
    if (rank == first.rank)
      MPI_Send(&failure, sizeof failure, MPI_BYTE, 0, failureTag, MPI_COMM_WORLD);
    else if (rank == 0)
      MPI_Recv(&failure, sizeof failure, MPI_BYTE, first.rank, failureTag, MPI_COMM_WORLD,
               MPI_STATUS_IGNORE);
  }
  if (failure.code == 0)
  {
    failure.code = first.priority;
    failure.rank = first.rank;
    Copy(failure.phase, sizeof failure.phase, phase);
  }
  return failure;
}

// Rows of one rank's block: row k (0-based in the block) has lengths[k] entries; columns are
// 0-based global indices.
struct BlockRows
{
  PetscInt* lengths = nullptr;
  PetscInt* columns = nullptr;
  PetscScalar* values = nullptr;
};

PetscErrorCode AllocateBlock(BlockRows& block, PetscInt rows, PetscInt nonzeros)
{
  PetscFunctionBeginUser;
  PetscCall(PetscMalloc3(rows, &block.lengths, nonzeros, &block.columns, nonzeros, &block.values));
  PetscFunctionReturn(0);
}

PetscErrorCode FreeBlock(BlockRows& block)
{
  PetscFunctionBeginUser;
  PetscCall(PetscFree3(block.lengths, block.columns, block.values));
  PetscFunctionReturn(0);
}

// Rank 0 packs rows first..last−1 of the 1-based matrix into `block`.
void Pack(const CSRMatrix<double>& A, int first, int last, BlockRows& block)
{
  PetscInt at = 0;
  for (int row = first; row < last; ++row)
  {
    const int i = row + 1;
    const int length = A.Length(i);
    block.lengths[row - first] = length;
    const int* columns = A.Indices(i);
    const double* values = A.Values(i);
    for (int k = 1; k <= length; ++k, ++at)
    {
      block.columns[at] = columns[k] - 1;
      block.values[at] = values[k];
    }
  }
}

// The parallel matrix of this rank's rows first..last−1, preallocated exactly: `row(k, columns,
// values)` gives local row k's length and points at its 0-based columns and its values.
template <class RowSource>
PetscErrorCode AssembleLocalRows(Mat* A, PetscInt n, PetscInt first, PetscInt last,
                                 const RowSource& row)
{
  PetscFunctionBeginUser;
  const PetscInt rows = last - first;
  PetscInt *diagonal, *offDiagonal;
  PetscCall(PetscMalloc2(rows, &diagonal, rows, &offDiagonal));
  for (PetscInt k = 0; k < rows; ++k)
  {
    const PetscInt* columns;
    const PetscScalar* values;
    const PetscInt length = row(k, columns, values);
    diagonal[k] = 0;
    for (PetscInt e = 0; e < length; ++e)
      diagonal[k] += (columns[e] >= first && columns[e] < last) ? 1 : 0;
    offDiagonal[k] = length - diagonal[k];
  }
  PetscCall(MatCreate(PETSC_COMM_WORLD, A));
  PetscCall(MatSetSizes(*A, rows, rows, n, n));
  PetscCall(MatSetType(*A, MATMPIAIJ));
  PetscCall(MatMPIAIJSetPreallocation(*A, 0, diagonal, 0, offDiagonal));
  PetscCall(PetscFree2(diagonal, offDiagonal));
  for (PetscInt k = 0; k < rows; ++k)
  {
    const PetscInt* columns;
    const PetscScalar* values;
    const PetscInt length = row(k, columns, values);
    const PetscInt global = first + k;
    PetscCall(MatSetValues(*A, 1, &global, length, columns, values, INSERT_VALUES));
  }
  PetscFunctionReturn(0);
}

PetscErrorCode FinishAssembly(Mat A, bool symmetric)
{
  PetscFunctionBeginUser;
  PetscCall(MatAssemblyBegin(A, MAT_FINAL_ASSEMBLY));
  PetscCall(MatAssemblyEnd(A, MAT_FINAL_ASSEMBLY));
  if (symmetric)
  {
    PetscCall(MatSetOption(A, MAT_SYMMETRIC, PETSC_TRUE));
    PetscCall(MatSetOption(A, MAT_SYMMETRY_ETERNAL, PETSC_TRUE));
  }
  PetscFunctionReturn(0);
}

bool TypeIs(const char* type, const char* name)
{
  return type != nullptr && strcmp(type, name) == 0;
}

// PETSc's options as they were at the first build, then the options file's, and MUMPS's workspace.
PetscErrorCode ResetOptions(const PetscBuildSettings& settings)
{
  PetscFunctionBeginUser;
  // Every build starts from PETSc's options as they were at its start, so that what an options
  // file or a session inserted does not stay for the builds (and sessions) after it.
  static std::string startOptions;
  static bool startKept = false;
  if (!startKept)
  {
    char* all = nullptr;
    PetscCall(PetscOptionsGetAll(nullptr, &all));
    startOptions = all != nullptr ? all : "";
    PetscCall(PetscFree(all));
    startKept = true;
  }
  PetscCall(PetscOptionsClear(nullptr));
  if (!startOptions.empty())
    PetscCall(PetscOptionsInsertString(nullptr, startOptions.c_str()));
  if (settings.options[0] != '\0')
    PetscCall(PetscOptionsInsertString(nullptr, settings.options));
  // MUMPS's default workspace runs short on matrices that delay many pivots (INFOG(1) = -9).
  PetscBool workspaceGiven;
  PetscCall(PetscOptionsHasName(nullptr, nullptr, "-mat_mumps_icntl_14", &workspaceGiven));
  if (!workspaceGiven)
    PetscCall(PetscOptionsSetValue(nullptr, "-mat_mumps_icntl_14", "50"));
  PetscFunctionReturn(0);
}

// The KSP with the defaults (CG + GAMG for a symmetric matrix, GMRES + BoomerAMG otherwise;
// the tolerance on ‖b − A·x‖, the step limit, x₀ as given, but for preonly), then PETSc's options:
// PETSC_OPTIONS and the options file. A method that tests a residual tests the true one where the
// KSP allows (CG: the unpreconditioned norm; GMRES: preconditioned from the right), unless the
// options choose the norm or the side.
PetscErrorCode SetUpKsp(KSP* ksp, Mat A, const PetscBuildSettings& settings)
{
  PetscFunctionBeginUser;
  PetscCall(KSPCreate(PETSC_COMM_WORLD, ksp));
  PetscCall(KSPSetOperators(*ksp, A, A));
  PC pc;
  PetscCall(KSPGetPC(*ksp, &pc));
  if (settings.symmetric)
  {
    PetscCall(KSPSetType(*ksp, KSPCG));
    PetscCall(PCSetType(pc, PCGAMG));
  }
  else
  {
    PetscCall(KSPSetType(*ksp, KSPGMRES));
    PetscCall(PCSetType(pc, PCHYPRE));
    PetscCall(PCHYPRESetType(pc, "boomeramg"));
  }
  // No relative test of PETSc's: its ‖b‖ would count the fixed equations. Every solve sets the
  // absolute tolerance its caller derived (Solve); a divergence factor of 0 never stops.
  PetscCall(KSPSetTolerances(*ksp, 0.0, settings.tolerance,
                             settings.divergenceFactor > 0 ? settings.divergenceFactor : 1e300,
                             settings.maxSteps));
  PetscCall(KSPSetInitialGuessNonzero(*ksp, PETSC_TRUE));
  PetscCall(ResetOptions(settings));
  PetscCall(KSPSetFromOptions(*ksp));
  KSPType type;
  PetscCall(KSPGetType(*ksp, &type));
  PetscBool normGiven, sideGiven;
  PetscCall(PetscOptionsHasName(nullptr, nullptr, "-ksp_norm_type", &normGiven));
  PetscCall(PetscOptionsHasName(nullptr, nullptr, "-ksp_pc_side", &sideGiven));
  if (!normGiven && TypeIs(type, KSPCG))
    PetscCall(KSPSetNormType(*ksp, KSP_NORM_UNPRECONDITIONED));
  if (!sideGiven && TypeIs(type, KSPGMRES))
    PetscCall(KSPSetPCSide(*ksp, PC_RIGHT));
  // preonly applies the preconditioner once, to b: it takes no initial guess.
  if (TypeIs(type, KSPPREONLY))
    PetscCall(KSPSetInitialGuessNonzero(*ksp, PETSC_FALSE));
  PetscCall(KSPSetUp(*ksp));
  PetscFunctionReturn(0);
}

// Rank 0: row blocks balanced by nonzeros, and their nonzeros (workers size both); false: no room
bool PlanBlocks(const CSRMatrix<double>* matrix, int rank, int size, std::vector<int>& offsets,
                std::vector<long long>& blockNonzeros)
{
  try
  {
    blockNonzeros.assign(static_cast<size_t>(size), 0);
    offsets.assign(static_cast<size_t>(size) + 1, 0);
    if (rank == 0)
    {
      std::vector<int> lengths(static_cast<size_t>(matrix->Rows()));
      for (int i = 1; i <= matrix->Rows(); ++i)
        lengths[static_cast<size_t>(i - 1)] = matrix->Length(i);
      offsets = RowBlocks(lengths, size);
      for (int p = 0; p < size; ++p)
        for (int row = offsets[p]; row < offsets[p + 1]; ++row)
          blockNonzeros[p] += lengths[static_cast<size_t>(row)];
    }
    return true;
  }
  catch (std::bad_alloc&)
  {
    return false;
  }
}

// Rank 0: room for the largest worker block, or why the build ends on rank 0 alone.
PetscFailure TakePackBuffer(const std::vector<int>& offsets,
                            const std::vector<long long>& blockNonzeros, BlockRows& pack)
{
  // Taken before the workers hear of the build, a want of memory here ends it on rank 0 alone.
  const int size = static_cast<int>(blockNonzeros.size());
  PetscInt rows = 0;
  long long nonzeros = 0;
  for (int p = 1; p < size; ++p)
  {
    rows = PetscMax(rows, offsets[p + 1] - offsets[p]);
    nonzeros = PetscMax(nonzeros, blockNonzeros[p]);
  }
  if (nonzeros > INT_MAX)
  {
    // MPI counts are int: such a block cannot travel in one message.
    PetscFailure failure;
    failure.code = PETSC_ERR_SUP;
    Copy(failure.phase, sizeof failure.phase, "distribution");
    snprintf(failure.message, sizeof failure.message,
             "a rank's block of %lld nonzeros exceeds the %i of one message; use more ranks",
             nonzeros, INT_MAX);
    return failure;
  }
  const PetscErrorCode code = size > 1 ? AllocateBlock(pack, rows, nonzeros) : 0;
  return code != 0 ? Describe(code, "distribution") : PetscFailure();
}

// Rank 0 packs every worker's rows in turn into `pack` and sends them; a worker receives its own.
void ExchangeBlocks(const CSRMatrix<double>* matrix, const std::vector<int>& offsets,
                    const std::vector<long long>& blockNonzeros, BlockRows& pack, BlockRows& block)
{
  const int rank = WorldRank(), size = WorldSize();
  if (rank == 0)
  {
    for (int p = 1; p < size; ++p)
    {
      const int rows = offsets[p + 1] - offsets[p];
      const int nonzeros = static_cast<int>(blockNonzeros[p]);
      Pack(*matrix, offsets[p], offsets[p + 1], pack);
      MPI_Send(pack.lengths, rows, MPIU_INT, p, lengthsTag, MPI_COMM_WORLD);
      MPI_Send(pack.columns, nonzeros, MPIU_INT, p, columnsTag, MPI_COMM_WORLD);
      MPI_Send(pack.values, nonzeros, MPIU_SCALAR, p, valuesTag, MPI_COMM_WORLD);
    }
    return;
  }
  const int rows = offsets[rank + 1] - offsets[rank];
  const int nonzeros = static_cast<int>(blockNonzeros[rank]);
  MPI_Recv(block.lengths, rows, MPIU_INT, 0, lengthsTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  MPI_Recv(block.columns, nonzeros, MPIU_INT, 0, columnsTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  MPI_Recv(block.values, nonzeros, MPIU_SCALAR, 0, valuesTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
}

// Every rank: rank 0's settings and plan, room for each worker's block agreed by all, the blocks.
PetscFailure DistributeRows(const CSRMatrix<double>* matrix, PetscBuildSettings& settings,
                            std::vector<int>& offsets, std::vector<long long>& blockNonzeros,
                            BlockRows& pack, BlockRows& block)
{
  const int rank = WorldRank(), size = WorldSize();
  MPI_Bcast(&settings, sizeof settings, MPI_BYTE, 0, MPI_COMM_WORLD);
  MPI_Bcast(offsets.data(), size + 1, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Bcast(blockNonzeros.data(), size, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
  const PetscInt localRows = offsets[rank + 1] - offsets[rank];
  const PetscFailure failure =
    Agree(rank != 0 ? AllocateBlock(block, localRows, blockNonzeros[rank]) : 0, "distribution");
  if (failure.Failed())
  {
    if (rank == 0 && size > 1)
      FreeBlock(pack);
    else if (rank != 0)
      FreeBlock(block);
    return failure;
  }
  ExchangeBlocks(matrix, offsets, blockNonzeros, pack, block);
  if (rank == 0 && size > 1)
    FreeBlock(pack);
  return failure;
}

// Rank 0's rows first..last−1 (of n) into the parallel matrix, straight from the 1-based matrix.
PetscErrorCode AssembleMatrixRows(Mat* A, const CSRMatrix<double>& matrix, PetscInt n,
                                  PetscInt first, PetscInt last)
{
  int longest = 0;
  for (PetscInt row = first; row < last; ++row)
    longest = PetscMax(longest, matrix.Length(static_cast<int>(row) + 1));
  PetscInt* rowColumns = nullptr;
  PetscErrorCode code = PetscMalloc1(longest, &rowColumns);
  if (code != 0)
    return code;
  code = AssembleLocalRows(A, n, first, last,
                           [&](PetscInt k, const PetscInt*& columns, const PetscScalar*& values) {
                             const int i = static_cast<int>(first + k) + 1;
                             const int* indices = matrix.Indices(i);
                             for (int e = 0; e < matrix.Length(i); ++e)
                               rowColumns[e] = indices[e + 1] - 1;
                             columns = rowColumns;
                             values = matrix.Values(i) + 1;
                             return static_cast<PetscInt>(matrix.Length(i));
                           });
  PetscFree(rowColumns);
  return code;
}

// A worker's received rows first..last−1 (of n) into the parallel matrix; frees the block.
PetscErrorCode AssembleBlockRows(Mat* A, BlockRows& block, PetscInt n, PetscInt first,
                                 PetscInt last)
{
  const PetscInt localRows = last - first;
  PetscErrorCode code = 0;
  std::vector<PetscInt> rowStart;
  try
  {
    rowStart.resize(static_cast<size_t>(localRows) + 1);
    rowStart[0] = 0;
    for (PetscInt k = 0; k < localRows; ++k)
      rowStart[k + 1] = rowStart[k] + block.lengths[k];
    code = AssembleLocalRows(A, n, first, last,
                             [&](PetscInt k, const PetscInt*& columns, const PetscScalar*& values) {
                               columns = block.columns + rowStart[k];
                               values = block.values + rowStart[k];
                               return block.lengths[k];
                             });
  }
  catch (std::bad_alloc&)
  {
    code = PETSC_ERR_MEM;
  }
  FreeBlock(block);
  return code;
}

// Every rank's rows into the assembled parallel matrix A, then x and b; all agree after each step.
PetscFailure AssembleSystem(Mat* A, Vec* x, Vec* b, const CSRMatrix<double>* matrix,
                            BlockRows& block, const PetscBuildSettings& settings,
                            const std::vector<int>& offsets)
{
  const int rank = WorldRank();
  const PetscInt first = offsets[rank], last = offsets[rank + 1];
  const PetscErrorCode code = rank == 0
                                ? AssembleMatrixRows(A, *matrix, settings.rows, first, last)
                                : AssembleBlockRows(A, block, settings.rows, first, last);
  PetscFailure failure = Agree(code, "assembly of the local rows");
  if (failure.Failed())
    return failure;
  failure = Agree(FinishAssembly(*A, settings.symmetric != 0), "matrix assembly");
  if (failure.Failed())
    return failure;
  return Agree(MatCreateVecs(*A, x, b), "vectors");
}

// Whether PETSc's options, as they now stand, name `option`.
bool OptionGiven(const char* option)
{
  PetscBool given = PETSC_FALSE;
  PetscOptionsHasName(nullptr, nullptr, option, &given);
  return given == PETSC_TRUE;
}
}

struct DistributedSystem::Objects
{
  Mat A = nullptr;
  Vec x = nullptr, b = nullptr;
  KSP ksp = nullptr;
  // PETSc's options gave the KSP its own absolute tolerance or step limit: the solves keep them.
  bool ownTolerance = false, ownSteps = false;
};

DistributedSystem::~DistributedSystem()
{
  Release();
}

void DistributedSystem::Release()
{
  if (objects == nullptr)
    return;
  if (WorldRank() == 0 && WorldSize() > 1)
    Distributed::SendCommand(Distributed::Command::Release);
  KSPDestroy(&objects->ksp);
  VecDestroy(&objects->x);
  VecDestroy(&objects->b);
  MatDestroy(&objects->A);
  delete objects;
  objects = nullptr;
}

PetscFailure DistributedSystem::Build(const CSRMatrix<double>* matrix, PetscBuildSettings& settings,
                                      PetscBuildTimes& times)
{
  Release();
  const int rank = WorldRank(), size = WorldSize();
  std::vector<long long> blockNonzeros;
  objects = new (std::nothrow) Objects;
  if (objects == nullptr || !PlanBlocks(matrix, rank, size, offsets, blockNonzeros))
  {
    delete objects;
    objects = nullptr;
    offsets.clear();
    return Describe(PETSC_ERR_MEM, "distribution");
  }
  BlockRows pack, block;
  if (rank == 0)
  {
    const PetscFailure refusal = TakePackBuffer(offsets, blockNonzeros, pack);
    if (refusal.Failed())
    {
      delete objects;
      objects = nullptr;
      return refusal;
    }
    if (size > 1)
      Distributed::SendCommand(Distributed::Command::Build);
  }
  const auto distributionStart = std::chrono::steady_clock::now();
  PetscFailure failure = DistributeRows(matrix, settings, offsets, blockNonzeros, pack, block);
  localNonzeros = blockNonzeros[rank];
  if (failure.Failed())
    return failure;
  times.distribution = SecondsSince(distributionStart);

  const auto assemblyStart = std::chrono::steady_clock::now();
  failure = AssembleSystem(&objects->A, &objects->x, &objects->b, matrix, block, settings, offsets);
  if (failure.Failed())
    return failure;
  times.assembly = SecondsSince(assemblyStart);

  const auto setUpStart = std::chrono::steady_clock::now();
  failure = Agree(SetUpKsp(&objects->ksp, objects->A, settings), "solver set-up");
  objects->ownTolerance = OptionGiven("-ksp_atol");
  objects->ownSteps = OptionGiven("-ksp_max_it");
  times.setUp = SecondsSince(setUpStart);
  if (failure.Failed())
    return failure;
  KSPType ksp;
  PCType pc;
  PC preconditioner;
  KSPGetType(objects->ksp, &ksp);
  KSPGetPC(objects->ksp, &preconditioner);
  PCGetType(preconditioner, &pc);
  Copy(kspType, sizeof kspType, ksp);
  Copy(pcType, sizeof pcType, pc);
  return failure;
}

PetscFailure DistributedSystem::Solve(const double* rightHandSide, double* solution,
                                      PetscSolveLimits limits, PetscSolveFigures& figures)
{
  const int rank = WorldRank(), size = WorldSize();
  if (rank == 0 && size > 1)
    Distributed::SendCommand(Distributed::Command::Solve);
  MPI_Bcast(&limits, sizeof limits, MPI_BYTE, 0, MPI_COMM_WORLD);
  // PETSC_DEFAULT leaves a tolerance as it is: PETSc's options, when they gave one, stay.
  KSPSetTolerances(objects->ksp, PETSC_DEFAULT,
                   objects->ownTolerance ? PETSC_DEFAULT : limits.tolerance, PETSC_DEFAULT,
                   objects->ownSteps ? PETSC_DEFAULT : PetscMax(limits.maxSteps, 1));
  std::vector<int> counts(static_cast<size_t>(size));
  for (int p = 0; p < size; ++p)
    counts[p] = offsets[p + 1] - offsets[p];
  const auto scatterStart = std::chrono::steady_clock::now();
  PetscScalar *b, *x;
  VecGetArray(objects->b, &b);
  VecGetArray(objects->x, &x);
  MPI_Scatterv(rightHandSide, counts.data(), offsets.data(), MPIU_SCALAR, b, counts[rank],
               MPIU_SCALAR, 0, MPI_COMM_WORLD);
  MPI_Scatterv(solution, counts.data(), offsets.data(), MPIU_SCALAR, x, counts[rank],
               MPIU_SCALAR, 0, MPI_COMM_WORLD);
  VecRestoreArray(objects->b, &b);
  VecRestoreArray(objects->x, &x);
  figures.scatter = SecondsSince(scatterStart);

  const auto solveStart = std::chrono::steady_clock::now();
  PetscFailure failure = Agree(KSPSolve(objects->ksp, objects->b, objects->x), "solve");
  figures.solve = SecondsSince(solveStart);
  if (failure.Failed())
    return failure;
  KSPConvergedReason reason;
  PetscInt steps;
  PetscReal norm;
  KSPType type;
  KSPGetConvergedReason(objects->ksp, &reason);
  KSPGetIterationNumber(objects->ksp, &steps);
  KSPGetResidualNorm(objects->ksp, &norm);
  KSPGetType(objects->ksp, &type);
  figures.reason = static_cast<int>(reason);
  const char* name = KSPConvergedReasons[reason];
  Copy(figures.reasonName, sizeof figures.reasonName, name != nullptr ? name : "UNKNOWN");
  figures.steps = static_cast<int>(steps);
  figures.residualNorm = static_cast<double>(norm);
  figures.direct = TypeIs(type, KSPPREONLY);

  const auto gatherStart = std::chrono::steady_clock::now();
  const PetscScalar* answer;
  VecGetArrayRead(objects->x, &answer);
  MPI_Gatherv(answer, counts[rank], MPIU_SCALAR, solution, counts.data(), offsets.data(),
              MPIU_SCALAR, 0, MPI_COMM_WORLD);
  VecRestoreArrayRead(objects->x, &answer);
  figures.gather = SecondsSince(gatherStart);
  return failure;
}
}
