#pragma once

// The wire protocol between a client and the server, header-only so that the standalone clients
// share it with the server without linking any of its code.
//
// A client writes commands to the data pipe: a one-byte code, then the command's fields. Integer
// fields are int32, real fields float64 (IEEE 754), flags one byte each (non-zero: fixed); all
// little-endian. The equation count n is the one of the last SetSize.
//
//   code  command            fields
//   0     Stop               -
//   1     SetSize            int32 n
//   2     SetRow             int32 row (1..n), int32 m (0..n), m int32 columns (1..n), m float64
//   3     SetSolution        n float64 (prescribed values of fixed equations, initial guess)
//   4     SetRightHandSide   n float64
//   5     SetFixedEquations  n flags
//   6     BuildSolver        -
//   7     Solve              - ; the server answers with n float64 on the result pipe
//   8     Status             - ; the server answers with the status record of the last solve
//                                (Wire/Status.h: statusRecordBytes bytes) on the result pipe
//
// Any other code ends the session.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace kestrolin
{
namespace Wire
{
enum class Command : int8_t
{
  Stop = 0,
  SetSize = 1,
  SetRow = 2,
  SetSolution = 3,
  SetRightHandSide = 4,
  SetFixedEquations = 5,
  BuildSolver = 6,
  Solve = 7,
  Status = 8,
  Configure = 9,
  Reason = 10,   // the notes of the last build and solve, as text
  Messages = 11, // from now on every answer is framed, and an error that ends the session is told
  Progress = 12  // progress frames of the iterative solves, every k steps
};

const int commandCount = 13; // the valid codes are 0 .. commandCount - 1

inline bool IsCommand(int code)
{
  return code >= 0 && code < commandCount;
}

// The command's name as the protocol and the server's log call it; nullptr for an invalid code.
inline const char* CommandName(int code)
{
  static const char* const names[commandCount] = {
    "Stop", "SetSize", "SetRow", "SetSolution", "SetRightHandSide", "SetFixedEquations",
    "BuildSolver", "Solve", "Status", "Configure", "Reason", "Messages", "Progress"};
  return IsCommand(code) ? names[code] : nullptr;
}

// Field sizes in bytes.
const size_t codeBytes = 1;
const size_t integerBytes = 4;
const size_t realBytes = 8;
const size_t flagBytes = 1;

// Bytes of whole commands, code included: n is the equation count, m the entries of a row.
inline size_t SetSizeBytes()
{
  return codeBytes + integerBytes;
}
inline size_t SetRowBytes(size_t m)
{
  return codeBytes + 2 * integerBytes + m * (integerBytes + realBytes);
}
inline size_t VectorCommandBytes(size_t n) // SetSolution, SetRightHandSide
{
  return codeBytes + n * realBytes;
}
inline size_t SetFixedEquationsBytes(size_t n)
{
  return codeBytes + n * flagBytes;
}
inline size_t BareCommandBytes() // Stop, BuildSolver, Solve, Status
{
  return codeBytes;
}
// Configure carries m bytes of text, at most configureTextLimit: lines NAME=VALUE.
const int configureTextLimit = 65536;
inline size_t ConfigureBytes(size_t m)
{
  return codeBytes + integerBytes + m;
}
// Its answer: int32 configureAccepted or configureRefused, int32 L, then L bytes of text (the
// reason of a refusal; none for an acceptance).
const int32_t configureAccepted = 0;
const int32_t configureRefused = 1;
const size_t configureAnswerHeaderBytes = 2 * integerBytes;

// After Messages, every answer starts with an int32 frame: answerFollows, then the answer as it
// would be; or, once an error ends the session, sessionEnded, int32 L and L bytes of text (the
// "[Error]" line), after which the server closes the pipes. Messages itself is answered by a
// frame answerFollows with nothing after it.
const int32_t answerFollows = 0;
const int32_t sessionEnded = 1;
// After Progress: the frame of a step of an iterative solve, then int32 step, float64 residual.
const int32_t progressFrame = 2;
const size_t progressRecordBytes = integerBytes + realBytes; // after the frame
// Reason's answer: int32 L, then L bytes of text, at most reasonTextLimit.
const int reasonTextLimit = 16384;

// The answer to Solve on the result pipe.
inline size_t SolutionBytes(size_t n)
{
  return n * realBytes;
}

static_assert(sizeof(int32_t) == integerBytes && sizeof(double) == realBytes,
              "the wire fields are int32 and float64");

// Byte order. On a little-endian host the wire layout is the memory layout, so arrays go to and
// come from the pipe as one block; only a big-endian host swaps bytes.
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) &&                                 \
  __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
const bool hostIsLittleEndian = true;
#else
const bool hostIsLittleEndian = false;
#endif

// Reverses the byte order of `count` values of `size` bytes each, in place.
inline void SwapBytes(void* values, size_t size, size_t count)
{
  unsigned char* bytes = static_cast<unsigned char*>(values);
  for (size_t k = 0; k < count; ++k, bytes += size)
    for (size_t low = 0, high = size - 1; low < high; ++low, --high)
    {
      unsigned char kept = bytes[low];
      bytes[low] = bytes[high];
      bytes[high] = kept;
    }
}

// Turns `count` values of `size` bytes just read from the wire into host order, in place.
inline void FromWire(void* values, size_t size, size_t count)
{
  if (!hostIsLittleEndian)
    SwapBytes(values, size, count);
}

// Turns `count` values of `size` bytes in host order into wire order, in place.
inline void ToWire(void* values, size_t size, size_t count)
{
  FromWire(values, size, count);
}

inline void EncodeInt32(int32_t value, unsigned char* bytes)
{
  const uint32_t bits = static_cast<uint32_t>(value);
  for (size_t k = 0; k < integerBytes; ++k)
    bytes[k] = static_cast<unsigned char>(bits >> (8 * k));
}

inline int32_t DecodeInt32(const unsigned char* bytes)
{
  uint32_t bits = 0;
  for (size_t k = integerBytes; k-- > 0;)
    bits = (bits << 8) | bytes[k];
  return static_cast<int32_t>(bits);
}

inline void EncodeFloat64(double value, unsigned char* bytes)
{
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  for (size_t k = 0; k < realBytes; ++k)
    bytes[k] = static_cast<unsigned char>(bits >> (8 * k));
}

inline double DecodeFloat64(const unsigned char* bytes)
{
  uint64_t bits = 0;
  for (size_t k = realBytes; k-- > 0;)
    bits = (bits << 8) | bytes[k];
  double value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

// Writes commands as wire bytes into a sink: any callable sink(const void* bytes, size_t count)
// that appends them (a buffer, a pipe). Arrays go to the sink as one block on a little-endian
// host.
template <class Sink>
class Encoder
{
public:
  explicit Encoder(Sink sink) : sink(sink) {}

  void Code(Command command)
  {
    const int8_t code = static_cast<int8_t>(command);
    sink(&code, codeBytes);
  }
  void Int32(int32_t value)
  {
    unsigned char bytes[integerBytes];
    EncodeInt32(value, bytes);
    sink(bytes, integerBytes);
  }
  void Float64(double value)
  {
    unsigned char bytes[realBytes];
    EncodeFloat64(value, bytes);
    sink(bytes, realBytes);
  }
  void Int32s(const int32_t* values, size_t count) { Block(values, integerBytes, count); }
  void Float64s(const double* values, size_t count) { Block(values, realBytes, count); }
  // One byte per flag: 1 for a non-zero value, else 0.
  template <class Flag>
  void Flags(const Flag* flags, size_t count)
  {
    unsigned char bytes[blockValues];
    while (count > 0)
    {
      const size_t part = count < blockValues ? count : blockValues;
      for (size_t k = 0; k < part; ++k)
        bytes[k] = flags[k] ? 1 : 0;
      sink(bytes, part);
      flags += part;
      count -= part;
    }
  }

  void SetSize(int32_t n)
  {
    Code(Command::SetSize);
    Int32(n);
  }
  void SetRow(int32_t row, const int32_t* columns, const double* values, int32_t m)
  {
    Code(Command::SetRow);
    Int32(row);
    Int32(m);
    Int32s(columns, static_cast<size_t>(m));
    Float64s(values, static_cast<size_t>(m));
  }
  void SetSolution(const double* x, size_t n)
  {
    Code(Command::SetSolution);
    Float64s(x, n);
  }
  void SetRightHandSide(const double* b, size_t n)
  {
    Code(Command::SetRightHandSide);
    Float64s(b, n);
  }
  template <class Flag>
  void SetFixedEquations(const Flag* fixed, size_t n)
  {
    Code(Command::SetFixedEquations);
    Flags(fixed, n);
  }
  void BuildSolver() { Code(Command::BuildSolver); }
  void Solve() { Code(Command::Solve); }
  void Status() { Code(Command::Status); }
  void Reason() { Code(Command::Reason); }
  void Messages() { Code(Command::Messages); }
  void Progress(int32_t every)
  {
    Code(Command::Progress);
    Int32(every);
  }
  // Settings for this session, as lines NAME=VALUE.
  void Configure(const char* text, size_t m)
  {
    Code(Command::Configure);
    Int32(static_cast<int32_t>(m));
    if (m > 0)
      sink(text, m);
  }
  void Stop() { Code(Command::Stop); }

private:
  static const size_t blockValues = 512;

  void Block(const void* values, size_t size, size_t count)
  {
    if (hostIsLittleEndian)
    {
      if (count > 0)
        sink(values, size * count);
      return;
    }
    const unsigned char* from = static_cast<const unsigned char*>(values);
    unsigned char bytes[blockValues * 8];
    while (count > 0)
    {
      const size_t part = count < blockValues ? count : blockValues;
      memcpy(bytes, from, part * size);
      SwapBytes(bytes, size, part);
      sink(bytes, part * size);
      from += part * size;
      count -= part;
    }
  }

  Sink sink;
};

template <class Sink>
Encoder<Sink> MakeEncoder(Sink sink)
{
  return Encoder<Sink>(sink);
}

// A sink that appends to a byte container (std::string, std::vector<char or unsigned char>).
template <class Buffer>
struct AppendTo
{
  Buffer* buffer;
  void operator()(const void* bytes, size_t count) const
  {
    const auto* first = static_cast<const typename Buffer::value_type*>(bytes);
    buffer->insert(buffer->end(), first, first + count);
  }
};

template <class Buffer>
Encoder<AppendTo<Buffer>> BufferEncoder(Buffer& buffer)
{
  return Encoder<AppendTo<Buffer>>(AppendTo<Buffer>{&buffer});
}
}
}
