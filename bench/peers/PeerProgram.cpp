/*
 * Starts a peer program as a child process, collects its standard output through a pipe under a
 * deadline, and turns that output into a parsed result or a reason for failure. RunPeerProgram
 * fills a PeerOutput, which ReadResult then scans line by line with the caller's parser. The
 * remaining helpers serve the tables around those runs: options, a scratch directory, the
 * machine's load, medians and the text for unfinished runs.
 */
#include "PeerProgram.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "PeerSystem.h"

extern char** environ;

std::string ProgramBeside(const char* name)
{
  char self[4096];
  // readlink does not terminate the string, so one byte is held back for the '\0' added below.
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0)
    return "";
  self[length] = '\0';
  std::string path(self);
  path = path.substr(0, path.find_last_of('/') + 1) + name;
  return access(path.c_str(), X_OK) == 0 ? path : "";
}

namespace
{
// The variables the child gets from this machine only in the form a user's program would see.
bool Removed(const char* entry)
{
  // The '=' in each name makes the prefix test match the whole variable name, not a longer one
  // that starts alike.
  for (const char* name :
       {"OPENBLAS_CORETYPE=", "OPENBLAS_L2_SIZE=", "OMP_NUM_THREADS=", "OPENBLAS_NUM_THREADS="})
    if (strncmp(entry, name, strlen(name)) == 0)
      return true;
  return false;
}

// The pointers borrow the strings' own buffers, so `strings` must outlive them and stay unchanged;
// the closing null is how argv and envp mark their end.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
  std::vector<char*> pointers;
  for (std::string& text : strings)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}
}

PeerOutput RunPeerProgram(const std::vector<std::string>& arguments, int threads, double timeout)
{
  PeerOutput result;
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (!Removed(*entry))
      environment.push_back(*entry);
  environment.push_back("OMP_NUM_THREADS=" + std::to_string(threads));
  environment.push_back("OPENBLAS_NUM_THREADS=" + std::to_string(threads));
  std::vector<std::string> argumentCopy = arguments;
  std::vector<char*> argv = Pointers(argumentCopy), envp = Pointers(environment);

  int output[2];
  // O_CLOEXEC keeps both pipe ends from leaking into the child; the dup2 copy on its standard
  // output does not carry the flag.
  if (pipe2(output, O_CLOEXEC) != 0)
  {
    result.failure = "no pipe";
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  pid_t child;
  const int spawned =
    posix_spawn(&child, arguments[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must go, or read would never report the end of output after the child
  // exits.
  close(output[1]);
  if (spawned != 0)
  {
    close(output[0]);
    result.failure = "cannot start " + arguments[0];
    return result;
  }
  const double deadline = peers::Seconds() + timeout;
  bool timedOut = false;
  for (;;)
  {
    const double left = deadline - peers::Seconds();
    if (left <= 0)
    {
      timedOut = true;
      break;
    }
    pollfd wait = {output[0], POLLIN, 0};
    // Adding 1 ms keeps a last fraction from truncating to a zero wait and spinning: 0.0004 s left
    // gives 1 ms. The cap keeps the value within int, and the loop polls again after it.
    const int ready = poll(&wait, 1, static_cast<int>(std::min(left * 1000 + 1, 60000.0)));
    if (ready < 0 && errno != EINTR)
      break;
    if (ready <= 0)
      continue;
    char buffer[4096];
    const ssize_t got = read(output[0], buffer, sizeof buffer);
    if (got <= 0)
      break; // end of the child's output
    result.text.append(buffer, static_cast<size_t>(got));
  }
  close(output[0]);
  // Killing comes first because waitpid blocks until the child has ended.
  if (timedOut)
    kill(child, SIGKILL);
  waitpid(child, &result.status, 0);
  result.state = timedOut ? PeerOutput::TimedOut : PeerOutput::Ended;
  return result;
}

bool ReadResult(const PeerOutput& output, const std::function<bool(const std::string&)>& parse,
                std::string& reason)
{
  if (output.state != PeerOutput::Ended)
  {
    reason = output.state == PeerOutput::TimedOut ? "timed out" : output.failure;
    return false;
  }
  std::istringstream lines(output.text);
  std::string line;
  while (std::getline(lines, line))
  {
    // Lines that are neither accepted nor a "failed " line are skipped, so other output before the
    // result does no harm.
    if (parse(line))
      return true;
    if (line.compare(0, 7, "failed ") == 0)
    {
      reason = line.substr(7);
      return false;
    }
  }
  const int status = output.status;
  reason = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                               : "no result, exit status " + std::to_string(WEXITSTATUS(status));
  return false;
}

std::string LoadAverage()
{
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return in ? one + " " + five + " " + fifteen : "unknown";
}

bool ParseTableOptions(int argc, char** argv, bool directoriesAllowed, TableOptions& options)
{
  // Counting starts at 0, so argv must begin after the program name. An option lacking its value
  // falls through to the final else.
  for (int a = 0; a < argc; ++a)
  {
    const std::string argument = argv[a];
    if (argument == "--quick")
      options.quick = true;
    else if (argument == "--repeats" && a + 1 < argc)
      options.repeats = std::max(1, atoi(argv[++a]));
    else if (argument == "--timeout" && a + 1 < argc)
      options.timeout = std::max(1.0, atof(argv[++a]));
    else if (directoriesAllowed && !argument.empty() && argument[0] != '-')
      options.directories.push_back(argument);
    else
      return false;
  }
  // Applied after the loop so the order of --quick and --timeout does not matter: the default 900
  // becomes 120, while 60 stays.
  if (options.quick && options.timeout > 120)
    options.timeout = 120;
  return true;
}

bool MakeScratchDirectory(TableOptions& options)
{
  // A writable array, since mkdtemp replaces the X's in place.
  char scratch[] = "/tmp/peer-bench-XXXXXX";
  if (mkdtemp(scratch) == nullptr)
  {
    perror("peer_bench: mkdtemp");
    return false;
  }
  options.scratch = scratch;
  return true;
}

std::string UnfinishedFigures(const TableRun& run, int width, const char* absent)
{
  char text[256];
  // "failed: " takes 8 characters, so a width of 30 pads or cuts the detail to 22.
  if (run.state == TableRun::Failed)
    snprintf(text, sizeof text, "failed: %-*.*s", width - 8, width - 8, run.detail.c_str());
  else
    snprintf(text, sizeof text, "%-*s", width,
             run.state == TableRun::TimedOut ? "timed out" : absent);
  return text;
}

double Median(std::vector<double> values)
{
  // Sorts its own copy; `values` must not be empty. For 4, 1, 3, 2 index 2 gives 3.
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}
