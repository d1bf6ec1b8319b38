/*
 * Runs a child to its end and gathers its status and output in one record, and polls paths until
 * they reach a wanted state or a monotonic deadline passes.
 */
#include "RunProgram.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "ServerProcess.h"

namespace
{
double Seconds()
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

// The condition is tested before the deadline, so it is checked at least once even with zero
// seconds.
template <class Condition> bool WaitUntil(Condition condition, double seconds)
{
  double deadline = Seconds() + seconds;
  while (!condition())
  {
    if (Seconds() > deadline)
      return false;
    usleep(2000);
  }
  return true;
}
}

ProgramOutput RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& env,
                         const std::string& directory, double seconds)
{
  Process process(program, arguments, env, directory);
  ProgramOutput output;
  output.status = process.Wait(seconds);
  // Read after Wait, when the child has ended and its output is complete.
  output.out = process.Stdout();
  output.err = process.Stderr();
  return output;
}

bool WaitForFifo(const std::string& path, double seconds)
{
  return WaitUntil([&] { return IsFifo(path); }, seconds);
}

bool WaitForAbsence(const std::string& path, double seconds)
{
  return WaitUntil([&] { return !Exists(path); }, seconds);
}

int LineCount(const std::string& text)
{
  // Counts newlines: "a\nb\n" gives 2.
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}
