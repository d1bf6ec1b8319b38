#pragma once

// Reading Matrix Market files (header-free of the server: the standard library only), for every
// program that takes a system from files: matrix_client, the tests and the benchmarks.

#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrolin
{
// A file that cannot be read as asked: the message is "<path>: <what is wrong>".
class MatrixMarketError : public std::runtime_error
{
public:
  MatrixMarketError(const std::string& path, const std::string& what)
    : std::runtime_error(path + ": " + what)
  {
  }
};

// A square sparse matrix by rows: per row, ascending 1-based columns with their values.
struct MatrixMarketRows
{
  int n = 0;
  bool symmetric = false; // the file stores one triangle, mirrored here
  bool pattern = false;   // the file holds no values (given them as PatternValues says)
  std::vector<std::vector<int>> columns;
  std::vector<std::vector<double>> values;
};

// What a pattern file's entries become.
enum class PatternValues
{
  Refused,  // a pattern file is an error that names --laplacian
  Laplacian // each entry −1, each diagonal the row's off-diagonal count + 1
};

// Reads a coordinate file: real or integer, general or symmetric (the stored triangle is
// mirrored), or pattern as `pattern` says. Entries given twice are added; the size line must
// be square and must fit in this machine's memory. Raises MatrixMarketError.
MatrixMarketRows ReadMatrixMarket(const std::string& path,
                                  PatternValues pattern = PatternValues::Refused);

// Reads an array file holding one column of real values: `expected` of them, or as many as its
// size line says when `expected` is negative. Raises MatrixMarketError.
std::vector<double> ReadMatrixMarketArray(const std::string& path, long expected = -1);

// The header and the size line of a coordinate or array file, lower case, without its entries.
struct MatrixMarketShape
{
  std::string format, field, symmetry; // "coordinate", "real", "symmetric", …
  long rows = 0, columns = 0, entries = 0; // entries: coordinate files only
};

// Reads the shape of a Matrix Market file. Raises MatrixMarketError.
MatrixMarketShape ReadMatrixMarketShape(const std::string& path);

// True when the file starts with a Matrix Market header line (%%MatrixMarket, any case).
bool HasMatrixMarketHeader(const std::string& path);

// The next line of `in` that is neither blank nor a '%' comment; false at the end of the file.
// A line longer than 64 KiB raises MatrixMarketError for `path` (a device or a binary file must
// not make a line grow without bound).
bool NextDataLine(std::istream& in, std::string& line, const std::string& path);
}
