#pragma once

#include <limits.h>

#include "Basic/Exception.h"
#include "Basic/Memory.h"
#include "Basic/Trace.h"
#include "Container/Vector.h"

namespace kestrolin
{
namespace frontal
{
// Sizes v to count elements (a 64-bit figure); Memory::Exception when count does not fit.
template <class T>
void Allocate(Vector<T>& v, long long count)
{
  if (count < 0 || count > INT_MAX)
  {
    TRACE("Throw: Memory::exception", "MultifrontalFactorization");
    throw Memory::Exception();
  }
  v.Resize(static_cast<int>(count));
}

// Sizes the 64-bit vector v to count elements; Memory::Exception when the heap or the memory
// limit cannot give them.
template <class T>
void Allocate(LongVector<T>& v, long long count)
{
  v.Resize(count);
}
}
}
