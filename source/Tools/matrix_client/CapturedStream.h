#pragma once

// A captured command stream (the bytes a server read from its data pipe, as KESTROLIN_CAPTURE_DIR
// keeps them), taken apart command by command with the wire protocol's framing, and the system
// those commands build.

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

struct CapturedCommand
{
  int code = 0;                     // the code byte (signed); any value, valid or not
  uint64_t offset = 0;              // where the command starts in the file
  std::vector<unsigned char> bytes; // the command as captured, code included
  bool complete = false;            // false when the file ends inside the command
  // Not empty when a field makes the server refuse the command and end the session there
  // (a negative equation count, a row or a row length outside the system); the bytes then end
  // with the refused field, where the server stops reading.
  std::string refusal;
  // Not empty when the equation count of a SetSize is more than the rest of the file can describe
  // (every equation takes a byte at least: its fixed flag or its row): the file is cut short or
  // damaged there, and the command is neither used nor played again.
  std::string damage;
};

// Nothing is allocated beyond what the rest of the file can fill: a command whose counts ask for
// more bytes than the file has left is cut short there without reading on, and a SetSize that the
// rest of the file cannot describe is damaged.
class CapturedStream
{
public:
  // Opens the file; a file that cannot be read, or is not a regular file, raises ToolError.
  explicit CapturedStream(const std::string& path);
  ~CapturedStream();
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  // The next command. False at the end of the file between two commands, and after a command
  // that is incomplete or refused: nothing after it can be framed.
  bool Next(CapturedCommand& command);
  // Bytes taken from the file so far.
  uint64_t Offset() const { return offset; }
  // The size of the file.
  uint64_t Size() const { return size; }
  // The equation count of the last SetSize (0 before any).
  int EquationCount() const { return n; }

private:
  // Appends `count` bytes of the file to the command; false, having taken nothing, when the
  // file has fewer left.
  bool Take(CapturedCommand& command, uint64_t count);
  // Whether the file holds `count` more bytes after those taken.
  bool Holds(uint64_t count);
  // The fields of a command that has them, checked as the server checks them: true once they
  // are all there and accepted; false with the command cut short, refused or damaged.
  bool TakeSetSize(CapturedCommand& command);
  bool TakeSetRow(CapturedCommand& command);
  bool TakeConfigure(CapturedCommand& command);
  // The int32 field at `at` of the command.
  static int32_t Field(const CapturedCommand& command, size_t at);

  std::string path;
  FILE* file;
  uint64_t size = 0;
  uint64_t offset = 0;
  int n = 0;
  bool stopped = false;
};

// The system a stream of complete commands builds, as the server keeps it: SetSize clears
// everything to n empty rows, zero vectors and free equations; SetRow replaces a row. It is kept in
// memory of the size of the commands that built it: the rows as they came, and a vector only once
// a command has sent it.
struct CapturedSystem
{
  // One SetRow: its row and its entries, sorted by column, at `first` of `columns` and `values`.
  struct Row
  {
    int row;
    size_t first;
    size_t length;
  };

  int n = 0;
  bool sized = false;               // a SetSize has come
  std::vector<double> x;            // the last SetSolution (prescribed values, initial guess)
  std::vector<double> b;            // the last SetRightHandSide
  std::vector<unsigned char> fixed; // the last SetFixedEquations, 0 or 1
  std::vector<Row> rows;            // every SetRow since the SetSize, in order
  std::vector<int> columns;         // their entries
  std::vector<double> values;
  // An empty vector is one not sent since the SetSize: x and b are 0, every equation is free.

  void Apply(const CapturedCommand& command);
  // The vectors at equation i (0-based).
  double X(size_t i) const { return x.empty() ? 0.0 : x[i]; }
  double B(size_t i) const { return b.empty() ? 0.0 : b[i]; }
  bool Fixed(size_t i) const { return !fixed.empty() && fixed[i] != 0; }
  // The rows as they stand, by ascending row: the last SetRow of each row that had one.
  std::vector<Row> CurrentRows() const;
  // Entries of the matrix as it stands and fixed equations.
  size_t Entries() const;
  int FixedCount() const;
};

// "SetRow" and so on; "code <c>" for a code that is no command.
std::string CommandText(int code);

// A sentence on how a capture ends when it does not end with Stop or an invalid code (which end a
// session normally): cut inside a command, refused by the server, or ended between commands.
std::string EndText(const std::string& path, const CapturedCommand* last, uint64_t size);
