/*
 * Starts child processes with fork and exec and follows them by polling against deadlines on the
 * monotonic clock. A child's output goes to two files in its working directory, which can be read
 * while it runs or afterwards. Wait and Running share the pid, the status and the ended flag:
 * whichever first reaps the child records its status, and the pid is not waited for again. The
 * file helpers and the temporary directory give tests a private place for such files.
 */
#include "Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace
{
// Goes depth first, since rmdir removes just empty directories. lstat does not follow links, so a
// symbolic link to a directory is unlinked and its target stays untouched.
void RemoveTree(const std::string& path)
{
  DIR* dir = opendir(path.c_str());
  if (dir != nullptr)
  {
    while (dirent* entry = readdir(dir))
    {
      std::string name = entry->d_name;
      if (name == "." || name == "..")
        continue;
      std::string child = path + "/" + name;
      struct stat info;
      if (lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        RemoveTree(child);
      else
        unlink(child.c_str());
    }
    closedir(dir);
  }
  rmdir(path.c_str());
}
}

double Now()
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

std::string Program(const std::string& name)
{
  return std::string(KESTROLIN_BINARY_DIR) + "/" + name;
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
  std::ofstream out(path, std::ios::binary);
  out << text;
}

bool IsFifo(const std::string& path)
{
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// lstat looks at the entry itself, so a dangling symbolic link counts as existing.
bool Exists(const std::string& path)
{
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

TemporaryDirectory::TemporaryDirectory()
{
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
  char pattern[] = "/tmp/kestrolin-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
  RemoveTree(path);
}

Process::Process(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& env, const std::string& directory)
  : status(0), ended(false)
{
  // The serial number keeps the output files of several processes in one directory apart, e.g.
  // process412-1.out and process412-2.out.
  static int serial = 0;
  std::string stem = directory + "/process" + std::to_string(getpid()) + "-" +
                     std::to_string(++serial);
  outPath = stem + ".out";
  errPath = stem + ".err";
  pid = fork();
  if (pid == 0)
  {
    // Opened before chdir, so a relative `directory` means the same place here as for the parent,
    // which reads these files later.
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int none = open("/dev/null", O_RDONLY);
    dup2(none, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(directory.c_str()) != 0)
      _exit(126);
    for (auto& [name, value] : env)
    {
      if (value.empty())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
}

Process::~Process()
{
  if (!ended)
  {
    kill(pid, SIGKILL);
    Wait(10);
  }
}

// Polls every 2 ms. When the child has already been reaped, by an earlier call or by Running, the
// loop is skipped and the stored status is decoded: an exit code as it is, signal 9 as 128 + 9 =
// 137.
int Process::Wait(double seconds)
{
  double deadline = Now() + seconds;
  while (!ended)
  {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid)
    {
      ended = true;
      break;
    }
    if (Now() > deadline)
    {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ended = true;
      return -1;
    }
    usleep(2000);
  }
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

// Reaps the child if it has just ended and keeps its status for a later Wait.
bool Process::Running()
{
  if (ended)
    return false;
  if (waitpid(pid, &status, WNOHANG) == pid)
    ended = true;
  return !ended;
}

namespace
{
std::string FirstLine(const std::string& path)
{
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Whether the process `pid` sleeps in nanosleep or clock_nanosleep: its wait channel names the
// kernel function, or, where wait channels are hidden, its current system call (x86-64 numbers).
bool InTimedSleep(pid_t pid)
{
  const std::string process = "/proc/" + std::to_string(pid);
  if (FirstLine(process + "/wchan").find("nanosleep") != std::string::npos)
    return true;
#if defined(__x86_64__)
  const std::string call = FirstLine(process + "/syscall");
  // The line starts with the call number; the space after it keeps longer numbers with the same
  // first digits from matching.
  return call.rfind("35 ", 0) == 0 || call.rfind("230 ", 0) == 0;
#else
  return false;
#endif
}
}

// Until exec succeeds, the exe link still names the test program itself, so comparing its last
// path component, e.g. "client" in "/build/client", also waits for the exec.
bool Process::AwaitPause(const std::string& program, double seconds)
{
  const double deadline = Now() + seconds;
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  while (Running() && Now() < deadline)
  {
    char target[4096];
    const ssize_t length = readlink(exe.c_str(), target, sizeof target - 1);
    // readlink adds no terminating zero, so the length bounds the text; a failed call gives an
    // empty path.
    const std::string path(target, length > 0 ? static_cast<size_t>(length) : 0);
    const size_t slash = path.rfind('/');
    if (path.substr(slash == std::string::npos ? 0 : slash + 1) == program && InTimedSleep(pid))
      return true;
    usleep(1000);
  }
  return false;
}

void Process::Signal(int signal)
{
  kill(pid, signal);
}
