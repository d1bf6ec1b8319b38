/*
 * Forks a child whose stdout and stderr go into two pipes, sets its directory, environment, umask
 * and file size limit, then execs the program. The parent loops until the child ends, reading both
 * pipes as they fill so that a full pipe cannot block the child. wait4 supplies the status and the
 * resource use, and what is still in the pipes is read last.
 */
#include "MeasuredRun.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Process.h"

namespace
{
// Appends what is readable on `descriptor`; false at its end.
bool Drain(int descriptor, std::string& text)
{
  char block[4096];
  const ssize_t got = read(descriptor, block, sizeof block);
  if (got > 0)
    text.append(block, static_cast<size_t>(got));
  // An empty pipe (EAGAIN) or an interrupted read is not the end; a read of 0 or another error is.
  return got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR));
}

// Appends what is left in `descriptor` once the child has ended.
void DrainRest(int descriptor, std::string& text)
{
  char block[4096];
  ssize_t got;
  // The descriptors are non-blocking, so this also stops at an empty pipe that a surviving
  // grandchild still holds open.
  while ((got = read(descriptor, block, sizeof block)) > 0)
    text.append(block, static_cast<size_t>(got));
}
}

MeasuredOutput RunMeasured(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& env,
                           const std::string& directory, const RunLimits& limits, double seconds)
{
  MeasuredOutput output;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    return output;
  const double start = Now();
  const pid_t pid = fork();
  if (pid == 0)
  {
    const int none = open("/dev/null", O_RDONLY);
    dup2(none, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (chdir(directory.c_str()) != 0)
      _exit(126);
    for (auto& [name, value] : env)
    {
      if (value.empty())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
    if (limits.umask >= 0)
      umask(static_cast<mode_t>(limits.umask));
    if (limits.fileSizeBytes >= 0)
    {
      // An ignored signal stays ignored across exec, so the program inherits this setting.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit size = {static_cast<rlim_t>(limits.fileSizeBytes),
                           static_cast<rlim_t>(limits.fileSizeBytes)};
      if (setrlimit(RLIMIT_FSIZE, &size) != 0)
        _exit(125);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent's copies of the write ends must go, or its reads would not report end of file.
  close(out[1]);
  close(err[1]);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  bool outOpen = true, errOpen = true, ended = false, timedOut = false;
  int status = 0;
  rusage usage = {};
  while (!ended)
  {
    pollfd ends[2] = {{out[0], static_cast<short>(outOpen ? POLLIN : 0), 0},
                      {err[0], static_cast<short>(errOpen ? POLLIN : 0), 0}};
    // The 10 ms limit lets the loop notice the child's end and the deadline even when nothing is
    // written.
    poll(ends, 2, 10);
    if (outOpen && ends[0].revents != 0)
      outOpen = Drain(out[0], output.out);
    if (errOpen && ends[1].revents != 0)
      errOpen = Drain(err[0], output.err);
    if (wait4(pid, &status, WNOHANG, &usage) == pid)
      ended = true;
    else if (Now() - start > seconds)
    {
      kill(pid, SIGKILL);
      // Blocks until the killed child is reaped, which also fills in its usage.
      wait4(pid, &status, 0, &usage);
      ended = timedOut = true;
    }
  }
  // Taken before the remaining output is read, so that this reading does not count.
  output.seconds = Now() - start;
  if (outOpen)
    DrainRest(out[0], output.out);
  if (errOpen)
    DrainRest(err[0], output.err);
  close(out[0]);
  close(err[0]);
  output.peakKilobytes = usage.ru_maxrss;
  if (timedOut)
    output.status = -1;
  else
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return output;
}
