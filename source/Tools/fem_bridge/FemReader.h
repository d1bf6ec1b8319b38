#pragma once

#include <stdint.h>
#include <stdio.h>

#include <vector>

// Reads the fields of the FEM command stream. A stream that ends inside a field raises a
// kestrolin::Wire::ToolError naming what was being read. Long fields are read in chunks, so a count taken from
// the stream allocates only as much as actually arrives.
class FemReader
{
public:
  explicit FemReader(FILE* stream) : stream(stream) {}

  // Reads one command byte; false when the stream ends before it.
  bool ReadCode(int& code);
  int ReadInt(const char* what);
  std::vector<int> ReadInts(int64_t count, const char* what);
  std::vector<double> ReadDoubles(int64_t count, const char* what);
  std::vector<unsigned char> ReadBytes(int64_t count, const char* what);

private:
  template <class T> std::vector<T> ReadArray(int64_t count, const char* what);
  void ReadExactly(void* bytes, size_t count, const char* what);

  FILE* stream;
};
