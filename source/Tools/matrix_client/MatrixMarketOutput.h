#pragma once

#include <string>
#include <vector>

#include "OutputFile.h"

// The Matrix Market lines of a coordinate real general matrix of n rows and `entries` entries:
// the header, then one entry a line (1-based).
void BeginCoordinateMatrix(OutputFile& out, int n, size_t entries);
inline void PrintEntry(OutputFile& out, int row, int column, double value)
{
  out.Print("%d %d %.17g\n", row, column, value);
}

// The Matrix Market lines of one column of n real values: the header, then one value a line.
void BeginArray(OutputFile& out, size_t n);
inline void PrintValue(OutputFile& out, double value)
{
  out.Print("%.17g\n", value);
}

// Writes one column as a Matrix Market array file, over whatever is at the path (as fopen "w").
void WriteArrayVector(const std::string& path, const std::vector<double>& x);
