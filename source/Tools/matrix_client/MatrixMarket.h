#pragma once

#include <string>
#include <vector>

#include "OutputFile.h"

// A square sparse matrix by rows: per row, ascending 1-based columns with their values.
struct SparseRows
{
  int n = 0;
  std::vector<std::vector<int>> columns;
  std::vector<std::vector<double>> values;
};


// Reads a coordinate file: real or integer, general or symmetric (the stored triangle is mirrored),
// or pattern, which is refused unless laplacianValues is set (then each entry gets −1 and each
// diagonal the off-diagonal count + 1). Entries given twice are added.
SparseRows ReadCoordinateMatrix(const std::string& path, bool laplacianValues);

// Reads an array file holding one column of `n` real values.
std::vector<double> ReadArrayVector(const std::string& path, int n);

// Reads fixed equations: lines "index value" with 1-based indices; blank lines and '%' comments
// are skipped. Fills flags and values (values elsewhere left as they are). A Matrix Market array
// file instead holds n flags, each 0 or 1; it fills only the flags, the values being those the
// caller holds already (the initial guess).
void ReadFixedEquations(const std::string& path, int n, std::vector<unsigned char>& fixed,
                        std::vector<double>& values);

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
