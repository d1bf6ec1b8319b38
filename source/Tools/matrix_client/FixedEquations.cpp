/*
 * Marks equations as fixed from one of two file forms, chosen by whether the file has a Matrix
 * Market header. An array file overwrites every flag, while a list of "index value" lines sets
 * only the equations it names, along with their values. Both vectors must already have n elements.
 */
#include "FixedEquations.h"

#include <fstream>
#include <sstream>

#include "File/MatrixMarket.h"

using namespace kestrolin;

namespace
{
// The flags of a Matrix Market array of n values 0 or 1.
void ReadFlags(const std::string& path, int n, std::vector<unsigned char>& fixed)
{
  std::vector<double> flags = ReadMatrixMarketArray(path, n);
  for (int i = 0; i < n; ++i)
  {
    if (flags[i] != 0 && flags[i] != 1)
      throw MatrixMarketError(path, "flag " + std::to_string(i + 1) + " is neither 0 nor 1");
    fixed[i] = flags[i] == 1 ? 1 : 0;
  }
}
}

void ReadFixedEquations(const std::string& path, int n, std::vector<unsigned char>& fixed,
                        std::vector<double>& values)
{
  std::ifstream in(path);
  if (!in)
    throw MatrixMarketError(path, "cannot be read");
  if (HasMatrixMarketHeader(path))
  {
    ReadFlags(path, n, fixed);
    return;
  }
  std::string line;
  while (NextDataLine(in, line, path))
  {
    long index;
    double value;
    std::string rest;
    std::istringstream fields(line);
    // Reading `rest` must fail: a third word on the line is an error.
    if (!(fields >> index >> value) || (fields >> rest))
      throw MatrixMarketError(path, "expected 'index value': " + line);
    if (index < 1 || index > n)
      throw MatrixMarketError(path, "equation " + std::to_string(index) + " is outside 1.." +
                                      std::to_string(n));
    // The line "3 1.5" sets fixed[2] and values[2]; if an index comes twice, the later value
    // stands.
    fixed[index - 1] = 1;
    values[index - 1] = value;
  }
}
