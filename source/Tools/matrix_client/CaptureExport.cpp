/*
 * Turns a captured command stream into four Matrix Market files by reading the capture twice. The
 * first pass frames the stream and finds the offset of its last complete Solve; the second applies
 * the commands up to that offset, or all of them when there is no Solve, to a CapturedSystem,
 * which is then written out. The output files are opened before either pass and published only
 * after all four are finished.
 */
#include "CaptureExport.h"

#include <stdio.h>

#include <memory>

#include "CapturedStream.h"
#include "MatrixMarketOutput.h"
#include "OutputFile.h"
#include "Wire/Protocol.h"
#include "Wire/ToolError.h"

using namespace kestrolin;

namespace
{
// Where a capture's stream ends, from a first pass that frames it.
struct Framing
{
  int solves = 0;          // complete Solve commands
  uint64_t lastSolve = 0;  // the offset of the last
  bool ended = false;      // by Stop or an invalid code, as a session ends normally
  CapturedCommand last;    // the last command (its bytes left out), when the stream is broken
  bool broken = false;     // cut short, refused or damaged
};

Framing Frame(const std::string& capture, uint64_t& size)
{
  Framing framing;
  CapturedStream stream(capture);
  CapturedCommand command;
  while (stream.Next(command))
  {
    // A Solve that is cut short is not counted, so the export falls back to the complete one
    // before it.
    if (command.code == static_cast<int>(Wire::Command::Solve) && command.complete)
    {
      ++framing.solves;
      framing.lastSolve = command.offset;
    }
    // Overwritten for every command, so after the loop these fields describe the last one. An
    // empty capture leaves both flags false.
    framing.broken = !command.complete || !command.refusal.empty() || !command.damage.empty();
    framing.ended = !framing.broken && (command.code == static_cast<int>(Wire::Command::Stop) ||
                                        !Wire::IsCommand(command.code));
    framing.last.code = command.code;
    framing.last.offset = command.offset;
    framing.last.complete = command.complete;
    framing.last.refusal = command.refusal;
    framing.last.damage = command.damage;
  }
  size = stream.Size();
  return framing;
}

void WriteSystem(const CapturedSystem& system, OutputFile& a, OutputFile& b, OutputFile& x0,
                 OutputFile& fixed)
{
  // The size line of a coordinate file holds the entry count and precedes the entries, so the row
  // lengths are summed first: rows of 3 and 2 entries give 5.
  const std::vector<CapturedSystem::Row> rows = system.CurrentRows();
  size_t entries = 0;
  for (const CapturedSystem::Row& row : rows)
    entries += row.length;
  BeginCoordinateMatrix(a, system.n, entries);
  for (const CapturedSystem::Row& row : rows)
    for (size_t k = row.first; k < row.first + row.length; ++k)
      PrintEntry(a, row.row, system.columns[k], system.values[k]);
  const size_t n = static_cast<size_t>(system.n);
  BeginArray(b, n);
  BeginArray(x0, n);
  BeginArray(fixed, n);
  for (size_t i = 0; i < n; ++i)
  {
    PrintValue(b, system.B(i));
    PrintValue(x0, system.X(i));
    PrintValue(fixed, system.Fixed(i) ? 1 : 0);
  }
}
}

int ExportCapture(const std::string& capture, const std::string& prefix, bool replace)
{
  // The files first: an existing one is refused before any work.
  const Creation creation = replace ? Creation::Replace : Creation::New;
  const char* const suffixes[] = {"_A.mtx", "_b.mtx", "_x0.mtx", "_fixed.mtx"};
  std::unique_ptr<OutputFile> files[4];
  for (int f = 0; f < 4; ++f)
    files[f].reset(new OutputFile(prefix + suffixes[f], creation));

  uint64_t size = 0;
  const Framing framing = Frame(capture, size);
  // The server starts a solve from the solution vector as it stands: the guess the client sent
  // last, or, when none came after the previous solve, that solve's answer.
  CapturedSystem system;
  bool guessSent = true;
  {
    CapturedStream stream(capture);
    CapturedCommand command;
    // The last Solve is itself applied, but nothing after it, since later commands could change
    // the system it solved. With Solves at offsets 100 and 300, the loop stops at the first
    // command beyond 300.
    while (stream.Next(command) && (framing.solves == 0 || command.offset <= framing.lastSolve))
    {
      system.Apply(command);
      // An earlier Solve replaces the guess with its answer until SetSolution or SetSize follows.
      // Solve, SetRow, Solve therefore ends with false; a single Solve leaves it true.
      if (command.code == static_cast<int>(Wire::Command::Solve) &&
          command.offset < framing.lastSolve)
        guessSent = false;
      if (command.code == static_cast<int>(Wire::Command::SetSolution) ||
          command.code == static_cast<int>(Wire::Command::SetSize))
        guessSent = true;
    }
  }
  // Only a message: a stream that is cut short is still exported if it holds a sized system.
  if (!framing.ended)
    fprintf(stderr, "matrix_client: %s\n",
            EndText(capture, framing.broken ? &framing.last : nullptr, size).c_str());
  // Tested before the general case so that the message can name the byte where the damaged command
  // starts.
  if (!system.sized && !framing.last.damage.empty())
  {
    fprintf(stderr, "matrix_client: %s holds no system before byte %llu to export\n",
            capture.c_str(), static_cast<unsigned long long>(framing.last.offset));
    return 1;
  }
  if (!system.sized)
  {
    fprintf(stderr, "matrix_client: %s holds no SetSize before %s: there is no system to export\n",
            capture.c_str(), framing.solves > 0 ? "its first Solve" : "its end");
    return 1;
  }
  try
  {
    // The order must match the suffixes above: matrix, right-hand side, guess, fixed flags.
    WriteSystem(system, *files[0], *files[1], *files[2], *files[3]);
    for (auto& file : files)
      file->Finish();
  }
  catch (const Wire::ToolError& error)
  {
    throw Wire::ToolError(std::string(error.what()) +
                          (replace ? "; nothing is exported, the files that were there stay as "
                                     "they were"
                                   : "; nothing is exported, no file of it is left"));
  }
  // Outside the try block, because its text that nothing is exported would no longer hold once one
  // file is published.
  for (auto& file : files)
    file->Publish();
  if (framing.solves > 0)
    fprintf(stderr, "matrix_client: exported the system of solve %d of %d", framing.solves,
            framing.solves);
  else
    fprintf(stderr, "matrix_client: exported the system as the stream leaves it (it holds no "
                    "Solve)");
  fprintf(stderr, ": %d equations, %zu entries, %d fixed, to %s_A.mtx, %s_b.mtx, %s_x0.mtx, "
                  "%s_fixed.mtx\n",
          system.n, system.Entries(), system.FixedCount(), prefix.c_str(), prefix.c_str(),
          prefix.c_str(), prefix.c_str());
  // False needs a Solve before the last one, so the count is at least 2 here and the earlier
  // number at least 1.
  if (!guessSent)
    fprintf(stderr, "matrix_client: note: the server started solve %d from the answer of solve %d; "
                    "%s_x0.mtx holds the last values the client sent\n",
            framing.solves, framing.solves - 1, prefix.c_str());
  return 0;
}
