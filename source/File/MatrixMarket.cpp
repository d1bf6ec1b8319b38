/*
 * Reads sparse matrices and dense vectors from Matrix Market text files and throws
 * MatrixMarketError, with the path, for input it does not accept. The matrix, array and shape
 * readers take the header through HeaderWords and their later lines through NextDataLine, so the
 * calls must follow the order of the file. ReadMatrixMarket collects entries in one ordered map
 * per row, which lets them come in any order, and then turns each map into column and value
 * vectors.
 */
#include "File/MatrixMarket.h"

#include <unistd.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

namespace kestrolin
{
namespace
{
std::string Lower(std::string text)
{
  // The cast to unsigned char is needed because tolower is undefined for negative char values
  // other than EOF.
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Longest line read; Matrix Market lines are far shorter.
const std::streamsize maximumLine = 1 << 16;

// Reads one line of at most maximumLine - 1 bytes; false at the end of the file.
bool ReadLine(std::istream& in, std::string& line, const std::string& path)
{
  static thread_local std::vector<char> buffer(maximumLine); // one buffer, not one per line
  in.getline(buffer.data(), maximumLine);
  std::streamsize extracted = in.gcount();
  // getline fails without reaching the end of the file when the buffer fills before a line break,
  // and it has then extracted exactly 65535 bytes.
  if (in.fail() && !in.eof() && extracted == maximumLine - 1)
    throw MatrixMarketError(path, "has a line longer than " + std::to_string(maximumLine - 1) +
                                    " bytes: not a Matrix Market file");
  // An empty line still extracts its line break, so zero bytes together with a failure means that
  // nothing is left.
  if (extracted == 0 && in.fail())
    return false;
  bool delimited = !in.eof() && !in.fail();
  // gcount includes the line break although the buffer does not: "1 2" with a line break counts 4
  // and keeps 3. A last line without one counts 3 and keeps them all.
  line.assign(buffer.data(), static_cast<size_t>(delimited ? extracted - 1 : extracted));
  return true;
}

// The five words of the header line, lower case.
std::vector<std::string> HeaderWords(std::istream& in, const std::string& path)
{
  std::string header;
  if (!ReadLine(in, header, path))
    throw MatrixMarketError(path, "empty file");
  std::istringstream words(Lower(header));
  std::vector<std::string> result;
  std::string word;
  while (words >> word)
    result.push_back(word);
  // Exactly five words are required, so callers may index the result freely: "%%MatrixMarket
  // matrix coordinate real general" leaves the format at 2, the field at 3 and the symmetry at 4,
  // all in lower case.
  if (result.size() != 5 || result[0] != "%%matrixmarket" || result[1] != "matrix")
    throw MatrixMarketError(path, "not a Matrix Market matrix file (header: " + header + ")");
  return result;
}

// The size line "rows columns entries" of a square coordinate matrix that fits in memory: what a
// reader keeps per equation even when the row is empty (the row while it is read, the row as
// kept, b, x, a flag and A·x) must fit, so a larger size is refused before it is allocated.
long CoordinateSize(std::istream& in, const std::string& path, long& entries)
{
  std::string line;
  long rows = 0, columns = 0;
  entries = 0;
  if (!NextDataLine(in, line, path) || !(std::istringstream(line) >> rows >> columns >> entries))
    throw MatrixMarketError(path, "missing size line");
  if (rows != columns)
    throw MatrixMarketError(path, "the matrix is not square (" + std::to_string(rows) + " x " +
                                    std::to_string(columns) + ")");
  // The upper bound is the largest int, because the row count and the column indices are stored as
  // int. Zero entries are allowed.
  if (rows < 1 || rows > 0x7fffffffL || entries < 0)
    throw MatrixMarketError(path, "invalid size line: " + line);
  // The product is formed in double, so it cannot overflow. If it is not positive because sysconf
  // has no answer, the memory test below is skipped.
  const double memory = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
  // With a 48-byte map and 24-byte vectors this is 48 + 48 + 32 + 1 = 129 bytes, so a million
  // equations need at least 129 MB.
  const double rowBytes =
    sizeof(std::map<int, double>) + 2 * sizeof(std::vector<int>) + 4 * sizeof(double) + 1;
  if (memory > 0 && rows * rowBytes > memory)
    throw MatrixMarketError(path, "declares " + std::to_string(rows) + " equations, more than "
                                  "the memory of this machine holds (size line: " + line + ")");
  return rows;
}

// Graph-Laplacian-plus-identity values of a pattern: the diagonal of each row is its number of
// off-diagonal entries + 1 (the entries themselves were read as −1).
void GiveLaplacianValues(std::vector<std::map<int, double>>& matrix)
{
  for (size_t i = 0; i < matrix.size(); ++i)
  {
    const int diagonal = static_cast<int>(i + 1);
    // count is 0 or 1, so a diagonal entry from the file is left out of the degree and then
    // overwritten. A row with columns 1, 2 and 3 in equation 2 gets 3 − 1 + 1 = 3; an empty row
    // gets 1.
    double degree = static_cast<double>(matrix[i].size() - matrix[i].count(diagonal));
    matrix[i][diagonal] = degree + 1.0;
  }
}
}

bool NextDataLine(std::istream& in, std::string& line, const std::string& path)
{
  while (ReadLine(in, line, path))
  {
    // Carriage returns count as blank, so empty lines of files with CRLF line ends are skipped
    // too. A comment's % may follow leading blanks.
    size_t start = line.find_first_not_of(" \t\r");
    if (start != std::string::npos && line[start] != '%')
      return true;
  }
  return false;
}

MatrixMarketRows ReadMatrixMarket(const std::string& path, PatternValues patternValues)
{
  std::ifstream in(path);
  if (!in)
    throw MatrixMarketError(path, "cannot be read");
  std::vector<std::string> header = HeaderWords(in, path);
  const std::string& field = header[3];
  const std::string& symmetry = header[4];
  if (header[2] != "coordinate")
    throw MatrixMarketError(path, "the matrix must be in coordinate format");
  const bool pattern = field == "pattern";
  if (field != "real" && field != "integer" && !pattern)
    throw MatrixMarketError(path, "field '" + field +
                                    "' is not supported (real, integer or pattern)");
  if (pattern && patternValues == PatternValues::Refused)
    throw MatrixMarketError(path, "a pattern matrix has no values; use --laplacian to give it "
                                  "graph-Laplacian values");
  if (symmetry != "general" && symmetry != "symmetric")
    throw MatrixMarketError(path, "symmetry '" + symmetry +
                                    "' is not supported (general or symmetric)");
  long entries = 0;
  const long rows = CoordinateSize(in, path, entries);

  std::vector<std::map<int, double>> matrix(static_cast<size_t>(rows));
  std::string line;
  for (long e = 1; e <= entries; ++e)
  {
    if (!NextDataLine(in, line, path))
      throw MatrixMarketError(path, "ends after " + std::to_string(e - 1) + " of " +
                                      std::to_string(entries) + " entries");
    std::istringstream fields(line);
    long i, j;
    // A pattern entry has no third number and keeps this −1, the off-diagonal value that
    // GiveLaplacianValues relies on.
    double value = -1.0;
    if (!(fields >> i >> j) || (!pattern && !(fields >> value)))
      throw MatrixMarketError(path, "unreadable entry: " + line);
    // This must come before the indexing below. It also keeps j within int, as `rows` is.
    if (i < 1 || i > rows || j < 1 || j > rows)
      throw MatrixMarketError(path, "entry outside the matrix: " + line);
    // Repeated entries add up: 1.5 and then 0.5 at the same place give 2.0.
    matrix[i - 1][static_cast<int>(j)] += value;
    // A symmetric file's entry (3, 1) is also stored as (1, 3). Diagonal entries are left out, or
    // they would be counted twice.
    if (symmetry == "symmetric" && i != j)
      matrix[j - 1][static_cast<int>(i)] += value;
  }
  // This waits until all entries are in, since a row's degree also depends on the entries mirrored
  // into it.
  if (pattern)
    GiveLaplacianValues(matrix);

  MatrixMarketRows result;
  result.n = static_cast<int>(rows);
  result.symmetric = symmetry == "symmetric";
  result.pattern = pattern;
  result.columns.resize(rows);
  result.values.resize(rows);
  for (long i = 0; i < rows; ++i)
  {
    // The map iterates in ascending key order, so each row's columns come out sorted, distinct and
    // 1-based.
    for (auto& [j, value] : matrix[i])
    {
      result.columns[i].push_back(j);
      result.values[i].push_back(value);
    }
    // Frees the row's map as soon as it is copied, so that the matrix is not held twice in full.
    std::map<int, double>().swap(matrix[i]);
  }
  return result;
}

std::vector<double> ReadMatrixMarketArray(const std::string& path, long expected)
{
  std::ifstream in(path);
  if (!in)
    throw MatrixMarketError(path, "cannot be read");
  std::vector<std::string> header = HeaderWords(in, path);
  if (header[2] != "array" || (header[3] != "real" && header[3] != "integer"))
    throw MatrixMarketError(path, "the vector must be a real array file");
  std::string line;
  long rows = 0, columns = 0;
  if (!NextDataLine(in, line, path) || !(std::istringstream(line) >> rows >> columns))
    throw MatrixMarketError(path, "missing size line");
  // A negative `expected` means that the caller takes any length; otherwise the row count must
  // match it exactly. For 5, a size line "5 1" passes and "5 2" is refused.
  if (expected < 0 && (rows < 0 || rows > 0x7fffffffL || columns != 1))
    throw MatrixMarketError(path, "holds " + std::to_string(rows) + " x " +
                                    std::to_string(columns) + " values; a vector is n x 1");
  if (expected >= 0 && (rows != expected || columns != 1))
    throw MatrixMarketError(path, "holds " + std::to_string(rows) + " x " +
                                    std::to_string(columns) + " values; the matrix needs " +
                                    std::to_string(expected) + " x 1");
  std::vector<double> vector(static_cast<size_t>(rows));
  // Each data line supplies one value, and anything after it on the line is ignored.
  for (long i = 0; i < rows; ++i)
    if (!NextDataLine(in, line, path) || !(std::istringstream(line) >> vector[i]))
      throw MatrixMarketError(path, "ends or is unreadable at value " + std::to_string(i + 1));
  return vector;
}

// Reports what the file declares without judging it: the matrix need not be square or of a
// supported field, and no entries are read.
MatrixMarketShape ReadMatrixMarketShape(const std::string& path)
{
  std::ifstream in(path);
  if (!in)
    throw MatrixMarketError(path, "cannot be read");
  std::vector<std::string> header = HeaderWords(in, path);
  MatrixMarketShape shape;
  shape.format = header[2];
  shape.field = header[3];
  shape.symmetry = header[4];
  std::string line;
  if (!NextDataLine(in, line, path))
    throw MatrixMarketError(path, "missing size line");
  std::istringstream size(line);
  // Only a coordinate size line has a third number; for other formats `entries` is not assigned
  // here.
  if (!(size >> shape.rows >> shape.columns) ||
      (shape.format == "coordinate" && !(size >> shape.entries)))
    throw MatrixMarketError(path, "missing size line");
  return shape;
}

bool HasMatrixMarketHeader(const std::string& path)
{
  std::ifstream in(path);
  std::string line;
  // The peek turns away files that do not start with % before ReadLine can throw on an overlong
  // first line. Only the prefix is compared, so a file that passes may still be refused by
  // HeaderWords.
  return in && in.peek() == '%' && ReadLine(in, line, path) &&
         Lower(line).rfind("%%matrixmarket", 0) == 0;
}
}
