/*
 * Reads Matrix Market matrices and vectors and lists of fixed equations, and writes the same
 * format. The readers go through ReadLine, which bounds the line length, and mostly through
 * NextDataLine, which drops blanks and comments; they raise ToolError with the path at the first
 * thing they cannot accept. A matrix is collected in one ordered map per row, which sorts the
 * columns and merges repeated entries, and is then copied into plain vectors. Output starts with a
 * size line, so counts must be known before the first entry is printed.
 */
#include "MatrixMarket.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

#include "Wire/ToolError.h"

using namespace kestrolin;

namespace
{
std::string Lower(std::string text)
{
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

Wire::ToolError Error(const std::string& path, const std::string& what)
{
  return Wire::ToolError(path + ": " + what);
}

// Longest line read; Matrix Market lines are far shorter, and a file without line breaks (a
// device, a binary file) must not make the line grow without bound.
const std::streamsize maximumLine = 1 << 16;

// Reads one line of at most maximumLine - 1 bytes; false at the end of the file.
bool ReadLine(std::istream& in, std::string& line, const std::string& path)
{
  static std::vector<char> buffer(maximumLine); // one buffer: no fill of 64 KiB per line
  in.getline(buffer.data(), maximumLine);
  std::streamsize extracted = in.gcount();
  // A full buffer with failbit but no end of file means that getline ran out of room before a line
  // break.
  if (in.fail() && !in.eof() && extracted == maximumLine - 1)
    throw Error(path, "has a line longer than " + std::to_string(maximumLine - 1) +
                        " bytes: not a Matrix Market file");
  if (extracted == 0 && in.fail())
    return false;
  // gcount includes the line break when there was one: "ab" with a break extracts 3 and keeps 2,
  // while a last line "ab" without one extracts 2 and keeps both.
  bool delimited = !in.eof() && !in.fail();
  line.assign(buffer.data(), static_cast<size_t>(delimited ? extracted - 1 : extracted));
  return true;
}

// Next line that is neither blank nor a '%' comment; false at the end of the file.
bool NextDataLine(std::istream& in, std::string& line, const std::string& path)
{
  while (ReadLine(in, line, path))
  {
    // Counting '\r' as blank makes an empty line with Windows line ends count as empty.
    size_t start = line.find_first_not_of(" \t\r");
    if (start != std::string::npos && line[start] != '%')
      return true;
  }
  return false;
}

std::vector<std::string> HeaderWords(std::istream& in, const std::string& path)
{
  std::string header;
  if (!ReadLine(in, header, path))
    throw Error(path, "empty file");
  // Lowered first, so callers can compare words regardless of case. For "%%MatrixMarket matrix
  // coordinate real general" the format is word 2, the field word 3 and the symmetry word 4.
  std::istringstream words(Lower(header));
  std::vector<std::string> result;
  std::string word;
  while (words >> word)
    result.push_back(word);
  if (result.size() != 5 || result[0] != "%%matrixmarket" || result[1] != "matrix")
    throw Error(path, "not a Matrix Market matrix file (header: " + header + ")");
  return result;
}
}

SparseRows ReadCoordinateMatrix(const std::string& path, bool laplacianValues)
{
  std::ifstream in(path);
  if (!in)
    throw Error(path, "cannot be read");
  std::vector<std::string> header = HeaderWords(in, path);
  const std::string& field = header[3];
  const std::string& symmetry = header[4];
  if (header[2] != "coordinate")
    throw Error(path, "the matrix must be in coordinate format");
  bool pattern = field == "pattern";
  if (field != "real" && field != "integer" && !pattern)
    throw Error(path, "field '" + field + "' is not supported (real, integer or pattern)");
  if (pattern && !laplacianValues)
    throw Error(path, "a pattern matrix has no values; use --laplacian to give it graph-Laplacian "
                      "values");
  if (symmetry != "general" && symmetry != "symmetric")
    throw Error(path, "symmetry '" + symmetry + "' is not supported (general or symmetric)");

  std::string line;
  long rows = 0, columns = 0, entries = 0;
  if (!NextDataLine(in, line, path) || !(std::istringstream(line) >> rows >> columns >> entries))
    throw Error(path, "missing size line");
  if (rows != columns)
    throw Error(path, "the matrix is not square (" + std::to_string(rows) + " x " +
                        std::to_string(columns) + ")");
  // The upper limit is what makes the later casts of row and column numbers to int lossless.
  if (rows < 1 || rows > 0x7fffffffL || entries < 0)
    throw Error(path, "invalid size line: " + line);
  // What this program keeps per equation even when the row is empty (the row while it is read,
  // the row as sent, b, x, the fixed flag and A·x) must fit in the memory of this machine; a
  // larger size is refused at once instead of being allocated.
  const double memory = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
  const double rowBytes =
    sizeof(std::map<int, double>) + 2 * sizeof(std::vector<int>) + 4 * sizeof(double) + 1;
  // Computed in double so that the product cannot overflow. If sysconf fails with -1 for one of
  // its values, `memory` is negative and the check is skipped.
  if (memory > 0 && rows * rowBytes > memory)
    throw Error(path, "declares " + std::to_string(rows) + " equations, more than the memory of "
                        "this machine holds (size line: " + line + ")");

  std::vector<std::map<int, double>> matrix(rows);
  for (long e = 1; e <= entries; ++e)
  {
    if (!NextDataLine(in, line, path))
      throw Error(path, "ends after " + std::to_string(e - 1) + " of " + std::to_string(entries) +
                          " entries");
    std::istringstream fields(line);
    long i, j;
    // A pattern entry has no value to read and keeps this -1.
    double value = -1.0;
    if (!(fields >> i >> j) || (!pattern && !(fields >> value)))
      throw Error(path, "unreadable entry: " + line);
    if (i < 1 || i > rows || j < 1 || j > rows)
      throw Error(path, "entry outside the matrix: " + line);
    // A new map entry starts at 0, so += both stores a first value and adds a repeated one.
    matrix[i - 1][static_cast<int>(j)] += value;
    // A diagonal entry is its own mirror image and would be counted twice without i != j.
    if (symmetry == "symmetric" && i != j)
      matrix[j - 1][static_cast<int>(i)] += value;
  }
  if (pattern)
    for (long i = 0; i < rows; ++i)
    {
      // The size of the row less a stored diagonal gives the number of neighbours. A row with
      // entries in columns 1, 2 and 3 that is itself row 2 has degree 2 and gets the diagonal 3,
      // replacing any stored one.
      double degree = static_cast<double>(matrix[i].size() - matrix[i].count(i + 1));
      matrix[i][static_cast<int>(i + 1)] = degree + 1.0;
    }

  SparseRows result;
  result.n = static_cast<int>(rows);
  result.columns.resize(rows);
  result.values.resize(rows);
  // The maps iterate by ascending key, which gives the column order SparseRows promises.
  for (long i = 0; i < rows; ++i)
    for (auto& [j, value] : matrix[i])
    {
      result.columns[i].push_back(j);
      result.values[i].push_back(value);
    }
  return result;
}

std::vector<double> ReadArrayVector(const std::string& path, int n)
{
  std::ifstream in(path);
  if (!in)
    throw Error(path, "cannot be read");
  std::vector<std::string> header = HeaderWords(in, path);
  if (header[2] != "array" || (header[3] != "real" && header[3] != "integer"))
    throw Error(path, "the vector must be a real array file");
  std::string line;
  long rows = 0, columns = 0;
  if (!NextDataLine(in, line, path) || !(std::istringstream(line) >> rows >> columns))
    throw Error(path, "missing size line");
  // Checked before the vector is filled, so a file made for another matrix is refused by its size
  // line.
  if (rows != n || columns != 1)
    throw Error(path, "holds " + std::to_string(rows) + " x " + std::to_string(columns) +
                        " values; the matrix needs " + std::to_string(n) + " x 1");
  std::vector<double> vector(n);
  for (int i = 0; i < n; ++i)
    if (!NextDataLine(in, line, path) || !(std::istringstream(line) >> vector[i]))
      throw Error(path, "ends or is unreadable at value " + std::to_string(i + 1));
  return vector;
}

void ReadFixedEquations(const std::string& path, int n, std::vector<unsigned char>& fixed,
                        std::vector<double>& values)
{
  std::ifstream in(path);
  if (!in)
    throw Error(path, "cannot be read");
  std::string line;
  // Peeking first means that a plain list is not read here at all. Only a first line starting with
  // '%' is read, to tell a header from an ordinary comment.
  if (in.peek() == '%' && ReadLine(in, line, path) && Lower(line).rfind("%%matrixmarket", 0) == 0)
  {
    in.close();
    std::vector<double> flags = ReadArrayVector(path, n);
    for (int i = 0; i < n; ++i)
    {
      if (flags[i] != 0 && flags[i] != 1)
        throw Error(path, "flag " + std::to_string(i + 1) + " is neither 0 nor 1");
      fixed[i] = flags[i] == 1 ? 1 : 0;
    }
    return;
  }
  // The first line may have been consumed, or the end reached, by the test above. The state is
  // cleared before seeking because seekg does nothing on a stream that has failed.
  in.clear();
  in.seekg(0);
  while (NextDataLine(in, line, path))
  {
    long index;
    double value;
    std::string rest;
    std::istringstream fields(line);
    // Exactly two fields are accepted, so a third word makes the line an error.
    if (!(fields >> index >> value) || (fields >> rest))
      throw Error(path, "expected 'index value': " + line);
    if (index < 1 || index > n)
      throw Error(path, "equation " + std::to_string(index) + " is outside 1.." +
                          std::to_string(n));
    // Indices are 1-based in the file: "3 1.5" fixes element 2 at 1.5, and a later line for the
    // same index replaces the value.
    fixed[index - 1] = 1;
    values[index - 1] = value;
  }
}

void BeginCoordinateMatrix(OutputFile& out, int n, size_t entries)
{
  // Print takes a printf format, so four percent signs give the two of the header. `entries` must
  // equal the number of PrintEntry calls that follow.
  out.Print("%%%%MatrixMarket matrix coordinate real general\n%d %d %zu\n", n, n, entries);
}

void BeginArray(OutputFile& out, size_t n)
{
  out.Print("%%%%MatrixMarket matrix array real general\n%zu 1\n", n);
}

void WriteArrayVector(const std::string& path, const std::vector<double>& x)
{
  OutputFile out(path, Creation::Overwrite);
  BeginArray(out, x.size());
  // PrintValue writes 17 significant digits, enough for a double to be read back unchanged.
  for (double value : x)
    PrintValue(out, value);
  out.Finish();
  out.Publish();
}
