#pragma once

#include "Basic/Trace.h"
#include "File/File.h"

namespace kestrolin
{
// A command stream that breaks the wire protocol: an equation count or index outside the system,
// a column given twice, a Solve without a solver that fits. Every handler of malformed input
// (File::ExceptionFormat) takes it too, so the fatal path is that of any malformed input.
class ProtocolError : public File::ExceptionFormat
{
};

// Traces the throw as malformed input of `function` and raises ProtocolError. The caller has
// logged the "[Error] …" line that says what was wrong.
#define THROW_PROTOCOL_ERROR(function)                                                             \
  do                                                                                               \
  {                                                                                                \
    TRACE("Throw: File::exception_format", (function));                                           \
    throw ProtocolError();                                                                         \
  } while (false)
}
