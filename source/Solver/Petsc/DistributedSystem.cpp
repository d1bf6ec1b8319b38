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

// The KSP with the defaults (CG + GAMG for a symmetric matrix, GMRES + BoomerAMG otherwise;
// the tolerance on ‖b − A·x‖, the step limit, x₀ as given, but for preonly), then PETSc's options: PETSC_OPTIONS
// and the options file. A method that tests a residual tests the true one where the KSP allows
// (CG: the unpreconditioned norm; GMRES: preconditioned from the right), unless the options
// choose the norm or the side.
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
  objects = new (std::nothrow) Objects;
  std::vector<long long> blockNonzeros;
  BlockRows pack;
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
  }
  catch (std::bad_alloc&)
  {
    delete objects;
    objects = nullptr;
  }
  if (objects == nullptr)
  {
    offsets.clear();
    return Describe(PETSC_ERR_MEM, "distribution");
  }
  if (rank == 0)
  {
    // The largest worker block is packed in one buffer, taken before the workers hear of the
    // build, so that a want of memory here ends the build on rank 0 alone.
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
      delete objects;
      objects = nullptr;
      PetscFailure failure;
      failure.code = PETSC_ERR_SUP;
      Copy(failure.phase, sizeof failure.phase, "distribution");
      snprintf(failure.message, sizeof failure.message,
               "a rank's block of %lld nonzeros exceeds the %i of one message; use more ranks",
               nonzeros, INT_MAX);
      return failure;
    }
    const PetscErrorCode code = size > 1 ? AllocateBlock(pack, rows, nonzeros) : 0;
    if (code != 0)
    {
      delete objects;
      objects = nullptr;
      return Describe(code, "distribution");
    }
    if (size > 1)
      Distributed::SendCommand(Distributed::Command::Build);
  }
  const auto distributionStart = std::chrono::steady_clock::now();
  MPI_Bcast(&settings, sizeof settings, MPI_BYTE, 0, MPI_COMM_WORLD);
  MPI_Bcast(offsets.data(), size + 1, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Bcast(blockNonzeros.data(), size, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
  const PetscInt first = offsets[rank], last = offsets[rank + 1], localRows = last - first;
  localNonzeros = blockNonzeros[rank];
  // Workers take room for their rows; all agree before rank 0 sends any.
  BlockRows block;
  PetscFailure failure =
    Agree(rank != 0 ? AllocateBlock(block, localRows, localNonzeros) : 0, "distribution");
  if (failure.Failed())
  {
    if (rank == 0 && size > 1)
      FreeBlock(pack);
    else if (rank != 0)
      FreeBlock(block);
    return failure;
  }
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
    if (size > 1)
      FreeBlock(pack);
  }
  else
  {
    MPI_Recv(block.lengths, localRows, MPIU_INT, 0, lengthsTag, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
    MPI_Recv(block.columns, static_cast<int>(localNonzeros), MPIU_INT, 0, columnsTag,
             MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    MPI_Recv(block.values, static_cast<int>(localNonzeros), MPIU_SCALAR, 0, valuesTag,
             MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
  times.distribution = SecondsSince(distributionStart);

  const auto assemblyStart = std::chrono::steady_clock::now();
  PetscErrorCode code = 0;
  if (rank == 0)
  {
    // Rank 0's rows come straight from the matrix, each row's columns made 0-based.
    int longest = 0;
    for (int row = first; row < last; ++row)
      longest = PetscMax(longest, matrix->Length(row + 1));
    PetscInt* rowColumns = nullptr;
    code = PetscMalloc1(longest, &rowColumns);
    if (code == 0)
    {
      const CSRMatrix<double>& A = *matrix;
      code = AssembleLocalRows(&objects->A, settings.rows, first, last,
                               [&](PetscInt k, const PetscInt*& columns, const PetscScalar*& values) {
                                 const int i = static_cast<int>(first + k) + 1;
                                 const int* indices = A.Indices(i);
                                 for (int e = 0; e < A.Length(i); ++e)
                                   rowColumns[e] = indices[e + 1] - 1;
                                 columns = rowColumns;
                                 values = A.Values(i) + 1;
                                 return static_cast<PetscInt>(A.Length(i));
                               });
      PetscFree(rowColumns);
    }
  }
  else
  {
    std::vector<PetscInt> rowStart;
    try
    {
      rowStart.resize(static_cast<size_t>(localRows) + 1);
      rowStart[0] = 0;
      for (PetscInt k = 0; k < localRows; ++k)
        rowStart[k + 1] = rowStart[k] + block.lengths[k];
      code = AssembleLocalRows(&objects->A, settings.rows, first, last,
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
  }
  failure = Agree(code, "assembly of the local rows");
  if (failure.Failed())
    return failure;
  failure = Agree(FinishAssembly(objects->A, settings.symmetric != 0), "matrix assembly");
  if (failure.Failed())
    return failure;
  code = MatCreateVecs(objects->A, &objects->x, &objects->b);
  failure = Agree(code, "vectors");
  if (failure.Failed())
    return failure;
  times.assembly = SecondsSince(assemblyStart);

  const auto setUpStart = std::chrono::steady_clock::now();
  failure = Agree(SetUpKsp(&objects->ksp, objects->A, settings), "solver set-up");
  PetscBool given = PETSC_FALSE;
  PetscOptionsHasName(nullptr, nullptr, "-ksp_atol", &given);
  objects->ownTolerance = given == PETSC_TRUE;
  given = PETSC_FALSE;
  PetscOptionsHasName(nullptr, nullptr, "-ksp_max_it", &given);
  objects->ownSteps = given == PETSC_TRUE;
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
