#pragma once

// Helpers for tests that cross the process boundary: a private pipe directory, programs started
// with their own environment and captured output, and a client that speaks the wire protocol
// over the real FIFOs.

#include <stdio.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "Wire/PipeDirectory.h"
#include "Wire/Protocol.h"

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

// A Kestrolin server in a private pipe directory, tracing to a file there.
class Server
{
public:
  // env: parameters such as {"SOLVER_TYPE", "2"}; arguments as on the command line.
  explicit Server(const std::map<std::string, std::string>& env = {},
                  const std::vector<std::string>& arguments = {});
  const std::string& PipeDirectory() const { return directory.Path(); }
  std::string DataPipe() const { return directory / Wire::defaultDataPipe; }
  std::string ResultPipe() const { return directory / Wire::defaultResultPipe; }
  std::string Trace() const { return ReadFile(directory / "trace.log"); }
  // The environment a client needs to find this server's pipes.
  std::map<std::string, std::string> ClientEnvironment() const;
  // Waits until both FIFOs exist (or the server ended); false on time-out.
  bool WaitForPipes(double seconds = 10);
  Process& Run() { return *process; }

private:
  TemporaryDirectory directory;
  Process* process;

public:
  ~Server();
};

// Speaks the wire protocol over a server's FIFOs.
class WireClient
{
public:
  // Opens the data pipe for writing and the result pipe for reading (waits for them to appear).
  WireClient(const std::string& dataPipe, const std::string& resultPipe);
  ~WireClient();

  void SetSize(int n);
  void SetRow(int row, const std::vector<int>& columns, const std::vector<double>& values);
  void SetSolution(const std::vector<double>& x);
  void SetRightHandSide(const std::vector<double>& b);
  void SetFixedEquations(const std::vector<bool>& fixed);
  void BuildSolver();
  // Sends Solve, flushes and reads n doubles; a short answer gives fewer values.
  std::vector<double> Solve(int n);
  void Stop();
  // Any code byte, valid or not.
  void Command(signed char code);
  void Command(Wire::Command command) { Encoder().Code(command); }
  void Raw(const void* bytes, size_t count);
  void Flush();
  // Reads up to `count` bytes from the result pipe until its end; returns how many arrived.
  size_t ReadResult(void* bytes, size_t count);
  void CloseData();
  void CloseResult();

private:
  struct Sink
  {
    WireClient* client;
    void operator()(const void* bytes, size_t count) const { client->Raw(bytes, count); }
  };
  Wire::Encoder<Sink> Encoder() { return Wire::Encoder<Sink>(Sink{this}); }

  FILE* data;
  FILE* result;
};

// A square sparse system in row form (1-based columns), with helpers for exact-answer tests.
struct SparseSystem
{
  int n = 0;
  std::vector<std::vector<int>> columns;   // per row, 1-based
  std::vector<std::vector<double>> values; // per row
  std::vector<double> Multiply(const std::vector<double>& x) const;
  // ||b − A·x|| / ||b|| over all equations.
  double RelativeResidual(const std::vector<double>& x, const std::vector<double>& b) const;
  // Sends SetSize and every row.
  void Send(WireClient& client) const;
};

// Reads a Matrix Market coordinate file (real, integer or pattern; general or symmetric, mirrored).
// Pattern files get graph-Laplacian-plus-identity values. Rows come out sorted.
SparseSystem ReadMatrixMarket(const std::string& path);
// Path of a matrix in the shared collection.
std::string SharedMatrix(const std::string& name);

// Solves a small dense system by Gaussian elimination with partial pivoting.
std::vector<double> DenseSolve(std::vector<std::vector<double>> a, std::vector<double> b);
