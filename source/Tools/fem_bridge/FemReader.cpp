/*
 * Turns the bytes of the FEM stream into host values, either complete or not at all: a short read
 * throws instead of returning part of a field. The public array readers share ReadArray, which
 * fills its vector through ReadExactly and converts from wire order. Only ReadCode accepts the end
 * of the stream, since it reads between commands.
 */
#include "FemReader.h"

#include <algorithm>
#include <string>

#include "Wire/ToolError.h"
#include "Wire/Protocol.h"

using namespace kestrolin;

void FemReader::ReadExactly(void* bytes, size_t count, const char* what)
{
  size_t received = fread(bytes, 1, count, stream);
  if (received == count)
    return;
  if (feof(stream))
    throw Wire::ToolError(std::string("the FEM data stream ended inside ") + what + " (" +
                      std::to_string(received) + " of " + std::to_string(count) + " bytes)");
  throw Wire::ToolError(std::string("cannot read ") + what + " from the FEM data pipe");
}

bool FemReader::ReadCode(int& code)
{
  int byte = fgetc(stream);
  if (byte == EOF)
  {
    if (ferror(stream))
      throw Wire::ToolError("cannot read a command from the FEM data pipe");
    return false;
  }
  // The code is signed: byte 255 becomes -1, which the caller sees as a code and not as the end of
  // the stream.
  code = static_cast<signed char>(byte);
  return true;
}

int FemReader::ReadInt(const char* what)
{
  unsigned char bytes[Wire::integerBytes];
  ReadExactly(bytes, sizeof bytes, what);
  return Wire::DecodeInt32(bytes);
}

template <class T> std::vector<T> FemReader::ReadArray(int64_t count, const char* what)
{
  const int64_t chunk = 65536;
  std::vector<T> values;
  // For a count of 100000 the first pass takes 65536 values and the second 34464. A count of 0
  // reads nothing and gives an empty vector.
  while (static_cast<int64_t>(values.size()) < count)
  {
    size_t start = values.size();
    size_t take = static_cast<size_t>(std::min(chunk, count - static_cast<int64_t>(start)));
    values.resize(start + take);
    ReadExactly(values.data() + start, take * sizeof(T), what);
    Wire::FromWire(values.data() + start, sizeof(T), take);
  }
  return values;
}

std::vector<int> FemReader::ReadInts(int64_t count, const char* what)
{
  return ReadArray<int>(count, what);
}

std::vector<double> FemReader::ReadDoubles(int64_t count, const char* what)
{
  return ReadArray<double>(count, what);
}

std::vector<unsigned char> FemReader::ReadBytes(int64_t count, const char* what)
{
  return ReadArray<unsigned char>(count, what);
}
