#pragma once

namespace kestrolin
{
// One-line exception trace on the diagnostic channel: text, source file, line and function.
// The channel is the file named by $KESTROLIN_TRACE (created 0600, appended to), or syslog at
// debug priority when that variable is not set. Safe to call from worker threads.
void Trace(const char* text, const char* source, const char* line, const char* function);

#define KESTROLIN_STRINGIFY2(x) #x
#define KESTROLIN_STRINGIFY(x) KESTROLIN_STRINGIFY2(x)

// Writes a trace line for the current source position.
#define TRACE(text, function)                                                                      \
  ::kestrolin::Trace((text), __FILE__, KESTROLIN_STRINGIFY(__LINE__), (function))

// The qualified name of a function, "Class<double>::Function", from the compiler's full
// signature (__PRETTY_FUNCTION__, GCC or Clang form): return type, parameters, anonymous
// namespaces and the product's namespace dropped, template parameters replaced by their
// arguments. Writes into buffer.
const char* FunctionName(const char* signature, char* buffer, unsigned size);

// Catch-and-rethrow site: traces "Re-throw" naming the enclosing function, then rethrows the same
// object.
#define RETHROW()                                                                                  \
  do                                                                                               \
  {                                                                                                \
    char traceFunction[256];                                                                       \
    TRACE("Re-throw",                                                                              \
          ::kestrolin::FunctionName(__PRETTY_FUNCTION__, traceFunction, sizeof traceFunction));    \
    throw;                                                                                         \
  } while (false)
}
