#pragma once

// A captured command stream (the bytes a server read from its data pipe, as KESTROLIN_CAPTURE_DIR
// keeps them), taken apart command by command with the wire protocol's framing, and the system
// those commands build.

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "MatrixMarket.h"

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
};

class CapturedStream
{
public:
  // Opens the file; a file that cannot be read raises ToolError.
  explicit CapturedStream(const std::string& path);
  ~CapturedStream();
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  // The next command. False at the end of the file between two commands, and after a command
  // that is incomplete or refused: nothing after it can be framed.
  bool Next(CapturedCommand& command);
  // Bytes taken from the file so far.
  uint64_t Offset() const { return offset; }
  // The equation count of the last SetSize (0 before any).
  int EquationCount() const { return n; }

private:
  // Appends up to `count` bytes of the file to the command; false when the file ends first.
  bool Take(CapturedCommand& command, uint64_t count);
  // The int32 field at `at` of the command.
  static int32_t Field(const CapturedCommand& command, size_t at);

  std::string path;
  FILE* file;
  uint64_t offset = 0;
  int n = 0;
  bool stopped = false;
};

// The system a stream of complete commands builds, kept the way the server keeps it: SetSize
// clears everything to n empty rows, zero vectors and free equations; SetRow replaces a row (its
// entries sorted by column).
struct CapturedSystem
{
  SparseRows a;
  std::vector<double> x;                 // the last SetSolution: prescribed values, initial guess
  std::vector<double> b;                 // the last SetRightHandSide
  std::vector<unsigned char> fixed;      // the last SetFixedEquations, 0 or 1
  bool sized = false;                    // a SetSize has come

  void Apply(const CapturedCommand& command);
};

// "SetRow" and so on; "code <c>" for a code that is no command.
std::string CommandText(int code);

// A sentence on how a capture ends when it does not end with Stop or an invalid code (which end a
// session normally): cut inside a command, refused by the server, or ended between commands.
std::string EndText(const std::string& path, const CapturedCommand* last, uint64_t size);
