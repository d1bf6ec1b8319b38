#pragma once

#include "Basic/Log.h"
#include "Basic/Memory.h"

namespace kestrolin
{
// For the out-of-memory error of a phase of a direct solver that began with
// Memory::ForgetRefusal: logs the request the tracked heap refused (the whole factors, a front, …)
// against the bytes held then, so that a request past the machine or the memory limit shows as
// such. Nothing when no request was refused.
inline void LogRefusedRequest()
{
  const Memory::Refusal refusal = Memory::LastRefusal();
  if (refusal.bytes == 0)
    return;
  Log(1, "-Out of memory: a block of %llu bytes was asked for with %llu bytes held",
      static_cast<unsigned long long>(refusal.bytes), static_cast<unsigned long long>(refusal.held));
}
}
