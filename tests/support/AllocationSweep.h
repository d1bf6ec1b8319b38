#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include "Basic/Exception.h"
#include "Basic/Memory.h"

using namespace kestrolin;

// Runs attempt(successes) for successes = 0, 1, 2, … until a run ends without Memory::Exception.
// The attempt builds what it needs, then calls Memory::FailAfter(successes) before the work under
// test; its objects are gone when it returns, so every run must leave Memory::allocated as it
// found it. Returns the number of runs that failed.
template <class Attempt>
int SweepAllocationFailures(Attempt attempt)
{
  int failures = 0;
  for (long successes = 0;; ++successes)
  {
    const uint64_t before = Memory::allocated;
    bool failed = false;
    try
    {
      attempt(successes);
    }
    catch (Memory::Exception&)
    {
      failed = true;
    }
    Memory::FailNever();
    EXPECT_EQ(Memory::allocated, before) << "after " << successes << " successes";
    if (!failed)
      return failures;
    ++failures;
  }
}
