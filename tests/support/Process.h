#pragma once

// Programs of this tree run as child processes: paths, files, a private directory, and a process
// started with its own environment and captured output.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

// Seconds on the monotonic clock, for deadlines.
double Now();

// Path of a program built in this tree, e.g. Program("Kestrolin").
std::string Program(const std::string& name);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool IsFifo(const std::string& path);
bool Exists(const std::string& path);

// A fresh directory with mode 0700, removed with its contents when the object goes.
class TemporaryDirectory
{
public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  const std::string& Path() const { return path; }
  std::string operator/(const std::string& name) const { return path + "/" + name; }

private:
  std::string path;
};

// A program running in the background with stdout and stderr captured to files.
class Process
{
public:
  // Starts `program` with `arguments` (argument 0 excluded), the test's environment plus `env`
  // (an empty value removes a variable), in working directory `directory`.
  Process(const std::string& program, const std::vector<std::string>& arguments,
          const std::map<std::string, std::string>& env, const std::string& directory);
  ~Process(); // kills the process if it still runs

  // Waits for the end; returns the exit status, 128 + signal for a signal, or -1 on time-out
  // (the process is then killed).
  int Wait(double seconds = 60);
  bool Running();
  // Waits at most `seconds` until the process runs `program` (an exec'd name) and sleeps in a
  // timed pause: a client polling for pipes that are not there yet has then looked for them at
  // least once. False when that does not happen by then, or the process has ended.
  bool AwaitPause(const std::string& program, double seconds = 10);
  void Signal(int signal);
  pid_t Pid() const { return pid; }
  std::string Stdout() const { return ReadFile(outPath); }
  std::string Stderr() const { return ReadFile(errPath); }

private:
  pid_t pid;
  int status;
  bool ended;
  std::string outPath, errPath;
};
