#include "Client/Server.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "Client/ClientError.h"
#include "Client/ServerProgram.h"
#include "Wire/Fifo.h"
#include "Wire/PipeDirectory.h"

extern char** environ;

namespace kestrolin
{
namespace
{
// Pause between looks at a server that is starting or ending, in microseconds.
const useconds_t launchPollPause = 5000;

void RequireSeconds(const char* what, double seconds)
{
  if (!(seconds >= 0 && seconds <= Wire::longestWait))
    throw ClientError(std::string(what) + " must be 0 to " +
                      Wire::SecondsText(Wire::longestWait) + " seconds, not " +
                      Wire::SecondsText(seconds));
}

// A fresh directory of mode 0700 below $TMPDIR (else /tmp), for the server's pipes alone.
std::string MakePipeDirectory()
{
  const char* temporary = getenv("TMPDIR");
  std::string pattern = (temporary != nullptr && temporary[0] == '/') ? temporary : "/tmp";
  pattern += "/kestrolin-server-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr)
    throw ClientError("cannot create a pipe directory " + pattern + " for the server: " +
                      strerror(errno));
  return pattern;
}

// The server's environment: this process's, with the settings given, the pipe directory and
// SOLVER_THREADS=auto unless the settings or the environment name the threads.
std::vector<std::string> ServerEnvironment(const Settings& settings, const std::string& directory)
{
  SettingLines(settings); // refuses names and values that are no setting
  if (settings.count(Wire::pipeDirectoryVariable) > 0)
    throw ClientError(std::string("the settings of a launched server name ") +
                      Wire::pipeDirectoryVariable +
                      ": the launch gives the server a pipe directory of its own");
  std::vector<std::string> environment;
  bool threadsGiven = settings.count("SOLVER_THREADS") > 0;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
  {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (name == Wire::pipeDirectoryVariable || settings.count(name) > 0)
      continue;
    threadsGiven = threadsGiven || name == "SOLVER_THREADS";
    environment.push_back(text);
  }
  for (const auto& [name, value] : settings)
    environment.push_back(name + "=" + value);
  environment.push_back(std::string(Wire::pipeDirectoryVariable) + "=" + directory);
  if (!threadsGiven)
    environment.push_back("SOLVER_THREADS=auto");
  return environment;
}

std::vector<char*> Pointers(std::vector<std::string>& texts)
{
  std::vector<char*> pointers;
  for (std::string& text : texts)
    pointers.push_back(&text[0]);
  pointers.push_back(nullptr);
  return pointers;
}

// What the log says about a server that ended at its start: its "[Error]" lines, else its last
// line.
std::string WhyItEnded(const std::string& log)
{
  std::istringstream lines(log);
  std::string line, errors, last;
  while (std::getline(lines, line))
  {
    if (line.empty())
      continue;
    last = line;
    const size_t at = line.find("[Error]");
    if (at != std::string::npos)
      errors += (errors.empty() ? "" : "; ") + line.substr(at);
  }
  return errors.empty() ? last : errors;
}

std::string ExitText(int status)
{
  if (WIFEXITED(status))
    return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return std::string("signal ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

bool ThisIsTheMainThread()
{
  return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}
}

Server::Server(const LaunchOptions& options) : stopWait(options.stopWait)
{
  RequireSeconds("the start wait", options.startWait);
  RequireSeconds("the stop wait", options.stopWait);
  program = FindServerProgram(options.program);
  directory = MakePipeDirectory();
  try
  {
    Start(options);
    AwaitPipes(options.startWait);
  }
  catch (...)
  {
    Stop();
    throw;
  }
}

Server::~Server()
{
  try
  {
    Stop();
  }
  catch (...)
  {
    // Nothing more can be done for a server that cannot be stopped.
  }
}

// Forks and executes the server with its log on standard output and error. Everything the child
// needs is made before the fork, so the child calls only what is safe there; a failed exec comes
// back as its errno on a pipe that the exec closes otherwise.
void Server::Start(const LaunchOptions& options)
{
  ownLog = options.logFile.empty();
  logPath = ownLog ? directory + "/server.log" : options.logFile;
  std::vector<std::string> environment = ServerEnvironment(options.settings, directory);
  std::vector<std::string> arguments = {program, "--serve"};
  if (!options.parametersFile.empty())
    arguments.push_back(options.parametersFile);
  std::vector<char*> envp = Pointers(environment), argv = Pointers(arguments);

  const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0)
    throw ClientError("cannot open the server's log " + logPath + ": " + strerror(errno));
  struct stat logInfo;
  logStart = fstat(log, &logInfo) == 0 ? static_cast<long long>(logInfo.st_size) : 0;
  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int report[2];
  if (input < 0 || pipe2(report, O_CLOEXEC) != 0)
  {
    const int error = errno;
    close(log);
    if (input >= 0)
      close(input);
    throw ClientError(std::string("cannot start the server: ") + strerror(error));
  }
  const bool tieToThisThread = ThisIsTheMainThread();
  const pid_t parent = getpid();
  pid = fork();
  if (pid == 0)
  {
    // Should this program end without stopping the server (a crash), the server gets SIGTERM.
    // The signal follows the thread that forked, so only the main thread asks for it.
    if (tieToThisThread && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent))
      _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard;
    memset(&standard, 0, sizeof standard);
    standard.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &standard, nullptr);
    if (dup2(input, 0) < 0 || dup2(log, 1) < 0 || dup2(log, 2) < 0)
    {
      const int error = errno;
      (void)!write(report[1], &error, sizeof error);
      _exit(127);
    }
    execve(argv[0], argv.data(), envp.data());
    const int error = errno;
    (void)!write(report[1], &error, sizeof error);
    _exit(127);
  }
  const int forkError = errno;
  close(report[1]);
  close(log);
  close(input);
  if (pid < 0)
  {
    close(report[0]);
    throw ServerNotRunning("cannot start the server " + program + ": " + strerror(forkError));
  }
  ended = false;
  int error = 0;
  ssize_t got;
  do
    got = read(report[0], &error, sizeof error);
  while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error))
  {
    Reap(true);
    throw ServerNotRunning("cannot start the server " + program + ": " + strerror(error));
  }
}

// Waits until the server offers its data pipe; a server that ends first is reported with what
// its log says.
void Server::AwaitPipes(double wait)
{
  const std::string dataPipe = Wire::PipePath(directory, Wire::defaultDataPipe);
  const double deadline = Wire::Now() + wait;
  while (true)
  {
    Reap(false);
    if (ended)
      throw ServerNotRunning("the server " + program + " ended at its start (" +
                             ExitText(exitStatus) + "): " + WhyItEnded(Log()) +
                             (ownLog ? "" : "; its log is " + logPath));
    struct stat info;
    if (lstat(dataPipe.c_str(), &info) == 0 && S_ISFIFO(info.st_mode))
      return;
    if (Wire::Now() > deadline)
      throw ServerNotRunning("the server " + program + " offered no pipe in " + directory +
                             " within " + Wire::SecondsText(wait) + " s: " + WhyItEnded(Log()));
    usleep(launchPollPause);
  }
}

void Server::Reap(bool block)
{
  if (ended)
    return;
  int status = 0;
  pid_t got;
  do
    got = waitpid(pid, &status, block ? 0 : WNOHANG);
  while (got < 0 && errno == EINTR);
  if (got == pid)
  {
    ended = true;
    exitStatus = status;
  }
  else if (got < 0)
    ended = true; // reaped elsewhere (SIGCHLD ignored, or another waitpid): it has ended
}

bool Server::Running()
{
  Reap(false);
  return !ended;
}

void Server::Stop()
{
  if (!ended)
  {
    kill(pid, SIGTERM);
    const double deadline = Wire::Now() + stopWait;
    for (Reap(false); !ended && Wire::Now() <= deadline; Reap(false))
      usleep(launchPollPause);
    if (!ended)
    {
      kill(pid, SIGKILL);
      Reap(true);
    }
  }
  RemoveDirectory();
}

// The pipe directory with everything in it: the log of its own, and what a server that was
// killed leaves behind (FIFOs, locks, the socket).
void Server::RemoveDirectory()
{
  if (removed || directory.empty())
    return;
  if (DIR* listing = opendir(directory.c_str()))
  {
    while (dirent* entry = readdir(listing))
    {
      const std::string name = entry->d_name;
      if (name != "." && name != "..")
        unlink((directory + "/" + name).c_str());
    }
    closedir(listing);
  }
  rmdir(directory.c_str());
  removed = true;
}

ConnectOptions Server::Options() const
{
  ConnectOptions options;
  options.pipeDirectory = directory;
  return options;
}

std::string Server::Log() const
{
  std::ifstream file(logPath, std::ios::binary);
  if (!file)
    return "";
  file.seekg(logStart);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}
}
