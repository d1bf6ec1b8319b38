/*
 * Runs the client's side of a session: it checks and normalises the caller's data, encodes it as
 * commands and reads back the server's framed answers. Commands pass from Wire::Encoder through
 * Sink and Put into the session's buffer, and Flush hands them over before any wait for an answer.
 * AwaitAnswer then consumes the frames in front of an answer, using framesOwed to tell
 * confirmations from the answer itself, and Read fetches the bytes that follow. SetSystem fixes
 * the size n by which SetFixed and Solve measure their arrays, so it comes first, then Build, then
 * Solve. A failed transfer or an unexpected frame closes the session before the exception leaves,
 * and later commands are refused by RequireConnection.
 */
#include "Client/Client.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>

#include "Client/ClientSession.h"
#include "Wire/ClientConnection.h"
#include "Wire/Fifo.h"
#include "Wire/PipeDirectory.h"
#include "Wire/Protocol.h"

namespace kestrolin
{
namespace
{
// Commands collect up to this many bytes before they go to the pipe.
const size_t bufferBytes = 1 << 20;

// Connects `session` to the server, or raises the ClientError of why there is none. Nothing is
// ever created at the server's paths.
void Connect(ClientSession& session, const std::string& dataPath, const std::string& resultPath,
             double wait, double timeout)
{
  if (session.Open(dataPath, resultPath, wait, timeout, ClientSession::Transport::SocketOrFifos))
    return;
  const Wire::ServerConnection& connection = session.Failure();
  const std::string& path = connection.path;
  switch (connection.status)
  {
  case Wire::ConnectionStatus::Connected:
    return;
  case Wire::ConnectionStatus::Missing:
    throw ServerNotRunning("no server pipe at " + path + " within " + Wire::SecondsText(wait) +
                           " s: is Kestrolin running with this pipe directory? (a server that "
                           "serves another client has removed its pipes)");
  case Wire::ConnectionStatus::NotFifo:
    throw ServerNotRunning("no server pipe at " + path + ": it is not a named pipe");
  case Wire::ConnectionStatus::NoReader:
    throw ServerNotRunning("nobody reads the data pipe " + path + " within " +
                           Wire::SecondsText(wait) + " s: is Kestrolin running? (a pipe left "
                           "behind by a server that ended is not served)");
  case Wire::ConnectionStatus::Busy:
    throw ServerBusy("another client has the session of the Kestrolin server in " +
                     Wire::DirectoryOf(dataPath) + ": its client lock " + path +
                     " stayed taken for the whole wait of " + Wire::SecondsText(wait) +
                     " s; wait for that session to end, or start a server with a pipe "
                     "directory of its own");
  case Wire::ConnectionStatus::ResultGone:
    throw ServerGone("the result pipe " + path + " is gone: the server ended, or another client "
                     "connected to it at the same time");
  case Wire::ConnectionStatus::Failed:
    break;
  }
  // Reached for Failed, the one status whose cause lies in the system error number, so its text is
  // added here.
  throw ClientError("cannot open the server pipe " + path + ": " + strerror(connection.error));
}

// Sorts each row's entries by column and sums duplicates, in place: rowStart (0-based offsets)
// and the entries shrink accordingly.
void MergeRows(int n, std::vector<int>& rowStart, std::vector<int>& columns,
               std::vector<double>& values)
{
  // Holds the positions of one row's entries. Sorting positions instead of entries keeps columns
  // and values paired.
  std::vector<size_t> order;
  std::vector<int> mergedColumns;
  std::vector<double> mergedValues;
  mergedColumns.reserve(columns.size());
  mergedValues.reserve(values.size());
  // Keeps the old beginning of the current row, because rowStart[i] is overwritten below. Row
  // starts 0, 3, 4 with columns 2, 1, 2, 2 and values 1, 2, 4, 5 become starts 0, 2, 3, columns 1,
  // 2, 2 and values 2, 5, 5.
  int start = rowStart[0];
  for (int i = 0; i < n; ++i)
  {
    const int end = rowStart[i + 1];
    order.resize(static_cast<size_t>(end - start));
    std::iota(order.begin(), order.end(), static_cast<size_t>(start));
    // The stable sort leaves duplicates in the order given, so their floating-point sum is formed
    // in that order.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return columns[a] < columns[b]; });
    const size_t rowFirst = mergedColumns.size();
    for (size_t k : order)
    {
      // The test against rowFirst stops a row from merging into the last entry of the row before
      // it when both have the same column.
      if (mergedColumns.size() > rowFirst && mergedColumns.back() == columns[k])
        mergedValues.back() += values[k];
      else
      {
        mergedColumns.push_back(columns[k]);
        mergedValues.push_back(values[k]);
      }
    }
    rowStart[i] = static_cast<int>(rowFirst);
    start = end;
  }
  rowStart[n] = static_cast<int>(mergedColumns.size());
  columns.swap(mergedColumns);
  values.swap(mergedValues);
}

// Zero is accepted: an empty system is valid.
void RequireSize(int n)
{
  if (n < 0)
    throw ClientError("the equation count " + std::to_string(n) + " is negative");
}

// A wait and a time-out in seconds: finite, at most Wire::longestWait, the time-out above 0.
void RequireWaits(double wait, double timeout)
{
  // Written as a negated conjunction because every comparison with NaN is false, so NaN fails the
  // inner test and is refused.
  if (!(wait >= 0 && wait <= Wire::longestWait && timeout > 0 && timeout <= Wire::longestWait))
    throw ClientError("the wait must be 0 to " + Wire::SecondsText(Wire::longestWait) +
                      " seconds and the time-out above 0 and at most " +
                      Wire::SecondsText(Wire::longestWait) + " seconds, not " +
                      Wire::SecondsText(wait) + " and " + Wire::SecondsText(timeout));
}

// The number of entries of compressed rows, once the row starts are checked: from `base` on and
// never decreasing, so that every difference of two starts fits an int. Checked before any
// arithmetic on them, which could overflow otherwise.
size_t EntryCount(int n, const int* rowStart, int base)
{
  // The row starts of an empty system are not read, so the pointer may be null.
  if (n == 0)
    return 0;
  if (rowStart[0] < base)
    throw ClientError("the row starts begin at " + std::to_string(rowStart[0]) +
                      ", below the index base " + std::to_string(base));
  // With base 1, starts 1, 3, 4 give 3 entries, while 1, 3, 2 are refused at i = 2 and reported as
  // row 2 in the caller's numbering.
  for (int i = 1; i <= n; ++i)
    if (rowStart[i] < rowStart[i - 1])
      throw ClientError("the row starts decrease at row " + std::to_string(i - 1 + base) + " (" +
                        std::to_string(rowStart[i - 1]) + ", then " +
                        std::to_string(rowStart[i]) + ")");
  return static_cast<size_t>(rowStart[n] - rowStart[0]);
}

// Whether `index` numbered from `base` lies in 0 .. size - 1, without overflow.
bool InRange(int index, int base, int size)
{
  // The first comparison makes the difference non-negative before it is formed. With base 1 and
  // size 3, index 3 gives 2 and is in range, 4 gives 3 and is not, and 0 never reaches the
  // subtraction.
  return index >= base && index - base < size;
}

// Runs before EntryCount, which relies on a base that is not negative: starts from there on cannot
// have a difference too large for an int.
void RequireBase(int base)
{
  if (base != 0 && base != 1)
    throw ClientError("the index base must be 0 or 1, not " + std::to_string(base));
}

// The options of `options` with the pipes of a launched server.
ConnectOptions ServerOptions(const Server& server, ConnectOptions options)
{
  // The parameter is a copy, so the caller's waits and status request survive while the three pipe
  // names are replaced.
  const ConnectOptions pipes = server.Options();
  options.pipeDirectory = pipes.pipeDirectory;
  options.dataPipe = pipes.dataPipe;
  options.resultPipe = pipes.resultPipe;
  return options;
}

// What a client that has given up tells its caller about the server's work.
const char* const cancelled =
  "; the client has closed its ends of the session, so the server stops the work at its next "
  "step or phase (see its log)";

// The longest text the client takes in a refusal of settings; the server's refusals are far
// shorter (a refusal quotes at most one line of the settings sent).
const int32_t refusalTextLimit = 1 << 20;
}

// If connecting throws, no Client exists and its destructor does not run, so no Stop is sent; the
// unique_ptr releases the session.
Client::Client(const ConnectOptions& options)
  : timeout(options.timeout), requestStatus(options.requestStatus),
    session(std::make_unique<ClientSession>())
{
  RequireWaits(options.wait, options.timeout);
  const std::string directory =
    options.pipeDirectory.empty() ? Wire::PipeDirectory() : options.pipeDirectory;
  Connect(*session, Wire::PipePath(directory, options.dataPipe),
          Wire::PipePath(directory, options.resultPipe), options.wait, options.timeout);
  session->SetBufferLimit(bufferBytes);
  // Framed answers from the first command on; the frame that confirms it is read in front of the
  // first answer, so connecting costs no round trip.
  Wire::Encoder<Sink>(Sink{this}).Messages();
  // Counts the confirmation of Messages. The first AwaitAnswer reads that frame, lowers the count
  // to 0 and goes on to the frame of the real answer.
  framesOwed = 1;
}

Client::Client(const Server& server, const ConnectOptions& options)
  : Client(ServerOptions(server, options))
{
}

// Nothing may be thrown from here, so Stop is called only on an open session and its ClientError
// is dropped. Stop disconnects too, so closing a session twice must remain harmless.
Client::~Client()
{
  try
  {
    if (Connected())
      Stop();
  }
  catch (const ClientError&)
  {
    // The server has gone already; nothing left to stop.
  }
  Disconnect();
}

void Client::Disconnect()
{
  // The pipes (or the socket) first, then the client lock: the session is over.
  session->Close();
}

bool Client::Connected() const
{
  // Reflects only this side's descriptor. A server that has ended goes unnoticed until a transfer
  // fails and Disconnect runs.
  return session->DataDescriptor() >= 0;
}

void Client::RequireConnection() const
{
  if (!Connected())
    throw ClientError("the client is not connected (stopped, or the server has gone)");
}

// The session buffers these bytes, so a failure raised here may concern commands given earlier.
void Client::Put(const void* bytes, size_t count)
{
  const Wire::TransferStatus outcome = session->Put(bytes, count);
  if (outcome != Wire::TransferStatus::Done)
    RaiseWriteFailure(static_cast<int>(outcome));
}

// Needed before each wait for an answer: a command still in the buffer would leave the client
// waiting for a reply to something the server never received.
void Client::Flush()
{
  const Wire::TransferStatus outcome = session->Flush();
  if (outcome != Wire::TransferStatus::Done)
    RaiseWriteFailure(static_cast<int>(outcome));
}

void Client::RaiseWriteFailure(int outcome)
{
  // A closed connection may still hold the server's last frame, so it is searched for one; a
  // server that merely stopped reading has nothing to add.
  if (static_cast<Wire::TransferStatus>(outcome) == Wire::TransferStatus::Closed)
    RaiseTheServersError("the server closed " + Sending() + " (" +
                         strerror(session->WriteError()) + "): it has ended; see its log");
  // Part of a command may already be on its way, so the stream cannot be continued after a
  // time-out.
  Disconnect();
  throw Timeout("the server did not read " + Sending() + " for " + Wire::SecondsText(timeout) +
                " s: is it still running?" + cancelled);
}

void Client::RaiseTheServersError(const std::string& otherwise)
{
  // A server that ends the session with an error has sent its frame before closing its pipes;
  // what is there arrives at once, and the pipes' end shows at once too.
  try
  {
    // Waits at most one second, or the time-out if that is shorter, so the search for a reason
    // barely delays the error.
    if (session->Connected())
      AwaitAnswer("reason the session ended", Wire::Now() + std::min(timeout, 1.0));
  }
  catch (const ProtocolError&)
  {
    // This is the outcome hoped for: it carries the server's own words and replaces the general
    // message in `otherwise`.
    throw;
  }
  catch (const ClientError&)
  {
    // No word of it: the server ended otherwise.
  }
  Disconnect();
  throw ServerGone(otherwise + OlderServerHint());
}

// Once one answer frame has arrived the server has shown that it knows framed answers, and the
// hint would mislead.
std::string Client::OlderServerHint() const
{
  if (messagesConfirmed)
    return "";
  return "; the server did not confirm the framed answers this library asks for first (a server "
         "older than Kestrolin 1.1 ends the session there with \"Invalid command 11\")";
}

// The deadline is a point in time, not a duration, so the several reads of one answer share a
// single allowance. On failure the session is closed, because an answer read in part leaves the
// stream at an unknown place.
void Client::Read(void* bytes, size_t count, const char* what, double deadline)
{
  size_t received = 0;
  switch (session->Read(bytes, count, deadline, received))
  {
  case Wire::TransferStatus::Done:
    return;
  case Wire::TransferStatus::Closed:
    Disconnect();
    throw ServerGone(std::string("the server ended before sending the ") + what + " (" +
                     std::to_string(received) + " of " + std::to_string(count) +
                     " bytes came); see its log" + OlderServerHint());
  case Wire::TransferStatus::TimedOut:
    Disconnect();
    throw Timeout(std::string("no ") + what + " from the server within " +
                  Wire::SecondsText(timeout) + " s on " + Receiving() +
                  ": it may be stuck, or a long solve needs a larger time-out" + cancelled);
  }
}

int32_t Client::ReadInt32(const char* what, double deadline)
{
  unsigned char bytes[Wire::integerBytes];
  Read(bytes, sizeof bytes, what, deadline);
  return Wire::DecodeInt32(bytes);
}

std::string Client::ReadText(const char* what, int32_t limit, double deadline)
{
  const int32_t length = ReadInt32(what, deadline);
  // Checked before the allocation: a negative length converted to size_t would ask for an enormous
  // string. The limit itself is allowed.
  if (length < 0 || length > limit)
  {
    Disconnect();
    throw ClientError(std::string("the server announced ") + std::to_string(length) +
                      " bytes of " + what + ", outside 0.." + std::to_string(limit) +
                      ": its answers are not the ones this client reads");
  }
  std::string text(static_cast<size_t>(length), '\0');
  if (length > 0)
    Read(&text[0], text.size(), what, deadline);
  return text;
}

// Returns with the stream placed right after the answer's own frame, so the caller must read
// exactly that answer next. Progress frames do not extend the deadline.
void Client::AwaitAnswer(const char* what, double deadline)
{
  while (true)
  {
    const int32_t frame = ReadInt32(what, deadline);
    if (frame == Wire::answerFollows)
    {
      messagesConfirmed = true;
      // Confirmations come in the order of their commands. After connecting and one OnProgress the
      // count is 2, so the first two such frames lower it to 0 and the third announces the answer.
      if (framesOwed == 0)
        return;
      --framesOwed;
    }
    else if (frame == Wire::sessionEnded)
    {
      std::string line = ReadText("reason the session ended", Wire::reasonTextLimit, deadline);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
      Disconnect();
      throw ProtocolError(line.empty() ? "the server ended the session with an error; see its log"
                                       : line);
    }
    else if (frame == Wire::progressFrame)
    {
      // The step and the residual are read even without a callback, since bytes left behind would
      // be taken for the next frame.
      const int32_t step = ReadInt32(what, deadline);
      unsigned char bytes[Wire::realBytes];
      Read(bytes, sizeof bytes, what, deadline);
      if (progress)
      {
        try
        {
          progress(step, Wire::DecodeFloat64(bytes));
        }
        catch (...)
        {
          Disconnect(); // the rest of the answer stays unread: the session cannot go on
          throw;
        }
      }
    }
    else
    {
      // The length of an unknown frame is unknown too, so it cannot be skipped.
      Disconnect();
      throw ClientError(std::string("the server sent a frame of type ") + std::to_string(frame) +
                        " in front of the " + what + ", which this client does not read");
    }
  }
}

// Expects offsets from 0 but columns numbered from 1, as both SetSystem overloads prepare them;
// rows are numbered from 1 here. An empty row is sent with a count of 0.
void Client::SendRows(int size, const std::vector<int>& rowStart, const std::vector<int>& columns,
                      const std::vector<double>& values)
{
  auto encoder = Wire::Encoder<Sink>(Sink{this});
  encoder.SetSize(size);
  for (int i = 0; i < size; ++i)
  {
    const int first = rowStart[i];
    encoder.SetRow(i + 1, columns.data() + first, values.data() + first, rowStart[i + 1] - first);
  }
  // Changed only after all rows were encoded without an exception. The old status is reset because
  // it described a solve of the earlier system.
  n = size;
  status = Wire::Status();
}

// Every check is done on the whole input before SendRows, so a refused system leaves the session
// and the previous system untouched.
void Client::SetSystem(int size, const int* rowStart, const int* columns, const double* values,
                      int base)
{
  RequireConnection();
  RequireSize(size);
  RequireBase(base);
  const size_t count = EntryCount(size, rowStart, base);
  std::vector<int> starts(static_cast<size_t>(size) + 1, 0);
  // Shifts the starts to offsets from 0: 1, 3, 4 become 0, 2, 3. For an empty system the size test
  // keeps rowStart unread and starts stays a single 0.
  for (int i = 0; i <= size && size > 0; ++i)
    starts[i] = rowStart[i] - rowStart[0];
  std::vector<int> wireColumns(count);
  // Entries are read from the front of the arrays whatever rowStart[0] is: starts 5, 7 with base 0
  // read columns[0] and columns[1].
  for (size_t k = 0; k < count; ++k)
  {
    if (!InRange(columns[k], base, size))
      throw ClientError("the column index " + std::to_string(columns[k]) + " is outside the " +
                        std::to_string(size) + " equations (base " + std::to_string(base) + ")");
    // Converts to numbering from 1: column 2 with base 0 and column 3 with base 1 both become 3.
    wireColumns[k] = columns[k] - base + 1;
  }
  // Copied because MergeRows reorders and shrinks its arrays, and the caller's are const.
  std::vector<double> wireValues(values, values + count);
  MergeRows(size, starts, wireColumns, wireValues);
  SendRows(size, starts, wireColumns, wireValues);
}

// Groups the entries by row with a counting sort, then shares the path of the compressed form:
// MergeRows sorts and sums within each row, and SendRows sends.
void Client::SetSystem(int size, const std::vector<Triplet>& entries, int base)
{
  RequireConnection();
  RequireSize(size);
  RequireBase(base);
  std::vector<int> starts(static_cast<size_t>(size) + 1, 0);
  for (const Triplet& entry : entries)
  {
    if (!InRange(entry.row, base, size) || !InRange(entry.column, base, size))
      throw ClientError("the entry (" + std::to_string(entry.row) + ", " +
                        std::to_string(entry.column) + ") is outside the " +
                        std::to_string(size) + " equations (base " + std::to_string(base) + ")");
    // Counted one slot further on, so that the running sum yields row starts. With base 0, entries
    // in rows 1, 0, 1 give 0, 1, 2 here and 0, 1, 3 after the sum.
    ++starts[entry.row - base + 1];
  }
  std::partial_sum(starts.begin(), starts.end(), starts.begin());
  // The next free position of each row. In that example it begins as 0, 1, and the three entries
  // land at 1, 0 and 2.
  std::vector<int> next(starts.begin(), starts.end() - 1);
  std::vector<int> columns(entries.size());
  std::vector<double> values(entries.size());
  for (const Triplet& entry : entries)
  {
    const int at = next[entry.row - base]++;
    columns[at] = entry.column - base + 1;
    values[at] = entry.value;
  }
  MergeRows(size, starts, columns, values);
  SendRows(size, starts, columns, values);
}

// Both arrays must hold n elements, n being the size of the last system sent. Nothing is flushed
// here; Build hands the commands over at the latest.
void Client::SetFixed(const unsigned char* fixed, const double* values)
{
  RequireConnection();
  auto encoder = Wire::Encoder<Sink>(Sink{this});
  encoder.SetFixedEquations(fixed, static_cast<size_t>(n));
  encoder.SetSolution(values, static_cast<size_t>(n));
}

void Client::SetFixed(const std::vector<bool>& fixed, const std::vector<double>& values)
{
  if (fixed.size() != static_cast<size_t>(n) || values.size() != static_cast<size_t>(n))
    throw ClientError("SetFixed needs " + std::to_string(n) + " flags and values, not " +
                      std::to_string(fixed.size()) + " and " + std::to_string(values.size()));
  // A vector of bool does not store its flags as an array of bytes, so they are copied into one.
  std::vector<unsigned char> flags(fixed.begin(), fixed.end());
  SetFixed(flags.data(), values.data());
}

// No answer is read. The flush lets the server start at once while the caller goes on, and an
// error that ends the session during the build surfaces in a later call.
void Client::Build()
{
  RequireConnection();
  Wire::Encoder<Sink>(Sink{this}).BuildSolver();
  Flush();
}

// Writes the solution to x before judging it. When an exception interrupts the transfer, x may
// hold part of the answer in wire format.
Wire::Status Client::Solve(const double* b, double* x, bool acceptInvalid)
{
  RequireConnection();
  // Cleared first, so that a solve that fails midway does not leave the notes of an earlier one
  // behind.
  reason.clear();
  auto encoder = Wire::Encoder<Sink>(Sink{this});
  encoder.SetRightHandSide(b, static_cast<size_t>(n));
  encoder.Solve();
  // Sent together with the solve, so the status costs no further round trip. It is a separate
  // answer with its own frame, hence the second AwaitAnswer below.
  if (requestStatus)
    encoder.Status();
  Flush();
  // One deadline for the whole answer, the solution and the status record after it.
  const double deadline = Wire::Now() + timeout;
  AwaitAnswer("solution", deadline);
  Read(x, Wire::SolutionBytes(static_cast<size_t>(n)), "solution", deadline);
  // Converts the received bytes to the machine's own doubles in place, so x needs no second
  // buffer.
  Wire::FromWire(x, Wire::realBytes, static_cast<size_t>(n));
  if (!requestStatus)
  {
    status = Wire::Status();
    return status;
  }
  unsigned char record[Wire::statusRecordBytes];
  AwaitAnswer("status of the solve", deadline);
  Read(record, sizeof record, "status of the solve", deadline);
  Wire::Status answer;
  if (!Wire::DecodeStatus(record, answer))
    throw ClientError("the server answered a status record of version " +
                      std::to_string(Wire::DecodeInt32(record)) + "; this client reads version " +
                      std::to_string(Wire::statusVersion));
  // Stored before the outcome is tested, so LastStatus also works after InvalidSolution.
  status = answer;
  if (status.outcome == Wire::Outcome::Valid)
    return status;
  Wire::Encoder<Sink>(Sink{this}).Reason();
  Flush();
  // A second round trip, made only for an outcome that is not valid, and therefore given a
  // deadline of its own.
  reason = AskReason(Wire::Now() + timeout);
  if (!acceptInvalid)
  {
    char figures[160];
    snprintf(figures, sizeof figures,
             " (residual norm %g, right-hand side norm %g, backward error %g, %d steps)",
             status.residualNorm, status.rightHandSideNorm, status.backwardError, status.steps);
    std::string message =
      std::string("the solution is not valid: ") + Wire::OutcomeName(status.outcome) + figures;
    if (!reason.empty())
      message += "; the server notes:\n" + reason;
    while (!message.empty() && message.back() == '\n')
      message.pop_back();
    // All answers have been read by now, so the session stays open and the caller can go on with
    // other settings or another right-hand side.
    throw InvalidSolution(message, status, reason);
  }
  return status;
}

// Reads the answer only; the caller must have encoded and flushed the Reason command first.
std::string Client::AskReason(double deadline)
{
  AwaitAnswer("reason", deadline);
  return ReadText("reason", Wire::reasonTextLimit, deadline);
}

// Returns the notes without storing them, so LastReason keeps what the last Solve left there.
std::string Client::Reason()
{
  RequireConnection();
  Wire::Encoder<Sink>(Sink{this}).Reason();
  Flush();
  return AskReason(Wire::Now() + timeout);
}

void Client::Configure(const Settings& settings)
{
  ConfigureText(SettingLines(settings));
}

void Client::ConfigureText(const std::string& lines)
{
  RequireConnection();
  // Checked before anything is encoded, so settings that are too long cost neither the session nor
  // the current settings.
  if (lines.size() > static_cast<size_t>(Wire::configureTextLimit))
    throw ClientError("the settings take " + std::to_string(lines.size()) +
                      " bytes; the server takes at most " +
                      std::to_string(Wire::configureTextLimit));
  Wire::Encoder<Sink>(Sink{this}).Configure(lines.data(), lines.size());
  Flush();
  const double deadline = Wire::Now() + timeout;
  AwaitAnswer("answer to the settings", deadline);
  const int32_t verdict = ReadInt32("answer to the settings", deadline);
  // The text is read whatever the verdict, even for accepted settings; otherwise the next answer
  // would begin with its bytes.
  const std::string text = ReadText("answer to the settings", refusalTextLimit, deadline);
  if (verdict == Wire::configureAccepted)
    return;
  if (verdict != Wire::configureRefused)
  {
    Disconnect();
    throw ClientError("the server answered the settings with " + std::to_string(verdict) +
                      ", neither accepted nor refused");
  }
  // The answer has been read completely, so a refusal leaves the session open.
  throw ConfigurationRefused(text.empty() ? "no reason given" : text);
}

void Client::OnProgress(int every, ProgressCallback callback)
{
  RequireConnection();
  if (every < 0)
    throw ClientError("progress every " + std::to_string(every) + " steps: give 1 or more, or 0 "
                      "for none");
  // An empty callback counts as off, and the server is told 0 so that it sends no progress nobody
  // would receive.
  if (!callback)
    every = 0;
  Wire::Encoder<Sink>(Sink{this}).Progress(every);
  // The command is not flushed and its confirmation not awaited: it goes out with a later flush,
  // and the next AwaitAnswer reads the extra frame. That holds for switching off as well.
  ++framesOwed;
  progress = every > 0 ? std::move(callback) : ProgressCallback();
}

std::vector<double> Client::Solve(const std::vector<double>& b, bool acceptInvalid)
{
  if (b.size() != static_cast<size_t>(n))
    throw ClientError("Solve needs a right-hand side of " + std::to_string(n) + " values, not " +
                      std::to_string(b.size()));
  std::vector<double> x(b.size());
  // When this raises InvalidSolution, x is lost with the local vector. Pass acceptInvalid or use
  // the pointer form to keep the values.
  Solve(b.data(), x.data(), acceptInvalid);
  return x;
}

void Client::Stop()
{
  RequireConnection();
  Wire::Encoder<Sink>(Sink{this}).Stop();
  try
  {
    // Stop would be lost in the buffer if the descriptors were closed first. No answer is awaited
    // after it.
    Flush();
  }
  catch (const ServerGone&)
  {
    // The server has ended already: the session is over either way.
  }
  Disconnect();
}
}

namespace kestrolin
{
std::string Client::Sending() const
{
  return session->OverSocket() ? "the socket " + session->DataPath() + Wire::socketSuffix
                               : "its data pipe " + session->DataPath();
}

// A socket carries both directions, so this names the same path as Sending there; with FIFOs the
// answers come through the result pipe.
std::string Client::Receiving() const
{
  return session->OverSocket() ? "the socket " + session->DataPath() + Wire::socketSuffix
                               : session->ResultPath();
}
}
