#include "WireClient.h"

#include <time.h>
#include <unistd.h>

#include <stdexcept>

#include "Process.h"

namespace
{
// How long a test's client waits for a server to serve its pipes (and its client lock), and at
// most for one answer or for the server to take more data: far beyond any test's solve.
const double connectWait = 20;
const double patience = 120;

// Commands collect up to this many bytes before they go to the pipe.
const size_t bufferBytes = 1 << 16;
}

WireClient::WireClient(const std::string& dataPipe, const std::string& resultPipe, Lock taken)
{
  if (!session.Open(dataPipe, resultPipe, connectWait, patience, ClientSession::Transport::Fifos,
                    taken == Lock::Take ? ClientSession::Lock::Take : ClientSession::Lock::Ignore))
    throw std::runtime_error("cannot connect to the server pipes " + dataPipe + " and " +
                             resultPipe + " (status " +
                             std::to_string(static_cast<int>(session.Failure().status)) + " at " +
                             session.Failure().path + ")");
  session.SetBufferLimit(bufferBytes);
}

WireClient::~WireClient()
{
  CloseData();
  session.Close();
}

// A write the server does not take (it has ended) is dropped, as a test's stream to a server that
// is gone would be; what the server did is the test's to check.
void WireClient::Raw(const void* bytes, size_t count)
{
  if (writing && count > 0)
    session.Put(bytes, count);
}

void WireClient::Command(signed char code)
{
  Raw(&code, 1);
}

void WireClient::SetSize(int n)
{
  Encoder().SetSize(n);
}

// The length field counts the columns; the values go as given, so a test can send a malformed row.
void WireClient::SetRow(int row, const std::vector<int>& columns, const std::vector<double>& values)
{
  auto wire = Encoder();
  wire.Code(Wire::Command::SetRow);
  wire.Int32(row);
  wire.Int32(static_cast<int>(columns.size()));
  wire.Int32s(columns.data(), columns.size());
  wire.Float64s(values.data(), values.size());
}

void WireClient::SetSolution(const std::vector<double>& x)
{
  Encoder().SetSolution(x.data(), x.size());
}

void WireClient::SetRightHandSide(const std::vector<double>& b)
{
  Encoder().SetRightHandSide(b.data(), b.size());
}

void WireClient::SetFixedEquations(const std::vector<bool>& fixed)
{
  // vector<bool> has no array of elements to point to, so the flags are copied to one byte each.
  const std::vector<unsigned char> flags(fixed.begin(), fixed.end());
  Encoder().SetFixedEquations(flags.data(), flags.size());
}

void WireClient::BuildSolver()
{
  Encoder().BuildSolver();
}

std::vector<double> WireClient::Solve(int n)
{
  Encoder().Solve();
  // Without the flush, the command could stay in the buffer while the read below waits for its
  // answer.
  Flush();
  std::vector<double> x(n);
  size_t got = ReadResult(x.data(), Wire::SolutionBytes(x.size()));
  // After a short read, x keeps only the whole values received, so its size tells the caller how
  // many arrived.
  x.resize(got / Wire::realBytes);
  Wire::FromWire(x.data(), Wire::realBytes, x.size());
  return x;
}

void WireClient::Stop()
{
  Encoder().Stop();
  Flush();
}

void WireClient::Flush()
{
  if (writing)
    session.Flush();
}

size_t WireClient::ReadResult(void* bytes, size_t count)
{
  if (!reading)
    return 0;
  size_t received = 0;
  session.Read(bytes, count, Now() + patience, received);
  return received;
}

void WireClient::CloseData()
{
  Flush();
  writing = false;
  session.CloseData();
}

void WireClient::CloseResult()
{
  reading = false;
  session.CloseResult();
}

std::string WireClient::AskReason()
{
  Command(Wire::Command::Reason);
  Flush();
  const int32_t length = ReadInt32();
  if (length < 0)
    return "(no answer)";
  std::string text(static_cast<size_t>(length), '\0');
  if (length > 0 && ReadResult(&text[0], text.size()) != text.size())
    return "(short answer)";
  return text;
}

int32_t WireClient::ReadInt32()
{
  unsigned char bytes[4];
  if (ReadResult(bytes, sizeof bytes) != sizeof bytes)
    return -1;
  return Wire::DecodeInt32(bytes);
}

bool WireClient::Configure(const std::string& settings, bool& accepted, std::string& reason)
{
  Encoder().Configure(settings.data(), settings.size());
  Flush();
  unsigned char header[Wire::configureAnswerHeaderBytes];
  if (ReadResult(header, sizeof header) != sizeof header)
    return false;
  accepted = Wire::DecodeInt32(header) == Wire::configureAccepted;
  const int32_t length = Wire::DecodeInt32(header + Wire::integerBytes);
  if (length < 0 || length > Wire::configureTextLimit)
    return false;
  reason.assign(static_cast<size_t>(length), '\0');
  return length == 0 || ReadResult(&reason[0], reason.size()) == reason.size();
}

bool WireClient::AskStatus(Wire::Status& status)
{
  Command(Wire::Command::Status);
  Flush();
  unsigned char record[Wire::statusRecordBytes];
  // A partial record is never decoded.
  if (ReadResult(record, sizeof record) != sizeof record)
    return false;
  return Wire::DecodeStatus(record, status);
}
