#include "CommandStream.h"

CommandStream& CommandStream::Command(signed char code)
{
  bytes.push_back(static_cast<char>(code));
  return *this;
}

CommandStream& CommandStream::Integer(int value)
{
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
  return *this;
}

CommandStream& CommandStream::Real(double value)
{
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
  return *this;
}

CommandStream& CommandStream::SetSize(int n)
{
  return Command(1).Integer(n);
}

CommandStream& CommandStream::SetRow(int row, const std::vector<int>& columns,
                                     const std::vector<double>& values)
{
  Command(2).Integer(row).Integer(static_cast<int>(columns.size()));
  for (int column : columns)
    Integer(column);
  for (double value : values)
    Real(value);
  return *this;
}

CommandStream& CommandStream::SetSolution(const std::vector<double>& x)
{
  Command(3);
  for (double value : x)
    Real(value);
  return *this;
}

CommandStream& CommandStream::SetRightHandSide(const std::vector<double>& b)
{
  Command(4);
  for (double value : b)
    Real(value);
  return *this;
}

CommandStream& CommandStream::SetFixedEquations(const std::vector<bool>& fixed)
{
  Command(5);
  for (bool flag : fixed)
    bytes.push_back(flag ? 1 : 0);
  return *this;
}
