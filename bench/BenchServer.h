#pragma once

// A Kestrolin server started as a child program in a private pipe directory, and one session
// with it over its FIFOs: the system sent, then runs of BuildSolver + Solve under settings that
// Configure changes, each answer bounded by a time-out. A run that passes its time-out ends the
// session (the server stops the work of a client that has gone) and the server with it.

#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "AutoBenchSystems.h"
#include "Wire/ClientConnection.h"
#include "Wire/PipeDirectory.h"
#include "Wire/Protocol.h"
#include "Wire/Status.h"

namespace autobench
{
// The directory of this program, where the build puts the server too.
inline std::string ProgramDirectory()
{
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0)
    return ".";
  path[length] = '\0';
  char* slash = strrchr(path, '/');
  if (slash != nullptr)
    *slash = '\0';
  return path;
}

// How one run ended.
struct RunResult
{
  bool answered = false;      // the solution and the status came in time
  kestrolin::Wire::Status status; // when answered
  std::string reason;         // the Reason notes (when asked for)
  double seconds = 0.0;       // build + solve, the server's wall times
};

class BenchServer
{
public:
  // Starts the server with `environment` (beside the pipe directory), its log in the directory;
  // at the end the log is added to `keptLog` unless that is empty.
  BenchServer(const std::map<std::string, std::string>& environment, const std::string& keptLog)
    : keptLog(keptLog)
  {
    char pattern[] = "/tmp/auto-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
    {
      perror("mkdtemp");
      exit(2);
    }
    directory = pattern;
    const std::string server = ProgramDirectory() + "/Kestrolin";
    const std::string log = directory + "/server.log";
    fflush(stdout); // the child must not write this program's buffered output
    pid = fork();
    if (pid == 0)
    {
      setenv(kestrolin::Wire::pipeDirectoryVariable, directory.c_str(), 1);
      for (const auto& [name, value] : environment)
        setenv(name.c_str(), value.c_str(), 1);
      FILE* out = freopen(log.c_str(), "w", stdout);
      (void)out;
      execl(server.c_str(), "Kestrolin", static_cast<char*>(nullptr));
      perror(server.c_str());
      _exit(127);
    }
    const std::string data = kestrolin::Wire::PipePath(directory, kestrolin::Wire::defaultDataPipe);
    const std::string result =
      kestrolin::Wire::PipePath(directory, kestrolin::Wire::defaultResultPipe);
    connection =
      kestrolin::Wire::ConnectToServer(data, result, kestrolin::Wire::Now() + 20, false);
    if (connection.status != kestrolin::Wire::ConnectionStatus::Connected)
    {
      fprintf(stderr, "auto_bench: cannot connect to %s (is it built?)\n", server.c_str());
      exit(2);
    }
  }

  ~BenchServer()
  {
    if (connection.data >= 0)
    {
      const char stop = 0;
      int error = 0;
      kestrolin::Wire::WriteAll(connection.data, &stop, 1, 5, error);
    }
    kestrolin::Wire::CloseConnection(connection);
    End();
    if (!keptLog.empty())
    {
      FILE* kept = fopen(keptLog.c_str(), "a");
      if (kept != nullptr)
      {
        const std::string text = Log();
        fwrite(text.data(), 1, text.size(), kept);
        fclose(kept);
      }
    }
    const std::string command = "rm -rf '" + directory + "'";
    if (system(command.c_str()) != 0)
      fprintf(stderr, "auto_bench: %s left behind\n", directory.c_str());
  }
  BenchServer(const BenchServer&) = delete;
  BenchServer& operator=(const BenchServer&) = delete;

  // Whether the session goes on (no run has passed its time-out or lost its answer).
  bool Alive() const { return connection.data >= 0; }

  std::string Log() const
  {
    std::string text;
    FILE* file = fopen((directory + "/server.log").c_str(), "r");
    if (file == nullptr)
      return text;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
      text.append(buffer, got);
    fclose(file);
    return text;
  }

  // SetSize, the rows, b and the flags.
  bool SendSystem(const System& system)
  {
    std::string bytes;
    auto encoder = Encoder(bytes);
    encoder.SetSize(system.n);
    for (int i = 0; i < system.n; ++i)
    {
      const long first = system.start[i];
      encoder.SetRow(i + 1, system.column.data() + first, system.value.data() + first,
                     static_cast<int32_t>(system.start[i + 1] - first));
      if (bytes.size() > (64u << 20) && !Send(bytes))
        return false;
    }
    encoder.SetRightHandSide(system.b.data(), system.b.size());
    encoder.SetFixedEquations(system.fixed.data(), system.fixed.size());
    return Send(bytes);
  }

  // Configure with `settings`, x as the system has it, BuildSolver, Solve, Status (and Reason
  // when `withReason`), each answer within `timeout` seconds of the Solve. A run past it, or an
  // answer that does not come whole, ends the session.
  RunResult Run(const System& system, const std::string& settings, double timeout,
                bool withReason)
  {
    RunResult run;
    std::string bytes;
    auto encoder = Encoder(bytes);
    encoder.Configure(settings.data(), settings.size());
    if (!Send(bytes) || !Read(configureAnswer, sizeof configureAnswer, 30))
      return run;
    const int32_t accepted = kestrolin::Wire::DecodeInt32(configureAnswer);
    const int32_t length = kestrolin::Wire::DecodeInt32(configureAnswer + 4);
    std::string refusal(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length > 0 && !Read(&refusal[0], refusal.size(), 30))
      return run;
    if (accepted != kestrolin::Wire::configureAccepted)
    {
      fprintf(stderr, "auto_bench: the server refused %s: %s\n", settings.c_str(),
              refusal.c_str());
      exit(2);
    }
    encoder.SetSolution(system.x.data(), system.x.size());
    encoder.BuildSolver();
    encoder.Solve();
    encoder.Status();
    if (withReason)
      encoder.Reason();
    if (!Send(bytes))
      return run;
    const double deadline = kestrolin::Wire::Now() + timeout;
    std::vector<double> answer(static_cast<size_t>(system.n));
    unsigned char record[kestrolin::Wire::statusRecordBytes];
    if (!ReadUntil(answer.data(), answer.size() * sizeof(double), deadline) ||
        !ReadUntil(record, sizeof record, deadline) ||
        !kestrolin::Wire::DecodeStatus(record, run.status))
      return run;
    if (withReason)
    {
      unsigned char header[4];
      if (!ReadUntil(header, sizeof header, deadline))
        return run;
      run.reason.resize(static_cast<size_t>(kestrolin::Wire::DecodeInt32(header)));
      if (!run.reason.empty() && !ReadUntil(&run.reason[0], run.reason.size(), deadline))
        return run;
    }
    run.answered = true;
    run.seconds = run.status.buildSeconds + run.status.solveSeconds;
    return run;
  }

private:
  struct Sink
  {
    std::string* bytes;
    void operator()(const void* data, size_t count) const
    {
      bytes->append(static_cast<const char*>(data), count);
    }
  };
  static kestrolin::Wire::Encoder<Sink> Encoder(std::string& bytes)
  {
    return kestrolin::Wire::Encoder<Sink>(Sink{&bytes});
  }

  bool Send(std::string& bytes)
  {
    int error = 0;
    const bool sent = connection.data >= 0 &&
                      kestrolin::Wire::WriteAll(connection.data, bytes.data(), bytes.size(), 60,
                                                error) == kestrolin::Wire::TransferStatus::Done;
    bytes.clear();
    if (!sent)
      Abandon();
    return sent;
  }

  bool Read(void* into, size_t count, double seconds)
  {
    return ReadUntil(into, count, kestrolin::Wire::Now() + seconds);
  }

  bool ReadUntil(void* into, size_t count, double deadline)
  {
    size_t received = 0;
    if (connection.result >= 0 &&
        kestrolin::Wire::ReadAnswer(connection.result, connection.data, into, count, deadline,
                                    received) == kestrolin::Wire::TransferStatus::Done)
      return true;
    Abandon();
    return false;
  }

  // Gives up the session: the server notices, stops its work and ends.
  void Abandon()
  {
    kestrolin::Wire::CloseConnection(connection);
    End();
  }

  void End()
  {
    if (pid <= 0)
      return;
    for (int wait = 0; wait < 1000; ++wait)
    {
      if (waitpid(pid, nullptr, WNOHANG) == pid)
      {
        pid = -1;
        return;
      }
      if (wait == 200)
        kill(pid, SIGTERM);
      usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }

  std::string keptLog;
  std::string directory;
  pid_t pid = -1;
  kestrolin::Wire::ServerConnection connection;
  unsigned char configureAnswer[kestrolin::Wire::configureAnswerHeaderBytes];
};
}
