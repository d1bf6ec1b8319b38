/*
 * Builds a command stream by appending to one string, which is the only state carried from call to
 * call. Apart from the raw code byte, the encoding is left to a Wire::BufferEncoder made over that
 * string for each call. Every method returns the object, so calls chain and the bytes follow call
 * order; nothing checks that the order makes sense.
 */
#include "CommandStream.h"

CommandStream& CommandStream::Command(signed char code)
{
  bytes.push_back(static_cast<char>(code));
  return *this;
}

CommandStream& CommandStream::Command(Wire::Command command)
{
  Wire::BufferEncoder(bytes).Code(command);
  return *this;
}

CommandStream& CommandStream::Integer(int value)
{
  Wire::BufferEncoder(bytes).Int32(value);
  return *this;
}

CommandStream& CommandStream::Real(double value)
{
  Wire::BufferEncoder(bytes).Float64(value);
  return *this;
}

CommandStream& CommandStream::SetSize(int n)
{
  Wire::BufferEncoder(bytes).SetSize(n);
  return *this;
}

// The length field counts the columns; the values go as given, so a test can send a malformed row.
CommandStream& CommandStream::SetRow(int row, const std::vector<int>& columns,
                                     const std::vector<double>& values)
{
  auto wire = Wire::BufferEncoder(bytes);
  wire.Code(Wire::Command::SetRow);
  wire.Int32(row);
  wire.Int32(static_cast<int>(columns.size()));
  wire.Int32s(columns.data(), columns.size());
  wire.Float64s(values.data(), values.size());
  return *this;
}

CommandStream& CommandStream::SetSolution(const std::vector<double>& x)
{
  Wire::BufferEncoder(bytes).SetSolution(x.data(), x.size());
  return *this;
}

CommandStream& CommandStream::SetRightHandSide(const std::vector<double>& b)
{
  Wire::BufferEncoder(bytes).SetRightHandSide(b.data(), b.size());
  return *this;
}

CommandStream& CommandStream::SetFixedEquations(const std::vector<bool>& fixed)
{
  // std::vector<bool> packs its flags and has no data(), so they are copied to one byte each, 0 or
  // 1.
  const std::vector<unsigned char> flags(fixed.begin(), fixed.end());
  Wire::BufferEncoder(bytes).SetFixedEquations(flags.data(), flags.size());
  return *this;
}
