#pragma once

// A private Kestrolin server for one program: started in a fresh pipe directory of mode 0700 with
// `--serve`, so that it serves one Client after another, and stopped with its directory removed
// when the object goes (also while an exception unwinds the stack). Not thread-safe.

#include <sys/types.h>

#include <string>
#include <vector>

#include "ConnectOptions.h"
#include "Settings.h"

namespace kestrolin
{
struct LaunchOptions
{
  // The server program: a path, or a name looked up on PATH. Empty: $KESTROLIN_SERVER, else the
  // installed <prefix>/bin/Kestrolin of this library, else Kestrolin on PATH.
  std::string program;
  // Settings of the server's start, added to the environment it inherits (SOLVER_TYPE, LOG_LEVEL,
  // KESTROLIN_MEMORY_LIMIT, …). SOLVER_THREADS is "auto" (the CPUs this process may use) unless
  // given here or in the environment.
  Settings settings;
  // A parameters file for the server (its settings then come from the file); empty: none.
  std::string parametersFile;
  // The file the server's log is appended to (created with mode 0600); empty: a file in the
  // pipe directory, removed with it (Server::Log() reads it).
  std::string logFile;
  // Seconds for the server to offer its pipes, and between SIGTERM and SIGKILL when it stops.
  double startWait = 10;
  double stopWait = 5;
};

class Server
{
public:
  // Starts the server and waits until it offers its pipes. Raises ServerNotRunning when there is
  // no program to start, it cannot be started, it ends at its start (the message holds its
  // "[Error]" line) or it offers no pipes within startWait; ClientError for bad options.
  explicit Server(const LaunchOptions& options = LaunchOptions());
  // Stops the server when it still runs.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Options that connect a Client to this server (its pipe directory, the default pipe names).
  ConnectOptions Options() const;
  // The pipe directory (removed once the server has stopped).
  const std::string& PipeDirectory() const { return directory; }
  const std::string& Program() const { return program; }
  const std::string& LogFile() const { return logPath; }
  // The log so far, from this server's start on ("" when it cannot be read, and once a log of
  // the pipe directory's own has gone with it).
  std::string Log() const;
  pid_t Pid() const { return pid; }
  bool Running();
  // Ends the server: SIGTERM, at most stopWait seconds for it to end, then SIGKILL; removes the
  // pipe directory and what is left in it. Nothing happens when it has ended already.
  void Stop();

private:
  void Start(const LaunchOptions& options);
  void AwaitPipes(double wait);
  void Reap(bool block);
  void RemoveDirectory();

  std::string program, directory, logPath;
  bool ownLog = false;
  bool removed = false;    // the pipe directory is gone
  long long logStart = 0;  // where this server's log begins in its file
  double stopWait = 5;
  pid_t pid = -1;
  bool ended = true;
  int exitStatus = 0;
};
}
