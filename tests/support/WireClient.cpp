#include "WireClient.h"

#include <time.h>
#include <unistd.h>

#include <stdexcept>

#include "Process.h"
#include "Wire/ClientLock.h"

namespace
{
// The client lock of a server that has one, taken once the data FIFO is there: the server makes
// the lock file before its FIFOs. -1 without a lock file.
int TakeLock(const std::string& dataPipe)
{
  const std::string path = dataPipe + Wire::clientLockSuffix;
  double deadline = Now() + 20;
  while (!IsFifo(dataPipe) && Now() < deadline)
    usleep(2000);
  while (true)
  {
    const Wire::LockAttempt attempt = Wire::TryClientLock(path.c_str());
    if (attempt.status == Wire::LockStatus::Held || attempt.status == Wire::LockStatus::Absent)
      return attempt.descriptor;
    if (attempt.status == Wire::LockStatus::Failed || Now() > deadline)
      throw std::runtime_error("cannot take the client lock " + path);
    usleep(2000);
  }
}

FILE* OpenWhenPresent(const std::string& path, const char* mode)
{
  double deadline = Now() + 20;
  while (!IsFifo(path))
  {
    if (Now() > deadline)
      throw std::runtime_error("no FIFO at " + path);
    usleep(2000);
  }
  FILE* stream = fopen(path.c_str(), mode);
  if (stream == nullptr)
    throw std::runtime_error("cannot open " + path);
  return stream;
}
}

WireClient::WireClient(const std::string& dataPipe, const std::string& resultPipe, Lock taken)
  : lock(taken == Lock::Take ? TakeLock(dataPipe) : -1),
    data(OpenWhenPresent(dataPipe, "wb")),
    result(OpenWhenPresent(resultPipe, "rb"))
{
}

WireClient::~WireClient()
{
  CloseData();
  CloseResult();
  if (lock >= 0)
    close(lock);
}

void WireClient::Raw(const void* bytes, size_t count)
{
  if (data != nullptr && count > 0)
    fwrite(bytes, 1, count, data);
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
  Flush();
  std::vector<double> x(n);
  size_t got = ReadResult(x.data(), Wire::SolutionBytes(x.size()));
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
  if (data != nullptr)
    fflush(data);
}

size_t WireClient::ReadResult(void* bytes, size_t count)
{
  if (result == nullptr)
    return 0;
  return fread(bytes, 1, count, result);
}

void WireClient::CloseData()
{
  if (data != nullptr)
    fclose(data);
  data = nullptr;
}

void WireClient::CloseResult()
{
  if (result != nullptr)
    fclose(result);
  result = nullptr;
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
  if (ReadResult(record, sizeof record) != sizeof record)
    return false;
  return Wire::DecodeStatus(record, status);
}
