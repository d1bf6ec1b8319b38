/*
 * Keeps a copy of a text in one tracked block, taken at construction and released at destruction.
 */
#include "Basic/String.h"

#include <string.h>

#include "Basic/Exception.h"
#include "Basic/Memory.h"
#include "Basic/Trace.h"

namespace kestrolin
{
String::String(const char* text)
{
  // "abc" gives 4, so memcpy carries the terminator too.
  length = static_cast<int>(strlen(text)) + 1;
  characters = static_cast<char*>(Memory::Allocate(length));
  if (characters == nullptr)
  {
    TRACE("Throw: Memory::exception", "String::String");
    throw Memory::Exception();
  }
  memcpy(characters, text, length);
}

String::~String()
{
  Memory::Free(characters);
}
}
