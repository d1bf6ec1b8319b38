#pragma once

#include <stdint.h>
#include <string.h>

namespace kestrolin
{
// True exactly when v is a NaN: all eleven exponent bits set and a non-zero fraction.
inline bool IsNaN(double v)
{
  uint64_t bits;
  memcpy(&bits, &v, sizeof bits);
  return (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull &&
         (bits & 0x000FFFFFFFFFFFFFull) != 0;
}
}
