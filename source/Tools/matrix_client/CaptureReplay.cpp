#include "CaptureReplay.h"

#include <stdio.h>
#include <time.h>

#include "AnswerReport.h"
#include "CapturedStream.h"
#include "MatrixMarketOutput.h"
#include "Wire/Protocol.h"
#include "Wire/ToolError.h"
#include "WireConnection.h"

using namespace kestrolin;

namespace
{
double Seconds()
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

// The answer x in the system the stream built (its rows as they stand: `rows`), over its free
// equations.
FreeResidual Check(const CapturedSystem& system, const std::vector<CapturedSystem::Row>& rows,
                   const std::vector<double>& x)
{
  FreeResidual sums;
  size_t next = 0;
  for (int i = 0; i < system.n; ++i)
  {
    double ax = 0.0;
    if (next < rows.size() && rows[next].row == i + 1)
    {
      const CapturedSystem::Row& row = rows[next++];
      for (size_t k = row.first; k < row.first + row.length; ++k)
        ax += system.values[k] * x[static_cast<size_t>(system.columns[k] - 1)];
    }
    if (!system.Fixed(static_cast<size_t>(i)))
      sums.Add(system.B(static_cast<size_t>(i)), ax);
  }
  return sums;
}

// A finite answer whose lines wait for the status record the stream may ask for next.
struct PendingAnswer
{
  bool waiting = false;
  int solve = 0;
  double seconds = 0;
  FreeResidual check;

  void Print(const Wire::Status* status)
  {
    if (!waiting)
      return;
    PrintAnswer(solve, seconds, status);
    PrintCheck(solve, "capture's", check);
    waiting = false;
  }
};

// The answers of a replay: solves, those the server reports as not valid, those not finite.
struct Counts
{
  int solves = 0, invalid = 0, notFinite = 0;
};

// The exit status of a replay, after the line that says why it is not 0: `unended` tells how a
// stream that does not end the session ends, `early` how the server stopped reading.
int Verdict(const Counts& counts, const std::string& unended, const std::string& early,
            const std::string& output)
{
  if (!unended.empty())
  {
    fprintf(stderr, "matrix_client: %s\n", unended.c_str());
    return 1;
  }
  if (!early.empty())
  {
    fprintf(stderr,
            "matrix_client: the server ended the session before the end of the stream (%s): "
            "see its log\n",
            early.c_str());
    return 1;
  }
  if (counts.notFinite > 0)
  {
    fprintf(stderr, "matrix_client: %d of %d answers are not finite; no solution written\n",
            counts.notFinite, counts.solves);
    return 1;
  }
  if (counts.invalid > 0)
  {
    fprintf(stderr,
            "matrix_client: the server reports %d of %d solves as not valid (see the status "
            "lines and its log); the solution of the last one is written to %s\n",
            counts.invalid, counts.solves, output.c_str());
    return 1;
  }
  return 0;
}
// One replay: the stream, the connection and what the answers have shown so far.
class Replay
{
public:
  Replay(const std::string& capture, const ReplayTarget& target)
    : capture(capture), target(target), stream(capture),
      server(target.dataPipe, target.resultPipe, target.wait, target.timeout)
  {
  }

  int Run()
  {
    const double start = Seconds();
    const int status = SendCommands();
    if (status >= 0)
      return status;
    pending.Print(nullptr);
    // A stream that ends the session hands its end to the server, which must take it; any other
    // goes to the server as the original client left it, to end the session the way it ended the
    // original one.
    std::string early;
    if (ended)
    {
      try
      {
        server.Send();
      }
      catch (const Wire::ToolError& error)
      {
        early = error.what();
      }
    }
    else
      server.End();
    fprintf(stderr, "matrix_client: replayed %llu bytes of %s in %.3f s, %d solves\n",
            static_cast<unsigned long long>(sentBytes), capture.c_str(), Seconds() - start,
            counts.solves);
    if (counts.solves > 0 && counts.notFinite == 0)
      WriteArrayVector(target.output, solution);
    return Verdict(counts,
                   ended ? "" : EndText(capture, broken ? &command : nullptr, stream.Size()),
                   early, target.output);
  }

private:
  // Hands the commands over one by one and reads the answers they ask for, up to the end of the
  // session or of the stream. Returns -1 to go on, else the exit status.
  int SendCommands()
  {
    while (stream.Next(command))
    {
      if (!command.damage.empty())
      {
        broken = true; // never sent: the server would take the count as it is
        return -1;
      }
      server.Raw(command.bytes.data(), command.bytes.size());
      sentBytes = stream.Offset();
      system.Apply(command);
      if (!command.complete || !command.refusal.empty())
      {
        broken = true;
        return -1;
      }
      rowsChanged = rowsChanged || command.code == static_cast<int>(Wire::Command::SetRow) ||
                    command.code == static_cast<int>(Wire::Command::SetSize);
      int status = -1;
      if (command.code == static_cast<int>(Wire::Command::Solve))
        status = AnswerSolve();
      else if (command.code == static_cast<int>(Wire::Command::Configure))
        status = AnswerConfigure();
      else if (command.code == static_cast<int>(Wire::Command::Status))
        status = AnswerStatus();
      else
      {
        pending.Print(nullptr);
        if (command.code == static_cast<int>(Wire::Command::Stop) ||
            !Wire::IsCommand(command.code))
        {
          ended = true;
          return -1;
        }
      }
      if (status >= 0)
        return status;
    }
    return -1;
  }

  int AnswerSolve()
  {
    pending.Print(nullptr);
    ++counts.solves;
    const double sent = Seconds();
    server.Send();
    solution.assign(static_cast<size_t>(system.n), 0.0);
    if (!server.ReadSolution(solution))
    {
      fprintf(stderr,
              "matrix_client: short answer from the server (solve %d): did it end? see its log\n",
              counts.solves);
      return 1;
    }
    const double answered = Seconds();
    const int notFinite = NotFinite(solution);
    if (notFinite > 0)
    {
      fprintf(stderr,
              "matrix_client: solve %d answered in %.3f s with %d values that are not finite "
              "(NaN or infinite): the solver failed on this system (see the server's log)\n",
              counts.solves, answered - sent, notFinite);
      ++counts.notFinite;
      return -1;
    }
    if (rowsChanged)
      rows = system.CurrentRows();
    rowsChanged = false;
    pending = {true, counts.solves, answered - sent, Check(system, rows, solution)};
    return -1;
  }

  int AnswerConfigure()
  {
    pending.Print(nullptr);
    server.Send();
    bool accepted = false;
    std::string reason;
    if (!server.ReadConfigureAnswer(accepted, reason))
    {
      fprintf(stderr, "matrix_client: no answer from the server to Configure: did it end? see "
                      "its log\n");
      return 1;
    }
    if (!accepted)
      fprintf(stderr, "matrix_client: the server refused the captured settings: %s\n",
              reason.c_str());
    return -1;
  }

  int AnswerStatus()
  {
    server.Send();
    Wire::Status status;
    if (!server.ReadStatus(status))
    {
      fprintf(stderr,
              "matrix_client: no status from the server after solve %d: did it end, or does it "
              "not know the Status command? see its log\n",
              counts.solves);
      return 1;
    }
    PrintStatus(counts.solves, status);
    pending.Print(&status);
    if (status.outcome != Wire::Outcome::Valid && status.outcome != Wire::Outcome::NoSolve)
      ++counts.invalid;
    return -1;
  }

  const std::string& capture;
  const ReplayTarget& target;
  CapturedStream stream;
  WireConnection server;
  CapturedSystem system;
  CapturedCommand command;
  std::vector<double> solution;
  PendingAnswer pending;
  std::vector<CapturedSystem::Row> rows; // the rows as they stand, found again after a change
  bool rowsChanged = false;
  Counts counts;
  bool ended = false, broken = false;
  uint64_t sentBytes = 0;
};
}

int ReplayCapture(const std::string& capture, const ReplayTarget& target)
{
  return Replay(capture, target).Run();
}
