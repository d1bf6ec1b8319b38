#include "Server/CommandLoop.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "Basic/Log.h"
#include "Basic/PeerWatch.h"
#include "Solver/Krylov/KrylovSteps.h"
#include "Basic/Memory.h"
#include "Basic/Trace.h"
#include "Container/CopyMatrix.h"
#include "Solver/CreateSolver.h"
#include "Solver/MethodNames.h"
#include "Solver/Direct/DirectSolver.h"
#include "Solver/Selection/CandidateBuild.h"
#include "Solver/Selection/MatrixFigures.h"
#include "Solver/SolverCatalogue.h"
#include "Server/ProtocolError.h"
#include "Server/Report.h"
#include "Server/SettingsText.h"
#include "Wire/CommandLine.h"
#include "Wire/Protocol.h"

namespace kestrolin
{
namespace
{
const char* CommandName(int command)
{
  const char* name = Wire::CommandName(command);
  return name != nullptr ? name : "Command";
}

// Arrays arrive as one block in place; only a big-endian host turns their bytes around.
void ReadIntegers(File& pipe, int* values, int count)
{
  pipe.Read(values, Wire::integerBytes * static_cast<size_t>(count));
  Wire::FromWire(values, Wire::integerBytes, static_cast<size_t>(count));
}

void ReadReals(File& pipe, double* values, int count)
{
  pipe.Read(values, Wire::realBytes * static_cast<size_t>(count));
  Wire::FromWire(values, Wire::realBytes, static_cast<size_t>(count));
}

// The "[Error]" line of a failure no earlier line has named; the exception is the one in flight.
// `command` is the command being executed, or -1 while its code byte is read.
void LogFailure(int command)
{
  const char* name = CommandName(command);
  try
  {
    throw;
  }
  catch (File::ExceptionEOF&)
  {
    if (command < 0)
      Log(1, "[Error] The data stream ended without Stop");
    else
      Log(1, "[Error] %s: the data stream ended before the command was complete", name);
  }
  catch (File::ExceptionRead&)
  {
    if (command < 0)
      Log(1, "[Error] The data stream cannot be read");
    else
      Log(1, "[Error] %s: the data stream cannot be read", name);
  }
  catch (File::ExceptionWrite&)
  {
    Log(1, "[Error] %s: the result pipe cannot be written; the client has closed it", name);
  }
  catch (File::ExceptionFlush&)
  {
    Log(1, "[Error] %s: the result pipe cannot be written; the client has closed it", name);
  }
  catch (PeerWatch::Gone&)
  {
    Log(1, "[Error] %s: the client has gone (nobody reads the result pipe); the work stopped",
        name);
  }
  catch (Memory::Exception&)
  {
    if (Memory::Limit() != 0)
      Log(1, "[Error] %s: out of memory (the memory limit is %llu bytes)", name,
          static_cast<unsigned long long>(Memory::Limit()));
    else
      Log(1, "[Error] %s: out of memory", name);
  }
  catch (Exception&)
  {
    Log(1, "[Error] %s: the command failed", name);
  }
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Wire::Outcome WireOutcome(SolveResult outcome)
{
  switch (outcome)
  {
  case SolveResult::Valid: return Wire::Outcome::Valid;
  case SolveResult::NotConverged: return Wire::Outcome::NotConverged;
  case SolveResult::Breakdown: return Wire::Outcome::Breakdown;
  case SolveResult::Inaccurate: return Wire::Outcome::Inaccurate;
  case SolveResult::Refused: return Wire::Outcome::Refused;
  }
  return Wire::Outcome::Inaccurate;
}

// True when indices[1..length] ascend strictly.
bool StrictlyAscending(const int* indices, int length)
{
  for (int k = 2; k <= length; ++k)
    if (indices[k] <= indices[k - 1])
      return false;
  return true;
}

// A line of the automatic method: logged at level 1 and kept in `notes` (the Reason the client
// may ask for) as long as the notes of the build and the solve, `other`, stay within its limit.
void AutomaticNote(std::string& notes, const std::string& other, const char* format, ...)
  __attribute__((format(printf, 3, 4)));
void AutomaticNote(std::string& notes, const std::string& other, const char* format, ...)
{
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  Log(1, "%s", line);
  const size_t length = strlen(line);
  if (notes.size() + other.size() + length + 1 <= static_cast<size_t>(Wire::reasonTextLimit))
  {
    notes.append(line, length);
    notes.push_back('\n');
  }
}

// "Cholesky, PivotingLDLT" for the candidates after `from`; "none" when there is none.
std::string CandidatesAfter(const std::vector<Candidate>& candidates, size_t from)
{
  std::string text;
  for (size_t k = from + 1; k < candidates.size(); ++k)
    text += std::string(text.empty() ? "" : ", ") + CandidateName(candidates[k]);
  return text.empty() ? "none" : text;
}

bool IterativeType(int type)
{
  const SolverEntry* entry = FindSolver(type, 0);
  return entry == nullptr || !entry->IsDirect();
}
}

CommandLoop::CommandLoop(const SolverParameters<double>& parameters, File& dataPipe,
                         File& resultPipe)
  : settings(parameters), built(parameters), method(parameters), dataPipe(dataPipe),
    resultPipe(resultPipe),
    running(false), systemNumber(0), solverSystemNumber(-1), changedSinceBuild(false),
    buildSeconds(0.0)
{
  // The long work stops when nobody reads its answer (streams of tests and fuzzers have no
  // descriptor, and are not watched).
  FILE* answers = resultPipe.IsOpen() ? resultPipe.Stream() : nullptr;
  PeerWatch::Watch(answers != nullptr ? fileno(answers) : -1);
}

CommandLoop::~CommandLoop()
{
  PeerWatch::Watch(-1);
  DeleteSolver();
}

void CommandLoop::DeleteSolver()
{
  solver.reset();
}

void CommandLoop::Run()
{
  running = true;
  while (running)
  {
    int command = -1;
    const long errorsBefore = LoggedErrors();
    try
    {
      command = static_cast<signed char>(dataPipe.Read());
      Execute(static_cast<signed char>(command));
    }
    catch (Exception&)
    {
      CollectLogNotes(nullptr, 0);
      if (LoggedErrors() == errorsBefore)
        LogFailure(command);
      TellFailure();
      throw;
    }
  }
}

void CommandLoop::Execute(signed char command)
{
  switch (static_cast<Wire::Command>(command))
  {
  case Wire::Command::Stop:
    Stop();
    break;
  case Wire::Command::SetSize:
    SetSize();
    break;
  case Wire::Command::SetRow:
    SetRow();
    changedSinceBuild = true;
    break;
  case Wire::Command::SetSolution:
    ReadReals(dataPipe, solution.Data(), solution.Count());
    break;
  case Wire::Command::SetRightHandSide:
    ReadReals(dataPipe, rightHandSide.Data(), rightHandSide.Count());
    break;
  case Wire::Command::SetFixedEquations:
  {
    // One byte per flag, any non-zero byte meaning fixed; stored as 0 or 1.
    unsigned char* flags = reinterpret_cast<unsigned char*>(fixedEquations.Data());
    dataPipe.Read(flags, Wire::flagBytes * static_cast<size_t>(fixedEquations.Count()));
    for (int k = 0; k < fixedEquations.Count(); ++k)
      flags[k] = flags[k] != 0 ? 1 : 0;
    changedSinceBuild = true;
    break;
  }
  case Wire::Command::BuildSolver:
    BuildSolver();
    break;
  case Wire::Command::Solve:
    Solve();
    break;
  case Wire::Command::Status:
    WriteStatus();
    break;
  case Wire::Command::Configure:
    Configure();
    break;
  case Wire::Command::Reason:
    WriteReason();
    break;
  case Wire::Command::Messages:
    framed = true;
    BeginAnswer();
    resultPipe.Flush();
    break;
  case Wire::Command::Progress:
  {
    const int every = ReadInteger();
    if (every < 0)
    {
      Log(1, "[Error] Progress: the step interval %i is negative", every);
      THROW_PROTOCOL_ERROR("CommandLoop::Execute");
    }
    progressEvery = every;
    framed = true;
    BeginAnswer();
    resultPipe.Flush();
    break;
  }
  default:
    Log(1, "Invalid command %i", command);
    Stop();
    break;
  }
}

void CommandLoop::Stop()
{
  resultPipe.Close();
  dataPipe.Close();
  running = false;
}

int CommandLoop::ReadInteger()
{
  unsigned char bytes[Wire::integerBytes];
  dataPipe.Read(bytes, sizeof bytes);
  return Wire::DecodeInt32(bytes);
}

// Discards the whole system: an n×n matrix with empty rows, and vectors of n zeros and n false
// flags, so that a vector the client never sends reads as zeros instead of leftover memory.
void CommandLoop::SetSize()
{
  const int n = ReadInteger();
  if (n < 0)
  {
    Log(1, "[Error] SetSize: the equation count %i is negative", n);
    THROW_PROTOCOL_ERROR("CommandLoop::SetSize");
  }
  ++systemNumber;
  matrix.Resize(n, n);
  solution.Resize(n);
  rightHandSide.Resize(n);
  fixedEquations.Resize(n);
  for (int i = 1; i <= n; ++i)
  {
    solution[i] = 0.0;
    rightHandSide[i] = 0.0;
    fixedEquations[i] = false;
  }
  if (settings.reorder)
    analysis.Resize(n);
}

// Row i becomes the m entries sent. Indices outside the matrix and repeated columns are refused,
// since every later step indexes memory with them; an unsorted row is sorted on arrival. A row of
// no entries (m = 0) is valid: its equation has no coefficients.
void CommandLoop::SetRow()
{
  const int n = matrix.Rows();
  const int row = ReadInteger();
  if (row < 1 || row > n)
  {
    Log(1, "[Error] SetRow: the row index %i is outside 1..%i", row, n);
    THROW_PROTOCOL_ERROR("CommandLoop::SetRow");
  }
  const int length = ReadInteger();
  if (length < 0 || length > n)
  {
    Log(1, "[Error] SetRow: row %i has the length %i, outside 0..%i", row, length, n);
    THROW_PROTOCOL_ERROR("CommandLoop::SetRow");
  }
  matrix.AllocateRow(row, length);
  if (length == 0)
    return; // a row that never had entries keeps no blocks at all
  ReadIntegers(dataPipe, matrix.Indices(row) + 1, length);
  CheckColumns(row);
  ReadReals(dataPipe, matrix.Values(row) + 1, length);
  ArrangeRow(row);
}

void CommandLoop::CheckColumns(int row)
{
  const int n = matrix.Rows();
  const int* columns = matrix.Indices(row);
  for (int k = 1; k <= matrix.Length(row); ++k)
    if (columns[k] < 1 || columns[k] > n)
    {
      Log(1, "[Error] SetRow: row %i has the column index %i, outside 1..%i", row, columns[k], n);
      THROW_PROTOCOL_ERROR("CommandLoop::SetRow");
    }
}

// Sorts the row by column when it arrived unsorted, then refuses a column given twice.
void CommandLoop::ArrangeRow(int row)
{
  const int length = matrix.Length(row);
  const int* columns = matrix.Indices(row);
  if (StrictlyAscending(columns, length))
    return;
  matrix.SortRow(row);
  for (int k = 2; k <= length; ++k)
    if (columns[k] == columns[k - 1])
    {
      Log(1, "[Error] SetRow: row %i has the column %i twice", row, columns[k]);
      THROW_PROTOCOL_ERROR("CommandLoop::SetRow");
    }
}

void CommandLoop::BuildSolver()
{
  const auto start = std::chrono::steady_clock::now();
  buildNotes.clear();
  solveNotes.clear();
  CollectLogNotes(&buildNotes, Wire::reasonTextLimit / 2);
  DeleteSolver();
  // The session's settings from here on; a kept analysis is in the form of its method only.
  if (settings.type != built.type)
    analysis.Forget();
  built = settings;
  const bool automatic = built.type == kAutomaticSolverType;
  if (automatic)
    BuildAutomatic();
  else
  {
    method = built;
    std::string left;
    BuildMethod(nullptr, left);
  }
  solverSystemNumber = systemNumber;
  changedSinceBuild = false;
  if (solver != nullptr)
    solver->recordFigures = Report::Enabled();
  if (solver == nullptr && !automatic)
    Log(1, "[Error] No solver for type %i with preconditioner %i", built.type,
        built.preconditionerType);
  else if (solver == nullptr)
    Log(1, "[Error] BuildSolver: no candidate of the automatic method could be built");
  else if (solver->Refused())
  {
    // Told in the client's numbering; the refused build left no factor pattern to reuse.
    solver->LogRefusal(method.reorder ? &analysis.Permutation() : nullptr);
    analysis.Forget();
  }
  CollectLogNotes(nullptr, 0);
  buildSeconds = SecondsSince(start);
  buildFigures.seconds = buildSeconds;
  buildFigures.heldBytes = static_cast<long long>(Memory::allocated.load());
}

void CommandLoop::BuildMethod(const FactorBudget* budget, std::string& left)
{
  if (method.reorder && analysis.Matrix().Rows() != matrix.Rows())
    analysis.Resize(matrix.Rows());
  const int threads = method.threads;
  if (method.reorder)
    BuildReorderedSolver(budget, left);
  else
  {
    CopyMatrix(matrix, workingMatrix, threads);
    CopyVector(fixedEquations, workingFixedEquations);
    if (workingRightHandSide.Count() != rightHandSide.Count())
      workingRightHandSide.Resize(rightHandSide.Count());
    // The pivoting solvers keep their ordering for a later system of the same pattern.
    const bool keeps = method.type == static_cast<int>(SolverType::PivotingLU) ||
                       method.type == static_cast<int>(SolverType::PivotingLDLT);
    if (budget == nullptr)
    {
      if (keeps)
        analysis.PrepareAsGiven(!analysis.Fits(matrix, fixedEquations));
      solver = CreateSolver(method, workingMatrix, solution, workingRightHandSide,
                            workingFixedEquations, keeps ? &analysis : nullptr);
      if (keeps && solver != nullptr)
        analysis.Keep(matrix, fixedEquations);
    }
    else
    {
      CandidateBuild build = BuildCandidate(method, workingMatrix, solution,
                                            workingRightHandSide, workingFixedEquations, nullptr,
                                            *budget);
      solver = std::move(build.solver);
      left = build.left;
    }
  }
}

// The loop decides only whether to analyse again: not when the system has the pattern and flags
// of the last successful build. The analysis keeps everything else.
void CommandLoop::BuildReorderedSolver(const FactorBudget* budget, std::string& left)
{
  const bool analyseAgain = !analysis.Fits(matrix, fixedEquations);
  const auto start = std::chrono::steady_clock::now();
  analysis.Prepare(matrix, solution, fixedEquations, analyseAgain, method.threads,
                   DirectFillOrdering(method.type));
  PeerWatch::Check("CommandLoop::BuildReorderedSolver");
  orderingFigures.seconds = SecondsSince(start);
  orderingFigures.heldBytes = static_cast<long long>(Memory::allocated.load());
  orderingFigures.reused = !analyseAgain;
  if (budget == nullptr)
    solver = CreateSolver(method, analysis);
  else
  {
    CandidateBuild build =
      BuildCandidate(method, analysis.Matrix(), analysis.Solution(), analysis.RightHandSide(),
                     analysis.FixedEquations(), &analysis, *budget);
    solver = std::move(build.solver);
    left = build.left;
    if (solver == nullptr) // its analysis is of no further use
      analysis.Factors().Reset(matrix.Rows());
  }
  if (solver != nullptr)
  {
    analysis.Keep(matrix, fixedEquations);
    analysedType = method.type;
  }
}

// The figures of the system, the candidates they call for, and the first one that builds; a
// list that answered the last time starts from the candidate that answered.
void CommandLoop::BuildAutomatic()
{
  MatrixFigures figures;
  candidates = ChooseCandidates(matrix, fixedEquations, built.threads, figures);
  const std::vector<Candidate>& list = candidates.candidates;
  candidate = 0;
  AutomaticNote(buildNotes, solveNotes, "Automatic: chose %s for a %s (%s); then %s",
                CandidateName(list[0]), candidates.kind.c_str(), figures.Text().c_str(),
                CandidatesAfter(list, 0).c_str());
  if (list == answeredList && answeredCandidate > 0 && answeredCandidate < list.size())
  {
    candidate = answeredCandidate;
    AutomaticNote(buildNotes, solveNotes,
                  "Automatic: starts from %s, which answered the last build of these candidates",
                  CandidateName(list[candidate]));
  }
  BuildCandidates(buildNotes);
}

bool CommandLoop::BuildCandidates(std::string& notes)
{
  const std::vector<Candidate>& list = candidates.candidates;
  for (; candidate < list.size(); ++candidate)
  {
    const Candidate& next = list[candidate];
    const bool last = candidate + 1 == list.size();
    method = built.WithMethod(next.type, next.preconditioner);
    // A failing iterative candidate gives way early to the next one.
    if (!last && IterativeType(next.type) &&
        built.stagnationSteps == SolverParameters<double>::defaultStagnationSteps)
      method.stagnationSteps = kCandidateStagnationSteps;
    // Multigrid aggregates the nodes the pattern shows unless the settings give a block size.
    if (next.preconditioner == static_cast<int>(PreconditionerType::AlgebraicMultigrid) &&
        built.blockSize == 1 && candidates.blockSize > 1 &&
        matrix.Rows() % candidates.blockSize == 0)
      method.blockSize = candidates.blockSize;
    if (method.reorder && method.type != analysedType)
      analysis.Forget();
    const FactorBudget budget = AvailableFactorBudget();
    std::string left;
    BuildMethod(&budget, left);
    if (solver != nullptr && (!solver->Refused() || last))
    {
      solver->recordFigures = Report::Enabled();
      return true;
    }
    if (solver != nullptr)
    {
      left = "it refused the matrix";
      analysis.Forget();
    }
    DeleteSolver();
    AutomaticNote(notes, &notes == &buildNotes ? solveNotes : buildNotes,
                  "Automatic: left %s before solving: %s; next %s", CandidateName(next),
                  left.c_str(), CandidatesAfter(list, candidate).c_str());
    PeerWatch::Check("CommandLoop::BuildCandidates");
  }
  return false;
}

void CommandLoop::Solve()
{
  if (solver == nullptr)
  {
    Log(1, "[Error] Solve: there is no solver (none was built, or none exists for type %i with "
           "preconditioner %i)",
        built.type, built.preconditionerType);
    THROW_PROTOCOL_ERROR("CommandLoop::Solve");
  }
  if (solverSystemNumber != systemNumber)
  {
    Log(1, "[Error] Solve: the solver was built before the last SetSize");
    THROW_PROTOCOL_ERROR("CommandLoop::Solve");
  }
  const auto start = std::chrono::steady_clock::now();
  const int threads = built.threads;
  solveNotes.clear();
  CollectLogNotes(&solveNotes, Wire::reasonTextLimit / 2);
  const bool stale = changedSinceBuild;
  if (stale)
    Log(1,
        "[Warning] Solve: the matrix or the fixed equations changed after BuildSolver; this "
        "answer is of the system of the last build: send BuildSolver again");
  // The automatic method falls back to its next candidate, from x as sent, while the answer is
  // not valid; an answer of a stale build stays that build's.
  const bool automatic = built.type == kAutomaticSolverType;
  const std::vector<Candidate>& list = candidates.candidates;
  const bool fallback = automatic && !stale && candidate + 1 < list.size();
  if (fallback)
    CopyVector(solution, sentSolution);
  bool calculated = SolveOnce(threads);
  while (fallback && !calculated && candidate + 1 < list.size())
  {
    const SolveReport& failed = solver->Report();
    AutomaticNote(solveNotes, buildNotes, "Automatic: left %s: %s (%s = %.5e); next %s",
                  CandidateName(list[candidate]), Wire::OutcomeName(WireOutcome(failed.outcome)),
                  failed.rightHandSideNorm > 0.0 ? "||b-A*x||/||b||" : "||b-A*x||",
                  failed.rightHandSideNorm > 0.0 ? failed.residualNorm / failed.rightHandSideNorm
                                                 : failed.residualNorm,
                  CandidatesAfter(list, candidate).c_str());
    DeleteSolver();
    ++candidate;
    PeerWatch::Check("CommandLoop::Solve");
    if (!BuildCandidates(solveNotes))
      break; // the candidates end with one that builds; this is for safety only
    CopyVector(sentSolution, solution);
    calculated = SolveOnce(threads);
  }
  if (solver == nullptr)
  {
    Log(1, "[Error] Solve: no candidate of the automatic method could be built");
    THROW_PROTOCOL_ERROR("CommandLoop::Solve");
  }
  const bool valid = calculated && !stale;
  if (automatic && valid)
  {
    AutomaticNote(solveNotes, buildNotes, "Automatic: answered by %s",
                  CandidateName(list[candidate]));
    answeredList = list;
    answeredCandidate = candidate;
  }
  else if (automatic && !stale)
    AutomaticNote(solveNotes, buildNotes,
                  "Automatic: no candidate answered validly; the answer is %s's (%s)",
                  CandidateName(list[candidate]),
                  Wire::OutcomeName(WireOutcome(solver->Report().outcome)));
  Log(1, "Solution: %s", valid ? "valid" : "INVALID");
  const SolveReport& report = solver->Report();
  status.outcome = stale ? Wire::Outcome::Stale : WireOutcome(report.outcome);
  status.steps = report.steps;
  status.reason = report.reason;
  status.residualNorm = report.residualNorm;
  status.rightHandSideNorm = report.rightHandSideNorm;
  status.backwardError = report.backwardError;
  status.buildSeconds = buildSeconds;
  status.solveSeconds = SecondsSince(start);
  CollectLogNotes(nullptr, 0);
  // The answer goes out in wire order; the solution stays in host order for the next solve.
  const size_t count = static_cast<size_t>(solution.Count());
  BeginAnswer();
  Wire::ToWire(solution.Data(), Wire::realBytes, count);
  resultPipe.Write(solution.Data(), Wire::realBytes * count);
  Wire::FromWire(solution.Data(), Wire::realBytes, count);
  resultPipe.Flush();
  if (Report::Enabled())
    WriteReport(valid);
}

bool CommandLoop::SolveOnce(int threads)
{
  if (method.reorder)
    analysis.PermuteRightHandSide(rightHandSide, solution, threads);
  else
    CopyVector(rightHandSide, workingRightHandSide);
  solver->PrepareRightHandSide();
  ProgressSink sink;
  sink.emit = [](void* context, int step, double residual) {
    static_cast<CommandLoop*>(context)->WriteProgress(step, residual);
  };
  sink.context = this;
  sink.every = progressEvery > 0 ? progressEvery : 1;
  progressSink = progressEvery > 0 ? &sink : nullptr;
  bool calculated = false;
  try
  {
    calculated = solver->Calculate();
  }
  catch (Exception&)
  {
    progressSink = nullptr;
    throw;
  }
  progressSink = nullptr;
  if (method.reorder)
    analysis.RestoreSolution(solution, threads);
  return calculated;
}

// The report of the solve just answered. Its work uses untracked memory, so the server's memory
// figures stay those of the solve; a failure is a warning, never the end of the session.
void CommandLoop::WriteReport(bool valid)
{
  const auto start = std::chrono::steady_clock::now();
  try
  {
    Report::PageInput input;
    input.time = std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    input.version = Wire::projectVersion;
    input.status = status;
    input.status.peakMemory = Memory::peak.load();
    input.solutionValid = valid;
    const SolverEntry* entry = FindSolver(method.type, method.preconditionerType);
    input.solverName = entry != nullptr ? entry->name : "unknown";
    input.threads = method.threads;
    input.parameters = &method;
    input.refused = solver->Refused();
    input.system = ReportPage::Summarize(matrix, fixedEquations);
    const ReportPage::DensityGrid density = ReportPage::CountEntries(matrix);
    input.density = &density;
    solver->Describe(input.figures);
    input.figures.build = buildFigures;
    input.figures.solve.seconds = status.solveSeconds;
    input.figures.solve.heldBytes = static_cast<long long>(Memory::allocated.load());
    // The answer's residual as the solver measures it, for the page's hint (the rounding floor).
    ResidualFigures residual;
    if (!input.refused)
    {
      residual = solver->MeasureResidual();
      input.residual = &residual;
    }
    ReportPage::DensityGrid factored;
    ReportPage::FactorPattern factor;
    if (method.reorder)
    {
      input.figures.ordering = orderingFigures;
      input.figures.orderingMethod = analysis.OrderingText();
      if (!input.refused)
      {
        input.upperToo = method.type == static_cast<int>(SolverType::LU);
        factored = ReportPage::CountEntries(analysis.Matrix());
        factor = ReportPage::WalkFactorPattern(analysis.Matrix(), input.upperToo);
        input.factoredDensity = &factored;
        input.factor = &factor;
      }
    }
    Report::Write(input, start);
  }
  catch (std::bad_alloc&)
  {
    Log(1, "[Warning] The report of this solve cannot be written (out of memory)");
  }
  catch (std::exception&)
  {
    Log(1, "[Warning] The report of this solve cannot be written");
  }
  catch (Exception&)
  {
    Log(1, "[Warning] The report of this solve cannot be written");
  }
}

// Settings for this session (Server/SettingsText.h): a refusal leaves the session's settings as
// they were and is answered with its reason, never the end of the session.
void CommandLoop::Configure()
{
  const int bytes = ReadInteger();
  if (bytes < 0 || bytes > Wire::configureTextLimit)
  {
    Log(1, "[Error] Configure: the text length %i is outside 0..%i", bytes,
        Wire::configureTextLimit);
    THROW_PROTOCOL_ERROR("CommandLoop::Configure");
  }
  std::vector<char> text;
  try
  {
    text.resize(static_cast<size_t>(bytes));
  }
  catch (std::bad_alloc&)
  {
    TRACE("Throw: Memory::exception", "CommandLoop::Configure");
    throw Memory::Exception();
  }
  if (bytes > 0)
    dataPipe.Read(static_cast<void*>(text.data()), static_cast<size_t>(bytes));
  const SettingsChange change = ApplySettingsText(text.data(), text.size(), settings);
  if (!change.accepted)
  {
    Log(1, "[Warning] Configure refused: %s; the session keeps its settings",
        change.reason.c_str());
    AnswerConfigure(false, change.reason.c_str());
    return;
  }
  Log(1, "Configure: %s; from the next BuildSolver",
      change.taken.empty() ? "no change" : change.taken.c_str());
  settings.Print();
  AnswerConfigure(true, "");
}

void CommandLoop::AnswerConfigure(bool accepted, const char* text)
{
  const size_t length = strlen(text);
  BeginAnswer();
  unsigned char header[Wire::configureAnswerHeaderBytes];
  Wire::EncodeInt32(accepted ? Wire::configureAccepted : Wire::configureRefused, header);
  Wire::EncodeInt32(static_cast<int32_t>(length), header + Wire::integerBytes);
  resultPipe.Write(header, sizeof header);
  if (length > 0)
    resultPipe.Write(text, length);
  resultPipe.Flush();
}

// The status record of the last solve, with the peak memory so far; one log line tells it.
void CommandLoop::WriteStatus()
{
  status.peakMemory = Memory::peak.load();
  Log(1,
      "Status: %s, %i steps, ||b-A*x|| = %.5e, ||b|| = %.5e, backward error %.5e, build %.3f s, "
      "solve %.3f s, peak %llu bytes",
      Wire::OutcomeName(status.outcome), status.steps, status.residualNorm,
      status.rightHandSideNorm, status.backwardError, status.buildSeconds, status.solveSeconds,
      static_cast<unsigned long long>(status.peakMemory));
  if (status.reason != 0)
    Log(1, "-Converged reason: %i", status.reason);
  unsigned char record[Wire::statusRecordBytes];
  Wire::EncodeStatus(status, record);
  BeginAnswer();
  resultPipe.Write(record, sizeof record);
  resultPipe.Flush();
}

// The notes of the last build and solve: why it ended as it did, in the log's words.
void CommandLoop::WriteReason()
{
  const std::string text = buildNotes + solveNotes;
  unsigned char length[Wire::integerBytes];
  Wire::EncodeInt32(static_cast<int32_t>(text.size()), length);
  BeginAnswer();
  resultPipe.Write(length, sizeof length);
  if (!text.empty())
    resultPipe.Write(text.data(), text.size());
  resultPipe.Flush();
}

void CommandLoop::WriteProgress(int step, double residual)
{
  unsigned char record[Wire::integerBytes + Wire::progressRecordBytes];
  Wire::EncodeInt32(Wire::progressFrame, record);
  Wire::EncodeInt32(step, record + Wire::integerBytes);
  Wire::EncodeFloat64(residual, record + 2 * Wire::integerBytes);
  resultPipe.Write(record, sizeof record);
  resultPipe.Flush();
}

void CommandLoop::BeginAnswer()
{
  if (!framed)
    return;
  unsigned char frame[Wire::integerBytes];
  Wire::EncodeInt32(Wire::answerFollows, frame);
  resultPipe.Write(frame, sizeof frame);
}

// Best effort: a client that has gone cannot be told, and the failure in flight stays the one
// the server ends with.
void CommandLoop::TellFailure()
{
  if (!framed || !resultPipe.IsOpen())
    return;
  try
  {
    const char* line = LastLoggedError();
    const size_t length = strnlen(line, Wire::reasonTextLimit);
    unsigned char header[2 * Wire::integerBytes];
    Wire::EncodeInt32(Wire::sessionEnded, header);
    Wire::EncodeInt32(static_cast<int32_t>(length), header + Wire::integerBytes);
    resultPipe.Write(header, sizeof header);
    resultPipe.Write(line, length);
    resultPipe.Flush();
  }
  catch (Exception&)
  {
  }
}
}
