/*
 * Splits a captured byte stream into commands and replays the accepted ones into a linear system.
 * Next takes a code byte, and the code decides how many more bytes belong to the command, in part
 * from the equation count of the last accepted SetSize. Take does all the reading and keeps
 * `offset` in step with the file position. CapturedSystem::Apply decodes the same bytes again and
 * relies on the checks made while framing, so commands must be applied in the order Next gave
 * them. EndText turns the state of the last command into a sentence for the user.
 */
#include "CapturedStream.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <numeric>

#include "Wire/Protocol.h"
#include "Wire/ToolError.h"

using namespace kestrolin;

namespace
{
// A command's bytes grow by at most this much per read, so a damaged size field costs no more
// memory than the file holds.
const uint64_t chunkBytes = 1 << 20;

// Has no length to check against: the caller must know that count * Wire::realBytes bytes are
// there, which Apply does from the command being complete.
std::vector<double> Reals(const unsigned char* bytes, size_t count)
{
  std::vector<double> values(count);
  for (size_t k = 0; k < count; ++k)
    values[k] = Wire::DecodeFloat64(bytes + k * Wire::realBytes);
  return values;
}
}

std::string CommandText(int code)
{
  const char* name = Wire::CommandName(code);
  return name != nullptr ? name : "code " + std::to_string(code);
}

CapturedStream::CapturedStream(const std::string& path) : path(path)
{
  file = fopen(path.c_str(), "rb");
  if (file == nullptr)
    throw Wire::ToolError(path + ": cannot be read (" + strerror(errno) + ")");
  // The check uses the open handle, not the path, so it describes the very file that is read.
  // Holds depends on st_size being a real length, which only a regular file gives.
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
  {
    // A constructor that throws never gets its destructor run, so the file is closed here.
    fclose(file);
    throw Wire::ToolError(path + ": not a regular file (a capture is a file the server wrote)");
  }
  size = static_cast<uint64_t>(info.st_size);
}

CapturedStream::~CapturedStream()
{
  fclose(file);
}

// Relies on offset <= size, otherwise the unsigned subtraction would wrap. Comparing with the
// remainder also avoids an overflow of offset + count. With size 100 and offset 90, a count of 12
// exceeds the remaining 10, so the size is asked for again before the answer is no.
bool CapturedStream::Holds(uint64_t count)
{
  if (count <= size - offset)
    return true;
  // The file may still be growing (a capture of a session that goes on).
  struct stat info;
  if (fstat(fileno(file), &info) == 0 && static_cast<uint64_t>(info.st_size) > size)
    size = static_cast<uint64_t>(info.st_size);
  return count <= size - offset;
}

bool CapturedStream::Take(CapturedCommand& command, uint64_t count)
{
  if (!Holds(count))
    return false;
  while (count > 0)
  {
    // A count of 2,500,000 is read as 1,048,576, 1,048,576 and 402,848 bytes.
    const size_t part = static_cast<size_t>(std::min(count, chunkBytes));
    const size_t before = command.bytes.size();
    command.bytes.resize(before + part);
    const size_t got = fread(command.bytes.data() + before, 1, part, file);
    // Trimming to what arrived keeps `bytes` and `offset` in agreement even after a short read.
    command.bytes.resize(before + got);
    offset += got;
    if (got < part)
    {
      if (ferror(file))
        throw Wire::ToolError(path + ": cannot be read at byte " + std::to_string(offset));
      size = offset; // shrunk meanwhile
      return false;
    }
    count -= part;
  }
  return true;
}

int32_t CapturedStream::Field(const CapturedCommand& command, size_t at)
{
  return Wire::DecodeInt32(command.bytes.data() + at);
}

// `n` is assigned last, so a negative or damaged count leaves the previous equation count in
// force.
bool CapturedStream::TakeSetSize(CapturedCommand& command)
{
  if (!Take(command, Wire::integerBytes))
    return false;
  if (Field(command, 1) < 0)
  {
    command.refusal = "the equation count " + std::to_string(Field(command, 1)) + " is negative";
    return false;
  }
  // With 3 bytes left, a count of 5 is damage while a count of 3 passes.
  if (!Holds(static_cast<uint64_t>(Field(command, 1))))
  {
    const uint64_t left = size - offset;
    command.damage = "SetSize declares " + std::to_string(Field(command, 1)) +
                     " equations, more than the " + std::to_string(left) +
                     (left == 1 ? " byte" : " bytes") + " after it can describe (each equation " +
                     "takes a byte at least)";
    return false;
  }
  n = Field(command, 1);
  return true;
}

// The code is at byte 0, the row at 1, the length at 5 and the columns from 9. With m = 3 the
// columns start at 9, 13 and 17 and the values at 21. Each count is checked before it sizes the
// next Take, since a negative m cast to unsigned would ask for a huge block.
bool CapturedStream::TakeSetRow(CapturedCommand& command)
{
  if (!Take(command, Wire::integerBytes))
    return false;
  const int row = Field(command, 1);
  if (row < 1 || row > n)
  {
    command.refusal = "the row index " + std::to_string(row) + " is outside 1.." +
                      std::to_string(n);
    return false;
  }
  if (!Take(command, Wire::integerBytes))
    return false;
  const int m = Field(command, 5);
  if (m < 0 || m > n)
  {
    command.refusal = "row " + std::to_string(row) + " has the length " + std::to_string(m) +
                      ", outside 0.." + std::to_string(n);
    return false;
  }
  if (!Take(command, Wire::integerBytes * static_cast<uint64_t>(m)))
    return false;
  std::vector<int> columns(static_cast<size_t>(m));
  for (int k = 0; k < m; ++k)
  {
    // The whole index block has been taken by now, so a bad index ends the command after that
    // block and before its values.
    columns[k] = Field(command, 9 + Wire::integerBytes * static_cast<size_t>(k));
    if (columns[k] < 1 || columns[k] > n)
    {
      command.refusal = "row " + std::to_string(row) + " has the column index " +
                        std::to_string(columns[k]) + ", outside 1.." + std::to_string(n);
      return false;
    }
  }
  if (!Take(command, Wire::realBytes * static_cast<uint64_t>(m)))
    return false;
  // Sorting this copy brings equal columns together (4, 2, 4 becomes 2, 4, 4) and leaves the
  // captured order in `bytes` untouched.
  std::sort(columns.begin(), columns.end());
  if (std::adjacent_find(columns.begin(), columns.end()) != columns.end())
  {
    command.refusal = "row " + std::to_string(row) + " has a column twice";
    // The values were taken before this check, so the command is whole although it is refused.
    command.complete = true;
    return false;
  }
  return true;
}

bool CapturedStream::TakeConfigure(CapturedCommand& command)
{
  if (!Take(command, Wire::integerBytes))
    return false;
  const int m = Field(command, 1);
  if (m < 0 || m > Wire::configureTextLimit)
  {
    command.refusal = "the text length " + std::to_string(m) + " is outside 0.." +
                      std::to_string(Wire::configureTextLimit);
    return false;
  }
  return Take(command, static_cast<uint64_t>(m));
}

// Returns true also for a command that is cut short, refused or damaged, so the caller can see why
// the stream ended; the call after that returns false.
bool CapturedStream::Next(CapturedCommand& command)
{
  command = CapturedCommand();
  command.offset = offset;
  if (stopped)
    return false;
  // `stopped` is still false here, so a later call can go on if the file has grown.
  if (!Take(command, Wire::codeBytes))
    return false; // the end between two commands
  command.code = static_cast<signed char>(command.bytes[0]);
  // Never negative, because TakeSetSize refuses such counts. Before the first SetSize it is 0, and
  // a vector command is then its code byte alone.
  const uint64_t count = static_cast<uint64_t>(n);
  stopped = true; // until the command is complete and accepted
  switch (command.code)
  {
  case static_cast<int>(Wire::Command::SetSize):
    if (!TakeSetSize(command))
      return true;
    break;
  case static_cast<int>(Wire::Command::SetRow):
    if (!TakeSetRow(command))
      return true;
    break;
  case static_cast<int>(Wire::Command::SetSolution):
  case static_cast<int>(Wire::Command::SetRightHandSide):
    if (!Take(command, Wire::realBytes * count))
      return true;
    break;
  case static_cast<int>(Wire::Command::SetFixedEquations):
    if (!Take(command, Wire::flagBytes * count))
      return true;
    break;
  case static_cast<int>(Wire::Command::Configure):
    if (!TakeConfigure(command))
      return true;
    break;
  default:
    break; // the bare commands, and invalid codes, which end the session
  }
  command.complete = true;
  stopped = command.code == static_cast<int>(Wire::Command::Stop) || !Wire::IsCommand(command.code);
  return true;
}

// A command that is not accepted changes nothing, which is what allows the decoding below to go
// without bounds checks.
void CapturedSystem::Apply(const CapturedCommand& command)
{
  if (!command.complete || !command.refusal.empty() || !command.damage.empty())
    return;
  const unsigned char* fields = command.bytes.data() + Wire::codeBytes;
  const size_t count = static_cast<size_t>(n);
  switch (command.code)
  {
  case static_cast<int>(Wire::Command::SetSize):
    *this = CapturedSystem();
    // Set after the reset above, which would clear it.
    n = Wire::DecodeInt32(fields);
    sized = true;
    break;
  case static_cast<int>(Wire::Command::SetRow):
  {
    const int row = Wire::DecodeInt32(fields);
    const size_t m = static_cast<size_t>(Wire::DecodeInt32(fields + Wire::integerBytes));
    const unsigned char* columnBytes = fields + 2 * Wire::integerBytes;
    const unsigned char* valueBytes = columnBytes + m * Wire::integerBytes;
    auto column = [&](size_t k) { return Wire::DecodeInt32(columnBytes + k * Wire::integerBytes); };
    std::vector<size_t> order(m);
    std::iota(order.begin(), order.end(), size_t(0));
    // Sorts positions instead of columns, so each value can follow its column: columns 7, 2, 5
    // give the order 1, 2, 0.
    std::sort(order.begin(), order.end(), [&](size_t p, size_t q) { return column(p) < column(q); });
    // `first` is the length of `columns` before this row's entries are appended, so this must
    // precede the loop.
    rows.push_back({row, columns.size(), m});
    for (size_t k : order)
    {
      columns.push_back(column(k));
      values.push_back(Wire::DecodeFloat64(valueBytes + k * Wire::realBytes));
    }
    break;
  }
  case static_cast<int>(Wire::Command::SetSolution):
    x = Reals(fields, count);
    break;
  case static_cast<int>(Wire::Command::SetRightHandSide):
    b = Reals(fields, count);
    break;
  case static_cast<int>(Wire::Command::SetFixedEquations):
    fixed.resize(count);
    for (size_t k = 0; k < count; ++k)
      fixed[k] = fields[k] != 0 ? 1 : 0;
    break;
  default:
    break;
  }
}

std::vector<CapturedSystem::Row> CapturedSystem::CurrentRows() const
{
  std::vector<Row> current = rows;
  std::stable_sort(current.begin(), current.end(),
                   [](const Row& p, const Row& q) { return p.row < q.row; });
  // Of the SetRows of one row, the last (the last of its run after the stable sort) stands.
  size_t kept = 0;
  // The write position never passes the read position, so the list is compacted in place. Rows 3,
  // 1, 3 sort to 1, 3, 3, and the 1 and the second 3 are kept.
  for (size_t k = 0; k < current.size(); ++k)
    if (k + 1 == current.size() || current[k + 1].row != current[k].row)
      current[kept++] = current[k];
  current.resize(kept);
  return current;
}

size_t CapturedSystem::Entries() const
{
  size_t entries = 0;
  // Goes through CurrentRows so that entries of replaced rows are not counted.
  for (const Row& row : CurrentRows())
    entries += row.length;
  return entries;
}

int CapturedSystem::FixedCount() const
{
  int count = 0;
  // Apply stores each flag as 0 or 1, so their sum is the count.
  for (unsigned char flag : fixed)
    count += flag;
  return count;
}

std::string EndText(const std::string& path, const CapturedCommand* last, uint64_t size)
{
  // Damage and refusal are tested before `complete`, because such a command is usually incomplete
  // too and would otherwise be reported as merely cut short.
  if (last != nullptr && !last->damage.empty())
    return path + " is cut short or damaged at byte " + std::to_string(last->offset) + ": " +
           last->damage + "; nothing from there on is used";
  if (last != nullptr && !last->refusal.empty())
    return path + ": the server refuses " + CommandText(last->code) + " at byte " +
           std::to_string(last->offset) + " (" + last->refusal +
           ") and ends the session there";
  if (last != nullptr && !last->complete)
    return path + " is cut short: it ends inside " + CommandText(last->code) + " (the command " +
           "starts at byte " + std::to_string(last->offset) + ", the file has " +
           std::to_string(size) + " bytes); the client ended mid-way, the capture reached its " +
           "limit, or a count in the command is damaged";
  return path + " ends after " + std::to_string(size) + " bytes without Stop: the client ended " +
         "mid-session or the capture reached its limit";
}
